// Frames per second of the whole-line renderer (and, for comparison, the
// per-pixel one) on a busy mode 1 scene: three BG layers and sprites on both
// screens, 128 sprites, colour math adding the sub screen with halving; and
// the same scene with the colour window clipping the middle of each line to
// black, where the addition is not halved.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_render.h"

namespace {

Ppu *busy_scene(std::vector<uint32_t> *frame, uint32_t flags, bool clip_window) {
    Ppu *ppu = ppu_create();
    ppu_reset(ppu);
    uint32_t seed = 12345;
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    for (uint16_t &w : ppu->vram) w = static_cast<uint16_t>(next());
    for (int i = 0; i < 256; i++) ppu->cgram[i] = static_cast<uint16_t>(next() & 0x7FFF);
    for (int n = 0; n < 128; n++) {
        ppu->oam[2 * n] = static_cast<uint16_t>(((n * 37) & 0xFF) | ((n * 53) % 224) << 8);
        ppu->oam[2 * n + 1] = static_cast<uint16_t>(next() & 0xFFFF);
    }
    for (uint8_t &b : ppu->oam_high) b = static_cast<uint8_t>(next() & 0xAA);
    const uint8_t regs[][2] = {
        {0x05, 0x09}, {0x07, 0x40}, {0x08, 0x48}, {0x09, 0x50}, {0x0B, 0x20}, {0x0C, 0x03}, {0x01, 0x02},
        {0x2C, 0x13}, {0x2D, 0x14}, {0x30, 0x02}, {0x31, 0x53}, {0x00, 0x0F},
    };
    for (auto &r : regs) ppu_write(ppu, r[0], r[1]);
    if (clip_window) {
        // Colour window 1 over x 64-191, clip to black inside.
        const uint8_t window[][2] = {{0x26, 64}, {0x27, 191}, {0x25, 0x20}, {0x30, 0x82}};
        for (auto &r : window) ppu_write(ppu, r[0], r[1]);
    }
    for (int layer = 0; layer < 3; layer++) {
        ppu_write(ppu, static_cast<uint8_t>(0x0D + 2 * layer), static_cast<uint8_t>(layer * 13));
        ppu_write(ppu, static_cast<uint8_t>(0x0D + 2 * layer), 0);
    }
    frame->assign(256 * 224, 0);
    ppu_set_output(ppu, frame->data(), 256 * 4, flags);
    return ppu;
}

void render_frames(benchmark::State &state, uint32_t flags, bool clip_window = false) {
    std::vector<uint32_t> frame;
    Ppu *ppu = busy_scene(&frame, flags, clip_window);
    for (auto _ : state) {
        for (int line = 0; line <= 224; line++) ppu_run_line(ppu, line);
        benchmark::DoNotOptimize(frame.data());
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
    ppu_destroy(ppu);
}

void BM_WholeLineBusyMode1(benchmark::State &state) { render_frames(state, PPU_RENDER_WHOLE_LINE); }
void BM_PerPixelBusyMode1(benchmark::State &state) { render_frames(state, 0); }
void BM_WholeLineClippedHalfMode1(benchmark::State &state) { render_frames(state, PPU_RENDER_WHOLE_LINE, true); }

}  // namespace

BENCHMARK(BM_WholeLineBusyMode1);
BENCHMARK(BM_PerPixelBusyMode1);
BENCHMARK(BM_WholeLineClippedHalfMode1);
