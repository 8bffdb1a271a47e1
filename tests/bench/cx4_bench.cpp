// Emulated frames per second for a CX4 cartridge whose chip runs its program
// for the whole frame (about 332,787 chip cycles), as a multiple of real time.
#include "runtime/coproc/cx4.h"
#include "tests/bench/guest_frames.h"

namespace {

void BM_Cx4BusyFrames(benchmark::State &state) {
    Snes *snes = bench::guest_console_start(state, "cx4_bench_busy.sfc");
    if (!snes) return;
    auto *cx4 = static_cast<Cx4State *>(snes->cart->cx4);
    if (!cx4) {
        state.SkipWithError("cx4_bench_busy.sfc did not load as a CX4 cartridge");
        return;
    }
    snes_run_frame(0);
    if (cx4->mmio.halted) {
        state.SkipWithError("the CX4 is not running");
        return;
    }
    bench::guest_console_run_frames(state);
}
BENCHMARK(BM_Cx4BusyFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
