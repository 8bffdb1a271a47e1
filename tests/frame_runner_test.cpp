// The frame runner: input handling, the frame guard, APU pacing against the
// master clock, mute, console reset and the state epoch.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/apu/apu.h"
#include "runtime/apu/dsp.h"
#include "runtime/core/cart.h"
#include "runtime/core/joypad.h"
#include "runtime/core/runtime.h"
#include "support/test_console.h"

namespace {

// Runs the frame runner against a scripted game whose callbacks only record what happened and add
// guest time. The fixture boots a console from a small guest image and attaches that game; each
// test then sets fields of g_script, calls snes_run_frame and compares the pads, frame counter and
// APU clock. The script and the runtime are globals, so the script is cleared in SetUp and the
// runtime is reset after each test. The plain TEST cases boot their own console without the
// scripted game and must call reset_runtime_for_test themselves.
struct FrameScript {
    uint64_t master_clocks_per_frame = 0;
    bool jump_to_guard = false;
    int entries = 0;
    int post_frames = 0;
    bool veto = false;
    uint32_t filtered_input = 0;
} g_script;

// Adds 1 on entry and 100 at the end, so entries reads 1 after a frame that jumped out and 101
// after one that returned. The clocks are added before the jump, so an aborted frame has still
// used its guest time.
void scripted_frame() {
    g_script.entries++;
    g_cpu.master_cycles += g_script.master_clocks_per_frame;
    if (g_script.jump_to_guard) longjmp(frame_guard, 1);
    g_script.entries += 100;  // not reached when the frame jumps out
}

// Records the word before deciding, so a vetoed frame's input is captured too. Returning 0 refuses
// the frame; the input itself is left unchanged.
int scripted_filter(uint32_t *input) {
    g_script.filtered_input = *input;
    return g_script.veto ? 0 : 1;
}

void scripted_post_frame() { g_script.post_frames++; }

GameInfo scripted_game() {
    GameInfo info{};
    info.title_id = "scripted";
    info.frame_entry = scripted_frame;
    info.input_filter = scripted_filter;
    info.post_frame_hook = scripted_post_frame;
    return info;
}

class FrameRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The script outlives a single test, so without this a veto or jump set by one test would
        // carry over into the next.
        g_script = FrameScript{};
        snes = boot_test_console(read_file_bytes_or_empty(guest_path("spine_idle")));
        ASSERT_NE(snes, nullptr);
        // The runtime is given the address of a fixture member, which stays alive until after
        // TearDown has reset the runtime.
        runtime_attach_game(&game);
    }
    void TearDown() override { reset_runtime_for_test(); }
    GameInfo game = scripted_game();
    Snes *snes = nullptr;
};

TEST_F(FrameRunnerTest, OppositeDirectionsCancelAndPadsReachTheConsole) {
    const uint32_t up_down = 0x030, left_right = 0x0C0, a_button = 0x100;
    // Pad 1 is in the low 12 bits and pad 2 in the 12 above, so the word is 0x0C1130. Pad 1 holds
    // up, down and A (0x130) and is left with 0x100; pad 2 holds left, right and bit 0 (0x0C1) and
    // is left with 0x001.
    snes_run_frame(up_down | a_button | (left_right | 0x001) << 12);
    EXPECT_EQ(snes->pad1, a_button);
    EXPECT_EQ(snes->pad2, 0x001);
    EXPECT_EQ(g_script.filtered_input, up_down | a_button | (left_right | 0x001) << 12)
        << "the filter sees the word before cancelling";
}

TEST_F(FrameRunnerTest, VetoedFrameLeavesEverythingAsItWas) {
    g_script.veto = true;
    uint64_t apu_before = apu_clock(snes->apu);
    snes_run_frame(0x100);
    EXPECT_EQ(g_script.entries, 0);
    EXPECT_EQ(runtime_frame_counter(), 0u);
    EXPECT_EQ(g_script.post_frames, 0);
    EXPECT_EQ(apu_clock(snes->apu), apu_before);
    EXPECT_EQ(snes->pad1, 0);
}

TEST_F(FrameRunnerTest, AJumpToTheFrameGuardEndsTheEntryButNotTheFrame) {
    g_script.jump_to_guard = true;
    snes_run_frame(0);
    // Exactly 1 shows that the code after the jump did not run; a normal return would give 101.
    EXPECT_EQ(g_script.entries, 1);
    EXPECT_EQ(runtime_frame_counter(), 1u);
    EXPECT_EQ(g_script.post_frames, 1);
}

// One frame period is 357368 master clocks or 17088 APU clocks. 536052 master clocks give 25632,
// while 100000 would scale to only 4781 and is raised to 17088.
TEST_F(FrameRunnerTest, ClockDrivenPacingAdvancesTheApuByGuestTime) {
    apu_set_clock_driven();
    struct Case { uint64_t master; uint64_t apu_added; double ratio; };
    const Case cases[] = {
        {357368, 17088, 1.0},
        {100000, 17088, 1.0},          // a short frame still covers one frame period
        {357368 * 3 / 2, 25632, 1.5},  // one and a half frames of master clocks
    };
    for (const Case &c : cases) {
        g_script.master_clocks_per_frame = c.master;
        // The APU clock keeps running from case to case, so each case is measured as a difference.
        uint64_t before = apu_clock(snes->apu);
        snes_run_frame(0);
        EXPECT_EQ(apu_clock(snes->apu) - before, c.apu_added) << c.master;
        EXPECT_DOUBLE_EQ(apu_frame_ratio(), c.ratio);
    }
    EXPECT_EQ(apu_port_queue_mode(), 1);
}

TEST_F(FrameRunnerTest, FrameCountedPacingTargetsWholeFrames) {
    g_script.master_clocks_per_frame = 1000;
    snes_run_frame(0);
    snes_run_frame(0);
    EXPECT_EQ(apu_clock(snes->apu), 2u * 17088);
    EXPECT_DOUBLE_EQ(apu_frame_ratio(), 1.0);
    g_cpu.master_cycles += 357368 / 2;
    // On top of two whole frames (34176) come only the last frame's 1000 clocks, not all 2000: 47
    // APU clocks after truncation, plus 8544 for the extra half frame, 42767 in all.
    EXPECT_EQ(apu_target_clock(), 2u * 17088 + 1000ull * 17088 / 357368 + (357368 / 2) * 17088ull / 357368);
}

TEST_F(FrameRunnerTest, HiddenMuteSkipsTheBoundarySync) {
    apu_set_clock_driven();
    g_script.master_clocks_per_frame = 357368;
    audio_set_mute(1);
    snes_run_frame(0);
    // A muted frame is still counted, but the APU stays where it was; the second frame shows that
    // unmuting lets it move again.
    EXPECT_EQ(apu_clock(snes->apu), 0u);
    EXPECT_EQ(runtime_frame_counter(), 1u);
    audio_set_mute(0);
    snes_run_frame(0);
    EXPECT_GT(apu_clock(snes->apu), 0u);
}

TEST_F(FrameRunnerTest, ConsoleResetBumpsEpochClearsWramAndChoosesSram) {
    ASSERT_NE(snes->cart, nullptr);
    uint64_t epoch = runtime_state_epoch();
    snes->wram[0x1234] = 0x55;
    // Makes the frame counter non-zero, so that the 0 expected after the reset means something.
    snes_run_frame(0);
    console_reset(0);
    EXPECT_EQ(runtime_state_epoch(), epoch + 1);
    EXPECT_EQ(snes->wram[0x1234], 0);
    EXPECT_EQ(runtime_frame_counter(), 0u);
    EXPECT_EQ(apu_port_queue_mode(), 0);
    EXPECT_EQ(snes->cpu_image->E, 1) << "reset leaves the CPU in emulation mode";
    EXPECT_EQ(snes->cpu_image->S, 0x0100);
    EXPECT_EQ(snes->cpu_image->I, 1);
    EXPECT_EQ(snes->clock, g_cpu.master_cycles);
}

TEST(FrameRunnerSram, ResetFlagKeepsOrClearsBatteryRam) {
    // A LoROM image whose header asks for 2 KiB of SRAM.
    std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("spine_idle"));
    ASSERT_EQ(rom.size(), 32768u);
    // In a 32 KiB LoROM image the header starts at 0x7FC0, and its byte at 0x7FD8 gives the SRAM
    // size as 1024 << n: 1 means 2048 bytes. The size check above keeps this index in range.
    rom[0x7FD8] = 1;
    Snes *snes = boot_test_console(rom);
    ASSERT_NE(snes, nullptr);
    ASSERT_EQ(snes->cart->sram_size, 2048u);
    snes->cart->sram[7] = 0xAA;
    // The keeping reset has to come first, since the clearing one destroys the marker.
    console_reset(1);
    EXPECT_EQ(snes->cart->sram[7], 0xAA);
    console_reset(0);
    EXPECT_EQ(snes->cart->sram[7], 0);
    reset_runtime_for_test();
}

TEST_F(FrameRunnerTest, WallClockDriveAddsApuTimeWhenAudioIsNotConsumed) {
    apu_catch_up();  // first call only starts the clock
    EXPECT_DOUBLE_EQ(snes->apu_pending, 0.0);
    // Any sleep over 32 ms reaches the cap, so the expected value is exact however late the thread
    // wakes: 40 ms would be 40960 clocks, and 32768 are added.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    apu_catch_up();
    EXPECT_DOUBLE_EQ(snes->apu_pending, 32.0 * 1024) << "at most 32 ms per call";
    snes_catch_up_apu(snes);
    EXPECT_EQ(apu_clock(snes->apu), 10000u) << "one catch-up runs at most 10,000 clocks";
    // Of the 32768 pending clocks 10000 were run; the other 22768 are dropped, not carried over.
    EXPECT_DOUBLE_EQ(snes->apu_pending, 0.0);
}

TEST_F(FrameRunnerTest, WhileAudioIsConsumedTheWallClockAddsNothing) {
    apu_set_clock_driven();
    g_script.master_clocks_per_frame = 357368;
    snes_run_frame(0);  // the S-DSP fills its ring
    apu_catch_up();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_GT(dsp_ring_available(snes->apu->dsp), 100u);
    // Samples must be taken between the two catch-ups, as this is what shows the second one that
    // audio is flowing.
    dsp_ring_consume(snes->apu->dsp, 100);  // the audio callback takes samples
    double before = snes->apu_pending;
    apu_catch_up();
    EXPECT_DOUBLE_EQ(snes->apu_pending, before);
}

TEST_F(FrameRunnerTest, WallClockDriveCountsFromTheLastCatchUpAfterAudioStops) {
    apu_set_clock_driven();
    g_script.master_clocks_per_frame = 357368;
    snes_run_frame(0);
    ASSERT_GT(dsp_ring_available(snes->apu->dsp), 100u);
    dsp_ring_consume(snes->apu->dsp, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double before = snes->apu_pending;
    // Besides adding nothing, this call must move the time reference; otherwise the next one would
    // be the first and would only start the clock.
    apu_catch_up();  // the first call: audio flows, nothing added
    EXPECT_DOUBLE_EQ(snes->apu_pending, before);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    apu_catch_up();  // no consumption for 300 ms: wall-clock time from the last call
    EXPECT_DOUBLE_EQ(snes->apu_pending, before + 32.0 * 1024);
}

TEST_F(FrameRunnerTest, PortTouchesBecomeApuTime) {
    // 1792 touches at 2/7 of a clock each give 512 pending clocks. This is the first catch-up of
    // the test, so the wall clock adds nothing to the sum.
    apu_touch_count += 256 * 7;
    apu_catch_up();
    EXPECT_DOUBLE_EQ(snes->apu_pending, 7 * 256.0 * 2 / 7);
}

TEST_F(FrameRunnerTest, FrameAbortJumpsWhenTheCountRunsOut) {
    frame_abort_armed = 1;
    frame_abort_count = 3;
    int ticks = 0;
    // setjmp returns 0 when called directly and non-zero when jumped to, which is the only way out
    // of the endless loop.
    if (setjmp(frame_abort_point) == 0) {
        for (;;) {
            ticks++;
            frame_abort_tick();
        }
    }
    EXPECT_EQ(ticks, 3);
    // The flag is a global, so it is disarmed here before other tests run frames.
    frame_abort_armed = 0;
}

TEST(FrameRunnerMultitap, EnvironmentChoosesThePortsOnce) {
    struct Case { const char *value; int port1, port2; const char *message; };
    const Case cases[] = {
        {"8", 1, 1, "talvex: multitap port1=1 port2=1 (8 seats)"},
        {"port2", 0, 1, "talvex: multitap port1=0 port2=1 (5 seats)"},
        {"on", 0, 0, "SNES_MULTITAP=on not understood (expected port1, port2, both, or off)"},
    };
    for (const Case &c : cases) {
        Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("spine_idle")));
        ASSERT_NE(snes, nullptr);
        // Clears what the previous case chose: "8" turns both ports on, while "port2" expects port
        // 1 to be off.
        joypad_set_multitap(0, 0);
        joypad_set_multitap(1, 0);
        setenv("SNES_MULTITAP", c.value, 1);
        testing::internal::CaptureStderr();
        snes_run_frame(0);
        // The second frame would repeat the message if the variable were handled on every frame.
        snes_run_frame(0);
        std::string err = testing::internal::GetCapturedStderr();
        unsetenv("SNES_MULTITAP");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The first and last match are at the same place only if there is one; a missing message
        // would pass here too, so the check above covers that.
        EXPECT_EQ(err.find(c.message), err.rfind(c.message)) << "reported once";
        EXPECT_EQ(joypad_multitap_enabled(0), c.port1) << c.value;
        EXPECT_EQ(joypad_multitap_enabled(1), c.port2) << c.value;
        reset_runtime_for_test();
    }
}

}  // namespace

namespace {

std::string read_text(const std::string &path) {
    std::vector<uint8_t> bytes = read_file_bytes_or_empty(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(FrameRunnerTraces, WramTraceWritesEveryByteOnceThenChangesAndDspOutGetsSamples) {
    std::string dir = testing::TempDir();
    std::string wram_path = dir + "/wram_trace.jsonl", dsp_path = dir + "/dsp_out.raw";
    // The names are fixed, so files left by an earlier run are removed before anything is counted.
    std::remove(wram_path.c_str());
    std::remove(dsp_path.c_str());
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("spine_idle")));
    ASSERT_NE(snes, nullptr);
    apu_set_clock_driven();
    setenv("TALVEX_WRAM_TRACE_FILE", wram_path.c_str(), 1);
    setenv("TALVEX_DSPOUT", dsp_path.c_str(), 1);
    for (int i = 0; i < 3; i++) snes_run_frame(0);
    unsetenv("TALVEX_WRAM_TRACE_FILE");
    unsetenv("TALVEX_DSPOUT");
    reset_runtime_for_test();  // closes and flushes the trace files

    std::string trace = read_text(wram_path);
    size_t first_frame_lines = 0, later_lines = 0;
    // Every record begins with its frame number. The seven compared characters include the comma,
    // so frame 10 or above would not be taken for frame 1.
    for (size_t at = trace.find("{\"f\":"); at != std::string::npos; at = trace.find("{\"f\":", at + 1))
        (trace.compare(at, 7, "{\"f\":1,") == 0 ? first_frame_lines : later_lines)++;
    EXPECT_EQ(first_frame_lines, 0x2000u) << "the first traced frame writes the whole low 8 KiB";
    EXPECT_NE(trace.find("{\"f\":1,\"adr\":\"0x00000\",\"old\":\"0x00\""), std::string::npos);
    EXPECT_LT(later_lines, 64u) << "later frames write only what changed";
    EXPECT_NE(trace.find("\"f\":3,\"adr\":\"0x00010\""), std::string::npos) << "the NMI counter changed";

    std::vector<uint8_t> samples = read_file_bytes_or_empty(dsp_path);
    EXPECT_EQ(samples.size() % 4, 0u);
    // The S-DSP makes one sample per 32 APU clocks, so a frame of 17088 gives 534. At 4 bytes per
    // stereo sample two frames come to 4272 bytes, between the bounds of 4240 and 4320.
    EXPECT_GT(samples.size(), 2u * 530 * 4) << "two frames of stereo samples after the first";
    EXPECT_LT(samples.size(), 2u * 540 * 4);
}

}  // namespace

namespace {

// The callback receives no pointer to test data, so it reports through these globals.
int g_player_calls;
int g_player_argument;
void player_operation(void *, int argument) {
    g_player_calls++;
    g_player_argument = argument;
}

TEST(FrameRunnerSoundPlayer, ConsoleResetCallsThePlayersThirdOperationWithMinusOne) {
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("spine_idle")));
    ASSERT_NE(snes, nullptr);
    // The first two entries are null, so the reset must go to index 2 and leave the others
    // uncalled.
    void *player[3] = {nullptr, nullptr, reinterpret_cast<void *>(player_operation)};
    runtime_set_sound_player(player);
    // Zeroed just before the reset, so only calls made by the reset count.
    g_player_calls = 0;
    console_reset(0);
    EXPECT_EQ(g_player_calls, 1);
    EXPECT_EQ(g_player_argument, -1);
    // Must run before the function returns, because the runtime was given a pointer to the local
    // player array.
    reset_runtime_for_test();
    console_reset(0);  // no console, no player: nothing to call
    EXPECT_EQ(g_player_calls, 1);
}

}  // namespace
