// The battery save's files across runs that end in every way: a generated
// table of what the save folder holds at the start (save.srm, save.srm.bak,
// the older per-title file) and how each run ends, three runs in a row of
// the real test host, each row checked against the rule the battery save
// keeps: the newest whole save the folder held is still there after any
// run (or a save built from it), the next start loads it, and a file the
// program could not read is never rotated, renamed away or written over.
//
// The guest's save is one value: it reads battery RAM byte 0, adds one and
// fills all 8 KiB with it, so the value a run leaves is the value it loaded
// plus one and every save's line can be followed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "tests/support/host_run.h"

namespace {

const size_t kSram = 8192;
// The lines a row starts with, newest first; a cut file's bytes stand apart
// from every line so a save built from them is told from one built from a
// whole save.
const uint8_t kSaveValue = 0x40, kBackupValue = 0x20, kLegacyValue = 0x10, kCutSaveValue = 0x60, kCutBackupValue = 0x70;

enum class Save { Whole, Absent, Cut, Empty, Longer, Unreadable, Folder, DanglingLink };
enum class Backup { Absent, Whole, Cut, Unreadable, Folder };
enum class Ending { Normal, Killed, WriteFails };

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
    const char *names[] = {"normal_exit", "killed_after_start", "exit_write_fails"};
    return names[(int)e];
}

// The per-title file can matter only where nothing is at save.srm; beside
// any other save.srm it is always there, as a player's folder that was
// migrated once keeps it.
std::vector<Row> all_rows() {
    std::vector<Row> rows;
    for (int s = 0; s <= (int)Save::DanglingLink; s++) {
        bool nothing_at_save = (Save)s == Save::Absent || (Save)s == Save::DanglingLink;
        for (int b = 0; b <= (int)Backup::Folder; b++)
            for (bool legacy : {false, true}) {
                if (!legacy && !nothing_at_save) continue;
                for (int e = 0; e <= (int)Ending::WriteFails; e++)
                    rows.push_back({(Save)s, (Backup)b, legacy, (Ending)e});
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

    // The value of the newest whole save the folder holds, by the program's
    // reading of it: save.srm, else save.srm.bak, else the per-title file
    // when nothing of save.srm is there; files it cannot read are left out
    // (they are kept instead). -1 when there is none.
    int newest_whole() const {
        int save = readable_whole(save_), backup = readable_whole(backup_);
        if (save >= 0) return save;
        if (backup >= 0) return backup;
        bool nothing_of_save = true;
        for (const std::string &name : folder_names(saves_))
            if (name.rfind("save.srm", 0) == 0 && !(name == "save.srm" && dangling(save_))) nothing_of_save = false;
        return nothing_of_save ? readable_whole(legacy_) : -1;
    }

    int readable_whole(const std::string &path) const {
        if (kept_.count(path)) return -1;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        return whole_value(read_file(path));
    }

    static bool dangling(const std::string &path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0;
    }

    // True when a whole save of the line that starts at `value` (it or a
    // save built from it in the runs so far) is in the folder.
    bool line_present(int value, int runs) const {
        for (const std::string &name : folder_names(saves_)) {
            std::string path = saves_ + "/" + name;
            struct stat st {};
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            int v = whole_value(read_file(path));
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
        // Below the battery RAM's size: every save this run writes fails.
        long long limit = ending == Ending::WriteFails ? 4096 : 0;
        return box_.run({"--rom", guest_rom("battery_count.sfc")}, env, limit, runner_);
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
    // The newest whole save is followed from the planted folder on, not read
    // again from what a run left: a run that puts an older save in
    // save.srm's place must not make that one the newest.
    int newest = newest_whole();
    for (int n = 0; n < 3; n++) {
        const std::string before = folder_listing(saves_);
        const Entry backup_before = entry_at(backup_);
        HostRunResult r = run_host(endings[n]);
        SCOPED_TRACE("run " + std::to_string(n + 1) + " (" + name_of(endings[n]) + ")\nbefore:\n" + before +
                     "after:\n" + folder_listing(saves_) + "output:\n" + r.output);
        ASSERT_EQ(r.status, endings[n] == Ending::Killed ? 128 + SIGKILL : 0);
        // The newest whole save, or the one this run built from it.
        if (newest >= 0) {
            EXPECT_TRUE(line_present(newest, 1)) << "the whole save of value " << newest << " is lost";
        }
        for (const auto &k : kept_) {
            Entry now = entry_at(k.first);
            EXPECT_TRUE(now.present) << k.first << " was moved away";
            EXPECT_EQ(now.st.st_ino, k.second.st.st_ino) << k.first << " was replaced";
            EXPECT_EQ(now.st.st_mode, k.second.st.st_mode) << k.first;
            EXPECT_TRUE(now.bytes == k.second.bytes) << k.first << " was written over";
        }
        for (const std::string &name : folder_names(saves_))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " is left over";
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
        // A cut save's bytes are set aside, never dropped.
        if (row.save == Save::Cut) {
            EXPECT_TRUE(file_holding(std::string(1000, (char)kCutSaveValue))) << "cut save lost";
        }
        if (endings[n] != Ending::Normal || kept_.count(save_)) continue;
        // A normal run loaded the newest whole save there was: it wrote
        // that value plus one to save.srm.
        std::string saved = read_file(save_);
        ASSERT_EQ(saved.size(), kSram);
        if (newest >= 0) {
            EXPECT_EQ(whole_value(saved), newest + 1) << "the run did not load the newest whole save";
        }
        newest = whole_value(saved);
    }
}

INSTANTIATE_TEST_SUITE_P(Folder, BatteryFolder, testing::ValuesIn(all_rows()), row_test_name);

}  // namespace
