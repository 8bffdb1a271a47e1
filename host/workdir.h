/* The executable's folder, the working folder that holds config.ini and the
 * saves, the remembered ROM path in rom.cfg, and the ROM choice: command
 * line or default ROM, rom.cfg, then the native file dialog. */
#ifndef TALVEX_HOST_WORKDIR_H
#define TALVEX_HOST_WORKDIR_H

#include <stddef.h>

#include "host/title_descriptor.h"

#ifdef __cplusplus
extern "C" {
#endif

void exe_dir_path(char *buffer, size_t size);
/* Tests point the executable folder elsewhere (null: the real one), so that
 * anchoring, rom.cfg, keybinds.ini and the reports go to a folder of theirs. */
void exe_dir_set_override(const char *folder);
int exe_dir_join(const char *name, char *buffer, size_t size);
int exe_base_name(char *buffer, size_t size);
int module_file_path(char *buffer, size_t size);
int path_make_absolute(const char *path, char *buffer, size_t size);

/* True when a new file can be made in the executable's folder (a probe
 * file of this process's own name is made and removed, with the step
 * "write probe: made" between, see platform_step); false when that folder
 * is unknown. */
int exe_dir_writable(void);

/* Makes the executable's folder the working folder when it is writable. */
int anchor_to_exe_dir(void);

/* The rest of settling the working folder: the upward search for config.ini
 * when not anchored, and the commented default config.ini when none opens
 * (in the executable's folder when the working folder refuses it). */
void workdir_find_or_create_config(int anchored);

int rom_cfg_read(char *buffer, size_t size);
int rom_cfg_write(const char *path);
/* Removes rom.cfg when it names this path (a ROM that failed to load). */
int rom_cfg_forget(const char *rom_path);
/* Makes rom.cfg name `to` while it still names `from` (what this run wrote
 * there); a path another copy wrote meanwhile stays. Checked and written in
 * one step under the file's lock. */
int rom_cfg_replace(const char *from, const char *to);
/* 0 when the path can be a ROM file; else 4 with the sentence saying why it
 * cannot (missing, a folder, not a regular file, unreadable, empty). */
int check_rom_file(const char *path, char *message, size_t size);
int rom_pick_file(char *buffer, size_t size);
/* The one "does this file open" test of the host: true only for a regular
 * file that opens for reading. A folder does not count on purpose (nothing
 * the host opens this way may be one), and neither does a named pipe or a
 * device, whose open or read could stall start-up. */
int file_is_readable(const char *path);

typedef struct RomCheckRequest {
    const char *expected_sha256; /* or null */
    const KnownDump *known_dumps;
    int known_dump_count;
    const char *game_name;
    const char *note;
} RomCheckRequest;

typedef int (*RomCheckFn)(const char *path, int explicit_choice, void *context);

int rom_resolve(int argc, char **argv, char *buffer, size_t size, RomCheckFn check, void *context);
int rom_resolve_with_check(int argc, char **argv, char *buffer, size_t size, const RomCheckRequest *request);
int rom_check_candidate(const char *path, int explicit_choice, void *context);

#ifdef __cplusplus
}
#endif

#endif
