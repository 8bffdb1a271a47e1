// Stage totals of the frame loop and the FRAME_TIMING rows. Rows store
// per-present stage times as differences of the running totals, so stages
// timed outside the present (guest, events, waits) land in the row of the
// present that follows them.
#include "host/host_profile.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Listed in HostStage order, because host_stage_name indexes this table by the enum value; a stage
// added there needs its name at the same place here.
const char *const kStageNames[HOST_STAGE_COUNT] = {"guest", "raster-capture", "surface-acquire", "compose",
                                                   "upload-present", "state-trace", "game-hook", "event-pump",
                                                   "deadline-wait"};

struct Profile {
    bool active = false;
    double start = 0;
    HostProfileStage stages[HOST_STAGE_COUNT] = {};
    // Each stage's running total as it stood when the last row was appended; zero at first, so the
    // first row takes in all time added before it.
    double at_last_row[HOST_STAGE_COUNT] = {};
    FrameTimingRecord *rows = nullptr;
    uint32_t row_count = 0;
} g_profile;

}  // namespace

const char *host_stage_name(int stage) { return stage >= 0 && stage < HOST_STAGE_COUNT ? kStageNames[stage] : ""; }

void host_profile_start(double now) {
    g_profile.active = true;
    g_profile.start = now;
}

int host_profile_active(void) { return g_profile.active; }
double host_profile_start_time(void) { return g_profile.start; }

// Time added before host_profile_start is dropped. On a tie for the maximum the earlier frame
// stays in max_frame.
void host_profile_add(int stage, double seconds, uint32_t frame) {
    if (!g_profile.active || stage < 0 || stage >= HOST_STAGE_COUNT) return;
    HostProfileStage &s = g_profile.stages[stage];
    s.total += seconds;
    s.count++;
    if (seconds > s.max) s.max = seconds, s.max_frame = frame;
}

// Points at the live record, so later host_profile_add calls show through it.
const HostProfileStage *host_profile_stage(int stage) {
    return stage >= 0 && stage < HOST_STAGE_COUNT ? &g_profile.stages[stage] : nullptr;
}

// A second call keeps the rows already there. A failed allocation returns 0 and leaves
// frame_timing_enabled false.
int frame_timing_alloc(void) {
    if (!g_profile.rows)
        g_profile.rows = static_cast<FrameTimingRecord *>(std::calloc(FRAME_TIMING_MAX_ROWS, sizeof(FrameTimingRecord)));
    return g_profile.rows != nullptr;
}

int frame_timing_enabled(void) { return g_profile.rows != nullptr; }

void frame_timing_append(uint32_t frame, double present_seconds, double guest_periods) {
    if (!g_profile.rows || !g_profile.active || g_profile.row_count >= FRAME_TIMING_MAX_ROWS) return;
    FrameTimingRecord &r = g_profile.rows[g_profile.row_count++];
    r.frame = frame;
    r.present_seconds = present_seconds;
    r.guest_periods = guest_periods;
    for (int s = 0; s < HOST_STAGE_COUNT; s++) {
        // A guest total of 0.050 at the last row and 0.066 now gives this row 0.016 s; moving the
        // mark up next keeps that time out of the following row.
        r.stage_seconds[s] = g_profile.stages[s].total - g_profile.at_last_row[s];
        g_profile.at_last_row[s] = g_profile.stages[s].total;
    }
}

// With no rows the file is not opened, and the result is still 1.
int frame_timing_write(const char *path) {
    int ok = 1;
    if (g_profile.row_count) {
        FILE *f = std::fopen(path, "w");
        if (f) {
            // The stage columns must keep HostStage order, as the loop below writes the values by
            // index.
            std::fputs("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,"
                       "trace_ms,hook_ms,events_ms,wait_ms\n",
                       f);
            for (uint32_t i = 0; i < g_profile.row_count; i++) {
                const FrameTimingRecord &r = g_profile.rows[i];
                // present_seconds must come from the clock given to host_profile_start: 12.5 with
                // a start of 10 prints 2.5.
                std::fprintf(f, "%u,%.9f,%.6f", r.frame, r.present_seconds - g_profile.start, r.guest_periods);
                for (int s = 0; s < HOST_STAGE_COUNT; s++) std::fprintf(f, ",%.6f", r.stage_seconds[s] * 1000.0);
                std::fputc('\n', f);
            }
            std::fclose(f);
        } else {
            ok = 0;
        }
    }
    // Dropping the buffer also ends recording: frame_timing_append returns at once while rows is
    // null.
    std::free(g_profile.rows);
    g_profile.rows = nullptr;
    g_profile.row_count = 0;
    return ok;
}
