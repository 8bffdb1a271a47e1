// The battery save's watch on save.srm between the start and the exit: the
// file's identity as the start left it, the saves folder's in-use lock, the
// notice during play and the set-aside before the exit's write. Reading and
// writing the save itself belong to the battery module.
#include "play/battery_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/folder_lock.h"
#include "platform/kept_copy.h"
#include "platform/platform_file.h"
#include "platform/save_lineage.h"
#include "play/osd.h"

namespace {

// What stands at save.srm: the size and the digest of what it holds, or
// nothing. A save at save.srm whose bytes equal the save this run loaded or
// last wrote is the same save, however it was written: in place, or as a new
// file renamed over it (as most sync tools write); its times say nothing
// either (a touch, a restore set them at will). A link is followed, as the
// save's reads and writes follow it.
struct SaveIdentity {
    bool present = false;
    off_t bytes = 0;
    char digest[17] = "";
};

// Read in one look at the file, which a publish's step notes as the file
// it checked (platform_save_check).
SaveIdentity identity_of(const char *path) {
    SaveIdentity id;
    long long bytes = 0;
    id.present = platform_save_check(path, id.digest, &bytes) != 0;
    id.bytes = (off_t)bytes;
    return id;
}

bool same_file(const SaveIdentity &a, const SaveIdentity &b) {
    if (!a.present || !b.present) return a.present == b.present;
    return a.bytes == b.bytes && !std::strcmp(a.digest, b.digest);
}

struct BatteryWatch {
    bool active = false;  // the start remembered save.srm
    bool told = false;    // the player has heard of the replacement
    std::string path;
    SaveIdentity start;   // save.srm as the start left it
    std::string kept;     // where the exit set a replaced save.srm aside
    bool kept_is_link = false;  // kept is a second name; save.srm still leads to the file
    bool start_kept = false;    // `start` is that other program's save, kept under its name already
    std::string by;             // who put the kept save there, as the lines say it
    std::vector<std::string> said;  // the lines of the keepings, said once the write ends
} g_watch;

// The saves folder whose lock this run takes, and whether another copy of
// the game used it when this run started.
std::string g_folder;
bool g_shared_at_start = false;

// Who put another save at save.srm, as far as this run can tell: another
// copy of the game where one uses the saves folder (its lock says so, at
// this run's start or now); else that or another program (a sync tool).
const char *replaced_by() {
    return g_shared_at_start || platform_folder_others() == 1 ? "another copy of the game"
                                                               : "another copy of the game or another program";
}

const char *file_name_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// Toasts show their first 31 characters whole: the case comes first.
void toast(const std::string &text) { osd_toast(text.c_str(), 10000); }

// True when what stands at save.srm now is not what the start left (or the
// last keeping found): another file stands there, or, for a write whose
// temp file records the digest `follows` of the bytes it began from, other
// bytes than those. A file gone since is no other program's save and needs
// no keeping. `now` is what the look found.
bool replaced_since_start(const char *follows, SaveIdentity &now) {
    now = identity_of(g_watch.path.c_str());
    if (!now.present) return false;
    if (!same_file(now, g_watch.start)) return true;
    if (!follows || !*follows || g_watch.start_kept) return false;
    return std::strcmp(now.digest, follows) != 0;
}

// Watches save.srm from the file there now.
void watch_from(const char *save_path) {
    g_watch = BatteryWatch{};
    if (!save_path || !*save_path) return;
    g_watch.active = true;
    g_watch.path = save_path;
    g_watch.start = identity_of(save_path);
}

// Why nothing that holds files is at `folder` (ENOTDIR for a file there),
// or 0 when a folder is there.
int no_folder_error(const std::string &folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

int battery_watch_lock(const char *save_path) {
    if (!save_path || !*save_path) return PLATFORM_FOLDER_LOCK_UNKNOWN;
    const std::string path = save_path;
    const size_t slash = path.rfind('/');
    g_folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int lock = platform_folder_lock(g_folder.c_str());
    g_shared_at_start = lock == PLATFORM_FOLDER_LOCK_BUSY;
    if (lock == PLATFORM_FOLDER_LOCK_BUSY) {
        std::fprintf(stderr,
                     "%s is in use by another copy of the game: both write %s when they exit; a %s that the other "
                     "copy writes first is kept under a name of its own\n",
                     g_folder.c_str(), save_path, file_name_of(path));
        std::fflush(stderr);
        toast("Saves in use by another copy");
        // The other copy may be in its own start, which decides the folder
        // alone: this one reads the folder once that is done. One held
        // longer (a stopped process) is not waited out; the share is taken
        // later.
        lock = platform_folder_wait(platform_lock_wait_ms());
    } else if (const int err = lock == PLATFORM_FOLDER_LOCK_UNKNOWN ? no_folder_error(g_folder) : 0) {
        // Nothing at the name holds files (it could not be made, or a file
        // stands there): no lock is not what is missing.
        std::fprintf(stderr, "%s is not a folder the game can use (%s): no battery save is read from it\n",
                     g_folder.c_str(), std::strerror(err));
        toast("Saves folder cannot be used");
    } else if (lock == PLATFORM_FOLDER_LOCK_UNKNOWN) {
        std::fprintf(stderr,
                     "%s takes no lock: the game cannot tell whether another copy of it uses the folder, and decides "
                     "only the unfinished writes of %s whose own lock it can take\n",
                     g_folder.c_str(), save_path);
        toast("Saves: cannot tell if shared");
    }
    // What the start reads is what its own writes expect to replace.
    watch_from(save_path);
    return lock;
}

void battery_watch_start(const char *save_path, const char *left_digest, long long left_bytes) {
    watch_from(save_path);
    if (!save_path || !*save_path) return;
    // Another copy's save at save.srm by now is never taken for this one's.
    SaveIdentity left;
    left.present = std::strcmp(left_digest, "0000000000000000") != 0;
    if (left.present) {
        left.bytes = (off_t)left_bytes;
        std::snprintf(left.digest, sizeof left.digest, "%s", left_digest);
    }
    if (left.present != g_watch.start.present || (left.present && std::strcmp(left.digest, g_watch.start.digest)))
        g_watch.start = left;
    // The start's decisions over the folder are made: copies that start
    // from now on join the lock and are told they are not alone.
    platform_folder_share();
}

void battery_watch_poll(uint32_t frame) {
    if (!g_watch.active || frame % 60 != 0) return;
    platform_folder_join();
    SaveIdentity now;
    if (g_watch.told || !replaced_since_start(nullptr, now)) return;
    g_watch.told = true;
    std::fprintf(stderr,
                 "%s was replaced by %s while the game runs; it is kept under a name of its own at exit and this "
                 "run's battery save is written as %s\n",
                 g_watch.path.c_str(), replaced_by(), g_watch.path.c_str());
    toast(std::string(file_name_of(g_watch.path)) + " replaced: kept at exit");
}

// The rule at exit: the file at save.srm that this run did not leave there
// (another program's whole save) is never rotated to .bak, where the next
// exit would drop it, and never written over. It gets a name of its own
// first and the new save then replaces save.srm without a rotation, so a
// kill at any moment leaves it whole at save.srm (which the next start
// loads) or under its new name; a write that fails leaves the folder as it
// was (battery_watch_end). Where the file system has no second names it is
// moved aside instead; when neither can be done nothing is written over it.
// The lines go to the log only: the window closes next, and the player saw
// the toast of the poll while it was open.
int battery_watch_keep_replaced(const char *follows) {
    // A few looks at most: each one that finds its move took another copy's
    // claim of the free name instead of the file it read looks again.
    for (int look = 0; look < 8; look++) {
        SaveIdentity now;
        if (!g_watch.active || !replaced_since_start(follows, now)) return BATTERY_WATCH_SAME_FILE;
        char kept[192];
        g_watch.by = replaced_by();
        // A save whose very bytes an earlier keeping holds already is not
        // kept twice: this run's save may replace it.
        if (platform_kept_copy_of(g_watch.path.c_str(), g_watch.path.c_str(), "replaced", kept, sizeof kept)) {
            g_watch.said.push_back(g_watch.path + " was replaced by " + g_watch.by +
                                   " while the game ran; it is kept already as " + kept);
            g_watch.start = now;
            g_watch.start_kept = true;
            return BATTERY_WATCH_KEPT_ASIDE;
        }
        g_watch.kept_is_link =
            platform_link_aside(g_watch.path.c_str(), "replaced", kept, sizeof kept) == PLATFORM_FILE_OK;
        if (!g_watch.kept_is_link) {
            if (platform_keep_aside(g_watch.path.c_str(), "replaced", kept, sizeof kept) != PLATFORM_FILE_OK) {
                if (errno == ENOENT) {
                    // Another copy moved it away meanwhile, keeping it under
                    // a name of its own: nothing is at save.srm to keep, and
                    // this run's save takes the name while it is free.
                    g_watch.start = SaveIdentity{};
                    g_watch.start_kept = true;
                    return BATTERY_WATCH_KEPT_ASIDE;
                }
                std::fprintf(stderr,
                             "%s was replaced by %s while the game ran and cannot be set aside (%s); it is kept and "
                             "this run's battery save is not written\n",
                             g_watch.path.c_str(), g_watch.by.c_str(), std::strerror(errno));
                return BATTERY_WATCH_NOT_WRITTEN;
            }
        }
        // The move took what stood at save.srm by then, which is not always
        // the file the look read (held open since, so known by its inode):
        // where another copy's move came between, it is that copy's file.
        // An empty one is its claim of the free name, no save: it goes from
        // the name this move gave it, and the look starts again. Any other
        // is a whole save that stood at save.srm, kept and said as it is.
        if (!platform_save_check_read(kept)) {
            now = identity_of(kept);
            if (!now.present) {
                unlink(kept);
                continue;
            }
        }
        g_watch.said.push_back(g_watch.path + " was replaced by " + g_watch.by + " while the game ran; it is kept as " +
                               kept);
        g_watch.kept = kept;
        // Asked again before the rename, only a later replacement counts:
        // the file set aside is the one kept, never what save.srm holds by
        // now (another copy's save that landed meanwhile is no file this run
        // checked).
        g_watch.start = now;
        g_watch.start_kept = true;
        return BATTERY_WATCH_KEPT_ASIDE;
    }
    std::fprintf(stderr,
                 "%s keeps changing while the game sets it aside; it is kept and this run's battery save is not "
                 "written\n",
                 g_watch.path.c_str());
    return BATTERY_WATCH_NOT_WRITTEN;
}

void battery_watch_say_kept(int written) {
    for (const std::string &line : g_watch.said)
        std::fprintf(stderr, "%s%s%s\n", line.c_str(), written ? " and this run's battery save is written as " : "",
                     written ? g_watch.path.c_str() : "");
    std::fflush(stderr);
    g_watch.said.clear();
}

void battery_watch_end(int saved) {
    battery_watch_say_kept(saved);
    // A write that failed left the other save at save.srm, with its second
    // name to drop, or moved away with save.srm's name free: it goes back
    // there by a move that never replaces, so a save another copy wrote at
    // save.srm meanwhile stays, and the set-aside one then stays at its
    // own name. Either way no save is lost.
    if (!saved && !g_watch.kept.empty()) {
        const char *path = g_watch.path.c_str(), *kept = g_watch.kept.c_str();
        if (g_watch.kept_is_link) {
            struct stat at_save {}, at_kept {};
            const bool still_there = stat(path, &at_save) == 0 && stat(kept, &at_kept) == 0 &&
                                     at_save.st_dev == at_kept.st_dev && at_save.st_ino == at_kept.st_ino;
            if (still_there && unlink(kept) == 0)
                std::fprintf(stderr, "%s is not written; the file %s put there stays at %s\n", path,
                             g_watch.by.c_str(), path);
        } else if (platform_move_to_free_name(kept, path) == PLATFORM_FILE_OK) {
            std::fprintf(stderr, "%s is not written; the file %s put there stays at %s\n", path, g_watch.by.c_str(),
                         path);
        } else if (errno == EEXIST) {
            std::fprintf(stderr,
                         "%s is not written, and another save took that name meanwhile; the file %s put there first "
                         "stays at %s\n",
                         path, g_watch.by.c_str(), kept);
        } else {
            std::fprintf(stderr,
                         "%s is not written; the file %s put there cannot go back to its name (%s) and stays at %s\n",
                         path, g_watch.by.c_str(), std::strerror(errno), kept);
        }
        std::fflush(stderr);
    }
    g_watch.active = false;
    g_watch.kept.clear();
    platform_folder_unlock();
}
