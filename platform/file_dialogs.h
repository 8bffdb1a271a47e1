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

/* Runs one dialog. Result: 1 a path was chosen (copied into the buffer),
 * 0 cancelled, -1 the dialog cannot run (no program, no display, or the
 * answer does not fit). `patterns` may be null when `count` is 0;
 * `start_folder` may be null or empty. */
int platform_file_dialog(int kind, const char *title, const char *const *patterns, int count,
                         const char *description, const char *start_folder, char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
