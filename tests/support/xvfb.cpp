// The Xvfb fixture of the key-driven host tests.
#include "support/xvfb.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char **environ;

void XvfbTest::SetUp() {
    if (std::system("command -v Xvfb > /dev/null && command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    display_ = ":" + std::to_string(display_base_ + getpid() % 400);
    std::string arg = display_;
    char *argv[] = {const_cast<char *>("Xvfb"), arg.data(), const_cast<char *>("-screen"), const_cast<char *>("0"),
                    const_cast<char *>("1024x768x24"), nullptr};
    ASSERT_EQ(posix_spawnp(&xvfb_, "Xvfb", nullptr, nullptr, argv, environ), 0);
    // A loaded machine can take seconds to bring the server up; a host
    // started before it answers fails to open the display.
    const std::string probe = "DISPLAY=" + display_ + " xdotool getdisplaygeometry > /dev/null 2>&1";
    for (int tries = 0; std::system(probe.c_str()) != 0; tries++) {
        ASSERT_LT(tries, 300) << "Xvfb " << display_ << " did not answer within 30 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void XvfbTest::TearDown() {
    if (xvfb_ > 0) {
        kill(xvfb_, SIGTERM);
        waitpid(xvfb_, nullptr, 0);
    }
}

void XvfbTest::xdo(const std::string &commands) {
    // The window search waits for the host's window, but not forever: a host
    // that failed to start leaves the test failing instead of hanging.
    std::string cmd = "DISPLAY=" + display_ + " timeout 120 xdotool search --sync --name Quorvane " + commands +
                      " > /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}
