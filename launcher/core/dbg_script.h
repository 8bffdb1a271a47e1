// The launcher's debug script: QZL_SCRIPT holds commands separated by ';'
// that the frame loop runs one per frame (page switches, synthetic input,
// window size, waits for frames, PNG screenshots), so the launcher can be
// driven without a person. Progress lines are tagged "[dbg]".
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
// Commands a test build adds to the script (a wait for a file, a bare
// pointer movement), which the shipped program does not know: `run`
// answers whether `cmd` is one of them and runs it, with or without a
// model. Setting `*hold` keeps the script at the command, which is asked
// again on the next frames with `again` set until it lets go.
using DbgTestCommand = bool (*)(PlatformWindow *window, const char *cmd, bool again, bool *hold);
void dbg_script_set_test_commands(DbgTestCommand run);
// A pointer movement to (x, y) in the window, as "click:" makes first.
void dbg_push_pointer_move(PlatformWindow *window, float x, float y);
void dbg_push_key(PlatformWindow *window, int key_code);
bool dbg_screenshot_png(const char *path, int width, int height);
// True while a script drives the launcher: it counts frames, so the loop
// then runs them back to back without pacing.
bool dbg_script_running();
// The page names that "view:" knows, in its order; null past the end.
const char *dbg_script_view_name(int index);
// Forgets the script (tests).
void dbg_script_reset_for_test();
