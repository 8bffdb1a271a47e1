// Build tool: turns a PNG (the launcher's pictures, drawn as SVG and
// rendered by rsvg-convert) into the 32-bit TGA the launcher loads, alpha
// kept, so that no colour key is applied to it.
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT.png OUTPUT.tga\n", argv[0]);
        return 2;
    }
    int width = 0, height = 0, channels = 0;
    stbi_uc *pixels = stbi_load(argv[1], &width, &height, &channels, 4);
    if (!pixels) {
        std::fprintf(stderr, "png-to-tga: cannot read %s: %s\n", argv[1], stbi_failure_reason());
        return 1;
    }
    int ok = stbi_write_tga(argv[2], width, height, 4, pixels);
    stbi_image_free(pixels);
    if (!ok) {
        std::fprintf(stderr, "png-to-tga: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
