// Installing a .snesmod package: unpack into a private staging folder in the
// mods root, validate its manifest, then publish the whole folder as
// packages/<id>/<version> with one rename, so the catalogue never sees a
// half-installed package and every failure leaves the mods folder as it was.
#pragma once

#include <filesystem>
#include <string>

// On success installed_id and installed_version receive the manifest's id
// and version. `replace` lets an installed copy of the same id and version
// be replaced. False with the message in error.
bool mod_package_install(const std::filesystem::path &mods_root, const std::filesystem::path &archive_path,
                         std::string &installed_id, std::string &installed_version, std::string &error,
                         bool replace);

// Removes the folder with everything inside; errors are not reported.
void remove_staging_folder(const std::filesystem::path &staging);
