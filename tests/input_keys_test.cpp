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
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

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

// What the binding table holds: the command of every key that can be bound
// (character and scancode keys below 512, each with every mix of Shift,
// Ctrl and Alt), as the lookup finds it. Keys are named as a [KeyMap] line
// writes them ("Ctrl+Up", "Keypad +").
std::map<std::string, uint16_t> bound_keys() {
    static const struct { uint16_t mods; const char *prefix; } kMixes[] = {
        {0, ""}, {KMOD_LSHIFT, "Shift+"}, {KMOD_LCTRL, "Ctrl+"}, {KMOD_LALT, "Alt+"},
        {KMOD_LCTRL | KMOD_LSHIFT, "Ctrl+Shift+"}, {KMOD_LALT | KMOD_LSHIFT, "Alt+Shift+"},
        {KMOD_LCTRL | KMOD_LALT, "Ctrl+Alt+"}, {KMOD_LCTRL | KMOD_LALT | KMOD_LSHIFT, "Ctrl+Alt+Shift+"}};
    std::map<std::string, uint16_t> bound;
    for (int32_t base : {0, (int32_t)SDLK_SCANCODE_MASK})
        for (int32_t code = 1; code < 512; code++)
            for (const auto &mix : kMixes)
                if (uint16_t command = key_binding_lookup(base | code, mix.mods))
                    bound[mix.prefix + std::string(SDL_GetKeyName(base | code))] = command;
    return bound;
}

// The key map built from config.ini by the configuration reader, as after
// the launcher saved it.
std::map<std::string, uint16_t> key_map_of(const std::string &config) {
    std::ofstream("config.ini", std::ios::binary) << config;
    key_map_reload("config.ini");
    return bound_keys();
}

std::string key_map_difference(const std::map<std::string, uint16_t> &got,
                               const std::map<std::string, uint16_t> &want) {
    std::string text;
    for (const auto &w : want) {
        auto g = got.find(w.first);
        if (g == got.end()) text += " " + w.first + " should be " + std::to_string(w.second) + ", is unbound;";
        else if (g->second != w.second)
            text += " " + w.first + " should be " + std::to_string(w.second) + ", is " + std::to_string(g->second) + ";";
    }
    for (const auto &g : got)
        if (!want.count(g.first)) text += " " + g.first + " should be unbound, is " + std::to_string(g.second) + ";";
    return text;
}

// The lines a player writes bind first; only then does each command
// without a line get its default keys, and a default whose key a line took
// is dropped. Every command with a default key is written with each other
// command's default key, and with a free key, in two files: a short
// config.ini holding that one [KeyMap] line, and the generated config.ini
// with that command's item changed (its line added at the section's end
// when the generated file has none). What each file should bind follows
// from its lines alone: in the short file the written command has the key,
// the command whose default it was has none, its own row's other ids have
// none, and every other command keeps its default, except that the
// save-state browser's and rewind's defaults take their key from a slot's
// item; in the generated file the two lines that now name one key are read
// in file order, the first keeping it (the save-state browser and rewind
// keep theirs over a slot's).
TEST_F(InputKeys, WrittenLinesBindBeforeTheDefaults) {
    config_set_default_text(nullptr, 0);
    testing::internal::CaptureStderr();
    const std::map<std::string, uint16_t> defaults = key_map_of("[KeyMap]\n");
    const std::string generated = build_default_config_text();
    ASSERT_EQ(key_map_difference(key_map_of(generated), defaults), "") << "the generated file binds the defaults";
    const std::string free_key = "J";
    ASSERT_EQ(defaults.count(free_key), 0u);

    // The generated [KeyMap] lines in file order: name and items.
    struct Line {
        std::string name;
        std::vector<std::string> items;
    };
    std::vector<Line> lines;
    std::string head, tail;
    {
        const size_t section = generated.find("[KeyMap]\n"), end = generated.find("\n[", section + 1) + 1;
        ASSERT_NE(section, std::string::npos);
        std::istringstream in(generated.substr(section, end - section));
        head = generated.substr(0, section);
        tail = generated.substr(end);
        std::string text;
        while (std::getline(in, text)) {
            const size_t eq = text.find('=');
            if (text.empty() || text[0] == '#' || text[0] == '[' || eq == std::string::npos) continue;
            Line line{text.substr(0, text.find_last_not_of(" ", eq - 1) + 1), {}};
            std::istringstream items(text.substr(eq + 1));
            for (std::string item; std::getline(items, item, ',');)
                line.items.push_back(item.substr(item.find_first_not_of(" ")));
            lines.push_back(line);
        }
    }
    auto row_of = [](uint16_t id) {
        for (int row = 1; row < kKeyMapCommandCount; row++)
            if (id >= kKeyMapCommands[row].first_id && id < kKeyMapCommands[row].first_id + kKeyMapCommands[row].count)
                return row;
        return -1;
    };
    auto is_slot = [](uint16_t id) { return id >= kKeys_Load && id < kKeys_Save + kKeys_SlotCount; };
    auto is_overlay = [](uint16_t id) { return id == kKeys_SaveStateMenu || id == kKeys_Rewind; };
    // Where the generated file writes an id: line and item, or -1.
    auto place_of = [&](uint16_t id) {
        const KeyMapCommand &c = kKeyMapCommands[row_of(id)];
        for (size_t l = 0; l < lines.size(); l++)
            if (key_map_command_find(lines[l].name.c_str()) == row_of(id))
                return std::make_pair((int)l, c.count == 1 ? 0 : id - c.first_id);
        return std::make_pair(-1, 0);
    };

    int rows = 0, failures = 0;
    for (const auto &own : defaults) {
        const uint16_t written = own.second;
        const KeyMapCommand &row = kKeyMapCommands[row_of(written)];
        const int item = row.count == 1 ? 0 : written - row.first_id;
        std::vector<std::string> keys{free_key};
        for (const auto &other : defaults)
            if (other.second != written) keys.push_back(other.first);
        for (const std::string &key : keys) {
            const auto taken = defaults.find(key);
            const uint16_t loser = taken == defaults.end() ? 0 : taken->second;
            // The short file: the one line.
            std::string value;
            for (int i = 0; i < item; i++) value += "None,";
            std::map<std::string, uint16_t> want = defaults;
            for (auto it = want.begin(); it != want.end();)
                it = row_of(it->second) == row_of(written) ? want.erase(it) : std::next(it);
            // The save-state browser's and rewind's defaults take a slot's key.
            want[key] = is_slot(written) && is_overlay(loser) ? loser : written;
            std::map<std::string, uint16_t> got = key_map_of(std::string("[KeyMap]\n") + row.name + " = " + value + key + "\n");
            std::string wrong = key_map_difference(got, want);
            // The generated file with the written command's item changed.
            std::vector<Line> edited = lines;
            std::pair<int, int> at = place_of(written);
            if (at.first < 0) {
                edited.push_back(Line{row.name, {key}});
                at = {(int)edited.size() - 1, 0};
            } else {
                edited[at.first].items[at.second] = key;
            }
            std::string text = head + "[KeyMap]\n";
            for (const Line &line : edited) {
                text += line.name + " = ";
                for (size_t i = 0; i < line.items.size(); i++) text += (i ? "," : "") + line.items[i];
                text += "\n";
            }
            want = defaults;
            want.erase(own.first);
            std::pair<int, int> rival = loser ? place_of(loser) : std::make_pair(-1, 0);
            bool written_keeps = rival.first < 0 || at < rival;
            if (is_overlay(written) && is_slot(loser)) written_keeps = true;
            if (is_slot(written) && is_overlay(loser)) written_keeps = false;
            if (written_keeps) want[key] = written;
            got = key_map_of(text + "\n" + tail);
            std::string long_wrong = key_map_difference(got, want);
            rows += 2;
            for (const std::string *w : {&wrong, &long_wrong}) {
                if (w->empty()) continue;
                if (++failures <= 12)
                    ADD_FAILURE() << (w == &wrong ? "short" : "generated") << " file, " << row.name << " item "
                                  << item + 1 << " = " << key << ":" << *w;
            }
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures, 0) << "of " << rows << " files";
    EXPECT_GT(rows, 2000);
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
