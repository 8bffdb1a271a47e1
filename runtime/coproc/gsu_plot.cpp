// SuperFX PLOT and RPIX: pixels gather in two 8-pixel caches and reach the
// character-mapped screen in game RAM a bitplane byte at a time, each byte
// costing one access. Where the screen lies is SCBR/SCMR/POR's business.
#include "runtime/coproc/gsu.h"

namespace {

inline uint32_t access_clocks(const GsuState *g) { return g->clsr ? 5 : 6; }

inline unsigned bits_per_pixel(const GsuState *g) {
    static const uint8_t kBpp[4] = {2, 4, 4, 8};
    return kBpp[g->scmr & 3];
}

inline bool eight_bit_mode(const GsuState *g) { return (g->scmr & 3) == 3; }

inline uint32_t plane_address(uint32_t row, unsigned p) { return row + (p & 1) + (p >> 1) * 16; }

inline bool in_game_ram_banks(uint32_t address) { return (address >> 16) == 0x70 || (address >> 16) == 0x71; }

// Moves the primary cache into the secondary (flushing what the secondary held).
void retire_primary(GsuState *g) {
    gsu_flush_pixel_cache(g, &g->secondary);
    g->secondary = g->primary;
    g->primary.mask = 0;
}

}  // namespace

uint32_t gsu_plot_address(const GsuState *g, uint8_t x, uint8_t y) {
    unsigned height_mode = (g->scmr >> 2 & 1) | (g->scmr >> 4 & 2);  // HT1:HT0
    uint32_t character;
    if ((g->por & 0x10) || height_mode == 3) {
        // OBJ layout: four 16 x 16-character quadrants.
        character = ((y & 0x80u) << 2) | ((x & 0x80u) << 1) | ((y & 0x78u) << 1) | ((x >> 3) & 0x0Fu);
    } else {
        static const uint8_t kColumnCharacters[3] = {16, 20, 24};  // 128, 160, 192 lines
        character = (y >> 3) + (uint32_t)(x >> 3) * kColumnCharacters[height_mode];
    }
    return 0x700000u + g->scbr * 1024u + character * 8u * bits_per_pixel(g) + (y & 7u) * 2u;
}

void gsu_flush_pixel_cache(GsuState *g, GsuPixelCache *c) {
    if (!c->mask) return;
    uint8_t x = (uint8_t)((c->key & 0x1F) << 3);
    uint8_t y = (uint8_t)((uint16_t)c->key >> 5);
    uint32_t row = gsu_plot_address(g, x, y);
    unsigned bpp = bits_per_pixel(g);
    // Bit p of colour byte i becomes bit i of plane p: the eight bytes as one
    // word, bit p of each byte masked out and gathered by one multiply.
    uint64_t colours = 0;
    for (int i = 0; i < 8; i++) colours |= (uint64_t)c->colour[i] << (8 * i);
    for (unsigned p = 0; p < bpp; p++) {
        uint8_t plane = (uint8_t)((((colours >> p) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
        uint32_t address = plane_address(row, p);
        if (c->mask != 0xFF) {
            // A partly filled row keeps the pixels the cache does not hold.
            gsu_consume_fast(g, access_clocks(g));
            plane = (uint8_t)((plane & c->mask) | (gsu_bus_read(g, address) & ~c->mask));
        }
        gsu_consume_fast(g, access_clocks(g));
        if (in_game_ram_banks(address)) g->ram[address & g->ram_mask] = plane;
    }
    c->mask = 0;
}

namespace {

// The working copy of a widescreen replay plots straight into the wide bitmap:
// no pixel cache, no clock cost.
bool wide_replay(const GsuState *g) { return g->replay_plot && g->replay_mode == GSU_REPLAY_WIDESCREEN; }

uint32_t wide_index(const GsuState *g, uint16_t x, uint8_t y) {
    if (x >= g->wide_width || y >= g->rows) return UINT32_MAX;
    uint32_t index = (uint32_t)y * g->wide_width + x;
    return index < GSU_WIDE_BYTES ? index : UINT32_MAX;
}

void wide_plot(GsuState *g, bool eight, uint8_t colour) {
    uint16_t x = g->r[1].value;
    uint8_t y = (uint8_t)g->r[2].value;
    uint32_t index = wide_index(g, x, y);
    if (index != UINT32_MAX) {
        // Dither follows the chip's own columns, not the widened ones.
        if ((g->por & 0x02) && !eight)
            colour = (uint8_t)(((((x - g->extra_columns) ^ y) & 1) ? colour >> 4 : colour) & 0x0F);
        g->wide_bitmap[index] = colour;
        g->coverage_map[index] = colour != 0;
    }
}

}  // namespace

void gsu_plot(GsuState *g) {
    if (wide_replay(g)) {
        bool eight = eight_bit_mode(g);
        uint8_t visible = (eight && !(g->por & 0x08)) ? g->colr : (g->colr & 0x0F);
        if ((g->por & 0x01) || visible) wide_plot(g, eight, g->colr);
        g->r[1].value = (uint16_t)(g->r[1].value + 1);
        g->r[1].written = 1;
        return;
    }
    uint8_t x = (uint8_t)g->r[1].value;
    uint8_t y = (uint8_t)g->r[2].value;
    uint8_t colour = g->colr;
    bool eight = eight_bit_mode(g);
    uint8_t visible = (eight && !(g->por & 0x08)) ? colour : (colour & 0x0F);
    if ((g->por & 0x01) || visible) {
        if ((g->por & 0x02) && !eight) colour = ((x ^ y) & 1) ? (uint8_t)(colour >> 4) : (uint8_t)(colour & 0x0F);
        int16_t key = (int16_t)(((y << 5) & 0x1FFF) | ((x >> 3) & 0x1F));
        if (key != g->primary.key) {
            retire_primary(g);
            g->primary.key = key;
        }
        unsigned bit = 7 - (x & 7);
        g->primary.colour[bit] = colour;
        g->primary.mask |= (uint8_t)(1u << bit);
        if (g->primary.mask == 0xFF) retire_primary(g);
    }
    g->r[1].value = (uint16_t)(g->r[1].value + 1);
    g->r[1].written = 1;
}

uint8_t gsu_rpix(GsuState *g) {
    if (wide_replay(g)) {
        uint32_t index = wide_index(g, g->r[1].value, (uint8_t)g->r[2].value);
        return index != UINT32_MAX ? g->wide_bitmap[index] : 0;
    }
    gsu_flush_pixel_cache(g, &g->secondary);
    gsu_flush_pixel_cache(g, &g->primary);
    uint8_t x = (uint8_t)g->r[1].value;
    uint8_t y = (uint8_t)g->r[2].value;
    uint32_t row = gsu_plot_address(g, x, y);
    unsigned bpp = bits_per_pixel(g);
    unsigned bit = 7 - (x & 7);
    uint8_t result = 0;
    for (unsigned p = 0; p < bpp; p++) {
        gsu_consume(g, access_clocks(g));
        result |= (uint8_t)(((gsu_bus_read(g, plane_address(row, p)) >> bit) & 1) << p);
    }
    return result;
}
