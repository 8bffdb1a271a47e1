// The Xvfb fixture of the key-driven host tests.
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/proc_threads.h"

extern char **environ;

void XvfbTest::SetUp() {
    if (std::system("command -v Xvfb > /dev/null && command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    // The server picks a free display number itself and writes it once it
    // accepts connections: a number chosen here could be one that another
    // test's server already holds, and that server's exit would then cut
    // this test's host off its display.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::string fd = std::to_string(ready[1]);
    // Only the server's built-in fonts: with scalable core fonts installed
    // (openbox's packages bring some) SDL draws error boxes itself instead
    // of handing them to zenity, which the error-box test stands in for.
    std::vector<char *> argv = {const_cast<char *>("Xvfb"), const_cast<char *>("-displayfd"), fd.data(),
                                const_cast<char *>("-fp"), const_cast<char *>("built-ins"),
                                const_cast<char *>("-screen"), const_cast<char *>("0"), const_cast<char *>(screen_)};
    for (std::string &arg : server_args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int spawned = posix_spawnp(&xvfb_, "Xvfb", nullptr, nullptr, argv.data(), environ);
    close(ready[1]);
    if (spawned != 0) {
        close(ready[0]);
        FAIL() << "Xvfb did not start";
    }
    std::string number;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (char c = 0; std::chrono::steady_clock::now() < give_up;) {
        struct pollfd p = {ready[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (read(ready[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(ready[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not answer within 120 s";
    display_ = ":" + number;
    if (window_manager_) start_window_manager();
}

void XvfbTest::start_window_manager() {
    if (std::system("command -v openbox > /dev/null && command -v xprop > /dev/null") != 0)
        GTEST_SKIP() << "openbox or xprop is not installed";
    std::vector<std::string> env_text = {"DISPLAY=" + display_};
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.push_back(*e);
    std::vector<char *> env;
    for (std::string &e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // Its notes (no menu file) are no concern of the test's output.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>("openbox"), const_cast<char *>("--sm-disable"), nullptr};
    // The manager has taken the display once it names its check window on
    // the root; a window mapped before that would open unmanaged. While
    // another test's server on the same display number shuts down, the
    // display may refuse a first connection: a manager that ends without
    // taking the display is started again.
    const std::string check = "DISPLAY=" + display_ + " xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string failure;
    while (true) {
        if (wm_ <= 0 && posix_spawnp(&wm_, "openbox", &quiet, nullptr, argv, env.data()) != 0) {
            wm_ = 0;
            failure = "openbox did not start";
            break;
        }
        if (std::system(check.c_str()) == 0) break;
        if (waitpid(wm_, nullptr, WNOHANG) == wm_) wm_ = 0;
        if (std::chrono::steady_clock::now() >= give_up) {
            failure = "openbox did not take " + display_ + " within 120 s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    posix_spawn_file_actions_destroy(&quiet);
    if (!failure.empty()) FAIL() << failure;
}

void XvfbTest::hold_window_manager(bool held) {
    if (wm_ > 0) kill(wm_, held ? SIGSTOP : SIGCONT);
}

void XvfbTest::TearDown() {
    if (wm_ > 0) {
        kill(wm_, SIGTERM);
        kill(wm_, SIGCONT);  // a held manager takes the signal once it goes on
        waitpid(wm_, nullptr, 0);
    }
    end_server();
}

void XvfbTest::end_server() {
    if (xvfb_ > 0) {
        kill(xvfb_, SIGTERM);
        waitpid(xvfb_, nullptr, 0);
    }
    xvfb_ = 0;
}

std::string XvfbTest::window_id(const std::string &match) {
    // Searching walks the window tree; a window that the host destroys
    // meanwhile (SDL's short-lived OpenGL probe window at start-up) kills
    // xdotool with a BadWindow error, so a failed search is made again.
    // Each search waits for the window, but the whole wait is bounded: a
    // host that failed to start leaves the test failing instead of hanging.
    const std::string cmd = "DISPLAY=" + display_ + " timeout 10 xdotool search --sync " + match + " 2> /dev/null";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
        std::string id;
        if (FILE *search = popen(cmd.c_str(), "r")) {
            for (int c; (c = std::fgetc(search)) != EOF && c != '\n';) id += (char)c;
            if (pclose(search) == 0 && !id.empty()) return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

std::string XvfbTest::server_threads() const {
    std::string report = xvfb_ > 0 ? thread_report(xvfb_) : "";
    return wm_ > 0 ? report + thread_report(wm_) : report;
}

void XvfbTest::xdo(const std::string &commands) {
    // The window is found first and then named by its id, so that the
    // command itself never walks the window tree.
    const std::string id = window_id();
    if (id.empty()) {
        // The windows the display holds, and whether it answers at all.
        std::string tree;
        const std::string list = "DISPLAY=" + display_ + " timeout 10 xwininfo -root -tree 2>&1";
        if (FILE *p = popen(list.c_str(), "r")) {
            for (int c; (c = std::fgetc(p)) != EOF;) tree += (char)c;
            pclose(p);
        }
        ADD_FAILURE() << "no Quorvane window on " << display_ << " for: " << commands << "\nthe display's windows:\n"
                      << tree;
        return;
    }
    std::string named = commands;
    for (size_t at; (at = named.find("%1")) != std::string::npos;) named.replace(at, 2, id);
    std::string cmd = "DISPLAY=" + display_ + " timeout 120 xdotool " + named + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}
