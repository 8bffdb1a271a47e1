/* A window as the X server has it, for what SDL 2 neither tells nor does:
 * the window's real place and size while SDL counts it fullscreen, whether
 * a window manager holds the screen, placing the window itself, and a show
 * that waits for the window manager within a bound. Xlib is the library
 * SDL's X11 driver loaded; under other video drivers every call answers
 * false. The game window and the launcher's both use it. */
#ifndef TALVEX_PLATFORM_X11_WINDOW_H
#define TALVEX_PLATFORM_X11_WINDOW_H

#include <SDL.h>

/* The window's place on the screen and its size as the server has them
 * (SDL gives the display's for a fullscreen window whatever the window is). */
bool x11_window_rect(SDL_Window *window, SDL_Rect *rect);
/* Whether a client (a window manager) redirects the maps and moves of the
 * screen's windows: only then is a request for fullscreen answered. False
 * also where it cannot tell. */
bool x11_window_manager_present(SDL_Window *window);
/* Places and sizes the window on the screen directly. */
bool x11_window_place(SDL_Window *window, const SDL_Rect &rect);
/* How a map's wait looks for a quit. Each look asks the process's quit
 * watch, where one is begun (platform_quit_watch_begin), and the quit
 * events queued. X11_MAP_PUMPS also pumps SDL's events: SDL's handlers of
 * SIGTERM and SIGINT (and a hangup raised again as SIGTERM) only note the
 * signal until the next pump, which turns it into a quit event; the
 * window's own events (its map among them) reach SDL as they come.
 * X11_MAP_AS_SDL_SHOW reads no event, as SDL's own show does, so its
 * caller begins the watch before it makes the window; it takes the map's
 * own event out of the queue as SDL's show does. Either way a quit ends the
 * wait and reaches the caller's loop. */
typedef enum X11MapWait { X11_MAP_PUMPS, X11_MAP_AS_SDL_SHOW } X11MapWait;
/* Asks for the window to be mapped and waits at most most_ms (0: one look)
 * for the server to have it mapped, asking again each second: a window
 * manager maps it when it answers, and one that never does would hold
 * SDL's own show, which waits for the map without end. 1 once mapped, 0
 * when the wait gave up, 2 when a quit came first, -1 under another driver
 * or without the library's calls. */
int x11_window_map(SDL_Window *window, int most_ms, X11MapWait wait);
/* The bounded show: maps the window within wait_ms and shows it to SDL.
 * Its result is the map's (1 or -1: shown). When the wait gave up (0, the
 * caller says so) or a quit came (2), *next_ms says when
 * x11_window_show_again looks again (again_ms later), else it is 0. */
int x11_window_show(SDL_Window *window, int wait_ms, Uint64 again_ms, Uint64 *next_ms, X11MapWait wait);
/* Called each frame after a show that did not map: once *next_ms is due,
 * one look, and the show once the window manager has mapped the window
 * (true: the caller says so); else the next look again_ms later. */
bool x11_window_show_again(SDL_Window *window, Uint64 again_ms, Uint64 *next_ms, X11MapWait wait);
/* Calls `keep` once when the connection to the window's X server breaks (the
 * server ended: a logout, a display that went away), before Xlib ends the
 * process as it always does then, so that what the exit keeps is kept. */
void x11_window_on_display_lost(SDL_Window *window, void (*keep)(void));

#endif
