// A small JSON reader for tests that check reports the host writes: parses
// a whole document into a tree and says where it failed.
#ifndef TALVEX_TESTS_SUPPORT_JSON_LITE_H
#define TALVEX_TESTS_SUPPORT_JSON_LITE_H

#include <string>
#include <utility>
#include <vector>

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    std::string text;  // a string's value, or a number as written
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // Member by name; a Null value when absent.
    const JsonValue &operator[](const std::string &name) const;
    bool has(const std::string &name) const;
    double number() const;
};

// False (with the offset and reason in *error) when the text is not one
// complete JSON value.
bool json_parse(const std::string &text, JsonValue *out, std::string *error);

#endif
