/* The presentation path: the frame geometry and the PPU's output settings,
 * one present per call (compose through the title's capture hook or a plain
 * copy, blend, on-screen display, capture switches, upload), the window's
 * scale steps and hit-test. Backends live behind VideoBackendOps. */
#ifndef TALVEX_HOST_VIDEO_PRESENT_H
#define TALVEX_HOST_VIDEO_PRESENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host frame the PPU renders into: rows of 0x00RRGGBB, row of line L
 * (1..224) at (L - 1) x pitch, 256 + 2 x margin pixels wide. */
struct PpuFrameBuffer {
    uint32_t *pixels;
    int32_t width;
    int32_t height;
    uint32_t pitch_bytes;
};
typedef struct PpuFrameBuffer PpuFrameBuffer;

enum { COMPOSE_BUFFER_BYTES = 983040, FRAME_BLEND_MAX_BYTES = 768000 };

/* PPU option word (bit 0 whole-line renderer, bit 3 no sprite limits) and
 * the widescreen margin, formed at start-up. */
void video_set_ppu_flags(uint32_t flags);
uint32_t video_ppu_flags(void);

/* Output size, frame size and margin; hands the PPU its output. */
void video_sync_geometry(void);
PpuFrameBuffer *video_frame_buffer(void);
/* The window the presentation path serves (start-up). */
void video_set_window(void *window);
void *video_window(void);

/* One present: geometry, surface, compose, blend, OSD, captures, upload. */
void present_frame(void);
/* Copies height rows of width pixels, then runs the TALVEX_FRAME_BMP
 * captures. */
void present_copy_frame(uint32_t *dst, int dst_pitch_bytes, const uint32_t *frame, int width, int height);
/* Draws the OSD images at the given divisor (2 on frames, 1 on large
 * overlay surfaces). */
void osd_draw_onto_frame(uint32_t *pixels, int pitch_bytes, int width, int height, int divisor);
/* One present of the open save-state browser or rewind filmstrip over the
 * last frame, at twice the frame size; OVERLAY_DUMP and REWIND_DUMP keep the
 * first of each kind as a PPM. */
void overlay_present(void);
/* The save-state thumbnail renderer: the title's frame-capture hook into
 * the buffer (capacity in pixels); false without the hook or room. */
int thumbnail_compose(uint32_t *pixels, int capacity, int *width, int *height);

/* Window scale: +1, -1, or 0 to re-apply; current scale 1..10. A step
 * keeps the window's place around the pointer when a +1 or -1 comes with
 * the pointer over the window, else around its centre, moved only as far
 * as the display's usable area needs; a step that leaves the size as it is
 * moves nothing. Nothing happens while the window is fullscreen, minimised
 * or maximised. */
void window_scale_set(int scale);
void window_scale_step(int step);
/* The largest scale the window's display holds with its frame (what a step
 * stops at); 0 without a window or a known usable area. */
int window_scale_largest(void);
/* The window's scale as it is (a size step changes it, WindowScale keeps
 * the player's choice); 0 for a window of a fixed WindowSize. */
int window_scale_now(void);
/* The window's size at scale 1 through the title's size hooks; 0 when a
 * hook gives no usable size. */
int window_scale_base(int *width, int *height);
/* The current scale, chosen while the window is fullscreen, sizes the
 * window when it leaves fullscreen (window_fit_shown). */
void window_scale_on_leaving_fullscreen(void);
/* The size the window opens at: the fixed size when both sides are set,
 * else the title's base size times the scale; brought within the usable
 * area of the first display when larger (the fixed size keeping its
 * aspect, the scale made the current scale). Its frame is not known yet. */
void window_open_size(int fixed_w, int fixed_h, int scale, int *width, int *height);
/* Shows the window the presentation path serves. Under X11 the window
 * manager maps it; the wait for that ends after 10 s, with a log line, and
 * the game goes on while window_fit_frame asks again each second until the
 * manager has mapped it (a line says so). */
void window_show(void);
/* The show's wait for the window manager and how often it asks again once
 * it gave up, in ms (10 s and 1 s unless set): a test whose window manager
 * is held stopped need not sit them out. */
void window_set_show_waits_ms(int wait_ms, int again_ms);
/* Once the window shows (the video output started, which may make the
 * window anew, or it left fullscreen): takes a scale that waited for it,
 * and fits it and the window manager's
 * frame within the usable area of its display, size and place, and logs
 * what was asked and does not fit. The usual frame (top 31, left 1,
 * bottom 1, right 1) is reserved where SDL cannot tell the frame. */
void window_fit_shown(void);
/* The same for a window that has just left fullscreen, which first goes
 * back to its place from before fullscreen where no window manager puts it
 * there; a window made fullscreen by window_fit_frame gets back its size
 * too (opened fullscreen: the size it opened at, centred in the usable
 * area). */
void window_fit_left_fullscreen(void);
/* Each frame, after the events: until the frame is known and the window
 * needs no more moving, the fit looks again (the window manager places the
 * window and tells its frame after it shows, maybe after the last of the
 * window's events). A look only asks SDL what it knows of the window.
 * A fullscreen window that shows and does not cover its display while no
 * window manager could answer SDL's request (X11) is sized to the display
 * and placed on it. */
void window_fit_frame(void);

/* One look at the window as SDL tells it: its place and size, the frame
 * around it and where that comes from, and whether the window is away
 * (fullscreen, maximised, minimised or hidden), which the fit leaves as it
 * is. */
enum { WINDOW_FRAME_TOLD, WINDOW_FRAME_ASSUMED, WINDOW_FRAME_NONE_TOLD };
struct WindowLook {
    int32_t x, y, w, h;
    int32_t top, left, bottom, right;
    int32_t source; /* WINDOW_FRAME_*: the window manager's, the usual one
                       where SDL cannot tell, or none told (yet) */
    int32_t away;
};
typedef struct WindowLook WindowLook;
/* What the armed fit does on a following frame: wait, run, or stop. It
 * runs only with a frame to fit with, and only when the window or its
 * frame changed since `last` (what it saw after its last run or look) or
 * its last run changed the window (`settled` 0). It stops after
 * WINDOW_FIT_MOST_LOOKS looks (`looks` counts this one): about half a
 * minute of frames, long enough for a window manager that a busy machine
 * holds up, and no longer where there is no window manager at all. */
enum { WINDOW_FIT_WAIT, WINDOW_FIT_RUN, WINDOW_FIT_STOP, WINDOW_FIT_MOST_LOOKS = 1800 };
int window_fit_step(const WindowLook *now, const WindowLook *last, int settled, int looks);
/* SDL hit-test callback result for a point (SDL_HitTestResult value). */
int window_hit_test_point(int width, int height, int x, int y, int fullscreen, int ctrl_held);
/* Installs the hit-test on the window. */
void window_hit_test_install(void *window);

#ifdef __cplusplus
}
#endif

#endif
