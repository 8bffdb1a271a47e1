// The controller configuration page (LauncherPage 2); its generic "Auto Map
// All" run keeps its state with the binding capture (binding_capture.h).
#pragma once

#include "launcher/core/launcher_model.h"

struct LauncherTheme;

void draw_controller_config_page(LauncherModel *model, const LauncherTheme *theme);
