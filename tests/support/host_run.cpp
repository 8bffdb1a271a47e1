// The sandbox runner for end-to-end host tests and the picture reader.
#include "tests/support/host_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace {
const std::string kTestHostPath = std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost";

uint32_t le32(const std::string &d, size_t at) {
    return (uint8_t)d[at] | (uint8_t)d[at + 1] << 8 | (uint8_t)d[at + 2] << 16 | (uint32_t)(uint8_t)d[at + 3] << 24;
}
}  // namespace

std::string guest_rom(const std::string &name) { return std::string(TALVEX_GUEST_DIR) + "/" + name; }

HostSandbox::HostSandbox() {
    char tmpl[] = "/tmp/talvex_hostrun_XXXXXX";
    dir_ = mkdtemp(tmpl);
    exe_ = dir_ + "/talvex_testhost";
    std::ifstream in(kTestHostPath, std::ios::binary);
    std::ofstream out(exe_, std::ios::binary);
    out << in.rdbuf();
    out.close();
    chmod(exe_.c_str(), 0755);
}

HostSandbox::~HostSandbox() {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) return;
}

void HostSandbox::write(const std::string &name, const std::string &text) const {
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    out << text;
}

std::string HostSandbox::read(const std::string &name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool HostSandbox::exists(const std::string &name) const {
    struct stat st;
    return stat((dir_ + "/" + name).c_str(), &st) == 0;
}

HostRunResult HostSandbox::run(const std::vector<std::string> &args, const std::vector<std::string> &env) const {
    // The entries given come first, so they override the defaults.
    std::vector<std::string> env_strings = env;
    for (const char *e : {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "TALVEX_NO_LAUNCHER=1"})
        env_strings.push_back(e);
    for (char **e = environ; *e; e++) {
        std::string s = *e;
        if (s.rfind("TALVEX_", 0) == 0 || s.rfind("SDL_", 0) == 0 || s.rfind("DISPLAY=", 0) == 0) continue;
        env_strings.push_back(s);
    }
    std::vector<std::string> all = {exe_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (auto &a : all) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (auto &e : env_strings) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    std::string out_path = dir_ + "/.run_output";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char old[1024];
    HostRunResult result;
    if (!getcwd(old, sizeof old) || chdir(dir_.c_str()) != 0) return result;
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe_.c_str(), &actions, nullptr, argv.data(), envp.data());
    if (chdir(old) != 0) rc = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = read(".run_output");
    return result;
}

bool read_picture(const std::string &path, Picture *out) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string d = ss.str();
    if (d.size() > 54 && d[0] == 'B' && d[1] == 'M') {
        uint32_t offset = le32(d, 10);
        int w = (int)le32(d, 18), h = (int)le32(d, 22);
        bool bottom_up = h > 0;
        if (h < 0) h = -h;
        if (w <= 0 || le32(d, 28) >> 16 != 0 || ((uint8_t)d[28] | (uint8_t)d[29] << 8) != 32) return false;
        if (d.size() < offset + (size_t)w * h * 4) return false;
        out->width = w;
        out->height = h;
        out->rgb.resize((size_t)w * h * 3);
        for (int y = 0; y < h; y++) {
            int src_row = bottom_up ? h - 1 - y : y;
            for (int x = 0; x < w; x++) {
                const char *p = &d[offset + ((size_t)src_row * w + x) * 4];
                uint8_t *q = &out->rgb[((size_t)y * w + x) * 3];
                q[0] = (uint8_t)p[2], q[1] = (uint8_t)p[1], q[2] = (uint8_t)p[0];
            }
        }
        return true;
    }
    std::istringstream hs(d);
    std::string magic;
    int w = 0, h = 0, max = 0;
    hs >> magic >> w >> h >> max;
    if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return false;
    size_t start = (size_t)hs.tellg() + 1;
    if (d.size() < start + (size_t)w * h * 3) return false;
    out->width = w;
    out->height = h;
    out->rgb.assign(d.begin() + start, d.begin() + start + (size_t)w * h * 3);
    return true;
}
