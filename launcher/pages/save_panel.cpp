// The dashboard's save panel: memory-card slot cards in a grid on card
// consoles (with the Quick Mods card when the host asks for it), the "SAVES"
// section with the password and battery-save rows on cartridge consoles.
// Files change only through the model's save operations and file requests;
// the half-typed password survives frames and pages.
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/core/emoji_field.h"
#include "launcher/core/file_requests.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_backend.h"
#include "launcher/core/launcher_options.h"
#include "launcher/core/save_files.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/mods_pages.h"
#include "launcher/pages/panels.h"
#include "launcher/pages/save_panel.h"
#include "launcher/pages/widgets.h"

namespace {

// One editing state serves every place that draws the password row, so an edit begun in one
// continues in the other. The buffer holds 127 bytes and a terminator, and Edit refills it from
// the model, so cancelled text is not brought back.
struct PasswordEdit {
    bool editing = false;
    char buffer[128] = {};
} g_password;

// Returns a pointer into the given path, so it lives only as long as that path. Both separators
// count: "cards/a.mcd" gives "a.mcd", a path ending in a separator gives "", and so does null.
const char *base_name(const char *path) {
    const char *name = path ? path : "";
    for (const char *c = name; *c; c++)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

// Size of the battery save, or -1 when there is none to show. Read with
// stat, never by opening: the panel asks every frame, and opening a named
// pipe planted at the save's path would block the launcher.
long battery_save_size(const LauncherModel *model) {
    const char *path = model->battery_save_path;
    if (!path || !*path) return -1;
    struct stat st;
    // Directories, pipes and devices are refused along with missing files. An empty regular file
    // yields 0, which still counts as a save.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long>(st.st_size);
}

void draw_password_row(LauncherModel *model, const LauncherTheme *theme) {
    const float button_w = 84.0f, button_h = 30.0f;
    float row_x = ImGui::GetCursorPosX();
    float row_w = ImGui::GetContentRegionAvail().x;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_color(theme->text_dim), "%s", "Password");
    ImGui::SameLine(0.0f, theme->gap_large);
    if (g_password.editing) {
        // The field takes what two buttons of 84 and the two small gaps leave, but at least 80:
        // with 400 available and gaps of 8 it is 400 - 168 - 16 = 216.
        float field = std::max(80.0f, ImGui::GetContentRegionAvail().x - 168.0f - 2 * theme->gap_small);
        ImGui::SetNextItemWidth(field);
        emoji_input_text("##pwedit", nullptr, g_password.buffer, sizeof g_password.buffer);
        ImGui::SameLine(0.0f, theme->gap_small);
        if (ImGui::Button("Save", ImVec2(button_w, button_h))) {
            // The model's password changes only here. Cancel just leaves edit mode, so the typed
            // text never reaches the model.
            launcher_store_password(model, g_password.buffer);
            g_password.editing = false;
        }
        ImGui::SameLine(0.0f, theme->gap_small);
        if (ImGui::Button("Cancel", ImVec2(button_w, button_h))) g_password.editing = false;
        return;
    }
    if (model->password_text[0])
        ImGui::TextUnformatted(str_or_empty(model->password_text));
    else
        ImGui::TextColored(theme_color(theme->text_dim), "%s", "(Not set)");
    // The offset is measured from the row's start, which puts Edit at the right edge however long
    // the password text is.
    ImGui::SameLine(row_x + row_w - button_w);
    if (ImGui::Button("Edit", ImVec2(button_w, button_h))) {
        // Copied once on the click, cut to 127 bytes if longer. Copying on every frame would
        // overwrite what the user is typing.
        std::snprintf(g_password.buffer, sizeof g_password.buffer, "%s", model->password_text);
        g_password.editing = true;
    }
}

void draw_battery_row(LauncherModel *model, const LauncherTheme *theme) {
    const float button_w = 84.0f, button_h = 30.0f;
    long size = battery_save_size(model);
    // Only the sign of the size matters here, so a save of zero bytes still shows its name and can
    // be cleared.
    bool present = size >= 0;
    float row_x = ImGui::GetCursorPosX();
    float avail = ImGui::GetContentRegionAvail().x;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_color(theme->text_dim), "%s", "Save");
    ImGui::SameLine(row_x + 76.0f);
    if (!present) {
        ImGui::TextColored(theme_color(theme->text_dim), "%s", "no save yet");
    } else {
        char shown[128];
        float fit = avail - theme->gap_small - 168.0f - theme->gap;
        ellipsize_right(base_name(model->battery_save_path), fit, 127, shown, sizeof shown);
        ImGui::TextUnformatted(str_or_empty(shown));
    }
    ImGui::SameLine(row_x + avail - 168.0f - theme->gap_small);
    // The callback acts only on a non-null path, so a request that ends without one changes
    // nothing. It keeps the bare model pointer, which has to stay valid until the callback has
    // run.
    if (ImGui::Button("Import", ImVec2(button_w, button_h)))
        request_open_file(model, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)",
                          [model](const char *path) {
                              if (path) launcher_import_battery_save(model, path);
                          });
    ImGui::SameLine(0.0f, theme->gap_small);
    // Begin and End test the same value taken at the top of the row, so they stay paired even when
    // Clear removes the file between them.
    if (!present) ImGui::BeginDisabled();
    if (ImGui::Button("Clear", ImVec2(button_w, button_h))) launcher_clear_battery_save(model);
    if (!present) ImGui::EndDisabled();
}

}  // namespace

void draw_battery_save_rows(LauncherModel *model, const LauncherTheme *theme) {
    if (!model || !theme) return;
    // Either of the two password paths is enough to offer the row; both may be null or empty.
    bool password =
        (model->password_text_file && *model->password_text_file) || (model->password_file && *model->password_file);
    if (password) {
        draw_password_row(model, theme);
        // Leaves before the spacer, so a console with a password but no battery save gets no empty
        // strip below the row.
        if (!model->battery_save_offered) return;
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
    }
    if (model->battery_save_offered) draw_battery_row(model, theme);
}

void draw_memcard_slot_card(LauncherModel *model, const LauncherTheme *theme, int slot) {
    // The slot indexes two-entry settings, so anything but 0 or 1 draws nothing. The check comes
    // before PushID, which keeps the ID stack balanced.
    if (!model || !theme || slot < 0 || slot > 1) return;
    ImGui::PushID(slot);
    uint16_t mask = launcher_get_memcard_block_mask(model, slot);
    int used = 0;
    // One bit per block, 15 blocks: a mask of 0x0007 counts 3 used, and bit 15 is ignored.
    for (int k = 0; k < 15; k++) used += (mask >> k) & 1;
    ImVec2 avail = ImGui::GetContentRegionAvail();
    bool compact = save_grid_compact;
    float h = 108.0f;
    // The compact height grows with the card's width but leaves 110 for the rest of the card, and
    // stays within 92 to 200. At 280 by 300 the width gives about 155 and the height allows 190,
    // so 155 is used; at 280 by 180 the height allows 70, which is raised to 92.
    if (compact) h = std::clamp(std::min(avail.x * 0.5f * 1.1081082f, avail.y - 110.0f), 92.0f, 200.0f);
    ImVec2 top = ImGui::GetCursorPos();
    const LauncherTexture &picture = g_launcher_textures.memcard;
    float picture_w = 0.902439f * h;
    if (picture.id && picture.height > 0) {
        picture_w = h * picture.width / picture.height;
        ImGui::Image((ImTextureID)(intptr_t)picture.id, ImVec2(picture_w, h));
    } else {
        // Without a texture an empty box of similar shape, about 97 wide at a height of 108, keeps
        // the text column in place.
        ImGui::Dummy(ImVec2(picture_w, h));
    }
    // Taken before the cursor jumps to the text column, so that the block strip can later be
    // placed under the picture.
    ImVec2 below = ImGui::GetCursorPos();
    bool enabled = model->settings.MemcardEnabled[slot] != 0;
    float text_x = top.x + picture_w + 14.0f;
    ImGui::SetCursorPos(ImVec2(text_x, top.y));
    // The checkbox flips a local copy and the toggle call changes the setting. enabled keeps its
    // value from the start of the card, so the alpha push and pop below agree even in the frame of
    // the click.
    bool check = enabled;
    if (ImGui::Checkbox("Enabled", &check)) launcher_toggle_memcard_slot(model, slot);
    char name[64];
    const char *base = base_name(model->settings.MemcardPath[slot]);
    if (*base)
        utf8_copy_chars(base, 39, name, sizeof name);
    else
        std::snprintf(name, sizeof name, "%s %d", "Memory Card", slot + 1);
    ImGui::SetCursorPos(ImVec2(text_x, top.y + ImGui::GetFrameHeight() + 10.0f));
    ImGui::TextColored(theme_color(enabled ? theme->accent : theme->text_dim), "%s", str_or_empty(name));
    ImGui::SetCursorPos(ImVec2(text_x, top.y + ImGui::GetFrameHeight() + 10.0f + ImGui::GetFontSize() + 6.0f));
    ImGui::TextColored(theme_color(theme->text_dim), "%d / 15", used);

    // below.y already contains one item spacing, so it is taken off again: with a spacing of 4 and
    // a height of 108 the strip starts at 108 + 4 + 14 - 4 = 122, which is 14 under the picture.
    ImGui::SetCursorPos(ImVec2(top.x, std::max(below.y, top.y + h) + 14.0f - ImGui::GetStyle().ItemSpacing.y));
    if (!enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
    // Fifteen squares have 14 gaps of 4, together 56. With 296 available each side is (296 - 56) /
    // 15 = 16; wider cards stop at 18.
    float side = std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56.0f) / 15.0f);
    ImVec2 strip = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    for (int k = 0; k < 15; k++) {
        ImVec2 a(strip.x + k * (side + 4.0f), strip.y), b(a.x + side, a.y + side);
        bool on = (mask >> k) & 1;
        // Draw-list calls do not apply the style alpha themselves, so it is passed in by hand;
        // otherwise the strip of a disabled slot would stay at full strength while the buttons
        // fade.
        float alpha = ImGui::GetStyle().Alpha;
        dl->AddRectFilled(a, b, theme_color_u32(on ? theme->accent : theme->button, alpha), 3.0f);
        dl->AddRect(a, b, theme_color_u32(theme->border, alpha), 3.0f, 0, 1.0f);
    }
    // Drawing into the list does not move the cursor, so the strip's area is reserved here.
    ImGui::Dummy(ImVec2(15 * side + 56.0f, side));
    // In a compact card the gap takes all the height left above the 32-high buttons and so pushes
    // them to the bottom, but it never shrinks below 16.
    float gap = compact ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32.0f) : 16.0f;
    ImGui::Dummy(ImVec2(0.0f, gap - ImGui::GetStyle().ItemSpacing.y));
    float button_w = (ImGui::GetContentRegionAvail().x - theme->gap_small) / 2.0f;
    // Both callbacks capture the slot by value, because they may run after this card's loop
    // variable is gone.
    if (ImGui::Button("Browse", ImVec2(button_w, 32.0f)))
        request_open_file(model, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"},
                          "PS1 memory card (.mcd .mcr .mc)", [model, slot](const char *path) {
                              if (path) launcher_set_memcard_path(model, slot, path);
                          });
    ImGui::SameLine(0.0f, theme->gap_small);
    if (ImGui::Button("New", ImVec2(button_w, 32.0f)))
        request_save_file(model, "Create new memory card", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd)",
                          [model, slot](const char *path) {
                              if (path) launcher_create_memcard(model, slot, path);
                          });
    if (!enabled) ImGui::PopStyleVar();
    ImGui::PopID();
}

void draw_save_panel(LauncherModel *model, const LauncherTheme *theme) {
    if (!model || !theme) return;
    const SystemProfile *profile = model->profile;
    if (!profile || profile->save_kind != 2) {
        const int flags = ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY;
        ImGui::BeginChildCompat("save", ImVec2(0.0f, 0.0f), flags);
        draw_section_header("SAVES");
        draw_battery_save_rows(model, theme);
        ImGui::EndChildCompat("save", flags);
        return;
    }
    // Any slot count other than 1 or 2 is read as 2, which keeps every index valid for the slot
    // card.
    int slots = profile->memcard_slots == 1 || profile->memcard_slots == 2 ? profile->memcard_slots : 2;
    int n = slots + (model->quick_mods_card ? 1 : 0);
    float g = theme->gap_small;
    ImVec2 avail = ImGui::GetContentRegionAvail();
    float w = avail.x;
    int e = std::max(1, (int)std::floor((w + g) / (300.0f + g)));
    // Cards are 300 wide, except that a single column narrower than that shrinks to fit. With g =
    // 12, a width of 620 gives floor(632 / 312) = 2 columns, while a width of 250 gives one card
    // of 250.
    float card_w = std::min(n, e) == 1 && w < 300.0f ? w : 300.0f;
    int columns = std::min(n, std::max(1, (int)std::floor((w + g) / (card_w + g))));
    bool compact = save_grid_compact && avail.y > 180.0f;
    // Passes the decision to draw_memcard_slot_card through the shared flag. It is cleared at the
    // end, so a slot card drawn elsewhere gets the normal layout and compact mode has to be
    // requested again before each draw.
    save_grid_compact = compact;
    for (int i = 0; i < n; i++) {
        if (i % columns != 0)
            ImGui::SameLine(0.0f, g);
        else if (i > 0)
            ImGui::Dummy(ImVec2(0.0f, g - ImGui::GetStyle().ItemSpacing.y));
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", i);
        std::snprintf(inner, sizeof inner, "mcp%d", i);
        // Only the outer child is transparent: the colour is read when that child begins and is
        // popped before the inner one, which then gets its usual background.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        if (i == slots) {  // the Quick Mods card, after the memory cards
            ImGui::BeginChild(outer, ImVec2(card_w, 250.0f), false);
            ImGui::PopStyleColor();
            ImGui::BeginChild(inner, ImVec2(0.0f, 0.0f), true);
            draw_quick_mods(model, theme);
            ImGui::EndChild();
            ImGui::EndChild();
        } else if (compact) {
            // A compact card fills the remaining height, which the slot card needs to size its
            // picture and push its buttons down; the normal card below grows with its content
            // instead.
            ImGui::BeginChild(outer, ImVec2(card_w, ImGui::GetContentRegionAvail().y), false);
            ImGui::PopStyleColor();
            ImGui::BeginChild(inner, ImVec2(0.0f, 0.0f), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
            draw_memcard_slot_card(model, theme, i);
            ImGui::EndChild();
            ImGui::EndChild();
        } else {
            ImGui::BeginChildCompat(outer, ImVec2(card_w, 0.0f), ImGuiChildFlags_AutoResizeY);
            ImGui::PopStyleColor();
            const int flags = ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY;
            ImGui::BeginChildCompat(inner, ImVec2(0.0f, 0.0f), flags);
            draw_memcard_slot_card(model, theme, i);
            ImGui::EndChildCompat(inner, flags);
            ImGui::EndChildCompat(outer, ImGuiChildFlags_AutoResizeY);
        }
    }
    save_grid_compact = false;
}
