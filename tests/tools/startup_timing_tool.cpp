// startup-timing: a timed tool run of the host's start-up, from the spawn of
// the process to its first simulated frame. Each program is copied into a
// fresh folder of its own with a config.ini made of the -c lines (none: the
// built-in defaults) and started with the ROM on its command line; the host
// log lines it writes are timed as they arrive, and the process is killed
// once "first frame simulated" is logged.
//   startup-timing [-c LINE]... trace EXE ROM: one start, every line of its
//     output with the milliseconds since the spawn.
//   startup-timing [-c LINE]... first-frame ROUNDS LIMIT_MS ROM EXE [EXE...]:
//     the programs start in turn, ROUNDS times each; per program the median
//     milliseconds to each start-up step and to the first frame. Fails when
//     the last program's median first frame is above LIMIT_MS (0: no limit).
// The video and audio drivers are whatever SDL_VIDEODRIVER, SDL_AUDIODRIVER
// and DISPLAY say (audio defaults to "dummy").
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/tool_child.h"

namespace {

const char kFirstFrame[] = "first frame simulated";

// The start-up steps reported by first-frame: host log texts that mark them.
const char *const kSteps[] = {"host_report:",       "config parsed:", "rom resolved:",       "SDL init ok:",
                              "SnesInit:",          "window created:", "renderer initialized:", "entering main loop",
                              kFirstFrame};
const int kStepCount = (int)(sizeof kSteps / sizeof kSteps[0]);

// The program in a fresh folder with its config.ini; "" on failure.
std::string install(const std::string &exe, const std::vector<std::string> &config) {
    std::string copy = tool_install(exe, "talvex_startup_timing_", exe.substr(exe.rfind('/') + 1));
    if (copy.empty() || config.empty()) return copy;
    FILE *f = std::fopen((copy.substr(0, copy.rfind('/')) + "/config.ini").c_str(), "w");
    bool written = f != nullptr;
    if (f) {
        for (const std::string &line : config) std::fprintf(f, "%s\n", line.c_str());
        written = std::fclose(f) == 0;
    }
    if (written) return copy;
    tool_remove_install(copy);
    return "";
}

// One start: the lines of its output with their arrival times, up to the
// first frame (true) or the end of its output or two minutes (false).
bool run_once(const std::string &exe, const std::string &rom, bool with_stdout, std::vector<ToolLine> *lines) {
    ToolChild c = tool_start(exe, rom.c_str(), {{"SDL_AUDIODRIVER", "dummy", false}}, with_stdout);
    if (c.pid < 0) return false;
    bool reached = tool_read_until(c, kFirstFrame, 120e3, lines);
    tool_stop(c);
    return reached;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int trace(const std::string &exe, const std::string &rom) {
    std::vector<ToolLine> lines;
    bool reached = run_once(exe, rom, true, &lines);
    for (const ToolLine &l : lines) std::printf("%8.1f ms  %s\n", l.ms, l.text.c_str());
    if (!reached) std::fprintf(stderr, "startup-timing: no first frame\n");
    return reached ? 0 : 1;
}

int first_frame(int rounds, double limit_ms, const std::string &rom, const std::vector<std::string> &copies,
                const std::vector<std::string> &names) {
    // times[program][step] over the rounds
    std::vector<std::vector<std::vector<double>>> times(copies.size(), std::vector<std::vector<double>>(kStepCount));
    for (int r = 0; r < rounds; r++) {
        for (size_t p = 0; p < copies.size(); p++) {
            std::vector<ToolLine> lines;
            if (!run_once(copies[p], rom, false, &lines)) {
                std::fprintf(stderr, "startup-timing: %s: no first frame\n", names[p].c_str());
                for (const ToolLine &l : lines) std::fprintf(stderr, "  %s\n", l.text.c_str());
                return 1;
            }
            for (int s = 0; s < kStepCount; s++)
                for (const ToolLine &l : lines)
                    if (l.text.find(kSteps[s]) != std::string::npos) {
                        times[p][s].push_back(l.ms);
                        break;
                    }
            std::printf("[startup-timing] %s: first frame after %.1f ms\n", names[p].c_str(), times[p][kStepCount - 1].back());
        }
    }
    std::printf("[startup-timing] medians over %d rounds (ms since spawn):\n", rounds);
    for (int s = 0; s < kStepCount; s++) {
        std::printf("  %-24s", kSteps[s]);
        for (size_t p = 0; p < copies.size(); p++) std::printf(" %10.1f", median(times[p][s]));
        std::printf("\n");
    }
    for (size_t p = 0; p < copies.size(); p++) std::printf("  program %zu: %s\n", p + 1, names[p].c_str());
    double last = median(times.back()[kStepCount - 1]);
    std::printf("[startup-timing] first frame: median %.1f ms (limit %.0f ms)\n", last, limit_ms);
    return limit_ms <= 0 || last <= limit_ms ? 0 : 1;
}

int usage(const char *self) {
    std::fprintf(stderr,
                 "usage: %s [-c CONFIG_LINE]... trace EXE ROM\n"
                 "       %s [-c CONFIG_LINE]... first-frame ROUNDS LIMIT_MS ROM EXE [EXE...]\n",
                 self, self);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> config;
    int at = 1;
    while (at + 1 < argc && !std::strcmp(argv[at], "-c")) {
        config.push_back(argv[at + 1]);
        at += 2;
    }
    if (at >= argc) return usage(argv[0]);
    std::string mode = argv[at];
    std::vector<std::string> exes;
    std::string rom;
    int rounds = 0;
    double limit_ms = 0;
    if (mode == "trace" && argc - at == 3) {
        exes.push_back(argv[at + 1]);
        rom = argv[at + 2];
    } else if (mode == "first-frame" && argc - at >= 5) {
        rounds = std::atoi(argv[at + 1]);
        limit_ms = std::atof(argv[at + 2]);
        rom = argv[at + 3];
        for (int i = at + 4; i < argc; i++) exes.push_back(argv[i]);
        if (rounds < 1) return usage(argv[0]);
    } else {
        return usage(argv[0]);
    }
    char absolute_rom[4096];
    if (!realpath(rom.c_str(), absolute_rom)) {
        std::fprintf(stderr, "startup-timing: cannot find %s\n", rom.c_str());
        return 2;
    }
    std::vector<std::string> copies;
    for (const std::string &exe : exes) {
        std::string copy = install(exe, config);
        if (copy.empty()) {
            std::fprintf(stderr, "startup-timing: cannot copy %s\n", exe.c_str());
            for (const std::string &c : copies) tool_remove_install(c);
            return 2;
        }
        copies.push_back(copy);
    }
    int status = mode == "trace" ? trace(copies[0], absolute_rom)
                                 : first_frame(rounds, limit_ms, absolute_rom, copies, exes);
    for (const std::string &c : copies) tool_remove_install(c);
    return status;
}
