/*
 * Cuts the first line out of a text, then shortens the same span for the second form.
 */
#include "base/remembered_path.h"

#include <cstring>

RememberedPathLine remembered_path_line(const char *text, size_t length) {
    if (length >= 3 && !std::memcmp(text, "\xEF\xBB\xBF", 3)) text += 3, length -= 3;
    size_t n = 0;
    while (n < length && text[n] != '\n') n++;
    while (n > 0 && text[n - 1] == '\r') n--;
    RememberedPathLine line;
    line.written.assign(text, n);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r')) n--;
    // "a.sfc \r\n" gives written "a.sfc " and trimmed "a.sfc".
    line.trimmed.assign(text, n);
    return line;
}
