/* Held settings writes found again at start-up: every "<file>.held-N" that
 * a run left beside a settings file this start reads is named, in the order
 * they were kept, with the changes its run noted in it (which of them the
 * file holds since, which not, and how to use them), or, for one without
 * notes, the lines it holds that the file lacks. One whose noted changes
 * have all reached the file is removed, and said; nothing else is moved,
 * changed or removed: what to keep is the player's choice. */
#ifndef TALVEX_HOST_HELD_FILES_H
#define TALVEX_HOST_HELD_FILES_H

#include "base/settings_merge.h"

/* Says each held file of `path` on standard error ("[held] ..."); returns
 * how many there are. `format` is the file's, whose reader the notes are
 * read and judged by (null for a file whose writes note nothing: its held
 * files are told by their lines). */
int held_files_report(const char *path, const SettingsFormat *format);

#endif
