// Battery-save style replacement: the previous file is kept as "<path>.bak"
// (a second name for the same file where the file system allows it, else a
// copy), then the platform's atomic writer puts the new bytes in place. A
// previous file that cannot be read is never replaced; one whose backup
// name is blocked (a folder) is replaced without a backup.
#include "play/file_write_atomic.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_file.h"

int file_write_atomic(const char *path, const void *data, size_t size) {
    if (!path || !path[0] || (!data && size > 0)) return 0;
    std::string bak = std::string(path) + ".bak";
    int stage = 0;
    if (!platform_keep_previous_file_staged(path, bak.c_str(), &stage)) {
        // A file there that this program cannot read (no read right, no
        // regular file) is one it never saw: it is neither replaced nor
        // rotated away.
        if (stage != PLATFORM_KEEP_BACKUP) {
            std::fprintf(stderr, "Unable to write %s: the file there cannot be read (%s); it is kept as it is\n", path,
                         std::strerror(errno));
            return 0;
        }
        // Only the backup's name stopped the keeping (a folder there): that
        // must not cost the new save as well, so it is written all the same
        // and the old backup stays.
        std::fprintf(stderr, "Unable to rotate %s to %s: %s; the new file is written without a backup\n", path,
                     bak.c_str(), std::strerror(errno));
    }
    if (platform_write_file_atomic(path, data, size) != PLATFORM_FILE_OK) {
        std::fprintf(stderr, "Unable to write %s\n", path);
        return 0;
    }
    return 1;
}
