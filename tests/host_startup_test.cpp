// End-to-end start-up through the real executables: each case copies the
// executable into a fresh temporary folder (so the working folder anchors
// there), runs it with the offscreen video and dummy audio drivers and checks exit status and
// output. The test host runs a ca65 program through the frame loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/json_lite.h"
#include "support/launcher_run.h"
#include "support/proc_threads.h"
#include "support/sanitizer.h"
#include "support/setup_tree.h"
#include "support/spawn.h"
#include "support/test_files.h"
#include "support/xvfb.h"
#include "host/workdir.h"
#include "tests/support/host_copy.h"
#include "tests/support/host_run.h"

namespace {

const std::string kTestHost = std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost";
const std::string kSetupBuild = std::string(TALVEX_BINARY_DIR) + "/talvex";
const std::string kGuestRom = std::string(TALVEX_GUEST_DIR) + "/host_frame_counter.sfc";

struct ExeRun {
    int status;
    std::string output;  // standard output and standard error together, or standard output alone when split
    std::string err;     // standard error when split
    double seconds = 0;  // wall-clock time of the run
};

class HostStartup : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("talvex_host_");
    }
    void TearDown() override {
        remove_tree(dir_);
    }

    // Copies the executable into `folder` (relative to the test folder).
    std::string install(const std::string &exe, const std::string &folder = "") {
        std::string target_dir = folder.empty() ? dir_ : dir_ + "/" + folder;
        mkdir(target_dir.c_str(), 0755);
        std::string target = target_dir + "/" + exe.substr(exe.rfind('/') + 1);
        EXPECT_TRUE(copy_executable(exe, target)) << target;
        return target;
    }

    // Runs the program with the arguments in the working folder `cwd`, with
    // the offscreen video driver (a real OpenGL context, no display needed),
    // the dummy audio driver, no launcher window, and the extra environment
    // entries, which win over those. A run that hangs is killed after 300 s (the
    // sanitizer build on a loaded machine needs minutes for a few hundred frames).
    ExeRun run(const std::string &exe, std::vector<std::string> args, std::vector<std::string> env = {},
            const std::string &cwd = "", bool detached_stderr = false, bool split = false) {
        return run_by(runner_, exe, std::move(args), std::move(env), cwd, detached_stderr, split);
    }

    // run() with its own runner (see runner_), for rows run side by side.
    // Runs from threads other than the test's own keep their output in
    // files of their own.
    ExeRun run_by(const std::vector<std::string> &runner, const std::string &exe, std::vector<std::string> args,
                  std::vector<std::string> env = {}, const std::string &cwd = "", bool detached_stderr = false,
                  bool split = false) {
        SpawnRequest request;
        request.exe = exe;
        request.args = std::move(args);
        if (!runner.empty()) {
            // setpriv and its options, then the program and its arguments.
            request.exe = runner[0];
            std::vector<std::string> all(runner.begin() + 1, runner.end());
            all.push_back(exe);
            all.insert(all.end(), request.args.begin(), request.args.end());
            request.args = all;
        }
        request.file_size_limit = file_size_limit_;
        request.env = std::move(env);
        request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "TALVEX_NO_LAUNCHER=1"};
        request.cwd = cwd.empty() ? dir_ : cwd;
        const std::string own = std::this_thread::get_id() == test_thread_
                                    ? ""
                                    : "." + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
        request.out_path = dir_ + "/.run_output" + own;
        if (detached_stderr) request.err_path = "/dev/null";
        else if (split) request.err_path = dir_ + "/.run_error" + own;
        request.timeout_seconds = 300;
        SpawnResult spawned = spawn_and_wait(request);
        ExeRun result{spawned.status, "", "", spawned.seconds};
        if (spawned.status < 0) return result;
        result.output = read_file(request.out_path);
        if (split) result.err = read_file(request.err_path);
        return result;
    }

    // A config.ini that turns pacing off so runs take no wall-clock time.
    void fast_config(const std::string &folder) {
        write_file(folder + "/config.ini", "[General]\nDisableFrameDelay = 1\n");
    }

    // Autosave on, then a first run of the state program that leaves its
    // Autosave state; returns that state's bytes.
    std::string first_autosave_state(const std::string &exe, const std::string &rom) {
        write_file(dir_ + "/config.ini", "[General]\nAutosave = 1\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
        EXPECT_EQ(run(exe, {"--rom", rom}, {"TALVEX_RUN_FRAMES=60"}).status, 0);
        return read_file(dir_ + "/saves/save0.sav");
    }

    std::string dir_;
    const std::thread::id test_thread_ = std::this_thread::get_id();
    std::vector<std::string> runner_;  // runs the program as another user, when set
    long long file_size_limit_ = 0;    // see SpawnRequest
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

void show_listing(const std::string &when, const std::string &folder) {
    if (std::getenv("TALVEX_SHOW_LISTING")) std::printf("--- %s:\n%s", when.c_str(), folder_listing(folder).c_str());
}

const std::string kRenameShim = std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_rename_shim.so";

// The environment entries of a run on a file system that takes no lock
// (the flock shim), followed by `more`.
std::vector<std::string> without_locks(std::vector<std::string> more) {
    std::vector<std::string> env = {"LD_PRELOAD=" + std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_lock_shim.so",
                                    "TALVEX_SHIM_FLOCK_ERRNO=ENOLCK",
                                    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// The environment entries that preload the renameat2 shim failing with
// `error` (a sanitizer runtime may then stand second in the list).
std::vector<std::string> rename_shim_env(const std::string &error) {
    return {"LD_PRELOAD=" + kRenameShim, "TALVEX_SHIM_NOREPLACE_ERRNO=" + error,
            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
}

const std::string kIoShim = std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_io_shim.so";

// The environment entries (added to `env`) with which no write probe can be
// made in the executable's folder while every other file can: the folder
// refuses the new file as one that takes none would, whatever its name.
std::vector<std::string> probe_refused_env(std::vector<std::string> env) {
    env.insert(env.end(), {"LD_PRELOAD=" + kIoShim, "TALVEX_SHIM_CREATE_EACCES_NAME=/.talvex_write_probe",
                           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
    return env;
}

TEST_F(HostStartup, CommandLineTable) {
    std::string exe = install(kTestHost);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string expected;
    } cases[] = {
        {{"--help"}, 0, "usage: " + exe + " [options] [<rom>]\n\n  <rom>"},
        {{"-h", "--bogus"}, 0, "  --help, -h            this message.\n"},
        {{"--launcher", "--no-launcher"}, 2, "--launcher and --no-launcher are mutually exclusive\n\nusage: "},
        {{"--frobnicate"}, 2, "unknown option: --frobnicate\n\nusage: "},
        {{"--coverage-capture=maybe"}, 2, "--coverage-capture requires on or off\n"},
        {{"--resume-state"}, 2, "--resume-state requires a path\n\nusage: "},
    };
    for (const Case &c : cases) {
        ExeRun r = run(exe, c.args, {}, "", false, true);
        // A help request is the answer itself, on standard output; a refused
        // command line is an error, on standard error.
        const std::string &stream = c.status == 0 ? r.output : r.err;
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.output << r.err;
        EXPECT_TRUE(has(stream, c.expected)) << c.args[0] << "\n" << r.output << r.err;
        EXPECT_FALSE(has(c.status == 0 ? r.err : r.output, "usage: ")) << c.args[0];
        EXPECT_FALSE(has(r.err, "entering main loop"));
    }
    // Rejected command lines touch nothing in the folder.
    EXPECT_FALSE(path_exists(dir_ + "/config.ini"));
}

// Every report lands beside the executable: a start refused before the
// working folder moves there writes nothing into the folder it was run from.
TEST_F(HostStartup, RefusedStartsReportBesideTheExecutable) {
    std::string exe = install(kTestHost, "bin");
    std::string work = dir_ + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    const std::vector<std::string> refusals[] = {{"--frobnicate"}, {"--launcher", "--no-launcher"}, {"--rom"}};
    for (const std::vector<std::string> &args : refusals) {
        SCOPED_TRACE(args[0]);
        std::remove((dir_ + "/bin/last_run_report.json").c_str());
        ExeRun r = run(exe, args, {}, work);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_TRUE(has(read_file(dir_ + "/bin/last_run_report.json"), "\"reason\": \"atexit\"")) << r.output;
        EXPECT_EQ(folder_names(work), std::vector<std::string>{});
    }
}

TEST_F(HostStartup, RunsFramesOfAGuestProgramHeadless) {
    std::string exe = install(kTestHost);
    ExeRun r = run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=120", "TALVEX_STATE_TRACE=trace.csv"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "] config dir anchored: " + dir_ + " (exe-dir anchor: ok)\n")) << r.output;
    EXPECT_TRUE(has(r.output, "] rom resolved: " + kGuestRom + "\n"));
    EXPECT_TRUE(has(r.output, "] rom loaded: 32768 bytes\n"));
    EXPECT_TRUE(has(r.output, "] SnesInit: ok\n"));
    // WindowScale = 3 of the default file gives 3 x (320 x 240), resizable,
    // with OpenGL (the title's default renderer).
    EXPECT_TRUE(has(r.output, "] window created: 960x720 flags=0x22\n")) << r.output;
    EXPECT_TRUE(has(r.output, "] exit: RUN_FRAMES reached after 120 frames\n"));
    // Presents are not paced separately, so every frame is presented.
    EXPECT_TRUE(has(r.output, "] video totals: simulations=120 presentations=120 seconds="));
    EXPECT_TRUE(has(r.output, "] frame service: implementation=HLE seconds="));
    EXPECT_FALSE(has(r.output, "launcher: opening GUI"));
    // One trace line per frame, and the chosen ROM is remembered.
    std::string trace = read_file(dir_ + "/trace.csv");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 120);
    EXPECT_EQ(trace.rfind("120,", std::string::npos) != std::string::npos, true);
    EXPECT_EQ(read_file(dir_ + "/rom.cfg"), kGuestRom + "\n");
    EXPECT_TRUE(path_exists(dir_ + "/saves"));
    // The default config.ini was written byte for byte.
    EXPECT_EQ(read_file(dir_ + "/config.ini"),
              read_file(std::string(TALVEX_SOURCE_DIR) + "/tests/data/host/default_config.ini"));
}

TEST_F(HostStartup, RememberedRomAndLauncherFlagUnderTheDummyDriver) {
    std::string exe = install(kTestHost);
    // The dummy video driver has no OpenGL: the software renderer draws.
    write_file(dir_ + "/config.ini", "[General]\nDisableFrameDelay = 1\n[Graphics]\nRenderer = software\n");
    write_file(dir_ + "/rom.cfg", kGuestRom + "\r\n");
    // --launcher never opens the launcher with the dummy video driver; the
    // remembered ROM is used.
    ExeRun r = run(exe, {"--launcher"}, {"TALVEX_RUN_FRAMES=3", "SDL_VIDEODRIVER=dummy"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(has(r.output, "launcher: opening GUI"));
    EXPECT_TRUE(has(r.output, "] rom resolved: " + kGuestRom + "\n")) << r.output;
    EXPECT_TRUE(has(r.output, "] exit: RUN_FRAMES reached after 3 frames\n"));
}

// rom.cfg that already names the ROM played is left as it is (the same
// file, not a rewritten copy); one naming another ROM is replaced.
TEST_F(HostStartup, RomCfgIsRewrittenOnlyForAnotherRom) {
    std::string exe = install(kTestHost);
    write_file(dir_ + "/config.ini", "[Graphics]\nRenderer = software\n");
    struct Case {
        std::string remembered;
        bool rewritten;
    } cases[] = {{kGuestRom + "\n", false}, {dir_ + "/other.sfc\n", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remembered);
        write_file(dir_ + "/rom.cfg", c.remembered);
        struct stat before{}, after{};
        ASSERT_EQ(stat((dir_ + "/rom.cfg").c_str(), &before), 0);
        ExeRun r = run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=1", "SDL_VIDEODRIVER=dummy"});
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(stat((dir_ + "/rom.cfg").c_str(), &after), 0);
        EXPECT_EQ(before.st_ino != after.st_ino, c.rewritten);
        EXPECT_EQ(read_file(dir_ + "/rom.cfg"), kGuestRom + "\n");
    }
}

TEST_F(HostStartup, ConfigurationFilesThroughTheExecutable) {
    std::string exe = install(kTestHost);
    write_file(dir_ + "/config.ini",
               "[General]\nDisableFrameDelay = 1\n"
               "[Graphics]\nWindowScale = 4\nBroken line\n"
               "[GamepadMap]\n# keep me\nGamepadDeadzone = 10000\nUnknownKey = 3\n");
    write_file(dir_ + "/config.local.ini", "[Graphics]\nWindowScale = 7\n");
    ExeRun r = run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=2"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "config.ini:5: Expecting 'key=value'\n")) << r.output;
    EXPECT_TRUE(has(r.output, "config.ini:9: Can't parse 'UnknownKey': no such key in [GamepadMap]; the line is "
                              "ignored\n")) << r.output;
    EXPECT_TRUE(has(r.output, "] config: GamepadDeadzone moved from the former default 10000 (30%) to 3277 (10%) "
                              "(rewriting config.ini)\n"));
    EXPECT_TRUE(has(r.output, " scale=7 ")) << r.output;
    std::string rewritten = read_file(dir_ + "/config.ini");
    EXPECT_TRUE(has(rewritten, "[GamepadMap]\n# keep me\nGamepadDeadzone = 3277\nUnknownKey = 3\n")) << rewritten;
    EXPECT_TRUE(has(rewritten, "Broken line\n"));

    // The migration rewrote the file once; the next start has nothing to move.
    r = run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=1"});
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(has(r.output, "GamepadDeadzone moved"));
    EXPECT_EQ(read_file(dir_ + "/config.ini"), rewritten);
}

TEST_F(HostStartup, MissingConfigFileGivenOnTheCommandLine) {
    std::string exe = install(kTestHost);
    ExeRun r = run(exe, {"--config", "missing.ini", "--rom", kGuestRom}, {"TALVEX_RUN_FRAMES=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Warning: Unable to read config file " + dir_ + "/missing.ini\n")) << r.output;
    // --config skips anchoring and the default file.
    EXPECT_FALSE(has(r.output, "config dir anchored"));
    EXPECT_FALSE(path_exists(dir_ + "/config.ini"));
}

TEST_F(HostStartup, BinaryGarbageConfigKeepsDefaults) {
    std::string exe = install(kTestHost);
    std::string garbage;
    for (int i = 0; i < 2048; i++) garbage += static_cast<char>((i * 37 + 11) & 0xFF);
    write_file(dir_ + "/config.ini", garbage);
    ExeRun r = run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=1"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Warning: config.ini is not a text file (it holds NUL bytes); its settings are ignored\n"));
    EXPECT_TRUE(has(r.output, "] config parsed: output=2 new_renderer=1 scale=3 fullscreen=0 audio=1 freq=32000 samples=512\n"))
        << r.output;
}

TEST_F(HostStartup, AConfigThatCannotBeOpenedIsNeverReplaced) {
    // A link to a file on a drive that is not mounted: it does not open, but
    // it is the user's configuration and must survive the start.
    std::string exe = install(kTestHost);
    std::string link = dir_ + "/config.ini";
    ASSERT_EQ(symlink((dir_ + "/unmounted/config.ini").c_str(), link.c_str()), 0);
    ExeRun r = run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=1"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Warning: config.ini exists but cannot be read; keeping it and using the defaults\n"))
        << r.output;
    char target[512] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << "the link is still there";
    EXPECT_EQ(std::string(target), dir_ + "/unmounted/config.ini");
}

bool is_fifo(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

const char kDummyVideoConfig[] = "[General]\nDisableFrameDelay = 1\n[Graphics]\nRenderer = software\n";

TEST_F(HostStartup, NamedPipesInPlaceOfSettingsFilesNeitherStallNorGetReplaced) {
    std::string exe = install(kTestHost);
    struct Case {
        const char *pipe;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> expected;
    } cases[] = {
        {"config.local.ini", {kGuestRom}, 0, {"Warning: config.local.ini is not a regular file; it is not read\n"}},
        {"config.ini", {kGuestRom}, 0,
         {"Warning: config.ini exists but cannot be read; keeping it and using the defaults\n",
          "Warning: config.ini is not a regular file; it is not read\n"
          "Warning: Unable to read config file config.ini\n"}},
        {"rom.cfg", {}, 1,
         {"[Launcher] Warning: " + dir_ + "/rom.cfg is ignored: not a regular file\n",
          "[Launcher] No ROM selected - exiting.\n"}},
        {"rom.cfg", {kGuestRom}, 0, {"] exit: RUN_FRAMES reached after 1 frames\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pipe);
        std::string pipe = dir_ + "/" + c.pipe;
        std::remove((dir_ + "/config.ini").c_str());
        std::remove((dir_ + "/rom.cfg").c_str());
        // The dummy video driver with the software renderer keeps each run
        // short; without config.ini the renderer comes from config.local.ini.
        if (std::string(c.pipe) != "config.ini") write_file(dir_ + "/config.ini", kDummyVideoConfig);
        else write_file(dir_ + "/config.local.ini", kDummyVideoConfig);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        ExeRun r = run(exe, c.args, {"TALVEX_RUN_FRAMES=1", "SDL_VIDEODRIVER=dummy"});
        EXPECT_EQ(r.status, c.status) << r.output;
        // A stall waits for a writer that never comes, until the run's time
        // limit; a loaded machine takes seconds, never this long.
        EXPECT_LT(r.seconds, 30.0 * kSanitizerSlowdown);
        for (const std::string &line : c.expected) EXPECT_TRUE(has(r.output, line)) << line << r.output;
        EXPECT_TRUE(is_fifo(pipe));
        std::remove(pipe.c_str());
        std::remove((dir_ + "/config.local.ini").c_str());
    }
}

TEST_F(HostStartup, ConfigRewritesIgnoreAPlantedTempAndKeepALinkedConfig) {
    std::string exe = install(kTestHost);
    const std::string old_text = "[General]\nDisableFrameDelay = 1\n[GamepadMap]\nGamepadDeadzone = 10000\n";
    const std::string new_text = "[GamepadMap]\nGamepadDeadzone = 3277\n";
    // A link planted at the old temp name points at another file.
    write_file(dir_ + "/config.ini", old_text);
    write_file(dir_ + "/other.txt", "precious");
    ASSERT_EQ(symlink((dir_ + "/other.txt").c_str(), (dir_ + "/config.ini.tmp").c_str()), 0);
    ExeRun r = run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "GamepadDeadzone moved")) << r.output;
    EXPECT_EQ(read_file(dir_ + "/other.txt"), "precious");
    EXPECT_TRUE(has(read_file(dir_ + "/config.ini"), new_text));

    // config.ini is a link to a private file elsewhere: the link stays, the
    // file it names gets the new text and keeps mode 0600.
    mkdir((dir_ + "/private").c_str(), 0700);
    std::string target = dir_ + "/private/settings.ini";
    write_file(target, old_text);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    std::remove((dir_ + "/config.ini").c_str());
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/config.ini").c_str()), 0);
    r = run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    struct stat st;
    ASSERT_EQ(lstat((dir_ + "/config.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(has(read_file(target), new_text)) << read_file(target);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HostStartup, DeveloperOutputFilesAreNeverWrittenThroughALink) {
    std::string exe = install(kTestHost);
    fast_config(dir_);
    write_file(dir_ + "/other.txt", "precious");
    const char *outputs[] = {"TALVEX_STATE_TRACE", "TALVEX_WRAM_TRACE_FILE", "TALVEX_DSPOUT"};
    std::vector<std::string> env = {"TALVEX_RUN_FRAMES=2"};
    for (const char *name : outputs) {
        std::string link = dir_ + "/" + name + ".out";
        ASSERT_EQ(symlink((dir_ + "/other.txt").c_str(), link.c_str()), 0);
        env.push_back(std::string(name) + "=" + link);
    }
    ExeRun r = run(exe, {kGuestRom}, env);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "STATE_TRACE: cannot open " + dir_ + "/TALVEX_STATE_TRACE.out")) << r.output;
    EXPECT_EQ(read_file(dir_ + "/other.txt"), "precious");

    // A plain path still gets its file.
    ASSERT_EQ(run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=2", "TALVEX_WRAM_TRACE_FILE=wram.json"}).status, 0);
    EXPECT_TRUE(has(read_file(dir_ + "/wram.json"), "{\"f\":1,"));
}

TEST_F(HostStartup, TheWriteProbeNeverFollowsAPlantedLink) {
    std::string exe = install(kTestHost, "bin");
    write_file(dir_ + "/other.txt", "precious");
    // A link at the name older builds probed with is another's: never
    // written through, never removed.
    ASSERT_EQ(symlink((dir_ + "/other.txt").c_str(), (dir_ + "/bin/.talvex_write_probe").c_str()), 0);
    mkdir((dir_ + "/work").c_str(), 0755);
    ExeRun r = run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=1"}, dir_ + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "] config dir anchored: " + dir_ + "/bin (exe-dir anchor: ok)\n")) << r.output;
    EXPECT_EQ(read_file(dir_ + "/other.txt"), "precious");
    struct stat link {};
    EXPECT_TRUE(lstat((dir_ + "/bin/.talvex_write_probe").c_str(), &link) == 0 && S_ISLNK(link.st_mode));

    // A probe file left behind by a crash (or a running older build's)
    // does not stop anchoring, and stays as it is.
    std::remove((dir_ + "/bin/.talvex_write_probe").c_str());
    write_file(dir_ + "/bin/.talvex_write_probe", "left");
    r = run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=1"}, dir_ + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "] config dir anchored: " + dir_ + "/bin (exe-dir anchor: ok)\n")) << r.output;
    EXPECT_EQ(read_file(dir_ + "/bin/.talvex_write_probe"), "left");
}

// The names in `folder` that begin as a write probe's.
std::vector<std::string> probes_in(const std::string &folder) {
    std::vector<std::string> probes;
    for (const std::string &name : folder_names(folder))
        if (name.rfind(".talvex_write_probe", 0) == 0) probes.push_back(name);
    return probes;
}

// The probe as one process makes it, among files of other processes'
// names: the name older builds all used (a running older copy's probe), a
// name after another process id (another copy's, held mid-probe), and a
// link at the very name this process would take first (left by a crash of
// an earlier process of this id, or a copy in another pid namespace). The
// folder takes files, every file of another stays as it was, and the probe
// leaves nothing behind.
TEST(HostStartupProbe, TheProbeLeavesEveryOtherProcesssProbeAsItIs) {
    const std::string dir = make_temp_dir("talvex_probe_");
    const std::string own = dir + "/.talvex_write_probe-" + std::to_string(getpid());
    const std::string other = dir + "/.talvex_write_probe-" + std::to_string(getpid() + 1);
    write_file(dir + "/precious.txt", "precious");
    write_file(dir + "/.talvex_write_probe", "older build's");
    write_file(other, "another copy's");
    ASSERT_EQ(symlink((dir + "/precious.txt").c_str(), own.c_str()), 0);
    const std::vector<std::string> before = probes_in(dir);
    exe_dir_set_override(dir.c_str());
    EXPECT_TRUE(exe_dir_writable());
    exe_dir_set_override(nullptr);
    EXPECT_EQ(probes_in(dir), before);
    EXPECT_EQ(read_file(dir + "/.talvex_write_probe"), "older build's");
    EXPECT_EQ(read_file(other), "another copy's");
    EXPECT_EQ(read_file(dir + "/precious.txt"), "precious");
    struct stat link {};
    EXPECT_TRUE(lstat(own.c_str(), &link) == 0 && S_ISLNK(link.st_mode));
    remove_tree(dir);
}

// Copies of the game started together from one install folder, their
// probes overlapping: two copies are held by the stop switch with their
// probes made while a third starts, then go on one after the other (the
// first once the second's probe is gone, while the second runs on). No
// copy is told the folder is not writable (each then keeps its reports and
// settings where it was started), no copy removes another's probe, each
// removes its own, and a probe of the name older builds used stays.
TEST(HostStartupProbe, CopiesStartedTogetherEachProbeTheInstallFolderWithANameOfTheirOwn) {
    HostSandbox box;
    // No check looks at the picture: the dummy video driver keeps each start short.
    box.write("config.ini", std::string(kDummyVideoConfig) + "[Sound]\nEnableAudio = 0\n");
    box.write(".talvex_write_probe", "older build's");
    const std::string rom = "host_frame_counter.sfc";
    const std::vector<std::string> held_env = {"TALVEX_RUN_FRAMES=2", "TALVEX_TEST_STOP_AT=write probe: made",
                                               kDummyVideo};
    HostCopy first(box, "first", held_env, rom);
    HostCopy second(box, "second", held_env, rom);
    const int first_pid = first.wait_stopped();
    ASSERT_GT(first_pid, 0) << first.output();
    const int second_pid = second.wait_stopped();
    ASSERT_GT(second_pid, 0) << second.output();
    const std::vector<std::string> held_probes = probes_in(box.dir());
    EXPECT_EQ(held_probes.size(), 3u) << folder_listing(box.dir());
    HostRunResult third = box.run({"--rom", guest_rom(rom)}, {"TALVEX_RUN_FRAMES=2", kDummyVideo});
    const std::vector<std::string> after_third = probes_in(box.dir());
    kill(second_pid, SIGCONT);
    bool second_probed = false;
    for (int tries = 0; tries < 12000 && !second_probed; tries++) {
        second_probed = probes_in(box.dir()).size() < held_probes.size() || has(second.output(), "exit: ");
        if (!second_probed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(first_pid, SIGCONT);
    const int second_status = second.finish();
    const int first_status = first.finish();
    SCOPED_TRACE("first copy:\n" + first.output() + "second copy:\n" + second.output() + "third copy:\n" +
                 third.output + "folder:\n" + folder_listing(box.dir()));
    ASSERT_EQ(first_status, 0);
    ASSERT_EQ(second_status, 0);
    ASSERT_EQ(third.status, 0);
    EXPECT_EQ(after_third, held_probes) << "the third copy touched a held copy's probe";
    for (const std::string &output : {first.output(), second.output(), third.output}) {
        EXPECT_FALSE(has(output, "is not writable"));
        EXPECT_TRUE(has(output, "[Launcher] Config/saves anchored to '" + box.dir() + "/'.\n"));
    }
    EXPECT_EQ(probes_in(box.dir()), std::vector<std::string>{".talvex_write_probe"});
    EXPECT_EQ(box.read(".talvex_write_probe"), "older build's");
}

TEST_F(HostStartup, BadRomsGiveAMessageAndExitOne) {
    std::string exe = install(kTestHost);
    fast_config(dir_);
    write_file(dir_ + "/empty.sfc", "");
    mkdir((dir_ + "/folder.sfc").c_str(), 0755);
    ASSERT_EQ(mkfifo((dir_ + "/pipe.sfc").c_str(), 0600), 0);
    struct Case {
        std::string rom;
        std::string reason;
    } cases[] = {
        {dir_ + "/missing.sfc", "The file does not exist or cannot be opened."},
        {dir_ + "/empty.sfc", "The file is empty (0 bytes)."},
        {dir_ + "/folder.sfc", "This is a folder, not a ROM file."},
        {dir_ + "/pipe.sfc", "This is not a regular file."},  // must not block on the pipe
    };
    // The failure names the file and says why, and rom.cfg keeps the ROM it
    // named before rather than the one that failed.
    write_file(dir_ + "/rom.cfg", kGuestRom + "\n");
    for (const Case &c : cases) {
        ExeRun r = run(exe, {"--rom", c.rom});
        EXPECT_EQ(r.status, 1) << c.rom << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "[Launcher] ROM unreadable: '" + c.rom + "'\n[Launcher] " + c.reason + "\n"))
            << r.output;
        EXPECT_TRUE(has(r.output, "[Launcher] Warning: continuing anyway with an unverified ROM\n"));
        EXPECT_TRUE(has(r.output, "Error: unable to load rom: " + c.rom + ": " + c.reason + "\n")) << r.output;
        EXPECT_EQ(read_file(dir_ + "/rom.cfg"), kGuestRom + "\n");
    }
    // A file that reads but makes no console: the console's own sentence.
    write_file(dir_ + "/notes.sfc", "just some text\n");
    ExeRun text = run(exe, {"--rom", dir_ + "/notes.sfc"});
    EXPECT_EQ(text.status, 1) << text.output;
    EXPECT_TRUE(has(text.output, "Error: unable to load rom: " + dir_ + "/notes.sfc: ")) << text.output;
    EXPECT_FALSE(has(text.output, "Error: unable to load rom\n"));
    EXPECT_EQ(read_file(dir_ + "/rom.cfg"), kGuestRom + "\n");
    // No ROM remembered before: the failed one is not remembered either.
    std::remove((dir_ + "/rom.cfg").c_str());
    EXPECT_EQ(run(exe, {"--rom", dir_ + "/empty.sfc"}).status, 1);
    struct stat st;
    EXPECT_NE(stat((dir_ + "/rom.cfg").c_str(), &st), 0);
    // No ROM anywhere: rom.cfg is empty and no dialog can open.
    ExeRun r = run(exe, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "[Launcher] No ROM selected - exiting.\n")) << r.output;
    EXPECT_TRUE(has(r.output, "\nYou must legally own a copy of Quorvane.\n"));
}

// A ROM path longer than the 1,023 bytes the host keeps is refused with that
// reason, from the command line and from rom.cfg, and never remembered cut.
TEST_F(HostStartup, OverlongRomPathIsRefusedAndNotRemembered) {
    std::string exe = install(kTestHost);
    fast_config(dir_);
    std::string folder = dir_;
    for (int i = 0; i < 5; i++) {
        folder += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    std::string rom = folder + "/game.sfc";
    ASSERT_GT(rom.size(), 1023u);
    write_file(rom, read_file(kGuestRom));
    ExeRun r = run(exe, {"--rom", rom}, {"TALVEX_RUN_FRAMES=1"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "[Launcher] ROM path is too long (" + std::to_string(rom.size()) + " bytes; at most 1023)"))
        << r.output;
    EXPECT_FALSE(has(r.output, "does not exist")) << r.output;
    EXPECT_FALSE(path_exists(dir_ + "/rom.cfg"));

    write_file(dir_ + "/rom.cfg", rom + "\n");
    r = run(exe, {}, {"TALVEX_RUN_FRAMES=1"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "[Launcher] Warning: " + dir_ + "/rom.cfg is ignored: its path is longer than 1023 bytes\n"))
        << r.output;
    EXPECT_FALSE(has(r.output, "ROM unreadable")) << r.output;
}

// From a working folder longer than 1,023 bytes a relative path cannot be
// made absolute; kept as given it would be read against the executable's
// folder, where start-up moves, and load, remember or delete another file
// of the same name there. It is refused with the reason instead.
TEST_F(HostStartup, RelativePathsFromAnOverlongWorkingFolderAreRefused) {
    std::string exe = install(kTestHost);
    fast_config(dir_);
    std::string folder = dir_;
    for (int i = 0; i < 5; i++) {
        folder += "/" + std::string(200, 'w');
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    // The same names beside the executable: what the old reading picked up.
    for (const std::string &dir : {folder, dir_}) {
        write_file(dir + "/game.sfc", read_file(kGuestRom));
        write_file(dir + "/resume.sav", "state");
        write_file(dir + "/other.ini", "[General]\nDisableFrameDelay = 1\n");
    }
    struct Case {
        std::vector<std::string> args;
        const char *refused;
    } cases[] = {
        {{"game.sfc"}, "<rom> game.sfc: "},
        {{"--rom", "game.sfc"}, "--rom game.sfc: "},
        {{"--resume-state", "resume.sav", kGuestRom}, "--resume-state resume.sav: "},
        {{"--config", "other.ini", kGuestRom}, "--config other.ini: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refused);
        ExeRun r = run(exe, c.args, {"TALVEX_RUN_FRAMES=1"}, folder);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_TRUE(has(r.output, std::string(c.refused) + "the path cannot be made absolute: the working folder's path is " +
                                      std::to_string(folder.size()) + " bytes long, more than the 1023 a path may have"))
            << r.output;
        EXPECT_FALSE(has(r.output, "rom loaded")) << r.output;
        EXPECT_FALSE(path_exists(dir_ + "/rom.cfg"));
        EXPECT_TRUE(path_exists(dir_ + "/resume.sav"));
        // The refusal's report goes beside the executable, not where it was run.
        EXPECT_TRUE(path_exists(dir_ + "/last_run_report.json"));
        EXPECT_FALSE(path_exists(folder + "/last_run_report.json"));
    }
}


// Start-up failures reach a player who started the game from a desktop: the
// error box is shown (SDL hands it to zenity, stood in for here by a script
// that keeps its arguments), with the text broken into lines that fit the
// box, so the reason after a long path is not lost off the screen's edge.
class HostErrorBox : public XvfbTest {
protected:
    // The text of the box the stand-in zenity was asked to show, "" for none.
    static std::string box_text(const HostSandbox &box) {
        std::string args = box.read("zenity_args.txt");
        const std::string sep = "\n--arg--\n";
        size_t at = args.find("--text" + sep);
        if (at == std::string::npos) return "";
        at += 6 + sep.size();
        return args.substr(at, args.find(sep, at) - at);
    }
};

TEST_F(HostErrorBox, FailuresAreShownWrappedToTheBox) {
    struct Case {
        const char *name;
        bool audio;  // the sound device fails; else the ROM is empty
    } cases[] = {{"empty ROM at a long path", false}, {"no sound device", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostSandbox box;
        box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Graphics]\nRenderer = software\n[Sound]\n"
                                "EnableAudio = 1\n");
        ASSERT_EQ(mkdir((box.dir() + "/bin").c_str(), 0755), 0);
        // It also warns on standard error, as zenity does on most desktops.
        box.write("bin/zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--arg--\\n' \"$a\"; done >> " + box.dir() +
                                    "/zenity_args.txt\necho '(zenity:1): dconf-WARNING **: failed to commit changes' >&2\n");
        ASSERT_EQ(chmod((box.dir() + "/bin/zenity").c_str(), 0755), 0);
        std::string rom = guest_rom("host_frame_counter.sfc");
        if (!c.audio) {
            rom = box.dir() + "/" + std::string(120, 'r') + ".sfc";
            box.write(rom.substr(box.dir().size() + 1), "");
        }
        std::vector<std::string> env = {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=1",
                                        "PATH=" + box.dir() + "/bin:" + std::getenv("PATH")};
        if (c.audio) {
            env.push_back("SDL_AUDIODRIVER=disk");
            env.push_back("SDL_DISKAUDIOFILE=" + box.dir() + "/missing/folder/sound.raw");
        }
        HostRunResult r = box.run({rom}, env);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_FALSE(has(r.output, "dconf-WARNING")) << "the box's helper wrote to the terminal\n" << r.output;
        std::string expected = c.audio ? "Failed to open audio device: "
                                       : "unable to load rom: " + rom + ": The file is empty (0 bytes).";
        // The sound case also says how to play anyway, naming the file.
        std::string advice = "To play without sound, set EnableAudio = false in the [Sound] section of " + box.dir() +
                             "/config.ini.";
        if (c.audio) {
            EXPECT_TRUE(has(r.output, "\nFailed to open audio device: ")) << r.output;
            EXPECT_TRUE(has(r.output, "\n\n" + advice + "\n")) << r.output;
        }
        std::string text = box_text(box);
        ASSERT_FALSE(text.empty()) << r.output;
        std::string joined;
        for (size_t at = 0, end; at <= text.size(); at = end + 1) {
            end = std::min(text.find('\n', at), text.size());
            EXPECT_LE(end - at, 72u) << text;
            joined += text.substr(at, end - at);
        }
        std::string compact = expected;
        compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
        joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
        EXPECT_EQ(joined.substr(0, compact.size()), compact) << text;
        advice.erase(std::remove(advice.begin(), advice.end(), ' '), advice.end());
        EXPECT_EQ(has(joined, advice), c.audio) << text;
    }
}

// While the box of a start that failed waits for the player, a quit from
// outside (SIGTERM from a kill or the session's end, SIGHUP from the
// terminal closing, SIGQUIT from Ctrl+\ in it) ends the program and takes its box with it. SDL's own
// SIGTERM handler only queued a quit event that no one read: the program
// and its box stayed until the player closed the box.
TEST_F(HostErrorBox, QuitFromOutsideEndsTheProgramAndItsBox) {
    for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        HostSandbox box;
        box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
        box.write("empty.sfc", "");
        ASSERT_EQ(mkdir((box.dir() + "/bin").c_str(), 0755), 0);
        // The stand-in box names itself and stays until it is ended.
        box.write("bin/zenity", "#!/bin/sh\necho $$ > " + box.dir() + "/box.pid.new\nmv " + box.dir() +
                                    "/box.pid.new " + box.dir() + "/box.pid\nexec sleep 600\n");
        ASSERT_EQ(chmod((box.dir() + "/bin/zenity").c_str(), 0755), 0);
        std::atomic<bool> ended{false};
        HostRunResult r;
        std::thread host([&] {
            r = box.run({box.dir() + "/empty.sfc"}, {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11",
                                                     "PATH=" + box.dir() + "/bin:" + std::getenv("PATH")});
            ended = true;
        });
        auto wait_for = [](const std::function<bool()> &done, int seconds) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (!done()) {
                if (std::chrono::steady_clock::now() >= give_up) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return true;
        };
        const bool shown = wait_for([&] { return box.exists("box.pid"); }, 300);
        const int box_pid = shown ? std::atoi(box.read("box.pid").c_str()) : 0;
        // The host is the process of its copy whose parent is not another.
        const std::vector<int> hosts = processes_running(box.executable());
        int host_pid = 0;
        for (int pid : hosts)
            if (std::find(hosts.begin(), hosts.end(), process_parent(pid)) == hosts.end()) host_pid = pid;
        if (host_pid > 0) kill(host_pid, signal_number);
        auto box_gone = [&] {
            const std::string stat = read_file("/proc/" + std::to_string(box_pid) + "/stat");
            return stat.empty() || stat.find(") Z") != std::string::npos;
        };
        const bool quit = shown && wait_for([&] { return ended && box_gone(); }, 120);
        const std::string threads = quit ? "" : "threads:\n" + box.threads();
        // What a failed wait leaves running is ended by its id.
        if (box_pid > 0 && !box_gone()) kill(box_pid, SIGKILL);
        host.join();
        ASSERT_TRUE(shown) << r.output;
        EXPECT_GT(host_pid, 0);
        EXPECT_TRUE(quit) << (ended ? "the box stayed" : "the program stayed") << "\n" << r.output << threads;
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r.output, "Error: unable to load rom: " + box.dir() + "/empty.sfc: ")) << r.output;
    }
}

TEST_F(HostStartup, StaleRememberedRomIsRefusedWithoutADialog) {
    std::string exe = install(kTestHost);
    fast_config(dir_);
    write_file(dir_ + "/rom.cfg", dir_ + "/deleted.sfc\n");
    ExeRun r = run(exe, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "[Launcher] ROM unreadable: '" + dir_ + "/deleted.sfc'\n")) << r.output;
    EXPECT_FALSE(has(r.output, "continuing anyway"));
    EXPECT_TRUE(has(r.output, "[Launcher] No ROM selected - exiting.\n"));
}

TEST_F(HostStartup, UnwritableExecutableFolderKeepsTheWorkingFolder) {
    std::string exe = install(kTestHost, "bin");
    // The folder refuses the probe file, for every user, root included.
    mkdir((dir_ + "/work").c_str(), 0755);
    ExeRun r = run(exe, {kGuestRom}, probe_refused_env({"TALVEX_RUN_FRAMES=1"}), dir_ + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[Launcher] Executable directory '" + dir_ +
                                  "/bin/' is not writable; config and saves stay in the current directory.\n"));
    EXPECT_TRUE(has(r.output, "] config dir anchored: " + dir_ + "/work (exe-dir anchor: declined)\n"));
    EXPECT_TRUE(path_exists(dir_ + "/work/config.ini"));
    EXPECT_TRUE(path_exists(dir_ + "/work/saves"));
    EXPECT_FALSE(path_exists(dir_ + "/bin/config.ini"));
    // The report joins them.
    EXPECT_TRUE(path_exists(dir_ + "/work/last_run_report.json"));
    EXPECT_FALSE(path_exists(dir_ + "/bin/last_run_report.json"));
}

// Where the executable's folder takes no files (a system-wide install) the
// reports, a crash's copy and core file included, land in the working
// folder in every start mode, and the log names it. Root writes anywhere,
// so as root the program runs as another user.
TEST_F(HostStartup, ReportsGoToTheWorkingFolderWhereTheExecutablesFolderTakesNoFiles) {
    std::vector<std::string> runner;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed to run as another user";
        if (!getpwnam("nobody")) GTEST_SKIP() << "no user 'nobody' to run as";
        runner = {"--reuid=nobody", "--regid=" + std::to_string(getpwnam("nobody")->pw_gid), "--clear-groups"};
    }
    std::string exe = install(kTestHost, "bin");
    const std::string work = dir_ + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
    ASSERT_EQ(chmod(work.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir_ + "/bin").c_str(), 0555), 0);
    fast_config(work);
    struct Case {
        const char *name;
        std::vector<std::string> args, env;
        int status;
        bool crash;
    } cases[] = {
        {"--config, abort", {"--config", work + "/config.ini", kGuestRom}, {"TALVEX_TEST_ABORT=3"}, 134, true},
        {"--config, normal exit", {"--config", work + "/config.ini", kGuestRom}, {}, 0, false},
        {"no --config, abort", {kGuestRom}, {"TALVEX_TEST_ABORT=3"}, 134, true},
        {"refused command line", {"--frobnicate"}, {}, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string &name : folder_names(work))
            if (name != "config.ini") std::remove((work + "/" + name).c_str());
        std::vector<std::string> args = runner;
        args.push_back(exe);
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env = c.env;
        env.push_back("TALVEX_RUN_FRAMES=10");
        ExeRun r = runner.empty() ? run(exe, c.args, env, work) : run("/usr/bin/setpriv", args, env, work);
        ASSERT_EQ(r.status, c.status) << r.output;
        EXPECT_FALSE(has(r.output, "[post_mortem] cannot write")) << r.output;
        std::string report = read_file(work + "/last_run_report.json");
        EXPECT_TRUE(has(report, c.crash ? "\"reason\": \"signal\"" : "\"reason\": \"atexit\"")) << r.output;
        if (c.status != 2) {
            EXPECT_TRUE(has(r.output, "] post_mortem: reports go to " + work + "\n")) << r.output;
        }
        int copies = 0, dumps = 0;
        for (const std::string &name : folder_names(work)) {
            copies += name.rfind("crash_report_", 0) == 0;
            dumps += name.rfind("crash_minidump_", 0) == 0;
        }
        EXPECT_EQ(copies, c.crash ? 1 : 0);
        EXPECT_EQ(dumps, c.crash ? 1 : 0);
        EXPECT_EQ(folder_names(dir_ + "/bin"), std::vector<std::string>{"talvex_testhost"});
    }
}

// A full executable folder (a small file system mounted over it in a
// private mount namespace, holding the executable and one page more): the
// probe file fits there, the reports do not. No empty or cut report is left
// in it; each goes whole to the next folder that takes it, and the log
// names the file that could not be written, why, and where the report went
// instead: the working folder under --config; in a normal start, where the
// working folder is the executable's, the per-user state folder
// ($XDG_STATE_HOME, else ~/.local/state), else the user's own folder in the
// temporary folder.
TEST_F(HostStartup, ReportsThatDoNotFitBesideTheExecutableGoWholeToAFolderThatTakesThem) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system over the executable's folder needs root";
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is needed for a private mount namespace";
    const std::string bin = dir_ + "/bin", work = dir_ + "/work";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    // $0 the folder, $1 the executable to copy in, the program's arguments
    // after it; what the folder holds at the end goes to <folder>.after.
    const std::string script = "set -e\n"
                               "pages=$(( ($(stat -c %s \"$1\") + 4095) / 4096 + 1 ))\n"
                               "mount -t tmpfs -o size=$((pages * 4096)) tmpfs \"$0\"\n"
                               "cp \"$1\" \"$0/\"\n"
                               "shift\n"
                               "set +e\n"
                               "\"$0/talvex_testhost\" \"$@\"\n"
                               "status=$?\n"
                               "find \"$0\" -mindepth 1 -printf '%P %s\\n' > \"$0.after\"\n"
                               "exit $status\n";
    ExeRun probe = run("/usr/bin/unshare", {"-m", "sh", "-c", "mount -t tmpfs -o size=4096 tmpfs \"$0\"", bin});
    if (probe.status != 0) GTEST_SKIP() << "this machine lets no test mount a file system: " << probe.output;
    fast_config(work);
    // A file where the state folder's parent would be: no folder can be made there.
    write_file(dir_ + "/file", "");
    const std::vector<std::string> config = {"--config", work + "/config.ini", kGuestRom}, normal = {kGuestRom};
    const std::string state = dir_ + "/state", home = dir_ + "/home", temp = dir_ + "/temp";
    const std::string own_temp = temp + "/talvex-" + std::to_string(geteuid());
    struct Case {
        const char *name;
        std::vector<std::string> args, env;
        int status;
        const char *reason;
        std::string landed;     // the folder the report goes to
        const char *landed_as;  // as the log names it
    } cases[] = {
        {"--config, abort", config, {"TALVEX_TEST_ABORT=3"}, 134, "signal", work, "the working folder"},
        {"--config, normal exit", config, {}, 0, "atexit", work, "the working folder"},
        {"normal start, abort", normal, {"TALVEX_TEST_ABORT=3", "XDG_STATE_HOME=" + state + "/"}, 134, "signal",
         state + "/talvex", "the per-user state folder"},
        {"normal start, no XDG_STATE_HOME", normal, {"XDG_STATE_HOME="}, 0, "atexit",
         home + "/.local/state/talvex", "the per-user state folder"},
        {"normal start, a state folder that cannot be made", normal, {"XDG_STATE_HOME=" + dir_ + "/file/state"}, 0,
         "atexit", own_temp, "the temporary folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string &name : folder_names(work))
            if (name != "config.ini") remove_tree(work + "/" + name);
        for (const std::string &folder : {state, home, temp}) remove_tree(folder);
        ASSERT_EQ(mkdir(temp.c_str(), 01777), 0);
        std::vector<std::string> env = c.env;
        env.insert(env.end(), {"TALVEX_RUN_FRAMES=10", "HOME=" + home, "TMPDIR=" + temp});
        std::vector<std::string> args = {"-m", "sh", "-c", script, bin, kTestHost};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ExeRun r = run("/usr/bin/unshare", args, env, work);
        ASSERT_EQ(r.status, c.status) << r.output;
        ASSERT_TRUE(has(r.output, "] post_mortem: reports go to " + bin + "\n")) << r.output;

        std::istringstream after(read_file(bin + ".after"));
        for (std::string line; std::getline(after, line);) {
            for (const char *report : {"last_run_report", "crash_report_", "crash_minidump_"})
                EXPECT_NE(line.rfind(report, 0), 0u) << "left in the executable's folder: " << line;
        }
        EXPECT_TRUE(has(r.output, "[post_mortem] cannot write " + bin + "/last_run_report.json: " +
                                      std::strerror(ENOSPC) + "; the cut file is removed\n"))
            << r.output;
        EXPECT_TRUE(has(r.output, std::string("[post_mortem] report written to ") + c.landed_as + " instead: " +
                                      c.landed + "/last_run_report.json\n"))
            << r.output;
        const std::string text = read_file(c.landed + "/last_run_report.json");
        JsonValue report;
        std::string error;
        ASSERT_TRUE(json_parse(text, &report, &error)) << error << "\n" << text;
        EXPECT_EQ(report["reason"].text, c.reason);
        EXPECT_EQ(report["threads"].kind, JsonValue::Array);
        std::vector<std::string> copies;
        for (const std::string &name : folder_names(c.landed))
            if (name.rfind("crash_report_", 0) == 0) copies.push_back(name);
        ASSERT_EQ(copies.size(), c.status ? 1u : 0u);
        if (!copies.empty()) {
            EXPECT_TRUE(read_file(c.landed + "/" + copies[0]) == text);
            EXPECT_TRUE(has(r.output, "[post_mortem] crash report preserved: " + c.landed + "/" + copies[0] + "\n"))
                << r.output;
        }
    }
}

// The install folder's name is anyone's to choose: the lines that name it
// show its control bytes, C0 and C1, raw or in UTF-8, as '?', and keep
// other UTF-8 whole.
TEST_F(HostStartup, InstallFolderNamesReachTheTerminalWithoutControlBytes) {
    const std::string folder = "gamé\033]0;x\007\302\2332J\233c";
    std::string exe = install(kTestHost, folder);
    fast_config(dir_ + "/" + folder);
    ExeRun r = run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string shown = dir_ + "/gamé?]0;x??2J?c";
    EXPECT_TRUE(has(r.output, "[Launcher] Config/saves anchored to '" + shown + "/'.\n")) << r.output;
    EXPECT_TRUE(has(r.output, "] config dir anchored: " + shown + " (exe-dir anchor: ok)\n")) << r.output;
    EXPECT_TRUE(has(r.output, "[Keybinds] Wrote " + shown + "/keybinds.ini\n")) << r.output;
    EXPECT_TRUE(has(r.output, "] post_mortem: reports go to " + shown + "\n")) << r.output;
    EXPECT_EQ(r.output.find("\xc2\x9b"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\233c"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\x1b"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\x07"), std::string::npos) << r.output;
    EXPECT_TRUE(path_exists(dir_ + "/" + folder + "/keybinds.ini"));
}

TEST_F(HostStartup, ConfigFoundInAFolderAbove) {
    std::string exe = install(kTestHost, "bin");
    mkdir((dir_ + "/a").c_str(), 0755);
    mkdir((dir_ + "/a/b").c_str(), 0755);
    fast_config(dir_ + "/a");
    ExeRun r = run(exe, {kGuestRom}, probe_refused_env({"TALVEX_RUN_FRAMES=1"}), dir_ + "/a/b");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Found config.ini in " + dir_ + "/a\n")) << r.output;
    EXPECT_TRUE(has(r.output, "] config dir anchored: " + dir_ + "/a (exe-dir anchor: declined)\n"));
    EXPECT_FALSE(path_exists(dir_ + "/a/b/config.ini"));
}

TEST_F(HostStartup, DefaultConfigGoesBesideTheProgramWhenTheWorkingFolderRefusesIt) {
    std::string exe = install(kTestHost, "bin");
    // Anchoring is declined (the folder refuses the probe). No file can be
    // created in /proc, for any user, root included: the working folder
    // refuses config.ini.
    ExeRun r = run(exe, {kGuestRom}, probe_refused_env({"TALVEX_RUN_FRAMES=1"}), "/proc", false, true);
    ASSERT_EQ(r.status, 0) << r.output << r.err;
    EXPECT_TRUE(has(r.output, "[config.ini] Generated " + dir_ + "/bin/config.ini\n")) << r.output;
    EXPECT_TRUE(has(r.err, "] config dir anchored: " + dir_ + "/bin (exe-dir anchor: declined)\n")) << r.err;
    EXPECT_EQ(read_file(dir_ + "/bin/config.ini"),
              read_file(std::string(TALVEX_SOURCE_DIR) + "/tests/data/host/default_config.ini"));

    // Neither folder takes it (the program folder's config.ini is a link
    // into /proc): a warning on standard error, and start-up goes on with
    // the built-in defaults.
    std::remove((dir_ + "/bin/config.ini").c_str());
    ASSERT_EQ(symlink("/proc/talvex_none/config.ini", (dir_ + "/bin/config.ini").c_str()), 0);
    r = run(exe, {kGuestRom}, probe_refused_env({"TALVEX_RUN_FRAMES=1"}), "/proc", false, true);
    ASSERT_EQ(r.status, 0) << r.output << r.err;
    EXPECT_TRUE(has(r.err, "Warning: could not write default config.ini to " + dir_ + "/bin/config.ini\n")) << r.err;
    EXPECT_FALSE(has(r.output, "Warning")) << r.output;
    EXPECT_TRUE(has(r.err, "] config dir anchored: /proc (exe-dir anchor: declined)\n")) << r.err;

    // Started through a link in another folder, the file goes beside the
    // executable itself, where its keybinds.ini and rom.cfg are.
    std::remove((dir_ + "/bin/config.ini").c_str());
    mkdir((dir_ + "/links").c_str(), 0755);
    ASSERT_EQ(symlink("../bin/talvex_testhost", (dir_ + "/links/talvex_testhost").c_str()), 0);
    r = run(dir_ + "/links/talvex_testhost", {kGuestRom}, probe_refused_env({"TALVEX_RUN_FRAMES=1"}), "/proc", false,
            true);
    ASSERT_EQ(r.status, 0) << r.output << r.err;
    EXPECT_TRUE(has(r.output, "[config.ini] Generated " + dir_ + "/bin/config.ini\n")) << r.output;
    EXPECT_FALSE(path_exists(dir_ + "/links/config.ini"));
}

// keybinds.ini is found by the executable's real folder, as the launcher
// finds it, whatever path started the program: a relative one with a folder
// in it, from another working folder (the start then moves into the
// executable's folder), or a link in another folder. The player's keys
// play and the file stays as written; one that cannot be read or written
// is said at start with its path and the reason, and the default keys play.
TEST_F(HostStartup, KeybindsIniIsFoundBesideTheRealExecutable) {
    install(kTestHost, "game");
    mkdir((dir_ + "/links").c_str(), 0755);
    ASSERT_EQ(symlink("../game/talvex_testhost", (dir_ + "/links/talvex_testhost").c_str()), 0);
    write_file(dir_ + "/game/config.ini",
               "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n[KeyMap]\nDisplayPerf = f, x, k\n");
    const std::string keys = dir_ + "/game/keybinds.ini", players = "[player1]\na = K\n";
    const std::string player_keys = "config.ini:6: k, DisplayPerf's key, is also player 1's A in keybinds.ini; every A also shows or "
                                    "hides the frame rate\n";
    const std::string default_keys = "config.ini:6: x, DisplayPerf's key, is also player 1's A in keybinds.ini; every A also shows or "
                                     "hides the frame rate\n";
    const uid_t player = 65534;
    // What stands at keybinds.ini (kind, size, mode, owner) and what it holds.
    auto keys_entry = [&] {
        const std::string listing = folder_listing(dir_ + "/game");
        const size_t at = listing.find("keybinds.ini ");
        if (at == std::string::npos) return std::string();
        return listing.substr(at, listing.find('\n', at) - at) + "\n" + read_file(keys);
    };
    struct Case {
        const char *what, *program;
        std::function<void()> plant;
        bool as_player;  // run as another user, who cannot read a file of root's
        std::string said, keys_used;
    } cases[] = {
        {"a relative path with a folder in it", "game/talvex_testhost", [&] { write_file(keys, players); }, false,
         "[Keybinds] Loaded " + keys + "\n", player_keys},
        {"a link in another folder", "links/talvex_testhost", [&] { write_file(keys, players); }, false,
         "[Keybinds] Loaded " + keys + "\n", player_keys},
        {"none yet: the default file is written", "game/talvex_testhost", [] {}, false,
         "[Keybinds] Wrote " + keys + "\n", default_keys},
        {"a folder at its name", "game/talvex_testhost", [&] { mkdir(keys.c_str(), 0755); }, false,
         "[Keybinds] Cannot read " + keys + " (not a regular file); the default keys are used\n", default_keys},
        {"a link into a missing folder", "game/talvex_testhost",
         [&] { EXPECT_EQ(symlink((dir_ + "/gone/keybinds.ini").c_str(), keys.c_str()), 0); }, false,
         "[Keybinds] Cannot write " + keys + " (" + std::strerror(ENOENT) + "); the default keys are used\n",
         default_keys},
        {"a file of root's that the player cannot read", "game/talvex_testhost",
         [&] {
             write_file(keys, players);
             EXPECT_TRUE(chown_tree(dir_, player, player));
             EXPECT_EQ(lchown(keys.c_str(), 0, 0), 0);
             EXPECT_EQ(chmod(keys.c_str(), 0600), 0);
         },
         true, "[Keybinds] Cannot read " + keys + " (" + std::strerror(EACCES) + "); the default keys are used\n",
         default_keys},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.as_player && (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)) {
            std::printf("skipped: %s needs root and setpriv to run as another user\n", c.what);
            continue;
        }
        remove_tree(keys);
        c.plant();
        const std::string before = keys_entry();
        if (c.as_player)
            runner_ = {"/usr/bin/setpriv", "--reuid=" + std::to_string(player), "--regid=" + std::to_string(player),
                       "--clear-groups", "--"};
        ExeRun r = run(c.program, {kGuestRom}, {"TALVEX_RUN_FRAMES=1"}, dir_);
        runner_.clear();
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "[Launcher] Config/saves anchored to '" + dir_ + "/game/'.\n")) << r.output;
        EXPECT_TRUE(has(r.output, c.said)) << r.output;
        EXPECT_TRUE(has(r.output, c.keys_used)) << r.output;
        EXPECT_FALSE(has(r.output, c.keys_used == player_keys ? default_keys : player_keys)) << r.output;
        EXPECT_FALSE(path_exists(dir_ + "/game/game")) << "nothing goes below the working folder's own name";
        if (before.empty()) {
            EXPECT_TRUE(has(read_file(keys), "[player1]\na       = X\n")) << read_file(keys);
        } else {
            EXPECT_FALSE(has(r.output, "[Keybinds] Wrote")) << r.output;
            EXPECT_EQ(keys_entry(), before) << "keybinds.ini stays as it was";
        }
    }
}

// With standard error going nowhere the log file takes it, but an answer
// the caller asked for (--help, -h) still goes to the standard output given;
// a refusal is an error and joins the log.
TEST_F(HostStartup, DetachedStandardErrorGoesToTheLogFile) {
    std::string exe = install(kTestHost);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string answer;  // on the standard output given, "" for none
        std::string logged;  // in the log file as well as the start's lines, "" for nothing more
    } cases[] = {
        {{"--help"}, 0, "usage: " + exe + " [options] [<rom>]\n\n  <rom>", ""},
        {{"-h"}, 0, "  --help, -h            this message.\n", ""},
        {{"--frobnicate"}, 2, "", "unknown option: --frobnicate\n\nusage: " + exe},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        ExeRun r = run(exe, c.args, {}, "", true);
        EXPECT_EQ(r.status, c.status);
        std::string log = read_file(exe + ".log");
        EXPECT_TRUE(has(log, "] host_report: Quorvane 0.1.1\n")) << log;
        if (c.answer.empty()) {
            EXPECT_EQ(r.output, "");
        } else {
            EXPECT_TRUE(has(r.output, c.answer)) << r.output;
        }
        if (c.logged.empty()) {
            EXPECT_FALSE(has(log, "usage: ")) << log;
        } else {
            EXPECT_TRUE(has(log, c.logged)) << log;
        }
    }
}

// Copies started without a console each keep a log of their own: one that
// starts while another still writes "<exe>.log" writes "<exe>.2.log", and
// the running copy's log keeps all of its lines; a lone start later begins
// "<exe>.log" afresh. Where the file system takes no lock no running copy
// can be told, and the log is added to, never emptied.
TEST_F(HostStartup, ACopyBesideARunningOneWritesALogOfItsOwn) {
    std::string exe = install(kTestHost);
    write_file(dir_ + "/config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    const std::string first = exe + ".log", second = exe + ".2.log";
    std::thread a([&] { run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=8", "TALVEX_TEST_WAIT=4:go"}, "", true); });
    bool running = false;
    for (int tries = 0; tries < 2400 && !running; tries++) {
        running = has(read_file(first), "entering main loop");
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ExeRun b = run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=2"}, "", true);
    const std::string a_during = read_file(first), b_log = read_file(second);
    write_file(dir_ + "/go", "");
    a.join();
    const std::string a_log = read_file(first);
    ASSERT_TRUE(running) << a_log;
    EXPECT_EQ(b.status, 0);
    EXPECT_TRUE(has(a_during, "entering main loop")) << "the running copy's log was cut off\n" << a_during;
    EXPECT_FALSE(has(a_during, "exit: ")) << "the other copy wrote into the running copy's log\n" << a_during;
    EXPECT_EQ(count_of(b_log, "] host_report: "), 1u) << b_log;
    EXPECT_TRUE(has(b_log, "exit: RUN_FRAMES reached")) << b_log;
    EXPECT_EQ(count_of(a_log, "] host_report: "), 1u) << a_log;
    EXPECT_TRUE(has(a_log, "exit: ")) << a_log;

    // Alone again: the first log starts afresh, the second stays as it was.
    ASSERT_EQ(run(exe, {kGuestRom}, {"TALVEX_RUN_FRAMES=2"}, "", true).status, 0);
    EXPECT_EQ(count_of(read_file(first), "] host_report: "), 1u) << read_file(first);
    EXPECT_EQ(read_file(second), b_log);

    // No locks, and no copy running: the log starts afresh.
    ASSERT_EQ(run(exe, {kGuestRom}, without_locks({"TALVEX_RUN_FRAMES=2"}), "", true).status, 0);
    EXPECT_EQ(count_of(read_file(first), "] host_report: "), 1u) << read_file(first);
    EXPECT_FALSE(path_exists(exe + ".3.log"));
}

// Where the file system takes no lock, each run begins its lines in the log
// with its writer's mark: a start that finds no copy named there running
// starts the log afresh, and one that finds a copy running adds its lines
// after that copy's, cutting none off. So the log never holds more than one
// run per copy running.
TEST_F(HostStartup, WithoutLocksTheLogHoldsOneRunPerCopyRunning) {
    std::string exe = install(kTestHost);
    // No check looks at the picture: the dummy video driver keeps each start short.
    write_file(dir_ + "/config.ini", std::string(kDummyVideoConfig) + "[Sound]\nEnableAudio = 0\n");
    const std::string log = exe + ".log";
    auto without_locks = [](std::vector<std::string> more) {
        more.push_back(kDummyVideo);
        return ::without_locks(more);
    };
    // A second start after an ended one starts afresh; a third would find what the second found.
    for (int n = 1; n <= 2; n++) {
        ASSERT_EQ(run(exe, {kGuestRom}, without_locks({"TALVEX_RUN_FRAMES=2"}), "", true).status, 0);
        EXPECT_EQ(count_of(read_file(log), "] host_report: "), 1u) << "after " << n << " starts:\n" << read_file(log);
    }

    // A copy held before its fourth frame while another starts and ends.
    std::thread a([&] {
        run(exe, {kGuestRom}, without_locks({"TALVEX_RUN_FRAMES=8", "TALVEX_TEST_WAIT=4:go"}), "", true);
    });
    const std::string held = "[test] holding before frame 4 until go exists";
    bool running = false;
    for (int tries = 0; tries < 2400 && !running; tries++) {
        running = has(read_file(log), held);
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ExeRun b = running ? run(exe, {kGuestRom}, without_locks({"TALVEX_RUN_FRAMES=2"}), "", true) : ExeRun{};
    const std::string during = read_file(log);
    write_file(dir_ + "/go", "");
    a.join();
    ASSERT_TRUE(running) << read_file(log);
    EXPECT_EQ(b.status, 0);
    EXPECT_TRUE(has(during, held)) << "the running copy's lines were cut off\n" << during;
    EXPECT_EQ(count_of(during, "] host_report: "), 2u) << during;
    EXPECT_TRUE(has(read_file(log), "exit: RUN_FRAMES reached after 8 frames")) << read_file(log);

    // Both ended: the next start begins the log afresh.
    ASSERT_EQ(run(exe, {kGuestRom}, without_locks({"TALVEX_RUN_FRAMES=2"}), "", true).status, 0);
    EXPECT_EQ(count_of(read_file(log), "] host_report: "), 1u) << read_file(log);
    EXPECT_FALSE(path_exists(exe + ".2.log"));
}

// Generated schedules of copies started without a console: copies held
// running (at a stop before their fourth frame) while others start and
// end, on a file system that takes locks or on one that takes none. The
// rule, checked after every step against a plain model: no running copy's
// lines are ever cut off or joined by another's; with locks each start
// writes the first of "<exe>.log", "<exe>.2.log", ... that no running copy
// writes, and it holds that run alone; without locks "<exe>.log" holds the
// runs since the last start that found no copy running (that one's
// included), so never more than one run per copy running, and no other
// log is made. TALVEX_GEN_CASES (default 2, locks and no locks in turn)
// and TALVEX_GEN_SEED choose the schedules.
TEST_F(HostStartup, GeneratedSchedulesOfCopiesKeepEachRunsLog) {
    const char *seed_text = std::getenv("TALVEX_GEN_SEED");
    const char *cases_text = std::getenv("TALVEX_GEN_CASES");
    const unsigned seed = seed_text ? (unsigned)std::strtoul(seed_text, nullptr, 10) : std::random_device{}();
    const int cases = cases_text ? std::atoi(cases_text) : 2;
    std::printf("GeneratedSchedulesOfCopiesKeepEachRunsLog: TALVEX_GEN_SEED=%u TALVEX_GEN_CASES=%d\n", seed, cases);
    // Each case has a folder and a copy of the program of its own, and a
    // schedule drawn from the seed and its number: cases run side by side,
    // a few at a time, every copy made before any of them starts.
    auto one_case = [&](int c, const std::string &exe) {
        std::seed_seq case_seed{seed, (unsigned)c};
        std::mt19937 random(case_seed);
        const bool locks = c % 2 == 0;
        const std::string folder = dir_ + "/case" + std::to_string(c);
        auto log_name = [&](int n) { return n == 1 ? exe + ".log" : exe + "." + std::to_string(n) + ".log"; };
        struct Copy {
            int id;
            int log;  // the log it writes: 1 for "<exe>.log", n for "<exe>.<n>.log"
            std::thread thread;
            std::string hold_line() const {
                return "[test] holding before frame 4 until go" + std::to_string(id) + " exists";
            }
        };
        std::vector<std::unique_ptr<Copy>> held;
        std::vector<int> runs_in_log;   // without locks: the copies whose runs "<exe>.log" holds
        std::vector<int> running_ids;   // the copies held now
        std::string schedule;
        int next_id = 0;
        auto env_of = [&](int id, bool hold) {
            std::vector<std::string> env = {"TALVEX_RUN_FRAMES=" + std::to_string(10 + id), kDummyVideo};
            if (hold) env.push_back("TALVEX_TEST_WAIT=4:go" + std::to_string(id));
            return locks ? env : without_locks(env);
        };
        // The log a start is to write, by the model.
        auto log_for_start = [&](int id) {
            if (!locks) {
                bool any_running = false;
                for (int in : runs_in_log)
                    any_running = any_running || std::count(running_ids.begin(), running_ids.end(), in) > 0;
                if (!any_running) runs_in_log.clear();
                runs_in_log.push_back(id);
                return 1;
            }
            for (int n = 1;; n++) {
                bool taken = false;
                for (const auto &h : held) taken = taken || h->log == n;
                if (!taken) return n;
            }
        };
        auto ended_line = [](int id) { return "exit: RUN_FRAMES reached after " + std::to_string(10 + id) + " frames"; };
        for (int step = 0; step < 6 && !HasFailure(); step++) {
            const int choice = (int)(random() % 3);
            if (choice == 0 && held.size() < 2) {
                auto copy = std::make_unique<Copy>();
                copy->id = next_id++;
                copy->log = log_for_start(copy->id);
                schedule += " hold" + std::to_string(copy->id);
                Copy *h = copy.get();
                copy->thread = std::thread([&, h] { run(exe, {kGuestRom}, env_of(h->id, true), folder, true); });
                bool holding = false;
                for (int tries = 0; tries < 2400 && !holding; tries++) {
                    for (int n = 1; n <= 3 && !holding; n++) holding = has(read_file(log_name(n)), h->hold_line());
                    if (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                running_ids.push_back(copy->id);
                held.push_back(std::move(copy));
                if (!holding) ADD_FAILURE() << "copy " << h->id << " never came to its stop";
            } else if (choice == 1 && !held.empty()) {
                const size_t which = random() % held.size();
                Copy &h = *held[which];
                schedule += " end" + std::to_string(h.id);
                write_file(folder + "/go" + std::to_string(h.id), "");
                h.thread.join();
                EXPECT_TRUE(has(read_file(log_name(h.log)), ended_line(h.id)))
                    << "copy " << h.id << "'s end is missing from " << log_name(h.log) << "\n"
                    << read_file(log_name(h.log));
                running_ids.erase(std::find(running_ids.begin(), running_ids.end(), h.id));
                held.erase(held.begin() + (long)which);
            } else {
                const int id = next_id++;
                const int n = log_for_start(id);
                schedule += " run" + std::to_string(id);
                EXPECT_EQ(run(exe, {kGuestRom}, env_of(id, false), folder, true).status, 0);
                const std::string log = read_file(log_name(n));
                EXPECT_TRUE(has(log, ended_line(id))) << "run " << id << " is not in " << log_name(n) << "\n" << log;
                if (locks) {
                    EXPECT_EQ(count_of(log, "] host_report: "), 1u) << log;
                }
            }
            SCOPED_TRACE("case " + std::to_string(c) + (locks ? " with" : " without") + " locks:" + schedule);
            for (const auto &h : held) {
                const std::string log = read_file(log_name(h->log));
                EXPECT_TRUE(has(log, h->hold_line())) << "copy " << h->id << "'s lines were cut off\n" << log;
                if (locks) {
                    EXPECT_EQ(count_of(log, "] host_report: "), 1u) << log;
                }
            }
            if (!locks) {
                const std::string log = read_file(log_name(1));
                EXPECT_EQ(count_of(log, "] host_report: "), runs_in_log.size()) << log;
                EXPECT_FALSE(path_exists(log_name(2)));
            }
        }
        for (const auto &h : held) write_file(folder + "/go" + std::to_string(h->id), "");
        for (const auto &h : held) h->thread.join();
    };
    constexpr int kTogether = 4;
    for (int first = 0; first < cases && !HasFailure(); first += kTogether) {
        const int count = std::min(kTogether, cases - first);
        std::vector<std::string> exes;
        for (int c = first; c < first + count; c++) {
            exes.push_back(install(kTestHost, "case" + std::to_string(c)));
            // No check looks at the picture: the dummy video driver keeps each start short.
            write_file(dir_ + "/case" + std::to_string(c) + "/config.ini",
                       std::string(kDummyVideoConfig) + "[Sound]\nEnableAudio = 0\n");
        }
        run_side_by_side((size_t)count, [&](size_t i) { one_case(first + (int)i, exes[i]); });
    }
}

// A helper the game started that outlives it (the desktop's folder opener
// behind the Shader row's "Folder" button, which is handed the game's
// standard error) keeps no hold on the game's log: the next start, alone,
// writes "<exe>.log" afresh, not "<exe>.2.log".
TEST_F(HostStartup, AHelperThatOutlivesTheGameLeavesItsLogToTheNextStart) {
    const std::string exe = launcher_copy_program(kSetupBuild, dir_);
    ASSERT_FALSE(exe.empty());
    // A stand-in for the desktop's opener that stays, as the file manager
    // it starts would; it names its process first.
    mkdir((dir_ + "/bin").c_str(), 0755);
    write_file(dir_ + "/bin/xdg-open", "#!/bin/sh\necho \"$@\" > \"" + dir_ + "/opened.txt\"\necho $$ > \"" + dir_ +
                                           "/opener.pid.tmp\"\nmv \"" + dir_ + "/opener.pid.tmp\" \"" + dir_ +
                                           "/opener.pid\"\nexec sleep 600\n");
    chmod((dir_ + "/bin/xdg-open").c_str(), 0755);
    SpawnRequest first = launcher_run_request(exe, dir_, "view:settings;wait:3;click:404,434;wait:10;quit",
                                              {"PATH=" + dir_ + "/bin:/usr/bin:/bin", kNoPictureEnv},
                                              {"--launcher", "--config", dir_ + "/config.ini"});
    first.err_path = "/dev/null";
    const SpawnResult a = spawn_and_wait(first);
    std::string pid;
    for (int tries = 0; tries < 2400 && pid.empty(); tries++) {
        pid = read_file(dir_ + "/opener.pid");
        if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string first_log = read_file(exe + ".log");
    SpawnRequest second = first;
    second.env = {};
    second.args = {kGuestRom};
    const SpawnResult b = spawn_and_wait(second);
    const std::string log = read_file(exe + ".log");
    if (!pid.empty()) kill(std::atoi(pid.c_str()), SIGTERM);
    ASSERT_FALSE(pid.empty()) << "the Folder button started no opener\n" << first_log;
    EXPECT_TRUE(has(read_file(dir_ + "/opened.txt"), "file://" + dir_ + "/assets/shaders"));
    EXPECT_EQ(a.status, 0) << first_log;
    EXPECT_TRUE(has(first_log, "] host_report: ")) << first_log;
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(count_of(log, "] host_report: "), 1u) << log;
    EXPECT_TRUE(has(log, "Error: This is a setup build with no recompiled game code.\n")) << log;
    EXPECT_FALSE(path_exists(exe + ".2.log")) << read_file(exe + ".2.log");
}

// A start without one or more of its standard streams (`2>&-`, `>&-`,
// `<&-`, as a launcher that closes them may start it) still leaves the
// run's lines: with standard error closed all of them go to "<exe>.log",
// else to standard error as ever; no other file takes any of them.
TEST_F(HostStartup, EveryMixOfClosedStandardStreamsLeavesTheRunsLines) {
    struct Program {
        const char *what;
        std::string exe;
        std::vector<std::string> env;
        const char *last;  // the run's last words
        int status;
    } programs[] = {
        {"host", kTestHost, {"TALVEX_RUN_FRAMES=2", kDummyVideo}, "exit: RUN_FRAMES reached after 2 frames", 0},
        {"setup", kSetupBuild, {}, "Error: This is a setup build with no recompiled game code.\n", 1},
    };
    const char *streams[] = {"<&-", ">&-", "2>&-"};
    struct Row {
        const Program *program;
        int closed;
        std::string redirects, folder, exe;
    };
    // Every row has a folder and a copy of its program of its own: the rows
    // run side by side, each made before any starts.
    std::vector<Row> rows;
    for (const Program &p : programs)
        for (int closed = 1; closed < 8; closed++) {
            Row row{&p, closed, "", std::string(p.what) + std::to_string(closed), ""};
            for (int fd = 0; fd < 3; fd++)
                if (closed & (1 << fd)) row.redirects += std::string(" ") + streams[fd];
            row.exe = install(p.exe, row.folder);
            // No check looks at the picture: the dummy video driver keeps each start short.
            write_file(dir_ + "/" + row.folder + "/config.ini", kDummyVideoConfig);
            rows.push_back(row);
        }
    run_side_by_side(rows.size(), [&](size_t i) {
        const Row &row = rows[i];
        const Program &p = *row.program;
        SCOPED_TRACE(std::string(p.what) + row.redirects);
        ExeRun r = run_by({"/bin/sh", "-c", "exec \"$@\"" + row.redirects, "sh"}, row.exe, {kGuestRom}, p.env,
                          dir_ + "/" + row.folder);
        const bool no_stderr = row.closed & 4;
        const std::string lines = no_stderr ? read_file(row.exe + ".log") : r.output;
        EXPECT_EQ(r.status, p.status) << lines;
        EXPECT_EQ(count_of(lines, "] host_report: Quorvane 0.1.1\n"), 1u) << lines;
        EXPECT_TRUE(has(lines, p.last)) << lines;
        if (no_stderr) {
            EXPECT_FALSE(has(r.output, "host_report")) << r.output;
        } else {
            EXPECT_FALSE(path_exists(row.exe + ".log"));
        }
        EXPECT_EQ(read_file(dir_ + "/" + row.folder + "/config.ini"), kDummyVideoConfig);
    });
}

// Without the code generator's project tree the setup build says what it
// looked for and where; with one it points at the setup wizard's button.
TEST_F(HostStartup, SetupBuildEndsWithItsTwoLines) {
    std::string exe = install(kSetupBuild);
    ExeRun r = run(exe, {kGuestRom});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "Error: This is a setup build with no recompiled game code.\nThe setup wizard needs the "
                              "code generator's project tree: no talvex/talvex_cli.py with recomp/bank00.cfg in " +
                                  dir_ + " or the 7 folders above it (or TALVEX_PROJECT_ROOT).\n"))
        << r.output;
    EXPECT_FALSE(has(r.output, "Generate & rebuild")) << r.output;
    EXPECT_FALSE(has(r.output, "entering main loop"));

    make_project_tree(dir_ + "/T");
    r = run(exe, {kGuestRom}, {"TALVEX_PROJECT_ROOT=" + dir_ + "/T", "TALVEX_NO_HANDOFF=1"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "Error: This is a setup build with no recompiled game code.\nStart it with --launcher"))
        << r.output;
}

TEST_F(HostStartup, SelfIncludingConfigEndsTheSetupBuildAtOnce) {
    std::string exe = install(kSetupBuild);
    struct Case {
        std::string config;
        std::vector<std::string> messages;
    } cases[] = {
        {"!include config.ini\n!include config.ini\n!include config.ini\n",
         {"Warning: config.ini:1: include cycle: config.ini is already being read; skipped\n",
          "Warning: config.ini:3: include cycle: config.ini is already being read; skipped\n"}},
        {"# " + std::string(100 * 1024, 'c') + "\n!include config.ini\n!include config.ini\n",
         {"Warning: config.ini:2: include cycle: config.ini is already being read; skipped\n",
          "Warning: config.ini:3: include cycle: config.ini is already being read; skipped\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config.substr(0, 20));
        write_file(dir_ + "/config.ini", c.config);
        ExeRun r = run(exe, {kGuestRom});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_LT(r.seconds, 5.0 * kSanitizerSlowdown);
        for (const std::string &m : c.messages) EXPECT_TRUE(has(r.output, m)) << m << r.output;
        EXPECT_TRUE(has(r.output, "Error: This is a setup build with no recompiled game code.\n")) << r.output;
    }
}

}  // namespace

namespace {
const std::string kStateRom = std::string(TALVEX_GUEST_DIR) + "/state_loop.sfc";

std::vector<std::string> trace_lines_without_frame(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(',')));
    return lines;
}

TEST_F(HostStartup, AutosaveResumesTheGameWhereTheLastRunEnded) {
    struct Folder {
        std::string dir, exe;
    };
    auto folder = [&](const char *name) {
        Folder f{dir_ + "/" + name, install(kTestHost, name)};
        // Without an audio device the sample ring (part of the image) fills at the
        // guest's pace, not the sound card's, so images compare byte for byte.
        write_file(f.dir + "/config.ini", "[General]\nAutosave = 1\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
        return f;
    };
    Folder a = folder("a"), b = folder("b");
    ExeRun run_a = run(a.exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=300", "TALVEX_STATE_TRACE=trace.txt"}, a.dir);
    ASSERT_EQ(run_a.status, 0) << run_a.output;
    ExeRun run_b = run(b.exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=120"}, b.dir);
    ASSERT_EQ(run_b.status, 0) << run_b.output;
    EXPECT_TRUE(has(run_b.output, "*** Saving slot 1: saves/save0.sav\n")) << run_b.output;
    std::string image = read_file(b.dir + "/saves/save0.sav");
    ASSERT_GT(image.size(), 8u);
    EXPECT_EQ(image.substr(0, 8), std::string("SLTR\x0A\0\0\0", 8));

    ExeRun run_c = run(b.exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=180", "TALVEX_STATE_TRACE=trace.txt"}, b.dir);
    ASSERT_EQ(run_c.status, 0) << run_c.output;
    EXPECT_TRUE(has(run_c.output, "*** Loading slot 1: saves/save0.sav\n")) << run_c.output;
    std::vector<std::string> trace_a = trace_lines_without_frame(a.dir + "/trace.txt");
    std::vector<std::string> trace_c = trace_lines_without_frame(b.dir + "/trace.txt");
    ASSERT_EQ(trace_a.size(), 300u);
    EXPECT_EQ(trace_c, std::vector<std::string>(trace_a.begin() + 120, trace_a.end()));
    EXPECT_TRUE(read_file(b.dir + "/saves/save0.sav") == read_file(a.dir + "/saves/save0.sav"));
    // The battery file holds the cartridge's 8 KiB; the second run kept a backup.
    std::string battery = read_file(b.dir + "/saves/save.srm");
    ASSERT_EQ(battery.size(), 8192u);
    EXPECT_EQ(static_cast<uint8_t>(battery[0]), 0x5A);
    EXPECT_EQ(read_file(b.dir + "/saves/save.srm.bak").size(), 8192u);
}

// A battery file that is there but cannot be read is reported at start and
// never written over at exit, and the backup beside it stays as it was
// (cut, it is loaded as far as it goes).
TEST_F(HostStartup, AnUnreadableBatteryFileIsReportedAndKeptWithItsBackup) {
    std::string exe = install(kTestHost);
    fast_config(dir_);
    const std::string saves = dir_ + "/saves", save = saves + "/save.srm";
    auto socket_at = [](const std::string &path) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        int made = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        close(fd);
        return made;
    };
    struct Case {
        const char *what;
        std::function<int(const std::string &)> make;
        const char *reason;
    } cases[] = {
        {"a folder", [](const std::string &p) { return mkdir(p.c_str(), 0755); }, "not a regular file"},
        {"a named pipe", [](const std::string &p) { return mkfifo(p.c_str(), 0644); }, "not a regular file"},
        {"a socket", socket_at, std::strerror(ENXIO)},  // sockets do not open at all
        {"a link to a device", [](const std::string &p) { return symlink("/dev/null", p.c_str()); },
         "not a regular file"},
        {"a link loop", [](const std::string &p) { return symlink("save.srm", p.c_str()); }, std::strerror(ELOOP)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(saves);
        mkdir(saves.c_str(), 0755);
        write_file(save + ".bak", "older backup");
        ASSERT_EQ(c.make(save), 0);
        struct stat before {};
        ASSERT_EQ(lstat(save.c_str(), &before), 0);
        ExeRun r = run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=10"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, std::string("Error reading saves/save.srm: ") + c.reason +
                                      "; the file is kept and this run's battery save is not written; the backup "
                                      "saves/save.srm.bak was loaded as far as it goes\n"))
            << r.output;
        EXPECT_TRUE(has(r.output, "Unable to write saves/save.srm: it could not be read at start and is kept\n"))
            << r.output;
        EXPECT_EQ(read_file(save + ".bak"), "older backup");
        struct stat after {};
        ASSERT_EQ(lstat(save.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    }
}

const std::vector<std::string> kShotAtFrame5 = {"TALVEX_RUN_FRAMES=10", "TALVEX_SCREENSHOT=shot.ppm",
                                                "TALVEX_SCREENSHOT_FRAME=5"};

// The start's line for a battery file of `size` bytes set aside as `kept`;
// `loaded` says what this run loaded in its place.
const std::string kBackupLoaded = "the backup saves/save.srm.bak was loaded";
const std::string kCutBytesLoaded = "its bytes are loaded as far as they go";
std::string damaged_battery_line(size_t size, const std::string &kept, const std::string &loaded) {
    return "Error reading saves/save.srm: it holds " + std::to_string(size) +
           " bytes, not the 8192 of the battery RAM; it is kept as " + kept + " and " + loaded + "\n";
}

// A battery file shorter than the cartridge's 8 KiB is reported with a
// toast and set aside under a name no later run reuses; this run's save
// goes to save.srm and the whole backup beside it outlives it. An empty one
// is the claim of a move to save.srm's free name (a kill inside it leaves
// one) and holds nothing: the start takes it as no file there. A longer one
// is a whole save.
TEST_F(HostStartup, ABatteryFileOfTheWrongSizeIsSetAsideAndTheBackupKept) {
    std::string exe = install(kTestHost);
    fast_config(dir_);
    const std::string saves = dir_ + "/saves", save = saves + "/save.srm";
    const std::string whole(8192, '\xBB');
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {{"cut to 1000 bytes", std::string(1000, '\x11')}, {"empty", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(saves);
        mkdir(saves.c_str(), 0755);
        write_file(save + ".bak", whole);
        // Two damaged runs in a row: the second keeps its file beside the first's.
        for (int n = 1; n <= 2; n++) {
            write_file(save, c.bytes);
            ExeRun r = run(exe, {"--rom", kStateRom}, kShotAtFrame5);
            ASSERT_EQ(r.status, 0) << r.output;
            const std::string kept = "saves/save.srm.damaged-" + std::to_string(n);
            if (c.bytes.empty()) {
                EXPECT_TRUE(has(r.output, "saves/save.srm is missing; " + kBackupLoaded + "\n")) << r.output;
                EXPECT_TRUE(shows_toast(dir_ + "/shot.ppm", "save.srm missing, backup loaded"));
                EXPECT_NE(access((dir_ + "/" + kept).c_str(), F_OK), 0) << "an empty file was kept as a save";
            } else {
                EXPECT_TRUE(has(r.output, damaged_battery_line(c.bytes.size(), kept, kBackupLoaded))) << r.output;
                EXPECT_TRUE(shows_toast(dir_ + "/shot.ppm",
                                        "save.srm damaged, backup loaded: kept as save.srm.damaged-" + std::to_string(n)));
                EXPECT_TRUE(read_file(dir_ + "/" + kept) == c.bytes);
            }
            EXPECT_TRUE(read_file(save + ".bak") == whole);
            std::string saved = read_file(save);
            ASSERT_EQ(saved.size(), 8192u);
            EXPECT_EQ(static_cast<uint8_t>(saved[0]), 0x5A);
            // Built from the backup, not from the damaged bytes.
            EXPECT_TRUE(saved.substr(1, 0xFFF) == whole.substr(1, 0xFFF));
        }
        EXPECT_TRUE(read_file(save + ".damaged-1") == c.bytes);
    }
    // A file longer than the battery RAM (another tool's footer) is a whole
    // save, read as far as the RAM goes; it becomes the backup.
    remove_tree(saves);
    mkdir(saves.c_str(), 0755);
    write_file(save + ".bak", whole);
    const std::string longer(8292, '\x22');
    write_file(save, longer);
    ExeRun read_on = run(exe, {"--rom", kStateRom}, kShotAtFrame5);
    ASSERT_EQ(read_on.status, 0) << read_on.output;
    EXPECT_FALSE(has(read_on.output, "Error reading")) << read_on.output;
    EXPECT_EQ(static_cast<uint8_t>(read_file(save)[1]), 0x22);
    EXPECT_TRUE(read_file(save + ".bak") == longer);
    EXPECT_EQ(folder_names(saves), (std::vector<std::string>{"save.srm", "save.srm.bak"}));

    // Without a whole backup the damaged bytes are used as far as they go,
    // and what was loaded is save.srm at once: the exit keeps it as the backup.
    remove_tree(saves);
    mkdir(saves.c_str(), 0755);
    write_file(save, std::string(1000, '\x11'));
    ExeRun r = run(exe, {"--rom", kStateRom}, kShotAtFrame5);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, damaged_battery_line(1000, "saves/save.srm.damaged-1", kCutBytesLoaded))) << r.output;
    EXPECT_TRUE(shows_toast(dir_ + "/shot.ppm", "save.srm damaged, partly loaded: kept as save.srm.damaged-1"));
    std::string saved = read_file(save);
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(static_cast<uint8_t>(saved[1]), 0x11);
    std::string started = read_file(save + ".bak");
    ASSERT_EQ(started.size(), 8192u);
    EXPECT_TRUE(started.substr(0, 1000) == std::string(1000, '\x11'));
}

// A cut battery save with a whole backup beside it: the backup is loaded,
// so neither this run's save nor the next run's rotation ever puts a save
// built from the cut bytes over the last whole save.
TEST_F(HostStartup, ACutBatterySaveNeverCostsTheLastWholeSave) {
    std::string exe = install(kTestHost);
    fast_config(dir_);
    const std::string saves = dir_ + "/saves", save = saves + "/save.srm";
    const std::string whole(8192, '\xBB'), cut(1000, '\x11');
    mkdir(saves.c_str(), 0755);
    write_file(save, cut);
    write_file(save + ".bak", whole);
    show_listing("before run 1", saves);
    ExeRun first = run(exe, {"--rom", kStateRom}, kShotAtFrame5);
    ASSERT_EQ(first.status, 0) << first.output;
    show_listing("after run 1", saves);
    EXPECT_TRUE(has(first.output, damaged_battery_line(1000, "saves/save.srm.damaged-1", kBackupLoaded)))
        << first.output;
    EXPECT_TRUE(shows_toast(dir_ + "/shot.ppm", "save.srm damaged, backup loaded: kept as save.srm.damaged-1"));
    std::string after_first = read_file(save);
    ASSERT_EQ(after_first.size(), 8192u);
    EXPECT_TRUE(after_first.substr(1, 0xFFF) == whole.substr(1, 0xFFF));
    EXPECT_TRUE(read_file(save + ".bak") == whole);

    ExeRun second = run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=10"});
    ASSERT_EQ(second.status, 0) << second.output;
    show_listing("after run 2", saves);
    EXPECT_FALSE(has(second.output, "Error reading")) << second.output;
    // The backup now holds the first run's save, which came from the whole one.
    std::string backup = read_file(save + ".bak");
    ASSERT_EQ(backup.size(), 8192u);
    EXPECT_TRUE(backup == after_first);
    EXPECT_TRUE(backup.substr(1, 0xFFF) == whole.substr(1, 0xFFF));
    EXPECT_TRUE(read_file(save + ".damaged-1") == cut);
    EXPECT_EQ(folder_names(saves), (std::vector<std::string>{"save.srm", "save.srm.bak", "save.srm.damaged-1"}));
}

// Where the file system has no rename that refuses to replace (NFS: the
// call fails with EINVAL), the damaged file is set aside through a hard link
// and an unlink, which never replace either: a second run keeps its own.
TEST_F(HostStartup, SettingASaveAsideFallsBackToAHardLink) {
    std::string exe = install(kTestHost);
    fast_config(dir_);
    const std::string saves = dir_ + "/saves", save = saves + "/save.srm";
    mkdir(saves.c_str(), 0755);
    for (int n = 1; n <= 2; n++) {
        std::string cut(500 * n, static_cast<char>(0x10 + n));
        write_file(save, cut);
        std::vector<std::string> env = rename_shim_env("EINVAL");
        env.push_back("TALVEX_RUN_FRAMES=10");
        ExeRun r = run(exe, {"--rom", kStateRom}, env);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "[rename shim] renameat2 with RENAME_NOREPLACE fails with EINVAL\n")) << r.output;
        const std::string kept = "saves/save.srm.damaged-" + std::to_string(n);
        // The first run's exit keeps what it loaded as the backup, which the second loads.
        EXPECT_TRUE(has(r.output, "it is kept as " + kept + " and " + (n == 1 ? kCutBytesLoaded : kBackupLoaded)))
            << r.output;
        EXPECT_TRUE(read_file(dir_ + "/" + kept) == cut);
        struct stat st {};
        ASSERT_EQ(stat((dir_ + "/" + kept).c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);  // the old name is gone
        EXPECT_EQ(read_file(save).size(), 8192u);
    }
    EXPECT_TRUE(read_file(save + ".damaged-1") == std::string(500, '\x11'));
}

// Where the file system has neither a rename that refuses to replace nor
// hard links (VirtualBox shared folders, many FUSE and cloud-drive mounts:
// here the preloaded shim), a new file takes its free name by a plain
// rename: run after run every file is written (config.ini, keybinds.ini,
// rom.cfg, the battery save with its backup, a state saved with Shift+F1),
// each session builds on the last, and a save.srm there is never lost.
TEST_F(HostStartup, EveryFileIsWrittenWhereTheFolderHasNeitherNoReplaceRenameNorLinks) {
    const std::string rom = guest_rom("battery_count.sfc");
    struct Case {
        const char *what;
        bool config;     // config.ini and an empty saves folder; else a bare folder
        int save_value;  // save.srm holds it whole (battery_count adds one per run); -1: none
    } cases[] = {
        {"config.ini and an empty saves folder", true, -1},
        {"a bare folder", false, -1},
        {"a save.srm of 0x30", true, 0x30},
    };
    // Each case in a folder of its own, all made before the first start;
    // the cases run side by side.
    const std::vector<std::unique_ptr<HostSandbox>> boxes = made_for_each_row<HostSandbox>(std::size(cases));
    run_side_by_side(std::size(cases), [&](size_t i) {
        const Case &c = cases[i];
        const std::string &dir = boxes[i]->dir();
        SCOPED_TRACE(c.what);
        if (c.config) {
            write_file(dir + "/config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
            mkdir((dir + "/saves").c_str(), 0755);
        }
        if (c.save_value >= 0) write_file(dir + "/saves/save.srm", std::string(8192, (char)c.save_value));
        const int base = c.save_value < 0 ? 0 : c.save_value;
        for (int n = 1; n <= 3; n++) {
            SCOPED_TRACE("run " + std::to_string(n));
            std::vector<std::string> env = rename_shim_env("EINVAL");
            env.insert(env.end(), {"TALVEX_SHIM_LINK_ERRNO=EPERM", "TALVEX_RUN_FRAMES=10"});
            if (n == 1) env.push_back("TALVEX_TEST_KEY=5:Shift+F1");
            HostRunResult r = boxes[i]->run({"--rom", rom}, env);
            SCOPED_TRACE(r.output + folder_listing(dir) + folder_listing(dir + "/saves"));
            ASSERT_EQ(r.status, 0);
            // The first run names free names (the later ones replace what is there).
            if (n == 1) {
                EXPECT_TRUE(has(r.output, "[rename shim] link fails with EPERM\n"));
            }
            EXPECT_FALSE(has(r.output, "Unable to")) << "a write failed";
            EXPECT_FALSE(has(r.output, "could not write")) << "a write failed";
            EXPECT_FALSE(has(r.output, "Save write error")) << "the state was not saved";
            EXPECT_TRUE(read_file(dir + "/saves/save.srm") == std::string(8192, (char)(base + n)))
                << "the session is not kept";
            if (c.save_value >= 0 || n > 1) {
                EXPECT_TRUE(read_file(dir + "/saves/save.srm.bak") == std::string(8192, (char)(base + n - 1)));
            }
            for (const char *name : {"config.ini", "keybinds.ini", "rom.cfg", "saves/save0.sav"})
                EXPECT_TRUE(path_exists(dir + "/" + name)) << name << " is not written";
            for (const std::string &folder : {dir, dir + "/saves"})
                for (const std::string &name : folder_names(folder))
                    EXPECT_FALSE(has(name, ".tmp") || has(name, ".lock")) << name << " is left over";
        }
    });
}

// A folder where the backup goes stops no battery save: the new save is
// written, the folder stays as it was, and the player is told at start that
// no backup is kept.
TEST_F(HostStartup, AFolderAtTheBackupNameStopsNoBatterySave) {
    std::string exe = install(kTestHost);
    fast_config(dir_);
    const std::string saves = dir_ + "/saves", save = saves + "/save.srm";
    mkdir(saves.c_str(), 0755);
    write_file(save, std::string(8192, '\x11'));
    mkdir((save + ".bak").c_str(), 0755);
    write_file(save + ".bak/inside", "kept");
    ExeRun r = run(exe, {"--rom", kStateRom}, kShotAtFrame5);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "saves/save.srm.bak is a folder: the battery save is written without a backup\n"))
        << r.output;
    EXPECT_TRUE(shows_toast(dir_ + "/shot.ppm", "No backup kept: .bak a folder: save.srm.bak"));
    EXPECT_TRUE(has(r.output, std::string("Unable to rotate saves/save.srm to saves/save.srm.bak: ") +
                                  std::strerror(EISDIR) + "; the new file is written without a backup\n"))
        << r.output;
    std::string saved = read_file(save);
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(static_cast<uint8_t>(saved[0]), 0x5A);
    EXPECT_EQ(read_file(save + ".bak/inside"), "kept");

    // With a cut save.srm as well, that start gives both notices.
    write_file(save, std::string(1000, '\x11'));
    r = run(exe, {"--rom", kStateRom}, kShotAtFrame5);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, damaged_battery_line(1000, "saves/save.srm.damaged-1", kCutBytesLoaded))) << r.output;
    EXPECT_TRUE(has(r.output, "saves/save.srm.bak is a folder: the battery save is written without a backup\n"))
        << r.output;
    EXPECT_TRUE(shows_toast(dir_ + "/shot.ppm", "save.srm damaged, .bak a folder: kept as save.srm.damaged-1"));
    EXPECT_EQ(read_file(save).size(), 8192u);
    EXPECT_EQ(read_file(save + ".bak/inside"), "kept");
}

// A player who cannot read save.srm (mode 000, or another owner's file)
// keeps it: the older per-title file beside it (quorvane.srm, never deleted
// after its migration) is loaded for play but not copied over it, nothing
// rotates it away, and this run's battery save is not written. Run as
// another user, since root reads any file.
TEST_F(HostStartup, ABatterySaveThePlayerCannotReadIsNeverReplacedByTheLegacySave) {
    const uid_t player = getuid() == 0 ? 65534 : getuid();
    if (getuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
    std::string exe = install(kTestHost);
    fast_config(dir_);
    const std::string saves = dir_ + "/saves", save = saves + "/save.srm";
    const std::string own(8192, '\x33'), legacy(8192, '\x44');
    struct Case {
        const char *what;
        bool other_owner;
        mode_t mode;
    } cases[] = {{"mode 000", false, 0}, {"another owner's file", true, 0600}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.other_owner && getuid() != 0) {
            std::printf("skipped: giving a file to another owner needs root\n");
            continue;
        }
        remove_tree(saves);
        mkdir(saves.c_str(), 0755);
        write_file(save, own);
        write_file(saves + "/quorvane.srm", legacy);
        if (getuid() == 0) {
            EXPECT_TRUE(chown_tree(dir_, player, player));
            runner_ = {"/usr/bin/setpriv", "--reuid=" + std::to_string(player), "--regid=" + std::to_string(player),
                       "--clear-groups", "--"};
        }
        if (c.other_owner) {
            ASSERT_EQ(lchown(save.c_str(), 0, 0), 0);
        }
        ASSERT_EQ(chmod(save.c_str(), c.mode), 0);
        show_listing(std::string(c.what) + ", before", saves);
        ExeRun r = run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=10"});
        runner_.clear();
        show_listing(std::string(c.what) + ", after", saves);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, std::string("Error reading saves/save.srm: ") + std::strerror(EACCES) +
                                      "; the file is kept and this run's battery save is not written; the older "
                                      "file saves/quorvane.srm was loaded\n"))
            << r.output;
        EXPECT_TRUE(has(r.output, "Unable to write saves/save.srm: it could not be read at start and is kept\n"))
            << r.output;
        EXPECT_FALSE(has(r.output, "migrated legacy")) << r.output;
        EXPECT_FALSE(has(r.output, "without a backup")) << r.output;
        EXPECT_TRUE(read_file(save) == own);
        struct stat st {};
        ASSERT_EQ(lstat(save.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, c.other_owner ? 0u : player);
        EXPECT_TRUE(read_file(saves + "/quorvane.srm") == legacy);
        EXPECT_EQ(folder_names(saves), (std::vector<std::string>{"quorvane.srm", "save.srm"}));
    }
    // With no save.srm at all, the older file is copied over once.
    remove_tree(saves);
    mkdir(saves.c_str(), 0755);
    write_file(saves + "/quorvane.srm", legacy);
    ExeRun r = run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=10"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[saves] migrated legacy saves/quorvane.srm -> saves/save.srm\n")) << r.output;
    EXPECT_TRUE(read_file(save + ".bak") == legacy);
}

// The process of the program at `exe` once it runs, or 0 after two minutes.
pid_t process_of(const std::string &exe) {
    for (int tries = 0; tries < 6000; tries++) {
        for (const std::string &name : folder_names("/proc")) {
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            char target[4096];
            ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, (size_t)n) == exe) return (pid_t)std::atoi(name.c_str());
        }
        usleep(20 * 1000);
    }
    return 0;
}

// Closing the terminal (SIGHUP) and Ctrl+\ in it (SIGQUIT) are requests to
// quit, as SIGTERM and SIGINT are: the run ends as a closed window ends it,
// with its battery save and Autosave written, and no core. Under nohup
// SIGHUP stays ignored and the game goes on.
TEST_F(HostStartup, ClosingTheTerminalEndsTheGameWithItsSaves) {
    struct Case {
        const char *what;
        int signal;
        bool nohup;
        bool in_launcher;  // sent while the in-game launcher is open over the game
    } cases[] = {{"SIGHUP", SIGHUP, false, false},
                 {"SIGTERM", SIGTERM, false, false},
                 {"SIGINT", SIGINT, false, false},
                 {"SIGQUIT", SIGQUIT, false, false},
                 {"SIGHUP under nohup", SIGHUP, true, false},
                 {"SIGTERM with the in-game launcher open", SIGTERM, false, true},
                 {"SIGQUIT with the in-game launcher open", SIGQUIT, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostSandbox box;
        box.write("config.ini", "[General]\nAutosave = 1\n[Sound]\nEnableAudio = 0\n");
        HostRunResult r;
        std::vector<std::string> runner;
        if (c.nohup) runner = {"/usr/bin/nohup"};
        std::vector<std::string> env = {"TALVEX_RUN_FRAMES=36000"};
        if (c.in_launcher) {
            env.push_back("TALVEX_INGAME_LAUNCHER_SELFTEST=10");
            env.push_back("QZL_SCRIPT=wait:100000");
        }
        std::thread host([&] { r = box.run({"--rom", guest_rom("battery_count.sfc")}, env, 0, runner); });
        const pid_t pid = process_of(box.dir() + "/talvex_testhost");
        const char *ready = c.in_launcher ? "in-game launcher OPEN" : "first frame simulated";
        for (int tries = 0; pid && tries < 6000 && !has(box.read(".run_output"), ready); tries++)
            usleep(20 * 1000);
        if (pid) kill(pid, c.signal);
        if (pid && c.nohup) {
            // Still running a moment later (a quit takes one frame); then
            // ended as a closed window.
            usleep(300 * 1000);
            EXPECT_EQ(kill(pid, 0), 0) << "SIGHUP ended the game under nohup";
            kill(pid, SIGTERM);
        }
        host.join();
        ASSERT_NE(pid, 0) << r.output;
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "exit: SDL_QUIT event")) << r.output;
        std::string saved = box.read("saves/save.srm");
        ASSERT_EQ(saved.size(), 8192u) << r.output;
        EXPECT_EQ(static_cast<uint8_t>(saved[0]), 1);
        EXPECT_TRUE(box.exists("saves/save0.sav")) << r.output;
    }
}

// A quit from outside while the start launcher is open (a kill, the
// terminal closing, Ctrl+\ in it) closes the launcher as its Quit does:
// the hotkey captured in it reaches config.ini, no game starts, and the
// status is 0. SIGQUIT's default action would end the program at once
// with a core and without the setting. The rows run side by side.
TEST(HostStartupLauncher, AQuitFromOutsideClosesTheStartLauncherKeepingItsSettings) {
    struct Row {
        const char *what;
        int signal;
    } rows[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
    constexpr size_t kRows = std::size(rows);
    std::string dirs[kRows];
    SpawnRequest requests[kRows];
    int statuses[kRows];
    std::thread runs[kRows];
    for (size_t i = 0; i < kRows; i++) {
        dirs[i] = make_temp_dir("talvex_quit_launcher_");
        const std::string exe = launcher_copy_program(kTestHost, dirs[i]);
        ASSERT_FALSE(exe.empty());
        write_file(dirs[i] + "/config.ini", "[Sound]\nEnableAudio = 0\n");
        requests[i] = launcher_run_request(exe, dirs[i],
                                           "view:settings;wait:3;caphk:1;key:F5;wait:2;waitfile:" + dirs[i] + "/go;quit");
        statuses[i] = -1;
        runs[i] = std::thread([&, i] { statuses[i] = spawn_and_wait(requests[i]).status; });
    }
    for (size_t i = 0; i < kRows; i++) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        bool waiting = false;
        while (!(waiting = has(read_file(requests[i].err_path), "[dbg] waiting for")) &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::vector<int> pids = processes_running(dirs[i] + "/talvex_testhost");
        if (waiting && !pids.empty()) kill(pids.front(), rows[i].signal);
        else write_file(dirs[i] + "/go", "");  // lets a run that went wrong end
    }
    for (size_t i = 0; i < kRows; i++) {
        runs[i].join();
        SCOPED_TRACE(rows[i].what);
        const std::string err = read_file(requests[i].err_path), config = read_file(dirs[i] + "/config.ini");
        SCOPED_TRACE("launcher:\n" + err + "config.ini:\n" + config);
        EXPECT_TRUE(has(err, "[dbg] waiting for")) << "the launcher never reached the wait";
        EXPECT_EQ(statuses[i], 0);
        EXPECT_TRUE(has(err, "launcher: action=1")) << "the launcher did not close as its Quit does";
        EXPECT_TRUE(has(config, "Reset = F5\n")) << "the captured hotkey was lost";
        EXPECT_FALSE(has(err, "first frame simulated"));
        remove_tree(dirs[i]);
    }
}

// `talvex ... 2>&1 | tee log` in a terminal that closes: the hang-up ends
// tee too, so the quit's log lines go to a pipe without a reader. They are
// lost, and the game still ends as a closed window ends it, with its
// battery save, Autosave and report written; SIGTERM sent to the whole job
// does the same. The program starts with SIGPIPE at its default action, as
// from a shell; the pipe's one reader is this test.
TEST_F(HostStartup, AQuitWhoseLogPipeLostItsReaderStillWritesTheSaves) {
    struct DefaultSigpipe {
        struct sigaction old {};
        DefaultSigpipe() {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigaction(SIGPIPE, &dfl, &old);
        }
        ~DefaultSigpipe() { sigaction(SIGPIPE, &old, nullptr); }
    } as_from_a_shell;
    struct Case {
        const char *what;
        int signal;
    } cases[] = {{"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostSandbox box;
        box.write("config.ini", "[General]\nAutosave = 1\n[Sound]\nEnableAudio = 0\n");
        const std::string pipe = box.dir() + "/.log_pipe";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        // Opened before the program's end, which then opens without waiting.
        int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        HostRunResult r;
        std::thread host([&] {
            r = box.run({"--rom", guest_rom("battery_count.sfc")}, {"TALVEX_RUN_FRAMES=36000"}, 0,
                        {"/bin/sh", "-c", "exec \"$@\" > .log_pipe 2>&1", "sh"});
        });
        const pid_t pid = process_of(box.dir() + "/talvex_testhost");
        std::string log;
        for (int tries = 0; pid && tries < 6000 && !has(log, "first frame simulated"); tries++) {
            char chunk[4096];
            ssize_t n;
            while ((n = read(reader, chunk, sizeof chunk)) > 0) log.append(chunk, (size_t)n);
            usleep(20 * 1000);
        }
        close(reader);
        if (pid) kill(pid, c.signal);
        host.join();
        ASSERT_NE(pid, 0) << log;
        ASSERT_TRUE(has(log, "first frame simulated")) << log;
        EXPECT_EQ(r.status, 0) << log;
        std::string saved = box.read("saves/save.srm");
        ASSERT_EQ(saved.size(), 8192u) << log;
        EXPECT_EQ(static_cast<uint8_t>(saved[0]), 1);
        EXPECT_TRUE(box.exists("saves/save0.sav")) << log;
        EXPECT_TRUE(has(box.read("last_run_report.json"), "\"reason\": \"atexit\"")) << log;
    }
}

// With a file size limit (ulimit -f) and SIGXFSZ at its default action, as
// a player's shell or a service manager starts the program, a screenshot
// past the limit fails with its error and is reported and removed; the
// process goes on and its battery save is still written at exit.
TEST_F(HostStartup, AFileSizeLimitEndsNoRunAndLosesNoBatterySave) {
    std::string exe = install(kTestHost);
    fast_config(dir_);
    mkdir((dir_ + "/saves").c_str(), 0755);
    file_size_limit_ = 32 * 1024;
    ExeRun r = run(exe, {"--rom", kStateRom}, kShotAtFrame5);
    file_size_limit_ = 0;
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, std::string("screenshot: cannot write shot.ppm: ") + std::strerror(EFBIG) +
                                  "; nothing was kept"))
        << r.output;
    EXPECT_FALSE(path_exists(dir_ + "/shot.ppm"));
    std::string saved = read_file(dir_ + "/saves/save.srm");
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(static_cast<uint8_t>(saved[0]), 0x5A);
}

// With Autosave on, a state that is there but does not load is reported at
// start with the reason (log and toast) and set aside under a name no later
// run reuses, and the exit saves a fresh state in its place.
TEST_F(HostStartup, AnAutosaveStateThatDoesNotLoadIsReportedAndSetAside) {
    std::string exe = install(kTestHost);
    write_file(dir_ + "/config.ini", "[General]\nAutosave = 1\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    ASSERT_EQ(run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=60"}).status, 0);
    const std::string state = dir_ + "/saves/save0.sav";
    const std::string good = read_file(state);
    ASSERT_GT(good.size(), 64u);
    std::string version11 = good;
    version11[4] = 0x0B;
    // The toast leads with what went wrong, within the 31 characters it
    // shows; where the file is kept follows.
    struct Case {
        const char *what;
        std::string bytes;
        const char *reason, *toast;
    } cases[] = {{"cut short", good.substr(0, good.size() / 2), "it is cut short or damaged",
                  "Autosave damaged: kept as save0.sav.not-loaded-1"},
                 {"empty", "", "the file is empty", "Autosave empty: kept as save0.sav.not-loaded-2"},
                 {"version 11", version11, "its version 11 is not one this build loads",
                  "Autosave version 11 unsupported: kept as save0.sav.not-loaded-3"}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(state, c.bytes);
        ExeRun r = run(exe, {"--rom", kStateRom}, kShotAtFrame5);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string kept = "saves/save0.sav.not-loaded-" + std::to_string(++n);
        EXPECT_TRUE(has(r.output, std::string("autosave: saves/save0.sav could not be loaded: ") + c.reason +
                                      "; it is kept as " + kept + "\n"))
            << r.output;
        EXPECT_TRUE(shows_toast(dir_ + "/shot.ppm", c.toast));
        for (const Case &other : cases) {
            if (&other != &c) {
                EXPECT_FALSE(shows_toast(dir_ + "/shot.ppm", other.toast)) << other.toast;
            }
        }
        EXPECT_TRUE(read_file(dir_ + "/" + kept) == c.bytes);
        std::string saved = read_file(state);
        ASSERT_GT(saved.size(), 64u);
        EXPECT_EQ(saved.substr(0, 4), "SLTR");
    }
    // Earlier runs' files keep their names and bytes.
    EXPECT_TRUE(read_file(state + ".not-loaded-1") == cases[0].bytes);
    EXPECT_TRUE(read_file(state + ".not-loaded-2") == cases[1].bytes);

    // A state its owner may not read is written back readable: root reads it
    // anyway and plays on from it, anyone else sees it set aside.
    write_file(state, good);
    ASSERT_EQ(chmod(state.c_str(), 0), 0);
    ExeRun r = run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=10"});
    ASSERT_EQ(r.status, 0) << r.output;
    struct stat st {};
    ASSERT_EQ(stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0600, 0600u);
    EXPECT_TRUE(getuid() == 0 || has(r.output, std::string(std::strerror(EACCES)) + "; it is kept as")) << r.output;
}

// A sound driver the environment forces whose server is not there (no
// PulseAudio running): with EnableAudio = false the game plays, starting no
// sound at all; with sound on the start stops saying why and how to play
// without sound. Before, both stopped at "Failed to init SDL".
TEST_F(HostStartup, AForcedSoundDriverWithoutItsServerStopsOnlyWhereSoundIsOn) {
    std::string exe = install(kTestHost);
    const std::vector<std::string> env = {"SDL_AUDIODRIVER=pulseaudio", "PULSE_SERVER=unix:" + dir_ + "/no-server",
                                          "TALVEX_RUN_FRAMES=3"};
    write_file(dir_ + "/config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = false\n");
    ExeRun r = run(exe, {"--rom", kGuestRom}, env);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "audio disabled in config")) << r.output;
    EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 3 frames")) << r.output;

    write_file(dir_ + "/config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = true\n");
    r = run(exe, {"--rom", kGuestRom}, env);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "\nFailed to open audio device: ")) << r.output;
    EXPECT_TRUE(has(r.output, "\n\nTo play without sound, set EnableAudio = false in the [Sound] section of " + dir_ +
                                  "/config.ini.\n"))
        << r.output;
    EXPECT_FALSE(has(r.output, "first frame simulated")) << r.output;
}

// SDL's dummy video driver has no OpenGL: a start under it whose renderer
// needs a window it cannot make says where to choose the software renderer
// (at the Renderer line that chose OpenGL, or in the file's [Graphics]),
// and with Renderer = software the game plays. Before, the start stopped
// at "Failed to create window" without a word on what to do.
TEST_F(HostStartup, AWindowTheVideoDriverCannotMakeSaysToChooseTheSoftwareRenderer) {
    std::string exe = install(kTestHost);
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "TALVEX_RUN_FRAMES=3"};
    struct Case {
        const char *renderer_lines;
        std::string said;  // empty: the game plays
    } cases[] = {
        {"Renderer = opengl\n", "To draw with SDL's software renderer instead, set Renderer = software in place of "
                                "Renderer = opengl at " + dir_ + "/config.ini:4\n"},
        {"OutputMethod = OpenGL\n", "To draw with SDL's software renderer instead, set Renderer = software in the "
                                    "[Graphics] section of " + dir_ + "/config.ini\n"},
        {"Renderer = software\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.renderer_lines);
        write_file(dir_ + "/config.ini", std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\n") +
                                             c.renderer_lines + "[Sound]\nEnableAudio = 0\n");
        ExeRun r = run(exe, {"--rom", kGuestRom}, env);
        if (c.said.empty()) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 3 frames")) << r.output;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r.output, "Failed to create window: ")) << r.output;
        EXPECT_TRUE(has(r.output, c.said)) << r.output;
    }
}

// The Autosave state another game left in the folder, met by this one: a
// cartridge with battery RAM met by one without, and the reverse. Each is
// told as another game's state, kept aside with its bytes and not loaded;
// before, the one was called cut short or damaged, and the other loaded as
// this game's own, RAM and all out of place.
TEST_F(HostStartup, AnotherGamesAutosaveIsToldAsAnotherGamesAndKept) {
    struct Case {
        const char *what;
        std::string left_by, met_by;
        std::string folder, exe;
    } cases[] = {{"battery RAM met by none", kStateRom, kGuestRom, "a", ""},
                 {"none met by battery RAM", kGuestRom, kStateRom, "b", ""}};
    // Each case with a copy of the program in a folder of its own, both
    // made before either starts; the cases run side by side.
    for (Case &c : cases) {
        c.exe = install(kTestHost, c.folder);
        write_file(dir_ + "/" + c.folder + "/config.ini",
                   "[General]\nAutosave = 1\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    }
    run_side_by_side(std::size(cases), [&](size_t i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string folder = dir_ + "/" + c.folder, state = folder + "/saves/save0.sav";
        ASSERT_EQ(run_by({}, c.exe, {"--rom", c.left_by}, {"TALVEX_RUN_FRAMES=60"}, folder).status, 0);
        const std::string theirs = read_file(state);
        ASSERT_GT(theirs.size(), 64u);
        ExeRun r = run_by({}, c.exe, {"--rom", c.met_by}, kShotAtFrame5, folder);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "autosave: saves/save0.sav could not be loaded: it is a state of another game; it is "
                                  "kept as saves/save0.sav.not-loaded-1\n"))
            << r.output;
        EXPECT_TRUE(shows_toast(folder + "/shot.ppm", "Autosave of another game: kept as save0.sav.not-loaded-1"));
        EXPECT_TRUE(read_file(state + ".not-loaded-1") == theirs);
        // This game's own state, saved at its exit, loads at its next start.
        r = run_by({}, c.exe, {"--rom", c.met_by}, {"TALVEX_RUN_FRAMES=10"}, folder);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(has(r.output, "could not be loaded")) << r.output;
    });
}

// An Autosave state that does not load and cannot be set aside either
// (the rename that refuses to replace fails: here through a preloaded
// shim) is held: the exit writes no fresh state over the file it never
// read, and says so.
TEST_F(HostStartup, AnAutosaveStateThatCannotBeSetAsideIsNotWrittenOver) {
    std::string exe = install(kTestHost);
    const std::string saves = dir_ + "/saves", state = saves + "/save0.sav";
    const std::string good = first_autosave_state(exe, kStateRom);
    ASSERT_GT(good.size(), 64u);
    const std::string cut = good.substr(0, good.size() / 2);
    write_file(state, cut);
    show_listing("before", saves);
    std::vector<std::string> env = rename_shim_env("EPERM");
    env.insert(env.end(), kShotAtFrame5.begin(), kShotAtFrame5.end());
    ExeRun r = run(exe, {"--rom", kStateRom}, env);
    show_listing("after", saves);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, std::string("autosave: saves/save0.sav could not be loaded: it is cut short or damaged; "
                                          "it cannot be set aside: ") +
                                  std::strerror(EPERM) + "; it is not written over at exit\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "saves/save0.sav was neither loaded nor set aside in this run; it is kept and this "
                              "run's state is not written over it\n"))
        << r.output;
    EXPECT_TRUE(shows_toast(dir_ + "/shot.ppm", "Autosave damaged: left as it is"));
    EXPECT_TRUE(read_file(state) == cut);
    EXPECT_FALSE(path_exists(state + ".not-loaded-1"));
}

// A state the title's state gate declines at start (the game takes none
// while it boots) is no damage: it stays where it is, loads once the game
// takes a state, and is never renamed. One the gate declines for the whole
// run is left as it was.
TEST_F(HostStartup, AnAutosaveStateTheGameDeclinesAtStartIsLoadedLater) {
    std::string exe = install(kTestHost);
    const std::string saves = dir_ + "/saves", state = saves + "/save0.sav";
    const std::string good = first_autosave_state(exe, kStateRom);
    ASSERT_GT(good.size(), 64u);

    show_listing("gate opens at frame 5, before", saves);
    ExeRun later = run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=10", "TALVEX_TEST_STATE_GATE=5"});
    show_listing("gate opens at frame 5, after", saves);
    ASSERT_EQ(later.status, 0) << later.output;
    EXPECT_TRUE(has(later.output, "autosave: saves/save0.sav is not loaded yet: the game takes no state now; it is "
                                  "left as it is and loaded once the game takes a state\n"))
        << later.output;
    EXPECT_TRUE(has(later.output, "autosave: saves/save0.sav loaded once the game took a state\n")) << later.output;
    EXPECT_FALSE(has(later.output, "could not be loaded")) << later.output;
    // The Autosave at exit writes its thumbnail beside its state.
    EXPECT_EQ(folder_names(saves),
              (std::vector<std::string>{"save.srm", "save.srm.bak", "save0.sav", "save0.sav.thumb"}));
    std::string saved = read_file(state);
    EXPECT_EQ(saved.substr(0, 4), "SLTR");

    write_file(state, good);
    show_listing("gate never opens, before", saves);
    ExeRun never = run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=10", "TALVEX_TEST_STATE_GATE=1000"});
    show_listing("gate never opens, after", saves);
    ASSERT_EQ(never.status, 0) << never.output;
    EXPECT_TRUE(has(never.output, "autosave: saves/save0.sav is not loaded yet: the game takes no state now")) << never.output;
    EXPECT_TRUE(has(never.output, "was neither loaded nor set aside in this run; it is kept")) << never.output;
    EXPECT_TRUE(read_file(state) == good);
    EXPECT_EQ(folder_names(saves),
              (std::vector<std::string>{"save.srm", "save.srm.bak", "save0.sav", "save0.sav.thumb"}));
}

// The waiting Autosave state loads before the input of the pass in which
// the game starts taking states: a state loaded (a script's loadstate) or
// saved (the browser's SLOT 01) in that very pass is never undone by a
// load of slot 0 after it. The traces show which state the game runs on.
TEST_F(HostStartup, AStateLoadedOrSavedAsTheGameStartsTakingStatesIsNotUndoneByTheAutosave) {
    std::string exe = install(kTestHost);
    const std::string saves = dir_ + "/saves";
    write_file(dir_ + "/config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    ASSERT_EQ(run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=40", "TALVEX_STATE_TRACE=reference.txt"}).status, 0);
    const std::vector<std::string> reference = trace_lines_without_frame(dir_ + "/reference.txt");
    ASSERT_EQ(reference.size(), 40u);
    // Slot 1 holds the state after 30 frames, the Autosave file the one after 15.
    write_file(dir_ + "/config.ini", "[General]\nAutosave = 1\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    ASSERT_EQ(run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=30"}).status, 0);
    ASSERT_EQ(std::rename((saves + "/save0.sav").c_str(), (saves + "/save1.sav").c_str()), 0);
    ASSERT_EQ(run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=15"}).status, 0);
    const std::string autosave = read_file(saves + "/save0.sav");
    ASSERT_GT(autosave.size(), 64u);
    write_file(dir_ + "/load.txt", "wait 4\nloadstate 1\n");

    struct Case {
        const char *what;
        std::vector<std::string> args, env;
        const char *action;  // the log line of the load or save at frame 5
        size_t runs_on;      // the reference frame whose state frame 5 ends in
    } cases[] = {
        {"script loads slot 1", {"--script", "load.txt"}, {}, "savestate load: saves/save1.sav", 31},
        {"browser saves SLOT 01", {}, {"TALVEX_OVERLAY_SELFTEST=5", "TALVEX_OVERLAY_SELFTEST_SAVEONLY=1"},
         "[overlay_selftest] pad X (save) only", 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(saves + "/save0.sav", autosave);
        std::vector<std::string> args = {"--rom", kStateRom}, env = c.env;
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const char *entry : {"TALVEX_RUN_FRAMES=10", "TALVEX_TEST_STATE_GATE=5", "TALVEX_STATE_TRACE=gated.txt"})
            env.push_back(entry);
        ExeRun r = run(exe, args, env);
        ASSERT_EQ(r.status, 0) << r.output;
        const size_t action = r.output.find(c.action);
        ASSERT_NE(action, std::string::npos) << r.output;
        EXPECT_TRUE(has(r.output, "autosave: saves/save0.sav loaded once the game took a state\n")) << r.output;
        EXPECT_LT(r.output.rfind("savestate load: saves/save0.sav"), action) << r.output;
        std::vector<std::string> gated = trace_lines_without_frame(dir_ + "/gated.txt");
        ASSERT_EQ(gated.size(), 10u);
        EXPECT_EQ(gated[3], reference[3]);  // frame 4: nothing loaded yet
        EXPECT_EQ(std::vector<std::string>(gated.begin() + 4, gated.end()),
                  std::vector<std::string>(reference.begin() + (c.runs_on - 1), reference.begin() + (c.runs_on + 5)));
    }
}

TEST_F(HostStartup, ResumeStateLoadsOnceAndDamagedFilesAreKept) {
    std::string exe = install(kTestHost);
    write_file(dir_ + "/config.ini", "[General]\nAutosave = 1\nDisableFrameDelay = 1\n");
    ASSERT_EQ(run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=60"}).status, 0);
    const std::string good = read_file(dir_ + "/saves/save0.sav");
    ASSERT_GT(good.size(), 64u);
    write_file(dir_ + "/config.ini", "[General]\nDisableFrameDelay = 1\n");
    ExeRun fresh = run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=20", "TALVEX_STATE_TRACE=fresh.txt"});
    ASSERT_EQ(fresh.status, 0) << fresh.output;

    std::string resume = dir_ + "/resume.sav";
    write_file(resume, good);
    ExeRun loaded = run(exe, {"--rom", kStateRom, "--resume-state", resume}, {"TALVEX_RUN_FRAMES=1"});
    EXPECT_TRUE(has(loaded.output, "resume state loaded: " + resume + "\n")) << loaded.output;
    EXPECT_FALSE(std::ifstream(resume).good());

    std::string version11 = good, magic = good;
    version11[4] = 0x0B;
    magic[good.size() - 64] ^= 1;  // the floor block's magic
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {{"version 11", version11}, {"cut before the floor block", good.substr(0, good.size() - 65)},
                 {"floor magic", magic}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(resume, c.bytes);
        ExeRun failed = run(exe, {"--rom", kStateRom, "--resume-state", resume},
                            {"TALVEX_RUN_FRAMES=20", "TALVEX_STATE_TRACE=failed.txt"});
        EXPECT_EQ(failed.status, 0);
        EXPECT_TRUE(has(failed.output, "resume state FAILED to load (kept): " + resume + "\n")) << failed.output;
        EXPECT_EQ(read_file(resume), c.bytes);
        EXPECT_EQ(read_file(dir_ + "/failed.txt"), read_file(dir_ + "/fresh.txt"));
    }
}

// Run-ahead rolls the console back after its hidden frames, so the real
// frames' trace equals a run without it; the variable overrides the setting.
TEST_F(HostStartup, RunAheadLeavesTheTraceOfTheRealFrames) {
    std::string exe = install(kTestHost);
    auto config = [&](int frames) {
        write_file(dir_ + "/config.ini", "[General]\nDisableFrameDelay = 1\nRunAhead = " + std::to_string(frames) +
                                             "\n[Sound]\nEnableAudio = 0\n");
    };
    config(0);
    ExeRun plain = run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=300", "TALVEX_STATE_TRACE=plain.txt"});
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_FALSE(has(plain.output, "[runahead]")) << plain.output;
    config(2);
    ExeRun ahead = run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=300", "TALVEX_STATE_TRACE=ahead.txt"});
    ASSERT_EQ(ahead.status, 0) << ahead.output;
    EXPECT_TRUE(has(ahead.output, "[runahead] 2 frame(s)\n")) << ahead.output;
    EXPECT_TRUE(has(ahead.output, "[runahead] snapshot buffer is ")) << ahead.output;
    EXPECT_FALSE(has(ahead.output, "disabling")) << ahead.output;
    std::string trace = read_file(dir_ + "/plain.txt");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 300);
    EXPECT_TRUE(read_file(dir_ + "/ahead.txt") == trace);

    ExeRun env = run(exe, {"--rom", kStateRom}, {"TALVEX_RUN_FRAMES=5", "TALVEX_RUNAHEAD=9"});
    ASSERT_EQ(env.status, 0) << env.output;
    EXPECT_TRUE(has(env.output, "[runahead] 2 frame(s)\n[runahead] 4 frame(s)\n")) << env.output;
}
}  // namespace
