// Launcher window, OpenGL context, scale tracking, textures and the frame
// buffer screenshot. SDL 2 reports no display scale: the UI scale comes
// from the display's DPI where SDL gives one (1 where it gives none), and
// QZL_FORCE_SCALE wins over both.
#include "launcher/core/platform_window.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "launcher/core/launcher.h"
#include "platform/platform_file.h"
#include "platform/platform.h"
#include "platform/x11_window.h"

namespace {

bool g_host_owns_sdl = false;

// The window's show: how long it waits for the window manager, how often it
// looks again once it gave up, and when it looks next (0: it is shown).
struct WindowShow {
    int wait_ms = 10000;
    Uint64 again_ms = 1000;
    Uint64 next_ms = 0;
} g_show;

int sdl_display_dpi(int display_index, float *ddpi) { return SDL_GetDisplayDPI(display_index, ddpi, nullptr, nullptr); }

PlatformDpiQuery g_dpi_query = sdl_display_dpi;

// The OpenGL calls of the launcher, taken from the driver SDL loaded for the
// window's context: the program does not link libOpenGL, which would be
// loaded at every start, launcher or not.
#define LAUNCHER_GL_CALLS(X)                                                              \
    X(void (*)(GLenum, GLint *), GetIntegerv)                                              \
    X(void (*)(GLsizei, GLuint *), GenTextures)                                            \
    X(void (*)(GLsizei, const GLuint *), DeleteTextures)                                   \
    X(void (*)(GLenum, GLuint), BindTexture)                                               \
    X(void (*)(GLenum, GLenum, GLint), TexParameteri)                                      \
    X(void (*)(GLenum, GLint), PixelStorei)                                                \
    X(void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *), TexImage2D) \
    X(void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *), ReadPixels)       \
    X(void (*)(GLint, GLint, GLsizei, GLsizei), Viewport)                                  \
    X(void (*)(GLfloat, GLfloat, GLfloat, GLfloat), ClearColor)                            \
    X(void (*)(GLbitfield), Clear)

template <typename T> using Call = T;
struct LauncherGl {
#define X(type, name) Call<type> name = nullptr;
    LAUNCHER_GL_CALLS(X)
#undef X
} gl;

// False when the driver lacks one of the calls.
bool resolve_gl() {
    bool ok = true;
#define X(type, name)                                                         \
    gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));       \
    if (!gl.name) ok = false;
    LAUNCHER_GL_CALLS(X)
#undef X
    return ok;
}

bool forced_usable_bounds(SDL_Rect *area) {
    const char *text = std::getenv("QZL_FORCE_USABLE_BOUNDS");
    int w = 0, h = 0;
    if (!text || std::sscanf(text, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
    *area = SDL_Rect{0, 0, w, h};
    return true;
}

float forced_scale() {
    const char *text = std::getenv("QZL_FORCE_SCALE");
    if (!text || !*text) return 0.0f;
    float v = std::strtof(text, nullptr);
    return (v > 1.0f && v <= 4.0f) ? v : 0.0f;
}

// The scale of a display: the forced one, else the display's DPI, else 1.
float display_scale(int display_index) {
    if (float forced = forced_scale(); forced > 0.0f) return forced;
    float ddpi = 0.0f;
    if (display_index < 0 || g_dpi_query(display_index, &ddpi) != 0) return 1.0f;
    return platform_scale_for_dpi(ddpi);
}

void quit_sdl_when_owned() {
    if (!g_host_owns_sdl) SDL_Quit();
}

void wipe(PlatformWindow *w) {
    std::memset(w, 0, sizeof *w);
    w->ui_scale = 1.0f;
    w->pixel_ratio = 1.0f;
}

// The smallest window, in logical units.
constexpr int kMinWidth = 600, kMinHeight = 420;

void png_sink(void *context, void *data, int size) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), (size_t)size);
}

}  // namespace

void platform_set_host_owns_sdl(int flag) { g_host_owns_sdl = flag != 0; }

void platform_set_dpi_query(PlatformDpiQuery query) { g_dpi_query = query ? query : sdl_display_dpi; }

float platform_scale_for_dpi(float ddpi) {
    if (!(ddpi > 0.0f)) return 1.0f;
    // Quarter steps: a display a little off 96 DPI keeps sharp 1x fonts.
    float scale = std::floor(ddpi / 96.0f * 4.0f + 0.5f) / 4.0f;
    return scale < 1.0f ? 1.0f : scale > 4.0f ? 4.0f : scale;
}

int platform_open_url(const char *url) {
    if (!url || (std::strncmp(url, "https://", 8) != 0 && std::strncmp(url, "http://", 7) != 0)) return 0;
    return SDL_OpenURL(url) == 0;
}

void platform_fit_to_area(int area_w, int area_h, int *width, int *height) {
    if (area_w <= 64 || area_h <= 64) return;
    int avail_w = area_w - 64, avail_h = area_h - 64;
    int w = *width, h = *height;
    if (w > avail_w || h > avail_h) {
        double rw = (double)avail_w / w, rh = (double)avail_h / h;
        double r = rw < rh ? rw : rh;
        if (r > 0.0 && r < 1.0) {
            w = (int)(w * r);
            h = (int)(h * r);
        }
    }
    if (w < 820 && area_w >= 820) w = 820;
    if (h < 600 && area_h >= 600) h = 600;
    *width = w < area_w ? w : area_w;
    *height = h < area_h ? h : area_h;
}

int platform_open(PlatformWindow *w, const char *title, int logical_width, int logical_height) {
    wipe(w);
    launcher_boot_mark("pzr:platform_open:begin");
    SDL_SetMainReady();
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return 0;
    }
    SDL_version v;
    SDL_GetVersion(&v);
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v.major, v.minor, v.patch, SDL_GetRevision());

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

    // The window is made hidden and shown by a show that waits for the
    // window manager within a bound: SDL's own, inside the making, waits
    // for the map without end and deaf to a quit.
    const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    const bool stays_hidden = std::getenv("QZL_SCRIPT") && std::getenv("QZL_TEST_HIDDEN");

    // The window opens at the size it will keep (the display's scale included),
    // so drivers that cannot resize their surface later still show it whole.
    float scale = display_scale(0);
    int width = (int)(logical_width * scale), height = (int)(logical_height * scale);
    SDL_Rect area;
    const bool have_area = forced_usable_bounds(&area) || SDL_GetDisplayUsableBounds(0, &area) == 0;
    if (have_area) platform_fit_to_area(area.w, area.h, &width, &height);

    // Under the "C" character locale Xlib cannot convert a title beyond
    // ASCII (ours holds an em dash): SDL would write no _NET_WM_NAME and a
    // garbled WM_NAME. The window takes its title under a UTF-8 locale; the
    // process keeps its own, so the game window's WM_NAME stays plain STRING.
    const std::string kept_locale = setlocale(LC_CTYPE, nullptr);
    platform_locale_use_utf8();
    // A quit from outside from here on ends the show's wait.
    platform_quit_watch_begin();
    w->window = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                 height, flags);
    setlocale(LC_CTYPE, kept_locale.c_str());
    if (!w->window) {
        platform_quit_watch_end();
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        quit_sdl_when_owned();
        return 0;
    }
    // Shown where SDL's own show would be, before the window is sized, and
    // reading no event meanwhile: the window then meets the window manager
    // as one made shown does.
    g_show.next_ms = 0;
    if (!stays_hidden &&
        x11_window_show(w->window, g_show.wait_ms, g_show.again_ms, &g_show.next_ms, X11_MAP_AS_SDL_SHOW) == 0) {
        std::fprintf(stderr,
                     "[launcher] the window manager has not shown the launcher window after %g s; the launcher goes "
                     "on, and its window shows when the window manager maps it\n",
                     g_show.wait_ms / 1000.0);
        std::fflush(stderr);  // the host's standard error is fully buffered
    }
    platform_quit_watch_end();
    // The pages are laid out for a window of at least 600 x 420 logical
    // units (less where the usable area is smaller): the window is made no
    // smaller, by the player or by a remembered size, and so cuts none of
    // their rows.
    SDL_SetWindowMinimumSize(w->window, std::min((int)(kMinWidth * scale), have_area ? area.w : INT_MAX),
                             std::min((int)(kMinHeight * scale), have_area ? area.h : INT_MAX));
    w->context = SDL_GL_CreateContext(w->window);
    if (!w->context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(w->window);
        w->window = nullptr;
        quit_sdl_when_owned();
        return 0;
    }
    platform_keep_gl_driver_loaded();
    SDL_GL_MakeCurrent(w->window, w->context);
    if (!resolve_gl()) {
        std::fprintf(stderr, "[launcher] the OpenGL driver lacks a basic call: %s\n", SDL_GetError());
        SDL_GL_DeleteContext(w->context);
        SDL_DestroyWindow(w->window);
        wipe(w);
        quit_sdl_when_owned();
        return 0;
    }
    SDL_GL_SetSwapInterval(1);
    platform_update_scale(w);
    platform_apply_size(w, logical_width, logical_height);
    launcher_boot_mark("pzr:platform_open:window+gl_ready");
    return 1;
}

void platform_set_show_waits_ms(int wait_ms, int again_ms) {
    g_show.wait_ms = wait_ms > 0 ? wait_ms : 0;
    g_show.again_ms = again_ms > 0 ? (Uint64)again_ms : 0;
}

void platform_show_again(PlatformWindow *w) {
    if (!x11_window_show_again(w->window, g_show.again_ms, &g_show.next_ms, X11_MAP_AS_SDL_SHOW)) return;
    std::fprintf(stderr, "[launcher] the window manager has shown the launcher window\n");
    std::fflush(stderr);
}

void platform_update_scale(PlatformWindow *w) {
    if (!w->window) return;
    int win_w = 0, win_h = 0, px_w = 0, px_h = 0;
    SDL_GetWindowSize(w->window, &win_w, &win_h);
    SDL_GL_GetDrawableSize(w->window, &px_w, &px_h);
    float scale = display_scale(SDL_GetWindowDisplayIndex(w->window));
    w->pixel_width = px_w;
    w->pixel_height = px_h;
    w->logical_width = win_w;
    w->logical_height = win_h;
    w->ui_scale = scale;
    w->pixel_ratio = 1.0f;
    // Window coordinates reported in pixels on a scaled display: lay out in
    // pixels divided by the scale.
    if (scale > 1.0f && win_w == px_w && win_h == px_h) {
        w->logical_width = (int)(px_w / scale);
        w->logical_height = (int)(px_h / scale);
        if (w->logical_width > 0) w->pixel_ratio = (float)win_w / (float)w->logical_width;
    }
    platform_note_normal_size(w, SDL_GetWindowFlags(w->window));
}

namespace {
// The logical length kept for the next run of a window side `pixels` long
// at a display scale above 1: the smallest whose side at that scale, cut
// to whole pixels as a run opens it, is at least as long, so the window
// comes back at the size it had (its layout length, cut down, may be one
// less).
int logical_kept(int pixels, float scale) {
    int n = (int)std::ceil(pixels / scale);
    while (n > 1 && (int)((n - 1) * scale) >= pixels) n--;
    while ((int)(n * scale) < pixels) n++;
    return n;
}
}  // namespace

void platform_note_normal_size(PlatformWindow *w, uint32_t window_flags) {
    if (window_flags & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) return;
    const bool scaled = w->ui_scale > 1.0f && w->pixel_ratio != 1.0f;
    w->normal_width = scaled ? logical_kept(w->pixel_width, w->ui_scale) : w->logical_width;
    w->normal_height = scaled ? logical_kept(w->pixel_height, w->ui_scale) : w->logical_height;
}

namespace {
bool usable_area(SDL_Window *window, SDL_Rect *area) {
    if (forced_usable_bounds(area)) return true;
    int display = window ? SDL_GetWindowDisplayIndex(window) : -1;
    return display >= 0 && SDL_GetDisplayUsableBounds(display, area) == 0;
}
}  // namespace

int platform_usable_area(const PlatformWindow *w, int *width, int *height) {
    SDL_Rect area;
    if (!usable_area(w->window, &area)) return 0;
    *width = area.w;
    *height = area.h;
    return 1;
}

void platform_apply_size(PlatformWindow *w, int logical_width, int logical_height) {
    if (!w->window) return;
    float scale = w->ui_scale > 0.0f ? w->ui_scale : 1.0f;
    int target_w = (int)(logical_width * scale), target_h = (int)(logical_height * scale);
    SDL_Rect area;
    bool have_area = usable_area(w->window, &area);
    if (!have_area) {
        if (scale != 1.0f) {
            SDL_SetWindowSize(w->window, target_w, target_h);
            SDL_SetWindowPosition(w->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
        platform_update_scale(w);
        return;
    }
    int margin = 2 * (int)(scale * 16.0f);
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(w->window, &top, &left, &bottom, &right);
    int avail_w = area.w - margin - left - right, avail_h = area.h - margin - top - bottom;
    int width = target_w, height = target_h;
    if (avail_w < 1 || avail_h < 1 || (target_w <= avail_w && target_h <= avail_h)) {
        SDL_SetWindowSize(w->window, width, height);
    } else {
        width = target_w < avail_w ? target_w : avail_w;
        height = target_h < avail_h ? target_h : avail_h;
        SDL_SetWindowSize(w->window, width, height);
        // The size set is the window's normal size, kept for the next run
        // (maximised, the window keeps none; without a window manager it
        // stays at this size however SDL counts it).
        platform_update_scale(w);
        SDL_MaximizeWindow(w->window);
    }
    int x = area.x + left + ((area.w - width - left - right) / 2 > 0 ? (area.w - width - left - right) / 2 : 0);
    int y = area.y + top + ((area.h - height - top - bottom) / 2 > 0 ? (area.h - height - top - bottom) / 2 : 0);
    SDL_SetWindowPosition(w->window, x, y);
    platform_update_scale(w);
}

void platform_close(PlatformWindow *w) {
    if (w->context) SDL_GL_DeleteContext(w->context);
    if (w->window) SDL_DestroyWindow(w->window);
    bool was_open = w->window != nullptr;
    w->context = nullptr;
    w->window = nullptr;
    if (was_open) quit_sdl_when_owned();
}

void platform_swap(PlatformWindow *w) {
    if (w->window) SDL_GL_SwapWindow(w->window);
}

int platform_refresh_hz(PlatformWindow *w) {
    if (!w->window) return 0;
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(w->window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
    return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

void platform_wait_event(int ms) {
    if (ms <= 0) return;
    // SDL sleeps on the X or Wayland connection when nothing needs polling;
    // other drivers (offscreen) and attached pads make it poll every
    // millisecond, so those poll here every 10 ms instead.
    const char *driver = SDL_GetCurrentVideoDriver();
    bool sleeps = driver && (!std::strcmp(driver, "x11") || !std::strcmp(driver, "wayland")) && SDL_NumJoysticks() == 0;
    if (sleeps) {
        SDL_WaitEventTimeout(nullptr, ms);
        return;
    }
    Uint32 start = SDL_GetTicks();
    for (;;) {
        SDL_PumpEvents();
        if (SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return;
        Uint32 spent = SDL_GetTicks() - start;
        if (spent >= (Uint32)ms) return;
        SDL_Delay(ms - spent < 10 ? ms - spent : 10);
    }
}

void platform_sleep_ms(int ms) {
    if (ms > 0) SDL_Delay((Uint32)ms);
}

double platform_now_s(void) { return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency(); }

void platform_set_icon(PlatformWindow *w, const char *path) {
    if (!w->window || !path || !*path) return;
    int width = 0, height = 0, channels = 0;
    stbi_uc *pixels = stbi_load(path, &width, &height, &channels, 4);
    if (!pixels || width <= 0 || height <= 0) {
        stbi_image_free(pixels);
        return;
    }
    SDL_Surface *surface =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface) {
        SDL_SetWindowIcon(w->window, surface);
        SDL_FreeSurface(surface);
    }
    stbi_image_free(pixels);
}

uint8_t *texture_decode_rgba(const char *path, int tolerance, int *width, int *height) {
    *width = *height = 0;
    if (!path) return nullptr;
    // Only regular files: a named pipe would block the window's thread.
    int fd = platform_open_regular(path, nullptr);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return nullptr;
    }
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_file(f, &w, &h, &channels) || w <= 0 || h <= 0 || (long long)w * h > 0x1000000) {
        std::fclose(f);
        return nullptr;
    }
    stbi_uc *pixels = stbi_load_from_file(f, &w, &h, &channels, 4);
    std::fclose(f);
    if (!pixels) return nullptr;
    if (tolerance >= 0) {
        int kr = pixels[0], kg = pixels[1], kb = pixels[2];
        for (long long i = 0; i < (long long)w * h; i++) {
            stbi_uc *p = pixels + i * 4;
            if (std::abs(p[0] - kr) <= tolerance && std::abs(p[1] - kg) <= tolerance && std::abs(p[2] - kb) <= tolerance)
                p[3] = 0;
        }
    }
    *width = w;
    *height = h;
    return pixels;
}

void texture_free_pixels(uint8_t *pixels) { stbi_image_free(pixels); }

LauncherTexture texture_load_file(const char *path, int tolerance) {
    LauncherTexture t{0, 0, 0};
    int w = 0, h = 0;
    uint8_t *pixels = texture_decode_rgba(path, tolerance, &w, &h);
    if (!pixels) return t;
    GLint max_size = 0;
    if (gl.GetIntegerv) gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (w > max_size || h > max_size) {
        stbi_image_free(pixels);
        return t;
    }
    GLuint id = 0;
    gl.GenTextures(1, &id);
    gl.BindTexture(GL_TEXTURE_2D, id);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    stbi_image_free(pixels);
    t.id = id;
    t.width = w;
    t.height = h;
    return t;
}

LauncherTexture texture_load(const char *path) { return texture_load_file(path, -1); }

LauncherTexture texture_load_colorkey(const char *path, int tolerance) {
    return texture_load_file(path, tolerance < 0 ? 0 : tolerance);
}

void texture_destroy(LauncherTexture *texture) {
    if (!texture || !texture->id) return;
    GLuint id = texture->id;
    gl.DeleteTextures(1, &id);
    texture->id = 0;
}

int platform_screenshot_png(const char *path, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    size_t row = (size_t)width * 4;
    uint8_t *pixels = static_cast<uint8_t *>(std::malloc(row * (size_t)height));
    if (!pixels) return 0;
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // RGBA to RGB in place, then flip: the frame buffer starts at the bottom.
    for (size_t i = 0; i < (size_t)width * height; i++) {
        pixels[i * 3 + 0] = pixels[i * 4 + 0];
        pixels[i * 3 + 1] = pixels[i * 4 + 1];
        pixels[i * 3 + 2] = pixels[i * 4 + 2];
    }
    size_t rgb_row = (size_t)width * 3;
    std::string swap(rgb_row, 0);
    for (int y = 0; y < height / 2; y++) {
        uint8_t *a = pixels + y * rgb_row, *b = pixels + (height - 1 - y) * rgb_row;
        std::memcpy(swap.data(), a, rgb_row);
        std::memcpy(a, b, rgb_row);
        std::memcpy(b, swap.data(), rgb_row);
    }
    std::string png;
    int ok = stbi_write_png_to_func(png_sink, &png, width, height, 3, pixels, (int)rgb_row);
    std::free(pixels);
    if (!ok || png.empty()) return 0;
    return platform_write_file_atomic(path, png.data(), png.size()) == PLATFORM_FILE_OK;
}

void platform_clear(const PlatformWindow *w, float r, float g, float b, float a) {
    if (!w->context) return;
    gl.Viewport(0, 0, w->pixel_width, w->pixel_height);
    gl.ClearColor(r, g, b, a);
    gl.Clear(GL_COLOR_BUFFER_BIT);
}
