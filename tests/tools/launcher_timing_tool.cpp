// launcher-timing: a timed tool run of the launcher window. The program is
// copied into a temporary folder with the build's assets linked beside it
// and started with --launcher and the boot-timing marks on.
//   launcher-timing idle EXE SECONDS LIMIT: once the first frame is shown and
//     input has been quiet for two seconds, the process's CPU time over
//     SECONDS as a share of one core; fails above LIMIT percent.
//   launcher-timing first-frame EXE ROUNDS [LIMIT_MS]: milliseconds from the
//     start of the process to its first frame, each round and the median;
//     fails when the median is above LIMIT_MS.
// The video driver is whatever SDL_VIDEODRIVER and DISPLAY say.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/tool_files.h"

namespace {

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The program and its assets in a fresh folder, so config.ini and the
// launcher's files land there.
std::string install(const std::string &exe) {
    char folder[] = "/tmp/talvex_launcher_timing_XXXXXX";
    if (!mkdtemp(folder)) return "";
    std::string dir = folder, copy = dir + "/talvex";
    std::string assets = exe.substr(0, exe.rfind('/') + 1) + "assets";
    if (!tool_copy_executable(exe, copy) || symlink(assets.c_str(), (dir + "/assets").c_str()) != 0) return "";
    return copy;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// The folder and what the run wrote there; the assets link is removed, not
// followed.
void remove_install(const std::string &copy) {
    nftw(copy.substr(0, copy.rfind('/')).c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

struct Child {
    pid_t pid = -1;
    int err = -1;  // read end of its standard error
    std::string pending;
};

Child start(const std::string &exe, bool smoke) {
    Child c;
    int fds[2];
    if (pipe(fds) != 0) return c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fds[1], 2);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        setenv("QZL_BOOT_TIMING", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (smoke) setenv("QZL_SMOKE_FRAMES", "3", 1);
        std::string dir = exe.substr(0, exe.rfind('/'));
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(exe.c_str(), exe.c_str(), "--launcher", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    c.err = fds[0];
    return c;
}

// Reads standard error until a line holds `mark`; false at its end or after
// `limit_s` seconds.
bool wait_for_line(Child &c, const char *mark, double limit_s) {
    double end = now_s() + limit_s;
    char buffer[4096];
    while (now_s() < end) {
        size_t at = c.pending.find(mark);
        if (at != std::string::npos) {
            c.pending.erase(0, at + std::strlen(mark));
            return true;
        }
        ssize_t n = read(c.err, buffer, sizeof buffer);
        if (n <= 0) return false;
        c.pending.append(buffer, (size_t)n);
    }
    return false;
}

void stop(Child &c) {
    if (c.pid > 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
    if (c.err >= 0) close(c.err);
}

// utime + stime of the process, in seconds.
double cpu_seconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = std::fopen(path, "r");
    if (!f) return -1;
    char text[1024] = "";
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    const char *p = std::strrchr(text, ')');  // the name may hold blanks
    if (!p) return -1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

int idle(const std::string &exe, double seconds, double limit) {
    Child c = start(exe, false);
    if (c.pid < 0) return 2;
    if (!wait_for_line(c, "pzr:first_swap", 120)) {
        std::fprintf(stderr, "launcher-timing: no first frame\n");
        stop(c);
        return 1;
    }
    struct timespec settle = {2, 0};
    nanosleep(&settle, nullptr);
    double cpu0 = cpu_seconds(c.pid), t0 = now_s();
    struct timespec span = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    nanosleep(&span, nullptr);
    double cpu1 = cpu_seconds(c.pid), t1 = now_s();
    stop(c);
    if (cpu0 < 0 || cpu1 < 0) {
        std::fprintf(stderr, "launcher-timing: the launcher ended early\n");
        return 1;
    }
    double percent = 100.0 * (cpu1 - cpu0) / (t1 - t0);
    std::printf("[launcher-timing] idle launcher: %.1f%% of one core over %.1f s (limit %.0f%%)\n", percent, t1 - t0,
                limit);
    return percent < limit ? 0 : 1;
}

int first_frame(const std::string &exe, int rounds, double limit_ms) {
    std::vector<double> times;
    for (int i = 0; i < rounds; i++) {
        double t0 = now_s();
        Child c = start(exe, true);
        if (c.pid < 0) return 2;
        bool shown = wait_for_line(c, "pzr:first_swap", 120);
        double ms = (now_s() - t0) * 1000.0;
        stop(c);
        if (!shown) {
            std::fprintf(stderr, "launcher-timing: no first frame\n");
            return 1;
        }
        std::printf("[launcher-timing] first frame after %.0f ms\n", ms);
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    std::printf("[launcher-timing] first frame: median %.0f ms over %d runs\n", median, rounds);
    return limit_ms <= 0 || median <= limit_ms ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5 && !(argc == 4 && !std::strcmp(argv[1], "first-frame"))) {
        std::fprintf(stderr, "usage: %s idle EXE SECONDS LIMIT_PERCENT | first-frame EXE ROUNDS [LIMIT_MS]\n",
                     argv[0]);
        return 2;
    }
    std::string copy = install(argv[2]);
    if (copy.empty()) {
        std::fprintf(stderr, "launcher-timing: cannot copy %s\n", argv[2]);
        return 2;
    }
    int status = !std::strcmp(argv[1], "idle")          ? idle(copy, std::atof(argv[3]), std::atof(argv[4]))
                 : !std::strcmp(argv[1], "first-frame") ? first_frame(copy, std::atoi(argv[3]),
                                                                      argc > 4 ? std::atof(argv[4]) : 0)
                                                        : 2;
    remove_install(copy);
    return status;
}
