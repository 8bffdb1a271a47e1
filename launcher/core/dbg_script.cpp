// Debug script commands. Synthetic events carry a zero timestamp and go
// through SDL's queue, so the launcher reads them next frame exactly like
// real input; gamepad events name kDbgPadInstance.
// The counters only move forward: a finished script quits any later run.
#include "launcher/core/dbg_script.h"

#include "launcher/core/binding_capture.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace {

// Holds the script's one buffer and its position. The entries of commands point into text, so text
// must stay in place and unchanged once dbg_script_load has split it.
struct ScriptState {
    char text[2048];
    const char *commands[64];
    int count = 0;
    int next = 0;
    // Counts step calls still to skip, not milliseconds.
    int wait = 0;
    bool holding = false;  // a test build's command holds the script at the next one
    bool active = false;
    bool loaded = false;
    char last_text[256];
} g_script;

// Kept outside g_script, so dbg_script_reset_for_test leaves the registered handler in place.
DbgTestCommand g_test_commands = nullptr;

bool starts(const char *cmd, const char *prefix) { return !std::strncmp(cmd, prefix, std::strlen(prefix)); }

Uint32 window_id(PlatformWindow *w) { return w && w->window ? SDL_GetWindowID(w->window) : 0; }

struct View {
    const char *name;
    int page;
};
// dbg_script_view_name indexes this table by position, which is not the page number: index 3 is
// "assist_tools", page 5.
const View kViews[] = {{"dashboard", 0}, {"settings", 1},     {"controller", 2}, {"assist_tools", 5},
                       {"credits", 6},   {"netplay_mode", 8}, {"netplay", 3},    {"lobby", 7}};

// A name that is not in kViews leaves the page as it is, without a message.
void switch_view(LauncherModel *model, const char *name) {
    for (const View &v : kViews)
        if (!std::strcmp(name, v.name)) {
            if (v.page == 3) model->lobby_browsing = 0;
            launcher_set_page(model, v.page);
            return;
        }
}

// The pointer move is queued ahead of the press, so the launcher sees the position before the
// button. Press and release share one event struct, so the release keeps the same window, button
// and coordinates.
void push_click(PlatformWindow *w, float x, float y) {
    dbg_push_pointer_move(w, x, y);
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = window_id(w);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 1;
    e.button.x = (int)x;
    e.button.y = (int)y;
    SDL_PushEvent(&e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

// The kept copy ends on a whole character. SDL 2's text event holds 31
// bytes and a terminator, so the copy goes out as several events, each
// ending on a whole UTF-8 character, as SDL itself cuts long typed texts.
void push_text(PlatformWindow *w, const char *text) {
    size_t kept = std::strlen(text);
    if (kept >= sizeof g_script.last_text) kept = utf8_cut_length(text, sizeof g_script.last_text - 1);
    std::memcpy(g_script.last_text, text, kept);
    g_script.last_text[kept] = 0;
    const char *rest = g_script.last_text;
    size_t left = kept;
    while (left > 0) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window_id(w);
        // The strict comparison leaves a byte for the terminator: 31 bytes go out whole, while 40
        // ASCII bytes go out as 31 and then 9.
        size_t n = left < sizeof e.text.text ? left : utf8_cut_length(rest, sizeof e.text.text - 1);
        std::memcpy(e.text.text, rest, n);
        e.text.text[n] = 0;
        SDL_PushEvent(&e);
        rest += n;
        left -= n;
    }
}

// Names the commands that can run while there is no model. Others, unknown names included, stay at
// the head of the script until a step brings a model.
bool window_command(const char *cmd) {
    return starts(cmd, "size:") || starts(cmd, "click:") || starts(cmd, "key:") || starts(cmd, "text:") ||
           starts(cmd, "wait:") || starts(cmd, "shot:") || !std::strcmp(cmd, "quit");
}

// A command of the test build's set runs with or without a model; one that
// holds the script is asked again on the next frames until it lets go.
bool test_command_ran(PlatformWindow *w, const char *cmd) {
    bool hold = false;
    // The handler is told whether it already holds the script, so it can tell a repeated call from
    // the first. When it declines, the command falls through to the built-in ones.
    if (!g_test_commands || !g_test_commands(w, cmd, g_script.holding, &hold)) return false;
    g_script.holding = hold;
    if (!hold) g_script.next++;
    return true;
}

// Runs one command; true for "quit".
bool run_command(PlatformWindow *w, LauncherModel *model, const char *cmd) {
    int a = 0, b = 0;
    float x = 0, y = 0;
    if (starts(cmd, "view:")) {
        switch_view(model, cmd + 5);
    } else if (starts(cmd, "player:")) {
        int n = std::atoi(cmd + 7);
        // Clamped to 0..7, so "player:12" selects 7; text that is not a number gives 0.
        model->controller_player = n < 0 ? 0 : n > 7 ? 7 : n;
    } else if (starts(cmd, "capbtn:")) {
        launcher_capture_key(model, std::atoi(cmd + 7));
    } else if (starts(cmd, "cappad:")) {
        launcher_capture_pad(model, std::atoi(cmd + 7));
    } else if (starts(cmd, "caphk:")) {
        launcher_capture_hotkey(model, std::atoi(cmd + 6));
    } else if (starts(cmd, "padbutton:")) {
        int n = std::atoi(cmd + 10);
        // Checked before the cast to Uint8, which would otherwise wrap a large number onto a
        // different button.
        if (n >= 0 && n <= 31) {
            SDL_Event e{};
            e.type = SDL_CONTROLLERBUTTONDOWN;
            e.cbutton.which = kDbgPadInstance;
            e.cbutton.button = (Uint8)n;
            e.cbutton.state = SDL_PRESSED;
            SDL_PushEvent(&e);
            e.type = SDL_CONTROLLERBUTTONUP;
            e.cbutton.state = SDL_RELEASED;
            SDL_PushEvent(&e);
        }
    } else if (starts(cmd, "padaxis:")) {
        // Sends a single motion with no return to centre: after "padaxis:0,32767" the script needs
        // "padaxis:0,0" to release the axis.
        if (std::sscanf(cmd + 8, "%d,%d", &a, &b) == 2 && a >= 0 && a <= 5 && b >= -32768 && b <= 32767) {
            SDL_Event e{};
            e.type = SDL_CONTROLLERAXISMOTION;
            e.caxis.which = kDbgPadInstance;
            e.caxis.axis = (Uint8)a;
            e.caxis.value = (Sint16)b;
            SDL_PushEvent(&e);
        }
    } else if (starts(cmd, "size:")) {
        if (std::sscanf(cmd + 5, "%dx%d", &a, &b) == 2 && a > 0 && b > 0 && w->window) {
            SDL_SetWindowSize(w->window, a, b);
            platform_update_scale(w);
        }
    } else if (starts(cmd, "click:")) {
        if (std::sscanf(cmd + 6, "%f,%f", &x, &y) == 2) push_click(w, x, y);
    } else if (starts(cmd, "key:")) {
        const char *name = cmd + 4;
        SDL_Keycode key = !std::strcmp(name, "escape") ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
        if (key == SDLK_UNKNOWN)
            std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        else
            dbg_push_key(w, key);
    } else if (starts(cmd, "text:")) {
        push_text(w, cmd + 5);
    } else if (starts(cmd, "wait:")) {
        // After "wait:3" the next three steps count down and the fourth runs the following
        // command. Zero or a negative number adds no delay.
        g_script.wait = std::atoi(cmd + 5);
    } else if (starts(cmd, "shot:")) {
        dbg_screenshot_png(cmd + 5, w->pixel_width, w->pixel_height);
    } else if (!std::strcmp(cmd, "quit")) {
        return true;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    }
    return false;
}

// Runs at most one command per call and returns true when the launcher should quit, either on
// "quit" or once the commands have run out.
bool step(PlatformWindow *w, LauncherModel *model) {
    // A pending requested_action pauses the whole script, the wait countdown included, until the
    // model clears it.
    if (!g_script.active || (model && model->requested_action)) return false;
    if (g_script.wait > 0) {
        g_script.wait--;
        return false;
    }
    if (g_script.next >= g_script.count) return true;
    const char *cmd = g_script.commands[g_script.next];
    if (test_command_ran(w, cmd)) return false;
    if (!model && !window_command(cmd)) return false;
    g_script.next++;
    return run_command(w, model, cmd);
}

}  // namespace

void dbg_script_load() {
    // The flag is set once a non-empty script is found, so a call that finds the variable unset or
    // empty does not block a later one.
    if (g_script.loaded) return;  // the script runs once per process
    const char *env = std::getenv("QZL_SCRIPT");
    if (!env || !*env) return;
    g_script.loaded = true;
    // Text beyond 2047 bytes is cut off, which can shorten the last command.
    std::snprintf(g_script.text, sizeof g_script.text, "%s", env);
    g_script.count = 0;
    char *cursor = g_script.text;
    while (cursor && g_script.count < 64) {
        char *end = std::strchr(cursor, ';');
        // Splits in place, so a "text:" command cannot contain a semicolon. Leading blanks are
        // skipped but trailing ones stay: "view:lobby ;quit" looks up "lobby " and finds no view.
        if (end) *end = 0;
        while (*cursor == ' ' || *cursor == '\t') cursor++;
        if (*cursor) g_script.commands[g_script.count++] = cursor;
        cursor = end ? end + 1 : nullptr;
    }
    // A script of nothing but separators stays inactive, so step returns false instead of quitting
    // at once.
    g_script.active = g_script.count > 0;
    if (g_script.active) std::fprintf(stderr, "[dbg] script: %d commands\n", g_script.count);
}

bool dbg_script_step(PlatformWindow *window, LauncherModel *model) { return step(window, model); }

// Stays true after the last command has run, until the state is reset.
bool dbg_script_running() { return g_script.active; }

bool dbg_script_step_window(PlatformWindow *window) { return step(window, nullptr); }

void dbg_script_set_test_commands(DbgTestCommand run) { g_test_commands = run; }

// Moves the real cursor too, so code that polls the mouse agrees with the queued event. Fractions
// are dropped: 10.9 becomes 10.
void dbg_push_pointer_move(PlatformWindow *w, float x, float y) {
    if (w->window) SDL_WarpMouseInWindow(w->window, (int)x, (int)y);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id(w);
    e.motion.x = (int)x;
    e.motion.y = (int)y;
    SDL_PushEvent(&e);
}

void dbg_push_key(PlatformWindow *w, int key_code) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window_id(w);
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key_code;
    // The scancode comes from the current keyboard layout, so listeners reading either field see
    // the same key. The modifier field stays zero.
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key_code);
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

bool dbg_screenshot_png(const char *path, int width, int height) {
    if (platform_screenshot_png(path, width, height)) {
        std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
        return true;
    }
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return false;
}

// Also clears loaded, so the next dbg_script_load reads the environment again.
void dbg_script_reset_for_test() { g_script = ScriptState{}; }

// Returns null outside the table, so a caller can count up from 0 until it gets null.
const char *dbg_script_view_name(int index) {
    return index >= 0 && index < (int)(sizeof kViews / sizeof kViews[0]) ? kViews[index].name : nullptr;
}
