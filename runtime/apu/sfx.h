/* Sound-effect voices: the host's own PCM effects, 64 sample slots played by
 * up to 8 voices with volume, pitch and loop, mixed on top of the console's
 * sound in every output block. Filling slots and starting voices belongs to
 * the title or tool that plays them (under the emulator lock). */
#ifndef TALVEX_APU_SFX_H
#define TALVEX_APU_SFX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { SFX_SLOT_COUNT = 64, SFX_VOICE_COUNT = 8 };

typedef struct SfxSlot {
    const int16_t *samples; /* interleaved PCM; null: the slot is empty */
    uint32_t frame_count;
    uint32_t sample_rate;   /* Hz */
    uint32_t channel_count; /* 1 or 2 */
} SfxSlot;

typedef struct SfxVoice {
    int32_t sound_id;   /* 0 free; 1-64 the slot it plays */
    uint64_t position;  /* 32.32 fixed point: frame index and fraction */
    int32_t volume;     /* percent, 100 = unity */
    int32_t pitch;      /* 1024 = the sample's own speed; below 1 counts as 1024 */
    int32_t looping;
    uint32_t loop_start, loop_end; /* frames */
} SfxVoice;

typedef struct SfxVoiceTable {
    SfxVoice voices[SFX_VOICE_COUNT];
    uint32_t title_word; /* the title's own word; stop-all clears it */
    uint32_t stop_count; /* stop-all calls so far */
} SfxVoiceTable;

/* The slot table (sound id n is slot n - 1) and the voices. */
SfxSlot *sfx_slots(void);
SfxVoiceTable *sfx_voice_table(void);

/* Adds the active voices to `frames` interleaved s16 frames at `rate` Hz
 * with `channels` (1 or 2) channels; the caller holds the emulator lock. */
void sfx_mix(int16_t *out, int frames, int rate, int channels);
/* Frees every voice (console reset, state loads); takes the emulator lock. */
void sfx_stop_all(void);
/* One channel of a slot at frame + fraction / 2^32, linearly interpolated
 * towards the next frame (the frame itself at the last one). */
int sfx_sample_at(const SfxSlot *slot, uint32_t frame, uint32_t fraction, int channel);

#ifdef __cplusplus
}
#endif

#endif
