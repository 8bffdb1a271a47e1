// The launcher's digest interface over the runtime's digests, so the two sets
// can never disagree on a value.
#include "base/launcher_hashes.h"

#include "base/hashes.h"

uint32_t hash_crc32(const void *data, size_t length) { return crc32(data, length); }
void hash_sha256_block(uint32_t state[8], const uint8_t block[64]) { sha256_block(state, block); }
void hash_sha256(const void *data, size_t length, uint8_t digest[32]) { sha256(data, length, digest); }
void hash_sha1(const void *data, size_t length, uint8_t digest[20]) { sha1(data, length, digest); }
void hash_sha1_hex(const uint8_t digest[20], char text[41]) { hex_lower(digest, 20, text); }
