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

// The key a change is noted under: its row's key as the file's reader
// names it (a whole section's removal: one of its own).
std::string held_change_key(const SettingsFormat &format, const HeldChange &change);

// The notes a held write adds to its held file, whose lines are `held`:
// each change of this run (mine against base) that the last note of its key
// does not say already, and for a key noted before that this run no longer
// changes, its base (the base's line, or its removal when the base has
// none). So the last note of each key always says what the held file holds
// against its base, whatever the run changed back and forth.
std::vector<HeldChange> held_notes_due(const std::vector<std::string> &held, const SettingsFormat &format,
                                       const std::vector<SettingsRow> &base, const std::vector<SettingsRow> &mine);

// The note line of a change, stamped with when its held write was kept
// (nanoseconds of the wall clock), and the change a note line names (false
// for any other line).
std::string held_change_note(const HeldChange &change, long long stamp);
bool held_change_parse(const std::string &line, HeldChange *change, long long *stamp);

// Whether the file's text holds the change as the file's reader reads it:
// the line it takes for the key is in the change's section with its value,
// the key has no such line, or the section is gone.
bool held_change_reached(const SettingsFormat &format, const HeldChange &change, const std::string &text);

// The change as the start's line shows it: set "[Sound] Volume = 95".
std::string held_change_shown(const HeldChange &change);
