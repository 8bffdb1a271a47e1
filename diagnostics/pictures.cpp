// Picture files of the diagnostics: BMP frames and PPM screenshots. Both are
// written whole or not at all; a file that does not open is skipped.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/state_stream.h"
#include "diagnostics/diagnostics_internal.h"
#include "platform/platform_file.h"

// Encodes 32-bit pixels as picture files, each function checking its arguments, writing while no
// error has occurred, and handing the outcome to platform_finish_output_file. bmp_write takes rows
// without gaps and stores all four bytes of a pixel, low byte first; screenshot_write_ppm takes a
// row pitch and stores three. Neither returns a result, so failures reach the caller only as log
// lines, if at all.
void bmp_write(const char *path, const uint32_t *pixels, int width, int height) {
    if (!path || !pixels || width <= 0 || height <= 0) return;
    FILE *f = platform_create_output_file(path, 0, nullptr);
    if (!f) return;
    const uint32_t image_bytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4;
    uint8_t header[54] = {'B', 'M'};
    le_put32(header + 2, 54 + image_bytes);
    le_put32(header + 10, 54);
    le_put32(header + 14, 40);
    le_put32(header + 18, static_cast<uint32_t>(width));
    le_put32(header + 22, static_cast<uint32_t>(-height));  // negative: rows top-down
    le_put16(header + 26, 1);
    le_put16(header + 28, 32);
    le_put32(header + 34, image_bytes);
    bool written = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    for (int y = 0; y < height && written; y++) {
        // Holds 1024 pixels, so the stack use stays fixed for every width: a row of 2500 pixels
        // goes out in pieces of 1024, 1024 and 452.
        uint8_t row[4 * 1024];
        const uint32_t *src = pixels + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; x += 1024) {
            int n = width - x < 1024 ? width - x : 1024;
            for (int i = 0; i < n; i++) le_put32(row + 4 * i, src[x + i]);
            written = written && std::fwrite(row, 4, static_cast<size_t>(n), f) == static_cast<size_t>(n);
        }
    }
    if (!platform_finish_output_file(f, path, written))
        diagnostics_log("picture: cannot write %s: %s; nothing was kept", path, std::strerror(errno));
}

// The pitch may exceed the row's own bytes, and the extra is skipped. The frame number serves only
// the closing log line, which appears when announce is nonzero and the file was finished.
void screenshot_write_ppm(const char *path, const uint32_t *pixels, int pitch_bytes, int width, int height,
                          uint32_t frame, int announce) {
    if (!path || !pixels || width <= 0 || height <= 0 || pitch_bytes < width * 4) return;
    FILE *f = platform_create_output_file(path, 0, nullptr);
    if (!f) {
        diagnostics_log("screenshot: cannot open %s", path);
        return;
    }
    bool written = std::fprintf(f, "P6\n%d %d\n255\n", width, height) > 0;
    const uint8_t *base = reinterpret_cast<const uint8_t *>(pixels);
    for (int y = 0; y < height && written; y++) {
        const uint32_t *row = reinterpret_cast<const uint32_t *>(base + static_cast<size_t>(y) * pitch_bytes);
        for (int x = 0; x < width; x++) {
            // PPM wants red, green, blue, and red sits in bits 16 to 23: 0x00112233 is written as
            // 11 22 33, and the top byte is dropped.
            uint8_t rgb[3] = {static_cast<uint8_t>(row[x] >> 16), static_cast<uint8_t>(row[x] >> 8),
                              static_cast<uint8_t>(row[x])};
            written = written && std::fwrite(rgb, 1, 3, f) == 3;
        }
    }
    if (!platform_finish_output_file(f, path, written)) {
        diagnostics_log("screenshot: cannot write %s: %s; nothing was kept", path, std::strerror(errno));
        return;
    }
    if (announce) diagnostics_log("screenshot: wrote %s (%dx%d) at frame %u", path, width, height, frame);
}
