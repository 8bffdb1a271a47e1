// The in-game launcher through the test host built with the scripted
// launcher stand-in: an unchanged run resumes with the game's own OpenGL
// context back, a new audio rate restarts the executable from
// saves/resume.sav exactly where the game was, and the volume alone applies
// at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/launcher_run.h"
#include "support/proc_threads.h"
#include "support/sanitizer.h"
#include "support/spawn.h"
#include "support/test_files.h"
#include "support/xvfb.h"
#include "tests/support/host_run.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const char kConfig[] = "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\nAudioFreq = 44100\n";
const std::string kStandin = std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost_standin";

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string crc_of(const std::string &line) { return line.substr(line.find(',') + 1, 8); }

HostRunResult run_with_script(const HostSandbox &box, const std::string &script, std::vector<std::string> env,
                              const std::string &rom = "host_frame_counter.sfc",
                              const std::vector<std::string> &runner = {}) {
    box.write("script.txt", script);
    box.write("config.ini", kConfig);
    env.push_back("TALVEX_LAUNCHER_STANDIN_SCRIPT=" + box.dir() + "/script.txt");
    env.push_back("TALVEX_INGAME_LAUNCHER_SELFTEST=30");
    return box.run({guest_rom(rom)}, env, 0, runner);
}

// A quit from outside (a kill, Ctrl+C, the session ending) while the
// launcher is open ends the game as it would with the launcher closed: the
// launcher here never reads it, and the quit events pending when it closes
// are dropped. A signal the process was started ignoring (`trap '' TERM`,
// nohup, a background job's SIGINT) asks for nothing: the game resumes and
// runs to its frame budget; a signal with default handling after it still
// ends the game. Each row starts the host through env(1) with the
// handling it plants, in a folder of its own; the rows run side by side.
TEST(IngameLauncher, AQuitFromOutsideWhileItIsOpenEndsTheGameUnlessIgnored) {
    struct Row {
        const char *what;
        std::vector<std::string> handling;  // env(1) options
        const char *signals;                // the stand-in's lines
        bool ends;
    } rows[] = {
        {"SIGTERM", {"--default-signal=TERM"}, "signal TERM\n", true},
        {"SIGINT", {"--default-signal=INT"}, "signal INT\n", true},
        {"SIGHUP", {"--default-signal=HUP,TERM"}, "signal HUP\n", true},
        {"SIGTERM ignored", {"--ignore-signal=TERM"}, "signal TERM\n", false},
        {"SIGINT ignored", {"--ignore-signal=INT"}, "signal INT\n", false},
        {"SIGHUP ignored", {"--ignore-signal=HUP"}, "signal HUP\n", false},
        {"SIGTERM ignored, then SIGINT", {"--ignore-signal=TERM", "--default-signal=INT"},
         "signal TERM\nsignal INT\n", true},
        {"SIGHUP with SIGTERM ignored", {"--ignore-signal=TERM", "--default-signal=HUP"}, "signal HUP\n", true},
        {"SIGQUIT", {"--default-signal=QUIT,TERM"}, "signal QUIT\n", true},
        {"SIGQUIT ignored", {"--ignore-signal=QUIT"}, "signal QUIT\n", false},
        {"SIGQUIT with SIGTERM ignored", {"--ignore-signal=TERM", "--default-signal=QUIT"}, "signal QUIT\n", true},
    };
    // Every copy of the program is made before the first start, so that no
    // start inherits a copy still open for writing.
    const std::vector<std::unique_ptr<HostSandbox>> boxes = made_for_each_row<HostSandbox>(std::size(rows), kStandin);
    std::vector<HostRunResult> results(std::size(rows));
    run_side_by_side(std::size(rows), [&](size_t i) {
        std::vector<std::string> runner = {"/usr/bin/env"};
        runner.insert(runner.end(), rows[i].handling.begin(), rows[i].handling.end());
        results[i] = run_with_script(*boxes[i], std::string(rows[i].signals) + "action 0\n", {"TALVEX_RUN_FRAMES=60"},
                                     "host_frame_counter.sfc", runner);
    });
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row &row = rows[i];
        const HostRunResult &r = results[i];
        SCOPED_TRACE(row.what);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "in-game launcher: action=0 rom=(unchanged)")) << r.output;
        EXPECT_EQ(has(r.output, "exit: SDL_QUIT event after "), row.ends) << r.output;
        EXPECT_EQ(has(r.output, "exit: RUN_FRAMES reached after 60 frames"), !row.ends) << r.output;
    }
}

TEST(IngameLauncher, UnchangedSettingsResumeWithTheGameContext) {
    HostSandbox box(kStandin);
    HostRunResult r = run_with_script(box, "dump records.txt\naction 0\n",
                                      {"TALVEX_RUN_FRAMES=40", "TALVEX_SCREENSHOT=s.ppm", "TALVEX_SCREENSHOT_FRAME=30"},
                                      "ppu_scene_mode1.sfc");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[ingame_launcher_selftest] opening the launcher at frame 30")) << r.output;
    EXPECT_TRUE(has(r.output, "in-game launcher: action=0 rom=(unchanged)")) << r.output;
    EXPECT_TRUE(has(r.output, "in-game launcher CLOSED - settings applied, guest resuming")) << r.output;
    std::string records = box.read("records.txt");
    EXPECT_TRUE(has(records, "launched_in_game=1\n")) << records;
    EXPECT_TRUE(has(records, "AudioFreq=44100\n")) << records;

    // The screenshot key read the game's drawable back: the picture of the
    // frame, not the stand-in's context.
    size_t at = r.output.find("Screenshot saved: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    std::string name = r.output.substr(at + 18, r.output.find('\n', at) - at - 18);
    Picture shot, frame;
    ASSERT_TRUE(read_picture(box.dir() + "/" + name, &shot)) << name;
    ASSERT_TRUE(read_picture(box.dir() + "/s.ppm", &frame));
    // The window's centre shows a pixel from the frame's centre (scaling
    // may land a pixel or two away).
    const uint8_t *a = shot.at(shot.width / 2, shot.height / 2);
    bool found = false;
    for (int y = 110; y <= 114; y++)
        for (int x = 126; x <= 130; x++) {
            const uint8_t *b = frame.at(x, y);
            found = found || (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]);
        }
    EXPECT_TRUE(found) << (int)a[0] << "," << (int)a[1] << "," << (int)a[2];
}

TEST(IngameLauncher, VolumeAloneAppliesWithoutRestart) {
    HostSandbox box(kStandin);
    HostRunResult r = run_with_script(box, "set Volume 40\naction 0\n", {"TALVEX_RUN_FRAMES=40"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "in-game launcher CLOSED - settings applied, guest resuming")) << r.output;
    EXPECT_FALSE(has(r.output, "restarting")) << r.output;
    EXPECT_TRUE(has(box.read("config.ini"), "Volume = 40")) << box.read("config.ini");
}

TEST(IngameLauncher, NewAudioRateRestartsFromThisMoment) {
    HostSandbox box(kStandin);
    HostRunResult r = run_with_script(box, "set AudioFreq 22050\naction 0\n",
                                      {"TALVEX_RUN_FRAMES=90", "TALVEX_STATE_TRACE=t.csv"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "in-game launcher: the audio rate changed, which a running game cannot take; "
                              "restarting from this moment"))
        << r.output;
    size_t at = r.output.find("exit: in-game launcher: restarting to apply a setting after ");
    ASSERT_NE(at, std::string::npos) << r.output;
    int k = std::atoi(r.output.c_str() + at + std::strlen("exit: in-game launcher: restarting to apply a setting after "));
    EXPECT_TRUE(has(r.output, "in-game launcher: restarted")) << r.output;

    // The child shares the output file: wait for its own exit line.
    std::string all;
    for (int i = 0; i < 300 && count(all, "exit: ") < 2; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        all = box.read(".run_output");
    }
    ASSERT_EQ(count(all, "exit: "), 2u) << all;
    EXPECT_TRUE(has(all, "resume state loaded: " + box.dir() + "/saves/resume.sav")) << all;
    EXPECT_FALSE(box.exists("saves/resume.sav"));
    std::vector<std::string> child = split_lines(box.read("t.csv"));
    ASSERT_FALSE(child.empty());

    HostSandbox plain;
    plain.write("config.ini", kConfig);
    HostRunResult u = plain.run({guest_rom("host_frame_counter.sfc")},
                                {"TALVEX_RUN_FRAMES=" + std::to_string(k + 1), "TALVEX_STATE_TRACE=t.csv"});
    ASSERT_EQ(u.status, 0) << u.output;
    std::vector<std::string> uninterrupted = split_lines(plain.read("t.csv"));
    ASSERT_EQ(uninterrupted.size(), (size_t)k + 1);
    EXPECT_EQ(crc_of(child[0]), crc_of(uninterrupted[k])) << child[0] << " vs " << uninterrupted[k];
}

// Started without a console, the game writes "<exe>.log"; restarted by the
// in-game launcher, the game started again goes on writing it and keeps it
// its own: a copy started meanwhile writes "<exe>.2.log" where the file
// system takes locks, and adds its lines after the restarted game's where
// it takes none, cutting none of them off either way.
TEST(IngameLauncher, TheRestartedGameKeepsItsLog) {
    const std::vector<std::string> no_locks = {
        "LD_PRELOAD=" + std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_lock_shim.so",
        "TALVEX_SHIM_FLOCK_ERRNO=ENOLCK", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    const bool rows[] = {true, false};
    // The two rows share nothing but the program: side by side.
    auto boxes = made_for_each_row<HostSandbox>(2, kStandin);
    run_side_by_side(2, [&](size_t row) {
        const bool locks = rows[row];
        SCOPED_TRACE(locks ? "with locks" : "without locks");
        HostSandbox &box = *boxes[row];
        box.write("script.txt", "set AudioFreq 22050\naction 0\n");
        // No check looks at the picture: the dummy video driver keeps each start short.
        box.write("config.ini", std::string(kConfig) + "[Graphics]\nRenderer = software\n");
        const std::string log = box.executable() + ".log", other = box.executable() + ".2.log";
        auto start = [&](std::vector<std::string> env) {
            SpawnRequest request;
            request.exe = box.executable();
            request.args = {guest_rom("host_frame_counter.sfc")};
            if (!locks) env.insert(env.end(), no_locks.begin(), no_locks.end());
            request.env = env;
            request.defaults = {kDummyVideo, "SDL_AUDIODRIVER=dummy", "TALVEX_NO_LAUNCHER=1"};
            request.cwd = box.dir();
            request.out_path = box.dir() + "/.run_output";
            request.err_path = "/dev/null";
            request.timeout_seconds = 300;
            return spawn_and_wait(request).status;
        };
        // Until every line asked for has come to the log (bounded).
        auto log_has = [&](const std::string &line, size_t times) {
            for (int tries = 0; tries < 2400; tries++) {
                if (count(read_file(log), line) >= times) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        };
        // The first game restarts at frame 30; the restarted one runs on
        // until it is ended.
        ASSERT_EQ(start({"TALVEX_RUN_FRAMES=36000", "TALVEX_LAUNCHER_STANDIN_SCRIPT=" + box.dir() + "/script.txt",
                         "TALVEX_INGAME_LAUNCHER_SELFTEST=30"}),
                  0);
        const bool restarted = log_has("first frame simulated", 2);
        const int other_status = restarted ? start({"TALVEX_RUN_FRAMES=2"}) : -1;
        const std::string during = read_file(log), other_log = read_file(other);
        for (int pid : processes_running(box.executable())) kill(pid, SIGTERM);
        const bool ended = log_has("exit: SDL_QUIT event", 1);
        const std::string after = read_file(log);
        ASSERT_TRUE(restarted) << during;
        EXPECT_EQ(other_status, 0);
        EXPECT_TRUE(has(during, "in-game launcher: restarted")) << during;
        EXPECT_TRUE(ended) << "the restarted game's end is missing\n" << after;
        EXPECT_EQ(count(after, "first frame simulated"), locks ? 2u : 3u) << after;
        if (locks) {
            EXPECT_EQ(count(other_log, "] host_report: "), 1u) << other_log;
            EXPECT_TRUE(has(other_log, "exit: RUN_FRAMES reached after 2 frames")) << other_log;
        } else {
            EXPECT_TRUE(has(after, "exit: RUN_FRAMES reached after 2 frames")) << after;
            EXPECT_FALSE(path_exists(other));
        }
    });
}

// Started by a relative path with a folder in it from the folder above its
// own, the game moves into the executable's folder; the launcher's reload
// then reads the same keybinds.ini there as the start did, and the
// player's key stays player 1's A: the reload finds what the start said,
// and does not say it again.
TEST(IngameLauncher, TheReloadReadsTheKeybindsIniBesideTheExecutable) {
    HostSandbox box(kStandin);
    box.write("keybinds.ini", "[player1]\na = K\n");
    box.write("script.txt", "action 0\n");
    box.write("config.ini", std::string(kConfig) + "[KeyMap]\nDisplayPerf = f, x, k\n");
    const size_t slash = box.dir().rfind('/');
    SpawnRequest request;
    request.exe = box.dir().substr(slash + 1) + "/talvex_testhost";
    request.args = {guest_rom("host_frame_counter.sfc")};
    request.env = {"TALVEX_RUN_FRAMES=40", "TALVEX_LAUNCHER_STANDIN_SCRIPT=" + box.dir() + "/script.txt",
                   "TALVEX_INGAME_LAUNCHER_SELFTEST=30"};
    request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "TALVEX_NO_LAUNCHER=1"};
    request.cwd = box.dir().substr(0, slash);
    request.out_path = box.dir() + "/.run_output";
    request.timeout_seconds = 300;
    ASSERT_EQ(spawn_and_wait(request).status, 0) << box.read(".run_output");
    const std::string output = box.read(".run_output");
    EXPECT_TRUE(has(output, "in-game launcher CLOSED - settings applied, guest resuming")) << output;
    EXPECT_EQ(count(output, "[Keybinds] Loaded " + box.dir() + "/keybinds.ini\n"), 2u) << output;
    EXPECT_EQ(count(output, ": k, DisplayPerf's key, is also player 1's A in keybinds.ini; every A also shows or "
                            "hides the frame rate\n"),
              1u)
        << output;
    EXPECT_FALSE(has(output, ": x, DisplayPerf's key")) << output;
    EXPECT_EQ(box.read("keybinds.ini"), "[player1]\na = K\n");
}

// The real launcher window in game, driven by its debug script: it draws,
// takes its picture and quits, which ends the game.
TEST(IngameLauncher, RealLauncherQuitEndsTheGame) {
    HostSandbox box;
    box.write("config.ini", kConfig);
    HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")},
                              {"TALVEX_INGAME_LAUNCHER_SELFTEST=10", "TALVEX_RUN_FRAMES=200",
                               "QZL_SCRIPT=wait:2;shot:l.png;quit"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "in-game launcher OPEN - guest frozen until RESUME")) << r.output;
    EXPECT_TRUE(has(r.output, "in-game launcher: action=1 rom=(unchanged)")) << r.output;
    EXPECT_TRUE(has(r.output, "exit: player quit from the in-game launcher after 9 frames")) << r.output;
    EXPECT_TRUE(box.exists("l.png"));
}

// The output of a run read as it comes, through a named pipe that the
// program's standard output and standard error go to: the test waits on
// what the program says, or on its end, not on the clock. The bound on
// each wait only keeps a stalled run from stalling the suite.
class OutputPipe {
public:
    explicit OutputPipe(const std::string &path) : path_(path) {
        if (mkfifo(path.c_str(), 0600) == 0) fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~OutputPipe() {
        if (fd_ >= 0) close(fd_);
    }
    // A runner that starts the program with its output in the pipe.
    std::vector<std::string> runner() const { return {"/bin/sh", "-c", "exec \"$@\" > '" + path_ + "' 2>&1", "sh"}; }
    // True once `text` has come; false at the program's end or the bound.
    bool wait_for(const std::string &text, double seconds) {
        return read_until([&] { return has(text_, text); }, seconds);
    }
    // True once the program has ended (every writer let the pipe go).
    bool wait_for_end(double seconds) { return read_until([] { return false; }, seconds) || ended_; }
    const std::string &text() const { return text_; }

private:
    template <typename Done> bool read_until(Done done, double seconds) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds((long long)(seconds * 1000));
        while (fd_ >= 0 && !done() && !ended_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0) continue;
            char chunk[4096];
            ssize_t n;
            while ((n = read(fd_, chunk, sizeof chunk)) > 0) text_.append(chunk, (size_t)n);
            // No data and no writer left: a writer came and went.
            if (n == 0) ended_ = true;
        }
        return fd_ >= 0 && done();
    }
    std::string path_;
    int fd_ = -1;
    std::string text_;
    bool ended_ = false;
};

class IngameLauncherOnADisplay : public XvfbTest {};

// Closing the terminal, or Ctrl+\ in it (SIGQUIT, whose default action
// would end the game at once with a core), while the real launcher is open
// over the game (the player pressed its key): the launcher closes by itself
// and the game ends as a closed window ends it, with its settings, battery
// save and Autosave kept, also where SIGTERM is ignored (`trap '' TERM`),
// which makes a SIGTERM alone ask for nothing.
TEST_F(IngameLauncherOnADisplay, AHangupClosesTheLauncherAndEndsTheGame) {
    struct Row {
        const char *what;
        std::vector<std::string> handling;  // env(1) options
        int signal;
    } rows[] = {
        {"SIGHUP", {"--default-signal=HUP,TERM"}, SIGHUP},
        {"SIGHUP with SIGTERM ignored", {"--ignore-signal=TERM", "--default-signal=HUP"}, SIGHUP},
        // Ctrl+\ in the terminal
        {"SIGQUIT", {"--default-signal=QUIT,TERM"}, SIGQUIT},
        {"SIGQUIT with SIGTERM ignored", {"--ignore-signal=TERM", "--default-signal=QUIT"}, SIGQUIT},
    };
    constexpr size_t kRows = sizeof rows / sizeof rows[0];
    const double bound = 120 * kSanitizerSlowdown;
    const std::string config = "[General]\nAutosave = 1\n[Sound]\nEnableAudio = 0\n";
    // The rows' games run side by side on the one display, each row's
    // window found by its own process; the key goes to one window at a time.
    // No check looks at a picture (kNoPictureEnv).
    auto boxes = made_for_each_row<HostSandbox>(kRows);
    std::vector<std::unique_ptr<OutputPipe>> outs;
    HostRunResult results[kRows];
    std::thread hosts[kRows];
    for (size_t i = 0; i < kRows; i++) {
        HostSandbox &box = *boxes[i];
        box.write("config.ini", config);
        outs.push_back(std::make_unique<OutputPipe>(box.dir() + "/.output_pipe"));
        std::vector<std::string> runner = {"/usr/bin/env"};
        runner.insert(runner.end(), rows[i].handling.begin(), rows[i].handling.end());
        for (const std::string &part : outs[i]->runner()) runner.push_back(part);
        hosts[i] = std::thread([&box, &r = results[i], runner, this] {
            r = box.run({"--rom", guest_rom("battery_count.sfc")},
                        {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=36000", kNoPictureEnv}, 0,
                        runner);
        });
    }
    const char *waited[kRows];
    bool reached[kRows];
    for (size_t i = 0; i < kRows; i++) {
        waited[i] = "the game's first frame";
        reached[i] = outs[i]->wait_for("first frame simulated", bound);
    }
    for (size_t i = 0; i < kRows; i++) {
        const std::vector<int> hosts_of_row = processes_running(boxes[i]->executable());
        const std::string id = reached[i] && !hosts_of_row.empty()
                                   ? window_id("--all --pid " + std::to_string(hosts_of_row.front()) + " --name Quorvane")
                                   : "";
        if (!reached[i]) continue;
        waited[i] = "the game's window";
        reached[i] = !id.empty();
        if (!reached[i]) continue;
        const std::string keys = "DISPLAY=" + display_ + " timeout 120 xdotool windowfocus --sync " + id +
                                 " key ctrl+l > /dev/null 2>&1";
        EXPECT_EQ(std::system(keys.c_str()), 0) << keys;
        waited[i] = "the launcher to open";
        reached[i] = outs[i]->wait_for("in-game launcher OPEN", bound);
    }
    for (size_t i = 0; i < kRows; i++) {
        const std::vector<int> hosts_of_row = processes_running(boxes[i]->executable());
        if (reached[i] && !hosts_of_row.empty()) {
            kill(hosts_of_row.front(), rows[i].signal);
            waited[i] = "the game to end after the signal";
        }
    }
    for (size_t i = 0; i < kRows; i++) {
        if (reached[i]) reached[i] = outs[i]->wait_for_end(bound);
        if (!reached[i])
            for (int pid : processes_running(boxes[i]->executable())) kill(pid, SIGKILL);
        hosts[i].join();
    }
    for (size_t i = 0; i < kRows; i++) {
        SCOPED_TRACE(rows[i].what);
        HostSandbox &box = *boxes[i];
        const OutputPipe &out = *outs[i];
        EXPECT_TRUE(reached[i]) << "gave up waiting " << bound << " s for " << waited[i] << "\n" << out.text();
        if (!reached[i]) continue;
        EXPECT_EQ(results[i].status, 0) << out.text();
        EXPECT_TRUE(has(out.text(), "in-game launcher: action=")) << "the launcher did not close\n" << out.text();
        EXPECT_TRUE(has(out.text(), "exit: SDL_QUIT event")) << out.text();
        const std::string saved = box.read("saves/save.srm");
        EXPECT_EQ(saved.size(), 8192u) << out.text();
        if (saved.size() != 8192u) continue;
        EXPECT_EQ(static_cast<uint8_t>(saved[0]), 1);
        EXPECT_TRUE(box.exists("saves/save0.sav")) << out.text();
        const std::string kept = box.read("config.ini");
        EXPECT_TRUE(has(kept, "Autosave = 1\n") && has(kept, "EnableAudio = 0\n")) << kept;
    }
}

// A source the player picked in an in-game visit while another copy held
// config.ini, then a second visit (Ctrl+L) that changes nothing, also held:
// the second hands the picked source back as it came, which moves nothing,
// so once the other copy lets go the game's exit writes the pick into
// config.ini, whether the file had a SourceP1 row of its own or not.
TEST_F(IngameLauncherOnADisplay, ASourcePickedInAHeldVisitReachesConfigIniAfterAVisitThatChangedNothing) {
    const std::string config = std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\n") + kSoftwareRenderer +
                               "[Sound]\nEnableAudio = 0\n";
    const struct Row {
        const char *what, *controller;
    } rows[] = {{"SourceP1 = 1 in the file", "[Controller]\nSourceP1 = 1\n"}, {"no SourceP1 row", ""}};
    constexpr size_t kRows = std::size(rows);
    // The rows' games run side by side on the one display, each row's
    // window found by its own process; the key goes to one window at a time.
    auto boxes = made_for_each_row<HostSandbox>(kRows, kStandin);
    int holds[kRows];
    HostRunResult results[kRows];
    std::thread games[kRows];
    for (size_t i = 0; i < kRows; i++) {
        const HostSandbox &box = *boxes[i];
        box.write("config.ini", config + rows[i].controller);
        box.write("script.txt", "set SourceP1 2\naction 0\n");
        // Another copy holds config.ini until the second visit has written.
        holds[i] = open((box.dir() + "/config.ini").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_TRUE(holds[i] >= 0 && flock(holds[i], LOCK_EX) == 0);
    }
    for (size_t i = 0; i < kRows; i++)
        games[i] = std::thread([&box = *boxes[i], &r = results[i], this] {
            r = box.run({"--rom", guest_rom("host_frame_counter.sfc")},
                        {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=360000",
                         "TALVEX_LAUNCHER_STANDIN_SCRIPT=" + box.dir() + "/script.txt",
                         "TALVEX_INGAME_LAUNCHER_SELFTEST=3", "TALVEX_TEST_LOCK_WAIT_MS=100", kNoPictureEnv});
        });
    // Waits up to two minutes for a row's visits' closing lines (each comes
    // after the visit's write).
    auto closed = [&](size_t i, size_t visits) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (count_of(boxes[i]->read(".run_output"), "in-game launcher CLOSED") < visits) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    bool second[kRows] = {};
    for (size_t i = 0; i < kRows; i++) {
        if (!closed(i, 1)) continue;
        const std::vector<int> pids = processes_running(boxes[i]->executable());
        const std::string id =
            pids.empty() ? "" : window_id("--all --pid " + std::to_string(pids.front()) + " --name Quorvane");
        if (!id.empty()) xdo("windowfocus --sync " + id + " key ctrl+l");
        second[i] = closed(i, 2);
    }
    for (size_t i = 0; i < kRows; i++) {
        close(holds[i]);
        for (int pid : processes_running(boxes[i]->executable())) kill(pid, SIGTERM);
        games[i].join();
    }
    for (size_t i = 0; i < kRows; i++) {
        const HostRunResult &r = results[i];
        const std::string after = boxes[i]->read("config.ini");
        SCOPED_TRACE(std::string(rows[i].what) + "\ngame:\n" + r.output + "config.ini:\n" + after);
        EXPECT_TRUE(second[i]) << "no second visit";
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has(r.output, "is still held by the other copy of the game")) << "the second visit was not held";
        EXPECT_TRUE(has(after, "SourceP1 = 2\n"));
        EXPECT_FALSE(has(after, "SourceP1 = 1\n"));
    }
}

const char *const kLauncherGaveUp = "[launcher] the window manager has not shown the launcher window after 0.1 s; the "
                                    "launcher goes on, and its window shows when the window manager maps it\n";
const char *const kLauncherShown = "[launcher] the window manager has shown the launcher window\n";

// Seconds left to the deadline.
double left_of(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
}

// A row quits while the launcher waits (signal) or lets it give up and
// then lets the manager go on (0).
struct HeldManagerRow {
    const char *what;
    int signal;
};

// One row's run: its folder, its output, and what the test waited for last
// and whether it came.
struct HeldManagerRun {
    HostSandbox box;
    OutputPipe out{box.dir() + "/.output_pipe"};
    HostRunResult r;
    std::thread host;
    const char *waited = "";
    bool reached = false;

    // Starts the host with the show's wait for the row: one far past the
    // test's bound where the row quits while the launcher waits.
    void start(const HeldManagerRow &row, const std::vector<std::string> &args, std::vector<std::string> env,
               const std::vector<std::string> &handling) {
        env.push_back(std::string("TALVEX_TEST_SHOW_WAIT_MS=") + (row.signal ? "600000" : "100"));
        env.push_back(kNoPictureEnv);
        std::vector<std::string> runner = {"/usr/bin/env"};
        runner.insert(runner.end(), handling.begin(), handling.end());
        for (const std::string &part : out.runner()) runner.push_back(part);
        host = std::thread([this, args, env, runner] { r = box.run(args, env, 0, runner); });
    }
    void signal(int sig) {
        for (int pid : processes_running(box.executable())) kill(pid, sig);
    }
    // Sends the signal and waits for the run's end.
    void end_on(int sig, const char *what, std::chrono::steady_clock::time_point deadline) {
        signal(sig);
        waited = what;
        reached = out.wait_for_end(left_of(deadline));
    }
};

// A window manager that answers nothing (held stopped, as a stuck or busy
// one is) while the launcher opens, before the game (--launcher) or over it
// (Ctrl+L): the launcher's show waits for it within a bound, as the game
// window's does, says so and goes on, and its window shows with a line once
// the manager answers; a quit from outside (SIGTERM, or SIGHUP and SIGQUIT,
// which the program takes as quits) ends the wait at once and the run as
// a quit always does, keeping its files. SDL's own show waits for the map
// without end, deaf to every signal. The show gives up after 0.1 s here
// (TALVEX_TEST_SHOW_WAIT_MS) where a player's waits 10 s; the rows that quit
// while the launcher waits have a wait far past the test's own bound, so a
// quit taken only at the wait's end fails them. The rows run side by side
// under the one held manager, each found by its own process, within one
// bound for the whole test; no check looks at a picture (kNoPictureEnv).
class LauncherUnderAHeldWindowManager : public XvfbTest {
protected:
    LauncherUnderAHeldWindowManager() : XvfbTest("1024x768x24", true) {}

    // The windows of a process, by the process id SDL gives them.
    std::vector<std::string> windows_of(int pid) {
        std::vector<std::string> ids;
        const std::string cmd =
            "DISPLAY=" + display_ + " timeout 10 xdotool search --all --pid " + std::to_string(pid) + " 2> /dev/null";
        if (FILE *search = popen(cmd.c_str(), "r")) {
            std::string text;
            for (int c; (c = std::fgetc(search)) != EOF;) text += (char)c;
            pclose(search);
            ids = split_lines(text);
        }
        return ids;
    }

    // Waits until the row's process has a window other than `besides`: the
    // launcher's, made once its quit watch is in place, and waiting to be
    // mapped. False at the deadline.
    bool launcher_window_made(const HostSandbox &box, const std::string &besides,
                              std::chrono::steady_clock::time_point deadline) {
        while (std::chrono::steady_clock::now() < deadline) {
            for (int pid : processes_running(box.executable()))
                for (const std::string &id : windows_of(pid))
                    if (!id.empty() && id != besides) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void end_runs(std::vector<std::unique_ptr<HeldManagerRun>> &runs, const HeldManagerRow *rows,
                  std::chrono::steady_clock::time_point deadline,
                  const std::function<void(const HeldManagerRun &)> &more);
};

// The rows' end: the manager goes on, and each row still on its way waits
// for the launcher's window to show, and ends on SIGTERM. Then what every
// row's run shows: it came to its end, ended well, and said the launcher
// gave up its wait exactly where it let it; `more` checks the rest of a run
// that came to its end.
void LauncherUnderAHeldWindowManager::end_runs(std::vector<std::unique_ptr<HeldManagerRun>> &runs,
                                               const HeldManagerRow *rows,
                                               std::chrono::steady_clock::time_point deadline,
                                               const std::function<void(const HeldManagerRun &)> &more) {
    hold_window_manager(false);
    for (size_t i = 0; i < runs.size(); i++) {
        HeldManagerRun &run = *runs[i];
        if (!run.reached || rows[i].signal) continue;
        run.waited = "the launcher window to show once the manager answered";
        run.reached = run.out.wait_for(kLauncherShown, left_of(deadline));
        if (run.reached) run.end_on(SIGTERM, "the run to end on SIGTERM", deadline);
    }
    for (auto &run : runs) {
        run->signal(SIGKILL);
        run->host.join();
    }
    for (size_t i = 0; i < runs.size(); i++) {
        SCOPED_TRACE(rows[i].what);
        const HeldManagerRun &run = *runs[i];
        const std::string &out = run.out.text();
        EXPECT_TRUE(run.reached) << "gave up waiting for " << run.waited << "\n" << out;
        if (!run.reached) continue;
        EXPECT_EQ(run.r.status, 0) << out;
        EXPECT_EQ(has(out, "has not shown the launcher window"), !rows[i].signal) << out;
        more(run);
    }
}

TEST_F(LauncherUnderAHeldWindowManager, TheStartLaunchersShowIsBoundedAndAQuitEndsItsWait) {
    const HeldManagerRow rows[] = {{"SIGTERM while the launcher waits", SIGTERM},
                                   {"SIGHUP while the launcher waits", SIGHUP},
                                   {"SIGQUIT while the launcher waits", SIGQUIT},
                                   {"the manager answers after the launcher gave up", 0}};
    constexpr size_t kRows = sizeof rows / sizeof rows[0];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds((long long)(120 * kSanitizerSlowdown));
    // A settings file as a player keeps it.
    const std::string config = "[General]\nAutosave = 1 # kept\n[Sound]\nEnableAudio = 0\nVolume = 70\n";
    auto runs = made_for_each_row<HeldManagerRun>(kRows);
    hold_window_manager(true);
    for (size_t i = 0; i < kRows; i++) {
        runs[i]->box.write("config.ini", config);
        runs[i]->start(rows[i], {"--launcher", guest_rom("host_frame_counter.sfc")},
                       {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_NO_LAUNCHER="},
                       {"--default-signal=TERM,HUP,QUIT"});
    }
    for (size_t i = 0; i < kRows; i++) {
        HeldManagerRun &run = *runs[i];
        run.waited = rows[i].signal ? "the launcher's window to be made" : "the launcher to give up its wait";
        run.reached = rows[i].signal ? launcher_window_made(run.box, "", deadline)
                                     : run.out.wait_for(kLauncherGaveUp, left_of(deadline));
    }
    for (size_t i = 0; i < kRows; i++) {
        HeldManagerRun &run = *runs[i];
        if (!run.reached || !rows[i].signal) continue;
        run.end_on(rows[i].signal, "the launcher to end on the signal while the window manager is held", deadline);
    }
    end_runs(runs, rows, deadline, [&](const HeldManagerRun &run) {
        EXPECT_TRUE(has(run.out.text(), "launcher: action=1")) << run.out.text();
        // The player's lines keep their values (the launcher fills in the
        // rows the file lacks, as every first run does).
        const std::string kept = run.box.read("config.ini");
        for (const std::string &line : split_lines(config)) EXPECT_TRUE(has(kept, line + "\n")) << line << "\n" << kept;
    });
}

TEST_F(LauncherUnderAHeldWindowManager, TheInGameLauncherDoesNotFreezeTheGameWithoutBound) {
    const HeldManagerRow rows[] = {{"SIGTERM while the launcher waits", SIGTERM},
                                   {"the manager answers after the launcher gave up", 0}};
    constexpr size_t kRows = sizeof rows / sizeof rows[0];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds((long long)(120 * kSanitizerSlowdown));
    auto runs = made_for_each_row<HeldManagerRun>(kRows);
    for (size_t i = 0; i < kRows; i++) {
        runs[i]->box.write("config.ini", "[General]\nAutosave = 1\n[Sound]\nEnableAudio = 0\n");
        runs[i]->start(rows[i], {"--rom", guest_rom("battery_count.sfc")},
                       {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=36000"}, {});
    }
    std::string game[kRows];
    for (size_t i = 0; i < kRows; i++) {
        HeldManagerRun &run = *runs[i];
        run.waited = "the game's first frame";
        run.reached = run.out.wait_for("first frame simulated", left_of(deadline));
        const std::vector<int> pids = processes_running(run.box.executable());
        if (run.reached && !pids.empty())
            game[i] = window_id("--all --pid " + std::to_string(pids.front()) + " --name Quorvane");
        if (run.reached) {
            run.waited = "the game's window";
            run.reached = !game[i].empty();
        }
    }
    hold_window_manager(true);
    for (size_t i = 0; i < kRows; i++) {
        HeldManagerRun &run = *runs[i];
        if (!run.reached) continue;
        // The key goes through the server's keyboard to the window that has
        // the focus, which needs no window manager to give it.
        const std::string keys = "DISPLAY=" + display_ + " timeout 120 xdotool windowfocus --sync " + game[i] +
                                 " key ctrl+l > /dev/null 2>&1";
        EXPECT_EQ(std::system(keys.c_str()), 0) << keys;
        run.waited = "the in-game launcher to open";
        run.reached = run.out.wait_for("in-game launcher OPEN", left_of(deadline));
    }
    for (size_t i = 0; i < kRows; i++) {
        HeldManagerRun &run = *runs[i];
        if (!run.reached) continue;
        if (!rows[i].signal) {
            run.waited = "the in-game launcher to give up its wait";
            run.reached = run.out.wait_for(kLauncherGaveUp, left_of(deadline));
            continue;
        }
        run.waited = "the launcher's window to be made";
        run.reached = launcher_window_made(run.box, game[i], deadline);
        if (!run.reached) continue;
        run.end_on(rows[i].signal, "the game to end on the signal while the window manager is held", deadline);
    }
    end_runs(runs, rows, deadline, [&](const HeldManagerRun &run) {
        EXPECT_TRUE(has(run.out.text(), "exit: SDL_QUIT event")) << run.out.text();
        EXPECT_EQ(run.box.read("saves/save.srm").size(), 8192u) << run.out.text();
        EXPECT_TRUE(run.box.exists("saves/save0.sav")) << run.out.text();
    });
}

}  // namespace
