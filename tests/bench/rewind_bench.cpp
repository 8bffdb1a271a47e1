// Cost of the frame loop's raster-capture step with rewind on: both
// thumbnails downsampled from the frame and the ring's capture (a state
// image every sixth frame), averaged per frame and reported as a fraction
// of one 16.64 ms console frame; the aim is under 2%.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "play/rewind.h"
#include "play/state_menu.h"
#include "tests/bench/guest_frames.h"

namespace {

constexpr double kFrameSeconds = 1.0 / bench::kConsoleFramesPerSecond;

void BM_RasterCaptureWithRewind(benchmark::State &state) {
    if (!bench::guest_console_start(state, "state_loop.sfc")) return;
    for (int i = 0; i < 30; i++) snes_run_frame(0);
    unsetenv("TALVEX_REWIND");
    rewind_reset();
    rewind_init();
    std::vector<uint32_t> frame(256 * 224, 0x00406080);
    for (auto _ : state) {
        state_menu_capture_thumbnail(frame.data(), 256, 224);
        rewind_capture_thumbnail(frame.data(), 256, 224);
        rewind_capture();
    }
    state.counters["frame_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds / 100.0,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    rewind_release();
    console_destroy();
}
BENCHMARK(BM_RasterCaptureWithRewind)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
