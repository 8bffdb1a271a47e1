// The reporting side of the crash walker. The walker is a program of its
// own, started with execve: a fresh image, so nothing the crashed process
// holds (the allocator's locks, the loader's) can block it. Its path is
// settled at install time: beside the executable, else where the build put
// it.
#include "host/crash_walker.h"

#include <asm/prctl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/crash_walk.h"

extern char **environ;

namespace {

const long long kThreadsWaitMs = 4000;
const long long kCoreWaitMs = 4800;
const int kCoreTimeMs = 4600;  // the walker's own limit, inside the wait

struct WalkerStart {
    char path[1024];  // the walker program, "" until settled
    CrashWalkRequest request;
    char sock_text[16];
    char *argv[3];
} g_start;

// The calling thread's registers in the layout of ptrace and of core files.
void context_registers(const ucontext_t *uc, CrashWalkRequest *rq) {
    const greg_t *g = uc->uc_mcontext.gregs;
    user_regs_struct &r = rq->caller_regs;
    r.r8 = g[REG_R8], r.r9 = g[REG_R9], r.r10 = g[REG_R10], r.r11 = g[REG_R11];
    r.r12 = g[REG_R12], r.r13 = g[REG_R13], r.r14 = g[REG_R14], r.r15 = g[REG_R15];
    r.rdi = g[REG_RDI], r.rsi = g[REG_RSI], r.rbp = g[REG_RBP], r.rbx = g[REG_RBX];
    r.rdx = g[REG_RDX], r.rax = g[REG_RAX], r.rcx = g[REG_RCX], r.rsp = g[REG_RSP];
    r.rip = g[REG_RIP], r.eflags = g[REG_EFL];
    r.cs = (unsigned long long)g[REG_CSGSFS] & 0xffff;
    r.ss = 0x2b;  // the user data segment of x86-64 Linux
    r.orig_rax = (unsigned long long)-1;
    unsigned long fs_base = 0;
    if (syscall(SYS_arch_prctl, ARCH_GET_FS, &fs_base) == 0) r.fs_base = fs_base;
    rq->have_fpregs = uc->uc_mcontext.fpregs != nullptr;
    if (rq->have_fpregs) std::memcpy(&rq->caller_fpregs, uc->uc_mcontext.fpregs, sizeof rq->caller_fpregs);
}

// The next status record's kind; 0 once the walker has closed its end
// (it exited), -1 after the deadline.
int wait_status(const CrashWalker *walk, long long deadline_ms, CrashWalkStatus *status) {
    char *dst = reinterpret_cast<char *>(status);
    size_t have = 0;
    while (have < sizeof *status) {
        long long left = deadline_ms - crash_walk_now_ms();
        if (left <= 0) return -1;
        struct pollfd p{walk->sock, POLLIN, 0};
        int r = poll(&p, 1, (int)left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        ssize_t n = read(walk->sock, dst + have, sizeof *status - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? 0 : -1;
        have += (size_t)n;
    }
    return (unsigned char)status->kind;
}

}  // namespace

void crash_walker_locate(void) {
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    const char *slash = std::strrchr(exe, '/');
    size_t folder = slash ? (size_t)(slash - exe) + 1 : 0;
    if (folder && folder + sizeof CRASH_WALKER_NAME <= sizeof g_start.path) {
        std::memcpy(g_start.path, exe, folder);
        std::memcpy(g_start.path + folder, CRASH_WALKER_NAME, sizeof CRASH_WALKER_NAME);
        if (access(g_start.path, X_OK) == 0) return;
    }
    std::snprintf(g_start.path, sizeof g_start.path, "%s", TALVEX_CRASH_WALKER_PATH);
}

int crash_walker_start(CrashWalker *walk, const void *context, int signal, int core_fd) {
    std::memset(walk, 0, sizeof *walk);
    walk->pid = -1;
    walk->sock = walk->threads_fd = -1;
    walk->start_ms = crash_walk_now_ms();
    // The request holds the caller's registers even where no walker runs:
    // the report writes the caller's element from them.
    CrashWalkRequest &rq = g_start.request;
    std::memset(&rq, 0, sizeof rq);
    rq.magic = CRASH_WALK_MAGIC;
    rq.pid = getpid();
    rq.caller_tid = (pid_t)syscall(SYS_gettid);
    rq.signal = signal;
    rq.core_fd = core_fd;
    rq.core_time_ms = kCoreTimeMs;
    context_registers(static_cast<const ucontext_t *>(context), &rq);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    int threads_fd = memfd_create("talvex-crash-threads", MFD_CLOEXEC);
    if (threads_fd < 0) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    rq.threads_fd = threads_fd;
    std::snprintf(g_start.sock_text, sizeof g_start.sock_text, "%d", sv[1]);
    if (!g_start.path[0]) std::snprintf(g_start.path, sizeof g_start.path, "%s", TALVEX_CRASH_WALKER_PATH);
    g_start.argv[0] = g_start.path;
    g_start.argv[1] = g_start.sock_text;
    g_start.argv[2] = nullptr;

    // A raw clone: fork() would run the atfork handlers and take the
    // allocator's locks, which the crashed thread may hold.
    long pid = syscall(SYS_clone, SIGCHLD, 0, nullptr, nullptr, 0);
    if (pid == 0) {
        for (int fd : {sv[1], threads_fd, core_fd})
            if (fd >= 0) fcntl(fd, F_SETFD, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);  // the handler's blocked signal stays here otherwise
        execve(g_start.path, g_start.argv, environ);
        _exit(127);
    }
    close(sv[1]);
    if (pid < 0) {
        close(sv[0]);
        close(threads_fd);
        return 0;
    }
    walk->pid = (pid_t)pid;
    walk->sock = sv[0];
    walk->threads_fd = threads_fd;
    walk->wants_core = core_fd >= 0;
    // Where ptrace is limited to descendants, allow this walker to attach
    // to its parent (fails harmlessly where the limit does not exist).
    prctl(PR_SET_PTRACER, (unsigned long)pid, 0, 0, 0);
    write_all(walk->sock, reinterpret_cast<const char *>(&rq), sizeof rq);
    return 1;
}

int crash_walker_copy_threads(CrashWalker *walk, ReportWriter *w) {
    if (walk->pid < 0) return 0;
    // Only the first call reads statuses: the core's follows the threads'.
    if (!walk->threads_waited) {
        walk->threads_waited = 1;
        CrashWalkStatus status;
        for (;;) {
            int kind = wait_status(walk, walk->start_ms + kThreadsWaitMs, &status);
            if (kind != 'E' && kind != 'T') break;
            walk->threads_bytes = status.bytes;
            if (kind == 'E' && walk->walked_count < CRASH_WALK_MAX_THREADS)
                walk->walked[walk->walked_count++] = (pid_t)status.tid;
            if (kind == 'T') {
                walk->threads_done = 1;
                break;
            }
        }
    }
    if (!walk->threads_bytes) return 0;
    char chunk[4096];
    unsigned long long at = 0;
    while (at < walk->threads_bytes) {
        size_t want = walk->threads_bytes - at < sizeof chunk ? (size_t)(walk->threads_bytes - at) : sizeof chunk;
        ssize_t n = pread(walk->threads_fd, chunk, want, (off_t)at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rw_raw(w, chunk, (size_t)n);
        at += (unsigned long long)n;
    }
    return 1;
}

namespace {

bool walked(const CrashWalker *walk, pid_t tid) {
    for (int i = 0; i < walk->walked_count; i++)
        if (walk->walked[i] == tid) return true;
    return false;
}

}  // namespace

int crash_walker_write_caller(CrashWalker *walk, ReportWriter *w, int after_elements) {
    const CrashWalkRequest &rq = g_start.request;
    if (rq.magic != CRASH_WALK_MAGIC || rq.pid != getpid() || (walk && walked(walk, rq.caller_tid))) return 0;
    char name[128];
    crash_walk_thread_name(rq.pid, rq.caller_tid, name, sizeof name);
    const user_regs_struct &r = rq.caller_regs;
    rw_printf(w, "%s\n    {\"tid\": %d, \"name\": ", after_elements ? "," : "", (int)rq.caller_tid);
    rw_string(w, name, 256);
    rw_printf(w, ", \"rip\": %llu, \"rsp\": %llu, \"rbp\": %llu, \"frames\": []}", r.rip, r.rsp, r.rbp);
    return 1;
}

int crash_walker_skipped(const CrashWalker *walk, pid_t *tids, int most) {
    const CrashWalkRequest &rq = g_start.request;
    int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    int count = 0;
    alignas(8) char entries[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            struct Entry {
                uint64_t ino;
                int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const Entry *e = reinterpret_cast<const Entry *>(entries + at);
            at += e->reclen;
            if (e->name[0] < '0' || e->name[0] > '9') continue;
            const pid_t tid = (pid_t)std::atoi(e->name);
            if (tid == rq.caller_tid || (walk && walked(walk, tid)) || count == most) continue;
            tids[count++] = tid;
        }
    }
    close(dir);
    return count;
}

int crash_walker_finish(CrashWalker *walk, const char **why_no_core) {
    *why_no_core = "the crash walker did not start";
    if (walk->pid < 0) return 0;
    CrashWalkStatus status;
    int core_written = 0;
    *why_no_core = "the crash walker did not read every thread in time";
    if (walk->wants_core && walk->threads_done) {
        const int kind = wait_status(walk, walk->start_ms + kCoreWaitMs, &status);
        core_written = kind == 'D';
        *why_no_core = kind == 'F' ? "the core file could not be written"
                       : kind < 0  ? "the core was not written in time"
                                   : "the crash walker ended before the core was written";
    }
    // The walker lets the threads go and exits, which closes its end of the
    // socket. Still running after the wait: it is killed, and the kernel
    // lets go of the threads it held.
    int kind;
    do {
        kind = wait_status(walk, walk->start_ms + kCoreWaitMs, &status);
    } while (kind > 0);
    if (kind < 0) kill(walk->pid, SIGKILL);
    while (waitpid(walk->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    prctl(PR_SET_PTRACER, 0, 0, 0, 0);
    close(walk->sock);
    close(walk->threads_fd);
    walk->pid = -1;
    return core_written;
}
