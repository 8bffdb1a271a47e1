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
// whole, and then cut again into text events on whole characters. An end
// that a later piece may complete into one sequence, and that ImGui could
// not keep alone, waits for it across the keys and pointer movement in
// between; what ends the field's input (Return, Tab, Escape, a click, the
// field closing or losing the keyboard) lets it go first, without the
// characters ImGui cannot keep.
void text_input_poll_events(std::vector<SDL_Event> *events);
// Routes the current ImGui context's clipboard through SDL with the
// conversion both ways (after the SDL back end is set up).
void text_input_use_clipboard();
