// Choosing and starting the game end to end: the built-in browser in the
// setup build and in the test host as another console, "Restore Defaults"
// and what the host then writes and reads, and PLAY with and without a
// launch preparation. Each case runs the executable in a fresh folder under
// SDL's offscreen driver with an empty PATH (no desktop file picker) and a
// HOME holding roms/Game.sfc, roms/Game.nes, roms/notes.txt and roms/sub/,
// driven by the launcher's debug script.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/launcher_run.h"
#include "support/test_files.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

int brightness(const Shot &s, int x, int y) {
    const unsigned char *p = s.at(x, y);
    return p[0] + p[1] + p[2];
}

// Places on the 1100 x 880 launcher: the game card's buttons, the footer,
// and the browser modal (folder list rows, file field, confirm, cancel).
const char kBrowse[] = "click:222,609";
const char kBrowseBuiltin[] = "click:222,677";
const char kRow1[] = "click:240,329";
const char kRow2[] = "click:240,355";
const char kFileField[] = "click:500,647";
const char kUseSelected[] = "click:261,703";
const char kBrowserCancel[] = "click:422,703";
const char kPlay[] = "click:970,818";
const char kRestoreDefaults[] = "click:99,819";
const char kConfirmRestore[] = "click:550,479";
const char kPrepCancel[] = "click:402,515";

struct ExeResult {
    int status;
    std::string err;
};

class LauncherChoice : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("talvex_choice_");
        home_ = dir_ + "/home";
        mkdir(home_.c_str(), 0755);
        mkdir((home_ + "/roms").c_str(), 0755);
        mkdir((home_ + "/roms/sub").c_str(), 0755);
        mkdir((dir_ + "/empty").c_str(), 0755);
        write_file(home_ + "/roms/Game.sfc", read_file(std::string(TALVEX_GUEST_DIR) + "/spine_idle.sfc"));
        write_file(home_ + "/roms/Game.nes", "NES\x1a");
        write_file(home_ + "/roms/notes.txt", "notes");
    }
    void TearDown() override { remove_tree(dir_); }

    void use(const std::string &program) {
        exe_ = launcher_copy_program(program, dir_);
        ASSERT_FALSE(exe_.empty());
    }

    ExeResult launch(const std::string &script, std::vector<std::string> env = {},
                     std::vector<std::string> args = {}) {
        env.push_back("HOME=" + home_);
        env.push_back("PATH=" + dir_ + "/empty");
        SpawnRequest request = launcher_run_request(exe_, dir_, script, std::move(env), std::move(args));
        ExeResult r{spawn_and_wait(request).status, ""};
        r.err = read_file(request.err_path);
        return r;
    }

    std::string rom(const char *name) const { return home_ + "/roms/" + name; }
    std::string remembered() const { return read_file(dir_ + "/rom.cfg"); }

    std::string dir_, home_, exe_;
};

TEST_F(LauncherChoice, SetupBuildChoosesTheRomInTheBuiltInBrowser) {
    use(std::string(TALVEX_BINARY_DIR) + "/talvex");
    std::string script = std::string("wait:2;shot:card.png;") + kBrowse + ";wait:3;shot:home.png;" + kRow1 +
                         ";wait:3;shot:roms.png;" + kRow2 + ";wait:2;" + kUseSelected + ";wait:3;shot:after.png;quit";
    ExeResult r = launch(script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "] launcher: action=1 rom=(none)\n")) << r.err;
    EXPECT_EQ(remembered(), rom("Game.sfc") + "\n");
    // The browser covers the card while open and is gone afterwards.
    Shot card = load_png(dir_ + "/card.png"), home = load_png(dir_ + "/home.png"), roms = load_png(dir_ + "/roms.png"),
         after = load_png(dir_ + "/after.png");
    ASSERT_EQ(card.width, 1100);
    EXPECT_GT(card.changed(home, 160, 140, 940, 740), 20000u);
    EXPECT_GT(home.changed(roms, 180, 320, 840, 380), 100u);  // the listing changed
    EXPECT_GT(card.changed(after, 40, 470, 400, 570), 100u);  // the card names the file

    // Cancel answers nothing: the remembered ROM stays as it was.
    std::remove((dir_ + "/rom.cfg").c_str());
    r = launch(std::string("wait:2;") + kBrowse + ";wait:3;" + kRow1 + ";wait:2;" + kRow2 + ";wait:2;" +
               kBrowserCancel + ";wait:3;quit");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "] launcher: action=1 rom=(none)\n")) << r.err;
    struct stat st;
    EXPECT_NE(stat((dir_ + "/rom.cfg").c_str(), &st), 0);
}

TEST_F(LauncherChoice, AnotherConsoleOffersOnlyItsOwnFiles) {
    use(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost");
    // Game.sfc typed by name is refused; the listed Game.nes is taken.
    std::string script = std::string("wait:2;shot:card.png;") + kBrowse + ";wait:3;" + kRow1 + ";wait:3;shot:roms.png;" +
                         kFileField + ";wait:1;text:Game.sfc;wait:2;" + kUseSelected + ";wait:3;shot:refused.png;" +
                         kRow2 + ";wait:2;" + kUseSelected + ";wait:3;quit";
    ExeResult r = launch(script, {"TALVEX_TEST_SYSTEM=nes"}, {"--launcher"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "] launcher: action=1 rom=(none)\n")) << r.err;
    EXPECT_EQ(remembered(), rom("Game.nes") + "\n");
    // Only one file row: the second row is the last one drawn.
    Shot roms = load_png(dir_ + "/roms.png"), refused = load_png(dir_ + "/refused.png");
    ASSERT_EQ(roms.width, 1100);
    size_t row3 = 0;
    for (int y = 372; y < 392; y++)
        for (int x = 190; x < 400; x++) row3 += brightness(roms, x, y) > 300;
    EXPECT_EQ(row3, 0u);
    // The refusal message appears under the file field.
    EXPECT_GT(roms.changed(refused, 170, 664, 840, 690), 100u);
}

TEST_F(LauncherChoice, RestoreDefaultsWritesTheDefaultsOnceAndTheHostReadsThem) {
    use(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost");
    write_file(dir_ + "/config.ini", "[Sound]\nAudioFreq = 48000\nVolume = 100\n[Graphics]\nVSync = 1\nFrameBlend = 0\n"
                                     "[General]\nRunAhead = 0\n");
    std::string twice = std::string(kRestoreDefaults) + ";wait:3;" + kConfirmRestore + ";wait:3;";
    ExeResult r = launch("view:settings;wait:2;" + twice + twice + "quit", {"TALVEX_TEST_DEFAULTS=1"}, {"--launcher"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string config = read_file(dir_ + "/config.ini");
    for (const char *line : {"AudioFreq = 44100\n", "Volume = 80\n", "VSync = 0\n", "FrameBlend = 1\n", "RunAhead = 4\n"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(count_of(config, line), 1u) << config;
    }

    SpawnRequest request;
    request.exe = exe_;
    request.args = {"--no-launcher", rom("Game.sfc")};
    request.env = {"TALVEX_RUN_FRAMES=3", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir_ + "/audio.raw"};
    request.defaults = {"SDL_VIDEODRIVER=offscreen"};
    request.cwd = dir_;
    request.out_path = dir_ + "/.out2";
    request.timeout_seconds = 240;
    ASSERT_EQ(spawn_and_wait(request).status, 0);
    std::string out = read_file(request.out_path);
    EXPECT_FALSE(has(out, "Can't parse")) << out;
    EXPECT_TRUE(has(out, "audio device opened: freq=44100 (want 44100)")) << out;
    EXPECT_TRUE(has(out, "[runahead] 4 frame(s)")) << out;
}

TEST_F(LauncherChoice, PlayStartsTheChosenGame) {
    use(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost");
    write_file(dir_ + "/rom.cfg", rom("Game.sfc") + "\n");
    ExeResult r = launch(std::string("wait:2;") + kPlay + ";wait:2", {"TALVEX_RUN_FRAMES=3"}, {"--launcher"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "] launcher: action=0 rom=" + rom("Game.sfc") + "\n")) << r.err;
    EXPECT_TRUE(has(r.err, "exit: ")) << r.err;
    EXPECT_TRUE(has(r.err, " after 3 frames")) << r.err;
}

// A locale whose character set is not UTF-8 is reported once per process,
// though the launcher runs twice here: before the game and in game.
TEST_F(LauncherChoice, ALocaleOtherThanUtf8IsReportedOnce) {
    use(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost");
    write_file(dir_ + "/rom.cfg", rom("Game.sfc") + "\n");
    const std::string warning = "[launcher] locale character set is ANSI_X3.4-1968, not UTF-8; paths with non-ASCII "
                                "characters may not open\n";
    ExeResult r = launch(std::string("wait:2;") + kPlay + ";wait:2",
                         {"LC_ALL=C", "TALVEX_RUN_FRAMES=6", "TALVEX_INGAME_LAUNCHER_SELFTEST=2"}, {"--launcher"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "in-game launcher OPEN")) << r.err;
    EXPECT_EQ(count_of(r.err, warning), 1u) << r.err;

    r = launch("quit", {"LC_ALL=C.UTF-8"}, {"--launcher"});
    EXPECT_TRUE(has(r.err, "launcher: action=1")) << r.err;
    EXPECT_FALSE(has(r.err, "[launcher] locale")) << r.err;
}

TEST_F(LauncherChoice, PreparationShowsProgressAndCanBeCanceled) {
    use(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost");
    write_file(dir_ + "/rom.cfg", rom("Game.sfc") + "\n");
    std::string script = std::string("wait:2;shot:card.png;") + kPlay + ";wait:60;shot:prep.png;" + kPrepCancel +
                         ";wait:5;shot:canceling.png;wait:120;quit";
    ExeResult r = launch(script, {"TALVEX_TEST_PREP=slow", "TALVEX_RUN_FRAMES=3"}, {"--launcher"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "[test-prep] preparing " + rom("Game.sfc") + "\n")) << r.err;
    EXPECT_TRUE(has(r.err, "[test-prep] canceled\n"));
    EXPECT_TRUE(has(r.err, "] launcher: action=1 rom=(none)\n")) << r.err;
    // The shot waits 60 frames after PLAY: a loaded machine can take a few
    // frames to start the job and report its first step.
    // The modal replaces the launcher; its bar is half full; the Cancel
    // button gives way to the canceling line.
    Shot card = load_png(dir_ + "/card.png"), prep = load_png(dir_ + "/prep.png"),
         canceling = load_png(dir_ + "/canceling.png");
    ASSERT_EQ(prep.width, 1100);
    EXPECT_GT(card.changed(prep, 340, 320, 760, 560), 20000u);
    EXPECT_GT(brightness(prep, 420, 413), brightness(prep, 650, 413) + 100);
    EXPECT_GT(prep.changed(canceling, 360, 495, 560, 535), 50u);

    // The provider that finishes launches the game.
    // (A script that ends while the work runs asks to close, so it waits.)
    r = launch(std::string("wait:2;") + kPlay + ";wait:600", {"TALVEX_TEST_PREP=ok", "TALVEX_RUN_FRAMES=3"},
               {"--launcher"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "[test-prep] finished\n")) << r.err;
    EXPECT_TRUE(has(r.err, "] launcher: action=0 rom=" + rom("Game.sfc") + "\n")) << r.err;

    // Quitting while the work runs cancels it, then the window closes.
    r = launch(std::string("wait:2;") + kPlay + ";wait:6;quit", {"TALVEX_TEST_PREP=slow"}, {"--launcher"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "[test-prep] canceled\n")) << r.err;
    EXPECT_TRUE(has(r.err, "] launcher: action=1 rom=(none)\n")) << r.err;
}

}  // namespace
