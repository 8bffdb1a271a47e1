/* The launcher's background setup jobs: one job at a time (prepare or
 * generate, rebuild, toolchain, PGO, FMV timing, BIOS prepare) runs its host
 * callback on a detached thread; the launcher thread starts it, polls it
 * every frame and turns its result into status texts, chained jobs and the
 * relaunch request. Also the build-tools step's model operations. */
#ifndef TALVEX_LAUNCHER_CORE_SETUP_JOBS_H
#define TALVEX_LAUNCHER_CORE_SETUP_JOBS_H

#include "launcher/core/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* `SetupJobKind`. */
enum SetupJobKind {
    SETUP_JOB_PREPARE = 0, /* prepare a disc image; in this title, generate sources */
    SETUP_JOB_REBUILD = 1,
    SETUP_JOB_TOOLCHAIN = 2,
    SETUP_JOB_PGO = 3,
    SETUP_JOB_FMV_TIMING = 4,
    SETUP_JOB_BIOS_PREPARE = 5
};

/* The one job record, zeroed at every start. The job thread writes the
 * progress, result and done fields under the job lock. */
typedef struct SetupJob {
    LauncherModel *owner; /* cleared when the poll has taken the result */
    char input_path[512];
    char output_path[512]; /* "ok" after a successful toolchain or BIOS job */
    char message[256];
    char progress_text[256];
    char offline_zip_path[512];
    float progress; /* -1 until a fraction arrives */
    int32_t kind;
    int32_t toolchain_mode;
    int32_t success;
    int32_t done;
    int32_t progress_updated;
} SetupJob;

/* Starters: launcher thread only; each does nothing while a job is busy or
 * an earlier job's thread still runs. */
void job_start_prepare(LauncherModel *model, const char *path);
/* Only the poll calls it, after a successful prepare. */
void job_start_rebuild(LauncherModel *model);
void job_start_toolchain(LauncherModel *model);
void job_start_pgo_optimize(LauncherModel *model);
void job_start_fmv_timing(LauncherModel *model);

/* The PGO and FMV-timing confirmations. */
void launcher_pgo_confirm_open(LauncherModel *model);
void launcher_pgo_confirm_close(LauncherModel *model);
void launcher_fmv_timing_confirm_close(LauncherModel *model);

/* Starts the thread for the record the common start filled; on failure the
 * model is idle again with "Failed to start prepare thread.". */
int job_thread_start(LauncherModel *model);
/* The `JobProgressFn` handed to every callback, with the job record as user. */
void job_progress_callback(void *job, float fraction, const char *text);
/* Every frame while the setup host is present and the wizard is open or a
 * job is busy: progress into the model, and the result once done. */
void job_poll(LauncherModel *model);

/* The build-tools step may go on (Next is enabled). */
int launcher_toolchain_step_ready(const LauncherModel *model);
/* "Skip for now": keep the installed toolchain for this session. */
void launcher_toolchain_keep_current(LauncherModel *model);

/* Common start shared with the BIOS flow: fills the record and starts the
 * thread; false when refused (busy) or the thread did not start. */
int job_begin(LauncherModel *model, int kind, const char *input, const char *title, const char *status);
/* True while a job is busy or an earlier job's thread still runs. */
int job_refused(const LauncherModel *model);

#ifdef __cplusplus
}
#endif

#endif
