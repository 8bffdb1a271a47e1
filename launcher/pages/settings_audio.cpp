// The audio, input and hotkeys panels: sample rate, volume, output device,
// the high-quality SPU and MSU-1 switches and the language row; the
// multitap and stylus switches; and the hotkey grid in one to three columns
// whose buttons start a capture.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/core/binding_capture.h"
#include "launcher/core/controls.h"
#include "launcher/core/file_requests.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/player_input.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/settings.h"
#include "launcher/pages/widgets.h"

namespace {

// Acts on the item submitted last, so call it right after the widget it explains. The text goes
// through "%s", which keeps a percent sign in a tip from being read as a format.
void delayed_tip(const char *text) {
    if (ImGui::IsItemHovered() && ImGui::IsItemHoveredDelayed(ImGui::HoverDelayNormal))
        ImGui::SetTooltip("%s", str_or_empty(text));
}

// Both clicks are only noted while the row is drawn and applied at the end, so the number on
// screen is the one from before the click and the new one shows on the next frame.
void draw_volume_row(LauncherModel *model, const LauncherTheme *theme) {
    draw_setting_label("Volume", theme, 150.0f);
    ImGui::PushID("vol");
    bool minus = ImGui::Button("-", ImVec2(32.0f, 30.0f));
    ImGui::SameLine(0.0f, 6.0f);
    // The left edge of a 74-pixel slot for the number. The text and the plus button are both
    // placed from it, so the plus button stays put when the number gains or loses a digit.
    float slot = ImGui::GetCursorPosX();
    char text[16];
    std::snprintf(text, sizeof text, "%d%s", model->settings.Volume, "%");
    // Centres the number in the slot: a text 30 pixels wide starts (74 - 30) * 0.5 = 22 pixels in.
    ImGui::SetCursorPosX(slot + (74.0f - ImGui::CalcTextSize(str_or_empty(text)).x) * 0.5f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorPosX(slot + 74.0f + 6.0f);
    bool plus = ImGui::Button("+", ImVec2(32.0f, 30.0f));
    // Only the plus button is the last item here, so the tip shows over it and not over the minus
    // button or the number.
    delayed_tip("Adjust the game's output volume.");
    ImGui::PopID();
    // Steps by five points; the range is not checked here but left to launcher_step_volume.
    if (plus)
        launcher_step_volume(model, 5);
    else if (minus)
        launcher_step_volume(model, -5);
}

// Devices are told apart by name, not by index: the stored name marks the current entry and a pick
// hands over the name. An empty stored name stands for the system default, which is picked by
// passing null.
void draw_output_device_row(LauncherModel *model, const LauncherTheme *theme) {
    label_same_line("Output device", theme, 0.0f);
    ImGui::SetNextItemWidth(-1.0f);
    // ImGui wants EndCombo only when BeginCombo returned true, so a closed list leaves the
    // function here.
    if (!ImGui::BeginCombo("##audiodev", str_or_empty(launcher_audio_device_label(model)))) return;
    if (ImGui::Selectable("(system default)", model->settings.AudioDevice[0] == 0))
        launcher_set_audio_device(model, nullptr);
    for (int i = 0; i < model->audio_device_count; i++) {
        const char *name = model->audio_devices[i];
        // An empty name would compare equal to the stored value of the system default, so such
        // entries are skipped along with null ones.
        if (!name || !*name) continue;
        // Scopes the entry by its index, as two devices may carry the same name and ImGui derives
        // the item id from the label.
        ImGui::PushID(i);
        if (ImGui::Selectable(str_or_empty(name), !std::strcmp(name, model->settings.AudioDevice)))
            launcher_set_audio_device(model, name);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void draw_msu1_row(LauncherModel *model, const LauncherTheme *theme) {
    // A local copy for ImGui to flip; the setting itself changes only through the toggle call.
    bool on = model->settings.Msu1Enabled != 0;
    if (ImGui::Checkbox("Enable MSU-1 music", &on)) launcher_toggle_msu1(model);
    if (model->msu1_offer_text && *model->msu1_offer_text) {
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::TextColored(theme_color(theme->accent), "(?)");
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(360.0f);
            ImGui::TextUnformatted(str_or_empty(model->msu1_offer_text));
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
    }
    ImGui::SameLine(0.0f, 14.0f);
    const char *dir = model->settings.Msu1Dir;
    char shown[512];
    // Room for the path is what remains after the 78-pixel button and the gap, at least 50 pixels.
    // With 400 pixels left and a gap of 8, the path gets 314.
    float width = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - theme->gap_small);
    ellipsize_left(*dir ? dir : "(not set)", width, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(shown));
    // An offset measured from the window's left side, which pins the button to the right edge
    // whatever the length of the path.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78.0f);
    // The callback keeps the model pointer, not a copy, so the model has to exist when it runs. A
    // null path leaves the stored folder as it is.
    if (ImGui::Button("Browse##msu1", ImVec2(78.0f, 30.0f)))
        request_select_folder(model, "Select MSU-1 music folder", [model](const char *path) {
            if (path) launcher_set_msu1_dir(model, path);
        });
}

// One input switch: shows the model's value and toggles when the click
// differs from it.
void input_switch(const char *label, int value, void (*toggle)(LauncherModel *), LauncherModel *model,
                  const LauncherTheme *theme, bool *drawn) {
    // The gap goes before a switch, and the shared flag suppresses it for the first one drawn.
    // Whichever switches are offered, the panel thus starts without a stray gap.
    if (*drawn) ImGui::Dummy(ImVec2(0.0f, theme->gap_small));
    *drawn = true;
    bool on = value != 0;
    if (ImGui::Checkbox(str_or_empty(label), &on) && on != (value != 0)) toggle(model);
}

// Like delayed_tip, but wraps at 320 pixels for texts too long for one line.
void wrapped_tip(const char *text) {
    if (!ImGui::IsItemHovered() || !ImGui::IsItemHoveredDelayed(ImGui::HoverDelayNormal)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(320.0f);
    ImGui::TextUnformatted(str_or_empty(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace

void draw_audio_page(LauncherModel *model, const LauncherTheme *theme) {
    if (!model) return;
    draw_section_header("AUDIO");
    // The row is left out only when a profile is present and fixes the rate; without a profile it
    // is shown.
    if (!(model->profile && model->profile->fixed_audio_rate)) {
        draw_option_button_row("Sample rate", model, theme, launcher_cycle_sample_rate, launcher_sample_rate_label,
                               nullptr);
        delayed_tip("Choose the host audio output sample rate. Game and music speed stay unchanged.");
    }
    draw_volume_row(model, theme);
    // Both are tested because draw_output_device_row indexes the array without looking at the
    // pointer.
    if (model->audio_device_count > 0 && model->audio_devices) draw_output_device_row(model, theme);
    if (model->hq_spu_offered) {
        // Reserves the frame height because an ImGui check box is a square of that side; its own
        // label is hidden by the ## prefix.
        draw_setting_label("High-quality SPU", theme, ImGui::GetFrameHeight());
        bool on = model->settings.HqSpu != 0;
        if (ImGui::Checkbox("##spuhq", &on)) launcher_toggle_hq_spu(model);
        delayed_tip("Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full "
                    "original mix; other unsupported mixes fall back after verification. No extra delay is added.");
    }
    if (model->msu1_offered) draw_msu1_row(model, theme);
    if (model->language_count >= 1) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        draw_section_header("LOCALIZATION");
        draw_option_button_row("Language", model, theme, launcher_cycle_language, launcher_language_label, nullptr);
    }
}

void draw_input_page(LauncherModel *model, const LauncherTheme *theme) {
    if (!model) return;
    draw_section_header("INPUT");
    bool drawn = false;
    if (launcher_has_multitap(model)) {
        input_switch("Multitap", launcher_multitap_enabled(model), launcher_toggle_multitap, model, theme, &drawn);
        wrapped_tip("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
                    "ports. Netplay lobbies with 3 or more players always use multitap.");
    }
    if (launcher_has_multitap_analog(model)) {
        input_switch("Multitap analog (hack)", launcher_multitap_analog_enabled(model), launcher_toggle_multitap_analog,
                     model, theme, &drawn);
        delayed_tip("Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital "
                    "taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
    }
    if (launcher_has_virtual_stylus(model))
        input_switch("Virtual Stylus", launcher_virtual_stylus_enabled(model), launcher_toggle_virtual_stylus, model,
                     theme, &drawn);
}

void draw_hotkeys_page(LauncherModel *model, const LauncherTheme *theme) {
    if (!model) return;
    // Comes before the grid, since the marks, hover tips and lines below all read the model's
    // hotkey notes.
    controls_refresh_hotkey_notes(model);
    draw_section_header("HOTKEYS");
    // Bit i offers hotkey i: a mask of 5 shows hotkeys 0 and 2. Both loops over the rows below
    // test the same mask.
    const uint32_t mask = launcher_hotkeys_offered(model);
    float name_column = 0.0f;
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++)
        if (mask & (1u << i)) name_column = std::max(name_column, ImGui::CalcTextSize(launcher_hotkey_action_name(i)).x);
    name_column += 16.0f;
    // One column per 280 pixels, held between one and three: 700 pixels give two, 200 would give
    // none and become one, 1200 would give four and become three.
    int columns = std::clamp((int)(ImGui::GetContentRegionAvail().x / 280.0f), 1, 3);
    // When ImGui skips the table, EndTable must not be called, and the lines under the grid are
    // skipped too.
    if (!ImGui::BeginTable("hk", columns)) return;
    const BindingCapture &c = model->capture;
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
        if (!(mask & (1u << i))) continue;
        ImGui::TableNextColumn();
        ImGui::PushID(i);
        const char *name = launcher_hotkey_action_name(i);
        // A row in a clash of two lines, or whose key is also a game
        // button, is marked, its notes on hover.
        const bool marked = model->hotkey_notes[i][0] != 0 || model->hotkey_game_notes[i][0][0] != 0;
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(theme_color(marked ? theme->warn : theme->text_dim), "%s", str_or_empty(name));
        // Pads each name to the common column so the buttons line up: with a column of 116 and a
        // name of 70 pixels, the spacing is 46.
        ImGui::SameLine(0.0f, name_column - ImGui::CalcTextSize(name).x);
        // Held in a local because the button below may start a capture and change this state; the
        // colour pops must still match the pushes.
        bool waiting = c.hotkey_active && c.hotkey_index == i;
        const char *label = waiting ? "[ press... ]" : model->hotkey_labels[i][0] ? model->hotkey_labels[i] : "(unbound)";
        if (waiting) ImGui::PushStyleColor(ImGuiCol_Button, theme_color(theme->accent));
        if (marked) ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->warn));
        if (ImGui::Button(str_or_empty(label), ImVec2(130.0f, 0.0f))) launcher_capture_hotkey(model, i);
        if (marked) ImGui::PopStyleColor();
        if (waiting) ImGui::PopStyleColor();
        if (marked && ImGui::IsItemHovered()) {
            // Joins the row's own note and the game button notes, one per line, with a line break
            // only between two notes and none before the first.
            std::string tip = model->hotkey_notes[i];
            for (const char *note : model->hotkey_game_notes[i]) {
                if (!note[0]) continue;
                if (!tip.empty()) tip += '\n';
                tip += note;
            }
            ImGui::SetTooltip("%s", tip.c_str());
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
    // Under the grid, each clash once (the note of the row left without
    // its key), and what every press of a game button on a hotkey's key
    // will also do, in the host's words.
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->warn));
    // Runs after EndTable so the wrapped lines use the width of the page instead of one cell.
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
        if (!(mask & (1u << i))) continue;
        if (model->hotkey_refused[i] && model->hotkey_notes[i][0]) ImGui::TextWrapped("%s", model->hotkey_notes[i]);
        for (const char *note : model->hotkey_game_notes[i])
            if (note[0]) ImGui::TextWrapped("%s: %s.", launcher_hotkey_action_name(i), note);
    }
    ImGui::PopStyleColor();
}
