// Held files: what a write keeps whole when another copy holds the target
// past the lock wait, the run's own held file of each target, and the lines
// and lists that name them (the list of any other files kept beside a
// target under a tag of their own too). The wait itself is the publish
// lock's.
#include "platform/platform_file_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/held_locks.h"
#include "platform/kept_copy.h"
#include "platform/platform_file.h"
#include "platform/settings_write.h"

namespace platform_file_posix {

// What this process knows of a file (by its target, links resolved) that
// another copy held past the bounded wait: the file found locked, so a later
// publish of it that finds that same file still locked does not wait the
// holder out again; and this run's own held file of it, which every later
// held write of the run builds on and replaces, so the run's held changes
// of one file, whichever of its writers made them, stay together in one
// file.
struct HeldTarget {
    bool locked = false;
    dev_t locked_dev = 0;
    ino_t locked_ino = 0;
    std::string own;  // "" until a held write of this run kept its bytes
    dev_t own_dev = 0;
    ino_t own_ino = 0;
    int own_fd = -1;  // holds the held file's lock while this process lives
};
namespace {
std::mutex g_held_mutex;
std::map<std::string, HeldTarget> g_held;
}  // namespace

// Whether the last held write of this thread waited the holder out.
thread_local bool t_held_waited = true;
thread_local bool t_held_wait_handed = false;

bool held_still_locked(const std::string &target, const struct stat &st) {
    std::lock_guard<std::mutex> guard(g_held_mutex);
    auto it = g_held.find(target);
    return it != g_held.end() && it->second.locked && it->second.locked_dev == st.st_dev &&
           it->second.locked_ino == st.st_ino;
}

void held_set_locked(const std::string &target, const struct stat *st) {
    std::lock_guard<std::mutex> guard(g_held_mutex);
    if (!st) {
        auto it = g_held.find(target);
        if (it != g_held.end()) it->second.locked = false;
        return;
    }
    HeldTarget &h = g_held[target];
    h.locked = true;
    h.locked_dev = st->st_dev;
    h.locked_ino = st->st_ino;
}

// This run's own held file of the target while the name still leads to the
// file the run made there (moved or replaced by anyone else, it is no
// longer this run's), else "".
std::string held_own_file(const std::string &target) {
    std::string own;
    {
        std::lock_guard<std::mutex> guard(g_held_mutex);
        auto it = g_held.find(target);
        if (it == g_held.end() || it->second.own.empty()) return "";
        own = it->second.own;
        struct stat st;
        if (lstat(own.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != it->second.own_dev ||
            st.st_ino != it->second.own_ino)
            return "";
    }
    return own;
}

void held_set_own(const std::string &target, const std::string &own, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        platform_held_lock_close(fd);
        return;
    }
    int replaced = -1;
    {
        std::lock_guard<std::mutex> guard(g_held_mutex);
        HeldTarget &h = g_held[target];
        h.own = own;
        h.own_dev = st.st_dev;
        h.own_ino = st.st_ino;
        if (h.own_fd != fd) replaced = h.own_fd;
        h.own_fd = fd;
    }
    // The file this one replaced is gone from its name: its lock guards nothing.
    platform_held_lock_close(replaced);
}

thread_local std::string t_held_temp;

}  // namespace platform_file_posix

using namespace platform_file_posix;

void platform_write_held_name(char *out, size_t size) { std::snprintf(out, size, "%s", t_held_temp.c_str()); }

void platform_write_held_line(const char *path, char *out, size_t size) {
    if (t_held_waited)
        std::snprintf(out, size,
                      "%s is being written by another copy of the game, which holds it too long; this write is kept "
                      "whole as %s",
                      path ? path : "", t_held_temp.c_str());
    else
        std::snprintf(out, size,
                      "%s is still held by the other copy of the game that held it too long before; this write is "
                      "kept whole as %s without waiting again",
                      path ? path : "", t_held_temp.c_str());
}

namespace {

// Every regular file "<target>.<tag>-<N>" beside `target` (N letters and
// digits, as the names a file is kept under are made), added to `found`
// with the target's folder (the bare name for a target without one).
void list_tagged(const std::string &target, const char *tag, std::vector<std::string> &found) {
    const size_t slash = target.rfind('/');
    const std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + "." + tag + "-";
    const std::string folder = folder_of(target);
    DIR *dir = opendir(folder.c_str());
    if (!dir) return;
    while (struct dirent *e = readdir(dir)) {
        const char *rest = e->d_name + prefix.size();
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 || !*rest ||
            std::strspn(rest, kTempLetters) != std::strlen(rest))
            continue;
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            found.push_back(slash == std::string::npos ? e->d_name : folder + "/" + e->d_name);
    }
    closedir(dir);
}

int call_each(const std::vector<std::string> &found, void (*each)(const char *, void *), void *context) {
    for (const std::string &file : found)
        if (each) each(file.c_str(), context);
    return (int)found.size();
}

}  // namespace

void platform_drop_held_write(const char *path) {
    std::string target;
    if (!path || !*path || !resolve_links(path, target)) return;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(g_held_mutex);
        auto it = g_held.find(target);
        if (it == g_held.end() || it->second.own.empty()) return;
        HeldTarget &h = it->second;
        struct stat st;
        // Only the file this run made there: one moved or replaced by
        // anyone else is no longer this run's to remove.
        if (lstat(h.own.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == h.own_dev &&
            st.st_ino == h.own_ino)
            unlink(h.own.c_str());
        fd = h.own_fd;
        h.own.clear();
        h.own_fd = -1;
    }
    platform_held_lock_close(fd);
}

int platform_list_held_files(const char *path, void (*each)(const char *held, void *context), void *context) {
    std::string target;
    if (!path || !*path || !resolve_links(path, target)) return 0;
    std::vector<std::string> found;
    list_tagged(target, "held", found);
    return call_each(found, each, context);
}

int platform_kept_copy_of(const char *file, const char *path, const char *tag, char *kept, size_t kept_size) {
    if (kept && kept_size) kept[0] = 0;
    if (!file || !*file || !path || !*path || !tag || !*tag) return 0;
    char *bytes = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(file, 0, &bytes, &size) != PLATFORM_FILE_OK) {
        std::free(bytes);
        return 0;
    }
    std::vector<std::string> found;
    list_tagged(path, tag, found);
    bool same = false;
    for (const std::string &other : found) {
        struct stat a, b;
        // The file itself under a second name is no other copy of it.
        if (stat(file, &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
            continue;
        char *theirs = nullptr;
        size_t their_size = 0;
        same = platform_read_regular_file(other.c_str(), size + 1, &theirs, &their_size) == PLATFORM_FILE_OK &&
               their_size == size && (size == 0 || std::memcmp(theirs, bytes, size) == 0);
        std::free(theirs);
        if (same) {
            if (kept && kept_size) std::snprintf(kept, kept_size, "%s", other.c_str());
            break;
        }
    }
    std::free(bytes);
    return same;
}

int platform_list_kept_files(const char *path, const char *tag, void (*each)(const char *kept, void *context),
                             void *context) {
    if (!path || !*path || !tag || !*tag) return 0;
    std::vector<std::string> found;
    list_tagged(path, tag, found);
    std::string target;
    if (resolve_links(path, target) && target != path) list_tagged(target, tag, found);
    return call_each(found, each, context);
}

int platform_remove_held_file(const char *held, int (*judge)(void *context, const char *data, size_t size),
                              void *context) {
    if (!held || !*held || !judge) {
        errno = EINVAL;
        return PLATFORM_HELD_UNKNOWN;
    }
    const int fd = open(held, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return PLATFORM_HELD_UNKNOWN;
    // Its writer holds this lock for as long as it runs (and may replace
    // the file with a later held write): the judging and the removal
    // happen only under it, so neither meets a file being written.
    int rc;
    do rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return err == EWOULDBLOCK ? PLATFORM_HELD_RUNNING : PLATFORM_HELD_UNKNOWN;
    }
    int result = PLATFORM_HELD_KEPT;
    char *data = nullptr;
    size_t size = 0;
    if (!leads_to(held, fd)) {
        errno = ESTALE;
        result = PLATFORM_HELD_UNKNOWN;
    } else if (platform_read_regular_file(held, 16u << 20, &data, &size) != PLATFORM_FILE_OK) {
        result = PLATFORM_HELD_UNKNOWN;
    } else if (judge(context, data, size)) {
        // Still the file judged (nothing can have replaced it: only its
        // writer does, and it is gone).
        if (leads_to(held, fd) && unlink(held) == 0) result = PLATFORM_HELD_REMOVED;
        else result = PLATFORM_HELD_UNKNOWN;
    }
    const int err = errno;
    std::free(data);
    close(fd);
    errno = err;
    return result;
}
