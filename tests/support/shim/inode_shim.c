/* A preloaded stand-in (LD_PRELOAD) for a file system that hands a freed
 * inode number to the next file made (ext4 does, often at once): with
 * TALVEX_SHIM_INODE_MAP=<file> (a file all the copies of a test share),
 * the file last seen at a name "save.srm" (opened or looked at there) gives
 * its inode number, once it is freed, to the next save temp made beside it
 * (a name beginning "save.srm.tmp-"): every stat, lstat, fstat and fstatat
 * of that temp, in every process with the stand-in, reports the freed
 * number from then on. Freed is what the kernel means by it: no name in
 * the folder leads to the file and no process holds it open (every
 * process's /proc/<pid>/fd is looked at). So a file held open from a look
 * to a decision keeps its number to itself, as on a real file system.
 * Without the variable every call only goes on to the next library. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_ENTRIES 256

/* A file the stand-in knows: its real number, the number it reports, and
 * whether it was seen at save.srm (so its number goes to the next temp
 * once it is freed). */
struct entry {
    unsigned long long dev, real, reported;
    int seen_at_save;
};

static __thread int t_inside;

static int (*next_fstatat(void))(int, const char *, struct stat *, int) {
    return (int (*)(int, const char *, struct stat *, int))dlsym(RTLD_NEXT, "fstatat");
}
static int (*next_fstat(void))(int, struct stat *) { return (int (*)(int, struct stat *))dlsym(RTLD_NEXT, "fstat"); }
static int (*next_open(void))(const char *, int, ...) {
    return (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
}

static const char *map_path(void) {
    const char *map = getenv("TALVEX_SHIM_INODE_MAP");
    return map && *map ? map : NULL;
}

static const char *base_of(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* The map, read and written whole under a lock of its file (fcntl: the
 * flock stand-in refuses flock). */
static int map_lock(void) {
    int fd = next_open()(map_path(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
    while (fcntl(fd, F_SETLKW, &lock) != 0)
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    return fd;
}

static int map_read(int fd, struct entry *e) {
    char text[MAX_ENTRIES * 96 + 1];
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = 0;
    int count = 0;
    for (char *line = strtok(text, "\n"); line && count < MAX_ENTRIES; line = strtok(NULL, "\n"))
        if (sscanf(line, "%llu %llu %llu %d", &e[count].dev, &e[count].real, &e[count].reported,
                   &e[count].seen_at_save) == 4)
            count++;
    return count;
}

static void map_write(int fd, const struct entry *e, int count) {
    char text[MAX_ENTRIES * 96 + 1];
    size_t used = 0;
    for (int i = 0; i < count; i++)
        used += (size_t)snprintf(text + used, sizeof text - used, "%llu %llu %llu %d\n", e[i].dev, e[i].real,
                                 e[i].reported, e[i].seen_at_save);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, used, 0) != (ssize_t)used) {}
}

static int find(const struct entry *e, int count, unsigned long long dev, unsigned long long real) {
    for (int i = 0; i < count; i++)
        if (e[i].dev == dev && e[i].real == real) return i;
    return -1;
}

/* Whether a name in `folder` or an open descriptor of any process leads to
 * the file. */
static int alive(const char *folder, unsigned long long dev, unsigned long long real) {
    struct stat st;
    DIR *dir = opendir(folder);
    if (dir) {
        struct dirent *d;
        while ((d = readdir(dir)))
            if (next_fstatat()(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev &&
                st.st_ino == real) {
                closedir(dir);
                return 1;
            }
        closedir(dir);
    }
    DIR *proc = opendir("/proc");
    if (!proc) return 1;
    struct dirent *p;
    int found = 0;
    while (!found && (p = readdir(proc))) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        char fds[300];
        snprintf(fds, sizeof fds, "/proc/%s/fd", p->d_name);
        DIR *fd_dir = opendir(fds);
        if (!fd_dir) continue;
        struct dirent *f;
        while (!found && (f = readdir(fd_dir)))
            found = f->d_name[0] != '.' && next_fstatat()(dirfd(fd_dir), f->d_name, &st, 0) == 0 && st.st_dev == dev &&
                    st.st_ino == real;
        closedir(fd_dir);
    }
    closedir(proc);
    return found;
}

/* The file open as `fd` at `path` was seen at save.srm, or was just made as
 * one of its temps. */
static void note(int fd, const char *path, int made) {
    struct stat st;
    if (!map_path() || next_fstat()(fd, &st) != 0) return;
    t_inside = 1;
    int map = map_lock();
    if (map >= 0) {
        struct entry e[MAX_ENTRIES];
        int count = map_read(map, e);
        int at = find(e, count, st.st_dev, st.st_ino);
        if (!made && at < 0 && count < MAX_ENTRIES)
            e[count++] = (struct entry){st.st_dev, st.st_ino, st.st_ino, 1};
        else if (!made)
            e[at].seen_at_save = 1;
        if (made && at < 0) {
            char folder_buf[4096];
            snprintf(folder_buf, sizeof folder_buf, "%s", path);
            const char *folder = strchr(path, '/') ? dirname(folder_buf) : ".";
            for (int i = count - 1; i >= 0; i--) {
                if (!e[i].seen_at_save || e[i].dev != st.st_dev || alive(folder, e[i].dev, e[i].real)) continue;
                e[i] = (struct entry){st.st_dev, st.st_ino, e[i].reported, 0};
                break;
            }
        }
        map_write(map, e, count);
        close(map);
    }
    t_inside = 0;
}

/* The number a file reports. */
static void report(struct stat *st) {
    if (!map_path() || t_inside) return;
    t_inside = 1;
    int map = map_lock();
    if (map >= 0) {
        struct entry e[MAX_ENTRIES];
        int count = map_read(map, e);
        int at = find(e, count, st->st_dev, st->st_ino);
        if (at >= 0) st->st_ino = e[at].reported;
        close(map);
    }
    t_inside = 0;
}

static int watched(const char *path) {
    if (!path || !map_path() || t_inside) return 0;
    const char *base = base_of(path);
    if (!strcmp(base, "save.srm")) return 1;
    return !strncmp(base, "save.srm.tmp-", 13) ? 2 : 0;
}

static int open_next(const char *name, int dirfd, const char *path, int flags, va_list args) {
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    int fd;
    if (dirfd == AT_FDCWD && strcmp(name, "openat")) {
        int (*next)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, name);
        fd = next(path, flags, mode);
    } else {
        int (*next)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, name);
        fd = next(dirfd, path, flags, mode);
    }
    const int kind = fd >= 0 ? watched(path) : 0;
    if (kind == 1) note(fd, path, 0);
    if (kind == 2 && (flags & O_CREAT) && (flags & O_EXCL)) note(fd, path, 1);
    return fd;
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_next("open", AT_FDCWD, path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_next("open64", AT_FDCWD, path, flags, args);
    va_end(args);
    return fd;
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_next("openat", dirfd, path, flags, args);
    va_end(args);
    return fd;
}

int fstatat(int dirfd, const char *path, struct stat *st, int flags) {
    int r = next_fstatat()(dirfd, path, st, flags);
    if (r == 0) report(st);
    return r;
}

/* The 64-bit names: the same struct on x86_64. */
int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags) {
    return fstatat(dirfd, path, (struct stat *)st, flags);
}

int stat(const char *path, struct stat *st) { return fstatat(AT_FDCWD, path, st, 0); }
int stat64(const char *path, struct stat64 *st) { return fstatat(AT_FDCWD, path, (struct stat *)st, 0); }
int lstat(const char *path, struct stat *st) { return fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW); }
int lstat64(const char *path, struct stat64 *st) {
    return fstatat(AT_FDCWD, path, (struct stat *)st, AT_SYMLINK_NOFOLLOW);
}

int fstat(int fd, struct stat *st) {
    int r = next_fstat()(fd, st);
    if (r == 0) report(st);
    return r;
}

int fstat64(int fd, struct stat64 *st) { return fstat(fd, (struct stat *)st); }
