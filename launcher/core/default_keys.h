/* The default key file: keybinds.ini in the desktop host's format, players 1
 * and 2 with a fixed 16-row table of SDL key names, read and written by the
 * launcher for the SNES and every console without a key file of its own.
 * Sections it does not own ([player3].., unknown ones) are kept verbatim. */
#ifndef TALVEX_LAUNCHER_CORE_DEFAULT_KEYS_H
#define TALVEX_LAUNCHER_CORE_DEFAULT_KEYS_H

#ifdef __cplusplus
extern "C" {
#endif

enum { DEFAULT_KEYS_ROWS = 16 };

/* Opens keybinds_path when given, else "keybinds.ini" in the folder of
 * config_path (else the working folder): a missing file gets the defaults
 * written, an existing one is read. */
void default_keys_open(const char *config_path, const char *keybinds_path);
/* Player 2 for the value 2, player 1 otherwise; 0 outside rows 0..15. */
int default_keys_get(int player, int row);
/* The key a row has before any file changes it (both players); 0 outside
 * rows 0..15. */
int default_keys_default(int row);
void default_keys_set(int player, int row, int code);
void default_keys_reset_player(int player);
/* Writes the file; 1 when written. */
int default_keys_save(void);
const char *default_keys_path(void);

#ifdef __cplusplus
}
#endif

#endif
