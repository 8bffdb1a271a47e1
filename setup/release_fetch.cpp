// Release folder addresses and curl runs for the toolchain pack and the updater.
#include "setup/release_fetch.h"

#include "platform/process.h"

// Joins file addresses, so "base" and "base/" both give "base/name", and runs curl synchronously
// through process_run.
std::string release_address(const std::string &base, const char *name) {
    if (!base.empty() && base.back() == '/') return base + name;
    return base + "/" + name;
}

int run_curl(const std::vector<std::string> &args, int timeout_ms) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("curl"));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ProcessSpec spec{};
    spec.argv = argv.data();
    spec.stdin_null = 1;
    spec.timeout_ms = timeout_ms;
    ProcessResult result{};
    int status = process_run(&spec, &result);
    // A run that never started or did not exit normally has no usable status, so it counts as
    // failure 1.
    return result.started && result.exited ? status : 1;
}
