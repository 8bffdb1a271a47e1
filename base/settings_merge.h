// The one merge every settings writer makes: a write puts into the file what
// this run changed and nothing else. Each writer describes its rows as keyed
// entries (its baseline, what it holds now) and its file's lines as its
// reader sees them; the merge takes the file as it is at write time.
//
// A run's baseline is every row as the run built it at load, a row the file
// lacked included (read as the value an absent row means), then as its last
// write left it; a row whose value came from another file (an included one,
// config.local.ini) is in it too, so it is no change of this run and never
// lands in the file. A row is this run's change only when what it holds now
// differs from its baseline.
//
// What a write keeps, with any number of copies writing one file:
// - every line this run did not change, as the file holds it at write time
//   (another copy's value, a value written by hand, comments, blank lines,
//   lines the writer does not know, their order, a byte-order mark);
// - removals by others: an entry absent from the file at write time that
//   this run did not change stays absent, save a row the writer fills in:
//   one the file lacked when this run read it, whose value came from no
//   other file, goes in with this run's value where the file still has no
//   live line of it (so a written file names every row), as a line of its
//   own (a commented-out line of it stays a comment), and never over a
//   line another copy or the player put there since;
// and what it changes:
// - a changed entry goes onto the line the file's reader takes for its key
//   (the last or the first, as that reader does), keeping the comment that
//   line ends in where the reader's lines end at one (cut_at); other lines
//   of the key stay; a commented-out line of it is made live only where no live line
//   names the key, else a new line goes after the last line of its section
//   that is not blank (a new section at the end of the file); an entry that
//   belongs in another section now (a moderated id moved between lists)
//   leaves its lines in the old one;
// - an entry this run removed loses every live line of its key, and a
//   section left with nothing in it but blank lines goes too (with
//   whole_sections, one left with none of the writer's rows).
// Lines end in LF after a write (the CRs before it are dropped). The writer's own
// records (maps of entries) follow the same rule through settings_merge_map.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/ini_reader.h"

// How a file's reader sees one of its lines.
struct SettingsLine {
    enum Kind { other, section, row, commented_row } kind = other;
    std::string name;  // section: the section's name; row, commented_row: the row's key
};

// One keyed entry of a file: its key (as the writer's classify names it),
// the section it belongs in ("" before any section line) and its line.
struct SettingsRow {
    std::string key;
    std::string section;
    std::string line;
    bool operator==(const SettingsRow &) const = default;
};

struct SettingsFormat {
    const IniOptions *lines;  // the reader's line rules
    // The line as the reader sees it, inside `section` ("" before the first
    // section line); it may split the line (ini_split_entry).
    std::function<SettingsLine(IniLine &line, const std::string &section)> classify;
    bool last_wins;             // the reader takes the last line of a key, else the first
    bool sections_ignore_case;  // section names compare ignoring ASCII case
    const char *new_file;       // the text a file written from nothing starts with (null: none)
    // Where a new section gets a blank line: before it unless the file is
    // empty or ends blank, before it always, or after its rows.
    enum Gap { gap_before, gap_before_always, gap_after } gap;
    // A section is one entry of the writer's (a remembered pad): once this
    // run's removals leave none of its rows there, it goes whole, whatever
    // else it holds.
    bool whole_sections;
    // Each line keeps the CRs it ends in, and new lines end as the file's
    // first line does (a file saved with CRLF stays so).
    bool keep_line_ends = false;
};

// What the three-way rule does with one key, from what this run read (base)
// and holds now (mine); null: absent.
enum class SettingsStep { keep_file, remove, take_mine };
template <typename T> SettingsStep settings_step(const T *base, const T *mine) {
    if (base && mine ? *base == *mine : base == mine) return SettingsStep::keep_file;
    return mine ? SettingsStep::take_mine : SettingsStep::remove;
}

// A line as the file's reader reads it: the section it is in, and for a
// row its key (as classify names it; "" for no row) and its value (as
// ini_split_entry cuts it).
struct SettingsRead {
    std::string section, key, value;
};

// The line `line` read in `section` ("" before any section line).
SettingsRead settings_line_read(const SettingsFormat &format, const std::string &section, const std::string &line);

// The line the reader takes for the row keyed `key` in the text: the last
// or the first live line of it, as the reader does (key "": none).
SettingsRead settings_row_read(const SettingsFormat &format, const std::string &text, const std::string &key);

// Whether the text has a section line the reader reads as `section`, and
// whether two section names are one by the reader's rule.
bool settings_section_read(const SettingsFormat &format, const std::string &text, const std::string &section);
bool settings_same_section(const SettingsFormat &format, const std::string &a, const std::string &b);

// The keys of `rows` that have no live line in the text: the rows a run
// that read the text fills in (see above).
std::set<std::string> settings_keys_absent(const SettingsFormat &format, const std::string &text,
                                           const std::vector<SettingsRow> &rows);

// The file's text with this run's changes (mine against base) put in, and
// the rows of `fill` it has no live line of filled in.
std::string settings_merge(const SettingsFormat &format, const std::string &file,
                           const std::vector<SettingsRow> &base, const std::vector<SettingsRow> &mine,
                           const std::set<std::string> &fill = {});

// The same rule over keyed maps: `file` (read from the file at write time)
// gets what `mine` changed against `base`. An entry this run changed that
// the file holds is merged into the file's by `nested(base, mine, file)`,
// against an empty entry where this run read none (so what another copy put
// in it since stays); an entry the file lacks is put back whole only when
// this run changed it.
template <typename Map, typename Nested>
void settings_merge_map(const Map &base, const Map &mine, Map &file, Nested nested) {
    for (const auto &[key, value] : mine) {
        auto was = base.find(key);
        const auto *before = was == base.end() ? nullptr : &was->second;
        if (settings_step(before, &value) == SettingsStep::keep_file) continue;
        auto at = file.find(key);
        if (at == file.end()) file.insert_or_assign(key, value);
        else if (before) nested(*before, value, at->second);
        else nested(typename Map::mapped_type{}, value, at->second);
    }
    for (const auto &entry : base)
        if (!mine.count(entry.first)) file.erase(entry.first);
}
