// Shared page widgets over the ImGui draw list. Sizes are logical units; F
// below is the current font size. Nothing here keeps state between frames.
#include "launcher/pages/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "launcher/core/emoji_field.h"

namespace {

// Three bytes long, so a buffer needs at least four to hold it with its terminator.
const char kEllipsis[] = "\xE2\x80\xA6";  // "…"

// The step through intptr_t lets the same cast work whether ImTextureID is a pointer or an integer
// type.
ImTextureID texture_id(const LauncherTexture &t) { return (ImTextureID)(intptr_t)t.id; }

// Continuation bytes have the bit form 10xxxxxx. In the ellipsis E2 80 A6, E2 fails the test while
// 80 and A6 pass.
bool utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the UTF-8 character starting at text (1 for a stray byte).
size_t utf8_char_bytes(const char *text) {
    // The first byte is counted unseen, so a caller must not pass a pointer to the terminator.
    // Counting at least one also keeps the loops that step by this result moving forward.
    size_t n = 1;
    while (text[n] && utf8_continuation((unsigned char)text[n]) && n < 4) n++;
    return n;
}

// Draws an accent bar and then the text glyph by glyph, since AddText has no letter spacing of its
// own. Null text draws only the bar.
void draw_spaced_text(const char *text) {
    const LauncherTheme *theme = ui_theme();
    LauncherColor header = theme ? theme->header : LauncherColor{1, 1, 1, 1};
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float f = ImGui::GetFontSize();
    ImU32 colour = theme_color_u32(header);
    dl->AddRectFilled(ImVec2(pos.x, pos.y + 0.12f * f), ImVec2(pos.x + 3.0f, pos.y + 0.9f * f), colour, 1.5f);
    float x = pos.x + 10.0f;
    for (const char *c = text ? text : ""; *c; c++) {
        char glyph[2] = {*c, 0};
        dl->AddText(ImVec2(x, pos.y), colour, glyph);
        x += ImGui::CalcTextSize(glyph).x + 2.2f;
    }
    // Draw list calls do not move the layout cursor, so this reserves the width covered, from the
    // bar to the gap after the last glyph.
    ImGui::Dummy(ImVec2(x - pos.x, f));
    ImGui::Spacing();
}

}  // namespace

ImVec4 theme_color(const LauncherColor &c, float alpha_scale) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

// Does not apply the ImGui style alpha. A widget that has to dim inside a disabled scope must pass
// that alpha in alpha_scale, as draw_card_button does.
ImU32 theme_color_u32(const LauncherColor &c, float alpha_scale) {
    return ImGui::ColorConvertFloat4ToU32(theme_color(c, alpha_scale));
}

ImU32 color_with_alpha_scale(const LauncherColor &colour, float factor) { return theme_color_u32(colour, factor); }

void draw_section_header(const char *text) { draw_spaced_text(text); }

// player counts from zero, so 0 is shown as "PLAYER 1". Text beyond 63 bytes is cut.
void draw_player_header(int player, const char *kind_label) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %d - %s", "PLAYER", player + 1, kind_label ? kind_label : "");
    // Only ASCII a to z change, so the bytes of multi-byte characters stay intact.
    for (char *c = text; *c; c++)
        if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
    draw_spaced_text(text);
}

// Fakes a blur with stacked translucent rectangles, so it must be drawn before the shape it
// belongs to.
void draw_soft_shadow(ImDrawList *draw_list, ImVec2 min, ImVec2 max, float radius, ImU32 colour, float strength,
                      int layers) {
    if (!draw_list || layers < 1) return;
    ImVec4 base = ImGui::ColorConvertU32ToFloat4(colour);
    // Goes from the largest, faintest layer to the smallest, strongest one. With 6 layers and
    // strength 1, the first grows 12 units at about 1.7% of the base alpha and the last 2 units at
    // 10%. The overlap darkens the shadow further towards the shape.
    for (int k = layers; k >= 1; k--) {
        float grow = 2.0f * k;
        ImVec4 c = base;
        c.w = base.w * strength * 0.1f * (float)(layers - k + 1) / (float)layers;
        draw_list->AddRectFilled(ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow),
                                 ImGui::ColorConvertFloat4ToU32(c), radius + grow);
    }
}

float button_width(const char *label, float min_width) {
    // The true argument leaves out a "##id" suffix, so a hidden id does not widen the button.
    float fitted = ImGui::CalcTextSize(str_or_empty(label), nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    return fitted > min_width ? fitted : min_width;
}

// An invisible button supplies input and layout, and the look is painted over its rectangle. The
// label is centred with size as given, so pass real extents, not ImGui's negative align-to-edge
// values.
bool draw_card_button(const char *id, const char *label, ImVec2 size, bool enabled, bool play_icon) {
    const LauncherTheme *theme = ui_theme();
    // Declared outside the branch because theme may point to it until the function returns.
    LauncherTheme fallback;
    if (!theme) {
        launcher_theme_default(&fallback);
        theme = &fallback;
    }
    if (!enabled) ImGui::BeginDisabled();
    bool clicked = ImGui::InvisibleButton(id, size);
    bool hovered = enabled && ImGui::IsItemHovered();
    bool focused = ImGui::IsItemFocused();
    // Read at once, since these calls describe the last submitted item.
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    float r = theme->rounding;
    // The style's alpha, lowered inside the disabled scope, dims the button.
    float alpha = ImGui::GetStyle().Alpha;
    draw_soft_shadow(dl, a, b, r, theme_color_u32(theme->accent, alpha), hovered ? 1.6f : 1.0f, 6);
    dl->AddRectFilled(a, b, theme_color_u32(theme->accent_dim, alpha), r);
    dl->PushClipRect(a, b, true);
    ImU32 top = theme_color_u32(theme->accent, alpha), bottom = theme_color_u32(theme->accent_dim, alpha);
    // The multi-colour fill cannot round its corners, so it is inset by 0.3 of the radius at each
    // side. The rounded fill beneath shows at the edges.
    dl->AddRectFilledMultiColor(ImVec2(a.x + r * 0.3f, a.y), ImVec2(b.x - r * 0.3f, b.y), top, top, bottom, bottom);
    dl->PopClipRect();
    dl->AddRect(a, b, theme_color_u32(theme->accent, (hovered ? 0.9f : 0.5f) * alpha), r, 0, 1.0f);
    // The ring sits 2 units outside the button, and its radius grows by the same 2 to stay
    // parallel to the corners.
    if (focused)
        dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), theme_color_u32(theme->focus, alpha), r + 2.0f, 0,
                    theme->focus_width);
    const char *text = str_or_empty(label);
    ImVec2 text_size = ImGui::CalcTextSize(text, nullptr, true);
    const float tri_w = 11.0f, tri_h = 1.1f * 11.0f, tri_gap = 10.0f;
    // Icon and label are centred as one group. For a 200 wide button and an 80 wide label, the
    // group is 80 + 21 = 101, so the icon starts at 49.5 and the label at 70.5.
    float group_w = text_size.x + (play_icon ? tri_w + tri_gap : 0.0f);
    float x = a.x + (size.x - group_w) * 0.5f, cy = a.y + size.y * 0.5f;
    ImU32 on_accent = theme_color_u32(theme->on_accent, alpha);
    if (play_icon) {
        dl->AddTriangleFilled(ImVec2(x, cy - tri_h * 0.5f), ImVec2(x + tri_w, cy), ImVec2(x, cy + tri_h * 0.5f),
                              on_accent);
        x += tri_w + tri_gap;
    }
    ImVec2 text_pos(x, cy - text_size.y * 0.5f);
    dl->AddText(text_pos, on_accent, text, ImGui::FindRenderedTextEnd(text));
    // Logged like any button label, so captures and logs name the button.
    ImGui::LogRenderedText(&text_pos, text, ImGui::FindRenderedTextEnd(text));
    // Must pair with BeginDisabled above and come after the drawing, which uses the lowered alpha.
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

// Needs a non-null theme, as there is no fallback here. Selection colours the title at all times,
// but the outline only while the card is hovered or focused.
bool draw_mode_card(const LauncherTheme *theme, const char *id, const char *title, const char *text, float width,
                    bool selected) {
    // Scopes the fixed "##card" id, so several cards can share a window as long as their ids
    // differ.
    ImGui::PushID(id);
    ImVec2 top = ImGui::GetCursorScreenPos();
    bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150.0f));
    bool lit = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, theme_color_u32(lit ? theme->card_hover : theme->card), 10.0f);
    if (lit)
        dl->AddRect(a, b, theme_color_u32(selected ? theme->accent : theme->focus), 10.0f, 0, 2.0f);
    else
        dl->AddRect(a, b, theme_color_u32(theme->border), 10.0f, 0, 1.0f);
    dl->AddText(ImVec2(a.x + 20, a.y + 18), theme_color_u32(selected ? theme->header : theme->text),
                str_or_empty(title));
    // Wraps at width - 48, which leaves 28 units on the right beside the 20 unit left inset.
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(a.x + 20, a.y + 50), theme_color_u32(theme->text_dim),
                str_or_empty(text), nullptr, width - 48.0f);
    // Puts the next card 14 units below this 150 high one, whatever the style's item spacing is.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 164.0f));
    ImGui::PopID();
    return clicked;
}

void draw_image_fit(const LauncherTexture &texture, float box_width, float box_height) {
    if (texture.id && texture.width > 0 && texture.height > 0) {
        // The smaller ratio keeps the whole image inside the box. A 320x240 image in a 200x200 box
        // gets min(0.625, 0.833) and is drawn at 200x125. Small images are enlarged too.
        float k = std::min(box_width / texture.width, box_height / texture.height);
        ImGui::Image(texture_id(texture), ImVec2(texture.width * k, texture.height * k));
    } else {
        // Without a usable texture the full box is still reserved, so the layout holds its place.
        ImGui::Dummy(ImVec2(box_width, box_height));
    }
}

// Takes the height before the width, the reverse of draw_image_fit.
void draw_framed_image_fit(const LauncherTexture &texture, float box_height, float box_width) {
    const LauncherTheme *theme = ui_theme();
    LauncherTheme fallback;
    if (!theme) {
        launcher_theme_default(&fallback);
        theme = &fallback;
    }
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImVec2 cursor = ImGui::GetCursorScreenPos();
    if (texture.id && texture.width > 0 && texture.height > 0) {
        // Starts from the width at full box height and caps it at the box width. A 256x128 image
        // in a box 200 wide and 150 high gives min(200, 300) = 200, and then a height of 100.
        float w = std::min(box_width, box_height * texture.width / texture.height);
        float h = w * texture.height / texture.width;
        ImVec2 a(cursor.x + (box_width - w) * 0.5f, cursor.y), b(a.x + w, a.y + h);
        dl->AddImageRounded(texture_id(texture), a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
        dl->AddRect(a, b, theme_color_u32(theme->border), 4.0f, 0, 1.0f);
        // Reserves the full box width, as the image is centred in it, but only the height actually
        // drawn.
        ImGui::Dummy(ImVec2(box_width, h));
        return;
    }
    // The cartridge placeholder, sized from the box height alone.
    float w = std::min(box_width, 0.72f * box_height), h = box_height;
    ImVec2 a(cursor.x + (box_width - w) * 0.5f, cursor.y), b(a.x + w, a.y + h);
    dl->AddRectFilled(a, b, theme_color_u32(theme->card_hover), 6.0f);
    dl->AddRect(a, b, theme_color_u32(theme->border), 6.0f, 0, 1.0f);
    float lw = 0.52f * w, lh = 1.04f * lw;
    ImVec2 la(a.x + (w - lw) * 0.5f, a.y + (h - lh) * 0.5f), lb(la.x + lw, la.y + lh);
    dl->AddRectFilled(la, lb, theme_color_u32(theme->accent_dim), 0.052f * w);
    // Each bar is 0.12 of the label wide, so they span 0.2 to 0.32, 0.44 to 0.56 and 0.68 to 0.8,
    // evenly about the middle. They straddle the label's top edge.
    for (float at : {0.2f, 0.44f, 0.68f}) {
        float rx = la.x + at * lw;
        dl->AddRectFilled(ImVec2(rx, la.y - 0.05f * lh), ImVec2(rx + 0.12f * lw, la.y + 0.1f * lh),
                          theme_color_u32(theme->accent), 0.0156f * w);
    }
    dl->AddRectFilled(ImVec2(la.x + 0.16f * lw, la.y + 0.3f * lh), ImVec2(lb.x - 0.16f * lw, lb.y - 0.16f * lh),
                      theme_color_u32(theme->card), 0.0208f * w);
    ImGui::Dummy(ImVec2(w, h));
}

void draw_verdict_icon(bool good, const LauncherTheme *theme) {
    float f = ImGui::GetFontSize();
    ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImU32 c = theme_color_u32(good ? theme->ok : theme->warn);
    // Maps fractions of a font-size square to screen positions, so the mark scales with the text.
    auto at = [&](float x, float y) { return ImVec2(p.x + x * f, p.y + y * f); };
    if (good) {
        ImVec2 pts[3] = {at(0.16f, 0.5f), at(0.4f, 0.76f), at(0.84f, 0.24f)};
        dl->AddPolyline(pts, 3, c, 0, 2.0f);
    } else {
        dl->AddLine(at(0.22f, 0.26f), at(0.78f, 0.74f), c, 2.0f);
        dl->AddLine(at(0.78f, 0.26f), at(0.22f, 0.74f), c, 2.0f);
    }
    ImGui::Dummy(ImVec2(f, f));
}

// Must be called inside an open table, with a third column if icons are shown. verdict has no
// effect when show_icon is false.
void draw_check_row(const char *label, const char *value, const LauncherTheme *theme, bool show_icon, bool verdict) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(label));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(str_or_empty(value));
    // TableSetColumnIndex returns false for a column that is not visible, and the icon is then
    // skipped.
    if (show_icon && ImGui::TableSetColumnIndex(2)) draw_verdict_icon(verdict, theme);
}

// A read-only input rather than plain text, so that the content can be selected and copied.
void draw_copy_field(const char *id, char *buffer, size_t size, const LauncherTheme *theme) {
    LauncherColor bg = theme->button;
    bg.r *= 0.65f;
    bg.g *= 0.65f;
    bg.b *= 0.65f;
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->text_dim));
    // The same darkened background for all three states keeps the field from lighting up like an
    // editable one.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, theme_color(bg));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, theme_color(bg));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, theme_color(bg));
    emoji_input_text(id, nullptr, buffer, size, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(4);
}

// Leaves the cursor on the label's line, so the caller must submit the paired widget next.
void label_same_line(const char *label, const LauncherTheme *theme, float column_offset) {
    // Taken before the label moves the cursor, so column_offset counts from the label's left edge
    // and widgets line up whatever the label lengths.
    float start = ImGui::GetCursorPosX();
    // Lowers the text to the baseline of the framed widget that follows.
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(label));
    if (column_offset > 0.0f)
        ImGui::SameLine(start + column_offset);
    else
        ImGui::SameLine(0.0f, theme->gap);
}

// Keeps the end of the text, which suits paths. Whole characters are dropped from the front until
// the ellipsis and the rest fit the width.
char *ellipsize_left(const char *text, float width, char *out, size_t out_size) {
    if (!out || !out_size) return out;
    const char *t = str_or_empty(text);
    if (ImGui::CalcTextSize(t).x <= width) {
        std::snprintf(out, out_size, "%s", t);
        return out;
    }
    char candidate[320];
    for (const char *rest = t; *rest; rest += utf8_char_bytes(rest)) {
        std::snprintf(candidate, sizeof candidate, "%s%s", kEllipsis, rest);
        if (ImGui::CalcTextSize(candidate).x <= width) {
            utf8_copy_chars(candidate, (size_t)-1, out, out_size);
            return out;
        }
    }
    // Not even the last character fits beside the ellipsis. It is written alone if its three bytes
    // and the terminator fit, otherwise out becomes empty.
    std::snprintf(out, out_size, "%s", out_size > 3 ? kEllipsis : "");
    return out;
}

// Keeps the start of the text. max_bytes limits the source text before measuring, and the ellipsis
// marks only a cut made for width, so its three bytes come on top of that limit.
char *ellipsize_right(const char *text, float width, size_t max_bytes, char *out, size_t out_size) {
    if (!out || !out_size) return out;
    const char *t = str_or_empty(text);
    char whole[512];
    utf8_copy_chars(t, (size_t)-1, whole, std::min(sizeof whole, max_bytes + 1));
    if (ImGui::CalcTextSize(whole).x <= width) {
        std::snprintf(out, out_size, "%s", whole);
        return out;
    }
    // Holds the longest case: 511 bytes of text, 3 of ellipsis and the terminator make 515.
    char candidate[520];
    size_t best = 0;
    for (size_t n = 0; whole[n]; n += utf8_char_bytes(whole + n)) {
        size_t next = n + utf8_char_bytes(whole + n);
        std::snprintf(candidate, sizeof candidate, "%.*s%s", (int)next, whole, kEllipsis);
        // Stopping at the first miss relies on longer prefixes being wider. If none fits, best
        // stays 0 and the result is the ellipsis alone.
        if (ImGui::CalcTextSize(candidate).x > width) break;
        best = next;
    }
    std::snprintf(candidate, sizeof candidate, "%.*s%s", (int)best, whole, kEllipsis);
    utf8_copy_chars(candidate, (size_t)-1, out, out_size);
    return out;
}

// Moves relative to the current position, so call it at the top of the row. A 20 high item in a 40
// high row moves down 10, and an item taller than the row moves up.
void center_cursor_y(float row_height, float item_height) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row_height - item_height) * 0.5f);
}

// Copies whole characters until max_chars or the buffer is reached; (size_t)-1 means no character
// limit. Null text gives an empty string, and the result is always terminated unless out is null
// or out_size is 0.
void utf8_copy_chars(const char *text, size_t max_chars, char *out, size_t out_size) {
    if (!out || !out_size) return;
    size_t used = 0, chars = 0;
    for (const char *c = text ? text : ""; *c && chars < max_chars; chars++) {
        size_t n = utf8_char_bytes(c);
        // Equality also stops, to keep a byte for the terminator. With out_size 4, one three-byte
        // character fits and nothing can follow it.
        if (used + n >= out_size) break;  // never split a character
        std::memcpy(out + used, c, n);
        used += n;
        c += n;
    }
    out[used] = 0;
}
