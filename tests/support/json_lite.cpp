// Recursive-descent JSON reader for the report tests.
#include "tests/support/json_lite.h"

#include <cstdlib>

namespace {
// A cursor over the text: every method starts at i and, on success, leaves i just past what it
// consumed. Failure travels up as false, with no backtracking. The text is held by reference, so
// it must outlive the parser.
struct Parser {
    const std::string &s;
    size_t i = 0;
    std::string error;

    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) i++;
    }
    // Keeps the first reason only, with the offset where i stood at that moment; returning false
    // lets a caller fail and leave in one statement.
    bool fail(const char *why) {
        if (error.empty()) error = "at " + std::to_string(i) + ": " + why;
        return false;
    }
    bool literal(const char *word) {
        size_t n = std::char_traits<char>::length(word);
        // compare clips to what is left of the text, so a cut word such as "tru" comes out unequal
        // instead of reading past the end.
        if (s.compare(i, n, word) != 0) return fail("bad literal");
        i += n;
        return true;
    }
    // Appends to *out without clearing it, so callers pass an empty string; after a failure it may
    // hold the part read so far.
    bool string(std::string *out) {
        if (i >= s.size() || s[i] != '"') return fail("expected string");
        i++;
        while (i < s.size() && s[i] != '"') {
            // Unsigned, so that bytes of 0x80 and up (UTF-8) are not negative and pass the control
            // character test below.
            unsigned char c = (unsigned char)s[i];
            if (c < 32) return fail("control character in string");
            if (c != '\\') {
                out->push_back((char)c);
                i++;
                continue;
            }
            if (++i >= s.size()) return fail("cut escape");
            // Steps over the escaped character as well, so an escaped quote does not end the loop.
            char e = s[i++];
            switch (e) {
            case '"': case '\\': case '/': out->push_back(e); break;
            case 'n': out->push_back('\n'); break;
            case 't': out->push_back('\t'); break;
            case 'r': out->push_back('\r'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'u': {
                if (i + 4 > s.size()) return fail("cut \\u");
                unsigned v = (unsigned)std::strtoul(s.substr(i, 4).c_str(), nullptr, 16);
                i += 4;
                if (v < 0x80) out->push_back((char)v);
                else out->push_back('?');
                break;
            }
            default: return fail("bad escape");
            }
        }
        if (i >= s.size()) return fail("unterminated string");
        i++;
        return true;
    }
    // The first character after white space picks the kind; objects and arrays recurse for their
    // parts. Expects a fresh *v, since members and items are appended.
    bool value(JsonValue *v) {
        ws();
        if (i >= s.size()) return fail("unexpected end");
        char c = s[i];
        if (c == '{') {
            v->kind = JsonValue::Object;
            i++;
            ws();
            // The empty object is settled before the loop, which demands a name each time round;
            // hence {"a":1,} fails with "expected string".
            if (i < s.size() && s[i] == '}') return i++, true;
            for (;;) {
                ws();
                std::string name;
                if (!string(&name)) return false;
                ws();
                if (i >= s.size() || s[i] != ':') return fail("expected ':'");
                i++;
                JsonValue member;
                if (!value(&member)) return false;
                // A repeated name is kept as a further member; lookups return the first.
                v->members.emplace_back(name, std::move(member));
                ws();
                if (i < s.size() && s[i] == ',') { i++; continue; }
                if (i < s.size() && s[i] == '}') return i++, true;
                return fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v->kind = JsonValue::Array;
            i++;
            ws();
            // As with objects, only here may the bracket close without an item: in [1,] the value
            // after the comma fails with "unexpected character".
            if (i < s.size() && s[i] == ']') return i++, true;
            for (;;) {
                JsonValue item;
                if (!value(&item)) return false;
                v->items.push_back(std::move(item));
                ws();
                if (i < s.size() && s[i] == ',') { i++; continue; }
                if (i < s.size() && s[i] == ']') return i++, true;
                return fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v->kind = JsonValue::String;
            return string(&v->text);
        }
        if (c == 't') { v->kind = JsonValue::Bool; v->boolean = true; return literal("true"); }
        // boolean keeps its default of false.
        if (c == 'f') { v->kind = JsonValue::Bool; return literal("false"); }
        if (c == 'n') { v->kind = JsonValue::Null; return literal("null"); }
        size_t start = i;
        if (s[i] == '-') i++;
        while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' || s[i] == 'E' ||
                                s[i] == '+' || s[i] == '-'))
            i++;
        if (i == start) return fail("unexpected character");
        v->kind = JsonValue::Number;
        // Kept as written, so a test can compare the exact digits; number() converts on request.
        v->text = s.substr(start, i - start);
        return true;
    }
};
// Shared result for absent members. It has static lifetime, so the returned reference stays valid
// and chained lookups such as v["a"]["b"] end in Null.
const JsonValue kNull;
}  // namespace

const JsonValue &JsonValue::operator[](const std::string &name) const {
    for (const auto &m : members)
        if (m.first == name) return m.second;
    return kNull;
}

// Tells an absent member from one that is present with the value null, which operator[] alone
// cannot.
bool JsonValue::has(const std::string &name) const {
    for (const auto &m : members)
        if (m.first == name) return true;
    return false;
}

// Empty text, as in a Null value, gives 0.
double JsonValue::number() const { return std::strtod(text.c_str(), nullptr); }

bool json_parse(const std::string &text, JsonValue *out, std::string *error) {
    Parser p{text};
    *out = JsonValue{};
    bool ok = p.value(out);
    if (ok) {
        p.ws();
        // A second value is refused: "1 2" stops with i at 2 and reports "at 2: trailing text".
        if (p.i != text.size()) ok = p.fail("trailing text");
    }
    if (!ok && error) *error = p.error;
    return ok;
}
