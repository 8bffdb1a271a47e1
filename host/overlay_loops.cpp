// Modal overlay loops of the frame loop. While one runs no guest frame
// runs: the audio device is paused, the overlay-open flag keeps pad buttons
// from dispatching commands, and on closing the buttons still held are
// suppressed until released, so the button that closed the overlay never
// reaches the game.
#include "host/overlay_loops.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/audio_device.h"
#include "host/config.h"
#include "host/host_env.h"
#include "host/host_log.h"
#include "host/ingame_launcher.h"
#include "host/input_keys.h"
#include "host/frame_loop.h"
#include "host/gamepad.h"
#include "host/title_descriptor.h"
#include "host/video_present.h"
#include "platform/platform.h"
#include "play/rewind.h"
#include "play/state_menu.h"
#include "runtime/apu/audio_output.h"
#include "runtime/core/joypad.h"
#include "runtime/core/snes.h"

namespace {

struct OverlaySwitches {
    bool read = false;
    long selftest = -1;
    bool save_only = false;
    bool save_load = false;
    long loadat = -1;
    long launcher = -1;  // INGAME_LAUNCHER_SELFTEST, disarmed once fired
};

struct OverlayState {
    uint32_t suppressed = 0;
    uint64_t epoch_seen = 0;
    OverlaySwitches sw;
} g_ov;

long switch_number(const char *name) {
    const char *v = env_lookup(name);
    return v ? std::strtol(v, nullptr, 10) : -1;
}

void read_switches() {
    OverlaySwitches &s = g_ov.sw;
    if (s.read) return;
    s.read = true;
    s.selftest = switch_number("OVERLAY_SELFTEST");
    s.save_only = env_lookup("OVERLAY_SELFTEST_SAVEONLY") != nullptr;
    s.save_load = env_lookup("OVERLAY_SELFTEST_SAVELOAD") != nullptr;
    s.loadat = switch_number("OVERLAY_SELFTEST_LOADAT");
    s.launcher = switch_number("INGAME_LAUNCHER_SELFTEST");
}

// Freezes the guest for an overlay.
void overlay_begin() {
    gamepad_set_overlay_open(1);
    host_audio_pause(1);
}

// Thaws it: audio resumes from an empty output unless the game is paused,
// held buttons stay suppressed, and the title and the picture forget the
// frames in between.
void overlay_end() {
    gamepad_set_overlay_open(0);
    audio_flush_output();
    host_audio_pause(host_paused());
    g_ov.suppressed |= overlay_player1_buttons();
}

// Player 1's keys press their buttons in the filmstrip as in the browser (A
// commits, B closes), so a key still held as it closes the strip, Return
// among them, stays out of the game until released. Not Left and Right: the
// key handler scrubs with them, and as buttons too they would step twice.
constexpr uint32_t kFilmstripPadKeys = JOY_BUTTON_MASK & ~(JOY_LEFT | JOY_RIGHT);

// The name the overlays' upper-case font gives a key: SDL's name of the
// scancode, with the characters the font lacks spelled out.
std::string key_label(int scancode) {
    static const struct {
        char c;
        const char *word;
    } kSpelled[] = {{'[', "LEFT BRACKET"}, {']', "RIGHT BRACKET"}, {'\\', "BACKSLASH"}, {'`', "GRAVE"},
                    {'^', "CARET"},        {'_', "UNDERSCORE"},     {'{', "LEFT BRACE"},  {'}', "RIGHT BRACE"},
                    {'|', "BAR"},          {'~', "TILDE"}};
    std::string label;
    for (const char *p = SDL_GetScancodeName((SDL_Scancode)scancode); *p; p++) {
        const char *word = nullptr;
        for (const auto &s : kSpelled)
            if (s.c == *p) word = s.word;
        if (word) label += word;
        else label += (char)std::toupper((unsigned char)*p);
    }
    return label;
}

// Player 1's key for the button as a keys line names it; none when the
// button has no key or its key is `named` already, the overlay's own key
// for the action.
std::vector<std::string> player_key(uint16_t button, int named = 0) {
    const int key = keybinds_button_key(1, button);
    const std::string label = key ? key_label(key) : "";
    if (label.empty() || key == named) return {};
    return {label};
}

// One action of a keys line: the player's keys for it, the overlay's own
// key for it (null: none) and the action's word.
struct KeysPiece {
    std::vector<std::string> keys;
    const char *own;
    const char *action;
};

// A long key name as keyboards print it: KP for Keypad, L and R for Left
// and Right before a word (Left alone is the arrow).
std::string key_label_short(const std::string &label) {
    static const struct {
        const char *word, *shortened;
    } kShort[] = {{"KEYPAD ", "KP "}, {"LEFT ", "L "}, {"RIGHT ", "R "}};
    for (const auto &w : kShort)
        if (label.rfind(w.word, 0) == 0) return w.shortened + label.substr(std::strlen(w.word));
    return label;
}

// "KEYS: K OR ENTER SELECT  J OR ESC BACK"; an action no key does is left
// out. A line longer than `width` characters takes the short names, then
// leaves the overlay's own keys unnamed where the player's are named, then
// shortens the longest name, ending it in '.', until it fits.
std::string keys_line(std::vector<KeysPiece> pieces, size_t width) {
    auto compose = [&pieces](bool own_too) {
        std::string line = "KEYS:";
        const char *gap = " ";
        for (const KeysPiece &p : pieces) {
            std::string keys;
            for (const std::string &k : p.keys) keys += (keys.empty() ? "" : " ") + k;
            if (p.own && (own_too || keys.empty())) keys += (keys.empty() ? "" : " OR ") + std::string(p.own);
            if (keys.empty()) continue;
            line += gap + keys + " " + p.action;
            gap = "  ";
        }
        return line;
    };
    std::string line = compose(true);
    if (line.size() <= width) return line;
    for (KeysPiece &p : pieces)
        for (std::string &k : p.keys) k = key_label_short(k);
    line = compose(true);
    if (line.size() <= width) return line;
    for (;;) {
        line = compose(false);
        if (line.size() <= width) return line;
        std::string *longest = nullptr;
        for (KeysPiece &p : pieces)
            for (std::string &k : p.keys)
                if (!longest || k.size() > longest->size()) longest = &k;
        if (!longest || longest->size() <= 2) return line.substr(0, width);
        if (longest->back() == '.') longest->erase(longest->size() - 2, 1);
        else longest->back() = '.';
    }
}

// The filmstrip: the arrows, and player 1's Left and Right keys, scrub;
// Return and A select; Escape and B go back.
std::string filmstrip_keys_line() {
    std::vector<std::string> scrub;
    for (uint16_t button : {(uint16_t)JOY_LEFT, (uint16_t)JOY_RIGHT}) {
        int key = keybinds_button_key(1, button);
        if (key != SDL_SCANCODE_LEFT && key != SDL_SCANCODE_RIGHT)
            for (const std::string &label : player_key(button)) scrub.push_back(label);
    }
    return keys_line({{scrub, "ARROWS", "SCRUB"},
                      {player_key(JOY_A, SDL_SCANCODE_RETURN), "ENTER", "SELECT"},
                      {player_key(JOY_B, SDL_SCANCODE_ESCAPE), "ESC", "BACK"}},
                     REWIND_KEYS_LINE_CHARS);
}

// The browser: player 1's Up and Down move, A loads, X saves, B and Escape
// go back, q selects the quick slot.
std::string browser_keys_line() {
    std::vector<std::string> slot = player_key(JOY_UP);
    for (const std::string &label : player_key(JOY_DOWN)) slot.push_back(label);
    if (keybinds_button_key(1, JOY_UP) == SDL_SCANCODE_UP && keybinds_button_key(1, JOY_DOWN) == SDL_SCANCODE_DOWN)
        slot = {"ARROWS"};
    return keys_line({{slot, nullptr, "SLOT"},
                      {player_key(JOY_A), nullptr, "LOAD"},
                      {player_key(JOY_X), nullptr, "SAVE"},
                      {player_key(JOY_B, SDL_SCANCODE_ESCAPE), "ESC", "BACK"},
                      {{}, "Q", "QUICK"}},
                     STATE_MENU_KEYS_LINE_CHARS);
}

int filmstrip_direction(uint32_t buttons) {
    bool left = buttons & JOY_LEFT, right = buttons & JOY_RIGHT;
    return left == right ? 0 : left ? -1 : 1;
}

}  // namespace

void modal_event_pump(int *running, OverlayKeyHandler handler, uint32_t pad_buttons) {
    SDL_Event ev;
    platform_post_hangup_quit();
    while (SDL_PollEvent(&ev)) {
        if (gamepad_event(&ev)) continue;
        switch (ev.type) {
        case SDL_QUIT:
            *running = 0;
            break;
        case SDL_KEYDOWN: {
            uint16_t command = key_binding_lookup(ev.key.keysym.sym, ev.key.keysym.mod);
            if (command_player_index(command) == 0 && (command_button(command) & pad_buttons))
                command_dispatch(command, 1);
            // Player 1's keybinds.ini keys, as in the game; the next frame
            // refills the word from the keyboard.
            if (uint32_t keys = keybinds_key_buttons(ev.key.keysym.scancode, 1) & pad_buttons)
                input_set_keyboard_word(input_keyboard_word() | keys);
            if (handler) handler(ev.key.keysym.sym, ev.key.repeat != 0);
            break;
        }
        case SDL_KEYUP:
            if (uint16_t command = key_binding_lookup(ev.key.keysym.sym, ev.key.keysym.mod))
                command_dispatch(command, 0);
            if (uint32_t keys = keybinds_key_buttons(ev.key.keysym.scancode, 1))
                input_set_keyboard_word(input_keyboard_word() & ~keys);
            break;
        default:
            break;
        }
    }
}

void rewind_filmstrip_key(int32_t keycode, int repeat) {
    switch (keycode) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE:
        if (!repeat) rewind_commit();
        break;
    case SDLK_ESCAPE:
        if (!repeat) rewind_close();
        break;
    case SDLK_LEFT: rewind_step(-1); break;
    case SDLK_RIGHT: rewind_step(1); break;
    default: {
        // Player 1's Left and Right keys scrub as the arrows do.
        uint16_t buttons = keybinds_key_buttons(SDL_GetScancodeFromKey(keycode), 1);
        if (buttons & JOY_LEFT) rewind_step(-1);
        if (buttons & JOY_RIGHT) rewind_step(1);
        break;
    }
    }
}

void overlay_keys_refresh(void) {
    rewind_set_keys_line(filmstrip_keys_line().c_str());
    state_menu_set_keys_line(browser_keys_line().c_str());
}

// The keyboard word as the last frame left it plus what the modal pump
// dispatched, and player 1's gamepad and stick; keys reach an open overlay
// through its key handler, so the keyboard state is not read again here (an
// arrow would act twice).
uint32_t overlay_player1_buttons(void) {
    uint32_t keyboard = input_keyboard_word();
    return (keyboard | gamepad_buttons12(keyboard)) & JOY_BUTTON_MASK;
}

void overlay_add_suppressed(uint32_t buttons) { g_ov.suppressed |= buttons; }

uint32_t overlay_filter_buttons(uint32_t word) {
    g_ov.suppressed &= word;
    return word & ~g_ov.suppressed;
}

void overlays_start(int rewind_offered) {
    if (rewind_offered) rewind_configure(g_config.RewindEnabled, g_config.RewindDepth, g_config.RewindInterval);
    rewind_init();
    g_ov.epoch_seen = runtime_state_epoch();
    state_menu_set_frame_source(thumbnail_compose);
}

void overlay_epoch_check(void) {
    uint64_t epoch = runtime_state_epoch();
    if (epoch == g_ov.epoch_seen) return;
    audio_flush_output();
    rewind_release();
    rewind_init();
    g_ov.epoch_seen = epoch;
}

void rewind_filmstrip_run(int *running) {
    host_log("rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or Enter "
             "commits)");
    overlay_begin();
    unsigned pumps = 0;
    uint32_t previous = overlay_player1_buttons();
    uint32_t pressed_at = 0, repeated_at = 0;
    while (rewind_is_open() && *running) {
        modal_event_pump(running, rewind_filmstrip_key, kFilmstripPadKeys);
        if (!*running) {
            rewind_close();
            break;
        }
        if (overlay_selftest_pad_step(pumps)) rewind_close();
        uint32_t buttons = overlay_player1_buttons(), now = SDL_GetTicks();
        uint32_t pressed = buttons & ~previous;
        previous = buttons;
        if (pressed & JOY_LEFT) rewind_step(-1);
        if (pressed & JOY_RIGHT) rewind_step(1);
        if (pressed & JOY_A) rewind_commit();
        if (pressed & JOY_B) rewind_close();
        // One held direction repeats after 350 ms, then every 90 ms.
        int direction = filmstrip_direction(buttons);
        if (direction && (pressed & (JOY_LEFT | JOY_RIGHT))) {
            pressed_at = repeated_at = now;
        } else if (direction && now - pressed_at >= 350 && now - repeated_at >= 90) {
            rewind_step(direction);
            repeated_at = now;
        }
        if (rewind_is_open()) overlay_present();
        SDL_Delay(8);
        pumps++;
    }
    overlay_end();
    // The commit's load is the ring's own doing: the loop keeps the ring.
    g_ov.epoch_seen = runtime_state_epoch();
    host_log("rewind filmstrip CLOSED after %u pumps - guest resuming", pumps);
    host_after_state_load();
}

void state_menu_run(int *running) {
    host_log("save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
    overlay_begin();
    unsigned pumps = 0;
    while (state_menu_is_open() && *running) {
        modal_event_pump(running, state_menu_key, JOY_BUTTON_MASK);
        if (!*running) {
            state_menu_close();
            break;
        }
        if (overlay_selftest_pad_step(pumps)) state_menu_close();
        state_menu_input(overlay_player1_buttons(), SDL_GetTicks());
        if (state_menu_is_open()) overlay_present();
        SDL_Delay(8);
        pumps++;
    }
    overlay_end();
    host_log("save-state browser CLOSED after %u pumps - guest resuming", pumps);
    host_after_state_load();
}

int overlay_pass(int *running, const char **exit_reason, uint32_t buttons) {
    const TitleDescriptor *t = host_title();
    if (t && t->ingame_launcher && input_take_request(INPUT_REQUEST_LAUNCHER) && !rewind_is_open() &&
        !state_menu_is_open()) {
        ingame_launcher_run(running, exit_reason);
        return 1;
    }
    if (input_take_request(INPUT_REQUEST_REWIND) && !rewind_is_open() && !state_menu_is_open() && rewind_open()) {
        rewind_filmstrip_run(running);
        return 1;
    }
    state_menu_open_on_gesture(buttons & ~g_ov.suppressed);
    if (input_take_request(INPUT_REQUEST_STATE_MENU)) state_menu_open();
    if (!state_menu_is_open()) return 0;
    state_menu_run(running);
    return 1;
}

void overlay_selftest_loadat(uint32_t frame_number) {
    read_switches();
    if (g_ov.sw.loadat < 0 || frame_number != (uint32_t)g_ov.sw.loadat) return;
    std::fprintf(stderr, "[overlay_selftest] loading the state saved earlier, at frame %ld\n", g_ov.sw.loadat);
    state_menu_open_on_gesture(0);
    state_menu_open_on_gesture(JOY_SELECT | JOY_R);
    uint32_t tick = SDL_GetTicks();
    state_menu_input(JOY_A, tick);
    state_menu_input(0, tick + 1);
    state_menu_close();
    host_after_state_load();
    std::fprintf(stderr, "[overlay_selftest] load issued\n");
}

void overlay_selftest(uint32_t frame_number) {
    read_switches();
    const TitleDescriptor *t = host_title();
    if (g_ov.sw.launcher >= 0 && frame_number == (uint32_t)g_ov.sw.launcher && t && t->ingame_launcher) {
        std::fprintf(stderr, "[ingame_launcher_selftest] opening the launcher at frame %ld\n", g_ov.sw.launcher);
        command_dispatch(kKeys_OpenLauncher, 1);
        g_ov.sw.launcher = -1;
    }

    if (g_ov.sw.selftest < 0 || frame_number != (uint32_t)g_ov.sw.selftest) return;
    std::fprintf(stderr, "[overlay_selftest] opening save-state browser at frame %ld\n", g_ov.sw.selftest);
    state_menu_open_on_gesture(0);
    if (!state_menu_open_on_gesture(JOY_SELECT | JOY_R)) {
        std::fprintf(stderr, "[overlay_selftest] FAILED: gesture did not open it\n");
        return;
    }
    for (int i = 0; i < 30; i++) overlay_present();
    uint32_t tick = SDL_GetTicks();
    if (g_ov.sw.save_only) {
        std::fprintf(stderr, "[overlay_selftest] pad X (save) only\n");
        state_menu_input(JOY_X, tick);
        state_menu_input(0, tick);
    } else if (g_ov.sw.save_load) {
        std::fprintf(stderr, "[overlay_selftest] pad X (save)...\n");
        state_menu_input(JOY_X, tick);
        state_menu_input(0, tick);
        overlay_present();
        std::fprintf(stderr, "[overlay_selftest] pad A (load)...\n");
        state_menu_input(JOY_A, tick);
        state_menu_input(0, tick);
        std::fprintf(stderr, "[overlay_selftest] after load, menu is %s\n", state_menu_is_open() ? "open" : "closed");
    }
    state_menu_close();
    std::fprintf(stderr, "[overlay_selftest] pumped 30 present passes, closed: %s\n",
                 state_menu_is_open() ? "STILL OPEN" : "ok");
    host_after_state_load();
}
