/* Checks that a downloaded release file is the one its publisher signed: a
 * release carries SHA256SUMS (sha256sum's format) and SHA256SUMS.sig, the
 * raw 64-byte Ed25519 signature of that file, made with the key whose public
 * half the settings hold as 64 hex digits. Verification goes through
 * libcrypto; digests of files through the program's own SHA-256. */
#ifndef TALVEX_SETUP_RELEASE_VERIFY_H
#define TALVEX_SETUP_RELEASE_VERIFY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 64 hex digits (either case) into the raw 32-byte public key; blanks
 * around them are allowed. False for anything else. */
int release_key_parse(const char *hex, uint8_t key[32]);

/* True when `signature` (exactly 64 bytes) is a valid Ed25519 signature of
 * the data under the key. */
int release_signature_valid(const void *data, size_t size, const uint8_t *signature, size_t signature_size,
                            const uint8_t key[32]);

/* The digest that a SHA256SUMS text lists for `file_name` ("<hex>  name" or
 * "<hex> *name" lines), lower-cased into hex_out. False when it is not listed. */
int release_sums_lookup(const char *sums, const char *file_name, char hex_out[65]);

/* SHA-256 of a regular file, read in chunks, as lower-case hex. */
int release_file_sha256(const char *path, char hex_out[65]);

/* Reads SHA256SUMS and its signature, checks the signature under the key
 * (hex) and finds the digest listed for `file_name`. False when any file is
 * missing, the key is malformed, the signature is wrong or the name is not
 * listed. */
int release_signed_digest(const char *sums_path, const char *signature_path, const char *key_hex,
                          const char *file_name, char hex_out[65]);

/* A release version: [vV]N.N or [vV]N.N.N (at most nine digits a number),
 * the missing third number 0. Any other text is no release version. */
int release_version_parse(const char *text, long numbers[3]);
/* True when both are release versions and `latest` is the higher one. */
int release_version_newer(const char *installed, const char *latest);

#ifdef __cplusplus
}
#endif

#endif
