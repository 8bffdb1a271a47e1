// CX4: the S-CPU's register window, the chip's bus, cache, DMA, delayed
// transfers and scheduler, a table of single instructions, short programs
// run from ROM, the save-state section, and guest programs on a type-4 cart.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/state_stream.h"
#include "play/savestate.h"
#include "runtime/coproc/cx4.h"
#include "runtime/core/bus.h"
#include "runtime/core/cart.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "support/test_console.h"

namespace {

// A chip on 64 KiB of LoROM and 8 KiB of cartridge RAM. Programs go to ROM
// offset $8000, which the chip reads at $018000.
struct Chip {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000);
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x2000);
    Cx4State *c = nullptr;
    uint64_t now = 0;

    Chip() {
        for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 7 + 3);
        c = cx4_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()), 0);
    }
    ~Chip() { cx4_destroy(c); }
    void program(std::initializer_list<uint16_t> words, uint32_t at = 0x8000) {
        for (uint16_t w : words) {
            rom[at++] = uint8_t(w);
            rom[at++] = uint8_t(w >> 8);
        }
    }
    void mmio(uint16_t address, uint8_t value) { cx4_write(c, address, value); }
    uint8_t mmio(uint16_t address) { return cx4_read(c, address); }
    // Base $018000, page 0, start at word pc. The first load of a reset
    // chip fills cache page 1; selecting page 1 first ($7F48) makes the load
    // fill page 0, from which a program can run on into page 1.
    void start(uint8_t pc = 0, bool on_page0 = false) {
        mmio(0x7F49, 0x00);
        mmio(0x7F4A, 0x80);
        mmio(0x7F4B, 0x01);
        mmio(0x7F4D, 0);
        mmio(0x7F4E, 0);
        if (on_page0) mmio(0x7F48, 1);
        mmio(0x7F4F, pc);
    }
    // Grants exactly n more cycles.
    void grant(int64_t n) {
        c->budget += n - 1;
        c->clock_remainder = 21477272 - 20000000;
        cx4_run_to_clock(c, ++now);
    }
    // Grants about n more chip cycles.
    void run_cycles(uint64_t n) {
        now += (n * 21477272 + 19999999) / 20000000;
        cx4_run_to_clock(c, now);
    }
    void run_until_halt() {
        for (int i = 0; i < 1000 && !(c->mmio.halted && !cx4_busy(c)); i++) run_cycles(1000);
    }
};

TEST(Cx4, ResetStateAndStatusRegisters) {
    Chip chip;
    struct Case { uint16_t address; uint8_t value; };
    const Case cases[] = {
        {0x7F50, 0x33}, {0x7F52, 0x01}, {0x7F4C, 0x00}, {0x7F53, 0x00}, {0x7F54, 0x00}, {0x7F55, 0x00},
        {0x7F57, 0x00}, {0x7F58, 0x00}, {0x7F59, 0x00}, {0x7F5A, 0x00}, {0x7F5F, 0x00}, {0x6000, 0x00},
        {0x7C00, 0x00}, {0x7F3F, 0x00}, {0x5FFF, 0x00}, {0x8000, 0x00},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.address);
        EXPECT_EQ(chip.mmio(k.address), k.value);
    }
    EXPECT_EQ(chip.c->mmio.halted, 1);
    EXPECT_FALSE(cx4_busy(chip.c));
    EXPECT_FALSE(cx4_irq_pending(chip.c));
    // A null record reads 0 and ignores everything.
    EXPECT_EQ(cx4_read(nullptr, 0x7F50), 0);
    cx4_write(nullptr, 0x7F4F, 0);
    cx4_run_to_clock(nullptr, 1000);
    EXPECT_EQ(cx4_ram_pointer(nullptr, 0x6000), nullptr);
    EXPECT_FALSE(cx4_irq_pending(nullptr));
}

TEST(Cx4, WindowSplitsDataRamFromRegisters) {
    Chip chip;
    chip.mmio(0x6000, 0x11);
    chip.mmio(0x7BFF, 0x22);  // the same data RAM as $6BFF
    EXPECT_EQ(chip.c->data_ram[0], 0x11);
    EXPECT_EQ(chip.c->data_ram[0xBFF], 0x22);
    EXPECT_EQ(chip.mmio(0x6BFF), 0x22);
    EXPECT_EQ(cx4_ram_pointer(chip.c, 0x7000), &chip.c->data_ram[0]);
    EXPECT_EQ(cx4_ram_pointer(chip.c, 0x6C00), nullptr);
    EXPECT_EQ(cx4_ram_pointer(chip.c, 0x8000), nullptr);
    // $7F83 and $7FC3 both reach byte 0 of R1; writes keep bits 24-31 clear.
    chip.c->reg.r[1] = 0xFFFFFFFF;
    chip.mmio(0x7F83, 0x5A);
    EXPECT_EQ(chip.c->reg.r[1], 0x00FFFF5Au);
    chip.mmio(0x7FC4, 0x01);
    EXPECT_EQ(chip.mmio(0x7F84), 0x01);
    EXPECT_EQ(chip.mmio(0x6F83), 0x5A);  // $6C00-$6FFF mirror the registers
    EXPECT_EQ(chip.mmio(0x7FB0), 0);
    EXPECT_EQ(chip.mmio(0x7FF5), 0);
    // Vectors, DMA and program registers read back as written.
    const uint16_t plain[] = {0x7F40, 0x7F41, 0x7F42, 0x7F43, 0x7F44, 0x7F45, 0x7F46,
                              0x7F49, 0x7F4A, 0x7F4B, 0x7F4D, 0x7F60, 0x7F7F};
    for (uint16_t a : plain) {
        SCOPED_TRACE(a);
        chip.mmio(a, uint8_t(a * 5));
        EXPECT_EQ(chip.mmio(a), uint8_t(a * 5));
    }
    chip.mmio(0x7F4E, 0xFF);
    EXPECT_EQ(chip.mmio(0x7F4E), 0x7F);
    chip.mmio(0x7F4C, 0x03);
    EXPECT_EQ(chip.mmio(0x7F4C), 0x03);
    chip.mmio(0x7F50, 0xF5);
    EXPECT_EQ(chip.mmio(0x7F50), 0x75);
    // The vectors the S-CPU sees while the chip is busy.
    EXPECT_EQ(cx4_read_vector(chip.c, 0xFFFF), chip.mmio(0x7F7F));
}

TEST(Cx4, ChipBusMapsRomAndCartridgeRam) {
    Chip chip;
    chip.ram[0x123] = 0xAB;
    struct Case { uint32_t address; uint8_t value; uint32_t wait; };
    const Case cases[] = {
        {0x018000, chip.rom[0x8000], 4},  // LoROM: bank 1 is offset $8000
        {0x008000, chip.rom[0x0000], 4},
        {0xC00005, chip.rom[0x0005], 4},
        {0x700123, 0xAB, 4},              // cartridge RAM
        {0xF00123, 0xAB, 4},              // its mirror above $F0
        {0x006005, 0x00, 1},              // data RAM
        {0x400000, 0x00, 1},              // nothing
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.address);
        EXPECT_EQ(cx4_bus_read(chip.c, k.address), k.value);
        EXPECT_EQ(cx4_wait_cycles(chip.c, k.address), k.wait);
    }
    cx4_bus_write(chip.c, 0x008000, 0x99);  // ROM stays
    EXPECT_EQ(chip.rom[0], 3);
    cx4_bus_write(chip.c, 0x007F4D, 0x05);  // the chip's own registers
    EXPECT_EQ(chip.c->mmio.program_page, 5);
}

// Single instructions on a prepared register set.
TEST(Cx4, InstructionTable) {
    struct Case {
        const char *what;
        uint16_t word;
        uint32_t a_before;
        uint32_t a_after;
        int n, z, c, v;  // -1: not checked
    };
    const Case cases[] = {
        {"compare i = 5 with A = 5", 0x4C05, 5, 5, 0, 1, 1, 0},
        {"compare i = 4 with A = 5 borrows", 0x4C04, 5, 5, 1, 0, 0, -1},
        {"group 45 keeps the low byte", 0xB4FF, 0x123456, 0x56, 0, 0, -1, -1},
        {"group 45 with a zero result", 0xB400, 0x123456, 0, 0, 1, -1, -1},
        {"shift left by 24 gives 0", 0xDC18, 0x000001, 0, 0, 1, -1, -1},
        {"shift left by 25 leaves A", 0xDC19, 0x000001, 1, 0, 0, -1, -1},
        {"shift right by 24 gives 0", 0xC418, 0x800000, 0, 0, 1, -1, -1},
        {"arithmetic shift by 24 copies bit 23", 0xCC18, 0x800000, 0xFFFFFF, 1, 0, -1, -1},
        {"arithmetic shift by 4", 0xCC04, 0x800010, 0xF80001, 1, 0, -1, -1},
        {"arithmetic shift by 25 leaves A", 0xCC19, 0x800000, 0x800000, 1, 0, -1, -1},
        {"rotate by 8", 0xD408, 0x123456, 0x561234, 0, 0, -1, -1},
        {"rotate by 25 leaves A", 0xD419, 0x123456, 0x123456, 0, 0, -1, -1},
        {"add with carry out", 0x8401, 0xFFFFFF, 0, 0, 1, 1, 0},
        {"add into bit 23 overflows", 0x8401, 0x7FFFFF, 0x800000, 1, 0, 0, 1},
        {"add to A << 8", 0x8601, 0x000012, 0x001201, 0, 0, 0, 0},
        {"A = i - A", 0x8C10, 0x000001, 0x00000F, 0, 0, 1, 0},
        {"A = A - i", 0x9401, 0x000000, 0xFFFFFF, 1, 0, 0, -1},
        {"xor with not i", 0xA400, 0x000000, 0xFFFFFF, 1, 0, -1, -1},
        {"or with i", 0xBC0F, 0x000030, 0x00003F, 0, 0, -1, -1},
        {"sign-extend the low byte", 0x5900, 0x000080, 0xFFFF80, 1, 0, -1, -1},
        {"sign-extend the low 16 bits", 0x5A00, 0x127FFF, 0x007FFF, 0, 0, -1, -1},
        {"load i", 0x6477, 0x123456, 0x77, -1, -1, -1, -1},
        {"load a constant register", 0x6056, 0, 0x800000, -1, -1, -1, -1},
        {"clear", 0xF800, 0x123456, 0, -1, -1, -1, -1},
        {"unlisted group 0 does nothing", 0x0012, 0x123456, 0x123456, -1, -1, -1, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Chip chip;
        chip.c->reg.a = k.a_before;
        chip.c->reg.n = chip.c->reg.z = chip.c->reg.c = chip.c->reg.v = 0;
        cx4_execute(chip.c, k.word);
        EXPECT_EQ(chip.c->reg.a, k.a_after);
        if (k.n >= 0) {
            EXPECT_EQ(chip.c->reg.n, k.n);
        }
        if (k.z >= 0) {
            EXPECT_EQ(chip.c->reg.z, k.z);
        }
        if (k.c >= 0) {
            EXPECT_EQ(chip.c->reg.c, k.c);
        }
        if (k.v >= 0) {
            EXPECT_EQ(chip.c->reg.v, k.v);
        }
    }
}

TEST(Cx4, MultiplierSpecialRegistersAndDataRam) {
    Chip chip;
    Cx4State *c = chip.c;
    EXPECT_EQ(cx4_mul48(0xFFFFFF, 0x000002), 0xFFFFFFFFFFFEull);  // -1 x 2
    EXPECT_EQ(cx4_mul48(0x7FFFFF, 0x7FFFFF), 0x3FFFFF000001ull);
    c->reg.a = 0xFFFFFE;
    cx4_execute(c, 0x9C03);  // product = A x 3 = -6
    EXPECT_EQ(cx4_read_special(c, 0x01), 0xFFFFFFu);
    EXPECT_EQ(cx4_read_special(c, 0x02), 0xFFFFFAu);
    // A to a special register and back: R5, the data pointer, P.
    c->reg.a = 0x123456;
    cx4_execute(c, 0xE065);
    EXPECT_EQ(c->reg.r[5], 0x123456u);
    cx4_execute(c, 0xE01C);
    EXPECT_EQ(c->reg.data_pointer, 0x123456u);
    cx4_execute(c, 0xE028);
    EXPECT_EQ(c->reg.p, 0x3456);
    cx4_execute(c, 0x7C12);  // P low byte
    cx4_execute(c, 0x7D7F);  // P high byte = f
    EXPECT_EQ(c->reg.p, 0x7F12);
    // Exchange A with R3.
    c->reg.r[3] = 0x000042;
    cx4_execute(c, 0xF003);
    EXPECT_EQ(c->reg.a, 0x42u);
    EXPECT_EQ(c->reg.r[3], 0x123456u);
    // RAM writes and reads by byte select; 3072-4095 fold down by 1024.
    c->reg.ram_data = 0xAABBCC;
    c->reg.a = 0x0C10;  // folds to $810
    cx4_execute(c, 0xE900);  // byte 1
    EXPECT_EQ(c->data_ram[0x810], 0xBB);
    c->reg.data_pointer = 0x100;
    cx4_execute(c, 0xEE05);  // byte 2 at data pointer + 5
    EXPECT_EQ(c->data_ram[0x105], 0xAA);
    c->reg.ram_data = 0;
    cx4_execute(c, 0x6C05);  // byte 0 from data pointer + 5
    cx4_execute(c, 0x6900);  // byte 1 from A
    EXPECT_EQ(c->reg.ram_data, 0x00BBAAu);
    cx4_execute(c, 0x6B00);  // byte select 3: nothing
    EXPECT_EQ(c->reg.ram_data, 0x00BBAAu);
    // The bus address register counts up in 24 bits.
    c->reg.bus_address = 0xFFFFFF;
    cx4_execute(c, 0x4000);
    EXPECT_EQ(c->reg.bus_address, 0u);
}

TEST(Cx4, DataRomReadsZerosUntilLoaded) {
    Chip chip;
    std::vector<uint8_t> image(CX4_DATA_ROM_FILE_BYTES);
    for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i + 1);
    EXPECT_EQ(cx4_load_firmware(chip.c, image.data(), image.size() - 1), 0);
    cx4_execute(chip.c, 0x7401);  // ROM data = word 1
    EXPECT_EQ(chip.c->reg.rom_data, 0u);
    EXPECT_EQ(chip.c->rdrom_warned, 1u);
    EXPECT_EQ(cx4_load_firmware(chip.c, image.data(), image.size()), 1);
    cx4_execute(chip.c, 0x7401);
    EXPECT_EQ(chip.c->reg.rom_data, 0x060504u);
    chip.c->reg.a = 0x400;  // A & $3FF
    cx4_execute(chip.c, 0x7000);
    EXPECT_EQ(chip.c->reg.rom_data, 0x030201u);
    cx4_reset(chip.c);  // the data ROM stays
    EXPECT_EQ(chip.c->data_rom_loaded, 1u);
}

TEST(Cx4, ProgramsRunFromTheCache) {
    Chip chip;
    // A = $12, R0 = A, halt.
    chip.program({0x6412, 0xE060, 0xFC00});
    chip.start();
    EXPECT_EQ(chip.mmio(0x7F5E) & 0xC0, 0x40);  // running
    chip.run_until_halt();
    EXPECT_EQ(chip.mmio(0x7F80), 0x12);
    EXPECT_EQ(chip.mmio(0x7F5E), 0x02);  // halted, idle, IRQ flag
    EXPECT_TRUE(cx4_irq_pending(chip.c));
    EXPECT_EQ(chip.c->mmio.page_tag[chip.c->mmio.cache_page], 0x018000u);
    // $7F5E clears the status bit but not the line; $7F51 bit 0 clears both.
    chip.mmio(0x7F5E, 0);
    EXPECT_EQ(chip.mmio(0x7F5E), 0x00);
    EXPECT_TRUE(cx4_irq_pending(chip.c));
    chip.mmio(0x7F51, 1);
    EXPECT_FALSE(cx4_irq_pending(chip.c));
    // With the IRQ disabled a halt raises nothing.
    chip.start();
    chip.run_until_halt();
    EXPECT_FALSE(cx4_irq_pending(chip.c));
    EXPECT_EQ(chip.mmio(0x7F5E), 0x00);
}

TEST(Cx4, WritingStartWhileRunningDoesNotRestart) {
    Chip chip;
    chip.program({0x0800});  // jump to itself
    chip.start();
    chip.run_cycles(5000);
    chip.c->reg.pb = 3;  // marks the running program
    chip.mmio(0x7F4D, 7);
    chip.mmio(0x7F4F, 0x44);
    EXPECT_EQ(chip.mmio(0x7F4F), 0x44);
    EXPECT_EQ(chip.c->reg.pb, 3);
    EXPECT_EQ(chip.c->mmio.halted, 0);
}

TEST(Cx4, JumpsCallsAndSkips) {
    Chip chip;
    Cx4State *c = chip.c;
    // A near jump stays in the page; a far one takes P.
    c->reg.pb = 2;
    c->reg.p = 9;
    cx4_execute(c, 0x0810);
    EXPECT_EQ(c->reg.pb, 2);
    EXPECT_EQ(c->reg.pc, 0x10);
    cx4_execute(c, 0x0A20);
    EXPECT_EQ(c->reg.pb, 9);
    EXPECT_EQ(c->reg.pc, 0x20);
    // Conditional jump on Z, not taken and taken.
    c->reg.z = 0;
    cx4_execute(c, 0x0C40);
    EXPECT_EQ(c->reg.pc, 0x20);
    c->reg.z = 1;
    cx4_execute(c, 0x0C40);
    EXPECT_EQ(c->reg.pc, 0x40);
    // Nine nested calls: the first return address is lost.
    c->reg.pb = 1;
    for (int n = 0; n < 9; n++) {
        c->reg.pc = uint8_t(n);
        cx4_execute(c, uint16_t(0x2A00 | (0x80 + n)));  // far call
    }
    for (int n = 8; n >= 1; n--) {
        cx4_execute(c, 0x3C00);
        EXPECT_EQ(c->reg.pc, n) << n;
        EXPECT_EQ(c->reg.pb, 9) << n;
    }
    cx4_execute(c, 0x3C00);  // the ninth return finds an empty entry
    EXPECT_EQ(c->reg.pc, 0);
    EXPECT_EQ(c->reg.pb, 0);
    // Skip with h = $26 and i = 1 skips when Z is set.
    c->reg.pc = 5;
    c->reg.z = 1;
    cx4_execute(c, 0x2601);
    EXPECT_EQ(c->reg.pc, 6);
    c->reg.z = 0;
    cx4_execute(c, 0x2601);
    EXPECT_EQ(c->reg.pc, 6);
}

TEST(Cx4, RunningOffPageZeroContinuesOnPageOne) {
    Chip chip;
    // Page 0 ends with a word that sets nothing; P = 1 selects the next page,
    // whose first word halts.
    std::vector<uint16_t> page(256, 0x0000);
    page[0] = 0x6701;  // P = 1
    for (int i = 0; i < 256; i++) chip.program({page[i]}, 0x8000 + 2 * i);
    chip.program({0x6433, 0xFC00}, 0x8200);
    chip.start(0, true);
    chip.run_until_halt();
    EXPECT_EQ(chip.c->reg.a, 0x33u);
    EXPECT_EQ(chip.c->reg.pb, 1);
}

TEST(Cx4, DelayedBusReadCompletesAfterItsWait) {
    Chip chip;
    Cx4State *c = chip.c;
    c->reg.bus_address = 0x018004;
    EXPECT_EQ(cx4_read_special(c, 0x2E), 0u);
    EXPECT_TRUE(cx4_busy(c));
    cx4_consume(c, 3);  // ROM wait 3: four cycles
    EXPECT_EQ(c->reg.bus_data, 0u);
    cx4_consume(c, 1);
    EXPECT_EQ(c->reg.bus_data, chip.rom[0x8004]);
    EXPECT_FALSE(cx4_busy(c));
    // The group-7 wait spends what is left at once.
    c->reg.bus_address = 0x018005;
    cx4_read_special(c, 0x2E);
    int64_t before = c->budget;
    cx4_execute(c, 0x1C00);
    EXPECT_EQ(c->reg.bus_data, chip.rom[0x8005]);
    EXPECT_EQ(before - c->budget, 4);
    // A delayed write stores the bus data's low byte into data RAM.
    c->reg.bus_data = 0x1234AB;
    c->reg.bus_address = 0x006010;
    cx4_write_special(c, 0x2F, 0);
    cx4_execute(c, 0x1C00);
    EXPECT_EQ(c->data_ram[0x10], 0xAB);
}

// A page of "A = A + 1": A counts the instructions run (1 cycle each).
void program_counting_page(Chip &chip) {
    for (int i = 0; i < 256; i++) chip.program({0x8401}, 0x8000 + 2 * i);
}

TEST(Cx4, SuspendSpendsItsCycles) {
    Chip chip;
    program_counting_page(chip);
    chip.start(0, true);
    chip.run_cycles(2000);
    ASSERT_GT(chip.c->reg.a, 0u);
    chip.c->budget = 0;
    // $7F56: exactly 32 cycles pass before the next instruction.
    chip.mmio(0x7F56, 0);
    EXPECT_EQ(chip.mmio(0x7F5E) & 1, 1);
    uint32_t a = chip.c->reg.a;
    chip.grant(32);
    EXPECT_EQ(chip.c->mmio.suspend, 0);
    EXPECT_EQ(chip.c->reg.a, a);
    EXPECT_EQ(chip.c->budget, 0);
    chip.grant(1);
    EXPECT_EQ(chip.c->reg.a, a + 1);
    // $7F55 holds the chip until $7F5D.
    chip.mmio(0x7F55, 0);
    chip.run_cycles(10000);
    EXPECT_EQ(chip.c->reg.a, a + 1);
    EXPECT_EQ(chip.mmio(0x7F5E) & 1, 1);
    chip.mmio(0x7F5D, 0);
    EXPECT_EQ(chip.mmio(0x7F5E) & 1, 0);
    chip.grant(2);
    EXPECT_EQ(chip.c->reg.a, a + 3);
}

TEST(Cx4, DmaCopiesLocksUpAndRecovers) {
    Chip chip;
    // ROM to data RAM, 16 bytes.
    chip.mmio(0x7F40, 0x10);
    chip.mmio(0x7F41, 0x80);
    chip.mmio(0x7F42, 0x01);
    chip.mmio(0x7F43, 16);
    chip.mmio(0x7F44, 0);
    chip.mmio(0x7F45, 0x00);
    chip.mmio(0x7F46, 0x60);
    chip.mmio(0x7F47, 0x00);
    EXPECT_EQ(chip.mmio(0x7F5E) & 0xC0, 0xC0);
    chip.run_until_halt();
    EXPECT_EQ(std::memcmp(chip.c->data_ram, &chip.rom[0x8010], 16), 0);
    EXPECT_EQ(chip.mmio(0x7F5E) & 0xC0, 0);
    // Length 0 moves nothing and clears the pending flag.
    std::memset(chip.c->data_ram, 0, 16);
    chip.mmio(0x7F43, 0);
    chip.mmio(0x7F47, 0x00);
    chip.run_cycles(10);
    EXPECT_FALSE(cx4_busy(chip.c));
    EXPECT_EQ(chip.c->data_ram[0], 0);
    // ROM to ROM locks the chip up until $7F53; the transfer stays pending.
    chip.mmio(0x7F43, 4);
    chip.mmio(0x7F45, 0x00);
    chip.mmio(0x7F46, 0x80);
    chip.mmio(0x7F47, 0x00);
    chip.run_cycles(1000);
    EXPECT_EQ(chip.c->mmio.lockup, 1);
    EXPECT_TRUE(cx4_busy(chip.c));
    chip.mmio(0x7F53, 0);
    EXPECT_EQ(chip.c->mmio.lockup, 0);
    // Pointing the target at data RAM lets the retried transfer finish.
    chip.mmio(0x7F46, 0x60);
    chip.run_cycles(1000);
    EXPECT_FALSE(cx4_busy(chip.c));
    EXPECT_EQ(std::memcmp(chip.c->data_ram, &chip.rom[0x8010], 4), 0);
}

TEST(Cx4, CacheLoadWithBothPagesLockedHalts) {
    Chip chip;
    chip.mmio(0x7F4C, 3);
    chip.start();
    chip.run_cycles(100);
    EXPECT_EQ(chip.c->mmio.halted, 1);
    EXPECT_TRUE(cx4_irq_pending(chip.c));
}

TEST(Cx4, ClockConversionCarriesTheRemainder) {
    Chip chip;
    program_counting_page(chip);
    chip.start(0, true);
    // One second of master clocks grants exactly 20,000,000 cycles, however
    // it is split: 256 words of 4 cycles load the page, the rest count in A.
    for (int i = 0; i < 1000; i++) cx4_run_to_clock(chip.c, uint64_t(21477272) * (i + 1) / 1000);
    EXPECT_EQ(chip.c->clock_remainder, 0u);
    EXPECT_EQ(chip.c->budget, 0);
    EXPECT_EQ(chip.c->reg.a, (20000000u - 1024u) & 0xFFFFFFu);
    EXPECT_EQ(chip.c->mmio.halted, 0) << "the program ran on across the pages";
    // A clock that goes back moves the position only.
    cx4_run_to_clock(chip.c, 100);
    EXPECT_EQ(chip.c->clock_position, 100u);
}

TEST(Cx4, SectionIs4337BytesAndRoundTrips) {
    Chip chip;
    chip.program({0x6412, 0xE060, 0x0802});
    chip.start();
    chip.run_cycles(3000);
    chip.mmio(0x6123, 0x77);
    chip.c->stack[2] = 0x1234;
    StateStream measure;
    state_stream_buffer(&measure, nullptr, 0, 1);
    cx4_serialize(chip.c, &measure);
    EXPECT_EQ(measure.position, uint64_t(CX4_STATE_BYTES));

    std::vector<uint8_t> image(CX4_STATE_BYTES);
    StateStream out;
    state_stream_buffer(&out, image.data(), image.size(), 1);
    cx4_serialize(chip.c, &out);
    ASSERT_FALSE(out.error);
    // Layout spot checks: R0 in the register block, the halted byte.
    EXPECT_EQ(image[1024 + 3072 + 44], 0x12);
    EXPECT_EQ(image[1024 + 3072 + 112 + 1], 0);
    EXPECT_EQ(image[1024 + 0x123], 0x77);

    Chip other;
    StateStream in;
    state_stream_buffer(&in, image.data(), image.size(), 0);
    cx4_serialize(other.c, &in);
    ASSERT_FALSE(in.error);
    EXPECT_EQ(std::memcmp(&other.c->reg, &chip.c->reg, sizeof chip.c->reg), 0);
    EXPECT_EQ(std::memcmp(&other.c->mmio, &chip.c->mmio, sizeof chip.c->mmio), 0);
    EXPECT_EQ(std::memcmp(other.c->cache, chip.c->cache, sizeof chip.c->cache), 0);
    EXPECT_EQ(std::memcmp(other.c->stack, chip.c->stack, sizeof chip.c->stack), 0);
    EXPECT_EQ(other.c->data_ram[0x123], 0x77);
    EXPECT_EQ(other.c->budget, chip.c->budget);
    // Hostile bytes are kept to what the chip can index.
    image[1024 + 3072 + 112 + 41] = 0xFF;  // current cache page
    StateStream hostile;
    state_stream_buffer(&hostile, image.data(), image.size(), 0);
    cx4_serialize(other.c, &hostile);
    EXPECT_EQ(other.c->mmio.cache_page, 1);
    // A short image changes nothing.
    Chip fresh;
    StateStream shortened;
    state_stream_buffer(&shortened, image.data(), 100, 0);
    cx4_serialize(fresh.c, &shortened);
    EXPECT_EQ(fresh.c->mmio.halted, 1);
}

// Whole console: type-4 guest programs.
struct Cx4ConsoleTest : testing::Test {
    void TearDown() override { reset_runtime_for_test(); }
};

TEST_F(Cx4ConsoleTest, GuestStartsTheChipAndReadsItsResult) {
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("cx4_halt")));
    ASSERT_NE(snes, nullptr);
    ASSERT_EQ(snes->cart->type, CART_CX4);
    auto *cx4 = static_cast<Cx4State *>(snes->cart->cx4);
    ASSERT_NE(cx4, nullptr);
    for (int frame = 0; frame < 3; frame++) snes_run_frame(0);
    EXPECT_EQ(snes->wram[0], 0x12) << "R0 as the S-CPU reads it";
    EXPECT_EQ(snes->wram[1], 0x02) << "halted, idle, IRQ flag";
    EXPECT_EQ(snes->wram[2], 0x00) << "$7F5E cleared the status bit";
    EXPECT_TRUE(cx4_irq_pending(cx4)) << "the line stays";
    EXPECT_TRUE(snes_irq_pending());
    cart_write(snes->cart, 0x00, 0x7F51, 1);
    EXPECT_FALSE(cx4_irq_pending(cx4));
    EXPECT_FALSE(snes_irq_pending());
    // The compiled-code pointer map reaches the chip's data RAM.
    EXPECT_EQ(snes_rom_pointer(0x806000), &cx4->data_ram[0]);
}

TEST_F(Cx4ConsoleTest, ChipIrqReachesTheCpuUntilItsHandlerLowersTheLine) {
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("cx4_irq")));
    ASSERT_NE(snes, nullptr);
    auto *cx4 = static_cast<Cx4State *>(snes->cart->cx4);
    ASSERT_NE(cx4, nullptr);
    for (int frame = 0; frame < 4; frame++) snes_run_frame(0);
    EXPECT_EQ(snes->wram[0x20], 1) << "one IRQ, taken once";
    EXPECT_FALSE(cx4_irq_pending(cx4));
    EXPECT_EQ(cx4->mmio.halted, 1);
}

TEST_F(Cx4ConsoleTest, SpinningChipKeepsFramesOfNormalLength) {
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("cx4_spin")));
    ASSERT_NE(snes, nullptr);
    auto *cx4 = static_cast<Cx4State *>(snes->cart->cx4);
    ASSERT_NE(cx4, nullptr);
    snes_run_frame(0);
    for (int frame = 0; frame < 10; frame++) {
        uint64_t before = g_cpu.master_cycles;
        snes_run_frame(0);
        EXPECT_NEAR(double(g_cpu.master_cycles - before), double(SNES_CLOCKS_PER_FRAME), 2000.0) << frame;
    }
    EXPECT_EQ(cx4->mmio.halted, 0);
    EXPECT_GE(snes->wram[0x10], 10) << "one NMI a frame";
}

TEST_F(Cx4ConsoleTest, StateImageRestoresTheChip) {
    const std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("cx4_halt"));
    Snes *snes = boot_test_console(rom);
    ASSERT_NE(snes, nullptr);
    for (int frame = 0; frame < 3; frame++) snes_run_frame(0);
    std::vector<uint8_t> image(savestate_serialize(nullptr, 0));
    ASSERT_GT(image.size(), 0u);
    image.resize(savestate_serialize(image.data(), image.size()));
    auto *cx4 = static_cast<Cx4State *>(snes->cart->cx4);
    const Cx4Registers saved = cx4->reg;

    snes = boot_test_console(rom);
    ASSERT_NE(snes, nullptr);
    cx4 = static_cast<Cx4State *>(snes->cart->cx4);
    EXPECT_EQ(cx4->reg.r[0], 0u);
    ASSERT_EQ(savestate_load_buffer(image.data(), image.size()), 1);
    EXPECT_EQ(std::memcmp(&cx4->reg, &saved, sizeof saved), 0);
    EXPECT_TRUE(cx4_irq_pending(cx4));
}

}  // namespace
