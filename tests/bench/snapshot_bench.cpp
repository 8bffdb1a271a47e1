// Cost of one run-ahead rollback: snapshot_save plus snapshot_load of the
// save-state guest, reported as a fraction of one console frame
// (1 / 60.0988 s); the aim is at most 5%.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "play/snapshot.h"
#include "runtime/core/console.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "tests/title/test_title.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.098811862;

void BM_SnapshotSaveAndLoad(benchmark::State &state) {
    std::ifstream in(std::string(TALVEX_GUEST_DIR) + "/state_loop.sfc", std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), {});
    runtime_attach_game(&test_title_game_info);
    if (!SnesInit(rom.data(), rom.size())) {
        state.SkipWithError("state_loop.sfc did not load");
        return;
    }
    console_reset(0);
    interp_frame_reset();
    for (int i = 0; i < 30; i++) snes_run_frame(0);
    std::vector<uint8_t> buffer(snapshot_size());
    for (auto _ : state) {
        size_t size = snapshot_save(buffer.data(), buffer.size());
        if (!size || !snapshot_load(buffer.data(), size)) {
            state.SkipWithError("snapshot round trip failed");
            break;
        }
    }
    // Seconds per iteration over the frame's length, in percent.
    state.counters["frame_percent"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrameSeconds / 100.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    console_destroy();
}
BENCHMARK(BM_SnapshotSaveAndLoad)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
