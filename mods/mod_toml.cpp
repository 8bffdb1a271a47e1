// Value forms of the TOML subset read by the manifest and state readers.
// Both readers must agree byte for byte on what a string is, so the rules
// live here once.
#include "mods/mod_toml.h"

#include "base/text.h"

const char kModTextTooLarge[] = "the file is larger than 4 MiB";

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

std::string_view toml_trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) begin++;
    while (end > begin && is_space(text[end - 1])) end--;
    return text.substr(begin, end - begin);
}

std::string_view toml_line_content(std::string_view line) {
    char quote = 0;  // the quote of the span the scan is in
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (quote == '"' && c == '\\') {
            i++;  // the escaped character never ends the span or starts a comment
        } else if (c == '"' || c == '\'') {
            if (!quote) quote = c;
            else if (c == quote) quote = 0;
        } else if (c == '#' && !quote) {
            line = line.substr(0, i);
            break;
        }
    }
    return toml_trim(line);
}

namespace {

// Appends the scalar value as UTF-8; false for a surrogate or a value above
// U+10FFFF.
bool append_utf8(uint32_t v, std::string &text) {
    if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return false;
    char bytes[4];
    text.append(bytes, utf8_encode_one(v, bytes, sizeof bytes));
    return true;
}

// \uXXXX or \UXXXXXXXX at body[i] (the 'u' or 'U'); i ends on its last digit.
bool unicode_escape(std::string_view body, size_t &i, std::string &text) {
    const size_t digits = body[i] == 'u' ? 4 : 8;
    if (body.size() - i - 1 < digits) return false;
    uint32_t v = 0;
    for (size_t k = 1; k <= digits; k++) {
        char c = body[i + k];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0 || v > 0x0FFFFFFF) return false;
        v = v * 16 + (uint32_t)d;
    }
    i += digits;
    return append_utf8(v, text);
}

// The text between the quotes of value when it starts and ends with
// `quote` taken `count` times.
bool between(std::string_view value, const char *quote, std::string_view &body) {
    const size_t n = std::char_traits<char>::length(quote);
    if (value.size() < 2 * n || value.substr(0, n) != quote || value.substr(value.size() - n) != quote) return false;
    body = value.substr(n, value.size() - 2 * n);
    return true;
}

}  // namespace

bool toml_parse_string(std::string_view value, std::string &out) {
    std::string_view body;
    if (between(value, "\'\'\'", body) || (value.substr(0, 3) != "\'\'\'" && between(value, "'", body))) {
        if (body.find('\'') != std::string_view::npos && value.size() - body.size() == 2) return false;
        out = std::string(body);
        return true;
    }
    // A lone """ opens a string that goes on over lines, which no line holds.
    if (!between(value, "\"\"\"", body) && (value.substr(0, 3) == "\"\"\"" || !between(value, "\"", body))) return false;
    std::string text;
    text.reserve(body.size());
    for (size_t i = 0; i < body.size(); i++) {
        char c = body[i];
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i == body.size()) return false;  // backslash right before the closing quote
        switch (body[i]) {
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'u':
        case 'U':
            if (!unicode_escape(body, i, text)) return false;
            break;
        default: return false;
        }
    }
    out = std::move(text);
    return true;
}

bool toml_parse_bool(std::string_view value, bool &out) {
    if (value == "true") out = true;
    else if (value == "false") out = false;
    else return false;
    return true;
}

bool toml_parse_int64(std::string_view value, int64_t &out) {
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    if (i == value.size()) return false;
    // Accumulated as a negative number so that INT64_MIN fits.
    int64_t v = 0;
    for (; i < value.size(); i++) {
        char c = value[i];
        if (c < '0' || c > '9') return false;
        int digit = c - '0';
        if (v < (INT64_MIN + digit) / 10) return false;
        v = v * 10 - digit;
    }
    if (!negative) {
        if (v == INT64_MIN) return false;
        v = -v;
    }
    out = v;
    return true;
}

bool toml_parse_key(std::string_view text, std::string &out) {
    if (!text.empty() && (text.front() == '"' || text.front() == '\'')) return toml_parse_string(text, out);
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    out = std::string(text);
    return true;
}

bool toml_parse_header(std::string_view line, std::string &name, bool &array) {
    array = line.size() >= 4 && line.substr(0, 2) == "[[" && line.substr(line.size() - 2) == "]]";
    const size_t brackets = array ? 2 : 1;
    if (line.size() < 2 * brackets || line.front() != '[' || line.back() != ']') return false;
    std::string_view inside = line.substr(brackets, line.size() - 2 * brackets);
    std::string joined;
    // The dotted parts, split at dots outside quotes.
    size_t start = 0;
    char quote = 0;
    for (size_t i = 0; i <= inside.size(); i++) {
        const char c = i < inside.size() ? inside[i] : '.';
        if (quote == '"' && c == '\\' && i + 1 < inside.size()) {
            i++;
            continue;
        }
        if (c == '"' || c == '\'') {
            if (!quote) quote = c;
            else if (c == quote) quote = 0;
        }
        if (c != '.' || (quote && i < inside.size())) continue;
        std::string part;
        if (!toml_parse_key(toml_trim(inside.substr(start, i - start)), part)) return false;
        joined += (start ? "." : "") + part;
        start = i + 1;
    }
    name = std::move(joined);
    return true;
}

std::string toml_quote(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    out += '"';
    return out;
}
