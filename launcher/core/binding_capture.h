/* Binding capture: starting, storing, advancing and ending the rebinding
 * kept in the model's BindingCapture, the "Map All Bindings" wizard and the
 * BindingCode of a captured pad button. Which SDL event is taken belongs to
 * the capture handler of the pages; the binding files to the controls model. */
#ifndef TALVEX_LAUNCHER_CORE_BINDING_CAPTURE_H
#define TALVEX_LAUNCHER_CORE_BINDING_CAPTURE_H

#include "launcher/core/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { LAUNCHER_HOTKEY_COUNT = 18, LAUNCHER_AUTOMAP_STEPS = 24 };

/* Starting a capture; each returns the profile's action count (12 without
 * a profile, at most 24) and refuses an action outside it. */
int launcher_capture_key(LauncherModel *model, int action);
int launcher_capture_key_slot(LauncherModel *model, int action, int slot);
int launcher_capture_pad(LauncherModel *model, int action);
void launcher_capture_assist_binding(LauncherModel *model, int entry, int by_pad);
void launcher_capture_hotkey(LauncherModel *model, int index);
void launcher_capture_camera_key(LauncherModel *model, int index);
void launcher_automap_start(LauncherModel *model);

/* Storing into the settings' binding tables and ending. */
void launcher_capture_store_key(LauncherModel *model, int code);
void launcher_capture_store_pad(LauncherModel *model, int code);
void launcher_automap_step(LauncherModel *model);
void launcher_capture_cancel(LauncherModel *model);
void launcher_capture_end_hotkey(LauncherModel *model);
void launcher_capture_end_camera(LauncherModel *model);
/* Whether a player, assist, hotkey or camera capture waits for its input. */
bool binding_capture_waiting(const LauncherModel *model);

/* The controller page's generic "Auto Map All" run, which survives page
 * switches: the next grid index and the player the run is for, both -1
 * when idle. The frame loop keeps pad navigation off while it runs. */
typedef struct GenericAutoMap {
    int next;
    int player;
} GenericAutoMap;
extern GenericAutoMap g_generic_automap;

/* The BindingCode of a captured button: 0 above button 31, a chord code for
 * the assist chord entry, else button + 1. The model may be null. */
int launcher_encode_pad_button(const LauncherModel *model, int entry, int button);

void launcher_reset_player_bindings(LauncherModel *model, int player);
/* The assist shortcuts back to the descriptor's defaults (8 scancodes and 8
 * BindingCodes, kept in the model). */
void launcher_reset_assist_bindings(LauncherModel *model);

/* The display name of hotkey 0..17, "?" otherwise; and its [KeyMap] key
 * and the label shown while config.ini has no value (null outside 0..17). */
const char *launcher_hotkey_action_name(int index);
const char *launcher_hotkey_config_key(int index);
const char *launcher_hotkey_default_label(int index);
/* The hotkeys the console and title offer (the hotkeys panel's rows): bit
 * n for hotkey n. */
uint32_t launcher_hotkeys_offered(const LauncherModel *model);

/* The auto-map order's action for a step 0..23. */
int launcher_automap_action(int step);

#ifdef __cplusplus
}
#endif

#endif
