// The hotkeys panel end to end: the test host's launcher, driven by the
// debug script, captures a hotkey on the settings page; the checks read the
// texts the page drew (the fake lobby provider's text log), config.ini, and
// what the next start says about the same lines.
#include <gtest/gtest.h>

#include <string>

#include "support/netplay_run_fixture.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const char *const kBrowsing = "default_name=Ann\n";

class LauncherHotkeysRun : public NetplayRunFixture {};

// P captured for Toggle renderer while Pause (dimmed)'s line names p: the
// panel shows Toggle renderer without a key and says who keeps P and what
// to do, as the next start binds it; config.local.ini's line shows too.
TEST_F(LauncherHotkeysRun, CapturedKeyThatAnotherLineKeepsIsSaid) {
    write_file(dir_ + "/config.ini", "[KeyMap]\nPauseDimmed = p\n");
    write_file(dir_ + "/config.local.ini", "[KeyMap]\nDisplayPerf = F7\n");
    NetplayRunResult r = launch("view:settings;size:1100x2400;wait:3;caphk:10;key:p;wait:8;quit", kBrowsing,
                                {"QZL_FORCE_USABLE_BOUNDS=4000x3000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(read_file(dir_ + "/config.ini"), "ToggleRenderer = P\n")) << read_file(dir_ + "/config.ini");
    const std::string shown = texts();
    const size_t last = shown.rfind("--- frame ");
    const std::string frame = last == std::string::npos ? "" : shown.substr(last);
    EXPECT_TRUE(has(frame, "Toggle renderer: P stays with Pause (dimmed) (config.ini:2), whose line comes first. "
                           "Pick another key here or for Pause (dimmed)."))
        << frame;
    EXPECT_TRUE(has(frame, "F7")) << frame;
    // The next start reads the lines the same way.
    r = launch("quit", kBrowsing);
    EXPECT_TRUE(has(r.err, "config.ini:3: Duplicate key: 'P' in ToggleRenderer = P; P stays with PauseDimmed, so "
                           "ToggleRenderer has no key"))
        << r.err;
}

}  // namespace
