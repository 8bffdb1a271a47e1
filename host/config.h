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

typedef struct HostConfig {
    uint32_t WindowSize[2];
    uint8_t NewRenderer;
    uint8_t IgnoreAspectRatio;
    uint8_t DisplayAspect;
    uint8_t Fullscreen;
    uint8_t WindowScale;
    uint8_t EnableAudio;
    uint8_t LinearFiltering;
    uint8_t OutputMethod;
    uint16_t AudioFreq;
    uint8_t AudioChannels;
    uint16_t AudioSamples;
    uint8_t Autosave;
    uint8_t NoSpriteLimits;
    uint8_t Widescreen;
    uint8_t DisplayPerfInTitle;
    uint8_t DisableFrameDelay;
    uint8_t SkipLauncher;
    uint8_t ExposeCoverageMod;
    int32_t CoverageCapture;
    char PlayerName[64];
    char RewindGesture[64];
    char LauncherGesture[64];
    uint8_t FrameBlend;
    uint8_t VSync;
    uint8_t RewindEnabled;
    int32_t RewindDepth;
    int32_t RewindInterval;
    int32_t RunAhead;
    char Renderer[32];
    int32_t Volume;
    uint8_t EnableReferenceOracle;
    const char *config_text;
    const char *Shader;
    uint8_t EnableGamepad[8];
    int32_t SourceP[8];
    int32_t GamepadDeadzone;
    uint8_t settings_dirty;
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
int parse_bool(const char *text, uint8_t *out);
int parse_vsync(const char *text, uint8_t *out);

/* Player count the configuration serves (clamped to 2..8). */
void config_set_player_count(int count);
int config_player_count(void);

/* Rewrites the config file (null: "config.ini"). */
void WriteConfigFile(const char *path);

/* The title's default text, else the built-in one (with the alternative
 * hotkeys when the title asks for them). Owned by this module. */
const char *build_default_config_text(void);
void config_set_default_text(const char *title_text, int alt_hotkeys);

int config_volume_keys_migrated(void);
int config_deadzone_migrated(void);
int config_source_explicit(int player);
void config_enable_rewind_rows(void);

/* Replaces the file with the bytes through platform_write_file_atomic, so a
 * crash never leaves a half-written file and a link stays a link. False when
 * any step fails; the old file is then untouched. */
int host_write_file_replacing(const char *path, const char *data, size_t size);

/* Text helpers shared by the readers of the host. read_whole_file reads
 * only regular files (a named pipe or device gives null). */
char *read_whole_file(const char *path, size_t *length);
char *ini_next_line(char **cursor);
int ini_split_key_value(char *line, char **key, char **value);
/* Calls item(key, value, context) for each item of [section] (any letter
 * case) in the configuration file, then in config.local.ini, in file order;
 * a file that cannot be read is skipped. */
void config_section_items(const char *config_path, const char *section,
                          void (*item)(const char *key, const char *value, void *context), void *context);
char *str_next_word(char **cursor);
char *path_relative_to(const char *base, const char *relative);
int str_prefix_nocase(const char *text, const char *prefix);
int str_equal_nocase(const char *a, const char *b);

#ifdef __cplusplus
}
#endif

#endif
