// moderation.ini: reading it line by line into the process-wide list,
// writing the entries this run changed into the file as it is at write time
// through the settings merge (read, change and rename in one step; every
// other line, comments included, stays), and the lookups the chat
// panel, the player menu and the blocked-id hand-over use. Peer names only
// ever reach the file as labels with their control bytes blanked, and ids
// that would not read back are refused, so no name can add entries.
#include "launcher/netplay/moderation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ini_reader.h"
#include "base/settings_merge.h"
#include "base/text.h"
#include "launcher/core/netplay_model.h"
#include "platform/held_notes.h"
#include "platform/platform_file.h"

namespace {

struct ModerationEntry {
    char id[40];
    char label[64];
    int state;
};

struct EntryList {
    ModerationEntry entries[MODERATION_MAX_ENTRIES];
    int count = 0;
};

struct ModerationList : EntryList {
    // The entries as this run read or last wrote them: an id whose entry
    // still equals its baseline is no change of this run, and another
    // copy's entry for it in the file stays.
    EntryList baseline;
    char path[1024] = "";
    bool loaded = false;
    bool write_warned = false;
} g_list;

// 512 entries of at most a hundred bytes, with room for comments.
constexpr size_t kMaxFileBytes = 1u << 20;

const char *const kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int find_in(const EntryList &list, const char *id) {
    if (!id || !*id) return -1;
    for (int i = 0; i < list.count; i++)
        if (!std::strcmp(list.entries[i].id, id)) return i;
    return -1;
}

int find(const char *id) { return find_in(g_list, id); }

// An id is written as the key of a line; it must come back unchanged.
bool id_reads_back(const char *id) {
    size_t n = std::strlen(id);
    if (n == 0 || n > 39) return false;
    if (is_blank(id[0]) || is_blank(id[n - 1]) || id[0] == '[' || id[0] == '#' || id[0] == ';') return false;
    for (const char *p = id; *p; p++)
        if ((unsigned char)*p < 32 || *p == 127 || *p == '=') return false;
    return true;
}

// Lines are trimmed of blanks and tabs in front, of those and line ends
// behind; a line longer than 511 bytes is read as its first piece and the
// rest of it is dropped.
const IniOptions kModerationLines = {"#;", nullptr, " \t", " \t\r\n", 511, 0};

struct Reading {
    EntryList *list;
    int section;
};

// The list a section line opens: [ignored] or [blocked] (the name as
// ini_reader.h takes it), else none (-1).
int section_list(const IniLine &line) {
    const std::string name = ini_section_text(line, "");
    return name == "ignored" ? MODERATION_IGNORED : name == "blocked" ? MODERATION_BLOCKED : -1;
}

// An "id = label" line (or a bare id) of [ignored] or [blocked]; reading
// stops once the list is full.
int read_line(IniLine *line, void *context) {
    Reading &reading = *static_cast<Reading *>(context);
    EntryList &list = *reading.list;
    int &section = reading.section;
    if (line->kind == INI_LINE_SECTION) {
        section = section_list(*line);
        return 1;
    }
    if (line->kind != INI_LINE_TEXT || section <= 0) return 1;
    const char *id = line->text, *label = "";
    if (ini_split_entry(line)) {
        id = line->key;
        label = line->value;
    }
    size_t n = std::strlen(id);
    if (n < 1 || n > 39) return 1;
    ModerationEntry &e = list.entries[list.count++];
    std::memcpy(e.id, id, n + 1);
    netplay_copy_text(e.label, sizeof e.label, label);
    e.state = section;
    return list.count < MODERATION_MAX_ENTRIES;
}

void read_list(const char *text, size_t size, EntryList *list) {
    list->count = 0;
    Reading reading = {list, 0};
    ini_read(text, size, &kModerationLines, read_line, &reading);
}

// The list's lines as the reader takes them: an entry is keyed by its id,
// and lives in the section of its state; the first entry of an id wins.
SettingsLine list_line(IniLine &line, const std::string &section) {
    SettingsLine seen;
    if (line.kind == INI_LINE_SECTION) {
        seen.kind = SettingsLine::section;
        // Another section's name is its whole line, which no list's is.
        const int list = section_list(line);
        seen.name = list == MODERATION_IGNORED ? "ignored" : list == MODERATION_BLOCKED ? "blocked" : line.text;
        return seen;
    }
    if (line.kind != INI_LINE_TEXT || (section != "ignored" && section != "blocked")) return seen;
    const char *id = ini_split_entry(&line) ? line.key : line.text;
    size_t n = std::strlen(id);
    if (n < 1 || n > 39) return seen;
    seen.kind = SettingsLine::row;
    seen.name = id;
    return seen;
}

const SettingsFormat kListFormat = {&kModerationLines, list_line, false, false, kHeader, SettingsFormat::gap_before,
                                    false};

std::vector<SettingsRow> rows_of(const EntryList &list) {
    std::vector<SettingsRow> rows;
    for (int i = 0; i < list.count; i++) {
        const ModerationEntry &e = list.entries[i];
        rows.push_back({e.id, e.state == MODERATION_IGNORED ? "ignored" : "blocked", std::string(e.id) + " = " + e.label});
    }
    return rows;
}

// Applies the ids this run changed to the file as it is now
// (PlatformFileEdit); the merged list, in `context`, becomes this run's
// once it is published.
int merge_changed_entries(void *context, int status, const char *data, size_t size, char **out, size_t *out_size) {
    const std::string text = settings_merge(kListFormat, status == PLATFORM_FILE_OK ? std::string(data, size) : "",
                                            rows_of(g_list.baseline), rows_of(g_list));
    *out = malloc_copy(text);
    if (!*out) return -1;
    *out_size = text.size();
    // The merged list becomes this run's, in this run's order: its own
    // entries where they were, the file's others after them.
    EntryList merged, ordered;
    read_list(text.data(), text.size(), &merged);
    bool taken[MODERATION_MAX_ENTRIES] = {};
    for (int i = 0; i < g_list.count; i++) {
        int at = find_in(merged, g_list.entries[i].id);
        if (at < 0 || taken[at]) continue;
        taken[at] = true;
        ordered.entries[ordered.count++] = merged.entries[at];
    }
    for (int i = 0; i < merged.count; i++)
        if (!taken[i]) ordered.entries[ordered.count++] = merged.entries[i];
    *static_cast<EntryList *>(context) = ordered;
    return 1;
}

}  // namespace

const SettingsFormat &moderation_file_format() { return kListFormat; }


void moderation_load(const char *folder) {
    g_list.count = 0;
    g_list.loaded = true;
    std::snprintf(g_list.path, sizeof g_list.path, "%s/moderation.ini", folder && *folder ? folder : ".");
    // Only a regular file is read (a named pipe would stall the launcher, a
    // device never ends); anything else reads as an empty list.
    char *text = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(g_list.path, kMaxFileBytes, &text, &size) == PLATFORM_FILE_OK)
        read_list(text, size, &g_list);
    g_list.baseline = g_list;
    std::free(text);
}

int moderation_save() {
    if (!g_list.loaded) return -1;
    // The changes a held write keeps are this run's before the merge makes
    // the file's entries its own.
    const std::vector<SettingsRow> base = rows_of(g_list.baseline), mine = rows_of(g_list);
    int stage = 0;
    EntryList merged = g_list;
    if (platform_update_file_atomic(g_list.path, kMaxFileBytes, merge_changed_entries, &merged, &stage) !=
        PLATFORM_FILE_OK) {
        // A write another copy held too long is said each time: its change
        // is kept whole under a name of its own.
        char held[8400] = "";
        if (stage == PLATFORM_WRITE_HELD) {
            platform_write_held_line(g_list.path, held, sizeof held);
            platform_note_held_changes(kListFormat, base, mine);
        }
        if (held[0]) std::fprintf(stderr, "moderation: %s\n", held);
        else if (!g_list.write_warned) std::fprintf(stderr, "moderation: cannot write %s\n", g_list.path);
        g_list.write_warned = g_list.write_warned || !held[0];
        // The list and its baseline stay this run's own: what the held
        // write found in the file was never published by this run, so a
        // later removal of it by another copy is no change to undo.
        return -1;
    }
    platform_note_held_published(g_list.path, kListFormat, base, mine);
    static_cast<EntryList &>(g_list) = merged;
    g_list.baseline = g_list;
    return 0;
}

void moderation_set(const char *id, const char *label, int state) {
    if (!id || !*id) return;
    int at = find(id);
    if (state == MODERATION_IGNORED || state == MODERATION_BLOCKED) {
        if (at < 0) {
            if (!id_reads_back(id) || g_list.count >= MODERATION_MAX_ENTRIES) return;
            at = g_list.count++;
            ModerationEntry &e = g_list.entries[at];
            std::memset(&e, 0, sizeof e);
            std::snprintf(e.id, sizeof e.id, "%s", id);
        }
        ModerationEntry &e = g_list.entries[at];
        if (label && *label) {
            // A label is a peer's name: blank its control bytes so it stays
            // on its own line, and drop outer blanks the reader would trim.
            char clean[64];
            netplay_copy_text(clean, sizeof clean, label);
            for (char *p = clean; *p; p++)
                if ((unsigned char)*p < 32 || *p == 127) *p = ' ';
            char *t = trim(clean);
            if (*t) std::snprintf(e.label, sizeof e.label, "%s", t);
        }
        e.state = state;
    } else if (state == MODERATION_NONE) {
        if (at < 0) return;
        // A list written by hand may name the id more than once: every entry
        // goes. The last entry takes a removed one's place, unless that puts
        // it before another entry of its own id (the first entry of an id is
        // the one the file's reader takes): then the entries after move up.
        for (; at >= 0; at = find(id)) {
            ModerationEntry *e = g_list.entries;
            const int last = g_list.count - 1;
            bool twin_after = false;
            for (int j = at + 1; j < last; j++) twin_after |= !std::strcmp(e[j].id, e[last].id);
            if (twin_after) std::memmove(&e[at], &e[at + 1], (size_t)(last - at) * sizeof e[0]);
            else e[at] = e[last];
            g_list.count--;
        }
    } else {
        return;
    }
    moderation_save();
}

int moderation_state(const char *id) {
    int at = find(id);
    return at < 0 ? 0 : g_list.entries[at].state;
}

bool moderation_is_blocked(const char *id) { return moderation_state(id) == MODERATION_BLOCKED; }

bool moderation_is_listed(const char *id) { return moderation_state(id) != MODERATION_NONE; }

int moderation_count() { return g_list.count; }

int moderation_get(int index, char *id, size_t id_size, char *label, size_t label_size, int *state) {
    if (index < 0 || index >= g_list.count) return 0;
    const ModerationEntry &e = g_list.entries[index];
    if (id && id_size) std::snprintf(id, id_size, "%s", e.id);
    if (label && label_size) std::snprintf(label, label_size, "%s", e.label);
    if (state) *state = e.state;
    return 1;
}

size_t moderation_blocked_ids(char *buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    size_t needed = 0, written = 0;
    bool full = false, first = true;
    for (int i = 0; i < g_list.count; i++) {
        const ModerationEntry &e = g_list.entries[i];
        if (e.state != MODERATION_BLOCKED) continue;
        size_t sep = first ? 0 : 1, n = std::strlen(e.id);
        needed += sep + n;
        first = false;
        if (full || !buffer || written + sep + n + 1 > size) {
            full = true;
            continue;
        }
        if (sep) buffer[written++] = ';';
        std::memcpy(buffer + written, e.id, n + 1);
        written += n;
    }
    return needed;
}

void moderation_reset_for_test() {
    g_list.count = 0;
    g_list.baseline.count = 0;
    g_list.path[0] = 0;
    g_list.loaded = false;
    g_list.write_warned = false;
}
