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

/* What the resource check reads of the ROM catalogue. */
const KnownDump *snes_mod_runtime_rom_catalog(int *count, uint32_t *generation);

#ifdef __cplusplus
}
#endif

#endif
