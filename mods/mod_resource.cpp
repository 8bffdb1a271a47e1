// Mod resource check and its digest cache. A ROM resource names the exact
// dump by its normalized SHA-256; a mismatch is explained with the runtime
// identification's short texts against the ROM catalogue, composed once per
// expected digest and catalogue hand-over.
#include "mods/mod_resource.h"

#include <sys/stat.h>

#include <cstdint>
#include <map>

#include "base/hashes.h"
#include "mods/mod_files.h"
#include "mods/mod_runtime.h"
#include "romid/rom_identify.h"

namespace {

constexpr uint64_t kMaxRomBytes = 64ull << 20;

struct ResourceDigest {
    uint64_t file_size = 0;
    int64_t write_time = 0;
    std::string digest_hex;
    // The digest with the runtime identification's header rule (a 512-byte
    // header when size % 1024 == 512), where that rule differs from the file
    // digest's: a headered dump the runtime accepts is accepted here too.
    std::string runtime_digest_hex;
    std::string verdict_for;
    std::string verdict_text;
    int32_t verdict_generation = 0;
};

std::map<std::string, ResourceDigest> &digest_cache() {
    static std::map<std::string, ResourceDigest> cache;  // created once, thread-safe
    return cache;
}

bool set(std::string *out, const char *text, bool result) {
    if (out) *out = text;
    return result;
}

bool take_digests(const std::string &path, uint64_t size, ResourceDigest *entry) {
    std::string digest, error;
    if (size % 1024 != 512 || size % 32768 == 512) {
        if (!file_sha256_hex(path, digest, error)) return false;
        entry->digest_hex = digest;
        entry->runtime_digest_hex.clear();
        return true;
    }
    std::vector<uint8_t> bytes;
    if (!read_file_bytes(path, bytes, &error)) return false;
    uint8_t d[32];
    char hex[65];
    sha256(bytes.data(), bytes.size(), d);
    hex_lower(d, 32, hex);
    entry->digest_hex = hex;
    sha256(bytes.data() + 512, bytes.size() - 512, d);
    hex_lower(d, 32, hex);
    entry->runtime_digest_hex = hex;
    return true;
}

}  // namespace

bool mod_resource_status(const ManifestResource &resource, const std::string &path, std::string *status_out) {
    const bool folder = resource.format == "directory" || resource.format == "folder";
    if (path.empty()) {
        if (!resource.required) return set(status_out, "Not selected", true);
        return set(status_out, folder ? "Required: select a folder" : "Required: select a file", false);
    }
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if (folder) {
        if (!exists || !S_ISDIR(st.st_mode)) return set(status_out, "Folder not found", false);
        return set(status_out, resource.normalized_sha1.empty() ? "Selected" : "Selected; identity verified at launch",
                   true);
    }
    // Only regular files are sized and read: a pipe or device never blocks
    // the check.
    if (!exists || !S_ISREG(st.st_mode)) return set(status_out, "File not found", false);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (resource.size > 0 && size != static_cast<uint64_t>(resource.size))
        return set(status_out, "File size does not match", false);
    if (resource.normalized_sha256.empty())
        return set(status_out, resource.normalized_sha1.empty() ? "Selected" : "Selected; identity verified at launch",
                   true);

    if (size > kMaxRomBytes) return set(status_out, "ROM size is invalid", false);
    const int64_t write_time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    auto &cache = digest_cache();
    auto found = cache.find(path);
    if (found == cache.end() || found->second.file_size != size || found->second.write_time != write_time) {
        ResourceDigest fresh;
        if (!take_digests(path, size, &fresh)) return set(status_out, "Cannot read ROM", false);
        fresh.file_size = size;
        fresh.write_time = write_time;
        found = cache.insert_or_assign(path, fresh).first;
    }
    ResourceDigest &entry = found->second;
    if (entry.digest_hex == resource.normalized_sha256 || entry.runtime_digest_hex == resource.normalized_sha256)
        return set(status_out, "ROM verified", true);
    if (!status_out) return false;

    int count = 0;
    uint32_t generation = 0;
    const KnownDump *rows = snes_mod_runtime_rom_catalog(&count, &generation);
    if (entry.verdict_for != resource.normalized_sha256 ||
        entry.verdict_generation != static_cast<int32_t>(generation) || entry.verdict_text.empty()) {
        char message[256];
        RomIdentity identity;
        int status = rom_identify_file(path.c_str(), rows, count, resource.normalized_sha256.c_str(), nullptr,
                                       nullptr, &identity, message, sizeof message);
        entry.verdict_text = status != 0 && message[0] ? message : "Wrong ROM: select the original supported version";
        entry.verdict_for = resource.normalized_sha256;
        entry.verdict_generation = static_cast<int32_t>(generation);
    }
    *status_out = entry.verdict_text;
    return false;
}
