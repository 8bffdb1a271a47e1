// PPU ports: register-file placement, VRAM remapping and steps, the OAM and
// CGRAM byte latches, scroll and mode 7 latches, the counter latch and status
// reads, reset, the PPU0 chunk through the state stream and the trailer part.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/state_stream.h"
#include "runtime/core/bus.h"
#include "runtime/core/console.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_capture.h"

namespace {

class PpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_snes_ = g_snes;
        saved_ppu_ = g_ppu;
        snes_ = Snes{};
        g_snes = &snes_;
        ppu_ = ppu_create();
        ASSERT_NE(ppu_, nullptr);
        ppu_reset(ppu_);
    }
    void TearDown() override {
        ppu_destroy(ppu_);
        g_snes = saved_snes_;
        g_ppu = saved_ppu_;
    }
    void write(uint8_t reg, uint8_t value) { ppu_write(ppu_, reg, value); }
    uint8_t read(uint8_t reg) { return ppu_read(ppu_, reg); }
    const uint8_t *reg_bytes() const { return reinterpret_cast<const uint8_t *>(&ppu_->regs); }

    Snes snes_{};
    Ppu *ppu_ = nullptr;
    Snes *saved_snes_ = nullptr;
    Ppu *saved_ppu_ = nullptr;
};

TEST_F(PpuTest, StoredRegistersLandAtTheirChunkOffsets) {
    struct Case { uint8_t reg; int offset; };
    const Case cases[] = {
        {0x00, 0}, {0x01, 1}, {0x02, 2}, {0x03, 3}, {0x05, 4}, {0x06, 5}, {0x07, 6}, {0x0A, 9},
        {0x0B, 10}, {0x0C, 11}, {0x1A, 12}, {0x33, 13}, {0x23, 48}, {0x24, 49}, {0x25, 50},
        {0x26, 52}, {0x29, 55}, {0x2A, 56}, {0x2B, 57}, {0x2C, 58}, {0x2D, 59}, {0x2E, 60},
        {0x2F, 61}, {0x31, 62}, {0x30, 63},
    };
    for (const Case &c : cases) {
        ppu_reset(ppu_);
        write(c.reg, 0xA5);
        for (int i = 0; i < 64; i++)
            EXPECT_EQ(reg_bytes()[i], i == c.offset ? 0xA5 : 0) << "reg $21" << std::hex << int(c.reg) << " byte " << i;
    }
    write(0x34, 0x77);  // beyond $2133: nothing
    write(0x3F, 0x77);
    EXPECT_EQ(reg_bytes()[51], 0);
}

TEST_F(PpuTest, VramAddressRemapAndStepForEachVmainMode) {
    struct Case { uint8_t vmain; uint16_t addr; uint16_t index; uint16_t after_low; uint16_t after_pair; };
    const Case cases[] = {
        {0x80, 0x1234, 0x1234, 0x1234, 0x1235},  // mode 0, step after high
        {0x00, 0x1234, 0x1234, 0x1235, 0x1235},  // step after low
        {0x81, 0x0100, 0x0100, 0x0100, 0x0120},  // step 32
        {0x82, 0x0100, 0x0100, 0x0100, 0x0180},  // step 128
        {0x83, 0x0100, 0x0100, 0x0100, 0x0180},  // step 128
        {0x84, 0x1234, 0x12A1, 0x1234, 0x1235},  // remap 1: low 8 bits rotated by 3
        {0x88, 0x1234, 0x13A0, 0x1234, 0x1235},  // remap 2: low 9 bits
        {0x8C, 0x1234, 0x11A4, 0x1234, 0x1235},  // remap 3: low 10 bits
        {0x80, 0x8005, 0x0005, 0x8005, 0x8006},  // accesses are 15-bit
        {0x80, 0xFFFF, 0x7FFF, 0xFFFF, 0x0000},  // the port address wraps at 16 bits
    };
    for (const Case &c : cases) {
        ppu_reset(ppu_);
        write(0x15, c.vmain);
        write(0x16, c.addr & 0xFF);
        write(0x17, c.addr >> 8);
        write(0x18, 0xCD);
        EXPECT_EQ(ppu_->vram_addr, c.after_low) << std::hex << int(c.vmain);
        EXPECT_EQ(ppu_->vram[c.index] & 0xFF, 0xCD) << std::hex << int(c.vmain);
        if (c.vmain & 0x80) {
            write(0x19, 0xAB);
            EXPECT_EQ(ppu_->vram[c.index], 0xABCD) << std::hex << int(c.vmain);
        } else {
            write(0x19, 0xAB);  // lands on the next word's high byte
        }
        EXPECT_EQ(ppu_->vram_addr, c.after_pair) << std::hex << int(c.vmain);
    }
}

TEST_F(PpuTest, VramReadsComeFromThePrefetch) {
    ppu_->vram[0x10] = 0x1122;
    ppu_->vram[0x11] = 0x3344;
    write(0x15, 0x80);
    write(0x16, 0x10);
    write(0x17, 0x00);  // prefetch := VRAM[$10]
    EXPECT_EQ(read(0x39), 0x22);
    EXPECT_EQ(read(0x39), 0x22);  // no refresh while stepping after the high byte
    EXPECT_EQ(ppu_->vram_addr, 0x10);
    EXPECT_EQ(read(0x3A), 0x11);  // refresh from $10, then step
    EXPECT_EQ(ppu_->vram_addr, 0x11);
    EXPECT_EQ(read(0x3A), 0x11);  // the refreshed prefetch is still word $10
    EXPECT_EQ(read(0x3A), 0x33);

    write(0x15, 0x00);
    write(0x16, 0x10);
    EXPECT_EQ(read(0x39), 0x22);
    EXPECT_EQ(ppu_->vram_addr, 0x11);
    EXPECT_EQ(read(0x39), 0x22);
    EXPECT_EQ(read(0x39), 0x44);
}

TEST_F(PpuTest, VramWordWriteStoresOneWordAndSteps) {
    write(0x15, 0x80);
    write(0x16, 0x34);
    write(0x17, 0x12);
    ppu_vram_write_word(ppu_, 0xBEEF);
    EXPECT_EQ(ppu_->vram[0x1234], 0xBEEF);
    EXPECT_EQ(ppu_->vram_addr, 0x1235);

    // Remapped, the word goes where the byte ports would put it.
    write(0x15, 0x84);
    write(0x16, 0x34);
    write(0x17, 0x12);
    ppu_vram_write_word(ppu_, 0xCAFE);
    EXPECT_EQ(ppu_->vram[0x12A1], 0xCAFE);

    // Stepping after the low byte splits the word over two addresses, as two
    // byte writes would.
    write(0x15, 0x00);
    write(0x16, 0x00);
    write(0x17, 0x20);
    ppu_vram_write_word(ppu_, 0x5566);
    EXPECT_EQ(ppu_->vram[0x2000], 0x0066);
    EXPECT_EQ(ppu_->vram[0x2001], 0x5500);
    EXPECT_EQ(ppu_->vram_addr, 0x2001);
}

TEST_F(PpuTest, OamFillsLowTableThenHighTableAndWraps) {
    write(0x02, 0x00);
    write(0x03, 0x00);
    for (int i = 0; i < 512; i++) write(0x04, static_cast<uint8_t>(i));
    EXPECT_EQ(ppu_->oam[0], 0x0100);
    EXPECT_EQ(ppu_->oam[255], 0xFFFE);
    EXPECT_EQ(ppu_->oam_addr, 0);
    EXPECT_EQ(ppu_->oam_high_select, 1);
    for (int i = 0; i < 32; i++) write(0x04, static_cast<uint8_t>(0x80 + i));
    for (int i = 0; i < 32; i++) EXPECT_EQ(ppu_->oam_high[i], 0x80 + i);
    EXPECT_EQ(ppu_->oam_high_select, 1);
    // The high table repeats every 16 words; the select clears on the wrap.
    for (int i = 32; i < 512; i++) write(0x04, 0x00);
    EXPECT_EQ(ppu_->oam_addr, 0);
    EXPECT_EQ(ppu_->oam_high_select, 0);
    EXPECT_EQ(ppu_->oam[0], 0x0100);  // the low table was never touched

    // Reading back through $2138 follows the same latches.
    write(0x02, 0x00);
    EXPECT_EQ(read(0x38), 0x00);
    EXPECT_EQ(read(0x38), 0x01);
    EXPECT_EQ(ppu_->oam_addr, 1);
    write(0x03, 0x01);  // high table, address from OAMADDL
    EXPECT_EQ(ppu_->oam_high_select, 1);
    EXPECT_EQ(ppu_->oam_addr, 0);
    EXPECT_EQ(read(0x38), 0x00);
}

TEST_F(PpuTest, OamAddressWritesReloadTheLatches) {
    write(0x03, 0x01);
    write(0x04, 0x11);  // toggle now 1
    write(0x02, 0x05);  // address 5, select from OAMADDH bit 0, toggle 0
    EXPECT_EQ(ppu_->oam_addr, 5);
    EXPECT_EQ(ppu_->oam_high_select, 1);
    EXPECT_EQ(ppu_->oam_toggle, 0);
    write(0x04, 0xAA);
    write(0x04, 0xBB);
    EXPECT_EQ(ppu_->oam_high[10], 0xAA);
    EXPECT_EQ(ppu_->oam_high[11], 0xBB);
    write(0x03, 0x80);  // low table, priority rotation bit kept in the register
    EXPECT_EQ(ppu_->oam_high_select, 0);
    EXPECT_EQ(ppu_->oam_addr, 5);
    EXPECT_EQ(ppu_->regs.oamaddh, 0x80);
    write(0x04, 0x34);
    EXPECT_EQ(ppu_->oam[5], 0);  // low byte only latched
    write(0x04, 0x12);
    EXPECT_EQ(ppu_->oam[5], 0x1234);
}

TEST_F(PpuTest, CgramByteLatch) {
    write(0x21, 0xFF);
    write(0x22, 0xFF);
    EXPECT_EQ(ppu_->cgram[0xFF], 0);  // only latched so far
    write(0x22, 0xFF);
    EXPECT_EQ(ppu_->cgram[0xFF], 0xFFFF);  // bit 15 stored as written
    EXPECT_EQ(ppu_->cgram_addr, 0);        // 8-bit wrap
    write(0x21, 0xFF);
    EXPECT_EQ(read(0x3B), 0xFF);
    EXPECT_EQ(read(0x3B), 0x7F);
    EXPECT_EQ(ppu_->cgram_addr, 0);
    write(0x21, 0x10);
    write(0x22, 0x34);
    write(0x21, 0x10);  // an address write resets the toggle
    write(0x22, 0x78);
    write(0x22, 0x56);
    EXPECT_EQ(ppu_->cgram[0x10], 0x5678);
}

TEST_F(PpuTest, ScrollAndMode7Latches) {
    write(0x0D, 0x05);
    write(0x0D, 0x01);
    EXPECT_EQ(ppu_->regs.hofs[0], 0x105);
    EXPECT_EQ(ppu_->regs.m7hofs, 0x105);
    write(0x0F, 0x05);
    write(0x0F, 0x01);
    EXPECT_EQ(ppu_->regs.hofs[1], 0x105);
    EXPECT_EQ(ppu_->regs.m7hofs, 0x105);  // BG2 leaves mode 7 alone
    // HOFS takes bits 3-7 of the previous byte and bits 0-2 of the previous
    // horizontal byte.
    write(0x11, 0xFF);
    write(0x12, 0x2A);  // vertical write moves only the scroll latch
    write(0x11, 0x03);
    EXPECT_EQ(ppu_->regs.hofs[2], ((0x03 << 8 | (0x2A & 0xF8)) & 0x3FF) | (0xFF & 7));
    write(0x14, 0x34);
    write(0x14, 0x12);
    EXPECT_EQ(ppu_->regs.vofs[3], (0x1234 & 0x3FF));
    write(0x0E, 0xFF);
    write(0x0E, 0xFF);
    EXPECT_EQ(ppu_->regs.m7vofs, 0x1FFF);
    EXPECT_EQ(ppu_->regs.vofs[0], 0x3FF);
    write(0x1B, 0x00);
    write(0x1B, 0x80);
    EXPECT_EQ(ppu_->regs.m7[0], -32768);
    write(0x1F, 0xFF);
    write(0x1F, 0xFF);
    EXPECT_EQ(ppu_->regs.m7x, 0x1FFF);
}

TEST_F(PpuTest, Mode7ProductAndFixedColour) {
    write(0x1B, 0xFE);
    write(0x1B, 0xFF);  // M7A = -2
    write(0x1C, 0x99);
    write(0x1C, 0x03);  // M7B high byte = 3
    EXPECT_EQ(read(0x34), 0xFA);
    EXPECT_EQ(read(0x35), 0xFF);
    EXPECT_EQ(read(0x36), 0xFF);

    write(0x32, 0xE0 | 7);  // all three components
    EXPECT_EQ(ppu_->regs.fixed_colour, 7 | 7 << 5 | 7 << 10);
    write(0x32, 0x40 | 31);  // green only
    EXPECT_EQ(ppu_->regs.fixed_colour, 7 | 31 << 5 | 7 << 10);
}

TEST_F(PpuTest, CounterLatchAndStatusReads) {
    snes_.hpos = 1000;
    snes_.vpos = 0x105;
    EXPECT_EQ(read(0x37), 0);
    snes_.hpos = 0;  // later movement does not change the latched values
    snes_.vpos = 0;
    struct Case { uint8_t reg; uint8_t expected; };
    const Case sequence[] = {
        {0x3C, 250}, {0x3C, 0}, {0x3C, 250}, {0x3D, 0x05}, {0x3D, 0x01},
        {0x3F, 0x43}, {0x3F, 0x03}, // latched flag, then cleared
        {0x3C, 250},                // $213F reset the H toggle
    };
    for (const Case &c : sequence) EXPECT_EQ(read(c.reg), c.expected) << std::hex << int(c.reg);
    ppu_->field = 1;
    EXPECT_EQ(read(0x3F), 0x83);

    struct Flags { uint8_t time_over, range_over, expected; };
    const Flags flags[] = {{0, 0, 0x01}, {0, 1, 0x41}, {1, 0, 0x81}, {1, 1, 0xC1}};
    for (const Flags &f : flags) {
        ppu_->time_over = f.time_over;
        ppu_->range_over = f.range_over;
        EXPECT_EQ(read(0x3E), f.expected);
    }
    EXPECT_EQ(read(0x00), 0);
    EXPECT_EQ(read(0x40), 0);
}

TEST_F(PpuTest, ResetKeepsOnlyTheHostOutputSettings) {
    uint32_t frame[4];
    ppu_->framebuffer = frame;
    ppu_->fb_pitch_bytes = 1088;
    ppu_->render_flags = 9;
    ppu_->obj_plane = frame;
    ppu_->m7_output.factor = 3;
    ppu_->vram_override = ppu_->vram;
    ppu_->margin_left = 64;
    ppu_->presentation.mirror_mask = 3;
    write(0x00, 0x8F);
    ppu_->vram[7] = 1;
    ppu_reset(ppu_);
    EXPECT_EQ(ppu_->framebuffer, frame);
    EXPECT_EQ(ppu_->fb_pitch_bytes, 1088u);
    EXPECT_EQ(ppu_->render_flags, 9u);
    EXPECT_EQ(ppu_->obj_plane, frame);
    EXPECT_EQ(ppu_->m7_output.factor, 3u);
    EXPECT_EQ(ppu_->vram_override, nullptr);
    EXPECT_EQ(ppu_->margin_left, 0);
    EXPECT_EQ(ppu_->presentation.mirror_mask, 0);
    EXPECT_EQ(ppu_->regs.inidisp, 0);
    EXPECT_EQ(ppu_->vram[7], 0);
    EXPECT_EQ(ppu_->vram_step, 1);
    EXPECT_EQ(ppu_->sprite_tracking, 1);
    EXPECT_EQ(ppu_->tracking_line, -1);
}

TEST_F(PpuTest, FrameStartLatches) {
    write(0x02, 0x20);
    write(0x03, 0x01);
    write(0x33, 0x05);
    ppu_->oam_addr = 0x77;
    ppu_->oam_toggle = 1;
    ppu_->oam_high_select = 0;
    EXPECT_EQ(ppu_latch_frame_start(ppu_), 1);
    EXPECT_EQ(ppu_->oam_addr, 0x20);
    EXPECT_EQ(ppu_->oam_toggle, 0);
    EXPECT_EQ(ppu_->oam_high_select, 1);
    ppu_latch_overscan(ppu_);
    EXPECT_EQ(ppu_->overscan_latch, 1);

    write(0x00, 0x80);  // forced blank keeps the OAM address
    ppu_->oam_addr = 0x77;
    ppu_latch_frame_start(ppu_);
    EXPECT_EQ(ppu_->oam_addr, 0x77);
}

TEST_F(PpuTest, Ppu0ChunkRoundTripsThroughTheStateStream) {
    for (int i = 0; i < 64; i++) reinterpret_cast<uint8_t *>(&ppu_->regs)[i] = static_cast<uint8_t>(i * 7 + 1);
    // Only values the register writes can produce round-trip unchanged; a
    // load masks the rest (checked below).
    PpuRegs &r = ppu_->regs;
    for (int i = 0; i < 4; i++) r.hofs[i] &= 0x3FF, r.vofs[i] &= 0x3FF;
    r.m7x &= 0x1FFF, r.m7y &= 0x1FFF, r.m7hofs &= 0x1FFF, r.m7vofs &= 0x1FFF;
    r.fixed_colour &= 0x7FFF;
    r.reserved = 0;
    for (int i = 0; i < PPU_CGRAM_WORDS; i++) ppu_->cgram[i] = static_cast<uint16_t>(i * 0x101 + 3);
    for (int i = 0; i < PPU_OAM_WORDS; i++) ppu_->oam[i] = static_cast<uint16_t>(i * 0x303);
    for (int i = 0; i < PPU_OAM_HIGH_BYTES; i++) ppu_->oam_high[i] = static_cast<uint8_t>(0xC0 + i);
    for (int i = 0; i < PPU_VRAM_WORDS; i++) ppu_->vram[i] = static_cast<uint16_t>(i * 31 + 5);

    std::vector<uint8_t> image(PPU0_CHUNK_BYTES + 16, 0xEE);
    StateStream save;
    state_stream_buffer(&save, image.data(), image.size(), 1);
    ppu_serialize(ppu_, &save);
    ASSERT_EQ(save.error, 0);
    ASSERT_EQ(save.position, static_cast<uint64_t>(PPU0_CHUNK_BYTES));

    const uint8_t head[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(image.data(), head, 8), 0);
    EXPECT_EQ(image[8 + 62], reinterpret_cast<uint8_t *>(&ppu_->regs)[62]);
    EXPECT_EQ(image[72], 3);                       // CGRAM word 0, little-endian
    EXPECT_EQ(image[584 + 2], 0x03);               // OAM word 1 low byte
    EXPECT_EQ(image[584 + 3], 0x03);
    EXPECT_EQ(image[1096], 0xC0);                  // high table
    EXPECT_EQ(image[1128 + 2], (31 + 5) & 0xFF);   // VRAM word 1

    Ppu *loaded = ppu_create();
    ASSERT_NE(loaded, nullptr);
    ppu_reset(loaded);
    loaded->vram_addr = 0x4321;
    loaded->vram_step = 32;
    StateStream load;
    state_stream_buffer(&load, image.data(), image.size(), 0);
    ppu_serialize(loaded, &load);
    EXPECT_EQ(load.error, 0);
    EXPECT_EQ(load.position, static_cast<uint64_t>(PPU0_CHUNK_BYTES));
    EXPECT_EQ(std::memcmp(&loaded->regs, &ppu_->regs, 64), 0);
    EXPECT_EQ(std::memcmp(loaded->cgram, ppu_->cgram, sizeof ppu_->cgram), 0);
    EXPECT_EQ(std::memcmp(loaded->oam, ppu_->oam, sizeof ppu_->oam), 0);
    EXPECT_EQ(std::memcmp(loaded->oam_high, ppu_->oam_high, sizeof ppu_->oam_high), 0);
    EXPECT_EQ(std::memcmp(loaded->vram, ppu_->vram, sizeof ppu_->vram), 0);
    EXPECT_EQ(loaded->vram_addr, 0x4321);  // port latches are not in the chunk
    EXPECT_EQ(loaded->vram_step, 32);

    // A state file is outside input: fields wider than their registers are
    // cut to the register widths on load.
    std::memset(image.data() + 8, 0xFF, 64);
    StateStream wide;
    state_stream_buffer(&wide, image.data(), image.size(), 0);
    ppu_serialize(loaded, &wide);
    EXPECT_EQ(loaded->regs.hofs[3], 0x3FF);
    EXPECT_EQ(loaded->regs.vofs[0], 0x3FF);
    EXPECT_EQ(loaded->regs.m7hofs, 0x1FFF);
    EXPECT_EQ(loaded->regs.m7y, 0x1FFF);
    EXPECT_EQ(loaded->regs.fixed_colour, 0x7FFF);
    EXPECT_EQ(loaded->regs.reserved, 0);
    EXPECT_EQ(loaded->regs.wlog, 0xFFFF);

    // A truncated image sets the stream error and does not crash.
    StateStream shortload;
    state_stream_buffer(&shortload, image.data(), 1000, 0);
    ppu_serialize(loaded, &shortload);
    EXPECT_NE(shortload.error, 0);
    ppu_destroy(loaded);
}

TEST_F(PpuTest, TrailerPartRoundTrips) {
    write(0x02, 0x42);
    write(0x03, 0x01);
    write(0x04, 0x99);
    ppu_->oam_latch = 0x5A;
    ppu_->tracking_line = 77;
    ppu_->sprite_prev_x[127] = -200;
    ppu_->sprite_prev_key[3] = 0x01020304;
    ppu_->sprite_seen[15] = 0x80;
    ppu_->sprite_move_count[127] = 4;
    PpuTrailerState part;
    std::memset(&part, 0xEE, sizeof part);
    ppu_snapshot_save(ppu_, &part);
    EXPECT_EQ(part.unused[0], 0);

    Ppu *other = ppu_create();
    ASSERT_NE(other, nullptr);
    ppu_reset(other);
    ppu_snapshot_load(other, &part);
    EXPECT_EQ(other->oam_addr, 0x42);
    EXPECT_EQ(other->oam_high_select, 1);
    EXPECT_EQ(other->oam_toggle, 1);
    EXPECT_EQ(other->oam_latch, 0x5A);
    EXPECT_EQ(other->tracking_line, 77);
    EXPECT_EQ(other->sprite_prev_x[127], -200);
    EXPECT_EQ(other->sprite_prev_key[3], 0x01020304u);
    EXPECT_EQ(other->sprite_seen[15], 0x80);
    EXPECT_EQ(other->sprite_move_count[127], 4);
    ppu_snapshot_load(other, nullptr);
    ppu_snapshot_save(nullptr, &part);
    ppu_destroy(other);
}

// Through the console's own bus: a DMA upload to VRAM read back through the
// ports, the compiled-code word write, and the counter latch at the exact
// console position ($2137 read and the $4201 bit 7 falling edge).
class PpuBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> rom(0x8000, 0xEA);
        char message[256];
        snes = console_create(rom.data(), rom.size(), CART_LOROM, 0, message, sizeof message);
        ASSERT_NE(snes, nullptr) << message;
        snes_reset(snes, 1);
    }
    void TearDown() override { console_destroy(); }
    void write(uint32_t address, uint8_t value) { snes_write(snes, address, value); }
    uint8_t read(uint32_t address) { return snes_read(snes, address); }

    Snes *snes = nullptr;
};

TEST_F(PpuBusTest, VramUploadByDmaReadsBackThroughThePorts) {
    for (int i = 0; i < 64; i++) snes->wram[0x2000 + i] = static_cast<uint8_t>(i * 5 + 1);
    write(0x2115, 0x80);
    write(0x2116, 0x00);
    write(0x2117, 0x30);
    write(0x4300, 0x01);  // mode 1: $2118/$2119 alternating
    write(0x4301, 0x18);
    write(0x4302, 0x00);
    write(0x4303, 0x20);
    write(0x4304, 0x7E);
    write(0x4305, 64);
    write(0x4306, 0);
    write(0x420B, 0x01);
    EXPECT_EQ(snes->ppu->vram_addr, 0x3020);

    // The port returns the prefetched word and refills it from the address
    // before stepping, so the first word comes twice (the usual dummy read).
    write(0x2116, 0x00);
    write(0x2117, 0x30);
    for (int i = 0; i < 32; i++) {
        int word = i == 0 ? 0 : i - 1;
        EXPECT_EQ(read(0x2139), static_cast<uint8_t>(word * 10 + 1)) << i;
        EXPECT_EQ(read(0x213A), static_cast<uint8_t>(word * 10 + 6)) << i;
    }

    write(0x2116, 0x00);
    write(0x2117, 0x40);
    snes_io_write16(0x2118, 0xA55A);
    EXPECT_EQ(snes->ppu->vram[0x4000], 0xA55A);
    EXPECT_EQ(snes->ppu->vram_addr, 0x4001);
}

TEST_F(PpuBusTest, CounterLatchSeesTheConsolePosition) {
    g_cpu.master_cycles = snes->clock + 20 * SNES_CLOCKS_PER_LINE + 400;
    snes_io_read(0x2137, 0);
    EXPECT_EQ(read(0x213C), 100);
    EXPECT_EQ(read(0x213C), 0);
    EXPECT_EQ(read(0x213D), 20);
    EXPECT_EQ(read(0x213F) & 0x40, 0x40);

    snes_run_clocks_rel(snes, 10 * SNES_CLOCKS_PER_LINE);
    write(0x4201, 0x80);
    write(0x4201, 0x00);  // bit 7 falling: latch like a $2137 read
    EXPECT_EQ(read(0x213D), 30);
}

}  // namespace
