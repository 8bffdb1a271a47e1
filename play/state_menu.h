/* The save-state browser: a modal overlay over thirteen entries (SLOT 01 to
 * SLOT 12 and QUICK), each with a 128 x 112 thumbnail ("STHB" file beside
 * the state file), its date and the states kept beside its file. This module keeps the browser's state, reads
 * pad words and keys, saves and loads, and draws the 512 x 448 picture; the
 * frame loop runs its modal pump and the presentation path shows it. */
#ifndef TALVEX_PLAY_STATE_MENU_H
#define TALVEX_PLAY_STATE_MENU_H

#include <stdint.h>

#include "play/rewind.h"
#include "runtime/core/joypad.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    STATE_MENU_ENTRIES = 13, /* 0..11 SLOT 01..SLOT 12, 12 QUICK */
    STATE_MENU_WIDTH = 512, STATE_MENU_HEIGHT = 448,
    STATE_MENU_CAPTURE_PIXELS = 262144,
    STATE_THUMB_FILE_BYTES = 12 + THUMB_WIDTH * THUMB_HEIGHT * 4,
    /* the keys line of the footer: characters that fit between the margins */
    STATE_MENU_KEYS_LINE_CHARS = 59,
};

/* Renders the current frame into pixels (capacity in pixels); non-zero on
 * success with the size in *width, *height. */
typedef int (*StateMenuFrameSource)(uint32_t *pixels, int capacity, int *width, int *height);

typedef struct StateMenu {
    int32_t open;
    int32_t selected;
    int32_t thumbnails_loaded;
    int32_t thumbnail_valid[STATE_MENU_ENTRIES];
    /* states kept beside the entry's file ("<file>.held-N") and the name of
     * the first, read with the thumbnails */
    int32_t kept_count[STATE_MENU_ENTRIES];
    char kept_first[STATE_MENU_ENTRIES][40];
    int32_t pending_valid;
    uint32_t last_buttons;
    uint32_t next_repeat_tick; /* ms */
    int8_t repeat_direction;   /* -1 up, +1 down, 0 none */
    uint32_t close_mask;       /* buttons held when the browser closed */
    char status[48];           /* empty = none */
    char keys_line[STATE_MENU_KEYS_LINE_CHARS + 1]; /* the keyboard's keys; empty: no line */
    int32_t redraw;
    uint32_t image[STATE_MENU_WIDTH * STATE_MENU_HEIGHT];
    uint32_t thumbnails[STATE_MENU_ENTRIES][THUMB_WIDTH * THUMB_HEIGHT];
    uint32_t pending_thumbnail[THUMB_WIDTH * THUMB_HEIGHT];
    StateMenuFrameSource frame_source;
    uint32_t capture[STATE_MENU_CAPTURE_PIXELS];
} StateMenu;

extern StateMenu g_state_menu;

/* Pad words hold player 1's buttons as the console's JOY_ bits. */
int state_menu_open_on_gesture(uint32_t pad_word);
/* A browser request (the SaveStateMenu command): opens it when closed. */
void state_menu_open(void);
void state_menu_input(uint32_t pad_word, uint32_t tick_ms);
void state_menu_key(int32_t keycode, int repeat);
void state_menu_close(void);
uint32_t state_menu_filter_held(uint32_t pad_word);
int state_menu_is_open(void);
int state_menu_frame(const uint32_t **pixels, int *width, int *height);
/* The footer's line naming the keyboard's keys, cut to
 * STATE_MENU_KEYS_LINE_CHARS. */
void state_menu_set_keys_line(const char *text);
void state_menu_capture_thumbnail(const uint32_t *pixels, int width, int height);
void state_menu_set_frame_source(StateMenuFrameSource source);

int state_menu_save_slot(int entry);
/* Saves slot 0..19 (12 the quick slot) as savestate_slot does and writes
 * its thumbnail beside the state, with no toast: the Autosave at exit and
 * the Save hotkeys. Non-zero when the state was saved. */
int state_slot_save(int slot);
/* The Save and Load slot hotkeys (slots 0..19, 12 the quick slot): a save
 * writes the thumbnail the browser shows; both show the browser's toasts,
 * a failed save or load says so, and a save kept beside the slot's file
 * (another copy held it too long) says where. Non-zero when the state was saved or
 * loaded. */
int state_slot_hotkey(int save, int slot);
void state_menu_activate(int save);
void state_menu_move(int step);
void state_thumb_load_all(void);
int state_slot_exists(int entry);
void state_menu_draw(void);

/* Reads a .thumb file; false unless the header matches and every pixel
 * reads. */
int state_thumb_read(const char *path, uint32_t *pixels);

void state_menu_reset(void); /* tests */

#ifdef __cplusplus
}
#endif

#endif
