// The launcher end to end through the setup build: each case copies the
// executable into a fresh folder and runs it under SDL's offscreen video
// driver (a real OpenGL context without a display), driven by the debug
// script, then checks its output, the screenshots and the files it wrote.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/test_files.h"

namespace {

const std::string kSetupBuild = std::string(TALVEX_BINARY_DIR) + "/talvex";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

struct ExeResult {
    int status;
    std::string out;  // standard output
    std::string err;  // standard error
};

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
    int brightness(int x, int y) const { return at(x, y)[0] + at(x, y)[1] + at(x, y)[2]; }
};

Picture load_png(const std::string &path) {
    Picture p;
    int channels = 0;
    unsigned char *data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
    if (data) p.rgb.assign(data, data + (size_t)p.width * p.height * 3);
    stbi_image_free(data);
    return p;
}

class LauncherRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("talvex_launcher_");
        exe_ = dir_ + "/talvex";
        ASSERT_TRUE(copy_executable(kSetupBuild, exe_));
    }
    void TearDown() override { remove_tree(dir_); }

    // Runs the copied executable in its folder with the offscreen driver and
    // the extra environment, which wins over that; DISPLAY and the
    // launcher's own switches are dropped from the inherited environment.
    ExeResult launch(std::vector<std::string> env, std::vector<std::string> args = {}) {
        SpawnRequest request;
        request.exe = exe_;
        request.args = std::move(args);
        request.env = std::move(env);
        request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
        request.cwd = dir_;
        request.out_path = dir_ + "/.out";
        request.err_path = dir_ + "/.err";
        // A launcher whose script never ends fails its test instead of
        // stalling the suite.
        request.timeout_seconds = 240;
        ExeResult r{-1, "", ""};
        r.status = spawn_and_wait(request).status;
        if (r.status < 0) return r;
        r.out = read_file(request.out_path);
        r.err = read_file(request.err_path);
        return r;
    }

    std::string dir_, exe_;
};

TEST_F(LauncherRun, ScriptedRunMarksShotsAndWindowSize) {
    ExeResult r = launch({"QZL_FORCE_USABLE_BOUNDS=1920x1080", "QZL_BOOT_TIMING=1",
                 "QZL_SCRIPT=view:dashboard;wait:2;shot:d.png;view:credits;wait:2;shot:c.png;quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    static const char *const kMarks[] = {
        "pzr:run_window:enter", "pzr:platform_open:begin", "pzr:platform_open:window+gl_ready",
        "pzr:model+binds_ready", "pzr:backend_run:begin", "pzr:imgui_gl_ready", "pzr:textures_loaded",
        "pzr:fonts_built", "pzr:first_swap", "pzr:action_requested", "pzr:input_closed", "pzr:backend_closed",
        "pzr:platform_closed"};
    size_t at = 0;
    for (const char *mark : kMarks) {
        size_t found = r.err.find(std::string("ms  ") + mark + "\n", at);
        ASSERT_NE(found, std::string::npos) << mark << "\n" << r.err;
        at = found;
    }
    EXPECT_EQ(count_of(r.err, "[boot-timing] +"), 13u);
    EXPECT_TRUE(has(r.err, "[dbg] script: 7 commands\n"));
    EXPECT_TRUE(has(r.err, "[dbg] shot -> d.png (1100x880)\n")) << r.err;
    EXPECT_TRUE(has(r.err, "[dbg] shot -> c.png (1100x880)\n"));
    EXPECT_TRUE(has(r.err, "] launcher: action=1 rom=(none)\n"));
    EXPECT_EQ(read_file(dir_ + "/launcher-window.ini"),
              "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=880\n");

    Picture d = load_png(dir_ + "/d.png"), c = load_png(dir_ + "/c.png");
    ASSERT_EQ(d.width, 1100);
    ASSERT_EQ(d.height, 880);
    ASSERT_EQ(c.width, 1100);
    // Scan lines: at x = 2, every third row from the top is darker than the
    // two rows below it.
    for (int y = 300; y < 330; y += 3) {
        SCOPED_TRACE(y);
        EXPECT_LT(d.brightness(2, y), d.brightness(2, y + 1));
        EXPECT_LT(d.brightness(2, y), d.brightness(2, y + 2));
    }
    // The body differs (the credits card), the header's left side does not.
    size_t body_diff = 0, header_diff = 0;
    for (int y = 130; y < 700; y++)
        for (int x = 30; x < 1000; x++) body_diff += d.brightness(x, y) != c.brightness(x, y);
    for (int y = 20; y < 80; y++)
        for (int x = 20; x < 300; x++) header_diff += d.brightness(x, y) != c.brightness(x, y);
    EXPECT_GT(body_diff, 1000u);
    EXPECT_EQ(header_diff, 0u);
}

// With the build's assets the player card shows the pad picture and the
// game card the box-art stand-in, where without them both boxes are empty.
TEST_F(LauncherRun, AssetsBesideTheExecutableGiveFontsFlagsAndPictures) {
    ExeResult r = launch({"QZL_FORCE_USABLE_BOUNDS=1920x1080", "QZL_SCRIPT=wait:2;shot:bare.png;quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(symlink((std::string(TALVEX_BINARY_DIR) + "/assets").c_str(), (dir_ + "/assets").c_str()), 0);
    r = launch({"QZL_FORCE_USABLE_BOUNDS=1920x1080", "QZL_SCRIPT=wait:2;shot:a.png;quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "[pzr] color emoji backend: freetype-color; flags: bundled sheet\n")) << r.err;
    EXPECT_FALSE(has(r.err, "no flag sheet"));
    EXPECT_TRUE(has(r.err, "[dbg] shot -> a.png (1100x880)\n"));
    Picture bare = load_png(dir_ + "/bare.png"), with = load_png(dir_ + "/a.png");
    ASSERT_EQ(bare.width, 1100);
    ASSERT_EQ(with.width, 1100);
    // The pad's light grey body (r, g and b within 12 of each other, 175 to
    // 240) and its blue button in the player card; the stand-in cover's
    // lilac outline in the game card.
    auto count = [](const Picture &p, int x0, int y0, int x1, int y1, auto test) {
        int n = 0;
        for (int y = y0; y < y1 && y < p.height; y++)
            for (int x = x0; x < x1 && x < p.width; x++) n += test(p.at(x, y)[0], p.at(x, y)[1], p.at(x, y)[2]);
        return n;
    };
    auto pad_grey = [](int r, int g, int b) {
        return r >= 175 && r <= 240 && std::abs(r - g) < 12 && std::abs(g - b) < 12 && std::abs(r - b) < 16;
    };
    auto blue = [](int r, int g, int b) { return r < 120 && g > 100 && g < 160 && b > 190; };
    EXPECT_GT(count(with, 600, 200, 920, 320, pad_grey), 1000) << "no pad picture";
    EXPECT_LT(count(bare, 600, 200, 920, 320, pad_grey), 50);
    EXPECT_GT(count(with, 600, 200, 920, 320, blue), 40);
    auto lilac = [](int r, int g, int b) { return r > 140 && r < 180 && g > 100 && g < 150 && b > 220; };
    EXPECT_GT(count(with, 30, 180, 420, 470, lilac), 300) << "no box-art stand-in";
    EXPECT_EQ(count(bare, 30, 180, 420, 470, lilac), 0);
}

TEST_F(LauncherRun, WindowLimitedToASmallUsableArea) {
    ExeResult r = launch({"QZL_FORCE_USABLE_BOUNDS=1280x720", "QZL_SMOKE_FRAMES=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_ + "/launcher-window.ini"),
              "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=688\n");
    // The size kept from the last run opens the next one; an invalid height
    // keeps the default.
    write_file(dir_ + "/launcher-window.ini", "logical_width=1300\nlogical_height=199\n");
    r = launch({"QZL_FORCE_USABLE_BOUNDS=1920x1080", "QZL_SCRIPT=shot:s.png;quit"});
    EXPECT_TRUE(has(r.err, "[dbg] shot -> s.png (1100x880)\n")) << r.err;
    write_file(dir_ + "/launcher-window.ini", "logical_width=1300 \nlogical_height=900\n");
    r = launch({"QZL_FORCE_USABLE_BOUNDS=1920x1080", "QZL_SCRIPT=shot:s.png;quit"});
    EXPECT_TRUE(has(r.err, "[dbg] shot -> s.png (1300x900)\n")) << r.err;
}

TEST_F(LauncherRun, ForcedScaleDoublesTheWindowButNotTheLayout) {
    struct Case {
        const char *scale, *shot;
    } cases[] = {{"2", "(2200x1760)"}, {"1", "(1100x880)"}, {"4.5", "(1100x880)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scale);
        ExeResult r = launch({"QZL_FORCE_USABLE_BOUNDS=4000x3000", std::string("QZL_FORCE_SCALE=") + c.scale,
                              "QZL_SCRIPT=wait:1;shot:s.png;quit"});
        EXPECT_TRUE(has(r.err, std::string("[dbg] shot -> s.png ") + c.shot + "\n")) << r.err;
        // The kept size is in logical units.
        EXPECT_EQ(read_file(dir_ + "/launcher-window.ini"),
                  "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=880\n");
    }
}

TEST_F(LauncherRun, SkipLauncherOnBootIsWrittenOnceAndHonoured) {
    // The checkbox sits in the footer; "Skip on Boot" in the centred dialog.
    ExeResult r = launch({"QZL_FORCE_USABLE_BOUNDS=1920x1080",
                 "QZL_SCRIPT=wait:2;click:41,818;wait:3;click:527,497;wait:3;quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string config = read_file(dir_ + "/config.ini");
    EXPECT_EQ(count_of(config, "SkipLauncher"), 1u) << config;
    size_t general = config.find("[General]\n"), key = config.find("SkipLauncher = 1\n");
    ASSERT_NE(key, std::string::npos) << config;
    EXPECT_LT(general, key);
    EXPECT_EQ(config.find('[', general + 1) > key, true) << config;

    write_file(dir_ + "/game.sfc", std::string(1024, 'x'));
    write_file(dir_ + "/rom.cfg", dir_ + "/game.sfc\n");
    r = launch({});
    EXPECT_TRUE(has(r.err, "] launcher skipped (SkipLauncher=1, cached rom)\n")) << r.err;
    EXPECT_FALSE(has(r.err, "launcher: opening GUI"));
}

TEST_F(LauncherRun, LauncherKeysOfTheHostFileStayAndTheDeadzoneIsApplied) {
    write_file(dir_ + "/config.ini",
               "[General]\nDisableFrameDelay = 1\n[GamepadMap]\nDeadzone = 20\n[Sound]\nMsu1Enabled = 1\n");
    ExeResult r = launch({"QZL_SMOKE_FRAMES=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "Can't parse")) << r.err;
    EXPECT_TRUE(has(r.err, "] launcher: action=1 rom=(none)\n")) << r.err;
    std::string config = read_file(dir_ + "/config.ini");
    EXPECT_TRUE(has(config, "Deadzone = 20\n")) << config;
    EXPECT_TRUE(has(config, "Msu1Enabled = 1\n")) << config;
    EXPECT_TRUE(has(config, "GamepadDeadzone = 6553\n")) << config;
}

TEST_F(LauncherRun, NetplayLaunchRecordIsRefusedWithoutAWindow) {
    write_file(dir_ + "/match.json", "{\"session\": 7}");
    ExeResult r = launch({"RECOMP_NETPLAY_LAUNCH=" + dir_ + "/match.json", "QZL_BOOT_TIMING=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "[boot-timing]")) << r.err;
    EXPECT_TRUE(has(r.err,
                    "netplay handoff: this build of the game cannot start a match it did not negotiate itself; update "
                    "the game\n"));
    EXPECT_EQ(read_file(dir_ + "/match.json.status"),
              "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate itself; "
              "update the game\"}\n");
}

TEST_F(LauncherRun, PickerSelfTestWithAndWithoutADialogProgram) {
    // A fake zenity answers only when the title arrives as one --title= argument.
    std::string bin = dir_ + "/bin";
    mkdir(bin.c_str(), 0755);
    write_file(bin + "/zenity",
               "#!/bin/sh\n"
               "for a in \"$@\"; do [ \"$a\" = \"--title=Select game file\" ] && { echo /tmp/g/Game.SFC; exit 0; }; done\n"
               "exit 1\n");
    chmod((bin + "/zenity").c_str(), 0755);
    ExeResult r = launch({"PELLORIN_PICKER_SELFTEST=1", "DISPLAY=:97", "PATH=" + bin + ":/usr/bin:/bin"});
    EXPECT_TRUE(has(r.out, "[picker-selftest] native_available=1\n")) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[picker-selftest] result=1 path=[/tmp/g/Game.SFC]\n")) << r.out;
    EXPECT_TRUE(has(r.out, "[picker-selftest] builtin_fallback=no\n"));
    EXPECT_TRUE(has(r.err, "] launcher: action=2 rom=(none)\n"));

    std::string empty = dir_ + "/empty";
    mkdir(empty.c_str(), 0755);
    r = launch({"PELLORIN_PICKER_SELFTEST=yes", "DISPLAY=:97", "PATH=" + empty});
    EXPECT_TRUE(has(r.out, "[picker-selftest] native_available=0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "[picker-selftest] result=0 path=[]\n"));

    // "false" runs the launcher normally.
    r = launch({"PELLORIN_PICKER_SELFTEST=false", "QZL_SMOKE_FRAMES=1"});
    EXPECT_FALSE(has(r.out, "[picker-selftest]"));
    EXPECT_TRUE(has(r.err, "] launcher: action=1 rom=(none)\n")) << r.err;
}

// The shipped program's debug script has only its own commands: a test
// build's wait for a file is an unknown command there, said and skipped,
// and the script goes on to its end.
TEST_F(LauncherRun, TheShippedScriptSaysAFileWaitIsUnknown) {
    ExeResult r = launch({"QZL_SCRIPT=waitfile:" + dir_ + "/never;quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "[dbg] unknown command: waitfile:" + dir_ + "/never\n")) << r.err;
    EXPECT_FALSE(has(r.err, "[dbg] waiting for")) << r.err;
}

// A number in config.ini beyond what the host accepts comes back as the
// host's reader has it: AudioFreq = 96000 is out of range for the host,
// which uses 44100 Hz and says so once; the launcher holds the host's rate
// from the start, so it hands back nothing to correct, and the run, which
// changed nothing, leaves the player's line as it is.
TEST_F(LauncherRun, OutOfRangeAudioRateComesBackAsTheHostReadsIt) {
    write_file(dir_ + "/config.ini", "[Sound]\nAudioFreq = 96000\n");
    ExeResult r = launch({"QZL_SCRIPT=quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string note = "AudioFreq = '96000' is outside 11025..48000; using 44100\n";
    EXPECT_TRUE(has(r.err, "config.ini:2: " + note)) << r.err;
    EXPECT_FALSE(has(r.err, "launcher: AudioFreq")) << r.err;
    const std::string config = read_file(dir_ + "/config.ini");
    EXPECT_TRUE(has(config, "[Sound]\nAudioFreq = 96000\n")) << config;
    EXPECT_FALSE(has(config, "AudioFreq = 44100")) << config;
}

// With no pad attached, player 1 of the default config.ini (a gamepad player
// whom the keyboard plays for) shows the same card in every run, and a run
// that changes nothing leaves config.ini as the run before left it.
TEST_F(LauncherRun, PlayerCardWithoutAPadIsTheSameInEveryRun) {
    ExeResult r = launch({"QZL_FORCE_USABLE_BOUNDS=1920x1080", "QZL_SCRIPT=wait:2;shot:1.png;quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string config = read_file(dir_ + "/config.ini");
    EXPECT_TRUE(has(config, "EnableGamepad1 = true\n")) << config;
    EXPECT_TRUE(has(config, "SourceP1 = 2\n")) << config;
    r = launch({"QZL_FORCE_USABLE_BOUNDS=1920x1080", "QZL_SCRIPT=wait:2;shot:2.png;quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_ + "/config.ini"), config);
    Picture first = load_png(dir_ + "/1.png"), second = load_png(dir_ + "/2.png");
    ASSERT_EQ(first.width, 1100);
    ASSERT_EQ(second.width, 1100);
    // The dashboard's right column: the player card.
    int changed = 0;
    for (int y = 100; y < 700; y++)
        for (int x = 430; x < 1100; x++) changed += std::memcmp(first.at(x, y), second.at(x, y), 3) != 0;
    EXPECT_EQ(changed, 0);
}

}  // namespace

namespace {

// The install folder's name is anyone's to choose: the launcher's key file
// lines and the start-up lines that name it show its control bytes as '?'.
TEST_F(LauncherRun, InstallFolderNamesReachTheTerminalWithoutControlBytes) {
    const std::string base = dir_;
    dir_ = base + "/game\033]0;x\007\302\2332J\233c";
    mkdir(dir_.c_str(), 0755);
    exe_ = dir_ + "/talvex";
    bool copied = copy_executable(kSetupBuild, exe_);
    ExeResult r = copied ? launch({"QZL_SCRIPT=capbtn:4;key:Space;wait:2;quit"}) : ExeResult{-1, "", ""};
    dir_ = base;
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string shown = base + "/game?]0;x??2J?c";
    EXPECT_TRUE(has(r.out, "[Keybinds] Wrote " + shown + "/keybinds.ini\n")) << r.out;
    EXPECT_TRUE(has(r.err, "[Launcher] Config/saves anchored to '" + shown + "/'.\n")) << r.err;
    for (const std::string &text : {r.out, r.err}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
        EXPECT_EQ(text.find("\233c"), std::string::npos) << text;
        EXPECT_EQ(text.find("\302\233"), std::string::npos) << text;
    }
}

TEST_F(LauncherRun, ScriptedCapturesWriteTheHostsBindingFiles) {
    write_file(dir_ + "/config.ini", "[KeyMap]\nDisplayPerf = f\n");
    write_file(dir_ + "/keybinds.ini", "[player3]\na = Q\n");
    ExeResult r = launch({"QZL_SCRIPT=capbtn:4;key:Space;wait:2;cappad:4;padbutton:7;wait:2;caphk:9;key:L;wait:2;quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "[Keybinds] Loaded " + dir_ + "/keybinds.ini\n")) << r.out;
    EXPECT_TRUE(has(r.out, "[Keybinds] Wrote " + dir_ + "/keybinds.ini\n")) << r.out;
    std::string keys = read_file(dir_ + "/keybinds.ini");
    EXPECT_TRUE(has(keys, "[player1]\na       = Space\n")) << keys;
    EXPECT_TRUE(has(keys, "l3      = None\n")) << keys;
    EXPECT_TRUE(has(keys, "[player3]\na = Q\n")) << keys;
    std::string config = read_file(dir_ + "/config.ini");
    EXPECT_TRUE(has(config, "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, L3, A, Y, X, Lb, Rb\n"))
        << config;
    EXPECT_TRUE(has(config, "DisplayPerf = L\n")) << config;

    // Escape first cancels: the key that follows is no binding.
    r = launch({"QZL_SCRIPT=capbtn:5;key:escape;key:Space;wait:2;quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(read_file(dir_ + "/keybinds.ini"), "\nb       = Z\n"));
}

}  // namespace
