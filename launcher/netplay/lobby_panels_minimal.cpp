// Stand-ins for the lobby room's settings and mods panels: each draws
// nothing, so the room page links and runs around them.
#include "launcher/netplay/lobby_panels.h"

void draw_lobby_room_address(LauncherModel *, const LauncherTheme *, const NetplayProvider *) {}
void draw_lobby_match_settings(LauncherModel *, const LauncherTheme *, const NetplayProvider *, bool) {}
void lobby_match_settings_reread() {}
void draw_lobby_mods_dialog(LauncherModel *, const LauncherTheme *, const NetplayProvider *, bool) {}
void draw_lobby_mod_files_modal(LauncherModel *, const LauncherTheme *, const NetplayProvider *, bool) {}
bool download_icon_button(const char *, float, bool, const LauncherTheme *, const char *) { return false; }
