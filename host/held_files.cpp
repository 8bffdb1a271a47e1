// The start's lines about held settings writes: a held file holds the whole
// file as one run wanted it, written while another copy of the game held
// the file too long. One whose writer noted its changes (base/held_changes.h)
// is told by those changes, each said to have reached the file since or
// not; one whose changes have all reached it is removed. One without notes
// (rom.cfg, state.toml, an older build's) is told line by line against the
// file as it is now (with the section each line stands in). They come in
// the order they were kept: by their notes' stamps, those without after.
#include "host/held_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/held_changes.h"
#include "base/text.h"
#include "platform/platform_file.h"

namespace {

const size_t kMaxHeldBytes = 16u << 20;
const size_t kLinesShown = 6;

// The file's lines; an empty `why` when it was read, else why it cannot be.
std::vector<std::string> lines_of(const char *path, std::string *why = nullptr) {
    char *data = nullptr;
    size_t size = 0;
    std::vector<std::string> lines;
    const int status = platform_read_regular_file(path, kMaxHeldBytes, &data, &size);
    if (status == PLATFORM_FILE_OK) lines = split_lines_crlf(std::string(data, size));
    else if (why) *why = status == PLATFORM_FILE_FAILED ? std::strerror(errno) : platform_file_status_text(status);
    std::free(data);
    return lines;
}

bool is_blank(const std::string &line) { return line.find_first_not_of(" \t") == std::string::npos; }

bool is_section(const std::string &line) {
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line[first] == '[';
}

// The held file's lines the file lacks, each after its section; `why`
// says why the held file cannot be read (then nothing is known of it).
std::vector<std::string> lines_added(const char *held, const char *path, std::string *why) {
    std::set<std::string> have;
    for (const std::string &line : lines_of(path)) have.insert(line);
    std::vector<std::string> added;
    std::string section;
    for (const std::string &line : lines_of(held, why)) {
        if (is_section(line)) {
            section = line;
            continue;
        }
        if (is_blank(line) || have.count(line)) continue;
        added.push_back(section.empty() ? line : section + " " + line);
    }
    return added;
}

// What a held file's notes say: its changes (the last note of a key wins;
// a published note marks the change before it as one its writer's later
// write put in the file, so it has reached it whatever the file holds now)
// and when it was kept (LLONG_MAX: no notes).
struct Notes {
    std::vector<HeldChange> changes;
    std::vector<bool> published;
    long long kept = LLONG_MAX;
    bool reached(const SettingsFormat &format, size_t i, const std::string &text) const {
        return published[i] || held_change_reached(format, changes[i], text);
    }
};

Notes notes_of(const SettingsFormat *format, const std::vector<std::string> &lines) {
    Notes notes;
    if (!format) return notes;
    std::map<std::string, size_t> at;  // held_change_key -> index in changes
    for (const std::string &line : lines) {
        HeldChange change;
        long long stamp = 0;
        if (!held_change_parse(line, &change, &stamp)) continue;
        notes.kept = std::min(notes.kept, stamp);
        const std::string key = held_change_key(*format, change);
        auto it = at.find(key);
        if (change.kind == HeldChange::published) {
            if (it != at.end()) notes.published[it->second] = true;
        } else if (it != at.end()) {
            notes.changes[it->second] = change;
            notes.published[it->second] = false;
        } else {
            at.emplace(key, notes.changes.size());
            notes.changes.push_back(change);
            notes.published.push_back(false);
        }
    }
    return notes;
}

std::string joined(const std::vector<std::string> &items) {
    std::string shown;
    for (size_t i = 0; i < items.size() && i < kLinesShown; i++) shown += (i ? "; " : "") + items[i];
    if (items.size() > kLinesShown) shown += " and " + std::to_string(items.size() - kLinesShown) + " more";
    return shown;
}

// The text of the file a held file belongs to, as it is now.
std::string file_text(const char *path) {
    std::string text;
    char *data = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(path, kMaxHeldBytes, &data, &size) == PLATFORM_FILE_OK) text.assign(data, size);
    std::free(data);
    return text;
}

// Whether every change a held file's bytes note has reached the file: the
// judge of its removal, made on the bytes read under the held file's lock.
struct HeldOf {
    const char *path;
    const SettingsFormat *format;
};
int all_reached(void *context, const char *data, size_t size) {
    const HeldOf &of = *static_cast<const HeldOf *>(context);
    const Notes notes = notes_of(of.format, split_lines_crlf(std::string(data, size)));
    const std::string text = file_text(of.path);
    if (notes.changes.empty()) return 0;
    for (size_t i = 0; i < notes.changes.size(); i++)
        if (!notes.reached(*of.format, i, text)) return 0;
    return 1;
}

// A held file with notes: its changes the file lacks, and those it holds.
// One whose changes have all reached the file is removed, under its own
// lock: never while the copy that wrote it runs (it may replace it).
void say_noted(const char *held, const char *path, const SettingsFormat &format, const Notes &notes) {
    const std::string text = file_text(path);
    std::vector<std::string> lacking, reached;
    for (size_t i = 0; i < notes.changes.size(); i++)
        (notes.reached(format, i, text) ? reached : lacking).push_back(held_change_shown(notes.changes[i]));
    const size_t n = notes.changes.size();
    const std::string changes = std::to_string(n) + (n == 1 ? " change" : " changes");
    if (lacking.empty()) {
        HeldOf of{path, &format};
        const int removed = platform_remove_held_file(held, all_reached, &of);
        const char *why = std::strerror(errno);
        if (removed == PLATFORM_HELD_REMOVED) {
            std::fprintf(stderr,
                         "[held] %s held a write of %s that another copy of the game held too long; its %s (%s) "
                         "reached %s since, so it is removed\n",
                         held, path, changes.c_str(), joined(reached).c_str(), path);
        } else if (removed == PLATFORM_HELD_RUNNING) {
            std::fprintf(stderr,
                         "[held] %s holds a write of %s that another copy of the game held too long; its %s (%s) "
                         "reached %s since, and it stays while the copy that wrote it runs (a later start removes "
                         "it)\n",
                         held, path, changes.c_str(), joined(reached).c_str(), path);
        } else if (removed == PLATFORM_HELD_KEPT) {
            std::fprintf(stderr,
                         "[held] %s holds a write of %s that another copy of the game held too long; it changed "
                         "while this start read it, so it stays for the next start to judge\n",
                         held, path);
        } else {
            std::fprintf(stderr,
                         "[held] %s holds a write of %s that another copy of the game held too long; its %s (%s) "
                         "reached %s since, so it can be deleted once no copy of the game runs (the start cannot "
                         "remove it: %s)\n",
                         held, path, changes.c_str(), joined(reached).c_str(), path, why);
        }
        return;
    }
    std::string since;
    if (!reached.empty()) since = "; " + joined(reached) + (reached.size() == 1 ? " is" : " are") + " in " + path + " already";
    std::fprintf(stderr,
                 "[held] %s holds a write of %s that another copy of the game held too long, with %s: %zu not in %s "
                 "yet: %s%s. To use it, make those changes in %s; then delete it\n",
                 held, path, changes.c_str(), lacking.size(), path, joined(lacking).c_str(), since.c_str(), path);
}

// A held file without notes, told by its lines.
void say_lines(const char *held, const char *path) {
    std::string why;
    const std::vector<std::string> added = lines_added(held, path, &why);
    if (!why.empty()) {
        // What it holds is unknown: never called deletable.
        std::fprintf(stderr,
                     "[held] %s holds a write of %s that another copy of the game held too long; it cannot be read "
                     "(%s), so it is not compared with %s: look at it before you delete it\n",
                     held, path, why.c_str(), path);
        return;
    }
    if (added.empty()) {
        std::fprintf(stderr,
                     "[held] %s holds a write of %s that another copy of the game held too long; it holds nothing %s "
                     "lacks now, so it can be deleted\n",
                     held, path, path);
        return;
    }
    std::vector<std::string> quoted;
    for (const std::string &line : added) quoted.push_back("\"" + line + "\"");
    std::fprintf(stderr,
                 "[held] %s holds a write of %s that another copy of the game held too long, with %zu line%s %s "
                 "lacks: %s. To use it, copy those lines into %s (or, with no copy of the game running, rename it to "
                 "%s); then delete it\n",
                 held, path, added.size(), added.size() == 1 ? "" : "s", path, joined(quoted).c_str(), path, path);
}

struct Held {
    std::string path;
    Notes notes;
};

struct Found {
    const SettingsFormat *format;
    std::vector<Held> held;
};

void collect(const char *held, void *context) {
    Found &found = *static_cast<Found *>(context);
    found.held.push_back({held, notes_of(found.format, lines_of(held))});
}

}  // namespace

int held_files_report(const char *path, const SettingsFormat *format) {
    if (!path || !*path) return 0;
    Found found{format, {}};
    const int count = platform_list_held_files(path, collect, &found);
    std::sort(found.held.begin(), found.held.end(), [](const Held &a, const Held &b) {
        return a.notes.kept != b.notes.kept ? a.notes.kept < b.notes.kept : a.path < b.path;
    });
    for (const Held &held : found.held) {
        if (held.notes.changes.empty()) say_lines(held.path.c_str(), path);
        else say_noted(held.path.c_str(), path, *format, held.notes);
    }
    if (count) std::fflush(stderr);
    return count;
}
