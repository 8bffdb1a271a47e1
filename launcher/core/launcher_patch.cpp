// The launcher's ROM patch: the chosen patch file, its preparation into the
// patched-ROM cache before a launch, and the MSU-1 copy written beside the
// player's ROM. The player's own file is never modified.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/media_text.h"
#include "platform/platform_file.h"
#include "base/launcher_hashes.h"
#include "romid/rom_patch.h"

namespace {

using media_text::copy;
using media_text::empty;

// Files the launcher reads whole are sized by a signed 32-bit position.
constexpr size_t kMaxWholeFileBytes = 0x7FFFFFFF;

void set_patch_message(LauncherModel *model, const char *text) {
    copy(model->patch_status_text, sizeof model->patch_status_text, text);
}

void drop_prepared(LauncherModel *model) {
    model->patched_rom_path[0] = 0;
    model->patched_rom_sha1_hex[0] = 0;
}

// The source image as the patch expects it: a 512-byte copier header, which
// identification leaves out of the digests, is left out here too.
void skip_copier_header(const uint8_t **data, size_t *size) {
    if (*size % 1024 == 512) {
        *data += 512;
        *size -= 512;
    }
}

std::string sha1_hex_of(const uint8_t *data, size_t size) {
    uint8_t digest[20];
    char hex[41];
    hash_sha1(data, size, digest);
    hash_sha1_hex(digest, hex);
    return hex;
}

// The source path's extension for the cache name: from its last '.' when
// that dot is in the file name and the extension has at most 12 characters.
std::string cache_extension(const char *path) {
    const char *base = media_text::base_name(path);
    const char *dot = std::strrchr(base, '.');
    if (!dot || std::strlen(dot) > 12) return ".rom";
    return dot;
}

// Keeps the file at the path as "<path>.bak" once the new bytes are whole
// on disk; zero stops the replace.
int keep_as_backup(void *path) {
    const std::string &target = *static_cast<const std::string *>(path);
    return platform_keep_previous_file(target.c_str(), (target + ".bak").c_str());
}

// Replaces the file at path with the bytes through the platform's atomic
// writer, so a crash leaves the old file or the new one. A different file
// already at path is kept as "<path>.bak", and only once the new bytes are
// written whole, so a write that fails leaves both names as they were.
// Returns 0, or 1 when the file could not be written, 2 when the disk ran
// out part-way (nothing is left).
int write_beside(const std::string &path, const uint8_t *data, size_t size) {
    char *old = nullptr;
    size_t old_size = 0;
    bool keep = false;
    if (platform_read_regular_file(path.c_str(), kMaxWholeFileBytes, &old, &old_size) == PLATFORM_FILE_OK) {
        bool same = old_size == size && (size == 0 || std::memcmp(old, data, size) == 0);
        std::free(old);
        if (same) return 0;
        keep = true;
    }
    int stage = 0;
    std::string target = path;
    if (platform_write_file_atomic_then(path.c_str(), data, size, &stage, keep ? keep_as_backup : nullptr, &target) ==
        PLATFORM_FILE_OK)
        return 0;
    if (stage == PLATFORM_WRITE_ABANDONED) return 1;
    return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? 2 : 1;
}

}  // namespace

bool launcher_read_whole_file(const char *path, uint8_t **out, size_t *out_size) {
    if (!path || !*path || !out || !out_size) return false;
    char *data = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(path, kMaxWholeFileBytes, &data, &size) != PLATFORM_FILE_OK) return false;
    // The reader leaves a terminator after the bytes, so an empty file
    // still comes back as a one-byte buffer.
    *out = reinterpret_cast<uint8_t *>(data);
    *out_size = size;
    return true;
}

void launcher_set_patch_path(LauncherModel *model, const char *path) {
    if (!model || !model->rom_patch_offered) return;
    copy(model->settings.PatchPath, sizeof model->settings.PatchPath, path);
    model->settings.PatchEnabled = model->settings.PatchPath[0] ? 1 : 0;
    drop_prepared(model);
    model->patch_status_text[0] = 0;
}

void launcher_toggle_patch(LauncherModel *model) {
    if (!model || !model->rom_patch_offered) return;
    if (!model->settings.PatchPath[0]) {
        model->settings.PatchEnabled = 0;
        set_patch_message(model, "Select a patch file first.");
        return;
    }
    drop_prepared(model);
    model->settings.PatchEnabled = model->settings.PatchEnabled ? 0 : 1;
}

void launcher_reset_patch(LauncherModel *model) {
    if (!model) return;
    LauncherSettings *s = &model->settings;
    s->PatchEnabled = 0;
    s->PatchPath[0] = 0;
    s->patch_source_path[0] = 0;
    s->PatchedSha1[0] = 0;
    s->patch_output_crc32[0] = 0;
    drop_prepared(model);
    model->patch_status_text[0] = 0;
}

bool launcher_prepare_patched_rom(LauncherModel *model) {
    if (!model) return false;
    LauncherSettings *s = &model->settings;
    if (!model->rom_patch_offered || !s->PatchEnabled) {
        drop_prepared(model);
        copy(s->patch_source_path, sizeof s->patch_source_path, model->rom_path);
        s->PatchedSha1[0] = 0;
        s->patch_output_crc32[0] = 0;
        return true;
    }
    if (!model->media_selected || model->media_status != MEDIA_VERIFIED || !model->media_sha1_hex[0]) {
        set_patch_message(model, "The source ROM must verify before applying a patch.");
        return false;
    }
    if (!s->PatchPath[0] || empty(model->patch_cache_dir)) {
        set_patch_message(model, "Patch file or cache directory is unavailable.");
        return false;
    }
    uint8_t *rom = nullptr, *patch = nullptr;
    size_t rom_size = 0, patch_size = 0;
    if (!launcher_read_whole_file(model->rom_path, &rom, &rom_size) ||
        !launcher_read_whole_file(s->PatchPath, &patch, &patch_size)) {
        std::free(rom);
        set_patch_message(model, "Could not read the source ROM or patch file.");
        return false;
    }
    const uint8_t *source = rom;
    size_t source_size = rom_size;
    skip_copier_header(&source, &source_size);
    uint8_t *output = nullptr;
    size_t output_size = 0;
    bool applied = rom_patch_apply(source, source_size, patch, patch_size, &output, &output_size);
    std::string patch_sha1 = sha1_hex_of(patch, patch_size);
    std::free(rom);
    std::free(patch);
    if (!applied) {
        set_patch_message(model, "Patch rejected: wrong source, invalid data, or checksum failure.");
        return false;
    }
    std::string output_sha1 = sha1_hex_of(output, output_size);
    if (!empty(model->patched_rom_expected_sha1) && output_sha1 != model->patched_rom_expected_sha1) {
        std::free(output);
        set_patch_message(model, "This executable was built for a different patch release.");
        return false;
    }
    std::snprintf(s->patch_output_crc32, sizeof s->patch_output_crc32, "%08x", hash_crc32(output, output_size));

    const char *dir = model->patch_cache_dir;
    size_t dir_len = std::strlen(dir);
    bool has_sep = dir[dir_len - 1] == '/' || dir[dir_len - 1] == '\\';
    std::string name = std::string(dir) + (has_sep ? "" : "/") + model->media_sha1_hex + "-" + patch_sha1 +
                       cache_extension(model->rom_path);
    if (name.size() > 511 || name.size() + 4 > 519) {
        std::free(output);
        set_patch_message(model, "The patched-ROM cache path is too long.");
        return false;
    }
    int status = platform_write_file_atomic(name.c_str(), output, output_size);
    std::free(output);
    if (status != PLATFORM_FILE_OK) {
        // A folder or device at the cache name cannot be replaced; anything
        // else failed while the new file was written.
        set_patch_message(model, status == PLATFORM_FILE_NOT_REGULAR ? "Could not publish the patched-ROM cache."
                                                                      : "Could not write the patched-ROM cache.");
        return false;
    }
    copy(model->patched_rom_path, sizeof model->patched_rom_path, name.c_str());
    copy(model->patched_rom_sha1_hex, sizeof model->patched_rom_sha1_hex, output_sha1.c_str());
    copy(s->PatchedSha1, sizeof s->PatchedSha1, output_sha1.c_str());
    copy(s->patch_source_path, sizeof s->patch_source_path, model->rom_path);
    set_patch_message(model, "Patch prepared and checksum-verified.");
    return true;
}

const char *launcher_get_effective_rom_path(LauncherModel *model) {
    if (!model) return "";
    return model->patched_rom_path[0] ? model->patched_rom_path : model->rom_path;
}

void launcher_write_msu1_rom(LauncherModel *model) {
    if (!model || !model->msu1_prompt || !model->media_selected || empty(model->msu1_patch_path)) return;
    uint8_t *rom = nullptr, *patch = nullptr;
    size_t rom_size = 0, patch_size = 0;
    if (!launcher_read_whole_file(model->rom_path, &rom, &rom_size) ||
        !launcher_read_whole_file(model->msu1_patch_path, &patch, &patch_size)) {
        std::free(rom);
        return;
    }
    const uint8_t *source = rom;
    size_t source_size = rom_size;
    skip_copier_header(&source, &source_size);
    uint8_t *output = nullptr;
    size_t output_size = 0;
    bool applied = ips_apply(source, source_size, patch, patch_size, &output, &output_size);
    std::free(rom);
    std::free(patch);
    if (!applied) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", model->msu1_patch_path);
        return;
    }
    // Game.sfc becomes Game.msu1.sfc in the same folder.
    const char *path = model->rom_path;
    const char *base = media_text::base_name(path);
    const char *dot = std::strrchr(base, '.');
    std::string name = std::string(path, base - path) + std::string(base, dot ? dot - base : std::strlen(base)) +
                       ".msu1" + (dot ? dot : "");
    if (name.size() > 599) {
        std::free(output);
        std::fprintf(stderr, "launcher: cannot write %s\n", name.c_str());
        return;
    }
    int result = write_beside(name, output, output_size);
    std::free(output);
    if (result == 1) {
        std::fprintf(stderr, "launcher: cannot write %s\n", name.c_str());
        return;
    }
    if (result == 2) {
        std::fprintf(stderr, "launcher: short write to %s\n", name.c_str());
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", name.c_str());
    model->msu1_prompt_done = 1;
    launcher_select_media_file(model, name.c_str());
}

void launcher_dismiss_msu1_prompt(LauncherModel *model) {
    if (!model || !model->msu1_prompt) return;
    model->msu1_prompt = 0;
    model->msu1_prompt_done = 1;
}
