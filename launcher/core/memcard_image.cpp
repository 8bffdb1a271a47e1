// Blank PlayStation memory-card images: 16 blocks of 8 KiB, each 64 frames
// of 128 bytes; block 0 holds the header, a free directory and an empty
// broken-frame list, blocks 1-15 are erased (0xFF).
#include "launcher/core/memcard_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kFrame = 128;

void seal_frame(uint8_t *frame) {
    uint8_t x = 0;
    for (size_t i = 0; i < kFrame - 1; i++) x ^= frame[i];
    frame[kFrame - 1] = x;
}

std::vector<uint8_t> blank_card() {
    std::vector<uint8_t> card(MEMCARD_IMAGE_BYTES, 0);
    uint8_t *f = card.data();
    f[0] = 'M';
    f[1] = 'C';
    seal_frame(f);
    for (int n = 1; n <= 15; n++) {  // directory: every entry free
        uint8_t *e = f + n * kFrame;
        e[0] = 0xA0;
        e[8] = e[9] = 0xFF;
        seal_frame(e);
    }
    for (int n = 16; n <= 35; n++) {  // broken-frame list: no entries
        uint8_t *e = f + n * kFrame;
        std::memset(e, 0xFF, 4);
        e[8] = e[9] = 0xFF;
        seal_frame(e);
    }
    std::memcpy(f + 63 * kFrame, f, kFrame);
    std::memset(f + 8192, 0xFF, MEMCARD_IMAGE_BYTES - 8192);
    return card;
}

}  // namespace

int memcard_create(const char *path) {
    if (!path || !*path) return -1;
    std::vector<uint8_t> card = blank_card();
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    size_t done = 0;
    bool ok = true;
    while (done < card.size()) {
        ssize_t n = write(fd, card.data() + done, card.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    return ok ? 0 : -1;
}
