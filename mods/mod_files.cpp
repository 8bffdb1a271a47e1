// Whole-file reads for mod packages and ROM checks, bounded so that a huge
// file is refused before memory is spent on it. Only regular files are
// opened, so a named pipe or device never blocks the reader.
#include "mods/mod_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
