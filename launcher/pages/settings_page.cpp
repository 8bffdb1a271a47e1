// The settings page: the profile's settings panels in one or two columns by
// the width available, the video, audio and other panel boxes, and the row
// shapes every settings panel shares (muted label with an optional hover
// explanation, right-aligned control, combos over value tables, option
// buttons that step a model cycler).
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/core/imgui_compat.h"
#include "launcher/core/player_input.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/pages.h"
#include "launcher/pages/panels.h"
#include "launcher/pages/settings.h"
#include "launcher/pages/widgets.h"

// Each frame draw_settings_page measures the width, sets this flag, and then looks up panels in
// the profile's list and calls their draw callbacks. The video and audio boxes read the flag to
// choose between content height and fixed height, so it must be set before a panel draws. The row
// helpers work in a fixed order: settings_combo_width measures while the whole row is still free,
// draw_setting_label places the cursor for that width, and then the control is drawn with the same
// width.
bool settings_two_columns = false;

namespace {

struct LabelTip {
    const char *label, *tip;
};

// Rows are matched by the exact label text passed to draw_setting_label, so a renamed row loses
// its tooltip unless its entry here is renamed too.
const LabelTip kLabelTips[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync",
     "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

// The registry row of a settings panel, by the rule of find_panel.
const LauncherPanel *settings_panel(const LauncherModel *model, const char *id) {
    return find_panel(model->profile ? model->profile->settings_panels : nullptr, id, model);
}

// The colour pushed here stays on the style stack until end_transparent_child pops it, so the two
// calls must be paired, with the same id and flags.
void begin_transparent_child(const char *id, ImVec2 size, int child_flags) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChildCompat(id, size, child_flags);
}

// Ends the child and returns its bottom in screen units.
float end_transparent_child(const char *id, int child_flags) {
    ImGui::EndChildCompat(id, child_flags);
    ImGui::PopStyleColor();
    // A closed child counts as the parent's last item, so this must be read before another item is
    // drawn.
    return ImGui::GetItemRectMax().y;
}

// A bordered box around a panel body: content-sized, or filling the height
// left without scrolling.
void draw_panel_box(const char *id, bool fit_content, LauncherModel *model, const LauncherTheme *theme,
                    void (*body)(LauncherModel *, const LauncherTheme *)) {
    // A zero height with AutoResizeY makes the box grow with its body.
    if (fit_content) {
        const int flags = ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY;
        ImGui::BeginChildCompat(id, ImVec2(0.0f, 0.0f), flags);
        body(model, theme);
        ImGui::EndChildCompat(id, flags);
        return;
    }
    // Without AutoResizeY a zero height means the rest of the parent, here the 240 units that
    // draw_settings_page gives the column. Scrolling is off, so a body taller than that is cut.
    ImGui::BeginChildCompat(id, ImVec2(0.0f, 0.0f), ImGuiChildFlags_Border,
                            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    body(model, theme);
    ImGui::EndChildCompat(id, ImGuiChildFlags_Border);
}

}  // namespace

// Keeps a running maximum, so the caller must start the float at zero; a null label measures as
// empty text.
void widest_label_callback(const char *label, void *width) {
    float *w = static_cast<float *>(width);
    *w = std::max(*w, ImGui::CalcTextSize(str_or_empty(label)).x);
}

// Must run before the label is drawn, because the room is the whole remaining row less the label
// and one gap. With 400 available, a label of 100 and a gap of 12, the room is 288, so a wish for
// 320 becomes 288. The result is at least 150, even where the room is smaller.
float settings_combo_width(const char *label, const LauncherTheme *theme, float content_width, bool with_arrow) {
    const ImGuiStyle &style = ImGui::GetStyle();
    float desired = content_width + 2.0f * style.FramePadding.x + (with_arrow ? ImGui::GetFrameHeight() : 0.0f);
    desired = std::max(desired, 150.0f);
    float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(str_or_empty(label)).x - theme->gap;
    return desired > room ? std::max(room, 150.0f) : desired;
}

// Leaves the cursor where a control of control_width ends at the right edge, so the caller must
// draw the control next and with that same width.
void draw_setting_label(const char *label, const LauncherTheme *theme, float control_width) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(label));
    // The hover test refers to the last item, so it has to follow the label text directly.
    if (label && ImGui::IsItemHovered())
        for (const LabelTip &row : kLabelTips)
            if (!std::strcmp(row.label, label)) ImGui::SetTooltip("%s", str_or_empty(row.tip));
    ImGui::SameLine(0.0f, 0.0f);
    float avail = ImGui::GetContentRegionAvail().x;
    // With 300 left and a control of 200 the cursor moves by 100. With a control of 295 it moves
    // by the gap instead of 5, so the control keeps clear of the label but passes the right edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme->gap, avail - control_width));
}

// Returns the picked value, or the given value when nothing was picked; storing it is the caller's
// job.
int draw_value_combo(const char *label, const LauncherTheme *theme, const char *combo_id, const SettingsOption *table,
                     int rows, int value) {
    const char *preview = "";
    float content = 0.0f;
    for (int i = 0; i < rows; i++) {
        // The first matching row with a label gives the preview; a value found in no row leaves
        // the preview blank.
        if (table[i].value == value && !*preview) preview = str_or_empty(table[i].label);
        if (table[i].label && *table[i].label) content = std::max(content, ImGui::CalcTextSize(table[i].label).x);
    }
    float width = settings_combo_width(label, theme, content, true);
    draw_setting_label(label, theme, width);
    ImGui::SetNextItemWidth(width);
    int result = value;
    if (ImGui::BeginCombo(combo_id, str_or_empty(preview))) {
        for (int i = 0; i < rows; i++)
            if (ImGui::Selectable(str_or_empty(table[i].label), table[i].value == value)) result = table[i].value;
        ImGui::EndCombo();
    }
    return result;
}

void draw_option_button_row(const char *label, LauncherModel *model, const LauncherTheme *theme,
                            LauncherOptionStep step, LauncherOptionLabel current, const char *id) {
    float content = 0.0f;
    // The width comes from the widest label reported, not the current one, so the button keeps its
    // size as clicks change its text.
    launcher_enumerate_option_labels(model, step, current, widest_label_callback, &content);
    float width = settings_combo_width(label, theme, content, false);
    draw_setting_label(label, theme, width);
    // ImGui derives a button's id from its text, so two rows that both read "Off" would clash
    // without an id pushed around them.
    if (id) ImGui::PushID(id);
    if (ImGui::Button(str_or_empty(current(model)), ImVec2(width, 30.0f))) step(model);
    if (id) ImGui::PopID();
}

bool model_has_display_extras(const LauncherModel *m) {
    if (!m) return false;
    return m->window_size_row || launcher_has_renderer_choice(m) || m->internal_resolution_row ||
           m->antialiasing_row || m->texture_filter_row || m->screen_model_row || m->scanlines_offered ||
           m->fmv_filter_row || m->presentation_target_row || m->skip_fmv_offered || m->rewind_offered;
}

// Decides between content height and the fixed two-column height. A new display row needs its
// condition here or in model_has_display_extras; otherwise a profile offering just that row gets
// the fixed box, which may cut it.
bool video_box_fits_content(const LauncherModel *m) {
    if (!m) return false;
    return model_has_display_extras(m) || (m->aspect_names && m->aspect_count >= 1) || m->aspect_mask != 0 ||
           m->shader_presets_offered || m->sharp_filter_row || m->affine_smoothing_offered || m->frame_blend_row ||
           m->vsync_row || m->run_ahead_row || m->screen_layout_count >= 1 || m->integer_scaling_offered ||
           m->hd_textures_offered;
}

bool audio_box_fits_content(const LauncherModel *m) {
    return m && (m->hq_spu_offered || m->language_count > 0 || m->audio_device_count > 0);
}

void draw_settings_page(LauncherModel *model, const LauncherTheme *theme) {
    if (!model) return;
    const float g = theme->gap;
    float avail = ImGui::GetContentRegionAvail().x;
    float column = (avail - g) * 0.5f;
    // With a label of 190 and a gap of 12 the threshold is 190 + 150 + 36 = 376, so two columns
    // need a page at least 2 * 376 + 12 = 764 wide.
    float threshold = ImGui::CalcTextSize("Affine background smoothing").x + 150.0f + 3.0f * g;
    settings_two_columns = column >= threshold;
    if (!settings_two_columns) column = avail;

    const LauncherPanel *video = settings_panel(model, "video"), *audio = settings_panel(model, "audio"),
                        *hotkeys = settings_panel(model, "hotkeys");
    bool psx = model->profile && model->profile->id && !std::strcmp(model->profile->id, "psx");
    // Kept so that the cursor can return to the page's left edge after the columns.
    ImVec2 start = ImGui::GetCursorScreenPos();
    float left_bottom = 0.0f, right_bottom = 0.0f, right_edge;

    if (video) {
        // This must stay the same test as in draw_video_panel: the box that fills its parent needs
        // the fixed 240 here, and the box that grows needs a child that grows with it.
        bool fit = video_box_fits_content(model) || !settings_two_columns;
        int flags = fit ? ImGuiChildFlags_AutoResizeY : ImGuiChildFlags_None;
        begin_transparent_child("set_l", ImVec2(column, fit ? 0.0f : 240.0f), flags);
        video->draw(model, theme);
        left_bottom = end_transparent_child("set_l", flags);
        if (audio) {
            if (settings_two_columns)
                ImGui::SameLine(0.0f, g);
            else
                ImGui::SetCursorScreenPos(ImVec2(start.x, left_bottom + g));
        }
    }
    // Taken before the audio child moves the cursor, this is the left x of the audio column, and
    // the panels stacked below it start there. In one column it equals start.x.
    right_edge = ImGui::GetCursorScreenPos().x;

    if (audio) {
        bool fit = audio_box_fits_content(model) || !settings_two_columns;
        int flags = fit ? ImGuiChildFlags_AutoResizeY : ImGuiChildFlags_None;
        begin_transparent_child("set_r", ImVec2(column, fit ? 0.0f : 240.0f), flags);
        audio->draw(model, theme);
        right_bottom = end_transparent_child("set_r", flags);
    }

    bool drew_other = false, hotkeys_drawn = false;
    const char *const *ids = model->profile ? model->profile->settings_panels : nullptr;
    // The remaining panels follow the order of the profile's list, which ends with a null pointer.
    for (const char *const *p = ids; p && *p; p++) {
        const char *id = *p;
        if (!*id || !std::strcmp(id, "video") || !std::strcmp(id, "audio")) continue;
        bool is_hotkeys = !std::strcmp(id, "hotkeys");
        // Outside the psx profile the hotkeys panel waits for the last line of this function,
        // which draws it below the columns.
        if (is_hotkeys && !psx) continue;
        const LauncherPanel *row = settings_panel(model, id);
        // Only panels marked for column 1 are stacked here; psx hotkeys join them whatever their
        // column says.
        if (!row || (row->column != 1 && !is_hotkeys)) continue;
        if (audio) {
            ImGui::SetCursorScreenPos(ImVec2(right_edge, right_bottom + g));
            // The prefix takes 6 characters and the terminator 1, so ids must differ within their
            // first 41 characters to give distinct children.
            char child_id[48];
            std::snprintf(child_id, sizeof child_id, "set_r_%s", id);
            begin_transparent_child(child_id, ImVec2(column, 0.0f), ImGuiChildFlags_AutoResizeY);
            row->draw(model, theme);
            right_bottom = end_transparent_child(child_id, ImGuiChildFlags_AutoResizeY);
        } else {
            row->draw(model, theme);
            right_bottom = ImGui::GetItemRectMax().y;
        }
        drew_other = true;
        if (is_hotkeys) hotkeys_drawn = true;
    }
    // Goes below the taller column: bottoms of 500 and 640 with a gap of 12 continue at 652.
    // Without this step the next item would start under the right column alone.
    if (drew_other && audio) ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(left_bottom, right_bottom) + g));
    // The flag keeps the panel from appearing twice when the loop has already placed it.
    if (hotkeys && !hotkeys_drawn) hotkeys->draw(model, theme);
}

void draw_video_panel(LauncherModel *model, const LauncherTheme *theme) {
    draw_panel_box("disp", video_box_fits_content(model) || !settings_two_columns, model, theme, draw_display_page);
}

void draw_audio_panel(LauncherModel *model, const LauncherTheme *theme) {
    draw_panel_box("audio", audio_box_fits_content(model) || !settings_two_columns, model, theme, draw_audio_page);
}

// Unlike video and audio, this box and the three after it take their content's height in both
// layouts.
void draw_input_panel(LauncherModel *model, const LauncherTheme *theme) {
    draw_panel_box("input", true, model, theme, draw_input_page);
}

void draw_system_panel(LauncherModel *model, const LauncherTheme *theme) {
    draw_panel_box("system", true, model, theme, draw_system_section);
}

void draw_solar_panel(LauncherModel *model, const LauncherTheme *theme) {
    draw_panel_box("solar", true, model, theme, draw_solar_sensor_settings);
}

void draw_hotkeys_panel(LauncherModel *model, const LauncherTheme *theme) {
    draw_panel_box("hotkeys", true, model, theme, draw_hotkeys_page);
}
