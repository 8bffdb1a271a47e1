/*
 * Forks a child that arms a step hook and runs the body; the hook kills the child with SIGKILL at
 * the chosen pass, and the parent reads the outcome from the wait status. A separate helper sets a
 * path's times back.
 */
#include "support/kill_point.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform_file.h"

namespace {

char g_step[128];
int g_passes_left;

void kill_here(const char *step) {
    // With nth 2, the first pass leaves 1 and the second reaches 0 and kills.
    if (std::strcmp(step, g_step) == 0 && --g_passes_left == 0) raise(SIGKILL);
}

}  // namespace

bool killed_at_step(const std::string &step, const std::function<void()> &body, int nth) {
    // Otherwise output still buffered here would be copied into the child and could appear twice.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        std::snprintf(g_step, sizeof g_step, "%s", step.c_str());
        g_passes_left = nth;
        platform_set_step_hook(kill_here);
        body();
        // Skips the exit handlers and stdio buffers inherited from the test process.
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void date_back(const std::string &path) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}
