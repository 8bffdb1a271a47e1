// What settings writers ask of the platform beside the atomic update
// (platform_file.h): whether the player made a file read-only, and a held
// write a writer does not keep.
#pragma once

/* Whether the file at `path` (links followed) is a regular file whose
 * permissions let no one write it: one its owner made read-only. A replace
 * would give it write permission for its owner. */
int platform_file_read_only(const char *path);

/* Removes this run's own held file of `path` (links resolved), for a file
 * whose write is skipped where another copy holds it too long: the next
 * write writes it whole again, so a kept one would only pile up. */
void platform_drop_held_write(const char *path);
