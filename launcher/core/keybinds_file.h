/* keybinds.ini's one reader and its key names, shared by the host (players
 * 1-8 for play) and the launcher's default key file (players 1 and 2), and
 * its rows for the settings merge. Each caller owns its button table. */
#ifndef TALVEX_LAUNCHER_CORE_KEYBINDS_FILE_H
#define TALVEX_LAUNCHER_CORE_KEYBINDS_FILE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeybindsFileOps {
    /* Required: a section starts; player is 0..7 for [player1]..[player8],
     * -1 for any other name. Returns nonzero when its keys are wanted. */
    int (*section)(int player, void *context);
    /* Required: a "key = value" line of a wanted section, the key in lower
     * case, both trimmed; line counts from 1. */
    void (*key)(int player, const char *key, const char *value, int line, void *context);
} KeybindsFileOps;

/* Reads size bytes of text. Lines hold up to 255 bytes; '#' and ';' start
 * comment lines. */
void keybinds_file_read(const char *text, size_t size, const KeybindsFileOps *ops, void *context);

/* SDL's scancode for a key name, with the aliases the file documents
 * ("enter", "lshift", "esc", ...); 0 unknown. */
int key_name_to_code(const char *name);

#ifdef __cplusplus
}

#include <string>

#include "base/settings_merge.h"

/* keybinds.ini for the settings merge: the rows of [player1]..[player8] as
 * the reader takes them (the last line of a key wins), and one of them. */
const SettingsFormat &keybinds_settings_format();
SettingsRow keybinds_row(int player, const char *key, const std::string &line);
#endif

#endif
