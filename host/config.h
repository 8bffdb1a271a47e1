/* The host's settings: the HostConfig record, reading config.ini and
 * config.local.ini (sections, include lines, line-numbered messages, the two
 * migrations), the commented default file, and WriteConfigFile, which
 * replaces only the lines of the keys it owns. Key and pad bindings are
 * handed to the input modules. */
#ifndef TALVEX_HOST_CONFIG_H
#define TALVEX_HOST_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* OutputMethod: the video backend that presents the picture; the numbers
 * are those config.ini's words stand for. */
typedef enum VideoOutput { OUTPUT_SDL = 0, OUTPUT_SDL_SOFTWARE = 1, OUTPUT_OPENGL = 2 } VideoOutput;
/* VSync: off, on, or adaptive (on while the game keeps up with the display). */
typedef enum VSyncMode { VSYNC_OFF = 0, VSYNC_ON = 1, VSYNC_ADAPTIVE = 2 } VSyncMode;

/* One process-wide record: built-in defaults (config_defaults), then
 * config.ini, config.local.ini and, when the launcher runs, its settings.
 * Each field is set by the config.ini key named after it ([Section] Key).
 * A number outside its range is reported with its file and line and becomes
 * the nearest bound, or the value in parentheses. Booleans are bytes, 0 or 1. */
typedef struct HostConfig {
    uint32_t WindowSize[2];       /* [Graphics] WindowSize "WxH" in pixels; 0, 0 ("Auto"): WindowScale decides */
    uint8_t NewRenderer;          /* [Graphics] NewRenderer: the whole-line PPU renderer (renderer flag bit 0) */
    uint8_t IgnoreAspectRatio;    /* [Graphics] IgnoreAspectRatio: the picture fills the whole output */
    uint8_t DisplayAspect;        /* [Graphics] DisplayAspect 0..2: 0 4:3 (CRT), 1 8:7 (square pixels), 2 1:1 */
    uint8_t Fullscreen;           /* [Graphics] Fullscreen 0..2: 0 windowed; 1 or 2: the window starts fullscreen */
    uint8_t WindowScale;          /* [Graphics] WindowScale 0..10: times the title's base window size; 0 not set */
    uint8_t EnableAudio;          /* [Sound] EnableAudio: open the audio device */
    uint8_t LinearFiltering;      /* [Graphics] LinearFiltering or [Video] LinearFilter: bilinear scaling */
    uint8_t OutputMethod;         /* [Graphics] OutputMethod: a VideoOutput, "SDL", "SDL-Software" or "OpenGL" */
    uint16_t AudioFreq;           /* [Sound] AudioFreq in Hz, 11025..48000 (44100 when outside) */
    uint8_t AudioChannels;        /* [Sound] AudioChannels 1..2 (2 when outside) */
    uint16_t AudioSamples;        /* [Sound] AudioSamples: device buffer in sample frames, a power of two up to 32768 */
    uint8_t Autosave;             /* [General] Autosave: load state slot 0 at start-up, save it at exit */
    uint8_t NoSpriteLimits;       /* [Graphics] NoSpriteLimits: no per-line sprite limits (renderer flag bit 3) */
    uint8_t Widescreen;           /* [Graphics] Widescreen: kept and written back; the title decides widescreen */
    uint8_t DisplayPerfInTitle;   /* [General] DisplayPerfInTitle: the frame-rate counter shows from the start */
    uint8_t DisableFrameDelay;    /* [General] DisableFrameDelay: no pacing delay, swap interval 0 */
    uint8_t SkipLauncher;         /* [General] SkipLauncher: start the remembered ROM without the launcher */
    uint8_t ExposeCoverageMod;    /* [Diagnostics] ExposeCoverageMod: offer the coverage-capture mod */
    int32_t CoverageCapture;      /* [Diagnostics] CoverageCapture: -1 not set, 0 off, 1 on */
    char PlayerName[64];          /* [Netplay] PlayerName: kept and written back (63 bytes at most) */
    char RewindGesture[64];       /* [Controller] RewindGesture: pad gesture text; empty means "Select+R3" */
    char LauncherGesture[64];     /* [Controller] LauncherGesture: pad gesture text; empty means "Select+L3" */
    uint8_t FrameBlend;           /* [Graphics] or [Video] FrameBlend: blend each frame with the one before */
    uint8_t VSync;                /* [Graphics] VSync or [Video] Vsync: a VSyncMode, 0, 1 or "adaptive" */
    uint8_t RewindEnabled;        /* [Rewind] Enabled */
    int32_t RewindDepth;          /* [Rewind] Depth 4..240: snapshots the rewind ring keeps */
    int32_t RewindInterval;       /* [Rewind] Interval 1..60: frames between rewind snapshots */
    int32_t RunAhead;             /* [General] or [Video] RunAhead 0..4: frames run ahead */
    char Renderer[32];            /* [Graphics] or [Video] Renderer: renderer choice id; empty means "auto" */
    int32_t Volume;               /* [Sound] Volume 0..100: output volume in percent */
    uint8_t EnableReferenceOracle; /* [General] EnableReferenceOracle: accepted and kept; nothing else reads it */
    const char *config_text;      /* text of the last configuration file read, owned by this module */
    const char *Shader;           /* [Graphics] Shader: preset path owned by this module; null or empty: none */
    uint8_t EnableGamepad[8];     /* [GamepadMap] EnableGamepad1..8: the player may take a gamepad */
    int32_t SourceP[8];           /* [Controller] SourceP1..8: player's input, 0 none, 1 keyboard, 2 gamepad */
    int32_t GamepadDeadzone;      /* [GamepadMap] GamepadDeadzone 0..32767: stick dead-zone radius in stick units */
    uint8_t settings_dirty;       /* no key: a command changed a saved setting; config.ini is rewritten at exit */
} HostConfig;

extern HostConfig g_config;

/* Built-in defaults; also clears the module flags (migrations, explicit
 * sources). */
void config_defaults(void);

/* Defaults, then the file (null: "config.ini"), then config.local.ini when it
 * opens in the working folder. Messages go to standard error. */
void config_load(const char *path);
int config_parse_file(const char *path, int depth);
int config_handle_key(const char *section, const char *key, const char *value);
/* config_handle_key with the reader's messages: the value taken as if the
 * line "key = value" stood in [section], and a value it cannot take, or
 * takes only in part, reported on standard error after "<origin>: ". The
 * file reader's origin is "path:line"; other writers of settings (the
 * launcher) name themselves, so one rule per key serves every source. */
int config_apply_value(const char *origin, const char *section, const char *key, const char *value);
/* Says "<origin>: <sentence>" (the sentence alone without an origin) on
 * standard error, once per load for the same file and sentence: the files
 * are read again after the launcher and the in-game launcher, and a fault
 * the start said is not said again, wherever a rewrite moved its line.
 * config_load starts the record anew. */
void config_say(const char *origin, const char *sentence);
int parse_bool(const char *text, uint8_t *out);
int parse_vsync(const char *text, uint8_t *out);

/* Player count the configuration serves (clamped to 2..8). */
void config_set_player_count(int count);
int config_player_count(void);

/* Writes the settings into the config file (null: "config.ini"): only the
 * rows whose value differs from what this run read (or last wrote) replace
 * the file's lines, merged into the file as it is at write time; a row the
 * run did not change keeps the file's line. A SourceP<n> line is
 * written only for a player whose source a file or the launcher set
 * (config_source_explicit); a default source is left out. */
void WriteConfigFile(const char *path);

/* The title's default text, else the built-in one (with the alternative
 * hotkeys when the title asks for them). Owned by this module. */
const char *build_default_config_text(void);
void config_set_default_text(const char *title_text, int alt_hotkeys);

int config_volume_keys_migrated(void);
int config_deadzone_migrated(void);
int config_source_explicit(int player);
void config_enable_rewind_rows(void);
/* Takes what the title set after the load (its pre-start hook's defaults,
 * such as its renderer) as read, for the rows the file lacked or left
 * without a value ("Renderer ="): a default is
 * no change of this run, so a write puts it in only where the file still
 * has no line of its own, never over one another copy or the player added. */
void config_take_title_defaults(void);
/* Takes one row's value as it stands now as its baseline: a value handed
 * back as it was given (the launcher's derived source) is no change, so a
 * later write fills the row in only where config.ini lacks it and keeps a
 * line another copy wrote for it meanwhile. */
void config_row_unchanged(const char *section, const char *key);
/* Whether this run changed the row since it read or published it: a change
 * of its own not yet in config.ini (a held write kept it). */
int config_row_pending(const char *section, const char *key);
/* The file line ("path:line") that last set OutputMethod, with the method
 * it asked for and its value as written (control bytes as '?'), and the one
 * that last set Renderer; null when no file line did since the defaults. */
const char *config_output_method_line(int *method, const char **written);
const char *config_renderer_line(void);
/* The window scale the game opens at: WindowScale, at most 10, and 2 when
 * none is set (0). */
int config_window_scale(void);

/* Replaces the file with the bytes through platform_write_file_atomic, so a
 * crash never leaves a half-written file and a link stays a link. False when
 * any step fails; the old file is then untouched. */
int host_write_file_replacing(const char *path, const char *data, size_t size);

/* Text helpers shared by the readers of the host. read_whole_file reads
 * only regular files (a named pipe or device gives null). */
char *read_whole_file(const char *path, size_t *length);
/* Calls item(origin, key, value, context) for each item of [section] (any
 * letter case) in the configuration file, then in config.local.ini, in file
 * order; origin is "path:line" for messages. A file that cannot be read is
 * skipped. */
void config_section_items(const char *config_path, const char *section,
                          void (*item)(const char *origin, const char *key, const char *value, void *context),
                          void *context);
char *str_next_word(char **cursor);
char *path_relative_to(const char *base, const char *relative);
int str_prefix_nocase(const char *text, const char *prefix);
int str_equal_nocase(const char *a, const char *b);

#ifdef __cplusplus
}
#endif

#endif
