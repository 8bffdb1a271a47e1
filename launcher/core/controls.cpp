// Controls model dispatch and the SNES side of it: the default keybinds.ini
// for keys, config.ini's [GamepadMap] token lists for pads and [KeyMap] for
// the host hotkeys. config.ini is read again on every query, so edits made
// outside the launcher (or by the game in the same process) are never lost.
#include "launcher/core/controls.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>
#include <sys/stat.h>

#include "base/ini_reader.h"
#include "base/text.h"
#include "launcher/core/binding_capture.h"
#include "launcher/core/cart_key_files.h"
#include "launcher/core/config_exchange.h"
#include "launcher/core/console_key_files.h"
#include "launcher/core/default_keys.h"
#include "launcher/core/hotkey_map.h"
#include "launcher/core/keybinds_file.h"
#include "launcher/core/pad_binds.h"
#include "launcher/core/player_input.h"
#include "platform/platform_file.h"

namespace {

// The two paths given to the last controls_load_bindings. An empty one means no path was given,
// and controls_config_path and bindings_or then supply the default name.
struct ControlsPaths {
    std::string config;
    std::string bindings;
} g_paths;

// In the order of the comma list in [GamepadMap]. A place that the file's list leaves blank or
// does not reach keeps its entry from here, and controls_reset_gamepad_map writes the whole row
// back.
const char *const kTokenDefaults[SNES_PAD_TOKENS] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                     "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Token position of each SNES profile action (Up, Down, Left, Right, A, B,
// X, Y, L, R, Start, Select).
const int kProfileToToken[SNES_PAD_TOKENS] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
const char *const kButtonTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                       "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

// Action-to-row maps of the default key file.
const int kRowMap[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// The ten GBA actions skip rows 2 and 3 of the key file: action 6 lands on row 4 here, where
// kRowMap sends it to row 2.
const int kGbaRowMap[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// A null model, profile or id gives empty text, so is_id can compare without checks of its own.
// Such a model matches none of the consoles named below and is handled by the default-keys
// branches.
const char *profile_id(const LauncherModel *m) { return m && m->profile && m->profile->id ? m->profile->id : ""; }
bool is_id(const LauncherModel *m, const char *id) { return !std::strcmp(profile_id(m), id); }

// The consoles with key files of their own; every other one uses the
// default keybinds.ini.
bool uses_default_keys(const LauncherModel *m) {
    // refresh_player_labels asks uses_default_keys before it looks at any console, so a console
    // that gets a branch of its own there must be listed here as well, or that branch is not
    // reached.
    static const char *const kOwnFiles[] = {"psx", "n64", "nes", "genesis", "gb", "gbc"};
    for (const char *id : kOwnFiles)
        if (is_id(m, id)) return false;
    return true;
}

// Gives the key-file row of an action, or -1 when the profile has none; callers show that as
// unbound or drop the edit. Action 10 is row 6 for most profiles but -1 for gba, whose map ends at
// action 9.
int row_for_action(const LauncherModel *m, int action) {
    if (is_id(m, "gba")) return action >= 0 && action < 10 ? kGbaRowMap[action] : -1;
    return action >= 0 && action < 12 ? kRowMap[action] : -1;
}

// Bounds the loops over the model's label arrays, so a profile's own count is clamped to
// 0..LAUNCHER_LABEL_ACTIONS. Without a profile it is 12, the length of kRowMap. The model itself
// must not be null.
int action_count(const LauncherModel *m) {
    int n = m->profile ? m->profile->button_count : 12;
    return n < 0 ? 0 : n > LAUNCHER_LABEL_ACTIONS ? LAUNCHER_LABEL_ACTIONS : n;
}

// config.ini as last read; read again only when its identity, size or
// modification time changed, so the per-frame pad matching costs a stat.
struct ConfigCache {
    // The path is part of the cache key because controls_load_bindings can switch to another file
    // while the process runs.
    std::string path, text;
    // Set after a read that succeeded and cleared before each new one, so a failed read is tried
    // again at the next query.
    bool valid = false;
    // Device and inode catch a file that was replaced by a rename, even when the new one has the
    // same size and time.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0};
} g_config_cache;

// Returns the whole text of config.ini, from the cache while the file's stat data still matches.
// The result is a copy, so a caller can keep it across later writes.
std::string read_config() {
    const char *path = controls_config_path();
    ConfigCache &c = g_config_cache;
    struct stat st;
    // Without a file the text is empty, so each lookup fails and the callers' defaults stand.
    // Clearing the flag makes a file that appears later be read.
    if (stat(path, &st) != 0) {
        c.valid = false;
        return std::string();
    }
    if (c.valid && c.path == path && c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
        c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return c.text;
    char *data = nullptr;
    size_t size = 0;
    // Flag and text are dropped before the read, so a file that cannot be read gives empty text
    // instead of its former content.
    c.valid = false;
    c.text.clear();
    if (platform_read_regular_file(path, 4u << 20, &data, &size) == PLATFORM_FILE_OK) {
        c.text.assign(data, size);
        std::free(data);
        c.valid = true;
        c.path = path;
        // These values come from the stat made before the read. If the file changes between the
        // two, the older stamp is stored with the newer text, the next query sees a difference and
        // reads again.
        c.dev = st.st_dev;
        c.ino = st.st_ino;
        c.size = st.st_size;
        c.mtime = st.st_mtim;
    }
    return c.text;
}

// config.ini as this reader takes it: '#' and ';' start comment lines, and
// a line is trimmed of blanks and tabs in front, of any blank behind.
const IniOptions kConfigLines = {"#;", nullptr, " \t", " \t\r\n\v\f", 0, 0};

// Calls visit(key, value) for each key line of the section (ignoring case),
// in file order, until it returns true.
template <typename Visit>
void walk_section(const std::string &text, const char *section, Visit visit) {
    // ini_read takes a plain function and a context pointer, so the lambda below captures nothing
    // and reaches its state through this struct.
    struct Walk {
        const char *section;
        Visit *visit;
        bool inside;
    } walk = {section, &visit, false};
    ini_read(text.data(), text.size(), &kConfigLines, [](IniLine *line, void *context) {
        Walk *w = static_cast<Walk *>(context);
        if (line->kind == INI_LINE_SECTION) {
            // Decided afresh at each header, so a section that appears twice in the file is walked
            // in both places.
            w->inside = !strcasecmp(ini_section_text(*line, "[").c_str(), w->section);
            return 1;
        }
        if (line->kind != INI_LINE_TEXT || !w->inside || !ini_split_entry(line)) return 1;
        // The sense is turned round here: the visitor returns true to stop, while ini_read goes on
        // as long as its callback returns 1.
        return (*w->visit)(std::string(line->key), std::string(line->value)) ? 0 : 1;
    }, &walk);
}

// Cuts a value at its first '#' and drops the blanks before it: "A, B  # pad" becomes "A, B". A
// value that holds nothing but a comment or blanks becomes empty.
std::string cut_comment(const std::string &value) {
    // Without a '#' find gives npos, and substr then takes the whole value.
    std::string v = value.substr(0, value.find('#'));
    size_t e = v.find_last_not_of(" \t");
    return e == std::string::npos ? "" : v.substr(0, e + 1);
}

// Finds the first line of the key in the section, ignoring case, and ends the walk there. *out is
// left alone when there is none. The value still carries a trailing comment; callers that must not
// see it pass it through cut_comment.
bool lookup(const std::string &text, const char *section, const char *key, std::string *out) {
    bool found = false;
    walk_section(text, section, [&](const std::string &k, const std::string &v) {
        if (strcasecmp(k.c_str(), key)) return false;
        *out = v;
        found = true;
        return true;
    });
    return found;
}

// Fills one player's labels from the default key file and, for the SNES, from the [GamepadMap]
// list. The key table counts players from 1, the model's arrays and the pad map from 0, hence both
// player and p.
void refresh_default_keys_player(LauncherModel *m, int player) {
    int p = player - 1;
    int n = action_count(m);
    char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES];
    bool snes = is_id(m, "snes");
    // Read once before the loop and already in action order, so tokens[a] needs no mapping below.
    if (snes) controls_gamepad_map_in_profile_order(p, tokens);
    for (int a = 0; a < n; a++) {
        int row = row_for_action(m, a);
        // Code 0 stands for an action without a row; controls_key_label turns it into "(unbound)".
        controls_key_label(row < 0 ? 0 : default_keys_get(player, row), m->key_labels[p][a], sizeof m->key_labels[p][a]);
        if (snes && a < SNES_PAD_TOKENS)
            controls_gamepad_token_label(tokens[a], m->pad_labels[p][a], sizeof m->pad_labels[p][a]);
    }
}

// Control bytes in a written value (pad names come from devices) would
// break the line structure; they become spaces.
std::string clean_value(const char *value) {
    // A null value counts as empty text, so callers need not check.
    std::string v = value ? value : "";
    for (char &c : v)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = ' ';
    return v;
}

// Each console passes its own default file name. The result points into g_paths or at the caller's
// literal, so it must not be kept across another controls_load_bindings.
const char *bindings_or(const char *fallback) { return g_paths.bindings.empty() ? fallback : g_paths.bindings.c_str(); }

}  // namespace

// The pointer is good until the next controls_load_bindings, which assigns g_paths anew.
const char *controls_config_path(void) { return g_paths.config.empty() ? "config.ini" : g_paths.config.c_str(); }

// Turns a key code into the text the page shows. The notes further down turn such labels back into
// codes with key_name_to_code, so the wording is more than decoration.
void controls_key_label(int code, char *out, size_t size) {
    // Mouse buttons are numbered above SDL's 512 scancodes: 513 is shown as Mouse1 and 517 as
    // Mouse5.
    if (code >= 513 && code <= 517) {
        if (out && size) std::snprintf(out, size, "Mouse%d", code - 512);
        return;
    }
    // SDL gives empty text for a scancode it has no name for; that, code 0 and codes out of range
    // all end as "(unbound)".
    const char *name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName((SDL_Scancode)code) : "";
    copy_text(out, size, name && *name ? name : "(unbound)");
}

// Labels a pad source: type 1 is a button, type 2 an axis with a direction, anything else is
// unbound.
void controls_source_label(int type, int code, int direction, char *out, size_t size) {
    if (type == 1) {
        const char *name = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)code);
        copy_text(out, size, name && *name ? name : "(unbound)");
    } else if (type == 2) {
        const char *name = SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)code);
        char text[32];
        // The sign keeps the two halves of an axis apart: the left stick's horizontal axis reads
        // "leftx+" or "leftx-". A direction of 0 counts as positive.
        std::snprintf(text, sizeof text, "%s%c", name && *name ? name : "axis", direction >= 0 ? '+' : '-');
        copy_text(out, size, text);
    } else {
        copy_text(out, size, "(unbound)");
    }
}

namespace {

bool host_managed(const LauncherModel *m) { return m->host_manages_bindings != 0; }
// True when the launcher itself keeps the NES keys. With host-managed bindings the NES reads and
// writes of keybinds.ini are skipped, so new NES code should ask this first.
bool nes_files(const LauncherModel *m) { return is_id(m, "nes") && !host_managed(m); }

// The pad store of the PlayStation or Nintendo 64 profile, in input.ini
// beside the console's key file.
const PadBindsSpec *pad_spec(const LauncherModel *m) {
    // Null for other consoles, which controls_set_pad_source takes as the sign to go on to the
    // Genesis and SNES branches.
    return is_id(m, "psx") ? &pad_binds_psx_spec : is_id(m, "n64") ? &pad_binds_n64_spec : nullptr;
}

// Built again at each call from the path in force, so it follows g_paths after a new load.
std::string pad_store_path(const LauncherModel *m) {
    char out[1024];
    controls_path_beside(bindings_or(is_id(m, "n64") ? "input.cfg" : "keybinds.ini"), "input.ini", out, sizeof out);
    return out;
}

// Gives the GUID of the player's pad, or null unless the source is 2, a gamepad, and a GUID is
// set. A GUID left in the settings of a player on another source therefore does not count. The
// pointer leads into the model.
const char *player_guid(const LauncherModel *m, int p) {
    return m->settings.Source[p] == 2 && m->settings.Guid[p][0] ? m->settings.Guid[p] : nullptr;
}

// An empty name or the bare word "Gamepad" does not tell one device from another, so a stored or
// device name may take its place, and it does not replace a better one.
bool generic_name(const char *name) { return !name || !*name || !std::strcmp(name, "Gamepad"); }

// The store is keyed by the pad's GUID and not by player, so two players with the same pad show
// the same bindings. It must be called for psx or n64 alone, since pad_spec is null elsewhere.
void pad_label_from_store(LauncherModel *m, int p, int action) {
    const PadBindsSpec *spec = pad_spec(m);
    pad_binds_source_label(spec, pad_store_path(m).c_str(), m->settings.Guid[p], action, m->pad_labels[p][action],
                           sizeof m->pad_labels[p][action]);
}

// Rebuilds one player's labels from the console's own table; the edit functions call it after a
// change, so the page shows what the table holds. The bounds on player differ per console because
// each file holds a different number of players.
void refresh_player_labels(LauncherModel *m, int player) {
    int p = player - 1;
    if (uses_default_keys(m)) {
        // The default key file has keyboard rows for two players.
        if (player <= 2) refresh_default_keys_player(m, player);
    } else if (is_id(m, "psx")) {
        for (int a = 0; a < PSX_KEY_ACTIONS; a++) {
            if (player <= PSX_KEY_PLAYERS) {
                // Slot 0 is the primary key and slot 1 the alternate, each with a label array of
                // its own.
                controls_key_label(psx_keys_get(bindings_or("keybinds.ini"), p, a, 0), m->key_labels[p][a], 32);
                controls_key_label(psx_keys_get(bindings_or("keybinds.ini"), p, a, 1), m->alt_key_labels[p][a], 32);
            }
            pad_label_from_store(m, p, a);
        }
    } else if (is_id(m, "n64")) {
        for (int a = 0; a < N64_INPUTS; a++) {
            // Device 0 is the keyboard, shared by all N64 players, so each player shows the same
            // keys; the pad labels below differ by GUID. That is why an N64 key edit refreshes
            // everyone.
            N64Field f = n64_input_get(bindings_or("input.cfg"), 0, a, 0);
            n64_input_label(f.type, f.value, m->key_labels[p][a], 32);
            pad_label_from_store(m, p, a);
        }
    } else if (nes_files(m)) {
        if (player <= NES_PLAYERS)
            for (int a = 0; a < NES_BUTTONS; a++)
                controls_key_label(nes_keys_get(bindings_or("keybinds.ini"), p, a), m->key_labels[p][a], 32);
    } else if (is_id(m, "genesis")) {
        if (player <= GENESIS_PLAYERS)
            for (int a = 0; a < GENESIS_BUTTONS; a++) {
                controls_key_label(genesis_key_get(bindings_or("settings.ini"), p, a), m->key_labels[p][a], 32);
                GenesisPadEntry e = genesis_pad_get(bindings_or("settings.ini"), p, a);
                controls_source_label(e.type, e.number, e.direction, m->pad_labels[p][a], 32);
            }
    } else if (controls_is_game_boy(m)) {
        // The Game Boy has one player, so the labels go to index 0 and other players are left
        // alone.
        if (player == 1)
            for (int a = 0; a < GB_BUTTONS; a++) {
                controls_key_label(gb_key_get(bindings_or("runtime_prefs.ini"), a, 0), m->key_labels[0][a], 32);
                controls_key_label(gb_key_get(bindings_or("runtime_prefs.ini"), a, 1), m->alt_key_labels[0][a], 32);
            }
    }
}

}  // namespace

// Points the controls at a pair of files, loads the console's tables and rebuilds the labels.
// Nearly everything else here relies on the paths and tables set by this call, so it must come
// before the queries and edits.
void controls_load_bindings(LauncherModel *model, const char *config_ini_path, const char *bindings_path) {
    if (!model) return;
    // The paths go first: bindings_or and pad_store_path, used by the loads below, read them.
    g_paths.config = config_ini_path ? config_ini_path : "";
    g_paths.bindings = bindings_path ? bindings_path : "";
    g_config_cache.valid = false;
    // Every run reads the files again: the in-game launcher shares the
    // game's process, and a stale table would overwrite outside edits.
    if (is_id(model, "psx")) {
        psx_keys_load(bindings_or("keybinds.ini"));
        // The pad store has to be loaded before controls_name_psx_pads, which looks the names up
        // in it.
        pad_binds_reload(&pad_binds_psx_spec, pad_store_path(model).c_str());
        controls_name_psx_pads(model);
    } else if (is_id(model, "n64")) {
        n64_input_load(bindings_or("input.cfg"));
        pad_binds_reload(&pad_binds_n64_spec, pad_store_path(model).c_str());
    } else if (is_id(model, "nes")) {
        if (!host_managed(model)) {
            nes_keys_load(bindings_or("keybinds.ini"));
            int mouse = 1, crosshair = 1;
            nes_zapper_get(bindings_or("keybinds.ini"), &mouse, &crosshair);
            model->zapper_mouse = (uint8_t)(mouse != 0);
            model->zapper_crosshair = (uint8_t)(crosshair != 0);
        } else {
            // With host-managed bindings -1 means off, and both 0 and 1 count as on, so a setting
            // that was not touched leaves the Zapper options on.
            model->zapper_mouse = model->settings.MouseZapper >= 0;
            model->zapper_crosshair = model->settings.ZapperCrosshair >= 0;
        }
    } else if (is_id(model, "genesis")) {
        genesis_keys_load(bindings_or("settings.ini"));
    } else if (controls_is_game_boy(model)) {
        gb_keys_load(bindings_or("runtime_prefs.ini"));
    } else {
        // The arguments are passed on as they came, nulls included, not with this file's fallback
        // names.
        default_keys_open(config_ini_path, bindings_path);
    }
    // Labels are built last because they read the tables loaded above.
    controls_refresh_all_players(model);
    controls_refresh_nes_camera(model);
    controls_load_hotkey_labels(model);
}

// Players count from 1 to 8 here; a number outside is ignored, so callers can pass one without a
// check.
void controls_refresh_player(LauncherModel *model, int player) {
    if (!model || player < 1 || player > 8) return;
    refresh_player_labels(model, player);
}

void controls_refresh_all_players(LauncherModel *model) {
    for (int p = 1; p <= 8; p++) controls_refresh_player(model, p);
}

// The camera keys belong to the console and not to a player, so they have labels of their own, and
// refreshing a player does not touch them.
void controls_refresh_nes_camera(LauncherModel *model) {
    if (!model || !nes_files(model)) return;
    for (int k = 0; k < NES_CAMERA_KEYS; k++)
        controls_key_label(nes_camera_get(bindings_or("keybinds.ini"), k), model->camera_key_labels[k],
                           sizeof model->camera_key_labels[k]);
}

// Binds a keyboard key to an action, code 0 meaning none, and sends the edit to the console's own
// file. An edit out of range is dropped silently; afterwards the labels are read back from the
// table.
void controls_set_key(LauncherModel *model, int player, int action, int code) {
    if (!model) return;
    if (is_id(model, "psx") || controls_is_game_boy(model)) return controls_set_key_in_slot(model, player, action, 0, code);
    // For the N64 a cleared key becomes type 0 with value -1, while code 4 becomes type 1 with
    // value 4.
    if (is_id(model, "n64")) return controls_set_n64_source(model, player, action, 0, code ? 1 : 0, code ? code : -1);
    if (is_id(model, "nes")) {
        if (!nes_files(model) || player < 1 || player > NES_PLAYERS || action < 0 || action >= NES_BUTTONS) return;
        nes_keys_set(bindings_or("keybinds.ini"), player - 1, action, code);
        return controls_refresh_player(model, player);
    }
    if (is_id(model, "genesis")) {
        if (player < 1 || player > 2 || action < 0 || action >= GENESIS_BUTTONS) return;
        genesis_key_set(bindings_or("settings.ini"), player - 1, action, code);
        return controls_refresh_player(model, player);
    }
    if (!uses_default_keys(model) || player < 1 || player > 2) return;
    if (action < 0 || action >= action_count(model)) return;
    int row = row_for_action(model, action);
    if (row < 0) return;
    // The change goes into the table, then to the file, then to the labels, which are read from
    // the table.
    default_keys_set(player, row, code);
    default_keys_save();
    controls_refresh_player(model, player);
    // The hotkey notes depend on the player keys as well: the host's key map is asked with the
    // path of this key file, so a new key can add or remove a note.
    controls_load_hotkey_labels(model);
}

// Covers the two consoles with a primary and an alternate key, Game Boy and PlayStation; for any
// other profile it returns without a change.
void controls_set_key_in_slot(LauncherModel *model, int player, int action, int slot, int code) {
    if (!model || slot < 0 || slot > 1) return;
    if (controls_is_game_boy(model)) {
        // Codes stop at 511 here, so the mouse codes 513 to 517 are refused for the Game Boy. Code
        // 0 is accepted.
        if (player != 1 || action < 0 || action >= GB_BUTTONS || code < 0 || code > 511) return;
        gb_key_set(bindings_or("runtime_prefs.ini"), action, slot, code);
        return controls_refresh_player(model, 1);
    }
    if (!is_id(model, "psx") || player < 1 || player > PSX_KEY_PLAYERS) return;
    if (action < 0 || action >= PSX_KEY_ACTIONS) return;
    psx_keys_set(bindings_or("keybinds.ini"), player - 1, action, slot, code);
    controls_refresh_player(model, player);
}

// Stores a keyboard source for an N64 input. The player is checked for range, but the write goes
// to device 0, which the players share.
void controls_set_n64_source(LauncherModel *model, int player, int action, int slot, int type, int value) {
    if (!model || !is_id(model, "n64") || player < 1 || player > 8 || action < 0 || action >= N64_INPUTS) return;
    if (slot < 0 || slot > 1) return;
    // Type 1 is a key; any other type clears the slot. Pad sources go through
    // controls_set_pad_source instead.
    n64_input_set(bindings_or("input.cfg"), 0, action, slot, type == 1 ? N64_KEY : N64_NONE, type == 1 ? value : -1);
    controls_refresh_all_players(model);
}

void controls_set_camera_key(LauncherModel *model, int index, int code) {
    if (!model || !nes_files(model) || index < 0 || index >= NES_CAMERA_KEYS) return;
    nes_camera_set(bindings_or("keybinds.ini"), index, code);
    // The label is made from the value read back, so it shows what the key file's table holds and
    // not merely what was asked for.
    controls_key_label(nes_camera_get(bindings_or("keybinds.ini"), index), model->camera_key_labels[index],
                       sizeof model->camera_key_labels[index]);
}

void controls_reset_nes_camera(LauncherModel *model) {
    if (!model || !nes_files(model)) return;
    nes_camera_reset(bindings_or("keybinds.ini"));
    controls_refresh_nes_camera(model);
}

// Binds a pad button or axis to an action and returns the new label, which lives in the model, or
// null when the edit was refused. Where the binding lands depends on the console: a store keyed by
// GUID, settings.ini, or the token list in config.ini.
const char *controls_set_pad_source(LauncherModel *model, int player, int action, int type, int code, int direction) {
    if (!model || player < 1 || player > 8) return nullptr;
    int p = player - 1;
    if (const PadBindsSpec *spec = pad_spec(model)) {
        const char *guid = model->settings.Guid[p];
        // Bindings are filed under the GUID, so a player without one has nowhere to put them.
        if (!guid[0] || action < 0 || action >= spec->action_count) return nullptr;
        std::string store = pad_store_path(model);
        pad_binds_set_source(spec, store.c_str(), guid, action, type, code, direction);
        pad_binds_remember_pad(spec, store.c_str(), guid, model->pad_name[p], -1);
        if (is_id(model, "n64")) {
            // An N64 binding is written twice: above under the pad's GUID, and here as device 1 of
            // input.cfg, which the pads share. The last edit made with any pad is the one that
            // stands there.
            int t = type == 1 ? N64_BUTTON : type == 2 ? (direction >= 0 ? N64_AXIS_POS : N64_AXIS_NEG) : N64_NONE;
            n64_input_set(bindings_or("input.cfg"), 1, action, 0, t, t == N64_NONE ? -1 : code);
        }
        pad_label_from_store(model, p, action);
        return model->pad_labels[p][action];
    }
    if (is_id(model, "genesis")) {
        if (player > 2 || action < 0 || action >= GENESIS_BUTTONS) return nullptr;
        genesis_pad_set(bindings_or("settings.ini"), p, action, type, code, direction);
        GenesisPadEntry e = genesis_pad_get(bindings_or("settings.ini"), p, action);
        controls_source_label(e.type, e.number, e.direction, model->pad_labels[p][action], 32);
        return model->pad_labels[p][action];
    }
    // What is left is the SNES, whose token list exists for two players and has words for buttons
    // and triggers only.
    if (player > 2 || !is_id(model, "snes")) return nullptr;
    if (!controls_set_snes_pad_source(model, p, action, type, code, direction)) return nullptr;
    return model->pad_labels[p][action];
}

// Puts one player back to defaults. For PlayStation and N64 this resets either the pad or the
// keyboard, whichever the player uses; for the SNES it resets both.
void controls_reset_player(LauncherModel *model, int player) {
    if (!model || player < 1 || player > 8) return;
    int p = player - 1;
    if (is_id(model, "psx")) {
        // A PlayStation player with a pad GUID resets that pad's bindings, and the keyboard rows
        // stay as they are.
        if (model->settings.Guid[p][0])
            pad_binds_reset_pad(&pad_binds_psx_spec, pad_store_path(model).c_str(), model->settings.Guid[p]);
        else if (player <= PSX_KEY_PLAYERS)
            psx_keys_reset_player(bindings_or("keybinds.ini"), p);
        return controls_refresh_player(model, player);
    }
    if (is_id(model, "n64")) {
        if (const char *guid = player_guid(model, p)) {
            pad_binds_reset_pad(&pad_binds_n64_spec, pad_store_path(model).c_str(), guid);
            // The shared pad device of input.cfg is reset along with the store, as both receive a
            // binding when it is set.
            n64_input_reset_device(bindings_or("input.cfg"), 1);
        } else {
            n64_input_reset_device(bindings_or("input.cfg"), 0);
        }
        // Keyboard and pad device are shared, so the reset can change the labels of other players
        // too.
        return controls_refresh_all_players(model);
    }
    if (is_id(model, "nes")) {
        if (nes_files(model) && player <= NES_PLAYERS) nes_keys_reset_player(bindings_or("keybinds.ini"), p);
        return controls_refresh_player(model, player);
    }
    if (is_id(model, "genesis")) {
        if (player <= 2) genesis_reset_player(bindings_or("settings.ini"), p);
        return controls_refresh_player(model, player);
    }
    if (controls_is_game_boy(model)) {
        if (player == 1) gb_keys_reset(bindings_or("runtime_prefs.ini"));
        return controls_refresh_player(model, player);
    }
    if (player > 2) return;
    default_keys_reset_player(player);
    default_keys_save();
    // This must come before the refresh, which reads the pad labels from config.ini.
    if (is_id(model, "snes")) controls_reset_gamepad_map(p);
    controls_refresh_player(model, player);
    controls_load_hotkey_labels(model);
}

// Fills tokens in file order for player 0 or 1. It starts from the defaults and lays the file's
// list over them, so the result is complete even when the line is missing or short.
void controls_read_gamepad_map(int player, char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES]) {
    for (int i = 0; i < SNES_PAD_TOKENS; i++) copy_text(tokens[i], SNES_PAD_TOKEN_BYTES, kTokenDefaults[i]);
    std::string value;
    if (!lookup(read_config(), "GamepadMap", player == 1 ? "ControlsP2" : "Controls", &value)) return;
    value = cut_comment(value);
    size_t start = 0;
    // An empty entry keeps its default: "DpadUp, , DpadLeft" changes places 0 and 2 and leaves
    // DpadDown at place 1. Entries beyond the last place are ignored.
    for (int i = 0; i < SNES_PAD_TOKENS && start <= value.size(); i++) {
        size_t comma = value.find(',', start);
        std::string token = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t a = token.find_first_not_of(" \t"), b = token.find_last_not_of(" \t");
        token = a == std::string::npos ? "" : token.substr(a, b - a + 1);
        if (!token.empty()) copy_text(tokens[i], SNES_PAD_TOKEN_BYTES, token.c_str());
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

// The same list in the order of the profile's actions, as the page shows it. Action 10, Start,
// comes from file place 5; action 4, A, comes from place 6, whose default is the pad's B button.
// Do not hand this order to controls_write_gamepad_map, which expects file order.
void controls_gamepad_map_in_profile_order(int player, char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES]) {
    char file_order[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES];
    controls_read_gamepad_map(player, file_order);
    for (int a = 0; a < SNES_PAD_TOKENS; a++) copy_text(tokens[a], SNES_PAD_TOKEN_BYTES, file_order[kProfileToToken[a]]);
}

// Writes the full list as one value, tokens in file order. Returns 1 when the file was written.
int controls_write_gamepad_map(int player, const char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES]) {
    std::string value;
    for (int i = 0; i < SNES_PAD_TOKENS; i++) {
        if (i) value += ", ";
        value += tokens[i];
    }
    return ini_set_value(config_ini_format(), controls_config_path(), "GamepadMap", player == 1 ? "ControlsP2" : "Controls",
                         clean_value(value.c_str()).c_str());
}

// Changes the file alone; the caller has to refresh the player's labels.
void controls_reset_gamepad_map(int player) {
    char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES];
    for (int i = 0; i < SNES_PAD_TOKENS; i++) copy_text(tokens[i], SNES_PAD_TOKEN_BYTES, kTokenDefaults[i]);
    controls_write_gamepad_map(player, tokens);
}

// Changes one place in a player's token list. The player counts from 0 here, unlike in
// controls_set_pad_source, which calls it. Returns 0, with the label unchanged, when the source
// has no token or the write does not go through.
int controls_set_snes_pad_source(LauncherModel *model, int player, int action, int type, int code, int direction) {
    if (player < 0 || player > 1 || action < 0 || action >= SNES_PAD_TOKENS) return 0;
    const char *token = nullptr;
    if (type == 1 && code >= 0 && code < 15) token = kButtonTokens[code];
    // Triggers are axes in SDL and count as buttons when pulled, so the positive direction alone
    // is taken. Sticks have no token and are refused before the file is touched.
    if (type == 2 && direction > 0 && code == SDL_CONTROLLER_AXIS_TRIGGERLEFT) token = "L2";
    if (type == 2 && direction > 0 && code == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) token = "R2";
    if (!token) return 0;
    char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES];
    // The list is read just before it is changed, so the other places keep what the file says now,
    // edits from outside included.
    controls_read_gamepad_map(player, tokens);
    copy_text(tokens[kProfileToToken[action]], SNES_PAD_TOKEN_BYTES, token);
    if (!controls_write_gamepad_map(player, tokens)) return 0;
    if (model) controls_gamepad_token_label(token, model->pad_labels[player][action], sizeof model->pad_labels[player][action]);
    return 1;
}

// Turns a token into the text on the page. Two spellings can share a label, as Lb and L1 both read
// "L1", which lets controls_pad_button_taken_by compare labels to find the same button.
void controls_gamepad_token_label(const char *token, char *out, size_t size) {
    static const struct {
        const char *token;
        const char *label;
    } kLabels[] = {{"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                   {"DpadRight", "D-Pad Right"}, {"Back", "Back"}, {"Guide", "Guide"}, {"Start", "Start"},
                   {"L1", "L1"}, {"Lb", "L1"}, {"R1", "R1"}, {"Rb", "R1"}, {"L2", "L2"}, {"R2", "R2"},
                   {"L3", "L3"}, {"R3", "R3"}};
    if (!token || !*token) return copy_text(out, size, "(unbound)");
    for (const auto &l : kLabels)
        if (!strcasecmp(token, l.token)) return copy_text(out, size, l.label);
    // A token that is not in the table is shown as the file has it, so a hand-written one stays
    // visible.
    copy_text(out, size, token);
}

// Reads one key of the [Controller.<guid>] section. It returns 1 only for a value that is not
// empty; an emptied line counts as absent, which is how controls_forget_snes_pad makes a pad
// forgotten.
int controls_read_controller_key(const char *guid, const char *key, char *out, size_t size) {
    // Cleared first, so on each failing path the caller still has a valid empty string.
    if (out && size) out[0] = 0;
    if (!guid || !key) return 0;
    std::string value;
    std::string section = std::string("Controller.") + guid;
    if (!lookup(read_config(), section.c_str(), key, &value)) return 0;
    copy_text(out, size, value.c_str());
    return !value.empty();
}

// Writes a hotkey as config.ini spells it, modifiers first in the order Ctrl, Alt, Shift: F1 with
// Shift and Ctrl held becomes "Ctrl+Shift+F1". Code 0, or a key SDL has no name for, is written as
// "None".
void controls_set_hotkey(LauncherModel *model, int index, int key_code, int modifiers) {
    const char *config_key = launcher_hotkey_config_key(index);
    if (!model || !config_key) return;
    char value[64] = "";
    if (key_code != 0) {
        const char *name = SDL_GetKeyName((SDL_Keycode)key_code);
        if (name && *name)
            std::snprintf(value, sizeof value, "%s%s%s%s", (modifiers & KMOD_CTRL) ? "Ctrl+" : "",
                          (modifiers & KMOD_ALT) ? "Alt+" : "", (modifiers & KMOD_SHIFT) ? "Shift+" : "", name);
    }
    ini_set_value(config_ini_format(), controls_config_path(), "KeyMap", config_key, value[0] ? clean_value(value).c_str() : "None");
    // Every row again: the new key may take another row's default, or go
    // to a line that names it first.
    controls_load_hotkey_labels(model);
}

namespace {

// Borrowed from the caller and used at each label load, so the provider must live as long as it is
// set. While it is null, the labels come from config.ini alone.
const HotkeyMapProvider *g_hotkey_map = nullptr;

// The labels the files write: the table's label, then the first [KeyMap]
// line of the hotkey.
void written_hotkey_labels(LauncherModel *m) {
    // The defaults go in first, so a hotkey without a line of its own keeps its default label.
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) copy_text(m->hotkey_labels[i], launcher_hotkey_default_label(i));
    bool seen[LAUNCHER_HOTKEY_COUNT] = {};
    walk_section(read_config(), "KeyMap", [&](const std::string &key, const std::string &raw) {
        const std::string v = cut_comment(raw);
        for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
            if (seen[i] || strcasecmp(key.c_str(), launcher_hotkey_config_key(i))) continue;
            seen[i] = true;  // the first matching line wins
            bool unbound = v.empty() || !strcasecmp(v.c_str(), "None") || !strcasecmp(v.c_str(), "(unbound)");
            copy_text(m->hotkey_labels[i], unbound ? "(unbound)" : v.c_str());
        }
        // The walk goes on to the end of the section, since each further line may belong to
        // another hotkey.
        return false;
    });
}

// Gives -1 for a name that is not one of the launcher's hotkeys; the refused-key note then uses
// the name itself.
int hotkey_index_of(const char *config_key) {
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++)
        if (!strcasecmp(config_key, launcher_hotkey_config_key(i))) return i;
    return -1;
}

// A line that names a key another binding keeps: the row left without it
// says who keeps it and where, the keeper's row who asks for it too; both
// say what to do.
void note_refused_key(LauncherModel *m, int i, const HotkeyRowKeys &row) {
    const char *name = launcher_hotkey_action_name(i);
    const int keeper = hotkey_index_of(row.keeper);
    const std::string keeper_name = keeper >= 0 ? launcher_hotkey_action_name(keeper) : row.keeper;
    const std::string where = row.keeper_origin[0] ? std::string(" (") + row.keeper_origin + ")" : "";
    // The flag marks the row that lost its key. The keeper's row gets a sentence but no flag.
    m->hotkey_refused[i] = 1;
    copy_text(m->hotkey_notes[i], std::string(name) + ": " + row.refused + " stays with " + keeper_name + where +
                                      ", whose line comes first. Pick another key here" +
                                      (keeper >= 0 ? " or for " + keeper_name : " or change that line") + ".");
    // The keeper gets a note only when it is a hotkey of this table, is another row, and has no
    // note yet; the sentence about its own refused key, or about the first row that asked, is not
    // overwritten.
    if (keeper < 0 || keeper == i || m->hotkey_notes[keeper][0]) return;
    copy_text(m->hotkey_notes[keeper], keeper_name + " keeps " + row.refused + ", which " + name +
                                           "'s line names too. Pick another key for one of them.");
}

}  // namespace

// The model keeps as many game-key sentences per hotkey as the provider gives.
static_assert(sizeof(LauncherModel::hotkey_game_notes[0]) / sizeof(LauncherModel::hotkey_game_notes[0][0]) ==
                  HOTKEY_GAME_NOTES,
              "hotkey_game_notes holds HOTKEY_GAME_NOTES sentences");

// Takes effect at the next controls_load_hotkey_labels. Null goes back to the labels from the
// file.
void controls_set_hotkey_map(const HotkeyMapProvider *provider) { g_hotkey_map = provider; }

// Rebuilds the hotkey labels and their notes: first what config.ini says, then, with a provider
// set, what the host would bind. The path and the default key table must be in place, as the query
// names both files.
void controls_load_hotkey_labels(LauncherModel *model) {
    if (!model) return;
    // Old notes have to go first: note_refused_key skips a keeper that already has one, so a
    // leftover would block the new sentence.
    std::memset(model->hotkey_notes, 0, sizeof model->hotkey_notes);
    std::memset(model->hotkey_refused, 0, sizeof model->hotkey_refused);
    std::memset(model->hotkey_game_keys, 0, sizeof model->hotkey_game_keys);
    std::memset(model->hotkey_game_notes, 0, sizeof model->hotkey_game_notes);
    // Remembers the sources these notes were made for; controls_refresh_hotkey_notes compares
    // against this copy.
    std::memcpy(model->hotkey_game_sources, model->settings.Source, sizeof model->hotkey_game_sources);
    // Runs even when a provider is set, because rows the provider does not know keep these labels.
    written_hotkey_labels(model);
    if (!g_hotkey_map || !g_hotkey_map->read_rows) return;
    // The host's key map says what the next start binds: the lines of both
    // files first, then the defaults of the rows without a line; and what
    // it says of a key that is also a keyboard player's button, by the
    // key file this page edits and the sources chosen here.
    const char *rows[LAUNCHER_HOTKEY_COUNT], *titles[LAUNCHER_HOTKEY_COUNT];
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
        rows[i] = launcher_hotkey_config_key(i);
        titles[i] = launcher_hotkey_action_name(i);
    }
    HotkeyMapQuery query = {};
    query.row_titles = titles;
    query.config_path = controls_config_path();
    // Null for consoles with their own key files, whose player keys are not in the default
    // keybinds.ini.
    query.keybinds_path = uses_default_keys(model) ? default_keys_path() : nullptr;
    std::memcpy(query.sources, model->settings.Source, sizeof query.sources);
    // Zeroed, so a row the provider leaves untouched reads as not known and is skipped below.
    HotkeyRowKeys keys[LAUNCHER_HOTKEY_COUNT] = {};
    g_hotkey_map->read_rows(&query, rows, LAUNCHER_HOTKEY_COUNT, keys);
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
        if (!keys[i].known) continue;
        copy_text(model->hotkey_labels[i], keys[i].keys[0] ? keys[i].keys : "(unbound)");
        if (keys[i].refused[0]) note_refused_key(model, i, keys[i]);
        for (int n = 0; n < HOTKEY_GAME_NOTES; n++) {
            copy_text(model->hotkey_game_keys[i][n], keys[i].game_keys[n]);
            copy_text(model->hotkey_game_notes[i][n], keys[i].game_notes[n]);
        }
    }
}

// Reloads only when a player's source differs from the copy taken at the last load, so calling it
// without such a change costs one comparison.
void controls_refresh_hotkey_notes(LauncherModel *model) {
    if (model && std::memcmp(model->hotkey_game_sources, model->settings.Source, sizeof model->hotkey_game_sources))
        controls_load_hotkey_labels(model);
}

// Finds the offered hotkey that a plain key press sets off, or -1. It works on the labels in the
// model, so those must be loaded first.
int controls_hotkey_on_key(const LauncherModel *model, const char *key_name) {
    const int key = key_name_to_code(key_name);
    if (!model || !key) return -1;
    const uint32_t offered = launcher_hotkeys_offered(model);
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
        // Bit i of the mask stands for hotkey i; one that is not offered is passed over even if
        // its label names the key.
        if (!(offered & (1u << i))) continue;
        // A label is the [KeyMap] value: items split at ','. An item with a
        // modifier is a chord, which the host keeps out of the game, so
        // only a plain key does both.
        std::string items = model->hotkey_labels[i];
        // After the last item start becomes one more than the size, which ends the loop. In
        // "Shift+F1,F5" the first item is a chord and is skipped, so F5 matches and F1 does not.
        for (size_t start = 0; start <= items.size();) {
            size_t comma = items.find(',', start);
            if (comma == std::string::npos) comma = items.size();
            std::string item = items.substr(start, comma - start);
            trim(item);
            const bool chord = !strncasecmp(item.c_str(), "Shift+", 6) || !strncasecmp(item.c_str(), "Ctrl+", 5) ||
                               !strncasecmp(item.c_str(), "Alt+", 4);
            if (!chord && key_name_to_code(item.c_str()) == key) return i;
            start = comma + 1;
        }
    }
    return -1;
}

namespace {

// The slot a plain key loads or saves, as the [KeyMap] Load and Save lines
// list one key per slot. The lines bind first; only then, without a Load
// line, do F1-F10 load slots 1-10 (the Save defaults are Shift chords,
// which the game never reads).
bool slot_on_key(int key, bool *save, int *slot) {
    const std::string config = read_config();
    // Place 0 is the written Load list, 1 the written Save list, 2 the default load keys. They are
    // searched in that order, so a written line beats a default.
    std::string values[3];
    const bool load_written = lookup(config, "KeyMap", "Load", &values[0]);
    lookup(config, "KeyMap", "Save", &values[1]);
    // The test is whether a Load line exists and not whether it holds keys, so an empty Load line
    // also switches the defaults F1 to F10 off.
    if (!load_written)
        for (int i = 0; i < 10; i++) values[2] += (i ? ",F" : "F") + std::to_string(i + 1);
    for (int row = 0; row < 3; row++) {
        const std::string value = cut_comment(values[row]);
        int n = 0;
        // A key's place in the list is its slot, and a blank place still counts: in "F1,,F3" the
        // key F3 is slot 3. At most 20 places are looked at.
        for (size_t start = 0; start < value.size() && n < 20; n++) {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos) comma = value.size();
            std::string item = value.substr(start, comma - start);
            trim(item);
            if (key_name_to_code(item.c_str()) == key) {
                *save = row == 1;
                *slot = n + 1;
                return true;
            }
            start = comma + 1;
        }
    }
    return false;
}

}  // namespace

// Warns that a key chosen for a game button also does something else: it loads or saves a slot, or
// is a modifier that changes the hotkeys. out stays empty when there is nothing to say. The player
// counts from 0.
void controls_game_key_note(const LauncherModel *model, int player, int action, const char *key_name, char *out,
                            size_t size) {
    copy_text(out, size, "");
    const int key = key_name_to_code(key_name);
    if (!model || !key || player < 0 || player > 1 || !uses_default_keys(model)) return;
    const char *const button = action >= 0 && model->profile && action < model->profile->button_count
                                   ? model->profile->buttons[action].label
                                   : "?";
    bool save = false;
    int slot = 0;
    // Slots are checked before modifiers and the function returns, so a key gets one note at most.
    // For F1 on a button labelled B it reads "F1 is also the hotkey Load slot 1; every B also
    // loads slot 1".
    if (slot_on_key(key, &save, &slot)) {
        std::snprintf(out, size, "%s is also the hotkey %s slot %d; every %s also %s slot %d", key_name,
                      save ? "Save" : "Load", slot, button, save ? "saves over" : "loads", slot);
        return;
    }
    // Shift, Ctrl and Alt: a game button there turns each hotkey pressed
    // while it is held into the hotkey's chord. Right Shift, Select's own
    // default, is told by the key file's comments.
    static const struct {
        // SDL scancodes: 225 and 229 are left and right Shift, 224 and 228 Ctrl, 226 and 230 Alt.
        int key;
        const char *modifier, *example;
    } kModifiers[] = {{225, "Shift", "F1 saves over slot 1 instead of loading it"},
                      {229, "Shift", "F1 saves over slot 1 instead of loading it"},
                      {224, "Ctrl", "r resets the console"},
                      {228, "Ctrl", "r resets the console"},
                      {226, "Alt", "Return switches fullscreen"},
                      {230, "Alt", "Return switches fullscreen"}};
    const int row = row_for_action(model, action);
    for (const auto &m : kModifiers) {
        // A modifier that is the row's own default key gets no note.
        if (m.key != key || key == default_keys_default(row)) continue;
        std::snprintf(out, size, "%s is also %s; with %s held, each hotkey is its %s chord (%s)", key_name, m.modifier,
                      button, m.modifier, m.example);
        return;
    }
}

// Notes the keys that two keyboard players have in common. It speaks only when both sources are 1,
// the keyboard, and it compares the labels in the model, so both players' labels must be up to
// date.
void controls_shared_keys_note(const LauncherModel *model, int player, char *out, size_t size) {
    copy_text(out, size, "");
    if (!model || player < 0 || player > 1 || !uses_default_keys(model) || model->settings.Source[player] != 1) return;
    const int other = 1 - player;
    if (model->settings.Source[other] != 1) return;
    auto label = [model](int a) {
        return model->profile && a < model->profile->button_count ? model->profile->buttons[a].label : "?";
    };
    // This player's keys the other player also has, each key once.
    std::vector<int> keys;
    std::string names;
    int first_action = -1, other_action = -1;
    for (int a = 0; a < action_count(model); a++) {
        const int key = key_name_to_code(model->key_labels[player][a]);
        // Code 0 means the label names no key, so two unbound actions do not count as a shared
        // key.
        if (!key) continue;
        bool seen = false;
        for (int k : keys) seen |= k == key;
        int o = 0;
        while (o < action_count(model) && key_name_to_code(model->key_labels[other][o]) != key) o++;
        // Skips a key already listed, as one key may sit on several actions, and a key for which
        // the search ran to the end of the other player's actions.
        if (seen || o == action_count(model)) continue;
        // The first pair of actions is kept for the sentence about a single key, which names both
        // buttons; with more keys the list of names is used instead.
        if (keys.empty()) first_action = a, other_action = o;
        names += (keys.empty() ? "" : ", ") + std::string(model->key_labels[player][a]);
        keys.push_back(key);
    }
    if (keys.empty()) return;
    if (keys.size() == 1) {
        std::snprintf(out, size, "%s: %s is also player %d's %s; one press moves both players", label(first_action),
                      model->key_labels[player][first_action], other + 1, label(other_action));
        return;
    }
    std::snprintf(out, size, "%d keys are also player %d's (%s): one press moves both players; give one of them "
                  "other keys or a gamepad", (int)keys.size(), other + 1, names.c_str());
}

// Writes the sentence for a key that is also a hotkey and returns the hotkey's index, or -1 with
// out empty. With a provider set, its sentences decide: a key it has no note for gives -1 even
// though a hotkey uses it.
int controls_hotkey_key_note(const LauncherModel *model, const char *key_name, char *out, size_t size) {
    copy_text(out, size, "");
    const int hotkey = controls_hotkey_on_key(model, key_name);
    if (hotkey < 0) return -1;
    // The host's words when its key map is read; it says nothing of a key
    // no keyboard player's button has.
    if (g_hotkey_map && g_hotkey_map->read_rows) {
        const int key = key_name_to_code(key_name);
        for (int n = 0; n < HOTKEY_GAME_NOTES; n++)
            if (model->hotkey_game_notes[hotkey][n][0] && key_name_to_code(model->hotkey_game_keys[hotkey][n]) == key)
                copy_text(out, size, model->hotkey_game_notes[hotkey][n]);
        return out[0] ? hotkey : -1;
    }
    std::snprintf(out, size, "%s is also the hotkey %s", key_name, launcher_hotkey_action_name(hotkey));
    return hotkey;
}

// Tells which other action gets the pad button of this one, or -1. When two actions name the same
// button, the later place in the file's list has it: with A (place 6) and B (place 7) both on one
// button, asking for A answers B, and asking for B answers -1.
int controls_pad_button_taken_by(const LauncherModel *model, int player, int action) {
    if (!model || !is_id(model, "snes") || host_managed(model) || player < 0 || player > 1 || action < 0 || action >= SNES_PAD_TOKENS)
        return -1;
    char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES];
    controls_gamepad_map_in_profile_order(player, tokens);
    char mine[32], theirs[32];
    controls_gamepad_token_label(tokens[action], mine, sizeof mine);
    if (!tokens[action][0]) return -1;
    int taker = -1;
    for (int a = 0; a < SNES_PAD_TOKENS; a++) {
        if (a == action || kProfileToToken[a] < kProfileToToken[action]) continue;
        controls_gamepad_token_label(tokens[a], theirs, sizeof theirs);
        // Among several takers the one with the highest file place is kept.
        if (!strcasecmp(mine, theirs) && (taker < 0 || kProfileToToken[a] > kProfileToToken[taker])) taker = a;
    }
    return taker;
}

namespace {

// Guards the SNES pad functions below: player 1 or 2 with a GUID set. The source is not looked at.
bool snes_pad_player(const LauncherModel *m, int player) {
    return m && is_id(m, "snes") && player >= 1 && player <= 2 && m->settings.Guid[player - 1][0];
}

// The name must match the section controls_read_controller_key builds, or saved profiles would not
// be found again.
std::string controller_section(const LauncherModel *m, int player) {
    return std::string("Controller.") + m->settings.Guid[player - 1];
}

}  // namespace

// Makes the profile saved for the player's pad the live one: its button list is copied into
// [GamepadMap], its deadzone and name into the model. controls_save_snes_pad_profile goes the
// other way.
void controls_apply_snes_pad(LauncherModel *model, int player) {
    if (!snes_pad_player(model, player)) return;
    int p = player - 1;
    const char *guid = model->settings.Guid[p];
    char value[256];
    // A pad without a saved list leaves the player's present mapping as it is.
    if (controls_read_controller_key(guid, "Controls", value, sizeof value))
        ini_set_value(config_ini_format(), controls_config_path(), "GamepadMap", p == 1 ? "ControlsP2" : "Controls", clean_value(value).c_str());
    // 10 is used when the pad has no saved deadzone. A saved one is clamped, so 150 becomes 100,
    // and text that is not a number gives 0.
    int deadzone = 10;
    if (controls_read_controller_key(guid, "Deadzone", value, sizeof value)) deadzone = std::atoi(value);
    model->settings.Deadzone[p] = deadzone < 0 ? 0 : deadzone > 100 ? 100 : deadzone;
    if (controls_read_controller_key(guid, "Name", value, sizeof value))
        copy_text(model->pad_name[p], value);
    // Comes after the write, because the pad labels are read from [GamepadMap].
    controls_refresh_player(model, player);
}

void controls_save_snes_pad_profile(LauncherModel *model, int player) {
    if (!snes_pad_player(model, player)) return;
    int p = player - 1;
    char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES];
    controls_read_gamepad_map(p, tokens);
    std::string list;
    for (int i = 0; i < SNES_PAD_TOKENS; i++) list += std::string(i ? ", " : "") + tokens[i];
    std::string section = controller_section(model, player);
    int dz = model->settings.Deadzone[p] < 0 ? 0 : model->settings.Deadzone[p] > 100 ? 100 : model->settings.Deadzone[p];
    // IniValue holds bare pointers, so the texts need named strings that live until ini_set_values
    // returns.
    const std::string controls = clean_value(list.c_str()), deadzone = std::to_string(dz),
                      name = clean_value(model->pad_name[p]);
    const IniValue values[] = {{section.c_str(), "Controls", controls.c_str()},
                               {section.c_str(), "Deadzone", deadzone.c_str()},
                               {section.c_str(), "Name", name.c_str()}};
    // Name is last in the batch so that a count of 2 leaves it out; a pad without a name in the
    // model then keeps the one in the file.
    ini_set_values(config_ini_format(), controls_config_path(), values, model->pad_name[p][0] ? 3 : 2);
}

void controls_rename_snes_pad(LauncherModel *model, int player, const char *name) {
    if (!snes_pad_player(model, player) || !name) return;
    std::string section = controller_section(model, player);
    const std::string cleaned = clean_value(name);
    // NameCustom marks the name as the player's own choice; both keys go out in one rewrite of the
    // file.
    const IniValue values[] = {{section.c_str(), "Name", cleaned.c_str()}, {section.c_str(), "NameCustom", "1"}};
    ini_set_values(config_ini_format(), controls_config_path(), values, 2);
    copy_text(model->pad_name[player - 1], name);
}

void controls_forget_snes_pad(LauncherModel *model, int player) {
    if (!snes_pad_player(model, player)) return;
    std::string section = controller_section(model, player);
    // The keys are emptied and not removed: an empty value reads as absent in
    // controls_read_controller_key. The player keeps the pad, and [GamepadMap] is not changed.
    const IniValue values[] = {{section.c_str(), "Controls", ""},
                               {section.c_str(), "Name", ""},
                               {section.c_str(), "Deadzone", ""},
                               {section.c_str(), "NameCustom", "0"}};
    ini_set_values(config_ini_format(), controls_config_path(), values, 4);
}

// Runs in two passes. The first gives a connected pad to each player who is set to a gamepad but
// has none; the second looks up name and instance for players with a GUID, including one restored
// from the settings.
void controls_snes_auto_assign(LauncherModel *model, const ControlsConnectedPad *pads, int count) {
    if (!model || !is_id(model, "snes") || (!pads && count > 0)) return;
    for (int p = 0; p < 2; p++) {
        if (model->settings.Source[p] != 2 || model->settings.Guid[p][0]) continue;
        for (int i = 0; i < count; i++) {
            if (!pads[i].guid || !*pads[i].guid) continue;
            int other = 1 - p;
            // Keeps both players off the same pad. With two pads and two waiting players, player 0
            // takes the first, and player 1 skips it and takes the second.
            if (model->settings.Source[other] == 2 && !std::strcmp(model->settings.Guid[other], pads[i].guid)) continue;
            launcher_assign_player_device(model, p, 2, pads[i].instance_id, pads[i].name, pads[i].guid);
            controls_apply_snes_pad(model, p + 1);
            break;
        }
    }
    for (int p = 0; p < 2; p++) {
        if (model->settings.Source[p] != 2 || !model->settings.Guid[p][0]) continue;
        char name[64];
        // A name saved in config.ini goes before the device's own name, so a renamed pad keeps its
        // name when it is connected again.
        bool named = controls_read_controller_key(model->settings.Guid[p], "Name", name, sizeof name);
        if (named) copy_text(model->pad_name[p], name);
        for (int i = 0; i < count; i++) {
            if (!pads[i].guid || std::strcmp(pads[i].guid, model->settings.Guid[p])) continue;
            model->pad_instance[p] = pads[i].instance_id;
            if (!named) copy_text(model->pad_name[p], pads[i].name);
            break;
        }
    }
}

// Looks at all eight players except the one given, which may hold the GUID itself. A GUID kept by
// a player whose source is no longer a gamepad does not count.
int controls_guid_in_use(const LauncherModel *model, int player, const char *guid) {
    if (!model || !guid || !*guid) return 0;
    for (int p = 0; p < 8; p++)
        if (p != player && model->settings.Source[p] == 2 && !std::strcmp(model->settings.Guid[p], guid)) return 1;
    return 0;
}

int controls_is_game_boy(const LauncherModel *model) { return is_id(model, "gb") || is_id(model, "gbc"); }

// Makes a name from the last eight characters of the GUID, so pads without a name can be told
// apart: 0123456789abcdef gives "Controller", a space, an ellipsis and 89abcdef. The three escaped
// bytes are that ellipsis in UTF-8. A null or empty GUID gives plain "Controller".
void controls_fallback_pad_name(const char *guid, char *out, size_t size) {
    if (!out || !size) return;
    size_t n = guid ? std::strlen(guid) : 0;
    if (n == 0)
        std::snprintf(out, size, "Controller");
    else if (n < 8)
        std::snprintf(out, size, "Controller %s", guid);
    else
        std::snprintf(out, size, "Controller \xE2\x80\xA6%s", guid + n - 8);
}

// ------------------------------------------------ PlayStation and N64 pads

namespace {

// Guards the PlayStation and N64 pad functions: player 1 to 8, the right console, a gamepad as
// source and a GUID.
bool pad_player(const LauncherModel *m, int player, const char *id) {
    return m && is_id(m, id) && player >= 1 && player <= 8 && player_guid(m, player - 1);
}

void set_pad_name(LauncherModel *m, int p, const char *name) { copy_text(m->pad_name[p], name); }

// PadIndex is one above the instance id, so 0 can mean no pad: instance 0 is stored as 1.
void set_pad_instance(LauncherModel *m, int p, int32_t id, bool connected) {
    m->pad_instance[p] = connected ? id : 0;
    m->settings.PadIndex[p] = connected ? id + 1 : 0;
}

void forget_pad(LauncherModel *m, int player, const char *id, const PadBindsSpec *spec) {
    if (!pad_player(m, player, id)) return;
    // A copy is needed: the loop below reassigns players, which can change the very Guid text that
    // is being compared.
    std::string guid = m->settings.Guid[player - 1];
    pad_binds_forget(spec, pad_store_path(m).c_str(), guid.c_str());
    // Each player on the forgotten pad goes back to source 1, the keyboard, and not just the one
    // who asked.
    for (int p = 0; p < 8; p++)
        if (m->settings.Source[p] == 2 && guid == m->settings.Guid[p]) launcher_assign_player_device(m, p, 1, 0, nullptr, nullptr);
    controls_refresh_all_players(m);
}

void rename_pad(LauncherModel *m, int player, const char *name, const char *id, const PadBindsSpec *spec) {
    if (!pad_player(m, player, id) || !name || !*name) return;
    // The cleaned name goes to both the store and the model, so the page shows what was saved.
    std::string clean = clean_value(name);
    pad_binds_rename(spec, pad_store_path(m).c_str(), m->settings.Guid[player - 1], clean.c_str());
    set_pad_name(m, player - 1, clean.c_str());
}

// Saves name and deadzone under the pad's GUID. Whether the name is the player's own is read from
// the store and written back unchanged, so saving does not turn a device name into a custom one.
void save_pad_profile(LauncherModel *m, int player, const char *id, const PadBindsSpec *spec) {
    if (!pad_player(m, player, id)) return;
    int p = player - 1;
    const char *guid = m->settings.Guid[p];
    std::string store = pad_store_path(m);
    char name[64];
    if (m->pad_name[p][0])
        copy_text(name, clean_value(m->pad_name[p]).c_str());
    else
        controls_fallback_pad_name(guid, name, sizeof name);
    int dz = m->settings.Deadzone[p] < 0 ? 0 : m->settings.Deadzone[p] > 100 ? 100 : m->settings.Deadzone[p];
    pad_binds_set_profile(spec, store.c_str(), guid, name, pad_binds_name_is_custom(spec, store.c_str(), guid), dz);
    set_pad_name(m, p, name);
    controls_refresh_player(m, player);
}

}  // namespace

// Takes over the name and deadzone stored for the pad. The player counts from 0 here, while
// pad_player and the refresh count from 1, hence the two additions.
void controls_apply_psx_pad(LauncherModel *model, int player) {
    if (!model || player < 0 || player > 7 || !pad_player(model, player + 1, "psx")) return;
    std::string store = pad_store_path(model);
    const char *guid = model->settings.Guid[player];
    char name[64];
    pad_binds_pad_name(&pad_binds_psx_spec, store.c_str(), guid, name, sizeof name);
    if (!generic_name(name)) set_pad_name(model, player, name);
    model->settings.Deadzone[player] = pad_binds_deadzone(&pad_binds_psx_spec, store.c_str(), guid);
    controls_refresh_player(model, player + 1);
}

// Replaces missing or generic names alone: first by the stored name, then by one made from the
// GUID. A name the model already has is kept.
void controls_name_psx_pads(LauncherModel *model) {
    if (!model || !is_id(model, "psx")) return;
    std::string store = pad_store_path(model);
    for (int p = 0; p < 8; p++) {
        if (model->settings.Source[p] != 2 || !generic_name(model->pad_name[p])) continue;
        char name[64];
        pad_binds_pad_name(&pad_binds_psx_spec, store.c_str(), model->settings.Guid[p], name, sizeof name);
        if (!name[0]) controls_fallback_pad_name(model->settings.Guid[p], name, sizeof name);
        set_pad_name(model, p, name);
    }
}

// Gives each PlayStation player on a gamepad a pad if none is set, then settles name, instance and
// deadzone and stores them as the pad's profile.
void controls_psx_auto_assign(LauncherModel *model, const ControlsConnectedPad *pads, int count) {
    if (!model || !is_id(model, "psx") || (!pads && count > 0)) return;
    std::string store = pad_store_path(model);
    const PadBindsSpec *spec = &pad_binds_psx_spec;
    for (int p = 0; p < 8; p++) {
        if (model->settings.Source[p] != 2) continue;
        if (!model->settings.Guid[p][0] && count > 0) {
            // The first pad stays the choice when each one is held by an earlier player, so with
            // one pad and two waiting players both get it.
            int chosen = 0;
            for (int i = 0; i < count; i++) {
                bool held = false;
                for (int q = 0; q < p; q++)
                    held |= model->settings.Source[q] == 2 && pads[i].guid && !std::strcmp(model->settings.Guid[q], pads[i].guid);
                if (!held) {
                    chosen = i;
                    break;
                }
            }
            launcher_assign_player_device(model, p, 2, pads[chosen].instance_id, pads[chosen].name, pads[chosen].guid);
        }
        const char *guid = model->settings.Guid[p];
        if (!guid[0]) continue;
        char name[64];
        int custom = pad_binds_name_is_custom(spec, store.c_str(), guid);
        // The order for the name is the player's own, then the connected device's, set in the loop
        // below, then the one in the model, then one made from the GUID.
        if (custom) {
            pad_binds_pad_name(spec, store.c_str(), guid, name, sizeof name);
            if (!name[0]) controls_fallback_pad_name(guid, name, sizeof name);
        } else if (!generic_name(model->pad_name[p])) {
            copy_text(name, model->pad_name[p]);
        } else {
            controls_fallback_pad_name(guid, name, sizeof name);
        }
        for (int i = 0; i < count; i++) {
            if (!pads[i].guid || strcasecmp(pads[i].guid, guid)) continue;
            // A name the player gave the pad is kept over the device's.
            if (!custom && pads[i].name && *pads[i].name) copy_text(name, pads[i].name);
            set_pad_instance(model, p, pads[i].instance_id, true);
            break;
        }
        set_pad_name(model, p, name);
        int dz = model->settings.Deadzone[p] < 0 ? 0 : model->settings.Deadzone[p] > 100 ? 100 : model->settings.Deadzone[p];
        pad_binds_set_profile(spec, store.c_str(), guid, clean_value(name).c_str(), custom, dz);
    }
}

// Brings names and instances in line with the pads connected now. Unlike controls_psx_auto_assign
// it handles active players only, and it writes to the store only when a device name has changed.
void controls_psx_refresh_pads(LauncherModel *model, const ControlsConnectedPad *pads, int count) {
    if (!model || !is_id(model, "psx") || (!pads && count > 0)) return;
    std::string store = pad_store_path(model);
    const PadBindsSpec *spec = &pad_binds_psx_spec;
    int active = launcher_active_player_count(model);
    for (int p = 0; p < active; p++) {
        if (model->settings.Source[p] != 2) continue;
        if (!model->settings.Guid[p][0]) {
            if (count > 0) {
                int chosen = 0;
                for (int i = 0; i < count; i++)
                    if (pads[i].guid && !controls_guid_in_use(model, p, pads[i].guid)) {
                        chosen = i;
                        break;
                    }
                launcher_assign_player_device(model, p, 2, pads[chosen].instance_id, pads[chosen].name, pads[chosen].guid);
            } else {
                char guid[40], name[64];
                // With no pad connected, the first stored pad that no other player holds is taken,
                // so its bindings can be seen and edited while it is unplugged. It is marked as
                // not connected.
                for (int i = 0; pad_binds_known_at(spec, store.c_str(), i, guid, sizeof guid, name, sizeof name); i++) {
                    if (controls_guid_in_use(model, p, guid)) continue;
                    launcher_assign_player_device(model, p, 2, 0, name, guid);
                    set_pad_instance(model, p, 0, false);
                    break;
                }
            }
        }
        const char *guid = model->settings.Guid[p];
        if (!guid[0]) continue;
        const ControlsConnectedPad *pad = nullptr;
        for (int i = 0; i < count && !pad; i++)
            if (pads[i].guid && !strcasecmp(pads[i].guid, guid)) pad = &pads[i];
        char stored[64];
        pad_binds_pad_name(spec, store.c_str(), guid, stored, sizeof stored);
        // The custom mark counts only together with a stored name; otherwise the device's name is
        // used.
        bool custom = pad_binds_name_is_custom(spec, store.c_str(), guid) && stored[0];
        if (pad) {
            set_pad_instance(model, p, pad->instance_id, true);
            if (custom) {
                set_pad_name(model, p, stored);
            } else if (!generic_name(pad->name)) {
                set_pad_name(model, p, pad->name);
                // The stored name is compared in its cleaned form, the form it is written in, so a
                // refresh without a change does not write.
                if (std::strcmp(stored, clean_value(pad->name).c_str()))
                    pad_binds_remember_pad(spec, store.c_str(), guid, clean_value(pad->name).c_str(), -1);
            }
        } else {
            // The instance is cleared but the GUID stays, so the pad is matched to this player
            // again once it is back.
            set_pad_instance(model, p, 0, false);
            if (stored[0]) {
                set_pad_name(model, p, stored);
            } else if (generic_name(model->pad_name[p])) {
                char name[64];
                controls_fallback_pad_name(guid, name, sizeof name);
                set_pad_name(model, p, name);
            }
        }
    }
}

void controls_forget_psx_pad(LauncherModel *model, int player) { forget_pad(model, player, "psx", &pad_binds_psx_spec); }
void controls_forget_n64_pad(LauncherModel *model, int player) { forget_pad(model, player, "n64", &pad_binds_n64_spec); }
void controls_rename_psx_pad(LauncherModel *model, int player, const char *name) {
    rename_pad(model, player, name, "psx", &pad_binds_psx_spec);
}
void controls_rename_n64_pad(LauncherModel *model, int player, const char *name) {
    rename_pad(model, player, name, "n64", &pad_binds_n64_spec);
}
void controls_save_psx_pad_profile(LauncherModel *model, int player) {
    save_pad_profile(model, player, "psx", &pad_binds_psx_spec);
}
void controls_save_n64_pad_profile(LauncherModel *model, int player) {
    save_pad_profile(model, player, "n64", &pad_binds_n64_spec);
}

// Writes the PlayStation key table out as it stands, then rebuilds the player's labels from it.
void controls_save_psx_keys(LauncherModel *model, int player) {
    if (!model || !is_id(model, "psx")) return;
    psx_keys_write(bindings_or("keybinds.ini"));
    controls_refresh_player(model, player);
}

int controls_psx_known_pad_count(const LauncherModel *model) {
    return model ? pad_binds_known_count(&pad_binds_psx_spec, pad_store_path(model).c_str()) : 0;
}

int controls_psx_known_pad_at(const LauncherModel *model, int index, char *guid, size_t guid_size, char *name,
                              size_t name_size) {
    return model && pad_binds_known_at(&pad_binds_psx_spec, pad_store_path(model).c_str(), index, guid, guid_size, name,
                                       name_size);
}

int controls_psx_pad_name_is_custom(const LauncherModel *model, const char *guid) {
    return model && pad_binds_name_is_custom(&pad_binds_psx_spec, pad_store_path(model).c_str(), guid);
}

// ------------------------------------------------------------ NES Zapper

namespace {

// Without host-managed bindings the flags live in the NES key file.
void store_zapper(LauncherModel *m) {
    // With host-managed bindings the callers have already put the flag into the settings, so
    // nothing goes to the key file.
    if (!m->host_manages_bindings) nes_zapper_set(bindings_or("keybinds.ini"), m->zapper_mouse, m->zapper_crosshair);
}

}  // namespace

void launcher_toggle_mouse_zapper(LauncherModel *model) {
    if (!model || !model->zapper_offered) return;
    model->zapper_mouse = !model->zapper_mouse;
    // Off is stored as -1 and not 0, because controls_load_bindings reads 0 as on.
    if (model->host_manages_bindings) model->settings.MouseZapper = model->zapper_mouse ? 1 : -1;
    store_zapper(model);
}

void launcher_toggle_zapper_crosshair(LauncherModel *model) {
    if (!model || !model->zapper_offered) return;
    model->zapper_crosshair = !model->zapper_crosshair;
    if (model->host_manages_bindings) model->settings.ZapperCrosshair = model->zapper_crosshair ? 1 : -1;
    store_zapper(model);
}
