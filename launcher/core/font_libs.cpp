// Loads libfreetype and libharfbuzz by their sonames and resolves the calls
// of FontLibs once per process; the libraries stay loaded from then on.
#include "launcher/core/font_libs.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

// Keeps the one process-wide table of library calls and whether it is usable. font_libs opens both
// libraries, then lets resolve fill the table entry by entry; a single missing entry makes the
// whole table unusable, so callers get every call or null.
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
    // Set before loading, so a failure is remembered too: later calls return null without another
    // attempt or message.
    g_font_libs.tried = true;
    void *freetype = dlopen("libfreetype.so.6", RTLD_NOW | RTLD_LOCAL);
    void *harfbuzz = freetype ? dlopen("libharfbuzz.so.0", RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!freetype || !harfbuzz) {
        std::fprintf(stderr, "[launcher] cannot load FreeType and HarfBuzz (%s); colour emoji and extra glyphs are left out\n",
                     dlerror());
        return nullptr;
    }
    FontLibs &l = g_font_libs.libs;
    // Starts as true because resolve can only clear it.
    g_font_libs.ok = true;
// Each list entry becomes one look-up, for example resolve(freetype, "FT_New_Face",
// &l.FT_New_Face).
#define X(library, name) resolve(library, #name, &l.name);
    FONT_LIB_CALLS(X)
#undef X
    if (!g_font_libs.ok)
        std::fprintf(stderr, "[launcher] FreeType or HarfBuzz lacks a call the launcher uses; colour emoji and extra "
                             "glyphs are left out\n");
    return g_font_libs.ok ? &l : nullptr;
}
