// Interpreter-floor diagnostics through guest programs: one transfer record
// for a tight branch loop, in ROM and in work RAM, the recent-step dump holding every step in order and with N = 0, the trace dump at
// the step cap, the per-step switch lines, and the RAM-routine table with its
// overflow count and the re-check that flags changed bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/apu/apu.h"
#include "runtime/core/interp_diag.h"
#include "runtime/core/interp_floor.h"
#include "runtime/core/runtime.h"
#include "support/test_console.h"

namespace {

// Boots small guest programs, runs a few frames, and checks what the interpreter's diagnostics
// recorded, mostly by matching the text the dumps print. A test boots first, asserts that the
// console came up, runs its frames, then reads the records through a temporary stream or the
// record arrays. Some tests skip the guest's own activity and feed transfers, RAM routines or
// resume writes straight into the recorders. All of this state belongs to the one runtime, so
// teardown resets it after each test, even one that stopped at a failed assertion.
class InterpDiag : public ::testing::Test {
protected:
    Snes *boot(const char *program) {
        snes = boot_test_console(read_file_bytes_or_empty(guest_path(program)));
        if (snes) apu_set_clock_driven();
        return snes;
    }
    void TearDown() override { reset_runtime_for_test(); }
    // What a dump wrote into a temporary stream.
    template <typename F>
    static std::string dumped(F dump) {
        // A stream that cannot be opened gives an empty string, so the tests that look for text in
        // the dump fail instead of passing unseen.
        FILE *f = std::tmpfile();
        if (!f) return "";
        dump(f);
        std::string text;
        // Goes back to the start, and is also the repositioning that C requires between writing to
        // a stream and reading from it.
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
        return text;
    }
    Snes *snes = nullptr;
};

TEST_F(InterpDiag, TightBranchLoopIsOneTransferRecord) {
    ASSERT_NE(boot("floor_dex_loop"), nullptr);
    snes_run_frame(0);
    snes_run_frame(0);
    // The loop must have ended before its count is compared; a dump taken midway would show fewer
    // than 99.
    ASSERT_EQ(snes->wram[0x10], 0xFF) << "the loop ran out";
    std::string edges = dumped([](FILE *f) { interp_dump_edges(0, f); });
    // The DEX/BNE loop at $00800C/$00800D: BNE taken 99 times, back to DEX.
    EXPECT_NE(edges.find("branch   $00800D -> $00800C op=D0 sp=1FFF x99\n"), std::string::npos) << edges;
    size_t first = edges.find("op=D0");
    EXPECT_EQ(edges.find("op=D0", first + 1), std::string::npos) << "one record, not one per iteration";
    EXPECT_NE(edges.find("entry    $000000 -> $008000 op=00"), std::string::npos) << edges;
    // With a start position of 0, rfind can match only at the very beginning, so this tests that
    // the dump opens with its header.
    EXPECT_EQ(edges.rfind("[interp_edges] last ", 0), 0u);
}

TEST_F(InterpDiag, RoutineInWorkRamRecordsOnlyItsTransfers) {
    ASSERT_NE(boot("floor_wram_routine"), nullptr);
    snes_run_frame(0);
    snes_run_frame(0);
    ASSERT_EQ(snes->wram[0x10], 0xA5) << "the routine ran and returned";
    std::string edges = dumped([](FILE *f) { interp_dump_edges(0, f); });
    // Opcode 22 is JSL, which pushes a three-byte return address: a stack pointer of 1FFF becomes
    // the 1FFC seen on the loop's record below.
    EXPECT_NE(edges.find(" -> $7E2000 op=22 "), std::string::npos) << edges;
    EXPECT_NE(edges.find("branch   $7E2001 -> $7E2000 op=D0 sp=1FFC x4\n"), std::string::npos) << edges;
    // BNE at $7E2001 is two bytes long, so the fifth pass falls through to the return at $7E2003.
    // Only the start of the target is matched, leaving the caller's address in bank 00 open.
    EXPECT_NE(edges.find("return   $7E2003 -> $00"), std::string::npos) << edges;
    // A step that fell through from a RAM opcode is no transfer.
    EXPECT_EQ(edges.find("external"), std::string::npos) << edges;
}

TEST_F(InterpDiag, TransferCountsOnlyWithinTheLastEightRecords) {
    // Each letter is a transfer from $00:8000 + letter to $00:9000 (kind branch).
    struct Case {
        const char *name;
        const char *transfers;
        const char *records;  // letter and count per record, oldest first
    };
    const Case cases[] = {
        {"a loop's back edge", "AAAA", "A4"},
        {"two alternating edges", "ABABAB", "A3B3"},
        {"the oldest of the last eight", "ABCDEFGHA", "A2BCDEFGH"},
        {"one record past the last eight", "ABCDEFGHIA", "ABCDEFGHIA"},
        {"counted, then out of reach", "AABCDEFGHIAA", "A2BCDEFGHIA2"},
        {"an older edge counted between repeats", "ABCBABA", "A3B3C"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the records of the case before, which would otherwise fall within reach of this
        // one's first transfers.
        interp_diag_reset();
        for (const char *t = c.transfers; *t; t++) interp_record_edge(0x8000u + *t, 0x9000, INTERP_EDGE_BRANCH, 0xD0, 0);
        // Sixteen slots are enough: the longest case leaves ten records.
        InterpEdgeRecord rec[16];
        int n = interp_edge_records(rec, 16);
        std::string got;
        for (int i = 0; i < n; i++) {
            got += static_cast<char>(rec[i].from - 0x8000);
            if (rec[i].count != 1) got += std::to_string(rec[i].count);
        }
        EXPECT_EQ(got, c.records);
    }
    interp_diag_reset();
}

TEST_F(InterpDiag, RecentDumpOfZeroPrintsAllHeldSteps) {
    ASSERT_NE(boot("floor_dex_loop"), nullptr);
    for (int i = 0; i < 3; i++) snes_run_frame(0);
    // More steps than the ring holds must have run, or the dump could not reach its full 8192
    // lines.
    ASSERT_GT(interp_steps_recorded(), uint64_t(INTERP_RECENT_STEPS));
    std::string text = dumped([](FILE *f) { interp_dump_recent(0, f); });
    std::string head = "[interp_recent] last 8192 interp steps (of " + std::to_string(interp_steps_recorded()) +
                       " total):\n";
    EXPECT_EQ(text.rfind(head, 0), 0u) << text.substr(0, 200);
    size_t steps = 0;
    // Step lines are counted only up to the edges section, since the same dump goes on with
    // transfers and resume writes.
    for (size_t at = text.find("\n  f"); at != std::string::npos && at < text.find("[interp_edges]");
         at = text.find("\n  f", at + 1))
        steps++;
    EXPECT_EQ(steps, size_t(INTERP_RECENT_STEPS));
    EXPECT_NE(text.find(" $008011 op=80 sp=1FFF\n"), std::string::npos) << "the idle BRA";
    EXPECT_NE(text.find("[interp_edges] last "), std::string::npos);
    EXPECT_NE(text.find("[interp_resume] last "), std::string::npos);
}

TEST_F(InterpDiag, RecentRingHoldsEveryStepInOrder) {
    // INX at $008005 and BRA back to it at $008006, until the frame's deadline.
    ASSERT_NE(boot("floor_runaway"), nullptr);
    snes_run_frame(0);
    const uint64_t total = interp_steps_recorded();
    ASSERT_GT(total, 64u);
    std::string text = dumped([](FILE *f) { interp_dump_recent(64, f); });
    EXPECT_EQ(text.rfind("[interp_recent] last 64 interp steps (of " + std::to_string(total) + " total):\n", 0), 0u)
        << text.substr(0, 200);
    std::vector<unsigned> pcs;
    for (size_t at = text.find("\n  f"); at != std::string::npos && at < text.find("[interp_edges]");
         at = text.find("\n  f", at + 1)) {
        unsigned pc = 0;
        // The first dollar sign after the line's start introduces the six-digit program counter.
        ASSERT_EQ(std::sscanf(text.c_str() + text.find('$', at), "$%6X", &pc), 1);
        pcs.push_back(pc);
    }
    ASSERT_EQ(pcs.size(), 64u);
    // Consecutive steps, not only those a branch reached: each INX is
    // followed by its BRA and each BRA by the INX it branches to.
    for (size_t i = 1; i < pcs.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(pcs[i - 1] == 0x008005 || pcs[i - 1] == 0x008006) << std::hex << pcs[i - 1];
        EXPECT_EQ(pcs[i], pcs[i - 1] == 0x008005 ? 0x008006u : 0x008005u);
    }
}

TEST_F(InterpDiag, SwitchLines) {
    struct Case {
        const char *variable, *value, *program;
        std::vector<std::string> lines;
    } cases[] = {
        {"TALVEX_INTERP_TRACE", "1", "floor_runaway",
         {"[interp_trace] BAIL entry=$008000 total_steps=1000\n", "[interp_trace] entry path:\n",
          "    [0] $008000 op=$78\n", "[interp_trace] last 48 steps (the spin):\n"}},
        {"TALVEX_XCE_TRACE", "1", "floor_runaway", {"[xce] f=0 pc=$008002 e=1->0 sp=$01FF\n"}},
        {"TALVEX_INTERP_PCTRACE", "500", "floor_runaway",
         {"[pctrace] step=0 pc=008000 op=78\n", "[pctrace] step=0 pre-runOpcode pc=008000\n",
          "[pctrace] step=0 post-runOpcode cyc=2 pc=00:8001\n", "[pctrace] step=500 pc="}},
        {"TALVEX_CYC_WATCH", "8000-8001", "floor_runaway", {"[cyc] f=0 pc=$008000 op=$78 cyc=2 bus_xfers="}},
        {"TALVEX_IBRWATCH", "8000-8000", "floor_runaway", {"[ibr] ENTER frame=0 pc=$008000 s_exit=$"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable);
        // Set before boot and removed after the frame, so the switch is in place for both and does
        // not reach the next case.
        setenv(c.variable, c.value, 1);
        // The cap ends the endless INX/BRA loop after 1000 steps, which gives the BAIL line its
        // total and still leaves room for step 500 of the pctrace case.
        if (std::string(c.program) == "floor_runaway") setenv("TALVEX_INTERP_STEP_CAP", "1000", 1);
        ASSERT_NE(boot(c.program), nullptr);
        testing::internal::CaptureStderr();
        snes_run_frame(0);
        std::string err = testing::internal::GetCapturedStderr();
        unsetenv(c.variable);
        unsetenv("TALVEX_INTERP_STEP_CAP");
        // Each line is searched for by itself, so their order is not checked, and those without a
        // newline match only a beginning.
        for (const std::string &line : c.lines) EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err.substr(0, 2000);
        reset_runtime_for_test();
    }
}

TEST_F(InterpDiag, RamRoutineTableKeepsSixtyFourAndFlagsChangedBytes) {
    ASSERT_NE(boot("spine_idle"), nullptr);
    interp_capture_ram_routine(0x008000, 0x008100, 0); // not work RAM: ignored
    // All marker bytes are written before the first capture. Entries lie 16 bytes apart but each
    // hash covers 512, so routine 5, at 0x150 to 0x34F, also takes in the markers of the routines
    // after it.
    for (uint32_t i = 0; i < 64; i++) snes->wram[0x100 + i * 16] = static_cast<uint8_t>(i);
    for (uint32_t i = 0; i < 64; i++) interp_capture_ram_routine(0x7E0100 + i * 16, 0x008000 + i, 3);
    int count = 0;
    uint64_t overflow = 0;
    const RamRoutineRecord *r = interp_ram_routines(&count, &overflow);
    EXPECT_EQ(count, 64);
    EXPECT_EQ(overflow, 0u);
    EXPECT_EQ(r[5].entry_pc, 0x7E0150u);
    EXPECT_EQ(r[5].first_caller, 0x008005u);
    EXPECT_EQ(r[5].bytes[0], 5);
    // FNV-1a of the 512 bytes read from the entry on.
    uint32_t h = 0x811C9DC5u;
    for (int i = 0; i < 512; i++) h = (h ^ snes->wram[0x150 + i]) * 16777619u;
    EXPECT_EQ(r[5].hash, h);
    // The table is full, so this new address and the new pair below are only counted as overflow,
    // giving 2 while the count stays 64.
    interp_capture_ram_routine(0x7F0000, 0x008000, 3);
    interp_capture_ram_routine(0x7E0150, 0x008000, 1); // same PC, other mode: a new pair
    r = interp_ram_routines(&count, &overflow);
    EXPECT_EQ(count, 64);
    EXPECT_EQ(overflow, 2u);
    // A known routine whose bytes changed is flagged at its next hit.
    interp_capture_ram_routine(0x7E0150, 0x008000, 3);
    EXPECT_EQ(r[5].nondeterministic, 0);
    // Changes the second byte of routine 5. Nothing is flagged until the next capture compares the
    // bytes again.
    snes->wram[0x151] ^= 0xFF;
    interp_capture_ram_routine(0x7E0150, 0x008000, 3);
    EXPECT_EQ(r[5].nondeterministic, 1);
    // Hits are the first capture, the unchanged one and the changed one; the call with mode 1 is
    // not among them.
    EXPECT_EQ(r[5].hits, 3u);
}

TEST_F(InterpDiag, ResumeDumpNamesReasonAndKind) {
    ASSERT_NE(boot("spine_idle"), nullptr);
    for (int i = 0; i < 3; i++) snes_run_frame(0);
    // The values 99 and 7 have no name to print, so each appears as a padded question mark in the
    // line expected below.
    interp_record_resume(0x008000, 0x008010, 0x1FF0, 99, 7, 1, 2);
    std::string text = dumped([](FILE *f) { interp_dump_resume(1, f); });
    EXPECT_NE(text.find("[interp_resume] last 1 resume-PC writes (of "), std::string::npos) << text;
    EXPECT_NE(text.find(" ?               ?              $008000 -> $008010 sp=1FF0 depth=1 sched=2\n"),
              std::string::npos)
        << text;
    InterpResumeRecord rec[1];
    // Room for one record returns the newest, the one written above, not those the three frames
    // may have left.
    ASSERT_EQ(interp_resume_records(rec, 1), 1);
    // No frame has run since the write, so the counter still equals the one stored in the record.
    EXPECT_EQ(rec[0].frame, runtime_frame_counter());
    EXPECT_EQ(rec[0].depth, 1);
    EXPECT_EQ(rec[0].sched, 2);
}

}  // namespace
