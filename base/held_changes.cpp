// Held changes: worked out from a writer's rows, written as comment lines
// every settings file's reader skips ('#' starts a comment line, and a
// line without '=' is no row of the files that have no comments), and
// compared with a file's lines as that file's reader reads them.
#include "base/held_changes.h"

#include <cstdlib>
#include <map>
#include <set>

#include "base/text.h"

namespace {

// Compares a writer's rows with its baseline, turns the differences into note lines for a held
// file, and reads such lines back to see what still stands. Changes, notes and rows meet through
// held_change_key, which asks the settings reader for the key, so all of them are matched by the
// reader's own naming. standing_notes reduces a held file's lines to the last live note of each
// key, and the functions that take held lines start from that result. The order of lines in the
// held file decides which note is last; the stamps are parsed but not compared.
const char kNote[] = "# held write ";

std::string trimmed(const std::string &text) {
    // Carriage returns count as blanks, so a line from a CRLF file compares the same as one from
    // an LF file. A line of blanks alone gives "".
    const size_t a = text.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    return text.substr(a, text.find_last_not_of(" \t\r") - a + 1);
}

// A row line's key ("key = value", or the line alone).
std::string key_of_line(const std::string &line) { return trimmed(line.substr(0, line.find('='))); }

// A change's row as the file's reader reads it: a set row's line, or a
// removed key as a row line of its own (its key "" for a whole section).
SettingsRead read_change(const SettingsFormat &format, const HeldChange &change) {
    if (change.kind == HeldChange::set) return settings_line_read(format, change.section, change.text);
    // The added " =" turns the bare key into a row line, so a removal gets its key from the same
    // reader as a set row.
    return settings_line_read(format, change.section, change.text.empty() ? "" : change.text + " =");
}

bool same_change(const HeldChange &a, const HeldChange &b) {
    return a.kind == b.kind && a.section == b.section && a.text == b.text;
}

}  // namespace

std::vector<HeldChange> held_changes(const SettingsFormat &format, const std::vector<SettingsRow> &base,
                                     const std::vector<SettingsRow> &mine) {
    std::map<std::string, const SettingsRow *> base_rows, mine_rows;
    // emplace keeps the first row of a repeated key. The maps point into base and mine, which must
    // stay unchanged while they are used.
    for (const SettingsRow &row : base) base_rows.emplace(row.key, &row);
    for (const SettingsRow &row : mine) mine_rows.emplace(row.key, &row);
    std::vector<HeldChange> out;
    std::set<std::string> mine_sections;
    for (const SettingsRow &row : mine) mine_sections.insert(row.section);
    for (const SettingsRow &row : mine) {
        auto was = base_rows.find(row.key);
        // Comparing addresses skips later duplicates of a key, so a key gives at most one change.
        // A key with no base row passes null as its earlier state.
        if (mine_rows.at(row.key) != &row ||
            settings_step(was == base_rows.end() ? nullptr : was->second, &row) != SettingsStep::take_mine)
            continue;
        out.push_back({HeldChange::set, row.section, row.line});
    }
    std::set<std::string> whole;
    for (const SettingsRow &row : base) {
        if (base_rows.at(row.key) != &row || mine_rows.count(row.key)) continue;
        // When none of this run's rows lies in the section, one removal with an empty key stands
        // for all its rows; the set `whole` keeps the section's further rows from adding it again.
        if (format.whole_sections && !mine_sections.count(row.section)) {
            if (whole.insert(row.section).second) out.push_back({HeldChange::removed, row.section, ""});
            continue;
        }
        out.push_back({HeldChange::removed, row.section, key_of_line(row.line)});
    }
    return out;
}

std::string held_change_key(const SettingsFormat &format, const HeldChange &change) {
    const SettingsRead read = read_change(format, change);
    // A whole section's removal, or a note no row of the file's is read
    // from: keyed apart from every row.
    return read.key.empty() ? "\n" + read.section + "\n" + change.text : read.key;
}

namespace {

// The last note of each key in `held`, in the order the keys were first
// noted; a key whose last note is a published one is left out.
struct Standing {
    std::vector<std::string> order;
    std::map<std::string, HeldChange> last;
};

// Runs in two passes because a later line can replace or end an earlier one. Notes set A=1, set
// B=2, set A=3, published B leave only A, with A=3. Afterwards order and last hold the same keys,
// so callers can use last.at(key) for each key in order.
Standing standing_notes(const std::vector<std::string> &held, const SettingsFormat &format) {
    Standing out;
    std::vector<std::string> order;
    for (const std::string &line : held) {
        HeldChange change;
        long long stamp = 0;
        if (!held_change_parse(line, &change, &stamp)) continue;
        const std::string key = held_change_key(format, change);
        // Must be tested before last[key] is assigned below, or no key would ever enter the order.
        if (!out.last.count(key)) order.push_back(key);
        out.last[key] = change;
    }
    for (const std::string &key : order) {
        if (out.last.at(key).kind == HeldChange::published) out.last.erase(key);
        else out.order.push_back(key);
    }
    return out;
}

// The keys a writer's rows name, and (whole_sections) their sections'.
std::set<std::string> writer_keys(const SettingsFormat &format, const std::vector<SettingsRow> &base,
                                  const std::vector<SettingsRow> &mine) {
    std::set<std::string> keys;
    for (const auto *rows : {&base, &mine})
        for (const SettingsRow &row : *rows) {
            keys.insert(held_change_key(format, {HeldChange::set, row.section, row.line}));
            if (format.whole_sections) keys.insert(held_change_key(format, {HeldChange::removed, row.section, ""}));
        }
    return keys;
}

}  // namespace

// Works in two steps: first the run's current changes that the standing notes don't already say,
// then the standing notes the run has since undone. For example, with base Volume = 80 and a note
// setting 95, a run back at 80 has no change for the key, so a note setting 80 is due. Once that
// note is in the held file, the next call finds it equal and adds nothing.
std::vector<HeldChange> held_notes_due(const std::vector<std::string> &held, const SettingsFormat &format,
                                       const std::vector<SettingsRow> &base, const std::vector<SettingsRow> &mine,
                                       bool shared) {
    const Standing noted = standing_notes(held, format);
    const std::vector<std::string> &order = noted.order;
    const std::map<std::string, HeldChange> &last = noted.last;
    const std::set<std::string> own = writer_keys(format, base, mine);
    std::vector<HeldChange> due;
    std::set<std::string> changed;
    for (const HeldChange &change : held_changes(format, base, mine)) {
        const std::string key = held_change_key(format, change);
        changed.insert(key);
        auto noted = last.find(key);
        if (noted == last.end() || !same_change(noted->second, change)) due.push_back(change);
    }
    for (const std::string &key : order) {
        const HeldChange &noted = last.at(key);
        // A whole section's removal has no note that undoes it: it stays.
        if (changed.count(key) || (shared && !own.count(key)) ||
            (noted.kind == HeldChange::removed && noted.text.empty()))
            continue;
        // Starts from the case that the base has no such row, where undoing the change means
        // removing the key; a set note holds a whole line, so its key is cut out first. The loop
        // below replaces this with the first base row of the same key, if there is one.
        HeldChange was{HeldChange::removed, noted.section,
                       noted.kind == HeldChange::set ? key_of_line(noted.text) : noted.text};
        for (const SettingsRow &row : base) {
            const HeldChange kept{HeldChange::set, row.section, row.line};
            if (held_change_key(format, kept) != key) continue;
            was = kept;
            break;
        }
        if (!same_change(was, noted)) due.push_back(was);
    }
    return due;
}

std::vector<HeldChange> held_changes_of_others(const std::vector<std::string> &held, const SettingsFormat &format,
                                               const std::vector<SettingsRow> &base,
                                               const std::vector<SettingsRow> &mine, bool shared) {
    // Without sharing, every key belongs to this writer, so there is nothing of others to carry
    // over.
    if (!shared) return {};
    const Standing noted = standing_notes(held, format);
    const std::set<std::string> own = writer_keys(format, base, mine);
    std::vector<HeldChange> out;
    for (const std::string &key : noted.order) {
        const HeldChange &change = noted.last.at(key);
        if (own.count(key) || (change.kind == HeldChange::removed && change.text.empty())) continue;
        out.push_back(change);
    }
    return out;
}

// Expresses the changes as a merge between two small row lists: a set row appears only in mine,
// like an added row, and a removed key only in base, like a row this run dropped. Published notes
// and whole-section removals go into neither list and so leave the text alone.
std::string held_changes_applied(const SettingsFormat &format, const std::string &text,
                                 const std::vector<HeldChange> &changes) {
    std::vector<SettingsRow> base, mine;
    for (const HeldChange &change : changes) {
        const std::string key = held_change_key(format, change);
        if (change.kind == HeldChange::set) mine.push_back({key, change.section, change.text});
        else if (change.kind == HeldChange::removed && !change.text.empty())
            base.push_back({key, change.section, change.text + " ="});
    }
    return settings_merge(format, text, base, mine);
}

std::vector<HeldChange> held_published_due(const std::vector<std::string> &held, const SettingsFormat &format,
                                           const std::vector<SettingsRow> &base,
                                           const std::vector<SettingsRow> &mine, bool shared) {
    const Standing noted = standing_notes(held, format);
    const std::set<std::string> own = writer_keys(format, base, mine);
    std::vector<HeldChange> out;
    // Keys already published are not in this order, so once the returned notes are in the held
    // file, a second call adds none for them.
    for (const std::string &key : noted.order) {
        if (shared && !own.count(key)) continue;
        const HeldChange &change = noted.last.at(key);
        out.push_back({HeldChange::published, change.section,
                       change.kind == HeldChange::set ? key_of_line(change.text) : change.text});
    }
    return out;
}

std::string held_change_note(const HeldChange &change, long long stamp) {
    // Indexed by HeldChange::Kind, so the entries must keep the enum's order, and
    // held_change_parse must accept the same spellings. A full note reads "# held write 1200: set
    // [Sound] Volume = 95".
    static const char *const kKinds[] = {": set [", ": removed [", ": published ["};
    return kNote + std::to_string(stamp) + kKinds[change.kind] + change.section + "] " + change.text;
}

// Writes to change and stamp only when the whole line has parsed, so after false the caller's
// values are as they were.
bool held_change_parse(const std::string &line, HeldChange *change, long long *stamp) {
    const std::string text = trimmed(line);
    if (text.compare(0, sizeof kNote - 1, kNote) != 0) return false;
    char *end = nullptr;
    const long long at = std::strtoll(text.c_str() + sizeof kNote - 1, &end, 10);
    const std::string rest(end);
    HeldChange c;
    size_t open = 0;
    // open is the index of the '[' within rest, one less than the length of the prefix just
    // matched.
    if (rest.compare(0, 7, ": set [") == 0) open = 6;
    else if (rest.compare(0, 11, ": removed [") == 0) open = 10, c.kind = HeldChange::removed;
    else if (rest.compare(0, 13, ": published [") == 0) open = 12, c.kind = HeldChange::published;
    else return false;
    const size_t close = rest.find("] ", open);
    // A whole section's note ends in "] " with no text, and trimming took that last blank. For ":
    // removed [Sound]", 17 characters with open at 10, the section is the 17 - 10 - 2 = 5
    // characters from index 11. A set note must have a row, so it is refused here.
    if (close == std::string::npos) {
        if (rest.back() != ']' || c.kind == HeldChange::set) return false;
        c.section = rest.substr(open + 1, rest.size() - open - 2);
    } else {
        c.section = rest.substr(open + 1, close - open - 1);
        c.text = rest.substr(close + 2);
    }
    *change = c;
    *stamp = at;
    return true;
}

bool held_change_reached(const SettingsFormat &format, const HeldChange &change, const std::string &text) {
    if (change.kind == HeldChange::published) return true;
    const SettingsRead want = read_change(format, change);
    // With no key to look up, only a whole section's removal can count as reached, once the reader
    // finds no such section. A note that yields no key for another reason stays unreached.
    if (want.key.empty()) return change.kind == HeldChange::removed && change.text.empty() &&
                                 !settings_section_read(format, text, want.section);
    const SettingsRead now = settings_row_read(format, text, want.key);
    // A key found under a different section counts as absent, which leaves a set change unreached
    // but satisfies a removal.
    const bool there = !now.key.empty() && settings_same_section(format, now.section, want.section);
    return change.kind == HeldChange::removed ? !there : there && now.value == want.value;
}

std::string held_change_shown(const HeldChange &change) {
    std::string shown = change.kind == HeldChange::set ? "set \"" : "removed \"";
    // The blank after the section is added only when text follows, so a section's removal shows
    // as: removed "[Sound]".
    if (!change.section.empty()) shown += "[" + change.section + "]" + (change.text.empty() ? "" : " ");
    return shown + change.text + "\"";
}
