/* The rewind ring and its filmstrip: a ring of recent in-memory save-state
 * images, one every few frames, each with a 128 x 112 thumbnail, and the
 * 512 x 176 filmstrip picture the player scrubs through before loading one.
 * The modal loop that runs the filmstrip lives with the other overlay loops
 * (host/overlay_loops.cpp). */
#ifndef TALVEX_PLAY_REWIND_H
#define TALVEX_PLAY_REWIND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    THUMB_WIDTH = 128, THUMB_HEIGHT = 112,
    REWIND_IMAGE_WIDTH = 512, REWIND_IMAGE_HEIGHT = 176,
    /* the keys line above the footer: characters that fit between the margins */
    REWIND_KEYS_LINE_CHARS = 61,
};

typedef struct RewindSlot {
    uint8_t *image;    /* allocated on first use, reused afterwards */
    uint64_t used;     /* bytes of the image */
    uint64_t capacity; /* size of the buffer */
    uint32_t thumbnail[THUMB_WIDTH * THUMB_HEIGHT]; /* 0xAARRGGBB, alpha 0xFF */
    int32_t has_thumbnail;
    int32_t valid;     /* the image can be loaded */
} RewindSlot;

typedef struct RewindRing {
    int32_t configured_enable;   /* -1 not configured, which counts as on */
    int32_t configured_depth;    /* 0 = not configured */
    int32_t configured_interval; /* 0 = not configured */
    int32_t enabled;             /* runtime enable */
    int32_t armed;               /* set up since the last release */
    int32_t depth;
    int32_t interval;            /* frames between captures */
    RewindSlot *slots;
    int32_t write_index;         /* next slot to fill */
    int32_t count;               /* filled slots */
    int32_t since_capture;       /* frames since the last capture */
    uint64_t image_size;         /* 0 = not measured */
    int32_t open;                /* the filmstrip shows */
    int32_t selection;           /* 0 = newest, counting back */
    uint32_t pending_thumbnail[THUMB_WIDTH * THUMB_HEIGHT];
    int32_t pending_valid;
    uint32_t image[REWIND_IMAGE_WIDTH * REWIND_IMAGE_HEIGHT];
    char keys_line[REWIND_KEYS_LINE_CHARS + 1]; /* the keyboard's keys; empty: no line */
} RewindRing;

extern RewindRing g_rewind;

/* The thumbnail rule shared with the save-state browser: nearest rows and
 * columns of a frame whose rows are width x 4 bytes apart, alpha forced. */
void state_thumb_downsample(uint32_t *thumb, const uint32_t *pixels, int width, int height);

void rewind_configure(int enabled, int depth, int interval);
void rewind_init(void);
void rewind_release(void);
void rewind_capture(void);
void rewind_capture_thumbnail(const uint32_t *pixels, int width, int height);
int rewind_open(void);
void rewind_step(int direction); /* < 0 older, > 0 newer */
/* Loads the selected snapshot; false when it was refused or missing. */
int rewind_commit(void);
void rewind_close(void);
int rewind_is_open(void);
int rewind_draw(const uint32_t **pixels, int *width, int *height);
/* The line naming the keyboard's keys, cut to REWIND_KEYS_LINE_CHARS. */
void rewind_set_keys_line(const char *text);
/* The slot of the snapshot k steps back from the newest. */
int rewind_slot_of_age(int k);

void rewind_reset(void); /* tests: release and forget the configuration and keys line */

#ifdef __cplusplus
}
#endif

#endif
