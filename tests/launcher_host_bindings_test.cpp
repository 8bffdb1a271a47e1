// Bindings end to end: the setup build's launcher (offscreen, driven by its
// debug script) rebinds a key, a pad button and a hotkey in a folder with
// the host's default config.ini; the test host then runs there under Xvfb
// with a key held, and its key map dump shows the hotkey.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/spawn.h"
#include "support/test_files.h"
#include "support/xvfb.h"
#include "tests/support/host_run.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class LauncherHostBindings : public XvfbTest {
protected:
    LauncherHostBindings() : XvfbTest() {}

    // Runs the setup build's launcher in the sandbox folder; standard output
    // and standard error together.
    std::string launcher(const HostSandbox &box, const std::string &script, int *status) {
        SpawnRequest request;
        request.exe = box.dir() + "/talvex";
        request.args = {"--launcher"};
        request.env = {"QZL_SCRIPT=" + script};
        request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
        request.cwd = box.dir();
        request.out_path = box.dir() + "/.launcher_output";
        request.timeout_seconds = 300;
        *status = spawn_and_wait(request).status;
        return box.read(".launcher_output");
    }
};

TEST_F(LauncherHostBindings, CapturedBindingsReachTheHost) {
    HostSandbox box;
    ASSERT_TRUE(copy_executable(std::string(TALVEX_BINARY_DIR) + "/talvex", box.dir() + "/talvex"));
    // A fresh folder: the host writes its default config.ini, the launcher
    // the default keybinds.ini. Escape first: the key that follows binds
    // nothing.
    int status = -1;
    std::string out = launcher(box, "capbtn:4;key:escape;key:Space;wait:2;quit", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(has(box.read("config.ini"), "DisplayPerf = f\n")) << box.read("config.ini");
    ASSERT_TRUE(has(out, "[Keybinds] Wrote " + box.dir() + "/keybinds.ini\n")) << out;
    EXPECT_TRUE(has(box.read("keybinds.ini"), "[player1]\na       = X\n"));

    const std::string player3 = "[player3]\na       =  Q  \n; mine\n";
    box.write("keybinds.ini", box.read("keybinds.ini") + player3);
    out = launcher(box, "capbtn:4;key:Space;wait:2;cappad:4;padbutton:7;wait:2;caphk:9;key:L;wait:2;quit", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "[Keybinds] Loaded " + box.dir() + "/keybinds.ini\n")) << out;
    EXPECT_TRUE(has(out, "[Keybinds] Wrote " + box.dir() + "/keybinds.ini\n")) << out;
    const std::string keys = box.read("keybinds.ini");
    EXPECT_TRUE(has(keys, "[player1]\na       = Space\nb       = Z\n")) << keys;
    EXPECT_TRUE(has(keys, "l3      = None\n")) << keys;
    EXPECT_TRUE(has(keys, "\n\n" + player3)) << keys;
    const std::string config = box.read("config.ini");
    EXPECT_TRUE(has(config, "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, L3, A, Y, X, Lb, Rb\n"))
        << config;
    EXPECT_TRUE(has(config, "DisplayPerf = L\n")) << config;

    // The host reads both files as they are, and Space held is A: player 1
    // is a gamepad player (the default config.ini enables its gamepad), and
    // with no pad attached the keyboard plays for it.
    EXPECT_TRUE(has(config, "SourceP1 = 2\n")) << config;
    HostRunResult r;
    std::thread host([&] {
        r = box.run({guest_rom("host_pad_colour.sfc")},
                    {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_KEYMAP_DUMP=1", "TALVEX_SCREENSHOT=s.ppm",
                     "TALVEX_SCREENSHOT_FRAME=170", "TALVEX_RUN_FRAMES=171"});
    });
    // Held from the moment the window shows (before the first frame) until
    // the run ends.
    for (int i = 0; i < 6000 && !has(box.read(".run_output"), "first frame simulated"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    xdo("keydown --window %1 space");
    host.join();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[Keybinds] Loaded " + box.dir() + "/keybinds.ini\n")) << r.output;
    EXPECT_FALSE(has(r.output, "[Keybinds] Wrote")) << r.output;
    EXPECT_FALSE(has(r.output, "Unknown gamepad button")) << r.output;
    EXPECT_TRUE(has(r.output, "[keymap] DisplayPerf = L\n")) << r.output;
    EXPECT_EQ(box.read("keybinds.ini"), keys);
    Picture frame;
    ASSERT_TRUE(read_picture(box.dir() + "/s.ppm", &frame));
    const uint8_t *px = frame.at(128, 112);
    uint32_t colour = (uint32_t)(px[0] >> 3) | (uint32_t)(px[1] >> 3) << 5 | (uint32_t)(px[2] >> 3) << 10;
    EXPECT_EQ(colour << 4, 0x0080u) << std::hex << colour;  // A of $4218

    // Backspace unbinds the hotkey.
    out = launcher(box, "caphk:9;key:Backspace;wait:2;quit", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(has(box.read("config.ini"), "DisplayPerf = None\n")) << box.read("config.ini");
    r = box.run({guest_rom("host_pad_colour.sfc")}, {"TALVEX_KEYMAP_DUMP=1", "TALVEX_RUN_FRAMES=2"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[keymap] DisplayPerf = (unbound among the probed keys)\n")) << r.output;
}

}  // namespace
