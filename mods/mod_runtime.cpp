// The mod runtime object, its hook registries and the mods subsystem's C
// entry points. Every entry catches every exception and turns it into
// last_error, so nothing thrown inside the mods code (or a plugin's hook)
// ever reaches the host or the console.
#include "mods/mod_runtime.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "base/text.h"
#include "mods/mod_catalog.h"
#include "mods/mod_install.h"
#include "mods/mod_plan.h"
#include "mods/mod_provider.h"
#include "mods/mod_state.h"
#include "mods/mod_variants.h"
#include "mods/snes_mod_runtime.h"

namespace {

// Texts from the mods folder (folder names, manifest keys, the reasons
// holding them) go to the terminal with their control bytes shown as '?'.
std::string printable(const std::string &text) { return printable_text(text.c_str(), text.size()); }

// The caller's known-dump rows (not copied) for the resource check.
struct RomCatalog {
    const KnownDump *rows = nullptr;
    int count = 0;
    uint32_t generation = 0;
} g_rom_catalog;

// The hook registries live for the process. std::vector's constructor is
// constexpr, so they exist before any static initializer registers into
// them; the per-frame and per-write walks only index them.
std::vector<SnesModFrameHook> g_frame_tick_hooks;
std::vector<SnesModApuWriteFilter> g_apu_write_filters;
std::vector<SnesModActivateFn> g_trusted_plugin_activators;

std::string exception_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

template <typename List, typename Item> int append(List &list, Item item) {
    if (!item) return 0;
    try {
        list.push_back(item);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // namespace

void mod_report_current_exception(const char *operation) {
    try {
        mod_report_failure(operation, exception_text(std::current_exception()));
    } catch (...) {
        // Reporting itself ran out of memory: the entry still returns its failure result.
    }
}

SnesModRuntime &mod_runtime_instance() {
    static SnesModRuntime runtime;
    return runtime;
}

void mod_report_failure(const char *operation, const std::string &message) {
    std::fprintf(stderr, "mods: %s failed: %s\n", operation, printable(message).c_str());
    mod_runtime_instance().last_error = "Mods are unavailable: " + message;
}

bool mod_runtime_initialize(SnesModRuntime &runtime, const std::filesystem::path &root, const std::string &target_id,
                            const std::string &target_sha256, std::string &error) {
    runtime = SnesModRuntime{};
    runtime.root_path = root;
    runtime.target_id = target_id;
    runtime.target_sha256 = target_sha256;
    mod_remove_leftovers(root);
    if (target_id.empty() || !sha256_text_is_valid(target_sha256)) {
        error = "invalid SNES mod target identity";
    } else if (mod_catalog_scan(runtime, error) && mod_state_read(runtime, error)) {
        for (const BrokenPackage &b : runtime.broken_packages)
            std::fprintf(stderr, "mods: package not loaded: %s (%s)\n", printable(b.reason).c_str(),
                         printable(b.folder.string()).c_str());
        runtime.pending_plan = mod_resolve_plan(runtime);
        mod_register_variants(runtime);
        runtime.initialized = true;
        runtime.last_error.clear();
        return true;
    }
    runtime.last_error = error;
    return false;
}

int snes_mod_runtime_initialize_c(const char *mods_root, const char *catalog_id, const char *expected_sha256) {
    try {
        SnesModRuntime &runtime = mod_runtime_instance();
        std::string error;
        return mod_runtime_initialize(runtime, mods_root ? mods_root : "mods", catalog_id ? catalog_id : "",
                                      expected_sha256 ? expected_sha256 : "", error)
                   ? 1
                   : 0;
    } catch (...) {
        mod_report_current_exception("snes_mod_runtime_initialize_c");
        return 0;
    }
}

void snes_mod_runtime_set_rom_catalog_c(const KnownDump *rows, int count) {
    g_rom_catalog.rows = count >= 1 ? rows : nullptr;
    g_rom_catalog.count = (count >= 1 && rows) ? count : 0;
    g_rom_catalog.generation++;
}

int snes_mod_runtime_commit_c(const char *rom_path) {
    try {
        std::string error;
        return mod_runtime_commit(mod_runtime_instance(), rom_path ? rom_path : "", error) ? 1 : 0;
    } catch (...) {
        mod_report_current_exception("snes_mod_runtime_commit_c");
        return 0;
    }
}

void snes_mod_runtime_activate_plugins_c(void) {
    try {
        SnesModRuntime &runtime = mod_runtime_instance();
        if (!runtime.initialized) return;
        // Hooks of an earlier activation do not survive; activators register anew.
        g_frame_tick_hooks.clear();
        g_apu_write_filters.clear();
        for (size_t i = 0; i < g_trusted_plugin_activators.size(); i++)
            if (g_trusted_plugin_activators[i]) g_trusted_plugin_activators[i]();
        for (const ModPlanPlugin &plugin : runtime.active_plan.plugins)
            if (plugin.activate) plugin.activate();
    } catch (...) {
        mod_report_current_exception("snes_mod_runtime_activate_plugins_c");
    }
}

// Hot path: once per guest frame. With no hooks this is one bounds test.
void snes_mod_runtime_frame_tick_c(void) {
    try {
        for (size_t i = 0; i < g_frame_tick_hooks.size(); i++)
            if (g_frame_tick_hooks[i]) g_frame_tick_hooks[i]();
    } catch (...) {
        // The hooks after the failing one are skipped this frame only.
        mod_report_current_exception("snes_mod_runtime_frame_tick_c");
    }
}

// Hot path: every CPU write to $2140-$217F.
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value) {
    try {
        for (size_t i = 0; i < g_apu_write_filters.size(); i++)
            if (g_apu_write_filters[i] && g_apu_write_filters[i](address, value)) return 1;
    } catch (...) {
        mod_report_current_exception("snes_mod_runtime_filter_apu_write_c");
    }
    return 0;
}

const char *snes_mod_runtime_last_error_c(void) {
    try {
        return mod_runtime_instance().last_error.c_str();
    } catch (...) {
        return nullptr;
    }
}

const ModProvider *snes_mod_runtime_launcher_provider_c(void) {
    try {
        return mod_runtime_instance().initialized ? &kModProvider : nullptr;
    } catch (...) {
        mod_report_current_exception("snes_mod_runtime_launcher_provider_c");
        return nullptr;
    }
}

const KnownDump *snes_mod_runtime_rom_catalog(int *count, uint32_t *generation) {
    if (count) *count = g_rom_catalog.count;
    if (generation) *generation = g_rom_catalog.generation;
    return g_rom_catalog.rows;
}

void mod_hooks_reset() {
    g_frame_tick_hooks.clear();
    g_apu_write_filters.clear();
    g_trusted_plugin_activators.clear();
}

int snes_mod_runtime_register_trusted_plugin(const char *plugin_id, SnesModActivateFn activate) {
    if (!plugin_id || !*plugin_id || !activate) return 0;
    try {
        mod_trusted_plugins()[plugin_id] = activate;
        return 1;
    } catch (...) {
        return 0;
    }
}

int snes_mod_runtime_register_plugin_activator(SnesModActivateFn activate) {
    return append(g_trusted_plugin_activators, activate);
}

int snes_mod_runtime_register_frame_tick_hook(SnesModFrameHook hook) { return append(g_frame_tick_hooks, hook); }

int snes_mod_runtime_register_apu_write_filter(SnesModApuWriteFilter filter) {
    return append(g_apu_write_filters, filter);
}
