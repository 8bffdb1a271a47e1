/* State stream: the one channel through which every console component saves
 * and loads its state. One function serves both directions; the same code
 * reads what it wrote. File, memory-buffer and measuring variants. The image
 * layout and slot files belong to the save-state module. */
#ifndef TALVEX_BASE_STATE_STREAM_H
#define TALVEX_BASE_STATE_STREAM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "base/byte_reader.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StateStream StateStream;

struct StateStream {
    /* Moves length bytes between the stream and ptr, in the stream's direction. */
    void (*transfer)(StateStream *stream, void *ptr, uint64_t length);
    /* Copies bytes found offset bytes ahead without moving; null when the
     * stream cannot look ahead. */
    int (*read_at)(StateStream *stream, uint64_t offset, void *ptr, uint64_t length);
    void *base;        /* FILE* or buffer; null when measuring */
    uint64_t capacity; /* buffer size; file streams: bit 0 write flag, bit 1 file error */
    uint64_t position;
    uint8_t saving;    /* 1: bytes go into the stream (save); 0: they come out (load) */
    uint8_t error;     /* sticky */
    const void *probe_pointer;
    uint64_t probe_length;
    uint64_t *probe_out;
};

/* File stream over an open FILE*; writing selects fwrite, else fread. */
void state_stream_file(StateStream *stream, FILE *file, int writing);
/* Buffer stream; buffer may be null while saving to measure the size. */
void state_stream_buffer(StateStream *stream, void *buffer, uint64_t capacity, int saving);
/* Dry-run loader: only advances while capacity - position >= length. */
void state_stream_measure(StateStream *stream, uint64_t capacity);
/* A dry-run loader that can also look ahead over the bytes it measures, so a
 * dry run takes the same branches as the real load; base stays null, so no
 * component applies what it reads. */
typedef struct StateMeasureStream {
    StateStream stream; /* first: the components see only this */
    const uint8_t *bytes;
} StateMeasureStream;
void state_stream_measure_bytes(StateMeasureStream *measure, const void *bytes, uint64_t capacity);
/* Look-ahead for loading buffer streams. */
int state_stream_read_at(StateStream *stream, uint64_t offset, void *ptr, uint64_t length);

/* Convenience wrappers every section uses. */
static inline void state_transfer(StateStream *s, void *ptr, uint64_t length) {
    if (!s->error) s->transfer(s, ptr, length);
}
void state_u8(StateStream *s, uint8_t *v);
void state_u16(StateStream *s, uint16_t *v);
void state_u32(StateStream *s, uint32_t *v);
void state_u64(StateStream *s, uint64_t *v);
void state_f64(StateStream *s, double *v);

/* The state version in force while a section is read or written: saving
 * sets 10; a load sets the image's version so components can branch on it. */
enum { STATE_VERSION_CURRENT = 10, STATE_VERSION_OLDEST = 6 };
uint32_t snes_get_state_version(void);
void snes_set_state_version(uint32_t version); /* 0 means the current version */

#ifdef __cplusplus
}
#endif

#endif
