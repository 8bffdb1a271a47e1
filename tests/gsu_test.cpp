// SuperFX: the S-CPU's register window and ports, the clock and buffers, a
// table of short GSU programs, PLOT/RPIX with the pixel caches, the
// save-state section, a launch from a guest program on a type-3 cart, and
// the run the interpreter floor puts off.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/state_stream.h"
#include "play/savestate.h"
#include "runtime/coproc/gsu.h"
#include "runtime/core/cart.h"
#include "runtime/core/console.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "support/test_console.h"

namespace {

// A chip on 64 KiB of ROM and 64 KiB of game RAM; programs run from ROM bank
// 0, where address $0000 is ROM offset 0.
struct Chip {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000);
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000);
    GsuState g{};
    uint64_t now = 0;

    Chip() {
        for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 13 + 7);
        gsu_attach(&g, rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()));
    }
    void program(std::initializer_list<uint8_t> bytes, uint32_t at = 0) {
        std::copy(bytes.begin(), bytes.end(), rom.begin() + at);
    }
    void launch(uint16_t pc = 0) {
        gsu_write_register(&g, 0x301E, uint8_t(pc));
        gsu_write_register(&g, 0x301F, uint8_t(pc >> 8));
    }
    // Runs until the chip stops (or a generous time limit passes).
    void run_until_stop() {
        for (int i = 0; i < 1000 && (g.sfr & GSU_SFR_GO); i++) gsu_run_to_clock(&g, now += 1000);
    }
    uint16_t r(int n) const { return g.r[n].value; }
};

TEST(Gsu, SfrHighReadClearsTheInterruptOnce) {
    Chip c;
    c.program({0x00, 0x01});  // STOP
    c.launch();
    c.run_until_stop();
    EXPECT_EQ(c.g.irq_line, 1);
    EXPECT_EQ(gsu_read_register(&c.g, 0x3031) & 0x80, 0x80);
    EXPECT_EQ(c.g.irq_line, 0);
    EXPECT_EQ(gsu_read_register(&c.g, 0x3031) & 0x80, 0);

    Chip masked;
    masked.program({0x00, 0x01});
    gsu_write_register(&masked.g, 0x3037, 0x80);
    masked.launch();
    masked.run_until_stop();
    EXPECT_EQ(masked.g.irq_line, 0);
    EXPECT_EQ(masked.g.sfr & GSU_SFR_IRQ, 0);
}

TEST(Gsu, SfrLowWriteStopsARunningChipOnly) {
    struct Case { bool running; uint16_t cbr_after; bool line_valid_after; };
    const Case cases[] = {{true, 0, false}, {false, 0x1230, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.running ? "running" : "stopped");
        Chip c;
        c.program({0x05, 0xFE, 0x01});  // BRA to itself, forever
        c.g.cbr = 0x1230;
        c.g.line_valid[3] = 1;
        if (k.running) {
            c.launch(0x8000);
            gsu_run_to_clock(&c.g, 600);
            ASSERT_TRUE(c.g.sfr & GSU_SFR_GO);
        }
        c.g.line_valid[3] = 1;
        gsu_write_register(&c.g, 0x3030, 0x00);
        EXPECT_EQ(c.g.sfr & GSU_SFR_GO, 0);
        EXPECT_EQ(c.g.cbr, k.cbr_after);
        EXPECT_EQ(c.g.line_valid[3], k.line_valid_after);
    }
}

TEST(Gsu, CacheLineBecomesValidWithItsSixteenthByte) {
    Chip c;
    for (int i = 0; i < 15; i++) gsu_write_register(&c.g, uint16_t(0x3120 + i), uint8_t(i));
    EXPECT_EQ(c.g.line_valid[2], 0);
    gsu_write_register(&c.g, 0x312F, 0xAA);
    EXPECT_EQ(c.g.line_valid[2], 1);
    EXPECT_EQ(gsu_read_register(&c.g, 0x312F), 0xAA);
    EXPECT_EQ(c.g.cache[0x2F], 0xAA);
}

TEST(Gsu, RomAndRamPortsWhileTheChipOwnsTheBus) {
    constexpr int kRomByte = -1;  // the ROM's own byte
    struct Case { uint8_t scmr; bool go; uint32_t rom_offset; int rom_expected; int ram_expected; };
    const Case cases[] = {
        {0x10, true, 0x123A, 8, 0x5C},  // RON: the fixed pattern, $A -> 8
        {0x10, true, 0x123E, 12, 0x5C}, // $E -> 12
        {0x10, false, 0x123A, kRomByte, 0x5C},
        {0x08, true, 0x123A, kRomByte, 0x00},  // RAN: the substitute byte
        {0x08, false, 0x123A, kRomByte, 0x5C},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "SCMR " << int(k.scmr) << " GO " << k.go << " offset " << k.rom_offset);
        Chip c;
        c.ram[0x44] = 0x5C;
        gsu_write_register(&c.g, 0x303A, k.scmr);
        if (k.go) c.g.sfr |= GSU_SFR_GO;
        EXPECT_EQ(gsu_cpu_read_rom(&c.g, k.rom_offset), k.rom_expected == kRomByte ? c.rom[k.rom_offset] : k.rom_expected);
        EXPECT_EQ(gsu_cpu_read_ram(&c.g, 0x10044, 0x00), k.ram_expected);
        gsu_cpu_write_ram(&c.g, 0x45, 0x99);  // lands whatever the chip does
        EXPECT_EQ(c.ram[0x45], 0x99);
    }
}

TEST(Gsu, GetbWaitsOutTheRomBufferReload) {
    Chip c;
    gsu_write_register(&c.g, 0x301C, 0x34);  // R14 low
    gsu_write_register(&c.g, 0x301D, 0x12);
    EXPECT_TRUE(c.g.sfr & GSU_SFR_R);
    EXPECT_EQ(c.g.rom_buffer_delay, 6u);
    gsu_consume(&c.g, 2);
    int64_t carry = c.g.clock_carry;
    gsu_execute(&c.g, 0xEF);  // GETB into R0
    EXPECT_EQ(c.g.clock_carry, carry - 4) << "the rest of the delay is spent first";
    EXPECT_EQ(c.g.sfr & GSU_SFR_R, 0);
    EXPECT_EQ(c.r(0), c.rom[0x1234]);
}

TEST(Gsu, ClockGoesBackOnlyResetsTheCarryAndTheStepCapKeepsIt) {
    Chip c;
    gsu_run_to_clock(&c.g, 1000);
    EXPECT_LT(c.g.clock_carry, 6);
    gsu_run_to_clock(&c.g, 500);
    EXPECT_EQ(c.g.clock_position, 500u);
    EXPECT_EQ(c.g.clock_carry, 0);

    c.program({0x05, 0xFE, 0x01}, 0);  // BRA to itself, forever
    c.launch(0);
    const uint64_t far = 500 + 100000000ull;
    gsu_run_to_clock(&c.g, far);
    EXPECT_TRUE(c.g.sfr & GSU_SFR_GO);
    EXPECT_GT(c.g.clock_carry, 1000000) << "a runaway program keeps the time it did not spend";
    int64_t left = c.g.clock_carry;
    gsu_run_to_clock(&c.g, far);
    EXPECT_LT(c.g.clock_carry, left);
}

// Short programs from ROM bank 0; every one ends with STOP and a NOP.
TEST(Gsu, ProgramsLeaveTheDocumentedRegisters) {
    struct Case {
        const char *name;
        std::vector<uint8_t> code;
        int reg;
        uint16_t expected;
    };
    const Case cases[] = {
        {"IBT sign-extends", {0xA3, 0x80, 0x00, 0x01}, 3, 0xFF80},
        {"IWT", {0xF5, 0x34, 0x12, 0x00, 0x01}, 5, 0x1234},
        {"delay slot runs after a taken branch",
         {0x05, 0x02, 0xD1, 0x01, 0xD2, 0x00, 0x01}, 1, 1},  // BRA +2; INC R1 (slot); NOP; INC R2; STOP
        {"branch target skips", {0x05, 0x02, 0xD1, 0xD2, 0xD3, 0x00, 0x01}, 2, 0},
        {"LOOP counts R12 down to 0",
         // IBT R12,#3; IWT R13,#loop; loop: INC R1; LOOP; NOP; STOP
         {0xAC, 0x03, 0xFD, 0x05, 0x00, 0xD1, 0x3C, 0x01, 0x00, 0x01}, 1, 3},
        {"LINK leaves the return address", {0x01, 0x94, 0x00, 0x01}, 11, 0x0006},
        {"WITH then TO is MOVE", {0xA1, 0x77, 0x21, 0x14, 0x00, 0x01}, 4, 0x0077},
        {"STW/LDW pair bytes at address XOR 1",
         // IWT R1,#$1234; IBT R2,#$21; FROM R1 STW (R2); TO R3 LDW (R2)... R3 reads it back
         {0xF1, 0x34, 0x12, 0xA2, 0x21, 0xB1, 0x32, 0x13, 0x42, 0x00, 0x01}, 3, 0x1234},
        {"SBK stores at the last word address",
         // IBT R2,#$40; TO R3 LDW (R2); IBT R0,#$55; SBK; TO R4 LDW (R2)
         {0xA2, 0x40, 0x13, 0x42, 0xA0, 0x55, 0x90, 0x14, 0x42, 0x00, 0x01}, 4, 0x0055},
        {"SMS/LMS address the word at twice the byte",
         // IBT R1,#$66; ALT2 SMS ($10),R1; ALT1 LMS R5,($10)
         {0xA1, 0x66, 0x3E, 0xA1, 0x10, 0x3D, 0xA5, 0x10, 0x00, 0x01}, 5, 0x0066},
        {"SM/LM at a full address",
         // IWT R1,#$BEEF; ALT2 SM ($0200),R1; ALT1 LM R6,($0200)
         {0xF1, 0xEF, 0xBE, 0x3E, 0xF1, 0x00, 0x02, 0x3D, 0xF6, 0x00, 0x02, 0x00, 0x01}, 6, 0xBEEF},
        {"LMULT keeps the low word in R4",
         // IWT R6,#$0300; IWT R0,#$0500; ALT1 LMULT -> R0 high, R4 low
         {0xF6, 0x00, 0x03, 0xF0, 0x00, 0x05, 0x3D, 0x9F, 0x00, 0x01}, 4, 0x0000},
        {"LMULT high word", {0xF6, 0x00, 0x03, 0xF0, 0x00, 0x05, 0x3D, 0x9F, 0x00, 0x01}, 0, 0x000F},
        {"DIV2 of -1 is 0", {0xF0, 0xFF, 0xFF, 0x3D, 0x96, 0x00, 0x01}, 0, 0x0000},
        {"ASR of -1 stays -1", {0xF0, 0xFF, 0xFF, 0x96, 0x00, 0x01}, 0, 0xFFFF},
        {"GETBH merges the ROM byte high",
         // IWT R14,#$0100; IBT R0,#$22; ALT1 GETBH (reads ROM $0100)
         {0xFE, 0x00, 0x01, 0xA0, 0x22, 0x3D, 0xEF, 0x00, 0x01}, 0, uint16_t(((0x100 * 13 + 7) & 0xFF) << 8 | 0x22)},
        {"GETBS sign-extends", {0xFE, 0x0B, 0x00, 0x01, 0x3F, 0xEF, 0x00, 0x01}, 0, 0xFF96},  // ROM[$0B] = $96
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Chip c;
        std::copy(k.code.begin(), k.code.end(), c.rom.begin());
        c.launch(0);
        c.run_until_stop();
        ASSERT_FALSE(c.g.sfr & GSU_SFR_GO) << "did not stop";
        EXPECT_EQ(c.r(k.reg), k.expected);
    }
}

TEST(Gsu, PlotTransparencyAndColourDepth) {
    struct Case { const char *name; uint8_t scmr, por, colr; bool plotted; uint8_t colour; };
    const Case cases[] = {
        {"4-bit, low nibble 0: skipped", 0x01, 0x00, 0x10, false, 0},
        {"8-bit: the whole byte counts", 0x03, 0x00, 0x10, true, 0x10},
        {"8-bit with freeze-high: low nibble counts", 0x03, 0x08, 0x10, false, 0},
        {"transparent bit plots colour 0", 0x01, 0x01, 0x00, true, 0x00},
        {"dither takes the high nibble on odd x^y", 0x01, 0x02, 0x5A, true, 0x05},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Chip c;
        gsu_write_register(&c.g, 0x303A, k.scmr);
        c.g.por = k.por;
        c.g.colr = k.colr;
        c.g.r[1].value = 5;
        c.g.r[2].value = 0x0100;  // only the low byte is y
        gsu_plot(&c.g);
        EXPECT_EQ(c.r(1), 6) << "R1 advances either way";
        EXPECT_EQ(c.g.primary.mask != 0, k.plotted);
        if (k.plotted) {
            EXPECT_EQ(c.g.primary.mask, 1 << 2);
            EXPECT_EQ(c.g.primary.colour[2], k.colour);
        }
    }
}

TEST(Gsu, FullRowsMoveToTheSecondaryCacheAndRpixReadsThemBack) {
    Chip c;
    gsu_write_register(&c.g, 0x303A, 0x01);  // 4 bpp, 128 lines
    gsu_write_register(&c.g, 0x3038, 0x02);  // screen at $70:0800
    c.g.r[2].value = 9;
    c.g.r[1].value = 16;
    for (int i = 0; i < 8; i++) {
        c.g.colr = uint8_t(i + 1);
        gsu_plot(&c.g);
    }
    EXPECT_EQ(c.g.primary.mask, 0);
    EXPECT_EQ(c.g.secondary.mask, 0xFF);
    const uint32_t row = gsu_plot_address(&c.g, 16, 9);
    EXPECT_EQ(row, 0x700000u + 0x800 + (1 + 2 * 16) * 32 + 1 * 2);
    for (int x = 0; x < 8; x++) {
        c.g.r[1].value = uint16_t(16 + x);
        EXPECT_EQ(gsu_rpix(&c.g), x + 1) << "x " << x;
    }
    EXPECT_EQ(c.g.secondary.mask, 0);
    // Plane 0 of the row: pixels 1, 3, 5, 7 have bit 0 of their colour clear.
    EXPECT_EQ(c.ram[(row & 0xFFFF)], 0xAA);
}

TEST(Gsu, SectionIsLaidOutFieldByField) {
    Chip c;
    c.g.r[3].value = 0xBEEF;
    c.g.r[3].written = 1;
    c.g.sfr = 0x1234;
    c.g.cbr = 0x5670;
    c.g.cache[0] = 0x11;
    c.g.clock_position = 0x0102030405060708ull;
    c.g.irq_line = 1;
    c.g.primary.key = -1;
    uint8_t block[GSU_STATE_BYTES + 8] = {};
    StateStream out;
    state_stream_buffer(&out, block, sizeof block, 1);
    gsu_serialize(&c.g, &out);
    ASSERT_EQ(out.position, uint64_t(GSU_STATE_BYTES));
    struct Field { size_t at; uint8_t value; };
    const Field fields[] = {{12, 0xEF}, {13, 0xBE}, {14, 1}, {15, 0}, {64, 0x34}, {65, 0x12}, {69, 0},
                            {70, 0x70}, {71, 0x56}, {77, 4}, {80, 1}, {103, 0x11}, {648, 0xFF},
                            {649, 0xFF}, {672, 0x08}, {679, 0x01}, {688, 1}, {689, 0}};
    for (const Field &f : fields) EXPECT_EQ(block[f.at], f.value) << "offset " << f.at;

    Chip d;
    StateStream in;
    state_stream_buffer(&in, block, GSU_STATE_BYTES, 0);
    gsu_serialize(&d.g, &in);
    EXPECT_EQ(d.r(3), 0xBEEF);
    EXPECT_EQ(d.g.sfr, 0x1234);
    EXPECT_EQ(d.g.cbr, 0x5670);
    EXPECT_EQ(d.g.clock_position, 0x0102030405060708ull);
    EXPECT_EQ(d.g.last_pc_key, 0x00FFFFu) << "GO is set in the image: PBR:R15 - 1";

    // A short image leaves the chip as it was.
    Chip e;
    StateStream truncated;
    state_stream_buffer(&truncated, block, 100, 0);
    gsu_serialize(&e.g, &truncated);
    EXPECT_EQ(e.r(3), 0);
    EXPECT_EQ(e.g.vcr, 4);
}

TEST(Gsu, CartridgeSectionCarriesTheChipFromVersionNine) {
    Chip c;
    Cart cart{};
    cart.type = CART_SUPERFX;
    cart.rom = c.rom.data();
    cart.rom_size = uint32_t(c.rom.size());
    cart.sram = c.ram.data();
    cart.sram_size = uint32_t(c.ram.size());
    cart.gsu = &c.g;
    for (uint32_t version : {8u, 10u}) {
        SCOPED_TRACE(version);
        snes_set_state_version(version);
        StateStream measure;
        state_stream_buffer(&measure, nullptr, 0, 1);
        cart_save_load(&cart, &measure);
        EXPECT_EQ(measure.position, c.ram.size() + (version > 8 ? GSU_STATE_BYTES : 0));
    }
    snes_set_state_version(0);
}

TEST(Gsu, ConsoleRefusesSizesThatAreNotPowersOfTwo) {
    std::vector<uint8_t> rom(0x18000);
    char why[200];
    EXPECT_EQ(console_create(rom.data(), rom.size(), CART_SUPERFX, 0x10000, why, sizeof why), nullptr);
    EXPECT_NE(std::strstr(why, "powers of two"), nullptr);
    rom.resize(0x10000);
    EXPECT_EQ(console_create(rom.data(), rom.size(), CART_SUPERFX, 0, why, sizeof why), nullptr);
    Snes *s = console_create(rom.data(), rom.size(), CART_SUPERFX, 0x8000, why, sizeof why);
    ASSERT_NE(s, nullptr);
    auto *gsu = static_cast<GsuState *>(s->cart->gsu);
    ASSERT_NE(gsu, nullptr);
    EXPECT_EQ(gsu->ram, s->cart->sram);
    EXPECT_EQ(gsu->ram_mask, 0x7FFFu);
    reset_runtime_for_test();
}

TEST(Gsu, GuestLaunchesAProgramInGameRam) {
    std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("gsu_launch"));
    ASSERT_EQ(rom.size(), 0x8000u);
    Snes *s = boot_test_console(rom);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->cart->type, CART_SUPERFX);
    EXPECT_EQ(s->cart->sram_size, 0x8000u) << "game RAM from the expansion-RAM byte";
    for (int i = 0; i < 3; i++) snes_run_frame(0);
    ASSERT_EQ(s->wram[7], 1) << "the program did not finish";
    EXPECT_EQ(s->wram[0] | s->wram[1] << 8, 0x12);
    EXPECT_EQ(s->wram[2] & GSU_SFR_GO, 0);
    EXPECT_EQ(s->wram[3] & 0x80, 0x80);
    EXPECT_EQ(s->wram[4] & 0x80, 0);
    EXPECT_EQ(s->wram[5], 0x12);
    EXPECT_EQ(s->wram[6] & 0x80, 0) << "CFGR bit 7 masks the STOP interrupt";
    reset_runtime_for_test();
}

// The console keeps its master clock across a reset; the chip's clock starts
// there too, so the frames after a late reset do not catch up on the time
// since start-up.
TEST(Gsu, ConsoleResetLateInPlayStartsTheChipAtTheConsoleClock) {
    std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("gsu_launch"));
    Snes *s = boot_test_console(rom);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 3000; i++) snes_run_frame(0);
    auto *gsu = static_cast<GsuState *>(s->cart->gsu);
    ASSERT_GT(g_cpu.master_cycles, 3000ull * 357368 - 357368);
    console_reset(0);
    interp_frame_reset();  // the next frame starts the program from RESET
    EXPECT_EQ(gsu->clock_position, g_cpu.master_cycles);
    for (int i = 0; i < 3; i++) {
        snes_run_frame(0);
        EXPECT_LT(gsu->clock_carry, 6) << "frame " << i << " after the reset";
        EXPECT_EQ(gsu->clock_position, g_cpu.master_cycles);
    }
    EXPECT_EQ(s->wram[7], 1) << "the program ran again after the reset";
    reset_runtime_for_test();
}

TEST(Gsu, StopInterruptReachesTheCpu) {
    std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("gsu_irq"));
    Snes *s = boot_test_console(rom);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 3; i++) snes_run_frame(0);
    ASSERT_EQ(s->wram[2], 1) << "the chip did not stop";
    EXPECT_EQ(s->wram[0], 1) << "one interrupt, acknowledged by the $3031 read";
    EXPECT_EQ(s->wram[1] & 0x80, 0x80);
    EXPECT_EQ(static_cast<GsuState *>(s->cart->gsu)->irq_line, 0);
    reset_runtime_for_test();
}

// 500 rounds of reading ROM through R14, plotting and storing words in game
// RAM, then STOP: buffers, caches and the clock carry all in use.
void program_plot_loop(Chip &c) {
    c.program({0xFC, 0xF4, 0x01,  // IWT R12,#500
               0xFD, 0x09, 0x00,  // IWT R13,#loop
               0xFE, 0x00, 0x02,  // IWT R14,#$0200
               0xD1,              // loop: INC R1
               0xEF,              // GETB
               0xDE,              // INC R14
               0x4E,              // COLOR
               0x4C,              // PLOT
               0xB1, 0x32,        // FROM R1; STW (R2)
               0xD2, 0xD2,        // INC R2; INC R2
               0x3C, 0x01,        // LOOP; NOP
               0x00, 0x01});      // STOP
}

// The cartridge section saved mid-program and loaded again continues exactly
// as the run that was never interrupted: buffers, caches and the clock carry
// are all in it.
TEST(Gsu, SectionSavedMidProgramContinuesLikeTheUninterruptedRun) {
    Chip c;
    program_plot_loop(c);
    Cart cart{};
    cart.type = CART_SUPERFX;
    cart.rom = c.rom.data();
    cart.rom_size = uint32_t(c.rom.size());
    cart.sram = c.ram.data();
    cart.sram_size = uint32_t(c.ram.size());
    cart.gsu = &c.g;
    gsu_write_register(&c.g, 0x303A, 0x01);
    c.launch(0);
    std::vector<uint8_t> image(c.ram.size() + GSU_STATE_BYTES);
    auto save = [&](std::vector<uint8_t> &into) {
        StateStream out;
        state_stream_buffer(&out, into.data(), into.size(), 1);
        cart_save_load(&cart, &out);
        ASSERT_EQ(out.position, into.size());
    };
    auto run_to_end = [&](uint64_t from) {
        for (uint64_t t = from; t < from + 200000; t += 77) gsu_run_to_clock(&c.g, t);
    };
    for (uint64_t t = 0; t < 3000; t += 77) gsu_run_to_clock(&c.g, t);
    ASSERT_TRUE(c.g.sfr & GSU_SFR_GO);
    ASSERT_TRUE(c.g.primary.mask || c.g.rom_buffer_delay || c.g.ram_write_delay) << "saved mid-work";
    save(image);
    run_to_end(3003);
    ASSERT_FALSE(c.g.sfr & GSU_SFR_GO);
    std::vector<uint8_t> straight(image.size());
    save(straight);

    std::fill(c.ram.begin(), c.ram.end(), 0xA5);
    gsu_reset(&c.g);
    StateStream in;
    state_stream_buffer(&in, image.data(), image.size(), 0);
    cart_save_load(&cart, &in);
    run_to_end(3003);
    std::vector<uint8_t> resumed(image.size());
    save(resumed);
    EXPECT_TRUE(straight == resumed) << "game RAM and the chip section match";
}

// The interpreter floor puts the chip's run off until something looks at it:
// what the S-CPU sees at every look, and the chip and game RAM at the end,
// are those of a chip run to the clock after every step.
TEST(Gsu, PutOffRunMatchesARunAfterEveryStep) {
    Chip each, later;
    Cart carts[2] = {};
    Chip *chips[2] = {&each, &later};
    for (int i = 0; i < 2; i++) {
        program_plot_loop(*chips[i]);
        carts[i].type = CART_SUPERFX;
        carts[i].rom = chips[i]->rom.data();
        carts[i].rom_size = uint32_t(chips[i]->rom.size());
        carts[i].sram = chips[i]->ram.data();
        carts[i].sram_size = uint32_t(chips[i]->ram.size());
        carts[i].gsu = &chips[i]->g;
        cart_write(&carts[i], 0x00, 0x303A, 0x19);  // RON and RAN: the S-CPU sees the ports only while GO is clear
        cart_write(&carts[i], 0x00, 0x301E, 0x00);
        cart_write(&carts[i], 0x00, 0x301F, 0x00);
    }
    int looks = 0;
    for (uint64_t t = 77; t < 200000; t += 77) {
        cart_run_coprocessors(&carts[0], t);
        cart_run_superfx_later(&carts[1], t);
        if (t % (77 * 13) != 0) continue;
        SCOPED_TRACE(t);
        looks++;
        // Game RAM, the status register, the IRQ line and ROM through RON.
        for (uint16_t a : {0x0000, 0x0011, 0x0200}) EXPECT_EQ(cart_read(&carts[0], 0x70, a), cart_read(&carts[1], 0x70, a));
        EXPECT_EQ(cart_read(&carts[0], 0x00, 0x3030), cart_read(&carts[1], 0x00, 0x3030));
        EXPECT_EQ(cart_superfx_irq(&carts[0]), cart_superfx_irq(&carts[1]));
        EXPECT_EQ(cart_read(&carts[0], 0x00, 0x800A), cart_read(&carts[1], 0x00, 0x800A));
    }
    ASSERT_GT(looks, 100);
    ASSERT_FALSE(each.g.sfr & GSU_SFR_GO) << "the program ran to its STOP";
    EXPECT_EQ(cart_superfx_irq(&carts[1]), 1);
    std::vector<uint8_t> images[2];
    for (int i = 0; i < 2; i++) {
        images[i].resize(chips[i]->ram.size() + GSU_STATE_BYTES);
        StateStream out;
        state_stream_buffer(&out, images[i].data(), images[i].size(), 1);
        snes_set_state_version(10);
        cart_save_load(&carts[i], &out);
        snes_set_state_version(0);
        ASSERT_EQ(out.position, images[i].size());
    }
    EXPECT_TRUE(images[0] == images[1]) << "game RAM and the chip section match";
}

// A save-state image taken while the GSU plots, loaded again, runs on to the
// same game RAM and chip state as the run that was never interrupted.
TEST(Gsu, StateImageSavedMidProgramResumesLikeTheUninterruptedRun) {
    std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("gsu_bench_plot"));
    Snes *s = boot_test_console(rom);
    ASSERT_NE(s, nullptr);
    auto *gsu = static_cast<GsuState *>(s->cart->gsu);
    for (int i = 0; i < 4; i++) snes_run_frame(0);
    ASSERT_TRUE(gsu->sfr & GSU_SFR_GO);
    std::vector<uint8_t> image(savestate_serialize(nullptr, 0));
    ASSERT_FALSE(image.empty());
    image.resize(savestate_serialize(image.data(), image.size()));
    auto chip_section = [&] {
        std::vector<uint8_t> block(GSU_STATE_BYTES);
        StateStream out;
        state_stream_buffer(&out, block.data(), block.size(), 1);
        gsu_serialize(gsu, &out);
        return block;
    };
    for (int i = 0; i < 3; i++) snes_run_frame(0);
    const std::vector<uint8_t> ram(s->cart->sram, s->cart->sram + s->cart->sram_size);
    const std::vector<uint8_t> chip = chip_section();

    ASSERT_TRUE(savestate_load_buffer(image.data(), image.size()));
    for (int i = 0; i < 3; i++) snes_run_frame(0);
    EXPECT_TRUE(std::equal(ram.begin(), ram.end(), s->cart->sram)) << "game RAM";
    EXPECT_TRUE(chip_section() == chip) << "registers, caches and clock";
    reset_runtime_for_test();
}

}  // namespace
