/* A preloaded stand-in (LD_PRELOAD) for a file system that hands the inode
 * number it has just freed to the next file made, as ext4 does, for
 * end-to-end tests of copies that tell files apart: with
 * TALVEX_SHIM_INODE_REUSE=<folder> (a folder the test made, shared by every
 * copy that runs with it) the next file of the save made (a name that begins
 * with "save.srm": temps, claims, backups, lock files) shows the number of
 * the last such file that was freed, in every copy's stat, lstat, fstat,
 * fstatat and statx. A file is freed when its last name goes (unlink, a
 * rename over it) and no process that runs with this stand-in holds it
 * open, or when the last such descriptor of a file without a name is
 * closed: an open file's number is never handed on, as on a real file
 * system. Numbers are kept in the shared folder as links: "freed" names the
 * number free now, "map-<dev>-<ino>" the number a file shows instead of its
 * own, and "pid-<pid>" each process to look at for open descriptors. The
 * first number handed on is said on standard error. Without the variable
 * every call only goes on to the next library in the list. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "rename_flags.h"

static const char *notes(void) {
    const char *dir = getenv("TALVEX_SHIM_INODE_REUSE");
    return dir && *dir ? dir : NULL;
}

static int of_save(const char *path) {
    if (!path) return 0;
    const char *slash = strrchr(path, '/');
    return !strncmp(slash ? slash + 1 : path, "save.srm", 8);
}

/* Raw system calls: the other stand-ins in the list neither stop nor refuse them. */
static int real_stat(int dir, const char *path, struct stat *st, int flags) {
    return (int)syscall(SYS_newfstatat, dir, path, st, flags);
}

static void note_path(char *out, size_t size, const char *what) { snprintf(out, size, "%s/%s", notes(), what); }

/* The number a note link holds ("<dev>-<ino>" or "<ino>"), or 0. */
static unsigned long long read_note(const char *what, unsigned long long *dev) {
    char path[4096], text[64];
    note_path(path, sizeof path, what);
    const long n = syscall(SYS_readlinkat, AT_FDCWD, path, text, sizeof text - 1);
    if (n <= 0) return 0;
    text[n] = 0;
    char *end = NULL;
    unsigned long long first = strtoull(text, &end, 10);
    if (end && *end == '-') {
        if (dev) *dev = first;
        return strtoull(end + 1, NULL, 10);
    }
    return first;
}

/* Sets a note link to `text` in one rename, so a reader sees the old or the new. */
static void write_note(const char *what, const char *text) {
    char path[4096], temp[4200];
    note_path(path, sizeof path, what);
    snprintf(temp, sizeof temp, "%s.%d", path, (int)getpid());
    syscall(SYS_unlinkat, AT_FDCWD, temp, 0);
    if (syscall(SYS_symlinkat, text, AT_FDCWD, temp) == 0) syscall(SYS_renameat2, AT_FDCWD, temp, AT_FDCWD, path, 0);
}

static void remove_note(const char *what) {
    char path[4096];
    note_path(path, sizeof path, what);
    syscall(SYS_unlinkat, AT_FDCWD, path, 0);
}

static void map_name(char *out, size_t size, dev_t dev, ino_t ino) {
    snprintf(out, size, "map-%llu-%llu", (unsigned long long)dev, (unsigned long long)ino);
}

/* The number the file `ino` on `dev` shows. */
static ino_t shown(dev_t dev, ino_t ino) {
    char name[96];
    map_name(name, sizeof name, dev, ino);
    const unsigned long long mapped = read_note(name, NULL);
    return mapped ? (ino_t)mapped : ino;
}

__attribute__((constructor)) static void join(void) {
    if (!notes()) return;
    char name[32];
    snprintf(name, sizeof name, "pid-%d", (int)getpid());
    write_note(name, "1");
}

/* Whether a process that runs with this stand-in holds the file open. */
static int held_open(dev_t dev, ino_t ino) {
    DIR *dir = opendir(notes());
    if (!dir) return 0;
    int held = 0;
    for (struct dirent *e; !held && (e = readdir(dir));) {
        if (strncmp(e->d_name, "pid-", 4)) continue;
        char fds[64];
        snprintf(fds, sizeof fds, "/proc/%s/fd", e->d_name + 4);
        DIR *open_fds = opendir(fds);
        if (!open_fds) {
            if (errno == ENOENT) remove_note(e->d_name);  // that process has ended
            continue;
        }
        for (struct dirent *f; !held && (f = readdir(open_fds));) {
            char fd[320];
            struct stat st;
            snprintf(fd, sizeof fd, "%s/%s", fds, f->d_name);
            held = f->d_name[0] != '.' && real_stat(AT_FDCWD, fd, &st, 0) == 0 && st.st_dev == dev && st.st_ino == ino;
        }
        closedir(open_fds);
    }
    closedir(dir);
    return held;
}

/* The file `ino` on `dev` (a regular one of the save with `links` names
 * before the call that just ended one) is gone unless another name or an
 * open descriptor keeps it: its number is free for the next file. */
static void maybe_freed(dev_t dev, ino_t ino, nlink_t links) {
    if (links > 1 || held_open(dev, ino)) return;
    char map[96], text[64];
    map_name(map, sizeof map, dev, ino);
    snprintf(text, sizeof text, "%llu-%llu", (unsigned long long)dev, (unsigned long long)shown(dev, ino));
    remove_note(map);
    write_note("freed", text);
}

/* A file of the save just made at `fd` takes the number freed last, if one is free on its device. */
static void made(int fd) {
    struct stat st;
    if (syscall(SYS_fstat, fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    char free_note[4096], taken[4096];
    note_path(free_note, sizeof free_note, "freed");
    snprintf(taken, sizeof taken, "%s/taken-%d", notes(), (int)getpid());
    if (syscall(SYS_renameat2, AT_FDCWD, free_note, AT_FDCWD, taken, 0) != 0) return;
    unsigned long long dev = 0;
    char name[64];
    snprintf(name, sizeof name, "taken-%d", (int)getpid());
    const unsigned long long number = read_note(name, &dev);
    syscall(SYS_unlinkat, AT_FDCWD, taken, 0);
    if (!number || dev != (unsigned long long)st.st_dev || number == (unsigned long long)st.st_ino) return;
    char map[96], text[64];
    map_name(map, sizeof map, st.st_dev, st.st_ino);
    snprintf(text, sizeof text, "%llu", number);
    write_note(map, text);
    static int said = 0;
    if (!said) {
        said = 1;
        char line[160];
        const int n = snprintf(line, sizeof line, "[inode shim] a new file shows the freed number %llu\n", number);
        if (n > 0) syscall(SYS_write, 2, line, (size_t)n);
    }
}

#define NEXT(type, name) ((type)dlsym(RTLD_NEXT, name))

/* The regular file of the save at `path` before a call that may end its last name. */
static int before_unname(int dir, const char *path, struct stat *st) {
    return notes() && of_save(path) && real_stat(dir, path, st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st->st_mode);
}

int unlink(const char *path) {
    struct stat st;
    const int watched = before_unname(AT_FDCWD, path, &st);
    const int r = NEXT(int (*)(const char *), "unlink")(path);
    if (r == 0 && watched) maybe_freed(st.st_dev, st.st_ino, st.st_nlink);
    return r;
}

int unlinkat(int dir, const char *path, int flags) {
    struct stat st;
    const int watched = !(flags & AT_REMOVEDIR) && before_unname(dir, path, &st);
    const int r = NEXT(int (*)(int, const char *, int), "unlinkat")(dir, path, flags);
    if (r == 0 && watched) maybe_freed(st.st_dev, st.st_ino, st.st_nlink);
    return r;
}

int remove(const char *path) {
    struct stat st;
    const int watched = before_unname(AT_FDCWD, path, &st);
    const int r = NEXT(int (*)(const char *), "remove")(path);
    if (r == 0 && watched) maybe_freed(st.st_dev, st.st_ino, st.st_nlink);
    return r;
}

/* A rename over another file ends that file's name (not when both names lead to one file). */
static int before_rename(int from_dir, const char *from, int to_dir, const char *to, struct stat *st) {
    struct stat moved;
    return before_unname(to_dir, to, st) &&
           !(real_stat(from_dir, from, &moved, AT_SYMLINK_NOFOLLOW) == 0 && moved.st_dev == st->st_dev &&
             moved.st_ino == st->st_ino);
}

int rename(const char *from, const char *to) {
    struct stat st;
    const int watched = before_rename(AT_FDCWD, from, AT_FDCWD, to, &st);
    const int r = NEXT(int (*)(const char *, const char *), "rename")(from, to);
    if (r == 0 && watched) maybe_freed(st.st_dev, st.st_ino, st.st_nlink);
    return r;
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    struct stat st;
    const int watched = before_rename(from_dir, from, to_dir, to, &st);
    const int r = NEXT(int (*)(int, const char *, int, const char *), "renameat")(from_dir, from, to_dir, to);
    if (r == 0 && watched) maybe_freed(st.st_dev, st.st_ino, st.st_nlink);
    return r;
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
    struct stat st;
    const int watched = !(flags & RENAME_EXCHANGE) && before_rename(from_dir, from, to_dir, to, &st);
    const int r = NEXT(int (*)(int, const char *, int, const char *, unsigned int), "renameat2")(from_dir, from,
                                                                                               to_dir, to, flags);
    if (r == 0 && watched) maybe_freed(st.st_dev, st.st_ino, st.st_nlink);
    return r;
}

/* The last descriptor of a file without a name frees it. */
int close(int fd) {
    struct stat st;
    char name[4096] = "", link[64];
    int watched = 0;
    if (notes() && syscall(SYS_fstat, fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0) {
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const long n = syscall(SYS_readlinkat, AT_FDCWD, link, name, sizeof name - 1);
        name[n > 0 ? n : 0] = 0;
        watched = of_save(name);
    }
    const int r = NEXT(int (*)(int), "close")(fd);
    if (r == 0 && watched) maybe_freed(st.st_dev, st.st_ino, 0);
    return r;
}

/* Opens that may make a file: `existed` whether one was at the name before. */
static int after_open(int fd, int dir, const char *path, int flags, int existed) {
    if (fd >= 0 && (flags & O_CREAT) && !existed && notes() && of_save(path)) made(fd);
    (void)dir;
    return fd;
}

static int existed_before(int dir, const char *path, int flags) {
    struct stat st;
    if (!(flags & O_CREAT) || !notes() || !of_save(path)) return 1;
    return !(flags & O_EXCL) && real_stat(dir, path, &st, 0) == 0;
}

#define OPEN_MODE(flags, mode)                                                    \
    do {                                                                          \
        if (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE) {          \
            va_list args;                                                         \
            va_start(args, flags);                                                \
            mode = va_arg(args, mode_t);                                          \
            va_end(args);                                                         \
        }                                                                         \
    } while (0)

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    const int existed = existed_before(AT_FDCWD, path, flags);
    return after_open(NEXT(int (*)(const char *, int, ...), "open")(path, flags, mode), AT_FDCWD, path, flags,
                      existed);
}

int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    const int existed = existed_before(AT_FDCWD, path, flags);
    return after_open(NEXT(int (*)(const char *, int, ...), "open64")(path, flags, mode), AT_FDCWD, path, flags,
                      existed);
}

int openat(int dir, const char *path, int flags, ...) {
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    const int existed = existed_before(dir, path, flags);
    return after_open(NEXT(int (*)(int, const char *, int, ...), "openat")(dir, path, flags, mode), dir, path,
                      flags, existed);
}

int openat64(int dir, const char *path, int flags, ...) {
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    const int existed = existed_before(dir, path, flags);
    return after_open(NEXT(int (*)(int, const char *, int, ...), "openat64")(dir, path, flags, mode), dir, path,
                      flags, existed);
}

/* The looks: each shows the number the file was given. */
static int shown_in(int r, struct stat *st) {
    if (r == 0 && notes()) st->st_ino = shown(st->st_dev, st->st_ino);
    return r;
}

static int shown_in64(int r, struct stat64 *st) {
    if (r == 0 && notes()) st->st_ino = shown(st->st_dev, st->st_ino);
    return r;
}

int stat(const char *path, struct stat *st) {
    return shown_in(NEXT(int (*)(const char *, struct stat *), "stat")(path, st), st);
}

int lstat(const char *path, struct stat *st) {
    return shown_in(NEXT(int (*)(const char *, struct stat *), "lstat")(path, st), st);
}

int fstat(int fd, struct stat *st) { return shown_in(NEXT(int (*)(int, struct stat *), "fstat")(fd, st), st); }

int fstatat(int dir, const char *path, struct stat *st, int flags) {
    return shown_in(NEXT(int (*)(int, const char *, struct stat *, int), "fstatat")(dir, path, st, flags), st);
}

int stat64(const char *path, struct stat64 *st) {
    return shown_in64(NEXT(int (*)(const char *, struct stat64 *), "stat64")(path, st), st);
}

int lstat64(const char *path, struct stat64 *st) {
    return shown_in64(NEXT(int (*)(const char *, struct stat64 *), "lstat64")(path, st), st);
}

int fstat64(int fd, struct stat64 *st) {
    return shown_in64(NEXT(int (*)(int, struct stat64 *), "fstat64")(fd, st), st);
}

int fstatat64(int dir, const char *path, struct stat64 *st, int flags) {
    return shown_in64(NEXT(int (*)(int, const char *, struct stat64 *, int), "fstatat64")(dir, path, st, flags), st);
}

int statx(int dir, const char *path, int flags, unsigned int mask, struct statx *st) {
    const int r = NEXT(int (*)(int, const char *, int, unsigned int, struct statx *), "statx")(dir, path, flags,
                                                                                             mask, st);
    if (r == 0 && notes())
        st->stx_ino = shown(makedev(st->stx_dev_major, st->stx_dev_minor), st->stx_ino);
    return r;
}
