/* The launcher's public records and its one entry: the settings record that
 * crosses between the desktop host and the launcher, the descriptor the host
 * fills for each run, and pzr_run_window. The host includes only this header,
 * launcher/netplay/launcher_ui.h, whose one call puts the pages together at
 * start-up, and launcher/core/keybinds_file.h, the keybinds.ini reader it
 * shares for play; the model, the pages and the platform window stay inside
 * the launcher. */
#ifndef TALVEX_LAUNCHER_CORE_LAUNCHER_H
#define TALVEX_LAUNCHER_CORE_LAUNCHER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A negotiated netplay match, filled by a lobby provider. The launcher reads
 * only valid, local_seat and session_number; the rest belongs to the
 * provider. */
typedef struct NetplayLaunch {
    int32_t valid;
    int32_t local_seat;
    uint8_t provider_data_a[132];
    uint32_t session_number;
    uint8_t provider_data_b[104];
} NetplayLaunch;

/* LauncherSettings.OutputMethod: the renderer the host presents with. */
typedef enum LauncherOutputMethod {
    LAUNCHER_OUTPUT_SDL = 0,          /* "SDL" */
    LAUNCHER_OUTPUT_SDL_SOFTWARE = 1, /* "SDL-Software" */
    LAUNCHER_OUTPUT_OPENGL = 2,       /* "OpenGL" */
} LauncherOutputMethod;

/* LauncherSettings.VSync: the launcher counts from 1, so a zeroed record
 * holds no choice and reads as on. */
typedef enum LauncherVSync {
    LAUNCHER_VSYNC_ON = 1,
    LAUNCHER_VSYNC_OFF = 2,
    LAUNCHER_VSYNC_ADAPTIVE = 3,
} LauncherVSync;

/* The settings record: zeroed and filled by the host before a run, edited by
 * the launcher in its model, copied back at the end. Every integer is 32-bit
 * signed; texts are fixed-size and always terminated. */
typedef struct LauncherSettings {
    int32_t OutputMethod;       /* a LauncherOutputMethod */
    int32_t WindowScale;        /* 1..8 */
    int32_t Fullscreen;         /* 0..2 */
    int32_t IgnoreAspectRatio;
    int32_t LinearFiltering;
    int32_t EnableAudio;
    int32_t AudioFreq;          /* Hz, 8000..96000 */
    int32_t Volume;             /* 0..100 */
    int32_t Source[8];          /* 0 none, 1 keyboard, 2 gamepad */
    int32_t Deadzone[8];        /* percent 0..100 */
    int32_t SkipLauncher;
    int32_t Msu1Enabled;
    char Msu1Dir[512];
    int32_t PortDeviceType[8];
    int32_t DisplayAspect;      /* 0 "4:3", 1 "8:7", 2 "1:1" */
    int32_t WindowWidthOption;
    int32_t RendererIndex;
    int32_t Supersampling;
    int32_t Antialiasing;
    int32_t TextureFilter;
    int32_t ScreenModel;
    int32_t FrameInterpolation;
    int32_t PresentationTarget;
    int32_t HqSpu;
    int32_t SkipFmv;
    int32_t Language;
    char BiosPath[512];
    char MemcardPath[2][512];
    int32_t MemcardEnabled[2];
    char AudioDevice[128];      /* empty: the system default */
    int32_t KeyboardMouse;
    float MouseSensitivity;     /* 0.01..0.5 */
    int32_t MouseInvertX;
    int32_t MouseInvertY;
    int32_t MouseButtonAction[3];
    int32_t IntegerScaling;
    int32_t HdTextures;
    char HdPackDir[512];
    int32_t FullscreenAspectLock;
    char PlayerName[64];
    NetplayLaunch NetplayLaunch;
    char Guid[8][40];
    float GyroSensitivity;      /* 0.25..4 */
    int32_t SharpFiltering;
    int32_t AffineSmoothing;
    char SolarPostalCode[16];
    char SolarCountry[8];
    int32_t SolarFixed;
    int32_t SolarLevel;
    int32_t SolarFullSun;
    int32_t ScreenLayout;
    int32_t Multitap;
    int32_t MultitapAnalog;
    int32_t AssistEnabled;
    int32_t KeyBindings[8][24];
    int32_t PadBindings[8][24];
    int32_t FastForwardSpeed;
    int32_t AssistKeyBindings[8];
    int32_t AssistPadBindings[8];
    int32_t RewindDepth;
    int32_t RewindInterval;
    char OnlineName[64];
    char Shader[512];
    int32_t FmvFilter;
    int32_t VSync;              /* a LauncherVSync */
    int32_t PatchEnabled;
    char PatchPath[512];
    char patch_source_path[512];   /* the source ROM of the last patch preparation */
    char PatchedSha1[41];          /* SHA-1 of the prepared output */
    char patch_output_crc32[9];    /* its CRC-32 as "%08x" */
    int32_t RewindEnabled;
    int32_t VirtualStylus;
    int32_t FrameBlend;
    int32_t RunAhead;           /* 0..4 */
    char Renderer[64];
    int32_t PadIndex[8];        /* gamepad instance id + 1, 0 none */
    int32_t Scanlines;
    int32_t ScanlineStrength;
    int32_t NetplayViewSize;
    int32_t InternalResolution;
    int32_t MouseZapper;
    int32_t ZapperCrosshair;
    int32_t RenderThread;
    int32_t PresentThread;
    int32_t FrameGeneration;
    int32_t FastForwardToggle;
} LauncherSettings;

/* One row of the launcher's known-dump table; empty digests are not
 * compared. */
typedef struct LauncherKnownDump {
    const char *name;
    const char *sha256_text;
    const char *sha1_text;
    const char *crc32_text;
    int32_t supported;
    const char *note;
} LauncherKnownDump;

typedef struct ModProvider ModProvider;
typedef struct NetplayProvider NetplayProvider;

/* One disc of a title's multi-disc set. */
typedef struct DiscSetEntry {
    int32_t number;           /* below 1: the disc's position plus one */
    const char *label;        /* null or empty: "Disc %d" */
    const char *default_path; /* the set ends at the first empty one */
} DiscSetEntry;

/* The host's answer about a disc image, zeroed before the call. */
typedef struct DiscIdentity {
    char serial[16];
    char region[8];
    int32_t iso_header_ok;
    int32_t verdict;       /* 1 accepted, 3 rejected, 0 none */
    int32_t track_count;   /* 0: not reported */
    int32_t tracks_ok;
    char info_text[65];
    char detail_text[160];
    int32_t sbi_state;     /* 2 present and fits, 1 needed and missing */
    int32_t block_launch;  /* non-zero stops the launcher */
} DiscIdentity;

/* The host's BIOS check result, zeroed before the call. */
typedef struct BiosCheckResult {
    int32_t usable;
    int32_t warning;       /* the message needs the player's attention */
    char message[160];
    int32_t needs_prepare; /* a retail image not yet compiled into the build */
    int32_t replacement;   /* the built-in replacement BIOS serves */
} BiosCheckResult;

/* The host's description of a memory card, zeroed before the call. */
typedef struct MemcardInfo {
    int32_t formatted;
    uint32_t host_word;    /* not read by the launcher */
    uint8_t used[15];      /* non-zero: block in use */
    uint8_t host_byte;     /* not read by the launcher */
} MemcardInfo;

/* The host's description of a controller pak; the pages read it. */
typedef struct PakInfo {
    uint32_t host_word;
    char cart_title[96];
    char save_name[32];
    char save_id[16];
    int32_t cart_colour;   /* 1 red, 2 blue, 3 yellow, 4 green */
} PakInfo;

/* The record the host fills for each run. The launcher reads it only during
 * pzr_run_window; texts and lists must stay valid until it returns. Null
 * texts and zero flags mean "not offered". */
/* Progress of a background setup job: a fraction 0..1 (negative leaves the
 * bar as it is) and a status text (null or empty leaves the line as it is). */
typedef void (*JobProgressFn)(void *user, float fraction, const char *text);

/* A setup job's host callback: the input path, an output buffer (512 bytes),
 * a message buffer (256 bytes), the progress function and its user. */
typedef int (*SetupJobFn)(const char *input, char *output, size_t output_size, char *message,
                          size_t message_size, JobProgressFn progress, void *user);
/* The plain prepare callback: the same without progress. */
typedef int (*SetupPlainJobFn)(const char *input, char *output, size_t output_size, char *message,
                               size_t message_size);
/* The BIOS-prepare callback: the BIOS path, a message buffer (256 bytes),
 * the progress function and its user. */
typedef int (*SetupBiosJobFn)(const char *bios_path, char *message, size_t message_size, JobProgressFn progress,
                              void *user);

typedef struct LauncherDescriptor {
    const char *title;
    const char *subtitle;
    uint32_t expected_crc32;
    int32_t identity_present;
    const uint8_t *expected_sha256;      /* 32 bytes, or null */
    const char *const *accepted_ids;
    int64_t accepted_id_count;
    int32_t system_flag;
    int32_t player_count;
    int32_t msu1_offered;
    const char *battery_save_path;       /* null in-game */
    const char *system_display_name;     /* "SUPER NINTENDO" runs the config.ini exchange */
    const char *system_id;               /* null for the SNES */
    const char *config_ini_path;         /* also the folder of launcher-window.ini */
    const char *keybinds_ini_path;
    const char *window_icon_path;
    const char *remembered_rom_file;     /* null: "rom.cfg" */
    const char *media_noun;              /* null: "ROM" */
    const char *box_art_path;
    const char *credits_text;
    const char *rom_hint;
    const char *artwork_root;            /* null: "artwork" beside the executable */
    /* Console capability flags. */
    int32_t controller_type_choice;
    int32_t per_port_controller_types;
    int32_t default_controller_type;
    int32_t aspect_mask;
    int32_t window_size_row;
    int32_t renderer_row;
    int32_t internal_resolution_row;
    int32_t antialiasing_row;
    int32_t texture_filter_row;
    int32_t screen_model_row;
    int32_t presentation_target_row;
    int32_t rewind_offered;
    int32_t vsync_row;
    int32_t fmv_filter_row;
    int32_t bios_required;
    int32_t deadzone_steps_of_5;
    int32_t frame_blend_row;
    int32_t run_ahead_row;
    int32_t shader_presets_offered;
    int32_t rom_patch_offered;
    int32_t assist_tools_offered;
    int32_t gyro_offered;
    int32_t sharp_filter_row;
    int32_t mouse_play_offered;
    int32_t display_aspect_row;
    int32_t integer_scaling_row;
    int32_t hd_textures_row;
    int32_t fullscreen_aspect_lock_offered; /* FullscreenAspectLock can hold the aspect in fullscreen */
    int32_t solar_offered;                  /* a cartridge solar sensor: its settings panel and hotkeys */
    int32_t launched_in_game;
    /* In game: the largest window scale the display's usable area holds
     * with the window's frame (the host uses the smaller of it and
     * WindowScale); 0 when not known (before the game starts, when the
     * launcher works it out from the base size below). */
    int32_t window_scale_largest;
    /* The game window's size at scale 1; 0 when the window has a fixed
     * size or none is known. */
    int32_t window_base_width, window_base_height;
    int32_t ingame_launcher_offered;
    int32_t start_in_netplay;
    int32_t netplay_enabled;
    /* Option lists. */
    const char *const *aspect_names;
    int32_t aspect_count;
    const char *aspect_label;
    const char *aspect_help;
    /* Renderers: display names and ids (either may be null; with ids the
     * choice is stored as the id in Renderer), one count for both. */
    const char *const *renderer_names;
    const char *const *renderer_ids;
    int32_t renderer_count;
    const char *renderer_hint;
    /* Internal resolutions: names and the InternalResolution value of each,
     * with a hint under the combo. */
    const char *const *internal_resolution_names;
    const int32_t *internal_resolution_ids;
    int32_t internal_resolution_count;
    const char *internal_resolution_hint;
    /* Texture filters: names and the TextureFilter value of each (used only
     * when both lists and a positive count are given). */
    const char *const *texture_filter_names;
    const int32_t *texture_filter_ids;
    int32_t texture_filter_count;
    /* ScreenLayout and Language choices by index. */
    const char *const *screen_layouts;
    int32_t screen_layout_count;
    const char *const *languages;
    int32_t language_count;
    /* The fast-forward speed range in units of FastForwardSpeed, and the
     * units per 1x (1: whole multiples). */
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    int32_t fast_forward_scale;
    /* Providers: null when the build supplies none. */
    const ModProvider *mod_provider;
    const NetplayProvider *netplay_provider;
    const char *room_address;
    /* The lobby provider's view sizes (NetplayViewSize by index, at most 16
     * used), and the notice that a netplay page was entered (1, page) or
     * left for the dashboard (0, 0). */
    const char *const *netplay_view_sizes;
    int32_t netplay_view_size_count;
    void (*netplay_page_notice)(int entered, int page);
    /* Known dumps and the ROM description callback. */
    const LauncherKnownDump *known_dumps;
    int32_t known_dump_count;
    int (*name_media_cb)(void *context, const uint8_t *data, size_t size, char *text, size_t capacity);
    void *name_media_ctx;
    /* The host's extra option on the dashboard footer. */
    const char *extra_option_label;
    const char *extra_option_help;
    int (*extra_option_get)(void);
    void (*extra_option_set)(int value);
    /* Values for "Restore Defaults"; null: the button is not offered. */
    const LauncherSettings *default_settings;
    /* Setup host (filled by the setup subsystem when present; all zero
     * otherwise). */
    int32_t setup_host_present;
    SetupJobFn prepare_progress_fn;       /* generates the sources */
    SetupJobFn rebuild_fn;                /* only when a rebuild is possible */
    int (*toolchain_present_fn)(void);
    /* mode 0 no download, 1 install, 2 update; the zip may be null. */
    int (*toolchain_ensure_fn)(int mode, const char *offline_zip, char *message, size_t message_size,
                               JobProgressFn progress, void *user);
    int (*toolchain_update_available_fn)(char *installed, size_t installed_size, char *latest,
                                         size_t latest_size);
    const char *setup_button_label;
    const char *setup_button_tooltip;
    const char *setup_step_label;
    const char *prepare_progress_text;
    const char *prepare_done_text;
    const char *rebuild_progress_text;
    const char *rebuild_done_text;
    int32_t chain_rebuild_after_prepare;
    int32_t restart_after_build;
    int32_t prepare_uses_selection;
    int32_t toolchain_step;
    int32_t setup_open_wizard;
    int32_t prepare_required;
    /* One line for the dashboard when setup cannot run: what the setup host
     * looked for and where (null: nothing to say). */
    const char *setup_missing_text;
    /* Further setup callbacks and texts a host may supply (this title's
     * host leaves them zero). The PGO and FMV-timing ones are copied even
     * without a setup host. */
    SetupPlainJobFn prepare_fn;
    SetupBiosJobFn bios_prepare_fn;
    const char *bios_prepare_title;
    const char *bios_prepare_explanation;
    const char *bios_prepare_label;
    const char *bios_prepare_progress_text;
    const char *bios_ready_text;
    SetupJobFn pgo_fn;
    const char *pgo_progress_text;
    const char *pgo_done_text;
    SetupJobFn fmv_timing_fn;
    const char *fmv_progress_text;
    const char *fmv_done_text;
    /* The status line when no toolchain is present at start (null: none). */
    const char *(*toolchain_status_text_fn)(void);
    /* Game-file and BIOS requests: patterns, count and description (no list:
     * the console profile's, or "*.bin" and "*.rom"); the BIOS file the
     * system requires by name (null when a replacement BIOS exists). */
    const char *const *game_file_patterns;
    int32_t game_file_pattern_count;
    const char *game_file_description;
    const char *const *bios_patterns;
    int32_t bios_pattern_count;
    const char *bios_description;
    const char *bios_file_name;
    /* Non-zero: the disc's track layout must be accepted before setup ends. */
    int32_t check_track_layout;
    /* Media: the MSU-1 and ROM patch files, discs, BIOS, memory cards and
     * paks, and the host's media callbacks (each may be null). */
    const char *msu1_patch_path;
    const char *patch_cache_dir;
    const char *patched_rom_expected_sha1;
    const DiscSetEntry *disc_set;
    int32_t disc_set_count;
    int32_t pak_slot_limit;              /* 0..4 */
    const void *host_bios_ref;
    int (*disc_identity_cb)(const char *path, DiscIdentity *identity);
    int (*sbi_resolve_cb)(const char *disc_path, const char *sbi_path, char *out_path, size_t out_capacity,
                          char *message, size_t message_capacity);
    int (*memcard_info_cb)(const char *path, MemcardInfo *info);
    int (*pak_info_cb)(const char *path, const char *aux_path, PakInfo *info);
    int (*bios_check_cb)(const char *bios_path, BiosCheckResult *result);
    int (*bios_check_media_cb)(void *context, const char *bios_path, const char *game_path, BiosCheckResult *result);
    void *bios_check_ctx;
    int32_t host_persists_media;
    void (*persist_media_cb)(void *context, const char *game_path, const char *bios_path);
    void (*persist_disc_set_cb)(void *context, const char *const *disc_paths, int count, const char *bios_path);
    void *persist_ctx;
    /* Non-zero: the launcher keeps the host's ROM path (no remembered file
     * is read, and no other file can be selected). */
    int32_t keep_host_rom_path;
    /* The game password: a record file (padded to password_min_size, below
     * 1: 2048; record at password_offset) or, without one, a text file. */
    const char *password_file;
    const char *password_text_file;
    int32_t password_min_size;
    int32_t password_offset;
    /* Assist shortcuts: up to 8 action names and, optionally, their default
     * bindings (8 scancodes, then 8 BindingCodes). */
    const char *const *assist_binding_names;
    int32_t assist_binding_count;
    const int32_t *assist_default_bindings;
    int32_t zapper_offered;              /* the NES Zapper switches */
    /* Inputs beyond the pad's buttons (the Nintendo DS's "Virtual Stylus"
     * and "Virtual Stylus Tap"): their names and count, and their default
     * bindings, a key per input (scancode; 513 the first mouse button)
     * followed by a pad BindingCode per input. */
    const char *const *extra_input_names;
    int32_t extra_input_count;
    const int32_t *extra_input_default_bindings;
    /* Non-zero: player 1 is a gamepad player with no pad attached, and the
     * host lets the keyboard play for it; the launcher shows it on the
     * keyboard, whatever config.ini's SourceP1 says, unless it names its own
     * pad (GuidP1). */
    int32_t player1_keyboard_stand_in;
} LauncherDescriptor;

/* Runs the launcher on the calling thread. Returns 0 launch (the ROM path in
 * `rom_out`), 1 quit, 2 the window failed to open or the picker self-test
 * ran, 3 relaunch, 4 the disc check stopped the run (settings untouched). */
int pzr_run_window(const char *title, LauncherSettings *settings, const LauncherDescriptor *descriptor,
                   const char *folder, const char *rom_path, char *rom_out, size_t rom_out_size);

/* The prepared output path of the last run that ended with relaunch: 1 and
 * the path copied, else 0. */
int launcher_relaunch_path(char *buffer, size_t size);

/* While set, the launcher uses the host's SDL and leaves it running when its
 * window closes (the in-game launcher). */
void launcher_set_host_owns_sdl(int flag);

/* 1 when the last launcher run ended on a quit from outside its window
 * (SIGTERM, SIGHUP, the session ending), not on its own window's close:
 * the in-game launcher's host then ends the game instead of resuming it. */
int launcher_quit_requested(void);

/* One boot-timing mark on standard error when QZL_BOOT_TIMING is on. */
void launcher_boot_mark(const char *label);

#ifdef __cplusplus
}
#endif

#endif
