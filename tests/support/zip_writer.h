// A small ZIP writer for the archive tests and fuzz seeds: stored or
// deflated entries (zlib as the reference encoder), with every directory
// field open to override so that broken and hostile archives can be built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ZipWriterEntry {
    std::string name;
    std::string data;
    uint16_t method = 8;  // 0 stored, 8 deflated; any other value stores the data under that number
    int level = 6;        // zlib level for deflated entries
    uint16_t flags = 0;
    // Overrides of what the central directory declares.
    std::optional<uint32_t> crc;
    std::optional<uint32_t> uncompressed_size;
    std::optional<uint32_t> compressed_size;
    std::optional<uint32_t> local_header_offset;
    // Set: the entry is marked as made on Unix with this st_mode.
    std::optional<uint32_t> unix_mode;
};

// The whole archive: local headers with data, central directory, end record
// with the comment.
std::vector<uint8_t> zip_build(const std::vector<ZipWriterEntry> &entries, const std::string &comment = "");

// zlib's raw DEFLATE stream (no header) of the bytes at the level.
std::vector<uint8_t> deflate_raw_reference(const uint8_t *data, size_t size, int level);
