// The registry of lock descriptors on POSIX: a pthread_atfork handler
// closes them in every child forked after they were taken. The registry's
// mutex is taken around the fork itself, so the child finds it free and the
// list whole.
#include "platform/held_locks.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct HeldLocks {
    std::mutex mutex;
    std::vector<int> fds;
    bool hooked = false;
} g_held;

void before_fork() { g_held.mutex.lock(); }
void after_fork_in_parent() { g_held.mutex.unlock(); }
void after_fork_in_child() {
    for (int fd : g_held.fds) close(fd);
    g_held.fds.clear();
    g_held.mutex.unlock();
}

}  // namespace

void platform_held_lock_add(int fd) {
    if (fd < 0) return;
    std::lock_guard<std::mutex> guard(g_held.mutex);
    if (!g_held.hooked) {
        g_held.hooked = true;
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    }
    g_held.fds.push_back(fd);
}

void platform_held_lock_close(int fd) {
    if (fd < 0) return;
    {
        std::lock_guard<std::mutex> guard(g_held.mutex);
        g_held.fds.erase(std::remove(g_held.fds.begin(), g_held.fds.end(), fd), g_held.fds.end());
    }
    close(fd);
}
