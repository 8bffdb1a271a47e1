// Super-sampled mode 7 output through the mode 7 scene program: the output
// size, the identity plane (each n x n block is its plain pixel), the
// rotated plane against the plain frame, lines after a switch to mode 1, the
// factor 1, and a buffer too small to write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "runtime/core/runtime.h"
#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_render.h"
#include "support/test_console.h"
#include "tests/title/test_title.h"

namespace {

const int kMargin = 16;
const int kWidth = 256 + 2 * kMargin;

struct Pictures {
    std::vector<uint32_t> frame;
    std::vector<uint32_t> fine;
};

// Runs the scene with the output at factor n; `before_render` may change the
// registers, after which every line is drawn again.
template <typename F>
Pictures render_scene(int n, F before_render, uint64_t pitch_bytes = 0) {
    Pictures p;
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("ppu_scene_mode7")));
    EXPECT_NE(snes, nullptr);
    if (!snes) return p;
    Ppu *ppu = snes->ppu;
    p.frame.assign(size_t(kWidth) * 224, 0);
    p.fine.assign(size_t(kWidth) * n * 224 * n, 0xDEADBEEF);
    ppu_set_output(ppu, p.frame.data(), kWidth * 4, PPU_RENDER_WHOLE_LINE);
    ppu_set_extra_width(ppu, kMargin);
    for (int i = 0; i < 3; i++) {
        snes_run_frame(0);
        test_title_game_info.render_entry();
    }
    ppu->m7_output = {p.fine.data(), pitch_bytes ? pitch_bytes : uint64_t(kWidth) * n * 4, uint32_t(kWidth), 224,
                      uint32_t(n)};
    before_render(ppu);
    for (int line = 1; line <= 224; line++) {
        if (line == 120) before_render(nullptr); // lets a case change registers mid-frame
        ppu_render_line(ppu, line, 1);
    }
    ppu->m7_output = {};
    return p;
}

uint32_t fine_at(const Pictures &p, int n, int x, int row) { return p.fine[size_t(row) * kWidth * n + x]; }

TEST(Mode7Supersample, IdentityPlaneBlocksEqualThePlainPixels) {
    for (int n : {2, 3}) {
        SCOPED_TRACE(n);
        Pictures p = render_scene(n, [](Ppu *ppu) {
            if (!ppu) return;
            ppu->regs.m7[0] = ppu->regs.m7[3] = 256;
            ppu->regs.m7[1] = ppu->regs.m7[2] = 0;
        });
        ASSERT_EQ(p.fine.size(), size_t(kWidth * n) * size_t(224 * n));
        int mismatches = 0;
        for (int y = 0; y < 224; y++)
            for (int x = 0; x < kWidth; x++)
                for (int k = 0; k < n; k++)
                    for (int j = 0; j < n; j++)
                        if (fine_at(p, n, x * n + j, y * n + k) != p.frame[size_t(y) * kWidth + x]) mismatches++;
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(Mode7Supersample, RotatedPlaneDownscalesToThePlainFrame) {
    for (int n : {2, 3}) {
        SCOPED_TRACE(n);
        // One colour per character: the plane has texel-sized detail only at
        // character edges, which the finer sampling moves by less than a pixel.
        Pictures p = render_scene(n, [](Ppu *ppu) {
            if (!ppu) return;
            for (int ch = 0; ch < 256; ch++)
                for (int i = 0; i < 64; i++)
                    ppu->vram[ch * 64 + i] = static_cast<uint16_t>((ppu->vram[ch * 64 + i] & 0xFF) | (ppu->vram[ch * 64 + 9] & 0xFF00));
        });
        // Box-downscale and compare per channel. The frame's fixed-point
        // mapping drops the low 6 bits of each product, which moves character
        // edges by up to about 0.7 texel against the exact float mapping, so
        // the tolerance is: a mean difference of at most 8 levels per channel
        // and at least 80 % of the pixels within 16 levels on every channel.
        long total = 0;
        int close = 0, count = 0;
        int changed = 0;
        for (int y = 0; y < 224; y++) {
            for (int x = 0; x < kWidth; x++) {
                int sum[3] = {};
                for (int k = 0; k < n; k++)
                    for (int j = 0; j < n; j++) {
                        uint32_t s = fine_at(p, n, x * n + j, y * n + k);
                        if (s != p.frame[size_t(y) * kWidth + x]) changed++;
                        for (int c = 0; c < 3; c++) sum[c] += (s >> (8 * c)) & 0xFF;
                    }
                uint32_t plain = p.frame[size_t(y) * kWidth + x];
                int worst = 0;
                for (int c = 0; c < 3; c++) {
                    int d = std::abs(sum[c] / (n * n) - int((plain >> (8 * c)) & 0xFF));
                    total += d;
                    worst = std::max(worst, d);
                }
                close += worst <= 16;
                count++;
            }
        }
        EXPECT_LE(double(total) / (3.0 * count), 8.0);
        EXPECT_GE(double(close) / count, 0.8);
        EXPECT_GT(changed, 0) << "the rotated plane is sampled finer than the frame";
    }
}

TEST(Mode7Supersample, LinesAfterASwitchToMode1AreCopies) {
    const int n = 2;
    Pictures p = render_scene(n, [](Ppu *ppu) {
        static Ppu *seen = nullptr;
        if (ppu) seen = ppu;
        else seen->regs.bgmode = 1;
    });
    for (int y = 119; y < 224; y++)
        for (int x = 0; x < kWidth; x++)
            for (int k = 0; k < n; k++)
                for (int j = 0; j < n; j++)
                    ASSERT_EQ(fine_at(p, n, x * n + j, y * n + k), p.frame[size_t(y) * kWidth + x]) << x << "," << y;
}

TEST(Mode7Supersample, FactorOneIsTheFrameAndSmallBuffersAreLeftAlone) {
    Pictures one = render_scene(1, [](Ppu *) {});
    EXPECT_EQ(one.fine, one.frame);
    // A pitch below width x n x 4 would run past the rows: nothing is written.
    Pictures small = render_scene(2, [](Ppu *) {}, uint64_t(kWidth) * 2 * 4 - 4);
    for (uint32_t v : small.fine) ASSERT_EQ(v, 0xDEADBEEFu);
}

}  // namespace
