/* The host log: timestamped lines "[host +%u.%03us] %s" on standard error,
 * with a ring of the last 160 lines that crash reports copy. Safe to call
 * from any thread. */
#ifndef TALVEX_HOST_HOST_LOG_H
#define TALVEX_HOST_HOST_LOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A line keeps at most 191 characters, in the log and in the ring. */
enum { HOST_LOG_RING = 160, HOST_LOG_LINE = 192 };

typedef struct HostBreadcrumb {
    uint32_t ms; /* milliseconds since the first entry */
    char text[HOST_LOG_LINE];
} HostBreadcrumb;

void host_log(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* Copies up to capacity entries, oldest first; returns how many. */
int host_log_breadcrumbs(HostBreadcrumb *out, int capacity);

/* Stores the fatal message for crash reports and logs "FATAL: %s". */
void host_record_fatal(const char *text);
const char *host_fatal_text(void); /* null until a fatal message was recorded */

/* The game name and version that reports carry; logs "host_report: %s %s". */
void host_report_set_build(const char *game, const char *version);

void host_log_reset(void); /* tests */

#ifdef __cplusplus
}
#endif

#endif
