/*
 * Takes an unclosed header's text by its length; other lines go to ini_section_text.
 */
#include "base/ini_unclosed.h"

std::string ini_section_text_unclosed(const IniLine &line) {
    if (line.kind == INI_LINE_SECTION && !line.closed) return std::string(line.section, line.section_length);
    return ini_section_text(line, "");
}
