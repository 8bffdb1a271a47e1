// The provider callbacks behind the launcher's mods pages: thin wrappers
// that look things up by package id, feature id and index, fill the
// caller's fixed-size records, or change the in-memory choices and rebuild
// the pending plan. Only install and remove touch the mods folder; choices
// reach state.toml at commit.
#include "mods/mod_provider.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/text.h"
#include "diagnostics/diagnostics.h"
#include "mods/mod_catalog.h"
#include "mods/mod_install.h"
#include "mods/mod_plan.h"
#include "mods/mod_resolve.h"
#include "mods/mod_resource.h"

namespace fs = std::filesystem;

namespace {

// Answers the launcher's calls from the one process-wide runtime and edits the choices held in it.
// Getters walk the catalogue, the broken-package list or the pending plan by index and fill a
// zeroed record; setters change package or feature state and finish through succeed, which
// rebuilds the pending plan that later getters read for their attention flags. A refusal goes
// through fail, which leaves its text in last_error for provider_error, while bad arguments and
// failed lookups mostly return a bare 0. Indexes and borrowed pointers refer to the catalogue as
// it stands, so counts have to be fetched again after an install or removal.
SnesModRuntime &rt() { return mod_runtime_instance(); }

// The common ending of the callbacks that change something. The plan is rebuilt before the error
// is cleared, so if the rebuild throws, the earlier error text is still in place.
int succeed() {
    mod_refresh_statuses();
    rt().last_error.clear();
    return 1;
}

// Returns 0 so that a callback can store its message and leave in one statement.
int fail(const std::string &text) {
    rt().last_error = text;
    return 0;
}

// Runs a callback body under the uniform failure rule: an exception is
// reported under the callback's own name and the result is 0.
template <typename Body> int guarded(const char *name, Body &&body) {
    // The body's int result passes straight through. The report has to be made inside the handler,
    // since the current exception exists only there, and catching everything keeps exceptions from
    // leaving through the provider's function pointers.
    try {
        return body();
    } catch (...) {
        mod_report_current_exception(name);
        return 0;
    }
}

// An engine-owned package is shown only while one of the two coverage tests holds; other packages
// are listed unconditionally.
bool listed(const ModManifest &m) {
    if (!m.engine_owned) return true;
    if (coverage_user_flag() || coverage_enabled()) return true;
    return false;
}

// The version in use of every listed package, in catalogue order.
template <typename Fn> void for_each_listed(Fn &&fn) {
    for (const auto &entry : rt().catalog) {
        // A package for which no version in use is found is skipped. Count and get both walk
        // through this function, so they agree on what each index means.
        const ModManifest *m = mod_find_package(rt(), entry.first);
        if (m && listed(*m)) fn(*m);
    }
}

bool any_feature_on(const ModManifest &m) {
    bool on = false;
    // The call stands left of the || on purpose of evaluation order: it runs for each feature,
    // even after one was found to be on.
    for (const ManifestFeature &f : m.features) on = mod_feature_enabled(rt(), m, f) || on;
    return on;
}

// With a null feature_id a diagnostic on any feature of the package counts; otherwise both ids
// must match.
bool plan_flags(const std::string &package_id, const std::string *feature_id) {
    for (const ModPlanDiagnostic &d : rt().pending_plan.diagnostics)
        if (d.package_id == package_id && (!feature_id || d.feature_id == *feature_id)) return true;
    return false;
}

int count_feature_options(const ModManifest &m, const std::string &feature_id) {
    int n = 0;
    for (const ManifestOption &o : m.options) n += o.feature == feature_id;
    return n;
}

int provider_package_count(void *) {
    return guarded("provider_package_count", [] {
        int n = 0;
        for_each_listed([&](const ModManifest &) { n++; });
        return n;
    });
}

int provider_package_get(void *, int index, ModPackageInfo *out) {
    if (!out || index < 0) return 0;
    return guarded("provider_package_get", [&] {
        const ModManifest *found = nullptr;
        int i = 0;
        for_each_listed([&](const ModManifest &m) {
            // The counter advances on each listed package and the walk runs to its end, so exactly
            // one visit can match. An index past the end leaves found null.
            if (i++ == index) found = &m;
        });
        if (!found) return 0;
        const ModManifest &m = *found;
        // Zeroing first clears whatever the caller's record held before, so a field that is not
        // assigned below reads as zero or as empty text.
        std::memset(out, 0, sizeof *out);
        copy_text(out->id, m.id);
        copy_text(out->version, m.version);
        copy_text(out->name, m.name);
        copy_text(out->author, m.author);
        copy_text(out->description, m.description);
        copy_text(out->license, m.license);
        out->removable = m.engine_owned ? 0 : 1;
        out->enabled = any_feature_on(m) ? 1 : 0;
        int options = 0;
        // Only options whose feature exists in this manifest are counted; one naming an unknown
        // feature adds nothing.
        for (const ManifestOption &o : m.options) options += mod_find_feature(m, o.feature) != nullptr;
        out->option_count = options;
        out->needs_attention = plan_flags(m.id, nullptr) ? 1 : 0;
        // Attention outranks the on state: an enabled package with a diagnostic reads "Needs
        // attention", not "Enabled".
        copy_text(out->status, out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Installed");
        return 1;
    });
}

// Packages have no options of their own.
int provider_option_get(void *, const char *, int, ModOptionInfo *) { return 0; }
int provider_choice_get(void *, const char *, const char *, int, ModChoiceInfo *) { return 0; }

// Counts all catalogued versions of the package, not just the one in use; an unknown package gives
// 0.
int provider_version_count(void *, const char *package_id) {
    if (!package_id) return 0;
    return guarded("provider_version_count", [&] {
        auto package = rt().catalog.find(package_id);
        return package == rt().catalog.end() ? 0 : static_cast<int>(package->second.size());
    });
}

int provider_version_get(void *, const char *package_id, int index, ModVersionInfo *out) {
    if (!package_id || !out || index < 0) return 0;
    return guarded("provider_version_get", [&] {
        auto package = rt().catalog.find(package_id);
        if (package == rt().catalog.end() || index >= static_cast<int>(package->second.size())) return 0;
        auto version = package->second.begin();
        // The bounds test above keeps the iterator inside the container: with three versions,
        // index 2 reaches the last one and index 3 has already returned 0.
        std::advance(version, index);
        const ModManifest *in_use = mod_find_package(rt(), package_id);
        // Compared by address, which works because mod_find_package hands back a pointer into the
        // catalogue itself and not a copy.
        bool selected = in_use == &version->second;
        std::memset(out, 0, sizeof *out);
        copy_text(out->version, version->first);
        out->selected = selected ? 1 : 0;
        // Only the version in use with a feature on is marked as not removable, matching the
        // refusal in provider_remove.
        out->removable = selected && any_feature_on(version->second) ? 0 : 1;
        return 1;
    });
}

int provider_install(void *, const char *archive_path) {
    if (!archive_path) return 0;
    return guarded("provider_install", [&] {
        std::string id, version, error;
        // The install fills id and version from the archive. The scan must follow so that the new
        // version is in the catalogue before it is selected and the plan is rebuilt around it.
        if (!mod_package_install(rt().root_path, archive_path, id, version, error, false)) return fail(error);
        if (!mod_catalog_scan(rt(), error)) return fail(error);
        // Creates the package's state on a first install; for a known package only the selected
        // version changes and its other choices stay.
        rt().package_states[id].version = version;
        return succeed();
    });
}

// The broken version folder the scan listed under these folder names.
const BrokenPackage *find_broken(const char *package_id, const char *version) {
    // The result points into broken_packages, so it must be used before a rescan changes that
    // list.
    for (const BrokenPackage &b : rt().broken_packages)
        if (b.id == package_id && b.version == version) return &b;
    return nullptr;
}

int provider_remove(void *, const char *package_id, const char *version) {
    if (!package_id || !version) return 0;
    return guarded("provider_remove", [&] {
        const BrokenPackage *broken = find_broken(package_id, version);
        const ModManifest *in_use = mod_find_package(rt(), package_id);
        // An engine-owned package is refused without a message, unless the named folder is one the
        // scan listed as broken.
        if (!broken && in_use && in_use->engine_owned) return 0;
        auto package = rt().catalog.find(package_id);
        const ModManifest *named = nullptr;
        if (package != rt().catalog.end()) {
            auto v = package->second.find(version);
            if (v != package->second.end()) named = &v->second;
        }
        // Only the version in use is held back by its features. With 1.0 in use and a feature on,
        // 1.0 is refused here while an unused 1.1 passes this test.
        if (named && named == in_use && any_feature_on(*named))
            return fail("Disable this package's features before removing it.");
        // Only a version the scan found, catalogued or broken, is removed,
        // through the folder it was found in: the texts handed in never
        // form a path.
        fs::path folder = broken ? broken->folder : named ? named->package_dir : fs::path();
        // An empty folder means the scan knows no such version, neither broken nor catalogued. The
        // path is held by value, so it does not depend on the records it came from.
        if (folder.empty()) return fail("Cannot remove package version.");
        const fs::path entry = mod_removal_entry(rt().root_path, folder);
        std::error_code ec;
        // symlink_status looks at the entry itself and not at what it leads to, so a link whose
        // target is gone still counts as present and can be removed.
        if (!fs::exists(fs::symlink_status(entry, ec))) {
            // A plain "not there" becomes the ordinary refusal below; any other error is thrown,
            // to be reported by guarded.
            if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("exists", entry, ec);
            return fail("Cannot remove package version.");
        }
        // Links may lead another package's way through this folder or link:
        // a package in use with a feature on keeps its files.
        for (const auto &other : rt().catalog) {
            const ModManifest *m = mod_find_package(rt(), other.first);
            if (m && !m->engine_owned && any_feature_on(*m) && mod_path_passes_through(m->package_dir, entry))
                return fail(m->id + " " + m->version +
                            " is reached through this folder: disable its features before removing it.");
        }
        std::string error;
        if (!mod_package_remove(rt().root_path, folder, error)) return fail(error);
        // The rescan replaces the view of the folder, so the manifest pointers taken above must
        // not be used after this call.
        if (!mod_catalog_scan(rt(), error)) return fail(error);
        return succeed();
    });
}

int provider_failed_package_count(void *) {
    return guarded("provider_failed_package_count", [] { return static_cast<int>(rt().broken_packages.size()); });
}

// Reports a broken folder in the same record type as plan diagnostics: key carries the folder,
// message the reason, and the two related fields carry the names to hand to provider_remove.
int provider_failed_package_get(void *, int index, ModDiagnosticInfo *out) {
    if (!out || index < 0) return 0;
    return guarded("provider_failed_package_get", [&] {
        if (index >= static_cast<int>(rt().broken_packages.size())) return 0;
        const BrokenPackage &b = rt().broken_packages[index];
        std::memset(out, 0, sizeof *out);
        out->severity = 2;
        copy_text(out->key, b.folder.string());
        copy_text(out->message, b.reason);
        // A cut name would name another folder: removal is offered only
        // for names that fit.
        if (b.id.size() < sizeof out->related_package && b.version.size() < sizeof out->related_feature) {
            // The size test is strict to leave room for the terminating zero: a 64-byte field
            // would take 63 characters. If either name is too long, both fields stay empty.
            copy_text(out->related_package, b.id);
            copy_text(out->related_feature, b.version);
        }
        return 1;
    });
}

// Switches all features of the version in use at once. An unknown package returns 0 and leaves
// last_error as it was.
int provider_enable(void *, const char *package_id, int on) {
    if (!package_id) return 0;
    return guarded("provider_enable", [&] {
        const ModManifest *m = mod_find_package(rt(), package_id);
        if (!m) return 0;
        for (const ManifestFeature &f : m->features) {
            if (on) mod_enable_feature(rt(), *m, f, 0);
            else mod_disable_feature(rt(), *m, f);
        }
        // Runs once after the loop, so requirements between features of this package are settled
        // against the final choices and not a half-switched set.
        mod_settle_requirements(rt());
        return succeed();
    });
}

int provider_select(void *, const char *package_id, const char *version) {
    if (!package_id || !version) return 0;
    return guarded("provider_select", [&] {
        // The version is checked before the state is touched, because indexing package_states
        // would create an entry for an unknown package.
        auto package = rt().catalog.find(package_id);
        if (package == rt().catalog.end() || package->second.find(version) == package->second.end())
            return fail("Unknown package version.");
        rt().package_states[package_id].version = version;
        return succeed();
    });
}

// Always refuses: options belong to features and are changed through provider_feature_set_option.
int provider_set_option(void *, const char *package_id, const char *option_id, const char *value) {
    if (!package_id || !option_id || !value) return 0;
    return guarded("provider_set_option", [] { return fail("Package-level options are not used; edit the feature."); });
}

int provider_commit(void *, const char *rom_path) {
    return guarded("provider_commit", [&] {
        std::string error;
        // A null path becomes an empty one, which skips the ROM check in commit. The local error
        // text can be dropped because commit's own failures are stored in last_error too.
        return mod_runtime_commit(rt(), rom_path ? rom_path : "", error) ? 1 : 0;
    });
}

const char *provider_error(void *) {
    try {
        // Hands out the string's own buffer, so the caller must copy the text before another
        // callback changes last_error.
        return rt().last_error.c_str();
    } catch (...) {
        mod_report_current_exception("provider_error");
        return nullptr;
    }
}

// Borrowed pointers into the catalogue, set together or both null, so testing feature alone is
// enough. They must not be kept across a rescan.
struct FeatureAt {
    const ModManifest *manifest = nullptr;
    const ManifestFeature *feature = nullptr;
};

// Numbers features in the order of mod_for_each_feature, the same walk provider_feature_count
// uses, so indexes from 0 to count - 1 are found.
FeatureAt feature_at(int index) {
    FeatureAt found;
    int i = 0;
    mod_for_each_feature(rt(), [&](const ModManifest &m, const ManifestFeature &f) {
        if (i++ == index) found = {&m, &f};
    });
    return found;
}

int provider_feature_count(void *) {
    return guarded("provider_feature_count", [] {
        int n = 0;
        mod_for_each_feature(rt(), [&](const ModManifest &, const ManifestFeature &) { n++; });
        return n;
    });
}

int provider_feature_get(void *, int index, ModFeatureInfo *out) {
    if (!out || index < 0) return 0;
    return guarded("provider_feature_get", [&] {
        FeatureAt at = feature_at(index);
        if (!at.feature) return 0;
        const ModManifest &m = *at.manifest;
        const ManifestFeature &f = *at.feature;
        std::memset(out, 0, sizeof *out);
        copy_text(out->feature_id, f.id);
        copy_text(out->feature_name, f.name);
        copy_text(out->group, f.group);
        copy_text(out->package_id, m.id);
        copy_text(out->version, m.version);
        copy_text(out->package_name, m.name);
        copy_text(out->author, m.author);
        // The requirements are appended to a copy as sentences. A description "Fast." with a
        // requirement labelled "Core" gives "Fast. Requires Core."; an empty description gives
        // "Requires Core." without a leading space.
        std::string description = f.description;
        for (const std::string &reference : f.requires_refs)
            description += (description.empty() ? "Requires " : " Requires ") + mod_feature_label(rt(), reference) + ".";
        copy_text(out->description, description);
        bool on = mod_feature_enabled(rt(), m, f);
        out->enabled = on ? 1 : 0;
        out->maturity = f.experimental ? 1 : 0;
        out->option_count = count_feature_options(m, f.id);
        // The feature id is passed here, so a diagnostic on a sibling feature does not flag this
        // one.
        out->needs_attention = plan_flags(m.id, &f.id) ? 1 : 0;
        if (m.engine_owned) {
            const char *source = coverage_source_word();
            // A null source word is replaced by empty text, since building a std::string from a
            // null pointer is undefined. The result reads like "Capturing (word)".
            copy_text(out->status, std::string(on ? "Capturing" : "Disabled") + " (" + (source ? source : "") + ")");
            // Without the coverage user flag the feature is marked restricted. Ordinary features
            // keep the 0 left by memset.
            out->restricted = coverage_user_flag() ? 0 : 1;
        } else {
            copy_text(out->status, out->needs_attention ? "Needs attention" : on ? "Enabled" : "Disabled");
        }
        return 1;
    });
}

// The package's version in use and its feature, or both null.
FeatureAt find_feature(const char *package_id, const char *feature_id) {
    const ModManifest *m = mod_find_package(rt(), package_id);
    if (!m) return {};
    const ManifestFeature *f = mod_find_feature(*m, feature_id);
    if (!f) return {};
    return {m, f};
}

int provider_feature_option_get(void *, const char *package_id, const char *feature_id, int index,
                                ModOptionInfo *out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    return guarded("provider_feature_option_get", [&] {
        FeatureAt at = find_feature(package_id, feature_id);
        if (!at.feature) return 0;
        int i = 0;
        for (const ManifestOption &o : at.manifest->options) {
            // The counter advances only when the feature matches, because || skips its right side
            // otherwise. For options of features a, b, a, index 1 of feature a is the third entry.
            if (o.feature != feature_id || i++ != index) continue;
            std::memset(out, 0, sizeof *out);
            copy_text(out->id, o.id);
            copy_text(out->label, o.label);
            copy_text(out->description, o.description);
            copy_text(out->group, o.group);
            copy_text(out->default_value, o.default_value);
            // The player's present value is resolved through the runtime, while default_value
            // comes straight from the manifest, so the two can differ.
            copy_text(out->value, mod_option_current_value(rt(), *at.manifest, *at.feature, o));
            // The enum's numbers go out as they are: 0 boolean, 1 choice, 2 integer. Renumbering
            // OptionType would change what the launcher receives.
            out->type = o.type;
            out->min = o.min;
            out->max = o.max;
            out->step = o.step;
            out->choice_count = static_cast<int64_t>(o.choices.size());
            return 1;
        }
        return 0;
    });
}

int provider_feature_choice_get(void *, const char *package_id, const char *feature_id, const char *option_id,
                                int index, ModChoiceInfo *out) {
    if (!package_id || !feature_id || !option_id || !out || index < 0) return 0;
    return guarded("provider_feature_choice_get", [&] {
        // The option is looked up by (feature id, option id) alone: the
        // feature id need not name a feature of the package.
        const ModManifest *m = mod_find_package(rt(), package_id);
        const ManifestOption *o = m ? mod_find_option(*m, feature_id, option_id) : nullptr;
        // An unknown package, an unknown option and an index past the last choice all give 0 with
        // the record untouched.
        if (!o || index >= static_cast<int>(o->choices.size())) return 0;
        std::memset(out, 0, sizeof *out);
        copy_text(out->value, o->choices[index].value);
        copy_text(out->label, o->choices[index].label);
        return 1;
    });
}

int provider_feature_enable(void *, const char *package_id, const char *feature_id, int on) {
    if (!package_id || !feature_id) return 0;
    return guarded("provider_feature_enable", [&] {
        FeatureAt at = find_feature(package_id, feature_id);
        if (!at.feature) return 0;
        if (on) mod_enable_feature(rt(), *at.manifest, *at.feature, 0);
        else mod_disable_feature(rt(), *at.manifest, *at.feature);
        // Settling comes before succeed, so the plan rebuilt there already sees any changes it
        // makes to other features.
        mod_settle_requirements(rt());
        return succeed();
    });
}

int provider_feature_set_option(void *, const char *package_id, const char *feature_id, const char *option_id,
                                const char *value) {
    if (!package_id || !feature_id || !option_id || !value) return 0;
    return guarded("provider_feature_set_option", [&] {
        FeatureAt at = find_feature(package_id, feature_id);
        if (!at.feature) return 0;
        const ManifestOption *o = mod_find_option(*at.manifest, feature_id, option_id);
        if (!o) return 0;
        std::string message;
        // The value is checked before it is stored, so a refused one leaves the earlier choice in
        // place and its reason in last_error.
        if (!mod_option_value_check(*o, value, &message)) return fail(message);
        // Stored as text under the option's id, whatever its type, in memory only.
        mod_feature_state(rt(), *at.manifest, *at.feature).values[o->id] = value;
        return succeed();
    });
}

// The n-th pending-plan diagnostic of exactly this feature, or null.
const ModPlanDiagnostic *diagnostic_at(const char *package_id, const char *feature_id, int n) {
    for (const ModPlanDiagnostic &d : rt().pending_plan.diagnostics)
        if (d.package_id == package_id && d.feature_id == feature_id && n-- == 0) return &d;
    return nullptr;
}

// Filters on the same two ids as diagnostic_at, so each n below this count finds an entry until
// the plan is next rebuilt.
int provider_diagnostic_count(void *, const char *package_id, const char *feature_id) {
    if (!package_id || !feature_id) return 0;
    return guarded("provider_diagnostic_count", [&] {
        int n = 0;
        for (const ModPlanDiagnostic &d : rt().pending_plan.diagnostics)
            n += d.package_id == package_id && d.feature_id == feature_id;
        return n;
    });
}

int provider_diagnostic_get(void *, const char *package_id, const char *feature_id, int n, ModDiagnosticInfo *out) {
    if (!package_id || !feature_id || !out || n < 0) return 0;
    return guarded("provider_diagnostic_get", [&] {
        const ModPlanDiagnostic *d = diagnostic_at(package_id, feature_id, n);
        if (!d) return 0;
        std::memset(out, 0, sizeof *out);
        out->severity = 2;
        copy_text(out->key, d->key);
        copy_text(out->message, d->message);
        copy_text(out->related_package, d->related_package_id);
        copy_text(out->related_feature, d->related_feature_id);
        return 1;
    });
}

int provider_feature_resource_count(void *, const char *package_id, const char *feature_id) {
    if (!package_id || !feature_id) return 0;
    return guarded("provider_feature_resource_count", [&] {
        // The feature must exist here, unlike in the choice lookup; resources naming an unknown
        // feature cannot be reached.
        FeatureAt at = find_feature(package_id, feature_id);
        if (!at.feature) return 0;
        int n = 0;
        for (const ManifestResource &r : at.manifest->resources) n += r.feature == feature_id;
        return n;
    });
}

int provider_feature_resource_get(void *, const char *package_id, const char *feature_id, int index,
                                  ModResourceInfo *out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    return guarded("provider_feature_resource_get", [&] {
        FeatureAt at = find_feature(package_id, feature_id);
        if (!at.feature) return 0;
        int i = 0;
        for (const ManifestResource &r : at.manifest->resources) {
            // Matches are numbered as in the count above: entries of other features do not use up
            // an index.
            if (r.feature != feature_id || i++ != index) continue;
            std::memset(out, 0, sizeof *out);
            copy_text(out->id, r.id);
            copy_text(out->label, r.label);
            copy_text(out->description, r.description);
            copy_text(out->format, r.format);
            copy_text(out->file_patterns, r.file_patterns);
            copy_text(out->file_description, r.file_description);
            std::string path = mod_resource_path(rt(), *at.manifest, *at.feature, r), status;
            copy_text(out->path, path);
            // This call also fills status, so the text can be copied only after it. The path is
            // copied whatever the verdict, so the launcher can show a file that was rejected.
            out->verdict = mod_resource_status(r, path, &status) ? 1 : 0;
            copy_text(out->status, status);
            out->required = r.required ? 1 : 0;
            return 1;
        }
        return 0;
    });
}

int provider_feature_resource_set_path(void *, const char *package_id, const char *feature_id,
                                       const char *resource_id, const char *path) {
    if (!package_id || !feature_id || !resource_id || !path) return 0;
    return guarded("provider_feature_resource_set_path", [&] {
        FeatureAt at = find_feature(package_id, feature_id);
        if (!at.feature) return 0;
        const ManifestResource *r = mod_find_resource(*at.manifest, feature_id, resource_id);
        if (!r) return 0;
        // With a shared key the path is stored once for the whole runtime under that key; without
        // one it belongs to this feature alone. The path is not checked here: for a required
        // resource of an enabled feature, the rebuild in succeed reports a bad file as a
        // diagnostic.
        if (!r->shared_key.empty()) rt().shared_resources[r->shared_key] = path;
        else mod_feature_state(rt(), *at.manifest, *at.feature).resources[r->id] = path;
        return succeed();
    });
}

}  // namespace

// A const object at namespace scope is private to its file by default, so extern is what lets
// others link to it. The entries are positional and must follow ModProvider's field order; two
// callbacks of the same signature, such as the two package counts, would compile even when
// swapped.
extern const ModProvider kModProvider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    ".snesmod",
    "Talvex mod package (.snesmod)",
    nullptr,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    provider_failed_package_count,
    provider_failed_package_get,
    0,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
