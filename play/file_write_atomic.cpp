// Battery-save style replacement: the new bytes are written whole to a temp
// file first; only then is the previous file kept as "<path>.bak" (a copy of
// its own, never a second name of the same file, so no moment of the write
// leaves one file under both names for a change in place to cut) and the new
// one renamed into place, so a write that fails (a full disk, a file size
// limit, a kill) changes neither name, and one whose rename fails puts the
// backup back as it was. Where the copy finds no room (a nearly full disk)
// the previous file is renamed to the backup instead and the temp then takes
// its name: a kill between the two renames leaves the new save whole in the
// temp file beside the backup, which the next start loads. A previous file
// that cannot be read is never replaced; one that can be neither copied nor
// renamed to its backup name (a folder there) is replaced without a backup.
#include "play/file_write_atomic.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform_file.h"
#include "platform/save_lineage.h"

namespace {

struct KeepPrevious {
    const char *path;
    std::string backup;
    bool refused;  // the file there could not be read, or the caller's check said no: it is not replaced
    FileWriteCheck check;
    void *check_context;
    bool rotated = false;      // the backup holds the previous file now
    int backup_status = PLATFORM_FILE_MISSING;  // what reading the old backup found
    std::string old_backup;    // its bytes, to put back if the new file cannot take the name
    char moved[1024] = "";     // the name the previous file was renamed away from, or ""
};

// A write whose rename fails after the backup was made leaves the backup as
// it was: its old bytes go back (or the new one goes, where none was).
void put_backup_back(const KeepPrevious &k) {
    if (k.backup_status == PLATFORM_FILE_MISSING) {
        unlink(k.backup.c_str());
    } else if (k.backup_status == PLATFORM_FILE_OK &&
               platform_write_save_atomic(k.backup.c_str(), k.old_backup.data(), k.old_backup.size(), nullptr,
                                          nullptr, nullptr) != PLATFORM_FILE_OK) {
        std::fprintf(stderr, "Unable to put the previous %s back: %s\n", k.backup.c_str(), std::strerror(errno));
    }
}

// The check once the backup is made, the last step before the rename:
// another program may have put a save in place while the copy ran.
int check_last(KeepPrevious *k, const char *follows) {
    if (!k->check || k->check(k->check_context, follows) >= 0) return 1;
    k->refused = true;
    return 0;
}

int keep_previous(void *context, const char *follows) {
    KeepPrevious *k = static_cast<KeepPrevious *>(context);
    const int checked = k->check ? k->check(k->check_context, follows) : 1;
    if (checked < 0) k->refused = true;
    if (checked < 0) return 0;
    if (checked == 0) return check_last(k, follows);
    char *old = nullptr;
    size_t old_size = 0;
    k->backup_status = platform_read_regular_file(k->backup.c_str(), 0, &old, &old_size);
    if (old) k->old_backup.assign(old, old_size);
    std::free(old);
    int stage = 0;
    if (platform_copy_previous_file_staged(k->path, k->backup.c_str(), &stage)) {
        k->rotated = true;
        return check_last(k, follows);
    }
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
        k->rotated = true;
        std::fprintf(stderr, "Unable to copy %s to %s: %s; it is renamed to %s instead\n", k->path, k->backup.c_str(),
                     std::strerror(copy_error), k->backup.c_str());
        return check_last(k, follows);
    }
    // Neither takes the backup's name (a folder there): that must not cost
    // the new save as well, so it is written all the same and the old backup
    // stays.
    std::fprintf(stderr, "Unable to rotate %s to %s: %s; the new file is written without a backup\n", k->path,
                 k->backup.c_str(), std::strerror(copy_error));
    return check_last(k, follows);
}

}  // namespace

// The host buffers standard error fully: a line about where the player's
// save went is flushed at once, not left for the next host log line, which
// may come only at exit.
void file_write_say_held(const char *path) {
    char line[8400];
    platform_write_held_line(path, line, sizeof line);
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

void file_write_say_replaced(void) {
    char line[8400];
    while (platform_write_take_replaced_line(line, sizeof line)) std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

int file_write_atomic(const char *path, const void *data, size_t size) {
    return file_write_atomic_checked(path, data, size, nullptr, nullptr, nullptr);
}

int file_write_atomic_checked(const char *path, const void *data, size_t size, const char *built_from,
                              FileWriteCheck check, void *context) {
    if (!path || !path[0] || (!data && size > 0)) return 0;
    KeepPrevious keep{path, std::string(path) + ".bak", false, check, context};
    int stage = 0;
    int status = platform_write_save_built_from(path, data, size, built_from, &stage, keep_previous, &keep);
    file_write_say_replaced();
    if (status == PLATFORM_FILE_OK) return 1;
    const int err = errno;
    // A publish that failed after the previous file was renamed to the
    // backup: it goes back to its name, free again, so the folder holds the
    // previous save where it was; then the backup gets its old bytes back
    // (never while it still holds the previous save).
    bool backup_free = true;
    if (keep.moved[0]) backup_free = platform_move_to_free_name(keep.backup.c_str(), keep.moved) == PLATFORM_FILE_OK;
    if (stage == PLATFORM_WRITE_HELD) {
        // The new save waits whole at its temp name, which the next start
        // judges as any other write's temp.
        errno = err;
        file_write_say_held(path);
        return 0;
    }
    if (keep.rotated && backup_free) put_backup_back(keep);
    file_write_say_replaced();
    errno = err;
    if (status == PLATFORM_FILE_NOT_REGULAR)
        std::fprintf(stderr, "Unable to write %s: the file there cannot be read (%s); it is kept as it is\n", path,
                     platform_file_status_text(status));
    else if (!keep.refused)
        std::fprintf(stderr, "Unable to write %s: %s\n", path, std::strerror(errno));
    return 0;
}
