/* The host's key map as the hotkeys panel sees it: which keys each [KeyMap]
 * row will have at the next start, read over config.ini and
 * config.local.ini by the host's own rule, and what the next start says of
 * a row's key that is also a keyboard player's button. The launcher keeps
 * no copy of those rules; the host installs the provider, and without one
 * the panel shows the labels the files write. */
#ifndef TALVEX_LAUNCHER_CORE_HOTKEY_MAP_H
#define TALVEX_LAUNCHER_CORE_HOTKEY_MAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the rows are read from. */
typedef struct HotkeyMapQuery {
    const char *config_path;   /* the configuration file; null: "config.ini" */
    const char *keybinds_path; /* the players' key file the game reads; null: none (no game keys) */
    int32_t sources[8];        /* each player's input source as the launcher holds it: 0 none, 1 keyboard, 2 gamepad */
    const char *const *row_titles; /* the name each row (rows[i]) goes by in the sentences; null: the host's names */
} HotkeyMapQuery;

enum { HOTKEY_GAME_NOTES = 2 };

/* One [KeyMap] row as the next start binds it. */
typedef struct HotkeyRowKeys {
    uint8_t known;          /* the host binds this row; 0: it has no such row */
    char keys[64];          /* its keys as [KeyMap] items, ", " between them; empty: none */
    char refused[32];       /* a key its line names that another binding keeps; empty: none */
    char keeper[48];        /* the command keeping it, as the host names it ("PauseDimmed", "Load slot 1") */
    char keeper_origin[96]; /* the keeper's line ("config.ini:12"); empty when none is known */
    /* Up to two of its keys that a keyboard player's button also is, or
     * chords whose modifier keys are, each with the sentence the next start
     * says of it, naming the row by its title ("Z, Fast-forward's key, is
     * also player 1's B in keybinds.ini; every B also ..."; "Left Shift
     * (player 1's A) is in the chord Shift+P: with A held, P ..."); empty
     * where there is none. */
    char game_keys[HOTKEY_GAME_NOTES][32];
    char game_notes[HOTKEY_GAME_NOTES][256];
} HotkeyRowKeys;

/* Fills out[i] for the row named rows[i] from the query's files. Required. */
typedef struct HotkeyMapProvider {
    void (*read_rows)(const HotkeyMapQuery *query, const char *const *rows, int count, HotkeyRowKeys *out);
} HotkeyMapProvider;

/* Installed by the host at start-up; null removes it. */
void controls_set_hotkey_map(const HotkeyMapProvider *provider);

#ifdef __cplusplus
}
#endif

#endif
