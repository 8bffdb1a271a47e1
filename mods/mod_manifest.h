// The mod manifest (manifest.toml of one installed package version): its
// records, the reader that validates a file into them, and the identifier
// and digest rules every part of the mods subsystem shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_files.h"

struct ManifestTarget {
    std::string game_id;
    std::string rom_sha256;  // 64 lower-case hex digits
};

struct ManifestFeature {
    std::string id;
    std::string name;
    std::string description;
    std::string group = "General";
    bool default_enabled = false;
    bool experimental = false;
    bool presentation_only = false;
    std::vector<std::string> plugins;   // plugin ids that [[plugin]] entries attach here
    // requires = "<package id>/<feature id>, ..." (the word is a C++ keyword)
    std::vector<std::string> requires_refs;
};

enum OptionType : int { OPTION_BOOLEAN = 0, OPTION_CHOICE = 1, OPTION_INTEGER = 2 };

struct ManifestChoice {
    std::string value;
    std::string label;
};

struct ManifestOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group;
    OptionType type = OPTION_BOOLEAN;
    std::string default_value = "false";
    int64_t min = 0;
    int64_t max = 1;
    int64_t step = 1;
    std::vector<ManifestChoice> choices;
};

struct BootPoke {
    uint32_t address = 0;  // at most 0xFFFFFF
    uint8_t value = 0;
};

struct ManifestVariant {
    std::string feature;
    std::string id;
    std::string display_name;    // the id when the manifest leaves it empty
    std::string module;
    std::string save_namespace;  // the id when the manifest leaves it empty
    std::string selector_group;
    int64_t selector_order = 0;
    bool has_selector_wram = false;
    uint32_t selector_wram_addr = 0;  // below 0x20000
    uint8_t selector_wram_value = 0;
    std::string source_rom;  // id of a resource of the same feature
    std::string patch;       // id of a patch of the same feature
    std::vector<BootPoke> boot_pokes;  // at most 8
    uint32_t boot_entry = 0;           // below 0x1000000
};

struct ManifestPatch {
    std::string feature;
    std::string id;
    std::string file;  // relative path inside the package
    std::string target_sha256;
};

struct ModManifest {
    bool engine_owned = false;  // only the built-in coverage package
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::string description;
    std::string license;
    std::filesystem::path package_dir;  // set by the catalogue scan
    std::vector<ManifestTarget> targets;
    std::vector<ManifestFeature> features;
    std::vector<ManifestOption> options;
    std::vector<ManifestResource> resources;  // [[resource]] and [[external_rom]] in file order
    std::vector<ManifestVariant> variants;
    std::vector<ManifestPatch> patches;
};

// Reads and validates one manifest.toml into a freshly constructed record.
// False with the first failure's message in error (when given); the partly
// filled record must then be discarded. A file larger than kModTextMaxBytes
// is refused unread.
bool mod_manifest_parse(const std::filesystem::path &path, ModManifest &manifest, std::string *error);
// The same over the file's text (the reader behind mod_manifest_parse).
bool mod_manifest_parse_text(std::string_view text, ModManifest &manifest, std::string *error);

// 1 to 96 ASCII letters, digits, '.', '_' or '-', not starting or ending with '.'.
bool mod_id_is_valid(std::string_view id);
// Exactly 64 characters 0-9 or a-f.
bool sha256_text_is_valid(std::string_view text);
