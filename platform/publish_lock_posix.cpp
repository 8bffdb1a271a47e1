// The locks of the atomic writer: a new temp's own lock, and the publish
// lock of a target (the lock of the file at its name), taken with a bounded
// wait for another copy that holds it. The free name's lock is the free
// name's part.
#include "platform/platform_file_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/held_locks.h"
#include "platform/platform_file.h"

namespace platform_file_posix {

namespace {
int g_lock_wait_ms = 5000;
}  // namespace

// Takes the lock of a temp file that this process has just created at
// `temp`: 1 taken (or none to take: the file system takes no lock), 0 when
// another process took the file in the moment between its creation and the
// lock (a start finds it empty and removes it): the write then takes
// another name.
int lock_new_temp(int fd, const char *temp) {
    int rc;
    do rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno != EWOULDBLOCK;
    struct stat opened, named;
    return fstat(fd, &opened) == 0 && lstat(temp, &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// A short pause before the next try of a lock another process holds:
// false (errno EWOULDBLOCK) once the lock wait has passed since `start`.
bool wait_for_lock(const struct timespec &start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long waited_ms = (now.tv_sec - start.tv_sec) * 1000ll + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited_ms >= g_lock_wait_ms) {
        errno = EWOULDBLOCK;
        return false;
    }
    const struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    return true;
}

bool leads_to(const std::string &path, int fd) {
    struct stat named, opened;
    return stat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

// Tries the lock of `fd`, opened at `path`: LOCKED when taken and the name
// still leads to that file, FAILED when taken of a file another has since
// put in its place (the caller opens the name again), TIMED_OUT while
// another process holds it, NO_LOCK where the file system takes none.
int lock_named(const std::string &path, int fd) {
    int rc;
    do rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno == EWOULDBLOCK ? PUBLISH_TIMED_OUT : PUBLISH_NO_LOCK;
    return leads_to(path, fd) ? PUBLISH_LOCKED : PUBLISH_FAILED;
}

void publish_unlock(PublishLock &lock) {
    platform_held_lock_close(lock.fd);
    lock_dir_release(lock.dir);
    lock = PublishLock{};
}

namespace {

// Where the file system takes no flock: the name's lock folder, and the
// file at the name held open under it (none: the name is free, and the
// publish takes it only while it is free). NO_LOCK where no lock folder
// can be had either.
int publish_lock_dir(const std::string &target, PublishLock &lock) {
    note_flock_refused(folder_of(target));
    lock.exists = true;
    const int got = lock_dir_take(target, lock.dir, &target);
    if (got != PUBLISH_LOCKED) return got;
    held_set_locked(target, nullptr);
    const int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno != ENOENT) {
        const int err = errno;
        lock_dir_release(lock.dir);
        errno = err;
        return PUBLISH_FAILED;
    }
    lock.exists = fd >= 0;
    lock.fd = fd;
    platform_held_lock_add(fd);
    return PUBLISH_LOCKED;
}

}  // namespace

// Takes the publish lock of `target` (links resolved), waiting at most
// the lock wait for a process that holds it. Once taken, the name must
// still lead to the locked file (a publish that held it may have renamed
// another file there meanwhile): else it is taken again, of the file there
// now. Where the file system takes no flock, the name's lock folder is the
// lock; NO_LOCK where that cannot be had either (lock.exists says whether a
// file is there); FAILED with errno set when the file cannot be opened.
int publish_lock_take(const std::string &target, PublishLock &lock) {
    lock = PublishLock{};
    // A wait handed on counts for this take alone (and for the lock folder's).
    const bool handed = t_held_wait_handed;
    struct Spent {
        ~Spent() { t_held_wait_handed = false; }
    } spent;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    for (;;) {
        // Open for writing where it may be: a file system that emulates
        // flock with byte-range locks (NFS) takes an exclusive one only on
        // such a descriptor. Nothing is written through it.
        int fd = open(target.c_str(), O_RDWR | flags);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) fd = open(target.c_str(), O_RDONLY | flags);
        if (fd < 0) return errno == ENOENT ? PUBLISH_LOCKED : PUBLISH_FAILED;
        const int tried = lock_named(target, fd);
        if (tried == PUBLISH_NO_LOCK) {
            close(fd);
            return publish_lock_dir(target, lock);
        }
        if (tried == PUBLISH_LOCKED) {
            platform_held_lock_add(fd);
            lock.fd = fd;
            lock.exists = true;
            held_set_locked(target, nullptr);
            return PUBLISH_LOCKED;
        }
        struct stat locked;
        const bool seen = tried == PUBLISH_TIMED_OUT && fstat(fd, &locked) == 0;
        close(fd);
        if (tried == PUBLISH_TIMED_OUT) {
            // The file this run already waited for in vain is locked still:
            // its holder is not waited out again.
            if (seen && held_still_locked(target, locked)) {
                t_held_waited = handed;
                errno = EWOULDBLOCK;
                return PUBLISH_TIMED_OUT;
            }
            if (!wait_for_lock(start)) {
                held_set_locked(target, seen ? &locked : nullptr);
                t_held_waited = true;
                errno = EWOULDBLOCK;
                return PUBLISH_TIMED_OUT;
            }
        }
    }
}

}  // namespace platform_file_posix

using namespace platform_file_posix;

void platform_set_lock_wait_ms(int ms) { g_lock_wait_ms = ms > 0 ? ms : 0; }

int platform_lock_wait_ms(void) { return g_lock_wait_ms; }

int platform_under_publish_lock(const char *path, void (*step)(void *context), void *context) {
    std::string target;
    if (!path || !*path || !step) {
        errno = EINVAL;
        return PLATFORM_FILE_FAILED;
    }
    if (!resolve_links(path, target)) return PLATFORM_FILE_FAILED;
    PublishLock lock;
    const int got = publish_lock_take(target, lock);
    if (got != PUBLISH_LOCKED) {
        if (got == PUBLISH_NO_LOCK) errno = ENOLCK;
        // Waited in vain: the write that follows waits no more, and says so.
        if (got == PUBLISH_TIMED_OUT) t_held_wait_handed = true;
        return PLATFORM_FILE_FAILED;
    }
    step(context);
    publish_unlock(lock);
    return PLATFORM_FILE_OK;
}
