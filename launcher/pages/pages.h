// The page bodies, footer and dialogs that the launcher frame draws; each is
// an immediate-mode function over the model and the theme.
#pragma once

#include <cstddef>

#include "launcher/core/launcher_model.h"

struct LauncherTheme;

void draw_dashboard(LauncherModel *model, const LauncherTheme *theme, float logical_width);
void draw_settings_page(LauncherModel *model, const LauncherTheme *theme);
void draw_controller_config_panel(LauncherModel *model, const LauncherTheme *theme);
void draw_mods_page(LauncherModel *model, const LauncherTheme *theme);
void draw_assist_tools_page(LauncherModel *model, const LauncherTheme *theme);
void draw_lobby_browser(LauncherModel *model, const LauncherTheme *theme);
void draw_lobby_room_page(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_mode_page(LauncherModel *model, const LauncherTheme *theme);
void draw_signin_page(LauncherModel *model, const LauncherTheme *theme);
void draw_launcher_footer(LauncherModel *model, const LauncherTheme *theme, float height);
// Why PLAY is disabled, written into out: 0 for one line, 1 for the status
// line and the verdict detail on a second line.
int launcher_play_disabled_reason(LauncherModel *model, char *out, size_t size);
