// Battery saves of the cartridge SRAM: the start reads what the save folder
// holds and takes one decision over it (which file the SRAM comes from, and
// what is kept, set aside or written before play); the exit writes the SRAM
// through the crash-safe replace that keeps the previous save as ".bak".
#include "play/battery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/folder_lock.h"
#include "platform/platform_file.h"
#include "platform/save_lineage.h"
#include "play/battery_kept.h"
#include "play/battery_watch.h"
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

// The files a start reads, newest first: a temp file of save.srm that a
// write left whole when its run was killed before the rename and that
// follows the save.srm there (it was about to become save.srm), save.srm,
// save.srm.bak, and the older per-title file.
struct HeldFolder {
    HeldFile unfinished, save, backup, legacy;
};

// Where this run's battery RAM comes from, and what the start does to the
// folder before play; the exit follows keep_save and keep_backup.
struct BatteryStart {
    enum Source { Blank, FromUnfinished, FromSave, FromBackup, FromLegacy } source = Blank;
    bool set_save_aside = false;  // a cut save.srm is moved to save.srm.damaged-N
    bool write_save_now = false;  // what was loaded is written as save.srm before play
    bool keep_save = false;       // save.srm is never written in this run
    bool keep_backup = false;     // save.srm.bak is never rotated over in this run
};

// The rule the start and the exit keep between them, with any number of
// copies of the game on one saves folder: after any run, however it ends (a
// normal exit, a kill or a stop at any moment, a crash, a write that
// fails), the folder holds every whole save that a run loaded, finished
// writing or found there, or a save built from it: at save.srm, at
// save.srm.bak, under a name of its own that a line gave (save.srm.replaced-N,
// .unfinished-N, .damaged-N), or at its temp file's name while a running
// copy still writes it or where the folder takes no lock and its writer's
// fate is unknown (a line then names it), or at its temp file's name where
// that cannot be read (a line names it, with why, and says when it may hold
// a save newer than the one loaded); and the next start
// loads the newest whole save it may: the save.srm there, or the whole save
// a killed write left to replace that save.srm. Where the folder held no
// whole save, the same holds for the longest cut save data. No start begins
// from nothing while the folder holds save data this rule could load, and a
// file the run tried to read and could not is never rotated, renamed away
// or written over.
//
// A whole save holds at least the battery RAM's bytes (a longer one is read
// as far as the RAM goes). The start loads the newest whole file of
// HeldFolder; without one, the longest cut one (of equal lengths the newer),
// as far as it goes. A cut save.srm is set aside as save.srm.damaged-N (its
// bytes stay there), and only by the write that puts what this start loaded
// in its place, once those bytes are whole on disk: a run that ends before
// its exit write still leaves save.srm whole, and a write that fails leaves
// the cut file where it was, for the next write or start. What is loaded
// from the per-title file while nothing is at save.srm becomes save.srm at
// once too. An unreadable save.srm or backup is kept as it is: the first is
// never written, the second never rotated over. The exit writes the new
// save whole before it touches the older ones, and gives the backup its own
// copy, so a write that fails changes nothing and no moment leaves
// save.srm and save.srm.bak one file (see file_write_atomic).
//
// Temp files. Every write of save.srm or of its backup holds a lock on its
// own temp file from the temp's creation until its rename or removal. A
// start loads, moves or removes only a temp whose lock it takes, whether it
// is alone or beside a running copy: one that another running copy holds is
// that copy's. Where the file system takes no lock at all, the writer that
// the temp's name marks decides (see platform_take_save_temp): a temp whose
// writer is known gone (which only a start on its machine, boot and pid
// namespace can know) is judged as if its lock were taken, one whose writer
// runs is that copy's; one from another machine, boot or pid namespace, or
// whose name carries no mark that parses, stays where it is, read only, and
// a line says what it holds (a whole save newer than the one loaded, and
// how to play it, ...). Where such a temp is the only whole save in the
// folder the start loads a copy of its bytes, leaves it at its name and
// says so. Every temp is listed, whatever its name holds after
// "save.srm.tmp-". A taken temp is judged by what the files hold, never by their
// times, which a copy, a restore or a clock change sets at will: its name
// carries the digest of the save it was built from, the save.srm it was
// written to replace (or, for the exit's save of a run whose start loaded a
// temp it could not put at save.srm, that temp's save). One that
// never became whole is removed (no write finished it). A whole one follows
// the folder when that is the save.srm there (or, with no whole save.srm,
// the backup: a kill after the backup's copy), or when it was built on
// another temp that does: it holds that temp's save and a session more.
// The last of the longest such line is the newest whole save: the start
// loads it and puts it at save.srm at once, and the temps of its line go;
// where that fails they stay at their names, locked for the run, so that a
// later start loads it again, and the exit's save, built from it, removes
// them. Of two saves built from the same one on different lines, which was
// written last their bytes cannot tell: the one not loaded is set aside
// with a line that says so and names both. A whole temp whose
// bytes are a whole save already in place (save.srm, the backup, the
// per-title file, the temp loaded) is a duplicate, a start killed in its own
// publish leaves one, and is removed without a word. Any other whole temp (a
// save.srm written or restored since, or a temp named by an older build,
// which says nothing of what it replaced) is set aside as
// save.srm.unfinished-N and said, and loaded only where the folder holds no
// other whole save. A temp of the backup is a copy of a save still in place
// and is removed once taken. A start told that the folder is in use first
// waits a few seconds for the other copy's start to end; where that copy's
// start goes on meanwhile and takes a temp or writes save.srm after this
// start read the folder, this start reads it again and plays what it holds
// then. Its exit compares save.srm with what its start found or wrote,
// never with what save.srm holds once the start is over.
//
// Every publish, the start's as well as the exit's, checks as its last step
// before the rename that save.srm is still what it began from: the bytes
// the start found or left, which its temp's name records (the same bytes
// are the same save however they were written). Another save found there is
// kept as save.srm.replaced-N and named in a line, and the new save then
// replaces save.srm without rotating that one into the backup (see
// battery_watch_keep_replaced). The check, the backup and the rename happen
// under save.srm's publish lock, which every copy's publish of it takes (see
// platform_write_file_atomic): another copy's save lands before the check or
// after the rename, never between. A publish that cannot have the lock
// within a few seconds (another copy stopped inside its own) keeps its save
// whole at its temp name and says so; the next start judges it as above.
BatteryStart battery_start_plan(const HeldFolder &f) {
    BatteryStart plan;
    // A folder at the backup's name is never replaced by a file anyway: the
    // writer says so and writes the save without a backup.
    plan.keep_backup = f.backup.held == Held::Unreadable && !f.backup.folder;
    plan.keep_save = f.save.held == Held::Unreadable;
    const HeldFile *newest_first[] = {&f.unfinished, &f.save, &f.backup, &f.legacy};
    const BatteryStart::Source sources[] = {BatteryStart::FromUnfinished, BatteryStart::FromSave,
                                            BatteryStart::FromBackup, BatteryStart::FromLegacy};
    size_t longest_cut = 0;
    for (int i = 0; i < 4; i++) {
        const HeldFile &file = *newest_first[i];
        if (file.held == Held::Whole) {
            plan.source = sources[i];
            break;
        }
        if (file.held == Held::Cut && file.data.size() > longest_cut) {
            longest_cut = file.data.size();
            plan.source = sources[i];
        }
    }
    plan.set_save_aside = f.save.held == Held::Cut;
    plan.write_save_now =
        plan.set_save_aside || (f.save.held == Held::Missing && plan.source == BatteryStart::FromLegacy);
    return plan;
}

Cart *battery_cart() {
    Cart *cart = g_snes ? g_snes->cart : nullptr;
    return cart && cart->sram && cart->sram_size ? cart : nullptr;
}

// A temp file of save.srm or of its backup whose lock this start took, as
// read.
struct TakenTemp {
    std::string path;
    int fd = -1;             // holds the lock
    bool follows = false;    // built from the save.srm there (or the backup), at once or through other temps
    std::string built_from;  // the digest its name records: of the save its write was built from
    char digest[17] = "";    // of its own bytes
    HeldFile held;
};

void release_temp(TakenTemp &t) {
    platform_release_save_temp(t.fd);
    t.fd = -1;
}

void remove_temp(TakenTemp &t) {
    if (t.fd >= 0) unlink(t.path.c_str());
    release_temp(t);
}

struct BatteryState {
    bool keep_save;    // save.srm could not be read at start (or not set aside): never written
    bool keep_backup;  // save.srm.bak could not be read at start: never rotated over
    bool cut_save;     // a cut save.srm is still in place: the write that replaces it sets it aside
    TakenTemp loaded;  // a temp the start loaded but could not put at save.srm: the exit's save replaces it
    std::vector<TakenTemp> built_on;  // the temps `loaded` was built on, which go with it
} g_battery;

// Lets go of the loaded temp and the ones it was built on (removed: a save
// built from them is in place).
void end_loaded(bool remove) {
    g_battery.built_on.push_back(std::move(g_battery.loaded));
    for (TakenTemp &t : g_battery.built_on) {
        if (remove) remove_temp(t);
        else release_temp(t);
    }
    g_battery.built_on.clear();
    g_battery.loaded = TakenTemp{};
}

// What a save file holds, read from its start through `fd`.
HeldFile read_held_from(int fd, size_t sram_bytes) {
    HeldFile f;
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
    f = read_held_from(fd, sram_bytes);
    close(fd);
    // An empty file is the claim of a move to the free name (a kill inside
    // that move leaves it): no save, and nothing there, as the writer
    // takes it.
    if (f.held == Held::Cut && f.bytes == 0) return HeldFile{};
    return f;
}

// True when both are whole saves of the same bytes.
bool same_save(const HeldFile &a, const HeldFile &b) {
    return a.held == Held::Whole && b.held == Held::Whole && a.bytes == b.bytes &&
           a.bytes == (long long)a.data.size() && a.data == b.data;
}

// The older file named after the title id, when the title has one and the
// saves live in "saves".
bool legacy_path(char *legacy, size_t legacy_size, const char *path) {
    const GameInfo *g = runtime_game_info();
    if (!g || !g->title_id || !g->title_id[0] || std::strcmp(SAVESTATE_DIR, "saves") != 0) return false;
    std::snprintf(legacy, legacy_size, "saves/%s.srm", g->title_id);
    return std::strcmp(legacy, path) != 0;
}

const char *file_name_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A toast shows its first 31 characters whole on the picture: what tells
// the case apart comes first, the file it names after the colon.
void toast(const std::string &text) { osd_toast(text.c_str(), 10000); }

// The start's files by name, and which one it loads.
struct StartFiles {
    const char *path;  // save.srm
    std::string backup_path;
    char unfinished_path[PATH_MAX];
    char legacy[64];
    HeldFolder held;
    BatteryStart plan;

    const HeldFile *source() const {
        switch (plan.source) {
        case BatteryStart::FromUnfinished: return &held.unfinished;
        case BatteryStart::FromSave: return &held.save;
        case BatteryStart::FromBackup: return &held.backup;
        case BatteryStart::FromLegacy: return &held.legacy;
        case BatteryStart::Blank: break;
        }
        return nullptr;
    }
    bool source_cut() const { return source() && source()->held == Held::Cut; }

    // What the start loaded, for the end of its lines ("the backup ... was
    // loaded"); the cut save.srm's own bytes are said apart.
    std::string loaded() const {
        std::string tail = source_cut() ? " was loaded as far as it goes" : " was loaded";
        switch (plan.source) {
        case BatteryStart::FromUnfinished:
            return std::string("the whole save that an unfinished write left, ") + unfinished_path + "," + tail;
        case BatteryStart::FromSave: return "its bytes are loaded as far as they go";
        case BatteryStart::FromBackup: return "the backup " + backup_path + tail;
        case BatteryStart::FromLegacy: return std::string("the older file ") + legacy + tail;
        case BatteryStart::Blank: break;
        }
        return "no other save was there to load";
    }

    // The first words of the start's toast after a damaged save.srm.
    const char *damaged_toast() const {
        if (held.backup.held == Held::Unreadable && held.backup.folder) return "save.srm damaged, .bak a folder";
        switch (plan.source) {
        case BatteryStart::FromUnfinished: return "save.srm damaged, newer loaded";
        case BatteryStart::FromSave: return "save.srm damaged, partly loaded";
        case BatteryStart::FromBackup: return "save.srm damaged, backup loaded";
        case BatteryStart::FromLegacy: return "save.srm damaged, legacy loaded";
        case BatteryStart::Blank: break;
        }
        return "save.srm damaged, none loaded";
    }
};

// The temp files of save.srm that earlier writes left, as the start judges
// them: the one loaded, the whole ones set aside, and the ones that stay
// where the folder takes no lock and no one can tell whether their writer
// still runs (read, never moved). `loaded_stays`: the one loaded is such a
// temp, the only whole save in the folder; it holds no lock and stays.
struct StartTemps {
    bool left_meanwhile = false;  // a temp listed left its name before it could be taken
    TakenTemp loaded;
    std::vector<TakenTemp> built_on;  // the temps the loaded one was built on, newest first: its save holds theirs
    std::vector<TakenTemp> set_aside;
    std::vector<TakenTemp> stayed;
    std::vector<TakenTemp> unreadable;  // whose lock it took (or could not open), but could not read: they stay
    bool loaded_stays = false;
};

struct ListedTemp {
    std::string path, follows;
};

// Every temp file of writes of `path`.
std::vector<ListedTemp> list_temps(const std::string &path) {
    std::vector<ListedTemp> temps;
    platform_list_save_temps(
        path.c_str(),
        [](const PlatformSaveTemp *temp, void *list) {
            static_cast<std::vector<ListedTemp> *>(list)->push_back({temp->path, temp->follows});
        },
        &temps);
    return temps;
}

const char kNoLock[] = "it takes no lock, so the game cannot tell whether another copy of it is still writing it";

// Takes the temp's lock (see platform_take_save_temp); the result says
// whether it is this start's to decide.
int take_temp(const std::string &path, TakenTemp &t) {
    t.path = path;
    return platform_take_save_temp(path.c_str(), &t.fd);
}

// The whole temps as saves built one on another: each one's name records
// the digest of the save its write was built from, so one whose record is
// another's digest holds that one's save and a session more. `on[i]` is the
// temp i was built on (or -1), `depth[i]` how many saves its line holds
// from the first temp on, `rooted[i]` whether that line begins at the save
// in place (the temp's own `follows`).
struct Lineage {
    std::vector<int> on, depth;
    std::vector<bool> rooted;
};

Lineage lineage_of(const std::vector<TakenTemp> &whole) {
    const int n = (int)whole.size();
    Lineage l{std::vector<int>(n, -1), std::vector<int>(n, 1), std::vector<bool>(n, false)};
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n && l.on[i] < 0; j++)
            if (j != i && whole[j].digest[0] && whole[i].built_from == whole[j].digest) l.on[i] = j;
    for (int i = 0; i < n; i++) {
        // A line is never longer than the temps there are; equal bytes
        // named after each other end it there.
        int at = i, steps = 0;
        bool rooted = whole[i].follows;
        while (l.on[at] >= 0 && steps < n) {
            at = l.on[at];
            steps++;
            rooted = rooted || whole[at].follows;
        }
        l.depth[i] = steps + 1;
        l.rooted[i] = rooted;
    }
    return l;
}

// Reads every temp file of save.srm whose lock it takes and picks the one to
// load (see the rule above battery_start_plan). A temp that never became
// whole is removed, one that repeats a whole save in place too; one that
// cannot be read is left as it is, for the start to name. Of the whole ones, the one loaded is the
// last of the longest line of saves built from the save in place (a save
// built on another holds it): the temps of its line stay locked with it,
// for the write that puts it in place to remove. Saves built from the same
// one on other lines are set aside: which was written last their bytes
// cannot tell, and the start says so. The loaded and set-aside ones stay
// locked.
StartTemps judge_temps(const char *path, const HeldFolder &held, size_t sram_bytes) {
    StartTemps t;
    char save_digest[17], backup_digest[17];
    const bool save_read = platform_file_digest(path, save_digest);
    const bool backup_read = platform_file_digest((std::string(path) + ".bak").c_str(), backup_digest);
    const bool save_whole = held.save.held == Held::Whole;
    std::vector<TakenTemp> whole;
    for (const ListedTemp &listed : list_temps(path)) {
        TakenTemp temp;
        const int taken = take_temp(listed.path, temp);
        const std::string &f = listed.follows;
        temp.built_from = f;
        temp.follows = !f.empty() && ((save_read && f == save_digest) ||
                                      (!save_whole && held.backup.held == Held::Whole && backup_read &&
                                       f == backup_digest));
        if (taken == PLATFORM_TEMP_NO_LOCK) {
            // Read only, to say what it holds: it stays where it is.
            temp.held = read_held(listed.path, sram_bytes);
            t.stayed.push_back(std::move(temp));
            continue;
        }
        if (taken == PLATFORM_TEMP_UNREADABLE) {
            temp.held.held = Held::Unreadable;
            temp.held.reason = std::strerror(errno);
            t.unreadable.push_back(std::move(temp));
            continue;
        }
        t.left_meanwhile = t.left_meanwhile || taken == PLATFORM_TEMP_GONE;
        if (taken != PLATFORM_TEMP_TAKEN) continue;
        temp.held = read_held_from(temp.fd, sram_bytes);
        if (temp.held.held != Held::Whole) {
            if (temp.held.held == Held::Cut) {
                remove_temp(temp);
            } else {
                release_temp(temp);
                t.unreadable.push_back(std::move(temp));
            }
            continue;
        }
        if (!platform_file_digest(temp.path.c_str(), temp.digest)) temp.digest[0] = 0;
        whole.push_back(std::move(temp));
    }
    const Lineage lineage = lineage_of(whole);
    for (size_t i = 0; i < whole.size(); i++) whole[i].follows = lineage.rooted[i];
    // Without another whole save, a whole temp is the save to load however
    // it was named.
    const bool other_whole =
        save_whole || held.backup.held == Held::Whole || held.legacy.held == Held::Whole;
    int load = -1;
    for (int i = 0; i < (int)whole.size(); i++)
        if ((whole[i].follows || !other_whole) &&
            (load < 0 || (whole[i].follows && !whole[load].follows) ||
             (whole[i].follows == whole[load].follows && lineage.depth[i] > lineage.depth[load])))
            load = i;
    std::vector<bool> in_line(whole.size(), false);
    if (load >= 0) {
        std::vector<int> line;  // the loaded one, then the ones it was built on
        for (int at = load; at >= 0 && !in_line[at]; at = lineage.on[at]) {
            in_line[at] = true;
            line.push_back(at);
        }
        for (size_t k = 1; k < line.size(); k++) t.built_on.push_back(std::move(whole[line[k]]));
        t.loaded = std::move(whole[load]);
    } else if (!other_whole) {
        // No start begins from nothing while a whole save sits in the
        // folder: a temp that stays is loaded (one made to replace the
        // save.srm there first), read only and left at its name.
        const TakenTemp *pick = nullptr;
        for (const TakenTemp &temp : t.stayed)
            if (temp.held.held == Held::Whole && (!pick || (temp.follows && !pick->follows))) pick = &temp;
        if (pick) {
            t.loaded.path = pick->path;
            t.loaded.follows = pick->follows;
            t.loaded.held = pick->held;
            t.loaded_stays = true;
        }
    }
    for (size_t i = 0; i < whole.size(); i++) {
        if (in_line[i]) continue;
        TakenTemp &temp = whole[i];
        bool duplicate = same_save(temp.held, held.save) || same_save(temp.held, held.backup) ||
                         same_save(temp.held, held.legacy) || same_save(temp.held, t.loaded.held);
        for (const TakenTemp &kept : t.set_aside) duplicate = duplicate || same_save(temp.held, kept.held);
        for (const TakenTemp &kept : t.built_on) duplicate = duplicate || same_save(temp.held, kept.held);
        if (duplicate) remove_temp(temp);
        else t.set_aside.push_back(std::move(temp));
    }
    return t;
}

// Lets go of the temps judged, each left where it is, for the start to
// judge them again.
void release_temps(StartTemps &t) {
    release_temp(t.loaded);
    for (TakenTemp &temp : t.built_on) release_temp(temp);
    for (TakenTemp &temp : t.set_aside) release_temp(temp);
}

// Names a temp that cannot be read, with why; one written to replace the
// save.srm there may hold a newer save than the one loaded, which is said
// too (and shown, as the player then plays the older one). `stays` says why
// it is left where it is.
void say_unreadable_temp(const TakenTemp &temp, const char *stays) {
    std::fprintf(stderr, "%s cannot be read (%s) and stays where it is%s: %s\n", temp.path.c_str(),
                 temp.held.reason.c_str(),
                 temp.follows ? "; it was written to replace the save.srm there, so it may hold a save newer than "
                                "the one loaded"
                              : "; it was made to replace another save.srm than the one there (or by an older version "
                                "of the game) and may hold a save kept nowhere else",
                 stays);
    if (temp.follows) toast("Newer save unreadable, kept");
}

const char kReadLater[] = "a later start that can read it keeps it";

// Says what each temp that stays where the folder takes no lock holds, and
// how to play it where it is a whole save the start did not load.
void say_stayed_temps(const StartTemps &t, const HeldFolder &held) {
    for (const TakenTemp &temp : t.stayed) {
        const char *path = temp.path.c_str();
        const HeldFile &h = temp.held;
        if (t.loaded_stays && temp.path == t.loaded.path)
            std::fprintf(stderr, "%s holds the only whole save in the folder; it was loaded and stays where it is: %s\n",
                         path, kNoLock);
        else if (same_save(h, held.save) || same_save(h, held.backup) || same_save(h, held.legacy) ||
                 same_save(h, t.loaded.held))
            std::fprintf(stderr, "%s holds the same save as one in place; it stays where it is: %s\n", path, kNoLock);
        else if (h.held == Held::Whole && temp.follows)
            std::fprintf(stderr,
                         "%s holds a whole save newer than the one loaded; to play it, close every copy of the game "
                         "and rename it to save.srm\n",
                         path);
        else if (h.held == Held::Whole)
            std::fprintf(stderr,
                         "%s holds a whole save made to replace another save.srm than the one loaded (or by an older "
                         "version of the game); to play it instead, close every copy of the game and rename it to "
                         "save.srm\n",
                         path);
        else if (h.held == Held::Cut)
            std::fprintf(stderr, "%s holds part of a save whose write did not finish; it stays where it is: %s\n", path,
                         kNoLock);
        else
            say_unreadable_temp(temp, kNoLock);
    }
}

// The temps of the backup: copies of a save still in place, whose write
// never got to its renames.
void sweep_backup_temps(const std::string &backup_path) {
    for (const ListedTemp &listed : list_temps(backup_path)) {
        TakenTemp temp;
        const int taken = take_temp(listed.path, temp);
        if (taken == PLATFORM_TEMP_TAKEN) remove_temp(temp);
        if (taken == PLATFORM_TEMP_NO_LOCK)
            std::fprintf(stderr, "%s holds a copy of a save in place for its backup; it stays where it is: %s\n",
                         listed.path.c_str(), kNoLock);
    }
}

// Gives a whole temp file a name of its own beside save.srm, says so, and
// lets its lock go. One built from the same save as `loaded` (the temp the
// start loaded) is said with it: which of the two was written last their
// bytes cannot tell.
void set_temp_aside(const char *path, TakenTemp &temp, const std::string &loaded) {
    const std::string why =
        temp.follows ? ", built from the same save as the one loaded, " + loaded +
                           "; which of the two was written last cannot be told from what they hold, so both are kept"
                     : ", made to replace another save.srm than the one there (or by an older version of the game)";
    char kept[PATH_MAX];
    if (platform_keep_aside_as(temp.path.c_str(), path, "unfinished", kept, sizeof kept) != PLATFORM_FILE_OK) {
        std::fprintf(stderr, "%s holds the whole save of a write that did not finish%s; it cannot be set aside (%s) "
                             "and stays where it is\n",
                     temp.path.c_str(), why.c_str(), std::strerror(errno));
    } else {
        std::fprintf(stderr, "%s holds the whole save of a write that did not finish%s; it is kept as %s\n",
                     temp.path.c_str(), why.c_str(), kept);
        toast(std::string("Unfinished save kept: ") + file_name_of(kept));
    }
    release_temp(temp);
}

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

// The step of the write that replaces a cut save.srm, once the new bytes
// are whole on disk: the cut file moves to save.srm.damaged-N.
struct SetAside {
    const char *path;
    char kept[160];
    int error;  // why it could not be moved, or 0
};

// Another save put at save.srm since the start read the cut one is kept
// under a name of its own instead (it is no cut file).
int set_cut_save_aside(void *context, const char *follows) {
    SetAside *a = static_cast<SetAside *>(context);
    const int replaced = battery_watch_keep_replaced(follows);
    if (replaced != BATTERY_WATCH_SAME_FILE) return replaced == BATTERY_WATCH_KEPT_ASIDE;
    if (platform_keep_aside(a->path, "damaged", a->kept, sizeof a->kept) == PLATFORM_FILE_OK) return 1;
    a->error = errno;
    return 0;
}

// The last look at save.srm before a new save takes its name, for a write
// that keeps no backup.
int publish_unless_refused(void *, const char *follows) {
    return battery_watch_keep_replaced(follows) != BATTERY_WATCH_NOT_WRITTEN;
}

bool is_link(const char *path) {
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// Writes the SRAM as save.srm in place of a cut one, which is set aside by
// the write itself. A link at save.srm is set aside first (the file it
// names stays where it is), as the writer would replace the file behind
// it. 1 when written, 0 when the write failed before anything moved (the
// cut file stays; errno says why), -1 when the cut file cannot be moved.
int replace_cut_save(const char *path, const Cart *cart, SetAside *aside) {
    *aside = SetAside{path, "", 0};
    if (is_link(path)) {
        if (!set_cut_save_aside(aside, nullptr)) return aside->error ? -1 : 0;
        return platform_write_save_atomic(path, cart->sram, cart->sram_size, nullptr, publish_unless_refused,
                                          nullptr) == PLATFORM_FILE_OK;
    }
    int stage = 0;
    if (platform_write_save_atomic(path, cart->sram, cart->sram_size, &stage, set_cut_save_aside, aside) ==
        PLATFORM_FILE_OK)
        return 1;
    if (aside->error) {
        errno = aside->error;
        return -1;
    }
    return 0;
}

// Puts what the start loaded in a cut save.srm's place and says so; true
// when it is there.
bool mend_cut_save(StartFiles &f, const Cart *cart) {
    const char *path = f.path;
    const long long bytes = f.held.save.bytes;
    const size_t sram_bytes = cart->sram_size;
    SetAside aside;
    saves_dir_ensure();
    int written = replace_cut_save(path, cart, &aside);
    const int err = errno;
    if (aside.kept[0]) {
        std::fprintf(stderr,
                     "Error reading %s: it holds %lld bytes, not the %zu of the battery RAM; it is kept as %s and %s\n",
                     path, bytes, sram_bytes, aside.kept, f.loaded().c_str());
        // Set aside, but the write failed after: nothing is at save.srm
        // now, and the exit writes it anew.
        if (written == 0)
            std::fprintf(stderr, "Unable to write %s: %s\n", path, std::strerror(err));
        else if (f.plan.source == BatteryStart::FromLegacy)
            std::fprintf(stderr, "[saves] migrated legacy %s -> %s\n", f.legacy, path);
        toast(std::string(f.damaged_toast()) + ": kept as " + file_name_of(aside.kept));
        return written != 0;
    }
    if (written == 0) {
        // Nothing moved: the exit's save takes the cut file's place the same way.
        g_battery.cut_save = true;
        std::fprintf(stderr,
                     "Error reading %s: it holds %lld bytes, not the %zu of the battery RAM; %s, but it cannot be "
                     "written in its place (%s); the file stays until a save can replace it\n",
                     path, bytes, sram_bytes, f.loaded().c_str(), std::strerror(err));
        toast(f.damaged_toast());
        return false;
    }
    g_battery.keep_save = true;
    bool other = f.plan.source != BatteryStart::FromSave && f.plan.source != BatteryStart::Blank;
    std::fprintf(stderr,
                 "Error reading %s: it holds %lld bytes, not the %zu of the battery RAM, and cannot be set aside "
                 "(%s); the file is kept and this run's battery save is not written%s%s\n",
                 path, bytes, sram_bytes, std::strerror(err), other ? "; " : "", other ? f.loaded().c_str() : "");
    toast("save.srm damaged, not saved: it cannot be moved aside");
    return false;
}

// A write's look at save.srm before it keeps the previous save as the
// backup, and again as its last step before the rename.
int rotate_unless_replaced(void *rotate, const char *follows) {
    const int replaced = battery_watch_keep_replaced(follows);
    if (replaced == BATTERY_WATCH_NOT_WRITTEN) return -1;
    return replaced == BATTERY_WATCH_SAME_FILE && *static_cast<bool *>(rotate) ? 1 : 0;
}

// Writes the battery RAM as save.srm, with the last look at save.srm before
// the rename: keeping the previous save as the backup when `rotate`, else
// replacing save.srm alone (a backup the start could not read is never
// rotated over, nor a save another program put at save.srm, which is kept
// under a name of its own). False when it failed, which is said.
bool write_save(const char *path, const Cart *cart, bool rotate) {
    // A save built from a temp the start loaded but could not put in place
    // names that temp's save as the one it was built from, so a start that
    // finds both knows which holds the other.
    const char *built_from = g_battery.loaded.fd >= 0 ? g_battery.loaded.digest : nullptr;
    return file_write_atomic_checked(path, cart->sram, cart->sram_size, built_from, rotate_unless_replaced, &rotate);
}

// The exit's first look at save.srm, and the set-aside of a save another
// copy put there, under save.srm's publish lock: a copy whose publish holds
// that lock has checked the file at the name and renames over it, so a
// move of that file away meanwhile would let its rename drop whatever took
// the free name since (this run's own save, say). Where another copy holds
// the lock past the wait, nothing moves now: the write's own step looks
// again under the lock. Where the folder takes no lock of any kind, the
// look goes on without one, as every publish there does.
int look_before_write(const char *path) {
    struct Look {
        int replaced = BATTERY_WATCH_SAME_FILE;
    } look;
    const auto step = [](void *context) {
        static_cast<Look *>(context)->replaced = battery_watch_keep_replaced(nullptr);
    };
    if (platform_under_publish_lock(path, step, &look) != PLATFORM_FILE_OK && errno != EWOULDBLOCK)
        look.replaced = battery_watch_keep_replaced(nullptr);
    return look.replaced;
}

// The end of a write of the exit's save: once it is in place, the temp the
// start loaded and could not put there goes, as this save was built from it.
int saved(int written) {
    if (written) end_loaded(true);
    return written;
}

}  // namespace

void srm_load(void) {
    Cart *cart = battery_cart();
    if (!cart) return;
    end_loaded(false);
    g_battery = BatteryState{};
    char path[128];
    std::snprintf(path, sizeof path, "%s/save.srm", SAVESTATE_DIR);
    const size_t sram_bytes = cart->sram_size;
    StartFiles f{};
    f.path = path;
    f.backup_path = std::string(path) + ".bak";
    const int lock = battery_watch_lock(path);
    const bool has_legacy = legacy_path(f.legacy, sizeof f.legacy, path);
    StartTemps temps;
    char found[17];  // what save.srm held while the start read the folder
    for (int look = 1;; look++) {
        platform_file_digest(path, found);
        f.held.save = read_held(path, sram_bytes);
        f.held.backup = read_held(f.backup_path, sram_bytes);
        if (has_legacy) {
            f.held.legacy = read_held(f.legacy, sram_bytes);
            // One that cannot be read is no save to offer, and nothing to keep: it is never written.
            if (f.held.legacy.held == Held::Unreadable) f.held.legacy = HeldFile{};
        }
        // Each temp carries its own writer's lock, so a start beside a running
        // copy judges them as well as one alone.
        temps = judge_temps(path, f.held, sram_bytes);
        // A start told that the folder is in use goes on once its bounded
        // wait runs out, while the other copy's start may still be deciding:
        // a temp that left its name since it was listed was taken by that
        // copy, and a save.srm that changed since it was read was written
        // by it. This start then reads what the folder holds now.
        char now[17];
        platform_file_digest(path, now);
        if ((!temps.left_meanwhile && !std::strcmp(found, now)) || look == 3) break;
        release_temps(temps);
    }
    std::snprintf(f.unfinished_path, sizeof f.unfinished_path, "%s", temps.loaded.path.c_str());
    f.held.unfinished = temps.loaded.held;
    sweep_backup_temps(f.backup_path);
    for (TakenTemp &temp : temps.set_aside) set_temp_aside(path, temp, temps.loaded.path);
    say_stayed_temps(temps, f.held);
    for (const TakenTemp &temp : temps.unreadable) say_unreadable_temp(temp, kReadLater);
    f.plan = battery_start_plan(f.held);
    g_battery.keep_save = f.plan.keep_save;
    g_battery.keep_backup = f.plan.keep_backup;
    if (const HeldFile *from = f.source()) load_into_sram(cart, *from);

    const HeldFile &save = f.held.save, &backup = f.held.backup;
    bool toasted = false;
    bool published = false;  // a loaded temp's bytes are at save.srm now
    bool wrote = false;      // this run's battery RAM is at save.srm now
    if (save.held == Held::Unreadable) {
        bool other = f.plan.source != BatteryStart::Blank;
        std::fprintf(stderr, "Error reading %s: %s; the file is kept and this run's battery save is not written%s%s\n",
                     path, save.reason.c_str(), other ? "; " : "", other ? f.loaded().c_str() : "");
        toast("save.srm unreadable, not saved: the file is kept");
        toasted = true;
    } else if (f.plan.set_save_aside) {
        published = wrote = mend_cut_save(f, cart);
        toasted = true;
    } else if (f.plan.source == BatteryStart::FromUnfinished && !temps.loaded_stays) {
        // The write the kill cut short is finished now, the backup made as
        // it would have been; a backup this start could not read is never
        // rotated over, as at the exit.
        saves_dir_ensure();
        published = wrote = write_save(path, cart, !g_battery.keep_backup);
        if (published)
            std::fprintf(stderr,
                         "%s holds the whole save of a write that did not finish, made to replace the %s there; it "
                         "was loaded and is %s now\n",
                         f.unfinished_path, path, path);
    } else if (save.held == Held::Missing && f.plan.source == BatteryStart::FromBackup) {
        if (backup.held == Held::Whole)
            std::fprintf(stderr, "%s is missing; the backup %s was loaded\n", path, f.backup_path.c_str());
        else
            std::fprintf(stderr,
                         "%s is missing; the backup %s holds %lld bytes, not the %zu of the battery RAM, and is "
                         "loaded as far as it goes\n",
                         path, f.backup_path.c_str(), backup.bytes, sram_bytes);
        toast(backup.held == Held::Whole ? "save.srm missing, backup loaded"
                                         : "save.srm missing, backup cut: loaded in part");
        toasted = true;
    } else if (f.plan.write_save_now) {
        // The per-title file becomes save.srm while nothing is there.
        saves_dir_ensure();
        wrote = platform_write_save_atomic(path, cart->sram, sram_bytes, nullptr, publish_unless_refused, nullptr) ==
                PLATFORM_FILE_OK;
        if (wrote)
            std::fprintf(stderr, "[saves] migrated legacy %s -> %s\n", f.legacy, path);
        else
            std::fprintf(stderr, "Unable to write %s: %s; the older file %s was loaded and is kept\n", path,
                         std::strerror(errno), f.legacy);
    }
    battery_watch_say_kept(wrote);
    if (f.plan.source == BatteryStart::FromUnfinished && !temps.loaded_stays) {
        // Loaded: its bytes are at save.srm, or it stays at its name, locked
        // while this run lasts, for the exit's save (built from it) to
        // replace, or for the next start to load again.
        if (published) {
            remove_temp(temps.loaded);
            for (TakenTemp &temp : temps.built_on) remove_temp(temp);
        } else {
            std::fprintf(stderr,
                         "%s holds the whole save of a write that did not finish; it was loaded but cannot be written "
                         "as %s, and stays where it is for the next start\n",
                         f.unfinished_path, path);
            if (!toasted) toast("Save loaded, cannot write it");
            toasted = true;
            g_battery.loaded = std::move(temps.loaded);
            g_battery.built_on = std::move(temps.built_on);
        }
    }
    if (backup.held == Held::Unreadable) report_kept_backup(path, backup, !g_battery.keep_save, !toasted);
    file_write_say_replaced();
    // Saves kept aside by earlier runs are named at every start; one whose
    // bytes are in place goes only while no other copy can be setting one
    // aside or putting one back.
    battery_kept_report(path, lock == PLATFORM_FOLDER_LOCK_HELD);
    if (wrote) platform_bytes_digest(cart->sram, sram_bytes, found);
    battery_watch_start(path, found, wrote ? (long long)sram_bytes : save.bytes);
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
    // A start that was told the folder is in use and found no share in time
    // takes it now at the latest, so a start while this write runs is told.
    platform_folder_join();
    const int replaced = look_before_write(path);
    if (replaced == BATTERY_WATCH_NOT_WRITTEN) return 0;
    saves_dir_ensure();
    if (g_battery.cut_save && replaced == BATTERY_WATCH_SAME_FILE) {
        // The cut save.srm the start could not replace: set aside by this
        // write once the new save is whole, never rotated over the backup.
        SetAside aside;
        int written = replace_cut_save(path, cart, &aside);
        if (written > 0) {
            g_battery.cut_save = false;
            std::fprintf(stderr, "The cut %s is kept as %s\n", path, aside.kept);
            return saved(1);
        }
        std::fprintf(stderr, "Unable to write %s: %s\n", path, std::strerror(errno));
        return 0;
    }
    // Asked again once the new bytes are whole: another copy of the game
    // may have written save.srm while this write waited (a stopped process,
    // a stalled drive); its save is kept aside then, never rotated.
    return saved(write_save(path, cart, !g_battery.keep_backup && replaced == BATTERY_WATCH_SAME_FILE));
}
