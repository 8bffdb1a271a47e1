// Battery-save style replacement: the new bytes are written whole to a temp
// file first; only then is the previous file kept as "<path>.bak" (a copy of
// its own, never a second name of the same file, so no moment of the write
// leaves one file under both names for a change in place to cut) and the new
// one renamed into place, so a write that fails (a full disk, a file size
// limit, a kill) changes neither name. Where the copy finds no room (a
// nearly full disk) the previous file is renamed to the backup instead and
// the temp then takes its name: a kill between the two renames leaves the
// new save whole in the temp file beside the backup, which the next start
// loads. A previous file that cannot be read is never replaced; one that
// can be neither copied nor renamed to its backup name (a folder there) is
// replaced without a backup.
#include "play/file_write_atomic.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_file.h"

namespace {

struct KeepPrevious {
    const char *path;
    std::string backup;
    bool refused;      // the file there could not be read: it is not replaced
    char moved[1024];  // the name the previous file was renamed away from, or ""
};

int keep_previous(void *context) {
    KeepPrevious *k = static_cast<KeepPrevious *>(context);
    int stage = 0;
    if (platform_copy_previous_file_staged(k->path, k->backup.c_str(), &stage)) return 1;
    // A file there that this program cannot read (no read right, no regular
    // file) is one it never saw: it is neither replaced nor rotated away.
    if (stage != PLATFORM_KEEP_BACKUP) {
        k->refused = true;
        std::fprintf(stderr, "Unable to write %s: the file there cannot be read (%s); it is kept as it is\n", k->path,
                     std::strerror(errno));
        return 0;
    }
    // Only the backup's side stopped the copy. With no room for a second
    // copy the previous file itself becomes the backup, as a rotation
    // without copies does.
    int copy_error = errno;
    if (platform_move_previous_file(k->path, k->backup.c_str(), k->moved, sizeof k->moved) == PLATFORM_FILE_OK) {
        std::fprintf(stderr, "Unable to copy %s to %s: %s; it is renamed to %s instead\n", k->path, k->backup.c_str(),
                     std::strerror(copy_error), k->backup.c_str());
        return 1;
    }
    // Neither takes the backup's name (a folder there): that must not cost
    // the new save as well, so it is written all the same and the old backup
    // stays.
    std::fprintf(stderr, "Unable to rotate %s to %s: %s; the new file is written without a backup\n", k->path,
                 k->backup.c_str(), std::strerror(copy_error));
    return 1;
}

}  // namespace

int file_write_atomic(const char *path, const void *data, size_t size) {
    if (!path || !path[0] || (!data && size > 0)) return 0;
    KeepPrevious keep{path, std::string(path) + ".bak", false, ""};
    int status = platform_write_file_atomic_then(path, data, size, nullptr, keep_previous, &keep);
    if (status == PLATFORM_FILE_OK) return 1;
    // A publish that failed after the previous file was renamed to the
    // backup: it goes back to its name, free again, so the folder holds the
    // previous save where it was.
    int err = errno;
    struct stat there;
    if (keep.moved[0] && lstat(keep.moved, &there) != 0) std::rename(keep.backup.c_str(), keep.moved);
    errno = err;
    if (status == PLATFORM_FILE_NOT_REGULAR)
        std::fprintf(stderr, "Unable to write %s: the file there cannot be read (%s); it is kept as it is\n", path,
                     platform_file_status_text(status));
    else if (!keep.refused)
        std::fprintf(stderr, "Unable to write %s: %s\n", path, std::strerror(errno));
    return 0;
}
