// Minimal mod runtime until the mods subsystem is built: it never becomes
// ready, accepts every plan, and keeps the ROM catalogue it is handed.
#include "mods/mod_runtime.h"

namespace {
struct ModRuntime {
    const KnownDump *rows = nullptr;
    int count = 0;
    uint32_t generation = 0;
    const char *last_error = "";
} g_mods;
}  // namespace

int snes_mod_runtime_initialize_c(const char *, const char *, const char *) {
    g_mods.last_error = "mods are not available in this build";
    return 0;
}

void snes_mod_runtime_set_rom_catalog_c(const KnownDump *rows, int count) {
    g_mods.rows = count >= 1 ? rows : nullptr;
    g_mods.count = (count >= 1 && rows) ? count : 0;
    g_mods.generation++;
}

int snes_mod_runtime_commit_c(const char *) { return 1; }
void snes_mod_runtime_activate_plugins_c(void) {}
void snes_mod_runtime_frame_tick_c(void) {}
int snes_mod_runtime_filter_apu_write_c(uint16_t, uint8_t) { return 0; }
const char *snes_mod_runtime_last_error_c(void) { return g_mods.last_error; }
const ModProvider *snes_mod_runtime_launcher_provider_c(void) { return nullptr; }

const KnownDump *snes_mod_runtime_rom_catalog(int *count, uint32_t *generation) {
    if (count) *count = g_mods.count;
    if (generation) *generation = g_mods.generation;
    return g_mods.rows;
}
