// IPS, IPS32 and BPS appliers. Every length and offset read from the patch
// is checked against the patch end, the source and the output limit before
// it is used, so a hostile patch fails instead of reading or writing out of
// bounds or asking for gigabytes.
#include "romid/rom_patch.h"

#include <cstdlib>
#include <cstring>

#include "base/byte_reader.h"
#include "base/launcher_hashes.h"

namespace {

// Reads a big-endian number, most significant byte first: 01 02 03 gives 0x010203. It does no
// bounds check, so the caller must know that the bytes are there; widths of 2 to 4 fit the result
// easily.
uint64_t read_be(const uint8_t *p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v = v << 8 | p[i];
    return v;
}

// The IPS output: grows by doubling as records reach past its end.
struct GrowBuffer {
    // There is no destructor: whoever holds the struct must free this pointer or hand it on.
    // ips_apply does one or the other on each path after the first reserve.
    uint8_t *data = nullptr;
    size_t capacity = 0;
    // Bytes of data that belong to the image, at most capacity; what lies between the two is
    // uninitialized until extend zeroes it.
    size_t size = 0;

    bool reserve(uint64_t end) {
        if (end <= capacity) return true;
        // Doubling from 4096, an end of 10000 gives 16384. The callers hold end to
        // ROM_PATCH_MAX_OUTPUT_BYTES first, so the doubling cannot wrap.
        size_t cap = capacity ? capacity : 4096;
        while (cap < end) cap *= 2;
        auto *grown = static_cast<uint8_t *>(std::realloc(data, cap));
        // A failed realloc leaves the old block alive and data still points to it, so the caller
        // can free it.
        if (!grown) return false;
        data = grown;
        capacity = cap;
        return true;
    }
    // Zero-fills from the current size up to end.
    bool extend(uint64_t end) {
        if (!reserve(end)) return false;
        if (end > size) {
            std::memset(data + size, 0, end - size);
            size = static_cast<size_t>(end);
        }
        return true;
    }
};

// A BPS number: seven bits per byte, the high bit ends it, and each further
// byte adds the next power of 128. False on overflow or at the limit.
bool bps_number(const uint8_t *patch, size_t limit, size_t *pos, uint64_t *value) {
    uint64_t data = 0, shift = 1;
    while (true) {
        if (*pos >= limit) return false;
        uint8_t x = patch[(*pos)++];
        uint64_t part = static_cast<uint64_t>(x & 0x7F);
        // Testing part first avoids a division by zero.
        if (part && shift > UINT64_MAX / part) return false;
        if (data > UINT64_MAX - part * shift) return false;
        data += part * shift;
        if (x & 0x80) break;
        if (shift > (UINT64_MAX >> 7)) return false;
        shift <<= 7;
        // The extra power of 128 gives multi-byte numbers their own range: 0x80 alone is 0, while
        // 0x00 0x80 adds 128 here and then 0, giving 128.
        if (data > UINT64_MAX - shift) return false;
        data += shift;
    }
    *value = data;
    return true;
}

// Moves a cursor by a BPS relative offset (bit 0 the sign).
bool bps_move(uint64_t *cursor, uint64_t encoded) {
    // Encoded 4 moves forward by 2 and encoded 5 back by 2. A move below zero or past 64 bits
    // fails and leaves the cursor as it was; the upper bound is up to the caller.
    uint64_t magnitude = encoded >> 1;
    if (encoded & 1) {
        if (magnitude > *cursor) return false;
        *cursor -= magnitude;
    } else {
        if (*cursor > UINT64_MAX - magnitude) return false;
        *cursor += magnitude;
    }
    return true;
}

}  // namespace

// Copies the source into a growing buffer, then lays the records over it in patch order, so a
// later record overwrites an earlier one. The image never gets shorter than the source.
bool ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
               size_t *out_size) {
    if (!out || !out_size || (!source && source_size) || !patch || patch_size <= 4) return false;
    int width;
    const char *marker;
    if (patch_size >= 5 && std::memcmp(patch, "PATCH", 5) == 0) {
        // Five header bytes and the three-byte end marker are the least accepted; IPS32 needs one
        // more for its four-byte marker.
        if (patch_size < 8) return false;
        width = 3;
        marker = "EOF";
    } else if (patch_size >= 5 && std::memcmp(patch, "IPS32", 5) == 0) {
        if (patch_size < 9) return false;
        width = 4;
        marker = "EEOF";
    } else {
        return false;
    }
    if (source_size > ROM_PATCH_MAX_OUTPUT_BYTES) return false;

    GrowBuffer buf;
    // An empty source still gets a block, so a patch without records succeeds with a non-null
    // buffer of size 0.
    if (!buf.reserve(source_size ? source_size : 4096)) return false;
    if (source_size) std::memcpy(buf.data, source, source_size);
    buf.size = source_size;

    bool ok = false;
    size_t pos = 5;
    while (true) {
        // The marker test comes before the offset is decoded, so three bytes 45 4F 46 in offset
        // position end an IPS patch and are never taken as offset 0x454F46. Bytes after the marker
        // are not read.
        if (patch_size - pos >= static_cast<size_t>(width) && std::memcmp(patch + pos, marker, width) == 0) {
            ok = true;
            break;
        }
        if (patch_size - pos < static_cast<size_t>(width) + 2) break;
        uint64_t offset = read_be(patch + pos, width);
        uint64_t length = read_be(patch + pos + width, 2);
        pos += width + 2;
        const uint8_t *data = nullptr;
        int fill = 0;
        if (length) {
            if (patch_size - pos < length) break;
            data = patch + pos;
            pos += length;
        } else {
            // Length 0 marks a run: a two-byte count and one fill byte follow. For example 00 00
            // 10, 00 00, 00 08, FF writes eight FF bytes at offset 16.
            if (patch_size - pos < 3) break;
            length = read_be(patch + pos, 2);
            fill = patch[pos + 2];
            pos += 3;
        }
        uint64_t end = offset + length;  // at most 2^32 + 2^16: no overflow
        if (end > ROM_PATCH_MAX_OUTPUT_BYTES) break;
        // This must precede the write: it may move buf.data, and it zeroes the gap when a record
        // starts past the current end.
        if (!buf.extend(end)) break;
        if (data)
            std::memcpy(buf.data + offset, data, length);
        else
            std::memset(buf.data + offset, fill, length);
        // A patch may end after its last record without the marker.
        if (patch_size - pos < static_cast<size_t>(width)) {
            ok = true;
            break;
        }
    }
    if (!ok) {
        std::free(buf.data);
        return false;
    }
    *out = buf.data;
    *out_size = buf.size;
    return true;
}

bool bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
               size_t *out_size) {
    // 19 bytes is the shortest possible patch: 4 of header, three one-byte numbers and 12 of
    // checksums.
    if (!out || !out_size || (!source && source_size) || !patch || patch_size <= 18) return false;
    if (std::memcmp(patch, "BPS1", 4) != 0) return false;
    // Both checksums are tested before anything is decoded.
    const size_t footer = patch_size - 12;
    // The last four bytes cover all that comes before them, including the source and target
    // checksums read next.
    if (le_get32(patch + patch_size - 4) != hash_crc32(patch, patch_size - 4)) return false;
    if (le_get32(patch + footer) != hash_crc32(source, source_size)) return false;
    const uint32_t target_crc = le_get32(patch + footer + 4);

    size_t pos = 4;
    uint64_t declared_source, target_size, metadata_size;
    if (!bps_number(patch, footer, &pos, &declared_source) || !bps_number(patch, footer, &pos, &target_size) ||
        !bps_number(patch, footer, &pos, &metadata_size))
        return false;
    // bps_number never moves pos beyond footer, so the subtraction cannot wrap. The metadata is
    // skipped unread.
    if (declared_source != source_size || metadata_size > footer - pos) return false;
    pos += static_cast<size_t>(metadata_size);
    if (target_size > ROM_PATCH_MAX_OUTPUT_BYTES) return false;

    // An empty target asks for one byte because malloc(0) may return null, which would look like a
    // failure.
    auto *target = static_cast<uint8_t *>(std::malloc(target_size ? static_cast<size_t>(target_size) : 1));
    if (!target) return false;
    uint64_t written = 0, source_cursor = 0, target_cursor = 0;
    bool ok = true;
    // Inside the switch a break leaves only the switch; clearing ok is what ends this loop.
    while (ok && written < target_size) {
        uint64_t number;
        if (!bps_number(patch, footer, &pos, &number)) {
            ok = false;
            break;
        }
        // The low two bits pick the command and the rest is the length less one: 13 is command 1
        // with length 4.
        uint64_t length = (number >> 2) + 1;
        if (length > target_size - written) {
            ok = false;
            break;
        }
        switch (number & 3) {
            case 0:  // SourceRead
                // SourceRead copies from the same position as the output and leaves source_cursor
                // alone. The first test keeps the subtraction from wrapping when the target is
                // longer than the source.
                if (written > source_size || length > source_size - written) {
                    ok = false;
                    break;
                }
                std::memcpy(target + written, source + written, length);
                written += length;
                break;
            case 1:  // TargetRead
                if (length > footer - pos) {
                    ok = false;
                    break;
                }
                std::memcpy(target + written, patch + pos, length);
                pos += length;
                written += length;
                break;
            case 2: {  // SourceCopy
                uint64_t encoded;
                // The offset is relative to where the previous SourceCopy ended, since the cursor
                // persists between commands.
                if (!bps_number(patch, footer, &pos, &encoded) || !bps_move(&source_cursor, encoded) ||
                    source_cursor > source_size || length > source_size - source_cursor) {
                    ok = false;
                    break;
                }
                std::memcpy(target + written, source + source_cursor, length);
                source_cursor += length;
                written += length;
                break;
            }
            default: {  // TargetCopy: byte by byte, so an overlapping run repeats what it just wrote
                uint64_t encoded;
                if (!bps_number(patch, footer, &pos, &encoded) || !bps_move(&target_cursor, encoded)) {
                    ok = false;
                    break;
                }
                for (uint64_t i = 0; i < length; i++) {
                    // Only bytes already written may be read. With output AB, the cursor at 0 and
                    // length 4, the run appends ABAB; memcpy would not be defined for such an
                    // overlap.
                    if (target_cursor >= written) {
                        ok = false;
                        break;
                    }
                    target[written++] = target[target_cursor++];
                }
                break;
            }
        }
    }
    // The commands must end exactly at the footer, so leftover bytes fail even when the target is
    // complete.
    if (ok && (pos != footer || hash_crc32(target, static_cast<size_t>(target_size)) != target_crc)) ok = false;
    if (!ok) {
        std::free(target);
        return false;
    }
    *out = target;
    *out_size = static_cast<size_t>(target_size);
    return true;
}

bool rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                     uint8_t **out, size_t *out_size) {
    if (patch && patch_size >= 5 && (std::memcmp(patch, "PATCH", 5) == 0 || std::memcmp(patch, "IPS32", 5) == 0))
        return ips_apply(source, source_size, patch, patch_size, out, out_size);
    if (patch && patch_size >= 4 && std::memcmp(patch, "BPS1", 4) == 0)
        return bps_apply(source, source_size, patch, patch_size, out, out_size);
    // An unknown header or a null patch ends up here, and ips_apply's own checks turn it into a
    // failure.
    return ips_apply(source, source_size, patch, patch_size, out, out_size);
}
