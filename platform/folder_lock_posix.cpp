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
} g_lock;
}  // namespace

int platform_folder_lock(const char *folder) {
    if (g_lock.fd >= 0) return PLATFORM_FOLDER_LOCK_HELD;
    if (!folder || !*folder) return PLATFORM_FOLDER_LOCK_UNKNOWN;
    // Close-on-exec: a program this one starts (the in-game launcher's
    // restart) must not inherit the lock and find itself the second copy.
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return PLATFORM_FOLDER_LOCK_UNKNOWN;
    int rc;
    do rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        g_lock.fd = fd;
        return PLATFORM_FOLDER_LOCK_HELD;
    }
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? PLATFORM_FOLDER_LOCK_BUSY : PLATFORM_FOLDER_LOCK_UNKNOWN;
}

void platform_folder_unlock(void) {
    if (g_lock.fd < 0) return;
    close(g_lock.fd);
    g_lock.fd = -1;
}
