// The lobby room's settings and mods panels: the room address and match
// settings of the "Lobby Settings" modal, the "Lobby Mods" dialog, the
// "Mod files needed" modal and the download icon button they share.
#pragma once

#include <vector>

#include "launcher/core/launcher_model.h"
#include "launcher/core/netplay_provider.h"
#include "launcher/pages/mods_pages.h"

struct LauncherTheme;

void draw_lobby_room_address(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider);
void draw_lobby_match_settings(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                               bool is_host);
// The footer's Settings / Room Info button: the host's match settings read
// the provider again on the next draw.
void lobby_match_settings_reread();

// A LAN room's "host:port" split for the room panel: the host is what
// stands before the last ':' (at most 63 bytes), the port what follows it
// (at most 15 bytes), "7777" when there is no ':'.
struct LobbyRoomAddress {
    char host[64];
    char port[16];
};
LobbyRoomAddress lobby_room_address_split(const char *room_address);

void draw_lobby_mods_dialog(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                            bool is_host);
void draw_lobby_mod_files_modal(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                                bool is_host);
bool download_icon_button(const char *id, float size, bool enabled, const LauncherTheme *theme, const char *tooltip);

// The lobby's mod plan read from the provider (id, name, installed flag and
// the features whose file slots it needs), as the mods pages' lists take
// it; empty without mod_plan_count and get_mod_plan.
std::vector<LobbyModPlanItem> lobby_mod_plan_items(const NetplayProvider *provider);
