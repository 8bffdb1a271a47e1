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

#include "launcher/core/binding_capture.h"
#include "launcher/core/config_exchange.h"
#include "launcher/core/console_key_files.h"
#include "launcher/core/default_keys.h"
#include "launcher/core/player_input.h"
#include "platform/platform_file.h"

namespace {

struct ControlsPaths {
    std::string config;
    std::string bindings;
} g_paths;

const char *const kTokenDefaults[SNES_PAD_TOKENS] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                     "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Token position of each SNES profile action (Up, Down, Left, Right, A, B,
// X, Y, L, R, Start, Select).
const int kProfileToToken[SNES_PAD_TOKENS] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
const char *const kButtonTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                       "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

// Action-to-row maps of the default key file.
const int kRowMap[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
const int kGbaRowMap[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

const char *profile_id(const LauncherModel *m) { return m && m->profile && m->profile->id ? m->profile->id : ""; }
bool is_id(const LauncherModel *m, const char *id) { return !std::strcmp(profile_id(m), id); }

// The consoles with key files of their own; every other one uses the
// default keybinds.ini.
bool uses_default_keys(const LauncherModel *m) {
    static const char *const kOwnFiles[] = {"psx", "n64", "nes", "genesis", "gb", "gbc"};
    for (const char *id : kOwnFiles)
        if (is_id(m, id)) return false;
    return true;
}

int row_for_action(const LauncherModel *m, int action) {
    if (is_id(m, "gba")) return action >= 0 && action < 10 ? kGbaRowMap[action] : -1;
    return action >= 0 && action < 12 ? kRowMap[action] : -1;
}

int action_count(const LauncherModel *m) {
    int n = m->profile ? m->profile->button_count : 12;
    return n < 0 ? 0 : n > LAUNCHER_LABEL_ACTIONS ? LAUNCHER_LABEL_ACTIONS : n;
}

void copy_text(char *out, size_t size, const char *text) {
    if (out && size) std::snprintf(out, size, "%s", text ? text : "");
}

std::string read_config() {
    char *data = nullptr;
    size_t size = 0;
    std::string text;
    if (platform_read_regular_file(controls_config_path(), 4u << 20, &data, &size) == PLATFORM_FILE_OK) {
        text.assign(data, size);
        std::free(data);
    }
    return text;
}

// Calls visit(key, value) for each key line of the section (ignoring case),
// in file order, until it returns true.
template <typename Visit>
void walk_section(const std::string &text, const char *section, Visit visit) {
    bool inside = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t a = line.find_first_not_of(" \t");
        if (a == std::string::npos) continue;
        size_t b = line.find_last_not_of(" \t\r\n\v\f");
        line = line.substr(a, b - a + 1);
        if (line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            inside = !strcasecmp(name.c_str(), section);
            continue;
        }
        size_t eq = line.find('=');
        if (!inside || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        size_t k = key.find_last_not_of(" \t");
        key = k == std::string::npos ? "" : key.substr(0, k + 1);
        std::string value = line.substr(eq + 1);
        size_t v = value.find_first_not_of(" \t");
        value = v == std::string::npos ? "" : value.substr(v);
        if (visit(key, value)) return;
    }
}

std::string cut_comment(const std::string &value) {
    std::string v = value.substr(0, value.find('#'));
    size_t e = v.find_last_not_of(" \t");
    return e == std::string::npos ? "" : v.substr(0, e + 1);
}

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

void refresh_default_keys_player(LauncherModel *m, int player) {
    int p = player - 1;
    int n = action_count(m);
    char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES];
    bool snes = is_id(m, "snes");
    if (snes) controls_gamepad_map_in_profile_order(p, tokens);
    for (int a = 0; a < n; a++) {
        int row = row_for_action(m, a);
        controls_key_label(row < 0 ? 0 : default_keys_get(player, row), m->key_labels[p][a], sizeof m->key_labels[p][a]);
        if (snes && a < SNES_PAD_TOKENS)
            controls_gamepad_token_label(tokens[a], m->pad_labels[p][a], sizeof m->pad_labels[p][a]);
    }
}

// Control bytes in a written value (pad names come from devices) would
// break the line structure; they become spaces.
std::string clean_value(const char *value) {
    std::string v = value ? value : "";
    for (char &c : v)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = ' ';
    return v;
}

const char *bindings_or(const char *fallback) { return g_paths.bindings.empty() ? fallback : g_paths.bindings.c_str(); }

}  // namespace

const char *controls_config_path(void) { return g_paths.config.empty() ? "config.ini" : g_paths.config.c_str(); }

void controls_key_label(int code, char *out, size_t size) {
    if (code >= 513 && code <= 517) {
        if (out && size) std::snprintf(out, size, "Mouse%d", code - 512);
        return;
    }
    const char *name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName((SDL_Scancode)code) : "";
    copy_text(out, size, name && *name ? name : "(unbound)");
}

void controls_source_label(int type, int code, int direction, char *out, size_t size) {
    if (type == 1) {
        const char *name = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)code);
        copy_text(out, size, name && *name ? name : "(unbound)");
    } else if (type == 2) {
        const char *name = SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)code);
        char text[32];
        std::snprintf(text, sizeof text, "%s%c", name && *name ? name : "axis", direction >= 0 ? '+' : '-');
        copy_text(out, size, text);
    } else {
        copy_text(out, size, "(unbound)");
    }
}

void controls_load_bindings(LauncherModel *model, const char *config_ini_path, const char *bindings_path) {
    if (!model) return;
    g_paths.config = config_ini_path ? config_ini_path : "";
    g_paths.bindings = bindings_path ? bindings_path : "";
    if (uses_default_keys(model)) default_keys_open(config_ini_path, bindings_path);
    if (is_id(model, "psx")) psx_keys_load(bindings_or("keybinds.ini"));
    if (is_id(model, "n64")) n64_input_load(bindings_or("input.cfg"));
    controls_refresh_all_players(model);
    controls_load_hotkey_labels(model);
}

void controls_refresh_player(LauncherModel *model, int player) {
    if (!model || player < 1 || player > 8) return;
    if (uses_default_keys(model) && player <= 2) refresh_default_keys_player(model, player);
    int p = player - 1;
    if (is_id(model, "psx") && player <= PSX_KEY_PLAYERS)
        for (int a = 0; a < PSX_KEY_ACTIONS; a++) {
            controls_key_label(psx_keys_get(bindings_or("keybinds.ini"), p, a, 0), model->key_labels[p][a], 32);
            controls_key_label(psx_keys_get(bindings_or("keybinds.ini"), p, a, 1), model->alt_key_labels[p][a], 32);
        }
    if (is_id(model, "n64"))
        for (int a = 0; a < N64_INPUTS; a++) {
            N64Field f = n64_input_get(bindings_or("input.cfg"), 0, a, 0);
            n64_input_label(f.type, f.value, model->key_labels[p][a], 32);
        }
}

void controls_refresh_all_players(LauncherModel *model) {
    for (int p = 1; p <= 8; p++) controls_refresh_player(model, p);
}

void controls_set_key(LauncherModel *model, int player, int action, int code) {
    if (model && is_id(model, "psx")) return controls_set_key_in_slot(model, player, action, 0, code);
    if (model && is_id(model, "n64")) return controls_set_n64_source(model, player, action, 0, 1, code);
    if (!model || !uses_default_keys(model) || player < 1 || player > 2) return;
    if (action < 0 || action >= action_count(model)) return;
    int row = row_for_action(model, action);
    if (row < 0) return;
    default_keys_set(player, row, code);
    default_keys_save();
    controls_refresh_player(model, player);
}

void controls_set_key_in_slot(LauncherModel *model, int player, int action, int slot, int code) {
    if (!model || !is_id(model, "psx") || player < 1 || player > PSX_KEY_PLAYERS) return;
    if (action < 0 || action >= PSX_KEY_ACTIONS || slot < 0 || slot > 1) return;
    psx_keys_set(bindings_or("keybinds.ini"), player - 1, action, slot, code);
    controls_refresh_player(model, player);
}

void controls_set_n64_source(LauncherModel *model, int player, int action, int slot, int type, int value) {
    if (!model || !is_id(model, "n64") || player < 1 || player > 8 || action < 0 || action >= N64_INPUTS) return;
    if (slot < 0 || slot > 1) return;
    n64_input_set(bindings_or("input.cfg"), 0, action, slot, type == 1 ? N64_KEY : N64_NONE, type == 1 ? value : -1);
    controls_refresh_all_players(model);
}

// The NES camera keys live in the NES key file, which is not built yet.
void controls_set_camera_key(LauncherModel *, int, int) {}

const char *controls_set_pad_source(LauncherModel *model, int player, int action, int type, int code, int direction) {
    if (!model || player < 1 || player > 2 || !is_id(model, "snes")) return nullptr;
    if (!controls_set_snes_pad_source(model, player - 1, action, type, code, direction)) return nullptr;
    return model->pad_labels[player - 1][action];
}

void controls_reset_player(LauncherModel *model, int player) {
    if (model && is_id(model, "psx") && player >= 1 && player <= PSX_KEY_PLAYERS && !model->settings.Guid[player - 1][0]) {
        psx_keys_reset_player(bindings_or("keybinds.ini"), player - 1);
        return controls_refresh_player(model, player);
    }
    if (model && is_id(model, "n64") && player >= 1 && player <= 8 && model->settings.Source[player - 1] != 2) {
        n64_input_reset_device(bindings_or("input.cfg"), 0);
        return controls_refresh_all_players(model);
    }
    if (!model || !uses_default_keys(model) || player < 1 || player > 2) return;
    default_keys_reset_player(player);
    default_keys_save();
    if (is_id(model, "snes")) controls_reset_gamepad_map(player - 1);
    controls_refresh_player(model, player);
}

void controls_read_gamepad_map(int player, char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES]) {
    for (int i = 0; i < SNES_PAD_TOKENS; i++) copy_text(tokens[i], SNES_PAD_TOKEN_BYTES, kTokenDefaults[i]);
    std::string value;
    if (!lookup(read_config(), "GamepadMap", player == 1 ? "ControlsP2" : "Controls", &value)) return;
    value = cut_comment(value);
    size_t start = 0;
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

void controls_gamepad_map_in_profile_order(int player, char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES]) {
    char file_order[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES];
    controls_read_gamepad_map(player, file_order);
    for (int a = 0; a < SNES_PAD_TOKENS; a++) copy_text(tokens[a], SNES_PAD_TOKEN_BYTES, file_order[kProfileToToken[a]]);
}

int controls_write_gamepad_map(int player, const char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES]) {
    std::string value;
    for (int i = 0; i < SNES_PAD_TOKENS; i++) {
        if (i) value += ", ";
        value += tokens[i];
    }
    return ini_set_value(controls_config_path(), "GamepadMap", player == 1 ? "ControlsP2" : "Controls",
                         clean_value(value.c_str()).c_str());
}

void controls_reset_gamepad_map(int player) {
    char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES];
    for (int i = 0; i < SNES_PAD_TOKENS; i++) copy_text(tokens[i], SNES_PAD_TOKEN_BYTES, kTokenDefaults[i]);
    controls_write_gamepad_map(player, tokens);
}

int controls_set_snes_pad_source(LauncherModel *model, int player, int action, int type, int code, int direction) {
    if (player < 0 || player > 1 || action < 0 || action >= SNES_PAD_TOKENS) return 0;
    const char *token = nullptr;
    if (type == 1 && code >= 0 && code < 15) token = kButtonTokens[code];
    if (type == 2 && direction > 0 && code == SDL_CONTROLLER_AXIS_TRIGGERLEFT) token = "L2";
    if (type == 2 && direction > 0 && code == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) token = "R2";
    if (!token) return 0;
    char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES];
    controls_read_gamepad_map(player, tokens);
    copy_text(tokens[kProfileToToken[action]], SNES_PAD_TOKEN_BYTES, token);
    if (!controls_write_gamepad_map(player, tokens)) return 0;
    if (model) controls_gamepad_token_label(token, model->pad_labels[player][action], sizeof model->pad_labels[player][action]);
    return 1;
}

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
    copy_text(out, size, token);
}

int controls_read_controller_key(const char *guid, const char *key, char *out, size_t size) {
    if (out && size) out[0] = 0;
    if (!guid || !key) return 0;
    std::string value;
    std::string section = std::string("Controller.") + guid;
    if (!lookup(read_config(), section.c_str(), key, &value)) return 0;
    copy_text(out, size, value.c_str());
    return !value.empty();
}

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
    ini_set_value(controls_config_path(), "KeyMap", config_key, value[0] ? clean_value(value).c_str() : "None");
    copy_text(model->hotkey_labels[index], sizeof model->hotkey_labels[index], value[0] ? value : "(unbound)");
}

void controls_load_hotkey_labels(LauncherModel *model) {
    if (!model) return;
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++)
        copy_text(model->hotkey_labels[i], sizeof model->hotkey_labels[i], launcher_hotkey_default_label(i));
    bool seen[LAUNCHER_HOTKEY_COUNT] = {};
    walk_section(read_config(), "KeyMap", [&](const std::string &key, const std::string &raw) {
        for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
            if (seen[i] || strcasecmp(key.c_str(), launcher_hotkey_config_key(i))) continue;
            seen[i] = true;  // the first matching line wins
            std::string v = cut_comment(raw);
            bool unbound = v.empty() || !strcasecmp(v.c_str(), "None") || !strcasecmp(v.c_str(), "(unbound)");
            copy_text(model->hotkey_labels[i], sizeof model->hotkey_labels[i], unbound ? "(unbound)" : v.c_str());
        }
        return false;
    });
}

namespace {

bool snes_pad_player(const LauncherModel *m, int player) {
    return m && is_id(m, "snes") && player >= 1 && player <= 2 && m->settings.Guid[player - 1][0];
}

std::string controller_section(const LauncherModel *m, int player) {
    return std::string("Controller.") + m->settings.Guid[player - 1];
}

}  // namespace

void controls_apply_snes_pad(LauncherModel *model, int player) {
    if (!snes_pad_player(model, player)) return;
    int p = player - 1;
    const char *guid = model->settings.Guid[p];
    char value[256];
    if (controls_read_controller_key(guid, "Controls", value, sizeof value))
        ini_set_value(controls_config_path(), "GamepadMap", p == 1 ? "ControlsP2" : "Controls", clean_value(value).c_str());
    int deadzone = 10;
    if (controls_read_controller_key(guid, "Deadzone", value, sizeof value)) deadzone = std::atoi(value);
    model->settings.Deadzone[p] = deadzone < 0 ? 0 : deadzone > 100 ? 100 : deadzone;
    if (controls_read_controller_key(guid, "Name", value, sizeof value))
        copy_text(model->pad_name[p], sizeof model->pad_name[p], value);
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
    const char *path = controls_config_path();
    ini_set_value(path, section.c_str(), "Controls", clean_value(list.c_str()).c_str());
    int dz = model->settings.Deadzone[p] < 0 ? 0 : model->settings.Deadzone[p] > 100 ? 100 : model->settings.Deadzone[p];
    ini_set_value(path, section.c_str(), "Deadzone", std::to_string(dz).c_str());
    if (model->pad_name[p][0]) ini_set_value(path, section.c_str(), "Name", clean_value(model->pad_name[p]).c_str());
}

void controls_rename_snes_pad(LauncherModel *model, int player, const char *name) {
    if (!snes_pad_player(model, player) || !name) return;
    std::string section = controller_section(model, player);
    ini_set_value(controls_config_path(), section.c_str(), "Name", clean_value(name).c_str());
    ini_set_value(controls_config_path(), section.c_str(), "NameCustom", "1");
    copy_text(model->pad_name[player - 1], sizeof model->pad_name[player - 1], name);
}

void controls_forget_snes_pad(LauncherModel *model, int player) {
    if (!snes_pad_player(model, player)) return;
    std::string section = controller_section(model, player);
    for (const char *key : {"Controls", "Name", "Deadzone"}) ini_set_value(controls_config_path(), section.c_str(), key, "");
    ini_set_value(controls_config_path(), section.c_str(), "NameCustom", "0");
}

void controls_snes_auto_assign(LauncherModel *model, const ControlsConnectedPad *pads, int count) {
    if (!model || !is_id(model, "snes") || (!pads && count > 0)) return;
    for (int p = 0; p < 2; p++) {
        if (model->settings.Source[p] != 2 || model->settings.Guid[p][0]) continue;
        for (int i = 0; i < count; i++) {
            if (!pads[i].guid || !*pads[i].guid) continue;
            int other = 1 - p;
            if (model->settings.Source[other] == 2 && !std::strcmp(model->settings.Guid[other], pads[i].guid)) continue;
            launcher_assign_player_device(model, p, 2, pads[i].instance_id, pads[i].name, pads[i].guid);
            controls_apply_snes_pad(model, p + 1);
            break;
        }
    }
    for (int p = 0; p < 2; p++) {
        if (model->settings.Source[p] != 2 || !model->settings.Guid[p][0]) continue;
        char name[64];
        bool named = controls_read_controller_key(model->settings.Guid[p], "Name", name, sizeof name);
        if (named) copy_text(model->pad_name[p], sizeof model->pad_name[p], name);
        for (int i = 0; i < count; i++) {
            if (!pads[i].guid || std::strcmp(pads[i].guid, model->settings.Guid[p])) continue;
            model->pad_instance[p] = pads[i].instance_id;
            if (!named) copy_text(model->pad_name[p], sizeof model->pad_name[p], pads[i].name);
            break;
        }
    }
}

int controls_guid_in_use(const LauncherModel *model, int player, const char *guid) {
    if (!model || !guid || !*guid) return 0;
    for (int p = 0; p < 8; p++)
        if (p != player && model->settings.Source[p] == 2 && !std::strcmp(model->settings.Guid[p], guid)) return 1;
    return 0;
}

int controls_is_game_boy(const LauncherModel *model) { return is_id(model, "gb") || is_id(model, "gbc"); }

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
