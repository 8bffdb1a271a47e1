// The folder lock on POSIX: flock on a descriptor of the folder. A flock
// belongs to the open descriptor, not to the process's other opens of the
// same folder, and is dropped by the kernel when the process ends.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/held_locks.h"
#include "platform/platform_file.h"

namespace {
// One folder per process is all the callers need.
struct FolderLock {
    int fd = -1;
    int result = PLATFORM_FOLDER_LOCK_UNKNOWN;  // what taking it said
    bool held = false;                          // a lock is taken (alone, or shared)
} g_lock;

int flock_retrying(int fd, int how) {
    int rc;
    do rc = flock(fd, how | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// For a descriptor that holds no lock yet: alone when no process holds the
// folder any more (the others have ended), else a share once none holds it
// alone.
bool take_alone_or_share() {
    if (flock_retrying(g_lock.fd, LOCK_EX) == 0) {
        g_lock.result = PLATFORM_FOLDER_LOCK_HELD;
        return g_lock.held = true;
    }
    if (flock_retrying(g_lock.fd, LOCK_SH) == 0) return g_lock.held = true;
    return false;
}
}  // namespace

int platform_folder_lock(const char *folder) {
    if (g_lock.fd >= 0) return g_lock.result;
    if (!folder || !*folder) return PLATFORM_FOLDER_LOCK_UNKNOWN;
    // Close-on-exec: a program this one starts (the in-game launcher's
    // restart) must not inherit the lock and find itself the second copy.
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return PLATFORM_FOLDER_LOCK_UNKNOWN;
    if (flock_retrying(fd, LOCK_EX) == 0) {
        g_lock = FolderLock{fd, PLATFORM_FOLDER_LOCK_HELD, true};
        platform_held_lock_add(fd);
        return PLATFORM_FOLDER_LOCK_HELD;
    }
    if (errno != EWOULDBLOCK) {
        close(fd);
        return PLATFORM_FOLDER_LOCK_UNKNOWN;
    }
    // Another process uses the folder: this one joins it, so a process that
    // starts later finds the folder in use while this one runs, whichever
    // of the two ends first.
    g_lock = FolderLock{fd, PLATFORM_FOLDER_LOCK_BUSY, flock_retrying(fd, LOCK_SH) == 0};
    platform_held_lock_add(fd);
    return PLATFORM_FOLDER_LOCK_BUSY;
}

int platform_folder_wait(int ms) {
    if (g_lock.fd < 0 || g_lock.held) return g_lock.result;
    const struct timespec step = {0, 10 * 1000 * 1000};
    for (int waited = 0; waited < ms && !take_alone_or_share(); waited += 10) {
        // Another process holds the folder alone: the step lets a test hold
        // this one here until that process's turn is over.
        if (waited == 0) platform_step("folder lock: waiting");
        nanosleep(&step, nullptr);
    }
    return g_lock.result;
}

void platform_folder_share(void) {
    if (g_lock.fd < 0 || g_lock.result != PLATFORM_FOLDER_LOCK_HELD || !g_lock.held) return;
    g_lock.held = flock_retrying(g_lock.fd, LOCK_SH) == 0;
}

void platform_folder_join(void) {
    if (g_lock.fd >= 0 && !g_lock.held) g_lock.held = flock_retrying(g_lock.fd, LOCK_SH) == 0;
}

// The kernel's list of locks names each flock's holder and the file it is
// on ("<n>: FLOCK ADVISORY READ <pid> <major>:<minor>:<inode> 0 EOF"); one
// on this folder held by another process is another user of it.
int platform_folder_others(void) {
    struct stat st;
    if (g_lock.fd < 0 || fstat(g_lock.fd, &st) != 0) return -1;
    char *text = nullptr;
    size_t size = 0;
    if (platform_read_regular_file("/proc/locks", 0, &text, &size) != PLATFORM_FILE_OK) {
        std::free(text);
        return -1;
    }
    char file[64];
    std::snprintf(file, sizeof file, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                  (unsigned long long)st.st_ino);
    int others = 0;
    for (char *line = text; line && *line && !others;) {
        char *end = std::strchr(line, '\n');
        if (end) *end = 0;
        const char *at = std::strstr(line, file);
        if (std::strstr(line, " FLOCK ") && at) {
            // The holder's id is the field before the file's.
            const char *pid_end = at;
            const char *pid_start = pid_end;
            while (pid_start > line && pid_start[-1] != ' ') pid_start--;
            others = std::strtol(pid_start, nullptr, 10) != (long)getpid();
        }
        line = end ? end + 1 : nullptr;
    }
    std::free(text);
    return others;
}

void platform_folder_unlock(void) {
    if (g_lock.fd < 0) return;
    platform_held_lock_close(g_lock.fd);
    g_lock = FolderLock{};
}
