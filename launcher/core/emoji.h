// Colour emoji and country flags in launcher texts. Each emoji sequence with
// a picture becomes one private-use glyph code (U+E000 + its index, as glyph
// codes are 16-bit) whose RGBA picture sits in the font atlas; so does each
// character outside such a sequence that ImGui cannot keep (above U+FFFF or
// private-use), with a box where no font here draws it. Pictures come
// from the system's colour emoji font through FreeType, and flags from the
// bundled flag sheet (26 x 26 cells) when it is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text.h"

struct ImFontAtlas;
struct ImFont;
struct LauncherTheme;

constexpr uint32_t kEmojiGlyphBase = 0xE000;
constexpr int kEmojiMaxGlyphs = 1024;

// Length in bytes of the emoji sequence at the start of the text, 0 when
// none.
size_t emoji_sequence_length(const char *text, size_t length);
// The next sequence at or after `start` (joined with U+200D); false when
// none.
bool emoji_find_sequence(const char *text, size_t length, size_t start, size_t *position, size_t *sequence_length);

uint32_t emoji_glyph_for_sequence(const char *bytes, size_t length);
// The encoded form of a text: each sequence with a picture as its glyph
// code; outside them each character above U+FFFF that is a piece of an
// emoji (a regional indicator, a tag, an emoji of its own) as a code of its
// own, drawn as its own picture (a tag as nothing), and so does every other
// character above U+FFFF or in the private-use area (as a box where no font
// here draws it), so no code point typed reaches ImGui as U+FFFD or is
// dropped by it; the rest as it is. Before the first font build
// the text stays as it is.
void encode_emoji_text(const char *text, char *buffer, size_t size);
void decode_emoji_text(const char *text, char *buffer, size_t size);
// Whether the encoded form of the text differs from it: it holds an emoji
// sequence or a character that takes a code of its own.
bool emoji_text_needs_encoding(const char *text);
// Bytes of the whole decoded text, without the terminator.
size_t decode_emoji_text_length(const char *text);
// Whether the code stands for a listed sequence.
bool emoji_is_glyph_code(uint32_t code);
// Bytes of one character's plain text: its sequence for a glyph code, else
// the character's own UTF-8 bytes.
size_t emoji_plain_bytes(uint32_t code);

// Text-input callback for edited buffers (every launcher field calls it on
// each edit, emoji_field.h): re-encodes the whole text so a typed or pasted
// emoji, or the last piece of a sequence typed over several frames, becomes
// its glyph, keeping the cursor right after it.
struct ImGuiInputTextCallbackData;
int emoji_input_edit_callback(ImGuiInputTextCallbackData *data);

// Font atlas glue, called by the font build.
void emoji_add_atlas_glyphs(ImFontAtlas *atlas, ImFont *font, float size);
void emoji_copy_atlas_pictures(ImFontAtlas *atlas);

struct EmojiPicture {
    int width = 0, height = 0;
    uint8_t *rgba = nullptr;
};
bool emoji_rasterize(const char *bytes, size_t length, int size, EmojiPicture *out);
void emoji_raster_free(EmojiPicture *picture);
bool emoji_backend_available();
const char *emoji_backend_name();

bool flag_atlas_load(const char *path);
bool flag_atlas_loaded();
void flag_atlas_unload();
bool flag_atlas_has(char first, char second);
bool flag_atlas_render(char first, char second, int height, EmojiPicture *out);
// Two letters from one flag (8 bytes: two regional indicators).
bool flag_parse(const char *bytes, size_t length, char *first, char *second);

void draw_country_flag(const LauncherTheme *theme, const char *code);

// Forgets every glyph; the size stands in for the first font build (tests).
void emoji_reset_for_test();
void emoji_set_size_for_test(int size);
