// The one process runner of the end-to-end tests.
#include "support/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <thread>

extern char **environ;

namespace {

// Inherited entries that would change what the program under test does.
const char *const kDropped[] = {"TALVEX_", "SDL_", "QZL_", "PELLORIN_", "RECOMP_", "DISPLAY=", "WAYLAND_DISPLAY="};

std::string key_of(const std::string &entry) { return entry.substr(0, entry.find('=') + 1); }

void add_unless_named(std::vector<std::string> &out, const std::string &entry) {
    std::string key = key_of(entry);
    for (const std::string &e : out)
        if (key_of(e) == key) return;
    out.push_back(entry);
}

std::vector<std::string> environment_for(const SpawnRequest &r) {
    std::vector<std::string> out;
    for (const std::string &e : r.env) add_unless_named(out, e);
    for (const std::string &e : r.defaults) add_unless_named(out, e);
    for (char **e = environ; *e; e++) {
        std::string s = *e;
        bool dropped = false;
        for (const char *prefix : kDropped) dropped |= s.rfind(prefix, 0) == 0;
        if (!dropped) add_unless_named(out, s);
    }
    return out;
}

double seconds_since(const timespec &start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// The child inherits its file size limit from this process, so the limit
// is set here only for the moment of the spawn; spawns take turns, so no
// other child inherits it. This process ignores SIGXFSZ meanwhile, while
// the child starts with its default action, as from a player's shell with
// `ulimit -f`: a program that does not ignore it ends at its first write
// past the limit.
int spawn_limited(pid_t *pid, const SpawnRequest &r, const posix_spawn_file_actions_t *actions, char *const argv[],
                  char *const envp[]) {
    static std::mutex turn;
    std::lock_guard<std::mutex> hold(turn);
    if (r.file_size_limit <= 0) return posix_spawn(pid, r.exe.c_str(), actions, nullptr, argv, envp);
    struct rlimit old_limit, limit;
    if (getrlimit(RLIMIT_FSIZE, &old_limit) != 0) return errno;
    limit = old_limit;
    limit.rlim_cur = (rlim_t)r.file_size_limit;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    struct sigaction ignore{}, old_action;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action);
    int rc = setrlimit(RLIMIT_FSIZE, &limit) == 0 ? posix_spawn(pid, r.exe.c_str(), actions, &attributes, argv, envp)
                                                  : errno;
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);
    posix_spawnattr_destroy(&attributes);
    return rc;
}

}  // namespace

int spawn_start(const SpawnRequest &r) {
    std::vector<std::string> args = r.args, env = environment_for(r);
    args.insert(args.begin(), r.exe);
    std::vector<char *> argv, envp;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child changes folder itself, before the output files open (so a
    // relative output path is taken from its folder): the test process keeps
    // its own, which threads spawning at once would otherwise swap under
    // each other.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!r.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, r.cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, r.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (r.err_path.empty()) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = spawn_limited(&pid, r, &actions, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? (int)pid : -1;
}

SpawnResult spawn_and_wait(const SpawnRequest &r) {
    SpawnResult result;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = spawn_start(r);
    if (pid < 0) return result;
    int status = 0;
    if (r.timeout_seconds <= 0) {
        waitpid(pid, &status, 0);
    } else {
        // A program that hangs (a named pipe read as a file) fails its test
        // instead of stalling the suite.
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (seconds_since(start) > r.timeout_seconds) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(2000);
        }
    }
    result.seconds = seconds_since(start);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool copy_executable(const std::string &from, const std::string &to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) {
        close(in);
        return false;
    }
    // The kernel copies (or shares) the bytes: a copy through user space of
    // a program this size costs most of a short test's time.
    bool ok = true;
    for (;;) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        // A file system that copies no range: plain reads and writes.
        char chunk[1 << 16];
        for (ssize_t got; ok && (got = read(in, chunk, sizeof chunk)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            ok = got > 0 && write(out, chunk, (size_t)got) == got;
        }
        break;
    }
    ok = close(out) == 0 && ok;
    close(in);
    return ok && chmod(to.c_str(), 0755) == 0;
}

void run_side_by_side(size_t count, const std::function<void(size_t)> &each) {
    std::vector<std::thread> rows;
    for (size_t i = 0; i < count; i++) rows.emplace_back(each, i);
    for (std::thread &row : rows) row.join();
}
