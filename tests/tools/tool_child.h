// The timed tool runs' programs: a copy installed in a fresh folder, started
// there with its standard error (and optionally its output) on a pipe whose
// lines are read as they arrive, and killed once the tool has what it needs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

double tool_now_ms();

// Copies `exe` as `name` into a fresh folder /tmp/<prefix>XXXXXX; the copy's
// path, or "" on failure.
std::string tool_install(const std::string &exe, const std::string &prefix, const std::string &name);
// Removes the copy's folder and what the run wrote there; links are removed,
// not followed.
void tool_remove_install(const std::string &copy);

struct ToolEnv {
    const char *name;
    const char *value;
    bool replace;  // false: a value the tool's own environment has wins
};

struct ToolChild {
    pid_t pid = -1;
    int out = -1;        // read end of the pipe
    double start_ms = 0;  // tool_now_ms() just before the start
    std::string pending;  // output after the last whole line
};

struct ToolLine {
    double ms;  // since the start
    std::string text;
};

// Starts `copy` with one argument in its own folder, standard input on
// /dev/null, standard error on the pipe and standard output there too when
// `with_stdout` (else on /dev/null). pid is -1 when it could not start.
ToolChild tool_start(const std::string &copy, const char *arg, const std::vector<ToolEnv> &env, bool with_stdout);
// Reads whole lines (into `lines` when given) until a read brings one that
// holds `mark` (true), the output ends or `limit_ms` since the start have
// passed (false); a child that hangs without writing is not waited for past
// the limit.
bool tool_read_until(ToolChild &c, const char *mark, double limit_ms, std::vector<ToolLine> *lines);
// Kills the child, waits for it and closes the pipe.
void tool_stop(ToolChild &c);
