/* The dashboard's save services: the game password record (a 22-byte
 * record in a file the title's runtime reads, or one line of a text file)
 * and the battery save's clear and import, each keeping a ".bak" copy. */
#ifndef TALVEX_LAUNCHER_CORE_SAVE_FILES_H
#define TALVEX_LAUNCHER_CORE_SAVE_FILES_H

#include "launcher/core/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PASSWORD_RECORD_BYTES = 22, PASSWORD_DIGITS = 12 };

/* Stores twelve digits 1..8 (blanks, '-', tabs and line ends skipped); any
 * other text stores nothing. Reloads the password afterwards. */
void launcher_store_password(LauncherModel *model, const char *text);
/* Sets password_text from the record (empty unless the record is whole and
 * its checksum matches) or from the text file's first line. */
void launcher_load_password(LauncherModel *model);

/* Both keep "<save>.bak" and touch the save only after that copy was
 * written completely. */
void launcher_clear_battery_save(LauncherModel *model);
void launcher_import_battery_save(LauncherModel *model, const char *source);

/* Copies a regular file over the destination (replaced whole, never left
 * half-written); false when the source cannot be read completely or the
 * destination cannot be written. */
int copy_file(const char *source, const char *destination);

#ifdef __cplusplus
}
#endif

#endif
