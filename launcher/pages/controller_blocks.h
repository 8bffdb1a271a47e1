// The controller page's optional blocks: motion (player 1), the 3D-camera
// keys of an enabled camera mod (player 1) and the NES Zapper switches.
#pragma once

#include "launcher/core/launcher_model.h"

struct LauncherTheme;

void draw_motion_block(LauncherModel *model, const LauncherTheme *theme, int player);
void draw_camera_block(LauncherModel *model, const LauncherTheme *theme, int player);
void draw_zapper_block(LauncherModel *model, const LauncherTheme *theme);
