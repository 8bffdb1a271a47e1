// The folder lock on POSIX: flock on a descriptor of the folder. A flock
// belongs to the open descriptor, not to the process's other opens of the
// same folder, and is dropped by the kernel when the process ends.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {
// One folder per process is all the callers need.
struct FolderLock {
    int fd = -1;
    int result = PLATFORM_FOLDER_LOCK_UNKNOWN;  // what taking it said
} g_lock;

int flock_retrying(int fd, int how) {
    int rc;
    do rc = flock(fd, how | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc;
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
        g_lock = FolderLock{fd, PLATFORM_FOLDER_LOCK_HELD};
        return PLATFORM_FOLDER_LOCK_HELD;
    }
    int err = errno;
    if (err != EWOULDBLOCK) {
        close(fd);
        return PLATFORM_FOLDER_LOCK_UNKNOWN;
    }
    // Another process uses the folder: this one joins it, so a process that
    // starts later finds the folder in use while this one runs, whichever
    // of the two ends first. A start that holds it alone at this moment
    // leaves this one without a share.
    if (flock_retrying(fd, LOCK_SH) == 0) {
        g_lock = FolderLock{fd, PLATFORM_FOLDER_LOCK_BUSY};
    } else {
        close(fd);
    }
    return PLATFORM_FOLDER_LOCK_BUSY;
}

void platform_folder_share(void) {
    if (g_lock.fd < 0 || g_lock.result != PLATFORM_FOLDER_LOCK_HELD) return;
    flock_retrying(g_lock.fd, LOCK_SH);
}

void platform_folder_unlock(void) {
    if (g_lock.fd < 0) return;
    close(g_lock.fd);
    g_lock = FolderLock{};
}
