// Helpers the mods_* page files share: coloured texts, the status line, the
// BIOS re-check after a change, and the termination of provider records
// (a record from another runtime is not trusted to end its texts).
#pragma once

#include <cstddef>
#include <functional>

#include "launcher/core/launcher_model.h"
#include "launcher/core/ui_support.h"
#include "mods/mod_provider.h"

// The theme, or the default one for a null theme.
const LauncherTheme &mods_theme(const LauncherTheme *theme);
void mods_text(const LauncherColor &colour, const char *text);
void mods_text_wrapped(const LauncherColor &colour, const char *text);
// Bounded copy into status_text.
void mods_set_status(LauncherModel *model, const char *text);
// Verifies the BIOS again when the system uses one and the host checks it.
void mods_recheck_bios(LauncherModel *model);
// A "Remove" button whose confirmation ("Remove mod package?") asks the
// provider to remove the version; true when it did. A refusal shows the
// provider's message in status_text.
bool mods_remove_button(LauncherModel *model, const ModProvider *provider, const char *id, const char *version,
                        const char *name);
// "Install %s" with the provider's extension.
void mods_install_label(const ModProvider *provider, char *out, size_t size);
// True for http:// and https:// addresses (any letter case), the only ones
// a manifest may have opened.
bool mod_url_is_web(const char *url);

template <size_t N> void mods_terminate(char (&text)[N]) { text[N - 1] = 0; }
void mods_terminate_feature(ModFeatureInfo *feature);
void mods_terminate_option(ModOptionInfo *option);

// Fills choice j of an option: true when filled.
using ModChoiceSource = std::function<bool(int index, ModChoiceInfo *out)>;
// The editor of one option row by its type; true when a new value text was
// written into value.
bool mods_option_editor(const ModOptionInfo *option, const ModChoiceSource &choice, char *value, size_t size);
// The option's description, wrapped at 420, while its row is hovered.
void mods_option_tooltip(bool hovered, const char *description);
