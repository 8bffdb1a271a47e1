// Small drawing helpers the netplay pages and dialogs share: a line of
// text in a theme colour and the centred modal every dialog opens as.
#pragma once

#include "launcher/core/ui_support.h"

// Peers' texts pass through here too: drawn unformatted, never a format.
void text_colored(const LauncherColor &c, const char *text);
// Opens `title` when `open` and no popup of that name is up; true while the
// modal is drawn this frame (end it with end_modal).
bool begin_centered_modal(const char *title, bool open, float width);
// Closes the modal when it should no longer be open, then ends it.
void end_modal(bool still_open);
