// Removing trees and leftovers without following a link or crossing a
// mount point, and finding the mount point a tree holds.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_file.h"
#include "platform/platform_file_internal.h"

namespace {

using platform_file_posix::folder_of;

// When this process started, on the clock the file systems stamp files with:
// anything last changed before it was left by an earlier run.
struct timespec coarse_now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return ts;
}
const struct timespec g_run_start = coarse_now();

bool before_this_run(const struct stat &st) {
    if (st.st_mtim.tv_sec != g_run_start.tv_sec) return st.st_mtim.tv_sec < g_run_start.tv_sec;
    return st.st_mtim.tv_nsec < g_run_start.tv_nsec;
}

dev_t device_of(const struct statx &sx) { return makedev(sx.stx_dev_major, sx.stx_dev_minor); }

// Whether the entry statx described is the root of a mount (another file
// system, or a bind mount of a folder or file of this one): entered or
// emptied, it would lose what is mounted there. Kernels that do not report
// mount roots (before 5.8) are answered by the device number, which tells
// another file system's mount from its folder but not a bind mount.
bool is_mount_root(const struct statx &sx, dev_t parent_dev) {
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return device_of(sx) != parent_dev;
}

// One deleting walk for every recursive delete of the program. It never
// crosses a mount point: it looks the whole tree over first, and a tree
// that is or holds a mount point is kept whole, with the first one found
// named; only a tree without one is removed. Entries are looked at without
// following links, so a link is removed as a link and what it points to is
// never touched. The removing pass checks each folder it enters again, so a
// mount made between the passes is not entered either.
struct TreeWalk {
    bool remove = false;
    std::string mount_point;  // the first mount point met
    int error = 0;            // the first error met
};

bool walk_failed(TreeWalk &walk, int error) {
    if (!walk.error) walk.error = error;
    return false;
}

// Walks the entry `name` of the open folder `parent` (on device
// parent_dev), shown as `path`. False when it is or holds a mount point or,
// when removing, when something could not be removed.
bool walk_tree_at(int parent, dev_t parent_dev, const char *name, const std::string &path, TreeWalk &walk) {
    struct statx sx;
    if (statx(parent, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0)
        return errno == ENOENT || walk_failed(walk, errno);
    if (is_mount_root(sx, parent_dev)) {
        if (walk.mount_point.empty()) walk.mount_point = path;
        return walk_failed(walk, EBUSY);
    }
    if (!S_ISDIR(sx.stx_mode)) return !walk.remove || unlinkat(parent, name, 0) == 0 || walk_failed(walk, errno);
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return walk_failed(walk, errno);
    // What was opened is what gets emptied: it is checked, not the name.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &sx) != 0 || is_mount_root(sx, parent_dev)) {
        close(fd);
        if (walk.mount_point.empty()) walk.mount_point = path;
        return walk_failed(walk, EBUSY);
    }
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return walk_failed(walk, errno);
    }
    bool ok = true;
    while (struct dirent *e = readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        ok = walk_tree_at(fd, device_of(sx), e->d_name, path + "/" + e->d_name, walk) && ok;
        if (!walk.mount_point.empty()) break;  // the tree is kept: no need to look further
    }
    closedir(dir);
    if (!walk.remove || !ok) return ok;
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 || walk_failed(walk, errno);
}

// Removes the entry `name` of the open folder `parent` with all it holds,
// unless it is or holds a mount point (then nothing is removed and
// walk.mount_point names it). True when it is gone.
bool remove_tree_at(int parent, const char *name, const std::string &path, TreeWalk &walk) {
    struct stat folder;
    if (fstat(parent, &folder) != 0) return walk_failed(walk, errno);
    // An error of the look other than a mount point (a folder it cannot
    // read) leaves the removing pass to do what it can.
    walk_tree_at(parent, folder.st_dev, name, path, walk);
    if (!walk.mount_point.empty()) return false;
    walk.remove = true;
    walk.error = 0;
    return walk_tree_at(parent, folder.st_dev, name, path, walk);
}

// Opens the folder that holds the entry `path` names and gives the entry's
// name in it (trailing separators dropped). False with errno set when the
// folder does not open, or EINVAL for a path that names no entry of a
// folder ("", "/", "." or "..").
bool open_holder(const char *path, int &fd, std::string &name) {
    std::string entry = path ? path : "";
    while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
    size_t slash = entry.rfind('/');
    name = slash == std::string::npos ? entry : entry.substr(slash + 1);
    if (name.empty() || name == "/" || name == "." || name == "..") {
        errno = EINVAL;
        return false;
    }
    fd = open(folder_of(entry).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0;
}

}  // namespace

int platform_remove_leftovers(const char *folder, const char *prefix, int folders, int (*rest_ok)(const char *rest),
                              PlatformLeftoverKept kept) {
    if (!folder || !*folder || !prefix || !*prefix) return 0;
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return 0;
    }
    size_t prefix_length = std::strlen(prefix);
    int removed = 0;
    while (struct dirent *e = readdir(dir)) {
        if (std::strncmp(e->d_name, prefix, prefix_length) != 0) continue;
        const char *rest = e->d_name + prefix_length;
        if (rest_ok ? !rest_ok(rest) : *rest != 0) continue;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !before_this_run(st)) continue;
        if (folders ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
        TreeWalk walk;
        const std::string path = std::string(folder) + "/" + e->d_name;
        removed += remove_tree_at(fd, e->d_name, path, walk);
        if (!walk.mount_point.empty() && kept) kept(path.c_str(), walk.mount_point.c_str());
    }
    closedir(dir);
    return removed;
}

int platform_find_mount_point(const char *path, char *point, size_t point_size) {
    int fd;
    std::string name;
    if (!open_holder(path, fd, name)) return 0;
    TreeWalk walk;
    struct stat folder;
    if (fstat(fd, &folder) == 0) walk_tree_at(fd, folder.st_dev, name.c_str(), path, walk);
    close(fd);
    if (walk.mount_point.empty()) return 0;
    if (point && point_size) std::snprintf(point, point_size, "%s", walk.mount_point.c_str());
    return 1;
}

int platform_remove_tree(const char *path, char *point, size_t point_size) {
    if (point && point_size) point[0] = 0;
    int fd;
    std::string name;
    if (!open_holder(path, fd, name)) return errno == ENOENT ? PLATFORM_FILE_OK : PLATFORM_FILE_FAILED;
    TreeWalk walk;
    bool gone = remove_tree_at(fd, name.c_str(), path, walk);
    close(fd);
    if (gone) return PLATFORM_FILE_OK;
    if (point && point_size) std::snprintf(point, point_size, "%s", walk.mount_point.c_str());
    errno = walk.error;
    return PLATFORM_FILE_FAILED;
}
