// Fuzz target for automation scripts: every input is loaded as a script
// and run for a few hundred frames over a WRAM buffer of its own, with host
// hooks that only count. State dumps go to a folder that does not exist, so
// a dump line costs nothing. The address checks must keep every read and
// write inside WRAM.
// TALVEX_FUZZ_SEEDS, when set, names a folder that receives seed files.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

const std::initializer_list<std::string> kSeeds = {
    "wait 60   # before the press\npress start 2\ndump s1\nquit\n",
    "forcepoke 0010 AB\nuntil 0010 == ab 5\npokefor 1fffe 0102 3\nuntil16 1fffe != 0201 4\nquit\n",
    "until16 FFFFFFFF == 0\nuntil 1ffff != 00 2\nwait 2147483647\nwait 1\nturbo on\nrenderer toggle\n",
    "loadstate 3\nreset\npress p2:a+b|x,y 3\npoke 0 00112233\nturbo maybe\nbogus\n",
};

uint8_t g_wram[0x20000];
uint32_t g_frame;

int console_view(DiagnosticsConsoleView *out) {
    out->wram = g_wram;
    return 1;
}

uint32_t frame() { return g_frame; }
uint32_t button_parse(const char *names) { return names && names[0] ? 0x1001u << (names[0] & 7) : 0; }
void command(uint16_t, int) {}
const char *renderer_name() { return "new"; }
void set_turbo(int) {}
void load_state(int) {}
void console_reset() {}

const DiagnosticsHostHooks kHost = {frame, button_parse, command, renderer_name, set_turbo, load_state,
                                    console_reset, nullptr};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static DiagnosticsRuntimeHooks runtime{};
    runtime.console_view = console_view;
    diagnostics_set_runtime_hooks(&runtime);
    diagnostics_set_host_hooks(&kHost);
    setenv("TALVEX_DUMP_DIR", "/nonexistent/talvex-fuzz", 1);
    // The script logs every step; the fuzzer's own report goes to stderr.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    fuzz_write_seeds("script", kSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    script_load_text("fuzz", reinterpret_cast<const char *>(data), size);
    for (g_frame = 0; g_frame < 300 && !script_finished(); g_frame++) {
        script_run_frame();
        script_apply_forcepokes();
    }
    script_load_text("empty", "", 0);  // drops the forcepokes before the next input
    return 0;
}
