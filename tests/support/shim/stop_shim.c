/* A preloaded stand-in (LD_PRELOAD, first in the list) that stops a copy
 * of the test host run with its stop switch at every step
 * (TALVEX_TEST_STOP_EVERY=1) at two moments of a save's publish that have
 * no step of their own: right before save.srm is opened read-only to be
 * looked at (a publish's check, the copy of the previous save), and right
 * after save.srm took a "replaced-N" name (a set-aside by link, rename or
 * exchange). Each stop is said as the test host says its own, "stopped at
 * <step>: pid <pid>" on standard error, so a test lets the copy go one step
 * at a time there too. With TALVEX_SHIM_STOP_SAVE_GONE=1 as well it also
 * stops right after a look at save.srm by lstat found nothing there ("save.srm
 * seen gone"), the moment before a move to that free name. Without the
 * variables every call only goes on to the next library in the list
 * (another stand-in, or the C library). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int armed(void) {
    const char *every = getenv("TALVEX_TEST_STOP_EVERY");
    return every && !strcmp(every, "1");
}

static int is_save(const char *path) {
    size_t n = path ? strlen(path) : 0;
    return n >= 9 && !strcmp(path + n - 9, "/save.srm");
}

static void stop_at(const char *step) {
    int err = errno;
    char line[128];
    int n = snprintf(line, sizeof line, "stopped at %s: pid %d\n", step, (int)getpid());
    if (n > 0 && write(2, line, (size_t)n) < 0) {}
    raise(SIGSTOP);
    errno = err;
}

/* After a call that gave the file at `from` the name `to`: r its result. */
static int after_aside(int r, const char *from, const char *to) {
    if (r == 0 && armed() && is_save(from) && to && strstr(to, "save.srm.replaced-")) stop_at("save.srm set aside");
    return r;
}

int rename(const char *from, const char *to) {
    int (*next)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    return after_aside(next(from, to), from, to);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
    int (*next)(int, const char *, int, const char *, unsigned int) =
        (int (*)(int, const char *, int, const char *, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    return after_aside(next(from_dir, from, to_dir, to, flags), from, to);
}

int link(const char *from, const char *to) {
    int (*next)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "link");
    return after_aside(next(from, to), from, to);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    int (*next)(int, const char *, int, const char *, int) =
        (int (*)(int, const char *, int, const char *, int))dlsym(RTLD_NEXT, "linkat");
    return after_aside(next(from_dir, from, to_dir, to, flags), from, to);
}

/* open and open64 (the name a 64-bit file offset build calls). A look
 * opens read-only without blocking: a write's own opens never stop. */
static int open_next(const char *name, const char *path, int flags, va_list args) {
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    if ((flags & O_ACCMODE) == O_RDONLY && (flags & O_NONBLOCK) && is_save(path) && armed())
        stop_at("opening save.srm");
    int (*next)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, name);
    return next(path, flags, mode);
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_next("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_next("open64", path, flags, args);
    va_end(args);
    return fd;
}

/* lstat and lstat64 (the name a 64-bit file offset build calls). */
static int after_look(int r, const char *path) {
    const char *gone = getenv("TALVEX_SHIM_STOP_SAVE_GONE");
    if (r != 0 && errno == ENOENT && armed() && gone && !strcmp(gone, "1") && is_save(path))
        stop_at("save.srm seen gone");
    return r;
}

int lstat(const char *path, struct stat *st) {
    int (*next)(const char *, struct stat *) = (int (*)(const char *, struct stat *))dlsym(RTLD_NEXT, "lstat");
    return after_look(next(path, st), path);
}

int lstat64(const char *path, struct stat64 *st) {
    int (*next)(const char *, struct stat64 *) = (int (*)(const char *, struct stat64 *))dlsym(RTLD_NEXT, "lstat64");
    return after_look(next(path, st), path);
}
