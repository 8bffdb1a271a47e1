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
// its folders is listed as broken and left out. False with the message
// when the packages folder cannot be created or listed; an iteration
// failure of the platform is thrown as std::filesystem::filesystem_error
// for the entry point to report.
bool mod_catalog_scan(SnesModRuntime &runtime, std::string &error);
