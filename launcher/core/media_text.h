// Small text helpers shared by the launcher media files: bounded, always
// terminated copies and the path pieces every media operation needs.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace media_text {

// Copies at most capacity - 1 bytes and terminates; null copies as empty.
inline void copy(char *out, size_t capacity, const char *text) {
    if (!out || capacity == 0) return;
    size_t n = text ? std::strlen(text) : 0;
    if (n >= capacity) n = capacity - 1;
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
}

inline bool empty(const char *text) { return !text || !*text; }

// The text after the last '/' or '\'.
inline const char *base_name(const char *path) {
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equal_ignoring_case(const char *a, const char *b) {
    if (!a || !b) return false;
    for (; *a && *b; a++, b++)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

// The absolute form of a path relative to the working folder; the path
// unchanged when it is absolute or the folder cannot be had. Links are not
// resolved: the player's own spelling of the path is kept.
inline std::string full_path(const char *path) {
    if (!path || !*path || path[0] == '/') return path ? path : "";
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    std::string dir = cwd;
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + path;
}

}  // namespace media_text
