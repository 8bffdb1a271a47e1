// The settings and assist-tools pages end to end: the setup build in a
// fresh folder under SDL's offscreen driver, driven by the launcher's debug
// script (clicks at places of the 1100 x 880 layout, each confirmed by a
// shot); the checks read the shots and the files the launcher wrote, and a
// guest run of the test host reads the settings back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/launcher_run.h"
#include "support/test_files.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class LauncherSettingsRun : public ::testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir("talvex_settingsrun_"); }
    void TearDown() override { remove_tree(dir_); }

    // The executable in the test folder, with the build's assets beside it
    // (shaders: a folder of its own holding the given files).
    void use(const std::string &program, const std::vector<std::string> &shaders = {}) {
        exe_ = dir_ + "/" + program.substr(program.rfind('/') + 1);
        ASSERT_TRUE(copy_executable(program, exe_));
        std::string assets = std::string(TALVEX_BINARY_DIR) + "/assets";
        if (shaders.empty()) {
            ASSERT_EQ(symlink(assets.c_str(), (dir_ + "/assets").c_str()), 0);
        } else {
            mkdir((dir_ + "/assets").c_str(), 0755);
            for (const char *sub : {"fonts", "img"})
                ASSERT_EQ(symlink((assets + "/" + sub).c_str(), (dir_ + "/assets/" + sub).c_str()), 0);
            for (const std::string &file : shaders) {
                std::string path = dir_ + "/assets/shaders/" + file;
                for (size_t slash = path.find('/', dir_.size() + 1); slash != std::string::npos;
                     slash = path.find('/', slash + 1))
                    mkdir(path.substr(0, slash).c_str(), 0755);
                write_file(path, "shaders = 0\n");
            }
        }
        mkdir((dir_ + "/bin").c_str(), 0755);
    }

    std::string launch(const std::string &script, std::vector<std::string> env = {}) {
        env.push_back("PATH=" + dir_ + "/bin");
        SpawnRequest request =
            launcher_run_request(exe_, dir_, script, std::move(env), {"--launcher", "--config", dir_ + "/config.ini"});
        spawn_and_wait(request);
        return read_file(request.err_path);
    }

    Shot shot(const std::string &name) const { return load_png(dir_ + "/" + name); }
    std::string config() const { return read_file(dir_ + "/config.ini"); }

    std::string dir_, exe_;
};

const std::string kSetupBuild = std::string(TALVEX_BINARY_DIR) + "/talvex";

// The y of each thin horizontal line (a box border) crossing column x: a
// pixel brighter than the ones above and below it.
std::vector<int> borders(const Shot &s, int x) {
    std::vector<int> out;
    auto sum = [&](int y) { const unsigned char *p = s.at(x, y); return p[0] + p[1] + p[2]; };
    for (int y = 1; y + 1 < s.height; y++)
        if (sum(y) - sum(y - 1) >= 20 && sum(y) - sum(y + 1) >= 20) out.push_back(y);
    return out;
}

bool contains(const std::vector<int> &v, int y) { return std::find(v.begin(), v.end(), y) != v.end(); }

// Places of the 1100 x 880 settings layout.
const char kPark[] = "click:800,450;wait:2";        // empty audio box: parks the mouse
const char kVSyncCombo[] = "click:435,476;wait:2";  // the VSync row's combo
const char kAdaptive[] = "click:435,578;wait:2";    // its third entry
const char kSampleRate[] = "click:962,198;wait:2";  // the "Sample rate" button
const char kAssistCheck[] = "click:65,198;wait:2";  // "Enable Assist Tools / Cheats"

TEST_F(LauncherSettingsRun, SettingsRowsWriteConfigAndTheHostReadsThem) {
    use(kSetupBuild);
    write_file(dir_ + "/config.ini", "[Graphics]\nWindowScale = 8\n[Sound]\nAudioFreq = 32000\n");
    std::string script = std::string("view:settings;wait:3;") + kPark + ";shot:before.png;" + kVSyncCombo +
                         ";shot:open.png;" + kAdaptive + ";" + kPark + ";shot:vsync.png;" + kSampleRate + ";" + kPark +
                         ";shot:rate.png;caphk:9;wait:1;key:G;wait:2;size:600x800;wait:3;shot:narrow.png;quit";
    // A usable area that holds the window at scale 8: the Window scale row
    // then has no note under it, which would move the rows below.
    std::string err = launch(script, {"QZL_FORCE_USABLE_BOUNDS=2560x1920"});
    Shot before = shot("before.png"), open = shot("open.png"), vsync = shot("vsync.png"), rate = shot("rate.png"),
         narrow = shot("narrow.png");
    ASSERT_EQ(before.width, 1100) << err;
    ASSERT_EQ(narrow.width, 600) << err;

    // Two bordered boxes side by side from y 123: display (to 566) and audio,
    // 240 high; the hotkeys box under both.
    std::vector<int> left = borders(before, 520), right = borders(before, 800);
    EXPECT_TRUE(contains(left, 123) && contains(right, 123));
    EXPECT_TRUE(contains(right, 362));
    EXPECT_TRUE(contains(left, 566));
    EXPECT_TRUE(contains(left, 607) && contains(right, 607));
    // 600 wide: one column, the audio box under the display box.
    std::vector<int> column = borders(narrow, 545);
    EXPECT_TRUE(contains(column, 123) && contains(column, 566) && contains(column, 615));

    // The combo opened below its row; each change redraws only its own row.
    EXPECT_GT(before.changed(open, 361, 495, 540, 610), 500u);
    EXPECT_GT(before.changed(vsync, 361, 466, 512, 494), 50u);
    EXPECT_EQ(before.changed(vsync, 0, 0, 1100, 466) + before.changed(vsync, 0, 494, 1100, 880), 0u);
    EXPECT_GT(vsync.changed(rate, 888, 184, 1038, 212), 50u);
    EXPECT_EQ(vsync.changed(rate, 0, 0, 1100, 184) + vsync.changed(rate, 0, 212, 1100, 880), 0u);

    std::string text = config();
    for (const char *line : {"VSync = adaptive\n", "AudioFreq = 44100\n", "DisplayPerf = G\n", "WindowScale = 8\n"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(has(text, line)) << text;
    }

    // The game host reads every value back.
    std::string host = dir_ + "/talvex_testhost";
    ASSERT_TRUE(copy_executable(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost", host));
    SpawnRequest request;
    request.exe = host;
    request.args = {"--no-launcher", "--config", dir_ + "/config.ini", std::string(TALVEX_GUEST_DIR) + "/spine_idle.sfc"};
    request.env = {"TALVEX_RUN_FRAMES=3", "TALVEX_KEYMAP_DUMP=1", "SDL_AUDIODRIVER=disk",
                   "SDL_DISKAUDIOFILE=" + dir_ + "/audio.raw"};
    request.defaults = {"SDL_VIDEODRIVER=offscreen"};
    request.cwd = dir_;
    request.out_path = dir_ + "/.host";
    request.timeout_seconds = 240;
    ASSERT_EQ(spawn_and_wait(request).status, 0) << read_file(request.out_path);
    std::string out = read_file(request.out_path);
    EXPECT_FALSE(has(out, "Can't parse")) << out;
    EXPECT_TRUE(has(out, "audio device opened: freq=44100")) << out;
    EXPECT_TRUE(has(out, "[keymap] DisplayPerf = G")) << out;
}

// The sample-rate row shows the rate the host will play: 96000 Hz in
// config.ini (the host plays 44100 Hz instead) draws the audio box exactly
// as 44100 Hz does, while 48000 Hz draws another value.
TEST_F(LauncherSettingsRun, SampleRateRowShowsTheRateTheHostPlays) {
    use(kSetupBuild);
    std::string err;
    for (const char *rate : {"44100", "96000", "48000"}) {
        write_file(dir_ + "/config.ini", std::string("[Sound]\nAudioFreq = ") + rate + "\n");
        err += launch(std::string("view:settings;wait:3;") + kPark + ";shot:" + rate + ".png;quit");
    }
    Shot played = shot("44100.png"), asked = shot("96000.png"), other = shot("48000.png");
    ASSERT_EQ(played.width, 1100) << err;
    ASSERT_EQ(asked.width, 1100) << err;
    ASSERT_EQ(other.width, 1100) << err;
    EXPECT_EQ(played.changed(asked, 552, 124, 1062, 362), 0u);  // the audio box
    EXPECT_GT(played.changed(other, 888, 184, 1038, 212), 50u);  // the row's value
    EXPECT_FALSE(has(err, "launcher: AudioFreq")) << err;
}

TEST_F(LauncherSettingsRun, AssistToolsSwitch) {
    use(kSetupBuild);
    write_file(dir_ + "/config.ini", "[Sound]\nAudioFreq = 32000\n");
    std::string err = launch(std::string("view:assist_tools;wait:3;click:800,600;wait:2;shot:off.png;") + kAssistCheck +
                             ";click:800,600;wait:2;shot:on.png;quit");
    Shot off = shot("off.png"), on = shot("on.png");
    ASSERT_EQ(off.width, 1100) << err;
    // One bordered box from y 123.
    std::vector<int> lines = borders(off, 800);
    EXPECT_TRUE(contains(lines, 123));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](int y) { return y > 123 && y < 760; }), 1);
    // The check mark appears in the box and nothing else changes.
    EXPECT_GT(off.changed(on, 48, 181, 82, 215), 30u);
    EXPECT_EQ(off.changed(on, 0, 0, 1100, 181) + off.changed(on, 0, 215, 1100, 880), 0u);
}

// Presets under assets/shaders: hidden folders and files are left out, the
// extension test ignores case; choosing one stores its path below
// assets/shaders and switches to OpenGL; "Folder" hands the folder's URI to
// the desktop's opener.
TEST_F(LauncherSettingsRun, ShaderPresets) {
    use(kSetupBuild, {"crt/crt-easy.glslp", "A.GLSLP", "_wip/x.glsl", ".cache/y.glsl", "_base.glsl"});
    write_file(dir_ + "/config.ini", "[Graphics]\nOutputMethod = SDL-Software\n[Sound]\nAudioFreq = 32000\n");
    // A stand-in for the desktop's URL opener that logs its arguments.
    write_file(dir_ + "/bin/xdg-open", "#!/bin/sh\necho \"$@\" >> \"" + dir_ + "/opened.txt\"\n");
    chmod((dir_ + "/bin/xdg-open").c_str(), 0755);
    std::string script = std::string("view:settings;wait:3;") + kPark +
                         ";shot:closed.png;click:190,434;wait:2;shot:list.png;click:190,536;wait:2;" + kPark +
                         ";shot:chosen.png;click:404,434;wait:10;quit";
    std::string err = launch(script);
    Shot closed = shot("closed.png"), list = shot("list.png");
    ASSERT_EQ(closed.width, 1100) << err;
    // Three rows open below the combo (None, A, Crt Crt Easy), no fourth.
    EXPECT_GT(closed.changed(list, 110, 525, 272, 548), 100u);
    EXPECT_EQ(closed.changed(list, 110, 572, 272, 600), 0u);
    std::string text = config();
    EXPECT_TRUE(has(text, "Shader = assets/shaders/crt/crt-easy.glslp\n")) << text;
    EXPECT_TRUE(has(text, "OutputMethod = OpenGL\n")) << text;
    std::string opened = read_file(dir_ + "/opened.txt");
    EXPECT_TRUE(has(opened, "file://" + dir_ + "/assets/shaders")) << opened << err;
}

}  // namespace
