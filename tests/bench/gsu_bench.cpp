// Emulated frames per second while the SuperFX plots for the whole frame
// from its code cache at the fast clock, reported as a multiple of real time.
#include "runtime/coproc/gsu.h"
#include "tests/bench/guest_frames.h"

namespace {

void BM_GsuPlotFrames(benchmark::State &state) {
    Snes *snes = bench::guest_console_start(state, "gsu_bench_plot.sfc");
    if (!snes) return;
    if (!snes->cart->gsu) {
        state.SkipWithError("gsu_bench_plot.sfc did not load as a SuperFX cartridge");
        return;
    }
    snes_run_frame(0);
    if (!(static_cast<GsuState *>(snes->cart->gsu)->sfr & GSU_SFR_GO)) {
        state.SkipWithError("the GSU is not running");
        return;
    }
    bench::guest_console_run_frames(state);
}
BENCHMARK(BM_GsuPlotFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
