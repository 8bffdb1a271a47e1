// Installing a .snesmod package: unpack into a private staging folder in the
// mods root, validate its manifest, then publish the whole folder as
// packages/<id>/<version> with one rename, so the catalogue never sees a
// half-installed package and every failure leaves the mods folder as it was.
// Removing one goes the other way: one rename takes the version folder out
// of the catalogue's sight, then it is deleted. What a crash leaves of
// either is swept away at the next start.
#pragma once

#include <filesystem>
#include <string>

// On success installed_id and installed_version receive the manifest's id
// and version. `replace` lets an installed copy of the same id and version
// be replaced; it is moved aside as a removal moves it, and put back when
// the new one cannot be published. False with the message in error.
bool mod_package_install(const std::filesystem::path &mods_root, const std::filesystem::path &archive_path,
                         std::string &installed_id, std::string &installed_version, std::string &error,
                         bool replace);

// Removes the folder with everything inside, never through a mount point;
// errors are not reported.
void remove_staging_folder(const std::filesystem::path &staging);

// What Remove takes for a package or version folder the scan found (below
// mods_root/packages): a version folder whose package folder is a link is
// reached only through that link, so the link is taken, alone; any other
// folder is taken itself, and when it is a link, alone.
std::filesystem::path mod_removal_entry(const std::filesystem::path &mods_root,
                                        const std::filesystem::path &package_dir);

// True when the way to `path`, links followed name by name, passes through
// `entry`: taking the entry away takes what lies at `path` with it.
bool mod_path_passes_through(const std::filesystem::path &path, const std::filesystem::path &entry);

// Removes mod_removal_entry's entry for an installed version's folder: it is
// renamed to mods_root/.removing-<n> first, so a crash while its files are
// deleted never leaves a torn package in the catalogue. A link goes itself,
// never what it points to. An entry that cannot be renamed so (one on
// another mount than the mods root) or that is or holds a mount point is
// never deleted where it stands: false with the reason in error.
bool mod_package_remove(const std::filesystem::path &mods_root, const std::filesystem::path &package_dir,
                        std::string &error);

// Removes what interrupted installs, removals and state writes of earlier
// runs left in the mods root: .staging-<n> and .removing-<n> folders, the
// atomic writer's temp files of state.toml and the state.toml.tmp file older
// versions wrote, never through a link. A leftover that is or holds a mount
// point is kept whole and named on standard error.
void mod_remove_leftovers(const std::filesystem::path &mods_root);
