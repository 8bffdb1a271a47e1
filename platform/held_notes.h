// The notes of a held settings write (base/held_changes.h), added to the
// file that keeps it.
#pragma once

#include <vector>

#include "base/held_changes.h"

// Adds to the file where this thread's last held write was kept
// (platform_write_held_name) the notes its run's changes (mine against
// base) are due there (held_notes_due), stamped with the wall clock.
// Returns how many were added; -1 when the file could not be added to.
// `shared`: other writers of the run write the file too (held_notes_due);
// their held changes the held write left out are put back into it first.
int platform_note_held_changes(const SettingsFormat &format, const std::vector<SettingsRow> &base,
                               const std::vector<SettingsRow> &mine, bool shared = false);

// After a write of `path` that reached the file: notes in this run's own
// held file of it (when an earlier held write left one) that the held
// changes of this writer's keys (its rows, base and mine) are published
// now, so a start takes them as reached whatever another copy writes over
// them later. Returns how many were added; -1 when the file could not be
// added to.
int platform_note_held_published(const char *path, const SettingsFormat &format, const std::vector<SettingsRow> &base,
                                 const std::vector<SettingsRow> &mine, bool shared = false);
