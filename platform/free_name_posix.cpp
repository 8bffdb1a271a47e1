// Moves to a name that is free, never replacing what is there: the rename
// that refuses to replace, else a second name and the old one's removal,
// else a plain rename under the free name's lock. Setting a file aside as
// "<base>.<tag>-N" goes through them.
#include "platform/platform_file_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/held_locks.h"
#include "platform/platform_file.h"

namespace platform_file_posix {

namespace {

// The lock of a name while nothing is at it, on a file system whose rename
// cannot refuse to replace and that has no second names: every move to a
// free name there looks at the name and renames under it, so of two copies
// that both found the name free only the first takes it and the second
// finds it taken. It is the lock of "<name>.lock", a file that lives only
// while one holds it: its holder made it, writes its writer mark in it and
// removes it before letting go, and one who locked it after finds it gone
// from its name and starts again (as the publish lock does). One whose
// maker is known gone (a kill) is removed and made again. Any other file
// found at that name that no process holds (another program's, or one an
// older build left) is never this lock's, and stays as it is: the move then
// goes as where no lock is taken (NO_LOCK). Where the file system takes no
// flock the name's lock folder is the lock (`dir`, see lock_dir_take);
// NO_LOCK where that cannot be had either; TIMED_OUT (EWOULDBLOCK) when
// another process held it past the publish's wait; FAILED with errno set
// when it cannot be made.
int free_name_lock_take(const std::string &name, int &lock, std::string &dir) {
    lock = -1;
    dir.clear();
    const std::string path = name + ".lock";
    if (flock_refused_in(folder_of(name))) return lock_dir_take(name, dir, nullptr);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int flags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    for (;;) {
        int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            const int tried = lock_named(path, fd);
            if (tried == PUBLISH_LOCKED) {
                std::string mark = writer_mark();
                if (!mark.empty()) mark.pop_back();  // the dash that follows it in a temp's name
                if (write(fd, mark.data(), mark.size()) != (ssize_t)mark.size()) {}
                platform_held_lock_add(fd);
                lock = fd;
                return PUBLISH_LOCKED;
            }
            if (tried == PUBLISH_NO_LOCK) unlink(path.c_str());
            close(fd);
            if (tried == PUBLISH_NO_LOCK) {
                note_flock_refused(folder_of(name));
                return lock_dir_take(name, dir, nullptr);
            }
            // Taken by another process in the moment after it was made:
            // theirs to remove.
            if (!wait_for_lock(start)) return PUBLISH_TIMED_OUT;
            continue;
        }
        if (errno != EEXIST) return PUBLISH_FAILED;
        fd = open(path.c_str(), flags);
        if (fd < 0 && errno == ENOENT) continue;  // its holder just removed it
        if (fd < 0 && errno == EISDIR) return lock_dir_take(name, dir, nullptr);  // a lock folder
        if (fd < 0) return PUBLISH_NO_LOCK;  // no file this lock can use
        int rc;
        do rc = flock(fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        const bool held = rc != 0 && errno == EWOULDBLOCK;
        // Not held: let go of by its holder meanwhile when it left its
        // name; left by a kill when the mark in it says its maker is gone,
        // removed while this lock keeps any other remover off it.
        const bool named = rc == 0 && leads_to(path, fd);
        char text[200];
        const ssize_t n = named ? pread(fd, text, sizeof text - 1, 0) : -1;
        std::string place;
        long pid = 0;
        unsigned long long began = 0;
        const std::string mark = n > 0 ? std::string(text, (size_t)n) : std::string();
        const bool left_by_kill = n > 0 && parse_writer_mark(mark, place, pid, began) &&
                                  mark_state(mark) == PLATFORM_WRITER_GONE && unlink(path.c_str()) == 0;
        close(fd);
        if ((rc == 0 && !named) || left_by_kill) continue;
        if (!held) return PUBLISH_NO_LOCK;
        if (!wait_for_lock(start)) return PUBLISH_TIMED_OUT;
    }
}

void free_name_unlock(const std::string &name, int lock, std::string &dir) {
    lock_dir_release(dir);
    if (lock < 0) return;
    unlink((name + ".lock").c_str());
    platform_held_lock_close(lock);
}

// Gives what is at `path` the first free name "<base>.<tag>-N" (N from 1 to
// 99999, else six random letters for N) through `place` (0 done, else errno
// set), which never replaces anything there: two runs naming files at once
// still end with a name each.
int name_aside(const char *path, const char *base, const char *tag, char *kept, size_t kept_size,
               int (*place)(const char *path, const char *name)) {
    if (kept && kept_size) kept[0] = 0;
    if (!path || !*path || !base || !*base || !tag || !*tag) {
        errno = EINVAL;
        return PLATFORM_FILE_FAILED;
    }
    // 1 placed, 0 taken, -1 failed otherwise. A name whose free-name lock
    // another copy held too long (EWOULDBLOCK: stopped in its own move
    // there) counts as taken: any other free name keeps the file as well.
    auto try_name = [&](const std::string &suffix) {
        std::string name = std::string(base) + "." + tag + "-" + suffix;
        if (place(path, name.c_str()) == 0) {
            if (kept && kept_size) std::snprintf(kept, kept_size, "%s", name.c_str());
            platform_step("keep aside: named");
            return 1;
        }
        return errno == EEXIST || errno == EWOULDBLOCK ? 0 : -1;
    };
    for (int n = 1; n < 100000; n++) {
        int placed = try_name(std::to_string(n));
        if (placed) return placed > 0 ? PLATFORM_FILE_OK : PLATFORM_FILE_FAILED;
    }
    // Every numbered name is taken (left by many runs, or planted): six
    // random letters instead, which no run before has used up, so what is
    // set aside always gets a name.
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[7];
        unique_suffix(suffix);
        int placed = try_name(suffix);
        if (placed) return placed > 0 ? PLATFORM_FILE_OK : PLATFORM_FILE_FAILED;
    }
    errno = EEXIST;
    return PLATFORM_FILE_FAILED;
}

// Whether link() failed because the file system makes no second names
// (VirtualBox shared folders, many FUSE and cloud-drive mounts).
bool links_refused(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

// Takes the free `name` for `path` where no lock guards the look and the
// rename: the name is claimed by an empty file made there only while it is
// free (an exclusive create never replaces, on every file system), and
// `path` takes the claim's place in one exchange rename, so no file another
// copy put at the name is ever replaced. The claim is held open from its
// making to the decision, so a file is taken for it only when it is that
// very file, never one that got its inode number after it was removed. What
// comes out at `path` is the claim, which goes (see take_claim_back: `path`
// may be a name other copies use, save.srm set aside); anything else is a
// file another copy's exchange put at the name over the claim (its whole
// save), kept as "<name>.replaced-N" with a line as any file an exchange
// swaps out, or another copy's claim (empty), which goes. A claim moved
// away before the exchange (another copy set it aside) is made again. 1
// where the file system has no exchange or the claim cannot be made (the
// caller goes on without it), else 0 done or -1 with errno set (EEXIST:
// taken).
int claim_free_name(const char *path, const char *name) {
    for (int attempt = 0; attempt < 100; attempt++) {
        const int claim = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (claim < 0) return errno == EEXIST ? -1 : 1;
        platform_step("free name: seen free");
        if (renameat2(AT_FDCWD, path, AT_FDCWD, name, RENAME_EXCHANGE) == 0) {
            if (is_open_file(claim, path)) take_claim_back(path, claim, name);
            else keep_swapped_out(path, name);
            close(claim);
            return 0;
        }
        const int err = errno;
        if (err == EINVAL || err == ENOSYS) {
            // No exchange on this file system: nothing guards its names, and
            // the claim goes as it came.
            if (is_open_file(claim, name)) unlink(name);
            close(claim);
            return 1;
        }
        take_claim_back(name, claim, name);
        close(claim);
        errno = err;
        if (err != ENOENT || access(path, F_OK) != 0) return -1;
    }
    errno = EEXIST;
    return -1;
}

// A plain rename to `name` that happens only while nothing is there, under
// the free name's lock (see free_name_lock_take). Where the file system
// takes no lock, or the lock's file is not one it can use, the name is
// claimed and exchanged (claim_free_name); where it has no exchange either,
// or no claim can be made (a full disk has no room for it), the look and the
// rename go on without a lock: nothing then keeps another copy's rename out
// of the moment between them, but the file is not lost for want of a lock.
int rename_to_free_name(const char *path, const char *name) {
    int lock = -1;
    std::string dir;
    const int got = free_name_lock_take(name, lock, dir);
    if (got == PUBLISH_TIMED_OUT) return -1;
    if (got != PUBLISH_LOCKED) {
        const int claimed = claim_free_name(path, name);
        if (claimed <= 0) return claimed;
    }
    struct stat there;
    int moved = -1;
    if (lstat(name, &there) == 0) {
        errno = EEXIST;
    } else if (errno == ENOENT) {
        platform_step("free name: seen free");
        moved = rename(path, name);
    }
    const int err = errno;
    free_name_unlock(name, lock, dir);
    errno = err;
    return moved;
}

}  // namespace

int move_without_replacing(const char *path, const char *name) {
    int moved = renameat2(AT_FDCWD, path, AT_FDCWD, name, RENAME_NOREPLACE);
    if (moved == 0 || (errno != EINVAL && errno != ENOSYS)) return moved;
    // A file system without that rename (NFS): a hard link, which never
    // replaces either, then the old name goes.
    if (link(path, name) == 0) return unlink(path);
    if (!links_refused(errno)) return -1;
    // Neither: a plain rename while the name is free.
    return rename_to_free_name(path, name);
}

namespace {

// A link at `path` is followed: the second name is the file's.
int link_without_replacing(const char *path, const char *name) {
    return linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

}  // namespace

}  // namespace platform_file_posix

using namespace platform_file_posix;

int platform_move_to_free_name(const char *path, const char *name) {
    if (!path || !*path || !name || !*name) {
        errno = EINVAL;
        return PLATFORM_FILE_FAILED;
    }
    return move_without_replacing(path, name) == 0 ? PLATFORM_FILE_OK : PLATFORM_FILE_FAILED;
}

int platform_keep_aside(const char *path, const char *tag, char *kept, size_t kept_size) {
    return name_aside(path, path, tag, kept, kept_size, move_without_replacing);
}

int platform_keep_aside_as(const char *path, const char *base, const char *tag, char *kept, size_t kept_size) {
    return name_aside(path, base, tag, kept, kept_size, move_without_replacing);
}

int platform_link_aside(const char *path, const char *tag, char *kept, size_t kept_size) {
    return name_aside(path, path, tag, kept, kept_size, link_without_replacing);
}
