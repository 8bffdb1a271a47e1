/* A save's write that names the save it was built from: a save loaded from
 * a temp file that never took the target's name, and written again later,
 * is built on that temp's save, not on what the target holds. */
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

#ifdef __cplusplus
}
#endif

#endif
