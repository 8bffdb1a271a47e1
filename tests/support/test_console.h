// Test helpers: boot the test title's console from a guest
// image (attach, construct, reset), and tear it down between tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/snes.h"
#include "support/test_files.h"

std::string guest_path(const std::string &name);  // NAME.sfc in the guest folder
// Boots the test title from ROM bytes; null when SnesInit refused them.
Snes *boot_test_console(const std::vector<uint8_t> &rom);
// Fresh process-wide state for the next test.
void reset_runtime_for_test();
