// The locks of a battery save's publish through copies of the test host:
// where the folder refuses flock, the lock folder that stands in for it
// (another copy's save that lands between a check and its rename waits for
// it instead of being renamed over, one that a killed copy left is taken,
// one another program made stays); the put-back of a save a failed publish
// set aside, which never replaces; and a save kept aside twice. Copies are
// let go one step at a time with the stop switch; the checks are on what the
// folder holds and what the copies said.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "tests/support/host_run.h"
#include "tests/support/save_folder.h"
#include "tests/support/step_copies.h"

namespace {

// No check looks at a picture: the software renderer on SDL's dummy video
// driver starts in a fraction of the time.
const char kConfig[] =
    "[General]\nDisableFrameDelay = 1\n[Graphics]\nRenderer = software\n[Sound]\nEnableAudio = 0\n";

std::string whole(uint8_t value) { return whole_save(value); }
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
std::string shim(const char *name) { return std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_" + name + "_shim.so"; }

// What the folder refuses, through the stand-ins of tests/support/shim.
enum Refuses { kFlock = 1, kLinks = 2, kNoReplace = 4, kExchange = 8 };

// The environment of a copy on a folder that refuses `refuses`, with the
// stop library first where `stops` (it goes on to the next in the list).
std::vector<std::string> folder_env(int refuses, bool stops = false) {
    std::string preload;
    auto add = [&](const char *name) {
        if (!preload.empty()) preload += ':';  // in steps: gcc 12 warns wrongly of overlap at ":" + ...
        preload += shim(name);
    };
    if (stops) add("stop");
    if (refuses & kFlock) add("lock");
    add("rename");
    std::vector<std::string> env = {"LD_PRELOAD=" + preload, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                    "TALVEX_RUN_FRAMES=5", "SDL_VIDEODRIVER=dummy", "TALVEX_TEST_LOCK_WAIT_MS=300"};
    if (refuses & kFlock) env.push_back("TALVEX_SHIM_FLOCK_ERRNO=ENOLCK");
    if (refuses & kLinks) env.push_back("TALVEX_SHIM_LINK_ERRNO=EPERM");
    if (refuses & kNoReplace) env.push_back("TALVEX_SHIM_NOREPLACE_ERRNO=EINVAL");
    if (refuses & kExchange) env.push_back("TALVEX_SHIM_EXCHANGE_ERRNO=EINVAL");
    return env;
}

// Lets a started copy run into its exit until its save is whole in its temp.
bool to_exit_temp(StepCopy &c) {
    while (!(c.at() == "atomic write: temp written" && has(c.output(), "first frame simulated")))
        if (!c.step() || c.ended()) return false;
    return true;
}

// Each of `values` is whole where the copies' lines (and the next start's)
// say, and a plain start after them ends well.
void check_kept(const HostSandbox &box, const std::vector<const StepCopy *> &copies, int refuses,
                std::initializer_list<int> values) {
    const std::string saves = box.dir() + "/saves";
    const std::string listing = folder_listing(saves);
    std::string outputs;
    for (const StepCopy *c : copies) outputs += c->output();
    std::vector<int> lost;
    for (const int value : values)
        if (!save_kept(saves, whole((uint8_t)value), outputs)) lost.push_back(value);
    const HostRunResult next = box.run({"--rom", guest_rom("battery_count.sfc")}, folder_env(refuses));
    SCOPED_TRACE("copies:\n" + outputs + "folder:\n" + listing + "next start:\n" + next.output);
    for (const StepCopy *c : copies) EXPECT_EQ(c->status(), 0);
    EXPECT_EQ(next.status, 0);
    for (const int value : lost) ADD_FAILURE() << "the save " << value << " is lost";
    EXPECT_FALSE(path_exists(saves + "/save.srm.lock")) << "a lock is left behind";
}

struct LockRow {
    const char *name;
    int refuses;
};

void PrintTo(const LockRow &row, std::ostream *out) { *out << row.name; }

class BatteryLockFolder : public testing::TestWithParam<LockRow> {};

// Where the folder refuses flock and has no exchange rename, a copy (A,
// adding one) is held in its exit right after its last check of save.srm;
// another copy (B, adding sixteen) exits meanwhile. B's save waits for A's
// lock and is kept whole under a name a line gives; A's is save.srm.
TEST_P(BatteryLockFolder, ASaveLandingBetweenAnotherCopysCheckAndRenameIsKept) {
    const int refuses = GetParam().refuses;
    HostSandbox box;
    const std::string saves = saves_with_backup(box, kConfig);
    StepCopy a(box, "a", "battery_count.sfc", folder_env(refuses)),
        b(box, "b", "battery_count_by16.sfc", folder_env(refuses));
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(to_exit_temp(a)) << a.output();
    // Past the backup's copy, which passes the step first.
    ASSERT_TRUE(a.run_until("atomic write: checked", 2)) << a.output();
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(b.run_to_end());
    ASSERT_TRUE(a.run_to_end());
    EXPECT_TRUE(read_file(saves + "/save.srm") == whole(0x31)) << "A's save is not save.srm";
    check_kept(box, {&a, &b}, refuses, {0x30, 0x31, 0x40});
}

INSTANTIATE_TEST_SUITE_P(NoFlock, BatteryLockFolder,
                         testing::Values(LockRow{"no_exchange", kFlock | kExchange},
                                         LockRow{"no_exchange_links_or_noreplace",
                                                 kFlock | kExchange | kLinks | kNoReplace}),
                         [](const testing::TestParamInfo<LockRow> &info) { return std::string(info.param.name); });

class BatteryLeftLock : public testing::TestWithParam<LockRow> {};

// A copy killed while it holds the lock of save.srm's free name (its first
// save, on a folder without hard links or a rename that refuses to
// replace) leaves the lock behind: a file where flock works, a folder where
// it is refused. The next start, which puts the killed copy's save in
// place, finds its maker gone, removes it and takes the lock; nothing is
// left of it.
TEST_P(BatteryLeftLock, ALockWhoseMakerWasKilledIsRemovedAndTaken) {
    const int refuses = GetParam().refuses;
    HostSandbox box;
    box.write("config.ini", kConfig);
    const std::string saves = box.dir() + "/saves";
    mkdir(saves.c_str(), 0755);
    {
        StepCopy a(box, "a", "battery_count.sfc", folder_env(refuses));
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(to_exit_temp(a)) << a.output();
        ASSERT_TRUE(a.run_until("free name: seen free")) << a.output();
        a.kill_now();
    }
    const std::string left = folder_listing(saves);
    const HostRunResult next = box.run({"--rom", guest_rom("battery_count.sfc")}, folder_env(refuses));
    SCOPED_TRACE("left by the kill:\n" + left + "next start:\n" + next.output + "folder:\n" + folder_listing(saves));
    EXPECT_EQ(next.status, 0);
    EXPECT_FALSE(path_exists(saves + "/save.srm.lock")) << "the killed copy's lock stays";
    EXPECT_TRUE(read_file(saves + "/save.srm") == whole(2)) << "the killed copy's save was not played on";
    EXPECT_FALSE(has(next.output, "Unable to write"));
}

INSTANTIATE_TEST_SUITE_P(NoLinks, BatteryLeftLock,
                         testing::Values(LockRow{"lock_file", kLinks | kNoReplace},
                                         LockRow{"lock_folder", kFlock | kLinks | kNoReplace}),
                         [](const testing::TestParamInfo<LockRow> &info) { return std::string(info.param.name); });

// A folder another program made at save.srm.lock, empty or not, is no lock
// of the game's: where the folder refuses flock it is left as it is, and
// the save is written all the same.
TEST(BatteryPlantedLockFolder, AFolderAnotherProgramMadeAtTheLockNameStays) {
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "holding a file");
        HostSandbox box;
        const std::string saves = saves_with_backup(box, kConfig);
        const std::string planted = saves + "/save.srm.lock";
        mkdir(planted.c_str(), 0755);
        if (!empty) write_file(planted + "/notes.txt", "mine");
        const HostRunResult run = box.run({"--rom", guest_rom("battery_count.sfc")}, folder_env(kFlock | kExchange));
        SCOPED_TRACE(run.output + "folder:\n" + folder_listing(saves));
        EXPECT_EQ(run.status, 0);
        struct stat st {};
        EXPECT_TRUE(lstat(planted.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "the folder is gone";
        if (!empty) {
            EXPECT_EQ(read_file(planted + "/notes.txt"), "mine");
        }
        EXPECT_TRUE(read_file(saves + "/save.srm") == whole(0x31)) << "the save was not written";
    }
}

// An exit (A) sets another copy's save (0x70) aside on a folder without
// hard links, and its publish fails (EIO); another copy (B, adding sixteen
// to 0x70) exits around A's put-back of 0x70. Rows: B's save lands right
// after A looked at the free name, or before A's put-back begins. The
// put-back never replaces B's save: 0x70 goes back to save.srm only while
// the name is free, else it stays where it was kept and A says so. A never
// said its save was written, and calls B what it is.
TEST(BatteryPutBack, ASetAsideSaveGoesBackOnlyWhileTheNameIsFree) {
    for (const bool after_look : {true, false}) {
        SCOPED_TRACE(after_look ? "B's save lands after A looked" : "B's save lands before A's put-back");
        HostSandbox box;
        const std::string saves = saves_with_backup(box, kConfig);
        std::vector<std::string> env_a = folder_env(kLinks, true);
        env_a.push_back("TALVEX_SHIM_STOP_SAVE_GONE=1");
        env_a.push_back("TALVEX_SHIM_RENAME_EIO_NAME=save.srm.tmp-");
        StepCopy a(box, "a", "battery_count.sfc", env_a), b(box, "b", "battery_count_by16.sfc", folder_env(kLinks));
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(to_exit_temp(a)) << a.output();
        ASSERT_TRUE(put_other_save(saves, whole(0x70)));
        ASSERT_TRUE(b.start());
        ASSERT_TRUE(to_exit_temp(b)) << b.output();
        if (after_look) {
            // Stops only where the put-back looks before it renames.
            a.run_until("save.srm seen gone");
        } else {
            ASSERT_TRUE(a.run_until("keep aside: named")) << a.output();
            ASSERT_TRUE(a.run_until("atomic write: checked")) << a.output();
        }
        ASSERT_TRUE(b.run_to_end());
        ASSERT_TRUE(a.run_to_end());
        const std::string out = a.output();
        SCOPED_TRACE("copy A:\n" + out + "folder:\n" + folder_listing(saves));
        EXPECT_TRUE(has(out, "Unable to write saves/save.srm: " + std::string(std::strerror(EIO))));
        EXPECT_FALSE(has(out, "battery save is written as")) << "A said its save was written";
        EXPECT_TRUE(has(out, "saves/save.srm was replaced by another copy of the game while the game ran"));
        if (!after_look) {
            EXPECT_TRUE(read_file(saves + "/save.srm") == whole(0x80));
            EXPECT_TRUE(has(out, "put there first stays at saves/save.srm.replaced-1\n"));
            EXPECT_FALSE(has(out, "stays at saves/save.srm\n"));
        }
        check_kept(box, {&a, &b}, kLinks, {0x70, 0x80});
    }
}

// A save at save.srm whose very bytes an earlier run kept aside already is
// not kept a second time: the line says where they are, and the next start
// names that one file.
TEST(BatteryKeptOnce, ASaveKeptAsideAlreadyIsNotKeptTwice) {
    HostSandbox box;
    const std::string saves = saves_with_backup(box, kConfig);
    write_file(saves + "/save.srm.replaced-1", whole(0x70));
    write_file(saves + "/other.srm", whole(0x70));
    const HostRunResult run = box.run({"--rom", guest_rom("battery_count.sfc")},
                                      {"TALVEX_RUN_FRAMES=20", "TALVEX_TEST_PUT=10:rename:saves/other.srm:saves/save.srm",
                                       "SDL_VIDEODRIVER=dummy"});
    SCOPED_TRACE(run.output + "folder:\n" + folder_listing(saves));
    ASSERT_EQ(run.status, 0);
    EXPECT_FALSE(path_exists(saves + "/save.srm.replaced-2")) << "kept twice";
    EXPECT_TRUE(read_file(saves + "/save.srm.replaced-1") == whole(0x70));
    EXPECT_TRUE(read_file(saves + "/save.srm") == whole(0x31));
    EXPECT_TRUE(read_file(saves + "/save.srm.bak") == whole(0x2f)) << "the other save was rotated";
    EXPECT_TRUE(has(run.output, "it is kept already as saves/save.srm.replaced-1 and this run's battery save is "
                                "written as saves/save.srm\n"));
}

}  // namespace
