// Two copies of the game, or of its launcher, that share one install's
// settings files: each is held by the test between reading a file and
// writing it (the test host's frame wait, the launcher script's file wait,
// the stand-in launcher's file wait, a stop after a write) while the other
// changes the file. The rule each case checks: a write puts into the file
// only what its own run changed, so the other copy's change is still there
// afterwards.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "host/workdir.h"
#include "launcher/core/config_exchange.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/netplay_model.h"
#include "launcher/core/pad_binds.h"
#include "launcher/netplay/netplay.h"
#include "launcher/netplay/moderation.h"
#include "mods/mod_state.h"
#include "platform/platform_file.h"
#include "support/launcher_run.h"
#include "support/spawn.h"
#include "support/test_files.h"
#include "tests/support/host_copy.h"
#include "tests/support/host_run.h"

namespace {

const std::string kStandin = std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost_standin";
const std::string kTestHost = std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost";
const char kRom[] = "host_frame_counter.sfc";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Waits up to two minutes for the text in the file (a program's output);
// false when it never came.
bool wait_for_text(const std::string &path, const std::string &text) {
    for (int tries = 0; tries < 2400; tries++) {
        if (has(read_file(path), text)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// config.ini's value of a key, as its first live line gives it.
std::string value_of(const std::string &config, const std::string &key) {
    for (const std::string &line : split_lines_crlf(config))
        if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
    return "(none)";
}

// config.ini as the first start writes it (it names no FrameBlend), with
// frame blending put on Insert.
std::string first_start_config(const HostSandbox &box) {
    HostRunResult first = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=1"});
    std::string config = box.read("config.ini");
    if (first.status != 0 || has(config, "FrameBlend") || !has(config, "[KeyMap]\n") ||
        !has(config, "DisableFrameDelay = 0\n"))
        return "";
    config.replace(config.find("[KeyMap]\n"), 9, "[KeyMap]\nToggleFrameBlend = Insert\n");
    config.replace(config.find("DisableFrameDelay = 0\n"), 22, "DisableFrameDelay = 1\n");
    return config;
}

// Copy B steps the volume down (to 95) and holds before its fifth frame;
// meanwhile copy A toggles frame blending and exits; then B exits. Both
// writes run at exit, each from what its copy read at its start: a
// config.ini that names FrameBlend, or one that lacks it.
TEST(SettingsCopies, AGameExitKeepsTheRowsAnotherCopyChangedMeanwhile) {
    for (bool first_start : {false, true}) {
        SCOPED_TRACE(first_start ? "config.ini as the first start writes it" : "a config.ini naming FrameBlend");
        HostSandbox box;
        const std::string planted =
            first_start ? first_start_config(box)
                        : "[General]\nDisableFrameDelay = 1\n[Graphics]\nFrameBlend = 0\n[Sound]\nEnableAudio = 0\n"
                          "Volume = 100\n[KeyMap]\nToggleFrameBlend = Insert\n";
        ASSERT_FALSE(planted.empty()) << box.read("config.ini");
        box.write("config.ini", planted);
        HostCopy b(box, "b", {"TALVEX_RUN_FRAMES=8", "TALVEX_VOLUME_DEMO=2", "TALVEX_TEST_WAIT=5:go_b"}, kRom);
        const bool b_started = b.wait_for("first frame simulated");
        HostCopy a(box, "a", {"TALVEX_RUN_FRAMES=8", "TALVEX_TEST_KEY=3:Insert"}, kRom);
        const int a_status = a.finish();
        const std::string after_a = box.read("config.ini");
        write_file(box.dir() + "/go_b", "");
        const int b_status = b.finish();
        const std::string config = box.read("config.ini");
        SCOPED_TRACE("copy A:\n" + a.output() + "copy B:\n" + b.output() + "config.ini:\n" + config);
        ASSERT_TRUE(b_started);
        ASSERT_EQ(a_status, 0);
        ASSERT_EQ(b_status, 0);
        ASSERT_EQ(value_of(after_a, "FrameBlend"), "1") << after_a;
        EXPECT_EQ(value_of(config, "FrameBlend"), "1") << "copy A's choice is kept";
        EXPECT_EQ(value_of(config, "Volume"), "95");
    }
}

const std::string kRenameShim = std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_rename_shim.so";

// The game's config.ini of these cases, with frame blending on Insert.
void write_config(const HostSandbox &box) {
    box.write("config.ini",
              "[General]\nDisableFrameDelay = 1\n[Graphics]\nFrameBlend = 0\n[Sound]\nEnableAudio = 0\nVolume = 100\n"
              "[KeyMap]\nToggleFrameBlend = Insert\n");
}

// The lines of config.ini that name the key, live or not, each with its LF.
std::string lines_naming(const std::string &config, const std::string &key) {
    std::string out;
    for (const std::string &line : split_lines_crlf(config))
        if (has(line, key)) out += line + "\n";
    return out;
}

// config.ini as the player wrote it, with a commented-out or an earlier
// duplicate volume line: a game run steps the volume down by 5 and exits,
// then a second run does the same from what the first left. Each change
// lands on the line the next start reads, and the other lines stay.
TEST(SettingsCopies, AVolumeChangeGoesOntoTheLineTheNextStartReads) {
    struct Row {
        const char *name;
        const char *volume_lines;  // in [Sound], as planted
        const char *after_first, *after_second;
    } rows[] = {
        {"a comment above the live line", "# Volume = 30 is for nights\nVolume = 100\n",
         "# Volume = 30 is for nights\nVolume = 95\n", "# Volume = 30 is for nights\nVolume = 90\n"},
        {"two live lines", "Volume = 80\nVolume = 100\n", "Volume = 80\nVolume = 95\n", "Volume = 80\nVolume = 90\n"},
        {"a live line above a comment", "Volume = 100\n#Volume = 30\n", "Volume = 95\n#Volume = 30\n",
         "Volume = 90\n#Volume = 30\n"},
        {"only a commented line", "# Volume = 30\n", "Volume = 95\n", "Volume = 90\n"},
    };
    // Each row in a sandbox of its own, made before the first start; the
    // rows run side by side.
    const std::vector<std::unique_ptr<HostSandbox>> boxes = made_for_each_row<HostSandbox>(std::size(rows));
    run_side_by_side(std::size(rows), [&](size_t i) {
        const Row &row = rows[i];
        const HostSandbox &box = *boxes[i];
        SCOPED_TRACE(row.name);
        box.write("config.ini", std::string("[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n") +
                                    row.volume_lines + "[KeyMap]\nToggleFrameBlend = Insert\n");
        for (const char *expected : {row.after_first, row.after_second}) {
            HostCopy run(box, "run", {"TALVEX_RUN_FRAMES=8", "TALVEX_VOLUME_DEMO=2"}, kRom);
            ASSERT_EQ(run.finish(), 0) << run.output();
            const std::string config = box.read("config.ini");
            EXPECT_EQ(lines_naming(config, "Volume"), expected) << config;
        }
    });
}

// config.ini saved with a UTF-8 byte-order mark, its [Sound] section first:
// the start reads that section, and the exit's write keeps the mark and
// changes the section's own line.
TEST(SettingsCopies, AByteOrderMarkHidesNoSection) {
    HostSandbox box;
    const std::string mark = "\xEF\xBB\xBF";
    box.write("config.ini", mark + "[Sound]\nEnableAudio = 0\nVolume = 100\n[General]\nDisableFrameDelay = 1\n");
    HostCopy run(box, "run", {"TALVEX_RUN_FRAMES=8", "TALVEX_VOLUME_DEMO=2"}, kRom);
    ASSERT_EQ(run.finish(), 0) << run.output();
    const std::string config = box.read("config.ini");
    SCOPED_TRACE("run:\n" + run.output() + "config.ini:\n" + config);
    EXPECT_FALSE(has(run.output(), "Expecting [section]"));
    EXPECT_TRUE(has(run.output(), "audio=0")) << "EnableAudio = 0 is read";
    EXPECT_EQ(config.compare(0, mark.size() + 8, mark + "[Sound]\n"), 0);
    EXPECT_EQ(config.find("[Sound]"), config.rfind("[Sound]")) << "a second [Sound] section";
    EXPECT_EQ(lines_naming(config, "Volume"), "Volume = 95\n");
    EXPECT_EQ(lines_naming(config, "EnableAudio"), "EnableAudio = 0\n");
}

// The game with its volume stepped down once, held after its first frame
// while the player writes `edited` into config.ini (nothing when empty),
// then let go to its exit: what it said, and config.ini after.
struct EditedRun {
    bool held = false;
    int status = -1;
    std::string output, config;
};
EditedRun run_while_the_player_writes(HostSandbox &box, const std::string &edited, std::vector<std::string> env = {}) {
    env.insert(env.begin(), {"TALVEX_RUN_FRAMES=8", "TALVEX_VOLUME_DEMO=2", "TALVEX_TEST_WAIT=5:go"});
    HostCopy run(box, "run", env, kRom);
    EditedRun r;
    r.held = run.wait_for("first frame simulated");
    if (!edited.empty()) box.write("config.ini", edited);
    write_file(box.dir() + "/go", "");
    r.status = run.finish();
    r.output = run.output();
    r.config = box.read("config.ini");
    return r;
}

// The player edits config.ini while a game runs: removes a row and adds a
// comment; the game's exit writes its own change and leaves both edits.
TEST(SettingsCopies, AGameExitKeepsWhatThePlayerWroteMeanwhile) {
    HostSandbox box;
    write_config(box);
    const EditedRun r = run_while_the_player_writes(
        box, "[General]\nDisableFrameDelay = 1\n[Graphics]\n# blending off: row removed by hand\n[Sound]\n"
             "EnableAudio = 0\nVolume = 100\n[KeyMap]\nToggleFrameBlend = Insert\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string &config = r.config;
    SCOPED_TRACE("run:\n" + r.output + "config.ini:\n" + config);
    ASSERT_TRUE(r.held);
    EXPECT_FALSE(has(config, "\nFrameBlend = ")) << "the removed row is back";
    EXPECT_TRUE(has(config, "[Graphics]\n# blending off: row removed by hand\n"));
    EXPECT_EQ(lines_naming(config, "Volume"), "Volume = 95\n");
}

// Copy A toggles frame blending and is stopped at its exit inside its
// publish of config.ini (holding the file's lock); copy B steps the volume
// down and exits meanwhile. B's write gives up its bounded wait: its change,
// made to config.ini as it stands, is kept whole under a name of its own and
// said, and A's write lands once A goes on. Where that name cannot be had
// (a file system that refuses the move) B's write failed and says so: no
// file is named as kept that a later write would sweep.
TEST(SettingsCopies, AWriteAnotherCopyHoldsTooLongIsKeptWholeAndSaid) {
    for (bool name_refused : {false, true}) {
        SCOPED_TRACE(name_refused ? "the kept name cannot be had" : "kept under a name of its own");
        HostSandbox box;
        write_config(box);
        HostCopy a(box, "a",
                   {"TALVEX_RUN_FRAMES=8", "TALVEX_TEST_KEY=3:Insert", "TALVEX_TEST_STOP_STEP=atomic write: checked"},
                   kRom);
        const int a_pid = a.wait_stopped();
        ASSERT_GT(a_pid, 0) << a.output();
        const std::string held_by_a = box.read("config.ini");
        std::vector<std::string> b_env = {"TALVEX_RUN_FRAMES=8", "TALVEX_VOLUME_DEMO=2", kShortLockWait};
        if (name_refused)
            b_env.insert(b_env.end(), {"LD_PRELOAD=" + kRenameShim, "TALVEX_SHIM_NOREPLACE_ERRNO=EPERM",
                                       "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
        HostCopy b(box, "b", b_env, kRom);
        const int b_status = b.finish();
        kill(a_pid, SIGCONT);
        const int a_status = a.finish();
        const std::string config = box.read("config.ini"), kept = box.read("config.ini.held-1");
        SCOPED_TRACE("copy A:\n" + a.output() + "copy B:\n" + b.output() + "config.ini:\n" + config +
                     "config.ini.held-1:\n" + kept + "folder:\n" + folder_listing(box.dir()));
        ASSERT_EQ(value_of(held_by_a, "FrameBlend"), "0") << "copy A is not held in its write of config.ini";
        ASSERT_EQ(a_status, 0);
        ASSERT_EQ(b_status, 0);
        EXPECT_EQ(value_of(config, "FrameBlend"), "1");
        EXPECT_EQ(value_of(config, "Volume"), "100");
        if (name_refused) {
            EXPECT_TRUE(has(b.output(), "Warning: unable to write config file config.ini\n"));
            EXPECT_FALSE(has(b.output(), "kept whole")) << "a write that was not kept is said to be";
            EXPECT_FALSE(box.exists("config.ini.held-1"));
            EXPECT_FALSE(has(folder_listing(box.dir()), "config.ini.tmp-"));
        } else {
            EXPECT_TRUE(has(b.output(), "Warning: config.ini is being written by another copy of the game, which "
                                        "holds it too long; this write is kept whole as config.ini.held-1\n"));
            EXPECT_EQ(value_of(kept, "FrameBlend"), "0");
            EXPECT_EQ(value_of(kept, "Volume"), "95") << "copy B's change is in no file";
        }
    }
}

// Where no lock can be taken, a copy that cannot see another copy's writer
// (in another pid namespace, or under another boot id, or another machine
// id and boot id with the same host name) leaves that copy's temp of
// config.ini alone: copy A toggles frame blending and is stopped at its exit
// once its temp of config.ini is created; copy B steps the volume down and
// exits meanwhile; A then goes on and its change lands. (Which of B's rows
// the file keeps after A's publish without a lock is not this case's
// question.)
class SettingsCopiesElsewhere : public testing::TestWithParam<Elsewhere> {};

TEST_P(SettingsCopiesElsewhere, AWriteHeldWhileACopyElsewhereWritesLands) {
    HostSandbox box;
    std::string why;
    const std::vector<std::string> runner = elsewhere_runner(GetParam(), box.dir(), why);
    if (runner.empty()) GTEST_SKIP() << why;
    write_config(box);
    std::vector<std::string> a_env = no_lock_env(), b_env = no_lock_env();
    a_env.insert(a_env.end(), {"TALVEX_RUN_FRAMES=8", "TALVEX_TEST_KEY=3:Insert",
                               "TALVEX_TEST_STOP_STEP=atomic write: temp created"});
    b_env.insert(b_env.end(), {"TALVEX_RUN_FRAMES=8", "TALVEX_VOLUME_DEMO=2"});
    HostCopy a(box, "a", a_env, kRom);
    const int a_pid = a.wait_stopped();
    ASSERT_GT(a_pid, 0) << a.output();
    ASSERT_TRUE(has(folder_listing(box.dir()), "config.ini.tmp-")) << "copy A is not held in its write of config.ini";
    HostRunResult b = box.run({"--rom", guest_rom(kRom)}, b_env, 0, runner);
    const bool temp_stayed = has(folder_listing(box.dir()), "config.ini.tmp-");
    kill(a_pid, SIGCONT);
    const int a_status = a.finish();
    const std::string config = box.read("config.ini");
    SCOPED_TRACE("copy A:\n" + a.output() + "copy B:\n" + b.output + "config.ini:\n" + config + "folder:\n" +
                 folder_listing(box.dir()));
    ASSERT_EQ(a_status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_TRUE(temp_stayed) << "copy B took copy A's temp";
    EXPECT_FALSE(has(a.output(), "unable to write config file")) << "copy A lost its write";
    EXPECT_EQ(value_of(config, "FrameBlend"), "1") << "copy A's change is in no file";
    EXPECT_FALSE(has(folder_listing(box.dir()), "config.ini.tmp-"));
}

INSTANTIATE_TEST_SUITE_P(NoLock, SettingsCopiesElsewhere,
                         testing::ValuesIn(every_elsewhere()),
                         [](const testing::TestParamInfo<Elsewhere> &info) { return elsewhere_name(info.param); });

// Another copy that holds a file past the bounded wait (a stopped
// process): the file's lock, taken here until released.
class FileHold {
public:
    explicit FileHold(const std::string &path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) release();
    }
    ~FileHold() { release(); }
    bool holds() const { return fd_ >= 0; }
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The held files ("<name>.held-N") in the folder.
size_t held_files(const std::string &dir, const std::string &name) {
    return count_of(folder_listing(dir), name + ".held-");
}

// The start's "[held]" line of a held file ("" when none names it).
std::string held_line(const std::string &output, const std::string &held) {
    for (const std::string &line : split_lines_crlf(output))
        if (line.rfind("[held] " + held + " ", 0) == 0) return line;
    return "";
}

// The process whose working folder is `dir` (the copy of a sandbox), or 0.
int process_in_folder(const std::string &dir) {
    DIR *proc = opendir("/proc");
    int found = 0;
    while (struct dirent *entry = proc ? readdir(proc) : nullptr) {
        const int pid = std::atoi(entry->d_name);
        char cwd[4096];
        const ssize_t n = pid > 0 ? readlink(("/proc/" + std::string(entry->d_name) + "/cwd").c_str(), cwd,
                                             sizeof cwd - 1)
                                  : -1;
        if (n > 0 && std::string(cwd, (size_t)n) == dir) found = pid;
    }
    if (proc) closedir(proc);
    return found;
}

// The in-game launcher's volume is applied while another copy holds
// config.ini past the bounded wait: the change is kept whole and said, and
// stays this run's change, so the game's exit writes it again once the
// other copy lets go (the game is ended from outside only then); the next
// start names the held file.
struct HeldVisit {
    bool said = false;  // the in-game launcher closed
    int pid = 0, status = -1;
    std::string kept, output;  // the held file while held; the game's output
};

// The in-game launcher sets the volume to 40 while the test holds
// config.ini past the bounded wait; the hold is let go once the launcher
// closed, and the game is then ended from outside.
HeldVisit held_volume_visit(const HostSandbox &box) {
    HeldVisit visit;
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\nVolume = 100\n");
    box.write("script.txt", "set Volume 40\naction 0\n");
    FileHold hold(box.dir() + "/config.ini");
    if (!hold.holds()) return visit;
    HostCopy game(box, "game",
                  {"TALVEX_LAUNCHER_STANDIN_SCRIPT=" + box.dir() + "/script.txt", "TALVEX_INGAME_LAUNCHER_SELFTEST=3",
                   "TALVEX_RUN_FRAMES=360000", kShortLockWait},
                  kRom);
    visit.said = game.wait_for("in-game launcher CLOSED");
    visit.kept = box.read("config.ini.held-1");
    hold.release();
    visit.pid = process_in_folder(box.dir());
    if (visit.pid > 0) kill(visit.pid, SIGTERM);
    visit.status = game.finish();
    visit.output = game.output();
    return visit;
}

TEST(SettingsCopies, AChangeKeptInAHeldFileIsWrittenAgainAtTheExit) {
    HostSandbox box(kStandin);
    const HeldVisit visit = held_volume_visit(box);
    const std::string &kept = visit.kept;
    const std::string config = box.read("config.ini");
    SCOPED_TRACE("game:\n" + visit.output + "config.ini:\n" + config + "folder:\n" + folder_listing(box.dir()));
    ASSERT_EQ(visit.status, 0);
    ASSERT_TRUE(visit.said);
    ASSERT_GT(visit.pid, 0) << "the game's process was not found";
    EXPECT_TRUE(has(visit.output, "this write is kept whole as config.ini.held-1\n"));
    EXPECT_EQ(value_of(kept, "Volume"), "40");
    EXPECT_EQ(value_of(config, "Volume"), "40") << "the exit did not write the held change again";
    EXPECT_EQ(held_files(box.dir(), "config.ini"), 1u);
    // The next start finds the held change in config.ini: the held file goes.
    HostRunResult next = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=1"});
    const std::string next_said = held_line(next.output, "config.ini.held-1");
    EXPECT_TRUE(has(next_said, "[held] config.ini.held-1 held a write of config.ini that another copy of the game "
                               "held too long; its ")) << next.output;
    EXPECT_TRUE(has(next_said, "set \"[Sound] Volume = 40\"")) << next_said;
    EXPECT_TRUE(has(next_said, ") reached config.ini since, so it is removed")) << next_said;
    EXPECT_EQ(held_files(box.dir(), "config.ini"), 0u);
}

// Three hotkeys captured in the launcher while another copy holds
// config.ini: the first capture waits the holder out, the others do not
// wait again, and all three keys are kept in one held file; once the other
// copy lets go, the launcher's end writes them into config.ini.
TEST(SettingsCopies, HotkeysCapturedWhileConfigIniIsHeldWaitOnceAndReachItLater) {
    const std::string dir = make_temp_dir("talvex_settings_");
    const std::string exe = launcher_copy_program(kTestHost, dir);
    ASSERT_FALSE(exe.empty());
    write_file(dir + "/config.ini", "[KeyMap]\nPauseDimmed = p\n");
    FileHold hold(dir + "/config.ini");
    ASSERT_TRUE(hold.holds());
    SpawnRequest request = launcher_run_request(
        exe, dir,
        "view:settings;wait:3;caphk:1;key:F5;wait:2;caphk:2;key:F6;wait:2;caphk:5;key:F7;wait:2;waitfile:" + dir +
            "/go;quit",
        {kShortLockWait});
    int status = -1;
    std::thread run([&] { status = spawn_and_wait(request).status; });
    const bool waiting = wait_for_text(request.err_path, "[dbg] waiting for");
    const std::string during = read_file(request.err_path), kept = read_file(dir + "/config.ini.held-1");
    const size_t held = held_files(dir, "config.ini");
    hold.release();
    write_file(dir + "/go", "");
    run.join();
    const std::string config = read_file(dir + "/config.ini");
    SCOPED_TRACE("launcher:\n" + read_file(request.err_path) + "config.ini:\n" + config);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count_of(during, "which holds it too long"), 1u) << "one wait";
    EXPECT_EQ(count_of(during, "without waiting again"), 2u);
    EXPECT_EQ(held, 1u);
    for (const char *line : {"Reset = F5\n", "Pause = F6\n", "WindowBigger = F7\n"}) {
        EXPECT_TRUE(has(kept, line)) << line << kept;
        EXPECT_TRUE(has(config, line)) << line;
    }
    remove_tree(dir);
}

// Restore Defaults while another copy holds config.ini: the settings the
// run changed are one write with one wait, kept in one held file with the
// host's own write of them, and config.ini is left as it is.
TEST(SettingsCopies, ASettingsExportWhileConfigIniIsHeldIsOneWriteWithOneWait) {
    const std::string dir = make_temp_dir("talvex_settings_");
    const std::string exe = launcher_copy_program(kTestHost, dir);
    ASSERT_FALSE(exe.empty());
    const std::string before =
        "[Sound]\nAudioFreq = 48000\nVolume = 100\n[Graphics]\nVSync = 1\nFrameBlend = 0\n[General]\nRunAhead = 0\n";
    write_file(dir + "/config.ini", before);
    FileHold hold(dir + "/config.ini");
    ASSERT_TRUE(hold.holds());
    SpawnRequest request = launcher_run_request(exe, dir,
                                                "view:settings;wait:2;click:99,819;wait:3;click:550,479;wait:3;quit",
                                                {"TALVEX_TEST_DEFAULTS=1", kShortLockWait}, {"--launcher"});
    const int status = spawn_and_wait(request).status;
    hold.release();
    const std::string err = read_file(request.err_path), kept = read_file(dir + "/config.ini.held-1");
    SCOPED_TRACE("launcher:\n" + err + "config.ini.held-1:\n" + kept);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count_of(err, "[launcher] config.ini "), 1u) << "one write for the page's rows";
    EXPECT_EQ(count_of(err, "which holds it too long"), 1u) << "one wait";
    EXPECT_EQ(held_files(dir, "config.ini"), 1u);
    for (const char *line : {"AudioFreq = 44100\n", "Volume = 80\n", "VSync = 0\n", "FrameBlend = 1\n", "RunAhead = 4\n"})
        EXPECT_EQ(count_of("\n" + kept, std::string("\n") + line), 1u) << line;
    EXPECT_EQ(read_file(dir + "/config.ini"), before);
    remove_tree(dir);
}

// Held files that earlier runs left beside the settings files a start
// reads: the start names each with the lines it holds that the file lacks
// and how to use them; one that holds nothing more is said to be
// deletable; names that are no held file's are not named.
TEST(SettingsCopies, AStartNamesTheHeldFilesBesideItsSettingsFiles) {
    HostSandbox box;
    const std::string config = "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\nVolume = 100\n";
    box.write("config.ini", config);
    const std::string dir = box.dir() + "/";
    struct Row {
        std::string name, text, said;
    } rows[] = {
        {"config.ini.held-1", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\nVolume = 95\n",
         "[held] config.ini.held-1 holds a write of config.ini that another copy of the game held too long, with 1 "
         "line config.ini lacks: \"[Sound] Volume = 95\". To use it, copy those lines into config.ini (or, with no "
         "copy of the game running, rename it to config.ini); then delete it\n"},
        {"config.ini.held-2", config,
         "[held] config.ini.held-2 holds a write of config.ini that another copy of the game held too long; it holds "
         "nothing config.ini lacks now, so it can be deleted\n"},
        {"keybinds.ini.held-1", "[player1]\na = K\n",
         "[held] " + dir + "keybinds.ini.held-1 holds a write of " + dir + "keybinds.ini that another copy"},
        {"input.ini.held-4", "[0300aaaa]\nname = Pad\n",
         "[held] " + dir + "input.ini.held-4 holds a write of " + dir + "input.ini that another copy"},
        {"rom.cfg.held-1", "/roms/game.sfc\n",
         "[held] " + dir + "rom.cfg.held-1 holds a write of " + dir + "rom.cfg that another copy of the game held too "
         "long, with 1 line " + dir + "rom.cfg lacks: \"/roms/game.sfc\"."},
        {"moderation.ini.held-2", "[blocked]\nacct-a = Ann\n",
         "[held] " + dir + "moderation.ini.held-2 holds a write of " + dir + "moderation.ini that another copy"},
    };
    for (const Row &row : rows) box.write(row.name, row.text);
    box.write("config.ini.held-1.bak", "[Sound]\nVolume = 5\n");
    box.write("config.ini.held-", "[Sound]\nVolume = 5\n");
    HostRunResult r = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const Row &row : rows) EXPECT_TRUE(has(r.output, row.said)) << row.name << "\n" << r.output;
    EXPECT_EQ(count_of(r.output, "[held] "), 6u) << r.output;
    for (const Row &row : rows) EXPECT_EQ(box.read(row.name), row.text) << "a held file is the player's to judge";
}

// A held file the start cannot read (another user's, or too large to
// compare) is never called deletable: what it holds is unknown, and the
// line says why it cannot be read. The program runs as another user, as
// root reads any file.
TEST(SettingsCopies, AHeldFileTheStartCannotReadIsNeverCalledDeletable) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
    HostSandbox box;
    const std::string config = "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\nVolume = 100\n";
    box.write("config.ini", config);
    const std::string held = config + "Volume = 95\n";
    box.write("config.ini.held-1", held);
    box.write("config.ini.held-2", held + std::string(17u << 20, '#') + "\n");
    ASSERT_TRUE(chown_tree(box.dir(), 65534, 65534));
    ASSERT_EQ(chown((box.dir() + "/config.ini.held-1").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod((box.dir() + "/config.ini.held-1").c_str(), 0600), 0);
    HostRunResult r = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=1"}, 0,
                              {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(has(r.output, "can be deleted")) << r.output;
    for (const std::string &why : {std::string("config.ini.held-1 holds a write of config.ini that another copy of the "
                                               "game held too long; it cannot be read (Permission denied), so it is "
                                               "not compared with config.ini: look at it before you delete it\n"),
                                   std::string("config.ini.held-2 holds a write of config.ini that another copy of the "
                                               "game held too long; it cannot be read (the file is too large)")})
        EXPECT_TRUE(has(r.output, "[held] " + why)) << r.output;
    EXPECT_EQ(box.read("config.ini.held-1"), held) << "a held file is the player's to judge";
}

// rom.cfg held by another copy's write (its lock taken here) past the
// bounded wait: the start's new ROM line is kept whole under a name of its
// own and said, and rom.cfg keeps what it holds.
TEST(SettingsCopies, ARomCfgWriteHeldTooLongIsKeptWholeAndSaid) {
    HostSandbox box;
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    box.write("rom.cfg", "/roms/other.sfc\n");
    const int fd = open((box.dir() + "/rom.cfg").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    HostRunResult r = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=3", kShortLockWait});
    close(fd);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[Launcher] " + box.dir() + "/rom.cfg is being written by another copy of the game, "
                              "which holds it too long; this write is kept whole as " + box.dir() + "/rom.cfg.held-1\n"))
        << r.output;
    EXPECT_EQ(box.read("rom.cfg"), "/roms/other.sfc\n");
    EXPECT_EQ(box.read("rom.cfg.held-1"), guest_rom(kRom) + "\n");
}

// Copy A takes config.ini's publish while no file has the name (the file
// was moved away while it ran) and is stopped there; copy B starts, which
// makes config.ini anew, steps the volume down and exits. A's publish then
// meets B's file at the name and merges again into it: both changes are in
// the file.
TEST(SettingsCopies, APublishThatMeetsAFileAtAFreeNameMergesIntoIt) {
    HostSandbox box;
    write_config(box);
    HostCopy a(box, "a",
               {"TALVEX_RUN_FRAMES=8", "TALVEX_TEST_KEY=3:Insert", "TALVEX_TEST_PUT=5:rename:config.ini:config.moved",
                "TALVEX_TEST_STOP_STEP=atomic write: checked"},
               kRom);
    const int a_pid = a.wait_stopped();
    ASSERT_GT(a_pid, 0) << a.output();
    const bool name_free = !box.exists("config.ini");
    HostCopy b(box, "b", {"TALVEX_RUN_FRAMES=8", "TALVEX_VOLUME_DEMO=2"}, kRom);
    const int b_status = b.finish();
    const std::string after_b = box.read("config.ini");
    kill(a_pid, SIGCONT);
    const int a_status = a.finish();
    const std::string config = box.read("config.ini");
    SCOPED_TRACE("copy A:\n" + a.output() + "copy B:\n" + b.output() + "config.ini:\n" + config);
    ASSERT_TRUE(name_free) << "copy A is not held where config.ini has no file";
    ASSERT_EQ(a_status, 0);
    ASSERT_EQ(b_status, 0);
    ASSERT_EQ(value_of(after_b, "Volume"), "95") << after_b;
    EXPECT_FALSE(has(a.output(), "unable to write config file"));
    EXPECT_EQ(value_of(config, "FrameBlend"), "1") << "copy A's change is lost";
    EXPECT_EQ(value_of(config, "Volume"), "95");
}

// The in-game launcher has its records filled from the settings the game
// read at its start and is held there; another copy's exit writes
// Volume = 95; the launcher then closes without touching the volume.
TEST(SettingsCopies, ALauncherThatNeverTouchedTheVolumeLeavesTheOtherCopysVolume) {
    HostSandbox box(kStandin);
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\nVolume = 100\n");
    box.write("script.txt", "waitfile " + box.dir() + "/go\naction 0\n");
    HostCopy launcher(box, "launcher",
                      {"TALVEX_LAUNCHER_STANDIN_SCRIPT=" + box.dir() + "/script.txt",
                       "TALVEX_INGAME_LAUNCHER_SELFTEST=3", "TALVEX_RUN_FRAMES=8"},
                      kRom);
    const bool held = launcher.wait_for("[standin] waiting for");
    HostCopy game(box, "game", {"TALVEX_RUN_FRAMES=6", "TALVEX_VOLUME_DEMO=2"}, kRom);
    const int game_status = game.finish();
    const std::string after_game = box.read("config.ini");
    write_file(box.dir() + "/go", "");
    const int launcher_status = launcher.finish();
    const std::string config = box.read("config.ini");
    SCOPED_TRACE("launcher copy:\n" + launcher.output() + "game copy:\n" + game.output() + "config.ini:\n" + config);
    ASSERT_TRUE(held);
    ASSERT_EQ(game_status, 0);
    ASSERT_EQ(launcher_status, 0);
    ASSERT_EQ(value_of(after_game, "Volume"), "95") << after_game;
    EXPECT_TRUE(has(launcher.output(), "in-game launcher CLOSED - settings applied"));
    EXPECT_EQ(value_of(config, "Volume"), "95");
}

// A launcher of the test host (whose debug script can wait for a file)
// running in the background in a shared folder, its standard output and
// error in files of its own.
class LauncherCopy {
public:
    LauncherCopy(const std::string &dir, const std::string &exe, const std::string &name, const std::string &script)
        : err_path_(dir + "/." + name + "_err"), out_path_(dir + "/." + name + "_out") {
        SpawnRequest request;
        request.exe = exe;
        request.env = {"QZL_SCRIPT=" + script, kNoPictureEnv};
        request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
        request.cwd = dir;
        request.out_path = out_path_;
        request.err_path = err_path_;
        request.timeout_seconds = 240;
        thread_ = std::thread([this, request] { status_ = spawn_and_wait(request).status; });
    }
    ~LauncherCopy() { finish(); }
    bool wait_for_error_text(const std::string &text) const { return wait_for_text(err_path_, text); }
    int finish() {
        if (thread_.joinable()) thread_.join();
        return status_;
    }
    std::string out() const { return read_file(out_path_); }
    std::string err() const { return read_file(err_path_); }

private:
    std::string err_path_, out_path_;
    int status_ = -1;
    std::thread thread_;
};

// Two launchers on the controller page: B has read keybinds.ini and waits;
// A binds player 1's A to Space and quits; B binds player 2's A to Q.
TEST(SettingsCopies, TwoLaunchersBindingDifferentPlayersKeepBothBindings) {
    const std::string dir = make_temp_dir("talvex_settings_");
    const std::string exe = dir + "/talvex";
    ASSERT_TRUE(copy_executable(kTestHost, exe));
    write_file(dir + "/config.ini", "[Controller]\nSourceP1 = 1\nSourceP2 = 1\n");
    std::string keys;
    {
        LauncherCopy b(dir, exe, "b", "view:controller;wait:2;waitfile:" + dir + "/go;player:1;capbtn:4;key:Q;wait:2;quit");
        const bool held = b.wait_for_error_text("[dbg] waiting for");
        LauncherCopy a(dir, exe, "a", "view:controller;wait:2;player:0;capbtn:4;key:Space;wait:2;quit");
        const int a_status = a.finish();
        write_file(dir + "/go", "");
        const int b_status = b.finish();
        keys = read_file(dir + "/keybinds.ini");
        SCOPED_TRACE("launcher A:\n" + a.out() + a.err() + "launcher B:\n" + b.out() + b.err() + "keybinds.ini:\n" +
                     keys);
        ASSERT_TRUE(held);
        ASSERT_EQ(a_status, 0);
        ASSERT_EQ(b_status, 0);
        EXPECT_TRUE(has(a.out(), "[Keybinds] Wrote"));
        EXPECT_TRUE(has(b.out(), "[Keybinds] Wrote"));
        EXPECT_TRUE(has(keys, "[player1]\na       = Space\n")) << "launcher A's binding is kept";
        EXPECT_TRUE(has(keys, "[player2]\na       = Q\n"));
    }
    remove_tree(dir);
}

// A second copy in a child process: it runs `read`, says so, waits until
// the test lets it go, runs `write` and exits with 0 when that succeeded.
class HeldChild {
public:
    template <typename Read, typename Write> HeldChild(Read read, Write write) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            read();
            char byte = 1;
            ssize_t said = ::write(ready[1], &byte, 1);
            ssize_t heard = ::read(go[0], &byte, 1);
            _exit(said == 1 && heard == 1 && write() ? 0 : 1);
        }
        close(ready[1]);
        close(go[0]);
        ready_ = ready[0];
        go_ = go[1];
    }
    bool has_read() const {
        char byte = 0;
        return pid_ > 0 && ::read(ready_, &byte, 1) == 1;
    }
    // Lets it write; true when it exited with 0.
    bool go_and_finish() {
        char byte = 1;
        int status = -1;
        if (pid_ <= 0 || ::write(go_, &byte, 1) != 1 || waitpid(pid_, &status, 0) != pid_) return false;
        pid_ = 0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~HeldChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(ready_);
        close(go_);
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1, go_ = -1;
};

// Two launchers' moderation lists: the held one had read the file before
// the other blocked its player, then blocks another.
TEST(SettingsCopies, TwoCopiesBlockingDifferentPlayersKeepBoth) {
    const std::string dir = make_temp_dir("talvex_settings_");
    moderation_reset_for_test();
    HeldChild other([&] { moderation_load(dir.c_str()); },
                    [] {
                        moderation_set("acct-b", "Bob", MODERATION_BLOCKED);
                        return moderation_is_blocked("acct-b");
                    });
    ASSERT_TRUE(other.has_read());
    moderation_load(dir.c_str());
    moderation_set("acct-a", "Ann", MODERATION_BLOCKED);
    ASSERT_TRUE(other.go_and_finish());
    const std::string list = read_file(dir + "/moderation.ini");
    EXPECT_TRUE(has(list, "\n[blocked]\n")) << list;
    EXPECT_TRUE(has(list, "acct-a = Ann\n")) << "this copy's entry is kept\n" << list;
    EXPECT_TRUE(has(list, "acct-b = Bob\n")) << list;
    moderation_reset_for_test();
    remove_tree(dir);
}

// A launcher's read of its mods' state.toml.
bool read_mod_state(SnesModRuntime &runtime) {
    std::string error;
    return mod_state_read(runtime, error);
}

// Two launchers' mod choices: the held one had read state.toml before the
// other switched a feature on, then switches on another; a value both left
// alone keeps what the file holds. The package is in the file both read,
// or in neither (each copy adds it: the later one merges into the other's).
TEST(SettingsCopies, TwoCopiesEnablingDifferentModFeaturesKeepBoth) {
    struct Row {
        const char *name, *state;
    } rows[] = {
        {"a package both read",
         "format_version = 1\n\n[[package]]\nid = \"p\"\nversion = \"1\"\n\n[[feature]]\npackage_id = \"p\"\n"
         "id = \"a\"\nenabled = false\n\n[[feature]]\npackage_id = \"p\"\nid = \"b\"\nenabled = false\n"},
        {"a package neither read", "format_version = 1\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = make_temp_dir("talvex_settings_");
        write_file(dir + "/state.toml", row.state);
        auto switch_on = [](SnesModRuntime &runtime, const char *feature) {
            PackageState &p = runtime.package_states["p"];
            if (p.version.empty()) p.version = "1";
            FeatureState &f = p.features[feature];
            f.enabled = 1;
            f.explicit_set = 1;
            std::string error;
            return mod_state_write(runtime, error);
        };
        SnesModRuntime theirs;
        theirs.root_path = dir;
        HeldChild other([&] { read_mod_state(theirs); }, [&] { return switch_on(theirs, "b"); });
        ASSERT_TRUE(other.has_read());
        SnesModRuntime mine;
        mine.root_path = dir;
        std::string error;
        ASSERT_TRUE(mod_state_read(mine, error)) << error;
        ASSERT_TRUE(switch_on(mine, "a"));
        ASSERT_TRUE(other.go_and_finish());
        SnesModRuntime after;
        after.root_path = dir;
        ASSERT_TRUE(mod_state_read(after, error)) << error;
        const std::string text = read_file(dir + "/state.toml");
        EXPECT_EQ(after.package_states["p"].features["a"].enabled, 1) << "this copy's switch is kept\n" << text;
        EXPECT_EQ(after.package_states["p"].features["b"].enabled, 1) << text;
        EXPECT_EQ(after.package_states["p"].version, "1") << text;
        remove_tree(dir);
    }
}

// A copy whose ROM failed puts back the ROM rom.cfg named at its start only
// where rom.cfg still names the failed one (its own write); what another
// copy wrote there since stays.
TEST(SettingsCopies, AFailedRomPutsBackOnlyItsOwnRomCfg) {
    struct Row {
        const char *holds;  // rom.cfg when the failure is handled; null: none
        const char *after;  // null: none
    } rows[] = {
        {"/roms/bad.sfc\n", "/roms/old.sfc\n"},
        {"/roms/bad.sfc\r\n", "/roms/old.sfc\n"},
        {"/roms/other.sfc\n", "/roms/other.sfc\n"},
        {"/roms/bad.sfc.bak\n", "/roms/bad.sfc.bak\n"},
        {nullptr, nullptr},
    };
    const std::string dir = make_temp_dir("talvex_settings_");
    exe_dir_set_override(dir.c_str());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.holds ? row.holds : "(none)");
        std::remove((dir + "/rom.cfg").c_str());
        if (row.holds) write_file(dir + "/rom.cfg", row.holds);
        EXPECT_TRUE(rom_cfg_replace("/roms/bad.sfc", "/roms/old.sfc"));
        EXPECT_EQ(path_exists(dir + "/rom.cfg"), row.after != nullptr);
        if (row.after) {
            EXPECT_EQ(read_file(dir + "/rom.cfg"), row.after);
        }
    }
    exe_dir_set_override(nullptr);
    remove_tree(dir);
}

// Two launchers binding buttons of different gamepads in input.ini: the
// held one had read the file before the other bound its pad.
TEST(SettingsCopies, TwoCopiesBindingDifferentGamepadsKeepBoth) {
    const std::string dir = make_temp_dir("talvex_settings_");
    const std::string path = dir + "/input.ini";
    const PadBindsSpec *spec = &pad_binds_psx_spec;
    pad_binds_reset_for_test();
    HeldChild other([&] { pad_binds_load(spec, path.c_str()); },
                    [&] {
                        pad_binds_set_source(spec, path.c_str(), "0300bbbb", 0, 1, 3, 0);
                        return true;
                    });
    ASSERT_TRUE(other.has_read());
    pad_binds_load(spec, path.c_str());
    pad_binds_set_source(spec, path.c_str(), "0300aaaa", 0, 1, 2, 0);
    ASSERT_TRUE(other.go_and_finish());
    pad_binds_reset_for_test();
    char a[64] = "", b[64] = "";
    pad_binds_source_label(spec, path.c_str(), "0300aaaa", 0, a, sizeof a);
    pad_binds_source_label(spec, path.c_str(), "0300bbbb", 0, b, sizeof b);
    const std::string text = read_file(path);
    EXPECT_EQ(pad_binds_known_count(spec, path.c_str()), 2) << "this copy's pad is kept\n" << text;
    EXPECT_STRNE(a, b) << text;
    pad_binds_reset_for_test();
    remove_tree(dir);
}

// The player's own lines in the launcher's files: a comment in a player's
// section of keybinds.ini and two live lines of one hotkey in config.ini.
// Binding a button keeps the comment; binding the hotkey changes the line
// the game reads (the last) and leaves the others.
TEST(SettingsCopies, TheLaunchersEditsKeepThePlayersLines) {
    const std::string dir = make_temp_dir("talvex_settings_");
    const std::string exe = dir + "/talvex";
    ASSERT_TRUE(copy_executable(kTestHost, exe));
    write_file(dir + "/config.ini",
               "[Controller]\nSourceP1 = 1\nSourceP2 = 1\n[KeyMap]\nDisplayPerf = g\n# my perf key\nDisplayPerf = f\n");
    write_file(dir + "/keybinds.ini", "[player1]\n# left hand on WASD\na       = Z\nb       = X\n");
    {
        LauncherCopy launcher(dir, exe, "l", "capbtn:4;key:Space;wait:2;caphk:9;key:L;wait:2;quit");
        const int status = launcher.finish();
        const std::string keys = read_file(dir + "/keybinds.ini"), config = read_file(dir + "/config.ini");
        SCOPED_TRACE("launcher:\n" + launcher.out() + launcher.err() + "keybinds.ini:\n" + keys + "config.ini:\n" +
                     config);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(has(keys, "[player1]\n# left hand on WASD\na       = Space\nb       = X\n"));
        EXPECT_TRUE(has(config, "[KeyMap]\nDisplayPerf = g\n# my perf key\nDisplayPerf = L\n"));
    }
    remove_tree(dir);
}

// Moderation lists written by hand: comments stay through a change, and
// removing an id listed under both lists removes it from both, in this run
// and in the file the next one reads.
TEST(SettingsCopies, TheModerationListKeepsCommentsAndRemovesEveryEntryOfAnId) {
    const std::string dir = make_temp_dir("talvex_settings_");
    write_file(dir + "/moderation.ini",
               "# my list\n[ignored]\n# spammers\nacct-z = Zed\n\n[blocked]\n# cheaters, see forum\nacct-z = Zed\n"
               "acct-c = Cal\n");
    moderation_reset_for_test();
    moderation_load(dir.c_str());
    ASSERT_EQ(moderation_state("acct-z"), MODERATION_IGNORED);
    moderation_set("acct-y", "Yan", MODERATION_BLOCKED);
    moderation_set("acct-z", nullptr, MODERATION_NONE);
    const std::string list = read_file(dir + "/moderation.ini");
    SCOPED_TRACE(list);
    EXPECT_EQ(moderation_state("acct-z"), MODERATION_NONE);
    EXPECT_EQ(list, "# my list\n[ignored]\n# spammers\n\n[blocked]\n# cheaters, see forum\nacct-c = Cal\n"
                    "acct-y = Yan\n");
    moderation_reset_for_test();
    moderation_load(dir.c_str());
    EXPECT_EQ(moderation_state("acct-z"), MODERATION_NONE);
    EXPECT_EQ(moderation_state("acct-y"), MODERATION_BLOCKED);
    moderation_reset_for_test();
    remove_tree(dir);
}

// input.ini with two pads: the held copy read it, then this copy forgets
// pad Two; the held copy renames pad One. Pad Two stays forgotten, its
// mapping section with it.
TEST(SettingsCopies, APadAnotherCopyForgotStaysForgotten) {
    const std::string dir = make_temp_dir("talvex_settings_"), input = dir + "/input.ini";
    write_file(input, "[gamepads]\n0300aaaa = One\n0300bbbb = Two\n\n[mapping]\nls_up = lefty-\n\n"
                      "[mapping.0300aaaa]\ncross = b\n\n[mapping.0300bbbb]\ncross = x\n");
    pad_binds_reset_for_test();
    HeldChild renaming([&] { pad_binds_load(&pad_binds_psx_spec, input.c_str()); },
                       [&] {
                           pad_binds_rename(&pad_binds_psx_spec, input.c_str(), "0300aaaa", "Uno");
                           return true;
                       });
    ASSERT_TRUE(renaming.has_read());
    pad_binds_forget(&pad_binds_psx_spec, input.c_str(), "0300bbbb");
    ASSERT_TRUE(renaming.go_and_finish());
    pad_binds_reset_for_test();
    const std::string text = read_file(input);
    char name[64] = "";
    pad_binds_pad_name(&pad_binds_psx_spec, input.c_str(), "0300aaaa", name, sizeof name);
    EXPECT_STREQ(name, "Uno") << text;
    EXPECT_EQ(pad_binds_known_count(&pad_binds_psx_spec, input.c_str()), 1) << text;
    EXPECT_EQ(text, "[gamepads]\n0300aaaa = Uno\n\n[mapping]\nls_up = lefty-\n\n[mapping.0300aaaa]\ncross = b\n"
                    "name_custom = 1\n\n");
    pad_binds_reset_for_test();
    remove_tree(dir);
}

// state.toml with a mod resource's path: the held copy read it, then this
// copy clears the path; the held copy commits without a change of its own.
TEST(SettingsCopies, AModPathAnotherCopyClearedStaysCleared) {
    const std::string dir = make_temp_dir("talvex_settings_");
    write_file(dir + "/state.toml",
               "format_version = 1\n\n[[package]]\nid = \"p\"\nversion = \"1\"\n\n[[feature]]\npackage_id = \"p\"\n"
               "id = \"a\"\nenabled = true\n\n[[resource]]\npackage_id = \"p\"\nfeature_id = \"a\"\nid = \"r\"\n"
               "path = \"/music/pack\"\n");
    SnesModRuntime theirs;
    theirs.root_path = dir;
    HeldChild other([&] { read_mod_state(theirs); },
                    [&] {
                        std::string error;
                        return mod_state_write(theirs, error);
                    });
    ASSERT_TRUE(other.has_read());
    SnesModRuntime mine;
    mine.root_path = dir;
    std::string error;
    ASSERT_TRUE(mod_state_read(mine, error)) << error;
    ASSERT_EQ(mine.package_states["p"].features["a"].resources["r"], "/music/pack");
    mine.package_states["p"].features["a"].resources["r"] = "";
    ASSERT_TRUE(mod_state_write(mine, error)) << error;
    ASSERT_TRUE(other.go_and_finish());
    const std::string text = read_file(dir + "/state.toml");
    EXPECT_FALSE(has(text, "/music/pack")) << text;
    EXPECT_TRUE(has(text, "enabled = true")) << text;
    remove_tree(dir);
}

// The netplay network settings: the held launcher read them before this one
// set the preferred port; it then saves a new lobby address. The port stays.
TEST(SettingsCopies, ANetworkSettingsSaveKeepsThePortAnotherLauncherSet) {
    const std::string dir = make_temp_dir("talvex_settings_");
    ASSERT_EQ(mkdir((dir + "/saves").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/saves/netplay").c_str(), 0755), 0);
    write_file(dir + "/saves/netplay/network settings",
               "lobby_url=wss://old.test\npreferred_ip=192.168.7.2\npreferred_port=7000\n");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    auto model = [] {
        LauncherDescriptor d{};
        d.system_display_name = "SUPER NINTENDO";
        d.player_count = 2;
        auto *m = new LauncherModel;
        launcher_model_init(m, nullptr, &d, nullptr);
        return std::unique_ptr<LauncherModel>(m);
    };
    std::unique_ptr<LauncherModel> theirs = model(), mine = model();
    HeldChild other([&] { load_network_settings(theirs.get()); },
                    [&] {
                        netplay_copy_text(theirs->lobby_url, sizeof theirs->lobby_url, "wss://new.test");
                        save_network_settings(theirs.get());
                        return true;
                    });
    const bool read = other.has_read();
    load_network_settings(mine.get());
    netplay_copy_text(mine->host_port, sizeof mine->host_port, "7100");
    save_network_settings(mine.get());
    const bool written = other.go_and_finish();
    const std::string text = read_file(dir + "/saves/netplay/network settings");
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(read);
    ASSERT_TRUE(written);
    EXPECT_EQ(text, "lobby_url=wss://new.test\npreferred_ip=192.168.7.2\npreferred_port=7100\n");
    remove_tree(dir);
}

// ---- Rows a run read as absent: the value an absent row is read as is
// the run's baseline, so another copy's or the player's line for it stays.

// While a game runs the player adds rows its config.ini lacked; the game's
// exit writes its own change (the volume) and leaves them.
TEST(SettingsCopies, RowsThePlayerAddsWhileAGameRunsStay) {
    HostSandbox box;
    // No check looks at the picture.
    box.write("config.ini", std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\nFullscreen = 0\n") +
                                kSoftwareRenderer + "[Sound]\nEnableAudio = 0\nVolume = 100\n");
    const EditedRun r = run_while_the_player_writes(
        box,
        std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\nFullscreen = 0\n") + kSoftwareRenderer +
            "FrameBlend = 1\nWindowScale = 5\n[Sound]\nEnableAudio = 0\nVolume = 100\n",
        {kDummyVideo});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string &config = r.config;
    SCOPED_TRACE("run:\n" + r.output + "config.ini:\n" + config);
    ASSERT_TRUE(r.held);
    EXPECT_EQ(lines_naming(config, "FrameBlend"), "FrameBlend = 1\n");
    EXPECT_EQ(lines_naming(config, "WindowScale"), "WindowScale = 5\n");
    EXPECT_EQ(lines_naming(config, "Volume"), "Volume = 95\n");
}

// The title picks its renderer where config.ini names none; that default is
// no change of the run's: a renderer the player (or the launcher) puts in the
// file while the game runs stays through the exit's write, and a file that
// still names none gets the title's default.
TEST(SettingsCopies, ARendererChosenWhileAGameRunsStays) {
    for (const bool chosen : {true, false}) {
        SCOPED_TRACE(chosen ? "the player chooses the software renderer" : "nothing is chosen");
        HostSandbox box;
        const std::string start = "[General]\nDisableFrameDelay = 1\n[Graphics]\nFullscreen = 0\n[Sound]\n"
                                  "EnableAudio = 0\nVolume = 100\n";
        box.write("config.ini", start);
        const EditedRun r = run_while_the_player_writes(
            box, chosen ? "[General]\nDisableFrameDelay = 1\n[Graphics]\nFullscreen = 0\n"
                          "OutputMethod = SDL-Software\nRenderer = software\n[Sound]\nEnableAudio = 0\nVolume = 100\n"
                        : "");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string &config = r.config;
        SCOPED_TRACE("run:\n" + r.output + "config.ini:\n" + config);
        ASSERT_TRUE(r.held);
        EXPECT_EQ(lines_naming(config, "OutputMethod"), chosen ? "OutputMethod = SDL-Software\n" : "OutputMethod = OpenGL\n");
        EXPECT_EQ(lines_naming(config, "Renderer"), chosen ? "Renderer = software\n" : "Renderer = opengl\n");
        EXPECT_EQ(lines_naming(config, "Volume"), "Volume = 95\n");
    }
}

// The separate launcher's Restore Defaults while a game runs whose
// config.ini lacked those rows: the game's exit leaves the launcher's values.
// The launcher starts with the game and waits before its first click until
// the game is held, so that its write lands after the game's read.
TEST(SettingsCopies, TheLaunchersDefaultsStayThroughAGameExit) {
    HostSandbox box;
    // No check looks at a picture: the game draws with the software renderer
    // and the launcher's rasterizer leaves out shading (kNoPictureEnv).
    box.write("config.ini", std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\n") + kSoftwareRenderer +
                                "[Sound]\nEnableAudio = 0\nVolume = 100\n");
    // The launcher is the sandbox's program with the launcher's assets beside it.
    const std::string exe = launcher_copy_program(kTestHost, box.dir());
    ASSERT_EQ(exe, box.executable());
    HostCopy game(box, "game", {"TALVEX_RUN_FRAMES=8", "TALVEX_VOLUME_DEMO=2", "TALVEX_TEST_WAIT=5:go", kDummyVideo},
                  kRom);
    SpawnRequest request = launcher_run_request(
        exe, box.dir(),
        "view:settings;wait:2;waitfile:" + box.dir() + "/go_launcher;click:99,819;wait:3;click:550,479;wait:3;quit",
        {"TALVEX_TEST_DEFAULTS=1", kNoPictureEnv}, {"--launcher"});
    int launcher_status = -1;
    std::thread launcher([&] { launcher_status = spawn_and_wait(request).status; });
    const bool held = game.wait_for("first frame simulated");
    const bool launcher_held = wait_for_text(request.err_path, "[dbg] waiting for");
    write_file(box.dir() + "/go_launcher", "");
    launcher.join();
    const std::string after_launcher = box.read("config.ini");
    write_file(box.dir() + "/go", "");
    const int game_status = game.finish();
    const std::string config = box.read("config.ini");
    SCOPED_TRACE("launcher:\n" + read_file(request.err_path) + "game:\n" + game.output() + "config.ini:\n" + config);
    ASSERT_TRUE(held);
    ASSERT_TRUE(launcher_held);
    ASSERT_EQ(launcher_status, 0);
    ASSERT_EQ(game_status, 0);
    ASSERT_EQ(value_of(after_launcher, "RunAhead"), "4") << after_launcher;
    EXPECT_EQ(value_of(config, "RunAhead"), "4");
    EXPECT_EQ(value_of(config, "FrameBlend"), "1");
    EXPECT_EQ(value_of(config, "VSync"), "0");
    EXPECT_EQ(value_of(config, "Volume"), "95");
}

// keybinds.ini naming one key: launcher A has read it and waits; launcher B
// binds player 1's B to Q and quits; A binds player 1's A to Space. B starts
// with A and waits too, until A is held, so that its binding lands after
// A's read.
TEST(SettingsCopies, AKeyBindingAnotherLauncherAddedStays) {
    const std::string dir = make_temp_dir("talvex_settings_");
    const std::string exe = dir + "/talvex";
    ASSERT_TRUE(copy_executable(kTestHost, exe));
    write_file(dir + "/config.ini", "[Controller]\nSourceP1 = 1\nSourceP2 = 1\n");
    write_file(dir + "/keybinds.ini", "[player1]\na = X\n");
    {
        LauncherCopy a(dir, exe, "a", "view:controller;wait:2;waitfile:" + dir + "/go;player:0;capbtn:4;key:Space;wait:2;quit");
        LauncherCopy b(dir, exe, "b",
                       "view:controller;wait:2;waitfile:" + dir + "/go_b;player:0;capbtn:5;key:Q;wait:2;quit");
        const bool held = a.wait_for_error_text("[dbg] waiting for");
        const bool b_held = b.wait_for_error_text("[dbg] waiting for");
        write_file(dir + "/go_b", "");
        const int b_status = b.finish();
        write_file(dir + "/go", "");
        const int a_status = a.finish();
        const std::string keys = read_file(dir + "/keybinds.ini");
        SCOPED_TRACE("launcher A:\n" + a.out() + a.err() + "launcher B:\n" + b.out() + b.err() + "keybinds.ini:\n" +
                     keys);
        ASSERT_TRUE(held);
        ASSERT_TRUE(b_held);
        ASSERT_EQ(a_status, 0);
        ASSERT_EQ(b_status, 0);
        EXPECT_TRUE(has(keys, "[player1]\na       = Space\nb       = Q\n")) << "launcher B's binding is kept";
        EXPECT_EQ(count_of(keys, "\nb "), 2u) << "one b line per player";
    }
    remove_tree(dir);
}

// config.ini without a Volume line: copy B opens its in-game launcher and is
// held there; meanwhile copy A lowers the volume in its own in-game
// launcher, or the player writes a volume line by hand; B then resumes with
// nothing touched. Copy A starts with B and is held in its launcher too
// until B is held, so that its change lands after B's start read the file.
TEST(SettingsCopies, AnInGameLauncherVisitThatChangedNothingKeepsTheVolume) {
    struct Row {
        const char *name;
        bool by_hand;
        const char *volume;
    } rows[] = {{"another copy's launcher", false, "95"}, {"the player", true, "50"}};
    // Each row in a sandbox of its own, made before the first start; the
    // rows run side by side.
    const std::vector<std::unique_ptr<HostSandbox>> boxes = made_for_each_row<HostSandbox>(std::size(rows), kStandin);
    run_side_by_side(std::size(rows), [&](size_t i) {
        const Row &row = rows[i];
        const HostSandbox &box = *boxes[i];
        SCOPED_TRACE(row.name);
        // No check looks at the picture.
        const std::string config =
            std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\n") + kSoftwareRenderer + "[Sound]\nEnableAudio = 0\n";
        box.write("config.ini", config);
        box.write("script_b.txt", "waitfile " + box.dir() + "/go\naction 0\n");
        box.write("script_a.txt", "waitfile " + box.dir() + "/go_a\nset Volume " + row.volume + "\naction 0\n");
        auto in_game = [&](const char *script) {
            return std::vector<std::string>{"TALVEX_LAUNCHER_STANDIN_SCRIPT=" + box.dir() + "/" + script,
                                            "TALVEX_INGAME_LAUNCHER_SELFTEST=3", "TALVEX_RUN_FRAMES=8", kDummyVideo};
        };
        HostCopy b(box, "b", in_game("script_b.txt"), kRom);
        std::unique_ptr<HostCopy> a;
        if (!row.by_hand) a = std::make_unique<HostCopy>(box, "a", in_game("script_a.txt"), kRom);
        const bool held = b.wait_for("[standin] waiting for");
        bool a_held = true;
        int a_status = 0;
        if (row.by_hand) {
            box.write("config.ini", config + "Volume = " + row.volume + "\n");
        } else {
            a_held = a->wait_for("[standin] waiting for");
            write_file(box.dir() + "/go_a", "");
            a_status = a->finish();
        }
        const std::string before = box.read("config.ini");
        write_file(box.dir() + "/go", "");
        const int b_status = b.finish();
        const std::string after = box.read("config.ini");
        SCOPED_TRACE("copy B:\n" + b.output() + "config.ini:\n" + after);
        ASSERT_TRUE(held);
        ASSERT_TRUE(a_held) << a->output();
        ASSERT_EQ(a_status, 0);
        ASSERT_EQ(b_status, 0);
        ASSERT_EQ(value_of(before, "Volume"), row.volume) << before;
        EXPECT_TRUE(has(b.output(), "in-game launcher CLOSED - settings applied"));
        EXPECT_EQ(value_of(after, "Volume"), row.volume);
    });
}

// A value read from config.local.ini or from a file config.ini includes is
// no change of the run: a game's exit writes its own change (the volume)
// and none of those values into config.ini.
TEST(SettingsCopies, ValuesFromOtherFilesNeverLandInConfigIni) {
    struct Row {
        const char *name, *config_extra, *file, *text;
    } rows[] = {
        {"config.local.ini", "", "config.local.ini", "[Graphics]\nWindowScale = 5\nFrameBlend = 1\n"},
        {"an included file", "!include extra.ini\n", "extra.ini", "[Graphics]\nWindowScale = 5\nFrameBlend = 1\n"},
    };
    // Each row in a sandbox of its own, made before the first start; the
    // rows run side by side.
    const std::vector<std::unique_ptr<HostSandbox>> boxes = made_for_each_row<HostSandbox>(std::size(rows));
    run_side_by_side(std::size(rows), [&](size_t i) {
        const Row &row = rows[i];
        const HostSandbox &box = *boxes[i];
        SCOPED_TRACE(row.name);
        // No check looks at the picture.
        box.write("config.ini", std::string("[General]\nDisableFrameDelay = 1\n") + row.config_extra +
                                    "[Graphics]\nFullscreen = 0\n" + kSoftwareRenderer +
                                    "[Sound]\nEnableAudio = 0\nVolume = 100\n");
        box.write(row.file, row.text);
        HostCopy run(box, "run", {"TALVEX_RUN_FRAMES=8", "TALVEX_VOLUME_DEMO=2", kDummyVideo}, kRom);
        ASSERT_EQ(run.finish(), 0) << run.output();
        const std::string config = box.read("config.ini");
        SCOPED_TRACE("run:\n" + run.output() + "config.ini:\n" + config);
        EXPECT_TRUE(has(run.output(), "scale=5")) << "the value is read";
        EXPECT_EQ(lines_naming(config, "WindowScale"), "");
        EXPECT_EQ(lines_naming(config, "FrameBlend"), "");
        EXPECT_EQ(lines_naming(config, "Volume"), "Volume = 95\n");
    });
}

// ---- What a held settings file says at the next start.

// How long a child's write waits for a lock the test holds until the child
// has ended: no wait sees it let go, so the shortest shows what the whole
// one does.
constexpr int kHeldLockWaitMs = 1;

// Runs `write` in a child process (a run of its own: its held files are
// its own) and waits for it; true when it exited with 0.
bool run_in_child(const std::function<bool()> &write) {
    const pid_t pid = fork();
    if (pid == 0) _exit(write() ? 0 : 1);
    int status = -1;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Removals kept in held files (another copy holds the file): an id taken
// off the blocked list, a pad forgotten. The start names each removal and
// says it has not reached the file, and calls neither file deletable.
TEST(SettingsCopies, AHeldRemovalIsNamedUntilItReachesTheFile) {
    HostSandbox box;
    // No check looks at the picture.
    box.write("config.ini", std::string("[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n[Graphics]\n") +
                                kSoftwareRenderer);
    box.write("moderation.ini", "[blocked]\nacct-a = Ann\nacct-b = Bob\n");
    box.write("input.ini", "[gamepads]\n0300aaaa = One\n0300bbbb = Two\n\n[mapping]\nls_up = lefty-\n\n"
                           "[mapping.0300aaaa]\ncross = b\n\n[mapping.0300bbbb]\ncross = x\n");
    const std::string moderation = box.dir() + "/moderation.ini", input = box.dir() + "/input.ini";
    {
        FileHold hold_list(moderation), hold_pads(input);
        ASSERT_TRUE(hold_list.holds() && hold_pads.holds());
        ASSERT_TRUE(run_in_child([&] {
            platform_set_lock_wait_ms(kHeldLockWaitMs);
            moderation_reset_for_test();
            moderation_load(box.dir().c_str());
            moderation_set("acct-a", nullptr, MODERATION_NONE);
            pad_binds_reset_for_test();
            pad_binds_forget(&pad_binds_psx_spec, input.c_str(), "0300bbbb");
            return true;
        }));
    }
    ASSERT_TRUE(box.exists("moderation.ini.held-1"));
    ASSERT_TRUE(box.exists("input.ini.held-1"));
    HostRunResult r = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=1", kDummyVideo});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string list = held_line(r.output, moderation + ".held-1"), pads = held_line(r.output, input + ".held-1");
    SCOPED_TRACE(r.output);
    EXPECT_TRUE(has(list, "with 1 change: 1 not in " + moderation + " yet: removed \"[blocked] acct-a\"")) << list;
    EXPECT_TRUE(has(pads, "with 2 changes: 2 not in " + input + " yet: removed \"[gamepads] 0300bbbb\"; removed "
                          "\"[mapping.0300bbbb]\"")) << pads;
    EXPECT_FALSE(has(r.output, "deleted\n"));
    EXPECT_TRUE(box.exists("moderation.ini.held-1"));
    EXPECT_TRUE(box.exists("input.ini.held-1"));
}

// One run's held writes (another copy holds the file throughout), then the
// file as the player leaves it, then a start. The held file carries the
// run's last choice: its notes say it, even where the run went back to an
// earlier value; and it is removed only when the file holds every change
// as that file's own reader reads it (config.ini: a section line without
// its ']' opens no section; moderation.ini: the first line of an id wins,
// and ids compare exactly).
TEST(SettingsCopies, AHeldFileIsRemovedOnlyWhenTheFileHoldsTheRunsLastChoice) {
    const std::string config = std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\n") + kSoftwareRenderer +
                               "[Sound]\nEnableAudio = 0\nVolume = 100\n";
    auto set_volumes = [](const std::vector<const char *> &volumes) {
        return [volumes](const std::string &dir) {
            for (const char *v : volumes)
                if (ini_set_value(config_ini_format(), (dir + "/config.ini").c_str(), "Sound", "Volume", v) != 0)
                    return false;
            return true;
        };
    };
    auto moderate = [](const std::vector<std::pair<const char *, int>> &steps) {
        return [steps](const std::string &dir) {
            moderation_reset_for_test();
            moderation_load(dir.c_str());
            for (const auto &[id, state] : steps) moderation_set(id, "Bob", state);
            return true;
        };
    };
    const struct Row {
        const char *name, *file, *before;
        std::function<bool(const std::string &)> run;
        std::string after;   // the file as the start finds it
        bool removed;
        const char *says;    // part of the start's line of the held file
    } rows[] = {
        {"the volume set 95, 90, 95; the file holds 90", "config.ini", "", set_volumes({"95", "90", "95"}),
         std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\n") + kSoftwareRenderer +
             "[Sound]\nEnableAudio = 0\nVolume = 90\n",
         false, "1 not in config.ini yet: set \"[Sound] Volume = 95\""},
        {"the volume set 95; the file holds it under \"[Sound\"", "config.ini", "", set_volumes({"95"}),
         std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\n") + kSoftwareRenderer +
             "[Sound\nVolume = 95\n[Sound]\nEnableAudio = 0\n",
         false, "1 not in config.ini yet: set \"[Sound] Volume = 95\""},
        {"an id blocked, then unblocked", "moderation.ini", "[blocked]\nacct-a = Ann\n",
         moderate({{"acct-c", MODERATION_BLOCKED}, {"acct-c", MODERATION_NONE}}), "[blocked]\nacct-a = Ann\n", true,
         "removed \"[blocked] acct-c\") reached "},
        {"an id blocked; the file ignores it first", "moderation.ini", "[blocked]\nacct-a = Ann\n",
         moderate({{"acct-b", MODERATION_BLOCKED}}), "[ignored]\nacct-b = Bob\n[blocked]\nacct-b = Bob\n", false,
         "1 not in "},
        {"an id blocked; the file blocks it in capitals", "moderation.ini", "[blocked]\nacct-a = Ann\n",
         moderate({{"acct-b", MODERATION_BLOCKED}}), "[blocked]\nACCT-B = Bob\n", false, "1 not in "},
    };
    const std::vector<std::unique_ptr<HostSandbox>> boxes = made_for_each_row<HostSandbox>(std::size(rows));
    run_side_by_side(std::size(rows), [&](size_t i) {
        const Row &row = rows[i];
        const HostSandbox &box = *boxes[i];
        SCOPED_TRACE(row.name);
        const std::string path = box.dir() + "/" + row.file, held = path + ".held-1";
        box.write("config.ini", config);
        if (*row.before) box.write(row.file, row.before);
        {
            FileHold hold(path);
            ASSERT_TRUE(hold.holds() && run_in_child([&] {
                platform_set_lock_wait_ms(kHeldLockWaitMs);
                return row.run(box.dir());
            }));
        }
        ASSERT_TRUE(box.exists(std::string(row.file) + ".held-1"));
        const std::string kept = box.read(std::string(row.file) + ".held-1");
        box.write(row.file, row.after);
        HostRunResult r = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=1", kDummyVideo});
        ASSERT_EQ(r.status, 0) << r.output;
        const bool is_config = row.file == std::string("config.ini");
        const std::string line = held_line(r.output, is_config ? "config.ini.held-1" : held);
        EXPECT_TRUE(has(line, row.says)) << line << "\nheld file:\n" << kept;
        EXPECT_EQ(box.exists(std::string(row.file) + ".held-1"), !row.removed) << line << "\nheld file:\n" << kept;
    });
}

// Four runs' changes of config.ini, each kept in a held file of its own:
// run A's (held-1), run B's (held-2), run D's (held-3, the same change as
// A's); the player copies that change into config.ini by hand and deletes
// held-1; run C's then takes held-1; another copy changes the volume. The
// start names B's, removes D's (config.ini holds its change) and names C's,
// in that order, each with its own change only.
TEST(SettingsCopies, HeldFilesAreNamedInTheOrderTheyWereKeptWithTheirOwnChanges) {
    HostSandbox box;
    const std::string config = box.dir() + "/config.ini";
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\nVolume = 100\n");
    auto held_write = [&](const char *section, const char *key, const char *value) {
        FileHold hold(config);
        return hold.holds() && run_in_child([&] {
                   platform_set_lock_wait_ms(kHeldLockWaitMs);
                   return ini_set_value(config_ini_format(), config.c_str(), section, key, value) == 0;
               });
    };
    ASSERT_TRUE(held_write("Graphics", "FrameBlend", "1"));
    ASSERT_TRUE(held_write("General", "RunAhead", "2"));
    ASSERT_TRUE(held_write("Graphics", "FrameBlend", "1"));
    ASSERT_TRUE(box.exists("config.ini.held-3"));
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\nVolume = 100\n"
                            "[Graphics]\nFrameBlend = 1\n");
    ASSERT_EQ(std::remove((config + ".held-1").c_str()), 0);
    ASSERT_TRUE(held_write("Graphics", "WindowScale", "4"));
    ASSERT_TRUE(box.exists("config.ini.held-1"));
    // No check looks at the picture.
    box.write("config.ini", std::string("[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\nVolume = 95\n"
                                        "[Graphics]\nFrameBlend = 1\n") +
                                kSoftwareRenderer);
    HostRunResult r = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=1", kDummyVideo});
    ASSERT_EQ(r.status, 0) << r.output;
    SCOPED_TRACE(r.output);
    const size_t b = r.output.find("[held] config.ini.held-2 "), c = r.output.find("[held] config.ini.held-1 "),
                 d = r.output.find("[held] config.ini.held-3 ");
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    ASSERT_NE(d, std::string::npos);
    EXPECT_LT(b, d);
    EXPECT_LT(d, c);
    EXPECT_TRUE(has(held_line(r.output, "config.ini.held-2"),
                    "with 1 change: 1 not in config.ini yet: set \"[General] RunAhead = 2\". To use it, make those "
                    "changes in config.ini; then delete it"));
    EXPECT_TRUE(has(held_line(r.output, "config.ini.held-1"), "1 not in config.ini yet: set \"[Graphics] WindowScale = 4\""));
    EXPECT_EQ(held_line(r.output, "config.ini.held-3"),
              "[held] config.ini.held-3 held a write of config.ini that another copy of the game held too long; its 1 "
              "change (set \"[Graphics] FrameBlend = 1\") reached config.ini since, so it is removed");
    EXPECT_FALSE(has(r.output, "Volume")) << "no held file names a volume: no run changed it";
    EXPECT_FALSE(box.exists("config.ini.held-3"));
    EXPECT_TRUE(box.exists("config.ini.held-1") && box.exists("config.ini.held-2"));
}

// A copy whose write of config.ini was held keeps running (a later write of
// the same run may replace its held file). Its change reaches config.ini;
// a start meanwhile names the held file and leaves it; once the copy has
// ended, the next start removes it.
TEST(SettingsCopies, AHeldFileStaysWhileTheCopyThatWroteItRuns) {
    HostSandbox box;
    const std::string config = box.dir() + "/config.ini";
    box.write("config.ini", std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\n") + kSoftwareRenderer +
                                "[Sound]\nEnableAudio = 0\n");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    FileHold hold(config);
    ASSERT_TRUE(hold.holds());
    const pid_t copy = fork();
    if (copy == 0) {
        platform_set_lock_wait_ms(100);
        const char held = ini_set_value(config_ini_format(), config.c_str(), "Graphics", "FrameBlend", "1") == 0;
        char byte = 0;
        if (write(ready[1], &held, 1) != 1 || read(go[0], &byte, 1) < 0) _exit(1);
        _exit(0);
    }
    ASSERT_GT(copy, 0);
    char held = 0;
    const bool wrote = read(ready[0], &held, 1) == 1 && held;
    hold.release();
    auto end_copy = [&] {
        const char byte = 1;
        const bool told = write(go[1], &byte, 1) == 1;
        int status = -1;
        return told && waitpid(copy, &status, 0) == copy && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    if (!wrote || !box.exists("config.ini.held-1")) {
        end_copy();
        FAIL() << "the copy's write was not held";
    }
    box.write("config.ini", std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\n") + kSoftwareRenderer +
                                "FrameBlend = 1\n[Sound]\nEnableAudio = 0\n");
    const HostRunResult meanwhile = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=1", kDummyVideo});
    const bool kept = box.exists("config.ini.held-1");
    ASSERT_TRUE(end_copy());
    ASSERT_EQ(meanwhile.status, 0) << meanwhile.output;
    EXPECT_TRUE(kept) << meanwhile.output;
    EXPECT_EQ(held_line(meanwhile.output, "config.ini.held-1"),
              "[held] config.ini.held-1 holds a write of config.ini that another copy of the game held too long; its "
              "1 change (set \"[Graphics] FrameBlend = 1\") reached config.ini since, and it stays while the copy "
              "that wrote it runs (a later start removes it)");
    // A folder that takes no lock: nothing can tell whether a copy still
    // writes it, so it stays, and the line says why.
    std::vector<std::string> no_lock = no_lock_env();
    no_lock.insert(no_lock.end(), {"TALVEX_RUN_FRAMES=1", kDummyVideo});
    const HostRunResult no_locks = box.run({"--rom", guest_rom(kRom)}, no_lock);
    ASSERT_EQ(no_locks.status, 0) << no_locks.output;
    EXPECT_TRUE(box.exists("config.ini.held-1"));
    EXPECT_TRUE(has(held_line(no_locks.output, "config.ini.held-1"),
                    "reached config.ini since, so it can be deleted once no copy of the game runs (the start cannot "
                    "remove it: "))
        << no_locks.output;
    const HostRunResult after = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=1", kDummyVideo});
    ASSERT_EQ(after.status, 0) << after.output;
    EXPECT_EQ(held_line(after.output, "config.ini.held-1"),
              "[held] config.ini.held-1 held a write of config.ini that another copy of the game held too long; its 1 "
              "change (set \"[Graphics] FrameBlend = 1\") reached config.ini since, so it is removed");
    EXPECT_FALSE(box.exists("config.ini.held-1"));
    for (const int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// A held change whose line in config.ini ends in the player's comment (the
// write that landed it kept the comment) has reached the file: the start
// says so and removes the held file.
TEST(SettingsCopies, AHeldChangeOnALineWithACommentHasReachedTheFile) {
    HostSandbox box;
    const std::string config = box.dir() + "/config.ini";
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Graphics]\nFrameBlend = 0   # my note\n[Sound]\n"
                            "EnableAudio = 0\n");
    {
        FileHold hold(config);
        ASSERT_TRUE(hold.holds() && run_in_child([&] {
            platform_set_lock_wait_ms(100);
            return ini_set_value(config_ini_format(), config.c_str(), "Graphics", "FrameBlend", "1") == 0;
        }));
    }
    ASSERT_TRUE(box.exists("config.ini.held-1"));
    ASSERT_EQ(ini_set_value(config_ini_format(), config.c_str(), "Graphics", "FrameBlend", "1"), 1);
    ASSERT_TRUE(has(box.read("config.ini"), "FrameBlend = 1   # my note\n")) << box.read("config.ini");
    HostRunResult r = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(held_line(r.output, "config.ini.held-1"),
              "[held] config.ini.held-1 held a write of config.ini that another copy of the game held too long; its 1 "
              "change (set \"[Graphics] FrameBlend = 1\") reached config.ini since, so it is removed")
        << r.output;
    EXPECT_FALSE(box.exists("config.ini.held-1"));
}

}  // namespace

// The first line of the output that starts with `start` ("" when none).
std::string line_with(const std::string &output, const std::string &start) {
    for (const std::string &line : split_lines_crlf(output))
        if (line.rfind(start, 0) == 0) return line;
    return "";
}

// ---- A run's baseline is what it last published or read: a change it only
// kept in a held file moves it nowhere, and a held change its writer
// published later counts as reached.

// Three hotkeys captured in the launcher while another copy holds
// config.ini for the whole run: every write of the run is held (the
// captures, the launcher's end, the game's write of its own rows), and the
// held file keeps the three keys, noted as set and never as removed; the
// next start names them as not in config.ini yet.
TEST(SettingsCopies, HotkeysCapturedWhileConfigIniIsHeldThroughTheRunStayInTheHeldFile) {
    const std::string dir = make_temp_dir("talvex_settings_");
    const std::string exe = launcher_copy_program(kTestHost, dir);
    ASSERT_FALSE(exe.empty());
    write_file(dir + "/config.ini", "[KeyMap]\nPauseDimmed = p\n");
    int status = -1;
    std::string err;
    {
        FileHold hold(dir + "/config.ini");
        ASSERT_TRUE(hold.holds());
        SpawnRequest request = launcher_run_request(
            exe, dir, "view:settings;wait:3;caphk:1;key:F5;wait:2;caphk:2;key:F6;wait:2;caphk:5;key:F7;wait:2;quit",
            {kShortLockWait, kNoPictureEnv});
        status = spawn_and_wait(request).status;
        err = read_file(request.err_path);
    }
    const std::string kept = read_file(dir + "/config.ini.held-1");
    SpawnRequest next = launcher_run_request(exe, dir, "quit", {kShortLockWait, kNoPictureEnv});
    spawn_and_wait(next);
    const std::string said = held_line(read_file(next.err_path), "config.ini.held-1");
    SCOPED_TRACE("launcher:\n" + err + "config.ini.held-1:\n" + kept + "next start:\n" + read_file(next.err_path));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(held_files(dir, "config.ini"), 1u);
    for (const char *line : {"Reset = F5\n", "Pause = F6\n", "WindowBigger = F7\n"}) EXPECT_TRUE(has(kept, line)) << line;
    EXPECT_FALSE(has(kept, "removed [KeyMap]"));
    EXPECT_TRUE(has(said, "3 not in config.ini yet")) << said;
    for (const char *change : {"set \"[KeyMap] Reset = F5\"", "set \"[KeyMap] Pause = F6\"",
                               "set \"[KeyMap] WindowBigger = F7\""})
        EXPECT_TRUE(has(said, change)) << change;
    remove_tree(dir);
}

// A launcher saves a change while another copy holds the file (moderation.ini,
// input.ini), after a second launcher added an entry it never read; that
// launcher then removes its entry again, and the first saves once more. The
// entry stays removed: the held save made the first launcher's baseline
// nothing it had not read or published.
TEST(SettingsCopies, AnEntryAnotherCopyRemovedAfterAHeldSaveStaysRemoved) {
    const std::string dir = make_temp_dir("talvex_settings_");
    const std::string list = dir + "/moderation.ini", input = dir + "/input.ini";
    write_file(list, "[blocked]\nacct-a = Ann\n");
    write_file(input, "[gamepads]\n0300aaaa = One\n\n[mapping.0300aaaa]\ncross = b\n");
    const int wait = platform_lock_wait_ms();
    moderation_reset_for_test();
    pad_binds_reset_for_test();
    moderation_load(dir.c_str());
    pad_binds_load(&pad_binds_psx_spec, input.c_str());
    // The other launcher adds its entries.
    ASSERT_TRUE(run_in_child([&] {
        moderation_reset_for_test();
        moderation_load(dir.c_str());
        moderation_set("acct-b", "Bob", MODERATION_BLOCKED);
        pad_binds_reset_for_test();
        pad_binds_rename(&pad_binds_psx_spec, input.c_str(), "0300bbbb", "Two");
        return true;
    }));
    {
        FileHold hold_list(list), hold_pads(input);
        ASSERT_TRUE(hold_list.holds() && hold_pads.holds());
        platform_set_lock_wait_ms(kHeldLockWaitMs);
        moderation_set("acct-c", "Cid", MODERATION_BLOCKED);
        pad_binds_rename(&pad_binds_psx_spec, input.c_str(), "0300aaaa", "Uno");
        platform_set_lock_wait_ms(wait);
    }
    ASSERT_TRUE(path_exists(list + ".held-1"));
    ASSERT_TRUE(path_exists(input + ".held-1"));
    // The other launcher removes them again.
    ASSERT_TRUE(run_in_child([&] {
        moderation_reset_for_test();
        moderation_load(dir.c_str());
        moderation_set("acct-b", nullptr, MODERATION_NONE);
        pad_binds_reset_for_test();
        pad_binds_forget(&pad_binds_psx_spec, input.c_str(), "0300bbbb");
        return true;
    }));
    moderation_set("acct-d", "Dee", MODERATION_BLOCKED);
    pad_binds_rename(&pad_binds_psx_spec, input.c_str(), "0300aaaa", "Eins");
    const std::string blocked = read_file(list), pads = read_file(input);
    moderation_reset_for_test();
    pad_binds_reset_for_test();
    SCOPED_TRACE("moderation.ini:\n" + blocked + "input.ini:\n" + pads);
    EXPECT_FALSE(has(blocked, "acct-b")) << "an id another launcher unblocked is blocked again";
    for (const char *id : {"acct-a = Ann\n", "acct-c = Cid\n", "acct-d = Dee\n"}) EXPECT_TRUE(has(blocked, id)) << id;
    EXPECT_FALSE(has(pads, "0300bbbb")) << "a pad another launcher forgot comes back";
    EXPECT_TRUE(has(pads, "0300aaaa = Eins\n"));
    remove_tree(dir);
}

// A volume kept in a held file that the game's exit then wrote into
// config.ini (its writer published it), after which another copy sets
// another volume: the next start calls the held change reached and removes
// the held file; no line asks the player to put the older volume back.
TEST(SettingsCopies, AHeldChangeItsWriterPublishedCountsAsReached) {
    HostSandbox box(kStandin);
    const HeldVisit visit = held_volume_visit(box);
    ASSERT_EQ(visit.status, 0) << visit.output;
    ASSERT_TRUE(visit.said);
    ASSERT_EQ(value_of(box.read("config.ini"), "Volume"), "40") << "the exit did not publish the held change";
    // Another copy's later volume.
    std::string config = box.read("config.ini");
    config.replace(config.find("Volume = 40"), 11, "Volume = 70");
    box.write("config.ini", config);
    HostRunResult next = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=1", kDummyVideo});
    const std::string line = held_line(next.output, "config.ini.held-1");
    SCOPED_TRACE(next.output + "config.ini.held-1:\n" + box.read("config.ini.held-1"));
    EXPECT_FALSE(has(next.output, "not in config.ini yet"));
    EXPECT_TRUE(has(line, "reached config.ini since, so it is removed")) << line;
    EXPECT_EQ(held_files(box.dir(), "config.ini"), 0u);
    EXPECT_EQ(value_of(box.read("config.ini"), "Volume"), "70");
}

// An in-game launcher visit that changes nothing hands back the source the
// rows gave (a gamepad switch stands for an absent SourceP row): that is no
// change, so the SourceP2 another copy wrote meanwhile stays.
TEST(SettingsCopies, AnInGameLauncherVisitThatChangedNothingKeepsTheSourceAnotherCopyWrote) {
    HostSandbox box(kStandin);
    const std::string config = std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\n") + kSoftwareRenderer +
                               "[Sound]\nEnableAudio = 0\n[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = true\n";
    box.write("config.ini", config);
    box.write("script.txt", "waitfile " + box.dir() + "/go\naction 0\n");
    HostCopy game(box, "game",
                  {"TALVEX_LAUNCHER_STANDIN_SCRIPT=" + box.dir() + "/script.txt", "TALVEX_INGAME_LAUNCHER_SELFTEST=3",
                   "TALVEX_RUN_FRAMES=8", kDummyVideo},
                  kRom);
    const bool waiting = game.wait_for("[standin] waiting for");
    box.write("config.ini", config + "[Controller]\nSourceP2 = 1\n");
    write_file(box.dir() + "/go", "");
    const int status = game.finish();
    const std::string after = box.read("config.ini");
    SCOPED_TRACE("game:\n" + game.output() + "config.ini:\n" + after);
    ASSERT_TRUE(waiting);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(has(game.output(), "in-game launcher CLOSED - settings applied"));
    // The line another copy wrote stays; player 1's row, which the file
    // lacks, is filled in as the writer fills in every row of its table.
    EXPECT_EQ(lines_naming(after, "SourceP"), "SourceP2 = 1\nSourceP1 = 2\n");
}

// The network settings file, through the launcher's own functions: (a) absent
// when this launcher read it, then written whole by another launcher, this
// one's first save (a new lobby URL) keeps the other's port and address; (b)
// the address the interface list picks after the load (the file's is gone)
// is no choice of the player's, so a port save keeps the address another
// launcher chose meanwhile.
TEST(SettingsCopies, ANetworkSettingsSaveWritesOnlyThePlayersChanges) {
    static const NetplayProvider kLocal = [] {
        NetplayProvider p{};
        p.get_local_address = [](void *, char *buffer, int size) {
            std::snprintf(buffer, (size_t)size, "10.0.0.9");
            return 1;
        };
        return p;
    }();
    const struct Row {
        const char *name, *before, *theirs, *want;
        bool detect;
    } rows[] = {
        {"absent at load", nullptr, "lobby_url=wss://theirs.test\npreferred_ip=192.168.7.3\npreferred_port=7100\n",
         "lobby_url=wss://mine.test\npreferred_ip=192.168.7.3\npreferred_port=7100\n", false},
        {"an address detected after the load",
         "lobby_url=wss://old.test\npreferred_ip=192.168.7.2\npreferred_port=7000\n",
         "lobby_url=wss://old.test\npreferred_ip=192.168.7.3\npreferred_port=7000\n",
         "lobby_url=wss://old.test\npreferred_ip=192.168.7.3\npreferred_port=7100\n", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = make_temp_dir("talvex_settings_"), path = dir + "/saves/netplay/network settings";
        ASSERT_EQ(mkdir((dir + "/saves").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/saves/netplay").c_str(), 0755), 0);
        if (row.before) write_file(path, row.before);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        LauncherDescriptor d{};
        d.system_display_name = "SUPER NINTENDO";
        d.player_count = 2;
        std::unique_ptr<LauncherModel> mine(new LauncherModel);
        launcher_model_init(mine.get(), nullptr, &d, nullptr);
        load_network_settings(mine.get());
        if (row.detect) {
            mine->netplay_enabled = 1;
            mine->netplay_provider = &kLocal;
            refresh_local_interfaces(mine.get());
        }
        write_file(path, row.theirs);
        if (row.detect) netplay_copy_text(mine->host_port, sizeof mine->host_port, "7100");
        else netplay_copy_text(mine->lobby_url, sizeof mine->lobby_url, "wss://mine.test");
        save_network_settings(mine.get());
        const std::string text = read_file(path);
        ASSERT_EQ(chdir(cwd), 0);
        EXPECT_EQ(text, row.want);
        remove_tree(dir);
    }
}

// Held writes of files whose writers keep nothing for later: the update
// tool's switch-off, the network settings and the launcher window's size,
// each while another copy holds its file. The tool goes on with the switch
// it set; the start names the held writes of update.ini and the network
// settings; a held launcher-window.ini write leaves no file behind.
TEST(SettingsCopies, EveryHeldSettingsFileIsNamedOrNotKept) {
    HostSandbox box;
    box.write("config.ini", std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\n") + kSoftwareRenderer +
                                "[Sound]\nEnableAudio = 0\n");
    box.write("update.ini", "[Update]\nCheckOnStart = 1\n");
    box.write("launcher-window.ini", "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=880\n");
    ASSERT_EQ(mkdir((box.dir() + "/saves").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((box.dir() + "/saves/netplay").c_str(), 0755), 0);
    const std::string network = box.dir() + "/saves/netplay/network settings";
    box.write("saves/netplay/network settings", "preferred_port=7000\n");
    const std::string tool = box.dir() + "/update-check";
    ASSERT_TRUE(copy_executable(std::string(TALVEX_BINARY_DIR) + "/tests/update-check", tool));
    std::string tool_out;
    {
        FileHold hold_update(box.dir() + "/update.ini"), hold_window(box.dir() + "/launcher-window.ini"),
            hold_network(network);
        ASSERT_TRUE(hold_update.holds() && hold_window.holds() && hold_network.holds());
        SpawnRequest request;
        request.exe = tool;
        request.args = {"--set-check", "0"};
        request.env = {kShortLockWait};
        request.cwd = box.dir();
        request.out_path = box.dir() + "/.tool";
        request.timeout_seconds = 60;
        spawn_and_wait(request);
        tool_out = read_file(request.out_path);
        ASSERT_TRUE(run_in_child([&] {
            platform_set_lock_wait_ms(kHeldLockWaitMs);
            if (chdir(box.dir().c_str()) != 0) return false;
            LauncherDescriptor d{};
            d.system_display_name = "SUPER NINTENDO";
            std::unique_ptr<LauncherModel> model(new LauncherModel);
            launcher_model_init(model.get(), nullptr, &d, nullptr);
            load_network_settings(model.get());
            netplay_copy_text(model->host_port, sizeof model->host_port, "7100");
            save_network_settings(model.get());
            return true;
        }));
        ASSERT_EQ(mkdir((box.dir() + "/launcher").c_str(), 0755), 0);
        const std::string exe = launcher_copy_program(kTestHost, box.dir() + "/launcher");
        ASSERT_FALSE(exe.empty());
        write_file(box.dir() + "/launcher/config.ini", "[General]\nDisableFrameDelay = 1\n");
        ASSERT_EQ(symlink((box.dir() + "/launcher-window.ini").c_str(), (box.dir() + "/launcher/launcher-window.ini").c_str()), 0);
        SpawnRequest launcher = launcher_run_request(exe, box.dir() + "/launcher", "wait:2;quit", {kShortLockWait});
        EXPECT_EQ(spawn_and_wait(launcher).status, 0) << read_file(launcher.err_path);
    }
    const std::string network_before = read_file(network), network_held = read_file(network + ".held-1");
    HostRunResult next = box.run({"--rom", guest_rom(kRom)}, {"TALVEX_RUN_FRAMES=1", kDummyVideo});
    SCOPED_TRACE("tool:\n" + tool_out + "start:\n" + next.output + "folder:\n" + folder_listing(box.dir()) +
                 "network settings:\n" + network_before + "its held file:\n" + network_held);
    EXPECT_TRUE(has(tool_out, "check on start: 0")) << "the tool forgot the switch it set";
    EXPECT_TRUE(has(held_line(next.output, box.dir() + "/update.ini.held-1"),
                    "1 not in " + box.dir() + "/update.ini yet: set \"[Update] CheckOnStart = 0\""));
    EXPECT_TRUE(has(held_line(next.output, network + ".held-1"),
                    "1 not in " + network + " yet: set \"preferred_port=7100\""));
    EXPECT_EQ(held_files(box.dir(), "launcher-window.ini"), 0u);
    EXPECT_EQ(count_of(next.output, "[held] "), 2u);
}

// A read-only config.ini that holds every row the launcher writes (a first
// run wrote them), and the launcher opened and closed with nothing changed:
// the file stays the very file it was, mode, bytes and all, and nothing
// says it could not be written.
TEST(SettingsCopies, ALauncherThatChangesNothingLeavesAReadOnlyConfigIniAsItIs) {
    const std::string dir = make_temp_dir("talvex_settings_");
    const std::string exe = launcher_copy_program(kTestHost, dir), config = dir + "/config.ini";
    ASSERT_FALSE(exe.empty());
    write_file(config, "[Sound]\nEnableAudio = 0\n");
    ASSERT_EQ(spawn_and_wait(launcher_run_request(exe, dir, "wait:2;quit", {kNoPictureEnv})).status, 0);
    const std::string written = read_file(config);
    ASSERT_EQ(chmod(config.c_str(), 0444), 0);
    struct stat before = {}, after = {};
    ASSERT_EQ(stat(config.c_str(), &before), 0);
    SpawnRequest again = launcher_run_request(exe, dir, "wait:2;quit", {kNoPictureEnv});
    ASSERT_EQ(spawn_and_wait(again).status, 0);
    ASSERT_EQ(stat(config.c_str(), &after), 0);
    const std::string err = read_file(again.err_path);
    EXPECT_EQ(read_file(config), written);
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_EQ(after.st_ino, before.st_ino) << "config.ini was replaced";
    EXPECT_FALSE(has(err, "read-only")) << err;
    remove_tree(dir);
}

// config.ini as the player keeps it, and a game run that steps the volume
// down: a read-only file is kept as it is, mode and bytes, and the run says
// the change was not written (a run that changes nothing leaves it the very
// file it was, and says nothing); a commented row of a setting the run did not
// change stays a comment; a volume config.local.ini sets goes into
// config.ini with a line that says config.local.ini wins at the next start.
TEST(SettingsCopies, AGameExitKeepsReadOnlyAndCommentedLinesAndNamesTheLocalFile) {
    const std::string config = std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\n") + kSoftwareRenderer +
                               "# FrameBlend = 1 (note)\n[Sound]\nEnableAudio = 0\nVolume = 100\n";
    const struct Row {
        const char *name;
        bool read_only;
        const char *local;
        bool change = true;
    } rows[] = {{"read-only", true, nullptr},
                {"read-only, nothing changed", true, nullptr, false},
                {"a commented row", false, nullptr},
                {"config.local.ini sets the volume", false, "[Sound]\nVolume = 50\n"}};
    const std::vector<std::unique_ptr<HostSandbox>> boxes = made_for_each_row<HostSandbox>(std::size(rows));
    run_side_by_side(std::size(rows), [&](size_t i) {
        const Row &row = rows[i];
        const HostSandbox &box = *boxes[i];
        SCOPED_TRACE(row.name);
        box.write("config.ini", config);
        if (row.local) box.write("config.local.ini", row.local);
        struct stat before = {};
        if (row.read_only) {
            ASSERT_EQ(chmod((box.dir() + "/config.ini").c_str(), 0444), 0);
            ASSERT_EQ(stat((box.dir() + "/config.ini").c_str(), &before), 0);
        }
        std::vector<std::string> env = {"TALVEX_RUN_FRAMES=8", kDummyVideo};
        if (row.change) env.push_back("TALVEX_VOLUME_DEMO=2");
        HostCopy run(box, "run", env, kRom);
        ASSERT_EQ(run.finish(), 0) << run.output();
        const std::string after = box.read("config.ini");
        struct stat st = {};
        ASSERT_EQ(stat((box.dir() + "/config.ini").c_str(), &st), 0);
        SCOPED_TRACE("run:\n" + run.output() + "config.ini:\n" + after);
        if (!row.change) {
            EXPECT_EQ(after, config);
            EXPECT_EQ(st.st_mode & 07777, 0444u);
            EXPECT_EQ(st.st_ino, before.st_ino) << "config.ini was replaced";
            EXPECT_FALSE(has(run.output(), "read-only")) << run.output();
            return;
        }
        if (row.read_only) {
            EXPECT_EQ(after, config);
            EXPECT_EQ(st.st_mode & 07777, 0444u);
            const std::string said = line_with(run.output(), "Warning: config.ini is read-only, so this run's settings "
                                                             "changes are not written to it (");
            EXPECT_TRUE(has(said, "set \"[Sound] Volume = 95\"")) << said;
            return;
        }
        EXPECT_TRUE(has(after, "# FrameBlend = 1 (note)\n"));
        if (row.local) {
            EXPECT_EQ(lines_naming(after, "Volume"), "Volume = 45\n");
            EXPECT_TRUE(has(run.output(), "[config] config.ini now holds \"Volume = 45\", but config.local.ini sets "
                                          "\"Volume = 50\" and is read after it"));
        } else {
            EXPECT_EQ(lines_naming(after, "Volume"), "Volume = 95\n");
        }
    });
}
