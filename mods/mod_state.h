// state.toml in the mods root: the player's selected versions, feature
// switches, option values and resource paths. Read leniently (anything
// unknown is ignored); a write changes the file, not replaces it: what this
// run changed goes into the file as it is at write time, through a temp
// file and a rename.
#pragma once

#include <string>
#include <string_view>

#include "mods/snes_mod_runtime.h"

// Replaces the runtime's package_states and shared_resources with the file's
// content; a missing file gives empty state. A line whose value has a form
// its key does not take (enabled = TRUE, an option's bare number) is
// ignored and named on standard error; writes keep it as it stands. False with "cannot read mod
// state" when the file exists but cannot be read, followed by its path and
// the reason when it is larger than kModTextMaxBytes.
bool mod_state_read(SnesModRuntime &runtime, std::string &error);
// The same over the file's text.
void mod_state_read_text(SnesModRuntime &runtime, std::string_view text);

// Writes what this run changed since it read state.toml (or last wrote it)
// into the file as it is now: a version, a feature's switch, an option
// value, a resource or shared path that this run did not change keeps the
// file's, and what this run removed is removed. The read, the change and
// the rename (a temp file beside it) are one step under the file's lock.
// The runtime's own state stays as it is. False with "cannot write mod state" (no temp
// file), "cannot finish writing mod state" (writing it failed) or "cannot
// publish mod state: <reason>" (state.toml cannot be replaced); the previous
// state.toml then stays as it was.
bool mod_state_write(SnesModRuntime &runtime, std::string &error);
// The file's text, in the order the writer puts it.
std::string mod_state_text(const SnesModRuntime &runtime);
