// A private X server (Xvfb) per test for the host runs that need real key
// presses through xdotool; the test is skipped when either is missing.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

class XvfbTest : public ::testing::Test {
protected:
    // The screen is 1024 x 768 unless a test needs room for a bigger window.
    explicit XvfbTest(const char *screen = "1024x768x24") : screen_(screen) {}
    void SetUp() override;
    void TearDown() override;
    // Runs xdotool commands against the Quorvane window once it exists;
    // "%1" in them names the window.
    void xdo(const std::string &commands);
    // The window's id once it exists (waits up to two minutes); empty when
    // it never shows.
    std::string window_id();
    std::string display_;

private:
    const char *screen_;
    pid_t xvfb_ = 0;
};
