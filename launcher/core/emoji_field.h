// The launcher's text fields over emoji glyph codes. A field's buffer keeps
// plain UTF-8 while ImGui edits and shows its encoded form. ImGui drops
// private-use characters from typed and pasted input, so typed and pasted
// text comes in with U+FFFC in each glyph's place and the field's character
// filter puts the glyph codes back, in their order.
#pragma once

#include <cstddef>

struct ImGuiInputTextCallbackData;

// Every text field of the launcher: ImGui's InputTextWithHint (hint may be
// null) over the encoded form of the buffer, so emoji show as glyphs while
// the text that leaves the field holds the emoji themselves. The field takes
// no character whose plain text would not fit the buffer, so what it shows
// is what the buffer keeps, and takes a grapheme cluster typed whole or not
// at all, so a field cut at its room keeps no part of one. Answers what ImGui answers; the item is the
// field.
bool emoji_input_text(const char *id, const char *hint, char *buffer, size_t size, int flags = 0,
                      int (*callback)(ImGuiInputTextCallbackData *) = nullptr, void *user = nullptr);
// The same over a field whose shown (encoded) text has room for
// `shown_size` bytes, terminator included, while the buffer holds up to
// `size` bytes of plain text (the chat box, whose emoji take more room as
// text than as glyphs).
bool emoji_input_text_shown(const char *id, const char *hint, char *buffer, size_t size, size_t shown_size,
                            int flags = 0, int (*callback)(ImGuiInputTextCallbackData *) = nullptr,
                            void *user = nullptr);

// Typed or pasted text for ImGui's input: encoded, with U+FFFC standing in
// for each glyph code (both are three bytes, so the text keeps its length).
void emoji_input_encode(const char *text, char *buffer, size_t size);
// Whether the field being edited has room for a pasted plain text in
// place of its selection (true outside a field's edit). A paste goes in
// whole or not at all, as ImGui takes one longer than the field.
bool emoji_input_takes(const char *text);
// Drops the glyph codes that no field took (text typed with no field
// active); once per frame, before the frame's input.
void emoji_input_forget();
