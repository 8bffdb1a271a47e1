/* The hooks the console keeps for in-memory snapshots and run-ahead: the
 * block a console part (the MSU-1) adds to each snapshot and the run-ahead
 * flag the frame runner reads. The play layer's snapshots and run-ahead
 * call and set them; the console never calls up into play. */
#ifndef TALVEX_CORE_SNAPSHOT_HOOKS_H
#define TALVEX_CORE_SNAPSHOT_HOOKS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef size_t (*SnapshotHostExtraHook)(void);
void set_snapshot_host_extra_hook(SnapshotHostExtraHook hook);
/* The host's own block in a snapshot, beside the title's extra state: the
 * writer returns the bytes written (0: failure) and the reader returns
 * non-zero on success. Either may be null. */
typedef size_t (*SnapshotHostExtraSave)(uint8_t *buffer, size_t capacity);
typedef int (*SnapshotHostExtraLoad)(const uint8_t *buffer, size_t size);
void set_snapshot_host_extra_io(SnapshotHostExtraSave save, SnapshotHostExtraLoad load);
/* The host hook's size, 0 without a hook (snapshot buffers are sized with it). */
size_t snapshot_host_extra_size(void);
/* Run the registered writer/reader: 0 bytes (writer) or success (reader)
 * when none is registered. */
size_t snapshot_host_extra_save(uint8_t *buffer, size_t capacity);
int snapshot_host_extra_load(const uint8_t *buffer, size_t size);
/* True while run-ahead is in use (hidden frames and rollbacks happen); the
 * run-ahead module says when. */
int runahead_active(void);
void snapshot_hooks_set_runahead(int on);

#ifdef __cplusplus
}
#endif

#endif
