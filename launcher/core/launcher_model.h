/* The launcher's single state record, built once per run from the host's
 * descriptor and settings, and the operations the frame and the footer use
 * to change it: pages, the skip-launcher and restore-defaults confirmations,
 * and the hand-back of the settings. Pages read the model every frame and
 * change it only through model operations. */
#ifndef TALVEX_LAUNCHER_CORE_LAUNCHER_MODEL_H
#define TALVEX_LAUNCHER_CORE_LAUNCHER_MODEL_H

#include <stdint.h>

#include "launcher/core/launcher.h"
#include "launcher/core/launcher_media.h"
#include "launcher/core/netplay_provider.h"
#include "launcher/core/system_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Page numbers of the launcher. */
enum LauncherPage {
    LAUNCHER_PAGE_DASHBOARD = 0,
    LAUNCHER_PAGE_SETTINGS = 1,
    LAUNCHER_PAGE_CONTROLLER = 2,
    LAUNCHER_PAGE_NETPLAY = 3,
    LAUNCHER_PAGE_MODS = 4,
    LAUNCHER_PAGE_ASSIST_TOOLS = 5,
    LAUNCHER_PAGE_CREDITS = 6,
    LAUNCHER_PAGE_LOBBY = 7,
    LAUNCHER_PAGE_NETPLAY_MODE = 8,
    LAUNCHER_PAGE_SIGNIN = 9,
};

/* requested_action values that end the frame loop. */
enum { LAUNCHER_ACTION_LAUNCH = 1, LAUNCHER_ACTION_QUIT = 2, LAUNCHER_ACTION_RELAUNCH = 3 };

enum { LAUNCHER_LABEL_ACTIONS = 24, LAUNCHER_CAMERA_KEYS = 12, LAUNCHER_HOTKEY_LABELS = 18 };

/* A rebinding in progress: which target waits for the next input. Player
 * and assist captures use active/action/key_slot/by_pad; hotkey and camera
 * captures have their own flags so a player capture can end without them. */
typedef struct BindingCapture {
    uint8_t active;          /* a player or assist capture waits */
    int32_t action;          /* profile button row, or assist entry */
    int32_t key_slot;        /* 0 primary key, 1 alternate */
    uint8_t by_pad;          /* takes a gamepad input instead of a key */
    uint8_t automap_active;  /* "Map All Bindings" runs */
    uint8_t wait_release;    /* the wizard ignores presses until the pad is idle */
    int32_t automap_step;    /* 0..23 in the auto-map order */
    uint8_t player_mode;     /* targets the controller page's player */
    uint8_t camera_active;
    int32_t camera_index;    /* 0..11 */
    uint8_t assist_mode;     /* targets the assist-shortcut lists */
    uint8_t hotkey_active;
    int32_t hotkey_index;    /* 0..17 */
} BindingCapture;

typedef struct LauncherModel {
    /* 1. Identity: pointers into the host's constant data. */
    const char *title;
    const char *subtitle;
    const char *system_display_name;
    const char *remembered_rom_file;
    const char *media_noun;
    const char *box_art_path;
    const char *credits_text;
    const char *rom_hint;
    const char *artwork_root; /* cover folders by disc serial; null: "artwork" beside the executable */
    const LauncherKnownDump *known_dumps;
    int32_t known_dump_count;
    int (*name_media_cb)(void *context, const uint8_t *data, size_t size, char *text, size_t capacity);
    void *name_media_ctx;
    /* Digests a file must carry to verify: the title's CRC-32 and SHA-256,
     * and a list of SHA-1 texts. */
    uint8_t has_accepted_crc32;
    uint32_t accepted_crc32;
    const uint8_t (*accepted_sha256)[32];
    int32_t accepted_sha256_count;
    const char *const *accepted_sha1;
    int32_t accepted_sha1_count;

    /* 2. Host flags. */
    uint8_t msu1_offered;
    const char *msu1_patch_path;
    uint8_t battery_save_offered;
    const char *battery_save_path;
    uint8_t solar_offered;
    uint8_t launched_in_game;
    int32_t window_scale_largest; /* 0: not known */
    uint8_t ingame_launcher_offered;
    uint8_t setup_host_present;

    /* 3. Capability flags and option lists. */
    uint8_t controller_type_choice;
    uint8_t per_port_controller_types;
    int32_t multitap_mode;
    int32_t aspect_mask;
    uint8_t window_size_row;
    uint8_t renderer_row;
    uint8_t internal_resolution_row;
    uint8_t antialiasing_row;
    uint8_t texture_filter_row;
    uint8_t screen_model_row;
    uint8_t presentation_target_row;
    uint8_t rewind_offered;
    uint8_t vsync_row;
    uint8_t fmv_filter_row;
    uint8_t system_uses_bios;
    uint8_t deadzone_steps_of_5;
    uint8_t frame_blend_row;
    uint8_t run_ahead_row;
    uint8_t shader_presets_offered;
    uint8_t rom_patch_offered;
    const char *patch_cache_dir;
    const char *patched_rom_expected_sha1;
    uint8_t assist_tools_offered;
    uint8_t gyro_offered;
    uint8_t sharp_filter_row;
    uint8_t mouse_play_offered;
    uint8_t display_aspect_row;
    uint8_t integer_scaling_offered;
    uint8_t hd_textures_offered;
    uint8_t virtual_stylus_offered;  /* the descriptor lists the "Virtual Stylus" input */
    const char *const *aspect_names;
    int32_t aspect_count;
    const char *aspect_label;
    const char *aspect_help;
    const char *const *renderer_names;
    int32_t renderer_count;
    const char *renderer_hint;
    const char *extra_option_label;
    const char *extra_option_help;
    int (*extra_option_get)(void);
    void (*extra_option_set)(int value);
    /* The descriptor's option lists; a row whose list is empty stays
     * hidden. */
    const char *const *internal_resolution_names;
    const int32_t *internal_resolution_ids;
    int32_t internal_resolution_count;
    const char *internal_resolution_hint;
    const char *const *texture_filter_names;
    const int32_t *texture_filter_ids;
    int32_t texture_filter_count;
    const char *const *screen_layouts;
    int32_t screen_layout_count;
    const char *const *languages;
    int32_t language_count;
    /* The fast-forward range in FastForwardSpeed units: min at least 1 (2
     * when not given), max at least min; scale 1..1000 units per 1x. */
    int32_t fast_forward_min, fast_forward_max, fast_forward_scale;
    const char *const *renderer_ids;
    uint8_t fullscreen_aspect_lock_offered;
    /* Option rows and panels no host of this program offers: the descriptor
     * has no field for them, so they stay zero and their rows and operations
     * stay off. */
    uint8_t scanlines_offered;
    uint8_t affine_smoothing_offered;
    uint8_t render_thread_offered;
    uint8_t identity_offered;     /* the online identity card */
    const char *identity_note;
    uint8_t accessory_panel_mode; /* accessories get their own dashboard panel */
    int32_t pak_kind[4];          /* accessory kind per slot; 1 Transfer Pak */
    int32_t pak_slot_limit;
    const DiscSetEntry *disc_set;
    int32_t disc_count;
    /* Settings-page rows and texts with no descriptor field: zero here, so
     * the rows stay hidden. */
    uint8_t skip_fmv_offered;
    uint8_t linear_filter_hidden;
    uint8_t aspect_experimental;
    uint8_t hq_spu_offered;
    const char *msu1_offer_text;
    const char *const *audio_devices;
    int32_t audio_device_count;
    uint8_t assist_controls_mode;   /* the host calls its shortcuts assist controls */
    const char *assist_description;

    /* 4. Host callbacks, each tested before a call. */
    int (*disc_identity_cb)(const char *path, DiscIdentity *identity);
    int (*sbi_resolve_cb)(const char *disc_path, const char *sbi_path, char *out_path, size_t out_capacity,
                          char *message, size_t message_capacity);
    int (*memcard_info_cb)(const char *path, MemcardInfo *info);
    int (*pak_info_cb)(const char *path, const char *aux_path, PakInfo *info);
    int (*bios_check_cb)(const char *bios_path, BiosCheckResult *result);
    int (*bios_check_media_cb)(void *context, const char *bios_path, const char *game_path, BiosCheckResult *result);
    void *bios_check_ctx;
    const void *host_bios_ref;
    uint8_t host_persists_media;
    void (*persist_media_cb)(void *context, const char *game_path, const char *bios_path);
    void (*persist_disc_set_cb)(void *context, const char *const *disc_paths, int count, const char *bios_path);
    void *persist_ctx;
    /* The setup host's callbacks and texts (copied only when the descriptor
     * says a setup host is present; the PGO and FMV-timing ones always). */
    SetupPlainJobFn prepare_fn;
    SetupJobFn prepare_progress_fn;
    SetupJobFn rebuild_fn;
    SetupJobFn pgo_fn;
    SetupJobFn fmv_timing_fn;
    SetupBiosJobFn bios_prepare_fn;
    int (*toolchain_present_fn)(void);
    int (*toolchain_ensure_fn)(int mode, const char *offline_zip, char *message, size_t message_size,
                               JobProgressFn progress, void *user);
    int (*toolchain_update_available_fn)(char *installed, size_t installed_size, char *latest, size_t latest_size);
    const char *(*toolchain_status_text_fn)(void);
    const char *setup_button_label;
    const char *setup_button_tooltip;
    const char *setup_step_label;
    const char *prepare_progress_text;
    const char *prepare_done_text;
    const char *rebuild_progress_text;
    const char *rebuild_done_text;
    const char *pgo_progress_text;
    const char *pgo_done_text;
    const char *fmv_progress_text;
    const char *fmv_done_text;
    const char *bios_prepare_title;
    const char *bios_prepare_explanation;
    const char *bios_prepare_label;
    const char *bios_prepare_progress_text;
    const char *bios_ready_text;
    uint8_t chain_rebuild_after_prepare;
    uint8_t restart_after_build;
    uint8_t prepare_uses_selection;
    uint8_t toolchain_step;
    uint8_t prepare_required;
    /* Why setup cannot run, shown on the dashboard (null: nothing). */
    const char *setup_missing_text;
    /* Game-file and BIOS request patterns from the descriptor. */
    const char *const *game_file_patterns;
    int32_t game_file_pattern_count;
    const char *game_file_description;
    const char *const *bios_patterns;
    int32_t bios_pattern_count;
    const char *bios_description;
    const char *bios_file_name;
    uint8_t check_track_layout;

    /* 5. Providers. */
    const NetplayProvider *netplay_provider;
    uint8_t netplay_enabled;
    const ModProvider *mod_provider;

    /* 6. Console profile. */
    const SystemProfile *profile;

    /* 7. Players. */
    int32_t player_count;
    int32_t selected_disc;        /* -1 without discs */
    int32_t selected_disc_number; /* 0 when none */
    char disc_paths[8][512];      /* chosen paths; empty: the entry's default */
    char disc_labels[8][32];

    /* 8. Settings and the defaults for "Restore Defaults". */
    LauncherSettings settings;
    LauncherSettings default_settings;
    uint8_t has_default_settings;

    /* 9. Media state: the selection and its verdict. While
     * selection_locked is set only the current path may be selected again. */
    uint8_t selection_locked;
    uint8_t media_selected;
    char rom_path[512];
    char patched_rom_path[512];
    char patched_rom_sha1_hex[41];
    char media_name[128];
    char media_size_text[48];
    int32_t media_status; /* MediaStatus */
    char media_sha256_hex[65];
    char media_sha1_hex[41];
    char media_crc32_hex[9];
    uint8_t crc32_matched, sha256_matched, sha1_matched;
    char identified_as[128];
    char media_message[1024];
    char sbi_message[256];
    /* The selected disc's identity as the host reported it. */
    struct {
        char serial[16];
        char region[8];
        uint8_t iso_header_ok;
        int32_t verdict;
        int32_t track_count;
        int32_t tracks_ok;
        char info_text[65];
        char detail_text[160];
        int32_t sbi_state;
    } disc_identity;
    uint8_t msu1_prompt, msu1_prompt_done;
    char patch_status_text[256];
    /* BIOS check result and the pending switch. */
    uint8_t bios_verified, bios_warning, bios_needs_prepare, bios_replacement_in_use, bios_rejected;
    uint8_t bios_switch_open, bios_switch_active, bios_prompt_open;
    char bios_status_text[256];
    char bios_pending_path[512];
    char bios_previous_path[512];
    /* Memory cards (paths in settings.MemcardPath) and controller paks. */
    uint16_t memcard_block_mask[2];
    uint8_t memcard_new[2], memcard_formatted[2], memcard_info_valid[2];
    char pak_paths[4][512];
    char pak_aux_paths[4][512];
    int32_t pak_slot_state[4]; /* 1 on, -1 off, 0 on when a pak path is set */
    PakInfo pak_info[4];
    uint8_t pak_info_valid[4];
    /* The game password record and its shown form. */
    const char *password_file;
    const char *password_text_file;
    int32_t password_min_size;
    int32_t password_offset;
    char password_text[128];

    /* 10. UI state. */
    int32_t page;
    int32_t requested_action;
    char status_text[256];
    uint8_t is_snes_system;
    uint8_t disc_check_stop; /* the disc check stopped the launch */
    uint8_t pgo_confirm_open;
    uint8_t fmv_confirm_open;
    uint8_t skip_launcher_prompt;
    uint8_t restore_defaults_prompt;
    uint8_t setup_wizard_open;
    int32_t setup_wizard_step;          /* 0 build tools, 1 media */
    uint8_t tools_present;
    uint8_t toolchain_update_pending;
    uint8_t keep_current_toolchain;     /* skip the update until the next start */
    uint8_t auto_download_toolchain;
    char installed_toolchain_version[64];
    char latest_toolchain_version[64];
    char offline_toolchain_zip[512];
    uint8_t setup_chain_request;        /* the wizard asked for the step and reopens after it */
    int32_t controller_player;
    BindingCapture capture;
    uint8_t host_manages_bindings; /* captured player inputs go to KeyBindings/PadBindings */
    uint8_t capture_escape_pending; /* Escape ended a capture; the page's auto map stops on it */
    uint8_t bindings_hidden;        /* the controller page shows no bindings block */
    int32_t assist_binding_count;  /* 0..8 */
    int32_t assist_chord_entry;    /* the assist entry bound as a chord, -1 none */
    const char *const *assist_binding_names;
    int32_t assist_default_keys[8]; /* what "reset" restores: scancodes */
    int32_t assist_default_pads[8]; /* and BindingCodes */
    uint8_t zapper_offered;        /* the NES Zapper switches are shown */
    uint8_t zapper_mouse, zapper_crosshair;
    uint8_t netplay_page_active;
    void (*page_callback)(int entered, int page);
    uint8_t opened_on_lobby_browser;
    uint8_t lobby_browsing;
    /* Mods pages: the tab, the search shared by both tabs, the detail
     * panes' provider indices, and the host's Quick Mods card and patch note. */
    uint8_t mods_tab;               /* 0 Features, 1 Installed packages */
    char mods_search[96];
    int32_t mods_selected_feature;
    int32_t mods_selected_package;
    uint8_t quick_mods_card;        /* the dashboard shows a Quick Mods card */
    const char *patch_note;         /* shown under the ROM patch; may be null */

    /* 11. Binding labels and the players' gamepads. */
    char key_labels[8][LAUNCHER_LABEL_ACTIONS][32];
    char alt_key_labels[8][LAUNCHER_LABEL_ACTIONS][32];
    char pad_labels[8][LAUNCHER_LABEL_ACTIONS][32];
    char camera_key_labels[LAUNCHER_CAMERA_KEYS][32];
    char hotkey_labels[LAUNCHER_HOTKEY_LABELS][32];
    /* A hotkey whose line names a key that another line keeps: what to do,
     * on the row left without the key (`hotkey_refused` set) and on the
     * row keeping it; empty where nothing clashes. */
    char hotkey_notes[LAUNCHER_HOTKEY_LABELS][192];
    uint8_t hotkey_refused[LAUNCHER_HOTKEY_LABELS];
    /* A hotkey's keys that are also a keyboard player's button, with what
     * the host says every press of the button will also do (hotkey_map.h),
     * and the players' sources those sentences were read for. */
    char hotkey_game_keys[LAUNCHER_HOTKEY_LABELS][2][32];
    char hotkey_game_notes[LAUNCHER_HOTKEY_LABELS][2][256];
    int32_t hotkey_game_sources[8];
    int32_t pad_instance[8];  /* SDL instance id of each player's gamepad */
    char pad_name[8][64];     /* display name of each player's gamepad */

    /* 12. Job state (setup_jobs.h): the output of the last successful
     * build job, and what the busy overlay and the wizard show. */
    char prepared_output_path[512];
    uint8_t media_prepared;
    uint8_t job_busy;
    float job_spinner;   /* 0..1 */
    float job_progress;  /* -1 for none */
    char job_title[128];
    char job_status[256];
    char job_message[256];

    /* 13. Netplay state of the lobby pages and dialogs (lobby_browsing
     * above belongs here too). */
    const char *const *netplay_view_sizes; /* the provider's view sizes, at most 16 */
    int32_t netplay_view_size_count;
    int32_t netplay_mode;          /* NetplayMode; 0 until one is chosen */
    char netplay_status[160];      /* status or error line of the lobby pages */
    int32_t selected_lobby;        /* browser row, -1 none */
    uint8_t lan_room;              /* the current room is LAN / Direct IP */
    char room_address[96];         /* host:port of that room */
    int32_t player_limit;          /* 0 until a room sets it */
    char room_name[96];
    char room_password[64];
    uint8_t host_lan;
    int32_t host_max_players;
    char lobby_url[256];
    char host_port[16];
    char detected_ip[64];
    char chosen_ip[64];
    /* The network settings file's values (lobby_url, preferred_ip,
     * preferred_port) as this model read or last wrote them, so a save puts
     * in only what changed; network_settings_known is 0 until then. */
    char network_settings_baseline[3][256];
    uint8_t network_settings_known;
    NetInterface local_interfaces[8];
    int32_t local_interface_count;
    char join_host[64];
    char join_port[16];
    char join_password[64];
    char name_edit[64];
    char name_error[128];
    char room_name_error[128];
    int32_t input_delay;
    uint8_t manual_delay;
    int32_t input_prediction;
    uint8_t manual_prediction;
    uint8_t rollback;              /* off: delay-sync */
    char public_ip[64];
    uint8_t public_ip_fetched;
    uint8_t room_flag_a, room_flag_b;
    char relay_text[200];
    uint8_t host_lobby_open, network_settings_open, join_direct_open, join_lobby_open;
    uint8_t report_open, moderation_list_open;
    uint8_t player_name_open, player_name_asked;
    uint8_t room_settings_open, lobby_mods_open;
    uint8_t automatch_picker_open, match_found_open;
    /* The chat boxes' plain text: up to 255 bytes shown, each emoji as one
       glyph, which the line sends as up to 1023 bytes of text. */
    char lobby_chat_input[1024];
    int32_t lobby_chat_scroll;
    uint8_t lobby_chat_focus;
    char server_chat_input[1024];
    int32_t server_chat_scroll;
    uint8_t server_chat_focus;
    /* The "Report Message" dialog. */
    char report_message_id[40];
    char report_name[64];
    int32_t report_reason;
    char report_note[512];
    char report_error[160];
} LauncherModel;

/* Builds the model; every argument may be null. */
void launcher_model_init(LauncherModel *model, const LauncherSettings *settings, const LauncherDescriptor *descriptor,
                         const char *rom_path);

/* Copies the model's settings into the host's record and remembers the
 * chosen ROM. */
void launcher_export_settings(LauncherModel *model, LauncherSettings *settings);

/* Page switching; pages above 9 are ignored. */
void launcher_set_page(LauncherModel *model, int page);

int launcher_has_default_settings(const LauncherModel *model);
void launcher_request_restore_defaults(LauncherModel *model);
void launcher_cancel_restore_defaults(LauncherModel *model);
void launcher_restore_default_settings(LauncherModel *model);
void launcher_toggle_skip_launcher(LauncherModel *model);
void launcher_confirm_skip_launcher(LauncherModel *model);
void launcher_cancel_skip_launcher(LauncherModel *model);


#ifdef __cplusplus
}
#endif

#endif
