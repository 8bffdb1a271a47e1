// Whole-file reads for mod packages and ROM checks, bounded so that a huge
// file is refused before memory is spent on it.
#include "mods/mod_files.h"

#include <cstdio>

namespace {
constexpr uint64_t kMaxFileBytes = 256ull << 20;

bool fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}
}  // namespace

bool read_file_bytes(const std::string &path, std::vector<uint8_t> &out, std::string *error) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(error, "cannot open " + path);
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return fail(error, "cannot read " + path);
    }
    if (static_cast<uint64_t>(size) > kMaxFileBytes) {
        std::fclose(f);
        return fail(error, "archive is too large");
    }
    out.resize(static_cast<size_t>(size));
    size_t got = size ? std::fread(out.data(), 1, out.size(), f) : 0;
    std::fclose(f);
    if (got != out.size()) {
        out.clear();
        return fail(error, "cannot read " + path);
    }
    if (error) error->clear();
    return true;
}
