// Minimal snapshot services until snapshots and run-ahead are built:
// run-ahead is never active, so the host's extra block is never taken.
#include "play/snapshot_hooks.h"

static SnapshotHostExtraHook g_host_extra_hook;
static SnapshotHostExtraSave g_host_extra_save;
static SnapshotHostExtraLoad g_host_extra_load;

void set_snapshot_host_extra_hook(SnapshotHostExtraHook hook) { g_host_extra_hook = hook; }
void set_snapshot_host_extra_io(SnapshotHostExtraSave save, SnapshotHostExtraLoad load) {
    g_host_extra_save = save;
    g_host_extra_load = load;
}
int runahead_active(void) { return 0; }
