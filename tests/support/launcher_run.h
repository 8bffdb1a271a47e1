// End-to-end launcher runs: a program of the build copied into a test folder
// with the build's assets beside it, started with the debug script under
// SDL's offscreen driver at 1100 x 880; and the shots it leaves, read back
// as RGB pictures.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/spawn.h"

struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
    // Pixels of the rectangle (clipped to the picture) whose colour passes the test.
    template <typename Test> int count(int x0, int y0, int x1, int y1, Test test) const {
        int n = 0;
        for (int y = y0; y < y1 && y < height; y++)
            for (int x = x0; x < x1 && x < width; x++) n += test(at(x, y)[0], at(x, y)[1], at(x, y)[2]) ? 1 : 0;
        return n;
    }
    // Pixels of the rectangle that differ from the other shot.
    size_t changed(const Shot &other, int x0, int y0, int x1, int y1) const;
};

// An empty picture when the file cannot be read.
Shot load_png(const std::string &path);

// Non-overlapping occurrences of a part in a text.
size_t count_of(const std::string &text, const std::string &part);

// Copies the program and the build's assets into the folder;
// returns the copy's path, or "" when it could not.
std::string launcher_copy_program(const std::string &program, const std::string &dir);

// A run of the copied program in its folder with the debug script: the
// launcher's usable bounds of a 1920 x 1080 screen, offscreen video and
// dummy audio unless `env` says otherwise, output in <dir>/.out and <dir>/.err,
// killed after 240 s.
SpawnRequest launcher_run_request(const std::string &exe, const std::string &dir, const std::string &script,
                                  std::vector<std::string> env = {}, std::vector<std::string> args = {});
