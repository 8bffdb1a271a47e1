// End to end through the interpreter floor: a guest program uploads an
// SPC700 program with the boot ROM's handshake on $2140-$2143, the SPC700
// echoes values back, and the guest stores what it read in WRAM.
#include <gtest/gtest.h>

#include "runtime/core/runtime.h"
#include "support/test_console.h"

namespace {

TEST(ApuUpload, GuestUploadsThroughTheBootRomAndReadsTheEcho) {
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("apu_ipl_echo")));
    ASSERT_NE(snes, nullptr);
    apu_set_clock_driven();
    for (int i = 0; i < 30; i++) snes_run_frame(0);
    const uint8_t expected[] = {0xED, 0xFF, 0x00, 0xA5};
    for (int i = 0; i < 4; i++) EXPECT_EQ(snes->wram[0x10 + i], expected[i]) << i;
    EXPECT_EQ(snes->wram[0x00], 0xA5);
    reset_runtime_for_test();
}

}  // namespace
