// On-screen display state and its two images. The FPS counter averages the
// instantaneous rate of the last 64 frames from the high-resolution counter;
// toasts and the volume bar expire by the millisecond tick, checked when
// their image is requested.
#include "play/osd.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "play/overlay_draw.h"

// A negative volume_value matches no clamped volume, so the first osd_show_volume, even with 0,
// differs from it and gets the bar drawn.
OsdState g_osd = {.redraw = 1, .volume_value = -1};

namespace {

// The unsigned difference read as signed keeps the order right when the tick counter wraps: with
// when = 0x10 and now = 0xfffffff0 it is -32, not yet reached. This holds while the two are less
// than 2^31 ms (about 24 days) apart.
bool tick_reached(uint32_t now, uint32_t when) { return (int32_t)(now - when) >= 0; }

void update_fps_text() {
    char text[64];
    if (g_osd.fps_visible && g_osd.turbo)
        std::snprintf(text, sizeof text, "%d FPS  TURBO", osd_fps_value());
    else if (g_osd.fps_visible)
        std::snprintf(text, sizeof text, "%d FPS", osd_fps_value());
    else if (g_osd.turbo)
        std::snprintf(text, sizeof text, "TURBO");
    else
        text[0] = 0;
    // Runs after nearly every frame while the counter shows, so only a changed text asks for a new
    // image.
    if (std::strcmp(text, g_osd.fps_text)) {
        std::snprintf(g_osd.fps_text, sizeof g_osd.fps_text, "%s", text);
        g_osd.fps_text_present = text[0] != 0;
        g_osd.redraw = 1;
    }
}

void draw_volume_bar() {
    uint32_t *img = g_osd.volume_image;
    const int w = OSD_VOLUME_WIDTH, h = OSD_VOLUME_HEIGHT;
    for (int i = 0; i < w * h; i++) img[i] = 0xc0202020u;
    fill_rect(img, w, h, 22, 4, 16, 128, 0xff505050u);
    // Rounds the volume to 64 steps of two rows each, growing up from row 132: 50 gives 3250 / 100
    // = 32 steps, so the fill starts at row 68, level with the middle tick; 100 gives 64 steps and
    // starts at row 4, the top of the track.
    int n = (g_osd.volume_value * 64 + 50) / 100;
    fill_rect(img, w, h, 22, 132 - 2 * n, 16, 2 * n, 0xffffffffu);
    static const int kTickRows[3] = {36, 68, 100};
    for (int row : kTickRows) {
        fill_rect(img, w, h, 20, row, 2, 2, 0xffc0c0c0u);
        fill_rect(img, w, h, 38, row, 2, 2, 0xffc0c0c0u);
    }
    char text[8];
    int length = std::snprintf(text, sizeof text, "%d%%", g_osd.volume_value);
    draw_text_2x(img, w, h, (30 - 8 * length) / 2, 69, text, 0xffffffffu);
}

}  // namespace

void osd_reset(void) {
    std::memset(&g_osd, 0, sizeof g_osd);
    g_osd.redraw = 1;
    g_osd.volume_value = -1;
}

void osd_toast(const char *text, int milliseconds) {
    if (!text || !text[0]) return;
    std::snprintf(g_osd.toast_text, sizeof g_osd.toast_text, "%s", text);
    g_osd.toast_active = 1;
    // A duration below 1 means 2000 ms. The sum may wrap, which tick_reached allows for.
    g_osd.toast_expiry = platform_ticks_ms() + (uint32_t)(milliseconds < 1 ? 2000 : milliseconds);
    g_osd.redraw = 1;
}

// Takes the toast down only while it still shows this very text, so a newer toast that replaced it
// stays up.
void osd_toast_dismiss(const char *text) {
    if (!g_osd.toast_active || !text || std::strcmp(g_osd.toast_text, text) != 0) return;
    g_osd.toast_active = 0;
    g_osd.redraw = 1;
}

void osd_toast_slot_empty(int slot) {
    char text[64];
    std::snprintf(text, sizeof text, "Slot %d empty", slot);
    osd_toast(text, 2000);
}

void osd_toast_slot_loaded(int slot) {
    char text[64];
    std::snprintf(text, sizeof text, "Slot %d loaded", slot);
    osd_toast(text, 2000);
}

void osd_toast_slot_saved(int slot) {
    char text[64];
    std::snprintf(text, sizeof text, "Slot %d saved", slot);
    osd_toast(text, 2000);
}

// running_mean is the sum of the samples divided by 64 even while the ring is part full, so until
// then it is scaled up: ten samples of 60 give 9.375, and 9.375 * 64 / 10 = 60. With no sample yet
// the result is 0.
int osd_fps_value(void) {
    float mean = g_osd.ring_full ? g_osd.running_mean
                 : g_osd.sample_index ? g_osd.running_mean * 64.0f / (float)g_osd.sample_index
                                      : 0.0f;
    return (int)(mean + 0.5f);
}

void osd_fps_tick(void) {
    uint64_t now = platform_perf_counter(), freq = platform_perf_frequency();
    // A last_counter of 0 means no earlier frame to measure from, and equal counters would divide
    // by zero; either way only the time is stored.
    if (g_osd.last_counter && freq && now != g_osd.last_counter) {
        float rate = (float)((double)freq / (double)(now - g_osd.last_counter));
        float old = g_osd.fps_samples[g_osd.sample_index];
        g_osd.fps_samples[g_osd.sample_index] = rate;
        // Swaps the oldest sample's share of the mean for the new one's, without summing the ring.
        // Slots not yet filled hold 0, so they take nothing away.
        g_osd.running_mean += (rate - old) / 64.0f;
        g_osd.sample_index = (g_osd.sample_index + 1) % 64;
        if (g_osd.sample_index == 0) g_osd.ring_full = 1;
        if (g_osd.fps_visible) update_fps_text();
    }
    g_osd.last_counter = now;
}

void osd_set_fps_visible(int on) {
    on = on != 0;
    if (on != g_osd.fps_visible) {
        g_osd.fps_visible = on;
        // Showing the counter starts a fresh average. The samples and the mean must be cleared
        // together, as each step subtracts the old slot from the mean; with last_counter at 0 the
        // hidden time is not measured as one long frame.
        if (on) {
            std::memset(g_osd.fps_samples, 0, sizeof g_osd.fps_samples);
            g_osd.sample_index = 0;
            g_osd.ring_full = 0;
            g_osd.running_mean = 0;
            g_osd.last_counter = 0;
        }
    }
    update_fps_text();
}

void osd_toggle_fps(void) { osd_set_fps_visible(!g_osd.fps_visible); }

void osd_set_turbo(int on) {
    on = on != 0;
    if (on == g_osd.turbo) return;
    g_osd.turbo = on;
    update_fps_text();
}

void osd_show_volume(int value) {
    value = value < 0 ? 0 : value > 100 ? 100 : value;
    // The same value again only extends the display time; the image already drawn is reused.
    if (value != g_osd.volume_value) {
        g_osd.volume_value = value;
        g_osd.volume_redraw = 1;
    }
    g_osd.volume_visible = 1;
    g_osd.volume_until = platform_ticks_ms() + 1500;
}

int osd_compose(const uint32_t **pixels, int *width, int *height) {
    *pixels = nullptr;
    *width = *height = 0;
    if (g_osd.toast_active && tick_reached(platform_ticks_ms(), g_osd.toast_expiry)) {
        g_osd.toast_active = 0;
        // The width below is measured from this text whether or not a toast is active, so an
        // expired one must not keep the image wide.
        g_osd.toast_text[0] = 0;
        g_osd.redraw = 1;
    }
    // Leaves redraw set, so a pending change is drawn once there is something to show.
    if (!g_osd.fps_text_present && !g_osd.toast_active) return 0;
    if (g_osd.redraw) {
        size_t longest = std::strlen(g_osd.fps_text), toast = std::strlen(g_osd.toast_text);
        if (toast > longest) longest = toast;
        if (longest > 64) longest = 64;
        // 16 pixels a character and 8 of margin: ten characters make 168. The cap keeps the image
        // within OSD_IMAGE_MAX_WIDTH.
        int w = (int)longest * 16 + 8;
        w = w < 1 ? 1 : w > OSD_IMAGE_MAX_WIDTH ? OSD_IMAGE_MAX_WIDTH : w;
        bool both = g_osd.fps_text_present && g_osd.toast_active;
        int h = both ? 42 : 24;
        // Rows are packed at the current width w, not at the maximum, so the caller must step by
        // the returned width.
        for (int i = 0; i < w * h; i++) g_osd.image[i] = 0xff202020u;
        if (g_osd.fps_text_present) draw_text_2x(g_osd.image, w, h, 2, 2, g_osd.fps_text, 0xffffffffu);
        if (g_osd.toast_active)
            draw_text_2x(g_osd.image, w, h, 2, g_osd.fps_text_present ? 11 : 2, g_osd.toast_text, 0xffffffffu);
        g_osd.image_width = w;
        g_osd.image_height = h;
        g_osd.redraw = 0;
    }
    *pixels = g_osd.image;
    *width = g_osd.image_width;
    *height = g_osd.image_height;
    return 1;
}

int osd_volume_frame(const uint32_t **pixels, int *width, int *height) {
    *pixels = nullptr;
    *width = *height = 0;
    if (!g_osd.volume_visible) return 0;
    if (tick_reached(platform_ticks_ms(), g_osd.volume_until)) {
        g_osd.volume_visible = 0;
        return 0;
    }
    // Drawing waits until the bar is requested, so several volume changes between two frames cost
    // one drawing.
    if (g_osd.volume_redraw) {
        draw_volume_bar();
        g_osd.volume_redraw = 0;
    }
    *pixels = g_osd.volume_image;
    *width = OSD_VOLUME_WIDTH;
    *height = OSD_VOLUME_HEIGHT;
    return 1;
}
