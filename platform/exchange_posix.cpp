// The publish of a save where no lock keeps other copies out: the temp is
// exchanged with the file at the target's name, and what comes out is kept
// unless it is the file the publish checked (held open from the check on,
// so known by what was read, never by an inode number a freed file hands
// on) or holds nothing. Where there is no exchange, a plain rename.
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
// The lines of a save's publishes without a lock, until the caller takes
// them: files swapped out of their names and kept, and saves a plain rename
// may have dropped.
thread_local std::vector<std::string> t_replaced;

void note_replaced(const std::string &target, const std::string &kept) {
    t_replaced.push_back(target + " was written by another copy of the game while this write took its place; that "
                                  "file is kept as " + kept);
}

// Whether a write of `target` by another process that still runs is under
// way: a temp of it whose writer's mark names a running process other
// than this one.
bool another_writer_runs(const std::string &target) {
    struct Look {
        std::string own;
        bool found = false;
    } look;
    look.own = writer_mark();
    if (!look.own.empty()) look.own.pop_back();  // the dash that follows it in a temp's name
    platform_list_save_temps(
        target.c_str(),
        [](const PlatformSaveTemp *temp, void *context) {
            Look *l = static_cast<Look *>(context);
            const char *at = std::strstr(temp->path, ".tmp-");
            std::string digest, mark;
            if (!at || !parse_temp_rest(at + 5, digest, mark) || mark.empty() || mark == l->own) return;
            l->found = l->found || mark_state(mark) == PLATFORM_WRITER_RUNS;
        },
        &look);
    return look.found;
}

// A save's plain rename over `target` where the folder has no lock and no
// exchange: nothing keeps another copy's publish out of the moment between
// its check and its rename, and the later rename drops the earlier one's
// save. What can be seen right after is said: this write's own file (open
// as `own`, known by that descriptor) gone from every name, replaced by
// another copy's rename, or another copy's write of the file under way,
// whose rename may replace this one's. The look for another write comes
// first: one whose temp is gone by then has renamed already, and the
// look at this write's own file that follows sees it.
void say_unguarded_rename(int own, const std::string &target) {
    const bool another = another_writer_runs(target);
    struct stat st;
    if (own >= 0 && fstat(own, &st) == 0 && st.st_nlink == 0)
        t_replaced.push_back(target + " was written by another copy of the game right after this write put its save "
                                      "there, on a folder that takes no lock and has no exchange rename: this run's "
                                      "save is lost");
    else if (another)
        t_replaced.push_back(target + " is being written by another copy of the game at the same time, on a folder "
                                      "that takes no lock and has no exchange rename: the save of the copy that "
                                      "renames first may be lost");
}

// Notes the file open as `fd` (-1: nothing there) as the one checked,
// holding it open until the publish decides.
void note_checked(int fd) {
    checked_forget();
    t_checked.noted = true;
    t_checked.fd = fd;
}

// Whether what is at `path` holds nothing: an empty file, the claim of a
// free name (see claim_free_name), or nothing at all.
bool holds_nothing(const char *path) {
    char digest[17];
    return digest_of(path, digest) && !std::strcmp(digest, kNoFileDigest);
}
}  // namespace

thread_local CheckedFile t_checked;

void checked_forget() {
    if (t_checked.fd >= 0) close(t_checked.fd);
    t_checked = CheckedFile{};
}

bool is_open_file(int fd, const char *path) {
    struct stat open_file, named;
    return fd >= 0 && fstat(fd, &open_file) == 0 && lstat(path, &named) == 0 && open_file.st_dev == named.st_dev &&
           open_file.st_ino == named.st_ino;
}

// A write whose step checked nothing takes the file at the name now.
void checked_note_at(const std::string &target) {
    note_checked(open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

// Keeps a file a publish swapped out of `target`'s name, now at `out`, as
// "<target>.replaced-N" (at `out` where no such name can be had) for the
// caller to say. What the kept name holds is looked at once it is there, a
// name only this run uses: an empty file is another copy's claim of the
// name, no save, and goes without a line.
void keep_swapped_out(const std::string &out, const std::string &target) {
    char kept[4096];
    // Its very bytes kept already: not kept twice (an empty claim is no
    // save, and goes below).
    if (!holds_nothing(out.c_str()) &&
        platform_kept_copy_of(out.c_str(), target.c_str(), "replaced", kept, sizeof kept) && unlink(out.c_str()) == 0) {
        note_replaced(target, std::string(kept) + " already");
        return;
    }
    const bool named =
        platform_keep_aside_as(out.c_str(), target.c_str(), "replaced", kept, sizeof kept) == PLATFORM_FILE_OK;
    if (!named) std::snprintf(kept, sizeof kept, "%s", out.c_str());
    if (holds_nothing(kept)) {
        if (named) unlink(kept);
        return;
    }
    note_replaced(target, kept);
}

// Takes this run's claim of `name` (open as `claim`) off the name `at`
// where it stands, or stood: another copy's exchange may have put a file of
// its own at `at` since, so nothing there is removed at that name. What is
// there first moves to a name only this run uses (a temp name of `at`,
// which a start judges as any other should this run be killed meanwhile),
// and only the claim, or another copy's claim (an empty file, which holds
// nothing), is removed there; any other file goes back to `at` while that
// is free, else it is kept as "<name>.replaced-N" for the caller to say.
void take_claim_back(const char *at, int claim, const char *name) {
    std::string own;
    for (int attempt = 0; attempt < 100 && own.empty(); attempt++) {
        char suffix[7];
        unique_suffix(suffix);
        own = std::string(at) + ".tmp-" + writer_mark() + suffix;
        const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) own.clear();
        else close(fd);
    }
    if (own.empty()) return;  // no name of its own: the claim stays, an empty file that holds nothing
    if (rename(at, own.c_str()) != 0) {
        unlink(own.c_str());  // nothing is at `at` any more
        return;
    }
    if (is_open_file(claim, own.c_str()) || holds_nothing(own.c_str())) {
        unlink(own.c_str());
        return;
    }
    if (move_without_replacing(own.c_str(), at) == 0) return;
    keep_swapped_out(own, name);
}

// Renames a save's temp over `target` where no lock keeps other copies'
// publishes out of the moment between the check and the rename: in one
// exchange where the file system has it, so the file swapped out stays
// whole at the temp's name, a name only this write uses. It goes when it is
// the file the publish's step read in its last check (held open since, so
// no other file can have its inode number), holds the bytes the write began
// from (`began_from`, their digest), or holds nothing (another copy's claim
// of the name); any other file is a save another copy put there after the
// check, kept as "<target>.replaced-N" (at the temp's name where no such
// name can be had) for the caller to say. Where the file system has no
// exchange, a plain rename, which drops such a save.
int swap_without_lock(const std::string &temp, const std::string &target, const char *began_from) {
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) return move_without_replacing(temp.c_str(), target.c_str());
        if (errno != EINVAL && errno != ENOSYS) return -1;
        const int own = open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        const int moved = rename(temp.c_str(), target.c_str());
        const int err = errno;
        if (moved == 0) say_unguarded_rename(own, target);
        if (own >= 0) close(own);
        errno = err;
        return moved;
    }
    char digest[17];
    if (is_open_file(t_checked.fd, temp.c_str()) ||
        (digest_of(temp.c_str(), digest) &&
         (!std::strcmp(digest, began_from) || !std::strcmp(digest, kNoFileDigest)))) {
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
    std::snprintf(out, size, "%s", t_replaced.front().c_str());
    t_replaced.erase(t_replaced.begin());
    return 1;
}

int platform_save_check(const char *path, char digest[17], long long *bytes) {
    *bytes = 0;
    std::snprintf(digest, 17, "%s", kNoFileDigest);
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
    // Held open until the publish decides, or the next check.
    note_checked(fd);
    struct stat st;
    if (fstat(fd, &st) == 0) *bytes = st.st_size;
    digest_of_fd(fd, digest);
    // An empty file is a free name's claim: nothing there.
    return std::strcmp(digest, kNoFileDigest) != 0;
}

int platform_save_check_read(const char *path) { return path && is_open_file(t_checked.fd, path); }
