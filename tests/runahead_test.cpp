// Snapshots and run-ahead: a guest that reads the pads gives the same states
// with two hidden frames per host frame as without, snapshot loads keep the
// state epoch, damaged snapshots are refused, the MSU-1 data stream follows
// the rollbacks, and the frame count is clamped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/hashes.h"
#include "play/runahead.h"
#include "play/savestate.h"
#include "play/snapshot.h"
#include "runtime/apu/msu1.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "support/test_console.h"
#include "support/test_files.h"

namespace {

// Shared by capture() and the tests because the hook is a plain function. SetUp clears it, since
// counts would otherwise carry over from one test to the next.
struct Captures {
    int hidden = 0, shown = 0;
} g_captures;

void capture(void *, int present) { (present ? g_captures.shown : g_captures.hidden)++; }

// Folds WRAM into a CRC and adds the CPU registers and frame counter, so two runs can be compared
// frame by frame and a mismatch prints as one short line.
std::string state_line() {
    char line[96];
    std::snprintf(line, sizeof line, "%08x %04x %04x %04x %04x %02x %u", crc32(g_snes->wram, SNES_WRAM_SIZE), g_cpu.A,
                  g_cpu.X, g_cpu.Y, g_cpu.S, cpu_state_pack_p(&g_cpu), runtime_frame_counter());
    return line;
}

// Changes the pads every 7 frames: frames 0-6 give 0x0100, frames 7-13 give 0x0081, then it
// repeats. Bit 30 is set in every frame.
uint32_t pad_input(int frame) { return (1u << 30) | ((frame / 7) % 2 ? 0x0081u : 0x0100u); }

class RunAhead : public testing::Test {
protected:
    void SetUp() override {
        rom_ = read_file_bytes_or_empty(guest_path("state_loop"));
        ASSERT_NE(boot_test_console(rom_), nullptr);
        g_captures = Captures{};
    }
    // The frame count and hook are process-wide, so they are undone here even when an assertion
    // ends the test early.
    void TearDown() override {
        runahead_set_frames(0);
        runahead_set_capture_hook(nullptr, nullptr);
        runahead_free();
        reset_runtime_for_test();
    }
    std::vector<uint8_t> rom_;
};

TEST_F(RunAhead, TwoHiddenFramesLeaveTheSameStatesAsNone) {
    std::vector<std::string> plain;
    for (int f = 0; f < 200; f++) {
        snes_run_frame(pad_input(f));
        plain.push_back(state_line());
    }
    // Boots again so that both runs start from the same point; otherwise ahead[i] would lie 200
    // frames after plain[i].
    ASSERT_NE(boot_test_console(rom_), nullptr);
    runahead_set_capture_hook(capture, nullptr);
    // Capture starts before the frame count is set, because that call writes the first expected
    // log line.
    testing::internal::CaptureStderr();
    runahead_set_frames(2);
    uint64_t epoch = runtime_state_epoch();
    std::vector<std::string> ahead;
    for (int f = 0; f < 200; f++) {
        // 1 means run-ahead has run this host frame itself; 0 would leave it to the caller.
        ASSERT_EQ(runahead_frame(pad_input(f)), 1);
        ahead.push_back(state_line());
    }
    std::string log = testing::internal::GetCapturedStderr();
    // An exact match also shows that the buffer is reported once in 200 frames. The byte count
    // changes with the snapshot layout.
    EXPECT_EQ(log, "[runahead] 2 frame(s)\n[runahead] snapshot buffer is 1067212 bytes\n");
    EXPECT_EQ(runtime_state_epoch(), epoch);
    // Two frames of run-ahead still give only one hidden capture per host frame, next to one
    // shown.
    EXPECT_EQ(g_captures.hidden, 200);
    EXPECT_EQ(g_captures.shown, 200);
    for (size_t i = 0; i < plain.size(); i++) ASSERT_EQ(ahead[i], plain[i]) << "frame " << i + 1;
}

TEST_F(RunAhead, DamagedSnapshotsAreRefusedAndLoadsKeepTheEpoch) {
    for (int f = 0; f < 10; f++) snes_run_frame(0);
    std::vector<uint8_t> buffer(snapshot_size());
    size_t size = snapshot_save(buffer.data(), buffer.size());
    ASSERT_GT(size, static_cast<size_t>(SNAPSHOT_TAIL_BYTES));
    // Trimmed to the bytes really written, so that the offsets below count back from the true end.
    buffer.resize(size);
    std::string at10 = state_line();
    // Moves the console away from the saved state, so that a refused load and a successful one
    // leave different state lines.
    for (int f = 0; f < 5; f++) snes_run_frame(0);
    std::string at15 = state_line();
    uint64_t epoch = runtime_state_epoch();

    std::vector<uint8_t> bad_magic = buffer, bad_extra = buffer;
    bad_magic[size - SNAPSHOT_TRAILER_BYTES] ^= 1;
    bad_extra[size - SNAPSHOT_TAIL_BYTES + 3] = 0x7F;  // extra size beyond the image
    EXPECT_FALSE(snapshot_load(bad_magic.data(), bad_magic.size()));
    EXPECT_FALSE(snapshot_load(bad_extra.data(), bad_extra.size()));
    EXPECT_FALSE(snapshot_load(buffer.data(), SNAPSHOT_TAIL_BYTES));
    // A refusal must leave the console untouched, not partly restored.
    EXPECT_EQ(state_line(), at15);
    ASSERT_TRUE(snapshot_load(buffer.data(), buffer.size()));
    EXPECT_EQ(state_line(), at10);
    EXPECT_EQ(runtime_state_epoch(), epoch);
}

// The guest reads one $2001 byte per frame: hidden frames read bytes that the
// rollback must give back, or the shown frames log a stream with gaps.
TEST_F(RunAhead, Msu1DataStreamFollowsTheRollbacks) {
    std::string dir = make_temp_dir("talvex_runahead_msu1_");
    std::vector<uint8_t> data(0x200);
    // Neighbouring bytes differ (3, 10, 17, ...) and values repeat only after 256, so a skipped
    // byte shows up in the log.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
    write_bytes(dir + "/pack.msu", data);
    setenv("TALVEX_MSU1", (dir + "/pack").c_str(), 1);
    std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("msu1_stream"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_NE(boot_test_console(rom), nullptr);
    for (int f = 0; f < 120; f++) snes_run_frame(0);
    std::vector<uint8_t> plain(g_snes->wram, g_snes->wram + SNES_WRAM_SIZE);
    ASSERT_NE(boot_test_console(rom), nullptr);
    runahead_set_capture_hook(capture, nullptr);
    runahead_set_frames(2);
    for (int f = 0; f < 120; f++) ASSERT_EQ(runahead_frame(0), 1);
    std::vector<uint8_t> ahead(g_snes->wram, g_snes->wram + SNES_WRAM_SIZE);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    unsetenv("TALVEX_MSU1");
    // Runs after the variable is unset and before the directory is deleted, so the MSU-1 is set up
    // again without this pack.
    msu1_init();
    remove_tree(dir);

    // The guest keeps its count of logged bytes at $10 and the log from $200. The lower bound
    // stops the comparisons from passing on an almost empty log.
    int frames = plain[0x10];
    ASSERT_GT(frames, 100);
    EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 0x200, plain.begin() + 0x200 + frames),
              std::vector<uint8_t>(data.begin(), data.begin() + frames));
    EXPECT_TRUE(ahead == plain);
    EXPECT_EQ(std::vector<uint8_t>(ahead.begin() + 0x200, ahead.begin() + 0x200 + frames),
              std::vector<uint8_t>(data.begin(), data.begin() + frames));
}

TEST_F(RunAhead, FrameCountIsClampedAndReportedOnChange) {
    struct Case {
        const char *env;
        const char *line;
    } cases[] = {{"9", "[runahead] 4 frame(s)\n"}, {"9", ""}, {"-2", "[runahead] 0 frame(s) (off)\n"}, {"", ""}};
    // Order matters: the first "9" is clamped to 4 and reported, the second changes nothing and
    // stays silent, and "-2" then drops to 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env);
        setenv("TALVEX_RUNAHEAD", c.env, 1);
        testing::internal::CaptureStderr();
        runahead_from_env();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    unsetenv("TALVEX_RUNAHEAD");
    // Without a capture hook run-ahead turns itself off and the host runs the frame.
    runahead_set_frames(1);
    // Starts after the count is set, keeping that call's own report out of the compared text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(runahead_frame(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[runahead] host provided no frame capture; disabling run-ahead\n");
    EXPECT_EQ(runahead_get_frames(), 0);
}

}  // namespace
