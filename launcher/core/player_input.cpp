// Player sources, gamepad identities, port types, mouse options and the
// multitap. The descriptor's controller-type flags gate the port types:
// controller_type_choice offers them, per_port_controller_types lets the
// profile's list (or the two fixed types) decide per port.
#include "launcher/core/player_input.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "launcher/core/gamepad_slots.h"

namespace {

bool is_psx(const LauncherModel *m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"); }

// Both flags are needed before a port type may change: the sync and the setter below return early
// if either is off.
bool port_types_on(const LauncherModel *m) { return m->controller_type_choice && m->per_port_controller_types; }

bool has_type_list(const LauncherModel *m) {
    return m->profile && m->profile->controller_types && m->profile->controller_type_count > 0;
}

}  // namespace

// Without a profile list the type follows the source: keyboard (1) stores type 2, gamepad (2)
// stores type 1, and no source leaves the last type in place. A profile's own list switches this
// off, because the stored value is then matched against that list's type_id, where 1 and 2 need
// not mean the same.
void launcher_sync_port_type(LauncherModel *model, int player) {
    if (!model || !port_types_on(model) || has_type_list(model)) return;
    int p = clamp_int(player, 0, 7);
    if (model->settings.Source[p] == 1) model->settings.PortDeviceType[p] = 2;
    else if (model->settings.Source[p] == 2) model->settings.PortDeviceType[p] = 1;
}

void launcher_assign_player_device(LauncherModel *model, int player, int source, int instance_id, const char *name,
                                   const char *guid) {
    if (!model) return;
    int p = clamp_int(player, 0, 7);
    // An out-of-range source is clamped rather than refused, so 5 is taken as a gamepad and -1 as
    // none.
    int s = clamp_int(source, 0, 2);
    LauncherSettings &set = model->settings;
    set.Source[p] = s;
    if (s == 2) {
        model->pad_instance[p] = instance_id;
        // Stored one higher than the instance id, so that 0 can mean no chosen pad: instance 0
        // becomes 1. The status label adds the same 1 when it compares.
        set.PadIndex[p] = instance_id + 1;
        // The fallback "Gamepad" doubles as a placeholder: the source label does not count it as a
        // real name and prefers the GUID over it.
        std::snprintf(model->pad_name[p], sizeof model->pad_name[p], "%s", name ? name : "Gamepad");
        std::snprintf(set.Guid[p], sizeof set.Guid[p], "%s", guid ? guid : "");
    } else {
        model->pad_instance[p] = 0;
        set.PadIndex[p] = 0;
        model->pad_name[p][0] = 0;
        set.Guid[p][0] = 0;
    }
    // Has to come after Source is stored, since the sync reads it from the settings.
    launcher_sync_port_type(model, p);
}

void launcher_set_port_type(LauncherModel *model, int port, int type) {
    if (!model || !port_types_on(model)) return;
    int p = clamp_int(port, 0, 1);
    // With a profile list only a type_id from that list is accepted; any other leaves the port as
    // it was.
    if (has_type_list(model)) {
        for (int i = 0; i < model->profile->controller_type_count; i++)
            if (model->profile->controller_types[i].type_id == type) {
                model->settings.PortDeviceType[p] = type;
                return;
            }
        return;
    }
    // A keyboard port takes only type 2, the one the sync gives it. This tests the raw value, so 3
    // is ignored here, while a gamepad port would clamp it to 2.
    if (model->settings.Source[p] == 1 && type != 2) return;
    int t = clamp_int(type, 0, 2);
    // Type 0 is never stored by this path: 0 and negatives end up as 1, anything above 2 as 2.
    model->settings.PortDeviceType[p] = t == 0 ? 1 : t;
}

// Starts from 12 without a profile, else from the profile's own count, which a list entry matching
// the port's stored type replaces. A stored type missing from the list therefore keeps the
// profile's count.
int launcher_port_button_count(const LauncherModel *model, int port) {
    int n = 12;
    if (model && model->profile) {
        n = model->profile->button_count;
        int p = clamp_int(port, 0, 1);
        if (has_type_list(model))
            for (int i = 0; i < model->profile->controller_type_count; i++)
                if (model->profile->controller_types[i].type_id == model->settings.PortDeviceType[p])
                    n = model->profile->controller_types[i].button_count;
    }
    return clamp_int(n, 0, 24);
}

// Clears player 0's gamepad identity just as assigning a keyboard does, so no old pad name or GUID
// lingers, then records whether the mouse plays too.
void launcher_assign_keyboard_mouse(LauncherModel *model, int with_mouse) {
    if (!model || !model->mouse_play_offered) return;
    model->settings.Source[0] = 1;
    model->pad_instance[0] = 0;
    model->settings.PadIndex[0] = 0;
    model->pad_name[0][0] = 0;
    model->settings.Guid[0][0] = 0;
    launcher_sync_port_type(model, 0);
    model->settings.KeyboardMouse = with_mouse ? 1 : 0;
}

// The result is a literal or points into the model's own buffers, so callers must not free it, and
// a later assignment can change the text.
const char *launcher_player_source_label(const LauncherModel *model, int player) {
    if (!model) return "None";
    int p = clamp_int(player, 0, 7);
    int source = model->settings.Source[p];
    if (source == 2) {
        if (model->pad_name[p][0] && std::strcmp(model->pad_name[p], "Gamepad")) return model->pad_name[p];
        if (model->settings.Guid[p][0]) return model->settings.Guid[p];
        return "Gamepad";
    }
    if (source == 1 && p == 0 && model->mouse_play_offered)
        return model->settings.KeyboardMouse ? "Keyboard + Mouse" : "Keyboard";
    if (source == 1) return "Keyboard";
    return source > 2 ? "Gamepad" : "None";
}

const char *launcher_player_status_label(const LauncherModel *model, int player) {
    // A null model reads as source 0 and returns on the next line, which is why the code below can
    // use the model unchecked.
    int source = model ? model->settings.Source[clamp_int(player, 0, 7)] : 0;
    if (source == 0) return "not assigned";
    if (source != 2) return "connected";
    int p = clamp_int(player, 0, 7);
    const LauncherGamepadInfo *rows = nullptr;
    int count = launcher_gamepads_connected(&rows);
    for (int i = 0; i < count; i++) {
        // The GUID decides alone when there is one; PadIndex counts only without it, where 3
        // matches the row with id 2. With no rows even the any-pad case ends as not connected.
        bool match = model->settings.Guid[p][0]       ? !std::strcmp(rows[i].guid, model->settings.Guid[p])
                     : model->settings.PadIndex[p] > 0 ? rows[i].id + 1 == (uint32_t)model->settings.PadIndex[p]
                                                       : true;
        if (match) return "connected";
    }
    return "not connected";
}

int launcher_player_has_gamepad(const LauncherModel *model) {
    if (!model) return 0;
    int p = clamp_int(model->controller_player, 0, 7);
    return model->settings.Source[p] == 2 && model->settings.Guid[p][0];
}

void launcher_set_player_deadzone(LauncherModel *model, int player, int percent) {
    if (model) model->settings.Deadzone[clamp_int(player, 0, 7)] = clamp_int(percent, 0, 100);
}

void launcher_set_mouse_button_binding(LauncherModel *model, int button, int action) {
    // A wrong button is dropped, not clamped as player numbers are, so it cannot overwrite another
    // button's action.
    if (!model || button < 0 || button > 2) return;
    model->settings.MouseButtonAction[button] = action < 0 ? -1 : action;
}

// Returns the value after limiting it to 0.01..0.5, even without a model, so the caller can show
// what was really stored.
float launcher_set_mouse_sensitivity(LauncherModel *model, float value) {
    float v = value < 0.01f ? 0.01f : value > 0.5f ? 0.5f : value;
    if (model) model->settings.MouseSensitivity = v;
    return v;
}

void launcher_toggle_mouse_invert_x(LauncherModel *model) {
    if (model) model->settings.MouseInvertX = !model->settings.MouseInvertX;
}

void launcher_toggle_mouse_invert_y(LauncherModel *model) {
    if (model) model->settings.MouseInvertY = !model->settings.MouseInvertY;
}

int launcher_has_multitap(const LauncherModel *model) { return model && model->player_count > 2 && is_psx(model); }

// The saved flag counts only where the multitap is offered; one left set under another system has
// no effect.
int launcher_multitap_enabled(const LauncherModel *model) {
    return launcher_has_multitap(model) && model->settings.Multitap;
}

int launcher_has_multitap_analog(const LauncherModel *model) {
    return model && model->player_count > 2 && is_psx(model) &&
           !(!model->per_port_controller_types && model->multitap_mode == 2);
}

int launcher_multitap_analog_enabled(const LauncherModel *model) {
    return launcher_has_multitap_analog(model) && model->settings.MultitapAnalog;
}

void launcher_toggle_multitap(LauncherModel *model) {
    if (!model || !is_psx(model) || model->player_count < 3) return;
    model->settings.Multitap = !model->settings.Multitap;
    int active = model->player_count > 8 ? 8 : model->player_count;
    // Counted after the flip: switching off leaves two players, so a controller page on player
    // index 4 moves to index 1. Switching on leaves the selection alone unless it lies past the
    // last player.
    if (!model->settings.Multitap && active > 2) active = 2;
    if (model->controller_player >= active) model->controller_player = active - 1 < 0 ? 0 : active - 1;
}

void launcher_toggle_multitap_analog(LauncherModel *model) {
    if (launcher_has_multitap_analog(model)) model->settings.MultitapAnalog = !model->settings.MultitapAnalog;
}

// With five players on psx this gives 2 while the multitap is off and 5 while it is on; other
// systems get their count limited to 1..8.
int launcher_active_player_count(const LauncherModel *model) {
    if (!model) return 1;
    int n = clamp_int(model->player_count, 1, 8);
    if (is_psx(model) && n > 2 && !model->settings.Multitap) return 2;
    return n;
}
