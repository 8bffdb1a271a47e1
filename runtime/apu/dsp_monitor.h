/* S-DSP shadow monitor: a floating-point resynthesis of the voice mix (the
 * "shadow") that stands in for the canonical main mix only while the two
 * sound alike. Compares loudness contours over windows of 65,536 samples,
 * calibrates the shadow's level, and switches the audible mix to the shadow
 * after enough matching windows and back as soon as they diverge. The S-DSP
 * calls it per sample through `Dsp.monitor`; nothing in the runtime attaches
 * one: a creator starts it zeroed with `shadow_gain` (1 is neutral) and
 * `required_windows` (at least 1) set. */
#ifndef TALVEX_APU_DSP_MONITOR_H
#define TALVEX_APU_DSP_MONITOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct Dsp;

enum { SHADOW_MONITOR_POINTS = 1024, SHADOW_MONITOR_POINT_SAMPLES = 64, SHADOW_MONITOR_MAX_WINDOWS = 16 };

typedef struct DspShadowMonitor {
    /* Level followers: canonical left/right, shadow left/right. */
    float canon_follow_left, canon_follow_right, shadow_follow_left, shadow_follow_right;
    float canon_points[SHADOW_MONITOR_POINTS][2];  /* followers every 64 samples */
    float shadow_points[SHADOW_MONITOR_POINTS][2];
    uint32_t point_count; /* points in the current window */
    uint32_t tick_count;  /* samples since the last point (0-63) */
    uint32_t fail_count;  /* consecutive failing windows while in use */
    float shadow_gain;    /* level correction of the shadow mix */
    uint8_t calibrated;
    float calibration_ratios[3];
    uint32_t calibration_count;
    uint8_t in_use;            /* the shadow mix is audible */
    uint32_t required_windows; /* passing windows needed to (re)enter use */
    uint32_t pass_streak;
    char message[160];         /* pending degradation text */
    int32_t enabled;
} DspShadowMonitor;

/* Per sample: (left, right) is the canonical main mix after the master
 * volume; the outputs get the audible mix. */
void dsp_shadow_monitor(DspShadowMonitor *monitor, const struct Dsp *dsp, int left, int right, int *out_left,
                        int *out_right);
void shadow_monitor_synth(const DspShadowMonitor *monitor, const struct Dsp *dsp, float *left, float *right);
/* One sample (values scaled by 1/32768); acts on completed windows. */
void shadow_monitor_judge(DspShadowMonitor *monitor, float canon_left, float canon_right, float shadow_left,
                          float shadow_right);
/* Accumulates one sample; 1 when a window was evaluated, with its
 * correlation and shadow/canon level ratio. */
int shadow_monitor_window(DspShadowMonitor *monitor, float canon_left, float canon_right, float shadow_left,
                          float shadow_right, double *correlation, double *level_ratio);

#ifdef __cplusplus
}
#endif

#endif
