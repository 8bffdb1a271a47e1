// Regular-file reading, crash-safe replacing and removing trees on POSIX
// systems. Every open that could meet a named pipe uses O_NONBLOCK so
// start-up never hangs, every file this module creates is created with
// O_EXCL|O_NOFOLLOW so a planted file or link at a guessable name is never
// written through, and no removal follows a link or crosses a mount point.
#include "platform/platform_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/held_locks.h"
#include "platform/save_lineage.h"

namespace {

PlatformStepHook g_step_hook;
int g_lock_wait_ms = 5000;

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

int status_from_errno(int err) {
    if (err == ENOENT || err == ENOTDIR) return PLATFORM_FILE_MISSING;
    if (err == ENOMEM) return PLATFORM_FILE_NO_MEMORY;
    return PLATFORM_FILE_FAILED;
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

const char kTempLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Six random letters for a temp name; the clock and pid stand in when the
// kernel's generator is unavailable (O_EXCL keeps even a guessed name safe).
void unique_suffix(char out[7]) {
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != (ssize_t)sizeof bytes) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long mix = (unsigned long)ts.tv_nsec * 2654435761u ^ (unsigned long)getpid() ^ (unsigned long)ts.tv_sec;
        for (unsigned char &b : bytes) b = (unsigned char)(mix >>= 5);
    }
    for (int i = 0; i < 6; i++) out[i] = kTempLetters[bytes[i] % (sizeof kTempLetters - 1)];
    out[6] = 0;
}

// The six letters unique_suffix makes.
int is_temp_suffix(const char *rest) {
    return std::strlen(rest) == 6 && std::strspn(rest, kTempLetters) == 6;
}

// The writer's mark in a temp's name, so that where the file system takes
// no lock a later run can still tell whether the temp's writer runs:
// "<machine>.<pidns>.<pid>.<start>", sixteen hex digits naming the machine
// in its boot (its machine id with its boot id), the inode of the writing
// process's pid namespace in hex, the process's id there and its start time
// (clock ticks after boot, which tell a process from a later one given the
// same id). A writer is judged only from the same machine, boot and pid
// namespace: anywhere else its process id names another process or none
// (another machine on a shared folder, whatever its host name; a
// container), and an earlier boot of this machine cannot be told from
// another machine that was given the same machine id. Empty where any of
// them cannot be read, or where /proc is not of this process's own pid
// namespace (its process ids are then not the ones the mark would give): the
// temp then has a name without a mark, which no run can decide.
unsigned long long fnv(const char *text, size_t size) {
    unsigned long long hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; i++) hash = (hash ^ (unsigned char)text[i]) * 1099511628211ull;
    return hash;
}

const char kHexDigits[] = "0123456789abcdef";

// True when `text` is 1 to `most` characters of `set`.
bool made_of(const std::string &text, const char *set, size_t most) {
    return !text.empty() && text.size() <= most && std::strspn(text.c_str(), set) == text.size();
}

// The first line of a small file of the system, or "".
std::string first_line(const char *path) {
    char *text = nullptr;
    size_t size = 0;
    std::string line;
    if (platform_read_regular_file(path, 4096, &text, &size) == PLATFORM_FILE_OK)
        line.assign(text, std::strcspn(text, "\n"));
    std::free(text);
    return line;
}

// Where this process's ids hold, as a mark's first two parts: "<machine and
// boot>.<pid namespace>" (see fnv above). False where any cannot be had.
bool writer_place(std::string &place) {
    auto is_machine_id = [](const std::string &id) {
        return id.size() == 32 && made_of(id, "0123456789abcdefABCDEF", 32);
    };
    std::string machine = first_line("/etc/machine-id");
    if (!is_machine_id(machine)) machine = first_line("/var/lib/dbus/machine-id");
    const std::string boot = first_line("/proc/sys/kernel/random/boot_id");
    if (!is_machine_id(machine) || boot.empty()) return false;
    struct stat ns;
    char self[32];
    const ssize_t n = readlink("/proc/self", self, sizeof self - 1);
    if (n <= 0 || stat("/proc/self/ns/pid", &ns) != 0) return false;
    self[n] = 0;
    if (std::strtol(self, nullptr, 10) != (long)getpid()) return false;
    const std::string both = machine + "\n" + boot;
    char text[48];
    std::snprintf(text, sizeof text, "%016llx.%llx", fnv(both.data(), both.size()), (unsigned long long)ns.st_ino);
    place = text;
    return true;
}

enum ProcessStart { PROCESS_RUNS, PROCESS_GONE, PROCESS_UNKNOWN };

// The start time of process `pid` of this pid namespace: GONE when no such
// process runs, UNKNOWN when /proc does not say (one that /proc hides from
// this user still runs).
int process_start(long pid, unsigned long long &start) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    char *stat_text = nullptr;
    size_t size = 0;
    const int status = platform_read_regular_file(path, 4096, &stat_text, &size);
    if (status == PLATFORM_FILE_MISSING)
        return pid > 0 && (kill((pid_t)pid, 0) == 0 || errno == EPERM) ? PROCESS_UNKNOWN : PROCESS_GONE;
    if (status != PLATFORM_FILE_OK) return PROCESS_UNKNOWN;
    // The fields after the command name in parentheses (which may hold
    // spaces): the state is the third field, the start time the 22nd.
    const char *field = std::strrchr(stat_text, ')');
    int found = PROCESS_UNKNOWN;
    for (int n = 2; field && *field; n++) {
        field = std::strchr(field + 1, ' ');
        if (!field) break;
        if (n == 21) {
            char *end = nullptr;
            start = std::strtoull(field + 1, &end, 10);
            if (end != field + 1) found = PROCESS_RUNS;
            break;
        }
    }
    std::free(stat_text);
    return found;
}

// This process's mark followed by a dash, or "" (see fnv above).
std::string writer_mark() {
    std::string place;
    unsigned long long start = 0;
    const long pid = (long)getpid();
    if (!writer_place(place) || process_start(pid, start) != PROCESS_RUNS) return "";
    return place + "." + std::to_string(pid) + "." + std::to_string(start) + "-";
}

// The dot-separated fields of a writer's mark.
std::vector<std::string> mark_fields(const std::string &mark) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t dot; (dot = mark.find('.', at)) != std::string::npos; at = dot + 1)
        fields.push_back(mark.substr(at, dot - at));
    fields.push_back(mark.substr(at));
    return fields;
}

// The parts of a writer's mark: where its ids hold (as writer_place gives
// it), the process id and its start time. False for anything else: a mark
// damaged or cut short, or an older build's.
bool parse_writer_mark(const std::string &mark, std::string &place, long &pid, unsigned long long &start) {
    const std::vector<std::string> fields = mark_fields(mark);
    if (fields.size() != 4 || fields[0].size() != 16 || !made_of(fields[0], kHexDigits, 16) ||
        !made_of(fields[1], kHexDigits, 16) || !made_of(fields[2], "0123456789", 9) ||
        !made_of(fields[3], "0123456789", 19))
        return false;
    place = fields[0] + "." + fields[1];
    pid = std::strtol(fields[2].c_str(), nullptr, 10);
    start = std::strtoull(fields[3].c_str(), nullptr, 10);
    return pid > 0;
}

// An older build's mark, "<host><boot>.<pid>.<start>", which named the
// machine by its host name: its temp is still one of the target's, but no
// run can decide its writer.
bool is_older_mark(const std::string &mark) {
    const std::vector<std::string> fields = mark_fields(mark);
    return fields.size() == 3 && fields[0].size() == 16 && made_of(fields[0], kHexDigits, 16) &&
           made_of(fields[1], "0123456789", 19) && made_of(fields[2], "0123456789", 19);
}

// Splits what follows "<target>.tmp-" in a temp's name into the digest of
// the file it was to replace and its writer's mark, each empty where the
// name holds none that parses: "<digest>-<mark>-XXXXXX" as a save's write
// names it, "<mark>-XXXXXX" as any other does, "<digest>-XXXXXX" and
// "XXXXXX" as older builds did (or with an older build's mark, which counts
// as none). True for those names; false for any other (a name cut short or
// changed), whose digest and mark are taken as far as they parse: a mark
// that does not parse counts as none, so where the file system takes no
// lock no run can decide that temp's writer.
bool parse_temp_rest(const char *rest, std::string &digest, std::string &mark) {
    digest.clear();
    mark.clear();
    std::vector<std::string> parts;
    const char *at = rest;
    for (const char *dash; (dash = std::strchr(at, '-')); at = dash + 1) parts.emplace_back(at, dash);
    if (!parts.empty() && parts.front().size() == 16 && made_of(parts.front(), kHexDigits, 16)) {
        digest = parts.front();
        parts.erase(parts.begin());
    }
    std::string place;
    long pid = 0;
    unsigned long long start = 0;
    if (parts.size() == 1 && parse_writer_mark(parts.front(), place, pid, start)) mark = parts.front();
    const bool marked = parts.empty() || !mark.empty() || (parts.size() == 1 && is_older_mark(parts.front()));
    return is_temp_suffix(at) && marked;
}

// Whether the writer a mark names still runs. Only where machine, boot and
// pid namespace are all the mark's is its process looked at: it is gone
// when no process of its id and start time runs now. Unknown anywhere
// else, and for a mark that does not parse.
int mark_state(const std::string &mark) {
    std::string marked, here;
    long pid = 0;
    unsigned long long start = 0, now = 0;
    if (!parse_writer_mark(mark, marked, pid, start) || !writer_place(here) || marked != here)
        return PLATFORM_WRITER_UNKNOWN;
    const int running = process_start(pid, now);
    if (running == PROCESS_UNKNOWN) return PLATFORM_WRITER_UNKNOWN;
    return running == PROCESS_RUNS && now == start ? PLATFORM_WRITER_RUNS : PLATFORM_WRITER_GONE;
}

// Whether the writer a temp's name marks still runs (mark_state); unknown
// for a name without a mark.
int writer_state(const char *temp) {
    const char *name = std::strrchr(temp, '/');
    name = name ? name + 1 : temp;
    const char *tmp = nullptr;
    for (const char *at = std::strstr(name, ".tmp-"); at; at = std::strstr(at + 1, ".tmp-")) tmp = at;
    if (!tmp) return PLATFORM_WRITER_UNKNOWN;
    std::string digest, mark;
    parse_temp_rest(tmp + 5, digest, mark);
    return mark_state(mark);
}

// Temp files a replace of `target` left, each removed only once it is taken
// (platform_take_save_temp): a running write's temp (this process's or
// another copy's) is never touched, and where the file system takes no lock
// only those whose writer is known to be gone are.
int remove_temp_leftovers(const std::string &target) {
    size_t slash = target.rfind('/');
    std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-";
    std::string folder = folder_of(target);
    std::vector<std::string> found;
    std::string digest, mark;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return 0;
    while (struct dirent *e = readdir(dir))
        if (!std::strncmp(e->d_name, prefix.c_str(), prefix.size()) &&
            parse_temp_rest(e->d_name + prefix.size(), digest, mark) && digest.empty())
            found.push_back(folder + "/" + e->d_name);
    closedir(dir);
    int removed = 0;
    for (const std::string &temp : found) {
        int fd = -1;
        if (platform_take_save_temp(temp.c_str(), &fd) != PLATFORM_TEMP_TAKEN) continue;
        removed += unlink(temp.c_str()) == 0;
        platform_release_save_temp(fd);
    }
    return removed;
}

// FNV-1a over the file's bytes, as 16 hex digits: what a save's temp name
// carries of the file it was written to replace. Nothing there is all
// zeros; a file that cannot be read is all "f", which no start matches.
const char kNoFileDigest[] = "0000000000000000";
const char kUnreadDigest[] = "ffffffffffffffff";

const unsigned long long kDigestStart = 14695981039346656037ull;

unsigned long long digest_add(unsigned long long hash, const unsigned char *bytes, size_t size) {
    for (size_t i = 0; i < size; i++) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

void digest_text(unsigned long long hash, char digest[17]) {
    std::snprintf(digest, 17, "%016llx", hash);
    if (std::strcmp(digest, kNoFileDigest) == 0) digest[15] = '1';  // never the "nothing there" name
}

bool digest_of(const char *path, char digest[17]) {
    std::snprintf(digest, 17, "%s", kNoFileDigest);
    int status = PLATFORM_FILE_OK;
    int fd = platform_open_regular(path, &status);
    if (fd < 0) {
        if (status == PLATFORM_FILE_MISSING) return true;
        std::snprintf(digest, 17, "%s", kUnreadDigest);
        return false;
    }
    unsigned long long hash = kDigestStart;
    unsigned char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        hash = digest_add(hash, buffer, (size_t)n);
    }
    close(fd);
    if (ok) digest_text(hash, digest);
    else std::snprintf(digest, 17, "%s", kUnreadDigest);
    return ok;
}


void sync_folder(const std::string &folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // some file systems refuse a folder fsync; the rename stands either way
    close(fd);
}

}  // namespace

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
    if (!path || !*path) {
        errno = ENOENT;
        result = PLATFORM_FILE_MISSING;
        return -1;
    }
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

// The publish lock of a file: the lock of the file at its name, so no file
// is added beside it. `exists` false: nothing was there, and the publish
// takes the name only while it is free.
struct PublishLock {
    int fd = -1;
    bool exists = false;
};

enum PublishLockResult { PUBLISH_LOCKED, PUBLISH_NO_LOCK, PUBLISH_TIMED_OUT, PUBLISH_FAILED };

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
};
std::mutex g_held_mutex;
std::map<std::string, HeldTarget> g_held;

// Whether the last held write of this thread waited the holder out.
thread_local bool t_held_waited = true;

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
    if (fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> guard(g_held_mutex);
    HeldTarget &h = g_held[target];
    h.own = own;
    h.own_dev = st.st_dev;
    h.own_ino = st.st_ino;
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
    lock = PublishLock{};
}

// Takes the publish lock of `target` (links resolved), waiting at most
// the lock wait for a process that holds it. Once taken, the name must
// still lead to the locked file (a publish that held it may have renamed
// another file there meanwhile): else it is taken again, of the file there
// now. NO_LOCK where the file system takes none (lock.exists says whether a
// file is there); FAILED with errno set when the file cannot be opened.
int publish_lock_take(const std::string &target, PublishLock &lock) {
    lock = PublishLock{};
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
            lock.exists = true;
            return PUBLISH_NO_LOCK;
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
                t_held_waited = false;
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

// The lock of a name while nothing is at it, on a file system whose rename
// cannot refuse to replace and that has no second names: every move to a
// free name there looks at the name and renames under it, so of two copies
// that both found the name free only the first takes it and the second
// finds it taken. It is the lock of "<name>.lock", a file that lives only
// while one holds it: its holder removes it before letting go, and one who
// locked it after finds it gone from its name and starts again (as the
// publish lock does). NO_LOCK where the file system takes none (nothing is
// left behind); TIMED_OUT (EWOULDBLOCK) when another process held it past
// the publish's wait; FAILED with errno set when it cannot be opened.
int free_name_lock_take(const std::string &name, int &lock) {
    lock = -1;
    const std::string path = name + ".lock";
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int flags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    for (;;) {
        bool created = true;
        int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = open(path.c_str(), flags);
            if (fd < 0 && errno == ENOENT) continue;  // its holder just removed it
        }
        if (fd < 0) return PUBLISH_FAILED;
        const int tried = lock_named(path, fd);
        if (tried == PUBLISH_NO_LOCK) {
            if (created) unlink(path.c_str());
            close(fd);
            return PUBLISH_NO_LOCK;
        }
        if (tried == PUBLISH_LOCKED) {
            platform_held_lock_add(fd);
            lock = fd;
            return PUBLISH_LOCKED;
        }
        close(fd);
        if (tried == PUBLISH_TIMED_OUT && !wait_for_lock(start)) return PUBLISH_TIMED_OUT;
    }
}

void free_name_unlock(const std::string &name, int lock) {
    if (lock < 0) return;
    unlink((name + ".lock").c_str());
    platform_held_lock_close(lock);
}

int move_without_replacing(const char *path, const char *name);

thread_local std::string t_held_temp;
// Files a save's publish without a lock swapped out of their names and
// kept: each target with the name it is kept under, until the caller takes
// the line.
thread_local std::vector<std::pair<std::string, std::string>> t_replaced;

// Renames a save's temp over `target` where no lock keeps other copies'
// publishes out of the moment between the check and the rename: in one
// exchange where the file system has it, so the file swapped out stays
// whole at the temp's name. It goes when it is the file the publish's step
// checked (`checked`, open on it, or -1) or holds the bytes the write began
// from (`began_from`, their digest); any other file is a save another copy
// put there after the check, kept as "<target>.replaced-N" (at the temp's
// name where no such name can be had) for the caller to say. Where the file
// system has no exchange, a plain rename, which drops such a save.
int swap_without_lock(const std::string &temp, const std::string &target, int checked, const char *began_from) {
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) return move_without_replacing(temp.c_str(), target.c_str());
        if (errno == EINVAL || errno == ENOSYS) return rename(temp.c_str(), target.c_str());
        return -1;
    }
    struct stat out, seen;
    char digest[17];
    const bool checked_file = checked >= 0 && lstat(temp.c_str(), &out) == 0 && fstat(checked, &seen) == 0 &&
                              out.st_dev == seen.st_dev && out.st_ino == seen.st_ino;
    if (checked_file || (digest_of(temp.c_str(), digest) && !std::strcmp(digest, began_from))) {
        unlink(temp.c_str());
        return 0;
    }
    char kept[4096];
    if (platform_keep_aside_as(temp.c_str(), target.c_str(), "replaced", kept, sizeof kept) != PLATFORM_FILE_OK)
        std::snprintf(kept, sizeof kept, "%s", temp.c_str());
    t_replaced.emplace_back(target, kept);
    return 0;
}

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
            held_set_own(target, kept, fd);
            t_held_temp = kept;
            platform_held_lock_close(fd);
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
        // swaps out is kept unless the step just checked that very file.
        const bool swap = got == PUBLISH_NO_LOCK && save_temp;
        const int checked = swap ? open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) : -1;
        platform_step("atomic write: checked");
        // The file locked may have left the name in the caller's step (set
        // aside): the name is then taken only while it is free.
        const bool over_locked = lock->fd >= 0 ? leads_to(target, lock->fd) : lock->exists;
        const int moved = !over_locked ? move_without_replacing(temp.c_str(), target.c_str())
                          : swap       ? swap_without_lock(temp, target, checked, digest)
                                       : rename(temp.c_str(), target.c_str());
        const int err = errno;
        if (checked >= 0) close(checked);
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

}  // namespace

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

int platform_list_held_files(const char *path, void (*each)(const char *held, void *context), void *context) {
    std::string target;
    if (!path || !*path || !resolve_links(path, target)) return 0;
    const size_t slash = target.rfind('/');
    const std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".held-";
    const std::string folder = folder_of(target);
    DIR *dir = opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> found;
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
    for (const std::string &held : found)
        if (each) each(held.c_str(), context);
    return (int)found.size();
}

int platform_write_take_replaced_line(char *out, size_t size) {
    if (t_replaced.empty()) return 0;
    std::snprintf(out, size,
                  "%s was written by another copy of the game while this write took its place; that file is kept as %s",
                  t_replaced.front().first.c_str(), t_replaced.front().second.c_str());
    t_replaced.erase(t_replaced.begin());
    return 1;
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
        // A run whose earlier held write of this file kept its bytes makes
        // the edit to that file of its own, which holds the earlier change.
        const std::string own = keep_only ? held_own_file(target) : std::string();
        char *data = nullptr;
        size_t size = 0;
        int status = PLATFORM_FILE_MISSING;
        const bool on_own = !own.empty() && platform_read_regular_file(own.c_str(), max_bytes, &data, &size) ==
                                                PLATFORM_FILE_OK;
        if (on_own) {
            status = PLATFORM_FILE_OK;
        } else {
            std::free(data);
            data = nullptr;
            size = 0;
            status = platform_read_regular_file(target.c_str(), max_bytes, &data, &size);
        }
        if (status != PLATFORM_FILE_OK && status != PLATFORM_FILE_MISSING) {
            const int err = errno;
            publish_unlock(lock);
            errno = err;
            return status;
        }
        char *out = nullptr;
        size_t out_size = 0;
        int edited = edit(context, status, data, size, &out, &out_size);
        // Bytes the file holds already are no change of this run to keep;
        // what the run's held file holds already stays kept there, and is
        // still no more than held.
        const bool unchanged = edited == 0 || (edited > 0 && status == PLATFORM_FILE_OK && out_size == size &&
                                               (size == 0 || std::memcmp(out, data, size) == 0));
        if (on_own && unchanged) {
            std::free(data);
            std::free(out);
            failed_at = PLATFORM_WRITE_HELD;
            t_held_temp = own;
            errno = EWOULDBLOCK;
            return PLATFORM_FILE_FAILED;
        }
        if (keep_only && edited > 0 && unchanged) edited = 0;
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

int platform_remove_atomic_leftovers(const char *path) {
    std::string target;
    if (!path || !*path || !resolve_links(path, target)) return 0;
    return remove_temp_leftovers(target);
}

int platform_write_save_atomic(const char *path, const void *data, size_t size, int *stage,
                               PlatformSavePublishStep before_publish, void *context) {
    return write_atomic(path, data, size, stage, before_publish, context, 0666, true);
}

int platform_write_save_built_from(const char *path, const void *data, size_t size, const char *built_from,
                                   int *stage, PlatformSavePublishStep before_publish, void *context) {
    return write_atomic(path, data, size, stage, before_publish, context, 0666, true, nullptr, false, built_from);
}

int platform_file_digest(const char *path, char digest[17]) { return digest_of(path, digest); }

void platform_bytes_digest(const void *data, size_t size, char digest[17]) {
    digest_text(digest_add(kDigestStart, static_cast<const unsigned char *>(data), size), digest);
}

int platform_list_save_temps(const char *path, void (*each)(const PlatformSaveTemp *temp, void *context),
                             void *context) {
    std::string target;
    if (!path || !*path || !resolve_links(path, target)) return 0;
    size_t slash = target.rfind('/');
    std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-";
    std::string folder = folder_of(target);
    DIR *dir = opendir(folder.c_str());
    if (!dir) return 0;
    int count = 0;
    PlatformSaveTemp temp;
    while (struct dirent *e = readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        std::string digest, mark;
        parse_temp_rest(e->d_name + prefix.size(), digest, mark);
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string found = folder + "/" + e->d_name;
        if (found.size() >= sizeof temp.path) continue;
        std::snprintf(temp.path, sizeof temp.path, "%s", found.c_str());
        std::snprintf(temp.follows, sizeof temp.follows, "%s", digest.c_str());
        count++;
        if (each) each(&temp, context);
    }
    closedir(dir);
    return count;
}

int platform_take_save_temp(const char *path, int *fd) {
    *fd = -1;
    platform_step("save temp: taking");
    // Open for writing where it may be: a file system that emulates flock
    // with byte-range locks (NFS) takes an exclusive one only on such a
    // descriptor. Nothing is written through it.
    const int flags_open = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int file = open(path, O_RDWR | flags_open);
    if (file < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) file = open(path, O_RDONLY | flags_open);
    if (file < 0) return errno == ENOENT || errno == ELOOP ? PLATFORM_TEMP_GONE : PLATFORM_TEMP_UNREADABLE;
    struct stat opened;
    if (fstat(file, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(file);
        return PLATFORM_TEMP_GONE;
    }
    int flags = fcntl(file, F_GETFL);
    if (flags >= 0) fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
    int rc;
    do rc = flock(file, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        // Where the file system takes no lock, the writer its name marks
        // decides: one known gone leaves the temp to be taken, as its lock
        // would be; one that runs still owns it.
        const int writer = err == EWOULDBLOCK ? PLATFORM_WRITER_RUNS : writer_state(path);
        if (writer != PLATFORM_WRITER_GONE) {
            close(file);
            errno = err;
            return writer == PLATFORM_WRITER_RUNS ? PLATFORM_TEMP_BUSY : PLATFORM_TEMP_NO_LOCK;
        }
    }
    // Taken, but perhaps of a file that left the name meanwhile (a write
    // that renamed it just before, a start that removed it): only the file
    // at the name counts.
    struct stat named;
    if (lstat(path, &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        close(file);
        return PLATFORM_TEMP_GONE;
    }
    platform_held_lock_add(file);
    *fd = file;
    return PLATFORM_TEMP_TAKEN;
}

void platform_release_save_temp(int fd) { platform_held_lock_close(fd); }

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
    mode_t mode = fstat(fd, &st) == 0 ? st.st_mode & 07777 : 0666;
    close(fd);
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
    if (platform_read_regular_file(path, 0, &bytes, &size) != PLATFORM_FILE_OK) {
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

namespace {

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
    // 1 placed, 0 taken, -1 failed otherwise.
    auto try_name = [&](const std::string &suffix) {
        std::string name = std::string(base) + "." + tag + "-" + suffix;
        if (place(path, name.c_str()) == 0) {
            if (kept && kept_size) std::snprintf(kept, kept_size, "%s", name.c_str());
            return 1;
        }
        return errno == EEXIST ? 0 : -1;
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

// A plain rename to `name` that happens only while nothing is there, under
// the free name's lock (see free_name_lock_take). Where the file system
// takes no lock either, or the lock's file cannot be made (a full disk has
// no room for it), the look and the rename go on without it: nothing then
// keeps another copy's rename out of the moment between them, but the file
// is not lost for want of a lock.
int rename_to_free_name(const char *path, const char *name) {
    int lock = -1;
    if (free_name_lock_take(name, lock) == PUBLISH_TIMED_OUT) return -1;
    struct stat there;
    int moved = -1;
    if (lstat(name, &there) == 0) {
        errno = EEXIST;
    } else if (errno == ENOENT) {
        platform_step("free name: seen free");
        moved = rename(path, name);
    }
    const int err = errno;
    free_name_unlock(name, lock);
    errno = err;
    return moved;
}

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

// A link at `path` is followed: the second name is the file's.
int link_without_replacing(const char *path, const char *name) {
    return linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

}  // namespace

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

void platform_set_step_hook(PlatformStepHook hook) { g_step_hook = hook; }

void platform_set_lock_wait_ms(int ms) { g_lock_wait_ms = ms > 0 ? ms : 0; }

int platform_lock_wait_ms(void) { return g_lock_wait_ms; }

void platform_step(const char *step) {
    if (g_step_hook) g_step_hook(step);
}

int platform_create_output_fd(const char *path, int append, int *status) {
    int dummy;
    int &result = status ? *status : dummy;
    if (!path || !*path) {
        errno = ENOENT;
        result = PLATFORM_FILE_MISSING;
        return -1;
    }
    // No O_TRUNC at open: a file that turns out to be no regular file is
    // closed untouched.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : 0),
                  0666);
    if (fd < 0) {
        // O_NOFOLLOW meets a link as ELOOP; a named pipe without a reader
        // as ENXIO.
        result = errno == ELOOP || errno == ENXIO ? PLATFORM_FILE_NOT_REGULAR : status_from_errno(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        result = PLATFORM_FILE_NOT_REGULAR;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!append && ftruncate(fd, 0) != 0) {
        result = status_from_errno(errno);
        close(fd);
        return -1;
    }
    result = PLATFORM_FILE_OK;
    return fd;
}

int platform_create_free_name_fd(const char *stem, const char *ext, int *serial, char *path, size_t size) {
    const int first = serial && *serial > 1 ? *serial : 1;
    int err = EEXIST;
    for (int n = first; n < first + 100 && err == EEXIST; n++) {
        const int length = n == 1 ? std::snprintf(path, size, "%s%s", stem, ext)
                                  : std::snprintf(path, size, "%s-%d%s", stem, n, ext);
        if (length < 0 || (size_t)length >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // O_EXCL never opens what stands at the name, a link or a pipe
        // included: the name gives way instead.
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            if (serial) *serial = n;
            return fd;
        }
        err = errno;
    }
    errno = err;
    return -1;
}

FILE *platform_create_free_name_file(const char *stem, const char *ext, char *path, size_t size) {
    int serial = 1;
    int fd = platform_create_free_name_fd(stem, ext, &serial, path, size);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        const int err = errno;
        close(fd);
        unlink(path);
        errno = err;
    }
    return f;
}

namespace {
// This process's writer mark, noted outside any handler for the replaces
// that allocate nothing; a forked child has another process id and so no
// mark of its own here.
struct NotedMark {
    long pid = 0;
    char text[160] = "";
} g_noted_mark;
}  // namespace

void platform_note_writer_mark(void) {
    const std::string mark = writer_mark();
    if (mark.size() >= sizeof g_noted_mark.text) return;
    std::memcpy(g_noted_mark.text, mark.c_str(), mark.size() + 1);
    g_noted_mark.pid = (long)getpid();
}

void platform_writer_mark(char *out, size_t size) {
    if (!out || !size) return;
    std::string mark = writer_mark();
    if (!mark.empty()) mark.pop_back();  // the dash that follows it in a temp's name
    std::snprintf(out, size, "%s", mark.size() < size ? mark.c_str() : "");
}

int platform_writer_state(const char *mark) { return mark_state(mark ? mark : ""); }

int platform_begin_replace_fd(const char *path, char *temp, size_t temp_size, int *status) {
    int dummy;
    int &result = status ? *status : dummy;
    result = PLATFORM_FILE_FAILED;
    if (!path || !*path) {
        errno = ENOENT;
        result = PLATFORM_FILE_MISSING;
        return -1;
    }
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        result = PLATFORM_FILE_NOT_REGULAR;
        return -1;
    }
    const char *mark = g_noted_mark.pid == (long)getpid() ? g_noted_mark.text : "";
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[7];
        unique_suffix(suffix);
        const int length = std::snprintf(temp, temp_size, "%s.tmp-%s%s", path, mark, suffix);
        if (length < 0 || (size_t)length >= temp_size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            result = status_from_errno(errno);
            return -1;
        }
        // Another process took the new file before its lock: it is theirs.
        if (!lock_new_temp(fd, temp)) {
            close(fd);
            continue;
        }
        result = PLATFORM_FILE_OK;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

int platform_end_replace_fd(int fd, const char *temp, const char *path, int written) {
    int error = written ? 0 : errno ? errno : EIO;
    if (!error && fsync(fd) != 0) error = errno;
    if (!error && rename(temp, path) != 0) error = errno;
    if (error) unlink(temp);
    // The lock goes only now: until the rename no other replace removes
    // the temp.
    close(fd);
    errno = error;
    return !error;
}

const char *platform_output_failure_text(int status) {
    return status == PLATFORM_FILE_NOT_REGULAR ? "a link, pipe or device stands there, not a regular file"
                                               : std::strerror(errno);
}

int platform_finish_output_file(FILE *f, const char *path, int written) {
    if (!f) return 0;
    int error = written ? 0 : errno;
    if (written && std::fflush(f) != 0) written = 0, error = errno;
    if (std::fclose(f) != 0 && written) written = 0, error = errno;
    if (written) return 1;
    if (path) unlink(path);
    errno = error;
    return 0;
}

FILE *platform_create_output_file(const char *path, int append, int *status) {
    int fd = platform_create_output_fd(path, append, status);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, append ? "a" : "w");
    if (!f) {
        if (status) *status = status_from_errno(errno);
        close(fd);
        return nullptr;
    }
    return f;
}
