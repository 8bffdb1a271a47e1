// The shared "[section] key = value" line reader: what each option does to a
// line, and that callers see sections, entries and line numbers as written.
#include "base/ini_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One string per line the callback saw: "N kind text", and for sections
// "=name" (with '!' when the ']' is missing), for entries "key|value".
std::vector<std::string> read_all(std::string text, const IniOptions &options) {
    std::vector<std::string> seen;
    // The lambda captures nothing and reaches `seen` only through the context pointer passed as
    // the last argument. Each row is built as an owned string, so nothing in `seen` points into
    // the line once the callback returns.
    ini_read(text.data(), text.size(), &options, [](IniLine *line, void *context) {
        auto *out = static_cast<std::vector<std::string> *>(context);
        std::string row = std::to_string(line->number) + " ";
        if (line->kind == INI_LINE_BLANK) {
            row += "blank";
        } else if (line->kind == INI_LINE_SECTION) {
            row += '[';
            // The name is appended by explicit length, and untrimmed: "[ s ] tail" gives "[ s ]"
            // here, while ini_section_text yields the trimmed name.
            row.append(line->section, line->section_length);
            row += line->closed ? ']' : '!';
        } else if (ini_split_entry(line)) {
            row += std::string(line->key) + "|" + line->value;
        } else {
            row += "text " + std::string(line->text);
        }
        out->push_back(row);
        // Nonzero asks for the next line; zero ends the read.
        return 1;
    }, &seen);
    return seen;
}

TEST(IniReader, SplitsSectionsEntriesAndCommentsByTheCallersRules) {
    struct Case {
        const char *name;
        // Filled by position, so reordering the fields of IniOptions would silently change what
        // these cases test. In the last two cases the limit is 8: with skipping on, the 7
        // characters of "a=12345" pass and the 8 of "a=123456" are dropped, yet "b=2" is still
        // numbered 4. With skipping off, "a=123456789" keeps its first 8 characters and the rest
        // does not come back as a line of its own.
        IniOptions options;
        const char *text;
        std::vector<std::string> expected;
    } cases[] = {
        {"host config rules: '#' cuts anywhere, ';' is text",
         {nullptr, "#", " \t", " \t\r\n", 0, 0},
         "[General]\r\n  Key = a b # note\r\n;x=1\n# all comment\n\n[Bad\n=v\nno equals",
         {"1 [General]", "2 Key|a b", "3 ;x|1", "4 blank", "5 blank", "6 [Bad!", "7 |v", "8 text no equals"}},
        {"comment lines only, isspace trimming",
         {"#;", nullptr, nullptr, nullptr, 0, 0},
         "\t[ s ] tail\v\n; c\n# c\nk = v # kept\n",
         {"1 [ s ]", "2 blank", "3 blank", "4 k|v # kept"}},
        {"long lines skipped whole",
         {"#;", nullptr, nullptr, nullptr, 8, 1},
         "a=1234\na=12345\na=123456\nb=2",
         {"1 a|1234", "2 a|12345", "4 b|2"}},
        {"long lines cut",
         {"#;", nullptr, nullptr, nullptr, 8, 0},
         "a=123456789\nb=2",
         {"1 a|123456", "2 b|2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_all(c.text, c.options), c.expected);
    }
}

// The section a line names, as every reader and the merge take it.
TEST(IniReader, ASectionsNameIsBetweenItsBracketsTrimmed) {
    // "[]" names a section whose name is empty, which differs from naming none, and the first ']'
    // ends the name, so "[So]und]" gives "So".
    const struct {
        const char *line, *name;  // null: names none
    } cases[] = {{"[Sound]", "Sound"},          {"[Sound] ; audio settings", "Sound"}, {"[ Sound\t] x", "Sound"},
                 {"[Controller.0300]", "Controller.0300"}, {"[]", ""},      {"[Sound", nullptr},
                 {"[So]und]", "So"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string name = "(none)";
        ini_read(c.line, std::strlen(c.line), nullptr, [](IniLine *line, void *context) {
            *static_cast<std::string *>(context) = ini_section_text(*line, "(none)");
            return 1;
        }, &name);
        EXPECT_EQ(name, c.name ? c.name : "(none)");
    }
}

TEST(IniReader, ANulByteEndsOnlyItsLineAndTheCallbackCanStop) {
    // The explicit length 17 carries the text past the embedded NUL: 9 bytes for the first line
    // with its newline, then 4 for each of the others. Built from the literal alone, the string
    // would end at "a=1".
    std::string text("a=1\0junk\nb=2\nc=3\n", 17);
    IniOptions options = {};
    EXPECT_EQ(read_all(text, options), (std::vector<std::string>{"1 a|1", "2 b|2", "3 c|3"}));

    int lines = 0;
    ini_read(text.data(), text.size(), &options, [](IniLine *, void *context) {
        // The count goes up before the test, so the first call returns 1 and the second returns 0;
        // "c=3" never arrives and `lines` stays at 2.
        return ++*static_cast<int *>(context) < 2 ? 1 : 0;
    }, &lines);
    EXPECT_EQ(lines, 2);
}

}  // namespace
