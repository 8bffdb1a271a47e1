/* TALVEX_FORCE_INLINE: inlining forced on the emulation's hottest helpers,
 * where the compiler would otherwise call them out of line inside the large
 * step functions. Builds with AddressSanitizer (the fuzz targets and the
 * sanitizer leg) leave the choice to the compiler: clang with ASan takes
 * minutes on the floor's step function with every helper forced into it. */
#ifndef TALVEX_CORE_FORCE_INLINE_H
#define TALVEX_CORE_FORCE_INLINE_H

#if defined(__SANITIZE_ADDRESS__)
#define TALVEX_FORCE_INLINE
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVEX_FORCE_INLINE
#endif
#endif
#ifndef TALVEX_FORCE_INLINE
#define TALVEX_FORCE_INLINE __attribute__((always_inline))
#endif

#endif
