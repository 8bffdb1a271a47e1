// The notes of a held settings write (base/held_changes.h), added to the
// file that keeps it.
#pragma once

#include <vector>

#include "base/held_changes.h"

// Adds to the file where this thread's last held write was kept
// (platform_write_held_name) the notes its run's changes (mine against
// base) are due there (held_notes_due), stamped with the wall clock.
// Returns how many were added; -1 when the file could not be added to.
int platform_note_held_changes(const SettingsFormat &format, const std::vector<SettingsRow> &base,
                               const std::vector<SettingsRow> &mine);
