/* The mod provider: the constant table of callbacks through which the
 * launcher (a C library shared with other consoles' runtimes) reaches the
 * mods, and the fixed-size records its callbacks fill. The layout is part
 * of the interface: 35 slots of 8 bytes, slot 31 holding two 32-bit ints.
 * Every caller tests a slot for null before calling it; texts are UTF-8,
 * cut to their field size less one byte and always terminated. */
#ifndef TALVEX_MODS_MOD_PROVIDER_H
#define TALVEX_MODS_MOD_PROVIDER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ModAuthorLink {
    char name[64];
    char url[256];
} ModAuthorLink;

typedef struct ModPackageInfo {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    ModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char license[64];
    char source_label[128];
    char source_url[256];
    char status[256];
    int32_t enabled;
    int32_t option_count;
    int32_t removable;
    int32_t needs_attention;
} ModPackageInfo;

typedef struct ModVersionInfo {
    char version[32];
    int32_t selected;
    int32_t removable;
} ModVersionInfo;

typedef struct ModFeatureInfo {
    char feature_id[96];
    char package_id[96];
    char version[32];
    char package_name[128];
    char feature_name[128];
    char author[96];
    ModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char source_label[128];
    char source_url[256];
    char group[96];
    char status[256];
    int32_t enabled;
    int32_t option_count;
    int32_t needs_attention;
    int32_t camera_controls; /* the feature adds live camera input */
    int32_t restricted;      /* offered only while on, never in a lobby */
    int32_t maturity;        /* 0 normal, 1 experimental, 2 developer */
    int32_t quick_mods;      /* listed in Quick Mods */
    int32_t overrides_vsync; /* VSync is forced off while the feature is on */
} ModFeatureInfo;

typedef struct ModOptionInfo {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128]; /* current value */
    char default_value[128];
    int64_t type; /* 0 boolean, 1 choice, 2 integer */
    int64_t min;
    int64_t max;
    int64_t step;
    int64_t choice_count;
} ModOptionInfo;

typedef struct ModChoiceInfo {
    char value[128];
    char label[128];
} ModChoiceInfo;

typedef struct ModDiagnosticInfo {
    int32_t severity; /* 2: blocks Play */
    char key[192];
    char message[512];
    char related_package[96];
    char related_feature[96];
} ModDiagnosticInfo;

typedef struct ModResourceInfo {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char file_patterns[128];
    char file_description[128];
    int32_t required;
    int32_t verdict; /* 1: the selection passes the resource check */
    char format[64];
} ModResourceInfo;

typedef struct ModProvider ModProvider;

/* Progress of a launch preparation: 1 continue, 0 stop. */
typedef int (*ModPrepProgressFn)(void *job, float fraction, const char *text);

struct ModProvider {
    void *context; /* passed first to every callback */
    int (*package_count)(void *context);
    int (*package_get)(void *context, int index, ModPackageInfo *out);
    int (*option_get)(void *context, const char *package_id, int index, ModOptionInfo *out);
    int (*choice_get)(void *context, const char *package_id, const char *option_id, int index, ModChoiceInfo *out);
    int (*version_count)(void *context, const char *package_id);
    int (*version_get)(void *context, const char *package_id, int index, ModVersionInfo *out);
    int (*install)(void *context, const char *archive_path);
    int (*remove)(void *context, const char *package_id, const char *version);
    int (*enable)(void *context, const char *package_id, int on);
    int (*select)(void *context, const char *package_id, const char *version);
    int (*set_option)(void *context, const char *package_id, const char *option_id, const char *value);
    int (*commit)(void *context, const char *rom_path);
    const char *(*error)(void *context);
    int (*feature_count)(void *context);
    int (*feature_get)(void *context, int index, ModFeatureInfo *out);
    int (*feature_option_get)(void *context, const char *package_id, const char *feature_id, int index,
                              ModOptionInfo *out);
    int (*feature_choice_get)(void *context, const char *package_id, const char *feature_id, const char *option_id,
                              int index, ModChoiceInfo *out);
    int (*feature_enable)(void *context, const char *package_id, const char *feature_id, int on);
    int (*feature_set_option)(void *context, const char *package_id, const char *feature_id, const char *option_id,
                              const char *value);
    int (*diagnostic_count)(void *context, const char *package_id, const char *feature_id);
    int (*diagnostic_get)(void *context, const char *package_id, const char *feature_id, int n,
                          ModDiagnosticInfo *out);
    const char *package_extension;   /* ".snesmod" */
    const char *package_description; /* its file-dialog description */
    int (*clear_for_match)(void *context, const char *rom_path);
    int (*feature_resource_count)(void *context, const char *package_id, const char *feature_id);
    int (*feature_resource_get)(void *context, const char *package_id, const char *feature_id, int index,
                                ModResourceInfo *out);
    int (*feature_resource_set_path)(void *context, const char *package_id, const char *feature_id,
                                     const char *resource_id, const char *path);
    /* Version folders that could not be loaded. A record holds the reason in
     * `message`, the folder in `key`, and the package and version folder
     * names in `related_package` and `related_feature` (what `remove`
     * takes; both empty when a name does not fit). A package folder that
     * could not be loaded as a whole comes with an empty version. */
    int (*failed_package_count)(void *context);
    int (*failed_package_get)(void *context, int index, ModDiagnosticInfo *out);
    int32_t lobby_mode;        /* nonzero while the mods of a netplay lobby are shown */
    int32_t prepare_supported; /* nonzero: Play goes through the launch-preparation job */
    int (*prepare_check)(void *context, const char *rom_path, const char *effective_path, int launch);
    void *(*prepare_begin)(void *context, const ModProvider *provider, void **handle_out);
    int (*set_quick_mod)(void *context, const char *package_id, const ModFeatureInfo *feature, int on);
    int (*commit_with_progress)(void *context, const char *rom_path, ModPrepProgressFn progress, void *job);
};

#ifdef __cplusplus
#define MOD_PROVIDER_STATIC_ASSERT static_assert
#else
#define MOD_PROVIDER_STATIC_ASSERT _Static_assert
#endif
MOD_PROVIDER_STATIC_ASSERT(sizeof(void *) == 8, "the provider table is laid out for 64-bit pointers");
MOD_PROVIDER_STATIC_ASSERT(sizeof(ModProvider) == 35 * 8, "ModProvider has 35 slots of 8 bytes");
MOD_PROVIDER_STATIC_ASSERT(offsetof(ModProvider, package_extension) == 22 * 8, "slot 23 is package_extension");
MOD_PROVIDER_STATIC_ASSERT(offsetof(ModProvider, clear_for_match) == 24 * 8, "slot 25 is clear_for_match");
MOD_PROVIDER_STATIC_ASSERT(offsetof(ModProvider, lobby_mode) == 30 * 8, "slot 31 holds lobby_mode");
MOD_PROVIDER_STATIC_ASSERT(offsetof(ModProvider, prepare_supported) == 30 * 8 + 4, "and prepare_supported");
MOD_PROVIDER_STATIC_ASSERT(offsetof(ModProvider, prepare_check) == 31 * 8, "slot 32 is prepare_check");
MOD_PROVIDER_STATIC_ASSERT(offsetof(ModProvider, commit_with_progress) == 34 * 8, "slot 35 is commit_with_progress");
MOD_PROVIDER_STATIC_ASSERT(sizeof(ModAuthorLink) == 320, "ModAuthorLink layout");
MOD_PROVIDER_STATIC_ASSERT(offsetof(ModPackageInfo, author_link_count) == 352 + 8 * 320, "ModPackageInfo layout");
MOD_PROVIDER_STATIC_ASSERT(sizeof(ModVersionInfo) == 40, "ModVersionInfo layout");
MOD_PROVIDER_STATIC_ASSERT(offsetof(ModOptionInfo, type) == 1088, "ModOptionInfo layout");
MOD_PROVIDER_STATIC_ASSERT(sizeof(ModOptionInfo) == 1088 + 5 * 8, "ModOptionInfo layout");
MOD_PROVIDER_STATIC_ASSERT(sizeof(ModChoiceInfo) == 256, "ModChoiceInfo layout");
MOD_PROVIDER_STATIC_ASSERT(offsetof(ModDiagnosticInfo, key) == 4, "ModDiagnosticInfo layout");
MOD_PROVIDER_STATIC_ASSERT(offsetof(ModResourceInfo, required) == 2272, "ModResourceInfo layout");
#undef MOD_PROVIDER_STATIC_ASSERT

#ifdef __cplusplus
}

/* The table this program hands to the launcher once the mods are loaded. */
extern const ModProvider kModProvider;
#endif

#endif
