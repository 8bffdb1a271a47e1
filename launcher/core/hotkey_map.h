/* The host's key map as the hotkeys panel sees it: which keys each [KeyMap]
 * row will have at the next start, read over config.ini and
 * config.local.ini by the host's own rule. The launcher keeps no copy of
 * that rule; the host installs the provider, and without one the panel
 * shows the labels the files write. */
#ifndef TALVEX_LAUNCHER_CORE_HOTKEY_MAP_H
#define TALVEX_LAUNCHER_CORE_HOTKEY_MAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One [KeyMap] row as the next start binds it. */
typedef struct HotkeyRowKeys {
    uint8_t known;          /* the host binds this row; 0: it has no such row */
    char keys[64];          /* its keys as [KeyMap] items, ", " between them; empty: none */
    char refused[32];       /* a key its line names that another binding keeps; empty: none */
    char keeper[48];        /* the command keeping it, as the host names it ("PauseDimmed", "Load slot 1") */
    char keeper_origin[96]; /* the keeper's line ("config.ini:12"); empty when none is known */
} HotkeyRowKeys;

/* Fills out[i] for the row named rows[i] from the configuration file
 * (config_path, "config.ini" when null) and config.local.ini. Required. */
typedef struct HotkeyMapProvider {
    void (*read_rows)(const char *config_path, const char *const *rows, int count, HotkeyRowKeys *out);
} HotkeyMapProvider;

/* Installed by the host at start-up; null removes it. */
void controls_set_hotkey_map(const HotkeyMapProvider *provider);

#ifdef __cplusplus
}
#endif

#endif
