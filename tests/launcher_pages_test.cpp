// Launcher pages in process: each case draws a page into a headless ImGui
// frame (or an offscreen OpenGL one where pictures load), reads the texts
// it logged, and drives clicks with the mouse where the behaviour needs one.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/input_keys.h"
#include "launcher/core/binding_capture.h"
#include "launcher/core/controls.h"
#include "launcher/core/default_keys.h"
#include "launcher/core/gamepad_slots.h"
#include "launcher/core/hotkey_map.h"
#include "launcher/core/launcher_backend.h"
#include "launcher/core/platform_window.h"
#include "launcher/core/player_input.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/binding_capture_event.h"
#include "launcher/pages/controller_page.h"
#include "launcher/pages/controllers_card.h"
#include "launcher/pages/settings.h"
#include "launcher/pages/cover_gallery.h"
#include "launcher/pages/game_card_parts.h"
#include "launcher/pages/pages.h"
#include "launcher/pages/panels.h"
#include "launcher/pages/save_panel.h"
#include "launcher/pages/widgets.h"
#include "mods/mod_provider.h"
#include "support/test_files.h"

#include "support/headless_frames.h"

namespace {


std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    std::string w;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

// True when `wanted` occurs in order (not necessarily adjacent) in `have`.
bool in_order(const std::vector<std::string> &have, const std::vector<std::string> &wanted) {
    size_t at = 0;
    for (const std::string &w : have)
        if (at < wanted.size() && w == wanted[at]) at++;
    return at == wanted.size();
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

LauncherDescriptor snes_descriptor() {
    LauncherDescriptor d{};
    d.system_display_name = "SUPER NINTENDO";
    d.player_count = 2;
    return d;
}

// Player 1 of a SNES model on the keyboard, with config.ini in dir.
void load_snes_keyboard_player(LauncherModel *model, const LauncherDescriptor *d, const std::string &dir) {
    launcher_model_init(model, nullptr, d, nullptr);
    model->settings.Source[0] = 1;
    controls_load_bindings(model, (dir + "/config.ini").c_str(), nullptr);
}

// Captures a key (with modifiers) for a hotkey through the capture's event
// handler, as the hotkeys panel's button and a key press do.
bool capture_hotkey(LauncherModel *model, int hotkey, SDL_Keycode code, SDL_Keymod mods = KMOD_NONE) {
    launcher_capture_hotkey(model, hotkey);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = code;
    key.key.keysym.scancode = SDL_GetScancodeFromKey(code);
    key.key.keysym.mod = (Uint16)mods;
    return handle_binding_capture_event(model, &key);
}

TEST(LauncherPages, EllipsisKeepsTheTailAndWholeCharacters) {
    HeadlessFrames frames;
    frames.frame([] {
        char out[64];
        std::string path = "/home/someone/games/Quorvane (USA).sfc";
        float full = ImGui::CalcTextSize(path.c_str()).x;
        EXPECT_EQ(std::string(ellipsize_left(path.c_str(), full + 1, out, sizeof out)), path);
        std::string cut = ellipsize_left(path.c_str(), full * 0.6f, out, sizeof out);
        EXPECT_EQ(cut.rfind("\xE2\x80\xA6", 0), 0u) << cut;
        EXPECT_TRUE(has(cut, "(USA).sfc")) << cut;
        EXPECT_EQ(std::string(ellipsize_left(path.c_str(), 1.0f, out, sizeof out)), "\xE2\x80\xA6");
        // A two-byte character is never split, however narrow the width.
        std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.sav";
        for (float w = 5.0f; w < 80.0f; w += 3.0f) {
            std::string left = ellipsize_left(accents.c_str(), w, out, sizeof out);
            std::string right = ellipsize_right(accents.c_str(), w, 127, out, sizeof out);
            for (const std::string &s : {left, right}) {
                SCOPED_TRACE(s);
                for (size_t i = 0; i < s.size(); i++) {
                    if ((unsigned char)s[i] == 0xC3) {
                        EXPECT_LT(i + 1, s.size());
                    }
                }
                EXPECT_NE((unsigned char)s[0] & 0xC0, 0x80u);
            }
        }
        char tiny[4];
        utf8_copy_chars("\xC3\xA9\xC3\xA9", 10, tiny, sizeof tiny);
        EXPECT_EQ(std::string(tiny), "\xC3\xA9");
    });
}

TEST(LauncherPages, ControllerPageGridFollowsTheSnesLayout) {
    std::string dir = make_temp_dir("talvex_pages_");
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    load_snes_keyboard_player(&model, &d, dir);
    HeadlessFrames frames;
    std::string text = frames.settled([&] { draw_controller_config_page(&model, frames.theme()); });
    EXPECT_TRUE(has(text, "CONTROLLER - PLAYER 1")) << text;
    EXPECT_TRUE(has(text, "INPUT BINDINGS - PLAYER 1")) << text;
    EXPECT_TRUE(in_order(words(text), {"Up",    "Up",   "A",     "X",    "L",      "C",      "Down",  "Down",  "B",
                                       "Z",     "R",    "V",     "Left", "Left",   "X",      "S",     "Start", "Return",
                                       "Right", "Right", "Y",    "A",    "Select", "Right",  "Shift", "Auto",  "Map"}))
        << text;
    EXPECT_TRUE(has(text, "Reset to Defaults"));
    remove_tree(dir);
}

// A game key that does something else in the game is named below the grid
// once a capture assigns it: a hotkey without a modifier (config.ini's
// [KeyMap] line, else the host's default), in the host's words through its
// key map, a slot key of the Load and Save lines (F1-F10 load without a
// Load line), Shift, Ctrl or Alt other than the button's own default key,
// and another keyboard player's key; a key none of these holds is not.
TEST(LauncherPages, ControllerPageSaysWhichGameKeysAreHotkeys) {
    // The host's key map reads keys through SDL's keyboard, which video
    // sets up, as the launcher's window does.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    static const HotkeyMapProvider kHostMap = {key_map_preview_rows};
    controls_set_hotkey_map(&kHostMap);
    // Player 2 with K for A and no other key: both players default to the
    // same keys.
    const char *const kPlayer2OnK = "[player2]\na = K\nb = None\nx = None\ny = None\nl = None\nr = None\n"
                                    "start = None\nselect = None\nup = None\ndown = None\nleft = None\nright = None\n";
    struct Case {
        const char *keymap, *keybinds;
        int player2_source;
        int action;  // SNES order: Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select
        SDL_Keycode key;
        SDL_Scancode scancode;
        const char *note;  // empty: no note
    } cases[] = {
        {"", "", 0, 10, SDLK_p, SDL_SCANCODE_P,
         "Start: P, the default key of Pause (dimmed), is also player 1's Start; every Start also pauses the game with "
         "the picture dimmed"},
        {"DisplayPerf = k\n", "", 0, 4, SDLK_k, SDL_SCANCODE_K,
         "A: k, FPS readout's key, is also player 1's A in keybinds.ini; every A also shows or hides the frame rate"},
        {"DisplayPerf = f, k\n", "", 0, 4, SDLK_k, SDL_SCANCODE_K,
         "A: k, FPS readout's key, is also player 1's A in keybinds.ini; every A also shows or hides the frame rate"},
        {"", "", 0, 8, SDLK_F12, SDL_SCANCODE_F12,
         "L: F12, the default key of Rewind, is also player 1's L; every L also opens the rewind filmstrip"},
        {"DisplayPerf = Ctrl+k\n", "", 0, 4, SDLK_k, SDL_SCANCODE_K, ""},
        {"PauseDimmed = None\n", "", 0, 10, SDLK_p, SDL_SCANCODE_P, ""},
        {"", "", 0, 0, SDLK_w, SDL_SCANCODE_W, ""},
        {"", "", 0, 4, SDLK_F1, SDL_SCANCODE_F1, "A: F1 is also the hotkey Load slot 1; every A also loads slot 1"},
        {"Load = F2, F3\n", "", 0, 4, SDLK_F1, SDL_SCANCODE_F1, ""},
        {"Save = F5, Shift+F2\n", "", 0, 4, SDLK_F5, SDL_SCANCODE_F5,
         "A: F5 is also the hotkey Save slot 1; every A also saves over slot 1"},
        {"", "", 0, 4, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT,
         "A: Left Shift is also Shift; with A held, each hotkey is its Shift chord (F1 saves over slot 1 instead of "
         "loading it)"},
        {"", "", 0, 11, SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, ""},
        {"", "", 0, 11, SDLK_LCTRL, SDL_SCANCODE_LCTRL,
         "Select: Left Ctrl is also Ctrl; with Select held, each hotkey is its Ctrl chord (r resets the console)"},
        {"", kPlayer2OnK, 1, 5, SDLK_k, SDL_SCANCODE_K, "B: K is also player 2's A; one press moves both players"},
        {"", kPlayer2OnK, 2, 5, SDLK_k, SDL_SCANCODE_K, ""},
    };
    LauncherDescriptor d = snes_descriptor();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keymap) + c.keybinds + SDL_GetScancodeName(c.scancode));
        std::string dir = make_temp_dir("talvex_pages_");
        write_file(dir + "/config.ini", std::string("[KeyMap]\n") + c.keymap);
        if (*c.keybinds) write_file(dir + "/keybinds.ini", c.keybinds);
        LauncherModel model;
        load_snes_keyboard_player(&model, &d, dir);
        model.settings.Source[1] = c.player2_source;
        HeadlessFrames frames;
        auto draw = [&] { draw_controller_config_page(&model, frames.theme()); };
        EXPECT_FALSE(has(frames.settled(draw), " is also ")) << frames.settled(draw);
        launcher_capture_key(&model, c.action);
        SDL_Event key{};
        key.type = SDL_KEYDOWN;
        key.key.keysym.sym = c.key;
        key.key.keysym.scancode = c.scancode;
        ASSERT_TRUE(handle_binding_capture_event(&model, &key));
        std::string text = frames.settled(draw);
        if (*c.note)
            EXPECT_TRUE(has(text, c.note)) << text;
        else
            EXPECT_FALSE(has(text, " is also ")) << text;
        EXPECT_FALSE(has(text, "it does both")) << text;
        remove_tree(dir);
    }
    controls_set_hotkey_map(nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A pad button that two SNES buttons name in the [GamepadMap] line goes to
// the later of them in the game: the other is named below the grid.
TEST(LauncherPages, ControllerPageSaysWhichPadButtonsTwoButtonsName) {
    struct Case {
        const char *controls;
        const char *note;  // empty: no note
    } cases[] = {
        {"DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, B, Y, X, Lb, Rb",
         "A: B on the pad is also B's, which takes it; A has no pad button"},
        {"DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, L1",
         "L: L1 on the pad is also R's, which takes it; L has no pad button"},
        {"DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb", ""},
    };
    LauncherDescriptor d = snes_descriptor();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.controls);
        std::string dir = make_temp_dir("talvex_pages_");
        write_file(dir + "/config.ini", std::string("[GamepadMap]\nControls = ") + c.controls + "\n");
        LauncherModel model;
        load_snes_keyboard_player(&model, &d, dir);
        model.settings.Source[0] = 2;
        HeadlessFrames frames;
        std::string text = frames.settled([&] { draw_controller_config_page(&model, frames.theme()); });
        if (*c.note)
            EXPECT_TRUE(has(text, c.note)) << text;
        else
            EXPECT_FALSE(has(text, "on the pad is also")) << text;
        remove_tree(dir);
    }
}

// The hotkeys panel shows the keys the next start binds, by the host's own
// key map over config.ini and then config.local.ini: lines bind in the
// order read, a key two lines name stays with the first, and a row without
// a line has its defaults less the keys lines took. A line left without
// its key marks its row and the keeper's, and the note under the grid says
// who keeps it, where, and what to do. Each case plants the files (and a
// capture), then reads the rows it names.
TEST(LauncherPages, HotkeysPanelShowsWhatTheNextStartBinds) {
    static const HotkeyMapProvider kHostMap = {key_map_preview_rows};
    struct Row {
        int index;
        const char *label;
    };
    struct Case {
        const char *what, *config, *local;
        int capture;  // hotkey index, -1 for none
        SDL_Keycode key;
        std::vector<Row> rows;
        int refused, keeper;  // the rows of a clash, -1 for none
        const char *note;     // the refused row's note, "%s" standing for the config path
    } cases[] = {
        {"capture P for Toggle renderer after PauseDimmed's line", "PauseDimmed = p\n", nullptr, 10, SDLK_p,
         {{10, "(unbound)"}, {3, "P"}}, 10, 3,
         "Toggle renderer: P stays with Pause (dimmed) (%s:2), whose line comes first. Pick another key here or "
         "for Pause (dimmed)."},
        {"capture P for Toggle renderer over its own earlier line", "ToggleRenderer = r\nPauseDimmed = p\n", nullptr,
         10, SDLK_p, {{10, "P"}, {3, "(unbound)"}}, 3, 10,
         "Pause (dimmed): P stays with Toggle renderer (%s:2), whose line comes first. Pick another key here or for "
         "Toggle renderer."},
        {"a slot line keeps the key", "Load = p\nPauseDimmed = p, F5\n", nullptr, -1, 0, {{3, "F5"}}, 3, -1,
         "Pause (dimmed): P stays with Load slot 1 (%s:2), whose line comes first. Pick another key here or change "
         "that line."},
        {"config.local.ini binds too", "", "[KeyMap]\nToggleRenderer = F5\n", -1, 0, {{10, "F5"}}, -1, -1, nullptr},
        {"config.local.ini's line takes a default", "", "[KeyMap]\nReset = f\n", -1, 0,
         {{1, "F"}, {9, "(unbound)"}}, -1, -1, nullptr},
        {"lines of both files add up", "Pause = Shift+F2\n", "[KeyMap]\nPause = Shift+F3\n", -1, 0,
         {{2, "Shift+F2, Shift+F3"}}, -1, -1, nullptr},
        {"config.ini's line comes first", "PauseDimmed = F6\n", "[KeyMap]\nReset = F6\n", -1, 0,
         {{3, "F6"}, {1, "(unbound)"}}, 1, 3,
         "Reset: F6 stays with Pause (dimmed) (%s:2), whose line comes first. Pick another key here or for Pause "
         "(dimmed)."},
        {"a default gives way without a clash", "Reset = r\n", nullptr, -1, 0, {{1, "R"}, {10, "(unbound)"}}, -1,
         -1, nullptr},
    };
    char home[1024];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    LauncherDescriptor d = snes_descriptor();
    controls_set_hotkey_map(&kHostMap);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // config.local.ini is read in the working folder, as the host does.
        std::string dir = make_temp_dir("talvex_pages_");
        ASSERT_EQ(chdir(dir.c_str()), 0);
        write_file(dir + "/config.ini", std::string("[KeyMap]\n") + c.config);
        if (c.local) write_file(dir + "/config.local.ini", c.local);
        LauncherModel model;
        load_snes_keyboard_player(&model, &d, dir);
        if (c.capture >= 0) {
            ASSERT_TRUE(capture_hotkey(&model, c.capture, c.key));
        }
        HeadlessFrames frames;
        std::string text = frames.settled([&] { draw_hotkeys_page(&model, frames.theme()); });
        for (const Row &r : c.rows) {
            EXPECT_STREQ(model.hotkey_labels[r.index], r.label) << launcher_hotkey_action_name(r.index);
        }
        for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
            SCOPED_TRACE(launcher_hotkey_action_name(i));
            EXPECT_EQ(model.hotkey_refused[i] != 0, i == c.refused);
            EXPECT_EQ(model.hotkey_notes[i][0] != 0, i == c.refused || i == c.keeper) << model.hotkey_notes[i];
        }
        if (c.note) {
            char note[512];
            std::snprintf(note, sizeof note, c.note, (dir + "/config.ini").c_str());
            EXPECT_STREQ(model.hotkey_notes[c.refused], note);
            EXPECT_TRUE(has(text, note)) << text;
        }
        if (c.keeper >= 0) {
            EXPECT_TRUE(has(model.hotkey_notes[c.keeper], "Pick another key for one of them."))
                << model.hotkey_notes[c.keeper];
        }
        ASSERT_EQ(chdir(home), 0);
        remove_tree(dir);
    }
    controls_set_hotkey_map(nullptr);
}

// A hotkey's key that is also a keyboard player's button marks the
// hotkey's row, and the panel says, in the host's words, what every press
// of the button will also do: for the keys of keybinds.ini and the
// players' sources as the launcher holds them, a written line or a default.
// A chord, a key no button has, and a player on no input say nothing.
TEST(LauncherPages, HotkeysPanelSaysWhatAGameButtonOnAHotkeyAlsoDoes) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    static const HotkeyMapProvider kHostMap = {key_map_preview_rows};
    struct Case {
        const char *what, *keybinds;
        int sources[2];
        int capture;  // hotkey index, -1 for none
        SDL_Keycode key;
        SDL_Keymod mods;
        int marked;        // the row marked, -1 for none
        const char *said;  // under the grid
    } cases[] = {
        {"Return for Reset", "", {1, 0}, 1, SDLK_RETURN, KMOD_NONE, 1,
         "Reset: Return, Reset's key, is also player 1's Start in keybinds.ini; every Start also resets the console."},
        {"X for Toggle renderer", "", {1, 0}, 10, SDLK_x, KMOD_NONE, 10,
         "Toggle renderer: X, Toggle renderer's key, is also player 1's A in keybinds.ini; every A also switches the "
         "picture renderer."},
        {"Return for Reset with both players on the keyboard", "", {2, 1}, 1, SDLK_RETURN, KMOD_NONE, 1,
         "Reset: Return, Reset's key, is also player 1's Start and player 2's Start in keybinds.ini; every Start also "
         "resets the console."},
        {"a default on a key keybinds.ini gives a button", "[player1]\na = F\n", {1, 0}, -1, 0, KMOD_NONE, 9,
         "FPS readout: F, the default key of FPS readout, is also player 1's A; every A also shows or hides the frame "
         "rate."},
        // Pause's Shift+P, with A on Left Shift, pauses instead of P's own
        // pause with the picture dimmed while A is held.
        {"a game button on Left Shift", "[player1]\na = Left Shift\n", {1, 0}, -1, 0, KMOD_NONE, 2,
         "Pause: Left Shift (player 1's A) is in the chord Shift+P: with A held, P pauses the game (alone it pauses "
         "the game with the picture dimmed)."},
        {"Return when keybinds.ini moved Start", "[player1]\nstart = F8\n", {1, 0}, 1, SDLK_RETURN, KMOD_NONE, -1,
         nullptr},
        {"a chord", "", {1, 0}, 1, SDLK_RETURN, KMOD_LCTRL, -1, nullptr},
        {"player 1 on no input", "", {0, 0}, 1, SDLK_RETURN, KMOD_NONE, -1, nullptr},
    };
    LauncherDescriptor d = snes_descriptor();
    controls_set_hotkey_map(&kHostMap);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = make_temp_dir("talvex_pages_");
        write_file(dir + "/config.ini", "[KeyMap]\n");
        if (*c.keybinds) write_file(dir + "/keybinds.ini", c.keybinds);
        LauncherModel model;
        load_snes_keyboard_player(&model, &d, dir);
        model.settings.Source[0] = c.sources[0];
        model.settings.Source[1] = c.sources[1];
        if (c.capture >= 0) {
            ASSERT_TRUE(capture_hotkey(&model, c.capture, c.key, c.mods));
        }
        HeadlessFrames frames;
        std::string text = frames.settled([&] { draw_hotkeys_page(&model, frames.theme()); });
        for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++)
            EXPECT_EQ(model.hotkey_game_notes[i][0][0] != 0, i == c.marked) << launcher_hotkey_action_name(i);
        if (c.said)
            EXPECT_TRUE(has(text, c.said)) << text;
        else
            EXPECT_FALSE(has(text, " is also ")) << text;
        remove_tree(dir);
    }
    controls_set_hotkey_map(nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(LauncherPages, AutoMapStartsOneCaptureAFrameAndEscapeStopsIt) {
    std::string dir = make_temp_dir("talvex_pages_");
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    load_snes_keyboard_player(&model, &d, dir);
    HeadlessFrames frames;
    auto draw = [&] { draw_controller_config_page(&model, frames.theme()); };
    frames.frame(draw);
    g_generic_automap = {0, 0};
    std::string text = frames.frame(draw);
    ASSERT_TRUE(model.capture.active);
    EXPECT_EQ(model.capture.action, 0);
    EXPECT_TRUE(has(text, "Auto Map 1/12 - press Up")) << text;
    // A key ends the capture; the next frame asks for the layout's next action.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_W;
    key.key.keysym.sym = SDLK_w;
    ASSERT_TRUE(handle_binding_capture_event(&model, &key));
    EXPECT_FALSE(model.capture.active);
    EXPECT_STREQ(model.key_labels[0][0], "W");
    frames.frame(draw);
    EXPECT_EQ(model.capture.action, 4);  // A
    // Escape reaches only the handler; the run stops on its flag.
    SDL_Event esc{};
    esc.type = SDL_KEYDOWN;
    esc.key.keysym.sym = SDLK_ESCAPE;
    esc.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    ASSERT_TRUE(handle_binding_capture_event(&model, &esc));
    text = frames.frame(draw);
    frames.frame(draw);
    EXPECT_FALSE(model.capture.active);
    EXPECT_EQ(g_generic_automap.next, -1);
    EXPECT_TRUE(has(text, "Auto Map All"));
    remove_tree(dir);
}

// Gamepad navigation polls the pad by itself, so it stays off while any
// capture or automatic mapping run waits for the pad's presses, and after
// one until every pad is released.
TEST(LauncherPages, GamepadNavigationStaysOffWhileThePadIsBeingBound) {
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    auto none = [](LauncherModel *) {};
    auto pad_capture = [](LauncherModel *m) { launcher_capture_pad(m, 4); };
    struct Case {
        const char *name;
        bool pad_used, job;
        void (*set)(LauncherModel *);
        bool pending, idle;  // the release wait before the frame, the pads' state
        bool allowed, pending_after;
    } cases[] = {
        {"idle after a pad press", true, false, none, false, true, true, false},
        {"no pad press yet", false, false, none, false, true, false, false},
        {"preparation job", true, true, none, false, true, false, false},
        {"pad capture", true, false, pad_capture, false, true, false, true},
        {"key capture", true, false, [](LauncherModel *m) { launcher_capture_key(m, 4); }, false, true, false, true},
        {"hotkey capture", true, false, [](LauncherModel *m) { launcher_capture_hotkey(m, 2); }, false, true, false,
         true},
        {"Map All Bindings between captures", true, false, [](LauncherModel *m) { m->capture.automap_active = 1; },
         false, true, false, true},
        {"Auto Map All between captures", true, false, [](LauncherModel *) { g_generic_automap = {3, 0}; }, false,
         true, false, true},
        {"pad capture with every pad idle", true, false, pad_capture, true, true, false, true},
        {"capture just ended, its button held", true, false, none, true, false, false, true},
        {"every pad released after a capture", true, false, none, true, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        launcher_model_init(&model, nullptr, &d, nullptr);
        g_generic_automap = {-1, -1};
        c.set(&model);
        bool pending = c.pending;
        EXPECT_EQ(backend_gamepad_nav_allowed(&model, c.pad_used, c.job, c.idle, &pending), c.allowed);
        EXPECT_EQ(pending, c.pending_after);
    }
    g_generic_automap = {-1, -1};
}

TEST(LauncherPages, AFinishedCaptureReleasesKeysItsHandlerSwallowed) {
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    HeadlessFrames frames;
    ImGuiIO &io = ImGui::GetIO();
    io.KeysDown[SDL_SCANCODE_RETURN] = true;  // Return started the capture
    model.capture.active = 1;
    model.capture.action = 0;
    SDL_Event up{};
    up.type = SDL_KEYUP;
    up.key.keysym.scancode = SDL_SCANCODE_RETURN;
    EXPECT_TRUE(handle_binding_capture_event(&model, &up));  // swallowed
    EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_RETURN]);
    SDL_Event esc{};
    esc.type = SDL_KEYDOWN;
    esc.key.keysym.sym = SDLK_ESCAPE;
    EXPECT_TRUE(handle_binding_capture_event(&model, &esc));
    EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_RETURN]);
}

TEST(LauncherPages, ControllersCardTabsSourceAndStatus) {
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    HeadlessFrames frames;
    model.settings.Source[0] = 1;
    model.settings.Source[1] = 0;
    controllers_select_player(5);  // out of range: back to the first player
    std::string text = frames.settled([&] { draw_controllers_card(&model, frames.theme()); });
    EXPECT_EQ(controllers_selected_player(), 0);
    EXPECT_TRUE(in_order(words(text), {"PLAYER", "1", "PLAYER", "2", "Keyboard", "Configure"})) << text;
    controllers_select_player(1);
    text = frames.settled([&] { draw_controllers_card(&model, frames.theme()); });
    EXPECT_TRUE(has(text, "None")) << text;
    // One player: no tab strip.
    d.player_count = 1;
    launcher_model_init(&model, nullptr, &d, nullptr);
    text = frames.settled([&] { draw_controllers_card(&model, frames.theme()); });
    EXPECT_FALSE(has(text, "PLAYER 1")) << text;
    EXPECT_TRUE(has(text, "Configure"));
}

// The setup host's missing-tree line heads the dashboard, in one line above
// the game and controller panels; without one the dashboard starts with them.
TEST(LauncherPages, DashboardSaysWhySetupCannotRun) {
    LauncherDescriptor d = snes_descriptor();
    d.setup_missing_text = "The setup wizard needs the code generator's project tree: no talvex/talvex_cli.py in /x";
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    HeadlessFrames frames;
    std::string text = frames.settled([&] { draw_dashboard(&model, frames.theme(), 1100.0f); });
    EXPECT_EQ(text.rfind(d.setup_missing_text, 0), 0u) << text;
    EXPECT_TRUE(has(text, "Configure")) << text;
    d.setup_missing_text = nullptr;
    launcher_model_init(&model, nullptr, &d, nullptr);
    text = frames.settled([&] { draw_dashboard(&model, frames.theme(), 1100.0f); });
    EXPECT_FALSE(has(text, "project tree")) << text;
}

// The card says "connected" only for an input that is there: the keyboard,
// or a gamepad that is attached.
TEST(LauncherPages, PlayerStatusSaysConnectedOnlyForAnAttachedPad) {
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    LauncherGamepadInfo pad{};
    pad.id = 4;
    std::snprintf(pad.guid, sizeof pad.guid, "%s", "G1");
    struct Case {
        const char *name;
        int source;
        const char *guid;
        int pad_index;
        int attached;  // rows of attached pads: 0 or the one above
        const char *word;
    } cases[] = {
        {"no source", 0, "", 0, 1, "not assigned"},
        {"keyboard", 1, "", 0, 0, "connected"},
        {"gamepad, nothing attached", 2, "", 0, 0, "not connected"},
        {"gamepad, any pad attached", 2, "", 0, 1, "connected"},
        {"its GUID attached", 2, "G1", 0, 1, "connected"},
        {"another GUID attached", 2, "G2", 0, 1, "not connected"},
        {"its chosen pad attached", 2, "", 5, 1, "connected"},
        {"another pad attached", 2, "", 4, 1, "not connected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model.settings.Source[1] = c.source;
        std::snprintf(model.settings.Guid[1], sizeof model.settings.Guid[1], "%s", c.guid);
        model.settings.PadIndex[1] = c.pad_index;
        launcher_gamepads_remember(&pad, c.attached);
        EXPECT_STREQ(launcher_player_status_label(&model, 1), c.word);
    }
    launcher_gamepads_remember(nullptr, 0);
}

TEST(LauncherPages, MemoryCardShowsUsedBlocksAndItsName) {
    LauncherDescriptor d{};
    d.system_display_name = "PLAYSTATION";
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    model.memcard_info_valid[0] = 1;
    model.memcard_block_mask[0] = 37;
    std::snprintf(model.settings.MemcardPath[0], sizeof model.settings.MemcardPath[0], "/cards/");
    std::snprintf(model.settings.MemcardPath[1], sizeof model.settings.MemcardPath[1], "/cards/slot2.mcd");
    HeadlessFrames frames;
    std::string text = frames.frame([&] {
        draw_memcard_slot_card(&model, frames.theme(), 0);
        draw_memcard_slot_card(&model, frames.theme(), 1);
    });
    EXPECT_TRUE(in_order(words(text), {"Enabled", "Memory", "Card", "1", "3", "/", "15", "Browse", "New", "Enabled",
                                       "slot2.mcd"}))
        << text;
}

TEST(LauncherPages, BatteryRowsShowTheSaveAndPassword) {
    std::string dir = make_temp_dir("talvex_pages_");
    std::string save = dir + "/Quorvane.srm";
    LauncherDescriptor d = snes_descriptor();
    d.battery_save_path = save.c_str();
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    HeadlessFrames frames;
    std::string text = frames.frame([&] { draw_battery_save_rows(&model, frames.theme()); });
    EXPECT_TRUE(has(text, "no save yet")) << text;
    EXPECT_FALSE(has(text, "Password"));
    write_file(save, "");  // an empty save counts as present
    model.password_text_file = "pw.txt";
    text = frames.frame([&] { draw_battery_save_rows(&model, frames.theme()); });
    EXPECT_TRUE(in_order(words(text), {"Password", "(Not", "set)", "Edit", "Save", "Quorvane.srm", "Import", "Clear"}))
        << text;
    // "Clear" (the last item of the rows) keeps the empty save as its backup.
    ImVec2 clear;
    auto draw = [&] {
        draw_battery_save_rows(&model, frames.theme());
        clear = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                       (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
    };
    frames.frame(draw);
    ImGuiIO &io = ImGui::GetIO();
    io.MousePos = clear;
    frames.frame(draw);
    io.MouseDown[0] = true;
    frames.frame(draw);
    io.MouseDown[0] = false;
    frames.frame(draw);
    struct stat st;
    EXPECT_NE(stat(save.c_str(), &st), 0);
    ASSERT_EQ(stat((save + ".bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    text = frames.frame(draw);
    EXPECT_TRUE(has(text, "no save yet")) << text;
    // A named pipe at the save's path is no save, and drawing never opens it
    // (an open would block the launcher's frame).
    ASSERT_EQ(mkfifo(save.c_str(), 0600), 0);
    text = frames.frame([&] { draw_battery_save_rows(&model, frames.theme()); });
    EXPECT_TRUE(has(text, "no save yet")) << text;
    remove_tree(dir);
}

// The settings page's "Restore Defaults" keeps the page's 150 while its
// label fits and grows with a label that would not: a click 10 past the
// label's own width (text and frame padding) opens the prompt only when the
// button had to grow that far.
TEST(LauncherPages, FooterRestoreDefaultsGrowsWithItsLabel) {
    LauncherDescriptor d = snes_descriptor();
    LauncherSettings defaults{};
    d.default_settings = &defaults;
    struct Case {
        float font_scale;
        bool opens;
    } cases[] = {{1.0f, false}, {1.5f, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.font_scale);
        LauncherModel model;
        launcher_model_init(&model, nullptr, &d, nullptr);
        launcher_set_page(&model, LAUNCHER_PAGE_SETTINGS);
        HeadlessFrames frames;
        ImGui::GetIO().FontGlobalScale = c.font_scale;
        auto draw = [&] { draw_launcher_footer(&model, frames.theme(), 92.0f); };
        frames.frame(draw);
        const ImGuiStyle &style = ImGui::GetStyle();
        float fitted = ImGui::CalcTextSize("Restore Defaults").x + 2.0f * style.FramePadding.x;
        EXPECT_EQ(fitted > 150.0f, c.opens);
        // The button's row: 34 high, 6 below the top of PLAY's 46.
        float y = style.WindowPadding.y + 1.5f + (92.0f - 1.5f - 46.0f) * 0.5f + 6.0f + 17.0f;
        // Whether a click at x from the bar's left edge opens the prompt.
        auto opens_at = [&](float x) {
            model.restore_defaults_prompt = 0;
            for (bool down : {false, true, false}) {
                frames.mouse(style.WindowPadding.x + x, y, down);
                frames.frame(draw);
            }
            return model.restore_defaults_prompt != 0;
        };
        EXPECT_TRUE(opens_at(std::max(fitted, 150.0f) - 10.0f));
        EXPECT_EQ(opens_at(160.0f), c.opens);
    }
}

TEST(LauncherPages, FooterPlayRowExplainsAndFollowsTheGame) {
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    HeadlessFrames frames;
    ImGuiID quit_id = 0;
    auto draw = [&] {
        draw_launcher_footer(&model, frames.theme(), 92.0f);
        quit_id = ImGui::GetID("QUIT GAME");
    };
    std::string text = frames.frame(draw);
    EXPECT_TRUE(has(text, "PLAY")) << text;
    EXPECT_FALSE(has(text, "QUIT GAME"));
    // PLAY (210 x 46) sits at the bar's right end, centred in its 92 units.
    ImGuiIO &io = ImGui::GetIO();
    float right = io.DisplaySize.x - ImGui::GetStyle().WindowPadding.x;
    io.MousePos = ImVec2(right - 105.0f, ImGui::GetStyle().WindowPadding.y + 1.5f + (92.0f - 1.5f) * 0.5f);
    frames.frame(draw);
    frames.frame(draw);
    // The tooltip window ends the text log, so its text is read at the source.
    ImGuiWindow *tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->Active);
    char reason[256];
    EXPECT_EQ(launcher_play_disabled_reason(&model, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "Select a valid ROM first");
    model.requested_action = 0;
    io.MouseDown[0] = true;
    frames.frame(draw);
    io.MouseDown[0] = false;
    frames.frame(draw);
    EXPECT_EQ(model.requested_action, 0);  // disabled PLAY never acts
    io.MousePos = ImVec2(-1.0f, -1.0f);

    // Over a paused game: RESUME and QUIT GAME; Backspace focuses QUIT GAME
    // and Space presses it (keys as the launcher's SDL back end maps them).
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    model.launched_in_game = 1;
    text = frames.frame(draw);
    EXPECT_TRUE(in_order(words(text), {"QUIT", "GAME", "RESUME"})) << text;
    io.KeysDown[ImGui::GetKeyIndex(ImGuiKey_Backspace)] = true;
    frames.frame(draw);
    io.KeysDown[ImGui::GetKeyIndex(ImGuiKey_Backspace)] = false;
    frames.frame(draw);
    EXPECT_EQ(GImGui->NavId, quit_id);
    io.KeysDown[ImGui::GetKeyIndex(ImGuiKey_Space)] = true;
    frames.frame(draw);
    io.KeysDown[ImGui::GetKeyIndex(ImGuiKey_Space)] = false;
    frames.frame(draw);
    EXPECT_EQ(model.requested_action, LAUNCHER_ACTION_QUIT);
}

TEST(LauncherPages, FooterNetplayRowFoldsIntoAMenuBelow708) {
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    model.page = LAUNCHER_PAGE_NETPLAY;
    HeadlessFrames frames;
    float padding = 2 * ImGui::GetStyle().WindowPadding.x;
    struct Case {
        float bar;
        bool menu;
    } cases[] = {{707.0f, true}, {708.0f, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bar);
        ImGui::GetIO().DisplaySize = ImVec2(c.bar + padding, 880.0f);
        std::string text = frames.frame([&] { draw_launcher_footer(&model, frames.theme(), 92.0f); });
        EXPECT_EQ(has(text, "Actions"), c.menu) << text;
        EXPECT_EQ(has(text, "Network Settings"), !c.menu) << text;
        EXPECT_FALSE(has(text, "PLAY")) << text;
    }
}

int camera_feature_count(void *) { return 1; }
int camera_feature_get(void *, int index, ModFeatureInfo *out) {
    if (index != 0) return 0;
    std::snprintf(out->feature_id, sizeof out->feature_id, "voxel");
    out->enabled = 1;
    out->camera_controls = 1;
    return 1;
}

TEST(LauncherPages, ControllerPageBlocksFollowTheDescriptor) {
    std::string dir = make_temp_dir("talvex_pages_");
    ModProvider provider{};
    provider.feature_count = camera_feature_count;
    provider.feature_get = camera_feature_get;
    LauncherDescriptor d = snes_descriptor();
    d.gyro_offered = 1;
    d.zapper_offered = 1;
    d.mod_provider = &provider;
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    controls_load_bindings(&model, (dir + "/config.ini").c_str(), nullptr);
    model.settings.Source[0] = 2;
    std::snprintf(model.settings.Guid[0], sizeof model.settings.Guid[0], "guid-one");
    model.settings.GyroSensitivity = 1.0f;
    // A pad turning at 20 rad/s saturates the meter.
    LauncherGamepadInfo pads[1] = {{7, "Motion Pad", "guid-one", 1, 20.0f}};
    launcher_gamepads_remember(pads, 1);
    HeadlessFrames frames;
    auto draw = [&] { draw_controller_config_page(&model, frames.theme()); };
    std::string text = frames.settled(draw);
    // (Section headers are drawn glyph by glyph and not logged.)
    EXPECT_TRUE(in_order(words(text), {"Gyro", "sensitivity", "Motion", "Pad", "Output", "-1536", "/", "1536", "Sensor",
                                       "+20.00", "rad/s"}))
        << text;
    EXPECT_TRUE(in_order(words(text), {"Active", "while", "Look", "up", "Right", "stick", "up", "Toggle", "Voxel", "3D",
                                       "Reset", "Camera", "Bindings", "INPUT", "BINDINGS", "ZAPPER", "(LIGHT", "GUN)",
                                       "Mouse", "acts", "as", "the", "Zapper"}))
        << text;
    pads[0].has_gyro = 0;
    launcher_gamepads_remember(pads, 1);
    EXPECT_TRUE(has(frames.settled(draw), "Selected controller has no gyro sensor"));
    launcher_gamepads_remember(nullptr, 0);
    EXPECT_TRUE(has(frames.settled(draw), "No gyro controller detected"));
    // Players 2-8 have neither motion nor the camera.
    model.controller_player = 1;
    text = frames.settled(draw);
    EXPECT_FALSE(has(text, "Gyro sensitivity")) << text;
    EXPECT_FALSE(has(text, "Look up")) << text;
    EXPECT_TRUE(has(text, "ZAPPER (LIGHT GUN)")) << text;
    // Without the offers the blocks are gone.
    d.gyro_offered = 0;
    d.zapper_offered = 0;
    d.mod_provider = nullptr;
    launcher_model_init(&model, nullptr, &d, nullptr);
    text = frames.settled(draw);
    EXPECT_FALSE(has(text, "Gyro sensitivity") || has(text, "Look up") || has(text, "ZAPPER")) << text;
    remove_tree(dir);
}

TEST(LauncherPages, ProfileButtonsFollowTheConsole) {
    struct Case {
        const char *system;
        std::vector<std::string> words;
    } cases[] = {
        {"SUPER NINTENDO", {"Save", "Profile", "Rename", "Delete", "Profile"}},
        {"NINTENDO 64", {"Save", "Profile", "Rename", "Gamepad", "Delete", "Gamepad"}},
        {"PLAYSTATION", {"Rename", "Gamepad", "Delete", "Gamepad"}},
    };
    std::string dir = make_temp_dir("talvex_pages_");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.system);
        LauncherDescriptor d{};
        d.system_display_name = c.system;
        LauncherModel model;
        launcher_model_init(&model, nullptr, &d, nullptr);
        std::string bindings = dir + (std::string(c.system) == "NINTENDO 64" ? "/input.cfg" : "/keybinds.ini");
        controls_load_bindings(&model, (dir + "/config.ini").c_str(), bindings.c_str());
        HeadlessFrames frames;
        std::string text = frames.frame([&] { draw_controller_config_page(&model, frames.theme()); });
        EXPECT_TRUE(in_order(words(text), c.words)) << text;
        size_t line = text.find("Input source");
        ASSERT_NE(line, std::string::npos) << text;
        std::string source_line = text.substr(line, text.find('\n', line) - line);
        EXPECT_EQ(has(source_line, "Save Profile"), std::string(c.system) != "PLAYSTATION") << text;
    }
    remove_tree(dir);
}

TEST(LauncherPages, PlayStationTablesLayOutTheActionsByColumn) {
    std::string dir = make_temp_dir("talvex_pages_");
    LauncherDescriptor d{};
    d.system_display_name = "PLAYSTATION";
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    controls_load_bindings(&model, (dir + "/config.ini").c_str(), (dir + "/keybinds.ini").c_str());
    model.settings.Source[0] = 1;
    HeadlessFrames frames;
    auto draw = [&] { draw_controller_config_page(&model, frames.theme()); };
    std::string text = frames.settled(draw);
    // Row one holds Up, Cross and L1; row two Down, Circle and L2.
    EXPECT_TRUE(in_order(words(text), {"KEYBOARD", "BINDINGS", "-", "PLAYER", "1", "(click", "Up", "Cross", "L1", "Down",
                                       "Circle", "L2", "Map", "All", "Bindings", "Save", "Profile"}))
        << text;
    launcher_capture_key_slot(&model, 6, 1);
    model.capture.automap_active = 1;
    text = frames.frame(draw);
    EXPECT_TRUE(has(text, "[ press... ]")) << text;
    EXPECT_TRUE(has(text, "Map an alternate key / mouse button to Cross (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All"))
        << text;
    launcher_capture_cancel(&model);

    // A player on a gamepad gets the pad table.
    model.settings.Source[0] = 2;
    std::snprintf(model.settings.Guid[0], sizeof model.settings.Guid[0], "pad-guid");
    launcher_capture_pad(&model, 6);
    text = frames.settled(draw);
    EXPECT_TRUE(in_order(words(text), {"GAMEPAD", "BINDINGS", "Up", "Cross", "L1", "Map", "All", "Bindings"})) << text;
    EXPECT_TRUE(has(text, "[ press a button... ]")) << text;
    EXPECT_TRUE(has(text, "Map an input to Cross (Esc cancels, Backspace unbinds)")) << text;
    launcher_capture_cancel(&model);
    remove_tree(dir);
}

void write_png(const std::string &path, int w, int h) {
    std::vector<unsigned char> rgba((size_t)w * h * 4, 200);
    ASSERT_TRUE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4));
}

TEST(LauncherPages, ControllerPageShortcutsFollowTheAssistEntries) {
    std::string dir = make_temp_dir("talvex_pages_");
    static const char *const kNames[] = {"Rewind", "Quick save"};
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    HeadlessFrames frames;
    auto draw = [&] { draw_controller_config_page(&model, frames.theme()); };
    auto init = [&] {
        launcher_model_init(&model, nullptr, &d, nullptr);
        controls_load_bindings(&model, (dir + "/config.ini").c_str(), nullptr);
    };
    init();
    EXPECT_FALSE(has(frames.settled(draw), "SHORTCUTS"));
    d.assist_binding_names = kNames;
    d.assist_binding_count = 2;
    init();
    model.settings.AssistKeyBindings[0] = SDL_SCANCODE_R;
    model.settings.AssistKeyBindings[1] = 0;
    model.fast_forward_scale = 10;
    model.fast_forward_min = 10;
    model.fast_forward_max = 50;
    std::string text = frames.settled(draw);
    // Below the bindings grid: the title, the fast-forward block, then one
    // row per entry with its key and controller buttons.
    EXPECT_TRUE(in_order(words(text), {"Auto", "Map", "HOST", "SHORTCUTS", "(keyboard", "and", "controller)", "2x", "5x",
                                       "Shortcut", "mode", "Rewind", "R", "(unbound)", "Quick", "save", "(unbound)",
                                       "(unbound)"}))
        << text;
    EXPECT_FALSE(has(text, "Controller shortcuts hidden")) << text;
    launcher_capture_assist_binding(&model, 1, 0);
    text = frames.frame(draw);
    EXPECT_TRUE(in_order(words(text), {"Quick", "save", "[", "key...", "]", "Listening...", "(Esc"})) << text;
    launcher_capture_cancel(&model);
    launcher_capture_assist_binding(&model, 0, 1);
    EXPECT_TRUE(in_order(words(frames.frame(draw)), {"Rewind", "R", "[", "button...", "]"}));
    launcher_capture_cancel(&model);
    d.assist_tools_offered = 1;
    init();
    text = frames.settled(draw);
    EXPECT_TRUE(in_order(words(text), {"ASSIST", "SHORTCUTS", "(global;", "requires", "Assist", "Tools)"})) << text;
    remove_tree(dir);
}

TEST(LauncherPages, GameCardNotesChecklistAndBiosName) {
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    HeadlessFrames frames;
    dashboard_height = 500.0f;  // a cover below its 368-unit cap
    auto draw = [&] { draw_game_card(&model, frames.theme(), false); };
    std::string text = frames.settled(draw);
    EXPECT_TRUE(has(text, "No ROM loaded")) << text;
    float cover = 0.0f, with_note = 0.0f, line = 0.0f;
    frames.frame([&] { cover = game_card_cover_height(&model, 380.0f); });
    // A running setup job explains itself below the file choice, and the
    // cover gives up the note's height.
    model.job_busy = 1;
    std::snprintf(model.job_status, sizeof model.job_status, "Building game...");
    text = frames.settled(draw);
    EXPECT_TRUE(in_order(words(text), {"Browse", "For", "ROM", "Building", "game..."})) << text;
    frames.frame([&] {
        with_note = game_card_cover_height(&model, 380.0f);
        line = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    });
    EXPECT_FLOAT_EQ(cover - with_note, line);
    model.job_busy = 0;
    EXPECT_FALSE(has(frames.settled(draw), "Building")) << text;

    // A disc console: the disc checklist replaces the status line, and a
    // missing BIOS is named by its file.
    LauncherDescriptor psx{};
    psx.system_display_name = "PLAYSTATION";
    psx.bios_required = 1;
    psx.bios_file_name = "SCPH1001.BIN";
    psx.bios_check_cb = [](const char *, BiosCheckResult *r) { return r->usable = 0, 1; };
    launcher_model_init(&model, nullptr, &psx, nullptr);
    ASSERT_TRUE(launcher_bios_missing(&model));
    text = frames.settled(draw);
    EXPECT_TRUE(in_order(words(text), {"No", "disc", "selected", "Serial", "Region", "ISO", "header", "SBI", "File",
                                       "SCPH1001.BIN", "required", "Select", "it", "in", "Settings"}))
        << text;
    EXPECT_FALSE(has(text, "loaded")) << text;
    EXPECT_TRUE(in_order(words(frames.frame([&] { draw_bios_autofind_row(&model, frames.theme()); })),
                         {"BIOS", "Not", "selected", "Select", "BIOS...", "SCPH1001.BIN", "required"}));
}

TEST(LauncherPages, MsuBlockShowsTheHostsOfferText) {
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    model.msu1_prompt = 1;
    HeadlessFrames frames;
    auto draw = [&] { draw_game_card(&model, frames.theme(), false); };
    const std::string standard = "An MSU-1 patch exists for this game.";
    struct Case {
        const char *offer;
        std::string shown;
    } cases[] = {{"Patch in the orchestral soundtrack?", "Patch in the orchestral soundtrack?"},
                 {"", standard},
                 {nullptr, standard}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offer ? c.offer : "(null)");
        model.msu1_offer_text = c.offer;
        std::string text = frames.settled(draw);
        EXPECT_TRUE(in_order(words(text), words("MSU-1 patch available " + c.shown + " Patch ROM"))) << text;
        EXPECT_EQ(has(text, standard), c.shown == standard) << text;
    }
}

// The untextured vertices (rectangles, not glyphs) that the windows whose
// names contain `name_part` drew in the last frame.
std::vector<ImDrawVert> solid_vertices(const char *name_part) {
    std::vector<ImDrawVert> out;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (ImGuiWindow *w : GImGui->Windows) {
        if (!std::strstr(w->Name, name_part)) continue;
        for (const ImDrawVert &v : w->DrawList->VtxBuffer)
            if (v.uv.x == white.x && v.uv.y == white.y) out.push_back(v);
    }
    return out;
}

struct Box {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    void add(ImVec2 p) { x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y); }
};

TEST(LauncherPages, FrameRuleShadowAndCreditsHeader) {
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    model.credits_text = "Made by the Talvex crew.";
    model.page = LAUNCHER_PAGE_CREDITS;
    HeadlessFrames frames;
    frames.settled([&] { draw_launcher_frame(&model, frames.theme(), 1100.0f, 880.0f); });

    // The credits card opens with the section header: its 3-unit bar in
    // the header colour (the solid part half a unit inside each edge).
    const ImU32 header = theme_color_u32(frames.theme()->header);
    Box bar;
    for (const ImDrawVert &v : solid_vertices("credits_page"))
        if (v.col == header) bar.add(v.pos);
    EXPECT_NEAR(bar.x1 - bar.x0, 2.0f, 0.01f);

    // The accent rule, and its soft shadow under the left half: three
    // layers, each 2 units wider on every side, the innermost the accent at
    // half opacity x 0.1.
    const ImU32 rgb = theme_color_u32(frames.theme()->accent) & 0x00FFFFFFu;
    const std::vector<ImDrawVert> launcher = solid_vertices("##launcher");
    Box rule;
    for (const ImDrawVert &v : launcher)
        if ((v.col & 0x00FFFFFFu) == rgb && v.col >> IM_COL32_A_SHIFT == 230) rule.add(v.pos);
    for (const ImDrawVert &v : launcher)
        if ((v.col & 0x00FFFFFFu) == rgb && v.col >> IM_COL32_A_SHIFT == 38) rule.add(v.pos);
    ASSERT_LT(rule.x0, rule.x1);
    EXPECT_FLOAT_EQ(rule.y1 - rule.y0, 2.0f);
    Box shadow;
    std::vector<unsigned> alphas;
    for (const ImDrawVert &v : launcher) {
        unsigned alpha = v.col >> IM_COL32_A_SHIFT;
        if ((v.col & 0x00FFFFFFu) != rgb || alpha >= 38 || v.pos.y < rule.y0 - 20 || v.pos.y > rule.y1 + 20) continue;
        shadow.add(v.pos);
        if (alpha && std::find(alphas.begin(), alphas.end(), alpha) == alphas.end()) alphas.push_back(alpha);
    }
    std::sort(alphas.begin(), alphas.end());
    EXPECT_EQ(alphas, (std::vector<unsigned>{4, 9, 13}));
    const float kFringe = 0.51f;  // the anti-aliased edge (alpha 0) of a rounded fill
    EXPECT_NEAR(shadow.x0, rule.x0 - 6.0f, kFringe);
    EXPECT_NEAR(shadow.y0, rule.y0 - 6.0f, kFringe);
    EXPECT_NEAR(shadow.x1, rule.x0 + (rule.x1 - rule.x0) * 0.5f + 6.0f, kFringe);
    EXPECT_NEAR(shadow.y1, rule.y1 + 6.0f, kFringe);
}

// The modals come in a fixed order: the BIOS prompts right after the setup
// wizard, before the confirmation dialogs. Raised together, each modal is
// begun in the frame that opens it, in the frame's order.
TEST(LauncherPages, BiosPromptsComeRightAfterTheSetupWizard) {
    LauncherDescriptor d = snes_descriptor();
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    model.bios_prompt_open = 1;
    model.pgo_confirm_open = 1;
    model.restore_defaults_prompt = 1;
    HeadlessFrames frames;
    frames.frame([&] { draw_launcher_frame(&model, frames.theme(), 1100.0f, 880.0f); });
    std::vector<int> order;
    for (const char *title : {"BIOS not ready to Play", "Optimize FMV Playback?", "Restore default settings?"}) {
        ImGuiWindow *w = ImGui::FindWindowByName(title);
        ASSERT_NE(w, nullptr) << title;
        order.push_back(w->BeginOrderWithinContext);
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << ::testing::PrintToString(order);
}

TEST(LauncherPages, SavePanelPutsTheQuickModsCardBesideTheMemoryCards) {
    LauncherDescriptor d{};
    d.system_display_name = "PLAYSTATION";
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    model.quick_mods_card = 1;
    HeadlessFrames frames;
    frames.settled([&] { draw_save_panel(&model, frames.theme()); });
    // Outer cards by name, from the page's own children.
    auto card = [](const char *id) -> ImGuiWindow * {
        for (ImGuiWindow *w : GImGui->Windows) {
            std::string name = w->Name;
            if (w->Active && name.find(std::string("/") + id + "_") != std::string::npos &&
                name.find("/mcp") == std::string::npos)
                return w;
        }
        return nullptr;
    };
    ImGuiWindow *first = card("mcc0"), *second = card("mcc1"), *mods = card("mcc2");
    ASSERT_TRUE(first && second && mods);
    EXPECT_FLOAT_EQ(mods->Size.y, 250.0f);
    EXPECT_FLOAT_EQ(mods->Size.x, 300.0f);
    EXPECT_FLOAT_EQ(mods->Pos.y, first->Pos.y);  // three cards on one row
    EXPECT_FLOAT_EQ(mods->Pos.x - second->Pos.x, 300.0f + frames.theme()->gap_small);
    model.quick_mods_card = 0;
    frames.settled([&] { draw_save_panel(&model, frames.theme()); });
    EXPECT_EQ(card("mcc2"), nullptr);
}

TEST(LauncherPages, NetplayTitleAsksTheLobbyForTheLocalSeat) {
    static NetplayLaunch launch;
    static std::vector<LobbyMember> members;
    NetplayProvider table{};
    table.get_launch = [](void *, NetplayLaunch *out) { return *out = launch, 1; };
    table.get_default_player_name = [](void *) -> const char * { return "Ann"; };
    table.member_count = [](void *) { return (int)members.size(); };
    table.get_member = [](void *, int i, LobbyMember *out) { return *out = members[i], 1; };
    auto member = [](const char *name, int seat) {
        LobbyMember m{};
        std::snprintf(m.name, sizeof m.name, "%s", name);
        m.seat = seat;
        return m;
    };
    struct Case {
        const char *what;
        NetplayLaunch launch;
        std::vector<LobbyMember> members;
        const char *player_name;
        const char *title;
    } cases[] = {
        {"no answer", {}, {}, "", "PLAYER 1 / NETPLAY"},
        {"settled launch", {1, 2}, {member("Ann", 0)}, "", "PLAYER 3 / NETPLAY"},
        {"launch without a seat", {1, -1}, {member("Bo", 0), member("Ann", 3)}, "", "PLAYER 4 / NETPLAY"},
        {"member by default name", {}, {member("Bo", 0), member("Ann", 1)}, "", "PLAYER 2 / NETPLAY"},
        {"member by own name", {}, {member("Ann", 1), member("Cy", 2)}, "Cy", "PLAYER 3 / NETPLAY"},
        {"member without a seat", {}, {member("Bo", 0), member("Ann", -1)}, "", "PLAYER 2 / NETPLAY"},
        {"no matching member", {}, {member("Bo", 1)}, "", "PLAYER 1 / NETPLAY"},
    };
    LauncherDescriptor d = snes_descriptor();
    d.netplay_enabled = 1;
    d.netplay_provider = &table;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        launch = c.launch;
        members = c.members;
        LauncherModel model;
        launcher_model_init(&model, nullptr, &d, nullptr);
        std::snprintf(model.settings.PlayerName, sizeof model.settings.PlayerName, "%s", c.player_name);
        char title[64];
        player_slot_title(&model, 0, title, sizeof title);
        EXPECT_STREQ(title, c.title);
        player_slot_title(&model, 1, title, sizeof title);
        EXPECT_STREQ(title, "PLAYER 2");
    }
    members.clear();
}

TEST(LauncherPages, CoverFolderOrderAndNameRule) {
    std::string root = make_temp_dir("talvex_art_");
    std::string folder = root + "/SLUS-01234";
    mkdir(folder.c_str(), 0755);
    for (const char *name : {"disc1.jpeg", "zz_other.tga", "b_back.png", "FRONT.JPG", "notes.txt", "back_front.png"})
        write_file(folder + "/" + name, "x");
    write_file(folder + "/huge.png", std::string(33554433, 'x'));
    symlink((folder + "/FRONT.JPG").c_str(), (folder + "/link_front.png").c_str());
    std::vector<std::string> files = scan_artwork_folder(root, "SLUS-01234");
    std::vector<std::string> names;
    for (const std::string &f : files) names.push_back(f.substr(f.rfind('/') + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"FRONT.JPG", "back_front.png", "b_back.png", "disc1.jpeg", "zz_other.tga"}));
    struct Case {
        const char *name;
        bool valid;
    } cases[] = {{"SLUS-01234", true}, {".hidden", false}, {"", false}, {"a/b", false}, {"..", false},
                 {"a b", false},       {"x.y_z-1", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_artwork_folder_name(c.name), c.valid);
    }
    EXPECT_FALSE(is_valid_artwork_folder_name(std::string(65, 'a').c_str()));
    EXPECT_TRUE(scan_artwork_folder(root, "..").empty());
    remove_tree(root);
}

TEST(LauncherPages, CoverGalleryCountsAndWraps) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    unsetenv("DISPLAY");
    PlatformWindow window;
    ASSERT_TRUE(platform_open(&window, "gallery", 400, 400));
    std::string root = make_temp_dir("talvex_art_");
    std::string folder = root + "/SLUS-01234";
    mkdir(folder.c_str(), 0755);
    write_png(folder + "/disc1.jpeg", 8, 8);
    write_png(folder + "/b_back.png", 8, 8);
    write_png(folder + "/FRONT.JPG", 8, 8);
    LauncherModel model;
    LauncherDescriptor d{};
    d.system_display_name = "PLAYSTATION";
    launcher_model_init(&model, nullptr, &d, nullptr);
    model.artwork_root = root.c_str();
    std::snprintf(model.disc_identity.serial, sizeof model.disc_identity.serial, "SLUS-01234");
    {
        HeadlessFrames frames;
        ImGuiIO &io = ImGui::GetIO();
        io.DisplaySize = ImVec2(400, 400);
        auto draw = [&] { draw_cover_gallery(&model, 200.0f, 300.0f); };
        std::string text = frames.frame(draw);
        EXPECT_EQ(g_cover_gallery.textures.size(), 3u);
        EXPECT_TRUE(has(text, "1 / 3")) << text;
        // Previous on the first picture: the arrow sits at the block's left
        // edge, half the height down (the window padding is 8).
        float frame_h = ImGui::GetFrameHeight();
        io.MousePos = ImVec2(8 + frame_h * 0.5f, 8 + 100.0f + frame_h * 0.5f);
        frames.frame(draw);
        io.MouseDown[0] = true;
        frames.frame(draw);
        io.MouseDown[0] = false;
        frames.frame(draw);
        text = frames.frame(draw);
        EXPECT_TRUE(has(text, "3 / 3")) << text;
        // A serial that breaks the folder rule: no scan, the box art instead.
        write_png(root + "/boxart.png", 4, 6);
        g_launcher_textures.box_art = texture_load((root + "/boxart.png").c_str());
        ASSERT_NE(g_launcher_textures.box_art.id, 0u);
        std::snprintf(model.disc_identity.serial, sizeof model.disc_identity.serial, ".hidden");
        text = frames.frame(draw);
        EXPECT_TRUE(g_cover_gallery.textures.empty());
        EXPECT_FALSE(has(text, "No readable cover images")) << text;
        EXPECT_FALSE(has(text, " / ")) << text;
        texture_destroy(&g_launcher_textures.box_art);
        text = frames.frame(draw);
        EXPECT_TRUE(has(text, "No readable cover images in this folder.")) << text;
        cover_gallery_free_textures(&g_cover_gallery);
        EXPECT_TRUE(g_cover_gallery.folder.empty());
    }
    platform_close(&window);
    remove_tree(root);
}

}  // namespace
