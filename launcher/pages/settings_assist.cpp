// The Assist Tools page and its pieces: the assist switch and description,
// the integer or decimal fast-forward speed, and the assist binding table
// with its chord note and reset button (the controller page's shortcuts
// block draws the same rows with its own columns).
#include <SDL.h>
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/core/binding_capture.h"
#include "launcher/core/gamepad_slots.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/binding_capture_event.h"
#include "launcher/pages/pages.h"
#include "launcher/pages/settings.h"
#include "launcher/pages/widgets.h"

namespace {

// Checks each pointer on the way, so a missing model, profile or id simply means another system.
bool is_psx(const LauncherModel *model) {
    return model && model->profile && model->profile->id && !std::strcmp(model->profile->id, "psx");
}

void dim_text(const LauncherTheme *theme, const char *text) {
    ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(text));
}

// Asks about the item drawn last, so it has to be called directly after the widget it explains.
void delayed_tip(const char *text) {
    if (ImGui::IsItemHovered() && ImGui::IsItemHoveredDelayed(ImGui::HoverDelayNormal))
        ImGui::SetTooltip("%s", str_or_empty(text));
}

// FastForwardSpeed for a speed in x: scale times the speed, halves away
// from zero.
int32_t stored_speed(double speed, int scale) { return (int32_t)std::llround(speed * scale); }

}  // namespace

// Systems other than "psx" always get the controller column. On "psx" it depends on player 1
// alone: the source must be a gamepad and that pad must be among the connected ones.
bool controller_shortcuts_available(const LauncherModel *model) {
    if (!is_psx(model)) return true;
    if (model->settings.Source[0] != 2) return false;
    const LauncherGamepadInfo *pads = nullptr;
    int count = launcher_gamepads_connected(&pads);
    const char *guid = model->settings.Guid[0];
    // SDL 2 numbers the first pad 0, so the instance id counts only while a
    // pad is assigned (PadIndex non-zero).
    bool assigned = model->settings.PadIndex[0] != 0;
    for (int i = 0; i < count; i++) {
        if (assigned && (int32_t)pads[i].id == model->pad_instance[0]) return true;
        // The GUID is the second way to match, for a pad whose instance id differs or is not
        // assigned. Empty GUIDs on either side never match. Since pads of one model can share a
        // GUID, any such pad counts as present.
        if (*guid && pads[i].guid[0] && !std::strcmp(pads[i].guid, guid)) return true;
    }
    return false;
}

void shortcut_chord_tooltip(const LauncherModel *model, const LauncherTheme *theme) {
    if (!is_psx(model)) return;
    // One single-button code is enough to show the hint, and the return keeps it from repeating.
    // The range 1 to 999 is the same one that gets the "select + " prefix in the table.
    for (int i = 0; i < model->assist_binding_count && i < 8; i++) {
        int code = model->settings.AssistPadBindings[i];
        if (code >= 1 && code <= 999) {
            dim_text(theme, "Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                            "without Select.");
            return;
        }
    }
}

void draw_assist_binding_table(LauncherModel *model, const char *table_id, int rows, bool stretch) {
    // Asked once per draw, so the column count, the header and the cells agree. If the answer
    // changed halfway, cells would slip into the wrong column.
    bool pad_column = controller_shortcuts_available(model);
    int flags = ImGuiTableFlags_RowBg | (stretch ? ImGuiTableFlags_SizingStretchProp : ImGuiTableFlags_SizingFixedFit);
    // When BeginTable returns false nothing was opened, so EndTable must not be reached.
    if (!ImGui::BeginTable(table_id, pad_column ? 3 : 2, flags)) return;
    if (stretch) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        if (pad_column) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    } else {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150.0f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, 180.0f);
        if (pad_column) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, 180.0f);
    }
    ImGui::TableHeadersRow();
    // The controller page's stretch table has full-width buttons and short
    // waiting labels; the Assist Tools page's fixed one 170-wide buttons.
    const float button_w = stretch ? -1.0f : 170.0f;
    const BindingCapture &c = model->capture;
    // i indexes the names and both binding arrays without a further check, so the caller must pass
    // a row count that fits all of them.
    for (int i = 0; i < rows; i++) {
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(str_or_empty(model->assist_binding_names[i]));
        ImGui::TableNextColumn();
        // The key and pad buttons of a row can carry the same text, such as "(unbound)", so each
        // gets its own ID scope on top of the row's; otherwise the two would share one ID.
        ImGui::PushID("key");
        int key = model->settings.AssistKeyBindings[i];
        // Scancode 0 and values outside SDL's table give an empty name. SDL also returns an empty
        // name for codes it has none for, and all of these end up as "(unbound)".
        const char *key_name = key >= 1 && key < SDL_NUM_SCANCODES ? SDL_GetScancodeName((SDL_Scancode)key) : "";
        // The assist_mode test keeps a player binding capture with the same action number from
        // marking this row.
        bool key_waiting = c.active && c.assist_mode && !c.by_pad && c.action == i;
        const char *key_label = key_waiting                ? (stretch ? "[ key... ]" : "[ press a key... ]")
                                : key_name && *key_name ? key_name
                                                        : "(unbound)";
        if (ImGui::Button(str_or_empty(key_label), ImVec2(button_w, 0.0f)))
            launcher_capture_assist_binding(model, i, 0);
        ImGui::PopID();
        if (pad_column) {
            ImGui::TableNextColumn();
            ImGui::PushID("pad");
            int code = model->settings.AssistPadBindings[i];
            // Sized for the prefix plus a full text buffer, so adding "select + " can never cut
            // the button's name.
            char text[96], label[sizeof "select + " + sizeof text];
            binding_label(code, text, sizeof text);
            // A single-button code fires only with Select held on this system, so the label says
            // so: code 5 is shown with the prefix, code 1000 without it.
            if (is_psx(model) && code >= 1 && code <= 999)
                std::snprintf(label, sizeof label, "select + %s", text);
            else
                std::snprintf(label, sizeof label, "%s", text);
            bool pad_waiting = c.active && c.assist_mode && c.by_pad && c.action == i;
            const char *pad_label = pad_waiting ? (stretch ? "[ button... ]" : "[ press a button... ]") : label;
            if (ImGui::Button(str_or_empty(pad_label), ImVec2(button_w, 0.0f)))
                launcher_capture_assist_binding(model, i, 1);
            ImGui::PopID();
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void draw_assist_table_note(const LauncherModel *model, const LauncherTheme *theme) {
    // A false answer can only come from a "psx" profile, so the two messages cover its cases: a
    // gamepad source whose pad is not connected, or a source that is not a gamepad.
    if (controller_shortcuts_available(model))
        shortcut_chord_tooltip(model, theme);
    else
        dim_text(theme, model->settings.Source[0] == 2
                            ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                            : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
}

void draw_assist_controls_bindings(LauncherModel *model, const LauncherTheme *theme, const char *table_id,
                                   int row_limit, bool show_reset) {
    if (!model || model->assist_binding_count <= 0 || !model->assist_binding_names) return;
    // Changes only the captions here; the rows and the capture calls are the same in both modes.
    bool assist = model->assist_controls_mode != 0;
    ImGui::TextColored(theme_color(theme->header), "%s", assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
    dim_text(theme, assist ? "Global controls; they only operate while Assist Tools is enabled."
                           : "Press a controller button or chord.");
    // At most 8 rows, then a positive row_limit may lower that further: 12 bindings with a limit
    // of 5 give 5 rows, and with a limit of 0 they give 8.
    int rows = model->assist_binding_count > 8 ? 8 : model->assist_binding_count;
    if (row_limit > 0 && row_limit < rows) rows = row_limit;
    draw_assist_binding_table(model, table_id, rows, false);
    draw_assist_table_note(model, theme);
    // show_reset is tested first, so without it the button is not even drawn.
    if (show_reset && ImGui::Button(assist ? "Reset Assist Controls" : "Reset Host Shortcuts"))
        launcher_reset_assist_bindings(model);
    if (model->capture.active && model->capture.assist_mode)
        ImGui::TextColored(theme_color(theme->warn), "Listening... (Esc cancels, Backspace unbinds)");
}

void draw_fast_forward_speed(LauncherModel *model) {
    // A scale of 2 or more means the speed is stored in fractions of 1x: at scale 10 a stored 25
    // is 2.5x. Whole-number speeds are left to the slider on the Assist Tools page.
    if (!model || model->fast_forward_scale < 2) return;
    const int scale = model->fast_forward_scale;
    ImGui::SeparatorText("FAST FORWARD");
    float lo = (float)model->fast_forward_min / scale, hi = (float)model->fast_forward_max / scale;
    float speed = (float)model->settings.FastForwardSpeed / scale;
    bool changed = false;
    ImGui::SetNextItemWidth(220.0f);
    // Both widgets edit the same local speed. The |= form always evaluates its right side, so the
    // number field is still drawn in a frame where the slider moved.
    changed |= ImGui::SliderFloat("##ff_slider", &speed, lo, hi, "%.1fx");
    delayed_tip("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at the "
                "original speed.");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120.0f);
    changed |= ImGui::InputFloat("Speed", &speed, 0.1f, 1.0f, "%.1f");
    delayed_tip("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");
    // The number field accepts values outside the range, so the result is clamped before it is
    // stored: with a top of 5.0x and scale 10, typing 7.3 stores 50. NaN would pass both
    // comparisons unchanged, hence the isfinite test.
    if (changed && std::isfinite(speed)) {
        double clamped = speed < lo ? lo : speed > hi ? hi : speed;
        // Rounding here sets the real step. At scale 10 a slider position of 2.34 is stored as 23,
        // and the next frame reads it back as 2.3.
        model->settings.FastForwardSpeed = stored_speed(clamped, scale);
    }
    for (int n = 2; n <= 5; n++) {
        char label[8];
        std::snprintf(label, sizeof label, "%dx", n);
        if (n > 2) ImGui::SameLine();
        // Presets are whole multiples of the scale: 3x at scale 10 stores 30.
        if (ImGui::Button(label)) model->settings.FastForwardSpeed = scale * n;
        delayed_tip("Select this fast-forward speed preset.");
    }
    int mode = model->settings.FastForwardToggle ? 1 : 0;
    // The combo's items are separated by zero bytes and the literal's own terminator ends the
    // list. Index 0 is Hold and 1 is Toggle, so the index can be stored as the setting directly.
    if (ImGui::Combo("Shortcut mode", &mode, "Hold\0Toggle\0")) model->settings.FastForwardToggle = mode;
    delayed_tip("Hold: fast-forward while pressed. Toggle: press once to start and again to stop.");
    ImGui::TextWrapped("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward "
                       "Toggle always switches on/off independently.");
}

void draw_assist_tools_page(LauncherModel *model, const LauncherTheme *theme) {
    if (!model) return;
    const int flags = ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY;
    ImGui::BeginChildCompat("assist_tools_page", ImVec2(0.0f, 0.0f), flags);
    draw_section_header("ASSIST TOOLS / CHEATS");
    // The setting is an integer while the checkbox needs a bool, so a copy is edited and written
    // back as 0 or 1.
    bool on = model->settings.AssistEnabled != 0;
    if (ImGui::Checkbox("Enable Assist Tools / Cheats", &on)) model->settings.AssistEnabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->text_dim));
    // The description goes through "%s", so a percent sign in it is printed instead of being read
    // as a format.
    ImGui::TextWrapped("%s", model->assist_description && *model->assist_description
                                 ? str_or_empty(model->assist_description)
                                 : "This optional host mode enables game-specific convenience features. The game "
                                   "window should disclose when it is active.");
    ImGui::PopStyleColor();
    // This slider is for speeds stored as whole multiples, the opposite case to
    // draw_fast_forward_speed. An empty or reversed range hides it, so hosts that leave both
    // limits equal show no speed control.
    if (model->fast_forward_scale <= 1 && model->fast_forward_min < model->fast_forward_max) {
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        ImGui::TextColored(theme_color(theme->header), "FAST-FORWARD SPEED");
        dim_text(theme, "Target emulation speed while Fast-forward is held or latched.");
        int speed = model->settings.FastForwardSpeed;
        ImGui::SetNextItemWidth(360.0f);
        if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, model->fast_forward_min, model->fast_forward_max,
                             "%dx"))
            model->settings.FastForwardSpeed = speed;
    }
    if (model->host_manages_bindings) {
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        // A row limit of 0 means no limit beyond the general cap of 8.
        draw_assist_controls_bindings(model, theme, "assist_binds", 0, true);
    }
    ImGui::EndChildCompat("assist_tools_page", flags);
}
