// The publish of a save where no lock keeps other copies out: the temp is
// exchanged with the file at the target's name, and what comes out is kept
// unless it is the file the publish checked. Where there is no exchange, a
// plain rename.
#include "platform/platform_file_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/kept_copy.h"
#include "platform/platform_file.h"
#include "platform/save_lineage.h"

namespace platform_file_posix {

namespace {
// Files a save's publish without a lock swapped out of their names and
// kept: each target with the name it is kept under, until the caller takes
// the line.
thread_local std::vector<std::pair<std::string, std::string>> t_replaced;

void note_checked(int fd) {
    struct stat st;
    t_checked = CheckedFile{};
    t_checked.noted = true;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        t_checked.present = true;
        t_checked.dev = st.st_dev;
        t_checked.ino = st.st_ino;
    }
}
}  // namespace

thread_local CheckedFile t_checked;

// A write whose step checked nothing takes the file at the name now.
void checked_note_at(const std::string &target) {
    const int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    note_checked(fd);
    if (fd >= 0) close(fd);
}

// Keeps a file a publish swapped out of `target`'s name, now at `out`, as
// "<target>.replaced-N" (at `out` where no such name can be had) for the
// caller to say.
void keep_swapped_out(const std::string &out, const std::string &target) {
    char kept[4096];
    // Its very bytes kept already: not kept twice.
    if (platform_kept_copy_of(out.c_str(), target.c_str(), "replaced", kept, sizeof kept) && unlink(out.c_str()) == 0) {
        t_replaced.emplace_back(target, std::string(kept) + " already");
        return;
    }
    if (platform_keep_aside_as(out.c_str(), target.c_str(), "replaced", kept, sizeof kept) != PLATFORM_FILE_OK)
        std::snprintf(kept, sizeof kept, "%s", out.c_str());
    t_replaced.emplace_back(target, kept);
}

// Renames a save's temp over `target` where no lock keeps other copies'
// publishes out of the moment between the check and the rename: in one
// exchange where the file system has it, so the file swapped out stays
// whole at the temp's name. It goes when it is the file the publish's step
// read in its last check (noted by platform_save_check, in the same look
// as its bytes) or holds the bytes the write began from (`began_from`,
// their digest); any other file is a save another copy put there after the
// check, kept as "<target>.replaced-N" (at the temp's name where no such
// name can be had) for the caller to say. Where the file system has no
// exchange, a plain rename, which drops such a save.
int swap_without_lock(const std::string &temp, const std::string &target, const char *began_from) {
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) return move_without_replacing(temp.c_str(), target.c_str());
        if (errno == EINVAL || errno == ENOSYS) return rename(temp.c_str(), target.c_str());
        return -1;
    }
    struct stat out;
    char digest[17];
    const bool checked_file = t_checked.present && lstat(temp.c_str(), &out) == 0 && out.st_dev == t_checked.dev &&
                              out.st_ino == t_checked.ino;
    if (checked_file || (digest_of(temp.c_str(), digest) && !std::strcmp(digest, began_from))) {
        unlink(temp.c_str());
        return 0;
    }
    keep_swapped_out(temp, target);
    return 0;
}

}  // namespace platform_file_posix

using namespace platform_file_posix;

int platform_write_take_replaced_line(char *out, size_t size) {
    if (t_replaced.empty()) return 0;
    std::snprintf(out, size,
                  "%s was written by another copy of the game while this write took its place; that file is kept as %s",
                  t_replaced.front().first.c_str(), t_replaced.front().second.c_str());
    t_replaced.erase(t_replaced.begin());
    return 1;
}

int platform_save_check(const char *path, char digest[17], long long *bytes) {
    *bytes = 0;
    std::snprintf(digest, 17, "%s", "0000000000000000");
    int status = PLATFORM_FILE_OK;
    const int fd = platform_open_regular(path, &status);
    if (fd < 0) {
        // Nothing there, or what is there cannot be read: not the file any
        // exchange may drop.
        note_checked(-1);
        if (status == PLATFORM_FILE_MISSING) return 0;
        struct stat st;
        if (stat(path, &st) != 0) return 0;
        *bytes = st.st_size;
        std::snprintf(digest, 17, "%s", "ffffffffffffffff");
        return 1;
    }
    note_checked(fd);
    struct stat st;
    if (fstat(fd, &st) == 0) *bytes = st.st_size;
    digest_of_fd(fd, digest);
    close(fd);
    return 1;
}
