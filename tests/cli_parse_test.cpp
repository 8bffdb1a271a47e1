// Command-line parsing: the option table, its messages and the compacted
// argument vector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli.h"

namespace {

// Runs the command-line parser on made-up argument lists and keeps everything a test may ask
// about. The parse helper lays the strings out as main would receive them, captures standard error
// around the one call, and returns the result, the options, the arguments left over and the text
// printed. Most tests go through it; the last two call cli_check_unknown and print_usage directly
// and capture their output themselves.
struct CliRun {
    bool ok;
    CommandLineOptions options;
    std::vector<std::string> kept;  // after the program name
    std::string err;
};

// The arguments are taken by value so that the parser gets writable strings. They die when this
// returns, so kept holds copies and not pointers into argv.
CliRun parse(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    // The closing null is not counted in argc, as with the argv given to main.
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    CliRun run{};
    testing::internal::CaptureStderr();
    run.ok = cli_parse(&argc, argv.data(), &run.options) != 0;
    run.err = testing::internal::GetCapturedStderr();
    // cli_parse has lowered argc and moved the arguments it did not use to the front, so what
    // remains from index 1 on is the leftover list.
    for (int i = 1; i < argc; i++) run.kept.push_back(argv[i]);
    return run;
}

std::string usage_head(const char *program) { return std::string("usage: ") + program + " [options] [<rom>]\n\n"; }

// The first positional argument becomes the ROM and a second one stays in argv, even with options
// between them.
TEST(CliParse, OptionsAndTheirEffects) {
    CliRun r = parse({"game", "--paused", "--expose-coverage-mod", "--coverage-capture=off", "/abs/game.sfc",
                      "--script", "/s.txt", "extra.sfc"});
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_STREQ(r.options.opt_rom, "/abs/game.sfc");
    EXPECT_STREQ(r.options.opt_script, "/s.txt");
    EXPECT_EQ(r.options.opt_paused, 1);
    EXPECT_EQ(r.options.opt_expose_coverage, 1);
    EXPECT_EQ(r.options.opt_coverage_capture, 0);
    EXPECT_EQ(r.kept, std::vector<std::string>{"extra.sfc"});

    r = parse({"game"});
    EXPECT_TRUE(r.ok);
    // The options start zeroed in parse, so this -1 is set by cli_parse: it keeps "not given"
    // apart from 0, which is off.
    EXPECT_EQ(r.options.opt_coverage_capture, -1);
    EXPECT_EQ(r.options.opt_rom, nullptr);
}

TEST(CliParse, RelativePathsBecomeAbsolute) {
    CliRun r = parse({"game", "--config", "my.ini", "rom.sfc"});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.options.opt_config[0], '/');
    // Only the last 7 characters, "/my.ini", are compared, because the folder before them depends
    // on where the test runs.
    EXPECT_EQ(std::string(r.options.opt_config).substr(std::string(r.options.opt_config).size() - 7), "/my.ini");
    // These compare pointers and not text: the option must be the struct's own absolute-path
    // field.
    EXPECT_EQ(r.options.opt_config, r.options.config_abs);
    EXPECT_EQ(r.options.opt_rom, r.options.rom_abs);
}

TEST(CliParse, RomFlagOverridesPositional) {
    CliRun r = parse({"game", "/a/game.sfc", "--rom", "/a/other.sfc"});
    ASSERT_TRUE(r.ok);
    EXPECT_STREQ(r.options.opt_rom, "/a/other.sfc");
    EXPECT_EQ(r.err, "note: --rom /a/other.sfc overrides the positional ROM /a/game.sfc\n");

    // The note appears only when the two paths differ; naming the same file twice is silent.
    r = parse({"game", "/a/game.sfc", "--rom", "/a/game.sfc"});
    EXPECT_EQ(r.err, "");
}

// The word after --rom is consumed as its value before it could count as an option, so --paused
// ends up in the path and the game is not paused.
TEST(CliParse, PathOptionTakesTheNextArgumentWhateverItIs) {
    CliRun r = parse({"game", "--rom", "--paused"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.opt_paused, 0);
    EXPECT_NE(std::string(r.options.opt_rom).find("--paused"), std::string::npos);
}

TEST(CliParse, Rejections) {
    struct Case {
        std::vector<std::string> args;
        std::string err_start;
        bool with_usage;
    } cases[] = {
        {{"game", "--config"}, "--config requires a path\n\n", true},
        {{"game", "--launcher", "--no-launcher"}, "--launcher and --no-launcher are mutually exclusive\n\n", true},
        {{"game", "--coverage-capture=ON"}, "--coverage-capture requires on or off\n", false},
    };
    for (const Case &c : cases) {
        CliRun r = parse(c.args);
        EXPECT_FALSE(r.ok) << c.args[1];
        // A search from the end limited to position 0 is a starts-with test.
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find(usage_head("game")) != std::string::npos, c.with_usage) << r.err;
    }
}

// The parser stops at --help: the --launcher and --no-launcher pair, refused in the test above,
// does no harm after it.
TEST(CliParse, HelpWinsOverEverythingAfterIt) {
    CliRun r = parse({"game", "--help", "--bogus", "--launcher", "--no-launcher"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.options.opt_help, 1);
    EXPECT_EQ(parse({"game", "-h"}).options.opt_help, 1);
}

TEST(CliCheckUnknown, DashLetterIsRefusedLoneDashIsNot) {
    std::vector<std::string> ok_args = {"game", "-", "second.sfc"};
    std::vector<char *> argv;
    for (auto &a : ok_args) argv.push_back(a.data());
    EXPECT_TRUE(cli_check_unknown(3, argv.data(), "game", nullptr));

    std::string program = "game", bad = "-q";
    char *bad_argv[] = {program.data(), bad.data(), nullptr};
    testing::internal::CaptureStderr();
    // With a null program name the usage text falls back on argv[0], which is "game" here.
    EXPECT_FALSE(cli_check_unknown(2, bad_argv, nullptr, "extra text\n"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("unknown option: -q\n\n" + usage_head("game"), 0), 0u) << err;
    // The extra text is 11 characters with its newline, so this checks that it comes last.
    EXPECT_EQ(err.substr(err.size() - 11), "extra text\n");
}

// An empty name gets the placeholder, and a null extra text is accepted.
TEST(PrintUsage, EmptyProgramNameShowsPlaceholder) {
    testing::internal::CaptureStderr();
    print_usage("", nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(usage_head("<game>"), 0), 0u);
    EXPECT_NE(err.find("  --help, -h            this message.\n"), std::string::npos);
}

}  // namespace
