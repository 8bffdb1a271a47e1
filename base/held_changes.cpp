// Held changes: worked out from a writer's rows, written as comment lines
// every settings file's reader skips ('#' starts a comment line, and a
// line without '=' is no row of the files that have no comments), and
// compared with a file's lines by the shape every settings file shares:
// "[section]" lines, "key = value" rows, '#' and ';' comment lines.
#include "base/held_changes.h"

#include <cstdlib>
#include <map>
#include <set>
#include <strings.h>

#include "base/text.h"

namespace {

const char kNote[] = "# held write ";

std::string trimmed(const std::string &text) {
    const size_t a = text.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    return text.substr(a, text.find_last_not_of(" \t\r") - a + 1);
}

// A row line's key ("key = value", or the line alone) and value.
std::string key_of_line(const std::string &line) { return trimmed(line.substr(0, line.find('='))); }
std::string value_of_line(const std::string &line) {
    const size_t eq = line.find('=');
    return eq == std::string::npos ? "" : trimmed(line.substr(eq + 1));
}

bool same(const std::string &a, const std::string &b) { return a.size() == b.size() && !strcasecmp(a.c_str(), b.c_str()); }

}  // namespace

std::vector<HeldChange> held_changes(const SettingsFormat &format, const std::vector<SettingsRow> &base,
                                     const std::vector<SettingsRow> &mine) {
    std::map<std::string, const SettingsRow *> base_rows, mine_rows;
    for (const SettingsRow &row : base) base_rows.emplace(row.key, &row);
    for (const SettingsRow &row : mine) mine_rows.emplace(row.key, &row);
    std::vector<HeldChange> out;
    std::set<std::string> mine_sections;
    for (const SettingsRow &row : mine) mine_sections.insert(row.section);
    for (const SettingsRow &row : mine) {
        auto was = base_rows.find(row.key);
        if (mine_rows.at(row.key) != &row ||
            settings_step(was == base_rows.end() ? nullptr : was->second, &row) != SettingsStep::take_mine)
            continue;
        out.push_back({HeldChange::set, row.section, row.line});
    }
    std::set<std::string> whole;
    for (const SettingsRow &row : base) {
        if (base_rows.at(row.key) != &row || mine_rows.count(row.key)) continue;
        if (format.whole_sections && !mine_sections.count(row.section)) {
            if (whole.insert(row.section).second) out.push_back({HeldChange::removed, row.section, ""});
            continue;
        }
        out.push_back({HeldChange::removed, row.section, key_of_line(row.line)});
    }
    return out;
}

std::string held_change_note(const HeldChange &change, long long stamp) {
    std::string note = kNote + std::to_string(stamp) + (change.kind == HeldChange::set ? ": set [" : ": removed [");
    return note + change.section + "] " + change.text;
}

bool held_change_parse(const std::string &line, HeldChange *change, long long *stamp) {
    const std::string text = trimmed(line);
    if (text.compare(0, sizeof kNote - 1, kNote) != 0) return false;
    char *end = nullptr;
    const long long at = std::strtoll(text.c_str() + sizeof kNote - 1, &end, 10);
    const std::string rest(end);
    HeldChange c;
    size_t open = 0;
    if (rest.compare(0, 7, ": set [") == 0) open = 6;
    else if (rest.compare(0, 11, ": removed [") == 0) open = 10, c.kind = HeldChange::removed;
    else return false;
    const size_t close = rest.find("] ", open);
    if (close == std::string::npos) {
        if (rest.back() != ']' || c.kind != HeldChange::removed) return false;
        c.section = rest.substr(open + 1, rest.size() - open - 2);
    } else {
        c.section = rest.substr(open + 1, close - open - 1);
        c.text = rest.substr(close + 2);
    }
    *change = c;
    *stamp = at;
    return true;
}

bool held_change_reached(const HeldChange &change, const std::string &text, const char *cut_at) {
    std::string section;
    bool in = change.section.empty(), section_seen = false, key_seen = false;
    std::string last;  // the last live line of the key in its section
    std::string body = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
    const std::string key = change.kind == HeldChange::set ? key_of_line(change.text) : change.text;
    for (const std::string &raw : split_lines_crlf(body)) {
        const std::string line = trimmed(cut_at ? raw.substr(0, raw.find_first_of(cut_at)) : raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            in = same(trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), change.section);
            section_seen |= in;
            continue;
        }
        if (in && same(key_of_line(line), key)) {
            key_seen = true;
            last = line;
        }
    }
    if (change.kind == HeldChange::removed) return change.text.empty() ? !section_seen : !key_seen;
    return key_seen && value_of_line(last) == value_of_line(change.text);
}

std::string held_change_shown(const HeldChange &change) {
    std::string shown = change.kind == HeldChange::set ? "set \"" : "removed \"";
    if (!change.section.empty()) shown += "[" + change.section + "]" + (change.text.empty() ? "" : " ");
    return shown + change.text + "\"";
}
