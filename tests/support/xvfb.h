// A private X server (Xvfb) per test for the host runs that need real key
// presses through xdotool; the test is skipped when either is missing. A
// test may ask for a window manager (openbox) on the server as well, as a
// player's desktop has one: it decides what fullscreen and window sizes do.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

class XvfbTest : public ::testing::Test {
protected:
    // The screen is 1024 x 768 unless a test needs room for a bigger window.
    explicit XvfbTest(const char *screen = "1024x768x24", bool window_manager = false)
        : screen_(screen), window_manager_(window_manager) {}
    void SetUp() override;
    void TearDown() override;
    // Runs xdotool commands against the Quorvane window once it exists;
    // "%1" in them names the window.
    void xdo(const std::string &commands);
    // The window's id once it exists (waits up to two minutes); empty when
    // it never shows. `match` is xdotool's search condition: by default the
    // window named Quorvane, which xdotool finds only while the name is
    // plain ASCII or Latin-1.
    std::string window_id(const std::string &match = "--name Quorvane");
    // The threads of the X server and the window manager (thread_report).
    std::string server_threads() const;
    // Ends the X server now, as a logout ends a player's.
    void end_server();
    // Stops the window manager (SIGSTOP), as a busy or stuck one answers
    // nothing, or lets it go on (SIGCONT); the server itself keeps running.
    void hold_window_manager(bool held);
    std::string display_;
    // More arguments for the X server, set before SetUp runs.
    std::vector<std::string> server_args_;

private:
    void start_window_manager();
    const char *screen_;
    bool window_manager_;
    pid_t xvfb_ = 0;
    pid_t wm_ = 0;
};
