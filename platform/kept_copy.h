/* Whether a file is kept aside already: a file set aside beside a target
 * under a tag ("<path>.<tag>-N", as platform_keep_aside names it) is not
 * kept a second time when one such file holds its very bytes. */
#ifndef TALVEX_PLATFORM_KEPT_COPY_H
#define TALVEX_PLATFORM_KEPT_COPY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when a regular file "<path>.<tag>-N" other than `file` itself holds
 * the very bytes of `file` (its name then in `kept`), else 0. */
int platform_kept_copy_of(const char *file, const char *path, const char *tag, char *kept, size_t kept_size);

#ifdef __cplusplus
}
#endif

#endif
