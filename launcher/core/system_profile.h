/* The constant per-console record the launcher's pages and controls read:
 * buttons, player limit, panels, pictures and file patterns. The model keeps
 * a pointer to the one chosen for the descriptor's system name. */
#ifndef TALVEX_LAUNCHER_CORE_SYSTEM_PROFILE_H
#define TALVEX_LAUNCHER_CORE_SYSTEM_PROFILE_H

#include <stdint.h>

#include "launcher/core/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LauncherModel LauncherModel;

typedef struct ProfileButton {
    const char *label;
    int32_t id;
} ProfileButton;

typedef struct ProfileControllerType {
    int32_t type_id;
    const char *label;
    int32_t button_count;
} ProfileControllerType;

typedef struct SystemProfile {
    const char *id;
    const char *system_name;
    const ProfileButton *buttons;
    int32_t button_count;
    const char *pad_image;
    const char *pad_image_analog;
    const char *pad_image_digital;
    int32_t max_players;
    int32_t key_slots;
    const ProfileControllerType *controller_types;
    int32_t controller_type_count;
    int32_t pad_column;
    const int32_t *button_layout;
    int32_t layout_columns, layout_rows;
    int32_t accessory_per_player;
    int32_t save_kind;
    int32_t memcard_slots;
    int (*memcard_query)(LauncherModel *model, int card);
    int32_t disc_media;
    uint32_t hotkey_mask;
    const char *const *dashboard_panels;
    const char *const *settings_panels;
    const char *const *controller_panels;
    const char *const *screen_models;
    int32_t screen_model_count;
    const char *const *file_patterns;
    int32_t file_pattern_count;
    const char *file_filter_label;
    const char *const *renderer_names;
    int32_t fixed_audio_rate;
    const char *brand_image;
    const char *wordmark_image;
} SystemProfile;

enum { SYSTEM_PROFILE_COUNT = 11 };

/* The catalogue: snes, psx, gba, n64, nes, genesis, gb, gbc, nds, vb, smsgg. */
extern const SystemProfile system_profiles[SYSTEM_PROFILE_COUNT];

/* The profile for the descriptor's system name (never null). */
const SystemProfile *system_profile_for_name(const LauncherDescriptor *descriptor);

#ifdef __cplusplus
}
#endif

#endif
