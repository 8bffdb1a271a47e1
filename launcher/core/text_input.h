// Text and keys crossing between SDL and the launcher's fields. ImGui keeps
// 16-bit characters, so an emoji typed or pasted reaches it as its glyph
// code, and what ImGui copies out goes to the clipboard as the emoji itself.
// The codes themselves belong to the emoji module.
#pragma once

#include <SDL.h>

#include <deque>
#include <vector>

// Events that came from SDL and wait for a frame that takes them, in their
// order (kept by the frame loop from frame to frame).
using TextInputWaiting = std::deque<SDL_Event>;

// Moves SDL's queue behind `waiting` and appends to `events` what this frame
// takes of it, in order. ImGui reads keys as a state once a frame and takes
// a frame's typed text before its keys, so a frame takes one step: one text
// (a run of text events with nothing between them), one key press or one
// mouse press, with the other events around it (a key let go that was not
// pressed or let go in the same frame); whatever follows waits for the next
// frame, however many events one pump brought. The run is joined and
// encoded as one text, so that a sequence SDL cut between two events (SDL
// 2's holds 31 bytes) stays whole, its glyph codes queued for the fields'
// filter (emoji_field.h) for this frame only. Nothing is held back: every
// piece of a sequence typed a piece at a time reaches the field as a
// character of its own, and the field's next edit joins the pieces into the
// sequence's glyph.
void text_input_take_frame(TextInputWaiting *waiting, std::vector<SDL_Event> *events);
// Whether a step still waits for a frame (the debug script's next command
// waits for it, as each command's events reach the frames after it).
bool text_input_steps_waiting(const TextInputWaiting &waiting);
// Hands one event to ImGui's SDL back end; a key event's modifiers are its
// own, not SDL's state after the whole pump.
void text_input_process_event(const SDL_Event &event);
// Routes the current ImGui context's clipboard through SDL with the
// conversion both ways (after the SDL back end is set up).
void text_input_use_clipboard();
