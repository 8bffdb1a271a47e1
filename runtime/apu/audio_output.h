/* The host audio output's runtime half: the mixing block the audio thread
 * refills, the resampler from the S-DSP ring (32,040 Hz) to the output rate
 * with a rate control that holds the ring near 2,136 frames, the fades around
 * underruns, the gain, and the back-pressure wait that the emulation thread
 * runs when it releases the emulator lock. Opening the device is the host's;
 * nothing here calls SDL. */
#ifndef TALVEX_APU_AUDIO_OUTPUT_H
#define TALVEX_APU_AUDIO_OUTPUT_H

#include <stdint.h>

#include "runtime/apu/audio_services.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Dsp Dsp;

/* Ring fill thresholds, in stereo frames. */
enum {
    AUDIO_TARGET_FILL = 2136,   /* start mixing, end priming, rate-control target */
    AUDIO_STOP_FILL = 4,        /* a mixed block leaving fewer stops mixing */
    AUDIO_DRAIN_FILL = 4096,    /* above this the emulation thread waits */
    AUDIO_FADE_FRAMES = 64,
};

/* Output frames matching one 60 Hz frame of S-DSP samples at the rate. */
int audio_frames_per_block(int rate);
/* Allocates the zeroed block for the stream's channels (2) at the current
 * output rate; false when it cannot. */
int audio_output_open(int channels);
/* Frees the block (shutdown). */
void audio_output_close(void);
int audio_output_block_frames(void);

/* 128 is unity. */
void audio_set_gain(int gain);
int audio_gain(void);

/* Fills `len` bytes of signed 16-bit little-endian stereo for the device
 * (audio thread). Locks the emulator mutex around the block work. */
void audio_stream_callback(void *userdata, uint8_t *stream, int len);
/* One block: the resampled S-DSP output, then MSU-1, then the sound-effect
 * voices; takes the emulator lock. */
void audio_mix_output(int16_t *block, int frames, int channels);
/* Resampler and fade; `out` is `frames` stereo frames. */
void audio_pace_dsp_output(Dsp *dsp, int16_t *out, int frames);
void audio_fade_out(int16_t *out, int frames);
/* Drops the rest of the current block so the next request refills. */
void audio_flush_output(void);
/* The post-unlock hook: waits (at most 250 ms per attempt) while the ring
 * holds more than 4,096 frames. */
void audio_wait_drain(void);

/* Resampler state, readable for tests. */
typedef struct AudioResampler {
    int32_t priming;
    double fill_ema;
    double read_phase;
    int16_t last_left, last_right;
    int32_t fade_in_active, fade_in_count;
    int32_t fade_out_left;
} AudioResampler;
const AudioResampler *audio_resampler(void);
/* Back to the process start values (tests). */
void audio_output_state_reset(void);

#ifdef __cplusplus
}
#endif

#endif
