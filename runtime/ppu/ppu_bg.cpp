/* Background layers of the whole-line renderer: the per-mode dispatcher and
 * the tile renderers (2, 4 and 8 bits per pixel, 8x8 and 16x16 tiles, mosaic,
 * mode 2 offset-per-tile) and mode 7, each drawing one line of a layer into a
 * 16-bit line buffer from the left margin to the right margin. */
#include <algorithm>
#include <cstring>

#include "runtime/ppu/ppu_render.h"
#include "runtime/core/force_inline.h"
#include "runtime/ppu/ppu_render_util.h"
#include "runtime/ppu/widetile.h"

using ppu_render::tile_row_at;

namespace {

enum Kind { kPlain, kMosaic, kOffsetPerTile };

/* clip_lo of a layer that the hook clip columns do not limit */
constexpr int kNoClip = -100000;

/* Everything about a layer that stays fixed for the line. */
struct Layer {
    const uint16_t *vram; /* VRAM or its override */
    int index;
    int bpp;
    bool big;          /* 16x16 tiles */
    uint8_t sc;        /* BGnSC */
    uint32_t map_base; /* words */
    uint32_t char_base;
    int hofs, vofs;
    /* The stored value by tilemap entry bits 10-13 (palette, priority): the
     * layer value for priority-bit set or clear tiles plus the palette part. */
    uint16_t value[16];
    int clip_lo, clip_hi; /* sampled x range the hook clip columns allow */
};

Layer make_layer(const Ppu *ppu, int index, int bpp, uint16_t high, uint16_t low) {
    const PpuRegs &r = ppu->regs;
    Layer l;
    l.vram = ppu_render::vram_base(ppu);
    l.index = index;
    l.bpp = bpp;
    l.big = r.bgmode >> (4 + index) & 1;
    l.sc = r.bgsc[index];
    l.map_base = uint32_t(l.sc & 0xFC) << 8;
    l.char_base = uint32_t((r.char_base >> (4 * index)) & 15) << 12;
    l.hofs = r.hofs[index];
    l.vofs = r.vofs[index];
    const int palette_step = bpp == 2 ? 4 : (bpp == 4 ? 16 : 0); /* 8 bpp has no palette part */
    for (int k = 0; k < 8; k++) {
        l.value[k] = static_cast<uint16_t>(low + k * palette_step);
        l.value[8 + k] = static_cast<uint16_t>(high + k * palette_step);
    }
    l.clip_lo = kNoClip;
    l.clip_hi = -kNoClip;
    return l;
}

/* With the post-layer hook set, the layer's clip columns limit where
 * the 4-bpp and offset-per-tile renderers draw. */
void apply_hook_clip(const Ppu *ppu, Layer *l) {
    if (!ppu->post_layer_hook) return;
    int left = ppu->presentation.hook_clip_left[l->index], right = ppu->presentation.hook_clip_right[l->index];
    if (!left && !right) {
        if (l->index == 0) {
            l->clip_lo = 0;
            l->clip_hi = 256;
        }
        return;
    }
    l->clip_lo = left;
    l->clip_hi = 256 - right;
}

/* Address of tilemap row y (pixels) of a layer, before the column. */
inline uint32_t map_row(const Layer &l, int y) {
    int ty = l.big ? (y >> 4) : (y >> 3);
    uint32_t a = l.map_base + uint32_t(ty & 31) * 32;
    if ((l.sc & 2) && (ty & 32)) a += (l.sc & 1) ? 2048 : 1024;
    return a;
}

inline uint16_t map_entry(const Layer &l, uint32_t row, int sx) {
    int tx = l.big ? (sx >> 4) : (sx >> 3);
    uint32_t a = row + uint32_t(tx & 31);
    if ((l.sc & 1) && (tx & 32)) a += 1024;
    return l.vram[a & 0x7FFF];
}

/* The eight pixels of the character row under sample column sx for entry e;
 * Bpp and Big are the layer's depth and tile size. */
template <int Bpp, bool Big>
TALVEX_FORCE_INLINE inline uint64_t entry_pixels_at(const Layer &l, uint16_t e, int sx, int y) {
    bool hflip = e & 0x4000, vflip = e & 0x8000;
    int ry = Big ? (y & 15) : (y & 7);
    if (vflip) ry = (Big ? 15 : 7) - ry;
    uint32_t ch = e & 0x3FF;
    if (Big) {
        ch = (ch + ((ry >> 3) ? 16 : 0) + ((((sx >> 3) & 1) != 0) != hflip ? 1 : 0)) & 0x3FF;
        ry &= 7;
    }
    return tile_row_at<Bpp>(l.vram, l.char_base + ch * uint32_t(Bpp * 4) + uint32_t(ry), hflip);
}

uint64_t entry_pixels(const Layer &l, uint16_t e, int sx, int y) {
    switch (l.bpp * 2 + (l.big ? 1 : 0)) {
    case 4: return entry_pixels_at<2, false>(l, e, sx, y);
    case 5: return entry_pixels_at<2, true>(l, e, sx, y);
    case 8: return entry_pixels_at<4, false>(l, e, sx, y);
    case 9: return entry_pixels_at<4, true>(l, e, sx, y);
    case 16: return entry_pixels_at<8, false>(l, e, sx, y);
    default: return entry_pixels_at<8, true>(l, e, sx, y);
    }
}

/* The stored value for a tile: the layer value for its priority bit plus
 * its palette part (2 and 4 bpp). */
inline uint16_t entry_value(const Layer &l, uint16_t e) { return l.value[(e >> 10) & 15]; }

/* Writes pixels k0 .. k0 + n - 1 of a fetched row at out; a pixel lands only
 * where the entry below is lower than the layer's value. */
TALVEX_FORCE_INLINE inline void put_pixels(uint16_t *out, uint64_t pixels, int k0, int n, uint16_t base) {
    pixels >>= 8 * k0;
    for (int k = 0; k < n; k++, pixels >>= 8) {
        unsigned p = pixels & 0xFF;
        uint16_t cur = out[k];
        out[k] = (p && cur < base) ? static_cast<uint16_t>(base + p) : cur;
    }
}

/* One sampled pixel (used by the mosaic blocks): value + pixel, or 0. */
inline uint16_t sample(const Layer &l, int sx, int y, uint16_t *base) {
    sx &= 0x3FF;
    y &= 0x3FF;
    uint16_t e = map_entry(l, map_row(l, y), sx);
    uint64_t pixels = entry_pixels(l, e, sx, y);
    unsigned p = (pixels >> (8 * (sx & 7))) & 0xFF;
    *base = entry_value(l, e);
    return static_cast<uint16_t>(p);
}

/* One sampled pixel of a margin column x through the wide-tilemap cache:
 * the VRAM entry is offered to the lookup, and a 16x16 tile from the world
 * map takes its fine coordinates from the world position. */
inline uint16_t sample_wide(const Layer &l, int x, int sx, int y, uint16_t *base) {
    sx &= 0x3FF;
    y &= 0x3FF;
    const uint32_t row = map_row(l, y);
    const int tx = l.big ? (sx >> 4) : (sx >> 3);
    uint32_t a = row + uint32_t(tx & 31);
    if ((l.sc & 1) && (tx & 32)) a += 1024;
    a &= 0x7FFF;
    int from_world = 0;
    uint16_t e = widetile_lookup_source(l.index, x, y, l.hofs, static_cast<uint16_t>(a), l.vram[a], &from_world);
    int fx = sx, fy = y;
    if (from_world && l.big) {
        int64_t wx = int64_t(widetile_world_x_origin(l.index)) + x;
        int64_t wy = int64_t(widetile_row_origin(l.index)) + ((y - widetile_reference_vscroll(l.index)) & 1023);
        if (wx >= 0) fx = static_cast<int>(wx & 15);
        if (wy >= 0) fy = static_cast<int>(wy & 15);
    }
    uint64_t pixels = entry_pixels(l, e, fx, fy);
    *base = entry_value(l, e);
    return static_cast<uint16_t>((pixels >> (8 * (fx & 7))) & 0xFF);
}

/* Margin columns x0 .. x1 - 1 (all outside 0..255) of a plain layer with
 * the wide-tilemap cache on, one pixel at a time. */
void draw_span_wide(const Layer &l, uint16_t *line_origin, int x0, int x1, int offset, int y) {
    const bool clipped = l.clip_lo != kNoClip;
    for (int x = x0; x < x1; x++) {
        int sampled = x + offset;
        if (clipped && (sampled < l.clip_lo || sampled >= l.clip_hi)) continue;
        uint16_t base;
        uint16_t p = sample_wide(l, x, sampled + l.hofs, y, &base);
        if (p && line_origin[x] < base) line_origin[x] = static_cast<uint16_t>(base + p);
    }
}

/* Pixels whose sampled x lies outside the hook clip columns are cleared. */
inline uint64_t clip_pixels(const Layer &l, uint64_t pixels, int sampled, int k0, int n) {
    for (int k = 0; k < n; k++) {
        int sxk = sampled + k;
        if (sxk < l.clip_lo || sxk >= l.clip_hi) pixels &= ~(0xFFull << (8 * (k0 + k)));
    }
    return pixels;
}

/* One span of a plain layer: one tilemap entry and one character row per
 * 8 columns. After a first partial tile the columns are tile-aligned, so
 * whole tiles are written eight entries at a time until the last one. */
template <int Bpp, bool Big>
void draw_span_plain(const Layer &layer, uint16_t *line_origin, int x0, int x1, int offset, int y) {
    const Layer l = layer; /* a local copy: the line writes cannot alias it */
    y &= 0x3FF;
    const uint16_t *vram = l.vram;
    const uint32_t row = map_row(l, y);
    const uint32_t row_right = row + ((l.sc & 1) ? 1024 : 0); /* the right-hand screen */
    auto entry_at = [&](int sx) {
        int tx = Big ? (sx >> 4) : (sx >> 3);
        return vram[(((tx & 32) ? row_right : row) + uint32_t(tx & 31)) & 0x7FFF];
    };
    int sampled = x0 + offset;
    int x = x0;
    int sx = (sampled + l.hofs) & 0x3FF;
    if (l.clip_lo == kNoClip) {
        /* first tile up to the next tile boundary */
        int k0 = sx & 7;
        if (k0 && x < x1) {
            int n = std::min(8 - k0, x1 - x);
            uint16_t e = entry_at(sx);
            uint64_t pixels = entry_pixels_at<Bpp, Big>(l, e, sx, y);
            if (pixels) put_pixels(line_origin + x, pixels, k0, n, entry_value(l, e));
            x += n;
            sx = (sx + n) & 0x3FF;
        }
        for (; x + 8 <= x1; x += 8, sx = (sx + 8) & 0x3FF) {
            uint16_t e = entry_at(sx);
            uint64_t pixels = entry_pixels_at<Bpp, Big>(l, e, sx, y);
            if (pixels) ppu_render::put_pixels8(line_origin + x, pixels, entry_value(l, e));
        }
        if (x < x1) {
            uint16_t e = entry_at(sx);
            uint64_t pixels = entry_pixels_at<Bpp, Big>(l, e, sx, y);
            if (pixels) put_pixels(line_origin + x, pixels, 0, x1 - x, entry_value(l, e));
        }
        return;
    }
    for (; x < x1; sx = (sampled + l.hofs) & 0x3FF) {
        int k0 = sx & 7;
        int n = std::min(8 - k0, x1 - x);
        uint16_t e = entry_at(sx);
        uint64_t pixels = clip_pixels(l, entry_pixels_at<Bpp, Big>(l, e, sx, y), sampled, k0, n);
        if (pixels) put_pixels(line_origin + x, pixels, k0, n, entry_value(l, e));
        x += n;
        sampled += n;
    }
}

typedef void (*PlainSpanFn)(const Layer &, uint16_t *, int, int, int, int);

PlainSpanFn plain_span_fn(const Layer &l) {
    switch (l.bpp * 2 + (l.big ? 1 : 0)) {
    case 4: return draw_span_plain<2, false>;
    case 5: return draw_span_plain<2, true>;
    case 8: return draw_span_plain<4, false>;
    case 9: return draw_span_plain<4, true>;
    case 16: return draw_span_plain<8, false>;
    default: return draw_span_plain<8, true>;
    }
}

/* Mosaic blocks: each block shows the pixel at its first column; the first
 * block of a span runs to the end of the native block containing it. */
void draw_span_mosaic(const Layer &l, uint16_t *line_origin, int x0, int x1, int offset, int y,
                      int size, bool wide) {
    const bool clipped = l.clip_lo != kNoClip;
    for (int x = x0; x < x1;) {
        int block_end = x < 0 ? size : (x / size + 1) * size;
        if (block_end > x1) block_end = x1;
        uint16_t base;
        int sampled = x + offset;
        uint16_t p = wide && (x < 0 || x >= 256) ? sample_wide(l, x, sampled + l.hofs, y, &base)
                                                 : sample(l, sampled + l.hofs, y, &base);
        if (p && !(clipped && (sampled < l.clip_lo || sampled >= l.clip_hi))) {
            for (int k = x; k < block_end; k++)
                if (line_origin[k] < base) line_origin[k] = static_cast<uint16_t>(base + p);
        }
        x = block_end;
    }
}

/* Mode 2: BG3's tilemap gives per-column scroll values; the first partial
 * column never takes an offset. */
void draw_span_opt(const Ppu *ppu, const Layer &l, uint16_t *line_origin, int x0, int x1, int offset, int line) {
    const PpuRegs &r = ppu->regs;
    Layer bg3 = make_layer(ppu, 2, 2, 0, 0);
    const int mask = bg3.big ? 1023 : 511;
    const int shift = bg3.big ? 4 : 3;
    const uint32_t hrow = map_row(bg3, (r.vofs[2] - 1) & mask);
    const uint32_t vrow = map_row(bg3, (r.vofs[2] + 7) & mask);
    const uint16_t valid = l.index == 0 ? 0x2000 : 0x4000;
    const int first = 8 - (l.hofs & 7);
    const bool clipped = l.clip_lo != kNoClip;
    for (int x = x0; x < x1;) {
        int sampled = x + offset;
        int k0 = (sampled + l.hofs) & 7;
        int start = sampled - k0; /* x at which this column starts */
        int hofs = l.hofs, vofs = l.vofs;
        if (start >= first) {
            int column = ((r.hofs[2] - 1 + start) & mask) >> shift;
            /* The entry column is in tile units of BG3 at its tile size. */
            int cx = bg3.big ? column << 4 : column << 3;
            uint16_t he = map_entry(bg3, hrow, cx & 0x3FF);
            uint16_t ve = map_entry(bg3, vrow, cx & 0x3FF);
            if (he & valid) hofs = (he & 0x3F8) | (l.hofs & 7);
            if (ve & valid) vofs = static_cast<uint16_t>(ve + 1);
        }
        int n = std::min(8 - k0, x1 - x);
        int sx = (sampled + hofs) & 0x3FF;
        int y = (line + vofs) & 0x3FF;
        uint16_t e = map_entry(l, map_row(l, y), sx);
        uint64_t pixels = entry_pixels(l, e, sx, y);
        if (clipped) pixels = clip_pixels(l, pixels, sampled, k0, n);
        if (pixels) put_pixels(line_origin + x, pixels, k0, n, entry_value(l, e));
        x += n;
    }
}

void draw_layer_spans(const Ppu *ppu, const Layer &l, PpuLineBuffer *buffer, int line, const PpuSpans &spans, Kind kind) {
    uint16_t *origin = buffer->entry + PPU_LINE_ORIGIN;
    int size = (ppu->regs.mosaic >> 4) + 1;
    int y = (kind == kMosaic ? ppu->mosaic_table[line & 0xFF] : line) + l.vofs;
    const PlainSpanFn plain = plain_span_fn(l);
    // The wide-tilemap cache serves the margins of the 16x16 and 4-bpp
    // renderers (plain and mosaic) of BG1 and BG2, unless this thread opts out.
    const bool wide = l.index < 2 && ((kind == kPlain && (l.bpp == 4 || l.big)) || (kind == kMosaic && l.bpp == 4)) &&
                      !widetile_thread_bypass() && widetile_layer_enabled(l.index);
    for (int i = 0; i < spans.count; i++) {
        if (spans.inside >> i & 1) continue;
        int x0 = std::max<int>(spans.edge[i], -PPU_LINE_ORIGIN);
        int x1 = std::min<int>(spans.edge[i + 1], PPU_LINE_ENTRIES - PPU_LINE_ORIGIN);
        if (x0 >= x1) continue;
        if (wide && kind == kPlain) {
            const int offset = spans.offset[i];
            if (x0 < 0) draw_span_wide(l, origin, x0, std::min(x1, 0), offset, y);
            if (std::max(x0, 0) < std::min(x1, 256)) plain(l, origin, std::max(x0, 0), std::min(x1, 256), offset, y);
            if (x1 > 256) draw_span_wide(l, origin, std::max(x0, 256), x1, offset, y);
            continue;
        }
        switch (kind) {
        case kPlain: plain(l, origin, x0, x1, spans.offset[i], y); break;
        case kMosaic: draw_span_mosaic(l, origin, x0, x1, spans.offset[i], y, size, wide); break;
        case kOffsetPerTile: draw_span_opt(ppu, l, origin, x0, x1, spans.offset[i], line); break;
        }
    }
}

bool layer_on(const Ppu *ppu, int layer, int screen) {
    uint8_t bits = screen ? ppu->regs.ts : ppu->regs.tm;
    return (bits & ppu_layer_mask()) >> layer & 1;
}

bool mosaic_on(const Ppu *ppu, int layer) { return (ppu->regs.mosaic >> 4) && (ppu->regs.mosaic >> layer & 1); }

/* The 2-bpp and 4-bpp layer wrappers: spans, optional margin post-processing
 * through a temporary line, optional capture through the layer's scratch line. */
void draw_tile_layer(Ppu *ppu, int line, int screen, int layer, int bpp, uint16_t high, uint16_t low, bool scratch,
                     bool mosaic_allowed, Kind direct_kind) {
    if (!layer_on(ppu, layer, screen)) return;
    Layer l = make_layer(ppu, layer, bpp, high, low);
    Kind kind = direct_kind;
    if (kind == kPlain && mosaic_allowed && mosaic_on(ppu, layer)) kind = kMosaic;
    if (bpp == 4 || kind == kOffsetPerTile) apply_hook_clip(ppu, &l);

    PpuSpans spans;
    ppu_layer_spans(&spans, ppu, layer, line, screen);
    PpuLineBuffer *target = scratch ? ppu_layer_line_buffer(ppu, line, screen, layer)
                                    : (screen ? &ppu->sub_line : &ppu->main_line);
    PpuLineBuffer *screen_line = screen ? &ppu->sub_line : &ppu->main_line;
    if (bpp == 4 || kind == kOffsetPerTile) {
        ppu_hud_band_spans(ppu, layer, line, &spans);
    } else if (layer == 2 && target == screen_line && !screen) {
        ppu_bg3_hud_spans(ppu, line, &spans);
    }
    if (kind != kOffsetPerTile && bpp != 8) ppu_apply_margin_shifts(ppu, layer, &spans);

    if (kind != kOffsetPerTile && ppu_layer_needs_post(ppu, layer, line)) {
        PpuLineBuffer temp;
        for (uint16_t &e : temp.entry) e = PPU_BACKDROP_ENTRY;
        draw_layer_spans(ppu, l, &temp, line, spans, kind);
        ppu_post_process_layer(ppu, layer, line, &temp, target);
    } else {
        draw_layer_spans(ppu, l, target, line, spans, kind);
    }
    if (scratch) ppu_merge_layer_line(ppu, line, screen, layer, target);
}

/* Mode 7: one affine-transformed 8-bpp layer over a 1024 x 1024 plane. */
void draw_mode7(Ppu *ppu, int line, int screen) {
    if (!layer_on(ppu, 0, screen)) return;
    const PpuRegs &r = ppu->regs;
    PpuSpans spans;
    ppu_layer_spans(&spans, ppu, 0, line, screen);
    PpuLineBuffer *target = ppu_layer_line_buffer(ppu, line, screen, 0);
    uint16_t *origin = target->entry + PPU_LINE_ORIGIN;

    auto sext13 = [](int v) { return (v & 0x1000) ? (v | ~0x1FFF) : (v & 0x1FFF); };
    auto clip10 = [](int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); };
    const int x0 = sext13(r.m7x), y0 = sext13(r.m7y);
    const int h = clip10(sext13(r.m7hofs) - x0), v = clip10(sext13(r.m7vofs) - y0);
    const int a = r.m7[0], b = r.m7[1], c = r.m7[2], d = r.m7[3];
    int y = (r.mosaic & 1) ? ppu->mosaic_table[line & 0xFF] : line;
    if (r.m7sel & 2) y = 255 - y;
    const int32_t row_a = ((b * y) & ~63) + ((a * h) & ~63) + ((b * v) & ~63) + x0 * 256;
    const int32_t row_b = ((c * h) & ~63) + ((d * y) & ~63) + ((d * v) & ~63) + y0 * 256;
    const bool hflip = r.m7sel & 1;
    const bool over = r.m7sel & 0x80, fill = r.m7sel & 0x40;
    const int step_a = hflip ? -a : a, step_c = hflip ? -c : c;
    const bool mosaic = r.mosaic & 1;
    const int size = (r.mosaic >> 4) + 1;
    const uint16_t *vram = ppu_render::vram_base(ppu);
    auto vram_word = [vram](uint32_t address) { return vram[address & 0x7FFF]; };

    auto colour_at = [&](int32_t pa, int32_t pb) -> uint8_t {
        if (over && (uint32_t(pa) > 0x3FFFF || uint32_t(pb) > 0x3FFFF)) {
            if (!fill) return 0;
            return static_cast<uint8_t>(vram_word(uint32_t(((pb >> 8) & 7) * 8 + ((pa >> 8) & 7))) >> 8);
        }
        uint8_t ch = static_cast<uint8_t>(vram_word(uint32_t(((pb >> 11) & 127) * 128 + ((pa >> 11) & 127))));
        return static_cast<uint8_t>(vram_word(uint32_t(ch) * 64 + uint32_t(((pb >> 8) & 7) * 8 + ((pa >> 8) & 7))) >> 8);
    };

    for (int i = 0; i < spans.count; i++) {
        if (spans.inside >> i & 1) continue;
        int s0 = std::max<int>(spans.edge[i], -PPU_LINE_ORIGIN);
        int s1 = std::min<int>(spans.edge[i + 1], PPU_LINE_ENTRIES - PPU_LINE_ORIGIN);
        if (s0 >= s1) continue;
        int xs = hflip ? 255 - s0 : s0;
        int32_t pa = row_a + xs * a, pb = row_b + xs * c;
        if (!mosaic || size <= 1) {
            for (int x = s0; x < s1; x++, pa += step_a, pb += step_c) {
                uint8_t colour = colour_at(pa, pb);
                if (colour) origin[x] = static_cast<uint16_t>(0x5000 + colour);
            }
        } else {
            for (int x = s0; x < s1;) {
                int block_end = std::min(x < 0 ? size : (x / size + 1) * size, s1);
                uint8_t colour = colour_at(pa, pb);
                int n = block_end - x;
                if (colour)
                    for (int k = x; k < block_end; k++) origin[k] = static_cast<uint16_t>(0x5000 + colour);
                pa += step_a * n;
                pb += step_c * n;
                x = block_end;
            }
        }
    }
    ppu_merge_layer_line(ppu, line, screen, 0, target);
}

}  // namespace

void ppu_draw_bg_layers(Ppu *ppu, int line, int screen) {
    const PpuRegs &r = ppu->regs;
    int mode = r.bgmode & 7;
    if (mode == 7) {
        draw_mode7(ppu, line, screen);
        if (ppu->sprites_on_line) ppu_draw_sprites_to_screen(ppu, line, screen, 0);
        return;
    }
    if (ppu->sprites_on_line) ppu_draw_sprites_to_screen(ppu, line, screen, 1);
    switch (mode) {
    case 0:
        draw_tile_layer(ppu, line, screen, 0, 2, 0xC000, 0x8000, true, true, kPlain);
        draw_tile_layer(ppu, line, screen, 1, 2, 0xB120, 0x7120, true, true, kPlain);
        draw_tile_layer(ppu, line, screen, 2, 2, 0x3240, 0x1240, true, true, kPlain);
        draw_tile_layer(ppu, line, screen, 3, 2, 0x3160, 0x1160, true, true, kPlain);
        break;
    case 1:
        if (ppu->index_plane_selector && !screen) {
            ppu_capture_index_planes(ppu, line, screen, 0);
            ppu_capture_index_planes(ppu, line, screen, 1);
        }
        draw_tile_layer(ppu, line, screen, 0, 4, 0xC000, 0x8000, true, true, kPlain);
        draw_tile_layer(ppu, line, screen, 1, 4, 0xB100, 0x7100, true, true, kPlain);
        draw_tile_layer(ppu, line, screen, 2, 2, (r.bgmode & 8) ? 0xF200 : 0x3200, 0x1200, true, true, kPlain);
        break;
    case 2:
        if (ppu->index_plane_selector && !screen) {
            ppu_capture_index_planes(ppu, line, screen, 0);
            ppu_capture_index_planes(ppu, line, screen, 1);
        }
        draw_tile_layer(ppu, line, screen, 0, 4, 0xC000, 0x8000, false, false, kOffsetPerTile);
        draw_tile_layer(ppu, line, screen, 1, 4, 0xB100, 0x7100, false, false, kOffsetPerTile);
        break;
    case 3:
        draw_tile_layer(ppu, line, screen, 0, 8, 0xC000, 0x8000, false, false, kPlain);
        draw_tile_layer(ppu, line, screen, 1, 4, 0xB100, 0x7100, false, false, kPlain);
        break;
    default: break; /* modes 4-6 are the per-pixel renderer's */
    }
}

void ppu_capture_index_planes(Ppu *ppu, int line, int screen, int layer) {
    if (screen || line < 1 || line > PPU_PLANE_ROWS || !ppu->index_plane_selector) return;
    int row = line - 1;
    bool index_row = ppu->index_plane_selector == layer + 1;
    bool palette_row = layer == 0;
    if (!index_row && !palette_row) return;
    if (index_row) std::memset(ppu->index_plane[row], 0, PPU_PLANE_COLUMNS);
    if (palette_row) std::memset(ppu->palette_plane[row], 0, PPU_PLANE_COLUMNS);
    if (!layer_on(ppu, layer, screen)) return;
    Layer l = make_layer(ppu, layer, 4, 0, 0);
    bool windowed = ppu->regs.tmw >> layer & 1;
    int y = (line + l.vofs) & 0x3FF;
    uint32_t map = map_row(l, y);
    for (int x = 0; x < 256; x++) {
        if (windowed && ppu_window_state(ppu, layer, x)) continue;
        int sx = (x + l.hofs) & 0x3FF;
        uint16_t e = map_entry(l, map, sx);
        unsigned p = (entry_pixels(l, e, sx, y) >> (8 * (sx & 7))) & 0xFF;
        unsigned palette = (e >> 10) & 7;
        if (palette_row) ppu->palette_plane[row][x] = static_cast<uint8_t>(palette << 4);
        if (index_row && p) ppu->index_plane[row][x] = static_cast<uint8_t>(p | palette << 4);
    }
}
