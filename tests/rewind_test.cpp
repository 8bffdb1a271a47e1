// Rewind ring: arming from the settings and the environment, captures on a
// running guest, the commit that resumes exactly where the chosen snapshot
// was taken, and the filmstrip picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/hashes.h"
#include "play/overlay_draw.h"
#include "play/rewind.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "support/test_console.h"

namespace {

void clear_env() {
    for (const char *name : {"TALVEX_REWIND", "TALVEX_REWIND_DEPTH", "TALVEX_REWIND_INTERVAL"}) unsetenv(name);
}

class Rewind : public testing::Test {
protected:
    void SetUp() override {
        clear_env();
        rewind_reset();
    }
    void TearDown() override {
        rewind_reset();
        clear_env();
        reset_runtime_for_test();
    }
};

TEST_F(Rewind, ArmingFollowsSettingsAndEnvironment) {
    struct Case {
        const char *rewind, *depth, *interval;
        int configured;  // -1 leaves the configuration alone
        int enabled, expected_depth, expected_interval;
    } cases[] = {
        {nullptr, nullptr, nullptr, -1, 1, 60, 6},  // a title without rewind settings still rewinds
        {nullptr, "2", nullptr, -1, 1, 4, 6},
        {nullptr, "999", "0", -1, 1, 240, 1},
        {nullptr, nullptr, "99", -1, 1, 60, 60},
        {"0", nullptr, nullptr, -1, 0, 0, 0},
        {"1", nullptr, nullptr, -1, 1, 60, 6},
        {nullptr, nullptr, nullptr, 0, 0, 0, 0},
        {nullptr, nullptr, nullptr, 1, 1, 30, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rewind ? c.rewind : "-") + " " + (c.depth ? c.depth : "-") + " " +
                     (c.interval ? c.interval : "-") + " " + std::to_string(c.configured));
        rewind_reset();
        clear_env();
        if (c.rewind) setenv("TALVEX_REWIND", c.rewind, 1);
        if (c.depth) setenv("TALVEX_REWIND_DEPTH", c.depth, 1);
        if (c.interval) setenv("TALVEX_REWIND_INTERVAL", c.interval, 1);
        if (c.configured >= 0) rewind_configure(c.configured, 30, 3);
        testing::internal::CaptureStdout();
        rewind_init();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_rewind.enabled, c.enabled);
        if (!c.enabled) {
            EXPECT_EQ(g_rewind.slots, nullptr);
            EXPECT_EQ(out, "");  // a disabled ring prints nothing
            continue;
        }
        EXPECT_EQ(g_rewind.depth, c.expected_depth);
        EXPECT_EQ(g_rewind.interval, c.expected_interval);
        char line[128];
        std::snprintf(line, sizeof line, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n",
                      c.expected_depth, c.expected_interval, c.expected_depth * c.expected_interval / 60.0);
        EXPECT_EQ(out, line);
    }
}

std::string trace_line() {
    char line[64];
    std::snprintf(line, sizeof line, "%08x %04x %04x %04x", crc32(g_snes->wram, SNES_WRAM_SIZE), g_cpu.A, g_cpu.X,
                  g_cpu.S);
    return line;
}

TEST_F(Rewind, CommitResumesFromTheChosenSnapshot) {
    std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("state_loop"));
    ASSERT_NE(boot_test_console(rom), nullptr);
    setenv("TALVEX_REWIND_DEPTH", "8", 1);
    setenv("TALVEX_REWIND_INTERVAL", "2", 1);
    testing::internal::CaptureStdout();
    rewind_init();
    EXPECT_FALSE(rewind_open());  // no snapshot yet
    std::vector<std::string> lines;  // lines[i]: after frame i + 1
    for (int f = 1; f <= 20; f++) {
        snes_run_frame(0);
        rewind_capture();
        lines.push_back(trace_line());
        if (f == 2) {
            EXPECT_FALSE(rewind_open());  // one snapshot is not enough
        }
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[snes_rewind] snapshot is "), std::string::npos) << out;
    EXPECT_EQ(g_rewind.count, 8);

    ASSERT_TRUE(rewind_open());
    for (int i = 0; i < 10; i++) rewind_step(-1);
    EXPECT_EQ(g_rewind.selection, 7);  // scrubbing stops at the oldest
    for (int i = 0; i < 4; i++) rewind_step(1);
    EXPECT_EQ(g_rewind.selection, 3);
    uint64_t epoch = runtime_state_epoch();
    ASSERT_TRUE(rewind_commit());
    EXPECT_FALSE(rewind_is_open());
    EXPECT_EQ(runtime_state_epoch(), epoch + 1);
    EXPECT_EQ(g_rewind.count, 5);
    // Captures after frames 2, 4, ..., 20: three back is after frame 14.
    snes_run_frame(0);
    EXPECT_EQ(trace_line(), lines[14]);
    // The next capture fills the slot after the loaded one.
    int next_slot = g_rewind.write_index;
    EXPECT_EQ(rewind_slot_of_age(0), (next_slot + 7) % 8);
    rewind_capture();
    EXPECT_EQ(g_rewind.count, 5);
    rewind_capture();
    EXPECT_EQ(g_rewind.count, 6);
    EXPECT_EQ(rewind_slot_of_age(0), next_slot);
}

TEST_F(Rewind, FilmstripPicture) {
    std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("state_loop"));
    ASSERT_NE(boot_test_console(rom), nullptr);
    testing::internal::CaptureStdout();
    rewind_init();
    std::vector<uint32_t> frame(256 * 224, 0x00336699);
    for (int f = 0; f < 60; f++) {
        snes_run_frame(0);
        rewind_capture_thumbnail(frame.data(), 256, 224);
        rewind_capture();
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_rewind.count, 10);
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    EXPECT_FALSE(rewind_draw(&px, &w, &h));
    ASSERT_TRUE(rewind_open());
    for (int i = 0; i < 5; i++) rewind_step(-1);
    rewind_set_keys_line("KEYS: ARROWS SCRUB  K OR ENTER SELECT  J OR ESC BACK");
    ASSERT_TRUE(rewind_draw(&px, &w, &h));
    ASSERT_EQ(w, 512);
    ASSERT_EQ(h, 176);

    // Five snapshots back at 6 frames each: "-0.5S", right-aligned at 500.
    std::vector<uint32_t> expected(512 * 176, 0xe0101014u);
    draw_text(expected.data(), 512, 176, 500 - 16 * 5, 10, "-0.5S", 0xffe2e5ebu, 2);
    for (int y = 10; y < 26; y++)
        for (int x = 400; x < 512; x++) ASSERT_EQ(px[y * 512 + x], expected[y * 512 + x]) << x << "," << y;
    // The keyboard's keys above the footer, as the host named them.
    draw_text(expected.data(), 512, 176, 12, 116, "KEYS: ARROWS SCRUB  K OR ENTER SELECT  J OR ESC BACK",
              0xffb8bdc8u, 1);
    for (int y = 108; y < 132; y++)
        for (int x = 0; x < 512; x++) ASSERT_EQ(px[y * 512 + x], expected[y * 512 + x]) << x << "," << y;

    // Bar: 488 - 5 * 488 / 9 = 217 lit columns from column 12.
    EXPECT_EQ(px[31 * 512 + 12 + 216], 0xffe0e0e0u);
    EXPECT_EQ(px[31 * 512 + 12 + 217], 0xff303030u);
    // Ages 2..7 on show, oldest on the left; the selected age 5 sits in
    // column 2 with a two-pixel white frame around its thumbnail.
    EXPECT_EQ(px[50 * 512 + 12 + 78 * 2 + 10], 0xff336699u);
    EXPECT_EQ(px[42 * 512 + 11 + 78 * 2 + 10], 0xffffffffu);
    EXPECT_EQ(px[50 * 512 + 12 + 78 * 2], 0xffffffffu);
    EXPECT_EQ(px[41 * 512 + 11 + 78 * 3 + 10], 0xff404048u);
    EXPECT_EQ(px[42 * 512 + 11 + 78 * 3 + 10], 0xff336699u);
}

}  // namespace
