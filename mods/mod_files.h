// File access and manifest records of the mods subsystem that ROM
// identification also uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A [[resource]] or [[external_rom]] entry of a mod manifest: a file or
// folder the player picks for a feature. The resource check reads `format`,
// the digests, `size` and `required`.
struct ManifestResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string format;             // "directory" or "folder": a folder resource
    std::string identity;
    std::string normalized_sha1;    // lower-case hex, 40 digits, or empty
    std::string normalized_sha256;  // lower-case hex, 64 digits, or empty
    std::string shared_key;         // non-empty: one path shared by every package naming the key
    std::string file_patterns;      // file dialog patterns, "*.z64,*.v64" style
    std::string file_description;
    int64_t size = 0;               // 0: not stated
    bool required = true;
    std::string sha256;
};

// The whole file; false with "cannot open <path>", "archive is too large"
// (over 256 MiB) or "cannot read <path>" in error when given.
bool read_file_bytes(const std::string &path, std::vector<uint8_t> &out, std::string *error = nullptr);

// SHA-256 of a ROM file as 64 lower-case hex digits; a 512-byte copier header
// is left out when the size is at least 512 and size % 32768 == 512. False
// with the whole-file reader's text ("cannot open <path>", "cannot read
// <path>", "archive is too large") when the file cannot be read.
bool file_sha256_hex(const std::string &path, std::string &hex_out, std::string &error_out);
