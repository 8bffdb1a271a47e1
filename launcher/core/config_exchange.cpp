// The launcher's config.ini keys and the in-place line editor. The import
// understands the host's own words (yes/no/on/off, VSync 2 = adaptive) and
// its comment rule ('#'), so a file the host wrote reads back unchanged; the
// export writes only what the user changed during the run.
#include "launcher/core/config_exchange.h"

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

#include "base/ini_reader.h"
#include "base/settings_merge.h"
#include "base/text.h"
#include "platform/held_notes.h"
#include "platform/platform_file.h"
#include "platform/settings_write.h"

namespace {

#define FIELD(name) offsetof(LauncherSettings, name), sizeof(((LauncherSettings *)0)->name)
#define CAP(name) offsetof(LauncherDescriptor, name)

bool is_snes_system(const LauncherDescriptor *d) {
    return d && d->system_display_name && !strcasecmp(d->system_display_name, "SUPER NINTENDO");
}

bool row_enabled(const LauncherConfigField &row, const LauncherDescriptor *d) {
    if (row.capability == CONFIG_ALWAYS) return true;
    int32_t flag;
    std::memcpy(&flag, reinterpret_cast<const char *>(d) + row.capability, sizeof flag);
    return flag != 0;
}

bool parse_int(const char *text, int min, int max, int *out) {
    if (!*text) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (*end || errno || v < min || v > max) return false;
    // strtol skips leading blanks; the value must use the whole text.
    if (std::isspace(static_cast<unsigned char>(*text))) return false;
    *out = static_cast<int>(v);
    return true;
}

bool word_in(const char *text, std::initializer_list<const char *> words) {
    for (const char *w : words)
        if (!strcasecmp(text, w)) return true;
    return false;
}

int32_t *int_field(const LauncherConfigField *row, LauncherSettings *s) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(s) + row->offset);
}

const int32_t *int_field(const LauncherConfigField *row, const LauncherSettings *s) {
    return reinterpret_cast<const int32_t *>(reinterpret_cast<const char *>(s) + row->offset);
}

const char *text_field(const LauncherConfigField *row, const LauncherSettings *s) {
    return reinterpret_cast<const char *>(s) + row->offset;
}

bool terminated_within(const char *text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

// Lines longer than the reader's 2048-byte buffer are skipped whole; '#' and
// ';' start a comment line.
const IniOptions kImportLines = {"#;", nullptr, nullptr, nullptr, 2047, 1};

struct Import {
    LauncherSettings *settings;
    const LauncherDescriptor *descriptor;
    std::string section;
};

int import_line(IniLine *line, void *context) {
    Import *in = static_cast<Import *>(context);
    if (line->kind == INI_LINE_SECTION) {
        in->section = ini_section_text(*line, "");
        if (in->section.size() > 63) in->section.resize(63);
        return 1;
    }
    if (line->kind != INI_LINE_TEXT || in->section.empty() || !ini_split_entry(line)) return 1;
    for (const LauncherConfigField &row : launcher_config_fields) {
        if (strcasecmp(row.section, in->section.c_str()) || strcasecmp(row.key, line->key)) continue;
        if (!row_enabled(row, in->descriptor)) break;
        // The host ends every value at '#'; other types also end at ';'.
        std::string value = line->value;
        size_t cut = row.type == CONFIG_TYPE_TEXT ? value.find('#') : value.find_first_of("#;");
        if (cut != std::string::npos) {
            value.resize(cut);
            trim(value);
        }
        launcher_config_field_parse(&row, value.c_str(), in->settings);
        break;
    }
    return 1;
}

void import_file(const char *path, LauncherSettings *settings, const LauncherDescriptor *descriptor) {
    char *data = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(path, 16u << 20, &data, &size) != PLATFORM_FILE_OK) return;
    Import in = {settings, descriptor, std::string()};
    ini_read(data, size, &kImportLines, import_line, &in);
    std::free(data);
}

std::string value_text(const LauncherConfigField &row, int v) {
    static const char *const kOutput[] = {"SDL", "SDL-Software", "OpenGL"};  // by LauncherOutputMethod
    static const char *const kAspect[] = {"4:3", "8:7", "1:1"};
    switch (row.type) {
    case CONFIG_TYPE_OUTPUT_METHOD: return kOutput[v];
    case CONFIG_TYPE_DISPLAY_ASPECT: return kAspect[v];
    case CONFIG_TYPE_VSYNC: return v == LAUNCHER_VSYNC_OFF ? "0" : v == LAUNCHER_VSYNC_ADAPTIVE ? "adaptive" : "1";
    default: return std::to_string(v);
    }
}


}  // namespace

const LauncherConfigField launcher_config_fields[LAUNCHER_CONFIG_FIELD_COUNT] = {
    {"Graphics", "WindowScale", FIELD(WindowScale), CONFIG_ALWAYS, CONFIG_TYPE_INTEGER, 1, 8},
    {"Graphics", "Fullscreen", FIELD(Fullscreen), CONFIG_ALWAYS, CONFIG_TYPE_INTEGER, 0, 2},
    {"Graphics", "IgnoreAspectRatio", FIELD(IgnoreAspectRatio), CONFIG_ALWAYS, CONFIG_TYPE_BOOLEAN, 0, 1},
    {"Graphics", "LinearFiltering", FIELD(LinearFiltering), CONFIG_ALWAYS, CONFIG_TYPE_BOOLEAN, 0, 1},
    {"Graphics", "OutputMethod", FIELD(OutputMethod), CONFIG_ALWAYS, CONFIG_TYPE_OUTPUT_METHOD, LAUNCHER_OUTPUT_SDL,
     LAUNCHER_OUTPUT_OPENGL},
    {"Graphics", "Shader", FIELD(Shader), CAP(shader_presets_offered), CONFIG_TYPE_TEXT, 0, 0},
    {"Graphics", "DisplayAspect", FIELD(DisplayAspect), CAP(display_aspect_row), CONFIG_TYPE_DISPLAY_ASPECT, 0, 2},
    {"Graphics", "FrameBlend", FIELD(FrameBlend), CAP(frame_blend_row), CONFIG_TYPE_BOOLEAN, 0, 1},
    {"Graphics", "VSync", FIELD(VSync), CAP(vsync_row), CONFIG_TYPE_VSYNC, LAUNCHER_VSYNC_ON, LAUNCHER_VSYNC_ADAPTIVE},
    {"Graphics", "Renderer", FIELD(Renderer), CAP(renderer_row), CONFIG_TYPE_TEXT, 0, 0},
    {"Sound", "EnableAudio", FIELD(EnableAudio), CONFIG_ALWAYS, CONFIG_TYPE_BOOLEAN, 0, 1},
    // The host opens its audio device at 11025..48000 Hz and uses another
    // rate in place of one outside; such a line keeps the rate the host
    // filled in, so the row shows the rate that will play.
    {"Sound", "AudioFreq", FIELD(AudioFreq), CONFIG_ALWAYS, CONFIG_TYPE_INTEGER, 11025, 48000},
    {"Sound", "Volume", FIELD(Volume), CONFIG_ALWAYS, CONFIG_TYPE_INTEGER, 0, 100},
    {"Sound", "Msu1Enabled", FIELD(Msu1Enabled), CAP(msu1_offered), CONFIG_TYPE_BOOLEAN, 0, 1},
    {"Sound", "Msu1Dir", FIELD(Msu1Dir), CAP(msu1_offered), CONFIG_TYPE_TEXT, 0, 0},
    {"General", "SkipLauncher", FIELD(SkipLauncher), CONFIG_ALWAYS, CONFIG_TYPE_BOOLEAN, 0, 1},
    {"General", "RunAhead", FIELD(RunAhead), CAP(run_ahead_row), CONFIG_TYPE_INTEGER, 0, 4},
    {"Rewind", "Enabled", FIELD(RewindEnabled), CAP(rewind_offered), CONFIG_TYPE_BOOLEAN, 0, 1},
    {"Rewind", "Depth", FIELD(RewindDepth), CAP(rewind_offered), CONFIG_TYPE_INTEGER, 1, 600},
    {"Rewind", "Interval", FIELD(RewindInterval), CAP(rewind_offered), CONFIG_TYPE_INTEGER, 1, 60},
    {"Controller", "SourceP1", offsetof(LauncherSettings, Source), 4, CONFIG_ALWAYS, CONFIG_TYPE_INTEGER, 0, 2},
    {"Controller", "SourceP2", offsetof(LauncherSettings, Source) + 4, 4, CONFIG_ALWAYS, CONFIG_TYPE_INTEGER, 0, 2},
    {"GamepadMap", "Deadzone", offsetof(LauncherSettings, Deadzone), 4, CONFIG_ALWAYS, CONFIG_TYPE_INTEGER, 0, 100},
    {"GamepadMap", "DeadzoneP2", offsetof(LauncherSettings, Deadzone) + 4, 4, CONFIG_ALWAYS, CONFIG_TYPE_INTEGER, 0, 100},
    {"Controller", "GuidP1", offsetof(LauncherSettings, Guid), 40, CONFIG_ALWAYS, CONFIG_TYPE_TEXT, 0, 0},
    {"Controller", "GuidP2", offsetof(LauncherSettings, Guid) + 40, 40, CONFIG_ALWAYS, CONFIG_TYPE_TEXT, 0, 0},
};

int launcher_config_field_parse(const LauncherConfigField *row, const char *value, LauncherSettings *settings) {
    if (!row || !value || !settings) return 0;
    int v = 0;
    switch (row->type) {
    case CONFIG_TYPE_TEXT: {
        size_t n = std::strlen(value);
        if (n >= row->size) return 0;
        std::memcpy(reinterpret_cast<char *>(settings) + row->offset, value, n + 1);
        return 1;
    }
    case CONFIG_TYPE_BOOLEAN:
        if (word_in(value, {"true", "yes", "on"})) v = 1;
        else if (word_in(value, {"false", "no", "off"})) v = 0;
        else if (!parse_int(value, row->min, row->max, &v)) return 0;
        break;
    case CONFIG_TYPE_INTEGER:
        if (!parse_int(value, row->min, row->max, &v)) return 0;
        break;
    case CONFIG_TYPE_OUTPUT_METHOD:
        if (!strcasecmp(value, "SDL")) v = LAUNCHER_OUTPUT_SDL;
        else if (!strcasecmp(value, "SDL-Software")) v = LAUNCHER_OUTPUT_SDL_SOFTWARE;
        else if (!strcasecmp(value, "OpenGL")) v = LAUNCHER_OUTPUT_OPENGL;
        else return 0;
        break;
    case CONFIG_TYPE_VSYNC:
        if (word_in(value, {"1", "true", "yes", "on"})) v = LAUNCHER_VSYNC_ON;
        else if (word_in(value, {"0", "false", "no", "off"})) v = LAUNCHER_VSYNC_OFF;
        else if (word_in(value, {"adaptive", "2"})) v = LAUNCHER_VSYNC_ADAPTIVE;
        else return 0;
        break;
    case CONFIG_TYPE_DISPLAY_ASPECT:
        if (word_in(value, {"4:3", "CRT", "0"})) v = 0;
        else if (word_in(value, {"8:7", "SquarePixels", "1"})) v = 1;
        else if (word_in(value, {"1:1", "SquareFrame", "2"})) v = 2;
        else return 0;
        break;
    default: return 0;
    }
    *int_field(row, settings) = v;
    return 1;
}

void config_ini_import(LauncherSettings *settings, const LauncherDescriptor *descriptor) {
    if (!settings || !is_snes_system(descriptor)) return;
    const char *path = descriptor->config_ini_path && *descriptor->config_ini_path ? descriptor->config_ini_path : "config.ini";
    import_file(path, settings, descriptor);
    // Later values win, as in the host's own reading order.
    import_file("config.local.ini", settings, descriptor);
}

void config_ini_export(const LauncherSettings *current, const LauncherSettings *baseline,
                       const LauncherDescriptor *descriptor) {
    if (!current || !baseline || !is_snes_system(descriptor)) return;
    const char *path = descriptor->config_ini_path && *descriptor->config_ini_path ? descriptor->config_ini_path : "config.ini";
    // Every changed row goes into one rewrite of the file.
    std::vector<std::string> texts;
    std::vector<const LauncherConfigField *> rows;
    for (const LauncherConfigField &row : launcher_config_fields) {
        if (!row_enabled(row, descriptor)) continue;
        if (row.type == CONFIG_TYPE_TEXT) {
            const char *now = text_field(&row, current), *before = text_field(&row, baseline);
            if (!terminated_within(now, row.size) || !terminated_within(before, row.size)) continue;
            if (!std::strcmp(now, before) || std::strpbrk(now, "\r\n")) continue;
            texts.push_back(now);
            rows.push_back(&row);
            continue;
        }
        int v = *int_field(&row, current);
        if (v == *int_field(&row, baseline) || v < row.min || v > row.max) continue;
        texts.push_back(value_text(row, v));
        rows.push_back(&row);
    }
    std::vector<IniValue> values;
    for (size_t i = 0; i < rows.size(); i++) values.push_back({rows[i]->section, rows[i]->key, texts[i].c_str()});
    for (int p = 0; p < 2; p++) {
        if (current->Source[p] == baseline->Source[p]) continue;
        values.push_back({"GamepadMap", p == 0 ? "EnableGamepad1" : "EnableGamepad2",
                          current->Source[p] == 2 ? "true" : "false"});
    }
    if (!values.empty()) ini_set_values(config_ini_format(), path, values.data(), (int)values.size());
}

const IniOptions config_ini_host_lines = {nullptr, "#", " \t", " \t\r\n", 0, 0};

namespace {

std::string lower_text(const std::string &text) {
    std::string out = text;
    for (char &c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}


// A line as the host's reader takes it: a row is "key = value" in a
// section; a commented-out key line ('#', blanks, the key, blanks, '=') is
// one that can be made live.
SettingsLine config_ini_line(IniLine &line, const std::string &section) {
    SettingsLine seen;
    if (line.kind == INI_LINE_SECTION) {
        // A line that names no section opens one whose keys the host skips:
        // its text (with its '[') is a name no row has.
        seen.kind = SettingsLine::section;
        seen.name = ini_section_text(line, line.text).substr(0, line.closed ? 63 : std::string::npos);
        return seen;
    }
    if (section.empty()) return seen;
    if (line.kind == INI_LINE_TEXT && ini_split_entry(&line)) {
        seen.kind = SettingsLine::row;
        seen.name = ini_row_key(section, line.key);
        return seen;
    }
    const std::string raw(line.raw, line.raw_length);
    const size_t hash = raw.find_first_not_of(" \t"), eq = raw.find('=');
    if (line.kind != INI_LINE_BLANK || hash == std::string::npos || raw[hash] != '#' || eq == std::string::npos)
        return seen;
    const size_t a = raw.find_first_not_of(" \t", hash + 1), b = raw.find_last_not_of(" \t", eq - 1);
    if (a >= eq || raw.find_first_of(" \t", a) < b) return seen;
    seen.kind = SettingsLine::commented_row;
    seen.name = ini_row_key(section, raw.substr(a, b - a + 1));
    return seen;
}

const SettingsFormat kConfigIni = {&config_ini_host_lines, config_ini_line, true, true, nullptr,
                                   SettingsFormat::gap_before, false};

}  // namespace

std::string ini_row_key(const std::string &section, const std::string &key) {
    return lower_text(section) + "\n" + lower_text(key);
}

const SettingsFormat &config_ini_format() { return kConfigIni; }

SettingsRow config_ini_row(const char *section, const char *key, const std::string &value) {
    return {ini_row_key(section, key), section, std::string(key) + " = " + value};
}

namespace {

// A key this process set, as text it owns.
struct HeldValue {
    std::string section, key, value;
};

// Per file, the keys whose write another copy held too long (and the
// file's format): they stay this run's change until a write of the file
// takes them.
struct HeldValues {
    const SettingsFormat *format;
    std::vector<HeldValue> values;
};
std::map<std::string, HeldValues> g_held_values;

// Adds a key to a batch; a key the batch has already takes the new value.
void batch_add(std::vector<HeldValue> &batch, const HeldValue &value) {
    for (HeldValue &v : batch)
        if (!strcasecmp(v.section.c_str(), value.section.c_str()) && !strcasecmp(v.key.c_str(), value.key.c_str())) {
            v.value = value.value;
            return;
        }
    batch.push_back(value);
}

struct BatchEdit {
    const SettingsFormat *format;
    const std::vector<SettingsRow> *rows;
    bool read;
    bool read_only;  // the file is read-only: it is kept as it is
    bool refused;    // a change was not written for that
};

// Sets every key of the batch in the file as it is now (PlatformFileEdit):
// the batch's rows, changed against no row, in one merge.
int set_lines(void *context, int status, const char *data, size_t size, char **out, size_t *out_size) {
    BatchEdit *batch = static_cast<BatchEdit *>(context);
    batch->read = true;
    const std::string text =
        settings_merge(*batch->format, status == PLATFORM_FILE_OK ? std::string(data, size) : "", {}, *batch->rows);
    // A file its owner made read-only is not replaced by a writable one.
    if (batch->read_only && status == PLATFORM_FILE_OK && text != std::string(data, size)) {
        batch->refused = true;
        return 0;
    }
    *out = malloc_copy(text);
    *out_size = text.size();
    return *out ? 1 : -1;
}

// One rewrite of the file with the batch, the keys still held for it
// first. A held write keeps the whole batch as this run's change.
int write_batch(const SettingsFormat &format, const std::string &path, const std::vector<HeldValue> &batch) {
    std::vector<HeldValue> all;
    auto held = g_held_values.find(path);
    if (held != g_held_values.end()) all = held->second.values;
    for (const HeldValue &v : batch) batch_add(all, v);
    if (all.empty()) return 1;
    std::vector<SettingsRow> rows;
    for (const HeldValue &v : all) rows.push_back(config_ini_row(v.section.c_str(), v.key.c_str(), v.value));
    BatchEdit edit = {&format, &rows, false, platform_file_read_only(path.c_str()) != 0, false};
    int stage = 0;
    const int status = platform_update_file_atomic(path.c_str(), 16u << 20, set_lines, &edit, &stage);
    if (status == PLATFORM_FILE_OK && edit.refused) {
        std::string shown;
        for (const HeldValue &v : all) shown += (shown.empty() ? "" : "; ") + ("[" + v.section + "] " + v.key + " = " + v.value);
        std::fprintf(stderr, "[launcher] %s is read-only, so this change is not written to it (%s); make it writable to "
                     "keep it\n", path.c_str(), shown.c_str());
        g_held_values.erase(path);
        return 0;
    }
    if (status == PLATFORM_FILE_OK) {
        g_held_values.erase(path);
        platform_note_held_published(path.c_str(), format, {}, rows, true);
        return 1;
    }
    if (stage == PLATFORM_WRITE_HELD) {
        g_held_values[path] = {&format, all};
        char line[8400];
        platform_write_held_line(path.c_str(), line, sizeof line);
        platform_note_held_changes(format, {}, rows, true);
        std::fprintf(stderr, "[launcher] %s\n", line);
    } else if (!edit.read)
        std::fprintf(stderr, "[launcher] Cannot open %s (%s); it is left unchanged\n", path.c_str(),
                     platform_file_status_text(status));
    return 0;
}

}  // namespace

// The read, the change and the rename are one step under the file's lock,
// so a key another copy set meanwhile is in the file this one changes. A
// file that exists but cannot be read is never replaced by one built
// without its lines.
int ini_set_value(const SettingsFormat &format, const char *path, const char *section, const char *key,
                  const char *value) {
    const IniValue one = {section, key, value};
    return ini_set_values(format, path, &one, 1);
}

int ini_set_values(const SettingsFormat &format, const char *path, const IniValue *values, int count) {
    if (!path || (!values && count > 0)) return 0;
    std::vector<HeldValue> batch;
    for (int i = 0; i < count; i++) {
        if (!values[i].section || !values[i].key) return 0;
        batch_add(batch, {values[i].section, values[i].key, values[i].value ? values[i].value : ""});
    }
    return write_batch(format, path, batch);
}

bool ini_held_value(const char *path, const char *section, const char *key, std::string *value) {
    auto held = path && section && key ? g_held_values.find(path) : g_held_values.end();
    if (held == g_held_values.end()) return false;
    for (const HeldValue &v : held->second.values)
        if (!strcasecmp(v.section.c_str(), section) && !strcasecmp(v.key.c_str(), key)) {
            if (value) *value = v.value;
            return true;
        }
    return false;
}

int ini_write_held(void) {
    std::vector<std::pair<std::string, const SettingsFormat *>> files;
    for (const auto &held : g_held_values) files.push_back({held.first, held.second.format});
    int left = 0;
    for (const auto &[path, format] : files) left += write_batch(*format, path, {}) ? 0 : 1;
    return left;
}

