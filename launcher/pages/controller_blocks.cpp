// The controller page's optional blocks: player 1's motion sensitivity with
// the live gyro meter, the 3D-camera keys of an enabled camera mod, the NES
// Zapper switches and the host or assist shortcuts. Each is a bordered,
// content-sized child drawn only where the descriptor (or a mod) offers it.
#include "launcher/pages/controller_blocks.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/core/binding_capture.h"
#include "launcher/core/controls.h"
#include "launcher/core/gamepad_slots.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_options.h"
#include "launcher/core/mod_view.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/settings.h"
#include "launcher/pages/widgets.h"

namespace {

// A zero width fills the row and the height follows the content; a block passes the same flags to
// BeginChildCompat and EndChildCompat.
const int kBorderChild = ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY;
// Both the clamp limit and the meter's full scale; the text line under the meter spells 1536 out
// again, so the two have to change together.
const float kGyroRange = 1536.0f;

// The pad the gyro reading comes from: the player's gamepad instance, or
// the attached pad with the player's GUID; null on the keyboard or with
// no pad attached.
const LauncherGamepadInfo *gyro_source(const LauncherModel *model, int p) {
    const LauncherGamepadInfo *rows = nullptr;
    int count = launcher_gamepads_connected(&rows);
    if (model->settings.Source[p] != 2) return nullptr;
    for (int i = 0; i < count; i++) {
        const LauncherGamepadInfo &row = rows[i];
        // An instance of 0 means none is set, so it must not match a row whose id is 0; the GUID
        // then decides.
        bool instance = model->pad_instance[p] && (int32_t)row.id == model->pad_instance[p];
        if (instance || !std::strcmp(row.guid, model->settings.Guid[p])) return &row;
    }
    return nullptr;
}

// The meter: a bar from the centre towards the output's side, ticks at
// -40, -20, 0, +20 and +40 % of the width, and a needle at the bar's end.
void draw_gyro_meter(const LauncherTheme *theme, float output, bool has_gyro) {
    float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26.0f;
    // The invisible button reserves the space in the layout, and its rectangle gives the corners a
    // and b that the drawing below uses. ImGui asserts on a zero-sized one, hence the floor of 1.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(w, 1.0f), h));
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, theme_color_u32(theme->button), theme->rounding);
    dl->AddRect(a, b, theme_color_u32(theme->border), theme->rounding, 0, 1.0f);
    float cx = a.x + w * 0.5f;
    for (float f : {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f}) {
        float x = cx + w * f;
        bool centre = f == 0.0f;
        dl->AddLine(ImVec2(x, a.y + 7.0f), ImVec2(x, b.y - 7.0f),
                    theme_color_u32(centre ? theme->text_dim : theme->border), centre ? 2.0f : 1.0f);
    }
    // Output over range lies in -1 to 1 and spans half the width each way: at w 360, an output of
    // 768 puts the needle 90 units right of the centre and -1536 puts it on the left edge.
    float x = cx + w * (output / kGyroRange) * 0.5f;
    // At rest there is no bar. A negative output puts x left of cx, so min and max keep the
    // corners in order.
    if (output != 0.0f)
        dl->AddRectFilled(ImVec2(std::min(cx, x), a.y + 9.0f), ImVec2(std::max(cx, x), b.y - 9.0f),
                          theme_color_u32(theme->accent), 3.0f);
    // Drawn last so that it lies over the bar and ticks; without a gyro it stays at the centre in
    // the warning colour.
    dl->AddLine(ImVec2(x, a.y + 3.0f), ImVec2(x, b.y - 3.0f), theme_color_u32(has_gyro ? theme->ok : theme->warn),
                3.0f);
}

// The row number is also the index into camera_key_labels and the one given to
// launcher_capture_camera_key, so the order here must match the model's.
const char *const kCameraActions[LAUNCHER_CAMERA_KEYS] = {
    "Look up", "Look down", "Look left",       "Look right",     "Roll left",  "Roll right",
    "Zoom in", "Zoom out",  "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
const char *const kCameraPad[4] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right"};

// What the game receives for a rotation rate (rad/s): scaled, opposite in
// sign, clamped to the meter's range.
float gyro_meter_output(float rate, float sensitivity) {
    // At sensitivity 1, a rate of 1 rad/s gives -128; at sensitivity 4, 3 rad/s gives -1536 and a
    // faster turn stays there. A pad at rest yields -0, which "%+.0f" prints with a minus sign;
    // adding +0.0 makes it a plain 0.
    return std::clamp(-rate * 128.0f * sensitivity, -kGyroRange, kGyroRange) + 0.0f;  // no "-0"
}

}  // namespace

void draw_motion_block(LauncherModel *model, const LauncherTheme *theme, int p) {
    if (!model->gyro_offered || p != 0) return;
    ImGui::BeginChildCompat("cfg_motion", ImVec2(0.0f, 0.0f), kBorderChild);
    draw_section_header("MOTION");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Gyro sensitivity");
    ImGui::SameLine(0.0f, theme->gap);
    float sensitivity = model->settings.GyroSensitivity;
    ImGui::SetNextItemWidth(200.0f);
    // The slider edits a local copy and the setter runs only on a frame that changes it; the meter
    // below reads the setting back from the model, so it works with the value as stored.
    if (ImGui::SliderFloat("##gyrosens", &sensitivity, 0.25f, 4.0f, "%.2fx"))
        launcher_set_gyro_sensitivity(model, sensitivity);
    const LauncherGamepadInfo *pad = gyro_source(model, p);
    // pad may be null here, and a pad without a sensor counts as rate 0; the text below tells the
    // two cases apart.
    bool has_gyro = pad && pad->has_gyro;
    float rate = has_gyro ? pad->gyro : 0.0f;
    float output = gyro_meter_output(rate, model->settings.GyroSensitivity);
    ImGui::Spacing();
    ImGui::TextUnformatted(has_gyro ? str_or_empty(pad->name)
                           : pad    ? "Selected controller has no gyro sensor"
                                    : "No gyro controller detected");
    draw_gyro_meter(theme, output, has_gyro);
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", output, rate);
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->text_dim));
    ImGui::TextWrapped("%s",
                       "A compatible controller motion sensor is used automatically. Mouse drag remains "
                       "available as a fallback.");
    ImGui::PopStyleColor();
    ImGui::EndChildCompat("cfg_motion", kBorderChild);
}

void draw_camera_block(LauncherModel *model, const LauncherTheme *theme, int p) {
    if (p != 0 || !launcher_camera_mod_enabled(model)) return;
    controls_refresh_nes_camera(model);
    ImGui::BeginChildCompat("cfg_camera", ImVec2(0.0f, 0.0f), kBorderChild);
    draw_section_header("3D CAMERA");
    ImGui::TextColored(theme_color(theme->text_dim), "%s",
                       "Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; "
                       "keyboard actions use the numpad.");
    ImGui::Spacing();
    const BindingCapture &c = model->capture;
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Gamepad default", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int row = 0; row < LAUNCHER_CAMERA_KEYS; row++) {
            // Unbound rows share the same button text, so the row number has to keep their ImGui
            // ids apart.
            ImGui::PushID(row);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(kCameraActions[row]);
            ImGui::TableSetColumnIndex(1);
            // Fixed before the button runs: a click may change the capture, and the pop must still
            // match the three pushes.
            bool waiting = c.camera_active && c.camera_index == row;
            if (waiting) {
                ImGui::PushStyleColor(ImGuiCol_Button, theme_color(theme->accent));
                ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme_color(theme->accent));
                ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme_color(theme->accent));
            }
            const char *label = waiting ? "[ press a key... ]" : model->camera_key_labels[row];
            if (ImGui::Button(*label ? str_or_empty(label) : "(unbound)", ImVec2(-1.0f, 0.0f)))
                launcher_capture_camera_key(model, row);
            if (waiting) ImGui::PopStyleColor(3);
            ImGui::TableSetColumnIndex(2);
            ImGui::TextColored(theme_color(theme->text_dim), "%s", row < 4 ? kCameraPad[row] : "-");
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button("Reset Camera Bindings")) controls_reset_nes_camera(model);
    if (c.camera_active)
        ImGui::TextColored(theme_color(theme->warn), "%s", "Listening... (Esc cancels, Backspace unbinds)");
    ImGui::EndChildCompat("cfg_camera", kBorderChild);
}

void draw_zapper_block(LauncherModel *model, const LauncherTheme *theme) {
    if (!model->zapper_offered) return;
    ImGui::BeginChildCompat("cfg_zapper", ImVec2(0.0f, 0.0f), kBorderChild);
    ImGui::TextColored(theme_color(theme->accent), "%s", "ZAPPER (LIGHT GUN)");
    ImGui::Spacing();
    ImGui::TextColored(theme_color(theme->text_dim), "%s", "The mouse is the Zapper: move to aim, left-click to fire.");
    // The dummy brings an item spacing of its own, which is taken off its height so that about 4
    // extra units remain: a spacing of 3 leaves a height of 1.
    ImGui::Dummy(ImVec2(0.0f, 4.0f - ImGui::GetStyle().ItemSpacing.y));
    bool mouse = model->zapper_mouse != 0, crosshair = model->zapper_crosshair != 0;
    // The checkbox changes only the local bool; the model is changed by the toggle call, which
    // takes no value and so must run just once per click.
    if (ImGui::Checkbox("Mouse acts as the Zapper", &mouse)) launcher_toggle_mouse_zapper(model);
    if (ImGui::Checkbox("Show crosshair (hides the OS cursor)", &crosshair)) launcher_toggle_zapper_crosshair(model);
    ImGui::EndChildCompat("cfg_zapper", kBorderChild);
}

void draw_assist_shortcuts_bindings(LauncherModel *model, const LauncherTheme *theme) {
    if (!model || !theme || model->assist_binding_count <= 0 || !model->assist_binding_names) return;
    bool assist = model->assist_tools_offered != 0;
    ImGui::TextColored(theme_color(theme->header), "%s", assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
    ImGui::SameLine();
    ImGui::TextColored(theme_color(theme->text_dim), "%s",
                       assist ? "(global; requires Assist Tools)" : "(keyboard and controller)");
    draw_fast_forward_speed(model);
    // At most 8 rows are drawn: a count of 12 gives 8, a count of 5 gives 5.
    draw_assist_binding_table(model, "controller_assist_binds", std::min(model->assist_binding_count, 8), true);
    draw_assist_table_note(model, theme);
    // Only a shortcut capture shows the hint here; the generic bindings grid tests for the
    // opposite, so a player's capture is announced there.
    if (model->capture.active && model->capture.assist_mode)
        ImGui::TextColored(theme_color(theme->warn), "%s", "Listening... (Esc cancels, Backspace unbinds)");
}

void draw_assist_shortcuts_block(LauncherModel *model, const LauncherTheme *theme) {
    // Tested before the child begins, because otherwise an empty bordered box would stay on the
    // page.
    if (model->assist_binding_count <= 0 || !model->assist_binding_names) return;
    ImGui::BeginChildCompat("cfg_assist_binds", ImVec2(0.0f, 0.0f), kBorderChild);
    draw_assist_shortcuts_bindings(model, theme);
    ImGui::EndChildCompat("cfg_assist_binds", kBorderChild);
}
