// The launcher frame and the page bodies, footer and dialogs it draws; each
// is an immediate-mode function over the model and the theme. The pages
// install the frame in the core's frame loop; the netplay client above them
// installs its pages, rows and dialogs here.
#pragma once

#include <cstddef>

#include "launcher/core/launcher_model.h"

struct LauncherTheme;

void draw_launcher_frame(LauncherModel *model, const LauncherTheme *theme, float logical_width, float logical_height);
void draw_dashboard(LauncherModel *model, const LauncherTheme *theme, float logical_width);
void draw_settings_page(LauncherModel *model, const LauncherTheme *theme);
void draw_controller_config_panel(LauncherModel *model, const LauncherTheme *theme);
void draw_mods_page(LauncherModel *model, const LauncherTheme *theme);
void draw_assist_tools_page(LauncherModel *model, const LauncherTheme *theme);
void draw_launcher_footer(LauncherModel *model, const LauncherTheme *theme, float height);
// Why PLAY is disabled, written into out: 0 for one line, 1 for the status
// line and the verdict detail on a second line.
int launcher_play_disabled_reason(LauncherModel *model, char *out, size_t size);

// The netplay client's part of the frame and the footer. The table and every
// slot may be null; the frame then draws none of it.
struct LauncherNetplayPages {
    // When a launcher run begins: loads what the client keeps from the asset
    // folder (the moderation list).
    void (*run_begin)(const char *asset_folder);
    // Each frame first: the lobby room's page while in a lobby, never after.
    void (*lobby_guard)(LauncherModel *model);
    // The bodies of the lobby browser, the lobby room, the mode choice and
    // the sign-in page.
    void (*draw_lobby_browser)(LauncherModel *model, const LauncherTheme *theme);
    void (*draw_lobby_room)(LauncherModel *model, const LauncherTheme *theme);
    void (*draw_mode_page)(LauncherModel *model, const LauncherTheme *theme);
    void (*draw_signin_page)(LauncherModel *model, const LauncherTheme *theme);
    // The header's player-name button; the footer rows of the lobby browser
    // and of the lobby room.
    void (*draw_name_button)(LauncherModel *model, float x, float y);
    void (*draw_browser_footer)(LauncherModel *model, const LauncherTheme *theme, float x0, float width, float top);
    void (*draw_room_footer)(LauncherModel *model, const LauncherTheme *theme, float x, float y, float height,
                             float width);
    // The client's dialogs, drawn every frame while their flags are set.
    void (*draw_dialogs)(LauncherModel *model, const LauncherTheme *theme);
};

// Hands the frame loop the pages' frame, their event handler and their
// per-run work.
void launcher_pages_install();
void launcher_pages_set_netplay(const LauncherNetplayPages *netplay);
// The installed table, or null.
const LauncherNetplayPages *launcher_pages_netplay();
