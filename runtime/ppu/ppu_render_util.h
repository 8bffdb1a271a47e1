/* Small helpers the renderer files share: VRAM fetch through the optional
 * override, bit-plane expansion into eight pixel bytes, and entry colours. */
#ifndef TALVEX_PPU_PPU_RENDER_UTIL_H
#define TALVEX_PPU_PPU_RENDER_UTIL_H

#include <stdint.h>

#include "runtime/ppu/ppu.h"

namespace ppu_render {

__attribute__((always_inline)) inline uint16_t vram_word(const Ppu *ppu, uint32_t address) {
    const uint16_t *vram = ppu->vram_override ? ppu->vram_override : ppu->vram;
    return vram[address & 0x7FFF];
}

/* plane_bytes[b]: the eight bits of b spread over eight bytes, leftmost pixel
 * (bit 7) in byte 0; the flipped table puts bit 0 in byte 0. */
struct PlaneTables {
    uint64_t normal[256];
    uint64_t flipped[256];
    constexpr PlaneTables() : normal(), flipped() {
        for (int b = 0; b < 256; b++) {
            uint64_t n = 0, f = 0;
            for (int k = 0; k < 8; k++) {
                if (b >> (7 - k) & 1) n |= 1ull << (8 * k);
                if (b >> k & 1) f |= 1ull << (8 * k);
            }
            normal[b] = n;
            flipped[b] = f;
        }
    }
};
inline constexpr PlaneTables kPlanes{};

/* Eight pixels of one character row at bpp 2, 4 or 8, one byte each. */
__attribute__((always_inline)) inline uint64_t tile_row(const Ppu *ppu, uint32_t row_address, int bpp, bool hflip) {
    const uint64_t *t = hflip ? kPlanes.flipped : kPlanes.normal;
    uint16_t w0 = vram_word(ppu, row_address);
    uint64_t pixels = t[w0 & 0xFF] | t[w0 >> 8] << 1;
    if (bpp >= 4) {
        uint16_t w1 = vram_word(ppu, row_address + 8);
        pixels |= t[w1 & 0xFF] << 2 | t[w1 >> 8] << 3;
        if (bpp == 8) {
            uint16_t w2 = vram_word(ppu, row_address + 16);
            uint16_t w3 = vram_word(ppu, row_address + 24);
            pixels |= t[w2 & 0xFF] << 4 | t[w2 >> 8] << 5 | t[w3 & 0xFF] << 6 | t[w3 >> 8] << 7;
        }
    }
    return pixels;
}

inline int clamp_margin(int m) { return m < 0 ? 0 : (m > PPU_MAX_MARGIN ? PPU_MAX_MARGIN : m); }

/* The layer mask bit of layer n (bit 4 sprites). */
inline bool layer_enabled(uint8_t screen_bits, uint8_t mask, int layer) {
    return (screen_bits & mask) >> layer & 1;
}

}  // namespace ppu_render

#endif
