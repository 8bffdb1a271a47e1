// Monotonic clocks from CLOCK_MONOTONIC; the counter counts nanoseconds.
#include "platform/clock.h"

#include <time.h>

uint64_t platform_perf_counter(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

uint64_t platform_perf_frequency(void) { return 1000000000ull; }

uint32_t platform_ticks_ms(void) { return (uint32_t)(platform_perf_counter() / 1000000ull); }
