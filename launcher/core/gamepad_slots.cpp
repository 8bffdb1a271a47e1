// Launcher gamepad slots over SDL 2's game controllers. A pad is opened the
// first frame it is listed while a slot is free and closed the first frame it
// is no longer among the listed rows.
#include "launcher/core/gamepad_slots.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace {

// Keeps up to eight pads open and reads them by SDL instance id. A slot is free exactly when its
// pad is null. launcher_gamepads_refresh does the upkeep: it lists the attached pads, opens new
// ones, switches their gyro, closes those that are gone and stores the rows for
// launcher_gamepads_connected. The queries below work on the open slots, so a pad must have been
// through a refresh before they can see it.
struct Slot {
    uint32_t id;
    SDL_GameController *pad;
    int gyro_enabled;
};
Slot g_slots[8];
LauncherGamepadInfo g_connected[8];
int g_connected_count = 0;

const int kButtons = 26, kAxes = 6, kIdleLimit = 7999;

// Does nothing on a free slot, so it can be run over all of them. Clearing the whole slot is what
// marks it free again.
void close_slot(Slot &s) {
    if (!s.pad) return;
    if (s.gyro_enabled) SDL_GameControllerSetSensorEnabled(s.pad, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerClose(s.pad);
    s = Slot{};
}

Slot *slot_for(uint32_t id) {
    for (Slot &s : g_slots)
        if (s.pad && s.id == id) return &s;
    return nullptr;
}

// Takes the first free slot and leaves the others in place, so a pad keeps its slot number while
// it is open. With all eight taken, nothing is opened.
void open_into_free_slot(int device_index, const LauncherGamepadInfo &row) {
    for (Slot &s : g_slots) {
        if (s.pad) continue;
        s.pad = SDL_GameControllerOpen(device_index);
        // The slot stays free after a failed open, and the next refresh tries the pad again
        // because its id still has no slot.
        if (!s.pad) return;
        s.id = row.id;
        s.gyro_enabled = 0;
        char *mapping = SDL_GameControllerMapping(s.pad);
        std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", row.id,
                     row.name[0] ? row.name : "Gamepad", row.guid[0] ? row.guid : "unknown", mapping ? mapping : "");
        // SDL allocates the mapping text for the caller, who must release it with SDL_free.
        if (mapping) SDL_free(mapping);
        return;
    }
}

}  // namespace

int launcher_gamepads_refresh(LauncherGamepadInfo *rows, int capacity, int gyro_wanted) {
    if (capacity < 1 || !rows) return 0;
    int n = capacity < 8 ? capacity : 8;
    std::memset(rows, 0, sizeof(LauncherGamepadInfo) * (size_t)n);
    int filled = 0;
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count && filled < n; i++) {
        if (!SDL_IsGameController(i)) continue;
        LauncherGamepadInfo &row = rows[filled++];
        // The index i shifts as pads come and go, while the instance id stays with a pad as long
        // as it is attached, so slots are matched by id.
        row.id = (uint32_t)SDL_JoystickGetDeviceInstanceID(i);
        const char *name = SDL_GameControllerNameForIndex(i);
        std::snprintf(row.name, sizeof row.name, "%s", name && *name ? name : "Gamepad");
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), row.guid, sizeof row.guid);
        if (!slot_for(row.id)) open_into_free_slot(i, row);
        Slot *s = slot_for(row.id);
        // A pad without a slot still keeps its row, with no gyro reading.
        if (!s) continue;
        if (gyro_wanted && !s->gyro_enabled) {
            if (SDL_GameControllerHasSensor(s->pad, SDL_SENSOR_GYRO) &&
                SDL_GameControllerSetSensorEnabled(s->pad, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
                s->gyro_enabled = 1;
        }
        if (gyro_wanted && s->gyro_enabled) {
            float data[3];
            if (SDL_GameControllerGetSensorData(s->pad, SDL_SENSOR_GYRO, data, 3) == 0) {
                row.has_gyro = 1;
                row.gyro = data[2];
            }
        } else if (!gyro_wanted && s->gyro_enabled) {
            SDL_GameControllerSetSensorEnabled(s->pad, SDL_SENSOR_GYRO, SDL_FALSE);
            s->gyro_enabled = 0;
        }
    }
    // Runs after the opening pass, so with eight slots full a newly attached pad gets the place of
    // a removed one at the next refresh. A pad left out because the capacity was reached is closed
    // here as well.
    for (Slot &s : g_slots) {
        if (!s.pad) continue;
        bool listed = false;
        for (int r = 0; r < filled; r++)
            if (rows[r].id == s.id) listed = true;
        if (!listed) close_slot(s);
    }
    launcher_gamepads_remember(rows, filled);
    return filled;
}

int launcher_gamepads_connected(const LauncherGamepadInfo **rows) {
    // Lends the stored array itself, whose contents the next refresh replaces.
    if (rows) *rows = g_connected;
    return g_connected_count;
}

void launcher_gamepads_remember(const LauncherGamepadInfo *rows, int count) {
    g_connected_count = rows && count > 0 ? (count > 8 ? 8 : count) : 0;
    for (int i = 0; i < g_connected_count; i++) g_connected[i] = rows[i];
}

void launcher_gamepads_close_all() {
    for (Slot &s : g_slots) close_slot(s);
    g_connected_count = 0;
}

int launcher_gamepad_slot(uint32_t id) {
    for (int i = 0; i < 8; i++)
        if (g_slots[i].pad && g_slots[i].id == id) return i;
    return -1;
}

// An id with no open slot counts as idle. Otherwise one pressed button or one axis beyond the
// limit is enough to say no: 7999 is still idle, 8000 is not, which leaves room for sticks that
// rest off centre.
bool launcher_gamepad_is_idle(uint32_t id) {
    Slot *s = slot_for(id);
    if (!s) return true;
    for (int b = 0; b < kButtons && b < SDL_CONTROLLER_BUTTON_MAX; b++)
        if (SDL_GameControllerGetButton(s->pad, (SDL_GameControllerButton)b)) return false;
    for (int a = 0; a < kAxes; a++) {
        int v = SDL_GameControllerGetAxis(s->pad, (SDL_GameControllerAxis)a);
        if (v < -kIdleLimit || v > kIdleLimit) return false;
    }
    return true;
}

uint32_t launcher_gamepad_button_mask(uint32_t id) {
    Slot *s = slot_for(id);
    if (!s) return 0;
    uint32_t mask = 0;
    // Bit b stands for SDL button b, so buttons 0 and 3 held together give 1 + 8 = 9. The 26
    // buttons fit in 32 bits, and the second bound stops at the buttons this SDL knows.
    for (int b = 0; b < kButtons && b < SDL_CONTROLLER_BUTTON_MAX; b++)
        if (SDL_GameControllerGetButton(s->pad, (SDL_GameControllerButton)b)) mask |= 1u << b;
    return mask;
}

// Pads of the same model can share a GUID; the lowest slot then wins.
bool launcher_gamepad_id_for_guid(const char *guid, uint32_t *id) {
    if (!guid || !*guid) return false;
    for (Slot &s : g_slots) {
        if (!s.pad) continue;
        char text[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(s.pad)), text, sizeof text);
        if (!std::strcmp(text, guid)) {
            if (id) *id = s.id;
            return true;
        }
    }
    return false;
}
