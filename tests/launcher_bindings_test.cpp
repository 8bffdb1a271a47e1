// Launcher bindings without a window: the capture state and wizard, player
// assignment, the default key file against its golden text, config.ini's
// pad and hotkey keys, and the capture handler fed synthetic SDL events.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "host/input_keys.h"
#include "launcher/core/binding_capture.h"
#include "launcher/core/cart_key_files.h"
#include "launcher/core/config_exchange.h"
#include "launcher/core/console_key_files.h"
#include "launcher/core/controls.h"
#include "launcher/core/default_keys.h"
#include "launcher/core/gamepad_slots.h"
#include "launcher/core/hotkey_map.h"
#include "launcher/core/launcher_backend.h"
#include "launcher/core/pad_binds.h"
#include "launcher/core/player_input.h"
#include "launcher/core/save_files.h"
#include "launcher/core/system_profile.h"
#include "launcher/pages/binding_capture_event.h"
#include "support/test_files.h"

namespace {

// The console catalogue's own profiles.
const SystemProfile *profile(const char *id) {
    // The search compares ids exactly and gives null for an unknown one. The three references
    // below dereference the result during static initialisation, so their ids must be in the
    // catalogue and the catalogue must be ready by then.
    for (const SystemProfile &p : system_profiles)
        if (!std::strcmp(p.id, id)) return &p;
    return nullptr;
}
const SystemProfile &kPsx = *profile("psx");
const SystemProfile &kSnes = *profile("snes");
const SystemProfile &kGenesis = *profile("genesis");

std::string golden(const char *name) { return read_file(std::string(TALVEX_SOURCE_DIR) + "/tests/data/launcher/" + name); }

// Without SDL's video subsystem the key map is empty, so each event names
// its scancode as well.
SDL_Event key_down(SDL_Keycode key, SDL_Scancode scancode, bool repeat = false, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}
// The default instance id 42 matches a PadIndex of 43, since the settings store the instance plus
// one.
SDL_Event pad_button(int button, uint32_t which = 42) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = (SDL_JoystickID)which;
    e.cbutton.button = (Uint8)button;
    return e;
}
// The value must fit SDL's signed 16-bit axis range, -32768 to 32767; the tests use it on both
// sides of the 20000 threshold.
SDL_Event pad_axis(int axis, int value, uint32_t which = 42) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = (SDL_JoystickID)which;
    e.caxis.axis = (Uint8)axis;
    e.caxis.value = (Sint16)value;
    return e;
}

class LauncherBindings : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("talvex_bindings_");
        ASSERT_FALSE(dir_.empty());
        config_ = dir_ + "/config.ini";
        keybinds_ = dir_ + "/keybinds.ini";
        model_.reset(new LauncherModel);
        // The tests start from a model without settings or descriptor and choose a profile
        // afterwards with use(), since several limits depend on the profile.
        launcher_model_init(model_.get(), nullptr, nullptr, nullptr);
    }
    void TearDown() override { remove_tree(dir_); }
    void use(const SystemProfile *p) { model_->profile = p; }
    // No key file path is given. For the SNES the keys then live in keybinds.ini beside
    // config.ini, which is the path held in keybinds_.
    void load() { controls_load_bindings(model_.get(), config_.c_str(), nullptr); }
    // True means that the capture took the event and the rest of the launcher should not see it.
    bool feed(const SDL_Event &e) { return handle_binding_capture_event(model_.get(), &e); }

    std::string dir_, config_, keybinds_;
    std::unique_ptr<LauncherModel> model_;
};

TEST_F(LauncherBindings, CaptureStartsAndStoresByTarget) {
    LauncherModel *m = model_.get();
    use(&kPsx);
    // PlayStation actions run from 0 to 23, so 24 starts no capture. Without a profile the limit
    // is 12. A refused action is still returned as it came.
    EXPECT_EQ(launcher_capture_key(m, 24), 24);
    EXPECT_FALSE(m->capture.active);
    use(nullptr);
    EXPECT_EQ(launcher_capture_key(m, 12), 12);
    EXPECT_FALSE(m->capture.active);

    use(&kPsx);
    launcher_capture_pad(m, 5);
    launcher_capture_store_key(m, 44);  // a pad capture takes no key
    EXPECT_EQ(m->settings.KeyBindings[0][5], 0);
    // Each store call checks the kind of the running capture: the pad capture ignored key 44 and
    // takes 7, and the key capture that follows ignores pad code 9.
    launcher_capture_store_pad(m, 7);
    EXPECT_EQ(m->settings.PadBindings[0][5], 7);
    launcher_capture_key_slot(m, 6, 1);
    EXPECT_EQ(m->capture.key_slot, 1);
    launcher_capture_store_pad(m, 9);
    EXPECT_EQ(m->settings.PadBindings[0][6], 0);

    // A Genesis 3-button port binds 8 buttons: action 9 is refused.
    use(&kGenesis);
    m->settings.PortDeviceType[0] = 0;
    launcher_capture_key(m, 9);
    launcher_capture_store_key(m, 30);
    EXPECT_EQ(m->settings.KeyBindings[0][9], 0);
    EXPECT_EQ(launcher_port_button_count(m, 0), 8);
    // Device type 1 raises the Genesis port from 8 to 12 buttons, so the limit follows the port's
    // type and not the profile alone.
    m->settings.PortDeviceType[0] = 1;
    EXPECT_EQ(launcher_port_button_count(m, 0), 12);

    // Assist entries go to the assist lists.
    m->assist_binding_count = 2;
    launcher_capture_assist_binding(m, 2, 0);
    EXPECT_TRUE(m->capture.active);  // entry 2 refused, the earlier capture stays
    launcher_capture_assist_binding(m, 1, 1);
    // 1008 is a chord code, 1000 plus a button mask: 1 << 3 is 8, so it stands for button 3.
    launcher_capture_store_pad(m, 1008);
    EXPECT_EQ(m->settings.AssistPadBindings[1], 1008);

    // A hotkey capture replaces a binding capture. The cancel call that follows ends binding
    // captures and leaves the hotkey capture running.
    launcher_capture_hotkey(m, 3);
    EXPECT_FALSE(m->capture.active);
    launcher_capture_cancel(m);
    EXPECT_TRUE(m->capture.hotkey_active);
    EXPECT_STREQ(launcher_hotkey_action_name(18), "?");
    EXPECT_STREQ(launcher_hotkey_action_name(9), "FPS readout");
}

TEST_F(LauncherBindings, EncodesPadButtons) {
    // Marks entry 2 as the one stored as a chord. Button 3 gives 3 + 1 = 4 for entry 0 but 1000 +
    // (1 << 3) = 1008 for entry 2. Button 0 becomes 1, which keeps 0 free for "unbound", and
    // button 32 is out of range and gives 0. Without a model the plain code is used.
    model_->assist_chord_entry = 2;
    struct Case {
        int entry, button, expected;
    } cases[] = {{0, 32, 0}, {0, 3, 4}, {2, 3, 1008}, {0, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        EXPECT_EQ(launcher_encode_pad_button(model_.get(), c.entry, c.button), c.expected);
    }
    EXPECT_EQ(launcher_encode_pad_button(nullptr, 2, 3), 4);
}

TEST_F(LauncherBindings, WizardOnKeyboardWalksTheAutomapOrder) {
    LauncherModel *m = model_.get();
    use(&kPsx);
    m->host_manages_bindings = 0;
    launcher_automap_start(m);
    ASSERT_TRUE(m->capture.automap_active);
    for (int step = 0; step < 24; step++) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(m->capture.active);
        EXPECT_FALSE(m->capture.by_pad);
        EXPECT_EQ(m->capture.action, launcher_automap_action(step));
        // Every step stores a different scancode, 4 + step, so the values found afterwards prove
        // which action each step filled: step 4 put 8 into action 16 and step 23 put 27 into
        // action 13.
        launcher_capture_store_key(m, 4 + step);
        launcher_automap_step(m);
    }
    EXPECT_FALSE(m->capture.automap_active);
    EXPECT_FALSE(m->capture.active);
    EXPECT_EQ(m->settings.KeyBindings[0][16], 4 + 4);  // step 4 is action 16
    EXPECT_EQ(m->settings.KeyBindings[0][13], 4 + 23);

    // A gamepad player waits for release between steps.
    m->settings.Source[0] = 2;
    std::snprintf(m->settings.Guid[0], sizeof m->settings.Guid[0], "abc");
    launcher_automap_start(m);
    EXPECT_TRUE(m->capture.by_pad);
    launcher_automap_step(m);
    // The next action is already chosen but waits for release, so that a button still held from
    // the step before does not bind it too.
    EXPECT_TRUE(m->capture.wait_release);
    EXPECT_EQ(m->capture.action, 1);
}

TEST_F(LauncherBindings, PlayerAssignmentAndMultitap) {
    LauncherModel *m = model_.get();
    // A gamepad choice sets Source to 2 and stores instance 3 as PadIndex 4, so that 0 can mean no
    // pad. The missing name becomes "Gamepad", and the source label shows the GUID instead of that
    // placeholder.
    launcher_assign_player_device(m, 0, 5, 3, nullptr, "0300abcd");
    EXPECT_EQ(m->settings.Source[0], 2);
    EXPECT_EQ(m->settings.PadIndex[0], 4);
    EXPECT_STREQ(m->pad_name[0], "Gamepad");
    EXPECT_STREQ(launcher_player_source_label(m, 0), "0300abcd");
    // Device -1 unassigns the player: the source, pad index and GUID are cleared although a name
    // and a GUID are passed.
    launcher_assign_player_device(m, 0, -1, 3, "Pad", "x");
    EXPECT_EQ(m->settings.Source[0], 0);
    EXPECT_EQ(m->settings.PadIndex[0], 0);
    EXPECT_STREQ(m->settings.Guid[0], "");
    // The setter limits the value and returns what it kept, here 0.5 for 0.9.
    EXPECT_FLOAT_EQ(launcher_set_mouse_sensitivity(m, 0.9f), 0.5f);

    // No type list: a keyboard port refuses type 1, a pad port maps 0 to 1.
    use(&kPsx);
    m->controller_type_choice = m->per_port_controller_types = 1;
    // Device 1 is the keyboard, which gives this port type 2.
    launcher_assign_player_device(m, 0, 1, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.PortDeviceType[0], 2);
    launcher_set_port_type(m, 0, 1);
    EXPECT_EQ(m->settings.PortDeviceType[0], 2);
    launcher_assign_player_device(m, 1, 2, 0, "Pad", "g");
    launcher_set_port_type(m, 1, 0);
    EXPECT_EQ(m->settings.PortDeviceType[1], 1);
    // On the Genesis the port refuses type 2 and keeps the 1 it had.
    use(&kGenesis);
    launcher_set_port_type(m, 1, 2);
    EXPECT_EQ(m->settings.PortDeviceType[1], 1);

    use(&kPsx);
    m->player_count = 4;
    m->settings.Multitap = 1;
    m->controller_player = 3;
    // Turning the multitap off drops the count from 4 to 2, so the selected player index 3 is
    // pulled back to 1, the last one still present.
    launcher_toggle_multitap(m);
    EXPECT_EQ(m->controller_player, 1);
    EXPECT_EQ(launcher_active_player_count(m), 2);
}

TEST_F(LauncherBindings, DefaultKeyFileMatchesItsGoldenTextAndKeepsOtherSections) {
    // Without a key path the file name is derived from config.ini's folder. The file does not
    // exist yet, so opening it also writes the defaults.
    default_keys_open(config_.c_str(), nullptr);
    EXPECT_EQ(default_keys_path(), keybinds_);
    const std::string expected = golden("keybinds_default.ini");
    // An empty golden text would equal an output that was never written, so the test stops here if
    // the data file cannot be read.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(read_file(keybinds_), expected);

    // Player 2's upper-case row A takes Space and stays as written (no
    // change of the save's); [player3] survives byte for byte, and the file
    // read back and rewritten is identical.
    std::string edited = expected;
    // The length 21 is exactly the searched text: 10 characters for the header with its line break
    // and 11 for the row.
    edited.replace(edited.find("[player2]\na       = X"), 21, "[player2]\nA = Space");
    edited += "[player3]\na   =  Q\n; kept\n\n";
    write_file(keybinds_, edited);
    default_keys_open(config_.c_str(), nullptr);
    // Players count from 1 here. 44 is the scancode of Space and 27 that of X; row 16 does not
    // exist and reads as 0.
    EXPECT_EQ(default_keys_get(2, 0), 44);
    EXPECT_EQ(default_keys_get(3, 0), 27);  // player 3 reads player 1
    EXPECT_EQ(default_keys_get(1, 16), 0);
    ASSERT_TRUE(default_keys_save());
    std::string rewritten = read_file(keybinds_);
    EXPECT_NE(rewritten.find("[player2]\nA = Space\n"), std::string::npos);
    EXPECT_NE(rewritten.find("\n\n[player3]\na   =  Q\n; kept\n\n"), std::string::npos);
    // Saving what was just read must reproduce the same bytes, otherwise the file would drift with
    // each run of the launcher.
    default_keys_open(config_.c_str(), nullptr);
    ASSERT_TRUE(default_keys_save());
    EXPECT_EQ(read_file(keybinds_), rewritten);

    // A keybinds.ini that is no regular file is left alone.
    remove_tree(keybinds_);
    // A directory of that name can be neither read nor replaced. The defaults stay available in
    // memory, and the save reports failure.
    ASSERT_EQ(mkdir(keybinds_.c_str(), 0700), 0);
    default_keys_open(config_.c_str(), nullptr);
    EXPECT_EQ(default_keys_get(1, 0), 27);
    EXPECT_FALSE(default_keys_save());
}

TEST_F(LauncherBindings, GamepadMapTokensAndHotkeys) {
    write_file(config_, "[GamepadMap]\nControlsP2 = A, B\nControls = L3, R3 ,, Y, Guide # note\n[KeyMap]\nDisplayPerf = f\nRewind = none\n");
    use(&kSnes);
    load();
    char tokens[SNES_PAD_TOKENS][SNES_PAD_TOKEN_BYTES];
    controls_read_gamepad_map(0, tokens);
    // The third entry is empty and gets its default DpadLeft, the comment after Guide is cut off,
    // and the entries after the fifth are filled with defaults.
    const char *expected[] = {"L3", "R3", "DpadLeft", "Y", "Guide", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
    for (int i = 0; i < 12; i++) EXPECT_STREQ(tokens[i], expected[i]) << i;
    // Labels are indexed by action and tokens by their place in the line, so the two numbers
    // differ for the same button.
    EXPECT_STREQ(model_->pad_labels[0][11], "Guide");  // Select is token 4
    EXPECT_STREQ(model_->pad_labels[1][0], "A");
    EXPECT_STREQ(model_->pad_labels[1][4], "B");  // a default token
    EXPECT_STREQ(model_->hotkey_labels[9], "f");
    EXPECT_STREQ(model_->hotkey_labels[14], "(unbound)");
    EXPECT_STREQ(model_->hotkey_labels[0], "Alt+Return");
    EXPECT_STREQ(model_->hotkey_labels[5], "Ctrl+Up");  // the host's default without a line
    EXPECT_STREQ(model_->key_labels[0][10], "Return");

    // Type 1 is a button and type 2 an axis with a direction. Axis 5 upward has a token, R2, while
    // axis 0 and button 15 have none and are refused. The player index counts from 0 here, so 1
    // writes ControlsP2.
    struct Case {
        int type, code, direction, ok;
        const char *token;
    } cases[] = {{1, 1, 0, 1, "B"}, {2, 5, 1, 1, "R2"}, {2, 0, 1, 0, nullptr}, {1, 15, 0, 0, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(controls_set_snes_pad_source(model_.get(), 1, 4, c.type, c.code, c.direction), c.ok);
        controls_read_gamepad_map(1, tokens);
        if (c.ok) {
            EXPECT_STREQ(tokens[6], c.token);
        }
    }

    // A left Ctrl and a right Shift are written without their side, so either key of the pair is
    // meant.
    controls_set_hotkey(model_.get(), 4, SDLK_F5, KMOD_LCTRL | KMOD_RSHIFT);
    EXPECT_STREQ(model_->hotkey_labels[4], "Ctrl+Shift+F5");
    // Key 0 unbinds. The file gets an explicit None, because a missing line would bring the
    // default back.
    controls_set_hotkey(model_.get(), 5, 0, 0);
    EXPECT_STREQ(model_->hotkey_labels[5], "(unbound)");
    std::string text = read_file(config_);
    EXPECT_NE(text.find("Turbo = Ctrl+Shift+F5\n"), std::string::npos);
    EXPECT_NE(text.find("WindowBigger = None\n"), std::string::npos);
    // A changed entry writes the whole line, with the defaults filled in after the player's own A
    // and B. R2 is still there, so the two refused sources changed nothing.
    EXPECT_NE(text.find("ControlsP2 = A, B, DpadLeft, DpadRight, Back, Start, R2, A, Y, X, Lb, Rb\n"), std::string::npos);
}

// The hotkeys panel shows what the host binds, through the host's own key
// map: a hotkey without a [KeyMap] line has its default key unless a line
// names that key, as the host adds the defaults after every line. Each
// hotkey is written with each other hotkey's default key and with a free
// one; a Load or Null line takes a key as well. A row the host has no
// command for (the launcher's own) neither binds nor gives way: its label
// is what the file writes.
TEST_F(LauncherBindings, HotkeyDefaultsGiveWayToWrittenLines) {
    static const HotkeyMapProvider kHostMap = {key_map_preview_rows};
    key_map_default_open_launcher();  // the panel offers Open launcher for such titles only
    controls_set_hotkey_map(&kHostMap);
    use(&kSnes);
    // A row without a host command belongs to the launcher itself and takes no part in the contest
    // for keys.
    auto host_row = [](int i) { return key_map_command_find(launcher_hotkey_config_key(i)) >= 0; };
    struct Line {
        std::string text;
        int written;  // the hotkey the line is for, or -1
        std::string key;
    };
    std::vector<Line> lines;
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
        // A hotkey without a default key is left out, since it has no key to give way with or to
        // lend to another line.
        if (!launcher_hotkey_default_label(i)[0]) continue;
        lines.push_back({std::string(launcher_hotkey_config_key(i)) + " = J", i, "J"});
        for (int j = 0; j < LAUNCHER_HOTKEY_COUNT; j++)
            if (j != i && launcher_hotkey_default_label(j)[0])
                lines.push_back({std::string(launcher_hotkey_config_key(i)) + " = " + launcher_hotkey_default_label(j), i,
                                 launcher_hotkey_default_label(j)});
    }
    // The key stands second in the list and in lower case, so the test also covers later list
    // entries and a comparison that ignores case.
    lines.push_back({"Load = None, f", -1, "F"});
    lines.push_back({"Null = tab", -1, "Tab"});
    for (const Line &line : lines) {
        SCOPED_TRACE(line.text);
        write_file(config_, "[KeyMap]\n" + line.text + "\n");
        testing::internal::CaptureStdout();  // the key file's "Loaded" line
        load();
        testing::internal::GetCapturedStdout();
        // A Load or Null line has no row on the panel, marked by -1, yet still takes its key from
        // the default.
        const bool binds = line.written < 0 || host_row(line.written);
        for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
            const char *own = launcher_hotkey_default_label(i);
            std::string want = i == line.written                                           ? line.key
                               : host_row(i) && binds && !strcasecmp(own, line.key.c_str()) ? "(unbound)"
                                                                                             : own;
            // The row that was written shows the line's key. Another host row whose default is the
            // same key shows "(unbound)", and the rest keep their defaults. With "Null = tab", for
            // example, a host row whose default is Tab loses it.
            EXPECT_EQ(model_->hotkey_labels[i], want) << launcher_hotkey_action_name(i);
        }
    }
    // The map is shared by the whole process, and the other tests expect the labels without it.
    controls_set_hotkey_map(nullptr);
}

TEST_F(LauncherBindings, HandlerPassesEventsOnlyWithoutACapture) {
    use(&kSnes);
    load();
    EXPECT_FALSE(feed(key_down(SDLK_SPACE, SDL_SCANCODE_SPACE)));
    launcher_capture_key(model_.get(), 4);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_TRUE(feed(motion));  // swallowed, still waiting
    EXPECT_TRUE(model_->capture.active);
    // Escape ends the capture without binding itself and without touching the key file.
    EXPECT_TRUE(feed(key_down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE)));
    EXPECT_FALSE(model_->capture.active);
    EXPECT_EQ(read_file(keybinds_).find("a       = Space"), std::string::npos);

    // A key capture of SNES action 4 (A) writes row a of [player1].
    launcher_capture_key(model_.get(), 4);
    EXPECT_TRUE(feed(key_down(SDLK_SPACE, SDL_SCANCODE_SPACE)));
    EXPECT_FALSE(model_->capture.active);
    EXPECT_NE(read_file(keybinds_).find("[player1]\na       = Space\n"), std::string::npos);
    EXPECT_STREQ(model_->key_labels[0][4], "Space");
    launcher_capture_key(model_.get(), 4);
    // Backspace clears the binding instead of being bound, and the row is kept with None.
    EXPECT_TRUE(feed(key_down(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE)));
    EXPECT_NE(read_file(keybinds_).find("[player1]\na       = None\n"), std::string::npos);

    // A pad capture: a stick below 20000 never binds; button 7 (L3) does.
    launcher_capture_pad(model_.get(), 4);
    EXPECT_TRUE(feed(pad_axis(5, 19999)));
    EXPECT_TRUE(model_->capture.active);
    EXPECT_TRUE(feed(pad_button(7)));
    EXPECT_FALSE(model_->capture.active);
    // A is the seventh token, so L3 takes the place of the default B there while the other eleven
    // tokens are written as defaults.
    EXPECT_NE(read_file(config_).find("Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, L3, A, Y, X, Lb, Rb\n"),
              std::string::npos);

    // Hotkeys: modifiers alone wait, then the key binds with them.
    launcher_capture_hotkey(model_.get(), 9);
    EXPECT_TRUE(feed(key_down(SDLK_LCTRL, SDL_SCANCODE_LCTRL)));
    EXPECT_TRUE(model_->capture.hotkey_active);
    // The modifiers come from this event's own mod field, which is 0 here. The line is therefore a
    // plain "L" although Ctrl was pressed just before.
    EXPECT_TRUE(feed(key_down(SDLK_l, SDL_SCANCODE_L)));
    EXPECT_FALSE(model_->capture.hotkey_active);
    EXPECT_NE(read_file(config_).find("DisplayPerf = L\n"), std::string::npos);
    launcher_capture_hotkey(model_.get(), 9);
    EXPECT_TRUE(feed(key_down(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE)));
    EXPECT_NE(read_file(config_).find("DisplayPerf = None\n"), std::string::npos);
}

TEST_F(LauncherBindings, HandlerStoreModeThresholdsAndPlayStationDpad) {
    LauncherModel *m = model_.get();
    use(&kSnes);
    // With the host managing the bindings, a capture leaves its code in the settings, where the
    // test can read it.
    m->host_manages_bindings = 1;
    struct Case {
        int axis, value;
        bool binds;
        int code;
    } cases[] = {{0, 19999, false, 0}, {0, -19999, false, 0}, {0, 20000, true, 101}, {1, -20000, true, 102}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // The cases share one model, so the slot is cleared first, and the cancel at the end
        // removes a capture that did not bind.
        m->settings.PadBindings[0][2] = 0;
        launcher_capture_pad(m, 2);
        feed(pad_axis(c.axis, c.value));
        EXPECT_EQ(!m->capture.active, c.binds);
        // An axis code is 100 + 2 * axis, plus 1 for the positive side: axis 0 upward gives 101
        // and axis 1 downward gives 102. The threshold of 20000 itself already binds.
        EXPECT_EQ(m->settings.PadBindings[0][2], c.code);
        launcher_capture_cancel(m);
    }

    // Host-managed assist: Back alone waits (no pad is open, so the mask
    // holds only the pressed button); any other button binds.
    m->assist_binding_count = 2;
    launcher_capture_assist_binding(m, 1, 1);
    feed(pad_button(SDL_CONTROLLER_BUTTON_BACK));
    EXPECT_TRUE(m->capture.active);
    feed(pad_button(SDL_CONTROLLER_BUTTON_A));
    EXPECT_FALSE(m->capture.active);
    // Button A is number 0 and is stored as 0 + 1. Back was released from the picture, so no chord
    // code results.
    EXPECT_EQ(m->settings.AssistPadBindings[1], 1);

    // PlayStation with a pad index: Up takes only d-pad up, a face button
    // ignores the d-pad; events of other pads are ignored. (Its pad store
    // holds the result, so only the capture's end is seen here.)
    use(&kPsx);
    m->host_manages_bindings = 1;
    m->settings.PadIndex[0] = 43;  // instance 42
    launcher_capture_pad(m, 0);
    // Two events that must not bind: a face button on a direction action, and the right d-pad
    // button from instance 7 instead of 42.
    feed(pad_button(SDL_CONTROLLER_BUTTON_A));
    feed(pad_button(SDL_CONTROLLER_BUTTON_DPAD_UP, 7));
    EXPECT_TRUE(m->capture.active);
    feed(pad_button(SDL_CONTROLLER_BUTTON_DPAD_UP));
    EXPECT_FALSE(m->capture.active);
    launcher_capture_pad(m, 5);
    feed(pad_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN));
    EXPECT_TRUE(m->capture.active);
    feed(pad_axis(0, 30000));  // left stick only binds actions 16..23
    EXPECT_TRUE(m->capture.active);
    // Axis 4 is the left trigger, which may bind a button action such as 5, unlike the stick
    // above.
    feed(pad_axis(4, 30000));
    EXPECT_FALSE(m->capture.active);
}

TEST_F(LauncherBindings, Labels) {
    // The codes come in three ranges: button + 1, then 100 + 2 * axis + 1 for the positive side,
    // then 1000 + a button mask. 110 is thus axis 5 on its negative side, and 1017 is bits 0 and
    // 4, shown lowest bit first. A mask of 0 counts as unbound.
    struct Case {
        int code;
        const char *label;
    } cases[] = {{0, "(unbound)"},    {1, "a"},           {5, "select"}, {10, "l1"},
                 {101, "leftx+"},     {110, "righttrigger-"}, {1000, "(unbound)"},
                 {1000 + (1 << 4) + (1 << 0), "a + select"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        char out[96];
        binding_label(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.label);
    }
    // A button number without a name gets a general word instead of a null pointer.
    EXPECT_STREQ(gamepad_button_label(200), "button");
    char small[4];
    // Four bytes hold three characters and the terminator, so the label is cut but still ends
    // properly.
    binding_label(0, small, sizeof small);
    EXPECT_STREQ(small, "(un");
    char key[32];
    // Mouse buttons share the key codes from 512 upward: 514 is 512 + 2.
    controls_key_label(514, key, sizeof key);
    EXPECT_STREQ(key, "Mouse2");
    controls_key_label(0, key, sizeof key);
    EXPECT_STREQ(key, "(unbound)");
}

}  // namespace

namespace {

TEST_F(LauncherBindings, PasswordRecordGrowsTheFileAndReloads) {
    LauncherModel *m = model_.get();
    std::string record = dir_ + "/pass.bin";
    m->password_file = record.c_str();
    m->password_min_size = 2048;
    // The size is the larger of the minimum and the end of the record. At offset 0 the 100-byte
    // file grows to 2048; at offset 4000 it must reach 4000 + 22 = 4022.
    struct Case {
        int offset;
        size_t size;
    } cases[] = {{0, 2048}, {4000, 4022}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        write_file(record, std::string(100, 'x'));
        m->password_offset = c.offset;
        launcher_store_password(m, "1234-5678-1234");
        std::string data = read_file(record);
        ASSERT_EQ(data.size(), c.size);
        const uint8_t expected[22] = {0x56, 0x4F, 0x51, 0x50, 0x41, 0x53, 0x53, 0x00, 0x01, 0x01, 0x02,
                                      0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x01, 0x02, 0x03, 0x04, 0x56};
        EXPECT_EQ(data.substr(c.offset, 22), std::string(reinterpret_cast<const char *>(expected), 22));
        // For offset 4000 this shows that growing the file keeps the bytes already in it.
        EXPECT_EQ(data.substr(0, 100), c.offset ? std::string(100, 'x') : data.substr(0, 100));
        EXPECT_STREQ(m->password_text, "1234-5678-1234");
    }
    // Bad texts store nothing; a flipped checksum loads as empty.
    for (const char *bad : {"1234-5678-123", "1234-5678-1239", "0234-5678-1234", "1234-5678-12345"}) {
        SCOPED_TRACE(bad);
        std::string before = read_file(record);
        // Each text breaks one rule: a digit too few, a wrong last digit, a different first digit,
        // a digit too many. The comparison of the whole file shows that a refused text does not
        // even rewrite the record.
        launcher_store_password(m, bad);
        EXPECT_EQ(read_file(record), before);
    }
    std::string data = read_file(record);
    // The offset is still 4000 from the last case, so this flips one bit in the final byte of the
    // 22-byte record.
    data[4000 + 21] ^= 1;
    write_file(record, data);
    launcher_load_password(m);
    EXPECT_STREQ(m->password_text, "");

    // Without a record file the text file holds one line.
    std::string text = dir_ + "/pass.txt";
    m->password_file = nullptr;
    m->password_text_file = text.c_str();
    launcher_store_password(m, "HELLO");
    EXPECT_EQ(read_file(text), "HELLO\n");
    EXPECT_STREQ(m->password_text, "HELLO");
}

TEST_F(LauncherBindings, BatterySaveKeepsABackup) {
    LauncherModel *m = model_.get();
    std::string save = dir_ + "/save.srm", bak = save + ".bak", other = dir_ + "/other.srm";
    m->battery_save_path = save.c_str();
    write_file(save, "first");
    // Clearing moves the content to the .bak file, so the save can be brought back.
    launcher_clear_battery_save(m);
    EXPECT_FALSE(path_exists(save));
    EXPECT_EQ(read_file(bak), "first");

    // Importing a folder changes nothing.
    write_file(save, "second");
    // The source is checked before the backup is made. Otherwise the old backup would be lost to
    // an import that cannot succeed.
    launcher_import_battery_save(m, dir_.c_str());
    EXPECT_EQ(read_file(save), "second");
    EXPECT_EQ(read_file(bak), "first");

    // Importing the backup itself swaps the two files.
    launcher_import_battery_save(m, bak.c_str());
    EXPECT_EQ(read_file(save), "first");
    EXPECT_EQ(read_file(bak), "second");

    write_file(other, "third");
    launcher_import_battery_save(m, other.c_str());
    EXPECT_EQ(read_file(save), "third");
    // An ordinary import also backs up the save it replaces, so "first" is the backup again.
    EXPECT_EQ(read_file(bak), "first");

    // A source that is a folder or missing must fail before the target is opened for writing; the
    // last line checks that "third" survived.
    EXPECT_FALSE(copy_file(dir_.c_str(), other.c_str()));
    EXPECT_FALSE(copy_file((dir_ + "/missing").c_str(), other.c_str()));
    EXPECT_EQ(read_file(other), "third");
}

}  // namespace

namespace {

TEST_F(LauncherBindings, SnesPadProfilesFollowTheGamepad) {
    LauncherModel *m = model_.get();
    write_file(config_, "[Controller.0300aa]\nControls = A, B\nDeadzone = 140\nName = Blue pad\n");
    use(&kSnes);
    load();
    m->settings.Source[0] = 2;
    m->settings.Source[1] = 2;
    std::snprintf(m->settings.Guid[1], sizeof m->settings.Guid[1], "0300bb");
    // The pad player 2 already owns comes first in the list, so an assignment by position would
    // give player 1 the wrong one. Matching by GUID leaves instance 6 for player 1, stored as
    // PadIndex 7.
    ControlsConnectedPad pads[] = {{5, "Pad B", "0300bb"}, {6, "Pad A", "0300aa"}};
    controls_snes_auto_assign(m, pads, 2);
    // Player 1 takes the pad player 2 does not hold and its stored profile.
    EXPECT_STREQ(m->settings.Guid[0], "0300aa");
    EXPECT_EQ(m->settings.PadIndex[0], 7);
    // The name from the stored profile goes before the device's "Pad A", and its dead zone of 140
    // is limited to 100.
    EXPECT_STREQ(m->pad_name[0], "Blue pad");
    EXPECT_EQ(m->settings.Deadzone[0], 100);
    EXPECT_STREQ(m->pad_labels[0][0], "A");
    EXPECT_EQ(m->pad_instance[1], 5);
    EXPECT_STREQ(m->pad_name[1], "Pad B");
    // The player passed is left out of the search. Player 2's GUID is in use as seen from index 0,
    // but not from index 1, its owner.
    EXPECT_TRUE(controls_guid_in_use(m, 0, "0300bb"));
    EXPECT_FALSE(controls_guid_in_use(m, 1, "0300bb"));

    m->settings.Deadzone[1] = 25;
    // The profile calls count players from 1, while the settings arrays count from 0: player 2 is
    // Deadzone[1].
    controls_save_snes_pad_profile(m, 2);
    controls_rename_snes_pad(m, 1, "Mine\x01");
    controls_forget_snes_pad(m, 2);
    std::string text = read_file(config_);
    // The control character becomes a space, so it cannot break the line. A name typed by the
    // player is marked with NameCustom = 1.
    EXPECT_NE(text.find("Name = Mine \nNameCustom = 1\n"), std::string::npos) << text;
    // Forgetting a pad empties its values and keeps the section header.
    EXPECT_NE(text.find("[Controller.0300bb]\nControls = \nDeadzone = \nName = \nNameCustom = 0\n"), std::string::npos)
        << text;

    char name[64];
    // A GUID longer than 8 characters is shortened to an ellipsis and its last 8, here "456789ab"
    // out of 12. The literal is split because "4" would otherwise be read as part of the hex
    // escape.
    struct Case {
        const char *guid, *expected;
    } cases[] = {{"", "Controller"}, {"abc", "Controller abc"}, {"0123456789ab", "Controller \xE2\x80\xA6" "456789ab"}};
    for (const Case &c : cases) {
        controls_fallback_pad_name(c.guid, name, sizeof name);
        EXPECT_STREQ(name, c.expected);
    }
}

}  // namespace

namespace {

TEST_F(LauncherBindings, PlayStationKeyFile) {
    std::string path = dir_ + "/psx.ini";
    // The key tables stay in memory for the whole process, so without this reset the bindings of
    // an earlier test would show through.
    console_key_files_reset_for_test();
    psx_keys_load(path.c_str());
    const std::string expected = golden("psx_keybinds_default.ini");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(read_file(path), expected);

    // Only d-pad and start lines: an older layout, replaced by the defaults.
    write_file(path, "[player1]\nup = W\nstart = Space\n");
    psx_keys_load(path.c_str());
    EXPECT_EQ(read_file(path), expected);

    // The file is partial on purpose, with player 6 in it and sections out of order. Rows it does
    // not name keep their defaults, while a written None clears one.
    write_file(path, "[player2]\ncross = Space, mouse2\n[player6]\ncross = Q\n[player3]\n" + std::string(
        "up = None\ndown = None\n"));
    psx_keys_load(path.c_str());
    // Players count from 0 in these calls, so 1 is [player2]. The two slots hold Space as 44 and
    // the second mouse button as 512 + 2 = 514.
    EXPECT_EQ(psx_keys_get(path.c_str(), 1, 6, 0), 44);
    EXPECT_EQ(psx_keys_get(path.c_str(), 1, 6, 1), 514);
    EXPECT_EQ(psx_keys_get(path.c_str(), 1, 0, 0), 82);
    EXPECT_EQ(psx_keys_get(path.c_str(), 2, 0, 0), 0);  // player 3's up is None
    EXPECT_EQ(psx_keys_get(path.c_str(), 2, 2, 0), 80);
    psx_keys_set(path.c_str(), 0, 6, 1, 27);  // cross's alternate X clears its primary X
    std::string text = read_file(path);
    EXPECT_NE(text.find("cross     = None, X\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[player2]\n"), std::string::npos);
    EXPECT_NE(text.find("cross     = Space, Mouse2\n"), std::string::npos) << text;
    // Read back and rewritten, the file stays the same.
    console_key_files_reset_for_test();
    // After the reset nothing is in memory, so the write must load the file first or it would
    // replace it with defaults.
    psx_keys_write(path.c_str());
    EXPECT_EQ(read_file(path), text);

    // Names are matched without regard to case, and "rmb" is another name for mouse button 3, 515.
    // An empty, unknown or out-of-range name gives 0, the same as "none".
    struct Case {
        const char *name;
        int code;
    } cases[] = {{"", 0}, {"Space", 44}, {"LALT", 226}, {"mouse5", 517}, {"rmb", 515}, {"mouse6", 0}, {"none", 0}, {"bogus", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(psx_key_from_name(c.name), c.code);
    }
}

TEST_F(LauncherBindings, NintendoInputFile) {
    std::string path = dir_ + "/input.cfg";
    console_key_files_reset_for_test();
    // With no file there, resetting one device writes the complete defaults of both. The second
    // half checks that device 1 leads to the same file.
    n64_input_reset_device(path.c_str(), 0);
    const std::string expected = golden("input_cfg_default.cfg");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(read_file(path), expected);
    console_key_files_reset_for_test();
    n64_input_reset_device(path.c_str(), 1);
    EXPECT_EQ(read_file(path), expected);
    // Read back and rewritten with the same field, the file keeps its bytes.
    console_key_files_reset_for_test();
    N64Field z = n64_input_get(path.c_str(), 1, 2, 1);
    // Setting a field to the value it has forces a rewrite without a change of content.
    n64_input_set(path.c_str(), 1, 2, 1, z.type, z.value);
    EXPECT_EQ(read_file(path), expected);

    write_file(path, "kb.A.0=key:4\njoy.B.0=key:5\nkb.B.2=key:6\nkb.Z.1=key:9\nkb.Z.0=key:10\npad.L.0=axis+:x\n");
    n64_input_load(path.c_str());
    // Type 0 with value -1 is an empty field. A line for slot 0 also empties slot 1: Z loses key 9
    // because its slot 0 line comes later. B keeps its default 29, as "joy" is no known device and
    // slot 2 does not exist, and L keeps button 9, as "x" is no number. Device 2 reads as empty.
    struct Case {
        int device, input, slot, type, value;
    } cases[] = {{0, 0, 0, 1, 4},  {0, 0, 1, 0, -1}, {0, 1, 0, 1, 29}, {0, 2, 0, 1, 10},
                 {0, 2, 1, 0, -1}, {1, 8, 0, 2, 9},  {1, 2, 1, 3, 5},  {2, 0, 0, 0, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        N64Field f = n64_input_get(path.c_str(), c.device, c.input, c.slot);
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.value, c.value);
    }
    char label[32];
    // A code without a name is shown as a number, and an unknown field type as a dash.
    n64_input_label(N64_KEY, 600, label, sizeof label);
    EXPECT_STREQ(label, "Key 600");
    n64_input_label(9, 0, label, sizeof label);
    EXPECT_STREQ(label, "\xE2\x80\x94");
    n64_input_label(N64_AXIS_NEG, 1, label, sizeof label);
    EXPECT_STREQ(label, "L-Stick Up");
}

}  // namespace

namespace {

TEST_F(LauncherBindings, ControlsReachThePlayStationAndNintendo64Files) {
    console_key_files_reset_for_test();
    use(&kPsx);
    std::string psx = dir_ + "/keybinds.ini";
    // The key file is passed explicitly here, unlike in load().
    controls_load_bindings(model_.get(), config_.c_str(), psx.c_str());
    EXPECT_STREQ(model_->key_labels[0][6], "X");
    launcher_capture_key_slot(model_.get(), 6, 1);
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = 2;
    EXPECT_TRUE(feed(e));  // the mouse binds key slots of two-slot consoles
    EXPECT_STREQ(model_->alt_key_labels[0][6], "Mouse2");
    EXPECT_NE(read_file(psx).find("cross     = X, Mouse2\n"), std::string::npos);

    use(profile("n64"));
    std::string cfg = dir_ + "/input.cfg";
    controls_load_bindings(model_.get(), config_.c_str(), cfg.c_str());
    EXPECT_STREQ(model_->key_labels[0][0], "X");
    launcher_capture_key(model_.get(), 0);
    // In this file clearing a key removes its line, where the other formats write None. The label
    // becomes a dash.
    EXPECT_TRUE(feed(key_down(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE)));
    EXPECT_STREQ(model_->key_labels[0][0], "\xE2\x80\x94");
    EXPECT_EQ(read_file(cfg).find("kb.A.0="), std::string::npos);
}

}  // namespace

namespace {

TEST_F(LauncherBindings, PlayStationPadsLiveInTheStoreBesideTheKeyFile) {
    LauncherModel *m = model_.get();
    console_key_files_reset_for_test();
    // The pad store is a second table kept for the whole process, separate from the key files, and
    // needs its own reset.
    pad_binds_reset_for_test();
    use(&kPsx);
    m->player_count = 8;
    std::string keys = dir_ + "/keybinds.ini", store = dir_ + "/input.ini";
    controls_load_bindings(m, config_.c_str(), keys.c_str());
    EXPECT_EQ(read_file(store), golden("input_ini_psx_default.ini"));
    EXPECT_STREQ(m->pad_labels[0][6], "a");
    EXPECT_EQ(controls_set_pad_source(m, 1, 6, 1, 0, 0), nullptr);  // no GUID: nothing to set

    // Players 2 and 5 share one pad; a capture on player 2 reaches the store.
    const char *guid = "0300aabbccddeeff";
    launcher_assign_player_device(m, 1, 2, 7, "Blue", guid);
    launcher_assign_player_device(m, 4, 2, 7, "Blue", guid);
    // The player number counts from 1 here and controller_player below from 0; both mean the
    // player at index 1.
    const char *label = controls_set_pad_source(m, 2, 6, 1, SDL_CONTROLLER_BUTTON_LEFTSTICK, 0);
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label, "leftstick");
    m->controller_player = 1;
    launcher_capture_pad(m, 17);
    // The event carries instance 7, the pad assigned above. An event from another instance would
    // be ignored and leave the capture waiting.
    EXPECT_TRUE(feed(pad_axis(SDL_CONTROLLER_AXIS_LEFTY, -30000, 7)));
    EXPECT_FALSE(m->capture.active);
    EXPECT_STREQ(m->pad_labels[1][17], "lefty-");
    std::string text = read_file(store);
    EXPECT_NE(text.find("[gamepads]\n0300aabbccddeeff = Blue\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cross     = leftstick\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ls_down   = lefty-\n"), std::string::npos) << text;

    // Forgetting works on the GUID, not on the player, so player 5 with the same pad goes back to
    // the keyboard as well.
    controls_forget_psx_pad(m, 2);
    EXPECT_EQ(m->settings.Source[1], 1);
    EXPECT_EQ(m->settings.Source[4], 1);
    EXPECT_STREQ(m->settings.Guid[4], "");
    EXPECT_EQ(read_file(store).find(guid), std::string::npos);

    // A pad without a stored name shows the fallback; renamed and saved, its
    // name and dead zone come back when it is applied.
    launcher_assign_player_device(m, 2, 2, 3, nullptr, "0123456789ab");
    controls_name_psx_pads(m);
    EXPECT_STREQ(m->pad_name[2], "Controller \xE2\x80\xA6" "456789ab");
    controls_rename_psx_pad(m, 3, "Desk pad");
    m->settings.Deadzone[2] = 135;
    controls_save_psx_pad_profile(m, 3);
    // The model's values are wiped so that the name and the dead zone can come back from the store
    // alone. The 135 set before returns as 100, the upper limit.
    m->settings.Deadzone[2] = 0;
    std::snprintf(m->pad_name[2], sizeof m->pad_name[2], "Gamepad");
    controls_apply_psx_pad(m, 2);
    EXPECT_STREQ(m->pad_name[2], "Desk pad");
    EXPECT_EQ(m->settings.Deadzone[2], 100);
    EXPECT_TRUE(controls_psx_pad_name_is_custom(m, "0123456789ab"));
    // Just one pad is known, since the shared one was forgotten above.
    EXPECT_EQ(controls_psx_known_pad_count(m), 1);
    char g[40], name[64];
    ASSERT_TRUE(controls_psx_known_pad_at(m, 0, g, sizeof g, name, sizeof name));
    EXPECT_STREQ(name, "Desk pad");

    // Resetting a pad player restores the store defaults, not its keys.
    controls_set_pad_source(m, 3, 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    controls_set_key_in_slot(m, 3, 6, 0, 44);
    controls_reset_player(m, 3);
    EXPECT_STREQ(m->pad_labels[2][6], "a");
    EXPECT_STREQ(m->key_labels[2][6], "Space");
}

TEST_F(LauncherBindings, PlayStationPadsFollowTheAttachedPads) {
    LauncherModel *m = model_.get();
    console_key_files_reset_for_test();
    pad_binds_reset_for_test();
    use(&kPsx);
    m->player_count = 4;
    m->settings.Multitap = 1;
    controls_load_bindings(m, config_.c_str(), (dir_ + "/keybinds.ini").c_str());
    // Three players use gamepads but only the third has a GUID, and that pad is not in the
    // attached list. The other two take the attached pads in order.
    m->settings.Source[0] = m->settings.Source[1] = m->settings.Source[2] = 2;
    std::snprintf(m->settings.Guid[2], sizeof m->settings.Guid[2], "0300cc");
    std::snprintf(m->pad_name[2], sizeof m->pad_name[2], "Gamepad");
    ControlsConnectedPad pads[] = {{4, "Pad A", "0300aa"}, {5, "Pad B", "0300bb"}};
    controls_psx_refresh_pads(m, pads, 2);
    EXPECT_STREQ(m->settings.Guid[0], "0300aa");
    EXPECT_STREQ(m->settings.Guid[1], "0300bb");
    // Instance 5 plus one.
    EXPECT_EQ(m->settings.PadIndex[1], 6);
    EXPECT_STREQ(m->pad_name[1], "Pad B");
    // Not attached: no instance, the fallback name.
    EXPECT_EQ(m->settings.PadIndex[2], 0);
    // The GUID is short enough to be shown whole, and it replaces the placeholder "Gamepad".
    EXPECT_STREQ(m->pad_name[2], "Controller 0300cc");

    // At the end of the run the assignments go to the store; a custom name
    // stays over the device's.
    controls_rename_psx_pad(m, 1, "Mine");
    m->settings.Deadzone[1] = 20;
    controls_psx_auto_assign(m, pads, 2);
    EXPECT_STREQ(m->pad_name[0], "Mine");
    std::string text = read_file(dir_ + "/input.ini");
    EXPECT_NE(text.find("[gamepads]\n0300aa = Mine\n0300bb = Pad B\n0300cc = Controller 0300cc\n"), std::string::npos)
        << text;
    // The dead zone set directly in the model reached the store through the assignment, without a
    // separate save.
    EXPECT_NE(text.find("[mapping.0300bb]\ndeadzone  = 20\n"), std::string::npos) << text;
}

TEST_F(LauncherBindings, Nintendo64PadsWriteTheStoreAndThePadLines) {
    LauncherModel *m = model_.get();
    console_key_files_reset_for_test();
    pad_binds_reset_for_test();
    use(profile("n64"));
    std::string cfg = dir_ + "/input.cfg";
    controls_load_bindings(m, config_.c_str(), cfg.c_str());
    EXPECT_EQ(read_file(dir_ + "/input.ini"), golden("input_ini_n64_default.ini"));
    launcher_assign_player_device(m, 0, 2, 3, "Pad", "0300cc");
    launcher_assign_player_device(m, 1, 1, 0, nullptr, nullptr);
    // One capture is written twice: to the store as "righttrigger+" and to input.cfg as axis 5 on
    // its positive side.
    EXPECT_STREQ(controls_set_pad_source(m, 1, 0, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1), "righttrigger+");
    controls_set_key(m, 2, 1, 44);
    EXPECT_NE(read_file(cfg).find("pad.A.0=axis+:5\n"), std::string::npos);
    // The keyboard player's reset leaves the pad lines; the pad player's
    // reset leaves the keys.
    controls_reset_player(m, 2);
    EXPECT_NE(read_file(cfg).find("pad.A.0=axis+:5\n"), std::string::npos);
    // Player 2's reset puts key B back to its default 29, so it has to be set to 44 again before
    // player 1's reset is tested.
    EXPECT_NE(read_file(cfg).find("kb.B.0=key:29\n"), std::string::npos);
    controls_set_key(m, 2, 1, 44);
    controls_reset_player(m, 1);
    EXPECT_NE(read_file(cfg).find("pad.A.0=button:0\n"), std::string::npos);
    EXPECT_NE(read_file(cfg).find("kb.B.0=key:44\n"), std::string::npos);
    EXPECT_STREQ(m->pad_labels[0][0], "a");
    controls_rename_n64_pad(m, 1, "Grey");
    controls_forget_n64_pad(m, 1);
    EXPECT_EQ(m->settings.Source[0], 1);
    EXPECT_EQ(read_file(dir_ + "/input.ini").find("0300cc"), std::string::npos);
}

TEST_F(LauncherBindings, NesGenesisAndGameBoyThroughTheControls) {
    LauncherModel *m = model_.get();
    cart_key_files_reset_for_test();
    use(profile("nes"));
    std::string nes = dir_ + "/nes.ini";
    controls_load_bindings(m, config_.c_str(), nes.c_str());
    EXPECT_EQ(read_file(nes), golden("nes_keybinds_default.ini"));
    EXPECT_STREQ(m->key_labels[0][7], "\\");
    EXPECT_STREQ(m->camera_key_labels[0], "Keypad 8");
    EXPECT_TRUE(m->zapper_mouse);

    launcher_capture_camera_key(m, 3);
    EXPECT_TRUE(feed(key_down(SDLK_q, SDL_SCANCODE_Q)));
    EXPECT_FALSE(m->capture.camera_active);
    EXPECT_STREQ(m->camera_key_labels[3], "Q");
    launcher_capture_camera_key(m, 4);
    EXPECT_TRUE(feed(key_down(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE)));
    EXPECT_STREQ(m->camera_key_labels[4], "(unbound)");
    controls_set_key(m, 3, 0, 44);
    EXPECT_STREQ(m->key_labels[2][0], "Space");
    // The toggle is tried with the zapper on offer; it then switches the mouse off and writes that
    // to the file.
    m->zapper_offered = 1;
    launcher_toggle_mouse_zapper(m);
    std::string text = read_file(nes);
    EXPECT_NE(text.find("look_right = Q\nroll_left = None\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[player3]\nup = Space\n"), std::string::npos) << text;
    EXPECT_NE(text.find("mouse = false\n"), std::string::npos) << text;
    controls_reset_nes_camera(m);
    EXPECT_STREQ(m->camera_key_labels[3], "Keypad 6");

    // While the host manages the bindings the file is left alone.
    m->host_manages_bindings = 1;
    // The text is read before the two refused changes, so the comparison shows that neither the
    // camera key nor the crosshair reached the file.
    text = read_file(nes);
    controls_set_camera_key(m, 0, 20);
    launcher_toggle_zapper_crosshair(m);
    EXPECT_EQ(m->settings.ZapperCrosshair, -1);
    EXPECT_EQ(read_file(nes), text);
    // Must go back to 0, as the Genesis and Game Boy parts below depend on their files being
    // written.
    m->host_manages_bindings = 0;

    use(&kGenesis);
    std::string genesis = dir_ + "/settings.ini";
    controls_load_bindings(m, config_.c_str(), genesis.c_str());
    EXPECT_STREQ(m->key_labels[1][11], "/");
    EXPECT_STREQ(m->pad_labels[0][4], "b");
    // Axis 2 with direction -1 appears as "rightx-" on the page and as "axis:2:-" in the file.
    EXPECT_STREQ(controls_set_pad_source(m, 1, 4, 2, SDL_CONTROLLER_AXIS_RIGHTX, -1), "rightx-");
    controls_set_key(m, 3, 0, 44);  // the file keeps four players, the page two
    // The whole file is compared, so it also shows that the change for player 3 added no section
    // of its own.
    EXPECT_EQ(read_file(genesis), "[input.p1]\nkey.Up = 82\nkey.Down = 81\nkey.Left = 80\nkey.Right = 79\nkey.A = 29\n"
                                  "key.B = 27\nkey.C = 6\nkey.Start = 40\nkey.X = 4\nkey.Y = 22\nkey.Z = 7\n"
                                  "key.Mode = 42\npad.Up = button:11\npad.Down = button:12\npad.Left = button:13\n"
                                  "pad.Right = button:14\npad.A = axis:2:-\npad.B = button:0\npad.C = button:2\n"
                                  "pad.Start = button:6\npad.X = button:3\npad.Y = button:9\npad.Z = button:10\n"
                                  "pad.Mode = button:4\n");

    use(profile("gb"));
    std::string gb = dir_ + "/runtime_prefs.ini";
    controls_load_bindings(m, config_.c_str(), gb.c_str());
    EXPECT_STREQ(m->alt_key_labels[0][7], "Right Shift");
    controls_set_key(m, 2, 0, 4);
    // The change for a second player has no effect on the Game Boy, and loading alone has not
    // created the file either.
    EXPECT_FALSE(path_exists(gb));
    launcher_capture_key_slot(m, 4, 1);
    EXPECT_TRUE(feed(key_down(SDLK_RETURN, SDL_SCANCODE_RETURN)));
    EXPECT_STREQ(m->alt_key_labels[0][4], "Return");
    // Return was the primary key of start. Giving it to the alternate slot of action 4 takes it
    // away there, so one key does not serve two actions.
    EXPECT_STREQ(m->key_labels[0][6], "(unbound)");
    EXPECT_NE(read_file(gb).find("keyboard.start.0=none\n"), std::string::npos);
}

TEST_F(LauncherBindings, AssistDefaultsComeFromTheDescriptor) {
    LauncherModel *m = model_.get();
    const char *const names[] = {"Rewind", "Turbo"};
    // One array holds both lists: entries 0 to 7 are keys and 8 to 15 are pad codes. Entry 8 is
    // thus the pad default of the first assist and entry 9 that of the second.
    const int32_t defaults[16] = {21, 22, 23, 0, 0, 0, 0, 0, 1016, 5, 6, 0, 0, 0, 0, 0};
    LauncherDescriptor d{};
    d.assist_binding_names = names;
    d.assist_binding_count = 2;
    d.assist_default_bindings = defaults;
    LauncherSettings s{};
    s.AssistKeyBindings[1] = 30;
    // Defaults fill in only what the player left unbound, and only below the count of 2, so entry
    // 2 stays 0.
    launcher_model_init(m, &s, &d, nullptr);
    EXPECT_EQ(m->assist_binding_count, 2);
    EXPECT_EQ(m->settings.AssistKeyBindings[0], 21);  // unbound: the default
    EXPECT_EQ(m->settings.AssistKeyBindings[1], 30);  // the player's own
    EXPECT_EQ(m->settings.AssistKeyBindings[2], 0);   // beyond the count
    EXPECT_EQ(m->settings.AssistPadBindings[0], 1016);
    // A reset goes further than the start: it replaces the player's own 30 with 22 and copies
    // entries beyond the count as well, so entry 2 becomes 23.
    launcher_reset_assist_bindings(m);
    EXPECT_EQ(m->settings.AssistKeyBindings[1], 22);
    EXPECT_EQ(m->settings.AssistKeyBindings[2], 23);
    EXPECT_EQ(m->settings.AssistPadBindings[1], 5);

    // Without defaults from the descriptor, a reset returns to the bindings
    // the run started with.
    d.assist_default_bindings = nullptr;
    launcher_model_init(m, &s, &d, nullptr);
    m->settings.AssistKeyBindings[1] = 40;
    launcher_reset_assist_bindings(m);
    // 30 is the value from the settings passed to launcher_model_init, not the 40 set during the
    // run.
    EXPECT_EQ(m->settings.AssistKeyBindings[1], 30);
}

TEST_F(LauncherBindings, SnesPadNamesFollowConfigEditsBetweenFrames) {
    LauncherModel *m = model_.get();
    write_file(config_, "[Controller.0300aa]\nName = Blue pad\n");
    use(&kSnes);
    load();
    m->settings.Source[0] = 2;
    std::snprintf(m->settings.Guid[0], sizeof m->settings.Guid[0], "0300aa");
    // No pads are attached, so the name can come just from the stored profile of the player's
    // GUID.
    controls_snes_auto_assign(m, nullptr, 0);
    EXPECT_STREQ(m->pad_name[0], "Blue pad");
    write_file(config_, "[Controller.0300aa]\nName = Red pad\n");
    // No load() comes between the edit and this call, so the name must be taken from the file as
    // it is now and not from an earlier reading.
    controls_snes_auto_assign(m, nullptr, 0);
    EXPECT_STREQ(m->pad_name[0], "Red pad");
}

}  // namespace

namespace {

// A config.ini the editor cannot read (here: above its size limit) is left
// as it is instead of being replaced by a file holding only the new key.
TEST_F(LauncherBindings, LineEditorLeavesAFileItCannotReadAlone) {
    write_file(config_, "[KeyMap]\nDisplayPerf = f\n");
    // Extends the file with zero bytes to 17 MiB while its text stays at the front.
    ASSERT_EQ(truncate(config_.c_str(), 17 << 20), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ini_set_value(config_ini_format(), config_.c_str(), "KeyMap", "Pause", "P"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot open " + config_), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(config_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 17 << 20);
    // The 25 characters are the two original lines, 9 and 16 bytes long with their line breaks.
    EXPECT_EQ(read_file(config_).substr(0, 25), "[KeyMap]\nDisplayPerf = f\n");
}

}  // namespace

namespace {

// The frame loop's PlayStation direction capture with an SDL virtual pad
// opened in the launcher's own gamepad slots.
TEST_F(LauncherBindings, PlayStationDirectionCaptureWaitsForAReleasedPad) {
    // The subsystem must be up before a virtual joystick can be attached, and a failure here ends
    // the test before anything needs closing.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = "launcher test pad";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick *joystick = SDL_JoystickOpen(index);
    ASSERT_NE(joystick, nullptr);
    // Resting triggers sit at the bottom of their range.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    // A virtual button's new state is seen once SDL has updated, so each press ends with an
    // update.
    auto press = [&](int button, int down) {
        SDL_JoystickSetVirtualButton(joystick, button, (Uint8)down);
        SDL_GameControllerUpdate();
    };
    LauncherGamepadInfo rows[8];
    // Left is pressed before the slots open the pad and before the capture starts, which makes it
    // a button held from earlier.
    press(SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    ASSERT_EQ(launcher_gamepads_refresh(rows, 8, 0), 1);

    LauncherModel *m = model_.get();
    console_key_files_reset_for_test();
    pad_binds_reset_for_test();
    use(&kPsx);
    controls_load_bindings(m, config_.c_str(), keybinds_.c_str());
    launcher_assign_player_device(m, 0, 2, (int32_t)rows[0].id, rows[0].name, "0300dd");
    // Action 2 is d-pad left, the very direction being held.
    launcher_capture_pad(m, 2);
    struct Step {
        int button, down;
        bool still_waiting;
    } steps[] = {{-1, 0, true},                                 // held since before the capture
                 {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0, true},   // idle once
                 {SDL_CONTROLLER_BUTTON_DPAD_UP, 1, true},     // another direction
                 {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1, false}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.button);
        if (s.button >= 0) press(s.button, s.down);
        // This capture polls the pad's state once per call, as the frame loop would, instead of
        // receiving events. A held button must be seen released once before pressing it counts.
        backend_psx_direction_capture(m);
        EXPECT_EQ(m->capture.active != 0, s.still_waiting);
    }
    EXPECT_NE(read_file(dir_ + "/input.ini").find("[mapping.0300dd]"), std::string::npos);

    // The launcher's slots let go of the pad first, then the test's own handle is closed, and the
    // device is detached before the subsystem shuts down.
    launcher_gamepads_close_all();
    SDL_JoystickClose(joystick);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

}  // namespace
