// Binding capture state and the "Map All Bindings" wizard. Every operation
// only moves flags of the model's BindingCapture or stores a code into the
// settings' binding tables; the capture handler decides what to call.
#include "launcher/core/binding_capture.h"

#include <cstring>

#include "base/text.h"
#include "launcher/core/player_input.h"

namespace {

// Holds each rebinding as flags in the model's BindingCapture rather than in objects of its own. A
// start function checks the index and sets the flags, a store function writes the code into the
// table entry those flags select, and a step, cancel or end function clears them. Storing leaves
// the flags set, so the caller has to advance or end the capture afterwards. The wizard is a chain
// of ordinary captures that follows a fixed action order. The hotkey functions at the end read one
// constant table whose row number is also the hotkey's bit in the offered mask.
struct Hotkey {
    const char *name;
    const char *config_key;
    const char *default_label;
};

// The labels without a [KeyMap] value are this title's host defaults.
const Hotkey kHotkeys[LAUNCHER_HOTKEY_COUNT] = {
    {"Fullscreen", "Fullscreen", "Alt+Return"},     {"Reset", "Reset", "Ctrl+R"},
    {"Pause", "Pause", "Shift+P"},                  {"Pause (dimmed)", "PauseDimmed", "P"},
    {"Fast-forward", "Turbo", "Tab"},               {"Window bigger", "WindowBigger", "Ctrl+Up"},
    {"Window smaller", "WindowSmaller", "Ctrl+Down"}, {"Volume up", "VolumeUp", "Keypad +"},
    {"Volume down", "VolumeDown", "Keypad -"},      {"FPS readout", "DisplayPerf", "F"},
    {"Toggle renderer", "ToggleRenderer", "R"},     {"Solar level up", "SolarBrighter", ""},
    {"Solar level down", "SolarDimmer", ""},        {"Resume live solar", "SolarLive", ""},
    {"Rewind", "Rewind", "F12"},                    {"Save states menu", "SaveStateMenu", "F11"},
    {"Open launcher", "OpenLauncher", "Ctrl+L"},    {"Fast-forward toggle", "TurboToggle", "F9"},
};

// PlayStation layout: d-pad, left stick, Cross, Circle, Square, Triangle,
// right stick, L1, L2, R1, R2, Start, Select, L3, R3.
const int kAutomapOrder[LAUNCHER_AUTOMAP_STEPS] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4,
                                                   20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

// Bounds what the profile claims to 0..24: a count of 30 becomes 24, and a negative one becomes 0,
// which makes the start functions refuse each action.
int action_count(const LauncherModel *m) {
    int n = m->profile ? m->profile->button_count : 12;
    return n < 0 ? 0 : n > 24 ? 24 : n;
}

bool is_psx(const LauncherModel *m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"); }

// Where a store lands: the assist entry or the controller player's action.
int32_t *store_target(LauncherModel *m, bool pad) {
    // Null drops the store silently. It comes back when no capture is active, when the code is
    // from the other kind of device than the capture waits for, or when the action is negative.
    BindingCapture &c = m->capture;
    if (!c.active || (c.by_pad != 0) != pad || c.action < 0) return nullptr;
    if (c.assist_mode) {
        // The tables have 8 entries, so the title's own entry count is not enough as a bound.
        if (c.action >= m->assist_binding_count || c.action >= 8) return nullptr;
        return pad ? &m->settings.AssistPadBindings[c.action] : &m->settings.AssistKeyBindings[c.action];
    }
    // The bound below is the button count of this player's port, not the profile count checked at
    // the start, so an action accepted there can still be refused here.
    int player = clamp_int(m->controller_player, 0, 7);
    if (c.action >= launcher_port_button_count(m, player)) return nullptr;
    return pad ? &m->settings.PadBindings[player][c.action] : &m->settings.KeyBindings[player][c.action];
}

// Leaves the assist, hotkey and camera flags alone; launcher_capture_key_slot clears them before
// it calls this.
void start_key(LauncherModel *m, int action) {
    BindingCapture &c = m->capture;
    c.key_slot = 0;
    c.by_pad = 0;
    c.player_mode = 1;
    c.active = 1;
    c.action = action;
}

}  // namespace

GenericAutoMap g_generic_automap = {-1, -1};

// The return value is the same for an accepted and a refused action: without a profile, action 12
// returns 12 and changes nothing. Whether a capture runs has to be read from the model.
int launcher_capture_key_slot(LauncherModel *model, int action, int slot) {
    if (!model) return 0;
    int n = action_count(model);
    if (action < 0 || action >= n) return n;
    BindingCapture &c = model->capture;
    c.assist_mode = 0;
    c.hotkey_active = 0;
    c.camera_active = 0;
    start_key(model, action);
    // Any slot other than 1 counts as slot 0. This has to follow start_key, which resets the slot.
    c.key_slot = slot == 1 ? 1 : 0;
    return n;
}

int launcher_capture_key(LauncherModel *model, int action) { return launcher_capture_key_slot(model, action, 0); }

// Starts a key capture first and then turns it into a pad capture, since start_key sets by_pad to
// 0.
int launcher_capture_pad(LauncherModel *model, int action) {
    if (!model) return 0;
    int n = launcher_capture_key(model, action);
    // A refused action leaves an earlier capture running, now by pad.
    if (model->capture.active) model->capture.by_pad = 1;
    return n;
}

void launcher_capture_assist_binding(LauncherModel *model, int entry, int by_pad) {
    if (!model || entry < 0 || entry >= model->assist_binding_count) return;
    BindingCapture &c = model->capture;
    // Sends the later store to the assist tables instead of the controller player's; a following
    // key capture sets it back to 0.
    c.assist_mode = 1;
    c.hotkey_active = 0;
    c.active = 1;
    c.by_pad = by_pad ? 1 : 0;
    c.action = entry;
    c.key_slot = 0;
}

void launcher_capture_hotkey(LauncherModel *model, int index) {
    if (!model || index < 0 || index >= LAUNCHER_HOTKEY_COUNT) return;
    BindingCapture &c = model->capture;
    // With active at 0, store_target refuses, so a code meant for the hotkey cannot land in a
    // binding table.
    c.active = 0;
    c.camera_active = 0;
    c.hotkey_active = 1;
    c.hotkey_index = index;
}

void launcher_capture_camera_key(LauncherModel *model, int index) {
    if (!model || index < 0 || index >= LAUNCHER_CAMERA_KEYS) return;
    BindingCapture &c = model->capture;
    c.active = 0;
    c.by_pad = 0;
    c.hotkey_active = 0;
    c.camera_active = 1;
    c.camera_index = index;
}

void launcher_automap_start(LauncherModel *model) {
    if (!model || !is_psx(model)) return;
    BindingCapture &c = model->capture;
    c.automap_active = 1;
    c.wait_release = 0;
    c.automap_step = 0;
    // The device is chosen again for each step, so plugging in or losing a gamepad during the run
    // changes what the next step waits for.
    if (launcher_player_has_gamepad(model))
        launcher_capture_pad(model, kAutomapOrder[0]);
    else if (action_count(model) >= 1)
        start_key(model, kAutomapOrder[0]);
}

void launcher_capture_store_key(LauncherModel *model, int code) {
    if (!model) return;
    if (int32_t *slot = store_target(model, false)) *slot = code;
}

void launcher_capture_store_pad(LauncherModel *model, int code) {
    if (!model) return;
    if (int32_t *slot = store_target(model, true)) *slot = code;
}

void launcher_automap_step(LauncherModel *model) {
    if (!model) return;
    BindingCapture &c = model->capture;
    // Leaving step 3 makes the counter 4, and the action asked for next is 16. Leaving step 23
    // makes it 24, past the table, and the run ends below.
    c.automap_step++;
    if (c.automap_step < LAUNCHER_AUTOMAP_STEPS) {
        int action = kAutomapOrder[c.automap_step];
        if (launcher_player_has_gamepad(model)) {
            // Raised for gamepad steps after the first only; launcher_automap_start leaves it 0,
            // since no step came before.
            c.wait_release = 1;
            launcher_capture_pad(model, action);
        } else {
            c.wait_release = 0;
            launcher_capture_key(model, action);
        }
        return;
    }
    c.automap_active = 0;
    c.wait_release = 0;
    c.active = 0;
    c.by_pad = 0;
    c.automap_step = 0;
}

// Codes stored before the cancel stay in the settings; nothing is rolled back. Hotkey and camera
// captures are not touched and have their own end functions.
void launcher_capture_cancel(LauncherModel *model) {
    if (!model) return;
    BindingCapture &c = model->capture;
    c.active = 0;
    c.by_pad = 0;
    c.automap_active = 0;
    c.assist_mode = 0;
    c.wait_release = 0;
    c.automap_step = 0;
}

void launcher_capture_end_hotkey(LauncherModel *model) {
    if (model) model->capture.hotkey_active = 0;
}

void launcher_capture_end_camera(LauncherModel *model) {
    if (model) model->capture.camera_active = 0;
}

bool binding_capture_waiting(const LauncherModel *m) {
    return m && (m->capture.active || m->capture.hotkey_active || m->capture.camera_active);
}

int launcher_encode_pad_button(const LauncherModel *model, int entry, int button) {
    if (button < 0 || button > 31) return 0;
    // The chord entry takes a bit mask offset by 1000: button 4 gives 1000 + 16 = 1016 there, and
    // 5 for other entries.
    if (model && entry == model->assist_chord_entry) return 1000 + (int)(1u << button);
    return button + 1;
}

void launcher_reset_player_bindings(LauncherModel *model, int player) {
    // Without loaded defaults the copy would overwrite the player's bindings with values that are
    // not defaults.
    if (!model || !model->host_manages_bindings || !model->has_default_settings) return;
    int p = clamp_int(player, 0, 7);
    // Copies the player's whole row, so actions beyond the profile's count are reset too.
    std::memcpy(model->settings.KeyBindings[p], model->default_settings.KeyBindings[p], sizeof model->settings.KeyBindings[p]);
    std::memcpy(model->settings.PadBindings[p], model->default_settings.PadBindings[p], sizeof model->settings.PadBindings[p]);
}

void launcher_reset_assist_bindings(LauncherModel *model) {
    if (!model) return;
    std::memcpy(model->settings.AssistKeyBindings, model->assist_default_keys, sizeof model->settings.AssistKeyBindings);
    std::memcpy(model->settings.AssistPadBindings, model->assist_default_pads, sizeof model->settings.AssistPadBindings);
}

const char *launcher_hotkey_action_name(int index) {
    return index >= 0 && index < LAUNCHER_HOTKEY_COUNT ? kHotkeys[index].name : "?";
}

const char *launcher_hotkey_config_key(int index) {
    return index >= 0 && index < LAUNCHER_HOTKEY_COUNT ? kHotkeys[index].config_key : nullptr;
}

// An empty label, as in the solar rows 11 to 13, means no default key; null means the index is out
// of range.
const char *launcher_hotkey_default_label(int index) {
    return index >= 0 && index < LAUNCHER_HOTKEY_COUNT ? kHotkeys[index].default_label : nullptr;
}

uint32_t launcher_hotkeys_offered(const LauncherModel *model) {
    if (!model) return 0;
    // 0x7FF sets bits 0 to 10, Fullscreen to Toggle renderer, for a model without a profile.
    uint32_t mask = model->profile ? model->profile->hotkey_mask : 0x7FFu;
    // 0x3800 is bits 11, 12 and 13, the three solar rows; bit 16 below is Open launcher.
    // Reordering kHotkeys would make these masks offer the wrong rows.
    if (model->solar_offered) mask |= 0x3800u;
    if (model->ingame_launcher_offered) mask |= 1u << 16;
    return mask;
}

int launcher_automap_action(int step) {
    return step >= 0 && step < LAUNCHER_AUTOMAP_STEPS ? kAutomapOrder[step] : -1;
}
