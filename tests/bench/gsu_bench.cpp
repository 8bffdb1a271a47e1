// Emulated frames per second while the SuperFX plots for the whole frame
// from its code cache at the fast clock, reported as a multiple of real time.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/console.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "runtime/coproc/gsu.h"
#include "tests/title/test_title.h"

namespace {

constexpr double kConsoleFramesPerSecond = 60.098811862;

void BM_GsuPlotFrames(benchmark::State &state) {
    std::ifstream in(std::string(TALVEX_GUEST_DIR) + "/gsu_bench_plot.sfc", std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), {});
    runtime_attach_game(&test_title_game_info);
    Snes *snes = SnesInit(rom.data(), rom.size());
    if (!snes || !snes->cart->gsu) {
        state.SkipWithError("gsu_bench_plot.sfc did not load as a SuperFX cartridge");
        return;
    }
    console_reset(0);
    interp_frame_reset();
    apu_set_clock_driven();
    snes_run_frame(0);
    if (!(static_cast<GsuState *>(snes->cart->gsu)->sfr & GSU_SFR_GO)) {
        state.SkipWithError("the GSU is not running");
        return;
    }
    for (auto _ : state) snes_run_frame(0);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / kConsoleFramesPerSecond,
                                                      benchmark::Counter::kIsRate);
    console_destroy();
}
BENCHMARK(BM_GsuPlotFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
