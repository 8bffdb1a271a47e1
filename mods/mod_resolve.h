// Feature resolution over the runtime's catalogue and the player's choices:
// which version of a package is in use, whether a feature is on, how
// switching one on pulls in what it requires and switches off what competes
// for its plugins, option values and their checks, and resource paths.
// Lookups create the package and feature states they touch, so what they
// settle is what state.toml stores at the next commit.
#pragma once

#include <string>
#include <string_view>

#include "mods/snes_mod_runtime.h"

// The manifest in use for the package: the selected version when it is
// installed, else the greatest version text byte-wise; null when the
// package has no version in the catalogue.
const ModManifest *mod_find_package(const SnesModRuntime &runtime, const std::string &package_id);
// The first feature, option (by feature and id) or resource (by feature and
// id) of the manifest, or null.
const ManifestFeature *mod_find_feature(const ModManifest &manifest, std::string_view feature_id);
const ManifestOption *mod_find_option(const ModManifest &manifest, std::string_view feature_id,
                                      std::string_view option_id);
const ManifestResource *mod_find_resource(const ModManifest &manifest, std::string_view feature_id,
                                          std::string_view resource_id);

// A "<package id>/<feature id>" reference; both null when either part is
// not installed.
struct ModFeatureRef {
    const ModManifest *manifest = nullptr;
    const ManifestFeature *feature = nullptr;
};
ModFeatureRef mod_resolve_feature_ref(const SnesModRuntime &runtime, std::string_view reference);
// The reference as requirement texts show it: the package name, the package
// and feature names, or the reference itself when unresolved.
std::string mod_feature_label(const SnesModRuntime &runtime, std::string_view reference);

// The package's state, created when absent; an empty version takes the
// manifest's.
PackageState &mod_package_state(SnesModRuntime &runtime, const ModManifest &manifest);
FeatureState &mod_feature_state(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature);

// Effective state. For the engine-owned package the coverage capture's own
// verdict, after handing it the feature's wish.
bool mod_feature_enabled(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature);
// Switches the feature on, then its requirements (to depth 17), switching
// off every other feature that claims one of its plugins.
void mod_enable_feature(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature,
                        int depth);
// Switches the feature off as the player's choice.
void mod_disable_feature(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature);
void mod_disable_conflicting(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature);
// Switches off, pass after pass, every feature whose requirement is off.
void mod_settle_requirements(SnesModRuntime &runtime);

// The stored value of the option, else its default.
std::string mod_option_current_value(SnesModRuntime &runtime, const ModManifest &manifest,
                                     const ManifestFeature &feature, const ManifestOption &option);
// True when the option accepts the value text; otherwise false with
// "<label> must be true or false", "<label> has an unknown choice" or
// "<label> is outside its allowed range" in message (when given).
bool mod_option_value_check(const ManifestOption &option, std::string_view value, std::string *message);

// The path chosen for the resource (empty: none). A shared resource takes
// the first path any package holds for its key and keeps it in
// shared_resources from then on.
std::string mod_resource_path(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature,
                              const ManifestResource &resource);
bool resource_is_directory(const ManifestResource &resource);

// Calls fn(manifest, feature) for every feature of the version in use of
// every package, in catalogue and manifest order.
template <typename Fn> void mod_for_each_feature(const SnesModRuntime &runtime, Fn &&fn) {
    for (const auto &entry : runtime.catalog) {
        const ModManifest *m = mod_find_package(runtime, entry.first);
        if (!m) continue;
        for (const ManifestFeature &f : m->features) fn(*m, f);
    }
}
