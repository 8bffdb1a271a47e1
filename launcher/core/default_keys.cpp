// keybinds.ini for players 1 and 2. The table stays in memory for the whole
// process; each save changes the file, not replaces it: the keys this run
// changed (against what it read or last wrote) go into the file as it is at
// write time through the settings merge, and every other line stays as the
// file has it then (settings_merge.h). A file that exists but cannot be read
// is never overwritten.
#include "launcher/core/default_keys.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/settings_merge.h"
#include "base/text.h"
#include "launcher/core/keybinds_file.h"
#include "platform/held_notes.h"
#include "platform/platform_file.h"

namespace {

struct Row {
    const char *name;
    int default_code;
};

const Row kRows[DEFAULT_KEYS_ROWS] = {{"a", 27},     {"b", 29},      {"x", 22},  {"y", 4},     {"l", 6},   {"r", 25},
                                      {"start", 40}, {"select", 229}, {"up", 82}, {"down", 81}, {"left", 80},
                                      {"right", 79}, {"l2", 20},     {"r2", 8},  {"l3", 0},    {"r3", 0}};

const char kHeader[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

// What a keybinds.ini holds for this module.
struct KeyTable {
    int keys[2][DEFAULT_KEYS_ROWS];
};

struct DefaultKeys {
    KeyTable table;
    // The keys' rows as this run read them (a key the file lacked as its
    // default) or last wrote them: a row that still equals its baseline is
    // no change of this run. The keys the file lacked are filled in where it
    // still lacks them at the next write.
    std::vector<SettingsRow> baseline;
    std::set<std::string> fill;
    char path[512];
    bool blocked = false;  // the file exists but could not be read
} g_keys;

// The file lies in the install folder, whose name is anyone's to choose:
// printed with its control bytes shown as '?'.
std::string shown_path() { return printable_text(g_keys.path, sizeof g_keys.path); }

int player_index(int player) { return player == 2 ? 1 : 0; }

void reset(int *keys) {
    for (int r = 0; r < DEFAULT_KEYS_ROWS; r++) keys[r] = kRows[r].default_code;
}

// Players 1 and 2 are read; every other section is the file's own.
int section(int player, void *) { return player == 0 || player == 1; }

void key(int player, const char *name, const char *value, int, void *context) {
    KeyTable *table = static_cast<KeyTable *>(context);
    for (int r = 0; r < DEFAULT_KEYS_ROWS; r++)
        if (!std::strcmp(name, kRows[r].name)) table->keys[player][r] = key_name_to_code(value);
}

// The table a file's text gives: the defaults, then its lines.
void read_text(const char *data, size_t size, KeyTable *table) {
    reset(table->keys[0]);
    reset(table->keys[1]);
    static const KeybindsFileOps kOps = {section, key};
    keybinds_file_read(data, size, &kOps, table);
}

// The table's rows, a key the file lacks read as its default.
std::vector<SettingsRow> rows_of(const KeyTable &table) {
    std::vector<SettingsRow> rows;
    char line[128];
    for (int p = 0; p < 2; p++)
        for (int r = 0; r < DEFAULT_KEYS_ROWS; r++) {
            int code = table.keys[p][r];
            const char *name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName((SDL_Scancode)code) : "";
            std::snprintf(line, sizeof line, "%-7s = %s", kRows[r].name, name && *name ? name : "None");
            rows.push_back(keybinds_row(p, kRows[r].name, line));
        }
    return rows;
}

// A new file: the header, then each player's default keys, a blank line
// after each section.
const SettingsFormat &key_file_format() {
    static const std::string kNewFile = [] {
        KeyTable defaults;
        read_text("", 0, &defaults);
        std::string text = kHeader;
        const std::vector<SettingsRow> rows = rows_of(defaults);
        for (size_t i = 0; i < rows.size(); i++) {
            if (i % DEFAULT_KEYS_ROWS == 0) text += "[" + rows[i].section + "]\n";
            text += rows[i].line + "\n";
            if (i % DEFAULT_KEYS_ROWS == DEFAULT_KEYS_ROWS - 1) text += "\n";
        }
        return text;
    }();
    static const SettingsFormat kFormat = [] {
        SettingsFormat format = keybinds_settings_format();
        format.new_file = kNewFile.c_str();
        return format;
    }();
    return kFormat;
}

// Applies the keys this run changed to the file as it is now (PlatformFileEdit).
int merge_changed_keys(void *, int status, const char *data, size_t size, char **out, size_t *out_size) {
    const std::string text = settings_merge(key_file_format(), status == PLATFORM_FILE_OK ? std::string(data, size) : "",
                                            g_keys.baseline, rows_of(g_keys.table), g_keys.fill);
    *out = malloc_copy(text);
    if (!*out) return -1;
    *out_size = text.size();
    return 1;
}

}  // namespace

void default_keys_open(const char *config_path, const char *keybinds_path) {
    read_text("", 0, &g_keys.table);
    g_keys.baseline.clear();
    g_keys.fill.clear();
    g_keys.blocked = false;
    std::snprintf(g_keys.path, sizeof g_keys.path, "keybinds.ini");
    if (keybinds_path && *keybinds_path && std::strlen(keybinds_path) < sizeof g_keys.path) {
        std::snprintf(g_keys.path, sizeof g_keys.path, "%s", keybinds_path);
    } else if (config_path) {
        const char *slash = std::strrchr(config_path, '/');
        const char *back = std::strrchr(config_path, '\\');
        if (back && (!slash || back > slash)) slash = back;
        size_t folder = slash ? (size_t)(slash - config_path + 1) : 0;
        if (folder > 0 && folder + std::strlen("keybinds.ini") < sizeof g_keys.path)
            std::snprintf(g_keys.path, sizeof g_keys.path, "%.*skeybinds.ini", (int)folder, config_path);
    }
    char *data = nullptr;
    size_t size = 0;
    int status = platform_read_regular_file(g_keys.path, 1 << 20, &data, &size);
    if (status == PLATFORM_FILE_MISSING) {
        default_keys_save();
        return;
    }
    if (status != PLATFORM_FILE_OK) {
        g_keys.blocked = true;
        std::printf("[Keybinds] Cannot open %s (%s); it is kept and the default keys are used\n", shown_path().c_str(),
                    platform_file_status_text(status));
        std::fflush(stdout);
        return;
    }
    read_text(data, size, &g_keys.table);
    g_keys.baseline = rows_of(g_keys.table);
    g_keys.fill = settings_keys_absent(key_file_format(), std::string(data, size), g_keys.baseline);
    std::free(data);
    std::printf("[Keybinds] Loaded %s\n", shown_path().c_str());
    std::fflush(stdout);
}

int default_keys_get(int player, int row) {
    if (row < 0 || row >= DEFAULT_KEYS_ROWS) return 0;
    return g_keys.table.keys[player_index(player)][row];
}

int default_keys_default(int row) { return row >= 0 && row < DEFAULT_KEYS_ROWS ? kRows[row].default_code : 0; }

void default_keys_set(int player, int row, int code) {
    if (row < 0 || row >= DEFAULT_KEYS_ROWS) return;
    g_keys.table.keys[player_index(player)][row] = code;
}

void default_keys_reset_player(int player) { reset(g_keys.table.keys[player_index(player)]); }

int default_keys_save(void) {
    if (!g_keys.path[0]) std::snprintf(g_keys.path, sizeof g_keys.path, "keybinds.ini");
    if (g_keys.blocked) {
        std::printf("[Keybinds] %s could not be read; it is kept and the change is not written\n",
                    shown_path().c_str());
        std::fflush(stdout);
        return 0;
    }
    int stage = 0;
    if (platform_update_file_atomic(g_keys.path, 1 << 20, merge_changed_keys, nullptr, &stage) != PLATFORM_FILE_OK) {
        char held[8400] = "";
        if (stage == PLATFORM_WRITE_HELD) {
            platform_write_held_line(shown_path().c_str(), held, sizeof held);
            platform_note_held_changes(key_file_format(), g_keys.baseline, rows_of(g_keys.table));
        }
        if (held[0]) std::printf("[Keybinds] %s\n", held);
        else std::printf("[Keybinds] Cannot write %s\n", shown_path().c_str());
        std::fflush(stdout);
        return 0;
    }
    platform_note_held_published(g_keys.path, key_file_format(), g_keys.baseline, rows_of(g_keys.table));
    g_keys.baseline = rows_of(g_keys.table);
    g_keys.fill.clear();
    std::printf("[Keybinds] Wrote %s\n", shown_path().c_str());
    std::fflush(stdout);
    return 1;
}

const char *default_keys_path(void) { return g_keys.path[0] ? g_keys.path : "keybinds.ini"; }

