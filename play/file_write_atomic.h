/* Crash-safe replacement of a file that keeps the previous version: the old
 * file stays as "<path>.bak" and the new bytes reach the target only whole.
 * Battery saves go through it; its temp files are named after the file
 * they replace and left for the start to judge (platform_write_save_atomic),
 * and the caller's check, the backup and the rename run under the file's
 * publish lock, so no other copy's write lands between them. */
#ifndef TALVEX_PLAY_FILE_WRITE_ATOMIC_H
#define TALVEX_PLAY_FILE_WRITE_ATOMIC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* False for a null or empty path, or null data with a size; failures print
 * one line to standard error that names the cause ("Unable to write <path>:
 * No space left on device", or file_write_say_held's line for a publish
 * another copy held too long) and leave both names as they were: the new
 * bytes are whole on disk before the previous file is kept. A file
 * at `path` that cannot be read (no read right, no regular file) is never
 * replaced: nothing is written and the call is false. Only when the file
 * was read and the backup's name itself refuses it (a folder at .bak) is
 * that reported and the new file written without a backup, the old backup
 * left as it is. Callers that read the file at start and found it unreadable
 * do not call this at all (see srm_save). */
int file_write_atomic(const char *path, const void *data, size_t size);

/* The caller's step once the new bytes are whole, told the digest the temp
 * file's name records (what the file held when the write began). It is
 * asked twice: before the previous file is kept, where 1 keeps it as .bak
 * as usual, 0 replaces the file without keeping it (.bak stays as it is)
 * and -1 writes nothing (the caller said why); and once more as the last
 * step before the rename, where -1 still writes nothing (the backup is put
 * back as it was) and 1 or 0 go on. */
typedef int (*FileWriteCheck)(void *context, const char *follows);
/* file_write_atomic with that step (optional). `built_from` (optional) is
 * the digest of the save the new bytes were built from where that is not
 * what the file holds (see platform_write_save_built_from); the step is
 * still told what the file held when the write began. */
int file_write_atomic_checked(const char *path, const void *data, size_t size, const char *built_from,
                              FileWriteCheck check, void *context);

/* Says, for a write that ended with PLATFORM_WRITE_HELD, that another copy
 * of the game held the file's publish too long and where the new bytes wait
 * whole instead (platform_write_held_line). */
void file_write_say_held(const char *path);

/* Says, one line each, which files a publish without a lock swapped out
 * of their names and kept (platform_write_take_replaced_line): another
 * copy's save that took the name between this write's check and its
 * rename. file_write_atomic says them itself. */
void file_write_say_replaced(void);

#ifdef __cplusplus
}
#endif

#endif
