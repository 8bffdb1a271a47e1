/* Run-ahead: each host frame runs the real guest frame, takes a snapshot,
 * runs 1 to 4 hidden frames with the same input (muted, only the last one
 * drawn), shows that last picture and rolls the console back. */
#ifndef TALVEX_PLAY_RUNAHEAD_H
#define TALVEX_PLAY_RUNAHEAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Clamped to 0..4; a change prints "[runahead] %d frame(s)" (" (off)" for 0). */
void runahead_set_frames(int frames);
/* TALVEX_RUNAHEAD, when set and not empty, replaces the setting. */
void runahead_from_env(void);
int runahead_get_frames(void);
int runahead_is_active(void);

/* The host's capture: present 0 renders the frame just run without showing
 * it; present 1 runs the full per-frame render path and shows the frame. */
typedef void (*RunaheadCaptureHook)(void *context, int present);
void runahead_set_capture_hook(RunaheadCaptureHook hook, void *context);

/* 1 when this call ran (and showed) the frame, 0 when run-ahead is off. */
int runahead_frame(uint32_t input);
void runahead_free(void);

#ifdef __cplusplus
}
#endif

#endif
