// ppm-compare: compares a rendered frame.ppm with a reference picture (PNG,
// BMP or PPM) within a per-channel tolerance and a budget of differing
// pixels. A reference twice as wide or high as the frame (hi-res or
// interlaced captures) is compared at the frame's size, sampling its odd
// columns and rows, which hold the 256 x 224 picture; one a row taller
// (captures that start with the blank scanline 0) is compared from its
// second row.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb/stb_image.h>

namespace {

const char kUsage[] = "usage: ppm-compare [--tolerance N] [--budget N] FRAME.ppm REFERENCE\n";

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

bool load(const char *path, Image *out) {
    int channels = 0;
    unsigned char *data = stbi_load(path, &out->width, &out->height, &channels, 3);
    if (!data) {
        std::fprintf(stderr, "ppm-compare: cannot read %s: %s\n", path, stbi_failure_reason());
        return false;
    }
    out->rgb.assign(data, data + size_t(out->width) * out->height * 3);
    stbi_image_free(data);
    return true;
}

bool parse_count(const char *text, long *out) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || !*text || *end || v < 0) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    long tolerance = 8, budget = 64;
    std::vector<const char *> files;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--tolerance" && i + 1 < argc) {
            if (!parse_count(argv[++i], &tolerance)) { std::fputs(kUsage, stderr); return 2; }
        } else if (a == "--budget" && i + 1 < argc) {
            if (!parse_count(argv[++i], &budget)) { std::fputs(kUsage, stderr); return 2; }
        } else if (!a.empty() && a[0] == '-') {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Image frame, reference;
    if (!load(files[0], &frame) || !load(files[1], &reference)) return 2;
    int sx = 0, sy = 0, top = 0;
    if (reference.width == frame.width) sx = 1;
    else if (reference.width == 2 * frame.width) sx = 2;
    if (reference.height == frame.height) sy = 1;
    else if (reference.height == 2 * frame.height) sy = 2;
    else if (reference.height == frame.height + 1) sy = top = 1;
    if (!sx || !sy) {
        std::fprintf(stderr, "ppm-compare: size %dx%d does not match the reference %dx%d\n", frame.width,
                     frame.height, reference.width, reference.height);
        return 1;
    }
    long differing = 0;
    int worst = 0;
    for (int y = 0; y < frame.height; y++) {
        for (int x = 0; x < frame.width; x++) {
            const unsigned char *a = &frame.rgb[(size_t(y) * frame.width + x) * 3];
            const unsigned char *b =
                &reference.rgb[(size_t(top + y * sy + sy - 1) * reference.width + x * sx + sx - 1) * 3];
            int d = 0;
            for (int c = 0; c < 3; c++) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
            if (d > worst) worst = d;
            if (d > tolerance) differing++;
        }
    }
    std::printf("differing=%ld worst=%d\n", differing, worst);
    return differing > budget ? 1 : 0;
}
