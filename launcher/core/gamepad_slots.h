// The launcher's own opened gamepads: up to eight slots refreshed once per
// frame from SDL's list of attached pads, separate from the game's input.
// Each refresh yields the rows the controls model matches to players.
#pragma once

#include <cstdint>

struct LauncherGamepadInfo {
    uint32_t id;        // SDL joystick instance id
    char name[64];      // SDL's name, or "Gamepad"
    char guid[40];
    int has_gyro;       // a gyro reading was taken this frame
    float gyro;         // third component (roll)
};

int launcher_gamepads_refresh(LauncherGamepadInfo *rows, int capacity, int gyro_wanted);
// The rows of the last refresh (at most 8), which the pages list as the
// connected gamepads; `remember` replaces them (the refresh calls it).
int launcher_gamepads_connected(const LauncherGamepadInfo **rows);
void launcher_gamepads_remember(const LauncherGamepadInfo *rows, int count);
void launcher_gamepads_close_all();
// The slot holding this id, or -1.
int launcher_gamepad_slot(uint32_t id);
bool launcher_gamepad_is_idle(uint32_t id);
uint32_t launcher_gamepad_button_mask(uint32_t id);
// The id of the opened pad with this GUID text; false when none is open.
bool launcher_gamepad_id_for_guid(const char *guid, uint32_t *id);
