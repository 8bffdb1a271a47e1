/* The host's command ids and the table of [KeyMap] row names that the
 * configuration reader recognises. Binding keys and pad buttons to these
 * ids belongs to the input modules. */
#ifndef TALVEX_HOST_KEY_MAP_H
#define TALVEX_HOST_KEY_MAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kKeys_Controls = 1,
    kKeys_VolumeUp = 75,
    kKeys_VolumeDown = 76,
    kKeyMapCommandCount = 30,
};

typedef struct KeyMapCommand {
    const char *name;
    uint16_t first_id;
    uint16_t count;
} KeyMapCommand;

extern const KeyMapCommand kKeyMapCommands[kKeyMapCommandCount];

/* Row index of a [KeyMap] name (case-insensitive), -1 when unknown. */
int key_map_command_find(const char *name);

#ifdef __cplusplus
}
#endif

#endif
