/* A window as the X server has it, for what SDL 2 neither tells nor does:
 * the window's real place and size while SDL counts it fullscreen, whether
 * a window manager holds the screen, placing the window itself, and a show
 * that waits for the window manager within a bound. Xlib is the library
 * SDL's X11 driver loaded; under other video drivers every call answers
 * false. */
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
/* Asks for the window to be mapped and waits at most most_ms (0: one look)
 * for the server to have it mapped, asking again each second: a window
 * manager maps it when it answers, and one that never does would hold
 * SDL's own show, which waits for the map without end. 1 once mapped, 0
 * when the wait gave up, 2 when a quit came first (x11_window_quit_waiting),
 * -1 under another driver or without the library's calls. */
int x11_window_map(SDL_Window *window, int most_ms);
/* Whether a quit is waiting for the caller's event loop: SDL's handlers of
 * SIGTERM and SIGINT (and a hangup raised again as SIGTERM) only note the
 * signal until the next pump, which turns it into a quit event. The map's
 * wait pumps through this each look, so a quit ends the wait and reaches
 * the loop, which ends the run as it always does. */
bool x11_window_quit_waiting(void);
/* Calls `keep` once when the connection to the window's X server breaks (the
 * server ended: a logout, a display that went away), before Xlib ends the
 * process as it always does then, so that what the exit keeps is kept. */
void x11_window_on_display_lost(SDL_Window *window, void (*keep)(void));

#endif
