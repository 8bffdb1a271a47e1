/* The ROM variant registry: one process-wide table of up to 32 alternative
 * ways to boot the title. The title registers its own variants (builtin);
 * the mods subsystem adds one entry per [[variant]] of every installed
 * package and rebuilds those at every initialize and commit. What a boot
 * does with a descriptor belongs to the title's code. */
#ifndef TALVEX_MODS_MOD_VARIANTS_H
#define TALVEX_MODS_MOD_VARIANTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { VARIANT_REGISTRY_CAPACITY = 32, VARIANT_MAX_BOOT_POKES = 8 };

typedef struct VariantBootPoke {
    uint32_t address; /* 24-bit bus address */
    uint8_t value;
} VariantBootPoke;

typedef struct VariantDescriptor {
    char name[64];           /* the variant's id; the registry key */
    char display_name[64];   /* the name when empty */
    char module[64];         /* program module of the variant */
    char save_namespace[64]; /* the name when empty */
    char selector_group[64]; /* "default" when empty */
    int32_t selector_order;
    int32_t has_selector_wram;
    uint32_t selector_wram_addr; /* WRAM offset of the selector byte */
    uint8_t selector_wram_value;
    char package_id[64];  /* package that declared it; empty for the title's own */
    char feature_id[64];
    char source_rom[64];  /* id of the external ROM resource it is built from */
    uint8_t source_rom_sha256[32];
    int32_t has_source_rom_sha256;
    char patch_path[1024]; /* absolute path of the patch file */
    uint8_t patch_target_sha256[32];
    int32_t has_patch_target_sha256;
    VariantBootPoke boot_pokes[VARIANT_MAX_BOOT_POKES];
    uint32_t boot_poke_count; /* 0 to 8 */
    uint32_t boot_entry;      /* 24-bit boot entry address */
} VariantDescriptor;

typedef struct VariantRegistryEntry {
    VariantDescriptor descriptor;
    int32_t builtin;   /* nonzero for the title's own variants */
    char status[160];
    uint64_t title_data; /* zeroed by registration; the title's boot code owns it */
} VariantRegistryEntry;

typedef struct VariantRegistry {
    VariantRegistryEntry entries[VARIANT_REGISTRY_CAPACITY];
    uint32_t count;                 /* entries in use: always the first count */
    VariantRegistryEntry *current;  /* the selected entry, or null */
} VariantRegistry;

VariantRegistry *variant_registry(void);
/* The entry named so, else a new zeroed entry at the end; null when the
 * registry is full ("[variant] registry full (32); '<name>' dropped") or
 * no name is given. */
VariantRegistryEntry *variant_registry_slot(const char *name);
/* Removes every package entry; current follows its variant or falls back
 * to the first entry. */
void variant_registry_drop_packages(void);
/* A package variant; null for an empty name, a name a builtin holds or a
 * full registry. */
VariantRegistryEntry *variant_register_package(const VariantDescriptor *descriptor);
/* The title's own variant, marked builtin (the same filling rules as a
 * package's); null as for variant_registry_slot. */
VariantRegistryEntry *variant_register_builtin(const VariantDescriptor *descriptor);
/* Selects the entry named so; 0 when there is none. */
int variant_registry_select(const char *name);
/* Back to an empty registry (tests). */
void variant_registry_reset(void);

#ifdef __cplusplus
}

struct SnesModRuntime;
/* Replaces every package variant with those of the installed packages. */
void mod_register_variants(SnesModRuntime &runtime);
#endif

#endif
