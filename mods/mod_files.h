// File access and manifest records of the mods subsystem that ROM
// identification also uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A resource named by a mod manifest, as the resource check reads it.
struct ManifestResource {
    std::string format;             // "directory" or "folder": a folder resource
    std::string normalized_sha1;    // lower-case hex
    std::string normalized_sha256;  // lower-case hex digits only
    int64_t size = 0;               // stored only when above 0
    bool required = true;
};

// The whole file; false with "cannot open <path>", "archive is too large"
// (over 256 MiB) or "cannot read <path>" in error when given.
bool read_file_bytes(const std::string &path, std::vector<uint8_t> &out, std::string *error = nullptr);
