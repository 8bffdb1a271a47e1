// The line splitter of every "[section] key = value" file. The text stays as
// it is (callers that keep lines verbatim see them unchanged); each trimmed
// line is copied into one reused buffer, and a NUL byte inside a line simply
// ends that line's text, as it would for any C string.
#include "base/ini_reader.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

bool is_blank(char c, const char *blanks) {
    if (!blanks) return std::isspace(static_cast<unsigned char>(c)) != 0;
    return c && std::strchr(blanks, c) != nullptr;
}

// Trims [*start, *end) by the option's blanks.
template <typename Char>
void trim(Char **start, Char **end, const IniOptions *options) {
    while (*start < *end && is_blank(**start, options->lead_blanks)) (*start)++;
    while (*end > *start && is_blank((*end)[-1], options->trail_blanks)) (*end)--;
}

}  // namespace

void ini_read(const char *text, size_t length, const IniOptions *options, IniLineFn on_line, void *context) {
    static const IniOptions kPlain = {};
    if (!options) options = &kPlain;
    std::string buffer;
    const char *cursor = text, *stop = text + length;
    // A UTF-8 byte-order mark an editor saved in front is no part of the
    // first line (writers keep it where they found it).
    if (length >= 3 && !std::memcmp(text, "\xEF\xBB\xBF", 3)) cursor += 3;
    int number = 0;
    while (cursor < stop) {
        const char *newline = static_cast<const char *>(std::memchr(cursor, '\n', (size_t)(stop - cursor)));
        const char *start = cursor, *end = newline ? newline : stop;
        cursor = newline ? newline + 1 : stop;
        number++;
        IniLine line = {};
        line.number = number;
        line.raw = start;
        line.raw_length = (size_t)(end - start);
        line.options = options;
        if (options->max_line && line.raw_length >= options->max_line) {
            if (options->skip_long) continue;
            end = start + options->max_line;
        }
        // The line's text as a C string: a NUL inside ends it.
        if (const char *nul = static_cast<const char *>(std::memchr(start, 0, (size_t)(end - start)))) end = nul;
        if (options->cut_at)
            for (const char *p = start; p < end; p++)
                if (std::strchr(options->cut_at, *p)) {
                    end = p;
                    break;
                }
        trim(&start, &end, options);
        buffer.assign(start, (size_t)(end - start));
        line.text = &buffer[0];
        if (start == end || (options->comment_starts && std::strchr(options->comment_starts, *start))) {
            line.kind = INI_LINE_BLANK;
        } else if (*start == '[') {
            line.kind = INI_LINE_SECTION;
            line.section = line.text + 1;
            const char *close = std::strchr(line.section, ']');
            line.closed = close != nullptr;
            line.section_length = close ? (size_t)(close - line.section) : std::strlen(line.section);
        } else {
            line.kind = INI_LINE_TEXT;
        }
        if (!on_line(&line, context)) return;
    }
}

int ini_split_entry(IniLine *line) {
    char *eq = std::strchr(line->text, '=');
    if (!eq) return 0;
    char *key = line->text, *key_end = eq;
    char *value = eq + 1, *value_end = eq + 1 + std::strlen(eq + 1);
    trim(&key, &key_end, line->options);
    trim(&value, &value_end, line->options);
    *key_end = 0;
    *value_end = 0;
    line->key = key;
    line->value = value;
    return 1;
}

int ini_section_name(const IniLine *line, const char **name, size_t *length) {
    if (line->kind != INI_LINE_SECTION || !line->closed) return 0;
    const char *start = line->section, *end = line->section + line->section_length;
    while (start < end && (*start == ' ' || *start == '\t')) start++;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) end--;
    *name = start;
    *length = (size_t)(end - start);
    return 1;
}

std::string ini_section_text(const IniLine &line, const std::string &none) {
    const char *name = nullptr;
    size_t length = 0;
    return ini_section_name(&line, &name, &length) ? std::string(name, length) : none;
}
