/* Horizontal extent of the layers: the host's output and margin settings, how
 * far each layer reaches into the widescreen margins, the window logic that
 * cuts a line into spans, HUD band spans and margin shifts, the margin fill
 * post-processing and the optional per-layer capture planes. */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/ppu/ppu_render.h"
#include "runtime/ppu/ppu_render_util.h"

namespace {

/* Layer mask: read from the environment once per process (reset for tests). */
struct LayerMaskState {
    bool read = false;
    uint8_t mask = 0xFF;
};
LayerMaskState g_layer_mask;

// The range is half-open, and an empty or reversed one matches no line, so zeroed settings switch
// a range off.
bool in_range(uint8_t start, uint8_t end, int line) { return start < end && start <= line && line < end; }

// Set 0 only takes the margin away, set 1 wraps the line by the line-buffer margin and set 2
// stretches it; the last two are carried out in ppu_post_process_layer.
bool in_margin_range(const Ppu *ppu, int which, int layer, int line) {
    const PpuPresentation &p = ppu->presentation;
    return in_range(p.range_start[which][layer], p.range_end[which][layer], line);
}

// Inserts x into the count + 1 sorted edges: adding 100 to {0, 256} gives {0, 100, 256}. A
// duplicate, an x past the last edge or a full list changes nothing. Offsets and inside bits do
// not move along, so edges must be added before either is set.
void add_edge(PpuSpans *s, int x) {
    for (int i = 0; i <= s->count; i++) {
        if (s->edge[i] == x) return;
        if (s->edge[i] > x) {
            if (s->count >= PPU_SPANS_MAX) return;
            for (int j = s->count + 1; j > i; j--) s->edge[j] = s->edge[j - 1];
            s->edge[i] = static_cast<int16_t>(x);
            s->count++;
            return;
        }
    }
}

void single_span(PpuSpans *s, int lo, int hi) {
    s->count = 1;
    s->edge[0] = static_cast<int16_t>(lo);
    s->edge[1] = static_cast<int16_t>(hi);
    s->inside = 0;
    std::memset(s->offset, 0, sizeof s->offset);
}

/* The colour of a line entry through the brightness table, as a plane pixel. */
uint32_t plane_pixel(const Ppu *ppu, uint16_t entry) {
    if ((entry & 0xFF) == 0) return 0;
    uint16_t c = ppu->cgram[entry & 0xFF];
    const uint8_t *e = ppu->brightness_table;
    return 0xFF000000u | uint32_t(e[c & 31]) << 16 | uint32_t(e[c >> 5 & 31]) << 8 | e[c >> 10 & 31];
}

void write_plane_row(const Ppu *ppu, uint32_t *plane, uint32_t pitch, const PpuCaptureRect &rect,
                     const PpuLineBuffer &line_buffer, int line) {
    int width = static_cast<int>(pitch / 4);
    // Native x = 0 sits l columns into the plane: a pitch of 1600 bytes is 400 pixels, so l is 72
    // and x runs from -72 to 327.
    int l = std::max(0, (width - 256) / 2);
    int from = std::max({-l, static_cast<int>(rect.x0), -PPU_LINE_ORIGIN});
    int to = std::min({width - l, static_cast<int>(rect.x1), PPU_LINE_ENTRIES - PPU_LINE_ORIGIN});
    uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(plane) + size_t(line - 1) * pitch);
    for (int x = from; x < to; x++) row[l + x] = plane_pixel(ppu, line_buffer.entry[PPU_LINE_ORIGIN + x]);
}

bool rect_covers_line(const PpuCaptureRect &r, int line) {
    return r.x0 < r.x1 && r.y0 < r.y1 && line - 1 >= r.y0 && line - 1 < r.y1;
}

}  // namespace

uint8_t ppu_layer_mask(void) { return g_layer_mask.mask; }

void ppu_layer_mask_reset(void) { g_layer_mask = LayerMaskState{}; }

void ppu_set_output(Ppu *ppu, uint32_t *frame_buffer, uint32_t pitch_bytes, uint32_t renderer_flags) {
    // The lookup comes before the null check, so a call without a PPU still loads the mask.
    if (!g_layer_mask.read) {
        g_layer_mask.read = true;
        const char *text = std::getenv("TALVEX_LAYER_MASK");
        if (text && *text) g_layer_mask.mask = static_cast<uint8_t>(std::strtoul(text, nullptr, 0));
    }
    if (!ppu) return;
    ppu->framebuffer = frame_buffer;
    ppu->fb_pitch_bytes = pitch_bytes;
    ppu->render_flags = renderer_flags;
}

void ppu_set_extra_width(Ppu *ppu, uint16_t width) {
    uint16_t m = width > PPU_MAX_MARGIN ? static_cast<uint16_t>(PPU_MAX_MARGIN) : width;
    ppu->margin_left = ppu->margin_right = ppu->margin_line = m;
    // Changing the width also drops the per-layer margin settings, so they must be set after this
    // call.
    ppu_reset_margin_settings(ppu);
}

void ppu_reset_margin_settings(Ppu *ppu) {
    /* The HUD byte, sprite bands, BG3 start line, layer margin mask, index
     * selector and window extension bits are the title's and stay. */
    uint8_t ext_bits = ppu->presentation.window_ext_bits;
    // Zero means empty line ranges and clear masks. window_ext_mask is cleared too, so the
    // extension bits that are kept have no effect until the mask is set again.
    std::memset(&ppu->presentation, 0, sizeof ppu->presentation);
    ppu->presentation.window_ext_bits = ext_bits;
}

int ppu_layer_margin(const Ppu *ppu, int layer, int line, int requested) {
    if (layer >= 4 || !requested) return requested; /* every rule below gives 0 or the request */
    const PpuPresentation &p = ppu->presentation;
    if (ppu->layer_margin_mask && !(ppu->layer_margin_mask >> layer & 1)) return 0;
    // Mirrored and wrapped layers draw their 256 native columns alone; ppu_post_process_layer
    // fills the margins from those.
    if ((p.no_margin_mask | p.mirror_mask | p.wrap_mask) >> layer & 1) return 0;
    for (int r = 0; r < 3; r++)
        if (in_margin_range(ppu, r, layer, line)) return 0;
    if (layer == 2 && !(ppu->bg3_margin_start_line && line >= ppu->bg3_margin_start_line)) return 0;
    return requested;
}

// Starts from one span over the layer's own extent, cuts it at the boundaries of both windows,
// then decides once per span whether it is inside. No window boundary falls within a span, so
// testing its first pixel settles all of it.
void ppu_window_spans(PpuSpans *s, const Ppu *ppu, int layer, int line, int left_request, int right_request) {
    const PpuRegs &r = ppu->regs;
    int L = ppu_layer_margin(ppu, layer, line, left_request);
    int R = ppu_layer_margin(ppu, layer, line, right_request);
    int lo = -L, hi = 256 + R;
    single_span(s, lo, hi);

    // Each layer owns four bits: layer 2 takes the low half of wsel[1]. From the bottom they are
    // invert and enable of the first window, then of the second.
    uint32_t sel = (uint32_t(r.wsel[0]) | uint32_t(r.wsel[1]) << 8 | uint32_t(r.wsel[2]) << 16) >> (4 * layer) & 15;
    int logic = (r.wlog >> (2 * layer)) & 3;
    struct Window { bool enabled, invert; int left, right; } w[2] = {
        {(sel & 2) != 0, (sel & 1) != 0, r.wh[0], r.wh[1]},
        {(sel & 8) != 0, (sel & 4) != 0, r.wh[2], r.wh[3]},
    };
    bool extend = ppu->presentation.window_ext_mask >> layer & 1;
    for (int i = 0; i < 2; i++) {
        Window &win = w[i];
        // Taken before the edges move, so that widening cannot turn an empty window (left > right)
        // into a real one.
        bool ordered = win.left <= win.right;
        if (L || R) {
            // A window touching a native edge is carried through the margin: with 48 columns on
            // both sides, 0..255 becomes -48..303.
            if (win.left == 0) win.left = -L;
            if (win.right == 255) win.right = R + 255;
        }
        if (extend && ordered && (ppu->presentation.window_ext_bits >> i & 1)) {
            // Widens by the requested margins but stops at the layer's own: with 48 for both,
            // 40..200 becomes -8..248.
            win.left = std::max(-L, win.left - left_request);
            win.right = std::min(R + 255, win.right + right_request);
        }
        // An empty window adds no edges but still counts in the test below, where inverting it
        // puts every pixel inside.
        if (!win.enabled || win.right < win.left) continue;
        if (win.left > lo && win.left < hi) add_edge(s, win.left);
        if (win.right + 1 < hi && win.right + 1 > lo) add_edge(s, win.right + 1);
    }
    if (!w[0].enabled && !w[1].enabled) return;
    for (int i = 0; i < s->count; i++) {
        int x = s->edge[i];
        bool in[2];
        for (int k = 0; k < 2; k++) in[k] = (w[k].left <= x && x <= w[k].right) != w[k].invert;
        bool inside;
        if (w[0].enabled && w[1].enabled) {
            switch (logic) {
            case 0: inside = in[0] || in[1]; break;
            case 1: inside = in[0] && in[1]; break;
            case 2: inside = in[0] != in[1]; break;
            default: inside = in[0] == in[1]; break;
            }
        } else {
            inside = w[0].enabled ? in[0] : in[1];
        }
        if (inside) s->inside |= 1u << i;
    }
}

// Cuts the span that strictly contains x in two; both parts keep its offset and inside bit. An x
// on an existing edge or a full list changes nothing.
void ppu_split_span(PpuSpans *s, int x) {
    for (int i = 0; i < s->count; i++) {
        if (s->edge[i] < x && x < s->edge[i + 1]) {
            if (s->count >= PPU_SPANS_MAX) return;
            for (int j = s->count + 1; j > i + 1; j--) s->edge[j] = s->edge[j - 1];
            for (int j = s->count; j > i + 1; j--) s->offset[j] = s->offset[j - 1];
            // Bits up to i stay, higher ones move up by one and bit i is copied to i + 1:
            // splitting span 1 of 0b110 gives 0b1110.
            uint32_t low = s->inside & ((1u << (i + 1)) - 1);
            uint32_t high = (s->inside >> (i + 1)) << (i + 2);
            s->inside = low | high | ((s->inside >> i & 1) << (i + 1));
            s->edge[i + 1] = static_cast<int16_t>(x);
            s->offset[i + 1] = s->offset[i];
            s->count++;
            return;
        }
    }
}

/* The band (0 or 1) whose line range covers the line with a usable x range. */
static int hud_band(const Ppu *ppu, int layer, int line) {
    const PpuPresentation &p = ppu->presentation;
    for (int b = 0; b < 2; b++) {
        if (!in_range(p.hud_band_line_start[b][layer], p.hud_band_line_end[b][layer], line)) continue;
        int s = p.hud_band_x_start[b][layer], e = p.hud_band_x_end[b][layer];
        // The first band covering the line decides: if its columns are unusable, the second is not
        // tried.
        return (0 < s && s < e) ? b : -1;
    }
    return -1;
}

int ppu_hud_band_layer(const Ppu *ppu, int line) {
    for (int layer = 0; layer < 4; layer++)
        if (hud_band(ppu, layer, line) >= 0) return layer;
    return -1;
}

/* Five spans: the layer's part left of s moves to the left edge of the frame,
 * the part from e on to the right edge, the middle stays. */
static void five_spans(PpuSpans *s, int b, int c, int start, int end) {
    s->count = 5;
    // With b = c = 48, start = 40 and end = 200 the edges are -48, -8, 40, 200, 248 and 304. The
    // first span then shows columns 0..39 and the last 200..255; the gaps beside the middle are
    // marked inside.
    const int16_t edges[6] = {int16_t(-b), int16_t(start - b), int16_t(start), int16_t(end), int16_t(end + c),
                              int16_t(256 + c)};
    std::memcpy(s->edge, edges, sizeof edges);
    std::memset(s->offset, 0, sizeof s->offset);
    s->offset[0] = static_cast<int16_t>(b);
    s->offset[4] = static_cast<int16_t>(-c);
    s->inside = (1u << 1) | (1u << 3);
}

int ppu_hud_band_spans(const Ppu *ppu, int layer, int line, PpuSpans *s) {
    if (s->count != 1 || s->inside) return 0;
    if (ppu_layer_remap_band(ppu, layer, line) >= 0) return 0;
    int band = hud_band(ppu, layer, line);
    if (band < 0) return 0;
    bool hud_mode = ppu->hud & 0x80;
    int b = hud_mode ? ppu->margin_line : ppu->margin_left;
    int c = hud_mode ? ppu->margin_line : ppu->margin_right;
    if (!b && !c) return 0;
    five_spans(s, b, c, ppu->presentation.hud_band_x_start[band][layer], ppu->presentation.hud_band_x_end[band][layer]);
    return 1;
}

void ppu_layer_spans(PpuSpans *s, const Ppu *ppu, int layer, int line, int screen) {
    uint8_t window_bits = screen ? ppu->regs.tsw : ppu->regs.tmw;
    if (window_bits >> layer & 1) {
        ppu_window_spans(s, ppu, layer, line, ppu->margin_left, ppu->margin_right);
    } else {
        single_span(s, -ppu_layer_margin(ppu, layer, line, ppu->margin_left),
                    256 + ppu_layer_margin(ppu, layer, line, ppu->margin_right));
    }
}

/* Shifts spans that lie wholly in a margin (2-bpp and 4-bpp renderers). */
void ppu_apply_margin_shifts(const Ppu *ppu, int layer, PpuSpans *s) {
    int left = ppu->presentation.shift_left[layer], right = ppu->presentation.shift_right[layer];
    if ((!left && !right) || (!ppu->margin_left && !ppu->margin_right)) return;
    // Cuts at the native edges so that a span can be judged as a whole. With a full list a
    // crossing span stays uncut and gets no shift.
    ppu_split_span(s, 0);
    ppu_split_span(s, 256);
    for (int i = 0; i < s->count; i++) {
        if (s->edge[i + 1] <= 0) s->offset[i] = static_cast<int16_t>(s->offset[i] - left);
        else if (s->edge[i] >= 256) s->offset[i] = static_cast<int16_t>(s->offset[i] + right);
    }
}

/* The BG3 HUD of the 2-bpp renderer: the same shape as a HUD band with the
 * HUD columns and the line-buffer margin. */
void ppu_bg3_hud_spans(const Ppu *ppu, int line, PpuSpans *s) {
    int count = ppu->hud & 0x7F;
    if (!(line >= 1 && line < count) || !ppu->margin_line) return;
    bool single = s->count == 1 && !s->inside;
    // Bit 7 lets the HUD layout replace spans already cut by a window; without it such a line is
    // left alone.
    if (!(ppu->hud & 0x80) && !single) return;
    int start = ppu->hud_left_column, end = ppu->hud_right_column;
    if (!(0 < start && start < end)) return;
    five_spans(s, ppu->margin_line, ppu->margin_line, start, end);
}

int ppu_layer_remap_band(const Ppu *ppu, int layer, int line) {
    const PpuPresentation &p = ppu->presentation;
    for (int b = 0; b < PPU_REMAP_BANDS; b++)
        if (p.remap_count[b][layer] && in_range(p.remap_line_start[b][layer], p.remap_line_end[b][layer], line))
            return b;
    return -1;
}

int ppu_layer_mirror_band(const Ppu *ppu, int layer, int line) {
    const PpuPresentation &p = ppu->presentation;
    for (int b = 0; b < 2; b++)
        if (in_range(p.mirror_line_start[b][layer], p.mirror_line_end[b][layer], line)) return b;
    return -1;
}

int ppu_layer_needs_post(const Ppu *ppu, int layer, int line) {
    const PpuPresentation &p = ppu->presentation;
    if ((p.mirror_mask | p.wrap_mask) >> layer & 1) return 1;
    if (in_margin_range(ppu, 1, layer, line) || in_margin_range(ppu, 2, layer, line)) return 1;
    return ppu_layer_mirror_band(ppu, layer, line) >= 0 || ppu_layer_remap_band(ppu, layer, line) >= 0;
}

// Applies one rule per line, the first that fits: remap band, mirror band, stretch, then wrap or
// edge mirroring. Native columns go through the same rule, so a remapped line shows just the
// columns its items place.
void ppu_post_process_layer(Ppu *ppu, int layer, int line, const PpuLineBuffer *src, PpuLineBuffer *dst) {
    const PpuPresentation &p = ppu->presentation;
    const uint16_t *in = src->entry + PPU_LINE_ORIGIN;
    uint16_t *out = dst->entry + PPU_LINE_ORIGIN;
    auto put = [&](int x, int from) {
        // The larger entry wins and a tie keeps what dst holds, so layers already there are
        // covered only by higher entries.
        if (in[from] > out[x]) out[x] = in[from];
    };
    const int left = ppu->margin_left, right = ppu->margin_right;
    int band = ppu_layer_remap_band(ppu, layer, line);
    if (band >= 0) {
        int n = std::min<int>(p.remap_count[band][layer], PPU_REMAP_ITEMS);
        for (int i = 0; i < n; i++) {
            const PpuRemapItem &it = p.remap_item[band][layer][i];
            if (!(it.source_x0 < it.source_x1 && it.target_x0 < it.target_x1)) continue;
            int to = std::min<int>(it.target_x1, 256 + right);
            for (int x = std::max<int>(it.target_x0, -left); x < to; x++) {
                // Samples at pixel centres: source 0 to 8 onto target -48 to -32 shows each column
                // twice, x = -46 giving (5 * 8) / 32 = 1.
                int from = it.source_x0 + ((2 * (x - it.target_x0) + 1) * (it.source_x1 - it.source_x0)) /
                                              (2 * (it.target_x1 - it.target_x0));
                if (from >= 0 && from <= 255) put(x, from);
            }
        }
        return;
    }
    int mirror = ppu_layer_mirror_band(ppu, layer, line);
    if (mirror >= 0) {
        int a = p.mirror_x0[mirror][layer] - ppu->regs.hofs[layer];
        int b = p.mirror_x1[mirror][layer] - ppu->regs.hofs[layer];
        for (int x = -left; x <= 255 + right; x++) {
            // Reflects once about the band's edges and repeats the edge column: with a = 0 and b =
            // 256, x = -1 reads 0 and x = 256 reads 255. A reflection that misses the band draws
            // nothing.
            int from = x < a ? 2 * a - x - 1 : (x < b ? x : 2 * b - x - 1);
            if (from >= a && from < b && from >= -left && from <= 255 + right) put(x, from);
        }
        return;
    }
    if (in_margin_range(ppu, 2, layer, line)) {
        int m = ppu->margin_line;
        // Spreads 256 columns over the full width: with m = 48, x = -48 reads 0, x = 0 reads 34
        // and x = 303 reads 255.
        for (int x = -m; x <= 255 + m; x++) put(x, std::min(255, ((x + m) * 256) / (2 * m + 256)));
        return;
    }
    // Set 1 means wrapping even for a layer in mirror_mask, and by margin_line instead of the side
    // margins.
    bool r1 = in_margin_range(ppu, 1, layer, line);
    bool wrap = r1 || (p.wrap_mask >> layer & 1);
    int ml = r1 ? ppu->margin_line : left, mr = r1 ? ppu->margin_line : right;
    for (int x = 0; x < 256; x++) put(x, x);
    // Wrapping reads 255 at x = -1; mirroring reads 1, so column 0 is not shown twice.
    for (int x = -1; x >= -ml; x--) put(x, wrap ? x + 256 : -x);
    for (int x = 256; x <= 255 + mr; x++) put(x, wrap ? x - 256 : 510 - x);
}

// Gives a captured layer its own cleared line. Both screens share that one line per layer, so the
// result has to go through ppu_merge_layer_line before the same layer is asked for again.
PpuLineBuffer *ppu_layer_line_buffer(Ppu *ppu, int line, int screen, int layer) {
    PpuLineBuffer *screen_line = screen ? &ppu->sub_line : &ppu->main_line;
    if (layer > 3 || !ppu->layer_plane[layer] || !ppu->layer_plane_pitch[layer]) return screen_line;
    if (!rect_covers_line(ppu->capture_rect[layer], line)) return screen_line;
    std::memset(&ppu->capture_line[layer], 0, sizeof(PpuLineBuffer));
    return &ppu->capture_line[layer];
}

void ppu_merge_layer_line(Ppu *ppu, int line, int screen, int layer, PpuLineBuffer *buffer) {
    PpuLineBuffer *screen_line = screen ? &ppu->sub_line : &ppu->main_line;
    if (buffer == screen_line) return;
    if (!screen) ppu_write_layer_plane(ppu, layer, line);
    const PpuCaptureRect &rect = ppu->capture_rect[layer];
    bool remove = rect.flags & 1;
    for (int i = 0; i < PPU_LINE_ENTRIES; i++) {
        int x = i - PPU_LINE_ORIGIN;
        // With the remove flag the rectangle's columns stay out of the screen line, on the main
        // and sub screens alike; columns outside it are still merged.
        if (remove && x >= rect.x0 && x < rect.x1) continue;
        if (buffer->entry[i] > screen_line->entry[i]) screen_line->entry[i] = buffer->entry[i];
    }
}

void ppu_write_layer_plane(Ppu *ppu, int layer, int line) {
    if (line < 1 || line > PPU_PLANE_ROWS || !ppu->layer_plane[layer] || !ppu->layer_plane_pitch[layer]) return;
    write_plane_row(ppu, ppu->layer_plane[layer], ppu->layer_plane_pitch[layer], ppu->capture_rect[layer],
                    ppu->capture_line[layer], line);
}

// Clears whole rows because the row writers touch only the rectangle's columns, and uncovered
// lines not at all. It has to run before the line's layers are merged.
void ppu_clear_layer_planes(Ppu *ppu, int line) {
    if (line < 1 || line > PPU_PLANE_ROWS) return;
    for (int layer = 0; layer < 4; layer++)
        if (ppu->layer_plane[layer] && ppu->layer_plane_pitch[layer])
            std::memset(reinterpret_cast<uint8_t *>(ppu->layer_plane[layer]) + size_t(line - 1) * ppu->layer_plane_pitch[layer],
                        0, ppu->layer_plane_pitch[layer]);
    if (ppu->obj_plane && ppu->obj_plane_pitch)
        std::memset(reinterpret_cast<uint8_t *>(ppu->obj_plane) + size_t(line - 1) * ppu->obj_plane_pitch, 0,
                    ppu->obj_plane_pitch);
}

void ppu_write_sprite_plane(Ppu *ppu, int line) {
    if (line < 1 || line > PPU_PLANE_ROWS || !ppu->obj_plane || !ppu->obj_plane_pitch) return;
    // Index 4 holds the sprites. ppu_layer_line_buffer tests the rectangle for layers 0 to 3
    // alone, so it is tested here.
    if (!rect_covers_line(ppu->capture_rect[4], line)) return;
    write_plane_row(ppu, ppu->obj_plane, ppu->obj_plane_pitch, ppu->capture_rect[4], ppu->capture_line[4], line);
}
