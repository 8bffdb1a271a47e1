// The battery save where the saves folder is short of something: room for a
// second copy of save.srm on a nearly full disk, or a free numbered name for
// another program's save that the exit sets aside. The rule either way: the
// exit's write leaves this run's save whole at save.srm (or in the temp file
// beside the backup, for a kill between its renames, which the next start
// loads), the save the start loaded becomes the backup, and no whole save
// another program put there is dropped.
//
// The guest's save is one value: it reads battery RAM byte 0, adds one and
// fills all 8 KiB with it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "support/bind_mounts.h"
#include "support/test_files.h"
#include "tests/support/host_run.h"

namespace {

const size_t kSram = 8192;
const uint8_t kSaveValue = 0x40, kBackupValue = 0x20, kOtherValue = 0x77;

std::string whole(uint8_t value) { return std::string(kSram, (char)value); }

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct Folder {
    HostSandbox box;
    std::string saves = box.dir() + "/saves", save = saves + "/save.srm";
    BindMounts mounts;  // after the sandbox: unmounted before it is removed

    Folder() {
        box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
        mkdir(saves.c_str(), 0755);
    }
    HostRunResult run(std::vector<std::string> env) const {
        return box.run({"--rom", guest_rom("battery_count.sfc")}, env);
    }
};

// The saves folder is a small file system holding save.srm, its backup and
// a filler that leaves room for the new save's temp file and half a save
// more: the backup's copy does not fit, so save.srm itself becomes the
// backup. Killed between that rename and the new save's, the run leaves its
// save whole in the temp file, which the next start loads.
TEST(BatteryRoom, ANearlyFullFolderStillKeepsThePreviousSaveAsTheBackup) {
    struct Case {
        const char *what;
        const char *kill_at;  // the step of the exit's write that ends the first run, or null
        bool no_links;        // the folder has neither a rename that refuses to replace nor hard links
    } cases[] = {
        {"the exit's write ends", nullptr, false},
        {"killed between the two renames, then a plain run", "keep previous: renamed", false},
        {"the exit's write ends, without a rename that refuses to replace or links", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        const std::string why = f.mounts.tmpfs(f.saves, 64 * 1024);
        if (!why.empty()) GTEST_SKIP() << "a small file system is needed for a nearly full folder: " << why;
        write_file(f.save, whole(kSaveValue));
        write_file(f.save + ".bak", whole(kBackupValue));
        struct statvfs room {};
        ASSERT_EQ(statvfs(f.saves.c_str(), &room), 0);
        const unsigned long long free_bytes = (unsigned long long)room.f_bavail * room.f_frsize;
        ASSERT_GE(free_bytes, kSram + kSram / 2);
        write_file(f.saves + "/filler", std::string(free_bytes - kSram - kSram / 2, 'f'));

        std::vector<std::string> env = {"TALVEX_RUN_FRAMES=5"};
        if (c.kill_at) env.push_back(std::string("TALVEX_TEST_KILL_AT=") + c.kill_at);
        // The new save takes save.srm's free name by a plain rename there.
        if (c.no_links)
            env.insert(env.end(), {"LD_PRELOAD=" + std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_rename_shim.so",
                                   "TALVEX_SHIM_NOREPLACE_ERRNO=EINVAL", "TALVEX_SHIM_LINK_ERRNO=EPERM",
                                   "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
        HostRunResult r = f.run(env);
        SCOPED_TRACE("after the run:\n" + folder_listing(f.saves) + "output:\n" + r.output);
        ASSERT_EQ(r.status, c.kill_at ? 128 + SIGKILL : 0);
        EXPECT_FALSE(has(r.output, "without a backup"));
        EXPECT_TRUE(read_file(f.save + ".bak") == whole(kSaveValue)) << "the save the run loaded is not the backup";
        uint8_t newest = kSaveValue + 1;
        if (c.kill_at) {
            EXPECT_FALSE(path_exists(f.save));
            HostRunResult next = f.run({"TALVEX_RUN_FRAMES=5"});
            SCOPED_TRACE("after the next run:\n" + folder_listing(f.saves) + "output:\n" + next.output);
            ASSERT_EQ(next.status, 0);
            newest++;
            // The next start loaded the killed run's save from the temp file
            // and put it at save.srm; its exit kept that as the backup.
            EXPECT_TRUE(read_file(f.save + ".bak") == whole(kSaveValue + 1))
                << "the save the next start loaded is not the backup";
        }
        EXPECT_TRUE(read_file(f.save) == whole(newest)) << "save.srm is not the newest save";
        for (const std::string &name : folder_names(f.saves))
            EXPECT_TRUE(name.find(".tmp-") == std::string::npos && name.find(".lock") == std::string::npos)
                << "left behind: " << name;
    }
}

// A run killed once its exit write's temp file is whole, on a folder that
// it filled to the last byte: the next start loads that save but has no
// room to put it at save.srm, so the temp stays at its name, and once room
// is made a later start loads it again and puts it in place. Nothing of the
// older save.srm is loaded while that temp still follows it.
TEST(BatteryRoom, AKilledRunsSaveWithoutRoomToTakeItsPlaceIsLoadedAgainLater) {
    Folder f;
    const std::string why = f.mounts.tmpfs(f.saves, 64 * 1024);
    if (!why.empty()) GTEST_SKIP() << "a small file system is needed for a full folder: " << why;
    write_file(f.save, whole(kSaveValue));
    struct statvfs room {};
    ASSERT_EQ(statvfs(f.saves.c_str(), &room), 0);
    const unsigned long long free_bytes = (unsigned long long)room.f_bavail * room.f_frsize;
    ASSERT_GE(free_bytes, kSram);
    // Room for the killed run's temp file and not a byte more.
    write_file(f.saves + "/filler", std::string(free_bytes - kSram, 'f'));
    HostRunResult killed = f.run({"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_KILL_STEP=atomic write: temp written"});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    ASSERT_EQ(statvfs(f.saves.c_str(), &room), 0);
    ASSERT_EQ(room.f_bavail, 0u) << folder_listing(f.saves);

    HostRunResult full = f.run({"TALVEX_RUN_FRAMES=5"});
    SCOPED_TRACE("the run on the full folder:\n" + full.output + folder_listing(f.saves));
    ASSERT_EQ(full.status, 0);
    EXPECT_TRUE(has(full.output, "it was loaded but cannot be written as saves/save.srm, and stays where it is for "
                                 "the next start"));
    EXPECT_TRUE(read_file(f.save) == whole(kSaveValue)) << "save.srm changed";
    unlink((f.saves + "/filler").c_str());
    HostRunResult later = f.run({"TALVEX_RUN_FRAMES=5"});
    SCOPED_TRACE("the run once room is made:\n" + later.output + folder_listing(f.saves));
    ASSERT_EQ(later.status, 0);
    // The killed run wrote save.srm's value plus one; the later run adds one.
    EXPECT_TRUE(read_file(f.save) == whole(kSaveValue + 2)) << "the killed run's save was not loaded";
    for (const std::string &name : folder_names(f.saves)) {
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
        EXPECT_EQ(name.find(".unfinished-"), std::string::npos) << "set aside: " << name;
    }
}

// Every save.srm.replaced-N name is taken (as many runs that each kept
// another program's save would leave them; planted here): the save another
// program puts at save.srm during play still gets a name of its own, which
// the log gives, and this run's save is written as save.srm. The folder is
// a tmpfs where one can be mounted, only so that the names are made fast.
TEST(BatteryRoom, AnotherProgramsSaveGetsAFreeNameWhenEveryNumberedNameIsTaken) {
    Folder f;
    f.mounts.tmpfs(f.saves, 16 << 20);
    write_file(f.save, whole(kSaveValue));
    write_file(f.save + ".bak", whole(kBackupValue));
    write_file(f.saves + "/other.srm", whole(kOtherValue));
    for (int n = 1; n <= 99999; n++)
        ASSERT_EQ(symlink("taken", (f.save + ".replaced-" + std::to_string(n)).c_str()), 0) << n;

    HostRunResult r = f.run({"TALVEX_RUN_FRAMES=20", "TALVEX_TEST_PUT=10:rename:saves/other.srm:saves/save.srm"});
    SCOPED_TRACE("output:\n" + r.output);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(f.save) == whole(kSaveValue + 1)) << "this run's save is not save.srm";
    EXPECT_TRUE(read_file(f.save + ".bak") == whole(kBackupValue)) << "the backup changed";
    const std::string said = "saves/save.srm was replaced by another copy of the game or another program while the "
                             "game ran; it is kept as ",
                      then = " and this run's battery save is written as saves/save.srm\n";
    const size_t at = r.output.find(said), end = r.output.find(then, at);
    ASSERT_TRUE(at != std::string::npos && end != std::string::npos) << "the log does not say where it is kept";
    const std::string kept = r.output.substr(at + said.size(), end - at - said.size());
    EXPECT_EQ(kept.rfind("saves/save.srm.replaced-", 0), 0u) << kept;
    EXPECT_TRUE(read_file(f.box.dir() + "/" + kept) == whole(kOtherValue))
        << "the other program's save is not at " << kept;
    for (int n : {1, 99999}) {
        char target[16] = "";
        EXPECT_EQ(readlink((f.save + ".replaced-" + std::to_string(n)).c_str(), target, sizeof target - 1), 5) << n;
    }
}

}  // namespace
