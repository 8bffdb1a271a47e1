/* Native file dialogs on POSIX desktops through zenity, else kdialog, each
 * started from an argument vector (never a shell), so titles, patterns and
 * folders from outside data are passed as plain arguments. */
#ifndef TALVEX_PLATFORM_FILE_DIALOGS_H
#define TALVEX_PLATFORM_FILE_DIALOGS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PLATFORM_DIALOG_OPEN = 0, PLATFORM_DIALOG_SAVE = 1, PLATFORM_DIALOG_FOLDER = 2 };

/* 1 when a display exists and zenity or kdialog is on PATH. */
int platform_dialog_available(void);

enum { PLATFORM_DIALOG_CANNOT_RUN = -1, PLATFORM_DIALOG_TOO_LONG = -2 };

/* Runs one dialog. Result: 1 a path was chosen (copied into the buffer),
 * 0 cancelled, PLATFORM_DIALOG_CANNOT_RUN (no program, no display, no
 * buffer), or PLATFORM_DIALOG_TOO_LONG: the dialog ran and its answer does
 * not fit the buffer (the buffer is left empty, and no other dialog is
 * asked). `patterns` may be null when `count` is 0; `start_folder` may be
 * null or empty. */
int platform_file_dialog(int kind, const char *title, const char *const *patterns, int count,
                         const char *description, const char *start_folder, char *buffer, size_t size);

/* The sentence a caller shows for PLATFORM_DIALOG_TOO_LONG with a buffer of
 * `size` bytes: what was wrong and the limit. */
void platform_dialog_too_long_text(size_t size, char *text, size_t text_size);

#ifdef __cplusplus
}
#endif

#endif
