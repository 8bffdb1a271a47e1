// The recompiled-call stack with its crash-report sections, the two write
// logs (driven by a guest program through the real bus) and the APU port log
// with the audio statistics rows.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "runtime/core/diagnostics_hooks.h"
#include "runtime/core/runtime.h"
#include "support/temp_work_dir.h"
#include "support/test_console.h"
#include "tests/support/host_run.h"

namespace {

// Sets environment entries for one scope.
class ScopedEnv {
public:
    // The value is written with the overwrite flag on, so a setting inherited from the shell does
    // not win over the test's own.
    ScopedEnv(std::initializer_list<std::pair<std::string, std::string>> entries) : entries_(entries) {
        for (auto &e : entries_) setenv(e.first.c_str(), e.second.c_str(), 1);
    }
    // The variables are removed, not put back to what they held before the scope, so later tests
    // start without them.
    ~ScopedEnv() {
        for (auto &e : entries_) unsetenv(e.first.c_str());
    }

private:
    // Kept for the destructor, which needs the names again to unset them.
    std::vector<std::pair<std::string, std::string>> entries_;
};

std::string read_text(const std::string &path) {
    std::vector<uint8_t> bytes = read_file_bytes_or_empty(path);
    return std::string(bytes.begin(), bytes.end());
}

// A report section writes to a FILE pointer, so its text is caught in a temporary file and read
// back. The flush and rewind must sit between writing and reading the same stream, and closing the
// file also deletes it.
std::string report_text(void (*section)(FILE *)) {
    FILE *f = std::tmpfile();
    section(f);
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// Names with static storage, as compiled routines pass them.
const char *const kNames[] = {"f0",  "f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",  "f9",  "f10",
                              "f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21",
                              "f22", "f23", "f24", "f25", "f26", "f27", "f28", "f29", "f30", "f31", "f32",
                              "f33", "f34", "f35", "f36", "f37", "f38", "f39", "f40", "f41", "f42", "f43",
                              "f44", "f45", "f46", "f47", "f48", "f49", "f50", "f51", "f52", "f53", "f54",
                              "f55", "f56", "f57", "f58", "f59", "f60", "f61", "f62", "f63", "f64"};

// Registers the per-call log snapshots: fixed values, so lines are exact.
void fixed_registers(DiagnosticsRegisters *r) {
    *r = DiagnosticsRegisters{0x1234, 0x0005, 0x00FF, 0x1FF0, 0x0000, 0x7E, 0x80, 1, 0};
}

// The call stack and the write logs are global state, so both are cleared before and after each
// test. The stack goes first: clearing it closes an open log window, which writes its exit line
// before wlog_reset finishes with the log.
class DiagnosticsLogs : public ::testing::Test {
protected:
    void SetUp() override {
        recomp_stack_clear();
        wlog_reset();
    }
    void TearDown() override {
        recomp_stack_clear();
        wlog_reset();
        reset_runtime_for_test();
        // PerCallWindowFollowsThePrefixedCall puts its own hook table in place; this installs the
        // runtime's table again for the tests that follow.
        runtime_install_diagnostics_hooks();
    }
};

TEST_F(DiagnosticsLogs, StackCapsAtSixtyFourAndKeepsTheRefusedNameCurrent) {
    EXPECT_STREQ(recomp_stack_pop(), "(none)");
    EXPECT_EQ(recomp_stack_depth(), 0);
    // Pushes 65 names, f0 to f64. The first 64 fill indices 0 to 63; f64 is not stored but still
    // becomes the current name.
    for (int i = 0; i <= 64; i++) recomp_stack_push(kNames[i]);
    EXPECT_EQ(recomp_stack_depth(), 64);
    EXPECT_STREQ(recomp_stack_current(), "f64");
    EXPECT_STREQ(recomp_stack_entry(0), "f0");
    // Pop returns the name that is current afterwards, not the one removed: index 63 (f63) goes,
    // and index 62 (f62) is the new top.
    EXPECT_STREQ(recomp_stack_pop(), "f62") << "the pop removes the 64th entry";
    EXPECT_EQ(recomp_stack_depth(), 63);

    testing::internal::CaptureStderr();
    recomp_stack_clear();
    recomp_stack_push("outer");
    recomp_stack_push("inner");
    recomp_stack_print();
    // The printout numbers from the innermost call, the reverse of recomp_stack_entry, where index
    // 0 is the outermost.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Recomp call stack (2 deep):\n  [0] inner\n  [1] outer\n");
}

TEST_F(DiagnosticsLogs, StackCapAbortPrintsTheStack) {
    // The threadsafe style starts the test binary afresh for the child. The switch is set inside
    // the child's statement, so neither it nor the filled stack reaches the parent process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("TALVEX_STACK_CAP_ABORT", "", 1);
            for (int i = 0; i <= 64; i++) recomp_stack_push(kNames[i]);
        },
        testing::KilledBySignal(SIGABRT),
        "\\[recomp-stack-cap\\] next=f64 depth=64\nRecomp call stack \\(64 deep\\):\n  \\[0\\] f63\n(.|\n)*  "
        "\\[63\\] f0\n");
}

// The text is compared exactly, including indentation and the trailing commas, because these
// sections are pieces of a larger JSON object.
TEST_F(DiagnosticsLogs, ReportSections) {
    EXPECT_EQ(report_text(recomp_report_stack_balance),
              "  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n");
    EXPECT_EQ(report_text(recomp_report_abandons),
              "  \"unresolved_abandons\": {\n    \"total_hits\": 0,\n    \"distinct_sites\": 0,\n"
              "    \"overflowed_hits\": 0,\n    \"sites\": [\n    ]\n  },\n");
}

TEST_F(DiagnosticsLogs, PerCallWindowFollowsThePrefixedCall) {
    const std::string path = testing::TempDir() + "/wlog_calls.log";
    ScopedEnv env{{"TALVEX_WLOG", path}, {"TALVEX_WLOG_MAXCALLS", "1"}};
    DiagnosticsRuntimeHooks hooks{};
    hooks.registers = fixed_registers;
    diagnostics_set_runtime_hooks(&hooks);
    // Stands in for the bus with a fixed bank of 7E. The armed check is made here, before the
    // call, so a write outside a window never gets to wlog_write.
    auto bus_write = [](uint16_t address, uint16_t value, int size) {
        if (g_wlog.armed) wlog_write(0x7E, address, value, size);
    };

    // A matching call that writes nothing neither prints nor uses the count.
    recomp_stack_push("vram_payload_handler_M0");
    EXPECT_TRUE(g_wlog.armed);
    recomp_stack_pop();
    EXPECT_FALSE(g_wlog.armed);

    // Five plain calls take indices 0 to 4, so the window opens at depth 6 and not at the bottom
    // of the stack. This shows that closing depends on the depth at which it opened.
    for (int i = 0; i < 5; i++) recomp_stack_push(kNames[i]);
    recomp_stack_push("vram_payload_handler_M5");  // index 5
    bus_write(0x2000, 0xAB, 1);
    recomp_stack_push("vram_payload_handler_M6");  // inside the window: no new call
    bus_write(0x2002, 0x1234, 2);
    // Depth goes from 7 to 6, which is still inside the window opened by M5, so logging stays on
    // although a matching name was popped.
    recomp_stack_pop();
    EXPECT_TRUE(g_wlog.armed);
    recomp_stack_pop();  // depth 6 -> 5 closes the window
    EXPECT_FALSE(g_wlog.armed);
    bus_write(0x2004, 0xCD, 1);

    // The count of 1 is used up: the next matching call opens no window.
    recomp_stack_push("vram_payload_handler_M7");
    EXPECT_FALSE(g_wlog.armed);
    wlog_reset();
    // M5 is call 0 because the silent M0 call took no number. The nested M6 gets no header, a
    // two-byte write is one line with four digits, and the write to 2004 after the close is
    // absent.
    EXPECT_EQ(read_text(path),
              "# CALL 0 vram_payload_handler_M5 A=1234 X=0005 Y=00FF M=1 Xf=0 DB=7E PB=80\n"
              "7E:2000=AB w1\n7E:2002=1234 w2\n"
              "# EXIT 0 A=1234 X=0005 Y=00FF M=1 Xf=0 DB=7E\n");
}

TEST_F(DiagnosticsLogs, FrameStartClosesAWindowLeftOpen) {
    const std::string path = testing::TempDir() + "/wlog_guard.log";
    ScopedEnv env{{"TALVEX_WLOG", path}};
    recomp_stack_push("vram_payload_handler_M1");
    // This write is needed: a window without writes prints nothing, so there would be no exit line
    // to find below.
    wlog_write(0x7E, 0x10, 1, 1);
    recomp_stack_clear();  // what the frame runner does after a frame-guard jump
    EXPECT_FALSE(g_wlog.armed);
    wlog_reset();
    EXPECT_NE(read_text(path).find("# EXIT 0"), std::string::npos);
}

// Runs the write-log program for two frames through the real bus.
void run_wlog_program(int frames) {
    // Callers set the log variables before this boots the console. A failed assertion here returns
    // from this helper alone, and the calling test carries on to its own checks.
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("diag_wlog")));
    ASSERT_NE(snes, nullptr);
    for (int i = 0; i < frames; i++) snes_run_frame(0);
}

TEST_F(DiagnosticsLogs, AddressLogListsWritesInTheRangeInEveryBank) {
    const std::string path = testing::TempDir() + "/wlog_addr.log";
    // The setting is first address, last address and file, with the addresses in hex. Both ends
    // belong to the range: the checks below find writes at 0010 and at 0021.
    ScopedEnv env{{"TALVEX_WLOG_ADDR", "0010:0021:" + path}};
    run_wlog_program(2);
    wlog_reset();
    const std::string log = read_text(path);
    EXPECT_NE(log.find("7E:0010=12 w1 interp@$"), std::string::npos) << log;
    EXPECT_NE(log.find("00:0011=05 w1 "), std::string::npos) << "the bank-0 mirror is watched too";
    EXPECT_NE(log.find("7E:0021=34 w1 "), std::string::npos) << "the floor stores WRAM words byte by byte";
    EXPECT_EQ(log.find("7E:0008"), std::string::npos) << "outside the range";
    // Searching backwards from position 0 can match just at the start, so this tests that the log
    // begins with a frame 0 line.
    EXPECT_EQ(log.rfind("f0 ", 0), 0u) << log;
}

TEST_F(DiagnosticsLogs, AddressLogStateAndCap) {
    const std::string path = testing::TempDir() + "/wlog_cap.log";
    // The cap stops the lines and, with them, the halt check.
    ScopedEnv env{{"TALVEX_WLOG_ADDR", "0000:00ff:" + path},
                   {"TALVEX_WLOG_ADDR_CAP", "0x1"},
                   {"TALVEX_WLOG_STATE", ""},
                   {"TALVEX_WLOG_ADDR_HALT", "10:12"}};
    // The write of 07 to 0008 takes the single permitted line. The later write of 12 to 0010 would
    // match the halt setting and end the process, so reaching the next line proves that the check
    // was skipped.
    run_wlog_program(2);
    wlog_reset();
    const std::string log = read_text(path);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("7E:0008=07 w1 "), std::string::npos) << log;
    EXPECT_NE(log.find(" A=0007 X="), std::string::npos) << log;
    EXPECT_NE(log.find(" IPC="), std::string::npos);
    EXPECT_NE(log.find(" p34="), std::string::npos);
    EXPECT_NE(log.find(" p57="), std::string::npos);
}

TEST_F(DiagnosticsLogs, AddressLogHaltsOnTheWatchedByte) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = testing::TempDir() + "/wlog_halt.log";
    struct Case {
        // Offset and minimum value, both in hex. A byte at or above the minimum halts: 12 meets
        // 10:12, and 34 meets 21:30.
        const char *halt;
        bool word_write; // a 16-bit write of $3412 at $7E:0020 instead of the program
        // 42 is the exit status of a halt; 7 is this test's own status for a write that returned
        // without halting.
        int status;
        // Regular expression searched for in the child's standard error.
        const char *expected;
    } cases[] = {
        {"10:12", false, 42,
         "\\[wlog_addr\\] HALT: write of 12 to g_ram\\[0010\\] at frame=0 func=interp@\\$[0-9A-F]+ "
         "IPC=[0-9A-F]{6} -- exiting for post-mortem\n\\[interp_recent\\] last [0-9]+ interp steps"},
        {"21:30", false, 42, "HALT: write of 34 to g_ram\\[0021\\]"},
        // A 16-bit write at the byte before the offset halts on its high byte.
        {"21:30", true, 42, "HALT: write of 34 to g_ram\\[0021\\] at frame=0 func=\\(none\\)"},
        {"20:13", true, 7, ""}, // its low byte $12 is below the minimum: no halt
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.halt);
        // Each case runs in its own child process, so the exit and the variables set there do not
        // affect the next case.
        EXPECT_EXIT(
            {
                setenv("TALVEX_WLOG_ADDR", ("0000:00ff:" + path).c_str(), 1);
                setenv("TALVEX_WLOG_ADDR_HALT", c.halt, 1);
                if (c.word_write) {
                    wlog_addr_init();
                    // The word puts 12 at 0020 and 34 at 0021. With 21:30 the high byte halts,
                    // though the address given is 0020. With 20:13 the byte looked at is 12, below
                    // 13, so control comes back to the exit below.
                    wlog_addr_write(0x7E, 0x0020, 0x3412, 2, nullptr);
                    std::exit(7);
                }
                run_wlog_program(2);
            },
            testing::ExitedWithCode(c.status), c.expected);
    }
}

// Through the test host: the address log names the floor's routine, and a
// halt a few frames in ends the process with 42 after the floor's history.
TEST(DiagnosticsLogsHost, AddressLogAndHaltThroughTheHost) {
    HostSandbox box;
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    // The log name is relative and is read back through the sandbox under the same name. The frame
    // limit makes the host end by itself with status 0.
    HostRunResult r = box.run({guest_rom("diag_wlog.sfc")}, {"TALVEX_WLOG_ADDR=0000:00ff:w.log", "TALVEX_RUN_FRAMES=3"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = box.read("w.log");
    EXPECT_EQ(log.rfind("f0 ", 0), 0u) << log;
    EXPECT_NE(log.find(" 7E:0010=12 w1 interp@$"), std::string::npos) << log;

    // diag_coverage counts frames at $00:0030: the count $50 halts, late
    // enough for the floor to hold 512 steps reached by transfers (seven a frame).
    r = box.run({guest_rom("diag_coverage.sfc")},
                {"TALVEX_WLOG_ADDR=0000:00ff:w2.log", "TALVEX_WLOG_ADDR_HALT=30:50", "TALVEX_RUN_FRAMES=120"});
    // Hex 50 is frame count 80, well inside the limit of 120 frames, so a halt that fails to
    // happen shows up as a different status instead of a hang.
    EXPECT_EQ(r.status, 42) << r.output;
    EXPECT_NE(r.output.find("[wlog_addr] HALT: write of 50 to g_ram[0030] at frame="), std::string::npos) << r.output;
    // Seven steps a frame over about 80 frames is some 560, more than the 512 the history holds,
    // so the printout is full.
    EXPECT_NE(r.output.find("[interp_recent] last 512 interp steps (of "), std::string::npos) << r.output;
}

TEST_F(DiagnosticsLogs, BadAddressSettingsLeaveTheLogOff) {
    for (const char *value : {"", "7e00", "zz:10:file", "10:20:"}) {
        SCOPED_TRACE(value);
        // Starts each value from a clean state, so the flags checked below come from this setting
        // and not from the one before.
        wlog_reset();
        ScopedEnv env{{"TALVEX_WLOG_ADDR", value}};
        wlog_addr_init();
        // Ready means the setting has been looked at, active that it was usable. A bad setting
        // must still end up ready, with logging off.
        EXPECT_TRUE(g_wlog.addr_ready);
        EXPECT_FALSE(g_wlog.addr_active);
    }
}

class ApuPortLog : public ::testing::Test {
protected:
    void SetUp() override { apu_log_reset(); }
    void TearDown() override { apu_log_reset(); }
    // Asks for everything from sequence number 0, up to one full ring, then cuts the vector to the
    // count actually copied.
    static std::vector<ApuPortLogEntry> events() {
        std::vector<ApuPortLogEntry> out(APU_PORT_LOG_ENTRIES);
        int n = apu_log_copy_events(0, APU_PORT_LOG_ENTRIES, out.data(), nullptr, nullptr);
        out.resize(n);
        return out;
    }
};

TEST_F(ApuPortLog, UnchangedReadsAreLoggedOnce) {
    apu_log_cpu_port_write(1, 0x33);
    apu_log_cpu_port_read(2, 0x10);
    apu_log_cpu_port_read(2, 0x10);  // unchanged: not logged
    apu_log_spc_port_write(2, 0x10); // same value as before: only forces the next read
    apu_log_cpu_port_read(2, 0x10);
    apu_log_port_deliver(0, 0);
    apu_log_spc_port_read(0, 0);     // the delivery forces the SPC700 read to be logged
    apu_log_spc_port_read(0, 0);
    const std::vector<ApuPortLogEntry> e = events();
    std::vector<int> kinds;
    for (const ApuPortLogEntry &x : e) kinds.push_back(x.kind);
    // Eight calls leave six events: the repeated CPU read and the repeated SPC700 read are
    // dropped.
    EXPECT_EQ(kinds, (std::vector<int>{APU_EVENT_CPU_WRITE, APU_EVENT_CPU_READ, APU_EVENT_SPC_WRITE,
                                       APU_EVENT_CPU_READ, APU_EVENT_CPU_DELIVER, APU_EVENT_SPC_READ}));
    EXPECT_EQ(e[0].port, 1);
    EXPECT_EQ(e[0].value, 0x33);
}

TEST_F(ApuPortLog, CopyKeepsTheLastRingful) {
    const int total = APU_PORT_LOG_ENTRIES + 100;
    for (int i = 0; i < total; i++) apu_log_cpu_port_write(i & 3, static_cast<uint8_t>(i));
    std::vector<ApuPortLogEntry> out(APU_PORT_LOG_ENTRIES);
    uint64_t first = 0, next = 0;
    // Events are numbered from 0 and the ring has lost the first 100. A request from 0 therefore
    // starts at event 100, whose value is also 100, and next is one past the newest event.
    EXPECT_EQ(apu_log_copy_events(0, APU_PORT_LOG_ENTRIES, out.data(), &first, &next), APU_PORT_LOG_ENTRIES);
    EXPECT_EQ(next, static_cast<uint64_t>(total));
    EXPECT_EQ(first, 100u);
    EXPECT_EQ(out[0].value, 100);
    // Ten events are requested but two remain from this position, so the count is cut to 2.
    EXPECT_EQ(apu_log_copy_events(total - 2, 10, out.data(), &first, &next), 2);
}

TEST_F(ApuPortLog, StatisticsRowGoesToAFileNamedByTheSwitch) {
    std::string text;
    {
        // The switch holds a relative name, so the file lands in this temporary directory. The
        // text is read inside the block, before the directory object goes away.
        TempWorkDir work("talvex_audio_stats_");
        ASSERT_FALSE(HasFatalFailure());
        ScopedEnv env{{"TALVEX_AUDIO_STATS", "10"}};  // a file named 10, not standard error
        audio_stats_sample(0, 0, 0, 4);                 // starts the first second
        apu_log_set_phase(1);
        audio_stats_sample(1000, 0, 1, 5);  // dropped, audible
        audio_stats_sample(0, 0, 1, 6);
        apu_log_set_phase(0);
        audio_log_dsp_write(0x4C, 1);       // splits the drop run
        audio_stats_sample(0, 0, 1, 9);
        audio_stats_note_consume(5, 7);
        audio_stats_note_underflow(0, 3);
        // The priming column counts calls, not the argument: one call with 2 gives 1.
        audio_stats_note_priming(2);
        // A row covers one second, so the test has to wait until more than that has passed on the
        // real clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(1010));
        apu_stats_add_run_clocks(1, 0);  // a frame ends: the tick is read again
        // This sample triggers the row and is itself part of it: it is the fifth produced, and its
        // 3 is the occupancy shown.
        audio_stats_sample(0, 0, 0, 3);
        apu_log_reset();  // closes the file
        text = read_text(work.path() + "/10");
    }
    const std::string header = "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls "
                               "occupancy hiwater prod_cpu prod_audio missing_frames priming\n";
    ASSERT_EQ(text.rfind(header, 0), 0u) << text;
    const std::string row = text.substr(header.size());
    const size_t space = row.find(' ');
    // The elapsed milliseconds vary, so comparison starts at the first space. Three samples were
    // dropped, one of them audible (the 1000), in two runs split by the DSP write. The high-water
    // mark 9 is the largest occupancy passed, and the 2 under prod_cpu are the samples taken in
    // phase 1.
    EXPECT_EQ(row.substr(space), " 5 5 3 1 2 1 1 3 9 2 0 3 1\n") << row;
}

}  // namespace
