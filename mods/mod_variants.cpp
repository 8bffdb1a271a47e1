// The ROM variant registry and how installed packages fill it. Package
// entries never shadow a builtin variant, and `current` follows its variant
// when compaction moves entries down.
#include "mods/mod_variants.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text.h"
#include "mods/mod_resolve.h"

namespace {

// Holds one fixed table of variants, keyed by name, that the functions below share along with its
// `current` pointer. Builtin and package registration both go through fill, which finds or claims
// a slot, copies the descriptor in and puts defaults in empty fields. mod_register_variants drops
// the package entries first, then builds a descriptor for each variant the resolved packages
// declare, so it can run again after the packages change. Builtins have to be registered before
// it, since the name collision check sees only what is already in the table.
VariantRegistry g_registry;

VariantRegistryEntry *find(const char *name) {
    for (uint32_t i = 0; i < g_registry.count; i++)
        if (std::strcmp(g_registry.entries[i].descriptor.name, name) == 0) return &g_registry.entries[i];
    return nullptr;
}

// Copies the descriptor by value, so the caller's may be a local. A name already in the table has
// its entry overwritten, with status and title_data reset, so among packages that share a name the
// last one registered stays.
VariantRegistryEntry *fill(const VariantDescriptor *descriptor, int32_t builtin) {
    VariantRegistryEntry *entry = variant_registry_slot(descriptor->name);
    if (!entry) return nullptr;
    VariantDescriptor &d = entry->descriptor;
    d = *descriptor;
    d.name[sizeof d.name - 1] = '\0';
    if (!d.display_name[0]) std::memcpy(d.display_name, d.name, sizeof d.name);
    if (!d.save_namespace[0]) std::memcpy(d.save_namespace, d.name, sizeof d.name);
    if (!d.selector_group[0]) copy_text(d.selector_group, "default");
    // Readers can then loop up to boot_poke_count without leaving the boot_pokes array.
    if (d.boot_poke_count > VARIANT_MAX_BOOT_POKES) d.boot_poke_count = VARIANT_MAX_BOOT_POKES;
    entry->builtin = builtin;
    copy_text(entry->status, "not yet checked");
    entry->title_data = 0;
    return entry;
}

// 64 hex digits (either case) into 32 bytes; false at the first non-digit.
bool decode_sha256(const std::string &text, uint8_t out[32]) {
    if (text.size() != 64) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    uint8_t bytes[32];
    for (int i = 0; i < 32; i++) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // For example, "aF" gives 10 and 15, and 10 << 4 | 15 is 0xAF.
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    // Copied only once all 64 digits have passed, so a failed decode leaves out untouched.
    std::memcpy(out, bytes, 32);
    return true;
}

}  // namespace

VariantRegistry *variant_registry(void) { return &g_registry; }

// Returns the entry of that name, even when the table is full, or claims a new one. A new entry is
// zeroed but already counted and has no name yet, so the caller must fill it in before find can
// match it.
VariantRegistryEntry *variant_registry_slot(const char *name) {
    if (!name) return nullptr;
    if (VariantRegistryEntry *entry = find(name)) return entry;
    if (g_registry.count == VARIANT_REGISTRY_CAPACITY) {
        std::fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", (unsigned)VARIANT_REGISTRY_CAPACITY, name);
        return nullptr;
    }
    VariantRegistryEntry *entry = &g_registry.entries[g_registry.count++];
    std::memset(entry, 0, sizeof *entry);
    return entry;
}

// Closes the gaps in place and keeps the builtins in order. With builtin A, package P and builtin
// B, B moves from slot 2 to slot 1, and `current` moves with it if it was on B. Entry pointers
// obtained earlier may afterwards refer to another variant.
void variant_registry_drop_packages(void) {
    VariantRegistryEntry *current = g_registry.current;
    VariantRegistryEntry *moved_current = nullptr;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < g_registry.count; i++) {
        VariantRegistryEntry *entry = &g_registry.entries[i];
        if (!entry->builtin) continue;
        if (kept != i) g_registry.entries[kept] = *entry;
        if (entry == current) moved_current = &g_registry.entries[kept];
        kept++;
    }
    g_registry.count = kept;
    g_registry.current = moved_current;
    // A selected package variant is gone at this point, so the selection falls back to the first
    // builtin; registering the package again does not restore it.
    if (!g_registry.current && kept > 0) g_registry.current = &g_registry.entries[0];
}

VariantRegistryEntry *variant_register_package(const VariantDescriptor *descriptor) {
    if (!descriptor || !descriptor->name[0]) return nullptr;
    std::string name(descriptor->name, strnlen(descriptor->name, sizeof descriptor->name));
    // Checked before fill, which would otherwise overwrite the builtin's entry and mark it as a
    // package's.
    if (VariantRegistryEntry *existing = find(name.c_str()); existing && existing->builtin) {
        std::fprintf(stderr, "[variant] package variant '%s' collides with the title's builtin variant; ignored\n",
                     name.c_str());
        return nullptr;
    }
    return fill(descriptor, 0);
}

VariantRegistryEntry *variant_register_builtin(const VariantDescriptor *descriptor) {
    if (!descriptor || !descriptor->name[0]) return nullptr;
    return fill(descriptor, 1);
}

// An unknown or null name returns 0 and leaves the current selection as it was.
int variant_registry_select(const char *name) {
    VariantRegistryEntry *entry = name ? find(name) : nullptr;
    if (!entry) return 0;
    g_registry.current = entry;
    return 1;
}

void variant_registry_reset(void) { std::memset(&g_registry, 0, sizeof g_registry); }

void mod_register_variants(SnesModRuntime &runtime) {
    variant_registry_drop_packages();
    for (const auto &package : runtime.catalog) {
        const ModManifest *m = mod_find_package(runtime, package.first);
        if (!m) continue;
        for (const ManifestVariant &v : m->variants) {
            VariantDescriptor d;
            std::memset(&d, 0, sizeof d);
            copy_text(d.name, v.id);
            copy_text(d.display_name, v.display_name);
            copy_text(d.module, v.module);
            copy_text(d.save_namespace, v.save_namespace);
            copy_text(d.selector_group, v.selector_group);
            d.selector_order = static_cast<int32_t>(v.selector_order);
            d.has_selector_wram = v.has_selector_wram ? 1 : 0;
            d.selector_wram_addr = v.selector_wram_addr;
            d.selector_wram_value = v.selector_wram_value;
            copy_text(d.package_id, m->id);
            copy_text(d.feature_id, v.feature);
            copy_text(d.source_rom, v.source_rom);
            if (!v.source_rom.empty()) {
                const ManifestResource *r = mod_find_resource(*m, v.feature, v.source_rom);
                // Without a matching resource or a valid digest the flag stays 0, and the variant
                // is still registered.
                if (r && decode_sha256(r->sha256, d.source_rom_sha256)) d.has_source_rom_sha256 = 1;
            }
            if (!v.patch.empty()) {
                for (const ManifestPatch &p : m->patches) {
                    if (p.feature != v.feature || p.id != v.patch) continue;  // the last match wins
                    copy_text(d.patch_path, (m->package_dir / p.file).string());
                    d.has_patch_target_sha256 = decode_sha256(p.target_sha256, d.patch_target_sha256) ? 1 : 0;
                }
            }
            size_t pokes = std::min<size_t>(v.boot_pokes.size(), VARIANT_MAX_BOOT_POKES);
            for (size_t i = 0; i < pokes; i++) d.boot_pokes[i] = {v.boot_pokes[i].address, v.boot_pokes[i].value};
            d.boot_poke_count = static_cast<uint32_t>(pokes);
            d.boot_entry = v.boot_entry;
            // The result is ignored: a variant that is refused is left out and the loop goes on
            // with the next.
            variant_register_package(&d);
        }
    }
}
