// Whole-file reads for mod packages and ROM checks, bounded so that a huge
// file is refused before memory is spent on it. Only regular files are
// opened, so a named pipe or device never blocks the reader. The ROM file
// digest that mod resources are compared against reads through it.
#include "mods/mod_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/hashes.h"
#include "platform/platform_file.h"

namespace {
constexpr uint64_t kMaxFileBytes = 0x10000000;  // 256 MiB

bool fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}
}  // namespace

bool read_file_bytes(const std::string &path, std::vector<uint8_t> &out, std::string *error) {
    int fd = platform_open_regular(path.c_str(), nullptr);
    if (fd < 0) return fail(error, "cannot open " + path);
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        close(fd);
        return fail(error, "cannot read " + path);
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        close(fd);
        return fail(error, "archive is too large");
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != out.size()) {
        out.clear();
        return fail(error, "cannot read " + path);
    }
    if (error) error->clear();
    return true;
}

bool file_sha256_hex(const std::string &path, std::string &hex_out, std::string &error_out) {
    std::vector<uint8_t> bytes;
    hex_out.clear();
    if (!read_file_bytes(path, bytes, &error_out)) return false;
    // A copier header is recognised here by the mods subsystem's rule, which
    // differs from the ROM check's size % 1024 == 512.
    size_t skip = (bytes.size() >= 512 && bytes.size() % 32768 == 512) ? 512 : 0;
    uint8_t digest[32];
    sha256(bytes.data() + skip, bytes.size() - skip, digest);
    char hex[65];
    hex_lower(digest, 32, hex);
    hex_out = hex;
    error_out.clear();
    return true;
}
