// Text crossing between SDL and the launcher's fields. ImGui keeps 16-bit
// characters, so an emoji typed or pasted reaches it as its glyph code, and
// what ImGui copies out goes to the clipboard as the emoji itself. The
// codes themselves belong to the emoji module.
#pragma once

#include <SDL.h>

#include <vector>

// The events waiting in SDL's queue, in their order, appended to `events`.
// Each run of text events is joined and encoded as one text, so an emoji
// sequence that SDL cut between two events (SDL 2's holds 31 bytes) stays
// whole, and then cut again into text events on whole characters. Nothing
// is held back: every piece of a sequence typed a piece at a time reaches
// the field at once as a character of its own, and the field's next edit
// joins the pieces into the sequence's glyph (emoji_input_edit_callback).
void text_input_poll_events(std::vector<SDL_Event> *events);
// Routes the current ImGui context's clipboard through SDL with the
// conversion both ways (after the SDL back end is set up).
void text_input_use_clipboard();
