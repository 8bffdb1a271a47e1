// "talvextest.count": a trusted plugin compiled into the mod test host only.
// Its frame hook and APU-write filter log what they see so end-to-end tests
// can tell that a committed plan activated it; TALVEX_TEST_PLUGIN_THROW
// makes the frame hook throw instead.
#include "tests/title/talvextest_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "mods/mod_runtime.h"

namespace {

unsigned g_frames;

void count_frame() {
    if (std::getenv("TALVEX_TEST_PLUGIN_THROW")) throw std::runtime_error("boom");
    std::fprintf(stderr, "talvextest.count: frame %u\n", ++g_frames);
}

int watch_apu_write(uint16_t address, uint8_t value) {
    std::fprintf(stderr, "talvextest.count: APU write $%04X = $%02X\n", address, value);
    return 0;
}

void activate() {
    g_frames = 0;
    snes_mod_runtime_register_frame_tick_hook(count_frame);
    snes_mod_runtime_register_apu_write_filter(watch_apu_write);
}

}  // namespace

void talvextest_register_plugins() { snes_mod_runtime_register_trusted_plugin("talvextest.count", activate); }
