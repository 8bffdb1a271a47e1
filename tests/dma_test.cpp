// General DMA and HDMA through the console bus. The B-bus side is watched
// through the WRAM data port ($2180-$2183): bytes sent to $2180 land in WRAM
// at the port address, and $2181-$2183 move that address, so the port shows
// both what was written and to which B-bus register.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/state_stream.h"
#include "runtime/core/bus.h"
#include "runtime/core/console.h"
#include "runtime/core/dma.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "runtime/ppu/ppu_capture.h"

namespace {

class DmaTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> rom(0x8000);
        // A multiple of an odd number gives neighbouring bytes different values and repeats only
        // after 256, so a shifted copy from ROM shows.
        for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 3 + 1);
        char message[256];
        snes = console_create(rom.data(), rom.size(), CART_LOROM, 0, message, sizeof message);
        ASSERT_NE(snes, nullptr) << message;
        snes_reset(snes, 1);
        dma_diagnostics_reset();
    }
    void TearDown() override { console_destroy(); }

    void write(uint32_t address, uint8_t value) { snes_write(snes, address, value); }
    // The port address has 17 bits: $2183 takes bit 16 alone, which chooses bank $7E or $7F. For
    // example $18000 is sent as $00, $80, $01.
    void set_port(uint32_t address) {
        write(0x2181, address & 0xFF);
        write(0x2182, (address >> 8) & 0xFF);
        write(0x2183, (address >> 16) & 1);
    }
    // Fills $43x0 to $43x6 of one channel; ch 3 gives base $4330, since the shift binds before the
    // OR. In control, bit 7 means B to A, bit 6 indirect HDMA, bit 4 decrement, bit 3 fixed and
    // bits 0-2 the mode. A count of 0 stands for 65,536 bytes in a general DMA; for HDMA, a is the
    // table address.
    void setup_channel(int ch, uint8_t control, uint8_t b_address, uint32_t a, uint16_t count) {
        uint16_t base = static_cast<uint16_t>(0x4300 | ch << 4);
        write(base | 0, control);
        write(base | 1, b_address);
        write(base | 2, a & 0xFF);
        write(base | 3, (a >> 8) & 0xFF);
        write(base | 4, (a >> 16) & 0xFF);
        write(base | 5, count & 0xFF);
        write(base | 6, count >> 8);
    }
    uint8_t *wram() { return snes->wram; }

    Snes *snes = nullptr;
};

TEST_F(DmaTest, RegistersReadBackAndResetToAllOnes) {
    for (int reg = 0; reg < 16; reg++) {
        uint8_t expected = (reg >= 0xC && reg <= 0xE) ? 0x00 : 0xFF;
        EXPECT_EQ(snes_read(snes, 0x4350 | reg), expected) << "register " << reg;
    }
    const uint8_t values[16] = {0x5A, 0x18, 0x34, 0x12, 0x7E, 0x00, 0x10, 0x80,
                                0x00, 0x30, 0x83, 0x42, 0x11, 0x22, 0x33, 0x99};
    for (int reg = 0; reg < 16; reg++) write(0x4330 | reg, values[reg]);
    // What is read differs from what was written in two places: $43xB and $43xF are one byte, so
    // the later $99 replaces $42, and $43xC to $43xE keep nothing and read 0.
    const uint8_t expected[16] = {0x5A, 0x18, 0x34, 0x12, 0x7E, 0x00, 0x10, 0x80,
                                  0x00, 0x30, 0x83, 0x99, 0x00, 0x00, 0x00, 0x99};
    for (int reg = 0; reg < 16; reg++) EXPECT_EQ(snes_read(snes, 0x4330 | reg), expected[reg]) << reg;
    EXPECT_EQ(dma_channel_count(snes->dma, 3), 0x1000);
    const DmaChannel &c = snes->dma->channel[3];
    // $5A is 0101 1010 in binary: from the top, A to B, indirect, bit 5 clear, decrement, fixed,
    // mode 2.
    EXPECT_EQ(c.mode, 2);
    EXPECT_EQ(c.fixed, 1);
    EXPECT_EQ(c.decrement, 1);
    EXPECT_EQ(c.bit5, 0);
    EXPECT_EQ(c.indirect, 1);
    EXPECT_EQ(c.from_b, 0);
}

// Four bytes A to B at $2180 in every mode; the port shows which of
// $2180-$2183 each byte reached.
TEST_F(DmaTest, EveryModeSpreadsBytesOverItsBusPattern) {
    struct Case {
        uint8_t mode;
        uint32_t port_after;
        std::vector<std::pair<uint32_t, uint8_t>> wram;
    };
    // In mode 1 the bytes go to $2180 and $2181 in turn. $A1 lands at $10000 and moves the port to
    // $10001; $A2 replaces its low byte, giving $100A2; $34 lands there; the final $00 to $2181
    // leaves $10000. Mode 4 sends one byte to each of the four registers, which sets the port to
    // $034A2 after the one byte stored.
    const Case cases[] = {
        {0, 0x10004, {{0x10000, 0xA1}, {0x10001, 0xA2}, {0x10002, 0x34}}},
        {1, 0x10000, {{0x10000, 0xA1}, {0x100A2, 0x34}}},
        {2, 0x10004, {{0x10000, 0xA1}, {0x10001, 0xA2}, {0x10002, 0x34}}},
        {3, 0x10000, {{0x10000, 0xA1}, {0x10001, 0xA2}}},
        {4, 0x034A2, {{0x10000, 0xA1}}},
        {5, 0x10000, {{0x10000, 0xA1}, {0x100A2, 0x34}}},
        {6, 0x10004, {{0x10000, 0xA1}, {0x10001, 0xA2}, {0x10002, 0x34}}},
        {7, 0x10000, {{0x10000, 0xA1}, {0x10001, 0xA2}}},
    };
    for (const Case &c : cases) {
        std::memset(wram(), 0, SNES_WRAM_SIZE);
        const uint8_t source[4] = {0xA1, 0xA2, 0x34, 0x00};
        std::memcpy(wram() + 0x1000, source, 4);
        set_port(0x10000);
        setup_channel(0, c.mode, 0x80, 0x7E1000, 4);
        write(0x420B, 0x01);
        EXPECT_EQ(snes->wram_port_addr, c.port_after) << "mode " << int(c.mode);
        for (auto [address, value] : c.wram) EXPECT_EQ(wram()[address], value) << "mode " << int(c.mode);
        EXPECT_EQ(snes->dma->channel[0].position, 0);
        EXPECT_EQ(snes->dma->dma_active, 0);
    }
}

// B to A: reads of $2180 step the port; the pattern decides which A bytes
// they fill.
TEST_F(DmaTest, BToAReadsFollowThePattern) {
    struct Case {
        uint8_t mode;
        std::vector<int> port_units;  // units that read $2180
    };
    // Units that go to $2181-$2183 do not read $2180 and leave the port where it is. Mode 3 uses
    // $2180, $2180, $2181, $2181, so units 0, 1, 4 and 5 of eight read it and get $40 to $43.
    const Case cases[] = {{0, {0, 1, 2, 3, 4, 5, 6, 7}}, {1, {0, 2, 4, 6}}, {3, {0, 1, 4, 5}}, {4, {0, 4}}};
    for (const Case &c : cases) {
        std::memset(wram(), 0, SNES_WRAM_SIZE);
        for (int i = 0; i < 16; i++) wram()[0x18000 + i] = static_cast<uint8_t>(0x40 + i);
        set_port(0x18000);
        setup_channel(1, static_cast<uint8_t>(0x80 | c.mode), 0x80, 0x7E0200, 8);
        write(0x420B, 0x02);
        EXPECT_EQ(snes->wram_port_addr, 0x18000u + c.port_units.size()) << "mode " << int(c.mode);
        for (size_t k = 0; k < c.port_units.size(); k++)
            EXPECT_EQ(wram()[0x200 + c.port_units[k]], 0x40 + k) << "mode " << int(c.mode) << " unit " << k;
    }
}

TEST_F(DmaTest, AddressStepsIncrementDecrementFixedAndWrapInTheBank) {
    struct Case {
        const char *name;
        uint8_t control;
        uint16_t start;
        uint8_t expected[4];
        uint16_t a_after;
    };
    // The address steps after each byte, the last included: decrementing four times from $1003
    // ends at $0FFF. A step over $FFFF comes back to $0000 with the bank unchanged, so $FFFE + 4
    // gives $0002 in bank $7E.
    const Case cases[] = {
        {"increment", 0x00, 0x1000, {0x10, 0x11, 0x12, 0x13}, 0x1004},
        {"decrement", 0x10, 0x1003, {0x13, 0x12, 0x11, 0x10}, 0x0FFF},
        {"fixed", 0x08, 0x1001, {0x11, 0x11, 0x11, 0x11}, 0x1001},
        {"fixed wins over decrement", 0x18, 0x1002, {0x12, 0x12, 0x12, 0x12}, 0x1002},
        {"wrap within the bank", 0x00, 0xFFFE, {0xFE, 0xFF, 0x00, 0x01}, 0x0002},
    };
    for (const Case &c : cases) {
        std::memset(wram(), 0, SNES_WRAM_SIZE);
        for (int i = 0; i < 4; i++) wram()[0x1000 + i] = static_cast<uint8_t>(0x10 + i);
        wram()[0xFFFE] = 0xFE;
        wram()[0xFFFF] = 0xFF;
        wram()[0x0000] = 0x00;
        wram()[0x0001] = 0x01;
        set_port(0x12000);
        setup_channel(2, c.control, 0x80, 0x7E0000 | c.start, 4);
        write(0x420B, 0x04);
        for (int i = 0; i < 4; i++) EXPECT_EQ(wram()[0x12000 + i], c.expected[i]) << c.name << " byte " << i;
        EXPECT_EQ(snes->dma->channel[2].a_address, c.a_after) << c.name;
        EXPECT_EQ(dma_channel_count(snes->dma, 2), 0) << c.name;
        EXPECT_EQ(snes->dma->channel[2].a_bank, 0x7E) << c.name;
    }
}

TEST_F(DmaTest, CountZeroMovesAWholeBank) {
    for (uint32_t i = 0; i < 0x10000; i++) wram()[i] = static_cast<uint8_t>(i * 7 + 3);
    set_port(0x10000);
    setup_channel(0, 0x00, 0x80, 0x7E0000, 0);
    write(0x420B, 0x01);
    EXPECT_EQ(0, std::memcmp(wram() + 0x10000, wram(), 0x10000));
    EXPECT_EQ(snes->wram_port_addr, 0u);  // 65,536 steps wrap the 17-bit port
    EXPECT_EQ(snes->dma->channel[0].a_address, 0x0000);
    EXPECT_EQ(snes->dma->channel[0].gdma_enabled, 0);
}

// $420B charges 12 + per channel (8 + 8 x length) master clocks before the
// bytes move, and runs every enabled channel, lowest first.
TEST_F(DmaTest, GeneralDmaChargesItsCostToTheClock) {
    set_port(0x10000);
    setup_channel(0, 0x00, 0x80, 0x7E1000, 0x10);
    setup_channel(3, 0x00, 0x80, 0x7E2000, 0);
    for (int i = 0; i < 0x10; i++) wram()[0x1000 + i] = static_cast<uint8_t>(0xC0 + i);
    wram()[0x2000] = 0x5D;
    uint64_t clock = snes->clock;
    uint64_t cpu = g_cpu.master_cycles;
    write(0x420B, 0x09);
    // The sum is 12 + 136 + 524,296 = 524,444 clocks. The console and the CPU count master clocks
    // separately, and both must grow by it.
    const uint64_t cost = 12 + (8 + 8 * 0x10) + (8 + 8 * 65536ull);
    EXPECT_EQ(snes->clock - clock, cost);
    EXPECT_EQ(g_cpu.master_cycles - cpu, cost);
    // Channel 3 sends so many bytes that the port wraps: from $10010 they run to $1FFFF and then
    // from $00000 to $0000F, which leaves the bytes of channel 0 at $10000 to $1000F in place for
    // these checks.
    EXPECT_EQ(wram()[0x10000], 0xC0);
    EXPECT_EQ(wram()[0x1000F], 0xCF);
    EXPECT_EQ(wram()[0x10010], 0x5D);  // channel 3 followed channel 0
    EXPECT_EQ(snes->dma->dma_active, 0);
    EXPECT_EQ(dma_step(snes->dma), 0);
}

// HDMA takes priority: at the first HDMA point inside a general DMA (here a
// visible line's H = 1024) each channel that HDMA also uses stops, mid-way or
// before its turn, with its registers where it stopped; other channels run
// whole, and only the bytes moved cost time.
TEST_F(DmaTest, AnHdmaPointEndsTheGeneralDmaOfItsChannels) {
    snes_set_hdma_in_timing(snes, 0);  // the point itself runs no table here
    set_port(0x10000);
    setup_channel(0, 0x00, 0x80, 0x7E1000, 16);
    setup_channel(1, 0x00, 0x80, 0x7E2000, 256);
    setup_channel(2, 0x00, 0x80, 0x7E3000, 16);
    dma_run(snes->dma, 0x06, 1);  // HDMA on channels 1 and 2
    snes->vpos = 10;
    snes->hpos = 0;
    const uint64_t clock = snes->clock;
    write(0x420B, 0x07);
    // Channel 0: 12 + 8 + 16 x 8 = 148 clocks; channel 1 moves its bytes from
    // clock 156 until the point at 1024: 108 of them; channel 2 reaches its
    // set-up (8 clocks) at 1020 and moves none.
    EXPECT_EQ(snes->clock - clock, 156u + 108 * 8 + 8);
    EXPECT_EQ(snes->wram_port_addr, 0x10000u + 16 + 108);
    const DmaChannel *c = snes->dma->channel;
    EXPECT_EQ(c[0].a_address, 0x1010);
    EXPECT_EQ(c[0].count, 0);
    EXPECT_EQ(c[1].a_address, 0x2000 + 108);
    EXPECT_EQ(c[1].count, 256 - 108);
    EXPECT_EQ(c[2].a_address, 0x3000);
    EXPECT_EQ(c[2].count, 16);
    for (int n = 0; n < 3; n++) EXPECT_EQ(c[n].gdma_enabled, 0) << "channel " << n;
    // The next general DMA runs whole again.
    write(0x420B, 0x04);
    // The point of this line has passed and the next is about a line away, far more than the 148
    // clocks this transfer takes. Count and address were left as they stood, so the 16 bytes are
    // sent now.
    EXPECT_EQ(c[2].count, 0);
    EXPECT_EQ(snes->wram_port_addr, 0x10000u + 16 + 108 + 16);
}

// Transfers that only move memory go in runs; each must leave what single
// units leave. With the debug listing on every unit goes singly, so each
// case runs twice from the same start and the PPU record, work RAM and the
// channel records must come out equal.
TEST_F(DmaTest, RunsOfBytesLeaveWhatSingleUnitsLeave) {
    struct Case {
        const char *what;
        uint8_t channels;  // the $420B value
        std::function<void()> setup;
    };
    const Case cases[] = {
        {"ROM to VRAM words, remapped, stepping after the high byte", 0x01,
         [this] {
             // Bits 0-1 of $2115 choose a step of 32 words, so $7FF0 + 32 = $8010 runs past the
             // last VRAM word after one step. The odd count of $301 bytes ends on the low byte of
             // a word.
             write(0x2115, 0x85);
             write(0x2116, 0xF0);
             write(0x2117, 0x7F);
             setup_channel(0, 0x01, 0x18, 0x008F80, 0x0301);
         }},
        {"a fixed WRAM byte to $2119, stepping after the low byte", 0x01,
         [this] {
             // The address steps on writes to $2118 here and the data goes to $2119, so it stays
             // put and the 64 bytes overwrite one another.
             write(0x2115, 0x00);
             setup_channel(0, 0x08, 0x19, 0x7E1234, 0x0040);
         }},
        {"ROM to CGRAM, wrapping the colour address", 0x01,
         [this] {
             // Two bytes make a colour, so $201 bytes are 256 colours and one byte over: the
             // address passes 255, comes round to $F0 and is left between the halves of a colour.
             write(0x2121, 0xF0);
             setup_channel(0, 0x00, 0x22, 0x00A000, 0x0201);
         }},
        {"WRAM to OAM through the high table and round", 0x01,
         [this] {
             write(0x2102, 0xF0);
             write(0x2103, 0x00);
             setup_channel(0, 0x00, 0x04, 0x7E1000, 0x0250);
         }},
        {"ROM to the WRAM port, past the bank's end into the WRAM mirror", 0x01,
         [this] {
             // Half of the $100 bytes come from $FF80 to $FFFF; the source address then wraps to
             // $0000 of bank $00, the mirror of work RAM.
             set_port(0x1F000);
             setup_channel(0, 0x00, 0x80, 0x00FF80, 0x0100);
         }},
        {"WRAM to the WRAM port over its own source", 0x01,
         [this] {
             // The target is one byte ahead of the source, so each read returns the byte just
             // written and the first value spreads over the whole range; a plain block copy would
             // give another result.
             set_port(0x10001);
             setup_channel(0, 0x00, 0x80, 0x7F0000, 0x0100);
         }},
        {"VRAM reads into WRAM, B to A", 0x01,
         [this] {
             write(0x2115, 0x80);
             write(0x2116, 0x10);
             write(0x2117, 0x00);
             setup_channel(0, 0x81, 0x39, 0x7E2000, 0x0101);
         }},
        {"two channels, the second a whole bank of ROM (count 0)", 0x03,
         [this] {
             write(0x2121, 0x00);
             setup_channel(0, 0x00, 0x22, 0x7E0100, 0x0020);
             setup_channel(1, 0x01, 0x18, 0x410000, 0x0000);
         }},
    };
    const size_t ppu_bytes = sizeof(Ppu);
    for (const Case &c : cases) {
        std::vector<uint8_t> ppu[2], wram[2], channels[2];
        uint32_t port[2];
        for (int single = 0; single < 2; single++) {
            // Both passes must begin with an equal console, so the fixture is taken down and set
            // up again by hand; the last one built is released by the normal TearDown.
            TearDown();
            SetUp();
            // An empty value is enough to turn the listing on. It is unset after the transfer, or
            // the next case would run its first pass with single units as well.
            if (single) setenv("TALVEX_DMA_DEBUG", "", 1);
            dma_diagnostics_reset();
            // Without i >> 9 the pattern would repeat every 256 bytes, and a copy misplaced by a
            // multiple of that could pass unseen.
            for (uint32_t i = 0; i < 0x20000; i++) snes->wram[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
            for (int i = 0; i < 0x8000; i++) snes->ppu->vram[i] = static_cast<uint16_t>(i * 0x9E37);
            ::testing::internal::CaptureStderr();
            c.setup();
            write(0x420B, 0x03);
            ::testing::internal::GetCapturedStderr();
            unsetenv("TALVEX_DMA_DEBUG");
            dma_diagnostics_reset();
            const uint8_t *p = reinterpret_cast<const uint8_t *>(snes->ppu);
            ppu[single].assign(p, p + ppu_bytes);
            wram[single].assign(snes->wram, snes->wram + 0x20000);
            const uint8_t *ch = reinterpret_cast<const uint8_t *>(snes->dma->channel);
            channels[single].assign(ch, ch + sizeof snes->dma->channel);
            port[single] = snes->wram_port_addr;
        }
        EXPECT_TRUE(ppu[0] == ppu[1]) << c.what;
        EXPECT_TRUE(wram[0] == wram[1]) << c.what;
        EXPECT_TRUE(channels[0] == channels[1]) << c.what;
        EXPECT_EQ(port[0], port[1]) << c.what;
    }
}

TEST_F(DmaTest, LoRomSourceBelow8000InHighBanksIsReportedOnce) {
    set_port(0x10000);
    setup_channel(0, 0x08, 0x80, 0x801000, 2);
    setup_channel(1, 0x00, 0x80, 0x808000, 2);
    setup_channel(2, 0x08, 0x80, 0x812000, 3);
    ::testing::internal::CaptureStderr();
    // $420B = $06 starts channels 1 and 2. Channel 1 reads $80:8000, which is ROM; channel 0 is
    // started later from $80:1000 and would qualify, but the report has been made by then. The
    // three transfers send 2 + 3 + 2 = 7 bytes.
    write(0x420B, 0x06);  // channel 2 is the first that qualifies
    write(0x420B, 0x01);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[dma] channel 2 armed from $81:2000, which is not ROM on this cartridge "
              "(3 bytes to $2180)\n");
    EXPECT_EQ(snes->wram_port_addr, 0x10007u);  // the transfers still ran
}

// TALVEX_DMA_DEBUG (any value, even empty) lists register writes, the
// channels started toward VRAM/CGRAM and the CGRAM bytes, each kind capped.
TEST_F(DmaTest, DebugSwitchListsConfigurationAndTransfersUpToTheirCaps) {
    auto count_of = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    };
    ::testing::internal::CaptureStderr();
    write(0x4302, 0x00);  // switch off: nothing printed
    std::string quiet = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(quiet, "");

    setenv("TALVEX_DMA_DEBUG", "", 1);
    dma_diagnostics_reset();
    ::testing::internal::CaptureStderr();
    // 45 rounds go past the cap of 40 lines for each kind of register write, and the 60 transfers
    // below go past the caps of 50 channel lines and 30 CGRAM lines.
    for (int i = 0; i < 45; i++) {
        write(0x4302, static_cast<uint8_t>(i));
        write(0x4313, 0x12);
        write(0x4314, 0x7E);
    }
    for (int i = 0; i < 3; i++) wram()[0x1000 + i] = static_cast<uint8_t>(0xA0 + i);
    for (int run = 0; run < 60; run++) {
        setup_channel(0, 0x00, 0x22, 0x7E1000, 2);  // CGRAM data: listed
        setup_channel(1, 0x00, 0x80, 0x7E1000, 1);  // WRAM port: not listed
        write(0x420B, 0x03);
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("TALVEX_DMA_DEBUG");
    dma_diagnostics_reset();

    EXPECT_EQ(count_of(err, "(aAdr_lo)"), 40u);
    EXPECT_EQ(count_of(err, "(aAdr_hi)"), 40u);
    EXPECT_EQ(count_of(err, "(bank)"), 40u);
    EXPECT_EQ(count_of(err, "[DMA_CH"), 50u);
    EXPECT_EQ(count_of(err, "[DMA_CH1]"), 0u);
    EXPECT_EQ(count_of(err, "[DMA_CGRAM]"), 30u);
    // Bytes not written yet still hold $FF from the reset, which is why the low byte gives $FF00
    // first and the high byte of channel 1 gives $12FF.
    EXPECT_NE(err.find("[DMA_CFG] ch0 $432(aAdr_lo)=$00 -> aAdr=$FF00\n"), std::string::npos);
    EXPECT_NE(err.find("[DMA_CFG] ch1 $433(aAdr_hi)=$12 -> aAdr=$12FF\n"), std::string::npos);
    EXPECT_NE(err.find("[DMA_CFG] ch1 $434(bank)=$7E (was $FF) src=$7E:12FF\n"), std::string::npos);
    EXPECT_NE(err.find("[DMA_CH0] mode=0 bAdr=$22 src=7E:1000 size=$0002 vmadd=$0000 fixed=0 dec=0 fromB=0\n"),
              std::string::npos);
    EXPECT_NE(err.find("[DMA_CGRAM] ch0 bAdr=$22 val=$A1 src=7E:1001 fullAddr=7E1001\n"), std::string::npos);
}

TEST_F(DmaTest, NoChannelEnabledCostsTwelveClocksAndMovesNothing) {
    uint64_t clock = snes->clock;
    write(0x420B, 0x00);
    EXPECT_EQ(snes->clock - clock, 12u);
    EXPECT_EQ(snes->dma->dma_active, 0);
}

// Runs HDMA line by line and returns the bytes each line sent to $2180.
std::vector<std::vector<uint8_t>> run_lines(Snes *snes, int lines) {
    std::vector<std::vector<uint8_t>> out;
    for (int line = 0; line < lines; line++) {
        // The bytes are taken from between the port address before and after the line, which needs
        // a port that $2180 alone moves and that does not wrap; a line without a transfer gives an
        // empty vector.
        uint32_t before = snes->wram_port_addr;
        hdma_run_line(snes->dma);
        out.emplace_back(snes->wram + before, snes->wram + snes->wram_port_addr);
    }
    return out;
}

TEST_F(DmaTest, HdmaTablesWriteTheExpectedBytesPerLine) {
    using Lines = std::vector<std::vector<uint8_t>>;
    struct Case {
        const char *name;
        uint8_t control;
        std::vector<uint8_t> table;
        Lines expected;
    };
    // Bit 7 of a line counter asks for a transfer on each of its lines, a plain counter for one on
    // the first. So $83 sends a, b and c on three lines, $03 sends d and then rests for two, and
    // $00 ends the table before x. In the indirect table a pointer follows the counter: $82 with
    // $3200 reads two bytes a line, $11 $22 and then $33 $44.
    const Case cases[] = {
        {"direct, repeat then plain counters",
         0x00,
         {0x83, 'a', 'b', 'c', 0x03, 'd', 0x01, 'e', 0x81, 'f', 0x00, 'x'},
         {{'a'}, {'b'}, {'c'}, {'d'}, {}, {}, {'e'}, {'f'}, {}, {}}},
        {"direct, two bytes per line",
         0x02,
         {0x82, 1, 2, 3, 4, 0x02, 5, 6, 0x00},
         {{1, 2}, {3, 4}, {5, 6}, {}, {}, {}}},
        {"indirect with repeat",
         0x42,
         {0x82, 0x00, 0x32, 0x01, 0x10, 0x33, 0x00},
         {{0x11, 0x22}, {0x33, 0x44}, {0x55, 0x66}, {}, {}}},
        {"first line counter 0", 0x00, {0x00, 'z'}, {{}, {}, {}}},
    };
    for (const Case &c : cases) {
        std::memset(wram(), 0, SNES_WRAM_SIZE);
        std::memcpy(wram() + 0x3000, c.table.data(), c.table.size());
        const uint8_t data1[4] = {0x11, 0x22, 0x33, 0x44}, data2[2] = {0x55, 0x66};
        std::memcpy(wram() + 0x3200, data1, 4);
        std::memcpy(wram() + 0x3310, data2, 2);
        set_port(0x14000);
        setup_channel(4, c.control, 0x80, 0x7E3000, 0);
        write(0x4347, 0x7E);  // indirect bank
        // dma_run marks a channel that it newly enables as pending, and the frame start clears the
        // mark, so the first entry is read there and the first line can already transfer.
        dma_run(snes->dma, 0x10, 1);
        hdma_init_frame(snes->dma);
        EXPECT_EQ(dma_get_hdma_pending(snes->dma), 0) << c.name;
        EXPECT_EQ(run_lines(snes, static_cast<int>(c.expected.size())), c.expected) << c.name;
        EXPECT_EQ(snes->dma->channel[4].terminated, 1) << c.name;
    }
}

// Frame-start initialisation moves the table address to A + 1 before it reads
// the first line counter at A; a table laid over the channel's own $43x8
// register shows the order.
TEST_F(DmaTest, HdmaFrameStartSetsTheTableAddressBeforeReadingTheCounter) {
    // $43x8 is the low byte of the channel's table address. With the address set to $4328 + 1
    // first, the counter reads back $29; read earlier, the register would still give $FF from the
    // reset.
    setup_channel(2, 0x00, 0x80, 0x004328, 0);
    dma_run(snes->dma, 0x04, 1);
    hdma_init_frame(snes->dma);
    const DmaChannel &c = snes->dma->channel[2];
    EXPECT_EQ(c.line_counter, 0x29);
    EXPECT_EQ(c.table_address, 0x4329);
    EXPECT_EQ(c.terminated, 0);
    EXPECT_EQ(c.do_transfer, 1);
}

// Enabled mid-frame, a channel reads its first entry on its next HDMA line
// and transfers from the line after; the timing engine drives the lines.
TEST_F(DmaTest, HdmaEnabledMidFrameStartsOnTheNextLine) {
    const uint8_t table[] = {0x02, 0xAA, 0x01, 0xBB, 0x00};
    std::memcpy(wram() + 0x3000, table, sizeof table);
    set_port(0x15000);
    setup_channel(6, 0x00, 0x80, 0x7E3000, 0);
    snes_run_clocks_rel(snes, 100 * SNES_CLOCKS_PER_LINE);
    ASSERT_EQ(snes->vpos, 100);
    write(0x420C, 0x40);
    EXPECT_EQ(dma_get_hdma_pending(snes->dma), 0x40);
    snes_run_clocks_rel(snes, SNES_CLOCKS_PER_LINE);  // line 100: reads the entry
    EXPECT_EQ(dma_get_hdma_pending(snes->dma), 0);
    EXPECT_EQ(snes->wram_port_addr, 0x15000u);
    snes_run_clocks_rel(snes, 3 * SNES_CLOCKS_PER_LINE);  // lines 101-103
    EXPECT_EQ(snes->wram_port_addr, 0x15002u);
    EXPECT_EQ(wram()[0x15000], 0xAA);
    EXPECT_EQ(wram()[0x15001], 0xBB);
    // The next frame starts the table over from the top.
    snes_run_clocks_rel(snes, (262 - 104) * SNES_CLOCKS_PER_LINE + SNES_HDMA_HPOS + 1);
    EXPECT_EQ(snes->vpos, 0);
    EXPECT_EQ(snes->wram_port_addr, 0x15003u);
    EXPECT_EQ(wram()[0x15002], 0xAA);
}

// The PPU register trace tells CPU, DMA and HDMA writes apart.
TEST_F(DmaTest, TransfersTagTheirPpuWritesBySource) {
    reg_trace_reset();
    // The first two bytes feed the general DMA. The rest, from $3002, is an HDMA table: one line
    // with $0F, then the end.
    const uint8_t bytes[] = {0x12, 0x01, 0x01, 0x0F, 0x00};
    std::memcpy(wram() + 0x3000, bytes, sizeof bytes);
    setup_channel(0, 0x00, 0x0D, 0x7E3000, 2);  // two bytes to $210D
    write(0x420B, 0x01);
    write(0x2100, 0x80);
    setup_channel(1, 0x00, 0x00, 0x7E3002, 0);  // HDMA: one byte to $2100
    dma_run(snes->dma, 0x02, 1);
    hdma_init_frame(snes->dma);
    hdma_run_line(snes->dma);
    EXPECT_EQ(ppu_capture_source(), PPU_SOURCE_CPU);

    RegTraceEntry all[16], items[16];
    uint32_t total = reg_trace_collect(runtime_frame_counter(), all, 16, nullptr);
    uint32_t n = 0;
    for (uint32_t i = 0; i < total; i++)  // leave out the CPU-register entry of $420B
        if ((all[i].address & 0xFF00) == 0x2100) items[n++] = all[i];
    ASSERT_EQ(n, 4u);
    const struct {
        uint16_t address;
        uint8_t value, source;
    } expected[] = {{0x210D, 0x12, PPU_SOURCE_DMA}, {0x210D, 0x01, PPU_SOURCE_DMA},
                    {0x2100, 0x80, PPU_SOURCE_CPU}, {0x2100, 0x0F, PPU_SOURCE_HDMA}};
    for (uint32_t i = 0; i < n; i++) {
        EXPECT_EQ(items[i].address, expected[i].address) << i;
        EXPECT_EQ(items[i].value, expected[i].value) << i;
        EXPECT_EQ(items[i].source, expected[i].source) << i;
    }
}

TEST_F(DmaTest, HdmaDisableClearsAPendingStart) {
    dma_run(snes->dma, 0x03, 1);
    EXPECT_EQ(dma_get_hdma_pending(snes->dma), 0x03);
    dma_run(snes->dma, 0x03, 1);  // already enabled: nothing new pending
    // The mask names the channels that stay enabled; channel 1 is left out and loses its pending
    // start, while channel 0 keeps the one from the first call.
    dma_run(snes->dma, 0x01, 1);
    EXPECT_EQ(dma_get_hdma_pending(snes->dma), 0x01);
    EXPECT_EQ(snes->dma->channel[1].hdma_enabled, 0);
}

void fill_channels(Dma *dma) {
    uint8_t *bytes = reinterpret_cast<uint8_t *>(dma->channel);
    for (size_t i = 0; i < sizeof dma->channel; i++) bytes[i] = static_cast<uint8_t>(i * 5 + 1);
    for (DmaChannel &c : dma->channel) {
        // A load brings these fields into their ranges, so larger values would not come back as
        // saved and the comparisons would fail.
        c.mode &= 7;
        c.position &= 3;
    }
    dma->dma_wait = 22;
    dma->dma_active = 1;
}

TEST_F(DmaTest, StateSectionRoundTripsIn222Bytes) {
    Dma *dma = snes->dma;
    fill_channels(dma);
    Dma saved = *dma;
    std::vector<uint8_t> image(DMA_SECTION_BYTES + 16, 0xCC);
    StateStream out;
    state_stream_buffer(&out, image.data(), image.size(), 1);
    dma_save_load(dma, &out);
    ASSERT_FALSE(out.error);
    // 222 bytes are eight channel records of 26 bytes, 208 in all, and a tail of 14.
    ASSERT_EQ(out.position, 222u);
    EXPECT_EQ(0, std::memcmp(image.data(), dma->channel, 208));
    // In the tail the wait count is a little-endian 32-bit value at offset 2 and the active flag
    // follows at offset 6; the other bytes are 0.
    const uint8_t tail[14] = {0, 0, 22, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(image.data() + 208, tail, sizeof tail));

    dma_reset(dma);
    StateStream in;
    state_stream_buffer(&in, image.data(), image.size(), 0);
    dma_save_load(dma, &in);
    ASSERT_FALSE(in.error);
    EXPECT_EQ(in.position, 222u);
    EXPECT_EQ(0, std::memcmp(dma->channel, saved.channel, sizeof saved.channel));
    EXPECT_EQ(dma->dma_wait, 22u);
    EXPECT_EQ(dma->dma_active, 1);
}

TEST_F(DmaTest, OlderSectionIsRecognisedByThePpuHeadBehindIt) {
    Dma *dma = snes->dma;
    fill_channels(dma);
    Dma saved = *dma;
    // The older section lacks the two bytes before the wait count: the count is at 208, the flag
    // at 212, and the section ends at 216. The buffer holds 256 bytes, enough for the newer 222,
    // so the length cannot decide and the PPU head at 216 must.
    std::vector<uint8_t> image(216 + 8 + 32, 0);
    std::memcpy(image.data(), dma->channel, 208);
    const uint8_t wait[4] = {0x14, 0, 0, 0};
    std::memcpy(image.data() + 208, wait, 4);
    image[212] = 1;
    const uint8_t head[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};  // size 66,656
    std::memcpy(image.data() + 216, head, 8);
    dma_reset(dma);
    StateStream in;
    state_stream_buffer(&in, image.data(), image.size(), 0);
    dma_save_load(dma, &in);
    ASSERT_FALSE(in.error);
    EXPECT_EQ(in.position, 216u);
    EXPECT_EQ(0, std::memcmp(dma->channel, saved.channel, sizeof saved.channel));
    EXPECT_EQ(dma->dma_wait, 0x14u);
    EXPECT_EQ(dma->dma_active, 1);
}

TEST_F(DmaTest, TruncatedOrDamagedSectionIsHarmless) {
    Dma *dma = snes->dma;
    Dma before = *dma;
    std::vector<uint8_t> image(100, 0xAB);
    StateStream in;
    state_stream_buffer(&in, image.data(), image.size(), 0);
    dma_save_load(dma, &in);
    EXPECT_TRUE(in.error);
    // A section cut short must change nothing, not even the channels whose bytes were there: 100
    // bytes hold three whole records.
    EXPECT_EQ(0, std::memcmp(dma, &before, sizeof before));

    // Out-of-range mode and position bytes, and an odd wait count.
    std::vector<uint8_t> bad(DMA_SECTION_BYTES, 0xFF);
    StateStream in2;
    state_stream_buffer(&in2, bad.data(), bad.size(), 0);
    dma_save_load(dma, &in2);
    ASSERT_FALSE(in2.error);
    for (const DmaChannel &c : dma->channel) {
        EXPECT_LT(c.mode, 8);
        EXPECT_LT(c.position, 4);
    }
    EXPECT_LE(dma->dma_wait, 30u);
    // Eight channels of 65,535 units at four steps each, then idle.
    int steps = 0;
    while (dma_step(dma) && steps < 10000000) steps++;
    // At most 8 x 65,535 x 4 = 2,097,120 steps are needed, so reaching ten million means that the
    // transfer does not end.
    EXPECT_LT(steps, 10000000);
}

}  // namespace
