// Plan resolution, commit and apply. Commit is the only writer of
// state.toml: choices made in the launcher stay in memory until Play. The
// plan lists plugins by id so activation order does not depend on which
// package happened to claim first.
#include "mods/mod_plan.h"

#include <cstdlib>

#include "mods/mod_files.h"
#include "mods/mod_resolve.h"
#include "mods/mod_resource.h"
#include "mods/mod_state.h"
#include "mods/mod_variants.h"

// Turns the features that are on into a ModPlan and carries an accepted plan into the process.
// mod_resolve_plan hands each enabled feature to check_feature, which records diagnostics and
// collects plugin claims looked up in the trusted table. mod_runtime_commit then runs in a fixed
// order: ROM digest, resolve, state write, activation, apply, variant registration, stopping at
// the first step that fails. Refresh and commit both overwrite pending_plan, while active_plan
// changes only after the state write succeeded. The table is a function-local static, so it is
// constructed on first use, even from another file's static initializer.
std::map<std::string, void (*)(void)> &mod_trusted_plugins() {
    static std::map<std::string, void (*)(void)> table;
    return table;
}

namespace {

// Clears plan.ok together with the entry it appends, and commit refuses a plan whose ok is false.
// The related pair is left empty when no other feature is involved.
void add_diagnostic(ModPlan &plan, const ModManifest &m, const ManifestFeature &f, std::string related_package,
                    std::string related_feature, std::string key, std::string message) {
    plan.ok = false;
    plan.diagnostics.push_back(
        {m.id, f.id, std::move(related_package), std::move(related_feature), std::move(key), std::move(message)});
}

// Game id and digest must match within the same target entry; a manifest without targets matches
// nothing.
bool targets_runtime(const SnesModRuntime &runtime, const ModManifest &m) {
    for (const ManifestTarget &t : m.targets)
        if (t.game_id == runtime.target_id && t.rom_sha256 == runtime.target_sha256) return true;
    return false;
}

void check_feature(SnesModRuntime &runtime, ModPlan &plan, std::map<std::string, ModPlanPlugin> &claims,
                   const ModManifest &m, const ManifestFeature &f) {
    // A wrong target ends the check here, so such a feature claims no plugin and cannot raise a
    // conflict against another one.
    if (!targets_runtime(runtime, m)) {
        add_diagnostic(plan, m, f, "", "", "target:" + runtime.target_id,
                       "This feature does not support the selected stock ROM.");
        return;
    }
    for (const std::string &reference : f.requires_refs) {
        ModFeatureRef ref = mod_resolve_feature_ref(runtime, reference);
        if (!ref.feature) {
            add_diagnostic(plan, m, f, "", "", "requires:" + reference,
                           "Requires " + reference + ", which is not installed.");
        } else if (!mod_feature_enabled(runtime, *ref.manifest, *ref.feature)) {
            add_diagnostic(plan, m, f, ref.manifest->id, ref.feature->id, "requires:" + reference,
                           "Requires " + mod_feature_label(runtime, reference) + ", which is turned off.");
        }
    }
    for (const ManifestResource &r : m.resources) {
        if (r.feature != f.id || !r.required) continue;
        std::string status;
        if (!mod_resource_status(r, mod_resource_path(runtime, m, f, r), &status))
            add_diagnostic(plan, m, f, "", "", "resource:" + r.id, status);
    }
    const auto &trusted = mod_trusted_plugins();
    for (const std::string &plugin : f.plugins) {
        auto entry = trusted.find(plugin);
        // A table entry holding a null function counts as missing, so a claim never carries a null
        // activation pointer.
        if (entry == trusted.end() || !entry->second) {
            add_diagnostic(plan, m, f, "", "", "plugin:" + plugin, "The executable does not provide this trusted plugin.");
            continue;
        }
        // The first claimant keeps the plugin. If A, B and C all claim it, B and C are each
        // reported against A, and A receives two mirrored entries, so both sides of a conflict
        // show it.
        auto claim = claims.find(plugin);
        if (claim != claims.end()) {
            const ModPlanPlugin &first = claim->second;
            const char *text = "Two enabled features claim the same trusted plugin.";
            add_diagnostic(plan, m, f, first.package_id, first.feature_id, "plugin:" + plugin, text);
            plan.diagnostics.push_back({first.package_id, first.feature_id, m.id, f.id, "plugin:" + plugin, text});
            continue;
        }
        claims.emplace(plugin, ModPlanPlugin{plugin, m.id, f.id, entry->second});
    }
}

}  // namespace

ModPlan mod_resolve_plan(SnesModRuntime &runtime) {
    ModPlan plan;
    std::map<std::string, ModPlanPlugin> claims;  // ordered by plugin id
    mod_for_each_feature(runtime, [&](const ModManifest &m, const ManifestFeature &f) {
        if (mod_feature_enabled(runtime, m, f)) check_feature(runtime, plan, claims, m, f);
    });
    for (auto &claim : claims) plan.plugins.push_back(std::move(claim.second));
    return plan;
}

void mod_refresh_statuses() {
    SnesModRuntime &runtime = mod_runtime_instance();
    runtime.pending_plan = mod_resolve_plan(runtime);
}

bool mod_apply_plan(SnesModRuntime &runtime, std::string &error) {
    std::string msu1_path;
    bool failed = false;
    // The callback returns nothing and so cannot end the walk; once failed is set, the remaining
    // calls do nothing and the first error text survives.
    mod_for_each_feature(runtime, [&](const ModManifest &m, const ManifestFeature &f) {
        if (failed || !mod_feature_enabled(runtime, m, f)) return;
        for (const ManifestResource &r : m.resources) {
            if (r.feature != f.id || r.identity != "snes.msu1.pack") continue;
            std::string path = mod_resource_path(runtime, m, f, r), status;
            // Each pack is checked even after a path was chosen, so a bad later pack still fails
            // the whole apply.
            if (!mod_resource_status(r, path, &status)) {
                error = status;
                failed = true;
                return;
            }
            if (msu1_path.empty()) msu1_path = path;
        }
    });
    if (failed) return false;
    if (!msu1_path.empty()) {
        // The final 1 lets setenv replace a value that is already there, whether inherited or set
        // by an earlier commit.
        if (setenv("TALVEX_MSU1", msu1_path.c_str(), 1) != 0) {
            error = "cannot set MSU-1 resource environment";
            return false;
        }
    } else if (unsetenv("TALVEX_MSU1") != 0) {
        error = "cannot clear MSU-1 resource environment";
        return false;
    }
    return true;
}

bool mod_runtime_commit(SnesModRuntime &runtime, const std::string &rom_path, std::string &error) {
    if (!runtime.initialized) return true;
    auto fail = [&](const std::string &text) {
        error = text;
        runtime.last_error = text;
        return false;
    };
    if (!rom_path.empty()) {
        std::string digest, read_error;
        if (!file_sha256_hex(rom_path, digest, read_error)) return fail(read_error);
        if (digest != runtime.target_sha256) return fail("The selected ROM does not match this mod catalog target.");
    }
    // Resolved afresh instead of trusting the last refresh, because resource files may have
    // changed on disk since then.
    runtime.pending_plan = mod_resolve_plan(runtime);
    if (!runtime.pending_plan.ok) return fail("Resolve the highlighted mod conflicts before Play.");
    std::string step_error;
    if (!mod_state_write(runtime, step_error)) return fail(step_error);
    runtime.active_plan = runtime.pending_plan;
    if (!mod_apply_plan(runtime, step_error)) return fail(step_error);
    mod_register_variants(runtime);
    runtime.last_error.clear();
    return true;
}
