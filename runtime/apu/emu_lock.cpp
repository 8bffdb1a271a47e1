// Emulator lock. A recursive mutex so that nested entries (a state load that
// touches the APU port path) never deadlock on the same thread.
#include "runtime/apu/emu_lock.h"

#include <mutex>

#include "runtime/core/runtime.h"

namespace {
std::recursive_mutex g_mutex;
thread_local int t_depth = 0;
thread_local bool t_pace_thread = false;
}  // namespace

int emu_lock_create(void) { return 1; }

void emu_lock(void) {
    g_mutex.lock();
    t_depth++;
}

void emu_unlock(void) {
    t_depth--;
    g_mutex.unlock();
    if (t_depth == 0 && t_pace_thread) run_post_unlock_hook();
}

int emu_lock_depth(void) { return t_depth; }
void emu_lock_set_pace_thread(int on) { t_pace_thread = on != 0; }
int emu_lock_pace_thread(void) { return t_pace_thread; }
void emu_mutex_lock(void) { g_mutex.lock(); }
void emu_mutex_unlock(void) { g_mutex.unlock(); }
