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
    std::memset(buf, 'x', sizeof buf);
    copy_text(buf, "abcdef");
    EXPECT_STREQ(buf, "abc");
    copy_text(buf, std::string("de"));
    EXPECT_STREQ(buf, "de");
    copy_text(buf, nullptr);
    EXPECT_STREQ(buf, "");
    buf[0] = 'q';
    copy_text(buf, 0, "zz");  // no room: nothing written
    EXPECT_EQ(buf[0], 'q');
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
        char buf[16];
        copy_text(buf, c.in);
        EXPECT_STREQ(trim(buf), c.out) << c.in;
    }
}

// Empty lines and a CR before the LF stay; only an empty last piece goes.
TEST(BaseText, SplitLinesKeepsEveryLineButAnEmptyTail) {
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

TEST(BaseText, WrapTextBreaksAtSpacesThenSlashesThenTheLimit) {
    struct Case {
        const char *text;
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

TEST(BaseText, ClampAndHexDigits) {
    EXPECT_EQ(clamp_int(-3, 0, 4), 0);
    EXPECT_EQ(clamp_int(9, 0, 4), 4);
    EXPECT_EQ(clamp_int(2, 0, 4), 2);
    EXPECT_EQ(hex_value('0'), 0);
    EXPECT_EQ(hex_value('a'), 10);
    EXPECT_EQ(hex_value('F'), 15);
    EXPECT_EQ(hex_value('g'), -1);
    EXPECT_EQ(hex_value(' '), -1);
}

}  // namespace
