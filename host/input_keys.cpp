// Keyboard bindings and commands. Bindings live in 255 hash buckets of
// chained nodes keyed by the encoded key; a key two lines bind keeps its
// first command, except that the overlay hotkeys win over save-slot keys,
// and the default keys come after every line. The keyboard words are read
// by the frame loop every pass.
#include "host/input_keys.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "base/text.h"
#include "diagnostics/diagnostics.h"
#include "host/audio_device.h"
#include "host/config.h"
#include "host/frame_blend.h"
#include "host/frame_loop.h"
#include "host/host_env.h"
#include "host/key_map.h"
#include "host/title_descriptor.h"
#include "host/video_backend.h"
#include "host/video_present.h"
#include "launcher/core/keybinds_file.h"
#include "platform/platform_file.h"
#include "play/osd.h"
#include "play/runahead.h"
#include "play/savestate.h"
#include "play/state_menu.h"
#include "runtime/apu/audio_output.h"
#include "runtime/apu/dsp.h"
#include "runtime/core/joypad.h"

namespace {

constexpr int kBuckets = 255;
constexpr size_t kMaxNodes = 10240;
// keybinds.ini and audio_interpolation.txt are a few hundred bytes; anything
// far larger is no such file and is not read into memory.
constexpr size_t kMaxKeyFileBytes = 1u << 20;

struct KeyBinding {
    uint16_t key, command, next;  // next: 1-based node index, 0 ends
};

// Pad-word bit of each of the twelve buttons in command order.
const uint16_t kCommandBits[kKeys_PadButtons] = {JOY_UP, JOY_DOWN, JOY_LEFT, JOY_RIGHT, JOY_SELECT, JOY_START,
                                                 JOY_A,  JOY_B,    JOY_X,    JOY_Y,     JOY_L,      JOY_R};

// kKeyMapCommands rows of pads 1 and 2: Controls, then ControlsP2.
constexpr int kRowControls = 1;

// Where a binding came from: the line ("config.ini:4", or empty when none
// was named) and the item as written there; the item is empty for a
// default key.
struct BindingSource {
    std::string origin, item;
};

// An item of a line that bound nothing because its key was already bound
// to another command.
struct RefusedItem {
    uint16_t id, key;
};

struct KeyState {
    uint16_t buckets[kBuckets] = {};
    std::vector<KeyBinding> nodes;
    std::vector<BindingSource> sources;  // one per node
    std::vector<RefusedItem> refused;
    bool row_set[kKeyMapCommandCount] = {};
    bool previewing = false;  // a table read for the launcher: nothing is said
    // The players' sources the launcher's preview asks about, in place of
    // the configuration's; null otherwise.
    const int32_t *preview_sources = nullptr;
    uint16_t default_keys[kKeys_Count] = {};
    bool defaults_built = false;
    bool alt_hotkeys = false;
    int player_count = 2;
    uint32_t keyboard_word = 0;
    uint16_t command_words[8] = {};  // per pad: the buttons its [KeyMap] keys hold
    bool requests[INPUT_REQUEST_COUNT] = {};
    // Keys of a hotkey chord with a modifier (Alt+Return, Shift+F1) that
    // are still held, the modifier keys with the chord's last key: the pad
    // words leave them out, so the chord does not also press Start, or
    // Select for Right Shift, in the game.
    bool chord_held[SDL_NUM_SCANCODES] = {};
    int chord_count = 0;
    uint8_t pad_state[SDL_NUM_SCANCODES] = {};
} g_keys;

uint16_t named(const char *name, uint16_t mods = 0) {
    return key_encode(SDL_GetKeyFromName(name), mods);
}

void build_defaults() {
    if (g_keys.defaults_built) return;
    g_keys.defaults_built = true;
    // The pad buttons have no default [KeyMap] keys: keybinds.ini holds
    // the players' keys, in the game and in the overlays alike.
    uint16_t *d = g_keys.default_keys;
    for (int i = 0; i < 10; i++) {
        char f[8];
        std::snprintf(f, sizeof f, "F%d", i + 1);
        d[kKeys_Load + i] = named(f);
        d[kKeys_Save + i] = named(f, KEY_SHIFT);
    }
    d[kKeys_Fullscreen] = named("Return", KEY_ALT);
    d[kKeys_Reset] = named("r", KEY_CTRL);
    d[kKeys_Pause] = named("p", KEY_SHIFT);
    d[kKeys_PauseDimmed] = named("p");
    d[kKeys_Turbo] = named("Tab");
    d[kKeys_WindowBigger] = named("Up", KEY_CTRL);
    d[kKeys_WindowSmaller] = named("Down", KEY_CTRL);
    d[kKeys_DisplayPerf] = named("f");
    d[kKeys_ToggleRenderer] = named("r");
    d[kKeys_ToggleWidescreen] = named("w", KEY_ALT);
    d[kKeys_VolumeUp] = named("Keypad +");
    d[kKeys_VolumeDown] = named("Keypad -");
    d[kKeys_SaveStateMenu] = named("F11");
    d[kKeys_Rewind] = named("F12");
}

bool is_slot(uint16_t c) { return c >= kKeys_Load && c < kKeys_Save + kKeys_SlotCount; }
bool is_overlay(uint16_t c) { return c == kKeys_SaveStateMenu || c == kKeys_Rewind; }

uint16_t modifier_flags(int32_t keycode, uint16_t mods) {
    uint16_t flags = 0;
    if ((mods & KMOD_ALT) && keycode != SDLK_LALT && keycode != SDLK_RALT) flags |= KEY_ALT;
    if ((mods & KMOD_CTRL) && keycode != SDLK_LCTRL && keycode != SDLK_RCTRL) flags |= KEY_CTRL;
    if ((mods & KMOD_SHIFT) && keycode != SDLK_LSHIFT && keycode != SDLK_RSHIFT) flags |= KEY_SHIFT;
    return flags;
}

SDL_Scancode scancode_of(int32_t keycode) {
    SDL_Scancode sc = SDL_GetScancodeFromKey(keycode);
    return sc > SDL_SCANCODE_UNKNOWN && sc < SDL_NUM_SCANCODES ? sc : SDL_SCANCODE_UNKNOWN;
}

bool chord_key_held(int32_t keycode) {
    SDL_Scancode sc = scancode_of(keycode);
    return sc != SDL_SCANCODE_UNKNOWN && g_keys.chord_held[sc];
}

void hold_chord_key(int32_t keycode) {
    SDL_Scancode sc = scancode_of(keycode);
    if (sc == SDL_SCANCODE_UNKNOWN || g_keys.chord_held[sc]) return;
    g_keys.chord_held[sc] = true;
    g_keys.chord_count++;
}

// The modifier keys of each chord flag, left before right, and their SDL
// modifier bits; the prefixes are the [KeyMap] item's.
const struct {
    uint16_t flag, mod;
    int32_t key;
    const char *prefix;
} kModifierKeys[] = {{KEY_SHIFT, KMOD_LSHIFT, SDLK_LSHIFT, "Shift+"}, {KEY_SHIFT, KMOD_RSHIFT, SDLK_RSHIFT, "Shift+"},
                     {KEY_CTRL, KMOD_LCTRL, SDLK_LCTRL, "Ctrl+"},     {KEY_CTRL, KMOD_RCTRL, SDLK_RCTRL, "Ctrl+"},
                     {KEY_ALT, KMOD_LALT, SDLK_LALT, "Alt+"},         {KEY_ALT, KMOD_RALT, SDLK_RALT, "Alt+"}};

// A hotkey chord fired: its last key and the modifier keys held for it stay
// out of the pad words until each is released. Before the chord's last key
// came, a modifier that is a pad key (Right Shift is Select) was that
// button; from here on it is not, and a button its [KeyMap] binding holds
// is let go now.
void hold_chord_keys(int32_t keycode, uint16_t sdl_modifiers) {
    hold_chord_key(keycode);
    uint16_t flags = modifier_flags(keycode, sdl_modifiers);
    for (const auto &m : kModifierKeys) {
        if (!(flags & m.flag) || !(sdl_modifiers & m.mod)) continue;
        hold_chord_key(m.key);
        uint16_t own = key_binding_lookup(m.key, sdl_modifiers);
        if (command_player_index(own) >= 0) command_dispatch(own, 0);
    }
}

// An item of a [KeyMap] line that bound nothing. The message is made once
// the whole line is read, when what the command is left with is known.
struct ItemProblem {
    std::string message;  // "Unknown key: 'Banana'" or "Duplicate key: 'p'"
    std::string item;     // as written, prefixes included
    uint16_t id;          // the command it was meant for
    uint16_t key;         // encoded key of a duplicate, else 0
};

KeyBinding *find_binding(uint16_t key) {
    for (uint16_t i = g_keys.buckets[key % kBuckets]; i; i = g_keys.nodes[i - 1].next)
        if (g_keys.nodes[i - 1].key == key) return &g_keys.nodes[i - 1];
    return nullptr;
}

bool command_has_key(uint16_t id) {
    for (const KeyBinding &n : g_keys.nodes)
        if (n.command == id) return true;
    return false;
}

// The name a message gives a command id ("ControlsP2 Select", "Load slot
// 3") and what it does ("loads slot 3").
std::string command_label(uint16_t id) {
    char text[64];
    key_map_command_label(id, text, sizeof text);
    return text;
}

std::string command_effect(uint16_t id) {
    char text[96];
    key_map_command_effect(id, text, sizeof text);
    return text;
}

// "Unknown key: 'Banana' in Reset = Ctrl+Banana; Reset has no key".
std::string problem_sentence(const ItemProblem &p) {
    const std::string label = command_label(p.id);
    std::string text = p.message + " in " + label + " = " + p.item + "; ";
    const bool has_key = command_has_key(p.id);
    if (p.key) {
        const KeyBinding *holder = find_binding(p.key);
        const uint16_t held_by = holder ? holder->command : 0;
        text += p.item + " stays with " + command_label(held_by);
        return has_key || p.id == 0 ? text : text + ", so " + label + " has no key";
    }
    if (p.id == 0) return text + "the item is skipped";
    return text + label + (has_key ? " keeps its other keys" : " has no key");
}

// The key name of an item after its Shift+, Ctrl+ and Alt+ prefixes, which
// go into *mods.
const char *item_key_name(const char *item, uint16_t *mods) {
    for (;;) {
        if (!strncasecmp(item, "Shift+", 6)) *mods |= KEY_SHIFT, item += 6;
        else if (!strncasecmp(item, "Ctrl+", 5)) *mods |= KEY_CTRL, item += 5;
        else if (!strncasecmp(item, "Alt+", 4)) *mods |= KEY_ALT, item += 4;
        else return item;
    }
}

// A sentence about the key map for the line it concerns, as the
// configuration reader gives its notes: once, though the files are read
// again after the launcher.
void say_at(const std::string &origin, const std::string &sentence) {
    config_say(origin.c_str(), sentence.c_str());
}

// The save-state browser and rewind win over a slot: a slot's line whose
// key went to one of them is told at its line, whichever line came first
// and whether the overlay's key is its line's or its default.
void slot_loses_key(const BindingSource &slot_line, uint16_t slot, uint16_t overlay, bool default_key) {
    if (slot_line.item.empty() || g_keys.previewing) return;
    const std::string label = command_label(slot), &item = slot_line.item;
    say_at(slot_line.origin, item + " in " + label + " = " + item + " is " + command_label(overlay) +
                                 (default_key ? "'s default key" : "'s key") + ", which wins over a slot: " + item +
                                 " " + command_effect(overlay) + (command_has_key(slot) ? "" : ", so " + label + " has no key"));
}

// Binds one item; false with the problem filled when it binds nothing.
bool parse_item(const std::string &item, uint16_t id, const char *origin, ItemProblem *problem) {
    uint16_t mods = 0;
    const char *p = item_key_name(item.c_str(), &mods);
    *problem = ItemProblem{"Unknown key: '" + std::string(p) + "'", item, id, 0};
    SDL_Keycode code = SDL_GetKeyFromName(p);
    if (code == SDLK_UNKNOWN) return false;
    if (g_keys.alt_hotkeys && mods == 0) {
        if (id == kKeys_Load + 6 && code == SDLK_F7) code = SDLK_F11;
        if (id == kKeys_Load + 7 && code == SDLK_F8) code = SDLK_F12;
    }
    if (mods == KEY_SHIFT && id == kKeys_VolumeUp && code == SDLK_EQUALS) code = SDLK_KP_PLUS, mods = 0;
    if (mods == KEY_SHIFT && id == kKeys_VolumeDown && code == SDLK_MINUS) code = SDLK_KP_MINUS, mods = 0;
    // A key whose code a binding cannot hold (a character past the first
    // 512) is no key this table knows: it is reported as unknown.
    uint16_t key = key_encode(code, mods);
    if (!key) return false;
    // A key its command has already (config.local.ini repeating a line of
    // config.ini) changes nothing and is no fault.
    const KeyBinding *before = find_binding(key);
    if (before && before->command == id) return true;
    // The save-state browser's and rewind's line takes its key from a
    // slot's line read before it: the slot's line loses it.
    const uint16_t slot = before && is_overlay(id) && is_slot(before->command) ? before->command : 0;
    const BindingSource slot_source = slot ? g_keys.sources[(size_t)(before - g_keys.nodes.data())] : BindingSource{};
    if (key_binding_add(key, id)) {
        KeyBinding *binding = find_binding(key);
        if (binding && binding->command == id) {
            g_keys.sources[(size_t)(binding - g_keys.nodes.data())] = BindingSource{origin ? origin : "", item};
            if (slot) slot_loses_key(slot_source, slot, id, false);
        } else if (binding) {
            // A slot's item on a key the save-state browser's or rewind's
            // line holds binds nothing.
            slot_loses_key(BindingSource{origin ? origin : "", item}, id, binding->command, false);
        }
        return true;
    }
    // The key that was taken is the whole item: Shift+p, not the p that
    // another command may hold alone.
    *problem = ItemProblem{"Duplicate key: '" + item + "'", item, id, key};
    g_keys.refused.push_back(RefusedItem{id, key});
    return false;
}

// A default key that a line already binds stays with the line: the default
// is dropped and, when a command's line took it, said at that line. A key
// the Null row lists, or another default holds, is dropped without a word.
void default_key_dropped(uint16_t id, const KeyBinding &holder) {
    if (holder.command == 0 || g_keys.previewing) return;
    const BindingSource &source = g_keys.sources[(size_t)(&holder - g_keys.nodes.data())];
    if (source.item.empty()) return;
    const std::string label = command_label(id);
    say_at(source.origin, "Duplicate key: '" + source.item + "' in " + label + " = " + source.item + ", its default; " +
                              source.item + " stays with " + command_label(holder.command) +
                              (command_has_key(id) ? "" : ", so " + label + " has no key"));
}

// The save-state browser's and rewind's default key wins over a slot's
// line: the slot's binding becomes the overlay's default, said at the
// slot's line, since the key no longer does what that line asks.
void default_key_takes_slot(uint16_t id, KeyBinding &holder) {
    const size_t index = (size_t)(&holder - g_keys.nodes.data());
    const BindingSource source = g_keys.sources[index];
    const uint16_t slot = holder.command;
    key_binding_add(holder.key, id);
    g_keys.sources[index] = BindingSource{};
    slot_loses_key(source, slot, id, true);
}

void set_pad_bit(uint16_t command, int pressed) {
    int player = command_player_index(command);
    if (player < 0) return;
    uint16_t mask = command_button(command);
    uint16_t &w = g_keys.command_words[player];
    w = pressed ? (uint16_t)(w | mask) : (uint16_t)(w & ~mask);
    // Pads 1 and 2 show in the keyboard word at once too: an open overlay
    // reads that word, and no frame refills it while the overlay runs.
    if (player < 2) {
        uint32_t bits = (uint32_t)mask << (12 * player);
        g_keys.keyboard_word = pressed ? g_keys.keyboard_word | bits : g_keys.keyboard_word & ~bits;
    }
}

void toggle_fullscreen() {
    SDL_Window *win = static_cast<SDL_Window *>(video_window());
    if (!win) return;
    bool on = !(SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN);
    SDL_SetWindowFullscreen(win, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
    if (!on) window_fit_left_fullscreen();
    g_config.Fullscreen = on ? 1 : 0;
    g_config.settings_dirty = 1;
}

void cycle_interpolation() {
    int mode = (dsp_get_interpolation() + 1) % 3;
    dsp_set_interpolation(mode);
    char line[16];
    int length = std::snprintf(line, sizeof line, "%d\n", mode);
    host_write_file_replacing("audio_interpolation.txt", line, (size_t)length);
    char text[64];
    std::snprintf(text, sizeof text, "Audio: %s", dsp_interpolation_name(mode));
    osd_toast(text, 2500);
}

// keybinds.ini -------------------------------------------------------------

const char *const kButtonNames[12] = {"a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right"};
const uint16_t kButtonBits[12] = {JOY_A,     JOY_B,      JOY_X,  JOY_Y,    JOY_L,    JOY_R,
                                  JOY_START, JOY_SELECT, JOY_UP, JOY_DOWN, JOY_LEFT, JOY_RIGHT};
const int kDefaultScancodes[12] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};

const char *const kButtonLabels[12] = {"A", "B", "X", "Y", "L", "R", "Start", "Select", "Up", "Down", "Left", "Right"};

struct Keybinds {
    int map[8][12] = {};
    int line[8][12] = {};  // the file's line that set each key, 0 for a default
    uint8_t present = 0;   // [player3]..[player8] seen in the file
    char path[512] = "keybinds.ini";
} g_kb;

// A button of a player (0-based both), as keybinds.ini gives it.
struct GameButton {
    int player, button;
};

// The map of player 1..8: player 2 and up their own, any other number
// player 1's.
int keybinds_player(int player) { return (player >= 2 && player <= 8) ? player - 1 : 0; }

// The file lies in the install folder, whose name is anyone's to choose:
// printed with its control bytes shown as '?'.
std::string shown_path() { return printable_text(g_kb.path, sizeof g_kb.path); }

void keybinds_defaults() {
    for (int p = 0; p < 8; p++)
        for (int b = 0; b < 12; b++) {
            g_kb.map[p][b] = p < 2 ? kDefaultScancodes[b] : 0;
            g_kb.line[p][b] = 0;
        }
    g_kb.present = 0;
}

// "/games/keybinds.ini:5", or the path alone for a key no line set.
std::string keybinds_origin(int line) {
    return line > 0 ? shown_path() + ":" + std::to_string(line) : shown_path();
}

// "player 1's Start".
std::string button_label(const GameButton &b) {
    return "player " + std::to_string(b.player + 1) + "'s " + kButtonLabels[b.button];
}

// Player 1 plays on the keyboard unless its source is none (a gamepad
// player falls back to it without a pad); the others only as keyboard
// players.
bool keyboard_player(int p) {
    const int32_t source = g_keys.preview_sources ? g_keys.preview_sources[p] : g_config.SourceP[p];
    return p < g_keys.player_count && (p == 0 ? source != 0 : source == 1);
}

// The buttons a key gives the keyboard players, player by player.
std::vector<GameButton> keyboard_buttons(int scancode) {
    std::vector<GameButton> found;
    for (int p = 0; p < 8 && scancode > 0; p++)
        for (int b = 0; keyboard_player(p) && b < 12; b++)
            if (g_kb.map[p][b] == scancode) found.push_back({p, b});
    return found;
}

// "player 1's Start and player 2's Start".
std::string buttons_label(const std::vector<GameButton> &buttons) {
    std::string text;
    for (size_t i = 0; i < buttons.size(); i++) text += (i ? " and " : "") + button_label(buttons[i]);
    return text;
}

std::string scancode_label(int scancode) {
    const char *name = SDL_GetScancodeName((SDL_Scancode)scancode);
    return name && *name ? name : "key " + std::to_string(scancode);
}

const char kKeybindsHeader[] =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

void keybinds_write_defaults() {
    std::string text = kKeybindsHeader;
    char line[96];
    // Each key's line in the file written, for the messages that follow.
    int written[8][12] = {};
    int number = (int)std::count(text.begin(), text.end(), '\n');
    for (int p = 0; p < 8; p++) {
        bool any = false;
        for (int b = 0; b < 12; b++) any |= g_kb.map[p][b] != 0;
        if (p >= 2 && !(g_kb.present & (1 << p)) && !any) continue;
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        text += line;
        number++;
        for (int b = 0; b < 12; b++) {
            const char *name = g_kb.map[p][b] ? SDL_GetScancodeName((SDL_Scancode)g_kb.map[p][b]) : "";
            std::snprintf(line, sizeof line, "%-7s = %s\n", kButtonNames[b], name && name[0] ? name : "None");
            text += line;
            written[p][b] = ++number;
        }
        text += "\n";
        number++;
    }
    if (host_write_file_replacing(g_kb.path, text.data(), text.size())) {
        std::memcpy(g_kb.line, written, sizeof written);
        std::printf("[Keybinds] Wrote %s\n", shown_path().c_str());
    } else {
        const char *why = std::strerror(errno);
        std::printf("[Keybinds] Cannot write %s (%s); the default keys are used\n", shown_path().c_str(), why);
    }
    std::fflush(stdout);
}

int keybinds_section(int player, void *) {
    if (player >= 2) g_kb.present |= (uint8_t)(1 << player);
    return player >= 0;
}

// A key name the reader did not know, at its line.
struct UnknownKeyName {
    GameButton button;
    int line;
    std::string name;
};

void keybinds_key(int player, const char *key, const char *value, int line, void *context) {
    for (int b = 0; b < 12; b++) {
        if (std::strcmp(key, kButtonNames[b])) continue;
        const int code = key_name_to_code(value);
        g_kb.map[player][b] = code;
        g_kb.line[player][b] = line;
        // An empty value and "None" leave the button without a key on
        // purpose; any other name that is no key does so by mistake.
        if (!code && *value && strcasecmp(value, "None"))
            static_cast<std::vector<UnknownKeyName> *>(context)->push_back({{player, b}, line, value});
    }
}

// The file's own mistakes, said at their lines once the whole file is read,
// when each button's last line is known: a key name that is no key leaves
// its button without one (unless a later line gives it one), and a key that
// two buttons of one player name presses both, said at the later line.
void keybinds_report_mistakes(const std::vector<UnknownKeyName> &unknown) {
    for (const UnknownKeyName &u : unknown) {
        const int p = u.button.player, b = u.button.button;
        std::string left = kButtonLabels[b] + std::string(" has no key");
        if (g_kb.map[p][b])
            left = kButtonLabels[b] + std::string(" has ") + scancode_label(g_kb.map[p][b]) + " from line " +
                   std::to_string(g_kb.line[p][b]);
        say_at(keybinds_origin(u.line),
               "Unknown key '" + u.name + "' for " + button_label(u.button) + "; " + left);
    }
    for (int p = 0; p < 8; p++)
        for (int b = 1; b < 12; b++) {
            int other = 0;
            while (other < b && (!g_kb.map[p][b] || g_kb.map[p][other] != g_kb.map[p][b])) other++;
            if (other == b) continue;
            // The later line says it; a default key has no line of its own.
            const bool later = g_kb.line[p][b] >= g_kb.line[p][other];
            const int at = later ? g_kb.line[p][b] : g_kb.line[p][other];
            const GameButton earlier{p, later ? other : b};
            const int earlier_line = g_kb.line[p][earlier.button];
            say_at(keybinds_origin(at), scancode_label(g_kb.map[p][b]) + " is also " + button_label(earlier) + " (" +
                                            (earlier_line ? "line " + std::to_string(earlier_line) : "its default") +
                                            "); it presses both");
        }
}

// "A", "Start or A": the buttons' names without their players, each once.
std::string button_names(const std::vector<GameButton> &buttons, const char *joint) {
    std::vector<std::string> names;
    for (const GameButton &b : buttons) {
        const std::string name = kButtonLabels[b.button];
        bool seen = false;
        for (const std::string &n : names) seen |= n == name;
        if (!seen) names.push_back(name);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); i++) text += (i ? joint : "") + names[i];
    return text;
}

// A key that is a default button key of a player (Right Shift is Select).
bool default_button_key(const GameButton &b) {
    return b.player < 2 && g_kb.map[b.player][b.button] == kDefaultScancodes[b.button];
}

// A sentence with the line it is said at.
struct Sentence {
    std::string origin, text;
};

// A plain hotkey on a game key does both on every press. A line of
// config.ini is told at that line; a default, which has no line, at each
// keybinds.ini line that gives a button its key. `name` is what the command
// goes by where the sentence is read: its [KeyMap] name at the start, its
// row's title on the launcher's hotkeys panel.
std::vector<Sentence> hotkey_on_game_key(const KeyBinding &n, const BindingSource &source, int key,
                                         const std::vector<GameButton> &buttons, const std::string &name) {
    const std::string effect = command_effect(n.command);
    if (!source.item.empty())
        return {{source.origin, source.item + ", " + name + "'s key, is also " +
                                    buttons_label(buttons) + " in keybinds.ini; every " +
                                    button_names(buttons, " or ") + " also " + effect}};
    std::vector<Sentence> said;
    for (const GameButton &b : buttons)
        said.push_back({keybinds_origin(g_kb.line[b.player][b.button]),
                        scancode_label(key) + ", the default key of " + name + ", is also " + button_label(b) +
                            "; every " + kButtonLabels[b.button] + " also " + effect});
    return said;
}

// The key of a binding as a scancode, for keybinds.ini's maps.
int binding_scancode(uint16_t binding_key) {
    const uint16_t code = binding_key & (KEY_SCANCODE_BIT - 1);
    return scancode_of((binding_key & KEY_SCANCODE_BIT) ? (int32_t)(code | SDLK_SCANCODE_MASK) : (int32_t)code);
}

// One way of holding a chord's modifiers with game buttons: a modifier key
// of each of its flags that is a game button. Holding those buttons turns
// the chord's key into the chord.
struct ChordButtons {
    std::string chord, held;    // "Ctrl+", "Left Ctrl (player 1's Y)"
    int count = 0, line = 0;    // modifier keys; the keybinds.ini line of the first
    bool defaults_only = true;  // each is its button's default key
    std::vector<GameButton> buttons;
};

// Every such way: either key of a flag fires the chord (Left or Right
// Shift), so each that is a game button is a way of its own. None when a
// flag of the chord has no game button, or the chord has no flag.
std::vector<ChordButtons> chord_button_choices(uint16_t chord_key) {
    std::vector<ChordButtons> choices;
    if (!(chord_key & (KEY_ALT | KEY_SHIFT | KEY_CTRL))) return choices;
    choices.emplace_back();
    for (uint16_t flag : {(uint16_t)KEY_SHIFT, (uint16_t)KEY_CTRL, (uint16_t)KEY_ALT}) {
        if (!(chord_key & flag)) continue;
        std::vector<ChordButtons> next;
        for (const auto &m : kModifierKeys) {
            if (m.flag != flag) continue;
            const int modifier = m.key & ~SDLK_SCANCODE_MASK;
            const std::vector<GameButton> as_button = keyboard_buttons(modifier);
            if (as_button.empty()) continue;
            for (ChordButtons c : choices) {
                c.chord += m.prefix;
                c.held += (c.count++ ? " and " : "") + scancode_label(modifier) + " (" + buttons_label(as_button) + ")";
                if (!c.line) c.line = g_kb.line[as_button[0].player][as_button[0].button];
                for (const GameButton &b : as_button) {
                    c.defaults_only &= default_button_key(b);
                    c.buttons.push_back(b);
                }
                next.push_back(std::move(c));
            }
        }
        choices.swap(next);
    }
    return choices;
}

// A chord keeps its key out of the game, so it takes a game key from play
// only when each of its modifiers is a game button too: holding that button
// and pressing the key fires the chord instead. A chord of a modifier
// button and a key the game never reads is pressed on purpose and not told.
// A line of config.ini is told at that line; a default at the keybinds.ini
// line that made a modifier a button, else at the key's.
Sentence chord_on_game_key(const KeyBinding &n, const BindingSource &source, int key,
                           const std::vector<GameButton> &buttons, const ChordButtons &c, const std::string &name) {
    const bool written = !source.item.empty();
    std::vector<GameButton> pressed = c.buttons;
    pressed.insert(pressed.end(), buttons.begin(), buttons.end());
    const std::string takes = " takes " + scancode_label(key) + " from the game (" + buttons_label(buttons) +
                              (written ? " in keybinds.ini" : "") + ") while " + c.held +
                              (c.count > 1 ? " are held" : " is held") + ": " + button_names(pressed, "+") + " " +
                              command_effect(n.command);
    if (written) return {source.origin, source.item + takes};
    const int line = c.line ? c.line : g_kb.line[buttons[0].player][buttons[0].button];
    return {keybinds_origin(line), c.chord + scancode_label(key) + ", the default key of " + name + "," + takes};
}

// A game button on Shift, Ctrl or Alt turns every chord of that modifier
// into what its key does while the button is held (A on Left Shift: F1
// saves over slot 1 instead of loading it). The chords of one such button
// are gathered and said once, at the keybinds.ini line that put the button
// there; a button's default key (Right Shift is Select) is not said, the
// key files' comments and the README tell it.
struct ModifierChords {
    ChordButtons buttons;
    std::vector<std::string> chords;  // "Shift+F1", in the table's order
    std::string first;                // what the first chord's key does held so
};

void gather_modifier_button(const KeyBinding &n, int key, const ChordButtons &c, std::vector<ModifierChords> *groups) {
    if (c.defaults_only) return;
    const std::string key_name = scancode_label(key);
    ModifierChords *group = nullptr;
    for (ModifierChords &g : *groups)
        if (g.buttons.held == c.held && g.buttons.chord == c.chord) group = &g;
    if (!group) {
        const KeyBinding *alone = find_binding(n.key & (uint16_t) ~(KEY_ALT | KEY_SHIFT | KEY_CTRL));
        const std::string instead =
            alone && alone->command != n.command ? " (alone it " + command_effect(alone->command) + ")" : "";
        groups->push_back(ModifierChords{c, {}, key_name + " " + command_effect(n.command) + instead});
        group = &groups->back();
    }
    group->chords.push_back(c.chord + key_name);
}

// One chord: "Left Shift (player 1's A) is in the chord Shift+F1: with A
// held, F1 saves over slot 1 (alone it loads slot 1)". Several: how many,
// the first three, the first one's effect, and what to do. Said at the
// keybinds.ini line that made the first modifier a button.
Sentence modifier_chords_sentence(const ModifierChords &g) {
    const ChordButtons &c = g.buttons;
    const std::string held = "with " + button_names(c.buttons, "+") + " held, " + g.first;
    const std::string is = c.held + " " + (c.count > 1 ? "are" : "is");
    if (g.chords.size() == 1) return {keybinds_origin(c.line), is + " in the chord " + g.chords[0] + ": " + held};
    std::string listed;
    const size_t shown = g.chords.size() > 3 ? 3 : g.chords.size();
    for (size_t i = 0; i < shown; i++) listed += (i ? ", " : "") + g.chords[i];
    if (g.chords.size() > shown) listed += " and " + std::to_string(g.chords.size() - shown) + " more";
    return {keybinds_origin(c.line), is + " in " + std::to_string(g.chords.size()) + " hotkey chords (" + listed +
                                         "): " + held + ", and so on; give " + button_names(c.buttons, " and ") +
                                         " a key that is not Shift, Ctrl or Alt"};
}

// What the start says of one binding of a hotkey whose key, or a modifier
// of whose chord, is a keyboard player's button: the sentences about the
// binding alone, in `said`, and its chords of modifier buttons gathered
// into `chords`, which are said once per button after every binding. Both
// the start's lines and the launcher's hotkeys panel come from here.
void game_key_sentences(const KeyBinding &n, const BindingSource &source, const std::string &name,
                        std::vector<Sentence> *said, std::vector<ModifierChords> *chords) {
    const int key = binding_scancode(n.key);
    const std::vector<GameButton> buttons = keyboard_buttons(key);
    if (!(n.key & (KEY_ALT | KEY_SHIFT | KEY_CTRL))) {
        if (!buttons.empty())
            for (const Sentence &s : hotkey_on_game_key(n, source, key, buttons, name)) said->push_back(s);
        return;
    }
    for (const ChordButtons &c : chord_button_choices(n.key)) {
        if (buttons.empty()) gather_modifier_button(n, key, c, chords);
        else said->push_back(chord_on_game_key(n, source, key, buttons, c, name));
    }
}

// Keys two keyboard players share press a button of each. Said once per
// pair of players, at the first line among the later player's shared keys:
// a single key with the button it is for the other player, several as a
// count and a list, with what to do.
void report_keys_shared_by_players() {
    struct Shared {
        int key;
        GameButton here, other;  // the later player's button and the earlier one's
        int line, other_line;
    };
    for (int q = 1; q < 8; q++)
        for (int p = 0; p < q && keyboard_player(q); p++) {
            if (!keyboard_player(p)) continue;
            std::vector<Shared> shared;
            int line = 0;  // the first of the later player's lines among them
            for (int b = 0; b < 12; b++) {
                const int key = g_kb.map[q][b];
                int o = 0;
                while (key && o < 12 && g_kb.map[p][o] != key) o++;
                // A key an earlier player also holds was said with that player.
                bool earlier = false;
                for (int e = 0; e < p && key && o < 12; e++)
                    for (int k = 0; keyboard_player(e) && k < 12; k++) earlier |= g_kb.map[e][k] == key;
                if (!key || o == 12 || earlier) continue;
                if (g_kb.line[q][b] && (!line || g_kb.line[q][b] < line)) line = g_kb.line[q][b];
                // A key two of the later player's buttons name counts once.
                for (const Shared &k : shared) earlier |= k.key == key;
                if (!earlier) shared.push_back({key, GameButton{q, b}, GameButton{p, o}, g_kb.line[q][b], g_kb.line[p][o]});
            }
            if (shared.empty()) continue;
            if (shared.size() == 1) {
                // The later of the two lines says it, naming the other.
                const Shared &k = shared[0];
                const bool later = k.line >= k.other_line;
                const int other_line = later ? k.other_line : k.line;
                say_at(keybinds_origin(later ? k.line : k.other_line),
                       scancode_label(k.key) + " is also " + button_label(later ? k.other : k.here) + " (" +
                           (other_line ? "line " + std::to_string(other_line) : "its default") +
                           "); one press moves both players");
                continue;
            }
            std::string keys;
            for (size_t i = 0; i < shared.size(); i++)
                keys += (i ? (i + 1 == shared.size() ? " and " : ", ") : "") + scancode_label(shared[i].key);
            say_at(keybinds_origin(line),
                   "player " + std::to_string(q + 1) + " shares " + std::to_string(shared.size()) + " keys with player " +
                       std::to_string(p + 1) + " (" + keys + "): one press moves both players; give player " +
                       std::to_string(q + 1) + " keys of its own under [player" + std::to_string(q + 1) +
                       "] in keybinds.ini, or a gamepad");
        }
}

// keybinds.ini's text into the maps; a NUL byte ends what is read of it.
std::vector<UnknownKeyName> keybinds_parse(char *text) {
    static const KeybindsFileOps kOps = {keybinds_section, keybinds_key};
    std::vector<UnknownKeyName> unknown;
    keybinds_file_read(text, std::strlen(text), &kOps, &unknown);
    return unknown;
}

void keybinds_read(char *text) {
    const std::vector<UnknownKeyName> unknown = keybinds_parse(text);
    std::printf("[Keybinds] Loaded %s\n", shown_path().c_str());
    std::fflush(stdout);
    keybinds_report_mistakes(unknown);
}

// The bindings of one reading of the files, to hold the live ones while
// the launcher's preview reads the files into the table.
struct BindingTable {
    uint16_t buckets[kBuckets] = {};
    std::vector<KeyBinding> nodes;
    std::vector<BindingSource> sources;
    std::vector<RefusedItem> refused;
    bool row_set[kKeyMapCommandCount] = {};
};

void swap_table(BindingTable &t) {
    std::swap(g_keys.buckets, t.buckets);
    g_keys.nodes.swap(t.nodes);
    g_keys.sources.swap(t.sources);
    g_keys.refused.swap(t.refused);
    std::swap(g_keys.row_set, t.row_set);
}

// An encoded key as a [KeyMap] item writes it: "Ctrl+Shift+F5".
std::string key_item_text(uint16_t key) {
    const int32_t code = (key & 0x1FF) | ((key & KEY_SCANCODE_BIT) ? SDLK_SCANCODE_MASK : 0);
    const char *name = SDL_GetKeyName(code);
    return std::string((key & KEY_CTRL) ? "Ctrl+" : "") + ((key & KEY_ALT) ? "Alt+" : "") +
           ((key & KEY_SHIFT) ? "Shift+" : "") + (name && *name ? name : "key " + std::to_string(key & 0x1FF));
}

// One row of the table just read: its keys in the order they were bound,
// what the start would say of them, and the first item of its lines that
// another command keeps. `title` is the row's name in those sentences.
void preview_row(const char *name, const char *title, HotkeyRowKeys *out) {
    *out = HotkeyRowKeys{};
    const int row = name ? key_map_command_find(name) : -1;
    if (row <= 0 || kKeyMapCommands[row].count != 1) return;
    out->known = 1;
    const uint16_t id = kKeyMapCommands[row].first_id;
    std::string keys;
    for (const KeyBinding &n : g_keys.nodes)
        if (n.command == id) keys += (keys.empty() ? "" : ", ") + key_item_text(n.key);
    copy_text(out->keys, keys);
    // Its keys that are keyboard players' buttons, and its chords whose
    // modifiers are, with the first sentence the start would say of each
    // (a chord as the only one of its button).
    int notes = 0;
    for (size_t i = 0; i < g_keys.nodes.size() && notes < HOTKEY_GAME_NOTES; i++) {
        const KeyBinding &n = g_keys.nodes[i];
        if (n.command != id) continue;
        std::vector<Sentence> said;
        std::vector<ModifierChords> chords;
        game_key_sentences(n, g_keys.sources[i], title && *title ? title : command_label(n.command), &said, &chords);
        for (const ModifierChords &g : chords) said.push_back(modifier_chords_sentence(g));
        if (said.empty()) continue;
        copy_text(out->game_keys[notes], key_item_text(n.key));
        copy_text(out->game_notes[notes], said[0].text);
        notes++;
    }
    for (const RefusedItem &r : g_keys.refused) {
        const KeyBinding *keeper = r.id == id ? find_binding(r.key) : nullptr;
        if (!keeper || keeper->command == id) continue;
        copy_text(out->refused, key_item_text(r.key));
        copy_text(out->keeper, command_label(keeper->command));
        copy_text(out->keeper_origin, g_keys.sources[(size_t)(keeper - g_keys.nodes.data())].origin);
        return;
    }
}

// keybinds.ini read into the maps without a word and without writing one
// that is missing: the defaults stand for it.
void keybinds_read_quietly(const char *path) {
    keybinds_defaults();
    std::snprintf(g_kb.path, sizeof g_kb.path, "%s", path);
    char *text = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(path, kMaxKeyFileBytes, &text, &size) != PLATFORM_FILE_OK) return;
    keybinds_parse(text);
    std::free(text);
}

}  // namespace

uint16_t key_encode(int32_t keycode, uint16_t modifier_flags) {
    uint16_t code;
    if (keycode & SDLK_SCANCODE_MASK) {
        int32_t sc = keycode & ~SDLK_SCANCODE_MASK;
        if (sc < 0 || sc >= 512) return 0;
        code = (uint16_t)(sc | KEY_SCANCODE_BIT);
    } else {
        if (keycode <= 0 || keycode >= 512) return 0;
        code = (uint16_t)keycode;
    }
    return (uint16_t)(code | (modifier_flags & (KEY_ALT | KEY_SHIFT | KEY_CTRL)));
}

void key_map_alt_hotkeys(void) {
    build_defaults();
    g_keys.alt_hotkeys = true;
    g_keys.default_keys[kKeys_Load + 6] = named("F11");
    g_keys.default_keys[kKeys_Load + 7] = named("F12");
    g_keys.default_keys[kKeys_SaveStateMenu] = named("F7");
    g_keys.default_keys[kKeys_Rewind] = named("F8");
}

void key_map_default_open_launcher(void) {
    build_defaults();
    g_keys.default_keys[kKeys_OpenLauncher] = named("l", KEY_CTRL);
}

void input_set_player_count(int count) { g_keys.player_count = count < 2 ? 2 : count > 8 ? 8 : count; }

int key_binding_add(uint16_t key, uint16_t command) {
    if (!key) return 0;
    int bucket = key % kBuckets;
    uint16_t *link = &g_keys.buckets[bucket];
    while (*link) {
        KeyBinding &n = g_keys.nodes[*link - 1];
        if (n.key == key) {
            if (is_overlay(command) && is_slot(n.command)) {
                n.command = command;
                return 1;
            }
            return is_overlay(n.command) && is_slot(command) ? 1 : 0;
        }
        link = &n.next;
    }
    if (g_keys.nodes.size() >= kMaxNodes) fatal_error("Too many keys");
    if (g_keys.nodes.size() == g_keys.nodes.capacity()) g_keys.nodes.reserve(g_keys.nodes.size() + 256);
    g_keys.nodes.push_back(KeyBinding{key, command, 0});
    g_keys.sources.emplace_back();
    *link = (uint16_t)g_keys.nodes.size();
    return 1;
}

uint16_t key_binding_lookup(int32_t keycode, uint16_t sdl_modifiers) {
    uint16_t key = key_encode(keycode, modifier_flags(keycode, sdl_modifiers));
    const KeyBinding *binding = key ? find_binding(key) : nullptr;
    return binding ? binding->command : 0;
}

void key_bindings_clear(void) {
    std::memset(g_keys.buckets, 0, sizeof g_keys.buckets);
    g_keys.nodes.clear();
    g_keys.sources.clear();
    g_keys.refused.clear();
    std::memset(g_keys.row_set, 0, sizeof g_keys.row_set);
}

void key_map_parse_value(const char *value, int first_id, int count, const char *origin, KeyMapReport report,
                         void *context) {
    build_defaults();
    std::string items = value ? value : "";
    std::vector<ItemProblem> problems;
    // A one-command row (Reset, Rewind) binds every item to its one id, and
    // Null's items all bind command 0: keys that do nothing and that no
    // default can take, however many are listed. The rows of several ids
    // (pad buttons, slots) bind one id per item.
    const bool one_id = count == 1 || first_id == 0;
    size_t start = 0;
    for (int n = 0; (one_id || n < count) && start <= items.size(); n++) {
        size_t comma = items.find(',', start);
        std::string item = items.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t lead = item.find_first_not_of(" \t");
        item = lead == std::string::npos ? "" : item.substr(lead);
        uint16_t id = (uint16_t)(one_id ? first_id : first_id + n);
        ItemProblem problem;
        if (!item.empty() && strcasecmp(item.c_str(), "None") && strcasecmp(item.c_str(), "(unbound)") &&
            !parse_item(item, id, origin, &problem))
            problems.push_back(problem);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (const ItemProblem &p : problems) {
        const std::string sentence = problem_sentence(p);
        if (report) report(sentence.c_str(), context);
        else std::fprintf(stderr, "%s\n", sentence.c_str());
    }
}

int key_map_read_line(const char *key, const char *value, const char *origin, KeyMapReport report, void *context) {
    const int row = key_map_command_find(key);
    if (row < 0) return -1;
    key_map_parse_value(value, kKeyMapCommands[row].first_id, kKeyMapCommands[row].count, origin, report, context);
    key_map_row_mark(row);
    return row;
}

void key_map_row_mark(int row) {
    if (row >= 0 && row < kKeyMapCommandCount) g_keys.row_set[row] = true;
}

void key_map_apply_defaults(void) {
    build_defaults();
    // The lines the player wrote have bound their keys; now each row that no
    // line set gets its default keys, and a default whose key a line took
    // is dropped, wherever the two lines stand in the generated config.ini:
    // a short file and a full one bind alike. The one exception is the
    // adding rule's: the save-state browser's and rewind's defaults take
    // their key from a slot's line (Load = F1, ..., F12 leaves F11 and F12
    // to them), as they would from the slot's default.
    for (int row = 1; row < kKeyMapCommandCount; row++) {
        if (g_keys.row_set[row]) continue;
        const KeyMapCommand &c = kKeyMapCommands[row];
        for (int i = 0; i < c.count; i++) {
            const uint16_t id = (uint16_t)(c.first_id + i);
            const uint16_t key = id < kKeys_Count ? g_keys.default_keys[id] : 0;
            if (!key) continue;
            KeyBinding *holder = find_binding(key);
            if (!holder) key_binding_add(key, id);
            else if (is_overlay(id) && is_slot(holder->command)) default_key_takes_slot(id, *holder);
            else default_key_dropped(id, *holder);
        }
    }
}

void key_map_reload(const char *config_path) {
    key_bindings_clear();
    // Through the reader's key handler, so that its messages name the file
    // and line as at start-up.
    config_section_items(config_path, "KeyMap", [](const char *origin, const char *key, const char *value, void *) {
        config_apply_value(origin, "KeyMap", key, value);
    }, nullptr);
    key_map_apply_defaults();
}

void key_map_preview_rows(const HotkeyMapQuery *query, const char *const *rows, int count, HotkeyRowKeys *out) {
    // The live table and keys are set aside whole and come back after: the
    // game's keys do not change until the files are read for it.
    BindingTable live;
    swap_table(live);
    const Keybinds live_keys = g_kb;
    g_keys.previewing = true;
    config_section_items(query ? query->config_path : nullptr, "KeyMap",
                         [](const char *origin, const char *key, const char *value, void *) {
                             key_map_read_line(key, value, origin, [](const char *, void *) {}, nullptr);
                         },
                         nullptr);
    key_map_apply_defaults();
    // Without a key file no player has keys: no row is on a game key.
    if (query && query->keybinds_path) keybinds_read_quietly(query->keybinds_path);
    else std::memset(g_kb.map, 0, sizeof g_kb.map);
    const int32_t none[8] = {};
    g_keys.preview_sources = query ? query->sources : none;
    for (int i = 0; i < count; i++)
        preview_row(rows[i], query && query->row_titles ? query->row_titles[i] : nullptr, &out[i]);
    g_keys.preview_sources = nullptr;
    g_keys.previewing = false;
    g_kb = live_keys;
    swap_table(live);
}

void key_map_dump(void) {
    static const char *const kCommands[] = {"VolumeUp", "VolumeDown", "SaveStateMenu", "Rewind",
                                            "Screenshot", "DisplayPerf", "Pause",   "Reset",
                                            "OpenLauncher", "WindowBigger", "WindowSmaller"};
    static const char *const kProbes[] = {"Keypad +", "Keypad -", "F11", "F12", "f", "g",  "p",
                                          "=",        "-",        "F7",  "F8",  "r", "l", "Up", "Down"};
    static const struct { uint16_t mods; const char *label; } kMods[] = {
        {0, ""}, {KMOD_LSHIFT | KMOD_RSHIFT, "Shift+"}, {KMOD_LCTRL | KMOD_RCTRL, "Ctrl+"}};
    for (const char *name : kCommands) {
        int row = key_map_command_find(name);
        uint16_t command = kKeyMapCommands[row].first_id;
        std::string found;
        for (const char *probe : kProbes)
            for (const auto &m : kMods) {
                SDL_Keycode code = SDL_GetKeyFromName(probe);
                if (key_binding_lookup(code, m.mods) == command) found = std::string(m.label) + SDL_GetKeyName(code);
            }
        std::fprintf(stderr, "[keymap] %s = %s\n", name, found.empty() ? "(unbound among the probed keys)" : found.c_str());
    }
}

int command_player_index(uint16_t command) {
    if (command >= kKeys_Controls && command < kKeys_Controls + kKeys_PadButtons) return 0;
    if (command >= kKeys_ControlsP2 && command < kKeys_ControlsP2 + kKeys_PadButtons) return 1;
    if (command >= kKeys_ControlsP3 && command < kKeys_ControlsP8 + kKeys_PadButtons)
        return (command - kKeys_ControlsP3) / kKeys_PadButtons + 2;
    return -1;
}

uint16_t command_button(uint16_t command) {
    int player = command_player_index(command);
    if (player < 0) return 0;
    int first = player < 2 ? kKeys_Controls : kKeys_ControlsP3;
    return kCommandBits[(command - first) % kKeys_PadButtons];
}

void command_dispatch(uint16_t command, int pressed) {
    if (command == 0) return;
    if (command_player_index(command) >= 0) {
        set_pad_bit(command, pressed);
        return;
    }
    if (command == kKeys_Turbo) {
        host_set_turbo(pressed);
        return;
    }
    if (!pressed) return;
    const TitleDescriptor *t = host_title();
    switch (command) {
    case kKeys_Fullscreen: toggle_fullscreen(); break;
    case kKeys_Reset: host_console_reset(); break;
    case kKeys_Pause: host_set_paused(!host_paused()); break;
    case kKeys_PauseDimmed:
        host_set_paused(!host_paused());
        if (host_paused()) (g_config.OutputMethod == OUTPUT_OPENGL ? gl_video_dim_output : sdl_video_dim_output)();
        break;
    case kKeys_WindowBigger: window_scale_step(1); break;
    case kKeys_WindowSmaller: window_scale_step(-1); break;
    case kKeys_DisplayPerf: osd_toggle_fps(); break;
    case kKeys_ToggleRenderer: {
        uint32_t flags = video_ppu_flags() ^ 1u;
        video_set_ppu_flags(flags);
        g_config.NewRenderer = flags & 1u;
        std::printf("New renderer = %x\n", flags & 1u);
        break;
    }
    case kKeys_ToggleWidescreen:
        std::printf("Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
        break;
    case kKeys_VolumeUp: volume_step(1); break;
    case kKeys_VolumeDown: volume_step(-1); break;
    case kKeys_SaveStateMenu: g_keys.requests[INPUT_REQUEST_STATE_MENU] = true; break;
    case kKeys_Rewind: g_keys.requests[INPUT_REQUEST_REWIND] = true; break;
    case kKeys_OpenLauncher:
        if (t && t->ingame_launcher) g_keys.requests[INPUT_REQUEST_LAUNCHER] = true;
        break;
    case kKeys_Screenshot: screenshot_hotkey(); break;
    case kKeys_ToggleVSync: {
        g_config.VSync = g_config.VSync == VSYNC_OFF ? VSYNC_ON : VSYNC_OFF;
        g_config.settings_dirty = 1;
        int interval = vsync_mode();
        gl_video_set_swap_interval(interval);
        if (g_video_ops.apply_settings) g_video_ops.apply_settings(interval);
        break;
    }
    case kKeys_ToggleFrameBlend:
        g_config.FrameBlend = !g_config.FrameBlend;
        g_config.settings_dirty = 1;
        frame_blend_configure();
        break;
    case kKeys_ToggleRunAhead:
        // Wraps after 4, the most frames run-ahead uses.
        g_config.RunAhead = g_config.RunAhead >= 4 || g_config.RunAhead < 0 ? 0 : g_config.RunAhead + 1;
        g_config.settings_dirty = 1;
        runahead_set_frames(g_config.RunAhead);
        break;
    default:
        if (command >= kKeys_Load && command < kKeys_Load + kKeys_SlotCount) {
            if (state_slot_hotkey(0, command - kKeys_Load)) host_after_state_load();
        } else if (command >= kKeys_Save && command < kKeys_Save + kKeys_SlotCount) {
            state_slot_hotkey(1, command - kKeys_Save);
        }
        break;
    }
}

void key_event_down(int32_t keycode, uint16_t sdl_modifiers, int pressed, int repeat) {
    uint16_t command = key_binding_lookup(keycode, sdl_modifiers);
    if (command) {
        if (pressed && repeat && command == kKeys_Screenshot) {
            screenshot_hotkey_repeat();
            return;
        }
        if (pressed && command_player_index(command) < 0 && modifier_flags(keycode, sdl_modifiers))
            hold_chord_keys(keycode, sdl_modifiers);
        // A held chord key that repeats is no button press either.
        if (pressed && command_player_index(command) >= 0 && chord_key_held(keycode)) return;
        command_dispatch(command, pressed);
        return;
    }
    if (keycode == SDLK_i && pressed) cycle_interpolation();
}

void volume_step(int step) {
    int v = g_config.Volume + 5 * step;
    g_config.Volume = v < 0 ? 0 : v > 100 ? 100 : v;
    g_config.settings_dirty = 1;
    audio_set_gain(audio_gain_for_volume(g_config.Volume));
    osd_show_volume(g_config.Volume);
}

const uint8_t *input_pad_keyboard_state(const uint8_t *state) {
    if (!g_keys.chord_count) return state;
    std::memcpy(g_keys.pad_state, state, sizeof g_keys.pad_state);
    for (int sc = 0; sc < SDL_NUM_SCANCODES; sc++) {
        if (!g_keys.chord_held[sc]) continue;
        if (state[sc]) {
            g_keys.pad_state[sc] = 0;
        } else {
            g_keys.chord_held[sc] = false;
            g_keys.chord_count--;
        }
    }
    return g_keys.pad_state;
}

uint32_t input_keyboard_word(void) { return g_keys.keyboard_word; }
void input_set_keyboard_word(uint32_t word) { g_keys.keyboard_word = word; }
// Pads 1 and 2 take only the keys of a Controls or ControlsP2 line that a
// file wrote (those rows have no default keys).
uint16_t input_command_word(int player) {
    if (player < 0 || player >= 8) return 0;
    if (player < 2 && !g_keys.row_set[kRowControls + player]) return 0;
    return g_keys.command_words[player];
}

int input_request_pending(int which) {
    return which >= 0 && which < INPUT_REQUEST_COUNT && g_keys.requests[which];
}

int input_take_request(int which) {
    if (which < 0 || which >= INPUT_REQUEST_COUNT || !g_keys.requests[which]) return 0;
    g_keys.requests[which] = false;
    return 1;
}

void keybinds_init(const char *exe_path) {
    keybinds_defaults();
    std::snprintf(g_kb.path, sizeof g_kb.path, "keybinds.ini");
    if (exe_path) {
        const char *slash = std::strrchr(exe_path, '/');
        size_t folder = slash ? (size_t)(slash - exe_path + 1) : 0;
        if (folder + 14 <= sizeof g_kb.path)
            std::snprintf(g_kb.path, sizeof g_kb.path, "%.*skeybinds.ini", (int)folder, exe_path);
    }
    // Only a regular file is read: a named pipe would stall start-up and a
    // link to a device would never end. Such a file is kept as it is (never
    // overwritten) and the default keys apply.
    char *text = nullptr;
    size_t size = 0;
    int status = platform_read_regular_file(g_kb.path, kMaxKeyFileBytes, &text, &size);
    if (status == PLATFORM_FILE_MISSING) {
        keybinds_write_defaults();
        return;
    }
    if (status != PLATFORM_FILE_OK) {
        const char *why = status == PLATFORM_FILE_FAILED ? std::strerror(errno) : platform_file_status_text(status);
        std::printf("[Keybinds] Cannot read %s (%s); the default keys are used\n", shown_path().c_str(), why);
        std::fflush(stdout);
        return;
    }
    keybinds_read(text);
    std::free(text);
}

const char *keybinds_path(void) { return g_kb.path; }

void key_map_report_game_keys(void) {
    std::vector<ModifierChords> modifier_chords;
    for (size_t i = 0; i < g_keys.nodes.size(); i++) {
        const KeyBinding &n = g_keys.nodes[i];
        // The Null row's keys do nothing, and the keys of a Controls line
        // are meant for the game.
        if (n.command == 0 || command_player_index(n.command) >= 0) continue;
        std::vector<Sentence> said;
        game_key_sentences(n, g_keys.sources[i], command_label(n.command), &said, &modifier_chords);
        for (const Sentence &s : said) say_at(s.origin, s.text);
    }
    for (const ModifierChords &g : modifier_chords) {
        const Sentence s = modifier_chords_sentence(g);
        say_at(s.origin, s.text);
    }
    report_keys_shared_by_players();
}

int keybinds_button_key(int player, uint16_t button) {
    for (int b = 0; b < 12; b++)
        if (kButtonBits[b] == button) return g_kb.map[keybinds_player(player)][b];
    return 0;
}

uint16_t keybinds_key_buttons(int scancode, int player) {
    uint16_t buttons = 0;
    if (scancode <= 0) return 0;
    for (int b = 0; b < 12; b++)
        if (g_kb.map[keybinds_player(player)][b] == scancode) buttons |= kButtonBits[b];
    return buttons;
}

uint16_t keybinds_pad_word(const uint8_t *state, int player) {
    int p = keybinds_player(player);
    uint16_t word = 0;
    for (int b = 0; b < 12; b++) {
        int sc = g_kb.map[p][b];
        if (sc > 0 && sc < SDL_NUM_SCANCODES && state[sc]) word |= kButtonBits[b];
    }
    return word;
}

uint32_t button_name_parse(const char *expression) {
    if (!expression) return 0;
    if (!std::strpbrk(expression, "+,|")) {
        const char *name = expression;
        int shift = 0;
        if (name[0] == 'p' && (name[1] == '1' || name[1] == '2') && name[2] == ':') {
            shift = name[1] == '2' ? 12 : 0;
            name += 3;
        }
        for (int b = 0; b < 12; b++)
            if (!std::strcmp(name, kButtonNames[b])) return (uint32_t)kButtonBits[b] << shift;
        std::fprintf(stderr, "script: unknown button '%s'\n", expression);
        return 0;
    }
    uint32_t mask = 0;
    const char *p = expression;
    while (*p) {
        size_t len = std::strcspn(p, "+,|");
        if (len < 1 || len > 31) return 0;
        char part[32];
        std::memcpy(part, p, len);
        part[len] = 0;
        mask |= button_name_parse(part);
        p += len;
        if (*p) p++;  // a trailing separator is allowed
    }
    return mask;
}

void input_load_interpolation(void) {
    int mode = 0;
    if (const char *env = env_lookup("AUDIO_INTERP")) {
        mode = std::atoi(env);
    } else {
        // A special file here is not read: the default mode applies.
        char *text = nullptr;
        size_t size = 0;
        if (platform_read_regular_file("audio_interpolation.txt", kMaxKeyFileBytes, &text, &size) == PLATFORM_FILE_OK) {
            if (std::sscanf(text, "%d", &mode) != 1) mode = 0;
            std::free(text);
        }
    }
    dsp_set_interpolation(mode);
}
