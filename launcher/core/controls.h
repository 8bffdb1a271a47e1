/* The controls model: the one layer the pages call to load the current
 * console's bindings, rebuild the labels the controller page shows, and set
 * or reset keys, pad inputs and host hotkeys. It dispatches on the profile's
 * id to the binding files; players are 1-based unless noted. */
#ifndef TALVEX_LAUNCHER_CORE_CONTROLS_H
#define TALVEX_LAUNCHER_CORE_CONTROLS_H

#include <stddef.h>
#include <stdint.h>

#include "launcher/core/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SNES_PAD_TOKENS = 12, SNES_PAD_TOKEN_BYTES = 48 };

/* Loading and labels. */
void controls_load_bindings(LauncherModel *model, const char *config_ini_path, const char *bindings_path);
void controls_refresh_player(LauncherModel *model, int player);
void controls_refresh_all_players(LauncherModel *model);
/* 0 "(unbound)", 513..517 "Mouse1".."Mouse5", else SDL's scancode name. */
void controls_key_label(int code, char *out, size_t size);
/* type 1 button, 2 axis with the sign of direction. */
void controls_source_label(int type, int code, int direction, char *out, size_t size);
/* The remembered config.ini path ("config.ini" when none). */
const char *controls_config_path(void);

/* Setting and resetting. */
void controls_set_key(LauncherModel *model, int player, int action, int code);
void controls_set_key_in_slot(LauncherModel *model, int player, int action, int slot, int code);
/* type 1 key (value a scancode), 0 clears the keyboard slot. */
void controls_set_n64_source(LauncherModel *model, int player, int action, int slot, int type, int value);
/* type 1 button, 2 axis (direction +1/-1), 0 none. Returns the new label
 * or null when nothing was set. */
const char *controls_set_pad_source(LauncherModel *model, int player, int action, int type, int code, int direction);
void controls_reset_player(LauncherModel *model, int player);
/* NES 3D-camera keys 0..11 (not while the host manages the bindings). */
void controls_set_camera_key(LauncherModel *model, int index, int code);
void controls_refresh_nes_camera(LauncherModel *model);
void controls_reset_nes_camera(LauncherModel *model);

/* config.ini: the SNES [GamepadMap] token lists (player 0 or 1) and the
 * [KeyMap] hotkeys. */
void controls_read_gamepad_map(int player, char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES]);
void controls_gamepad_map_in_profile_order(int player, char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES]);
int controls_write_gamepad_map(int player, const char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES]);
void controls_reset_gamepad_map(int player);
int controls_set_snes_pad_source(LauncherModel *model, int player, int action, int type, int code, int direction);
void controls_gamepad_token_label(const char *token, char *out, size_t size);
int controls_read_controller_key(const char *guid, const char *key, char *out, size_t size);
/* Writes the hotkey's [KeyMap] line, then loads every hotkey's label again. */
void controls_set_hotkey(LauncherModel *model, int index, int key_code, int modifiers);
/* The first offered hotkey whose label binds the named key (a key label of
 * the controller page) without Shift, Ctrl or Alt; -1 when none does. */
int controls_hotkey_on_key(const LauncherModel *model, const char *key_name);
/* What else a keyboard player's game key does in the game, as a note for
 * the controller page ("F1 is also the hotkey Load slot 1; every A also
 * loads slot 1"): a slot key of [KeyMap]'s Load and Save lines (F1-F10 load
 * without a Load line), or a Shift, Ctrl or Alt key other than the button's
 * own default (holding the button turns the hotkeys into their chords).
 * Empty when it does nothing else. */
void controls_game_key_note(const LauncherModel *model, int player, int action, const char *key_name, char *out,
                            size_t size);
/* The keys a keyboard player shares with the other keyboard player (0 or
 * 1), as one note for the page: one key with both buttons, several as a
 * count and a list with what to do. Empty when they share none. */
void controls_shared_keys_note(const LauncherModel *model, int player, char *out, size_t size);
/* A plain hotkey key (a key label of the controller page): the hotkey, -1
 * when none; `out` gets what the host says every press of the button will
 * also do (hotkey_map.h; -1 when it says nothing), or without the host's
 * key map that the key is also the hotkey. */
int controls_hotkey_key_note(const LauncherModel *model, const char *key_name, char *out, size_t size);
/* SNES pad players 0 and 1: the action that takes this action's pad
 * button, when both name it in the [GamepadMap] line (the later item wins,
 * as the game binds them); -1 when none does. */
int controls_pad_button_taken_by(const LauncherModel *model, int player, int action);

/* SNES per-gamepad profiles in [Controller.<guid>] (players 1..2). */
void controls_apply_snes_pad(LauncherModel *model, int player);
void controls_save_snes_pad_profile(LauncherModel *model, int player);
void controls_rename_snes_pad(LauncherModel *model, int player, const char *name);
void controls_forget_snes_pad(LauncherModel *model, int player);

/* One attached pad as the launcher lists it. */
typedef struct ControlsConnectedPad {
    int32_t instance_id;
    const char *name;
    const char *guid;
} ControlsConnectedPad;
/* Gives SNES gamepad players without a GUID the first free connected pad
 * and names the players' pads. */
void controls_snes_auto_assign(LauncherModel *model, const ControlsConnectedPad *pads, int count);

/* PlayStation and Nintendo 64 pads, kept in the input.ini pad store beside
 * the key file (players 1..8 unless noted). */
void controls_apply_psx_pad(LauncherModel *model, int player /* 0..7 */);
void controls_name_psx_pads(LauncherModel *model);
/* Store the attached pads' assignments, names and dead zones. */
void controls_psx_auto_assign(LauncherModel *model, const ControlsConnectedPad *pads, int count);
/* Per frame: match the active players to the attached pads. */
void controls_psx_refresh_pads(LauncherModel *model, const ControlsConnectedPad *pads, int count);
void controls_forget_psx_pad(LauncherModel *model, int player);
void controls_forget_n64_pad(LauncherModel *model, int player);
void controls_rename_psx_pad(LauncherModel *model, int player, const char *name);
void controls_rename_n64_pad(LauncherModel *model, int player, const char *name);
void controls_save_psx_pad_profile(LauncherModel *model, int player);
void controls_save_n64_pad_profile(LauncherModel *model, int player);
void controls_save_psx_keys(LauncherModel *model, int player);
int controls_psx_known_pad_count(const LauncherModel *model);
int controls_psx_known_pad_at(const LauncherModel *model, int index, char *guid, size_t guid_size, char *name,
                              size_t name_size);
int controls_psx_pad_name_is_custom(const LauncherModel *model, const char *guid);

/* The NES Zapper switches (when the model offers the Zapper). */
void launcher_toggle_mouse_zapper(LauncherModel *model);
void launcher_toggle_zapper_crosshair(LauncherModel *model);

/* A gamepad player other than `player` (0-based) holds the GUID. */
int controls_guid_in_use(const LauncherModel *model, int player, const char *guid);
int controls_is_game_boy(const LauncherModel *model);
/* "Controller %s", "Controller …" + the GUID's last 8 characters, or
 * "Controller" without a GUID. */
void controls_fallback_pad_name(const char *guid, char *out, size_t size);
/* Each hotkey's label: with the host's key map (hotkey_map.h) the keys the
 * next start binds, the notes of lines that name a key another line keeps,
 * and what the host says of a key that is also a keyboard player's button;
 * without it the [KeyMap] value, else the table's label. */
void controls_load_hotkey_labels(LauncherModel *model);
/* Loads them again when the players' sources changed since. */
void controls_refresh_hotkey_notes(LauncherModel *model);

#ifdef __cplusplus
}
#endif

#endif
