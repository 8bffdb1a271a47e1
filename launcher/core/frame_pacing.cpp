// Frame pacing arithmetic for the launcher loop. With a working swap
// interval the swap itself waits for the display and the cap never sleeps;
// drivers whose swap returns at once (offscreen, some X servers) would
// otherwise draw thousands of frames a second.
#include "launcher/core/frame_pacing.h"

void launcher_pacer_init(LauncherPacer *p, double refresh_hz, double now_s) {
    p->frame_s = 1.0 / (refresh_hz > 0.0 ? refresh_hz : 60.0);
    p->frame_start_s = now_s;
    p->last_input_s = now_s;
    p->shown_picture = 0;
    p->presented = 0;
}

void launcher_pacer_begin(LauncherPacer *p, double now_s) { p->frame_start_s = now_s; }

int launcher_pacer_present(LauncherPacer *p, uint64_t picture, int had_input, int force) {
    if (had_input) p->last_input_s = p->frame_start_s;
    p->presented = had_input || force || picture != p->shown_picture;
    if (p->presented) p->shown_picture = picture;
    return p->presented;
}

int launcher_pacer_next(const LauncherPacer *p, double now_s, int busy, double *seconds) {
    bool moving = busy || p->presented || now_s - p->last_input_s < LAUNCHER_PACE_INPUT_GRACE_S;
    if (!moving) {
        *seconds = LAUNCHER_PACE_IDLE_WAIT_S;
        return LAUNCHER_PACE_IDLE;
    }
    double left = p->frame_start_s + p->frame_s - now_s;
    if (left <= 0.0) {
        *seconds = 0.0;
        return LAUNCHER_PACE_NOW;
    }
    *seconds = left > p->frame_s ? p->frame_s : left;
    return LAUNCHER_PACE_SLEEP;
}
