/* Sprites: per-line evaluation of OAM with the 32-sprite and 34-sliver limits
 * and their $213E flags, drawing into the sprite line (continuing into the
 * widescreen margins), high-colour sprites, the copy into the screen lines,
 * and the per-sprite movement tracking behind the widescreen edge clip. */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/ppu/ppu_render.h"
#include "runtime/ppu/ppu_render_util.h"

namespace {

/* Sprite width and height by OBSEL size select, small then large. Selects 6
 * and 7 are rectangles: 16x32 small, 32x64 or 32x32 large. */
struct SpriteSize {
    uint8_t width, height;
};
constexpr SpriteSize kSizes[8][2] = {{{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},
                                     {{16, 16}, {32, 32}}, {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}},
                                     {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}}};

/* TALVEX_WS_OBJ_EDGE_CLIP, read once at the first sprite sliver drawn. */
struct EdgeClipEnv {
    bool read = false;
    bool allowed = true;
};
EdgeClipEnv g_edge_clip_env;

// Only a value starting with 0 turns clipping off; an unset or empty variable leaves it on. The
// answer is kept for the whole process until ppu_sprite_env_reset.
bool edge_clip_allowed() {
    if (!g_edge_clip_env.read) {
        g_edge_clip_env.read = true;
        const char *text = std::getenv("TALVEX_WS_OBJ_EDGE_CLIP");
        g_edge_clip_env.allowed = !(text && text[0] == '0');
    }
    return g_edge_clip_env.allowed;
}

// n must be 0-127. Sprite 13, for example, is bit 5 of byte 1.
inline bool bit128(const uint8_t *mask, int n) { return mask[n >> 3] >> (n & 7) & 1; }

// The high table packs four sprites per byte, two bits each: X bit 8 below, size above. Sprite 5
// has its size in bit 3 of byte 1.
inline SpriteSize sprite_size(const Ppu *ppu, int n) {
    bool large = ppu->oam_high[n >> 2] >> (2 * (n & 3) + 1) & 1;
    return kSizes[ppu->regs.obsel >> 5][large ? 1 : 0];
}

// Two half-open ranges of sprite numbers; a count of 0 switches a range off.
inline bool in_band(const Ppu *ppu, int n) {
    return (ppu->band_a_count && n >= ppu->band_a_first && n < ppu->band_a_first + ppu->band_a_count) ||
           (ppu->band_b_count && n >= ppu->band_b_first && n < ppu->band_b_first + ppu->band_b_count);
}

/* HUD-mode band sprites reach over the line-buffer margin. */
inline bool hud_sprite(const Ppu *ppu, int n) { return (ppu->hud & 0x80) && in_band(ppu, n); }

// The count outlives the movement by a few frames, so a sprite that pauses briefly is not clipped
// at once.
inline bool moving(const Ppu *ppu, int n) { return ppu->sprite_tracking && ppu->sprite_move_count[n]; }

/* The sprites in range of each line, rebuilt when OAM, the OBSEL sizes or
 * sprite interlace changed since the last build. */
const PpuSpriteRangeCache &sprite_ranges(Ppu *ppu) {
    PpuSpriteRangeCache &k = ppu->sprite_range_cache;
    const uint8_t sizes = ppu->regs.obsel >> 5, interlace = (ppu->regs.setini & 2) ? 1 : 0;
    /* The low and high OAM tables are adjacent in the record. */
    const uint8_t *oam = reinterpret_cast<const uint8_t *>(ppu->oam);
    // The key compares all of OAM, so an X or attribute change also rebuilds although only Y and
    // size matter here. Anything new that affects the line sets has to join this key, or stale
    // sets will be returned.
    if (k.valid && k.obsel_sizes == sizes && k.interlace == interlace &&
        std::memcmp(k.oam_key, oam, sizeof k.oam_key) == 0)
        return k;
    k.valid = 1;
    k.obsel_sizes = sizes;
    k.interlace = interlace;
    std::memcpy(k.oam_key, oam, sizeof k.oam_key);
    std::memset(k.line_sprites, 0, sizeof k.line_sprites);
    for (int n = 0; n < 128; n++) {
        int height = sprite_size(ppu, n).height;
        // With interlace each line shows every second sprite row, so a sprite covers half as many
        // lines.
        if (interlace) height >>= 1;
        int y = ppu->oam[n * 2] >> 8;
        // Lines wrap at 256: a 16-line sprite at Y 250 covers 250-255 and 0-9. Each line holds 128
        // bits in two words.
        for (int dy = 0; dy < height; dy++) k.line_sprites[(y + dy) & 0xFF][n >> 6] |= 1ull << (n & 63);
    }
    return k;
}

}  // namespace

void ppu_sprite_env_reset(void) { g_edge_clip_env = EdgeClipEnv{}; }

// word_index counts OAM words, two per sprite. The result is signed, and the split between right
// and left follows the right margin.
int ppu_sprite_x(const Ppu *ppu, int word_index) {
    int n = (word_index >> 1) & 127;
    int x = (ppu->oam[n * 2] & 0xFF) | ((ppu->oam_high[n >> 2] >> (2 * (n & 3)) & 1) << 8);
    // With margin_right 40, X 290 stays in the right margin while X 300 becomes -212. With no
    // margin, everything from 256 up is negative.
    if (x >= 256 + ppu->margin_right) return x - 512;
    // The override sends sprites in the right margin to the left side unless their keep-right bit
    // is set.
    if (x >= 256 && ppu->obj_wrap_override && !bit128(ppu->obj_keep_right_mask, n)) return x - 512;
    return x;
}

int ppu_sprite_hud_x(const Ppu *ppu, int word_index, int y, int x) {
    int n = (word_index >> 1) & 127;
    // y is the sprite's own Y, not the line being drawn, so all its rows shift together. A split
    // line of 0 disables the shift.
    if (!ppu->hud_split_line || !(y < ppu->hud_split_line || y > 223) || !in_band(ppu, n)) return x;
    bool hud_mode = ppu->hud & 0x80;
    // Sprites left of the left column move out by the margin, those from the right column on move
    // the other way, and the middle stays. With a margin of 40, X 16 becomes -24.
    if (x >= 0 && x < ppu->hud_left_column) return x - (hud_mode ? ppu->margin_line : ppu->margin_left);
    if (x >= ppu->hud_right_column && x <= 255) return x + (hud_mode ? ppu->margin_line : ppu->margin_right);
    return x;
}

int ppu_draw_hicolor_sprites(const PpuHicolorSprite *list, uint32_t count, int line, int origin, int width,
                             int rotation_base, PpuLineBuffer *sprite_line, uint16_t *hicolor_line,
                             uint64_t *key_line) {
    (void)width;
    int drawn = 0;
    for (uint32_t i = 0; i < count; i++) {
        const PpuHicolorSprite &s = list[i];
        // Entries that break a precondition are skipped whole. Depth 0 is refused because ordinary
        // sprites use it in their keys.
        if (!s.pixels || !s.depth || s.priority >= 4 || s.order >= 128 || s.width > s.stride) continue;
        int row = line - s.y;
        if (row < 0 || row >= s.height) continue;
        // The smaller key is in front: first the distance from the first sprite in visiting order,
        // then depth. With rotation_base 10, order 10 gives 0 and order 9 gives 127, the rearmost.
        uint64_t key = uint64_t((s.order - rotation_base) & 0x7F) << 32 | s.depth;
        // The entry carries priority and colour-math eligibility, not a colour. Low byte 0xC0
        // passes the 192 test in ppu_layer_pixel and 0x80 fails it, just as palettes 4-7 and 0-3
        // do.
        uint16_t value = static_cast<uint16_t>(s.priority << 14 | (s.colour_math ? 0x24C0 : 0x2680));
        const uint16_t *pixels = s.pixels + size_t(row) * s.stride;
        for (int k = 0; k < s.width; k++) {
            // Bit 15 marks an opaque pixel. It is stored along with the colour, and
            // ppu_layer_pixel uses it to tell high-colour pixels from CGRAM ones.
            if (!(pixels[k] & 0x8000)) continue;
            long pos = long(origin) + s.x + k;
            if (pos < 0 || pos >= PPU_LINE_ENTRIES) continue;
            // On equal keys the pixel already there stays, so the earlier list entry wins.
            if (key >= key_line[pos]) continue;
            sprite_line->entry[pos] = value;
            hicolor_line[pos] = pixels[k];
            key_line[pos] = key;
            drawn = 1;
        }
    }
    return drawn;
}

// Works in two passes: the first picks sprites from front to back and applies the 32-sprite limit,
// the second draws them from back to front. Returns 1 when a sliver was fetched, even a fully
// transparent one, or when a high-colour pixel was drawn.
int ppu_evaluate_sprites(Ppu *ppu, int line) {
    const PpuRegs &r = ppu->regs;
    const bool no_limits = ppu->render_flags & PPU_RENDER_NO_SPRITE_LIMITS;
    if (ppu->hicolor_list) {
        std::memset(ppu->hicolor_colour, 0, sizeof ppu->hicolor_colour);
        // All-ones keys are behind every real one, so untouched positions accept any high-colour
        // pixel.
        std::memset(ppu->hicolor_key, 0xFF, sizeof ppu->hicolor_key);
    }
    // With the rotation bit set, the sprite at the OAM address becomes the frontmost; otherwise it
    // is sprite 0.
    const int first = (r.oamaddh & 0x80) ? (r.oamaddl >> 1) : 0;
    const bool interlace = r.setini & 2;

    /* In-range sprites in visiting order: the line's set rotated so that
     * bit 0 is the first sprite. */
    const uint64_t *in_range = sprite_ranges(ppu).line_sprites[line & 0xFF];
    typedef unsigned __int128 SpriteSet;
    SpriteSet pending = SpriteSet(in_range[1]) << 64 | in_range[0];
    // Shifting a 128-bit value by 128 is undefined, so first = 0 must skip the rotation.
    if (first) pending = pending >> first | pending << (128 - first);
    uint8_t counted[128];
    int16_t counted_x[128]; /* X after the HUD shift, reused by the drawing */
    int count = 0;
    while (pending) {
        uint64_t low = uint64_t(pending);
        // __builtin_ctzll is undefined for 0, so the upper half is searched only when the lower is
        // empty; the loop condition then guarantees a bit there.
        int i = low ? __builtin_ctzll(low) : 64 + __builtin_ctzll(uint64_t(pending >> 64));
        pending &= pending - 1;
        int n = (first + i) & 127;
        int width = sprite_size(ppu, n).width;
        int y = ppu->oam[n * 2] >> 8;
        bool hud = hud_sprite(ppu, n);
        int left = hud ? ppu->margin_line : ppu->margin_left;
        int x = ppu_sprite_x(ppu, n * 2);
        // Sprites wholly inside the left margin are dropped before counting and so use up none of
        // the 32 places. Exempt and recently moved sprites stay.
        if (ppu->obj_edge_clip && x < 0 && x + width <= 0 && x + width > -left && !bit128(ppu->obj_exempt_mask, n) &&
            !moving(ppu, n))
            continue;
        x = ppu_sprite_hud_x(ppu, n * 2, y, x);
        if (x + width <= -left) continue;
        // The flag is raised by the 33rd sprite, not the 32nd. Without limits all 128 fit, which
        // is why both arrays are that long.
        if (count == 32 && !no_limits) {
            ppu->range_over = 1;
            break;
        }
        counted_x[count] = static_cast<int16_t>(x);
        counted[count++] = static_cast<uint8_t>(n);
    }

    int fetched = 0;
    const uint32_t base = uint32_t(r.obsel & 7) << 13;
    // Word address of the second character table: 4096 words past the first plus the selected gap.
    // OBSEL 1 gives base 0x2000 and second 0x3000.
    const uint32_t second = base + (uint32_t((r.obsel >> 3) & 3) << 12) + 4096;
    const PpuCaptureRect &rect = ppu->capture_rect[4];
    const bool capture = ppu->obj_plane && ppu->obj_plane_pitch && rect.x0 < rect.x1 && rect.y0 < rect.y1 &&
                         line >= rect.y0 && line < rect.y1;
    uint16_t *out = ppu->obj_line.entry + PPU_LINE_ORIGIN;
    int slivers = 0;
    // Going backwards lets nearer sprites overwrite farther ones. It also means that when slivers
    // run out, the sprites at the front of the order are the ones lost.
    for (int i = count - 1; i >= 0; i--) {
        int n = counted[i];
        const SpriteSize size = sprite_size(ppu, n);
        int y = ppu->oam[n * 2] >> 8;
        uint16_t attr_word = ppu->oam[n * 2 + 1];
        int ch = attr_word & 0xFF, attr = attr_word >> 8;
        bool hud = hud_sprite(ppu, n);
        int left = hud ? ppu->margin_line : ppu->margin_left;
        int right = hud ? ppu->margin_line : ppu->margin_right;
        int x = counted_x[i];
        int row = (line - y) & 0xFF;
        if (interlace) row = (row << 1) | (ppu->field & 1 ? 0 : 1);
        if (attr & 0x80) row = size.height - 1 - row;
        bool hflip = attr & 0x40;
        int palette = (attr >> 1) & 7;
        // Builds the entry without its pixel bits: priority on top, 0x2000 to complete the top
        // nibble ppu_layer_pixel expects, 0x80 for the upper half of CGRAM. Attribute 0x35
        // (priority 3, palette 2) gives 0xE6A0. Bit 9 marks palettes 0-3.
        uint16_t value = static_cast<uint16_t>(0x2480 | ((attr >> 4) & 3) << 14 | palette << 4 | (palette < 4 ? 0x0200 : 0));
        uint32_t table = (attr & 1) ? second : base;
        bool clip = ppu->obj_edge_clip && !bit128(ppu->obj_exempt_mask, n) && !moving(ppu, n);
        bool in_capture = capture && n >= rect.first_sprite && n < rect.first_sprite + rect.sprite_count;
        for (int c = 0; c < size.width; c += 8) {
            int xc = x + c;
            // Slivers with no pixel inside the visible range are skipped before the count and cost
            // nothing towards the 34.
            if (!(-left - 8 < xc && xc < 256 + right)) continue;
            if (++slivers == 35 && !no_limits) {
                ppu->time_over = 1;
                // High-colour sprites lie outside the sliver limit, so they are still drawn after
                // it is reached.
                goto hicolor;
            }
            fetched = 1;
            // Flipping reverses the order of the columns, while tile_row flips the pixels inside
            // each. In a flipped 32-pixel sprite the first sliver shows column 3.
            int column = hflip ? (size.width - 1 - c) >> 3 : c >> 3;
            // Columns wrap within a row of 16 characters: from 0x0F, the next column is 0x00, not
            // 0x10.
            int character = ((ch & 0xF0) + 16 * (row >> 3)) | (((ch & 0x0F) + column) & 0x0F);
            uint64_t pixels = ppu_render::tile_row(ppu, (table + 16u * uint32_t(character) + uint32_t(row & 7)) & 0x7FFF, 4, hflip);
            if (!pixels) continue;
            bool clip_now = clip && edge_clip_allowed();
            // The eight-entry write has no per-pixel checks, so it is used only when the whole
            // sliver fits the buffer and nothing needs clipping, capture or a key.
            if (!clip_now && !in_capture && !ppu->hicolor_list && xc >= -PPU_LINE_ORIGIN &&
                xc + 8 <= PPU_LINE_ENTRIES - PPU_LINE_ORIGIN) {
                ppu_render::put_sprite_pixels8(out + xc, pixels, value);
                continue;
            }
            for (int k = 0; k < 8; k++, pixels >>= 8) {
                unsigned p = pixels & 0xFF;
                int px = xc + k;
                if (!p || px < -PPU_LINE_ORIGIN || px >= PPU_LINE_ENTRIES - PPU_LINE_ORIGIN) continue;
                if (clip_now && px < 0) continue;
                uint16_t entry = static_cast<uint16_t>(value | p);
                if (in_capture && px >= rect.x0 && px < rect.x1) {
                    ppu->capture_line[4].entry[PPU_LINE_ORIGIN + px] = entry;
                    // With flag bit 0 a captured pixel goes to the capture line alone and leaves
                    // the sprite line as it was.
                    if (rect.flags & 1) continue;
                }
                out[px] = entry;
                // Records the ordinary sprite's place in the order with depth 0, so a high-colour
                // sprite with the same order number stays behind it.
                if (ppu->hicolor_list) ppu->hicolor_key[PPU_LINE_ORIGIN + px] = uint64_t((n - first) & 0x7F) << 32;
            }
        }
    }
hicolor:
    if (ppu->hicolor_list &&
        ppu_draw_hicolor_sprites(ppu->hicolor_list, ppu->hicolor_count, line, PPU_LINE_ORIGIN,
                                 256 + 2 * ppu->margin_line, first, &ppu->obj_line, ppu->hicolor_colour,
                                 ppu->hicolor_key))
        fetched = 1;
    return fetched;
}

// Copies the parts of the sprite line outside the layer's window into the main or sub line.
// ppu_evaluate_sprites must have filled the sprite line for this line first.
void ppu_draw_sprites_to_screen(Ppu *ppu, int line, int screen, int copy) {
    const PpuRegs &r = ppu->regs;
    if (!(((screen ? r.ts : r.tm) & ppu_layer_mask()) >> 4 & 1)) return;
    PpuSpans spans;
    if ((screen ? r.tsw : r.tmw) >> 4 & 1) {
        ppu_window_spans(&spans, ppu, 4, line, ppu->margin_left, ppu->margin_right);
    } else {
        spans.count = 1;
        spans.inside = 0;
        spans.edge[0] = static_cast<int16_t>(-ppu->margin_left);
        spans.edge[1] = static_cast<int16_t>(256 + ppu->margin_right);
    }
    // On HUD lines the band sprites may sit beyond the normal margins, so the span grows to
    // margin_line. A windowed line cut into several spans keeps its edges.
    if ((ppu->hud & 0x80) && (line < ppu->hud_split_line || line > 223) && (ppu->band_a_count || ppu->band_b_count) &&
        ppu->margin_line && spans.count == 1 && !spans.inside) {
        spans.edge[0] = static_cast<int16_t>(-ppu->margin_line);
        spans.edge[1] = static_cast<int16_t>(256 + ppu->margin_line);
    }
    uint16_t *dst = (screen ? ppu->sub_line : ppu->main_line).entry + PPU_LINE_ORIGIN;
    const uint16_t *src = ppu->obj_line.entry + PPU_LINE_ORIGIN;
    for (int i = 0; i < spans.count; i++) {
        if (spans.inside >> i & 1) continue;
        int x0 = std::max<int>(spans.edge[i], -PPU_LINE_ORIGIN);
        int x1 = std::min<int>(spans.edge[i + 1], PPU_LINE_ENTRIES - PPU_LINE_ORIGIN);
        if (x0 >= x1) continue;
        // A copy also overwrites with empty entries, so it would erase layers already drawn.
        // Otherwise the larger entry wins, and since priority sits in the top bits that is the one
        // in front.
        if (copy) {
            std::memcpy(dst + x0, src + x0, size_t(x1 - x0) * 2);
        } else {
            for (int x = x0; x < x1; x++)
                if (src[x] > dst[x]) dst[x] = src[x];
        }
    }
}

void ppu_track_sprites(Ppu *ppu, int line) {
    // Does its work once per frame: the lines that follow in ascending order only update
    // tracking_line, and a lower line number starts the next pass. A negative tracking_line forces
    // a pass.
    if (ppu->tracking_line >= 0 && line >= ppu->tracking_line && (line != 0 || ppu->tracking_line == 0)) {
        ppu->tracking_line = static_cast<int16_t>(line);
        return;
    }
    ppu->tracking_line = static_cast<int16_t>(line);
    for (int n = 0; n < 128; n++) {
        int x = ppu_sprite_x(ppu, n * 2);
        bool large = ppu->oam_high[n >> 2] >> (2 * (n & 3) + 1) & 1;
        // Size, tile, attributes and Y identify what the slot shows. If any of them changes, the
        // slot may hold another object, so the X difference is not taken as movement.
        uint32_t key = uint32_t(large) << 24 | uint32_t(ppu->oam[n * 2 + 1]) << 8 | (ppu->oam[n * 2] >> 8);
        bool seen = bit128(ppu->sprite_seen, n);
        if (seen && ppu->sprite_prev_key[n] == key) {
            int move = std::abs(x - ppu->sprite_prev_x[n]);
            // Steps of 1-31 pixels count as movement; a larger one is taken as a jump. The count
            // restarts at 4 and falls by one per pass without movement, so the sprite stops being
            // treated as moving on the fourth.
            if (move >= 1 && move <= 31) ppu->sprite_move_count[n] = 4;
            else if (ppu->sprite_move_count[n]) ppu->sprite_move_count[n]--;
        } else {
            ppu->sprite_move_count[n] = 0;
            ppu->sprite_seen[n >> 3] = static_cast<uint8_t>(ppu->sprite_seen[n >> 3] | 1 << (n & 7));
        }
        ppu->sprite_prev_x[n] = static_cast<int16_t>(x);
        ppu->sprite_prev_key[n] = key;
    }
}

void ppu_reset_sprite_tracking(Ppu *ppu) {
    // Makes the next ppu_track_sprites call run a full pass whatever its line. With the seen bits
    // cleared, that pass only records positions and reports no movement.
    ppu->tracking_line = -1;
    std::memset(ppu->sprite_prev_x, 0, sizeof ppu->sprite_prev_x);
    std::memset(ppu->sprite_prev_key, 0, sizeof ppu->sprite_prev_key);
    std::memset(ppu->sprite_seen, 0, sizeof ppu->sprite_seen);
    std::memset(ppu->sprite_move_count, 0, sizeof ppu->sprite_move_count);
}
