/* What the console core uses of in-memory snapshots and run-ahead. */
#ifndef TALVEX_PLAY_SNAPSHOT_HOOKS_H
#define TALVEX_PLAY_SNAPSHOT_HOOKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef size_t (*SnapshotHostExtraHook)(void);
void set_snapshot_host_extra_hook(SnapshotHostExtraHook hook);
/* True while run-ahead is in use (hidden frames and rollbacks happen). */
int runahead_active(void);

#ifdef __cplusplus
}
#endif

#endif
