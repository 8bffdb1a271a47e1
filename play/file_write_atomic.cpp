// Battery-save style replacement: the previous file is kept as "<path>.bak"
// (a second name for the same file where the file system allows it, else a
// copy), then the platform's atomic writer puts the new bytes in place.
#include "play/file_write_atomic.h"

#include <cstdio>
#include <string>

#include "platform/platform_file.h"

int file_write_atomic(const char *path, const void *data, size_t size) {
    if (!path || !path[0] || (!data && size > 0)) return 0;
    std::string bak = std::string(path) + ".bak";
    if (!platform_keep_previous_file(path, bak.c_str())) {
        std::fprintf(stderr, "Unable to rotate %s to %s\n", path, bak.c_str());
        return 0;
    }
    if (platform_write_file_atomic(path, data, size) != PLATFORM_FILE_OK) {
        std::fprintf(stderr, "Unable to write %s\n", path);
        return 0;
    }
    return 1;
}
