/* The launcher's frame pacing: frames are capped at the display's rate, a
 * frame whose picture equals the one on screen is not drawn again, and once
 * nothing moves (no input for a second, no job, no active widget, the
 * picture settled) the loop sleeps until input arrives or a quarter second
 * passes. Pure arithmetic on a plain record; the frame loop owns the clock,
 * SDL and the picture's fingerprint. */
#ifndef TALVEX_LAUNCHER_CORE_FRAME_PACING_H
#define TALVEX_LAUNCHER_CORE_FRAME_PACING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LauncherPacer {
    double frame_s;          /* one display refresh */
    double frame_start_s;    /* when the current frame began */
    double last_input_s;     /* when the last input event arrived */
    uint64_t shown_picture;  /* fingerprint of the picture on screen */
    int presented;           /* the last frame was drawn and swapped */
} LauncherPacer;

enum {
    LAUNCHER_PACE_NOW = 0,   /* start the next frame at once */
    LAUNCHER_PACE_SLEEP = 1, /* sleep the given time, then start it */
    LAUNCHER_PACE_IDLE = 2   /* wait for input, at most the given time */
};

/* Seconds of quiet after the last input during which frames keep coming at
 * the display rate (hover delays, settling layouts), and the longest idle
 * sleep (time-driven texts such as a "saved" note still end on time). */
#define LAUNCHER_PACE_INPUT_GRACE_S 1.0
#define LAUNCHER_PACE_IDLE_WAIT_S 0.25

/* A display rate of 0 or below (unknown) counts as 60 Hz. */
void launcher_pacer_init(LauncherPacer *p, double refresh_hz, double now_s);
/* A frame begins (after the pacing sleep, before its input is read). */
void launcher_pacer_begin(LauncherPacer *p, double now_s);
/* Whether the built frame is drawn and swapped: always when it took input
 * events (`had_input`) or `force` is set, else only when its picture
 * differs from the one shown. */
int launcher_pacer_present(LauncherPacer *p, uint64_t picture, int had_input, int force);
/* What to do before the next frame: `busy` when work goes on that input does
 * not announce (a job, a script, a widget being edited). *seconds receives
 * the sleep or the longest idle wait. */
int launcher_pacer_next(const LauncherPacer *p, double now_s, int busy, double *seconds);

#ifdef __cplusplus
}
#endif

#endif
