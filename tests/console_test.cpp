// Building the console from guest images: the test title's constructor,
// header-based cartridge choice, copier headers and refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/core/cart.h"
#include "runtime/core/console.h"
#include "runtime/core/runtime.h"
#include "support/test_console.h"
#include "tests/title/test_title.h"

namespace {

// Boots a 32 KiB guest and checks that the new console is wired to the process-wide runtime state.
// That state outlives a test, so each test here that boots a console ends with
// reset_runtime_for_test.
TEST(Console, BuildsFromAnAssembledLoRomImage) {
    std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("spine_idle"));
    ASSERT_EQ(rom.size(), 32768u);
    Snes *snes = boot_test_console(rom);
    ASSERT_NE(snes, nullptr) << test_title_last_error();
    EXPECT_EQ(g_snes, snes);
    EXPECT_EQ(snes->cart->type, CART_LOROM);
    EXPECT_EQ(snes->cart->rom_size, 32768u);
    // These two compare addresses, not contents: CPU and console must share one WRAM block, and
    // the cart must point at the live cycle counter.
    EXPECT_EQ(g_cpu.wram, snes->wram);
    EXPECT_EQ(snes->cart->clock_source, &g_cpu.master_cycles);
    EXPECT_STREQ(runtime_game_name(), "talvextest");
    reset_runtime_for_test();
}

TEST(Console, SkipsACopierHeader) {
    std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("spine_idle"));
    // 512 + 32768 gives 33280 bytes. If the header were kept, rom[0] would be the filler 0xEE and
    // rom_size would be too large.
    std::vector<uint8_t> headered(512 + rom.size(), 0xEE);
    std::copy(rom.begin(), rom.end(), headered.begin() + 512);
    Snes *snes = boot_test_console(headered);
    ASSERT_NE(snes, nullptr);
    EXPECT_EQ(snes->cart->rom_size, 32768u);
    EXPECT_EQ(snes->cart->rom[0], rom[0]);
    reset_runtime_for_test();
}

TEST(Console, RefusesEmptyAndTooSmallImagesWithAReason) {
    std::vector<uint8_t> empty;
    EXPECT_EQ(boot_test_console(empty), nullptr);
    EXPECT_STRNE(test_title_last_error(), "");
    // Not empty, yet it ends far short of the LoROM header at $7FC0.
    std::vector<uint8_t> tiny(100, 0);
    EXPECT_EQ(boot_test_console(tiny), nullptr);
    EXPECT_STRNE(test_title_last_error(), "");
    EXPECT_EQ(g_snes, nullptr);
    reset_runtime_for_test();
}

TEST(Console, HeaderDecidesLoRomOrHiRom) {
    std::vector<uint8_t> hirom = read_file_bytes_or_empty(guest_path("spine_idle_hirom"));
    ASSERT_EQ(hirom.size(), 65536u);
    // Starts nonzero so that the zero expected below shows the call wrote it.
    uint32_t sram = 1;
    EXPECT_EQ(test_title_cart_type(hirom.data(), hirom.size(), &sram), CART_HIROM);
    EXPECT_EQ(sram, 0u);
    std::vector<uint8_t> lorom = read_file_bytes_or_empty(guest_path("spine_idle"));
    EXPECT_EQ(test_title_cart_type(lorom.data(), lorom.size(), &sram), CART_LOROM);
}

}  // namespace
