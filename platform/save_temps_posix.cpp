// A save's temp files and the digest their names carry: listing them,
// taking one (its lock, or its writer's mark where no lock is taken) and
// clearing the leftovers of other writes. The writing is the atomic writer's.
#include "platform/platform_file_internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/held_locks.h"
#include "platform/platform_file.h"
#include "platform/save_lineage.h"

namespace platform_file_posix {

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
// zeros, and so is an empty file: no save is empty, and an empty file at a
// save's name is the claim of a move to that free name (a kill inside the
// move leaves it), which holds nothing. A file that cannot be read is all
// "f", which no start matches.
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
    const bool ok = digest_of_fd(fd, digest);
    close(fd);
    return ok;
}

bool digest_of_fd(int fd, char digest[17]) {
    unsigned long long hash = kDigestStart;
    unsigned char buffer[65536];
    bool ok = true;
    size_t read_bytes = 0;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        hash = digest_add(hash, buffer, (size_t)n);
        read_bytes += (size_t)n;
    }
    if (ok && !read_bytes) std::snprintf(digest, 17, "%s", kNoFileDigest);
    else if (ok) digest_text(hash, digest);
    else std::snprintf(digest, 17, "%s", kUnreadDigest);
    return ok;
}

}  // namespace platform_file_posix

using namespace platform_file_posix;

int platform_remove_atomic_leftovers(const char *path) {
    std::string target;
    if (!path || !*path || !resolve_links(path, target)) return 0;
    return remove_temp_leftovers(target);
}

int platform_file_digest(const char *path, char digest[17]) { return digest_of(path, digest); }

void platform_bytes_digest(const void *data, size_t size, char digest[17]) {
    if (!size) {
        std::snprintf(digest, 17, "%s", kNoFileDigest);
        return;
    }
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
