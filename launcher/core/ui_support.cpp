// Theme, backdrop, fonts and display metrics of the launcher. ImGui 1.86
// keeps 16-bit glyph codes, so font ranges above U+FFFF are left out and the
// fonts are rasterised at size x scale with a global font scale of 1/scale
// (sharp text on scaled displays, layout in logical units).
#include "launcher/core/ui_support.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>


#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "launcher/core/emoji.h"
#include "launcher/core/font_libs.h"
#include "launcher/core/platform_window.h"

namespace {

// Provides the launcher's colours, fonts, backdrop and display scaling on top of ImGui. Texts
// about to be drawn pass through str_or_empty or ui_note_glyphs, which record characters the font
// atlas lacks and mark the fonts dirty; ui_rebuild_fonts then merges them, uploads the texture and
// applies the theme's style. Rebuild between frames, because ImGui locks the atlas while a frame
// is being built. The state sits in unlocked globals, so these calls belong on the thread that
// runs ImGui.
const LauncherTheme *g_theme = nullptr;
// Raised by note_text_glyphs and ui_mark_fonts_dirty, and lowered only at the end of a rebuild.
bool g_fonts_dirty = false;
bool g_backend_logged = false;

// The start-up atlas holds the cut-down Japanese font only; characters of
// outside texts (file, player and mod names) that it lacks are taken from the
// full font, a bounded number per rebuild, and each code point is asked for
// once, so one that no font has never triggers another rebuild.
const int kGlyphsPerRebuild = 256;
// Limits the merged characters in total. Once it is reached no more are added until another full
// font is set, which empties the set.
const size_t kAddedGlyphsMax = 4096;
struct ExtraGlyphs {
    std::string font_path;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool face_tried = false;
    std::set<uint32_t> asked;   // every code point looked up in the full font
    std::set<uint32_t> added;   // those it has, merged into the atlas
    int pending = 0;            // added since the last rebuild
    ImVector<ImWchar> ranges;   // kept alive for the atlas build
    // The face goes first: FT_Done_FreeType also frees the faces of its library, so the other
    // order would release the face twice.
    ~ExtraGlyphs() {
        if (face) font_libs()->FT_Done_Face(face);
        if (library) font_libs()->FT_Done_FreeType(library);
    }
} g_extra;

bool full_font_has(uint32_t code) {
    // The font is opened at the first lookup and only tried once, so a missing or broken file is
    // not opened again for each character. Setting a different path allows a new try.
    if (!g_extra.face_tried) {
        g_extra.face_tried = true;
        if (!g_extra.library && !g_extra.font_path.empty() && font_libs() &&
            font_libs()->FT_Init_FreeType(&g_extra.library) != 0)
            g_extra.library = nullptr;
        if (g_extra.library &&
            font_libs()->FT_New_Face(g_extra.library, g_extra.font_path.c_str(), 0, &g_extra.face) != 0)
            g_extra.face = nullptr;
    }
    // FreeType returns glyph index 0 for a character the font does not have.
    return g_extra.face && font_libs()->FT_Get_Char_Index(g_extra.face, code) != 0;
}

void note_text_glyphs(const char *text) {
    ImGuiContext *context = ImGui::GetCurrentContext();
    if (!context || g_extra.font_path.empty()) return;
    ImFontAtlas *atlas = ImGui::GetIO().Fonts;
    // Before the first build the atlas has no glyphs, so every character would seem to be missing
    // and use up the rebuild's share.
    if (atlas->Fonts.Size == 0 || atlas->Fonts[0]->Glyphs.Size == 0) return;
    ImFont *font = atlas->Fonts[0];
    size_t length = std::strlen(text);
    for (size_t pos = 0; pos < length;) {
        if ((unsigned char)text[pos] < 0x80) {
            pos++;
            continue;
        }
        size_t used = 0;
        uint32_t code = utf8_decode_one(text + pos, length - pos, &used);
        // Moves on by at least one byte, so a malformed sequence that decodes to nothing cannot
        // hold the loop in place.
        pos += used ? used : 1;
        // Glyph codes are 16-bit; the private-use area holds colour emoji.
        if (code > 0xFFFF || (code >= 0xE000 && code <= 0xF8FF) || font->FindGlyphNoFallback((ImWchar)code)) continue;
        // The limits are tested before the character is entered in asked, so one turned away here
        // can still get its turn later. Of 300 new characters, 256 go into the next rebuild and
        // the other 44 are picked up when their text is noted again afterwards.
        if (g_extra.pending >= kGlyphsPerRebuild || g_extra.added.size() >= kAddedGlyphsMax) return;
        // insert reports false for a character looked up before, whether or not the font had it.
        if (!g_extra.asked.insert(code).second || !full_font_has(code)) continue;
        g_extra.added.insert(code);
        g_extra.pending++;
        g_fonts_dirty = true;
    }
}

bool file_opens(const char *path) {
    // Font paths are probed with this before they reach ImGui, whose loader asserts on a file it
    // cannot open.
    if (!path || !*path) return false;
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

ImVec4 v4(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 u32(const LauncherColor &c, float alpha_scale = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

// Scales brightness only; alpha is kept.
LauncherColor scaled(LauncherColor c, float k) { return LauncherColor{c.r * k, c.g * k, c.b * k, c.a}; }

void apply_style(const LauncherTheme *t) {
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    ImVec4 *c = style.Colors;
    c[ImGuiCol_Text] = v4(t->text);
    c[ImGuiCol_TextDisabled] = v4(t->text_dim);
    c[ImGuiCol_WindowBg] = v4(t->background);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = v4(t->card);
    c[ImGuiCol_Border] = c[ImGuiCol_Separator] = v4(t->border);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = v4(t->button);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
        c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = v4(t->button_hover);
    c[ImGuiCol_ScrollbarBg] = v4(t->card);
    c[ImGuiCol_ScrollbarGrab] = v4(t->border);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = v4(t->accent);
    c[ImGuiCol_NavHighlight] = v4(t->focus);
    style.WindowPadding = ImVec2(t->gap_large, t->gap_large);
    style.WindowRounding = style.ChildRounding = t->window_rounding;
    style.ChildBorderSize = style.FrameBorderSize = 1.0f;
    style.FramePadding = ImVec2(t->gap, t->gap_small);
    style.ItemSpacing = ImVec2(t->gap, t->gap_small);
    style.FrameRounding = style.GrabRounding = t->rounding;
    // The whole style is replaced, starting from ImGui's defaults. Applying a theme twice
    // therefore adds nothing up, but changes made directly to ImGui's style are lost at the next
    // rebuild that has a theme.
    ImGui::GetStyle() = style;
}

}  // namespace

// The values are matched to LauncherTheme's fields by position, so adding or moving a field there
// means changing this list too.
void launcher_theme_default(LauncherTheme *t) {
    *t = LauncherTheme{
        {0.039f, 0.051f, 0.086f, 1}, {0.071f, 0.090f, 0.145f, 1}, {0.078f, 0.102f, 0.157f, 1},
        {0.125f, 0.165f, 0.243f, 1}, {0.106f, 0.137f, 0.208f, 1}, {0.145f, 0.188f, 0.278f, 1},
        {0.169f, 0.208f, 0.314f, 1}, {0.604f, 0.361f, 1.000f, 1}, {0.431f, 0.247f, 0.812f, 1},
        {1, 1, 1, 1},                {0.604f, 0.361f, 1.000f, 1}, {0.925f, 0.933f, 0.965f, 1},
        {0.529f, 0.565f, 0.659f, 1}, {0.275f, 0.890f, 0.608f, 1}, {0.961f, 0.698f, 0.235f, 1},
        {0.220f, 0.882f, 0.902f, 1}, {0, 0, 0, 0.18f},
        4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f, true};
}

LauncherTheme *launcher_theme_for_system(LauncherTheme *theme, const char *id) {
    // The defaults are filled in first, so a null id or one without a family still yields a
    // complete theme.
    launcher_theme_default(theme);
    if (!id) return theme;
    struct Family {
        const char *prefix;
        LauncherColor accent;
        bool scan_lines;
    };
    // Game Boy Advance and Color come before the plain Game Boy prefix.
    static const Family kFamilies[] = {
        {"PS", {0.180f, 0.490f, 1.000f, 1}, false},  {"GBA", {0.463f, 0.427f, 0.945f, 1}, false},
        {"NDS", {0.078f, 0.788f, 0.886f, 1}, false}, {"N64", {0.878f, 0.227f, 0.184f, 1}, false},
        {"NES", {0.898f, 0.196f, 0.153f, 1}, true},  {"GBC", {0.859f, 0.239f, 0.616f, 1}, false},
        {"GB", {0.545f, 0.675f, 0.059f, 1}, false},  {"GE", {0.090f, 0.635f, 0.902f, 1}, true},
    };
    // The first prefix that fits decides, ignoring case: "gba" takes GBA before GB is tried, and
    // "psx" fits PS. An id such as "snes" or "vb" fits none and keeps the default colours.
    for (const Family &f : kFamilies) {
        if (strncasecmp(id, f.prefix, std::strlen(f.prefix))) continue;
        // The family's shades: the panels lean a little towards its accent.
        LauncherColor a = f.accent;
        // Moves a colour the fraction k of the way to the accent. With the PlayStation accent, the
        // background's red goes from 0.039 towards 0.180 by 0.03 of the distance, to about 0.043.
        // Alpha becomes 1.
        auto tint = [&](LauncherColor base, float k) {
            return LauncherColor{base.r + (a.r - base.r) * k, base.g + (a.g - base.g) * k, base.b + (a.b - base.b) * k, 1};
        };
        theme->background = tint(theme->background, 0.03f);
        theme->background_mid = tint(theme->background_mid, 0.06f);
        theme->card = tint(theme->card, 0.06f);
        theme->card_hover = tint(theme->card_hover, 0.10f);
        theme->button = tint(theme->button, 0.08f);
        theme->button_hover = tint(theme->button_hover, 0.12f);
        theme->border = tint(theme->border, 0.12f);
        theme->accent = a;
        theme->accent_dim = scaled(a, 0.72f);
        theme->on_accent = LauncherColor{1, 1, 1, 1};
        theme->header = a;
        theme->scan_lines = f.scan_lines;
        break;
    }
    return theme;
}

// Only the pointer is kept, so the theme must outlive its use here. Null switches the backdrop
// off.
void ui_set_theme(const LauncherTheme *theme) { g_theme = theme; }
const LauncherTheme *ui_theme() { return g_theme; }

void draw_theme_backdrop(float x, float y, float w, float h) {
    if (!g_theme) return;
    const LauncherTheme *t = g_theme;
    ImDrawList *bg = ImGui::GetBackgroundDrawList();
    // The gradient is at its mid colour 42% of the way down and returns to the background colour
    // at both edges; a height of 1000 puts the turn at 420.
    float mid = y + h * 0.42f;
    ImU32 c0 = u32(t->background), c1 = u32(t->background_mid);
    bg->AddRectFilledMultiColor(ImVec2(x, y), ImVec2(x + w, mid), c0, c0, c1, c1);
    bg->AddRectFilledMultiColor(ImVec2(x, mid), ImVec2(x + w, y + h), c1, c1, c0, c0);
    float band = h < 90.0f ? h : 90.0f;
    // The transparent end keeps the accent's red, green and blue, so the glow fades out without
    // turning towards black.
    ImU32 glow = u32(t->accent, 0.10f), clear = u32(LauncherColor{t->accent.r, t->accent.g, t->accent.b, 0});
    bg->AddRectFilledMultiColor(ImVec2(x, y), ImVec2(x + w, y + band), glow, glow, clear, clear);
    if (t->scan_lines) {
        // The foreground list is drawn over all windows, so the lines cover the panels as well as
        // the backdrop. They are 1 unit high and start every 3 units.
        ImDrawList *fg = ImGui::GetForegroundDrawList();
        ImU32 line = u32(t->scanline);
        for (float ly = y; ly < y + h; ly += 3.0f) fg->AddRectFilled(ImVec2(x, ly), ImVec2(x + w, ly + 1.0f), line);
    }
}

bool ui_merge_font(const char *path, float size, float scale, const ImWchar *ranges) {
    // Ranges are pairs closed by a zero, so a leading zero means there is nothing to merge.
    if (!file_opens(path) || !ranges || !ranges[0]) return false;
    ImFontConfig cfg;
    // Merging adds to the font added last, so one must already be in the atlas. ImGui keeps the
    // pointer to the ranges, not a copy, so the array has to live until the atlas is built.
    cfg.MergeMode = true;
    cfg.PixelSnapH = true;
    cfg.OversampleH = cfg.OversampleV = 2;
    return ImGui::GetIO().Fonts->AddFontFromFileTTF(path, size * scale, &cfg, ranges) != nullptr;
}

void ui_rebuild_fonts(const LauncherTheme *theme, float scale, const char *main_path, const char *japanese_path,
                      const char *symbols_path, const char *emoji_path) {
    ImGuiIO &io = ImGui::GetIO();
    io.Fonts->Clear();
    // The scale is a divisor further down, so zero or a negative value is replaced by 1.
    if (scale <= 0.0f) scale = 1.0f;
    float size = theme ? theme->font_size : 18.0f;

    static const ImWchar kMainRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
    ImFontConfig main_cfg;
    main_cfg.OversampleH = main_cfg.OversampleV = 2;
    ImFont *font = nullptr;
    if (file_opens(main_path)) font = io.Fonts->AddFontFromFileTTF(main_path, size * scale, &main_cfg, kMainRanges);
    // Falling back to ImGui's built-in font leaves a base for the merges below even when the main
    // file is missing.
    if (!font) {
        ImFontConfig builtin;
        builtin.SizePixels = size * scale;
        font = io.Fonts->AddFontDefault(&builtin);
    }
    // Merged after the main font, which keeps its own glyph wherever both have the same character.
    if (file_opens(japanese_path)) {
        ImFontConfig jp;
        jp.MergeMode = true;
        jp.OversampleH = jp.OversampleV = 2;
        io.Fonts->AddFontFromFileTTF(japanese_path, size * scale, &jp, io.Fonts->GetGlyphRangesJapanese());
    }
    static const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF,
                                            0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
    ui_merge_font(symbols_path, size, scale, kSymbolRanges);
    if (!g_extra.added.empty()) {
        ImFontGlyphRangesBuilder builder;
        for (uint32_t code : g_extra.added) builder.AddChar((ImWchar)code);
        // BuildRanges appends to the vector, so the ranges of the previous rebuild have to be
        // cleared first.
        g_extra.ranges.clear();
        builder.BuildRanges(&g_extra.ranges);
        ui_merge_font(g_extra.font_path.c_str(), size, scale, g_extra.ranges.Data);
    }
    // Opens the next share of 256 characters for texts noted from now on.
    g_extra.pending = 0;
    // The monochrome emoji ranges all lie above U+FFFF, which 16-bit glyph
    // codes cannot hold; colour emoji reach the atlas as private-use glyphs.
    (void)emoji_path;

    // This has to come before Build, which fixes the atlas layout. The pictures are copied after
    // it, when the atlas has pixels to copy into.
    emoji_add_atlas_glyphs(io.Fonts, font, size * scale);
    io.Fonts->Build();
    emoji_copy_atlas_pictures(io.Fonts);
    // A size of 18 at scale 2 is rasterised at 36 and drawn at half of that, so layout still sees
    // 18.
    io.FontGlobalScale = 1.0f / scale;
    g_fonts_dirty = false;
    if (!g_backend_logged) {
        g_backend_logged = true;
        std::fprintf(stderr, "[pzr] color emoji backend: %s; flags: %s\n", emoji_backend_name(),
                     flag_atlas_loaded() ? "bundled sheet" : "provider");
    }
    // The old texture no longer fits the rebuilt atlas, so it is replaced at once. The OpenGL
    // context must be current here.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    if (theme) apply_style(theme);
}

void ui_mark_fonts_dirty() { g_fonts_dirty = true; }
bool ui_fonts_dirty() { return g_fonts_dirty; }

void ui_update_io(const PlatformWindow *w) {
    // At a ratio of exactly 1 the values set by ImGui's SDL back end already fit. Otherwise they
    // are overwritten below, so this must run after the back end's new-frame call and before
    // ImGui's own.
    if (!w || w->pixel_ratio == 1.0f || w->logical_width < 1 || w->logical_height < 1) return;
    ImGuiIO &io = ImGui::GetIO();
    if (SDL_GetWindowFlags(w->window) & SDL_WINDOW_MINIMIZED) {
        // A zero display size tells ImGui that there is nothing to draw while the window is
        // minimised.
        io.DisplaySize = ImVec2(0, 0);
        return;
    }
    io.DisplaySize = ImVec2((float)w->logical_width, (float)w->logical_height);
    io.DisplayFramebufferScale = ImVec2(w->ui_scale, w->ui_scale);
    const char *driver = SDL_GetCurrentVideoDriver();
    // Global mouse coordinates are used only with these video drivers; with others the position
    // set by the back end stays.
    bool global_mouse = driver && (!std::strcmp(driver, "windows") || !std::strcmp(driver, "cocoa") ||
                                   !std::strcmp(driver, "x11") || !std::strcmp(driver, "DIVE") ||
                                   !std::strcmp(driver, "VMAN"));
    if (global_mouse && (SDL_GetWindowFlags(w->window) & SDL_WINDOW_INPUT_FOCUS)) {
        int gx = 0, gy = 0, wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(w->window, &wx, &wy);
        // Turns desktop coordinates into logical window units: a pointer at 1000, a window at 200
        // and a ratio of 2 give 400.
        io.MousePos = ImVec2((gx - wx) / w->pixel_ratio, (gy - wy) / w->pixel_ratio);
    }
}

std::string ui_resolve_asset_path(const char *name) {
    std::string n = name ? name : "";
    for (char &c : n)
        if (c == '\\') c = '/';
    // Backslashes are already slashes here, so "C:\x" counts as absolute. "C:x" has no slash after
    // the colon and is joined to the base folder.
    bool absolute = (!n.empty() && n[0] == '/') ||
                    (n.size() >= 3 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')) && n[1] == ':' &&
                     n[2] == '/');
    if (absolute) return n;
    std::string base;
    // SDL may return null, which leaves the base empty and the name relative. The string belongs
    // to the caller and is released with SDL_free.
    if (char *b = SDL_GetBasePath()) {
        base = b;
        SDL_free(b);
    }
    for (char &c : base)
        if (c == '\\') c = '/';
    if (n.empty()) return base;
    if (!base.empty() && base.back() != '/') base += '/';
    return base + n;
}

void ui_set_full_japanese_font(const char *path) {
    std::string p = path ? path : "";
    // Setting the same path again keeps the open face and the record of characters already asked
    // for.
    if (p == g_extra.font_path) return;
    // Only the face belongs to the old file; the FreeType library stays open for the next one.
    if (g_extra.face) font_libs()->FT_Done_Face(g_extra.face);
    g_extra.face = nullptr;
    g_extra.face_tried = false;
    g_extra.font_path = p;
    g_extra.asked.clear();
    g_extra.added.clear();
    g_extra.pending = 0;
}

const char *ui_note_glyphs(const char *text) {
    if (!text) return "";
    note_text_glyphs(text);
    // The same pointer comes back, so the call can wrap an argument in place; only null is turned
    // into an empty string.
    return text;
}

namespace {

// The encoded forms of the drawn texts that hold emoji. An entry lives while
// its text is drawn in consecutive frames, so every pointer handed out in a
// frame stays valid to its end; a steady text is encoded once a frame.
struct DrawnTexts {
    struct Entry {
        std::string encoded;
        int frame = 0;
    };
    std::unordered_map<std::string, Entry> by_text;
    // Starts at -1, which no frame count equals, so the first call runs the clean-up.
    int frame = -1;
} g_drawn_texts;

}  // namespace

const char *str_or_empty(const char *text) {
    ui_note_glyphs(text);
    // Text without emoji is returned as it came, so its lifetime stays the caller's affair. Only
    // encoded text is held in the map.
    if (!text || !emoji_text_needs_encoding(text)) return text ? text : "";
    int frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
    // The first encoded text of a new frame clears out entries not used in the frame before. One
    // last drawn in frame 10 survives the clean-up in frame 11 and goes in frame 12.
    if (frame != g_drawn_texts.frame) {
        g_drawn_texts.frame = frame;
        for (auto it = g_drawn_texts.by_text.begin(); it != g_drawn_texts.by_text.end();)
            it = it->second.frame == frame - 1 ? std::next(it) : g_drawn_texts.by_text.erase(it);
    }
    // References to unordered_map entries survive later insertions, so pointers returned earlier
    // in the frame stay good while more texts are added.
    DrawnTexts::Entry &entry = g_drawn_texts.by_text[text];
    // Encoded again each frame: a glyph that gets its picture later (the
    // first frame has no font yet) is drawn from the next frame on.
    if (entry.encoded.empty() || entry.frame != frame) {
        std::vector<char> encoded(std::strlen(text) + 1);
        encode_emoji_text(text, encoded.data(), encoded.size());
        entry.encoded = encoded.data();
        entry.frame = frame;
    }
    return entry.encoded.c_str();
}
