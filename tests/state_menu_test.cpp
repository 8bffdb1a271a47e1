// Save-state browser: gesture edges, selection with wrap and key repeat,
// saving and loading with their status lines and toasts, thumbnail files,
// and the picture's list range.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/input_keys.h"
#include "play/osd.h"
#include "play/overlay_draw.h"
#include "play/savestate.h"
#include "play/state_menu.h"
#include "support/kill_point.h"
#include "support/temp_work_dir.h"
#include "support/test_console.h"

namespace {

const uint32_t kGesture = JOY_SELECT | JOY_R;

class StateMenuTest : public testing::Test {
protected:
    void SetUp() override { state_menu_reset(); }
    void TearDown() override {
        state_menu_reset();
        work_.reset();
        reset_runtime_for_test();
    }
    // A console in a fresh working folder, for saves.
    void boot_in_temp_folder() {
        rom_ = read_file_bytes_or_empty(guest_path("state_loop"));
        ASSERT_NE(boot_test_console(rom_), nullptr);
        work_.emplace("talvex_menu_");
    }
    std::vector<uint8_t> rom_;
    std::optional<TempWorkDir> work_;
};

TEST_F(StateMenuTest, GestureOpensOnTheEdgeOnly) {
    EXPECT_FALSE(state_menu_open_on_gesture(JOY_SELECT));
    EXPECT_TRUE(state_menu_open_on_gesture(kGesture | JOY_START));
    EXPECT_TRUE(state_menu_is_open());
    state_menu_input(kGesture | JOY_B, 0);  // B closes
    EXPECT_FALSE(state_menu_is_open());
    // Still held from before the close: no reopening until released.
    EXPECT_FALSE(state_menu_open_on_gesture(kGesture));
    EXPECT_EQ(state_menu_filter_held(kGesture | JOY_B | JOY_Y), JOY_Y);
    EXPECT_EQ(state_menu_filter_held(JOY_SELECT), 0u);  // R and B released: only Select stays suppressed
    EXPECT_EQ(state_menu_filter_held(JOY_SELECT | JOY_R), JOY_R);
    EXPECT_FALSE(state_menu_open_on_gesture(JOY_SELECT));
    EXPECT_TRUE(state_menu_open_on_gesture(kGesture));
}

TEST_F(StateMenuTest, SelectionWrapsAndRepeats) {
    ASSERT_TRUE(state_menu_open_on_gesture(kGesture));
    state_menu_input(0, 0);
    state_menu_input(JOY_UP, 0);
    EXPECT_EQ(g_state_menu.selected, 12);  // up from SLOT 01 is QUICK
    state_menu_input(0, 10);
    state_menu_input(JOY_DOWN, 20);
    EXPECT_EQ(g_state_menu.selected, 0);  // down from QUICK is SLOT 01

    struct Step {
        uint32_t tick;
        int selected;
    } steps[] = {{20, 0}, {369, 0}, {370, 1}, {459, 1}, {460, 2}, {550, 3}, {600, 3}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.tick);
        state_menu_input(JOY_DOWN, s.tick);
        EXPECT_EQ(g_state_menu.selected, s.selected);
    }
    struct Key {
        int32_t key;
        int selected;
    } keys[] = {{SDLK_5, 4}, {SDLK_0, 9}, {SDLK_MINUS, 10}, {SDLK_EQUALS, 11}, {SDLK_q, 12}, {SDLK_1, 0}};
    for (const Key &k : keys) {
        state_menu_key(k.key, 0);
        EXPECT_EQ(g_state_menu.selected, k.selected);
    }
    state_menu_key(SDLK_ESCAPE, 1);  // key repeats do nothing
    EXPECT_TRUE(state_menu_is_open());
    state_menu_key(SDLK_BACKSPACE, 0);
    EXPECT_FALSE(state_menu_is_open());
}

TEST_F(StateMenuTest, ThumbnailFilesNeedTheExactHeader) {
    std::string dir = make_temp_dir("talvex_thumb_");
    std::vector<uint32_t> pixels(THUMB_WIDTH * THUMB_HEIGHT);
    struct Case {
        uint32_t height;
        size_t pixel_bytes;
        bool accepted;
    } cases[] = {{112, 57344, true}, {111, 57344, false}, {112, 57340, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " " + std::to_string(c.pixel_bytes));
        std::string data = "STHB";
        for (uint32_t v : {128u, c.height}) for (int i = 0; i < 4; i++) data.push_back((char)(v >> (8 * i)));
        data += std::string(c.pixel_bytes, '\x11');
        write_file(dir + "/t.thumb", data);
        EXPECT_EQ(state_thumb_read((dir + "/t.thumb").c_str(), pixels.data()) != 0, c.accepted);
    }
    EXPECT_EQ(pixels[0], 0x11111111u);
    // A pipe or a link to a device at the thumbnail's name is no thumbnail.
    ASSERT_EQ(mkfifo((dir + "/p.thumb").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/z.thumb").c_str()), 0);
    EXPECT_EQ(state_thumb_read((dir + "/p.thumb").c_str(), pixels.data()), 0);
    EXPECT_EQ(state_thumb_read((dir + "/z.thumb").c_str(), pixels.data()), 0);
    remove_tree(dir);
}

TEST_F(StateMenuTest, SaveAndLoadReportInStatusAndToast) {
    boot_in_temp_folder();
    std::vector<uint32_t> frame(256 * 224, 0x00204060);
    state_menu_capture_thumbnail(frame.data(), 256, 224);
    ASSERT_TRUE(state_menu_open_on_gesture(kGesture));

    struct Step {
        int32_t key;       // selects the entry
        uint32_t button;   // then pressed
        const char *status, *toast;
        bool open_after;
    } steps[] = {
        {SDLK_1, JOY_A, "SLOT 01 IS EMPTY", "Slot 1 empty", true},
        {SDLK_q, JOY_A, "QUICK SLOT IS EMPTY", "Quick slot is empty", true},
        {SDLK_q, JOY_X, "QUICK STATE SAVED", "Quick state saved", true},
        {SDLK_2, JOY_X, "SAVED SLOT 02", "Slot 2 saved", true},
        {SDLK_2, JOY_A, "", "Slot 2 loaded", false},
    };
    uint32_t tick = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.status);
        state_menu_key(s.key, 0);
        state_menu_input(0, tick++);
        state_menu_input(s.button, tick++);
        EXPECT_STREQ(g_state_menu.status, s.status);
        EXPECT_STREQ(g_osd.toast_text, s.toast);
        EXPECT_EQ(state_menu_is_open() != 0, s.open_after);
    }
    struct stat st;
    ASSERT_EQ(stat("saves/save1.sav.thumb", &st), 0);
    EXPECT_EQ(st.st_size, STATE_THUMB_FILE_BYTES);
    std::vector<uint32_t> thumb(THUMB_WIDTH * THUMB_HEIGHT);
    ASSERT_TRUE(state_thumb_read("saves/save1.sav.thumb", thumb.data()));
    EXPECT_EQ(thumb[5000], 0xff204060u);

    // Killed after the state is saved and before the new thumbnail takes
    // the name: the previous thumbnail stays whole.
    std::vector<uint32_t> other(256 * 224, 0x00a0b0c0);
    state_menu_capture_thumbnail(other.data(), 256, 224);
    state_menu_open_on_gesture(0);
    ASSERT_TRUE(state_menu_open_on_gesture(kGesture));
    EXPECT_TRUE(killed_at_step(
        "atomic write: temp written",
        [&] {
            state_menu_key(SDLK_2, 0);
            state_menu_input(0, tick);
            state_menu_input(JOY_X, tick + 1);
        },
        2));
    ASSERT_TRUE(state_thumb_read("saves/save1.sav.thumb", thumb.data()));
    EXPECT_EQ(thumb[5000], 0xff204060u);
    state_menu_close();

    // A failed save stays open with its status: the saves folder is a file.
    remove_tree("saves");
    write_file("saves", "not a folder");
    state_menu_open_on_gesture(0);
    ASSERT_TRUE(state_menu_open_on_gesture(kGesture));
    state_menu_key(SDLK_3, 0);
    state_menu_input(0, tick++);
    state_menu_input(JOY_X, tick++);
    EXPECT_STREQ(g_state_menu.status, "SAVE FAILED: SLOT 03");
    EXPECT_TRUE(state_menu_is_open());
}

// The Save and Load slot hotkeys show the browser's toasts, naming the slot
// as the browser labels it (F1 is SLOT 01, slot 1), say when a save or load
// failed, and a save writes the thumbnail the browser shows.
TEST_F(StateMenuTest, SlotHotkeysToastAndWriteTheThumbnail) {
    boot_in_temp_folder();
    std::vector<uint32_t> frame(256 * 224, 0x00306090);
    state_menu_capture_thumbnail(frame.data(), 256, 224);
    struct Step {
        uint16_t command;
        const char *toast;
        void (*before)();
    } steps[] = {
        {kKeys_Load + 0, "Slot 1 empty", [] {}},
        {kKeys_Save + 1, "Slot 2 saved", [] {}},
        {kKeys_Load + 1, "Slot 2 loaded", [] {}},
        {kKeys_Save + int(SAVESTATE_QUICK_SLOT), "Quick state saved", [] {}},
        {kKeys_Load + 1, "Slot 2 load failed", [] { write_file("saves/save1.sav", "not a state"); }},
        {kKeys_Load + 4, "Slot 5 empty", [] { write_file("saves/save4.sav", ""); }},
        {kKeys_Save + 2, "Slot 3 save failed",
         [] {
             remove_tree("saves");
             write_file("saves", "not a folder");
         }},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.toast);
        s.before();
        osd_reset();
        command_dispatch(s.command, 1);
        EXPECT_STREQ(g_osd.toast_text, s.toast);
        if (s.command != kKeys_Save + 1) continue;
        std::vector<uint32_t> thumb(THUMB_WIDTH * THUMB_HEIGHT);
        ASSERT_TRUE(state_thumb_read("saves/save1.sav.thumb", thumb.data()));
        EXPECT_EQ(thumb[5000], 0xff306090u);
    }
}

TEST_F(StateMenuTest, ListShowsThreeEntriesAroundTheSelection) {
    ASSERT_TRUE(state_menu_open_on_gesture(kGesture));
    state_menu_key(SDLK_EQUALS, 0);  // SLOT 12
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(state_menu_frame(&px, &w, &h));
    ASSERT_EQ(w, 512);
    ASSERT_EQ(h, 448);
    std::vector<uint32_t> expected(512 * 448, 0xff0f1118u);
    draw_text(expected.data(), 512, 448, 20, 42, "11-13 / 13", 0xff7f8796u, 1);
    for (int y = 42; y < 50; y++)
        for (int x = 20; x < 110; x++) ASSERT_EQ(px[y * 512 + x], expected[y * 512 + x]) << x << "," << y;
    // The middle panel (SLOT 12) is the selected one.
    EXPECT_EQ(px[(112 + 60) * 512 + 400], 0xff2b2830u);
    EXPECT_EQ(px[60 * 512 + 400], 0xff191d27u);
    EXPECT_EQ(px[30 * 512 + 500], 0xff171b25u);
}

}  // namespace
