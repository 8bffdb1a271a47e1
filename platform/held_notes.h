// The notes of a held settings write (base/held_changes.h), added to the
// file that keeps it.
#pragma once

#include <vector>

#include "base/held_changes.h"

// Adds to the file where this thread's last held write was kept
// (platform_write_held_name) a note of each change it has no note of yet,
// stamped with the wall clock. Returns how many were added; -1 when the
// file could not be added to.
int platform_note_held_changes(const std::vector<HeldChange> &changes);
