// Battery-save style replacement: the previous file is kept as "<path>.bak"
// (a second name for the same file where the file system allows it, else a
// copy), then the platform's atomic writer puts the new bytes in place.
#include "play/file_write_atomic.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_file.h"

int file_write_atomic(const char *path, const void *data, size_t size) {
    if (!path || !path[0] || (!data && size > 0)) return 0;
    std::string bak = std::string(path) + ".bak";
    // A backup that cannot be kept (a folder in its place) must not cost the
    // new save as well: it is written all the same, and the old backup stays.
    if (!platform_keep_previous_file(path, bak.c_str()))
        std::fprintf(stderr, "Unable to rotate %s to %s: %s; the new file is written without a backup\n", path,
                     bak.c_str(), std::strerror(errno));
    if (platform_write_file_atomic(path, data, size) != PLATFORM_FILE_OK) {
        std::fprintf(stderr, "Unable to write %s\n", path);
        return 0;
    }
    return 1;
}
