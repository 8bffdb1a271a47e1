// The hotkeys panel end to end: the test host's launcher, driven by the
// debug script, captures a hotkey on the settings page; the checks read the
// page's shot, config.ini, and what the next start says about the same
// lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/netplay_run_fixture.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const char *const kBrowsing = "default_name=Ann\n";

class LauncherHotkeysRun : public NetplayRunFixture {};

// Pixels of the settings page's first hotkey rows (visible without
// scrolling) in the warning colour (245, 178, 60).
int warn_pixels_in_hotkeys(const Shot &shot) {
    return shot.count(30, 640, 1060, 760, [](int r, int g, int b) {
        return r > 180 && g > 120 && g < 200 && b < 110;  // the theme's amber, text edges included
    });
}

// P captured for Toggle renderer while Pause (dimmed)'s line names p: the
// panel marks Pause (dimmed)'s row, which keeps P, and the next start
// reads the lines the same way; F5 captured instead marks nothing.
TEST_F(LauncherHotkeysRun, CapturedKeyThatAnotherLineKeepsIsMarked) {
    struct Case {
        const char *key;
        bool marked;
    } cases[] = {{"p", true}, {"F5", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        write_file(dir_ + "/config.ini", "[KeyMap]\nPauseDimmed = p\n");
        NetplayRunResult r = launch(std::string("view:settings;wait:3;caphk:10;key:") + c.key + ";wait:8;shot:s.png;quit",
                                    kBrowsing);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string config = read_file(dir_ + "/config.ini");
        EXPECT_TRUE(has(config, std::string("ToggleRenderer = ") + (c.marked ? "P" : "F5") + "\n")) << config;
        Shot shot = load_png(dir_ + "/s.png");
        ASSERT_EQ(shot.width, 1100) << r.err;
        if (c.marked)
            EXPECT_GT(warn_pixels_in_hotkeys(shot), 100);
        else
            EXPECT_EQ(warn_pixels_in_hotkeys(shot), 0);
    }
    // The next start says the same of the lines the panel marked.
    write_file(dir_ + "/config.ini", "[KeyMap]\nPauseDimmed = p\nToggleRenderer = P\n");
    NetplayRunResult r = launch("quit", kBrowsing);
    EXPECT_TRUE(has(r.err, "config.ini:3: Duplicate key: 'P' in ToggleRenderer = P; P stays with PauseDimmed, so "
                           "ToggleRenderer has no key"))
        << r.err;
}

// A key captured for a hotkey that is also a keyboard player's button
// (Return is player 1's Start, X player 1's A) marks the hotkey's row, in
// the launcher before the game and in the one over the running game; the
// next start says the same of the line the capture wrote. A key no button
// has marks nothing.
TEST_F(LauncherHotkeysRun, CapturedGameButtonKeyIsMarked) {
    struct Case {
        bool in_game;
        const char *key, *line, *said;  // said: "" for nothing
    } cases[] = {
        {false, "Return", "Reset = Return\n",
         "Return, Reset's key, is also player 1's Start in keybinds.ini; every Start also resets the console"},
        {true, "x", "Reset = X\n", "X, Reset's key, is also player 1's A in keybinds.ini; every A also resets the console"},
        {false, "F5", "Reset = F5\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.in_game ? " in game" : ""));
        write_file(dir_ + "/config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
        std::remove((dir_ + "/keybinds.ini").c_str());
        const std::string script = std::string("view:settings;wait:3;caphk:1;key:") + c.key + ";wait:8;shot:s.png;quit";
        int status = -1;
        std::string err;
        if (c.in_game) {
            SpawnRequest request = launcher_run_request(
                exe_, dir_, script, {"TALVEX_NO_LAUNCHER=1", "TALVEX_INGAME_LAUNCHER_SELFTEST=10", "TALVEX_RUN_FRAMES=200"},
                {dir_ + "/game.sfc"});
            status = spawn_and_wait(request).status;
            err = read_file(request.err_path);
        } else {
            NetplayRunResult r = launch(script, kBrowsing);
            status = r.status;
            err = r.err;
        }
        ASSERT_EQ(status, 0) << err;
        EXPECT_TRUE(has(read_file(dir_ + "/config.ini"), c.line)) << read_file(dir_ + "/config.ini");
        Shot shot = load_png(dir_ + "/s.png");
        ASSERT_EQ(shot.width, 1100) << err;
        if (*c.said)
            EXPECT_GT(warn_pixels_in_hotkeys(shot), 30);
        else
            EXPECT_EQ(warn_pixels_in_hotkeys(shot), 0);
        // The next game says it at the line the capture wrote.
        SpawnRequest next = launcher_run_request(exe_, dir_, "", {"TALVEX_RUN_FRAMES=1"}, {"--no-launcher", dir_ + "/game.sfc"});
        ASSERT_EQ(spawn_and_wait(next).status, 0) << read_file(next.err_path);
        const std::string said = read_file(next.err_path);
        if (*c.said)
            EXPECT_TRUE(has(said, std::string(": ") + c.said + "\n")) << said;
        else
            EXPECT_FALSE(has(said, "Reset's key")) << said;
    }
}

// The panel's notes under the grid name each hotkey by its row's title,
// and a chord whose modifier key is a keyboard player's button is marked
// with what the start says of it; the next start still names the lines'
// commands as config.ini writes them and says the same chords.
TEST_F(LauncherHotkeysRun, NotesNameTheRowsAndSayTheChordsOfAModifierButton) {
    write_file(dir_ + "/config.ini", "[KeyMap]\nTurbo = Z\nPauseDimmed = Return\n");
    write_file(dir_ + "/keybinds.ini", "[player1]\na = Left Shift\n");
    NetplayRunResult r =
        launch("size:1100x1600;view:settings;wait:8;quit", kBrowsing, {"TALVEX_TEST_TEXT_LOG=" + dir_ + "/texts"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string texts = read_file(dir_ + "/texts");
    for (const char *said :
         {"Fast-forward: Z, Fast-forward's key, is also player 1's B in keybinds.ini; every B also fast-forwards the "
          "game.",
          "Pause (dimmed): Return, Pause (dimmed)'s key, is also player 1's Start in keybinds.ini; every Start also "
          "pauses the game with the picture dimmed.",
          // P alone does nothing: Pause (dimmed) moved to Return.
          "Pause: Left Shift (player 1's A) is in the chord Shift+P: with A held, P pauses the game."})
        EXPECT_TRUE(has(texts, std::string("\n") + said + "\n")) << said << "\n" << texts;
    for (const char *config_name : {"Turbo's key", "PauseDimmed's key"}) EXPECT_FALSE(has(texts, config_name)) << texts;

    SpawnRequest next = launcher_run_request(exe_, dir_, "", {"TALVEX_RUN_FRAMES=1"}, {"--no-launcher", dir_ + "/game.sfc"});
    ASSERT_EQ(spawn_and_wait(next).status, 0) << read_file(next.err_path);
    const std::string start = read_file(next.err_path);
    EXPECT_TRUE(has(start, "config.ini:2: Z, Turbo's key, is also player 1's B in keybinds.ini; every B also "
                           "fast-forwards the game\n"))
        << start;
    EXPECT_TRUE(has(start, "config.ini:3: Return, PauseDimmed's key, is also player 1's Start in keybinds.ini"))
        << start;
    EXPECT_TRUE(has(start, "keybinds.ini:2: Left Shift (player 1's A) is in ")) << start;
}

// A host that offers the solar sensor gets its three hotkeys on the
// hotkeys panel, and the "solar" panel where the console's profile lists
// it (the Game Boy Advance's, not the SNES's); without the offer neither
// shows. The window is tall enough to show the whole settings page, and
// the test host logs every text drawn.
TEST_F(LauncherHotkeysRun, SolarSensorShowsWhereTheHostOffersIt) {
    struct Case {
        const char *system;  // null: this title's SNES
        bool offered, panel, hotkeys;
    } cases[] = {
        {"gba", true, true, true},
        {"gba", false, false, false},
        {nullptr, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.system ? c.system : "snes") + (c.offered ? " with" : " without") + " the sensor");
        std::vector<std::string> env = {"TALVEX_TEST_TEXT_LOG=" + dir_ + "/texts", "QZL_FORCE_USABLE_BOUNDS=4000x3000"};
        if (c.system) env.push_back(std::string("TALVEX_TEST_SYSTEM=") + c.system);
        if (c.offered) env.push_back("TALVEX_TEST_SOLAR=1");
        NetplayRunResult r = launch("size:1100x1600;view:settings;wait:8;quit", "", env);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string texts = read_file(dir_ + "/texts");
        ASSERT_TRUE(has(texts, "\nWindow bigger\n")) << texts;  // the hotkeys panel is drawn
        for (const char *row : {"\nLight source\n", "\nFull sun\n"}) EXPECT_EQ(has(texts, row), c.panel) << row << texts;
        for (const char *name : {"\nSolar level up\n", "\nSolar level down\n", "\nResume live solar\n"})
            EXPECT_EQ(has(texts, name), c.hotkeys) << name << texts;
    }
}

}  // namespace
