// The one background setup job: the common start, the detached thread that
// runs the host callback, the progress function, and the poll that takes
// the result on the launcher thread. The job record and the "thread still
// running" flag are shared with the job thread under one lock; the model is
// touched only on the launcher thread.
#include "launcher/core/setup_jobs.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "launcher/core/bios_flow.h"

namespace {

// The callbacks of the running job, copied at its start so the thread never
// reads the model (which may be gone when the launcher closed meanwhile).
struct JobCalls {
    // Serves prepare, rebuild, PGO and FMV timing; `begin` fills in just the callback for the
    // requested kind.
    SetupJobFn with_progress;
    // Used for prepare alone, when the host gave no variant that reports progress.
    SetupPlainJobFn plain;
    int (*toolchain_ensure)(int mode, const char *offline_zip, char *message, size_t message_size,
                            JobProgressFn progress, void *user);
    SetupBiosJobFn bios;
};

// Static, so the detached thread's pointer to it stays valid after the launcher that started the
// job has closed. `begin` fills it before the thread exists; from then on the fields both threads
// use are exchanged under the lock.
SetupJob g_job;
JobCalls g_calls;
bool g_thread_running;  // from the start of a thread until its last step

std::mutex &job_lock() {
    static std::mutex lock;  // created on first use
    return lock;
}

const char *text_or(const char *text, const char *fallback) { return text && *text ? text : fallback; }

// Both are required: a path alone does not count until the medium is marked as selected.
bool medium_selected(const LauncherModel *m) { return m->media_selected && m->rom_path[0]; }

// Collects the result in local buffers and publishes it in one locked step at the end. The lock
// must not be held during the callback, because the callback reports progress through
// job_progress_callback, which takes the same non-recursive mutex.
void job_thread_main(SetupJob *job) {
    char output[512] = "", message[256] = "";
    int ok = 0;
    const JobCalls calls = g_calls;
    const char *input = job->input_path;
    // Indexed by job kind, so the order must follow SetupJobKind. A missing callback becomes an
    // ordinary failed job whose message is shown by the poll.
    static const char *const kMissing[] = {"No prepare callback.",  "No rebuild callback.",
                                           "No toolchain ensure callback.", "No PGO optimize callback.",
                                           "No FMV timing optimize callback.", "No BIOS prepare callback."};
    switch (job->kind) {
    case SETUP_JOB_PREPARE:
    case SETUP_JOB_REBUILD:
    case SETUP_JOB_PGO:
    case SETUP_JOB_FMV_TIMING:
        if (calls.with_progress)
            ok = calls.with_progress(input, output, sizeof output, message, sizeof message, job_progress_callback, job);
        else if (calls.plain)
            ok = calls.plain(input, output, sizeof output, message, sizeof message);
        else
            copy_text(message, kMissing[job->kind]);
        break;
    case SETUP_JOB_TOOLCHAIN:
        if (calls.toolchain_ensure) {
            // An empty zip path is passed as null, meaning no offline archive was given.
            ok = calls.toolchain_ensure(job->toolchain_mode, job->offline_zip_path[0] ? job->offline_zip_path : nullptr,
                                        message, sizeof message, job_progress_callback, job);
            // This job produces no path, so a fixed marker fills the output; `settle` judges it by
            // the success flag alone.
            if (ok) copy_text(output, "ok");
        } else {
            copy_text(message, kMissing[SETUP_JOB_TOOLCHAIN]);
        }
        break;
    case SETUP_JOB_BIOS_PREPARE:
        if (calls.bios) {
            ok = calls.bios(input, message, sizeof message, job_progress_callback, job);
            if (ok) copy_text(output, "ok");
        } else {
            copy_text(message, kMissing[SETUP_JOB_BIOS_PREPARE]);
        }
        break;
    default: break;
    }
    // The result, the done flag and the end of g_thread_running change together. A poll that sees
    // done can therefore start the next job at once without being refused by this thread's flag.
    std::lock_guard<std::mutex> hold(job_lock());
    job->success = ok != 0;
    copy_text(job->output_path, output);
    copy_text(job->message, message);
    job->done = 1;
    g_thread_running = false;
}

// Zeroes the record and starts the job; `title` null keeps the model's.
int begin(LauncherModel *m, int kind, const char *input, const char *title, const char *status, int mode,
          const char *zip) {
    if (job_refused(m)) return 0;
    std::memset(&g_job, 0, sizeof g_job);
    g_calls = JobCalls{};
    switch (kind) {
    case SETUP_JOB_PREPARE:
        g_calls.with_progress = m->prepare_progress_fn;
        // At most one prepare callback is set; the one with progress wins.
        g_calls.plain = m->prepare_progress_fn ? nullptr : m->prepare_fn;
        break;
    case SETUP_JOB_REBUILD: g_calls.with_progress = m->rebuild_fn; break;
    case SETUP_JOB_TOOLCHAIN: g_calls.toolchain_ensure = m->toolchain_ensure_fn; break;
    case SETUP_JOB_PGO: g_calls.with_progress = m->pgo_fn; break;
    case SETUP_JOB_FMV_TIMING: g_calls.with_progress = m->fmv_timing_fn; break;
    case SETUP_JOB_BIOS_PREPARE: g_calls.bios = m->bios_prepare_fn; break;
    // Leaves before the model is marked busy, so an unknown kind cannot block later jobs.
    default: return 0;
    }
    g_job.owner = m;
    g_job.kind = kind;
    // -1 means that no fraction is known yet; 0 would already be a real value.
    g_job.progress = -1.0f;
    g_job.toolchain_mode = mode;
    copy_text(g_job.input_path, input);
    copy_text(g_job.offline_zip_path, zip);
    // Set before the thread starts; job_thread_start takes it back if no thread can be created.
    m->job_busy = 1;
    m->job_spinner = 0.0f;
    m->job_progress = -1.0f;
    m->job_message[0] = 0;
    if (title) copy_text(m->job_title, title);
    copy_text(m->job_status, status);
    return job_thread_start(m);
}

// The wizard reopens on its media step when the step asked for the job or
// the build must still be prepared.
void finish(LauncherModel *m) {
    // The chain request is consumed here, so it reopens the wizard once; prepare_required keeps
    // doing so while it is set.
    if (m->setup_chain_request || m->prepare_required) {
        m->setup_wizard_open = 1;
        m->setup_wizard_step = 1;
    }
    m->setup_chain_request = 0;
}

void restore(LauncherModel *m) { launcher_bios_restore_previous(m); }

// A successful job keeps the switched BIOS.
void end_bios_switch(LauncherModel *m) {
    // Without a switch in progress nothing is changed or saved, so jobs that never touched the
    // BIOS can call this too.
    if (!m->bios_switch_active) return;
    m->bios_switch_active = 0;
    m->bios_previous_path[0] = 0;
    m->bios_pending_path[0] = 0;
    launcher_save_remembered_media(m);
}

// Common end of the failed jobs that may follow a BIOS switch. The message is written after the
// previous BIOS is restored, so the job's own error is the text left standing; the host's message
// is preferred over the fallback.
void fail(LauncherModel *m, const char *message, const char *fallback) {
    restore(m);
    m->job_status[0] = 0;
    copy_text(m->job_message, text_or(message, fallback));
    finish(m);
}

// Runs on the launcher thread with the lock released and job_busy already cleared, which lets a
// finished prepare start the rebuild from here.
void settle(LauncherModel *m, int kind, bool success, const char *output, const char *message) {
    // Prepare and the build kinds must deliver a path: a callback that reports success with an
    // empty output is handled as a failure.
    bool built = success && output[0];
    switch (kind) {
    case SETUP_JOB_PREPARE:
        if (!built) return fail(m, message, "Disc prepare failed.");
        // The prepared file becomes the selected medium, so the chained rebuild works on the
        // prepared file.
        launcher_select_media_file(m, output);
        m->job_message[0] = 0;
        if (m->chain_rebuild_after_prepare && m->rebuild_fn) {
            copy_text(m->job_status, text_or(m->prepare_done_text, "Sources ready — starting build…"));
            // Returns without ending the BIOS switch or the chain request. Both stay pending until
            // the rebuild settles, so a failed rebuild can still restore the previous BIOS and
            // reopen the wizard.
            job_start_rebuild(m);
            return;
        }
        end_bios_switch(m);
        m->setup_chain_request = 0;
        m->media_prepared = 1;
        copy_text(m->job_status, text_or(m->prepare_done_text, "Disc ready."));
        return;
    case SETUP_JOB_REBUILD:
    case SETUP_JOB_PGO:
    case SETUP_JOB_FMV_TIMING: {
        static const char *const done[] = {"Build complete.", "FMV optimize complete.", "FMV timing applied."};
        static const char *const restarting[] = {"Build complete — restarting…", "FMV optimize complete — restarting…",
                                                 "FMV timing applied — restarting…"};
        static const char *const failed[] = {"Rebuild failed.", "FMV optimize failed.", "FMV timing apply failed."};
        // Picks the same row from all three text tables: a PGO job gives 1 and so "FMV optimize
        // complete." or "FMV optimize failed."
        int i = kind == SETUP_JOB_REBUILD ? 0 : kind == SETUP_JOB_PGO ? 1 : 2;
        if (!built) return fail(m, message, failed[i]);
        const char *host_done = i == 0 ? m->rebuild_done_text : i == 1 ? m->pgo_done_text : m->fmv_done_text;
        copy_text(m->prepared_output_path, output);
        end_bios_switch(m);
        m->setup_chain_request = 0;
        // Saves even when end_bios_switch found no switch and therefore saved nothing.
        launcher_save_remembered_media(m);
        m->media_prepared = 1;
        copy_text(m->job_status, text_or(host_done, done[i]));
        m->job_message[0] = 0;
        if (m->restart_after_build) {
            copy_text(m->job_status, restarting[i]);
            // Only requests the relaunch. The restarting text replaces the host's own completion
            // text set above.
            m->requested_action = LAUNCHER_ACTION_RELAUNCH;
        }
        return;
    }
    case SETUP_JOB_TOOLCHAIN:
        // Does not go through `fail`: a toolchain job involves no BIOS switch, so nothing is
        // restored and the wizard stays where it is.
        if (!success) {
            m->job_status[0] = 0;
            copy_text(m->job_message, text_or(message, "Toolchain install failed."));
            return;
        }
        // The job thread leaves the process environment alone; asking for
        // the tools here, on the launcher thread, exports the new pack's
        // environment for the generator and the rebuild.
        if (m->toolchain_present_fn) m->toolchain_present_fn();
        m->tools_present = 1;
        m->toolchain_update_pending = 0;
        // With the new tools in place, an earlier choice to keep the old ones is dropped and a
        // later update is offered again.
        m->keep_current_toolchain = 0;
        m->setup_wizard_step = 1;
        m->job_message[0] = 0;
        copy_text(m->job_status, "Build tools ready — continue with BIOS and disc.");
        return;
    case SETUP_JOB_BIOS_PREPARE:
        if (!success) return fail(m, message, "BIOS prepare failed.");
        // The new BIOS is made permanent before it is verified and before the wizard may reopen on
        // the media step.
        end_bios_switch(m);
        launcher_verify_bios(m);
        copy_text(m->job_status, text_or(m->bios_ready_text, "BIOS ready."));
        m->job_message[0] = 0;
        finish(m);
        return;
    default: return;
    }
}

}  // namespace

// job_busy belongs to one model, while g_thread_running covers the whole process. A fresh model
// can be idle while an older thread still writes to the record, and zeroing it then would corrupt
// both jobs. A null model is refused too.
int job_refused(const LauncherModel *model) {
    if (!model || model->job_busy) return 1;
    // A thread left by an earlier launcher run still owns the record.
    std::lock_guard<std::mutex> hold(job_lock());
    return g_thread_running;
}

// Passes mode 0 and no zip, so it suits the kinds that need neither; toolchain jobs go through
// job_start_toolchain.
int job_begin(LauncherModel *model, int kind, const char *input, const char *title, const char *status) {
    return model ? begin(model, kind, input, title, status, 0, nullptr) : 0;
}

int job_thread_start(LauncherModel *model) {
    if (!model) return 0;
    {
        std::lock_guard<std::mutex> hold(job_lock());
        // Raised before the thread is created. Set afterwards, it could overwrite the clear made
        // by a job that finished at once, and further jobs would be refused for good.
        g_thread_running = true;
    }
    try {
        // Detached, since nobody joins it; completion is learned only through the record's done
        // flag.
        std::thread(job_thread_main, &g_job).detach();
        return 1;
    } catch (const std::system_error &) {
        std::lock_guard<std::mutex> hold(job_lock());
        g_thread_running = false;
    }
    // Undoes the busy mark from `begin`, so the user can try again.
    model->job_busy = 0;
    copy_text(model->job_message, "Failed to start prepare thread.");
    model->job_status[0] = 0;
    return 0;
}

// Called from the job's side; it touches the record and never the model. Reports that arrive
// between two polls overwrite each other, so only the latest is shown, and a report without text
// keeps the previous text.
void job_progress_callback(void *user, float fraction, const char *text) {
    SetupJob *job = static_cast<SetupJob *>(user);
    if (!job) return;
    std::lock_guard<std::mutex> hold(job_lock());
    job->progress = fraction;
    if (text && *text) copy_text(job->progress_text, text);
    job->progress_updated = 1;
}

void job_poll(LauncherModel *model) {
    if (!model || !model->job_busy) return;
    // Wraps after about fifty polls, so the spinner's speed follows the frame rate.
    model->job_spinner += 0.02f;
    if (model->job_spinner > 1.0f) model->job_spinner = 0.0f;
    bool taken = false, success = false;
    int kind = 0;
    char output[512], message[256];
    {
        std::lock_guard<std::mutex> hold(job_lock());
        // The record belongs to a job started by another model, or its result was already taken;
        // this model must not receive it.
        if (g_job.owner != model) return;
        if (g_job.progress_updated) {
            // A negative fraction updates the text without moving the progress bar.
            if (g_job.progress >= 0.0f) model->job_progress = g_job.progress;
            if (g_job.progress_text[0]) copy_text(model->job_status, g_job.progress_text);
            g_job.progress_updated = 0;
        }
        if (g_job.done) {
            success = g_job.success != 0;
            kind = g_job.kind;
            // Copied to locals so that `settle` can run after the lock is released. It may start a
            // rebuild, which takes the same lock and would otherwise deadlock.
            copy_text(output, g_job.output_path);
            copy_text(message, g_job.message);
            g_job.owner = nullptr;
            taken = true;
        }
    }
    if (!taken) return;
    // Must come before `settle`, or the chained rebuild would be refused as busy.
    model->job_busy = 0;
    model->job_progress = -1.0f;
    settle(model, kind, success, output, message);
}

void job_start_prepare(LauncherModel *model, const char *path) {
    if (job_refused(model) || (!model->prepare_progress_fn && !model->prepare_fn) || !path || !*path) return;
    // Copied first because `path` may point into the model, whose media fields the selection below
    // can rewrite.
    char chosen[512];
    copy_text(chosen, path);
    if (std::strcmp(chosen, model->rom_path) != 0) launcher_select_media_file(model, chosen);
    // Remembered before the job starts, so the choice does not depend on its outcome.
    launcher_save_remembered_media(model);
    begin(model, SETUP_JOB_PREPARE, chosen, "", text_or(model->prepare_progress_text, "Preparing disc image…"), 0,
          nullptr);
}

void job_start_rebuild(LauncherModel *model) {
    if (!model) return;
    // The null title keeps the one already shown. There is no callback check here: without
    // rebuild_fn the job runs and fails with "No rebuild callback."
    begin(model, SETUP_JOB_REBUILD, model->rom_path, nullptr, text_or(model->rebuild_progress_text, "Building game…"), 0,
          nullptr);
}

void job_start_toolchain(LauncherModel *model) {
    if (job_refused(model)) return;
    // A title without a build-tools step counts as having its tools and moves straight on to the
    // media step.
    if (!model->toolchain_step) {
        model->tools_present = 1;
        model->setup_wizard_step = 1;
        return;
    }
    bool update = model->toolchain_update_pending && !model->keep_current_toolchain;
    // Mode 2 updates and 1 installs; the zip branch at the end passes 0 instead. A pending update
    // that the user declined counts as mode 1, so the installed tools are accepted below.
    int mode = update ? 2 : 1;
    const char *title = update ? "Updating build tools…" : "Installing build tools…";
    const char *download = update ? "Downloading toolchain update…" : "Downloading portable cmake/clang…";
    // The host is asked only if the model does not already know of tools. An update skips this
    // shortcut, since existing tools are just what it replaces.
    if (mode == 1 && (model->tools_present || (model->toolchain_present_fn && model->toolchain_present_fn()))) {
        model->tools_present = 1;
        model->setup_wizard_step = 1;
        model->job_message[0] = 0;
        copy_text(model->job_status, "Using existing portable toolchain.");
        return;
    }
    if (!model->toolchain_ensure_fn) {
        copy_text(model->job_message, "Toolchain install is not available in this build.");
        return;
    }
    bool zip = model->offline_toolchain_zip[0] != 0;
    // Stops when neither a download nor a zip can supply the tools, and tells the user which
    // choices would.
    if (!((model->tools_present && !update) || model->auto_download_toolchain || zip)) {
        copy_text(model->job_message, sizeof model->job_message,
                  "Select a rirad-aruva-d1 toolchain zip, or enable automatic download.");
        return;
    }
    // Automatic download takes precedence: a selected zip is not passed on while it is enabled.
    // With it off, an update from a zip keeps the updating title but runs with mode 0.
    if (model->auto_download_toolchain)
        begin(model, SETUP_JOB_TOOLCHAIN, "", title, download, mode, nullptr);
    else
        begin(model, SETUP_JOB_TOOLCHAIN, "", title, "Installing toolchain from zip…", 0, model->offline_toolchain_zip);
}

void job_start_pgo_optimize(LauncherModel *model) {
    if (!model) return;
    // Closed before any check, so the dialog goes away even when the job is refused or no medium
    // is selected.
    model->pgo_confirm_open = 0;
    if (job_refused(model) || !model->pgo_fn) return;
    if (!medium_selected(model)) {
        copy_text(model->job_message, "Select a disc image before optimizing FMV.");
        return;
    }
    begin(model, SETUP_JOB_PGO, model->rom_path, "Optimize FMV Playback",
          text_or(model->pgo_progress_text, "Optimizing FMV (instrument → train → rebuild)…"), 0, nullptr);
}

void job_start_fmv_timing(LauncherModel *model) {
    if (!model) return;
    // As with PGO, the confirmation closes whatever the checks below decide.
    model->fmv_confirm_open = 0;
    if (job_refused(model) || !model->fmv_timing_fn) return;
    if (!medium_selected(model)) {
        copy_text(model->job_message, "Select a disc image before applying FMV timing.");
        return;
    }
    begin(model, SETUP_JOB_FMV_TIMING, model->rom_path, "Apply FMV Timing Opt",
          text_or(model->fmv_progress_text, "Regenerating sources and rebuilding…"), 0, nullptr);
}

void launcher_pgo_confirm_open(LauncherModel *model) {
    // Offered only when idle and when the host supplies the callback, so the dialog does not open
    // for a job that cannot run.
    if (model && !model->job_busy && model->pgo_fn) model->pgo_confirm_open = 1;
}

void launcher_pgo_confirm_close(LauncherModel *model) {
    if (model) model->pgo_confirm_open = 0;
}

void launcher_fmv_timing_confirm_close(LauncherModel *model) {
    if (model) model->fmv_confirm_open = 0;
}

int launcher_toolchain_step_ready(const LauncherModel *model) {
    if (!model) return 0;
    if (!model->toolchain_step) return 1;
    if (model->job_busy) return 0;
    // Tools that are present still need work while an update is pending and not declined. In that
    // state the step is ready only with automatic download or a zip; after
    // launcher_toolchain_keep_current it is ready without either.
    bool download_needed =
        !model->tools_present || (model->toolchain_update_pending && !model->keep_current_toolchain);
    if (download_needed) return model->auto_download_toolchain || model->offline_toolchain_zip[0];
    return 1;
}

void launcher_toolchain_keep_current(LauncherModel *model) {
    // Applies only where there is something to skip: an update pending over installed tools.
    // Missing tools cannot be skipped this way.
    if (!model || !model->toolchain_step || !model->tools_present || !model->toolchain_update_pending) return;
    // The pending flag itself stays set; this one masks it in the readiness test and in
    // job_start_toolchain until a toolchain job succeeds.
    model->keep_current_toolchain = 1;
    model->setup_wizard_step = 1;
    model->job_message[0] = 0;
    copy_text(model->job_status, "Keeping current toolchain — continue with BIOS and disc.");
}
