/* keybinds.ini's one reader and its key names, shared by the host (players
 * 1-8 for play) and the launcher's default key file (players 1 and 2, the
 * other sections kept verbatim). Each caller owns its button table. */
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
    /* Optional: each line of a section that is not wanted, as written
     * (without its line ending), header line included. */
    void (*other_line)(const char *text, size_t length, void *context);
} KeybindsFileOps;

/* Reads size bytes of text. Lines hold up to 255 bytes; '#' and ';' start
 * comment lines. */
void keybinds_file_read(const char *text, size_t size, const KeybindsFileOps *ops, void *context);

/* SDL's scancode for a key name, with the aliases the file documents
 * ("enter", "lshift", "esc", ...); 0 unknown. */
int key_name_to_code(const char *name);

#ifdef __cplusplus
}
#endif

#endif
