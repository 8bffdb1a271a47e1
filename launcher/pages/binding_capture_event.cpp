// Which input a waiting capture takes: Escape cancels, Backspace unbinds,
// sticks count only from 20000 of 32767 so a resting stick never binds, and
// the PlayStation keeps its d-pad on the direction actions. The result goes
// to the capture stores (host-managed bindings, assist lists) or to the
// controls model (the console's binding files).
#include "launcher/pages/binding_capture_event.h"

#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/core/binding_capture.h"
#include "launcher/core/controls.h"
#include "launcher/core/gamepad_slots.h"

namespace {

// Reaching the value is enough on either side: 19999 is ignored, 20000 and -20000 count.
const int kAxisThreshold = 20000;

// A missing profile or id matches no console, so callers need no null check of their own.
bool is_id(const LauncherModel *m, const char *id) {
    return m->profile && m->profile->id && !std::strcmp(m->profile->id, id);
}

// Zero-based and held to 0 to 7, so it can index the per-player settings: -1 becomes 0 and 9
// becomes 7. The controls functions count from 1, hence the + 1 at their calls.
int player_index(const LauncherModel *m) {
    return m->controller_player < 0 ? 0 : m->controller_player > 7 ? 7 : m->controller_player;
}

// Decides where a binding goes: true for the capture stores, false for the controls model. The
// PlayStation uses the controls model even when the host manages bindings.
bool store_mode(const LauncherModel *m) { return m->host_manages_bindings && !is_id(m, "psx"); }

bool multi_slot(const LauncherModel *m) { return m->profile && m->profile->key_slots > 1; }

// Call it after the binding is stored: it either moves an auto map to its next step or ends the
// capture.
void finish(LauncherModel *m) {
    if (m->capture.automap_active)
        launcher_automap_step(m);
    else
        launcher_capture_cancel(m);
}

// The gamepad whose events a player capture takes.
bool accepts_pad(const LauncherModel *m, uint32_t which) {
    int p = player_index(m);
    // PadIndex counts from 1, with 0 for no choice, so 3 accepts only the pad with id 2.
    if (m->settings.PadIndex[p] != 0) return which == (uint32_t)(m->settings.PadIndex[p] - 1);
    uint32_t id = 0;
    if (m->settings.Source[p] == 2 && m->settings.Guid[p][0] && launcher_gamepad_id_for_guid(m->settings.Guid[p], &id))
        return which == id;
    // Reached when no pad is chosen, or when the saved one cannot be found. Most consoles then
    // take any pad, while these two take none.
    return !is_id(m, "psx") && !is_id(m, "n64");
}

// An n64_type of 0 unbinds: the N64 call then gets -1 as its code, and the others get the 0 the
// caller passes. A key press passes 1.
void set_key_for_player(LauncherModel *m, int code, int n64_type) {
    const BindingCapture &c = m->capture;
    int player = player_index(m) + 1;
    if (multi_slot(m)) {
        if (is_id(m, "n64"))
            controls_set_n64_source(m, player, c.action, c.key_slot, n64_type, n64_type ? code : -1);
        else
            controls_set_key_in_slot(m, player, c.action, c.key_slot, code);
    } else {
        controls_set_key(m, player, c.action, code);
    }
}

// Clears whichever binding is being captured and then ends that capture. The kinds are tested in
// turn, camera and hotkey before player captures, and each clears through the same store that a
// new binding would use.
void unbind(LauncherModel *m) {
    BindingCapture &c = m->capture;
    if (c.camera_active) {
        controls_set_camera_key(m, c.camera_index, 0);
        launcher_capture_end_camera(m);
    } else if (c.hotkey_active) {
        controls_set_hotkey(m, c.hotkey_index, 0, 0);
        launcher_capture_end_hotkey(m);
    } else if (!c.active) {
        return;
    } else if (c.by_pad) {
        if (store_mode(m) || c.assist_mode)
            launcher_capture_store_pad(m, 0);
        else
            controls_set_pad_source(m, player_index(m) + 1, c.action, 0, 0, 0);
        finish(m);
    } else {
        if (store_mode(m) || c.assist_mode)
            launcher_capture_store_key(m, 0);
        else
            set_key_for_player(m, 0, 0);
        finish(m);
    }
}

void assist_pad_event(LauncherModel *m, const SDL_Event &e) {
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        int button = e.cbutton.button;
        uint32_t mask = launcher_gamepad_button_mask((uint32_t)e.cbutton.which);
        // The pressed button is added in case the pad's mask does not show it yet. The range check
        // keeps the shift within 32 bits.
        if (button < 32) mask |= 1u << button;
        // Taking away the lowest set bit leaves something only when two or more are held. Buttons
        // 0 and 4 give mask 17, stored as 1017, which binding_label reads back as a chord.
        if (mask & (mask - 1)) {
            launcher_capture_store_pad(m, 1000 + (int)mask);
            launcher_capture_cancel(m);
            return;
        }
        // Select alone is the first half of a chord: keep waiting.
        if (!std::strcmp(gamepad_button_label(button), "select")) return;
        launcher_capture_store_pad(m, launcher_encode_pad_button(m, m->capture.action, button));
        launcher_capture_cancel(m);
    } else if (e.type == SDL_CONTROLLERAXISMOTION) {
        int v = e.caxis.value;
        if (v > -kAxisThreshold && v < kAxisThreshold) return;
        // Two codes for each axis, the odd one for the positive side: axis 1 gives 102 when
        // negative and 103 when positive.
        launcher_capture_store_pad(m, 100 + 2 * e.caxis.axis + (v > 0 ? 1 : 0));
        launcher_capture_cancel(m);
    }
}

// Takes releases as well as presses, because wait_release can only end once the pad is seen at
// rest.
void player_pad_event(LauncherModel *m, const SDL_Event &e) {
    BindingCapture &c = m->capture;
    bool psx = is_id(m, "psx");
    int player = player_index(m) + 1;
    if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP) {
        if (!accepts_pad(m, (uint32_t)e.cbutton.which)) return;
        // A button still held from before must not bind at once. Events are dropped until the pad
        // is idle, and the one that ends the wait is dropped too, so the binding comes from a
        // later press.
        if (c.wait_release) {
            if (launcher_gamepad_is_idle((uint32_t)e.cbutton.which)) c.wait_release = 0;
            return;
        }
        if (e.type != SDL_CONTROLLERBUTTONDOWN) return;
        int button = e.cbutton.button;
        if (psx) {
            bool dpad = button >= SDL_CONTROLLER_BUTTON_DPAD_UP && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
            // Direction actions 0 to 3 take only their own d-pad button, in SDL's order of up,
            // down, left, right: action 2 accepts left alone. Every other action refuses the
            // d-pad.
            if (c.action >= 0 && c.action <= 3 ? button != SDL_CONTROLLER_BUTTON_DPAD_UP + c.action : dpad) return;
        }
        // Stored as button + 1, because 0 means unbound; button 0 becomes code 1.
        if (store_mode(m))
            launcher_capture_store_pad(m, button + 1);
        else
            controls_set_pad_source(m, player, c.action, 1, button, 0);
        finish(m);
    } else if (e.type == SDL_CONTROLLERAXISMOTION) {
        if (!accepts_pad(m, (uint32_t)e.caxis.which)) return;
        if (c.wait_release) {
            if (launcher_gamepad_is_idle((uint32_t)e.caxis.which)) c.wait_release = 0;
            return;
        }
        int axis = e.caxis.axis, v = e.caxis.value;
        if (v > -kAxisThreshold && v < kAxisThreshold) return;
        // Axes 0 to 3 are the two sticks, which bind only to actions 16 to 23; the triggers, axes
        // 4 and 5, pass for any action.
        if (psx && axis <= 3 && (c.action < 16 || c.action > 23)) return;
        if (store_mode(m))
            launcher_capture_store_pad(m, 100 + 2 * axis + (v >= 0 ? 1 : 0));
        else
            controls_set_pad_source(m, player, c.action, 2, axis, v >= 0 ? 1 : -1);
        finish(m);
    }
}

// ImGui 1.86 keeps a key down until it sees the release; a release the
// capture swallowed would leave that key held, so a finished capture
// releases every key.
void release_held_keys() {
    if (!ImGui::GetCurrentContext()) return;
    ImGuiIO &io = ImGui::GetIO();
    for (bool &down : io.KeysDown) down = false;
}

bool handle_event(LauncherModel *model, const SDL_Event *event);

}  // namespace

// Comparing the waiting state before and after catches every way a capture can end, so no branch
// of handle_event has to release the keys itself.
bool handle_binding_capture_event(LauncherModel *model, const SDL_Event *event) {
    if (!model || !event) return false;
    bool was_waiting = binding_capture_waiting(model);
    bool consumed = handle_event(model, event);
    if (was_waiting && !binding_capture_waiting(model)) release_held_keys();
    return consumed;
}

namespace {

// Once a capture waits, every event is reported as consumed, used or not, so that nothing reaches
// the page behind it. The cancel and unbind keys are tested first, ahead of any branch that could
// bind them.
bool handle_event(LauncherModel *model, const SDL_Event *event) {
    if (!model || !event) return false;
    BindingCapture &c = model->capture;
    if (!binding_capture_waiting(model)) return false;
    const SDL_Event &e = *event;
    bool key_down = e.type == SDL_KEYDOWN;
    if (key_down && e.key.keysym.sym == SDLK_ESCAPE) {
        // All three kinds are ended without asking which one is waiting.
        launcher_capture_cancel(model);
        launcher_capture_end_hotkey(model);
        launcher_capture_end_camera(model);
        // The page never sees this Escape; its auto map reads the flag.
        model->capture_escape_pending = 1;
        return true;
    }
    // Repeats are left out so that holding Backspace during an auto map clears one action and not
    // the ones after it.
    if (key_down && e.key.keysym.sym == SDLK_BACKSPACE && !e.key.repeat) {
        unbind(model);
        return true;
    }
    if (c.camera_active) {
        if (key_down) {
            controls_set_camera_key(model, c.camera_index, e.key.keysym.scancode);
            launcher_capture_end_camera(model);
        }
        return true;
    }
    if (c.active && c.by_pad) {
        // An assist capture without host-managed bindings has no binding
        // file to go to; it uses the assist stores as well.
        if (c.assist_mode)
            assist_pad_event(model, e);
        else
            player_pad_event(model, e);
        return true;
    }
    if (c.active && (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP)) {
        int button = e.button.button;
        // Mouse buttons are stored as 512 + button, above SDL's scancodes, which end at 511: the
        // left button, 1, becomes 513. Only profiles with several key slots accept them.
        if (e.type == SDL_MOUSEBUTTONDOWN && multi_slot(model) && c.player_mode && button >= 1 && button <= 5) {
            controls_set_key_in_slot(model, player_index(model) + 1, c.action, c.key_slot, 512 + button);
            finish(model);
        }
        return true;
    }
    if (!key_down) return true;
    if (!c.active) {
        // Modifiers alone never bind a hotkey, so combinations can be held.
        int sc = e.key.keysym.scancode;
        if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) return true;
        // Hotkeys keep the key symbol with its modifiers, whereas camera and player bindings keep
        // the scancode, the key's physical place.
        controls_set_hotkey(model, c.hotkey_index, e.key.keysym.sym, e.key.keysym.mod);
        launcher_capture_end_hotkey(model);
        return true;
    }
    // During an auto map a held key would otherwise fill the following actions too.
    if (e.key.repeat && c.automap_active) return true;
    int scancode = e.key.keysym.scancode;
    if (store_mode(model) || c.assist_mode)
        launcher_capture_store_key(model, scancode);
    else
        set_key_for_player(model, scancode, 1);
    finish(model);
    return true;
}

}  // namespace

// Never returns null: a button SDL has no name for reads "button". assist_pad_event compares the
// result with "select", so that label cannot change on its own.
const char *gamepad_button_label(int button) {
    const char *name = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)button);
    if (!name || !*name) return "button";
    static const struct {
        const char *from;
        const char *to;
    } kRenames[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"},
                    {"rightshoulder", "r1"}};
    for (const auto &r : kRenames)
        if (!std::strcmp(name, r.from)) return r.to;
    return name;
}

// Turns a stored pad code into text by range: below 1 unbound, 1 to 99 a button plus 1, 100 to 999
// an axis side, and from 1000 a mask of held buttons.
void binding_label(int code, char *out, size_t size) {
    char text[96];
    if (code < 1) {
        std::snprintf(text, sizeof text, "(unbound)");
    } else if (code < 100) {
        std::snprintf(text, sizeof text, "%s", gamepad_button_label(code - 1));
    } else if (code < 1000) {
        // Undoes the axis encoding: 103 gives (103 - 100) / 2 = 1, and being odd it gets "+", so
        // it reads "lefty+".
        const char *axis = SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)((code - 100) / 2));
        std::snprintf(text, sizeof text, "%s%c", axis && *axis ? axis : "axis", (code & 1) ? '+' : '-');
    } else {
        std::string joined;
        // 1017 leaves mask 17, bits 0 and 4, which reads "a + select". A mask of 0 falls back to
        // the unbound text.
        uint32_t mask = (uint32_t)(code - 1000);
        for (int bit = 0; bit < 32; bit++) {
            if (!(mask & (1u << bit))) continue;
            if (!joined.empty()) joined += " + ";
            joined += gamepad_button_label(bit);
        }
        // A long chord is cut to 95 characters, which with the terminator fills the buffer
        // exactly.
        std::snprintf(text, sizeof text, "%.95s", joined.empty() ? "(unbound)" : joined.c_str());
    }
    if (out && size) std::snprintf(out, size, "%s", text);
}
