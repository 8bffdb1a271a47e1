// The audio output's resampler, fades, rate and gain, and the callback's
// block handling, against a bare S-DSP whose ring the test fills.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/audio_device.h"
#include "host/config.h"
#include "runtime/apu/audio_output.h"
#include "runtime/apu/dsp.h"
#include "runtime/core/runtime.h"

namespace {

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ram_.assign(65536, 0);
        dsp_ = new Dsp();
        dsp_init(dsp_, ram_.data());
        audio_output_state_reset();
        audio_set_output_rate(32040);
    }
    void TearDown() override { delete dsp_; }
    // Appends frames of one constant value to the ring.
    void fill(uint32_t frames, int16_t value) {
        for (uint32_t i = 0; i < frames; i++) {
            uint32_t slot = dsp_->ring.write_counter++ & (DSP_RING_FRAMES - 1);
            dsp_->ring.samples[slot][0] = value;
            dsp_->ring.samples[slot][1] = (int16_t)-value;
        }
    }
    std::vector<int16_t> pace(int frames) {
        std::vector<int16_t> out((size_t)frames * 2, 0x5555);
        audio_pace_dsp_output(dsp_, out.data(), frames);
        return out;
    }
    std::vector<uint8_t> ram_;
    Dsp *dsp_ = nullptr;
};

TEST_F(AudioOutputTest, SilenceUntilPrimedThenFadeIn) {
    std::vector<int16_t> out = pace(534);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    EXPECT_TRUE(audio_resampler()->priming);
    fill(2136, 1000);
    out = pace(534);
    EXPECT_FALSE(audio_resampler()->priming);
    for (int i = 0; i < 64; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[2 * i], 1000 * i / 64);
        EXPECT_EQ(out[2 * i + 1], -1000 * i / 64);
    }
    EXPECT_EQ(out[2 * 64], 1000);
    EXPECT_EQ(out[2 * 533], 1000);
    // At the target fill the step is exactly one ring frame per output frame.
    EXPECT_EQ(dsp_ring_available(dsp_), 2136u - 534u);
}

TEST_F(AudioOutputTest, RunningDryFadesOutAndPrimesAgain) {
    fill(2136, 1000);
    pace(534);          // primed, fading in
    pace(1500);         // steady, with about 100 frames left in the ring
    uint32_t left = dsp_ring_available(dsp_);
    ASSERT_LT(left, 200u);
    std::vector<int16_t> out = pace(300);
    // The ring covers what it holds (frame k+1 is needed for each output),
    // then the last frame fades out over 64 frames, then silence.
    int n = 0;
    while (n < 300 && out[2 * n] == 1000) n++;
    EXPECT_GE(n, (int)left - 3);
    EXPECT_LE(n, (int)left);
    for (int i = 0; i < 64; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[2 * (n + i)], 1000 * (63 - i) / 64);
        EXPECT_EQ(out[2 * (n + i) + 1], -1000 * (63 - i) / 64);
    }
    EXPECT_EQ(out[2 * 299], 0);
    EXPECT_TRUE(audio_resampler()->priming);
    EXPECT_EQ(audio_resampler()->fade_out_left, 0);
    // Until the ring holds 2,136 frames again, only silence.
    fill(2000, 500);
    out = pace(100);
    for (int16_t s : out) ASSERT_EQ(s, 0);
}

TEST_F(AudioOutputTest, ResetFadesFromTheLastFrameHeard) {
    fill(4000, 800);
    pace(534);
    pace(534);
    audio_output_reset();
    std::vector<int16_t> out = pace(100);  // priming: a fade-out of the last frame, then silence
    EXPECT_EQ(out[0], 800 * 63 / 64);
    EXPECT_EQ(out[2 * 63], 0);
    EXPECT_TRUE(audio_resampler()->priming);
}

TEST_F(AudioOutputTest, OutputRateLimits) {
    struct Case {
        int rate;
        double kept;
    } cases[] = {{7999, 32040}, {192001, 32040}, {8000, 8000}, {192000, 192000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        audio_set_output_rate(32040);
        audio_set_output_rate(c.rate);
        EXPECT_EQ(audio_output_rate(), c.kept);
    }
    struct Block {
        int rate, frames;
    } blocks[] = {{48000, 800}, {44100, 735}, {32040, 534}, {22050, 368}};
    for (const Block &b : blocks) EXPECT_EQ(audio_frames_per_block(b.rate), b.frames);
}

TEST_F(AudioOutputTest, VolumeClampsAndSetsTheGain) {
    struct Case {
        int volume, stored, gain;
    } cases[] = {{100, 100, 128}, {101, 100, 128}, {50, 50, 64}, {-3, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.volume);
        g_config.Volume = c.volume;
        audio_apply_volume();
        EXPECT_EQ(g_config.Volume, c.stored);
        EXPECT_EQ(audio_gain(), c.gain);
    }
    audio_set_gain(128);
}

TEST_F(AudioOutputTest, CallbackServesRequestsAcrossBlocksAndFlushRefills) {
    ASSERT_TRUE(audio_output_open(2));  // 534 frames at 32,040 Hz
    std::vector<uint8_t> stream(534 * 4 * 3);
    // No console: silence blocks, and a request of three blocks is served whole.
    std::memset(stream.data(), 0x55, stream.size());
    audio_stream_callback(nullptr, stream.data(), (int)stream.size());
    for (uint8_t b : stream) ASSERT_EQ(b, 0);
    // Half a block read; a flush drops the rest so the next request refills.
    std::vector<uint8_t> half(534 * 2);
    audio_stream_callback(nullptr, half.data(), (int)half.size());
    audio_flush_output();
    audio_stream_callback(nullptr, stream.data(), 534 * 4);
    audio_output_close();
}

}  // namespace
