// Emulated frames per second while the SuperFX plots for the whole frame
// from its code cache at the fast clock, and of a public SuperFX demo whose
// S-CPU waits in work RAM, reported as multiples of real time.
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

// The public FillPoly demo at 8 bits a pixel and 256x192: the S-CPU waits in
// work RAM, polling the PPU's counters and the SuperFX's status register,
// while the chip draws, so the floor's work-RAM fetches and the SuperFX's
// put-off run carry most of its steps.
void BM_GsuFillPolyFrames(benchmark::State &state) {
    const std::string rom = std::string(TALVEX_TESTROMS_DIR) + "/gsu/8BPP/FillPoly/256x192/GSU8BPP256x192FillPoly.sfc";
    if (!bench::console_start_file(state, rom)) return;
    for (int i = 0; i < 20; i++) snes_run_frame(0);  // past the program's start-up
    bench::guest_console_run_frames(state);
}
BENCHMARK(BM_GsuFillPolyFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
