// SuperFX launch ring, PC hooks and replays as title code would install them:
// the ring's copy rules, hook redirect, the replay instance and the
// widescreen replay into the wide bitmap, plus the reset rules for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/coproc/gsu.h"

namespace {

// Owns the ROM and game RAM, both zero-filled, and hands gsu_attach pointers into them, so neither
// vector may be resized while g is in use. The clock in now carries over from one run to the next,
// so several launches on one Chip see time move forward only.
struct Chip {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000);
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000);
    GsuState g{};
    uint64_t now = 0;

    Chip() { gsu_attach(&g, rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size())); }
    void program(std::initializer_list<uint8_t> bytes, uint32_t at = 0) {
        std::copy(bytes.begin(), bytes.end(), rom.begin() + at);
    }
    // The low byte goes first because the write of the high byte at $301F is what starts the chip;
    // by then R15 must already hold the low half.
    void launch(uint16_t pc = 0) {
        gsu_write_register(&g, 0x301E, uint8_t(pc));
        gsu_write_register(&g, 0x301F, uint8_t(pc >> 8));
    }
    // Gives up after 1000 steps of 1000 clocks, so a program that never stops ends the loop with
    // GO still set instead of hanging the test.
    void run_until_stop() {
        for (int i = 0; i < 1000 && (g.sfr & GSU_SFR_GO); i++) gsu_run_to_clock(&g, now += 1000);
    }
    void set_word(uint16_t offset, uint16_t v) {
        ram[offset] = uint8_t(v);
        ram[offset + 1] = uint8_t(v >> 8);
    }
    uint16_t word(uint16_t offset) const { return uint16_t(ram[offset] | ram[offset + 1] << 8); }
};

class GsuReplay : public ::testing::Test {
protected:
    // The ring is one global shared by every Chip, so records left by an earlier test would
    // otherwise show up in the counts below.
    void SetUp() override { gsu_launch_ring = GsuLaunchRing{}; }
};

TEST_F(GsuReplay, LaunchRingKeepsTheNewest4096OldestFirst) {
    Chip c;
    c.program({0x00, 0x01});  // STOP
    for (int i = 0; i < 3; i++) {
        c.launch(0);
        c.run_until_stop();
    }
    std::vector<GsuLaunchRecord> out(10);
    ASSERT_EQ(gsu_copy_launch_ring(out.data(), 10), 3);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_NE(out[i].stop, 0u);
        EXPECT_GE(out[i].stop, out[i].start);
        if (i) {
            // Strictly later, because run_until_stop moves the clock on by at least 1000 between
            // two launches.
            EXPECT_GT(out[i].start, out[i - 1].start);
        }
    }
    // A negative capacity copies nothing and returns 0.
    EXPECT_EQ(gsu_copy_launch_ring(out.data(), -1), 0);

    // A STOP of another record, or a second STOP, leaves the newest entry alone.
    Chip other;
    other.program({0x00, 0x01});
    // The bank goes into the top byte of the recorded address: $12 with PC $4567 gives 0x124567.
    // This launch is not run, so its record stays open with stop equal to 0.
    c.g.pbr = 0x12;
    c.launch(0x4567);
    GsuLaunchRecord before;
    gsu_copy_launch_ring(&before, 1);
    // Setting GO directly skips the register write that makes a record. The STOP of this chip then
    // finds the open record of c as the newest entry and must not close it.
    other.g.sfr |= GSU_SFR_GO;  // running without a launch of its own
    other.run_until_stop();
    GsuLaunchRecord after;
    gsu_copy_launch_ring(&after, 1);
    EXPECT_EQ(after.stop, 0u);
    EXPECT_EQ(after.pc24, 0x124567u);
    // Closes the record of c without running it, since no program was placed for that address.
    gsu_note_stop(&c.g);
    gsu_copy_launch_ring(&before, 1);
    ASSERT_NE(before.stop, 0u);
    // Moves the clock so that a second note, if it were stored, would give a stop value different
    // from the first.
    c.now += 5000;
    c.g.clock_position = c.now;
    gsu_note_stop(&c.g);
    gsu_copy_launch_ring(&after, 1);
    EXPECT_EQ(after.stop, before.stop);

    gsu_launch_ring = GsuLaunchRing{};
    for (int i = 0; i < 5000; i++) {
        // i stays below 65536, so this puts the bank back to 0 after the $12 above, and each
        // recorded pc24 equals i.
        c.g.pbr = uint8_t(i >> 16);
        c.launch(uint16_t(i));
    }
    // Room for all 5000 launches, so the 4096 returned is the limit of the ring and not of the
    // buffer. The 904 oldest are gone, which makes 904 the first address copied.
    out.resize(5000);
    ASSERT_EQ(gsu_copy_launch_ring(out.data(), 5000), 4096);
    EXPECT_EQ(out[0].pc24, uint32_t(5000 - 4096));
    EXPECT_EQ(out[4095].pc24, 4999u);
}

// Reaches log_hook through the context pointer of the hook entry, so each case counts its own
// calls.
struct HookLog {
    int calls = 0;
    uint32_t pc24 = 0;
    bool redirect = false;
};

// A redirect is only requested here: the hook leaves a flag and a target in the state, and the
// chip acts on them after the hook returns.
void log_hook(GsuState *g, uint32_t pc24, void *context) {
    auto *log = static_cast<HookLog *>(context);
    log->calls++;
    log->pc24 = pc24;
    if (log->redirect) {
        g->redirect_request = 1;
        g->redirect_address = 0x0008;
    }
}

// The hook sits at address 2, on the IBT that loads R2. Without a redirect that IBT still runs and
// the program stops at 4, so R2 is 2 and R3 stays 0. With one, the chip goes on at 8: R2 stays 0,
// which shows the hook ran before its instruction, and R3 becomes 3.
TEST_F(GsuReplay, HookRunsBeforeItsInstructionAndMayRedirect) {
    struct Case { bool redirect; uint16_t r2, r3; };
    for (const Case &k : {Case{false, 2, 0}, Case{true, 0, 3}}) {
        SCOPED_TRACE(k.redirect ? "redirect" : "observe");
        Chip c;
        // IBT R1,#1; IBT R2,#2; STOP / at 8: IBT R3,#3; STOP
        c.program({0xA1, 0x01, 0xA2, 0x02, 0x00, 0x01, 0x01, 0x01, 0xA3, 0x03, 0x00, 0x01});
        HookLog log;
        log.redirect = k.redirect;
        // Both entries match the same address and share one log, so running both would count two
        // calls.
        const GsuPcHook hooks[] = {{0x000002, log_hook, &log}, {0x000002, log_hook, &log}};
        c.g.hooks = hooks;
        c.g.hook_count = 2;
        c.launch(0);
        c.run_until_stop();
        EXPECT_EQ(log.calls, 1) << "only the first matching entry";
        EXPECT_EQ(log.pc24, 0x000002u);
        EXPECT_EQ(c.g.r[1].value, 1);
        EXPECT_EQ(c.g.r[2].value, k.r2);
        EXPECT_EQ(c.g.r[3].value, k.r3);
    }
}

// The widescreen test program: colour 5 at (left bound, 1) and (right bound,
// 1); then STOP, unless the left bound is not 0 and `loop_when_widened`.
void widescreen_program(Chip &c, bool loop_when_widened) {
    c.program({0xA0, 0x05, 0x4E,               // IBT R0,#5; COLOR
               0xA2, 0x01,                     // IBT R2,#1
               0x3D, 0xF1, 0x00, 0x01,         // LM R1,($0100): left bound
               0x4C,                           // PLOT
               0x3D, 0xF1, 0x02, 0x01,         // LM R1,($0102): right bound
               0x4C,                           // PLOT
               0x3D, 0xF1, 0x00, 0x01,         // LM R1,($0100)
               0xB1, 0x3E, 0x60,               // FROM R1; SUB #0 (sets Z)
               0x09, 0x04, 0x01,               // BEQ stop; NOP
               0x05, 0xFE, 0x01,               // loop: BRA loop; NOP
               0x00, 0x01});                   // stop: STOP
    // Offsets 25 and 26 hold the BRA and its displacement. As NOPs they lead on to the STOP at 28,
    // which is also the target of the BEQ. Adding or removing code bytes before them moves these
    // offsets.
    if (!loop_when_widened) c.rom[25] = c.rom[26] = 0x01;  // no loop: fall through to STOP
}

// Owns the buffers the chip plots its wide picture into, so it must outlive the runs of the chip
// it is installed on. The 0xEE fill makes a bitmap that was never written tell itself apart from
// one cleared to colour 0.
struct Wide {
    std::vector<uint8_t> bitmap = std::vector<uint8_t>(GSU_WIDE_BYTES, 0xEE);
    std::vector<uint8_t> coverage = std::vector<uint8_t>(GSU_WIDE_BYTES);
    std::vector<uint8_t> snapshot_ram = std::vector<uint8_t>(0x10000);
    GsuState snapshot{};

    // Must come before the launch, which is when the replay is armed. The trigger 00:0000 matches
    // launch(0), and the two offsets name the RAM words that the program reads as its bounds.
    void install(Chip &c, uint16_t extra) {
        c.g.replay_mode = GSU_REPLAY_WIDESCREEN;
        c.g.wide_bitmap = bitmap.data();
        c.g.coverage_map = coverage.data();
        c.g.snapshot = &snapshot;
        c.g.snapshot_ram = snapshot_ram.data();
        c.g.extra_columns = extra;
        c.g.rows = 16;
        c.g.trigger_bank = 0;
        c.g.trigger_address = 0;
        c.g.left_bound_offset = 0x100;
        c.g.right_bound_offset = 0x102;
        c.set_word(0x100, 0);
        c.set_word(0x102, 255);
        // Depth and screen base are set before the loop below, because gsu_plot_address depends on
        // them. Each address is the plane 0 byte of eight pixels; 0xFF there, with the other
        // planes zero, gives colour 1.
        gsu_write_register(&c.g, 0x303A, 0x01);  // 4 bpp, 128 lines
        gsu_write_register(&c.g, 0x3038, 0x04);  // screen at $70:1000
        // Row 0 of the chip's screen in colour 1.
        for (int x = 0; x < 256; x += 8) c.ram[gsu_plot_address(&c.g, uint8_t(x), 0) & 0xFFFF] = 0xFF;
    }
};

TEST_F(GsuReplay, WidescreenReplayWidensTheBoundsIntoTheWideBitmap) {
    Chip c;
    widescreen_program(c, false);
    Wide w;
    w.install(c, 32);
    c.launch(0);
    EXPECT_EQ(c.g.widescreen_armed, 1);
    // 256 columns plus 32 on each side.
    EXPECT_EQ(c.g.wide_width, 320);
    c.run_until_stop();
    EXPECT_EQ(c.g.replay_result, 1);
    // The 256 background columns are shifted right by 32, so they fill 32 to 287 and the margins
    // beside them hold colour 0.
    EXPECT_EQ(w.bitmap[31], 0);
    EXPECT_EQ(w.bitmap[32], 1);
    EXPECT_EQ(w.bitmap[287], 1);
    EXPECT_EQ(w.bitmap[288], 0);
    // Row 1 starts at index 320. The bounds in RAM are 0 and 255; the replay plots at 0 + 32 = 32
    // and at 255 + 2 x 32 = 319.
    EXPECT_EQ(w.bitmap[320 + 32], 5) << "the replay sees left bound 32";
    EXPECT_EQ(w.bitmap[320 + 319], 5) << "the replay sees right bound 319";
    EXPECT_EQ(w.coverage[320 + 32], 1);
    // Coverage marks what the replay plotted, and the program plots nothing at column 33.
    EXPECT_EQ(w.coverage[320 + 33], 0);
    EXPECT_EQ(c.word(0x100), 0) << "the live game RAM keeps its bounds";
    EXPECT_EQ(c.word(0x102), 255);
    EXPECT_EQ(c.g.widescreen_armed, 0);

    // Extra 400: 2 x 400 + 256 exceeds 800, so the launch is not armed.
    Chip wide;
    widescreen_program(wide, false);
    Wide w2;
    w2.install(wide, 400);
    wide.launch(0);
    EXPECT_EQ(wide.g.widescreen_armed, 0);
    wide.run_until_stop();
    EXPECT_EQ(w2.bitmap[0], 0xEE) << "the last picture stays";
    EXPECT_EQ(wide.g.replay_result, 0);
}

TEST_F(GsuReplay, ReplayThatNeverStopsIsReportedOnceAndKeepsItsPicture) {
    std::string first, second;
    // Each pass builds a new Chip and Wide, so the empty second capture shows that the message is
    // limited per process, not per chip. An earlier widescreen overrun in the same process would
    // use it up.
    for (std::string *err : {&first, &second}) {
        Chip c;
        widescreen_program(c, true);
        Wide w;
        w.install(c, 32);
        testing::internal::CaptureStderr();
        c.launch(0);
        c.run_until_stop();
        *err = testing::internal::GetCapturedStderr();
        // The main run reads left bound 0 from the live RAM and takes the BEQ to STOP; only the
        // replay, which reads 32, enters the loop.
        EXPECT_FALSE(c.g.sfr & GSU_SFR_GO) << "the main run stops";
        EXPECT_EQ(c.g.replay_result, 0);
        EXPECT_EQ(w.bitmap[32], 1) << "the background stays";
        EXPECT_EQ(w.bitmap[320 + 32], 5) << "what the replay plotted stays";
    }
    EXPECT_EQ(first, "[superfx] widescreen replay exceeded guard\n");
    EXPECT_EQ(second, "");
}

// Collects what the two callbacks saw. finished stays null both when completion is never called
// and when it is called with null, so completed is needed to tell these apart.
struct InstanceLog {
    uint8_t poke = 0;  // non-zero: the arm callback stores it in the copy's word $0100
    int armed = 0;
    int completed = 0;
    GsuState *finished = nullptr;
    uint8_t answer = 1;
};

// Runs during the launch, when the copy is already made, so a poke changes what the instance reads
// and leaves the game RAM alone. Returning 0 declines the replay.
uint8_t arm_instance(void *context, GsuState *, uint8_t *ram_copy) {
    auto *log = static_cast<InstanceLog *>(context);
    log->armed++;
    if (log->poke) ram_copy[0x100] = log->poke;
    return log->answer;
}

void instance_done(void *context, GsuState *finished) {
    auto *log = static_cast<InstanceLog *>(context);
    log->completed++;
    log->finished = finished;
}

// The main run turns 0 into 1, which is below 2, and stops. An instance poked with 5 reaches 6 and
// loops until it is given up, and its completion then gets null. A declined instance gets no
// completion call at all.
TEST_F(GsuReplay, ReplayInstanceRerunsTheLaunchOnItsOwnRam) {
    struct Case { const char *name; bool forever; uint8_t answer; int completed; bool finished; };
    const Case cases[] = {{"stops", false, 1, 1, true},
                          {"never stops", true, 1, 1, false},
                          {"not wanted", false, 0, 0, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Chip c;
        // LM R0,($0100); INC R0; SM ($0100),R0; then STOP, or a loop when R0
        // reaches 2, which only an instance whose copy was changed sees.
        c.program({0x3D, 0xF0, 0x00, 0x01, 0xD0, 0x3E, 0xF0, 0x00, 0x01,  //
                   0xA1, 0x02, 0x3F, 0x61, 0x0D, 0x04, 0x01,               // IBT R1,#2; CMP R1; BCS loop; NOP
                   0x00, 0x01, 0x01,                                       // STOP
                   0x05, 0xFE, 0x01});                                     // loop: BRA loop; NOP
        c.set_word(0x100, 0);
        // As large as the game RAM, since the launch copies that RAM into it.
        std::vector<uint8_t> copy(c.ram.size());
        InstanceLog log;
        if (k.forever) log.poke = 5;
        log.answer = k.answer;
        GsuState inst{};
        inst.instance_ram = copy.data();
        inst.arm_callback = arm_instance;
        inst.completion_callback = instance_done;
        inst.callback_context = &log;
        c.g.replay_mode = GSU_REPLAY_INSTANCE;
        c.g.replay_instance = &inst;
        c.launch(0);
        EXPECT_EQ(log.armed, 1);
        c.run_until_stop();
        EXPECT_EQ(log.completed, k.completed);
        EXPECT_EQ(log.finished != nullptr, k.finished);
        EXPECT_EQ(c.word(0x100), 1) << "the main run's RAM is its own";
        if (k.finished) {
            // Had the instance started from RAM the main run had already changed, it would have
            // read 1 and reached 2.
            EXPECT_EQ(copy[0x100], 1) << "the instance ran on the copy taken at launch";
        }
        // Holds in all three cases, including the instance that never reached its STOP.
        EXPECT_EQ(inst.instance_running, 0);
    }
}

TEST_F(GsuReplay, ResetKeepsWhatTheTitleInstalled) {
    Chip c;
    GsuState inst{};
    const GsuPcHook hooks[] = {{0x1234, log_hook, nullptr}};
    Wide w;
    w.install(c, 32);
    c.g.hooks = hooks;
    c.g.hook_count = 1;
    c.g.hook_word = 0x5A5A;
    c.g.replay_instance = &inst;
    // Set on the linked instance, not on the chip being reset, so the checks below show that the
    // reset follows replay_instance and disarms it.
    inst.instance_armed = inst.instance_running = 1;
    c.g.clear_count = 2;
    gsu_reset(&c.g);
    EXPECT_EQ(c.g.hooks, hooks);
    EXPECT_EQ(c.g.hook_count, 1);
    EXPECT_EQ(c.g.hook_word, 0x5A5A);
    EXPECT_EQ(c.g.replay_mode, uint32_t(GSU_REPLAY_WIDESCREEN));
    EXPECT_EQ(c.g.wide_bitmap, w.bitmap.data());
    EXPECT_EQ(c.g.snapshot, &w.snapshot);
    EXPECT_EQ(c.g.extra_columns, 32);
    EXPECT_EQ(c.g.replay_instance, &inst);
    EXPECT_EQ(inst.instance_armed, 0);
    EXPECT_EQ(inst.instance_running, 0);
    // install had set rows to 16 and the left bound offset to 0x100, so the zeros here come from
    // the reset. A title has to set these again before its next widescreen launch.
    EXPECT_EQ(c.g.rows, 0) << "the title installs rows, triggers, bounds and the clear list again";
    EXPECT_EQ(c.g.left_bound_offset, 0);
    EXPECT_EQ(c.g.clear_count, 0);
}

}  // namespace
