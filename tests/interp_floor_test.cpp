// The interpreter floor and its frame driver, end to end: guest programs run
// for whole frames through snes_run_frame, calls bounce into test-linked
// compiled bodies, and the step cap stops a runaway loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "base/state_stream.h"
#include "runtime/apu/apu.h"
#include "runtime/core/bus.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/interp_floor.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "support/test_console.h"
#include "tests/title/test_title.h"

namespace {

class FloorTest : public ::testing::Test {
protected:
    Snes *boot(const char *program) {
        snes = boot_test_console(read_file_bytes_or_empty(guest_path(program)));
        if (snes) apu_set_clock_driven();
        return snes;
    }
    void run_frames(int n) {
        for (int i = 0; i < n; i++) snes_run_frame(0);
    }
    uint16_t wram16(uint32_t offset) { return static_cast<uint16_t>(snes->wram[offset] | snes->wram[offset + 1] << 8); }
    void TearDown() override { reset_runtime_for_test(); }
    Snes *snes = nullptr;
};

TEST_F(FloorTest, NmiIsDeliveredOncePerFrameAfterTheFirst) {
    ASSERT_NE(boot("spine_idle"), nullptr);
    run_frames(10);
    EXPECT_EQ(wram16(0x10), 9) << "the first frame starts at RESET without an NMI";
}

TEST_F(FloorTest, EveryFrameEndsAtTheStartOfVerticalBlank) {
    ASSERT_NE(boot("spine_idle"), nullptr);
    run_frames(2);
    for (int i = 0; i < 3; i++) {
        uint64_t before = g_cpu.master_cycles;
        snes_run_frame(0);
        EXPECT_EQ(g_cpu.master_cycles - before, 357368u);
        EXPECT_EQ(snes->vpos, 225);
        EXPECT_EQ(snes->hpos, 0);
        EXPECT_EQ(snes->clock, g_cpu.master_cycles);
    }
}

TEST_F(FloorTest, TimerIrqIsTakenAtItsBeamPositionThroughWai) {
    ASSERT_NE(boot("floor_irq_hv"), nullptr);
    run_frames(5);
    EXPECT_EQ(snes->wram[0x24], 5) << "one IRQ per frame";
    EXPECT_EQ(snes->wram[0x20] | snes->wram[0x21] << 8, 100);
    int h = snes->wram[0x22] | snes->wram[0x23] << 8;
    EXPECT_GE(h, 50);
    EXPECT_LT(h, 120) << "the handler runs shortly after the H point";
}

TEST_F(FloorTest, EmulationModeInterruptsKeepTheStackBalanced) {
    ASSERT_NE(boot("floor_emu_nmi"), nullptr);
    run_frames(8);
    EXPECT_EQ(snes->wram[0x10], 7);
    EXPECT_EQ(snes->wram[0x12], 0xFF) << "S low byte as the main loop stored it";
    EXPECT_EQ(g_cpu.S, 0x01FF);
    EXPECT_EQ(g_cpu.flag_e, 1);
}

TEST_F(FloorTest, EmulationModeInterruptsUseTheEmulationVectors) {
    ASSERT_NE(boot("floor_emu_vectors"), nullptr);
    run_frames(6);
    EXPECT_EQ(snes->wram[0x20], 5);
    EXPECT_EQ(snes->wram[0x21], 0) << "the native NMI vector is not used in emulation mode";
    EXPECT_EQ(snes->wram[0x23], 0) << "the pushed status has the break flag clear";
}

int g_jsr_calls, g_inline_calls, g_jsl_calls;
uint8_t g_entry_modes[3];

uint32_t body_jsr(CpuState *cpu) {
    g_jsr_calls++;
    g_entry_modes[0] = cpu->entry_mode;
    bus_write_byte(cpu, 0x7E, 0x0030, 0xAA);
    cpu->S = static_cast<uint16_t>(cpu->S + 2);  // the routine's RTS
    return 0;
}

uint32_t body_inline(CpuState *cpu) {
    g_inline_calls++;
    g_entry_modes[1] = cpu->entry_mode;
    bus_write_byte(cpu, 0x7E, 0x0032, 0xAA);
    cpu->S = static_cast<uint16_t>(cpu->S + 2);
    return 0;
}

uint32_t body_jsl(CpuState *cpu) {
    g_jsl_calls++;
    g_entry_modes[2] = cpu->entry_mode;
    bus_write_byte(cpu, 0x7E, 0x0034, 0xAA);
    cpu->S = static_cast<uint16_t>(cpu->S + 3);  // the routine's RTL
    return 0;
}

TEST_F(FloorTest, InterpretedCallsBounceIntoCompiledBodiesAndBack) {
    ASSERT_NE(boot("floor_calls"), nullptr);
    // M = 1, X = 0 at every call: entry index (M << 1) | X = 2.
    static const DispatchEntry rows[] = {
        {0x008100, {nullptr, nullptr, body_jsr, nullptr}, 0},
        {0x008200, {nullptr, nullptr, body_inline, nullptr}, 2},
        {0x008300, {nullptr, nullptr, body_jsl, nullptr}, 0},
    };
    dispatch_install(rows, 3, nullptr, 0);
    g_jsr_calls = g_inline_calls = g_jsl_calls = 0;
    run_frames(2);
    EXPECT_EQ(g_jsr_calls, 1);
    EXPECT_EQ(g_inline_calls, 1);
    EXPECT_EQ(g_jsl_calls, 1);
    EXPECT_EQ(g_entry_modes[0], 2);
    EXPECT_EQ(g_entry_modes[1], 2);
    EXPECT_EQ(g_entry_modes[2], 3);
    EXPECT_EQ(snes->wram[0x30], 0xAA);
    EXPECT_EQ(snes->wram[0x31], 0x00) << "the fallback did not run";
    EXPECT_EQ(snes->wram[0x32], 0xAA);
    EXPECT_EQ(snes->wram[0x37], 0x77) << "the inline bytes were skipped";
    EXPECT_EQ(snes->wram[0x34], 0xAA);
    EXPECT_EQ(snes->wram[0x35], 0x00);
    EXPECT_EQ(snes->wram[0x36], 0x01);
    EXPECT_EQ(g_cpu.S, 0x1FFF) << "calls and returns balance";
}

TEST_F(FloorTest, WithoutBodiesTheRoutinesAreInterpreted) {
    ASSERT_NE(boot("floor_calls"), nullptr);
    run_frames(2);
    EXPECT_EQ(snes->wram[0x31], 0x55);
    EXPECT_EQ(snes->wram[0x33], 0x55);
    EXPECT_EQ(snes->wram[0x35], 0x55);
    EXPECT_EQ(snes->wram[0x36], 0x01);
}

// A hook that compiled code adds while a run steps acts from the next step
// of that same run: the body of the first call adds it, and it must see the
// interpreted JSL routine at $008300 that the program calls afterwards.
bool g_hook_saw_jsl_routine;
void (*g_add_hook)();

uint32_t body_jsr_adding_a_hook(CpuState *cpu) {
    g_add_hook();
    cpu->S = static_cast<uint16_t>(cpu->S + 2);  // the routine's RTS
    return 0;
}

TEST_F(FloorTest, HooksAddedByCompiledCodeActInTheSameRun) {
    const struct {
        const char *name;
        void (*add)();
    } cases[] = {
        {"pre-step hook",
         [] {
             interp_set_pre_step_hook([](uint32_t pc, uint8_t, uint8_t) {
                 if (pc == 0x008300) g_hook_saw_jsl_routine = true;
             });
         }},
        {"PC hook", [] { interp_add_pc_hook(0x008300, [](CpuState *, uint32_t) { g_hook_saw_jsl_routine = true; }); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(boot("floor_calls"), nullptr);
        static const DispatchEntry rows[] = {{0x008100, {nullptr, nullptr, body_jsr_adding_a_hook, nullptr}, 0}};
        dispatch_install(rows, 1, nullptr, 0);
        g_add_hook = c.add;
        g_hook_saw_jsl_routine = false;
        run_frames(1);
        EXPECT_TRUE(g_hook_saw_jsl_routine);
        EXPECT_EQ(snes->wram[0x35], 0x55) << "the JSL routine was interpreted";
        reset_runtime_for_test();
    }
}

TEST_F(FloorTest, PlainRunReturnsAfterTheRoutinesOwnReturn) {
    ASSERT_NE(boot("floor_calls"), nullptr);
    // Enter RoutineJsr as compiled code would: a return address already on
    // the stack, S at entry as the exit level.
    g_cpu.flag_e = 0;
    g_cpu.flag_m = 1;
    g_cpu.flag_x = 0;
    g_cpu.S = 0x1FFD;
    snes->wram[0x1FFE] = 0x33;  // return to $00:1234 (+1 by RTS)
    snes->wram[0x1FFF] = 0x12;
    uint32_t return_pc = 0;
    int r = interp_scheduler_enter(&g_cpu, 0x008100, g_cpu.S, nullptr, &return_pc, 0, 0, 0, 0, nullptr, 0, 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(return_pc, 0x001234u);
    EXPECT_EQ(g_cpu.S, 0x1FFF);
    EXPECT_EQ(snes->wram[0x31], 0x55);
    EXPECT_EQ(g_cpu.A & 0xFF, 0x55) << "registers are written back";
}

TEST_F(FloorTest, WorkRamStoresReachTheWindowHookWithTheStorePc) {
    ASSERT_NE(boot("floor_wram_stores"), nullptr);
    static std::vector<std::pair<uint32_t, uint32_t>> calls;
    calls.clear();
    g_bus_hooks.wram_window_hook = [](uint32_t offset, uint32_t pc) { calls.emplace_back(offset, pc); };
    run_frames(1);
    g_bus_hooks.wram_window_hook = nullptr;
    EXPECT_EQ(snes->wram[0xFF], 0xA5);
    EXPECT_EQ(snes->wram[0x1E71], 0x11);
    EXPECT_EQ(snes->wram[0x1E72], 0x11);
    EXPECT_EQ(snes->wram[0x1E79], 0x22);
    EXPECT_EQ(snes->wram[0x11E72], 0x22);
    EXPECT_EQ(snes->wram[0x10010], 0x33);
    // Only the two stores inside $1E72-$1E79 of bank $7E (or its low-RAM
    // mirror), each with the PC of its own STA.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, 0x1E72u);
    EXPECT_EQ(calls[1].first, 0x1E79u);
    EXPECT_EQ(snes_read(snes, calls[0].second), 0x8D) << "STA abs";
    EXPECT_EQ(snes_read(snes, calls[1].second), 0x8F) << "STA long";
}

TEST_F(FloorTest, StepCapBelowTheMinimumIsRaisedToIt) {
    // A frame of the runaway loop is some 10,000 steps: only a cap of 1000
    // stops it before the frame's deadline.
    for (const char *value : {"10", "-5"}) {
        setenv("TALVEX_INTERP_STEP_CAP", value, 1);
        ASSERT_NE(boot("floor_runaway"), nullptr);
        testing::internal::CaptureStderr();
        run_frames(1);
        std::string err = testing::internal::GetCapturedStderr();
        unsetenv("TALVEX_INTERP_STEP_CAP");
        EXPECT_NE(err.find("[interp_cap] entry=$008000"), std::string::npos) << value;
        reset_runtime_for_test();
    }
}

TEST_F(FloorTest, RunawayLoopStopsAtTheStepCapWithItsReport) {
    setenv("TALVEX_INTERP_STEP_CAP", "10", 1);  // raised to the minimum of 1000
    ASSERT_NE(boot("floor_runaway"), nullptr);
    testing::internal::CaptureStderr();
    run_frames(2);
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv("TALVEX_INTERP_STEP_CAP");
    EXPECT_NE(err.find("[interp_cap] entry=$008000"), std::string::npos) << err;
    EXPECT_NE(err.find("[interp_cap] head: $008000/78"), std::string::npos) << err;
    EXPECT_NE(err.find("[diag] PC=$00"), std::string::npos) << err;
    InterpResumeRecord records[64];
    int n = interp_resume_records(records, 64);
    ASSERT_GT(n, 0);
    bool cap_seen = false;
    for (int i = 0; i < n; i++) cap_seen |= records[i].reason == INTERP_YIELD_STEP_CAP;
    EXPECT_TRUE(cap_seen);
    EXPECT_EQ(g_cpu.master_cycles % 357368, 306900u % 357368) << "frames still end at line 225";
}

TEST_F(FloorTest, RecognisedWaitLoopRunsWithDataBankZeroAndEightBitAFromItsFirstStep) {
    ASSERT_NE(boot("spine_idle"), nullptr);
    // $00:0100: LDA $0010 / BNE $0100, waiting for $0010 to become 0.
    const uint8_t loop[] = {0xAD, 0x10, 0x00, 0xD0, 0xFB};
    std::memcpy(snes->wram + 0x100, loop, sizeof loop);
    snes->wram[0x10] = 0x05;
    snes->wram[0x11] = 0xAB;
    snes->wram[0x10010] = 0x77;  // what a 16-bit LDA through DB = $7F would see
    snes->wram[0x10011] = 0x66;
    g_cpu.flag_e = 0;
    g_cpu.flag_m = 0;
    g_cpu.flag_x = 1;
    g_cpu.A = 0x1234;
    g_cpu.DB = 0x7F;
    g_cpu.S = 0x1FF0;
    int r = interp_scheduler_enter(&g_cpu, 0x000100, g_cpu.S, nullptr, nullptr, 0x000100, 0x0010, 0x00, 0, nullptr,
                                   0, 0);
    EXPECT_EQ(r, 1) << "a recognised loop that keeps spinning ends the run";
    EXPECT_EQ(g_cpu.A, 0x1205) << "every LDA of the loop read one byte of bank 0";
    EXPECT_EQ(g_cpu.DB, 0x00);
    EXPECT_EQ(g_cpu.flag_m, 1);
}

TEST_F(FloorTest, FirstFlushBeforeAnyApuTimeBaseCatchesTheApuUp) {
    ASSERT_NE(boot("spine_idle"), nullptr);
    apu_set_port_queue_mode(1);  // clock-driven with the queue, but no time base yet
    uint8_t block[SRBI_BLOCK_SIZE];
    interp_state_capture(block);
    le_put64(block + 8, 100000);  // master clocks waiting for the APU
    interp_state_restore(block);
    interp_flush_apu(&g_cpu);
    EXPECT_EQ(apu_clock(snes->apu), 100000ull * 17088 / 357368);
}

TEST_F(FloorTest, FloorStateBlockRoundTripsAndRecordsRollback) {
    ASSERT_NE(boot("spine_idle"), nullptr);
    run_frames(3);
    uint8_t block[SRBI_BLOCK_SIZE];
    interp_state_capture(block);
    EXPECT_EQ(std::memcmp(block, "SRBI", 4), 0);
    InterpResumeRecord records[64];
    int n0 = interp_resume_records(records, 64);
    interp_state_restore(block);
    EXPECT_EQ(interp_resume_records(records, 64), n0) << "an unchanged resume PC records nothing";
    block[56] ^= 0x01;
    interp_state_restore(block);
    int n1 = interp_resume_records(records, 64);
    ASSERT_EQ(n1, n0 + 1 > 64 ? 64 : n0 + 1);
    EXPECT_EQ(records[n1 - 1].reason, INTERP_YIELD_ROLLBACK);
    EXPECT_EQ(records[n1 - 1].kind, INTERP_RECORD_RESTORE);
    uint8_t bad[SRBI_BLOCK_SIZE] = {};
    interp_state_restore(bad);  // no magic: ignored
    EXPECT_EQ(interp_resume_records(records, 64), n1);
}

TEST_F(FloorTest, ResumePointAndRegistersSurviveTheTitleState) {
    ASSERT_NE(boot("floor_emu_nmi"), nullptr);
    run_frames(4);
    uint8_t saved[INTERP_FRAME_STATE_SIZE];
    StateStream out;
    state_stream_buffer(&out, saved, sizeof saved, 1);
    interp_frame_state_save_load(&out);
    ASSERT_EQ(out.error, 0);
    CpuState at_save = g_cpu;
    uint32_t pc_at_save = interp_frame_pc();
    run_frames(3);
    StateStream in;
    state_stream_buffer(&in, saved, sizeof saved, 0);
    interp_frame_state_save_load(&in);
    ASSERT_EQ(in.error, 0);
    EXPECT_EQ(interp_frame_pc(), pc_at_save);
    EXPECT_EQ(g_cpu.S, at_save.S);
    EXPECT_EQ(g_cpu.master_cycles, at_save.master_cycles);
    EXPECT_EQ(g_cpu.flag_e, at_save.flag_e);
    saved[0] = 'X';
    StateStream corrupt;
    state_stream_buffer(&corrupt, saved, sizeof saved, 0);
    interp_frame_state_save_load(&corrupt);
    EXPECT_EQ(corrupt.error, 1) << "a foreign block is refused";
}

// --- Wait-loop detectors, each with the guest loop it is made for ---

uint64_t g_steps_at, g_steps_pc;
void count_steps(uint32_t pc, uint8_t, uint8_t) {
    if (!g_steps_pc || pc == g_steps_pc) g_steps_at++;
}

std::vector<int> resume_reasons() {
    static InterpResumeRecord records[1024];
    int n = interp_resume_records(records, 1024);
    std::vector<int> out;
    for (int i = 0; i < n; i++) out.push_back(records[i].reason);
    return out;
}

bool saw(const std::vector<int> &reasons, int reason) {
    return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

// Enters pc as a run that waits for another PC, with 8-bit A, as compiled
// code would.
int enter_waiting_run(uint32_t pc) {
    g_cpu.flag_e = 0;
    g_cpu.flag_m = 1;
    g_cpu.flag_x = 1;
    g_cpu.D = 0;
    g_cpu.DB = 0;
    g_cpu.S = 0x1FF0;
    return interp_scheduler_enter(&g_cpu, pc, g_cpu.S, nullptr, nullptr, 0x008200, 0x0031, 0x01, 0, nullptr, 0, 0);
}

TEST_F(FloorTest, D9WaitLoopRunsWithoutStepsAndWakesAtEachIrq) {
    uint8_t counts[2][2];
    for (int off = 0; off < 2; off++) {
        if (off) setenv("TALVEX_NO_D9FF", "1", 1);
        ASSERT_NE(boot("floor_wait_d9_hirom"), nullptr);
        g_steps_at = 0;
        g_steps_pc = 0xC084B2;
        interp_set_pre_step_hook(count_steps);
        run_frames(8);
        std::vector<int> reasons = resume_reasons();
        EXPECT_EQ(saw(reasons, INTERP_YIELD_D9_IRQ), !off);
        EXPECT_EQ(saw(reasons, INTERP_YIELD_D9_DEADLINE), !off);
        if (!off) {
            EXPECT_LT(g_steps_at, 20u) << "the fast path takes the loop's passes";
        }
        counts[off][0] = snes->wram[0x10];
        counts[off][1] = snes->wram[0x11];
        unsetenv("TALVEX_NO_D9FF");
        reset_runtime_for_test();
    }
    EXPECT_EQ(counts[0][1], 8) << "one IRQ a frame at line 216";
    EXPECT_EQ(counts[0][0], counts[0][1]) << "each IRQ wakes the loop once";
    EXPECT_EQ(counts[1][0], counts[0][0]);
    EXPECT_EQ(counts[1][1], counts[0][1]);
}

TEST_F(FloorTest, LoopThatStoresEveryPassIsNoWait) {
    ASSERT_NE(boot("floor_wait_busy_hirom"), nullptr);
    g_steps_at = 0;
    g_steps_pc = 0xC084B2;
    interp_set_pre_step_hook(count_steps);
    run_frames(8);
    for (int reason : {INTERP_YIELD_D9_IRQ, INTERP_YIELD_D9_DEADLINE, INTERP_YIELD_QUIESCENT,
                       INTERP_YIELD_STABLE_POLL, INTERP_YIELD_JOYPAD_WAIT})
        EXPECT_FALSE(saw(resume_reasons(), reason)) << "reason " << reason;
    EXPECT_GT(g_steps_at, 8u * 4000) << "every pass is interpreted";
    EXPECT_EQ(snes->wram[0x11], 8);
    EXPECT_EQ(snes->wram[0x10], snes->wram[0x11]);
}

TEST_F(FloorTest, VerticalBlankWaitIsFastForwardedToTheSamePoint) {
    // After 12 frames the program waits for the blank; one frame-entry run
    // with no deadline then counts three more blanks and idles.
    struct Outcome {
        uint64_t steps, master_cycles;
        uint8_t blanks;
        int last_reason;
    } outcome[2];
    for (int off = 0; off < 2; off++) {
        if (off) setenv("TALVEX_NO_VBLANK_FF", "1", 1);
        ASSERT_NE(boot("floor_wait_vblank_hirom"), nullptr);
        run_frames(12);
        ASSERT_EQ(snes->wram[0x10], 11);
        snes->wram[0x12] = static_cast<uint8_t>(snes->wram[0x10] + 3);
        g_steps_at = 0;
        g_steps_pc = 0;
        interp_set_pre_step_hook(count_steps);
        EXPECT_EQ(interp_scheduler_enter(&g_cpu, interp_frame_pc(), g_cpu.S, nullptr, nullptr, -2, 0, 0, 0, nullptr,
                                         0, 0),
                  1);
        std::vector<int> reasons = resume_reasons();
        outcome[off] = {g_steps_at, g_cpu.master_cycles, snes->wram[0x10], reasons.empty() ? -1 : reasons.back()};
        unsetenv("TALVEX_NO_VBLANK_FF");
        reset_runtime_for_test();
    }
    for (const Outcome &o : outcome) {
        EXPECT_EQ(o.blanks, 14);
        EXPECT_EQ(o.last_reason, INTERP_YIELD_QUIESCENT) << "the idle loop ends the run";
    }
    EXPECT_LT(outcome[0].steps * 20, outcome[1].steps) << "the waits were skipped, not stepped";
    uint64_t apart = outcome[0].master_cycles > outcome[1].master_cycles
                         ? outcome[0].master_cycles - outcome[1].master_cycles
                         : outcome[1].master_cycles - outcome[0].master_cycles;
    EXPECT_LT(apart, 1364u) << "the program leaves its waits on the same line";
}

TEST_F(FloorTest, ListedPollLoopIsReplayedUpToTheDeadline) {
    uint64_t steps[2];
    uint8_t wakeups[2];
    for (int listed = 0; listed < 2; listed++) {
        ASSERT_NE(boot("floor_wait_poll"), nullptr);
        if (listed) {
            ASSERT_EQ(interp_add_poll_pc(0x008100), 1);
        }
        g_steps_at = 0;
        g_steps_pc = 0x008100;
        interp_set_pre_step_hook(count_steps);
        run_frames(10);
        steps[listed] = g_steps_at;
        wakeups[listed] = snes->wram[0x11];
        reset_runtime_for_test();
    }
    EXPECT_EQ(wakeups[0], 9) << "one wake-up per NMI, from the second frame";
    EXPECT_EQ(wakeups[1], wakeups[0]);
    EXPECT_LT(steps[1] * 20, steps[0]) << "the replay takes the passes up to the deadline";
}

TEST_F(FloorTest, QuiescentLoopStopsTheRunAndStillSeesEveryNmi) {
    ASSERT_NE(boot("floor_wait_quiescent"), nullptr);
    run_frames(6);
    EXPECT_TRUE(saw(resume_reasons(), INTERP_YIELD_QUIESCENT));
    EXPECT_EQ(snes->wram[0x11], 5) << "one wake-up per NMI, from the second frame";
}

TEST_F(FloorTest, StablePollAndJoypadWaitStopAWaitingRun) {
    struct Case {
        const char *program;
        int reason;
    };
    for (const Case &c : {Case{"floor_wait_stable", INTERP_YIELD_STABLE_POLL},
                          Case{"floor_wait_joypad", INTERP_YIELD_JOYPAD_WAIT}}) {
        SCOPED_TRACE(c.program);
        ASSERT_NE(boot(c.program), nullptr);
        EXPECT_EQ(enter_waiting_run(0x008100), 1);
        std::vector<int> reasons = resume_reasons();
        ASSERT_FALSE(reasons.empty());
        EXPECT_EQ(reasons.back(), c.reason);
        EXPECT_EQ(interp_resume_pc(), 0x008100u) << "the run resumes at the loop's head";
        EXPECT_EQ(snes->wram[0x40], 0);
        reset_runtime_for_test();
    }
}

// An IRQ or NMI that falls due during a general DMA is serviced after one
// more instruction (DMA begun by a word write to $420B) or two (a byte
// write), a single one when that first one takes three cycles; an IRQ
// unmasked by CLI waits for the instruction after it. The values are those a
// console leaves in A for each sequence after the write.
TEST_F(FloorTest, InterruptsDueDuringADmaWaitForTheNextPoll) {
    struct Case {
        const char *what;
        uint16_t a;  // $FFFF: never taken
    };
    const Case cases[] = {
        {"byte write, IRQ, INC A", 2},       {"byte write, IRQ, LDA #imm8", 2},
        {"byte write, IRQ, INC + LDA #imm16", 2}, {"byte write, IRQ, LDA #imm16 + INC", 1},
        {"byte write, IRQ, CLI + INC", 1},   {"byte write, IRQ, SEI + CLI + INC", 1},
        {"byte write, IRQ, SEI", 0xFFFF},    {"byte write, NMI, INC A", 2},
        {"byte write, NMI, LDA #imm16", 1},  {"byte write, NMI, CLI + INC", 1},
        {"word write, IRQ, INC A", 1},       {"word write, IRQ, LDA #imm8", 1},
        {"word write, IRQ, INC + LDA #imm16", 1}, {"word write, IRQ, LDA #imm16 + INC", 1},
        {"word write, IRQ, CLI + INC", 1},   {"word write, IRQ, SEI + CLI + INC", 1},
        {"word write, IRQ, SEI", 0xFFFF},    {"word write, NMI, INC A", 1},
        {"word write, NMI, LDA #imm16", 1},  {"word write, NMI, CLI + INC", 0},
    };
    ASSERT_NE(boot("floor_dma_irq_delay"), nullptr);
    run_frames(70);
    ASSERT_EQ(snes->wram[0x1FF], 1) << "every case ran";
    for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(wram16(0x100 + 2 * i), cases[i].a) << cases[i].what;
}

}  // namespace
