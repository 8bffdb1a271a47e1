/* Digests of files on disk, read in fixed chunks so that a file of any size
 * is hashed in the same small memory: the running executable's build digest
 * and a downloaded release archive. The digest functions are base/hashes.h. */
#ifndef TALVEX_PLATFORM_FILE_DIGEST_H
#define TALVEX_PLATFORM_FILE_DIGEST_H

#ifdef __cplusplus
extern "C" {
#endif

/* SHA-256 of a regular file as 64 lower-case hex digits. False when the
 * path is no regular file or a read failed (errno says why); hex_out is
 * then the empty text. */
int platform_file_sha256_hex(const char *path, char hex_out[65]);

#ifdef __cplusplus
}
#endif

#endif
