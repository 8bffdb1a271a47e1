// Connected pads: SDL's gamepads and raw joysticks assigned to the eight
// player slots, their events turned into pad words and commands, and the
// self-test pad, a virtual gamepad that a developer switch presses. The
// binding table and the gesture texts are in pad_bindings.cpp.
#include "host/gamepad.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/host_env.h"
#include "host/input_keys.h"
#include "host/key_map.h"
#include "runtime/core/joypad.h"

namespace {

// SDL events enter through gamepad_event, which finds the player slot by joystick instance id and
// hands buttons and axes to gamepad_button and gamepad_axis. A press is looked up in the binding
// table once, and the command found either sets a bit in a pad word or is dispatched as a host
// command. Stick directions stay in the slot and join the button bits only when a word is read.
// Everything lives in g_pads, including the self-test pad, whose virtual presses return through
// SDL and so take the same path as a real pad's.
constexpr uint32_t kDpadBits = JOY_UP | JOY_DOWN | JOY_LEFT | JOY_RIGHT;

struct SelfTestPad {
    SDL_Joystick *joystick = nullptr;
    int32_t instance = -1;
    long trigger_frame = -1;  // N of OVERLAY_SELFTEST_PAD
    int mode = 0;             // 0 none, 1 save-state browser, 2 rewind filmstrip
    uint8_t opened = 0;       // bit 0 browser, bit 1 filmstrip
    bool failed = false;
    uint32_t last_frame = 0;
};

struct Pads {
    GamepadSlot slots[8];
    // Holds instance id + 1, so 0 can mean "no choice" while instance 0 stays a usable id.
    int32_t preferred[8] = {};
    uint32_t word = 0;        // pads 1 and 2
    uint16_t words[6] = {};   // pads 3 to 8
    bool overlay_open = false;
    SelfTestPad selftest;
    Pads() {
        for (GamepadSlot &s : slots) {
            std::memset(&s, 0, sizeof s);
            s.instance = -1;
        }
    }
} g_pads;

void clear_slot(GamepadSlot &s) {
    // Zeroing alone would leave instance 0, which is a valid SDL id, so the free mark -1 has to be
    // set after the memset.
    std::memset(&s, 0, sizeof s);
    s.instance = -1;
}

GamepadSlot *slot_for_instance(int32_t instance) {
    // The s.instance >= 0 test keeps a lookup of -1 from matching a free slot.
    for (GamepadSlot &s : g_pads.slots)
        if (s.instance >= 0 && s.instance == instance) return &s;
    return nullptr;
}

int player_count() {
    const int n = config_player_count();
    // Clamped to 2..8: a configured 0 gives 2, and 12 gives 8, the size of the slot array.
    return n < 2 ? 2 : n > 8 ? 8 : n;
}

bool instance_connected(int32_t instance) {
    for (int i = 0, n = SDL_NumJoysticks(); i < n; i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) return true;
    return false;
}

// A player is reserved for another pad when the launcher chose a pad for it
// that is connected now.
bool slot_reserved(int player, int32_t instance) {
    int32_t preferred = g_pads.preferred[player];
    // Subtracting 1 turns the stored value back into an instance id. With preferred 4, a pad with
    // instance 5 is held off only while instance 3 is connected; once that pad is gone the player
    // is open to others.
    return preferred != 0 && preferred != instance + 1 && instance_connected(preferred - 1);
}

bool slot_takes(int player, int32_t instance) {
    // The range test comes first because gamepad_open passes SDL's reported player index, which is
    // -1 when the pad has none.
    return player >= 0 && player < player_count() && g_config.EnableGamepad[player] &&
           g_pads.slots[player].instance < 0 && !slot_reserved(player, instance);
}

// While the virtual pad is attached, other pads are refused a slot, so real input cannot mix into
// the test.
bool foreign_while_selftest(int32_t instance) {
    return g_pads.selftest.joystick && instance != g_pads.selftest.instance;
}

void set_word_bit(uint16_t command, int pressed) {
    // The player comes from the command and not from the pad's slot, so a binding can drive
    // another player's word. Callers must have checked that the index is not negative, since it is
    // used as a shift count below.
    int player = command_player_index(command);
    uint16_t bit = command_button(command);
    if (player < 2) {
        // Twelve bits per player: bit 0x008 of player index 1 becomes 0x8000.
        uint32_t mask = (uint32_t)bit << (12 * player);
        g_pads.word = pressed ? g_pads.word | mask : g_pads.word & ~mask;
    } else {
        uint16_t &w = g_pads.words[player - 2];
        w = pressed ? (uint16_t)(w | bit) : (uint16_t)(w & ~bit);
    }
}

// A removed pad lets go of everything it held, then frees its slot.
void release_slot(GamepadSlot &s) {
    // Releases go through gamepad_button so that pad-word bits are cleared and commands see their
    // release. This must happen before clear_slot wipes the held mask and the stored commands.
    for (int code = 0; code < PAD_CODE_COUNT; code++)
        if ((s.held & (1u << code)) && s.command[code]) gamepad_button(s.player, code, 0);
    if (s.raw && s.raw_joystick) SDL_JoystickClose(static_cast<SDL_Joystick *>(s.raw_joystick));
    clear_slot(s);
}

void close_all() {
    // Handles are closed by kind: a raw slot keeps its own SDL_Joystick pointer, while a gamepad's
    // handle is fetched from SDL by instance id. The words are then zeroed in one go.
    for (GamepadSlot &s : g_pads.slots) {
        if (s.instance < 0) continue;
        if (s.raw && s.raw_joystick) SDL_JoystickClose(static_cast<SDL_Joystick *>(s.raw_joystick));
        else if (SDL_GameController *gc = SDL_GameControllerFromInstanceID(s.instance)) SDL_GameControllerClose(gc);
        clear_slot(s);
    }
    g_pads.word = 0;
    std::memset(g_pads.words, 0, sizeof g_pads.words);
}

// Does nothing without an attached pad. SDL applies the new state at its next joystick update, so
// the press reaches gamepad_event later and not during this call.
void selftest_set(int code, int pressed) {
    if (g_pads.selftest.joystick) SDL_JoystickSetVirtualButton(g_pads.selftest.joystick, code, (Uint8)pressed);
}

}  // namespace

// ---------------------------------------------------------------- slots

void gamepads_reset(void) {
    // Slots are forgotten without closing SDL handles, so call this only while none are open. The
    // launcher's choices and the self-test state are kept.
    for (GamepadSlot &s : g_pads.slots) clear_slot(s);
    g_pads.word = 0;
    std::memset(g_pads.words, 0, sizeof g_pads.words);
}

const GamepadSlot *gamepad_slot(int player) { return player >= 0 && player < 8 ? &g_pads.slots[player] : nullptr; }

void gamepad_set_preferred(int player, int32_t pad) {
    // Only later assignments read this; a pad already in a slot stays there until gamepads_reopen.
    if (player >= 0 && player < 8) g_pads.preferred[player] = pad < 0 ? 0 : pad;
}

void gamepad_open(int device_index) {
    if (!SDL_IsGameController(device_index)) {
        joystick_open_raw(device_index);
        return;
    }
    SDL_GameController *gc = SDL_GameControllerOpen(device_index);
    if (!gc) {
        std::fprintf(stderr, "Could not open gamepad %d: %s\n", device_index, SDL_GetError());
        return;
    }
    // Device indexes shift as pads come and go, so the slot stores the instance id, which later
    // events carry.
    int32_t instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc));
    // A pad present at start-up can arrive twice, from gamepads_open_all and from SDL's added
    // event. SDL counts opens of the same device, so this close only drops the extra reference.
    if (slot_for_instance(instance) || foreign_while_selftest(instance)) {
        SDL_GameControllerClose(gc);
        return;
    }
    int count = player_count();
    int chosen = -1;
    // First choice is the player for whom the launcher picked this very pad.
    for (int p = 0; p < count && chosen < 0; p++)
        if (g_config.EnableGamepad[p] && g_pads.slots[p].instance < 0 && g_pads.preferred[p] == instance + 1)
            chosen = p;
    if (chosen < 0) {
        // Next comes the player index SDL reports, with the self-test pad sent to player 1, whose
        // buttons the gestures are read from. After that the lowest free player is taken.
        int reported = instance == g_pads.selftest.instance ? 0 : SDL_GameControllerGetPlayerIndex(gc);
        if (slot_takes(reported, instance)) chosen = reported;
        for (int p = 0; p < 8 && chosen < 0; p++)
            if (slot_takes(p, instance)) chosen = p;
    }
    const char *name = SDL_GameControllerName(gc);
    if (chosen >= 0) {
        GamepadSlot &s = g_pads.slots[chosen];
        clear_slot(s);
        s.player = (uint8_t)chosen;
        s.instance = instance;
    }
    std::printf("Found controller '%s' assigning to player %d\n", name ? name : "(null)", chosen + 1);
    std::fflush(stdout);
}

void joystick_open_raw(int device_index) {
    SDL_Joystick *joystick = SDL_JoystickOpen(device_index);
    if (!joystick) {
        std::fprintf(stderr, "Could not open raw joystick %d: %s\n", device_index, SDL_GetError());
        return;
    }
    int32_t instance = SDL_JoystickInstanceID(joystick);
    int chosen = -1;
    // Slots reserved for another connected pad are passed over by slot_takes.
    for (int p = 0; p < player_count() && chosen < 0; p++)
        if (slot_takes(p, instance)) chosen = p;
    if (slot_for_instance(instance) || foreign_while_selftest(instance) || chosen < 0) {
        SDL_JoystickClose(joystick);
        return;
    }
    GamepadSlot &s = g_pads.slots[chosen];
    clear_slot(s);
    s.raw_joystick = joystick;
    s.raw = 1;
    s.player = (uint8_t)chosen;
    s.instance = instance;
    const char *name = SDL_JoystickName(joystick);
    std::printf("Found unmapped raw joystick '%s' assigning to player %d\n", name ? name : "(null)", chosen + 1);
    std::fflush(stdout);
}

void gamepads_open_all(void) {
    int n = SDL_NumJoysticks();
    const uint8_t *e = g_config.EnableGamepad;
    std::printf("[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", n < 0 ? 0 : n, e[0], e[1],
                e[2], e[3], e[4]);
    // SDL sees a pad plugged in later (a hot-plug event assigns it), so the
    // advice is about the device node, which SDL can only open when this
    // user may read it.
    if (n <= 0)
        std::printf("[Gamepad] No joysticks detected. A pad plugged in while the game runs is picked up; if it "
                    "is not, check that your user may read its device under /dev/input (ls -l /dev/input/event*: "
                    "the pad's node is usually given to the desktop's user or to the input group).\n");
    for (int i = 0; i < n; i++) {
        const char *name = SDL_JoystickNameForIndex(i);
        std::printf("[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)",
                    SDL_IsGameController(i) ? 1 : 0);
        std::fflush(stdout);
        gamepad_open(i);
    }
    std::fflush(stdout);
}

void gamepads_reopen(void) {
    close_all();
    gamepads_open_all();
}

int gamepad_event(const SDL_Event *ev) {
    switch (ev->type) {
    case SDL_JOYAXISMOTION:
        // SDL also sends joystick events for devices it knows as gamepads. Without the raw test
        // each input of such a pad would be handled twice, once with raw numbers.
        if (GamepadSlot *s = slot_for_instance(ev->jaxis.which); s && s->raw)
            gamepad_axis(s->player, ev->jaxis.axis, ev->jaxis.value);
        return 1;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        // Raw buttons from 15 up are dropped, because codes 15 and 16 stand for the triggers.
        if (GamepadSlot *s = slot_for_instance(ev->jbutton.which); s && s->raw && ev->jbutton.button < 15)
            gamepad_button(s->player, ev->jbutton.button, ev->type == SDL_JOYBUTTONDOWN);
        return 1;
    case SDL_JOYDEVICEADDED:
        // SDL 2 announces every gamepad as a joystick first; opening it raw
        // would claim it with raw button numbers.
        if (!SDL_IsGameController(ev->jdevice.which)) joystick_open_raw(ev->jdevice.which);
        return 1;
    case SDL_CONTROLLERDEVICEADDED:
        gamepad_open(ev->cdevice.which);
        return 1;
    case SDL_JOYDEVICEREMOVED:
        // A mapped pad is left alone here; its own controller-removed event closes and frees it.
        if (GamepadSlot *s = slot_for_instance(ev->jdevice.which); s && s->raw) release_slot(*s);
        return 1;
    case SDL_CONTROLLERDEVICEREMOVED:
        if (GamepadSlot *s = slot_for_instance(ev->cdevice.which)) {
            // The controller handle is closed here because release_slot closes only raw joysticks.
            if (SDL_GameController *gc = SDL_GameControllerFromInstanceID(s->instance)) SDL_GameControllerClose(gc);
            release_slot(*s);
        }
        return 1;
    case SDL_CONTROLLERAXISMOTION:
        if (GamepadSlot *s = slot_for_instance(ev->caxis.which))
            gamepad_axis(s->player, ev->caxis.axis, ev->caxis.value);
        return 1;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        if (GamepadSlot *s = slot_for_instance(ev->cbutton.which); s && ev->cbutton.button < 15)
            gamepad_button(s->player, ev->cbutton.button, ev->type == SDL_CONTROLLERBUTTONDOWN);
        return 1;
    default:
        // Hats, balls, battery, remapping, touchpads and sensors: consumed.
        return ev->type >= SDL_JOYAXISMOTION && ev->type < SDL_FINGERDOWN;
    }
}

// ---------------------------------------------------------------- handlers

void gamepad_button(int player, int code, int pressed) {
    if (player < 0 || player >= 8 || code < 0 || code >= PAD_CODE_COUNT) return;
    GamepadSlot &s = g_pads.slots[player];
    uint32_t bit = 1u << code;
    // Repeats of the current state stop here, so a trigger sending many values above its threshold
    // presses once, and a release without a press does nothing.
    if (((s.held & bit) != 0) == (pressed != 0)) return;
    s.held ^= bit;
    uint16_t command;
    if (pressed) {
        // The held mask already includes this button. The key is player x 17 + code, so the right
        // shoulder (10) of player index 1 looks up key 27.
        command = gamepad_binding_lookup(player * PAD_CODE_COUNT + code, s.held);
        s.command[code] = command;
    } else {
        // The command from the press is reused, so letting go of a chord's modifier first cannot
        // leave its command stuck or release a different one.
        command = s.command[code];
    }
    // Pad-word commands still change their bits while an overlay is open; only host commands are
    // held back. Command 0 means the button has no binding.
    if (command_player_index(command) >= 0) set_word_bit(command, pressed);
    else if (command && !g_pads.overlay_open) command_dispatch(command, pressed);
}

uint8_t gamepad_stick_bits(int x, int y, int deadzone) {
    // 64-bit, because a stick at (-32768, -32768) gives a sum of 2147483648, one more than an int
    // holds.
    const int64_t x2 = (int64_t)x * x, y2 = (int64_t)y * y;
    if ((x == 0 && y == 0) || x2 + y2 < (int64_t)deadzone * deadzone) return 0;
    // A pseudo-angle of 4 units per turn, starting at the right and running
    // through down, left and up (SDL's y grows downwards): cheaper than
    // atan2 and exact at the diagonals.
    const double k = 0.596227;
    const double g = std::fabs((double)x * (double)y * k);
    // The ratio is 0 on the horizontal axis, 0.5 on a diagonal and about 1 on the vertical axis;
    // the sign and the offset below place it in the right quadrant.
    double r = ((double)y2 + g) / ((double)x2 + g + (double)y2 + g + 0.000001);
    if ((x < 0) != (y < 0)) r = -r;  // exactly one negative, so (0, -y) is up
    double units = r + (x < 0 ? 2.0 : y < 0 ? 4.0 : 0.0);
    int a = (int)(units * 64 + 0.5);
    // A turn is 256 steps, 32 per sector. The 80 is two sectors, since right is entry 2, plus half
    // a sector to centre each direction. Up, (0, -100), gives units 3, a = 192, (192 + 80) % 256 =
    // 16 and sector 0; right gives a = 0 and sector 2.
    int sector = ((a + 80) % 256) / 32;
    static const uint8_t kSectors[8] = {JOY_UP,   JOY_UP | JOY_RIGHT,  JOY_RIGHT, JOY_DOWN | JOY_RIGHT,
                                        JOY_DOWN, JOY_DOWN | JOY_LEFT, JOY_LEFT,  JOY_UP | JOY_LEFT};
    return kSectors[sector];
}

void gamepad_axis(int player, int axis, int value) {
    if (player < 0 || player >= 8) return;
    GamepadSlot &s = g_pads.slots[player];
    if (axis == 0 || axis == 1) {
        (axis == 0 ? s.stick_x : s.stick_y) = (int16_t)value;
        // Each event carries one axis, so the other comes from the slot to give the full position.
        s.analog = gamepad_stick_bits(s.stick_x, s.stick_y, g_config.GamepadDeadzone);
    } else if (axis == 4 || axis == 5) {
        // Between the two thresholds the trigger keeps its state, so a
        // trigger resting near one of them does not chatter.
        int code = axis == 4 ? PAD_CODE_TRIGGER_LEFT : PAD_CODE_TRIGGER_RIGHT;
        // A trigger is pressed at 16000 and released below 12000; at 14000 it stays as it was.
        if (value >= 16000) gamepad_button(player, code, 1);
        else if (value < 12000) gamepad_button(player, code, 0);
    }
}

// ---------------------------------------------------------------- words

uint32_t gamepad_word(void) { return g_pads.word; }

uint32_t gamepad_buttons12(uint32_t keyboard_word) {
    uint32_t word = g_pads.word;
    for (int p = 0; p < 2; p++) {
        // The slot's stored direction is cleared, not just masked, so the stick stays silent after
        // the key is released until it next moves. The keyboard word is only consulted and is not
        // part of the result.
        GamepadSlot &s = g_pads.slots[p];
        // A keyboard direction wins over the stick of the same player.
        if (keyboard_word & (kDpadBits << (12 * p))) s.analog = 0;
        if (s.instance >= 0) word |= (uint32_t)s.analog << (12 * p);
    }
    return word;
}

uint16_t gamepad_pad_word(int player) {
    if (player < 2 || player >= 8) return 0;
    const GamepadSlot &s = g_pads.slots[player];
    return (uint16_t)(g_pads.words[player - 2] | (s.instance >= 0 ? s.analog : 0));
}

int gamepad_connected(int player) { return player >= 0 && player < 8 && g_pads.slots[player].instance >= 0; }

void gamepad_set_overlay_open(int open) { g_pads.overlay_open = open != 0; }

// ---------------------------------------------------------------- self-test pad

void selftest_pad_attach(void) {
    SelfTestPad &t = g_pads.selftest;
    const char *value = env_lookup("OVERLAY_SELFTEST_PAD");
    if (!value) return;
    char *end = nullptr;
    long n = std::strtol(value, &end, 10);
    if (end == value || n < 0) return;
    // Set before the attach is tried, so selftest_pad_frame still prints a FAIL verdict when no
    // virtual pad could be made.
    t.trigger_frame = n;
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // Six axes and fifteen buttons match a full SDL gamepad, which lets selftest_set use the pad
    // codes 0 to 14 as button numbers.
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = "talvex self-test pad";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index >= 0) t.joystick = SDL_JoystickOpen(index);
    if (t.joystick) t.instance = SDL_JoystickInstanceID(t.joystick);
    else t.failed = true;
    std::fprintf(stderr, "[overlay_selftest_pad] virtual gamepad %s\n", t.joystick ? "attached" : "FAILED to attach");
}

void selftest_pad_release_all(void) {
    for (int code = 0; code < 15; code++) selftest_set(code, 0);
}

void selftest_pad_frame(uint32_t frame_number) {
    SelfTestPad &t = g_pads.selftest;
    if (t.trigger_frame < 0 || frame_number == t.last_frame) return;
    t.last_frame = frame_number;
    // With N = 100 the browser gesture is pressed at frame 100, the rewind gesture at 160, and the
    // verdict comes at 220. Other frames release all buttons, so a gesture lasts one frame unless
    // the overlay stops the frame count.
    const uint32_t n = (uint32_t)t.trigger_frame;
    if (frame_number == n) {
        std::fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", frame_number);
        t.mode = 1;
        selftest_set(PAD_CODE_BACK, 1);
        selftest_set(PAD_CODE_RB, 1);
    } else if (frame_number == n + 60) {
        std::fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", frame_number);
        t.mode = 2;
        selftest_set(PAD_CODE_BACK, 1);
        selftest_set(PAD_CODE_R3, 1);
    } else if (frame_number == n + 120) {
        // overlay_selftest_pad_step sets one bit per overlay, so 3 means both opened.
        if (t.opened != 3) {
            std::fprintf(stderr, "[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
                         !(t.opened & 1) ? "the save-state browser" : "rewind");
            t.failed = true;
        }
        std::fprintf(stderr, "[overlay_selftest_pad] %s\n",
                     t.failed ? "FAIL" : "ok: browser and rewind both opened and closed from the pad");
    } else {
        selftest_pad_release_all();
    }
}

int overlay_selftest_pad_step(unsigned pump) {
    SelfTestPad &t = g_pads.selftest;
    if (!t.joystick || t.mode == 0) return 0;
    const bool browser = t.mode == 1;
    // One scripted visit: note the opening, let go of the gesture, tap a direction from pump 6 to
    // 9, then press the closing button at 14. Reaching pump 40 means that press had no effect, so
    // the test fails and the caller is told to close the overlay.
    switch (pump) {
    case 0: t.opened |= browser ? 1 : 2; break;
    case 2: selftest_pad_release_all(); break;
    case 6: selftest_set(browser ? PAD_CODE_DPAD_DOWN : PAD_CODE_DPAD_LEFT, 1); break;
    case 9: selftest_set(browser ? PAD_CODE_DPAD_DOWN : PAD_CODE_DPAD_LEFT, 0); break;
    case 14: selftest_set(PAD_CODE_SOUTH, 1); break;  // B in the default map closes both overlays
    case 40:
        std::fprintf(stderr, "[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
                     browser ? "save-state browser" : "rewind");
        t.failed = true;
        return 1;
    default: break;
    }
    return 0;
}
