/* The one-line model operations behind the settings rows: cyclers that step
 * a value around its ring, clamping setters, toggles, label getters and the
 * availability tests, for display and video, audio, rewind, the other
 * consoles' system options and the solar sensor; plus the controller page
 * switch, the netplay gates and the enumerator that lists a cycler's ring
 * for a combo box. Each takes the model first and does nothing for a null
 * model or a row the title does not offer. Numeric labels live in a static
 * buffer per getter that its next call overwrites. */
#ifndef TALVEX_LAUNCHER_CORE_LAUNCHER_OPTIONS_H
#define TALVEX_LAUNCHER_CORE_LAUNCHER_OPTIONS_H

#include "launcher/core/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Display and video: cyclers. */
int launcher_cycle_window_width(LauncherModel *model);
void launcher_cycle_antialiasing(LauncherModel *model);
void launcher_cycle_supersampling(LauncherModel *model);
void launcher_cycle_presentation_target(LauncherModel *model);
void launcher_cycle_fmv_filter(LauncherModel *model);
void launcher_cycle_scaling_filter(LauncherModel *model);
void launcher_cycle_texture_filter(LauncherModel *model);
void launcher_cycle_screen_model(LauncherModel *model);
void launcher_cycle_screen_layout(LauncherModel *model);
void launcher_cycle_aspect(LauncherModel *model);

/* Display and video: setters. */
void launcher_set_window_scale(LauncherModel *model, int scale);
void launcher_set_fullscreen(LauncherModel *model, int mode);
void launcher_set_vsync_mode(LauncherModel *model, int mode);
void launcher_set_scanline_strength(LauncherModel *model, int strength);
void launcher_set_gyro_sensitivity(LauncherModel *model, float sensitivity);
void launcher_select_renderer(LauncherModel *model, int index);
void launcher_select_internal_resolution(LauncherModel *model, int index);
void launcher_set_shader_path(LauncherModel *model, const char *path);
void launcher_clear_shader_path(LauncherModel *model);

/* Display and video: toggles. */
void launcher_toggle_linear_filtering(LauncherModel *model);
void launcher_toggle_frame_blend(LauncherModel *model);
void launcher_toggle_frame_interpolation(LauncherModel *model);
void launcher_toggle_integer_scaling(LauncherModel *model);
void launcher_toggle_hd_textures(LauncherModel *model);
void launcher_toggle_affine_smoothing(LauncherModel *model);
void launcher_toggle_scanlines(LauncherModel *model);
void launcher_toggle_vsync(LauncherModel *model);
void launcher_toggle_virtual_stylus(LauncherModel *model);

/* Display and video: labels. */
const char *launcher_antialiasing_label(const LauncherModel *model);
const char *launcher_supersampling_label(const LauncherModel *model);
const char *launcher_presentation_target_label(const LauncherModel *model);
const char *launcher_fmv_filter_label(const LauncherModel *model);
const char *launcher_scaling_filter_label(const LauncherModel *model);
const char *launcher_texture_filter_label(const LauncherModel *model);
const char *launcher_screen_model_label(const LauncherModel *model);
const char *launcher_screen_layout_label(const LauncherModel *model);
const char *launcher_aspect_label(const LauncherModel *model);
const char *launcher_window_size_label(const LauncherModel *model);
const char *launcher_fullscreen_label(const LauncherModel *model);
const char *launcher_vsync_label(const LauncherModel *model);
const char *launcher_renderer_label(const LauncherModel *model);
const char *launcher_renderer_name(const LauncherModel *model, int index);
const char *launcher_renderer_hint(const LauncherModel *model);
const char *launcher_internal_resolution_hint(const LauncherModel *model);
const char *launcher_internal_resolution_label(const LauncherModel *model);
const char *launcher_internal_resolution_name(const LauncherModel *model, int index);
int launcher_get_scanline_strength(const LauncherModel *model);

/* Display and video: counts and availability. */
int launcher_screen_model_count(const LauncherModel *model); /* the profile's, or the 4 defaults */
int launcher_renderer_count(const LauncherModel *model);
int launcher_has_renderer_choice(const LauncherModel *model);
int launcher_has_render_thread(const LauncherModel *model);
int launcher_has_present_thread(const LauncherModel *model);
int launcher_has_internal_resolution(const LauncherModel *model);
int launcher_internal_resolution_count(const LauncherModel *model);
int launcher_internal_resolution_index(const LauncherModel *model);
int launcher_has_virtual_stylus(const LauncherModel *model);
int launcher_virtual_stylus_enabled(const LauncherModel *model);

/* Audio, rewind and system options. */
void launcher_cycle_sample_rate(LauncherModel *model);
void launcher_step_volume(LauncherModel *model, int step);
void launcher_set_audio_device(LauncherModel *model, const char *name);
void launcher_toggle_msu1(LauncherModel *model);
void launcher_set_msu1_dir(LauncherModel *model, const char *path);
void launcher_set_hd_pack_dir(LauncherModel *model, const char *path);
void launcher_toggle_hq_spu(LauncherModel *model);
void launcher_toggle_skip_fmv(LauncherModel *model);
void launcher_cycle_language(LauncherModel *model);
void launcher_toggle_rewind(LauncherModel *model);
void launcher_cycle_rewind_buffer(LauncherModel *model);
void launcher_cycle_rewind_interval(LauncherModel *model);
void launcher_set_run_ahead(LauncherModel *model, int frames);
void launcher_toggle_memcard_slot(LauncherModel *model, int slot);
void launcher_set_solar_postal_code(LauncherModel *model, const char *code);
void launcher_set_solar_country(LauncherModel *model, const char *country);
void launcher_set_solar_fixed(LauncherModel *model, int fixed);
void launcher_set_solar_level(LauncherModel *model, int level);
void launcher_set_solar_full_sun(LauncherModel *model, int watts);

const char *launcher_sample_rate_label(const LauncherModel *model);
const char *launcher_audio_device_label(const LauncherModel *model);
const char *launcher_rewind_buffer_label(const LauncherModel *model);
const char *launcher_rewind_interval_label(const LauncherModel *model);
const char *launcher_language_label(const LauncherModel *model);

/* Pages and netplay gates. */
void launcher_open_controller_page(LauncherModel *model, int player);
int launcher_media_ready_for_netplay(const LauncherModel *model);
int launcher_netplay_max_players(const LauncherModel *model, int lan);

/* Lists a cycler's ring: from the current value, emits the label of each
 * step on a scratch copy of the model until a label repeats (at most 64).
 * The real model is never touched. Not re-entrant. */
typedef void (*LauncherOptionStep)(LauncherModel *model);
typedef const char *(*LauncherOptionLabel)(const LauncherModel *model);
int launcher_enumerate_option_labels(const LauncherModel *model, LauncherOptionStep step, LauncherOptionLabel label,
                                     void (*emit)(const char *label, void *user), void *user);

#ifdef __cplusplus
}
#endif

#endif
