/* Held settings writes found again at start-up: every "<file>.held-N" that
 * a run left beside a settings file this start reads is named, in the order
 * they were kept, with the changes its run noted in it (which of them the
 * file holds since, which not, and how to use them), or, for one without
 * notes, the lines it holds that the file lacks. One whose noted changes
 * have all reached the file is removed, and said; nothing else is moved,
 * changed or removed: what to keep is the player's choice. */
#ifndef TALVEX_HOST_HELD_FILES_H
#define TALVEX_HOST_HELD_FILES_H

/* Says each held file of `path` on standard error ("[held] ..."); returns
 * how many there are. `cut_at` are the characters that end a line's text
 * for the file's reader wherever they stand (IniOptions.cut_at; null:
 * none). */
int held_files_report(const char *path, const char *cut_at);

#endif
