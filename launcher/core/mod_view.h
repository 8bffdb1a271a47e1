// The launcher's view of the mod provider: the operations and flags it
// uses, and the feature fields it reads. Also the queries the mods and lobby pages ask of the
// features, and the feature that forces VSync off.
#pragma once

#include "launcher/core/launcher_model.h"

// Progress callback handed to commit_with_progress: 1 continue, 0 stop.
typedef int (*PrepProgressFn)(void *job, float fraction, const char *text);

// What the launcher reads of one mod feature.
struct ModFeatureView {
    char feature_id[96];
    char package_id[96];
    char feature_name[128];
    int enabled;
    int restricted;
    int overrides_vsync;
    int camera_controls;  // the feature adds live 3D-camera input
};

// The mod provider's operations and flags the launcher uses; every slot may
// be null and is tested before a call.
struct ModProviderView {
    const ModProvider *provider;
    void *context;
    int (*commit)(void *context, const char *path);
    int (*commit_with_progress)(void *context, const char *path, PrepProgressFn progress, void *job);
    const char *(*error)(void *context);
    int lobby_mode;
    int prepare_supported;
    int (*prepare_check)(void *context, const char *path, const char *path2, int flag);
    void *(*prepare_begin)(void *context, const ModProvider *provider, void **handle);
    // 0: the lobby's mods cannot be made ready for a netplay match.
    int (*clear_for_match)(void *context, const char *rom_path);
    int (*feature_count)(void *context);
    // Fills one feature of the provider (the reader adapts its record): 1 filled.
    int (*feature_get)(const ModProvider *provider, int index, ModFeatureView *out);
};

// Fills the view of a provider table: 1 when it knows the table. Without
// an installed reader the provider is read as the mods subsystem's table;
// a host that hands the launcher another kind of table installs its own.
typedef int (*ModProviderReader)(const ModProvider *provider, ModProviderView *view);
void launcher_set_mod_provider_reader(ModProviderReader reader);
// The view of the model's provider; false without a provider.
bool mod_provider_view(const LauncherModel *model, ModProviderView *view);
// The same for a provider table outside a model (the netplay hand-off).
bool mod_provider_view_of(const ModProvider *provider, ModProviderView *view);

// Mod entry queries over the provider's features.
bool mods_entry_lobby_locked(const ModProviderView *view, const ModFeatureView *feature);
bool mods_entry_editable(const ModProviderView *view, const ModFeatureView *feature);
int mods_count_applicable(const ModProviderView *view);
bool mods_package_usable(const ModProviderView *view, const char *package_id);

// The name of the enabled mod feature that forces VSync off, or null.
const char *launcher_vsync_override_mod_name(const LauncherModel *model);

// The lobby room's header text: "LOBBY" without a mod provider, else the
// enabled features a lobby may run ("Mods: vanilla match", "Mods: A",
// "Mods: A +2 more").
void launcher_lobby_mods_label(const LauncherModel *model, char *out, size_t size);

// True when an enabled mod feature adds live 3D-camera input.
bool launcher_camera_mod_enabled(const LauncherModel *model);
