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

/* Reads SHA256SUMS and its signature and checks the signature under the
 * key (hex): true with the list's text in a malloc'd buffer (the caller
 * frees it). False when a file is missing, the key is malformed or the
 * signature is wrong. */
int release_read_signed_list(const char *sums_path, const char *signature_path, const char *key_hex, char **text);

/* Reads and checks the signed list as above and finds the digest listed for
 * `file_name`. False on any failure or when the name is not listed. */
int release_signed_digest(const char *sums_path, const char *signature_path, const char *key_hex,
                          const char *file_name, char hex_out[65]);

/* The archive of one release in a list: the listed file named
 * "<anything>-<version><suffix>" whose release version equals `version` by
 * number (v1.2 and 1.2.0 are one release). True with its name, the version
 * as the name writes it and its digest; false when no such file is listed
 * or a name or version does not fit its buffer. */
int release_sums_find_release(const char *sums, const char *suffix, const char *version, char *name_out,
                              size_t name_size, char *version_out, size_t version_size, char hex_out[65]);

/* A release version: [vV]N.N or [vV]N.N.N (at most nine digits a number),
 * the missing third number 0. Any other text is no release version. */
int release_version_parse(const char *text, long numbers[3]);
/* True when both are release versions and `latest` is the higher one. */
int release_version_newer(const char *installed, const char *latest);

#ifdef __cplusplus
}
#endif

#endif
