// The [KeyMap] row table: names, first command id and id count per row, in
// the order the configuration files and the launcher use them.
#include "host/key_map.h"

#include <stdio.h>
#include <strings.h>

// Ties each [KeyMap] row name to a run of command ids and turns an id back into text for messages.
// The lookup by name yields a row index, while the two text functions start from an id: they first
// look for a row of several ids that holds it, then for a single id, and last fall back to a fixed
// text. Row order and id order differ (VolumeUp, 75, stands before DisplayPerf, 72), so a row
// index can't serve as an id. The table is constant, and results go into the caller's buffer, cut
// to its size.
const KeyMapCommand kKeyMapCommands[kKeyMapCommandCount] = {
    {"Null", 0, 65535},        {"Controls", 1, 12},       {"ControlsP2", 13, 12},
    {"ControlsP3", 81, 12},    {"ControlsP4", 93, 12},    {"ControlsP5", 105, 12},
    {"ControlsP6", 117, 12},   {"ControlsP7", 129, 12},   {"ControlsP8", 141, 12},
    {"Load", 25, 20},          {"Save", 45, 20},          {"Fullscreen", 65, 1},
    {"Reset", 66, 1},          {"Pause", 67, 1},          {"PauseDimmed", 68, 1},
    {"Turbo", 69, 1},          {"WindowBigger", 70, 1},   {"WindowSmaller", 71, 1},
    {"VolumeUp", 75, 1},       {"VolumeDown", 76, 1},     {"DisplayPerf", 72, 1},
    {"ToggleRenderer", 73, 1}, {"ToggleWidescreen", 74, 1}, {"SaveStateMenu", 77, 1},
    {"Rewind", 78, 1},         {"Screenshot", 79, 1},     {"OpenLauncher", 80, 1},
    {"ToggleVSync", 153, 1},   {"ToggleFrameBlend", 154, 1}, {"ToggleRunAhead", 155, 1},
};

// The whole name must match, so "controls" finds row 1 and never ControlsP2. "Null" is found as
// row 0, so a caller must test for a negative result, not for zero.
int key_map_command_find(const char *name) {
    if (!name) return -1;
    for (int i = 0; i < kKeyMapCommandCount; i++)
        if (strcasecmp(kKeyMapCommands[i].name, name) == 0) return i;
    return -1;
}

namespace {

// The twelve buttons of a player in command order.
const char *const kPadButtonNames[kKeys_PadButtons] = {"Up", "Down", "Left", "Right", "Select", "Start",
                                                       "A",  "B",    "X",    "Y",     "L",      "R"};

// The row of several ids (pad buttons, slots) that holds the id, else -1.
int multi_id_row(uint16_t id) {
    // Starts past row 0: its count of 65535 would claim nearly every id before the real rows were
    // reached.
    for (int row = 1; row < kKeyMapCommandCount; row++) {
        const KeyMapCommand &c = kKeyMapCommands[row];
        if (c.count > 1 && id >= c.first_id && id < c.first_id + c.count) return row;
    }
    return -1;
}

}  // namespace

void key_map_command_label(uint16_t id, char *out, size_t size) {
    const int multi = multi_id_row(id);
    if (multi >= 0) {
        const KeyMapCommand &c = kKeyMapCommands[multi];
        // The count alone tells pad rows from slot rows, so a slot row of twelve would be given
        // button names. Id 94 lies in ControlsP4 (first id 93) and gives "ControlsP4 Down"; id 47
        // gives "Save slot 3".
        if (c.count == kKeys_PadButtons) snprintf(out, size, "%s %s", c.name, kPadButtonNames[id - c.first_id]);
        else snprintf(out, size, "%s slot %d", c.name, id - c.first_id + 1);
        return;
    }
    // Ids of longer rows have returned by now, so comparing first ids is enough.
    for (int row = 1; row < kKeyMapCommandCount; row++)
        if (kKeyMapCommands[row].first_id == id) {
            snprintf(out, size, "%s", kKeyMapCommands[row].name);
            return;
        }
    snprintf(out, size, "%s", kKeyMapCommands[0].name);
}

void key_map_command_effect(uint16_t id, char *out, size_t size) {
    static const struct {
        uint16_t id;
        const char *effect;
    } kEffects[] = {
        {kKeys_Fullscreen, "switches fullscreen"},
        {kKeys_Reset, "resets the console"},
        {kKeys_Pause, "pauses the game"},
        {kKeys_PauseDimmed, "pauses the game with the picture dimmed"},
        {kKeys_Turbo, "fast-forwards the game"},
        {kKeys_WindowBigger, "makes the window bigger"},
        {kKeys_WindowSmaller, "makes the window smaller"},
        {kKeys_DisplayPerf, "shows or hides the frame rate"},
        {kKeys_ToggleRenderer, "switches the picture renderer"},
        {kKeys_ToggleWidescreen, "prints where widescreen is set"},
        {kKeys_VolumeUp, "turns the volume up"},
        {kKeys_VolumeDown, "turns the volume down"},
        {kKeys_SaveStateMenu, "opens the save-state browser"},
        {kKeys_Rewind, "opens the rewind filmstrip"},
        {kKeys_Screenshot, "takes a screenshot"},
        {kKeys_OpenLauncher, "opens the launcher"},
        {kKeys_ToggleVSync, "switches VSync"},
        {kKeys_ToggleFrameBlend, "switches frame blending"},
        {kKeys_ToggleRunAhead, "steps run-ahead"},
    };
    const int multi = multi_id_row(id);
    if (multi >= 0) {
        const KeyMapCommand &c = kKeyMapCommands[multi];
        const int n = id - c.first_id;
        if (c.count == kKeys_PadButtons) {
            // Players 1 and 2 are named outright because their ids lie apart from the block that
            // starts at 81. From player 3 on the rows must stay twelve ids apart: 93 gives (93 -
            // 81) / 12 + 3 = 4.
            const int player = c.first_id == kKeys_Controls ? 1 : c.first_id == kKeys_ControlsP2 ? 2
                                                                : (c.first_id - kKeys_ControlsP3) / kKeys_PadButtons + 3;
            snprintf(out, size, "presses player %d's %s", player, kPadButtonNames[n]);
        } else {
            snprintf(out, size, "%s slot %d", c.first_id == kKeys_Load ? "loads" : "saves over", n + 1);
        }
        return;
    }
    for (const auto &e : kEffects)
        if (e.id == id) {
            snprintf(out, size, "%s", e.effect);
            return;
        }
    // Reached by id 0, by ids past the last row, and by a single command that has no entry in
    // kEffects.
    snprintf(out, size, "does nothing");
}
