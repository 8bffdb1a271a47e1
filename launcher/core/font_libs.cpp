// Loads libfreetype and libharfbuzz by their sonames and resolves the calls
// of FontLibs once per process; the libraries stay loaded from then on.
#include "launcher/core/font_libs.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

struct FontLibsState {
    bool tried = false;
    bool ok = false;
    FontLibs libs{};
} g_font_libs;

template <typename F> void resolve(void *library, const char *name, F *slot) {
    *slot = library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
    if (!*slot) g_font_libs.ok = false;
}

}  // namespace

const FontLibs *font_libs(void) {
    if (g_font_libs.tried) return g_font_libs.ok ? &g_font_libs.libs : nullptr;
    g_font_libs.tried = true;
    void *freetype = dlopen("libfreetype.so.6", RTLD_NOW | RTLD_LOCAL);
    void *harfbuzz = freetype ? dlopen("libharfbuzz.so.0", RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!freetype || !harfbuzz) {
        std::fprintf(stderr, "[launcher] cannot load FreeType and HarfBuzz (%s); colour emoji and extra glyphs are left out\n",
                     dlerror());
        return nullptr;
    }
    FontLibs &l = g_font_libs.libs;
    g_font_libs.ok = true;
#define FONT_LIB_CALL(lib, name) resolve(lib, #name, &l.name)
    FONT_LIB_CALL(freetype, FT_Init_FreeType);
    FONT_LIB_CALL(freetype, FT_Done_FreeType);
    FONT_LIB_CALL(freetype, FT_New_Face);
    FONT_LIB_CALL(freetype, FT_Done_Face);
    FONT_LIB_CALL(freetype, FT_Select_Size);
    FONT_LIB_CALL(freetype, FT_Load_Glyph);
    FONT_LIB_CALL(freetype, FT_Get_Char_Index);
    FONT_LIB_CALL(harfbuzz, hb_buffer_create);
    FONT_LIB_CALL(harfbuzz, hb_buffer_add_utf8);
    FONT_LIB_CALL(harfbuzz, hb_buffer_guess_segment_properties);
    FONT_LIB_CALL(harfbuzz, hb_shape);
    FONT_LIB_CALL(harfbuzz, hb_buffer_get_glyph_infos);
    FONT_LIB_CALL(harfbuzz, hb_buffer_destroy);
    FONT_LIB_CALL(harfbuzz, hb_ft_font_create_referenced);
#undef FONT_LIB_CALL
    if (!g_font_libs.ok)
        std::fprintf(stderr, "[launcher] FreeType or HarfBuzz lacks a call the launcher uses; colour emoji and extra "
                             "glyphs are left out\n");
    return g_font_libs.ok ? &l : nullptr;
}
