// The timed tool runs' child processes.
#include "tests/tools/tool_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "support/spawn.h"
#include "support/test_files.h"

// Runs a copied program as a child process and times its output lines on the monotonic clock, so
// wall-clock changes don't disturb the figures. A caller installs a copy, starts it, reads until a
// marker line, stops the child, then removes the copy's folder. ToolChild carries the pid, pipe,
// start time and unfinished line between those calls.
double tool_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::string tool_install(const std::string &exe, const std::string &prefix, const std::string &name) {
    std::string dir = make_temp_dir(prefix);
    if (dir.empty()) return "";
    std::string copy = dir + "/" + name;
    if (!copy_executable(exe, copy)) {
        remove_tree(dir);
        return "";
    }
    return copy;
}

void tool_remove_install(const std::string &copy) { remove_tree(copy.substr(0, copy.rfind('/'))); }

ToolChild tool_start(const std::string &copy, const char *arg, const std::vector<ToolEnv> &env, bool with_stdout) {
    ToolChild c;
    int fds[2];
    if (pipe(fds) != 0) return c;
    // Taken before fork, so the times include process creation and exec.
    c.start_ms = tool_now_ms();
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fds[1], 2);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(with_stdout ? fds[1] : null_fd, 1);
        for (const ToolEnv &e : env) setenv(e.name, e.value, e.replace);
        std::string dir = copy.substr(0, copy.rfind('/'));
        // _exit skips the parent's atexit handlers and stdio buffers, which fork duplicated; exit
        // would flush buffered text twice.
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(copy.c_str(), copy.c_str(), arg, (char *)nullptr);
        _exit(127);
    }
    // While the parent held this write end open, read would never report the end of the output.
    close(fds[1]);
    if (c.pid < 0) {
        close(fds[0]);
        return c;
    }
    c.out = fds[0];
    return c;
}

bool tool_read_until(ToolChild &c, const char *mark, double limit_ms, std::vector<ToolLine> *lines) {
    char buffer[4096];
    for (;;) {
        double left = limit_ms - (tool_now_ms() - c.start_ms);
        if (left <= 0) return false;
        pollfd p = {c.out, POLLIN, 0};
        // Rounded up: 0.4 ms left waits 1 ms, where truncation to 0 would give up early.
        int ready = poll(&p, 1, (int)std::ceil(left));
        if (ready == 0) return false;
        if (ready < 0) continue;  // a signal; the time left is taken again
        ssize_t n = read(c.out, buffer, sizeof buffer);
        if (n <= 0) return false;
        double at = tool_now_ms() - c.start_ms;
        // Reads can split lines: after "ab\ncd", "ab" is delivered and "cd" waits here for its
        // newline.
        c.pending.append(buffer, (size_t)n);
        // Every whole line of the read is kept, the marked one and after.
        bool found = false;
        size_t end;
        while ((end = c.pending.find('\n')) != std::string::npos) {
            std::string text = c.pending.substr(0, end);
            c.pending.erase(0, end + 1);
            found = found || text.find(mark) != std::string::npos;
            if (lines) lines->push_back(ToolLine{at, text});
        }
        if (found) return true;
    }
}

void tool_stop(ToolChild &c) {
    if (c.pid > 0) {
        kill(c.pid, SIGKILL);
        // Reaps the killed child so that no zombie remains.
        waitpid(c.pid, nullptr, 0);
    }
    if (c.out >= 0) close(c.out);
    c.pid = -1;
    c.out = -1;
}
