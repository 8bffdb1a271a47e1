/* MSU-1: the cartridge add-on with a data stream and 44,100 Hz music tracks
 * behind $2000-$2007. Owns enabling from TALVEX_MSU1, finding the pack
 * ("<base>.msu", "<base>-<track>.pcm"), the register reads and writes the
 * buses forward while it is active, and mixing the playing track into the
 * host's output blocks. The host audio output decides when blocks are mixed. */
#ifndef TALVEX_APU_MSU1_H
#define TALVEX_APU_MSU1_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { MSU1_BASE_SIZE = 1024, MSU1_CARRY_FRAMES = 8, MSU1_RATE = 44100 };

typedef struct Msu1State {
    uint8_t enabled;           /* the device exists */
    uint8_t awaiting_rom_path; /* the pack base comes from the ROM path */
    uint8_t base_known;        /* `base` is set */
    char base[MSU1_BASE_SIZE]; /* pack base path without extension */
    FILE *pcm_file;            /* the open music track, or null */
    uint32_t loop_point;       /* loop position in frames */
    uint32_t data_start;       /* byte offset of the audio frames (8 with a header) */
    uint8_t playing, repeat, audio_error;
    uint8_t volume;            /* 0-255 */
    uint8_t track_low;         /* last value written to $2004 */
    FILE *data_file;           /* the pack's "<base>.msu", or null */
    uint8_t data_open_tried;
    uint8_t seek_bytes[4];     /* last values written to $2000-$2003 */
    /* Resampler: source frames (stereo s16) of the block being mixed. */
    int16_t *frames;
    size_t frames_capacity;    /* in stereo frames */
    uint32_t carry_count;      /* frames kept from the previous block */
    int16_t carry[MSU1_CARRY_FRAMES * 2];
    double phase;              /* fractional source position */
} Msu1State;

/* Back to the start state for a newly attached title; reads TALVEX_MSU1.
 * Returns 1 when the device is enabled. */
int msu1_init(void);
/* The ROM path chosen by the host: the pack base when TALVEX_MSU1 asked for
 * it ("1", "on", "auto", "true"). */
void msu1_set_rom_path(const char *path);
/* Enabled and the pack base known: the buses route $2000-$2007 here. */
int msu1_active(void);
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
/* Adds the playing track to `frames` stereo s16 frames at the host output
 * rate; the caller holds the emulator lock. */
void msu1_mix(int16_t *out, int frames);

/* The data stream position for run-ahead's rollbacks: run-ahead re-runs
 * frames from a snapshot, so a byte read from $2001 in a hidden frame must
 * be read again after the rollback. */
enum { MSU1_SNAPSHOT_BYTES = 16 };
size_t msu1_snapshot_save(uint8_t *buffer, size_t capacity);
int msu1_snapshot_load(const uint8_t *buffer, size_t size);

/* The record itself, for tests and diagnostics. */
const Msu1State *msu1_state(void);

#ifdef __cplusplus
}
#endif

#endif
