// Feature resolution over the runtime's catalogue and the player's choices:
// which version of a package is in use, and whether an option value is one
// its option accepts.
#pragma once

#include <string>
#include <string_view>

#include "mods/snes_mod_runtime.h"

// The manifest in use for the package: the selected version when it is
// installed, else the greatest version text byte-wise; null when the
// package has no version in the catalogue.
const ModManifest *mod_find_package(const SnesModRuntime &runtime, const std::string &package_id);

// True when the option accepts the value text; otherwise false with
// "<label> must be true or false", "<label> has an unknown choice" or
// "<label> is outside its allowed range" in message (when given).
bool mod_option_value_check(const ManifestOption &option, std::string_view value, std::string *message);
