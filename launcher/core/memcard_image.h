/* New, empty PlayStation memory-card images for the launcher's card slots.
 * What a card holds afterwards is the host's business. */
#ifndef TALVEX_LAUNCHER_CORE_MEMCARD_IMAGE_H
#define TALVEX_LAUNCHER_CORE_MEMCARD_IMAGE_H

#ifdef __cplusplus
extern "C" {
#endif

enum { MEMCARD_IMAGE_BYTES = 131072 };

/* Creates the file exclusively (an existing file is never overwritten) and
 * writes a blank, formatted card of 131,072 bytes. 0 on success, -1 when the
 * path is empty, the file exists, or the write, flush or close fails. */
int memcard_create(const char *path);

#ifdef __cplusplus
}
#endif

#endif
