/* Shared host services: the fatal-error exit and the prefixed environment
 * lookup for the host's developer switches. */
#ifndef TALVEX_HOST_HOST_ENV_H
#define TALVEX_HOST_HOST_ENV_H

#ifdef __cplusplus
extern "C" {
#endif

/* Records the message for crash reports, shows an error box titled with the
 * window title when a display is available, prints "Error: %s" and exits 1. */
[[noreturn]] void fatal_error(const char *message);

/* TALVEX_<NAME>, then <title prefix>_<NAME>; empty values count as unset.
 * Returns the value or null. */
const char *env_lookup(const char *name);

/* The second prefix of env_lookup (the title descriptor's env_prefix) and the
 * window title used by message boxes. Both may be null. */
void host_env_set_prefix(const char *prefix);
void host_env_set_window_title(const char *title);

#ifdef __cplusplus
}
#endif

#endif
