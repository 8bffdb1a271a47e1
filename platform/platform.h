/* Operating-system services of the desktop host on POSIX systems: the
 * executable's own path, detached child processes started from an argument
 * vector, the native open-file dialog through zenity or kdialog, message
 * boxes and the process CPU time. Nothing here goes through a shell. */
#ifndef TALVEX_PLATFORM_PLATFORM_H
#define TALVEX_PLATFORM_PLATFORM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The running executable's full path from /proc/self/exe; false when it
 * cannot be read or does not fit. */
int platform_exe_path(char *buffer, size_t size);

/* True when standard error has nowhere useful to go: the descriptor is closed
 * or points at /dev/null (a launch from a desktop entry). */
int platform_stderr_detached(void);

/* Opens descriptors 0, 1 and 2 on /dev/null where the process was started
 * without them (`2>&-`): else the next file opened would take the number
 * and what is written to that stream would land in it, or a log opened
 * onto it would be closed again. */
void platform_open_closed_std_streams(void);

/* Opens the log of a process whose output has nowhere to go:
 * "<stem>.log", or, while another running copy still writes that one (it
 * holds the file's lock, which stays with that copy alone for as long as
 * it runs: it is held on a descriptor of its own that no child inherits),
 * "<stem>.2.log", "<stem>.3.log" and on, so no copy's lines are ever cut
 * off by another's start. The file taken starts afresh and stays locked
 * until the process ends. Where the file system takes no lock, no lock
 * can tell a running copy from one that ended: "<stem>.log" then begins
 * each run's lines with its writer's mark (as temps' names carry it,
 * platform_writer_mark), and a start empties it first unless a writer it
 * names may run still, whose lines it then follows. The name used goes to
 * `used` (cut to used_size). The descriptor to write through, or -1 with
 * errno set. */
int platform_open_own_log(const char *stem, char *used, size_t used_size);

/* Takes over the log a copy of this program that started this one again
 * wrote (platform_spawn_detached): its lock, kept from here until the
 * process ends, or a writer's mark added to it where the file system takes
 * no lock. Nothing when this process was started otherwise. */
void platform_take_over_own_log(void);

/* Starts `path` (this program again) with the argument vector (argv[0]
 * included, null-terminated), the parent's environment and current folder,
 * without waiting for it. The log this process writes
 * (platform_open_own_log) goes on in the child: it takes it over at its
 * start (platform_take_over_own_log), so that no later start empties it
 * while the child writes it. Returns 0, or the errno value when the
 * process could not be started. */
int platform_spawn_detached(const char *path, char *const argv[]);

/* Runs a program found on PATH with the argument vector, captures its
 * standard output (at most size - 1 bytes, terminated) and waits for it;
 * its standard error goes nowhere. Returns the exit status, or -1 when the
 * program could not be started. */
int platform_run_capture(char *const argv[], char *output, size_t size);

/* The native open-file dialog (platform_file_dialog) with one filter of
 * blank-separated patterns. Result: 1 a file was chosen, 0 the user
 * cancelled or no dialog program or display exists, PLATFORM_DIALOG_TOO_LONG
 * the answer does not fit the buffer (left empty). */
int platform_pick_file(const char *title, const char *filter_name, const char *patterns,
                       char *buffer, size_t size);

/* True when a window or message box could be shown: not the dummy or
 * offscreen video driver, and a DISPLAY or WAYLAND_DISPLAY is set. */
int platform_display_available(void);

enum { PLATFORM_BOX_ERROR = 0, PLATFORM_BOX_WARNING = 1 };
/* Shows a message box when a display can show one; otherwise does nothing. */
void platform_message_box(int kind, const char *caption, const char *text);
/* The box of an error that ends the program: shown as platform_message_box
 * shows it, from a process of its own, while SIGTERM, SIGHUP and SIGQUIT
 * close it (the terminal closed, the session ending, a kill, Ctrl+\): the
 * call then returns and the caller ends as it would when the player closes
 * the box. A SIGHUP or SIGQUIT the process ignores (nohup) stays ignored. */
void platform_message_box_until_quit(int kind, const char *caption, const char *text);
/* Closing the terminal (or a dropped SSH session) sends SIGHUP, and Ctrl+\
 * in the terminal SIGQUIT, whose default actions end the process on the
 * spot (SIGQUIT with a core), without the battery save, the Autosave, the
 * settings or the statistics. From this call on each is taken as a request
 * to quit: raised again as SIGTERM, which SDL turns into a quit event while
 * its handler is in place and which otherwise ends the process as SIGTERM
 * would, and noted for platform_post_hangup_quit, so that it ends the
 * event loops even where SIGTERM is ignored (`trap '' TERM`). A SIGHUP or
 * SIGQUIT the process ignores (nohup, `trap '' QUIT`) stays ignored. */
void platform_quit_on_hangup(void);
/* Puts one SDL quit event in the queue when a hangup came since the last
 * call. Every event loop calls it before it reads its events. */
void platform_post_hangup_quit(void);
/* Notes the quit requests from outside (SIGTERM, SIGINT, SIGHUP and
 * SIGQUIT, the last two raised again as SIGTERM by the host) from
 * platform_quit_watch_begin until platform_quit_watch_end, which says whether one came. Each is passed on
 * to the handler in place before (SDL's queues a quit event), so a caller
 * that drops pending quit events can still tell a quit that came from
 * outside meanwhile, and a wait that reads no events can tell one came
 * (platform_quit_watch_seen). A signal the process ignores is no request:
 * it stays ignored and is not noted. Watches nest: an inner begin and end
 * only mark a span within the outermost, and every answer is about the
 * time since the outermost begin. */
void platform_quit_watch_begin(void);
int platform_quit_watch_seen(void);
int platform_quit_watch_end(void);
/* A question box with the buttons Yes and No (Enter answers Yes, Escape
 * No). 1 for Yes; 0 for No, a closed box, or no display to show it on. */
int platform_message_box_yes_no(const char *caption, const char *text);

/* The character set of the user's locale as LC_ALL, LC_CTYPE and LANG
 * name it ("UTF-8", "ISO-8859-1", ...; the C locale's when they name none
 * or one that is not installed). The process's own locale is not changed. */
void platform_locale_charset(char *buffer, size_t size);

/* Makes the process's character type locale (LC_CTYPE) a UTF-8 one: the
 * user's when it is UTF-8, else C.UTF-8 when installed, else "C". Xlib
 * converts a window title through it, and the program's texts are UTF-8.
 * No other category changes; the caller restores the locale it had. */
void platform_locale_use_utf8(void);

/* User plus system CPU time of the process in seconds, -1 when unknown. */
double platform_process_cpu_seconds(void);

/* Called once a GL context or accelerated renderer exists. In sanitizer
 * builds it keeps every shared library loaded at that moment (the GL driver
 * among them) until the process ends: Mesa's driver keeps its configuration
 * cache in globals that SDL's unload discards, which LeakSanitizer would
 * report as this program's leak. Other builds unload as usual and this does
 * nothing. */
void platform_keep_gl_driver_loaded(void);

#ifdef __cplusplus
}
#endif

#endif
