// Code generation run against a fake generator (a shell script standing in
// for the Python interpreter): its argument vector and working folder, JSON
// progress, the wrong-dump status, the failure message with the error lines
// and the log, and output lines cut or left without a line feed.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "setup/codegen.h"
#include "setup/setup_host.h"
#include "support/setup_tree.h"
#include "support/test_files.h"

namespace {

using Progress = std::vector<std::pair<float, std::string>>;

void record_progress(void *user, float fraction, const char *text) {
    static_cast<Progress *>(user)->push_back({fraction, text ? text : "(none)"});
}

class SetupCodegen : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = real_path(make_temp_dir("talvex_codegen_"));
        root_ = dir_ + "/T";
        make_project_tree(root_);
        // The fake interpreter logs its arguments and folder, then acts as
        // FAKE_GEN_MODE says.
        write_script(dir_ + "/python3",
                     "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo \"cwd:$(pwd)\"; } > '" + dir_ +
                         "/args.log'\n"
                     "case \"$FAKE_GEN_MODE\" in\n"
                     "ok)\n"
                     "  echo '{\"event\": \"phase\", \"phase\": \"scan\", \"pct\": 0.25}'\n"
                     "  echo '{\"event\":\"phase\",\"phase\":\"emit\",\"message\":\"Writing C\"}'\n"
                     "  echo '{\"event\":\"phase\",\"phase\":\"link\",\"message\":\"\",\"pct\":0.9}'\n"
                     "  echo '{\"event\":\"error\",\"message\":\"bank 2: unknown opcode, interpreted\"}'\n"
                     "  echo '{\"event\":\"done\"}'\n"
                     "  echo 'plain output line'\n"
                     "  exit 0 ;;\n"
                     "wrong) echo 'fatal: checksum mismatch'; exit 3 ;;\n"
                     "fail) echo 'fatal: bank 3 overlaps'; exit 1 ;;\n"
                     "traceback) echo 'Traceback (most recent call last):' >&2\n"
                     "  echo 'ModuleNotFoundError: No module named capstone' >&2; exit 1 ;;\n"
                     "long) head -c 5000 /dev/zero | tr '\\0' x; echo; printf 'tail line'; exit 0 ;;\n"
                     "esac\n");
        env_.set("PYTHON", dir_ + "/python3");
        env_.set("TALVEX_PROJECT_ROOT", root_);
        env_.set("TALVEX_BUILD_DIR", nullptr);
        env_.set("TALVEX_NO_HANDOFF", "1");
        host_ = SetupHostDescriptor{};
        host_.display_name = "Quorvane";
        host_.target = host_.exe_name = "talvex";
        host_.cfg_roots = 1;
    }
    void TearDown() override {
        LauncherDescriptor d{};
        SetupHostDescriptor none{};
        none.target = none.exe_name = "talvex";
        env_.set("TALVEX_PROJECT_ROOT", dir_ + "/none");
        setup_host_install(&d, &none);  // closes the log of this test's build folder
        setup_host_state()->host = nullptr;  // `none` ends here
        remove_tree(dir_);
    }
    bool generate(const char *mode, Progress &progress) {
        EnvGuard env;
        env.set("FAKE_GEN_MODE", mode);
        LauncherDescriptor d{};
        setup_host_install(&d, &host_);
        return codegen_generate(rom_.c_str(), output_, sizeof output_, message_, sizeof message_, record_progress,
                                &progress);
    }
    std::vector<std::string> args() const {
        std::vector<std::string> lines;
        std::string text = read_file(dir_ + "/args.log");
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    std::string dir_, root_, rom_ = "/roms/My Game (USA).sfc";
    EnvGuard env_;
    SetupHostDescriptor host_;
    char output_[512] = "", message_[256] = "";
};

TEST_F(SetupCodegen, TheGeneratorGetsItsCommandLineAndReportsProgress) {
    Progress progress;
    ASSERT_TRUE(generate("ok", progress)) << message_;
    EXPECT_EQ(std::string(output_), rom_);
    EXPECT_EQ(args(), (std::vector<std::string>{root_ + "/talvex/talvex_cli.py", "generate", "--project-root", root_,
                                                "--rom", rom_, "--cfg-dir", "recomp", "--out-dir", "src/gen",
                                                "--funcs-h", "recomp/funcs.h", "--cfg-roots", "--json-progress",
                                                "cwd:" + root_}));
    // An error event is shown but does not end the run; unknown events and
    // plain lines move nothing.
    EXPECT_EQ(progress, (Progress{{0.02f, "Starting talvex generate…"},
                                  {0.25f, "scan"},
                                  {-1.0f, "Writing C"},
                                  {0.9f, "link"},
                                  {-1.0f, "bank 2: unknown opcode, interpreted"},
                                  {1.0f, "Generate complete"}}));
    std::string log = read_file(root_ + "/build/talvex_rebuild.log");
    EXPECT_EQ(log, "\n==== talvex generate ====\nbank 2: unknown opcode, interpreted\nplain output line\n");
}

TEST_F(SetupCodegen, FailuresAndTheirMessages) {
    Progress progress;
    EXPECT_FALSE(generate("wrong", progress));
    EXPECT_STREQ(message_, "ROM verification failed (wrong dump).");
    EXPECT_FALSE(generate("fail", progress));
    EXPECT_EQ(std::string(message_),
              "talvex generate failed (exit 1).\nfatal: bank 3 overlaps\nLog: " + root_ + "/build/talvex_rebuild.log");
    // The log is opened once and each run adds its header.
    std::string log = read_file(root_ + "/build/talvex_rebuild.log");
    EXPECT_EQ(log, "\n==== talvex generate ====\nfatal: checksum mismatch\n"
                   "\n==== talvex generate ====\nfatal: bank 3 overlaps\n");
    // The ring of the failing run is emptied by the next.
    EXPECT_FALSE(generate("wrong", progress));
    char message[256];
    format_tool_failure(message, sizeof message, "talvex generate", 2);
    EXPECT_EQ(std::string(message), "talvex generate failed (exit 2).\nfatal: checksum mismatch\nLog: " + root_ +
                                        "/build/talvex_rebuild.log");
}

// A generator that dies with a traceback on its standard error: the log
// the message points to holds it, and the message quotes its error line.
TEST_F(SetupCodegen, TheGeneratorsStandardErrorGoesToTheLog) {
    Progress progress;
    EXPECT_FALSE(generate("traceback", progress));
    EXPECT_EQ(std::string(message_), "talvex generate failed (exit 1).\nModuleNotFoundError: No module named capstone\n"
                                     "Log: " + root_ + "/build/talvex_rebuild.log");
    EXPECT_EQ(read_file(root_ + "/build/talvex_rebuild.log"),
              "\n==== talvex generate ====\nTraceback (most recent call last):\n"
              "ModuleNotFoundError: No module named capstone\n");
}

TEST_F(SetupCodegen, LongLinesAreCutAndTheLastLineIsKept) {
    Progress progress;
    ASSERT_TRUE(generate("long", progress)) << message_;
    EXPECT_EQ(read_file(root_ + "/build/talvex_rebuild.log"),
              "\n==== talvex generate ====\n" + std::string(1023, 'x') + "\ntail line\n");
}

TEST_F(SetupCodegen, ArgumentsFollowTheHostRecord) {
    host_.funcs_h = "";
    host_.cfg_roots = 0;
    host_.expected_crc32 = "1234ABCD";
    host_.expected_sha256 = "ab12";
    host_.cfg_dir = "cfg dir";
    Progress progress;
    ASSERT_TRUE(generate("ok", progress)) << message_;
    std::vector<std::string> a = args();
    EXPECT_EQ(std::vector<std::string>(a.begin() + 6, a.end()),
              (std::vector<std::string>{"--cfg-dir", "cfg dir", "--out-dir", "src/gen", "--expected-crc32", "1234ABCD",
                                        "--expected-sha256", "ab12", "--json-progress", "cwd:" + root_}));
}

TEST_F(SetupCodegen, HintsAndErrorLinesFromToolOutput) {
    LauncherDescriptor d{};
    setup_host_install(&d, &host_);
    Progress progress;
    ASSERT_TRUE(generate("ok", progress));  // opens the log and empties the ring
    for (const char *line : {"old error 1", "old error 2", "ninja: still dirty after 100 tries", "a.c:1: undefined reference to `x'", "ok line",
                             "b.c: No such file", "FAILED: c.o", "ninja: build stopped", "e1 error", "e2 error"})
        build_log_line(line);
    char message[256];
    format_tool_failure(message, sizeof message, "cmake --build", 1);
    EXPECT_EQ(std::string(message), "cmake --build failed (exit 1).\nFiles in this folder are dated in the future (zip "
                                    "from another time zone). In this folder run: find . -exec touch {} +\ne2 error\n"
                                    "e1 error\nLog: " + root_ + "/build/talvex_rebuild.log");
    // Six lines are kept; the ring dropped the two oldest.
    EXPECT_EQ(setup_host_state()->ring_count, 6);
    // A small buffer keeps what fits.
    char small[36];
    format_tool_failure(small, sizeof small, "cmake --build", 1);
    EXPECT_STREQ(small, "cmake --build failed (exit 1).");
}

}  // namespace
