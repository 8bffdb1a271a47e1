/* A preloaded stand-in for time() (LD_PRELOAD) for end-to-end tests that
 * need processes to see one and the same second, as two copies of the game
 * crashing together do: with TALVEX_SHIM_TIME=<seconds since 1970> every
 * time() returns that value. The other clocks (clock_gettime,
 * gettimeofday) are left alone, so pacing and time limits run as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

time_t time(time_t *out) {
    const char *fixed = getenv("TALVEX_SHIM_TIME");
    time_t now;
    if (fixed && *fixed) {
        now = (time_t)strtoll(fixed, NULL, 10);
    } else {
        time_t (*real)(time_t *) = (time_t(*)(time_t *))dlsym(RTLD_NEXT, "time");
        now = real ? real(NULL) : (time_t)-1;
    }
    if (out) *out = now;
    return now;
}
