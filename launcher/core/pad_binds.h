/* The gamepad binding store (input.ini) shared by the consoles whose own
 * runtimes read pad layouts from it: a constant layout description per
 * console, and per layout one in-memory store with the default map and up to 16 remembered
 * pads, mirrored to the file after every change. A write puts in the rows
 * this run changed and keeps every other line, of its own sections too
 * (settings_merge.h); a forgotten pad's section goes once nothing else is in it. */
#ifndef TALVEX_LAUNCHER_CORE_PAD_BINDS_H
#define TALVEX_LAUNCHER_CORE_PAD_BINDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PZR_PAD_MAX_STORES = 4, PAD_BINDS_MAX_PADS = 16, PAD_BINDS_MAX_ACTIONS = 24, PAD_BINDS_SOURCE_BYTES = 48 };

typedef struct PadBindsSpec {
    const char *const *action_names;    /* the [mapping] keys, lower case */
    const char *const *default_sources; /* SDL game-controller source per action */
    int32_t action_count;               /* at most 24 are used */
    int32_t dpad_count;                 /* d-pad actions from dpad_start on */
    int32_t default_deadzone;           /* percent, for pads without one */
    int32_t key_width;                  /* 0: the longest action name, at least 11 */
    const char *header_comment;         /* written into a new file; may be null */
    const char *const *marker_prefixes; /* null-terminated; a file without a line starting with one is rewritten */
    int32_t dpad_start;
} PadBindsSpec;

typedef struct PadBindsPad {
    char guid[40];  /* lower case */
    char name[64];
    int32_t name_custom;
    int32_t deadzone; /* 0..100 */
    char sources[PAD_BINDS_MAX_ACTIONS][PAD_BINDS_SOURCE_BYTES]; /* empty: the default map's */
    int32_t in_use;
} PadBindsPad;

typedef struct PadBindsStore {
    const PadBindsSpec *spec;
    char default_map[PAD_BINDS_MAX_ACTIONS][PAD_BINDS_SOURCE_BYTES];
    PadBindsPad pads[PAD_BINDS_MAX_PADS];
    int32_t loaded;
    char path[1024];
    int32_t blocked; /* the file exists but could not be read: it is never written */
} PadBindsStore;

/* The PlayStation and Nintendo 64 pads. */
extern const PadBindsSpec pad_binds_psx_spec;
extern const PadBindsSpec pad_binds_n64_spec;

/* Every operation below takes the console's layout description and the file
 * path (null: "input.ini") and loads the store first; GUIDs compare without
 * case. */
PadBindsStore *pad_binds_store_for(const PadBindsSpec *spec);
PadBindsStore *pad_binds_load(const PadBindsSpec *spec, const char *path);
PadBindsStore *pad_binds_reload(const PadBindsSpec *spec, const char *path);
/* The pad with the GUID, else a free slot initialised for it; null when all
 * 16 are in use. */
PadBindsPad *pad_binds_pad(PadBindsStore *store, const char *guid);

int pad_binds_deadzone(const PadBindsSpec *spec, const char *path, const char *guid);
void pad_binds_forget(const PadBindsSpec *spec, const char *path, const char *guid);
int pad_binds_known_count(const PadBindsSpec *spec, const char *path);
/* GUID and display name of the i-th pad in use; 0 past the end. */
int pad_binds_known_at(const PadBindsSpec *spec, const char *path, int index, char *guid, size_t guid_size, char *name,
                       size_t name_size);
void pad_binds_source_label(const PadBindsSpec *spec, const char *path, const char *guid, int action, char *out,
                            size_t size);
void pad_binds_pad_name(const PadBindsSpec *spec, const char *path, const char *guid, char *out, size_t size);
int pad_binds_name_is_custom(const PadBindsSpec *spec, const char *path, const char *guid);
void pad_binds_remember_pad(const PadBindsSpec *spec, const char *path, const char *guid, const char *name,
                            int deadzone);
void pad_binds_rename(const PadBindsSpec *spec, const char *path, const char *guid, const char *name);
void pad_binds_reset_pad(const PadBindsSpec *spec, const char *path, const char *guid);
void pad_binds_set_profile(const PadBindsSpec *spec, const char *path, const char *guid, const char *name, int custom,
                           int deadzone);
/* type 1 a gamepad button, 2 an axis (direction >= 0: "+"), else empty. */
void pad_binds_set_source(const PadBindsSpec *spec, const char *path, const char *guid, int action, int type, int code,
                          int direction);

/* The folder of path (through its last '/' or '\\') followed by the file
 * name; the file name alone when path has no separator or is null. */
void controls_path_beside(const char *path, const char *file_name, char *out, size_t size);

/* Frees every store (tests). */
void pad_binds_reset_for_test(void);

#ifdef __cplusplus
}

#include "base/settings_merge.h"

/* input.ini for the settings merge: its rows as the reader takes them (the
 * last line of a key wins); a new file starts with the layout's
 * header_comment. */
SettingsFormat pad_binds_format(const PadBindsSpec *spec);
#endif

#endif
