// Emulated frames per second for an SA-1 cartridge whose S-CPU and SA-1 are
// both busy every frame, reported as a multiple of real time.
#include "tests/bench/guest_frames.h"

namespace {

void BM_Sa1FramesBothCpusBusy(benchmark::State &state) {
    if (!bench::guest_console_start(state, "sa1_busy.sfc")) return;
    bench::guest_console_run_frames(state);
}
BENCHMARK(BM_Sa1FramesBothCpusBusy)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
