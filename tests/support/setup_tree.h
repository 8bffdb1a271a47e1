// Helpers of the setup tests: a project tree with the generator script and
// the project marker, executable shell scripts standing in for tools, an
// environment guard that restores what a test changed, and a wait for a file
// that a detached child writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Creates root/talvex/talvex_cli.py and root/recomp/bank00.cfg.
void make_project_tree(const std::string &root);
// Creates the folder and every missing folder above it.
void make_folders(const std::string &path);
// Writes "#!/bin/sh\n" and the body, executable.
void write_script(const std::string &path, const std::string &body);
// Waits up to `seconds` until the file exists and contains `text`; true when it does.
bool wait_for_file(const std::string &path, const std::string &text, double seconds);
// The path with symbolic links resolved (for comparing with a child's pwd).
std::string real_path(const std::string &path);

// Sets (or, with a null value, removes) environment variables for one test
// and restores the previous values when it goes out of scope.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;
    ~EnvGuard();
    void set(const char *name, const char *value);
    void set(const char *name, const std::string &value) { set(name, value.c_str()); }

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};
