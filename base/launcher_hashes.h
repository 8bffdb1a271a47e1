/* The launcher's digests: CRC-32, SHA-1 and SHA-256 behind the interface its
 * media identification and patching use. Same values as the runtime's set. */
#ifndef TALVEX_BASE_LAUNCHER_HASHES_H
#define TALVEX_BASE_LAUNCHER_HASHES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t hash_crc32(const void *data, size_t length);
void hash_sha256(const void *data, size_t length, uint8_t digest[32]);
void hash_sha256_block(uint32_t state[8], const uint8_t block[64]);
void hash_sha1(const void *data, size_t length, uint8_t digest[20]);
/* The 40 lower-case hex digits of a SHA-1 digest and a terminator. */
void hash_sha1_hex(const uint8_t digest[20], char text[41]);

#ifdef __cplusplus
}
#endif

#endif
