// Regular-file reading and the crash-safe atomic replace on POSIX systems:
// a temp written whole, then published under the target's lock (or, where
// the file system takes none, through the exchange or a free name), and
// keeping the previous file. Every open that could meet a named pipe uses
// O_NONBLOCK so start-up never hangs, and every file this module creates is
// created with O_EXCL|O_NOFOLLOW so a planted file or link at a guessable
// name is never written through. The locks, writer marks, save temps, held
// files, free names and the exchange are in files of their own beside it.
#include "platform/platform_file.h"
#include "platform/settings_write.h"
#include "platform/platform_file_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/held_changes.h"
#include "base/text.h"
#include "platform/held_locks.h"
#include "platform/save_lineage.h"

namespace {

PlatformStepHook g_step_hook;

}  // namespace

namespace platform_file_posix {

int status_from_errno(int err) {
    if (err == ENOENT || err == ENOTDIR) return PLATFORM_FILE_MISSING;
    if (err == ENOMEM) return PLATFORM_FILE_NO_MEMORY;
    return PLATFORM_FILE_FAILED;
}

bool no_path(const char *path, int &status) {
    if (path && *path) return false;
    errno = ENOENT;
    status = PLATFORM_FILE_MISSING;
    return true;
}

bool write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= (size_t)n;
    }
    return true;
}

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows symbolic links from `path` to the file they finally name, which may
// not exist yet (a dangling link names the file to create). Relative link
// texts count from the link's own folder. False on a loop or a path too long.
bool resolve_links(const char *path, std::string &out) {
    out = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(out.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char target[PATH_MAX];
        ssize_t n = readlink(out.c_str(), target, sizeof target - 1);
        if (n < 0) return false;
        target[n] = 0;
        if (target[0] == '/') out = target;
        else out = folder_of(out) + "/" + target;
    }
    errno = ELOOP;
    return false;
}

void sync_folder(const std::string &folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // some file systems refuse a folder fsync; the rename stands either way
    close(fd);
}

}  // namespace platform_file_posix

using namespace platform_file_posix;

const char *platform_file_status_text(int status) {
    switch (status) {
    case PLATFORM_FILE_OK: return "no error";
    case PLATFORM_FILE_MISSING: return "the file does not exist";
    case PLATFORM_FILE_NOT_REGULAR: return "not a regular file";
    case PLATFORM_FILE_TOO_LARGE: return "the file is too large";
    case PLATFORM_FILE_NO_MEMORY: return "out of memory";
    case PLATFORM_FILE_READ_FAILED: return "reading the file failed";
    default: return "the file cannot be read or written";
    }
}

int platform_open_regular(const char *path, int *status) {
    int dummy;
    int &result = status ? *status : dummy;
    if (no_path(path, result)) return -1;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        result = status_from_errno(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        result = status_from_errno(err);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        result = PLATFORM_FILE_NOT_REGULAR;
        return -1;
    }
    // Regular files never block; clearing the flag keeps later reads ordinary.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    result = PLATFORM_FILE_OK;
    return fd;
}

int platform_file_read_only(const char *path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int platform_read_regular_file(const char *path, size_t max_bytes, char **data, size_t *size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    int status = PLATFORM_FILE_OK;
    int fd = platform_open_regular(path, &status);
    if (fd < 0) return status;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return PLATFORM_FILE_FAILED;
    }
    size_t limit = max_bytes ? max_bytes : (size_t)SSIZE_MAX - 1;
    if (st.st_size < 0 || (unsigned long long)st.st_size > limit) {
        close(fd);
        errno = EFBIG;
        return PLATFORM_FILE_TOO_LARGE;
    }
    // The size is a hint: a file that grows while it is read is read up to
    // the limit, one that shrinks ends early.
    size_t capacity = (size_t)st.st_size + 1;
    char *buffer = static_cast<char *>(std::malloc(capacity));
    if (!buffer) {
        close(fd);
        errno = ENOMEM;
        return PLATFORM_FILE_NO_MEMORY;
    }
    size_t used = 0;
    for (;;) {
        if (used + 1 == capacity) {
            // Full: one more byte decides between the end of the file (the
            // usual case, the buffer then fits exactly) and a file that grew.
            char probe;
            ssize_t n;
            do n = read(fd, &probe, 1);
            while (n < 0 && errno == EINTR);
            if (n == 0) break;
            if (n < 0 || used >= limit) {
                int err = n < 0 ? errno : EFBIG;
                std::free(buffer);
                close(fd);
                errno = err;
                return n < 0 ? PLATFORM_FILE_READ_FAILED : PLATFORM_FILE_TOO_LARGE;
            }
            size_t grown = capacity < 4096 ? capacity + 4096 : capacity * 2;
            if (grown > limit + 1) grown = limit + 1;
            char *bigger = static_cast<char *>(std::realloc(buffer, grown));
            if (!bigger) {
                std::free(buffer);
                close(fd);
                errno = ENOMEM;
                return PLATFORM_FILE_NO_MEMORY;
            }
            buffer = bigger;
            capacity = grown;
            buffer[used++] = probe;
            continue;
        }
        ssize_t n = read(fd, buffer + used, capacity - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            std::free(buffer);
            close(fd);
            errno = err;
            return PLATFORM_FILE_READ_FAILED;
        }
        if (n == 0) break;
        used += (size_t)n;
    }
    close(fd);
    buffer[used] = 0;
    if (data) *data = buffer;
    else std::free(buffer);
    if (size) *size = used;
    return PLATFORM_FILE_OK;
}

namespace {

// The atomic replace; `new_mode` is what a file created where none was gets
// (under the umask). A save's write (`save_temp`) names its temp after the
// target's bytes and leaves the temps of earlier runs to its caller; any
// other write removes the ones whose lock it takes once it is done. Every
// temp is locked from its creation until its rename or removal. `held` is
// the target's publish lock when the caller took it already (a read, an
// edit and this write under one lock); the publish then never takes it
// again, and a file met at a name that was free ends the write with EEXIST
// for the caller to start over. `keep_only` never publishes: the bytes are
// kept whole as a publish that cannot have the lock keeps them.
// `built_from` names a save's temp after another save than the target's.
int write_atomic(const char *path, const void *data, size_t size, int *stage, PlatformSavePublishStep before_publish,
                 void *context, mode_t new_mode, bool save_temp = false, PublishLock *held = nullptr,
                 bool keep_only = false, const char *built_from = nullptr) {
    int dummy;
    int &failed_at = stage ? *stage : dummy;
    failed_at = PLATFORM_WRITE_CREATE;
    if (!path || !*path || (!data && size)) {
        errno = EINVAL;
        return PLATFORM_FILE_FAILED;
    }
    // A write inside a caller's step (the backup's copy) gives that
    // caller's publish back the check its step noted.
    struct KeepOuterCheck {
        CheckedFile outer = t_checked;
        KeepOuterCheck() { t_checked = CheckedFile{}; }
        ~KeepOuterCheck() {
            checked_forget();
            t_checked = outer;
        }
    } keep_outer_check;
    std::string target;
    if (!resolve_links(path, target)) {
        failed_at = PLATFORM_WRITE_PUBLISH;
        return PLATFORM_FILE_FAILED;
    }
    struct stat old;
    bool replacing = stat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode)) {
        failed_at = PLATFORM_WRITE_PUBLISH;
        errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
        return PLATFORM_FILE_NOT_REGULAR;
    }
    std::string folder = folder_of(target);
    // A new file gets the caller's permissions under the umask; a replaced
    // one keeps its own, set before any byte is written, with read and write
    // for its owner added: a file this program writes is one it reads back.
    mode_t mode = new_mode;
    if (replacing) mode = (old.st_mode & 07777) | S_IRUSR | S_IWUSR;
    std::string temp, follows;
    char digest[17] = "";
    if (save_temp) {
        digest_of(target.c_str(), digest);
        follows = std::string(built_from && *built_from ? built_from : digest) + "-";
    }
    follows += writer_mark();
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        char suffix[7];
        unique_suffix(suffix);
        temp = target + ".tmp-" + follows + suffix;
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replacing ? 0600 : mode);
        if (fd < 0 && errno != EEXIST) return status_from_errno(errno);
        if (fd >= 0 && !lock_new_temp(fd, temp.c_str())) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return PLATFORM_FILE_FAILED;
    // The descriptor, and with it the temp's lock, is kept until the temp is
    // renamed or removed.
    platform_held_lock_add(fd);
    platform_step("atomic write: temp created");
    failed_at = PLATFORM_WRITE_FILL;
    bool ok = true;
    if (replacing) {
        // Giving the file to another owner needs privileges; without them the
        // new file stays the writer's own, as any rewrite by this user would.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {}
        ok = fchmod(fd, mode) == 0;
    }
    ok = ok && write_all(fd, static_cast<const char *>(data), size);
    if (ok) platform_step("atomic write: temp filled");
    ok = ok && fsync(fd) == 0;
    if (ok) platform_step("atomic write: temp written");
    // Never renamed blind: where another process holds the publish too long
    // the bytes stay whole, for the caller to say. A save's temp stays at
    // its name, locked while this process lives, for the next start to
    // judge; any other file's temp would be a leftover to the next write of
    // the file once this process ends, so it moves to a name of its own
    // ("<target>.held-N") that no write sweeps. Where that name cannot be
    // had the write failed: nothing is kept (false).
    auto keep_held = [&]() {
        failed_at = PLATFORM_WRITE_HELD;
        t_held_temp = temp;
        if (!save_temp) {
            // A run that kept a held write of this file already replaces
            // that file of its own: the new bytes were built on it
            // (platform_update_file_atomic), so they carry its changes too,
            // and held files do not pile up.
            std::string kept = held_own_file(target);
            if (kept.empty() || rename(temp.c_str(), kept.c_str()) != 0) {
                char aside[4096];
                if (platform_keep_aside_as(temp.c_str(), target.c_str(), "held", aside, sizeof aside) !=
                    PLATFORM_FILE_OK) {
                    failed_at = PLATFORM_WRITE_PUBLISH;
                    return false;
                }
                kept = aside;
            }
            // The held file keeps this write's lock while this process
            // runs: no start removes the held file of a copy that may still
            // replace it.
            held_set_own(target, kept, fd);
            t_held_temp = kept;
            sync_folder(folder);
        }
        errno = EWOULDBLOCK;
        return true;
    };
    // The publish: the caller's step (keeping the previous file, its last
    // check) comes only now that the new bytes are whole on disk, so a
    // write that failed touched nothing; the step and the rename happen
    // under the file's publish lock.
    while (ok) {
        PublishLock own;
        PublishLock *lock = held;
        int got = PUBLISH_LOCKED;
        if (!lock) {
            got = keep_only ? PUBLISH_TIMED_OUT : publish_lock_take(target, own);
            if (got == PUBLISH_TIMED_OUT) {
                if (keep_held()) return PLATFORM_FILE_FAILED;
                ok = false;
                break;
            }
            if (got == PUBLISH_FAILED) {
                failed_at = PLATFORM_WRITE_PUBLISH;
                ok = false;
                break;
            }
            lock = &own;
        }
        checked_forget();
        if (before_publish && !before_publish(context, digest)) {
            failed_at = PLATFORM_WRITE_ABANDONED;
            ok = false;
            const int err = errno;
            publish_unlock(own);
            errno = err;
            break;
        }
        failed_at = PLATFORM_WRITE_PUBLISH;
        // Without a lock a save's publish swaps its file in, and what it
        // swaps out is kept unless the step's check read that very file (a
        // write whose step checks nothing takes the file there now).
        const bool swap = got == PUBLISH_NO_LOCK && save_temp;
        if (swap && !t_checked.noted) checked_note_at(target);
        platform_step("atomic write: checked");
        // The file locked may have left the name in the caller's step (set
        // aside): the name is then taken only while it is free.
        const bool over_locked = lock->fd >= 0 ? leads_to(target, lock->fd) : lock->exists;
        const int moved = !over_locked ? move_without_replacing(temp.c_str(), target.c_str())
                          : swap       ? swap_without_lock(temp, target, digest)
                                       : rename(temp.c_str(), target.c_str());
        const int err = errno;
        checked_forget();
        publish_unlock(own);
        errno = err;
        if (moved == 0) break;
        // The free name's lock was held too long (a process stopped in its
        // rename): kept whole as the publish lock's wait keeps it.
        if (err == EWOULDBLOCK && !held) {
            t_held_waited = true;
            if (keep_held()) return PLATFORM_FILE_FAILED;
            ok = false;
            break;
        }
        // Another copy put a file at the free name meanwhile: the publish
        // starts again under that file's lock.
        if (err != EEXIST || held) ok = false;
    }
    if (!ok) {
        const int err = errno;
        unlink(temp.c_str());
        platform_held_lock_close(fd);
        errno = err;
        return status_from_errno(err);
    }
    platform_held_lock_close(fd);
    platform_step("atomic write: renamed");
    sync_folder(folder);
    // What earlier runs left goes only now that the new file has the name: a
    // temp one they finished whole (a run killed before its rename) holds
    // bytes newer than the target's, which must not be lost before these are
    // in place, whatever ends this write.
    if (!save_temp) remove_temp_leftovers(target);
    return PLATFORM_FILE_OK;
}

// A caller's plain step, for the writes that are no save's.
struct PlainStep {
    PlatformBeforePublish step;
    void *context;
};

int plain_step(void *context, const char *) {
    const PlainStep *plain = static_cast<const PlainStep *>(context);
    return plain->step(plain->context);
}

// `out` (malloc'd, replaced) followed by the held-write notes of `held`,
// the bytes of a held file this run kept, each on a line of its own.
bool with_notes_of(const std::string &held, char **out, size_t *out_size) {
    std::string text(*out, *out_size);
    for (const std::string &line : split_lines_crlf(held)) {
        HeldChange change;
        long long stamp = 0;
        if (!held_change_parse(line, &change, &stamp)) continue;
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += line + "\n";
    }
    char *joined = static_cast<char *>(std::malloc(text.size() + 1));
    if (!joined) return false;
    std::memcpy(joined, text.data(), text.size());
    std::free(*out);
    *out = joined;
    *out_size = text.size();
    return true;
}

}  // namespace

namespace platform_file_posix {

int keep_held_bytes(const std::string &target, const std::string &bytes) {
    int stage = 0;
    const int status = write_atomic(target.c_str(), bytes.data(), bytes.size(), &stage, nullptr, nullptr, 0666, false,
                                    nullptr, true);
    return status == PLATFORM_FILE_FAILED && stage == PLATFORM_WRITE_HELD ? PLATFORM_FILE_OK : status;
}

}  // namespace platform_file_posix

int platform_write_file_atomic(const char *path, const void *data, size_t size) {
    return platform_write_file_atomic_staged(path, data, size, nullptr);
}

int platform_write_file_atomic_staged(const char *path, const void *data, size_t size, int *stage) {
    return platform_write_file_atomic_then(path, data, size, stage, nullptr, nullptr);
}

int platform_write_file_atomic_then(const char *path, const void *data, size_t size, int *stage,
                                    PlatformBeforePublish before_publish, void *context) {
    PlainStep plain{before_publish, context};
    return write_atomic(path, data, size, stage, before_publish ? plain_step : nullptr, &plain, 0666);
}

int platform_update_file_atomic(const char *path, size_t max_bytes, PlatformFileEdit edit, void *context, int *stage) {
    int dummy;
    int &failed_at = stage ? *stage : dummy;
    failed_at = PLATFORM_WRITE_CREATE;
    std::string target;
    if (!path || !*path || !edit) {
        errno = EINVAL;
        return PLATFORM_FILE_FAILED;
    }
    if (!resolve_links(path, target)) return PLATFORM_FILE_FAILED;
    // Started over only when another copy put the file at a free name
    // between this read and this rename.
    for (int attempt = 0; attempt < 100; attempt++) {
        PublishLock lock;
        const int got = publish_lock_take(target, lock);
        if (got == PUBLISH_FAILED) return status_from_errno(errno);
        // Another copy holds the file too long (a stopped process): this
        // run's change, made to the file as it stands now, is never renamed
        // blind but kept whole under a name of its own for the caller to say.
        const bool keep_only = got == PUBLISH_TIMED_OUT;
        // A run whose earlier held write of this file kept its bytes replaces
        // that file of its own. The edit is made to the file as it is now all
        // the same: a writer keeps its baseline while its writes are held, so
        // the edit puts in every change the run holds now against it, one it
        // made and undid since included (made to the held file, an undone
        // change would read as a line of the file's and stay). The held
        // file's notes go over to the new bytes.
        const std::string own = keep_only ? held_own_file(target) : std::string();
        std::string own_bytes;
        char *data = nullptr;
        size_t size = 0;
        const bool on_own = !own.empty() && platform_read_regular_file(own.c_str(), max_bytes, &data, &size) ==
                                                PLATFORM_FILE_OK;
        if (on_own) own_bytes.assign(data, size);
        std::free(data);
        data = nullptr;
        size = 0;
        int status = platform_read_regular_file(target.c_str(), max_bytes, &data, &size);
        if (status != PLATFORM_FILE_OK && status != PLATFORM_FILE_MISSING) {
            const int err = errno;
            publish_unlock(lock);
            errno = err;
            return status;
        }
        char *out = nullptr;
        size_t out_size = 0;
        int edited = edit(context, status, data, size, &out, &out_size);
        if (on_own && edited > 0 && !with_notes_of(own_bytes, &out, &out_size)) {
            std::free(data);
            std::free(out);
            publish_unlock(lock);
            errno = ENOMEM;
            return PLATFORM_FILE_NO_MEMORY;
        }
        // Bytes the file holds already are no change of this run to keep;
        // what the run's held file holds already stays kept there, and is
        // still no more than held. Bytes that differ from the held file's
        // replace it even where they are the file's (the run undid its
        // changes): its notes then say so.
        const bool unchanged = edited == 0 || (edited > 0 && status == PLATFORM_FILE_OK && out_size == size &&
                                               (size == 0 || std::memcmp(out, data, size) == 0));
        const bool own_unchanged = edited == 0 || (edited > 0 && out_size == own_bytes.size() &&
                                                   std::memcmp(out, own_bytes.data(), out_size) == 0);
        if (on_own && own_unchanged) {
            std::free(data);
            std::free(out);
            failed_at = PLATFORM_WRITE_HELD;
            t_held_temp = own;
            errno = EWOULDBLOCK;
            return PLATFORM_FILE_FAILED;
        }
        // An edit that leaves the bytes as they are writes nothing: the file
        // keeps its inode, mode and owner (a read-only file stays one).
        if (!on_own && edited > 0 && unchanged) edited = 0;
        std::free(data);
        if (edited <= 0) {
            std::free(out);
            publish_unlock(lock);
            if (edited < 0 && !errno) errno = EINVAL;
            return edited < 0 ? PLATFORM_FILE_FAILED : PLATFORM_FILE_OK;
        }
        status = write_atomic(target.c_str(), out, out_size, &failed_at, nullptr, nullptr, 0666, false,
                              keep_only ? nullptr : &lock, keep_only);
        const int err = errno;
        std::free(out);
        publish_unlock(lock);
        errno = err;
        if (status != PLATFORM_FILE_FAILED || err != EEXIST || keep_only) return status;
    }
    errno = EEXIST;
    return PLATFORM_FILE_FAILED;
}

int platform_write_save_atomic(const char *path, const void *data, size_t size, int *stage,
                               PlatformSavePublishStep before_publish, void *context) {
    return write_atomic(path, data, size, stage, before_publish, context, 0666, true);
}

int platform_write_save_built_from(const char *path, const void *data, size_t size, const char *built_from,
                                   int *stage, PlatformSavePublishStep before_publish, void *context) {
    return write_atomic(path, data, size, stage, before_publish, context, 0666, true, nullptr, false, built_from);
}

namespace {

// Keeps what `path` holds as `backup`: a second name for the same file when
// `own_copy` is 0 and the file system allows it, else a copy of its bytes
// with its permissions, so that a change made in place to one of the two
// never reaches the other.
int keep_previous(const char *path, const char *backup, int *stage, bool own_copy) {
    int dummy;
    int &failed_at = stage ? *stage : dummy;
    failed_at = PLATFORM_KEEP_TARGET;
    if (!path || !*path || !backup || !*backup) {
        errno = EINVAL;
        return 0;
    }
    int status = PLATFORM_FILE_OK;
    int fd = platform_open_regular(path, &status);
    // Nothing there is nothing to keep; a file that cannot be read is not
    // kept, and the old backup stays untouched either way.
    if (fd < 0) {
        if (status == PLATFORM_FILE_NOT_REGULAR) errno = EINVAL;
        return status == PLATFORM_FILE_MISSING;
    }
    struct stat st;
    const bool seen = fstat(fd, &st) == 0;
    mode_t mode = seen ? st.st_mode & 07777 : 0666;
    close(fd);
    // An empty file at a save's name is the claim of a move to that free
    // name (or one a kill left): it holds no save, and the backup keeps the
    // one it holds.
    if (own_copy && seen && st.st_size == 0) return 1;
    // From here on only the backup's name can stop the keeping.
    failed_at = PLATFORM_KEEP_BACKUP;
    std::string backup_name = backup;
    if (!own_copy) {
        remove_temp_leftovers(backup_name);
        struct stat now, kept;
        if (stat(path, &now) == 0 && lstat(backup, &kept) == 0 && now.st_dev == kept.st_dev &&
            now.st_ino == kept.st_ino)
            return 1;  // kept already (a rename onto its own link would leave the temp name behind)
    }
    // A second name under a fresh temp name, renamed over the old backup:
    // at every moment the backup name holds the old backup or the new one.
    for (int attempt = 0; !own_copy && attempt < 100; attempt++) {
        char suffix[7];
        unique_suffix(suffix);
        std::string temp = backup_name + ".tmp-" + writer_mark() + suffix;
        if (linkat(AT_FDCWD, path, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            break;  // no hard links here: copied below
        }
        platform_step("keep previous: linked");
        if (rename(temp.c_str(), backup) == 0) return 1;
        int err = errno;
        unlink(temp.c_str());
        errno = err;
        return 0;
    }
    // The copy goes through the atomic writer, so the backup name holds the
    // old backup or the whole new one at every moment too.
    char *bytes = nullptr;
    size_t size = 0;
    const int got = platform_read_regular_file(path, 0, &bytes, &size);
    // Gone since the look above: another copy set it aside under a name of
    // its own (a move outside any lock, where the folder has no second
    // names). Nothing is left to keep, as when the look found nothing, and
    // the caller's save then takes the name while it is free.
    if (got == PLATFORM_FILE_MISSING) return 1;
    if (got != PLATFORM_FILE_OK) {
        int err = errno;
        std::free(bytes);
        failed_at = PLATFORM_KEEP_TARGET;
        errno = err;
        return 0;
    }
    // An own copy is a save's backup: the temps of the backup's name are the
    // save's start's to clear, never this write's (another running copy of
    // the program may be writing one).
    bool ok = write_atomic(backup, bytes, size, nullptr, nullptr, nullptr, mode, own_copy) == PLATFORM_FILE_OK;
    int err = errno;
    std::free(bytes);
    if (ok) platform_step("keep previous: copied");
    errno = err;
    return ok;
}

}  // namespace

int platform_keep_previous_file(const char *path, const char *backup) {
    return platform_keep_previous_file_staged(path, backup, nullptr);
}

int platform_keep_previous_file_staged(const char *path, const char *backup, int *stage) {
    return keep_previous(path, backup, stage, false);
}

int platform_copy_previous_file_staged(const char *path, const char *backup, int *stage) {
    return keep_previous(path, backup, stage, true);
}

int platform_move_previous_file(const char *path, const char *backup, char *moved, size_t moved_size) {
    if (moved && moved_size) moved[0] = 0;
    std::string file;
    if (!path || !*path || !backup || !*backup) {
        errno = EINVAL;
        return PLATFORM_FILE_FAILED;
    }
    if (!resolve_links(path, file)) return PLATFORM_FILE_FAILED;
    if (moved && (!moved_size || file.size() >= moved_size)) {
        errno = ENAMETOOLONG;
        return PLATFORM_FILE_FAILED;
    }
    if (rename(file.c_str(), backup) != 0) return status_from_errno(errno);
    platform_step("keep previous: renamed");
    if (moved) std::snprintf(moved, moved_size, "%s", file.c_str());
    return PLATFORM_FILE_OK;
}

void platform_set_step_hook(PlatformStepHook hook) { g_step_hook = hook; }

void platform_step(const char *step) {
    if (g_step_hook) g_step_hook(step);
}
