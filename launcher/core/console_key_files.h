/* Key files of consoles that keep their own formats: the PlayStation
 * keybinds.ini (five players, primary and alternate key per action) and the
 * Nintendo 64 input.cfg (keyboard and shared pad, two slots per input).
 * Each table is loaded once per process and its file rewritten whole after
 * every change. */
#ifndef TALVEX_LAUNCHER_CORE_CONSOLE_KEY_FILES_H
#define TALVEX_LAUNCHER_CORE_CONSOLE_KEY_FILES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PSX_KEY_PLAYERS = 5, PSX_KEY_ACTIONS = 24, N64_INPUTS = 18 };

void psx_keys_load(const char *path);
int psx_keys_get(const char *path, int player, int action, int slot);
void psx_keys_set(const char *path, int player, int action, int slot, int code);
void psx_keys_reset_player(const char *path, int player);
void psx_keys_write(const char *path);
int psx_key_from_name(const char *text);

/* Field types of input.cfg. */
enum { N64_NONE = 0, N64_KEY, N64_BUTTON, N64_AXIS_POS, N64_AXIS_NEG, N64_JOYBTN, N64_JOYAXIS_POS, N64_JOYAXIS_NEG };
typedef struct N64Field {
    int type;
    int value;
} N64Field;

void n64_input_load(const char *path);
N64Field n64_input_get(const char *path, int device, int input, int slot);
void n64_input_set(const char *path, int device, int input, int slot, int type, int value);
void n64_input_reset_device(const char *path, int device);
void n64_input_label(int type, int value, char *out, size_t size);

/* Forgets both tables, so the next call loads again (tests). */
void console_key_files_reset_for_test(void);

#ifdef __cplusplus
}
#endif

#endif
