// Monotonic clocks from CLOCK_MONOTONIC; the counter counts nanoseconds.
// The coarse tick reads CLOCK_MONOTONIC_COARSE, a stored value the kernel
// advances each scheduler tick, at a quarter of the fine clock's cost.
#include "platform/clock.h"

#include <time.h>

uint64_t platform_perf_counter(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

uint64_t platform_perf_frequency(void) { return 1000000000ull; }

uint32_t platform_ticks_ms(void) { return (uint32_t)(platform_perf_counter() / 1000000ull); }

uint64_t platform_coarse_ticks_ms(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (uint64_t)ts.tv_sec * 1000ull + (uint64_t)ts.tv_nsec / 1000000ull;
}
