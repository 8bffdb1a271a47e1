// Frame blending: the per-byte average (a AND b) + ((a XOR b) >> 1 AND
// 0x7F7F7F7F), which needs no unpacking, and the one blender the
// presentation path uses with its marker of the last blended host frame.
#include "host/frame_blend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/config.h"
#include "host/host_log.h"

namespace {

struct BlendState {
    FrameBlender *blender = nullptr;
    uint32_t marker = 0;
} g_blend;

inline uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

bool valid(const FrameBlender *b, const uint32_t *pixels, int width, int height, int pitch) {
    return b && pixels && width > 0 && height > 0 && pitch >= width * 4;
}

// Grows one buffer to `need` pixels; false when it cannot (it stays as it was).
bool grow(uint32_t **buffer, uint64_t need) {
    uint32_t *grown = static_cast<uint32_t *>(std::realloc(*buffer, need * 4));
    if (!grown) return false;
    *buffer = grown;
    return true;
}

// Grows both buffers for a new size and empties the history; false when
// they cannot grow.
bool resize(FrameBlender *b, int width, int height) {
    uint64_t need = (uint64_t)width * (uint64_t)height;
    if (!b->pixels || !b->pair_pixels || need > b->capacity) {
        if (!grow(&b->pixels, need) || !grow(&b->pair_pixels, need)) return false;
        b->capacity = need;
    }
    b->width = width;
    b->height = height;
    b->has_previous = b->has_pair = 0;
    return true;
}

inline uint32_t *row_of(uint32_t *pixels, int pitch, int y) {
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + (size_t)y * pitch);
}

}  // namespace

FrameBlender *frame_blend_create(void) {
    return static_cast<FrameBlender *>(std::calloc(1, sizeof(FrameBlender)));
}

void frame_blend_destroy(FrameBlender *blender) {
    if (!blender) return;
    std::free(blender->pixels);
    std::free(blender->pair_pixels);
    std::free(blender);
}

void frame_blend_reset(FrameBlender *blender) {
    if (blender) blender->has_previous = blender->has_pair = 0;
}

int frame_blend_apply(FrameBlender *b, uint32_t *pixels, int width, int height, int pitch) {
    if (!valid(b, pixels, width, height, pitch)) return 0;
    if (!b->pixels || !b->pair_pixels || b->width != width || b->height != height)
        if (!resize(b, width, height)) return 0;
    bool blend = b->has_previous != 0;
    // The history becomes the older frame of the pair; its old buffer takes
    // the new frame.
    std::swap(b->pixels, b->pair_pixels);
    for (int y = 0; y < height; y++) {
        uint32_t *row = row_of(pixels, pitch, y);
        uint32_t *kept = b->pixels + (size_t)y * width;
        const uint32_t *prev = b->pair_pixels + (size_t)y * width;
        if (!blend) {
            std::memcpy(kept, row, (size_t)width * 4);
            continue;
        }
        for (int x = 0; x < width; x++) {
            kept[x] = row[x];
            row[x] = average(row[x], prev[x]);
        }
    }
    b->has_previous = 1;
    b->has_pair = blend;
    return blend;
}

int frame_blend_peek(FrameBlender *b, uint32_t *pixels, int width, int height, int pitch) {
    if (!valid(b, pixels, width, height, pitch)) return 0;
    if (!b->pixels || !b->pair_pixels || b->width != width || b->height != height) {
        resize(b, width, height);
        return 0;
    }
    if (!b->has_pair) return 0;
    for (int y = 0; y < height; y++) {
        uint32_t *row = row_of(pixels, pitch, y);
        const uint32_t *prev = b->pair_pixels + (size_t)y * width;
        for (int x = 0; x < width; x++) row[x] = average(row[x], prev[x]);
    }
    return 1;
}

FrameBlender *frame_blend_instance(void) { return g_blend.blender; }

void frame_blend_configure(void) {
    if (g_config.FrameBlend && !g_blend.blender) {
        g_blend.blender = frame_blend_create();
        if (!g_blend.blender) {
            std::fprintf(stderr, "[video] frame blending unavailable (out of memory)\n");
            g_config.FrameBlend = 0;
        }
    }
    frame_blend_drop_history();
    if (g_config.FrameBlend) host_log("frame blending on ([Graphics] FrameBlend)");
}

void frame_blend_drop_history(void) {
    frame_blend_reset(g_blend.blender);
    g_blend.marker = 0;
}

uint32_t frame_blend_marker(void) { return g_blend.marker; }
void frame_blend_set_marker(uint32_t frame) { g_blend.marker = frame; }

void frame_blend_release(void) {
    frame_blend_destroy(g_blend.blender);
    g_blend.blender = nullptr;
}
