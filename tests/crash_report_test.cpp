// Host log ring, report escaping, and the post-mortem report end to end:
// the test host's normal exit, the fatal and fault drills, and forked
// children that abort or overflow their stack after installing the handlers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/diagnostics.h"
#include "host/crash_report.h"
#include "host/host_log.h"
#include "tests/support/host_run.h"
#include "tests/support/json_lite.h"
#include "tests/support/test_files.h"

namespace {

const char kFast[] = "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n";

// Names of the crash_report_*.json copies in a folder.
std::vector<std::string> crash_copies(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strncmp(e->d_name, "crash_report_", 13) == 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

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
        const char *text;
        size_t budget;
        const char *expected;
    } cases[] = {
        {"a\"b\\c", 64, "a\\\"b\\\\c"},
        {"tab\there\nline\r", 64, "tab\\there\\nline\\r"},
        {"one\x01", 64, "one\\u0001"},
        {"caf\xC3\xA9", 64, "caf\xC3\xA9"},
        // budget 12: a character is written only while length + 6 <= 11
        {"abcdefghij", 12, "abcdef"},
        // the two-byte e-acute would straddle the cut: it is dropped whole
        {"abcd\xC3\xA9xyz", 11, "abcd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        char out[128];
        size_t n = crash_json_escape(out, c.budget, c.text);
        EXPECT_STREQ(out, c.expected);
        EXPECT_EQ(n, std::strlen(c.expected));
    }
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

TEST(CrashReport, HostNormalExitLeavesAnAtexitReport) {
    HostSandbox box;
    box.write("config.ini", kFast);
    HostRunResult run = box.run({guest_rom("host_frame_counter.sfc")}, {"TALVEX_RUN_FRAMES=5"});
    ASSERT_EQ(run.status, 0) << run.output;
    JsonValue r = parse_report(box.dir() + "/last_run_report.json");
    EXPECT_EQ(r["reason"].text, "atexit");
    EXPECT_EQ(r["seh"].kind, JsonValue::Null);
    EXPECT_FALSE(r.has("fatal"));
    EXPECT_EQ(r["build"]["pe_timestamp"].number(), 0);
    EXPECT_EQ(r["os"]["platform"].text, "linux");
    EXPECT_GT(r["modules"].items.size(), 1u);
    EXPECT_GE(r["status"]["frame"].number(), 5);
    EXPECT_EQ(r["threads"].kind, JsonValue::Array);
    EXPECT_TRUE(crash_copies(box.dir()).empty());
}

TEST(CrashReport, DrillsThroughTheHost) {
    HostSandbox die;
    die.write("config.ini", kFast);
    HostRunResult run = die.run({guest_rom("host_frame_counter.sfc")},
                                {"TALVEX_CRASH_TEST=die", "TALVEX_RUN_FRAMES=300"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("TALVEX_CRASH_TEST firing (mode=die)"), std::string::npos) << run.output;
    JsonValue r = parse_report(die.dir() + "/last_run_report.json");
    EXPECT_EQ(r["reason"].text, "atexit");
    EXPECT_EQ(r["fatal"].text, "TALVEX_CRASH_TEST=die drill");
    EXPECT_EQ(crash_copies(die.dir()).size(), 1u);

    HostSandbox segv;
    segv.write("config.ini", kFast);
    run = segv.run({guest_rom("host_frame_counter.sfc")}, {"TALVEX_CRASH_TEST=segv", "TALVEX_RUN_FRAMES=300"});
    EXPECT_EQ(run.status, 139) << run.output;
    EXPECT_NE(run.output.find("*** FAULT (signal 11) at "), std::string::npos) << run.output;
    r = parse_report(segv.dir() + "/last_run_report.json");
    EXPECT_EQ(r["reason"].text, "seh");
    EXPECT_EQ(r["seh"]["code"].number(), 11);
    EXPECT_EQ(r["seh"]["fault_addr"].number(), 0);
    EXPECT_EQ(r["seh"]["access"].text, "write");
    bool frames = false;
    for (const JsonValue &t : r["threads"].items) frames = frames || !t["frames"].items.empty();
    EXPECT_TRUE(frames);
    std::vector<std::string> copies = crash_copies(segv.dir());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(segv.dir() + "/" + copies[0]), read_file(segv.dir() + "/last_run_report.json"));
}

}  // namespace
