// ZIP writer for tests. It includes zlib but never our hashes header: both
// declare a C function named crc32, so the checksum here is zlib's crc32_z.
#include "support/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace {
// Appends the low 16 bits of v, low byte first, and drops higher bits: 0x0314 goes out as 14 03.
void put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so the whole value is little-endian: 0x04034B50 becomes the bytes 50 4B 03 04.
void put32(std::vector<uint8_t> &out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
}  // namespace

// Compresses the whole input in one deflate call and throws if zlib cannot start or does not reach
// the end of the stream.
std::vector<uint8_t> deflate_raw_reference(const uint8_t *data, size_t size, int level) {
    z_stream z{};
    // Negative window bits select raw DEFLATE with a 32 KiB window, without the zlib header and
    // checksum, which is the form a ZIP entry holds.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound must be asked after deflateInit2, as it depends on the stream's settings; with
    // that much room a single Z_FINISH call can complete.
    std::vector<uint8_t> out(deflateBound(&z, size));
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Released before the result is checked, so the throw below does not leak zlib's state.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

// Grows the local entries and the central directory side by side in one pass, then joins them,
// since the directory has to follow all entry data.
std::vector<uint8_t> zip_build(const std::vector<ZipWriterEntry> &entries, const std::string &comment) {
    std::vector<uint8_t> out, directory;
    for (const ZipWriterEntry &e : entries) {
        const uint8_t *raw = reinterpret_cast<const uint8_t *>(e.data.data());
        std::vector<uint8_t> payload = e.method == 8 ? deflate_raw_reference(raw, e.data.size(), e.level)
                                                     : std::vector<uint8_t>(raw, raw + e.data.size());
        // An overridden checksum goes into both the local header and the directory, unlike the
        // overridden sizes and offset, which only the directory gets.
        uint32_t crc = e.crc.value_or(static_cast<uint32_t>(crc32_z(0, raw, e.data.size())));
        uint32_t usize = e.uncompressed_size.value_or(static_cast<uint32_t>(e.data.size()));
        uint32_t csize = e.compressed_size.value_or(static_cast<uint32_t>(payload.size()));
        // Taken before this entry's header is appended. After a stored first entry "a" holding
        // "hi", the second starts at 30 + 1 + 2 = 33.
        uint32_t offset = e.local_header_offset.value_or(static_cast<uint32_t>(out.size()));

        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put32(out, 0);  // time and date
        put32(out, crc);
        // The local header keeps the real sizes, so overrides make the two records disagree.
        put32(out, static_cast<uint32_t>(payload.size()));
        put32(out, static_cast<uint32_t>(e.data.size()));
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), payload.begin(), payload.end());

        put32(directory, 0x02014B50);
        put16(directory, e.unix_mode ? 0x0314 : 20);  // version made by: high byte 3 is Unix
        put16(directory, 20);
        put16(directory, e.flags);
        put16(directory, e.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, csize);
        put32(directory, usize);
        put16(directory, static_cast<uint32_t>(e.name.size()));
        put16(directory, 0);  // extra
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // The Unix mode sits in the upper 16 bits: 0x81A4 becomes 0x81A40000.
        put32(directory, e.unix_mode ? *e.unix_mode << 16 : 0);  // external attributes
        put32(directory, offset);
        directory.insert(directory.end(), e.name.begin(), e.name.end());
    }
    // Must be read before the directory is appended, while the size of out is still where the
    // directory will begin.
    uint32_t directory_offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, static_cast<uint32_t>(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}
