/* The modal overlays inside a pass of the frame loop: the save-state
 * browser and the rewind filmstrip freeze the guest, run their own event
 * pump and present every 8 ms until they close. Also the state-epoch check
 * that re-arms the rewind ring, the suppressed-buttons mask, the
 * overlay-open flag and the browser self-test switches. */
#ifndef TALVEX_HOST_OVERLAY_LOOPS_H
#define TALVEX_HOST_OVERLAY_LOOPS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Key handler of an overlay: (SDL keycode, repeat flag). */
typedef void (*OverlayKeyHandler)(int32_t keycode, int repeat);

/* Drains SDL's events for an open overlay: quit clears *running; player
 * 1's keybinds.ini keys, and the keys of a Controls line in [KeyMap], press
 * their buttons among `pad_buttons` (JOY_ bits); every key goes to the
 * handler; key-ups release their buttons and bound command. */
void modal_event_pump(int *running, OverlayKeyHandler handler, uint32_t pad_buttons);
/* The filmstrip's own keys: Return, Keypad Enter and Space commit, Escape
 * closes, the arrows and player 1's Left and Right keys scrub. */
void rewind_filmstrip_key(int32_t keycode, int repeat);
/* The keys lines of the browser and the filmstrip name player 1's keys as
 * keybinds.ini has them now (after keybinds_init). */
void overlay_keys_refresh(void);

/* Player 1's buttons: the keyboard word with its command bits (0-11). */
uint32_t overlay_player1_buttons(void);

/* Buttons still held when an overlay closed; they reach the guest only
 * after release. overlay_filter_buttons keeps in the mask only the buttons
 * still held and returns the word without them. */
uint32_t overlay_filter_buttons(uint32_t word);
void overlay_add_suppressed(uint32_t buttons);

/* Start-up: the [Rewind] settings (when the title offers rewind), arming,
 * the browser's frame source and the epoch the loop starts from. */
void overlays_start(int rewind_offered);
/* Loop step: a new state epoch flushes the audio output and re-arms the
 * rewind ring. */
void overlay_epoch_check(void);

/* One pass's overlay steps after the buttons are known (in-game launcher,
 * filmstrip, then browser). True when an overlay ran: the pass ends. An
 * overlay that ends the loop clears *running and may set *exit_reason. */
int overlay_pass(int *running, const char **exit_reason, uint32_t buttons);
void rewind_filmstrip_run(int *running);
void state_menu_run(int *running);

/* OVERLAY_SELFTEST_LOADAT, OVERLAY_SELFTEST and INGAME_LAUNCHER_SELFTEST
 * at their frame numbers. */
void overlay_selftest_loadat(uint32_t frame_number);
void overlay_selftest(uint32_t frame_number);

#ifdef __cplusplus
}
#endif

#endif
