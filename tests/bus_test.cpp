// The CPU-side bus: both paths over the address map (WRAM and mirrors, the
// WRAM data port, I/O registers, open bus, SRAM, ROM mirrors), word rules,
// access timing, the access counters and the hook registries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/cart.h"
#include "runtime/core/console.h"
#include "diagnostics/diagnostics.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "runtime/ppu/ppu.h"
#include "support/test_console.h"

namespace {

std::vector<uint8_t> pattern_rom(size_t size) {
    std::vector<uint8_t> rom(size);
    for (size_t i = 0; i < size; i++) rom[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16) * 0x55);
    return rom;
}

class BusTest : public ::testing::Test {
protected:
    Snes *boot(CartType type, size_t rom_size, uint32_t sram_size) {
        reset_runtime_for_test();
        rom_ = pattern_rom(rom_size);
        char message[256];
        Snes *s = console_create(rom_.data(), rom_.size(), type, sram_size, message, sizeof message);
        EXPECT_NE(s, nullptr) << message;
        if (s) console_reset(0);
        g_bus_hooks = BusHooks{};
        return s;
    }
    void TearDown() override {
        g_bus_hooks = BusHooks{};
        frame_abort_armed = 0;
        reset_runtime_for_test();
    }
    uint8_t rom_at(uint32_t offset) const { return rom_[offset % rom_.size()]; }
    std::vector<uint8_t> rom_;
};

constexpr size_t k1_5MiB = 0x180000;

TEST_F(BusTest, WramAndLowRamMirrorsOnBothPaths) {
    Snes *s = boot(CART_LOROM, 0x8000, 0);
    ASSERT_TRUE(s);
    struct Case { uint8_t bank; uint16_t address; uint32_t offset; };
    const Case cases[] = {
        {0x7E, 0x0000, 0x00000}, {0x7E, 0xFFFF, 0x0FFFF}, {0x7F, 0x0000, 0x10000}, {0x7F, 0xFFFF, 0x1FFFF},
        {0x00, 0x1234, 0x01234}, {0x3F, 0x1FFF, 0x01FFF}, {0x80, 0x0042, 0x00042}, {0xBF, 0x1000, 0x01000},
    };
    uint8_t value = 0x11;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bank) << ":" << c.address);
        EXPECT_EQ(bus_wram_offset(c.bank, c.address), int32_t(c.offset));
        bus_write_byte(&g_cpu, c.bank, c.address, value);
        EXPECT_EQ(s->wram[c.offset], value);
        EXPECT_EQ(snes_read(s, uint32_t(c.bank) << 16 | c.address), value);
        snes_write(s, uint32_t(c.bank) << 16 | c.address, uint8_t(value + 1));
        EXPECT_EQ(bus_read_byte(&g_cpu, c.bank, c.address), uint8_t(value + 1));
        EXPECT_EQ(g_cpu.open_bus, uint8_t(value + 1));
        EXPECT_EQ(s->cart->last_bus_address, uint32_t(c.bank) << 16 | c.address);
        value += 0x22;
    }
    EXPECT_EQ(bus_wram_offset(0x40, 0x0000), -1);
    EXPECT_EQ(bus_wram_offset(0x00, 0x2000), -1);
}

TEST_F(BusTest, WordAccessesWrapInsideTheBank) {
    Snes *s = boot(CART_LOROM, 0x8000, 0);
    ASSERT_TRUE(s);
    s->wram[0xFFFF] = 0x34;
    s->wram[0x0000] = 0x12;
    s->wram[0x10000] = 0x99;
    EXPECT_EQ(bus_read_word(&g_cpu, 0x7E, 0xFFFF), 0x1234);  // $7E:0000, not $7F:0000
    EXPECT_EQ(g_cpu.open_bus, 0x12);

    bus_write_word(&g_cpu, 0x7F, 0xFFFF, 0xBEEF);
    EXPECT_EQ(s->wram[0x1FFFF], 0xEF);
    EXPECT_EQ(s->wram[0x10000], 0xBE);

    // $00:1FFF is the last low-RAM byte; its high byte comes from $00:2000,
    // an unmapped I/O address that answers the open bus (the low byte).
    s->wram[0x1FFF] = 0x5A;
    uint64_t io_before = io_access_count;
    EXPECT_EQ(bus_read_word(&g_cpu, 0x00, 0x1FFF), 0x5A5A);
    EXPECT_EQ(io_access_count - io_before, 256u);
}

// A word read records its own address once; a high byte that leaves the low
// byte's region is read as a byte access of its own and so records address + 1
// as the cartridge's last bus address.
TEST_F(BusTest, WordReadRecordsTheHighByteAddressWhenItLeavesTheRegion) {
    struct Case { CartType type; uint32_t address; uint32_t last; };
    const Case cases[] = {
        {CART_LOROM, 0x7EFFFF, 0x7EFFFF}, {CART_LOROM, 0x001FFE, 0x001FFE}, {CART_LOROM, 0x001FFF, 0x002000},
        {CART_LOROM, 0x002140, 0x002140}, {CART_LOROM, 0x004216, 0x004216}, {CART_LOROM, 0x008123, 0x008123},
        {CART_LOROM, 0x007FFF, 0x008000}, {CART_LOROM, 0x00FFFF, 0x000000}, {CART_LOROM, 0x707FFF, 0x708000},
        {CART_LOROM, 0x700010, 0x700010}, {CART_HIROM, 0x005FFF, 0x006000}, {CART_HIROM, 0x20FFFF, 0x200000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " " << std::hex << c.address);
        Snes *s = boot(c.type, 0x20000, 0x2000);
        ASSERT_TRUE(s);
        bus_read_word(&g_cpu, uint8_t(c.address >> 16), uint16_t(c.address));
        EXPECT_EQ(s->cart->last_bus_address, c.last);
    }
}

TEST_F(BusTest, WramDataPortWrapsAt17Bits) {
    Snes *s = boot(CART_LOROM, 0x8000, 0);
    ASSERT_TRUE(s);
    // Compiled path: point the port at $1FFFF, write two bytes.
    bus_write_byte(&g_cpu, 0x00, 0x2181, 0xFF);
    bus_write_byte(&g_cpu, 0x00, 0x2182, 0xFF);
    bus_write_byte(&g_cpu, 0x00, 0x2183, 0x03);  // only bit 0 counts
    EXPECT_EQ(s->wram_port_addr, 0x1FFFFu);
    bus_write_byte(&g_cpu, 0x00, 0x2180, 0xA1);
    bus_write_byte(&g_cpu, 0x00, 0x2180, 0xA2);
    EXPECT_EQ(s->wram[0x1FFFF], 0xA1);
    EXPECT_EQ(s->wram[0x00000], 0xA2);
    EXPECT_EQ(s->wram_port_addr, 1u);

    // Console path reads back through the B bus; a read at $1FFFF wraps to 0.
    snes_write_bbus(s, 0x81, 0xFF);
    snes_write_bbus(s, 0x82, 0xFF);
    snes_write_bbus(s, 0x83, 0x01);
    EXPECT_EQ(snes_read(s, 0x002180), 0xA1);
    EXPECT_EQ(s->wram_port_addr, 0u);
    EXPECT_EQ(bus_read_byte(&g_cpu, 0x80, 0x2180), 0xA2);
    EXPECT_EQ(snes_read_bbus(s, 0x81), 0);  // $2181-$2183 are write-only
}

TEST_F(BusTest, CpuRegistersThroughBothPaths) {
    Snes *s = boot(CART_LOROM, 0x8000, 0);
    ASSERT_TRUE(s);
    // Multiply unit: compiled writes, console and compiled reads.
    bus_write_byte(&g_cpu, 0x00, 0x4202, 12);
    bus_write_byte(&g_cpu, 0x80, 0x4203, 11);
    EXPECT_EQ(bus_read_word(&g_cpu, 0x00, 0x4216), 132);
    snes_write(s, 0x004202, 3);
    snes_write(s, 0x004203, 5);
    EXPECT_EQ(snes_read(s, 0x004216), 15);

    // DMA registers.
    bus_write_byte(&g_cpu, 0x00, 0x4302, 0x77);
    EXPECT_EQ(snes_read(s, 0x004302), 0x77);
    snes_write(s, 0x804312, 0x66);
    EXPECT_EQ(bus_read_byte(&g_cpu, 0x00, 0x4312), 0x66);

    // A compiled (and so interpreted) $4016 write strobes the joypads.
    bus_write_byte(&g_cpu, 0x00, 0x4016, 1);
    EXPECT_EQ(s->joy_strobe, 1);
    bus_write_byte(&g_cpu, 0x00, 0x4016, 0);
    EXPECT_EQ(s->joy_strobe, 0);

    // $2137 brings the console's timing to the CPU's clock first.
    g_cpu.master_cycles = s->clock + 5000;
    bus_read_byte(&g_cpu, 0x00, 0x2137);
    EXPECT_EQ(s->clock, g_cpu.master_cycles);
}

TEST_F(BusTest, VramWordWriteStoresOneWord) {
    Snes *s = boot(CART_LOROM, 0x8000, 0);
    ASSERT_TRUE(s);
    bus_write_byte(&g_cpu, 0x00, 0x2115, 0x80);  // step 1 after the high byte
    bus_write_word(&g_cpu, 0x00, 0x2116, 0x1000);
    bus_write_word(&g_cpu, 0x00, 0x2118, 0xBEEF);
    EXPECT_EQ(s->ppu->vram[0x1000], 0xBEEF);
    EXPECT_EQ(s->ppu->vram_addr, 0x1001);
}

TEST_F(BusTest, ApuPortsCountTouchesAndWriteHighByteFirst) {
    Snes *s = boot(CART_LOROM, 0x8000, 0);
    ASSERT_TRUE(s);
    static std::vector<std::pair<uint16_t, uint8_t>> seen;
    seen.clear();
    g_bus_hooks.apu_port_write_filters[0] = [](uint16_t address, uint8_t value) {
        seen.push_back({address, value});
        return 0;
    };
    g_bus_hooks.apu_port_write_filter_count = 1;
    uint64_t io_before = io_access_count, touch_before = apu_touch_count;
    bus_write_word(&g_cpu, 0x00, 0x2140, 0xCDAB);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<uint16_t, uint8_t>{0x2141, 0xCD}));
    EXPECT_EQ(seen[1], (std::pair<uint16_t, uint8_t>{0x2140, 0xAB}));
    EXPECT_EQ(io_access_count - io_before, 256u);  // a word counts once
    EXPECT_EQ(apu_touch_count - touch_before, 256u);

    bus_read_byte(&g_cpu, 0x00, 0x2142);
    bus_read_byte(&g_cpu, 0x00, 0x4212);  // I/O, not an APU port
    EXPECT_EQ(io_access_count - io_before, 768u);
    EXPECT_EQ(apu_touch_count - touch_before, 512u);

    // A filter that answers non-zero swallows the write; the frame abort
    // drops it before any filter sees it.
    g_bus_hooks.apu_port_write_filters[1] = [](uint16_t, uint8_t) { return 1; };
    g_bus_hooks.apu_port_write_filter_count = 2;
    seen.clear();
    frame_abort_armed = 1;
    bus_write_byte(&g_cpu, 0x00, 0x2140, 1);
    EXPECT_TRUE(seen.empty());
    frame_abort_armed = 0;
}

TEST_F(BusTest, IoReadHooksMayChangeTheValueUnlessTheFrameAbortIsArmed) {
    Snes *s = boot(CART_LOROM, 0x8000, 0);
    ASSERT_TRUE(s);
    g_bus_hooks.io_read_hooks[0] = [](uint16_t address, uint8_t *value) {
        *value = uint8_t(address);  // port number in the low byte
        return 1;
    };
    g_bus_hooks.io_read_hooks[1] = [](uint16_t, uint8_t *value) {
        *value = 0xEE;  // never reached: the first hook ends the chain
        return 1;
    };
    g_bus_hooks.io_read_hook_count = 2;
    EXPECT_EQ(bus_read_byte(&g_cpu, 0x00, 0x2141), 0x41);
    EXPECT_EQ(snes_read(s, 0x002143), 0x43);
    EXPECT_EQ(bus_read_word(&g_cpu, 0x00, 0x2142), 0x4342);
    EXPECT_EQ(io_read_hooks_run(0x2140, 0x05), 0x40);
    frame_abort_armed = 1;
    EXPECT_EQ(io_read_hooks_run(0x2140, 0x05), 0x05);
}

TEST_F(BusTest, WramWindowHookSeesCompiledWritesToItsOffsets) {
    Snes *s = boot(CART_LOROM, 0x8000, 0);
    ASSERT_TRUE(s);
    static std::vector<uint32_t> offsets;
    offsets.clear();
    g_bus_hooks.wram_window_hook = [](uint32_t offset, uint32_t) { offsets.push_back(offset); };
    bus_write_byte(&g_cpu, 0x7E, 0x1E71, 1);  // outside $1E72-$1E79
    bus_write_byte(&g_cpu, 0x00, 0x1E72, 1);
    bus_write_byte(&g_cpu, 0x7E, 0x1E79, 1);
    bus_write_byte(&g_cpu, 0x7E, 0x1E7A, 1);
    bus_write_word(&g_cpu, 0x7E, 0x1E71, 1);  // word: low offset $1E71 counts
    bus_write_word(&g_cpu, 0x7E, 0x1E74, 1);  // passes $1E75
    bus_write_word(&g_cpu, 0x00, 0x1E78, 1);  // passes $1E79
    bus_write_word(&g_cpu, 0x7E, 0x1E7A, 1);
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0x1E72, 0x1E79, 0x1E71, 0x1E75, 0x1E79}));

    static std::vector<std::string> tags;
    tags.clear();
    g_bus_hooks.wram_watch_hook = [](uint32_t, uint8_t, const char *tag) { tags.push_back(tag); };
    snes_write(s, 0x7E0010, 1);
    snes_write(s, 0x000010, 1);
    snes_write_bbus(s, 0x80, 1);
    bus_write_byte(&g_cpu, 0x7E, 0x0010, 1);  // compiled writes do not reach the watch hook
    EXPECT_EQ(tags, (std::vector<std::string>{"snes_write", "snes_write_mirror", "wmdata"}));
}

TEST_F(BusTest, UnmappedLoRomSpaceIsOpenBusOnTheCompiledPathAndZeroOnTheConsolePath) {
    Snes *s = boot(CART_LOROM, 0x8000, 0);
    ASSERT_TRUE(s);
    uint8_t last = bus_read_byte(&g_cpu, 0x00, 0x8123);
    EXPECT_EQ(last, rom_at(0x0123));
    EXPECT_EQ(bus_read_byte(&g_cpu, 0x00, 0x6000), last);
    EXPECT_EQ(bus_read_byte(&g_cpu, 0xBF, 0x7FFF), last);
    EXPECT_EQ(bus_read_byte(&g_cpu, 0x00, 0x2008), last);  // unmapped I/O
    EXPECT_EQ(bus_read_byte(&g_cpu, 0x00, 0x4100), last);
    EXPECT_EQ(snes_read(s, 0x006000), 0);
    EXPECT_EQ(snes_read(s, 0x007FFF), 0);
    // Writes there are dropped on both paths; ROM is never written.
    bus_write_byte(&g_cpu, 0x00, 0x8123, 0xFF);
    snes_write(s, 0x008123, 0xFF);
    EXPECT_EQ(snes_read(s, 0x008123), rom_at(0x0123));
}

TEST_F(BusTest, RomMirrorsOfANonPowerOfTwoImage) {
    Snes *s = boot(CART_LOROM, k1_5MiB, 0);
    ASSERT_TRUE(s);
    struct Case { uint32_t address; uint32_t offset; };
    const Case cases[] = {
        {0x008000, 0x000000}, {0x808000, 0x000000}, {0x2FFFFE, 0x17FFFE}, {0x308000, 0x000000},
        {0x318123, 0x008123}, {0x400000, 0x080000}, {0x7D7FFF, 0x0EFFFF}, {0xC08000, 0x080000},
        {0xFFFFFF, 0x0FFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(snes_read(s, c.address), rom_at(c.offset));
        EXPECT_EQ(bus_read_byte(&g_cpu, uint8_t(c.address >> 16), uint16_t(c.address)), rom_at(c.offset));
        EXPECT_EQ(snes_rom_pointer(c.address), s->cart->rom + c.offset);
    }
    // Word reads inside one half of a bank take the next image byte.
    EXPECT_EQ(bus_read_word(&g_cpu, 0x31, 0x8123), rom_at(0x8123) | rom_at(0x8124) << 8);
    // $xx:FFFF pairs with $xx:0000 of the same bank (low RAM for bank $00).
    s->wram[0] = 0x77;
    EXPECT_EQ(bus_read_word(&g_cpu, 0x00, 0xFFFF), rom_at(0x7FFF) | 0x77 << 8);
    // LoROM bank $40: $7FFF and $8000 map to the same offset, not consecutive ones.
    EXPECT_EQ(bus_read_word(&g_cpu, 0x40, 0x7FFF), rom_at(0x087FFF) | rom_at(0x080000) << 8);
}

// The plain-ROM page table is only a shortcut: every page it serves must read
// exactly as the full rules would (board, SRAM, coprocessor windows, mirrors).
TEST_F(BusTest, RomPageShortcutReadsAsTheFullRules) {
    struct Case { CartType type; size_t rom_size; uint32_t sram_size; };
    const Case cases[] = {
        {CART_LOROM, k1_5MiB, 0},      {CART_LOROM, 0x20000, 0x8000}, {CART_HIROM, k1_5MiB, 0},
        {CART_HIROM, 0x30000, 0x2000}, {CART_CX4, 0x20000, 0x2000},   {CART_DSP1_LOROM, 0x20000, 0x800},
        {CART_DSP1_HIROM, 0x20000, 0x800}, {CART_SDD1, 0x20000, 0x2000}, {CART_SA1, 0x20000, 0x2000},
    };
    static const uint8_t *saved[4096];
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " sram " << c.sram_size);
        ASSERT_TRUE(boot(c.type, c.rom_size, c.sram_size));
        std::memcpy(saved, g_bus_rom_pages, sizeof saved);
        for (uint32_t page = 0; page < 4096; page++) {
            if (!saved[page]) continue;
            uint8_t bank = uint8_t(page >> 4);
            for (uint16_t low : {0x000, 0x7FF, 0xFFF}) {
                uint16_t address = uint16_t((page & 15) << 12 | low);
                g_cpu.open_bus = 0xA5;
                uint8_t fast = bus_read_byte(&g_cpu, bank, address);
                std::memset(g_bus_rom_pages, 0, sizeof g_bus_rom_pages);
                g_cpu.open_bus = 0xA5;
                uint8_t full = bus_read_byte(&g_cpu, bank, address);
                std::memcpy(g_bus_rom_pages, saved, sizeof saved);
                ASSERT_EQ(fast, full) << std::hex << int(bank) << ":" << address;
                // The page's own access cost agrees with the region rules.
                for (uint8_t fastrom : {0, 1}) {
                    bus_set_fastrom(fastrom);
                    ASSERT_EQ(bus_rom_access_cycles(uint32_t(bank) << 16 | address), bus_access_cycles(uint32_t(bank) << 16 | address))
                        << std::hex << int(bank) << ":" << address << " fastrom " << int(fastrom);
                }
                bus_set_fastrom(0);
            }
        }
    }
}

TEST_F(BusTest, WordReadAtTheLastRomByteStaysInsideTheImage) {
    // 36 KiB: $01:8FFF is the image's last byte and $01:9000 wraps to offset 0.
    Snes *s = boot(CART_LOROM, 0x9000, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(snes_rom_pointer(0x018FFF), s->cart->rom + 0x8FFF);
    EXPECT_EQ(bus_read_word(&g_cpu, 0x01, 0x8FFF), rom_at(0x8FFF) | rom_at(0) << 8);
    EXPECT_EQ(snes_read(s, 0x019000), rom_at(0));
}

TEST_F(BusTest, SramAgreesOnBothPaths) {
    struct Case { CartType type; uint32_t sram_size; uint32_t address; int32_t offset; };
    const Case cases[] = {
        {CART_LOROM, 0x8000, 0xF00000, 0x0000}, {CART_LOROM, 0x8000, 0x700123, 0x0123},
        {CART_LOROM, 0x8000, 0x717FFF, 0x7FFF}, {CART_LOROM, 0x2000, 0x7D2001, 0x0001},
        {CART_LOROM, 0x8000, 0xFE0042, 0x0042}, {CART_LOROM, 0x8000, 0xFF1234, 0x1234},
        {CART_HIROM, 0x2000, 0x206000, 0x0000}, {CART_HIROM, 0x2000, 0x216000, 0x0000},
        {CART_HIROM, 0x8000, 0x216001, 0x2001}, {CART_HIROM, 0x8000, 0xA07FFF, 0x1FFF},
        {CART_DSP1_LOROM, 0x800, 0x206123, 0x0123}, {CART_DSP1_LOROM, 0x800, 0x700005, 0x0005},
        {CART_SDD1, 0x2000, 0x700010, 0x0010},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " " << std::hex << c.address);
        Snes *s = boot(c.type, 0x20000, c.sram_size);
        ASSERT_TRUE(s);
        uint8_t bank = uint8_t(c.address >> 16);
        uint16_t address = uint16_t(c.address);
        EXPECT_EQ(bus_sram_offset(bank, address), c.offset);
        bus_write_byte(&g_cpu, bank, address, 0x3C);
        EXPECT_EQ(s->cart->sram[c.offset], 0x3C);
        EXPECT_EQ(snes_read(s, c.address), 0x3C);
        snes_write(s, c.address, 0xC3);
        EXPECT_EQ(bus_read_byte(&g_cpu, bank, address), 0xC3);
    }
    // LoROM: $70:8000 is ROM, not SRAM.
    Snes *s = boot(CART_LOROM, 0x20000, 0x8000);
    ASSERT_TRUE(s);
    EXPECT_EQ(bus_sram_offset(0x70, 0x8000), -1);
    EXPECT_EQ(snes_read(s, 0x708000), rom_at(0x380000));
    EXPECT_EQ(bus_read_byte(&g_cpu, 0x70, 0x8000), rom_at(0x380000));
    // A word read whose high byte leaves SRAM takes it by the byte rules.
    s->cart->sram[0x7FFF] = 0x12;
    EXPECT_EQ(bus_read_word(&g_cpu, 0x70, 0x7FFF), 0x12 | rom_at(0x380000) << 8);
    // Without SRAM those banks are ROM on both paths.
    s = boot(CART_LOROM, 0x20000, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(bus_sram_offset(0x70, 0x0000), -1);
    EXPECT_EQ(bus_read_byte(&g_cpu, 0x70, 0x0000), rom_at(0x380000));
    EXPECT_EQ(snes_read(s, 0x700000), rom_at(0x380000));
}

TEST_F(BusTest, AccessCyclesFollowTheRegionAndFastRom) {
    Snes *s = boot(CART_LOROM, 0x8000, 0);
    ASSERT_TRUE(s);
    struct Case { uint32_t address; uint32_t slow; uint32_t fast; };
    const Case cases[] = {
        {0x000000, 8, 8},  {0x001FFF, 8, 8},  {0x002000, 6, 6},  {0x003FFF, 6, 6},  {0x004000, 12, 12},
        {0x0041FF, 12, 12}, {0x004200, 6, 6}, {0x005FFF, 6, 6},  {0x006000, 8, 8},  {0x008000, 8, 8},
        {0x3FFFFF, 8, 8},  {0x408000, 8, 8},  {0x7E0000, 8, 8},  {0x808000, 8, 6},  {0xBFFFFF, 8, 6},
        {0x800000, 8, 8},  {0xC00000, 8, 6},  {0xFFFFFF, 8, 6},
    };
    bus_set_fastrom(0);
    for (const Case &c : cases) EXPECT_EQ(bus_access_cycles(c.address), c.slow) << std::hex << c.address;
    // The console path leaves fastrom alone; the compiled path sets it.
    snes_write(s, 0x00420D, 1);
    EXPECT_EQ(bus_fastrom(), 0);
    bus_write_byte(&g_cpu, 0x00, 0x420D, 1);
    EXPECT_EQ(bus_fastrom(), 1);
    for (const Case &c : cases) EXPECT_EQ(bus_access_cycles(c.address), c.fast) << std::hex << c.address;
    bus_write_byte(&g_cpu, 0x80, 0x420D, 0);
    EXPECT_EQ(bus_access_cycles(0x808000), 8u);
}

TEST_F(BusTest, RomPointerIsNeverNull) {
    Snes *s = boot(CART_HIROM, 0x10000, 0);
    ASSERT_TRUE(s);
    const uint8_t *wram_bank = snes_rom_pointer(0x7E0000);
    const uint8_t *unmapped = snes_rom_pointer(0x006000);
    ASSERT_NE(wram_bank, nullptr);
    EXPECT_EQ(wram_bank, unmapped);
    EXPECT_EQ(snes_rom_pointer(0xC01234), s->cart->rom + 0x1234);
    EXPECT_EQ(snes_rom_pointer(0x401234), s->cart->rom + 0x1234);
    reset_runtime_for_test();  // no console at all
    EXPECT_NE(snes_rom_pointer(0x008000), nullptr);
}

TEST_F(BusTest, FirstOffMapRomPointerIsReportedOnceWhenAsked) {
    ASSERT_TRUE(boot(CART_LOROM, 0x8000, 0));
    setenv("TALVEX_OFFRAILS_STDERR", "1", 1);
    bus_switches_reset();
    g_cpu.PB = 0x7E;
    g_cpu.DB = 0x01;
    g_cpu.S = 0x1FF0;
    recomp_stack_clear();
    recomp_stack_push("func_00_8000");
    testing::internal::CaptureStderr();
    snes_rom_pointer(0x008000);  // mapped: nothing to report
    snes_rom_pointer(0x7E1234);
    snes_rom_pointer(0x006000);  // later events are silent
    std::string printed = testing::internal::GetCapturedStderr();
    recomp_stack_clear();
    unsetenv("TALVEX_OFFRAILS_STDERR");
    bus_switches_reset();
    EXPECT_EQ(printed, "[off-rails-romptr] addr=$7E1234 PB=$7E DB=$01 S=$1FF0 func=func_00_8000 interp=$000000\n");
}

}  // namespace

namespace {

// Interpreted code reaches memory through the compiled-code bus, so one guest
// program checks the decisions made for that path end to end.
TEST(BusGuest, InterpretedCodeSeesTheAddressMap) {
    std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("bus_map"));
    ASSERT_EQ(rom.size(), 0x8000u);
    rom[0x7FD8] = 3;  // 8 KiB of SRAM
    Snes *s = boot_test_console(rom);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->cart->sram_size, 0x2000u);
    const uint32_t input = 0x001 | 0x008 | 0x100;  // B, Start, A
    for (int i = 0; i < 3; i++) snes_run_frame(input);
    ASSERT_EQ(s->wram[0x130], 1) << "the program did not finish";
    EXPECT_EQ(s->cart->sram[0x10], 0xA5);
    EXPECT_EQ(s->wram[0x100], 0xA5);
    EXPECT_EQ(s->wram[0x1FFFF], 0x11);
    EXPECT_EQ(s->wram[0x00000], 0x22);
    const uint8_t bits[16] = {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; i++) EXPECT_EQ(s->wram[0x110 + i], bits[i]) << "bit " << i;
    EXPECT_EQ(s->wram[0x120] | s->wram[0x121] << 8, 132);
    EXPECT_EQ(s->wram[0x122], 0x60);
    reset_runtime_for_test();
}

}  // namespace
