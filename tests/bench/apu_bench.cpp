// APU work per emulated frame (17,088 SPC700 clocks and 534 S-DSP samples)
// with all eight voices playing a looping BRR sample, echo and FIR on, and
// the SPC700 busy in a loop over timers, ports and MUL. The x_realtime
// counter is how many times faster than the console this runs on one core.
#include <benchmark/benchmark.h>

#include <cstring>

#include "runtime/apu/apu.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.098811862;

void reg(Apu *a, uint8_t r, uint8_t v) {
    spc_bus_write(a, 0xF2, r);
    spc_bus_write(a, 0xF3, v);
}

Apu *busy_apu() {
    Apu *a = apu_create();
    // Four-block looping BRR sample at $1000, directory at $0200.
    for (int b = 0; b < 4; b++) {
        uint16_t at = static_cast<uint16_t>(0x1000 + 9 * b);
        a->ram[at] = static_cast<uint8_t>(0x84 | (b == 3 ? 3 : 0) | ((b & 1) << 3));
        for (int k = 1; k < 9; k++) a->ram[at + k] = static_cast<uint8_t>(0x17 * (k + b));
    }
    a->ram[0x200] = 0x00;
    a->ram[0x201] = 0x10;
    a->ram[0x202] = 0x09;
    a->ram[0x203] = 0x10;
    reg(a, 0x5D, 0x02);
    for (int v = 0; v < 8; v++) {
        uint8_t base = static_cast<uint8_t>(v << 4);
        reg(a, base | 0, 0x40);
        reg(a, base | 1, 0x30);
        reg(a, base | 2, static_cast<uint8_t>(0x40 * v));
        reg(a, base | 3, static_cast<uint8_t>(0x08 + v));
        reg(a, base | 5, 0x8F);
        reg(a, base | 6, 0xE0);
    }
    reg(a, 0x4D, 0xFF);
    reg(a, 0x6D, 0x80);
    reg(a, 0x7D, 0x04);
    reg(a, 0x0D, 0x40);
    reg(a, 0x2C, 0x30);
    reg(a, 0x3C, 0x30);
    for (int k = 0; k < 8; k++) reg(a, static_cast<uint8_t>(0x0F + 16 * k), k == 0 ? 0x7F : 0x08);
    reg(a, 0x0C, 0x60);
    reg(a, 0x1C, 0x60);
    reg(a, 0x6C, 0x00);
    reg(a, 0x4C, 0xFF);
    const uint8_t prog[] = {
        0x8F, 0x03, 0xFA, 0x8F, 0x81, 0xF1,  // timer 0 target 3, enabled
        0xE4, 0xFD,                          // loop: MOV A,$FD
        0xBC, 0xC4, 0xF4,                    // INC A; MOV $F4,A
        0xE4, 0xF5, 0xCF,                    // MOV A,$F5; MUL YA
        0x2F, 0xF6,                          // BRA loop
    };
    std::memcpy(a->ram + 0x300, prog, sizeof prog);
    a->spc->pc = 0x0300;
    return a;
}

void apu_frames(benchmark::State &state) {
    dsp_set_interpolation(static_cast<int>(state.range(0)));
    Apu *a = busy_apu();
    for (auto _ : state) {
        apu_run_cycles(a, 17088);
        dsp_ring_consume(a->dsp, dsp_ring_available(a->dsp));  // the host drains each frame
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds,
                                                      benchmark::Counter::kIsRate);
    state.SetLabel(dsp_interpolation_name(static_cast<int>(state.range(0))));
    apu_destroy(a);
    dsp_set_interpolation(0);
}
BENCHMARK(apu_frames)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
