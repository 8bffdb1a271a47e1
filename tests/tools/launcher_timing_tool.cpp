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
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/tool_child.h"

namespace {

double now_s() { return tool_now_ms() / 1e3; }

// The program and its assets in a fresh folder, so config.ini and the
// launcher's files land there.
std::string install(const std::string &exe) {
    std::string copy = tool_install(exe, "talvex_launcher_timing_", "talvex");
    if (copy.empty()) return "";
    std::string assets = exe.substr(0, exe.rfind('/') + 1) + "assets";
    if (symlink(assets.c_str(), (copy.substr(0, copy.rfind('/')) + "/assets").c_str()) != 0) {
        tool_remove_install(copy);
        return "";
    }
    return copy;
}

ToolChild start(const std::string &exe, bool smoke) {
    std::vector<ToolEnv> env = {{"QZL_BOOT_TIMING", "1", true}, {"SDL_AUDIODRIVER", "dummy", true}};
    if (smoke) env.push_back({"QZL_SMOKE_FRAMES", "3", true});
    return tool_start(exe, "--launcher", env, false);
}

// Waits for the first frame's mark on standard error, two minutes at most.
bool first_swap(ToolChild &c) { return tool_read_until(c, "pzr:first_swap", 120e3, nullptr); }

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
    ToolChild c = start(exe, false);
    if (c.pid < 0) return 2;
    if (!first_swap(c)) {
        std::fprintf(stderr, "launcher-timing: no first frame\n");
        tool_stop(c);
        return 1;
    }
    struct timespec settle = {2, 0};
    nanosleep(&settle, nullptr);
    double cpu0 = cpu_seconds(c.pid), t0 = now_s();
    struct timespec span = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    nanosleep(&span, nullptr);
    double cpu1 = cpu_seconds(c.pid), t1 = now_s();
    tool_stop(c);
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
        ToolChild c = start(exe, true);
        if (c.pid < 0) return 2;
        bool shown = first_swap(c);
        double ms = tool_now_ms() - c.start_ms;
        tool_stop(c);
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
    tool_remove_install(copy);
    return status;
}
