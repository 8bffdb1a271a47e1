/* A preloaded stand-in for flock (LD_PRELOAD) that end-to-end tests use to
 * meet a file system that takes no lock at all (a network folder whose lock
 * service is not running): with TALVEX_SHIM_FLOCK_ERRNO=ENOLCK (or
 * EOPNOTSUPP, EINVAL) every flock fails with that error, and the first call
 * says so on standard error. With TALVEX_SHIM_LOCK_FOLDER_ERRNO=EACCES as
 * well every mkdir of a name that ends in ".lock" fails so (a folder where
 * no lock folder can be made either), said once too. With
 * TALVEX_SHIM_MKDIR_ERRNO=EACCES (or EPERM) every folder made in a folder
 * named "saves", or at a name that holds "save.srm", fails with that error,
 * so no lock taken by making a folder beside the save can be had either.
 * Without the variables the C library answers. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

static int refused_errno(void) {
    const char *name = getenv("TALVEX_SHIM_FLOCK_ERRNO");
    if (!name) return 0;
    if (!strcmp(name, "ENOLCK")) return ENOLCK;
    if (!strcmp(name, "EOPNOTSUPP")) return EOPNOTSUPP;
    if (!strcmp(name, "EINVAL")) return EINVAL;
    return 0;
}

int flock(int fd, int operation) {
    static int said = 0;
    int err = refused_errno();
    if (err) {
        if (!said) {
            said = 1;
            fprintf(stderr, "[lock shim] flock fails with %s\n", getenv("TALVEX_SHIM_FLOCK_ERRNO"));
        }
        errno = err;
        return -1;
    }
    int (*real)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, operation);
}

int mkdir(const char *path, mode_t mode) {
    static int said = 0;
    const char *refused = getenv("TALVEX_SHIM_LOCK_FOLDER_ERRNO");
    const size_t n = path ? strlen(path) : 0;
    const int lock_folder = refused && !strcmp(refused, "EACCES") && n >= 5 && !strcmp(path + n - 5, ".lock");
    const char *name = getenv("TALVEX_SHIM_MKDIR_ERRNO");
    const char *slash = path ? strrchr(path, '/') : NULL;
    const int named_err = !name ? 0 : !strcmp(name, "EACCES") ? EACCES : !strcmp(name, "EPERM") ? EPERM : 0;
    /* The folder's own name: the part before the last slash, after the one before it. */
    const char *parent = path;
    for (const char *c = path; slash && c < slash; c++)
        if (*c == '/') parent = c + 1;
    const int in_saves = slash && slash - parent == 5 && !strncmp(parent, "saves", 5);
    const int beside_save = named_err && path && (in_saves || strstr(slash ? slash + 1 : path, "save.srm"));
    if (lock_folder || beside_save) {
        const int err = lock_folder ? EACCES : named_err;
        if (!said) {
            said = 1;
            fprintf(stderr, "[lock shim] mkdir of %s fails with %s\n", path, lock_folder ? "EACCES" : name);
        }
        errno = err;
        return -1;
    }
    int (*real)(const char *, mode_t) = (int (*)(const char *, mode_t))dlsym(RTLD_NEXT, "mkdir");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, mode);
}
