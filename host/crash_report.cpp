// Post-mortem report writer, crash handlers and the crash drill. The report
// is formatted into a static buffer and written with write(2) into a temp
// file that is renamed over last_run_report.json; the handlers
// run on an alternate stack so that a stack overflow still reports. Sections
// owned by the diagnostics are written through a memory stream opened at
// install time, so the crash path never opens a stdio file. The threads
// section and the core file come from the crash walker, which runs while
// this side writes the other sections.
#include "host/crash_report.h"

#include <SDL.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diagnostics/diagnostics.h"
#include "host/crash_walker.h"
#include "host/host_env.h"
#include "host/host_log.h"
#include "host/report_writer.h"
#include "platform/platform_file.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/interp_floor.h"
#include "runtime/core/runtime.h"

namespace {

const char kReportName[] = "last_run_report.json";
const int kMaxModules = 256;

struct PostMortem {
    std::atomic<long> owner{0};  // thread id writing a report, 0 = free
    FILE *section_stream = nullptr;
    char section_storage[16384];
    char alt_stack[65536];
    ReportWriter writer;
    CrashWalker walk;
    HostBreadcrumb crumbs[HOST_LOG_RING];
    char build_id[129];  // hex of the executable's GNU build id, "" without one
    std::atomic<bool> in_crash{false};
    // Where reports go: the working folder until start-up names another.
    char folder[1024] = ".";
    // Where a report that the report folder does not take goes, after the
    // working folder: the per-user state folder ("" without one) and the
    // temporary folder, read at install (the crash path reads no
    // environment).
    char state_folder[1024] = "";
    char temp_folder[1024] = "/tmp";
} g_pm;

struct CrashDrill {
    bool read = false;
    const char *mode = nullptr;
    unsigned calls = 0;
} g_drill;

long current_tid() { return (long)syscall(SYS_gettid); }

// stderr through write(2); the formatting has no allocation for the
// integer and string conversions used here.
void err_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void err_printf(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    size_t n = rw_vformat(line, sizeof line, format, args);
    va_end(args);
    write_all(2, line, n);
}

void rw_bytes(ReportWriter *w, const char *name, const uint8_t *wram, uint32_t offset, int count, bool last) {
    rw_printf(w, "    \"%s\": [", name);
    for (int i = 0; wram && i < count; i++) rw_printf(w, i ? ",%u" : "%u", wram[offset + i]);
    rw_printf(w, "]%s\n", last ? "" : ",");
}

void utc_stamp(time_t now, char *out, size_t size, const char *format, const char *fallback) {
    struct tm tm_utc;
    if (!gmtime_r(&now, &tm_utc) || !strftime(out, size, format, &tm_utc)) std::snprintf(out, size, "%s", fallback);
}

// ------------------------------------------------------------ sections

void write_os(ReportWriter *w) {
    struct utsname u;
    bool have_uname = uname(&u) == 0;
    rw_printf(w, "  \"os\": {\"platform\": \"linux\", \"version\": ");
    rw_string(w, have_uname ? u.release : "0.0.0", 128);
    rw_printf(w, ", \"arch\": ");
    rw_string(w, have_uname ? u.machine : "", 64);
    rw_printf(w, ", \"cpus\": %ld, \"cpu_brand\": ", sysconf(_SC_NPROCESSORS_ONLN));
    char brand[49] = "";
#if defined(__x86_64__) || defined(__i386__)
    unsigned regs[12];
    if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000004u) {
        for (unsigned leaf = 0; leaf < 3; leaf++)
            __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2],
                        &regs[leaf * 4 + 3]);
        std::memcpy(brand, regs, 48);
        brand[48] = 0;
    }
#endif
    rw_string(w, brand, 128);
    struct sysinfo si;
    unsigned long long total = 0, avail = 0;
    if (sysinfo(&si) == 0) {
        total = (unsigned long long)si.totalram * si.mem_unit / (1024 * 1024);
        avail = (unsigned long long)si.freeram * si.mem_unit / (1024 * 1024);
    }
    rw_printf(w, ", \"ram_total_mb\": %llu, \"ram_avail_mb\": %llu},\n", total, avail);
}

void write_sdl(ReportWriter *w) {
    SDL_version linked;
    SDL_GetVersion(&linked);
    rw_printf(w, "  \"sdl\": {\"compiled\": \"%u.%u.%u\", \"linked\": \"%u.%u.%u\", \"video_driver\": ",
              SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL, linked.major, linked.minor, linked.patch);
    const char *vd = SDL_GetCurrentVideoDriver(), *ad = SDL_GetCurrentAudioDriver();
    rw_string(w, vd ? vd : "(none)", 64);
    rw_printf(w, ", \"audio_driver\": ");
    rw_string(w, ad ? ad : "(none)", 64);
    rw_printf(w, "},\n");
}

struct ModuleWalk {
    ReportWriter *w;
    int count;
};

// One loaded object: its load address, the extent of its segments and its
// path (the executable's own from /proc), so that pcs resolve offline.
int write_module(struct dl_phdr_info *info, size_t, void *data) {
    ModuleWalk &walk = *static_cast<ModuleWalk *>(data);
    if (walk.count >= kMaxModules) return 1;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr, end = start + ph.p_memsz;
        if (start < low) low = start;
        if (end > high) high = end;
    }
    if (high <= low) return 0;
    char exe[1024] = "";
    const char *path = info->dlpi_name;
    if (!path || !*path) {
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        exe[n > 0 ? n : 0] = 0;
        path = exe;
    }
    ReportWriter *w = walk.w;
    rw_printf(w, "%s\n    {\"base\": %llu, \"size\": %llu, \"path\": ", walk.count ? "," : "",
              (unsigned long long)low, (unsigned long long)(high - low));
    rw_string(w, path, 1024);
    rw_printf(w, "}");
    walk.count++;
    return 0;
}

void write_modules(ReportWriter *w) {
    rw_printf(w, "  \"modules\": [");
    ModuleWalk walk{w, 0};
    dl_iterate_phdr(write_module, &walk);
    rw_printf(w, walk.count ? "\n  ],\n" : "],\n");
}

void write_breadcrumbs(ReportWriter *w) {
    uint32_t write_idx = 0;
    int count = host_log_breadcrumbs(g_pm.crumbs, HOST_LOG_RING, &write_idx);
    rw_printf(w, "  \"breadcrumbs\": {\"write_idx\": %u, \"events\": [", write_idx);
    for (int i = 0; i < count; i++) {
        rw_printf(w, "%s\n    {\"t_ms\": %u, \"msg\": ", i ? "," : "", g_pm.crumbs[i].t_ms);
        rw_string(w, g_pm.crumbs[i].text, 384);
        rw_printf(w, "}");
    }
    rw_printf(w, count ? "\n  ]},\n" : "]},\n");
}

// The build, system, module and log sections shared by every report.
void host_report_write(ReportWriter *w) {
    rw_printf(w, "  \"build\": {\"game\": ");
    rw_string(w, host_report_game(), 128);
    rw_printf(w, ", \"version\": ");
    rw_string(w, host_report_version(), 128);
    // The executable's build id stands where a PE file has its link time.
    if (g_pm.build_id[0])
        rw_printf(w, ", \"pe_timestamp\": \"%s\"},\n", g_pm.build_id);
    else
        rw_printf(w, ", \"pe_timestamp\": 0},\n");
    write_os(w);
    write_sdl(w);
    write_modules(w);
    write_breadcrumbs(w);
    if (host_fatal_recorded()) {
        rw_printf(w, "  \"fatal\": ");
        rw_string(w, host_fatal_text(), HOST_FATAL_TEXT);
        rw_printf(w, ",\n");
    }
}

const char *access_name(int access) { return access == 0 ? "read" : access == 1 ? "write" : "execute"; }

void write_seh(ReportWriter *w, const CrashFault *fault) {
    if (!fault) {
        rw_printf(w, "  \"seh\": null,\n");
        return;
    }
    rw_printf(w, "  \"seh\": {\n    \"code\": %u,\n    \"address\": %llu,\n    \"last_recomp_func\": ",
              (unsigned)fault->signal, (unsigned long long)fault->pc);
    rw_string(w, recomp_stack_current(), 256);
    if (fault->access >= 0)
        rw_printf(w, ",\n    \"access\": \"%s\"", access_name(fault->access));
    rw_printf(w, ",\n    \"fault_addr\": %llu\n  },\n", (unsigned long long)fault->fault_addr);
}

void write_machine(ReportWriter *w) {
    interp_publish_registers();  // a crash inside a floor step
    rw_printf(w, "  \"status\": {\n    \"frame\": %u,\n    \"main_cycles\": %llu,\n    \"trace_write_idx\": 0,\n"
                 "    \"dbpb_write_idx\": 0\n  },\n",
              runtime_frame_counter(), (unsigned long long)g_cpu.master_cycles);
    rw_printf(w, "  \"cpu\": {\n    \"A\": %u,\n    \"X\": %u,\n    \"Y\": %u,\n    \"S\": %u,\n    \"D\": %u,\n"
                 "    \"DB\": %u,\n    \"PB\": %u,\n    \"P\": %u,\n    \"m_flag\": %u,\n    \"x_flag\": %u,\n"
                 "    \"emulation\": %u\n  },\n",
              g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.DB, g_cpu.PB, cpu_state_pack_p(&g_cpu), g_cpu.flag_m,
              g_cpu.flag_x, g_cpu.flag_e);
    const uint8_t *wram = g_cpu.wram;
    rw_printf(w, "  \"wram\": {\n");
    rw_bytes(w, "GameMode_0100", wram, 0x0100, 16, false);
    rw_bytes(w, "DP_0080", wram, 0x0080, 32, false);
    rw_bytes(w, "DP_low_0000", wram, 0x0000, 32, false);
    rw_bytes(w, "sprite_type_009E", wram, 0x009E, 12, false);
    rw_bytes(w, "sprite_status_14C8", wram, 0x14C8, 12, false);
    rw_bytes(w, "player_state_1925", wram, 0x1925, 32, false);
    rw_bytes(w, "init_sig_7F8000", wram, 0x18000, 4, true);
    rw_printf(w, "  },\n");
    int depth = recomp_stack_depth();
    rw_printf(w, "  \"recomp_stack\": {\n    \"top\": %d,\n    \"last_func\": ", depth);
    rw_string(w, recomp_stack_current(), 256);
    rw_printf(w, ",\n    \"frames\": [");
    int kept = depth < RECOMP_STACK_MAX ? depth : RECOMP_STACK_MAX;
    for (int i = kept - 1; i >= 0; i--) {
        if (i != kept - 1) rw_raw(w, ",", 1);
        const char *name = recomp_stack_entry(i);
        rw_string(w, name ? name : "?", 256);
    }
    rw_printf(w, "]\n  },\n");
}

// The sections the diagnostics write to a stdio stream, through the memory
// stream opened at install (a report without it skips them).
void write_diagnostic_sections(ReportWriter *w, void (*section)(FILE *)) {
    FILE *f = g_pm.section_stream;
    if (!f || std::fseek(f, 0, SEEK_SET) != 0) return;
    section(f);
    long n = std::ftell(f);
    if (n > 0) rw_raw(w, g_pm.section_storage, (size_t)n < sizeof g_pm.section_storage ? (size_t)n : 0);
}

void write_fixed_sections(ReportWriter *w) {
    rw_printf(w, "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n");
    rw_printf(w, "  \"wram_probes\": {\"disabled\":true},\n");
    rw_printf(w, "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n");
}

// The threads as the walker saw them, the calling thread always among
// them (from its own registers where the walker gave nothing of it), then
// the snapshot's failure and the threads left out, when there are any.
void write_threads(ReportWriter *w, CrashWalker *walk) {
    rw_printf(w, "  \"threads\": [");
    const bool snapshot = walk && crash_walker_copy_threads(walk, w);
    const bool caller = crash_walker_write_caller(walk, w, snapshot);
    rw_printf(w, snapshot || caller ? "\n  ]" : "]");
    if (!snapshot) rw_printf(w, ",\n  \"threads_error\": \"snapshot_failed\"");
    pid_t skipped[64];
    const int count = crash_walker_skipped(walk, skipped, 64);
    if (count) {
        rw_printf(w, ",\n  \"threads_skipped\": [");
        for (int i = 0; i < count; i++) rw_printf(w, "%s%d", i ? "," : "", (int)skipped[i]);
        rw_printf(w, "]");
    }
    rw_printf(w, "\n");
}

bool lock_post_mortem() {
    long self = current_tid();
    if (g_pm.owner.load() == self) return false;  // a crash inside the writer itself
    // Another thread writing: wait up to two seconds, then give up rather
    // than interleave or hang.
    for (int i = 0; i < 200; i++) {
        long expected = 0;
        if (g_pm.owner.compare_exchange_strong(expected, self)) return true;
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

void print_cpu_and_stack() {
    crash_print_cpu_state();
    recomp_stack_print_lines([](const char *text) { write_all(2, text, std::strlen(text)); });
}

// Whatever stdio holds for standard error goes out first, unless another
// thread holds the stream.
void flush_stderr_if_free() {
    if (ftrylockfile(stderr) == 0) {
        fflush_unlocked(stderr);
        funlockfile(stderr);
    }
}

// Entering a handler a second time (a fault while reporting) ends the
// process at once.
void enter_crash(int sig) {
    if (g_pm.in_crash.exchange(true)) _exit(128 + sig);
    host_log_enter_crash_mode();
    flush_stderr_if_free();
}

void write_report(const char *reason, const CrashFault *fault, const void *context, int signal);

// A signal another process sent (kill) names its sender in the log and so
// in the report's breadcrumbs: the process id, its name and its user.
void log_sender(int sig, const siginfo_t *info) {
    if (!info || info->si_code > 0 || info->si_pid == getpid()) return;
    char path[40], name[64] = "";
    std::snprintf(path, sizeof path, "/proc/%d/comm", (int)info->si_pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, name, sizeof name - 1);
        name[n > 0 ? n : 0] = 0;
        close(fd);
        if (char *end = std::strchr(name, '\n')) *end = 0;
    }
    host_log("crash: signal %d was sent by another process: pid %d (%s), user %u", sig, (int)info->si_pid,
             name[0] ? name : "ended", (unsigned)info->si_uid);
}

void crash_signal_handler(int sig, siginfo_t *info, void *context) {
    enter_crash(sig);
    err_printf("\n*** CRASH (signal %d) in recomp func: %s ***\n", sig,
               recomp_stack_depth() > 0 ? recomp_stack_current() : "(unknown)");
    log_sender(sig, info);
    print_cpu_and_stack();
    write_report("signal", nullptr, context, sig);
    _exit(128 + sig);
}

void crash_exception_filter(int sig, siginfo_t *info, void *context) {
    // A fault signal sent with kill or raised is no fault: si_addr then
    // holds the sender's id, not an address, so it is reported as a signal.
    if (info->si_code <= 0) {
        crash_signal_handler(sig, info, context);
        return;
    }
    enter_crash(sig);
    CrashFault fault{};
    fault.signal = sig;
    fault.fault_addr = (uintptr_t)info->si_addr;
    fault.context = context;
    fault.access = -1;
#if defined(__x86_64__)
    const auto *uc = static_cast<const ucontext_t *>(context);
    fault.pc = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
    // Page-fault error code: bit 1 a write, bit 4 an instruction fetch.
    if (sig == SIGSEGV) {
        unsigned long err = (unsigned long)uc->uc_mcontext.gregs[REG_ERR];
        fault.access = (err & 16) ? 2 : (err & 2) ? 1 : 0;
    }
#endif
    err_printf("\n*** FAULT (signal %d) at %p, last recomp func: %s ***\n", sig, (void *)fault.pc,
               recomp_stack_current());
    if (fault.access >= 0)
        err_printf("    access violation: %s at 0x%llx\n", access_name(fault.access),
                   (unsigned long long)fault.fault_addr);
    print_cpu_and_stack();
    post_mortem_write("seh", &fault);
    _exit(128 + sig);
}

// The drill's store through null is the point: the undefined-behaviour
// checker must let it reach the fault handler.
__attribute__((noinline, no_sanitize("undefined"))) void crash_drill_fault() {
    // The address comes through a volatile so the store is a real access.
    volatile uintptr_t address = 0;
    *reinterpret_cast<volatile int *>(address) = 1;
}

}  // namespace

void crash_print_cpu_state(void) {
    interp_publish_registers();
    err_printf("  CpuState: A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X PB=%02X P=%02X m=%u x=%u e=%u\n", g_cpu.A,
               g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.DB, g_cpu.PB, cpu_state_pack_p(&g_cpu), g_cpu.flag_m,
               g_cpu.flag_x, g_cpu.flag_e);
}

namespace {

// Closes a report file written through write(2), error being the errno of
// a write that failed (0: none). One not written whole (a full disk, a file
// size limit) is removed, so that no cut file passes for a report.
bool finish_report_file(int fd, const char *path, int error) {
    if (close(fd) != 0 && errno != EINTR && !error) error = errno;
    if (!error) return true;
    unlink(path);
    err_printf("[post_mortem] cannot write %s: %s; the cut file is removed\n", path, std::strerror(error));
    return false;
}

// A crash's own files (its core file and its report's copy) are named
// "<prefix><UTC second>_<pid><ext>": no other process takes that name, so
// two copies crashing in the same second keep a core and a copy each. They
// are created exclusively: whatever already stands at a name (a file of an
// earlier boot's process with the same id, a planted link) is never written
// through or cut; the name gives way to "<prefix><UTC second>_<pid>-2<ext>",
// "-3" and so on (platform_create_free_name_fd). So after a crash, however
// it ends, the folder holds every file it held before, as it was, and at
// most one core and one copy more under names no other file had: whole, or
// removed when a write failed; only a kill part-way through leaves the one
// being written cut (a JSON text that does not parse).
//
// Creates the first free name from *serial on (1: the name without "-n") in
// the folder and sets *serial to it. -1, said on standard error, when none
// could be created.
int create_crash_file(const char *folder, const char *prefix, const char *name, const char *ext, int *serial,
                      char *path, size_t size) {
    char stem[1200];
    std::snprintf(stem, sizeof stem, "%s/%s%s", folder, prefix, name);
    int fd = platform_create_free_name_fd(stem, ext, serial, path, size);
    if (fd < 0) err_printf("[post_mortem] cannot write %s: %s\n", path, std::strerror(errno));
    return fd;
}

// What one report says, wherever it is written.
struct ReportCall {
    const char *reason;
    const CrashFault *fault;
    time_t now;
    CrashWalker *walk;  // null without a walk
};

void write_report_text(ReportWriter *w, const ReportCall &call) {
    rw_printf(w, "{\n  \"reason\": ");
    rw_string(w, call.reason ? call.reason : "unknown", 128);
    char stamp[32];
    utc_stamp(call.now, stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", "unknown");
    rw_printf(w, ",\n  \"timestamp\": \"%s\",\n", stamp);
    host_report_write(w);
    // Tests stop a copy here, with part of its report on disk, while another
    // copy writes its own.
    rw_flush(w);
    platform_step("post mortem: report begun");
    write_seh(w, call.fault);
    write_machine(w);
    write_diagnostic_sections(w, recomp_report_stack_balance);
    write_diagnostic_sections(w, recomp_report_abandons);
    write_diagnostic_sections(w, dispatch_log_report);
    write_fixed_sections(w);
    write_diagnostic_sections(w, coverage_write_execution_share);
    for (const char *name : {"trace_recent", "dbpb_recent", "scoped_tripwire", "px_tripwire"})
        rw_printf(w, "  \"%s\": {\"disabled\": true},\n", name);
    write_threads(w, call.walk);
    rw_printf(w, "}\n");
}

// Writes the whole report through fd; the errno of the first write that
// failed, 0 when all of it went out.
int write_report_to(int fd, const ReportCall &call) {
    ReportWriter *w = &g_pm.writer;
    rw_start(w, fd);
    write_report_text(w, call);
    rw_flush(w);
    w->fd = -1;
    return w->error;
}

// Copies what is left to read of `in` (4,096 bytes at a time) into out;
// the errno of what failed, 0 when all of it was copied.
int copy_file_into(int in, int out) {
    char chunk[4096];
    for (;;) {
        ssize_t n = read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (!write_all(out, chunk, (size_t)n)) return errno;
    }
}

// Puts the report (the call's, or a byte copy of the open file `copy_of`
// when that is not -1) at its fixed name in one rename: its text goes whole
// into a temp file of its own beside it first, so copies of the game
// exiting or crashing at one moment each leave a whole report there, the
// one renamed last, never one cut into another's. Nothing on the way
// allocates. False, with nothing left but what stood there, when it could
// not be written whole.
bool land_report(const char *path, int copy_of, const ReportCall *call) {
    char temp[1200];
    int status = PLATFORM_FILE_OK;
    int fd = platform_begin_replace_fd(path, temp, sizeof temp, &status);
    if (fd < 0) {
        err_printf("[post_mortem] cannot write %s: %s\n", path, platform_output_failure_text(status));
        return false;
    }
    const int error = copy_of >= 0 ? copy_file_into(copy_of, fd) : write_report_to(fd, *call);
    errno = error;
    if (platform_end_replace_fd(fd, temp, path, error == 0)) return true;
    err_printf("[post_mortem] cannot write %s: %s; the cut file is removed\n", path, std::strerror(errno));
    return false;
}

// The report at path from the copy kept at `from`.
bool copy_report_file(const char *from, const char *path) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    bool landed = land_report(path, in, nullptr);
    close(in);
    return landed;
}

// Keeps the report as "crash_report_<name>.json" (from serial on, as
// create_crash_file names it) in the folder, the copy's path in out. False
// when nothing was kept (a copy not written whole is removed).
bool crash_report_preserve(const char *folder, const char *name, int serial, const ReportCall &call, char *out,
                           size_t out_size) {
    int fd = create_crash_file(folder, "crash_report_", name, ".json", &serial, out, out_size);
    return fd >= 0 && finish_report_file(fd, out, write_report_to(fd, call));
}

// The folders a report may go to, in the order they are tried: a report
// that is not written whole in one (a full disk, a folder that takes no
// files, something else at its name) goes whole to the next, so that it
// lands somewhere whatever the start mode; the working folder is the
// executable's own in a normal start. A folder that is one tried before is
// skipped.
enum ReportFolderKind { kReportFolder, kWorkingFolder, kStateFolder, kTempFolder, kReportFolderKinds };
// How the log names each fallback (the report folder is named at start-up).
const char *const kReportFolderNames[kReportFolderKinds] = {nullptr, "the working folder", "the per-user state folder",
                                                            "the temporary folder"};

// Creates the folder and its missing parents, 0700 as a per-user folder is
// made; what fails shows when the report's file does not open.
void make_folders(char *folder) {
    for (char *at = folder + 1;; at++) {
        if (*at != '/' && *at != 0) continue;
        char kept = *at;
        *at = 0;
        mkdir(folder, 0700);
        *at = kept;
        if (!kept) return;
    }
}

// The temporary folder is anyone's to write: the report goes to a folder
// of this user alone inside it ("talvex-<uid>", made 0700), taken only when
// it is a real folder of this user that no one else may enter, so no one
// can read the report or plant a file at its name. One that is there but
// not of that kind (another user made it first) is passed over with a line
// that says why, so the log tells where the report could not go.
bool private_temp_folder(char *out, size_t size) {
    size_t n = (size_t)std::snprintf(out, size, "%s/talvex-%u", g_pm.temp_folder, (unsigned)geteuid());
    if (n >= size) return false;
    mkdir(out, 0700);
    struct stat st;
    if (lstat(out, &st) != 0) return false;
    if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & 077)) return true;
    if (st.st_uid != geteuid())
        err_printf("[post_mortem] cannot use %s: another user (uid %u) made it first\n", out, (unsigned)st.st_uid);
    else
        err_printf("[post_mortem] cannot use %s: it is not a folder of this user alone\n", out);
    return false;
}

// The folder of that kind in out, made ready to take files; false when
// there is none. The working folder is read with the system call, as the C
// library's getcwd may allocate.
bool ready_report_folder(int kind, char *out, size_t size) {
    switch (kind) {
    case kReportFolder:
        return (size_t)std::snprintf(out, size, "%s", g_pm.folder) < size;
    case kWorkingFolder:
        return syscall(SYS_getcwd, out, size) > 0 && out[0] == '/';
    case kStateFolder:
        if (!g_pm.state_folder[0] || (size_t)std::snprintf(out, size, "%s", g_pm.state_folder) >= size) return false;
        make_folders(out);
        return true;
    case kTempFolder:
        return private_temp_folder(out, size);
    }
    return false;
}

// Walks the report folders in order, each distinct one once.
struct ReportFolderWalk {
    int next_kind = kReportFolder;
    int kind = -1;  // the kind of `folder`
    char folder[1024];
    int seen = 0;
    struct stat seen_ids[kReportFolderKinds];
};

// Moves to the next folder not tried before; false when none is left.
bool report_folder_next(ReportFolderWalk *walk) {
    while (walk->next_kind < kReportFolderKinds) {
        int kind = walk->next_kind++;
        if (!ready_report_folder(kind, walk->folder, sizeof walk->folder)) continue;
        struct stat id;
        bool exists = stat(walk->folder, &id) == 0, tried = false;
        for (int i = 0; exists && i < walk->seen; i++)
            tried |= walk->seen_ids[i].st_dev == id.st_dev && walk->seen_ids[i].st_ino == id.st_ino;
        if (tried) continue;
        if (exists) walk->seen_ids[walk->seen++] = id;
        walk->kind = kind;
        return true;
    }
    return false;
}

// A private temporary folder made for a file that did not land there is
// not left behind (rmdir removes only an empty one).
void drop_unused_temp_folder(const ReportFolderWalk *walk) {
    if (walk->kind == kTempFolder) rmdir(walk->folder);
}

// The whole report. context is the calling thread's ucontext_t (a
// signal's), or null: then this frame captures its own, and it stays live
// while the walker reads it.
void write_report(const char *reason, const CrashFault *fault, const void *context, int signal) {
    if (!lock_post_mortem()) return;
    bool crash = reason && (!std::strcmp(reason, "seh") || !std::strcmp(reason, "signal"));
    ucontext_t own;
    if (!context) {
        getcontext(&own);
        context = &own;
    }
    // One moment names the core file and the report's copy and dates the
    // report, so the files of one crash belong together by name; the
    // process id keeps them apart from another copy's crash in that second.
    time_t now = time(nullptr);
    char file_stamp[32], file_name[64];
    utc_stamp(now, file_stamp, sizeof file_stamp, "%Y%m%d_%H%M%S", "unknown");
    std::snprintf(file_name, sizeof file_name, "%s_%ld", file_stamp, (long)getpid());
    char core_path[1100] = "";
    int serial = 1;  // the core's name; the copy takes the same when it is free
    int core_fd = crash ? create_crash_file(g_pm.folder, "crash_minidump_", file_name, ".dmp", &serial, core_path,
                                            sizeof core_path)
                        : -1;
    CrashWalker *walk = &g_pm.walk;
    bool walking = crash_walker_start(walk, context, signal, core_fd);

    // The report folder first, then the next that takes the report whole.
    // A copy to keep is written first, into a file no other process opens,
    // and the report is a byte copy of it: every copy of the game writes
    // last_run_report.json, so reading that back could give another's
    // report. A copy that does not fit beside the report goes to the
    // folders after it.
    ReportFolderWalk folders;
    char path[1100], copy[1100];
    const ReportCall call{reason, fault, now, walking ? walk : nullptr};
    const bool keep_copy = crash || host_fatal_recorded();
    bool landed = false, copied = false;
    while (!landed && report_folder_next(&folders)) {
        std::snprintf(path, sizeof path, "%s/%s", folders.folder, kReportName);
        if (keep_copy && !copied)
            copied = crash_report_preserve(folders.folder, file_name, serial, call, copy, sizeof copy);
        landed = copied ? copy_report_file(copy, path) : land_report(path, -1, &call);
        if (!landed) drop_unused_temp_folder(&folders);
    }
    if (landed && folders.kind != kReportFolder)
        err_printf("[post_mortem] report written to %s instead: %s\n", kReportFolderNames[folders.kind], path);
    while (landed && keep_copy && !copied && report_folder_next(&folders)) {
        copied = crash_report_preserve(folders.folder, file_name, serial, call, copy, sizeof copy);
        if (!copied) drop_unused_temp_folder(&folders);
    }
    // The temp files of report writes a kill cut go once this report is in
    // place, each only when its lock is free; a crash handler leaves them to
    // the next exit, as the sweep allocates.
    if (landed && !crash) platform_remove_atomic_leftovers(path);
    const char *why_no_core = "the crash walker did not start";
    bool core_written = walking && crash_walker_finish(walk, &why_no_core);
    if (core_fd >= 0) {
        close(core_fd);
        if (core_written) {
            host_log("minidump written: %s", core_path);
        } else {
            unlink(core_path);
            host_log("minidump not written: %s", why_no_core);
        }
    }
    if (copied) err_printf("[post_mortem] crash report preserved: %s\n", copy);
    g_pm.owner.store(0);
}

// The executable's GNU build id as hex, read from its notes in memory.
int find_build_id(struct dl_phdr_info *info, size_t, void *) {
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const char *at = reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr), *end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(at);
            const char *name = at + sizeof *note;
            const auto *desc = reinterpret_cast<const unsigned char *>(name + ((note->n_namesz + 3) & ~3u));
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && !std::memcmp(name, "GNU", 4) &&
                note->n_descsz * 2 < sizeof g_pm.build_id) {
                for (unsigned b = 0; b < note->n_descsz; b++)
                    std::snprintf(g_pm.build_id + b * 2, 3, "%02x", desc[b]);
                return 1;
            }
            at = reinterpret_cast<const char *>(desc) + ((note->n_descsz + 3) & ~3u);
        }
    }
    return 1;  // only the first object, the executable
}

}  // namespace

void post_mortem_write(const char *reason, const CrashFault *fault) {
    write_report(reason, fault, fault ? fault->context : nullptr, fault ? fault->signal : 0);
}

void post_mortem_at_exit(void) { post_mortem_write("atexit", nullptr); }

namespace {

// Copies folder without its trailing '/' and with suffix after it into out;
// false, leaving out as it was, when that would not fit.
bool set_folder_text(char *out, size_t size, const char *folder, const char *suffix) {
    size_t n = std::strlen(folder), extra = std::strlen(suffix);
    while (n > 1 && folder[n - 1] == '/') n--;
    if (n + extra >= size) return false;
    std::memcpy(out, folder, n);
    std::memcpy(out + n, suffix, extra + 1);
    return true;
}

// The per-user state folder is $XDG_STATE_HOME, else ~/.local/state, with
// a folder for the program; the temporary folder $TMPDIR, else /tmp. A
// relative or empty value counts as unset.
void locate_fallback_folders() {
    const char *state = std::getenv("XDG_STATE_HOME"), *home = std::getenv("HOME"), *tmp = std::getenv("TMPDIR");
    g_pm.state_folder[0] = 0;
    if (state && state[0] == '/')
        set_folder_text(g_pm.state_folder, sizeof g_pm.state_folder, state, "/talvex");
    else if (home && home[0] == '/')
        set_folder_text(g_pm.state_folder, sizeof g_pm.state_folder, home, "/.local/state/talvex");
    if (!tmp || tmp[0] != '/' || !set_folder_text(g_pm.temp_folder, sizeof g_pm.temp_folder, tmp, ""))
        set_folder_text(g_pm.temp_folder, sizeof g_pm.temp_folder, "/tmp", "");
}

}  // namespace

void post_mortem_set_folder(const char *folder) {
    // A folder whose names would not fit keeps the reports where they were.
    if (folder && *folder) set_folder_text(g_pm.folder, sizeof g_pm.folder, folder, "");
}

const char *post_mortem_folder(void) { return g_pm.folder; }

void crash_handlers_install(void) {
    if (!g_pm.build_id[0]) dl_iterate_phdr(find_build_id, nullptr);
    platform_note_writer_mark();
    locate_fallback_folders();
    crash_walker_locate();
    if (!g_pm.section_stream) {
        g_pm.section_stream = fmemopen(g_pm.section_storage, sizeof g_pm.section_storage, "w");
        if (g_pm.section_stream) std::setvbuf(g_pm.section_stream, nullptr, _IONBF, 0);
    }
    stack_t alt{};
    alt.ss_sp = g_pm.alt_stack;
    alt.ss_size = sizeof g_pm.alt_stack;
    sigaltstack(&alt, nullptr);

    struct sigaction abort_action{};
    abort_action.sa_sigaction = crash_signal_handler;
    abort_action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    sigemptyset(&abort_action.sa_mask);
    sigaction(SIGABRT, &abort_action, nullptr);

    struct sigaction fault_action{};
    fault_action.sa_sigaction = crash_exception_filter;
    fault_action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    sigemptyset(&fault_action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &fault_action, nullptr);

    // Writes whose default signal would end the process fail instead, and
    // their callers go on, so the exit's battery save, Autosave and report
    // are still written:
    // - past a file size limit (ulimit -f of the player's shell or a service
    //   manager) with EFBIG: a cut picture is reported and removed;
    // - to a standard output or error whose reader has gone with EPIPE (the
    //   terminal of `talvex 2>&1 | tee log` closed: its hang-up ends tee
    //   too, and the quit's first log line would end the game): the lines
    //   are lost, nothing else.
    // Children get both back at their default action (platform/process.h).
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    sigaction(SIGPIPE, &ignore, nullptr);

    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(post_mortem_at_exit);
    }
}

void crash_test_tick(void) {
    if (!g_drill.read) {
        g_drill.read = true;
        const char *mode = std::getenv("TALVEX_CRASH_TEST");
        g_drill.mode = (mode && *mode) ? mode : nullptr;
    }
    if (!g_drill.mode || ++g_drill.calls != 120) return;
    host_log("TALVEX_CRASH_TEST firing (mode=%s)", g_drill.mode);
    if (!std::strcmp(g_drill.mode, "die")) fatal_error("TALVEX_CRASH_TEST=die drill");
    crash_drill_fault();
}

