// The controller page: the source block with the saved controller profiles
// (SNES, N64, PlayStation) and the dead zone, the controller accessory, the
// mouse for keyboard players, motion and 3D camera for player 1, the
// bindings grid ("cfg_binds") with its capture buttons and the page's own
// "Auto Map All" run, the Zapper and the shortcuts. Captured inputs arrive
// through the capture handler; this page only starts and stops captures.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <SDL.h>

#include "launcher/core/binding_capture.h"
#include "launcher/core/controls.h"
#include "launcher/core/emoji_field.h"
#include "launcher/core/gamepad_slots.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/player_input.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/binding_capture_event.h"
#include "launcher/pages/controller_blocks.h"
#include "launcher/pages/controllers_card.h"
#include "launcher/pages/controller_page.h"
#include "launcher/pages/pages.h"
#include "launcher/pages/widgets.h"

namespace {

// One controller rename dialog: its open flag and 64-byte name buffer.
struct RenameDialog {
    const char *title;     // popup title
    const char *line;      // the prompt above the field
    const char *field_id;  // the text field's id
    void (*rename)(LauncherModel *model, int player, const char *name);
    // BeginPopupModal clears it when the title bar's cross is used.
    bool open;
    char name[64];
};
RenameDialog g_snes_rename = {"Rename Controller", "Display name for this controller:", "##snes_rename_pad",
                              controls_rename_snes_pad, false, {}};
RenameDialog g_n64_rename = {"Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad",
                             controls_rename_n64_pad, false, {}};
RenameDialog g_psx_rename = {"Rename Gamepad", "Display name for this gamepad:", "##rename_pad",
                             controls_rename_psx_pad, false, {}};

// Until when (ImGui time) "Input Profile Saved!" shows after an N64 save.
double g_n64_saved_until = 0.0;

const int kBorderChild = ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY;

bool is_id(const LauncherModel *m, const char *id) {
    return m->profile && m->profile->id && !std::strcmp(m->profile->id, id);
}

// Held to 0 to 7, since the result indexes the per-player arrays: -1 becomes 0 and 9 becomes 7.
int player_of(const LauncherModel *m) { return m->controller_player < 0 ? 0 : m->controller_player > 7 ? 7 : m->controller_player; }

bool player_has_pad(const LauncherModel *m, int p) { return m->settings.Source[p] == 2 && m->settings.Guid[p][0]; }

// The player's gamepad instance; only a stored pad index names one.
bool pad_instance_of(const LauncherModel *m, int p, uint32_t *id) {
    // The setting holds the instance id plus one, so 0 can mean none: 3 gives id 2. On false *id
    // is left unset, so callers test the result before they read it.
    if (m->settings.PadIndex[p] == 0) return false;
    *id = (uint32_t)(m->settings.PadIndex[p] - 1);
    return true;
}

const char *action_name(const LauncherModel *m, int action) {
    // Without a profile the twelve SNES buttons stand in; an action outside the list gives "?"
    // rather than reading past it.
    if (!m->profile) {
        static const char *const kSnes[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
        return action >= 0 && action < 12 ? kSnes[action] : "?";
    }
    return action >= 0 && action < m->profile->button_count ? m->profile->buttons[action].label : "?";
}

// Leaves three colours on ImGui's stack; the caller has to pop exactly three after its button.
void accent_button_colours(const LauncherTheme *theme) {
    ImGui::PushStyleColor(ImGuiCol_Button, theme_color(theme->accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme_color(theme->accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme_color(theme->accent));
}

bool player_capture_for(const LauncherModel *m, int action, bool pad, int slot) {
    const BindingCapture &c = m->capture;
    // The key slot counts only for a keyboard capture; a pad capture matches on the action alone.
    // Shortcut captures are kept out, as they share the same BindingCapture.
    return c.active && !c.assist_mode && (c.by_pad != 0) == pad && c.action == action && (pad || c.key_slot == slot);
}

// --- Source block ---

void open_rename(RenameDialog &dialog, const LauncherModel *model, int p) {
    std::snprintf(dialog.name, sizeof dialog.name, "%s", model->pad_name[p]);
    dialog.open = true;
    // ImGui ties a popup to the id stack, so this has to run in the same window and id scope as
    // the BeginPopupModal in draw_rename_dialog; both run inside "cfg_src".
    ImGui::OpenPopup(dialog.title);
}

// Puts the next item, `width` wide, on the line of the last one when it
// fits there before the content region's right edge, else on a line of its
// own: a narrow window wraps the row instead of cutting its end.
void same_line_if_fits(float width) {
    // The item rectangle is in screen coordinates and the content region in window coordinates,
    // hence the subtraction. With the last item ending at 300, a spacing of 8 and a width of 100,
    // the row would end at 408: it stays on the line in a region of 420 and wraps in one of 400.
    const float right = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetStyle().ItemSpacing.x + width;
    if (right <= ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

float button_width(const char *label) {
    // The true leaves out any "##" id suffix, as the button itself does, so the measured width is
    // the drawn one.
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// A button of its label's width after the last item, wrapped as above.
bool row_button(const char *label) {
    same_line_if_fits(button_width(label));
    return ImGui::Button(label);
}

// The button placed 130 units from the content region's right edge, or
// straight after the previous one when that would overlap it.
bool right_aligned_button(const char *label) {
    same_line_if_fits(130.0f);
    // In a region ending at 600 the button starts at 470. The cursor only moves right, so a row
    // already past that point keeps its place instead of overlapping.
    float right = ImGui::GetWindowContentRegionMax().x - 130.0f;
    if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
    return ImGui::Button(str_or_empty(label), ImVec2(130.0f, 0.0f));
}

void draw_snes_profile_buttons(LauncherModel *model, int p) {
    // Read once, because a click below may change the pad, and BeginDisabled and EndDisabled still
    // have to pair up.
    bool has_pad = player_has_pad(model, p);
    if (!has_pad) ImGui::BeginDisabled();
    // The save, forget and rename calls count players from 1, unlike the arrays and the launcher_
    // setters, which take p as it is.
    if (row_button("Save Profile")) controls_save_snes_pad_profile(model, p + 1);
    // ImGui shows item tooltips on disabled buttons too by default, so the test keeps the text off
    // when no pad is chosen.
    if (has_pad)
        ImGui::SetItemTooltip("Store this controller's mapping, name and deadzone so it comes back next time it is selected");
    if (row_button("Rename")) open_rename(g_snes_rename, model, p);
    if (right_aligned_button("Delete Profile")) controls_forget_snes_pad(model, p + 1);
    if (has_pad) ImGui::SetItemTooltip("Forget this controller's saved profile. The mapping in use is not changed.");
    if (!has_pad) ImGui::EndDisabled();
}

void draw_n64_profile_buttons(LauncherModel *model, const LauncherTheme *theme, int p) {
    bool has_pad = player_has_pad(model, p);
    if (!has_pad) ImGui::BeginDisabled();
    if (row_button("Save Profile")) {
        controls_save_n64_pad_profile(model, p + 1);
        // GetTime counts seconds, so a save at 10.0 shows the message until 12.5; another save
        // starts the time anew.
        g_n64_saved_until = ImGui::GetTime() + 2.5;
    }
    if (row_button("Rename Gamepad")) open_rename(g_n64_rename, model, p);
    if (right_aligned_button("Delete Gamepad")) controls_forget_n64_pad(model, p + 1);
    if (has_pad) ImGui::SetItemTooltip("Forget this controller's saved mapping, name and deadzone.");
    if (!has_pad) ImGui::EndDisabled();
    if (ImGui::GetTime() < g_n64_saved_until)
        ImGui::TextColored(theme_color(theme->header), "%s", "Input Profile Saved!");
}

void draw_psx_profile_buttons(LauncherModel *model, int p) {
    bool has_pad = player_has_pad(model, p);
    if (!has_pad) ImGui::BeginDisabled();
    if (row_button("Rename Gamepad")) open_rename(g_psx_rename, model, p);
    if (right_aligned_button("Delete Gamepad")) controls_forget_psx_pad(model, p + 1);
    if (!has_pad) ImGui::EndDisabled();
}

void draw_rename_dialog(RenameDialog &dialog, LauncherModel *model, int p) {
    ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(str_or_empty(dialog.title), &dialog.open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(str_or_empty(dialog.line));
    ImGui::SetNextItemWidth(320.0f);
    bool enter = emoji_input_text(dialog.field_id, nullptr, dialog.name, sizeof dialog.name,
                                  ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    bool close = false;
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) close = true;
    ImGui::SameLine();
    // Taken after the field has run, so it reflects this frame's typing. Enter gets past the
    // disabled OK button, which is why the accept test below checks it again.
    bool empty = !dialog.name[0];
    if (empty) ImGui::BeginDisabled();
    bool ok = ImGui::Button("OK", ImVec2(120.0f, 0.0f));
    if (empty) ImGui::EndDisabled();
    if ((ok || enter) && !empty) {
        dialog.rename(model, p + 1, dialog.name);
        close = true;
    }
    if (close) {
        dialog.open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_source_block(LauncherModel *model, const LauncherTheme *theme, int p) {
    ImGui::BeginChildCompat("cfg_src", ImVec2(0.0f, 0.0f), kBorderChild);
    ImGui::TextColored(theme_color(theme->header), "%s %d", "CONTROLLER - PLAYER", p + 1);
    ImGui::Spacing();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Input source");
    ImGui::SameLine(0.0f, theme->gap);
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::BeginCombo("##csrc", str_or_empty(launcher_player_source_label(model, p)))) {
        draw_controller_device_combo(model, p);
        ImGui::EndCombo();
    }
    if (is_id(model, "snes")) {
        draw_snes_profile_buttons(model, p);
        draw_rename_dialog(g_snes_rename, model, p);
    } else if (is_id(model, "n64")) {
        draw_n64_profile_buttons(model, theme, p);
        draw_rename_dialog(g_n64_rename, model, p);
    } else if (is_id(model, "psx")) {
        draw_psx_profile_buttons(model, p);
        draw_rename_dialog(g_psx_rename, model, p);
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Deadzone");
    ImGui::SameLine(0.0f, theme->gap);
    int dz = model->settings.Deadzone[p];
    // The slider goes to 50 unless a larger value is stored: 60 gives a range of 0 to 100, and
    // once the stored value is 50 or less the range is 0 to 50 again.
    int max = dz > 50 ? 100 : 50;
    dz = std::clamp(dz, 0, max);
    ImGui::SetNextItemWidth(240.0f);
    if (ImGui::SliderInt("##dz", &dz, 0, max, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_set_player_deadzone(model, p, dz);
    ImGui::EndChildCompat("cfg_src", kBorderChild);
}

void draw_pak_block(LauncherModel *model, const LauncherTheme *theme, int p) {
    if (p >= launcher_get_pak_slot_count(model)) return;
    ImGui::BeginChildCompat("cfg_pak", ImVec2(0.0f, 0.0f), kBorderChild);
    draw_section_header("CONTROLLER PAK");
    draw_pak_kind_combo(model, p, ImGui::GetContentRegionAvail().x);
    // Looked up after the combo, so a kind the combo stores this frame brings its own card at
    // once. A kind without a card leaves the combo alone in the box.
    const AccessoryKind *kind = accessory_kind_of_slot(model, p);
    if (kind->card) {
        ImGui::Dummy(ImVec2(0.0f, 8.0f - ImGui::GetStyle().ItemSpacing.y));
        kind->card(model, theme, p);
    }
    ImGui::EndChildCompat("cfg_pak", kBorderChild);
}

void draw_mouse_block(LauncherModel *model, const LauncherTheme *theme, int p) {
    if (!model->mouse_play_offered || model->settings.Source[p] != 1) return;
    ImGui::BeginChildCompat("cfg_mouse", ImVec2(0.0f, 0.0f), kBorderChild);
    draw_section_header("MOUSE");
    LauncherSettings &s = model->settings;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Sensitivity");
    ImGui::SameLine(0.0f, theme->gap);
    float sens = s.MouseSensitivity;
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_set_mouse_sensitivity(model, sens);
    bool invert_x = s.MouseInvertX != 0, invert_y = s.MouseInvertY != 0;
    if (ImGui::Checkbox("Invert X", &invert_x)) launcher_toggle_mouse_invert_x(model);
    if (ImGui::Checkbox("Invert Y", &invert_y)) launcher_toggle_mouse_invert_y(model);
    static const char *const kClicks[3] = {"Left click", "Right click", "Middle click"};
    // With no profile there are 0 buttons, so the tests below never reach into a null profile and
    // each combo offers just "None".
    int buttons = model->profile ? model->profile->button_count : 0;
    for (int b = 0; b < 3; b++) {
        ImGui::PushID(b);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(kClicks[b]);
        ImGui::SameLine(0.0f, theme->gap);
        int bound = s.MouseButtonAction[b];
        // An action outside 0 to buttons - 1 counts as unbound: with 12 buttons, 11 shows the last
        // label, while -1 and 12 show "None".
        const char *preview = bound >= 0 && bound < buttons ? model->profile->buttons[bound].label : "None";
        ImGui::SetNextItemWidth(200.0f);
        if (ImGui::BeginCombo("##mbtn", preview)) {
            if (ImGui::Selectable("None", bound < 0 || bound >= buttons)) launcher_set_mouse_button_binding(model, b, -1);
            for (int k = 0; k < buttons; k++) {
                ImGui::PushID(k);
                if (ImGui::Selectable(model->profile->buttons[k].label, bound == k))
                    launcher_set_mouse_button_binding(model, b, k);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
    ImGui::EndChildCompat("cfg_mouse", kBorderChild);
}

// --- Generic bindings grid ---

struct GridShape {
    int count;
    bool layout;  // the profile's button layout maps cells to actions
    int columns, rows;
};

int grid_action(const LauncherModel *m, const GridShape &g, int index) {
    if (!g.layout) return index;
    // The cells fill row by row but the layout is stored column by column. With 3 columns of 4
    // rows, cell 4 is column 1, row 1 and reads entry 5. With a single column and rows equal to
    // the count, the entry is the cell number itself.
    int pos = index / g.columns + g.rows * (index % g.columns);
    return m->profile->button_layout[pos];
}

// The first value is the next cell to capture and the second the player; a negative next means
// that no run is going.
void stop_automap() { g_generic_automap = {-1, -1}; }

// Called once a frame before the grid is drawn, and moves the run on by at most one cell: it opens
// a capture, waits in later frames until the capture ends and the pad is released, then opens the
// next. Captured inputs are stored elsewhere, so it only watches capture.active.
void step_automap(LauncherModel *model, int p, const GridShape &g, bool pad_column) {
    // A run belongs to the player it was started for; on another player's page it pauses at its
    // place.
    if (g_generic_automap.player != p || g_generic_automap.next < 0) return;
    // While a capture waits, its handler consumes key events before ImGui gets them, so an Esc can
    // arrive through the flag instead of IsKeyPressed.
    bool escape = model->capture_escape_pending || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true);
    // Cleared either way, so that one Esc can't stop a later run.
    model->capture_escape_pending = 0;
    if (escape) {
        stop_automap();
        return;
    }
    if (model->capture.active) return;
    uint32_t id;
    // A button still held from the last capture would be taken for the next action as well, so the
    // run waits until the pad is idle. Without a stored pad instance there is nothing to ask, and
    // it goes on at once.
    if (pad_column && pad_instance_of(model, p, &id) && !launcher_gamepad_is_idle(id)) return;
    if (g_generic_automap.next < g.count) {
        int action = grid_action(model, g, g_generic_automap.next);
        // Moved on before the capture starts, so during a capture the cell being asked for is next
        // - 1.
        g_generic_automap.next++;
        if (pad_column)
            launcher_capture_pad(model, action);
        else
            launcher_capture_key(model, action);
    } else {
        stop_automap();
    }
}

// The key a keyboard cell shows: in store mode the settings' scancode, else
// the controls model's label of the slot.
void cell_key_label(const LauncherModel *model, int p, int action, int slot, bool store, char *out, size_t size) {
    if (store) {
        int code = model->settings.KeyBindings[p][action];
        const char *key = code > 0 ? SDL_GetScancodeName((SDL_Scancode)code) : "";
        std::snprintf(out, size, "%s", key && *key ? key : "(unbound)");
    } else {
        std::snprintf(out, size, "%s", slot ? model->alt_key_labels[p][action] : model->key_labels[p][action]);
    }
}

// A game key that does something else in the game too (a plain hotkey, a
// slot key, Shift, Ctrl or Alt, another keyboard player's key): each such
// key the grid shows is named below it, so a capture that assigns one is
// told on the next frame. A hotkey's key is told in the host's words; the
// keys shared with the other player are one note for them all.
void draw_hotkey_notes(LauncherModel *model, const LauncherTheme *theme, int p, const GridShape &g, int slots,
                       bool store) {
    controls_refresh_hotkey_notes(model);
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->warn));
    for (int i = 0; i < g.count; i++) {
        int action = grid_action(model, g, i);
        const char *name = str_or_empty(action_name(model, action));
        for (int slot = 0; slot < slots && slot < 2; slot++) {
            char key[96], note[256];
            cell_key_label(model, p, action, slot, store, key, sizeof key);
            // A negative result means that the key is no hotkey, and only then is it looked up
            // among the game's own keys; each slot thus adds one line at most.
            if (controls_hotkey_key_note(model, key, note, sizeof note) < 0)
                controls_game_key_note(model, p, action, key, note, sizeof note);
            if (note[0]) ImGui::TextWrapped("%s: %s", name, note);
        }
    }
    char shared[512];
    controls_shared_keys_note(model, p, shared, sizeof shared);
    if (shared[0]) ImGui::TextWrapped("%s", shared);
    ImGui::PopStyleColor();
}

// A pad button two SNES buttons name goes to one of them in the game: the
// other is named below the grid.
void draw_pad_notes(const LauncherModel *model, const LauncherTheme *theme, int p, const GridShape &g) {
    for (int i = 0; i < g.count; i++) {
        const int action = grid_action(model, g, i), taker = controls_pad_button_taken_by(model, p, action);
        if (taker < 0) continue;
        ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->warn));
        ImGui::TextWrapped("%s: %s on the pad is also %s's, which takes it; %s has no pad button",
                           str_or_empty(action_name(model, action)), model->pad_labels[p][action],
                           str_or_empty(action_name(model, taker)), str_or_empty(action_name(model, action)));
        ImGui::PopStyleColor();
    }
}

void draw_generic_cell(LauncherModel *model, const LauncherTheme *theme, int p, int action, float label_w, int slots,
                       bool store, bool pad_column) {
    // The id follows the action and not the cell, so a button keeps its identity when the grid
    // changes its number of columns.
    ImGui::PushID(action);
    const char *name = action_name(model, action);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(name));
    // The gap fills the label up to label_w so that the buttons line up: a 30 wide name in a 90
    // wide label column gets 60, and no gap is below 6.
    ImGui::SameLine(0.0f, std::max(6.0f, label_w - ImGui::CalcTextSize(name).x));
    char label[96];
    if (slots >= 2) {
        for (int slot = 0; slot < slots && slot < 2; slot++) {
            if (slot) ImGui::SameLine(0.0f, 6.0f);
            ImGui::PushID(slot);
            // Taken before the button, since a click may start a capture: push and pop of the
            // colours must agree.
            bool capturing = player_capture_for(model, action, false, slot);
            // store can be false here because the host's mode forces slots to 1 and never reaches
            // this branch.
            cell_key_label(model, p, action, slot, false, label, sizeof label);
            if (capturing) accent_button_colours(theme);
            if (ImGui::Button(capturing ? "[ press a key... ]" : (*label ? label : "(unbound)"), ImVec2(118.0f, 0.0f)))
                launcher_capture_key_slot(model, action, slot);
            if (capturing) ImGui::PopStyleColor(3);
            ImGui::PopID();
        }
    } else if (pad_column) {
        bool capturing = player_capture_for(model, action, true, 0);
        if (store)
            binding_label(model->settings.PadBindings[p][action], label, sizeof label);
        else
            std::snprintf(label, sizeof label, "%s", model->pad_labels[p][action][0] ? model->pad_labels[p][action] : "(unbound)");
        if (capturing) accent_button_colours(theme);
        if (ImGui::Button(capturing ? "[ press a button... ]" : str_or_empty(label), ImVec2(160.0f, 0.0f)))
            launcher_capture_pad(model, action);
        if (capturing) ImGui::PopStyleColor(3);
    } else {
        bool capturing = player_capture_for(model, action, false, 0);
        cell_key_label(model, p, action, 0, store, label, sizeof label);
        if (capturing) accent_button_colours(theme);
        if (ImGui::Button(capturing ? "[ press a key... ]" : str_or_empty(label), ImVec2(160.0f, 0.0f)))
            launcher_capture_key(model, action);
        if (capturing) ImGui::PopStyleColor(3);
    }
    ImGui::PopID();
}

void draw_generic_bindings(LauncherModel *model, const LauncherTheme *theme, int p) {
    const SystemProfile *profile = model->profile;
    int slots = profile && profile->key_slots > 1 ? profile->key_slots : 1;
    bool store = model->host_manages_bindings != 0;
    // The settings hold a single key code per action, so there is no second slot to show.
    if (store) slots = 1;
    controls_refresh_all_players(model);
    bool input_title = store || (profile && profile->pad_column);
    ImGui::TextColored(theme_color(theme->header), "%s - PLAYER %d", input_title ? "INPUT BINDINGS" : "KEYBOARD BINDINGS",
                       p + 1);
    bool pad_column = input_title && model->settings.Source[p] == 2;
    const char *suffix = pad_column ? " on the controller" : "";

    GridShape g{launcher_port_button_count(model, p), false, 0, 0};
    float label_w = 70.0f;
    for (int i = 0; i < g.count; i++)
        label_w = std::max(label_w, ImGui::CalcTextSize(str_or_empty(action_name(model, i))).x + 20.0f);
    // One grid column: a widest name of 80 makes label_w 100, so a column takes 276 with one
    // button and 358 with two key slots.
    float column_w = (slots >= 2 ? 118.0f + label_w + 6.0f + 118.0f : 160.0f + label_w) + 16.0f;
    // As many columns as fit, from 1 to 4: 900 units hold 3 of 276, and a window narrower than one
    // column still gets one.
    const int fitting = std::clamp((int)std::floor(ImGui::GetContentRegionAvail().x / column_w), 1, 4);
    // Used only if the layout has exactly one cell per button; a port with another button count
    // gets the actions in plain order, so that grid_action stays within columns times rows
    // entries.
    if (profile && profile->button_layout && profile->layout_columns > 0 &&
        profile->layout_columns * profile->layout_rows == g.count) {
        // The profile's layout where its columns fit; else one column that
        // walks the layout's columns one after the other.
        g.layout = true;
        g.columns = profile->layout_columns <= fitting ? profile->layout_columns : 1;
        g.rows = profile->layout_columns <= fitting ? profile->layout_rows : g.count;
    } else {
        g.columns = fitting;
    }
    // Before the table, so that a capture started now can be highlighted in its cell on this same
    // frame.
    step_automap(model, p, g, pad_column);

    if (g.count > 0 && ImGui::BeginTable("binds", g.columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < g.columns; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column_w);
        for (int i = 0; i < g.count; i++) {
            ImGui::TableNextColumn();
            draw_generic_cell(model, theme, p, grid_action(model, g, i), label_w, slots, store, pad_column);
        }
        ImGui::EndTable();
    }
    // The buttons come before the notes, which can run long, so that they
    // stay on the page.
    ImGui::Spacing();
    bool running = g_generic_automap.player == p && g_generic_automap.next >= 0;
    if (running) {
        if (ImGui::Button("Cancel Auto Map")) {
            stop_automap();
            // Stopping the run leaves its last capture waiting, so that is cancelled too;
            // otherwise the next input would still be bound.
            launcher_capture_cancel(model);
            running = false;
        }
    } else if (ImGui::Button("Auto Map All")) {
        // An Esc left over from earlier would otherwise stop the run at its first step.
        model->capture_escape_pending = 0;
        // The first capture opens on the next frame, as this frame's step has already run; until
        // then the line below reads 0 of the count and names action 0.
        g_generic_automap = {0, p};
        running = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) {
        if (store)
            launcher_reset_player_bindings(model, p);
        else
            controls_reset_player(model, p + 1);
    }
    uint32_t id;
    if (running) {
        // The same wait as in step_automap, told to the user: the capture has ended but a button
        // is still held.
        if (pad_column && pad_instance_of(model, p, &id) && !model->capture.active && !launcher_gamepad_is_idle(id)) {
            ImGui::TextColored(theme_color(theme->warn), "%s", "Auto Map - release the controller to continue");
        } else {
            // next is one past the cell being asked for, so it serves as the count from 1: with
            // next at 3 the text reads 3 and the action is that of cell 2.
            int index = g_generic_automap.next - 1;
            int action = index >= 0 && index < g.count ? grid_action(model, g, index) : 0;
            ImGui::TextColored(theme_color(theme->accent), "Auto Map %d/%d - press %s%s", g_generic_automap.next,
                               g.count, str_or_empty(action_name(model, action)), suffix);
        }
    } else if (model->capture.active && !model->capture.assist_mode) {
        ImGui::TextColored(theme_color(theme->warn), "%s", "Listening... (Esc cancels, Backspace unbinds)");
    }
    if (pad_column) draw_pad_notes(model, theme, p, g);
    else draw_hotkey_notes(model, theme, p, g, slots, store);
}

}  // namespace

void draw_controller_config_page(LauncherModel *model, const LauncherTheme *theme) {
    if (!model || !theme) return;
    int p = player_of(model);
    // A PlayStation pad shows under its own name, given on first sight.
    if (is_id(model, "psx") && player_has_pad(model, p) && !model->pad_name[p][0]) controls_name_psx_pads(model);
    draw_source_block(model, theme, p);
    // The optional blocks test their own conditions, so the calls need none here; this list only
    // sets their order on the page.
    draw_pak_block(model, theme, p);
    draw_mouse_block(model, theme, p);
    draw_motion_block(model, theme, p);
    draw_camera_block(model, theme, p);
    if (!model->bindings_hidden) {
        ImGui::BeginChildCompat("cfg_binds", ImVec2(0.0f, 0.0f), kBorderChild);
        if (is_id(model, "psx"))
            draw_psx_bindings(model, theme, p);
        else
            draw_generic_bindings(model, theme, p);
        ImGui::EndChildCompat("cfg_binds", kBorderChild);
    }
    draw_zapper_block(model, theme);
    draw_assist_shortcuts_block(model, theme);
}

void draw_controller_config_panel(LauncherModel *model, const LauncherTheme *theme) {
    draw_controller_config_page(model, theme);
}
