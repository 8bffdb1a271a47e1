// Battery-save style replacement: the previous file is kept as "<path>.bak"
// (a second name for the same file where the file system allows it, else a
// copy), then the platform's atomic writer puts the new bytes in place.
#include "play/file_write_atomic.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform_file.h"

namespace {
// Makes bak hold what path holds now; true when path does not exist.
bool keep_previous(const char *path, const std::string &bak) {
    int fd = platform_open_regular(path, nullptr);
    if (fd < 0) return access(path, F_OK) != 0;  // nothing there to keep
    close(fd);
    if (linkat(AT_FDCWD, path, AT_FDCWD, bak.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // File systems without hard links get a copy.
    char *bytes = nullptr;
    size_t size = 0;
    bool ok = platform_read_regular_file(path, 0, &bytes, &size) == PLATFORM_FILE_OK &&
              platform_write_file_atomic(bak.c_str(), bytes, size) == PLATFORM_FILE_OK;
    std::free(bytes);
    return ok;
}
}  // namespace

int file_write_atomic(const char *path, const void *data, size_t size) {
    if (!path || !path[0] || (!data && size > 0)) return 0;
    std::string bak = std::string(path) + ".bak";
    if (std::remove(bak.c_str()) != 0 && access(bak.c_str(), F_OK) == 0) {
        std::fprintf(stderr, "Unable to rotate %s to %s\n", path, bak.c_str());
        return 0;
    }
    if (!keep_previous(path, bak)) {
        std::fprintf(stderr, "Unable to rotate %s to %s\n", path, bak.c_str());
        return 0;
    }
    if (platform_write_file_atomic(path, data, size) != PLATFORM_FILE_OK) {
        std::fprintf(stderr, "Unable to write %s\n", path);
        return 0;
    }
    return 1;
}
