// The panel registry: which panel ids the profiles' dashboard, settings and
// controller lists may name, with each panel's visibility test and draw
// function, and the values the dashboard shares with the game card.
#pragma once

#include "launcher/core/launcher_model.h"

struct LauncherTheme;

struct LauncherPanel {
    const char *id;
    int page;    // 0 dashboard, 1 settings, 2 controller page (recorded only)
    int column;  // read by the settings page for its right column
    int (*visible)(const LauncherModel *model);
    void (*draw)(LauncherModel *model, const LauncherTheme *theme);
};

// Twelve rows, ended by a row whose id is null.
extern const LauncherPanel launcher_panels[];

// The row for `id` when `ids` (null-terminated) lists it and its test
// passes; else null.
const LauncherPanel *find_panel(const char *const *ids, const char *id, const LauncherModel *model);

int identity_panel_visible(const LauncherModel *model);
int save_panel_visible(const LauncherModel *model);
int tpak_panel_visible(const LauncherModel *model);
int input_panel_visible(const LauncherModel *model);
int system_panel_visible(const LauncherModel *model);
int solar_panel_visible(const LauncherModel *model);

void draw_game_panel(LauncherModel *model, const LauncherTheme *theme);
void draw_identity_panel(LauncherModel *model, const LauncherTheme *theme);
// Panels whose pages other parts of the launcher draw.
void draw_controller_panel(LauncherModel *model, const LauncherTheme *theme);
void draw_save_panel(LauncherModel *model, const LauncherTheme *theme);
void draw_tpak_panel(LauncherModel *model, const LauncherTheme *theme);
void draw_video_panel(LauncherModel *model, const LauncherTheme *theme);
void draw_audio_panel(LauncherModel *model, const LauncherTheme *theme);
void draw_input_panel(LauncherModel *model, const LauncherTheme *theme);
void draw_system_panel(LauncherModel *model, const LauncherTheme *theme);
void draw_solar_panel(LauncherModel *model, const LauncherTheme *theme);
void draw_hotkeys_panel(LauncherModel *model, const LauncherTheme *theme);

// Shared with the game card and the save panel for the frame being drawn.
extern float dashboard_height;
extern bool game_card_fill;
extern bool save_grid_compact;

// The game card: box art, status, facts and the file choice.
void draw_game_card(LauncherModel *model, const LauncherTheme *theme, bool fill);
