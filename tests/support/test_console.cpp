/*
 * Clears the runtime's process-wide state and boots a console on it: the old console is destroyed
 * first, the game is attached before SnesInit takes the ROM, and console_reset runs only when that
 * gave a console.
 */
#include "support/test_console.h"

#include "runtime/core/console.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "tests/title/test_title.h"

std::string guest_path(const std::string &name) { return std::string(TALVEX_GUEST_DIR) + "/" + name + ".sfc"; }

void reset_runtime_for_test() {
    console_destroy();
    runtime_reset_for_test();
    interp_frame_reset();
    dispatch_install(nullptr, 0, nullptr, 0);
    g_cpu = CpuState{};
}

Snes *boot_test_console(const std::vector<uint8_t> &rom) {
    reset_runtime_for_test();
    runtime_attach_game(&test_title_game_info);
    Snes *snes = SnesInit(rom.data(), rom.size());
    if (snes) console_reset(0);
    return snes;
}
