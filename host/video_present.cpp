// One present per call: geometry, a surface from the backend, composition in
// a fixed staging buffer (so the blend, the overlay copy and the captures
// work on plain memory), the OSD, the capture switches and the upload. Also
// the window's scale steps and hit-test. Main thread only.
#include "host/video_present.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hashes.h"
#include "diagnostics/diagnostics.h"
#include "host/config.h"
#include "host/frame_blend.h"
#include "host/frame_loop.h"
#include "host/host_env.h"
#include "host/host_log.h"
#include "host/host_profile.h"
#include "host/title_descriptor.h"
#include "host/video_backend.h"
#include "platform/x11_window.h"
#include "platform/platform_file.h"
#include "play/osd.h"
#include "play/overlay_draw.h"
#include "play/rewind.h"
#include "play/state_menu.h"
#include "runtime/core/snes.h"
#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_render.h"

namespace {

constexpr int kFramePixels = COMPOSE_BUFFER_BYTES / 4;  // 1024 x 240

struct CaptureSwitches {
    bool read = false;
    const char *screenshot = nullptr;
    long screenshot_frame = 1;
    const char *screenshot_dir = nullptr;
    const char *present_log = nullptr;
    long from = 0, to = 2147483647;
    const char *frame_bmp = nullptr;
    long frame_bmp_frame = -1;
    const char *frame_bmp_dir = nullptr;
    long bmp_start = 0, bmp_end = 2147483647, bmp_step = 60;
};

struct Presenter {
    void *window = nullptr;
    int frame_w = 256, frame_h = 224;
    int margin = 0;
    bool widescreen = false;
    int good_out_w = 0, good_out_h = 0;
    uint32_t ppu_flags = 0;
    PpuFrameBuffer fb{nullptr, 256, 224, 256 * 4};
    uint32_t *compose = nullptr;
    uint32_t *last = nullptr;
    int last_w = 0, last_h = 0;
    CaptureSwitches sw;
    bool screenshot_done = false;
    FILE *log = nullptr;
    bool log_tried = false;
    uint32_t present_index = 0;
    bool browser_dumped = false, filmstrip_dumped = false;
    uint32_t copy_calls = 0;
    uint64_t show_again_ms = 0;  // when a show that gave up asks again; 0: none pending
    bool bmp_single_done = false;
    long bmp_next = 0;
    int scale = 2;
    // What the window was asked to be, and the fit that keeps it and the
    // window manager's frame within the display. The frame is told, and the
    // window placed, only once the window shows (a renderer may even make
    // the window anew), and a window manager may tell it after the last of
    // the window's events, so the fit looks again on each following frame
    // until the frame is known and nothing more needs moving.
    struct {
        bool fixed;  // a WindowSize, else a scale
        int asked_w, asked_h, asked_scale;
        bool stepped;     // the scale came from a size step, which may overshoot the area
        bool armed;       // each frame looks at the window again
        int corrections;  // moves and resizes since it was armed
        int looks;        // frames that looked again since it was armed
        int reported;     // the size (w * 32768 + h) or scale last said not to fit; 0 none
        WindowLook last;  // what it saw after its last run or look
        bool settled;     // its last run needed no change
        bool scale_waits; // a scale chosen while fullscreen sizes the window when it leaves
        SDL_Rect windowed; // the window's place when last seen windowed; w 0 when never
        int windowed_source; // WINDOW_FRAME_* of the frame it had then
        int restore_frames;  // frames left that look for the window away from `restore_at` (no window manager)
        SDL_Point restore_at;
        // Fullscreen where no window manager answers SDL's request: the
        // window is sized to the display and placed on it here.
        bool own_fullscreen;     // the window was made fullscreen here
        bool fullscreen_checked; // the fullscreen window was seen to cover its display
        uint32_t watched_flags;  // its fullscreen and hidden flags at the last look
    } fit = {};
} g_pr;

uint32_t *frame_memory() {
    // The PPU frame buffer and the two staging copies, each 1024 x 240
    // pixels; allocated once on first use.
    if (!g_pr.fb.pixels) {
        g_pr.fb.pixels = static_cast<uint32_t *>(std::calloc(kFramePixels, 4));
        g_pr.compose = static_cast<uint32_t *>(std::calloc(kFramePixels, 4));
        g_pr.last = static_cast<uint32_t *>(std::calloc(kFramePixels, 4));
        if (!g_pr.fb.pixels || !g_pr.compose || !g_pr.last) fatal_error("memory allocation failed");
    }
    return g_pr.fb.pixels;
}

long parse_long_base0(const char *text, long fallback) {
    if (!text) return fallback;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 0);
    return (end == text || errno) ? fallback : v;
}

long parse_long_dec(const char *text, long fallback) {
    if (!text || !*text) return fallback;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    return (end == text || errno) ? fallback : v;
}

const char *plain_env(const char *name) {
    const char *v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

void read_switches() {
    CaptureSwitches &s = g_pr.sw;
    if (s.read) return;
    s.read = true;
    s.screenshot = env_lookup("SCREENSHOT");
    s.screenshot_frame = parse_long_base0(env_lookup("SCREENSHOT_FRAME"), 1);
    s.screenshot_dir = env_lookup("SCREENSHOT_DIR");
    s.present_log = env_lookup("PRESENT_LOG");
    s.from = parse_long_base0(env_lookup("SCREENSHOT_FROM"), 0);
    s.to = parse_long_base0(env_lookup("SCREENSHOT_TO"), 2147483647);
}

void read_bmp_switches() {
    CaptureSwitches &s = g_pr.sw;
    s.frame_bmp = plain_env("TALVEX_FRAME_BMP");
    s.frame_bmp_frame = parse_long_dec(plain_env("TALVEX_FRAME_BMP_FRAME"), -1);
    s.frame_bmp_dir = plain_env("TALVEX_FRAME_BMP_DIR");
    s.bmp_start = parse_long_dec(plain_env("TALVEX_FRAME_BMP_START"), 0);
    s.bmp_end = parse_long_dec(plain_env("TALVEX_FRAME_BMP_END"), 2147483647);
    s.bmp_step = parse_long_dec(plain_env("TALVEX_FRAME_BMP_STEP"), 60);
    if (s.bmp_step < 1) s.bmp_step = 60;
    g_pr.bmp_next = s.bmp_start;
}

void write_present_log(const uint32_t *pixels, int pitch, int w, int h, uint32_t frame) {
    const CaptureSwitches &s = g_pr.sw;
    if (!g_pr.log) {
        char path[1100];
        if (s.present_log)
            std::snprintf(path, sizeof path, "%s", s.present_log);
        else
            std::snprintf(path, sizeof path, "%s/presents.csv", s.screenshot_dir);
        g_pr.log = std::fopen(path, "w");
        if (g_pr.log) std::fputs("present,frame,alpha,crc32,luma\n", g_pr.log);
    }
    if (g_pr.log) {
        uint32_t crc = 0;
        uint64_t sum = 0;
        for (int y = 0; y < h; y++) {
            const uint32_t *row = reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(pixels) +
                                                                     (size_t)y * pitch);
            crc = crc32_update(crc, reinterpret_cast<const uint8_t *>(row), (size_t)w * 4);
            for (int x = 0; x < w; x++) sum += ((row[x] >> 16) & 0xFF) + ((row[x] >> 8) & 0xFF) + (row[x] & 0xFF);
        }
        double luma = (double)sum / ((double)w * 3 * h);
        std::fprintf(g_pr.log, "%u,%u,%.4f,%08x,%.3f\n", g_pr.present_index, frame, host_present_blend(), crc, luma);
        std::fflush(g_pr.log);
    }
    if (s.screenshot_dir) {
        char path[1100];
        std::snprintf(path, sizeof path, "%s/present_%06u.ppm", s.screenshot_dir, g_pr.present_index);
        screenshot_write_ppm(path, pixels, pitch, w, h, frame, 0);
    }
}

double now_seconds() { return host_time_seconds(); }

}  // namespace

void video_set_ppu_flags(uint32_t flags) { g_pr.ppu_flags = flags; }
uint32_t video_ppu_flags(void) { return g_pr.ppu_flags; }
void video_set_window(void *window) { g_pr.window = window; }
void *video_window(void) { return g_pr.window; }

PpuFrameBuffer *video_frame_buffer(void) {
    frame_memory();
    return &g_pr.fb;
}

void video_sync_geometry(void) {
    frame_memory();
    int ow = 0, oh = 0;
    if (g_video_ops.get_output_size) g_video_ops.get_output_size(&ow, &oh);
    if ((ow < 1 || oh < 1) && g_pr.window) SDL_GetWindowSize(static_cast<SDL_Window *>(g_pr.window), &ow, &oh);
    if (ow < 1 || oh < 1) {
        ow = g_pr.good_out_w;
        oh = g_pr.good_out_h;
    } else {
        g_pr.good_out_w = ow;
        g_pr.good_out_h = oh;
    }
    const TitleDescriptor *t = host_title();
    int w = (t && t->native_width >= 1) ? t->native_width : 256;
    int h = (t && t->native_height >= 1) ? t->native_height : 224;
    if (t && t->viewport_hook) t->viewport_hook(ow, oh, &w, &h);
    g_pr.widescreen = t && t->widescreen;
    int limit = g_pr.widescreen ? 800 : 1024;
    if (w < 1 || w > limit) w = 256;
    if (h < 1 || h > 240) h = 224;
    g_pr.frame_w = w;
    g_pr.frame_h = h;
    g_pr.margin = g_pr.widescreen ? (w - 256) / 2 : 0;
    if (g_config.NoSpriteLimits)
        g_pr.ppu_flags |= PPU_RENDER_NO_SPRITE_LIMITS;
    else
        g_pr.ppu_flags &= ~(uint32_t)PPU_RENDER_NO_SPRITE_LIMITS;
    g_pr.fb.width = w;
    g_pr.fb.height = h;
    g_pr.fb.pitch_bytes = (uint32_t)(g_pr.widescreen ? w * 4 : 256 * 4);
    if (g_snes && g_snes->ppu) {
        uint32_t flags = g_pr.ppu_flags | (g_pr.margin ? (uint32_t)PPU_RENDER_WHOLE_LINE : 0u);
        ppu_set_output(g_snes->ppu, g_pr.fb.pixels, g_pr.fb.pitch_bytes, flags);
        // Setting the margin also resets the per-layer margin settings, so
        // it is only done when the margin changes.
        if (g_snes->ppu->margin_left != g_pr.margin) ppu_set_extra_width(g_snes->ppu, (uint16_t)g_pr.margin);
    }
}

void present_copy_frame(uint32_t *dst, int dst_pitch, const uint32_t *frame, int width, int height) {
    for (int y = 0; y < height; y++)
        std::memcpy(reinterpret_cast<uint8_t *>(dst) + (size_t)y * dst_pitch, frame + (size_t)y * width,
                    (size_t)width * 4);
    if (g_pr.copy_calls++ == 0) read_bmp_switches();
    const CaptureSwitches &s = g_pr.sw;
    long counter = (long)runtime_frame_counter();
    if (s.frame_bmp) {
        if (s.frame_bmp_frame < 0) {
            if ((g_pr.copy_calls - 1) % 60 == 0) bmp_write(s.frame_bmp, frame, width, height);
        } else if (!g_pr.bmp_single_done && counter >= s.frame_bmp_frame) {
            g_pr.bmp_single_done = true;
            bmp_write(s.frame_bmp, frame, width, height);
        }
    }
    if (s.frame_bmp_dir && s.bmp_start >= 0) {
        while (g_pr.bmp_next <= s.bmp_end && counter >= g_pr.bmp_next) {
            char path[1100];
            std::snprintf(path, sizeof path, "%s/frame_%06ld.bmp", s.frame_bmp_dir, g_pr.bmp_next);
            bmp_write(path, frame, width, height);
            g_pr.bmp_next += s.bmp_step;
        }
    }
}

void osd_draw_onto_frame(uint32_t *pixels, int pitch, int width, int height, int d) {
    if (!pixels || d < 1) return;
    const uint32_t *img;
    int iw, ih;
    if (osd_compose(&img, &iw, &ih))
        blit_scaled_alpha(pixels, pitch, width, height, img, iw, ih, 4 / d, 4 / d, iw / d, ih / d);
    if (osd_volume_frame(&img, &iw, &ih))
        blit_scaled_alpha(pixels, pitch, width, height, img, iw, ih, width - 4 / d - iw / d, (height - ih / d) / 2,
                          iw / d, ih / d);
}

void present_frame(void) {
    read_switches();
    const bool profiling = host_profile_active();
    const uint32_t host_frame = host_frame_counter();
    double t0 = profiling ? now_seconds() : 0;

    video_sync_geometry();
    const int w = g_pr.frame_w, h = g_pr.frame_h;
    uint32_t *surface = nullptr;
    int surface_pitch = 0;
    if (g_video_ops.begin_frame) g_video_ops.begin_frame(w, h, &surface, &surface_pitch);
    double t1 = profiling ? now_seconds() : 0;
    if (profiling) host_profile_add(HOST_STAGE_SURFACE_ACQUIRE, t1 - t0, host_frame);
    if (!surface) {
        if (g_video_ops.present) g_video_ops.present();
        return;
    }

    const size_t bytes = (size_t)w * h * 4;
    FrameBlender *blender = frame_blend_instance();
    const bool blend = g_config.FrameBlend && blender && bytes <= FRAME_BLEND_MAX_BYTES;
    const bool staged = bytes <= COMPOSE_BUFFER_BYTES;
    uint32_t *target = staged ? g_pr.compose : surface;
    const int pitch = staged ? w * 4 : surface_pitch;

    const TitleDescriptor *t = host_title();
    if (!(t && t->frame_capture_hook && t->frame_capture_hook(target, pitch, &g_pr.fb, w, h, host_present_blend())))
        present_copy_frame(target, pitch, g_pr.fb.pixels, w, h);
    if (blend) {
        if (frame_blend_marker() == host_frame) {
            frame_blend_peek(blender, target, w, h, pitch);
        } else {
            frame_blend_apply(blender, target, w, h, pitch);
            frame_blend_set_marker(host_frame);
        }
    }
    if (w >= 1 && h >= 1 && staged) {
        std::memcpy(g_pr.last, target, bytes);
        g_pr.last_w = w;
        g_pr.last_h = h;
    }
    osd_draw_onto_frame(target, pitch, w, h, 2);

    uint32_t console_frames = runtime_frame_counter();
    uint32_t dump_frame = console_frames ? console_frames - 1 : 0;
    framedump_bmp(dump_frame, target, pitch, w, h);
    if (g_snes) framedump_video_frame(dump_frame, g_snes->ppu);

    const CaptureSwitches &s = g_pr.sw;
    if (s.screenshot && !g_pr.screenshot_done && (long)host_frame >= s.screenshot_frame) {
        g_pr.screenshot_done = true;
        screenshot_write_ppm(s.screenshot, target, pitch, w, h, host_frame, 1);
    }
    if ((s.screenshot_dir || s.present_log) && (long)host_frame >= s.from && (long)host_frame <= s.to) {
        write_present_log(target, pitch, w, h, host_frame);
        g_pr.present_index++;
    }

    if (staged)
        for (int y = 0; y < h; y++)
            std::memcpy(reinterpret_cast<uint8_t *>(surface) + (size_t)y * surface_pitch,
                        reinterpret_cast<const uint8_t *>(target) + (size_t)y * pitch, (size_t)w * 4);
    double t2 = profiling ? now_seconds() : 0;
    if (profiling) host_profile_add(HOST_STAGE_COMPOSE, t2 - t1, host_frame);
    if (g_video_ops.present) g_video_ops.present();
    if (profiling) {
        double t3 = now_seconds();
        host_profile_add(HOST_STAGE_UPLOAD_PRESENT, t3 - t2, host_frame);
        frame_timing_append(host_frame, t3, apu_frame_ratio());
    }
}

// ---------------------------------------------------------------- overlays

namespace {

// The surface as a binary PPM, once per overlay kind.
void overlay_dump(const char *path, const uint32_t *pixels, int pitch, int w, int h, const char *kind) {
    FILE *f = platform_create_output_file(path, 0, nullptr);
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int y = 0; y < h; y++) {
        const uint32_t *row = reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(pixels) + (size_t)y * pitch);
        for (int x = 0; x < w; x++) {
            uint8_t rgb[3] = {(uint8_t)(row[x] >> 16), (uint8_t)(row[x] >> 8), (uint8_t)row[x]};
            std::fwrite(rgb, 1, 3, f);
        }
    }
    std::fclose(f);
    std::fprintf(stderr, "[overlay_dump] wrote %s (%dx%d, %s)\n", path, w, h, kind);
}

}  // namespace

void overlay_present(void) {
    const uint32_t *image = nullptr;
    int image_w = 0, image_h = 0;
    const bool browser = state_menu_frame(&image, &image_w, &image_h);
    if (!browser) rewind_draw(&image, &image_w, &image_h);
    const int base_w = g_pr.last_w ? g_pr.last_w : g_pr.frame_w;
    const int base_h = g_pr.last_h ? g_pr.last_h : g_pr.frame_h;
    const int w = base_w * 2, h = base_h * 2;
    uint32_t *surface = nullptr;
    int pitch = 0;
    if (g_video_ops.begin_frame) g_video_ops.begin_frame(w, h, &surface, &pitch);
    if (surface) {
        if (g_pr.last_w)
            blit_scaled_nearest(surface, pitch, w, h, g_pr.last, g_pr.last_w * 4, g_pr.last_w, g_pr.last_h);
        else
            for (int y = 0; y < h; y++) std::memset(reinterpret_cast<uint8_t *>(surface) + (size_t)y * pitch, 0, (size_t)w * 4);
        if (image && browser) {
            blit_fit_alpha(surface, pitch, w, h, image, image_w, image_h);
        } else if (image) {
            // The filmstrip spans the width at the bottom at its own height
            // when that fits the frame, else a third of the surface.
            int strip_h = (image_h >= 1 && image_h <= base_h) ? image_h : h / 3;
            blit_scaled_alpha(surface, pitch, w, h, image, image_w, image_h, 0, h - strip_h, w, strip_h);
        }
        osd_draw_onto_frame(surface, pitch, w, h, w < 512 ? 2 : 1);
        const char *dump = env_lookup(browser ? "OVERLAY_DUMP" : "REWIND_DUMP");
        bool &dumped = browser ? g_pr.browser_dumped : g_pr.filmstrip_dumped;
        if (dump && image && !dumped) {
            dumped = true;
            overlay_dump(dump, surface, pitch, w, h, browser ? "save-state browser" : "rewind filmstrip");
        }
    }
    if (g_video_ops.present) g_video_ops.present();
}

int thumbnail_compose(uint32_t *pixels, int capacity, int *width, int *height) {
    const TitleDescriptor *t = host_title();
    const int w = g_pr.frame_w, h = g_pr.frame_h;
    if (!t || !t->frame_capture_hook || capacity < w * h || !frame_memory()) return 0;
    if (!t->frame_capture_hook(pixels, w * 4, &g_pr.fb, w, h, 1.0)) return 0;
    *width = w;
    *height = h;
    return 1;
}

// ---------------------------------------------------------------- window

namespace {
struct WindowBorders {
    int top = 31, left = 1, bottom = 1, right = 1;  // when SDL cannot tell
};
const WindowBorders kNoFrame{0, 0, 0, 0};

// Frames after leaving fullscreen that look for the one move SDL makes of
// a window no window manager places, to the screen's corner, as the events
// of leaving come in (a few frames later, more on a busy machine); the
// window goes back once it is seen there.
constexpr int kRestoreFrames = 600;
// A window manager that will not take the fit's moves is not fought.
constexpr int kMostFitCorrections = 4;
// How long the window's show waits for a window manager to map it: one
// that has not after this is busy or stuck, and the game does not wait on it.
constexpr int kShowWaitMs = 10000;
// How often a show that gave up asks again.
constexpr Uint64 kShowAgainMs = 1000;
int g_show_wait_ms = kShowWaitMs;
Uint64 g_show_again_ms = kShowAgainMs;
// The states in which the fit leaves the window as it is.
constexpr uint32_t kAwayFlags = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN;

// The frame around the window and where it comes from: the window manager's
// as SDL tells it, the usual one where SDL cannot tell, or none told (all
// zero) before a window manager tells one, and where there is none.
int window_frame(SDL_Window *win, WindowBorders *b) {
    if (SDL_GetWindowBordersSize(win, &b->top, &b->left, &b->bottom, &b->right) != 0) {
        *b = WindowBorders{};
        return WINDOW_FRAME_ASSUMED;
    }
    return (b->top || b->left || b->bottom || b->right) ? WINDOW_FRAME_TOLD : WINDOW_FRAME_NONE_TOLD;
}

// The window size at scale 1 through the title's size hooks; false when a
// hook gives no usable size.
bool window_base_size(int *w, int *h) {
    const TitleDescriptor *t = host_title();
    int native_w = (t && t->native_width >= 1) ? t->native_width : 256;
    *w = (t && t->window_width_hook) ? t->window_width_hook(native_w) : (native_w * 5 + 2) / 4;
    *h = (t && t->window_height_hook) ? t->window_height_hook() : 240;
    return *w >= 1 && *h >= 1;
}

// One side of a window that changes its length from old_len to new_len:
// the point `kept` stays at the same share of the window, so the window
// keeps its place around it.
int place_keeping(int kept, int old_pos, int old_len, int new_len) {
    return kept - (int)((long long)(kept - old_pos) * new_len / old_len);
}

// One side of a window moved only as far as the usable area needs to hold
// it with its frame (`before` and `after` the frame's sides); a window
// longer than the area starts where the area starts.
int place_within(int pos, int len, int area_pos, int area_len, int before, int after) {
    const int most = area_pos + area_len - len - after;
    if (pos > most) pos = most;
    if (pos < area_pos + before) pos = area_pos + before;
    return pos;
}

// The largest scale whose window, with its borders, fits the usable area.
// The size keys also take a step that overshoots the area by less than a
// quarter of a step; a window that opens never overshoots it.
int largest_fitting_scale(int base_w, int base_h, const SDL_Rect &usable, const WindowBorders &b, bool overshoot) {
    int by_w = ((overshoot ? base_w / 4 : 0) + usable.w - b.left - b.right) / base_w;
    int by_h = ((overshoot ? base_h / 4 : 0) + usable.h - b.top - b.bottom) / base_h;
    return by_w < by_h ? by_w : by_h;
}

// What fits of the asked window within the usable area less the frame: the
// fixed size brought down keeping its aspect, or the largest scale; false
// when the title's size hooks give no usable size.
bool window_fit_within(const SDL_Rect &usable, const WindowBorders &b, int *w, int *h, int *scale) {
    const auto &f = g_pr.fit;
    if (!f.fixed) {
        int base_w = 0, base_h = 0;
        if (!window_base_size(&base_w, &base_h)) return false;
        int largest = largest_fitting_scale(base_w, base_h, usable, b, f.stepped);
        *scale = f.asked_scale <= largest ? f.asked_scale : largest < 1 ? 1 : largest;
        *w = base_w * *scale;
        *h = base_h * *scale;
        return true;
    }
    *w = f.asked_w;
    *h = f.asked_h;
    const long long room_w = usable.w - b.left - b.right, room_h = usable.h - b.top - b.bottom;
    if (room_w < 1 || room_h < 1 || (*w <= room_w && *h <= room_h)) return true;
    // The side that overshoots more sets the factor; the other follows it,
    // so the picture keeps the shape the player asked for.
    long long fw = *w, fh = *h;
    if (room_w * fh <= room_h * fw) {
        fh = fh * room_w / fw;
        fw = room_w;
    } else {
        fw = fw * room_h / fh;
        fh = room_h;
    }
    *w = fw < 1 ? 1 : (int)fw;
    *h = fh < 1 ? 1 : (int)fh;
    return true;
}

// " with <the frame> (top, left, bottom, right)", or nothing without one.
void window_frame_text(const WindowBorders &b, int source, char *text, size_t size) {
    text[0] = 0;
    if (b.top || b.left || b.bottom || b.right)
        std::snprintf(text, size, " with %s (top %d, left %d, bottom %d, right %d)",
                      source == WINDOW_FRAME_TOLD ? "the window manager's frame" : "room for a window frame", b.top,
                      b.left, b.bottom, b.right);
}

// Says a scale the player asked for that the display cannot hold: the host
// log line with the area and the frame, and a toast with the scale used,
// since WindowScale keeps what the player chose.
void window_scale_say_limited(int asked, int used, const SDL_Rect &usable, const WindowBorders &b, int source) {
    char frame[112];
    window_frame_text(b, source, frame, sizeof frame);
    host_log("window scale %d does not fit the display's usable area of %dx%d%s; using scale %d", asked, usable.w,
             usable.h, frame, used);
    char toast[64];
    std::snprintf(toast, sizeof toast, "Window %dx: %dx does not fit the display", used, asked);
    osd_toast(toast, 4000);
}

// Logs a fit that is not what was asked, once for each result.
void window_fit_report(const SDL_Rect &usable, const WindowBorders &b, int source, int w, int h, int scale) {
    auto &f = g_pr.fit;
    const int result = f.fixed ? w * 32768 + h : scale;
    if ((f.fixed ? (w == f.asked_w && h == f.asked_h) : scale == f.asked_scale) || result == f.reported) return;
    f.reported = result;
    if (!f.fixed) return window_scale_say_limited(f.asked_scale, scale, usable, b, source);
    char frame[112];
    window_frame_text(b, source, frame, sizeof frame);
    host_log("window size %dx%d does not fit the display's usable area of %dx%d%s; using %dx%d", f.asked_w, f.asked_h,
             usable.w, usable.h, frame, w, h);
}

enum class FitResult { not_windowed, held, changed };

// Brings the window and its frame within the usable area of its display: a
// window that does not fit there comes down to the fit of what was asked,
// and the window moves so that its frame lies within the area (SDL centres
// the window itself, and a window manager may place the frame where the
// window was asked to be). A fullscreen, maximised, minimised or hidden
// window is left as it is.
FitResult window_fit_to(SDL_Window *win, const WindowBorders &b, int source) {
    auto &f = g_pr.fit;
    SDL_Rect usable;
    int display = SDL_GetWindowDisplayIndex(win);
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return FitResult::not_windowed;
    int fit_w = 0, fit_h = 0, scale = 0;
    if (!window_fit_within(usable, b, &fit_w, &fit_h, &scale)) return FitResult::not_windowed;
    window_fit_report(usable, b, source, fit_w, fit_h, scale);
    if (SDL_GetWindowFlags(win) & kAwayFlags) return FitResult::not_windowed;
    // A size that fits is kept, whoever chose it, and so is the fit itself
    // (a size step may overshoot the area by part of a step).
    int w = 0, h = 0;
    SDL_GetWindowSize(win, &w, &h);
    const bool over = w + b.left + b.right > usable.w || h + b.top + b.bottom > usable.h;
    const bool resize = over && (w != fit_w || h != fit_h);
    if (resize) {
        if (!f.fixed) window_scale_set(scale);
        w = fit_w;
        h = fit_h;
        SDL_SetWindowSize(win, w, h);
    }
    int x = 0, y = 0;
    SDL_GetWindowPosition(win, &x, &y);
    const int fit_x = place_within(x, w, usable.x, usable.w, b.left, b.right);
    const int fit_y = place_within(y, h, usable.y, usable.h, b.top, b.bottom);
    const bool move = fit_x != x || fit_y != y;
    if (move) SDL_SetWindowPosition(win, fit_x, fit_y);
    return resize || move ? FitResult::changed : FitResult::held;
}

// What SDL tells of the window now; no request to the window manager.
WindowLook window_look(SDL_Window *win) {
    WindowLook look{};
    WindowBorders b;
    look.source = window_frame(win, &b);
    look.top = b.top;
    look.left = b.left;
    look.bottom = b.bottom;
    look.right = b.right;
    SDL_GetWindowPosition(win, &look.x, &look.y);
    SDL_GetWindowSize(win, &look.w, &look.h);
    look.away = (SDL_GetWindowFlags(win) & kAwayFlags) != 0;
    return look;
}

// Arms the fit: it looks at the window again on the following frames.
void window_fit_arm() {
    auto &f = g_pr.fit;
    f.armed = true;
    f.corrections = 0;
    f.looks = 0;
    f.settled = false;
}

// One run of the armed fit. It holds once the frame is known (told, or the
// usual one where SDL cannot tell) and the window needed no change: from
// then on the window's place and size are the player's.
void window_fit_run(SDL_Window *win, const WindowLook &look) {
    auto &f = g_pr.fit;
    WindowBorders b;
    b.top = look.top;
    b.left = look.left;
    b.bottom = look.bottom;
    b.right = look.right;
    const FitResult result = window_fit_to(win, b, look.source);
    if (result == FitResult::changed) f.corrections++;
    f.settled = result != FitResult::changed;
    f.last = window_look(win);
    if ((result == FitResult::held && look.source != WINDOW_FRAME_NONE_TOLD) || f.corrections >= kMostFitCorrections)
        f.armed = false;
}

// What a scale of the window has room for: the base size, the frame, the
// display's usable area (`known` false when SDL cannot tell it) and the
// largest scale a step may reach there (10 without the area); false when
// the title's size hooks give no usable size.
struct ScaleRoom {
    int base_w = 0, base_h = 0;
    WindowBorders b;
    int source = WINDOW_FRAME_ASSUMED;
    SDL_Rect usable{};
    bool known = false;
    int largest = 10;
};
bool window_scale_room(SDL_Window *win, ScaleRoom *room) {
    if (!window_base_size(&room->base_w, &room->base_h)) return false;
    room->source = window_frame(win, &room->b);
    const int display = SDL_GetWindowDisplayIndex(win);
    room->known = display >= 0 && SDL_GetDisplayUsableBounds(display, &room->usable) == 0;
    if (room->known) room->largest = largest_fitting_scale(room->base_w, room->base_h, room->usable, room->b, true);
    return true;
}

// The scale step on the window: the new size keeps the window's place
// around the point the player steps at (the pointer, when it is over the
// window), else around the window's centre (a scale the launcher chose,
// which the player picked with the pointer elsewhere); then the window
// moves only as far as the usable area needs. A step that leaves the size
// as it is leaves the window where it is. `from` is the window's place
// before the step: SDL's when null. False when nothing was resized.
bool window_scale_apply(SDL_Window *win, int step, const SDL_Rect *from) {
    uint32_t flags = SDL_GetWindowFlags(win);
    if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return false;
    ScaleRoom room;
    if (!window_scale_room(win, &room)) return false;
    const int base_w = room.base_w, base_h = room.base_h, largest = room.largest;
    const WindowBorders &b = room.b;
    const SDL_Rect &usable = room.usable;
    const bool known = room.known;
    const int asked = g_pr.scale + step;
    int scale = asked;
    if (scale > largest) scale = largest;
    if (scale < 1) scale = 1;
    g_pr.scale = scale;
    // A scale the player chose in the launcher (a size key's step past the
    // largest simply stops there) is said when the display cannot hold it.
    if (!step && scale < asked && known) window_scale_say_limited(asked, scale, usable, b, room.source);
    // The player has chosen the scale now: a later fit (back from
    // fullscreen) starts from this scale.
    auto &f = g_pr.fit;
    f.fixed = false;
    f.stepped = true;
    f.asked_scale = scale;
    f.reported = 0;
    f.scale_waits = false;
    const int w = base_w * scale, h = base_h * scale;
    int old_x = 0, old_y = 0, old_w = 0, old_h = 0;
    SDL_GetWindowPosition(win, &old_x, &old_y);
    SDL_GetWindowSize(win, &old_w, &old_h);
    if (from) {
        old_x = from->x;
        old_y = from->y;
        old_w = from->w;
        old_h = from->h;
    }
    if (old_w < 1 || old_h < 1 || (w == old_w && h == old_h)) return false;
    int kept_x = old_x + old_w / 2, kept_y = old_y + old_h / 2;
    // The pointer over the window (SDL's focus, which crossing events keep),
    // where it is now on the screen: SDL's place of it within the window is
    // the one of its last motion, which a window resized around a still
    // pointer leaves behind.
    if (step && SDL_GetMouseFocus() == win) {
        int mx = 0, my = 0;
        SDL_GetGlobalMouseState(&mx, &my);
        if (mx >= old_x && mx < old_x + old_w && my >= old_y && my < old_y + old_h) {
            kept_x = mx;
            kept_y = my;
        }
    }
    int x = place_keeping(kept_x, old_x, old_w, w), y = place_keeping(kept_y, old_y, old_h, h);
    if (known) {
        x = place_within(x, w, usable.x, usable.w, b.left, b.right);
        y = place_within(y, h, usable.y, usable.h, b.top, b.bottom);
    }
    SDL_SetWindowSize(win, w, h);
    SDL_SetWindowPosition(win, x, y);
    // The place is the step's now: a look for SDL's move to the corner after
    // leaving fullscreen would take this move for it and undo it.
    f.restore_frames = 0;
    // The window manager carries out the change after this and may tell the
    // frame only then (a window shown again by the in-game launcher has
    // none told yet, and the place above then leaves its frame off the
    // screen): the fit looks again from the next frame on, and leaves the
    // window to the player once the frame is known and the window fits.
    window_fit_arm();
    return true;
}

// SDL counts the window fullscreen as soon as it has asked the window
// manager, and draws for the whole display; where no window manager holds
// the screen nobody answers, and the window would stay as it was with the
// picture cut at its right and bottom. Each time the window is fullscreen
// and shows, its real place and size are looked at until it covers its
// display; a window that does not while no window manager could answer is
// sized to the display and placed on it here.
void window_fullscreen_watch(SDL_Window *win) {
    auto &f = g_pr.fit;
    const uint32_t flags = SDL_GetWindowFlags(win) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_HIDDEN);
    if (flags != f.watched_flags) f.fullscreen_checked = false;
    f.watched_flags = flags;
    if (flags != SDL_WINDOW_FULLSCREEN || f.fullscreen_checked) return;
    SDL_Rect display, real;
    const int index = SDL_GetWindowDisplayIndex(win);
    if (index < 0 || SDL_GetDisplayBounds(index, &display) != 0 || !x11_window_rect(win, &real)) {
        f.fullscreen_checked = true;
        return;
    }
    if (real.x == display.x && real.y == display.y && real.w == display.w && real.h == display.h) {
        f.fullscreen_checked = true;
        return;
    }
    if (x11_window_manager_present(win) || !x11_window_place(win, display)) return;
    if (!f.own_fullscreen)
        host_log("window: no window manager answers fullscreen; the window covers the display of %dx%d itself",
                 display.w, display.h);
    f.own_fullscreen = true;
}
}  // namespace

void window_scale_set(int scale) { g_pr.scale = scale < 1 ? 1 : scale > 10 ? 10 : scale; }

void window_open_size(int fixed_w, int fixed_h, int scale, int *width, int *height) {
    auto &f = g_pr.fit;
    f = {};
    f.fixed = fixed_w >= 1 && fixed_h >= 1;
    f.asked_w = fixed_w;
    f.asked_h = fixed_h;
    f.asked_scale = scale;
    int base_w = 0, base_h = 0;
    window_base_size(&base_w, &base_h);
    *width = f.fixed ? fixed_w : base_w * scale;
    *height = f.fixed ? fixed_h : base_h * scale;
    // The window opens on the first display; its frame is not known yet.
    SDL_Rect usable;
    int fit_scale = scale;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && window_fit_within(usable, kNoFrame, width, height, &fit_scale) &&
        !f.fixed)
        window_scale_set(fit_scale);
}

void window_set_show_waits_ms(int wait_ms, int again_ms) {
    g_show_wait_ms = wait_ms > 0 ? wait_ms : 0;
    g_show_again_ms = again_ms > 0 ? (Uint64)again_ms : 0;
}

void window_show(void) {
    SDL_Window *win = static_cast<SDL_Window *>(g_pr.window);
    if (!win) return;
    // A quit that comes while the window manager keeps the window is taken
    // by the frame loop, and the window shows once the manager maps it.
    if (x11_window_show(win, g_show_wait_ms, g_show_again_ms, &g_pr.show_again_ms, X11_MAP_PUMPS) == 0)
        host_log("window: the window manager has not shown the window after %g s; the game goes on, and the window "
                 "shows when the window manager maps it",
                 g_show_wait_ms / 1000.0);
}

namespace {
// A show that gave up asks again now and then from the frame loop, with one
// look each time, until the window manager has mapped the window.
void window_show_again(SDL_Window *win) {
    if (x11_window_show_again(win, g_show_again_ms, &g_pr.show_again_ms, X11_MAP_PUMPS))
        host_log("window: the window manager has shown the window");
}
}  // namespace

void window_fit_shown(void) {
    SDL_Window *win = static_cast<SDL_Window *>(g_pr.window);
    if (!win) return;
    auto &f = g_pr.fit;
    // A scale chosen while the window was fullscreen sizes it now, keeping
    // the place the window had before it went fullscreen (the window
    // manager puts it back there after this), or the middle of the usable
    // area for a window that was never windowed. The step arms the fit.
    if (f.scale_waits) {
        SDL_Rect from = f.windowed;
        int display = SDL_GetWindowDisplayIndex(win);
        bool place_known = from.w >= 1 || (display >= 0 && SDL_GetDisplayUsableBounds(display, &from) == 0);
        if (window_scale_apply(win, 0, place_known ? &from : nullptr)) return;
    }
    window_fit_arm();
    f.stepped = false;
    // The window manager tells the frame and the place it gave the window
    // through events that the window's mapping follows.
    SDL_PumpEvents();
    window_fit_run(win, window_look(win));
}

void window_fit_left_fullscreen(void) {
    SDL_Window *win = static_cast<SDL_Window *>(g_pr.window);
    if (!win) return;
    // A window manager puts a window back where it was before fullscreen;
    // where there is none (no frame was told while the window was
    // windowed), SDL leaves it in the screen's corner, moved there after
    // this call, as the events of leaving come in: the next frames put it
    // back at its place from before fullscreen, or at the one a scale that
    // waited for leaving gave it.
    auto &f = g_pr.fit;
    // A window made fullscreen here gets back the size and place it had,
    // or, opened fullscreen, the size it opened at in the middle of the
    // usable area.
    if (f.own_fullscreen) {
        f.own_fullscreen = false;
        SDL_Rect back = f.windowed, usable;
        const int display = SDL_GetWindowDisplayIndex(win);
        if (back.w < 1 && display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0) {
            int scale = 0;
            if (window_fit_within(usable, kNoFrame, &back.w, &back.h, &scale)) {
                back.x = usable.x + (usable.w - back.w) / 2;
                back.y = usable.y + (usable.h - back.h) / 2;
                f.windowed = back;
                f.windowed_source = WINDOW_FRAME_NONE_TOLD;
            }
        }
        if (back.w >= 1) {
            SDL_SetWindowSize(win, back.w, back.h);
            SDL_SetWindowPosition(win, back.x, back.y);
        }
    }
    const bool restore = f.windowed.w >= 1 && f.windowed_source == WINDOW_FRAME_NONE_TOLD;
    const bool scale_waited = f.scale_waits;
    window_fit_shown();
    if (!restore) return;
    f.restore_frames = kRestoreFrames;
    f.restore_at = {f.windowed.x, f.windowed.y};
    if (scale_waited && !f.scale_waits) SDL_GetWindowPosition(win, &f.restore_at.x, &f.restore_at.y);
}

int window_fit_step(const WindowLook *now, const WindowLook *last, int settled, int looks) {
    if (looks >= WINDOW_FIT_MOST_LOOKS) return WINDOW_FIT_STOP;
    // Without a frame told the fit waits: a window manager places the window
    // before it tells its frame, and where there is none, nothing but the
    // player moves the window, which stays where they put it.
    if (now->source == WINDOW_FRAME_NONE_TOLD || now->away) return WINDOW_FIT_WAIT;
    const bool same = now->x == last->x && now->y == last->y && now->w == last->w && now->h == last->h &&
                      now->top == last->top && now->left == last->left && now->bottom == last->bottom &&
                      now->right == last->right && now->source == last->source && now->away == last->away;
    return settled && same ? WINDOW_FIT_WAIT : WINDOW_FIT_RUN;
}

void window_fit_frame(void) {
    SDL_Window *win = static_cast<SDL_Window *>(g_pr.window);
    auto &f = g_pr.fit;
    if (win) window_show_again(win);
    if (win) window_fullscreen_watch(win);
    if (win && !(SDL_GetWindowFlags(win) & kAwayFlags) && f.restore_frames > 0) {
        f.restore_frames--;
        int x = 0, y = 0;
        SDL_GetWindowPosition(win, &x, &y);
        if (x != f.restore_at.x || y != f.restore_at.y) {
            SDL_SetWindowPosition(win, f.restore_at.x, f.restore_at.y);
            f.restore_frames = 0;
        }
    } else if (win && !(SDL_GetWindowFlags(win) & kAwayFlags)) {
        SDL_GetWindowPosition(win, &f.windowed.x, &f.windowed.y);
        SDL_GetWindowSize(win, &f.windowed.w, &f.windowed.h);
        WindowBorders b;
        f.windowed_source = window_frame(win, &b);
    }
    if (!f.armed || !win) return;
    const WindowLook look = window_look(win);
    switch (window_fit_step(&look, &f.last, f.settled, ++f.looks)) {
    case WINDOW_FIT_STOP:
        f.armed = false;
        break;
    case WINDOW_FIT_WAIT:
        f.last = look;
        break;
    default:
        window_fit_run(win, look);
        break;
    }
}

int window_scale_now(void) { return g_pr.fit.fixed ? 0 : g_pr.scale; }

int window_scale_base(int *width, int *height) { return window_base_size(width, height); }

int window_scale_largest(void) {
    SDL_Window *win = static_cast<SDL_Window *>(g_pr.window);
    ScaleRoom room;
    if (!win || !window_scale_room(win, &room) || !room.known) return 0;
    return room.largest < 1 ? 1 : room.largest;
}

void window_scale_step(int step) {
    if (SDL_Window *win = static_cast<SDL_Window *>(g_pr.window)) window_scale_apply(win, step, nullptr);
}

void window_scale_on_leaving_fullscreen(void) { g_pr.fit.scale_waits = true; }

int window_hit_test_point(int w, int h, int x, int y, int fullscreen, int ctrl_held) {
    if (fullscreen) return SDL_HITTEST_NORMAL;
    if (ctrl_held) return SDL_HITTEST_DRAGGABLE;
    if (y < 20) return x <= 19 ? SDL_HITTEST_RESIZE_TOPLEFT : x < w - 20 ? SDL_HITTEST_RESIZE_TOP
                                                                        : SDL_HITTEST_RESIZE_TOPRIGHT;
    if (y >= h - 20)
        return x <= 19 ? SDL_HITTEST_RESIZE_BOTTOMLEFT : x < w - 20 ? SDL_HITTEST_RESIZE_BOTTOM
                                                                   : SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    if (x <= 19) return SDL_HITTEST_RESIZE_LEFT;
    if (x >= w - 20) return SDL_HITTEST_RESIZE_RIGHT;
    return SDL_HITTEST_NORMAL;
}

namespace {
SDL_HitTestResult window_hit_test(SDL_Window *win, const SDL_Point *point, void *) {
    int w = 0, h = 0;
    SDL_GetWindowSize(win, &w, &h);
    bool fullscreen = (SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN) != 0;
    bool ctrl = (SDL_GetModState() & KMOD_CTRL) != 0;
    return (SDL_HitTestResult)window_hit_test_point(w, h, point->x, point->y, fullscreen, ctrl);
}
}  // namespace

void window_hit_test_install(void *window) {
    if (window) SDL_SetWindowHitTest(static_cast<SDL_Window *>(window), window_hit_test, nullptr);
}
