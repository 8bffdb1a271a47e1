// Setup test helpers: project trees, tool scripts, environment guard.
#include "support/setup_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/test_files.h"

void make_folders(const std::string &path) {
    // Prefixes are made parents first: "/a/b" makes "/a", then "/a/b". mkdir fails on a folder
    // that already exists, and that result is ignored.
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void make_project_tree(const std::string &root) {
    make_folders(root + "/talvex");
    make_folders(root + "/recomp");
    write_file(root + "/talvex/talvex_cli.py", "# code generator stand-in\n");
    write_file(root + "/recomp/bank00.cfg", "bank 0\n");
}

void write_script(const std::string &path, const std::string &body) {
    write_file(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

bool wait_for_file(const std::string &path, const std::string &text, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // The look comes before the time check, so even a zero wait looks once. Waiting for the
        // text as well covers a file that exists before its writer has filled it.
        if (path_exists(path) && read_file(path).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string real_path(const std::string &path) {
    char buffer[4096];
    // A path that cannot be resolved, such as a missing one, comes back unchanged.
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

void EnvGuard::set(const char *name, const char *value) {
    const char *old = std::getenv(name);
    // The old value is copied before setenv can overwrite it; the bool tells an unset variable
    // from an empty one.
    saved_.push_back({name, {old != nullptr, old ? old : ""}});
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

EnvGuard::~EnvGuard() {
    // Undoing in reverse lets the oldest value win: with A=1, setting 2 then 3 saves 1 and 2, and
    // the restore writes 2, then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second.first)
            setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}
