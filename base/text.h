// Small text helpers every module uses: bounded copies into fixed buffers,
// white-space trimming, integer clamping and hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Copies at most size - 1 bytes of src into dst and terminates it; a null src
// copies as empty, and a null dst or a zero size copies nothing. It allocates
// nothing and uses no stdio, so the fatal-error path may call it.
void copy_text(char *dst, size_t size, const char *src);
void copy_text(char *dst, size_t size, const std::string &src);
// The same into a whole char array, whose size the compiler knows.
template <size_t N> void copy_text(char (&dst)[N], const char *src) { copy_text(dst, N, src); }
template <size_t N> void copy_text(char (&dst)[N], const std::string &src) { copy_text(dst, N, src); }

// Removes leading and trailing white space (isspace) from text in place; the
// char form returns the first kept character.
void trim(std::string &text);
char *trim(char *text);

// The lines of text, each without its '\n' (a CR before it kept); a last
// piece after the final line end counts only when it is not empty.
std::vector<std::string> split_lines(const std::string &text);
// The same with a CR at the end of each line dropped too.
std::vector<std::string> split_lines_crlf(const std::string &text);

// A malloc'd copy of the text with a NUL after it, for a C caller that
// frees it (a file edit's new bytes); null when memory runs out.
char *malloc_copy(const std::string &text);

// The text with each control character shown as '?', so that a text from
// outside cannot steer the terminal it is printed to: a byte below 32, 127,
// U+0080..U+009F in UTF-8, and a byte 0x80..0x9F that is part of no UTF-8
// character. At most max_bytes bytes of it, never a character cut in two.
// A null text gives an empty one.
std::string printable_text(const char *text, size_t max_bytes);

// How much of a text longer than `limit` bytes to keep: the first `limit`
// bytes, backed off to the start of the UTF-8 character that the limit cuts.
// A run of continuation bytes as long as the limit (malformed text) is cut
// at the limit rather than to nothing.
size_t utf8_cut_length(const char *text, size_t limit);

// The text broken into lines of at most `columns` characters (a UTF-8
// sequence counts as one and is never split): at the last space that fits,
// else after the last '/' that fits (a long path), else at the limit. Line
// ends already in the text stay; the spaces at a break are dropped.
std::string wrap_text(const std::string &text, size_t columns);

// v limited to [lo, hi].
int clamp_int(int v, int lo, int hi);

// The value of a hex digit (either case), or -1 when c is none.
int hex_value(char c);

// UTF-8 helpers: decode one code point (invalid bytes give U+FFFD and
// length 1); encode returns the number of bytes written (0 when it does not
// fit).
uint32_t utf8_decode_one(const char *text, size_t length, size_t *used);
size_t utf8_encode_one(uint32_t code, char *out, size_t space);
