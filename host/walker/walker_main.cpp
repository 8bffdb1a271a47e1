// The crash walker program (talvex-crash-walker). A process of its own, so
// whatever locks the crashed process holds, this one can allocate, open
// files and load debug information; small, so that it starts in a few
// milliseconds. The threads it stops are held only
// while they are read (and while the core is written) and always let go;
// a thread that does not stop in time is left out. Its memory reads go
// through /proc/<pid>/mem, which needs the same rights as ptrace.
#include "host/crash_walk.h"

#include <cxxabi.h>
#include <dirent.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/walker/core_file.h"
#include "host/report_writer.h"

namespace {

const long long kStopWaitMs = 1000;
const int kRequestWaitMs = 2000;

struct WalkThread {
    pid_t tid = 0;
    bool seized = false, stopped = false, readable = false;
    int pending_signal = 0;  // a signal it stopped for, given back when it goes
    CoreThread core{};
};

struct Walk {
    CrashWalkRequest request{};
    int mem_fd = -1;
    std::vector<WalkThread> threads;
    ReportWriter out;
    int elements = 0;  // thread elements written so far
} g_walk;

bool read_request(int sock) {
    char *dst = reinterpret_cast<char *>(&g_walk.request);
    size_t have = 0;
    while (have < sizeof g_walk.request) {
        struct pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, kRequestWaitMs) <= 0) return false;
        ssize_t n = read(sock, dst + have, sizeof g_walk.request - have);
        if (n <= 0) return false;
        have += (size_t)n;
    }
    return g_walk.request.magic == CRASH_WALK_MAGIC && g_walk.request.pid == getppid();
}

void list_threads(pid_t pid) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/task", (int)pid);
    DIR *dir = opendir(name);
    if (!dir) return;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        WalkThread t;
        t.tid = (pid_t)std::atoi(e->d_name);
        // The crashing thread first: it is walked and written first.
        if (t.tid == g_walk.request.caller_tid)
            g_walk.threads.insert(g_walk.threads.begin(), t);
        else
            g_walk.threads.push_back(t);
    }
    closedir(dir);
}

// The caller waits for the walk in its handler: its registers came with
// the request, and it is readable at once.
void take_caller() {
    const CrashWalkRequest &rq = g_walk.request;
    for (WalkThread &t : g_walk.threads) {
        if (t.tid != rq.caller_tid) continue;
        t.readable = true;
        t.core.tid = t.tid;
        t.core.signal = rq.signal;
        t.core.regs = rq.caller_regs;
        t.core.fpregs = rq.caller_fpregs;
        t.core.have_fpregs = rq.have_fpregs;
    }
}

// Every thread but the caller is seized and interrupted at once, then
// collected as it stops; one stuck in an uninterruptible call is given up
// after the wait.
void stop_threads() {
    const CrashWalkRequest &rq = g_walk.request;
    for (WalkThread &t : g_walk.threads) {
        if (t.tid == rq.caller_tid) continue;
        t.seized = ptrace(PTRACE_SEIZE, t.tid, nullptr, nullptr) == 0 &&
                   ptrace(PTRACE_INTERRUPT, t.tid, nullptr, nullptr) == 0;
    }
    long long deadline = crash_walk_now_ms() + kStopWaitMs;
    for (;;) {
        bool waiting = false;
        for (WalkThread &t : g_walk.threads) {
            if (!t.seized || t.stopped) continue;
            int status = 0;
            pid_t r = waitpid(t.tid, &status, __WALL | WNOHANG);
            if (r == t.tid && WIFSTOPPED(status)) {
                t.stopped = true;
                if ((status >> 16) == 0) t.pending_signal = WSTOPSIG(status);  // a signal, not the interrupt
            } else if (r == t.tid || r < 0) {
                t.seized = false;  // gone
            } else {
                waiting = true;
            }
        }
        if (!waiting || crash_walk_now_ms() > deadline) break;
        struct timespec ms = {0, 1000 * 1000};
        nanosleep(&ms, nullptr);
    }
    for (WalkThread &t : g_walk.threads) {
        if (!t.stopped) continue;
        t.core.tid = t.tid;
        t.readable = ptrace(PTRACE_GETREGS, t.tid, nullptr, &t.core.regs) == 0;
        t.core.have_fpregs = ptrace(PTRACE_GETFPREGS, t.tid, nullptr, &t.core.fpregs) == 0;
    }
}

void release_threads() {
    for (WalkThread &t : g_walk.threads)
        if (t.stopped) ptrace(PTRACE_DETACH, t.tid, nullptr, (void *)(long)t.pending_signal);
}

WalkThread *find_thread(pid_t tid) {
    for (WalkThread &t : g_walk.threads)
        if (t.tid == tid && t.readable) return &t;
    return nullptr;
}

// ------------------------------------------------------------ libdwfl state

pid_t next_thread(Dwfl *, void *, void **thread_arg) {
    size_t i = *thread_arg ? (size_t)(static_cast<WalkThread *>(*thread_arg) - g_walk.threads.data()) + 1 : 0;
    for (; i < g_walk.threads.size(); i++) {
        if (!g_walk.threads[i].readable) continue;
        *thread_arg = &g_walk.threads[i];
        return g_walk.threads[i].tid;
    }
    return 0;
}

bool get_thread(Dwfl *, pid_t tid, void *, void **thread_arg) {
    WalkThread *t = find_thread(tid);
    *thread_arg = t;
    return t != nullptr;
}

bool memory_read(Dwfl *, Dwarf_Addr addr, Dwarf_Word *result, void *) {
    return pread(g_walk.mem_fd, result, sizeof *result, (off_t)addr) == (ssize_t)sizeof *result;
}

// DWARF numbering of the x86-64 registers: rax rdx rcx rbx rsi rdi rbp
// rsp r8-r15, then the return address column (rip).
bool set_initial_registers(Dwfl_Thread *thread, void *thread_arg) {
    const user_regs_struct &r = static_cast<WalkThread *>(thread_arg)->core.regs;
    Dwarf_Word regs[17] = {r.rax, r.rdx, r.rcx, r.rbx, r.rsi, r.rdi, r.rbp, r.rsp, r.r8,
                           r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
    return dwfl_thread_state_registers(thread, 0, 17, regs);
}

const Dwfl_Thread_Callbacks kThreadCallbacks = {next_thread, get_thread, memory_read, set_initial_registers,
                                                nullptr, nullptr};

// Symbols, files and lines come from the modules' own files. Separate
// debug files (a distribution's -dbg packages) are left alone: they are
// compressed, and unpacking libc's alone costs a third of a second at every
// exit, where the names of libc's frames help little.
int no_separate_debuginfo(Dwfl_Module *, void **, const char *, Dwarf_Addr, const char *, const char *, GElf_Word,
                          char **) {
    return -1;
}

const Dwfl_Callbacks kCallbacks = {dwfl_linux_proc_find_elf, no_separate_debuginfo, nullptr, nullptr};

Dwfl *open_dwfl(pid_t pid) {
    Dwfl *dwfl = dwfl_begin(&kCallbacks);
    if (!dwfl) return nullptr;
    dwfl_report_begin(dwfl);
    bool ok = dwfl_linux_proc_report(dwfl, pid) == 0 && dwfl_report_end(dwfl, nullptr, nullptr) == 0 &&
              dwfl_attach_state(dwfl, nullptr, pid, &kThreadCallbacks, nullptr);
    if (!ok) {
        dwfl_end(dwfl);
        return nullptr;
    }
    return dwfl;
}

// ------------------------------------------------------------ the report's elements

struct Frames {
    Dwarf_Addr pc[CRASH_WALK_FRAMES];
    bool activation[CRASH_WALK_FRAMES];
    int count;
};

int collect_frame(Dwfl_Frame *frame, void *arg) {
    Frames &f = *static_cast<Frames *>(arg);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(frame, &pc, &activation) || pc == 0) return DWARF_CB_ABORT;
    f.pc[f.count] = pc;
    f.activation[f.count] = activation;
    return ++f.count == CRASH_WALK_FRAMES ? DWARF_CB_ABORT : DWARF_CB_OK;
}

// The source file and line of an address, through the compile unit that
// .debug_aranges names for it when the module has that index: libdwfl's
// own lookup first reads every compile unit of the module, which costs a
// large executable a third of a second before its first line.
const char *source_line(Dwfl_Module *module, Dwarf_Addr at, int *line) {
    Dwarf_Addr bias = 0;
    Dwarf *dwarf = dwfl_module_getdwarf(module, &bias);
    Dwarf_Aranges *aranges = nullptr;
    size_t count = 0;
    Dwarf_Off cu_offset = 0;
    Dwarf_Die cu;
    Dwarf_Arange *range = dwarf && dwarf_getaranges(dwarf, &aranges, &count) == 0 && count
                              ? dwarf_getarange_addr(aranges, at - bias)
                              : nullptr;
    if (range && dwarf_getarangeinfo(range, nullptr, nullptr, &cu_offset) == 0 && dwarf_offdie(dwarf, cu_offset, &cu)) {
        Dwarf_Line *source = dwarf_getsrc_die(&cu, at - bias);
        return source && dwarf_lineno(source, line) == 0 ? dwarf_linesrc(source, nullptr, nullptr) : nullptr;
    }
    Dwfl_Line *source = dwfl_module_getsrc(module, at);
    return source ? dwfl_lineinfo(source, nullptr, line, nullptr, nullptr, nullptr) : nullptr;
}

void write_frame(ReportWriter *w, Dwfl *dwfl, int i, Dwarf_Addr pc, bool activation) {
    // A return address points past its call: look up the call itself.
    Dwarf_Addr at = activation ? pc : pc - 1;
    Dwfl_Module *module = dwfl_addrmodule(dwfl, at);
    GElf_Off offset = 0;
    GElf_Sym sym;
    const char *symbol = module ? dwfl_module_addrinfo(module, at, &offset, &sym, nullptr, nullptr, nullptr) : nullptr;
    int status = -1;
    char *demangled = symbol ? abi::__cxa_demangle(symbol, nullptr, nullptr, &status) : nullptr;
    int line = 0;
    const char *file = module ? source_line(module, at, &line) : nullptr;
    rw_printf(w, "%s{\"i\":%d,\"pc\":%llu,\"name\":", i ? "," : "", i, (unsigned long long)pc);
    rw_string(w, status == 0 ? demangled : symbol ? symbol : "?", 256);
    rw_printf(w, ",\"file\":");
    rw_string(w, file ? file : "?", 512);
    rw_printf(w, ",\"line\":%d}", file ? line : 0);
    std::free(demangled);
}

void send_status(int sock, char kind, uint64_t bytes, pid_t tid = 0) {
    CrashWalkStatus status{};
    status.kind = kind;
    status.tid = tid;
    status.bytes = bytes;
    write_all(sock, reinterpret_cast<const char *>(&status), sizeof status);
}

// Each element is committed as soon as it is written, so that a reporter
// running out of time still takes the threads walked so far. The caller's
// comes first (`callers`), before the others are stopped; then theirs.
void write_threads(Dwfl *dwfl, int sock, bool callers) {
    ReportWriter *w = &g_walk.out;
    if (callers) rw_start(w, g_walk.request.threads_fd);
    for (const WalkThread &t : g_walk.threads) {
        if (!t.readable || (t.tid == g_walk.request.caller_tid) != callers) continue;
        char name[128];
        crash_walk_thread_name(g_walk.request.pid, t.tid, name, sizeof name);
        const user_regs_struct &r = t.core.regs;
        rw_printf(w, "%s\n    {\"tid\": %d, \"name\": ", g_walk.elements++ ? "," : "", (int)t.tid);
        rw_string(w, name, 256);
        rw_printf(w, ", \"rip\": %llu, \"rsp\": %llu, \"rbp\": %llu, \"frames\": [", r.rip, r.rsp, r.rbp);
        Frames frames{};
        if (dwfl) dwfl_getthread_frames(dwfl, t.tid, collect_frame, &frames);
        for (int i = 0; i < frames.count; i++) write_frame(w, dwfl, i, frames.pc[i], frames.activation[i]);
        rw_printf(w, "]}");
        rw_flush(w);
        send_status(sock, 'E', (uint64_t)lseek(w->fd, 0, SEEK_CUR), t.tid);
    }
    if (!callers) send_status(sock, 'T', (uint64_t)lseek(w->fd, 0, SEEK_CUR));
}

}  // namespace

// argv[1]: the socket to the reporting process, which is the parent.
int main(int argc, char **argv) {
    if (argc != 2) return 2;
    int sock = std::atoi(argv[1]);
    long long start_ms = crash_walk_now_ms();
    if (!read_request(sock)) return 2;
    const CrashWalkRequest &rq = g_walk.request;
    list_threads(rq.pid);
    if (g_walk.threads.empty()) return 3;
    take_caller();
    char mem[64];
    std::snprintf(mem, sizeof mem, "/proc/%d/mem", (int)rq.pid);
    g_walk.mem_fd = open(mem, O_RDONLY | O_CLOEXEC);
    Dwfl *dwfl = g_walk.mem_fd >= 0 ? open_dwfl(rq.pid) : nullptr;
    write_threads(dwfl, sock, true);
    stop_threads();
    write_threads(dwfl, sock, false);
    if (rq.core_fd >= 0) {
        // The crashing thread, first, is the one the debugger opens on.
        std::vector<CoreThread> core;
        for (const WalkThread &t : g_walk.threads)
            if (t.readable) core.push_back(t.core);
        bool ok = g_walk.mem_fd >= 0 &&
                  crash_core_write(rq.core_fd, rq.pid, g_walk.mem_fd, core.data(), (int)core.size(),
                                   start_ms + rq.core_time_ms);
        send_status(sock, ok ? 'D' : 'F', 0);
    }
    release_threads();
    if (dwfl) dwfl_end(dwfl);
    return 0;
}
