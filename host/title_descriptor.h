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
    double seconds_since_start;
    double frame_seconds;     /* from just before the guest ran */
    uint32_t audio_rate_hz;   /* 0 when audio is off */
} FrameStats;

typedef struct TitleDescriptor {
    const char *display_name;
    const char *window_title;
    const char *launcher_title;
    const char *region;
    const char *rom_file_name;
    const char *rom_sha256;
    const char *rom_crc32;
    const char *catalog_id;
    const char *version;
    const char *env_prefix;
    const char *battery_save_path;
    const char *default_config_text;
    const GameInfo *game_info;
    int32_t player_count;
    int32_t launcher_system_flag;
    int32_t msu1_offered;
    double simulation_hz;
    int32_t native_width;
    int32_t native_height;
    int32_t widescreen;
    int32_t alt_hotkeys;
    int32_t display_aspect_option;
    int32_t shader_presets;
    void *(*spc_player_hook)(void);
    const ModProvider *(*mod_provider_hook)(void);
    void (*pre_start_hook)(void);
    void (*rom_loaded_hook)(const uint8_t *rom, size_t size);
    void (*post_load_hook)(void);
    void (*pre_frame_hook)(void);
    void (*frame_stats_hook)(const FrameStats *stats);
    int32_t (*catch_up_hook)(void);
    void (*viewport_hook)(int output_width, int output_height, int *native_width, int *native_height);
    void (*frame_begin_hook)(uint32_t frame);
    void (*frame_hook)(PpuFrameBuffer *frame_buffer, uint32_t frame);
    int (*frame_capture_hook)(uint32_t *pixels, int pitch_bytes, PpuFrameBuffer *frame_buffer,
                              int width, int height, double blend);
    double (*present_rate_hook)(double display_hz);
    int32_t (*window_width_hook)(int32_t native_width);
    int32_t (*window_height_hook)(void);
    void (*output_rect_hook)(int frame_width, int frame_height, int output_width, int output_height,
                             int *rect);
    const char *const *aspect_names;
    int32_t aspect_count;
    const char *aspect_label;
    const char *aspect_help;
    const char *const *accepted_ids;
    int32_t accepted_id_count;
    int32_t rewind_offered;
    int32_t ingame_launcher;
    void (*launcher_hook)(LauncherDescriptor *descriptor);
    void (*shutdown_hook)(void);
    const KnownDump *known_dumps;
    int32_t known_dump_count;
    const char *rom_hint;
    void (*frame_end_hook)(PpuFrameBuffer *frame_buffer, uint32_t frame);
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

/* After every guest frame that run-ahead did not run: the frame-begin hook,
 * the GameInfo render entry, the frame hook and the frame-end hook. */
void host_frame_hooks(uint32_t frame);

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
void title_frame_entry(void);
void title_render_entry(void);
void title_reset_entry(void);

#ifdef __cplusplus
}
#endif

#endif
