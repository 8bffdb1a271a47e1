// One 65,536-byte S-DD1 DMA transfer (arm, decompress, deliver every byte),
// reported as a fraction of a console frame. Any byte stream decodes, so the
// compressed block is pseudo-random bytes: codewords of every length.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/coproc/sdd1.h"

namespace {

constexpr double kConsoleFramesPerSecond = 60.098811862;

void BM_Sdd1Transfer65536(benchmark::State &state) {
    std::vector<uint8_t> rom(0x100000);
    uint32_t x = 12345;
    for (uint8_t &b : rom) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    rom[0] = static_cast<uint8_t>(state.range(0));  // header: bitplane and context type
    Sdd1State *sdd1 = sdd1_create(rom.data(), static_cast<uint32_t>(rom.size()));
    unsigned sum = 0;
    for (auto _ : state) {
        sdd1_write_register(sdd1, 0x4800, 0x01);
        sdd1_write_register(sdd1, 0x4801, 0x01);
        sdd1_arm_channel(sdd1, 0, 0xC00000, 0);
        for (int i = 0; i < 65536; i++) sum += sdd1_dma_decompress(sdd1, 0);
    }
    benchmark::DoNotOptimize(sum);
    // Seconds per transfer times frames per second.
    state.counters["frame_fraction"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / kConsoleFramesPerSecond,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    sdd1_destroy(sdd1);
}
BENCHMARK(BM_Sdd1Transfer65536)->Arg(0x00)->Arg(0xC0)->Unit(benchmark::kMillisecond);

}  // namespace
