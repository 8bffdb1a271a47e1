// SA-1: the S-CPU's map (bank registers, vector switches, I-RAM and BW-RAM
// protection), CCNT hold and release, the SA-1 side's registers (arithmetic,
// bit reader, timer, interrupts and their vectors), DMA, type-1 and type-2
// character conversion, and the save-state section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/state_stream.h"
#include "play/savestate.h"
#include "runtime/coproc/sa1.h"
#include "runtime/core/bus.h"
#include "runtime/core/cart.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "support/test_console.h"

namespace {

// CIWP = $FF, then loop: INC $0600; BRA loop.
const uint8_t kCounterProgram[] = {0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xEE, 0x00, 0x06, 0x80, 0xFB};

uint8_t rom_byte(uint32_t offset) { return static_cast<uint8_t>(offset * 7 + (offset >> 9) + (offset >> 20)); }

struct Sa1Fixture : testing::Test {
    std::vector<uint8_t> rom = std::vector<uint8_t>(8u << 20);
    std::vector<uint8_t> bwram = std::vector<uint8_t>(0x40000);
    Sa1State *s = nullptr;

    void SetUp() override {
        for (uint32_t i = 0; i < rom.size(); i++) rom[i] = rom_byte(i);
        s = sa1_create(rom.data(), uint32_t(rom.size()), bwram.data(), uint32_t(bwram.size()));
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override { sa1_destroy(s); }

    // A write as the SA-1's program makes it.
    void sa1_poke(uint16_t address, uint8_t value) { sa1_bus_write(s, address, value); }
    uint8_t sa1_peek(uint16_t address) { return sa1_bus_read(s, address); }
    // Loads a program into I-RAM and releases the SA-1 at it.
    template <size_t N>
    void start_program(uint16_t at, const uint8_t (&code)[N]) {
        std::memcpy(s->iram + at, code, N);
        release_at(at);
    }
    void start_program(uint16_t at, std::initializer_list<uint8_t> code) {
        std::memcpy(s->iram + at, code.begin(), code.size());
        release_at(at);
    }
    void release_at(uint16_t at) {
        sa1_write_register(s, 0x2203, uint8_t(at));
        sa1_write_register(s, 0x2204, uint8_t(at >> 8));
        sa1_write_register(s, 0x2200, 0x00);
    }
};

TEST_F(Sa1Fixture, RomThroughTheBankRegistersAndTheVectorSwitches) {
    struct Case { uint8_t reg_2221; uint32_t address; uint32_t offset; };
    const Case cases[] = {
        {0x01, 0x008000, 0x000000}, {0x01, 0x208000, 0x100000}, {0x85, 0x208000, 0x500000},
        {0x01, 0x808000, 0x200000}, {0x01, 0xA0FFFF, 0x307FFF}, {0x85, 0xD01234, 0x501234},
        {0x01, 0xC00010, 0x000010}, {0x01, 0x3F8000, 0x1F8000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " DXB " << int(c.reg_2221));
        sa1_write_register(s, 0x2221, c.reg_2221);
        uint8_t bank = uint8_t(c.address >> 16);
        uint16_t address = uint16_t(c.address);
        EXPECT_EQ(sa1_cpu_read(s, bank, address, 0x11), rom_byte(c.offset));
        EXPECT_EQ(sa1_cpu_pointer(s, bank, address), rom.data() + c.offset);
    }
    // NVSW and IVSW hand the S-CPU SNV and SIV instead of the ROM vectors.
    EXPECT_EQ(sa1_cpu_read(s, 0x00, 0xFFEA, 0), rom_byte(0x7FEA));
    sa1_poke(0x220C, 0x34);
    sa1_poke(0x220D, 0x12);
    sa1_poke(0x220E, 0x78);
    sa1_poke(0x220F, 0x56);
    sa1_poke(0x2209, 0x50);
    EXPECT_EQ(sa1_cpu_read(s, 0x00, 0xFFEA, 0), 0x34);
    EXPECT_EQ(sa1_cpu_read(s, 0x80, 0xFFEB, 0), 0x12);
    EXPECT_EQ(sa1_cpu_read(s, 0x00, 0xFFEE, 0), 0x78);
    EXPECT_EQ(sa1_cpu_pointer(s, 0x00, 0xFFEA), nullptr);
    EXPECT_EQ(sa1_cpu_read(s, 0x00, 0x2300, 0), 0x50);  // IVSW, NVSW in the status
    sa1_poke(0x2209, 0x00);
    EXPECT_EQ(sa1_cpu_read(s, 0x00, 0xFFEA, 0), rom_byte(0x7FEA));
    // Unmapped space answers the open bus; a null record is harmless.
    EXPECT_EQ(sa1_cpu_read(s, 0x50, 0x0000, 0x5A), 0x5A);
    EXPECT_EQ(sa1_cpu_read(s, 0x00, 0x2301, 0x5B), 0x5B);
    EXPECT_EQ(sa1_cpu_read(nullptr, 0x00, 0x8000, 0x5C), 0x5C);
    EXPECT_EQ(sa1_cpu_pointer(nullptr, 0x00, 0x8000), nullptr);
    EXPECT_FALSE(sa1_irq_pending(nullptr));
}

TEST_F(Sa1Fixture, IramAndBwramWriteProtection) {
    // SIWP bit 1 guards $3100-$31FF.
    sa1_cpu_write(s, 0x00, 0x3100, 0xAA);
    EXPECT_EQ(s->iram[0x100], 0);
    sa1_cpu_write(s, 0x00, 0x2229, 0x02);
    sa1_cpu_write(s, 0x00, 0x3100, 0xAA);
    sa1_cpu_write(s, 0x00, 0x3200, 0xBB);
    EXPECT_EQ(s->iram[0x100], 0xAA);
    EXPECT_EQ(s->iram[0x200], 0);
    EXPECT_EQ(sa1_cpu_read(s, 0x80, 0x3100, 0), 0xAA);

    // BWPA 15 after reset protects all BW-RAM until SBWE or CBWE is set.
    sa1_cpu_write(s, 0x40, 0x0000, 0x11);
    sa1_cpu_write(s, 0x41, 0xFFFF, 0x12);
    EXPECT_EQ(bwram[0x00000], 0);
    EXPECT_EQ(bwram[0x1FFFF], 0);
    sa1_cpu_write(s, 0x00, 0x2226, 0x80);  // SBWE
    sa1_cpu_write(s, 0x40, 0x0000, 0x11);
    EXPECT_EQ(bwram[0], 0x11);
    sa1_cpu_write(s, 0x00, 0x2226, 0x00);
    sa1_poke(0x2227, 0x80);  // CBWE
    sa1_cpu_write(s, 0x40, 0x0001, 0x22);
    EXPECT_EQ(bwram[1], 0x22);
    sa1_poke(0x2227, 0x00);
    // BWPA 0 protects only the first 256 bytes; the window follows BMAPS.
    sa1_cpu_write(s, 0x00, 0x2228, 0x00);
    sa1_cpu_write(s, 0x40, 0x00FF, 0x33);
    sa1_cpu_write(s, 0x40, 0x0100, 0x44);
    EXPECT_EQ(bwram[0xFF], 0);
    EXPECT_EQ(bwram[0x100], 0x44);
    sa1_cpu_write(s, 0x00, 0x2224, 0x03);
    sa1_cpu_write(s, 0x00, 0x6005, 0x55);
    EXPECT_EQ(bwram[0x6005], 0x55);
    EXPECT_EQ(sa1_cpu_pointer(s, 0x00, 0x6005), bwram.data() + 0x6005);
}

TEST_F(Sa1Fixture, CcntHoldsReleasesAndRestartsTheCore) {
    // CIWP = $FF; loop: INC $0600; BRA loop.
    start_program(0x0400, kCounterProgram);
    EXPECT_EQ(s->core->pc, 0x0400);
    sa1_run_to_clock(s, 2000);
    uint8_t count = s->iram[0x600];
    EXPECT_GT(count, 0);

    // Held: no instructions, 2 master clocks per idle step, the timer counting.
    sa1_write_register(s, 0x2200, 0x20);
    uint64_t insns = s->insn_count, clock = s->clock;
    uint32_t h = s->h_counter;
    sa1_run_to_clock(s, clock + 7);
    EXPECT_EQ(s->clock, clock + 8);
    EXPECT_EQ(s->insn_count, insns);
    EXPECT_EQ(s->iram[0x600], count);
    EXPECT_EQ(s->h_counter, (h + 8) % 1364);

    // Release restarts at CRV with PB = DB = 0 and CIWP cleared.
    s->core->db = 0x7E;
    sa1_write_register(s, 0x2200, 0x00);
    EXPECT_EQ(s->core->pc, 0x0400);
    EXPECT_EQ(s->core->db, 0);
    EXPECT_EQ(s->reg[SA1_R_CIWP], 0);
    sa1_run_to_clock(s, s->clock + 200);
    uint16_t pc = s->core->pc;
    EXPECT_NE(pc, 0x0400);
    // CCNT written with bit 5 clear while running does not reset the core.
    sa1_write_register(s, 0x2200, 0x05);
    EXPECT_EQ(s->core->pc, pc);
    EXPECT_EQ(sa1_peek(0x2301) & 15, 5);
}

TEST_F(Sa1Fixture, InterruptsUseTheirVectorRegistersAndFlags) {
    // Main: CIWP = $FF, CIE = $F0 (all enables), CLI, then spin.
    // IRQ handler at $0500: INC $0600; CIC all; SCNT bit 7 (IRQ to S-CPU); RTI.
    // NMI handler at $0580: INC $0601; RTI (the NMI flag stays set).
    const uint8_t irq[] = {0xEE, 0x00, 0x06, 0xA9, 0xF0, 0x8D, 0x0B, 0x22, 0xA9, 0x80, 0x8D, 0x09, 0x22, 0x40};
    const uint8_t nmi[] = {0xEE, 0x01, 0x06, 0x40};
    std::memcpy(s->iram + 0x500, irq, sizeof irq);
    std::memcpy(s->iram + 0x580, nmi, sizeof nmi);
    sa1_write_register(s, 0x2207, 0x00);
    sa1_write_register(s, 0x2208, 0x05);
    sa1_write_register(s, 0x2205, 0x80);
    sa1_write_register(s, 0x2206, 0x05);
    start_program(0x0400, {0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xA9, 0xF0, 0x8D, 0x0A, 0x22, 0x58, 0x80, 0xFE});
    sa1_run_to_clock(s, 1000);
    EXPECT_EQ(s->iram[0x600], 0);
    EXPECT_FALSE(sa1_irq_pending(s));

    // IRQ from the S-CPU (CCNT bit 7): one entry at CIV, flag cleared by CIC.
    sa1_write_register(s, 0x2200, 0x80);
    EXPECT_EQ(sa1_peek(0x2301) & 0x80, 0x80);
    sa1_run_to_clock(s, s->clock + 2000);
    EXPECT_EQ(s->iram[0x600], 1);
    EXPECT_EQ(sa1_peek(0x2301) & 0x80, 0);
    // The SA-1's IRQ towards the S-CPU waits for SIE.
    EXPECT_EQ(sa1_cpu_read(s, 0x00, 0x2300, 0) & 0x80, 0x80);
    EXPECT_FALSE(sa1_irq_pending(s));
    sa1_write_register(s, 0x2201, 0x80);
    EXPECT_TRUE(sa1_irq_pending(s));
    sa1_write_register(s, 0x2202, 0x80);
    EXPECT_FALSE(sa1_irq_pending(s));

    // NMI (CCNT bit 4): one entry at CNV per request, though the flag stays set.
    sa1_write_register(s, 0x2200, 0x10);
    sa1_run_to_clock(s, s->clock + 2000);
    EXPECT_EQ(s->iram[0x601], 1);
    EXPECT_EQ(sa1_peek(0x2301) & 0x10, 0x10);
    sa1_write_register(s, 0x2200, 0x10);
    sa1_run_to_clock(s, s->clock + 2000);
    EXPECT_EQ(s->iram[0x601], 2);
}

TEST_F(Sa1Fixture, ArithmeticUnit) {
    struct Case { uint8_t mcnt; uint16_t a, b; uint64_t mr; uint8_t overflow; };
    const Case cases[] = {
        {0x00, 1234, uint16_t(-567), 0xFFF552E2ull, 0},                  // signed multiply
        {0x00, 0x8000, 0x8000, 0x40000000ull, 0},
        {0x01, 100, 7, (2ull << 16) | 14, 0},                            // 100 / 7 = 14 r 2
        {0x01, uint16_t(-100), 7, (5ull << 16) | uint16_t(-15), 0},     // -100 = -15 x 7 + 5
        {0x01, 1234, 0, (1234ull << 16) | 0xFFFF, 0},                   // divide by zero
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mcnt) << " " << c.a << " " << c.b);
        sa1_poke(0x2250, c.mcnt);
        sa1_poke(0x2251, uint8_t(c.a));
        sa1_poke(0x2252, uint8_t(c.a >> 8));
        sa1_poke(0x2253, uint8_t(c.b));
        sa1_poke(0x2254, uint8_t(c.b >> 8));
        uint64_t mr = 0;
        for (int i = 4; i >= 0; i--) mr = mr << 8 | sa1_peek(uint16_t(0x2306 + i));
        EXPECT_EQ(mr, c.mr);
        EXPECT_EQ(sa1_peek(0x230B), c.overflow << 7);
    }
    // Cumulative sum: starts from 0 when chosen, sums 40 bits, flags overflow.
    sa1_poke(0x2250, 0x02);
    for (int i = 0; i < 3; i++) {
        sa1_poke(0x2251, 0x00);
        sa1_poke(0x2252, 0x80);
        sa1_poke(0x2253, 0x00);
        sa1_poke(0x2254, 0x80);  // -32768 x -32768 = $40000000 each
    }
    EXPECT_EQ(sa1_peek(0x2309), 0xC0);
    EXPECT_EQ(sa1_peek(0x230A), 0x00);
    EXPECT_EQ(sa1_peek(0x230B), 0);
    for (int i = 0; i < 509; i++) sa1_poke(0x2254, 0x80);  // 512 x $40000000 = 2^39
    EXPECT_EQ(sa1_peek(0x230B), 0x80);
}

TEST_F(Sa1Fixture, VariableLengthBitReader) {
    // ROM bytes at $00:8000 onwards (offset 0): the reader takes 16 bits from
    // the current bit position.
    auto stream = [&](uint32_t bit) {
        uint32_t bits = rom_byte(bit / 8) | rom_byte(bit / 8 + 1) << 8 | rom_byte(bit / 8 + 2) << 16;
        return uint16_t(bits >> (bit & 7));
    };
    auto vdp = [&] { uint8_t lo = sa1_peek(0x230C); return uint16_t(lo | sa1_peek(0x230D) << 8); };
    sa1_poke(0x2258, 0x85);  // auto-increment, 5 bits
    sa1_poke(0x2259, 0x00);
    sa1_poke(0x225A, 0x80);
    sa1_poke(0x225B, 0x00);
    for (uint32_t bit = 0; bit < 40; bit += 5) EXPECT_EQ(vdp(), stream(bit)) << bit;
    // Fixed mode: each VBD write moves on; reads do not. Length 0 means 16.
    sa1_poke(0x225B, 0x00);
    sa1_poke(0x2258, 0x03);
    EXPECT_EQ(vdp(), stream(3));
    EXPECT_EQ(vdp(), stream(3));
    sa1_poke(0x2258, 0x00);
    EXPECT_EQ(vdp(), stream(19));
}

TEST_F(Sa1Fixture, TimerMatchesAsIfCountedClockByClock) {
    struct Case { uint8_t tmc; uint16_t hcnt, vcnt; };
    const Case cases[] = {{0x01, 100, 0}, {0x02, 0, 3}, {0x03, 200, 2}, {0x83, 300, 1}, {0x81, 400, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "TMC " << int(c.tmc) << " H " << c.hcnt << " V " << c.vcnt);
        Sa1State *one = sa1_create(nullptr, 0, nullptr, 0), *bulk = sa1_create(nullptr, 0, nullptr, 0);
        for (Sa1State *t : {one, bulk}) {
            sa1_bus_write(t, 0x2212, uint8_t(c.hcnt));
            sa1_bus_write(t, 0x2213, uint8_t(c.hcnt >> 8));
            sa1_bus_write(t, 0x2214, uint8_t(c.vcnt));
            sa1_bus_write(t, 0x2215, uint8_t(c.vcnt >> 8));
            sa1_bus_write(t, 0x2210, c.tmc);
        }
        // Chunks of clocks: counting one at a time and advancing at once
        // must agree on the position and on whether the match fell inside.
        const uint64_t steps[] = {1, 7, 100, 1363, 5000, 2, 30000, 1364};
        int matches = 0;
        for (int round = 0; round < 64; round++) {
            uint64_t n = steps[round % 8];
            for (uint64_t i = 0; i < n; i++) sa1_timer_advance(one, 1);
            sa1_timer_advance(bulk, n);
            ASSERT_EQ(one->reg[SA1_R_TIMER_IRQ], bulk->reg[SA1_R_TIMER_IRQ]) << "round " << round;
            ASSERT_EQ(one->h_counter, bulk->h_counter);
            ASSERT_EQ(one->v_counter, bulk->v_counter);
            matches += one->reg[SA1_R_TIMER_IRQ];
            one->reg[SA1_R_TIMER_IRQ] = bulk->reg[SA1_R_TIMER_IRQ] = 0;
        }
        EXPECT_GT(matches, 0);
        sa1_destroy(one);
        sa1_destroy(bulk);
    }
}

// Timer interrupts taken by the SA-1's program: one long run and the same
// time in uneven slices leave the same state, and the count of entries is
// the number of matches the time holds.
TEST_F(Sa1Fixture, TimerInterruptsAlikeInOneRunAndInSlices) {
    // IRQ handler at $0500: a 16-bit count at $0600; LDA #$40; STA $220B
    // (CIC: timer flag); RTI.
    // Main at $0400: CIWP = $FF; HCNT, VCNT; TMC; CIE = $40 (timer); CLI;
    // then INC $0602; BRA back.
    const uint8_t handler[] = {0xEE, 0x00, 0x06, 0xD0, 0x03, 0xEE, 0x01, 0x06, 0xA9, 0x40, 0x8D, 0x0B, 0x22, 0x40};
    struct Case { uint8_t tmc; uint16_t hcnt, vcnt; uint16_t entries; };
    const Case cases[] = {{0x01, 100, 0, 524}, {0x02, 0, 3, 2}, {0x03, 200, 2, 2}, {0x83, 300, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "TMC " << int(c.tmc));
        const uint8_t main_program[] = {0xA9, 0xFF, 0x8D, 0x2A, 0x22,                          // CIWP
                                        0xA9, uint8_t(c.hcnt), 0x8D, 0x12, 0x22,               // HCNT low
                                        0xA9, uint8_t(c.hcnt >> 8), 0x8D, 0x13, 0x22,          // HCNT high
                                        0xA9, uint8_t(c.vcnt), 0x8D, 0x14, 0x22,               // VCNT low
                                        0xA9, c.tmc, 0x8D, 0x10, 0x22,                         // TMC
                                        0xA9, 0x40, 0x8D, 0x0A, 0x22,                          // CIE
                                        0x58, 0xEE, 0x02, 0x06, 0x80, 0xFB};                   // CLI; loop
        Sa1State *sliced = sa1_create(rom.data(), uint32_t(rom.size()), bwram.data(), uint32_t(bwram.size()));
        for (Sa1State *t : {s, sliced}) {
            sa1_reset(t);
            std::memcpy(t->iram + 0x500, handler, sizeof handler);
            std::memcpy(t->iram + 0x400, main_program, sizeof main_program);
            sa1_write_register(t, 0x2207, 0x00);
            sa1_write_register(t, 0x2208, 0x05);
            sa1_write_register(t, 0x2203, 0x00);
            sa1_write_register(t, 0x2204, 0x04);
            sa1_write_register(t, 0x2200, 0x00);
        }
        const uint64_t end = 2 * 357368;
        sa1_run_to_clock(s, end);
        const uint64_t slices[] = {1, 3, 7, 50, 1363, 13};
        for (int i = 0; sliced->clock < end; i++) sa1_run_to_clock(sliced, std::min(end, sliced->clock + slices[i % 6]));
        std::vector<uint8_t> a(SA1_STATE_BYTES), b(SA1_STATE_BYTES);
        StateStream sa{}, sb{};
        state_stream_buffer(&sa, a.data(), a.size(), 1);
        state_stream_buffer(&sb, b.data(), b.size(), 1);
        sa1_serialize(s, &sa);
        sa1_serialize(sliced, &sb);
        EXPECT_TRUE(a == b);
        EXPECT_EQ(s->iram[0x600] | s->iram[0x601] << 8, c.entries);
        sa1_destroy(sliced);
    }
}

TEST_F(Sa1Fixture, NormalDmaOfDtcZeroCopies65536Bytes) {
    sa1_poke(0x2230, 0x80);  // DMA on, ROM to I-RAM
    for (uint16_t a = 0x2232; a <= 0x2235; a++) sa1_poke(a, 0);
    sa1_poke(0x2234, 0xC0);  // SDA $C0:0000 (ROM offset 0 through CXB)
    sa1_poke(0x2236, 0x00);  // DDA $000000: starts the transfer
    EXPECT_EQ(s->cycle_carry, 65536u);
    EXPECT_EQ(sa1_peek(0x2301) & 0x20, 0x20);  // DMA IRQ flag
    EXPECT_EQ(le_get32(s->reg + SA1_R_SDA), 0xC10000u);
    EXPECT_EQ(le_get32(s->reg + SA1_R_DDA), 0x010000u);
    EXPECT_EQ(le_get16(s->reg + SA1_R_DTC), 0);
    // I-RAM holds the last 2 KiB copied: ROM offsets $F800-$FFFF.
    for (uint32_t i = 0; i < 2048; i += 97) EXPECT_EQ(s->iram[i], rom_byte(0xF800 + i)) << i;
    // I-RAM to BW-RAM starts at the DDA high byte and respects CBWE.
    sa1_poke(0x2227, 0x80);
    sa1_poke(0x2230, 0x86);
    sa1_poke(0x2238, 0x10);
    sa1_poke(0x2239, 0x00);
    sa1_poke(0x2232, 0x00);
    sa1_poke(0x2233, 0x00);
    sa1_poke(0x2234, 0x00);
    sa1_poke(0x2235, 0x20);
    sa1_poke(0x2236, 0x00);
    EXPECT_EQ(bwram[0x20], 0);
    sa1_poke(0x2237, 0x00);
    EXPECT_EQ(std::memcmp(bwram.data() + 0x20, s->iram, 16), 0);
}

TEST_F(Sa1Fixture, TypeOneConversionOfFourBitPixels) {
    // 4 bits per pixel, width code 1 (2 characters a line, 8 bytes per row).
    const uint32_t sda = 0x1000;
    for (uint32_t i = 0; i < 0x200; i++) bwram[sda + i] = uint8_t(i * 13 + 5);
    sa1_poke(0x2230, 0xB0);  // DMA on, conversion, type 1
    sa1_write_register(s, 0x2231, 0x05);
    sa1_write_register(s, 0x2232, uint8_t(sda));
    sa1_write_register(s, 0x2233, uint8_t(sda >> 8));
    sa1_write_register(s, 0x2234, 0);
    sa1_write_register(s, 0x2235, 0x00);
    sa1_write_register(s, 0x2236, 0x04);  // DDA $000400
    EXPECT_EQ(s->conversion_active, 1);
    EXPECT_EQ(sa1_cpu_read(s, 0x00, 0x2300, 0) & 0x20, 0x20);

    // The second character of the first row: rows at SDA + 4, 8 bytes apart.
    uint8_t expect[32] = {};
    for (int row = 0; row < 8; row++) {
        uint32_t bits = 0;
        for (int b = 0; b < 4; b++) bits |= uint32_t(bwram[sda + 4 + row * 8 + b]) << (8 * b);
        for (int p = 0; p < 8; p++)
            for (int j = 0; j < 4; j++)
                if (bits >> (p * 4 + j) & 1) expect[(j >> 1) * 16 + row * 2 + (j & 1)] |= uint8_t(0x80 >> p);
    }
    EXPECT_EQ(sa1_cpu_read(s, 0x40, uint16_t(sda + 32), 0), expect[0]);
    bwram[sda + 4] ^= 0xFF;  // not converted again within the character
    EXPECT_EQ(sa1_cpu_read(s, 0x40, uint16_t(sda + 33), 0), expect[1]);
    EXPECT_EQ(std::memcmp(s->iram + 0x400, expect, 32), 0);
    // CDMA bit 7 ends it: BW-RAM reads are plain again.
    sa1_write_register(s, 0x2231, 0x85);
    EXPECT_EQ(s->conversion_active, 0);
    EXPECT_EQ(sa1_cpu_read(s, 0x40, uint16_t(sda + 4), 0), bwram[sda + 4]);
}

TEST_F(Sa1Fixture, TypeTwoConversionFromTheBitmapRegisterFile) {
    sa1_poke(0x2230, 0xA0);  // DMA on, conversion, type 2
    sa1_poke(0x2231, 0x02);  // 2 bits per pixel
    sa1_poke(0x2235, 0x00);
    sa1_poke(0x2236, 0x01);  // DDA $000100
    const uint8_t row0[8] = {0, 1, 2, 3, 3, 2, 1, 0}, row1[8] = {3, 3, 3, 3, 0, 0, 0, 0};
    for (int p = 0; p < 8; p++) sa1_poke(uint16_t(0x2240 + p), row0[p]);
    for (int p = 0; p < 8; p++) sa1_poke(uint16_t(0x2248 + p), row1[p]);
    EXPECT_EQ(s->iram[0x100], 0x5A);  // plane 0 of row 0: pixels 1, 3, 4, 6
    EXPECT_EQ(s->iram[0x101], 0x3C);  // plane 1 of row 0: pixels 2-5
    EXPECT_EQ(s->iram[0x102], 0xF0);
    EXPECT_EQ(s->iram[0x103], 0xF0);
}

// BW-RAM as each CPU sees it outside the $6000 window: the SA-1 decodes
// banks $40-$5F (bank bit 4 ignored), the S-CPU only $40-$4F.
TEST_F(Sa1Fixture, BwramBanksOfEachCpu) {
    sa1_cpu_write(s, 0x00, 0x2226, 0x80);  // SBWE
    sa1_poke(0x2227, 0x80);                // CBWE
    struct Case { uint8_t bank; uint16_t address; bool sa1_sees; bool scpu_sees; uint32_t offset; };
    const Case cases[] = {
        {0x40, 0x1234, true, true, 0x01234},  {0x4F, 0xFFFF, true, true, 0x3FFFF},
        {0x50, 0x1234, true, false, 0x01234}, {0x5C, 0x0010, true, false, 0x00010},
        {0x5F, 0xFFFF, true, false, 0x3FFFF}, {0x70, 0x0000, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bank) << ":" << c.address);
        std::fill(bwram.begin(), bwram.end(), 0);
        uint32_t address24 = uint32_t(c.bank) << 16 | c.address;
        sa1_bus_write(s, address24, 0xA5);
        EXPECT_EQ(bwram[c.offset], c.sa1_sees ? 0xA5 : 0x00) << "SA-1 write";
        bwram[c.offset] = 0x5A;
        EXPECT_EQ(sa1_bus_read(s, address24) == 0x5A, c.sa1_sees) << "SA-1 read";
        EXPECT_EQ(sa1_cpu_read(s, c.bank, c.address, 0x00) == 0x5A, c.scpu_sees) << "S-CPU read";
        sa1_cpu_write(s, c.bank, c.address, 0x77);
        EXPECT_EQ(bwram[c.offset] == 0x77, c.scpu_sees) << "S-CPU write";
    }
}

TEST_F(Sa1Fixture, BitmapViewOfBwram) {
    sa1_poke(0x2227, 0x80);  // CBWE
    sa1_bus_write(s, 0x600001, 0x0C);  // 4 bits per pixel: high nibble of byte 0
    sa1_bus_write(s, 0x600000, 0x13);
    EXPECT_EQ(bwram[0], 0xC3);
    EXPECT_EQ(sa1_bus_read(s, 0x600001), 0x0C);
    sa1_poke(0x223F, 0x80);  // 2 bits per pixel
    sa1_bus_write(s, 0x600007, 0x01);
    EXPECT_EQ(bwram[1], 0x40);
    // The $6000 window in bitmap mode (BMAP bit 7) starts at block 1 here.
    sa1_poke(0x2225, 0x81);
    sa1_poke(0x6000, 0x03);
    EXPECT_EQ(bwram[0x800], 0x03);
}

TEST_F(Sa1Fixture, StateSectionRoundTripsIn2238Bytes) {
    start_program(0x0400, kCounterProgram);
    sa1_run_to_clock(s, 5000);
    StateStream measure{};
    state_stream_buffer(&measure, nullptr, 0, 1);
    sa1_serialize(s, &measure);
    EXPECT_EQ(measure.position, uint64_t(SA1_STATE_BYTES));

    std::vector<uint8_t> image(SA1_STATE_BYTES);
    StateStream save{};
    state_stream_buffer(&save, image.data(), image.size(), 1);
    sa1_serialize(s, &save);
    EXPECT_EQ(le_get64(image.data() + 2204), s->clock);
    EXPECT_EQ(image[156 + 0x400], 0xA9);

    sa1_run_to_clock(s, 9000);
    std::vector<uint8_t> later(s->iram, s->iram + SA1_IRAM_BYTES);
    StateStream load{};
    state_stream_buffer(&load, image.data(), image.size(), 0);
    sa1_serialize(s, &load);
    EXPECT_FALSE(load.error);
    sa1_run_to_clock(s, 9000);
    EXPECT_EQ(std::memcmp(s->iram, later.data(), SA1_IRAM_BYTES), 0);

    // The cartridge section: SRAM, then the last bus address and the SA-1.
    Cart cart{};
    cart.type = CART_SA1;
    cart.rom = rom.data();
    cart.rom_size = uint32_t(rom.size());
    cart.sa1 = s;
    StateStream cart_measure{};
    state_stream_buffer(&cart_measure, nullptr, 0, 1);
    cart_save_load(&cart, &cart_measure);
    EXPECT_EQ(cart_measure.position, 4u + SA1_STATE_BYTES);
}

struct HookLog {
    int calls = 0;
    Sa1PcHookEvent last{};
};

void log_hook(void *context, const Sa1PcHookEvent *event) {
    auto *log = static_cast<HookLog *>(context);
    log->calls++;
    log->last = *event;
}

TEST_F(Sa1Fixture, PcHookFiresBeforeTheListedInstruction) {
    HookLog log;
    const uint32_t pcs[] = {0x000123, 0x000405};
    sa1_set_pc_hook(s, log_hook, &log, pcs, 2);
    start_program(0x0400, kCounterProgram);
    sa1_run_to_clock(s, 3000);
    // Each pass of the loop runs INC at $0405 once.
    EXPECT_GT(log.calls, 0);
    EXPECT_EQ(log.calls, s->iram[0x600]);
    EXPECT_EQ(log.last.pc24, 0x000405u);
    EXPECT_EQ(log.last.iram, s->iram);
    EXPECT_EQ(log.last.bwram, bwram.data());
    EXPECT_EQ(log.last.iram_size, 2048u);
    EXPECT_EQ(log.last.bwram_size, bwram.size());
    EXPECT_LT(log.last.master_clock, s->clock);
    // Held in reset, nothing runs and nothing fires.
    sa1_write_register(s, 0x2200, 0x20);
    int calls = log.calls;
    sa1_run_to_clock(s, s->clock + 3000);
    EXPECT_EQ(log.calls, calls);
}

// Whole console: the S-CPU and the SA-1 share the frame.
struct Sa1ConsoleTest : testing::Test {
    void TearDown() override { reset_runtime_for_test(); }
};

TEST_F(Sa1ConsoleTest, StoppedAndSpinningSa1KeepFramesOfNormalLength) {
    struct Case { const char *guest; };
    for (const Case &c : {Case{"sa1_multiply"}, Case{"sa1_spin"}}) {
        SCOPED_TRACE(c.guest);
        Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path(c.guest)));
        ASSERT_NE(snes, nullptr);
        ASSERT_NE(snes->cart->sa1, nullptr);
        auto *sa1 = static_cast<Sa1State *>(snes->cart->sa1);
        snes_run_frame(0);
        for (int frame = 0; frame < 20; frame++) {
            uint64_t before = g_cpu.master_cycles;
            snes_run_frame(0);
            uint64_t length = g_cpu.master_cycles - before;
            EXPECT_NEAR(double(length), double(SNES_CLOCKS_PER_FRAME), 2000.0) << frame;
            // The SA-1 is brought up to the console's clock.
            EXPECT_LE(sa1->clock, g_cpu.master_cycles + 64);
        }
        EXPECT_GT(sa1->insn_count, 0u);
        if (std::string(c.guest) == "sa1_spin") EXPECT_GE(snes->wram[0x10], 19) << "one NMI a frame";
        else EXPECT_EQ(snes->wram[0], 0x05) << "the S-CPU saw the SA-1's message";
    }
}

TEST_F(Sa1ConsoleTest, ConsoleResetLateInPlayRestartsTheSa1AtTheConsoleClock) {
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("sa1_multiply")));
    ASSERT_NE(snes, nullptr);
    auto *sa1 = static_cast<Sa1State *>(snes->cart->sa1);
    for (int frame = 0; frame < 3000; frame++) snes_run_frame(0);
    console_reset(0);
    interp_frame_reset();
    EXPECT_EQ(sa1->clock, g_cpu.master_cycles);
    EXPECT_EQ(sa1->reg[SA1_R_RESET_HELD], 1);
    snes->wram[0] = 0;
    snes_run_frame(0);
    for (int frame = 0; frame < 3; frame++) {
        uint64_t before = g_cpu.master_cycles;
        snes_run_frame(0);
        EXPECT_NEAR(double(g_cpu.master_cycles - before), double(SNES_CLOCKS_PER_FRAME), 2000.0) << frame;
    }
    EXPECT_EQ(sa1->reg[SA1_R_RESET_HELD], 0) << "the program released the SA-1 again";
    EXPECT_EQ(snes->wram[0], 0x05) << "and it ran its program again";
    EXPECT_LE(sa1->clock, g_cpu.master_cycles + 64);
}

// The S-CPU reads plain ROM through the bus's page table only while that
// read could change nothing on the SA-1: its open bus already holds $FF.
TEST_F(Sa1ConsoleTest, RomPagesServeTheCpuOnlyWhileTheOpenBusHoldsFF) {
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("sa1_busy")));
    ASSERT_NE(snes, nullptr);
    auto *sa1 = static_cast<Sa1State *>(snes->cart->sa1);
    snes_run_frame(0);
    const uint8_t code_byte = bus_read_byte(&g_cpu, 0x00, 0x8000);
    EXPECT_EQ(sa1->open_bus, 0xFF);
    ASSERT_NE(bus_rom_page(0x00, 0x8000), nullptr) << "a ROM read installs its page";
    EXPECT_EQ(bus_rom_page(0x00, 0x8000)[0], code_byte);
    bus_read_byte(&g_cpu, 0x00, 0xFFEA);
    EXPECT_EQ(bus_rom_page(0x00, 0xFFEA), nullptr) << "the vector switches' page always reaches the SA-1";

    struct Case { uint16_t address; uint8_t value; bool page_kept; };
    for (const Case &c : {Case{0x3100, 0xFF, true}, Case{0x3100, 0x12, false}, Case{0x2220, 0x00, false}}) {
        SCOPED_TRACE(c.address);
        bus_read_byte(&g_cpu, 0x00, 0x8000);
        ASSERT_NE(bus_rom_page(0x00, 0x8000), nullptr);
        bus_write_byte(&g_cpu, 0x00, c.address, c.value);
        EXPECT_EQ(bus_rom_page(0x00, 0x8000) != nullptr, c.page_kept);
        // The next ROM read reaches the SA-1 again, leaving $FF there.
        EXPECT_EQ(bus_read_byte(&g_cpu, 0x00, 0x8000), code_byte);
        EXPECT_EQ(sa1->open_bus, 0xFF);
        EXPECT_NE(bus_rom_page(0x00, 0x8000), nullptr);
    }
}

// The memories both CPUs write, as they stand after a frame.
struct Memories {
    std::vector<uint8_t> wram, iram, bwram;
    bool operator==(const Memories &) const = default;
};

Memories memories_now(Snes *snes) {
    auto *sa1 = static_cast<Sa1State *>(snes->cart->sa1);
    return {std::vector<uint8_t>(snes->wram, snes->wram + SNES_WRAM_SIZE),
            std::vector<uint8_t>(sa1->iram, sa1->iram + SA1_IRAM_BYTES),
            std::vector<uint8_t>(sa1->bwram, sa1->bwram + sa1->bwram_size)};
}

TEST_F(Sa1ConsoleTest, StateImageTakenWhileBothCpusRunResumesExactly) {
    const std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("sa1_busy"));
    Snes *snes = boot_test_console(rom);
    ASSERT_NE(snes, nullptr);
    for (int frame = 0; frame < 30; frame++) snes_run_frame(0);
    std::vector<uint8_t> image(savestate_serialize(nullptr, 0));
    ASSERT_GT(image.size(), 0u);
    image.resize(savestate_serialize(image.data(), image.size()));
    for (int frame = 0; frame < 60; frame++) snes_run_frame(0);
    const Memories ahead = memories_now(snes);
    ASSERT_NE(ahead.iram[0] | ahead.iram[1], 0) << "the SA-1 was running";

    // A fresh console of the same cartridge loads the image and runs on.
    snes = boot_test_console(rom);
    ASSERT_NE(snes, nullptr);
    for (int frame = 0; frame < 5; frame++) snes_run_frame(0);
    ASSERT_TRUE(savestate_load_buffer(image.data(), image.size()));
    for (int frame = 0; frame < 60; frame++) snes_run_frame(0);
    const Memories again = memories_now(snes);
    EXPECT_TRUE(again.wram == ahead.wram);
    EXPECT_TRUE(again.iram == ahead.iram);
    EXPECT_TRUE(again.bwram == ahead.bwram);
}

}  // namespace
