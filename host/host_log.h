/* The host log: timestamped lines "[host +%u.%03us] %s" on standard error,
 * with a ring of the last 160 lines that crash reports copy. Safe to call
 * from any thread and from the crash handlers. */
#ifndef TALVEX_HOST_HOST_LOG_H
#define TALVEX_HOST_HOST_LOG_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A line keeps at most 191 characters, in the log and in the ring; the
 * fatal message alone reaches the terminal whole, and reports keep up to
 * 2047 bytes of it (a ROM path and the reason it failed). */
enum { HOST_LOG_RING = 160, HOST_LOG_LINE = 192, HOST_FATAL_TEXT = 2048, HOST_REPORT_NAME = 64 };

typedef struct HostBreadcrumb {
    uint32_t t_ms; /* milliseconds since the first entry */
    char text[HOST_LOG_LINE];
} HostBreadcrumb;

void host_log(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* Copies up to capacity entries, oldest first; returns how many. The total
 * of lines logged so far goes to *write_idx when it is not null. */
int host_log_breadcrumbs(HostBreadcrumb *out, int capacity, uint32_t *write_idx);

/* Stores the fatal message for crash reports and logs "FATAL: %s", the
 * whole message on standard error (the ring keeps its start). */
void host_record_fatal(const char *text);
int host_fatal_recorded(void);
const char *host_fatal_text(void); /* null until a fatal message was recorded */

/* The game name and version that reports carry; logs "host_report: %s %s". */
void host_report_set_build(const char *game, const char *version);
const char *host_report_game(void);
const char *host_report_version(void);

/* Crash handlers switch the log to its crash mode: the ring lock is only
 * tried (the crashed thread may hold it) and lines go out through write(2),
 * past stdio's locks. */
void host_log_enter_crash_mode(void);

void host_log_reset(void); /* tests */

/* Sends standard output and standard error to "<executable>.log" when the
 * process has nowhere for them to go (a launch from a desktop entry, or
 * one without a standard error: a standard stream the process was started
 * without is opened on /dev/null first). The game started again by the
 * in-game launcher takes over the log its first run wrote instead. */
void host_redirect_output_if_detached(void);

/* The standard output the process was started with, which still leads
 * there after a redirect: answers the caller asked for (--help) go to it. */
FILE *host_given_stdout(void);

#ifdef __cplusplus
}
#endif

#endif
