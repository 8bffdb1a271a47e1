// FreeType and HarfBuzz, loaded when the launcher first rasterises a glyph
// itself (colour emoji, the full Japanese font's coverage check) instead of
// at program start: a start that never opens the launcher never needs them.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

// The entry points the launcher calls, each with the library that holds it
// and named after its call; one list makes both the fields and their look-ups.
#define FONT_LIB_CALLS(X)                           \
    X(freetype, FT_Init_FreeType)                   \
    X(freetype, FT_Done_FreeType)                   \
    X(freetype, FT_New_Face)                        \
    X(freetype, FT_Done_Face)                       \
    X(freetype, FT_Select_Size)                     \
    X(freetype, FT_Load_Glyph)                      \
    X(freetype, FT_Get_Char_Index)                  \
    X(harfbuzz, hb_buffer_create)                   \
    X(harfbuzz, hb_buffer_add_utf8)                 \
    X(harfbuzz, hb_buffer_guess_segment_properties) \
    X(harfbuzz, hb_shape)                           \
    X(harfbuzz, hb_buffer_get_glyph_infos)          \
    X(harfbuzz, hb_buffer_destroy)                  \
    X(harfbuzz, hb_ft_font_create_referenced)

struct FontLibs {
#define X(library, name) decltype(&::name) name;
    FONT_LIB_CALLS(X)
#undef X
};

// Both libraries, loaded on the first call; null (said once on standard
// error) when either cannot be loaded or lacks a call, and the glyphs that
// need them are then left out as when their font is missing.
const FontLibs *font_libs(void);
