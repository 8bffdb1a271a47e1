/* The host's side of the launcher: filling the LauncherSettings and the
 * LauncherDescriptor from the host configuration and the title descriptor
 * before a run, and copying the edited settings back (then rewriting
 * config.ini) after it. */
#ifndef TALVEX_HOST_LAUNCHER_BRIDGE_H
#define TALVEX_HOST_LAUNCHER_BRIDGE_H

#include "launcher/core/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Console defaults by a case-insensitive system id; an unknown id leaves the
 * system id null and the media noun "ROM" and returns 0. */
int launcher_descriptor_set_system(const char *system_id, LauncherDescriptor *descriptor);

/* Whether the id names that console: any of its aliases, ignoring case
 * ("gb", "gameboy" and "dmg" for the Game Boy); 0 for null. */
int system_is_gb(const char *id);
int system_is_gbc(const char *id);
int system_is_genesis(const char *id);
int system_is_nds(const char *id);
int system_is_nes(const char *id);
int system_is_psx(const char *id);
int system_is_snes(const char *id);

/* Fills both records for one run; `config_path` null means config.ini in the
 * working folder. */
void launcher_fill_records(LauncherSettings *settings, LauncherDescriptor *descriptor, const char *config_path,
                           int in_game);

/* Whether the mods runtime is ready; its provider then serves the launcher
 * when the title supplies none. */
void launcher_bridge_set_mods_loaded(int loaded);

/* Copies the settings into the host configuration and rewrites config.ini. */
void launcher_apply_settings(const LauncherSettings *settings, const char *config_path);
/* Whether the player picked a window scale in the last launcher run: the
 * row handed back another scale than it showed, which may be the scale
 * WindowScale held already while the window had another. */
int launcher_window_scale_picked(void);

#ifdef __cplusplus
}
#endif

#endif
