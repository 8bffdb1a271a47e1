// Copies of the test host on a saves folder that takes no lock, their steps
// ordered one at a time by the stop switch: a file is known by what was
// read from it (a descriptor held open from the look to the decision),
// never by an inode number that a freed file hands on; an empty file at a
// claimed name is a claim, never a save; and a start after a kill inside a
// claim loads the killed run's save. The checks are on what the folder
// holds and what the copies said.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "tests/support/host_copy.h"
#include "tests/support/host_run.h"
#include "tests/support/step_copies.h"

namespace {

const size_t kSram = 8192;
const char kConfig[] =
    "[General]\nDisableFrameDelay = 1\n[Graphics]\nRenderer = software\n[Sound]\nEnableAudio = 0\n";

std::string whole(uint8_t value) { return std::string(kSram, (char)value); }
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
std::string shim(const char *name) { return std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_" + name + "_shim.so"; }

// A folder that takes no lock; `no_links`: nor hard links, nor a rename that
// refuses to replace (its exchange rename works); `map`: the inode stand-in
// with its shared map.
std::vector<std::string> folder_env(bool no_links, const std::string &map = "") {
    std::vector<std::string> env = no_lock_env();
    if (no_links) {
        env[0] += ':';
        env[0] += shim("rename");
        env.push_back("TALVEX_SHIM_NOREPLACE_ERRNO=EINVAL");
        env.push_back("TALVEX_SHIM_LINK_ERRNO=EPERM");
    }
    if (!map.empty()) {
        env[0] += ':';
        env[0] += shim("inode");
        env.push_back("TALVEX_SHIM_INODE_MAP=" + map);
    }
    env.push_back("TALVEX_RUN_FRAMES=5");
    env.push_back("SDL_VIDEODRIVER=dummy");
    return env;
}

std::string saves_of(const HostSandbox &box, bool with_save) {
    box.write("config.ini", kConfig);
    const std::string saves = box.dir() + "/saves";
    mkdir(saves.c_str(), 0755);
    if (with_save) write_file(saves + "/save.srm", whole(0x30));
    write_file(saves + "/save.srm.bak", whole(0x2f));
    return saves;
}

// Runs a copy to its exit, held once its save is whole in its temp.
bool to_exit_temp(StepCopy &c) {
    while (!(c.at() == "atomic write: temp written" && has(c.output(), "first frame simulated")))
        if (!c.step() || c.ended()) return false;
    return true;
}

// Every value is whole at save.srm, its backup or a file a line names, as
// the copies left the folder; no line names an empty file as a kept save,
// the next start's neither; and that start ends well.
void check_kept(const HostSandbox &box, const std::string &outputs, const std::vector<std::string> &env,
                std::initializer_list<int> values) {
    const std::string saves = box.dir() + "/saves";
    const std::string listing = folder_listing(saves);
    std::vector<int> lost;
    for (const int value : values) {
        bool kept = false;
        for (const std::string &name : folder_names(saves)) {
            struct stat st {};
            const std::string path = saves + "/" + name;
            if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || read_file(path) != whole((uint8_t)value))
                continue;
            kept = kept || name == "save.srm" || name == "save.srm.bak" || names_file(outputs, name);
        }
        if (!kept) lost.push_back(value);
    }
    const HostRunResult next = box.run({"--rom", guest_rom("battery_count.sfc")}, env);
    SCOPED_TRACE("copies:\n" + outputs + "folder:\n" + listing + "next start:\n" + next.output);
    EXPECT_EQ(next.status, 0);
    for (const int value : lost) ADD_FAILURE() << "the save " << value << " is lost";
    for (const std::string &name : folder_names(saves))
        if (read_file(saves + "/" + name).empty() && (names_file(outputs, name) || names_file(next.output, name)))
            ADD_FAILURE() << name << " is empty, and a line calls it a kept save";
}

// Copy A (adding one) checked save.srm (0x30) and is held before its
// exchange; copy B (adding sixteen) exchanges its save in and removes
// 0x30, the file both checked. A save temp made then, copy C's (adding
// one to B's 0x40), gets 0x30's freed inode number (the stand-in does what
// ext4 often does), and C publishes it. A's exchange then swaps C's save
// out: it is no file A checked, and is kept under a name a line gives.
TEST(BatteryIdentity, AFreedInodeNumberNeverMakesAnotherSaveTheFileChecked) {
    HostSandbox box;
    const std::string saves = saves_of(box, true);
    const std::vector<std::string> env = folder_env(false, box.dir() + "/inode.map");
    StepCopy a(box, "a", "battery_count.sfc", env), b(box, "b", "battery_count_by16.sfc", env),
        c(box, "c", "battery_count.sfc", env);
    ASSERT_TRUE(a.start() && to_exit_temp(a)) << a.output();
    ASSERT_TRUE(b.start() && to_exit_temp(b)) << b.output();
    // A's last check (the backup's copy passes the step first).
    ASSERT_TRUE(a.run_until("atomic write: checked", 2)) << a.output();
    ASSERT_TRUE(b.run_to_end());
    ASSERT_TRUE(read_file(saves + "/save.srm") == whole(0x40));
    ASSERT_TRUE(c.start() && c.run_to_end()) << c.output();
    ASSERT_TRUE(read_file(saves + "/save.srm") == whole(0x41));
    ASSERT_TRUE(a.run_to_end());
    const std::string outputs = a.output() + b.output() + c.output();
    EXPECT_EQ(a.status(), 0);
    EXPECT_TRUE(has(a.output(), "kept as")) << "A did not say it kept C's save";
    check_kept(box, outputs, env, {0x31, 0x40, 0x41});
}

// Copy A's last check finds another copy's save (0x70) at save.srm, and A
// is held with its claim of a free "replaced-N" name made; copy B sets
// 0x70 aside itself and claims save.srm's free name for its own save. A's
// exchange then moves B's empty claim, not the file A read: that claim is
// no save and is never said to be one.
TEST(BatteryIdentity, ASetAsideThatMovedAnotherCopysClaimNeverCallsItASave) {
    HostSandbox box;
    const std::string saves = saves_of(box, true);
    const std::vector<std::string> env = folder_env(true);
    StepCopy a(box, "a", "battery_count.sfc", env), b(box, "b", "battery_count_by16.sfc", env);
    ASSERT_TRUE(a.start() && to_exit_temp(a)) << a.output();
    ASSERT_TRUE(b.start() && to_exit_temp(b)) << b.output();
    write_file(saves + "/other.tmp", whole(0x70));
    ASSERT_EQ(rename((saves + "/other.tmp").c_str(), (saves + "/save.srm").c_str()), 0);
    ASSERT_TRUE(a.run_until("free name: seen free")) << a.output();
    // B's set-aside of 0x70, then its claim of save.srm.
    ASSERT_TRUE(b.run_until("free name: seen free", 2)) << b.output();
    ASSERT_TRUE(a.run_to_end());
    ASSERT_TRUE(b.run_to_end());
    EXPECT_EQ(a.status(), 0);
    EXPECT_EQ(b.status(), 0);
    check_kept(box, a.output() + b.output(), env, {0x70, 0x31, 0x40});
}

// A run killed inside the claim of save.srm's free name (a folder without
// locks or links) leaves an empty save.srm beside its whole temp: the next
// start takes the empty file for a claim and loads the temp, as it does
// where nothing is at save.srm, never the older backup.
TEST(BatteryIdentity, AStartAfterAKillInsideAClaimLoadsTheKilledRunsSave) {
    HostSandbox box;
    const std::string saves = saves_of(box, false);
    const std::vector<std::string> env = folder_env(true);
    StepCopy a(box, "a", "battery_count.sfc", env);
    ASSERT_TRUE(a.start() && to_exit_temp(a)) << a.output();
    ASSERT_TRUE(a.run_until("free name: seen free")) << a.output();
    a.kill_now();
    ASSERT_EQ(read_file(saves + "/save.srm"), "") << folder_listing(saves);
    const std::string listing = folder_listing(saves);
    const HostRunResult next = box.run({"--rom", guest_rom("battery_count.sfc")}, env);
    SCOPED_TRACE("killed copy:\n" + a.output() + "folder:\n" + listing + "next start:\n" + next.output +
                 "folder at the end:\n" + folder_listing(saves));
    EXPECT_EQ(next.status, 0);
    EXPECT_TRUE(read_file(saves + "/save.srm") == whole(0x31)) << "the next start did not play the killed run's save";
    EXPECT_FALSE(has(next.output, "unfinished-"));
    EXPECT_FALSE(has(next.output, "damaged"));
}

}  // namespace
