// The controller page's optional blocks: motion (player 1), the 3D-camera
// keys of an enabled camera mod (player 1), the NES Zapper switches, the
// host or assist shortcuts, and the PlayStation's own bindings tables.
#pragma once

#include "launcher/core/launcher_model.h"

struct LauncherTheme;

void draw_motion_block(LauncherModel *model, const LauncherTheme *theme, int player);
void draw_camera_block(LauncherModel *model, const LauncherTheme *theme, int player);
void draw_zapper_block(LauncherModel *model, const LauncherTheme *theme);
// The shortcuts table with the fast-forward block, and the "cfg_assist_binds"
// box around it when the descriptor names assist entries.
void draw_assist_shortcuts_bindings(LauncherModel *model, const LauncherTheme *theme);
void draw_assist_shortcuts_block(LauncherModel *model, const LauncherTheme *theme);
// The PlayStation pad or key table with its wizard buttons (psx_bindings.cpp).
void draw_psx_bindings(LauncherModel *model, const LauncherTheme *theme, int player);
