// Gamepads: [GamepadMap] items and chords, the stick's sectors, the trigger
// thresholds and the gesture texts; then SDL virtual gamepads driven
// through SDL's own events (assignment, stick, triggers, chords); and the
// self-test pad through the real test host.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/gamepad.h"
#include "host/input_keys.h"
#include "host/key_map.h"
#include "support/spawn.h"
#include "support/test_files.h"
#include "tests/support/host_run.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

constexpr uint32_t kBitA = 1u << 8, kBitX = 1u << 9, kBitL = 1u << 10;

class Gamepads : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        gamepad_bindings_clear();
        gamepads_reset();
        gamepad_set_overlay_open(0);
        config_set_player_count(2);
        g_config.EnableGamepad[0] = g_config.EnableGamepad[1] = 1;
        for (int p = 2; p < 8; p++) g_config.EnableGamepad[p] = 0;
        g_config.GamepadDeadzone = 3277;
        for (int which = 0; which < INPUT_REQUEST_COUNT; which++) input_take_request(which);
    }
    // The command each code of a player's pad gives when pressed alone.
    static std::vector<uint16_t> plain_commands(int player) {
        std::vector<uint16_t> out;
        for (int code = 0; code < PAD_CODE_COUNT; code++)
            out.push_back(gamepad_binding_lookup(player * PAD_CODE_COUNT + code, 1u << code));
        return out;
    }
};

TEST_F(Gamepads, ExplicitXboxLineEqualsTheDefaults) {
    gamepad_map_apply_defaults();
    std::vector<uint16_t> defaults = plain_commands(0), defaults_p2 = plain_commands(1);
    EXPECT_EQ(defaults[PAD_CODE_EAST], 7u);   // B (east) is the SNES A
    EXPECT_EQ(defaults_p2[PAD_CODE_BACK], 17u);
    gamepad_bindings_clear();
    ASSERT_TRUE(gamepad_map_parse_line("Controls", "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, "
                                                   "Lb, Rb", nullptr, nullptr, nullptr));
    gamepad_map_apply_defaults();  // player 2 still gets the defaults
    EXPECT_EQ(plain_commands(0), defaults);
    EXPECT_EQ(plain_commands(1), defaults_p2);
    EXPECT_FALSE(gamepad_map_parse_line("Deadzone", "10", nullptr, nullptr, nullptr));
}

TEST_F(Gamepads, ItemsChordsAndBadNames) {
    testing::internal::CaptureStderr();
    gamepad_map_parse_line("Controls", ", , , , , , A, L1 +Y, X, L1+ B, Bogus", nullptr, nullptr, nullptr);
    gamepad_map_parse_line("Turbo", "Start", nullptr, nullptr, nullptr);
    gamepad_map_parse_line("ControlsP3", "dpadup", nullptr, nullptr, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // The first says the names it takes, the later ones point back to it.
    const std::string names = " (the buttons are Back, Guide, Start, L3, R3, L1, R1, DpadUp, DpadDown, DpadLeft, "
                              "DpadRight, L2, R2, Lb, Rb, A, B, X, Y; a chord joins them with + and no blank, as L1+A)\n";
    EXPECT_EQ(err, "Unknown gamepad button: 'L1+ B' in Controls Y = L1+ B; Controls Y has no pad button" + names +
                       "Unknown gamepad button: 'Bogus' in Controls L = Bogus; Controls L has no pad button (the "
                       "button names are listed above)\n");
    EXPECT_EQ(gamepad_binding_lookup(PAD_CODE_SOUTH, 1u << PAD_CODE_SOUTH), 7u);
    EXPECT_EQ(gamepad_binding_lookup(PAD_CODE_NORTH, 1u << PAD_CODE_NORTH), 0u);  // needs L1 held
    EXPECT_EQ(gamepad_binding_lookup(PAD_CODE_NORTH, (1u << PAD_CODE_NORTH) | (1u << PAD_CODE_LB)), 8u);
    EXPECT_EQ(gamepad_binding_lookup(PAD_CODE_START, 1u << PAD_CODE_START), kKeys_Turbo);  // hotkeys: player 1
    EXPECT_EQ(gamepad_binding_lookup(2 * PAD_CODE_COUNT + PAD_CODE_DPAD_UP, 1u << PAD_CODE_DPAD_UP), 81u);
    // Players 1 and 3 were given by lines; player 2 takes the defaults.
    config_set_player_count(3);
    g_config.EnableGamepad[2] = 1;
    gamepad_map_apply_defaults();
    EXPECT_EQ(gamepad_binding_lookup(PAD_CODE_EAST, 1u << PAD_CODE_EAST), 0u);
    EXPECT_EQ(gamepad_binding_lookup(PAD_CODE_COUNT + PAD_CODE_EAST, 1u << PAD_CODE_EAST), 19u);
    EXPECT_EQ(gamepad_binding_lookup(2 * PAD_CODE_COUNT + PAD_CODE_DPAD_DOWN, 1u << PAD_CODE_DPAD_DOWN), 0u);
}

TEST_F(Gamepads, ChordReleaseUsesTheCommandOfThePress) {
    gamepad_binding_add(PAD_CODE_SOUTH, 0, 7);                          // A -> SNES A
    gamepad_binding_add(PAD_CODE_SOUTH, 1u << PAD_CODE_LB, kKeys_SaveStateMenu);  // L1+A
    gamepad_button(0, PAD_CODE_SOUTH, 1);
    EXPECT_EQ(gamepad_word(), kBitA);
    gamepad_button(0, PAD_CODE_SOUTH, 0);
    EXPECT_EQ(gamepad_word(), 0u);

    gamepad_button(0, PAD_CODE_LB, 1);
    gamepad_button(0, PAD_CODE_SOUTH, 1);
    EXPECT_EQ(gamepad_slot(0)->command[PAD_CODE_SOUTH], kKeys_SaveStateMenu);
    EXPECT_TRUE(input_take_request(INPUT_REQUEST_STATE_MENU));
    EXPECT_EQ(gamepad_word(), 0u);
    gamepad_button(0, PAD_CODE_LB, 0);
    gamepad_button(0, PAD_CODE_SOUTH, 0);  // releases 77, not 7
    EXPECT_EQ(gamepad_word(), 0u);
    EXPECT_EQ(gamepad_slot(0)->held, 0u);

    // While an overlay has the guest frozen, hotkeys do not dispatch.
    gamepad_set_overlay_open(1);
    gamepad_button(0, PAD_CODE_LB, 1);
    gamepad_button(0, PAD_CODE_SOUTH, 1);
    EXPECT_FALSE(input_take_request(INPUT_REQUEST_STATE_MENU));
}

TEST(GamepadStick, Sectors) {
    struct Case {
        int x, y, deadzone;
        uint8_t bits;
    } cases[] = {
        {3000, 1000, 3277, 0},        {20000, 20000, 3277, 0xA0},   {0, -30000, 3277, 0x10},
        {0, 0, 0, 0},                 {30000, 0, 3277, 0x80},       {0, 30000, 3277, 0x20},
        {-30000, 0, 3277, 0x40},      {-20000, -20000, 3277, 0x50}, {20000, -20000, 3277, 0x90},
        {-20000, 20000, 3277, 0x60},  {30000, 10000, 3277, 0x80},   {30000, 14000, 3277, 0xA0},
        {-32768, -32768, 3277, 0x50}, {1, 0, 0, 0x80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(gamepad_stick_bits(c.x, c.y, c.deadzone), c.bits);
    }
}

TEST_F(Gamepads, TriggerPressesAtSixteenThousandAndReleasesBelowTwelve) {
    gamepad_binding_add(PAD_CODE_TRIGGER_LEFT, 0, 11);  // L2 -> SNES L
    struct Step {
        int value;
        uint32_t word;
    } steps[] = {{0, 0}, {13000, 0}, {17000, kBitL}, {13000, kBitL}, {11000, 0}};
    for (const Step &s : steps) {
        gamepad_axis(0, 4, s.value);
        EXPECT_EQ(gamepad_word(), s.word) << s.value;
    }
}

TEST(GamepadGestures, TextsAndFallbacks) {
    struct Case {
        const char *text;
        uint8_t enabled;
        uint16_t mask;
        uint32_t extra;
        const char *message;
    } cases[] = {
        {"", 1, 0x4, 0x100, ""},
        {"Start + L3", 1, 0x8, 0x80, ""},
        {"select r3", 1, 0x4, 0x100, "[rewind] \"select r3\" is not a usable gesture; using Select+R3\n"},
        {"select+turbo", 1, 0x4, 0x100,
         "[rewind] unknown button \"turbo\" in [Controller] RewindGesture\n"
         "[rewind] \"select+turbo\" is not a usable gesture; using Select+R3\n"},
        {"None", 0, 0, 0, "[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        PadGesture g{};
        testing::internal::CaptureStderr();
        pad_gesture_parse(&g, c.text, "Select+R3", "rewind", "RewindGesture");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(g.enabled, c.enabled);
        EXPECT_EQ(g.mask, c.mask);
        EXPECT_EQ(g.extra, c.extra);
    }
    // A gesture of buttons only fires once per hold.
    PadGesture g{};
    pad_gesture_parse(&g, "select+r", "Select+R3", "rewind", "RewindGesture");
    EXPECT_EQ(pad_gesture_poll(&g, 0x804), 1);
    EXPECT_EQ(pad_gesture_poll(&g, 0x80C), 0);
    EXPECT_EQ(pad_gesture_poll(&g, 0x800), 0);
    EXPECT_EQ(pad_gesture_poll(&g, 0x804), 1);
}

// SDL virtual gamepads: real devices as far as SDL's gamepad layer goes.
class VirtualPads : public Gamepads {
protected:
    void SetUp() override {
        Gamepads::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        gamepad_map_apply_defaults();
    }
    void TearDown() override {
        gamepads_reopen_quiet();
        for (SDL_Joystick *j : handles_) SDL_JoystickClose(j);
        for (int i = SDL_NumJoysticks() - 1; i >= 0; i--)
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        pump();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        Gamepads::TearDown();
    }
    SDL_Joystick *attach(const char *name) {
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = 6;
        d.nbuttons = 15;
        d.name = name;
        int index = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick *j = SDL_JoystickOpen(index);
        handles_.push_back(j);
        return j;
    }
    // Hands every pending event to the gamepad handler, as the frame loop does.
    static std::string pump() {
        testing::internal::CaptureStdout();
        SDL_Event ev;
        SDL_PumpEvents();
        while (SDL_PollEvent(&ev)) gamepad_event(&ev);
        return testing::internal::GetCapturedStdout();
    }
    static void gamepads_reopen_quiet() {
        for (int p = 0; p < 8; p++)
            if (const GamepadSlot *s = gamepad_slot(p); s->instance >= 0)
                if (SDL_GameController *gc = SDL_GameControllerFromInstanceID(s->instance)) SDL_GameControllerClose(gc);
        gamepads_reset();
    }
    std::vector<SDL_Joystick *> handles_;
};

TEST_F(VirtualPads, ThirdPadFindsNoPlayer) {
    attach("pad one");
    attach("pad two");
    attach("pad three");
    std::string out = pump();
    EXPECT_TRUE(has(out, "Found controller 'pad one' assigning to player 1\n")) << out;
    EXPECT_TRUE(has(out, "Found controller 'pad two' assigning to player 2\n")) << out;
    EXPECT_TRUE(has(out, "Found controller 'pad three' assigning to player 0\n")) << out;
    EXPECT_TRUE(gamepad_connected(0));
    EXPECT_TRUE(gamepad_connected(1));
    // The second pad leaves: its held button is let go and its slot frees.
    SDL_JoystickSetVirtualButton(handles_[1], SDL_CONTROLLER_BUTTON_START, 1);
    pump();
    EXPECT_EQ(gamepad_word(), (1u << 3) << 12);
    SDL_JoystickClose(handles_[1]);
    handles_.erase(handles_.begin() + 1);
    SDL_JoystickDetachVirtual(1);
    pump();
    EXPECT_FALSE(gamepad_connected(1));
    EXPECT_EQ(gamepad_word(), 0u);
}

// The launcher's choice wins, and a player kept for a connected pad is
// passed over by the others.
TEST_F(VirtualPads, LauncherChoiceAndReservedPlayers) {
    attach("first pad");
    attach("second pad");
    int32_t first = SDL_JoystickGetDeviceInstanceID(0), second = SDL_JoystickGetDeviceInstanceID(1);
    gamepad_set_preferred(0, second + 1);
    std::string out = pump();
    EXPECT_TRUE(has(out, "Found controller 'first pad' assigning to player 2\n")) << out;
    EXPECT_TRUE(has(out, "Found controller 'second pad' assigning to player 1\n")) << out;
    EXPECT_EQ(gamepad_slot(0)->instance, second);
    EXPECT_EQ(gamepad_slot(1)->instance, first);
    gamepad_set_preferred(0, 0);
}

TEST_F(VirtualPads, StickTriggerAndChordThroughSdl) {
    gamepad_bindings_clear();
    gamepad_map_parse_line("Controls", ", , , , , , A, L1+A, , , L2", nullptr, nullptr, nullptr);
    SDL_Joystick *pad = attach("virtual pad");
    pump();
    ASSERT_TRUE(gamepad_connected(0));
    // Stick: the dead zone, a diagonal, straight up.
    struct StickCase {
        int x, y;
        uint32_t bits;
    } sticks[] = {{3000, 1000, 0}, {20000, 20000, 0xA0}, {0, -30000, 0x10}, {0, 0, 0}};
    for (const StickCase &c : sticks) {
        SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, (Sint16)c.x);
        SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, (Sint16)c.y);
        pump();
        EXPECT_EQ(gamepad_buttons12(0), c.bits) << c.x << "," << c.y;
    }
    // A keyboard direction of the same player wins over the stick.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 30000);
    pump();
    EXPECT_EQ(gamepad_buttons12(1u << 4), 0u);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
    pump();

    // Trigger: SDL spreads the raw axis over 0..32767.
    struct TriggerCase {
        int value;
        uint32_t word;
    } triggers[] = {{0, 0}, {13000, 0}, {17000, kBitL}, {13000, kBitL}, {11000, 0}};
    for (const TriggerCase &c : triggers) {
        SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, (Sint16)(c.value * 2 - 32768));
        pump();
        EXPECT_EQ(gamepad_word(), c.word) << c.value;
    }

    // Chord: A alone is SNES A; A with L1 held is SNES B and stays B when
    // L1 is let go first.
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    pump();
    EXPECT_EQ(gamepad_word(), kBitA);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 0);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
    pump();
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    pump();
    EXPECT_EQ(gamepad_word(), 1u);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0);
    pump();
    EXPECT_EQ(gamepad_word(), 1u);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 0);
    pump();
    EXPECT_EQ(gamepad_word(), 0u);
}

// A pad button captured by the setup build's launcher: the host's reader
// takes the token it wrote, and a virtual pad holding L3 gives A.
TEST_F(VirtualPads, LauncherCapturedStickClickGivesA) {
    std::string dir = make_temp_dir("talvex_padcapture_");
    ASSERT_TRUE(copy_executable(std::string(TALVEX_BINARY_DIR) + "/talvex", dir + "/talvex"));
    SpawnRequest request;
    request.exe = dir + "/talvex";
    request.args = {"--launcher"};
    request.env = {"QZL_SCRIPT=cappad:4;padbutton:7;wait:2;quit"};
    request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    request.cwd = dir;
    request.out_path = dir + "/.out";
    request.timeout_seconds = 300;
    ASSERT_EQ(spawn_and_wait(request).status, 0) << read_file(dir + "/.out");
    std::string config = dir + "/config.ini";
    ASSERT_TRUE(has(read_file(config), "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, L3, A,"))
        << read_file(config);

    gamepad_bindings_clear();
    testing::internal::CaptureStderr();
    config_section_items(
        config.c_str(), "GamepadMap",
        [](const char *, const char *key, const char *value, void *) {
            gamepad_map_parse_line(key, value, nullptr, nullptr, nullptr);
        },
        nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(has(err, "Unknown gamepad button")) << err;
    gamepad_map_apply_defaults();
    SDL_Joystick *pad = attach("virtual pad");
    pump();
    ASSERT_TRUE(gamepad_connected(0));
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK, 1);
    pump();
    EXPECT_EQ(gamepad_word(), kBitA);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK, 0);
    pump();
    EXPECT_EQ(gamepad_word(), 0u);
    remove_tree(dir);
}

// With no pad connected the host says what helps on this system: a pad
// plugged in later is picked up, and SDL needs to be able to read the
// device. Skipped on a machine where SDL sees a pad.
TEST(GamepadStartup, NoPadAdviceFitsThisSystem) {
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 0\n");
    HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")}, {"TALVEX_RUN_FRAMES=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    if (!has(r.output, "[Gamepad] SDL reports 0 joystick(s).")) GTEST_SKIP() << "a pad is connected";
    EXPECT_TRUE(has(r.output, "[Gamepad] No joysticks detected. A pad plugged in while the game runs is picked up; "
                              "if it is not, check that your user may read its device under /dev/input"))
        << r.output;
    EXPECT_FALSE(has(r.output, "On Windows")) << r.output;
}

// A [GamepadMap] line beats a default as a [KeyMap] line does: a hotkey
// line on a button that a default gives the SNES pad takes the button
// wherever it stands, and the default is said at the line; the Null row's
// line takes it without a word. The self-test pad holds Back and the right
// shoulder at frame 30: what opens shows what the shoulder does.
TEST(GamepadMapLines, AWrittenLineBeatsADefault) {
    const std::string xbox = "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";
    struct Case {
        std::string lines;
        const char *opened;  // the overlay's log line, "" for none
        std::string said, not_said;
    } cases[] = {
        {"Rewind = Rb\n", "rewind filmstrip OPEN",
         "config.ini:6: Duplicate gamepad button: 'Rb' in Controls R = Rb, its default; Rb stays with Rewind, so "
         "Controls R has no pad button\n",
         "was Controls R's"},
        {xbox + "Rewind = Rb\n", "rewind filmstrip OPEN",
         "config.ini:7: Duplicate gamepad button: 'Rb' in Rewind = Rb; Rb was Controls R's and now opens the rewind "
         "filmstrip only, so Controls R has no pad button\n",
         "its default"},
        {"Null = Rb\n", "", "", "'Rb'"},
        {xbox, "save-state browser OPEN", "", "Duplicate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        HostSandbox box;
        box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n[GamepadMap]\n" + c.lines);
        HostRunResult r =
            box.run({guest_rom("host_frame_counter.sfc")}, {"TALVEX_OVERLAY_SELFTEST_PAD=30", "TALVEX_RUN_FRAMES=40"});
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_TRUE(has(r.output, "[overlay_selftest_pad] frame 30: holding Select+R on the pad")) << r.output;
        for (const char *overlay : {"rewind filmstrip OPEN", "save-state browser OPEN"})
            EXPECT_EQ(has(r.output, overlay), !std::strcmp(overlay, c.opened)) << overlay << r.output;
        if (!c.said.empty()) {
            EXPECT_TRUE(has(r.output, c.said)) << r.output;
        }
        EXPECT_FALSE(has(r.output, c.not_said)) << r.output;
    }
}

// The self-test pad through the real host: it takes player 1, and at frame
// 30 it holds Back and the right shoulder, which this map gives to A and X.
TEST(SelfTestPad, AssignsPlayerOneAndPressesThroughTheMap) {
    HostSandbox box;
    box.write("config.ini",
              "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n[GamepadMap]\n"
              "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Lb, Start, Back, A, Rb, X, Y, B\n");
    HostRunResult r = box.run({guest_rom("host_pad_colour.sfc")},
                              {"TALVEX_OVERLAY_SELFTEST_PAD=30", "TALVEX_RUN_FRAMES=40", "TALVEX_SCREENSHOT=s.ppm",
                               "TALVEX_SCREENSHOT_FRAME=39"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_selftest_pad] virtual gamepad attached")) << r.output;
    EXPECT_TRUE(has(r.output, "Found controller 'talvex self-test pad' assigning to player 1")) << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_selftest_pad] frame 30: holding Select+R on the pad")) << r.output;
    Picture p;
    ASSERT_TRUE(read_picture(box.dir() + "/s.ppm", &p));
    const uint8_t *px = p.at(128, 112);
    uint32_t colour = (uint32_t)(px[0] >> 3) | (uint32_t)(px[1] >> 3) << 5 | (uint32_t)(px[2] >> 3) << 10;
    EXPECT_EQ(colour << 4, 0x0080u | 0x0040u) << std::hex << colour;  // A and X of $4218
}

}  // namespace
