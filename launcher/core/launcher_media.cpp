// The launcher's media selection: measuring, reading and hashing the chosen
// file, comparing it with the accepted digests and the known-dump rows, the
// verdict texts, and the start gates. Disc images are not hashed: their
// identity comes from the disc operations (disc_set.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/media_text.h"
#include "platform/platform_file.h"
#include "base/launcher_hashes.h"
#include "romid/rom_identify.h"

namespace {

using media_text::copy;
using media_text::empty;
using media_text::equal_ignoring_case;

// The limit itself still passes: a file of 2147483647 bytes is read, and one byte more counts as
// unmeasurable.
constexpr long long kMeasurableBytes = 0x7FFFFFFF;  // sizes are signed 32-bit positions

const char *noun(const LauncherModel *m) { return empty(m->media_noun) ? "ROM" : m->media_noun; }

// A model without a profile counts as cartridge media, so its files are read and hashed.
bool disc_based(const LauncherModel *m) { return m->profile && m->profile->disc_media; }

// A digest list counts only when its pointer is set and its count is positive. The result decides
// whether a file without a verdict is merely "not verified" or blocks the start.
bool has_accepted_digests(const LauncherModel *m) {
    return m->has_accepted_crc32 || (m->accepted_sha256 && m->accepted_sha256_count > 0) ||
           (m->accepted_sha1 && m->accepted_sha1_count > 0);
}

// The same archive test as the runtime identification, on the raw bytes.
const char *archive_kind(const uint8_t *d, size_t n) {
    if (n >= 4 && d[0] == 'P' && d[1] == 'K' &&
        ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
        return "ZIP";
    static const uint8_t k7z[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    static const uint8_t kRar[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};
    // The length test comes first in each check, so a shorter file is never read past its end.
    if (n >= 6 && std::memcmp(d, k7z, 6) == 0) return "7-Zip";
    if (n >= 6 && std::memcmp(d, kRar, 6) == 0) return "RAR";
    if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
    return nullptr;
}

// Every digest the row gives must agree with the file's, and one mismatch rejects the row. Digests
// the row leaves empty are skipped: a row with only SHA-1 and CRC32 is judged on those two. A row
// with no digest at all matches nothing. Both arrays must keep the same order, since they are
// compared by index, and the model's hex texts must already be filled in.
bool row_matches(const LauncherKnownDump &row, const LauncherModel *m) {
    const char *mine[3] = {m->media_sha256_hex, m->media_sha1_hex, m->media_crc32_hex};
    const char *theirs[3] = {row.sha256_text, row.sha1_text, row.crc32_text};
    bool any = false;
    for (int i = 0; i < 3; i++) {
        if (empty(theirs[i])) continue;
        any = true;
        if (!equal_ignoring_case(theirs[i], mine[i])) return false;
    }
    return any;
}

void set_message(LauncherModel *m, const char *text) { copy(m->media_message, sizeof m->media_message, text); }

// Returns the verdict to MEDIA_NONE, which select_path later reads as "no step has judged this
// file". It leaves media_sha1_hex alone, so select_path empties that itself.
void clear_verdict(LauncherModel *m) {
    m->media_size_text[0] = 0;
    m->crc32_matched = m->sha256_matched = m->sha1_matched = 0;
    m->media_status = MEDIA_NONE;
    m->media_sha256_hex[0] = 0;
    m->media_crc32_hex[0] = 0;
    m->identified_as[0] = 0;
    m->media_message[0] = 0;
}

// Declared ahead because select_sbi and select_path call each other. follow_sbi ends that
// recursion: the path the host answers with is selected with false, so it cannot lead to a second
// lookup.
void select_path(LauncherModel *model, const char *path, bool follow_sbi);

// Resolves an SBI file to its disc through the host, once.
void select_sbi(LauncherModel *model, const char *sbi_path, bool follow_sbi) {
    model->sbi_message[0] = 0;
    // The host is given the current rom_path as the disc to match against, so a disc must have
    // been selected before its SBI file.
    if (!model->media_selected || !model->sbi_resolve_cb) {
        copy(model->sbi_message, sizeof model->sbi_message,
             "Select a supported disc first, then select its matching SBI file.");
        return;
    }
    char resolved[512] = "";
    // When the host fails, the earlier disc stays selected and the host's text stays in
    // sbi_message.
    if (!model->sbi_resolve_cb(model->rom_path, sbi_path, resolved, sizeof resolved, model->sbi_message,
                               sizeof model->sbi_message))
        return;
    // Both buffers were filled by a host callback, so their last byte is set here rather than
    // relying on it to end the strings.
    resolved[sizeof resolved - 1] = 0;
    model->sbi_message[sizeof model->sbi_message - 1] = 0;
    // A host that answers with another SBI file is not asked again.
    if (follow_sbi && !path_is_sbi(resolved)) select_path(model, resolved, false);
}

// Every selection passes through here, an empty one included. Results of the previous file are
// dropped first, then the new file is measured and, for cartridge media, identified. The disc,
// patch prompt and BIOS steps come last because they depend on the new path and verdict.
void select_path(LauncherModel *model, const char *path, bool follow_sbi) {
    if (!path) path = "";
    // A locked selection still accepts its own path, which measures and identifies the same file
    // again. The test precedes any change to the model, so a refused path leaves everything as it
    // was.
    if (model->selection_locked && std::strcmp(path, model->rom_path) != 0) return;
    // An SBI file never becomes rom_path itself; the present selection stays unless the host names
    // a disc for it.
    if (path_is_sbi(path)) {
        if (follow_sbi) select_sbi(model, path, follow_sbi);
        return;
    }
    model->sbi_message[0] = 0;
    // A path cut to fit would name another file, which the launch would
    // then start and remember: a path too long is no selection.
    const size_t length = std::strlen(path);
    // The comparison is >= because the terminating zero needs a byte too: an array of N bytes
    // holds a path of at most N - 1.
    const bool too_long = length >= sizeof model->rom_path;
    // From here an overlong path behaves like clearing the selection; only the message differs,
    // which is why its length was kept.
    if (too_long) path = "";
    model->media_selected = *path ? 1 : 0;
    copy(model->rom_path, sizeof model->rom_path, path);
    model->media_sha1_hex[0] = 0;
    model->patched_rom_path[0] = 0;
    model->patched_rom_sha1_hex[0] = 0;
    copy(model->media_name, sizeof model->media_name,
         model->media_selected ? media_text::base_name(model->rom_path) : "(none)");
    // This has to run before the message below is set, since it empties media_message.
    clear_verdict(model);
    if (too_long) {
        char text[160];
        std::snprintf(text, sizeof text, "The file's path is too long (%zu bytes; at most %zu).", length,
                      sizeof model->rom_path - 1);
        set_message(model, text);
    }

    // Separates the two failure texts further down: a file that was opened but got no verdict is
    // empty, otherwise it could not be opened.
    bool opened = false;
    if (model->media_selected) {
        // Only regular files count: a folder, pipe or device "could not be
        // opened", and opening one never blocks.
        int fd = platform_open_regular(model->rom_path, nullptr);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0) {
            opened = true;
            long long size = st.st_size;
            close(fd);
            // The size text stays unset here and becomes "--" below, which makes
            // launcher_can_start refuse the file, disc images included.
            if (size > kMeasurableBytes) {
                // Too large to measure: not empty, but not usable either.
                if (!disc_based(model)) {
                    model->media_status = MEDIA_UNREADABLE;
                    set_message(model, "This file could not be read.");
                }
            } else if (size > 0) {
                // A file of 4194304 bytes gives "4.00 MB (32 Mbit)". The megabits are cut to a
                // whole number, so 100000 bytes give "0.10 MB (0 Mbit)".
                std::snprintf(model->media_size_text, sizeof model->media_size_text, "%.2f MB (%ld Mbit)",
                              static_cast<double>(size) / 1048576.0, static_cast<long>(size * 8 / 1048576));
                if (!disc_based(model)) {
                    uint8_t *data = nullptr;
                    size_t got = 0;
                    // The file is read by its path after the measuring descriptor was closed, so
                    // it may have changed in between. A byte count that differs from the measured
                    // size is treated as unreadable rather than hashed.
                    if (launcher_read_whole_file(model->rom_path, &data, &got) && got == static_cast<size_t>(size)) {
                        launcher_identify_media(model, data, got);
                    } else {
                        model->media_status = MEDIA_UNREADABLE;
                        set_message(model, "This file could not be read.");
                    }
                    // The buffer is released on both outcomes; it starts as null, which free
                    // accepts.
                    std::free(data);
                }
            }
        } else if (fd >= 0) {
            close(fd);
        }
    }
    // launcher_identify_media always leaves a status other than MEDIA_NONE, so a cartridge file
    // still at MEDIA_NONE was empty or could not be opened or measured.
    if (!disc_based(model) && model->media_selected && model->media_status == MEDIA_NONE) {
        model->media_status = MEDIA_UNREADABLE;
        set_message(model, opened ? "This file is empty."
                                  : "This file could not be opened. It may have been moved or deleted.");
    }
    // launcher_can_start compares with exactly this text to detect a file without a measured size,
    // so both places must change together.
    if (!model->media_size_text[0]) copy(model->media_size_text, sizeof model->media_size_text, "--");

    launcher_sync_selected_disc(model);
    launcher_disc_identity(model);

    // The prompt depends on the accepted CRC32 itself, not on the overall verdict: a file verified
    // only through a known-dump row leaves crc32_matched at 0 and is not offered the patch.
    model->msu1_prompt = model->msu1_offered && !empty(model->msu1_patch_path) && model->media_selected &&
                         model->crc32_matched && !model->msu1_prompt_done;
    // The host's BIOS check may also look at the game, so it runs again.
    if (model->system_uses_bios && model->bios_check_media_cb) launcher_verify_bios(model);
}

}  // namespace

// The length test keeps path[n - 4] inside the string. For "game.SBI" n is 8, so the dot is looked
// for at index 4 and the ending at index 5. A bare ".sbi" also counts.
int path_is_sbi(const char *path) {
    if (!path) return 0;
    size_t n = std::strlen(path);
    return n > 3 && path[n - 4] == '.' && equal_ignoring_case(path + n - 3, "sbi");
}

// A null path clears the selection, just as an empty one does.
void launcher_select_media_file(LauncherModel *model, const char *path) {
    if (model) select_path(model, path, true);
}

// Hashes the image without its header, looks for a known-dump row, then settles the verdict. Call
// it on a cleared verdict, as select_path does: identified_as is written only when a row matches,
// and a verified result leaves media_message untouched.
void launcher_identify_media(LauncherModel *model, const uint8_t *data, size_t size) {
    if (!model) return;
    const uint8_t *image = data;
    size_t image_size = size;
    // Digests cover the content without its header, so a dump matches with or without one. A file
    // of 524800 bytes leaves a remainder of 512 and is hashed as 524288 bytes. The iNES test goes
    // first, so such a file loses only its 16 bytes whatever its size.
    if (size > 16 && data && std::memcmp(data, "NES\x1A", 4) == 0) {
        image += 16;  // an iNES header
        image_size -= 16;
    } else if (size % 1024 == 512) {
        image += 512;  // a copier header
        image_size -= 512;
    }
    uint32_t crc = hash_crc32(image, image_size);
    uint8_t sha256[32], sha1[20];
    hash_sha256(image, image_size, sha256);
    hash_sha1(image, image_size, sha1);
    // Each pass writes two digits and a zero that the next pass overwrites; the last one ends at
    // index 64, so the array needs 65 bytes.
    for (int i = 0; i < 32; i++)
        std::snprintf(model->media_sha256_hex + 2 * i, sizeof model->media_sha256_hex - 2 * i, "%02x", sha256[i]);
    std::snprintf(model->media_crc32_hex, sizeof model->media_crc32_hex, "%08X", crc);
    hash_sha1_hex(sha1, model->media_sha1_hex);

    model->crc32_matched = model->has_accepted_crc32 && crc == model->accepted_crc32;
    model->sha256_matched = 0;
    // Accepted SHA-256 digests are 32 raw bytes while the SHA-1 ones are hex text, hence the two
    // kinds of comparison. One matching entry is enough within a list.
    for (int i = 0; model->accepted_sha256 && i < model->accepted_sha256_count; i++)
        if (std::memcmp(model->accepted_sha256[i], sha256, 32) == 0) model->sha256_matched = 1;
    model->sha1_matched = 0;
    for (int i = 0; model->accepted_sha1 && i < model->accepted_sha1_count; i++)
        if (!empty(model->accepted_sha1[i]) && equal_ignoring_case(model->accepted_sha1[i], model->media_sha1_hex))
            model->sha1_matched = 1;

    // The chosen row: the first match, unless a later supported one follows
    // an unsupported first.
    const LauncherKnownDump *chosen = nullptr;
    for (int i = 0; model->known_dumps && i < model->known_dump_count; i++) {
        const LauncherKnownDump &row = model->known_dumps[i];
        if (!row_matches(row, model)) continue;
        // If an unsupported row A and supported rows B and C all match, A is taken first, B
        // replaces it, and C changes nothing.
        if (!chosen || (row.supported && !chosen->supported)) chosen = &row;
    }
    if (chosen) copy(model->identified_as, sizeof model->identified_as, chosen->name);

    bool has_sha256_list = model->accepted_sha256 && model->accepted_sha256_count > 0;
    bool has_sha1_list = model->accepted_sha1 && model->accepted_sha1_count > 0;
    // Each kind of digest that is configured must match. With an accepted CRC32 and a SHA-1 list,
    // a matching CRC32 alone is not enough.
    bool verified = false;
    if (model->has_accepted_crc32)
        verified = model->crc32_matched && (!has_sha256_list || model->sha256_matched) &&
                   (!has_sha1_list || model->sha1_matched);
    else if (has_sha256_list)
        verified = model->sha256_matched && (!has_sha1_list || model->sha1_matched);
    else if (has_sha1_list)
        verified = model->sha1_matched;
    // Accepted digests outrank the rows: a file that satisfies them is verified even when the
    // chosen row is unsupported.
    if (verified) {
        model->media_status = MEDIA_VERIFIED;
        return;
    }

    if (!chosen) {
        // Tested only when no row matched, so a known dump is never called an archive. It gets the
        // whole file, because the header step may have cut off the first bytes where the signature
        // stands.
        if (const char *kind = archive_kind(data, size)) {
            model->media_status = MEDIA_ARCHIVE;
            std::snprintf(model->media_message, sizeof model->media_message,
                          "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                          kind, noun(model), noun(model));
            return;
        }
    } else if (chosen->supported) {
        // A supported row is sufficient by itself, even if the accepted digests above did not
        // match.
        model->media_status = MEDIA_VERIFIED;
        return;
    }
    // With nothing to compare against, the file cannot be called wrong. launcher_media_restricted
    // is false in the same case, so this status does not block the start.
    if (!has_accepted_digests(model) && !launcher_has_supported_dump(model)) {
        model->media_status = MEDIA_NOT_VERIFIED;
        return;
    }

    char required[640];
    launcher_required_media_text(model, required, sizeof required);
    const char *game = empty(model->title) ? "This game" : model->title;
    // append_format adds to the text already there, so the message must begin empty.
    model->media_message[0] = 0;
    if (chosen) {
        model->media_status = MEDIA_WRONG;
        append_format(model->media_message, sizeof model->media_message, "This is %s. %s needs %s.",
                      empty(chosen->name) ? "a different ROM" : chosen->name, game, required);
        if (!empty(chosen->note)) append_format(model->media_message, sizeof model->media_message, " %s", chosen->note);
    } else {
        model->media_status = MEDIA_UNKNOWN;
        char described[256] = "";
        // The host sees the same header-free bytes that were hashed. If it declines or returns an
        // empty description, the general sentence is used instead.
        bool named = model->name_media_cb &&
                     model->name_media_cb(model->name_media_ctx, image, image_size, described, sizeof described);
        described[sizeof described - 1] = 0;
        if (named && described[0])
            append_format(model->media_message, sizeof model->media_message,
                          "This file matches no known dump. %s %s needs %s.", described, game, required);
        else
            append_format(model->media_message, sizeof model->media_message,
                          "This file matches no known dump: it may be another revision or region, a hack, a "
                          "translation or a bad dump. %s needs %s.",
                          game, required);
    }
    // Only wrong and unknown files get the hint; the other outcomes have returned by now.
    if (!empty(model->rom_hint)) append_format(model->media_message, sizeof model->media_message, " %s", model->rom_hint);
}

// Names the supported rows, joined by " or ", each with the first digest it has in the order
// SHA-256, SHA-1, CRC32. Only without such rows does it fall back to the accepted digests, quoting
// the first entry of a list. If nothing is configured the text stays empty, and
// launcher_rom_details_text then omits its "Required" line.
void launcher_required_media_text(const LauncherModel *model, char *out, size_t capacity) {
    if (!out || capacity == 0) return;
    out[0] = 0;
    if (!model) return;
    int written = 0;
    for (int i = 0; model->known_dumps && i < model->known_dump_count; i++) {
        const LauncherKnownDump &row = model->known_dumps[i];
        if (!row.supported) continue;
        append_format(out, capacity, "%s%s", written ? " or " : "", empty(row.name) ? "the supported ROM" : row.name);
        if (!empty(row.sha256_text))
            append_format(out, capacity, " (SHA-256 %s)", row.sha256_text);
        else if (!empty(row.sha1_text))
            append_format(out, capacity, " (SHA-1 %s)", row.sha1_text);
        else if (!empty(row.crc32_text))
            append_format(out, capacity, " (CRC32 %s)", row.crc32_text);
        written++;
    }
    if (written) return;
    if (model->accepted_sha256 && model->accepted_sha256_count > 0) {
        append_format(out, capacity, "the ROM it was built from (SHA-256 ");
        for (int i = 0; i < 32; i++) append_format(out, capacity, "%02x", model->accepted_sha256[0][i]);
        append_format(out, capacity, ")");
    } else if (model->accepted_sha1 && model->accepted_sha1_count > 0 && !empty(model->accepted_sha1[0])) {
        append_format(out, capacity, "the ROM it was built from (SHA-1 %s)", model->accepted_sha1[0]);
    } else if (model->has_accepted_crc32) {
        append_format(out, capacity, "the ROM it was built from (CRC32 %08X)", model->accepted_crc32);
    }
}

// Returns what snprintf returns, the full length even when the text was cut: "ROM verified" gives
// 12 although a capacity of 8 stores only "ROM ver". Bad arguments give 0 and leave out untouched.
int launcher_rom_status_text(const LauncherModel *model, char *out, size_t capacity) {
    if (!model || !out || capacity == 0) return 0;
    const char *n = noun(model);
    switch (model->media_status) {
        case MEDIA_VERIFIED: return std::snprintf(out, capacity, "%s verified", n);
        case MEDIA_NOT_VERIFIED: return std::snprintf(out, capacity, "%s not verified", n);
        case MEDIA_WRONG: return std::snprintf(out, capacity, "Wrong %s", n);
        case MEDIA_UNKNOWN: return std::snprintf(out, capacity, "%s not recognized", n);
        case MEDIA_ARCHIVE: return std::snprintf(out, capacity, "Archive, not a %s", n);
        case MEDIA_UNREADABLE: return std::snprintf(out, capacity, "%s unreadable", n);
        default:
            // MEDIA_NONE ends up here, so media_selected has to tell a selected file without a
            // verdict from no selection.
            return model->media_selected ? std::snprintf(out, capacity, "%s not recognized", n)
                                         : std::snprintf(out, capacity, "No %s loaded", n);
    }
}

// Gathers the report line by line and returns the length actually stored, unlike
// launcher_rom_status_text.
int launcher_rom_details_text(const LauncherModel *model, char *out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    if (!model) return 0;
    char status[64];
    launcher_rom_status_text(model, status, sizeof status);
    append_format(out, capacity, "%s: %s\n", model->title ? model->title : "", status);
    append_format(out, capacity, "File: %s\n", model->media_selected ? model->rom_path : "(none)");
    // Identification writes all three digests together, so the SHA-256 text stands for the whole
    // group.
    if (model->media_sha256_hex[0]) {
        append_format(out, capacity, "SHA-256: %s\n", model->media_sha256_hex);
        append_format(out, capacity, "SHA-1: %s\n", model->media_sha1_hex);
        append_format(out, capacity, "CRC32: %s\n", model->media_crc32_hex);
    }
    if (model->identified_as[0]) append_format(out, capacity, "Identified as: %s\n", model->identified_as);
    char required[640];
    launcher_required_media_text(model, required, sizeof required);
    if (required[0]) append_format(out, capacity, "Required: %s\n", required);
    if (model->media_message[0]) append_format(out, capacity, "%s\n", model->media_message);
    return static_cast<int>(std::strlen(out));
}

int launcher_rom_verified(const LauncherModel *model) {
    return model && model->media_selected && model->media_status == MEDIA_VERIFIED;
}

// The pointer leads into the model, so its text changes with the next selection and it must not
// outlive the model.
const char *launcher_rom_path(const LauncherModel *model) { return model ? model->rom_path : ""; }

int launcher_has_supported_dump(const LauncherModel *model) {
    if (!model || !model->known_dumps) return 0;
    for (int i = 0; i < model->known_dump_count; i++)
        if (model->known_dumps[i].supported) return 1;
    return 0;
}

// When true, launcher_can_start demands MEDIA_VERIFIED of a cartridge file; otherwise a measured
// file may start unverified.
int launcher_media_restricted(const LauncherModel *model) {
    return model && (has_accepted_digests(model) || launcher_has_supported_dump(model));
}

int launcher_can_start(const LauncherModel *model) {
    if (!model) return 0;
    if (!model->media_selected || std::strcmp(model->media_size_text, "--") == 0) return 0;
    // An enabled patch without a chosen patch file blocks the start.
    if (model->rom_patch_offered && model->settings.PatchEnabled && !model->settings.PatchPath[0]) return 0;
    if (disc_based(model)) {
        // Discs are judged by their identity verdict instead of media_status; 0 and 3 block, other
        // values pass.
        if (model->disc_identity.verdict == 0 || model->disc_identity.verdict == 3) return 0;
    } else if (launcher_media_restricted(model) && model->media_status != MEDIA_VERIFIED) {
        return 0;
    }
    if (model->system_uses_bios && !model->bios_verified) return 0;
    return !model->job_busy;
}

// Stricter than launcher_can_start for discs, where only verdict 1 will do. Cartridge media pass
// once no job or disc check stop is in the way; their selection and verdict are not examined here.
int launcher_media_ready(LauncherModel *model) {
    if (!model || model->disc_check_stop || model->job_busy) return 0;
    if (!disc_based(model)) return 1;
    return model->media_selected && model->rom_path[0] && model->disc_identity.verdict == 1;
}
