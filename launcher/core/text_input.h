// Text crossing between SDL and the launcher's fields. ImGui keeps 16-bit
// characters, so an emoji typed or pasted reaches it as its glyph code, and
// what ImGui copies out goes to the clipboard as the emoji itself. The
// codes themselves belong to the emoji module.
#pragma once

union SDL_Event;

// A text event's text becomes its encoded form; other events pass as they are.
void text_input_encode_event(SDL_Event *event);
// Routes the current ImGui context's clipboard through SDL with the
// conversion both ways (after the SDL back end is set up).
void text_input_use_clipboard();
