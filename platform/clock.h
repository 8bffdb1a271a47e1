/* Monotonic clocks for modules below the host that must not call SDL: a
 * millisecond tick and a high-resolution counter with its frequency. */
#ifndef TALVEX_PLATFORM_CLOCK_H
#define TALVEX_PLATFORM_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t platform_ticks_ms(void);           /* wraps after about 49 days */
/* The system's coarse millisecond tick (a few milliseconds' resolution):
 * cheap enough to read once per audio sample. */
uint64_t platform_coarse_ticks_ms(void);
uint64_t platform_perf_counter(void);        /* nanoseconds */
uint64_t platform_perf_frequency(void);      /* counts per second */

#ifdef __cplusplus
}
#endif

#endif
