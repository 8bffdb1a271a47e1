// Mods folder scan. A half-installed package is never seen here: the
// installer publishes a version folder with one rename. One bad package
// fails the whole scan, so the player hears about it instead of a mod
// silently missing.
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
            fs::file_status st = fs::symlink_status(manifest_path, ec);
            if (ec && !is_not_found(ec)) throw fs::filesystem_error("status", manifest_path, ec);
            if (ec || !fs::exists(st) || fs::is_symlink(st) || fs::is_directory(st)) continue;

            ModManifest manifest;
            if (!mod_manifest_parse(manifest_path, manifest, &error)) return false;
            if (package_dir.path().filename().string() != manifest.id ||
                version_dir.path().filename().string() != manifest.version) {
                error = "package directory does not match manifest: " + manifest_path.string();
                return false;
            }
            if (manifest.id == kCoveragePackageId) {
                error = "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.";
                return false;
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
