// Shared by the whole-console benchmarks: loads a guest image with the test
// title, starts it from reset, and reports emulated frames per second as a
// multiple of real time.
#pragma once

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/console.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "tests/title/test_title.h"

namespace bench {

constexpr double kConsoleFramesPerSecond = 60.098811862;

// Builds the console for the image at path and resets it; null with the
// benchmark skipped when the image does not load.
inline Snes *console_start_file(benchmark::State &state, const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), {});
    runtime_attach_game(&test_title_game_info);
    Snes *snes = rom.empty() ? nullptr : SnesInit(rom.data(), rom.size());
    if (!snes) {
        state.SkipWithError((path + " did not load").c_str());
        return nullptr;
    }
    console_reset(0);
    interp_frame_reset();
    apu_set_clock_driven();
    return snes;
}

// The same for guest `name` (in the guest folder).
inline Snes *guest_console_start(benchmark::State &state, const char *name) {
    return console_start_file(state, std::string(TALVEX_GUEST_DIR) + "/" + name);
}

// Runs whole frames for the timed loop, reports the rates and frees the console.
inline void guest_console_run_frames(benchmark::State &state) {
    for (auto _ : state) snes_run_frame(0);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / kConsoleFramesPerSecond,
                                                      benchmark::Counter::kIsRate);
    console_destroy();
}

}  // namespace bench
