// Bind mounts and small file systems for one test, undone when it ends: in a mount namespace of
// this process's own when it can make one (so that none outlives the
// process), else in the machine's.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

class BindMounts {
public:
    BindMounts(const BindMounts &) = delete;
    BindMounts &operator=(const BindMounts &) = delete;
    BindMounts() {
        if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    }
    ~BindMounts() {
        for (auto at = points_.rbegin(); at != points_.rend(); ++at) umount2(at->c_str(), MNT_DETACH);
    }
    // Empty, or why the folder (or file) could not be mounted at the other.
    std::string bind(const std::filesystem::path &from, const std::filesystem::path &at) {
        if (mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "cannot bind " + from.string() + " at " + at.string() + ": " + std::strerror(errno);
        points_.push_back(at.string());
        return "";
    }

    // Empty, or why a tmpfs of that many bytes could not be mounted at the folder.
    std::string tmpfs(const std::filesystem::path &at, size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes);
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return "cannot mount a tmpfs at " + at.string() + ": " + std::strerror(errno);
        points_.push_back(at.string());
        return "";
    }

private:
    std::vector<std::string> points_;
};
