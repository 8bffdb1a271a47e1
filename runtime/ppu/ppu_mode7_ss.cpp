/* Super-sampled mode 7 output: a second picture, n x n samples per native
 * pixel, in which lines whose only background is mode 7 BG1 are drawn again
 * with the plane sampled at sub-pixel positions in floating point; every
 * other line is the frame-buffer row enlarged. Also the one-pixel colour
 * compose it shares with the line renderer's rules. The title's code sets
 * the output; nothing in the runtime does. */
#include <cmath>
#include <cstring>

#include "runtime/ppu/ppu_render.h"
#include "runtime/ppu/ppu_render_util.h"

namespace {

/* Clip and prevent rule (CGWSEL bits 6-7 and 4-5): 0 never, 1 outside the
 * colour window, 2 inside, 3 always. */
bool window_rule(int select, bool inside) {
    switch (select) {
    case 0: return false;
    case 1: return !inside;
    case 2: return inside;
    default: return true;
    }
}

constexpr uint32_t kFieldOnes = 1u | 1u << 8 | 1u << 16;
constexpr uint16_t kBackdrop = PPU_BACKDROP_ENTRY;

/* BGR555 into three byte fields, red lowest; sums and clamped differences
 * then work on all three at once. */
inline uint32_t expand(uint16_t c) {
    return uint32_t(c & 31) | uint32_t(c >> 5 & 31) << 8 | uint32_t(c >> 10 & 31) << 16;
}

inline bool sprite_entry(uint16_t entry) {
    unsigned id = (entry >> 8) & 15;
    return id == 4 || id == 6;
}

/* The colour of a main-screen entry, with the high-colour sprite pixel. */
uint16_t main_colour(const Ppu *ppu, uint16_t entry, int x) {
    int i = PPU_LINE_ORIGIN + x;
    if (ppu->hicolor_list && i >= 0 && i < PPU_LINE_ENTRIES && sprite_entry(entry) &&
        (ppu->hicolor_colour[i] & 0x8000))
        return ppu->hicolor_colour[i] & 0x7FFF;
    return ppu->cgram[entry & 0xFF];
}

int sext13(int v) { return (v & 0x1000) ? (v | ~0x1FFF) : (v & 0x1FFF); }
int clip10(int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }

/* The mode 7 colour at plane position (X, Y) (already floored). */
uint8_t mode7_sample(const Ppu *ppu, double fx, double fy) {
    const uint8_t m7sel = ppu->regs.m7sel;
    if (!std::isfinite(fx) || !std::isfinite(fy)) return 0;
    // Positions past the 32-bit range are first brought into one plane width.
    if (std::fabs(fx) >= 2147483648.0) fx = std::fmod(fx, 1024.0);
    if (std::fabs(fy) >= 2147483648.0) fy = std::fmod(fy, 1024.0);
    int64_t X = static_cast<int64_t>(fx), Y = static_cast<int64_t>(fy);
    const bool inside = X >= 0 && X <= 1023 && Y >= 0 && Y <= 1023;
    const uint16_t *vram = ppu_render::vram_base(ppu);
    uint32_t ch;
    if (inside || !(m7sel & 0x80)) {
        ch = vram[(((Y & 1023) >> 3) * 128 + ((X & 1023) >> 3)) & 0x7FFF] & 0xFF;
    } else {
        if (!(m7sel & 0x40)) return 0;
        ch = 0;
    }
    return static_cast<uint8_t>(vram[(ch * 64 + (Y & 7) * 8 + (X & 7)) & 0x7FFF] >> 8);
}

/* Visibility bits of x = -272..527 for the mode 7 line (see below). */
void mark_spans(uint8_t *bits, const PpuSpans &s, uint8_t bit, bool want_inside) {
    for (int i = 0; i < s.count; i++) {
        if (((s.inside >> i & 1) != 0) != want_inside) continue;
        int x0 = std::max<int>(s.edge[i], -PPU_LINE_ORIGIN);
        int x1 = std::min<int>(s.edge[i + 1], PPU_LINE_ENTRIES - PPU_LINE_ORIGIN);
        for (int x = x0; x < x1; x++) bits[PPU_LINE_ORIGIN + x] |= bit;
    }
}

bool supersample_applies(const Ppu *ppu, int line, int n) {
    const PpuRegs &r = ppu->regs;
    if (n <= 1 || (r.bgmode & 7) != 7 || (r.inidisp & 0x80)) return false;
    if (r.setini & (0x40 | 0x01 | 0x08)) return false; // EXTBG, interlace, pseudo hi-res
    if (r.cgwsel & 1) return false;                    // direct colour
    if ((r.mosaic & 1) && (r.mosaic >> 4)) return false;
    if (ppu->post_layer_hook || (ppu->hud & 0x80)) return false;
    for (int layer = 0; layer < 5; layer++) {
        const PpuCaptureRect &c = ppu->capture_rect[layer];
        bool plane = layer < 4 ? (ppu->layer_plane[layer] && ppu->layer_plane_pitch[layer])
                               : (ppu->obj_plane && ppu->obj_plane_pitch);
        if (plane && c.x0 < c.x1 && c.y0 < c.y1 && line - 1 >= c.y0 && line - 1 < c.y1) return false;
    }
    return true;
}

}  // namespace

uint32_t ppu_sub_colour(const Ppu *ppu, uint16_t entry, int x) { return main_colour(ppu, entry, x); }

uint32_t ppu_colour_math_pixel(const Ppu *ppu, uint16_t main_entry, uint16_t sub_entry, int inside, int x) {
    const PpuRegs &r = ppu->regs;
    const bool in = inside != 0;
    const bool sub_drawn = (r.cgwsel & 0x30) != 0x30 && (r.cgwsel & 2) && (r.cgadsub & 0x3F);
    const bool half = r.cgadsub & 0x40, subtract = r.cgadsub & 0x80;
    const uint16_t fixed = r.fixed_colour & 0x7FFF;
    uint32_t math_layers = r.cgadsub & 0x3F;
    if (fixed == 0 && !half && !sub_drawn) math_layers = 0;
    const bool clipped = window_rule(r.cgwsel >> 6, in);
    uint32_t c = clipped ? 0 : expand(main_colour(ppu, main_entry, x));
    const bool math = !window_rule((r.cgwsel >> 4) & 3, in) && (math_layers >> ((main_entry >> 8) & 15) & 1);
    uint32_t result = c;
    if (math) {
        const uint32_t half_offset = half ? 63 * kFieldOnes : 0;
        const uint32_t fixed_x = expand(fixed);
        // A drawn sub screen's backdrop adds the fixed colour without
        // halving, and nothing is halved where the main colour is clipped.
        const bool sub_colour = sub_drawn && (sub_entry & 0xFF);
        const uint32_t addend = sub_colour ? expand(static_cast<uint16_t>(ppu_sub_colour(ppu, sub_entry, x))) : fixed_x;
        const uint32_t offset = (clipped || (sub_drawn && !sub_colour)) ? 0 : half_offset;
        if (subtract) {
            uint32_t d = (c | 64 * kFieldOnes) - addend;
            result = (d & (((d >> 6) & kFieldOnes) * 63)) + offset;
        } else {
            result = c + addend + offset;
        }
    }
    const uint8_t *E = ppu->brightness_table;
    return uint32_t(E[result & 0xFF]) << 16 | uint32_t(E[result >> 8 & 0xFF]) << 8 | E[result >> 16 & 0xFF];
}

void ppu_mode7_float_matrix(PpuMode7Matrix *out, const int16_t m7[4], uint16_t m7x, uint16_t m7y, uint16_t m7hofs,
                            uint16_t m7vofs, uint8_t m7sel, int line) {
    const int x0 = sext13(m7x), y0 = sext13(m7y);
    const int h = clip10(sext13(m7hofs) - x0), v = clip10(sext13(m7vofs) - y0);
    const double y = v + ((m7sel & 2) ? 255 - line : line);
    out->step_a = m7[0] / 256.0;
    out->step_b = m7[1] / 256.0;
    out->step_c = m7[2] / 256.0;
    out->step_d = m7[3] / 256.0;
    out->origin_x = (y * m7[1] + double(h) * m7[0]) / 256.0 + x0;
    out->origin_y = (y * m7[3] + double(h) * m7[2]) / 256.0 + y0;
    if (m7sel & 1) {
        out->origin_x += 255 * out->step_a;
        out->origin_y += 255 * out->step_c;
        out->step_a = -out->step_a;
        out->step_c = -out->step_c;
    }
    if (m7sel & 2) {
        out->step_b = -out->step_b;
        out->step_d = -out->step_d;
    }
}

void ppu_mode7_supersample_line(Ppu *ppu, int line) {
    const PpuMode7Output &o = ppu->m7_output;
    const int n = static_cast<int>(o.factor);
    if (line < 1 || line > 224 || line > static_cast<int>(o.lines)) return;
    // The title's buffer is only written when it is large enough for the row.
    if (!o.buffer || n < 1 || o.pitch_bytes < uint64_t(o.width) * uint64_t(n) * 4) return;
    const int m = ppu_render::clamp_margin(ppu->margin_line);
    const int width = 256 + 2 * m;
    auto out_row = [&](int k) {
        return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(o.buffer) +
                                            (size_t(line - 1) * size_t(n) + size_t(k)) * o.pitch_bytes);
    };
    const size_t row_bytes = size_t(o.width) * size_t(n) * 4;
    if (!ppu->framebuffer || o.width != uint32_t(width) || ppu->fb_pitch_bytes < uint32_t(width) * 4) {
        for (int k = 0; k < n; k++) std::memset(out_row(k), 0, row_bytes);
        return;
    }
    if (!supersample_applies(ppu, line, n)) {
        const uint32_t *src = reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(ppu->framebuffer) +
                                                                 size_t(line - 1) * ppu->fb_pitch_bytes);
        uint32_t *dst = out_row(0);
        for (int x = 0; x < width; x++)
            for (int j = 0; j < n; j++) dst[size_t(x) * n + j] = src[x];
        for (int k = 1; k < n; k++) std::memcpy(out_row(k), dst, row_bytes);
        return;
    }

    // Visibility per x: bit 0 BG1 main, 1 BG1 sub, 2 sprites main, 3 sprites
    // sub, 4 inside the colour window.
    const PpuRegs &r = ppu->regs;
    const uint8_t mask = ppu_layer_mask();
    uint8_t bits[PPU_LINE_ENTRIES] = {};
    PpuSpans spans;
    for (int screen = 0; screen < 2; screen++) {
        const uint8_t on = (screen ? r.ts : r.tm) & mask;
        if (on & 1) {
            ppu_layer_spans(&spans, ppu, 0, line, screen);
            mark_spans(bits, spans, static_cast<uint8_t>(1 << screen), false);
        }
        if (on & 0x10) {
            ppu_layer_spans(&spans, ppu, 4, line, screen);
            mark_spans(bits, spans, static_cast<uint8_t>(4 << screen), false);
        }
    }
    ppu_window_spans(&spans, ppu, 5, line, m, m);
    mark_spans(bits, spans, 0x10, true);

    PpuMode7Matrix mx;
    ppu_mode7_float_matrix(&mx, r.m7, r.m7x, r.m7y, r.m7hofs, r.m7vofs, r.m7sel, line);
    const uint16_t *obj = ppu->obj_line.entry + PPU_LINE_ORIGIN;
    for (int k = 0; k < n; k++) {
        uint32_t *dst = out_row(k);
        const double sub_row = double(k) / n;
        const double row_x = mx.origin_x + sub_row * mx.step_b, row_y = mx.origin_y + sub_row * mx.step_d;
        double last_x = NAN, last_y = NAN;
        uint8_t colour = 0;
        for (int x = -m; x < 256 + m; x++) {
            const uint8_t v = bits[PPU_LINE_ORIGIN + x];
            for (int j = 0; j < n; j++) {
                const double s = x + double(j) / n;
                const double X = std::floor(s * mx.step_a + row_x), Y = std::floor(s * mx.step_c + row_y);
                if (!(X == last_x && Y == last_y)) {
                    colour = mode7_sample(ppu, X, Y);
                    last_x = X;
                    last_y = Y;
                }
                const uint16_t entry = colour ? static_cast<uint16_t>(0x5000 + colour) : kBackdrop;
                uint16_t main = (v & 1) ? entry : kBackdrop;
                uint16_t sub = (v & 2) ? entry : kBackdrop;
                if ((v & 4) && obj[x] > main) main = obj[x];
                if ((v & 8) && obj[x] > sub) sub = obj[x];
                dst[size_t(x + m) * n + j] = ppu_colour_math_pixel(ppu, main, sub, (v & 0x10) != 0, x);
            }
        }
    }
}
