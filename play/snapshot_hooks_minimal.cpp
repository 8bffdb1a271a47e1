// Minimal snapshot services until snapshots and run-ahead are built:
// run-ahead is never active.
#include "play/snapshot_hooks.h"

static SnapshotHostExtraHook g_host_extra_hook;

void set_snapshot_host_extra_hook(SnapshotHostExtraHook hook) { g_host_extra_hook = hook; }
int runahead_active(void) { return 0; }
