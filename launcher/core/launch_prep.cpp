// The launch-preparation job: PLAY's commit, the worker thread with its
// progress and cancel, the automatic check, the end of a job, and the
// "Preparing your game..." modal. The worker writes success and message
// before it sets done; the launcher thread reads them only after seeing done
// and joining. Every provider call is guarded, so an exception from the
// provider ends as a message, never in the launcher.
#include "launcher/core/launch_prep.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include "launcher/core/ui_support.h"

namespace {
// Borrowed, never freed here. While it is null, PLAY commits on the calling thread and the modal
// draws nothing.
LaunchPrepJob *g_launch_prep_job = nullptr;
}  // namespace

void launch_prep_set_job(LaunchPrepJob *job) { g_launch_prep_job = job; }

const char kModOperationFailed[] = "The mod operation failed.";
const char kPreparationCanceled[] = "Preparation canceled.";

namespace {

const char kRaisedException[] = "The mod operation raised an exception.";
const char kCallbackException[] = "The mod preparation callback raised an exception.";

// Bounded, always terminated copy; a longer text is cut.
void set_text(char *dst, size_t size, const char *src) {
    // size must be at least 1, since one byte is kept for the terminator. A null src gives an
    // empty string and never reaches memmove.
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memmove(dst, src, n);
    dst[n] = 0;
}

// The provider's error text, or the default when it has none.
void provider_error(const char *(*error)(void *), void *context, char *out, size_t size) {
    const char *text = nullptr;
    if (error) {
        try {
            text = error(context);
        } catch (...) {
            // An exception while fetching the error text counts as having no text, so out is still
            // filled with the default message.
            text = nullptr;
        }
    }
    set_text(out, size, text && *text ? text : kModOperationFailed);
}

void show_on_mods_page(LauncherModel *model, const char *text) {
    set_text(model->status_text, sizeof model->status_text, text);
    launcher_set_page(model, LAUNCHER_PAGE_MODS);
}

// The exception's text, or the given text for one without any.
void exception_text(char *out, size_t size, const char *without_text) {
    try {
        // Rethrows the exception being handled to find its type, so this may only be called from
        // inside a catch block; anywhere else the bare throw ends the program.
        throw;
    } catch (const std::exception &e) {
        set_text(out, size, e.what() && *e.what() ? e.what() : kModOperationFailed);
    } catch (...) {
        set_text(out, size, without_text);
    }
}

// Commits at once; false with the reason in the model's status_text.
bool commit_now(LauncherModel *model, const ModProviderView &view, const char *path) {
    char error[1024];
    try {
        // Any nonzero result is success and clears the old status text. Both failure paths, a zero
        // result and an exception, meet below with their reason in error.
        if (view.commit(view.context, path)) {
            model->status_text[0] = 0;
            return true;
        }
        provider_error(view.error, view.context, error, sizeof error);
    } catch (...) {
        exception_text(error, sizeof error, kRaisedException);
    }
    set_text(model->status_text, sizeof model->status_text, error);
    return false;
}

bool can_prepare(const ModProviderView &view) {
    return view.prepare_supported && view.commit && view.prepare_check && view.prepare_begin;
}

}  // namespace

// The way to launch without a job: the commit runs on the calling thread and blocks it. Without a
// provider that commits, only the BIOS check can refuse the launch.
bool launch_apply_mods(LauncherModel *model) {
    if (!model) return false;
    ModProviderView view;
    if (mod_provider_view(model, &view) && view.commit) {
        const char *path = launcher_get_effective_rom_path(model);
        if (!commit_now(model, view, path ? path : "")) return false;
    }
    bool disc = model->profile && model->profile->disc_media;
    // The BIOS is checked only for disc media on a system that uses one, and only when a check
    // callback is installed; otherwise the launch goes ahead unchecked.
    if (disc && model->system_uses_bios && (model->bios_check_cb || model->bios_check_media_cb)) {
        launcher_verify_bios(model);
        if (!model->bios_verified) {
            set_text(model->status_text, sizeof model->status_text, model->bios_status_text);
            return false;
        }
    }
    return true;
}

void start_launch_preparation(LauncherModel *model) {
    if (!model) return;
    LaunchPrepJob *job = g_launch_prep_job;
    if (!job) {
        if (launch_apply_mods(model)) model->requested_action = LAUNCHER_ACTION_LAUNCH;
        return;
    }
    // A second PLAY during a running job is ignored, because the job's fields belong to the worker
    // until prep_settle has joined it.
    if (job->active) return;
    // PLAY counts as a fresh try, so it drops the latch with which prep_auto_check holds back a
    // target whose check raised an exception.
    job->check_error_latched = false;
    job->error_text[0] = 0;
    const char *effective = launcher_get_effective_rom_path(model);
    std::string path = effective ? effective : "";
    ModProviderView view;
    if (!mod_provider_view(model, &view) || !view.commit) {
        model->status_text[0] = 0;
        model->requested_action = LAUNCHER_ACTION_LAUNCH;
        return;
    }
    // These cases commit on this thread, with no worker and no modal, and launch straight away if
    // the commit succeeds.
    if (model->launched_in_game || !view.prepare_supported) {
        if (commit_now(model, view, path.c_str())) model->requested_action = LAUNCHER_ACTION_LAUNCH;
        else launcher_set_page(model, LAUNCHER_PAGE_MODS);
        return;
    }
    bool failed = false;
    if (view.prepare_check && view.prepare_begin) {
        void *handle = nullptr;
        if (!prep_begin_handle(job, &view, &handle)) {
            failed = true;
        } else {
            // Remembered before the check runs, so that prep_auto_check finds the same provider,
            // path and handle later and doesn't repeat it.
            prep_remember(job, model->mod_provider, path.c_str(), handle);
            int r = prep_check(job, &view, path.c_str(), true);
            // 1 means no job is needed, so the commit is done here. On 2 a job has been started
            // and prep_settle requests the launch at its end; anything else is a failure.
            if (r == 1) {
                if (commit_now(model, view, path.c_str())) model->requested_action = LAUNCHER_ACTION_LAUNCH;
                else launcher_set_page(model, LAUNCHER_PAGE_MODS);
                return;
            }
            failed = r != 2;
        }
    } else {
        // Without both check callbacks there is no telling whether work is needed, so the commit
        // goes to the worker.
        job->launch_after_success = true;
        failed = !prep_start(job, view.commit, view.error, view.context, path.c_str(), view.commit_with_progress);
    }
    // A failed check leaves its reason in error_text; a failed prep_start leaves its reason in
    // message, with error_text still empty.
    if (failed) show_on_mods_page(model, job->error_text[0] ? job->error_text : job->message);
}

// Only fills in the job and raises start_requested; prep_spawn creates the thread afterwards. From
// there the job goes through prep_worker to done, and prep_settle makes it inactive again. Returns
// false for a job that is already active or has no commit.
bool prep_start(LaunchPrepJob *job, int (*commit)(void *, const char *), const char *(*error)(void *), void *context,
                const char *path, int (*commit_with_progress)(void *, const char *, PrepProgressFn, void *)) {
    if (!job || job->active || !commit) return false;
    try {
        job->path = path ? path : "";
        job->commit = commit;
        job->error_text_of = error;
        job->context = context;
        job->commit_with_progress = commit_with_progress;
    } catch (...) {
        exception_text(job->message, sizeof job->message, kModOperationFailed);
        return false;
    }
    job->cancel = false;
    {
        std::lock_guard<std::mutex> hold(job->lock);
        // -1 stands for unknown progress, which the modal shows as a sweeping segment.
        job->progress = -1.0f;
        job->progress_text[0] = 0;
    }
    job->message[0] = 0;
    job->success = false;
    job->done = false;
    job->active = true;
    job->start_requested = true;
    return true;
}

void prep_spawn(LaunchPrepJob *job) {
    if (!job || !job->start_requested) return;
    // Cleared before the thread is made, so one request starts at most one worker however often
    // this is called.
    job->start_requested = false;
    try {
        job->worker = std::thread(prep_worker, job);
    } catch (const std::exception &e) {
        set_text(job->message, sizeof job->message, e.what() && *e.what() ? e.what() : kModOperationFailed);
        // With no thread to finish the job, it is marked done here. success is still false from
        // prep_start, so prep_settle shows the message, and its join is skipped because worker
        // isn't joinable.
        job->done = true;
    }
}

void prep_worker(LaunchPrepJob *job) {
    bool ok = false;
    try {
        // The variant with progress is preferred when there is one. The plain commit gets no
        // callback, so it cannot learn of a cancel and runs to its end.
        int r = job->commit_with_progress
                    ? job->commit_with_progress(job->context, job->path.c_str(), prep_progress, job)
                    : job->commit(job->context, job->path.c_str());
        ok = r != 0;
        if (!ok) provider_error(job->error_text_of, job->context, job->message, sizeof job->message);
    } catch (...) {
        exception_text(job->message, sizeof job->message, kRaisedException);
        ok = false;
    }
    job->success = ok;
    job->done.store(true);
}

// Runs inside the provider's commit, with the job passed back as opaque. Returning 0 asks the
// provider to stop, 1 to carry on.
int prep_progress(void *opaque, float fraction, const char *text) {
    LaunchPrepJob *job = static_cast<LaunchPrepJob *>(opaque);
    if (!job || job->cancel) return 0;
    {
        std::lock_guard<std::mutex> hold(job->lock);
        // NaN and values outside 0 to 1 become -1: 0.5 is kept, while 1.2 switches the bar to
        // unknown progress.
        job->progress = (std::isnan(fraction) || fraction < 0.0f || fraction > 1.0f) ? -1.0f : fraction;
        set_text(job->progress_text, sizeof job->progress_text, text);
    }
    // Read again so that a cancel made while the text was being copied is reported by this call
    // and not the next one.
    return job->cancel ? 0 : 1;
}

// Returns 1 when the provider says no preparation is needed, 2 when a job was started, and 3 on
// failure. The provider itself answers 1 for ready and 0 for work to do; any other value is an
// error whose text goes to error_text.
int prep_check(LaunchPrepJob *job, const ModProviderView *view, const char *path, bool launch) {
    job->error_text[0] = 0;
    int r;
    try {
        r = view->prepare_check(view->context, path, path, launch ? 1 : 0);
    } catch (...) {
        exception_text(job->error_text, sizeof job->error_text, kCallbackException);
        job->check_error_latched = true;
        return 3;
    }
    if (r == 1) return 1;
    if (r == 0) {
        // Kept for prep_settle, which runs after this call is long over: PLAY passes true, the
        // automatic check false.
        job->launch_after_success = launch;
        if (prep_start(job, view->commit, view->error, view->context, path, view->commit_with_progress)) return 2;
        return 3;
    }
    provider_error(view->error, view->context, job->error_text, sizeof job->error_text);
    return 3;
}

bool prep_begin_handle(LaunchPrepJob *job, const ModProviderView *view, void **handle) {
    // Gives the callback somewhere to write its second result, which is dropped here; only the
    // returned handle is used.
    void *out = nullptr;
    try {
        *handle = view->prepare_begin(view->context, view->provider, &out);
        return true;
    } catch (...) {
        exception_text(job->error_text, sizeof job->error_text, kCallbackException);
        job->check_error_latched = true;
        return false;
    }
}

// Records the target that prep_auto_check compares against. Copying the path can throw;
// has_last_check is set last, so a first record that fails isn't taken for a finished check.
bool prep_remember(LaunchPrepJob *job, const ModProvider *provider, const char *path, void *handle) {
    try {
        job->last_provider = provider;
        job->last_path = path ? path : "";
        job->last_handle = handle;
        job->has_last_check = true;
        return true;
    } catch (...) {
        return false;
    }
}

void prep_auto_check(LaunchPrepJob *job, LauncherModel *model) {
    if (!job || !model || model->launched_in_game) return;
    ModProviderView view;
    if (!mod_provider_view(model, &view) || !can_prepare(view)) return;
    const char *effective = launcher_get_effective_rom_path(model);
    if (!effective || !*effective) return;
    std::string path = effective;
    bool same_target = job->has_last_check && job->last_provider == model->mod_provider && job->last_path == path;
    // A check that raised an exception isn't repeated for the same provider and path. Choosing
    // another target or pressing PLAY allows it again.
    if (job->check_error_latched && same_target) return;
    void *handle = nullptr;
    if (!prep_begin_handle(job, &view, &handle)) {
        prep_remember(job, model->mod_provider, path.c_str(), nullptr);
        job->check_error_latched = true;
        show_on_mods_page(model, job->error_text);
        return;
    }
    // An equal handle means this target was already checked. A new handle for the same path runs
    // the check again.
    if (same_target && job->last_handle == handle) return;
    prep_remember(job, model->mod_provider, path.c_str(), handle);
    // Passes false for launch, so a job started here prepares the content without starting the
    // game. Result 2 needs nothing more now, since prep_settle reports how the job ended.
    int r = prep_check(job, &view, path.c_str(), false);
    if (r == 1) model->status_text[0] = 0;
    else if (r == 3) show_on_mods_page(model, job->error_text);
}

// Meant to be called once done is set, as the join would otherwise block the caller until the
// commit returns. The join also has to come before the next prep_spawn, because assigning to a
// std::thread that is still joinable ends the program.
void prep_settle(LaunchPrepJob *job, LauncherModel *model, bool window_closing, bool *close_window) {
    if (job->worker.joinable()) {
        try {
            job->worker.join();
        } catch (const std::system_error &) {
            // Joining from the worker itself; the frame loop never does.
        }
    }
    job->active = false;
    // The order decides which outcome wins: closing comes before a cancel, and a cancel before
    // success. A commit that succeeds after Cancel was pressed is therefore reported as canceled
    // and doesn't launch.
    if (job->quit_pending || window_closing) {
        *close_window = true;
    } else if (job->cancel) {
        set_text(job->error_text, sizeof job->error_text, kPreparationCanceled);
        show_on_mods_page(model, job->error_text);
    } else if (job->success) {
        model->status_text[0] = 0;
        if (job->launch_after_success) model->requested_action = LAUNCHER_ACTION_LAUNCH;
    } else {
        show_on_mods_page(model, job->error_text[0] ? job->error_text : job->message);
    }
}

void prep_destroy(LaunchPrepJob *job) {
    if (!job) return;
    // Only a commit with progress can notice the flag. Either way the join below waits until the
    // commit returns, since the worker still uses the job.
    if (job->commit_with_progress) job->cancel = true;
    if (job->worker.joinable()) {
        try {
            job->worker.join();
        } catch (const std::system_error &) {
        }
    }
    job->path.clear();
}

void draw_prep_modal(const LauncherTheme *theme) {
    LaunchPrepJob *job = g_launch_prep_job;
    if (!job || !theme) return;
    ImGuiViewport *vp = ImGui::GetMainViewport();
    draw_theme_backdrop(vp->Pos.x, vp->Pos.y, vp->Size.x, vp->Size.y);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // Zero height lets the window fit its content, which changes with the provider's text and the
    // Cancel button.
    ImGui::SetNextWindowSize(ImVec2(420.0f, 0.0f));
    const LauncherColor &bg = theme->background;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(bg.r, bg.g, bg.b, bg.a));
    ImGui::Begin("Preparing game##launch_commit", nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Preparing your game...");
    float progress;
    char text[1024];
    {
        // Copies both values under one lock, so they belong to the same report and the worker
        // isn't held up by drawing. The copy reads sizeof text bytes, so progress_text must be at
        // least that large.
        std::lock_guard<std::mutex> hold(job->lock);
        progress = job->progress;
        std::memcpy(text, job->progress_text, sizeof text);
    }
    ImVec2 size(ImGui::GetContentRegionAvail().x, 12.0f);
    if (progress >= 0.0f) {
        ImGui::ProgressBar(progress, size, "");
    } else {
        // No progress known: a segment sweeping across the bar.
        ImVec2 p = ImGui::GetCursorScreenPos();
        ImDrawList *dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(p, ImVec2(p.x + size.x, p.y + size.y), ImGui::GetColorU32(ImGuiCol_FrameBg),
                          ImGui::GetStyle().FrameRounding);
        // phase runs from -0.3 to 1.0 in about 1.6 seconds, and the ends are clamped to the bar:
        // -0.1 fills 0 to 0.2, 0.5 fills 0.5 to 0.8, and 0.9 fills 0.9 to 1.
        float phase = (float)std::fmod(ImGui::GetTime() * 0.8, 1.3) - 0.3f;
        float x0 = p.x + size.x * (phase < 0.0f ? 0.0f : phase);
        float x1 = p.x + size.x * (phase + 0.3f > 1.0f ? 1.0f : phase + 0.3f);
        dl->AddRectFilled(ImVec2(x0, p.y), ImVec2(x1, p.y + size.y), ImGui::GetColorU32(ImGuiCol_PlotHistogram),
                          ImGui::GetStyle().FrameRounding);
        // Drawing through the draw list takes up no layout space, so this reserves the bar's area
        // for the text below.
        ImGui::Dummy(size);
    }
    if (text[0]) ImGui::TextWrapped("%s", str_or_empty(text));
    ImGui::TextWrapped("%s", job->quit_pending ? "Closing when preparation finishes."
                                               : "Checking and preparing your selected content. Please wait.");
    // Cancel is offered only when the commit can react to it. Pressing it just sets the flag; the
    // job ends when the provider returns.
    if (job->commit_with_progress && !job->cancel) {
        if (ImGui::Button("Cancel")) job->cancel = true;
    } else if (job->cancel) {
        ImGui::TextUnformatted("Canceling preparation...");
    }
    ImGui::End();
    ImGui::PopStyleColor();
}
