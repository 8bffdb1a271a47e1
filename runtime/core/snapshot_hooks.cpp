// The hooks snapshots take from the host and the run-ahead flag the console
// core reads. The host's save/load pair carries the MSU-1 data position
// through run-ahead's rollbacks.
#include "runtime/core/snapshot_hooks.h"

namespace {
struct SnapshotHooks {
    SnapshotHostExtraHook size = nullptr;
    SnapshotHostExtraSave save = nullptr;
    SnapshotHostExtraLoad load = nullptr;
    int runahead = 0;
} g_hooks;
}  // namespace

void set_snapshot_host_extra_hook(SnapshotHostExtraHook hook) { g_hooks.size = hook; }
void set_snapshot_host_extra_io(SnapshotHostExtraSave save, SnapshotHostExtraLoad load) {
    g_hooks.save = save;
    g_hooks.load = load;
}
size_t snapshot_host_extra_size(void) { return g_hooks.size ? g_hooks.size() : 0; }
size_t snapshot_host_extra_save(uint8_t *buffer, size_t capacity) {
    return g_hooks.save ? g_hooks.save(buffer, capacity) : 0;
}
int snapshot_host_extra_load(const uint8_t *buffer, size_t size) {
    return g_hooks.load ? g_hooks.load(buffer, size) : 1;
}
int runahead_active(void) { return g_hooks.runahead; }
void snapshot_hooks_set_runahead(int on) { g_hooks.runahead = on ? 1 : 0; }
