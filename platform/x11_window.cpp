// A window through Xlib, next to SDL: its real geometry, the screen's window
// manager, a direct place and a bounded map. The functions come from the
// libX11 that SDL's X11 driver has loaded already, so a start under another
// driver loads nothing more.
#include "platform/x11_window.h"

#include <SDL_syswm.h>

#include "platform/platform.h"

namespace {

struct Xlib {
    bool tried = false;
    Status (*get_geometry)(Display *, Drawable, Window *, int *, int *, unsigned *, unsigned *, unsigned *,
                           unsigned *) = nullptr;
    Bool (*translate)(Display *, Window, Window, int, int, int *, int *, Window *) = nullptr;
    Status (*attributes)(Display *, Window, XWindowAttributes *) = nullptr;
    int (*move_resize)(Display *, Window, int, int, unsigned, unsigned) = nullptr;
    int (*map_raised)(Display *, Window) = nullptr;
    int (*flush)(Display *) = nullptr;
    Bool (*check_if_event)(Display *, XEvent *, Bool (*)(Display *, XEvent *, XPointer), XPointer) = nullptr;
    XIOErrorHandler (*set_io_error_handler)(XIOErrorHandler) = nullptr;
} g_x;

// How often a map request nobody answered is made again.
const Uint64 kMapRequestEveryMs = 1000;

// What x11_window_on_display_lost runs, until it has run, and the handler
// it came before (Xlib's own says which connection broke).
void (*g_keep_on_display_lost)(void) = nullptr;
XIOErrorHandler g_io_error_before = nullptr;

template <typename T> void take(void *library, const char *name, T &call) {
    call = reinterpret_cast<T>(SDL_LoadFunction(library, name));
}

// The window's X display and id; false under another driver or without the
// library's calls.
bool x11_of(SDL_Window *window, Display **display, Window *id) {
    if (!window) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    if (!g_x.tried) {
        g_x.tried = true;
        if (void *library = SDL_LoadObject("libX11.so.6")) {
            take(library, "XGetGeometry", g_x.get_geometry);
            take(library, "XTranslateCoordinates", g_x.translate);
            take(library, "XGetWindowAttributes", g_x.attributes);
            take(library, "XMoveResizeWindow", g_x.move_resize);
            take(library, "XMapRaised", g_x.map_raised);
            take(library, "XFlush", g_x.flush);
            take(library, "XCheckIfEvent", g_x.check_if_event);
            take(library, "XSetIOErrorHandler", g_x.set_io_error_handler);
        }
    }
    if (!g_x.get_geometry || !g_x.translate || !g_x.attributes || !g_x.move_resize || !g_x.flush) return false;
    *display = info.info.x11.display;
    *id = info.info.x11.window;
    return *display && *id;
}

// Xlib's handler of a broken connection: whatever it returns, Xlib ends the
// process right after it.
int display_lost(Display *display) {
    void (*keep)(void) = g_keep_on_display_lost;
    g_keep_on_display_lost = nullptr;  // once, should what it runs meet the connection again
    if (keep) keep();
    return g_io_error_before ? g_io_error_before(display) : 0;
}

bool root_of(Display *display, Window id, Window *root) {
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    return g_x.get_geometry(display, id, root, &x, &y, &w, &h, &border, &depth) != 0;
}

}  // namespace

bool x11_window_rect(SDL_Window *window, SDL_Rect *rect) {
    Display *display = nullptr;
    Window id = 0, root = 0, child = 0;
    if (!x11_of(window, &display, &id)) return false;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!g_x.get_geometry(display, id, &root, &x, &y, &w, &h, &border, &depth)) return false;
    if (!g_x.translate(display, id, root, 0, 0, &x, &y, &child)) return false;
    *rect = SDL_Rect{x, y, (int)w, (int)h};
    return true;
}

bool x11_window_manager_present(SDL_Window *window) {
    Display *display = nullptr;
    Window id = 0, root = 0;
    XWindowAttributes screen;
    if (!x11_of(window, &display, &id) || !root_of(display, id, &root) || !g_x.attributes(display, root, &screen))
        return false;
    return (screen.all_event_masks & SubstructureRedirectMask) != 0;
}

bool x11_window_place(SDL_Window *window, const SDL_Rect &rect) {
    Display *display = nullptr;
    Window id = 0;
    if (!x11_of(window, &display, &id) || rect.w < 1 || rect.h < 1) return false;
    g_x.move_resize(display, id, rect.x, rect.y, (unsigned)rect.w, (unsigned)rect.h);
    g_x.flush(display);
    return true;
}

namespace {
Bool is_map_of(Display *, XEvent *event, XPointer window) {
    return event->type == MapNotify && event->xmap.window == *reinterpret_cast<Window *>(window);
}

// Whether a quit is waiting: one the process's quit watch saw (an
// in-game launcher's, whose loop took the quit event already), one queued,
// or, pumping, one SDL's handler of SIGTERM or SIGINT noted, which the pump
// turns into a quit event.
bool quit_came(X11MapWait wait) {
    if (platform_quit_watch_seen()) return true;
    if (wait == X11_MAP_PUMPS) SDL_PumpEvents();
    return SDL_HasEvent(SDL_QUIT) == SDL_TRUE;
}
}  // namespace

int x11_window_map(SDL_Window *window, int most_ms, X11MapWait wait) {
    Display *display = nullptr;
    Window id = 0;
    if (!x11_of(window, &display, &id) || !g_x.map_raised) return -1;
    // A window manager that is still starting may lose the request (openbox
    // did, stopped in its start): it is made again each second. The map
    // state is asked of the server, round trip by round trip.
    const Uint64 give_up = SDL_GetTicks64() + (Uint64)most_ms;
    Uint64 next_request = 0;
    for (;;) {
        const Uint64 now = SDL_GetTicks64();
        if (now >= next_request) {
            g_x.map_raised(display, id);
            g_x.flush(display);
            next_request = now + kMapRequestEveryMs;
        }
        XWindowAttributes attributes;
        if (g_x.attributes(display, id, &attributes) && attributes.map_state != IsUnmapped) {
            // The map's own event came before the answer, so Xlib holds it
            // now. SDL's show takes it out of the queue: read later it
            // would say the window was restored, and undo a maximise made
            // since.
            XEvent map;
            if (wait == X11_MAP_AS_SDL_SHOW && g_x.check_if_event)
                g_x.check_if_event(display, &map, is_map_of, reinterpret_cast<XPointer>(&id));
            return 1;
        }
        if (now >= give_up) return 0;
        if (quit_came(wait)) return 2;
        SDL_Delay(10);
    }
}

int x11_window_show(SDL_Window *window, int wait_ms, Uint64 again_ms, Uint64 *next_ms, X11MapWait wait) {
    *next_ms = 0;
    const int mapped = x11_window_map(window, wait_ms, wait);
    if (mapped == 0 || mapped == 2) {
        *next_ms = SDL_GetTicks64() + again_ms;
        return mapped;
    }
    SDL_ShowWindow(window);
    return 1;
}

bool x11_window_show_again(SDL_Window *window, Uint64 again_ms, Uint64 *next_ms, X11MapWait wait) {
    const Uint64 now = SDL_GetTicks64();
    if (!window || !*next_ms || now < *next_ms) return false;
    if (x11_window_map(window, 0, wait) != 1) {
        *next_ms = now + again_ms;
        return false;
    }
    *next_ms = 0;
    SDL_ShowWindow(window);
    return true;
}

void x11_window_on_display_lost(SDL_Window *window, void (*keep)(void)) {
    Display *display = nullptr;
    Window id = 0;
    if (!x11_of(window, &display, &id) || !g_x.set_io_error_handler) return;
    g_keep_on_display_lost = keep;
    const XIOErrorHandler before = g_x.set_io_error_handler(display_lost);
    if (before != display_lost) g_io_error_before = before;
}
