// The ROM verdict: hashes of the image without a copier header, the known
// dump rows, the archive test on the raw bytes, the internal header phrase,
// and the composed message. Nothing fails loudly: every problem is a status.
#include "romid/rom_identify.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byte_reader.h"
#include "base/hashes.h"

namespace {
// Compares a ROM image with a table of known dumps and an expected SHA-256, and puts the outcome
// into a status, an identity record and, if a buffer is given, a message for the player.
// rom_identify_file loads the file and hands over to rom_identify, which does the hashing and
// chooses the text. The message grows by repeated append_format calls on a buffer that
// reset_identity has emptied, so that call must come first. A null game_name selects the short
// message form; otherwise full sentences are written.
const char *const kRegions[18] = {"Japan",     "North America", "Europe",      "Sweden",      "Finland",
                                  "Denmark",   "France",        "Netherlands", "Spain",       "Germany",
                                  "Italy",     "China",         "Indonesia",   "South Korea", "International",
                                  "Canada",    "Brazil",        "Australia"};
// Where the 64-byte header can lie once a copier header is off. A tie in score goes to the earlier
// entry, so the order matters.
const size_t kHeaderCandidates[4] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x407FC0};

bool present(const char *text) { return text && text[0]; }

// Folds ASCII letters only, so the result does not depend on the locale. Null equals nothing, not
// even null, and a string that is a prefix of the other fails at the last line.
bool equal_ignoring_case(const char *a, const char *b) {
    if (!a || !b) return false;
    for (; *a && *b; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return *a == *b;
}

// Tests the leading signature bytes, with each length checked before the bytes are read. The
// returned name is a literal, so RomIdentity can keep the pointer after the file's bytes are
// freed.
const char *archive_kind_of(const uint8_t *b, size_t size) {
    if (size >= 4 && b[0] == 'P' && b[1] == 'K' &&
        ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8)))
        return "ZIP";
    static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    static const uint8_t kRar[6] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};
    if (size >= 6 && std::memcmp(b, k7z, 6) == 0) return "7-Zip";
    if (size >= 6 && std::memcmp(b, kRar, 6) == 0) return "RAR";
    if (size >= 2 && b[0] == 0x1F && b[1] == 0x8B) return "gzip";
    return nullptr;
}

void reset_identity(RomIdentity *identity, char *message, size_t message_size) {
    std::memset(identity, 0, sizeof *identity);
    identity->dump_index = -1;
    if (message && message_size) message[0] = 0;
}

int finish(RomIdentity *identity, int status) {
    identity->status = status;
    return status;
}
}  // namespace

// Appends at the current end of the text and cuts what does not fit, keeping the terminator. With
// 10 bytes holding 7 characters, 2 more fit. Under 2 bytes of room nothing is done, which also
// covers a buffer without a terminator.
void append_format(char *buffer, size_t capacity, const char *format, ...) {
    if (!buffer || !capacity) return;
    size_t used = strnlen(buffer, capacity);
    if (capacity - used < 2) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + used, capacity - used, format, args);
    va_end(args);
}

// Every hash the row gives must match; those it leaves out are skipped. A row with no hash at all
// never matches, because compared stays 0, so an empty row cannot claim every file.
int known_dump_matches(const KnownDump *row, const char *sha256_hex, const char *sha1_hex, const char *crc32_hex) {
    if (!row) return 0;
    const char *wanted[3] = {row->sha256_text, row->sha1_text, row->crc32_text};
    const char *computed[3] = {sha256_hex, sha1_hex, crc32_hex};
    int compared = 0;
    for (int i = 0; i < 3; i++) {
        if (!present(wanted[i])) continue;
        if (!present(computed[i]) || !equal_ignoring_case(wanted[i], computed[i])) return 0;
        compared++;
    }
    return compared > 0;
}

int known_dump_find(const KnownDump *dumps, int dump_count, const char *sha256_text) {
    if (!dumps || !present(sha256_text)) return -1;
    for (int i = 0; i < dump_count; i++)
        if (present(dumps[i].sha256_text) && equal_ignoring_case(dumps[i].sha256_text, sha256_text)) return i;
    return -1;
}

// Adds 4 for a complementary checksum pair, 2 for a map byte that fits the offset, 2 for a mostly
// printable title and 1 for a start address in the upper half of the bank, at most 9. Returns -1
// if the 64 bytes do not fit in the image.
int rom_header_score(const uint8_t *image, size_t size, size_t offset) {
    if (!image || size < offset || size - offset < 64) return -1;
    const uint8_t *h = image + offset;
    bool hirom_kind = (offset & 0xFFFF) == 0xFFC0;
    int score = 0;
    if ((le_get16(h + 28) ^ le_get16(h + 30)) == 0xFFFF) score += 4;
    uint8_t map = h[21], low = map & 0x0F;
    bool kind_fits = hirom_kind ? (low == 1 || low == 5) : (low == 0 || low == 2 || low == 3);
    if ((map & 0xE0) == 0x20 && kind_fits) score += 2;
    int printable = 0;
    for (int i = 0; i < 21; i++)
        if ((h[i] >= 0x20 && h[i] <= 0x7E) || (h[i] >= 0xA0 && h[i] <= 0xDF)) printable++;
    if (printable >= 19) score += 2;
    if (le_get16(h + 60) >= 0x8000) score += 1;
    return score;
}

// Sums the bytes as if the image filled the next power of two. For 3 MiB, p is 2 MiB and the last
// 1 MiB is added twice; for an exact power of two, rest is 0 and the second loop does not run. The
// sum may wrap in 32 bits without harm, as just the low 16 bits are kept.
uint16_t rom_header_checksum(const uint8_t *image, size_t size) {
    if (!image || !size) return 0;
    size_t p = 1;
    while (p <= size / 2) p <<= 1;
    uint32_t sum = 0;
    for (size_t i = 0; i < p; i++) sum += image[i];
    // The part above the power of two is mirrored until it fills another P.
    size_t rest = size - p;
    for (size_t i = 0; rest && i < p; i++) sum += image[p + i % rest];
    return static_cast<uint16_t>(sum);
}

int rom_describe_header(const uint8_t *image, size_t size, int short_form, char *out, size_t out_size) {
    if (out && out_size) out[0] = 0;
    if (!image || !out || !out_size) return 0;
    int best = -1;
    size_t at = 0;
    for (size_t offset : kHeaderCandidates) {
        int score = rom_header_score(image, size, offset);
        if (score > best) best = score, at = offset;
    }
    // Without the checksum pair a header reaches 5 at most, so passing here needs the pair and
    // also the map byte or the title: 4 + 2 = 6.
    if (best <= 5) return 0;
    const uint8_t *h = image + at;
    char title[22];
    // Quotes become spaces too, since the title is printed between quotes; trailing padding is
    // then trimmed.
    for (int i = 0; i < 21; i++) title[i] = (h[i] < 0x20 || h[i] > 0x7E || h[i] == '"') ? ' ' : static_cast<char>(h[i]);
    int end = 21;
    while (end > 0 && title[end - 1] == ' ') end--;
    title[end] = 0;
    const char *region = h[25] <= 17 ? kRegions[h[25]] : nullptr;
    unsigned version = h[27];
    uint16_t complement = le_get16(h + 28), checksum = le_get16(h + 30);
    // The pair can agree with itself while the data has changed, so the stored value is also
    // compared with the sum over the image.
    bool good = (complement ^ checksum) == 0xFFFF && checksum == rom_header_checksum(image, size);
    if (short_form) {
        append_format(out, out_size, "header \"%s\" v1.%u", title, version);
        if (region) append_format(out, out_size, ", %s", region);
        if (!good) append_format(out, out_size, ", checksum mismatch");
    } else {
        append_format(out, out_size, "Its header reads \"%s\" v1.%u", title, version);
        if (region) append_format(out, out_size, " (%s)", region);
        append_format(out, out_size, "%s",
                      good ? "." : ", but its checksum no longer matches, so it has been patched or is a bad dump.");
    }
    return 1;
}

void rom_header_sentence(const uint8_t *image, size_t size, char *out, size_t out_size) {
    rom_describe_header(image, size, 0, out, out_size);
}

int rom_identify(const uint8_t *image, size_t size, const KnownDump *dumps, int dump_count,
                 const char *expected_sha256, const char *game_name, const char *extra_note,
                 RomIdentity *identity, char *message, size_t message_size) {
    RomIdentity local;
    if (!identity) identity = &local;
    reset_identity(identity, message, message_size);
    if (message && !message_size) message = nullptr;
    bool sentence = game_name != nullptr;
    if (!image || !size) {
        if (message)
            append_format(message, message_size, "%s",
                          sentence ? "This file is empty." : "Cannot read this file (it is empty).");
        return finish(identity, ROM_ID_UNREADABLE);
    }
    // A copier header adds 512 bytes to an image that is a multiple of 1,024: a size of 1,049,088
    // leaves 512, so hashing starts at byte 512 and covers 1,048,576 bytes.
    size_t skip = size % 1024 == 512 ? 512 : 0;
    const uint8_t *rom = image + skip;
    size_t rom_size = size - skip;
    uint8_t digest[32];
    sha256(rom, rom_size, digest);
    hex_lower(digest, 32, identity->sha256_hex);
    sha1(rom, rom_size, digest);
    hex_lower(digest, 20, identity->sha1_hex);
    std::snprintf(identity->crc32_hex, sizeof identity->crc32_hex, "%08X", crc32(rom, rom_size));

    for (int i = 0; dumps && i < dump_count; i++) {
        if (!known_dump_matches(&dumps[i], identity->sha256_hex, identity->sha1_hex, identity->crc32_hex)) continue;
        // The first matching row wins, except that a later row carrying the expected SHA-256
        // replaces it, so a verified ROM points to the row that was asked for even when a looser
        // row, such as one with a CRC only, comes first.
        if (identity->dump_index < 0) identity->dump_index = i;
        else if (present(dumps[i].sha256_text) && present(expected_sha256) &&
                 equal_ignoring_case(dumps[i].sha256_text, expected_sha256))
            identity->dump_index = i;
    }
    // Without an expected hash any non-empty image is accepted. The hashes and dump_index are
    // already filled in, and the message stays empty.
    if (!present(expected_sha256) || equal_ignoring_case(identity->sha256_hex, expected_sha256))
        return finish(identity, ROM_ID_VERIFIED);

    if (identity->dump_index < 0) {
        // Looks at the raw image, since skipping 512 bytes would lose a signature at the start.
        // Only an image that matches no row gets here.
        if (const char *kind = archive_kind_of(image, size)) {
            identity->archive_kind = kind;
            if (message) {
                if (sentence)
                    append_format(message, message_size,
                                  "This is a %s archive, not a ROM. Extract it first, then select the .sfc or .smc "
                                  "file that was inside.",
                                  kind);
                else
                    append_format(message, message_size, "This is a %s archive: extract the ROM from it first.", kind);
            }
            return finish(identity, ROM_ID_ARCHIVE);
        }
    }
    if (!message) return finish(identity, identity->dump_index < 0 ? ROM_ID_UNKNOWN : ROM_ID_WRONG_ROM);

    int required = known_dump_find(dumps, dump_count, expected_sha256);
    const char *required_name = required >= 0 && present(dumps[required].name) ? dumps[required].name
                                                                                : "the original ROM";
    char phrase[256];
    std::snprintf(phrase, sizeof phrase, "%s (SHA-256 %s)", required_name, expected_sha256);

    if (identity->dump_index < 0) {
        char header[320];
        int described = rom_describe_header(rom, rom_size, !sentence, header, sizeof header);
        if (!sentence) {
            append_format(message, message_size, "Not a known dump");
            if (described) append_format(message, message_size, " (%s)", header);
            append_format(message, message_size, ". Select %s.", phrase);
            return finish(identity, ROM_ID_UNKNOWN);
        }
        if (described) append_format(message, message_size, "%s ", header);
        append_format(message, message_size,
                      "This file does not match any known dump (its SHA-256 is %s). It may be another revision or "
                      "region, a hack, a translation or a bad dump. %s needs %s.",
                      identity->sha256_hex, game_name, phrase);
        // No return here: the long form goes on to the extra note, which short messages leave out.
        finish(identity, ROM_ID_UNKNOWN);
    } else {
        const KnownDump &row = dumps[identity->dump_index];
        const char *name = present(row.name) ? row.name : "a different ROM";
        if (!sentence) {
            append_format(message, message_size, "Wrong ROM: this is %s. Select %s.", name, phrase);
            return finish(identity, ROM_ID_WRONG_ROM);
        }
        append_format(message, message_size, "This is %s. %s needs %s.", name, game_name, phrase);
        if (present(row.note)) append_format(message, message_size, " %s", row.note);
        finish(identity, ROM_ID_WRONG_ROM);
    }
    if (present(extra_note)) append_format(message, message_size, " %s", extra_note);
    return identity->status;
}

int rom_identify_file(const char *path, const KnownDump *dumps, int dump_count, const char *expected_sha256,
                      const char *game_name, const char *extra_note, RomIdentity *identity, char *message,
                      size_t message_size) {
    RomIdentity local;
    if (!identity) identity = &local;
    // With nothing expected the file is not even opened, so a missing one gets the same status and
    // the hashes stay empty.
    if (!present(expected_sha256)) {
        reset_identity(identity, message, message_size);
        return finish(identity, ROM_ID_VERIFIED);
    }
    FILE *f = present(path) ? std::fopen(path, "rb") : nullptr;
    uint8_t *bytes = nullptr;
    long size = -1;
    bool ok = false;
    if (f) {
        // Linux opens folders and devices too; only a regular file is a ROM.
        struct stat st;
        // The order counts: the type is checked before seeking, and the position goes back to 0
        // before reading. An empty file passes with bytes null, and rom_identify then reports it
        // as empty.
        ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && std::fseek(f, 0, SEEK_END) == 0 &&
             (size = std::ftell(f)) >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
        if (ok && size > 0) {
            bytes = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size)));
            // A short read counts as a failure, so a partial image is never hashed.
            ok = bytes && std::fread(bytes, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
        }
        std::fclose(f);
    }
    int status;
    if (ok) {
        status = rom_identify(bytes, static_cast<size_t>(size), dumps, dump_count, expected_sha256, game_name,
                              extra_note, identity, message, message_size);
    } else {
        reset_identity(identity, message, message_size);
        if (message && message_size)
            append_format(message, message_size, "%s",
                          game_name ? "This file could not be read. It may have been moved or deleted."
                                    : "Cannot read this file.");
        status = finish(identity, ROM_ID_UNREADABLE);
    }
    std::free(bytes);
    return status;
}
