// Emulated frames per second for a CPU-bound guest program run entirely in
// the interpreter floor (no wait loop), reported as a multiple of real time.
#include "tests/bench/guest_frames.h"

namespace {

void BM_FloorFramesCpuBound(benchmark::State &state) {
    if (!bench::guest_console_start(state, "floor_busy.sfc")) return;
    bench::guest_console_run_frames(state);
}
BENCHMARK(BM_FloorFramesCpuBound)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
