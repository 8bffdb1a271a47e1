// Buffered JSON text for the crash reports, written with write(2). The
// formatting uses only vsnprintf's integer and string conversions, which
// do not allocate.
#include "host/report_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

int write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return 0;
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

void rw_start(ReportWriter *w, int fd) {
    w->fd = fd;
    w->error = 0;
    w->len = 0;
}

// After a failed write (a full disk) the rest is dropped: the file is cut
// already, and its writer removes it.
void rw_flush(ReportWriter *w) {
    if (w->fd >= 0 && w->len && !w->error && !write_all(w->fd, w->buf, w->len)) w->error = errno;
    w->len = 0;
}

void rw_raw(ReportWriter *w, const char *data, size_t size) {
    while (size > 0) {
        if (w->len == sizeof w->buf) rw_flush(w);
        size_t n = sizeof w->buf - w->len;
        if (n > size) n = size;
        std::memcpy(w->buf + w->len, data, n);
        w->len += n;
        data += n;
        size -= n;
    }
}

size_t rw_vformat(char *out, size_t size, const char *format, va_list args) {
    int n = std::vsnprintf(out, size, format, args);
    if (n < 0) return 0;
    return (size_t)n < size ? (size_t)n : size - 1;
}

void rw_printf(ReportWriter *w, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    size_t n = rw_vformat(text, sizeof text, format, args);
    va_end(args);
    rw_raw(w, text, n);
}

void rw_string(ReportWriter *w, const char *text, size_t budget) {
    if (budget > sizeof w->scratch) budget = sizeof w->scratch;
    size_t n = crash_json_escape(w->scratch, budget, text ? text : "");
    rw_raw(w, "\"", 1);
    rw_raw(w, w->scratch, n);
    rw_raw(w, "\"", 1);
}

namespace {
// The bytes the escape of one ASCII byte takes.
size_t escaped_size(unsigned char c) {
    if (c == '\\' || c == '"' || c == '\n' || c == '\r' || c == '\t') return 2;
    return c < 32 ? 6 : 1;
}
}  // namespace

// A character is kept only when all of it fits: an escape is never cut, and
// a byte above 127 goes with the continuation bytes after it (at most four
// bytes together), so a UTF-8 sequence is kept or dropped whole.
size_t crash_json_escape(char *out, size_t budget, const char *text) {
    if (!budget) return 0;
    size_t len = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        size_t bytes = 1;
        if (*p >= 0x80)
            while (bytes < 4 && (p[bytes] & 0xC0) == 0x80) bytes++;
        size_t need = *p >= 0x80 ? bytes : escaped_size(*p);
        if (len + need > budget - 1) break;
        unsigned char c = *p;
        if (c >= 0x80 || need == 1) {
            std::memcpy(out + len, p, bytes);
        } else if (need == 6) {
            std::snprintf(out + len, 7, "\\u%04x", c);
        } else {
            out[len] = '\\';
            out[len + 1] = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : (char)c;
        }
        len += need;
        p += bytes;
    }
    out[len] = 0;
    return len;
}
