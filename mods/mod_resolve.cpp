// Feature resolution: package versions, effective feature states, switching
// features on and off with their requirements and plugin conflicts, option
// values and resource paths. The built-in coverage feature does not decide
// its own state: it hands its wish to the coverage capture and reads back
// the capture's verdict, which the command line or environment may override.
#include "mods/mod_resolve.h"

#include "diagnostics/diagnostics.h"
#include "mods/mod_toml.h"

// Picks the version recorded in the package's state if the catalogue still holds it, otherwise the
// greatest one. A record naming a version that is gone is thus passed over rather than treated as
// an error. Null means the catalogue has no version of the package at all.
const ModManifest *mod_find_package(const SnesModRuntime &runtime, const std::string &package_id) {
    auto package = runtime.catalog.find(package_id);
    if (package == runtime.catalog.end() || package->second.empty()) return nullptr;
    const auto &versions = package->second;
    auto state = runtime.package_states.find(package_id);
    if (state != runtime.package_states.end() && !state->second.version.empty()) {
        auto chosen = versions.find(state->second.version);
        if (chosen != versions.end()) return &chosen->second;
    }
    // Byte-wise greatest: 1.9.0 wins over 1.10.0, as the catalogue orders them.
    return &versions.rbegin()->second;
}

// The result points into the manifest and is valid no longer than the manifest is; if an id occurs
// twice, the first entry wins.
const ManifestFeature *mod_find_feature(const ModManifest &manifest, std::string_view feature_id) {
    for (const ManifestFeature &f : manifest.features)
        if (f.id == feature_id) return &f;
    return nullptr;
}

const ManifestOption *mod_find_option(const ModManifest &manifest, std::string_view feature_id,
                                      std::string_view option_id) {
    for (const ManifestOption &o : manifest.options)
        if (o.feature == feature_id && o.id == option_id) return &o;
    return nullptr;
}

const ManifestResource *mod_find_resource(const ModManifest &manifest, std::string_view feature_id,
                                          std::string_view resource_id) {
    for (const ManifestResource &r : manifest.resources)
        if (r.feature == feature_id && r.id == resource_id) return &r;
    return nullptr;
}

// Splits at the first slash, so "pack/feat/x" means package "pack" and feature "feat/x". The
// lookup goes through mod_find_package, so a feature found solely in another version of the
// package does not resolve. On failure both pointers are null.
ModFeatureRef mod_resolve_feature_ref(const SnesModRuntime &runtime, std::string_view reference) {
    size_t slash = reference.find('/');
    if (slash == std::string_view::npos) return {};
    const ModManifest *m = mod_find_package(runtime, std::string(reference.substr(0, slash)));
    if (!m) return {};
    const ManifestFeature *f = mod_find_feature(*m, reference.substr(slash + 1));
    if (!f) return {};
    return {m, f};
}

// Falls back to the reference text itself when it does not resolve, so a message can still name a
// missing requirement. With package "Pack" and feature "Wide" the label is "Pack" if that is the
// package's one feature, and "Pack (Wide)" if it has several.
std::string mod_feature_label(const SnesModRuntime &runtime, std::string_view reference) {
    ModFeatureRef ref = mod_resolve_feature_ref(runtime, reference);
    if (!ref.feature) return std::string(reference);
    if (ref.manifest->name.empty()) return ref.feature->name;
    if (ref.manifest->features.size() == 1) return ref.manifest->name;
    return ref.manifest->name + " (" + ref.feature->name + ")";
}

// Creates the state on first use and pins an empty version to this manifest's. From then on
// mod_find_package returns the pinned version, even if a greater one joins the catalogue.
PackageState &mod_package_state(SnesModRuntime &runtime, const ModManifest &manifest) {
    PackageState &state = runtime.package_states[manifest.id];
    if (state.version.empty()) state.version = manifest.version;
    return state;
}

// The state is keyed by package id and feature id, not by version, so the versions of a package
// share switches, option values and paths.
FeatureState &mod_feature_state(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature) {
    return mod_package_state(runtime, manifest).features[feature.id];
}

// Not a pure query: until the user's choice is explicit, each call rewrites the state from the
// manifest's default, which is why the runtime is not const.
bool mod_feature_enabled(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature) {
    FeatureState &state = mod_feature_state(runtime, manifest, feature);
    if (!state.explicit_set) state.enabled = feature.default_enabled ? 1 : 0;
    if (!manifest.engine_owned) return state.enabled != 0;
    // The wish must be handed over before the verdict is read. The result may differ from
    // state.enabled, which keeps the wish.
    coverage_set_mod_request(state.enabled);
    return coverage_enabled() != 0;
}

namespace {

void set_feature(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature, bool on) {
    FeatureState &state = mod_feature_state(runtime, manifest, feature);
    state.enabled = on ? 1 : 0;
    // Without this mark the next mod_feature_enabled would put the manifest's default back.
    state.explicit_set = 1;
    if (manifest.engine_owned) coverage_set_mod_request(on ? 1 : 0);
}

bool plugins_overlap(const ManifestFeature &a, const ManifestFeature &b) {
    for (const std::string &x : a.plugins)
        for (const std::string &y : b.plugins)
            if (x == y) return true;
    return false;
}

}  // namespace

void mod_enable_feature(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature,
                        int depth) {
    // Switched on before its requirements are visited, so that a requirement leading back here
    // finds it on and stops.
    set_feature(runtime, manifest, feature, true);
    mod_disable_conflicting(runtime, manifest, feature);
    // A chain is followed to depth 17; a cycle ends by itself because a
    // feature that is already on is not entered again.
    if (depth > 16) return;
    for (const std::string &reference : feature.requires_refs) {
        ModFeatureRef ref = mod_resolve_feature_ref(runtime, reference);
        if (ref.feature && !mod_feature_enabled(runtime, *ref.manifest, *ref.feature))
            mod_enable_feature(runtime, *ref.manifest, *ref.feature, depth + 1);
    }
}

void mod_disable_feature(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature) {
    set_feature(runtime, manifest, feature, false);
}

// Features of the same package can conflict too; just the feature itself is skipped. Features that
// require one switched off here are not touched; mod_settle_requirements deals with those.
void mod_disable_conflicting(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature) {
    if (feature.plugins.empty()) return;
    mod_for_each_feature(runtime, [&](const ModManifest &m, const ManifestFeature &f) {
        if (m.id == manifest.id && f.id == feature.id) return;
        // The enabled test keeps features that are already off from being marked as explicitly
        // set.
        if (plugins_overlap(f, feature) && mod_feature_enabled(runtime, m, f)) set_feature(runtime, m, f, false);
    });
}

void mod_settle_requirements(SnesModRuntime &runtime) {
    // No pass switches anything on, so this ends after at most one pass
    // more than there are features.
    bool changed = true;
    // Passes repeat because switching a feature off can strand one visited earlier. If A requires
    // B, B requires C and C is off, the first pass in that order keeps A and drops B, the second
    // drops A, and the third changes nothing.
    while (changed) {
        changed = false;
        mod_for_each_feature(runtime, [&](const ModManifest &m, const ManifestFeature &f) {
            if (!mod_feature_enabled(runtime, m, f)) return;
            for (const std::string &reference : f.requires_refs) {
                ModFeatureRef ref = mod_resolve_feature_ref(runtime, reference);
                if (!ref.feature) continue;  // the plan reports it
                if (mod_feature_enabled(runtime, *ref.manifest, *ref.feature)) continue;
                set_feature(runtime, m, f, false);
                changed = true;
                break;
            }
        });
    }
}

// A stored value is returned as it stands, even when empty, without being checked against the
// option.
std::string mod_option_current_value(SnesModRuntime &runtime, const ModManifest &manifest,
                                     const ManifestFeature &feature, const ManifestOption &option) {
    const FeatureState &state = mod_feature_state(runtime, manifest, feature);
    auto value = state.values.find(option.id);
    return value != state.values.end() ? value->second : option.default_value;
}

// Booleans and choices must match exactly, while integers may have surrounding blanks. The message
// may be null and is left untouched when the value passes.
bool mod_option_value_check(const ManifestOption &option, std::string_view value, std::string *message) {
    bool ok = false;
    const char *complaint = "";
    switch (option.type) {
    case OPTION_BOOLEAN:
        ok = value == "true" || value == "false";
        complaint = " must be true or false";
        break;
    case OPTION_CHOICE:
        for (const ManifestChoice &choice : option.choices) ok = ok || choice.value == value;
        complaint = " has an unknown choice";
        break;
    case OPTION_INTEGER: {
        int64_t v = 0;
        complaint = " is outside its allowed range";
        // The step test also keeps the modulo below from dividing by zero, and the range test must
        // come before the subtraction.
        if (!toml_parse_int64(toml_trim(value), v) || option.step <= 0 || v < option.min || v > option.max) break;
        // min <= v, so the difference fits unsigned even across the whole range.
        uint64_t offset = static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min);
        // Steps count from min, not from zero: with min 1 and step 5, the value 11 gives offset 10
        // and passes, while 10 gives 9 and fails.
        ok = offset % static_cast<uint64_t>(option.step) == 0;
        break;
    }
    default:
        complaint = " is outside its allowed range";
        break;
    }
    if (!ok && message) *message = option.label + complaint;
    return ok;
}

bool resource_is_directory(const ManifestResource &resource) {
    return resource.format == "directory" || resource.format == "folder";
}

// A resource without a shared key has its path in its own feature's state. One with a key takes
// the runtime's shared entry, or else the first non-empty path stored for a resource with the same
// key, whether or not that feature is on. An empty result means no path is set.
std::string mod_resource_path(SnesModRuntime &runtime, const ModManifest &manifest, const ManifestFeature &feature,
                              const ManifestResource &resource) {
    if (resource.shared_key.empty()) {
        const FeatureState &state = mod_feature_state(runtime, manifest, feature);
        auto path = state.resources.find(resource.id);
        return path != state.resources.end() ? path->second : std::string();
    }
    auto shared = runtime.shared_resources.find(resource.shared_key);
    if (shared != runtime.shared_resources.end()) return shared->second;
    std::string found;
    for (const auto &entry : runtime.catalog) {
        const ModManifest *m = mod_find_package(runtime, entry.first);
        if (!m) continue;
        for (const ManifestResource &r : m->resources) {
            if (r.shared_key != resource.shared_key) continue;
            const ManifestFeature *f = mod_find_feature(*m, r.feature);
            if (!f) continue;
            const FeatureState &state = mod_feature_state(runtime, *m, *f);
            auto path = state.resources.find(r.id);
            if (path != state.resources.end() && !path->second.empty()) {
                found = path->second;
                // Remembered under the key, so later calls return this path without searching. A
                // fruitless search stores nothing and is repeated next time.
                runtime.shared_resources[resource.shared_key] = found;
                return found;
            }
        }
    }
    return found;
}
