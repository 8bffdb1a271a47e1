// The settings merge over a file's lines: the file is split into lines, each
// line is classified by the writer's reader rules, and the rows this run
// changed are put onto, or taken off, the lines that hold them; every other
// line is copied as it stands (the CRs at its end dropped).
#include "base/settings_merge.h"

#include <cstring>
#include <map>
#include <set>
#include <strings.h>

#include "base/text.h"

bool settings_same_section(const SettingsFormat &format, const std::string &a, const std::string &b) {
    return format.sections_ignore_case ? a.size() == b.size() && !strcasecmp(a.c_str(), b.c_str()) : a == b;
}

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

struct FileLine {
    std::string text;
    SettingsLine seen;
    std::string value;    // a row's value as the reader cuts it ("" when it splits none)
    std::string ending;   // the CRs the line ended in before its LF
    std::string section;  // the section the line is in (a section line: its own)
    int instance = -1;    // which section line opened that section (-1: before the first)
    bool removed = false;
};

struct Lines {
    std::vector<FileLine> lines;
    bool byte_order_mark = false;
    std::string new_line_crs;  // the CRs the file's first line ends in: what a line a write adds ends in
};

bool blank(const std::string &line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

struct Classifying {
    const SettingsFormat *format;
    Lines *out;
    std::string section;
    int instance;
};

Lines read_lines(const SettingsFormat &format, std::string text) {
    Lines out;
    if (text.compare(0, 3, kByteOrderMark) == 0) {
        out.byte_order_mark = true;
        text.erase(0, 3);
    }
    // Every CR at a line's end goes, not only the one of a CRLF: readers take
    // them as blanks, and a line written back ending in one would lose it to
    // the next write, so the file would change at every save.
    for (std::string &line : split_lines(text)) {
        const size_t end = line.find_last_not_of('\r') + 1;
        std::string ending = line.substr(end);
        line.erase(end);
        if (out.lines.empty()) out.new_line_crs = ending;
        out.lines.push_back(FileLine{std::move(line), {}, {}, std::move(ending), {}, -1, false});
    }
    Classifying c = {&format, &out, std::string(), -1};
    ini_read(text.data(), text.size(), format.lines, [](IniLine *line, void *context) {
        Classifying &c = *static_cast<Classifying *>(context);
        FileLine &at = c.out->lines[(size_t)line->number - 1];
        at.seen = c.format->classify(*line, c.section);
        if (at.seen.kind == SettingsLine::row && line->value) at.value = line->value;
        if (at.seen.kind == SettingsLine::section) {
            c.section = at.seen.name;
            c.instance = line->number - 1;
        }
        return 1;
    }, &c);
    // Lines the reader skips whole (too long) hold nothing of its own.
    std::string section;
    int instance = -1;
    for (size_t i = 0; i < out.lines.size(); i++) {
        FileLine &line = out.lines[i];
        if (line.seen.kind == SettingsLine::section) {
            section = line.seen.name;
            instance = (int)i;
        }
        line.section = section;
        line.instance = instance;
    }
    return out;
}

// The comment a live line ends in, with the blanks before it, for a reader
// whose rules end a line's text there ('#' in config.ini): a changed value
// keeps the note the player put after it.
std::string line_comment(const SettingsFormat &format, const std::string &line) {
    const char *cut = format.lines ? format.lines->cut_at : nullptr;
    size_t at = cut ? line.find_first_of(cut) : std::string::npos;
    if (at == std::string::npos) return "";
    while (at > 0 && (line[at - 1] == ' ' || line[at - 1] == '\t')) at--;
    return line.substr(at);
}

std::map<std::string, const SettingsRow *> by_key(const std::vector<SettingsRow> &rows) {
    std::map<std::string, const SettingsRow *> out;
    for (const SettingsRow &row : rows) out.emplace(row.key, &row);
    return out;
}

}  // namespace

namespace {

std::set<std::string> live_keys(const Lines &read) {
    std::set<std::string> live;
    for (const FileLine &line : read.lines)
        if (line.seen.kind == SettingsLine::row) live.insert(line.seen.name);
    return live;
}

}  // namespace

SettingsRead settings_line_read(const SettingsFormat &format, const std::string &section, const std::string &line) {
    const Lines read = read_lines(format, (section.empty() ? "" : "[" + section + "]\n") + line + "\n");
    SettingsRead out;
    if (read.lines.empty()) return out;
    const FileLine &last = read.lines.back();
    out.section = last.section;
    if (last.seen.kind == SettingsLine::row) out.key = last.seen.name, out.value = last.value;
    return out;
}

SettingsRead settings_row_read(const SettingsFormat &format, const std::string &text, const std::string &key) {
    SettingsRead out;
    for (const FileLine &line : read_lines(format, text).lines) {
        if (line.seen.kind != SettingsLine::row || line.seen.name != key) continue;
        out = {line.section, line.seen.name, line.value};
        if (!format.last_wins) break;
    }
    return out;
}

bool settings_section_read(const SettingsFormat &format, const std::string &text, const std::string &section) {
    for (const FileLine &line : read_lines(format, text).lines)
        if (line.seen.kind == SettingsLine::section && settings_same_section(format, line.seen.name, section))
            return true;
    return false;
}

std::set<std::string> settings_keys_absent(const SettingsFormat &format, const std::string &text,
                                           const std::vector<SettingsRow> &rows) {
    const std::set<std::string> live = live_keys(read_lines(format, text));
    std::set<std::string> out;
    for (const SettingsRow &row : rows)
        if (!live.count(row.key)) out.insert(row.key);
    return out;
}

std::string settings_merge(const SettingsFormat &format, const std::string &file,
                           const std::vector<SettingsRow> &base_rows_read, const std::vector<SettingsRow> &mine,
                           const std::set<std::string> &fill) {
    Lines read = read_lines(format, file.empty() && format.new_file ? std::string(format.new_file) : file);
    std::vector<FileLine> &lines = read.lines;
    // A row to fill in that the file still has no live line of is written
    // as if this run had read none.
    std::vector<SettingsRow> base;
    std::set<std::string> filling;  // rows only filled in: no change of this run's
    const std::set<std::string> live = fill.empty() ? std::set<std::string>() : live_keys(read);
    const auto mine_read = by_key(mine);
    for (const SettingsRow &row : base_rows_read) {
        if (!fill.count(row.key) || live.count(row.key)) {
            base.push_back(row);
            continue;
        }
        auto now = mine_read.find(row.key);
        if (now != mine_read.end() && *now->second == row) filling.insert(row.key);
    }
    const auto base_rows = by_key(base);
    const auto mine_rows = by_key(mine);

    // Rows to add at the end of their section, in this run's order.
    std::vector<const SettingsRow *> added;
    std::set<int> emptied;  // sections a removal took a line from
    auto remove_line = [&](FileLine &line) {
        line.removed = true;
        emptied.insert(line.instance);
    };
    auto step_of = [&](const std::string &key) {
        auto b = base_rows.find(key), m = mine_rows.find(key);
        return settings_step(b == base_rows.end() ? nullptr : b->second, m == mine_rows.end() ? nullptr : m->second);
    };
    for (const SettingsRow &row : base)
        if (step_of(row.key) == SettingsStep::remove)
            for (FileLine &line : lines)
                if (line.seen.kind == SettingsLine::row && line.seen.name == row.key) remove_line(line);
    for (const SettingsRow &row : mine) {
        if (mine_rows.at(row.key) != &row || step_of(row.key) != SettingsStep::take_mine) continue;
        // A row lives in one section: its lines in another go.
        FileLine *taken = nullptr, *commented = nullptr;
        for (FileLine &line : lines) {
            if (line.seen.name != row.key) continue;
            bool here = settings_same_section(format, line.section, row.section);
            if (line.seen.kind == SettingsLine::commented_row && here && !commented) commented = &line;
            if (line.seen.kind != SettingsLine::row) continue;
            if (!here) remove_line(line);
            else if (!taken || format.last_wins) taken = &line;
        }
        // A row only filled in goes on a line of its own: the player's
        // commented line of a setting this run did not change stays a comment.
        if (!taken && !filling.count(row.key)) taken = commented;
        if (taken) {
            taken->text = taken == commented ? row.line : row.line + line_comment(format, taken->text);
            taken->seen.kind = SettingsLine::row;
        } else {
            added.push_back(&row);
        }
    }

    // The end of each section's first part that is not blank, where its
    // new rows go (-1: the file's start).
    std::map<int, size_t> ends;  // section line index (-1: before any) -> index after its last filled line
    std::vector<int> instances;  // the section parts in file order
    std::map<int, bool> filled;  // a part holds a line other than blank ones besides its section line
    for (size_t i = 0; i < lines.size(); i++) {
        const FileLine &line = lines[i];
        if (!ends.count(line.instance)) {
            ends[line.instance] = line.instance < 0 ? 0 : (size_t)line.instance + 1;
            instances.push_back(line.instance);
        }
        if (line.removed || line.seen.kind == SettingsLine::section || blank(line.text)) continue;
        ends[line.instance] = i + 1;
        filled[line.instance] = true;
    }
    auto part_of = [&](const std::string &section) {
        if (section.empty()) return -1;  // before the first section line, which may hold none
        for (int instance : instances)
            if (instance >= 0 && settings_same_section(format, lines[(size_t)instance].section, section))
                return instance;
        return -2;
    };
    std::map<size_t, std::vector<std::string>> inserts;  // before line index -> lines
    std::vector<std::string> new_sections;
    std::map<std::string, std::vector<std::string>> new_rows;
    std::set<int> inserted;  // section parts that take new rows
    for (const SettingsRow *row : added) {
        int part = part_of(row->section);
        if (part != -2) {
            inserts[ends.count(part) ? ends[part] : 0].push_back(row->line);
            filled[part] = true;
            inserted.insert(part);
            continue;
        }
        bool known = false;
        for (const std::string &s : new_sections) known |= settings_same_section(format, s, row->section);
        if (!known) new_sections.push_back(row->section);
        for (const std::string &s : new_sections)
            if (settings_same_section(format, s, row->section)) new_rows[s].push_back(row->line);
    }
    // A section a removal left with nothing but blank lines goes whole; with
    // whole_sections, one left with none of this run's rows.
    for (int instance : emptied) {
        if (instance < 0) continue;
        bool keep = format.whole_sections ? inserted.count(instance) != 0 : filled[instance];
        for (const FileLine &line : lines)
            if (format.whole_sections && line.instance == instance && !line.removed &&
                line.seen.kind == SettingsLine::row && mine_rows.count(line.seen.name))
                keep = true;
        if (!keep)
            for (FileLine &line : lines)
                if (line.instance == instance) line.removed = true;
    }

    std::string out = read.byte_order_mark ? kByteOrderMark : "";
    bool last_blank = true;
    const std::string added_crs = format.keep_line_ends ? read.new_line_crs : "";
    auto put = [&](const std::string &line, const std::string &crs) {
        out += line;
        out += crs;
        out += '\n';
        last_blank = blank(line);
    };
    for (size_t i = 0; i <= lines.size(); i++) {
        if (inserts.count(i))
            for (const std::string &line : inserts[i]) put(line, added_crs);
        if (i < lines.size() && !lines[i].removed)
            put(lines[i].text, format.keep_line_ends ? lines[i].ending : "");
    }
    for (const std::string &section : new_sections) {
        if (format.gap == SettingsFormat::gap_before_always || (format.gap == SettingsFormat::gap_before && !last_blank))
            put("", added_crs);
        put("[" + section + "]", added_crs);
        for (const std::string &line : new_rows[section]) put(line, added_crs);
        if (format.gap == SettingsFormat::gap_after) put("", added_crs);
    }
    return out;
}
