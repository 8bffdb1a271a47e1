// The controller configuration page (LauncherPage 2) and the state of its
// generic "Auto Map All" run, which survives page switches.
#pragma once

#include "launcher/core/launcher_model.h"

struct LauncherTheme;

// The next grid index and the player the run is for; both -1 when idle.
struct GenericAutoMap {
    int next;
    int player;
};
extern GenericAutoMap g_generic_automap;

void draw_controller_config_page(LauncherModel *model, const LauncherTheme *theme);
