// Host log ring, report escaping, and the post-mortem report end to end:
// the test host's normal exit, the fatal and fault drills, and forked
// children that abort or overflow their stack after installing the handlers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "host/crash_report.h"
#include "host/host_log.h"
#include "host/report_writer.h"
#include "tests/support/host_copy.h"
#include "tests/support/host_run.h"
#include "tests/support/json_lite.h"
#include "tests/support/proc_threads.h"
#include "tests/support/sanitizer.h"
#include "tests/support/spawn.h"
#include "tests/support/test_files.h"

namespace {

const char kFast[] = "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n";

// Names of the files in a folder that start with prefix.
std::vector<std::string> files_starting(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> names;
    for (const std::string &name : folder_names(dir))
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    return names;
}

std::vector<std::string> crash_copies(const std::string &dir) { return files_starting(dir, "crash_report_"); }

JsonValue parse_report(const std::string &path) {
    JsonValue v;
    std::string error;
    std::string text = read_file(path);
    EXPECT_TRUE(json_parse(text, &v, &error)) << error << "\n" << text;
    return v;
}

TEST(HostLog, RingKeepsTheLast160LinesCut) {
    host_log_reset();
    for (int i = 1; i <= 161; i++) host_log("line %d", i);
    static HostBreadcrumb crumbs[HOST_LOG_RING];
    uint32_t total = 0;
    int n = host_log_breadcrumbs(crumbs, HOST_LOG_RING, &total);
    EXPECT_EQ(total, 161u);
    ASSERT_EQ(n, 160);
    EXPECT_STREQ(crumbs[0].text, "line 2");
    EXPECT_STREQ(crumbs[159].text, "line 161");

    host_log("%s", std::string(300, 'x').c_str());
    host_log_breadcrumbs(crumbs, HOST_LOG_RING, nullptr);
    EXPECT_EQ(std::strlen(crumbs[159].text), 191u);
    host_log_reset();
}

TEST(CrashReport, JsonEscapingAndBudgets) {
    struct Case {
        std::string text;
        size_t budget;
        std::string expected;
    } cases[] = {
        {"a\"b\\c", 64, "a\\\"b\\\\c"},
        {"tab\there\nline\r", 64, "tab\\there\\nline\\r"},
        {"one\x01", 64, "one\\u0001"},
        {"caf\xC3\xA9", 64, "caf\xC3\xA9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        char out[128];
        size_t n = crash_json_escape(out, c.budget, c.text.c_str());
        EXPECT_EQ(std::string(out), c.expected);
        EXPECT_EQ(n, c.expected.size());
    }
}

// A string of the largest budget keeps 2047 bytes: a character whose whole
// escape ends on the last byte is kept, one that would pass it is dropped
// whole, never cut inside its escape or its UTF-8 sequence.
TEST(CrashReport, EscapingFillsTheBudgetToItsLastByte) {
    const std::string euro = "\xE2\x82\xAC", face = "\xF0\x9F\x98\x80";
    struct Case {
        const char *name;
        size_t plain;      // plain bytes before the last character
        std::string last;  // the character at the bound
        size_t kept;       // the length of the escaped text
        bool last_kept;
    } cases[] = {
        {"a plain byte ending on the bound", 2046, "a", 2047, true},
        {"a plain byte past it", 2047, "a", 2047, false},
        {"a quote ending on the bound", 2045, "\"", 2047, true},
        {"a quote one byte past it", 2046, "\"", 2046, false},
        {"a control byte ending on the bound", 2041, "\x01", 2047, true},
        {"a control byte one byte past it", 2042, "\x01", 2042, false},
        {"a three-byte sequence ending on the bound", 2044, euro, 2047, true},
        {"a three-byte sequence one byte past it", 2045, euro, 2045, false},
        {"a four-byte sequence ending on the bound", 2043, face, 2047, true},
        {"a four-byte sequence two bytes past it", 2045, face, 2045, false},
    };
    ReportWriter *w = new ReportWriter;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string(c.plain, 'a') + c.last + "tail";
        size_t n = crash_json_escape(w->scratch, sizeof w->scratch, text.c_str());
        EXPECT_EQ(n, c.kept);
        EXPECT_EQ(std::strlen(w->scratch), n);
        // What was kept is the text's start, escaped: it parses back to it.
        JsonValue v;
        std::string error;
        ASSERT_TRUE(json_parse(std::string("\"") + w->scratch + "\"", &v, &error)) << error;
        EXPECT_EQ(text.compare(0, v.text.size(), v.text), 0);
        EXPECT_EQ(v.text.size(), c.plain + (c.last_kept ? c.last.size() : 0));
    }
    delete w;
}

// In a child that writes the report in its own folder: the messages of the
// host log reach the breadcrumbs escaped and the document parses.
TEST(CrashReport, BreadcrumbsEscapedInTheReport) {
    std::string dir = make_temp_dir("talvex_crash_");
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(2);
        host_log_reset();
        host_log("quote \" tab \t one \x01 end");
        host_record_fatal("bad \"thing\"");
        post_mortem_write("atexit", nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    std::string text = read_file(dir + "/last_run_report.json");
    EXPECT_NE(text.find("quote \\\" tab \\t one \\u0001 end"), std::string::npos) << text;
    JsonValue r = parse_report(dir + "/last_run_report.json");
    EXPECT_EQ(r["reason"].text, "atexit");
    EXPECT_EQ(r["fatal"].text, "bad \"thing\"");
    EXPECT_EQ(r["breadcrumbs"]["write_idx"].number(), 2);
    EXPECT_EQ(r["seh"].kind, JsonValue::Null);
    EXPECT_EQ(crash_copies(dir).size(), 1u);  // a fatal text keeps a copy
    remove_tree(dir);
}

volatile bool g_recurse = true;  // read each call, so the recursion is not provably endless

void overflow(volatile char *previous) {
    volatile char frame[4096];
    frame[0] = previous ? previous[0] : 1;
    if (g_recurse) overflow(frame);
    frame[1] = 0;  // keeps the call from becoming a loop
}

TEST(CrashReport, ForkedChildCrashesReport) {
    struct Case {
        const char *name;
        int exit_status;
        const char *reason;
    } cases[] = {
        {"abort", 128 + SIGABRT, "signal"},
        {"stack overflow", 128 + SIGSEGV, "seh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_temp_dir("talvex_crash_");
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(2);
            // Only the child's own output: the parent's test log stays clean.
            if (!freopen("child.log", "w", stderr)) _exit(2);
            crash_handlers_install();
            recomp_stack_push("outer_fn");
            recomp_stack_push("inner_fn");
            if (c.reason[0] == 's' && c.reason[1] == 'i') abort();
            overflow(nullptr);
            _exit(3);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
        JsonValue r = parse_report(dir + "/last_run_report.json");
        EXPECT_EQ(r["reason"].text, c.reason);
        EXPECT_EQ(crash_copies(dir).size(), 1u);
        // The handler prints the shadow stack innermost first, as the stack's own printer does.
        std::string log = read_file(dir + "/child.log");
        EXPECT_NE(log.find("Recomp call stack (2 deep):\n  [0] inner_fn\n  [1] outer_fn\n"), std::string::npos) << log;
        EXPECT_EQ(r["execution_share"]["interp_cycle_pct"].number(), 0) << "no console cycles yet";
        remove_tree(dir);
    }
}

// A fault signal that does not come from a fault: sent by another process
// with kill, or raised by the process itself. Neither has a faulting
// address, so both are reported as signals; the sent one names its sender
// (this test's process) in the log and so in the report.
TEST(CrashReport, SentFaultSignalIsNoFault) {
    struct Case {
        const char *name;
        bool sent;
    } cases[] = {{"sent with kill", true}, {"raised by the process", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_temp_dir("talvex_crash_");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0 || !freopen("child.log", "w", stderr)) _exit(2);
            crash_handlers_install();
            if (!c.sent) raise(SIGSEGV);
            char byte = 'r';
            if (write(ready[1], &byte, 1) != 1) _exit(2);
            for (;;) pause();
        }
        close(ready[1]);
        char byte = 0;
        if (c.sent) {
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            kill(pid, SIGSEGV);
        }
        close(ready[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV);
        std::string log = read_file(dir + "/child.log");
        EXPECT_NE(log.find("*** CRASH (signal 11)"), std::string::npos) << log;
        EXPECT_EQ(log.find("access violation"), std::string::npos) << log;
        JsonValue r = parse_report(dir + "/last_run_report.json");
        EXPECT_EQ(r["reason"].text, "signal");
        EXPECT_EQ(r["seh"].kind, JsonValue::Null);
        std::string sender = "crash: signal 11 was sent by another process: pid " + std::to_string(getpid()) + " (";
        bool named = false;
        for (const JsonValue &e : r["breadcrumbs"]["events"].items)
            named = named || e["msg"].text.rfind(sender, 0) == 0;
        EXPECT_EQ(named, c.sent) << read_file(dir + "/last_run_report.json");
        EXPECT_EQ(crash_copies(dir).size(), 1u);
        remove_tree(dir);
    }
}

// The source tree's path of a frame's file: compilers record it absolute,
// or relative to the build folder where ccache rewrites paths; "" when the
// file is not in this tree.
std::string source_path(std::string file) {
    const std::string tree = std::string(TALVEX_SOURCE_DIR) + "/";
    if (file.rfind('/', 0) == 0) return file.rfind(tree, 0) == 0 && path_exists(file) ? file : "";
    while (file.rfind("../", 0) == 0) file.erase(0, 3);
    return path_exists(tree + file) ? tree + file : "";
}

// A frame of this program's own code: the function's name (a part of it),
// a source file of this tree and a line.
bool has_program_frame(const JsonValue &thread, const std::string &function = "") {
    for (const JsonValue &f : thread["frames"].items)
        if (f["line"].number() > 0 && f["name"].text != "?" && f["name"].text.find(function) != std::string::npos &&
            !source_path(f["file"].text).empty())
            return true;
    return false;
}

// The first thread whose name starts with prefix, or one holding a frame of
// function; a Null value when there is none.
const JsonValue &find_thread(const JsonValue &report, const std::string &prefix, const std::string &function = "") {
    static const JsonValue none;
    for (const JsonValue &t : report["threads"].items)
        if (function.empty() ? t["name"].text.rfind(prefix, 0) == 0 : has_program_frame(t, function)) return t;
    return none;
}

// gdb's backtrace of the crash's core file, read with the sandbox's executable.
std::string debugger_backtrace(const HostSandbox &box) {
    std::vector<std::string> dumps = files_starting(box.dir(), "crash_minidump_");
    if (dumps.size() != 1) return "no single core file";
    SpawnRequest request;
    request.exe = "/usr/bin/gdb";
    request.args = {"-batch", "-nx", "-iex", "set debuginfod enabled off", "-ex", "bt",
                    "-c", box.dir() + "/" + dumps[0], box.dir() + "/talvex_testhost"};
    request.out_path = box.dir() + "/gdb.txt";
    request.timeout_seconds = 120;
    spawn_and_wait(request);
    return read_file(request.out_path);
}

TEST(CrashReport, HostNormalExitLeavesAnAtexitReport) {
    HostSandbox box;
    box.write("config.ini", kFast);
    HostRunResult run = box.run({guest_rom("host_frame_counter.sfc")}, {"TALVEX_RUN_FRAMES=5"});
    ASSERT_EQ(run.status, 0) << run.output;
    JsonValue r = parse_report(box.dir() + "/last_run_report.json");
    EXPECT_EQ(r["reason"].text, "atexit");
    EXPECT_EQ(r["seh"].kind, JsonValue::Null);
    EXPECT_FALSE(r.has("fatal"));
    EXPECT_EQ(r["build"]["pe_timestamp"].text.size(), 40u) << "the executable's build id";
    EXPECT_EQ(r["os"]["platform"].text, "linux");
    EXPECT_GT(r["modules"].items.size(), 1u);
    EXPECT_GE(r["status"]["frame"].number(), 5);
    EXPECT_FALSE(r.has("threads_error"));
    ASSERT_FALSE(r["threads"].items.empty());
    EXPECT_TRUE(has_program_frame(r["threads"].items[0]))  // the exiting thread, in the report writer
        << read_file(box.dir() + "/last_run_report.json");
    EXPECT_TRUE(crash_copies(box.dir()).empty());
    EXPECT_TRUE(files_starting(box.dir(), "crash_minidump_").empty());
}

// The frames a report's log and its machine state say the run ended after;
// -1 where one does not say.
int report_frames(const JsonValue &r, bool from_log) {
    if (!from_log) return r["status"].has("frame") ? (int)r["status"]["frame"].number() : -1;
    const std::string said = "exit: RUN_FRAMES reached after ";
    int frames = -1;
    for (const JsonValue &e : r["breadcrumbs"]["events"].items)
        if (e["msg"].text.rfind(said, 0) == 0) frames = std::atoi(e["msg"].text.c_str() + said.size());
    return frames;
}

// How runs that end inside their report's write leave last_run_report.json,
// where the file system takes locks and where it takes none (the lock shim):
// - two copies exit at one moment: the first is stopped halfway through its
//   report, the second writes its own whole meanwhile, then the first goes
//   on; the file parses after each exit and is one copy's report whole (its
//   log and its machine state alike: the second's, then the first's, which
//   finished last);
// - a copy is killed halfway through its report: the report of the run
//   before stays whole, and the next exit removes what the kill left.
// Either way no temp file is left beside the report. The runs take
// different numbers of frames, which both halves of a report tell.
TEST(CrashReport, RunsEndingInsideTheirReportLeaveAWholeOne) {
    const std::vector<std::string> no_locks = {
        "LD_PRELOAD=" + std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_lock_shim.so",
        "TALVEX_SHIM_FLOCK_ERRNO=ENOLCK", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    const char kStep[] = "post mortem: report begun";
    // With locks and without, each in a sandbox of its own made before the
    // first start, side by side.
    const bool modes[] = {true, false};
    const std::vector<std::unique_ptr<HostSandbox>> boxes = made_for_each_row<HostSandbox>(std::size(modes));
    run_side_by_side(std::size(modes), [&](size_t i) {
        const bool locks = modes[i];
        SCOPED_TRACE(locks ? "locks" : "no locks");
        auto env = [&](std::vector<std::string> entries) {
            if (!locks) entries.insert(entries.end(), no_locks.begin(), no_locks.end());
            return entries;
        };
        const HostSandbox &box = *boxes[i];
        box.write("config.ini", kFast);
        const std::string path = box.dir() + "/last_run_report.json", rom = "host_frame_counter.sfc";
        {
            SCOPED_TRACE("two copies exit together");
            HostCopy first(box, "first", env({"TALVEX_RUN_FRAMES=5", std::string("TALVEX_TEST_STOP_STEP=") + kStep}),
                           rom);
            const int pid = first.wait_stopped();
            ASSERT_GT(pid, 0) << first.output();
            HostRunResult second = box.run({guest_rom(rom)}, env({"TALVEX_RUN_FRAMES=12"}));
            ASSERT_EQ(second.status, 0) << second.output;
            JsonValue r = parse_report(path);
            EXPECT_EQ(report_frames(r, true), 12) << "the report is not the second copy's";
            EXPECT_GE(report_frames(r, false), 12) << "the report's machine state is not the second copy's";
            kill(pid, SIGCONT);
            ASSERT_EQ(first.finish(), 0) << first.output();
            r = parse_report(path);
            EXPECT_EQ(report_frames(r, true), 5) << "the report's log is not the one of the copy that exited last";
            EXPECT_GE(report_frames(r, false), 5);
            EXPECT_LT(report_frames(r, false), 12) << "the report's machine state is not the one of the copy that "
                                                      "exited last";
            EXPECT_EQ(files_starting(box.dir(), "last_run_report.json.").size(), 0u);
        }
        {
            SCOPED_TRACE("killed inside its report");
            HostRunResult killed =
                box.run({guest_rom(rom)}, env({"TALVEX_RUN_FRAMES=8", std::string("TALVEX_TEST_KILL_STEP=") + kStep}));
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
            EXPECT_EQ(report_frames(parse_report(path), true), 5) << "the report of the run before is not whole";
            HostRunResult next = box.run({guest_rom(rom)}, env({"TALVEX_RUN_FRAMES=12"}));
            ASSERT_EQ(next.status, 0) << next.output;
            EXPECT_EQ(report_frames(parse_report(path), true), 12);
            EXPECT_EQ(files_starting(box.dir(), "last_run_report.json.").size(), 0u)
                << "what the killed report write left is still there";
        }
    });
}

// A talvex-<uid> in the temporary folder that another user made first is
// never used for the report, and the log says so. The program runs as
// another user (65534), to whom every earlier folder is closed: the
// executable's and working folder (root's) and a state folder that cannot
// be made there; the temporary folder's talvex-65534 is root's.
TEST(CrashReport, ATemporaryFolderAnotherUserMadeFirstIsPassedOverAndNamed) {
    if (getuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
    HostSandbox box;
    box.write("config.ini", kFast);
    const std::string temp = box.dir() + "/temp", taken = temp + "/talvex-65534";
    ASSERT_EQ(chmod(box.dir().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    ASSERT_EQ(chmod(temp.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    HostRunResult run = box.run({guest_rom("host_frame_counter.sfc")},
                                {"TALVEX_RUN_FRAMES=5", "TMPDIR=" + temp, "XDG_STATE_HOME=" + box.dir() + "/state"}, 0,
                                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.output.find("[post_mortem] cannot use " + taken + ": another user (uid 0) made it first\n") !=
                std::string::npos)
        << run.output;
    EXPECT_TRUE(folder_names(taken).empty());
    EXPECT_FALSE(path_exists(box.dir() + "/last_run_report.json"));
}

// The vfork parent waits, unstoppable, until its child ends: the child
// sleeps in a raw system call (it shares the parent's memory and stack).
void stay_in_vfork(volatile pid_t *shared) {
    shared[0] = (pid_t)syscall(SYS_gettid);
    if (vfork() == 0) {
        shared[1] = getpid();
        struct timespec sleep = {30, 0};
        syscall(SYS_nanosleep, &sleep, nullptr);
        _exit(0);
    }
}

// The tids the report names as left out of "threads".
std::vector<double> skipped_threads(const JsonValue &r) {
    std::vector<double> tids;
    for (const JsonValue &t : r["threads_skipped"].items) tids.push_back(t.number());
    return tids;
}

// A thread in an uninterruptible wait cannot be stopped: the report leaves
// it out and names it, lists the reporting thread first and comes within
// the walk's limits. The reporting thread is walked before the others are
// stopped, so the wait on the stuck one costs it nothing.
TEST(CrashReport, StuckThreadIsLeftOut) {
    std::string dir = make_temp_dir("talvex_crash_");
    // [0] the stuck thread's id, [1] its vfork child
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto *shared = static_cast<volatile pid_t *>(page);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !freopen("child.log", "w", stderr)) _exit(2);
        crash_handlers_install();
        std::thread([shared] { stay_in_vfork(shared); }).detach();
        while (!shared[1]) usleep(1000);
        abort();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (shared[1] > 0) kill(shared[1], SIGKILL);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGABRT);
    EXPECT_LT(seconds, 10.0 * kSanitizerSlowdown) << "the walk must give up on the stuck thread";
    std::string text = read_file(dir + "/last_run_report.json");
    JsonValue r = parse_report(dir + "/last_run_report.json");
    EXPECT_EQ(r["reason"].text, "signal");
    EXPECT_FALSE(r.has("threads_error"));
    ASSERT_FALSE(r["threads"].items.empty()) << text;
    EXPECT_EQ(r["threads"].items[0]["tid"].number(), pid) << text;
    EXPECT_TRUE(has_program_frame(r["threads"].items[0], "StuckThreadIsLeftOut")) << text;
    for (const JsonValue &t : r["threads"].items) EXPECT_NE(t["tid"].number(), shared[0]) << text;
    EXPECT_EQ(skipped_threads(r), std::vector<double>{(double)shared[0]}) << text;
    munmap(page, 4096);
    remove_tree(dir);
}

// Under another tracer no thread can be stopped: the report still comes
// whole, with the reporting thread walked from its own registers, and the
// core holds that thread.
TEST(CrashReport, TracedProcessStillReports) {
    std::string dir = make_temp_dir("talvex_crash_");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !freopen("child.log", "w", stderr)) _exit(2);
        crash_handlers_install();
        std::thread([] {
            for (;;) pause();
        }).detach();
        char c = 'r';
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
        abort();
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    std::vector<std::string> tids = folder_names("/proc/" + std::to_string(pid) + "/task");
    EXPECT_EQ(tids.size(), 2u);
    for (const std::string &tid : tids) EXPECT_EQ(ptrace(PTRACE_SEIZE, std::stoi(tid), nullptr, nullptr), 0);
    ASSERT_EQ(write(go[1], &c, 1), 1);
    // A quiet tracer: every stop goes on with its signal until the child ends.
    int status = 0;
    for (;;) {
        int st = 0;
        pid_t w = waitpid(-1, &st, __WALL);
        if (w < 0) break;
        if (w == pid && (WIFEXITED(st) || WIFSIGNALED(st))) {
            status = st;
            break;
        }
        if (WIFSTOPPED(st)) ptrace(PTRACE_CONT, w, nullptr, (void *)(long)((st >> 16) ? 0 : WSTOPSIG(st)));
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGABRT);
    std::string text = read_file(dir + "/last_run_report.json");
    JsonValue r = parse_report(dir + "/last_run_report.json");
    EXPECT_EQ(r["reason"].text, "signal");
    EXPECT_EQ(r["cpu"].kind, JsonValue::Object);
    EXPECT_EQ(r["breadcrumbs"].kind, JsonValue::Object);
    ASSERT_EQ(r["threads"].items.size(), 1u) << text;
    EXPECT_EQ(r["threads"].items[0]["tid"].number(), pid);
    EXPECT_TRUE(has_program_frame(r["threads"].items[0], "TracedProcessStillReports")) << text;
    ASSERT_EQ(tids.size(), 2u);
    const double other = std::stoi(tids[0]) == pid ? std::stoi(tids[1]) : std::stoi(tids[0]);
    EXPECT_EQ(skipped_threads(r), std::vector<double>{other}) << text;
    EXPECT_EQ(files_starting(dir, "crash_minidump_").size(), 1u);
    remove_tree(dir);
}

// What stands at the report's name and is no regular file is left alone: a
// named pipe at last_run_report.json must not hold the exit, a link there
// must not have its target written.
TEST(CrashReport, ReportFilesRefuseLinksAndPipes) {
    struct Case {
        const char *name;
        const char *plant;  // "fifo" or "link"
        std::vector<std::string> env;
        int status;
        const char *refused;  // the start of the file name the report writer refused
    } cases[] = {
        {"named pipe at the report", "fifo", {"TALVEX_RUN_FRAMES=5"}, 0, "last_run_report.json"},
        {"link at the report", "link", {"TALVEX_RUN_FRAMES=5"}, 0, "last_run_report.json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostSandbox box;
        box.write("config.ini", kFast);
        box.write("victim.txt", "precious");
        std::string victim = box.dir() + "/victim.txt", report = box.dir() + "/last_run_report.json";
        if (!std::strcmp(c.plant, "fifo")) {
            ASSERT_EQ(mkfifo(report.c_str(), 0600), 0);
        }
        if (!std::strcmp(c.plant, "link")) {
            ASSERT_EQ(symlink(victim.c_str(), report.c_str()), 0);
        }
        // A host that blocks on the pipe fails here instead of stalling the suite.
        SpawnRequest request;
        request.exe = box.dir() + "/talvex_testhost";
        request.args = {guest_rom("host_frame_counter.sfc")};
        request.env = c.env;
        request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "TALVEX_NO_LAUNCHER=1"};
        request.cwd = box.dir();
        request.out_path = box.dir() + "/run.txt";
        request.timeout_seconds = 60;
        EXPECT_EQ(spawn_and_wait(request).status, c.status);
        std::string output = box.read("run.txt");
        EXPECT_NE(output.find("[post_mortem] cannot write " + box.dir() + "/" + c.refused), std::string::npos)
            << output;
        EXPECT_NE(output.find("a link, pipe or device stands there, not a regular file"), std::string::npos) << output;
        EXPECT_TRUE(box.read("victim.txt") == "precious") << "the link's target was written";
        struct stat st;
        ASSERT_EQ(lstat(report.c_str(), &st), 0);
        if (!std::strcmp(c.plant, "fifo")) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        if (!std::strcmp(c.plant, "link")) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
    }
}

// The crash files of a run whose time() is held at one second (the clock
// shim), so that copies crash "in the same second" whenever they run.
const char kShimSecond[] = "1800000000";  // 2027-01-15 08:00:00 UTC
const char kShimStamp[] = "20270115_080000";

SpawnRequest shimmed_crash(const HostSandbox &box, const std::vector<std::string> &env, const std::string &out) {
    SpawnRequest request;
    request.exe = box.executable();
    request.args = {guest_rom("host_frame_counter.sfc")};
    const char *asan = std::getenv("ASAN_OPTIONS");
    request.env = env;
    request.env.push_back("LD_PRELOAD=" + std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_clock_shim.so");
    request.env.push_back(std::string("TALVEX_SHIM_TIME=") + kShimSecond);
    request.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                          "verify_asan_link_order=0");
    request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "TALVEX_NO_LAUNCHER=1"};
    request.cwd = box.dir();
    request.out_path = out;
    request.timeout_seconds = 300;
    return request;
}

// The name a line of the output gives after its text, up to the line's end.
std::string named_after(const std::string &output, const std::string &text) {
    size_t at = output.find(text);
    if (at == std::string::npos) return "";
    at += text.size();
    return output.substr(at, output.find('\n', at) - at);
}

// Two copies crash in one second in one folder: each keeps its own report
// copy, named with its process id, and each copy is that process's report
// (its main thread's id is the process id). Each keeps its own core file
// too, or says why it has none: on a loaded machine the walker may not
// read the threads or write the core in its time (once one copy of a
// sanitized run had no core), which the crash path allows, saying so; a
// copy's threads may then be missing from its report, which says so as
// "threads_error".
TEST(CrashReport, CopiesCrashingInOneSecondKeepTheirOwnFiles) {
    HostSandbox box;
    box.write("config.ini", kFast);
    std::string output[2];
    int status[2];
    std::vector<std::thread> runs;
    for (int i = 0; i < 2; i++)
        runs.emplace_back([&, i] {
            const std::string out = box.dir() + "/run" + std::to_string(i) + ".txt";
            status[i] = spawn_and_wait(shimmed_crash(box, {"TALVEX_CRASH_TEST=segv", "TALVEX_RUN_FRAMES=600"}, out))
                            .status;
            output[i] = read_file(out);
        });
    for (std::thread &t : runs) t.join();
    std::vector<std::string> copies;
    size_t cores = 0;
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(status[i], 139) << output[i];
        const std::string copy = named_after(output[i], "[post_mortem] crash report preserved: " + box.dir() + "/");
        const std::string pid = copy.substr(std::strlen("crash_report_") + std::strlen(kShimStamp) + 1);
        ASSERT_EQ(copy, std::string("crash_report_") + kShimStamp + "_" + pid) << output[i];
        ASSERT_EQ(pid.size() > 5 && pid.compare(pid.size() - 5, 5, ".json") == 0, true) << copy;
        const std::string process = pid.substr(0, pid.size() - 5);
        const std::string core = std::string("crash_minidump_") + kShimStamp + "_" + process;
        const std::string dump = named_after(output[i], "minidump written: " + box.dir() + "/");
        if (!dump.empty()) {
            EXPECT_EQ(dump, core + ".dmp") << output[i];
            EXPECT_EQ(read_file(box.dir() + "/" + dump).substr(0, 4), "\x7f" "ELF");
            cores++;
        } else {
            EXPECT_FALSE(named_after(output[i], "minidump not written: ").empty())
                << "no core file and no word why\n" << output[i];
            EXPECT_TRUE(files_starting(box.dir(), core).empty()) << "a core file not written is left";
        }
        JsonValue r = parse_report(box.dir() + "/" + copy);
        bool own = r["threads_error"].text == "snapshot_failed";
        for (const JsonValue &t : r["threads"].items) own |= std::to_string((long long)t["tid"].number()) == process;
        EXPECT_TRUE(own) << "the copy named " << process << " is another process's report";
        copies.push_back(copy);
    }
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_EQ(crash_copies(box.dir()).size(), 2u);
    EXPECT_EQ(files_starting(box.dir(), "crash_minidump_").size(), cores);
}

// A core that cannot be written (no file of the run may grow past 1 MiB,
// as on a nearly full disk) leaves no file, and the log says why there is
// none; the report and its copy are kept.
TEST(CrashReport, ACoreThatIsNotWrittenLeavesNoFileAndSaysWhy) {
    HostSandbox box;
    box.write("config.ini", kFast);
    SpawnRequest request =
        shimmed_crash(box, {"TALVEX_CRASH_TEST=segv", "TALVEX_RUN_FRAMES=600"}, box.dir() + "/run.txt");
    request.file_size_limit = 1 << 20;
    const int status = spawn_and_wait(request).status;
    const std::string output = read_file(box.dir() + "/run.txt");
    EXPECT_EQ(status, 139) << output;
    EXPECT_TRUE(named_after(output, "minidump written: ").empty()) << output;
    EXPECT_FALSE(named_after(output, "minidump not written: ").empty()) << output;
    EXPECT_TRUE(files_starting(box.dir(), "crash_minidump_").empty());
    EXPECT_EQ(crash_copies(box.dir()).size(), 1u);
    EXPECT_EQ(parse_report(box.dir() + "/last_run_report.json")["reason"].text, "seh");
}

// Whatever already stands at a crash file's name is left as it is, a link
// (its target unwritten) or another's file (uncut): the core file and the
// report's copy take the next free name, together.
TEST(CrashReport, TakenCrashFileNamesAreLeftAndTheNextFreeOneIsUsed) {
    HostSandbox box;
    box.write("config.ini", kFast);
    box.write("victim.txt", "precious");
    const std::string go = box.dir() + "/go";
    int status = -1;
    std::thread run([&] {
        status = spawn_and_wait(shimmed_crash(box, {"TALVEX_TEST_WAIT=3:" + go, "TALVEX_TEST_ABORT=5"},
                                              box.dir() + "/run.txt"))
                     .status;
    });
    // The copy waits before its third frame for "go": its files are planted meanwhile.
    std::vector<int> pids;
    for (int tries = 0; tries < 6000 && pids.empty(); tries++) {
        pids = processes_running(box.executable());
        if (pids.empty()) usleep(10000);
    }
    ASSERT_EQ(pids.size(), 1u);
    const std::string name = std::string(kShimStamp) + "_" + std::to_string(pids[0]);
    const std::string victim = box.dir() + "/victim.txt";
    for (const std::string &file : {"crash_minidump_" + name + ".dmp", "crash_report_" + name + ".json"})
        EXPECT_EQ(symlink(victim.c_str(), (box.dir() + "/" + file).c_str()), 0);
    box.write("crash_minidump_" + name + "-2.dmp", "another process's core");
    box.write("go", "");
    run.join();
    std::string output = box.read("run.txt");
    EXPECT_EQ(status, 128 + SIGABRT) << output;
    EXPECT_EQ(box.read("victim.txt"), "precious") << "a link's target was written";
    EXPECT_EQ(box.read("crash_minidump_" + name + "-2.dmp"), "another process's core");
    for (const std::string &file : {"crash_minidump_" + name + ".dmp", "crash_report_" + name + ".json"}) {
        struct stat st;
        ASSERT_EQ(lstat((box.dir() + "/" + file).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << file;
    }
    EXPECT_NE(output.find("minidump written: " + box.dir() + "/crash_minidump_" + name + "-3.dmp\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("crash report preserved: " + box.dir() + "/crash_report_" + name + "-3.json\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(box.read("crash_report_" + name + "-3.json"), box.read("last_run_report.json"));
}

// The drills of the host: the fatal-error path, a fault on the main thread
// and on the audio thread, and an abort. Every report lists the threads
// walked into this program's code with file and line; crashes leave a core
// file that gdb opens on the crashing function. "hold" parks the audio
// thread inside its callback, where a walk must find it.
struct Drill {
    std::vector<std::string> env;
    int status;
    const char *reason;
    const char *crashing_function;  // in the crashing thread and the core's backtrace
    bool audio_in_program;
};

void check_drill(const Drill &c) {
    HostSandbox box;
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 1\n");
    std::vector<std::string> env = c.env;
    env.push_back("TALVEX_RUN_FRAMES=600");
    HostRunResult run = box.run({guest_rom("host_frame_counter.sfc")}, env);
    EXPECT_EQ(run.status, c.status) << run.output;
    std::string text = read_file(box.dir() + "/last_run_report.json");
    JsonValue r = parse_report(box.dir() + "/last_run_report.json");
    EXPECT_EQ(r["reason"].text, c.reason);
    EXPECT_FALSE(r.has("threads_error"));
    for (const JsonValue &t : r["threads"].items) {
        EXPECT_LE(t["frames"].items.size(), 24u);
        for (const JsonValue &f : t["frames"].items) {
            EXPECT_LT(f["name"].text.size(), 256u);
            EXPECT_LT(f["file"].text.size(), 512u);
        }
    }
    EXPECT_TRUE(has_program_frame(find_thread(r, "", c.crashing_function), c.crashing_function)) << text;
    EXPECT_TRUE(has_program_frame(find_thread(r, "", "talvex_desktop_main"))) << text;
    const JsonValue &audio = find_thread(r, "SDLAudio");
    ASSERT_EQ(audio.kind, JsonValue::Object) << text;
    EXPECT_GE(audio["frames"].items.size(), 2u) << text;
    if (c.audio_in_program) {
        EXPECT_TRUE(has_program_frame(audio)) << text;
    }
    std::vector<std::string> copies = crash_copies(box.dir());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(box.dir() + "/" + copies[0]), text);
    if (!std::strcmp(c.reason, "atexit")) {
        EXPECT_EQ(r["fatal"].text, "TALVEX_CRASH_TEST=die drill");
        EXPECT_TRUE(files_starting(box.dir(), "crash_minidump_").empty());
        return;
    }
    EXPECT_NE(run.output.find("minidump written: " + box.dir() + "/crash_minidump_"), std::string::npos) << run.output;
    // The core file and the report's copy of one crash carry one time and
    // process id.
    std::vector<std::string> dumps = files_starting(box.dir(), "crash_minidump_");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].substr(15, dumps[0].size() - 19), copies[0].substr(13, copies[0].size() - 18))
        << dumps[0] << " " << copies[0];
    std::string bt = debugger_backtrace(box);
    EXPECT_NE(bt.find(std::string(c.crashing_function) + " ("), std::string::npos) << bt;
    if (!std::strcmp(c.reason, "seh")) {
        EXPECT_NE(run.output.find("*** FAULT (signal 11) at "), std::string::npos) << run.output;
        EXPECT_EQ(r["seh"]["code"].number(), 11);
        EXPECT_EQ(r["seh"]["fault_addr"].number(), 0);
        EXPECT_EQ(r["seh"]["access"].text, "write");
    }
}

// A fatal message longer than a log line, an empty ROM at a long path, is
// whole in every copy: the log's line on the terminal, the "Error:" line,
// and the report's fatal text.
TEST(CrashReport, LongFatalMessageIsWholeInEveryCopy) {
    HostSandbox box;
    box.write("config.ini", kFast);
    const std::string folder = std::string(150, 'f'), name = std::string(150, 'r') + ".sfc";
    ASSERT_EQ(mkdir((box.dir() + "/" + folder).c_str(), 0755), 0);
    box.write(folder + "/" + name, "");
    const std::string rom = box.dir() + "/" + folder + "/" + name;
    HostRunResult r = box.run({rom}, {"TALVEX_RUN_FRAMES=1"});
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string message = "unable to load rom: " + rom + ": The file is empty (0 bytes).";
    ASSERT_GT(message.size(), 300u);
    EXPECT_NE(r.output.find("] FATAL: " + message + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Error: " + message + "\n"), std::string::npos) << r.output;
    EXPECT_EQ(parse_report(box.dir() + "/last_run_report.json")["fatal"].text, message);
}

// A fatal text longer than the report keeps fills the report's fatal
// member to its last byte: here a quote whose escape ends on byte 2047.
TEST(CrashReport, FatalTextKeepsAllTheReportHolds) {
    std::string dir = make_temp_dir("talvex_crash_");
    const std::string text = std::string(2045, 'x') + "\"yyyy";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(2);
        host_log_reset();
        host_record_fatal(text.c_str());
        post_mortem_write("atexit", nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(parse_report(dir + "/last_run_report.json")["fatal"].text, text.substr(0, 2046));
    remove_tree(dir);
}

TEST(CrashReport, DieDrillReportsThroughTheExit) {
    check_drill({{"TALVEX_CRASH_TEST=die"}, 1, "atexit", "fatal_error", false});
}

TEST(CrashReport, FaultDrillOnTheMainThread) {
    check_drill({{"TALVEX_CRASH_TEST=segv", "TALVEX_TEST_AUDIO=hold"}, 139, "seh", "crash_drill_fault", true});
}

TEST(CrashReport, FaultOnTheAudioThread) {
    check_drill({{"TALVEX_TEST_AUDIO=crash"}, 139, "seh", "audio_thread_fault", true});
}

TEST(CrashReport, AbortReportsWithACore) {
    check_drill({{"TALVEX_TEST_ABORT=100", "TALVEX_TEST_AUDIO=hold"}, 134, "signal", "abort_before_frame", true});
}

}  // namespace
