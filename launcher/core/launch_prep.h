// Launch preparation: applying the chosen mods to the selected ROM before
// the game starts. A provider that declares preparation support has its
// work run on one worker thread while the launcher shows the "Preparing your
// game..." modal with a progress bar and Cancel; any other provider commits
// at once on the launcher thread. The automatic check starts a background
// preparation when the provider says the current selection needs one.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/core/mod_view.h"

struct LauncherTheme;

struct LaunchPrepJob {
    std::thread worker;
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};
    std::mutex lock;  // guards progress and progress_text
    float progress = -1.0f;
    char progress_text[1024] = "";
    bool active = false;
    bool start_requested = false;
    bool success = false;
    int (*commit)(void *, const char *) = nullptr;
    int (*commit_with_progress)(void *, const char *, PrepProgressFn, void *) = nullptr;
    const char *(*error_text_of)(void *) = nullptr;
    void *context = nullptr;
    std::string path;
    char message[1024] = "";
    const ModProvider *last_provider = nullptr;
    std::string last_path;
    void *last_handle = nullptr;
    bool has_last_check = false;
    bool launch_after_success = false;
    bool check_error_latched = false;
    char error_text[1024] = "";
    bool quit_pending = false;
};

// The job of the running frame loop (null outside one): the frame loop sets
// it at its start and clears it before the job is destroyed.
void launch_prep_set_job(LaunchPrepJob *job);

extern const char kModOperationFailed[];      // "The mod operation failed."
extern const char kPreparationCanceled[];     // "Preparation canceled."

// PLAY: apply the mods and request the launch, through the job when the
// provider declares preparation support.
void start_launch_preparation(LauncherModel *model);
bool prep_start(LaunchPrepJob *job, int (*commit)(void *, const char *), const char *(*error)(void *), void *context,
                const char *path, int (*commit_with_progress)(void *, const char *, PrepProgressFn, void *));
void prep_spawn(LaunchPrepJob *job);
void prep_worker(LaunchPrepJob *job);
int prep_progress(void *job, float fraction, const char *text);
// 1 ready, 2 job started, 3 error (text in error_text).
int prep_check(LaunchPrepJob *job, const ModProviderView *view, const char *path, bool launch);
bool prep_begin_handle(LaunchPrepJob *job, const ModProviderView *view, void **handle);
bool prep_remember(LaunchPrepJob *job, const ModProvider *provider, const char *path, void *handle);
// The automatic check, run after a frame's drawing when nothing else goes on.
void prep_auto_check(LaunchPrepJob *job, LauncherModel *model);
// Ends a finished job: joins the worker and settles its result. Sets
// *close_window when the window is to close.
void prep_settle(LaunchPrepJob *job, LauncherModel *model, bool window_closing, bool *close_window);
void prep_destroy(LaunchPrepJob *job);
void draw_prep_modal(const LauncherTheme *theme);

// The synchronous path: commit for the effective ROM path, then the BIOS of
// disc systems; false with the reason in the model's status_text.
bool launch_apply_mods(LauncherModel *model);
