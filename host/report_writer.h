/* The JSON text writer of the crash reports: a fixed buffer flushed to a
 * file descriptor with write(2), with the reports' string escaping and byte
 * budgets. Nothing here allocates or locks, so the crash handlers and the
 * crash walker process both write through it. */
#ifndef TALVEX_HOST_REPORT_WRITER_H
#define TALVEX_HOST_REPORT_WRITER_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ReportWriter {
    int fd;     /* -1: the text is dropped */
    int error;  /* errno of the first write that failed, 0 while all went out; later text is dropped */
    size_t len; /* bytes waiting in buf */
    char buf[65536];
    char scratch[2048]; /* one escaped string */
} ReportWriter;

void rw_start(ReportWriter *w, int fd);
void rw_flush(ReportWriter *w);
void rw_raw(ReportWriter *w, const char *data, size_t size);
void rw_printf(ReportWriter *w, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* A quoted, escaped string within its byte budget (at most 2048). */
void rw_string(ReportWriter *w, const char *text, size_t budget);

/* printf into out (size bytes, at least 1), cut to fit; returns the length
 * kept, 0 after a formatting error. */
size_t rw_vformat(char *out, size_t size, const char *format, va_list args);

/* Writes all of data to fd, retrying after interruptions. False when a
 * write failed (errno tells why; EIO for one that made no progress). */
int write_all(int fd, const char *data, size_t size);

/* JSON string escaping into out (budget bytes including the terminator):
 * keeps every character whose whole escape still fits in budget - 1 bytes
 * and stops at the first that does not, so neither an escape nor a UTF-8
 * sequence is ever cut. Returns the length written. */
size_t crash_json_escape(char *out, size_t budget, const char *text);

#ifdef __cplusplus
}
#endif

#endif
