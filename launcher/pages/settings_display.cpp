// The display panel ("video"): one row per display option the profile and
// the host offer, in a long order when any richer display option is offered
// and a short order otherwise. Changes go through the model operations,
// except the render-thread switches of the short order, written directly.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/core/file_requests.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/mod_view.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/settings.h"
#include "launcher/pages/widgets.h"

namespace {

// The length is passed as a plain 6 in draw_window_scale, so adding or removing a scale means
// changing that number too.
const SettingsOption kWindowScales[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
// The labels are repeated in draw_fullscreen_combo to measure the box; keep both lists the same or
// a longer label may not fit.
const SettingsOption kFullscreen[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
// draw_run_ahead_combo passes the length as a plain 5, which has to follow any change here.
const SettingsOption kRunAhead[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
// Feeds the list in draw_vsync_control, while vsync_combo_width repeats the labels to measure
// them, so a new mode has to be added in both places.
const SettingsOption kVSync[] = {
    {LAUNCHER_VSYNC_OFF, "Off"}, {LAUNCHER_VSYNC_ON, "On"}, {LAUNCHER_VSYNC_ADAPTIVE, "Adaptive"}};

const char kFrameBlendTip[] =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";
const char kRunAheadTip[] =
    "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of "
    "depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during "
    "netplay,\nwhere a peer's input cannot be predicted.";
const char kInternalResolutionTip[] =
    "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
    "uses your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your monitor's "
    "resolution and steps down\nwhen the game would miss frames, then back up.\nNetplay: your view only; other "
    "players are unaffected.";
const char kSupersamplingTip[] =
    "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality via "
    "GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.";
const char kScanlinesTip[] =
    "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
    "cleanest when the\nwindow is at least twice the console's line count tall.";
const char kVSyncComboTip[] =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh "
    "rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the game "
    "fast.";
// The text for the check box form, which leaves out Adaptive because the box offers only on and
// off.
const char kVSyncCheckTip[] =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not "
    "run the game fast.";
const char kRewindTip[] =
    "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the stored "
    "history.";
const char kRewindBufferTip[] =
    "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
    "memory.\nTakes effect on the next launch.";
const char kRewindIntervalTip[] =
    "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nSmaller intervals give finer control when choosing "
    "a moment.\nTakes effect on the next launch.";
const char kRenderThreadTip[] =
    "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter or "
    "glitches. Applies at next launch.";
const char kPresentThreadTip[] =
    "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds Render "
    "thread. Applies at next launch.";
const char kSmoothMotionTip[] =
    "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one frame "
    "of delay. Needs Render thread. Applies at next launch.";

// A tooltip after the normal hover delay; over a disabled item only when
// asked.
void delayed_tip(const char *text, bool when_disabled = false) {
    // IsItemHovered is false for a disabled item, so by default such an item gets no tip. With
    // when_disabled set, this test is bypassed and the hover decision is left to the tooltip call.
    if (!when_disabled && !ImGui::IsItemHovered()) return;
    ImGui::SetItemTooltipDelayed("%s", str_or_empty(text));
}

// A check box whose label row puts the box at the right edge; true when
// clicked.
bool checkbox_row(const char *label, const char *id, int value, const LauncherTheme *theme) {
    // Nothing is stored here: the box flips a local copy, and the caller has to run the matching
    // toggle when this returns true.
    draw_setting_label(label, theme, ImGui::GetFrameHeight());
    bool on = value != 0;
    return ImGui::Checkbox(id, &on);
}

// The same with a fixed control width, writing the field directly.
void direct_checkbox_row(const char *label, const char *id, int32_t *field, const LauncherTheme *theme) {
    // The field is written only on a click, and then as exactly 0 or 1; another nonzero value
    // shows as checked and stays as it is until then.
    draw_setting_label(label, theme, 150.0f);
    bool on = *field != 0;
    if (ImGui::Checkbox(id, &on)) *field = on ? 1 : 0;
}

void draw_window_scale(LauncherModel *model, const LauncherTheme *theme) {
    // In game the host gives the window the smaller of the chosen scale and
    // the largest its display holds; the row shows and says the scale the
    // window gets, while the choice itself is kept for a larger display.
    const int stored = model->settings.WindowScale, largest = model->window_scale_largest;
    // A stored scale of 0 or less is treated as 1.
    const int chosen = std::max(1, stored);
    // A largest scale below 1 means no limit is applied. With 5 stored and a largest of 3, the row
    // shows 3; with a largest of 0 it shows 5.
    const int shown = largest >= 1 && chosen > largest ? largest : chosen;
    // Returns the shown scale when nothing is picked, which is how the lines below tell a pick
    // from an idle frame.
    int picked = draw_value_combo("Window scale", theme, "##window_scale", kWindowScales, 6, shown);
    // Only a pick or a stored value below 1 reaches the clamping setter, so a
    // larger scale written by hand survives a visit to the page.
    if (picked != shown || stored < 1) launcher_set_window_scale(model, picked);
    // Left out on the frame of a pick, since chosen still holds the old scale then. With 5 stored
    // and a largest of 3 it reads "The window is 3x: 5x does not fit this display."
    if (shown != chosen && picked == shown)
        ImGui::TextColored(theme_color(theme->warn), "The window is %dx: %dx does not fit this display.", largest,
                           chosen);
}

// Null and empty labels are passed over; the result is 0 when none is left. The width depends on
// the current ImGui font, so it is measured on each call.
float widest(const char *const *labels, int count) {
    float w = 0.0f;
    for (int i = 0; i < count; i++)
        if (labels[i] && *labels[i]) w = std::max(w, ImGui::CalcTextSize(labels[i]).x);
    return w;
}

// The box is sized by the longest renderer name, not by the current one, so it keeps its width
// when another renderer is chosen. An optional hint from the model operations follows in dim text.
void draw_renderer_combo(LauncherModel *model, const LauncherTheme *theme) {
    int count = launcher_renderer_count(model);
    float content = 0.0f;
    for (int i = 0; i < count; i++) {
        const char *name = launcher_renderer_name(model, i);
        if (name && *name) content = std::max(content, ImGui::CalcTextSize(name).x);
    }
    // The combos in this file pass true as the last argument and the plain buttons pass false;
    // keep to that when adding a row.
    float width = settings_combo_width("Renderer", theme, content, true);
    draw_setting_label("Renderer", theme, width);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##renderer", str_or_empty(launcher_renderer_label(model)))) {
        // Rows without a name are skipped but the index still counts them, so i stays the value
        // that RendererIndex is compared with and that is handed to the setter.
        for (int i = 0; i < count; i++) {
            const char *name = launcher_renderer_name(model, i);
            if (!name || !*name) continue;
            if (ImGui::Selectable(str_or_empty(name), i == model->settings.RendererIndex))
                launcher_select_renderer(model, i);
        }
        ImGui::EndCombo();
    }
    // Repeats the current label as the tip, which helps when the closed box cuts it short.
    delayed_tip(str_or_empty(launcher_renderer_label(model)));
    const char *hint = launcher_renderer_hint(model);
    if (hint && *hint) ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(hint));
}

void draw_internal_resolution_combo(LauncherModel *model, const LauncherTheme *theme) {
    int count = launcher_internal_resolution_count(model);
    float content = 0.0f;
    for (int i = 0; i < count; i++) {
        const char *name = launcher_internal_resolution_name(model, i);
        if (name && *name) content = std::max(content, ImGui::CalcTextSize(name).x);
    }
    float width = settings_combo_width("Internal resolution", theme, content, true);
    draw_setting_label("Internal resolution", theme, width);
    ImGui::SetNextItemWidth(width);
    // Read once before the list opens, so the rows of one frame are all compared with the same
    // index even after a pick.
    int current = launcher_internal_resolution_index(model);
    if (ImGui::BeginCombo("##internal_resolution", str_or_empty(launcher_internal_resolution_label(model)))) {
        for (int i = 0; i < count; i++) {
            const char *name = launcher_internal_resolution_name(model, i);
            if (!name || !*name) continue;
            if (ImGui::Selectable(str_or_empty(name), i == current)) launcher_select_internal_resolution(model, i);
        }
        ImGui::EndCombo();
    }
    delayed_tip(kInternalResolutionTip);
    const char *hint = launcher_internal_resolution_hint(model);
    if (hint && *hint) {
        // TextWrapped takes no colour argument, so the dim colour is pushed around it; the hint
        // may run over several lines.
        ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->text_dim));
        ImGui::TextWrapped("%s", str_or_empty(hint));
        ImGui::PopStyleColor();
    }
}

// Draws the normal cycling button unless the profile has an antialiasing row and antialiasing is
// off. In that case a greyed-out button reading "Nearest" takes its place, and the stored filter
// choice is left untouched.
void draw_fmv_filter_row(LauncherModel *model, const LauncherTheme *theme) {
    if (!(model->antialiasing_row && model->settings.Antialiasing == 0)) {
        draw_option_button_row("FMV filtering", model, theme, launcher_cycle_fmv_filter, launcher_fmv_filter_label,
                               "fmv_filter");
        return;
    }
    float content = 0.0f;
    // Sizes the greyed-out button by the labels of the real options rather than by the word it
    // shows; the callback collects the widest one in content.
    launcher_enumerate_option_labels(model, launcher_cycle_fmv_filter, launcher_fmv_filter_label,
                                     widest_label_callback, &content);
    float width = settings_combo_width("FMV filtering", theme, content, false);
    draw_setting_label("FMV filtering", theme, width);
    ImGui::PushID("fmv_filter");
    ImGui::BeginDisabled();
    ImGui::Button("Nearest", ImVec2(width, 30.0f));
    ImGui::EndDisabled();
    // The tip still belongs to the button, as EndDisabled submits no item. ImGui's SetItemTooltip
    // by default also shows over disabled items, which the plain delayed_tip would not.
    ImGui::SetItemTooltip("Antialiasing is off, so video is presented with hard pixels.");
    ImGui::PopID();
}

void draw_scanline_rows(LauncherModel *model, const LauncherTheme *theme) {
    label_same_line("Scanlines", theme, 0.0f);
    bool on = model->settings.Scanlines != 0;
    if (ImGui::Checkbox("##scanlines", &on)) launcher_toggle_scanlines(model);
    delayed_tip(kScanlinesTip);
    // Reads the setting again instead of the local copy, so the strength row follows what the
    // toggle left in the model on the same frame.
    if (!model->settings.Scanlines) return;
    label_same_line("Scanline strength", theme, 0.0f);
    ImGui::PushID("scanline_strength");
    int strength = launcher_get_scanline_strength(model);
    ImGui::SetNextItemWidth(150.0f);
    // The doubled percent sign in the format prints a single one, so a strength of 40 reads "40%".
    // The setter runs only on frames where the slider changed the value.
    if (ImGui::SliderInt("##scanline_strength", &strength, 1, 100, "%d%%")) launcher_set_scanline_strength(model, strength);
    ImGui::PopID();
}

void draw_frame_interpolation_rows(LauncherModel *model, const LauncherTheme *theme) {
    if (checkbox_row("Frame interpolation", "##fi", model->settings.FrameInterpolation, theme))
        launcher_toggle_frame_interpolation(model);
    // Tested after the toggle above, so the target row appears or goes on the frame of the click.
    if (model->settings.FrameInterpolation)
        draw_option_button_row("Presentation target", model, theme, launcher_cycle_presentation_target,
                               launcher_presentation_target_label, nullptr);
}

// Picks one of three forms. A mod that overrides VSync comes first and replaces the control with a
// locked row; otherwise the short order gets a check box and the long order a list with the
// adaptive mode.
void draw_vsync_control(LauncherModel *model, const LauncherTheme *theme, bool long_order) {
    if (draw_vsync_row(model, theme)) return;
    if (!long_order) {
        // Checked for each mode other than off, so a stored adaptive mode appears here as plain
        // on.
        if (checkbox_row("VSync", "##vsync", model->settings.VSync != LAUNCHER_VSYNC_OFF, theme))
            launcher_toggle_vsync(model);
        delayed_tip(kVSyncCheckTip);
        return;
    }
    // The same width as the locked row of draw_vsync_row, so the control does not change size when
    // a mod takes over.
    float width = vsync_combo_width(theme);
    draw_setting_label("VSync", theme, width);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##vsync_mode", str_or_empty(launcher_vsync_label(model)))) {
        for (const SettingsOption &row : kVSync)
            if (ImGui::Selectable(row.label, row.value == model->settings.VSync)) launcher_set_vsync_mode(model, row.value);
        ImGui::EndCombo();
    }
    delayed_tip(kVSyncComboTip);
}

void draw_rewind_rows(LauncherModel *model, const LauncherTheme *theme) {
    if (checkbox_row("Rewind", "##rewind_enabled", model->settings.RewindEnabled, theme)) launcher_toggle_rewind(model);
    delayed_tip(kRewindTip);
    // Taken after the check box, so a click locks or unlocks the two rows on the same frame. The
    // local also keeps BeginDisabled and EndDisabled paired, whatever the rows between them change
    // in the model.
    bool off = model->settings.RewindEnabled == 0;
    if (off) ImGui::BeginDisabled();
    draw_option_button_row("Rewind buffer", model, theme, launcher_cycle_rewind_buffer, launcher_rewind_buffer_label,
                           nullptr);
    // Without the when_disabled argument, this tip and the next one stay hidden while rewind is
    // off.
    delayed_tip(kRewindBufferTip);
    draw_option_button_row("Rewind interval", model, theme, launcher_cycle_rewind_interval,
                           launcher_rewind_interval_label, nullptr);
    delayed_tip(kRewindIntervalTip);
    if (off) ImGui::EndDisabled();
}

void draw_render_thread_rows(LauncherModel *model, const LauncherTheme *theme) {
    direct_checkbox_row("Render thread", "##render_thread", &model->settings.RenderThread, theme);
    delayed_tip(kRenderThreadTip);
    // Asked after the first box has written its field, so an answer that depends on the render
    // thread is already up to date for the two rows below.
    bool disabled = !launcher_has_present_thread(model);
    if (disabled) ImGui::BeginDisabled();
    direct_checkbox_row("Present thread", "##present_thread", &model->settings.PresentThread, theme);
    // Shown over the greyed-out box as well, because this text says what the switch needs before
    // it can be used. The tip for smooth motion does the same.
    delayed_tip(kPresentThreadTip, true);
    direct_checkbox_row("Smooth motion", "##frame_generation", &model->settings.FrameGeneration, theme);
    delayed_tip(kSmoothMotionTip, true);
    if (disabled) ImGui::EndDisabled();
}

// The text after the last separator that is followed by at least one
// character; the whole text when there is none.
const char *last_component(const char *path) {
    // Starts at the whole text and moves forward past each separator that has something after it:
    // "packs/hires" gives "hires", and "packs/hires/" gives "hires/", keeping the closing
    // separator. The result points into the argument, so it is valid only as long as that text is.
    const char *best = path;
    for (const char *p = path; *p; p++)
        if ((*p == '/' || *p == '\\') && p[1]) best = p + 1;
    return best;
}

void draw_hd_textures_long(LauncherModel *model, const LauncherTheme *theme) {
    bool on = model->settings.HdTextures != 0;
    if (ImGui::Checkbox("HD textures", &on)) launcher_toggle_hd_textures(model);
    ImGui::SameLine(0.0f, 14.0f);
    const char *dir = model->settings.HdPackDir;
    char shown[192];
    // Shows just the folder's own name, shortened from the left when it does not fit; the full
    // path is on hover. Without a folder the placeholder is shown and there is no tip.
    ellipsize_left(*dir ? last_component(dir) : "(none selected)", ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(shown));
    if (*dir && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", str_or_empty(dir));
}

// Unlike the long order's row, this one shows the whole path and has a button to choose the
// folder. The check box and the folder are separate settings, so switching the pack off keeps the
// path.
void draw_hd_texture_pack_short(LauncherModel *model, const LauncherTheme *theme) {
    bool on = model->settings.HdTextures != 0;
    if (ImGui::Checkbox("HD texture pack", &on)) launcher_toggle_hd_textures(model);
    ImGui::SameLine(0.0f, 14.0f);
    const char *dir = model->settings.HdPackDir;
    char shown[512];
    // Leaves room for the 78-pixel button and the gap but never drops below 50 pixels, so a narrow
    // window still shows a piece of the path.
    float width = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - theme->gap_small);
    ellipsize_left(*dir ? dir : "(not set)", width, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(shown));
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78.0f);
    // The callback holds the model pointer, so the model has to outlive the request. On a null
    // path the stored folder is kept.
    if (ImGui::Button("Browse##hdpack", ImVec2(78.0f, 30.0f)))
        request_select_folder(model, "Select HD pack folder (contains hires.txt)", [model](const char *path) {
            if (path) launcher_set_hd_pack_dir(model, path);
        });
}

// The filter row of either order: sharp filter, texture filter (long order
// only) or the plain linear filter.
void draw_filter_row(LauncherModel *model, const LauncherTheme *theme, bool long_order) {
    // At most one of the three rows is drawn, the first that applies. In the short order a texture
    // filter row is passed over and the choice falls through to linear filtering, unless that is
    // hidden; the hidden flag has no effect on the first two.
    if (model->sharp_filter_row) {
        draw_option_button_row("Scaling filter", model, theme, launcher_cycle_scaling_filter,
                               launcher_scaling_filter_label, nullptr);
    } else if (long_order && model->texture_filter_row) {
        draw_option_button_row("Texture filtering", model, theme, launcher_cycle_texture_filter,
                               launcher_texture_filter_label, nullptr);
    } else if (!model->linear_filter_hidden) {
        if (checkbox_row("Linear filtering", "##filter", model->settings.LinearFiltering, theme))
            launcher_toggle_linear_filtering(model);
    }
}

void draw_frame_blend_row(LauncherModel *model, const LauncherTheme *theme) {
    if (!model->frame_blend_row) return;
    if (checkbox_row("Frame blending", "##frame_blend", model->settings.FrameBlend, theme))
        launcher_toggle_frame_blend(model);
    delayed_tip(kFrameBlendTip);
}

void draw_affine_row(LauncherModel *model, const LauncherTheme *theme) {
    if (!model->affine_smoothing_offered) return;
    if (checkbox_row("Affine background smoothing", "##affine_filter", model->settings.AffineSmoothing, theme))
        launcher_toggle_affine_smoothing(model);
}

void draw_integer_scaling_row(LauncherModel *model, const LauncherTheme *theme) {
    if (!model->integer_scaling_offered) return;
    if (checkbox_row("Integer scaling", "##intscale", model->settings.IntegerScaling, theme))
        launcher_toggle_integer_scaling(model);
}

void draw_screen_layout_row(LauncherModel *model, const LauncherTheme *theme) {
    // Drawn from a single layout upwards, and left out when the count is zero.
    if (model->screen_layout_count > 0)
        draw_option_button_row("Screen layout", model, theme, launcher_cycle_screen_layout, launcher_screen_layout_label,
                               "screen_layout");
}

// The calls run top to bottom as the rows appear, so moving one moves its row. Most rows test
// their own offer flag here or in their helper; the window, fullscreen and filter rows choose a
// form or have conditions of their own.
void draw_long_order(LauncherModel *model, const LauncherTheme *theme) {
    // The size row and the scale row exclude each other. The lambda captures nothing, so it
    // converts to the plain function pointer type that a cycling operation has.
    if (model->window_size_row)
        draw_option_button_row("Window size", model, theme, [](LauncherModel *m) { launcher_cycle_window_width(m); },
                               launcher_window_size_label, nullptr);
    else
        draw_window_scale(model, theme);
    draw_integer_scaling_row(model, theme);
    if (launcher_has_renderer_choice(model)) draw_renderer_combo(model, theme);
    // A list of internal resolutions takes the place of the supersampling button, so the two never
    // appear together even when the profile asks for the row.
    if (launcher_has_internal_resolution(model)) {
        draw_internal_resolution_combo(model, theme);
    } else if (model->internal_resolution_row) {
        draw_option_button_row("Supersampling", model, theme, launcher_cycle_supersampling,
                               launcher_supersampling_label, "supersampling");
        delayed_tip(kSupersamplingTip);
    }
    draw_fullscreen_combo(model, theme);
    draw_screen_layout_row(model, theme);
    draw_aspect_ratio_selector(model, theme);
    draw_filter_row(model, theme, true);
    draw_frame_blend_row(model, theme);
    if (model->antialiasing_row)
        draw_option_button_row("Antialiasing", model, theme, launcher_cycle_antialiasing, launcher_antialiasing_label,
                               "antialiasing");
    if (model->fmv_filter_row) draw_fmv_filter_row(model, theme);
    draw_affine_row(model, theme);
    if (model->shader_presets_offered) draw_shader_preset_row(model, theme, 0.0f);
    if (model->screen_model_row)
        draw_option_button_row("Screen model", model, theme, launcher_cycle_screen_model, launcher_screen_model_label,
                               nullptr);
    if (model->scanlines_offered) draw_scanline_rows(model, theme);
    // Renderer index 0 hides the interpolation rows; the stored settings stay as they are and show
    // again under another renderer.
    if (model->presentation_target_row && model->settings.RendererIndex != 0) draw_frame_interpolation_rows(model, theme);
    if (model->vsync_row) draw_vsync_control(model, theme, true);
    // The order of the two tests matters: the second one draws the row, so it must run only when
    // the option is offered.
    if (model->skip_fmv_offered && checkbox_row("Skip FMVs", "##skipfmv", model->settings.SkipFmv, theme))
        launcher_toggle_skip_fmv(model);
    if (model->rewind_offered) draw_rewind_rows(model, theme);
    if (model->run_ahead_row) draw_run_ahead_combo(model, theme);
    if (model->hd_textures_offered) draw_hd_textures_long(model, theme);
}

// Has fewer rows than the long order and places the shared ones differently. The render thread
// switches appear only here, while the renderer, resolution, antialiasing, rewind and scanline
// rows are missing.
void draw_short_order(LauncherModel *model, const LauncherTheme *theme) {
    draw_window_scale(model, theme);
    if (launcher_has_render_thread(model)) draw_render_thread_rows(model, theme);
    draw_fullscreen_combo(model, theme);
    draw_screen_layout_row(model, theme);
    draw_aspect_ratio_selector(model, theme);
    draw_integer_scaling_row(model, theme);
    draw_filter_row(model, theme, false);
    draw_affine_row(model, theme);
    draw_frame_blend_row(model, theme);
    if (model->run_ahead_row) draw_run_ahead_combo(model, theme);
    if (model->vsync_row) draw_vsync_control(model, theme, false);
    if (model->shader_presets_offered) draw_shader_preset_row(model, theme, 0.0f);
    if (model->hd_textures_offered) draw_hd_texture_pack_short(model, theme);
}

}  // namespace

void draw_display_page(LauncherModel *model, const LauncherTheme *theme) {
    if (!model) return;
    draw_section_header("DISPLAY");
    // Evaluated on each frame, so the page changes its order as soon as the answer for the model
    // changes.
    if (model_has_display_extras(model))
        draw_long_order(model, theme);
    else
        draw_short_order(model, theme);
}

void draw_fullscreen_combo(LauncherModel *model, const LauncherTheme *theme) {
    const char *const labels[] = {"Off", "Borderless", "Exclusive"};
    // Measured from all three labels, so the box keeps its width whichever mode is current.
    float width = settings_combo_width("Fullscreen", theme, widest(labels, 3), true);
    draw_setting_label("Fullscreen", theme, width);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##fullscreen", str_or_empty(launcher_fullscreen_label(model)))) {
        // Marks the row whose value equals the stored one. A stored value outside the table marks
        // none, and the closed box still shows what launcher_fullscreen_label returns.
        for (const SettingsOption &row : kFullscreen)
            if (ImGui::Selectable(row.label, row.value == model->settings.Fullscreen))
                launcher_set_fullscreen(model, row.value);
        ImGui::EndCombo();
    }
}

void draw_run_ahead_combo(LauncherModel *model, const LauncherTheme *theme) {
    // The setter runs on each frame the row is drawn, with the stored value when nothing was
    // picked. It thus has to accept its own current value without side effects, unlike the window
    // scale, which filters such calls.
    launcher_set_run_ahead(model, draw_value_combo("Run-ahead", theme, "##run_ahead", kRunAhead, 5, model->settings.RunAhead));
    delayed_tip(kRunAheadTip);
}

void draw_aspect_ratio_selector(LauncherModel *model, const LauncherTheme *theme) {
    // Two ways to offer ratios: a list of names with at least one entry, or a nonzero mask. With
    // neither, the row is left out.
    if (!((model->aspect_names && model->aspect_count >= 1) || model->aspect_mask != 0)) return;
    const char *label = model->aspect_label && *model->aspect_label ? model->aspect_label : "Aspect ratio";
    float content = 0.0f;
    // Collects the widest of the labels the button can show, so it does not change size as the
    // user cycles through the ratios.
    launcher_enumerate_option_labels(model, launcher_cycle_aspect, launcher_aspect_label, widest_label_callback, &content);
    float button = settings_combo_width(label, theme, content, false);
    float reserved = button;
    // The label row must leave space for the marker too: a button of 120 and a marker text of 90
    // pixels reserve 120 + 8 + 90 = 218.
    if (model->aspect_experimental) reserved += 8.0f + ImGui::CalcTextSize("EXPERIMENTAL").x;
    draw_setting_label(label, theme, reserved);
    ImGui::PushID("aspect_ratio");
    if (ImGui::Button(str_or_empty(launcher_aspect_label(model)), ImVec2(button, 30.0f))) launcher_cycle_aspect(model);
    // Saved now because hover tests refer to the last item, which becomes the EXPERIMENTAL text
    // when that is drawn. Without the local, the help would answer to the marker instead of the
    // button.
    bool hovered = ImGui::IsItemHovered() && ImGui::IsItemHoveredDelayed(ImGui::HoverDelayNormal);
    ImGui::PopID();
    if (model->aspect_experimental) {
        ImGui::SameLine(0.0f, 8.0f);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(theme_color(theme->warn), "EXPERIMENTAL");
    }
    if (hovered && model->aspect_help && *model->aspect_help) ImGui::SetTooltip("%s", str_or_empty(model->aspect_help));
}

// Shared by the normal list and the locked row, so both come out equally wide.
float vsync_combo_width(const LauncherTheme *theme) {
    const char *const labels[] = {"Off", "On", "Adaptive"};
    return settings_combo_width("VSync", theme, widest(labels, 3), true);
}

// Returns true when a mod overrides VSync and the locked row has been drawn, which tells the
// caller to draw no control of its own. It returns false without drawing anything when no mod name
// is reported.
bool draw_vsync_row(LauncherModel *model, const LauncherTheme *theme) {
    const char *name = launcher_vsync_override_mod_name(model);
    if (!name) return false;
    float width = vsync_combo_width(theme);
    draw_setting_label("VSync", theme, width);
    ImGui::BeginDisabled();
    ImGui::SetNextItemWidth(width);
    // Only looks like a list: being disabled it does not open, but the EndCombo pairing is kept
    // for ImGui. "Off" is a fixed text, and the stored VSync mode is neither read nor changed, so
    // it is there again once the override ends.
    if (ImGui::BeginCombo("##vsync_overridden", "Off")) ImGui::EndCombo();
    ImGui::EndDisabled();
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->text_dim));
    ImGui::TextWrapped("%s %s", "Off while this mod is on:", str_or_empty(name));
    ImGui::PopStyleColor();
    return true;
}
