// Package installer and remover. The staging and removal folders live inside
// the mods root so their renames stay on one file system and are atomic; a
// crash part-way leaves only a .staging-<n> or .removing-<n> folder, which
// the catalogue scan never looks at and the next start removes.
#include "mods/mod_install.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "mods/mod_catalog.h"
#include "mods/mod_files.h"
#include "mods/mod_manifest.h"
#include "mods/mod_toml.h"
#include "mods/zip_archive.h"
#include "platform/platform_file.h"

namespace fs = std::filesystem;

namespace {

// The version becomes one folder name and the id is kept in fixed buffers
// by the launcher's provider (96 bytes each way, 32 for the version).
bool is_plain_folder_name(const std::string &name, size_t max_bytes) {
    if (name.empty() || name.size() > max_bytes || name == "." || name == "..") return false;
    return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// A work folder name in the mods root: the prefix and the monotonic clock in
// nanoseconds.
fs::path work_folder(const fs::path &mods_root, const char *prefix) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
    return mods_root / (prefix + std::to_string(ns));
}

int is_number(const char *text) { return *text && std::strspn(text, "0123456789") == std::strlen(text); }

std::string archive_extension(const fs::path &archive) {
    std::string name = archive.filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot);
}

// Renames the entry (a name in a folder that is no link, so a link goes
// itself) to `aside`, a name in the mods root, so that it leaves the
// catalogue's sight whole; false with the reason when it cannot. A mount
// point at or below it, or an entry on another mount than the mods root,
// is refused: deleting it where it stands would delete what is mounted
// there, and a failed rename never turns into a deletion in place.
bool move_aside(const fs::path &entry, const fs::path &aside, std::string &why) {
    char point[4096];
    if (platform_find_mount_point(entry.c_str(), point, sizeof point)) {
        why = std::string(point) + " is a mount point; unmount it first. Nothing was deleted.";
        return false;
    }
    std::error_code ec;
    fs::rename(entry, aside, ec);
    if (!ec) return true;
    if (ec == std::errc::cross_device_link)
        why = entry.string() + " lies on another file system or mount than the mods folder and cannot be moved out "
                               "of it whole. Nothing was deleted.";
    else
        why = entry.string() + " cannot be moved out of the mods folder (" + ec.message() + "). Nothing was deleted.";
    return false;
}

// A leftover that is or holds a mount point is never emptied: what is
// mounted there (another package's folder, say) would go with it.
void say_leftover_kept(const char *leftover, const char *mount_point) {
    std::fprintf(stderr,
                 "mods: the leftover %s is kept: %s is a mount point, and nothing is deleted through one; unmount it "
                 "and the next start removes the leftover\n",
                 printable_text(leftover, std::strlen(leftover)).c_str(),
                 printable_text(mount_point, std::strlen(mount_point)).c_str());
}

}  // namespace

void remove_staging_folder(const fs::path &staging) { platform_remove_tree(staging.c_str(), nullptr, 0); }

bool mod_package_install(const fs::path &mods_root, const fs::path &archive_path, std::string &installed_id,
                         std::string &installed_version, std::string &error, bool replace) {
    if (archive_extension(archive_path) != ".snesmod") {
        error = "SNES mod archives must use the .snesmod extension";
        return false;
    }
    std::vector<uint8_t> archive;
    std::vector<ZipEntry> entries;
    if (!read_file_bytes(archive_path.string(), archive, &error) || !zip_read_central_directory(archive, entries, error))
        return false;
    // Entries are taken by the path they are written to, so "./manifest.toml"
    // is the root manifest as well; two entries for one path would let the
    // later one replace what the checks below saw in the first. A file where
    // another entry needs a folder is a second entry for that path too, and
    // is refused here rather than halfway through unpacking.
    auto twice = [&](const std::string &path) {
        error = "archive has more than one entry for " + path;
        return false;
    };
    bool has_manifest = false, too_large = false;
    std::set<std::string> paths, files, folders;
    for (const ZipEntry &e : entries) {
        std::string path = zip_entry_path(e);
        if (!paths.insert(path).second) return twice(path);
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            folders.insert(path.substr(0, slash));
        if (e.is_directory) continue;
        files.insert(path);
        if (path != "manifest.toml") continue;
        has_manifest = true;
        too_large = e.uncompressed_size > kModTextMaxBytes;
    }
    for (const std::string &folder : folders)
        if (files.count(folder)) return twice(folder);
    if (!has_manifest) {
        error = "archive has no root manifest.toml";
        return false;
    }
    // Refused from the directory's sizes, before anything is unpacked: the
    // catalogue scan would refuse the file at every start anyway.
    if (too_large) {
        error = std::string("cannot open manifest: manifest.toml in the archive: ") + kModTextTooLarge;
        return false;
    }

    fs::path staging = work_folder(mods_root, ".staging-");
    auto fail = [&](std::string text) {
        remove_staging_folder(staging);
        error = std::move(text);
        return false;
    };

    if (!zip_extract_entries(archive, entries, staging, error)) return fail(error);
    archive.clear();
    archive.shrink_to_fit();
    ModManifest manifest;
    if (!mod_manifest_parse(staging / "manifest.toml", manifest, &error)) return fail(error);
    if (!is_plain_folder_name(manifest.id, 95) || !is_plain_folder_name(manifest.version, 31))
        return fail("package id or version is too long or not a plain name");
    // Left to the next scan, this id would make every mod unavailable at the
    // next start, with no mods page left to remove it from.
    if (manifest.id == kCoveragePackageId)
        return fail("Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");

    fs::path destination = mods_root / "packages" / manifest.id / manifest.version;
    // The installed copy a replace takes is moved aside whole before the new
    // one is published, and put back when that fails.
    fs::path replaced;
    if (fs::exists(destination)) {  // a failing query throws (the staging folder stays)
        if (!replace) return fail(manifest.id + " " + manifest.version + " is already installed");
        std::string why;
        replaced = work_folder(mods_root, ".removing-");
        if (!move_aside(destination, replaced, why))
            return fail("cannot replace the installed package: " + why);
    }
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (!ec) fs::rename(staging, destination, ec);
    if (ec) {
        std::error_code kept;
        if (!replaced.empty()) fs::rename(replaced, destination, kept);
        return fail("cannot publish installed package: " + ec.message());
    }
    if (!replaced.empty()) platform_remove_tree(replaced.c_str(), nullptr, 0);
    installed_id = manifest.id;
    installed_version = manifest.version;
    return true;
}

fs::path mod_removal_entry(const fs::path &mods_root, const fs::path &package_dir) {
    fs::path package = package_dir.parent_path();
    std::error_code ec;
    if (package != mods_root / "packages" && fs::is_symlink(fs::symlink_status(package, ec))) return package;
    return package_dir;
}

bool mod_path_passes_through(const fs::path &path, const fs::path &entry) {
    std::error_code ec;
    fs::path stop = fs::canonical(entry.parent_path(), ec) / entry.filename();
    if (ec) return false;
    // The names still to walk, the next one last; `at` never holds a link.
    std::vector<fs::path> names;
    auto push = [&](const fs::path &p) {
        std::vector<fs::path> parts(p.begin(), p.end());
        names.insert(names.end(), parts.rbegin(), parts.rend());
    };
    fs::path at = "/";
    push(fs::absolute(path, ec));
    for (int links = 0; !names.empty();) {
        fs::path name = names.back();
        names.pop_back();
        if (name.empty() || name == "/" || name == ".") continue;
        if (name == "..") {
            at = at.parent_path();
            continue;
        }
        fs::path next = at / name;
        if (next == stop) return true;
        if (!fs::is_symlink(fs::symlink_status(next, ec))) {
            at = next;
            continue;
        }
        fs::path target = fs::read_symlink(next, ec);
        if (ec || ++links > 40) return false;  // the system gives up on such a path too
        if (target.is_absolute()) at = "/";
        push(target);
    }
    return false;
}

bool mod_package_remove(const fs::path &mods_root, const fs::path &package_dir, std::string &error) {
    fs::path aside = work_folder(mods_root, ".removing-");
    std::string why;
    if (!move_aside(mod_removal_entry(mods_root, package_dir), aside, why)) {
        error = "Cannot remove package version: " + why;
        return false;
    }
    platform_step("mods: version moved aside");
    // Out of the catalogue's sight: a failure part-way leaves a leftover
    // that the next start sweeps away, never a torn package.
    platform_remove_tree(aside.c_str(), nullptr, 0);
    return true;
}

void mod_remove_leftovers(const fs::path &mods_root) {
    std::string root = mods_root.string();
    platform_remove_leftovers(root.c_str(), ".staging-", 1, is_number, say_leftover_kept);
    platform_remove_leftovers(root.c_str(), ".removing-", 1, is_number, say_leftover_kept);
    platform_remove_atomic_leftovers((mods_root / "state.toml").c_str());
    // Earlier versions wrote the state through this one fixed temp name.
    platform_remove_leftovers(root.c_str(), "state.toml.tmp", 0, nullptr, say_leftover_kept);
}
