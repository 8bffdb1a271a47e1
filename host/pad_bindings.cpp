// The pad side of gamepad.h that needs no device: the binding table with
// its chords, the [GamepadMap] reader and defaults, and the gesture texts.
// Each binding key (player x 17 + button code) heads a list ordered by the
// number of modifier buttons, most first, so the longest held chord wins.
#include "host/gamepad.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/host_env.h"
#include "host/input_keys.h"
#include "host/key_map.h"
#include "runtime/core/joypad.h"

namespace {

constexpr int kBindingKeys = 8 * PAD_CODE_COUNT;
constexpr size_t kMaxNodes = 1024;

struct PadBinding {
    uint32_t modifiers;  // bit = button code
    uint16_t command;
    uint16_t next;       // 1-based node index, 0 ends
};

// Where a binding came from: the line ("config.ini:4", empty when none was
// named) and the item as written there; both empty for a default.
struct PadSource {
    std::string origin, item;
};

struct PadMap {
    uint16_t heads[kBindingKeys] = {};
    std::vector<PadBinding> nodes;
    std::vector<PadSource> sources;  // one per node
    uint8_t given_players = 0;       // players whose pad map a file gave
    bool names_told = false;         // an unknown button's line listed the names, once per reading
} g_map;

struct ButtonName {
    const char *name;
    int code;
};
// Matched as case-insensitive prefixes in this order: the first that fits
// wins, so "Back" is read as Back and not as B followed by "ack".
const ButtonName kButtonNames[] = {
    {"Back", 4},      {"Guide", 5},      {"Start", 6},     {"L3", 7},         {"R3", 8},
    {"L1", 9},        {"R1", 10},        {"DpadUp", 11},   {"DpadDown", 12},  {"DpadLeft", 13},
    {"DpadRight", 14}, {"L2", 15},       {"R2", 16},       {"Lb", 9},         {"Rb", 10},
    {"A", 0},         {"B", 1},          {"X", 2},         {"Y", 3},
};

int popcount(uint32_t v) { return __builtin_popcount(v); }

// Player (0-based) whose pad a [GamepadMap] row binds: the controls rows
// their own player, every hotkey row player 1.
int row_player(uint16_t first_id) {
    if (first_id >= 1 && first_id <= 12) return 0;
    if (first_id >= 13 && first_id <= 24) return 1;
    if (first_id >= kKeys_ControlsP3 && first_id <= 152) return (first_id - kKeys_ControlsP3) / 12 + 2;
    return -1;
}

// One item "L1+A": all names but the last are modifiers. False when a name
// is unknown or a blank follows '+'.
bool parse_item(const char *item, uint32_t *modifiers, int *button) {
    uint32_t mods = 0;
    const char *p = item;
    for (;;) {
        int code = -1;
        size_t length = 0;
        for (const ButtonName &b : kButtonNames) {
            size_t n = std::strlen(b.name);
            if (!strncasecmp(p, b.name, n)) {
                code = b.code;
                length = n;
                break;
            }
        }
        if (code < 0) return false;
        p += length;
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) {
            *modifiers = mods;
            *button = code;
            return true;
        }
        if (*p != '+') return false;
        mods |= 1u << code;
        p++;
    }
}

// A binding that a press can reach: no node before it in its list has the
// same modifiers (the first of equal chords wins).
bool reachable(int binding_key, uint16_t node) {
    const uint32_t modifiers = g_map.nodes[node - 1].modifiers;
    for (uint16_t i = g_map.heads[binding_key]; i && i != node; i = g_map.nodes[i - 1].next)
        if (g_map.nodes[i - 1].modifiers == modifiers) return false;
    return true;
}

bool command_has_pad_button(uint16_t command) {
    for (int k = 0; k < kBindingKeys; k++)
        for (uint16_t i = g_map.heads[k]; i; i = g_map.nodes[i - 1].next)
            if (g_map.nodes[i - 1].command == command && reachable(k, i)) return true;
    return false;
}

// The node bound to exactly this chord, 0 when none.
uint16_t find_chord(int binding_key, uint32_t modifiers) {
    for (uint16_t i = g_map.heads[binding_key]; i; i = g_map.nodes[i - 1].next)
        if (g_map.nodes[i - 1].modifiers == modifiers) return i;
    return 0;
}

std::string label_of(uint16_t id) {
    char text[64];
    key_map_command_label(id, text, sizeof text);
    return text;
}

// An item that bound nothing, or that took a chord from another command:
// said once the whole line is read, when what each command is left with is
// known.
struct PadItemProblem {
    std::string item;
    uint16_t id;
    uint16_t taken_from;  // the command whose chord the item took, 0 for an unknown button
};

std::string pad_problem_sentence(const PadItemProblem &p) {
    const std::string label = label_of(p.id);
    if (p.taken_from) {
        char effect[96];
        key_map_command_effect(p.id, effect, sizeof effect);
        const std::string other = label_of(p.taken_from);
        return "Duplicate gamepad button: '" + p.item + "' in " + label + " = " + p.item + "; " + p.item + " was " +
               other + "'s and now " + effect + " only" +
               (command_has_pad_button(p.taken_from) ? "" : ", so " + other + " has no pad button");
    }
    std::string text = "Unknown gamepad button: '" + p.item + "' in " + label + " = " + p.item + "; ";
    if (p.id == 0) text += "the item is skipped";
    else text += label + (command_has_pad_button(p.id) ? " keeps its other pad buttons" : " has no pad button");
    // What the line could have said: the names, and how a chord joins them;
    // told with the first unknown name of a reading, the later ones point
    // back to it.
    if (g_map.names_told) return text + " (the button names are listed above)";
    g_map.names_told = true;
    std::string names;
    for (const ButtonName &b : kButtonNames) names += (names.empty() ? "" : ", ") + std::string(b.name);
    return text + " (the buttons are " + names + "; a chord joins them with + and no blank, as L1+A)";
}

void parse_value(const char *value, uint16_t first_id, uint16_t count, int player, const char *origin,
                 KeyMapReport report, void *context) {
    std::string items = value ? value : "";
    std::vector<PadItemProblem> problems;
    size_t start = 0;
    for (int n = 0; n < count && start <= items.size(); n++) {
        size_t comma = items.find(',', start);
        std::string item = items.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t lead = item.find_first_not_of(" \t");
        item = lead == std::string::npos ? "" : item.substr(lead);
        uint16_t id = count == 1 || first_id == 0 ? first_id : (uint16_t)(first_id + n);
        if (!item.empty()) {
            uint32_t mods = 0;
            int button = 0;
            if (parse_item(item.c_str(), &mods, &button)) {
                const int binding_key = player * PAD_CODE_COUNT + button;
                // The newest of equal chords is the one a press finds: a
                // chord another command had is that command's no more.
                const uint16_t before = find_chord(binding_key, mods);
                const uint16_t had = before ? g_map.nodes[before - 1].command : id;
                const size_t nodes = g_map.nodes.size();
                gamepad_binding_add(binding_key, mods, id);
                if (g_map.nodes.size() > nodes) g_map.sources.back() = PadSource{origin ? origin : "", item};
                if (had != id) problems.push_back({item, id, had});
            } else {
                problems.push_back({item, id, 0});
            }
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (const PadItemProblem &p : problems) {
        const std::string sentence = pad_problem_sentence(p);
        if (report) report(sentence.c_str(), context);
        else std::fprintf(stderr, "%s\n", sentence.c_str());
    }
}

// A default button that a line binds stays with the line: said at that
// line, with what the default's command is left with. A button the Null
// row lists is dropped without a word.
void default_button_dropped(uint16_t id, uint16_t holder) {
    const PadBinding &line = g_map.nodes[holder - 1];
    const PadSource &source = g_map.sources[holder - 1];
    if (line.command == 0 || source.item.empty()) return;
    const std::string label = label_of(id);
    const std::string sentence = "Duplicate gamepad button: '" + source.item + "' in " + label + " = " + source.item +
                                 ", its default; " + source.item + " stays with " + label_of(line.command) +
                                 (command_has_pad_button(id) ? "" : ", so " + label + " has no pad button");
    config_say(source.origin.c_str(), sentence.c_str());
}

// ---- gestures ----

struct GestureName {
    const char *name;
    uint16_t mask;
    uint32_t extra;
};
const GestureName kGestureNames[] = {
    {"r3", 0, 1u << PAD_CODE_R3},
    {"l3", 0, 1u << PAD_CODE_L3},
    {"b", JOY_B, 0},
    {"y", JOY_Y, 0},
    {"select", JOY_SELECT, 0},
    {"back", JOY_SELECT, 0},
    {"start", JOY_START, 0},
    {"up", JOY_UP, 0},
    {"down", JOY_DOWN, 0},
    {"left", JOY_LEFT, 0},
    {"right", JOY_RIGHT, 0},
    {"a", JOY_A, 0},
    {"x", JOY_X, 0},
    {"l", JOY_L, 0},
    {"r", JOY_R, 0},
};

// Reads "select+r3": true when every name is known and there are at least
// two. Unknown names are reported.
bool parse_gesture_buttons(const char *text, PadGesture *g, const char *label, const char *key_name) {
    g->mask = 0;
    g->extra = 0;
    bool usable = true;
    int names = 0;
    const char *p = text;
    for (;;) {
        const char *end = std::strchr(p, '+');
        size_t part = end ? (size_t)(end - p) : std::strlen(p);
        size_t i = 0;
        while (i < part && p[i] == ' ') i++;
        char name[24];
        size_t n = 0;
        while (i < part && p[i] != ' ' && n < sizeof name - 1) name[n++] = p[i++];
        name[n] = 0;
        const GestureName *found = nullptr;
        for (const GestureName &gn : kGestureNames)
            if (!std::strcmp(name, gn.name)) found = &gn;
        if (found) {
            g->mask |= found->mask;
            g->extra |= found->extra;
        } else {
            std::fprintf(stderr, "[%s] unknown button \"%s\" in [Controller] %s\n", label, name, key_name);
            usable = false;
        }
        names++;
        if (!end) break;
        p = end + 1;
    }
    return usable && names >= 2;
}

struct Gestures {
    PadGesture rewind{}, launcher{};
} g_gestures;

}  // namespace

void gamepad_binding_add(int binding_key, uint32_t modifier_mask, uint16_t command) {
    if (binding_key < 0 || binding_key >= kBindingKeys) return;
    if (g_map.nodes.size() >= kMaxNodes) fatal_error("Too many joypad keys");
    if (g_map.nodes.size() == g_map.nodes.capacity()) g_map.nodes.reserve(g_map.nodes.size() + 64);
    // Before the first node with as many modifiers or fewer: the newest of
    // equal chords comes first.
    int bits = popcount(modifier_mask);
    uint16_t *link = &g_map.heads[binding_key];
    while (*link && popcount(g_map.nodes[*link - 1].modifiers) > bits) link = &g_map.nodes[*link - 1].next;
    g_map.nodes.push_back(PadBinding{modifier_mask, command, *link});
    g_map.sources.emplace_back();
    *link = (uint16_t)g_map.nodes.size();
}

uint16_t gamepad_binding_lookup(int binding_key, uint32_t held_mask) {
    if (binding_key < 0 || binding_key >= kBindingKeys) return 0;
    for (uint16_t i = g_map.heads[binding_key]; i; i = g_map.nodes[i - 1].next) {
        const PadBinding &b = g_map.nodes[i - 1];
        if ((b.modifiers & held_mask) == b.modifiers) return b.command;
    }
    return 0;
}

void gamepad_bindings_clear(void) {
    std::memset(g_map.heads, 0, sizeof g_map.heads);
    g_map.nodes.clear();
    g_map.sources.clear();
    g_map.given_players = 0;
    g_map.names_told = false;
}

int gamepad_map_parse_line(const char *key, const char *value, const char *origin, KeyMapReport report,
                           void *context) {
    int row = key_map_command_find(key);
    if (row < 0) return 0;
    const KeyMapCommand &c = kKeyMapCommands[row];
    int player = row_player(c.first_id);
    if (player >= 0) g_map.given_players |= (uint8_t)(1u << player);
    parse_value(value, c.first_id, c.count, player < 0 ? 0 : player, origin, report, context);
    return 1;
}

void gamepad_map_apply_defaults(void) {
    // Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R: B and A swap
    // places (and Y and X), as the SNES pad puts A east and B south.
    static const int kDefaultCodes[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};
    // The lines have bound their buttons: a default on a button a line
    // binds alone (Rewind = Y, with no Controls line) gives way, as a
    // default key does on the keyboard, wherever the line stands.
    int players = config_player_count();
    for (int p = 0; p < players && p < 8; p++) {
        if (g_map.given_players & (1u << p)) continue;
        int first = p == 0 ? 1 : p == 1 ? 13 : kKeys_ControlsP3 + 12 * (p - 2);
        for (int i = 0; i < 12; i++) {
            const int binding_key = p * PAD_CODE_COUNT + kDefaultCodes[i];
            const uint16_t id = (uint16_t)(first + i);
            if (const uint16_t holder = find_chord(binding_key, 0)) default_button_dropped(id, holder);
            else gamepad_binding_add(binding_key, 0, id);
        }
    }
}

void gamepad_map_reload(const char *config_path) {
    gamepad_bindings_clear();
    // Through the reader's key handler, so that its messages name the file
    // and line as at start-up.
    config_section_items(config_path, "GamepadMap", [](const char *origin, const char *key, const char *value, void *) {
        // The first two players' enables and the dead zone came from the
        // launcher's settings just now; the file's may be older.
        if (!strcasecmp(key, "EnableGamepad1") || !strcasecmp(key, "EnableGamepad2") ||
            !strcasecmp(key, "GamepadDeadzone"))
            return;
        config_apply_value(origin, "GamepadMap", key, value);
    }, nullptr);
    gamepad_map_apply_defaults();
}

void pad_gesture_parse(PadGesture *g, const char *text, const char *default_text, const char *label,
                       const char *key_name) {
    char lower[64];
    const char *source = text && *text ? text : default_text;
    size_t n = 0;
    for (; source[n] && n < sizeof lower - 1; n++) lower[n] = (char)std::tolower((unsigned char)source[n]);
    lower[n] = 0;
    g->latched = 0;
    g->enabled = 0;
    if (!std::strcmp(lower, "none")) {
        g->mask = 0;
        g->extra = 0;
        std::fprintf(stderr, "[%s] pad gesture disabled ([Controller] %s = none)\n", label, key_name);
        return;
    }
    if (!parse_gesture_buttons(lower, g, label, key_name)) {
        std::fprintf(stderr, "[%s] \"%s\" is not a usable gesture; using %s\n", label, lower, default_text);
        char fallback[64];
        size_t m = 0;
        for (; default_text[m] && m < sizeof fallback - 1; m++)
            fallback[m] = (char)std::tolower((unsigned char)default_text[m]);
        fallback[m] = 0;
        parse_gesture_buttons(fallback, g, label, key_name);
    }
    g->enabled = 1;
}

int pad_gesture_poll(PadGesture *g, uint32_t player1_word) {
    if (!g->enabled) return 0;
    const GamepadSlot *slot0 = gamepad_slot(0);
    uint32_t held = slot0 && slot0->instance >= 0 ? slot0->held : 0;
    bool down = (player1_word & g->mask) == g->mask && (held & g->extra) == g->extra;
    if (!down) {
        g->latched = 0;
        return 0;
    }
    if (g->latched) return 0;
    g->latched = 1;
    return 1;
}

void pad_gestures_init(int ingame_launcher) {
    g_gestures = Gestures{};
    pad_gesture_parse(&g_gestures.rewind, g_config.RewindGesture, "Select+R3", "rewind", "RewindGesture");
    if (ingame_launcher)
        pad_gesture_parse(&g_gestures.launcher, g_config.LauncherGesture, "Select+L3", "launcher", "LauncherGesture");
}

void pad_gestures_check(uint32_t player1_word) {
    if (pad_gesture_poll(&g_gestures.launcher, player1_word)) command_dispatch(kKeys_OpenLauncher, 1);
    if (pad_gesture_poll(&g_gestures.rewind, player1_word)) command_dispatch(kKeys_Rewind, 1);
}
