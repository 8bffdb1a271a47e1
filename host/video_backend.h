/* Video backends behind one table of operations: the SDL 2D renderer
 * (hardware or software) and OpenGL 3.3, which alone takes screenshots.
 * Also the list of renderer choices the launcher shows, the swap interval
 * the settings ask for and the fit of the picture into the window. What is
 * drawn each frame belongs to the presentation path. */
#ifndef TALVEX_HOST_VIDEO_BACKEND_H
#define TALVEX_HOST_VIDEO_BACKEND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VideoBackendOps {
    int (*init)(void *window);                 /* required; false ends start-up */
    void (*shutdown)(void);                    /* required */
    void (*get_output_size)(int *width, int *height); /* 0 x 0 when unknown */
    /* Surface for one frame: pixels 0x00RRGGBB, pitch in bytes; null pixels
     * when no surface is available. */
    void (*begin_frame)(int width, int height, uint32_t **pixels, int *pitch);
    void (*present)(void);                     /* required */
    void (*apply_settings)(int swap_interval); /* optional */
} VideoBackendOps;

/* The table the host installed at start-up (all slots null before). */
extern VideoBackendOps g_video_ops;

/* ---- Renderer choice ---- */
enum { RENDERER_CHOICE_MAX = 12 };
typedef struct RendererChoice {
    char id[32];
    char label[32];
} RendererChoice;

/* Builds the list once: "auto", "opengl", then SDL's render drivers. */
void renderer_list_build(void);
int renderer_list_count(void);
/* Labels in list order, for the launcher's renderer row. */
const char *const *renderer_list_labels(void);
/* Ids in list order ("auto", "opengl", driver names), as Renderer stores them. */
const char *const *renderer_list_ids(void);
/* Index of the configured renderer (Renderer, else OutputMethod). */
int renderer_choice_index(void);
/* Writes the choice into the settings (Renderer, OutputMethod, driver hint). */
void renderer_apply_choice(int index);
/* Reports on standard error, after the configuration is read, an
 * OutputMethod line that the Renderer setting overrides, naming the line
 * that chooses the renderer. */
void renderer_note_output_method(void);
/* Installs the backend the settings choose into g_video_ops; returns the
 * window flags the backend needs (SDL_WINDOW_OPENGL for OpenGL). */
uint32_t video_backend_install(void);
/* "opengl", "sdl-software" or "sdl": the name of the installed backend. */
const char *video_backend_name(void);

/* Swap interval the settings ask for: 0 when presents pace themselves or
 * frame delay is off, else VSYNC_OFF 0, VSYNC_ON 1, VSYNC_ADAPTIVE -1. */
int vsync_mode(void);
/* The title's present rate for a display rate (at least 0; 0 without hook). */
double title_present_rate(double display_hz);
/* Refresh rate of the display holding the window; 60 when unknown. */
double video_display_refresh(void *window);

typedef struct VideoRect {
    int x, y, w, h;
} VideoRect;

/* Fits a frame into the output with the pixel aspect (0: 7/6, 1: 1/1,
 * 2: 7/8; above 2 counts as 0). */
void viewport_fit(int frame_width, int frame_height, int output_width, int output_height, int aspect,
                  int ignore_aspect, int integer_scaling, VideoRect *rect);

/* ---- SDL renderer backend ---- */
int sdl_video_init(void *window);
void sdl_video_shutdown(void);
void sdl_video_output_size(int *width, int *height);
void sdl_video_begin_frame(int width, int height, uint32_t **pixels, int *pitch);
void sdl_video_present(void);
void sdl_video_apply_settings(int swap_interval);
/* Fills the output with black at alpha 159 and presents (PauseDimmed). */
void sdl_video_dim_output(void);

/* ---- OpenGL backend ---- */
typedef void (*VideoOutputRectHook)(int frame_width, int frame_height, int output_width, int output_height,
                                    int *rect);
void gl_video_fill_ops(VideoBackendOps *ops);
int gl_video_init(void *window);
void gl_video_output_size(int *width, int *height);
void gl_video_begin_frame(int width, int height, uint32_t **pixels, int *pitch);
void gl_video_present(void);
void gl_video_apply_settings(int swap_interval);
void gl_video_set_swap_interval(int interval);
void gl_video_set_output_rect_hook(VideoOutputRectHook hook);
void gl_display_request_screenshot(void);
/* Whether a requested screenshot waits for the next present. */
int gl_display_screenshot_pending(void);
/* Presents the last frame again darkened as the SDL output's dim does
 * (PauseDimmed); a pending screenshot shows the darkened picture. */
void gl_video_dim_output(void);
void gl_video_reload_preset(void);
/* Reads back the drawable and writes screenshots/screenshot_<time>.bmp. */
void gl_video_screenshot(int width, int height);

#ifdef __cplusplus
}
#endif

#endif
