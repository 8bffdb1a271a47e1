// The shared text helpers: one definition of each, so bounds and trimming
// rules are the same in every module.
#include "base/text.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// Copies, wraps, trims, splits and transcodes text held in std::string or in plain char buffers,
// keeping no state between calls. Some functions build on others: the string form of copy_text
// goes through the pointer form, split_lines_crlf cleans up after split_lines, and wrap_text and
// printable_text use the private helpers above them to step by whole UTF-8 characters. Limits
// count bytes, except the columns of wrap_text. A bounded copy may therefore end inside a
// multi-byte character; a caller who minds that can find the cut with utf8_cut_length first.
void copy_text(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    size_t n = src ? std::strlen(src) : 0;
    if (n >= size) n = size - 1;
    // Skipped at zero because src may be null there. With size 4 and "hello", n drops from 5 to 3
    // and dst holds "hel".
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Passing c_str ends the copy at the first NUL inside src.
void copy_text(char *dst, size_t size, const std::string &src) { copy_text(dst, size, src.c_str()); }

namespace {
// The cast matters: isspace is undefined for most negative values, which a plain char from 0x80 up
// can be.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// The byte offset where the character after `count` characters from `at`
// starts, or `end` when the piece holds no more than `count`.
size_t after_characters(const std::string &text, size_t at, size_t end, size_t count) {
    // A continuation byte is passed over without being counted, so the result lies on the first
    // byte of a character or at end.
    for (size_t seen = 0; at < end; at++) {
        if (!starts_character(text[at])) continue;
        if (seen++ == count) return at;
    }
    return end;
}
}  // namespace

std::string wrap_text(const std::string &text, size_t columns) {
    if (columns == 0) return text;
    std::string out;
    size_t line = 0;
    while (line <= text.size()) {
        size_t end = text.find('\n', line);
        if (end == std::string::npos) end = text.size();
        size_t at = line;
        // With columns at least 1 the limit lies past at, so each round moves forward. "hello
        // world" at 5 columns gives limit 5, the space itself: "hello" is written, the space
        // skipped, and "world" fits as the rest.
        for (size_t limit; (limit = after_characters(text, at, end, columns)) < end;) {
            size_t space = text.rfind(' ', limit), slash = text.rfind('/', limit - 1);
            // The searches run back through the whole text, so a hit before at belongs to an
            // earlier line and is refused. A space must lie beyond at, or the line would be empty;
            // a slash may be at at, since the cut falls after it.
            size_t cut = space != std::string::npos && space > at   ? space
                         : slash != std::string::npos && slash >= at ? slash + 1
                                                                      : limit;
            out.append(text, at, cut - at);
            out += '\n';
            at = cut;
            while (at < end && text[at] == ' ') at++;
        }
        out.append(text, at, end - at);
        // Leaving here keeps a final '\n' as it was and adds none to a text without one.
        if (end == text.size()) break;
        out += '\n';
        line = end + 1;
    }
    return out;
}

void trim(std::string &text) {
    size_t a = 0, b = text.size();
    while (a < b && is_space(text[a])) a++;
    while (b > a && is_space(text[b - 1])) b--;
    text = text.substr(a, b - a);
}

// Writes NULs over the trailing white space, so text must be writable. The result may point past
// the start of the buffer, so a heap block must still be freed by its original pointer.
char *trim(char *text) {
    while (is_space(*text)) text++;
    size_t n = std::strlen(text);
    while (n && is_space(text[n - 1])) text[--n] = 0;
    return text;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Without a final '\n' this moves start past the size and ends the loop. "a\n\nb" gives
        // "a", an empty line and "b".
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> split_lines_crlf(const std::string &text) {
    std::vector<std::string> lines = split_lines(text);
    for (std::string &line : lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    return lines;
}

char *malloc_copy(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    // Copies by size, so NUL bytes inside the text survive.
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    return copy;
}

namespace {
// The length of the well-formed UTF-8 sequence of two to four bytes at p
// (no overlong form, surrogate or code above U+10FFFF), or 0.
size_t utf8_sequence_bytes(const unsigned char *p) {
    // The bounds for the second byte, narrowed below for four lead bytes: after 0xED, for example,
    // 0xA0 would begin the surrogates at U+D800.
    unsigned char lo = 0x80, hi = 0xBF;
    size_t n;
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        n = 2;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        n = 3;
        if (p[0] == 0xE0) lo = 0xA0;
        if (p[0] == 0xED) hi = 0x9F;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        n = 4;
        if (p[0] == 0xF0) lo = 0x90;
        if (p[0] == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // In a terminated text a NUL fails this test or the next one, so nothing after the terminator
    // is read.
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; i++)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}
}  // namespace

size_t utf8_cut_length(const char *text, size_t limit) {
    // Reads text[limit], so that byte must exist. For the bytes 61 C3 A9 and limit 2, A9 is a
    // continuation byte and C3 is not, so 1 is returned.
    size_t n = limit;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
    return n > 0 ? n : limit;
}

std::string printable_text(const char *text, size_t max_bytes) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p;) {
        size_t n = *p < 0x80 ? 1 : utf8_sequence_bytes(p);
        // A terminal takes U+0080..U+009F, and in 8-bit mode a lone byte
        // 0x80..0x9F, as a C1 control such as CSI.
        bool control = *p < 32 || *p == 127 || (n == 0 && *p <= 0x9F) || (n == 2 && p[0] == 0xC2 && p[1] <= 0x9F);
        // Set after the control test, which needs the 0 to recognize a malformed byte. One above
        // 0x9F passes through unchanged.
        if (n == 0) n = 1;
        if (out.size() + (control ? 1 : n) > max_bytes) break;
        if (control) out += '?';
        else out.append(reinterpret_cast<const char *>(p), n);
        p += n;
    }
    return out;
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint32_t utf8_decode_one(const char *text, size_t length, size_t *used) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    *used = 1;
    if (length == 0) {
        *used = 0;
        return 0;
    }
    unsigned char c = s[0];
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // used stays 1 on failure, so a caller can go on at the next byte.
    if (n == 0 || (size_t)n > length) return 0xFFFD;
    if (n == 1) return c;
    // Keeps the payload bits of the lead byte. E2 82 AC gives 2, then 0x82, then 0x20AC.
    uint32_t code = c & (0x7F >> n);
    for (int i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0xFFFD;
        code = (code << 6) | (s[i] & 0x3F);
    }
    *used = (size_t)n;
    return code;
}

size_t utf8_encode_one(uint32_t code, char *out, size_t space) {
    char tmp[4];
    size_t n;
    if (code < 0x80) tmp[0] = (char)code, n = 1;
    else if (code < 0x800) tmp[0] = (char)(0xC0 | (code >> 6)), tmp[1] = (char)(0x80 | (code & 0x3F)), n = 2;
    else if (code < 0x10000)
        tmp[0] = (char)(0xE0 | (code >> 12)), tmp[1] = (char)(0x80 | ((code >> 6) & 0x3F)),
        tmp[2] = (char)(0x80 | (code & 0x3F)), n = 3;
    else
        tmp[0] = (char)(0xF0 | (code >> 18)), tmp[1] = (char)(0x80 | ((code >> 12) & 0x3F)),
        tmp[2] = (char)(0x80 | ((code >> 6) & 0x3F)), tmp[3] = (char)(0x80 | (code & 0x3F)), n = 4;
    // The bytes are built in tmp first, so out is written whole or left untouched. No NUL is
    // added.
    if (n > space) return 0;
    std::memcpy(out, tmp, n);
    return n;
}
