// S-DSP shadow monitor: windows that pass and fail drive it into and out of
// use with the doubling way back, the degradation line through the per-sample
// entry, calibration, and the S-DSP's output with a monitor attached.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/apu/apu.h"
#include "runtime/apu/dsp_monitor.h"

namespace {

const int kWindow = SHADOW_MONITOR_POINTS * SHADOW_MONITOR_POINT_SAMPLES;

std::unique_ptr<DspShadowMonitor> new_monitor(uint32_t required) {
    std::unique_ptr<DspShadowMonitor> m(new DspShadowMonitor{});
    m->shadow_gain = 1.0f;
    m->required_windows = required;
    m->enabled = 1;
    return m;
}

// A loud, slowly swelling signal: its loudness contour moves.
float contour(long n) {
    float level = 0.25f * (1.5f + std::sin(2.0f * 3.14159265f * static_cast<float>(n % 9000) / 9000.0f));
    return (n & 1) ? -level : level;
}

// One window of samples with the shadow at `ratio` times the canonical mix.
void feed_window(DspShadowMonitor *m, float ratio, long *n) {
    for (int i = 0; i < kWindow; i++, (*n)++) {
        float c = contour(*n);
        shadow_monitor_judge(m, c, c, c * ratio, c * ratio);
    }
}

TEST(DspMonitor, DegradationDoublesTheWayBackUpToSixteen) {
    auto m = new_monitor(1);
    long n = 0;
    const uint32_t expected[] = {1, 2, 4, 8, 16, 16};
    for (uint32_t required : expected) {
        SCOPED_TRACE(required);
        ASSERT_EQ(m->required_windows, required);
        for (uint32_t w = 0; w < required; w++) {
            EXPECT_EQ(m->in_use, 0) << "window " << w;
            feed_window(m.get(), 1.0f, &n);
        }
        EXPECT_EQ(m->in_use, 1);
        // A pass takes one failure off; the count reaching 3 degrades.
        feed_window(m.get(), 0.1f, &n);
        feed_window(m.get(), 0.1f, &n);
        feed_window(m.get(), 1.0f, &n);
        EXPECT_EQ(m->fail_count, 1u);
        feed_window(m.get(), 0.1f, &n);
        EXPECT_EQ(m->in_use, 1);
        feed_window(m.get(), 0.1f, &n);
        EXPECT_EQ(m->in_use, 0);
        EXPECT_EQ(std::string(m->message).rfind("shadow/canon correlation 1.00, level ratio 0.1", 0), 0u) << m->message;
        EXPECT_NE(std::string(m->message).find("(driver variant or unsupported feature)"), std::string::npos);
        m->message[0] = 0;
    }
    EXPECT_EQ(m->calibrated, 0) << "no window was a calibration window";
}

TEST(DspMonitor, QuietWindowsCountForNothing) {
    auto m = new_monitor(2);
    long n = 0;
    feed_window(m.get(), 1.0f, &n);
    EXPECT_EQ(m->pass_streak, 1u);
    for (int i = 0; i < kWindow; i++) shadow_monitor_judge(m.get(), 0.001f, 0.001f, 0.5f, 0.5f);
    EXPECT_EQ(m->pass_streak, 1u);
    EXPECT_EQ(m->point_count, 0u);
    feed_window(m.get(), 1.0f, &n);
    EXPECT_EQ(m->in_use, 1);
}

TEST(DspMonitor, CalibrationTakesThreeAgreeingRatiosWithinAFactorOfFour) {
    struct Case {
        float ratio;
        float gain_before;
        float gain_after;
        bool calibrated;
    } cases[] = {
        {0.5f, 1.0f, 2.0f, true},
        {2.0f, 1.0f, 0.5f, true},
        {0.5f, 3.0f, 4.0f, true},   // clamped to 4
        {0.1f, 1.0f, 1.0f, false},  // outside 0.2..5: never a calibration window
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ratio);
        auto m = new_monitor(1);
        m->shadow_gain = c.gain_before;
        long n = 0;
        for (int w = 0; w < 3; w++) feed_window(m.get(), c.ratio, &n);
        EXPECT_EQ(m->calibrated, c.calibrated);
        EXPECT_NEAR(m->shadow_gain, c.gain_after, 0.02);
        EXPECT_EQ(m->in_use, 0) << "calibration windows decide nothing else";
    }
}

TEST(DspMonitor, PerSampleEntryPrintsTheDegradationOnce) {
    Dsp dsp{}; // silent voices: the shadow mix is 0
    auto m = new_monitor(1);
    m->in_use = 1;
    testing::internal::CaptureStderr();
    int out_l = 0, out_r = 0;
    long n = 0;
    int16_t first_l = 1;
    for (int i = 0; i < 4 * kWindow; i++, n++) {
        int c = static_cast<int>(contour(n) * 32768.0f);
        dsp_shadow_monitor(m.get(), &dsp, c, c, &out_l, &out_r);
        if (i == 0) first_l = static_cast<int16_t>(out_l);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first_l, 0) << "in use: the shadow is heard";
    EXPECT_EQ(out_l, static_cast<int>(contour(n - 1) * 32768.0f)) << "degraded: the canonical mix is heard";
    const std::string line = "[audio] SNES S-DSP shadow DEGRADED: shadow/canon correlation 0.00, level ratio 0.00 "
                             "(driver variant or unsupported feature)\n";
    EXPECT_EQ(err, line);
    EXPECT_EQ(m->required_windows, 2u);
}

struct ApuDeleter {
    void operator()(Apu *a) const { apu_destroy(a); }
};

// A steady looping voice at a fixed pitch; returns `samples` output frames.
std::vector<int16_t> steady_voice(DspShadowMonitor *monitor, int samples) {
    std::unique_ptr<Apu, ApuDeleter> apu(apu_create());
    Apu *a = apu.get();
    a->spc->stopped = 1;
    a->dsp->monitor = monitor;
    auto reg = [a](uint8_t r, uint8_t v) {
        spc_bus_write(a, 0xF2, r);
        spc_bus_write(a, 0xF3, v);
    };
    // Source 0 at $1000: a looping block of a small waveform.
    const uint8_t nibbles[16] = {0, 2, 4, 6, 7, 7, 6, 4, 2, 0, 14, 12, 10, 9, 9, 10};
    a->ram[0x1000] = 0xB3;
    for (int k = 0; k < 8; k++) a->ram[0x1001 + k] = static_cast<uint8_t>(nibbles[2 * k] << 4 | nibbles[2 * k + 1]);
    a->ram[0x200] = 0x00;
    a->ram[0x201] = 0x10;
    a->ram[0x202] = 0x00;
    a->ram[0x203] = 0x10;
    reg(0x5D, 0x02);
    reg(0x00, 0x50);
    reg(0x01, 0x50);
    reg(0x03, 0x08);
    reg(0x05, 0x00);
    reg(0x07, 0x7F);
    reg(0x6C, 0x20);
    reg(0x0C, 0x7F);
    reg(0x1C, 0x7F);
    reg(0x4C, 0x01);
    std::vector<int16_t> out;
    for (int done = 0; done < samples; done += 1024) {
        apu_run_cycles(a, 32u * 1024);
        while (dsp_ring_available(a->dsp) > 0) {
            int16_t l, r;
            dsp_ring_peek(a->dsp, 0, &l, &r);
            dsp_ring_consume(a->dsp, 1);
            out.push_back(l);
            out.push_back(r);
        }
    }
    a->dsp->monitor = nullptr;
    return out;
}

TEST(DspMonitor, AttachedToTheDsp) {
    std::vector<int16_t> plain = steady_voice(nullptr, 4096);
    // Disabled: bit-identical to no monitor.
    auto off = new_monitor(1);
    off->enabled = 0;
    EXPECT_EQ(steady_voice(off.get(), 4096), plain);
    // Enabled but not yet in use: still the canonical mix.
    auto on = new_monitor(1);
    EXPECT_EQ(steady_voice(on.get(), 4096), plain);
    // A shadow that follows the canonical contour is calibrated over three
    // windows and then goes into use.
    auto matching = new_monitor(1);
    std::vector<int16_t> heard = steady_voice(matching.get(), 5 * kWindow);
    EXPECT_EQ(matching->calibrated, 1) << "the resynthesis runs at about half the canonical level";
    EXPECT_NEAR(matching->shadow_gain, 2.0, 0.1);
    EXPECT_EQ(matching->in_use, 1);
    EXPECT_NE(heard.back(), 0);
}

}  // namespace
