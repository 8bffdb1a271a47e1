// Copies of the game that share one saves folder, or one save.srm that two
// installs link to, while one of them is held inside a write of the battery
// save (stopped as Ctrl+Z or a stalled drive would, then continued or
// killed): a generated table of where the copy is held, how that ends and
// what locks the folder takes, each row run with real processes of the test
// host and followed by a plain run. The rule each row checks: every whole
// save a copy loaded or finished writing is still in the folder afterwards,
// at save.srm, at save.srm.bak or under a name a line gave (or, where the
// folder takes no lock, at its temp name, which a line gives); no copy
// loses its write; and the plain run loads the newest save.
//
// The guests' saves are one value: battery_count adds one to battery RAM
// byte 0 and fills all 8 KiB with it, battery_count_by16 adds sixteen (the
// other copy), so every save's line can be followed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_file.h"
#include "support/bind_mounts.h"
#include "support/launcher_run.h"
#include "support/proc_threads.h"
#include "support/spawn.h"
#include "support/test_files.h"
#include "support/xvfb.h"
#include "tests/support/host_copy.h"
#include "tests/support/host_run.h"

namespace {

const size_t kSram = 8192;
const uint8_t kSaveValue = 0x30, kBackupValue = 0x2f, kOtherStep = 16;
const char kConfig[] = "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n";
const char kInUse[] = "saves is in use by another copy of the game";
const char kCount[] = "battery_count.sfc", kCountBy16[] = "battery_count_by16.sfc";

std::string whole(uint8_t value) { return std::string(kSram, (char)value); }

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Whether this machine has an id, which a temp's name marks its writer by
// (without one no temp is marked, and no run can decide a writer).
bool has_machine_id() {
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
        if (read_file(path).size() >= 32) return true;
    return false;
}

// The environment entries that preload a file system with neither a rename
// that refuses to replace (renameat2 RENAME_NOREPLACE fails with EINVAL)
// nor hard links (link fails with EPERM), as VirtualBox shared folders and
// many FUSE and cloud-drive mounts are.
std::vector<std::string> no_links_env() {
    return {"LD_PRELOAD=" + std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_rename_shim.so",
            "TALVEX_SHIM_NOREPLACE_ERRNO=EINVAL", "TALVEX_SHIM_LINK_ERRNO=EPERM",
            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
}

// One install of the game: its own folder with config.ini and saves.
struct Install {
    HostSandbox box;
    std::string saves = box.dir() + "/saves";
    Install() {
        box.write("config.ini", kConfig);
        mkdir(saves.c_str(), 0755);
    }
    // `runner`: see HostSandbox::run.
    HostRunResult run(const char *rom, const std::vector<std::string> &env,
                      const std::vector<std::string> &runner = {}) const {
        return box.run({"--rom", guest_rom(rom)}, env, 0, runner);
    }
};

// Every file in the folders that holds the whole save `value`, as folder/name.
std::vector<std::string> files_holding(const std::vector<std::string> &folders, uint8_t value) {
    std::vector<std::string> found;
    for (const std::string &folder : folders)
        for (const std::string &name : folder_names(folder)) {
            struct stat st {};
            const std::string path = folder + "/" + name;
            if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && read_file(path) == whole(value))
                found.push_back(path);
        }
    return found;
}

std::string last_part(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The save `value` is whole in the folders, and each file that holds it is
// save.srm, its backup, or one a line of the outputs gives.
void expect_kept(const std::vector<std::string> &folders, uint8_t value, const std::string &outputs) {
    const std::vector<std::string> found = files_holding(folders, value);
    EXPECT_FALSE(found.empty()) << "the save of value " << (int)value << " is lost";
    for (const std::string &path : found) {
        const std::string name = last_part(path);
        EXPECT_TRUE(name == "save.srm" || name == "save.srm.bak" || names_file(outputs, name))
            << "the save of value " << (int)value << " is at " << path << ", which no line gives";
    }
}

std::vector<std::string> temps_in(const std::vector<std::string> &folders) {
    std::vector<std::string> temps;
    for (const std::string &folder : folders)
        for (const std::string &name : folder_names(folder))
            if (has(name, ".tmp")) temps.push_back(folder + "/" + name);
    return temps;
}

std::string listings(const std::vector<std::string> &folders) {
    std::string text;
    for (const std::string &folder : folders) text += folder + ":\n" + folder_listing(folder);
    return text;
}

// Where a copy is held: in its start, once it read the folder and before
// it takes a killed run's temp (the other copy takes it then: it loads the
// killed run's save and plays it, and the held copy plays what the folder
// holds once it goes on); in its start's publish of a killed run's save (its
// temp file created and empty, or whole, or past its last check, right
// before its rename), or in its exit's write (the temp empty, or whole, or
// the backup's copy whole beside it, or past its last check). A copy held
// in the backup's copy or past its last check holds save.srm's publish
// lock: the other copy's exit waits for it a few seconds, then keeps its
// save whole at its temp name, said.
enum class Hold {
    StartTakingTemp,
    StartPublishEmpty,
    StartPublishWhole,
    StartPublishChecked,
    ExitEmpty,
    ExitWhole,
    ExitBackupCopy,
    ExitChecked
};
enum class Then { Continues, Killed };
// The folder's locks as a player's machine has them; where the file system
// takes none, with the other copy beside the held one, or where it cannot
// see the held copy's process (Row::elsewhere: in another pid namespace, or
// under another boot id, or another machine id and boot id with the same
// host name); or two installs whose saves/save.srm link to one file, each
// locking its own folder while the temps sit beside the shared file.
enum class Locks { Taken, NoLock, NoLockElsewhere, LinkedInstalls };

struct Row {
    Hold hold;
    Then then;
    Locks locks;
    Elsewhere elsewhere = Elsewhere::PidNamespace;  // with NoLockElsewhere: where the other copy runs
};

bool no_lock(Locks l) { return l == Locks::NoLock || l == Locks::NoLockElsewhere; }

bool held_in_start(Hold h) {
    return h == Hold::StartTakingTemp || h == Hold::StartPublishEmpty || h == Hold::StartPublishWhole ||
           h == Hold::StartPublishChecked;
}

bool holds_publish_lock(Hold h) {
    return h == Hold::StartPublishChecked || h == Hold::ExitBackupCopy || h == Hold::ExitChecked;
}

std::string name_of(const Row &r) {
    const char *holds[] = {"start_taking_temp",        "start_publish_temp_empty", "start_publish_temp_whole",
                           "start_publish_checked_before_rename",                  "exit_temp_empty",
                           "exit_temp_whole",          "exit_backup_copy_whole",   "exit_checked_before_rename"};
    const char *thens[] = {"then_continued", "then_killed"};
    const std::string locks[] = {"locks_taken", "no_lock", std::string("no_lock_") + elsewhere_name(r.elsewhere),
                                 "linked_installs"};
    return std::string("held_in_") + holds[(int)r.hold] + "__" + thens[(int)r.then] + "__" + locks[(int)r.locks];
}

std::string row_name(const testing::TestParamInfo<Row> &info) { return name_of(info.param); }

void PrintTo(const Row &r, std::ostream *out) { *out << name_of(r); }

// Where no lock can be taken, a killed run's temp is decided by its writer
// being gone, which it is for every start that looks: a copy held in its
// start's publish of it and another copy both load it, so those holds have
// no such row. A copy held between its check and its rename there swaps
// its save in and keeps the other copy's, which it swapped out.
std::vector<Row> all_rows() {
    std::vector<Row> rows;
    for (int h = 0; h <= (int)Hold::ExitChecked; h++)
        for (Then t : {Then::Continues, Then::Killed})
            for (Locks l : {Locks::Taken, Locks::NoLock, Locks::NoLockElsewhere, Locks::LinkedInstalls}) {
                if (held_in_start((Hold)h) && no_lock(l)) continue;
                if (l != Locks::NoLockElsewhere) rows.push_back({(Hold)h, t, l});
                else
                    for (Elsewhere where : every_elsewhere()) rows.push_back({(Hold)h, t, l, where});
            }
    return rows;
}

std::string stop_switch(Hold h) {
    switch (h) {
    case Hold::StartTakingTemp: return "TALVEX_TEST_STOP_AT=save temp: taking";
    case Hold::StartPublishEmpty: return "TALVEX_TEST_STOP_AT=atomic write: temp created";
    case Hold::StartPublishWhole: return "TALVEX_TEST_STOP_AT=atomic write: temp written";
    // The first check is the backup's copy's, the second the save's own.
    case Hold::StartPublishChecked: return "TALVEX_TEST_STOP_AT=atomic write: checked@2";
    case Hold::ExitEmpty: return "TALVEX_TEST_STOP_STEP=atomic write: temp created";
    case Hold::ExitWhole: return "TALVEX_TEST_STOP_STEP=atomic write: temp written";
    case Hold::ExitChecked: return "TALVEX_TEST_STOP_STEP=atomic write: checked@2";
    case Hold::ExitBackupCopy: break;
    }
    return "TALVEX_TEST_STOP_STEP=atomic write: temp written@2";
}

// What a held copy, the copy that ran meanwhile and the run after them
// said, with the folders they left.
std::string three_runs(const HostCopy &held, const HostRunResult &other, const HostRunResult &last,
                       const std::string &folders) {
    return "held copy:\n" + held.output() + "other copy:\n" + other.output + "last run:\n" + last.output +
           "folders:\n" + folders;
}

class BatteryCopies : public testing::TestWithParam<Row> {};

TEST_P(BatteryCopies, EveryCopysSaveOutlivesAnotherCopysRun) {
    const Row row = GetParam();
    const bool linked = row.locks == Locks::LinkedInstalls;
    Install one;
    std::vector<std::string> runner;  // how the other copy is started
    if (row.locks == Locks::NoLockElsewhere) {
        std::string why;
        runner = elsewhere_runner(row.elsewhere, one.box.dir(), why);
        if (runner.empty()) GTEST_SKIP() << why;
    }
    std::unique_ptr<Install> two;
    std::vector<std::string> folders = {one.saves};
    std::string save_file = one.saves + "/save.srm";
    if (linked) {
        two = std::make_unique<Install>();
        const std::string shared = one.box.dir() + "/shared";
        ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
        save_file = shared + "/save.srm";
        ASSERT_EQ(symlink(save_file.c_str(), (one.saves + "/save.srm").c_str()), 0);
        ASSERT_EQ(symlink(save_file.c_str(), (two->saves + "/save.srm").c_str()), 0);
        folders.push_back(two->saves);
        folders.push_back(shared);
    }
    write_file(save_file, whole(kSaveValue));
    write_file(one.saves + "/save.srm.bak", whole(kBackupValue));
    const std::vector<std::string> extra = no_lock(row.locks) ? no_lock_env() : std::vector<std::string>{};
    auto env = [&](std::vector<std::string> e) {
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    };

    // The save the held copy loads: for a hold in the start's publish, the
    // save a run killed in its exit write left whole (save.srm's plus one).
    uint8_t held_loads = kSaveValue;
    if (held_in_start(row.hold)) {
        HostRunResult killed =
            one.run(kCount, env({"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_KILL_STEP=atomic write: temp written"}));
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
        held_loads = kSaveValue + 1;
    }
    HostCopy held(one.box, "held", env({"TALVEX_RUN_FRAMES=5", stop_switch(row.hold)}));
    const int pid = held.wait_stopped();
    ASSERT_GT(pid, 0) << held.output();
    // Another copy plays a whole run meanwhile, from the save.srm there:
    // every temp file it finds is the held copy's, and stays at its name;
    // a copy held before it took the killed run's temp owns none, and that
    // temp is the other copy's to take.
    const Install &other_install = linked ? *two : one;
    const std::vector<std::string> held_temps =
        row.hold == Hold::StartTakingTemp ? std::vector<std::string>{} : temps_in(folders);
    HostRunResult other = other_install.run(kCountBy16, env({"TALVEX_RUN_FRAMES=5", kShortLockWait}), runner);
    const std::vector<std::string> temps_after_other = temps_in(folders);
    kill(pid, row.then == Then::Continues ? SIGCONT : SIGKILL);
    const int held_status = held.finish();
    HostRunResult last = one.run(kCount, env({"TALVEX_RUN_FRAMES=5"}));
    const std::string outputs = held.output() + other.output + last.output;
    SCOPED_TRACE(three_runs(held, other, last, listings(folders)));
    ASSERT_EQ(other.status, 0);
    ASSERT_EQ(held_status, row.then == Then::Continues ? 0 : 128 + SIGKILL);
    ASSERT_EQ(last.status, 0);
    for (const std::string &temp : held_temps) {
        const bool stayed = std::find(temps_after_other.begin(), temps_after_other.end(), temp) != temps_after_other.end();
        EXPECT_TRUE(stayed) << "the other copy took the held copy's " << temp;
    }

    // What the rule asks, from what the row planted: the other copy writes
    // save.srm's value plus sixteen; the held copy, continued, writes what
    // it loaded plus one after it, which is then the newest save; killed,
    // it leaves the other copy's save the newest. Held before it took the
    // killed run's temp, it left that save to the other copy, which writes
    // it plus sixteen; continued, it plays that save, which its own then
    // holds.
    const bool held_before_taking = row.hold == Hold::StartTakingTemp;
    const uint8_t other_value = (held_before_taking ? held_loads : kSaveValue) + kOtherStep;
    const uint8_t held_value = (held_before_taking ? other_value : held_loads) + 1;
    const bool continued = row.then == Then::Continues;
    const uint8_t newest = continued ? held_value : other_value;
    // Killed while it held save.srm's publish lock, the held copy leaves the
    // whole save it was publishing at its temp name (in its start: the
    // killed run's it loaded) beside the other copy's, which waited for
    // the lock in vain: both were made to replace the same save.srm and
    // neither took its name, so the last run loads either one (and keeps the
    // other, checked below).
    // Where the folder takes no flock the lock folder beside save.srm is
    // that lock.
    const bool held_lock = holds_publish_lock(row.hold);
    if (held_lock && !continued)
        EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(newest + 1) ||
                    read_file(one.saves + "/save.srm") == whole((held_in_start(row.hold) ? held_loads : held_value) + 1))
            << "the last run loaded neither whole save";
    else
        EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(newest + 1)) << "the last run did not load the newest save";
    EXPECT_FALSE(has(outputs, "Unable to write")) << "a copy lost its write";
    if (!(held_before_taking && continued)) expect_kept(folders, other_value, outputs);
    // The held copy's own save, where its write finished or its temp was
    // whole; killed in its start's publish, the killed run's save it was
    // putting in place.
    if (continued || row.hold == Hold::ExitWhole || row.hold == Hold::ExitBackupCopy || row.hold == Hold::ExitChecked)
        expect_kept(folders, held_value, outputs);
    else if (held_in_start(row.hold) && !held_before_taking)
        expect_kept(folders, held_loads, outputs);

    // The other copy is told of the held one where the folder is one and
    // takes locks; the last run is alone.
    EXPECT_EQ(has(other.output, kInUse), row.locks == Locks::Taken);
    EXPECT_EQ(has(other.output, "takes no lock"), no_lock(row.locks));
    EXPECT_FALSE(has(last.output, kInUse));
    // Temp files: none is left. Where no lock can be taken, a killed copy's
    // are judged by their writer, which is gone. The other copy's save that
    // waited in vain for the held copy's lock stays at its temp where that
    // copy ran elsewhere (no start here can decide its writer), named.
    for (const std::string &temp : temps_in(folders)) {
        const std::string name = temp.substr(temp.rfind('/') + 1);
        if (!(held_lock && row.locks == Locks::NoLockElsewhere && names_file(last.output, name)))
            ADD_FAILURE() << temp << " is left over";
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, BatteryCopies, testing::ValuesIn(all_rows()), row_name);

// A copy that starts while another copy's start holds the folder alone (in
// its publish of a killed run's save) waits for that start to end and then
// shares the folder: a third copy that starts while the second is held in
// its exit write is told the folder is in use and leaves the second copy's
// temp alone, whether the first copy went on or was killed meanwhile.
TEST(BatteryCopiesInUse, ACopyThatStartsDuringAnotherStartSharesTheFolderForItsWholeRun) {
    for (Then first_then : {Then::Continues, Then::Killed}) {
        SCOPED_TRACE(first_then == Then::Continues ? "the first copy goes on" : "the first copy is killed");
        Install one;
        write_file(one.saves + "/save.srm", whole(kSaveValue));
        write_file(one.saves + "/save.srm.bak", whole(kBackupValue));
        HostRunResult killed = one.run(kCount, {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_KILL_STEP=atomic write: temp written"});
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
        const uint8_t killed_value = kSaveValue + 1;

        HostCopy first(one.box, "first",
                       {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_STOP_AT=atomic write: temp created",
                        "TALVEX_TEST_WAIT=2:go_first"});
        const int first_pid = first.wait_stopped();
        ASSERT_GT(first_pid, 0) << first.output();
        // The second copy is held in its wait for the first copy's start
        // (its first try found the folder held alone) until that start is
        // over: the first copy has shown a frame, or has ended. Its wait is
        // bounded, and a test that took longer to go on would see the
        // bounded wait's ending instead.
        HostCopy second(one.box, "second",
                        {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_STOP_AT=folder lock: waiting",
                         "TALVEX_TEST_STOP_STEP=atomic write: temp created"},
                        kCountBy16);
        ASSERT_TRUE(second.wait_for("stopped at folder lock: waiting")) << second.output();
        ASSERT_TRUE(has(second.output(), kInUse)) << second.output();
        const int second_pid = stopped_pid(second.output());
        kill(first_pid, first_then == Then::Continues ? SIGCONT : SIGKILL);
        if (first_then == Then::Continues)
            ASSERT_TRUE(first.wait_for("first frame simulated")) << first.output();
        else
            first.finish();
        kill(second_pid, SIGCONT);
        ASSERT_TRUE(second.wait_for("stopped at atomic write: temp created")) << second.output();
        one.box.write("go_first", "");
        const int first_status = first.finish();
        HostRunResult third = one.run(kCount, {"TALVEX_RUN_FRAMES=5"});
        kill(second_pid, SIGCONT);
        const int second_status = second.finish();
        HostRunResult last = one.run(kCount, {"TALVEX_RUN_FRAMES=5"});
        const std::string outputs = first.output() + second.output() + third.output + last.output;
        SCOPED_TRACE("first copy:\n" + first.output() + "second copy:\n" + second.output() + "third copy:\n" +
                     third.output + "last run:\n" + last.output + "folder:\n" + folder_listing(one.saves));
        EXPECT_EQ(first_status, first_then == Then::Continues ? 0 : 128 + SIGKILL);
        EXPECT_EQ(second_status, 0);
        EXPECT_EQ(third.status, 0);
        EXPECT_TRUE(has(third.output, kInUse)) << "the third copy was not told of the second";
        EXPECT_FALSE(has(outputs, "Unable to write")) << "a copy lost its write";
        // The second copy read the folder once the first copy's start had
        // put the killed run's save in place (or, the first copy killed,
        // put it there itself), and exited last.
        const uint8_t second_value = killed_value + kOtherStep;
        EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(second_value + 1))
            << "the last run did not load the second copy's save";
        EXPECT_TRUE(temps_in({one.saves}).empty());
    }
}

// A start beside a running copy judges the temps too, by their own locks:
// a killed run's whole temp that follows save.srm is loaded, never left for
// a later start to set aside while this copy builds on the older save.
TEST(BatteryCopiesInUse, AStartBesideARunningCopyLoadsAKilledRunsWholeTemp) {
    Install one;
    write_file(one.saves + "/save.srm", whole(kSaveValue));
    write_file(one.saves + "/save.srm.bak", whole(kBackupValue));
    HostCopy running(one.box, "running", {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_WAIT=2:go_running"}, kCountBy16);
    ASSERT_TRUE(running.wait_for("first frame simulated")) << running.output();
    HostRunResult killed = one.run(kCount, {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_KILL_STEP=atomic write: temp written"});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    HostRunResult beside = one.run(kCount, {"TALVEX_RUN_FRAMES=5"});
    const std::string after_beside = read_file(one.saves + "/save.srm");
    const std::string listing = folder_listing(one.saves);
    one.box.write("go_running", "");
    const int running_status = running.finish();
    SCOPED_TRACE("running copy:\n" + running.output() + "start beside it:\n" + beside.output + "folder then:\n" +
                 listing + "folder at the end:\n" + folder_listing(one.saves));
    ASSERT_EQ(beside.status, 0);
    EXPECT_TRUE(has(beside.output, kInUse));
    EXPECT_TRUE(after_beside == whole(kSaveValue + 2)) << "the start beside the running copy did not load the killed run's save";
    EXPECT_EQ(running_status, 0);
    // The running copy's exit keeps that save under a name of its own.
    expect_kept({one.saves}, kSaveValue + 2, running.output() + beside.output);
    EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(kSaveValue + kOtherStep));
    EXPECT_TRUE(temps_in({one.saves}).empty());
}

// A start held once it read the folder, about to take a killed run's whole
// temp, while another copy (told the folder is in use, its wait for that
// start run out) takes that temp, loads it, plays and exits: the held start
// goes on from what the folder holds then (or from what it chose), and its
// exit never writes over the other copy's save without keeping it under a
// name a line gives. The next start loads the newest save.
TEST(BatteryCopiesInUse, AStartWhoseChosenSaveWasTakenMeanwhileNeverWritesOverTheOtherCopysSave) {
    const uint8_t kKilled = 0x50;
    Install one;
    write_file(one.saves + "/save.srm", whole(kSaveValue));
    write_file(one.saves + "/save.srm.bak", whole(kBackupValue));
    HostRunResult killed = one.run(kCount, {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_KILL_STEP=atomic write: temp written"});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    // The killed run's save, whole in its temp, made to replace save.srm.
    const std::vector<std::string> temps = temps_in({one.saves});
    ASSERT_EQ(temps.size(), 1u) << folder_listing(one.saves);
    write_file(temps[0], whole(kKilled));
    HostCopy held(one.box, "held", {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_STOP_AT=save temp: taking"}, kCountBy16);
    const int pid = held.wait_stopped();
    ASSERT_GT(pid, 0) << held.output();
    HostRunResult other = one.run(kCount, {"TALVEX_RUN_FRAMES=5", kShortLockWait});
    const std::string after_other = read_file(one.saves + "/save.srm");
    kill(pid, SIGCONT);
    const int held_status = held.finish();
    const std::string after_held = read_file(one.saves + "/save.srm");
    // The other copy's save, once both copies ended (a later exit rotates it away).
    const uint8_t other_value = kKilled + 1;
    {
        SCOPED_TRACE("held copy:\n" + held.output() + "other copy:\n" + other.output + "folder:\n" +
                     folder_listing(one.saves));
        expect_kept({one.saves}, other_value, held.output() + other.output);
    }
    HostRunResult last = one.run(kCount, {"TALVEX_RUN_FRAMES=5"});
    const std::string outputs = held.output() + other.output + last.output;
    SCOPED_TRACE(three_runs(held, other, last, folder_listing(one.saves)));
    ASSERT_EQ(other.status, 0);
    ASSERT_EQ(held_status, 0);
    ASSERT_EQ(last.status, 0);
    EXPECT_TRUE(has(other.output, kInUse));
    EXPECT_TRUE(has(other.output, "it was loaded and is saves/save.srm now"));
    ASSERT_TRUE(after_other == whole(other_value)) << "the other copy did not play the killed run's save";
    // The held copy played the other copy's save (or the killed run's), never
    // the older save.srm, and the other copy's save is kept.
    const int held_value = (uint8_t)after_held[0];
    EXPECT_TRUE(after_held == whole(other_value + kOtherStep) || after_held == whole(kKilled + kOtherStep))
        << "the held copy did not play a save that holds the killed run's";
    EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(held_value + 1)) << "the last run did not load the newest save";
    EXPECT_TRUE(temps_in({one.saves}).empty());
}

// Several saves kept whole at their temp names, each built from the one
// its name records: a copy held in its exit's publish (A), a copy whose
// exit that held (B), and a copy that loaded B's save and whose exit was
// held too (C). Once A is killed, the next start loads C's save, which
// holds B's session and its own, and of A's and C's, built from the same
// save.srm, it says plainly that which was written last cannot be told,
// and names where each is.
TEST(BatteryCopiesInUse, AStartLoadsTheSaveBuiltOnTheOthersAndNamesOnesItCannotOrder) {
    Install one;
    write_file(one.saves + "/save.srm", whole(kSaveValue));
    write_file(one.saves + "/save.srm.bak", whole(kBackupValue));
    HostCopy a(one.box, "a", {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_STOP_STEP=atomic write: checked"});
    const int a_pid = a.wait_stopped();
    ASSERT_GT(a_pid, 0) << a.output();
    HostRunResult b = one.run(kCountBy16, {"TALVEX_RUN_FRAMES=5", kShortLockWait});
    HostRunResult c = one.run(kCount, {"TALVEX_RUN_FRAMES=5", kShortLockWait});
    const std::string held_listing = folder_listing(one.saves);
    kill(a_pid, SIGKILL);
    const int a_status = a.finish();
    HostRunResult d = one.run(kCount, {"TALVEX_RUN_FRAMES=5"});
    const std::string outputs = a.output() + b.output + c.output + d.output;
    SCOPED_TRACE("copy A:\n" + a.output() + "copy B:\n" + b.output + "copy C:\n" + c.output + "folder then:\n" +
                 held_listing + "next start:\n" + d.output + "folder:\n" + folder_listing(one.saves));
    ASSERT_EQ(a_status, 128 + SIGKILL);
    ASSERT_EQ(b.status, 0);
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(d.status, 0);
    const uint8_t a_value = kSaveValue + 1, b_value = kSaveValue + kOtherStep, c_value = b_value + 1;
    // B's and C's exits were held (A held save.srm's publish): both saves
    // waited whole at their temp names, and C began from B's.
    ASSERT_TRUE(has(b.output, "which holds it too long")) << "B's exit was not held";
    ASSERT_TRUE(has(c.output, "which holds it too long")) << "C's exit was not held";
    EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(c_value + 1))
        << "the next start did not load C's save, built on B's";
    // A's save is kept under a name the next start gives, in a line that
    // says the two were built from the same save and cannot be ordered.
    expect_kept({one.saves}, a_value, outputs);
    const std::vector<std::string> a_kept = files_holding({one.saves}, a_value);
    ASSERT_EQ(a_kept.size(), 1u);
    const std::string a_name = last_part(a_kept[0]);
    bool said = false;
    for (size_t at = d.output.find(a_name); at != std::string::npos && !said; at = d.output.find(a_name, at + 1)) {
        const size_t start = d.output.rfind('\n', at) + 1, end = d.output.find('\n', at);
        const std::string line = d.output.substr(start, end - start);
        said = has(line, "built from the same save") && has(line, "cannot be told");
    }
    EXPECT_TRUE(said) << "no line says that A's save and the loaded one cannot be ordered";
    EXPECT_TRUE(temps_in({one.saves}).empty());
}

// Where no lock can be taken, a temp is decided by the writer its name
// marks: a killed run's temps are judged as a start alone judges them (its
// whole save loaded, a killed first session's too; an empty temp of a
// killed exit removed), and none is left behind.
TEST(BatteryNoLock, AKilledRunsTempsAreJudgedAsIfTheirLocksWereTaken) {
    if (!has_machine_id()) GTEST_SKIP() << "this machine has no machine id to mark a temp's writer by";
    struct Case {
        const char *what;
        bool save_there;            // save.srm holds kSaveValue; else the folder is empty
        const char *kill_step;      // where each killed run dies in its exit write
        int kills;
        uint8_t expect_save;        // save.srm after the next plain run
    } cases[] = {
        {"a killed first session's whole save", false, "atomic write: temp written", 1, 2},
        {"a killed run's whole save over save.srm", true, "atomic write: temp written", 1, kSaveValue + 2},
        {"empty temps of killed exits", true, "atomic write: temp created", 3, kSaveValue + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Install one;
        if (c.save_there) write_file(one.saves + "/save.srm", whole(kSaveValue));
        std::vector<std::string> env = no_lock_env();
        env.push_back("TALVEX_RUN_FRAMES=5");
        std::vector<std::string> kill_env = env;
        kill_env.push_back(std::string("TALVEX_TEST_KILL_STEP=") + c.kill_step);
        for (int k = 0; k < c.kills; k++) {
            HostRunResult killed = one.run(kCount, kill_env);
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
        }
        HostRunResult r = one.run(kCount, env);
        SCOPED_TRACE(r.output + folder_listing(one.saves));
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(c.expect_save)) << "the start did not load the newest save";
        EXPECT_TRUE(temps_in({one.saves}).empty()) << "a killed run's temp is left";
        EXPECT_FALSE(has(r.output, "takes no lock, so the game cannot tell")) << "a killed run's temp was not judged";
        // Once locks work again, nothing of the killed run is set aside.
        HostRunResult locked = one.run(kCount, {"TALVEX_RUN_FRAMES=5"});
        ASSERT_EQ(locked.status, 0) << locked.output;
        EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(c.expect_save + 1)) << locked.output;
        EXPECT_FALSE(has(locked.output, "unfinished")) << locked.output;
    }
}

// Where a free name can be taken only by a plain rename, two copies' first
// saves both stay. A copy held right before its publish finds the other
// copy's save.srm there once it goes on, and keeps it under a name of its
// own. A copy held once it has seen save.srm free, right before its rename,
// holds the free name's lock: the other copy's exit waits for it a few
// seconds, then keeps its save whole at its temp name and says so, and the
// next start keeps that one under a name of its own.
TEST(BatteryNoLinks, TwoCopiesFirstSavesBothStayWhereAFreeNameTakesAPlainRename) {
    struct Case {
        const char *what;
        const char *stop;
    } cases[] = {
        {"held before its publish", "TALVEX_TEST_STOP_STEP=atomic write: checked"},
        {"held with save.srm seen free", "TALVEX_TEST_STOP_STEP=free name: seen free"},
    };
    // Each case in an install of its own, all made before the first start;
    // the cases run side by side.
    const std::vector<std::unique_ptr<Install>> installs = made_for_each_row<Install>(std::size(cases));
    run_side_by_side(std::size(cases), [&](size_t i) {
        const Case &c = cases[i];
        const Install &one = *installs[i];
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = no_links_env();
        env.push_back("TALVEX_RUN_FRAMES=5");
        std::vector<std::string> held_env = env;
        held_env.push_back(c.stop);
        HostCopy held(one.box, "held", held_env);
        const int pid = held.wait_stopped();
        ASSERT_GT(pid, 0) << held.output();
        std::vector<std::string> other_env = env;
        other_env.push_back(kShortLockWait);
        HostRunResult other = one.run(kCountBy16, other_env);
        kill(pid, SIGCONT);
        const int held_status = held.finish();
        HostRunResult last = one.run(kCount, env);
        const std::string outputs = held.output() + other.output + last.output;
        SCOPED_TRACE(three_runs(held, other, last, folder_listing(one.saves)));
        ASSERT_EQ(other.status, 0);
        ASSERT_EQ(held_status, 0);
        ASSERT_EQ(last.status, 0);
        EXPECT_TRUE(has(outputs, "[rename shim] link fails with EPERM"));
        // Each copy began from nothing: the held copy's save (1) took the
        // name last, the other copy's (16) is kept, named.
        EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(2)) << "the last run did not load the held copy's save";
        expect_kept({one.saves}, 1, outputs);
        expect_kept({one.saves}, kOtherStep, outputs);
        EXPECT_FALSE(has(outputs, "Unable to write")) << "a copy lost its write";
        for (const std::string &temp : temps_in({one.saves})) ADD_FAILURE() << temp << " is left over";
        for (const std::string &name : folder_names(one.saves))
            EXPECT_FALSE(has(name, ".lock")) << name << " is left over";
    });
}

// Where no lock can be taken (no flock, no lock folder) and the file
// system has no exchange rename either, a save's publish is a plain
// rename: the save and its backup are still written run after run.
TEST(BatteryNoLock, ASaveIsWrittenWhereTheFileSystemHasNoExchangeRename) {
    Install one;
    write_file(one.saves + "/save.srm", whole(kSaveValue));
    std::vector<std::string> env = no_lock_env();
    env[0] += std::string(":") + TALVEX_BINARY_DIR + "/tests/libtalvex_rename_shim.so";
    env.insert(env.end(), {"TALVEX_SHIM_EXCHANGE_ERRNO=EINVAL", "TALVEX_SHIM_LOCK_FOLDER_ERRNO=EACCES",
                           "TALVEX_RUN_FRAMES=5"});
    for (int n = 1; n <= 2; n++) {
        HostRunResult r = one.run(kCount, env);
        SCOPED_TRACE(r.output + folder_listing(one.saves));
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(has(r.output, "[rename shim] renameat2 with RENAME_EXCHANGE fails with EINVAL"));
        EXPECT_FALSE(has(r.output, "Unable to write"));
        EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(kSaveValue + n));
        EXPECT_TRUE(read_file(one.saves + "/save.srm.bak") == whole(kSaveValue + n - 1));
        EXPECT_TRUE(temps_in({one.saves}).empty());
    }
}

// Temps whose writer no start can decide where no lock can be taken (one of
// another machine, one an older version named without its writer) stay
// where they are, each named as what it holds; where such a temp is the
// only whole save in the folder, the start loads it.
TEST(BatteryNoLock, TempsOfAnotherMachineStayAndAreNamed) {
    const std::string other_machine = "0123456789abcdef.4242.777-";
    struct Case {
        const char *what;
        bool save_there;       // save.srm holds kSaveValue
        bool marked;           // named with the save.srm there and another machine's writer; else as older
                               // versions named it
        uint8_t expect_save;   // save.srm after the run
        const char *line;      // what the run says of the temp
    } cases[] = {
        {"another machine's newer save", true, true, kSaveValue + 1,
         " holds a whole save newer than the one loaded; to play it, close every copy of the game and rename it to "
         "save.srm"},
        {"an older version's save", true, false, kSaveValue + 1,
         " holds a whole save made to replace another save.srm than the one loaded (or by an older version of the "
         "game); to play it instead, close every copy of the game and rename it to save.srm"},
        {"the only whole save, of another machine", false, true, 0x36,
         " holds the only whole save in the folder; it was loaded and stays where it is"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Install one;
        if (c.save_there) write_file(one.saves + "/save.srm", whole(kSaveValue));
        char digest[17];
        ASSERT_TRUE(platform_file_digest((one.saves + "/save.srm").c_str(), digest));
        const std::string name = std::string("save.srm.tmp-") + (c.marked ? std::string(digest) + "-" + other_machine
                                                                             : std::string()) + "abcdef";
        write_file(one.saves + "/" + name, whole(0x35));
        std::vector<std::string> env = no_lock_env();
        env.push_back("TALVEX_RUN_FRAMES=5");
        for (int run = 0; run < 2; run++) {
            HostRunResult r = one.run(kCount, env);
            SCOPED_TRACE(r.output + folder_listing(one.saves));
            ASSERT_EQ(r.status, 0);
            EXPECT_TRUE(read_file(one.saves + "/" + name) == whole(0x35)) << "the temp was moved or changed";
            // Every start names it; the first as the row says.
            EXPECT_TRUE(has(r.output, "saves/" + name + (run == 0 ? c.line : " holds a whole save")));
            if (run == 0) {
                EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(c.expect_save));
            }
        }
    }
}

// Every temp of save.srm is listed, whatever its name holds: a killed run's
// whole temp whose writer's mark was damaged (two characters changed, or the
// name cut short in it) counts as one without a mark. Where the folder takes
// no lock it stays, named, and is loaded where it is the only whole save;
// where it does, its lock is taken and it is judged as any killed run's.
TEST(BatteryNoLock, ATempWhoseMarkDoesNotParseIsListed) {
    if (!has_machine_id()) GTEST_SKIP() << "this machine has no machine id to mark a temp's writer by";
    struct Case {
        bool cut;         // the name ends inside the mark; else two of its characters are changed
        bool save_there;  // save.srm holds kSaveValue; else the temp is the only file
        bool locks;
    };
    std::vector<Case> cases;
    for (bool cut : {false, true})
        for (bool save_there : {true, false})
            for (bool locks : {false, true}) cases.push_back({cut, save_there, locks});
    // Each case in an install of its own, all made before the first start
    // (no start inherits a copy of the program still open for writing); the
    // cases run side by side.
    const std::vector<std::unique_ptr<Install>> installs = made_for_each_row<Install>(cases.size());
    auto check = [](const Case &c, const Install &one) {
        SCOPED_TRACE(std::string(c.cut ? "mark cut short" : "two characters of the mark changed") +
                     (c.save_there ? ", beside save.srm" : ", the only file") +
                     (c.locks ? ", locks taken" : ", no lock"));
        write_file(one.saves + "/save.srm", whole(kSaveValue));
        std::vector<std::string> env = c.locks ? std::vector<std::string>{} : no_lock_env();
        env.push_back("TALVEX_RUN_FRAMES=5");
        std::vector<std::string> kill_env = env;
        kill_env.push_back("TALVEX_TEST_KILL_STEP=atomic write: temp written");
        HostRunResult killed = one.run(kCount, kill_env);
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
        std::vector<std::string> temps = temps_in({one.saves});
        ASSERT_EQ(temps.size(), 1u) << folder_listing(one.saves);
        // "save.srm.tmp-<digest>-<mark>-<six letters>"
        const std::string name = last_part(temps[0]);
        const size_t mark_at = name.find('-', std::string("save.srm.tmp-").size()) + 1;
        const size_t mark_end = name.rfind('-');
        ASSERT_GT(mark_end, mark_at + 10) << name;
        std::string damaged = name;
        if (c.cut) {
            damaged = name.substr(0, mark_at + 10);
        } else {
            damaged[mark_at] = 'x';
            damaged[mark_at + (mark_end - mark_at) / 2] = 'y';
        }
        ASSERT_EQ(rename(temps[0].c_str(), (one.saves + "/" + damaged).c_str()), 0);
        if (!c.save_there) {
            ASSERT_EQ(unlink((one.saves + "/save.srm").c_str()), 0);
        }
        HostRunResult r = one.run(kCount, env);
        SCOPED_TRACE(r.output + folder_listing(one.saves));
        ASSERT_EQ(r.status, 0);
        const std::string temp = one.saves + "/" + damaged;
        if (c.locks) {
            // Taken and judged: the killed run's save is the newest.
            EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(kSaveValue + 2))
                << "the start did not load the killed run's save";
            EXPECT_TRUE(temps_in({one.saves}).empty());
        } else {
            EXPECT_TRUE(read_file(temp) == whole(kSaveValue + 1)) << "the temp was moved or changed";
            EXPECT_TRUE(names_file(r.output, damaged)) << "no line names the temp";
            EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(c.save_there ? kSaveValue + 1 : kSaveValue + 2))
                << (c.save_there ? "the start did not load save.srm" : "the start did not load the only whole save");
        }
    };
    run_side_by_side(cases.size(), [&](size_t i) { check(cases[i], *installs[i]); });
}

// Every temp file is listed, however many stand before the killed run's:
// temps another user's copy left that this user cannot read, or older
// versions' temps that say nothing of what they replaced. The folder is a
// tmpfs where one can be mounted, whose listing gives the newest name
// first, so the killed run's temp comes after all the planted ones.
TEST(BatteryCopiesInUse, EveryTempIsJudgedHoweverManyStandBeforeIt) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to plant files the program's user cannot read";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
    const std::vector<std::string> runner = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                             "--"};
    struct Case {
        const char *what;
        int count;
        bool unreadable;  // another user's, mode 0600; else this user's whole saves of an older version
    } cases[] = {{"80 temps of another user", 80, true}, {"70 temps of an older version", 70, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Install one;
        BindMounts mounts;
        mounts.tmpfs(one.saves, 16 << 20);
        write_file(one.saves + "/save.srm", whole(kSaveValue));
        ASSERT_TRUE(chown_tree(one.box.dir(), 65534, 65534));
        HostRunResult killed = one.box.run({"--rom", guest_rom(kCount)},
                                           {"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_KILL_STEP=atomic write: temp written"},
                                           0, runner);
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
        for (int n = 0; n < c.count; n++) {
            char name[32];
            std::snprintf(name, sizeof name, "save.srm.tmp-old%03d", n);
            const std::string path = one.saves + "/" + name;
            write_file(path, whole(0x77));
            if (!c.unreadable) {
                ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            } else {
                ASSERT_EQ(chmod(path.c_str(), 0600), 0);
            }
        }
        HostRunResult r = one.box.run({"--rom", guest_rom(kCount)}, {"TALVEX_RUN_FRAMES=5"}, 0, runner);
        SCOPED_TRACE(r.output + folder_listing(one.saves));
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(kSaveValue + 2))
            << "the start did not load the killed run's save";
        // The older version's saves are one save: kept once, under a name
        // the line gives; another user's are left as they are.
        const std::vector<std::string> old_kept = files_holding({one.saves}, 0x77);
        EXPECT_EQ(old_kept.size(), c.unreadable ? (size_t)c.count : 1u);
        if (!c.unreadable && !old_kept.empty()) {
            EXPECT_TRUE(names_file(r.output, last_part(old_kept[0]))) << old_kept[0];
        }
    }
}

// The error box of a fatal error runs in a child process of the game's: a
// box left up after the game was killed keeps no lock of the saves folder
// or of the log, so the next copy is alone.
class BatteryFatalBox : public XvfbTest {
protected:
    // The game's environment to die under a stand-in box in <box>/bin, which
    // names its process in box.pid and stays until it is ended.
    std::vector<std::string> dying_game_env(const Install &one) {
        mkdir((one.box.dir() + "/bin").c_str(), 0755);
        one.box.write("bin/zenity", "#!/bin/sh\necho $$ > " + one.box.dir() + "/box.pid.new\nmv " + one.box.dir() +
                                        "/box.pid.new " + one.box.dir() + "/box.pid\nexec sleep 600\n");
        chmod((one.box.dir() + "/bin/zenity").c_str(), 0755);
        return {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_CRASH_TEST=die",
                "PATH=" + one.box.dir() + "/bin:" + std::getenv("PATH")};
    }
    // Once the box shows, kills the game: the process of its copy whose
    // parent is not another (the box's process is a copy of it too).
    // Returns the game's pid, 0 when the box never showed or no game ran.
    int kill_game_once_the_box_shows(const Install &one) {
        bool shown = false;
        for (int tries = 0; tries < 2400 && !shown; tries++) {
            shown = one.box.exists("box.pid");
            if (!shown) usleep(50 * 1000);
        }
        box_pid_ = shown ? std::atoi(one.box.read("box.pid").c_str()) : 0;
        std::vector<int> copies = processes_running(one.box.executable());
        int game_pid = 0;
        for (int pid : copies)
            if (std::find(copies.begin(), copies.end(), process_parent(pid)) == copies.end()) game_pid = pid;
        if (game_pid > 0 && shown) kill(game_pid, SIGKILL);
        return shown ? game_pid : 0;
    }
    // Ends what is left running, by id: the box, then its process.
    void end_the_box(const Install &one) {
        if (box_pid_ > 0) kill(box_pid_, SIGKILL);
        for (int pid : processes_running(one.box.executable())) kill(pid, SIGKILL);
    }
    int box_pid_ = 0;
};

// Started without a console, the game writes "<exe>.log"; the next start,
// alone once the game was killed, writes "<exe>.log" afresh while the box is
// still up: the box holds the log's lock no more than the folder's.
TEST_F(BatteryFatalBox, ABoxLeftUpAfterItsGameWasKilledKeepsNoLock) {
    Install one;
    const std::vector<std::string> detached = {"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh"};
    const std::string log = one.box.executable() + ".log", second = one.box.executable() + ".2.log";
    HostRunResult game;
    std::thread run([&, env = dying_game_env(one)] { game = one.run(kCount, env, detached); });
    const int game_pid = kill_game_once_the_box_shows(one);
    run.join();
    const HostRunResult next = one.run(kCount, {"TALVEX_RUN_FRAMES=5"}, detached);
    const size_t box_processes = processes_running(one.box.executable()).size();
    end_the_box(one);
    const std::string next_lines = read_file(log);
    SCOPED_TRACE("log:\n" + next_lines + "second log:\n" + read_file(second));
    ASSERT_GT(game_pid, 0);
    EXPECT_EQ(game.status, 128 + SIGKILL);
    EXPECT_EQ(box_processes, 1u) << "the box's process was still up at the next start";
    EXPECT_EQ(next.status, 0);
    EXPECT_FALSE(has(next_lines, kInUse)) << "the box kept the folder in use";
    EXPECT_EQ(count_of(next_lines, "] host_report: "), 1u);
    EXPECT_TRUE(has(next_lines, "exit: RUN_FRAMES reached after 5 frames"));
    EXPECT_FALSE(path_exists(second));
}

// The X server ends while the game runs (a logout, a display that went
// away): Xlib ends the process then, and the run's battery save is kept
// first, as the exit keeps it; the next run loads it.
class BatteryDisplayLost : public XvfbTest {};

TEST_F(BatteryDisplayLost, AGameWhoseDisplayEndsKeepsItsBatterySave) {
    Install one;
    write_file(one.saves + "/save.srm", whole(kSaveValue));
    const std::string go = one.box.dir() + "/go";
    HostCopy game(one.box, "game", {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_TEST_WAIT=30:" + go});
    const bool held = game.wait_for("[test] holding before frame 30");
    end_server();
    write_file(go, "");
    const int status = game.finish();
    SCOPED_TRACE(game.output());
    ASSERT_TRUE(held);
    EXPECT_NE(status, 0) << "Xlib ends the process";
    EXPECT_TRUE(has(game.output(), "the display's connection broke"));
    EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(kSaveValue + 1)) << "the run's save is lost";
    HostRunResult next = one.run(kCount, {"TALVEX_RUN_FRAMES=5"});
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_TRUE(read_file(one.saves + "/save.srm") == whole(kSaveValue + 2)) << next.output;
}

}  // namespace
