// The battery save's files across runs that end in every way: a generated
// table of what the save folder holds at the start (save.srm, save.srm.bak,
// the older per-title file) and how each run ends, three runs in a row of
// the real test host, each row checked against the rule the battery save
// keeps: the newest whole save the folder held (or, without one, the
// longest cut save data) is still there after any run, or a save built
// from it, the next start loads it, and a file the program could not read
// is never rotated, renamed away or written over.
//
// A write killed before its rename leaves the run's save in a temp file
// whose fate must come from what the files hold, never from their times:
// the endings that kill it there and then stamp the folder's files at will
// (all at one instant, the temp ahead of the clock or behind it) or restore
// an older save.srm beside the temp (cp -p keeps the older time) are rows
// too.
//
// The guest's save is one value: it reads battery RAM byte 0, adds one and
// fills all 8 KiB with it, so the value a run leaves is the value it loaded
// plus one and every save's line can be followed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/test_files.h"
#include "tests/support/host_run.h"

namespace {

const size_t kSram = 8192;
// The lines a row starts with, newest first; a cut file's bytes stand apart
// from every line so a save built from them is told from one built from a
// whole save.
const uint8_t kSaveValue = 0x40, kBackupValue = 0x20, kLegacyValue = 0x10, kCutSaveValue = 0x60, kCutBackupValue = 0x70;
// The older save a player restores beside a killed write's temp file.
const uint8_t kRestoredValue = 0x30;

enum class Save { Whole, Absent, Cut, Empty, Longer, Unreadable, Folder, DanglingLink };
enum class Backup { Absent, Whole, Cut, Unreadable, Folder };
enum class Ending {
    Normal,
    Killed,
    WriteFails,
    KilledInExitWrite,
    KilledInWriteThenStampedAtOnce,
    KilledInWriteThenTempAhead,
    KilledInWriteThenTempBehind,
    KilledInWriteThenOlderSaveRestored
};

// The endings whose run is killed once its exit write's temp file is whole,
// before the backup is made or the temp renamed.
bool killed_with_whole_temp(Ending e) { return e >= Ending::KilledInWriteThenStampedAtOnce; }

struct Row {
    Save save;
    Backup backup;
    bool legacy;
    Ending ending;
};

const char *name_of(Save s) {
    const char *names[] = {"whole", "absent", "cut", "empty", "longer", "unreadable", "folder", "dangling_link"};
    return names[(int)s];
}
const char *name_of(Backup b) {
    const char *names[] = {"absent", "whole", "cut", "unreadable", "folder"};
    return names[(int)b];
}
const char *name_of(Ending e) {
    const char *names[] = {"normal_exit",
                           "killed_after_start",
                           "exit_write_fails",
                           "killed_between_exit_renames_then_cut",
                           "killed_with_whole_temp_then_all_stamped_at_once",
                           "killed_with_whole_temp_then_temp_stamped_ahead",
                           "killed_with_whole_temp_then_temp_stamped_behind",
                           "killed_with_whole_temp_then_older_save_restored"};
    return names[(int)e];
}

// The per-title file can matter wherever save.srm holds no whole save;
// beside a whole one it is always there, as a player's folder that was
// migrated once keeps it. The exit's two renames (the backup's copy, then
// the new save.srm) come only where it may replace both files: a kill
// between them is a row only there.
std::vector<Row> all_rows() {
    std::vector<Row> rows;
    for (int s = 0; s <= (int)Save::DanglingLink; s++) {
        bool whole_save = (Save)s == Save::Whole || (Save)s == Save::Longer;
        bool save_kept = (Save)s == Save::Unreadable || (Save)s == Save::Folder;
        for (int b = 0; b <= (int)Backup::Folder; b++)
            for (bool legacy : {false, true}) {
                if (!legacy && whole_save) continue;
                bool backup_replaceable = (Backup)b != Backup::Unreadable && (Backup)b != Backup::Folder;
                for (int e = 0; e <= (int)Ending::KilledInWriteThenOlderSaveRestored; e++) {
                    if ((Ending)e == Ending::KilledInExitWrite && (save_kept || !backup_replaceable)) continue;
                    // A save.srm the run cannot read is never written: no temp.
                    if (killed_with_whole_temp((Ending)e) && save_kept) continue;
                    // cp does not write through a link to nothing.
                    if ((Ending)e == Ending::KilledInWriteThenOlderSaveRestored && (Save)s == Save::DanglingLink)
                        continue;
                    rows.push_back({(Save)s, (Backup)b, legacy, (Ending)e});
                }
            }
    }
    return rows;
}

std::string row_name(const Row &r) {
    return std::string("save_") + name_of(r.save) + "__backup_" + name_of(r.backup) +
           (r.legacy ? "__legacy" : "__no_legacy") + "__" + name_of(r.ending);
}

std::string row_test_name(const testing::TestParamInfo<Row> &info) { return row_name(info.param); }

void PrintTo(const Row &r, std::ostream *out) { *out << row_name(r); }

// The value of a whole save (at least the battery RAM's bytes, all of them
// one value), or -1.
int whole_value(const std::string &bytes) {
    if (bytes.size() < kSram) return -1;
    for (size_t i = 1; i < kSram; i++)
        if (bytes[i] != bytes[0]) return -1;
    return (uint8_t)bytes[0];
}

struct Entry {
    bool present = false;
    struct stat st {};
    std::string bytes;  // regular files only
};

Entry entry_at(const std::string &path) {
    Entry e;
    e.present = lstat(path.c_str(), &e.st) == 0;
    if (e.present && S_ISREG(e.st.st_mode)) e.bytes = read_file(path);
    return e;
}

class BatteryFolder : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        saves_ = box_.dir() + "/saves";
        save_ = saves_ + "/save.srm";
        backup_ = save_ + ".bak";
        legacy_ = saves_ + "/quorvane.srm";
        // Root reads any file: the program runs as another user, so that a
        // file of mode 000 is one it cannot read.
        if (getuid() == 0) {
            if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
            runner_ = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        }
        box_.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
        mkdir(saves_.c_str(), 0755);
    }

    void plant(const Row &r) {
        const std::string whole(kSram, (char)kSaveValue);
        switch (r.save) {
        case Save::Whole: write_file(save_, whole); break;
        case Save::Absent: break;
        case Save::Cut: write_file(save_, std::string(1000, (char)kCutSaveValue)); break;
        case Save::Empty: write_file(save_, ""); break;
        case Save::Longer: write_file(save_, whole + std::string(64, '\xEE')); break;  // another tool's footer
        case Save::Unreadable: write_file(save_, whole); break;
        case Save::Folder:
            mkdir(save_.c_str(), 0755);
            write_file(save_ + "/inside", "kept");
            break;
        case Save::DanglingLink: ASSERT_EQ(symlink("elsewhere.srm", save_.c_str()), 0); break;
        }
        switch (r.backup) {
        case Backup::Absent: break;
        case Backup::Whole:
        case Backup::Unreadable: write_file(backup_, std::string(kSram, (char)kBackupValue)); break;
        case Backup::Cut: write_file(backup_, std::string(1000, (char)kCutBackupValue)); break;
        case Backup::Folder:
            mkdir(backup_.c_str(), 0755);
            write_file(backup_ + "/inside", "kept");
            break;
        }
        if (r.legacy) write_file(legacy_, std::string(kSram, (char)kLegacyValue));
        if (getuid() == 0) {
            ASSERT_TRUE(chown_tree(box_.dir(), 65534, 65534));
        }
        if (r.save == Save::Unreadable) {
            ASSERT_EQ(chmod(save_.c_str(), 0), 0);
        }
        if (r.backup == Backup::Unreadable) {
            ASSERT_EQ(chmod(backup_.c_str(), 0), 0);
        }
        // What the program must never touch: the files it cannot read and
        // the folders standing at the save's names.
        if (r.save == Save::Unreadable || r.save == Save::Folder) kept_[save_] = entry_at(save_);
        if (r.backup == Backup::Unreadable || r.backup == Backup::Folder) kept_[backup_] = entry_at(backup_);
        for (auto &k : kept_)
            if (S_ISDIR(k.second.st.st_mode)) kept_[k.first + "/inside"] = entry_at(k.first + "/inside");
    }

    // The save the next start must load, from what the row plants alone:
    // the newest whole save the program can read (save.srm, else
    // save.srm.bak, else the per-title file); without one, the longest cut
    // save data (of equal lengths the newer, save.srm). The save's value
    // and the bytes of it that are the player's; -1 when the folder holds
    // no save data.
    struct Expected {
        int value = -1;
        size_t bytes = kSram;
    };
    static Expected expected_start(const Row &r) {
        if (r.save == Save::Whole || r.save == Save::Longer) return {kSaveValue, kSram};
        if (r.backup == Backup::Whole) return {kBackupValue, kSram};
        if (r.legacy) return {kLegacyValue, kSram};
        if (r.save == Save::Cut) return {kCutSaveValue, 1000};
        if (r.backup == Backup::Cut) return {kCutBackupValue, 1000};
        return {};
    }

    // True when the line that starts at `value` (it, or a save built from it
    // in the runs so far) is in the folder: a file whose first `bytes` bytes
    // are all one value of the line.
    bool line_present(int value, size_t bytes, int runs) const {
        for (const std::string &name : folder_names(saves_)) {
            std::string path = saves_ + "/" + name;
            struct stat st {};
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            std::string held = read_file(path);
            if (held.size() < bytes || held.find_first_not_of(held[0], 1) < bytes) continue;
            int v = (uint8_t)held[0];
            if (v >= value && v <= value + runs) return true;
        }
        return false;
    }

    bool file_holding(const std::string &bytes) const {
        for (const std::string &name : folder_names(saves_))
            if (read_file(saves_ + "/" + name) == bytes) return true;
        return false;
    }

    HostRunResult run_host(Ending ending) const {
        std::vector<std::string> env = {"TALVEX_RUN_FRAMES=5"};
        if (ending == Ending::Killed) env.push_back("TALVEX_TEST_KILL=1");
        if (ending == Ending::KilledInExitWrite) env.push_back("TALVEX_TEST_KILL_AT=keep previous: copied");
        if (killed_with_whole_temp(ending)) env.push_back("TALVEX_TEST_KILL_STEP=atomic write: temp written");
        // Below the battery RAM's size: every save this run writes fails.
        long long limit = ending == Ending::WriteFails ? 4096 : 0;
        return box_.run({"--rom", guest_rom("battery_count.sfc")}, env, limit, runner_);
    }

    // What a copy or sync tool, a restore or a changed clock does to the
    // files' times after the kill: every file stamped at one instant, or
    // the temp files alone ahead of the clock or behind it. A restore puts
    // an older save.srm in place with its own older time (cp -p).
    void after_kill(Ending e) {
        const time_t now = time(nullptr);
        for (const std::string &name : folder_names(saves_)) {
            const bool temp = name.find(".tmp") != std::string::npos;
            time_t when = now;
            if (e == Ending::KilledInWriteThenTempAhead && temp) when = now + 90;
            else if (e == Ending::KilledInWriteThenTempBehind && temp) when = now - 3600;
            else if (e != Ending::KilledInWriteThenStampedAtOnce) continue;
            struct timespec times[2] = {{when, 0}, {when, 0}};
            EXPECT_EQ(utimensat(AT_FDCWD, (saves_ + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
        }
        if (e != Ending::KilledInWriteThenOlderSaveRestored) return;
        const std::string restore = box_.dir() + "/restore.srm";
        write_file(restore, std::string(kSram, (char)kRestoredValue));
        struct timespec day_ago[2] = {{now - 86400, 0}, {now - 86400, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, restore.c_str(), day_ago, 0), 0);
        ASSERT_EQ(std::system(("cp -p '" + restore + "' '" + save_ + "'").c_str()), 0);
        if (getuid() == 0) {
            ASSERT_EQ(lchown(save_.c_str(), 65534, 65534), 0);
        }
    }

    HostSandbox box_;
    std::string saves_, save_, backup_, legacy_;
    std::vector<std::string> runner_;
    std::map<std::string, Entry> kept_;
};

TEST_P(BatteryFolder, TheNewestWholeSaveOutlivesEveryEnding) {
    const Row row = GetParam();
    plant(row);
    if (HasFatalFailure()) return;
    // The row's ending twice, then a normal run that shows what the next
    // start loads.
    const Ending endings[] = {row.ending, row.ending, Ending::Normal};
    // The save to load is followed from the planted folder on, not read
    // again from what a run left: a run that puts an older save in
    // save.srm's place must not make that one the newest.
    Expected newest = expected_start(row);
    std::vector<int> kept_values;
    for (int n = 0; n < 3; n++) {
        const std::string before = folder_listing(saves_);
        const Entry backup_before = entry_at(backup_);
        HostRunResult r = run_host(endings[n]);
        SCOPED_TRACE("run " + std::to_string(n + 1) + " (" + name_of(endings[n]) + ")\nbefore:\n" + before +
                     "after:\n" + folder_listing(saves_) + "output:\n" + r.output);
        const bool killed = r.status == 128 + SIGKILL;
        // A kill between the exit's renames needs a save.srm to keep: the
        // first run may have none, the second always has.
        if (endings[n] == Ending::KilledInExitWrite && n == 0) {
            ASSERT_TRUE(killed || r.status == 0) << r.status;
        } else {
            ASSERT_EQ(r.status, endings[n] == Ending::Normal || endings[n] == Ending::WriteFails ? 0 : 128 + SIGKILL);
        }
        // The saves a restore put aside of the line are kept whole too.
        for (int value : kept_values) {
            EXPECT_TRUE(line_present(value, kSram, 0)) << "the killed run's save of value " << value << " is lost";
        }
        const bool ended_normally =
            endings[n] == Ending::Normal || (endings[n] == Ending::KilledInExitWrite && !killed);
        // The save to load, or the one this run built from it.
        if (newest.value >= 0) {
            EXPECT_TRUE(line_present(newest.value, newest.bytes, 1))
                << "the save of value " << newest.value << " is lost";
        }
        for (const auto &k : kept_) {
            Entry now = entry_at(k.first);
            EXPECT_TRUE(now.present) << k.first << " was moved away";
            EXPECT_EQ(now.st.st_ino, k.second.st.st_ino) << k.first << " was replaced";
            EXPECT_EQ(now.st.st_mode, k.second.st.st_mode) << k.first;
            EXPECT_TRUE(now.bytes == k.second.bytes) << k.first << " was written over";
        }
        // Only a run killed in its exit write leaves its new save in a temp
        // file, and the next start decides it: none is left to compete.
        if (!killed || (endings[n] != Ending::KilledInExitWrite && !killed_with_whole_temp(endings[n]))) {
            for (const std::string &name : folder_names(saves_))
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " is left over";
        }
        // The two generations stay two files: a change to one never changes
        // the other, and a write that fails leaves the older one as it was.
        struct stat save_st {
        }, backup_st{};
        if (stat(save_.c_str(), &save_st) == 0 && lstat(backup_.c_str(), &backup_st) == 0) {
            EXPECT_FALSE(save_st.st_dev == backup_st.st_dev && save_st.st_ino == backup_st.st_ino)
                << "save.srm.bak is a second name of save.srm";
        }
        if (endings[n] == Ending::WriteFails && backup_before.present && S_ISREG(backup_before.st.st_mode)) {
            EXPECT_TRUE(entry_at(backup_).bytes == backup_before.bytes) << "a failed write changed the backup";
        }
        // The exit's failed write says why.
        if (endings[n] == Ending::WriteFails && !kept_.count(save_)) {
            EXPECT_NE(r.output.find(std::string("Unable to write saves/save.srm: ") + std::strerror(EFBIG)),
                      std::string::npos);
        }
        // A cut save's bytes are set aside, never dropped.
        if (row.save == Save::Cut) {
            EXPECT_TRUE(file_holding(std::string(1000, (char)kCutSaveValue))) << "cut save lost";
        }
        if (killed && endings[n] == Ending::KilledInExitWrite) {
            // The exit had written the save built from the one it loaded
            // whole; then a tool changes save.srm in place (a sync tool, an
            // editor), cutting it short.
            if (newest.value >= 0) newest = {newest.value + 1, kSram};
            struct stat st {};
            if (stat(save_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                EXPECT_EQ(truncate(save_.c_str(), 1000), 0);
            }
        }
        if (killed_with_whole_temp(endings[n])) {
            // The killed run's temp holds the save it loaded plus one, written
            // to replace what save.srm holds: the save to load next, unless
            // save.srm now holds other bytes (a restore), which the player
            // chose; the temp's save is then kept beside it.
            const std::string replaced = read_file(save_);
            after_kill(endings[n]);
            if (HasFatalFailure()) return;
            const int temp_value = newest.value >= 0 ? newest.value + 1 : -1;
            if (read_file(save_) != replaced) {
                if (temp_value >= 0) kept_values.push_back(temp_value);
                newest = {kRestoredValue, kSram};
            } else if (temp_value >= 0) {
                newest = {temp_value, kSram};
            }
        }
        if (!ended_normally || kept_.count(save_)) continue;
        // A run that ended normally loaded the save to load: it wrote that
        // value plus one to save.srm.
        std::string saved = read_file(save_);
        ASSERT_EQ(saved.size(), kSram);
        if (newest.value >= 0) {
            EXPECT_EQ(whole_value(saved), newest.value + 1) << "the run did not load the save to load";
        }
        newest = {whole_value(saved), kSram};
    }
}

INSTANTIATE_TEST_SUITE_P(Folder, BatteryFolder, testing::ValuesIn(all_rows()), row_test_name);

// A sandbox's config.ini for quick runs and its empty saves folder.
std::string saves_of(const HostSandbox &box) {
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    const std::string saves = box.dir() + "/saves";
    mkdir(saves.c_str(), 0755);
    return saves;
}

// A temp save named by an older version of the game says nothing of the
// save.srm it was to replace, whatever its time: it is never loaded over a
// whole save.srm, and never removed unread either: the start keeps it as
// save.srm.unfinished-1. A run killed in its write and then one killed
// after its rename leave the newest save at save.srm. Each row's runs
// follow one another in one folder; the value it expects is the save its
// plants and runs leave at save.srm.
TEST(BatteryLeftovers, AnOlderVersionsTempSaveIsKeptAsideAndNeverLoadedOverSaveSrm) {
    struct Plant {
        const char *name;
        uint8_t value;
        int hours_ago;
    };
    struct Case {
        const char *what;
        std::vector<Plant> plants;
        std::vector<const char *> kill_steps;  // one run each, killed at that step of its exit write
        uint8_t newest;                         // the save the last plain run must load
        int kept_aside;                         // the value kept as save.srm.unfinished-1, or -1
    } cases[] = {
        {"a temp older than save.srm", {{"save.srm.tmp-AAAAAA", 0x10, 1}, {"save.srm", 0x40, 0}}, {}, 0x40, 0x10},
        {"a temp newer than save.srm", {{"save.srm", 0x40, 1}, {"save.srm.tmp-AAAAAA", 0x10, 0}}, {}, 0x40, 0x10},
        {"a run killed in its write, then one killed after its rename",
         {},
         {"atomic write: temp written", "atomic write: renamed"},
         0x02,
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostSandbox box;
        const std::string saves = saves_of(box);
        for (const Plant &p : c.plants) {
            const std::string path = saves + "/" + p.name;
            write_file(path, std::string(kSram, (char)p.value));
            const time_t when = time(nullptr) - p.hours_ago * 3600;
            struct timespec times[2] = {{when, 0}, {when, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        for (const char *step : c.kill_steps) {
            HostRunResult r = box.run({"--rom", guest_rom("battery_count.sfc")},
                                      {"TALVEX_RUN_FRAMES=5", std::string("TALVEX_TEST_KILL_STEP=") + step});
            ASSERT_EQ(r.status, 128 + SIGKILL) << step << "\n" << r.output;
        }
        HostRunResult r = box.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_RUN_FRAMES=5"});
        SCOPED_TRACE(folder_listing(saves) + r.output);
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(saves + "/save.srm") == std::string(kSram, (char)(c.newest + 1)))
            << "the start did not load the newest save";
        const std::string kept = saves + "/save.srm.unfinished-1";
        if (c.kept_aside >= 0) {
            EXPECT_TRUE(read_file(kept) == std::string(kSram, (char)c.kept_aside)) << "the temp's save is lost";
            EXPECT_NE(r.output.find("saves/save.srm.tmp-AAAAAA holds the whole save of a write that did not finish"
                                    ", made to replace another save.srm than the one there (or by an older version "
                                    "of the game); it is kept as " + kept.substr(box.dir().size() + 1)),
                      std::string::npos);
        }
    }
}

// What a kill inside a write leaves beside a save still in place: a start
// killed once its publish's temp is whole leaves a second copy of the save
// it was putting at save.srm, and an exit killed once its backup's copy is
// whole leaves that copy at the backup's temp name. The next start loads
// the killed run's save, drops the second copies without a word and leaves
// no temp file and nothing set aside.
TEST(BatteryLeftovers, ASecondCopyOfASaveInPlaceGoesQuietly) {
    struct Case {
        const char *what;
        std::vector<std::string> kill_steps;  // one run each, killed at that step
    } cases[] = {
        {"a start killed in its publish", {"TALVEX_TEST_KILL_STEP=atomic write: temp written",
                                           "TALVEX_TEST_KILL_AT=atomic write: temp written"}},
        {"an exit killed in its backup's copy", {"TALVEX_TEST_KILL_STEP=atomic write: temp written@2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostSandbox box;
        const std::string saves = saves_of(box);
        write_file(saves + "/save.srm", std::string(kSram, (char)kSaveValue));
        write_file(saves + "/save.srm.bak", std::string(kSram, (char)kBackupValue));
        for (const std::string &step : c.kill_steps) {
            HostRunResult r = box.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_RUN_FRAMES=5", step});
            ASSERT_EQ(r.status, 128 + SIGKILL) << step << "\n" << r.output;
        }
        const std::string before = folder_listing(saves);
        HostRunResult r = box.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_RUN_FRAMES=5"});
        SCOPED_TRACE("before:\n" + before + "after:\n" + folder_listing(saves) + r.output);
        ASSERT_EQ(r.status, 0);
        // The killed run's save is save.srm's value plus one; this run adds one.
        EXPECT_TRUE(read_file(saves + "/save.srm") == std::string(kSram, (char)(kSaveValue + 2)));
        EXPECT_EQ(r.output.find("unfinished-"), std::string::npos) << "a second copy was set aside";
        EXPECT_EQ(folder_names(saves), std::vector<std::string>({"save.srm", "save.srm.bak"}));
    }
}

// A killed run's whole temp that cannot be read (EIO under it: the io shim
// refuses every read of it), on a folder that takes locks and on one that
// takes none (its writer is known gone, so the start judges it): the start
// names it with why, says that the save it plays may be older than the
// one it holds, and leaves it where it is; once it reads again the next
// start keeps its save under a name a line gives.
TEST(BatteryLeftovers, AKilledRunsTempThatCannotBeReadIsNamedWithWhy) {
    const std::string shims = std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_io_shim.so";
    const std::string lock_shim = std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_lock_shim.so";
    const uint8_t kTempValue = 0x50;  // what the killed run's temp holds, apart from every other save
    // Each row in a sandbox of its own, made before the first start; the
    // rows run side by side.
    const bool rows[] = {true, false};
    const std::vector<std::unique_ptr<HostSandbox>> boxes = made_for_each_row<HostSandbox>(std::size(rows));
    run_side_by_side(std::size(rows), [&](size_t i) {
        const bool locks = rows[i];
        SCOPED_TRACE(locks ? "a folder that takes locks" : "a folder that takes no lock");
        const HostSandbox &box = *boxes[i];
        const std::string saves = saves_of(box);
        // No check looks at the picture.
        box.write("config.ini", box.read("config.ini") + "[Graphics]\n" + kSoftwareRenderer);
        write_file(saves + "/save.srm", std::string(kSram, (char)kSaveValue));
        write_file(saves + "/save.srm.bak", std::string(kSram, (char)kBackupValue));
        // A run of the guest, its reads of `unreadable` (a name) refused.
        auto run = [&](const std::string &step, const std::string &unreadable) {
            std::vector<std::string> env = {"TALVEX_RUN_FRAMES=5", kDummyVideo,
                                            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
            std::string preload;
            if (!locks) {
                preload = lock_shim;
                env.push_back("TALVEX_SHIM_FLOCK_ERRNO=ENOLCK");
            }
            if (!unreadable.empty()) {
                preload += (preload.empty() ? "" : " ") + shims;
                env.push_back("TALVEX_SHIM_EIO_NAME=/" + unreadable);
            }
            if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
            if (!step.empty()) env.push_back("TALVEX_TEST_KILL_STEP=" + step);
            return box.run({"--rom", guest_rom("battery_count.sfc")}, env);
        };
        HostRunResult killed = run("atomic write: temp written", "");
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
        std::vector<std::string> temps;
        for (const std::string &name : folder_names(saves))
            if (name.rfind("save.srm.tmp-", 0) == 0) temps.push_back(name);
        ASSERT_EQ(temps.size(), 1u) << folder_listing(saves);
        const std::string temp = saves + "/" + temps[0];
        write_file(temp, std::string(kSram, (char)kTempValue));

        HostRunResult unread = run("", temps[0]);
        const std::string after_unread = folder_listing(saves);
        HostRunResult next = run("", "");
        SCOPED_TRACE("start that cannot read the temp:\n" + unread.output + "folder then:\n" + after_unread +
                     "next start:\n" + next.output + "folder:\n" + folder_listing(saves));
        ASSERT_EQ(unread.status, 0);
        ASSERT_EQ(next.status, 0);
        EXPECT_NE(unread.output.find("saves/" + temps[0] +
                                     " cannot be read (Input/output error) and stays where it is; it was written to "
                                     "replace the save.srm there, so it may hold a save newer than the one loaded"),
                  std::string::npos)
            << "the unreadable temp was passed over";
        EXPECT_NE(after_unread.find(temps[0]), std::string::npos) << "the unreadable temp was removed";
        // The older save.srm was played; once the temp reads again, its
        // save is kept and named.
        EXPECT_TRUE(read_file(saves + "/save.srm") == std::string(kSram, (char)(kSaveValue + 2)));
        EXPECT_TRUE(read_file(saves + "/save.srm.unfinished-1") == std::string(kSram, (char)kTempValue))
            << "the temp's save is lost";
        EXPECT_NE(next.output.find("saves/" + temps[0] + " holds the whole save of a write that did not finish"),
                  std::string::npos);
    });
}

}  // namespace
