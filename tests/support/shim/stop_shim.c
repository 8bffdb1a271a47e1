/* A preloaded stand-in (LD_PRELOAD, first in the list) that stops a copy
 * of the test host run with its stop switch at every step
 * (TALVEX_TEST_STOP_EVERY=1) at moments of a save's publish that have no
 * step of their own. Each stop is said as the test host says its own,
 * "stopped at <step>: pid <pid>" on standard error, so a test lets the copy
 * go one step at a time there too, or several copies at once.
 *
 * By default it stops at two moments: right before save.srm is opened
 * read-only to be looked at (a publish's check, the copy of the previous
 * save), and right after save.srm took a "replaced-N" name (a set-aside by
 * link, rename or exchange).
 *
 * With TALVEX_TEST_STOP_CALLS=1 it stops instead right before every call
 * on a file of the save ("save.srm" and every name that begins so: its
 * backup, temps, kept files, lock files): each open, look (stat, lstat,
 * statx, access), rename, link, removal and folder made or removed at such
 * a name, and each write, fsync, truncation and flock of a descriptor open
 * on one. The step is "call <function> <name>" (" > <name>" for a second
 * name), names without their folder. With TALVEX_TEST_FAIL_DIR=<folder>,
 * a call that a test let go from such a stop fails when the file
 * "<folder>/<pid>" is there: it holds the error's name (EIO, ENOSPC,
 * EDQUOT, EACCES); the file is removed, the call never reaches the file
 * system, and the failure is said on standard error.
 *
 * Without TALVEX_TEST_STOP_EVERY every call only goes on to the next library
 * in the list (another stand-in, or the C library). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "rename_flags.h"

static int armed(void) {
    const char *every = getenv("TALVEX_TEST_STOP_EVERY");
    return every && !strcmp(every, "1");
}

static int calls_armed(void) {
    const char *calls = getenv("TALVEX_TEST_STOP_CALLS");
    return armed() && calls && !strcmp(calls, "1");
}

static const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static int is_save(const char *path) {
    size_t n = path ? strlen(path) : 0;
    return n >= 9 && !strcmp(path + n - 9, "/save.srm");
}

/* A file of the save: its name (without its folder) begins with "save.srm". */
static int of_save(const char *path) { return path && !strncmp(base_name(path), "save.srm", 8); }

static int errno_named(const char *name) {
    if (!strncmp(name, "EIO", 3)) return EIO;
    if (!strncmp(name, "ENOSPC", 6)) return ENOSPC;
    if (!strncmp(name, "EDQUOT", 6)) return EDQUOT;
    if (!strncmp(name, "EACCES", 6)) return EACCES;
    return 0;
}

/* The error the test asked this call to fail with, or 0. Raw system calls:
 * none of them may stop or be refused by a stand-in. */
static int failure_asked(void) {
    const char *dir = getenv("TALVEX_TEST_FAIL_DIR");
    if (!dir || !*dir) return 0;
    char path[4096], name[16] = "";
    snprintf(path, sizeof path, "%s/%d", dir, (int)getpid());
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const long n = syscall(SYS_read, fd, name, sizeof name - 1);
    syscall(SYS_close, fd);
    syscall(SYS_unlinkat, AT_FDCWD, path, 0);
    name[n > 0 ? n : 0] = 0;
    return errno_named(name);
}

static void say(const char *line, int n) {
    if (n > 0) syscall(SYS_write, 2, line, (size_t)(n < 256 ? n : 255));
}

static void stop_at(const char *step) {
    int err = errno;
    char line[256];
    say(line, snprintf(line, sizeof line, "stopped at %s: pid %d\n", step, (int)getpid()));
    raise(SIGSTOP);
    errno = err;
}

/* Before a call on a file of the save: stops there, and gives the error
 * the test asked for once let go (the call is then not made), else 0. */
static int before_call(const char *function, const char *path, const char *second) {
    if (!calls_armed() || !(of_save(path) || of_save(second))) return 0;
    char step[256];
    snprintf(step, sizeof step, "call %s %s%s%s", function, path ? base_name(path) : "",
             second ? " > " : "", second ? base_name(second) : "");
    stop_at(step);
    const int err = failure_asked();
    if (err) {
        char line[320];
        say(line, snprintf(line, sizeof line, "[stop shim] %s fails with %s\n", step, strerror(err)));
        errno = err;
    }
    return err;
}

/* The name a descriptor is open on, or "". */
static void fd_name(int fd, char *out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
    out[n > 0 ? n : 0] = 0;
}

static int before_fd_call(const char *function, int fd) {
    if (!calls_armed()) return 0;
    char name[4096];
    fd_name(fd, name, sizeof name);
    return before_call(function, name, NULL);
}

#define NEXT(type, name) ((type)dlsym(RTLD_NEXT, name))

/* After a call that gave the file at `from` the name `to`: r its result. */
static int after_aside(int r, const char *from, const char *to) {
    if (r == 0 && armed() && !calls_armed() && is_save(from) && to && strstr(to, "save.srm.replaced-"))
        stop_at("save.srm set aside");
    return r;
}

int rename(const char *from, const char *to) {
    if (before_call("rename", from, to)) return -1;
    return after_aside(NEXT(int (*)(const char *, const char *), "rename")(from, to), from, to);
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    if (before_call("renameat", from, to)) return -1;
    return after_aside(NEXT(int (*)(int, const char *, int, const char *), "renameat")(from_dir, from, to_dir, to),
                       from, to);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
    const char *function = flags & RENAME_EXCHANGE    ? "renameat2-exchange"
                           : flags & RENAME_NOREPLACE ? "renameat2-noreplace"
                                                      : "renameat2";
    if (before_call(function, from, to)) return -1;
    return after_aside(NEXT(int (*)(int, const char *, int, const char *, unsigned int), "renameat2")(
                           from_dir, from, to_dir, to, flags),
                       from, to);
}

int link(const char *from, const char *to) {
    if (before_call("link", from, to)) return -1;
    return after_aside(NEXT(int (*)(const char *, const char *), "link")(from, to), from, to);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    if (before_call("linkat", from, to)) return -1;
    return after_aside(NEXT(int (*)(int, const char *, int, const char *, int), "linkat")(from_dir, from, to_dir, to,
                                                                                         flags),
                       from, to);
}

int unlink(const char *path) {
    if (before_call("unlink", path, NULL)) return -1;
    return NEXT(int (*)(const char *), "unlink")(path);
}

int unlinkat(int dir, const char *path, int flags) {
    if (before_call("unlinkat", path, NULL)) return -1;
    return NEXT(int (*)(int, const char *, int), "unlinkat")(dir, path, flags);
}

int remove(const char *path) {
    if (before_call("remove", path, NULL)) return -1;
    return NEXT(int (*)(const char *), "remove")(path);
}

int mkdir(const char *path, mode_t mode) {
    if (before_call("mkdir", path, NULL)) return -1;
    return NEXT(int (*)(const char *, mode_t), "mkdir")(path, mode);
}

int mkdirat(int dir, const char *path, mode_t mode) {
    if (before_call("mkdirat", path, NULL)) return -1;
    return NEXT(int (*)(int, const char *, mode_t), "mkdirat")(dir, path, mode);
}

int rmdir(const char *path) {
    if (before_call("rmdir", path, NULL)) return -1;
    return NEXT(int (*)(const char *), "rmdir")(path);
}

int access(const char *path, int mode) {
    if (before_call("access", path, NULL)) return -1;
    return NEXT(int (*)(const char *, int), "access")(path, mode);
}

int faccessat(int dir, const char *path, int mode, int flags) {
    if (before_call("faccessat", path, NULL)) return -1;
    return NEXT(int (*)(int, const char *, int, int), "faccessat")(dir, path, mode, flags);
}

int stat(const char *path, struct stat *st) {
    if (before_call("stat", path, NULL)) return -1;
    return NEXT(int (*)(const char *, struct stat *), "stat")(path, st);
}

/* lstat and lstat64 (the name a 64-bit file offset build calls). */
static int after_look(int r, const char *path) {
    const char *gone = getenv("TALVEX_SHIM_STOP_SAVE_GONE");
    if (r != 0 && errno == ENOENT && armed() && gone && !strcmp(gone, "1") && is_save(path))
        stop_at("save.srm seen gone");
    return r;
}

int lstat(const char *path, struct stat *st) {
    if (before_call("lstat", path, NULL)) return -1;
    return after_look(NEXT(int (*)(const char *, struct stat *), "lstat")(path, st), path);
}

int stat64(const char *path, struct stat64 *st) {
    if (before_call("stat", path, NULL)) return -1;
    return NEXT(int (*)(const char *, struct stat64 *), "stat64")(path, st);
}

int lstat64(const char *path, struct stat64 *st) {
    if (before_call("lstat", path, NULL)) return -1;
    return after_look(NEXT(int (*)(const char *, struct stat64 *), "lstat64")(path, st), path);
}

int fstatat(int dir, const char *path, struct stat *st, int flags) {
    if (before_call("fstatat", path, NULL)) return -1;
    return NEXT(int (*)(int, const char *, struct stat *, int), "fstatat")(dir, path, st, flags);
}

int fstatat64(int dir, const char *path, struct stat64 *st, int flags) {
    if (before_call("fstatat", path, NULL)) return -1;
    return NEXT(int (*)(int, const char *, struct stat64 *, int), "fstatat64")(dir, path, st, flags);
}

int statx(int dir, const char *path, int flags, unsigned int mask, struct statx *st) {
    if (before_call("statx", path, NULL)) return -1;
    return NEXT(int (*)(int, const char *, int, unsigned int, struct statx *), "statx")(dir, path, flags, mask, st);
}

ssize_t write(int fd, const void *data, size_t size) {
    if (before_fd_call("write", fd)) return -1;
    return NEXT(ssize_t(*)(int, const void *, size_t), "write")(fd, data, size);
}

int fsync(int fd) {
    if (before_fd_call("fsync", fd)) return -1;
    return NEXT(int (*)(int), "fsync")(fd);
}

int fdatasync(int fd) {
    if (before_fd_call("fdatasync", fd)) return -1;
    return NEXT(int (*)(int), "fdatasync")(fd);
}

int ftruncate(int fd, off_t size) {
    if (before_fd_call("ftruncate", fd)) return -1;
    return NEXT(int (*)(int, off_t), "ftruncate")(fd, size);
}

int flock(int fd, int operation) {
    if (before_fd_call("flock", fd)) return -1;
    return NEXT(int (*)(int, int), "flock")(fd, operation);
}

/* open and open64 (the name a 64-bit file offset build calls). In the
 * default mode a look opens read-only without blocking: a write's own
 * opens never stop. */
static int open_next(const char *name, const char *path, int flags, va_list args) {
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    if (!calls_armed() && (flags & O_ACCMODE) == O_RDONLY && (flags & O_NONBLOCK) && is_save(path) && armed())
        stop_at("opening save.srm");
    if (before_call(flags & O_CREAT ? "create" : "open", path, NULL)) return -1;
    return NEXT(int (*)(const char *, int, ...), name)(path, flags, mode);
}

static int openat_next(const char *name, int dir, const char *path, int flags, va_list args) {
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    if (before_call(flags & O_CREAT ? "create" : "open", path, NULL)) return -1;
    return NEXT(int (*)(int, const char *, int, ...), name)(dir, path, flags, mode);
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

int openat(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = openat_next("openat", dir, path, flags, args);
    va_end(args);
    return fd;
}

int openat64(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = openat_next("openat64", dir, path, flags, args);
    va_end(args);
    return fd;
}
