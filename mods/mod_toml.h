// The small line-oriented TOML subset shared by manifest.toml and
// state.toml: comment cutting, trimming, and the string, boolean and integer
// value forms. Section and key handling belong to each reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The largest manifest.toml or state.toml the readers take. Real files are
// a few KiB; the bound keeps a planted giant (a package can come from a
// lobby host) from costing memory and seconds at every start.
constexpr size_t kModTextMaxBytes = 4u << 20;
// The reason appended to a reader's message for a file above the bound.
extern const char kModTextTooLarge[];

// The line without its comment (from the first '#' outside a quoted span:
// "..." where a backslash makes the next character ordinary, or '...'),
// trimmed of space, tab, CR, LF, VT and FF at both ends.
std::string_view toml_line_content(std::string_view line);

// Trims the same white space as toml_line_content.
std::string_view toml_trim(std::string_view text);

// A string on one line, as TOML writes one: "..." with the escapes \",
// \\, \b, \t, \n, \f, \r, \uXXXX and \UXXXXXXXX (a Unicode scalar value, stored
// as UTF-8); '...' taken as it stands; and the same between three quotes
// ("""...""" and '''...'''). Any other escape, or a backslash right before
// the closing quote, is refused. A bare quote inside "..." is kept.
bool toml_parse_string(std::string_view value, std::string &out);
// A key: bare (letters, digits, '_', '-', and '.', which the state and
// manifest readers take as part of the name), or quoted as a one-line
// string.
bool toml_parse_key(std::string_view text, std::string &out);
// A table header, [name] or [[name]] (array), with blanks allowed inside
// the brackets and around the dots of a dotted name, whose parts may be
// quoted keys: the parts joined by '.'. False for any other line.
bool toml_parse_header(std::string_view line, std::string &name, bool &array);
// Exactly true or false.
bool toml_parse_bool(std::string_view value, bool &out);
// A whole signed 64-bit decimal number with an optional sign; overflow fails.
bool toml_parse_int64(std::string_view value, int64_t &out);

// The text between double quotes with \\, \", \n, \r and \t escapes.
std::string toml_quote(const std::string &text);
