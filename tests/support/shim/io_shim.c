/* A preloaded stand-in (LD_PRELOAD) for a drive that refuses one file while
 * the rest of its folder works, for end-to-end tests:
 * with TALVEX_SHIM_EIO_NAME=<text> every read of a file whose path holds
 * <text> fails with EIO (a bad sector under it); with
 * TALVEX_SHIM_CREATE_EACCES_NAME=<text> every open that would create a file
 * whose path holds <text> fails with EACCES (a folder that takes no new
 * file). The first refusal of each kind says so on standard error. Other
 * calls reach the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* True (errno set, said once) when `path` holds the text `variable` names. */
static int refused(const char *variable, const char *path, int err, const char *what, int *said) {
    const char *text = getenv(variable);
    if (!text || !*text || !path || !strstr(path, text)) return 0;
    if (!*said) {
        *said = 1;
        fprintf(stderr, "[io shim] %s of %s fails with %s\n", what, path, strerror(err));
    }
    errno = err;
    return 1;
}

static int create_refused(const char *path, int flags) {
    static int said = 0;
    return (flags & O_CREAT) && refused("TALVEX_SHIM_CREATE_EACCES_NAME", path, EACCES, "creation", &said);
}

typedef int (*OpenFn)(const char *, int, ...);
typedef int (*OpenAtFn)(int, const char *, int, ...);

static int open_with(const char *name, const char *path, int flags, mode_t mode) {
    if (create_refused(path, flags)) return -1;
    OpenFn real = (OpenFn)dlsym(RTLD_NEXT, name);
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, flags, mode);
}

static int openat_with(const char *name, int dirfd, const char *path, int flags, mode_t mode) {
    if (create_refused(path, flags)) return -1;
    OpenAtFn real = (OpenAtFn)dlsym(RTLD_NEXT, name);
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(dirfd, path, flags, mode);
}

#define MODE_OF(flags, mode)                   \
    do {                                       \
        if ((flags) & (O_CREAT | O_TMPFILE)) { \
            va_list ap;                        \
            va_start(ap, flags);               \
            mode = va_arg(ap, mode_t);         \
            va_end(ap);                        \
        }                                      \
    } while (0)

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    MODE_OF(flags, mode);
    return open_with("open", path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    MODE_OF(flags, mode);
    return open_with("open64", path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    mode_t mode = 0;
    MODE_OF(flags, mode);
    return openat_with("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    mode_t mode = 0;
    MODE_OF(flags, mode);
    return openat_with("openat64", dirfd, path, flags, mode);
}

ssize_t read(int fd, void *buffer, size_t size) {
    static int said = 0;
    if (getenv("TALVEX_SHIM_EIO_NAME")) {
        char link[64], path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = 0;
            if (refused("TALVEX_SHIM_EIO_NAME", path, EIO, "reading", &said)) return -1;
        }
    }
    ssize_t (*real)(int, void *, size_t) = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, buffer, size);
}
