// What a held settings write changed. A write that another copy held too
// long is kept whole beside the file ("<file>.held-N"); the writer adds to
// it, as notes at its end, the changes of its run against its baseline, so
// that a later start can tell which of them have reached the file since,
// whatever else the file or the held file holds.
#pragma once

#include <string>
#include <vector>

#include "base/settings_merge.h"

// One change: a row set to its line, a row's key removed, or (with
// whole_sections) a section removed whole (key empty).
struct HeldChange {
    enum Kind { set, removed } kind = set;
    std::string section;  // "" before any section line
    std::string text;     // set: the row's line; removed: the row's key ("" the whole section)
};

// This run's changes, mine against base, by the rule settings_merge keeps.
std::vector<HeldChange> held_changes(const SettingsFormat &format, const std::vector<SettingsRow> &base,
                                     const std::vector<SettingsRow> &mine);

// The note line of a change, stamped with when its held write was kept
// (nanoseconds of the wall clock), and the change a note line names (false
// for any other line).
std::string held_change_note(const HeldChange &change, long long stamp);
bool held_change_parse(const std::string &line, HeldChange *change, long long *stamp);

// Whether the file's text holds the change: its line is the last live line
// of its key in its section, its key or section is gone. `cut_at` are the
// characters that end a line's text for the file's reader wherever they
// stand (IniOptions.cut_at; null: none), so a value with a comment after it
// is that value.
bool held_change_reached(const HeldChange &change, const std::string &text, const char *cut_at);

// The change as the start's line shows it: set "[Sound] Volume = 95".
std::string held_change_shown(const HeldChange &change);
