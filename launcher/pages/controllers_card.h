// The dashboard's controllers card: the player tabs, one player's slot
// panel (picture, analog/D-Pad choice, input source, "Configure") and the
// controller accessory beside it; the accessory grid panel; and the pieces
// the controller page reuses.
#pragma once

#include <cstddef>

#include "launcher/core/launcher_model.h"

struct LauncherTheme;

typedef void (*AccessoryCardDraw)(LauncherModel *model, const LauncherTheme *theme, int slot);

struct AccessoryKind {
    int kind;
    const char *label;
    AccessoryCardDraw card;  // null: no card
};

// 0 "None", 1 "Transfer Pak".
extern const AccessoryKind accessory_kinds[2];
// The kind row of an accessory slot (row 0 for anything unknown).
const AccessoryKind *accessory_kind_of_slot(const LauncherModel *model, int slot);

// The selected player tab (0-based), process-wide; the card puts a tab
// beyond the active players back on the first.
int controllers_selected_player(void);
void controllers_select_player(int player);

void draw_controllers_card(LauncherModel *model, const LauncherTheme *theme);
void draw_player_tabs(LauncherModel *model, const LauncherTheme *theme, int players);
void draw_player_slot_panel(LauncherModel *model, const LauncherTheme *theme, int player, float width);
// The slot panel's title: "PLAYER n", or for player 1 in netplay the local
// seat (asked of the lobby provider) from 1 and "NETPLAY".
void player_slot_title(const LauncherModel *model, int player, char *out, size_t size);
void draw_stick_mode_combo(LauncherModel *model, const LauncherTheme *theme, int player, float width);
void draw_pak_kind_combo(LauncherModel *model, int slot, float width);
void draw_player_pak_child(LauncherModel *model, const LauncherTheme *theme, int slot, float width);
void draw_tpak_cartridge_card(LauncherModel *model, const LauncherTheme *theme, int slot);
// The input-source list of a player's combo.
void draw_controller_device_combo(LauncherModel *model, int player);
