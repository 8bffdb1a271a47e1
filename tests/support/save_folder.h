// A saves folder as the battery-save tests of copies of the test host set
// it up and judge it: what a copy's saves are, and whether one is kept.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/host_run.h"

// A whole battery save of the test guests: every byte `value`.
std::string whole_save(uint8_t value);
// The config `config` and a saves folder with save.srm (0x30) and its
// backup (0x2f) in the sandbox; the saves folder's path.
std::string saves_with_backup(const HostSandbox &box, const std::string &config);
// Whether a regular file of `saves` holding exactly `bytes` is save.srm,
// its backup, or a file a line of `outputs` names.
bool save_kept(const std::string &saves, const std::string &bytes, const std::string &outputs);
// Puts `bytes` at save.srm as another copy's publish does: whole under a
// name of its own, then renamed over it. False when the rename failed.
bool put_other_save(const std::string &saves, const std::string &bytes);
