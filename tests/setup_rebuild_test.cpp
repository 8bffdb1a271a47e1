// Deferred rebuild and relaunch: the rebuild job writes the helper into a
// build folder whose name needs quoting, the relaunch starts it and ends the
// process, the helper waits for that process, runs a logging fake cmake and
// starts the rebuilt game; the game build links generated code in place of
// the setup build's constructor. The whole-project rebuild is labelled slow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "setup/rebuild.h"
#include "setup/setup_host.h"
#include "support/launcher_run.h"
#include "support/setup_tree.h"
#include "support/spawn.h"
#include "support/test_files.h"

namespace {

// Runs a program to its end with both streams as one text.
std::string run_capture(std::vector<std::string> args, const char *cwd, const char *const *env, int *status,
                        int timeout_ms = 120000) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string text;
    ProcessSpec spec{};
    spec.argv = argv.data();
    spec.cwd = cwd;
    spec.env = env;
    spec.stdin_null = 1;
    spec.stdout_mode = spec.stderr_mode = PROCESS_OUT_LINES;
    spec.on_line = [](void *user, int, const char *line) { *static_cast<std::string *>(user) += std::string(line) + "\n"; };
    spec.user = &text;
    spec.timeout_ms = timeout_ms;
    *status = process_run(&spec, nullptr);
    return text;
}

// In a child (the helper waits for the process that wrote it to end):
// installs the host record when given, writes the helper and exits.
void write_helper_and_exit(const SetupHostDescriptor *host) {
    if (host) {
        LauncherDescriptor d{};
        setup_host_install(&d, host);
    }
    char out[512], message[256];
    bool ok = codegen_rebuild(nullptr, out, sizeof out, message, sizeof message, nullptr, nullptr);
    if (!ok) std::fprintf(stderr, "rebuild failed: %s\n", message);
    _exit(ok ? 0 : 1);
}

// In a child: the rebuild job and then the relaunch from the folder `cwd`.
void rebuild_then_relaunch(const std::string &cwd, const SetupHostDescriptor &host, const std::string &helper) {
    if (chdir(cwd.c_str()) != 0) _exit(5);
    LauncherDescriptor d{};
    setup_host_install(&d, &host);
    char out[512], message[256];
    if (!codegen_rebuild(nullptr, out, sizeof out, message, sizeof message, nullptr, nullptr)) {
        std::fprintf(stderr, "rebuild failed: %s\n", message);
        _exit(6);
    }
    if (helper != out) _exit(7);
    _exit(setup_relaunch_with(out, "/roms/Quorvane (USA).sfc"));
}

class SetupRebuild : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = real_path(make_temp_dir("talvex_rebuild_"));
        root_ = dir_ + "/T";
        build_ = root_ + "/b'x %y";
        make_project_tree(root_);
        make_folders(build_);
        make_folders(dir_ + "/cwd");
        write_script(dir_ + "/cmake", "{ echo call; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" + dir_ +
                                          "/cmake.log'\n");
        write_script(build_ + "/talvex",
                     "{ echo \"args:$*\"; echo \"cwd:$(pwd)\"; echo end; } > '" + dir_ + "/game.log'\n");
        env_.set("CMAKE", dir_ + "/cmake");
        env_.set("PYTHON", dir_ + "/cmake");  // any file: the rebuild does not run it
        env_.set("TALVEX_PROJECT_ROOT", root_);
        env_.set("TALVEX_BUILD_DIR", build_);
        env_.set("TALVEX_NO_HANDOFF", "1");
        env_.set("DISPLAY", nullptr);  // no terminal window: the helper runs detached
        env_.set("WAYLAND_DISPLAY", nullptr);
        host_ = SetupHostDescriptor{};
        host_.display_name = "Quorvane";
        host_.target = host_.exe_name = "talvex";
    }
    void TearDown() override {
        setup_host_state()->host = nullptr;  // host_ ends with the fixture
        remove_tree(dir_);
    }
    std::string dir_, root_, build_;
    EnvGuard env_;
    SetupHostDescriptor host_;
};

TEST_F(SetupRebuild, TheRelaunchRunsTheHelperWhichBuildsAndStartsTheGame) {
    const std::string helper = build_ + "/recomp_deferred_rebuild.sh";
    // The setup host that writes the helper must end before the helper goes
    // on, so it is a child here.
    EXPECT_EXIT(rebuild_then_relaunch(dir_ + "/cwd", host_, helper), ::testing::ExitedWithCode(0),
                "talvex-codegen: starting deferred rebuild helper");
    EXPECT_EQ(read_file(dir_ + "/cwd/rom.cfg"), "/roms/Quorvane (USA).sfc\n");
    // Values are single-quoted; a quote in one is closed, escaped and reopened.
    EXPECT_NE(read_file(helper).find("\nBUILD_DIR='" + root_ + "/b'\\''x %y'\n"), std::string::npos);

    ASSERT_TRUE(wait_for_file(dir_ + "/game.log", "end", 30)) << read_file(build_ + "/talvex_rebuild.log");
    EXPECT_EQ(read_file(dir_ + "/cmake.log"), "call\n-S\n" + root_ + "\n-B\n" + build_ +
                                                  "\n-G\nNinja\n-DCMAKE_BUILD_TYPE=Release\n"
                                                  "call\n--build\n" + build_ + "\n--parallel\n--target\ntalvex\n");
    EXPECT_EQ(read_file(dir_ + "/game.log"), "args:--launcher\ncwd:" + root_ + "\nend\n");
    std::string log = read_file(build_ + "/talvex_rebuild.log");
    EXPECT_NE(log.find("Waiting for Quorvane to exit..."), std::string::npos);
    EXPECT_NE(log.find("Configuring..."), std::string::npos);
    EXPECT_NE(log.find("Starting Quorvane..."), std::string::npos);

    // With a configured build folder the helper only builds.
    write_file(build_ + "/CMakeCache.txt", "");
    std::remove((dir_ + "/cmake.log").c_str());
    std::remove((dir_ + "/game.log").c_str());
    int status = -1;
    std::string output = run_capture({"sh", helper}, nullptr, nullptr, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("Configuring..."), std::string::npos);
    EXPECT_EQ(read_file(dir_ + "/cmake.log"), "call\n--build\n" + build_ + "\n--parallel\n--target\ntalvex\n");
    EXPECT_TRUE(wait_for_file(dir_ + "/game.log", "end", 30));
}

TEST_F(SetupRebuild, AFailedBuildStopsTheHelper) {
    LauncherDescriptor d{};
    setup_host_install(&d, &host_);
    write_script(dir_ + "/cmake", "echo 'ninja: build stopped: subcommand failed.'; exit 1\n");
    // The helper waits for the process that wrote it: write it from a child.
    EXPECT_EXIT(write_helper_and_exit(nullptr), ::testing::ExitedWithCode(0), "");
    write_file(build_ + "/CMakeCache.txt", "");
    int status = -1;
    std::string output = run_capture({"sh", build_ + "/recomp_deferred_rebuild.sh"}, nullptr, nullptr, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("Build failed. Fix the errors above, then rebuild manually."), std::string::npos);
    EXPECT_FALSE(path_exists(dir_ + "/game.log"));
}

TEST_F(SetupRebuild, RelaunchWithoutAPendingRebuildOrAPath) {
    LauncherDescriptor d{};
    setup_host_install(&d, &host_);
    EXPECT_FALSE(setup_host_state()->rebuild_pending);
    testing::internal::CaptureStderr();
    EXPECT_EQ(setup_relaunch_with(nullptr, "/roms/x.sfc"), 1);
    EXPECT_EQ(setup_relaunch_with((build_ + "/talvex").c_str(), ""), 0);
    EXPECT_EQ(setup_relaunch_with((dir_ + "/missing").c_str(), ""), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("talvex-codegen: relaunch requested but no path\n"), std::string::npos);
    EXPECT_NE(err.find("talvex-codegen: relaunching " + build_ + "/talvex\n"), std::string::npos);
    EXPECT_TRUE(wait_for_file(dir_ + "/game.log", "end", 30));
    EXPECT_EQ(read_file(dir_ + "/game.log"), "args:--launcher\ncwd:" + root_ + "\nend\n");
}

// What each build does when the console is created: the setup build stops
// with its message, the game build runs the generated code.
TEST(SetupBuilds, TheGameBuildLinksGeneratedCode) {
    std::string dir = make_temp_dir("talvex_builds_");
    write_file(dir + "/game.sfc", std::string(65536, '\0'));
    const char *env[] = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "DISPLAY=", "TALVEX_PROJECT_ROOT=", nullptr};
    int status = -1;
    // Both run from copies in the folder: the game keeps its settings and
    // reports beside its executable.
    const std::string talvex = launcher_copy_program(std::string(TALVEX_BINARY_DIR) + "/talvex", dir);
    ASSERT_FALSE(talvex.empty());
    std::string setup = run_capture({talvex, dir + "/game.sfc"}, dir.c_str(), env, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(setup.find("This is a setup build with no recompiled game code."), std::string::npos) << setup;
    const std::string gentest = dir + "/game";
    ASSERT_TRUE(copy_executable(TALVEX_GENTEST_EXE, gentest));
    std::string game = run_capture({gentest, dir + "/game.sfc"}, dir.c_str(), env, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(game.find("talvex-test: generated title code is linked"), std::string::npos) << game;
    EXPECT_EQ(game.find("This is a setup build"), std::string::npos);
    remove_tree(dir);
}

// The helper configures and builds a copy of this project with the stand-in
// generated code in src/gen; the rebuilt talvex runs that code.
TEST(SetupSlow, DISABLED_WholeProjectRebuild) {
    namespace fs = std::filesystem;
    const std::string dir = real_path(make_temp_dir("talvex_whole_rebuild_"));
    const std::string root = dir + "/project";
    make_folders(root);
    for (const fs::directory_entry &entry : fs::directory_iterator(TALVEX_SOURCE_DIR)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("build", 0) == 0 || name[0] == '.' || name == "src") continue;
        fs::copy(entry.path(), root + "/" + name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    make_project_tree(root);
    make_folders(root + "/src/gen");
    fs::copy_file(std::string(TALVEX_SOURCE_DIR) + "/tests/data/setup_gen/title_gen.c", root + "/src/gen/title_gen.c");
    char cmake[1024];
    ASSERT_TRUE(process_find_program("cmake", nullptr, cmake, sizeof cmake));
    EnvGuard env;
    env.set("CMAKE", cmake);
    env.set("PYTHON", cmake);
    env.set("TALVEX_PROJECT_ROOT", root);
    env.set("TALVEX_BUILD_DIR", nullptr);
    env.set("TALVEX_NO_HANDOFF", "1");
    SetupHostDescriptor host{};
    host.display_name = "Quorvane";
    host.target = host.exe_name = "talvex";
    EXPECT_EXIT(write_helper_and_exit(&host), ::testing::ExitedWithCode(0), "");
    // The rebuilt game the helper starts at the end finds no display and no ROM.
    const char *helper_env[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy", nullptr};
    int status = -1;
    std::string output = run_capture({"sh", root + "/build/recomp_deferred_rebuild.sh"}, nullptr, helper_env, &status,
                                     3000 * 1000);
    ASSERT_EQ(status, 0) << output;
    write_file(dir + "/game.sfc", std::string(65536, '\0'));
    const char *env_game[] = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TALVEX_PROJECT_ROOT=", nullptr};
    std::string game = run_capture({root + "/build/talvex", dir + "/game.sfc"}, dir.c_str(), env_game, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(game.find("talvex-test: generated title code is linked"), std::string::npos) << game;
    remove_tree(dir);
}

}  // namespace
