// Runs a program of the build for end-to-end tests: a clean environment (the
// project's switches, SDL drivers and display of this process left out),
// output to files, an optional working folder and time limit.
#pragma once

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

// Copies an executable (mode 0755); false when it could not.
bool copy_executable(const std::string &from, const std::string &to);
