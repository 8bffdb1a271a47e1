// input.ini: parsing, the d-pad repair, and the write that puts this run's
// changed rows into the file as it is at write time through the settings
// merge (settings_merge.h), keeping every other line. Only regular files are
// read; one that exists but cannot be read is kept untouched while the
// defaults serve.
#include "launcher/core/pad_binds.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/ini_reader.h"
#include "base/ini_unclosed.h"
#include "base/settings_merge.h"
#include "base/text.h"
#include "platform/held_notes.h"
#include "platform/platform_file.h"

namespace {

// Keeps controller bindings in a fixed array of stores, one per spec, each the parsed form of one
// input.ini. Lookups and changes go through pad_binds_load, which serves the store from memory
// while the path stays the same. Changes edit a pad in the store and then call save, which passes
// the store's baseline rows and its current rows to the settings merge. The merged text is parsed
// back into the store, so after a successful write the store, its baseline and the published file
// agree.
const char *const kPsxActions[] = {"up",     "down",    "left",    "right",    "triangle", "circle",
                                   "cross",  "square",  "l1",      "l2",       "r1",       "r2",
                                   "l3",     "r3",      "start",   "select",   "ls_up",    "ls_down",
                                   "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
// Runs parallel to kPsxActions: the entry at an index is the default source of the action at that
// index, as "up" with "dpup". Adding or moving an action means changing both arrays and the count
// in the spec.
const char *const kPsxSources[] = {"dpup",      "dpdown",     "dpleft",       "dpright", "y",       "b",
                                   "a",         "x",          "leftshoulder", "lefttrigger", "rightshoulder",
                                   "righttrigger", "leftstick", "rightstick", "start",   "back",    "lefty-",
                                   "lefty+",    "leftx-",     "leftx+",       "righty-", "righty+", "rightx-",
                                   "rightx+"};
// The null entry ends the list for file_has_marker.
const char *const kPsxMarkers[] = {"ls_", "rs_", nullptr};
// The [controller] rows are only header text to this code: parse_line files that section under
// OTHER and pad_line claims no rows in it, so the deadzone here is not the one a pad uses.
const char kPsxHeader[] =
    "; Morlisk input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

const char *const kN64Actions[] = {"a",         "b",          "z",        "start",      "dpad_up",  "dpad_down",
                                   "dpad_left", "dpad_right", "l",        "r",          "c_up",     "c_down",
                                   "c_left",    "c_right",    "stick_up", "stick_down", "stick_left", "stick_right"};
const char *const kN64Sources[] = {"a",      "b",       "lefttrigger+", "start",   "dpup",    "dpdown",
                                   "dpleft", "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                   "rightx-", "rightx+", "lefty-",      "lefty+",  "leftx-",  "leftx+"};
const char kN64Header[] =
    "; Draventh input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

// A slot is free while its spec is null. Stores stay at fixed addresses, which baseline_of relies
// on.
PadBindsStore g_stores[PZR_PAD_MAX_STORES];
// Specs whose lack of a store has already been reported. Once the eight places are taken, a
// further spec is reported on every call.
const PadBindsSpec *g_warned[8];

// Each store's rows as this run read or last wrote them (none when it read
// no file): a row that still equals its baseline is no change of this run,
// and a write leaves the file's line for it.
std::vector<SettingsRow> g_baselines[PZR_PAD_MAX_STORES];

// The index comes from pointer arithmetic, so s must point into g_stores; a copy of a store would
// have no baseline.
std::vector<SettingsRow> &baseline_of(const PadBindsStore *s) { return g_baselines[s - g_stores]; }

// Bounded copy cut at max_bytes, as the file's fields are.
std::string cut(const std::string &s, size_t max_bytes) { return s.size() > max_bytes ? s.substr(0, max_bytes) : s; }

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for a negative char, which bytes of 0x80 and
    // above can be.
    for (char &c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

void trim_start(std::string &s) {
    size_t a = 0;
    while (a < s.size() && std::isspace((unsigned char)s[a])) a++;
    s.erase(0, a);
}

// Names come from devices: control bytes would break the line structure.
std::string clean(const char *text) {
    std::string v = text ? text : "";
    // A newline in a name would otherwise start a new line in the file. Bytes from 0x80 up are
    // kept, so UTF-8 names survive.
    for (char &c : v)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = ' ';
    return v;
}

int action_count(const PadBindsSpec *spec) {
    // The store's maps hold PAD_BINDS_MAX_ACTIONS entries, so loops use this bounded count rather
    // than the spec's own number.
    int n = spec->action_count;
    return n < 0 ? 0 : n > PAD_BINDS_MAX_ACTIONS ? PAD_BINDS_MAX_ACTIONS : n;
}

const char *spec_default(const PadBindsSpec *spec, int action) {
    return spec->default_sources && spec->default_sources[action] ? spec->default_sources[action] : "";
}

int clamp_percent(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

const char *path_or_default(const char *path) { return path && *path ? path : "input.ini"; }

// The text up to the first comma, trimmed and lower-cased; "none" and
// "disabled" mean no source.
std::string first_source(const std::string &value) {
    // Without a comma, find gives npos and substr takes the whole value. " DpUp , a" ends up as
    // "dpup".
    std::string s = value.substr(0, value.find(','));
    trim(s);
    s = cut(lower(s), PAD_BINDS_SOURCE_BYTES - 1);
    // An empty string is how the store holds "no source"; rows_of writes it back as "none".
    return s == "none" || s == "disabled" ? "" : s;
}

int find_action(const PadBindsSpec *spec, const std::string &key) {
    // The same 31-byte cut as in pad_line, so the parser and the merge agree on which action a
    // long key means. Only the key is lower-cased, so a spec's action names must be lower case to
    // match.
    std::string k = cut(lower(key), 31);
    for (int a = 0; a < action_count(spec); a++)
        if (spec->action_names[a] && k == spec->action_names[a]) return a;
    return -1;
}

PadBindsPad *find_pad(PadBindsStore *s, const char *guid) {
    if (!guid || !*guid) return nullptr;
    for (PadBindsPad &p : s->pads)
        if (p.in_use && !strcasecmp(p.guid, guid)) return &p;
    return nullptr;
}

// Reads the file whole. 1 read, 0 missing, -1 exists but unreadable.
int read_text(const char *path, std::string *text) {
    char *data = nullptr;
    size_t size = 0;
    int status = platform_read_regular_file(path, 4u << 20, &data, &size);
    if (status == PLATFORM_FILE_MISSING) return 0;
    // Kept apart from a missing file because pad_binds_load creates a missing one but blocks
    // writing over one it could not read.
    if (status != PLATFORM_FILE_OK) {
        std::fprintf(stderr, "[pad_binds] Cannot open %s (%s); it is kept and the defaults are used\n", path,
                     platform_file_status_text(status));
        return -1;
    }
    // The buffer is this function's to release, so the text is copied out first; the explicit size
    // keeps the copy independent of a terminator.
    text->assign(data, size);
    std::free(data);
    return 1;
}

// Lines hold up to 255 bytes; '#' and ';' start comment lines.
const IniOptions kPadLines = {"#;", nullptr, nullptr, nullptr, 255, 0};

// State carried from line to line during one parse: the last section header decides how the
// entries after it are read. The pad pointer counts only while section is PAD.
struct Parse {
    PadBindsStore *s;
    enum { OTHER, MAPPING, GAMEPADS, PAD } section;
    PadBindsPad *pad;
};

// Called for each line by ini_read. It returns 1 for ignored lines too, so unknown sections and
// keys do not count as errors.
int parse_line(IniLine *line, void *context) {
    Parse *st = static_cast<Parse *>(context);
    PadBindsStore *s = st->s;
    const PadBindsSpec *spec = s->spec;
    if (line->kind == INI_LINE_SECTION) {
        std::string name = cut(lower(ini_section_text_unclosed(*line)), 95);
        st->section = Parse::OTHER;
        if (name == "mapping") {
            st->section = Parse::MAPPING;
        } else if (name == "gamepads") {
            st->section = Parse::GAMEPADS;
        } else if (name.compare(0, 8, "mapping.") == 0 && name.size() > 8) {
            // The prefix "mapping." is 8 characters, so "[mapping.03AB]" gives the guid "03ab",
            // while a bare "[mapping.]" has failed the size test. When no pad slot is free the
            // section turns into OTHER and its entries are skipped.
            st->pad = pad_binds_pad(s, cut(name.substr(8), 39).c_str());
            st->section = st->pad ? Parse::PAD : Parse::OTHER;
        }
        return 1;
    }
    if (line->kind != INI_LINE_TEXT || st->section == Parse::OTHER || !ini_split_entry(line)) return 1;
    std::string key = line->key, value = line->value;
    if (st->section == Parse::MAPPING) {
        int a = find_action(spec, key);
        if (a >= 0) copy_text(s->default_map[a], PAD_BINDS_SOURCE_BYTES, first_source(value).c_str());
    } else if (st->section == Parse::GAMEPADS) {
        // The key is the guid itself, so a pad listed here exists even without its own section. A
        // new pad copies default_map as it stands at this moment, before any [mapping] lines
        // further down.
        PadBindsPad *p = pad_binds_pad(s, cut(lower(key), 39).c_str());
        if (p) copy_text(p->name, cut(value, 63).c_str());
    } else {
        PadBindsPad *pad = st->pad;
        std::string k = lower(key);
        if (k == "deadzone") {
            // atoi gives 0 for text that is not a number, and the clamp turns 150 into 100.
            pad->deadzone = clamp_percent(std::atoi(value.c_str()));
        } else if (k == "name_custom") {
            pad->name_custom = std::atoi(value.c_str()) != 0;
        } else if (k == "name") {
            // Fills in only a missing name. The [gamepads] branch overwrites instead, so a name
            // given there wins whichever section comes first.
            if (!pad->name[0]) copy_text(pad->name, cut(value, 63).c_str());
        } else {
            int a = find_action(spec, key);
            if (a >= 0) copy_text(pad->sources[a], PAD_BINDS_SOURCE_BYTES, first_source(value).c_str());
        }
    }
    return 1;
}

void parse(PadBindsStore *s, const std::string &text) {
    // Starting in OTHER makes entries above the first section header ignored.
    Parse st = {s, Parse::OTHER, nullptr};
    ini_read(text.data(), text.size(), &kPadLines, parse_line, &st);
}

// Two d-pad directions bound to one d-pad source: the one that is not that
// source's own direction goes back to its default. True when one changed.
bool repair_dpad(const PadBindsSpec *spec, char (*entries)[PAD_BINDS_SOURCE_BYTES]) {
    bool changed = false;
    int first = spec->dpad_start, last = spec->dpad_start + spec->dpad_count;
    // A spec whose d-pad range does not fit its actions gets no repair, which keeps the indexes
    // below inside the map.
    if (first < 0 || last > action_count(spec)) return false;
    for (int i = first; i < last; i++) {
        // An unbound direction, or one already on its own default, has nothing to give back.
        if (!entries[i][0] || !std::strcmp(entries[i], spec_default(spec, i))) continue;
        for (int j = first; j < last; j++) {
            if (j == i) continue;
            const char *dj = spec_default(spec, j);
            // With up and down both on "dpdown", down owns that source, so up returns to "dpup". A
            // deliberate swap, up on "dpdown" and down on "dpup", is left alone because neither
            // direction holds its own default.
            if (!std::strcmp(entries[j], dj) && !std::strcmp(entries[i], dj)) {
                copy_text(entries[i], PAD_BINDS_SOURCE_BYTES, spec_default(spec, i));
                changed = true;
                break;
            }
        }
    }
    return changed;
}

bool file_has_marker(const std::vector<std::string> &lines, const char *const *markers) {
    for (const std::string &raw : lines) {
        std::string line = cut(raw, 255);
        // Indented keys count as markers too. The section is not looked at: one line starting with
        // a prefix anywhere in the file is enough.
        trim_start(line);
        for (const char *const *m = markers; *m; m++)
            if (line.compare(0, std::strlen(*m), *m) == 0) return true;
    }
    return false;
}

// input.ini's rows as the reader takes them: the actions of [mapping], the
// names of [gamepads] and the keys of each [mapping.<guid>], keyed by the
// section and the key in lower case, cut as the reader cuts them.
SettingsLine pad_line(IniLine &line, const std::string &section) {
    // Returned as it is for lines this code does not own, such as comments and foreign sections.
    SettingsLine seen;
    if (line.kind == INI_LINE_SECTION) {
        seen.kind = SettingsLine::section;
        seen.name = cut(lower(ini_section_text_unclosed(line)), 95);
        // Cuts the guid as parse_line does, so this name equals the "mapping." plus guid that
        // rows_of builds for the same pad.
        if (seen.name.compare(0, 8, "mapping.") == 0) seen.name = "mapping." + cut(seen.name.substr(8), 39);
        return seen;
    }
    bool ours = section == "mapping" || section == "gamepads" || section.compare(0, 8, "mapping.") == 0;
    if (!ours || line.kind != INI_LINE_TEXT || !ini_split_entry(&line)) return seen;
    seen.kind = SettingsLine::row;
    // Section and key are joined by a newline, which neither can contain since both come from
    // single lines: "mapping\nup" cannot be confused with another pair. Keys under [gamepads] are
    // guids and get the longer cut.
    seen.name = section + "\n" + cut(lower(line.key), section == "gamepads" ? 39 : 31);
    return seen;
}

// The store's rows: a key the file lacks read as the value the store holds.
std::vector<SettingsRow> rows_of(const PadBindsStore *s) {
    const PadBindsSpec *spec = s->spec;
    int width = spec->key_width;
    // Without a width from the spec, the column is at least 11, the length of "name_custom", and
    // grows with the longest action name. At 11, "b" is followed by ten padding spaces before " =
    // ".
    if (width <= 0) {
        width = 11;
        for (int a = 0; a < action_count(spec); a++) width = std::max(width, (int)std::strlen(spec->action_names[a]));
    }
    std::vector<SettingsRow> rows;
    char line[256];
    auto add = [&](const std::string &section, const char *key, const char *value) {
        std::snprintf(line, sizeof line, "%-*s = %s", width, key, value);
        // This identity must equal the one pad_line gives the same line in the file. That holds
        // because guids are stored in lower case and the action names are lower case.
        rows.push_back({section + "\n" + key, section, line});
    };
    // A pad without a name gets no [gamepads] row but still gets its own section below.
    for (const PadBindsPad &p : s->pads)
        if (p.in_use && p.name[0])
            rows.push_back({std::string("gamepads\n") + p.guid, "gamepads", std::string(p.guid) + " = " + clean(p.name)});
    // An unbound action is written as "none" rather than left out; a missing line would read back
    // as the default source.
    for (int a = 0; a < action_count(spec); a++)
        add("mapping", spec->action_names[a], s->default_map[a][0] ? s->default_map[a] : "none");
    for (const PadBindsPad &p : s->pads) {
        if (!p.in_use) continue;
        const std::string section = std::string("mapping.") + p.guid;
        add(section, "deadzone", std::to_string(clamp_percent(p.deadzone)).c_str());
        add(section, "name_custom", p.name_custom ? "1" : "0");
        for (int a = 0; a < action_count(spec); a++)
            add(section, spec->action_names[a], p.sources[a][0] ? p.sources[a] : "none");
    }
    return rows;
}

// The store as a file's text gives it: the defaults, then its lines.
void read_store(PadBindsStore *s, const std::string &text) {
    // Runs over the full array rather than the spec's count, so entries past the last action are
    // emptied as well.
    for (int a = 0; a < PAD_BINDS_MAX_ACTIONS; a++)
        copy_text(s->default_map[a], PAD_BINDS_SOURCE_BYTES, a < action_count(s->spec) ? spec_default(s->spec, a) : "");
    // The slots are refilled in the order the text names the pads. A PadBindsPad pointer taken
    // before a successful save may therefore stand for another pad afterwards.
    for (PadBindsPad &pad : s->pads) pad = PadBindsPad{};
    parse(s, text);
}

// Carries the store into the update callback and the merged text back out, so save can parse
// exactly what was written.
struct StoreEdit {
    PadBindsStore *store;
    std::string merged;  // the text the last edit made
};

// Applies the store's changes to input.ini as it is now (PlatformFileEdit);
// the merged file's store becomes this run's once it is published.
int merge_store(void *context, int status, const char *data, size_t size, char **out, size_t *out_size) {
    StoreEdit *edit = static_cast<StoreEdit *>(context);
    PadBindsStore *s = edit->store;
    // Works from the file's text at write time, not the text read at load. Without readable data
    // the merge starts from empty text.
    edit->merged = settings_merge(pad_binds_format(s->spec), status == PLATFORM_FILE_OK ? std::string(data, size) : "",
                                  baseline_of(s), rows_of(s));
    *out = malloc_copy(edit->merged);
    if (!*out) return -1;
    *out_size = edit->merged.size();
    return 1;
}

void save(PadBindsStore *s) {
    // Set when the file exists but could not be read. Changes then live only in memory until a
    // reload or another path clears the flag.
    if (s->blocked) return;
    // The changes a held write keeps are this run's before the merge makes
    // the file's rows the store's.
    const std::vector<SettingsRow> base = baseline_of(s), mine = rows_of(s);
    // Filled in by the update, to tell a held write from other failures. Only a held one is passed
    // on with its baseline and rows.
    int stage = 0;
    StoreEdit edit = {s, std::string()};
    if (platform_update_file_atomic(s->path, 4u << 20, merge_store, &edit, &stage) != PLATFORM_FILE_OK) {
        char held[8400] = "";
        if (stage == PLATFORM_WRITE_HELD) {
            platform_write_held_line(s->path, held, sizeof held);
            platform_note_held_changes(pad_binds_format(s->spec), base, mine);
        }
        if (held[0]) std::fprintf(stderr, "[pad_binds] %s\n", held);
        else std::fprintf(stderr, "[pad_binds] Cannot write %s\n", s->path);
        // The store and its baseline stay this run's own: what the held
        // write found in the file was never published by this run.
        return;
    }
    // Uses the copies taken at the top, since the next two statements replace both the store's
    // rows and its baseline.
    platform_note_held_published(s->path, pad_binds_format(s->spec), base, mine);
    // Brings in lines that others changed in the file as well as this run's. Taking the baseline
    // from the result means the next save starts with no differences.
    read_store(s, edit.merged);
    baseline_of(s) = rows_of(s);
}

// The store's pad for an operation that needs one (created when missing).
PadBindsPad *pad_for(const PadBindsSpec *spec, const char *path, const char *guid, PadBindsStore **store) {
    *store = pad_binds_load(spec, path);
    return *store && guid && *guid ? pad_binds_pad(*store, guid) : nullptr;
}

// Unlike pad_for, never creates a pad, so asking about an unknown guid does not add it to the
// store.
PadBindsPad *existing_pad(const PadBindsSpec *spec, const char *path, const char *guid) {
    PadBindsStore *s = pad_binds_load(spec, path);
    return s ? find_pad(s, guid) : nullptr;
}

}  // namespace

// Hands the merge the same line options the parser uses, so both split the file alike.
SettingsFormat pad_binds_format(const PadBindsSpec *spec) {
    return {&kPadLines, pad_line, true, false, spec->header_comment, SettingsFormat::gap_after, true};
}

extern "C" {

// The counts 24 and 18 are the lengths of the action and source arrays above and must change with
// them.
const PadBindsSpec pad_binds_psx_spec = {kPsxActions, kPsxSources, 24, 4, 10, 9, kPsxHeader, kPsxMarkers, 0};
const PadBindsSpec pad_binds_n64_spec = {kN64Actions, kN64Sources, 18, 4, 15, 0, kN64Header, nullptr, 4};

}

// Specs are matched by address, not by content, so a caller must pass the same object each time;
// an equal copy would take a second slot. Null comes back for a null spec or when the slots are
// used up.
PadBindsStore *pad_binds_store_for(const PadBindsSpec *spec) {
    if (!spec) return nullptr;
    for (PadBindsStore &s : g_stores)
        if (s.spec == spec) return &s;
    for (PadBindsStore &s : g_stores)
        if (!s.spec) {
            s = PadBindsStore{};
            s.spec = spec;
            return &s;
        }
    for (const PadBindsSpec *&w : g_warned) {
        if (w == spec) return nullptr;
        if (!w) {
            w = spec;
            break;
        }
    }
    std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise PZR_PAD_MAX_STORES\n", (const void *)spec);
    return nullptr;
}

PadBindsStore *pad_binds_load(const PadBindsSpec *spec, const char *path) {
    PadBindsStore *s = pad_binds_store_for(spec);
    if (!s) return nullptr;
    const char *p = path_or_default(path);
    // Edits made to the file by others are not noticed here; they come in with pad_binds_reload or
    // the next successful save. A spec has one store, so another path replaces its contents.
    if (s->loaded && !std::strcmp(s->path, p)) return s;
    copy_text(s->path, p);
    s->blocked = 0;
    std::string text;
    int read = read_text(s->path, &text);
    read_store(s, read > 0 ? text : std::string());
    // Counts as loaded so that later calls do not retry the read, and returns before the repair
    // and the save.
    if (read < 0) {
        s->blocked = 1;
        s->loaded = 1;
        return s;
    }
    // A file of an older layout (no marker line) is written as if none had
    // been read: every row goes in.
    const bool old_layout = spec->marker_prefixes && !file_has_marker(split_lines(text), spec->marker_prefixes);
    // Must come before the repair: a baseline taken after it would already hold the repaired
    // entries, and the merge would see no change to write. An empty baseline makes all rows count
    // as changes.
    baseline_of(s) = read > 0 && !old_layout ? rows_of(s) : std::vector<SettingsRow>();
    // The repair below is this run's change.
    bool repaired = repair_dpad(spec, s->default_map);
    for (PadBindsPad &pad : s->pads)
        if (pad.in_use) repaired |= repair_dpad(spec, pad.sources);
    // A file that was read, has the current layout and needed no repair is not written by loading
    // it.
    if (read == 0 || repaired || old_layout) save(s);
    s->loaded = 1;
    return s;
}

PadBindsStore *pad_binds_reload(const PadBindsSpec *spec, const char *path) {
    PadBindsStore *s = pad_binds_store_for(spec);
    if (!s) return nullptr;
    // Dropping the flag forces a fresh read, which also discards changes that a failed save left
    // only in memory.
    s->loaded = 0;
    return pad_binds_load(spec, path);
}

// Finds the pad or takes the first free slot for it. A new pad is only in memory until a caller
// saves, and null means an empty guid or no free slot.
PadBindsPad *pad_binds_pad(PadBindsStore *store, const char *guid) {
    if (!store || !guid || !*guid) return nullptr;
    if (PadBindsPad *p = find_pad(store, guid)) return p;
    for (PadBindsPad &p : store->pads) {
        if (p.in_use) continue;
        p = PadBindsPad{};
        p.in_use = 1;
        copy_text(p.guid, lower(guid).c_str());
        p.deadzone = clamp_percent(store->spec->default_deadzone);
        // A new pad starts from the store's default map; an entry that is empty there falls back
        // to the spec's built-in source.
        for (int a = 0; a < action_count(store->spec); a++)
            copy_text(p.sources[a], PAD_BINDS_SOURCE_BYTES,
                      store->default_map[a][0] ? store->default_map[a] : spec_default(store->spec, a));
        return &p;
    }
    return nullptr;
}

// An unknown pad gets the spec's default, and a null spec gives 0.
int pad_binds_deadzone(const PadBindsSpec *spec, const char *path, const char *guid) {
    PadBindsPad *p = existing_pad(spec, path, guid);
    if (p) return clamp_percent(p->deadzone);
    return spec ? clamp_percent(spec->default_deadzone) : 0;
}

void pad_binds_forget(const PadBindsSpec *spec, const char *path, const char *guid) {
    PadBindsStore *s = pad_binds_load(spec, path);
    PadBindsPad *p = s ? find_pad(s, guid) : nullptr;
    if (!p) return;
    *p = PadBindsPad{};
    // The pad's rows are still in the baseline but no longer among the current rows, and the merge
    // learns of the removal from that difference.
    save(s);
}

int pad_binds_known_count(const PadBindsSpec *spec, const char *path) {
    PadBindsStore *s = pad_binds_load(spec, path);
    int n = 0;
    if (s)
        for (const PadBindsPad &p : s->pads) n += p.in_use != 0;
    return n;
}

int pad_binds_known_at(const PadBindsSpec *spec, const char *path, int index, char *guid, size_t guid_size, char *name,
                       size_t name_size) {
    PadBindsStore *s = pad_binds_load(spec, path);
    if (!s || index < 0) return 0;
    for (const PadBindsPad &p : s->pads) {
        // The index counts down only on used slots, because the first test skips the free ones.
        // With index 1 the first used pad is passed over and the second is returned.
        if (!p.in_use || index-- > 0) continue;
        copy_text(guid, guid_size, p.guid);
        size_t n = std::strlen(p.guid);
        // "Gamepad" is treated as no name at all. A 32-character guid then shows its last 8
        // characters, from offset 24, so that unnamed pads can be told apart.
        if (p.name[0] && std::strcmp(p.name, "Gamepad"))
            copy_text(name, name_size, p.name);
        else if (n < 8)
            copy_text(name, name_size, "Controller");
        else if (name && name_size)
            std::snprintf(name, name_size, "Controller \xE2\x80\xA6%s", p.guid + n - 8);
        return 1;
    }
    return 0;
}

void pad_binds_source_label(const PadBindsSpec *spec, const char *path, const char *guid, int action, char *out,
                            size_t size) {
    PadBindsStore *s = pad_binds_load(spec, path);
    if (!s || action < 0 || action >= action_count(spec)) return copy_text(out, size, "(unbound)");
    // The pad's own source comes first, then the store's default map, then the spec. An action
    // unbound on the pad thus shows the fallback source, and "(unbound)" appears only when all
    // three are empty.
    PadBindsPad *p = find_pad(s, guid);
    const char *text = p && p->sources[action][0] ? p->sources[action]
                       : s->default_map[action][0] ? s->default_map[action]
                                                   : spec_default(spec, action);
    copy_text(out, size, *text ? text : "(unbound)");
}

void pad_binds_pad_name(const PadBindsSpec *spec, const char *path, const char *guid, char *out, size_t size) {
    PadBindsPad *p = existing_pad(spec, path, guid);
    copy_text(out, size, p ? p->name : "");
}

int pad_binds_name_is_custom(const PadBindsSpec *spec, const char *path, const char *guid) {
    PadBindsPad *p = existing_pad(spec, path, guid);
    return p && p->name_custom;
}

void pad_binds_remember_pad(const PadBindsSpec *spec, const char *path, const char *guid, const char *name,
                            int deadzone) {
    PadBindsStore *s = nullptr;
    PadBindsPad *p = pad_for(spec, path, guid, &s);
    if (!p) return;
    // A name the user chose is not replaced by the device's, unless the custom flag is set on an
    // empty name.
    if (name && *name && std::strcmp(name, "Gamepad") && (!p->name_custom || !p->name[0]))
        copy_text(p->name, name);
    // A negative value leaves the pad's deadzone as it is.
    if (deadzone >= 0) p->deadzone = deadzone > 100 ? 100 : deadzone;
    save(s);
}

void pad_binds_rename(const PadBindsSpec *spec, const char *path, const char *guid, const char *name) {
    PadBindsStore *s = nullptr;
    PadBindsPad *p = pad_for(spec, path, guid, &s);
    if (!p) return;
    copy_text(p->name, name);
    // Stops pad_binds_remember_pad from putting the device's name back.
    p->name_custom = 1;
    save(s);
}

void pad_binds_reset_pad(const PadBindsSpec *spec, const char *path, const char *guid) {
    PadBindsStore *s = nullptr;
    PadBindsPad *p = pad_for(spec, path, guid, &s);
    if (!p) return;
    // Goes back to the spec's sources, not to the file's [mapping] entries. The name and deadzone
    // stay.
    for (int a = 0; a < action_count(spec); a++) copy_text(p->sources[a], PAD_BINDS_SOURCE_BYTES, spec_default(spec, a));
    save(s);
}

void pad_binds_set_profile(const PadBindsSpec *spec, const char *path, const char *guid, const char *name, int custom,
                           int deadzone) {
    PadBindsStore *s = nullptr;
    PadBindsPad *p = pad_for(spec, path, guid, &s);
    if (!p) return;
    if (name && *name) copy_text(p->name, name);
    p->name_custom = custom != 0;
    // Here a negative value selects the spec's default, whereas pad_binds_remember_pad takes it as
    // no change.
    p->deadzone = deadzone < 0 ? clamp_percent(spec->default_deadzone) : deadzone > 100 ? 100 : deadzone;
    save(s);
}

void pad_binds_set_source(const PadBindsSpec *spec, const char *path, const char *guid, int action, int type, int code,
                          int direction) {
    // Checked before the load, so a bad action neither adds a pad nor writes the file.
    if (!spec || action < 0 || action >= action_count(spec)) return;
    PadBindsStore *s = nullptr;
    PadBindsPad *p = pad_for(spec, path, guid, &s);
    if (!p) return;
    // Stays empty for a type other than 1 or 2 and for a button SDL has no name for, which unbinds
    // the action.
    char source[PAD_BINDS_SOURCE_BYTES] = "";
    if (type == 1) {
        const char *name = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)code);
        copy_text(source, name ? name : "");
    } else if (type == 2) {
        const char *name = SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)code);
        // The left stick's horizontal axis with direction -1 gives "leftx-"; direction 0 counts as
        // positive.
        std::snprintf(source, sizeof source, "%s%c", name && *name ? name : "axis", direction >= 0 ? '+' : '-');
    }
    copy_text(p->sources[action], PAD_BINDS_SOURCE_BYTES, source);
    save(s);
}

void controls_path_beside(const char *path, const char *file_name, char *out, size_t size) {
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    const char *back = path ? std::strrchr(path, '\\') : nullptr;
    // With both kinds of separator present the later one wins, so "a/b\c" is split after the
    // backslash.
    const char *sep = slash && back ? (slash > back ? slash : back) : slash ? slash : back;
    if (!out || !size) return;
    if (!sep) return copy_text(out, size, file_name);
    // The length includes the separator: for "/opt/g/rom" it is 7, which keeps "/opt/g/" ahead of
    // the file name.
    std::snprintf(out, size, "%.*s%s", (int)(sep - path + 1), path, file_name ? file_name : "");
}

void pad_binds_reset_for_test(void) {
    // g_baselines can stay, because a load sets the store's baseline before any save that is not
    // blocked.
    for (PadBindsStore &s : g_stores) s = PadBindsStore{};
    for (const PadBindsSpec *&w : g_warned) w = nullptr;
}
