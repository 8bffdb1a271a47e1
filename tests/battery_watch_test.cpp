// The battery save when another program puts a save.srm of its own in place
// while the game runs (a sync tool, a second copy of the game on the same
// saves folder): a generated table of what the folder holds at the start,
// what the other program does during play and how the run ends, each row
// run through the real test host and then followed by a plain run, checked
// against the rule: the other program's whole save is still in the folder
// after every run, at save.srm or set aside as save.srm.replaced-N, and
// never in save.srm.bak; the player hears of it while the window is open.
// Two copies on one saves folder: the second is told at start.
//
// The guest's save is one value: it reads battery RAM byte 0, adds one and
// fills all 8 KiB with it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/test_files.h"
#include "tests/support/host_copy.h"
#include "tests/support/host_run.h"

namespace {

const size_t kSram = 8192;
const uint8_t kSaveValue = 0x40, kBackupValue = 0x20, kOtherValue = 0x77;
const char kReplacedToast[] = "save.srm replaced: kept at exit";

enum class Start { SaveAndBackup, Nothing };
// A sync tool may also write save.srm's own bytes again, in place or as a
// new file renamed over it: a new time or a new file, the same save, which
// is no replacement.
enum class Other { Nothing, RenamesOver, WritesInPlace, RewritesSameBytes, RenamesSameBytesOver };
enum class Ending { Normal, Killed, KilledInExitWrite, WriteFails };

struct Row {
    Start start;
    Other other;
    Ending ending;
};

std::string name_of(const Row &r) {
    const char *starts[] = {"save_and_backup", "nothing"};
    const char *others[] = {"untouched", "renamed_over", "written_in_place", "same_bytes_written_again",
                            "same_bytes_renamed_over"};
    const char *endings[] = {"normal_exit", "killed_after_it", "killed_in_the_exit_write", "exit_write_fails"};
    return std::string(starts[(int)r.start]) + "__" + others[(int)r.other] + "__" + endings[(int)r.ending];
}

std::string row_name(const testing::TestParamInfo<Row> &info) { return name_of(info.param); }

void PrintTo(const Row &r, std::ostream *out) { *out << name_of(r); }

std::vector<Row> all_rows() {
    std::vector<Row> rows;
    for (int s = 0; s <= (int)Start::Nothing; s++)
        for (int o = 0; o <= (int)Other::RenamesSameBytesOver; o++)
            for (int e = 0; e <= (int)Ending::WriteFails; e++) {
                // The size limit that makes the exit's write fail stops the
                // other program's write of a whole save just as well.
                const bool writes = (Other)o == Other::WritesInPlace || (Other)o == Other::RewritesSameBytes;
                if (writes && (Ending)e == Ending::WriteFails) continue;
                // Without a save.srm there are no bytes to write again.
                const bool same = (Other)o == Other::RewritesSameBytes || (Other)o == Other::RenamesSameBytesOver;
                if (same && (Start)s == Start::Nothing) continue;
                rows.push_back({(Start)s, (Other)o, (Ending)e});
            }
    return rows;
}

std::string whole(uint8_t value) { return std::string(kSram, (char)value); }

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class BatteryWatch : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        box_.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
        saves_ = box_.dir() + "/saves";
        save_ = saves_ + "/save.srm";
        mkdir(saves_.c_str(), 0755);
    }

    HostSandbox box_;
    std::string saves_, save_;
};

// Another program acts at frame 10; the frame loop looks at save.srm every
// 60 frames, so the screenshot at frame 70 shows what the player was told.
TEST_P(BatteryWatch, AnotherProgramsSaveIsNeverRotatedAway) {
    const Row row = GetParam();
    if (row.start == Start::SaveAndBackup) {
        write_file(save_, whole(kSaveValue));
        write_file(save_ + ".bak", whole(kBackupValue));
    }
    const std::string backup_before = read_file(save_ + ".bak");
    // What the other program writes: its own save, or the bytes save.srm
    // holds already.
    const bool replaces = row.other == Other::RenamesOver || row.other == Other::WritesInPlace;
    const bool same = row.other == Other::RewritesSameBytes || row.other == Other::RenamesSameBytesOver;
    write_file(box_.dir() + "/other.srm", whole(same ? kSaveValue : kOtherValue));

    std::vector<std::string> env = {"TALVEX_RUN_FRAMES=80", "TALVEX_SCREENSHOT=shot.ppm",
                                    "TALVEX_SCREENSHOT_FRAME=70"};
    if (row.other != Other::Nothing)
        env.push_back(std::string("TALVEX_TEST_PUT=10:") +
                      (row.other == Other::RenamesOver || row.other == Other::RenamesSameBytesOver ? "rename"
                                                                                                  : "write") +
                      ":other.srm:saves/save.srm");
    if (row.ending == Ending::Killed) env.push_back("TALVEX_TEST_KILL=75");
    // The battery save is the run's only write during play and at exit.
    if (row.ending == Ending::KilledInExitWrite) env.push_back("TALVEX_TEST_KILL_STEP=atomic write: temp filled");
    // Below the battery RAM's size: the exit's write fails (and so does the
    // screenshot, which this ending does not look at).
    const long long limit = row.ending == Ending::WriteFails ? 4096 : 0;
    HostRunResult r = box_.run({"--rom", guest_rom("battery_count.sfc")}, env, limit);
    SCOPED_TRACE("after the run:\n" + folder_listing(saves_) + "output:\n" + r.output);
    const bool killed = row.ending == Ending::Killed || row.ending == Ending::KilledInExitWrite;
    ASSERT_EQ(r.status, killed ? 128 + SIGKILL : 0);

    const std::string kept = save_ + ".replaced-1";
    const int start_value = row.start == Start::SaveAndBackup ? kSaveValue : 0;
    // The save the next run starts from: this run's after a normal exit,
    // else what stood at save.srm when the run ended (but for the kill in
    // the exit's write, below).
    int next_value = start_value;
    if (!replaces) {
        EXPECT_FALSE(has(r.output, "replaced")) << "nothing was replaced";
        EXPECT_FALSE(shows_toast(box_.dir() + "/shot.ppm", kReplacedToast));
        EXPECT_FALSE(path_exists(kept));
        if (row.ending == Ending::Normal) {
            next_value = start_value + 1;
            EXPECT_TRUE(read_file(save_) == whole(next_value));
            // The usual rotation: the file the start read is the backup.
            if (row.start == Start::SaveAndBackup) {
                EXPECT_TRUE(read_file(save_ + ".bak") == whole(kSaveValue));
            }
        }
    } else {
        // The other program's save is whole in the folder, and never the
        // backup, whatever ended the run.
        const std::string at = row.ending == Ending::Normal ? kept : save_;
        EXPECT_TRUE(read_file(at) == whole(kOtherValue)) << "the other program's save is not whole at " << at;
        EXPECT_TRUE(read_file(save_ + ".bak") == backup_before) << "the backup changed";
        if (row.ending != Ending::WriteFails) {
            EXPECT_TRUE(has(r.output, "saves/save.srm was replaced by another copy of the game or another program "
                                      "while the game runs; it is kept under a name of its own at exit and this "
                                      "run's battery save is written as saves/save.srm\n"));
            EXPECT_TRUE(shows_toast(box_.dir() + "/shot.ppm", kReplacedToast));
        }
        if (row.ending == Ending::Normal) {
            EXPECT_TRUE(has(r.output, "saves/save.srm was replaced by another copy of the game or another program "
                                      "while the game ran; it is kept as saves/save.srm.replaced-1 and this run's "
                                      "battery save is written as saves/save.srm\n"));
            next_value = start_value + 1;
            EXPECT_TRUE(read_file(save_) == whole(next_value)) << "this run's save is not save.srm";
        } else {
            next_value = kOtherValue;
            // Cut short in the exit's write, the other save may have its
            // second name already; a run that ends otherwise gives it none.
            if (row.ending != Ending::KilledInExitWrite) {
                EXPECT_FALSE(path_exists(kept));
            }
        }
    }

    // Killed once its new save stood whole in the temp file, the run left
    // the newest save there, and the next start loads it.
    if (row.ending == Ending::KilledInExitWrite) next_value = start_value + 1;

    // The next run finds nothing replaced, loads the newest save and keeps
    // the file set aside.
    const std::string kept_before = path_exists(kept) ? read_file(kept) : "";
    HostRunResult next = box_.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_RUN_FRAMES=5"});
    SCOPED_TRACE("after the next run:\n" + folder_listing(saves_) + "output:\n" + next.output);
    ASSERT_EQ(next.status, 0);
    EXPECT_FALSE(has(next.output, "was replaced")) << "the next run found something replaced";
    // The file set aside is named, with how to play it, at every start.
    if (!kept_before.empty()) {
        EXPECT_TRUE(has(next.output, "[saves] saves/save.srm.replaced-1 holds a save kept aside"));
    }
    EXPECT_TRUE(read_file(save_) == whole(next_value + 1)) << "the next run did not load the newest save";
    if (!kept_before.empty()) {
        EXPECT_TRUE(read_file(kept) == kept_before);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, BatteryWatch, testing::ValuesIn(all_rows()), row_name);

const char kInUseLine[] = "saves is in use by another copy of the game: both write saves/save.srm when they exit; a "
                          "save.srm that the other copy writes first is kept under a name of its own\n";

// A sandbox's config.ini for quick runs and its saves folder, holding a
// save.srm of kSaveValue.
std::string saves_with_a_save(const HostSandbox &box) {
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    const std::string saves = box.dir() + "/saves";
    mkdir(saves.c_str(), 0755);
    write_file(saves + "/save.srm", whole(kSaveValue));
    return saves;
}

// Two copies on one saves folder: the second is told at start (line and
// toast); the first exits first and writes save.srm; the second then keeps
// that save as save.srm.replaced-1 instead of rotating it to the backup. A
// copy that is killed leaves no lock behind.
TEST(BatteryWatchCopies, TheSecondCopyIsToldAndTheFirstCopysSaveIsKept) {
    HostSandbox box;
    const std::string saves = saves_with_a_save(box), save = saves + "/save.srm";

    // Each copy holds before its second frame until the test lets it go.
    HostCopy first(box, "first", {"TALVEX_RUN_FRAMES=20", "TALVEX_TEST_WAIT=2:go_first"});
    bool first_started = first.wait_for("first frame simulated");
    HostCopy second(box, "second",
                {"TALVEX_RUN_FRAMES=80", "TALVEX_TEST_WAIT=2:go_second", "TALVEX_SCREENSHOT=shot.ppm",
                 "TALVEX_SCREENSHOT_FRAME=1"});
    bool second_started = second.wait_for("first frame simulated");
    write_file(box.dir() + "/go_first", "");
    const int first_status = first.finish();
    struct stat first_save {};
    stat(save.c_str(), &first_save);
    write_file(box.dir() + "/go_second", "");
    const int second_status = second.finish();
    SCOPED_TRACE("first copy:\n" + first.output() + "second copy:\n" + second.output() + "folder:\n" +
                 folder_listing(saves));
    ASSERT_TRUE(first_started && second_started);
    ASSERT_EQ(first_status, 0);
    ASSERT_EQ(second_status, 0);
    EXPECT_FALSE(has(first.output(), "in use")) << "the first copy was alone at its start";
    EXPECT_TRUE(has(second.output(), kInUseLine));
    EXPECT_TRUE(shows_toast(box.dir() + "/shot.ppm", "Saves in use by another copy"));
    // The first copy's save (the start's value plus one) is kept whole under
    // its own name; the backup is the save both loaded, not the first copy's.
    struct stat kept {};
    ASSERT_EQ(stat((save + ".replaced-1").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, first_save.st_ino);
    EXPECT_TRUE(read_file(save + ".replaced-1") == whole(kSaveValue + 1));
    EXPECT_TRUE(read_file(save + ".bak") == whole(kSaveValue));
    EXPECT_TRUE(read_file(save) == whole(kSaveValue + 1));

    // Alone again, and after a copy that was killed: nothing is in use.
    HostRunResult killed = box.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_TEST_KILL=1"});
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    HostRunResult alone = box.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_RUN_FRAMES=5"});
    ASSERT_EQ(alone.status, 0);
    EXPECT_FALSE(has(alone.output, "in use")) << alone.output;
}

// The saves a copy of the game left: its save file (by inode, as two
// copies write the same value), where the test found it.
struct LeftSave {
    const char *copy;
    ino_t inode = 0;
};

// Where the file with this inode is in the folder now, or "".
std::string name_of_inode(const std::string &saves, ino_t inode) {
    for (const std::string &name : folder_names(saves)) {
        struct stat st {};
        if (lstat((saves + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == inode) return name;
    }
    return "";
}

// Two copies on one saves folder, one stopped inside its exit write (as
// Ctrl+Z or a stalled drive would) while the other plays and exits, in
// either order; in the second a third copy starts and exits meanwhile too.
// No copy loads, moves or removes the stopped copy's temp file, and every
// copy's last save is whole afterwards: at save.srm or under a name a log
// gives. A copy that starts while another runs is told, whichever started
// first and whichever ended.
TEST(BatteryWatchCopies, ACopyStoppedInItsExitWriteKeepsItsSaveInEitherOrder) {
    struct Case {
        const char *what;
        bool first_stops;  // else the second copy stops, and a third runs whole meanwhile
    } cases[] = {{"the first copy stops in its exit write", true},
                 {"the second copy stops in its exit write", false}};
    const std::string stop = "TALVEX_TEST_STOP_STEP=atomic write: temp written";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostSandbox box;
        box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
        const std::string saves = box.dir() + "/saves", save = saves + "/save.srm";
        mkdir(saves.c_str(), 0755);
        write_file(save, whole(kSaveValue));
        write_file(save + ".bak", whole(kBackupValue));
        std::vector<LeftSave> left;
        std::string outputs;
        int stopped = 0;
        // A stopped copy goes on whatever the test found.
        struct Resume {
            int &pid;
            ~Resume() {
                if (pid > 0) kill(pid, SIGCONT);
            }
        } resume{stopped};
        // The temp file the stopped copy holds: the only one in the folder.
        auto stopped_temp = [&]() {
            LeftSave temp{"stopped copy"};
            for (const std::string &name : folder_names(saves)) {
                struct stat st {};
                if (name.find(".tmp") != std::string::npos && lstat((saves + "/" + name).c_str(), &st) == 0)
                    temp.inode = st.st_ino;
            }
            return temp;
        };
        auto save_inode = [&](const char *copy) {
            struct stat st {};
            stat(save.c_str(), &st);
            return LeftSave{copy, st.st_ino};
        };

        std::vector<std::string> first_env = {"TALVEX_RUN_FRAMES=10", "TALVEX_TEST_WAIT=2:go_first"};
        if (c.first_stops) first_env.push_back(stop);
        HostCopy first(box, "first", first_env);
        ASSERT_TRUE(first.wait_for("first frame simulated"));
        if (c.first_stops) {
            write_file(box.dir() + "/go_first", "");
            ASSERT_TRUE(first.wait_for("stopped at atomic write: temp written"));
            stopped = stopped_pid(first.output());
            left.push_back(stopped_temp());
            HostRunResult second = box.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_RUN_FRAMES=10"});
            outputs += second.output;
            ASSERT_EQ(second.status, 0) << second.output;
            EXPECT_TRUE(has(second.output, kInUseLine)) << second.output;
            left.push_back(save_inode("second copy"));
        } else {
            HostCopy second(box, "second", {"TALVEX_RUN_FRAMES=10", "TALVEX_TEST_WAIT=2:go_second", stop});
            ASSERT_TRUE(second.wait_for("first frame simulated"));
            write_file(box.dir() + "/go_second", "");
            ASSERT_TRUE(second.wait_for("stopped at atomic write: temp written"));
            stopped = stopped_pid(second.output());
            left.push_back(stopped_temp());
            write_file(box.dir() + "/go_first", "");
            EXPECT_EQ(first.finish(), 0);
            outputs += first.output();
            // The first copy's save is where the third one starts from.
            HostRunResult third = box.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_RUN_FRAMES=10"});
            outputs += third.output;
            ASSERT_EQ(third.status, 0) << third.output;
            EXPECT_TRUE(has(third.output, kInUseLine)) << "the stopped copy still runs\n" << third.output;
            left.push_back(save_inode("third copy"));
            ASSERT_GT(stopped, 0);
            kill(stopped, SIGCONT);
            stopped = 0;
            EXPECT_EQ(second.finish(), 0);
            outputs += second.output();
        }
        if (stopped > 0) {
            kill(stopped, SIGCONT);
            stopped = 0;
        }
        if (c.first_stops) {
            EXPECT_EQ(first.finish(), 0);
            outputs += first.output();
        }
        SCOPED_TRACE("outputs:\n" + outputs + "folder:\n" + folder_listing(saves));
        EXPECT_FALSE(has(outputs, "Unable to write")) << "a copy lost its save";
        for (const LeftSave &l : left) {
            const std::string name = name_of_inode(saves, l.inode);
            ASSERT_FALSE(name.empty()) << l.copy << "'s save is gone";
            const std::string bytes = read_file(saves + "/" + name);
            EXPECT_TRUE(bytes.size() == kSram && bytes.find_first_not_of(bytes[0]) == std::string::npos)
                << l.copy << "'s save at " << name << " is not whole";
            EXPECT_TRUE(name == "save.srm" || has(outputs, "saves/" + name))
                << l.copy << "'s save is at " << name << ", which no log gives";
        }
        // Alone again: the next start finds no temp to decide and leaves none.
        HostRunResult alone = box.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_RUN_FRAMES=5"});
        EXPECT_EQ(alone.status, 0);
        EXPECT_FALSE(has(alone.output, "in use")) << alone.output;
        for (const std::string &name : folder_names(saves))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " is left over";
    }
}

// A saves folder that takes no lock (here: one the program may write in
// but not list, so it cannot open it to lock it): the start says it cannot
// tell whether another copy uses the folder, and the save is written as
// ever. The program runs as another user, as root opens any folder.
TEST(BatteryWatchCopies, AFolderThatTakesNoLockIsSaid) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
    HostSandbox box;
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    const std::string saves = box.dir() + "/saves";
    mkdir(saves.c_str(), 0755);
    write_file(saves + "/save.srm", whole(kSaveValue));
    ASSERT_TRUE(chown_tree(box.dir(), 65534, 65534));
    ASSERT_EQ(chmod(saves.c_str(), 0333), 0);
    HostRunResult r = box.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_RUN_FRAMES=5"}, 0,
                              {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    chmod(saves.c_str(), 0755);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.output, "saves takes no lock: the game cannot tell whether another copy of it uses the "
                              "folder"))
        << r.output;
    EXPECT_TRUE(read_file(saves + "/save.srm") == whole(kSaveValue + 1)) << r.output;
}

// No folder at saves: a file stands there, or the folder cannot be made (a
// folder the player may read but not write, the program run as another
// user). The start says the folder cannot be used and why, not that it
// takes no lock, and whatever stands there keeps its bytes.
TEST(BatteryWatchCopies, ASavesFolderThatIsNotThereIsSaidAsSuch) {
    struct Row {
        const char *name;
        bool file_there;  // else the folder cannot be made
        const char *why;
    } rows[] = {{"a file at saves", true, "Not a directory"},
                {"saves cannot be made", false, "No such file or directory"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> runner;
        if (!row.file_there) {
            // The last row: the rows before it ran.
            if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
                GTEST_SKIP() << row.name << " needs root and setpriv to run the program as another user";
            runner = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        }
        HostSandbox box;
        box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
        if (row.file_there) box.write("saves", "notes\n");
        ASSERT_EQ(chmod(box.dir().c_str(), 0755), 0);
        HostRunResult r = box.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_RUN_FRAMES=5"}, 0, runner);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has(r.output, "saves is not a folder the game can use (" + std::string(row.why) +
                                      "): no battery save is read from it\n"))
            << r.output;
        EXPECT_FALSE(has(r.output, "takes no lock")) << r.output;
        if (row.file_there) EXPECT_EQ(box.read("saves"), "notes\n");
        else EXPECT_FALSE(box.exists("saves"));
    }
}

// A write whose rename fails once the backup is made (another program took
// its temp file away while it was stopped) says so and leaves the backup
// as it was: the older generation is not lost with the new save.
TEST(BatteryWatchCopies, AWriteWhoseRenameFailsLeavesTheBackupAsItWas) {
    HostSandbox box;
    const std::string saves = saves_with_a_save(box), save = saves + "/save.srm";
    write_file(save + ".bak", whole(kBackupValue));
    HostCopy copy(box, "copy", {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_STOP_STEP=keep previous: copied"});
    const bool stopped = copy.wait_for("stopped at keep previous: copied");
    const int pid = stopped_pid(copy.output());
    for (const std::string &name : folder_names(saves))
        if (name.rfind("save.srm.tmp-", 0) == 0) unlink((saves + "/" + name).c_str());
    if (pid > 0) kill(pid, SIGCONT);
    const int status = copy.finish();
    SCOPED_TRACE(copy.output() + folder_listing(saves));
    ASSERT_TRUE(stopped && pid > 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(has(copy.output(), "Unable to write saves/save.srm: No such file or directory"));
    EXPECT_TRUE(read_file(save) == whole(kSaveValue));
    EXPECT_TRUE(read_file(save + ".bak") == whole(kBackupValue)) << "the backup was lost with the write";
}

// The line a start gives for a kept save whose bytes are nowhere else.
std::string kept_line(const std::string &kept, const std::string &base) {
    return "[saves] saves/" + kept +
           " holds a save kept aside when two copies of the game (or the game and another "
           "program) wrote saves/" +
           base +
           " at once; to play it, close every copy of the game and rename it to "
           "saves/save.srm (rename the save.srm there first to keep that one too)\n";
}

// Two copies played one after the other on a folder that takes locks: the
// second, started while the first ran, exits last and keeps the first's
// save as save.srm.replaced-1. Every later start names it with how to play
// it, and leaves it: its bytes are nowhere else.
TEST(BatteryKept, AReplacedSaveIsNamedAtEveryStart) {
    HostSandbox box;
    const std::string saves = saves_with_a_save(box), save = saves + "/save.srm";
    // No check looks at the picture.
    box.write("config.ini", box.read("config.ini") + "[Graphics]\n" + kSoftwareRenderer);
    HostCopy first(box, "first", {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_WAIT=2:go_first", kDummyVideo},
                   "battery_count_by16.sfc");
    ASSERT_TRUE(first.wait_for("first frame simulated")) << first.output();
    HostCopy second(box, "second", {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_WAIT=2:go_second", kDummyVideo});
    ASSERT_TRUE(second.wait_for("first frame simulated")) << second.output();
    write_file(box.dir() + "/go_first", "");
    ASSERT_EQ(first.finish(), 0) << first.output();
    write_file(box.dir() + "/go_second", "");
    ASSERT_EQ(second.finish(), 0) << second.output();
    ASSERT_TRUE(read_file(save + ".replaced-1") == whole(kSaveValue + 16)) << folder_listing(saves);
    for (int start = 1; start <= 2; start++) {
        HostRunResult later = box.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_RUN_FRAMES=5", kDummyVideo});
        SCOPED_TRACE("start " + std::to_string(start) + ":\n" + later.output + "folder:\n" + folder_listing(saves));
        ASSERT_EQ(later.status, 0);
        EXPECT_TRUE(has(later.output, kept_line("save.srm.replaced-1", "save.srm"))) << "the kept save was not named";
        EXPECT_TRUE(read_file(save + ".replaced-1") == whole(kSaveValue + 16));
    }
}

// Kept saves whose bytes are kept at another name already (save.srm, a
// kept save named before them, or for a kept backup the backup), beside
// ones whose bytes are nowhere else (or only at the backup, which the next
// exit rotates away): a start that holds the folder alone removes each such copy
// with a line naming where its bytes are, and names the others with how to
// play them. A start beside a running copy, or on a folder that takes no
// lock, cannot tell that no other copy is setting one aside or putting one
// back this moment: it removes nothing and names every one.
TEST(BatteryKept, AKeptSaveWhoseBytesAreKeptElsewhereGoesOnlyWhenTheStartIsAlone) {
    enum class Where { Alone, BesideARunningCopy, NoLock };
    struct Plant {
        const char *name;
        uint8_t value;
        const char *same_as;  // the file it repeats, or null
    };
    const Plant plants[] = {
        {"save.srm.replaced-1", kSaveValue, "save.srm"},
        {"save.srm.replaced-2", kOtherValue, nullptr},
        {"save.srm.replaced-10", kOtherValue, "save.srm.replaced-2"},
        // Only at the backup, which the next exit rotates away: kept.
        {"save.srm.replaced-11", kBackupValue, nullptr},
        {"save.srm.bak.replaced-1", kBackupValue, "save.srm.bak"},
        {"save.srm.bak.replaced-2", 0x66, nullptr},
        {"save.srm.bak.replaced-3", kSaveValue, "save.srm"},
    };
    // Each row in a sandbox of its own, made before the first start; the
    // rows run side by side.
    const Where rows[] = {Where::Alone, Where::BesideARunningCopy, Where::NoLock};
    const std::vector<std::unique_ptr<HostSandbox>> boxes = made_for_each_row<HostSandbox>(std::size(rows));
    run_side_by_side(std::size(rows), [&](size_t i) {
        const Where where = rows[i];
        const char *names[] = {"alone", "beside a running copy", "on a folder that takes no lock"};
        SCOPED_TRACE(names[(int)where]);
        const HostSandbox &box = *boxes[i];
        const std::string saves = saves_with_a_save(box);
        // No check looks at the picture.
        box.write("config.ini", box.read("config.ini") + "[Graphics]\n" + kSoftwareRenderer);
        write_file(saves + "/save.srm.bak", whole(kBackupValue));
        // The running copy's start is over before the kept saves are there.
        std::unique_ptr<HostCopy> running;
        if (where == Where::BesideARunningCopy) {
            running = std::make_unique<HostCopy>(
                box, "running", std::vector<std::string>{"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_WAIT=2:go", kDummyVideo});
            ASSERT_TRUE(running->wait_for("first frame simulated")) << running->output();
        }
        for (const Plant &p : plants) write_file(saves + "/" + p.name, whole(p.value));
        std::vector<std::string> env = {"TALVEX_RUN_FRAMES=5", kDummyVideo};
        if (where == Where::NoLock)
            for (const std::string &entry : no_lock_env()) env.push_back(entry);
        HostRunResult start = box.run({"--rom", guest_rom("battery_count.sfc")}, env);
        const std::string listing = folder_listing(saves);
        const std::vector<std::string> left = folder_names(saves);
        if (running) {
            write_file(box.dir() + "/go", "");
            ASSERT_EQ(running->finish(), 0) << running->output();
        }
        SCOPED_TRACE(start.output + "folder:\n" + listing);
        ASSERT_EQ(start.status, 0);
        for (const Plant &p : plants) {
            const bool gone = p.same_as && where == Where::Alone;
            const std::string path = saves + "/" + p.name;
            if (!p.same_as) {
                EXPECT_TRUE(has(start.output, kept_line(p.name, std::string(p.name).find(".bak.") != std::string::npos
                                                                    ? "save.srm.bak"
                                                                    : "save.srm")))
                    << p.name << " was not named";
            } else if (gone) {
                EXPECT_TRUE(has(start.output, std::string("[saves] saves/") + p.name +
                                                  " holds the same save as saves/" + p.same_as + "; it is removed\n"))
                    << p.name;
            } else {
                EXPECT_TRUE(has(start.output, std::string("[saves] saves/") + p.name +
                                                  " holds the same save as saves/" + p.same_as +
                                                  ", so it can be deleted; it is left as it is"))
                    << p.name;
            }
            EXPECT_EQ(std::count(left.begin(), left.end(), p.name), gone ? 0 : 1) << p.name;
        }
    });
}

// A copy that started while another's start held the saves folder alone
// (it waited for that start in vain) may be inside its exit's write when
// that start names the kept saves: it has set save.srm aside as replaced-1
// (a second name of save.srm's file, made before its publish takes
// save.srm's lock, or under that lock) and not yet renamed its own save
// there, so replaced-1 holds the same bytes as save.srm for that moment
// only. The start leaves it, and once the other save is in place it is the
// only file holding the save it keeps.
TEST(BatteryKept, AKeptSaveSetAsideByAnExitInItsPublishStays) {
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "under save.srm's lock" : "before the publish takes the lock");
        HostSandbox box;
        const std::string saves = saves_with_a_save(box);
        const std::string save = saves + "/save.srm";
        const int held = open(save.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (locked) {
            ASSERT_EQ(flock(held, LOCK_EX), 0);
        }
        ASSERT_EQ(link(save.c_str(), (save + ".replaced-1").c_str()), 0);
        box.write("config.ini", box.read("config.ini") + "[Graphics]\n" + kSoftwareRenderer);
        HostCopy run(box, "run", {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_WAIT=2:go", kShortLockWait, kDummyVideo});
        const bool started = run.wait_for("first frame simulated");
        write_file(saves + "/other", whole(kSaveValue + 16));
        ASSERT_EQ(std::rename((saves + "/other").c_str(), save.c_str()), 0);
        close(held);
        write_file(box.dir() + "/go", "");
        ASSERT_EQ(run.finish(), 0) << run.output();
        SCOPED_TRACE(run.output() + "folder:\n" + folder_listing(saves));
        ASSERT_TRUE(started);
        EXPECT_TRUE(has(run.output(), "[saves] saves/save.srm.replaced-1 holds the same save as saves/save.srm, so it "
                                      "can be deleted; it is left as it is while another copy of the game may be using "
                                      "the folder\n"));
        EXPECT_TRUE(read_file(save + ".replaced-1") == whole(kSaveValue));
    }
}

}  // namespace
