// The NES, Genesis and Game Boy key files: default files against their
// golden texts, in-place edits that keep foreign lines, and each format's
// parsing rules.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "launcher/core/cart_key_files.h"
#include "support/test_files.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string golden(const char *name) { return read_file(std::string(TALVEX_SOURCE_DIR) + "/tests/data/launcher/" + name); }

class CartKeys : public ::testing::Test {
protected:
    void SetUp() override {
        cart_key_files_reset_for_test();
        dir_ = make_temp_dir("talvex_cartkeys_");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/keys.ini";
    }
    void TearDown() override {
        cart_key_files_reset_for_test();
        remove_tree(dir_);
    }
    const char *path() const { return path_.c_str(); }
    std::string dir_, path_;
};

TEST_F(CartKeys, NesDefaultFileAndInPlaceEdits) {
    nes_keys_load(path());
    const std::string expected = golden("nes_keybinds_default.ini");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(read_file(path_), expected);
    EXPECT_FALSE(has(expected, "[player3]"));
    EXPECT_EQ(nes_keys_get(path(), 0, 7), 49);  // "select = \" reads back as Backslash

    // Read and rewritten with the same keys, the file keeps its bytes.
    cart_key_files_reset_for_test();
    for (int b = 0; b < 8; b++) nes_keys_set(path(), 1, b, nes_keys_get(path(), 1, b));
    nes_camera_reset(path());
    nes_zapper_set(path(), 1, 1);
    EXPECT_EQ(read_file(path_), expected);

    nes_keys_set(path(), 0, 4, 44);
    nes_keys_reset_player(path(), 2);
    nes_camera_set(path(), 11, 0);
    nes_zapper_set(path(), 0, 1);
    std::string text = read_file(path_);
    EXPECT_TRUE(has(text, "[player1]\na = Space\nb = X\n")) << text;
    EXPECT_TRUE(has(text, "\n[player3]\nup = None\ndown = None\nleft = None\nright = None\na = None\n")) << text;
    EXPECT_TRUE(has(text, "reset = Keypad 5\ntoggle = None\n")) << text;
    EXPECT_TRUE(has(text, "mouse = false\n")) << text;
    EXPECT_TRUE(has(text, "[gamepad2]\na = a,b\n")) << text;
    cart_key_files_reset_for_test();
    EXPECT_EQ(nes_keys_get(path(), 0, 4), 44);
    EXPECT_EQ(nes_camera_get(path(), 11), 0);
}

// An edit lands on the line nes_keys_load takes (a key's last line), and a
// '#' after a value is part of it to that reader, so the whole line goes.
TEST_F(CartKeys, NesEditsLandOnTheLineTheReaderTakes) {
    write_file(path_, "[player1]\na = Q\na = W\nb = X # was Z\n");
    EXPECT_EQ(nes_keys_get(path(), 0, 4), 26);  // W
    nes_keys_set(path(), 0, 4, 44);
    nes_keys_set(path(), 0, 5, 20);
    const std::string text = read_file(path_);
    EXPECT_TRUE(has(text, "[player1]\na = Q\na = Space\nb = Q\n")) << text;
    cart_key_files_reset_for_test();
    EXPECT_EQ(nes_keys_get(path(), 0, 4), 44);
    EXPECT_EQ(nes_keys_get(path(), 0, 5), 20);
}

TEST_F(CartKeys, NesCameraKeysAndZapperFlagsFromOlderFiles) {
    write_file(path_, "[Player2]\nA = Q\n[zapper]\nMouse = Yes\ncrosshair = on\n");
    nes_keys_load(path());
    EXPECT_EQ(nes_keys_get(path(), 1, 4), 20);
    EXPECT_EQ(nes_keys_get(path(), 1, 5), 15);  // not in the file: the default
    EXPECT_EQ(nes_keys_get(path(), 2, 0), 0);
    int mouse = 0, crosshair = 1;
    nes_zapper_get(path(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(crosshair, 0);
    // The file gains the twelve camera keys, and only once.
    std::string text = read_file(path_);
    EXPECT_TRUE(has(text, "crosshair = on\n\n[camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\n")) << text;
    EXPECT_TRUE(has(text, "toggle = Keypad 0\n")) << text;
    nes_keys_load(path());
    EXPECT_EQ(read_file(path_), text);

    // A key file that exists but cannot be read is never written.
    remove_tree(path_);
    ASSERT_EQ(mkdir(path(), 0700), 0);
    testing::internal::CaptureStderr();
    nes_keys_load(path());
    nes_keys_set(path(), 0, 0, 4);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "Cannot open " + path_)) << err;
    EXPECT_EQ(nes_keys_get(path(), 0, 0), 4);
    struct stat st;
    ASSERT_EQ(stat(path(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(CartKeys, GenesisEntriesAndSections) {
    for (int p = 0; p < 4; p++) genesis_reset_player(path(), p);
    const std::string expected = golden("genesis_settings_default.ini");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(read_file(path_), expected);
    cart_key_files_reset_for_test();
    for (int p = 0; p < 4; p++) genesis_key_set(path(), p, 0, genesis_key_get(path(), p, 0));
    EXPECT_EQ(read_file(path_), expected);

    write_file(path_,
               "[general]\nscale = 3\n[input.p2]\n  pad.Up = axis:2:-\npad.Down=axis:2\npad.Left = button:\n"
               "pad.Right = hat:1\nkey.A = 30\nkey.Bogus = 5\n[input.p9]\nkey.A = 31\n\n");
    genesis_keys_load(path());
    struct Case {
        int button, type, number, direction;
    } cases[] = {{0, 2, 2, -1}, {1, 2, 2, 1}, {2, 1, 0, 0}, {3, 0, 0, 0}, {4, 1, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        GenesisPadEntry e = genesis_pad_get(path(), 1, c.button);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.number, c.number);
        EXPECT_EQ(e.direction, c.direction);
    }
    EXPECT_EQ(genesis_key_get(path(), 1, 4), 30);
    EXPECT_EQ(genesis_key_get(path(), 0, 4), 29);
    EXPECT_EQ(genesis_button_index("Mode"), 11);
    EXPECT_EQ(genesis_button_index("mode"), -1);

    // Saving player 2 replaces its lines in place; player 1 is appended.
    genesis_pad_set(path(), 1, 0, 2, 3, 5);
    genesis_key_set(path(), 0, 4, 44);
    std::string text = read_file(path_);
    EXPECT_EQ(text.find("[general]\nscale = 3\n[input.p2]\n  "), std::string::npos) << text;
    EXPECT_TRUE(has(text, "[input.p2]\npad.Up = axis:3:+\npad.Down = axis:2:+\npad.Left = button:0\n")) << text;
    EXPECT_TRUE(has(text, "key.A = 30\nkey.Bogus = 5\nkey.Up = 12\n")) << text;
    EXPECT_TRUE(has(text, "pad.Mode = button:4\n[input.p9]\nkey.A = 31\n\n[input.p1]\nkey.Up = 82\n")) << text;
}

TEST_F(CartKeys, GameBoyDuplicatesAndRewrites) {
    gb_keys_reset(path());
    const std::string expected = golden("gb_runtime_prefs_default.ini");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(read_file(path_), expected);
    cart_key_files_reset_for_test();
    gb_key_set(path(), 0, 0, gb_key_get(path(), 0, 0));
    EXPECT_EQ(read_file(path_), expected);

    struct Case {
        const char *file;
        int button, slot, code;
    } cases[] = {
        // Z on a and b: b chose it, a's default loses it.
        {"keyboard.a.0=key:29\nkeyboard.b.0=key:29\n", 4, 0, 0},
        {"keyboard.a.0=key:29\nkeyboard.b.0=key:29\n", 5, 0, 29},
        // The default Up also chosen for a's second slot stays there.
        {"keyboard.a.1 = key:82\n", 0, 0, 0},
        {"keyboard.a.1 = key:82\n", 4, 1, 82},
        {"keyboard.up.0=none\nkeyboard.up.1=key:x\nkeyboard.up.0 =key:600\nkeyboard.UP.1=key:4\n", 0, 0, 0},
        {"keyboard.up.0=none\nkeyboard.up.1=key:x\n", 0, 1, 26},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        write_file(path_, c.file);
        gb_keys_load(path());
        EXPECT_EQ(gb_key_get(path(), c.button, c.slot), c.code);
    }

    // Setting Return on a's second slot takes it from start.
    write_file(path_, "# prefs\nvolume=3\n  keyboard.start.0 = key:40\n");
    gb_keys_load(path());
    gb_key_set(path(), 4, 1, 40);
    EXPECT_EQ(gb_key_get(path(), 6, 0), 0);
    std::string text = read_file(path_);
    EXPECT_EQ(text.find("# prefs\nvolume=3\nkeyboard.start.0=none\nkeyboard.up.0=key:82\n"), 0u) << text;
    EXPECT_TRUE(has(text, "keyboard.a.1=key:40\n")) << text;
}

}  // namespace
