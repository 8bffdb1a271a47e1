// The local moderation list: lobby-server account ids the user ignores
// (chat hidden) or blocks (hidden everywhere, and the matchmaker is asked not
// to pair them), kept in moderation.ini. Keyed by the opaque account id; the
// name beside it is only a label. One process-wide list, UI thread only.
#pragma once

#include <cstddef>

#include "base/settings_merge.h"

enum { MODERATION_MAX_ENTRIES = 512, MODERATION_NONE = 0, MODERATION_IGNORED = 1, MODERATION_BLOCKED = 2 };

// Reads "<folder>/moderation.ini" ("." for a null or empty folder) and
// remembers the path; a missing or unreadable file gives an empty list.
void moderation_load(const char *folder);
// 0 written, -1 when no load ran or the file cannot be written.
int moderation_save();
// State 1 or 2 adds or updates (a non-empty label replaces the stored one),
// 0 removes; then saves. Ids that would not read back from the file are
// refused.
void moderation_set(const char *id, const char *label, int state);
int moderation_state(const char *id);
bool moderation_is_blocked(const char *id);
bool moderation_is_listed(const char *id);
int moderation_count();
// 1 and the entry's texts and state, or 0 for an index out of range.
int moderation_get(int index, char *id, size_t id_size, char *label, size_t label_size, int *state);
// Writes the ';'-joined blocked ids that fit; returns the length the whole
// list needs.
size_t moderation_blocked_ids(char *buffer, size_t size);

// moderation.ini for the settings merge: an entry keyed by its id as
// written (the first line of an id wins), in the list its section names.
const SettingsFormat &moderation_file_format();

void moderation_reset_for_test();
