// Reading the mod provider (the mods subsystem's table, or through a reader
// installed in its place), the feature queries of the mods and lobby pages,
// and the VSync override name. Every
// provider call is guarded: an exception from the provider never leaves.
#include "launcher/core/mod_view.h"

#include "mods/mod_provider.h"

#include <cstdio>
#include <cstring>

namespace {

// The provider table's feature record, cut down to what the launcher reads.
int read_feature(const ModProvider *provider, int index, ModFeatureView *out) {
    if (!provider || !provider->feature_get) return 0;
    ModFeatureInfo info;
    std::memset(&info, 0, sizeof info);
    if (!provider->feature_get(provider->context, index, &info)) return 0;
    // The copy lengths come from the view's arrays, so the provider's arrays must be at least as
    // long. Zeroing each last byte afterwards cuts a text that fills its array by one byte instead
    // of leaving it unterminated.
    std::memcpy(out->feature_id, info.feature_id, sizeof out->feature_id);
    std::memcpy(out->package_id, info.package_id, sizeof out->package_id);
    std::memcpy(out->feature_name, info.feature_name, sizeof out->feature_name);
    out->feature_id[sizeof out->feature_id - 1] = 0;
    out->package_id[sizeof out->package_id - 1] = 0;
    out->feature_name[sizeof out->feature_name - 1] = 0;
    out->enabled = info.enabled;
    out->restricted = info.restricted;
    out->overrides_vsync = info.overrides_vsync;
    out->camera_controls = info.camera_controls;
    return 1;
}

// The mods subsystem's provider table, read slot by slot.
int read_provider_table(const ModProvider *p, ModProviderView *view) {
    view->context = p->context;
    view->commit = p->commit;
    view->commit_with_progress = p->commit_with_progress;
    view->error = p->error;
    view->lobby_mode = p->lobby_mode;
    view->prepare_supported = p->prepare_supported;
    view->prepare_check = p->prepare_check;
    view->prepare_begin = p->prepare_begin;
    view->clear_for_match = p->clear_for_match;
    view->feature_count = p->feature_count;
    // The slot gets the adapter, not the provider's own function, because the two fill different
    // record types. A missing provider function stays null here, which makes feature_count report
    // no features.
    view->feature_get = p->feature_get ? read_feature : nullptr;
    return 1;
}

ModProviderReader g_reader = nullptr;

// Fills one feature into a zeroed record; false on any failure.
bool get_feature(const ModProviderView *view, int index, ModFeatureView *out) {
    std::memset(out, 0, sizeof *out);
    try {
        // Passes the provider table rather than the context: read_feature needs the table to find
        // both the feature function and its context.
        return view->feature_get(view->provider, index, out) != 0;
    } catch (...) {
        return false;
    }
}

int feature_count(const ModProviderView *view) {
    // A count is of no use without the getter, so both slots are required. Missing slots, a
    // negative count and an exception all become 0, and the callers' loops then do not run.
    if (!view || !view->feature_count || !view->feature_get) return 0;
    try {
        int n = view->feature_count(view->context);
        return n < 0 ? 0 : n;
    } catch (...) {
        return 0;
    }
}

}  // namespace

// Null goes back to read_provider_table. Views filled earlier keep the slots they were given.
void launcher_set_mod_provider_reader(ModProviderReader reader) { g_reader = reader; }

bool mod_provider_view(const LauncherModel *model, ModProviderView *view) {
    return mod_provider_view_of(model ? model->mod_provider : nullptr, view);
}

bool mod_provider_view_of(const ModProvider *provider, ModProviderView *view) {
    if (!view) return false;
    std::memset(view, 0, sizeof *view);
    if (!provider) return false;
    ModProviderReader reader = g_reader ? g_reader : read_provider_table;
    // A reader that refuses the table may already have set some slots. Clearing them leaves a
    // caller that ignores the result with null slots only.
    if (!reader(provider, view)) {
        std::memset(view, 0, sizeof *view);
        return false;
    }
    // Set last, so it holds the caller's pointer whatever the reader wrote; get_feature hands it
    // to the feature slot.
    view->provider = provider;
    return true;
}

bool mods_entry_lobby_locked(const ModProviderView *view, const ModFeatureView *feature) {
    return feature && feature->restricted && view && view->lobby_mode;
}

// A restricted feature can be edited only outside lobby mode and while it is enabled; one that is
// off stays fixed in both modes. A null view counts as not in lobby mode.
bool mods_entry_editable(const ModProviderView *view, const ModFeatureView *feature) {
    if (!feature) return false;
    if (!feature->restricted) return true;
    return !(view && view->lobby_mode) && feature->enabled;
}

// Applies the same rule as mods_entry_editable. With three unrestricted features and two
// restricted ones, one of them enabled, the result is 4 outside lobby mode and 3 inside it.
int mods_count_applicable(const ModProviderView *view) {
    int n = feature_count(view), count = 0;
    ModFeatureView f;
    for (int i = 0; i < n; i++)
        if (get_feature(view, i, &f) && (!f.restricted || (f.enabled && !view->lobby_mode))) count++;
    return count;
}

// In lobby mode a package is refused only when all of its readable features are restricted: 2 of 2
// gives false, 1 of 2 gives true. A package with no readable feature counts as usable.
bool mods_package_usable(const ModProviderView *view, const char *package_id) {
    if (!view || !view->feature_count || !view->feature_get || !package_id || !view->lobby_mode) return true;
    int n = feature_count(view), owned = 0, restricted = 0;
    ModFeatureView f;
    for (int i = 0; i < n; i++) {
        if (!get_feature(view, i, &f) || std::strcmp(f.package_id, package_id)) continue;
        owned++;
        restricted += f.restricted != 0;
    }
    return !(owned > 0 && restricted == owned);
}

const char *launcher_vsync_override_mod_name(const LauncherModel *model) {
    // The result points into this one buffer, so the next call that finds a feature overwrites it.
    static char name[128];
    ModProviderView view;
    if (!mod_provider_view(model, &view)) return nullptr;
    int n = feature_count(&view);
    ModFeatureView f;
    for (int i = 0; i < n; i++) {
        if (!get_feature(&view, i, &f) || !f.enabled || !f.overrides_vsync) continue;
        // An installed reader may fill the arrays to the end, so the texts are terminated again
        // before they are printed.
        f.feature_name[sizeof f.feature_name - 1] = 0;
        f.feature_id[sizeof f.feature_id - 1] = 0;
        std::snprintf(name, sizeof name, "%s", f.feature_name[0] ? f.feature_name : f.feature_id);
        return name;
    }
    return nullptr;
}

void launcher_lobby_mods_label(const LauncherModel *model, char *out, size_t size) {
    if (!out || !size) return;
    ModProviderView view;
    if (!mod_provider_view(model, &view)) {
        std::snprintf(out, size, "LOBBY");
        return;
    }
    int n = feature_count(&view), shown = 0;
    char first[128] = "";
    ModFeatureView f;
    for (int i = 0; i < n; i++) {
        if (!get_feature(&view, i, &f) || !f.enabled || !mods_entry_editable(&view, &f)) continue;
        // Only the first match is named, in provider order; later ones just raise the count. Three
        // matches give "+2 more".
        if (shown++ == 0) {
            f.feature_name[sizeof f.feature_name - 1] = 0;
            f.feature_id[sizeof f.feature_id - 1] = 0;
            std::snprintf(first, sizeof first, "%s", f.feature_name[0] ? f.feature_name : f.feature_id);
        }
    }
    if (shown == 0) std::snprintf(out, size, "Mods: vanilla match");
    else if (shown == 1) std::snprintf(out, size, "Mods: %s", first);
    else std::snprintf(out, size, "Mods: %s +%d more", first, shown - 1);
}

bool launcher_camera_mod_enabled(const LauncherModel *model) {
    ModProviderView view;
    if (!mod_provider_view(model, &view)) return false;
    int n = feature_count(&view);
    ModFeatureView f;
    for (int i = 0; i < n; i++)
        if (get_feature(&view, i, &f) && f.enabled && f.camera_controls) return true;
    return false;
}
