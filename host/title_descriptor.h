/* The title descriptor: the one constant record through which a title reaches
 * the desktop host (names, digests, rates, capability flags and hooks), the
 * per-frame statistics handed to its hook, and the host functions that call
 * the per-frame hooks. Every field but display_name and game_info is optional. */
#ifndef TALVEX_HOST_TITLE_DESCRIPTOR_H
#define TALVEX_HOST_TITLE_DESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>

#include "romid/rom_identify.h"
#include "runtime/core/runtime.h"

#ifdef __cplusplus
extern "C" {
#endif


typedef struct PpuFrameBuffer PpuFrameBuffer;
typedef struct LauncherDescriptor LauncherDescriptor;
typedef struct ModProvider ModProvider;

typedef struct FrameStats {
    uint32_t frame;           /* frames simulated so far */
    double seconds_since_start; /* since the loop's start time */
    double frame_seconds;     /* from just before the guest ran */
    uint32_t audio_rate_hz;   /* 0 when audio is off */
} FrameStats;

/* The one constant record through which a title reaches the host. Apart
 * from display_name and game_info every field is optional: a null text or
 * hook, or a zero number, selects the default behaviour. Texts are UTF-8.
 * Hooks are called on the main thread at the point each comment names. */
typedef struct TitleDescriptor {
    const char *display_name; /* required: the name for windows, logs, the catalogue and the launcher */
    const char *window_title; /* used unchanged; empty: "<display_name> (Recompiled)" */
    const char *launcher_title; /* empty: "<display_name> — Launcher" */
    const char *region; /* names the title's catalogue row "<name> (<region>)" */
    const char *rom_file_name; /* default ROM: beside the executable, then in the current folder */
    const char *rom_sha256; /* expected SHA-256 of the supported dump (64 hex digits); null: unknown */
    const char *rom_crc32; /* expected CRC-32 of that dump (8 hex digits); null: unknown */
    const char *catalog_id; /* id for mods and the ROM catalogue; mods start only when non-empty */
    const char *version; /* for reports and the update check; null: "dev" */
    const char *env_prefix; /* second prefix of env_lookup ("<prefix>_<NAME>") */
    const char *battery_save_path; /* shown by the launcher */
    const char *default_config_text; /* replaces the built-in default config.ini text */
    const GameInfo *game_info; /* required: the title's runtime record */
    int32_t player_count; /* players supported; the host uses 2..8 */
    int32_t launcher_system_flag; /* replaces the launcher descriptor's first system flag */
    int32_t msu1_offered; /* non-zero: the launcher offers the MSU-1 toggle */
    double simulation_hz; /* guest frame rate; not above 0: 60.098811862 */
    int32_t native_width; /* below 1: 256 */
    int32_t native_height; /* below 1: 224 */
    int32_t widescreen; /* non-zero: the picture may be wider than 256 pixels */
    int32_t alt_hotkeys; /* non-zero: the alternative hotkey defaults */
    int32_t display_aspect_option; /* non-zero: the launcher offers the Display aspect row */
    int32_t shader_presets; /* non-zero: the launcher offers shader presets */
    /* once, after the emulator lock exists: the player object (its third
     * pointer-sized field is its start function) or null */
    void *(*spc_player_hook)(void);
    /* the launcher's mod provider; null (or returning null): the mods subsystem's */
    const ModProvider *(*mod_provider_hook)(void);
    void (*pre_start_hook)(void); /* after the configuration files are read */
    /* after the ROM file is read, before game_info is attached */
    void (*rom_loaded_hook)(const uint8_t *rom, size_t size);
    void (*post_load_hook)(void); /* after a console reset, an overlay that froze the guest closes, or a state load */
    void (*pre_frame_hook)(void); /* before each guest frame of the loop */
    void (*frame_stats_hook)(const FrameStats *stats); /* after each guest frame of the loop */
    int32_t (*catch_up_hook)(void); /* after each paced frame: non-zero keeps a deadline that is already late */
    /* before each present; may change the native picture size */
    void (*viewport_hook)(int output_width, int output_height, int *native_width, int *native_height);
    void (*frame_begin_hook)(uint32_t frame); /* per frame, first of the frame hooks */
    void (*frame_hook)(PpuFrameBuffer *frame_buffer, uint32_t frame); /* per frame, after the GameInfo render entry */
    /* Lets the title draw the current frame itself (with the blend weight);
     * returns non-zero when it drew, 0 for the plain copy. */
    int (*frame_capture_hook)(uint32_t *pixels, int pitch_bytes, PpuFrameBuffer *frame_buffer,
                              int width, int height, double blend);
    /* positive: presents are paced at that rate apart from the simulation;
     * the loop asks with 0 to learn whether present pacing is on */
    double (*present_rate_hook)(double display_hz);
    /* default window width before scaling; null: (native width x 5 + 2) / 4 */
    int32_t (*window_width_hook)(int32_t native_width);
    int32_t (*window_height_hook)(void); /* default window height before scaling; null: 240 */
    /* May move where the picture lands in the output (rect: x, y, w, h). */
    void (*output_rect_hook)(int frame_width, int frame_height, int output_width, int output_height,
                             int *rect);
    const char *const *aspect_names; /* a custom aspect list for the launcher ... */
    int32_t aspect_count; /* ... and its entries (used when above 0) */
    const char *aspect_label; /* label of the custom aspect row; null: "Aspect ratio" */
    const char *aspect_help; /* help text of the custom aspect row */
    const char *const *accepted_ids; /* catalogue ids the launcher accepts ... */
    int32_t accepted_id_count; /* ... and their count */
    int32_t rewind_offered; /* non-zero: rewind settings and the [Rewind] section exist */
    int32_t ingame_launcher; /* non-zero: the in-game launcher, its gesture and key default exist */
    void (*launcher_hook)(LauncherDescriptor *descriptor); /* last step of building the launcher descriptor */
    void (*shutdown_hook)(void); /* at exit, after the battery save, before the audio device closes */
    const KnownDump *known_dumps; /* further accepted dumps ... */
    int32_t known_dump_count; /* ... and their count (below 1: none) */
    const char *rom_hint; /* the ROM-selection hint; null or empty: the built-in one */
    void (*frame_end_hook)(PpuFrameBuffer *frame_buffer, uint32_t frame); /* per frame, last of the frame hooks */
} TitleDescriptor;

/* The descriptor given to talvex_desktop_main (null before start-up). */
const TitleDescriptor *host_title(void);
void host_set_title(const TitleDescriptor *title);

/* The descriptor's expected digests: 1 when rom_sha256 is 64 hex digits and
 * rom_crc32 8, with the 32 bytes and the value written; 0 otherwise. */
int descriptor_parse_rom_identity(uint8_t sha256_out[32], uint32_t *crc32_out);
/* 1 when a ROM-catalogue row belongs to this title: by its SHA-256 when the
 * descriptor has a 64-digit rom_sha256, else by its SHA-1 against the
 * descriptor's accepted ids. */
int rom_catalog_entry_matches(const KnownDump *row);
/* The known-dump list: the descriptor's rows and, when its 64-digit
 * rom_sha256 is in none of them, a row for the title's own dump named
 * "display_name (region)" (without a region, the name alone). Built once at
 * start-up (a failed allocation throws std::bad_alloc); the rows stay valid
 * until the next build. */
void title_known_dumps_build(void);
const KnownDump *title_known_dumps(int *count);

/* After every guest frame that run-ahead did not run: the picture geometry
 * refresh (video_sync_geometry), then the frame-begin hook, the GameInfo
 * render entry, the frame hook and the frame-end hook. */
void host_frame_hooks(uint32_t frame);

/* Run-ahead's frame capture; the context points at the loop's frame counter.
 * The shown frame gets host_frame_hooks for counter + 1, a hidden one only the
 * GameInfo render entry. */
void runahead_capture_frame(void *context, int present);

/* Reset through the host: console reset keeping battery RAM, the title's
 * post-load hook and a pacer re-synchronisation. */
void host_console_reset(void);

/* After every state load the host starts: the title's post-load hook, the
 * frame-blend history dropped and a pacer re-synchronisation. */
void host_after_state_load(void);

/* Installed as the PPU's VRAM write note at start-up: marks the watch record
 * changed while a watch is enabled (nothing in this program enables one). */
void vram_watch_note_write(void);

/* This title: Quorvane (USA). Its GameInfo entries forward to the
 * interpreter-floor frame driver: the frame, the picture of the captured
 * frame, and the frame reset. */
extern const TitleDescriptor kQuorvaneTitle;
void title_pre_start_hook(void);
void title_launcher_hook(LauncherDescriptor *descriptor);
void title_frame_entry(void);
void title_render_entry(void);
void title_reset_entry(void);

#ifdef __cplusplus
}
#endif

#endif
