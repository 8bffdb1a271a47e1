/* The launcher's platform layer over SDL 2 and OpenGL 3.3 core: the window
 * with its context, sized within the display's usable area, the relation
 * between window coordinates, pixels and logical UI units, and image files
 * turned into OpenGL textures. SDL calls of the launcher stay in here and in
 * the other platform modules of launcher/core. */
#ifndef TALVEX_LAUNCHER_CORE_PLATFORM_WINDOW_H
#define TALVEX_LAUNCHER_CORE_PLATFORM_WINDOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SDL_Window SDL_Window;

typedef struct PlatformWindow {
    SDL_Window *window;     /* null when closed */
    void *context;          /* OpenGL context, null when closed */
    int logical_width, logical_height;
    int pixel_width, pixel_height;
    float ui_scale;         /* display scale for fonts and sizes */
    float pixel_ratio;      /* window coordinates per logical unit */
    int quit;               /* the user asked to close the window */
    /* The logical size the window last had while neither maximised nor
     * fullscreen: the size kept for the next run. */
    int normal_width, normal_height;
} PlatformWindow;

typedef struct LauncherTexture {
    uint32_t id;            /* OpenGL texture, 0 = none */
    int width, height;
} LauncherTexture;

int platform_open(PlatformWindow *w, const char *title, int logical_width, int logical_height);
/* A window the window manager did not map within the open's wait (10 s; a
 * line says so) shows once it does: called each frame, it looks again every
 * second, and a line says when it shows. */
void platform_show_again(PlatformWindow *w);
/* The open's wait for the window manager and how often the frames look
 * again once it gave up, in ms: a test whose window manager is held
 * stopped need not sit them out. */
void platform_set_show_waits_ms(int wait_ms, int again_ms);
void platform_close(PlatformWindow *w);
void platform_update_scale(PlatformWindow *w);
/* Takes the logical size as the normal size unless the SDL window flags say
 * maximised or fullscreen (platform_update_scale calls it); at a display
 * scale above 1, the logical size that opens a window of the same pixels. */
void platform_note_normal_size(PlatformWindow *w, uint32_t window_flags);
void platform_apply_size(PlatformWindow *w, int logical_width, int logical_height);
/* The usable area of the window's display (QZL_FORCE_USABLE_BOUNDS when
 * set); 0 when neither gives one. */
int platform_usable_area(const PlatformWindow *w, int *width, int *height);
/* Clears the whole drawable of the window's context to one colour. */
void platform_clear(const PlatformWindow *w, float r, float g, float b, float a);
void platform_swap(PlatformWindow *w);
/* The refresh rate of the window's display in Hz; 0 when unknown. */
int platform_refresh_hz(PlatformWindow *w);
/* Waits until an event is queued or `ms` milliseconds pass (the event stays
 * queued), or sleeps `ms` without looking at events. */
void platform_wait_event(int ms);
void platform_sleep_ms(int ms);
/* Seconds on a monotonic clock. */
double platform_now_s(void);
void platform_set_icon(PlatformWindow *w, const char *path);

/* Whether the launcher shuts SDL down when its window closes. */
void platform_set_host_owns_sdl(int flag);

/* The display DPI query behind the UI scale: fills the display's diagonal
 * DPI and returns 0, or returns nonzero when the display gives none. SDL's
 * own is used unless a test installs a stand-in; null restores SDL's. */
typedef int (*PlatformDpiQuery)(int display_index, float *ddpi);
void platform_set_dpi_query(PlatformDpiQuery query);
/* The UI scale of a display of that diagonal DPI: DPI / 96 to the nearest
 * quarter, within 1..4; 1 for a DPI of 0 or less. */
float platform_scale_for_dpi(float ddpi);

/* The window size the opening fit gives for a requested size within a usable
 * area (area sides of 64 or less keep the size). */
void platform_fit_to_area(int area_w, int area_h, int *width, int *height);

LauncherTexture texture_load(const char *path);
LauncherTexture texture_load_colorkey(const char *path, int tolerance);
LauncherTexture texture_load_file(const char *path, int tolerance);
void texture_destroy(LauncherTexture *texture);

/* Decodes an image to RGBA and applies the colour key (tolerance >= 0):
 * every pixel within the tolerance of the first pixel's colour gets alpha 0.
 * Null for unreadable, empty or oversized (over 16,777,216 pixels) images;
 * free with texture_free_pixels. */
uint8_t *texture_decode_rgba(const char *path, int tolerance, int *width, int *height);
void texture_free_pixels(uint8_t *pixels);

/* Opens a web address in the desktop's browser; only http:// and https://
 * addresses are opened. Returns 1 when the desktop took it. */
int platform_open_url(const char *url);

/* Saves the window's frame buffer as PNG. Returns 1 on success. */
int platform_screenshot_png(const char *path, int width, int height);

#ifdef __cplusplus
}
#endif

#endif
