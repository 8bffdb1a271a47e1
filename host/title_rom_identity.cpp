// The title descriptor's side of ROM identification: its expected digests
// parsed into bytes, whether a ROM-catalogue row is this title's dump, and
// the known-dump list that the mods, the ROM check and the launcher share.
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "base/text.h"
#include "host/title_descriptor.h"

namespace {

// The row that title_known_dumps_build appends points its name at title_name, so the buffer has to
// live as long as the rows do.
struct KnownDumpList {
    std::vector<KnownDump> rows;
    char title_name[160];
} g_known;

// The length is checked first, so the loop stays inside the text; null fails.
bool all_hex(const char *text, size_t length) {
    if (!text || std::strlen(text) != length) return false;
    for (size_t i = 0; i < length; i++)
        if (hex_value(text[i]) < 0) return false;
    return true;
}

// Hex texts compare with only A-F folded; any other difference counts.
bool hex_text_equal(const char *a, const char *b) {
    if (!a || !b) return false;
    for (; *a && *b; a++, b++) {
        char x = (*a >= 'A' && *a <= 'F') ? static_cast<char>(*a + 32) : *a;
        char y = (*b >= 'A' && *b <= 'F') ? static_cast<char>(*b + 32) : *b;
        if (x != y) return false;
    }
    // Equal only when both texts end together: "ab" against "abc" compares the terminator with 'c'
    // and fails.
    return *a == *b;
}
}  // namespace

// Both digests are checked before anything is written, so a return of 0 leaves the outputs
// untouched.
int descriptor_parse_rom_identity(uint8_t sha256_out[32], uint32_t *crc32_out) {
    const TitleDescriptor *t = host_title();
    if (!t || !all_hex(t->rom_sha256, 64) || !all_hex(t->rom_crc32, 8)) return 0;
    // Two digits make one byte, high half first: "a7" gives 10 << 4 | 7 = 167.
    for (int i = 0; i < 32; i++)
        sha256_out[i] = static_cast<uint8_t>(hex_value(t->rom_sha256[2 * i]) << 4 | hex_value(t->rom_sha256[2 * i + 1]));
    uint32_t crc = 0;
    for (int i = 0; i < 8; i++) crc = crc << 4 | static_cast<uint32_t>(hex_value(t->rom_crc32[i]));
    *crc32_out = crc;
    return 1;
}

int rom_catalog_entry_matches(const KnownDump *row) {
    const TitleDescriptor *t = host_title();
    if (!t || !row) return 0;
    // A 64-character rom_sha256 decides alone: a row that differs from it is refused without a
    // look at the accepted ids.
    if (t->rom_sha256 && std::strlen(t->rom_sha256) == 64)
        return row->sha256_text && row->sha256_text[0] && hex_text_equal(row->sha256_text, t->rom_sha256);
    if (t->accepted_ids && t->accepted_id_count > 0) {
        if (!row->sha1_text || !row->sha1_text[0]) return 0;
        for (int i = 0; i < t->accepted_id_count; i++)
            if (hex_text_equal(row->sha1_text, t->accepted_ids[i])) return 1;
    }
    return 0;
}

void title_known_dumps_build(void) {
    const TitleDescriptor *t = host_title();
    g_known.rows.clear();
    if (!t) return;
    // A null list or a count below 1 becomes 0, which makes the range copied next empty.
    int count = (t->known_dumps && t->known_dump_count > 0) ? t->known_dump_count : 0;
    g_known.rows.assign(t->known_dumps, t->known_dumps + count);
    if (!t->rom_sha256 || std::strlen(t->rom_sha256) != 64) return;
    // A listed dump keeps its own row, and the title's is not added twice; letter case is ignored.
    for (const KnownDump &d : g_known.rows)
        if (d.sha256_text && !strcasecmp(d.sha256_text, t->rom_sha256)) return;
    if (t->region && *t->region)
        std::snprintf(g_known.title_name, sizeof g_known.title_name, "%s (%s)", t->display_name, t->region);
    else
        std::snprintf(g_known.title_name, sizeof g_known.title_name, "%s", t->display_name);
    g_known.rows.push_back(KnownDump{g_known.title_name, t->rom_sha256, nullptr, t->rom_crc32, nullptr});
}

// With no rows the pointer may be null, so callers must go by the count.
const KnownDump *title_known_dumps(int *count) {
    if (count) *count = (int)g_known.rows.size();
    return g_known.rows.data();
}
