/* The scanline line driver and the whole-line renderer: frame-start work on
 * line 0, sprite evaluation and renderer choice per line, and composing the
 * main and sub screen line buffers span by span with clip, colour math and
 * brightness into one frame-buffer row. */
#include <algorithm>
#include <cstring>

#include "runtime/core/runtime.h"
#include "runtime/ppu/ppu_capture.h"
#include "runtime/ppu/ppu_render.h"
#include "runtime/ppu/ppu_render_util.h"

namespace {

/* Clip and prevent table: index c gives the inside bit's effect, 4 + c the
 * base value (0 never, 1 outside the window, 2 inside, 3 always). */
constexpr uint8_t kWindowTable[8] = {0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};

inline int active_margin(const Ppu *ppu) { return ppu_render::clamp_margin(ppu->margin_line); }

inline void fill_span(PpuLineBuffer *buffer, int margin, uint16_t value) {
    int start = (PPU_LINE_ORIGIN - margin) & ~3;
    int end = std::min((margin + 531) & ~3, int(PPU_LINE_ENTRIES));
    const ppu_render::EntryX8 eight = value - ppu_render::EntryX8{};
    int i = start;
    for (; i + 32 <= end; i += 32)
        for (int k = 0; k < 32; k += 8) __builtin_memcpy(&buffer->entry[i + k], &eight, 16);
    for (; i + 8 <= end; i += 8) __builtin_memcpy(&buffer->entry[i], &eight, 16);
    if (i < end) __builtin_memcpy(&buffer->entry[i], &eight, 8); /* the span ends on a multiple of 4 */
}

inline uint32_t *frame_row(const Ppu *ppu, int line) {
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(ppu->framebuffer) + size_t(line - 1) * ppu->fb_pitch_bytes);
}

/* The colour of a screen entry: CGRAM, or the high-colour sprite pixel. */
inline uint16_t entry_colour(const Ppu *ppu, uint16_t entry, int index, bool hicolor) {
    if (hicolor) {
        unsigned id = (entry >> 8) & 15;
        if ((id == 4 || id == 6) && (ppu->hicolor_colour[index] & 0x8000)) return ppu->hicolor_colour[index] & 0x7FFF;
    }
    return ppu->cgram[entry & 0xFF];
}

/* Colours as three byte fields (red low) so that sums, clamped differences
 * and the halving offset work on all components at once: a field holds at
 * most 31 + 31 + 63 = 125 and never carries into the next. */
constexpr uint32_t kFieldOnes = 1u | 1u << 8 | 1u << 16;

inline uint32_t expand(uint16_t c) {
    return uint32_t(c & 31) | uint32_t(c >> 5 & 31) << 8 | uint32_t(c >> 10 & 31) << 16;
}

/* A colour in fields through the brightness parts: one output pixel. */
inline uint32_t field_pixel(const uint32_t (*parts)[128], uint32_t c) {
    return parts[0][c & 0xFF] | parts[1][c >> 8 & 0xFF] | parts[2][c >> 16];
}

/* Brings the renderer's lookup tables up to date with CGRAM and the
 * brightness; `pixels` also asks for the palette through the brightness. */
void refresh_compose_cache(Ppu *ppu, bool pixels) {
    PpuComposeCache &k = ppu->compose_cache;
    bool palette_changed = false;
    if (!k.palette_valid || std::memcmp(k.cgram_key, ppu->cgram, sizeof k.cgram_key) != 0) {
        std::memcpy(k.cgram_key, ppu->cgram, sizeof k.cgram_key);
        for (int i = 0; i < PPU_CGRAM_WORDS; i++) k.palette[i] = expand(ppu->cgram[i]);
        k.palette_valid = 1;
        palette_changed = true;
    }
    const uint8_t *E = ppu->brightness_table;
    if (!k.brightness_valid || k.brightness_key != ppu->brightness_key) {
        for (int i = 0; i < 127; i++) {
            k.parts[0][i] = uint32_t(E[i]) << 16;
            k.parts[1][i] = uint32_t(E[i]) << 8;
            k.parts[2][i] = E[i];
        }
        k.brightness_key = ppu->brightness_key;
        k.brightness_valid = 1;
        k.pixel_valid = 0;
    }
    if (palette_changed) k.pixel_valid = k.addend_valid = 0;
    if (pixels && !k.pixel_valid) {
        for (int i = 0; i < PPU_CGRAM_WORDS; i++) {
            uint32_t c = k.palette[i];
            k.pixel[i] = field_pixel(k.parts, c);
        }
        k.pixel_valid = 1;
    }
}

/* The addend table of a drawn sub screen in an adding line: sub-screen
 * entries with index 0 (backdrop) add the fixed colour without halving. */
const uint32_t *sub_addends(PpuComposeCache &k, uint32_t fixed, uint32_t half_offset) {
    if (!k.addend_valid || k.addend_fixed != fixed || k.addend_half != half_offset) {
        k.addend[0] = fixed;
        for (int i = 1; i < PPU_CGRAM_WORDS; i++) k.addend[i] = k.palette[i] + half_offset;
        k.addend_fixed = fixed;
        k.addend_half = half_offset;
        k.addend_valid = 1;
    }
    return k.addend;
}

/* What one span's colour math needs. */
struct MathSpan {
    const uint16_t *main_entries, *sub_entries; /* at the first entry of the span */
    const uint32_t *palette;
    const uint32_t *sub_addend; /* sub_addends() of an adding line with the sub screen */
    const uint32_t (*parts)[128];
    uint32_t fixed;       /* fixed colour in fields */
    uint32_t half_offset; /* 63 per field when halving, else 0 */
    uint32_t math_mask[16]; /* per layer id: all ones when colour math applies */
};

/* One span of the row with colour math possible: Sub says the sub screen was
 * drawn (its backdrop entries add the fixed colour unhalved), Subtract the
 * CGADSUB direction. The math result is masked in per layer id, so the mix
 * of layers along the line costs no branch. */
template <bool Sub, bool Subtract>
void compose_span_math(const MathSpan &m, uint32_t *out, int n) {
    const uint16_t *main_entries = m.main_entries, *sub_entries = m.sub_entries;
    const uint32_t *palette = m.palette, *math_mask = m.math_mask;
    const uint32_t *sub_addend = m.sub_addend;
    const uint32_t (*parts)[128] = m.parts;
    const uint32_t fixed = m.fixed, half_offset = m.half_offset;
    for (int x = 0; x < n; x++) {
        uint16_t e = main_entries[x];
        uint32_t c = palette[e & 0xFF];
        uint32_t mask = math_mask[(e >> 8) & 15];
        uint32_t result;
        if (!Subtract) {
            uint32_t addend = Sub ? sub_addend[sub_entries[x] & 0xFF] : fixed + half_offset;
            result = c + (addend & mask);
        } else {
            uint32_t addend = fixed, offset = half_offset;
            if (Sub) {
                unsigned si = sub_entries[x] & 0xFF;
                uint32_t sub_colour = palette[si];
                addend = si ? sub_colour : fixed;
                offset = si ? half_offset : 0;
            }
            uint32_t d = (c | 64 * kFieldOnes) - addend;
            uint32_t mixed = (d & (((d >> 6) & kFieldOnes) * 63)) + offset;
            result = c ^ ((c ^ mixed) & mask);
        }
        out[x] = field_pixel(parts, result);
    }
}

/* An adding span where clip to black has removed the main colour: the PPU
 * does not halve there, so each pixel that takes colour math is its addend at
 * full strength (the sub-screen colour, or the fixed colour for a drawn sub
 * screen's backdrop or without one), and the others stay black. */
template <bool Sub>
void compose_span_clipped_add(const MathSpan &m, uint32_t *out, int n) {
    const uint16_t *main_entries = m.main_entries, *sub_entries = m.sub_entries;
    const uint32_t *palette = m.palette, *math_mask = m.math_mask;
    const uint32_t (*parts)[128] = m.parts;
    const uint32_t fixed = m.fixed;
    for (int x = 0; x < n; x++) {
        uint32_t addend = fixed;
        if (Sub) {
            unsigned si = sub_entries[x] & 0xFF;
            addend = si ? palette[si] : fixed;
        }
        out[x] = field_pixel(parts, addend & math_mask[(main_entries[x] >> 8) & 15]);
    }
}

}  // namespace

void ppu_refresh_brightness(Ppu *ppu) {
    uint8_t brightness = ppu->regs.inidisp & 15;
    if (brightness == ppu->brightness_key) return;
    ppu->brightness_key = brightness;
    uint8_t *t = ppu->brightness_table;
    for (int v = 0; v < 32; v++) t[v] = static_cast<uint8_t>(((v << 3) | (v >> 2)) * brightness / 15);
    for (int s = 32; s <= 62; s++) t[s] = t[31];
    for (int s = 0; s < 64; s++) t[63 + s] = t[s >> 1];
}

void ppu_refresh_mosaic(Ppu *ppu) {
    uint8_t size = static_cast<uint8_t>((ppu->regs.mosaic >> 4) + 1);
    if (size == ppu->mosaic_key) return;
    ppu->mosaic_key = size;
    for (int y = 0; y < 256; y++) ppu->mosaic_table[y] = static_cast<uint8_t>(y - y % size);
}

void ppu_build_mosaic_table(Ppu *ppu) {
    ppu_refresh_mosaic(ppu);
    ppu->mosaic_start_line = 1;
}

void ppu_clear_sub_line(Ppu *ppu) { fill_span(&ppu->sub_line, active_margin(ppu), PPU_BACKDROP_ENTRY); }

void ppu_run_line(Ppu *ppu, int line) {
    reg_trace_set_line(static_cast<int16_t>(line + 1), runtime_frame_counter());
    ppu_track_sprites(ppu, line);
    if (line >= 1 && line <= 224) ppu_render_line(ppu, line, 1);
    if (line == 0) {
        ppu_build_mosaic_table(ppu);
        ppu->time_over = 0;
        ppu->range_over = 0;
        ppu->field ^= 1;
    }
}

void ppu_render_line(Ppu *ppu, int line, int draw) {
    if (line < 1 || line > 224) return;
    ppu_refresh_brightness(ppu);
    /* A mid-frame change of the mosaic size takes effect on the next line. */
    ppu_refresh_mosaic(ppu);
    fill_span(&ppu->obj_line, active_margin(ppu), PPU_BACKDROP_ENTRY);
    if (ppu->obj_plane) std::memset(&ppu->capture_line[4], 0, sizeof(PpuLineBuffer));
    if (ppu->regs.inidisp & 0x80) ppu->sprites_on_line = 0;
    else ppu->sprites_on_line = ppu_evaluate_sprites(ppu, line - 1) ? 1 : 0;
    if (!draw) return;
    int mode = ppu->regs.bgmode & 7;
    if (!(ppu->render_flags & PPU_RENDER_WHOLE_LINE) || (mode >= 4 && mode <= 6)) ppu_render_line_per_pixel(ppu, line);
    else ppu_compose_line(ppu, line);
    if (ppu->m7_output.buffer) ppu_mode7_supersample_line(ppu, line);
}

void ppu_compose_line(Ppu *ppu, int line) {
    ppu_clear_layer_planes(ppu, line);
    if (!ppu->framebuffer) return;
    const PpuRegs &r = ppu->regs;
    const int m = active_margin(ppu);
    uint32_t *row = frame_row(ppu, line);
    if (r.inidisp & 0x80) {
        std::memset(row, 0, size_t(256 + 2 * m) * 4);
        return;
    }

    fill_span(&ppu->main_line, m, PPU_BACKDROP_ENTRY);
    ppu_draw_bg_layers(ppu, line, 0);
    if (ppu->post_layer_hook && m) ppu->post_layer_hook(ppu, line, 0, ppu->post_layer_context);

    bool sub_drawn = false;
    if ((r.cgwsel & 0x30) != 0x30 && (r.cgwsel & 2) && (r.cgadsub & 0x3F)) {
        ppu_clear_sub_line(ppu);
        if (r.ts) {
            ppu_draw_bg_layers(ppu, line, 1);
            if (ppu->post_layer_hook && m) ppu->post_layer_hook(ppu, line, 1, ppu->post_layer_context);
        }
        sub_drawn = true;
    }

    PpuSpans spans;
    ppu_window_spans(&spans, ppu, 5, line, m, m);

    const bool half = r.cgadsub & 0x40;
    const bool subtract = r.cgadsub & 0x80;
    const uint16_t fixed = r.fixed_colour & 0x7FFF;
    /* Bits 0-5 of CGADSUB select layer ids 0-5; id 6 (sprite palettes 0-3)
     * never takes part. Nothing to add with a zero fixed colour and no sub. */
    uint32_t math_layers = r.cgadsub & 0x3F;
    if (fixed == 0 && !half && !sub_drawn) math_layers = 0;
    const bool hicolor = ppu->hicolor_list != nullptr;
    const int clip_select = r.cgwsel >> 6, prevent_select = (r.cgwsel >> 4) & 3;
    const int visible_lo = -ppu->margin_left, visible_hi = 255 + ppu->margin_right;
    const uint16_t *main_entries = ppu->main_line.entry;
    const uint16_t *sub_entries = ppu->sub_line.entry;

    refresh_compose_cache(ppu, !hicolor);
    PpuComposeCache &cache = ppu->compose_cache;
    const uint32_t *palette = cache.palette;
    const uint32_t fixed_x = expand(fixed);
    const uint32_t half_offset = half ? 63 * kFieldOnes : 0;
    MathSpan math_span = {};
    math_span.palette = palette;
    math_span.parts = cache.parts;
    if (sub_drawn && !subtract && math_layers && !hicolor) math_span.sub_addend = sub_addends(cache, fixed_x, half_offset);
    math_span.fixed = fixed_x;
    math_span.half_offset = half_offset;
    for (int id = 0; id < 16; id++) math_span.math_mask[id] = (math_layers >> id & 1) ? ~0u : 0;
    typedef void (*MathSpanFn)(const MathSpan &, uint32_t *, int);
    static constexpr MathSpanFn kMathSpan[2][2] = {{compose_span_math<false, false>, compose_span_math<false, true>},
                                                    {compose_span_math<true, false>, compose_span_math<true, true>}};
    const MathSpanFn compose_math = kMathSpan[sub_drawn][subtract];

    uint32_t *out = row;
    for (int x = -m; x < std::max(-m, std::min(visible_lo, 256 + m)); x++) *out++ = 0;
    for (int s = 0; s < spans.count; s++) {
        int inside = (spans.inside >> s & 1) ? 0xFF : 0;
        uint32_t keep_mask = (kWindowTable[4 + clip_select] ^ (kWindowTable[clip_select] & inside)) ? ~0u : 0;
        bool math = (kWindowTable[4 + prevent_select] ^ (kWindowTable[prevent_select] & inside)) != 0;
        uint32_t layers = math ? math_layers : 0;
        int x0 = std::max({int(spans.edge[s]), -m, visible_lo});
        int x1 = std::min({int(spans.edge[s + 1]), 256 + m, visible_hi + 1});
        if (x0 >= x1) continue;
        const int first = PPU_LINE_ORIGIN + x0, n = x1 - x0;
        if (hicolor) {
            /* High-colour sprite pixels replace CGRAM colours entry by entry;
             * a drawn sub screen's backdrop adds the fixed colour unhalved,
             * and so does every addend where the main colour is clipped. */
            const uint32_t span_half = keep_mask ? half_offset : 0;
            for (int x = x0; x < x1; x++) {
                int i = PPU_LINE_ORIGIN + x;
                uint16_t e = main_entries[i];
                uint32_t c = expand(entry_colour(ppu, e, i, true)) & keep_mask;
                uint16_t se = sub_entries[i];
                bool sub_colour = sub_drawn && (se & 0xFF);
                uint32_t addend = sub_colour ? expand(entry_colour(ppu, se, i, true)) : fixed_x;
                uint32_t offset = (sub_drawn && !sub_colour) ? 0 : span_half;
                uint32_t d = (c | 64 * kFieldOnes) - addend;
                uint32_t mixed = subtract ? (d & (((d >> 6) & kFieldOnes) * 63)) + offset : c + addend + offset;
                uint32_t result = (layers >> ((e >> 8) & 15) & 1) ? mixed : c;
                *out++ = field_pixel(cache.parts, result);
            }
        } else if (!layers) {
            /* No colour math in this span: the colour through the brightness
             * table, or black where the colour is clipped. */
            if (keep_mask) {
                const uint32_t *pixel = cache.pixel;
                for (int x = 0; x < n; x++) out[x] = pixel[main_entries[first + x] & 0xFF];
            } else {
                std::memset(out, 0, size_t(n) * 4);
            }
            out += n;
        } else if (!keep_mask) {
            /* Clipped to black: subtracting from black leaves black; adding
             * leaves the addend, without the half step. */
            math_span.main_entries = main_entries + first;
            math_span.sub_entries = sub_entries + first;
            if (subtract) std::memset(out, 0, size_t(n) * 4);
            else if (sub_drawn) compose_span_clipped_add<true>(math_span, out, n);
            else compose_span_clipped_add<false>(math_span, out, n);
            out += n;
        } else {
            math_span.main_entries = main_entries + first;
            math_span.sub_entries = sub_entries + first;
            compose_math(math_span, out, n);
            out += n;
        }
    }
    for (int x = std::max(visible_hi + 1, -m); x < 256 + m; x++) *out++ = 0;
    ppu_write_sprite_plane(ppu, line);
}
