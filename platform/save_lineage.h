/* What a save's files record of the saves they hold: a save's write that
 * names the save it was built from (a save loaded from a temp file that
 * never took the target's name, and written again later, is built on that
 * temp's save, not on what the target holds), and the digest of bytes not
 * yet in a file, for a start that remembers what it left at the target. */
#ifndef TALVEX_PLATFORM_SAVE_LINEAGE_H
#define TALVEX_PLATFORM_SAVE_LINEAGE_H

#include "platform/platform_file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* platform_write_save_atomic whose temp's name records `built_from` (a
 * digest as platform_file_digest gives; null or empty: what the target
 * holds, as platform_write_save_atomic does), so a start that finds both
 * temps knows that this one holds the other's save. The step is still told
 * what the target held when the write began. */
int platform_write_save_built_from(const char *path, const void *data, size_t size, const char *built_from,
                                   int *stage, PlatformSavePublishStep before_publish, void *context);

/* The digest platform_file_digest gives a file that holds these bytes. */
void platform_bytes_digest(const void *data, size_t size, char digest[17]);

/* The check a save's publish step (PlatformSavePublishStep) makes of the
 * file at `path` (links followed): 0 when nothing is there (or an empty
 * file: the claim of a move to the free name), else 1 with its
 * size in *bytes and its digest as platform_file_digest gives it, read from
 * one open of it. That file is noted as the one the step checked: where no
 * lock keeps other copies' publishes out, what the publish's exchange swaps
 * out of the name goes only when it is the file the step's last check
 * read, or holds the bytes the write began from; anything else is kept as
 * "<target>.replaced-N" (platform_write_take_replaced_line). */
int platform_save_check(const char *path, char digest[17], long long *bytes);
/* 1 when the file at `path` (not followed) is the very file the last
 * platform_save_check of this thread read, which it holds open since (so no
 * other file can have its inode number): a move of what stood at the
 * checked name looks at what it moved with it. */
int platform_save_check_read(const char *path);

/* A start about to take a save's temp file (platform_take_save_temp) passes
 * the step "save temp: taking" (see platform_step), where a test holds it
 * after it read the folder. */

#ifdef __cplusplus
}
#endif

#endif
