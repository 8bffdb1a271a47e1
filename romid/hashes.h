/* The runtime's digests: CRC-32 (IEEE 802.3, as zlib computes it), SHA-1 and
 * SHA-256, and the SHA-256 of a ROM file as hex. The launcher's own set with
 * its own interface is in launcher_hashes.h; both give the same values. */
#ifndef TALVEX_ROMID_HASHES_H
#define TALVEX_ROMID_HASHES_H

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
/* The compression functions over one 64-byte block. */
void sha1_block(uint32_t state[5], const uint8_t block[64]);
void sha256_block(uint32_t state[8], const uint8_t block[64]);

/* Lower-case hex of length bytes into out (2 * length + 1 characters). */
void hex_lower(const uint8_t *bytes, size_t length, char *out);

#ifdef __cplusplus
}

#include <string>

/* SHA-256 of a ROM file as 64 lower-case hex digits; a 512-byte copier header
 * is left out when the size is at least 512 and size % 32768 == 512. False
 * with the whole-file reader's text ("cannot open <path>", "cannot read
 * <path>", "archive is too large") when the file cannot be read. */
bool file_sha256_hex(const std::string &path, std::string &hex_out, std::string &error_out);
#endif

#endif
