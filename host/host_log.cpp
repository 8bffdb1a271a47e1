// Host log with its breadcrumb ring. One mutex guards the ring so that the
// audio thread, jobs and the crash path can log; the clock starts at the
// first entry. In crash mode nothing here may block or allocate.
#include "host/host_log.h"

#include "base/text.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
struct HostLogState {
    std::mutex lock;
    bool started = false;
    std::chrono::steady_clock::time_point start;
    HostBreadcrumb ring[HOST_LOG_RING];
    uint32_t write_idx = 0;  // lines logged so far
    bool fatal_recorded = false;
    char fatal_text[HOST_FATAL_TEXT] = "";
    char report_game[HOST_REPORT_NAME] = "unknown";
    char report_version[HOST_REPORT_NAME] = "dev";
    std::atomic<bool> crash_mode{false};
    int given_stdout = -1;  // the standard output the process was started with, once redirected
    FILE *given_out = nullptr;
} g_log;

uint32_t record_line(const char *prefix, const char *text) {
    auto now = std::chrono::steady_clock::now();
    if (!g_log.started) {
        g_log.started = true;
        g_log.start = now;
    }
    auto ms = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - g_log.start).count());
    HostBreadcrumb &slot = g_log.ring[g_log.write_idx % HOST_LOG_RING];
    slot.t_ms = ms;
    std::snprintf(slot.text, sizeof slot.text, "%s%s", prefix, text);
    g_log.write_idx++;
    return ms;
}

// The line goes to standard error whole; the ring keeps what fits.
void host_log_line(const char *prefix, const char *text) {
    if (g_log.crash_mode.load(std::memory_order_relaxed)) {
        // The crashed thread may hold the lock: record only when it is free.
        uint32_t ms = 0;
        if (g_log.lock.try_lock()) {
            ms = record_line(prefix, text);
            g_log.lock.unlock();
        }
        char line[HOST_LOG_LINE + 32];
        int n = std::snprintf(line, sizeof line, "[host +%u.%03us] %s%s\n", ms / 1000, ms % 1000, prefix, text);
        if (n > (int)sizeof line - 1) n = (int)sizeof line - 1;
        if (n > 0 && write(2, line, (size_t)n) < 0) return;
        return;
    }
    uint32_t ms;
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        ms = record_line(prefix, text);
    }
    std::fprintf(stderr, "[host +%u.%03us] %s%s\n", ms / 1000, ms % 1000, prefix, text);
    // Start-up makes both streams fully buffered; a log line must still
    // reach the file or terminal at once.
    std::fflush(stdout);
    std::fflush(stderr);
}
}  // namespace

void host_log(const char *format, ...) {
    char text[HOST_LOG_LINE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    host_log_line("", text);
}

int host_log_breadcrumbs(HostBreadcrumb *out, int capacity, uint32_t *write_idx) {
    // In crash mode a held lock is read through: a torn line beats a hang.
    bool locked = g_log.crash_mode.load() ? g_log.lock.try_lock() : (g_log.lock.lock(), true);
    uint32_t total = g_log.write_idx;
    uint32_t count = total < uint32_t{HOST_LOG_RING} ? total : uint32_t{HOST_LOG_RING};
    if (capacity < 0) capacity = 0;
    if (count > static_cast<uint32_t>(capacity)) count = static_cast<uint32_t>(capacity);
    uint32_t first = total - count;
    for (uint32_t i = 0; i < count; i++) out[i] = g_log.ring[(first + i) % HOST_LOG_RING];
    if (locked) g_log.lock.unlock();
    if (write_idx) *write_idx = total;
    return static_cast<int>(count);
}

void host_record_fatal(const char *text) {
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        copy_text(g_log.fatal_text, text ? text : "(null)");
        g_log.fatal_recorded = true;
    }
    host_log_line("FATAL: ", text ? text : "(null)");
}

int host_fatal_recorded(void) { return g_log.fatal_recorded; }
const char *host_fatal_text(void) { return g_log.fatal_recorded ? g_log.fatal_text : nullptr; }
const char *host_report_game(void) { return g_log.report_game; }
const char *host_report_version(void) { return g_log.report_version; }

void host_report_set_build(const char *game, const char *version) {
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        if (game) copy_text(g_log.report_game, game);
        if (version) copy_text(g_log.report_version, version);
    }
    host_log("host_report: %s %s", g_log.report_game, g_log.report_version);
}

void host_log_enter_crash_mode(void) { g_log.crash_mode.store(true); }

void host_log_reset(void) {
    std::lock_guard<std::mutex> guard(g_log.lock);
    g_log.started = false;
    g_log.write_idx = 0;
    g_log.fatal_recorded = false;
    g_log.fatal_text[0] = 0;
    std::strcpy(g_log.report_game, "unknown");
    std::strcpy(g_log.report_version, "dev");
    g_log.crash_mode.store(false);
}

void host_redirect_output_if_detached(void) {
    platform_open_closed_std_streams();
    platform_take_over_own_log();
    if (!platform_stderr_detached()) return;
    char path[1024];
    if (!platform_exe_path(path, sizeof path) || std::strlen(path) > 255) return;
    // Only the file name's extension is replaced: a dot in a folder name
    // (".local/bin") must not cut the path.
    char *slash = std::strrchr(path, '/');
    char *dot = std::strrchr(slash ? slash : path, '.');
    if (dot && dot != slash + 1) *dot = 0;
    // A copy that runs beside another keeps to a log of its own: neither
    // cuts off the other's lines.
    char used[1100];
    const int fd = platform_open_own_log(path, used, sizeof used);
    if (fd < 0) return;
    std::fflush(stderr);
    const bool moved = dup2(fd, STDERR_FILENO) >= 0;
    close(fd);
    if (!moved) return;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // One open file for both streams, so their lines share one offset.
    std::fflush(stdout);
    g_log.given_stdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (dup2(fileno(stderr), fileno(stdout)) >= 0) std::setvbuf(stdout, nullptr, _IONBF, 0);
}

FILE *host_given_stdout(void) {
    if (g_log.given_stdout >= 0 && !g_log.given_out) g_log.given_out = fdopen(g_log.given_stdout, "w");
    return g_log.given_out ? g_log.given_out : stdout;
}
