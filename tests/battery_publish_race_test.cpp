// Copies of the test host whose steps the test orders one at a time (the
// stop switch at every step) in the moments of a battery save's publish
// that a folder without locks leaves open (a freed inode number and a
// claim of a free name among them), and a free-name lock's file that
// another program made. Each row ends with a plain start; the checks are on
// what the folder holds and what the copies said.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/test_files.h"
#include "tests/support/host_copy.h"
#include "tests/support/host_run.h"
#include "tests/support/save_folder.h"
#include "tests/support/step_copies.h"

namespace {

const size_t kSram = 8192;
// No check looks at a picture: the host draws with the software renderer
// on SDL's dummy video driver, which starts in a fraction of the time.
const char kConfig[] =
    "[General]\nDisableFrameDelay = 1\n[Graphics]\nRenderer = software\n[Sound]\nEnableAudio = 0\n";

std::string whole(uint8_t value) { return whole_save(value); }
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The environment of a folder that takes no lock, where no lock folder can
// be made either (so a publish goes without one), and, with `no_links`,
// has neither hard links nor a rename that refuses to replace (its
// exchange rename works); with `inode_notes`, that hands a freed save
// file's inode number to the next file of the save made (the stand-in's
// folder the copies share).
std::vector<std::string> folder_env(bool no_links, const std::string &inode_notes = "") {
    std::vector<std::string> env = no_lock_env();
    env.push_back("TALVEX_SHIM_LOCK_FOLDER_ERRNO=EACCES");
    if (no_links) {
        env[0] += ':';  // in steps: gcc 12 warns wrongly of overlap at ":" + ...
        env[0] += std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_rename_shim.so";
        env.push_back("TALVEX_SHIM_NOREPLACE_ERRNO=EINVAL");
        env.push_back("TALVEX_SHIM_LINK_ERRNO=EPERM");
    }
    if (!inode_notes.empty()) {
        env[0] += ':';
        env[0] += std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_inode_reuse_shim.so";
        env.push_back("TALVEX_SHIM_INODE_REUSE=" + inode_notes);
    }
    env.push_back("TALVEX_RUN_FRAMES=5");
    env.push_back("SDL_VIDEODRIVER=dummy");
    return env;
}

// The save `value` is whole at save.srm, its backup or a file a line names.
bool kept(const std::string &saves, uint8_t value, const std::string &outputs) {
    return save_kept(saves, whole(value), outputs);
}

// Puts a save at save.srm as another copy's publish does.
void publish_other(const std::string &saves, uint8_t value) { ASSERT_TRUE(put_other_save(saves, whole(value))); }

// The game's config and a saves folder with save.srm (0x30, unless not
// `with_save`) and its backup (0x2f) in the sandbox; the saves folder's
// path.
std::string saves_of(const HostSandbox &box, bool with_save = true) {
    const std::string saves = saves_with_backup(box, kConfig);
    if (!with_save) unlink((saves + "/save.srm").c_str());
    return saves;
}

// The checks once copies A (adding one to 0x30) and B have ended: both and
// a plain start after them end well, A says it kept another copy's save,
// each of `values` is whole at save.srm, its backup or a file a line of
// theirs names (as they left the folder), and the next start plays A's
// save, the last one published.
void check_ends(const HostSandbox &box, const StepCopy &a, const StepCopy &b, const std::vector<std::string> &env,
                std::initializer_list<int> values) {
    const std::string saves = box.dir() + "/saves";
    const std::string listing = folder_listing(saves);
    const std::string outputs = a.output() + b.output();
    std::vector<int> lost;
    for (const int value : values)
        if (!kept(saves, (uint8_t)value, outputs)) lost.push_back(value);
    const HostRunResult next = box.run({"--rom", guest_rom("battery_count.sfc")}, env);
    SCOPED_TRACE("copy A:\n" + a.output() + "copy B:\n" + b.output() + "folder:\n" + listing + "next start:\n" +
                 next.output + "folder at the end:\n" + folder_listing(saves));
    EXPECT_EQ(a.status(), 0);
    EXPECT_EQ(b.status(), 0);
    EXPECT_EQ(next.status, 0);
    EXPECT_TRUE(has(a.output(), "kept as")) << "A did not say it kept another copy's save";
    for (const int value : lost) ADD_FAILURE() << "the save " << value << " is lost";
    EXPECT_TRUE(read_file(saves + "/save.srm") == whole(0x32));
}

class BatteryPublishRace : public testing::TestWithParam<bool> {};

// A copy (A, adding one) set another copy's save aside and, before its own
// publish, a third copy (B, adding sixteen) that had checked that save
// exchanges its own in: A's publish takes the name from B's save, which is
// no file A checked, so it is kept under a name a line gives.
TEST_P(BatteryPublishRace, ASaveThatLandsAfterTheCheckIsKeptNamed) {
    const bool no_links = GetParam();
    const std::vector<std::string> env = folder_env(no_links);
    HostSandbox box;
    const std::string saves = saves_of(box);
    StepCopy a(box, "a", "battery_count.sfc", env), b(box, "b", "battery_count_by16.sfc", env);
    ASSERT_TRUE(a.start());
    // A's exit: its save whole in its temp.
    while (!(a.at() == "atomic write: temp written" && has(a.output(), "first frame simulated")))
        ASSERT_TRUE(a.step() && !a.ended()) << a.output();
    publish_other(saves, 0x70);  // a copy C writes 0x70
    ASSERT_TRUE(b.start());
    // B loaded 0x70 and is held in its exit right after its last check
    // (the backup's copy passes the step first).
    ASSERT_TRUE(b.run_until("atomic write: checked", 2)) << b.output();
    // A sets 0x70 aside and is held once it has its name.
    ASSERT_TRUE(a.run_until("keep aside: named")) << a.output();
    ASSERT_TRUE(b.run_to_end());
    ASSERT_TRUE(a.run_to_end());
    check_ends(box, a, b, env, {0x70, 0x80, 0x31});
}

INSTANTIATE_TEST_SUITE_P(NoLock, BatteryPublishRace, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "no_links" : "links");
                         });

}  // namespace

// Where the folder has no locks and no links (its exchange rename works), a
// copy (B, adding sixteen) that set another copy's save aside exchanges its
// own save in over the empty file with which a copy A, whose check found
// save.srm gone, claims the free name; A's exchange then swaps B's save
// out, and keeps it under a name a line gives.
TEST(BatteryPublishClaim, ASaveExchangedInOverAnotherCopysClaimIsKeptNamed) {
    const std::vector<std::string> env = folder_env(true);
    HostSandbox box;
    const std::string saves = saves_of(box);
    StepCopy a(box, "a", "battery_count.sfc", env), b(box, "b", "battery_count_by16.sfc", env);
    // Both run side by side to their exits, held once the save is whole in
    // its temp: neither start writes a save, so their order is no matter.
    StepCopy *copies[] = {&a, &b};
    bool reached[2] = {false, false};
    run_side_by_side(2, [&](size_t i) {
        StepCopy &c = *copies[i];
        if (!c.start()) return;
        while (!(c.at() == "atomic write: temp written" && has(c.output(), "first frame simulated")))
            if (!c.step() || c.ended()) return;
        reached[i] = true;
    });
    ASSERT_TRUE(reached[0]) << a.output();
    ASSERT_TRUE(reached[1]) << b.output();
    publish_other(saves, 0x70);  // a copy C writes 0x70
    // B sets 0x70 aside and is held right before its exchange.
    ASSERT_TRUE(b.run_until("atomic write: checked")) << b.output();
    // A finds save.srm gone and is held once its claim of the name is made.
    ASSERT_TRUE(a.run_until("free name: seen free")) << a.output();
    ASSERT_TRUE(b.run_to_end());
    ASSERT_TRUE(a.run_to_end());
    check_ends(box, a, b, env, {0x70, 0x40, 0x31});
}

// Where the folder has no hard links and no rename that refuses to replace
// (with or without an exchange rename; locks work), the first save takes
// save.srm's free name while another program's file stands at
// save.srm.lock: that file is left as it is, and the save is written.
class BatteryFreeNameLock : public testing::TestWithParam<bool> {};

TEST_P(BatteryFreeNameLock, AFileAtTheLockNameIsLeftAsItIs) {
    const bool exchange = GetParam();
    std::vector<std::string> env = {"LD_PRELOAD=" + std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_rename_shim.so",
                                    "TALVEX_SHIM_NOREPLACE_ERRNO=EINVAL", "TALVEX_SHIM_LINK_ERRNO=EPERM",
                                    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", "TALVEX_RUN_FRAMES=5",
                                    "SDL_VIDEODRIVER=dummy"};
    if (!exchange) env.push_back("TALVEX_SHIM_EXCHANGE_ERRNO=EINVAL");
    HostSandbox box;
    box.write("config.ini", kConfig);
    const std::string saves = box.dir() + "/saves";
    mkdir(saves.c_str(), 0755);
    std::string other(120, '\0');
    for (size_t i = 0; i < other.size(); i++) other[i] = (char)('a' + i % 26);
    write_file(saves + "/save.srm.lock", other);
    const HostRunResult run = box.run({"--rom", guest_rom("battery_count.sfc")}, env);
    SCOPED_TRACE(run.output + "folder:\n" + folder_listing(saves));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(saves + "/save.srm.lock"), other) << "the file at save.srm.lock was touched";
    EXPECT_EQ(read_file(saves + "/save.srm").size(), kSram) << "the save was not written";
    EXPECT_FALSE(has(run.output, "Unable to write"));
}

INSTANTIATE_TEST_SUITE_P(NoLinks, BatteryFreeNameLock, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "exchange" : "no_exchange");
                         });

// Copies on a folder without locks know a file by what was read from it (a
// descriptor held open from the look to the decision), never by an inode
// number a freed file hands on; an empty file at a claimed name is a claim,
// never a save; and a start after a kill inside a claim loads the killed
// run's save.
namespace {

// Runs a copy to its exit, held once its save is whole in its temp.
bool to_exit_temp(StepCopy &c) {
    while (!(c.at() == "atomic write: temp written" && has(c.output(), "first frame simulated")))
        if (!c.step() || c.ended()) return false;
    return true;
}

// Every value is whole at save.srm, its backup or a file a line names, as
// the copies left the folder; no line names an empty file as a kept save,
// the next start's neither; and that start ends well.
void check_kept_named(const HostSandbox &box, const std::string &outputs, const std::vector<std::string> &env,
                      std::initializer_list<int> values) {
    const std::string saves = box.dir() + "/saves";
    const std::string listing = folder_listing(saves);
    std::vector<int> lost;
    for (const int value : values)
        if (!kept(saves, (uint8_t)value, outputs)) lost.push_back(value);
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
    const std::string notes = box.dir() + "/inode-notes";
    ASSERT_EQ(mkdir(notes.c_str(), 0755), 0);
    const std::vector<std::string> env = folder_env(false, notes);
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
    check_kept_named(box, outputs, env, {0x31, 0x40, 0x41});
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
    publish_other(saves, 0x70);  // a copy C writes 0x70
    ASSERT_TRUE(a.run_until("free name: seen free")) << a.output();
    // B's set-aside of 0x70, then its claim of save.srm.
    ASSERT_TRUE(b.run_until("free name: seen free", 2)) << b.output();
    ASSERT_TRUE(a.run_to_end());
    ASSERT_TRUE(b.run_to_end());
    EXPECT_EQ(a.status(), 0);
    EXPECT_EQ(b.status(), 0);
    check_kept_named(box, a.output() + b.output(), env, {0x70, 0x31, 0x40});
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
