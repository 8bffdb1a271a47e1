// The setup road end to end with the real setup executable copied into a
// project tree T (T/out/bin/talvex) and its launcher window under SDL's
// offscreen driver, driven by the launcher's debug script: the build-tools
// page downloading the toolchain pack from a signed file:// release; the
// media page generating sources with a fake generator, writing the rebuild
// helper and relaunching, the helper building T/build/talvex with a pack of
// wrappers around the system tools and starting it; and a ROM the generator
// refuses, which keeps the wizard open.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/launcher_run.h"
#include "support/release_signing.h"
#include "support/setup_tree.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Pixels of the theme's warning hue (orange: strong red, green at 60-80% of
// it, little blue) inside the wizard's part of the window; the scan-line
// backdrop and antialiasing keep most of a glyph off the exact colour.
size_t warning_pixels(const Shot &s) {
    size_t n = 0;
    for (int y = 200; y < 700 && y < s.height; y++)
        for (int x = 240; x < 860 && x < s.width; x++) {
            const unsigned char *p = s.at(x, y);
            int r = p[0], g = p[1], b = p[2];
            n += r >= 120 && g * 10 >= r * 6 && g * 10 <= r * 8 && b * 10 <= r * 4;
        }
    return n;
}

// Places on the 1100 x 880 launcher's setup wizard.
// Places on the 1100 x 880 launcher's setup wizard: the download box and
// Next (once the box is ticked) on the build-tools step; the generate button
// on the media step, and Quit once the refusal line is shown.
const char kDownloadBox[] = "click:270,465";
const char kNext[] = "click:323,578";
const char kGenerate[] = "click:373,569";
const char kQuit[] = "click:419,631";

struct RunResult {
    int status;
    std::string err;
};

class SetupRoad : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = real_path(make_temp_dir("talvex_road_"));
        root_ = dir_ + "/T";
        bin_ = root_ + "/out/bin";
        make_project_tree(root_);
        make_folders(bin_);
        make_folders(dir_ + "/home");
        ASSERT_EQ(launcher_copy_program(std::string(TALVEX_BINARY_DIR) + "/talvex", bin_), bin_ + "/talvex");
    }
    void TearDown() override { remove_tree(dir_); }

    RunResult run(const std::string &script, std::vector<std::string> args, std::vector<std::string> env) {
        env.push_back("HOME=" + dir_ + "/home");
        env.push_back("OSTREVO_TOOLCHAIN_CACHE=" + dir_ + "/cache");
        SpawnRequest request = launcher_run_request(bin_ + "/talvex", dir_, script, std::move(env), std::move(args));
        RunResult r{spawn_and_wait(request).status, ""};
        r.err = read_file(request.err_path);
        return r;
    }

    // A pack of wrappers around the system's cmake, C compiler and Python.
    void write_wrapper_pack(const std::string &pack) {
        make_folders(pack + "/bin");
        make_folders(pack + "/python/bin");
        write_script(pack + "/bin/cmake", "exec /usr/bin/cmake \"$@\"\n");
        write_script(pack + "/bin/clang", "exec cc \"$@\"\n");
        write_script(pack + "/python/bin/python3", "exec /usr/bin/python3 \"$@\"\n");
    }

    // The project the helper builds: target talvex from src/gen/*.c, and a
    // generator that writes src/gen/dispatch_v2.c (a program that records
    // its arguments and the generated text in relaunched.txt) or refuses a
    // ROM whose content says "wrong" with exit status 3.
    void write_project() {
        write_file(root_ + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\n"
                                              "project(road C)\n"
                                              "file(GLOB gen ${CMAKE_SOURCE_DIR}/src/gen/*.c)\n"
                                              "add_executable(talvex ${gen})\n");
        write_file(root_ + "/talvex/talvex_cli.py",
                   "import json, os, sys\n"
                   "args = sys.argv[1:]\n"
                   "rom = args[args.index('--rom') + 1]\n"
                   "out = args[args.index('--out-dir') + 1]\n"
                   "print(json.dumps({'event': 'phase', 'phase': 'verify', 'message': 'Checking ROM', 'pct': 0.1}),"
                   " flush=True)\n"
                   "if 'wrong' in open(rom).read():\n"
                   "    sys.exit(3)\n"
                   "os.makedirs(out, exist_ok=True)\n"
                   "with open(os.path.join(out, 'dispatch_v2.c'), 'w') as f:\n"
                   "    f.write('#include <stdio.h>\\n'\n"
                   "            'int main(int argc, char **argv) {\\n'\n"
                   "            '    FILE *f = fopen(\"relaunched.txt\", \"w\");\\n'\n"
                   "            '    for (int i = 1; i < argc; i++) fprintf(f, \"%s\\\\n\", argv[i]);\\n'\n"
                   "            '    fprintf(f, \"generated from the road ROM\\\\n\");\\n'\n"
                   "            '    fclose(f);\\n'\n"
                   "            '    return 0;\\n'\n"
                   "            '}\\n')\n"
                   "print(json.dumps({'event': 'phase', 'phase': 'emit', 'message': 'Writing C', 'pct': 0.9}),"
                   " flush=True)\n");
    }

    std::string dir_, root_, bin_;
};

TEST_F(SetupRoad, TheBuildToolsPageDownloadsTheToolchain) {
    TestSigner signer;
    std::vector<uint8_t> zip = zip_build({
        {"bin/cmake", "#!/bin/sh\n", 8, 6, 0, {}, {}, {}, {}, 0100755},
        {"bin/clang", "#!/bin/sh\n", 8, 6, 0, {}, {}, {}, {}, 0100755},
        {"python/bin/python3", "#!/bin/sh\n", 8, 6, 0, {}, {}, {}, {}, 0100755},
        {"ostrevo-toolchain.json", "{\"version\": \"1.0\"}\n"},
    });
    make_folders(dir_ + "/release");
    write_signed_release(dir_ + "/release", {{"rirad-aruva-d1-linux-x64.zip", std::string(zip.begin(), zip.end())}},
                         signer);
    write_file(dir_ + "/release/latest.json", "{\"tag_name\": \"1.0\"}\n");
    make_folders(dir_ + "/path");
    ASSERT_EQ(symlink("/usr/bin/curl", (dir_ + "/path/curl").c_str()), 0);

    RunResult r = run(std::string("wait:3;shot:t.png;") + kDownloadBox + ";wait:1;" + kNext + ";wait:300;shot:m.png;quit",
                      {"--launcher"},
                      {"PATH=" + dir_ + "/path", "OSTREVO_TOOLCHAIN_RELEASE_URL=file://" + dir_ + "/release",
                       "OSTREVO_TOOLCHAIN_KEY=" + signer.public_hex(), "TALVEX_NO_HANDOFF=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "launcher: action=1")) << r.err;
    EXPECT_EQ(access((dir_ + "/cache/latest/bin/cmake").c_str(), X_OK), 0) << r.err;
    Shot before = load_png(bin_ + "/t.png"), after = load_png(bin_ + "/m.png");
    ASSERT_EQ(before.width, 1100);
    ASSERT_EQ(after.width, 1100);
    EXPECT_NE(before.rgb, after.rgb);
}

// A ROM the generator refuses: the wizard stays on the media step with the
// refusal in the warning colour, no helper is written, and Quit quits.
TEST_F(SetupRoad, ARefusedRomKeepsTheWizardOpen) {
    write_project();
    write_wrapper_pack(bin_ + "/toolchain");
    write_file(dir_ + "/bad.sfc", "wrong dump\n");
    RunResult r = run(std::string("wait:3;shot:t.png;") + kGenerate + ";wait:300;shot:m.png;" + kQuit + ";wait:2",
                      {"--launcher", dir_ + "/bad.sfc"}, {"PATH=/usr/bin:/bin", "TALVEX_NO_HANDOFF=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "launcher: action=1")) << r.err;
    EXPECT_FALSE(path_exists(root_ + "/build/recomp_deferred_rebuild.sh"));
    Shot before = load_png(bin_ + "/t.png"), after = load_png(bin_ + "/m.png");
    ASSERT_EQ(after.width, 1100) << r.err;
    EXPECT_LT(warning_pixels(before), 10u);
    EXPECT_GT(warning_pixels(after), 100u);  // "ROM verification failed (wrong dump)."
    EXPECT_TRUE(has(read_file(root_ + "/build/talvex_rebuild.log"), "==== talvex generate ===="));
}

// Closing the launcher while the generator runs ends the generator too.
TEST_F(SetupRoad, ClosingTheLauncherStopsTheGenerator) {
    write_wrapper_pack(bin_ + "/toolchain");
    write_file(root_ + "/talvex/talvex_cli.py",
               "import json, os, time\n"
               "with open('generator.pid', 'w') as f:\n"
               "    f.write('%d\\n' % os.getpid())\n"
               "print(json.dumps({'event': 'phase', 'phase': 'verify', 'message': 'Checking ROM', 'pct': 0.1}),"
               " flush=True)\n"
               "time.sleep(300)\n");
    const std::string rom = dir_ + "/Quorvane (USA).sfc";
    write_file(rom, "a good dump\n");
    const std::string pid_file = root_ + "/generator.pid";
    RunResult r = run(std::string("wait:3;") + kGenerate + ";wait:1500;quit", {"--launcher", rom},
                      {"PATH=/usr/bin:/bin", "TALVEX_NO_HANDOFF=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(wait_for_file(pid_file, "\n", 5)) << r.err;
    pid_t pid = (pid_t)std::stol(read_file(pid_file));
    ASSERT_GT(pid, 1);
    // Gone, or a zombie waiting for whoever adopted it.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; i++) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        gone = stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
        if (!gone) usleep(100 * 1000);
    }
    if (!gone) kill(pid, SIGKILL);
    EXPECT_TRUE(gone) << "the generator " << pid << " still runs after the launcher closed\n" << r.err;
}

// Generate, the deferred rebuild (a cmake configure and build of the small
// project) and the relaunch of the rebuilt game.
TEST_F(SetupRoad, GenerateRebuildAndRelaunch) {
    write_project();
    write_wrapper_pack(bin_ + "/toolchain");
    const std::string rom = dir_ + "/Quorvane (USA).sfc";
    write_file(rom, "a good dump\n");
    RunResult r = run(std::string("wait:3;") + kGenerate + ";wait:100000;quit", {"--launcher", rom},
                      {"PATH=/usr/bin:/bin", "TALVEX_NO_HANDOFF=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "launcher: action=3")) << r.err;
    EXPECT_TRUE(has(r.err, "talvex-codegen: starting deferred rebuild helper")) << r.err;
    EXPECT_EQ(read_file(bin_ + "/rom.cfg"), rom + "\n");
    EXPECT_TRUE(wait_for_file(root_ + "/relaunched.txt", "generated from the road ROM", 120))
        << read_file(root_ + "/build/talvex_rebuild.log");
    EXPECT_EQ(read_file(root_ + "/relaunched.txt"), "--launcher\ngenerated from the road ROM\n");
    EXPECT_TRUE(path_exists(root_ + "/build/talvex"));
    std::string log = read_file(root_ + "/build/talvex_rebuild.log");
    EXPECT_TRUE(has(log, "==== talvex generate ====")) << log;
    EXPECT_TRUE(has(log, "Linking C executable talvex")) << log;
}

}  // namespace
