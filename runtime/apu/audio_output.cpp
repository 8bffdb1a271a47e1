// The audio output's block, resampler and back-pressure. The audio thread
// refills one block (one 60 Hz frame of output) at a time under the emulator
// mutex; the block is mixed from the S-DSP ring with linear interpolation and
// a step that moves at most half a percent around 32,040 / output rate to hold
// the ring near its target fill. Underruns fade the last frame out over 64
// frames and prime again; the first 64 frames after priming fade in.
#include "runtime/apu/audio_output.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "platform/clock.h"
#include "runtime/apu/apu.h"
#include "runtime/apu/dsp.h"
#include "runtime/apu/emu_lock.h"
#include "runtime/apu/msu1.h"
#include "runtime/apu/sfx.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"

namespace {

constexpr double kDspRate = 32040.0;
constexpr double kTargetFill = AUDIO_TARGET_FILL;

// Device-side state. The block belongs to this record and is swapped, read and freed under the
// emulator mutex. The mixing flag gives refill_block its hysteresis, and a gain of 128 is unity.
struct AudioOutput {
    int channels = 2;
    int frames_per_block = 0;
    int16_t *block = nullptr;
    size_t block_bytes = 0;
    size_t block_cursor = 0, block_end = 0;  // bytes: equal at start, so the first request refills
    bool mixing = false;
    int gain = 128;
    double output_rate = kDspRate;
} g_out;

const AudioResampler kResamplerStart = {1, -1.0, 0.0, 0, 0, 0, 0, 0};
AudioResampler g_rs = kResamplerStart;

// The back-pressure wait's latch, per thread.
thread_local bool t_drain_timed_out = false;
// Ring read position at the last time-out. While it stays the same, nothing has been consumed and
// another wait would be pointless.
thread_local uint32_t t_drain_read_mark = 0;

Dsp *live_dsp() { return (g_snes && g_snes->apu) ? g_snes->apu->dsp : nullptr; }

inline int16_t clamp16(int v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Runs from the callback with the emulator mutex held. Mixing starts once the ring holds
// AUDIO_TARGET_FILL frames and then continues on less, so a fill hovering around the target does
// not switch sound on and off. Until then the whole block is silent, because audio_mix_output is
// not called at all.
void refill_block() {
    Dsp *dsp = live_dsp();
    uint32_t fill = dsp ? dsp_ring_available(dsp) : 0;
    if (dsp && (g_out.mixing || fill >= AUDIO_TARGET_FILL)) {
        g_out.mixing = true;
        audio_mix_output(g_out.block, g_out.frames_per_block, g_out.channels);
        // Tested after the mix has consumed its frames: this block still plays, but the next one
        // must wait for the full target again.
        if (dsp_ring_available(dsp) < AUDIO_STOP_FILL) g_out.mixing = false;
    } else {
        std::memset(g_out.block, 0, g_out.block_bytes);
        audio_stats_note_underflow(fill, (uint32_t)g_out.frames_per_block);
    }
    g_out.block_cursor = 0;
    g_out.block_end = g_out.block_bytes;
}

}  // namespace

// Output frames that last as long as 534 S-DSP frames, a 60th of a second; adding half the divisor
// rounds to nearest. 44100 gives 735 and 48000 gives 800.
int audio_frames_per_block(int rate) { return (int)(((int64_t)rate * 534 + 16020) / 32040); }

int audio_output_open(int channels) {
    g_out.channels = channels;
    g_out.frames_per_block = audio_frames_per_block((int)std::lround(g_out.output_rate));
    size_t bytes = (size_t)g_out.frames_per_block * channels * 2;
    // At least one byte is requested because calloc may return null for size zero, which would
    // look like running out of memory.
    int16_t *block = static_cast<int16_t *>(std::calloc(1, bytes ? bytes : 1));
    if (!block) return 0;
    emu_mutex_lock();
    std::free(g_out.block);
    g_out.block = block;
    g_out.block_bytes = bytes;
    g_out.block_cursor = g_out.block_end = 0;
    g_out.mixing = false;
    emu_mutex_unlock();
    return 1;
}

void audio_output_close(void) {
    emu_mutex_lock();
    std::free(g_out.block);
    g_out.block = nullptr;
    g_out.block_bytes = g_out.block_cursor = g_out.block_end = 0;
    emu_mutex_unlock();
}

int audio_output_block_frames(void) { return g_out.frames_per_block; }

void audio_set_gain(int gain) { g_out.gain = gain; }
int audio_gain(void) { return g_out.gain; }

void audio_set_output_rate(int rate) {
    // An out-of-range rate leaves the previous one in force, which also keeps zero out of the
    // division that yields the resampling step.
    if (rate < 8000 || rate > 192000) return;
    g_out.output_rate = rate;
    runtime_note_output_rate(rate);
}

// Requests need not match the block size. With 3200-byte blocks, a 4096-byte request takes one
// whole block and 896 bytes of the next, and the following call continues from there.
void audio_stream_callback(void *, uint8_t *stream, int len) {
    if (len < 1 || !stream) return;
    emu_mutex_lock();
    // Without a block there is nothing to copy, and with zero block bytes the loop below would
    // never advance.
    if (!g_out.block || !g_out.block_bytes) {
        std::memset(stream, 0, (size_t)len);
        emu_mutex_unlock();
        return;
    }
    size_t produced = 0;
    while (produced < (size_t)len) {
        if (g_out.block_cursor >= g_out.block_end) refill_block();
        size_t take = g_out.block_end - g_out.block_cursor;
        if (take > (size_t)len - produced) take = (size_t)len - produced;
        const uint8_t *src = reinterpret_cast<const uint8_t *>(g_out.block) + g_out.block_cursor;
        if (g_out.gain == 128) {
            std::memcpy(stream + produced, src, take);
        } else {
            // Mixed onto silence at gain / 128, as SDL's signed 16-bit mixer
            // scales and clips.
            for (size_t i = 0; i + 1 < take; i += 2) {
                int s = (int16_t)(src[i] | src[i + 1] << 8);
                // At gain 64 a sample of 20000 becomes 10000; at 256 it would reach 40000 and
                // clips to 32767.
                int16_t v = clamp16(s * g_out.gain / 128);
                stream[produced + i] = (uint8_t)v;
                stream[produced + i + 1] = (uint8_t)((uint16_t)v >> 8);
            }
        }
        produced += take;
        g_out.block_cursor += take;
    }
    emu_mutex_unlock();
}

// The S-DSP goes first because its output is assigned to the block, not added, and would erase
// anything mixed earlier.
void audio_mix_output(int16_t *block, int frames, int channels) {
    emu_lock();
    Dsp *dsp = live_dsp();
    if (dsp)
        audio_pace_dsp_output(dsp, block, frames);
    else
        std::memset(block, 0, (size_t)frames * channels * 2);
    msu1_mix(block, frames);
    sfx_mix(block, frames, (int)std::lround(g_out.output_rate), channels);
    emu_unlock();
}

// Ramps down from the last frame played. The count persists in g_rs, so a fade can span calls;
// once it reaches zero the output is silence.
void audio_fade_out(int16_t *out, int frames) {
    for (int i = 0; i < frames; i++) {
        int w = 0;
        // Decrementing first makes the weights run from 63 down to 0, so the last fade frame is
        // silent.
        if (g_rs.fade_out_left >= 1) w = --g_rs.fade_out_left;
        out[2 * i] = (int16_t)(g_rs.last_left * w / AUDIO_FADE_FRAMES);
        out[2 * i + 1] = (int16_t)(g_rs.last_right * w / AUDIO_FADE_FRAMES);
    }
    if (g_rs.fade_out_left == 0) g_rs.last_left = g_rs.last_right = 0;
}

// Fills out with interleaved stereo, so it needs room for 2 * frames samples. Either the resampler
// is priming and emits only the fade-out, or it interpolates as many frames as the ring allows and
// fades out over the rest.
void audio_pace_dsp_output(Dsp *dsp, int16_t *out, int frames) {
    const uint32_t avail = dsp_ring_available(dsp);
    if (g_rs.priming) {
        // The old sound must also have finished fading, so that the fade-in starts from silence.
        if (avail < AUDIO_TARGET_FILL || g_rs.fade_out_left != 0) {
            audio_fade_out(out, frames);
            audio_stats_note_priming(avail);
            return;
        }
        g_rs.priming = 0;
        g_rs.fade_in_active = 1;
        g_rs.fade_in_count = 0;
        g_rs.fill_ema = avail;
    }
    g_rs.fill_ema = g_rs.fill_ema < 0 ? (double)avail : g_rs.fill_ema + 0.05 * (avail - g_rs.fill_ema);
    // A smoothed fill 10% above target gives 1.005, the upper limit; larger deviations are
    // clamped.
    double control = 1.0 + 0.05 * (g_rs.fill_ema - kTargetFill) / kTargetFill;
    control = control < 0.995 ? 0.995 : control > 1.005 ? 1.005 : control;
    const double step = control * kDspRate / g_out.output_rate;

    int n = frames;
    // The last output frame reads two neighbouring ring frames. For 800 frames at step 0.6675 and
    // phase 0 its position is 533.33, so 535 ring frames are needed.
    if ((double)avail < std::floor((frames - 1) * step + g_rs.read_phase) + 2) {
        double g = (double)avail - 2 - g_rs.read_phase;
        if (avail < 2 || g <= 0) {
            n = 0;
        } else {
            // Keeps the second neighbour inside the ring. With 100 available, step 0.6675 and
            // phase 0, 147 frames fit; the last sits at 97.46 and reads frames 97 and 98.
            n = (int)std::floor(g / step) + 1;
            if (n > frames) n = frames;
        }
    }
    for (int i = 0; i < n; i++) {
        double p = i * step + g_rs.read_phase;
        uint32_t k = (uint32_t)std::floor(p);
        double frac = p - k;
        int16_t al, ar, bl, br;
        dsp_ring_peek(dsp, k, &al, &ar);
        dsp_ring_peek(dsp, k + 1, &bl, &br);
        int l = (int)(al + (bl - al) * frac), r = (int)(ar + (br - ar) * frac);
        if (g_rs.fade_in_active) {
            int w = g_rs.fade_in_count < AUDIO_FADE_FRAMES ? g_rs.fade_in_count : AUDIO_FADE_FRAMES;
            g_rs.fade_in_count++;
            l = l * w / AUDIO_FADE_FRAMES;
            r = r * w / AUDIO_FADE_FRAMES;
            if (g_rs.fade_in_count >= AUDIO_FADE_FRAMES) g_rs.fade_in_active = 0;
        }
        out[2 * i] = (int16_t)l;
        out[2 * i + 1] = (int16_t)r;
    }
    if (n > 0) {
        // Taken after the fade-in weight, so a later fade-out starts from the level actually
        // output.
        g_rs.last_left = out[2 * (n - 1)];
        g_rs.last_right = out[2 * (n - 1) + 1];
        double advance = n * step + g_rs.read_phase;
        uint32_t whole = (uint32_t)std::floor(advance);
        dsp_ring_consume(dsp, whole);
        // The fraction carries into the next block, keeping positions continuous: an advance of
        // 534.25 consumes 534 and leaves 0.25.
        g_rs.read_phase = advance - whole;
    }
    if (n < frames) {
        g_rs.read_phase = 0;
        g_rs.fade_in_active = 1;
        g_rs.fade_in_count = 0;
        g_rs.priming = 1;
        g_rs.fade_out_left = AUDIO_FADE_FRAMES;
        audio_stats_note_underflow(avail, (uint32_t)(frames - n));
        audio_fade_out(out + 2 * n, frames - n);
    }
}

// Keeps last_left and last_right, so the sound now playing fades out before priming can end.
void audio_output_reset(void) {
    g_rs.priming = 1;
    g_rs.fill_ema = -1.0;
    g_rs.read_phase = 0;
    g_rs.fade_in_active = 1;
    g_rs.fade_in_count = 0;
    g_rs.fade_out_left = AUDIO_FADE_FRAMES;
}

void audio_flush_output(void) {
    emu_mutex_lock();
    g_out.mixing = false;
    // Discards the unplayed rest of the block; the next callback refills at once.
    g_out.block_end = g_out.block_cursor;
    emu_mutex_unlock();
    if (emu_lock_depth() == 0 && emu_lock_pace_thread()) run_post_unlock_hook();
}

// Holds the pacing thread until the ring drains to AUDIO_DRAIN_FILL, polling about every
// millisecond with the lock released in between so the audio thread can consume.
void audio_wait_drain(void) {
    if (!emu_lock_pace_thread() || !g_snes || !g_snes->apu) return;
    const uint32_t start = platform_ticks_ms();
    for (;;) {
        emu_lock();
        Dsp *dsp = live_dsp();
        uint32_t fill = dsp ? dsp_ring_available(dsp) : 0;
        uint32_t read = dsp ? dsp_ring_read_pos(dsp) : 0;
        emu_unlock();  // the hook's re-entry guard keeps this release from waiting again
        if (fill <= AUDIO_DRAIN_FILL) {
            t_drain_timed_out = false;
            return;
        }
        // After a time-out, wait again only once the audio thread has read.
        if (t_drain_timed_out && read == t_drain_read_mark) return;
        t_drain_timed_out = false;
        // Unsigned subtraction stays correct when the tick counter wraps. After 250 ms the latch
        // is set, so a stalled output costs one long wait instead of one per call.
        if (platform_ticks_ms() - start > 249) {
            t_drain_timed_out = true;
            t_drain_read_mark = read;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

const AudioResampler *audio_resampler(void) { return &g_rs; }

// Unlike audio_output_reset, this also forgets the last frame, leaving nothing to fade out. The
// block and output rate are kept, and the drain latch is cleared for the calling thread only.
void audio_output_state_reset(void) {
    g_rs = kResamplerStart;
    emu_mutex_lock();
    g_out.mixing = false;
    g_out.block_cursor = g_out.block_end = 0;
    g_out.gain = 128;
    emu_mutex_unlock();
    t_drain_timed_out = false;
    t_drain_read_mark = 0;
}
