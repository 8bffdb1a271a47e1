// Mods folder scan. A half-installed package is never seen here: the
// installer publishes a version folder with one rename. A package or
// version folder that cannot be taken (its manifest does not read, parse
// or match; it cannot be listed; it is a link out of the mods root) is
// listed as broken with its reason, so the player hears about it and can
// remove it while the other packages stay usable.
#include "mods/mod_catalog.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

const char kCoveragePackageId[] = "talvex.diagnostics.coverage";

namespace {

ModManifest coverage_package(const SnesModRuntime &runtime) {
    ModManifest m;
    m.engine_owned = true;
    m.format_version = 1;
    m.id = kCoveragePackageId;
    m.version = "1.0.0";
    m.name = "Developer diagnostics";
    m.author = "talvex";
    m.description = "Local diagnostics shared by every SNES game.";
    m.targets.push_back({runtime.target_id, runtime.target_sha256});
    ManifestFeature capture;
    capture.id = "capture";
    capture.name = "Coverage Capture";
    capture.group = "Developer";
    capture.description =
        "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically during "
        "play and on exit.";
    m.features.push_back(capture);
    return m;
}

bool is_not_found(const std::error_code &ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
           ec == std::errc::filename_too_long || ec == std::errc::invalid_argument;
}

}  // namespace

bool mod_link_leaves_root(const fs::path &path, const fs::path &mods_root) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return false;
    fs::path target = fs::canonical(path, ec);
    if (ec) return false;  // a link to nothing leads nowhere; one in a loop cannot be listed
    fs::path root = fs::canonical(mods_root, ec);
    if (ec) return true;
    fs::path inside = target.lexically_relative(root);
    return inside.empty() || *inside.begin() == "..";
}

namespace {

// Whether the entry at `path` (links followed) is a folder of the packages
// tree, and why it cannot be taken when it is one: it cannot be reached,
// or it is a link out of the mods root, whose folders are not ours to list
// or remove.
struct FolderCheck {
    bool folder = false;
    std::string reason;
};

FolderCheck check_folder(const fs::path &path, const fs::path &mods_root, const char *what) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec && is_not_found(ec)) return {};  // vanished, or a link to nothing
    if (ec) return {true, std::string("cannot scan ") + what + " folder: " + ec.message()};
    if (!fs::is_directory(st)) return {};  // stray files are ignored
    if (mod_link_leaves_root(path, mods_root))
        return {true, std::string("the ") + what + " folder is a link to a folder outside the mods folder"};
    return {true, ""};
}

// Takes one version folder's manifest into the catalogue, or lists the
// folder as broken with the reason.
void scan_version(SnesModRuntime &runtime, const fs::path &package_dir, const fs::path &version_dir) {
    const std::string id = package_dir.filename().string(), version = version_dir.filename().string();
    auto broken = [&](std::string reason) {
        runtime.broken_packages.push_back({id, version, version_dir, std::move(reason)});
    };
    FolderCheck folder = check_folder(version_dir, runtime.root_path, "version");
    if (!folder.folder) return;
    if (!folder.reason.empty()) return broken(folder.reason);
    fs::path manifest_path = version_dir / "manifest.toml";
    std::error_code ec;
    fs::file_status st = fs::symlink_status(manifest_path, ec);
    if (ec && !is_not_found(ec)) return broken("cannot open manifest: " + manifest_path.string() + ": " + ec.message());
    if (ec || !fs::exists(st)) return;  // a folder without a manifest is no package
    // A link is never followed out of the package's folder.
    if (!fs::is_regular_file(st))
        return broken("cannot open manifest: " + manifest_path.string() +
                      (fs::is_symlink(st) ? ": a link is not read" : ": not a regular file"));

    ModManifest manifest;
    std::string reason;
    if (!mod_manifest_parse(manifest_path, manifest, &reason)) return broken(reason);
    if (id != manifest.id || version != manifest.version)
        return broken("package directory does not match manifest: " + manifest_path.string());
    if (manifest.id == kCoveragePackageId)
        return broken("Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
    manifest.package_dir = version_dir;
    runtime.catalog[id][version] = std::move(manifest);
}

// Takes every version folder of one package folder. A package folder that
// cannot be listed is itself listed as broken (with no version), so one
// damaged folder never hides the others.
void scan_package(SnesModRuntime &runtime, const fs::path &package_dir) {
    auto broken = [&](std::string reason) {
        runtime.broken_packages.push_back({package_dir.filename().string(), "", package_dir, std::move(reason)});
    };
    FolderCheck folder = check_folder(package_dir, runtime.root_path, "package");
    if (!folder.folder) return;
    if (!folder.reason.empty()) return broken(folder.reason);
    std::error_code ec;
    fs::directory_iterator versions(package_dir, ec);
    for (; !ec && versions != fs::directory_iterator(); versions.increment(ec))
        scan_version(runtime, package_dir, versions->path());
    if (ec) broken("cannot scan package folder: " + ec.message());
}

}  // namespace

bool mod_catalog_scan(SnesModRuntime &runtime, std::string &error) {
    runtime.catalog.clear();
    runtime.broken_packages.clear();
    fs::path packages = runtime.root_path / "packages";
    std::error_code ec;
    fs::create_directories(packages, ec);
    if (ec) {
        error = "cannot create mods directory: " + ec.message();
        return false;
    }
    fs::directory_iterator package_iter(packages, ec);
    if (ec) {
        error = "cannot scan mods directory: " + ec.message();
        return false;
    }
    for (const fs::directory_entry &package_dir : package_iter) scan_package(runtime, package_dir.path());
    ModManifest builtin = coverage_package(runtime);
    runtime.catalog[builtin.id][builtin.version] = std::move(builtin);
    return true;
}
