// NES keybinds.ini, Genesis settings.ini and Game Boy runtime_prefs.ini.
// Only regular files are read; a missing NES file gets the whole default
// file, and a file that exists but cannot be read is never written (the
// defaults serve, and the message names the file).
#include "launcher/core/cart_key_files.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ini_reader.h"
#include "base/ini_unclosed.h"
#include "base/text.h"
#include "launcher/core/config_exchange.h"
#include "launcher/core/default_keys.h"
#include "launcher/core/keybinds_file.h"
#include "platform/platform_file.h"

namespace {

// ------------------------------------------------------------ shared

std::string lower(std::string s) {
    for (char &c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// The file whole. 1 read, 0 missing, -1 exists but cannot be read (named in
// a message).
int read_text(const std::string &path, std::string *text, const char *tag) {
    // On a good read the bytes are copied into text and the buffer is then released with
    // std::free, so nothing is left for the caller to own. On 0 and -1 text stays as the caller
    // passed it.
    char *data = nullptr;
    size_t size = 0;
    int status = platform_read_regular_file(path.c_str(), 4u << 20, &data, &size);
    if (status == PLATFORM_FILE_MISSING) return 0;
    if (status != PLATFORM_FILE_OK) {
        std::fprintf(stderr, "%s Cannot open %s (%s); it is kept and the defaults are used\n", tag, path.c_str(),
                     platform_file_status_text(status));
        return -1;
    }
    text->assign(data, size);
    std::free(data);
    return 1;
}

// The file's lines without CR and LF, for a save that rewrites some of them;
// a last piece after the final line end counts only when it is not empty.
int read_lines(const std::string &path, std::vector<std::string> *lines, const char *tag) {
    std::string text;
    // The status is handed on unchanged, so a saving caller can tell a missing file (0, start from
    // no lines) from an unreadable one (-1, write nothing).
    int read = read_text(path, &text, tag);
    for (std::string &line : split_lines(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(line);
    }
    return read;
}

// The file's text through the shared reader: each line cut at max_bytes and
// trimmed (a CR ending goes with the trim), '#' and ';' comment lines left
// out; visit(line) sees the others in file order.
template <typename Visit>
void read_content(const std::string &text, size_t max_bytes, Visit visit) {
    const IniOptions options = {"#;", nullptr, nullptr, nullptr, max_bytes, 0};
    // The lambda captures nothing, so it can serve as a plain callback; the visitor travels
    // through the void pointer instead. It is the address of this function's own parameter, valid
    // until read_content returns.
    ini_read(text.data(), text.size(), &options, [](IniLine *line, void *context) {
        if (line->kind != INI_LINE_BLANK) (*static_cast<Visit *>(context))(line);
        return 1;
    }, &visit);
}

// Ends the last line with LF as well. read_lines drops the empty piece after that final LF, so
// loading and saving again does not add a blank line at the end.
void write_lines(const std::string &path, const std::vector<std::string> &lines, const char *tag) {
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    if (platform_write_file_atomic(path.c_str(), text.data(), text.size()) != PLATFORM_FILE_OK)
        std::fprintf(stderr, "%s Cannot write %s\n", tag, path.c_str());
}

// The line (after blanks) starts with key, then blanks and "=".
bool line_sets_key(const std::string &line, const std::string &key) {
    // For the key "key.A" the line "  key.A = 29" matches: at skips two blanks, then the key, then
    // one blank, and stands on '='. "key.AB = 1" fails because 'B' follows the key, and "#key.A =
    // 29" fails on its first character.
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0) return false;
    at += key.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
    return at < line.size() && line[at] == '=';
}

// Tells where a section ends when lines are edited in place. The '[' after leading blanks is
// enough; no closing bracket is looked for.
bool is_header_line(const std::string &line) {
    size_t at = line.find_first_not_of(" \t");
    return at != std::string::npos && line[at] == '[';
}

// Code 0, a code outside SDL's table and a scancode that SDL has no name for (it returns an empty
// string) all become "None", so the files never get an entry with an empty name.
std::string key_name(int code) {
    const char *name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName((SDL_Scancode)code) : "";
    return name && *name ? name : "None";
}

// strtol stops at the first character that is no digit, so "2:-" gives 2, which the axis entries
// rely on. Text without a leading number gives 0.
int parse_number(const std::string &text) { return (int)std::strtol(text.c_str(), nullptr, 10); }

// ------------------------------------------------------------ NES

const char *const kNesButtons[NES_BUTTONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// SDL scancodes in the order of kNesButtons, so 82 belongs to "up" and 29 to "a". There are rows
// for two players only; nes_defaults_player must not index further.
const int kNesDefaults[2][NES_BUTTONS] = {{82, 81, 80, 79, 29, 27, 40, 49}, {26, 22, 4, 7, 14, 15, 49, 229}};
// The order the written file lists a player's keys in.
const int kNesWriteOrder[NES_BUTTONS] = {4, 5, 7, 6, 0, 1, 2, 3};
// These strings are the key names in the [camera] section, and their positions are the key indexes
// of nes_camera_get and nes_camera_set. kCameraDefaults runs parallel, so look_up goes with 96 and
// toggle with 98; change both tables together.
const char *const kCameraKeys[NES_CAMERA_KEYS] = {"look_up",   "look_down",  "look_left",      "look_right",
                                                  "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                                  "sprite_smaller", "sprite_larger", "reset",   "toggle"};
const int kCameraDefaults[NES_CAMERA_KEYS] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

// The one NES table in memory, valid for the file in path. loaded and path together decide whether
// it can be reused. blocked marks a file that exists but could not be read: changes then stay in
// memory. camera_present records which camera keys the file held, so that a load can add the
// others.
struct NesKeys {
    int keys[NES_PLAYERS][NES_BUTTONS];
    int camera[NES_CAMERA_KEYS];
    bool camera_present[NES_CAMERA_KEYS];
    bool mouse = true, crosshair = true;
    bool loaded = false, blocked = false;
    std::string path;
} g_nes;

std::string nes_path(const char *path) { return path && *path ? path : "keybinds.ini"; }

void nes_defaults_player(int p) {
    // Players 3 and 4 have no default row and start with code 0, which is written as "None".
    for (int b = 0; b < NES_BUTTONS; b++) g_nes.keys[p][b] = p < 2 ? kNesDefaults[p][b] : 0;
}

// Builds the text from g_nes, so path, key defaults, camera defaults and Zapper flags must be set
// before the call. Only players 1 and 2 get a section; one for player 3 or 4 comes with the first
// nes_write_player_key for that player.
void nes_write_default_file() {
    std::string t =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
        "\n";
    for (int p = 0; p < 2; p++) {
        t += "[player" + std::to_string(p + 1) + "]\n";
        // The write order 4, 5, 7, 6, 0, 1, 2, 3 gives a, b, select, start, up, down, left, right.
        // Player 1 thus begins with "a = Z", from button 4 and scancode 29.
        for (int i : kNesWriteOrder) t += std::string(kNesButtons[i]) + " = " + key_name(g_nes.keys[p][i]) + "\n";
        t += "\n";
    }
    t += "[zapper]\n"
         "# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    t += std::string("mouse = ") + (g_nes.mouse ? "true" : "false") + "\n";
    t += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    t += std::string("crosshair = ") + (g_nes.crosshair ? "true" : "false") + "\n\n";
    t += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int k = 0; k < NES_CAMERA_KEYS; k++) t += std::string(kCameraKeys[k]) + " = " + key_name(g_nes.camera[k]) + "\n";
    t += "\n"
         "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
         "\n";
    // Fixed text, not taken from g_nes. nes_keys_load skips the entries of a [gamepad1] or
    // [gamepad2] section, so nothing here depends on these values after they are written.
    for (int n = 1; n <= 2; n++)
        t += "[gamepad" + std::to_string(n) +
             "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
             "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    if (platform_write_file_atomic(g_nes.path.c_str(), t.data(), t.size()) != PLATFORM_FILE_OK)
        std::fprintf(stderr, "[Keybinds] Cannot write %s\n", g_nes.path.c_str());
}

void nes_ensure(const char *path) {
    // The table holds one file at a time. A call with another path loads that file over it, while
    // a null or empty path counts as "keybinds.ini" and matches a table loaded under that name.
    if (!g_nes.loaded || g_nes.path != nes_path(path)) nes_keys_load(path);
}

// keybinds.ini as nes_keys_load reads it: config.ini's lines, but '#' and
// ';' start comment lines and nothing else, a line is cut at 255 bytes and
// a header without its ']' names what follows its '['; a later line of a
// key wins.
const SettingsFormat &nes_keys_format() {
    // Comment marks and the 255 byte cut must equal what nes_keys_load passes to read_content, or
    // a save could see other lines than the load did. The format keeps a pointer to this object,
    // hence static.
    static const IniOptions kLines = {"#;", nullptr, nullptr, nullptr, 255, 0};
    static const SettingsFormat kFormat = [] {
        SettingsFormat format = config_ini_format();
        format.lines = &kLines;
        // The capture copies the original classify before the assignment replaces it, so rows is
        // the config.ini rule and not this wrapper calling itself. Section lines are answered here
        // so that "[player1" without its bracket names the same section for a save as for a load.
        format.classify = [rows = format.classify](IniLine &line, const std::string &section) {
            if (line.kind != INI_LINE_SECTION) return rows(line, section);
            return SettingsLine{SettingsLine::section, ini_section_text_unclosed(line)};
        };
        return format;
    }();
    return kFormat;
}

// One key written in place; nothing while the file is kept unread.
void nes_write_key(const char *section, const char *key, const std::string &value) {
    if (!g_nes.blocked) ini_set_value(nes_keys_format(), g_nes.path.c_str(), section, key, value.c_str());
}

// Takes the code from g_nes, so the caller stores the new value first. Player 0 goes to [player1],
// as the section names count from 1.
void nes_write_player_key(int player, int button) {
    std::string section = "player" + std::to_string(player + 1);
    nes_write_key(section.c_str(), kNesButtons[button], key_name(g_nes.keys[player][button]));
}

// ------------------------------------------------------------ Genesis

const char *const kGenesisButtons[GENESIS_BUTTONS] = {"Up", "Down", "Left", "Right", "A", "B",
                                                      "C",  "Start", "X",   "Y",     "Z", "Mode"};
const int kGenesisKeys[2][GENESIS_BUTTONS] = {{82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
                                              {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56}};
const int kGenesisPadButtons[GENESIS_BUTTONS] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// Same scheme as the NES table: loaded and path decide on reuse, and blocked stops
// genesis_write_player while memory still changes.
struct GenesisKeys {
    int keys[GENESIS_PLAYERS][GENESIS_BUTTONS];
    GenesisPadEntry pads[GENESIS_PLAYERS][GENESIS_BUTTONS];
    bool loaded = false, blocked = false;
    std::string path;
} g_genesis;

std::string genesis_path(const char *path) { return path && *path ? path : "settings.ini"; }

void genesis_defaults_player(int p) {
    for (int b = 0; b < GENESIS_BUTTONS; b++) {
        // Keyboard defaults exist for two players, the others get 0. The pad defaults below are
        // the same for all four players.
        g_genesis.keys[p][b] = p < 2 ? kGenesisKeys[p][b] : 0;
        g_genesis.pads[p][b] = GenesisPadEntry{1, kGenesisPadButtons[b], 0};
    }
}

void genesis_ensure(const char *path) {
    if (!g_genesis.loaded || g_genesis.path != genesis_path(path)) genesis_keys_load(path);
}

// The inverse of the pad parsing in genesis_keys_load: type 1 with number 11 gives "button:11",
// type 2 with number 3 and direction -1 gives "axis:3:-". Other types give "none". Even the
// longest int fits the 48 bytes.
std::string genesis_entry_text(const GenesisPadEntry &e) {
    char text[48];
    if (e.type == 1)
        std::snprintf(text, sizeof text, "button:%d", e.number);
    else if (e.type == 2)
        std::snprintf(text, sizeof text, "axis:%d:%c", e.number, e.direction < 0 ? '-' : '+');
    else
        std::snprintf(text, sizeof text, "none");
    return text;
}

// Rewrites one player's section in place, or appends it.
void genesis_write_player(int p) {
    if (g_genesis.blocked) return;
    std::vector<std::string> lines;
    // The file is read again at every save, so lines changed on disk since the load are kept where
    // this player's entries do not replace them. A missing file gives no lines and is created with
    // this section alone; a read failure ends the save before anything is written.
    if (read_lines(g_genesis.path, &lines, "[Keybinds]") < 0) return;
    // All twelve key lines and twelve pad lines of the player are prepared, even when one binding
    // changed, so a save also fills in entries the section lacks.
    std::vector<std::pair<std::string, std::string>> wanted;  // key, whole line
    for (int b = 0; b < GENESIS_BUTTONS; b++) {
        std::string key = std::string("key.") + kGenesisButtons[b];
        wanted.push_back({key, key + " = " + std::to_string(g_genesis.keys[p][b])});
    }
    for (int b = 0; b < GENESIS_BUTTONS; b++) {
        std::string key = std::string("pad.") + kGenesisButtons[b];
        wanted.push_back({key, key + " = " + genesis_entry_text(g_genesis.pads[p][b])});
    }
    std::string header = "[input.p" + std::to_string(p + 1) + "]";
    // lines.size() stands for "no such section". The closing bracket is part of header, so the
    // comparison needs the complete "[input.p1]"; text after it does not matter.
    size_t start = lines.size();
    for (size_t i = 0; i < lines.size(); i++) {
        size_t at = lines[i].find_first_not_of(" \t");
        if (at != std::string::npos && lines[i].compare(at, header.size(), header) == 0) {
            start = i;
            break;
        }
    }
    if (start == lines.size()) {
        // Sets a blank line between the new section and the text before it, unless the file is
        // empty or already ends in a blank line.
        if (!lines.empty() && !lines.back().empty()) lines.push_back("");
        lines.push_back(header);
        for (const auto &w : wanted) lines.push_back(w.second);
    } else {
        for (const auto &w : wanted) {
            // Searched again for every entry, because an insert in an earlier round moves the end
            // of the section down by one.
            size_t end = start + 1;
            while (end < lines.size() && !is_header_line(lines[end])) end++;
            // end doubles as "not found". last_filled starts at the header, so a section without
            // content gets its first entry directly below the header.
            size_t found = end, last_filled = start;
            for (size_t i = start + 1; i < end; i++) {
                if (lines[i].find_first_not_of(" \t") != std::string::npos) last_filled = i;
                if (found == end && line_sets_key(lines[i], w.first)) found = i;
            }
            if (found != end)
                lines[found] = w.second;
            else
                lines.insert(lines.begin() + (long)last_filled + 1, w.second);
        }
    }
    write_lines(g_genesis.path, lines, "[Keybinds]");
}

bool genesis_in_range(int player, int button) {
    return player >= 0 && player < GENESIS_PLAYERS && button >= 0 && button < GENESIS_BUTTONS;
}

// ------------------------------------------------------------ Game Boy

const char *const kGbButtons[GB_BUTTONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Two scancodes per button, slot 0 first. Start has 0 in slot 1, so it has no second key by
// default. The non-zero codes are all different, so the defaults satisfy the rule that
// gb_remove_duplicates enforces.
const int kGbDefaults[GB_BUTTONS][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};

struct GbKeys {
    int keys[GB_BUTTONS][2];
    bool loaded = false, blocked = false;
    std::string path;
} g_gb;

std::string gb_path(const char *path) { return path && *path ? path : "runtime_prefs.ini"; }

// Builds the key as the file spells it, for loading and saving alike: button 0, slot 1 is
// "keyboard.up.1".
std::string gb_key(int button, int slot) { return std::string("keyboard.") + kGbButtons[button] + "." + std::to_string(slot); }

void gb_defaults() {
    for (int b = 0; b < GB_BUTTONS; b++)
        for (int s = 0; s < 2; s++) g_gb.keys[b][s] = kGbDefaults[b][s];
}

void gb_ensure(const char *path) {
    if (!g_gb.loaded || g_gb.path != gb_path(path)) gb_keys_load(path);
}

// Every non-zero code stays in one place: the first holder that chose it
// over its own default keeps it, else the first holder.
void gb_remove_duplicates() {
    // Walks slot 0 of all buttons before slot 1: i = 4 is a, slot 0, and i = 12 is a, slot 1.
    // "First holder" is meant in this order.
    int order[2 * GB_BUTTONS][2];
    for (int i = 0; i < 2 * GB_BUTTONS; i++) {
        order[i][0] = i % GB_BUTTONS;
        order[i][1] = i / GB_BUTTONS;
    }
    for (int i = 0; i < 2 * GB_BUTTONS; i++) {
        int code = g_gb.keys[order[i][0]][order[i][1]];
        if (code == 0) continue;
        int owner = -1, holders = 0;
        for (int j = 0; j < 2 * GB_BUTTONS; j++) {
            int b = order[j][0], s = order[j][1];
            if (g_gb.keys[b][s] != code) continue;
            holders++;
            // If the file sets keyboard.a.1 to key:82 and leaves Up alone, code 82 sits at i = 0
            // (up, its default) and i = 12 (a, default 13). The entry at 12 was chosen, so it
            // becomes the owner and Up's slot 0 is set to 0.
            if (owner < 0 && kGbDefaults[b][s] != code) owner = j;
        }
        if (holders < 2) continue;
        if (owner < 0) owner = i;  // i is the first holder
        for (int j = 0; j < 2 * GB_BUTTONS; j++)
            if (j != owner && g_gb.keys[order[j][0]][order[j][1]] == code) g_gb.keys[order[j][0]][order[j][1]] = 0;
    }
}

// Writes all sixteen slots, since one change can also clear another slot. Lines with other keys
// stay as they are.
void gb_write() {
    if (g_gb.blocked) return;
    std::vector<std::string> lines;
    if (read_lines(g_gb.path, &lines, "[Keybinds]") < 0) return;
    for (int b = 0; b < GB_BUTTONS; b++)
        for (int s = 0; s < 2; s++) {
            std::string key = gb_key(b, s);
            int code = g_gb.keys[b][s];
            // An empty slot is written as "none" and not left out; without the line the next load
            // would bring the default back.
            std::string line = code ? key + "=key:" + std::to_string(code) : key + "=none";
            bool replaced = false;
            for (std::string &l : lines)
                if (line_sets_key(l, key)) {
                    l = line;
                    replaced = true;
                    break;
                }
            // A missing entry can go at the very end, below any section, because gb_keys_load
            // takes entries without regard to sections.
            if (!replaced) lines.push_back(line);
        }
    write_lines(g_gb.path, lines, "[Keybinds]");
}

}  // namespace

// ------------------------------------------------------------ NES

void nes_keys_load(const char *path) {
    g_nes.path = nes_path(path);
    // Set before the read, so a file that cannot be read is not tried again on each get. It is
    // read again after a load call, a change of path or cart_key_files_reset_for_test.
    g_nes.loaded = true;
    g_nes.blocked = false;
    g_nes.mouse = g_nes.crosshair = true;
    // Defaults go in first and the file is laid over them, so an entry the file lacks keeps its
    // default.
    for (int p = 0; p < NES_PLAYERS; p++) nes_defaults_player(p);
    for (int k = 0; k < NES_CAMERA_KEYS; k++) {
        g_nes.camera[k] = kCameraDefaults[k];
        g_nes.camera_present[k] = false;
    }
    std::string text;
    int read = read_text(g_nes.path, &text, "[Keybinds]");
    if (read < 0) {
        g_nes.blocked = true;
        // Leaves before the camera step below, with blocked set so that later changes do not touch
        // the file.
        return;
    }
    if (read == 0) {
        nes_write_default_file();
        return;
    }
    enum { NONE, ZAPPER, CAMERA } group = NONE;
    int player = -1;
    read_content(text, 255, [&](IniLine *line) {
        if (line->kind == INI_LINE_SECTION) {
            std::string name = lower(ini_section_text_unclosed(*line));
            // Both are cleared at every header, so the entries of an unknown section are ignored
            // and do not fall to the section before it. "player5" and "player12" count as unknown:
            // the name must be seven characters with a digit from 1 to 4.
            player = -1;
            group = NONE;
            if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '4')
                player = name[6] - '1';
            else if (name == "zapper")
                group = ZAPPER;
            else if (name == "camera")
                group = CAMERA;
            return;
        }
        if (!ini_split_entry(line)) return;
        // Section and key names are lowered, so "[Player1]" and "A = Z" are accepted.
        std::string key = lower(line->key), value = line->value;
        if (player >= 0) {
            for (int b = 0; b < NES_BUTTONS; b++)
                if (key == kNesButtons[b]) g_nes.keys[player][b] = key_name_to_code(value.c_str());
        } else if (group == CAMERA) {
            for (int k = 0; k < NES_CAMERA_KEYS; k++)
                if (key == kCameraKeys[k]) {
                    g_nes.camera[k] = key_name_to_code(value.c_str());
                    g_nes.camera_present[k] = true;
                }
        } else if (group == ZAPPER) {
            std::string v = lower(value);
            // Any other value, an empty one included, turns the option off. A missing line leaves
            // it on, as set before the read.
            bool on = v == "true" || v == "1" || v == "yes";
            if (key == "mouse") g_nes.mouse = on;
            if (key == "crosshair") g_nes.crosshair = on;
        }
    });
    // A file from before the camera keys gains them.
    for (int k = 0; k < NES_CAMERA_KEYS; k++)
        if (!g_nes.camera_present[k]) {
            nes_write_key("camera", kCameraKeys[k], key_name(g_nes.camera[k]));
            g_nes.camera_present[k] = true;
        }
}

int nes_keys_get(const char *path, int player, int button) {
    // The range is tested before nes_ensure, so a bad index neither loads nor creates a file. The
    // 0 returned is also the value of an unbound button.
    if (player < 0 || player >= NES_PLAYERS || button < 0 || button >= NES_BUTTONS) return 0;
    nes_ensure(path);
    return g_nes.keys[player][button];
}

void nes_keys_set(const char *path, int player, int button, int code) {
    if (player < 0 || player >= NES_PLAYERS || button < 0 || button >= NES_BUTTONS) return;
    nes_ensure(path);
    // Memory changes before the write, because nes_write_player_key reads the code from the table.
    // The same code may stay on other buttons; unlike the Game Boy setter, nothing is cleared.
    g_nes.keys[player][button] = code;
    nes_write_player_key(player, button);
}

// Rewrites the player's eight keys one by one and leaves the rest of the file. For players 3 and 4
// this means "None" for every button.
void nes_keys_reset_player(const char *path, int player) {
    if (player < 0 || player >= NES_PLAYERS) return;
    nes_ensure(path);
    nes_defaults_player(player);
    for (int b = 0; b < NES_BUTTONS; b++) nes_write_player_key(player, b);
}

int nes_camera_get(const char *path, int key) {
    if (key < 0 || key >= NES_CAMERA_KEYS) return 0;
    nes_ensure(path);
    return g_nes.camera[key];
}

void nes_camera_set(const char *path, int key, int code) {
    if (key < 0 || key >= NES_CAMERA_KEYS) return;
    nes_ensure(path);
    g_nes.camera[key] = code;
    nes_write_key("camera", kCameraKeys[key], key_name(code));
}

void nes_camera_reset(const char *path) {
    nes_ensure(path);
    for (int k = 0; k < NES_CAMERA_KEYS; k++) {
        g_nes.camera[k] = kCameraDefaults[k];
        nes_write_key("camera", kCameraKeys[k], key_name(g_nes.camera[k]));
    }
}

void nes_zapper_get(const char *path, int *mouse, int *crosshair) {
    nes_ensure(path);
    // Either pointer may be null when the caller wants just one of the two flags, which come out
    // as 0 or 1.
    if (mouse) *mouse = g_nes.mouse;
    if (crosshair) *crosshair = g_nes.crosshair;
}

void nes_zapper_set(const char *path, int mouse, int crosshair) {
    nes_ensure(path);
    g_nes.mouse = mouse != 0;
    g_nes.crosshair = crosshair != 0;
    nes_write_key("zapper", "mouse", g_nes.mouse ? "true" : "false");
    nes_write_key("zapper", "crosshair", g_nes.crosshair ? "true" : "false");
}

// ------------------------------------------------------------ Genesis

void genesis_keys_load(const char *path) {
    g_genesis.path = genesis_path(path);
    g_genesis.loaded = true;
    g_genesis.blocked = false;
    for (int p = 0; p < GENESIS_PLAYERS; p++) genesis_defaults_player(p);
    std::string text;
    int read = read_text(g_genesis.path, &text, "[Keybinds]");
    if (read < 0) g_genesis.blocked = true;
    // A missing settings.ini is not created here, unlike keybinds.ini; the defaults serve until
    // the first set or reset writes a section.
    if (read <= 0) return;
    int player = -1;
    read_content(text, 511, [&](IniLine *line) {
        if (line->kind == INI_LINE_SECTION) {
            if (!line->closed) return;  // no complete header: the section goes on
            std::string name = ini_section_text(*line, "");
            // Accepts "input.p1" to "input.p4" and turns the last digit into player 0 to 3. Any
            // other closed header gives -1, and its entries are skipped.
            player = name.size() == 8 && name.compare(0, 7, "input.p") == 0 && name[7] >= '1' && name[7] <= '4'
                         ? name[7] - '1'
                         : -1;
            return;
        }
        if (player < 0 || !ini_split_entry(line)) return;
        std::string key = line->key, value = line->value;
        bool is_key = key.compare(0, 4, "key.") == 0, is_pad = key.compare(0, 4, "pad.") == 0;
        // The part after the four-character prefix must match a button name exactly, case
        // included. Other keys give -1 and are passed over.
        int b = is_key || is_pad ? genesis_button_index(key.c_str() + 4) : -1;
        if (b < 0) return;
        if (is_key) {
            g_genesis.keys[player][b] = parse_number(value);
            return;
        }
        // Starts as "none", so a value that is neither button nor axis unbinds the pad entry
        // instead of leaving its default.
        GenesisPadEntry e{0, 0, 0};
        if (value.compare(0, 7, "button:") == 0) {
            e = GenesisPadEntry{1, parse_number(value.substr(7)), 0};
        } else if (value.compare(0, 5, "axis:") == 0) {
            size_t last = value.rfind(':');
            // For "axis:2:-" the last colon is at 6 and '-' follows, so the entry is axis 2,
            // direction -1. "axis:2" has its last colon at 4, followed by '2', and gets +1.
            bool minus = last + 1 < value.size() && value[last + 1] == '-';
            e = GenesisPadEntry{2, parse_number(value.substr(5)), minus ? -1 : 1};
        }
        g_genesis.pads[player][b] = e;
    });
}

int genesis_key_get(const char *path, int player, int button) {
    if (!genesis_in_range(player, button)) return 0;
    genesis_ensure(path);
    return g_genesis.keys[player][button];
}

GenesisPadEntry genesis_pad_get(const char *path, int player, int button) {
    if (!genesis_in_range(player, button)) return GenesisPadEntry{0, 0, 0};
    genesis_ensure(path);
    return g_genesis.pads[player][button];
}

void genesis_key_set(const char *path, int player, int button, int code) {
    if (!genesis_in_range(player, button)) return;
    genesis_ensure(path);
    g_genesis.keys[player][button] = code;
    genesis_write_player(player);
}

void genesis_pad_set(const char *path, int player, int button, int type, int number, int direction) {
    if (!genesis_in_range(player, button)) return;
    genesis_ensure(path);
    // Brings the entry into the form the file can hold: an unknown type becomes 0, 0, 0, a button
    // loses its direction, and an axis with direction 0 counts as +1.
    GenesisPadEntry e{type == 1 || type == 2 ? type : 0, type == 1 || type == 2 ? number : 0, 0};
    if (e.type == 2) e.direction = direction < 0 ? -1 : 1;
    g_genesis.pads[player][button] = e;
    genesis_write_player(player);
}

// Restores the keys and the pad entries of the player together and saves the section once.
void genesis_reset_player(const char *path, int player) {
    if (player < 0 || player >= GENESIS_PLAYERS) return;
    genesis_ensure(path);
    genesis_defaults_player(player);
    genesis_write_player(player);
}

int genesis_button_index(const char *name) {
    if (!name) return -1;
    for (int b = 0; b < GENESIS_BUTTONS; b++)
        if (!std::strcmp(name, kGenesisButtons[b])) return b;
    return -1;
}

// ------------------------------------------------------------ Game Boy

void gb_keys_load(const char *path) {
    g_gb.path = gb_path(path);
    g_gb.loaded = true;
    g_gb.blocked = false;
    gb_defaults();
    std::string text;
    int read = read_text(g_gb.path, &text, "[Keybinds]");
    // There is no early return: after a failed or missing read text is empty, the loop below sees
    // no lines and the defaults stand. No file is created by the load.
    if (read < 0) g_gb.blocked = true;
    // Every line with a '=' is an entry, whatever section holds it.
    read_content(text, 255, [&](IniLine *line) {
        if (!ini_split_entry(line)) return;
        std::string key = line->key, value = line->value;
        for (int b = 0; b < GB_BUTTONS; b++)
            for (int s = 0; s < 2; s++) {
                if (key != gb_key(b, s)) continue;
                if (value.compare(0, 4, "key:") == 0) {
                    char *end = nullptr;
                    long code = std::strtol(value.c_str() + 4, &end, 10);
                    // The end test rejects "key:" without a number, and the range keeps codes to 0
                    // through 511, below SDL's limit of 512. A rejected value leaves the slot as
                    // it was, so "key:600" does not unbind it.
                    if (end != value.c_str() + 4 && code >= 0 && code <= 511) g_gb.keys[b][s] = (int)code;
                } else if (value == "none") {
                    g_gb.keys[b][s] = 0;
                }
            }
    });
    // Must come after the whole file is read, since a chosen code can clash with a default that no
    // line has replaced. The result stays in memory until the next save.
    gb_remove_duplicates();
}

int gb_key_get(const char *path, int button, int slot) {
    if (button < 0 || button >= GB_BUTTONS || slot < 0 || slot > 1) return 0;
    gb_ensure(path);
    return g_gb.keys[button][slot];
}

void gb_key_set(const char *path, int button, int slot, int code) {
    if (button < 0 || button >= GB_BUTTONS || slot < 0 || slot > 1 || code < 0 || code > 511) return;
    gb_ensure(path);
    // Clearing comes before the assignment, as the target slot may hold the code already. Giving
    // a, slot 1, the code 82 takes it from Up; code 0 skips the search, because many slots may be
    // empty at once.
    if (code)
        for (int b = 0; b < GB_BUTTONS; b++)
            for (int s = 0; s < 2; s++)
                if (g_gb.keys[b][s] == code) g_gb.keys[b][s] = 0;
    g_gb.keys[button][slot] = code;
    gb_write();
}

void gb_keys_reset(const char *path) {
    gb_ensure(path);
    gb_defaults();
    gb_write();
}

// Dropping loaded is enough: the next get or set runs the load, which sets path, blocked and the
// table anew. Files on disk are not touched.
void cart_key_files_reset_for_test(void) {
    g_nes.loaded = false;
    g_genesis.loaded = false;
    g_gb.loaded = false;
}
