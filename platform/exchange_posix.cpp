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

#include "platform/platform_file.h"

namespace platform_file_posix {

namespace {
// Files a save's publish without a lock swapped out of their names and
// kept: each target with the name it is kept under, until the caller takes
// the line.
thread_local std::vector<std::pair<std::string, std::string>> t_replaced;
}  // namespace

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
