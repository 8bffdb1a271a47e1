// The launcher's look: the theme palette and metrics (one per console
// family), the painted backdrop, the font atlas built at the display scale,
// the per-frame display metrics, and the rule that places a relative asset
// name beside the executable.
#pragma once

#include <string>

struct PlatformWindow;

struct LauncherColor {
    float r, g, b, a;
};

struct LauncherTheme {
    // Colour slots, in slot order.
    LauncherColor background, background_mid, card, card_hover, button, button_hover, border, accent, accent_dim,
        on_accent, header, text, text_dim, ok, warn, focus, scanline;
    // Metrics 1 to 11.
    float gap_tiny, gap_small, gap, gap_large, rounding, window_rounding, row_height, font_size, button_height,
        small_font_size, focus_width;
    bool scan_lines;
};

void launcher_theme_default(LauncherTheme *theme);
// The theme for a system id by its first letters; null or unknown: default.
LauncherTheme *launcher_theme_for_system(LauncherTheme *theme, const char *system_id);

// The process-wide theme of the running launcher (null outside a run).
void ui_set_theme(const LauncherTheme *theme);
const LauncherTheme *ui_theme();

void draw_theme_backdrop(float x, float y, float w, float h);

void ui_rebuild_fonts(const LauncherTheme *theme, float scale, const char *main_path, const char *japanese_path,
                      const char *symbols_path, const char *emoji_path);
bool ui_merge_font(const char *path, float size, float scale, const unsigned short *ranges);
void ui_mark_fonts_dirty();
bool ui_fonts_dirty();
void ui_update_io(const PlatformWindow *window);

std::string ui_resolve_asset_path(const char *name);

// The full Japanese font whose glyphs the atlas takes on demand (empty: none).
void ui_set_full_japanese_font(const char *path);
// Notes the characters of a text about to be drawn that the atlas lacks but
// the full Japanese font has; the atlas takes them at the next font rebuild,
// before the next frame. Returns the text, or an empty text for null.
const char *ui_note_glyphs(const char *text);
// Every launcher text handed to ImGui passes through it: null becomes
// empty, its missing characters are noted as by ui_note_glyphs, and a text
// with emoji comes back encoded (each sequence as its colour glyph), valid
// to the end of the frame. Texts from outside (names, paths, file
// lists, mod texts) are drawn only through it.
const char *str_or_empty(const char *text);
