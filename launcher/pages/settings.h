// The settings pages: the page layout and the row shapes every settings
// panel uses, the display, audio, input, hotkeys and assist panels, the
// shader preset row, the system and solar panels, the controller device list
// and the two BIOS prompts.
#pragma once

#include <string>
#include <vector>

#include "launcher/core/launcher_model.h"
#include "launcher/core/launcher_options.h"

struct LauncherTheme;

// One row of an option table: the stored value and its label.
struct SettingsOption {
    int value;
    const char *label;
};

// Set by every settings page draw before its panels; a one-column page
// makes the video and audio boxes follow their content.
extern bool settings_two_columns;

void draw_setting_label(const char *label, const LauncherTheme *theme, float control_width);
int draw_value_combo(const char *label, const LauncherTheme *theme, const char *combo_id, const SettingsOption *table,
                     int rows, int value);
float settings_combo_width(const char *label, const LauncherTheme *theme, float content_width, bool with_arrow);
void widest_label_callback(const char *label, void *width);
bool model_has_display_extras(const LauncherModel *model);
// The box tests of the video and audio panels: true when the box follows
// its content in the two-column layout.
bool video_box_fits_content(const LauncherModel *model);
bool audio_box_fits_content(const LauncherModel *model);
// An option button row: label, then a button 30 high as wide as the widest
// label of the cycler's ring, showing the current label; a click steps once.
// A non-null id is pushed around the button.
void draw_option_button_row(const char *label, LauncherModel *model, const LauncherTheme *theme,
                            LauncherOptionStep step, LauncherOptionLabel current, const char *id);

// Display panel.
void draw_display_page(LauncherModel *model, const LauncherTheme *theme);
void draw_fullscreen_combo(LauncherModel *model, const LauncherTheme *theme);
void draw_run_ahead_combo(LauncherModel *model, const LauncherTheme *theme);
void draw_aspect_ratio_selector(LauncherModel *model, const LauncherTheme *theme);
bool draw_vsync_row(LauncherModel *model, const LauncherTheme *theme);
float vsync_combo_width(const LauncherTheme *theme);

// Audio, input, hotkeys and assist tools.
void draw_audio_page(LauncherModel *model, const LauncherTheme *theme);
void draw_input_page(LauncherModel *model, const LauncherTheme *theme);
void draw_hotkeys_page(LauncherModel *model, const LauncherTheme *theme);
void draw_assist_controls_bindings(LauncherModel *model, const LauncherTheme *theme, const char *table_id,
                                   int row_limit, bool show_reset);
bool controller_shortcuts_available(const LauncherModel *model);
void shortcut_chord_tooltip(const LauncherModel *model, const LauncherTheme *theme);
// The rows of an assist binding table (the first `rows` entries): fixed
// columns for the Assist Tools page, or the controller page's stretch
// columns with full-width buttons; then the note under either table.
void draw_assist_binding_table(LauncherModel *model, const char *table_id, int rows, bool stretch);
void draw_assist_table_note(const LauncherModel *model, const LauncherTheme *theme);
void draw_fast_forward_speed(LauncherModel *model);

// Shader presets found under assets/shaders.
struct ShaderPreset {
    std::string display_name;
    std::string path;  // '/' separators, as found under the presets folder
};
extern std::vector<ShaderPreset> shader_presets;
void draw_shader_preset_row(LauncherModel *model, const LauncherTheme *theme, float label_width);
void scan_shader_presets();
std::string shader_display_name(const std::string &relative_path);
bool is_shader_file(const std::string &path);
bool shader_path_matches(const ShaderPreset &preset, const char *current);
bool path_has_hidden_component(const std::string &path);

// System and solar panels, the device list of a player's combo, and the
// BIOS prompts (drawn every frame; each opens while its model flag is set).
void draw_system_section(LauncherModel *model, const LauncherTheme *theme);
void draw_solar_sensor_settings(LauncherModel *model, const LauncherTheme *theme);
void draw_controller_device_combo(LauncherModel *model, int player);
void draw_bios_switch_prompt(LauncherModel *model, const LauncherTheme *theme);
void draw_bios_not_ready_prompt(LauncherModel *model, const LauncherTheme *theme);

// The setup flow's calls that the BIOS rows and prompts make (jobs, wizard,
// BIOS preparation); the setup layer installs them and every slot may be
// null. Without the cancel and close calls the prompts clear their own flag.
struct SettingsSetupHooks {
    void (*pick_bios_file)(LauncherModel *model, const char *title, int in_wizard);
    int (*pgo_offered)(const LauncherModel *model);
    void (*pgo_confirm_open)(LauncherModel *model);
    int (*can_prepare_bios)(const LauncherModel *model);
    const char *(*bios_prepare_explanation)(const LauncherModel *model);
    const char *(*bios_prepare_label)(const LauncherModel *model);
    int (*prepare_offered)(const LauncherModel *model);
    void (*bios_switch_apply)(LauncherModel *model);
    void (*bios_switch_cancel)(LauncherModel *model);
    void (*bios_prompt_prepare)(LauncherModel *model);
    void (*bios_prompt_close)(LauncherModel *model);
};
extern SettingsSetupHooks g_settings_setup_hooks;
