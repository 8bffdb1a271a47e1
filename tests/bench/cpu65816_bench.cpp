// Instructions per second of the 65816 core on a flat 16 MiB bus, running a
// representative instruction mix (the cpu65816_bench_mix guest program).
#include "runtime/core/cpu65816.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Measures the 65816 core stepping a guest program, with byte callbacks alone or with word
// callbacks added. Both benchmarks go through run_mix, which loads the image into a fresh FlatBus,
// passes that bus as ctx, resets the CPU and times batches of opcodes. The callbacks index the
// memory directly, so addresses must stay below 1 << 24.
struct FlatBus {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24, 0);
};

uint8_t flat_read(void *ctx, uint32_t address) { return static_cast<FlatBus *>(ctx)->mem[address]; }
void flat_write(void *ctx, uint32_t address, uint8_t value) { static_cast<FlatBus *>(ctx)->mem[address] = value; }
// The two addresses come separately, so the bytes need not be adjacent: 0x34 at lo and 0x12 at hi
// give 0x1234.
bool flat_read_word(void *ctx, uint32_t lo, uint32_t hi, uint16_t *value) {
    const uint8_t *m = static_cast<FlatBus *>(ctx)->mem.data();
    *value = (uint16_t)(m[lo] | m[hi] << 8);
    return true;
}
// high_first is ignored because in plain memory either store order leaves the same bytes when lo
// and hi differ.
bool flat_write_word(void *ctx, uint32_t lo, uint32_t hi, uint16_t value, bool high_first) {
    uint8_t *m = static_cast<FlatBus *>(ctx)->mem.data();
    m[lo] = (uint8_t)value;
    m[hi] = (uint8_t)(value >> 8);
    return true;
}

void run_mix(benchmark::State &state, bool word_callbacks) {
    FlatBus bus;
    std::string path = std::string(TALVEX_GUEST_DIR) + "/cpu65816_bench_mix.sfc";
    FILE *f = fopen(path.c_str(), "rb");
    // The 32 KiB image fills 0x8000 to 0xFFFF, which covers the reset vector at 0xFFFC, so it must
    // be loaded before cpu_reset.
    if (!f || fread(&bus.mem[0x8000], 1, 0x8000, f) != 0x8000) {
        if (f) fclose(f);
        state.SkipWithError("cannot read the cpu65816_bench_mix guest program");
        return;
    }
    fclose(f);
    Cpu65816 cpu{};
    cpu.ctx = &bus;
    cpu.read_byte = flat_read;
    cpu.write_byte = flat_write;
    if (word_callbacks) {
        cpu.read_word = flat_read_word;
        cpu.write_word = flat_write_word;
    }
    cpu_reset(&cpu);
    constexpr int steps = 10000;
    uint64_t cycles = 0;
    for (auto _ : state) {
        for (int i = 0; i < steps; i++) cycles += (uint64_t)cpu_run_opcode(&cpu);
    }
    benchmark::DoNotOptimize(cycles);
    state.SetItemsProcessed(state.iterations() * steps);
    state.counters["cpu_cycles_per_insn"] = (double)cycles / (double)(state.iterations() * steps);
}

void BM_cpu65816_mix_byte_bus(benchmark::State &state) { run_mix(state, false); }
void BM_cpu65816_mix_word_bus(benchmark::State &state) { run_mix(state, true); }

}  // namespace

BENCHMARK(BM_cpu65816_mix_byte_bus);
BENCHMARK(BM_cpu65816_mix_word_bus);
