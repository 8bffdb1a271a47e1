// Host log with its breadcrumb ring. One mutex guards the ring so that the
// audio thread, jobs and the crash path can log; the clock starts at the
// first entry.
#include "host/host_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
struct HostLogState {
    std::mutex lock;
    bool started = false;
    std::chrono::steady_clock::time_point start;
    HostBreadcrumb ring[HOST_LOG_RING];
    uint32_t next = 0;  // total entries written
    bool fatal_recorded = false;
    char fatal_text[512] = "";
    char report_game[64] = "unknown";
    char report_version[64] = "dev";
} g_log;

void host_log_line(const char *text) {
    std::lock_guard<std::mutex> guard(g_log.lock);
    auto now = std::chrono::steady_clock::now();
    if (!g_log.started) {
        g_log.started = true;
        g_log.start = now;
    }
    auto ms = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - g_log.start).count());
    HostBreadcrumb &slot = g_log.ring[g_log.next % HOST_LOG_RING];
    slot.ms = ms;
    std::snprintf(slot.text, sizeof slot.text, "%s", text);
    g_log.next++;
    std::fprintf(stderr, "[host +%u.%03us] %s\n", ms / 1000, ms % 1000, text);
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
    host_log_line(text);
}

int host_log_breadcrumbs(HostBreadcrumb *out, int capacity) {
    std::lock_guard<std::mutex> guard(g_log.lock);
    uint32_t count = g_log.next < uint32_t{HOST_LOG_RING} ? g_log.next : uint32_t{HOST_LOG_RING};
    if (capacity < 0) capacity = 0;
    if (count > static_cast<uint32_t>(capacity)) count = static_cast<uint32_t>(capacity);
    uint32_t first = g_log.next - count;
    for (uint32_t i = 0; i < count; i++) out[i] = g_log.ring[(first + i) % HOST_LOG_RING];
    return static_cast<int>(count);
}

void host_record_fatal(const char *text) {
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        std::snprintf(g_log.fatal_text, sizeof g_log.fatal_text, "%s", text ? text : "(null)");
        g_log.fatal_recorded = true;
    }
    host_log("FATAL: %s", text ? text : "(null)");
}

const char *host_fatal_text(void) { return g_log.fatal_recorded ? g_log.fatal_text : nullptr; }

void host_report_set_build(const char *game, const char *version) {
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        if (game) std::snprintf(g_log.report_game, sizeof g_log.report_game, "%s", game);
        if (version) std::snprintf(g_log.report_version, sizeof g_log.report_version, "%s", version);
    }
    host_log("host_report: %s %s", game ? game : g_log.report_game, version ? version : g_log.report_version);
}

void host_log_reset(void) {
    std::lock_guard<std::mutex> guard(g_log.lock);
    g_log.started = false;
    g_log.next = 0;
    g_log.fatal_recorded = false;
    g_log.fatal_text[0] = 0;
}
