// Modal overlay loops of the frame loop. While one runs no guest frame
// runs: the audio device is paused, the overlay-open flag keeps pad buttons
// from dispatching commands, and on closing the buttons still held are
// suppressed until released, so the button that closed the overlay never
// reaches the game.
#include "host/overlay_loops.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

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

// Player 1's keys press their buttons in the filmstrip as in the browser (x
// and z are A and B), so a key still held as it closes the strip, Return
// among them, stays out of the game until released. Not Left and Right: the
// key handler scrubs with them, and as buttons too they would step twice.
constexpr uint32_t kFilmstripPadKeys = JOY_BUTTON_MASK & ~(JOY_LEFT | JOY_RIGHT);

int filmstrip_direction(uint32_t buttons) {
    bool left = buttons & JOY_LEFT, right = buttons & JOY_RIGHT;
    return left == right ? 0 : left ? -1 : 1;
}

}  // namespace

void modal_event_pump(int *running, OverlayKeyHandler handler, uint32_t pad_buttons) {
    SDL_Event ev;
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
            if (handler) handler(ev.key.keysym.sym, ev.key.repeat != 0);
            break;
        }
        case SDL_KEYUP:
            if (uint16_t command = key_binding_lookup(ev.key.keysym.sym, ev.key.keysym.mod))
                command_dispatch(command, 0);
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
    default: break;
    }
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
