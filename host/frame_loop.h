/* The frame loop: the FramePacer that decides when to simulate and when to
 * present, one pass per guest frame with the title's hooks, the developer
 * switches of the loop, the shutdown statistics and the relaunch. */
#ifndef TALVEX_HOST_FRAME_LOOP_H
#define TALVEX_HOST_FRAME_LOOP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FramePacer {
    double next_simulation;
    double next_present;
    double simulation_hz;
    double display_hz;
    uint64_t simulations;
    uint64_t presents;
    uint64_t missed_periods;
} FramePacer;

#define HOST_DEFAULT_SIMULATION_HZ 60.098811862

void frame_pacer_init(FramePacer *pacer, double now, double simulation_hz, double display_hz);
int frame_pacer_sim_due(const FramePacer *pacer, double now);
int frame_pacer_present_due(const FramePacer *pacer, double now);
void frame_pacer_advance_sim(FramePacer *pacer, double now, int allow_catch_up, double guest_periods);
void frame_pacer_advance_present(FramePacer *pacer, double now);
double frame_pacer_next_deadline(const FramePacer *pacer);
double frame_pacer_blend_alpha(const FramePacer *pacer, double now);

double host_time_seconds(void);
double process_cpu_seconds(void);

/* Starts this executable again with the arguments (argv[0] excluded). */
int relaunch_self(int argc, char **argv);

/* The in-game launcher's restart request: after shutdown the executable is
 * started again with --no-launcher, --config, --resume-state and --rom. */
void frame_loop_set_restart(const char *resume_state, const char *rom);

/* Process-wide loop state that commands and overlays touch. */
void frame_loop_request_resync(void);
void host_set_paused(int paused);
int host_paused(void);
void host_set_turbo(int on);
uint32_t host_frame_counter(void);
double host_present_blend(void);

/* What start-up hands the loop. window may be null (no video output). */
typedef struct FrameLoopSetup {
    double simulation_hz;
    void *window;             /* SDL_Window */
    const char *config_path;  /* --config path or null */
} FrameLoopSetup;

/* Runs the loop and the shutdown; returns the process exit status. */
int frame_loop_run(const FrameLoopSetup *setup);

/* Cached developer switches are read again on the next run (tests). */
void frame_loop_switches_reset(void);

#ifdef __cplusplus
}
#endif

#endif
