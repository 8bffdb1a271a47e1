// Every settings writer over generated cases: a file in a hand-written shape
// (rows absent, keys twice, sections twice, comments before, after and
// inside, a byte-order mark, CRLF), read by this run; random changes by this
// run; random changes by another copy and by the player between this run's
// read and its write; then this run's write. Each result is checked against
// the rule of settings_merge.h by a plain model of the file's reader, never
// by the program's own decision:
// - a row this run changed reads back as this run's value (or absent, when
//   removed), and the program's own next read returns it;
// - a row this run did not change reads as the file had it at write time;
//   one the file had at the read and lost since stays absent; one the file
//   lacked then and lacks still stays absent or is filled in with the value
//   an absent row reads as;
// - the file's byte-order mark, its notes and lines of keys no writer knows
//   stay, in their order;
// - where a writer can write without a change (moderation.ini), such a write
//   of the result reads as the result, and a second one leaves it byte for
//   byte.
// TALVEX_GEN_SEED picks the seed (else the time), TALVEX_GEN_CASES the
// number of cases per writer (else 30); the seed is printed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "host/config.h"
#include "host/held_files.h"
#include "host/launcher_bridge.h"
#include "launcher/core/config_exchange.h"
#include "launcher/core/default_keys.h"
#include "launcher/core/keybinds_file.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/netplay_model.h"
#include "launcher/core/pad_binds.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/netplay.h"
#include "mods/mod_state.h"
#include "platform/platform_file.h"
#include "support/spawn.h"
#include "support/temp_work_dir.h"
#include "support/test_files.h"

namespace {

using Values = std::map<std::string, std::string>;  // "section\nkey" -> value
using Rng = std::mt19937;

int pick(Rng &rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
bool chance(Rng &rng, int percent) { return pick(rng, 100) < percent; }
template <typename T> const T &one_of(Rng &rng, const std::vector<T> &items) { return items[(size_t)pick(rng, (int)items.size())]; }

std::string key_of(const std::string &section, const std::string &name) { return section + "\n" + name; }
std::string name_of(const std::string &key) { return key.substr(key.find('\n') + 1); }

std::string trimmed(const std::string &text, const char *blanks = " \t\r") {
    const size_t a = text.find_first_not_of(blanks);
    if (a == std::string::npos) return "";
    return text.substr(a, text.find_last_not_of(blanks) - a + 1);
}

std::string lower(std::string text) {
    for (char &c : text) c = (char)std::tolower((unsigned char)c);
    return text;
}

const char kMark[] = "\xEF\xBB\xBF";

// The lines of a text, a byte-order mark and each line's CR dropped.
std::vector<std::string> lines_of(std::string text) {
    if (text.compare(0, 3, kMark) == 0) text.erase(0, 3);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// ---- A plain model of an INI reader.

struct IniModel {
    const char *comments;         // a trimmed line starting with one of these is a comment
    bool last_wins;               // else the first line of a key wins
    bool fold_case;               // section and key names compare ignoring case
    const char *separator;        // how a generated line joins key and value
    bool trims;                   // key and value are trimmed
    const char *cut;              // any of these ends a line's text ("" none)
    std::vector<std::string> sections;  // the sections whose keys are rows
};

Values read_ini(const IniModel &model, const std::string &text) {
    Values out;
    std::string section;
    bool known = std::find(model.sections.begin(), model.sections.end(), "") != model.sections.end();
    for (const std::string &raw : lines_of(text)) {
        const std::string text_part = raw.substr(0, raw.find_first_of(model.cut));
        const std::string line = model.trims ? trimmed(text_part) : text_part;
        if (line.empty() || std::strchr(model.comments, line[0])) continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            section = trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            if (model.fold_case) section = lower(section);
            known = false;
            for (const std::string &s : model.sections) known |= (model.fold_case ? lower(s) : s) == section;
            continue;
        }
        const size_t eq = line.find('=');
        if (!known || eq == std::string::npos) continue;
        std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        if (model.trims) {
            name = trimmed(name);
            value = trimmed(value);
        }
        if (model.fold_case) name = lower(name);
        const std::string key = key_of(section, name);
        if (model.last_wins || !out.count(key)) out[key] = value;
    }
    return out;
}

// ---- One writer: its file, its keys, how this run changes them.

struct Key {
    std::string section, name;
    std::vector<std::string> values;  // what a line of it may hold
    std::string absent;                // what a run reads where the file lacks it ("" none)
    bool by_this_run = true;           // this run may change it (else only copies and the player do)
};

struct Writer {
    std::string name, file;
    IniModel model = {"", false, false, " = ", true, "", {}};
    std::vector<Key> keys;
    // Shapes the writer's reader takes: keys twice, sections twice,
    // commented-out key lines, a byte-order mark.
    bool duplicates = true, mark = true, commented_keys = true;
    // Whether the result keeps the file's other lines (state.toml is
    // written in one layout of its own).
    bool keeps_lines = true;
    // Reads the file as this run.
    std::function<void()> read;
    // This run's change of one key to a value ("" with can_remove: removed);
    // the run may change several before it writes.
    std::function<void(const Key &, const std::string &)> change;
    bool can_remove = false;
    // Every change is the player's command, written whatever the run read
    // (update.ini's tool reads no baseline).
    bool sets_are_changes = false;
    // Writes this run's changes (after every change when write_each).
    std::function<void()> write;
    bool write_each = false;
    // A run that reads the file and writes it without a change (null: none
    // checked): the file it writes reads as the one it read, and a second
    // such run leaves it byte for byte.
    std::function<void()> rewrite;
    // The value the program's own next read gives for a key ("" absent).
    std::function<std::string(const Key &)> read_back;
    // The file's text in the model's terms (state.toml is no INI file).
    std::function<Values(const std::string &)> values_of;
    // Generated file text for the values (state.toml has its own).
    std::function<std::string(Rng &, const Values &)> text_of;
    // Another copy's or the player's change of the file's text.
    std::function<std::string(Rng &, const std::string &)> edit;
    // Whether another copy holding the file's lock too long makes a write
    // keep its bytes in a held file instead.
    bool holds = false;
    // Whether a write that reached the file makes the file's rows what the
    // run holds (and so its baseline): a writer that shows the player the
    // file as its last write left it (input.ini's pads, moderation.ini's
    // lists).
    bool takes_file = false;
    // An in-game launcher visit: the settings handed to the launcher's
    // records and back, which writes the file; with a key, the player
    // changes it there to the value.
    std::function<void(const Key *, const std::string &)> visit;
    std::vector<std::string> visit_changes;  // the keys a visit may change
};

std::string norm(const Writer &w, const Key &k) {
    return w.model.fold_case ? key_of(lower(k.section), lower(k.name)) : key_of(k.section, k.name);
}

// A line of a key, as a player writes it.
std::string ini_line(const Writer &w, const std::string &name, const std::string &value) {
    return name + w.model.separator + value;
}

// An INI text holding the values, in a shape a player may give it: the keys
// of a section spread over two instances of it, a key written twice (the
// line the reader takes holding the value), commented-out lines of a key,
// notes, blank lines, unknown keys, a comment after a value (where the
// reader ends a line's text at one) or after a section's name, a
// byte-order mark, CRLF.
std::string ini_text(const Writer &w, Rng &rng, const Values &values) {
    struct Part {
        std::string section;
        std::vector<std::string> lines;
    };
    std::vector<Part> parts;
    std::vector<std::string> sections;
    for (const Key &k : w.keys)
        if (std::find(sections.begin(), sections.end(), k.section) == sections.end()) sections.push_back(k.section);
    const std::string note = w.model.comments[0] ? std::string(1, w.model.comments[0]) : "";
    for (const std::string &section : sections) {
        Part first{section, {}}, second{section, {}};
        const bool twice = w.duplicates && chance(rng, 30);
        for (const Key &k : w.keys) {
            if (k.section != section) continue;
            Part &part = twice && chance(rng, 50) ? second : first;
            if (!note.empty() && chance(rng, 20)) part.lines.push_back(note + " about " + k.name);
            if (w.commented_keys && !note.empty() && chance(rng, 15))
                part.lines.push_back(note + ini_line(w, k.name, one_of(rng, k.values)));
            auto it = values.find(norm(w, k));
            if (it == values.end()) continue;
            const std::string other = ini_line(w, k.name, one_of(rng, k.values));
            const bool doubled = w.duplicates && chance(rng, 25);
            if (doubled && !w.model.last_wins) part.lines.push_back(ini_line(w, k.name, it->second));
            if (doubled) part.lines.push_back(other);
            const std::string comment = *w.model.cut && chance(rng, 20) ? std::string(" ") + w.model.cut[0] + " mine" : "";
            if (!doubled || w.model.last_wins) part.lines.push_back(ini_line(w, k.name, it->second) + comment);
            if (chance(rng, 10)) part.lines.push_back("");
        }
        if (!note.empty() && chance(rng, 20)) first.lines.push_back(note + " end of " + section);
        if (chance(rng, 15)) first.lines.push_back(ini_line(w, "Unknown" + std::to_string(pick(rng, 9)), "1"));
        parts.push_back(first);
        if (twice) parts.push_back(second);
    }
    // Two instances of a section: the second may come after other sections.
    for (size_t i = 0; i + 1 < parts.size(); i++)
        if (parts[i].section == parts[i + 1].section && chance(rng, 50) && i + 2 < parts.size())
            std::swap(parts[i + 1], parts[i + 2]);
    std::vector<std::string> lines;
    if (!note.empty() && chance(rng, 40)) lines.push_back(note + " settings written by hand");
    for (const Part &part : parts) {
        // A section line may carry a note after its name.
        const std::string after = !note.empty() && chance(rng, 20) ? " " + note + " " + part.section + " settings" : "";
        if (!part.section.empty()) lines.push_back("[" + part.section + "]" + after);
        lines.insert(lines.end(), part.lines.begin(), part.lines.end());
        if (chance(rng, 50)) lines.push_back("");
    }
    if (!note.empty() && chance(rng, 30)) lines.push_back(note + " the end");
    const std::string end = chance(rng, 25) ? "\r\n" : "\n";
    std::string text = w.mark && chance(rng, 20) ? kMark : "";
    for (const std::string &line : lines) text += line + end;
    return text;
}

// Where the key's live lines are in the text (line indexes), and where its
// sections' instances end (the index after each instance's last line).
struct Found {
    std::vector<size_t> live;
    std::vector<size_t> section_ends;
};

Found find_key(const Writer &w, const std::vector<std::string> &lines, const Key &k) {
    Found found;
    bool in = k.section.empty();
    auto same = [&](const std::string &a, const std::string &b) { return w.model.fold_case ? lower(a) == lower(b) : a == b; };
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string line = w.model.trims ? trimmed(lines[i]) : lines[i];
        if (!line.empty() && line[0] == '[') {
            if (in) found.section_ends.push_back(i);
            const size_t close = line.find(']');
            in = same(trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), k.section);
            continue;
        }
        if (!in || line.empty() || std::strchr(w.model.comments, line[0])) continue;
        const size_t eq = line.find('=');
        if (eq != std::string::npos && same(w.model.trims ? trimmed(line.substr(0, eq)) : line.substr(0, eq), k.name))
            found.live.push_back(i);
    }
    if (in) found.section_ends.push_back(lines.size());
    return found;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

// Another copy's write or the player's hand: one key set, added twice,
// removed, or a note added; the text keeps its shape otherwise.
std::string ini_edit(const Writer &w, Rng &rng, const std::string &text) {
    const bool mark = text.compare(0, 3, kMark) == 0;
    std::vector<std::string> lines = lines_of(text);
    const Key &k = one_of(rng, w.keys);
    const Found found = find_key(w, lines, k);
    const std::string line = ini_line(w, k.name, one_of(rng, k.values));
    switch (pick(rng, 4)) {
    case 0:  // set, as a copy's merge does: the line the reader takes, else a new one
        if (!found.live.empty()) {
            lines[w.model.last_wins ? found.live.back() : found.live.front()] = line;
            break;
        }
        [[fallthrough]];
    case 1:  // the player adds a line at the end of the section (or a new section)
        if (!w.duplicates && !found.live.empty()) {
            lines[found.live.front()] = line;
        } else if (!found.section_ends.empty()) {
            lines.insert(lines.begin() + (long)found.section_ends.front(), line);
        } else {
            lines.push_back("[" + k.section + "]");
            lines.push_back(line);
        }
        break;
    case 2:  // removed by hand
        for (size_t i = found.live.size(); i-- > 0;) lines.erase(lines.begin() + (long)found.live[i]);
        break;
    default:  // a note
        if (w.model.comments[0]) lines.insert(lines.begin() + (long)pick(rng, (int)lines.size() + 1),
                                              std::string(1, w.model.comments[0]) + " edited meanwhile");
    }
    return (mark ? kMark : "") + joined(lines);
}

// ---- The writers.

const IniModel kConfigModel = {"#", true, true, " = ", true, "#", {"Graphics", "Sound", "General"}};

std::vector<Key> config_keys() {
    return {{"Graphics", "WindowScale", {"1", "2", "3", "4", "5"}, "3"},
            {"Graphics", "FrameBlend", {"0", "1"}, "0"},
            {"Sound", "Volume", {"50", "80", "95", "100"}, "100"},
            {"General", "RunAhead", {"0", "1", "2", "4"}, "0"}};
}

int config_field(const std::string &name) {
    const HostConfig &c = g_config;
    if (name == "WindowScale") return c.WindowScale;
    if (name == "FrameBlend") return c.FrameBlend;
    if (name == "Volume") return c.Volume;
    if (name == "SourceP1") return c.SourceP[0];
    if (name == "SourceP2") return c.SourceP[1];
    return c.RunAhead;
}

Writer host_config_writer() {
    Writer w;
    w.name = "config.ini by the game";
    w.file = "config.ini";
    w.model = kConfigModel;
    w.keys = config_keys();
    w.read = [] {
        config_set_player_count(2);
        testing::internal::CaptureStderr();
        config_load("config.ini");
        testing::internal::GetCapturedStderr();
    };
    w.change = [](const Key &k, const std::string &value) {
        const int v = std::atoi(value.c_str());
        if (k.name == "WindowScale") g_config.WindowScale = (uint8_t)v;
        if (k.name == "FrameBlend") g_config.FrameBlend = (uint8_t)v;
        if (k.name == "Volume") g_config.Volume = v;
        if (k.name == "RunAhead") g_config.RunAhead = v;
    };
    w.write = [] {
        testing::internal::CaptureStderr();
        WriteConfigFile("config.ini");
        testing::internal::GetCapturedStderr();
    };
    w.read_back = [read = w.read](const Key &k) {
        read();
        return std::to_string(config_field(k.name));
    };
    return w;
}

// The launcher's settings and its descriptor, as the launcher fills them
// before it reads config.ini.
struct LauncherRecords {
    LauncherSettings settings{};
    LauncherDescriptor descriptor{};
    LauncherSettings baseline{};
};

Writer launcher_config_writer() {
    auto records = std::make_shared<LauncherRecords>();
    Writer w;
    w.name = "config.ini by the launcher";
    w.file = "config.ini";
    w.model = kConfigModel;
    w.keys = config_keys();
    w.keys[0].values = {"1", "2", "3", "4", "5"};
    auto field = [](LauncherSettings &s, const std::string &name) -> int32_t & {
        return name == "WindowScale" ? s.WindowScale : name == "FrameBlend" ? s.FrameBlend
                                     : name == "Volume"    ? s.Volume
                                                           : s.RunAhead;
    };
    w.read = [records, field] {
        LauncherRecords &r = *records;
        r.settings = LauncherSettings{};
        r.descriptor = LauncherDescriptor{};
        r.descriptor.system_display_name = "SUPER NINTENDO";
        r.descriptor.config_ini_path = "config.ini";
        r.descriptor.frame_blend_row = 1;
        r.descriptor.run_ahead_row = 1;
        for (const Key &k : config_keys()) field(r.settings, k.name) = std::atoi(k.absent.c_str());
        config_ini_import(&r.settings, &r.descriptor);
        r.baseline = r.settings;
    };
    w.change = [records, field](const Key &k, const std::string &value) {
        field(records->settings, k.name) = std::atoi(value.c_str());
    };
    w.write = [records] {
        testing::internal::CaptureStderr();
        config_ini_export(&records->settings, &records->baseline, &records->descriptor);
        testing::internal::GetCapturedStderr();
        // The launcher's end writes again what another copy held (none
        // outside a held write); a later export of this run starts from
        // what this one handed over.
        ini_write_held();
        records->baseline = records->settings;
    };
    w.read_back = [records, field](const Key &k) {
        LauncherRecords fresh;
        fresh.descriptor = records->descriptor;
        field(fresh.settings, k.name) = -1;
        config_ini_import(&fresh.settings, &fresh.descriptor);
        return std::to_string(field(fresh.settings, k.name));
    };
    return w;
}

const int kKeyRows[] = {0, 1, 6};  // a, b, start in the default key table

Writer keybinds_writer() {
    Writer w;
    w.name = "keybinds.ini";
    w.file = "keybinds.ini";
    w.model = {"#;", true, true, " = ", true, "", {"player1", "player2"}};
    const std::vector<std::string> names = {"X", "Z", "Q", "Space", "Return"};
    w.keys = {{"player1", "a", names, "X"}, {"player1", "b", names, "Z"}, {"player1", "start", names, "Return"},
              {"player2", "a", names, "X"}, {"player2", "b", names, "Z"}};
    auto row = [](const Key &k) { return k.name == "a" ? kKeyRows[0] : k.name == "b" ? kKeyRows[1] : kKeyRows[2]; };
    auto player = [](const Key &k) { return k.section == "player1" ? 1 : 2; };
    w.read = [] {
        testing::internal::CaptureStdout();
        default_keys_open(nullptr, "keybinds.ini");
        testing::internal::GetCapturedStdout();
    };
    w.change = [row, player](const Key &k, const std::string &value) {
        default_keys_set(player(k), row(k), key_name_to_code(value.c_str()));
    };
    w.write = [] {
        testing::internal::CaptureStdout();
        default_keys_save();
        testing::internal::GetCapturedStdout();
    };
    w.read_back = [read = w.read, row, player, names](const Key &k) {
        read();
        const int code = default_keys_get(player(k), row(k));
        for (const std::string &name : names)
            if (key_name_to_code(name.c_str()) == code) return name;
        return std::string("?");
    };
    return w;
}

Writer moderation_writer() {
    Writer w;
    w.name = "moderation.ini";
    w.file = "moderation.ini";
    // An entry's value here is "<its list>:<label>"; its key the id alone.
    w.model = {"#;", false, false, " = ", true, "", {"ignored", "blocked"}};
    const std::vector<std::string> labels = {"Ann", "Bob", "Cy"};
    for (const char *id : {"acct-a", "acct-b", "acct-c"}) w.keys.push_back({"list", id, labels, ""});
    w.can_remove = true;
    w.write_each = true;
    w.takes_file = true;
    w.read = [] {
        moderation_reset_for_test();
        moderation_load(".");
    };
    w.change = [](const Key &k, const std::string &value) {
        if (value.empty()) {
            moderation_set(k.name.c_str(), nullptr, MODERATION_NONE);
            return;
        }
        const size_t colon = value.find(':');
        moderation_set(k.name.c_str(), value.substr(colon + 1).c_str(),
                       value.compare(0, colon, "ignored") == 0 ? MODERATION_IGNORED : MODERATION_BLOCKED);
    };
    w.write = [] {};
    w.read_back = [](const Key &k) {
        moderation_reset_for_test();
        moderation_load(".");
        char id[64], label[128];
        int state = 0;
        for (int i = 0; moderation_get(i, id, sizeof id, label, sizeof label, &state); i++)
            if (k.name == id) return std::string(state == MODERATION_IGNORED ? "ignored:" : "blocked:") + label;
        return std::string();
    };
    // The values the model gives: the first entry of an id, in either list.
    w.values_of = [](const std::string &text) {
        Values out;
        std::string list;
        for (const std::string &raw : lines_of(text)) {
            const std::string line = trimmed(raw, " \t\r\n");
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            if (line[0] == '[') {
                list = line == "[ignored]" ? "ignored" : line == "[blocked]" ? "blocked" : "";
                continue;
            }
            const size_t eq = line.find('=');
            const std::string id = trimmed(line.substr(0, eq)), label = eq == std::string::npos ? "" : trimmed(line.substr(eq + 1));
            if (!list.empty() && !out.count(key_of("list", id))) out[key_of("list", id)] = list + ":" + label;
        }
        return out;
    };
    w.rewrite = [] {
        moderation_reset_for_test();
        moderation_load(".");
        moderation_save();
    };
    // Generated lists: each id under one list or both, notes between; lone
    // CRs at a line's end, a label cut inside a UTF-8 sequence, a label with
    // '=' in it, a list written again after the other.
    w.text_of = [](Rng &rng, const Values &values) {
        auto end = [&rng] { return (chance(rng, 20) ? std::string((size_t)(2 + pick(rng, 4)), '\r') : "") + "\n"; };
        std::string ignored, blocked;
        for (const auto &[key, value] : values) {
            const std::string line = name_of(key) + " = " + value.substr(value.find(':') + 1) + end();
            const bool first_ignored = value.compare(0, 7, "ignored") == 0;
            (first_ignored ? ignored : blocked) += line;
            // After the line the reader takes.
            if (chance(rng, 20)) blocked += name_of(key) + (chance(rng, 50) ? " = Old" : " = \xc3\xa9l\xc3") + end();
            if (chance(rng, 20)) (first_ignored ? ignored : blocked) += "# about " + name_of(key) + end();
        }
        if (chance(rng, 20)) blocked += "acct-z = a = b = c" + end();
        std::string text = chance(rng, 20) ? kMark : "";
        text += chance(rng, 50) ? "# my lists" + end() : "";
        text += "[ignored]" + end() + ignored + "\n[blocked]" + end() + blocked;
        if (chance(rng, 20)) text += "[ignored]" + end() + "# more later" + end() + "acct-y = \xc3\xa9l\xc3" + end();
        return text;
    };
    w.edit = [](Rng &rng, const std::string &text) {
        const bool mark = text.compare(0, 3, kMark) == 0;
        std::vector<std::string> lines = lines_of(text);
        const std::string id = one_of(rng, std::vector<std::string>{"acct-a", "acct-b", "acct-c"});
        switch (pick(rng, 3)) {
        case 0:  // listed (again) at the end of a list
            lines.push_back(chance(rng, 50) ? "[ignored]" : "[blocked]");
            lines.push_back(id + " = " + one_of(rng, std::vector<std::string>{"Ann", "Bob", "Cy"}));
            break;
        case 1:  // unlisted by hand
            std::erase_if(lines, [&](const std::string &line) { return line.compare(0, id.size() + 1, id + " ") == 0; });
            break;
        default: lines.insert(lines.begin() + (long)pick(rng, (int)lines.size() + 1), "# edited meanwhile");
        }
        return (mark ? kMark : "") + joined(lines);
    };
    for (Key &k : w.keys) k.values = {"ignored:Ann", "blocked:Bob", "blocked:Cy"};
    return w;
}

Writer input_writer() {
    Writer w;
    w.name = "input.ini";
    w.file = "input.ini";
    w.model = {"#;", true, true, " = ", true, "", {"gamepads", "mapping.0300aaaa", "mapping.0300bbbb"}};
    const std::vector<std::string> names = {"One", "Two", "Uno"};
    w.keys = {{"gamepads", "0300aaaa", names, ""}, {"gamepads", "0300bbbb", names, ""}};
    w.commented_keys = false;
    w.mark = false;
    w.write_each = true;
    w.takes_file = true;
    w.read = [] {
        pad_binds_reset_for_test();
        testing::internal::CaptureStderr();
        pad_binds_load(&pad_binds_n64_spec, "input.ini");
        testing::internal::GetCapturedStderr();
    };
    // A rename names the pad and marks its name the player's.
    w.change = [](const Key &k, const std::string &value) {
        testing::internal::CaptureStderr();
        pad_binds_rename(&pad_binds_n64_spec, "input.ini", k.name.c_str(), value.c_str());
        testing::internal::GetCapturedStderr();
    };
    w.write = [] {};
    w.read_back = [](const Key &k) {
        pad_binds_reset_for_test();
        char name[64] = "";
        testing::internal::CaptureStderr();
        pad_binds_pad_name(&pad_binds_n64_spec, "input.ini", k.name.c_str(), name, sizeof name);
        testing::internal::GetCapturedStderr();
        return std::string(name);
    };
    return w;
}

Writer network_writer() {
    auto model = std::make_shared<std::unique_ptr<LauncherModel>>();
    Writer w;
    w.name = "network settings";
    w.file = "saves/netplay/network settings";
    w.model = {"", true, false, "=", false, "", {""}};
    w.keys = {{"", "lobby_url", {"wss://a.test", "wss://b.test"}, ""},
              {"", "preferred_port", {"7000", "7100", "7200"}, ""}};
    w.commented_keys = false;
    // A launcher's model as it starts, made once (the look for network
    // interfaces takes a while) and copied for each read.
    auto pristine = std::make_shared<LauncherModel>();
    {
        LauncherDescriptor d{};
        d.system_display_name = "SUPER NINTENDO";
        d.player_count = 2;
        launcher_model_init(pristine.get(), nullptr, &d, nullptr);
    }
    auto fresh = [pristine] { return std::make_unique<LauncherModel>(*pristine); };
    w.read = [model, fresh] {
        *model = fresh();
        load_network_settings(model->get());
    };
    w.change = [model](const Key &k, const std::string &value) {
        LauncherModel *m = model->get();
        if (k.name == "lobby_url") netplay_copy_text(m->lobby_url, sizeof m->lobby_url, value.c_str());
        else netplay_copy_text(m->host_port, sizeof m->host_port, value.c_str());
    };
    w.write = [model] { save_network_settings(model->get()); };
    w.read_back = [fresh](const Key &k) {
        std::unique_ptr<LauncherModel> m = fresh();
        load_network_settings(m.get());
        return std::string(k.name == "lobby_url" ? m->lobby_url : m->host_port);
    };
    return w;
}

// state.toml's features in the model: "feature\n<package>/<feature>" ->
// "true" or "false".
Values read_state(const std::string &text) {
    Values out;
    std::string table, package, id, enabled;
    auto flush = [&] {
        if (table == "feature" && !package.empty() && !id.empty() && !enabled.empty())
            out[key_of("feature", package + "/" + id)] = enabled;
        package.clear();
        id.clear();
        enabled.clear();
    };
    for (const std::string &raw : lines_of(text)) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 2, "[[") == 0) {
            flush();
            table = trimmed(line.substr(2, line.find("]]") - 2));
            continue;
        }
        if (line[0] == '[') {
            flush();
            table.clear();
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, eq));
        std::string value = trimmed(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
        if (key == "package_id") package = value;
        else if (key == "id") id = value;
        else if (key == "enabled") enabled = value;
    }
    flush();
    return out;
}

Writer state_writer() {
    auto runtime = std::make_shared<SnesModRuntime>();
    Writer w;
    w.name = "state.toml";
    w.file = "state.toml";
    for (const char *feature : {"p/x", "p/y", "q/x"}) w.keys.push_back({"feature", feature, {"true", "false"}, ""});
    w.keeps_lines = false;
    w.read = [runtime] {
        *runtime = SnesModRuntime{};
        runtime->root_path = ".";
        std::string error;
        mod_state_read(*runtime, error);
    };
    w.change = [runtime](const Key &k, const std::string &value) {
        const std::string package = k.name.substr(0, 1), feature = k.name.substr(2);
        PackageState &p = runtime->package_states[package];
        if (p.version.empty()) p.version = "1";
        FeatureState &f = p.features[feature];
        f.enabled = value == "true";
        f.explicit_set = 1;
    };
    w.write = [runtime] {
        std::string error;
        mod_state_write(*runtime, error);
    };
    w.read_back = [](const Key &k) {
        SnesModRuntime fresh;
        fresh.root_path = ".";
        std::string error;
        mod_state_read(fresh, error);
        auto p = fresh.package_states.find(k.name.substr(0, 1));
        if (p == fresh.package_states.end()) return std::string();
        auto f = p->second.features.find(k.name.substr(2));
        if (f == p->second.features.end() || !f->second.explicit_set) return std::string();
        return std::string(f->second.enabled ? "true" : "false");
    };
    w.values_of = read_state;
    // Packages and features in tables, notes and blank lines between, a
    // header with blanks in it, literal strings, a byte-order mark.
    auto table_text = [](Rng &rng, const std::string &package, const std::string &feature, const std::string &enabled) {
        std::string text = chance(rng, 20) ? "# " + package + "/" + feature + "\n" : "";
        const char *quote = chance(rng, 20) ? "'" : "\"";
        return text + (chance(rng, 20) ? "\n[[ feature ]]\n" : "\n[[feature]]\n") + "package_id = " + quote + package +
               quote + "\nid = " + quote + feature + quote + "\nenabled = " + enabled + "\n";
    };
    w.text_of = [table_text](Rng &rng, const Values &values) {
        std::string text = chance(rng, 20) ? kMark : "";
        text += chance(rng, 30) ? "# mod choices\n" : "";
        text += "format_version = 1\n";
        for (const char *package : {"p", "q"}) {
            bool used = false;
            for (const auto &entry : values) used |= name_of(entry.first)[0] == package[0];
            if (used || chance(rng, 50)) text += std::string("\n[[package]]\nid = \"") + package + "\"\nversion = \"1\"\n";
        }
        for (const auto &[key, value] : values) text += table_text(rng, name_of(key).substr(0, 1), name_of(key).substr(2), value);
        return text;
    };
    // Another copy switches a feature (its write keeps one layout); the
    // player adds a note or removes a feature's table.
    w.edit = [table_text](Rng &rng, const std::string &text) {
        Values values = read_state(text);
        const std::string feature = one_of(rng, std::vector<std::string>{"p/x", "p/y", "q/x"});
        switch (pick(rng, 3)) {
        case 0: values[key_of("feature", feature)] = chance(rng, 50) ? "true" : "false"; break;
        case 1: values.erase(key_of("feature", feature)); break;
        default: {
            const size_t after_mark = text.compare(0, 3, kMark) == 0 ? 3 : 0;
            return text.substr(0, after_mark) + "# edited meanwhile\n" + text.substr(after_mark);
        }
        }
        std::string out = "format_version = 1\n";
        for (const char *package : {"p", "q"})
            out += std::string("\n[[package]]\nid = \"") + package + "\"\nversion = \"1\"\n";
        for (const auto &[key, value] : values)
            out += table_text(rng, name_of(key).substr(0, 1), name_of(key).substr(2), value);
        return out;
    };
    return w;
}

// update.ini through the update tool (a copy of tests/update-check in
// `folder`, as the game's folder holds both): "--set-check" sets the switch
// and then says what the check reads.
Writer update_writer(const std::string &folder) {
    Writer w;
    w.name = "update.ini";
    w.file = folder + "/update.ini";
    // Its reader: the first line of a key wins, nothing is a comment.
    w.model = {"", false, true, " = ", true, "", {"Update"}};
    w.keys = {{"Update", "CheckOnStart", {"0", "1"}, "1"}};
    w.sets_are_changes = true;
    auto value = std::make_shared<std::string>(), said = std::make_shared<std::string>();
    w.read = [value] { value->clear(); };
    w.change = [value](const Key &, const std::string &v) { *value = v; };
    w.write = [value, said, folder] {
        said->clear();
        if (value->empty()) return;
        SpawnRequest request;
        request.exe = folder + "/talvex_game";
        request.args = {"--set-check", *value};
        request.env = {"PATH=/usr/bin:/bin"};
        request.cwd = folder;
        request.out_path = folder + "/.update_out";
        request.timeout_seconds = 60;
        if (spawn_and_wait(request).status == 0) *said = read_file(request.out_path);
    };
    // The check's own read, as the tool said it after the write.
    w.read_back = [said](const Key &) {
        const size_t at = said->find("check on start: ");
        return at == std::string::npos ? std::string("?") : said->substr(at + 16, 1);
    };
    return w;
}

// ---- One case.

struct Case {
    Values at_read, at_write, result;
    std::map<std::string, std::string> mine;  // changed keys -> value ("" removed)
    std::string read_text, write_text, result_text;
};

std::string shown(const Values &values, const std::string &key) {
    auto it = values.find(key);
    return it == values.end() ? "(absent)" : "'" + it->second + "'";
}

// Runs one generated case of the writer; returns what went against the rule.
std::string run_case(const Writer &w, Rng &rng) {
    auto values_of = [&](const std::string &text) { return w.values_of ? w.values_of(text) : read_ini(w.model, text); };
    // The file as this run reads it.
    Values planted;
    for (const Key &k : w.keys)
        if (chance(rng, 55)) planted[norm(w, k)] = one_of(rng, k.values);
    Case c;
    c.read_text = w.text_of ? w.text_of(rng, planted) : ini_text(w, rng, planted);
    const size_t slash = w.file.rfind('/');
    std::error_code ignored;
    if (slash != std::string::npos) std::filesystem::create_directories(w.file.substr(0, slash), ignored);
    write_file(w.file, c.read_text);
    c.at_read = values_of(c.read_text);
    w.read();
    // This run's changes, and the copies' and the player's meanwhile.
    // A writer that writes at every change makes one (its write makes the
    // file's rows its own, which this model does not follow).
    std::vector<std::pair<const Key *, std::string>> changes;
    const int count = w.write_each ? 1 : 1 + pick(rng, 2);
    for (int i = 0; i < count; i++) {
        const Key &k = one_of(rng, w.keys);
        const std::string value = w.can_remove && chance(rng, 25) ? "" : one_of(rng, k.values);
        changes.push_back({&k, value});
    }
    std::string text = c.read_text;
    const int edits = pick(rng, 4);
    for (int i = 0; i < edits; i++) text = w.edit ? w.edit(rng, text) : ini_edit(w, rng, text);
    write_file(w.file, text);
    c.write_text = text;
    c.at_write = values_of(text);
    // A change is one against what this run read: the last value it set.
    std::map<std::string, std::string> last;
    for (const auto &[k, value] : changes) {
        w.change(*k, value);
        last[norm(w, *k)] = value;
        if (w.write_each) w.write();
    }
    for (const Key &k : w.keys) {
        auto set = last.find(norm(w, k));
        if (set == last.end()) continue;
        auto was = c.at_read.find(set->first);
        const std::string base = was != c.at_read.end() ? was->second : k.absent;
        if (set->second != base || w.sets_are_changes) c.mine[set->first] = set->second;
    }
    if (!w.write_each) w.write();
    c.result_text = read_file(w.file);
    c.result = values_of(c.result_text);

    std::string faults;
    auto fault = [&](const std::string &what) { faults += what + "\n"; };
    for (const Key &k : w.keys) {
        const std::string key = norm(w, k);
        const std::string got = shown(c.result, key);
        if (c.mine.count(key)) {
            const std::string want = c.mine[key].empty() ? "(absent)" : "'" + c.mine[key] + "'";
            if (got != want) fault(k.section + "/" + k.name + ": this run's " + want + " reads as " + got);
            else if (w.read_back && w.read_back(k) != c.mine[key])
                fault(k.section + "/" + k.name + ": the next read gives '" + w.read_back(k) + "', not " + want);
            continue;
        }
        const std::string file = shown(c.at_write, key);
        if (c.at_write.count(key) || c.at_read.count(key)) {
            if (got != file) fault(k.section + "/" + k.name + ": not changed by this run, " + file + " at write time, " + got + " after");
        } else if (c.result.count(key) && c.result[key] != k.absent) {
            fault(k.section + "/" + k.name + ": absent throughout, filled in as " + got);
        }
    }
    if (w.keeps_lines) {
        if ((c.write_text.compare(0, 3, kMark) == 0) != (c.result_text.compare(0, 3, kMark) == 0))
            fault("the byte-order mark did not stay as the file had it");
        // Notes and unknown keys stay in order (the CRs at a line's end
        // may go).
        auto without_crs = [](std::string line) { return line.erase(line.find_last_not_of('\r') + 1); };
        std::vector<std::string> kept;
        for (const std::string &line : lines_of(c.write_text)) {
            const std::string t = trimmed(line);
            const bool note = !t.empty() && std::strchr(w.model.comments, t[0]) && t.find('=') == std::string::npos;
            if (note || t.compare(0, 7, "Unknown") == 0) kept.push_back(without_crs(line));
        }
        size_t at = 0;
        for (const std::string &line : lines_of(c.result_text))
            if (at < kept.size() && without_crs(line) == kept[at]) at++;
        if (at < kept.size()) fault("the line \"" + kept[at] + "\" is lost or moved");
    }
    if (w.rewrite) {
        std::map<const Key *, std::string> read_back;
        for (const Key &k : w.keys) read_back[&k] = w.read_back ? w.read_back(k) : "";
        w.rewrite();
        const std::string again = read_file(w.file);
        if (values_of(again) != c.result) fault("a run that changed nothing wrote a file that reads otherwise:\n" + again);
        for (const Key &k : w.keys)
            if (w.read_back && w.read_back(k) != read_back[&k])
                fault(k.section + "/" + k.name + ": '" + read_back[&k] + "' reads as '" + w.read_back(k) +
                      "' once a run that changed nothing wrote the file");
        w.rewrite();
        const std::string twice = read_file(w.file);
        if (twice != again)
            fault("a second run that changed nothing changed the file:\n" + again + "--- to:\n" + twice);
    }
    if (faults.empty()) return "";
    std::string changes_said;
    for (const auto &[key, value] : c.mine) changes_said += " " + name_of(key) + "=" + (value.empty() ? "(removed)" : value);
    return faults + "this run changed:" + changes_said + "\n--- read:\n" + c.read_text + "--- at write:\n" + c.write_text +
           "--- after:\n" + c.result_text;
}

long env_number(const char *name, long fallback) {
    const char *text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

// The writer's cases `first`, `first + step`, ... of the seed's `cases`;
// the first fault, or "". The cases between are drawn with a writer that
// writes nothing, as the draws of a case never hang on what a write did.
std::string run_cases(const Writer &w, unsigned seed, long cases, long first, long step) {
    Writer drawn = w;
    drawn.write = [] {};
    drawn.read_back = nullptr;
    drawn.rewrite = nullptr;
    Rng rng(seed);
    for (long i = 0; i < cases; i++) {
        TempWorkDir work("talvex_gen_");
        if (work.path().empty()) break;
        if (i % step != first) {
            run_case(drawn, rng);
            continue;
        }
        const std::string fault = run_case(w, rng);
        if (!fault.empty()) return w.name + ", case " + std::to_string(i) + " of seed " + std::to_string(seed) + ":\n" + fault;
    }
    return "";
}

// The seed (TALVEX_GEN_SEED, else the time) and the number of cases
// (TALVEX_GEN_CASES, else 30), said on standard output.
struct GenRun {
    unsigned seed;
    long cases;
};
GenRun gen_run(const char *cases_of) {
    const unsigned seed = (unsigned)env_number(
        "TALVEX_GEN_SEED", (long)(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff));
    const long cases = env_number("TALVEX_GEN_CASES", 30);
    std::printf("[gen] seed %u, %ld %s (TALVEX_GEN_SEED, TALVEX_GEN_CASES)\n", seed, cases, cases_of);
    std::fflush(stdout);
    return {seed, cases};
}

// Runs each job in a child process of its own, side by side with the
// others: the jobs share no file, and the working folder and the lists and
// pads the writers keep in memory are each child's own. A child says its
// job's first fault on a pipe; each fault fails the test.
void run_in_children(const std::vector<std::function<std::string()>> &jobs) {
    struct Child {
        pid_t pid;
        int said;
    };
    std::vector<Child> children;
    for (const auto &job : jobs) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            const std::string said = job();
            bool told = true;
            for (size_t at = 0; told && at < said.size();) {
                const ssize_t n = write(out[1], said.data() + at, said.size() - at);
                told = n > 0;
                at += told ? (size_t)n : 0;
            }
            std::fflush(nullptr);
            _exit(told ? 0 : 1);
        }
        close(out[1]);
        ASSERT_GT(pid, 0);
        children.push_back({pid, out[0]});
    }
    for (const Child &child : children) {
        std::string said;
        char buffer[4096];
        ssize_t n;
        while ((n = read(child.said, buffer, sizeof buffer)) > 0) said.append(buffer, (size_t)n);
        close(child.said);
        int status = -1;
        EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's child ended with status " << status;
        if (!said.empty()) ADD_FAILURE() << said;
    }
}

TEST(SettingsWritersGenerated, EveryWriterPutsInOnlyItsRunsChanges) {
    const auto [seed, cases] = gen_run("cases per writer");
    // The update switch's writer is a program run per case: its cases are
    // shared among several folders, each with a copy of the program, whose
    // runs go side by side.
    constexpr size_t kToolFolders = 6;
    std::vector<std::string> tools;
    for (size_t i = 0; i < kToolFolders; i++) {
        tools.push_back(make_temp_dir("talvex_gen_update_"));
        ASSERT_TRUE(copy_executable(std::string(TALVEX_BINARY_DIR) + "/tests/update-check", tools.back() + "/talvex_game"));
    }
    // A job: a writer's cases from `first` on, every `step`th.
    struct Job {
        Writer writer;
        long first, step;
    };
    std::vector<Job> jobs;
    for (const Writer &w : {host_config_writer(), launcher_config_writer(), keybinds_writer(), moderation_writer(),
                            input_writer(), network_writer(), state_writer()})
        jobs.push_back({w, 0, 1});
    for (size_t i = 0; i < kToolFolders; i++) jobs.push_back({update_writer(tools[i]), (long)i, (long)kToolFolders});
    std::vector<std::function<std::string()>> runs;
    for (const Job &job : jobs)
        runs.push_back([&job, seed = seed, cases = cases] { return run_cases(job.writer, seed, cases, job.first, job.step); });
    run_in_children(runs);
    for (const std::string &tool : tools) remove_tree(tool);
}

// ---- Held writes: the game's writes of config.ini while another copy
// holds the file too long are kept in a held file with notes of the run's
// changes. One run's held writes of the volume, going back and forth (to
// the file's own value too), then the player's value in config.ini, then a
// start. The rule, checked by the plain reader model and the notes' text:
// - the held file's volume is the run's last one, and the last note of the
//   volume says that value (where the run never changed it from what it
//   read, no note at all);
// - where the run changed it, the start removes the held file only when
//   config.ini holds that value, and removes it when it does.

// The value the last held-write note of [Sound] Volume in the text sets
// ("(removed)", or "" when none names it).
std::string last_volume_note(const std::string &text) {
    std::string last;
    for (const std::string &line : lines_of(text)) {
        if (line.compare(0, 13, "# held write ") != 0) continue;
        const size_t set = line.find(": set [Sound] Volume = ");
        if (set != std::string::npos) last = line.substr(set + 23);
        else if (line.find(": removed [Sound] Volume") != std::string::npos) last = "(removed)";
    }
    return last;
}

std::string held_case(Rng &rng) {
    const std::vector<std::string> values = {"50", "80", "95", "100"};
    const std::string base = one_of(rng, values);
    std::vector<std::string> writes;
    for (int i = 0, n = 1 + pick(rng, 4); i < n; i++) writes.push_back(one_of(rng, values));
    const std::string player = one_of(rng, values);
    auto config = [](const std::string &volume) {
        return "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\nVolume = " + volume + "\n";
    };
    write_file("config.ini", config(base));
    // The run, in a child: its held file keeps its lock while it runs.
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        config_set_player_count(2);
        config_load("config.ini");
        platform_set_lock_wait_ms(1);
        const int hold = open("config.ini", O_RDWR | O_CLOEXEC);
        if (hold < 0 || flock(hold, LOCK_EX) != 0) _exit(1);
        for (const std::string &v : writes) {
            g_config.Volume = std::atoi(v.c_str());
            WriteConfigFile("config.ini");
        }
        _exit(0);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the run's child failed";
    std::string said = "base " + base + ", held writes";
    for (const std::string &v : writes) said += " " + v;
    said += ", the player's " + player + "\n";
    const bool changed = std::any_of(writes.begin(), writes.end(), [&](const std::string &v) { return v != base; });
    struct stat st;
    if (stat("config.ini.held-1", &st) != 0)
        return changed ? said + "no held file" : "";
    const std::string held = read_file("config.ini.held-1");
    said += "--- held file:\n" + held;
    const Values holds = read_ini(kConfigModel, held);
    const std::string line = holds.count("sound\nvolume") ? holds.at("sound\nvolume") : "(removed)";
    if (line != writes.back()) return said + "the held file's volume is " + line + ", the run's last " + writes.back();
    const std::string note = last_volume_note(held);
    if (note.empty() ? changed : note != line) return said + "the last note says '" + note + "', the held file " + line;
    // A run that never changed the volume may still keep a held file (the
    // rows the file lacked, filled in); it notes nothing, and the start
    // tells it by its lines.
    if (!changed) return "";
    write_file("config.ini", config(player));
    testing::internal::CaptureStderr();
    held_files_report("config.ini", &config_ini_format());
    const std::string start = testing::internal::GetCapturedStderr();
    const bool removed = stat("config.ini.held-1", &st) != 0;
    if (removed != (player == writes.back()))
        return said + "config.ini holds " + player + "; the start " + (removed ? "removed" : "kept") +
               " the held file:\n" + start;
    return "";
}

TEST(SettingsWritersGenerated, HeldWritesOfOneKeyNoteWhatTheHeldFileHolds) {
    const auto [seed, cases] = gen_run("held cases");
    Rng rng(seed);
    for (long i = 0; i < cases; i++) {
        TempWorkDir work("talvex_gen_held_");
        ASSERT_FALSE(work.path().empty());
        const std::string fault = held_case(rng);
        ASSERT_EQ(fault, "") << "case " << i << " of seed " << seed;
    }
}

// ---- Sequences: held writes followed by further writes of this run, other
// copies' and the player's edits between them, files absent at load, and
// the game's in-game launcher visits. Each case reads the file (or finds
// none), then takes random steps: a change by this run, an edit by another
// copy or the player, a write (held by another copy's lock, or not), a
// visit with or without a change; its last step is a write that is not
// held. The rule, checked by the plain model after every step:
// - a held write leaves the file byte for byte;
// - a run's baseline is what it last read or published, never what it only
//   kept in a held file: a write that is not held puts in every row whose
//   value differs from that baseline (so a change a held write kept lands
//   at the next one), and leaves every other row as the file has it at
//   write time (absent stays absent, or is filled in with the value an
//   absent row reads as);
// - a held write that finds the file holding every change of the run keeps
//   no held file: the changes reached the file, and a copy's later write
//   of those rows is the last;
// - after the last write, the program's own next read gives this run's
//   values.

// config.ini by the game with its player sources, whose launcher visits
// hand every setting to the launcher's records and back.
Writer host_visit_writer() {
    Writer w = host_config_writer();
    w.name = "config.ini by the game with in-game launcher visits";
    w.model.sections.push_back("Controller");
    // A player without a SourceP line is a gamepad player (2) while its
    // gamepad switch is on, and no step here turns a switch off: that is
    // the source the launcher is handed and hands back.
    w.keys.push_back({"Controller", "SourceP1", {"0", "1", "2"}, "2", false});
    w.keys.push_back({"Controller", "SourceP2", {"0", "1", "2"}, "2", false});
    w.holds = true;
    w.visit_changes = {"Volume", "RunAhead"};
    w.visit = [](const Key *k, const std::string &value) {
        auto settings = std::make_unique<LauncherSettings>();
        auto descriptor = std::make_unique<LauncherDescriptor>();
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        launcher_fill_records(settings.get(), descriptor.get(), "config.ini", 1);
        if (k && k->name == "Volume") settings->Volume = std::atoi(value.c_str());
        if (k && k->name == "RunAhead") settings->RunAhead = std::atoi(value.c_str());
        launcher_apply_settings(settings.get(), "config.ini");
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    };
    return w;
}

// Holds the file's lock as another copy does that holds it too long (none
// when the file is absent); lets go when it ends.
class OtherCopysLock {
public:
    explicit OtherCopysLock(const std::string &path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~OtherCopysLock() {
        if (fd_ >= 0) close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// The text of the newest held file of the path ("<path>.held-N" of the
// highest N), "" when there is none.
std::string newest_held_file(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".held-";
    long newest = 0;
    for (const std::string &name : folder_names(folder))
        if (name.compare(0, prefix.size(), prefix) == 0) newest = std::max(newest, std::atol(name.c_str() + prefix.size()));
    return newest ? read_file(folder + "/" + prefix + std::to_string(newest)) : "";
}

std::string sequence_case(const Writer &w, Rng &rng) {
    auto values_of = [&](const std::string &text) { return w.values_of ? w.values_of(text) : read_ini(w.model, text); };
    const size_t slash = w.file.rfind('/');
    std::error_code ignored;
    if (slash != std::string::npos) std::filesystem::create_directories(w.file.substr(0, slash), ignored);
    std::string said;
    auto exists = [&] { return path_exists(w.file); };
    auto text_now = [&] { return exists() ? read_file(w.file) : std::string(); };
    if (chance(rng, 20)) {
        said += "absent at load\n";
    } else {
        Values planted;
        for (const Key &k : w.keys)
            if (chance(rng, 55)) planted[norm(w, k)] = one_of(rng, k.values);
        write_file(w.file, w.text_of ? w.text_of(rng, planted) : ini_text(w, rng, planted));
        said += "--- read:\n" + read_file(w.file);
    }
    w.read();
    // What the run read (a reader may write a file it found absent).
    const Values at_read = values_of(text_now());
    std::map<std::string, std::string> base, now;
    for (const Key &k : w.keys) {
        auto it = at_read.find(norm(w, k));
        base[norm(w, k)] = it != at_read.end() ? it->second : k.absent;
    }
    now = base;
    std::set<std::string> set_since;  // keys set since the last publish, where every set is a change
    std::string faults;
    auto fault = [&](const std::string &what) { faults += what + "\n"; };
    // One write: `act` writes (a change of a writer that writes at each
    // one, a visit, or the write itself), under another copy's lock when
    // held.
    // The run's changes reached the file: its baseline is what it wrote, or
    // for a writer that takes the file, the file's rows (`file`).
    auto reached = [&](const Values &file) {
        base = now;
        set_since.clear();
        if (w.takes_file)
            for (const Key &k : w.keys) {
                auto it = file.find(norm(w, k));
                now[norm(w, k)] = base[norm(w, k)] = it != file.end() ? it->second : k.absent;
            }
    };
    auto write_step = [&](bool held, const std::function<void()> &act) {
        const std::string before = text_now(), held_before = newest_held_file(w.file);
        const bool was = exists();
        {
            std::unique_ptr<OtherCopysLock> lock;
            if (held && was) lock = std::make_unique<OtherCopysLock>(w.file);
            held = lock && lock->held();
            said += held ? "held write\n" : "write\n";
            act();
        }
        const std::string after = text_now();
        // A held write leaves the file as it was and keeps what the write
        // would have made in the run's held file; else the file is that.
        std::string made = after;
        if (held) {
            if (after != before) fault("a held write changed the file:\n" + after);
            made = newest_held_file(w.file);
            // A change the file holds already needs no held file.
            bool pending = false;
            const Values at_write = values_of(before);
            for (const Key &k : w.keys) {
                const std::string key = norm(w, k);
                pending |= (now[key] != base[key] || set_since.count(key)) &&
                           shown(at_write, key) != (now[key].empty() ? "(absent)" : "'" + now[key] + "'");
            }
            // With nothing to keep and no held file, the file holds the
            // run's changes: they reached it, and a copy's later write of
            // those rows is the last. A held file this write did not touch
            // is an earlier write's, whose changes still wait.
            if (!pending && made.empty()) {
                said += "--- held, nothing to keep: the file holds the run's changes\n";
                reached(at_write);
                return;
            }
            if (!pending && made == held_before) {
                said += "--- held, nothing to keep\n";
                return;
            }
            if (made.empty()) {
                fault("a held write kept no held file");
                return;
            }
            said += "--- its held file:\n" + made;
        }
        const Values at_write = values_of(before), result = values_of(made);
        const std::string where = held ? " in the held file" : "";
        for (const Key &k : w.keys) {
            const std::string key = norm(w, k);
            const std::string got = shown(result, key);
            if (now[key] != base[key] || set_since.count(key)) {
                const std::string want = now[key].empty() ? "(absent)" : "'" + now[key] + "'";
                if (got != want) fault(k.section + "/" + k.name + ": this run's " + want + " reads as " + got + where);
            } else if (at_write.count(key)) {
                if (got != shown(at_write, key))
                    fault(k.section + "/" + k.name + ": not changed by this run, " + shown(at_write, key) +
                          " at write time, " + got + " after" + where);
            } else if (result.count(key) && result.at(key) != k.absent) {
                fault(k.section + "/" + k.name + ": absent at write time, filled in as " + got + where);
            }
        }
        // The run's baseline stays what it last read or published.
        if (held) return;
        reached(result);
        said += "--- after:\n" + after;
    };
    auto change_of = [&](const Key *&k, std::string &value) {
        std::vector<const Key *> mine;
        for (const Key &key : w.keys)
            if (key.by_this_run) mine.push_back(&key);
        k = one_of(rng, mine);
        // A value other than the run's own: the player changes something.
        std::vector<std::string> values;
        // Nor its baseline's while a change of it waits: going back is no
        // change by the rule, though the player asked for it.
        const std::string key = norm(w, *k);
        auto other = [&](const std::string &v) { return v != now[key] && (now[key] == base[key] || v != base[key]); };
        for (const std::string &v : k->values)
            if (other(v)) values.push_back(v);
        if (w.can_remove && other("") && (values.empty() || chance(rng, 25))) values = {""};
        value = values.empty() ? now[key] : one_of(rng, values);
        if (w.sets_are_changes) set_since.insert(norm(w, *k));
        said += "this run sets " + k->section + "/" + k->name + " = '" + value + "'\n";
    };
    enum { kWrite, kEdit, kChange, kVisit };
    const int steps = 2 + pick(rng, 6);
    for (int i = 0; i < steps && faults.empty(); i++) {
        const bool last = i + 1 == steps;
        const int kind = last ? kWrite : pick(rng, w.visit ? 4 : 3);
        if (kind == kEdit) {  // another copy or the player
            const std::string edited = w.edit ? w.edit(rng, text_now()) : ini_edit(w, rng, text_now());
            write_file(w.file, edited);
            said += "--- edited meanwhile:\n" + edited;
            continue;
        }
        const bool held = !last && w.holds && chance(rng, 50);
        const Key *k = nullptr;
        std::string value;
        if (kind == kVisit) {  // with the player's change there, or none
            if (!w.visit_changes.empty() && chance(rng, 50)) {
                const std::string name = one_of(rng, w.visit_changes);
                for (const Key &key : w.keys)
                    if (key.name == name) k = &key;
                value = one_of(rng, k->values);
                now[norm(w, *k)] = value;
                said += "a visit sets " + k->section + "/" + k->name + " = '" + value + "'\n";
            } else {
                said += "a visit that changes nothing\n";
            }
            write_step(held, [&] { w.visit(k, value); });
            continue;
        }
        if (w.write_each) {  // each change is a write
            change_of(k, value);
            now[norm(w, *k)] = value;
            write_step(held, [&] { w.change(*k, value); });
            continue;
        }
        if (kind == kChange) {
            change_of(k, value);
            now[norm(w, *k)] = value;
            w.change(*k, value);
            continue;
        }
        write_step(held, w.write);
    }
    // The program's own next read gives what the file holds of this run's rows.
    const Values result = values_of(text_now());
    for (const Key &k : w.keys) {
        auto it = result.find(norm(w, k));
        if (faults.empty() && w.read_back && k.by_this_run && it != result.end() && w.read_back(k) != it->second)
            fault(k.section + "/" + k.name + ": the next read gives '" + w.read_back(k) + "', the file '" + it->second + "'");
    }
    return faults.empty() ? "" : faults + said;
}

// The hotkeys the launcher's page captures: each capture sets its [KeyMap]
// row in config.ini at once.
Writer hotkeys_writer() {
    Writer w;
    w.name = "config.ini [KeyMap] by the launcher's hotkey captures";
    w.file = "config.ini";
    w.model = kConfigModel;
    w.model.sections = {"KeyMap", "Sound"};
    const std::vector<std::string> keys = {"Insert", "F5", "F6", "Keypad +"};
    w.keys = {{"KeyMap", "ToggleFrameBlend", keys, ""}, {"KeyMap", "Screenshot", keys, ""},
              {"KeyMap", "FastForward", keys, ""}, {"Sound", "Volume", {"50", "80"}, "100", false}};
    w.write_each = true;
    w.holds = true;
    w.sets_are_changes = true;  // a capture is the player's command, whatever the file held
    // The game reads config.ini at its start; when the launcher closes, it
    // writes again the keys another copy held the file too long for, and
    // the game writes config.ini with its own settings (none changed here).
    w.read = [] {
        config_set_player_count(2);
        testing::internal::CaptureStderr();
        config_load("config.ini");
        testing::internal::GetCapturedStderr();
    };
    w.visit = [](const Key *, const std::string &) {
        testing::internal::CaptureStderr();
        ini_write_held();
        WriteConfigFile("config.ini");
        testing::internal::GetCapturedStderr();
    };
    w.change = [](const Key &k, const std::string &value) {
        testing::internal::CaptureStderr();
        ini_set_value(config_ini_format(), "config.ini", k.section.c_str(), k.name.c_str(), value.c_str());
        testing::internal::GetCapturedStderr();
    };
    w.write = [] {};
    return w;
}

// The writer's cases, each from a seed of its own drawn from `seed`, each
// in a child process: what a writer module keeps in memory (held values,
// baselines) is the case's own.
std::string run_sequences(const Writer &w, unsigned seed, long cases) {
    Rng seeds(seed);
    for (long i = 0; i < cases; i++) {
        const unsigned case_seed = (unsigned)seeds();
        int out[2];
        if (pipe(out) != 0) return "no pipe";
        const pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            platform_set_lock_wait_ms(1);
            // The writers' lines about held writes are no part of the
            // verdict, which goes through the pipe.
            const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (quiet >= 0) dup2(quiet, 2);
            std::string said;
            {
                TempWorkDir work("talvex_gen_seq_");
                Rng rng(case_seed);
                said = work.path().empty() ? "no folder" : sequence_case(w, rng);
            }
            for (size_t at = 0; at < said.size();) {
                const ssize_t n = write(out[1], said.data() + at, said.size() - at);
                if (n <= 0) break;
                at += (size_t)n;
            }
            _exit(0);
        }
        close(out[1]);
        std::string fault;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) fault.append(buffer, (size_t)n);
        close(out[0]);
        int status = -1;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            fault += "the case's child ended with status " + std::to_string(status) + "\n";
        if (!fault.empty())
            return w.name + ", case " + std::to_string(i) + " of seed " + std::to_string(seed) + " (TALVEX_GEN_SEED):\n" +
                   fault;
    }
    return "";
}

// Seeds whose sequences wrote over or lost a copy's change on the code
// before, run in CI (20 sequences per writer each):
// - 1: hotkeys captured while config.ini was held, noted removed by the
//   game's held write as the launcher closed (case 9); input.ini's next
//   save removing a pad another copy added after a held save (case 16); a
//   network settings file absent at load filled in whole (case 7);
// - 6: an in-game visit that changed nothing writing SourceP2 = 2 over
//   another copy's 1 (case 0), and the same hotkey and pad faults.
// TALVEX_GEN_SEED runs that seed alone, TALVEX_GEN_CASES sets the number.
const unsigned kFoundSequenceSeeds[] = {1, 6};

TEST(SettingsWritersGenerated, HeldWritesLaterWritesAndVisitsKeepEveryCopysChanges) {
    const char *asked = std::getenv("TALVEX_GEN_SEED");
    std::vector<unsigned> seeds(std::begin(kFoundSequenceSeeds), std::end(kFoundSequenceSeeds));
    long cases = env_number("TALVEX_GEN_CASES", 20);
    if (asked && *asked) {
        const GenRun run = gen_run("sequences per writer");
        seeds = {run.seed};
        cases = run.cases;
    } else {
        for (const unsigned seed : seeds)
            std::printf("[gen] seed %u, %ld sequences per writer (TALVEX_GEN_SEED, TALVEX_GEN_CASES)\n", seed, cases);
        std::fflush(stdout);
    }
    std::vector<Writer> writers = {host_visit_writer(), launcher_config_writer(), hotkeys_writer(),
                                   keybinds_writer(),   moderation_writer(),      input_writer(),
                                   network_writer(),    state_writer()};
    for (Writer &w : writers)
        w.holds = w.holds || w.file != "state.toml";
    std::vector<std::function<std::string()>> runs;
    for (const unsigned seed : seeds)
        for (const Writer &w : writers) runs.push_back([&w, seed, cases] { return run_sequences(w, seed, cases); });
    run_in_children(runs);
}

}  // namespace
