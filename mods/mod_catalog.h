// The catalogue scan: rebuilds the runtime's ModCatalog from
// <mods root>/packages/<id>/<version>/manifest.toml and adds the built-in
// Coverage Capture package that no folder supplies.
#pragma once

#include <string>

#include "mods/snes_mod_runtime.h"

// The id of the engine-owned coverage package.
extern const char kCoveragePackageId[];

// Replaces runtime.catalog. False with the first failure's message; a
// folder-status or iteration failure of the platform is thrown as
// std::filesystem::filesystem_error for the entry point to report.
bool mod_catalog_scan(SnesModRuntime &runtime, std::string &error);
