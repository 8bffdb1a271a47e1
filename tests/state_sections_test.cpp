// Damaged timing and frame-driver ("FLR1") blocks: each is loaded into a
// console running a guest program with timer IRQs, which then runs three
// frames. A block is either refused with the console untouched or made
// consistent, and the frames never stall on a runaway catch-up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/state_stream.h"
#include "runtime/apu/apu.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "support/sanitizer.h"
#include "support/test_console.h"

namespace {

// Length of the timing block buffer, used for both saving and loading. The random test also uses
// it as the border between the two blocks in its combined index.
constexpr size_t kTimingBytes = 96;

// One overwrite of a saved block: the low `size` bytes of `value` go to `offset` within that
// block. apply() does no bounds check, so offset + size must fit the block, and size must not
// exceed 8.
struct Patch {
    int block;  // 0: timing block, 1: FLR1 block
    int offset;
    int size;
    uint64_t value;
};

class StateSections : public ::testing::Test {
protected:
    // Boots the IRQ program, runs a few frames and keeps both blocks.
    void boot() {
        // Each call starts from a fresh console and refills both buffers, so patches from an
        // earlier case or round do not carry over.
        snes = boot_test_console(read_file_bytes_or_empty(guest_path("floor_irq_hv")));
        ASSERT_NE(snes, nullptr);
        apu_set_clock_driven();
        for (int i = 0; i < 4; i++) snes_run_frame(0);
        StateStream out;
        state_stream_buffer(&out, timing, sizeof timing, 1);
        snes_timing_save_load(snes, &out);
        ASSERT_EQ(out.error, 0);
        state_stream_buffer(&out, flr1, sizeof flr1, 1);
        interp_frame_state_save_load(&out);
        ASSERT_EQ(out.error, 0);
    }
    // Loads the (patched) blocks as a state load does; true when both load.
    bool load() {
        // The timing block goes first, and an error there returns before the FLR1 block is read. A
        // refused timing block therefore never reaches the CPU state.
        StateStream in;
        state_stream_buffer(&in, timing, sizeof timing, 0);
        snes_timing_save_load(snes, &in);
        if (in.error) return false;
        state_stream_buffer(&in, flr1, sizeof flr1, 0);
        interp_frame_state_save_load(&in);
        return !in.error;
    }
    double run_three_frames_seconds() {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; i++) snes_run_frame(0);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    void apply(const Patch &p) {
        uint8_t *base = p.block == 0 ? timing : flr1;
        // Writes the lowest byte first: 1364 is 0x0554, so offset 0 gets 0x54 and offset 1 gets
        // 0x05.
        for (int i = 0; i < p.size; i++) base[p.offset + i] = static_cast<uint8_t>(p.value >> (8 * i));
    }
    void expect_consistent() {
        EXPECT_LT(snes->hpos, 1364);
        EXPECT_LT(snes->vpos, 262);
        // ORing the flags checks them together: a bit above bit 0 in any one of them pushes the
        // result past 1.
        EXPECT_LE(snes->hirq_enabled | snes->virq_enabled | snes->nmi_enabled | snes->irq_flag, 1);
        EXPECT_LT(snes->htime, 0x200);
        EXPECT_LT(snes->vtime, 0x200);
        // A comparison with NaN is false, so this rejects NaN as well as negative values. Infinity
        // would pass here.
        EXPECT_TRUE(snes->apu_pending >= 0) << snes->apu_pending;
        // In emulation mode the 65816 keeps its stack in page 1, $0100 to $01FF. Native mode may
        // point S elsewhere, so it is not checked.
        if (g_cpu.flag_e) {
            EXPECT_EQ(g_cpu.S >> 8, 1);
        }
        EXPECT_LE(g_cpu.floor_master_cycles, g_cpu.master_cycles);
    }
    void TearDown() override { reset_runtime_for_test(); }

    Snes *snes = nullptr;
    uint8_t timing[kTimingBytes];
    uint8_t flr1[INTERP_FRAME_STATE_SIZE];
};

TEST_F(StateSections, OutOfRangeFieldsAreRefusedOrMadeConsistent) {
    // Bit patterns of the doubles NaN, infinity and -1.0, held as integers because apply() copies
    // raw bytes.
    const uint64_t kNaN = 0x7FF8000000000000ull, kInf = 0x7FF0000000000000ull, kMinusOne = 0xBFF0000000000000ull;
    struct Case {
        const char *name;
        std::vector<Patch> patches;
        bool refused;
    } cases[] = {
        {"hpos beyond the line", {{0, 0, 2, 0xFFFF}}, true},
        {"hpos 1364", {{0, 0, 2, 1364}}, true},
        {"vpos beyond the frame", {{0, 2, 2, 0xFFFF}}, true},
        {"vpos 262", {{0, 2, 2, 262}}, true},
        {"compare values", {{0, 20, 2, 0xFFFF}, {0, 22, 2, 0xFFFF}}, false},
        {"enable bytes", {{0, 16, 1, 0xFE}, {0, 17, 1, 0xFF}, {0, 18, 1, 0x80}, {0, 25, 1, 0xFE}}, false},
        {"apu_pending NaN", {{0, 8, 8, kNaN}}, false},
        {"apu_pending infinite", {{0, 8, 8, kInf}}, false},
        {"apu_pending negative", {{0, 8, 8, kMinusOne}}, false},
        {"flags and auto-joypad", {{0, 80, 1, 0xFF}, {0, 81, 1, 0xFE}, {0, 82, 1, 0xFF}, {0, 84, 2, 0xFFFF}}, false},
        {"emulation stack outside page 1, clock near 2^60",
         {{1, 16, 2, 0x4DFC}, {1, 25, 1, 1}, {1, 48, 8, 1ull << 60}}, false},
        {"native stack at $4DFC, clock near 2^60", {{1, 16, 2, 0x4DFC}, {1, 25, 1, 0}, {1, 48, 8, 1ull << 60}}, false},
        {"clock that would wrap", {{1, 48, 8, 1ull << 63}}, true},
        {"floor copy ahead of the clock", {{1, 56, 8, ~0ull}}, false},
        {"frame PC beyond 24 bits", {{1, 4, 4, 0xFFFFFFFFull}}, false},
        {"unknown entry mode", {{1, 22, 1, 9}}, true},
        {"flag bytes", {{1, 23, 8, ~0ull}, {1, 31, 1, 0xFF}}, false},
        {"8-bit index registers", {{1, 12, 2, 0xBEEF}, {1, 14, 2, 0xCAFE}, {1, 24, 1, 1}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boot();
        for (const Patch &p : c.patches) apply(p);
        Snes before = *snes;
        CpuState cpu_before = g_cpu;
        bool loaded = load();
        EXPECT_EQ(loaded, !c.refused);
        // A refused FLR1 block is met after the timing block has already loaded. The console
        // should still compare equal, because those cases leave the timing bytes as boot() saved
        // them from this same state.
        if (!loaded) {
            // Checks precede every write: the console is as it was.
            EXPECT_EQ(std::memcmp(&before, snes, sizeof before), 0);
            if (c.patches[0].block == 1) {
                EXPECT_EQ(std::memcmp(&cpu_before, &g_cpu, sizeof g_cpu), 0);
            }
        }
        EXPECT_LT(run_three_frames_seconds(), 1.0 * kSanitizerSlowdown);
        expect_consistent();
        // A frame is 1364 * 262 = 357368 cycles. Even when the loaded CPU clock is near 2^60, the
        // console must end within two frames of it.
        EXPECT_LE(g_cpu.master_cycles - snes->clock, 2u * 357368u);
        // TearDown runs once per test, not once per case, so each case resets the runtime itself
        // before the next boot().
        reset_runtime_for_test();
    }
}

TEST_F(StateSections, RandomlyDamagedBlocksNeverStallTheConsole) {
    // The fixed seed makes every run damage the same bytes, so a failing round can be repeated by
    // its number.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        boot();
        int count = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < count; i++) {
            // One index spans both blocks but skips the first four FLR1 bytes: 95 is the last
            // timing byte, 96 is FLR1 byte 4, and the highest index is the last FLR1 byte.
            int at = static_cast<int>(rng() % (kTimingBytes + INTERP_FRAME_STATE_SIZE - 4));
            Patch p = at < (int)kTimingBytes ? Patch{0, at, 1, rng() & 0xFF}
                                             : Patch{1, at - (int)kTimingBytes + 4, 1, rng() & 0xFF};
            apply(p);
        }
        testing::internal::CaptureStderr();
        // The result is ignored because random damage may be refused or accepted. Either way the
        // console must run on in time and stay consistent.
        load();
        double seconds = run_three_frames_seconds();
        testing::internal::GetCapturedStderr();
        EXPECT_LT(seconds, 1.0 * kSanitizerSlowdown);
        expect_consistent();
        reset_runtime_for_test();
    }
}

TEST_F(StateSections, ACatchUpOfAnyLengthIsBoundedToTwoFrames) {
    // The CPU clock far ahead of the console clock: whole frames are skipped
    // with one message, and the beam ends where running all of it would.
    boot();
    snes_write_register(snes, 0x4200, 0);  // no IRQ to stop the run early
    uint64_t start = snes->clock;
    // The beam position as one number, from 0 to 357367, so that moving it forward is plain
    // addition modulo a frame.
    uint64_t beam = (uint64_t)snes->vpos * 1364 + snes->hpos;
    uint64_t far = start + (1ull << 60) + 5 * 1364 + 100;
    testing::internal::CaptureStderr();
    auto begin = std::chrono::steady_clock::now();
    snes_run_to_clock(snes, far);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(seconds, 1.0 * kSanitizerSlowdown);
    EXPECT_NE(err.find("[console] timing catch-up of "), std::string::npos) << err;
    EXPECT_EQ(snes->clock, far);
    EXPECT_EQ((uint64_t)snes->vpos * 1364 + snes->hpos, (beam + (far - start)) % 357368);
    testing::internal::CaptureStderr();
    // 2^50 cycles is again far more than two frames, so this is another long catch-up, now
    // expected to print nothing.
    snes_run_to_clock(snes, snes->clock + (1ull << 50));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the message is given once";
}

}  // namespace
