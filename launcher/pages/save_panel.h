// The save panel's pieces shared with the game card: one memory-card slot
// card, and the password and battery-save rows. draw_save_panel itself is a
// panel of the registry (panels.h).
#pragma once

#include "launcher/core/launcher_model.h"

struct LauncherTheme;

void draw_memcard_slot_card(LauncherModel *model, const LauncherTheme *theme, int slot);
void draw_battery_save_rows(LauncherModel *model, const LauncherTheme *theme);
