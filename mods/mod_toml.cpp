// Value forms of the TOML subset read by the manifest and state readers.
// Both readers must agree byte for byte on what a string is, so the rules
// live here once.
#include "mods/mod_toml.h"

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
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (quoted && c == '\\') {
            i++;  // the escaped character never ends the span or starts a comment
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '#' && !quoted) {
            line = line.substr(0, i);
            break;
        }
    }
    return toml_trim(line);
}

bool toml_parse_string(std::string_view value, std::string &out) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
    std::string_view body = value.substr(1, value.size() - 2);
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
