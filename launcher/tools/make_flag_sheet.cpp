// Build tool: renders the flag sheet assets/img/flags.png from the colour
// emoji font. Cell (row a, column b) holds the flag of the letters a and b
// (26 x 26 cells); pairs the font has no flag for stay transparent.
#include <stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher/core/emoji.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    // Flags are drawn at the font's height (18 logical units, 36 pixels on a
    // display scaled 2x); larger cells only make the launcher's start, which
    // decodes the whole sheet, slower.
    const int cell_w = 38, cell_h = 36, width = cell_w * 26, height = cell_h * 26;
    if (!emoji_backend_available()) {
        std::fprintf(stderr, "make-flag-sheet: no colour emoji font\n");
        return 1;
    }
    std::vector<unsigned char> sheet((size_t)width * height * 4, 0);
    int flags = 0;
    for (int a = 0; a < 26; a++)
        for (int b = 0; b < 26; b++) {
            char seq[8];
            utf8_encode_one(0x1F1E6 + (uint32_t)a, seq, 4);
            utf8_encode_one(0x1F1E6 + (uint32_t)b, seq + 4, 4);
            EmojiPicture picture;
            if (!emoji_rasterize(seq, 8, cell_h, &picture)) continue;
            int w = picture.width < cell_w ? picture.width : cell_w;
            int x0 = (cell_w - w) / 2;
            for (int y = 0; y < picture.height && y < cell_h; y++)
                std::memcpy(&sheet[((size_t)(a * cell_h + y) * width + b * cell_w + x0) * 4],
                            picture.rgba + (size_t)y * picture.width * 4, (size_t)w * 4);
            emoji_raster_free(&picture);
            flags++;
        }
    if (!stbi_write_png(argv[1], width, height, 4, sheet.data(), width * 4)) {
        std::fprintf(stderr, "make-flag-sheet: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("make-flag-sheet: %d flags -> %s\n", flags, argv[1]);
    return 0;
}
