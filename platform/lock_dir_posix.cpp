// The lock of a name where the file system takes no flock (a network
// folder whose lock service does not run, many FUSE mounts): a folder made
// beside it, "<name>.lock", which every file system makes or refuses in one
// step, holding one empty file named for its maker's writer mark. Its maker
// removes it when it lets go; one whose maker is known gone (a kill) is
// removed by the next process that wants the lock, and taken. Anything else
// at that name (a file, a folder with other contents) is no lock of this
// program's and stays as it is: the caller then goes on without a lock.
#include "platform/platform_file_internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform_file.h"

namespace platform_file_posix {

namespace {

// The lock folders this thread holds: the mark file each holds, and how
// many takes: a publish that holds a name's lock takes it again for a move
// to that free name.
struct HeldDir {
    std::string own;
    int takes = 0;
};
thread_local std::map<std::string, HeldDir> t_lock_dirs;

// What stands in a lock folder: every name in it but "." and "..".
bool lock_dir_entries(const std::string &path, std::vector<std::string> &names) {
    DIR *dir = opendir(path.c_str());
    if (!dir) return false;
    while (struct dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return true;
}

std::mutex g_refused_mutex;
std::set<std::string> g_refused;

}  // namespace

bool flock_refused_in(const std::string &folder) {
    std::lock_guard<std::mutex> guard(g_refused_mutex);
    return g_refused.count(folder) != 0;
}

void note_flock_refused(const std::string &folder) {
    std::lock_guard<std::mutex> guard(g_refused_mutex);
    g_refused.insert(folder);
}

int lock_dir_take(const std::string &name, std::string &held, const std::string *wait_key) {
    held.clear();
    const std::string path = name + ".lock";
    auto again = t_lock_dirs.find(path);
    if (again != t_lock_dirs.end()) {
        again->second.takes++;
        held = path;
        return PUBLISH_LOCKED;
    }
    // Without a mark no later run could tell a lock left by a kill from one
    // that is held: no such lock is made.
    std::string mark = writer_mark();
    if (mark.empty()) return PUBLISH_NO_LOCK;
    mark.pop_back();  // the dash that follows it in a temp's name
    const std::string own = path + "/" + mark;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (mkdir(path.c_str(), 0700) == 0) {
            const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
            if (fd < 0) {
                rmdir(path.c_str());
                return PUBLISH_NO_LOCK;
            }
            close(fd);
            t_lock_dirs[path] = HeldDir{own, 1};
            held = path;
            platform_step("lock folder: made");
            return PUBLISH_LOCKED;
        }
        // A read-only or full folder, a name too long: no lock to be had.
        if (errno != EEXIST) return PUBLISH_NO_LOCK;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // its holder just let go
            return PUBLISH_NO_LOCK;
        }
        if (!S_ISDIR(st.st_mode)) return PUBLISH_NO_LOCK;
        std::vector<std::string> names;
        if (!lock_dir_entries(path, names)) {
            if (errno == ENOENT) continue;
            return PUBLISH_NO_LOCK;
        }
        std::string place;
        long pid = 0;
        unsigned long long began = 0;
        if (names.size() > 1 || (names.size() == 1 && !parse_writer_mark(names[0], place, pid, began)))
            return PUBLISH_NO_LOCK;  // a folder another program made
        if (names.size() == 1 && mark_state(names[0]) == PLATFORM_WRITER_GONE) {
            // Left by a kill: its mark goes first, by name, so of two
            // processes that found it so only one removes the folder, and
            // never a folder made since (it holds another mark).
            if (unlink((path + "/" + names[0]).c_str()) == 0) {
                rmdir(path.c_str());
                continue;
            }
            if (errno != ENOENT) return PUBLISH_NO_LOCK;
        }
        // Held by a process that runs (or may: another machine's), or empty
        // for the moment its maker makes or removes it. One empty for the
        // whole wait is no lock (an empty folder another program made).
        const bool marked = names.size() == 1;
        if (marked && wait_key && held_still_locked(*wait_key, st)) {
            t_held_waited = t_held_wait_handed;
            errno = EWOULDBLOCK;
            return PUBLISH_TIMED_OUT;
        }
        if (!wait_for_lock(start)) {
            if (!marked) return PUBLISH_NO_LOCK;
            if (wait_key) held_set_locked(*wait_key, &st);
            t_held_waited = true;
            errno = EWOULDBLOCK;
            return PUBLISH_TIMED_OUT;
        }
    }
}

void lock_dir_release(std::string &held) {
    if (held.empty()) return;
    auto it = t_lock_dirs.find(held);
    if (it != t_lock_dirs.end() && --it->second.takes <= 0) {
        unlink(it->second.own.c_str());
        rmdir(held.c_str());
        t_lock_dirs.erase(it);
    }
    held.clear();
}

}  // namespace platform_file_posix
