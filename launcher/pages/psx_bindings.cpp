// The PlayStation bindings tables of the controller page: the pad table for
// a player on a gamepad, or the key table with a primary and an alternate
// key per action, keys bound more than once marked, and the "Map All
// Bindings" wizard of the capture model. The saved notices are the only
// state kept here.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/core/binding_capture.h"
#include "launcher/core/controls.h"
#include "launcher/core/gamepad_slots.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/controller_blocks.h"
#include "launcher/pages/widgets.h"

namespace {

// The 24 actions in 8 rows of 3 columns, listed column by column.
const int kPsxLayout[3][8] = {
    {0, 1, 2, 3, 16, 17, 18, 19}, {6, 5, 7, 4, 20, 21, 22, 23}, {8, 9, 10, 11, 14, 15, 12, 13}};

// Until when (ImGui time) "Input Profile Saved!" shows after a pad or key save.
double g_pad_saved_until = 0.0, g_keys_saved_until = 0.0;

// The index is checked against the 24 layout entries and against the profile's own button_count,
// so a profile with 16 buttons shows "?" for actions 16 to 23 instead of reading past its table.
const char *psx_action_name(const LauncherModel *m, int action) {
    const SystemProfile *p = m->profile;
    return p && action >= 0 && action < 24 && action < p->button_count ? p->buttons[action].label : "?";
}

// An empty label and the literal "(unbound)" both count as no binding; the decision rests on the
// label text, not on a key code.
bool label_bound(const char *label) { return label[0] && std::strcmp(label, "(unbound)") != 0; }

// Pushes three colours, so a caller has to pop exactly three after its button. Giving all three
// states the same accent keeps the waiting button from changing when hovered or pressed.
void push_accent_button(const LauncherTheme *theme) {
    ImGui::PushStyleColor(ImGuiCol_Button, theme_color(theme->accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme_color(theme->accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme_color(theme->accent));
}

// Player and assist captures share one BindingCapture and both number their actions from 0, so
// assist_mode must be ruled out or an assist capture would light up a player cell. The slot
// matters only for keys, because a pad action has a single binding.
bool player_capture_for(const LauncherModel *m, int action, bool pad, int slot) {
    const BindingCapture &c = m->capture;
    return c.active && !c.assist_mode && (c.by_pad != 0) == pad && c.action == action && (pad || c.key_slot == slot);
}

// A pad capture whose player still holds a button waits for its release.
void wait_for_release(LauncherModel *model, int p) {
    // Call this after the capture has been started: it returns at once while capture.active is
    // still clear.
    if (!model->capture.active || !model->pad_instance[p]) return;
    if (!launcher_gamepad_is_idle((uint32_t)model->pad_instance[p])) model->capture.wait_release = 1;
}

float label_width(const LauncherModel *model) {
    float widest = 0.0f;
    for (int a = 0; a < 24; a++) widest = std::max(widest, ImGui::CalcTextSize(psx_action_name(model, a)).x);
    // Adds 20 of air to the widest of the 24 names and never goes below 90: a widest name of 100
    // gives 120, one of 60 gives 90.
    return std::max(90.0f, widest + 20.0f);
}

void cell_name(const LauncherModel *model, const LauncherTheme *theme, int action, float label_w) {
    const char *name = psx_action_name(model, action);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(name));
    // The gap after the name is what is left of label_w, so the buttons of a column line up: with
    // label_w 120, a name 50 wide is followed by a gap of 70.
    ImGui::SameLine(0.0f, std::max(6.0f, label_w - ImGui::CalcTextSize(name).x));
}

// Saves, the reset and the right-aligned "Save Profile" below a table.
void draw_table_buttons(LauncherModel *model, const LauncherTheme *theme, int p, bool pad) {
    ImGui::Spacing();
    if (ImGui::Button("Map All Bindings")) {
        launcher_automap_start(model);
        // The order matters, since the release check needs the capture that the wizard has just
        // started.
        if (pad) wait_for_release(model, p);
    }
    ImGui::SameLine();
    // p counts players from 0 here, while the controls_ calls take a player number from 1, hence p
    // + 1 in each of them.
    if (ImGui::Button("Reset to Defaults")) controls_reset_player(model, p + 1);
    ImGui::SameLine();
    float right = ImGui::GetWindowContentRegionMax().x - 120.0f;
    // The button moves to the right edge only when that lies beyond the cursor; in a narrow window
    // it simply follows the reset button instead of being drawn over it.
    if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
    if (ImGui::Button("Save Profile", ImVec2(120.0f, 0.0f))) {
        if (pad) {
            controls_save_psx_pad_profile(model, p + 1);
            g_pad_saved_until = ImGui::GetTime() + 2.5;
        } else {
            controls_save_psx_keys(model, p + 1);
            g_keys_saved_until = ImGui::GetTime() + 2.5;
        }
    }
    // The two deadlines belong to the kind of table, not to a player, so switching to another
    // player within the 2.5 seconds still shows the notice.
    if (ImGui::GetTime() < (pad ? g_pad_saved_until : g_keys_saved_until))
        ImGui::TextColored(theme_color(theme->header), "%s", "Input Profile Saved!");
}

void draw_pad_table(LauncherModel *model, const LauncherTheme *theme, int p, float label_w) {
    ImGui::Spacing();
    const BindingCapture &c = model->capture;
    if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (int col = 0; col < 3; col++)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label_w + 140.0f + 16.0f);
        for (int row = 0; row < 8; row++)
            for (int col = 0; col < 3; col++) {
                // Table cells fill left to right, so rows form the outer loop while the layout is
                // indexed by column first. The first row therefore shows actions 0, 6 and 8.
                int action = kPsxLayout[col][row];
                ImGui::TableNextColumn();
                ImGui::PushID(action);
                cell_name(model, theme, action, label_w);
                // Read once before the button: a click below can start a capture, and testing
                // again at the pop would then remove colours that were never pushed.
                bool capturing = player_capture_for(model, action, true, 0);
                const char *label = model->pad_labels[p][action];
                if (capturing) push_accent_button(theme);
                const char *text = capturing ? (c.wait_release ? "[ release button... ]" : "[ press a button... ]")
                                   : label_bound(label) ? label
                                                        : "(unbound)";
                if (ImGui::Button(str_or_empty(text), ImVec2(140.0f, 0.0f))) {
                    // Picking a single cell ends a running "Map All" and drops an old release
                    // wait. Both are cleared before the new capture starts, and wait_for_release
                    // then sets the wait again if a button is held.
                    model->capture.automap_active = 0;
                    model->capture.wait_release = 0;
                    launcher_capture_pad(model, action);
                    wait_for_release(model, p);
                }
                if (capturing) ImGui::PopStyleColor(3);
                ImGui::PopID();
            }
        ImGui::EndTable();
    }
    draw_table_buttons(model, theme, p, true);
    // c is a reference, so a capture started by a click earlier in this same frame already shows
    // its prompt here.
    if (c.active && c.by_pad && !c.assist_mode) {
        const char *suffix = c.automap_active ? " \xE2\x80\x94 Map All" : "";
        if (c.wait_release)
            ImGui::TextColored(theme_color(theme->warn), "Release Button (Esc cancels, Backspace unbinds)%s", suffix);
        else
            ImGui::TextColored(theme_color(theme->warn), "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                               str_or_empty(psx_action_name(model, c.action)), suffix);
    }
}

// The other actions whose primary or alternate key reads `label`, joined
// by ", " within 159 characters; their count.
int also_bound(const LauncherModel *model, int p, int action, const char *label, char *out, size_t size) {
    int n = 0;
    out[0] = 0;
    for (int a = 0; a < 24; a++) {
        if (a == action) continue;
        // strcmp gives non-zero for a difference, so an action is skipped only when neither of its
        // two keys matches.
        if (std::strcmp(model->key_labels[p][a], label) && std::strcmp(model->alt_key_labels[p][a], label)) continue;
        // The length is measured again on each pass so the next name is appended. snprintf always
        // terminates within its size, so used stays below size and size - used cannot wrap; once
        // the text is full, n still goes on counting.
        size_t used = std::strlen(out);
        std::snprintf(out + used, size - used, "%s%s", n ? ", " : "", psx_action_name(model, a));
        n++;
    }
    return n;
}

// How often `label` occurs among the player's 48 key labels.
int label_uses(const LauncherModel *model, int p, const char *label) {
    int n = 0;
    // An action holding the same key in both slots adds 2, which makes it a duplicate even if no
    // other action uses that key.
    for (int a = 0; a < 24; a++)
        n += !std::strcmp(model->key_labels[p][a], label) + !std::strcmp(model->alt_key_labels[p][a], label);
    return n;
}

void draw_key_button(LauncherModel *model, const LauncherTheme *theme, int p, int action, int slot) {
    ImGui::PushID(slot);
    bool capturing = player_capture_for(model, action, false, slot);
    const char *label = slot ? model->alt_key_labels[p][action] : model->key_labels[p][action];
    bool bound = label_bound(label);
    // The count includes this button's own label, hence more than one. Without the bound test
    // every "(unbound)" cell would be marked as soon as two were empty.
    bool duplicate = bound && label_uses(model, p, label) > 1;
    // Remembers how many colours were pushed so that the pop matches: 3 while capturing, 1 for a
    // duplicate or an empty alternate, otherwise 0. Capturing wins over the duplicate mark.
    int colours = 0;
    if (capturing) {
        push_accent_button(theme);
        colours = 3;
    } else if (duplicate || (slot && !bound)) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme_color(duplicate ? theme->warn : theme->text_dim));
        colours = 1;
    }
    const char *text = capturing ? "[ press... ]" : bound ? label : slot ? "-" : "(unbound)";
    if (ImGui::Button(str_or_empty(text), ImVec2(112.0f, 0.0f))) {
        model->capture.automap_active = 0;
        launcher_capture_key_slot(model, action, slot);
    }
    ImGui::PopStyleColor(colours);
    bool hovered = ImGui::IsItemHovered();
    // A right-click clears by storing key 0 in this slot. It is ignored while a capture is active,
    // including one for another cell or for an assist shortcut.
    if (hovered && bound && !model->capture.active && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        controls_set_key_in_slot(model, p + 1, action, slot, 0);
    if (hovered && !capturing) {
        const char *which = slot ? "Alternate" : "Primary";
        const char *shown = bound ? label : "(unbound)";
        char others[160];
        // also_bound returns 0 when the repeat is only this action's other slot; the plain tooltip
        // is shown then, though the label keeps its warning colour.
        if (duplicate && also_bound(model, p, action, label, others, sizeof others))
            ImGui::SetTooltip(
                "%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear", which,
                str_or_empty(shown), str_or_empty(others));
        else
            ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear", which,
                              str_or_empty(shown));
    }
    ImGui::PopID();
}

void draw_key_table(LauncherModel *model, const LauncherTheme *theme, int p, float label_w) {
    ImGui::Spacing();
    if (ImGui::BeginTable("psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (int col = 0; col < 3; col++)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label_w + 224.0f + 6.0f + 16.0f);
        for (int row = 0; row < 8; row++)
            for (int col = 0; col < 3; col++) {
                int action = kPsxLayout[col][row];
                ImGui::TableNextColumn();
                ImGui::PushID(action);
                cell_name(model, theme, action, label_w);
                draw_key_button(model, theme, p, action, 0);
                ImGui::SameLine(0.0f, 6.0f);
                draw_key_button(model, theme, p, action, 1);
                ImGui::PopID();
            }
        ImGui::EndTable();
    }
    draw_table_buttons(model, theme, p, false);
    const BindingCapture &c = model->capture;
    if (c.active && !c.by_pad && !c.assist_mode)
        ImGui::TextColored(theme_color(theme->warn), "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                           c.key_slot == 1 ? "an alternate key / mouse button" : "a key",
                           str_or_empty(psx_action_name(model, c.action)),
                           c.automap_active ? " \xE2\x80\x94 Map All" : "");
}

}  // namespace

void draw_psx_bindings(LauncherModel *model, const LauncherTheme *theme, int p) {
    // The pad table needs both a gamepad source and a stored GUID; a player set to gamepad with an
    // empty GUID gets the key table.
    bool pad = model->settings.Source[p] == 2 && model->settings.Guid[p][0];
    ImGui::TextColored(theme_color(theme->header), "%s - PLAYER %d", pad ? "GAMEPAD BINDINGS" : "KEYBOARD BINDINGS",
                       p + 1);
    if (!pad) {
        ImGui::SameLine();
        ImGui::TextColored(theme_color(theme->text_dim), "%s",
                           "  (click to rebind, right-click to clear; yellow = bound more than once)");
    }
    float label_w = label_width(model);
    if (pad)
        draw_pad_table(model, theme, p, label_w);
    else
        draw_key_table(model, theme, p, label_w);
}
