// SHA-256 of a file read through one 64 KiB buffer, however large the file.
#include "platform/file_digest.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/hashes.h"
#include "platform/platform_file.h"

// Feeds the file chunk by chunk into one running hash and writes the hex text only after end of
// file, so a failed read leaves hex_out empty.
int platform_file_sha256_hex(const char *path, char hex_out[65]) {
    hex_out[0] = 0;
    int fd = platform_open_regular(path, nullptr);
    if (fd < 0) return 0;
    Sha256Stream stream;
    sha256_start(&stream);
    // Static storage keeps 64 KiB off the stack, and one buffer per thread keeps concurrent calls
    // apart.
    static thread_local uint8_t buffer[1 << 16];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // close can overwrite errno, which must still tell the caller why the read failed.
            int err = errno;
            close(fd);
            errno = err;
            return 0;
        }
        if (got == 0) break;
        sha256_add(&stream, buffer, static_cast<size_t>(got));
    }
    close(fd);
    uint8_t digest[32];
    sha256_finish(&stream, digest);
    hex_lower(digest, sizeof digest, hex_out);
    return 1;
}
