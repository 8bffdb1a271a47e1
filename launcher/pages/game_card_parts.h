// The game card's cover, status block and notices, and the BIOS row of the
// settings page's System section. The card itself (game_card.cpp) places
// them around its facts table and file choice.
#pragma once

#include "launcher/core/launcher_model.h"

struct LauncherTheme;

// The height the cover gets once the card's other content is placed.
float game_card_cover_height(LauncherModel *model, float card_width);
void draw_game_card_cover(LauncherModel *model, float card_width);
void draw_game_card_status(LauncherModel *model, const LauncherTheme *theme, float card_width);
void draw_game_card_notices(LauncherModel *model, const LauncherTheme *theme, float card_width);
void draw_bios_autofind_row(LauncherModel *model, const LauncherTheme *theme);
