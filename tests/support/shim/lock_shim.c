/* A preloaded stand-in for flock (LD_PRELOAD) that end-to-end tests use to
 * meet a file system that takes no lock at all (a network folder whose lock
 * service is not running): with TALVEX_SHIM_FLOCK_ERRNO=ENOLCK (or
 * EOPNOTSUPP, EINVAL) every flock fails with that error, and the first call
 * says so on standard error. Without the variable the C library answers. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
