// The gamepad binding store (input.ini): the default files of both consoles
// against their golden texts, the rewrite of old or damaged files, per-pad
// sources, names and dead zones, and the store and slot limits.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>

#include <string>

#include "launcher/core/pad_binds.h"
#include "support/test_files.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string golden(const char *name) { return read_file(std::string(TALVEX_SOURCE_DIR) + "/tests/data/launcher/" + name); }

class PadBinds : public ::testing::Test {
protected:
    void SetUp() override {
        pad_binds_reset_for_test();
        dir_ = make_temp_dir("talvex_padbinds_");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/input.ini";
    }
    void TearDown() override {
        pad_binds_reset_for_test();
        remove_tree(dir_);
    }
    const char *path() const { return path_.c_str(); }
    std::string label(const PadBindsSpec *spec, const char *guid, int action) {
        char out[48];
        pad_binds_source_label(spec, path(), guid, action, out, sizeof out);
        return out;
    }
    std::string dir_, path_;
};

TEST_F(PadBinds, NewFilesMatchTheirGoldenTextsAndRewritesAreStable) {
    struct Case {
        const PadBindsSpec *spec;
        const char *golden;
    } cases[] = {{&pad_binds_psx_spec, "input_ini_psx_default.ini"}, {&pad_binds_n64_spec, "input_ini_n64_default.ini"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        remove_tree(path_);
        pad_binds_reload(c.spec, path());
        const std::string expected = golden(c.golden);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(read_file(path_), expected);
        EXPECT_FALSE(has(expected, "\n[gamepads]\n"));

        // A pad bound and forgotten leaves the file as it was, header and
        // blank lines included; so does every save after.
        pad_binds_set_source(c.spec, path(), "03ab", 0, 1, SDL_CONTROLLER_BUTTON_DPAD_UP, 0);
        pad_binds_forget(c.spec, path(), "03ab");
        std::string second = read_file(path_);
        EXPECT_EQ(second, expected);
        pad_binds_reload(c.spec, path());
        pad_binds_set_source(c.spec, path(), "03ab", 0, 1, SDL_CONTROLLER_BUTTON_DPAD_UP, 0);
        pad_binds_forget(c.spec, path(), "03ab");
        EXPECT_EQ(read_file(path_), second);
    }
}

TEST_F(PadBinds, OldOrDamagedFilesAreRewritten) {
    // No "ls_"/"rs_" line: an old layout, rewritten; [controller] survives.
    write_file(path_, "[controller]\nenabled = false\n\n[mapping]\nup = dpup\ncross = b\n");
    pad_binds_reload(&pad_binds_psx_spec, path());
    std::string text = read_file(path_);
    EXPECT_EQ(text.find("[controller]\nenabled = false\n\n[mapping]\n"), 0u) << text;
    EXPECT_TRUE(has(text, "cross     = b\n")) << text;
    EXPECT_TRUE(has(text, "ls_up     = lefty-\n"));

    // Up and down both on dpdown: up goes back to dpup and the file is
    // rewritten.
    write_file(path_, "[mapping]\nup = dpdown\ndown = dpdown\nls_up = lefty-\n");
    pad_binds_reload(&pad_binds_psx_spec, path());
    EXPECT_EQ(label(&pad_binds_psx_spec, nullptr, 0), "dpup");
    EXPECT_TRUE(has(read_file(path_), "up        = dpup\ndown = dpdown\n"));

    // A current file is read and left alone.
    const std::string current = "; mine\n[mapping]\nup = DPUP, b\nls_up = lefty-\n";
    write_file(path_, current);
    pad_binds_reload(&pad_binds_psx_spec, path());
    EXPECT_EQ(read_file(path_), current);
    EXPECT_EQ(label(&pad_binds_psx_spec, nullptr, 0), "dpup");

    // An input.ini that is no regular file is never written.
    remove_tree(path_);
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    pad_binds_reload(&pad_binds_n64_spec, path());
    pad_binds_rename(&pad_binds_n64_spec, path(), "03ab", "Pad");
    struct stat st;
    ASSERT_EQ(stat(path(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(label(&pad_binds_n64_spec, "03ab", 2), "lefttrigger+");
}

TEST_F(PadBinds, PadSourcesNamesAndDeadZones) {
    write_file(path_,
               "[gamepads]\n0300AA = Blue pad\n[mapping]\ntriangle = x\nls_up = lefty-\n"
               "[mapping.0300aa]\ndeadzone = 140\nname_custom = 7\nname = Ignored\ncross = A, B\ncircle = NONE\n"
               "[mapping.0300bb]\nname = Red pad\nsquare = disabled\n");
    const PadBindsSpec *psx = &pad_binds_psx_spec;
    pad_binds_reload(psx, path());
    struct Case {
        const char *guid;
        int action;
        const char *label;
    } cases[] = {{"0300aa", 6, "a"},          {"0300AA", 5, "b"},         // NONE: the default map's
                 {"0300bb", 4, "x"},          {"0300bb", 7, "x"},         // new pads copy the default map
                 {"unknown", 4, "x"},         {"0300aa", 24, "(unbound)"}, {"0300aa", -1, "(unbound)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.guid) + " " + std::to_string(c.action));
        EXPECT_EQ(label(psx, c.guid, c.action), c.label);
    }
    char name[64];
    pad_binds_pad_name(psx, path(), "0300aa", name, sizeof name);
    EXPECT_STREQ(name, "Blue pad");
    pad_binds_pad_name(psx, path(), "0300bb", name, sizeof name);
    EXPECT_STREQ(name, "Red pad");
    EXPECT_EQ(pad_binds_deadzone(psx, path(), "0300aa"), 100);
    EXPECT_EQ(pad_binds_deadzone(psx, path(), "0300bb"), 10);
    EXPECT_EQ(pad_binds_deadzone(psx, path(), "nobody"), 10);
    EXPECT_TRUE(pad_binds_name_is_custom(psx, path(), "0300aa"));

    // Sources from captured inputs.
    pad_binds_set_source(psx, path(), "0300bb", 6, 1, SDL_CONTROLLER_BUTTON_LEFTSTICK, 0);
    EXPECT_EQ(label(psx, "0300bb", 6), "leftstick");
    pad_binds_set_source(psx, path(), "0300bb", 6, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
    EXPECT_EQ(label(psx, "0300bb", 6), "righttrigger+");
    pad_binds_set_source(psx, path(), "0300bb", 6, 2, 40, -1);
    EXPECT_EQ(label(psx, "0300bb", 6), "axis-");
    pad_binds_set_source(psx, path(), "0300bb", 6, 0, 0, 0);
    EXPECT_EQ(label(psx, "0300bb", 6), "a");  // empty: the default map's

    // Names: a generic name never replaces one, a custom one is kept, a
    // rename sticks across a reload (from [gamepads]).
    pad_binds_remember_pad(psx, path(), "0300bb", "Gamepad", 30);
    pad_binds_pad_name(psx, path(), "0300bb", name, sizeof name);
    EXPECT_STREQ(name, "Red pad");
    pad_binds_remember_pad(psx, path(), "0300aa", "Other\x01", -1);
    pad_binds_pad_name(psx, path(), "0300aa", name, sizeof name);
    EXPECT_STREQ(name, "Blue pad");
    pad_binds_rename(psx, path(), "0300bb", "Mi\x02ne");
    pad_binds_reload(psx, path());
    pad_binds_pad_name(psx, path(), "0300bb", name, sizeof name);
    EXPECT_STREQ(name, "Mi ne");
    EXPECT_TRUE(pad_binds_name_is_custom(psx, path(), "0300bb"));
    EXPECT_EQ(pad_binds_deadzone(psx, path(), "0300bb"), 30);
    std::string text = read_file(path_);
    // The lines the player wrote stay as written; the changed rows go last
    // in their section.
    EXPECT_TRUE(has(text, "[gamepads]\n0300AA = Blue pad\n0300bb = Mi ne\n[mapping]\n")) << text;
    EXPECT_TRUE(has(text, "[mapping.0300bb]\nname = Red pad\nsquare = disabled\ncross     = none\n"
                          "deadzone  = 30\nname_custom = 1\n"))
        << text;

    pad_binds_set_profile(psx, path(), "0300bb", "", 0, -5);
    EXPECT_EQ(pad_binds_deadzone(psx, path(), "0300bb"), 10);
    EXPECT_FALSE(pad_binds_name_is_custom(psx, path(), "0300bb"));
    pad_binds_reset_pad(psx, path(), "0300aa");
    EXPECT_EQ(label(psx, "0300aa", 4), "y");  // the layout's built-in default, not the default map's x

    // Known pads in slot order, with the fallback for a generic name.
    std::string long_guid = "030000005e0400008e02000010010000";
    pad_binds_remember_pad(psx, path(), long_guid.c_str(), "Gamepad", -1);
    EXPECT_EQ(pad_binds_known_count(psx, path()), 3);
    char guid[40];
    ASSERT_TRUE(pad_binds_known_at(psx, path(), 2, guid, sizeof guid, name, sizeof name));
    EXPECT_EQ(std::string(guid), long_guid);
    EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "10010000");
    EXPECT_FALSE(pad_binds_known_at(psx, path(), 3, guid, sizeof guid, name, sizeof name));
    pad_binds_forget(psx, path(), "0300AA");
    EXPECT_EQ(pad_binds_known_count(psx, path()), 2);
    EXPECT_FALSE(has(read_file(path_), "0300aa"));
}

TEST_F(PadBinds, LimitsOfPadsAndStores) {
    const PadBindsSpec *n64 = &pad_binds_n64_spec;
    for (int i = 0; i < 17; i++) pad_binds_remember_pad(n64, path(), ("pad" + std::to_string(i)).c_str(), "P", -1);
    EXPECT_EQ(pad_binds_known_count(n64, path()), 16);
    char name[64];
    pad_binds_pad_name(n64, path(), "pad16", name, sizeof name);
    EXPECT_STREQ(name, "");

    // Two more layouts fill the four stores; a fifth gets none, once logged.
    pad_binds_load(&pad_binds_psx_spec, path());
    const char *const actions[] = {"a"};
    const char *const sources[] = {"a"};
    PadBindsSpec extra[3];
    for (PadBindsSpec &s : extra) s = PadBindsSpec{actions, sources, 1, 0, 5, 0, nullptr, nullptr, 0};
    EXPECT_NE(pad_binds_store_for(&extra[0]), nullptr);
    EXPECT_NE(pad_binds_store_for(&extra[1]), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pad_binds_store_for(&extra[2]), nullptr);
    EXPECT_EQ(pad_binds_store_for(&extra[2]), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "[pad_binds] no free store for spec ")) << err;
    EXPECT_EQ(err.find("no free store"), err.rfind("no free store"));
    char out[48];
    pad_binds_source_label(&extra[2], path(), "x", 0, out, sizeof out);
    EXPECT_STREQ(out, "(unbound)");
}

TEST(PadBindsPath, Beside) {
    struct Case {
        const char *path, *expected;
    } cases[] = {{"/a/b/keybinds.ini", "/a/b/input.ini"}, {"C:\\g\\keys.ini", "C:\\g\\input.ini"},
                 {"a\\b/c", "a\\b/input.ini"},           {"a/b\\c", "a/b\\input.ini"},
                 {"keybinds.ini", "input.ini"},          {nullptr, "input.ini"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        char out[64];
        controls_path_beside(c.path, "input.ini", out, sizeof out);
        EXPECT_STREQ(out, c.expected);
    }
}

}  // namespace
