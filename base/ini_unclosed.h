// The section a line opens in the key files that take a header lacking its
// ']' (keybinds.ini, the NES key file, input.ini), where a player's
// "[player1" still names player 1.
#pragma once

#include <string>

#include "base/ini_reader.h"

// ini_section_name (ini_reader.h) when the line has its ']', else the rest
// of the line after '[' as it stands.
std::string ini_section_text_unclosed(const IniLine &line);
