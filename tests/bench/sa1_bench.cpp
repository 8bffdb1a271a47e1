// Emulated frames per second for an SA-1 cartridge whose S-CPU and SA-1 are
// both busy every frame, reported as a multiple of real time.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/console.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "tests/title/test_title.h"

namespace {

constexpr double kConsoleFramesPerSecond = 60.098811862;

void BM_Sa1FramesBothCpusBusy(benchmark::State &state) {
    std::ifstream in(std::string(TALVEX_GUEST_DIR) + "/sa1_busy.sfc", std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), {});
    runtime_attach_game(&test_title_game_info);
    if (!SnesInit(rom.data(), rom.size())) {
        state.SkipWithError("sa1_busy.sfc did not load");
        return;
    }
    console_reset(0);
    interp_frame_reset();
    apu_set_clock_driven();
    for (auto _ : state) snes_run_frame(0);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / kConsoleFramesPerSecond,
                                                      benchmark::Counter::kIsRate);
    console_destroy();
}
BENCHMARK(BM_Sa1FramesBothCpusBusy)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
