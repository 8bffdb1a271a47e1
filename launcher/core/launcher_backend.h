// The launcher's frame loop and what it shares with the frame and the pages
// for one run: the texture set loaded at its start, and the table through
// which the pages above the loop hand it their frame.
#pragma once

#include "launcher/core/launcher_model.h"
#include "launcher/core/platform_window.h"

struct LauncherTheme;
union SDL_Event;

// Pictures of one launcher run; a picture that failed to load has id 0.
struct LauncherTextureSet {
    LauncherTexture box_art, pad, pad_analog, pad_digital, brand, wordmark;
    LauncherTexture carts[5], tpak_empty;
    LauncherTexture verdict_ok, verdict_warn, verdict_bad, verdict_none, memcard;
};

extern LauncherTextureSet g_launcher_textures;

// Runs frames until the model asks for an action or the window closes;
// returns the action (1 launch, 2 quit, 3 relaunch).
int backend_run(PlatformWindow *window, LauncherModel *model, const LauncherTheme *theme);

// PlayStation: while a pad capture of Up, Down, Left or Right waits, the
// capturing player's pad pressing that D-pad direction binds it, once the
// pad has been idle since the capture began. Called once per frame.
void backend_psx_direction_capture(LauncherModel *model);

// Whether ImGui's gamepad navigation may run this frame: only after a pad
// button was pressed in this run, never while the preparation job, a binding
// capture or an automatic mapping run wants the pad's presses, and after
// those listened to the pad, not until every pad is idle. *release_pending
// carries that wait from frame to frame (false at the start).
bool backend_gamepad_nav_allowed(const LauncherModel *model, bool gamepad_used, bool job_active, bool pads_idle,
                                 bool *release_pending);

// What the loop runs of the pages, installed by them at start-up. The table
// and every slot may be null: the loop then draws empty frames and hands
// every event to the UI.
struct LauncherPageOps {
    // One whole launcher frame: header, page body, footer and dialogs.
    void (*draw_frame)(LauncherModel *model, const LauncherTheme *theme, float logical_width, float logical_height);
    // Offered every event before the UI; true when a waiting rebinding took it.
    bool (*take_event)(LauncherModel *model, const SDL_Event *event);
    // When a run begins, with the asset folder, and after its last frame.
    void (*run_begin)(const char *asset_folder);
    void (*run_end)();
};

void backend_set_page_ops(const LauncherPageOps *ops);
