// Battery saves of the cartridge SRAM: the start reads what the save folder
// holds and takes one decision over it (which file the SRAM comes from, and
// what is kept, set aside or written before play); the exit writes the SRAM
// through the crash-safe replace that keeps the previous save as ".bak".
#include "play/battery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_file.h"
#include "play/file_write_atomic.h"
#include "play/osd.h"
#include "play/savestate.h"
#include "runtime/core/cart.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"

namespace {

// What one file of the save folder holds, as the start reads it. A link to
// nothing is nothing there, as the writer treats it.
enum class Held { Missing, Whole, Cut, Unreadable };

struct HeldFile {
    Held held = Held::Missing;
    long long bytes = 0;        // the file's size (whole or cut)
    std::vector<uint8_t> data;  // its first bytes, at most the battery RAM's size
    bool folder = false;        // unreadable: a folder stands there
    std::string reason;         // unreadable: why
};

// Where this run's battery RAM comes from, and what the start does to the
// folder before play; the exit follows keep_save and keep_backup.
struct BatteryStart {
    enum Source { Blank, FromSave, FromBackup } source = Blank;
    bool migrate = false;         // the older per-title file becomes save.srm first
    bool set_save_aside = false;  // a cut save.srm is moved to save.srm.damaged-N
    bool write_save_now = false;  // the backup's save is written as save.srm before play
    bool keep_save = false;       // save.srm is never written in this run
    bool keep_backup = false;     // save.srm.bak is never rotated over in this run
};

// The rule the start and the exit keep between them: after any run, however
// it ends (a normal exit, a kill at any moment, a crash, a write that fails),
// the newest whole save the folder held is still in the folder, and the next
// start loads it or a save built from it; a file the run tried to read and
// could not is never rotated, renamed away or written over.
//
// A whole save is a file that holds at least the battery RAM's bytes (a
// longer one is read as far as the RAM goes); save.srm is newer than
// save.srm.bak, which is newer than the per-title file. So: a whole save.srm
// is loaded. Without one, a whole backup is loaded; when save.srm is cut it
// is set aside first and the backup's save written as save.srm at once, so
// a run that ends before its exit write still leaves save.srm whole. A cut
// save without a whole backup is set aside and used as far as it goes (its
// bytes stay in the damaged file), as is a cut backup when save.srm is
// missing. An unreadable save.srm or backup is kept as it is: the first is
// never written, the second never rotated over. The per-title file is copied
// over only when nothing at all of save.srm is there: no save.srm, no
// backup and no damaged file. The exit writes the new save whole before it
// touches the older ones (see file_write_atomic), so a write that fails
// changes nothing.
BatteryStart battery_start_plan(const HeldFile &save, const HeldFile &backup, bool damaged, bool legacy) {
    BatteryStart plan;
    // A folder at the backup's name is never replaced by a file anyway: the
    // writer says so and writes the save without a backup.
    plan.keep_backup = backup.held == Held::Unreadable && !backup.folder;
    switch (save.held) {
    case Held::Whole: plan.source = BatteryStart::FromSave; break;
    case Held::Unreadable:
        plan.keep_save = true;
        if (backup.held == Held::Whole) plan.source = BatteryStart::FromBackup;
        break;
    case Held::Cut:
        plan.set_save_aside = true;
        plan.source = backup.held == Held::Whole ? BatteryStart::FromBackup : BatteryStart::FromSave;
        plan.write_save_now = backup.held == Held::Whole;
        break;
    case Held::Missing:
        if (backup.held == Held::Whole || backup.held == Held::Cut)
            plan.source = BatteryStart::FromBackup;
        else if (backup.held == Held::Missing && !damaged && legacy)
            plan.migrate = true;
        break;
    }
    return plan;
}

Cart *battery_cart() {
    Cart *cart = g_snes ? g_snes->cart : nullptr;
    return cart && cart->sram && cart->sram_size ? cart : nullptr;
}

struct BatteryState {
    bool keep_save;    // save.srm could not be read at start (or not set aside): never written
    bool keep_backup;  // save.srm.bak could not be read at start: never rotated over
} g_battery;

HeldFile read_held(const std::string &path, size_t sram_bytes) {
    HeldFile f;
    int status = PLATFORM_FILE_OK;
    int fd = platform_open_regular(path.c_str(), &status);
    if (fd < 0) {
        if (status == PLATFORM_FILE_MISSING) return f;
        int err = errno;
        struct stat st {};
        f.held = Held::Unreadable;
        f.folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        f.reason = status == PLATFORM_FILE_NOT_REGULAR ? platform_file_status_text(status) : std::strerror(err);
        return f;
    }
    f.data.resize(sram_bytes);
    size_t got = 0;
    int err = 0;
    while (got < sram_bytes) {
        ssize_t n = read(fd, f.data.data() + got, sram_bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    struct stat st {};
    f.bytes = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : static_cast<long long>(got);
    close(fd);
    if (err) {
        f.held = Held::Unreadable;
        f.reason = std::strerror(err);
        f.data.clear();
        return f;
    }
    f.data.resize(got);
    f.held = got == sram_bytes ? Held::Whole : Held::Cut;
    return f;
}

// True when an earlier run set a damaged save.srm aside in this folder.
bool damaged_save_present(const char *folder, const char *name) {
    DIR *dir = opendir(folder);
    if (!dir) return false;
    std::string prefix = std::string(name) + ".damaged-";
    bool found = false;
    while (struct dirent *e = readdir(dir))
        if (!std::strncmp(e->d_name, prefix.c_str(), prefix.size())) found = true;
    closedir(dir);
    return found;
}

// The older file named after the title id, when the title has one and it
// can be read.
bool read_legacy(char *legacy, size_t legacy_size, const char *path, std::string *bytes) {
    const GameInfo *g = runtime_game_info();
    if (!g || !g->title_id || !g->title_id[0] || std::strcmp(SAVESTATE_DIR, "saves") != 0) return false;
    std::snprintf(legacy, legacy_size, "saves/%s.srm", g->title_id);
    if (!std::strcmp(legacy, path)) return false;
    char *data = nullptr;
    size_t size = 0;
    bool ok = platform_read_regular_file(legacy, SAVESTATE_MAX_BYTES, &data, &size) == PLATFORM_FILE_OK;
    if (ok) bytes->assign(data, size);
    std::free(data);
    return ok;
}

const char *file_name_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A toast shows its first 31 characters whole on the picture: what tells
// the case apart comes first, the file it names after the colon.
void toast(const std::string &text) { osd_toast(text.c_str(), 10000); }

// Copies the source's bytes into the SRAM; a cut one leaves the rest of the
// SRAM as it was.
void load_into_sram(Cart *cart, const HeldFile &from) { std::memcpy(cart->sram, from.data.data(), from.data.size()); }

// The start's line and toast for an unreadable backup; a save.srm that could
// not be read said so already and is not written at all.
void report_kept_backup(const char *path, const HeldFile &backup, bool save_written, bool toast_free) {
    if (!save_written) return;
    if (backup.folder)
        std::fprintf(stderr, "%s.bak is a folder: the battery save is written without a backup\n", path);
    else
        std::fprintf(stderr,
                     "Error reading %s.bak: %s; it is kept as it is and the battery save is written without a "
                     "backup\n",
                     path, backup.reason.c_str());
    std::string name = std::string(file_name_of(path)) + ".bak";
    if (toast_free)
        toast((backup.folder ? "No backup kept: .bak a folder: " : "No backup kept: .bak unreadable: ") + name);
}

// Moves a cut save.srm aside and says what this run loads in its place.
// False when it cannot be moved: it then stays and is not written over.
bool set_cut_save_aside(const char *path, const HeldFile &save, const HeldFile &backup, bool from_backup,
                        size_t sram_bytes) {
    char kept[160];
    if (platform_keep_aside(path, "damaged", kept, sizeof kept) == PLATFORM_FILE_OK) {
        std::fprintf(stderr,
                     "Error reading %s: it holds %lld bytes, not the %zu of the battery RAM; it is kept as %s and "
                     "the backup %s.bak %s\n",
                     path, save.bytes, sram_bytes, kept, path, from_backup ? "was loaded" : "is left as it is");
        const char *what = backup.held == Held::Unreadable && backup.folder ? "save.srm damaged, .bak a folder"
                           : from_backup                                    ? "save.srm damaged, backup loaded"
                                                                            : "save.srm damaged, partly loaded";
        toast(std::string(what) + ": kept as " + file_name_of(kept));
        return true;
    }
    std::fprintf(stderr,
                 "Error reading %s: it holds %lld bytes, not the %zu of the battery RAM, and cannot be set aside "
                 "(%s); the file is kept and this run's battery save is not written%s%s%s\n",
                 path, save.bytes, sram_bytes, std::strerror(errno), from_backup ? "; the backup " : "",
                 from_backup ? path : "", from_backup ? ".bak was loaded" : "");
    toast("save.srm damaged, not saved: it cannot be moved aside");
    return false;
}

}  // namespace

void srm_load(void) {
    Cart *cart = battery_cart();
    if (!cart) return;
    g_battery = BatteryState{};
    char path[128];
    std::snprintf(path, sizeof path, "%s/save.srm", SAVESTATE_DIR);
    const std::string backup_path = std::string(path) + ".bak";
    const size_t sram_bytes = cart->sram_size;

    HeldFile save = read_held(path, sram_bytes);
    HeldFile backup = read_held(backup_path, sram_bytes);
    char legacy[64] = "";
    std::string legacy_bytes;
    bool legacy_found = save.held == Held::Missing && backup.held == Held::Missing &&
                        read_legacy(legacy, sizeof legacy, path, &legacy_bytes);
    BatteryStart plan = battery_start_plan(save, backup, damaged_save_present(SAVESTATE_DIR, "save.srm"), legacy_found);

    if (plan.migrate) {
        saves_dir_ensure();
        if (file_write_atomic(path, legacy_bytes.data(), legacy_bytes.size())) {
            std::fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, path);
            // The copy is what save.srm holds now, and is read as such.
            save = read_held(path, sram_bytes);
            plan = battery_start_plan(save, backup, false, false);
        }
    }

    g_battery.keep_save = plan.keep_save;
    g_battery.keep_backup = plan.keep_backup;
    bool from_backup = plan.source == BatteryStart::FromBackup;
    bool toasted = false;
    if (save.held == Held::Unreadable) {
        std::fprintf(stderr,
                     "Error reading %s: %s; the file is kept and this run's battery save is not written%s%s%s\n", path,
                     save.reason.c_str(), from_backup ? "; the backup " : "", from_backup ? path : "",
                     from_backup ? ".bak was loaded" : "");
        toast("save.srm unreadable, not saved: the file is kept");
        toasted = true;
    } else if (plan.set_save_aside) {
        toasted = true;
        if (!set_cut_save_aside(path, save, backup, from_backup, sram_bytes)) {
            g_battery.keep_save = true;
            plan.write_save_now = false;
        }
    } else if (save.held == Held::Missing && from_backup) {
        if (backup.held == Held::Whole)
            std::fprintf(stderr, "%s is missing; the backup %s was loaded\n", path, backup_path.c_str());
        else
            std::fprintf(stderr,
                         "%s is missing; the backup %s holds %lld bytes, not the %zu of the battery RAM, and is "
                         "loaded as far as it goes\n",
                         path, backup_path.c_str(), backup.bytes, sram_bytes);
        toast(backup.held == Held::Whole ? "save.srm missing, backup loaded"
                                         : "save.srm missing, backup cut: loaded in part");
        toasted = true;
    }

    if (plan.source == BatteryStart::FromSave)
        load_into_sram(cart, save);
    else if (from_backup)
        load_into_sram(cart, backup);

    // The cut save is gone from save.srm now; the backup's save takes its
    // place before play, so the folder holds a whole save.srm whatever ends
    // this run. Written without touching the backup (nothing is at save.srm
    // to rotate).
    if (plan.write_save_now) {
        saves_dir_ensure();
        if (platform_write_file_atomic(path, backup.data.data(), backup.data.size()) != PLATFORM_FILE_OK)
            std::fprintf(stderr, "Unable to write %s: %s; the backup %s is kept and loaded at the next start\n", path,
                         std::strerror(errno), backup_path.c_str());
    }
    if (backup.held == Held::Unreadable) report_kept_backup(path, backup, !g_battery.keep_save, !toasted);
}

int srm_save(void) {
    Cart *cart = battery_cart();
    if (!cart) return 1;
    char path[128];
    std::snprintf(path, sizeof path, "%s/save.srm", SAVESTATE_DIR);
    if (g_battery.keep_save) {
        std::fprintf(stderr, "Unable to write %s: it could not be read at start and is kept\n", path);
        return 0;
    }
    saves_dir_ensure();
    if (!g_battery.keep_backup) return file_write_atomic(path, cart->sram, cart->sram_size);
    // The backup this run could not read is never rotated over: the new save
    // replaces save.srm alone.
    if (platform_write_file_atomic(path, cart->sram, cart->sram_size) == PLATFORM_FILE_OK) return 1;
    std::fprintf(stderr, "Unable to write %s: %s\n", path, std::strerror(errno));
    return 0;
}
