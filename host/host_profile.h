/* The frame loop's profile: nine timed stages with totals, maxima and
 * counts, and the FRAME_TIMING rows (at most 36000) that the presentation
 * path appends once per present and the shutdown writes as CSV. */
#ifndef TALVEX_HOST_HOST_PROFILE_H
#define TALVEX_HOST_HOST_PROFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum HostStage {
    HOST_STAGE_GUEST, HOST_STAGE_RASTER_CAPTURE, HOST_STAGE_SURFACE_ACQUIRE, HOST_STAGE_COMPOSE,
    HOST_STAGE_UPLOAD_PRESENT, HOST_STAGE_STATE_TRACE, HOST_STAGE_GAME_HOOK, HOST_STAGE_EVENT_PUMP,
    HOST_STAGE_DEADLINE_WAIT, HOST_STAGE_COUNT
} HostStage;

enum { FRAME_TIMING_MAX_ROWS = 36000 };

typedef struct FrameTimingRecord {
    uint32_t frame;
    double present_seconds;
    double guest_periods;
    double stage_seconds[HOST_STAGE_COUNT];
} FrameTimingRecord;

typedef struct HostProfileStage {
    double total, max;
    uint32_t count, max_frame;
} HostProfileStage;

const char *host_stage_name(int stage);

/* Profiling is on from host_profile_start until the run ends. */
void host_profile_start(double now);
int host_profile_active(void);
double host_profile_start_time(void);
void host_profile_add(int stage, double seconds, uint32_t frame);
const HostProfileStage *host_profile_stage(int stage);

/* FRAME_TIMING rows: allocated at start-up when the switch is set. */
int frame_timing_alloc(void);
int frame_timing_enabled(void);
/* Appends a row with each stage's total since the previous row. */
void frame_timing_append(uint32_t frame, double present_seconds, double guest_periods);
/* Writes the CSV (times relative to the profile start); false when the
 * file does not open. Frees the rows either way. */
int frame_timing_write(const char *path);

#ifdef __cplusplus
}
#endif

#endif
