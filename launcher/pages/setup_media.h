// What the setup wizard and the game and system pages share for the medium
// and the BIOS: the rows of a multi-disc set with a Browse button per disc
// and a search for the missing ones, the disc verdict with its checklist,
// and the requests that ask the player for a ROM or a BIOS file.
#pragma once

#include "launcher/core/launcher_model.h"

struct LauncherTheme;

// "%d of %d located", one row per disc (in-wizard file requests) and
// "Find other discs", which reports in the model's job status.
void draw_setup_disc_rows(LauncherModel *model, const LauncherTheme *theme, const char *const *patterns, int count,
                          const char *description, const char *hint);
// The disc verdict centred in `width`, the disc chooser of a set, and the
// Serial / Region / ISO header / SBI File (and Tracks) checklist.
void draw_disc_selection_checklist(LauncherModel *model, const LauncherTheme *theme, float width);
// "Select <media noun>" with the descriptor's game-file patterns, else the
// console profile's; not in the wizard.
void pick_rom_file(LauncherModel *model);
// The BIOS request (title null or empty: "Select BIOS file"): the model's
// BIOS patterns, else "*.bin" and "*.rom"; it starts at the current BIOS and
// hands the chosen file to the BIOS selection.
void pick_bios_file(LauncherModel *model, const char *title, bool in_wizard);
