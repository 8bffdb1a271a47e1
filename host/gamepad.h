/* Gamepads: eight player slots and the assignment of connected pads, the
 * [GamepadMap] bindings with chords, the left stick as a d-pad, the analog
 * triggers as two more buttons, the pad gestures and the self-test pad.
 * The keyboard side of the same commands belongs to input_keys. */
#ifndef TALVEX_HOST_GAMEPAD_H
#define TALVEX_HOST_GAMEPAD_H

#include <stdint.h>

#include "host/input_keys.h"

#ifdef __cplusplus
extern "C" {
#endif

union SDL_Event;

/* Button codes: SDL's gamepad buttons 0-14, then the two triggers. A
 * binding key is player x 17 + code. */
enum {
    PAD_CODE_SOUTH = 0, PAD_CODE_EAST = 1, PAD_CODE_WEST = 2, PAD_CODE_NORTH = 3, PAD_CODE_BACK = 4,
    PAD_CODE_GUIDE = 5, PAD_CODE_START = 6, PAD_CODE_L3 = 7, PAD_CODE_R3 = 8, PAD_CODE_LB = 9, PAD_CODE_RB = 10,
    PAD_CODE_DPAD_UP = 11, PAD_CODE_DPAD_DOWN = 12, PAD_CODE_DPAD_LEFT = 13, PAD_CODE_DPAD_RIGHT = 14,
    PAD_CODE_TRIGGER_LEFT = 15, PAD_CODE_TRIGGER_RIGHT = 16, PAD_CODE_COUNT = 17,
};

typedef struct GamepadSlot {
    uint32_t held;          /* one bit per button code currently down */
    int32_t instance;       /* SDL joystick instance id, -1 when free */
    void *raw_joystick;     /* SDL_Joystick of a raw slot */
    uint8_t raw;            /* 1: a joystick SDL does not know as a gamepad */
    uint8_t player;         /* 0..7 */
    uint8_t analog;         /* pad-word direction bits from the left stick */
    uint16_t command[PAD_CODE_COUNT]; /* command found at each press, used again on release */
    int16_t stick_x, stick_y;         /* last values of axes 0 and 1 */
} GamepadSlot;

/* ---- bindings ---- */
/* Adding while 1024 bindings exist is fatal. Longer chords come first in a
 * key's list, so they win over a plain press while their modifiers are held. */
void gamepad_binding_add(int binding_key, uint32_t modifier_mask, uint16_t command);
uint16_t gamepad_binding_lookup(int binding_key, uint32_t held_mask);
void gamepad_bindings_clear(void);
/* One [GamepadMap] line whose key is a [KeyMap] row name; false for any other
 * key. An item that names no button is skipped, and one that takes a
 * button (with its modifiers) another command had leaves that command
 * without it; each is told to `report` as one sentence with what the
 * command is left with (null: standard error, one line each). `origin`
 * names the line ("config.ini:4", null for none) in later messages about
 * its buttons. */
int gamepad_map_parse_line(const char *key, const char *value, const char *origin, KeyMapReport report,
                           void *context);
/* The Xbox layout for every player below the player count whose pad map no
 * file gave, less each button a line binds alone: that default is dropped,
 * and said at the line (config_say). */
void gamepad_map_apply_defaults(void);
/* Rebuilds the table from the [GamepadMap] sections of the file (null:
 * "config.ini") and config.local.ini, then the defaults. */
void gamepad_map_reload(const char *config_path);

/* ---- slots and events ---- */
/* Clears the eight slots and the gamepad words (start-up, before SDL). */
void gamepads_reset(void);
void gamepads_open_all(void);
/* Closes every pad and assigns the connected ones again (after the launcher
 * changed sources or pads). */
void gamepads_reopen(void);
/* SDL 2 device indexes, as its added events carry them. */
void gamepad_open(int device_index);
void joystick_open_raw(int device_index);
/* True when the event was a joystick or gamepad event (handled or ignored). */
int gamepad_event(const union SDL_Event *event);
/* The instance id + 1 of the pad the launcher chose for the player, 0 none. */
void gamepad_set_preferred(int player, int32_t pad);
const GamepadSlot *gamepad_slot(int player);

/* The handlers behind the events, apart from SDL (slot = player 0..7). */
void gamepad_button(int player, int code, int pressed);
void gamepad_axis(int player, int axis, int value);
/* Direction bits of a stick position (0 inside the dead zone). */
uint8_t gamepad_stick_bits(int x, int y, int deadzone);

/* Pad words: players 1 and 2 in one word (bits 0-11 and 12-23), the
 * others in their own. gamepad_buttons12 ORs in the stick bits of players 1
 * and 2, except for a player whose keyboard word holds a direction. */
uint32_t gamepad_word(void);
uint32_t gamepad_buttons12(uint32_t keyboard_word);
uint16_t gamepad_pad_word(int player); /* 2..7, stick bits included */
int gamepad_connected(int player);
/* Set by the frame loop while a modal overlay has the guest frozen: pad
 * buttons then dispatch no commands. */
void gamepad_set_overlay_open(int open);

/* ---- gestures ---- */
typedef struct PadGesture {
    uint16_t mask;  /* pad-word bits of player 1 */
    uint32_t extra; /* held bits of slot 0: 1 << PAD_CODE_L3, 1 << PAD_CODE_R3 */
    uint8_t enabled;
    uint8_t latched;
} PadGesture;
void pad_gesture_parse(PadGesture *gesture, const char *text, const char *default_text, const char *label,
                       const char *key_name);
/* True once when the word and slot 0 newly hold the whole gesture. */
int pad_gesture_poll(PadGesture *gesture, uint32_t player1_word);
/* Start-up: RewindGesture, and LauncherGesture for titles with the in-game
 * launcher. */
void pad_gestures_init(int ingame_launcher);
/* The frame loop's test of both gestures (launcher first) on player 1's
 * combined word; a gesture raises the request of its overlay. */
void pad_gestures_check(uint32_t player1_word);

/* ---- self-test pad (OVERLAY_SELFTEST_PAD) ---- */
/* Attaches and opens the virtual pad when the switch holds a frame number. */
void selftest_pad_attach(void);
/* Its steps on each new frame number. */
void selftest_pad_frame(uint32_t frame_number);
/* Its step inside an open overlay at the given pump; true when the overlay
 * did not close in time and the caller must close it. */
int overlay_selftest_pad_step(unsigned pump);
void selftest_pad_release_all(void);

#ifdef __cplusplus
}
#endif

#endif
