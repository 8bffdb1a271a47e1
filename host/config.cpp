// Reading and writing config.ini and config.local.ini into HostConfig.
// Each load reads a bounded number of files and bytes (includes side by side
// cannot multiply into minutes of reading), and a file's text is freed once
// parsed; only the last one stays as config_text. Rewrites go through the
// platform's safe replace (a unique temp file beside the target, then a
// rename) so that a crash mid-write never loses the user's settings.
#include "host/config.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "base/ini_reader.h"
#include "base/settings_merge.h"
#include "base/text.h"
#include "host/gamepad.h"
#include "host/host_env.h"
#include "host/input_keys.h"
#include "host/key_map.h"
#include "launcher/core/config_exchange.h"
#include "platform/held_notes.h"
#include "platform/platform_file.h"
#include "platform/settings_write.h"

HostConfig g_config;

namespace {

struct ConfigModule {
    bool source_explicit[8];
    bool volume_keys_migrated;
    bool deadzone_migrated;
    bool rewind_rows;
    int player_count = 2;
    const char *title_default_text;
    int alt_hotkeys;
    char default_text[2112];
    // The text of the last file parsed (config_text) and Shader's own copy of
    // its value; both live until the next load resets the settings.
    char *kept_text;
    char *shader;
    // What the current load has read, files and bytes, against the limits;
    // the first include refused for them is reported once.
    int files_read;
    size_t bytes_read;
    bool limit_reported;
    // What a handler used in place of a value it could not take as written,
    // and why it refused a value it cannot take at all; the reader prints
    // them with the file and line.
    std::vector<std::string> notes;
    std::string refusal;
    // The origin of the line being applied ("path:line", null for other
    // callers), and the lines that set the output method and the renderer:
    // the renderer setting overrides the output method, and start-up says so.
    const char *origin;
    std::string output_method_line, renderer_line;
    int output_method_asked;
    std::string output_method_written;  // the OutputMethod value as the line holds it
    // Device and inode of each file on the include chain being parsed, so a
    // file that includes itself (directly or through others) is read once.
    std::vector<std::pair<dev_t, ino_t>> include_chain;
    // The sentences said since the load, each after its file's name: the
    // rereads after the launcher find the same faults again.
    std::set<std::string> said;
    // WriteConfigFile's rows as the load built them (a row config.ini lacked
    // as the value it was read as) or as the last write left them: a row
    // whose value still equals its baseline is no change of this run, so a
    // line another copy or the player wrote for it meanwhile stays.
    std::vector<SettingsRow> baseline;
    // The rows config.ini lacked at the load whose value came from no other
    // file: the first write fills them in where the file still lacks them.
    std::set<std::string> fill;
    // The rows whose line in config.ini holds no value ("Renderer ="): read
    // as unset, as a row the file lacks is, so the value used in its place
    // (a default, the title's) is no change of this run, and the line stays.
    std::set<std::string> blank;
    // The rows whose value a file other than config.ini itself set (an
    // included file, config.local.ini), and how deep the load is in such
    // files now: their values and corrections are no change of this run.
    std::set<std::string> elsewhere;
    int elsewhere_depth;
    // The rows config.local.ini set at the load, as it set them: it is read
    // after config.ini, so a change of this run that a write puts in
    // config.ini is not what the next start reads, and the write says so
    // (once a key).
    std::map<std::string, std::string> local_rows;
    std::set<std::string> local_said;
} g_mod;

std::string lower_text(const char *text) {
    std::string lower(text);
    for (char &c : lower) c = (char)std::tolower((unsigned char)c);
    return lower;
}

// Per load: config.ini, config.local.ini and every file they include.
constexpr int kMaxFilesPerLoad = 256;
constexpr size_t kMaxBytesPerLoad = 16u << 20;

const char *const kSections[] = {"General", "Graphics", "Sound",     "KeyMap",      "GamepadMap", "Netplay",
                                 "Controller", "Video", "Emulation", "Rewind", "Diagnostics", "Features"};

// Control bytes in a message would garble the terminal; show them as '?'.
std::string printable(const char *text) { return printable_text(text, 200); }

long parse_int(const char *value) { return std::strtol(value, nullptr, 10); }

void note_value(const char *key, const char *value, const char *why, const std::string &used) {
    g_mod.notes.push_back(printable(key) + " = '" + printable(value) + "' " + why + "; using " + used);
}

// Refuses a value: what it is not, and what the setting keeps (null: the
// line is simply ignored). Always false, for the handler to return.
bool refuse(const char *key, const char *value, const char *accepted, const char *kept) {
    std::string &why = g_mod.refusal;
    why.assign(1, '\'').append(printable(value)).append("' is not ").append(accepted).append("; ");
    if (kept) why.append(printable(key)).append(" stays ").append(kept);
    else why.append("the line is ignored");
    return false;
}

const char kBoolValues[] = "one of 0, 1, true, false, yes, no, on, off";
const char *bool_text(uint8_t on) { return on ? "1" : "0"; }

// A whole number with nothing but blanks after it; false for any other text.
bool read_whole_number(const char *value, long *out) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(value, &end, 10);
    if (end == value || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') end++;
    if (*end) return false;
    *out = v;
    return true;
}

// A number setting within lo..hi. Text that is no number keeps the current
// value; a number outside the range becomes `outside` (what the host uses in
// its place). Either way the note names the value used.
long int_setting(const char *key, const char *value, long current, long lo, long hi, long outside) {
    long v = 0;
    if (!read_whole_number(value, &v)) {
        note_value(key, value, "is not a whole number", std::to_string(current));
        return current;
    }
    if (v >= lo && v <= hi) return v;
    char why[64];
    std::snprintf(why, sizeof why, "is outside %ld..%ld", lo, hi);
    note_value(key, value, why, std::to_string(outside));
    return outside;
}

long clamped_setting(const char *key, const char *value, long current, long lo, long hi) {
    long v = 0;
    return int_setting(key, value, current, lo, hi, read_whole_number(value, &v) && v > hi ? hi : lo);
}

// Run-ahead uses at most 4 frames.
long run_ahead_setting(const char *key, const char *value) { return clamped_setting(key, value, g_config.RunAhead, 0, 4); }

bool refuse_window_size(const char *key, const char *value) {
    char kept[32] = "Auto";
    if (g_config.WindowSize[0] && g_config.WindowSize[1])
        std::snprintf(kept, sizeof kept, "%ux%u", (unsigned)g_config.WindowSize[0], (unsigned)g_config.WindowSize[1]);
    return refuse(key, value, "Auto or a width and a height such as 1280x720", kept);
}

// The largest window side the window system's 16-bit sizes can hold.
const long kMaxWindowSide = 32767;

bool parse_window_size(const char *key, const char *value) {
    if (strcasecmp(value, "Auto") == 0) {
        g_config.WindowSize[0] = g_config.WindowSize[1] = 0;
        return true;
    }
    long numbers[64];
    int count = 0;
    const char *p = value;
    while (count < 64) {
        numbers[count++] = parse_int(p);
        const char *x = std::strchr(p, 'x');
        if (!x) break;
        p = x + 1;
    }
    for (int i = 0; i < count; i++) {
        if (numbers[i] == 0) continue;
        if (i + 1 >= count) return refuse_window_size(key, value);
        // A negative or outsized number would wrap into a window size no
        // display or window system takes.
        if (numbers[i] < 1 || numbers[i] > kMaxWindowSide || numbers[i + 1] < 1 || numbers[i + 1] > kMaxWindowSide)
            return refuse_window_size(key, value);
        g_config.WindowSize[0] = (uint32_t)numbers[i];
        g_config.WindowSize[1] = (uint32_t)numbers[i + 1];
        return true;
    }
    return refuse_window_size(key, value);
}

bool parse_display_aspect(const char *key, const char *value) {
    static const struct { const char *text; uint8_t aspect; } kNames[] = {
        {"4:3", 0}, {"CRT", 0}, {"0", 0}, {"8:7", 1}, {"SquarePixels", 1}, {"1", 1},
        {"1:1", 2}, {"SquareFrame", 2}, {"2", 2}};
    for (const auto &n : kNames)
        if (strcasecmp(value, n.text) == 0) {
            g_config.DisplayAspect = n.aspect;
            return true;
        }
    static const char *const kKept[] = {"4:3", "8:7", "1:1"};
    return refuse(key, value, "one of 4:3, CRT, 0, 8:7, SquarePixels, 1, 1:1, SquareFrame, 2",
                  kKept[g_config.DisplayAspect <= 2 ? g_config.DisplayAspect : 0]);
}

// A scale of 1..10; 0 (none set) opens at the default scale, which the note
// names, as it names the scale in use for any other value.
bool set_window_scale(const char *key, const char *value) {
    long v = 0;
    const bool number = read_whole_number(value, &v);
    if (number && v >= 1 && v <= 10) return g_config.WindowScale = (uint8_t)v, true;
    if (number) g_config.WindowScale = v > 10 ? 10 : 0;
    note_value(key, value, number ? "is outside 1..10" : "is not a whole number",
               std::to_string(config_window_scale()));
    return true;
}

bool set_renderer(const char *value) {
    copy_text(g_config.Renderer, value);
    g_mod.renderer_line = g_mod.origin ? g_mod.origin : "";
    return true;
}

bool set_bool(const char *key, const char *value, uint8_t *field) {
    return parse_bool(value, field) || refuse(key, value, kBoolValues, bool_text(*field));
}

bool set_vsync(const char *key, const char *value) {
    static const char *const kKept[] = {"0", "1", "adaptive"};
    return parse_vsync(value, &g_config.VSync) ||
           refuse(key, value, "one of adaptive, 2, 0, 1, true, false, yes, no, on, off",
                  kKept[g_config.VSync <= 2 ? g_config.VSync : 1]);
}

// "SourceP<n>" / "EnableGamepad<n>" with n = 1..8; 0 when the key is another one.
int player_suffix(const char *key, const char *stem) {
    size_t n = std::strlen(stem);
    if (strncasecmp(key, stem, n) != 0) return 0;
    const char *digit = key + n;
    if (digit[0] < '1' || digit[0] > '8' || digit[1]) return 0;
    return digit[0] - '0';
}

// A [KeyMap] item written as exactly "Shift+=" (VolumeUp) or "Shift+-"
// (VolumeDown) is the former default; it now reads as the keypad key.
void note_volume_key_migration(int row, const char *value) {
    const char *wanted = nullptr;
    if (std::strcmp(kKeyMapCommands[row].name, "VolumeUp") == 0) wanted = "=";
    if (std::strcmp(kKeyMapCommands[row].name, "VolumeDown") == 0) wanted = "-";
    if (!wanted) return;
    std::string items(value);
    size_t start = 0;
    while (start <= items.size()) {
        size_t comma = items.find(',', start);
        std::string item = items.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t lead = item.find_first_not_of(" \t");
        item = lead == std::string::npos ? "" : item.substr(lead);
        if (item.size() > 6 && strncasecmp(item.c_str(), "Shift+", 6) == 0 && item.substr(6) == wanted)
            g_mod.volume_keys_migrated = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

bool handle_general(const char *key, const char *value) {
    if (!strcasecmp(key, "RunAhead")) return g_config.RunAhead = (int32_t)run_ahead_setting(key, value), true;
    if (!strcasecmp(key, "Autosave")) {
        long v = 0;
        if (read_whole_number(value, &v)) return g_config.Autosave = v != 0, true;
        // An on/off setting read as a number: the note says which numbers.
        note_value(key, value, "is not a whole number (0 is off, any other on)",
                   g_config.Autosave ? "1 (on)" : "0 (off)");
        return true;
    }
    if (!strcasecmp(key, "DisplayPerfInTitle")) return set_bool(key, value, &g_config.DisplayPerfInTitle);
    if (!strcasecmp(key, "DisableFrameDelay")) return set_bool(key, value, &g_config.DisableFrameDelay);
    if (!strcasecmp(key, "EnableReferenceOracle")) return set_bool(key, value, &g_config.EnableReferenceOracle);
    if (!strcasecmp(key, "SkipLauncher")) return set_bool(key, value, &g_config.SkipLauncher);
    return false;
}

bool handle_graphics(const char *key, const char *value) {
    static const struct { const char *key; uint8_t *field; } kBools[] = {
        {"FrameBlend", &g_config.FrameBlend},           {"NewRenderer", &g_config.NewRenderer},
        {"IgnoreAspectRatio", &g_config.IgnoreAspectRatio}, {"LinearFiltering", &g_config.LinearFiltering},
        {"NoSpriteLimits", &g_config.NoSpriteLimits},   {"Widescreen", &g_config.Widescreen}};
    for (const auto &b : kBools)
        if (!strcasecmp(key, b.key)) return set_bool(key, value, b.field);
    if (!strcasecmp(key, "VSync")) return set_vsync(key, value);
    if (!strcasecmp(key, "Renderer")) return set_renderer(value);
    if (!strcasecmp(key, "WindowSize")) return parse_window_size(key, value);
    if (!strcasecmp(key, "DisplayAspect")) return parse_display_aspect(key, value);
    if (!strcasecmp(key, "Fullscreen"))
        return g_config.Fullscreen = (uint8_t)int_setting(key, value, g_config.Fullscreen, 0, 2, 0), true;
    if (!strcasecmp(key, "WindowScale")) return set_window_scale(key, value);
    if (!strcasecmp(key, "OutputMethod")) {
        g_config.OutputMethod = !strcasecmp(value, "SDL-Software") ? OUTPUT_SDL_SOFTWARE
                                : !strcasecmp(value, "OpenGL")     ? OUTPUT_OPENGL
                                                                   : OUTPUT_SDL;
        g_mod.output_method_line = g_mod.origin ? g_mod.origin : "";
        g_mod.output_method_asked = g_config.OutputMethod;
        g_mod.output_method_written = printable(value);
        return true;
    }
    if (!strcasecmp(key, "Shader")) {
        // A copy, so that the file's text need not outlive its parse.
        char *copy = nullptr;
        if (*value && !(copy = strdup(value))) fatal_error("memory allocation failed");
        std::free(g_mod.shader);
        g_mod.shader = copy;
        g_config.Shader = copy;
        return true;
    }
    return false;
}

bool handle_sound(const char *key, const char *value) {
    if (!strcasecmp(key, "Volume")) return g_config.Volume = (int32_t)clamped_setting(key, value, g_config.Volume, 0, 100), true;
    if (!strcasecmp(key, "EnableAudio")) return set_bool(key, value, &g_config.EnableAudio);
    // Out of range, start-up would use 44100 Hz, 2048 frames and 2 channels.
    if (!strcasecmp(key, "AudioFreq"))
        return g_config.AudioFreq = (uint16_t)int_setting(key, value, g_config.AudioFreq, 11025, 48000, 44100), true;
    if (!strcasecmp(key, "AudioSamples")) {
        long v = int_setting(key, value, g_config.AudioSamples, 1, 32768, 2048);
        if (v & (v - 1)) {
            v = 2048;
            note_value(key, value, "is not a power of two", std::to_string(v));
        }
        return g_config.AudioSamples = (uint16_t)v, true;
    }
    if (!strcasecmp(key, "AudioChannels"))
        return g_config.AudioChannels = (uint8_t)int_setting(key, value, g_config.AudioChannels, 1, 2, 2), true;
    // The launcher's MSU-1 keys: read and written by the launcher itself.
    if (!strcasecmp(key, "Msu1Enabled")) {
        uint8_t on = 0;
        return parse_bool(value, &on) || refuse(key, value, kBoolValues, nullptr);
    }
    if (!strcasecmp(key, "Msu1Dir")) return true;
    return false;
}

bool handle_gamepad_map(const char *key, const char *value) {
    if (int player = player_suffix(key, "EnableGamepad")) return set_bool(key, value, &g_config.EnableGamepad[player - 1]);
    if (!strcasecmp(key, "GamepadDeadzone")) {
        g_config.GamepadDeadzone = (int32_t)clamped_setting(key, value, g_config.GamepadDeadzone, 0, 32767);
        if (g_config.GamepadDeadzone == 10000) {
            g_config.GamepadDeadzone = 3277;
            g_mod.deadzone_migrated = true;
        }
        return true;
    }
    // The launcher's per-player dead zones in percent; the host keeps its
    // own GamepadDeadzone.
    if (!strcasecmp(key, "Deadzone") || !strcasecmp(key, "DeadzoneP2")) {
        char *end = nullptr;
        long v = std::strtol(value, &end, 10);
        return (end != value && !*end && v >= 0 && v <= 100) || refuse(key, value, "a whole number 0..100", nullptr);
    }
    return gamepad_map_parse_line(
        key, value, g_mod.origin,
        [](const char *sentence, void *) { g_mod.notes.push_back(printable_text(sentence, 600)); }, nullptr);
}

bool handle_controller(const char *key, const char *value) {
    if (!strcasecmp(key, "RewindGesture"))
        return copy_text(g_config.RewindGesture, value), true;
    if (!strcasecmp(key, "LauncherGesture"))
        return copy_text(g_config.LauncherGesture, value), true;
    if (int player = player_suffix(key, "SourceP")) {
        long v = 0;
        if (!read_whole_number(value, &v) || v < 0 || v > 2)
            return refuse(key, value, "0 (none), 1 (keyboard) or 2 (gamepad)",
                          std::to_string(g_config.SourceP[player - 1]).c_str());
        g_config.SourceP[player - 1] = (int32_t)v;
        g_mod.source_explicit[player - 1] = true;
    }
    return true;
}

bool handle_video(const char *key, const char *value) {
    if (!strcasecmp(key, "FrameBlend")) return set_bool(key, value, &g_config.FrameBlend);
    if (!strcasecmp(key, "Vsync")) return set_vsync(key, value);
    if (!strcasecmp(key, "Renderer")) return set_renderer(value);
    if (!strcasecmp(key, "LinearFilter")) return set_bool(key, value, &g_config.LinearFiltering);
    if (!strcasecmp(key, "RunAhead")) return g_config.RunAhead = (int32_t)run_ahead_setting(key, value), true;
    return true;
}

bool handle_rewind(const char *key, const char *value) {
    if (!strcasecmp(key, "Enabled")) return set_bool(key, value, &g_config.RewindEnabled);
    // The ring's own limits, as for TALVEX_REWIND_DEPTH and _INTERVAL.
    if (!strcasecmp(key, "Depth"))
        return g_config.RewindDepth = (int32_t)clamped_setting(key, value, g_config.RewindDepth, 4, 240), true;
    if (!strcasecmp(key, "Interval"))
        return g_config.RewindInterval = (int32_t)clamped_setting(key, value, g_config.RewindInterval, 1, 60), true;
    return true;
}

bool handle_diagnostics(const char *key, const char *value) {
    if (!strcasecmp(key, "ExposeCoverageMod")) return set_bool(key, value, &g_config.ExposeCoverageMod);
    if (!strcasecmp(key, "CoverageCapture")) {
        uint8_t on = 0;
        if (!parse_bool(value, &on))
            return refuse(key, value, kBoolValues, g_config.CoverageCapture < 0 ? "unset" : bool_text(g_config.CoverageCapture));
        g_config.CoverageCapture = on;
        return true;
    }
    return false;
}

// A section line's name (ini_reader.h says what it is) is one of the
// sections or a per-controller section.
bool is_known_section(const IniLine *line) {
    const std::string name = ini_section_text(*line, "");
    if (str_prefix_nocase(name.c_str(), "Controller.")) return true;
    for (const char *known : kSections)
        if (!strcasecmp(name.c_str(), known)) return true;
    return false;
}

}  // namespace

int host_write_file_replacing(const char *path, const char *data, size_t size) {
    return platform_write_file_atomic(path, data, size) == PLATFORM_FILE_OK;
}

// ---------------------------------------------------------------- values

int parse_bool(const char *text, uint8_t *out) {
    if (!text) return 0;
    static const char *const kFalse[] = {"0", "false", "no", "off"};
    static const char *const kTrue[] = {"1", "true", "yes", "on"};
    for (const char *t : kFalse)
        if (!strcasecmp(text, t)) return *out = 0, 1;
    for (const char *t : kTrue)
        if (!strcasecmp(text, t)) return *out = 1, 1;
    return 0;
}

int parse_vsync(const char *text, uint8_t *out) {
    if (!text) return 0;
    if (!strcasecmp(text, "adaptive") || !strcasecmp(text, "2")) return *out = VSYNC_ADAPTIVE, 1;
    return parse_bool(text, out);
}

// ---------------------------------------------------------------- text helpers

namespace {

// A named pipe or device would block start-up or be read as endless text; it
// counts as unreadable, like a missing file. The settings reader says why;
// the rewrite has its own message.
char *read_text(const char *path, size_t *length, bool say_why, size_t max_bytes = 0, int *status_out = nullptr) {
    if (length) *length = 0;
    char *buffer = nullptr;
    size_t size = 0;
    int status = platform_read_regular_file(path, max_bytes, &buffer, &size);
    if (status_out) *status_out = status;
    if (status == PLATFORM_FILE_NO_MEMORY) fatal_error("malloc failed");
    if (status == PLATFORM_FILE_READ_FAILED) fatal_error("fread failed");
    if (status == PLATFORM_FILE_NOT_REGULAR && say_why)
        std::fprintf(stderr, "Warning: %s is not a regular file; it is not read\n", printable(path).c_str());
    if (status != PLATFORM_FILE_OK) return nullptr;
    if (length) *length = size;
    return buffer;
}

}  // namespace

char *read_whole_file(const char *path, size_t *length) { return read_text(path, length, false); }

// config.ini's line rules: '#' starts a comment anywhere on a line, and a
// line is trimmed of blanks and tabs in front, of those and line ends behind.
const IniOptions &kConfigLines = config_ini_host_lines;

namespace {

struct SectionItems {
    const char *path;
    const char *section;
    void (*item)(const char *origin, const char *key, const char *value, void *context);
    void *context;
    bool inside;
};

int section_item_line(IniLine *line, void *context) {
    SectionItems *items = static_cast<SectionItems *>(context);
    if (line->kind == INI_LINE_SECTION) {
        items->inside = !strcasecmp(ini_section_text(*line, "[").c_str(), items->section);
    } else if (line->kind == INI_LINE_TEXT && items->inside && ini_split_entry(line)) {
        const std::string origin = std::string(items->path) + ":" + std::to_string(line->number);
        items->item(origin.c_str(), line->key, line->value, items->context);
    }
    return 1;
}

}  // namespace

void config_section_items(const char *config_path, const char *section,
                          void (*item)(const char *origin, const char *key, const char *value, void *context),
                          void *context) {
    const char *files[2] = {config_path ? config_path : "config.ini", "config.local.ini"};
    for (const char *path : files) {
        size_t length = 0;
        char *text = read_whole_file(path, &length);
        if (!text) continue;
        SectionItems items = {path, section, item, context, false};
        // A NUL byte ends what is read of the file.
        ini_read(text, std::strlen(text), &kConfigLines, section_item_line, &items);
        std::free(text);
    }
}

char *str_next_word(char **cursor) {
    char *p = *cursor;
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) return *cursor = p, nullptr;
    char *word;
    if (*p == '"') {
        word = ++p;
        while (*p && *p != '"') p++;
    } else {
        word = p;
        while (*p && *p != ' ' && *p != '\t') p++;
    }
    if (*p) *p++ = 0;
    *cursor = p;
    return word;
}

char *path_relative_to(const char *base, const char *relative) {
    size_t folder = 0;
    for (size_t i = 0; base && base[i]; i++)
        if (base[i] == '/' || base[i] == '\\') folder = i + 1;
    if (relative[0] == '/') folder = 0;
    size_t n = folder + std::strlen(relative) + 1;
    char *out = static_cast<char *>(std::malloc(n));
    if (!out) fatal_error("malloc failed");
    std::memcpy(out, base, folder);
    std::memcpy(out + folder, relative, std::strlen(relative) + 1);
    return out;
}

int str_prefix_nocase(const char *text, const char *prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

int str_equal_nocase(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// ---------------------------------------------------------------- reading

void config_defaults(void) {
    // The values the generated config.ini writes, so that a missing file or
    // key means what the default file says.
    g_config = HostConfig{};
    g_config.WindowScale = 3;
    g_config.NewRenderer = 1;
    g_config.NoSpriteLimits = 1;
    g_config.EnableAudio = 1;
    g_config.AudioFreq = 32000;
    g_config.AudioChannels = 2;
    g_config.AudioSamples = 512;
    g_config.CoverageCapture = -1;
    g_config.VSync = VSYNC_ON;
    g_config.RewindEnabled = 1;
    g_config.RewindDepth = 60;
    g_config.RewindInterval = 6;
    g_config.Volume = 100;
    g_config.EnableReferenceOracle = 1;
    g_config.EnableGamepad[0] = g_config.EnableGamepad[1] = 1;
    g_config.SourceP[0] = 1;
    g_config.GamepadDeadzone = 3277;
    for (bool &b : g_mod.source_explicit) b = false;
    g_mod.volume_keys_migrated = false;
    g_mod.deadzone_migrated = false;
    g_mod.output_method_line.clear();
    g_mod.output_method_written.clear();
    g_mod.renderer_line.clear();
    std::free(g_mod.kept_text);
    std::free(g_mod.shader);
    g_mod.kept_text = g_mod.shader = nullptr;
    g_mod.files_read = 0;
    g_mod.bytes_read = 0;
    g_mod.limit_reported = false;
}

int config_handle_key(const char *section, const char *key, const char *value) {
    g_mod.notes.clear();
    g_mod.refusal.clear();
    if (str_prefix_nocase(section, "Controller.")) return 1;
    if (!strcasecmp(section, "General")) return handle_general(key, value);
    if (!strcasecmp(section, "Graphics")) return handle_graphics(key, value);
    if (!strcasecmp(section, "Sound")) return handle_sound(key, value);
    if (!strcasecmp(section, "KeyMap")) {
        int row = key_map_read_line(key, value, g_mod.origin, [](const char *sentence, void *) {
            g_mod.notes.push_back(printable_text(sentence, 600));
        }, nullptr);
        if (row < 0) return 0;
        note_volume_key_migration(row, value);
        return 1;
    }
    if (!strcasecmp(section, "GamepadMap")) return handle_gamepad_map(key, value);
    if (!strcasecmp(section, "Netplay")) {
        if (strcasecmp(key, "PlayerName")) return 0;
        copy_text(g_config.PlayerName, value);
        return 1;
    }
    if (!strcasecmp(section, "Controller")) return handle_controller(key, value);
    if (!strcasecmp(section, "Video") || !strcasecmp(section, "Emulation")) return handle_video(key, value);
    if (!strcasecmp(section, "Rewind")) return handle_rewind(key, value);
    if (!strcasecmp(section, "Diagnostics")) return handle_diagnostics(key, value);
    return 0;  // [Features] and anything else
}

int config_apply_value(const char *origin, const char *section, const char *key, const char *value) {
    g_mod.origin = origin;
    int taken = config_handle_key(section, key, value);
    g_mod.origin = nullptr;
    if (!taken) {
        // A handler that knows the key says why it refused the value.
        const std::string why = !g_mod.refusal.empty() ? g_mod.refusal
                                : "no such key in [" + printable(section) + "]; the line is ignored";
        config_say(origin, ("Can't parse '" + printable(key) + "': " + why).c_str());
    }
    for (const std::string &note : g_mod.notes) config_say(origin, note.c_str());
    return taken;
}

void config_say(const char *origin, const char *sentence) {
    const std::string text = printable_text(sentence ? sentence : "", 600);
    // The same fault in the same file is the same sentence, whatever line a
    // rewrite of the file moved it to: the file is the origin less its
    // ":<line>".
    std::string file = origin ? origin : "";
    const size_t colon = file.rfind(':');
    if (colon != std::string::npos && colon + 1 < file.size() &&
        file.find_first_not_of("0123456789", colon + 1) == std::string::npos)
        file.resize(colon);
    try {
        if (!g_mod.said.insert(file + '\n' + text).second) return;
    } catch (const std::bad_alloc &) {
        fatal_error("memory allocation failed");
    }
    if (origin && *origin) std::fprintf(stderr, "%s: %s\n", origin, text.c_str());
    else std::fprintf(stderr, "%s\n", text.c_str());
}

namespace {

bool on_include_chain(const struct stat &st) {
    for (const auto &id : g_mod.include_chain)
        if (id.first == st.st_dev && id.second == st.st_ino) return true;
    return false;
}

}  // namespace

static int parse_text(const char *path, char *text, size_t length, int depth);

// Reads and parses one file within what is left of the load's limits;
// *status says why a file was not read (PLATFORM_FILE_TOO_LARGE: the limits).
static int parse_file(const char *path, int depth, int *status) {
    if (g_mod.files_read >= kMaxFilesPerLoad || g_mod.bytes_read >= kMaxBytesPerLoad) {
        *status = PLATFORM_FILE_TOO_LARGE;
        return 0;
    }
    size_t length = 0;
    char *text = read_text(path, &length, true, kMaxBytesPerLoad - g_mod.bytes_read, status);
    if (!text) return 0;
    g_mod.files_read++;
    g_mod.bytes_read += length;
    struct stat st;
    bool known = stat(path, &st) == 0;
    try {
        if (known) g_mod.include_chain.emplace_back(st.st_dev, st.st_ino);
    } catch (const std::bad_alloc &) {
        fatal_error("memory allocation failed");
    }
    int result = parse_text(path, text, length, depth);
    if (known) g_mod.include_chain.pop_back();
    std::free(g_mod.kept_text);
    g_mod.kept_text = text;
    g_config.config_text = text;
    return result;
}

int config_parse_file(const char *path, int depth) {
    int status = PLATFORM_FILE_OK;
    int result = parse_file(path, depth, &status);
    if (status == PLATFORM_FILE_TOO_LARGE)
        std::fprintf(stderr, "Warning: %s is not read: a load reads at most %d files and %u MiB\n",
                     printable(path).c_str(), kMaxFilesPerLoad, (unsigned)(kMaxBytesPerLoad >> 20));
    return result;
}

namespace {

std::vector<SettingsRow> built_rows();

// Parses a file other than config.ini itself: the rows whose value it
// changes are noted as set elsewhere.
template <typename Parse> int parse_elsewhere(Parse parse) {
    const std::vector<SettingsRow> before = built_rows();
    g_mod.elsewhere_depth++;
    const int result = parse();
    g_mod.elsewhere_depth--;
    const std::vector<SettingsRow> after = built_rows();
    try {
        for (size_t i = 0; i < before.size() && i < after.size(); i++)
            if (before[i].line != after[i].line) g_mod.elsewhere.insert(after[i].key);
    } catch (const std::bad_alloc &) {
        fatal_error("memory allocation failed");
    }
    return result;
}

struct ParseState {
    const char *path;
    int depth;
    char section[64];
    bool have_section, skip_section;
};

void include_line(ParseState *st, IniLine *line) {
    char *rest = line->text + 9;
    char *word = str_next_word(&rest);
    if (!word) return;
    char *included = path_relative_to(st->path, word);
    struct stat info;
    int status = PLATFORM_FILE_OK;
    if (st->depth <= 10 && stat(included, &info) == 0 && on_include_chain(info)) {
        std::fprintf(stderr, "Warning: %s:%d: include cycle: %s is already being read; skipped\n", st->path,
                     line->number, printable(included).c_str());
    } else if (st->depth <= 10 && !parse_elsewhere([&] { return parse_file(included, st->depth + 1, &status); }) &&
               status == PLATFORM_FILE_TOO_LARGE) {
        // Said once per load; the includes after it are skipped quietly.
        if (!g_mod.limit_reported)
            std::fprintf(stderr,
                         "Warning: %s:%d: include limit reached (a load reads at most %d files and %u MiB); "
                         "%s and the includes after it are not read\n",
                         st->path, line->number, kMaxFilesPerLoad, (unsigned)(kMaxBytesPerLoad >> 20),
                         printable(included).c_str());
        g_mod.limit_reported = true;
    } else if (st->depth > 10 || status != PLATFORM_FILE_OK) {
        std::fprintf(stderr, "Warning: Unable to read %s\n", printable(included).c_str());
    }
    std::free(included);
}

int parse_line(IniLine *line, void *context) {
    ParseState *st = static_cast<ParseState *>(context);
    const char *path = st->path;
    if (line->kind == INI_LINE_BLANK) return 1;
    if (line->kind == INI_LINE_SECTION) {
        if (is_known_section(line)) {
            const std::string name = ini_section_text(*line, "");
            size_t n = name.size();
            if (n >= sizeof st->section) n = sizeof st->section - 1;
            std::memcpy(st->section, name.data(), n);
            st->section[n] = 0;
            st->skip_section = false;
        } else {
            std::fprintf(stderr, "%s:%d: Invalid .ini section %s\n", path, line->number, printable(line->text).c_str());
            st->skip_section = true;
        }
        st->have_section = true;
        return 1;
    }
    if (line->text[0] == '!' && std::strncmp(line->text + 1, "include ", 8) == 0) {
        include_line(st, line);
        return 1;
    }
    if (!st->have_section) {
        std::fprintf(stderr, "%s:%d: Expecting [section]\n", path, line->number);
        return 1;
    }
    if (st->skip_section) return 1;
    if (!ini_split_entry(line)) {
        std::fprintf(stderr, "%s:%d: Expecting 'key=value'\n", path, line->number);
        return 1;
    }
    std::string origin = std::string(path) + ":" + std::to_string(line->number);
    config_apply_value(origin.c_str(), st->section, line->key, line->value);
    return 1;
}

}  // namespace

static int parse_text(const char *path, char *text, size_t length, int depth) {
    // A NUL byte means this is no text file (a damaged or misnamed file); its
    // lines would only produce a flood of meaningless messages.
    if (std::memchr(text, 0, length)) {
        std::fprintf(stderr, "Warning: %s is not a text file (it holds NUL bytes); its settings are ignored\n",
                     path);
        return 1;
    }
    ParseState st = {path, depth, "", false, false};
    ini_read(text, length, &kConfigLines, parse_line, &st);
    return 1;
}

namespace {
void take_config_baseline(const char *read);
}  // namespace

void config_load(const char *path) {
    const char *file = path ? path : "config.ini";
    g_mod.said.clear();
    g_mod.elsewhere.clear();
    g_mod.elsewhere_depth = 0;
    config_defaults();
    gamepad_bindings_clear();
    // What config.ini itself holds (not its includes, not config.local.ini):
    // the file the writes merge into.
    std::string read;
    if (!config_parse_file(file, 0)) std::fprintf(stderr, "Warning: Unable to read config file %s\n", file);
    else if (g_config.config_text) read = g_config.config_text;
    // Only a regular file counts as opening: a named pipe here must not stall
    // start-up, and a device is no settings file.
    int status = PLATFORM_FILE_OK;
    int probe = platform_open_regular("config.local.ini", &status);
    g_mod.local_rows.clear();
    g_mod.local_said.clear();
    if (probe >= 0) {
        close(probe);
        const std::vector<SettingsRow> before = built_rows();
        if (!parse_elsewhere([] { return config_parse_file("config.local.ini", 0); }))
            std::fprintf(stderr, "Warning: Unable to read config file %s\n", "config.local.ini");
        const std::vector<SettingsRow> after = built_rows();
        for (size_t i = 0; i < before.size() && i < after.size(); i++)
            if (before[i].line != after[i].line) g_mod.local_rows[after[i].key] = after[i].line;
    } else if (status == PLATFORM_FILE_NOT_REGULAR) {
        std::fprintf(stderr, "Warning: %s is not a regular file; it is not read\n", "config.local.ini");
    }
    gamepad_map_apply_defaults();
    take_config_baseline(read.c_str());
}

void config_set_player_count(int count) { g_mod.player_count = count < 3 ? 2 : count > 8 ? 8 : count; }
int config_player_count(void) { return g_mod.player_count; }
int config_volume_keys_migrated(void) { return g_mod.volume_keys_migrated; }
int config_deadzone_migrated(void) { return g_mod.deadzone_migrated; }
int config_source_explicit(int player) { return player >= 0 && player < 8 && g_mod.source_explicit[player]; }

const char *config_output_method_line(int *method, const char **written) {
    *method = g_mod.output_method_asked;
    *written = g_mod.output_method_written.c_str();
    return g_mod.output_method_line.empty() ? nullptr : g_mod.output_method_line.c_str();
}

const char *config_renderer_line(void) { return g_mod.renderer_line.empty() ? nullptr : g_mod.renderer_line.c_str(); }

int config_window_scale(void) {
    return g_config.WindowScale == 0 ? 2 : g_config.WindowScale > 10 ? 10 : g_config.WindowScale;
}
void config_enable_rewind_rows(void) { g_mod.rewind_rows = true; }

// Takes the built rows that `wanted` picks as read: their values now are
// this run's baseline, so a write puts them in only where the file has no
// line of its own.
template <typename Wanted> static void baseline_takes(const Wanted &wanted) {
    try {
        for (const SettingsRow &row : built_rows()) {
            if (!wanted(row)) continue;
            std::erase_if(g_mod.baseline, [&](const SettingsRow &was) { return was.key == row.key; });
            g_mod.baseline.push_back(row);
        }
    } catch (const std::bad_alloc &) {
        fatal_error("memory allocation failed");
    }
}

void config_take_title_defaults(void) {
    // Only rows the file named nowhere or left without a value: a value it
    // held, even one the title replaces, stays this run's to write as before.
    baseline_takes([](const SettingsRow &row) { return g_mod.fill.count(row.key) || g_mod.blank.count(row.key); });
}

static std::string row_key(const char *section, const char *key) {
    try {
        return config_ini_row(section, key, "").key;
    } catch (const std::bad_alloc &) {
        fatal_error("memory allocation failed");
    }
}

void config_row_unchanged(const char *section, const char *key) {
    const std::string wanted = row_key(section, key);
    baseline_takes([&](const SettingsRow &row) { return row.key == wanted; });
}

int config_row_pending(const char *section, const char *key) {
    const std::string wanted = row_key(section, key);
    try {
        const SettingsRow *was = nullptr;
        for (const SettingsRow &row : g_mod.baseline)
            if (row.key == wanted) was = &row;
        for (const SettingsRow &row : built_rows())
            if (row.key == wanted) return !was || !(*was == row);
        return was != nullptr;
    } catch (const std::bad_alloc &) {
        fatal_error("memory allocation failed");
    }
}

// ---------------------------------------------------------------- default text

static const char kDefaultConfigText[] =
    "[General]\n"
    "# Automatically save state on quit and reload on start\n"
    "Autosave = 0\n"
    "\n"
    "# Disable the SDL_Delay that happens each frame (slightly better\n"
    "# perf if your display is set to exactly 60hz)\n"
    "DisableFrameDelay = 0\n"
    "\n"
    "[Graphics]\n"
    "# Window size (Auto or WidthxHeight)\n"
    "WindowSize = Auto\n"
    "\n"
    "# Fullscreen mode (0=windowed, 1=desktop fullscreen, 2=fullscreen w/mode change)\n"
    "Fullscreen = 0\n"
    "\n"
    "# Window scale (1=100%, 2=200%, 3=300%, etc.)\n"
    "WindowScale = 3\n"
    "\n"
    "# Use the optimized SNES PPU implementation\n"
    "NewRenderer = 1\n"
    "\n"
    "# Don't keep the aspect ratio\n"
    "IgnoreAspectRatio = 0\n"
    "\n"
    "# Remove the sprite limits per scan line\n"
    "NoSpriteLimits = 1\n"
    "\n"
    "[Sound]\n"
    "EnableAudio = 1\n"
    "# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\n"
    "Volume = 100\n"
    "AudioFreq = 32000\n"
    "AudioChannels = 2\n"
    "AudioSamples = 512\n"
    "\n"
    "[KeyMap]\n"
    "# This section is for system-level shortcuts (save/load state,\n"
    "# fullscreen, pause, etc.). The 12 SNES controller buttons live\n"
    "# in keybinds.ini next to the executable.\n"
    "Fullscreen = Alt+Return\n"
    "Reset = Ctrl+r\n"
    "Pause = Shift+p\n"
    "PauseDimmed = p\n"
    "Turbo = Tab\n"
    "WindowBigger = Ctrl+Up\n"
    "WindowSmaller = Ctrl+Down\n"
    "VolumeUp = Keypad +\n"
    "VolumeDown = Keypad -\n"
    "DisplayPerf = f\n"
    "ToggleRenderer = r\n"
    "SaveStateMenu = F11\n"
    "Rewind = F12\n"
    "Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n"
    "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10\n"
    "\n"
    "[GamepadMap]\n"
    "# Enable each player's gamepad slot. SDL_GameController-compatible\n"
    "# controllers (Xbox, PlayStation, Switch Pro, etc.) auto-detect\n"
    "# when plugged in. Set to false to force keyboard-only.\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = true\n"
    "\n"
    "# Default Xbox-layout mapping. Order matches kKeys_Controls:\n"
    "#   Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R\n"
    "# Edit + restart to rebind. Shoulder = L1/Lb (top), trigger = L2.\n"
    "Controls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";

void config_set_default_text(const char *title_text, int alt_hotkeys) {
    g_mod.title_default_text = title_text;
    g_mod.alt_hotkeys = alt_hotkeys;
}

const char *build_default_config_text(void) {
    if (g_mod.title_default_text) return g_mod.title_default_text;
    if (!g_mod.alt_hotkeys) return kDefaultConfigText;
    static const struct { const char *from, *to; } kAlt[] = {
        {"SaveStateMenu = F11\n", "SaveStateMenu = F7\n"},
        {"Rewind = F12\n", "Rewind = F8\n"},
        {"Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n",
         "Load = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n"}};
    std::string text(kDefaultConfigText);
    for (const auto &r : kAlt) {
        size_t at = text.find(r.from);
        if (at != std::string::npos) text.replace(at, std::strlen(r.from), r.to);
    }
    copy_text(g_mod.default_text, text.c_str());
    return g_mod.default_text;
}

// ---------------------------------------------------------------- writing

namespace {

struct ConfigRow {
    const char *section;
    const char *key;
    char value[600];
    bool written;
};

const char *bool01(int v) { return v ? "1" : "0"; }
const char *true_false(int v) { return v ? "true" : "false"; }

int build_rows(ConfigRow *rows) {
    static char kGamepadKeys[8][16], kSourceKeys[8][16];
    int n = 0;
    auto add = [&](const char *section, const char *key, const char *format, auto... args) {
        ConfigRow &r = rows[n++];
        r.section = section;
        r.key = key;
        std::snprintf(r.value, sizeof r.value, format, args...);
        r.written = false;
        return &r;
    };
    const HostConfig &c = g_config;
    static const char *const kAspect[] = {"4:3", "8:7", "1:1"};
    add("Graphics", "WindowScale", "%d", c.WindowScale ? c.WindowScale : 3);
    add("Graphics", "Fullscreen", "%d", c.Fullscreen);
    add("Graphics", "DisplayAspect", "%s", kAspect[c.DisplayAspect > 2 ? 0 : c.DisplayAspect]);
    add("Graphics", "OutputMethod", "%s",
        c.OutputMethod == OUTPUT_OPENGL         ? "OpenGL"
        : c.OutputMethod == OUTPUT_SDL_SOFTWARE ? "SDL-Software"
                                                : "SDL");
    add("Graphics", "LinearFiltering", "%s", bool01(c.LinearFiltering));
    add("Graphics", "Shader", "%s", c.Shader ? c.Shader : "");
    add("Graphics", "Widescreen", "%s", bool01(c.Widescreen));
    add("Sound", "EnableAudio", "%s", bool01(c.EnableAudio));
    add("Sound", "AudioFreq", "%d", c.AudioFreq);
    add("GamepadMap", "EnableGamepad1", "%s", true_false(c.EnableGamepad[0]));
    add("GamepadMap", "EnableGamepad2", "%s", true_false(c.EnableGamepad[1]));
    add("General", "SkipLauncher", "%s", bool01(c.SkipLauncher));
    add("GamepadMap", "GamepadDeadzone", "%d", c.GamepadDeadzone);
    add("Netplay", "PlayerName", "%s", c.PlayerName);
    add("Graphics", "FrameBlend", "%s", bool01(c.FrameBlend));
    add("Graphics", "VSync", "%s", c.VSync == VSYNC_ADAPTIVE ? "adaptive" : c.VSync != VSYNC_OFF ? "1" : "0");
    add("Graphics", "Renderer", "%s", c.Renderer[0] ? c.Renderer : "auto");
    add("General", "RunAhead", "%d", c.RunAhead);
    add("Sound", "Volume", "%d", c.Volume);
    // A source line is a choice, the player's (a file's line, the launcher's
    // answer); the built-in default is not one, and the launcher would take
    // a written default for one and switch the player's gamepad off.
    add("Controller", "SourceP1", "%d", c.SourceP[0])->written = !g_mod.source_explicit[0];
    add("Controller", "SourceP2", "%d", c.SourceP[1])->written = !g_mod.source_explicit[1];
    for (int p = 2; p < 8; p++) {
        std::snprintf(kGamepadKeys[p], sizeof kGamepadKeys[p], "EnableGamepad%d", p + 1);
        std::snprintf(kSourceKeys[p], sizeof kSourceKeys[p], "SourceP%d", p + 1);
        bool beyond = p >= g_mod.player_count;
        add("GamepadMap", kGamepadKeys[p], "%s", true_false(c.EnableGamepad[p]))->written = beyond;
        add("Controller", kSourceKeys[p], "%d", c.SourceP[p])->written = beyond || !g_mod.source_explicit[p];
    }
    add("Rewind", "Enabled", "%s", bool01(c.RewindEnabled))->written = !g_mod.rewind_rows;
    add("Rewind", "Depth", "%d", c.RewindDepth)->written = !g_mod.rewind_rows;
    add("Rewind", "Interval", "%d", c.RewindInterval)->written = !g_mod.rewind_rows;
    add("KeyMap", "VolumeUp", "%s", "Keypad +")->written = !g_mod.volume_keys_migrated;
    add("KeyMap", "VolumeDown", "%s", "Keypad -")->written = !g_mod.volume_keys_migrated;
    return n;
}

// The rows a write puts in the file: those built marked written stay out.
std::vector<SettingsRow> settings_rows(const ConfigRow *rows, int count) {
    std::vector<SettingsRow> out;
    for (int i = 0; i < count; i++)
        if (!rows[i].written)
            out.push_back(config_ini_row(rows[i].section, rows[i].key, rows[i].value));
    return out;
}

// Every row as built now, those marked written too.
std::vector<SettingsRow> built_rows() {
    ConfigRow rows[38];
    int count = build_rows(rows);
    for (int i = 0; i < count; i++) rows[i].written = false;
    return settings_rows(rows, count);
}

void take_config_baseline(const char *read) {
    ConfigRow rows[38];
    int count = build_rows(rows);
    // Rows built marked written now (rewind rows before the title offers
    // them, a source no line set) are in it too: one the run sets later
    // takes its line only where the file has none or this run changed it.
    g_mod.baseline = built_rows();
    g_mod.fill = settings_keys_absent(config_ini_format(), read ? read : "", g_mod.baseline);
    for (const std::string &key : g_mod.elsewhere) g_mod.fill.erase(key);
    g_mod.blank.clear();
    for (const SettingsRow &row : g_mod.baseline) {
        const SettingsRead line = settings_row_read(config_ini_format(), read ? read : "", row.key);
        if (!line.key.empty() && line.value.find_first_not_of(" \t") == std::string::npos &&
            !g_mod.elsewhere.count(row.key))
            g_mod.blank.insert(row.key);
    }
    // A value the load migrated is a change of this run: the file still
    // holds the former one, which the first write replaces. One it only
    // corrected for its own use stays as the player wrote it.
    std::set<std::string> changed;
    if (g_mod.deadzone_migrated) changed.insert("gamepaddeadzone");
    if (g_mod.volume_keys_migrated) changed.insert({"volumeup", "volumedown"});
    for (int i = 0; i < count; i++) {
        if (!changed.count(lower_text(rows[i].key))) continue;
        const std::string key = config_ini_row(rows[i].section, rows[i].key, "").key;
        if (g_mod.blank.count(key)) continue;
        std::erase_if(g_mod.baseline, [&](const SettingsRow &row) { return row.key == key; });
    }
}

// config.ini as the host writes it: a new section always after a blank line.
const SettingsFormat &host_format() {
    static const SettingsFormat kFormat = [] {
        SettingsFormat format = config_ini_format();
        format.gap = SettingsFormat::gap_before_always;
        return format;
    }();
    return kFormat;
}

struct ConfigEdit {
    const std::vector<SettingsRow> *base, *mine;
    const std::set<std::string> *fill;
    bool read_only;  // the file is read-only: it is kept as it is
    bool refused;    // a change was not written for that
};

// Merges this run's changed rows into the file as it is now (PlatformFileEdit).
int merge_rows(void *context, int, const char *data, size_t size, char **out_data, size_t *out_size) {
    ConfigEdit *edit = static_cast<ConfigEdit *>(context);
    std::string out;
    try {
        out = settings_merge(host_format(), std::string(data ? data : "", data ? size : 0), *edit->base, *edit->mine,
                             *edit->fill);
    } catch (const std::bad_alloc &) {
        fatal_error("memory allocation failed");
    }
    // A file its owner made read-only is not replaced by a writable one.
    if (edit->read_only && out != std::string(data ? data : "", data ? size : 0)) {
        edit->refused = true;
        return 0;
    }
    *out_data = malloc_copy(out);
    if (!*out_data) fatal_error("memory allocation failed");
    *out_size = out.size();
    return 1;
}

// The changes of a write, as the start's held lines show them ("set
// \"[Sound] Volume = 40\"; ...").
std::string changes_shown(const std::vector<SettingsRow> &base, const std::vector<SettingsRow> &mine) {
    std::string shown;
    for (const HeldChange &change : held_changes(host_format(), base, mine))
        shown += (shown.empty() ? "" : "; ") + held_change_shown(change);
    return shown;
}

// After a write: a change of this run to a row config.local.ini sets went
// into config.ini, which the next start reads before config.local.ini.
void say_local_overrides(const char *file, const std::vector<SettingsRow> &base, const std::vector<SettingsRow> &mine) {
    for (const HeldChange &change : held_changes(host_format(), base, mine)) {
        if (change.kind != HeldChange::set) continue;
        const std::string key = held_change_key(host_format(), change);
        auto local = g_mod.local_rows.find(key);
        if (local == g_mod.local_rows.end() || local->second == change.text || !g_mod.local_said.insert(key).second)
            continue;
        std::fprintf(stderr,
                     "[config] %s now holds \"%s\", but config.local.ini sets \"%s\" and is read after it, so the "
                     "next start uses config.local.ini's value; to keep this one, change it in config.local.ini\n",
                     file, change.text.c_str(), local->second.c_str());
    }
}

}  // namespace

// config.ini is changed, not replaced: the rows this run changed (against
// what it read or last wrote) are merged into the file as it is at write
// time, read, merged and renamed in one step under the lock every replace of
// the file takes, so what another copy or the player wrote since this run
// read the file stays (settings_merge.h says what a write keeps). A row
// built marked written (an unset player source, rewind rows of a title
// without rewind) is no row of this run's.
void WriteConfigFile(const char *path) {
    const char *file = path ? path : "config.ini";
    ConfigRow rows[38];
    int count = build_rows(rows);
    const std::vector<SettingsRow> mine = settings_rows(rows, count);
    std::vector<SettingsRow> base;
    for (const SettingsRow &row : g_mod.baseline)
        for (const SettingsRow &held : mine)
            if (held.key == row.key) base.push_back(row);
    ConfigEdit edit = {&base, &mine, &g_mod.fill, platform_file_read_only(file) != 0, false};
    // An unreadable file is left as it is: rewriting it from nothing would
    // throw away every setting it holds.
    int stage = 0;
    const int status = platform_update_file_atomic(file, 0, merge_rows, &edit, &stage);
    if (status == PLATFORM_FILE_OK && edit.refused) {
        // The change stays this run's (the baseline stays): a later write
        // puts it in once the file is writable again. Rows only filled in
        // are no change of the player's to name.
        const std::string shown = changes_shown(base, mine);
        if (!shown.empty())
            std::fprintf(stderr,
                         "Warning: %s is read-only, so this run's settings changes are not written to it (%s); make "
                         "it writable to keep them\n",
                         file, shown.c_str());
        return;
    }
    if (status != PLATFORM_FILE_OK) {
        char held[8400] = "";
        if (stage == PLATFORM_WRITE_HELD) {
            platform_write_held_line(file, held, sizeof held);
            platform_note_held_changes(host_format(), base, mine, true);
        }
        if (held[0]) std::fprintf(stderr, "Warning: %s\n", held);
        else std::fprintf(stderr, "Warning: unable to write config file %s\n", file);
        // The change kept whole is still this run's (the baseline stays):
        // the exit writes it again.
        if (held[0]) g_config.settings_dirty = 1;
        return;
    }
    platform_note_held_published(file, host_format(), base, mine, true);
    say_local_overrides(file, base, mine);
    // What the write left is the baseline now; a row it filled in is the
    // file's from here on, and one it found written meanwhile stays so. A
    // row this write did not carry (a source no one chose yet) is still
    // filled in by a later write.
    for (const SettingsRow &row : mine) {
        std::erase_if(g_mod.baseline, [&](const SettingsRow &was) { return was.key == row.key; });
        g_mod.fill.erase(row.key);
    }
    g_mod.baseline.insert(g_mod.baseline.end(), mine.begin(), mine.end());
}
