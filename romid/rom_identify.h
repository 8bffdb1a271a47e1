/* Whether a ROM file is the dump the title was translated from: digests,
 * known-dump rows, archive detection, the SNES internal header, and one
 * verdict with a message in sentence form (game name given) or short form.
 * Reading the title descriptor's own digests belongs to the host. */
#ifndef TALVEX_ROMID_ROM_IDENTIFY_H
#define TALVEX_ROMID_ROM_IDENTIFY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One known dump: five texts; an absent or empty digest is not compared. */
typedef struct KnownDump {
    const char *name;
    const char *sha256_text;
    const char *sha1_text;
    const char *crc32_text;
    const char *note;
} KnownDump;

typedef enum RomIdentityStatus {
    ROM_ID_VERIFIED = 0,  /* SHA-256 equals the expected one, or none expected */
    ROM_ID_WRONG_ROM = 1, /* another dump the table knows */
    ROM_ID_UNKNOWN = 2,   /* not a known dump */
    ROM_ID_ARCHIVE = 3,   /* an archive, not a ROM */
    ROM_ID_UNREADABLE = 4 /* unreadable or empty */
} RomIdentityStatus;

typedef struct RomIdentity {
    int32_t status;
    const char *archive_kind; /* "ZIP", "7-Zip", "RAR", "gzip" or null */
    int32_t dump_index;       /* matching KnownDump row, -1 when none */
    char sha256_hex[65];
    char sha1_hex[41];
    char crc32_hex[9]; /* "%08X" */
} RomIdentity;

/* image/size: the whole file as read. game_name non-null selects the sentence
 * form of the message, null the short form. identity and message may be null. */
int rom_identify(const uint8_t *image, size_t size, const KnownDump *dumps, int dump_count,
                 const char *expected_sha256, const char *game_name, const char *extra_note,
                 RomIdentity *identity, char *message, size_t message_size);
int rom_identify_file(const char *path, const KnownDump *dumps, int dump_count, const char *expected_sha256,
                      const char *game_name, const char *extra_note, RomIdentity *identity, char *message,
                      size_t message_size);

/* The internal header as a phrase; 1 when one scored 6 or more, else 0 with
 * out empty. */
int rom_describe_header(const uint8_t *image, size_t size, int short_form, char *out, size_t out_size);
void rom_header_sentence(const uint8_t *image, size_t size, char *out, size_t out_size);
/* Score of the candidate header at offset (best 9), -1 when it does not fit. */
int rom_header_score(const uint8_t *image, size_t size, size_t offset);
uint16_t rom_header_checksum(const uint8_t *image, size_t size);

int known_dump_matches(const KnownDump *row, const char *sha256_hex, const char *sha1_hex, const char *crc32_hex);
int known_dump_find(const KnownDump *dumps, int dump_count, const char *sha256_text);

/* Appends printf-formatted text to the terminated text in buffer, cut to fit;
 * nothing when fewer than two bytes are free. */
void append_format(char *buffer, size_t capacity, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
