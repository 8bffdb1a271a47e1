/* Patch appliers for IPS, IPS32 and BPS. They take the source image and the
 * patch whole and either hand back a complete new image or fail; there is no
 * partial output and no message. The launcher's patch operations and cache
 * are in launcher/core/launcher_media.h. */
#ifndef TALVEX_ROMID_ROM_PATCH_H
#define TALVEX_ROMID_ROM_PATCH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest image a patch may produce; a patch that asks for more (its
 * offsets or its declared target size) is invalid data and fails before
 * anything is allocated. */
#define ROM_PATCH_MAX_OUTPUT_BYTES (64u * 1024u * 1024u)

/* Picks the applier by the patch's header ("PATCH" or "IPS32": IPS, "BPS1":
 * BPS). On success *out is a new malloc'd buffer (the caller frees it) and
 * *out_size its length; on failure both are left untouched. */
bool rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                     uint8_t **out, size_t *out_size);
bool ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
               size_t *out_size);
bool bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
               size_t *out_size);

#ifdef __cplusplus
}
#endif

#endif
