/* The runtime's digests: CRC-32 (IEEE 802.3, as zlib computes it), SHA-1,
 * SHA-256 and lower-case hex. The launcher's own set with its own interface
 * is in launcher_hashes.h; both give the same values. */
#ifndef TALVEX_BASE_HASHES_H
#define TALVEX_BASE_HASHES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Standard CRC-32: register starts at 0xFFFFFFFF, result inverted. */
uint32_t crc32(const void *data, size_t length);
/* Continues a register over more bytes, with neither inversion. */
uint32_t crc32_update(uint32_t crc, const void *data, size_t length);

void sha1(const void *data, size_t length, uint8_t digest[20]);
void sha256(const void *data, size_t length, uint8_t digest[32]);
/* SHA-256 of bytes that come in pieces (a file read in chunks): start,
 * add each piece in order, finish once. */
typedef struct Sha256Stream {
    uint32_t state[8];
    uint64_t length; /* bytes added so far */
    uint8_t block[64];
    size_t held;     /* bytes of block not yet compressed (fewer than 64) */
} Sha256Stream;
void sha256_start(Sha256Stream *s);
void sha256_add(Sha256Stream *s, const void *data, size_t length);
void sha256_finish(Sha256Stream *s, uint8_t digest[32]);

/* The compression functions over one 64-byte block. */
void sha1_block(uint32_t state[5], const uint8_t block[64]);
void sha256_block(uint32_t state[8], const uint8_t block[64]);

/* Lower-case hex of length bytes into out (2 * length + 1 characters). */
void hex_lower(const uint8_t *bytes, size_t length, char *out);

#ifdef __cplusplus
}
#endif

#endif
