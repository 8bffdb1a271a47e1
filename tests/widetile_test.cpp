// Wide-tilemap cache: capture into the world map (the 32- and 64-column
// screen rules), the lookup's world map, row-pattern and fill fallbacks, and
// a scrolling guest program whose left margin shows the columns it has
// already overwritten in VRAM, with the cache on (the test plays the title's
// part) and the plain VRAM wrap with it off.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/runtime.h"
#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_render.h"
#include "runtime/ppu/widetile.h"
#include "support/test_console.h"
#include "tests/title/test_title.h"

namespace {

// A world map, its valid bitmap and the second bitmap, owned by the test as
// a title would own them.
struct WorldBuffers {
    std::vector<uint16_t> map = std::vector<uint16_t>(WIDETILE_WORLD_COLUMNS * WIDETILE_WORLD_ROWS);
    std::vector<uint8_t> valid = std::vector<uint8_t>(WIDETILE_WORLD_COLUMNS * WIDETILE_WORLD_ROWS / 8);
    std::vector<uint8_t> written = std::vector<uint8_t>(WIDETILE_WORLD_COLUMNS * WIDETILE_WORLD_ROWS / 8, 0xFF);
    bool is_valid(uint32_t column, uint32_t row) const {
        uint32_t e = row * WIDETILE_WORLD_COLUMNS + column;
        return valid[e >> 3] >> (e & 7) & 1;
    }
};

class Widetile : public ::testing::Test {
protected:
    void TearDown() override {
        for (int layer = 0; layer < 2; layer++) std::memset(widetile_control(layer), 0, sizeof(WidetileControl));
        widetile_set_thread_bypass(0);
    }
    WidetileControl *attach(int layer, WorldBuffers &w) {
        WidetileControl *c = widetile_control(layer);
        std::memset(c, 0, sizeof *c);
        c->enabled = 1;
        c->world_map = w.map.data();
        c->valid_bits = w.valid.data();
        c->written_clear_bits = w.written.data();
        return c;
    }
};

TEST_F(Widetile, CaptureLandsAtItsWorldPosition) {
    WorldBuffers w;
    WidetileControl *c = attach(0, w);
    c->tilemap_base = 0x4000;
    c->world_x_origin = 1024;
    widetile_capture_vram_write(0x4000 + 33, 0x1234);
    ASSERT_TRUE(w.is_valid(129, 1));
    EXPECT_EQ(w.map[1 * WIDETILE_WORLD_COLUMNS + 129], 0x1234);
    uint32_t e = 1 * WIDETILE_WORLD_COLUMNS + 129;
    EXPECT_EQ(w.written[e >> 3] >> (e & 7) & 1, 0) << "the second bitmap's bit is cleared";
    // Outside the 1024-word map, or with the record disabled: nothing.
    widetile_capture_vram_write(0x4000 + 1024, 0x5555);
    widetile_capture_vram_write(0x3FFF, 0x5555);
    c->enabled = 0;
    widetile_capture_vram_write(0x4000 + 34, 0x5555);
    EXPECT_FALSE(w.is_valid(130, 1));
    EXPECT_FALSE(w.is_valid(128, 0));

    // 64 columns: a write into the other half belongs to the neighbouring
    // screen in the scroll direction; a world Y origin moves the rows.
    struct Case {
        uint32_t origin_x, origin_y;
        int direction;
        uint16_t d;
        uint32_t column, row;
    } cases[] = {
        {256, 0, 1, 1024 + 5, 32 + 5, 0},  // screen 1 is odd: the second half is screen 1 itself
        {512, 0, 1, 1024 + 5, 96 + 5, 0},  // screen 2: the second half is screen 3
        {512, 0, -1, 1024 + 5, 32 + 5, 0}, // scrolling left: screen 1
        {0, 80, 1, 3 * 32, 0, 35},       // world Y origin row 10: map row 3 is world row 35
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.d);
        WorldBuffers w2;
        WidetileControl *c2 = attach(1, w2);
        c2->wide64 = 1;
        c2->world_x_origin = k.origin_x;
        c2->world_y_origin = k.origin_y;
        c2->scroll_direction = k.direction;
        widetile_capture_vram_write(k.d, 0x0777);
        EXPECT_TRUE(w2.is_valid(k.column, k.row)) << k.column << "," << k.row;
        std::memset(c2, 0, sizeof *c2);
    }
}

TEST_F(Widetile, LookupFallsBackFromWorldToPatternToFillToVram) {
    WorldBuffers w;
    WidetileControl *c = attach(0, w);
    c->world_x_origin = 800;
    // World map entry under native x = -8 of layer row 16 (world row 2).
    w.map[2 * WIDETILE_WORLD_COLUMNS + (800 - 8) / 8] = 0x0042;
    uint32_t e = 2 * WIDETILE_WORLD_COLUMNS + 99;
    w.valid[e >> 3] |= static_cast<uint8_t>(1 << (e & 7));
    int from_world = 0;
    EXPECT_EQ(widetile_lookup_source(0, -8, 16, 0, 0x0040, 0x0009, &from_world), 0x0042);
    EXPECT_EQ(from_world, 1);
    EXPECT_EQ(widetile_lookup(0, 8, 16, 0, 0x0040, 0x0009), 0x0009) << "tiles wholly on screen use VRAM";
    EXPECT_EQ(widetile_lookup(0, -16, 16, 0, 0x0040, 0x0009), 0x0009) << "no entry: the VRAM entry";
    c->fill_plus_one = 0x0301;
    EXPECT_EQ(widetile_lookup(0, -16, 16, 0, 0x0040, 0x0009), 0x0300);

    // Pattern: row 3 of a 64-column image repeats every 8 tiles.
    std::vector<uint16_t> image(32768, 0);
    c->tilemap_base = 0x2000;
    c->pattern_fallback = 1;
    c->pattern_tilemap = image.data();
    for (int col = 0; col < 64; col++)
        image[0x2000 + (col >= 32 ? 1024 : 0) + 3 * 32 + (col & 31)] = static_cast<uint16_t>(0x100 + col % 8);
    // Scroll 16 tiles: origin column 16; column 50 (off screen, u = 34) takes
    // column 16 + 34 mod 8 = 18 of the pattern.
    uint16_t address = 0x2000 + 1024 + 3 * 32 + (50 & 31);
    image[address] = 0x0999; // what VRAM would show there now
    EXPECT_EQ(widetile_lookup(0, -16, 100, 16 * 8, address, 0x0999), 0x100 + 18 % 8);
    EXPECT_EQ(c->pattern_cache[3].period, 8);
    EXPECT_EQ(c->pattern_cache[3].origin_column, 16);
    // An on-screen column (u < 32) keeps its own entry; a non-repeating row has none.
    uint16_t on_screen = 0x2000 + 3 * 32 + 20;
    EXPECT_EQ(widetile_lookup(0, -16, 100, 16 * 8, on_screen, 0x0777), 0x0300);
    uint16_t other_row = 0x2000 + 1024 + 4 * 32 + 18;
    for (int col = 0; col < 64; col++) image[0x2000 + (col >= 32 ? 1024 : 0) + 4 * 32 + (col & 31)] = uint16_t(col);
    EXPECT_EQ(widetile_lookup(0, -16, 100, 16 * 8, other_row, 0x0888), 0x0300);
    EXPECT_EQ(c->pattern_cache[4].period, 0);
}

// The scrolling program, run in this process with a 64-pixel margin. With
// `cache` the test plays the title: before each frame it points the capture
// at the 32-column screen of the column the next NMI writes, and before
// drawing it puts the world X origin at the scroll position.
std::vector<uint32_t> run_scroller(bool cache, int frames, int *scroll_columns) {
    static WorldBuffers w;
    std::fill(w.valid.begin(), w.valid.end(), 0);
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("ppu_widetile_scroll")));
    EXPECT_NE(snes, nullptr);
    if (!snes) return {};
    WidetileControl *c = widetile_control(0);
    std::memset(c, 0, sizeof *c);
    if (cache) {
        c->enabled = 1;
        c->world_map = w.map.data();
        c->valid_bits = w.valid.data();
    }
    const int width = 256 + 2 * 64;
    std::vector<uint32_t> frame(size_t(width) * 224, 0);
    ppu_set_output(snes->ppu, frame.data(), width * 4, PPU_RENDER_WHOLE_LINE);
    ppu_set_extra_width(snes->ppu, 64);
    for (int i = 0; i < frames; i++) {
        bool scrolling = snes->wram[0x14] != 0;
        uint32_t f = snes->wram[0x10] | snes->wram[0x11] << 8;
        uint32_t next_column = scrolling ? f + 1 + 31 : 0;
        c->world_x_origin = (next_column >> 5) << 8;
        snes_run_frame(0);
        f = snes->wram[0x10] | snes->wram[0x11] << 8;
        c->world_x_origin = f * 8;
        test_title_game_info.render_entry();
        *scroll_columns = static_cast<int>(f);
    }
    std::memset(c, 0, sizeof *c);
    return frame;
}

TEST_F(Widetile, ScrollingProgramKeepsOverwrittenColumnsInTheMargin) {
    int f_on = 0, f_off = 0;
    std::vector<uint32_t> on = run_scroller(true, 40, &f_on);
    std::vector<uint32_t> off = run_scroller(false, 40, &f_off);
    ASSERT_EQ(f_on, f_off);
    ASSERT_GT(f_on, 16);
    const int width = 384, row = 100;
    // Native x shows world column f + x / 8, tile (column mod 7) + 1: the
    // colour of a tile is read from the visible picture.
    auto colour_of_tile = [&](const std::vector<uint32_t> &pic, int tile) {
        for (int x = 0; x < 256; x += 8)
            if ((f_on + x / 8) % 7 + 1 == tile) return pic[size_t(row) * width + 64 + x + 4];
        return 0xFFFFFFFFu;
    };
    for (int x = -64; x < 0; x++) {
        SCOPED_TRACE(x);
        int world = f_on + (x >> 3);          // the column passed on the left
        int wrapped = world + 32;             // what the VRAM map holds there now
        EXPECT_EQ(on[size_t(row) * width + 64 + x], colour_of_tile(on, world % 7 + 1));
        EXPECT_EQ(off[size_t(row) * width + 64 + x], colour_of_tile(off, wrapped % 7 + 1));
    }
    // The picture between the margins does not change with the cache.
    for (int x = 0; x < 256; x++) ASSERT_EQ(on[size_t(row) * width + 64 + x], off[size_t(row) * width + 64 + x]) << x;
    // A thread that opts out draws the VRAM wrap even with the cache on.
    widetile_set_thread_bypass(1);
    int f_bypass = 0;
    std::vector<uint32_t> bypass = run_scroller(true, 40, &f_bypass);
    EXPECT_EQ(bypass, off);
}

// 16x16 tiles from the world map take their fine x from the world position:
// with the world X origin 8 pixels off the tile grid, the margin shows the
// tile halves swapped against the VRAM wrap.
TEST_F(Widetile, SixteenPixelTilesFromTheWorldMapUseWorldFineCoordinates) {
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("spine_idle")));
    ASSERT_NE(snes, nullptr);
    Ppu *ppu = snes->ppu;
    // Mode 1, BG1 with 16x16 tiles, map at $0000 (all tile 0), characters at
    // $1000: character 0 colour 1, character 1 colour 2 (4 bpp, plane 0/1).
    ppu->regs.bgmode = 0x11;
    ppu->regs.bgsc[0] = 0;
    ppu->regs.char_base = 0x0001;
    ppu->regs.tm = 0x01;
    ppu->regs.inidisp = 0x0F;
    ppu->regs.hofs[0] = ppu->regs.vofs[0] = 0;
    std::memset(ppu->vram, 0, sizeof ppu->vram);
    for (int row = 0; row < 8; row++) {
        ppu->vram[0x1000 + row] = 0x00FF;      // character 0: plane 0 set
        ppu->vram[0x1000 + 16 + row] = 0xFF00; // character 1: plane 1 set
    }
    ppu->cgram[1] = 0x001F;
    ppu->cgram[2] = 0x03E0;
    const int margin = 16, width = 256 + 2 * margin;
    auto draw = [&]() {
        std::vector<uint32_t> frame(size_t(width) * 224, 0);
        ppu_set_output(ppu, frame.data(), width * 4, PPU_RENDER_WHOLE_LINE);
        ppu_set_extra_width(ppu, margin);
        ppu_render_line(ppu, 1, 1);
        return std::vector<uint32_t>(frame.begin(), frame.begin() + width);
    };
    std::vector<uint32_t> off = draw();
    const uint32_t colour1 = off[margin + 0], colour2 = off[margin + 8];
    ASSERT_NE(colour1, colour2);
    EXPECT_EQ(off[margin - 16], colour1) << "the VRAM wrap: the left half first";
    EXPECT_EQ(off[margin - 8], colour2);

    WorldBuffers w;
    WidetileControl *c = attach(0, w);
    c->tile_shift = 4;
    c->world_x_origin = 40; // native x = -16 is world pixel 24: column 1, fine x 8
    for (uint32_t column : {1u, 2u}) w.valid[column >> 3] |= static_cast<uint8_t>(1 << (column & 7));
    std::vector<uint32_t> on = draw();
    for (int x = -16; x < -8; x++) EXPECT_EQ(on[margin + x], colour2) << x;
    for (int x = -8; x < 0; x++) EXPECT_EQ(on[margin + x], colour1) << x;
    for (int x = 0; x < 256; x++) ASSERT_EQ(on[margin + x], off[margin + x]) << x;
}

}  // namespace
