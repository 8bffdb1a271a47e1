// The launcher's debug script: QZL_SCRIPT holds commands separated by ';'
// that the frame loop runs one per frame (page switches, synthetic input,
// window size, waits for frames or for a file, PNG screenshots), so the launcher can be driven
// without a person. Progress lines are tagged "[dbg]".
#pragma once

#include "launcher/core/launcher_model.h"
#include "launcher/core/platform_window.h"

// The joystick instance that the script's gamepad events name; no real
// device uses it, so a host can tell them from real input.
const int kDbgPadInstance = 42;

// Reads QZL_SCRIPT; once per backend start.
void dbg_script_load();
// One command; true when the script is done (the model then quits).
bool dbg_script_step(PlatformWindow *window, LauncherModel *model);
// The same without a model: only window commands run, others wait.
bool dbg_script_step_window(PlatformWindow *window);
void dbg_push_key(PlatformWindow *window, int key_code);
bool dbg_screenshot_png(const char *path, int width, int height);
// True while a script drives the launcher: it counts frames, so the loop
// then runs them back to back without pacing.
bool dbg_script_running();
// The page names that "view:" knows, in its order; null past the end.
const char *dbg_script_view_name(int index);
// Forgets the script (tests).
void dbg_script_reset_for_test();
