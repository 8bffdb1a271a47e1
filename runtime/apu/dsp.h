/* S-DSP: eight BRR voices with pitch, noise, ADSR/GAIN envelopes and
 * interpolation, the main mix, the echo unit with its 8-tap FIR, and the
 * output ring of stereo frames the host audio output drains. Sound RAM and
 * the $F2/$F3 register port belong to the APU bridge. */
#ifndef TALVEX_APU_DSP_H
#define TALVEX_APU_DSP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StateStream StateStream;

enum { DSP_RING_FRAMES = 8192, DSP_SECTION_BYTES = 33664 };

/* Process-wide interpolation of the audible mix. */
typedef enum DspInterpolation {
    DSP_INTERP_GAUSSIAN = 0,
    DSP_INTERP_CUBIC = 1,
    DSP_INTERP_SINC = 2
} DspInterpolation;

typedef enum DspEnvState { DSP_ENV_ATTACK = 0, DSP_ENV_DECAY = 1, DSP_ENV_SUSTAIN = 2, DSP_ENV_RELEASE = 4 } DspEnvState;

typedef struct DspVoice {
    uint16_t pitch;          /* 14 bits from registers x2/x3 */
    uint16_t pitch_counter;  /* bits 12-15 sample, bits 4-11 interpolation fraction */
    uint8_t pitch_mod;
    int16_t decode_buffer[19]; /* 0-2: tail of the previous block, 3-18: this block */
    uint8_t srcn;
    uint16_t brr_address;
    uint8_t block_flags;     /* loop/end bits of the block being played */
    int16_t prev1, prev2;
    uint8_t use_noise;
    uint16_t attack_rate, decay_rate, sustain_rate, gain_rate; /* periods in samples */
    uint16_t env_counter;
    uint8_t env_state;
    uint16_t sustain_level;
    uint8_t use_gain, gain_mode, direct_gain;
    uint16_t gain_value;
    uint16_t envelope;       /* 0..2047 */
    uint8_t key_on, key_off;
    int16_t sample_out;
    int8_t volume_left, volume_right;
    uint8_t echo_enable;
} DspVoice;

typedef struct DspSampleRing {
    int16_t samples[DSP_RING_FRAMES][2]; /* left, right */
    uint32_t write_counter, read_counter; /* free-running; slot = counter & 8191 */
} DspSampleRing;

typedef DspSampleRing DspRingSnapshot;

struct DspShadow;
struct DspShadowMonitor;

typedef struct Dsp {
    uint8_t *ram;            /* the APU's 64 KiB sound RAM */
    uint8_t output_muted;    /* hidden run-ahead frames: compute, do not store */
    /* Not saved: the last sample found every voice released at envelope 0
     * with pitch 0, so the voices stay as they are until a register write,
     * a load or a reset clears this. */
    uint8_t voices_parked;
    /* Optional voice-mask instance (below); kept across resets. */
    struct DspShadow *shadow;
    /* Optional shadow monitor (dsp_monitor.h); kept across resets. */
    struct DspShadowMonitor *monitor;
    uint8_t regs[128];
    DspVoice voices[8];
    uint16_t dir_base;
    uint8_t even_tick;
    uint8_t mute, soft_reset;
    int8_t master_volume_left, master_volume_right;
    int16_t noise;
    uint16_t noise_rate, noise_counter;
    uint8_t echo_writes;
    int8_t echo_volume_left, echo_volume_right, echo_feedback;
    uint16_t echo_start, echo_length, echo_remaining, echo_offset;
    uint8_t fir_index;
    int8_t fir_coefficients[8];
    int16_t fir_history_left[8], fir_history_right[8];
    DspSampleRing ring;
} Dsp;

/* Shadow voice mask: a second S-DSP state with its own sound RAM. Each
 * sample it takes the main instance's registers, voices and global state
 * (up to the FIR coefficients), silences the voices whose mask bit is clear,
 * mixes the rest and runs the echo on its own RAM and FIR histories; that
 * mix is then heard instead of the main one, while the guest's echo buffer
 * is left as the main instance writes it. The creator of the console may
 * attach one (state.ram = ram); nothing in the runtime does. */
typedef struct DspShadow {
    Dsp state;
    uint8_t ram[65536];
    uint8_t mask;   /* bit per voice heard; $FF turns the shadow off */
    uint8_t paused; /* non-zero turns the shadow off */
} DspShadow;

void dsp_init(Dsp *dsp, uint8_t *ram);
void dsp_reset(Dsp *dsp);
/* One stereo sample; the APU stepper calls it every 32 clocks. */
void dsp_run_sample(Dsp *dsp);
uint8_t dsp_reg_read(const Dsp *dsp, uint8_t address);
void dsp_reg_write(Dsp *dsp, uint8_t address, uint8_t value);
void dsp_serialize(Dsp *dsp, StateStream *stream);

/* Output ring. */
uint32_t dsp_ring_available(const Dsp *dsp);
void dsp_ring_peek(const Dsp *dsp, uint32_t offset, int16_t *left, int16_t *right);
void dsp_ring_consume(Dsp *dsp, uint32_t n);
/* The stereo frame the write counter stood at when it was made; only the
 * last DSP_RING_FRAMES positions are still held. */
void dsp_ring_frame_at(const Dsp *dsp, uint32_t position, int16_t *left, int16_t *right);
uint32_t dsp_ring_write_pos(const Dsp *dsp);
uint32_t dsp_ring_read_pos(const Dsp *dsp);
/* Run-ahead drops the samples of hidden frames by moving the write counter
 * back; a position behind the read counter clamps to it. */
void dsp_ring_set_write_pos(Dsp *dsp, uint32_t pos);
void dsp_ring_save(const Dsp *dsp, DspRingSnapshot *snapshot);
void dsp_ring_restore(Dsp *dsp, const DspRingSnapshot *snapshot);

/* Interpolation mode (process-wide; a value above 2 selects Gaussian). */
void dsp_set_interpolation(int mode);
int dsp_get_interpolation(void);
const char *dsp_interpolation_name(int mode);

/* The published 512-entry Gaussian table, for tests. */
extern const int16_t dsp_gaussian_table[512];

#ifdef __cplusplus
}
#endif

#endif
