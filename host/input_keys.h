/* Keyboard input: the command ids bound by [KeyMap] (keys with Shift, Ctrl
 * and Alt) and what each command does (command_dispatch), the keyboard words
 * of the pads, keybinds.ini (twelve controller keys per player), the volume
 * step, the interpolation key and the key-map dump. Pad buttons reach the
 * same commands through the gamepad module. */
#ifndef TALVEX_HOST_INPUT_KEYS_H
#define TALVEX_HOST_INPUT_KEYS_H

#include <stdint.h>

#include "host/key_map.h"
#include "launcher/core/hotkey_map.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encoded binding key: low 9 bits of the keycode, bit 9 scancode-derived,
 * bit 10 Alt, bit 11 Shift, bit 12 Ctrl; 0 when the keycode cannot be bound. */
enum { KEY_SCANCODE_BIT = 1 << 9, KEY_ALT = 1 << 10, KEY_SHIFT = 1 << 11, KEY_CTRL = 1 << 12 };
uint16_t key_encode(int32_t keycode, uint16_t modifier_flags);

/* Defaults chosen before the configuration is read. */
void key_map_alt_hotkeys(void);
void key_map_default_open_launcher(void);
void input_set_player_count(int count);

/* Binding table. Adding while 10240 bindings exist is fatal. */
int key_binding_add(uint16_t key, uint16_t command);
uint16_t key_binding_lookup(int32_t keycode, uint16_t sdl_modifiers);
void key_bindings_clear(void);
/* One [KeyMap] value for the row whose ids start at first_id (the reader
 * marks the row set): every item binds a row of one id, the n-th item the
 * n-th id of a longer row. Each item that binds nothing is told to
 * `report` as one sentence: the message, the item, and what the command is
 * left with (null: standard error, one line each). `origin` names the line
 * ("config.ini:4", null for none) in later messages about its keys. */
typedef void (*KeyMapReport)(const char *sentence, void *context);
void key_map_parse_value(const char *value, int first_id, int count, const char *origin, KeyMapReport report,
                         void *context);
void key_map_row_mark(int row);
/* A [KeyMap] line: key_map_parse_value for the row the key names, which is
 * then marked set; the row, or -1 (nothing done) for a name of no row. */
int key_map_read_line(const char *key, const char *value, const char *origin, KeyMapReport report, void *context);
/* Adds the default keys of every row no [KeyMap] line set, after the lines:
 * a default whose key a line binds is dropped, and said on standard error
 * at that line; only the save-state browser's and rewind's defaults take
 * their key from a slot's line, said there too. */
void key_map_apply_defaults(void);
/* Rebuilds the table from the [KeyMap] sections of the file (null:
 * "config.ini") and config.local.ini, then the defaults. */
void key_map_reload(const char *config_path);
/* The launcher's hotkey map: the rows named, as key_map_reload would bind
 * them, with what key_map_report_game_keys would say of a row's key that
 * is a keyboard player's button, or of its chord whose modifier keys are
 * (keybinds.ini and the sources of the query), naming each row by the
 * query's title for it; without a word and with the live bindings and
 * keys left as they are. */
void key_map_preview_rows(const HotkeyMapQuery *query, const char *const *rows, int count, HotkeyRowKeys *out);
/* After keybinds_init, on standard error, each with what the key does: a
 * hotkey without Shift, Ctrl or Alt on a key that is also a keyboard
 * player's button in keybinds.ini (it does both); a chord whose modifiers
 * are such buttons and whose key is one (it takes the key from the game
 * while they are held); a chord whose modifiers a keybinds.ini line made
 * buttons, other than a button's own default key (holding the buttons
 * turns the key into the chord); and a key that two keyboard players
 * share. A [KeyMap] line is told at its line, a default at the keybinds.ini
 * line that made the key a button. */
void key_map_report_game_keys(void);
/* KEYMAP_DUMP: the probed key of each hotkey on standard error. */
void key_map_dump(void);

/* Carries out a command on press and release; 0 does nothing. */
void command_dispatch(uint16_t command, int pressed);
/* The player of a pad-button id (0-based), -1 for hotkeys. */
int command_player_index(uint16_t command);
/* The JOY_ bit a pad-button id holds in its pad's word; 0 for hotkeys. */
uint16_t command_button(uint16_t command);
/* The frame loop's key-down handler (auto-repeats dispatch again; the
 * Screenshot key's repeats are no presses, see screenshot_hotkey_repeat).
 * The keys of a hotkey chord with a modifier, the modifier keys as well as
 * the last key, are kept out of the pad words until each is released. */
void key_event_down(int32_t keycode, uint16_t sdl_modifiers, int pressed, int repeat);
/* The keyboard state (SDL_NUM_SCANCODES bytes) the pad words are read
 * from: the state without the chord keys still held. */
const uint8_t *input_pad_keyboard_state(const uint8_t *state);
void volume_step(int step);

/* Keyboard words: pads 1 and 2 in one word (pad 2 in bits 12-23) that the
 * frame loop refills every frame; the buttons that [KeyMap] keys hold are
 * kept per pad in command words, which the frame loop adds (pads 1 and 2
 * only when a file wrote their Controls or ControlsP2 line). */
uint32_t input_keyboard_word(void);
void input_set_keyboard_word(uint32_t word);
uint16_t input_command_word(int player);  /* player 0..7 */

/* Requests that the frame loop consumes. input_take_request returns and
 * clears the flag. */
enum { INPUT_REQUEST_STATE_MENU, INPUT_REQUEST_REWIND, INPUT_REQUEST_LAUNCHER, INPUT_REQUEST_COUNT };
int input_take_request(int which);
int input_request_pending(int which);

/* Loads keybinds.ini from the folder of `exe_path` (the executable, or any
 * file beside it; null: the working folder), writing the default file when
 * there is none. A file that cannot be read or written is said on standard
 * output with its path and the reason, and the default keys apply. A key
 * name that is no key, and a key that two buttons of one player name, are
 * said on standard error at their lines. */
void keybinds_init(const char *exe_path);
const char *keybinds_path(void);
uint16_t keybinds_pad_word(const uint8_t *keyboard_state, int player);
/* Player 1..8's key (an SDL scancode) for one button (a JOY_ bit), 0 when
 * the button has none; and the buttons a key presses for the player. */
int keybinds_button_key(int player, uint16_t button);
uint16_t keybinds_key_buttons(int scancode, int player);

/* Script button expressions ("p2:a+b"): the pad mask, 0 when malformed. */
uint32_t button_name_parse(const char *expression);

/* AUDIO_INTERP, else the number in audio_interpolation.txt (start-up). */
void input_load_interpolation(void);

#ifdef __cplusplus
}
#endif

#endif
