// The state guard envelope around save-state images of titles that name a
// state identity.
#include "play/state_guard.h"

#include <cstring>

#include "base/hashes.h"
#include "base/state_stream.h"

namespace {
// Puts an identity header and a checksum around a payload the caller has already placed, and takes
// them off again by returning a pointer into the caller's image, without a copy. Wrapping and
// unwrapping share one identity rule and one layout, so a change to one side must be made in the
// other.
const uint8_t kMagic[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 0x01};
}

int state_guard_id_valid(const char *identity) {
    return identity && identity[0] && strnlen(identity, 32) < 32;
}

uint64_t state_guard_wrap(uint8_t *buffer, uint64_t capacity, uint64_t payload_length, const char *identity) {
    // The bound is tested before the addition, so total cannot wrap to a small number that would
    // pass the capacity test.
    if (!state_guard_id_valid(identity) || payload_length > UINT64_MAX - STATE_GUARD_EXTRA_BYTES) return 0;
    uint64_t total = payload_length + STATE_GUARD_EXTRA_BYTES;
    if (!buffer) return total;
    if (capacity < total) return 0;
    std::memcpy(buffer, kMagic, 8);
    le_put64(buffer + 8, payload_length);
    std::memset(buffer + 16, 0, 32);
    std::memcpy(buffer + 16, identity, std::strlen(identity));
    // A 100-byte payload gives a CRC over bytes 0 to 147, stored at 148, for a total of 152.
    le_put32(buffer + STATE_GUARD_HEAD_BYTES + payload_length,
             crc32(buffer, static_cast<size_t>(STATE_GUARD_HEAD_BYTES + payload_length)));
    return total;
}

int state_guard_unwrap(const uint8_t *image, uint64_t size, const char *identity, const uint8_t **payload,
                       uint64_t *payload_length) {
    if (!image || !payload || !payload_length) return 0;
    if (size < 8 || std::memcmp(image, kMagic, 8) != 0) {
        if (identity) return 0;
        *payload = image;
        *payload_length = size;
        return 1;
    }
    // The size test keeps the subtraction below from wrapping.
    if (!state_guard_id_valid(identity) || size < STATE_GUARD_EXTRA_BYTES) return 0;
    uint64_t length = le_get64(image + 8);
    if (length != size - STATE_GUARD_EXTRA_BYTES) return 0;
    uint8_t expected[32] = {};
    std::memcpy(expected, identity, std::strlen(identity));
    if (std::memcmp(image + 16, expected, 32) != 0) return 0;
    if (le_get32(image + size - 4) != crc32(image, static_cast<size_t>(size - 4))) return 0;
    *payload = image + STATE_GUARD_HEAD_BYTES;
    *payload_length = length;
    return 1;
}
