// Wide-tilemap cache: capture of tilemap writes into the title's world map
// and the margin lookup (world map, row pattern, fill, VRAM). The renderers
// call the lookup only for margin pixels of enabled layers; the buffers and
// the per-level resets belong to the title.
#include "runtime/ppu/widetile.h"

#include "runtime/core/runtime.h"

namespace {

WidetileControl g_control[2];
thread_local int t_bypass = 0;

int tile_shift(const WidetileControl &c) { return c.tile_shift ? c.tile_shift : 3; }

// The frame stamp: the console frame counter's low byte.
uint8_t frame_stamp(void) { return static_cast<uint8_t>(runtime_frame_counter()); }

// The caller has checked the bounds. Column 10 of row 2 is entry 8202: bit 2 of byte 1025 in both
// bit maps.
void store(WidetileControl &c, uint32_t column, uint32_t row, uint16_t word) {
    uint32_t e = row * WIDETILE_WORLD_COLUMNS + column;
    c.world_map[e] = word;
    if (c.valid_bits) c.valid_bits[e >> 3] |= static_cast<uint8_t>(1u << (e & 7));
    if (c.written_clear_bits) c.written_clear_bits[e >> 3] &= static_cast<uint8_t>(~(1u << (e & 7)));
    if (c.frame_stamp_enable && c.frame_stamps) c.frame_stamps[e] = frame_stamp();
}

// Entry of column c (0-63, columns 32-63 in the second 1024 words) of row r
// of the pattern image.
uint16_t pattern_entry(const WidetileControl &c, int row, int column) {
    uint32_t a = c.tilemap_base + ((column & 32) ? 1024u : 0u) + uint32_t(row) * 32 + uint32_t(column & 31);
    return c.pattern_tilemap[a & 0x7FFF];
}

// Finds the smallest period that holds over the 32 columns from origin, wrapping at 64; a row of
// one repeated entry gives 4.
int find_period(const WidetileControl &c, int row, int origin) {
    static const int kPeriods[] = {4, 8, 16};
    for (int p : kPeriods) {
        bool holds = true;
        for (int k = 0; k <= 31 - p && holds; k++)
            holds = pattern_entry(c, row, (origin + k) & 63) == pattern_entry(c, row, (origin + p + k) & 63);
        if (holds) return p;
    }
    return 0;
}

}  // namespace

extern "C" {

WidetileControl *widetile_control(int layer) { return layer == 0 || layer == 1 ? &g_control[layer] : nullptr; }

void widetile_capture_vram_write(uint16_t word_address, uint16_t word) {
    for (WidetileControl &c : g_control) {
        if (!c.enabled || !c.world_map) continue;
        // The 16-bit difference wraps for addresses below the base, so the one test against the
        // size rejects both sides.
        uint16_t d = static_cast<uint16_t>(word_address - c.tilemap_base);
        if (d >= (c.wide64 ? 2048 : 1024)) continue;
        int s = tile_shift(c);
        int64_t screen = c.world_x_origin >> (s + 5); // the 32-tile screen holding native x = 0
        // Even world screens live in the first 1024 words. With origin 600 and 8-pixel tiles the
        // current screen is 2; a write to the second half belongs to screen 3, or to 1 when
        // scrolling backwards.
        if (c.wide64 && ((d >> 10) & 1) != (screen & 1)) screen += c.scroll_direction < 0 ? -1 : 1;
        int64_t column = screen * 32 + (d & 31);
        uint32_t y0 = c.world_y_origin >> s;
        // Picks the one row of the 32 from y0 on whose low five bits match: y0 = 40 and tilemap
        // row 3 give 40 + 27 = 67.
        uint32_t row = y0 + (((d >> 5) - y0) & 31);
        if (column >= 0 && column < WIDETILE_WORLD_COLUMNS && row < WIDETILE_WORLD_ROWS)
            store(c, static_cast<uint32_t>(column), row, word);
    }
}

int widetile_capturing_vram(void) {
    for (const WidetileControl &c : g_control)
        if (c.enabled && c.world_map) return 1;
    return 0;
}

int widetile_layer_enabled(int layer) {
    const WidetileControl *c = widetile_control(layer);
    return c && c->enabled && (c->pattern_fallback || c->world_map);
}

// Tries the world map, then the repeating row, then the fill, and falls back to the VRAM entry it
// was given.
uint16_t widetile_lookup_source(int layer, int x, int y, int scroll_x, uint16_t tilemap_address, uint16_t vram_entry,
                                int *from_world) {
    *from_world = 0;
    WidetileControl *c = widetile_control(layer);
    if (!c) return vram_entry;
    const int s = tile_shift(*c);
    const int tile = 1 << s;
    // A tile starting at x and lying wholly on screen keeps its VRAM entry; with 8-pixel tiles, x
    // = 249 already goes on to the sources below.
    if (x >= 0 && x + tile <= 256) return vram_entry;
    if (c->world_map && c->valid_bits) {
        int64_t wx = int64_t(c->world_x_origin) + x;
        // With the anchor, world row 0 is the row at the reference scroll: for 19, y = 19 gives 3
        // and y = 24 gives 8, the next row.
        int64_t row_base = c->row_anchor ? (c->reference_vscroll & (tile - 1)) : int64_t(c->world_y_origin);
        // The mask measures y forward from the reference scroll even when layer coordinates have
        // wrapped at 1024.
        int64_t wy = row_base + ((y - c->reference_vscroll) & 1023);
        if (wx >= 0 && wy >= 0 && (wx >> s) < WIDETILE_WORLD_COLUMNS && (wy >> s) < WIDETILE_WORLD_ROWS) {
            uint32_t e = uint32_t(wy >> s) * WIDETILE_WORLD_COLUMNS + uint32_t(wx >> s);
            if (c->valid_bits[e >> 3] >> (e & 7) & 1) {
                *from_world = 1;
                return c->world_map[e];
            }
        }
    }
    uint16_t d = static_cast<uint16_t>(tilemap_address - c->tilemap_base);
    if (c->pattern_fallback && c->pattern_tilemap && d < 2048) {
        int row = (d >> 5) & 31;
        int origin = (scroll_x >> s) & 63;
        WidetilePatternRow &cached = c->pattern_cache[row];
        // The period is searched again only for a new origin or a cleared valid flag, so whoever
        // changes the pattern image must clear the flag.
        if (!cached.valid || cached.origin_column != origin) {
            cached.valid = 1;
            cached.origin_column = static_cast<uint8_t>(origin);
            cached.period = static_cast<uint8_t>(find_period(*c, row, origin));
        }
        if (int p = cached.period) {
            int column = (d & 31) | ((d & 1024) ? 32 : 0);
            int u = (column - origin) & 63;
            // Only the half of the 64 columns that lies off screen repeats.
            if (u >= 32) return pattern_entry(*c, row, (origin + u % p) & 63);
        }
    }
    // The offset by one lets entry 0 be a fill while 0 still means none.
    if (c->fill_plus_one) return static_cast<uint16_t>(c->fill_plus_one - 1);
    return vram_entry;
}

uint16_t widetile_lookup(int layer, int x, int y, int scroll_x, uint16_t tilemap_address, uint16_t vram_entry) {
    int from_world;
    return widetile_lookup_source(layer, x, y, scroll_x, tilemap_address, vram_entry, &from_world);
}

uint32_t widetile_world_x_origin(int layer) {
    const WidetileControl *c = widetile_control(layer);
    return c ? c->world_x_origin : 0;
}

int32_t widetile_reference_vscroll(int layer) {
    const WidetileControl *c = widetile_control(layer);
    return c ? c->reference_vscroll : 0;
}

int32_t widetile_row_origin(int layer) {
    const WidetileControl *c = widetile_control(layer);
    if (!c) return 0;
    return c->row_anchor ? c->reference_vscroll : static_cast<int32_t>(c->world_y_origin);
}

void widetile_set_thread_bypass(int bypass) { t_bypass = bypass; }
int widetile_thread_bypass(void) { return t_bypass; }

}  // extern "C"
