/* The per-pixel renderer: for every output x it walks the mode's priority
 * table to the front pixel of the main (and sub) screen and writes the pixel
 * with clip, colour math and brightness. It serves modes 4-6, hi-res column
 * sampling, offset-per-tile, mode 7 EXTBG and direct colour, and every mode
 * when the whole-line renderer is switched off. */
#include <cstring>

#include "runtime/ppu/ppu_render.h"
#include "runtime/ppu/ppu_render_util.h"

using ppu_render::vram_word;

namespace {

// layer and priority are parallel lists walked together. Rows shorter than 12 are zero-filled, so
// count must stop the walk; otherwise the padding would be read as BG layer 0 at priority 0.
struct ModeRow {
    int count;
    uint8_t layer[12];
    uint8_t priority[12];
    // Indexed by BG layer, not by walk position. 0 marks a layer the mode lacks; 7 marks the
    // second mode 7 layer, which bg_sample refuses because its pixels come from the plane.
    uint8_t bpp[4];
};

/* Front to back (layer 4 = sprites). Index: BG mode, 8 = mode 1 with BG3
 * priority, 9 = mode 7 with EXTBG (BG2 at 7 bits, bit 7 as priority). */
constexpr ModeRow kModes[10] = {
    {12, {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3}, {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0}, {2, 2, 2, 2}},
    {10, {4, 0, 1, 4, 0, 1, 4, 2, 4, 2}, {3, 1, 1, 2, 0, 0, 1, 1, 0, 0}, {4, 4, 2, 0}},
    {8, {4, 0, 4, 1, 4, 0, 4, 1}, {3, 1, 2, 1, 1, 0, 0, 0}, {4, 4, 0, 0}},
    {8, {4, 0, 4, 1, 4, 0, 4, 1}, {3, 1, 2, 1, 1, 0, 0, 0}, {8, 4, 0, 0}},
    {8, {4, 0, 4, 1, 4, 0, 4, 1}, {3, 1, 2, 1, 1, 0, 0, 0}, {8, 2, 0, 0}},
    {8, {4, 0, 4, 1, 4, 0, 4, 1}, {3, 1, 2, 1, 1, 0, 0, 0}, {4, 2, 0, 0}},
    {6, {4, 0, 4, 4, 0, 4}, {3, 1, 2, 1, 0, 0}, {4, 0, 0, 0}},
    {5, {4, 4, 4, 0, 4}, {3, 2, 1, 0, 0}, {8, 0, 0, 0}},
    {10, {2, 4, 0, 1, 4, 0, 1, 4, 4, 2}, {1, 3, 1, 1, 2, 0, 0, 1, 0, 0}, {4, 4, 2, 0}},
    {7, {4, 4, 1, 4, 0, 4, 1}, {3, 2, 1, 1, 0, 0, 0}, {8, 7, 0, 0}},
};

// Picks only the table row. Code that tests for a particular BG mode must use bgmode & 7, since
// rows 8 and 9 are still modes 1 and 7.
int mode_index(const PpuRegs &r) {
    int mode = r.bgmode & 7;
    if (mode == 1 && (r.bgmode & 8)) return 8;
    if (mode == 7 && (r.setini & 0x40)) return 9;
    return mode;
}

// Plain % keeps the sign of a, which would break mosaic blocks left of x = 0 or above the start
// line. floor_mod(-1, 4) is 3, so -1 snaps to -4. b must be positive.
inline int floor_mod(int a, int b) {
    int m = a % b;
    return m < 0 ? m + b : m;
}

/* Colour index of a BG layer with its palette in bits 8-10; 0 when the pixel
 * is transparent or the tile's priority bit differs. */
int bg_sample(const Ppu *ppu, int sx, int y, int layer, int priority) {
    const PpuRegs &r = ppu->regs;
    const ModeRow &row = kModes[mode_index(r)];
    int bpp = row.bpp[layer];
    if (bpp == 0 || bpp == 7) return 0;
    int mode = r.bgmode & 7;
    bool tall = r.bgmode >> (4 + layer) & 1;
    bool wide = tall || mode == 5 || mode == 6;
    uint8_t sc = r.bgsc[layer];
    int tx = sx >> (wide ? 4 : 3), ty = y >> (tall ? 4 : 3);
    // The map base is a word address and each 32x32 screen takes 1024 words. With two screens
    // across, the lower pair starts 2048 words on, otherwise 1024. For sc = 7, tx = 33, ty = 34:
    // 1024 + 64 + 1 + 1024 + 2048 = 4161.
    uint32_t a = (uint32_t(sc & 0xFC) << 8) + uint32_t(ty & 31) * 32 + uint32_t(tx & 31);
    if ((sc & 1) && (tx & 32)) a += 1024;
    if ((sc & 2) && (ty & 32)) a += (sc & 1) ? 2048 : 1024;
    uint16_t e = vram_word(ppu, a);
    if (((e >> 13) & 1) != priority) return 0;
    bool hflip = e & 0x4000, vflip = e & 0x8000;
    int px = sx & (wide ? 15 : 7), py = y & (tall ? 15 : 7);
    if (hflip) px = (wide ? 15 : 7) - px;
    if (vflip) py = (tall ? 15 : 7) - py;
    // A 16-pixel tile is built from characters n, n + 1, n + 16 and n + 17. The flips are applied
    // to px and py first, so they swap the quarters as well as the pixels: px 9 flipped is 6 and
    // falls in the first character.
    uint32_t ch = ((e & 0x3FF) + (px >> 3) + (py >> 3) * 16) & 0x3FF;
    uint32_t base = uint32_t((r.char_base >> (4 * layer)) & 15) << 12;
    // A character takes bpp * 4 words. The row is fetched unflipped because px has already been
    // mirrored; passing hflip here would flip it twice.
    uint64_t pixels = ppu_render::tile_row(ppu, base + ch * uint32_t(bpp * 4) + uint32_t(py & 7), bpp, false);
    int p = int((pixels >> (8 * (px & 7))) & 0xFF);
    if (!p) return 0;
    int palette = (e >> 10) & 7;
    int colours = 1 << bpp;
    // Mode 0 gives each layer its own 32 colours: layer 2, palette 3, pixel 1 gives 1 + (16 + 3) *
    // 4 = 77. The low byte cannot become 0 for a visible pixel, so callers can test it for
    // transparency. The palette bits above it serve direct colour.
    int index = bpp == 8 ? p : (p + ((mode == 0 ? layer * 8 : 0) + palette) * colours) & 0xFF;
    return index | palette << 8;
}

/* The mode 7 colour at output x (0 outside the plane with screen over). */
int mode7_colour(const Ppu *ppu, int x) {
    const PpuRegs &r = ppu->regs;
    int xp = (r.m7sel & 1) ? 255 - x : x;
    // Positions carry 8 fraction bits, and the origins must already hold this line's values from
    // mode7_origin. For pa = 0x12345 the plane pixel is 291, which is map column 36, pixel 3
    // within the character.
    int32_t pa = r.m7[0] * xp + ppu->m7_origin_x;
    int32_t pb = r.m7[2] * xp + ppu->m7_origin_y;
    // The plane is 1024 pixels square, or 0x40000 with the fraction. The unsigned cast turns
    // negative positions into large ones, so one comparison covers both ends.
    bool outside = uint32_t(pa) > 0x3FFFF || uint32_t(pb) > 0x3FFFF;
    int ch;
    // Outside the plane, bit 7 alone gives transparent and bits 7 and 6 together repeat character
    // 0. With bit 7 clear the & 127 masks below wrap the plane.
    if (outside && (r.m7sel & 0x80)) {
        if (!(r.m7sel & 0x40)) return 0;
        ch = 0;
    } else {
        // Map and character data share words: the low byte is the character number, the high byte
        // a pixel colour.
        ch = vram_word(ppu, uint32_t(((pb >> 11) & 127) * 128 + ((pa >> 11) & 127))) & 0xFF;
    }
    return vram_word(ppu, uint32_t(ch * 64 + ((pb >> 8) & 7) * 8 + ((pa >> 8) & 7))) >> 8;
}

// Computes the part of the mapping that is constant along a line. It has to run before ppu_pixel
// samples mode 7 on that line, because mode7_colour adds only the x-dependent term.
void mode7_origin(Ppu *ppu, int line) {
    const PpuRegs &r = ppu->regs;
    auto sext13 = [](int v) { return (v & 0x1000) ? (v | ~0x1FFF) : (v & 0x1FFF); };
    // Takes the sign from bit 13 but keeps just the low 10 bits, so large scroll distances wrap:
    // 1500 becomes 476 and -1500 becomes -476.
    auto clip10 = [](int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); };
    int x0 = sext13(r.m7x), y0 = sext13(r.m7y);
    int h = clip10(sext13(r.m7hofs) - x0), v = clip10(sext13(r.m7vofs) - y0);
    int y = line;
    int size = (r.mosaic >> 4) + 1;
    if ((r.mosaic & 1) && size > 1) y = line - floor_mod(line - ppu->mosaic_start_line, size);
    if (r.m7sel & 2) y = 255 - y;
    // Each product loses its low 6 bits separately, before the sum. Adding first and masking once
    // would give different origins.
    ppu->m7_origin_x = ((r.m7[1] * y) & ~63) + ((r.m7[0] * h) & ~63) + ((r.m7[1] * v) & ~63) + x0 * 256;
    ppu->m7_origin_y = ((r.m7[2] * h) & ~63) + ((r.m7[3] * y) & ~63) + ((r.m7[3] * v) & ~63) + y0 * 256;
}

/* HUD band of a layer on this line for the per-pixel renderer: -1 none. */
int pixel_hud_band(const Ppu *ppu, int layer, int line) {
    const PpuPresentation &p = ppu->presentation;
    for (int b = 0; b < 2; b++) {
        int s = p.hud_band_line_start[b][layer], e = p.hud_band_line_end[b][layer];
        // Line ranges are half-open; a start at or past the end means the band is unused.
        if (!(s < e && s <= line && line < e)) continue;
        int xs = p.hud_band_x_start[b][layer], xe = p.hud_band_x_end[b][layer];
        // The first band covering the line decides. If its x range is unusable the answer is none,
        // and the second band is not tried.
        return (0 < xs && xs < xe) ? b : -1;
    }
    return -1;
}

inline void split(uint16_t c, int *r, int *g, int *b) {
    *r = c & 31;
    *g = c >> 5 & 31;
    *b = c >> 10 & 31;
}

}  // namespace

// Each layer has four select bits: invert and enable for window 1, then the same for window 2.
// Layer 5 is the colour window. A left edge beyond the right edge matches no x, so inverting it
// covers the whole line. With neither window enabled the result is 0, outside.
int ppu_window_state(const Ppu *ppu, int layer, int x) {
    const PpuRegs &r = ppu->regs;
    uint32_t sel = (uint32_t(r.wsel[0]) | uint32_t(r.wsel[1]) << 8 | uint32_t(r.wsel[2]) << 16) >> (4 * layer) & 15;
    bool en1 = sel & 2, en2 = sel & 8;
    bool in1 = (r.wh[0] <= x && x <= r.wh[1]) != ((sel & 1) != 0);
    bool in2 = (r.wh[2] <= x && x <= r.wh[3]) != ((sel & 4) != 0);
    if (en1 && en2) {
        switch ((r.wlog >> (2 * layer)) & 3) {
        case 0: return in1 || in2;
        case 1: return in1 && in2;
        case 2: return in1 != in2;
        default: return in1 == in2;
        }
    }
    if (en1) return in1;
    if (en2) return in2;
    return 0;
}

int ppu_bg_pixel(const Ppu *ppu, int sx, int y, int layer, int priority) {
    return bg_sample(ppu, sx, y, layer, priority) & 0xFF;
}

// Steps over BG3's map in 8-pixel units from its own scroll, even when its tiles are 16 pixels.
// With big tiles and vofs 0, rows 0 and 1 therefore read the same entry.
uint16_t ppu_opt_entry(const Ppu *ppu, int column, int row) {
    const PpuRegs &r = ppu->regs;
    bool big = r.bgmode >> 6 & 1;
    int px = (r.hofs[2] + 8 * column) & 0x3FF, py = (r.vofs[2] + 8 * row) & 0x3FF;
    int tx = px >> (big ? 4 : 3), ty = py >> (big ? 4 : 3);
    uint8_t sc = r.bgsc[2];
    uint32_t a = (uint32_t(sc & 0xFC) << 8) + uint32_t(ty & 31) * 32 + uint32_t(tx & 31);
    if ((sc & 1) && (tx & 32)) a += 1024;
    if ((sc & 2) && (ty & 32)) a += (sc & 1) ? 2048 : 1024;
    return vram_word(ppu, a);
}

// Returns the layer that supplied the colour: 0-3 for backgrounds, 5 for the backdrop, 4 or 6 for
// sprites. The sprite line, and in mode 7 the line's origin, must be ready beforehand.
int ppu_layer_pixel(Ppu *ppu, int x, int line, int screen, int *red, int *green, int *blue) {
    const PpuRegs &r = ppu->regs;
    const int index = mode_index(r);
    const ModeRow &row = kModes[index];
    const int mode = r.bgmode & 7;
    const uint8_t enabled = (screen ? r.ts : r.tm) & ppu_layer_mask();
    const uint8_t windowed = screen ? r.tsw : r.tmw;
    const int size = (r.mosaic >> 4) + 1;
    for (int i = 0; i < row.count; i++) {
        int layer = row.layer[i], priority = row.priority[i];
        if (!(enabled >> layer & 1)) continue;
        bool window = windowed >> layer & 1;
        if (window && ppu_window_state(ppu, layer, x)) continue;
        if (layer == 4) {
            int pos = PPU_LINE_ORIGIN + x;
            uint16_t e = ppu->obj_line.entry[pos];
            // The top nibble of a sprite entry is priority * 4 + 2, so an empty entry of 0 matches
            // no priority.
            if ((e >> 12) != priority * 4 + 2) continue;
            uint16_t c = ppu->cgram[e & 0xFF];
            if (ppu->hicolor_list && (ppu->hicolor_colour[pos] & 0x8000)) c = ppu->hicolor_colour[pos] & 0x7FFF;
            split(c, red, green, blue);
            // Sprite palettes 0-3 end at index 191 and are reported as 6, which ppu_pixel excludes
            // from colour math.
            return (e & 0xFF) < 192 ? 6 : 4;
        }
        int sxp = x;
        // HUD bands move tile layers only; mode 7's plane keeps its place.
        if (mode != 7 && (ppu->margin_left || ppu->margin_right) && !window) {
            int band = pixel_hud_band(ppu, layer, line);
            if (band >= 0) {
                int xs = ppu->presentation.hud_band_x_start[band][layer];
                int xe = ppu->presentation.hud_band_x_end[band][layer];
                // The outer parts of the band slide into the margins and leave a gap beside the
                // centre. With margin_left 40 and xs 64, x = -40 to 23 sample 0 to 63, and 24 to
                // 63 show nothing from this layer.
                if (x < xs - ppu->margin_left) sxp = x + ppu->margin_left;
                else if (x < xs) continue;
                else if (x >= xe && x < xe + ppu->margin_right) continue;
                else if (x >= xe + ppu->margin_right) sxp = x - ppu->margin_right;
            }
        }
        bool mosaic = (r.mosaic >> layer & 1) && size > 1;
        int y = line;
        if (mosaic) {
            sxp -= floor_mod(sxp, size);
            y = line - floor_mod(line - ppu->mosaic_start_line, size);
        }
        int sample;
        if (mode == 7) {
            int colour = mode7_colour(ppu, sxp);
            // Bit 7 of the plane pixel is the priority, so a pixel shows in just one of this
            // layer's two table slots.
            if (layer == 1) colour = ((colour >> 7) == priority) ? (colour & 0x7F) : 0;
            sample = colour;
        } else {
            int sx = sxp + r.hofs[layer];
            int yy = y;
            if (mode == 5 || mode == 6) {
                // Hi-res has two columns per output x: the main screen takes the odd one, the sub
                // screen the even one. Under mosaic both take the even one.
                sx = 2 * sx + (screen == 0 && !mosaic ? 1 : 0);
                if (r.setini & 1) yy = 2 * y + ((ppu->field & 1) == 0 && !mosaic ? 1 : 0);
            }
            int ys = yy + r.vofs[layer];
            if (mode == 2 || mode == 4 || mode == 6) {
                int hofs = r.hofs[layer];
                // Counts tile columns from the left screen edge, including a partly scrolled one.
                // In mode 2 with hofs 5, x = 2 is column 0 and x = 10 is column 1. Column 0 and
                // the left margin get no offset.
                int c = mode == 6 ? (sx - ((2 * hofs) & ~15) - (sx & 15)) >> 4 : (sx - (hofs & ~7) - (sx & 7)) >> 3;
                if (c > 0) {
                    uint16_t valid = layer == 0 ? 0x2000 : 0x4000;
                    uint16_t he = 0, ve = 0;
                    if (mode == 4) {
                        // Mode 4 has a single entry per column, and bit 15 says whether it is
                        // vertical or horizontal.
                        uint16_t e = ppu_opt_entry(ppu, c - 1, 0);
                        if (e & 0x8000) ve = e;
                        else he = e;
                    } else {
                        he = ppu_opt_entry(ppu, c - 1, 0);
                        ve = ppu_opt_entry(ppu, c - 1, 1);
                    }
                    if (he & valid)
                        sx = mode == 6 ? (sx & 15) | 2 * (8 * c + (he & 0x3F8)) : (sx & 7) | (8 * c + (he & 0x3F8));
                    // The entry replaces the layer's vertical scroll. Its flag bits lie above bit
                    // 9 and drop out in the 0x3FF mask below.
                    if (ve & valid) ys = yy + ve;
                }
            }
            sample = bg_sample(ppu, sx & 0x3FF, ys & 0x3FF, layer, priority);
        }
        if (!(sample & 0xFF)) continue;
        int colour_index = sample & 0xFF;
        if ((r.cgwsel & 1) && row.bpp[layer] == 8) {
            int palette = (sample >> 8) & 7;
            *red = (colour_index & 7) << 2 | (palette & 1) << 1;
            *green = (colour_index >> 3 & 7) << 2 | (palette >> 1 & 1) << 1;
            *blue = (colour_index >> 6 & 3) << 3 | (palette >> 2 & 1) << 2;
        } else {
            split(ppu->cgram[colour_index], red, green, blue);
        }
        return layer;
    }
    split(ppu->cgram[0], red, green, blue);
    return 5;
}

uint32_t ppu_pixel(Ppu *ppu, int x, int line) {
    const PpuRegs &r = ppu->regs;
    if (r.inidisp & 0x80) return 0;
    int mr, mg, mb;
    int main_layer = ppu_layer_pixel(ppu, x, line, 0, &mr, &mg, &mb);
    int w = ppu_window_state(ppu, 5, x);
    int clip = r.cgwsel >> 6;
    // Clip setting 1 blackens outside the colour window, 2 inside it, 3 everywhere. The black
    // pixel still goes through the math below, so an addend can remain visible.
    bool keep = clip == 0 || (clip == 1 && w) || (clip == 2 && !w);
    if (!keep) mr = mg = mb = 0;
    int prevent = (r.cgwsel >> 4) & 3;
    bool prevented = prevent == 3 || (prevent == 1 && !w) || (prevent == 2 && w);
    bool math = main_layer <= 5 && (r.cgadsub >> main_layer & 1) && !prevented;
    if (math) {
        int sub_layer = 5, sr = 0, sg = 0, sb = 0;
        if (r.cgwsel & 2) sub_layer = ppu_layer_pixel(ppu, x, line, 1, &sr, &sg, &sb);
        bool fixed_addend = !(r.cgwsel & 2) || sub_layer == 5;
        if (fixed_addend) split(r.fixed_colour, &sr, &sg, &sb);
        /* No half step where clip to black removed the main colour, nor for
         * a sub-screen addend that is the backdrop (the fixed colour). */
        bool half = (r.cgadsub & 0x40) && keep && !((r.cgwsel & 2) && sub_layer == 5);
        int sign = (r.cgadsub & 0x80) ? -1 : 1;
        int *c[3] = {&mr, &mg, &mb};
        int a[3] = {sr, sg, sb};
        for (int k = 0; k < 3; k++) {
            // Halving comes before the clamp: 20 + 30 halves to 25, whereas clamping first would
            // give 15. Negative differences end at 0.
            int v = *c[k] + sign * a[k];
            if (half) v >>= 1;
            *c[k] = v < 0 ? 0 : (v > 31 ? 31 : v);
        }
    }
    const uint8_t *E = ppu->brightness_table;
    return uint32_t(E[mr]) << 16 | uint32_t(E[mg]) << 8 | E[mb];
}

void ppu_render_line_per_pixel(Ppu *ppu, int line) {
    if (!ppu->framebuffer) return;
    if ((ppu->regs.bgmode & 7) == 7) mode7_origin(ppu, line);
    uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(ppu->framebuffer) +
                                                 size_t(line - 1) * ppu->fb_pitch_bytes);
    const int left = ppu->margin_left, right = ppu->margin_right;
    for (int x = -left; x <= 255 + right; x++) row[left + x] = ppu_pixel(ppu, x, line);
}
