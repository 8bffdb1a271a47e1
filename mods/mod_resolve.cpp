// Package-version choice and option value checks. The checks guard both the
// defaults a manifest declares and every value the player sets.
#include "mods/mod_resolve.h"

#include "mods/mod_toml.h"

const ModManifest *mod_find_package(const SnesModRuntime &runtime, const std::string &package_id) {
    auto package = runtime.catalog.find(package_id);
    if (package == runtime.catalog.end() || package->second.empty()) return nullptr;
    const auto &versions = package->second;
    auto state = runtime.package_states.find(package_id);
    if (state != runtime.package_states.end() && !state->second.version.empty()) {
        auto chosen = versions.find(state->second.version);
        if (chosen != versions.end()) return &chosen->second;
    }
    // Byte-wise greatest: 1.9.0 wins over 1.10.0, as the catalogue orders them.
    return &versions.rbegin()->second;
}

bool mod_option_value_check(const ManifestOption &option, std::string_view value, std::string *message) {
    bool ok = false;
    const char *complaint = "";
    switch (option.type) {
    case OPTION_BOOLEAN:
        ok = value == "true" || value == "false";
        complaint = " must be true or false";
        break;
    case OPTION_CHOICE:
        for (const ManifestChoice &choice : option.choices) ok = ok || choice.value == value;
        complaint = " has an unknown choice";
        break;
    case OPTION_INTEGER: {
        int64_t v = 0;
        complaint = " is outside its allowed range";
        if (!toml_parse_int64(toml_trim(value), v) || option.step <= 0 || v < option.min || v > option.max) break;
        // min <= v, so the difference fits unsigned even across the whole range.
        uint64_t offset = static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min);
        ok = offset % static_cast<uint64_t>(option.step) == 0;
        break;
    }
    default:
        complaint = " is outside its allowed range";
        break;
    }
    if (!ok && message) *message = option.label + complaint;
    return ok;
}
