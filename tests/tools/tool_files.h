// File helpers shared by the timed tool runs, which install a program into a
// fresh folder before starting it.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

// Copies `from` to `to` byte for byte and makes the copy executable.
inline bool tool_copy_executable(const std::string &from, const std::string &to) {
    FILE *in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    FILE *out = std::fopen(to.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char buffer[1 << 16];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) ok = ok && std::fwrite(buffer, 1, n, out) == n;
    std::fclose(in);
    ok = std::fclose(out) == 0 && ok;
    return ok && chmod(to.c_str(), 0755) == 0;
}
