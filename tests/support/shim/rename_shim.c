/* A preloaded stand-in for renameat2, link and linkat (LD_PRELOAD) that
 * end-to-end tests use to meet a file system whose rename cannot refuse to
 * replace (NFS, some FUSE file systems), that refuses the move, or that has
 * no hard links (VirtualBox shared folders, many FUSE and cloud-drive
 * mounts): with TALVEX_SHIM_NOREPLACE_ERRNO=EINVAL (or ENOSYS, EPERM, EIO)
 * every renameat2 with RENAME_NOREPLACE fails with that error, with
 * TALVEX_SHIM_EXCHANGE_ERRNO=EINVAL (or ENOSYS) every renameat2 with
 * RENAME_EXCHANGE does, and with TALVEX_SHIM_LINK_ERRNO=EPERM (or
 * EOPNOTSUPP, ENOSYS) every link and linkat does; with
 * TALVEX_SHIM_RENAME_EIO_NAME=<text> every rename of a file whose path holds
 * <text> fails with EIO (a drive that fails the move). The first refusal of
 * each kind says so on standard error. Other calls reach the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rename_flags.h"

static int refused_errno(const char *variable) {
    const char *name = getenv(variable);
    if (!name) return 0;
    if (!strcmp(name, "EINVAL")) return EINVAL;
    if (!strcmp(name, "ENOSYS")) return ENOSYS;
    if (!strcmp(name, "EPERM")) return EPERM;
    if (!strcmp(name, "EIO")) return EIO;
    if (!strcmp(name, "EOPNOTSUPP")) return EOPNOTSUPP;
    return 0;
}

/* Sets errno and says so the first time when `variable` asks for a refusal. */
static int refuse(const char *variable, const char *what, int *said) {
    int err = refused_errno(variable);
    if (!err) return 0;
    if (!*said) {
        *said = 1;
        fprintf(stderr, "[rename shim] %s fails with %s\n", what, getenv(variable));
    }
    errno = err;
    return 1;
}

/* True (errno EIO, said once) when the rename of `oldpath` is to fail. */
static int rename_fails(const char *oldpath) {
    static int said = 0;
    const char *text = getenv("TALVEX_SHIM_RENAME_EIO_NAME");
    if (!text || !*text || !oldpath || !strstr(oldpath, text)) return 0;
    if (!said) {
        said = 1;
        fprintf(stderr, "[rename shim] rename of %s fails with EIO\n", oldpath);
    }
    errno = EIO;
    return 1;
}

int rename(const char *oldpath, const char *newpath) {
    if (rename_fails(oldpath)) return -1;
    int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(oldpath, newpath);
}

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, unsigned int flags) {
    static int said_noreplace = 0, said_exchange = 0;
    if (rename_fails(oldpath)) return -1;
    if ((flags & RENAME_NOREPLACE) &&
        refuse("TALVEX_SHIM_NOREPLACE_ERRNO", "renameat2 with RENAME_NOREPLACE", &said_noreplace))
        return -1;
    if ((flags & RENAME_EXCHANGE) &&
        refuse("TALVEX_SHIM_EXCHANGE_ERRNO", "renameat2 with RENAME_EXCHANGE", &said_exchange))
        return -1;
    int (*real)(int, const char *, int, const char *, unsigned int) =
        (int (*)(int, const char *, int, const char *, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

static int said_link = 0;

int link(const char *oldpath, const char *newpath) {
    if (refuse("TALVEX_SHIM_LINK_ERRNO", "link", &said_link)) return -1;
    int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "link");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(oldpath, newpath);
}

int linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags) {
    if (refuse("TALVEX_SHIM_LINK_ERRNO", "link", &said_link)) return -1;
    int (*real)(int, const char *, int, const char *, int) =
        (int (*)(int, const char *, int, const char *, int))dlsym(RTLD_NEXT, "linkat");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}
