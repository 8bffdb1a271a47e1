// The mods pages: the Mods page with its features and packages tabs, the
// option editors, Quick Mods and the ROM patch block, the file slots of a
// feature and the lists the lobby pages build from them. Everything reaches
// the mods only through the model's ModProvider table, each slot tested
// before a call; failures land in the model's status_text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/core/launcher_model.h"
#include "mods/mod_provider.h"

struct LauncherTheme;

// --- Mods page and features tab ---
void draw_mod_features_tab(LauncherModel *model, const LauncherTheme *theme);

// One feature of the provider: its index and the record it filled.
struct ModFeatureEntry {
    int32_t index;
    ModFeatureInfo info;
};

// Switches one feature; false (reason in status_text) when it could not.
bool mods_set_feature_enabled(LauncherModel *model, const ModFeatureInfo *feature, bool on);
// "Disable all": every enabled feature off, rolled back when one refuses.
bool mods_disable_all(LauncherModel *model);
void draw_mod_validation(LauncherModel *model, const LauncherTheme *theme, const ModFeatureInfo *feature);
// The "by: " line with the author names that have links drawn as links.
void draw_mod_authors_line(const char *author, const ModAuthorLink *links, int link_count, const LauncherTheme *theme);
// status_text = the provider's error text, or "The mod operation failed.".
void set_mod_error_text(LauncherModel *model);
bool mod_feature_matches(const char *search, const ModFeatureInfo *feature);
bool mod_feature_less(const ModFeatureEntry &a, const ModFeatureEntry &b);
// ASCII lower-case copy; other bytes unchanged.
std::string to_lower_copy(const std::string &text);
// True when the feature may be shown and switched (restricted ones only
// while on and outside a lobby).
bool mods_feature_editable(const LauncherModel *model, const ModFeatureInfo *feature);
// The install request of both tabs (extension and description from the
// provider, or the package format's defaults).
void mods_request_install(LauncherModel *model);
// A text link that opens its URL; only http and https URLs are opened.
void draw_mod_link(const char *label, const char *url, const LauncherTheme *theme);

// --- Packages tab ---
void draw_mod_packages_tab(LauncherModel *model, const LauncherTheme *theme);
bool mod_package_matches(const char *search, const ModPackageInfo *package);

// --- Option editors ---
void edit_mod_option(LauncherModel *model, const ModFeatureInfo *feature, const ModOptionInfo *option);
// True when a new value text was written into out.
bool edit_mod_option_integer(const ModOptionInfo *option, char *out, size_t size);
bool edit_mod_option_text(const ModOptionInfo *option, char *out, size_t size);
// The integer editor's commit rule: clamped to [min, max], then snapped
// down onto the grid min, min + step, ... (step below 1 counts as 1).
int64_t mod_option_snap(int64_t value, int64_t min, int64_t max, int64_t step);

// --- Quick Mods and the ROM patch block ---
void draw_quick_mods(LauncherModel *model, const LauncherTheme *theme);
void draw_rom_patch_block(LauncherModel *model, const LauncherTheme *theme);

// --- File slots ---
// Receives the chosen path (null when cancelled) and whether the provider
// accepted it.
using ModSlotContinuation = std::function<void(const char *path, bool accepted)>;

// The "Files" rows of a feature's detail pane.
void draw_mod_file_slots(LauncherModel *model, const LauncherTheme *theme, const ModFeatureInfo *feature);
void pick_mod_slot_file(LauncherModel *model, const char *package_id, const char *feature_id,
                        const ModResourceInfo *slot, ModSlotContinuation continuation);
// Asks for the first required, unfilled slot from start on, then the next
// ones as each is accepted.
void request_missing_mod_files(LauncherModel *model, const char *package_id, const char *feature_id, int start);
bool mod_slot_is_folder(const ModResourceInfo *slot);
// The file URI of an existing folder (not a link); false with a sentence
// in error otherwise.
bool resolve_open_folder(const char *path, std::string *uri, std::string *error);

// --- Lobby lists ---
// The labels a lobby member still has to select, from its ';'-separated
// "<package>/<feature>" list, joined with ", ".
std::string lobby_mod_names(const LauncherModel *model, const char *list);
void mods_collect_required_features(const LauncherModel *model, const std::string &package_id,
                                    const std::string &feature_id, std::vector<std::string> *labels);

// One entry of the lobby's mod plan as the netplay pages read it from their
// provider (LobbyModEntry: its id, name, installed flag and the
// ','-separated ids of the features whose file slots it needs).
struct LobbyModPlanItem {
    std::string package_id;
    std::string name;
    bool installed = false;
    std::string needed_file_slots;
};

// A file slot the local player still has to fill for the lobby's mods.
struct ModNeededFile {
    std::string package_id;
    std::string feature_id;
    std::string name;  // the plan entry's name
    ModResourceInfo slot;
};

std::vector<ModNeededFile> lobby_mod_needed_files(const LauncherModel *model,
                                                  const std::vector<LobbyModPlanItem> &plan);
void mods_collect_package_features(const LauncherModel *model, const LobbyModPlanItem &item,
                                   const std::string &feature_id, std::vector<ModNeededFile> *out);
