/* Small helpers the renderer files share: VRAM fetch through the optional
 * override, bit-plane expansion into eight pixel bytes, and entry colours. */
#ifndef TALVEX_PPU_PPU_RENDER_UTIL_H
#define TALVEX_PPU_PPU_RENDER_UTIL_H

#include <stdint.h>

#include "runtime/ppu/ppu.h"
#include "runtime/core/force_inline.h"

namespace ppu_render {

/* The VRAM a renderer reads: the override when set. Fetched once per line
 * (or layer) so that the tile loops index a fixed pointer. */
TALVEX_FORCE_INLINE inline const uint16_t *vram_base(const Ppu *ppu) {
    return ppu->vram_override ? ppu->vram_override : ppu->vram;
}

TALVEX_FORCE_INLINE inline uint16_t vram_word(const Ppu *ppu, uint32_t address) {
    return vram_base(ppu)[address & 0x7FFF];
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

/* Eight pixels of one character row at Bpp 2, 4 or 8, one byte each. */
template <int Bpp>
TALVEX_FORCE_INLINE inline uint64_t tile_row_at(const uint16_t *vram, uint32_t row_address, bool hflip) {
    const uint64_t *t = hflip ? kPlanes.flipped : kPlanes.normal;
    uint32_t w0 = vram[row_address & 0x7FFF];
    uint64_t pixels = t[w0 & 0xFF] | t[w0 >> 8] << 1;
    if (Bpp >= 4) {
        uint32_t w1 = vram[(row_address + 8) & 0x7FFF];
        pixels |= t[w1 & 0xFF] << 2 | t[w1 >> 8] << 3;
    }
    if (Bpp == 8) {
        uint32_t w2 = vram[(row_address + 16) & 0x7FFF];
        uint32_t w3 = vram[(row_address + 24) & 0x7FFF];
        pixels |= t[w2 & 0xFF] << 4 | t[w2 >> 8] << 5 | t[w3 & 0xFF] << 6 | t[w3 >> 8] << 7;
    }
    return pixels;
}

TALVEX_FORCE_INLINE inline uint64_t tile_row(const Ppu *ppu, uint32_t row_address, int bpp, bool hflip) {
    const uint16_t *vram = vram_base(ppu);
    if (bpp == 2) return tile_row_at<2>(vram, row_address, hflip);
    if (bpp == 4) return tile_row_at<4>(vram, row_address, hflip);
    return tile_row_at<8>(vram, row_address, hflip);
}

/* Eight 16-bit line entries at once (GCC/Clang vector extension: SSE2 on
 * x86-64, NEON on ARM). */
typedef uint16_t EntryX8 __attribute__((vector_size(16)));

typedef uint8_t ByteX16 __attribute__((vector_size(16)));
typedef uint64_t WordX2 __attribute__((vector_size(16)));

TALVEX_FORCE_INLINE inline EntryX8 widen_pixels(uint64_t pixels) {
    /* bytes 0-7 interleaved with zero bytes: one unpack on SSE2 */
    ByteX16 bytes = (ByteX16)(WordX2){pixels, 0};
    ByteX16 zero = {};
    return (EntryX8)__builtin_shufflevector(bytes, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}

/* Eight pixels into eight entries: pixel k (byte k) lands as base + pixel
 * where it is not 0 and the entry below is lower than base. */
TALVEX_FORCE_INLINE inline void put_pixels8(uint16_t *out, uint64_t pixels, uint16_t base) {
    EntryX8 p = widen_pixels(pixels);
    EntryX8 cur;
    __builtin_memcpy(&cur, out, 16);
    EntryX8 keep = (EntryX8)((p == 0) | (cur >= base));
    EntryX8 result = (cur & keep) | ((p + base) & ~keep);
    __builtin_memcpy(out, &result, 16);
}

/* Eight sprite pixels into eight entries: value | pixel where the pixel is
 * not 0 (sprites drawn later simply overwrite). */
TALVEX_FORCE_INLINE inline void put_sprite_pixels8(uint16_t *out, uint64_t pixels, uint16_t value) {
    EntryX8 p = widen_pixels(pixels);
    EntryX8 cur;
    __builtin_memcpy(&cur, out, 16);
    EntryX8 keep = (EntryX8)(p == 0);
    EntryX8 result = (cur & keep) | ((p | value) & ~keep);
    __builtin_memcpy(out, &result, 16);
}

inline int clamp_margin(int m) { return m < 0 ? 0 : (m > PPU_MAX_MARGIN ? PPU_MAX_MARGIN : m); }

}  // namespace ppu_render

#endif
