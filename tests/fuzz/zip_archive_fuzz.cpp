// Fuzz target for package archives: the central directory of every input,
// then each file entry decoded and CRC-checked in memory (nothing is
// written to disk). TALVEX_FUZZ_SEEDS, when set, names a folder that
// receives seed archives.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mods/zip_archive.h"
#include "support/zip_writer.h"

namespace {
void write_seed(const std::string &dir, const char *name, const std::vector<uint8_t> &bytes) {
    if (FILE *f = std::fopen((dir + "/" + name).c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *seeds = std::getenv("TALVEX_FUZZ_SEEDS");
    if (!seeds) return 0;
    std::string text = "format_version = 1\nid = \"demo\"\n";
    for (int i = 0; i < 40; i++) text += "line " + std::to_string(i) + " of the package\n";
    write_seed(seeds, "package.zip",
               zip_build({{"manifest.toml", text, 8, 9}, {"data/", ""}, {"data/a.bin", std::string(300, 'a'), 0},
                          {"data\\b.bin", text + text, 8, 1}}));
    write_seed(seeds, "stored.zip", zip_build({{"x", "stored bytes", 0}}, "comment"));
    write_seed(seeds, "empty.zip", zip_build({}));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> archive(data, data + size);
    std::vector<ZipEntry> entries;
    std::string error;
    if (!zip_read_central_directory(archive, entries, error)) return 0;
    std::vector<uint8_t> bytes;
    for (const ZipEntry &e : entries) {
        if (!zip_path_is_safe(e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name)) std::abort();
        // Declared sizes up to the whole limit are legal; decoding a few
        // hundred MiB per input would only slow the search down.
        if (e.is_directory || e.uncompressed_size > (4u << 20)) continue;
        if (zip_entry_bytes(archive, e, bytes, error) && bytes.size() != e.uncompressed_size) std::abort();
    }
    return 0;
}
