// The lobby room's settings and mods panels: the room address and match
// settings of the "Lobby Settings" modal, the "Lobby Mods" dialog, the
// "Mod files needed" modal and the download icon button they share.
#pragma once

#include "launcher/core/launcher_model.h"
#include "launcher/netplay/netplay_provider.h"

struct LauncherTheme;

void draw_lobby_room_address(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider);
void draw_lobby_match_settings(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                               bool is_host);
// The footer's Settings / Room Info button: the host's match settings read
// the provider again on the next draw.
void lobby_match_settings_reread();

void draw_lobby_mods_dialog(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                            bool is_host);
void draw_lobby_mod_files_modal(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                                bool is_host);
bool download_icon_button(const char *id, float size, bool enabled, const LauncherTheme *theme,
                          const char *tooltip);
