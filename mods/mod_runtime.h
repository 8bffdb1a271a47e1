/* The mods subsystem's plain entry points as the runtime and host call
 * them. Each catches every exception and keeps the message for
 * snes_mod_runtime_last_error_c. */
#ifndef TALVEX_MODS_MOD_RUNTIME_H
#define TALVEX_MODS_MOD_RUNTIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KnownDump KnownDump;
typedef struct ModProvider ModProvider;

int snes_mod_runtime_initialize_c(const char *mods_root, const char *catalog_id, const char *expected_sha256);
void snes_mod_runtime_set_rom_catalog_c(const KnownDump *rows, int count);
int snes_mod_runtime_commit_c(const char *rom_path);
void snes_mod_runtime_activate_plugins_c(void);
void snes_mod_runtime_frame_tick_c(void);
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value);
const char *snes_mod_runtime_last_error_c(void);
const ModProvider *snes_mod_runtime_launcher_provider_c(void);

/* Hook registration for code compiled into the executable (nothing is ever
 * loaded from a package). A trusted plugin is found by the id a manifest's
 * [[plugin]] names; its activation function runs when a committed plan
 * claims it and registers the plugin's frame hooks and APU-write filters.
 * Activators run at every activation whatever the plan says. Plugin
 * activation empties the hook lists first, so activators register anew.
 * Each returns 0 when the id or function is missing or memory runs out. */
typedef void (*SnesModActivateFn)(void);
typedef void (*SnesModFrameHook)(void);
/* Nonzero swallows the CPU's write to the APU port. */
typedef int (*SnesModApuWriteFilter)(uint16_t address, uint8_t value);
int snes_mod_runtime_register_trusted_plugin(const char *plugin_id, SnesModActivateFn activate);
int snes_mod_runtime_register_plugin_activator(SnesModActivateFn activate);
int snes_mod_runtime_register_frame_tick_hook(SnesModFrameHook hook);
int snes_mod_runtime_register_apu_write_filter(SnesModApuWriteFilter filter);

/* What the resource check reads of the ROM catalogue. */
const KnownDump *snes_mod_runtime_rom_catalog(int *count, uint32_t *generation);

#ifdef __cplusplus
}
#endif

#endif
