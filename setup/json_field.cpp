// Field lookup by quoted key: the value starts after the key's closing quote,
// optional blanks, a colon and optional blanks. A key text that appears
// elsewhere (inside a value) is skipped when no colon follows it.
#include "setup/json_field.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first character of the value of "key", or null.
const char *find_value(const char *text, const char *key) {
    if (!text || !key) return nullptr;
    const std::string quoted = std::string("\"") + key + "\"";
    for (const char *p = std::strstr(text, quoted.c_str()); p; p = std::strstr(p + 1, quoted.c_str())) {
        const char *q = p + quoted.size();
        while (is_blank(*q)) q++;
        if (*q != ':') continue;
        q++;
        while (is_blank(*q)) q++;
        return q;
    }
    return nullptr;
}

}  // namespace

int json_string_field(const char *text, const char *key, char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    const char *p = find_value(text, key);
    if (!p || *p != '"') return 0;
    p++;
    size_t n = 0;
    while (*p && *p != '"' && n + 1 < size) {
        char c = *p++;
        if (c == '\\' && *p) {
            char e = *p++;
            switch (e) {
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'u': {
                int v = 0, digits = 0;
                while (digits < 4 && hex_value(p[digits]) >= 0) v = v * 16 + hex_value(p[digits++]);
                if (digits == 4) {
                    p += 4;
                    c = v >= 0x20 && v <= 0x7E ? static_cast<char>(v) : '?';
                } else {
                    c = '?';
                }
                break;
            }
            default: c = e; break;
            }
        }
        out[n++] = c;
    }
    out[n] = 0;
    return n > 0;
}

int json_number_field(const char *text, const char *key, double *value) {
    const char *p = find_value(text, key);
    if (!p || !(std::strchr("+-.", *p) || (*p >= '0' && *p <= '9'))) return 0;
    char *end = nullptr;
    double v = std::strtod(p, &end);
    if (end == p) return 0;
    if (value) *value = v;
    return 1;
}
