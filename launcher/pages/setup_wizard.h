// The "First-run setup" wizard (build tools, then BIOS and medium with the
// generate-and-rebuild block) and the "Setup progress" overlay that replaces
// it while a setup job runs. The launcher frame calls draw_setup_wizard
// every frame; it polls the job first.
#pragma once

#include <cstddef>

#include "launcher/core/launcher_model.h"

struct LauncherTheme;

// Draws the wizard or the busy overlay, only with a setup host and while
// the wizard is open or a job is busy.
void draw_setup_wizard(LauncherModel *model, const LauncherTheme *theme);
// The "Setup progress" modal.
void draw_setup_busy_overlay(LauncherModel *model, const LauncherTheme *theme);
// The console kind that picks the wizard's wording, from a system name
// (letter case ignored): 1 PlayStation, 2 Game Boy Advance, 3 Super
// Nintendo, 0 any other or none.
int system_kind_from_name(const char *name);
// The text as it fits two lines at the wrap width: whole, or its longest
// prefix ending on a character boundary with "…" appended. Needs a frame.
const char *setup_status_two_lines(const char *text, float wrap_width, char *out, size_t size);
