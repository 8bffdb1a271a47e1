// Key bindings and commands apart from a window: [KeyMap] values, the
// default keys, lookups with modifiers, pad bits, the volume step,
// keybinds.ini and script button expressions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "host/audio_device.h"
#include "host/config.h"
#include "host/input_keys.h"
#include "host/key_map.h"
#include "host/overlay_loops.h"
#include "play/rewind.h"
#include "play/state_menu.h"
#include "runtime/apu/audio_output.h"

namespace {

uint16_t lookup(const char *name, uint16_t mods = 0) { return key_binding_lookup(SDL_GetKeyFromName(name), mods); }

void load_row(const char *row_name, const char *value) {
    int row = key_map_command_find(row_name);
    key_map_parse_value(value, kKeyMapCommands[row].first_id, kKeyMapCommands[row].count, nullptr, nullptr, nullptr);
    key_map_row_mark(row);
}

class InputKeys : public ::testing::Test {
protected:
    void SetUp() override { key_bindings_clear(); }
    void TearDown() override { key_bindings_clear(); }
};

// The pad buttons have no default [KeyMap] keys (keybinds.ini holds them):
// Return and x are no command.
TEST_F(InputKeys, DefaultsAndModifiers) {
    load_row("Turbo", "Right Shift");
    key_map_apply_defaults();
    struct Case {
        const char *key;
        uint16_t mods;
        uint16_t command;
    } cases[] = {
        {"F1", 0, kKeys_Load},           {"F1", KMOD_LSHIFT, kKeys_Save},       {"Return", 0, 0},
        {"Return", KMOD_RALT, kKeys_Fullscreen}, {"r", KMOD_LCTRL, kKeys_Reset}, {"p", KMOD_RSHIFT, kKeys_Pause},
        {"p", 0, kKeys_PauseDimmed},     {"Keypad +", 0, kKeys_VolumeUp},        {"F12", 0, kKeys_Rewind},
        {"Right Shift", 0, kKeys_Turbo}, {"Left Shift", KMOD_LSHIFT, 0},  // a Shift key never adds Shift
        {"Right Shift", KMOD_RSHIFT, kKeys_Turbo}, {"k", 0, 0}, {"x", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " mods " + std::to_string(c.mods));
        EXPECT_EQ(lookup(c.key, c.mods), c.command);
    }
}

TEST_F(InputKeys, KeyMapValues) {
    // F1, None, F3: slot 2 unbound, and no default fills the row.
    load_row("Load", "F1, None, F3");
    // 25 Save items: only 20 are read.
    load_row("Save", "Shift+a,Shift+b,Shift+c,Shift+d,Shift+e,Shift+f,Shift+g,Shift+h,Shift+i,Shift+j,Shift+k,"
                     "Shift+l,Shift+m,Shift+n,Shift+o,Shift+p,Shift+q,Shift+r,Shift+s,Shift+t,Shift+u,Shift+v,"
                     "Shift+w,Shift+x,Shift+y");
    load_row("Screenshot", "k");
    key_map_apply_defaults();
    EXPECT_EQ(lookup("F1"), kKeys_Load);
    EXPECT_EQ(lookup("F2"), 0);
    EXPECT_EQ(lookup("F3"), kKeys_Load + 2);
    EXPECT_EQ(lookup("t", KMOD_SHIFT), kKeys_Save + 19);
    EXPECT_EQ(lookup("u", KMOD_SHIFT), 0);
    EXPECT_EQ(lookup("k"), kKeys_Screenshot);
    EXPECT_EQ(lookup("F11"), kKeys_SaveStateMenu);  // other rows keep their defaults
}

// Every key the Null row lists does nothing, the second and third as much as
// the first, and the default that would take F1 (Load 1) does not.
TEST_F(InputKeys, NullRowKeysAllDoNothing) {
    load_row("Null", "F1, Return, Up");
    key_map_apply_defaults();
    for (const char *key : {"F1", "Return", "Up"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(lookup(key), 0);
    }
    EXPECT_EQ(lookup("F2"), kKeys_Load + 1);
}

// A row of one command binds every item of its line, not only the first;
// each refused item is reported on its own, saying the command keeps the
// keys its other items bound, or has none when no item bound.
TEST_F(InputKeys, OneCommandRowBindsEveryItem) {
    testing::internal::CaptureStderr();
    load_row("Rewind", "F12, g");
    load_row("Reset", "Banana, Ctrl+r, Apple");
    load_row("Turbo", "Banana, Apple");
    load_row("Pause", "p, Ctrl+p");
    load_row("PauseDimmed", "p, q");
    key_map_apply_defaults();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unknown key: 'Banana' in Reset = Banana; Reset keeps its other keys\n"
              "Unknown key: 'Apple' in Reset = Apple; Reset keeps its other keys\n"
              "Unknown key: 'Banana' in Turbo = Banana; Turbo has no key\n"
              "Unknown key: 'Apple' in Turbo = Apple; Turbo has no key\n"
              "Duplicate key: 'p' in PauseDimmed = p; p stays with Pause\n");
    struct Case {
        const char *key;
        uint16_t mods;
        uint16_t command;
    } cases[] = {
        {"F12", 0, kKeys_Rewind}, {"g", 0, kKeys_Rewind}, {"r", KMOD_LCTRL, kKeys_Reset}, {"Tab", 0, 0},
        {"p", 0, kKeys_Pause},    {"p", KMOD_LCTRL, kKeys_Pause}, {"q", 0, kKeys_PauseDimmed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " mods " + std::to_string(c.mods));
        EXPECT_EQ(lookup(c.key, c.mods), c.command);
    }
}

TEST_F(InputKeys, OverlayHotkeysWinOverSlotsAndDuplicatesAreReported) {
    load_row("Rewind", "F1");
    key_map_apply_defaults();  // the default Load line wants F1 too
    EXPECT_EQ(lookup("F1"), kKeys_Rewind);
    key_bindings_clear();
    load_row("Rewind", "F12");
    load_row("Load", "F12");
    EXPECT_EQ(lookup("F12"), kKeys_Rewind);
    key_bindings_clear();
    testing::internal::CaptureStderr();
    load_row("Pause", "p");
    load_row("PauseDimmed", "p");
    load_row("Turbo", "NoSuchKey");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Duplicate key: 'p' in PauseDimmed = p; p stays with Pause, so PauseDimmed has no key\n"
              "Unknown key: 'NoSuchKey' in Turbo = NoSuchKey; Turbo has no key\n");
    // The former Shift+= volume key reads as the keypad key.
    load_row("VolumeUp", "Shift+=");
    EXPECT_EQ(lookup("Keypad +"), kKeys_VolumeUp);
}

TEST_F(InputKeys, PadCommandsSetAndClearTheirBits) {
    input_set_keyboard_word(0);
    command_dispatch(7, 1);   // player 1 A: bit 8
    command_dispatch(13, 1);  // player 2 Up: bit 4 + 12
    command_dispatch(81 + 11, 1);  // player 3 R: bit 11 of its word
    EXPECT_EQ(input_keyboard_word(), (1u << 8) | (1u << 16));
    EXPECT_EQ(input_command_word(2), 1u << 11);
    // Pads 1 and 2 hand their held buttons to the frame only once a file
    // wrote their Controls or ControlsP2 line.
    EXPECT_EQ(input_command_word(0), 0u);
    EXPECT_EQ(input_command_word(1), 0u);
    load_row("ControlsP2", "None");
    EXPECT_EQ(input_command_word(0), 0u);
    EXPECT_EQ(input_command_word(1), 1u << 4);
    load_row("Controls", "None");
    EXPECT_EQ(input_command_word(0), 1u << 8);
    command_dispatch(7, 0);
    EXPECT_EQ(input_keyboard_word(), 1u << 16);
    EXPECT_EQ(input_command_word(0), 0u);
    command_dispatch(13, 0);
    command_dispatch(81 + 11, 0);
    EXPECT_EQ(input_command_word(1), 0u);
    EXPECT_EQ(input_command_word(2), 0u);
    struct Case {
        uint16_t id;
        int player;
    } players[] = {{1, 0}, {12, 0}, {13, 1}, {24, 1}, {81, 2}, {152, 7}, {25, -1}, {153, -1}};
    for (const Case &c : players) EXPECT_EQ(command_player_index(c.id), c.player) << c.id;
    input_set_keyboard_word(0);
}

TEST_F(InputKeys, VolumeStep) {
    struct Case {
        int from, step, to, gain;
    } cases[] = {{98, 1, 100, 128}, {3, -1, 0, 0}, {50, 1, 55, 70}};
    for (const Case &c : cases) {
        g_config.Volume = c.from;
        volume_step(c.step);
        EXPECT_EQ(g_config.Volume, c.to);
        EXPECT_EQ(audio_gain(), c.gain);
    }
    audio_set_gain(128);
    g_config.settings_dirty = 0;
}

TEST_F(InputKeys, ScriptButtonExpressions) {
    struct Case {
        const char *text;
        uint32_t mask;
    } cases[] = {{"a", 1u << 8}, {"p2:a+b", (1u << 20) | 1u}, {"start,select|up", (1u << 3) | (1u << 2) | (1u << 4)},
                 {"a++b", 0}, {"b+", 1u}, {"A", 0}};
    testing::internal::CaptureStderr();
    for (const Case &c : cases) EXPECT_EQ(button_name_parse(c.text), c.mask) << c.text;
    testing::internal::GetCapturedStderr();
}

TEST(Keybinds, FileReadAndWritten) {
    char tmpl[] = "/tmp/talvex_keybinds_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string exe = dir + "/game";
    testing::internal::CaptureStdout();
    keybinds_init(exe.c_str());  // no file: the defaults are written
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Keybinds] Wrote " + dir + "/keybinds.ini\n");
    std::ifstream in(dir + "/keybinds.ini");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[player1]\na       = X\nb       = Z\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("select  = Right Shift\n"), std::string::npos);
    EXPECT_EQ(text.str().find("[player3]"), std::string::npos);

    std::ofstream(dir + "/keybinds.ini") << "[player1]\nstart = Enter\nselect = None\n[Player2]\na = Q\n[player3]\n"
                                            "A = W\n";
    testing::internal::CaptureStdout();
    keybinds_init(exe.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + dir + "/keybinds.ini\n");
    uint8_t state[SDL_NUM_SCANCODES] = {};
    state[40] = 1;                    // Return: start
    state[229] = 1;                   // Right Shift: select, unbound now
    state[SDL_SCANCODE_Q] = 1;        // [Player2] is not a section name
    state[SDL_SCANCODE_W] = 1;        // player 3's a
    EXPECT_EQ(keybinds_pad_word(state, 1), 1u << 3);
    EXPECT_EQ(keybinds_pad_word(state, 2), (1u << 3) | (1u << 2));  // player 2 keeps the defaults
    EXPECT_EQ(keybinds_pad_word(state, 3), 1u << 8);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    keybinds_init(nullptr);  // back to a working-folder path for other tests
    std::remove("keybinds.ini");
}

// A named pipe or a link to /dev/zero as keybinds.ini neither stalls start-up
// nor is read without end: the default keys apply and the file is kept.
TEST(Keybinds, SpecialFileKeepsTheDefaults) {
    char tmpl[] = "/tmp/talvex_keybinds_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string exe = dir + "/game";
    for (bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "pipe" : "/dev/zero");
        std::remove((dir + "/keybinds.ini").c_str());
        if (pipe) ASSERT_EQ(mkfifo((dir + "/keybinds.ini").c_str(), 0600), 0);
        else ASSERT_EQ(symlink("/dev/zero", (dir + "/keybinds.ini").c_str()), 0);
        testing::internal::CaptureStdout();
        keybinds_init(exe.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "[Keybinds] Cannot read " + dir + "/keybinds.ini (not a regular file); the default keys are used\n");
        uint8_t state[SDL_NUM_SCANCODES] = {};
        state[40] = 1;  // Return: start by default
        EXPECT_EQ(keybinds_pad_word(state, 1), 1u << 3);
        struct stat st;
        ASSERT_EQ(lstat((dir + "/keybinds.ini").c_str(), &st), 0);
        EXPECT_EQ(pipe ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode), true) << "the file is kept";
    }
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    keybinds_init(nullptr);
    std::remove("keybinds.ini");
}

// The overlays' keys lines name player 1's keybinds.ini keys: the filmstrip
// says which keys scrub, select and go back, the browser which move, load,
// save and go back. A button bound to nothing leaves its key out (and an
// action no key does, its words); a key that is the overlay's own key is
// named once; characters the overlay font lacks are spelled out; a line too
// long for the overlay takes short names (KP 8, R SHIFT), then drops the
// overlay's own keys where the player's are named, then cuts the longest
// names.
TEST(Keybinds, OverlayKeysLinesNameThePlayersKeys) {
    char tmpl[] = "/tmp/talvex_keybinds_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string exe = dir + "/game";
    struct Case {
        const char *player1, *filmstrip, *browser;
    } cases[] = {
        {"", "KEYS: ARROWS SCRUB  X OR ENTER SELECT  Z OR ESC BACK",
         "KEYS: ARROWS SLOT  X LOAD  S SAVE  Z OR ESC BACK  Q QUICK"},
        {"a = K\nb = J\n", "KEYS: ARROWS SCRUB  K OR ENTER SELECT  J OR ESC BACK",
         "KEYS: ARROWS SLOT  K LOAD  S SAVE  J OR ESC BACK  Q QUICK"},
        {"a = None\nx = None\nb = Escape\nup = W\ndown = None\nleft = None\n", "KEYS: ARROWS SCRUB  ENTER SELECT  ESC BACK",
         "KEYS: W SLOT  ESC BACK  Q QUICK"},
        {"a = Return\nleft = [\nright = Backslash\nup = Keypad 8\ndown = Keypad 2\n",
         "KEYS: L BRACKET BACKSLASH SCRUB  ENTER SELECT  Z BACK", "KEYS: KP 8 KP 2 SLOT  RETURN LOAD  S SAVE  Z BACK  Q QUICK"},
        {"a = Keypad Enter\nb = Right Shift\nleft = Keypad Hexadecimal\nright = Keypad MemSubtract\n"
         "up = Keypad MemSubtract\ndown = Keypad Hexadecimal\nx = Application\n",
         "KEYS: KP HEXA. KP MEMSU. SCRUB  KP ENTER SELECT  R SHIFT BACK",
         "KEYS: KP. KP. SLOT  KP. LOAD  APP. SAVE  R S. BACK  Q QUICK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.player1);
        std::ofstream(dir + "/keybinds.ini") << "[player1]\n" << c.player1;
        testing::internal::CaptureStdout();
        keybinds_init(exe.c_str());
        testing::internal::GetCapturedStdout();
        overlay_keys_refresh();
        EXPECT_EQ(std::string(g_rewind.keys_line), c.filmstrip);
        EXPECT_EQ(std::string(g_state_menu.keys_line), c.browser);
        EXPECT_LE(std::strlen(g_rewind.keys_line), (size_t)REWIND_KEYS_LINE_CHARS);
        EXPECT_LE(std::strlen(g_state_menu.keys_line), (size_t)STATE_MENU_KEYS_LINE_CHARS);
    }
    std::remove((dir + "/keybinds.ini").c_str());
    testing::internal::CaptureStdout();
    keybinds_init(exe.c_str());  // the default keys again, for other tests
    testing::internal::GetCapturedStdout();
    overlay_keys_refresh();
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
