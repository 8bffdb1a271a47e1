// The mod runtime object and the mods subsystem's C entry points. Every
// entry catches every exception and turns it into last_error, so nothing
// thrown inside the mods code ever reaches the host or the console.
// Plans, plugins and the launcher's provider are not built yet: commit
// accepts every ROM, there are no hooks, and no provider is handed out.
#include "mods/mod_runtime.h"

#include <cstdio>
#include <exception>

#include "mods/mod_catalog.h"
#include "mods/mod_state.h"
#include "mods/snes_mod_runtime.h"

namespace {

// The caller's known-dump rows (not copied) for the resource check.
struct RomCatalog {
    const KnownDump *rows = nullptr;
    int count = 0;
    uint32_t generation = 0;
} g_rom_catalog;

std::string exception_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

void report_current(const char *operation) {
    try {
        mod_report_failure(operation, exception_text(std::current_exception()));
    } catch (...) {
        // Reporting itself ran out of memory: the entry still returns its failure result.
    }
}

}  // namespace

SnesModRuntime &mod_runtime_instance() {
    static SnesModRuntime runtime;
    return runtime;
}

void mod_report_failure(const char *operation, const std::string &message) {
    std::fprintf(stderr, "mods: %s failed: %s\n", operation, message.c_str());
    mod_runtime_instance().last_error = "Mods are unavailable: " + message;
}

bool mod_runtime_initialize(SnesModRuntime &runtime, const std::filesystem::path &root, const std::string &target_id,
                            const std::string &target_sha256, std::string &error) {
    runtime = SnesModRuntime{};
    runtime.root_path = root;
    runtime.target_id = target_id;
    runtime.target_sha256 = target_sha256;
    if (target_id.empty() || !sha256_text_is_valid(target_sha256)) {
        error = "invalid SNES mod target identity";
    } else if (mod_catalog_scan(runtime, error) && mod_state_read(runtime, error)) {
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
        report_current("snes_mod_runtime_initialize_c");
        return 0;
    }
}

void snes_mod_runtime_set_rom_catalog_c(const KnownDump *rows, int count) {
    g_rom_catalog.rows = count >= 1 ? rows : nullptr;
    g_rom_catalog.count = (count >= 1 && rows) ? count : 0;
    g_rom_catalog.generation++;
}

int snes_mod_runtime_commit_c(const char *) { return 1; }
void snes_mod_runtime_activate_plugins_c(void) {}
void snes_mod_runtime_frame_tick_c(void) {}
int snes_mod_runtime_filter_apu_write_c(uint16_t, uint8_t) { return 0; }

const char *snes_mod_runtime_last_error_c(void) {
    try {
        return mod_runtime_instance().last_error.c_str();
    } catch (...) {
        return nullptr;
    }
}

const ModProvider *snes_mod_runtime_launcher_provider_c(void) { return nullptr; }

const KnownDump *snes_mod_runtime_rom_catalog(int *count, uint32_t *generation) {
    if (count) *count = g_rom_catalog.count;
    if (generation) *generation = g_rom_catalog.generation;
    return g_rom_catalog.rows;
}
