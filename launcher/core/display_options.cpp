// The display and video rows' operations: rings and clamps for window size,
// antialiasing, supersampling, presentation target, filters, screen model,
// layout and aspect; the renderer and internal-resolution choices from the
// host's lists; the shader preset, which forces OpenGL; and the labels the
// rows show. The settings pages call only these to change the settings.
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "launcher/core/launcher_options.h"

namespace {

// The value after `value` on a ring, or `fallback` when it is not on it.
int ring_next(const int *ring, int n, int value, int fallback) {
    // On the ring 0, 2, 4, 8 the value 2 gives 4 and 8 wraps to 0; a 3 is not on it and gives the
    // fallback.
    for (int i = 0; i < n; i++)
        if (ring[i] == value) return ring[(i + 1) % n];
    return fallback;
}

// Any non-zero value counts as on and becomes 0, so the field holds exactly 0 or 1 afterwards.
void flip(int32_t *field) { *field = *field == 0 ? 1 : 0; }

// The number of names here must stay equal to the 4 that screen_model_count and
// launcher_screen_model_count return without a host list.
const char *const kDefaultScreenModels[] = {"Raw", "CRT", "Composite", "Trinitron"};

int screen_model_count(const LauncherModel *m) {
    const SystemProfile *p = m->profile;
    return p && p->screen_models && p->screen_model_count > 0 ? p->screen_model_count : 4;
}

// Uses the same condition as screen_model_count, so an index below that count fits whichever list
// is chosen. The index is not checked here; callers clamp it first.
const char *screen_model_name(const LauncherModel *m, int i) {
    const SystemProfile *p = m->profile;
    return p && p->screen_models && p->screen_model_count > 0 ? p->screen_models[i] : kDefaultScreenModels[i];
}

// Index rings shared by the screen model and the screen layout: below 0 the
// next is 1, above the end counts as the last entry.
int index_ring_next(int value, int n) {
    if (value < 0) return n > 1 ? 1 : 0;
    // With four entries, 1 gives 2 and 3 gives 0; a 9 is first clamped to 3 and so also gives 0.
    return (clamp_int(value, 0, n - 1) + 1) % n;
}

// The lock holds only while a fullscreen mode is set; in a window the aspect can still be cycled.
bool aspect_locked(const LauncherModel *m) {
    return m->fullscreen_aspect_lock_offered && m->settings.FullscreenAspectLock && m->settings.Fullscreen != 0;
}

// Both lists and a positive count are required because callers index names and ids right after
// this check.
bool internal_resolution_applies(const LauncherModel *m) {
    return m->internal_resolution_row && m->internal_resolution_names && m->internal_resolution_ids &&
           m->internal_resolution_count > 0;
}

}  // namespace

int launcher_cycle_window_width(LauncherModel *model) {
    if (!model) return 0;
    static const int ring[] = {960, 1280, 1600, 1920};
    // A width that is not on the ring, such as 1000, goes to 1280 rather than to the nearest
    // entry.
    model->settings.WindowWidthOption = ring_next(ring, 4, model->settings.WindowWidthOption, 1280);
    return model->settings.WindowWidthOption;
}

void launcher_cycle_antialiasing(LauncherModel *model) {
    if (!model) return;
    static const int ring[] = {0, 2, 4, 8};
    model->settings.Antialiasing = ring_next(ring, 4, model->settings.Antialiasing, 0);
}

void launcher_cycle_supersampling(LauncherModel *model) {
    if (!model) return;
    // Clamping first brings stray values into 1..4: a 0 counts as 1 and gives 2, a 9 counts as 4
    // and wraps to 1.
    int v = clamp_int(model->settings.Supersampling, 1, 4);
    model->settings.Supersampling = v % 4 + 1;
}

void launcher_cycle_presentation_target(LauncherModel *model) {
    if (!model) return;
    static const int ring[] = {0, 90, 120, 144, 165, 240};
    // 0 means the display's own refresh rate and follows 240; a value off the ring, such as 60,
    // becomes 90.
    model->settings.PresentationTarget = ring_next(ring, 6, model->settings.PresentationTarget, 90);
}

void launcher_cycle_fmv_filter(LauncherModel *model) {
    if (!model || !model->fmv_filter_row) return;
    int v = model->settings.FmvFilter;
    // Values out of range count as 4 because the label shows them as "Bicubic" too, so the next
    // step is 1, "Nearest".
    if (v < 1 || v > 4) v = 4;
    model->settings.FmvFilter = v % 4 + 1;
}

// Two flags hold three states, cycled as Nearest, Linear, Sharp and back to Nearest.
void launcher_cycle_scaling_filter(LauncherModel *model) {
    if (!model || !model->sharp_filter_row) return;
    LauncherSettings &s = model->settings;
    if (s.SharpFiltering) {
        s.SharpFiltering = 0;
        // Linear is cleared as well: if it were left set, the step after Sharp would show Linear
        // instead of Nearest.
        s.LinearFiltering = 0;
    } else if (s.LinearFiltering) {
        s.LinearFiltering = 0;
        s.SharpFiltering = 1;
    } else {
        s.LinearFiltering = 1;
    }
}

void launcher_cycle_texture_filter(LauncherModel *model) {
    if (!model) return;
    int32_t &v = model->settings.TextureFilter;
    if (model->texture_filter_ids && model->texture_filter_count > 0) {
        // The ring runs over the host's ids, not their positions, so the ids need not be
        // consecutive. A value the host does not list becomes the first id.
        v = ring_next(model->texture_filter_ids, model->texture_filter_count, v, model->texture_filter_ids[0]);
        return;
    }
    static const int ring[] = {0, 1};
    v = ring_next(ring, 2, v, 0);
}

void launcher_cycle_screen_model(LauncherModel *model) {
    if (!model) return;
    model->settings.ScreenModel = index_ring_next(model->settings.ScreenModel, screen_model_count(model));
}

void launcher_cycle_screen_layout(LauncherModel *model) {
    if (!model || !model->screen_layouts || model->screen_layout_count < 1) return;
    model->settings.ScreenLayout = index_ring_next(model->settings.ScreenLayout, model->screen_layout_count);
}

void launcher_cycle_aspect(LauncherModel *model) {
    if (!model || aspect_locked(model)) return;
    int32_t &v = model->settings.DisplayAspect;
    if (model->aspect_names && model->aspect_count > 0) {
        int n = model->aspect_count;
        // The "% n" on the first branch matters for a list of one entry, where the next index has
        // to be 0 and not 1.
        v = v < 0 ? 1 % n : (clamp_int(v, 0, n - 1) + 1) % n;
        return;
    }
    // Without host names the mask tells which built-in aspects are offered; an empty mask leaves
    // nothing to cycle.
    if (!model->aspect_mask) return;
    int current = clamp_int(v, 0, 2);
    // Index 0 is accepted whatever the mask says, so the search always ends within three steps.
    // With only bit 2 set, 0 skips 1 and gives 2, and 2 goes back to 0.
    for (int step = 1; step <= 3; step++) {
        int candidate = (current + step) % 3;
        if (candidate == 0 || (model->aspect_mask & (1 << candidate))) {
            v = candidate;
            return;
        }
    }
}

void launcher_set_window_scale(LauncherModel *model, int scale) {
    if (model) model->settings.WindowScale = clamp_int(scale, 1, 6);
}

void launcher_set_fullscreen(LauncherModel *model, int mode) {
    // The range matches launcher_fullscreen_label: 0 is off, 1 borderless, 2 exclusive.
    if (model) model->settings.Fullscreen = clamp_int(mode, 0, 2);
}

void launcher_set_vsync_mode(LauncherModel *model, int mode) {
    // A mode outside the range is ignored and the old one kept, unlike the setters around it,
    // which clamp.
    if (model && model->vsync_row && mode >= LAUNCHER_VSYNC_ON && mode <= LAUNCHER_VSYNC_ADAPTIVE)
        model->settings.VSync = mode;
}

void launcher_set_scanline_strength(LauncherModel *model, int strength) {
    // The lowest strength is 1 because 0 is treated as "not set" by launcher_toggle_scanlines.
    if (model && model->scanlines_offered) model->settings.ScanlineStrength = clamp_int(strength, 1, 100);
}

void launcher_set_gyro_sensitivity(LauncherModel *model, float sensitivity) {
    if (!model || !model->gyro_offered) return;
    // A value that is not a number would pass both comparisons; it takes the low end.
    if (!(sensitivity >= 0.25f)) sensitivity = 0.25f;
    model->settings.GyroSensitivity = sensitivity > 4.0f ? 4.0f : sensitivity;
}

// Stores both the index and the id. The number of choices follows the same rules as
// launcher_renderer_count, so each index that function allows can be selected.
void launcher_select_renderer(LauncherModel *model, int index) {
    if (!model || !model->renderer_row) return;
    int choices;
    if (model->renderer_ids) {
        choices = model->renderer_count;
        if (choices < 1) return;
    } else {
        // Without ids the host's names give the number of choices; without usable names there are
        // the two fixed renderers.
        choices = model->renderer_names && model->renderer_count >= 1 ? model->renderer_count : 2;
    }
    int i = clamp_int(index, 0, choices - 1);
    model->settings.RendererIndex = i;
    const char *id = model->renderer_ids && i < model->renderer_count ? model->renderer_ids[i] : nullptr;
    // The id is left empty when the host gives no ids, and the index alone tells the choice. The
    // literal 64 is the space that may be filled, so the field must be at least that large.
    std::snprintf(model->settings.Renderer, 64, "%s", id ? id : "");
}

void launcher_select_internal_resolution(LauncherModel *model, int index) {
    if (!model || !internal_resolution_applies(model)) return;
    if (index < 0 || index >= model->internal_resolution_count) return;
    // The id is stored, not the position, so launcher_internal_resolution_index has to search for
    // it again.
    model->settings.InternalResolution = model->internal_resolution_ids[index];
}

void launcher_set_shader_path(LauncherModel *model, const char *path) {
    if (!model || !model->shader_presets_offered) return;
    LauncherSettings &s = model->settings;
    copy_text(s.Shader, path);
    // An empty path only removes the preset; the renderer is forced only when a preset is really
    // set.
    if (!s.Shader[0]) return;
    // Shader presets need the OpenGL renderer.
    s.OutputMethod = LAUNCHER_OUTPUT_OPENGL;
    // Entry 1 is taken to be OpenGL, as in the fixed names "Software" and "OpenGL", so a host's
    // own renderer list has to keep that order.
    s.RendererIndex = 1;
    const char *id = model->renderer_ids && model->renderer_count > 1 ? model->renderer_ids[1] : nullptr;
    copy_text(s.Renderer, id);
}

void launcher_clear_shader_path(LauncherModel *model) {
    // Only the preset goes; the OpenGL choice that setting it forced stays in place.
    if (model && model->shader_presets_offered) model->settings.Shader[0] = 0;
}

void launcher_toggle_linear_filtering(LauncherModel *model) {
    if (!model) return;
    flip(&model->settings.LinearFiltering);
    // Sharp wins over Linear in the label, so it is switched off here for the new choice to show.
    if (model->settings.LinearFiltering && model->sharp_filter_row) model->settings.SharpFiltering = 0;
}

void launcher_toggle_frame_blend(LauncherModel *model) {
    if (model && model->frame_blend_row) flip(&model->settings.FrameBlend);
}

void launcher_toggle_frame_interpolation(LauncherModel *model) {
    if (model) flip(&model->settings.FrameInterpolation);
}

void launcher_toggle_integer_scaling(LauncherModel *model) {
    if (model && model->integer_scaling_offered) flip(&model->settings.IntegerScaling);
}

void launcher_toggle_hd_textures(LauncherModel *model) {
    if (model && model->hd_textures_offered) flip(&model->settings.HdTextures);
}

void launcher_toggle_affine_smoothing(LauncherModel *model) {
    if (model && model->affine_smoothing_offered) flip(&model->settings.AffineSmoothing);
}

void launcher_toggle_scanlines(LauncherModel *model) {
    if (!model || !model->scanlines_offered) return;
    flip(&model->settings.Scanlines);
    // Stores the same 50 that launcher_get_scanline_strength reports for an unset strength, so the
    // setting and the shown value agree.
    if (model->settings.Scanlines && model->settings.ScanlineStrength == 0) model->settings.ScanlineStrength = 50;
}

void launcher_toggle_vsync(LauncherModel *model) {
    // Adaptive counts as on and goes to off; the next toggle gives plain on, not adaptive again.
    if (model && model->vsync_row)
        model->settings.VSync = model->settings.VSync == LAUNCHER_VSYNC_OFF ? LAUNCHER_VSYNC_ON : LAUNCHER_VSYNC_OFF;
}

void launcher_toggle_virtual_stylus(LauncherModel *model) {
    // Only a negative value means off, so an untouched 0 counts as on and the first toggle gives
    // -1.
    if (model && model->virtual_stylus_offered) model->settings.VirtualStylus = model->settings.VirtualStylus < 0 ? 1 : -1;
}

const char *launcher_antialiasing_label(const LauncherModel *model) {
    int v = model ? model->settings.Antialiasing : 0;
    switch (v) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    // A sample count that is not on the ring, such as 16, still shows as switched on.
    default: return "On";
    }
}

const char *launcher_supersampling_label(const LauncherModel *model) {
    // The returned text lies in one static buffer that the next call overwrites, so a caller that
    // keeps it must copy it.
    static char text[16];
    int v = model ? model->settings.Supersampling : 1;
    if (v > 4) v = 4;
    if (v < 2) return "1x";
    std::snprintf(text, sizeof text, "%dx", v);
    return text;
}

const char *launcher_presentation_target_label(const LauncherModel *model) {
    static char text[16];
    int v = model ? model->settings.PresentationTarget : 0;
    if (v == 0) return "Display refresh";
    std::snprintf(text, sizeof text, "%d fps", v);
    return text;
}

const char *launcher_fmv_filter_label(const LauncherModel *model) {
    switch (model ? model->settings.FmvFilter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
    }
}

const char *launcher_scaling_filter_label(const LauncherModel *model) {
    // Tested before Linear, in the same order as launcher_cycle_scaling_filter, so label and
    // cycling agree when both flags are set.
    if (model && model->settings.SharpFiltering) return "Sharp fractional";
    if (model && model->settings.LinearFiltering) return "Linear";
    return "Nearest";
}

const char *launcher_texture_filter_label(const LauncherModel *model) {
    int v = model ? model->settings.TextureFilter : 0;
    if (model && model->texture_filter_names && model->texture_filter_count > 0) {
        if (model->texture_filter_ids)
            for (int i = 0; i < model->texture_filter_count; i++)
                if (model->texture_filter_ids[i] == v) return model->texture_filter_names[i];
        // A host that gives names without ids, or a value that matches no id, gets the first name.
        return model->texture_filter_names[0];
    }
    return v ? "Bilinear" : "Nearest";
}

const char *launcher_screen_model_label(const LauncherModel *model) {
    if (!model) return kDefaultScreenModels[0];
    int n = screen_model_count(model);
    // A negative index shows entry 0, and index_ring_next goes on from there to 1.
    return screen_model_name(model, clamp_int(model->settings.ScreenModel, 0, n - 1));
}

const char *launcher_screen_layout_label(const LauncherModel *model) {
    if (!model || !model->screen_layouts || model->screen_layout_count < 1) return "Default";
    return model->screen_layouts[clamp_int(model->settings.ScreenLayout, 0, model->screen_layout_count - 1)];
}

const char *launcher_aspect_label(const LauncherModel *model) {
    static const char *const kBuiltin[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
    int v = model ? model->settings.DisplayAspect : 0;
    if (model && model->aspect_names && model->aspect_count > 0)
        return model->aspect_names[clamp_int(v, 0, model->aspect_count - 1)];
    return kBuiltin[clamp_int(v, 0, 2)];
}

const char *launcher_window_size_label(const LauncherModel *model) {
    static char text[32];
    int width = model ? model->settings.WindowWidthOption : 960;
    if (width < 1) width = 960;
    int aspect = model ? model->settings.DisplayAspect : 0;
    // Multiplying before dividing keeps the integer result close: 1280 gives 960 at 4:3, 720 at
    // 16:9 and 548 at 21:9, where the fraction is dropped.
    int height = aspect <= 0 ? width * 3 / 4 : aspect == 1 ? width * 9 / 16 : width * 9 / 21;
    // The two escaped bytes are the UTF-8 multiplication sign. The blank after them also ends the
    // second escape, which would otherwise take in following hex digits.
    std::snprintf(text, sizeof text, "%d \xC3\x97 %d", width, height);
    return text;
}

const char *launcher_fullscreen_label(const LauncherModel *model) {
    int v = model ? model->settings.Fullscreen : 0;
    return v <= 0 ? "Off" : v == 1 ? "Borderless" : "Exclusive";
}

const char *launcher_vsync_label(const LauncherModel *model) {
    int v = model ? model->settings.VSync : LAUNCHER_VSYNC_ON;
    // Any value other than off and adaptive shows as on.
    return v == LAUNCHER_VSYNC_OFF ? "Off" : v == LAUNCHER_VSYNC_ADAPTIVE ? "Adaptive" : "On";
}

namespace {

// Serves both the label of the current setting and the name at a list position.
// `clamp_without_ids` lets the label pull a stray index into range, while a name asked for outside
// the host's list is empty. With ids neither is clamped.
const char *renderer_entry(const LauncherModel *m, int i, bool clamp_without_ids) {
    if (m->renderer_ids) {
        if (i < 0 || i >= m->renderer_count) return "";
        // The display name is preferred and the id is the stand-by. One count covers both lists,
        // so a names list must be as long as the ids.
        if (m->renderer_names && m->renderer_names[i] && m->renderer_names[i][0]) return m->renderer_names[i];
        return m->renderer_ids[i] ? m->renderer_ids[i] : "";
    }
    if (m->renderer_names && m->renderer_count > 0) {
        if (clamp_without_ids) i = clamp_int(i, 0, m->renderer_count - 1);
        if (i < 0 || i >= m->renderer_count) return "";
        return m->renderer_names[i] ? m->renderer_names[i] : "";
    }
    // Two fixed names: index 0 is the first, any other the second; the label
    // shows the first for an index below 0.
    bool first = i == 0 || (clamp_without_ids && i < 0);
    const SystemProfile *p = m->profile;
    // A profile that brings its own names must supply two, as either index can be read here.
    if (p && p->renderer_names) return p->renderer_names[first ? 0 : 1];
    return first ? "Software" : "OpenGL";
}

}  // namespace

const char *launcher_renderer_label(const LauncherModel *model) {
    if (!model) return "";
    return renderer_entry(model, model->settings.RendererIndex, true);
}

const char *launcher_renderer_name(const LauncherModel *model, int index) {
    return model ? renderer_entry(model, index, false) : "";
}

const char *launcher_renderer_hint(const LauncherModel *model) { return model ? model->renderer_hint : nullptr; }

const char *launcher_internal_resolution_hint(const LauncherModel *model) {
    return model && internal_resolution_applies(model) ? model->internal_resolution_hint : nullptr;
}

const char *launcher_internal_resolution_label(const LauncherModel *model) {
    int i = launcher_internal_resolution_index(model);
    // An index of 0 or more already implies a model with both lists, so neither is tested again.
    return i >= 0 && model->internal_resolution_names[i] ? model->internal_resolution_names[i] : "";
}

const char *launcher_internal_resolution_name(const LauncherModel *model, int index) {
    if (!model || !internal_resolution_applies(model) || index < 0 || index >= model->internal_resolution_count)
        return "";
    return model->internal_resolution_names[index] ? model->internal_resolution_names[index] : "";
}

int launcher_get_scanline_strength(const LauncherModel *model) {
    int v = model ? model->settings.ScanlineStrength : 0;
    // Only the reported value is corrected; a stored 0 or 300 reads as 50 and stays in the
    // settings.
    return v >= 1 && v <= 100 ? v : 50;
}

int launcher_renderer_count(const LauncherModel *model) {
    if (!model) return 0;
    if (model->renderer_ids) return model->renderer_count < 1 ? 0 : model->renderer_count;
    // Names with a count below 1 are treated as no list, which leaves the two fixed renderers.
    if (model->renderer_names) return model->renderer_count < 1 ? 2 : model->renderer_count;
    return 2;
}

int launcher_has_renderer_choice(const LauncherModel *model) {
    // Only an id list without entries removes the choice; a host with no lists at all still offers
    // the two fixed renderers.
    return model && model->renderer_row && !(model->renderer_ids && model->renderer_count < 1);
}

int launcher_has_render_thread(const LauncherModel *model) {
    // Tied to index 1, the entry that launcher_set_shader_path also takes as OpenGL.
    return model && model->render_thread_offered && model->settings.RendererIndex == 1;
}

int launcher_has_present_thread(const LauncherModel *model) {
    // Builds on the render thread: it is available only where that one is offered and switched on.
    return launcher_has_render_thread(model) && model->settings.RenderThread != 0;
}

int launcher_screen_model_count(const LauncherModel *model) { return model ? screen_model_count(model) : 4; }

int launcher_has_internal_resolution(const LauncherModel *model) { return model && internal_resolution_applies(model); }

int launcher_internal_resolution_count(const LauncherModel *model) {
    return launcher_has_internal_resolution(model) ? model->internal_resolution_count : 0;
}

int launcher_internal_resolution_index(const LauncherModel *model) {
    if (!launcher_has_internal_resolution(model)) return -1;
    for (int i = 0; i < model->internal_resolution_count; i++)
        if (model->internal_resolution_ids[i] == model->settings.InternalResolution) return i;
    // A stored id that the host does not list gives -1, and the label is then empty; the setting
    // itself is not changed.
    return -1;
}

int launcher_has_virtual_stylus(const LauncherModel *model) { return model && model->virtual_stylus_offered; }

int launcher_virtual_stylus_enabled(const LauncherModel *model) {
    // The test is ">= 0" and not "> 0" so that an untouched 0 counts as enabled, as
    // launcher_toggle_virtual_stylus assumes.
    return launcher_has_virtual_stylus(model) && model->settings.VirtualStylus >= 0;
}
