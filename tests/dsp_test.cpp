// S-DSP through the APU bridge's $F2/$F3 port: BRR playback at a known pitch
// and envelope against golden captures (each interpolation, echo on and
// off), hand-computed levels, key-on/off timing, ENDX, echo buffer rules,
// the output ring and the interpolation switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/apu/apu.h"

namespace {

struct ApuDeleter {
    void operator()(Apu *a) const { apu_destroy(a); }
};
using ApuPtr = std::unique_ptr<Apu, ApuDeleter>;

// An APU whose SPC700 sits stopped, so only the S-DSP does work.
ApuPtr quiet_apu() {
    ApuPtr apu(apu_create());
    apu->spc->stopped = 1;
    return apu;
}

void reg(Apu *a, uint8_t r, uint8_t v) {
    spc_bus_write(a, 0xF2, r);
    spc_bus_write(a, 0xF3, v);
}

// Runs n samples (32 clocks each) and returns the frames they added.
std::vector<int16_t> run_samples(Apu *a, int n) {
    uint32_t start = dsp_ring_write_pos(a->dsp);
    apu_run_cycles(a, 32u * n);
    std::vector<int16_t> out;
    for (uint32_t k = start; k != dsp_ring_write_pos(a->dsp); k++) {
        int16_t l, r;
        dsp_ring_peek(a->dsp, k - a->dsp->ring.read_counter, &l, &r);
        out.push_back(l);
        out.push_back(r);
    }
    return out;
}

// Writes a BRR block at address; nibbles are given high first.
void brr_block(Apu *a, uint16_t at, uint8_t header, const uint8_t nibbles[16]) {
    a->ram[at] = header;
    for (int k = 0; k < 8; k++) a->ram[at + 1 + k] = static_cast<uint8_t>((nibbles[2 * k] << 4) | nibbles[2 * k + 1]);
}

// Sample directory at $0200 (DIR = 2): source 0 starts at $1000 and loops to $1009.
void directory(Apu *a, uint16_t start, uint16_t loop) {
    a->ram[0x200] = static_cast<uint8_t>(start);
    a->ram[0x201] = static_cast<uint8_t>(start >> 8);
    a->ram[0x202] = static_cast<uint8_t>(loop);
    a->ram[0x203] = static_cast<uint8_t>(loop >> 8);
}

// Source 0 at $1000: one BRR block of constant nibbles 1 with the given
// header (shift 12, filter 0), listed in the directory at $0200 (DIR = 2).
void steady_sample(Apu *a, uint8_t header) {
    uint8_t ones[16];
    std::memset(ones, 1, sizeof ones);
    brr_block(a, 0x1000, header, ones);
    directory(a, 0x1000, 0x1000);
    reg(a, 0x5D, 0x02);
}

void unmute(Apu *a, uint8_t flg = 0x20) {
    reg(a, 0x6C, flg);
    reg(a, 0x0C, 0x40);
    reg(a, 0x1C, 0x40);
}

TEST(Dsp, GaussianTableWeightsAddUpToUnity) {
    for (int f = 0; f < 256; f++) {
        const int16_t *g = dsp_gaussian_table;
        int sum = g[255 - f] + g[511 - f] + g[256 + f] + g[f];
        EXPECT_GE(sum, 2047) << f;
        EXPECT_LE(sum, 2049) << f;
    }
    EXPECT_EQ(dsp_gaussian_table[0], 0);
    EXPECT_EQ(dsp_gaussian_table[511], 1305);
}

// A constant BRR level at pitch $1000 with direct GAIN $7F settles at a value
// worked out by hand from the published formulas: sample 2049, voice output
// (2032 x 2049) >> 11 = 2033, mix (64 x 2033) >> 6, master (64 x 2033) >> 7.
TEST(Dsp, ConstantLevelMatchesHandComputation) {
    ApuPtr apu = quiet_apu();
    Apu *a = apu.get();
    steady_sample(a, 0xC3);  // shift 12, filter 0, loop + end: 2048 each
    reg(a, 0x00, 0x40);
    reg(a, 0x01, 0x20);
    reg(a, 0x02, 0x00);
    reg(a, 0x03, 0x10);
    reg(a, 0x05, 0x00);  // GAIN mode
    reg(a, 0x07, 0x7F);  // direct gain 127 x 16
    unmute(a);
    reg(a, 0x4C, 0x01);
    std::vector<int16_t> out = run_samples(a, 64);
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(out[126], 1016);  // left
    EXPECT_EQ(out[127], 508);   // right at half the voice volume
    EXPECT_EQ(a->dsp->regs[0x08], 2032 >> 4);  // ENVX
    EXPECT_EQ(a->dsp->regs[0x09], static_cast<uint8_t>(2033 >> 7));  // OUTX
}

TEST(Dsp, SilentAfterResetUntilFlagsWritten) {
    ApuPtr apu = quiet_apu();
    Apu *a = apu.get();
    steady_sample(a, 0xC3);
    reg(a, 0x00, 0x7F);
    reg(a, 0x03, 0x10);
    reg(a, 0x05, 0x00);
    reg(a, 0x07, 0x7F);
    reg(a, 0x0C, 0x7F);
    reg(a, 0x4C, 0x01);
    for (int16_t s : run_samples(a, 40)) ASSERT_EQ(s, 0);
    reg(a, 0x6C, 0x20);  // soft reset and mute off
    reg(a, 0x4C, 0x01);
    std::vector<int16_t> out = run_samples(a, 40);
    EXPECT_NE(out[78], 0);
}

// After a reset the soft reset leaves every voice released at envelope 0,
// and with no pitch their samples skip them; a register write wakes them, so
// a key-on after a long silent stretch sounds as it does right after reset.
TEST(Dsp, VoicesSkippedWhileSilentWakeOnRegisterWrites) {
    std::vector<int16_t> outs[2];
    const int silent_samples[2] = {0, 200};
    for (int k = 0; k < 2; k++) {
        ApuPtr apu = quiet_apu();
        Apu *a = apu.get();
        run_samples(a, silent_samples[k]);
        steady_sample(a, 0xC3);
        reg(a, 0x00, 0x40);
        reg(a, 0x03, 0x10);
        reg(a, 0x05, 0x00);
        reg(a, 0x07, 0x7F);
        unmute(a);
        reg(a, 0x4C, 0x01);
        outs[k] = run_samples(a, 64);
    }
    EXPECT_NE(outs[1][126], 0);
    EXPECT_EQ(outs[0], outs[1]);
}

TEST(Dsp, KeyOnTimingAndCancel) {
    ApuPtr apu = quiet_apu();
    Apu *a = apu.get();
    directory(a, 0x1234, 0x1234);
    reg(a, 0x5D, 0x02);
    unmute(a);
    run_samples(a, 3);  // leaves even_tick set for the next sample
    ASSERT_EQ(a->dsp->even_tick, 1);
    reg(a, 0x4C, 0x01);
    reg(a, 0x4C, 0x00);  // withdrawn before it was taken
    run_samples(a, 2);
    EXPECT_NE(a->dsp->voices[0].brr_address, 0x1234 + 9);
    reg(a, 0x4C, 0x01);
    run_samples(a, 2);  // taken within two samples: the first block is decoded at once
    EXPECT_EQ(a->dsp->voices[0].brr_address, 0x1234 + 9);
    EXPECT_EQ(a->dsp->voices[0].pitch_counter, 0x3000);
    EXPECT_EQ(a->dsp->voices[0].env_state, DSP_ENV_ATTACK);
    EXPECT_EQ(a->dsp->voices[0].key_on, 0);
    reg(a, 0x5C, 0x01);
    run_samples(a, 2);
    EXPECT_EQ(a->dsp->voices[0].env_state, DSP_ENV_RELEASE);
}

// A voice keyed on with pitch 0 still plays its first samples: the block is
// decoded at the key-on, not at a pitch-counter overflow that never comes.
TEST(Dsp, KeyOnWithPitchZeroIsHeard) {
    ApuPtr apu = quiet_apu();
    Apu *a = apu.get();
    steady_sample(a, 0xC3);
    reg(a, 0x00, 0x7F);
    reg(a, 0x05, 0x00);
    reg(a, 0x07, 0x7F);
    unmute(a);
    reg(a, 0x4C, 0x01);
    run_samples(a, 8);
    EXPECT_EQ(a->dsp->voices[0].pitch_counter, 0x3000);
    EXPECT_EQ(a->dsp->regs[0x09], static_cast<uint8_t>(((2032 * 2048) >> 11) >> 7));  // OUTX
}

// A key-on's first envelope step is heard with the first samples of the
// block decoded for it: not lost, and not applied to the block the key-on
// replaced. Attack rate 15 is then two steps one sample apart.
TEST(Dsp, KeyOnFirstEnvelopeStepIsHeard) {
    const int level = 2049;  // Gaussian of the steady block's 2048s at its start
    struct Case {
        const char *what;
        uint8_t adsr1;
        bool replaces_louder;  // a louder sample plays until the key-on
        uint16_t counter;      // rate counter at the key-on (it carries over)
        uint16_t want_env[2];  // on the key-on's sample and the next
    } cases[] = {
        {"attack rate 15 from silence: $400, then $7FF one sample later", 0x8F, false, 0, {1024, 2047}},
        {"attack rate 14 due at the key-on, over a louder sample", 0x8E, true, 2, {32, 32}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ApuPtr apu = quiet_apu();
        Apu *a = apu.get();
        steady_sample(a, 0xC3);
        reg(a, 0x00, 0x7F);
        reg(a, 0x05, c.adsr1);
        unmute(a);
        if (c.replaces_louder) {
            uint8_t sevens[16];
            std::memset(sevens, 7, sizeof sevens);
            brr_block(a, 0x1100, 0xC3, sevens);
            directory(a, 0x1100, 0x1100);
            reg(a, 0x4C, 0x01);
            run_samples(a, 8);
            directory(a, 0x1000, 0x1000);
        }
        if (!a->dsp->even_tick) run_samples(a, 1);  // the next sample takes key events
        a->dsp->voices[0].env_counter = c.counter;
        reg(a, 0x4C, 0x01);
        for (int k = 0; k < 2; k++) {
            run_samples(a, 1);
            EXPECT_EQ(a->dsp->voices[0].envelope, c.want_env[k]) << "sample " << k;
            EXPECT_EQ(a->dsp->regs[0x08], c.want_env[k] >> 4) << "sample " << k;  // ENVX
            EXPECT_EQ(a->dsp->voices[0].sample_out, (c.want_env[k] * level) >> 11) << "sample " << k;
        }
    }
}

// The envelope mode follows the value the current mode would step to, worked
// out every sample, also under GAIN and while the rate counter holds the
// envelope: the state the voice is left in when ADSR takes over again.
TEST(Dsp, EnvelopeModeFollowsTheNextValueEverySample) {
    struct Case {
        const char *what;
        uint8_t adsr2;        // sustain level in bits 5-7
        uint8_t start_state;  // mode before the GAIN phase
        uint8_t first_gain;   // direct GAIN, held for 4 samples
        uint8_t gain;         // then this GAIN for 4 samples
        uint8_t want_state;
        uint16_t want_env;
    } cases[] = {
        {"linear up with rate 0 would pass $7FF: attack ends, envelope held", 0x00, DSP_ENV_ATTACK, 0x7F, 0xC0,
         DSP_ENV_DECAY, 0x7F0},
        {"bent up with rate 0 stays inside the range: attack stays", 0x00, DSP_ENV_ATTACK, 0x7F, 0xE0,
         DSP_ENV_ATTACK, 0x7F0},
        {"linear down with rate 0 would go below 0: attack ends", 0x00, DSP_ENV_ATTACK, 0x01, 0x80, DSP_ENV_DECAY,
         0x010},
        {"linear down with rate 0 would reach 0 exactly: attack stays", 0x00, DSP_ENV_ATTACK, 0x02, 0x80,
         DSP_ENV_ATTACK, 0x020},
        {"under GAIN the sustain band is GAIN's bits 5-7: $0F0 is in band 0", 0x20, DSP_ENV_DECAY, 0x0F, 0x0F,
         DSP_ENV_SUSTAIN, 0x0F0},
        {"under GAIN ADSR2's band 1 does not count: $100 decays on", 0x20, DSP_ENV_DECAY, 0x10, 0x10, DSP_ENV_DECAY,
         0x100},
        {"linear down with rate 0 heading into GAIN's band 4 ends a decay", 0x00, DSP_ENV_DECAY, 0x42, 0x80,
         DSP_ENV_SUSTAIN, 0x420},
        {"direct GAIN $7F0 stays inside the range: attack stays", 0x00, DSP_ENV_ATTACK, 0x7F, 0x7F, DSP_ENV_ATTACK,
         0x7F0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ApuPtr apu = quiet_apu();
        Apu *a = apu.get();
        steady_sample(a, 0xC3);
        reg(a, 0x05, 0x00);
        reg(a, 0x06, c.adsr2);
        reg(a, 0x07, c.first_gain);
        unmute(a);
        reg(a, 0x4C, 0x01);
        run_samples(a, 2);
        a->dsp->voices[0].env_state = c.start_state;
        run_samples(a, 4);
        reg(a, 0x07, c.gain);
        run_samples(a, 4);
        EXPECT_EQ(a->dsp->voices[0].env_state, c.want_state);
        EXPECT_EQ(a->dsp->voices[0].envelope, c.want_env);
    }
}

TEST(Dsp, EndWithoutLoopSilencesAndSetsEndx) {
    ApuPtr apu = quiet_apu();
    Apu *a = apu.get();
    steady_sample(a, 0xC1);  // end bit, no loop
    reg(a, 0x00, 0x7F);
    reg(a, 0x03, 0x10);
    reg(a, 0x07, 0x7F);
    unmute(a);
    EXPECT_EQ(a->dsp->regs[0x7C], 0xFF);
    reg(a, 0x7C, 0x12);  // any write clears ENDX
    EXPECT_EQ(a->dsp->regs[0x7C], 0);
    reg(a, 0x4C, 0x01);
    // The key-on tick comes within two samples and puts the position on the
    // block's first four samples; the 13th tick after it reaches the next block.
    run_samples(a, 2 + 11);
    EXPECT_EQ(a->dsp->regs[0x7C] & 1, 0);
    run_samples(a, 4);
    EXPECT_EQ(a->dsp->regs[0x7C] & 1, 1);
    EXPECT_EQ(a->dsp->voices[0].env_state, DSP_ENV_RELEASE);
    EXPECT_EQ(a->dsp->voices[0].envelope, 0);
    std::vector<int16_t> out = run_samples(a, 4);
    for (int16_t s : out) EXPECT_EQ(s, 0);
}

// A voice silenced by an end block without loop keeps stepping through its
// sample: each block it reaches still sets ENDX and moves the decode address.
TEST(Dsp, SilentVoiceKeepsDecodingItsSample) {
    ApuPtr apu = quiet_apu();
    Apu *a = apu.get();
    steady_sample(a, 0xC1);  // end bit, no loop: the loop address is the same block
    reg(a, 0x00, 0x7F);
    reg(a, 0x03, 0x10);
    reg(a, 0x07, 0x7F);
    unmute(a);
    reg(a, 0x4C, 0x01);
    run_samples(a, 2 + 16 + 1 + 16);
    ASSERT_EQ(a->dsp->voices[0].envelope, 0);
    ASSERT_EQ(a->dsp->voices[0].env_state, DSP_ENV_RELEASE);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        reg(a, 0x7C, 0);
        uint16_t pitch_counter = a->dsp->voices[0].pitch_counter;
        run_samples(a, 16);
        EXPECT_EQ(a->dsp->regs[0x7C] & 1, 1);
        EXPECT_EQ(a->dsp->voices[0].brr_address, 0x1009);
        EXPECT_EQ(a->dsp->voices[0].pitch_counter, pitch_counter);  // 16 steps of $1000 wrap around
        EXPECT_EQ(a->dsp->regs[0x08], 0);
        EXPECT_EQ(a->dsp->regs[0x09], 0);
    }
}

TEST(Dsp, BrrShiftThirteenAndFilters) {
    ApuPtr apu = quiet_apu();
    Apu *a = apu.get();
    const uint8_t nib[16] = {0x8, 0x7, 0xF, 0x1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    brr_block(a, 0x1000, 0xD3, nib);  // shift 13, filter 0
    const uint8_t nib2[16] = {0x4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    brr_block(a, 0x1009, 0x77, nib2);  // shift 7, filter 1, loop + end
    directory(a, 0x1000, 0x1009);
    reg(a, 0x5D, 0x02);
    reg(a, 0x03, 0x3F);  // fast pitch so blocks are decoded quickly
    unmute(a);
    reg(a, 0x4C, 0x01);
    const DspVoice &v = a->dsp->voices[0];
    for (int k = 0; k < 100 && v.brr_address != 0x1009; k++) run_samples(a, 1);
    ASSERT_EQ(v.brr_address, 0x1009);
    EXPECT_EQ(v.decode_buffer[3], -2048);  // nibble -8
    EXPECT_EQ(v.decode_buffer[4], 0);      // nibble 7
    EXPECT_EQ(v.decode_buffer[5], -2048);  // nibble -1
    EXPECT_EQ(v.decode_buffer[6], 0);
    for (int k = 0; k < 100 && v.brr_address != 0x1012; k++) run_samples(a, 1);
    ASSERT_EQ(v.brr_address, 0x1012);
    // Filter 1 on a zero history: 4 << 7 >> 1 = 256, then s + p1 - p1/16.
    EXPECT_EQ(a->dsp->voices[0].decode_buffer[3], 256);
    EXPECT_EQ(a->dsp->voices[0].decode_buffer[4], 256 + (-256 >> 4));
}

TEST(Dsp, EchoBufferRules) {
    ApuPtr apu = quiet_apu();
    Apu *a = apu.get();
    steady_sample(a, 0xC3);
    reg(a, 0x00, 0x7F);
    reg(a, 0x01, 0x7F);
    reg(a, 0x03, 0x10);
    reg(a, 0x07, 0x7F);
    reg(a, 0x4D, 0x01);  // echo on voice 0
    reg(a, 0x6D, 0x80);  // ESA $8000
    reg(a, 0x7D, 0x00);  // EDL 0: one frame
    std::memset(a->ram + 0x8000, 0x11, 16);
    unmute(a, 0x20);     // echo writes off
    reg(a, 0x4C, 0x01);
    run_samples(a, 40);
    for (int k = 0; k < 16; k++) EXPECT_EQ(a->ram[0x8000 + k], 0x11);  // untouched
    reg(a, 0x6C, 0x00);  // echo writes on
    run_samples(a, 40);
    EXPECT_NE(a->ram[0x8000] | a->ram[0x8001], 0x11);
    EXPECT_EQ(a->ram[0x8000] & 1, 0);  // written with bit 0 clear
    for (int k = 4; k < 16; k++) EXPECT_EQ(a->ram[0x8000 + k], 0x11) << k;  // one frame only
    EXPECT_EQ(a->dsp->echo_offset, 0);

    // EDL raised while the buffer is one frame long: the next frame already
    // starts the longer pass, so frame 0 is written once and frame 1 follows.
    std::memset(a->ram + 0x8000, 0x11, 16);
    reg(a, 0x7D, 0x01);
    run_samples(a, 2);
    EXPECT_NE(a->ram[0x8004] | a->ram[0x8005], 0x11);
    EXPECT_EQ(a->dsp->echo_offset, 2);
    EXPECT_EQ(a->dsp->echo_remaining, 510);
    std::memset(a->ram + 0x8000, 0x22, 4);
    run_samples(a, 1);
    for (int k = 0; k < 4; k++) EXPECT_EQ(a->ram[0x8000 + k], 0x22) << k;  // not rewritten
    // Lowering EDL mid-pass leaves the running pass at its length.
    reg(a, 0x7D, 0x00);
    run_samples(a, 509);
    EXPECT_EQ(a->dsp->echo_offset, 0);
    run_samples(a, 1);
    EXPECT_EQ(a->dsp->echo_offset, 0);  // EDL 0 again: one frame per pass
}

TEST(Dsp, RingDropsWhenFullAndClampsWritePosition) {
    ApuPtr apu = quiet_apu();
    Apu *a = apu.get();
    run_samples(a, DSP_RING_FRAMES + 10);
    EXPECT_EQ(dsp_ring_available(a->dsp), static_cast<uint32_t>(DSP_RING_FRAMES));
    dsp_ring_consume(a->dsp, 100);
    EXPECT_EQ(dsp_ring_available(a->dsp), DSP_RING_FRAMES - 100u);
    dsp_ring_consume(a->dsp, 1u << 20);
    EXPECT_EQ(dsp_ring_available(a->dsp), 0u);
    uint32_t read = a->dsp->ring.read_counter;
    apu_ring_set_write_pos(a, read - 5);  // behind the reader: clamps
    EXPECT_EQ(apu_ring_write_pos(a), read);
    run_samples(a, 10);
    apu_ring_set_write_pos(a, read + 4);
    EXPECT_EQ(dsp_ring_available(a->dsp), 4u);
    apu_set_output_mute(a, 1);
    run_samples(a, 10);
    EXPECT_EQ(dsp_ring_available(a->dsp), 4u);
}

TEST(Dsp, InterpolationSwitch) {
    EXPECT_STREQ(dsp_interpolation_name(0), "Gaussian (hardware)");
    EXPECT_STREQ(dsp_interpolation_name(1), "Cubic");
    EXPECT_STREQ(dsp_interpolation_name(2), "Sinc (Lanczos)");
    EXPECT_STREQ(dsp_interpolation_name(3), "?");
    dsp_set_interpolation(2);
    EXPECT_EQ(dsp_get_interpolation(), 2);
    dsp_set_interpolation(3);
    EXPECT_EQ(dsp_get_interpolation(), 0);
}

TEST(Dsp, NoiseStartsAtBitFourteen) {
    ApuPtr apu = quiet_apu();
    EXPECT_EQ(apu->dsp->noise, 0x4000);
    reg(apu.get(), 0x6C, 0x3F);  // fastest noise rate
    run_samples(apu.get(), 1);
    EXPECT_EQ(apu->dsp->noise, 0x2000);  // bit 0 ^ bit 1 = 0 shifted into bit 14
}

// Golden captures: two voices (ADSR with decay to sustain; GAIN bent-up with
// pitch modulation from voice 0) play a looping four-block BRR sample.
// TALVEX_UPDATE_GOLDEN=1 rewrites the files instead of comparing.
std::vector<int16_t> golden_scene(int mode, bool echo) {
    dsp_set_interpolation(mode);
    ApuPtr apu = quiet_apu();
    Apu *a = apu.get();
    static const uint8_t blocks[4][16] = {
        {0, 2, 4, 6, 7, 7, 6, 4, 2, 0, 14, 12, 10, 9, 9, 10},
        {12, 14, 0, 3, 5, 7, 7, 5, 3, 0, 13, 11, 9, 9, 11, 13},
        {1, 1, 1, 1, 2, 2, 3, 3, 15, 15, 14, 14, 13, 13, 0, 0},
        {7, 9, 7, 9, 0, 0, 4, 12, 4, 12, 1, 15, 1, 15, 0, 0},
    };
    const uint8_t headers[4] = {0x90, 0x94, 0xA8, 0x8F};  // filters 0, 1, 2, 3; loop + end last
    for (int b = 0; b < 4; b++) brr_block(a, static_cast<uint16_t>(0x1000 + 9 * b), headers[b], blocks[b]);
    directory(a, 0x1000, 0x1009);
    reg(a, 0x5D, 0x02);
    // Voice 0: ADSR attack 10, decay 7, sustain level 2, sustain rate 12.
    reg(a, 0x00, 0x50);
    reg(a, 0x01, 0x30);
    reg(a, 0x02, 0x00);
    reg(a, 0x03, 0x0C);
    reg(a, 0x05, 0xFA);
    reg(a, 0x06, 0x4C);
    // Voice 1: GAIN bent up at rate 20, pitch modulated by voice 0.
    reg(a, 0x10, 0x28);
    reg(a, 0x11, 0x48);
    reg(a, 0x12, 0x55);
    reg(a, 0x13, 0x09);
    reg(a, 0x15, 0x00);
    reg(a, 0x17, 0xF4);
    reg(a, 0x2D, 0x02);
    if (echo) {
        reg(a, 0x4D, 0x03);
        reg(a, 0x6D, 0x80);
        reg(a, 0x7D, 0x01);
        reg(a, 0x0D, 0x40);
        reg(a, 0x2C, 0x30);
        reg(a, 0x3C, 0xD0);
        const uint8_t fir[8] = {0x7F, 0x00, 0x10, 0xF0, 0x08, 0x00, 0x00, 0x20};
        for (int k = 0; k < 8; k++) reg(a, static_cast<uint8_t>(0x0F + 16 * k), fir[k]);
    }
    reg(a, 0x0C, 0x60);
    reg(a, 0x1C, 0x60);
    reg(a, 0x6C, echo ? 0x00 : 0x20);
    reg(a, 0x4C, 0x03);
    std::vector<int16_t> out = run_samples(a, 1600);
    dsp_set_interpolation(0);
    return out;
}

// Two looping voices with echo; voice 1 is a different level (shift 11) so
// its part of the mix is visible. voice1 is voice 1's volume on both sides.
void two_voice_scene(Apu *a, uint8_t voice1) {
    uint8_t ones[16];
    std::memset(ones, 1, sizeof ones);
    brr_block(a, 0x1000, 0xC3, ones);
    brr_block(a, 0x1100, 0xB3, ones);
    directory(a, 0x1000, 0x1000);
    a->ram[0x204] = 0x00;  // source 1 at $1100
    a->ram[0x205] = 0x11;
    a->ram[0x206] = 0x00;
    a->ram[0x207] = 0x11;
    reg(a, 0x5D, 0x02);
    for (uint8_t v = 0; v < 2; v++) {
        reg(a, v * 16 + 0, v ? voice1 : 0x50);
        reg(a, v * 16 + 1, v ? voice1 : 0x30);
        reg(a, v * 16 + 3, 0x10);
        reg(a, v * 16 + 4, v);
        reg(a, v * 16 + 5, 0x00);  // GAIN in charge
        reg(a, v * 16 + 7, 0x7F);
    }
    reg(a, 0x2C, 0x40);
    reg(a, 0x3C, 0x40);
    reg(a, 0x0D, 0x30);  // feedback
    reg(a, 0x0F, 0x7F);  // C0 only
    reg(a, 0x4D, 0x03);  // echo on both voices
    reg(a, 0x6D, 0x80);  // ESA $8000
    reg(a, 0x7D, 0x01);  // EDL 1
    unmute(a, 0x00);     // echo writes on
    reg(a, 0x4C, 0x03);
}

TEST(Dsp, ShadowVoiceMaskReplacesTheAudibleMix) {
    // Reference: voice 1 at volume 0, no shadow.
    ApuPtr solo = quiet_apu();
    two_voice_scene(solo.get(), 0x00);
    std::vector<int16_t> want = run_samples(solo.get(), 800);

    // Voice 1 audible, the shadow hears voice 0 only.
    ApuPtr both = quiet_apu();
    std::unique_ptr<DspShadow> sh(new DspShadow{});
    sh->state.ram = sh->ram;
    sh->mask = 0x01;
    both->dsp->shadow = sh.get();
    two_voice_scene(both.get(), 0x40);
    std::vector<int16_t> got = run_samples(both.get(), 800);
    EXPECT_EQ(got, want);
    // The shadow's echo ran on its own RAM; the guest's buffer holds both voices.
    EXPECT_EQ(std::memcmp(sh->ram + 0x8000, solo->ram + 0x8000, 2048), 0);
    EXPECT_NE(std::memcmp(both->ram + 0x8000, solo->ram + 0x8000, 2048), 0);

    // Mask $FF or a non-zero control byte: the shadow is off, both voices heard.
    ApuPtr plain = quiet_apu();
    two_voice_scene(plain.get(), 0x40);
    std::vector<int16_t> full = run_samples(plain.get(), 200);
    ASSERT_NE(full, std::vector<int16_t>(want.begin(), want.begin() + 400));
    for (int off = 0; off < 2; off++) {
        ApuPtr a = quiet_apu();
        DspShadow *s2 = new DspShadow{};
        std::unique_ptr<DspShadow> keep(s2);
        s2->state.ram = s2->ram;
        s2->mask = off == 0 ? 0xFF : 0x01;
        s2->paused = off == 0 ? 0 : 1;
        a->dsp->shadow = s2;
        two_voice_scene(a.get(), 0x40);
        EXPECT_EQ(run_samples(a.get(), 200), full) << off;
    }

    // A reset clears the shadow's state and RAM but keeps its mask.
    dsp_reset(both->dsp);
    EXPECT_EQ(sh->mask, 0x01);
    EXPECT_EQ(sh->ram[0x8000] | sh->ram[0x8001] | sh->state.voices[0].envelope, 0);
    EXPECT_EQ(sh->state.ram, sh->ram);
    EXPECT_EQ(both->dsp->shadow, sh.get());
}

TEST(Dsp, GoldenCapturesPerInterpolationWithAndWithoutEcho) {
    const char *names[3] = {"gaussian", "cubic", "sinc"};
    const bool update = std::getenv("TALVEX_UPDATE_GOLDEN") != nullptr;
    for (int mode = 0; mode < 3; mode++) {
        for (int echo = 0; echo < 2; echo++) {
            std::vector<int16_t> got = golden_scene(mode, echo != 0);
            ASSERT_EQ(got.size(), 3200u);
            std::string path = std::string(TALVEX_SOURCE_DIR "/tests/data/apu/brr_") + names[mode] +
                               (echo ? "_echo" : "_dry") + ".s16";
            if (update) {
                FILE *f = std::fopen(path.c_str(), "wb");
                ASSERT_TRUE(f) << path;
                for (int16_t s : got) {
                    uint8_t le[2] = {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8)};
                    std::fwrite(le, 1, 2, f);
                }
                std::fclose(f);
                continue;
            }
            FILE *f = std::fopen(path.c_str(), "rb");
            ASSERT_TRUE(f) << path;
            std::vector<uint8_t> raw(got.size() * 2 + 1);
            size_t n = std::fread(raw.data(), 1, raw.size(), f);
            std::fclose(f);
            ASSERT_EQ(n, got.size() * 2) << path;
            int mismatches = 0;
            for (size_t k = 0; k < got.size(); k++) {
                int16_t want = static_cast<int16_t>(raw[2 * k] | (raw[2 * k + 1] << 8));
                if (want != got[k] && mismatches++ < 5)
                    ADD_FAILURE() << path << " frame " << k / 2 << (k & 1 ? " right" : " left") << ": got "
                                  << got[k] << ", want " << want;
            }
            EXPECT_EQ(mismatches, 0) << path;
            // The scene is audible, not silence.
            int peak = 0;
            for (int16_t s : got) peak = std::max(peak, std::abs(static_cast<int>(s)));
            EXPECT_GT(peak, 500) << path;
        }
    }
}

}  // namespace
