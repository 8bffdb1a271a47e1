// The [KeyMap] row table: names, first command id and id count per row, in
// the order the configuration files and the launcher use them.
#include "host/key_map.h"

#include <strings.h>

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

int key_map_command_find(const char *name) {
    if (!name) return -1;
    for (int i = 0; i < kKeyMapCommandCount; i++)
        if (strcasecmp(kKeyMapCommands[i].name, name) == 0) return i;
    return -1;
}
