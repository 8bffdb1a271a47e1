// FramePacer arithmetic and the launcher and ROM decisions of start-up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/cli.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/frame_loop.h"
#include "host/title_descriptor.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/test_console.h"
#include "tests/support/test_files.h"

namespace {

TEST(FramePacer, InitFallsBackToDefaultRates) {
    FramePacer p;
    frame_pacer_init(&p, 10.0, 0.0, NAN);
    EXPECT_DOUBLE_EQ(p.simulation_hz, 60.098811862);
    EXPECT_DOUBLE_EQ(p.display_hz, 60.0);
    EXPECT_DOUBLE_EQ(p.next_simulation, 10.0);
    EXPECT_TRUE(frame_pacer_sim_due(&p, 10.0));
    EXPECT_FALSE(frame_pacer_sim_due(&p, 9.999));
}

TEST(FramePacer, BehindWithoutCatchUpRestartsFromNow) {
    FramePacer p;
    frame_pacer_init(&p, 0.0, 60.0, 60.0);
    frame_pacer_advance_sim(&p, 0.1, 0, 1.0);  // six periods behind
    EXPECT_DOUBLE_EQ(p.next_simulation, 0.1 + 1.0 / 60.0);
    frame_pacer_init(&p, 0.0, 60.0, 60.0);
    frame_pacer_advance_sim(&p, 0.1, 1, 1.0);  // catch-up keeps the late deadline
    EXPECT_DOUBLE_EQ(p.next_simulation, 1.0 / 60.0);
    EXPECT_EQ(p.simulations, 1u);
}

TEST(FramePacer, LatePresentCountsMissedPeriods) {
    FramePacer p;
    frame_pacer_init(&p, 0.0, 60.0, 50.0);
    frame_pacer_advance_present(&p, 2.5 / 50.0);
    EXPECT_EQ(p.missed_periods, 2u);
    EXPECT_EQ(p.presents, 1u);
    EXPECT_NEAR(p.next_present, 3.0 / 50.0, 1e-12);
}

TEST(FramePacer, BlendAlphaAndNextDeadline) {
    FramePacer p;
    frame_pacer_init(&p, 0.0, 60.0, 60.0);
    p.next_simulation = 1.0 / 60.0;
    EXPECT_DOUBLE_EQ(frame_pacer_blend_alpha(&p, 0.0), 0.0);
    EXPECT_NEAR(frame_pacer_blend_alpha(&p, 0.5 / 60.0), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(frame_pacer_blend_alpha(&p, 1.0), 1.0);
    p.next_simulation = NAN;
    EXPECT_DOUBLE_EQ(frame_pacer_blend_alpha(&p, 0.0), 1.0);
    p.next_simulation = 2.0;
    p.next_present = 1.0;
    EXPECT_DOUBLE_EQ(frame_pacer_next_deadline(&p), 1.0);
    p.next_present = NAN;
    EXPECT_DOUBLE_EQ(frame_pacer_next_deadline(&p), 2.0);
}

TEST(LauncherDecision, SkipRules) {
    struct Case {
        const char *name;
        CommandLineOptions cli;
        const char *video;
        const char *env;
        int skip_setting, cached;
        int expected;
    };
    CommandLineOptions none{}, launcher{}, no_launcher{}, rom{}, paused{}, launcher_rom{};
    launcher.opt_launcher = 1;
    no_launcher.opt_no_launcher = 1;
    rom.opt_rom = "/r.sfc";
    paused.opt_paused = 1;
    paused.opt_launcher = 1;
    launcher_rom.opt_launcher = 1;
    launcher_rom.opt_rom = "/r.sfc";
    const Case cases[] = {
        {"plain", none, "x11", nullptr, 0, 0, LAUNCHER_RUN},
        {"dummy driver beats --launcher", launcher, "dummy", nullptr, 0, 0, LAUNCHER_SKIP},
        {"--paused beats --launcher", paused, "x11", nullptr, 0, 0, LAUNCHER_SKIP},
        {"--no-launcher", no_launcher, nullptr, nullptr, 0, 0, LAUNCHER_SKIP},
        {"TALVEX_NO_LAUNCHER", none, nullptr, "1", 0, 0, LAUNCHER_SKIP},
        {"empty TALVEX_NO_LAUNCHER", none, nullptr, "", 0, 0, LAUNCHER_RUN},
        {"command-line ROM", rom, nullptr, nullptr, 0, 0, LAUNCHER_SKIP},
        {"--launcher with a ROM", launcher_rom, nullptr, nullptr, 1, 1, LAUNCHER_RUN},
        {"SkipLauncher with cached ROM", none, nullptr, nullptr, 1, 1, LAUNCHER_CACHED_ROM},
        {"SkipLauncher without cached ROM", none, nullptr, nullptr, 1, 0, LAUNCHER_RUN},
        {"offscreen is not dummy", none, "offscreen", nullptr, 0, 0, LAUNCHER_RUN},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host_launcher_decision(&c.cli, c.video, c.env, c.skip_setting, c.cached), c.expected) << c.name;
}

// Where the ROM comes from after the launcher decision: which path is
// played unchecked, which goes through the dump check, and which launcher
// answers end start-up.
TEST(Startup, RomChoice) {
    struct Case {
        const char *name;
        int decision;
        int action;
        const char *launcher_rom, *cli_rom, *default_rom;
        int source;
        const char *path;
    };
    const char *cached = "/cache.sfc";
    const Case cases[] = {
        {"cached ROM is played unchecked", LAUNCHER_CACHED_ROM, -1, "", nullptr, "/d.sfc", ROM_FROM_CACHE, cached},
        {"launcher quit", LAUNCHER_RUN, 1, "", "/c.sfc", "/d.sfc", ROM_PLAYER_QUIT, nullptr},
        {"launcher play with a path", LAUNCHER_RUN, 0, "/l.sfc", "/c.sfc", "", ROM_FROM_LAUNCHER, "/l.sfc"},
        {"launcher play without a path", LAUNCHER_RUN, 0, "", nullptr, "/d.sfc", ROM_LAUNCH_WITHOUT_PATH, nullptr},
        {"launcher window failed: command line", LAUNCHER_RUN, 2, "", "/c.sfc", "/d.sfc", ROM_CHECKED, "/c.sfc"},
        {"launcher window failed: default", LAUNCHER_RUN, 2, "", nullptr, "/d.sfc", ROM_CHECKED, "/d.sfc"},
        {"skipped: command line beats default", LAUNCHER_SKIP, -1, "", "/c.sfc", "/d.sfc", ROM_CHECKED, "/c.sfc"},
        {"skipped: nothing to check", LAUNCHER_SKIP, -1, "", nullptr, "", ROM_CHECKED, nullptr},
        {"launcher answer ignored when skipped", LAUNCHER_SKIP, 1, "/l.sfc", nullptr, "/d.sfc", ROM_CHECKED, "/d.sfc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RomChoice choice = host_rom_choice(c.decision, cached, c.action, c.launcher_rom, c.cli_rom, c.default_rom);
        EXPECT_EQ(choice.source, c.source);
        if (c.path) EXPECT_STREQ(choice.path, c.path);
        else EXPECT_EQ(choice.path, nullptr);
    }
}

// A title that paces presents at 240 Hz: while the loop waits for the next
// guest frame it presents the last frame again whenever a present is due,
// so each guest frame takes about twelve passes of the loop.
double present_at_240(double) { return 240.0; }

// Runs the loop on the test console with pacing on, guest frames 50 ms
// apart (even a loaded machine runs one well within its period and waits)
// and the switches given; returns the host log.
std::string run_paced_loop(const std::vector<std::pair<const char *, const char *>> &switches,
                           const char *config_path, int *status) {
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("host_frame_counter")));
    if (!snes) {
        ADD_FAILURE() << "the test console did not boot";
        return "";
    }
    TitleDescriptor title{};
    title.display_name = "Presents";
    title.present_rate_hook = present_at_240;
    const TitleDescriptor *before = host_title();
    host_set_title(&title);
    config_defaults();  // pacing on
    for (const auto &s : switches) setenv(s.first, s.second, 1);
    frame_loop_switches_reset();
    FrameLoopSetup setup{};
    setup.simulation_hz = 20.0;
    setup.config_path = config_path;
    testing::internal::CaptureStderr();
    *status = frame_loop_run(&setup);
    std::string log = testing::internal::GetCapturedStderr();
    for (const auto &s : switches) unsetenv(s.first);
    frame_loop_switches_reset();
    host_set_title(before);
    reset_runtime_for_test();
    return log;
}

// Every present made while waiting counts.
TEST(FrameLoop, RepresentsWhileWaitingCountAsPresentations) {
    int status = -1;
    std::string log = run_paced_loop({{"TALVEX_RUN_FRAMES", "6"}}, nullptr, &status);
    EXPECT_EQ(status, 0);
    size_t at = log.find("video totals: simulations=6 presentations=");
    ASSERT_NE(at, std::string::npos) << log;
    unsigned presentations = std::strtoul(log.c_str() + at + 42, nullptr, 10);
    // About twelve presents per guest frame; at least one more than the frames.
    EXPECT_GT(presentations, 6u) << log;
}

// VOLUME_DEMO steps the volume once, however many passes of the loop see
// its frame number while they wait for that frame; the changed volume is
// written to config.ini at exit.
TEST(FrameLoop, VolumeDemoStepsOnceWhileItsFrameIsWaitedFor) {
    TempWorkDir dir("talvex_volume_demo_");
    ASSERT_FALSE(HasFatalFailure());
    int status = -1;
    std::string log = run_paced_loop({{"TALVEX_RUN_FRAMES", "4"}, {"TALVEX_VOLUME_DEMO", "3"}},
                                     "config.ini", &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(g_config.Volume, 95);
    std::string written = read_file("config.ini");
    EXPECT_NE(written.find("Volume = 95\n"), std::string::npos) << written;
}

}  // namespace

namespace {

// The relaunch starts this very executable again; the child run below only
// does something when the parent named a marker file in the environment.
TEST(RelaunchProbe, WritesMarker) {
    const char *marker = std::getenv("TALVEX_TEST_RELAUNCH_MARKER");
    if (!marker) GTEST_SKIP() << "runs only as the child of RelaunchSelf";
    FILE *f = std::fopen(marker, "w");
    ASSERT_NE(f, nullptr);
    std::fputs("relaunched\n", f);
    std::fclose(f);
}

TEST(RelaunchSelf, StartsThisExecutableWithTheArguments) {
    char marker[] = "/tmp/talvex_relaunch_XXXXXX";
    int fd = mkstemp(marker);
    ASSERT_GE(fd, 0);
    close(fd);
    std::remove(marker);
    setenv("TALVEX_TEST_RELAUNCH_MARKER", marker, 1);
    std::string filter = "--gtest_filter=RelaunchProbe.WritesMarker";
    char *args[] = {filter.data()};
    EXPECT_TRUE(relaunch_self(1, args));
    unsetenv("TALVEX_TEST_RELAUNCH_MARKER");
    // Up to 60 s: the sanitizer build of this binary takes seconds to start
    // on a loaded machine; the loop ends as soon as the marker is written.
    bool seen = false;
    for (int i = 0; i < 6000 && !seen; i++) {
        struct stat st;
        seen = stat(marker, &st) == 0 && st.st_size > 0;
        if (!seen) usleep(10000);
    }
    EXPECT_TRUE(seen);
    std::remove(marker);
}

}  // namespace
