// The drawing functions every launcher page shares: spaced-letter section
// headers, card buttons with a soft shadow, mode cards, verdict ticks,
// fitted images with a cartridge placeholder and text ellipsised to a width.
// They keep no state; headers read the process-wide theme (ui_theme).
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>

#include "launcher/core/platform_window.h"
#include "launcher/core/ui_support.h"

ImVec4 theme_color(const LauncherColor &c, float alpha_scale = 1.0f);
ImU32 theme_color_u32(const LauncherColor &c, float alpha_scale = 1.0f);

void draw_section_header(const char *text);
// "PLAYER %d - %s" upper-cased, drawn as a section header.
void draw_player_header(int player, const char *kind_label);
// The width of a button showing the label: the text with the frame padding
// on both sides, never less than `min_width` (the width the page sets).
float button_width(const char *label, float min_width);
// True when clicked while enabled. Disabled buttons never count as hovered.
bool draw_card_button(const char *id, const char *label, ImVec2 size, bool enabled, bool play_icon);
bool draw_mode_card(const LauncherTheme *theme, const char *id, const char *title, const char *text, float width,
                    bool selected);
void draw_soft_shadow(ImDrawList *draw_list, ImVec2 min, ImVec2 max, float radius, ImU32 colour, float strength,
                      int layers);
// Box art: the picture centred in the box, or a drawn cartridge when the
// texture is missing.
void draw_framed_image_fit(const LauncherTexture &texture, float box_height, float box_width);
void draw_image_fit(const LauncherTexture &texture, float box_width, float box_height);
void draw_verdict_icon(bool good, const LauncherTheme *theme);
void draw_check_row(const char *label, const char *value, const LauncherTheme *theme, bool show_icon, bool verdict);
void draw_copy_field(const char *id, char *buffer, size_t size, const LauncherTheme *theme);
void label_same_line(const char *label, const LauncherTheme *theme, float column_offset);
// The text, or its tail behind "…" so that it fits the width; whole UTF-8
// characters only. Returns `out`.
char *ellipsize_left(const char *text, float width, char *out, size_t out_size);
// The longest prefix of the text that fits the width with "…" appended,
// whole UTF-8 characters only, at most max_bytes bytes of the text.
char *ellipsize_right(const char *text, float width, size_t max_bytes, char *out, size_t out_size);
ImU32 color_with_alpha_scale(const LauncherColor &colour, float factor);
void center_cursor_y(float row_height, float item_height);
// A copy of at most max_chars whole UTF-8 characters of the text.
void utf8_copy_chars(const char *text, size_t max_chars, char *out, size_t out_size);
