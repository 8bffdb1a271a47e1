// FreeType and HarfBuzz, loaded when the launcher first rasterises a glyph
// itself (colour emoji, the full Japanese font's coverage check) instead of
// at program start: a start that never opens the launcher never needs them.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

// The entry points the launcher calls, each named after the library call it
// holds.
struct FontLibs {
    decltype(&::FT_Init_FreeType) FT_Init_FreeType;
    decltype(&::FT_Done_FreeType) FT_Done_FreeType;
    decltype(&::FT_New_Face) FT_New_Face;
    decltype(&::FT_Done_Face) FT_Done_Face;
    decltype(&::FT_Select_Size) FT_Select_Size;
    decltype(&::FT_Load_Glyph) FT_Load_Glyph;
    decltype(&::FT_Get_Char_Index) FT_Get_Char_Index;
    decltype(&::hb_buffer_create) hb_buffer_create;
    decltype(&::hb_buffer_add_utf8) hb_buffer_add_utf8;
    decltype(&::hb_buffer_guess_segment_properties) hb_buffer_guess_segment_properties;
    decltype(&::hb_shape) hb_shape;
    decltype(&::hb_buffer_get_glyph_infos) hb_buffer_get_glyph_infos;
    decltype(&::hb_buffer_destroy) hb_buffer_destroy;
    decltype(&::hb_ft_font_create_referenced) hb_ft_font_create_referenced;
};

// Both libraries, loaded on the first call; null (said once on standard
// error) when either cannot be loaded or lacks a call, and the glyphs that
// need them are then left out as when their font is missing.
const FontLibs *font_libs(void);
