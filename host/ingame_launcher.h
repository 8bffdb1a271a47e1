/* The in-game launcher: the launcher window over the live settings while
 * the guest is frozen, then either the changed settings applied to the
 * running host, or a restart of the executable from a saved state when a
 * change (ROM, audio output or rate, renderer, mods) cannot be applied to a
 * running game. */
#ifndef TALVEX_HOST_INGAME_LAUNCHER_H
#define TALVEX_HOST_INGAME_LAUNCHER_H

#include "host/config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What start-up settled: the launcher title, the resolved ROM, the config
 * path (null: config.ini) and the mod state file (null or empty: none). */
void ingame_launcher_setup(const char *launcher_title, const char *rom_path, const char *config_path,
                           const char *mod_state_path);

/* A copy of the configuration with its own Shader text, taken before the
 * launcher edits the live one. */
typedef struct HostConfigCopy {
    HostConfig config;
    char shader[512];
} HostConfigCopy;
void host_config_copy(HostConfigCopy *copy);

/* Applies to the running host what changed since the copy: fullscreen,
 * window size, swap interval and preset, frame blending, run-ahead, the
 * volume, rewind, keybinds.ini. */
void host_apply_settings(const HostConfigCopy *before);

/* Runs the launcher in game; may clear *running and set *exit_reason. */
void ingame_launcher_run(int *running, const char **exit_reason);

#ifdef __cplusplus
}
#endif

#endif
