// Mods folder scan. A half-installed package is never seen here: the
// installer publishes a version folder with one rename. A version folder
// whose manifest cannot be taken is listed as broken with its reason, so
// the player hears about it and can remove it while the other packages
// stay usable.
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
    for (const fs::directory_entry &package_dir : package_iter) {
        if (!package_dir.is_directory()) continue;  // links followed; stray files ignored
        for (const fs::directory_entry &version_dir : fs::directory_iterator(package_dir.path())) {
            if (!version_dir.is_directory()) continue;
            fs::path manifest_path = version_dir.path() / "manifest.toml";
            auto broken = [&](std::string reason) {
                runtime.broken_packages.push_back({package_dir.path().filename().string(),
                                                   version_dir.path().filename().string(), version_dir.path(),
                                                   std::move(reason)});
            };
            fs::file_status st = fs::symlink_status(manifest_path, ec);
            if (ec && !is_not_found(ec)) {
                broken("cannot open manifest: " + manifest_path.string() + ": " + ec.message());
                continue;
            }
            if (ec || !fs::exists(st)) continue;  // a folder without a manifest is no package
            // A link is never followed out of the package's folder.
            if (!fs::is_regular_file(st)) {
                broken("cannot open manifest: " + manifest_path.string() +
                       (fs::is_symlink(st) ? ": a link is not read" : ": not a regular file"));
                continue;
            }

            ModManifest manifest;
            std::string reason;
            if (!mod_manifest_parse(manifest_path, manifest, &reason)) {
                broken(reason);
                continue;
            }
            if (package_dir.path().filename().string() != manifest.id ||
                version_dir.path().filename().string() != manifest.version) {
                broken("package directory does not match manifest: " + manifest_path.string());
                continue;
            }
            if (manifest.id == kCoveragePackageId) {
                broken("Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
                continue;
            }
            manifest.package_dir = version_dir.path();
            std::string id = manifest.id, version = manifest.version;
            runtime.catalog[id][version] = std::move(manifest);
        }
    }
    ModManifest builtin = coverage_package(runtime);
    runtime.catalog[builtin.id][builtin.version] = std::move(builtin);
    return true;
}
