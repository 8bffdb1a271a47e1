// Master-clock timing: the scanline engine, the H/V IRQ compare, the timing
// registers, multiply/divide and DRAM refresh, on a console built from a
// guest image.
#include <gtest/gtest.h>

#include "runtime/core/bus.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "support/test_console.h"

namespace {

class TimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp makes gtest skip the test body, so the tests use snes without
        // checking it again.
        snes = boot_test_console(read_file_bytes_or_empty(guest_path("spine_idle")));
        ASSERT_NE(snes, nullptr);
    }
    void TearDown() override { reset_runtime_for_test(); }
    void write(uint16_t address, uint8_t value) { snes_write_register(snes, address, value); }
    uint8_t read(uint16_t address) { return snes_read_register(snes, address); }
    Snes *snes = nullptr;
};

// Each run starts where the last one ended, so the expected position is taken modulo one frame.
// The sizes reach past a line, exactly one frame (357368) and more than two frames.
TEST_F(TimingTest, WithoutCompareEveryRunConsumesAllClocks) {
    for (uint32_t n : {1u, 1023u, 1364u, 5000u, 357368u, 1000000u}) {
        uint64_t before = static_cast<uint64_t>(snes->vpos) * 1364 + snes->hpos;
        EXPECT_EQ(snes_run_clocks(snes, n), n);
        uint64_t after = static_cast<uint64_t>(snes->vpos) * 1364 + snes->hpos;
        EXPECT_EQ((before + n) % 357368, after) << n;
    }
}

TEST_F(TimingTest, HCompareAtZeroRaisesAtHOneOfEveryLine) {
    write(0x4207, 0);
    write(0x4208, 0);
    write(0x4200, 0x10);
    // The compare point is H 0 and the run ends one clock after it, so 1 of the 5000 clocks is
    // consumed. The caller has to look at the return value to learn how far the console got.
    EXPECT_EQ(snes_run_clocks(snes, 5000), 1u);
    EXPECT_EQ(snes->hpos, 1);
    EXPECT_EQ(snes->irq_flag, 1);
    EXPECT_EQ(read(0x4211), 0x80);
    // The first read of $4211 returned the flag in bit 7 and cleared it, so the second finds 0.
    EXPECT_EQ(read(0x4211), 0x00);
    // The next point is H=1 of the following line.
    EXPECT_EQ(snes_run_clocks(snes, 5000), 1364u);
    EXPECT_EQ(snes->vpos, 1);
    EXPECT_EQ(snes->hpos, 1);
    EXPECT_EQ(snes->irq_count, 2u);
}

TEST_F(TimingTest, RunToClockStopsShortAtAnIrqAndResumes) {
    write(0x4207, 100);  // H point 400
    write(0x4208, 0);
    write(0x4209, 10);   // line 10
    write(0x420A, 0);
    write(0x4200, 0x30);
    EXPECT_EQ(snes_clocks_to_irq(snes), 10u * 1364 + 400);
    uint64_t target = 20ull * 1364;
    snes_run_to_clock(snes, target);
    EXPECT_EQ(snes->clock, 10ull * 1364 + 401);
    EXPECT_EQ(snes->vpos, 10);
    EXPECT_EQ(snes->hpos, 401);
    EXPECT_EQ(snes_clocks_to_irq(snes), 0u) << "flag still set";
    // Acknowledges the IRQ; the second call with the same target then covers the remaining clocks
    // up to 27280.
    read(0x4211);
    snes_run_to_clock(snes, target);
    EXPECT_EQ(snes->clock, target);
    EXPECT_EQ(snes_clocks_to_irq(snes), (262u - 10) * 1364 + 400 - 0) << "next frame's point";
}

// A result of 0 has several meanings: no compare enabled, a point outside the frame, a flag still
// set, or no console. H 341 is outside because 341 * 4 = 1364, the length of a line.
TEST_F(TimingTest, ClocksToIrqSpecialCases) {
    struct Case { uint8_t nmitimen; uint16_t htime, vtime; uint32_t expected; };
    const Case cases[] = {
        {0x00, 10, 10, 0},       // nothing enabled
        {0x10, 341, 0, 0},       // H point past the line
        {0x20, 0, 262, 0},       // V line past the frame
        {0x10, 50, 0, 200},      // H only, ahead on this line
        {0x20, 0, 3, 3 * 1364},  // V only at H 0
    };
    for (const Case &c : cases) {
        snes->hpos = 0;
        snes->vpos = 0;
        // A flag left set would make the distance 0 whatever the registers say.
        snes->irq_flag = 0;
        write(0x4207, c.htime & 0xFF);
        write(0x4208, c.htime >> 8);
        write(0x4209, c.vtime & 0xFF);
        write(0x420A, c.vtime >> 8);
        write(0x4200, c.nmitimen);
        EXPECT_EQ(snes_clocks_to_irq(snes), c.expected) << int(c.nmitimen) << " " << c.htime << " " << c.vtime;
    }
    EXPECT_EQ(snes_clocks_to_irq(nullptr), 0u);
    snes->vpos = 5;
    snes->hpos = 10;
    EXPECT_EQ(snes_clocks_to_line(snes, 7), 2u * 1364 - 10);
    EXPECT_EQ(snes_clocks_to_line(snes, 300), 0u);
}

TEST_F(TimingTest, IrqPointBeyondTheFrameCountsALateFrame) {
    // 300 is $12C: $2C goes to the low byte and 1 to the high bit.
    write(0x4209, 300 & 0xFF);
    write(0x420A, 1);
    write(0x4200, 0x20);
    EXPECT_EQ(snes_run_clocks(snes, 357368), 357368u);
    EXPECT_EQ(snes->irq_late_frames, 1u);
    EXPECT_EQ(snes->irq_late_vtime, 300);
    EXPECT_EQ(snes->irq_count, 0u);
}

TEST_F(TimingTest, NmiFlagAtLine225AndRdnmiClearsIt) {
    snes_run_clocks_rel(snes, 225u * 1364);
    EXPECT_EQ(snes->vpos, 225);
    EXPECT_EQ(snes->in_vblank, 1);
    EXPECT_EQ(snes->nmi_flag, 1);
    // Bit 7 is the NMI flag and the low bits hold version 2. The flag is set although this test
    // enables no NMI through $4200.
    EXPECT_EQ(read(0x4210), 0x82);
    EXPECT_EQ(read(0x4210), 0x02);
    snes_run_clocks_rel(snes, 37u * 1364);
    EXPECT_EQ(snes->vpos, 0);
    EXPECT_EQ(snes->in_vblank, 0);
    EXPECT_EQ(snes->clock, 357368u);
}

// Each read of $4212 moves the beam 64 clocks, so a polling loop ends without anything else
// running the console. 225 * 1364 = 306900, and 306900 / 64 is just over 4795, hence 4796 reads.
// The 10000 limit keeps a failure from hanging the test.
TEST_F(TimingTest, HvbjoyPollingMovesTheBeamWithoutTheClock) {
    int k = 0;
    uint8_t v = 0;
    do {
        v = read(0x4212);
        k++;
    } while (!(v & 0x80) && k < 10000);
    EXPECT_EQ(k, 4796);  // first k with 64 * k >= 225 * 1364
    EXPECT_EQ(snes->clock, 0u);
    EXPECT_EQ(snes->nmi_flag, 1);
}

TEST_F(TimingTest, HvbjoyReportsAutoJoypadBusyAndHBlank) {
    write(0x4200, 0x01);
    snes_run_clocks_rel(snes, 225u * 1364);
    EXPECT_EQ(snes->autojoy_busy, 0) << "not yet started at exactly H 0";
    snes_run_clocks_rel(snes, 100);
    EXPECT_EQ(snes->autojoy_busy, 4224 - 100);
    EXPECT_EQ(read(0x4212) & 0x81, 0x81);
    // Four lines are 5456 clocks, more than the 4224 the automatic read takes.
    snes_run_clocks_rel(snes, 1364u * 4);
    EXPECT_EQ(read(0x4212) & 0x01, 0);
}

TEST_F(TimingTest, MultiplyAndDivide) {
    struct Case { uint8_t a, b; uint16_t dividend; uint8_t divisor; uint16_t product, quotient, remainder; };
    const Case cases[] = {
        {0x12, 0x34, 1000, 7, 0x03A8, 142, 6},
        {0xFF, 0xFF, 0xFFFF, 1, 0xFE01, 0xFFFF, 0},
        {0x00, 0x99, 1234, 0, 0x0000, 0xFFFF, 1234},  // divisor 0 keeps the dividend
    };
    for (const Case &c : cases) {
        write(0x4202, c.a);
        write(0x4203, c.b);
        EXPECT_EQ(read(0x4216) | read(0x4217) << 8, c.product);
        // This must be read before the division below, which replaces both result registers: $4214
        // with the quotient and $4216 with the remainder.
        EXPECT_EQ(read(0x4214) | read(0x4215) << 8, c.b) << "the quotient register holds the multiplier";
        write(0x4204, c.dividend & 0xFF);
        write(0x4205, c.dividend >> 8);
        write(0x4206, c.divisor);
        EXPECT_EQ(read(0x4214) | read(0x4215) << 8, c.quotient);
        EXPECT_EQ(read(0x4216) | read(0x4217) << 8, c.remainder);
    }
}

TEST_F(TimingTest, ResetValuesOfTheArithmeticUnit) {
    EXPECT_EQ(snes->wrmpya, 0xFF);
    EXPECT_EQ(snes->rdmpy, 0xFE01);
    EXPECT_EQ(snes->wrdiv, 0xFFFF);
    EXPECT_EQ(snes->rddiv, 0x0101);
    EXPECT_EQ(snes->htime, 0x1FF);
    EXPECT_EQ(snes->vtime, 0x1FF);
}

TEST_F(TimingTest, VtimeWrittenBehindTheBeamIsCounted) {
    write(0x420A, 0);
    write(0x4200, 0x20);
    snes_run_clocks_rel(snes, 50u * 1364);
    write(0x4209, 20);
    EXPECT_EQ(snes->vtime_late_writes, 1);
    EXPECT_EQ(snes->vtime_late_value, 20);
    EXPECT_EQ(snes->vtime_late_line, 50);
}

TEST_F(TimingTest, DisablingBothComparesClearsTheIrqFlag) {
    snes->irq_flag = 1;
    // $80 enables NMI and leaves both compare bits, $10 and $20, clear.
    write(0x4200, 0x80);
    EXPECT_EQ(snes->irq_flag, 0);
    EXPECT_EQ(snes->nmi_enabled, 1);
}

TEST_F(TimingTest, DmaCostMovesConsoleAndCpuClocksTogether) {
    g_cpu.master_cycles = snes->clock = 1000;
    snes_write(snes, 0x004305, 0x10);  // channel 0: 16 bytes
    snes_write(snes, 0x004306, 0x00);
    snes_write(snes, 0x004315, 0x00);  // channel 1: count 0 = 65536
    snes_write(snes, 0x004316, 0x00);
    snes_write_register(snes, 0x420B, 0x01);
    // 12 + 8 clocks of overhead and 8 for each of 16 bytes make 148, so the clock reaches 1148,
    // the base of the next sum.
    EXPECT_EQ(snes->clock, 1000u + 12 + 8 + 8 * 16);
    EXPECT_EQ(g_cpu.master_cycles, snes->clock);
    snes_write_register(snes, 0x420B, 0x02);
    EXPECT_EQ(snes->clock, 1148u + 12 + 8 + 8ull * 65536);
    EXPECT_EQ(g_cpu.master_cycles, snes->clock);
}

TEST_F(TimingTest, ShortAdvancesKeepTheVblankFlagAsTheEngineDoes) {
    // A beam position whose vertical-blank flag disagrees with its line (as a
    // loaded state may leave it): every advance stores the flag from the line.
    for (int via_run_to_clock = 0; via_run_to_clock < 2; via_run_to_clock++) {
        snes->vpos = 230;
        snes->hpos = 100;
        snes->in_vblank = 0;
        if (via_run_to_clock) snes_run_to_clock(snes, snes->clock + 10);
        else EXPECT_EQ(snes_run_clocks(snes, 10), 10u);
        EXPECT_EQ(snes->hpos, 110);
        EXPECT_EQ(snes->in_vblank, 1) << via_run_to_clock;
    }
    snes->in_vblank = 0;
    snes_run_to_clock(snes, snes->clock);
    EXPECT_EQ(snes->in_vblank, 0) << "reaching the clock it already has runs nothing";
}

TEST_F(TimingTest, DmaCostStopsTheConsoleClockAtAnIrqRaisedDuringIt) {
    write(0x4207, 100);  // H point 400 on every line
    write(0x4208, 0);
    write(0x4200, 0x10);
    // H 400 has already passed on this line, so the next point is on the following one: 864 clocks
    // to the line's end plus 401 gives clock 2265.
    snes->hpos = 500;
    g_cpu.master_cycles = snes->clock = 1000;
    snes_write(snes, 0x004305, 0x00);  // channel 0: 256 bytes, 2,068 clocks with the overhead
    snes_write(snes, 0x004306, 0x01);
    snes_write_register(snes, 0x420B, 0x01);
    EXPECT_EQ(snes->clock, 1000u + (1364 - 500) + 401) << "the console waits at the IRQ point";
    EXPECT_EQ(g_cpu.master_cycles, 1000u + 12 + 8 + 8 * 256) << "the CPU was halted for the whole transfer";
    EXPECT_EQ(snes->irq_count, 1u);
    // 803 clocks remain, taking the beam from H 401 to 1204, short of another compare point, so
    // the still-set flag does not matter here.
    snes_run_to_clock(snes, g_cpu.master_cycles);  // the next catch-up runs the rest
    EXPECT_EQ(snes->clock, g_cpu.master_cycles);
}

TEST(DramRefresh, AddsFortyClocksPerWholeLineAndRestartsAfterLongGaps) {
    g_cpu.master_cycles = 1000;
    dram_refresh_sync();
    dram_refresh_set(0, 0);
    dram_refresh_update();  // base 0: only takes the base
    uint64_t r, b;
    dram_refresh_get(&r, &b);
    EXPECT_EQ(b, 1000u);
    g_cpu.master_cycles += 3 * 1364 + 100;
    dram_refresh_update();
    // 4192 clocks hold 3 whole lines, adding 3 * 40 = 120; the 100 left over are carried to the
    // next update. The base is taken after the added clocks, so they are not counted as elapsed
    // time.
    EXPECT_EQ(g_cpu.master_cycles, 1000u + 3 * 1364 + 100 + 120);
    dram_refresh_get(&r, &b);
    EXPECT_EQ(r, 100u);
    EXPECT_EQ(b, g_cpu.master_cycles);
    uint64_t before = g_cpu.master_cycles + 5000ull * 1364;
    g_cpu.master_cycles = before;
    dram_refresh_update();
    EXPECT_EQ(g_cpu.master_cycles, before) << "a gap of more than 4096 lines adds nothing";
    dram_refresh_get(&r, &b);
    EXPECT_EQ(r, 0u);
    // This test has no fixture to clean up after it, so it restores the globals itself.
    g_cpu = CpuState{};
    dram_refresh_set(0, 0);
}

}  // namespace

namespace {

// Bits that a register does not drive come from g_cpu.open_bus. For $4210 with $42 on the bus,
// bits 6-4 give $40 and the driven part gives $02, together $42. $4216 reads $01, the low byte of
// the reset product $FE01.
TEST_F(TimingTest, UndrivenRegisterBitsReadAsOpenBusOnTheCpuPath) {
    // BIT $4210 fetches $42 as the operand's high byte just before the read.
    struct Case { uint16_t address; uint8_t open_bus; uint8_t expected; };
    const Case cases[] = {
        {0x4210, 0x42, 0x42},  // bits 6-4 from open bus, version 2, no NMI
        {0x4210, 0x00, 0x02},
        {0x4211, 0x42, 0x42},  // bits 6-0 from open bus, no IRQ
        {0x4216, 0x42, 0x01},  // a fully driven register keeps its value
    };
    for (const Case &c : cases) {
        g_cpu.open_bus = c.open_bus;
        EXPECT_EQ(bus_read_byte(&g_cpu, 0x00, c.address), c.expected) << std::hex << c.address;
    }
    // open_bus still holds $42 from the last case, so the $02 shows that this path ignores it.
    EXPECT_EQ(snes_read(snes, 0x004210), 0x02) << "the console path reads the driven bits only";
}

}  // namespace
