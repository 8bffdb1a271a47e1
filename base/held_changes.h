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
// whole_sections) a section removed whole (key empty). A published note
// names a key (as a removal does) whose held change its writer's later
// write published: the change counts as reached, whatever the file holds
// since (another copy may have written over it, which is no reason to ask
// the player to write the older value again).
struct HeldChange {
    enum Kind { set, removed, published } kind = set;
    std::string section;  // "" before any section line
    std::string text;     // set: the row's line; removed, published: the row's key ("" the whole section)
};

// This run's changes, mine against base, by the rule settings_merge keeps.
std::vector<HeldChange> held_changes(const SettingsFormat &format, const std::vector<SettingsRow> &base,
                                     const std::vector<SettingsRow> &mine);

// The key a change is noted under: its row's key as the file's reader
// names it (a whole section's removal: one of its own).
std::string held_change_key(const SettingsFormat &format, const HeldChange &change);

// The notes a held write adds to its held file, whose lines are `held`:
// each change of this run (mine against base) that the last note of its key
// does not say already, and for a key of this writer's noted before that
// this run no longer changes, its base (the base's line, or its removal when
// the base has none). So the last note of each key always says what the
// held file holds against its base, whatever the run changed back and
// forth. A key whose last note is a published one counts as not noted.
//
// A writer's keys: every key of the file, unless `shared` says other
// writers of the run write the file too (config.ini: the game's rows and
// the launcher's page keys), each with rows of its own; then those its
// base or its rows hold (such a writer's rows name every key it ever
// changed), and the other keys are the other writers' to note.
std::vector<HeldChange> held_notes_due(const std::vector<std::string> &held, const SettingsFormat &format,
                                       const std::vector<SettingsRow> &base, const std::vector<SettingsRow> &mine,
                                       bool shared = false);

// With `shared`, the held changes the notes in `held` name of keys that are
// not this writer's: other writers' changes, which a held write of this
// writer's carries over (its bytes are made to the file as it stands). A
// key whose last note is a published one has none; whole sections are
// never another writer's.
std::vector<HeldChange> held_changes_of_others(const std::vector<std::string> &held, const SettingsFormat &format,
                                               const std::vector<SettingsRow> &base,
                                               const std::vector<SettingsRow> &mine, bool shared);

// The text with the changes put in, by the file's reader rules
// (settings_merge): a set row onto its line, a removed key's lines taken out.
std::string held_changes_applied(const SettingsFormat &format, const std::string &text,
                                 const std::vector<HeldChange> &changes);

// The published notes a write of this writer that reached the file is due
// in the run's held file: one for each key of the writer's (as above) whose
// last note is a change.
std::vector<HeldChange> held_published_due(const std::vector<std::string> &held, const SettingsFormat &format,
                                           const std::vector<SettingsRow> &base,
                                           const std::vector<SettingsRow> &mine, bool shared = false);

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
