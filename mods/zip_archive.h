// .snesmod archives (ZIP, stored or raw DEFLATE entries): the central
// directory reader, the entry path rule and the extractor. Archives are
// untrusted: every offset and size is checked against the bytes in hand, the
// expanded total is bounded before anything is decoded, every entry's CRC-32
// is confirmed, and nothing is ever written outside the target folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct ZipEntry {
    std::string name;  // '\' turned into '/'; a directory keeps its trailing '/'
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t checksum = 0;  // CRC-32 of the uncompressed bytes
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool is_directory = false;
    uint32_t unix_mode = 0;  // st_mode of an entry made on Unix, else 0
};

// Limits on what one archive may hold.
constexpr uint64_t kZipMaxArchiveBytes = 0x10000000;   // the file itself
constexpr uint64_t kZipMaxExpandedBytes = 0x10000000;  // sum of the entries' uncompressed sizes
constexpr int kZipMaxEntries = 4096;

// Limits for one read; the defaults are those of mod packages.
struct ZipLimits {
    uint32_t max_entries = kZipMaxEntries;
    uint64_t max_expanded_bytes = kZipMaxExpandedBytes;
    uint64_t max_directory_bytes = 0x1000000;  // central directory and end record (streamed reads)
};

// Fills entries in directory order; false with the message in error.
bool zip_read_central_directory(const std::vector<uint8_t> &archive, std::vector<ZipEntry> &entries,
                                std::string &error);

// 1 to 512 bytes, no NUL, no leading '/', '\' or drive letter, and after
// lexical normalisation no "..", "." or empty component.
bool zip_path_is_safe(std::string_view name);

// The path below the target folder that the entry is written to: its name
// normalised ("a/./b" and "a/../b" are "a/b" and "b"), without a folder's
// trailing '/'. Empty when the name is unsafe.
std::string zip_entry_path(const ZipEntry &entry);

// Decodes one entry in memory and confirms its CRC-32; false with the
// message in error. The bytes are the entry's whole content.
bool zip_entry_bytes(const std::vector<uint8_t> &archive, const ZipEntry &entry, std::vector<uint8_t> &bytes,
                     std::string &error);

// Creates the target folder and writes every entry below it. Files written
// before a failure stay; the caller removes the folder.
bool zip_extract_entries(const std::vector<uint8_t> &archive, const std::vector<ZipEntry> &entries,
                         const std::filesystem::path &target, std::string &error);

// Extracts an archive file of any size below the target folder, reading and
// decoding entry by entry (nothing is held whole). Paths are checked as
// above; an entry with an execute bit becomes 0755, others 0644; an archive
// holding a link or special file is refused before anything is written.
// Files written before a failure stay; the caller removes the folder.
bool zip_extract_file(const std::string &zip_path, const std::filesystem::path &target, const ZipLimits &limits,
                      std::string &error);
