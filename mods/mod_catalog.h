// The catalogue scan: rebuilds the runtime's ModCatalog from
// <mods root>/packages/<id>/<version>/manifest.toml and adds the built-in
// Coverage Capture package that no folder supplies.
#pragma once

#include <string>

#include "mods/snes_mod_runtime.h"

// The id of the engine-owned coverage package.
extern const char kCoveragePackageId[];

// Replaces runtime.catalog and runtime.broken_packages: a version folder
// whose manifest.toml is no regular file or does not read, parse or match
// its folders is listed as broken and left out, and so is a package or
// version folder that cannot be listed or is a link to a folder outside
// the mods root (a package folder with an empty version). False with the
// message when the packages folder cannot be created or listed; a failure
// of the platform while stepping through the packages folder itself is
// thrown as std::filesystem::filesystem_error for the entry point to report.
bool mod_catalog_scan(SnesModRuntime &runtime, std::string &error);

// True when the entry at `path` is a link whose target lies outside the
// mods root (or the root itself cannot be resolved): nothing the catalogue
// lists or removes goes through such a link.
bool mod_link_leaves_root(const std::filesystem::path &path, const std::filesystem::path &mods_root);
