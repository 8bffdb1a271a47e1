// Stand-ins for the page bodies that later launcher pages provide: each
// draws nothing, so the frame, header and footer around them still work.
#include "launcher/pages/pages.h"

void draw_dashboard(LauncherModel *, const LauncherTheme *, float) {}
void draw_settings_page(LauncherModel *, const LauncherTheme *) {}
void draw_controller_config_panel(LauncherModel *, const LauncherTheme *) {}
void draw_mods_page(LauncherModel *, const LauncherTheme *) {}
void draw_assist_tools_page(LauncherModel *, const LauncherTheme *) {}
void draw_lobby_browser(LauncherModel *, const LauncherTheme *) {}
void draw_lobby_room_page(LauncherModel *, const LauncherTheme *) {}
void draw_netplay_mode_page(LauncherModel *, const LauncherTheme *) {}
void draw_signin_page(LauncherModel *, const LauncherTheme *) {}
