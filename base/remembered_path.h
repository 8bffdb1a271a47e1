// The path a remembered-path file (rom.cfg) names on its first line, read
// the one way the host's start and the launcher both take it.
#pragma once

#include <cstddef>
#include <string>

// `written` is the first line without a UTF-8 byte-order mark an editor
// saved in front and without its line end (LF and the CRs before it);
// `trimmed` is the same without the blanks and tabs it ends in, which an
// editor may leave there. A reader takes the line as written where it names
// a file, else the trimmed one.
struct RememberedPathLine {
    std::string written, trimmed;
};
RememberedPathLine remembered_path_line(const char *text, size_t length);
