// libFuzzer target over the state sections that can stall the console: the
// timing block (96-byte form and the older 40-byte form) and the frame
// driver's FLR1 block. Each input is XORed onto blocks saved from a running
// guest program, loaded into the console, which then runs three frames; a
// stall shows as a libFuzzer timeout, a memory or UB error as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/state_stream.h"
#include "runtime/apu/apu.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "support/test_console.h"

namespace {

constexpr size_t kTimingBytes = 96;
constexpr size_t kLegacyTimingBytes = 40;

std::vector<uint8_t> g_rom;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_rom = read_file_bytes_or_empty(guest_path("floor_irq_hv"));
    if (g_rom.empty()) {
        std::fprintf(stderr, "state_sections_fuzz: cannot read %s\n", guest_path("floor_irq_hv").c_str());
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Snes *snes = boot_test_console(g_rom);
    if (!snes) std::abort();
    apu_set_clock_driven();
    for (int i = 0; i < 2; i++) snes_run_frame(0);

    uint8_t timing[kTimingBytes], flr1[INTERP_FRAME_STATE_SIZE];
    StateStream out;
    state_stream_buffer(&out, timing, sizeof timing, 1);
    snes_timing_save_load(snes, &out);
    state_stream_buffer(&out, flr1, sizeof flr1, 1);
    interp_frame_state_save_load(&out);

    // Input: XOR over the timing block then the FLR1 block; bit 0 of the
    // byte after them picks the older 40-byte timing form.
    for (size_t i = 0; i < size && i < kTimingBytes + sizeof flr1; i++) {
        if (i < kTimingBytes) timing[i] ^= data[i];
        else flr1[i - kTimingBytes] ^= data[i];
    }
    bool legacy = size > kTimingBytes + sizeof flr1 && (data[kTimingBytes + sizeof flr1] & 1);

    StateStream in;
    state_stream_buffer(&in, timing, legacy ? kLegacyTimingBytes : kTimingBytes, 0);
    if (legacy) snes_timing_load_legacy40(snes, &in);
    else snes_timing_save_load(snes, &in);
    if (!in.error) {
        state_stream_buffer(&in, flr1, sizeof flr1, 0);
        interp_frame_state_save_load(&in);
    }
    for (int i = 0; i < 3; i++) snes_run_frame(0);
    if (snes->hpos >= SNES_CLOCKS_PER_LINE || snes->vpos >= SNES_LINES_PER_FRAME) std::abort();
    reset_runtime_for_test();
    return 0;
}
