// The shared text helpers at their edges: copies cut to the buffer and
// always terminated, null sources and empty buffers, trimming to nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"

namespace {

TEST(BaseText, CopyTextCutsTerminatesAndToleratesNull) {
    char buf[4];
    // Filled with non-zero bytes so that a missing terminator shows instead of being hidden by a
    // zero already there.
    std::memset(buf, 'x', sizeof buf);
    // The size comes from the array type: four bytes hold three characters and the terminator.
    copy_text(buf, "abcdef");
    EXPECT_STREQ(buf, "abc");
    copy_text(buf, std::string("de"));
    EXPECT_STREQ(buf, "de");
    copy_text(buf, nullptr);
    EXPECT_STREQ(buf, "");
    // The copy before left buf empty; the marker would reveal even a lone terminator written at
    // size 0.
    buf[0] = 'q';
    copy_text(buf, 0, "zz");  // no room: nothing written
    EXPECT_EQ(buf[0], 'q');
    // Nothing to compare here: the call only has to return without writing through the null
    // destination.
    copy_text(nullptr, 8, "zz");
}

TEST(BaseText, TrimRemovesOuterWhiteSpaceOnly) {
    const struct {
        const char *in, *out;
    } cases[] = {{"  a b \t\r\n", "a b"}, {"\t\n", ""}, {"", ""}, {"x", "x"}};
    for (const auto &c : cases) {
        std::string s = c.in;
        trim(s);
        EXPECT_EQ(s, c.out) << c.in;
        // The char form is checked through the pointer it returns, so the trimmed text need not
        // begin at buf[0].
        char buf[16];
        copy_text(buf, c.in);
        EXPECT_STREQ(trim(buf), c.out) << c.in;
    }
}

// Empty lines and a CR before the LF stay; only an empty last piece goes.
TEST(BaseText, SplitLinesKeepsEveryLineButAnEmptyTail) {
    // The input is a std::string because the last case holds a NUL byte, which needs an explicit
    // length. In "\n\n" each LF closes an empty line, and the empty piece after the second is
    // dropped.
    const struct {
        std::string in;
        std::vector<std::string> out;
    } cases[] = {{"", {}},
                 {"a", {"a"}},
                 {"a\n", {"a"}},
                 {"a\r\n\nb", {"a\r", "", "b"}},
                 {"\n\n", {"", ""}},
                 {std::string("x\0y\n", 4), {std::string("x\0y", 3)}}};
    for (const auto &c : cases) EXPECT_EQ(split_lines(c.in), c.out) << c.in;
}

// A space is preferred even when a later slash would fit: at 16 columns "unable: /home/" has 14
// characters, yet the line ends after "unable:". The space at a break disappears, while a slash
// stays at the end of its line.
TEST(BaseText, WrapTextBreaksAtSpacesThenSlashesThenTheLimit) {
    struct Case {
        const char *text;
        // The limit is inclusive: "exactly ten" has 11 characters and stays whole at 11.
        size_t columns;
        const char *expected;
    } cases[] = {
        {"short", 10, "short"},
        {"one two three four", 9, "one two\nthree\nfour"},
        {"exactly ten", 11, "exactly ten"},
        {"keep\nbreaks  here", 20, "keep\nbreaks  here"},
        {"unable: /home/user/games/quorvane.sfc: empty", 16, "unable:\n/home/user/\ngames/\nquorvane.sfc:\nempty"},
        {"abcdefghijkl", 5, "abcde\nfghij\nkl"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9\n\xC3\xA9"},  // characters, not bytes
        {"", 4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrap_text(c.text, c.columns), c.expected);
    }
}

// C0 and C1 controls become '?', raw or in UTF-8; every other character,
// whatever bytes 0x80..0x9F it holds, is kept whole or not at all.
TEST(BaseText, PrintableTextShowsControlCharactersAsQuestionMarks) {
    struct Case {
        const char *what;
        // Some literals are split after an escape because \x takes in every hex digit that
        // follows, so "\x9b31m" would not mean byte 9B and then "31m".
        std::string text;
        size_t max_bytes;
        // In a malformed sequence the bytes count singly: E2 80 without its third byte keeps E2
        // and turns 80 into '?'.
        std::string expected;
    } cases[] = {
        {"plain", "plain text", 100, "plain text"},
        {"C0 escape, carriage return and DEL", "a\x1b[2J\rb\x7f", 100, "a?[2J?b?"},
        {"CSI as U+009B", "\xc2\x9b" "31m", 100, "?31m"},
        {"first and last C1 in UTF-8", "\xc2\x80|\xc2\x9f", 100, "?|?"},
        {"NEL as U+0085", "a\xc2\x85" "b", 100, "a?b"},
        {"raw CSI and raw 0x80", "\x9b" "31m\x80", 100, "?31m?"},
        {"U+00A0 and U+00E9 stay", "\xc2\xa0\xc3\xa9", 100, "\xc2\xa0\xc3\xa9"},
        {"em dash and emoji hold 0x80..0x9F", "\xe2\x80\x94\xf0\x9f\x98\x80", 100, "\xe2\x80\x94\xf0\x9f\x98\x80"},
        {"cut sequence leaves its C1 byte alone", "\xe2\x80x", 100, "\xe2?x"},
        {"overlong form of CSI", "\xc1\x9b", 100, "\xc1?"},
        {"bound before a character", "ab\xc3\xa9", 3, "ab"},
        {"bound after a character", "ab\xc3\xa9z", 4, "ab\xc3\xa9"},
        {"bound on a control", "ab\x1b", 3, "ab?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printable_text(c.text.c_str(), c.max_bytes), c.expected);
    }
    EXPECT_EQ(printable_text(nullptr, 10), "");
}

TEST(BaseText, ClampAndHexDigits) {
    EXPECT_EQ(clamp_int(-3, 0, 4), 0);
    EXPECT_EQ(clamp_int(9, 0, 4), 4);
    EXPECT_EQ(clamp_int(2, 0, 4), 2);
    EXPECT_EQ(hex_value('0'), 0);
    EXPECT_EQ(hex_value('a'), 10);
    EXPECT_EQ(hex_value('F'), 15);
    // 'g' is the first letter past the digits; -1 keeps a non-digit apart from '0', whose value is
    // 0.
    EXPECT_EQ(hex_value('g'), -1);
    EXPECT_EQ(hex_value(' '), -1);
}

}  // namespace
