/* The on-screen display: a toast, the frames-per-second counter with its
 * TURBO marker, and the volume bar. This module keeps their state and draws
 * each into a small ARGB image on request; the presentation path places the
 * images on the frame. */
#ifndef TALVEX_PLAY_OSD_H
#define TALVEX_PLAY_OSD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { OSD_IMAGE_MAX_WIDTH = 1032, OSD_IMAGE_MAX_HEIGHT = 42, OSD_VOLUME_WIDTH = 60, OSD_VOLUME_HEIGHT = 160 };

typedef struct OsdState {
    char toast_text[64];
    int32_t toast_active;
    uint32_t toast_expiry;       /* millisecond tick */
    int32_t fps_visible;
    int32_t turbo;
    float fps_samples[64];
    uint32_t sample_index;
    int32_t ring_full;
    float running_mean;
    uint64_t last_counter;       /* 0 = none */
    char fps_text[64];
    int32_t fps_text_present;
    int32_t redraw;
    uint32_t image[OSD_IMAGE_MAX_WIDTH * OSD_IMAGE_MAX_HEIGHT];
    int32_t image_width, image_height;
    int32_t volume_value;        /* -1 until shown */
    int32_t volume_visible;
    uint32_t volume_until;
    int32_t volume_redraw;
    uint32_t volume_image[OSD_VOLUME_WIDTH * OSD_VOLUME_HEIGHT];
} OsdState;

extern OsdState g_osd;

/* Back to the start state (tests). */
void osd_reset(void);

void osd_toast(const char *text, int milliseconds);
/* Ends the toast now when it shows exactly this text. */
void osd_toast_dismiss(const char *text);
/* "Slot %d ..." toasts; slot is the number the player sees, from 1. */
void osd_toast_slot_empty(int slot);
void osd_toast_slot_loaded(int slot);
void osd_toast_slot_saved(int slot);

void osd_fps_tick(void);
void osd_set_fps_visible(int on);
void osd_toggle_fps(void);
void osd_set_turbo(int on);
/* The FPS value shown now (mean of the samples so far, rounded). */
int osd_fps_value(void);

void osd_show_volume(int value);

/* The toast/FPS image; false with null, 0, 0 when nothing shows. */
int osd_compose(const uint32_t **pixels, int *width, int *height);
/* The 60 x 160 volume bar while it shows. */
int osd_volume_frame(const uint32_t **pixels, int *width, int *height);

#ifdef __cplusplus
}
#endif

#endif
