// Field lookup in setup's JSON lines: quoted keys with blanks around the
// colon, escapes, cut values, and numbers.
#include <gtest/gtest.h>

#include <string>

#include "setup/json_field.h"

namespace {

TEST(SetupJson, StringFields) {
    struct Case {
        const char *text, *key;
        int found;
        const char *value;
    } cases[] = {
        {R"({"event":"phase"})", "event", 1, "phase"},
        {R"({"event": "phase"})", "event", 1, "phase"},
        {"{\n  \"tag_name\" :\t\"v1.2\"\n}", "tag_name", 1, "v1.2"},
        {R"({"message":"phase","event":"log"})", "event", 1, "log"},       // key text inside a value is skipped
        {R"({"note":"the \"event\" key","event":"x"})", "event", 1, "x"},
        {R"({"event":""})", "event", 0, ""},                               // empty is not found
        {R"({"event":42})", "event", 0, ""},
        {R"({"other":"a"})", "event", 0, ""},
        {R"({"m":"a\"b\\c\n\u0041\u00e9\u12"})", "m", 1, "a\"b\\c\nA?\?12"},
        {R"({"m":"tail\)", "m", 1, "tail\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char out[64];
        EXPECT_EQ(json_string_field(c.text, c.key, out, sizeof out), c.found);
        // Checked for the not-found rows too: out starts uninitialised, so the lookup must write
        // an empty string even when it returns 0.
        EXPECT_STREQ(out, c.value);
    }
    // Four bytes hold three characters and the terminator, so abcdef is cut to abc and still
    // reported as found.
    char small[4];
    EXPECT_TRUE(json_string_field(R"({"k":"abcdef"})", "k", small, sizeof small));
    EXPECT_STREQ(small, "abc");
}

TEST(SetupJson, NumberFields) {
    struct Case {
        const char *text;
        int found;
        double value;
    } cases[] = {
        {R"({"pct":0.25})", 1, 0.25},   {R"({"pct": 1})", 1, 1.0},      {R"({"pct" : -1})", 1, -1.0},
        {R"({"pct":"0.5"})", 0, 0},     {R"({"phase":"scan"})", 0, 0}, {R"({"pct":nan})", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        double v = 0;
        EXPECT_EQ(json_number_field(c.text, "pct", &v), c.found);
        // In rows with found 0 the value is only a filler and v is not compared.
        if (c.found) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
}

}  // namespace
