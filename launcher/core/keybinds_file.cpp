// keybinds.ini's line rules and key names. Only whole "[playerN]" names
// (1-8, exact letter case; a header without its ']' names what follows its
// '[') are players; what a caller does with the other
// sections is its own affair.
#include "launcher/core/keybinds_file.h"

#include <SDL.h>

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/ini_reader.h"
#include "base/ini_unclosed.h"

namespace {

// Lines hold up to 255 bytes: longer ones are cut there.
const IniOptions kKeybindsLines = {"#;", nullptr, nullptr, nullptr, 255, 0};

struct Reading {
    const KeybindsFileOps *ops;
    void *context;
    int player;
    bool wanted;
};

int player_of(const char *name, size_t length) {
    if (length != 7 || std::strncmp(name, "player", 6) || name[6] < '1' || name[6] > '8') return -1;
    return name[6] - '1';
}

// Splits a key line, the key in lower case.
bool split_key(IniLine *line) {
    if (!ini_split_entry(line)) return false;
    for (char *c = line->key; *c; c++) *c = (char)std::tolower((unsigned char)*c);
    return true;
}

// A value that sets a button: a key name, "None", or nothing.
bool names_key(const std::string &value) {
    return value.empty() || !strcasecmp(value.c_str(), "None") || key_name_to_code(value.c_str()) != 0;
}

std::string unquoted(const std::string &value) {
    const size_t n = value.size();
    if (n >= 2 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0]) return value.substr(1, n - 2);
    return value;
}

// The key a value names, as a player writes one: the name itself, or the
// name before a note that starts with '#' or ';' after a blank ("Z # run"),
// either of them between double or single quotes ("Z"). The names '#', ';',
// "'" and "Keypad #" stay names: a whole value that names a key is taken
// first, then the longest part before a note. A value that names nothing
// either way is handed on as it stands.
std::string key_value(const std::string &value) {
    std::vector<std::string> tries = {value};
    for (size_t at = value.size(); at-- > 1;)
        if ((value[at] == '#' || value[at] == ';') && (value[at - 1] == ' ' || value[at - 1] == '\t')) {
            size_t end = at;
            while (end > 0 && (value[end - 1] == ' ' || value[end - 1] == '\t')) end--;
            tries.push_back(value.substr(0, end));
        }
    for (const std::string &t : tries) {
        if (names_key(t)) return t;
        if (names_key(unquoted(t))) return unquoted(t);
    }
    return value;
}

int keybinds_line(IniLine *line, void *context) {
    Reading *r = static_cast<Reading *>(context);
    if (line->kind == INI_LINE_SECTION) {
        const std::string name = ini_section_text_unclosed(*line);
        r->player = player_of(name.c_str(), name.size());
        r->wanted = r->ops->section(r->player, r->context) != 0;
    }
    if (line->kind != INI_LINE_TEXT || !r->wanted || !split_key(line)) return 1;
    r->ops->key(r->player, line->key, key_value(line->value).c_str(), line->number, r->context);
    return 1;
}

// A player's row as the reader takes it, keyed by the player and the key.
SettingsLine keybinds_line_seen(IniLine &line, const std::string &section) {
    SettingsLine seen;
    if (line.kind == INI_LINE_SECTION) {
        seen.kind = SettingsLine::section;
        seen.name = ini_section_text_unclosed(line);
        return seen;
    }
    int player = player_of(section.c_str(), section.size());
    if (player < 0 || line.kind != INI_LINE_TEXT || !split_key(&line)) return seen;
    seen.kind = SettingsLine::row;
    seen.name = section + "\n" + line.key;
    return seen;
}

}  // namespace

const SettingsFormat &keybinds_settings_format() {
    static const SettingsFormat kFormat = {&kKeybindsLines, keybinds_line_seen, true, false, nullptr,
                                           SettingsFormat::gap_after, false, true};
    return kFormat;
}

SettingsRow keybinds_row(int player, const char *key, const std::string &line) {
    const std::string section = "player" + std::to_string(player + 1);
    return {section + "\n" + key, section, line};
}

void keybinds_file_read(const char *text, size_t size, const KeybindsFileOps *ops, void *context) {
    if (!ops || !ops->section || !ops->key) return;
    Reading r = {ops, context, -1, false};
    ini_read(text, size, &kKeybindsLines, keybinds_line, &r);
}

int key_name_to_code(const char *name) {
    if (!name || !*name) return 0;
    SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN) return sc;
    char lower[32];
    size_t i = 0;
    for (; name[i] && i < sizeof lower - 1; i++) lower[i] = (char)std::tolower((unsigned char)name[i]);
    lower[i] = 0;
    static const struct {
        const char *alias;
        int code;
    } kAliases[] = {{"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225},
                    {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},    {"backslash", 49}, {"escape", 41},
                    {"esc", 41},    {"backspace", 42}};
    for (const auto &a : kAliases)
        if (!std::strcmp(lower, a.alias)) return a.code;
    return 0;
}
