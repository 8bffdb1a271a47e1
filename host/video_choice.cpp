// Which video backend runs: the renderer list (auto, OpenGL, then SDL's
// render drivers), the configured choice and its application to the
// settings, the swap interval, the display rate and the picture fit shared
// by both backends. The backends themselves live in video_sdl/video_gl.
#include "host/video_backend.h"

#include <SDL.h>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text.h"
#include "host/config.h"
#include "host/host_log.h"
#include "host/title_descriptor.h"

// Turns the settings into one installed backend. The renderer list is built on first use by
// whichever list function runs first, and the configured name is looked up in it to give an index.
// renderer_apply_choice writes that index back as Renderer and OutputMethod, and
// video_backend_install then looks at OutputMethod alone, so a choice has to be applied before the
// install to have an effect. The list and the installed name live in g_list and the settings in
// g_config. The rate and fit functions do not touch the list.
VideoBackendOps g_video_ops;

namespace {

// labels and ids hold pointers into entries of this same object, so it must stay where it is and
// an entry must not move once added. The extra slot in both arrays is for the closing null.
struct RendererList {
    bool built = false;
    int count = 0;
    RendererChoice entries[RENDERER_CHOICE_MAX];
    const char *labels[RENDERER_CHOICE_MAX + 1];
    const char *ids[RENDERER_CHOICE_MAX + 1];
    const char *installed = "sdl";
} g_list;

// Needs count below RENDERER_CHOICE_MAX on entry, which the builder's loop checks. Ids and labels
// are cut to 31 characters, and the null after the last entry is renewed on each call.
void add_choice(const char *id, const char *label) {
    RendererChoice &c = g_list.entries[g_list.count];
    std::snprintf(c.id, sizeof c.id, "%s", id);
    std::snprintf(c.label, sizeof c.label, "%s", label);
    g_list.labels[g_list.count] = c.label;
    g_list.ids[g_list.count] = c.id;
    g_list.count++;
    g_list.labels[g_list.count] = nullptr;
    g_list.ids[g_list.count] = nullptr;
}

// A driver without an entry here is shown under its own name, so a driver new to SDL still gets a
// row.
const char *driver_label(const char *name) {
    static const struct { const char *id, *label; } kLabels[] = {
        {"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"}, {"direct3d12", "Direct3D 12"},
        {"vulkan", "Vulkan"},       {"metal", "Metal"},             {"gpu", "SDL3_GPU"},
        {"software", "Software"}};
    for (const auto &l : kLabels)
        if (!std::strcmp(name, l.id)) return l.label;
    return name;
}

// The output method a renderer id runs on.
int renderer_output_method(const char *id) {
    // "auto" and the hardware drivers all map to OUTPUT_SDL; which driver runs is then settled by
    // the hint set in renderer_apply_choice.
    return !strcasecmp(id, "opengl") ? OUTPUT_OPENGL : !strcasecmp(id, "software") ? OUTPUT_SDL_SOFTWARE : OUTPUT_SDL;
}

// The list entry with this id; ids compare ignoring case, as settings
// values do. -1 when the list has none.
int find_choice(const char *id) {
    for (int i = 0; i < g_list.count; i++)
        if (!strcasecmp(g_list.entries[i].id, id)) return i;
    return -1;
}

// The renderer the settings name: Renderer when set, else the one
// OutputMethod stands for.
void configured_renderer(char (&id)[32]) {
    // The names given for OutputMethod are list ids, so the result can go straight to find_choice.
    if (g_config.Renderer[0])
        std::snprintf(id, sizeof id, "%s", g_config.Renderer);
    else
        std::snprintf(id, sizeof id, "%s",
                      g_config.OutputMethod == OUTPUT_OPENGL         ? "opengl"
                      : g_config.OutputMethod == OUTPUT_SDL_SOFTWARE ? "software"
                                                                     : "auto");
}

// The title's shader preset needs OpenGL, which then runs in place of `id`.
bool shader_needs_opengl(const char *id) {
    const TitleDescriptor *t = host_title();
    // False when the id is already "opengl", so a true result means that the renderer really
    // changes.
    return t && t->shader_presets && g_config.Shader && g_config.Shader[0] && strcasecmp(id, "opengl");
}

// A Renderer the list does not hold: an SDL driver this build has but does
// not offer (the OpenGL ones, which the OpenGL output replaces) is named as
// such; anything else is not available here, and the line lists what is.
void report_missing_renderer(const char *id) {
    const std::string shown = printable_text(id, std::strlen(id));
    for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; i++) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && !strcasecmp(info.name, id)) {
            std::fprintf(stderr,
                         "[video] Renderer '%s' is not offered: the game draws OpenGL itself with Renderer = opengl; "
                         "using Auto\n",
                         shown.c_str());
            return;
        }
    }
    std::string offered;
    for (int i = 0; i < g_list.count; i++) offered.append(i ? ", " : "").append(g_list.entries[i].id);
    std::fprintf(stderr, "[video] Renderer '%s' is not available in this build (it has %s); using Auto\n",
                 shown.c_str(), offered.c_str());
}

}  // namespace

void renderer_list_build(void) {
    if (g_list.built) return;
    g_list.built = true;
    add_choice("auto", "Auto");
    add_choice("opengl", "OpenGL");
    int drivers = SDL_GetNumRenderDrivers();
    // Two of the 12 places are taken by the fixed entries, which leaves at most ten for SDL's
    // drivers, in SDL's own order.
    for (int i = 0; i < drivers && g_list.count < RENDERER_CHOICE_MAX; i++) {
        SDL_RendererInfo info;
        // The name becomes the id that is stored and later handed to SDL as a hint, so a driver
        // without one cannot be offered.
        if (SDL_GetRenderDriverInfo(i, &info) != 0 || !info.name || !info.name[0]) continue;
        if (!std::strcmp(info.name, "opengl") || !std::strcmp(info.name, "opengles2") ||
            !std::strcmp(info.name, "opengles"))
            continue;
        add_choice(info.name, driver_label(info.name));
    }
}

int renderer_list_count(void) {
    renderer_list_build();
    return g_list.count;
}

const char *const *renderer_list_labels(void) {
    renderer_list_build();
    return g_list.labels;
}

const char *const *renderer_list_ids(void) {
    renderer_list_build();
    return g_list.ids;
}

// Leaves the settings as they are. An unknown renderer is reported and gives 0, the "auto" entry,
// which is always added first.
int renderer_choice_index(void) {
    renderer_list_build();
    char wanted[32];
    configured_renderer(wanted);
    if (shader_needs_opengl(wanted)) {
        host_log("renderer '%s' -> opengl: shader '%s' needs OpenGL", wanted, g_config.Shader);
        std::snprintf(wanted, sizeof wanted, "opengl");
    }
    const int index = find_choice(wanted);
    if (index >= 0) return index;
    if (strcasecmp(wanted, "auto")) report_missing_renderer(wanted);
    return 0;
}

// An index outside the list counts as "auto". The stored name takes the list's spelling: a
// Renderer written "OpenGL" becomes "opengl".
void renderer_apply_choice(int index) {
    renderer_list_build();
    if (index < 0 || index >= g_list.count) index = 0;
    const char *id = g_list.entries[index].id;
    std::snprintf(g_config.Renderer, sizeof g_config.Renderer, "%s", id);
    g_config.OutputMethod = (uint8_t)renderer_output_method(id);
    // Only a named hardware driver needs the hint: "auto" leaves the pick to SDL, and "software"
    // has its own output method. SDL reads the hint when it creates a renderer, so this must come
    // before that.
    if (g_config.OutputMethod == OUTPUT_SDL && std::strcmp(id, "auto")) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, id);
        host_log("renderer request: %s ([Graphics] Renderer)", id);
    }
}

void renderer_note_output_method(void) {
    int asked = OUTPUT_SDL;
    const char *written = "";
    const char *line = config_output_method_line(&asked, &written);
    if (!line) return;
    renderer_list_build();
    char wanted[32];
    configured_renderer(wanted);
    const bool for_shader = shader_needs_opengl(wanted);
    const int index = for_shader ? find_choice("opengl") : find_choice(wanted);
    // Methods are compared, not names: OutputMethod SDL beside Renderer direct3d agrees, as both
    // run on OUTPUT_SDL, and nothing is printed. A renderer missing from the list counts as
    // "auto", just as renderer_choice_index falls back.
    if (renderer_output_method(index >= 0 ? g_list.entries[index].id : "auto") == asked) return;
    static const char *const kMethods[] = {"SDL", "SDL-Software", "OpenGL"};
    static const char *const kRenderers[] = {"auto", "software", "opengl"};
    static const char *const kOutputs[] = {"the SDL renderer", "the SDL software renderer", "OpenGL"};
    // The three tables above are indexed by output method, so their order must follow the OUTPUT_
    // values; a value outside them reads as SDL.
    const int m = asked >= OUTPUT_SDL && asked <= OUTPUT_OPENGL ? asked : OUTPUT_SDL;
    // The line's value as written; one that names no method says how it reads.
    std::string method = written;
    if (strcasecmp(written, kMethods[m])) method.append(" (read as ").append(kMethods[m]).append(")");
    // Beside the reader's other notes on the file's lines.
    if (for_shader) {
        const std::string shader = printable_text(g_config.Shader, std::strlen(g_config.Shader));
        std::fprintf(stderr,
                     "%s: OutputMethod = %s is not used: the shader preset %s needs OpenGL, which runs in its place; "
                     "for %s leave Shader empty\n",
                     line, method.c_str(), shader.c_str(), kOutputs[m]);
        return;
    }
    // The id comes from the file as written; control bytes show as '?'.
    const std::string chosen = printable_text(g_config.Renderer, sizeof g_config.Renderer);
    if (const char *renderer_line = config_renderer_line())
        std::fprintf(stderr,
                     "%s: OutputMethod = %s is not used: the Renderer setting chooses the renderer, and %s sets "
                     "Renderer = %s; for %s write Renderer = %s there\n",
                     line, method.c_str(), renderer_line, chosen.c_str(), kOutputs[m], kRenderers[m]);
    else
        std::fprintf(stderr,
                     "%s: OutputMethod = %s is not used: the Renderer setting chooses the renderer, and with no "
                     "Renderer line the game's default is %s; for %s write Renderer = %s in [Graphics]\n",
                     line, method.c_str(), chosen.c_str(), kOutputs[m], kRenderers[m]);
}

// Must run before the window is created: the result is a window creation flag, and
// gl_video_fill_ops sets context attributes that SDL wants by then.
uint32_t video_backend_install(void) {
    if (g_config.OutputMethod == OUTPUT_OPENGL) {
        // Stored now and applied by gl_video_init, since no context exists yet to take an
        // interval.
        gl_video_set_swap_interval(vsync_mode());
        gl_video_fill_ops(&g_video_ops);
        g_list.installed = "opengl";
        return SDL_WINDOW_OPENGL;
    }
    g_video_ops = VideoBackendOps{sdl_video_init,        sdl_video_shutdown, sdl_video_output_size,
                                  sdl_video_begin_frame, sdl_video_present,  sdl_video_apply_settings};
    g_list.installed = g_config.OutputMethod == OUTPUT_SDL_SOFTWARE ? "sdl-software" : "sdl";
    return 0;
}

const char *video_backend_name(void) { return g_list.installed; }

double title_present_rate(double display_hz) {
    const TitleDescriptor *t = host_title();
    if (!t || !t->present_rate_hook) return 0;
    // The comparison below also turns a NaN from the hook into 0.
    double r = t->present_rate_hook(display_hz);
    return r > 0 ? r : 0;
}

int vsync_mode(void) {
    if (title_present_rate(0) > 0 || g_config.DisableFrameDelay) return 0;
    return g_config.VSync == VSYNC_OFF ? 0 : g_config.VSync == VSYNC_ADAPTIVE ? -1 : 1;
}

// A null window asks about display 0. SDL gives a rate of 0 when it does not know it, which ends
// in the 60 as a failed call does.
double video_display_refresh(void *window) {
    SDL_DisplayMode mode;
    int index = window ? SDL_GetWindowDisplayIndex(static_cast<SDL_Window *>(window)) : 0;
    if (index < 0 || SDL_GetCurrentDisplayMode(index, &mode) != 0 || mode.refresh_rate <= 0) return 60.0;
    return mode.refresh_rate;
}

void viewport_fit(int frame_width, int frame_height, int output_width, int output_height, int aspect,
                  int ignore_aspect, int integer_scaling, VideoRect *rect) {
    *rect = VideoRect{0, 0, output_width > 1 ? output_width : 1, output_height > 1 ? output_height : 1};
    // The rectangle already covers the whole output here, which is the answer for ignore_aspect
    // and for sizes that cannot be fitted.
    if (ignore_aspect || frame_width < 1 || frame_height < 1 || output_width < 1 || output_height < 1) return;
    static const int kNum[3] = {7, 1, 7}, kDen[3] = {6, 1, 8};
    if (aspect < 0 || aspect > 2) aspect = 0;
    double display_width = (double)frame_width * kNum[aspect] / kDen[aspect];
    // A 256x224 frame with aspect 0 is 298.67 wide. In 1920x1080 the height limits the scale to
    // 4.82, giving 1440x1080 at x 240.
    double scale = std::fmin(output_width / display_width, (double)output_height / frame_height);
    // With integer scaling the same frame gets scale 4, so 1195x896. A scale below 1 is kept, as
    // rounding it down to 0 would leave no picture.
    if (integer_scaling && scale >= 1) scale = std::floor(scale);
    int w = (int)(display_width * scale + 0.5), h = (int)(frame_height * scale + 0.5);
    // A leftover of at most one source pixel's worth is filled, not bordered.
    if (!integer_scaling) {
        int left_w = output_width - w, left_h = output_height - h;
        // The limit is the output width over the frame width, rounded up. An output of 1446x1080
        // leaves 6 columns beside 1440, and 1446 / 256 rounds up to 6, so the picture is widened
        // to 1446.
        if (left_w > 0 && left_w <= (output_width + frame_width - 1) / frame_width) w = output_width;
        if (left_h > 0 && left_h <= (output_height + frame_height - 1) / frame_height) h = output_height;
    }
    *rect = VideoRect{(output_width - w) / 2, (output_height - h) / 2, w, h};
}
