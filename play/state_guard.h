/* The state guard envelope: binds a save-state image to the title's state
 * identity and protects it with a CRC-32. Layout: "RSGUARD" 0x01, the 64-bit
 * payload length, the identity zero-padded to 32 bytes, the payload, and the
 * CRC-32 of everything before it. It detects other titles' images and damage,
 * not crafted files. */
#ifndef TALVEX_PLAY_STATE_GUARD_H
#define TALVEX_PLAY_STATE_GUARD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { STATE_GUARD_HEAD_BYTES = 48, STATE_GUARD_EXTRA_BYTES = 52 };

/* Non-null, non-empty and shorter than 32 characters. */
int state_guard_id_valid(const char *identity);
/* The payload already lies at offset 48 of buffer. Returns payload_length +
 * 52, or 0 (invalid identity, overflow, or too small a buffer); a null buffer
 * only measures. */
uint64_t state_guard_wrap(uint8_t *buffer, uint64_t capacity, uint64_t payload_length, const char *identity);
/* With the magic: the envelope must be whole, carry the expected identity and
 * a matching CRC. Without it: the whole image is the payload, accepted only
 * when no identity is expected. */
int state_guard_unwrap(const uint8_t *image, uint64_t size, const char *identity, const uint8_t **payload,
                       uint64_t *payload_length);

#ifdef __cplusplus
}
#endif

#endif
