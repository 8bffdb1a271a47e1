/* In-memory snapshots for run-ahead: a save-state image, the title's extra
 * snapshot state, the host's block (its size in the trailer's spare bytes at
 * 17,588), the title state's size, and a fixed 18,568-byte trailer ("RBRS",
 * version 7) carrying what the image leaves out: the CPU registers as compiled
 * code sees them, the APU port queue, pacing and catch-up counters, the
 * interpreter-floor bridge, DMA and PPU latches. Never written to files. */
#ifndef TALVEX_PLAY_SNAPSHOT_H
#define TALVEX_PLAY_SNAPSHOT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SNAPSHOT_TRAILER_BYTES = 18568,
    SNAPSHOT_TAIL_BYTES = SNAPSHOT_TRAILER_BYTES + 4, /* the extra size, then the trailer */
    SNAPSHOT_BASE_BYTES = 1067148,                    /* bound without the extra states */
};

typedef struct SnapshotTrailer {
    uint8_t bytes[SNAPSHOT_TRAILER_BYTES];
} SnapshotTrailer;

/* An upper bound for a snapshot buffer; SIZE_MAX when the sum overflows. */
size_t snapshot_size(void);
size_t snapshot_save(uint8_t *buffer, size_t capacity);
/* Does not change the state epoch. */
int snapshot_load(const uint8_t *buffer, size_t size);
void snapshot_capture_trailer(SnapshotTrailer *trailer);
void snapshot_restore_trailer(const SnapshotTrailer *trailer);

#ifdef __cplusplus
}
#endif

#endif
