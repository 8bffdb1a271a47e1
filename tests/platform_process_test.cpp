// Child processes: argument vectors reach the child unchanged, working folder
// and environment entries apply, output arrives as cut lines, the time limit
// kills the whole group, exit codes and missing programs are told apart, and
// the PATH search matches whole entries.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "support/test_files.h"

namespace {

struct Lines {
    std::vector<std::string> out, err;
};

void collect(void *user, int stream, const char *line) {
    Lines *lines = static_cast<Lines *>(user);
    (stream == 1 ? lines->out : lines->err).push_back(line);
}

// Runs /bin/sh -c script with the extra arguments, both streams as lines.
int run_sh(const std::string &script, const std::vector<std::string> &args, Lines &lines,
           ProcessResult *result = nullptr, const char *cwd = nullptr, const char *const *env = nullptr,
           int timeout_ms = 0) {
    std::vector<char *> argv{(char *)"sh", (char *)"-c", (char *)script.c_str(), (char *)"sh"};
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    ProcessSpec spec{};
    spec.argv = argv.data();
    spec.program = "/bin/sh";
    spec.cwd = cwd;
    spec.env = env;
    spec.stdout_mode = PROCESS_OUT_LINES;
    spec.stderr_mode = PROCESS_OUT_LINES;
    spec.on_line = collect;
    spec.user = &lines;
    spec.timeout_ms = timeout_ms;
    return process_run(&spec, result);
}

class PlatformProcess : public ::testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir("talvex_process_"); }
    void TearDown() override { remove_tree(dir_); }
    std::string dir_;
};

TEST_F(PlatformProcess, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> args{"a b", "say \"hi\"", "it's", "$HOME", "; rm -rf x", "*", ""};
    Lines lines;
    ASSERT_EQ(run_sh("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done", args, lines), 0);
    std::vector<std::string> expected;
    for (const std::string &a : args) expected.push_back("[" + a + "]");
    EXPECT_EQ(lines.out, expected);
}

TEST_F(PlatformProcess, WorkingFolderAndEnvironmentEntriesApply) {
    setenv("TALVEX_PROCESS_KEEP", "kept", 1);
    setenv("TALVEX_PROCESS_OVER", "old", 1);
    const char *env[] = {"TALVEX_PROCESS_OVER=new value", "TALVEX_PROCESS_ADDED=a=b", nullptr};
    Lines lines;
    ASSERT_EQ(run_sh("pwd; echo \"$TALVEX_PROCESS_KEEP|$TALVEX_PROCESS_OVER|$TALVEX_PROCESS_ADDED\"; "
                     "env | grep -c '^TALVEX_PROCESS_OVER='",
                     {}, lines, nullptr, dir_.c_str(), env),
              0);
    char real[4096];
    ASSERT_TRUE(realpath(dir_.c_str(), real));
    EXPECT_EQ(lines.out, (std::vector<std::string>{real, "kept|new value|a=b", "1"}));
    EXPECT_STREQ(getenv("TALVEX_PROCESS_OVER"), "old");  // this process's environment is untouched
    unsetenv("TALVEX_PROCESS_KEEP");
    unsetenv("TALVEX_PROCESS_OVER");
}

TEST_F(PlatformProcess, ExitCodesSignalsAndMissingPrograms) {
    struct Case {
        const char *script;
        int expected;
        int exited, signal;
    } cases[] = {{"exit 0", 0, 1, 0}, {"exit 3", 3, 1, 0}, {"exit 200", 200, 1, 0}, {"kill -TERM $$", -1, 0, SIGTERM}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        Lines lines;
        ProcessResult r;
        EXPECT_EQ(run_sh(c.script, {}, lines, &r), c.expected);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exited, c.exited);
        EXPECT_EQ(r.signal, c.signal);
    }
    for (const char *missing : {"talvex-no-such-program", "/nonexistent/bin/tool"}) {
        SCOPED_TRACE(missing);
        char *argv[] = {(char *)missing, nullptr};
        ProcessSpec spec{};
        spec.argv = argv;
        ProcessResult r;
        EXPECT_EQ(process_run(&spec, &r), -1);
        EXPECT_FALSE(r.started);
        EXPECT_EQ(r.start_error, ENOENT);
        EXPECT_EQ(process_start_detached(&spec, nullptr), ENOENT);
    }
    // A working folder that does not exist is a failed start, not a child exit.
    char *argv[] = {(char *)"true", nullptr};
    ProcessSpec spec{};
    spec.argv = argv;
    spec.cwd = "/nonexistent/folder";
    ProcessResult r;
    EXPECT_EQ(process_run(&spec, &r), -1);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.start_error, ENOENT);
}

// The program ignores SIGPIPE and SIGXFSZ for itself; every child it
// starts, whichever way, gets them back at their default action, as from a
// shell: a tool in a pipeline relies on SIGPIPE to end once its reader has
// gone. Each child shows the signals it ignores (SigIgn of its status).
TEST_F(PlatformProcess, ChildrenStartWithTheSignalsThisProgramIgnoresAtTheirDefault) {
    struct IgnoredHere {
        struct sigaction old_pipe {}, old_size {};
        IgnoredHere() {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGPIPE, &ignore, &old_pipe);
            sigaction(SIGXFSZ, &ignore, &old_size);
        }
        ~IgnoredHere() {
            sigaction(SIGPIPE, &old_pipe, nullptr);
            sigaction(SIGXFSZ, &old_size, nullptr);
        }
    } ignored_here;
    const std::string show = "grep SigIgn /proc/$$/status", out = dir_ + "/status";
    struct Case {
        const char *starter;
        std::function<std::string()> start;  // the child's SigIgn line
    } cases[] = {
        {"process_run",
         [&] {
             Lines lines;
             run_sh(show, {}, lines);
             return lines.out.empty() ? std::string() : lines.out[0];
         }},
        {"platform_run_capture",
         [&] {
             char *argv[] = {(char *)"sh", (char *)"-c", (char *)show.c_str(), nullptr};
             char text[256];
             platform_run_capture(argv, text, sizeof text);
             return std::string(text);
         }},
        {"platform_spawn_detached",
         [&] {
             const std::string script = show + " > \"$0.part\" && mv \"$0.part\" \"$0\"";
             char *argv[] = {(char *)"sh", (char *)"-c", (char *)script.c_str(), (char *)out.c_str(), nullptr};
             if (platform_spawn_detached("/bin/sh", argv) != 0) return std::string();
             // Not waited for: polled with a generous deadline.
             for (int tries = 0; tries < 6000 && !path_exists(out); tries++) usleep(20 * 1000);
             return read_file(out);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.starter);
        const std::string line = c.start();
        ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
        unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
        EXPECT_EQ(mask & (1ull << (SIGXFSZ - 1)), 0u) << line;
    }
}

TEST_F(PlatformProcess, OutputIsSplitIntoCutLines) {
    Lines lines;
    // A 5000-byte line, carriage returns, an empty line, a stderr line and a
    // last line without its line feed.
    ASSERT_EQ(run_sh("head -c 5000 /dev/zero | tr '\\0' x; printf '\\nwin\\r\\n\\n'; echo oops >&2; printf tail",
                     {}, lines),
              0);
    ASSERT_EQ(lines.out.size(), 4u);
    EXPECT_EQ(lines.out[0], std::string(1023, 'x'));
    EXPECT_EQ(lines.out[1], "win");
    EXPECT_EQ(lines.out[2], "");
    EXPECT_EQ(lines.out[3], "tail");
    EXPECT_EQ(lines.err, (std::vector<std::string>{"oops"}));
}

TEST_F(PlatformProcess, OutputAppendsToAFile) {
    const std::string log = dir_ + "/run.log";
    write_file(log, "before\n");
    char *argv[] = {(char *)"sh", (char *)"-c", (char *)"echo out; echo err >&2", nullptr};
    ProcessSpec spec{};
    spec.argv = argv;
    spec.stdout_mode = PROCESS_OUT_FILE;
    spec.stderr_mode = PROCESS_OUT_FILE;
    spec.output_file = log.c_str();
    ASSERT_EQ(process_run(&spec, nullptr), 0);
    EXPECT_EQ(read_file(log), "before\nout\nerr\n");
}

TEST_F(PlatformProcess, TheTimeLimitKillsTheChildAndItsGroup) {
    const std::string pid_file = dir_ + "/grandchild";
    const std::string script = "sleep 120 & echo $! > '" + pid_file + "'; echo started; wait";
    Lines lines;
    ProcessResult r;
    // The shell must start its grandchild and print before the limit: on a
    // loaded machine starting it can take more than a second, so the limit
    // leaves it three. The run still ends long before the sleep would.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_sh(script, {}, lines, &r, nullptr, nullptr, 3000), -1);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.exited);
    EXPECT_LT(elapsed, std::chrono::seconds(60));
    EXPECT_EQ(lines.out, (std::vector<std::string>{"started"}));
    pid_t grandchild = std::atoi(read_file(pid_file).c_str());
    ASSERT_GT(grandchild, 0);
    // The killed grandchild is reaped by init; give it a moment to vanish.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; i++) {
        gone = kill(grandchild, 0) != 0;
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);
}

TEST_F(PlatformProcess, ADetachedChildLeadsItsOwnSession) {
    const std::string out = dir_ + "/stat";
    char *argv[] = {(char *)"sh", (char *)"-c", (char *)"cat /proc/$$/stat", nullptr};
    ProcessSpec spec{};
    spec.argv = argv;
    spec.new_session = 1;
    spec.stdout_mode = PROCESS_OUT_FILE;
    spec.output_file = out.c_str();
    int pid = 0;
    ASSERT_EQ(process_start_detached(&spec, &pid), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Fields after the command name: state, ppid, pgrp, session.
    std::string stat = read_file(out);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    int ppid = 0, pgrp = 0, session = 0;
    fields >> state >> ppid >> pgrp >> session;
    EXPECT_EQ(session, pid);
    EXPECT_EQ(pgrp, pid);
}

TEST_F(PlatformProcess, PathEntriesMatchWhole) {
    struct Case {
        const char *list, *folder;
        int expected;
    } cases[] = {
        {"/p/bin2:/usr/bin", "/p/bin", 0}, {"/usr/bin:/p/bin", "/p/bin", 1}, {"/p/bin/", "/p/bin", 1},
        {"/p/bin", "/p/bin/", 1},          {"/p/bin:", "/p", 0},             {"", "/p/bin", 0},
        {"/x/p/bin", "/p/bin", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.folder);
        EXPECT_EQ(process_path_list_has(c.list, c.folder), c.expected);
    }
    // The search walks entries in order and skips files that cannot run.
    const std::string a = dir_ + "/bin2", b = dir_ + "/bin";
    mkdir(a.c_str(), 0755);
    mkdir(b.c_str(), 0755);
    write_file(a + "/tool", "#!/bin/sh\n");  // not executable
    write_file(b + "/tool", "#!/bin/sh\n");
    chmod((b + "/tool").c_str(), 0755);
    char found[512];
    ASSERT_TRUE(process_find_program("tool", (a + ":" + b).c_str(), found, sizeof found));
    EXPECT_EQ(std::string(found), b + "/tool");
    EXPECT_FALSE(process_find_program("tool", a.c_str(), found, sizeof found));
    EXPECT_FALSE(process_find_program("tool", (b + "2x").c_str(), found, sizeof found));
    ASSERT_TRUE(process_find_program((b + "/tool").c_str(), "", found, sizeof found));
    EXPECT_FALSE(process_find_program((b + "/tool").c_str(), "", found, 4));  // does not fit
}

}  // namespace
