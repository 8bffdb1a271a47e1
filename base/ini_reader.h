/* The one reader of "[section] key = value" files: it splits a text into
 * lines, trims them, drops comments and says which lines open a section.
 * What a file's lines mean (which sections and keys exist, what a malformed
 * line does, which warnings name the file and line, includes) stays with
 * each caller, in its callback; the few rules files differ in are options. */
#ifndef TALVEX_BASE_INI_READER_H
#define TALVEX_BASE_INI_READER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IniOptions {
    /* A trimmed line that starts with one of these is a comment (null: none). */
    const char *comment_starts;
    /* Any of these ends the line wherever it stands, before trimming (null: none). */
    const char *cut_at;
    /* Blanks trimmed at the start and at the end of the line, the key and
     * the value (null: every isspace character). */
    const char *lead_blanks;
    const char *trail_blanks;
    /* Lines of max_line bytes or more (the line ending included, the '\n'
     * not) are skipped whole when skip_long, else cut to max_line bytes;
     * 0 takes lines of any length. */
    size_t max_line;
    int skip_long;
} IniOptions;

typedef enum IniLineKind {
    INI_LINE_BLANK,   /* empty after trimming, or a comment */
    INI_LINE_SECTION, /* starts with '[' */
    INI_LINE_TEXT     /* anything else: "key = value" or the caller's own forms */
} IniLineKind;

typedef struct IniLine {
    int number; /* 1-based, counting every line of the text */
    IniLineKind kind;
    /* The line as it stands in the text, without its '\n' (not terminated). */
    const char *raw;
    size_t raw_length;
    /* The trimmed line with comments cut, terminated; a copy that lives
     * until the callback returns, which ini_split_entry cuts up. */
    char *text;
    /* INI_LINE_SECTION: the text between '[' and the first ']' (or the end
     * of the line when there is none, then closed is 0), untrimmed and not
     * terminated: text keeps the whole line. */
    const char *section;
    size_t section_length;
    int closed;
    /* Filled by ini_split_entry. */
    char *key;
    char *value;
    const IniOptions *options;
} IniLine;

/* Called for every line in order; return 0 to stop reading. */
typedef int (*IniLineFn)(IniLine *line, void *context);

/* Reads length bytes of text, which it leaves unchanged; a UTF-8 byte-order
 * mark at its start is skipped. */
void ini_read(const char *text, size_t length, const IniOptions *options, IniLineFn on_line, void *context);

/* The name of the section an INI_LINE_SECTION line opens, the one rule
 * every reader and the settings merge share: the text between '[' and the
 * first ']', blanks and tabs around it trimmed; what follows the ']' (a
 * comment) is no part of it. 0 when the line has no ']': it opens no
 * section (its keys belong to none). */
int ini_section_name(const IniLine *line, const char **name, size_t *length);

/* Splits an INI_LINE_TEXT line at its first '=' into the trimmed key and
 * value; 0 (and the line unchanged) when it holds no '='. */
int ini_split_entry(IniLine *line);

#ifdef __cplusplus
}

#include <string>

/* ini_section_name as a text; `none` for a line that names no section. */
std::string ini_section_text(const IniLine &line, const std::string &none);
#endif

#endif
