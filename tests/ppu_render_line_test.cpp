// Renderer pieces through their entries: the brightness table, the frame-start
// work of line 0, window spans with margins, the margin clamp, the layer mask
// variable, sprite limits with their $213E flags, colour math on one row, the
// whole-line renderer's tables following changes between lines, and the two
// renderers agreeing on scrolled, flipped and windowed tile layers and on a
// HUD band with widescreen margins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_render.h"

namespace {

class PpuRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ppu_ = ppu_create();
        ASSERT_NE(ppu_, nullptr);
        ppu_reset(ppu_);
        frame_.assign(800 * 224, 0xDEADBEEF);
        ppu_set_output(ppu_, frame_.data(), 800 * 4, PPU_RENDER_WHOLE_LINE);
    }
    void TearDown() override { ppu_destroy(ppu_); }
    void write(uint8_t reg, uint8_t value) { ppu_write(ppu_, reg, value); }
    uint32_t pixel(int line, int column) const { return frame_[size_t(line - 1) * 800 + column]; }

    Ppu *ppu_ = nullptr;
    std::vector<uint32_t> frame_;
};

TEST_F(PpuRenderTest, BrightnessTableExpandsSaturatesAndHalves) {
    write(0x00, 0x0F);
    ppu_refresh_brightness(ppu_);
    EXPECT_EQ(ppu_->brightness_table[31], 255);
    EXPECT_EQ(ppu_->brightness_table[16], 132);
    EXPECT_EQ(ppu_->brightness_table[62], 255);     // saturated sum
    EXPECT_EQ(ppu_->brightness_table[63 + 62], 255); // halved 62 = 31
    write(0x00, 0x00);
    ppu_refresh_brightness(ppu_);
    EXPECT_EQ(ppu_->brightness_table[31], 0);
}

TEST_F(PpuRenderTest, LineZeroClearsSpriteFlagsBuildsMosaicAndDrawsNoRow) {
    ppu_->time_over = ppu_->range_over = 1;
    write(0x06, 0x31);
    ppu_run_line(ppu_, 0);
    EXPECT_EQ(ppu_read(ppu_, 0x3E), 0x01);
    EXPECT_EQ(ppu_->mosaic_table[7], 4);
    EXPECT_EQ(ppu_->mosaic_start_line, 1);
    EXPECT_EQ(frame_[0], 0xDEADBEEFu);
}

TEST_F(PpuRenderTest, WindowSpansCombineByLogicAndReachIntoMargins) {
    // Window 1 = 10..20, window 2 = 15..30, XOR: inside 10..14 and 21..30.
    write(0x26, 10); write(0x27, 20); write(0x28, 15); write(0x29, 30);
    write(0x23, 0x0A);
    write(0x2A, 0x02);
    PpuSpans s;
    ppu_window_spans(&s, ppu_, 0, 1, 0, 0);
    std::vector<std::pair<int, int>> inside;
    for (int i = 0; i < s.count; i++)
        if (s.inside >> i & 1) inside.push_back({s.edge[i], s.edge[i + 1] - 1});
    EXPECT_EQ(inside, (std::vector<std::pair<int, int>>{{10, 14}, {21, 30}}));

    // Window 1 = 0..255 alone hides BG1 across both 64-pixel margins.
    ppu_set_extra_width(ppu_, 64);
    write(0x26, 0); write(0x27, 255); write(0x23, 0x02);
    ppu_window_spans(&s, ppu_, 0, 1, 64, 64);
    ASSERT_EQ(s.count, 1);
    EXPECT_EQ(s.edge[0], -64);
    EXPECT_EQ(s.edge[1], 320);
    EXPECT_EQ(s.inside, 1u);
    // BG3 stays within the native 256 pixels; BG1 takes the margin.
    EXPECT_EQ(ppu_layer_margin(ppu_, 2, 1, 64), 0);
    EXPECT_EQ(ppu_layer_margin(ppu_, 0, 1, 64), 64);
    // The per-pixel renderer's windows end at the native edges.
    EXPECT_EQ(ppu_window_state(ppu_, 0, -1), 0);
    EXPECT_EQ(ppu_window_state(ppu_, 0, 0), 1);
}

TEST_F(PpuRenderTest, ExtraWidthIsClampedTo272) {
    ppu_set_extra_width(ppu_, 300);
    EXPECT_EQ(ppu_->margin_left, 272);
    EXPECT_EQ(ppu_->margin_right, 272);
    EXPECT_EQ(ppu_->margin_line, 272);
}

TEST_F(PpuRenderTest, LayerMaskVariableIsReadOnceWithAutomaticBase) {
    setenv("TALVEX_LAYER_MASK", "0x11", 1);
    ppu_layer_mask_reset();
    ppu_set_output(ppu_, frame_.data(), 800 * 4, PPU_RENDER_WHOLE_LINE);
    EXPECT_EQ(ppu_layer_mask(), 0x11);
    setenv("TALVEX_LAYER_MASK", "", 1);
    ppu_layer_mask_reset();
    ppu_set_output(ppu_, frame_.data(), 800 * 4, PPU_RENDER_WHOLE_LINE);
    EXPECT_EQ(ppu_layer_mask(), 0xFF);
    unsetenv("TALVEX_LAYER_MASK");
    ppu_layer_mask_reset();
}

TEST_F(PpuRenderTest, ThirtyThreeSpritesSetRangeOverUnlessLimitsAreLifted) {
    for (int n = 0; n < 128; n++) ppu_->oam[2 * n] = static_cast<uint16_t>(n < 33 ? (10 << 8) | (n * 4) : 240 << 8);
    ppu_render_line(ppu_, 12, 0);
    EXPECT_EQ(ppu_read(ppu_, 0x3E), 0x41);
    ppu_run_line(ppu_, 0);
    ppu_set_output(ppu_, frame_.data(), 800 * 4, PPU_RENDER_WHOLE_LINE | PPU_RENDER_NO_SPRITE_LIMITS);
    ppu_render_line(ppu_, 12, 0);
    EXPECT_EQ(ppu_read(ppu_, 0x3E), 0x01);
}

TEST_F(PpuRenderTest, SpriteXContinuesIntoTheRightMarginOrWraps) {
    ppu_->oam[0] = 300 & 0xFF;
    ppu_->oam_high[0] = 1;  // X bit 8
    EXPECT_EQ(ppu_sprite_x(ppu_, 0), 300 - 512);
    ppu_set_extra_width(ppu_, 64);
    EXPECT_EQ(ppu_sprite_x(ppu_, 0), 300);
}

TEST_F(PpuRenderTest, ColourMathOnBackdropRows) {
    // Backdrop red 31 on the main screen; fixed colour red 31.
    ppu_->cgram[0] = 31;
    write(0x32, 0x3F);
    write(0x00, 0x0F);
    struct Case { uint8_t cgwsel, cgadsub; uint32_t expected; } cases[] = {
        {0x00, 0x20, 0xFF0000},  // add saturates
        {0x00, 0x60, 0xFF0000},  // add with half: 31
        {0x00, 0xA0, 0x000000},  // subtract to zero
        {0xC0, 0x00, 0x000000},  // clip always, no math: black
        {0xC0, 0x20, 0xFF0000},  // clip always, adding: only the addend
        {0xC0, 0x60, 0xFF0000},  // clip always, add with half: the addend unhalved
        {0x40, 0x60, 0xFF0000},  // clip outside the (absent) window: likewise
        {0xC0, 0xE0, 0x000000},  // clip always, subtract with half: black
        {0xC2, 0x60, 0xFF0000},  // clipped, empty sub screen: the fixed colour unhalved
        {0x02, 0x60, 0xFF0000},  // sub screen addend, empty sub: fixed colour, no halving
    };
    for (const Case &c : cases) {
        write(0x30, c.cgwsel);
        write(0x31, c.cgadsub);
        for (uint32_t flags : {uint32_t(PPU_RENDER_WHOLE_LINE), 0u}) {
            ppu_set_output(ppu_, frame_.data(), 800 * 4, flags);
            ppu_render_line(ppu_, 5, 1);
            EXPECT_EQ(pixel(5, 100), c.expected) << std::hex << int(c.cgwsel) << " " << int(c.cgadsub) << " flags " << flags;
        }
    }
    write(0x00, 0x80);  // forced blank: a black row
    ppu_render_line(ppu_, 6, 1);
    EXPECT_EQ(pixel(6, 0), 0u);
}

TEST_F(PpuRenderTest, ChangesBetweenLinesReachTheNextLine) {
    write(0x00, 0x0F);
    write(0x2C, 0x10);  // sprites on the main screen
    ppu_->cgram[0] = 31;
    for (int i = 0x80; i < 0x100; i++) ppu_->cgram[i] = 31 << 10;  // every sprite colour blue
    for (int n = 0; n < 128; n++) ppu_->oam[2 * n] = 240 << 8;
    for (uint16_t &w : ppu_->vram) w = 0x00FF;  // no sprite pixel is transparent
    ppu_render_line(ppu_, 5, 1);
    EXPECT_EQ(pixel(5, 100), 0xFF0000u);
    ppu_->cgram[0] = 31 << 5;
    ppu_render_line(ppu_, 6, 1);
    EXPECT_EQ(pixel(6, 100), 0x00FF00u);
    write(0x00, 0x07);
    ppu_render_line(ppu_, 7, 1);
    EXPECT_EQ(pixel(7, 100), uint32_t(255 * 7 / 15) << 8);
    write(0x00, 0x0F);
    ppu_->oam[0] = static_cast<uint16_t>(7 << 8 | 96);  // sprite 0 at (96, 7) reaches line 8
    ppu_render_line(ppu_, 8, 1);
    EXPECT_EQ(pixel(8, 100), 0x0000FFu);
    ppu_->oam_high[0] = 2;  // large (16 x 16): still on line 16
    ppu_render_line(ppu_, 16, 1);
    EXPECT_EQ(pixel(16, 100), 0x0000FFu);
    ppu_->oam_high[0] = 0;
    ppu_render_line(ppu_, 16, 1);
    EXPECT_EQ(pixel(16, 100), 0x00FF00u);
}

// Sprite sizes 6 and 7 are rectangles. Every tile row tells which tile and
// row it is: pixel 0 = character row + 1, pixel 1 = character column + 1,
// pixel 2 = row within the tile + 1, read back from the red channel.
TEST_F(PpuRenderTest, RectangularSpriteSizesTakeTheirOwnHeightInBothRenderers) {
    write(0x00, 0x0F);
    write(0x2C, 0x10);
    for (int i = 0; i < 16; i++) ppu_->cgram[0x80 + i] = static_cast<uint16_t>(i);
    for (int t = 0; t < 256; t++)
        for (int r = 0; r < 8; r++) {
            // 4 bpp: plane 0-1 word at row r, plane 2-3 word 8 words later.
            const int pixels[3] = {(t >> 4) + 1, (t & 15) + 1, r + 1};
            uint16_t low = 0, high = 0;
            for (int k = 0; k < 3; k++) {
                int bit = 7 - k;
                low = static_cast<uint16_t>(low | (pixels[k] & 1) << bit | (pixels[k] >> 1 & 1) << (bit + 8));
                high = static_cast<uint16_t>(high | (pixels[k] >> 2 & 1) << bit | (pixels[k] >> 3 & 1) << (bit + 8));
            }
            ppu_->vram[16 * t + r] = low;
            ppu_->vram[16 * t + r + 8] = high;
        }
    auto red = [this](int line, int x) { return int((pixel(line, x) >> 16) & 0xFF) >> 3; };
    struct Case {
        uint8_t size_select, large, width, height;
    };
    const Case cases[] = {{6, 0, 16, 32}, {6, 1, 32, 64}, {7, 0, 16, 32}, {7, 1, 32, 32}, {5, 1, 64, 64}, {3, 0, 16, 16}};
    std::vector<uint32_t> per_pixel(800 * 224);
    for (const Case &c : cases) {
        for (int vflip = 0; vflip < 2; vflip++) {
            for (int interlace = 0; interlace < 2; interlace++) {
                for (int n = 0; n < 128; n++) ppu_->oam[2 * n] = 224 << 8;
                std::memset(ppu_->oam_high, 0, sizeof ppu_->oam_high);
                const int y = 20;
                ppu_->oam[0] = static_cast<uint16_t>(y << 8 | 40);
                ppu_->oam[1] = static_cast<uint16_t>(vflip ? 0x8000 : 0);
                ppu_->oam_high[0] = static_cast<uint8_t>(c.large << 1);
                write(0x01, static_cast<uint8_t>(c.size_select << 5));
                write(0x33, interlace ? 0x02 : 0x00);
                const int shown = interlace ? c.height / 2 : c.height;
                for (uint32_t flags : {0u, uint32_t(PPU_RENDER_WHOLE_LINE)}) {
                    ppu_set_output(ppu_, flags ? frame_.data() : per_pixel.data(), 800 * 4, flags);
                    for (int line = y + 1; line <= y + c.height + 1; line++) ppu_render_line(ppu_, line, 1);
                }
                for (int i = 0; i <= shown; i++) {
                    const int line = y + 1 + i;
                    SCOPED_TRACE(testing::Message() << "size " << int(c.size_select) << " large " << int(c.large)
                                                    << " vflip " << vflip << " interlace " << interlace << " row " << i);
                    for (int x = 0; x < 256; x++)
                        ASSERT_EQ(pixel(line, x), per_pixel[size_t(line - 1) * 800 + x]) << "x " << x;
                    if (i == shown) {
                        EXPECT_EQ(red(line, 40), 0) << "the sprite ends after its height";
                        continue;
                    }
                    int row = interlace ? 2 * i + (ppu_->field & 1 ? 0 : 1) : i;
                    if (vflip) row = c.height - 1 - row;
                    for (int column = 0; column < c.width / 8; column++) {
                        EXPECT_EQ(red(line, 40 + 8 * column), (row >> 3) + 1);
                        EXPECT_EQ(red(line, 41 + 8 * column), column + 1);
                        EXPECT_EQ(red(line, 42 + 8 * column), (row & 7) + 1);
                    }
                    EXPECT_EQ(red(line, 40 + c.width), 0) << "the sprite ends after its width";
                }
            }
        }
    }
}

// The range and time limits count rectangular sprites over their whole height:
// 33 small 16x32 sprites on their 20th row set range over (and time over with
// 64 slivers), where 16x16 ones have ended; nine large 32x64 sprites on their
// 40th row need 36 slivers and set time over, where 32x32 ones have ended.
TEST_F(PpuRenderTest, SpriteLimitsCountTheRowsOfRectangularSprites) {
    struct Case {
        uint8_t size_select, large, sprites, flags;
    };
    const Case cases[] = {{6, 0, 33, 0xC0}, {7, 0, 33, 0xC0}, {6, 1, 9, 0x80}, {7, 1, 9, 0x00}, {3, 0, 33, 0x00}};
    for (uint16_t &w : ppu_->vram) w = 0x00FF;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << int(c.size_select) << " large " << int(c.large));
        ppu_run_line(ppu_, 0);
        write(0x01, static_cast<uint8_t>(c.size_select << 5));
        std::memset(ppu_->oam_high, c.large ? 0xAA : 0x00, sizeof ppu_->oam_high);
        for (int n = 0; n < 128; n++)
            ppu_->oam[2 * n] = static_cast<uint16_t>(n < c.sprites ? (10 << 8) | (n * 7) : 224 << 8);
        ppu_render_line(ppu_, 10 + (c.large ? 40 : 20) + 1, 0);
        EXPECT_EQ(ppu_read(ppu_, 0x3E) & 0xC0, c.flags);
    }
}

TEST_F(PpuRenderTest, WholeLineAndPerPixelRenderersAgreeOnTileLayers) {
    // Mode 1 with random tiles on BG1-BG3 (flips and priorities included),
    // sprites, a window cutting the layers at odd columns, and colour math
    // with the sub screen: every scroll position within a tile.
    uint32_t seed = 99;
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    for (uint16_t &w : ppu_->vram) w = static_cast<uint16_t>(next());
    for (uint16_t &c : ppu_->cgram) c = static_cast<uint16_t>(next() & 0x7FFF);
    for (int n = 0; n < 128; n++) {
        ppu_->oam[2 * n] = static_cast<uint16_t>(next() & 0x7FFF);
        ppu_->oam[2 * n + 1] = static_cast<uint16_t>(next());
    }
    const uint8_t regs[][2] = {{0x05, 0x09}, {0x07, 0x41}, {0x08, 0x4A}, {0x09, 0x53}, {0x0B, 0x20}, {0x0C, 0x03},
                               {0x2C, 0x17}, {0x2D, 0x14}, {0x2E, 0x03}, {0x26, 13}, {0x27, 77}, {0x23, 0x23},
                               {0x30, 0x02}, {0x31, 0x43}, {0x00, 0x0F}};
    for (auto &r : regs) write(r[0], r[1]);
    std::vector<uint32_t> per_pixel(800 * 224);
    for (int scroll = 0; scroll < 8; scroll++) {
        for (int layer = 0; layer < 3; layer++) {
            write(static_cast<uint8_t>(0x0D + 2 * layer), static_cast<uint8_t>(scroll * (layer + 1) + 250));
            write(static_cast<uint8_t>(0x0D + 2 * layer), 0);
        }
        for (uint32_t flags : {0u, uint32_t(PPU_RENDER_WHOLE_LINE)}) {
            ppu_set_output(ppu_, flags ? frame_.data() : per_pixel.data(), 800 * 4, flags);
            for (int line = 1; line <= 224; line += 37) ppu_render_line(ppu_, line, 1);
        }
        for (int line = 1; line <= 224; line += 37)
            for (int x = 0; x < 256; x++)
                ASSERT_EQ(pixel(line, x), per_pixel[size_t(line - 1) * 800 + x]) << "scroll " << scroll << " line " << line << " x " << x;
    }
}

// With 32-pixel margins and a HUD band for BG1 from x 16 to 200, the band
// moves BG1's tiles in mode 1 (the sides move out to the frame's edges) and
// leaves mode 7's plane where it is: both renderers draw the same frame,
// margins included, and in mode 7 the frame without the band.
TEST_F(PpuRenderTest, BothRenderersApplyAHudBandToTileLayersOnlyNotToMode7) {
    uint32_t seed = 7;
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    for (uint16_t &w : ppu_->vram) w = static_cast<uint16_t>(next());
    for (uint16_t &c : ppu_->cgram) c = static_cast<uint16_t>(next() & 0x7FFF);
    struct Case {
        const char *what;
        uint8_t bgmode;
        bool band_moves_bg1;
    } cases[] = {{"mode 1", 0x01, true}, {"mode 7", 0x07, false}};
    const int margin = 32, width = 256 + 2 * margin;
    // Per-pixel with the band, whole-line with the band, whole-line without.
    const struct { uint32_t flags; bool band; } runs[3] = {
        {0, true}, {PPU_RENDER_WHOLE_LINE, true}, {PPU_RENDER_WHOLE_LINE, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t regs[][2] = {{0x00, 0x0F}, {0x05, c.bgmode}, {0x07, 0x41}, {0x0B, 0x20}, {0x2C, 0x01},
                                   {0x1A, 0x00}, {0x1B, 0x00}, {0x1B, 0x01}, {0x1E, 0x00}, {0x1E, 0x01}};
        for (auto &r : regs) write(r[0], r[1]);
        std::vector<uint32_t> frames[3];
        for (int i = 0; i < 3; i++) {
            frames[i].assign(size_t(width) * 224, 0xDEADBEEF);
            ppu_set_output(ppu_, frames[i].data(), uint32_t(width * 4), runs[i].flags);
            ppu_set_extra_width(ppu_, margin);
            if (runs[i].band) {
                ppu_->presentation.hud_band_line_start[0][0] = 1;
                ppu_->presentation.hud_band_line_end[0][0] = 225;
                ppu_->presentation.hud_band_x_start[0][0] = 16;
                ppu_->presentation.hud_band_x_end[0][0] = 200;
            }
            for (int line = 1; line <= 224; line += 37) ppu_render_line(ppu_, line, 1);
        }
        for (int line = 1; line <= 224; line += 37)
            for (int x = 0; x < width; x++)
                ASSERT_EQ(frames[0][size_t(line - 1) * width + x], frames[1][size_t(line - 1) * width + x])
                    << "line " << line << " x " << x - margin;
        EXPECT_EQ(frames[1] != frames[2], c.band_moves_bg1);
    }
}

}  // namespace
