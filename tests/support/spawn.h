// Runs a program of the build for end-to-end tests: a clean environment (the
// project's switches, SDL drivers and display of this process left out),
// output to files, an optional working folder and time limit.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SpawnRequest {
    std::string exe;
    std::vector<std::string> args;      // after the program name
    std::vector<std::string> env;       // KEY=VALUE entries; they win over defaults and inherited ones
    std::vector<std::string> defaults;  // used unless `env` names the same key
    std::string cwd;                    // empty: this process's folder
    std::string out_path;               // standard output (required)
    std::string err_path;               // empty: standard error joins standard output
    int timeout_seconds = 0;            // 0: wait as long as it runs; else killed after it
    // 0: none; else no file of the program may grow past this many bytes
    // (RLIMIT_FSIZE), and SIGXFSZ starts at its default action, as under
    // a shell's `ulimit -f`: a program that ignores the signal sees a write
    // past the limit fail as on a full disk; one that does not is ended.
    long long file_size_limit = 0;
};

struct SpawnResult {
    int status = -1;     // exit code, or 128 + signal; -1 when it could not start
    double seconds = 0;  // wall-clock time of the run
};

SpawnResult spawn_and_wait(const SpawnRequest &request);

// For a run whose checks look at no picture (what the launcher shows is
// taken from its draw log, a shot at most for its size): Mesa's software
// rasterizer then leaves out shading, texturing and blending, which cost
// most of a frame. Every GL call still runs; a driver that is not llvmpipe
// ignores it.
inline const char *const kNoPictureEnv = "LP_PERF=no_shade,no_tex,no_blend";

// Starts the program as spawn_and_wait does (its time limit aside) and
// returns its pid at once, or -1: the caller waits for it (waitid), and may
// see it stop too.
int spawn_start(const SpawnRequest &request);

// Copies an executable (mode 0755); false when it could not.
bool copy_executable(const std::string &from, const std::string &to);

// Calls each(0) .. each(count - 1) at once, each on a thread of its own,
// and returns when all have ended: rows of a table whose runs share
// nothing. Every program the rows start must be copied before this (a copy
// one thread still has open for writing is inherited by a start in
// another, whose exec of it then fails with ETXTBSY).
void run_side_by_side(size_t count, const std::function<void(size_t)> &each);

// The `count` sandboxes (or installs) that rows of run_side_by_side start
// their program in, each made from `args`, one after the other, before any
// row starts.
template <typename T, typename... Args>
std::vector<std::unique_ptr<T>> made_for_each_row(size_t count, const Args &...args) {
    std::vector<std::unique_ptr<T>> made;
    for (size_t i = 0; i < count; i++) made.push_back(std::make_unique<T>(args...));
    return made;
}
