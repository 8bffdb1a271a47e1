// DSP-1 speed as a multiple of real time (60.0988 frames/s): the firmware
// interpreter on a busy loop (one frame's 126,459 instructions per
// iteration), and a whole console running a guest that reads a 224-line
// raster from the built-in commands every frame.
#include "runtime/coproc/dsp1.h"
#include "tests/bench/guest_frames.h"

#include <vector>

namespace {

constexpr uint64_t kFrameMasterClocks = 357368;

void BM_Dsp1LleBusyLoopFrames(benchmark::State &state) {
    Dsp1State *s = dsp1_create(0);
    std::vector<uint8_t> image(DSP1_FIRMWARE_BYTES);
    // 0: JP $001 (always); 1: OP A = A + 1 with B; 2: JP $000 (always).
    const uint32_t program[] = {2u << 22 | 0x100u << 13 | 1u << 2, 0x050010, 2u << 22 | 0x100u << 13};
    for (size_t i = 0; i < 3; i++)
        for (int b = 0; b < 3; b++) image[i * 3 + b] = uint8_t(program[i] >> (8 * b));
    dsp1_load_firmware(s, image.data(), image.size());
    uint64_t clock = 0;
    for (auto _ : state) {
        clock += kFrameMasterClocks;
        dsp1_run_to_clock(s, clock);
    }
    state.counters["instructions_per_frame"] =
        double(s->instruction_count) / double(state.iterations() ? state.iterations() : 1);
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) / bench::kConsoleFramesPerSecond,
                                                      benchmark::Counter::kIsRate);
    dsp1_destroy(s);
}
BENCHMARK(BM_Dsp1LleBusyLoopFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Dsp1HleRasterFrames(benchmark::State &state) {
    Snes *snes = bench::guest_console_start(state, "dsp1_bench_raster.sfc");
    if (!snes) return;
    if (!snes->cart->dsp1) {
        state.SkipWithError("dsp1_bench_raster.sfc did not load as a DSP-1 cartridge");
        return;
    }
    bench::guest_console_run_frames(state);
}
BENCHMARK(BM_Dsp1HleRasterFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
