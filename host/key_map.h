/* The host's command ids and the table of [KeyMap] row names that the
 * configuration reader recognises. Binding keys and pad buttons to these
 * ids belongs to the input modules. */
#ifndef TALVEX_HOST_KEY_MAP_H
#define TALVEX_HOST_KEY_MAP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The command ids, one type for all of them: ids are compared and added
 * across rows (a row's first id plus a button or slot), so they must not be
 * split over several enumerations. 0 is no command. */
typedef enum KeyCommand {
    kKeys_Controls = 1, kKeys_ControlsP2 = 13, kKeys_Load = 25, kKeys_Save = 45, kKeys_Fullscreen = 65,
    kKeys_Reset = 66, kKeys_Pause = 67, kKeys_PauseDimmed = 68, kKeys_Turbo = 69, kKeys_WindowBigger = 70,
    kKeys_WindowSmaller = 71, kKeys_DisplayPerf = 72, kKeys_ToggleRenderer = 73, kKeys_ToggleWidescreen = 74,
    kKeys_VolumeUp = 75, kKeys_VolumeDown = 76, kKeys_SaveStateMenu = 77, kKeys_Rewind = 78, kKeys_Screenshot = 79,
    kKeys_OpenLauncher = 80, kKeys_ControlsP3 = 81, kKeys_ControlsP8 = 141, kKeys_ToggleVSync = 153,
    kKeys_ToggleFrameBlend = 154, kKeys_ToggleRunAhead = 155, kKeys_Count = 156,
    /* ids per player (the twelve buttons) and per Load or Save row */
    kKeys_PadButtons = 12, kKeys_SlotCount = 20,
} KeyCommand;

enum { kKeyMapCommandCount = 30 };

typedef struct KeyMapCommand {
    const char *name;
    uint16_t first_id;
    uint16_t count;
} KeyMapCommand;

extern const KeyMapCommand kKeyMapCommands[kKeyMapCommandCount];

/* Row index of a [KeyMap] name (case-insensitive), -1 when unknown. */
int key_map_command_find(const char *name);

/* The name messages give a command id: the row's name, with the button or
 * the slot for rows of several ids ("ControlsP2 Select", "Load slot 3");
 * "Null" for an id no row holds. */
void key_map_command_label(uint16_t id, char *out, size_t size);
/* What the command does, as a sentence goes on after its key: "loads slot
 * 3", "resets the console", "presses player 2's A". */
void key_map_command_effect(uint16_t id, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
