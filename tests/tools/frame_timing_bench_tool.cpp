// Presentation benchmark: runs the test host for 600 unpaced frames with
// FRAME_TIMING under each video backend (OpenGL, SDL's software renderer)
// in a temporary folder, and reports surface acquire + compose + present
// per frame as a share of one guest frame (60.0988 frames/s). Fails when a
// backend takes a quarter of the frame or more.
//
//   frame-timing-bench <talvex_testhost> <guest.sfc>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

const double kFrameMs = 1000.0 / 60.098811862;

bool copy_file(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in && out && chmod(to.c_str(), 0755) == 0;
}

// Runs the host copy in its folder; true when it exits with status 0.
bool run_host(const std::string &dir, const std::string &rom) {
    std::string exe = dir + "/talvex_testhost";
    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "TALVEX_NO_LAUNCHER=1",
                                    "TALVEX_RUN_FRAMES=600", "TALVEX_FRAME_TIMING=" + dir + "/timing.csv"};
    if (const char *path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::vector<char *> envp, argv = {exe.data(), const_cast<char *>(rom.c_str()), nullptr};
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = dir + "/host.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Mean acquire + compose + present milliseconds per row of the CSV; -1
// when it has no rows.
double mean_present_ms(const std::string &csv) {
    std::ifstream in(csv);
    std::string line;
    if (!std::getline(in, line)) return -1;
    std::vector<std::string> names;
    std::stringstream header(line);
    for (std::string cell; std::getline(header, cell, ',');) names.push_back(cell);
    double total = 0;
    int rows = 0;
    while (std::getline(in, line)) {
        std::stringstream row(line);
        size_t column = 0;
        for (std::string cell; std::getline(row, cell, ','); column++) {
            if (column >= names.size()) break;
            const std::string &n = names[column];
            if (n == "acquire_ms" || n == "compose_ms" || n == "present_ms") total += std::atof(cell.c_str());
        }
        rows++;
    }
    return rows ? total / rows : -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <talvex_testhost> <guest.sfc>\n", argv[0]);
        return 2;
    }
    struct Backend {
        const char *name, *renderer;
    } backends[] = {{"opengl", "opengl"}, {"sdl-software", "software"}};
    bool ok = true;
    for (const Backend &b : backends) {
        char tmpl[] = "/tmp/talvex_frame_timing_XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        std::string dir = tmpl;
        std::ofstream(dir + "/config.ini") << "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n[Graphics]\n"
                                              "Renderer = "
                                           << b.renderer << "\n";
        double ms = -1;
        if (copy_file(argv[1], dir + "/talvex_testhost") && run_host(dir, argv[2]))
            ms = mean_present_ms(dir + "/timing.csv");
        if (ms < 0) {
            std::printf("%s: no timing rows (see %s/host.log)\n", b.name, dir.c_str());
            ok = false;
            continue;
        }
        double share = ms / kFrameMs;
        std::printf("%s: acquire + compose + present %.3f ms per frame = %.1f %% of a %.2f ms frame\n", b.name, ms,
                    share * 100.0, kFrameMs);
        if (share >= 0.25) ok = false;
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
    return ok ? 0 : 1;
}
