/* A preloaded stand-in for renameat2 (LD_PRELOAD) that end-to-end tests use
 * to meet a file system whose rename cannot refuse to replace (NFS, some
 * FUSE file systems) or that refuses the move: with
 * TALVEX_SHIM_NOREPLACE_ERRNO=EINVAL (or ENOSYS, EPERM, EIO) every
 * renameat2 with RENAME_NOREPLACE fails with that error, and the first such
 * call says so on standard error. Other calls reach the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

static int refused_errno(void) {
    const char *name = getenv("TALVEX_SHIM_NOREPLACE_ERRNO");
    if (!name) return 0;
    if (!strcmp(name, "EINVAL")) return EINVAL;
    if (!strcmp(name, "ENOSYS")) return ENOSYS;
    if (!strcmp(name, "EPERM")) return EPERM;
    if (!strcmp(name, "EIO")) return EIO;
    return 0;
}

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, unsigned int flags) {
    static int said = 0;
    int err = refused_errno();
    if (err && (flags & RENAME_NOREPLACE)) {
        if (!said) {
            said = 1;
            fprintf(stderr, "[rename shim] renameat2 with RENAME_NOREPLACE fails with %s\n",
                    getenv("TALVEX_SHIM_NOREPLACE_ERRNO"));
        }
        errno = err;
        return -1;
    }
    int (*real)(int, const char *, int, const char *, unsigned int) =
        (int (*)(int, const char *, int, const char *, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}
