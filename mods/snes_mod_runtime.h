// The mod runtime record: the one object holding the mods subsystem's state
// for the process (mods root, target title, catalogue of installed
// packages, the player's choices, last error), and its initialisation.
// The C entry points in mod_runtime.h reach everything through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_manifest.h"

// package id -> version text -> manifest; both levels ordered byte-wise.
using ModCatalog = std::map<std::string, std::map<std::string, ModManifest>>;

struct FeatureState {
    uint8_t enabled = 0;
    uint8_t explicit_set = 0;  // 1 once the player or state.toml set `enabled`; 0: the manifest default holds
    std::map<std::string, std::string> values;     // option id -> value text
    std::map<std::string, std::string> resources;  // resource id -> path text
    bool operator==(const FeatureState &) const = default;
};

struct PackageState {
    std::string version;  // the selected version; empty: none chosen
    std::map<std::string, FeatureState> features;
    bool operator==(const PackageState &) const = default;
};

// One finding of the plan on a feature that is on: `key` says what it is
// about ("target:", "requires:", "resource:" or "plugin:" and an id).
struct ModPlanDiagnostic {
    std::string package_id;
    std::string feature_id;
    std::string related_package_id;  // the other feature it names, or empty
    std::string related_feature_id;
    std::string key;
    std::string message;
};

// A trusted plugin claimed by a feature that is on.
struct ModPlanPlugin {
    std::string plugin_id;
    std::string package_id;
    std::string feature_id;
    void (*activate)(void) = nullptr;
};

// The verdict on the player's choices: ok exactly when no diagnostics.
struct ModPlan {
    bool ok = true;
    std::vector<ModPlanDiagnostic> diagnostics;
    std::vector<ModPlanPlugin> plugins;  // byte-wise order of plugin id
};

// A version folder the catalogue scan could not take, listed so that the
// player sees why and can remove it; the other packages stay usable.
struct BrokenPackage {
    std::string id;       // the package folder's name
    std::string version;  // the version folder's name; empty when the package folder itself is broken
    std::filesystem::path folder;
    std::string reason;
};

struct SnesModRuntime {
    std::filesystem::path root_path;  // packages/<id>/<version> and state.toml lie below it
    std::string target_id;
    std::string target_sha256;
    ModCatalog catalog;
    std::vector<BrokenPackage> broken_packages;  // in the order the scan met them
    std::map<std::string, PackageState> package_states;
    std::map<std::string, std::string> shared_resources;  // shared_key -> path text
    // package_states and shared_resources as state.toml held them when this
    // run read it or last wrote it: what differs from them is this run's
    // change, the one thing a write puts into the file as it is then.
    std::map<std::string, PackageState> baseline_package_states;
    std::map<std::string, std::string> baseline_shared_resources;
    ModPlan pending_plan;  // rebuilt at initialize, after every provider change and at commit
    ModPlan active_plan;   // the plan of the last successful commit; activation reads it
    std::string last_error;
    bool initialized = false;
};

// The process's runtime, constructed on first use.
SnesModRuntime &mod_runtime_instance();

// Resets the runtime, checks the target identity, scans the catalogue and
// reads state.toml; false with the reason in error (and last_error). Each
// broken package is named on standard error ("mods: package not loaded:").
bool mod_runtime_initialize(SnesModRuntime &runtime, const std::filesystem::path &root, const std::string &target_id,
                            const std::string &target_sha256, std::string &error);

// Prints "mods: <operation> failed: <message>" and sets last_error to
// "Mods are unavailable: <message>".
void mod_report_failure(const char *operation, const std::string &message);
// The same for the exception being handled: its text, or "unknown
// exception". Call only inside a catch block.
void mod_report_current_exception(const char *operation);

// Empties the frame-hook, APU-write-filter and activator lists (tests).
void mod_hooks_reset();
