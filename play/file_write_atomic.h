/* Crash-safe replacement of a file that keeps the previous version: the old
 * file stays as "<path>.bak" and the new bytes reach the target only whole.
 * Battery saves go through it. */
#ifndef TALVEX_PLAY_FILE_WRITE_ATOMIC_H
#define TALVEX_PLAY_FILE_WRITE_ATOMIC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* False for a null or empty path, or null data with a size; failures print
 * one line to standard error and leave the previous file in place. A backup
 * that cannot be made is reported and the file is written without one. */
int file_write_atomic(const char *path, const void *data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
