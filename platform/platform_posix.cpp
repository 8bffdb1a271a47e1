// POSIX services of the desktop host. Child processes always start from an
// argument vector through posix_spawn, so paths with blanks or quotes need no
// quoting and no shell ever interprets them.
#include "platform/platform.h"

#include <SDL.h>
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/file_dialogs.h"
#include "platform/held_locks.h"
#include "platform/platform_file.h"
#include "platform/process.h"

extern char **environ;

int platform_display_available(void) {
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0)) return 0;
    const char *x11 = std::getenv("DISPLAY"), *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

int platform_exe_path(char *buffer, size_t size) {
    if (!buffer || size < 2) return 0;
    ssize_t n = readlink("/proc/self/exe", buffer, size);
    if (n <= 0 || static_cast<size_t>(n) >= size) {
        buffer[0] = 0;
        return 0;
    }
    buffer[n] = 0;
    return 1;
}

int platform_stderr_detached(void) {
    struct stat err_stat;
    if (fstat(STDERR_FILENO, &err_stat) != 0) return 1;
    struct stat null_stat;
    if (stat("/dev/null", &null_stat) != 0) return 0;
    return S_ISCHR(err_stat.st_mode) && err_stat.st_rdev == null_stat.st_rdev;
}

void platform_open_closed_std_streams(void) {
    // Each closed one in turn is the lowest free descriptor, which the open
    // takes.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null > fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

namespace {

// What a log holds first of each run that writes it where the file system
// takes no lock: the writer's mark, which tells a later start whether that
// run goes on.
const char kLogWriter[] = "[log] writer ";

// The lock of the log this process writes, held on a descriptor of its
// own that is closed on exec: the descriptor the log is written through
// is handed to every child as its standard error, and a helper that
// outlives the game (a folder opener) must not keep the log taken.
struct OwnLog {
    int lock_fd = -1;
    bool marked = false;  // no lock: the log names this process as a writer
} g_own_log;

// The environment entry through which the program started again (the
// in-game launcher's restart) takes over the log this run writes: the
// descriptor of its lock, or "mark" where the file system takes no lock.
const char kOwnLogEntry[] = "TALVEX_OWN_LOG";

// Adds this process's writer's mark to the log `fd` writes.
void write_log_mark(int fd) {
    char mark[160];
    platform_writer_mark(mark, sizeof mark);
    const std::string line = kLogWriter + std::string(*mark ? mark : "unknown") + "\n";
    if (write(fd, line.data(), line.size()) < 0) {}
}

// True when a line of the log names a writer that may run still: one
// whose process runs, or one that no run here can judge (another machine
// on a shared folder, a mark that cannot be had). Read from the start
// without moving the descriptor's offset.
bool log_names_a_running_writer(int fd) {
    const size_t prefix = sizeof kLogWriter - 1;
    std::string line;
    bool running = false;
    char chunk[8192];
    off_t offset = 0;
    for (ssize_t n; !running && (n = pread(fd, chunk, sizeof chunk, offset)) > 0; offset += n) {
        for (ssize_t i = 0; i < n && !running; i++) {
            if (chunk[i] != '\n') {
                // A mark is short: only the start of a line is kept.
                if (line.size() < prefix + 160) line += chunk[i];
                continue;
            }
            if (!line.compare(0, prefix, kLogWriter) && line.size() > prefix)
                running = platform_writer_state(line.c_str() + prefix) != PLATFORM_WRITER_GONE;
            line.clear();
        }
    }
    return running;
}

// A second open file description of the file `fd` holds, for writing,
// opened by its name and checked to be that file still.
int reopen_for_writing(int fd, const std::string &name, int flags) {
    const int out = open(name.c_str(), flags, 0644);
    struct stat held, opened;
    if (out >= 0 && fstat(fd, &held) == 0 && fstat(out, &opened) == 0 && held.st_dev == opened.st_dev &&
        held.st_ino == opened.st_ino)
        return out;
    if (out >= 0) close(out);
    errno = EAGAIN;
    return -1;
}

}  // namespace

int platform_open_own_log(const char *stem, char *used, size_t used_size) {
    if (!stem || !*stem) {
        errno = EINVAL;
        return -1;
    }
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    const std::string first = std::string(stem) + ".log";
    for (int n = 1; n < 100; n++) {
        const std::string name = n == 1 ? first : std::string(stem) + "." + std::to_string(n) + ".log";
        int fd = open(name.c_str(), flags, 0644);
        if (fd < 0) return -1;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            errno = EINVAL;
            return -1;
        }
        int rc;
        do rc = flock(fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            // Taken: no running copy writes it, and this run's lines start it.
            const int out = reopen_for_writing(fd, name, flags);
            if (out < 0) {
                close(fd);
                continue;  // another file took the name meanwhile
            }
            // Registered, so a child forked without an exec (the error box's)
            // holds no share of the lock past this run.
            if (g_own_log.lock_fd >= 0) platform_held_lock_close(g_own_log.lock_fd);
            g_own_log.lock_fd = fd;
            platform_held_lock_add(fd);
            if (ftruncate(out, 0) != 0) {}
            fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
            if (used && used_size) std::snprintf(used, used_size, "%s", name.c_str());
            return out;
        }
        close(fd);
        if (errno == EWOULDBLOCK) continue;  // a running copy writes that one
        // No lock on this file system: the first log is started afresh
        // unless a writer it names may run still, whose lines are then
        // added to. Each run's lines begin with its writer's mark.
        fd = open(first.c_str(), (flags & ~(O_NONBLOCK | O_WRONLY)) | O_RDWR | O_APPEND, 0644);
        if (fd < 0) return -1;
        if (!log_names_a_running_writer(fd) && ftruncate(fd, 0) != 0) {}
        write_log_mark(fd);
        g_own_log.marked = true;
        if (used && used_size) std::snprintf(used, used_size, "%s", first.c_str());
        return fd;
    }
    errno = EWOULDBLOCK;
    return -1;
}

namespace {

// Spawn attributes that give the child the default action of the signals
// this program ignores for itself (see process_child_default_signals).
struct ChildSignals {
    posix_spawnattr_t attributes;
    ChildSignals() {
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        process_child_default_signals(&defaults);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    ~ChildSignals() { posix_spawnattr_destroy(&attributes); }
};

}  // namespace

void platform_take_over_own_log(void) {
    const char *entry = std::getenv(kOwnLogEntry);
    if (!entry) return;
    const std::string handed = entry;
    unsetenv(kOwnLogEntry);
    if (handed == "mark") {
        write_log_mark(STDERR_FILENO);
        g_own_log.marked = true;
        return;
    }
    // Only a descriptor of the file standard error writes is the log's lock.
    char *end = nullptr;
    const long fd = std::strtol(handed.c_str(), &end, 10);
    struct stat lock, err;
    if (end == handed.c_str() || *end || fd < 3 || fd > 65535 || fstat((int)fd, &lock) != 0 ||
        fstat(STDERR_FILENO, &err) != 0 || lock.st_dev != err.st_dev || lock.st_ino != err.st_ino)
        return;
    fcntl((int)fd, F_SETFD, FD_CLOEXEC);
    g_own_log.lock_fd = (int)fd;
    platform_held_lock_add((int)fd);
}

int platform_spawn_detached(const char *path, char *const argv[]) {
    pid_t pid = 0;
    ChildSignals child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<char *> env;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, kOwnLogEntry, sizeof kOwnLogEntry - 1) || (*e)[sizeof kOwnLogEntry - 1] != '=')
            env.push_back(*e);
    // The program started again goes on with this run's log and takes it
    // over: the lock's descriptor stays open in it alone (a dup onto itself
    // keeps it across the exec), or its mark joins the log's writers.
    std::string handed;
    if (g_own_log.lock_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, g_own_log.lock_fd, g_own_log.lock_fd);
        handed = std::string(kOwnLogEntry) + "=" + std::to_string(g_own_log.lock_fd);
    } else if (g_own_log.marked) {
        handed = std::string(kOwnLogEntry) + "=mark";
    }
    if (!handed.empty()) env.push_back(handed.data());
    env.push_back(nullptr);
    const int rc = posix_spawn(&pid, path, &actions, &child.attributes, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

int platform_run_capture(char *const argv[], char *output, size_t size) {
    if (output && size) output[0] = 0;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    // A helper's own diagnostics (GTK's and dconf's warnings, a hundred lines
    // and more per file dialog) are nothing the player can act on: they stay
    // out of the terminal.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ChildSignals child;
    int rc = posix_spawnp(&pid, argv[0], &actions, &child.attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return -1;
    }
    size_t used = 0;
    char chunk[512];
    for (;;) {
        ssize_t n = read(pipe_fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && output && used + 1 < size; i++) output[used++] = chunk[i];
    }
    if (output && size) output[used] = 0;
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // posix_spawnp reports a missing program as a child that exits with 127.
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
    return -1;
}

int platform_pick_file(const char *title, const char *filter_name, const char *patterns,
                       char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!platform_display_available()) return 0;
    const std::string all = patterns ? patterns : "";
    std::vector<std::string> list;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find(' ', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) list.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char *> pointers;
    for (const std::string &p : list) pointers.push_back(p.c_str());
    int rc = platform_file_dialog(PLATFORM_DIALOG_OPEN, title, pointers.data(), (int)pointers.size(), filter_name,
                                  nullptr, buffer, size);
    return rc == 1 || rc == PLATFORM_DIALOG_TOO_LONG ? rc : 0;
}

// SDL shows its boxes through zenity without wrapping (or, when the X server
// has scalable core fonts, draws them itself, also unwrapped), so one long
// line (a path with the reason after it) would run off the screen: lines are
// broken to this many characters first.
const size_t kBoxColumns = 72;

void platform_message_box(int kind, const char *caption, const char *text) {
    if (!platform_display_available()) return;
    Uint32 flags = kind == PLATFORM_BOX_WARNING ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_ERROR;
    std::string title = caption ? caption : "", wrapped = wrap_text(text ? text : "", kBoxColumns);
    if (SDL_ShowSimpleMessageBox(flags, title.c_str(), wrapped.c_str(), nullptr) == 0) return;
    // SDL found no zenity: KDE's dialog program shows the box instead.
    char *argv[] = {(char *)"kdialog", (char *)"--title", title.data(),
                    (char *)(kind == PLATFORM_BOX_WARNING ? "--sorry" : "--error"), wrapped.data(), nullptr};
    platform_run_capture(argv, nullptr, 0);
}

namespace {

// Set by a hangup or SIGQUIT, cleared when an event loop takes it as its
// quit event.
volatile sig_atomic_t g_hangup = 0;

void hangup_as_quit(int) {
    const int saved = errno;
    g_hangup = 1;
    raise(SIGTERM);
    errno = saved;
}

}  // namespace

void platform_quit_on_hangup(void) {
    struct sigaction hangup {};
    hangup.sa_handler = hangup_as_quit;
    hangup.sa_flags = SA_RESTART;
    sigemptyset(&hangup.sa_mask);
    for (int sig : {SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &hangup, nullptr);
    }
}

void platform_post_hangup_quit(void) {
    if (!g_hangup) return;
    g_hangup = 0;
    SDL_Event quit {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

namespace {

// The process group of the box shown by platform_message_box_until_quit
// (0 while none), and whether a quit came before it was known.
volatile sig_atomic_t g_box_group = 0;
volatile sig_atomic_t g_box_quit = 0;

void close_box_on_quit(int) {
    const int saved = errno;
    g_box_quit = 1;
    if (g_box_group > 0) kill(-(pid_t)g_box_group, SIGTERM);
    errno = saved;
}

// The quit signals the watch takes, the handlers it found in place, whether
// it took each, and whether a quit came.
struct WatchedSignal {
    int sig;
    struct sigaction before;
    bool watched;
};
WatchedSignal g_watched[] = {{SIGTERM, {}, false}, {SIGINT, {}, false}, {SIGHUP, {}, false}, {SIGQUIT, {}, false}};
volatile sig_atomic_t g_watch_quit = 0;
// A watch begun inside another (a window's show within the in-game
// launcher's) shares its handlers: only the outermost puts them in place,
// so none passes a signal on to the watch itself.
int g_watch_depth = 0;

void pass_on_quit(int sig, siginfo_t *info, void *context) {
    for (const WatchedSignal &w : g_watched) {
        if (w.sig != sig) continue;
        g_watch_quit = 1;
        const struct sigaction &before = w.before;
        if (before.sa_flags & SA_SIGINFO) {
            before.sa_sigaction(sig, info, context);
        } else if (before.sa_handler == SIG_DFL) {
            // Ends the process as it would have without the watch.
            sigaction(sig, &before, nullptr);
            raise(sig);
        } else if (before.sa_handler != SIG_IGN) {
            before.sa_handler(sig);
        }
    }
}

}  // namespace

void platform_quit_watch_begin(void) {
    if (g_watch_depth++ > 0) return;
    struct sigaction watch {};
    watch.sa_sigaction = pass_on_quit;
    watch.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&watch.sa_mask);
    g_watch_quit = 0;
    for (WatchedSignal &w : g_watched) {
        // A signal the process ignores (started under nohup, after
        // `trap '' TERM`, a background job's SIGINT) asks for nothing: SDL
        // leaves it ignored, and so does the watch.
        w.watched = sigaction(w.sig, nullptr, &w.before) == 0 &&
                    ((w.before.sa_flags & SA_SIGINFO) || w.before.sa_handler != SIG_IGN);
        if (w.watched) sigaction(w.sig, &watch, nullptr);
    }
}

int platform_quit_watch_seen(void) { return g_watch_depth > 0 && g_watch_quit ? 1 : 0; }

int platform_quit_watch_end(void) {
    if (g_watch_depth < 1) return 0;
    const int seen = g_watch_quit ? 1 : 0;
    if (--g_watch_depth > 0) return seen;
    // A handler that put itself back meanwhile (SDL's does on each signal)
    // is the one in place before anyway.
    for (const WatchedSignal &w : g_watched)
        if (w.watched) sigaction(w.sig, &w.before, nullptr);
    return seen;
}

void platform_message_box_until_quit(int kind, const char *caption, const char *text) {
    if (!platform_display_available()) return;
    // The box and whatever shows it (SDL hands it to zenity, else kdialog)
    // run in a child's process group, which a quit ends as a whole: SDL's
    // own SIGTERM handler only queues a quit event that no one reads while
    // the box waits, and the box program would outlive the process.
    struct sigaction quit {}, old_term {}, old_hup {}, old_quit {};
    quit.sa_handler = close_box_on_quit;
    quit.sa_flags = SA_RESTART;
    sigemptyset(&quit.sa_mask);
    g_box_quit = 0;
    g_box_group = 0;
    sigaction(SIGTERM, &quit, &old_term);
    const bool hangup = sigaction(SIGHUP, nullptr, &old_hup) == 0 && old_hup.sa_handler != SIG_IGN;
    if (hangup) sigaction(SIGHUP, &quit, nullptr);
    const bool quit_key = sigaction(SIGQUIT, nullptr, &old_quit) == 0 && old_quit.sa_handler != SIG_IGN;
    if (quit_key) sigaction(SIGQUIT, &quit, nullptr);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        setpgid(0, 0);
        // The message is in the terminal already; what the box's helper
        // program writes there (GTK's and dconf's warnings) is not the
        // player's to read.
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) {
            dup2(quiet, STDERR_FILENO);
            close(quiet);
        }
        platform_message_box(kind, caption, text);
        _exit(0);
    }
    if (child > 0) {
        setpgid(child, child);  // either side may run first
        g_box_group = child;
        if (g_box_quit) kill(-child, SIGTERM);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
        g_box_group = 0;
    } else if (!g_box_quit) {
        platform_message_box(kind, caption, text);  // no process to spare: shown here
    }
    sigaction(SIGTERM, &old_term, nullptr);
    if (hangup) sigaction(SIGHUP, &old_hup, nullptr);
    if (quit_key) sigaction(SIGQUIT, &old_quit, nullptr);
}

int platform_message_box_yes_no(const char *caption, const char *text) {
    if (!platform_display_available()) return 0;
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
    };
    std::string wrapped = wrap_text(text ? text : "", kBoxColumns);
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.title = caption ? caption : "";
    box.message = wrapped.c_str();
    box.numbuttons = 2;
    box.buttons = buttons;
    int chosen = 0;
    return SDL_ShowMessageBox(&box, &chosen) == 0 && chosen == 1;
}

void platform_locale_charset(char *buffer, size_t size) {
    if (!buffer || !size) return;
    // A locale object of its own answers, so the process's own locale is
    // left as it is.
    locale_t user = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
    if (!user) user = newlocale(LC_CTYPE_MASK, "C", (locale_t)0);
    const char *charset = user ? nl_langinfo_l(CODESET, user) : "";
    std::snprintf(buffer, size, "%s", charset ? charset : "");
    if (user) freelocale(user);
}

void platform_locale_use_utf8(void) {
    // Left at "C", Xlib cannot convert a title holding other than ASCII: SDL
    // then writes no _NET_WM_NAME and a garbled WM_NAME.
    if (setlocale(LC_CTYPE, "") && !std::strcmp(nl_langinfo(CODESET), "UTF-8")) return;
    if (!setlocale(LC_CTYPE, "C.UTF-8")) setlocale(LC_CTYPE, "C");
}

double platform_process_cpu_seconds(void) {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1.0;
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

#if defined(__SANITIZE_ADDRESS__)
#define TALVEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVEX_ASAN 1
#endif
#endif

void platform_keep_gl_driver_loaded(void) {
#ifdef TALVEX_ASAN
    // The names are copied first: dlopen may not run inside the loader's
    // iteration, which holds its lock.
    struct Names {
        char name[512][256];
        int count;
    };
    static Names names;
    names.count = 0;
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *data) {
            Names *n = static_cast<Names *>(data);
            if (info->dlpi_name && info->dlpi_name[0] && n->count < 512 &&
                std::strlen(info->dlpi_name) < sizeof n->name[0])
                std::strcpy(n->name[n->count++], info->dlpi_name);
            return 0;
        },
        &names);
    for (int i = 0; i < names.count; i++) {
        if (void *handle = dlopen(names.name[i], RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
    }
#endif
}
