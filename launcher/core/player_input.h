/* Player input assignment: each player's source (none, keyboard, gamepad)
 * with the gamepad's identity, dead zones, controller types per port, the
 * keyboard-and-mouse options, the PlayStation multitap and the player
 * counts the pages loop over. Binding files belong to the controls model. */
#ifndef TALVEX_LAUNCHER_CORE_PLAYER_INPUT_H
#define TALVEX_LAUNCHER_CORE_PLAYER_INPUT_H

#include "launcher/core/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

void launcher_assign_player_device(LauncherModel *model, int player, int source, int instance_id, const char *name,
                                   const char *guid);
void launcher_sync_port_type(LauncherModel *model, int player);
void launcher_set_port_type(LauncherModel *model, int port, int type);
/* The bindable buttons of the port's controller type, 0..24. */
int launcher_port_button_count(const LauncherModel *model, int port);
void launcher_assign_keyboard_mouse(LauncherModel *model, int with_mouse);
const char *launcher_player_source_label(const LauncherModel *model, int player);
/* The word under the player's source on its card: "not assigned" without a
 * source, "connected" for the keyboard and for a gamepad that is attached
 * (its GUID, its chosen pad, or for a player without either any pad), and
 * "not connected" for a gamepad that is not. */
const char *launcher_player_status_label(const LauncherModel *model, int player);
/* The controller page's player uses a gamepad with a known GUID. */
int launcher_player_has_gamepad(const LauncherModel *model);
void launcher_set_player_deadzone(LauncherModel *model, int player, int percent);
void launcher_set_mouse_button_binding(LauncherModel *model, int button, int action);
float launcher_set_mouse_sensitivity(LauncherModel *model, float value);
void launcher_toggle_mouse_invert_x(LauncherModel *model);
void launcher_toggle_mouse_invert_y(LauncherModel *model);

int launcher_has_multitap(const LauncherModel *model);
int launcher_multitap_enabled(const LauncherModel *model);
int launcher_has_multitap_analog(const LauncherModel *model);
int launcher_multitap_analog_enabled(const LauncherModel *model);
void launcher_toggle_multitap(LauncherModel *model);
void launcher_toggle_multitap_analog(LauncherModel *model);
int launcher_active_player_count(const LauncherModel *model);

#ifdef __cplusplus
}
#endif

#endif
