// Child processes through fork and execve. Everything the child needs (the
// program path, the merged environment, the open files) is prepared before
// the fork, so the child only calls async-signal-safe functions: the callers
// run on the launcher's job thread as well as on the main thread.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Runs a program in a forked child and, on request, waits for it. Both entry points fill a Launch
// through prepare and hand it to fork_and_exec, which returns once the exec has succeeded or its
// errno has come back over a close-on-exec pipe. process_run then reads the output pipes until
// they end or the time limit passes, and only afterwards collects the exit status;
// process_start_detached returns right after the exec. Launch owns the open descriptors, so a
// caller closes them with close_all when either step fails.
extern char **environ;

static size_t name_length(const char *entry) {
    const char *eq = std::strchr(entry, '=');
    return eq ? static_cast<size_t>(eq - entry) : std::strlen(entry);
}

// The inherited environment with the request's entries added or replacing.
static std::vector<std::string> merged_environment(const char *const *extra) {
    std::vector<std::string> out;
    for (char **e = environ; e && *e; e++) {
        bool replaced = false;
        for (const char *const *x = extra; x && *x && !replaced; x++) {
            size_t n = name_length(*x);
            // The lengths are compared first, so "PATH=/x" replaces "PATH=/y" but leaves
            // "PATHEXT=z" alone.
            replaced = n == name_length(*e) && std::strncmp(*x, *e, n) == 0;
        }
        if (!replaced) out.emplace_back(*e);
    }
    for (const char *const *x = extra; x && *x; x++) {
        // An entry without '=' is not added, yet the loop above has already dropped the inherited
        // variable of that name: "FOO" alone removes FOO from the child's environment.
        if (!std::strchr(*x, '=')) continue;
        bool duplicate = false;  // a name given twice: the later entry wins
        size_t n = name_length(*x);
        for (const char *const *y = x + 1; *y && !duplicate; y++)
            duplicate = name_length(*y) == n && std::strncmp(*x, *y, n) == 0;
        if (!duplicate) out.emplace_back(*x);
    }
    return out;
}

// The result points into a string of `env`, so it holds only while that vector is unchanged.
static const char *env_list_value(const std::vector<std::string> &env, const char *name) {
    size_t n = std::strlen(name);
    for (const std::string &e : env)
        if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=') return e.c_str() + n + 1;
    return nullptr;
}

// The regular file test is needed because folders usually pass X_OK as well. stat follows links,
// so a link to a program counts.
static bool is_executable_file(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// `entry` is a slice of a longer list and has no terminator of its own, hence the explicit length.
// Trimming stops at one character so that "/" stays "/".
static bool entry_matches(const char *entry, size_t length, const char *folder) {
    size_t folder_length = std::strlen(folder);
    while (length > 1 && entry[length - 1] == '/') length--;
    while (folder_length > 1 && folder[folder_length - 1] == '/') folder_length--;
    return length == folder_length && std::strncmp(entry, folder, length) == 0;
}

void process_child_default_signals(sigset_t *set) {
    sigemptyset(set);
    sigaddset(set, SIGPIPE);
    sigaddset(set, SIGXFSZ);
}

int process_path_list_has(const char *path_list, const char *folder) {
    if (!path_list || !folder || !*folder) return 0;
    const char *p = path_list;
    for (;;) {
        const char *colon = std::strchr(p, ':');
        size_t length = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
        if (length && entry_matches(p, length, folder)) return 1;
        if (!colon) return 0;
        p = colon + 1;
    }
}

int process_find_program(const char *name, const char *path_list, char *out, size_t size) {
    if (!name || !*name || !out || size == 0) return 0;
    out[0] = 0;
    if (std::strchr(name, '/')) {
        // The length must stay below `size` to leave room for the terminating zero.
        if (!is_executable_file(name) || std::strlen(name) >= size) return 0;
        std::memcpy(out, name, std::strlen(name) + 1);
        return 1;
    }
    if (!path_list) path_list = std::getenv("PATH");
    if (!path_list) return 0;
    const char *p = path_list;
    for (;;) {
        const char *colon = std::strchr(p, ':');
        size_t length = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
        // For ":/usr/bin" the first entry has length 0 and becomes ".", so "./name" is tried
        // before "/usr/bin/name".
        std::string candidate = length ? std::string(p, length) : std::string(".");
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        // A path too long for `out` is passed over like a missing one, and the search goes on with
        // the next entry.
        if (is_executable_file(candidate.c_str()) && candidate.size() < size) {
            std::memcpy(out, candidate.c_str(), candidate.size() + 1);
            return 1;
        }
        if (!colon) return 0;
        p = colon + 1;
    }
}

namespace {

// What the child needs, prepared before the fork.
struct Launch {
    std::string program;
    std::vector<std::string> env;
    // Pointers into the strings of `env`, ended by a null; `env` must not change once they are
    // taken.
    std::vector<char *> envp;
    int stdin_fd = -1;
    int out_fd[3] = {-1, -1, -1};    // the child's ends for streams 1 and 2
    int read_fd[3] = {-1, -1, -1};   // this process's pipe ends
    int error_pipe[2] = {-1, -1};    // reports a failed exec back to the parent
};

// Setting -1 makes a second call do nothing. Without it, a later close could hit an unrelated file
// that has since been given the same number.
void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void close_all(Launch &launch) {
    close_fd(launch.stdin_fd);
    for (int s = 1; s <= 2; s++) {
        // Both streams may share one file descriptor.
        if (s == 2 && launch.out_fd[2] == launch.out_fd[1]) launch.out_fd[2] = -1;
        close_fd(launch.out_fd[s]);
        close_fd(launch.read_fd[s]);
    }
    close_fd(launch.error_pipe[0]);
    close_fd(launch.error_pipe[1]);
}

// Opens the files and pipes the request names; 0 or the errno of the failure.
int prepare(const ProcessSpec *spec, bool allow_lines, Launch &launch) {
    // A failure further down leaves what was already opened in `launch`; the caller releases it
    // with close_all.
    if (!spec || !spec->argv || !spec->argv[0]) return EINVAL;
    launch.env = merged_environment(spec->env);
    for (std::string &e : launch.env) launch.envp.push_back(e.data());
    launch.envp.push_back(nullptr);
    const char *name = spec->program ? spec->program : spec->argv[0];
    char found[4096];
    if (!process_find_program(name, env_list_value(launch.env, "PATH"), found, sizeof found))
        return std::strchr(name, '/') && access(name, F_OK) == 0 ? EACCES : ENOENT;
    launch.program = found;
    // Close-on-exec keeps this descriptor itself out of the new program; the copy dup2 makes on
    // another number does not carry the flag.
    if (spec->stdin_null && (launch.stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) return errno;
    const int modes[3] = {0, spec->stdout_mode, spec->stderr_mode};
    for (int s = 1; s <= 2; s++) {
        switch (modes[s]) {
        case PROCESS_OUT_LINES: {
            // A detached start has no reader for a pipe, so the mode is refused.
            if (!allow_lines) return EINVAL;
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0) return errno;
            launch.read_fd[s] = fds[0];
            launch.out_fd[s] = fds[1];
            break;
        }
        case PROCESS_OUT_FILE:
            // Both streams use the one descriptor opened for stream 1. The places that close
            // out_fd check for this, so that the number is not closed twice.
            if (s == 2 && modes[1] == PROCESS_OUT_FILE) {
                launch.out_fd[2] = launch.out_fd[1];
                break;
            }
            if (!spec->output_file) return EINVAL;
            // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
            launch.out_fd[s] = open(spec->output_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (launch.out_fd[s] < 0) return errno;
            break;
        case PROCESS_OUT_NULL:
            if ((launch.out_fd[s] = open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0) return errno;
            break;
        // Inherited streams keep out_fd at -1, which makes exec_child leave them as they are.
        default:
            break;
        }
    }
    if (pipe2(launch.error_pipe, O_CLOEXEC) != 0) return errno;
    return 0;
}

// The child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const ProcessSpec *spec, const Launch &launch, pid_t parent) {
#ifdef __linux__
    // A parent gone before the request took effect sends no signal.
    if (spec->stop_with_parent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) _exit(127);
#else
    (void)parent;
#endif
    // The signal mask survives execve, so signals blocked in the starting thread would otherwise
    // stay blocked in the new program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigset_t defaults;
    process_child_default_signals(&defaults);
    for (int sig = 1; sig < NSIG; sig++)
        if (sigismember(&defaults, sig) == 1) sigaction(sig, &dfl, nullptr);
    // setsid also makes the child the leader of a group numbered like its pid, so in both branches
    // kill_child can reach the group through -pid.
    if (spec->new_session)
        setsid();
    else if (spec->timeout_ms > 0)
        setpgid(0, 0);  // a group of its own, so the time limit kills its children too
    int err = 0;
    if (launch.stdin_fd >= 0 && dup2(launch.stdin_fd, STDIN_FILENO) < 0) err = errno;
    for (int s = 1; s <= 2 && !err; s++)
        if (launch.out_fd[s] >= 0 && dup2(launch.out_fd[s], s) < 0) err = errno;
    if (!err && spec->cwd && chdir(spec->cwd) != 0) err = errno;
    if (!err) {
        execve(launch.program.c_str(), spec->argv, launch.envp.data());
        err = errno;
    }
    ssize_t ignored = write(launch.error_pipe[1], &err, sizeof err);
    (void)ignored;
    // _exit skips the exit handlers and the flushing of stdio buffers, both of which the child
    // holds as copies of the parent's.
    _exit(127);
}

// Forks; 0 with the pid, or the errno of a failed fork or exec.
int fork_and_exec(const ProcessSpec *spec, Launch &launch, pid_t &pid) {
    pid_t parent = getpid();
    pid = fork();
    if (pid < 0) return errno;
    if (pid == 0) exec_child(spec, launch, parent);
    // Also set here, so a kill of the group right after the fork finds it.
    if (!spec->new_session && spec->timeout_ms > 0) setpgid(pid, pid);
    // The parent's copy of the write end must go before the read below, or that read would never
    // see the end of the pipe after a successful exec.
    close_fd(launch.error_pipe[1]);
    close_fd(launch.stdin_fd);
    for (int s = 1; s <= 2; s++) {
        if (s == 2 && launch.out_fd[2] == launch.out_fd[1]) launch.out_fd[2] = -1;
        // For piped output this is the write end; kept open here, it would stop process_run from
        // ever seeing the end of the stream.
        close_fd(launch.out_fd[s]);
    }
    int child_error = 0;
    ssize_t n;
    // Blocks until the exec is decided: 0 bytes means it closed the pipe by succeeding, a whole
    // int is the errno the child wrote.
    while ((n = read(launch.error_pipe[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {}
    close_fd(launch.error_pipe[0]);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        // The failed child is reaped here, so callers must not wait for the pid after an error.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        return child_error ? child_error : ENOEXEC;
    }
    return 0;
}

// Splits one stream into lines: carriage returns dropped, a line feed ends a
// line, a line keeps its first `max` bytes.
struct LineSplitter {
    // Holds the unfinished line between reads: "ab" followed by "c\n" gives one line, "abc".
    std::string line;
    void feed(const char *data, size_t n, size_t max, const ProcessSpec *spec, int stream) {
        for (size_t i = 0; i < n; i++) {
            char c = data[i];
            if (c == '\r') continue;
            if (c == '\n') {
                emit(spec, stream);
                continue;
            }
            // With max 3, "abcdef" is handed on as "abc"; the other bytes are skipped until the
            // line feed.
            if (line.size() < max) line += c;
        }
    }
    void emit(const ProcessSpec *spec, int stream) {
        // The text is valid only during the call, since the buffer is cleared right after it.
        if (spec->on_line) spec->on_line(spec->user, stream, line.c_str());
        line.clear();
    }
    void finish(const ProcessSpec *spec, int stream) {
        // Delivers a last line that the child ended without a line feed.
        if (!line.empty()) emit(spec, stream);
    }
};

// The monotonic clock keeps a change of the system time from moving the deadline.
long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// own_group may be true only when the child leads its own group. Call this before the child is
// reaped, as its pid could be reused afterwards.
void kill_child(pid_t pid, bool own_group) {
    if (own_group) kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

}  // namespace

int process_run(const ProcessSpec *spec, ProcessResult *result) {
    ProcessResult local;
    ProcessResult &r = result ? *result : local;
    std::memset(&r, 0, sizeof r);
    Launch launch;
    pid_t pid = 0;
    int err = prepare(spec, true, launch);
    if (!err) err = fork_and_exec(spec, launch, pid);
    if (err) {
        close_all(launch);
        r.start_error = err;
        return -1;
    }
    r.started = 1;
    // Must match the conditions under which exec_child gives the child its own group.
    const bool own_group = spec->new_session || spec->timeout_ms > 0;
    const long long deadline = spec->timeout_ms > 0 ? now_ms() + spec->timeout_ms : 0;
    const size_t max = spec->line_max ? spec->line_max : 1023;
    // Indexed by stream number, so partial lines of the two streams do not mix.
    LineSplitter splitters[3];
    char chunk[512];
    for (;;) {
        struct pollfd fds[2];
        int streams[2], count = 0;
        for (int s = 1; s <= 2; s++) {
            if (launch.read_fd[s] < 0) continue;
            fds[count] = {launch.read_fd[s], POLLIN, 0};
            streams[count++] = s;
        }
        // Reached at once when neither stream is piped. Otherwise a descendant that still holds a
        // write end keeps the loop going after the child itself has ended.
        if (count == 0) break;
        int wait_ms = -1;
        if (deadline) {
            long long left = deadline - now_ms();
            if (left <= 0) {
                r.timed_out = 1;
                kill_child(pid, own_group);
                break;
            }
            // Recomputed each round: with a limit of 2000 ms and 1500 gone, poll waits at most
            // 500. When it runs out, no stream is ready and the next round finds the deadline
            // passed.
            wait_ms = static_cast<int>(left);
        }
        int ready = poll(fds, count, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < count; i++) {
            // POLLHUP can come with data still in the pipe, so the stream is closed only once read
            // returns 0 or fails.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int s = streams[i];
            ssize_t n = read(launch.read_fd[s], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                splitters[s].finish(spec, s);
                close_fd(launch.read_fd[s]);
                continue;
            }
            splitters[s].feed(chunk, static_cast<size_t>(n), max, spec, s);
        }
    }
    for (int s = 1; s <= 2; s++) close_fd(launch.read_fd[s]);
    int status = 0;
    for (;;) {
        // With a limit still running, the wait must not block, so the child is checked every 5 ms.
        // Without a limit, or after the kill, it blocks until the child is reaped.
        pid_t done = waitpid(pid, &status, deadline && !r.timed_out ? WNOHANG : 0);
        if (done == pid) break;
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return -1;
        // Only a WNOHANG call that found the child still running gets here, so `deadline` is not
        // 0.
        if (now_ms() >= deadline) {
            r.timed_out = 1;
            kill_child(pid, own_group);
            continue;
        }
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    // A child that exits by itself just as the limit passes still counts as timed out and gives
    // -1.
    if (WIFEXITED(status) && !r.timed_out) {
        r.exited = 1;
        r.exit_code = WEXITSTATUS(status);
        return r.exit_code;
    }
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return -1;
}

int process_start_detached(const ProcessSpec *spec, int *pid) {
    Launch launch;
    pid_t child = 0;
    int err = prepare(spec, false, launch);
    // For a null spec, prepare has already returned EINVAL, so the empty record is never launched.
    ProcessSpec detached = spec ? *spec : ProcessSpec{};
    detached.stop_with_parent = 0;  // a detached child outlives its starter by design
    if (!err) err = fork_and_exec(&detached, launch, child);
    // Runs after success too: the child has its own copies, and nothing is read from it here.
    close_all(launch);
    if (err) return err;
    if (pid) *pid = child;
    return 0;
}
