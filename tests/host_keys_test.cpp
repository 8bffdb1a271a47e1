// Keys end to end: the test host runs under Xvfb and an XTEST client
// (xdotool) holds and presses keys in its window. Skipped when Xvfb or
// xdotool is missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "play/overlay_draw.h"
#include "tests/support/host_run.h"
#include "support/proc_threads.h"
#include "support/spawn.h"
#include "support/test_files.h"
#include "support/xvfb.h"


namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Polls a condition for up to five minutes of wall time: long enough for a
// host that runs at a third of its pace on a loaded machine. The bound is a
// time, not a count of tries: a check that starts xprop or xwininfo takes
// half a second on a loaded machine, where 2400 tries ran for twenty
// minutes and more before the test could fail.
template <class Check> bool wait_until(Check check) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (true) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string list_dir(const std::string &path) {
    std::string names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(path, ec)) names += entry.path().filename().string() + "\n";
    return names;
}

// The pad colour of A, B and Start: the guest shows the ORed pad word >> 4.
constexpr uint32_t kPadColourABStart = (0x8000u | 0x1000u | 0x0080u) >> 4;
constexpr uint32_t kPadColourStart = 0x1000u >> 4;
constexpr uint32_t kPadColourSelect = 0x2000u >> 4;
constexpr uint32_t kPadColourY = 0x4000u >> 4;

// The backdrop colour of a dump as the guest wrote it (15-bit BGR), read
// clear of the toast and the volume bar.
uint32_t pad_colour(const Picture &frame) {
    const uint8_t *px = frame.at(128, 112);
    return (uint32_t)(px[0] >> 3) | (uint32_t)(px[1] >> 3) << 5 | (uint32_t)(px[2] >> 3) << 10;
}

// The host dumps every 15th frame; waits for a complete dump not yet in
// `seen` whose backdrop colour `accept` takes, adding each dump read to
// `seen`. `frame` keeps that dump, `colour` the last colour read.
template <class Accept>
bool wait_for_dump(const std::string &dir, std::set<std::string> &seen, Accept accept, Picture &frame, uint32_t &colour) {
    return wait_until([&] {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("frame_", 0) != 0 || seen.count(name) || !read_picture(entry.path().string(), &frame))
                continue;  // a dump still being written is read again on the next round
            seen.insert(name);
            colour = pad_colour(frame);
            if (accept(colour)) return true;
        }
        return false;
    });
}

// Waits for a dump whose backdrop shows the colour.
bool wait_for_pad_colour(const std::string &dir, uint32_t want, Picture &frame, uint32_t &colour, size_t &dumps) {
    std::set<std::string> seen;
    bool found = wait_for_dump(dir, seen, [want](uint32_t c) { return c == want; }, frame, colour);
    dumps = seen.size();
    return found;
}

// The colour of the newest complete dump: the pad word the guest has
// gathered so far, or -1 when no dump can be read yet.
long newest_pad_colour(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("frame_", 0) == 0) names.push_back(name);
    }
    std::sort(names.rbegin(), names.rend());
    Picture frame;
    for (const std::string &name : names) {
        if (!read_picture(dir + "/" + name, &frame)) continue;  // still being written
        return (long)pad_colour(frame);
    }
    return -1;
}

// The colour of the first complete dump written after the call: the pad
// word the guest gathered up to a moment after everything done before the
// call; -1 when no new dump comes.
long next_pad_colour(const std::string &dir) {
    std::set<std::string> before;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) before.insert(entry.path().filename().string());
    Picture frame;
    uint32_t colour = 0;
    return wait_for_dump(dir, before, [](uint32_t) { return true; }, frame, colour) ? (long)colour : -1;
}

// Waits for the dump of the frame: from frame 15 on the rewind ring holds
// two snapshots (one every 6th frame) and the filmstrip can open.
bool wait_for_frame_dump(const std::string &dir, int frame_number) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%06d.bmp", frame_number);
    Picture frame;
    return wait_until([&] { return read_picture(dir + name, &frame); });
}

// Whether the picture shows the line of text at (x, y) in the overlay font
// and colour, and no other pixel of its rows in that colour.
bool shows_text_line(const Picture &p, int x, int y, const std::string &text, uint32_t colour) {
    if (y < 0 || y + 8 > p.height) return false;
    std::vector<uint32_t> lit((size_t)p.width * 8, 0);
    draw_text(lit.data(), p.width, 8, x, 0, text.c_str(), 1, 1);
    for (int row = 0; row < 8; row++)
        for (int column = 0; column < p.width; column++) {
            const uint8_t *px = p.at(column, y + row);
            const uint32_t rgb = (uint32_t)px[0] << 16 | (uint32_t)px[1] << 8 | px[2];
            if ((rgb == (colour & 0xffffffu)) != (lit[(size_t)row * p.width + column] == 1)) return false;
        }
    return true;
}

class HostKeys : public XvfbTest {
protected:
    explicit HostKeys(bool window_manager = false) : XvfbTest("1024x768x24", window_manager) {}
    // Runs the pad-colour guest in the window, dumping every `dump_step_`th
    // frame up to frame `dump_end`, started paused when asked, with more
    // variables when given; the caller joins the thread.
    std::thread start_pad_colour_host(const HostSandbox &box, HostRunResult &r, int dump_end, bool paused = false,
                                      const std::vector<std::string> &more_env = {}) {
        std::vector<std::string> args = {guest_rom("host_pad_colour.sfc")};
        if (paused) args.insert(args.begin(), "--paused");
        std::vector<std::string> env = {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_FRAME_BMP_DIR=" + box.dir(),
                                        "TALVEX_FRAME_BMP_STEP=" + std::to_string(dump_step_),
                                        "TALVEX_FRAME_BMP_END=" + std::to_string(dump_end),
                                        "TALVEX_RUN_FRAMES=36000"};
        env.insert(env.end(), more_env.begin(), more_env.end());
        return std::thread([&box, &r, args, env] { r = box.run(args, env); });
    }
    // Every 15th frame by default; a test that waits for many dumps in a row
    // asks for more.
    int dump_step_ = 15;
    // Waits until the running host's output holds the line `times` times.
    bool wait_for_line(const HostSandbox &box, const std::string &line, size_t times = 1) {
        return wait_until([&] {
            const std::string out = box.read(".run_output");
            size_t found = 0;
            for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) found++;
            return found >= times;
        });
    }
};

TEST_F(HostKeys, HeldKeysReachTheGuestAndHotkeysAct) {
    HostSandbox box;
    box.write("config.ini", "[Graphics]\nWindowScale = 2\n[Sound]\nEnableAudio = 0\nVolume = 98\n[KeyMap]\nScreenshot = k\n");
    HostRunResult r;
    std::thread host = start_pad_colour_host(box, r, 3600);
    // The keys can only go to the window once it exists, and the host runs
    // frames from then on, so no frame number is sure to come after them.
    // The host dumps every 15th frame instead; the backdrop holds the ORed
    // pad word >> 4, and the first dump that shows A, B and Start says the
    // guest has run with the keys held. Only then come the hotkeys, whose
    // screenshot must show that picture. The window is shown before the
    // first frame: keys sent to it earlier reach no shown window.
    EXPECT_TRUE(wait_until([&] { return has(box.read(".run_output"), "first frame simulated"); })) << "no first frame";
    xdo("keydown --window %1 x z Return");
    Picture frame;
    uint32_t colour = 0;
    size_t dumps = 0;
    bool shown = wait_for_pad_colour(box.dir(), kPadColourABStart, frame, colour, dumps);
    if (shown) {
        xdo("key --window %1 k i KP_Add");
        EXPECT_TRUE(wait_until([&] { return has(list_dir(box.dir() + "/screenshots"), "screenshot_"); }))
            << "the screenshot key left no file";
    }
    xdo("keyup --window %1 x z Return");
    // SDL turns SIGTERM into a quit event: the host ends as a closed window does.
    xdo("getwindowpid %1 | xargs kill -TERM");
    host.join();
    ASSERT_TRUE(shown) << "no frame of " << dumps << " showed A, B and Start, the last one " << std::hex << colour
                       << "\n" << r.output;
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "exit: SDL_QUIT event")) << r.output;
    EXPECT_TRUE(has(r.output, "[Keybinds] Wrote " + box.dir() + "/keybinds.ini")) << r.output;
    const uint8_t *px = frame.at(128, 112);

    // Screenshot key: a 640 x 480 BMP equal to the frame at source-pixel centres.
    size_t at = r.output.find("Screenshot saved: screenshots/screenshot_");
    ASSERT_NE(at, std::string::npos) << r.output;
    std::string name = r.output.substr(at + 18, r.output.find('\n', at) - at - 18);
    Picture shot;
    ASSERT_TRUE(read_picture(box.dir() + "/" + name, &shot)) << name;
    EXPECT_EQ(shot.width, 640);
    EXPECT_EQ(shot.height, 480);
    // The key reached the window after the guest showed A, B and Start.
    const uint8_t *centre = shot.at(320, 240);
    EXPECT_EQ(centre[0], px[0]);
    EXPECT_EQ(centre[1], px[1]);
    EXPECT_EQ(centre[2], px[2]);

    EXPECT_EQ(box.read("audio_interpolation.txt"), "1\n");
    EXPECT_TRUE(has(box.read("config.ini"), "Volume = 100")) << box.read("config.ini");
}

// A key that completes a hotkey chord with a modifier stays out of the
// game until it is released: Alt+Return (fullscreen, twice, so the window
// comes back), Ctrl+Up and Ctrl+Down (window size, default keys of a short
// config.ini too) leave the guest's gathered pad word empty, where Return
// would be Start and Up and Down would be Up and Down; plain Return
// afterwards is Start alone. Ctrl+r then resets the console: the program
// starts over with nothing gathered, and Return is Start again. A window
// manager runs on the display, as on a player's desktop; fullscreen is a
// request to it, and it must show the window fullscreen and then back.
class HostKeysUnderWindowManager : public HostKeys {
protected:
    HostKeysUnderWindowManager() : HostKeys(true) {}
    // Whether the window manager shows the window fullscreen (or not, with
    // false): a window whose state cannot be read is neither.
    bool shown_fullscreen(bool want) {
        const std::string id = window_id();
        if (id.empty()) return false;
        const std::string cmd = "DISPLAY=" + display_ + " xprop -id " + id + " _NET_WM_STATE 2> /dev/null";
        std::string state;
        FILE *out = popen(cmd.c_str(), "r");
        if (!out) return false;
        for (int c; (c = std::fgetc(out)) != EOF;) state += (char)c;
        if (pclose(out) != 0) return false;
        return has(state, "_NET_WM_STATE_FULLSCREEN") == want;
    }
    // The pad-colour host with player 1's A on k and B on j in keybinds.ini,
    // dumping every fifth frame (the overlay tests wait for many dumps in a
    // row) and the overlay's picture as `dump` says.
    std::thread start_with_keys_k_and_j(const HostSandbox &box, HostRunResult &r, const std::string &dump) {
        box.write("config.ini", "[Sound]\nEnableAudio = 0\n");
        box.write("keybinds.ini", "[player1]\na = K\nb = J\n");
        dump_step_ = 5;
        return start_pad_colour_host(box, r, 36000, false, {dump});
    }
};

TEST_F(HostKeysUnderWindowManager, HotkeyChordsDoNotPressTheirKeyInTheGame) {
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 0\n");
    HostRunResult r;
    std::thread host = start_pad_colour_host(box, r, 36000);
    bool playing = wait_until([&] { return has(box.read(".run_output"), "first frame simulated"); });
    long after_chords = -2;
    Picture frame;
    uint32_t colour = 0;
    size_t dumps = 0;
    bool start_shown = false, cleared = false, runs_again = false;
    bool went_fullscreen = false, came_back = false;
    if (playing) {
        // Each chord is held for half a second, and the first dump after
        // the last one must still be dark.
        auto press = [&](const std::string &modifier, const std::string &key) {
            xdo("keydown --window %1 " + modifier + "+" + key + " sleep 0.5 keyup --window %1 " + key +
                " sleep 0.1 keyup --window %1 " + modifier);
        };
        press("alt", "Return");
        went_fullscreen = wait_until([&] { return shown_fullscreen(true); });
        press("alt", "Return");
        came_back = wait_until([&] { return shown_fullscreen(false); });
        press("ctrl", "Up");
        press("ctrl", "Down");
        after_chords = next_pad_colour(box.dir());
        // Return stays down until the guest shows it: a loaded machine may
        // run no frame within a press of fixed length.
        xdo("keydown --window %1 Return");
        start_shown = wait_for_pad_colour(box.dir(), kPadColourStart, frame, colour, dumps);
        xdo("keyup --window %1 Return");
        if (start_shown) {
            xdo("key --window %1 ctrl+r");
            cleared = wait_until([&] { return newest_pad_colour(box.dir()) == 0; });
            xdo("keydown --window %1 Return");
            runs_again = wait_until([&] { return newest_pad_colour(box.dir()) == (long)kPadColourStart; });
            xdo("keyup --window %1 Return");
        }
        xdo("getwindowpid %1 | xargs kill -TERM");
    }
    host.join();
    ASSERT_TRUE(playing) << r.output;
    EXPECT_TRUE(went_fullscreen) << "Alt+Return did not make the window fullscreen\n" << r.output;
    EXPECT_TRUE(came_back) << "Alt+Return did not bring the window back\n" << r.output;
    EXPECT_EQ(after_chords, 0) << "a chord reached the guest as pad buttons\n" << r.output;
    EXPECT_TRUE(start_shown) << "plain Return never showed Start alone; the last colour " << std::hex << colour
                             << "\n" << r.output;
    EXPECT_TRUE(has(r.output, "console reset")) << r.output;
    EXPECT_TRUE(cleared) << "the reset did not start the program over\n" << r.output;
    EXPECT_TRUE(runs_again) << "the program did not run on after the reset\n" << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
}

// The filmstrip's keys are player 1's keys from keybinds.ini, here k for A
// and j for B, and stay out of the game. F12, Left, Return commits a
// snapshot, and Return, still held while the game runs on, is not player
// 1's Start until released. In the filmstrip j is the pad's B and closes
// it, k is the pad's A and commits; x and z, the default keys, do nothing.
// The guest gathers every pad word it reads, so Y (the a key) pressed after
// the oldest snapshot stays after a close and is gone after a commit of
// that snapshot. The default ring (60 snapshots, six seconds of play) is
// deep enough that its oldest snapshot stays one from before any key, and
// 60 Lefts reach it. The strip's keys line names k and j.
TEST_F(HostKeysUnderWindowManager, FilmstripKeysArePlayerOnesKeysAndStayOutOfTheGame) {
    HostSandbox box;
    HostRunResult r;
    std::thread host = start_with_keys_k_and_j(box, r, "TALVEX_REWIND_DUMP=r.ppm");
    std::set<std::string> seen;
    Picture frame;
    uint32_t colour = 0;
    auto new_dump_shows = [&](uint32_t want) {
        return wait_for_dump(box.dir(), seen, [want](uint32_t c) { return c == want; }, frame, colour);
    };
    bool playing = wait_for_frame_dump(box.dir(), 15);
    // Opens the filmstrip and scrubs to the oldest snapshot: one Left for
    // each snapshot the ring can hold.
    int opened = 0;
    auto open_at_oldest = [&] {
        xdo("key --window %1 F12");
        if (!wait_for_line(box, "rewind filmstrip OPEN", ++opened)) return false;
        std::string lefts;
        for (int i = 0; i < 60; i++) lefts += " Left";
        xdo("key --delay 2 --window %1" + lefts);
        return true;
    };
    // Holds Y until the guest shows it.
    auto gather_y = [&] {
        xdo("keydown --window %1 a");
        bool shown = new_dump_shows(kPadColourY);
        xdo("keyup --window %1 a");
        return shown;
    };
    long while_held = -2, after_release = -2, after_close = -2, after_k = -2;
    bool committed_by_return = false, closed_by_j = false, committed_by_k = false;
    if (playing && open_at_oldest()) {
        xdo("keydown --window %1 Return");
        committed_by_return = wait_for_line(box, "rewind filmstrip CLOSED", 1);
        // Two dumps, 5 frames apart, come while Return is held.
        if (committed_by_return) {
            next_pad_colour(box.dir());
            while_held = next_pad_colour(box.dir());
        }
        xdo("keyup --window %1 Return");
        if (committed_by_return) after_release = next_pad_colour(box.dir());
    }
    if (committed_by_return && gather_y() && open_at_oldest()) {
        // x and z held a while, as a player holds a button, then j.
        xdo("keydown --window %1 x z sleep 0.3 keyup --window %1 x z keydown --window %1 j");
        closed_by_j = wait_for_line(box, "rewind filmstrip CLOSED", 2);
        xdo("keyup --window %1 j");
        if (closed_by_j) after_close = next_pad_colour(box.dir());
    }
    if (closed_by_j && open_at_oldest()) {
        xdo("keydown --window %1 k");
        committed_by_k = wait_for_line(box, "rewind filmstrip CLOSED", 3);
        xdo("keyup --window %1 k");
        if (committed_by_k) after_k = next_pad_colour(box.dir());
    }
    xdo("getwindowpid %1 | xargs kill -TERM");
    host.join();
    ASSERT_TRUE(playing) << r.output;
    EXPECT_TRUE(committed_by_return) << r.output;
    EXPECT_EQ(while_held, 0) << "the Return that committed reached the guest as Start\n" << r.output;
    EXPECT_EQ(after_release, 0) << r.output;
    EXPECT_TRUE(closed_by_j) << "j did not close the filmstrip\n" << r.output;
    EXPECT_EQ(after_close, (long)kPadColourY)
        << "a close keeps Y; x must not commit, z must not close, and j stays out of the game\n" << r.output;
    EXPECT_TRUE(committed_by_k) << "k did not commit the snapshot\n" << r.output;
    EXPECT_EQ(after_k, 0) << "k closed the filmstrip without loading the oldest snapshot\n" << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    // The strip lies at the bottom of the dump, its keys line 116 rows down.
    Picture strip;
    ASSERT_TRUE(read_picture(box.dir() + "/r.ppm", &strip)) << r.output;
    EXPECT_TRUE(shows_text_line(strip, 12, strip.height - 176 + 116, "KEYS: ARROWS SCRUB  K OR ENTER SELECT  J OR ESC BACK",
                                0xb8bdc8u));
}

// The save-state browser's keys are player 1's keys from keybinds.ini, k
// for A (load), j for B (back) and the default s for X (save); x and z do
// nothing there. Slot 01 is saved with nothing gathered; Y gathered after
// it stays when the browser closes with j after x and z, and is gone once
// k loads slot 01. The footer's keys line names k and j.
TEST_F(HostKeysUnderWindowManager, BrowserKeysArePlayerOnesKeys) {
    HostSandbox box;
    HostRunResult r;
    std::thread host = start_with_keys_k_and_j(box, r, "TALVEX_OVERLAY_DUMP=b.ppm");
    std::set<std::string> seen;
    Picture frame;
    uint32_t colour = 0;
    bool playing = wait_for_frame_dump(box.dir(), 15);
    int opened = 0;
    auto open_browser = [&] {
        xdo("key --window %1 F11");
        return wait_for_line(box, "save-state browser OPEN", ++opened);
    };
    // Each key is held until the browser shows what it did.
    auto hold_until_closed = [&](const char *key) {
        xdo(std::string("keydown --window %1 ") + key);
        bool closed = wait_for_line(box, "save-state browser CLOSED", opened);
        xdo(std::string("keyup --window %1 ") + key);
        return closed;
    };
    bool saved = false, closed_by_j = false, gathered_y = false, closed_again = false, loaded_by_k = false;
    long after_save = -2, after_close = -2, after_k = -2;
    if (playing && open_browser()) {
        xdo("keydown --window %1 s");
        saved = wait_until([&] { return has(list_dir(box.dir() + "/saves"), ".sav\n"); });
        xdo("keyup --window %1 s");
        closed_by_j = saved && hold_until_closed("j");
        if (closed_by_j) after_save = next_pad_colour(box.dir());
    }
    if (closed_by_j) {
        xdo("keydown --window %1 a");
        gathered_y = wait_for_dump(box.dir(), seen, [](uint32_t c) { return c == kPadColourY; }, frame, colour);
        xdo("keyup --window %1 a");
    }
    if (gathered_y && open_browser()) {
        xdo("keydown --window %1 x z sleep 0.3 keyup --window %1 x z");
        closed_again = hold_until_closed("j");
        if (closed_again) after_close = next_pad_colour(box.dir());
    }
    if (closed_again && open_browser()) {
        loaded_by_k = hold_until_closed("k");
        if (loaded_by_k) after_k = next_pad_colour(box.dir());
    }
    xdo("getwindowpid %1 | xargs kill -TERM");
    host.join();
    ASSERT_TRUE(playing) << r.output;
    EXPECT_TRUE(saved) << "s did not save slot 01\n" << r.output;
    EXPECT_TRUE(closed_by_j) << "j did not close the browser\n" << r.output;
    EXPECT_EQ(after_save, 0) << "j reached the guest as B\n" << r.output;
    EXPECT_TRUE(gathered_y) << r.output;
    EXPECT_TRUE(closed_again) << r.output;
    EXPECT_EQ(after_close, (long)kPadColourY) << "x must not load and z must not close the browser\n" << r.output;
    EXPECT_TRUE(loaded_by_k) << "k did not load slot 01\n" << r.output;
    EXPECT_EQ(after_k, 0) << "k closed the browser without loading slot 01\n" << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    Picture browser;
    ASSERT_TRUE(read_picture(box.dir() + "/b.ppm", &browser)) << r.output;
    EXPECT_TRUE(shows_text_line(browser, 20, 422, "KEYS: ARROWS SLOT  K LOAD  S SAVE  J OR ESC BACK  Q QUICK", 0xb8bdc8u));
}

// Right Shift is Select and Shift+F1 saves slot 1: a save made with the
// right-hand Shift, held on after F1 as a player does, keeps Select out of
// the game from F1 on until Right Shift is let go; Right Shift alone is
// Select. Until F1 comes, Right Shift is Select: the host starts paused so
// that no guest frame falls between Right Shift and F1, and p, a chord with
// the Right Shift still held (Shift+p, Pause), lets the game run on while
// Right Shift is held.
TEST_F(HostKeysUnderWindowManager, RightShiftSaveChordKeepsSelectOutOfTheGame) {
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 0\n");
    HostRunResult r;
    std::thread host = start_pad_colour_host(box, r, 36000, true);
    bool started = wait_until([&] { return has(box.read(".run_output"), "entering main loop"); });
    long after_save = -2;
    bool select_alone = false;
    Picture frame;
    uint32_t colour = 0;
    size_t dumps = 0;
    if (started) {
        xdo("keydown --window %1 Shift_R key --window %1 F1 key --window %1 p sleep 0.5 keyup --window %1 Shift_R");
        after_save = next_pad_colour(box.dir());
        xdo("keydown --window %1 Shift_R");
        select_alone = wait_for_pad_colour(box.dir(), kPadColourSelect, frame, colour, dumps);
        xdo("keyup --window %1 Shift_R");
        xdo("getwindowpid %1 | xargs kill -TERM");
    }
    host.join();
    ASSERT_TRUE(started) << r.output;
    EXPECT_TRUE(has(r.output, "*** Saving slot 1: ")) << r.output;
    EXPECT_EQ(after_save, 0) << "the Right Shift of the save reached the guest as Select\n" << r.output;
    EXPECT_TRUE(select_alone) << "Right Shift alone never showed Select; the last colour " << std::hex << colour
                              << "\n" << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
}

// Every key of a one-command [KeyMap] line acts, not only the first: g
// opens the filmstrip as F12 does, and Ctrl+r resets the console although
// Banana before it is no key, which is reported on its own.
TEST_F(HostKeys, EveryKeyOfAOneCommandLineActs) {
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 0\n[KeyMap]\nRewind = F12, g\nReset = Banana, Ctrl+r\n");
    HostRunResult r;
    std::thread host = start_pad_colour_host(box, r, 36000);
    bool playing = wait_for_frame_dump(box.dir(), 15);
    bool opened = false, reset = false;
    if (playing) {
        xdo("key --window %1 g");
        opened = wait_for_line(box, "rewind filmstrip OPEN");
        xdo("key --window %1 Escape");
        if (opened && wait_for_line(box, "rewind filmstrip CLOSED")) {
            xdo("key --window %1 ctrl+r");
            reset = wait_for_line(box, "console reset");
        }
    }
    xdo("getwindowpid %1 | xargs kill -TERM");
    host.join();
    ASSERT_TRUE(playing) << r.output;
    EXPECT_TRUE(opened) << "g did not open the filmstrip\n" << r.output;
    EXPECT_TRUE(reset) << "Ctrl+r did not reset the console\n" << r.output;
    EXPECT_TRUE(has(r.output, "config.ini:5: Unknown key: 'Banana' in Reset = Banana; Reset keeps its other keys\n"))
        << r.output;
    EXPECT_FALSE(has(r.output, "has no key")) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
}

// Keys that a [KeyMap] Controls line binds reach the guest as well as the
// keybinds.ini keys, although the frame refills the keyboard word from
// keybinds.ini: h, j and u hold A, B and Start, none of them a keybinds.ini key.
TEST_F(HostKeys, KeyMapControlsReachTheGuest) {
    HostSandbox box;
    box.write("config.ini",
              "[Sound]\nEnableAudio = 0\n[KeyMap]\nControls = None, None, None, None, None, u, h, j\n");
    HostRunResult r;
    std::thread host = start_pad_colour_host(box, r, 36000);
    bool playing = wait_until([&] { return has(box.read(".run_output"), "entering main loop"); });
    Picture frame;
    uint32_t colour = 0;
    size_t dumps = 0;
    bool shown = false;
    if (playing) {
        xdo("keydown --window %1 h j u");
        shown = wait_for_pad_colour(box.dir(), kPadColourABStart, frame, colour, dumps);
        xdo("keyup --window %1 h j u");
        xdo("getwindowpid %1 | xargs kill -TERM");
    }
    host.join();
    ASSERT_TRUE(playing) << r.output;
    ASSERT_TRUE(shown) << "no frame of " << dumps << " showed A, B and Start, the last one " << std::hex << colour
                       << "\n" << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
}

// A keyboard player on a fresh machine: no config.ini (the generated one
// enables player 1's gamepad) and no pad. The launcher shows player 1 on
// the keyboard and PLAY starts the game, whose guest then sees the held
// keys; config.ini keeps player 1 a gamepad player, so that a pad plugged
// in later takes the player over.
// The launcher's window (1100 x 880) must fit the screen: the debug
// script's click warps the pointer there.
class HostKeysAfterLauncher : public XvfbTest {
protected:
    HostKeysAfterLauncher() : XvfbTest("1280x1024x24") {}
};

TEST_F(HostKeysAfterLauncher, KeyboardReachesTheGuestWithoutAPad) {
    HostSandbox box;
    HostRunResult r;
    std::thread host([&] {
        r = box.run({"--launcher", guest_rom("host_pad_colour.sfc")},
                    {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_NO_LAUNCHER=",
                     "QZL_FORCE_USABLE_BOUNDS=1920x1080", "QZL_SCRIPT=wait:3;click:970,818;wait:600",
                     "TALVEX_FRAME_BMP_DIR=" + box.dir(), "TALVEX_FRAME_BMP_STEP=15", "TALVEX_FRAME_BMP_END=36000",
                     "TALVEX_RUN_FRAMES=36000"});
    });
    bool playing = wait_until([&] { return has(box.read(".run_output"), "entering main loop"); });
    uint32_t colour = 0;
    size_t dumps = 0;
    bool shown = false;
    if (playing) {
        xdo("keydown --window %1 x z Return");
        Picture frame;
        shown = wait_for_pad_colour(box.dir(), kPadColourABStart, frame, colour, dumps);
        xdo("keyup --window %1 x z Return");
        xdo("getwindowpid %1 | xargs kill -TERM");
    }
    host.join();
    ASSERT_TRUE(playing) << r.output;
    EXPECT_TRUE(has(r.output, "launcher: action=0 rom=")) << r.output;
    ASSERT_TRUE(shown) << "no frame of " << dumps << " showed A, B and Start, the last one " << std::hex << colour
                       << "\n" << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string config = box.read("config.ini");
    EXPECT_TRUE(has(config, "SourceP1 = 2\n")) << config;
    EXPECT_TRUE(has(config, "EnableGamepad1 = true\n")) << config;
}

// A window never opens larger than the display's usable area, with the
// frame the window manager puts around it: a scale or a fixed WindowSize
// that does not fit comes down to the largest that does (a fixed size keeps
// its aspect), placed so that the frame lies within the screen, and one log
// line names the frame; a size that fits opens as asked. Without a window
// manager there is no frame and the whole area is the window's.
class HostWindowFit : public XvfbTest {
protected:
    explicit HostWindowFit(const char *screen = "1280x800x24", bool window_manager = true)
        : XvfbTest(screen, window_manager) {
        std::sscanf(screen, "%dx%d", &screen_w_, &screen_h_);
    }

    // The window's place and size on the screen and the frame around it.
    struct Placement {
        int x = 0, y = 0, w = 0, h = 0;
        int top = 0, left = 0, bottom = 0, right = 0;
        bool shown = false;     // the window exists
        bool viewable = false;  // and is mapped: a hidden window keeps a place too
        bool framed() const { return top || left || bottom || right; }
    };
    bool within_screen(const Placement &p) const {
        return p.x - p.left >= 0 && p.y - p.top >= 0 && p.x + p.w + p.right <= screen_w_ &&
               p.y + p.h + p.bottom <= screen_h_;
    }

    std::string read_command(const std::string &command) {
        std::string text;
        if (FILE *p = popen(("DISPLAY=" + display_ + " " + command + " 2> /dev/null").c_str(), "r")) {
            for (int ch; (ch = std::fgetc(p)) != EOF;) text += (char)ch;
            pclose(p);
        }
        return text;
    }

    Placement placement(const std::string &id) {
        Placement p;
        const std::string info = read_command("xwininfo -id " + id);
        auto number = [&](const char *label) {
            size_t at = info.find(label);
            return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + std::strlen(label));
        };
        p.shown = has(info, "Absolute upper-left X:");
        p.viewable = has(info, "Map State: IsViewable");
        p.x = number("Absolute upper-left X:");
        p.y = number("Absolute upper-left Y:");
        p.w = number("Width:");
        p.h = number("Height:");
        const std::string extents = read_command("xprop -id " + id + " _NET_FRAME_EXTENTS");
        std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &p.left, &p.right, &p.top,
                    &p.bottom);
        return p;
    }

    // Runs the host with one [Graphics] line until its window and frame lie
    // within the screen, then closes it; false when they never do.
    bool run_until_inside(const std::string &graphics, HostRunResult &r, Placement &p) {
        HostSandbox box;
        box.write("config.ini", "[Graphics]\n" + graphics + "\n[Sound]\nEnableAudio = 0\n");
        std::thread host([&] {
            r = box.run({guest_rom("host_frame_counter.sfc")},
                        {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=36000"});
        });
        const std::string id = window_id();
        bool inside = !id.empty() && wait_until([&] {
            p = placement(id);
            return p.framed() && within_screen(p);
        });
        // Closed by the id found, with no second search of the window tree.
        if (!id.empty()) {
            const int pid = std::atoi(read_command("xdotool getwindowpid " + id).c_str());
            if (pid > 0) kill(pid, SIGTERM);
        }
        host.join();
        return inside;
    }

    // "<w>x<h> at <x>,<y>" for the messages.
    static std::string place_text(int w, int h, int x, int y) {
        return std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) + "," + std::to_string(y);
    }

    std::string frame_text(const Placement &p) {
        return "with the window manager's frame (top " + std::to_string(p.top) + ", left " + std::to_string(p.left) +
               ", bottom " + std::to_string(p.bottom) + ", right " + std::to_string(p.right) + ")";
    }

    // The largest window of the asked size's shape that fits with its
    // frame: one side with the frame spans the screen, and the other keeps
    // the asked aspect to within a pixel.
    bool largest_fit_of(const Placement &p, int asked_w, int asked_h) const {
        return (p.w + p.left + p.right == screen_w_ || p.h + p.top + p.bottom == screen_h_) &&
               std::abs((long)p.w * asked_h - (long)p.h * asked_w) < std::max(asked_w, asked_h);
    }

    // Runs the frame-counter guest in the window, dumping every 5th frame,
    // so that the test can wait for frames shown after what it did; the
    // caller joins the thread.
    std::thread start_dumping_host(const HostSandbox &box, HostRunResult &r) {
        const std::vector<std::string> env = {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=36000",
                                              "TALVEX_FRAME_BMP_DIR=" + box.dir(), "TALVEX_FRAME_BMP_STEP=5",
                                              "TALVEX_FRAME_BMP_END=36000"};
        return std::thread([&box, &r, env] { r = box.run({guest_rom("host_frame_counter.sfc")}, env); });
    }

    int screen_w_ = 0, screen_h_ = 0;
};

TEST_F(HostWindowFit, ScaleShrinksToTheUsableAreaWithItsFrame) {
    for (const char *scale : {"10", "2"}) {
        SCOPED_TRACE(scale);
        HostRunResult r;
        Placement p;
        ASSERT_TRUE(run_until_inside(std::string("WindowScale = ") + scale, r, p))
            << p.x << "," << p.y << " " << p.w << "x" << p.h << "\n" << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
        if (std::string(scale) == "10") {
            EXPECT_EQ(p.w, 960);
            EXPECT_EQ(p.h, 720);
            EXPECT_TRUE(has(r.output, "window scale 10 does not fit the display's usable area of 1280x800 " +
                                          frame_text(p) + "; using scale 3\n"))
                << r.output;
        } else {
            EXPECT_EQ(p.w, 640);
            EXPECT_EQ(p.h, 480);
            EXPECT_FALSE(has(r.output, "does not fit")) << r.output;
        }
    }
}

// 3000x2000 on a 1280x800 screen once opened at 1152x768, whose frame ended
// below the screen; 1280x800 said it did not fit an area of 1280x800.
TEST_F(HostWindowFit, FixedSizeShrinksToTheUsableAreaWithItsFrameKeepingItsAspect) {
    struct Case {
        int w, h;
    } cases[] = {{3000, 2000}, {1280, 800}, {4000, 500}, {640, 400}};
    for (const Case &c : cases) {
        const std::string asked = std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(asked);
        HostRunResult r;
        Placement p;
        ASSERT_TRUE(run_until_inside("WindowSize = " + asked, r, p))
            << p.x << "," << p.y << " " << p.w << "x" << p.h << "\n" << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
        if (c.w == 640) {
            EXPECT_EQ(p.w, 640);
            EXPECT_EQ(p.h, 400);
            EXPECT_FALSE(has(r.output, "does not fit")) << r.output;
            continue;
        }
        EXPECT_TRUE(largest_fit_of(p, c.w, c.h)) << p.w << "x" << p.h;
        EXPECT_TRUE(has(r.output, "window size " + asked + " does not fit the display's usable area of 1280x800 " +
                                      frame_text(p) + "; using " + std::to_string(p.w) + "x" + std::to_string(p.h) +
                                      "\n"))
            << r.output;
    }
}

// One row of the fit table: the renderer, the screen, the window size
// asked ("default", a fixed size larger than the screen, or "screen" for
// the screen's own size) and how the window comes to show: opened
// windowed, opened fullscreen and brought back with Alt+Return, opened
// again by the restart the in-game launcher makes, opened fullscreen and
// brought back by the in-game launcher's Fullscreen setting, opened
// windowed and made smaller by the in-game launcher's Window scale, or
// opened fullscreen, given a smaller Window scale by the in-game launcher
// and brought back with Alt+Return.
struct FitRow {
    const char *renderer, *screen, *size, *start;
};

void PrintTo(const FitRow &row, std::ostream *out) {
    *out << row.renderer << ", " << row.screen << ", " << row.size << ", " << row.start;
}

// Under every renderer the window's frame ends within the screen once the
// window shows. SDL's renderers make the window anew as the video output
// starts; the window manager placed the new one where the fitted window
// was, a frame lower, and nothing fitted it again (960x720 ended 9 px
// below a 1280x800 screen, 3000x2000 at y=822). A window that opened
// fullscreen was never fitted when it left fullscreen (3000x2000 ended at
// y=827 on 1280x800). A window the in-game launcher made smaller (scale
// 3, then 2) was placed before the window manager told its frame again,
// and the frame ended at 1282,827 on 1280x800; then it was centred on the
// pointer, which the launcher's buttons leave anywhere, and ended in the
// screen's corner. A scale chosen while fullscreen waited for the next
// start: Alt+Return brought back 960x720.
class HostWindowFitTable : public HostWindowFit, public ::testing::WithParamInterface<FitRow> {
protected:
    HostWindowFitTable() : HostWindowFit(GetParam().screen) {}
};

TEST_P(HostWindowFitTable, FrameEndsWithinTheScreen) {
    const FitRow &row = GetParam();
    const bool restart = !std::strcmp(row.start, "restart"), launcher = !std::strcmp(row.start, "launcher");
    const bool smaller = !std::strcmp(row.start, "smaller");
    const bool scaled_fullscreen = !std::strcmp(row.start, "fullscreenscale");
    const bool fullscreen = launcher || scaled_fullscreen || !std::strcmp(row.start, "fullscreen");
    const bool standin = restart || launcher || smaller || scaled_fullscreen;
    int asked_w = 0, asked_h = 0;
    std::sscanf(!std::strcmp(row.size, "screen") ? row.screen : row.size, "%dx%d", &asked_w, &asked_h);
    std::string graphics = std::string("Renderer = ") + row.renderer + "\n";
    if (asked_w) graphics += "WindowSize = " + std::to_string(asked_w) + "x" + std::to_string(asked_h) + "\n";
    if (fullscreen) graphics += "Fullscreen = 1\n";
    const char *host_name = standin ? "/tests/talvex_testhost_standin" : "/tests/talvex_testhost";
    HostSandbox box(std::string(TALVEX_BINARY_DIR) + host_name);
    box.write("config.ini", "[Graphics]\n" + graphics + "[Sound]\nEnableAudio = 0\n");
    std::vector<std::string> env = {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=36000"};
    if (smaller)
        env.insert(env.end(), {"TALVEX_FRAME_BMP_DIR=" + box.dir(), "TALVEX_FRAME_BMP_STEP=5", "TALVEX_FRAME_BMP_END=36000"});
    if (standin) {
        // The launcher stand-in resumes at once, leaving fullscreen, making
        // the window smaller or, by the self-test switch, restarting the
        // game, which the restarted game does not repeat. The test opens
        // the launcher that leaves fullscreen itself (Ctrl+L) once it has
        // seen the window fullscreen: opened by the self-test at frame 30,
        // half a second in, the window could be fullscreen no more by the
        // time a loaded machine let the test look. The one that makes it
        // smaller opens once the window has its first size in the screen,
        // or while it is fullscreen.
        box.write("script.txt", launcher ? "set Fullscreen 0\naction 0\n"
                                : smaller || scaled_fullscreen ? "set WindowScale 2\naction 0\n"
                                                               : "action 0\n");
        env.push_back("TALVEX_LAUNCHER_STANDIN_SCRIPT=" + box.dir() + "/script.txt");
        if (restart)
            env.insert(env.end(), {"TALVEX_INGAME_LAUNCHER_SELFTEST=30", "TALVEX_INGAME_LAUNCHER_SELFTEST_RESTART=1"});
    }
    HostRunResult r;
    std::thread host([&] { r = box.run({guest_rom("host_frame_counter.sfc")}, env); });
    // The restarted game writes to the same output; its window is the one
    // that counts, and the first game's is gone by then.
    const std::string line = "entering main loop";
    const bool started = wait_until([&] {
        const std::string out = box.read(".run_output");
        const size_t first = out.find(line);
        return first != std::string::npos && (!restart || out.find(line, first + 1) != std::string::npos);
    });
    const std::string id = started ? window_id() : "";
    bool shown_fullscreen = false, back = !fullscreen, fits = false;
    const char *waited = "the window to fit";
    const char *not_fullscreen = "the window did not open fullscreen";
    bool gone = false;
    // The launcher key goes through the server's keyboard to the focused
    // game window. Sent to the window by its id, xdotool picks the server's
    // keyboard or a sent event for the press and for the release by where
    // the focus is then: the launcher has hidden the window by the release,
    // which goes as a sent event the server never sees, so the server holds
    // Ctrl+L down and its key repeat opens the launcher again and again.
    const std::string launcher_key = "windowfocus --sync %1 key ctrl+l";
    Placement p;
    if (!id.empty()) {
        if (fullscreen) {
            auto state = [&] { return read_command("xprop -id " + id + " _NET_WM_STATE"); };
            auto is_fullscreen = [&] { return wait_until([&] { return has(state(), "_NET_WM_STATE_FULLSCREEN"); }); };
            shown_fullscreen = is_fullscreen();
            if (shown_fullscreen && scaled_fullscreen) {
                // The launcher hides the window and shows it fullscreen again.
                xdo(launcher_key);
                not_fullscreen = "the in-game launcher did not close, or the window did not show fullscreen after it";
                shown_fullscreen = wait_until([&] { return has(box.read(".run_output"), "in-game launcher CLOSED"); }) &&
                                   is_fullscreen();
            }
            if (shown_fullscreen) xdo(launcher ? launcher_key : "key --window %1 alt+Return");
            back = shown_fullscreen && wait_until([&] { return !has(state(), "_NET_WM_STATE_FULLSCREEN"); });
        }
        // A window that is gone (its host ended at its run's time limit)
        // ends the wait and keeps its last place for the message. With a
        // centre given, the window's centre must be there too. The window
        // must show: hidden by the in-game launcher it keeps the place and
        // frame it had before fullscreen, and the test would end the host
        // while the launcher is open.
        auto fits_at = [&](int scale, const Placement *centre = nullptr) {
            return wait_until([&] {
                       const Placement now = placement(id);
                       if (!now.shown) return gone = true;
                       p = now;
                       const bool size_right =
                           asked_w ? largest_fit_of(p, asked_w, asked_h) : p.w == 320 * scale && p.h == 240 * scale;
                       const bool centred = !centre || (std::abs(p.x + p.w / 2 - (centre->x + centre->w / 2)) <= 1 &&
                                                        std::abs(p.y + p.h / 2 - (centre->y + centre->h / 2)) <= 1);
                       return p.viewable && p.framed() && within_screen(p) && size_right && centred;
                   }) &&
                   !gone;
        };
        fits = back && fits_at(scaled_fullscreen ? 2 : 3);
        if (smaller && fits) {
            // The pointer rests in the screen's corner, away from the
            // window, as the launcher's buttons may leave it: the smaller
            // window keeps its centre where it was, which lies within the
            // screen. It is looked at once the host has shown frames after
            // the change: the window passes through places on its way.
            const Placement before = p;
            xdo("mousemove " + std::to_string(screen_w_ - 1) + " " + std::to_string(screen_h_ - 1));
            next_pad_colour(box.dir());
            next_pad_colour(box.dir());
            xdo(launcher_key);
            waited = "the in-game launcher to close";
            fits = wait_until([&] { return has(box.read(".run_output"), "in-game launcher CLOSED"); });
            if (fits) waited = "frames after the launcher closed";
            fits = fits && next_pad_colour(box.dir()) >= 0 && next_pad_colour(box.dir()) >= 0;
            if (fits) waited = "the smaller window to fit around the larger one's centre";
            fits = fits && fits_at(2, &before);
        }
    }
    // A wait that gave up shows where the host, the server and the window
    // manager were waiting (a start once stood 305 s before its window).
    const std::string threads = fits ? "" : "threads:\n" + box.threads() + server_threads();
    // Every host of the row ends, one that never showed a window too.
    for (int pid : processes_running(box.executable())) kill(pid, SIGTERM);
    host.join();
    ASSERT_TRUE(started) << box.read(".run_output") << threads;
    ASSERT_FALSE(id.empty()) << box.read(".run_output") << threads;
    if (fullscreen) {
        EXPECT_TRUE(shown_fullscreen) << not_fullscreen << "\n" << box.read(".run_output");
        ASSERT_TRUE(back) << "the window did not come back from fullscreen\n" << box.read(".run_output") << threads;
    }
    ASSERT_TRUE(fits) << "gave up waiting for " << waited
                      << (gone ? ": the window is gone; it was " : "; the window is ") << p.w << "x" << p.h << " at "
                      << p.x << "," << p.y << " in a frame of " << p.top << ", " << p.left << ", " << p.bottom << ", "
                      << p.right << "; its frame ends at " << p.x + p.w + p.right << "," << p.y + p.h + p.bottom << "\n"
                      << box.read(".run_output") << threads;
    if (asked_w) {
        EXPECT_TRUE(has(box.read(".run_output"), "; using " + std::to_string(p.w) + "x" + std::to_string(p.h) + "\n"))
            << box.read(".run_output");
    }
}

std::string fit_row_name(const ::testing::TestParamInfo<FitRow> &info) {
    std::string screen = info.param.screen;
    return std::string(info.param.renderer) + "_" + screen.substr(0, screen.rfind('x')) + "_" + info.param.size +
           "_" + info.param.start;
}

std::vector<FitRow> fit_rows() {
    std::vector<FitRow> rows;
    for (const char *renderer : {"opengl", "software", "auto"})
        for (const char *screen : {"1280x800x24", "1366x768x24"}) {
            for (const char *size : {"default", "3000x2000", "screen"})
                for (const char *start : {"windowed", "fullscreen", "restart", "launcher"})
                    // The launcher's way back from fullscreen is the same
                    // for every fixed size, the larger one shows it; a
                    // window the scale sizes takes the scale on its way.
                    if (std::strcmp(start, "launcher") || std::strcmp(size, "screen"))
                        rows.push_back({renderer, screen, size, start});
            // Its scale applies to the window the scale sized, at once or
            // when the window leaves fullscreen.
            rows.push_back({renderer, screen, "default", "smaller"});
            rows.push_back({renderer, screen, "default", "fullscreenscale"});
        }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, HostWindowFitTable, ::testing::ValuesIn(fit_rows()), fit_row_name);

// A window manager that answers nothing (held stopped, as a stuck or busy
// one is) while the game starts: the start does not wait on it for its
// window. Under openbox a start once stood 300 s after "SnesInit: ok",
// before its window, in SDL's show, which waits for the window manager to
// map the window and has no bound; openbox held in its own start loses
// the request, so the window never showed. The show gives up with a line,
// the game runs and asks again, and the window shows, fullscreen when
// asked, once the manager answers, with a line. The test's own wait for
// the game is two minutes. The show gives up after 0.1 s here, and asks
// again as often (TALVEX_TEST_SHOW_WAIT_MS), instead of a player's 10 s and
// 1 s: a held manager answers within neither. The rows start side by side
// under the one held manager, each row's window found by its own process;
// no check looks at a picture (kNoPictureEnv).
TEST_F(HostWindowFit, AStartGoesOnWhenTheWindowManagerNeverShowsTheWindow) {
    struct Case {
        const char *renderer;
        bool fullscreen;
    } cases[] = {{"software", true}, {"opengl", false}};
    constexpr size_t kRows = sizeof cases / sizeof cases[0];
    struct Row {
        HostRunResult r;
        std::thread host;
        bool started = false, shown = false;
        std::string threads, before_answer, id, info, state, shown_threads;
    } rows[kRows];
    auto boxes = made_for_each_row<HostSandbox>(kRows);
    hold_window_manager(true);
    for (size_t i = 0; i < kRows; i++) {
        const Case &c = cases[i];
        HostSandbox &box = *boxes[i];
        box.write("config.ini", std::string("[Graphics]\nRenderer = ") + c.renderer + "\n" +
                                    (c.fullscreen ? "Fullscreen = 1\n" : "") + "[Sound]\nEnableAudio = 0\n");
        rows[i].host = std::thread([&box, &row = rows[i], this] {
            row.r = box.run({guest_rom("host_frame_counter.sfc")},
                            {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=36000",
                             "TALVEX_TEST_SHOW_WAIT_MS=100", kNoPictureEnv});
        });
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (size_t i = 0; i < kRows; i++) {
        Row &row = rows[i];
        while (!(row.started = has(boxes[i]->read(".run_output"), "entering main loop")) &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        row.threads = row.started ? "" : "threads:\n" + boxes[i]->threads();
        row.before_answer = boxes[i]->read(".run_output");
    }
    hold_window_manager(false);
    for (size_t i = 0; i < kRows; i++) {
        Row &row = rows[i];
        HostSandbox &box = *boxes[i];
        const std::vector<int> pids = processes_running(box.executable());
        if (row.started && !pids.empty()) {
            row.id = window_id("--all --pid " + std::to_string(pids[0]) + " --name Quorvane");
            row.shown = !row.id.empty() && wait_until([&] {
                            row.info = read_command("xwininfo -id " + row.id);
                            row.state = read_command("xprop -id " + row.id + " _NET_WM_STATE");
                            return has(row.info, "Map State: IsViewable") &&
                                   (!cases[i].fullscreen || has(row.state, "_NET_WM_STATE_FULLSCREEN")) &&
                                   has(box.read(".run_output"), "window: the window manager has shown the window\n");
                        });
        }
            row.shown_threads = row.shown ? "" : "threads:\n" + box.threads() + server_threads();
    }
    for (size_t i = 0; i < kRows; i++) {
        for (int pid : processes_running(boxes[i]->executable())) kill(pid, SIGTERM);
        rows[i].host.join();
    }
    for (size_t i = 0; i < kRows; i++) {
        const Row &row = rows[i];
        SCOPED_TRACE(std::string(cases[i].renderer) + (cases[i].fullscreen ? " fullscreen" : " windowed"));
        EXPECT_TRUE(row.started) << "the start waited on the window manager for two minutes\n"
                                 << row.before_answer << row.threads;
        if (!row.started) continue;
        EXPECT_TRUE(has(row.before_answer, "window: the window manager has not shown the window after 0.1 s; the "
                                           "game goes on, and the window shows when the window manager maps it\n"))
            << row.before_answer;
        EXPECT_TRUE(row.shown) << "the window did not show once the window manager answered, or no line said so\n"
                               << row.info << row.state << row.r.output << row.shown_threads;
        EXPECT_EQ(row.r.status, 0) << row.r.output;
    }
}

class HostWindowFitWithoutManager : public HostWindowFit {
protected:
    HostWindowFitWithoutManager() : HostWindowFit("1280x800x24", false) {}
};

TEST_F(HostWindowFitWithoutManager, FixedSizeTakesTheWholeUsableArea) {
    struct Case {
        const char *size, *window, *line;
    } cases[] = {
        {"1280x800", "window created: 1280x800 ", nullptr},
        {"3000x2000", "window created: 1200x800 ",
         "window size 3000x2000 does not fit the display's usable area of 1280x800; using 1200x800\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        HostSandbox box;
        box.write("config.ini", std::string("[Graphics]\nWindowSize = ") + c.size + "\n[Sound]\nEnableAudio = 0\n");
        HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")},
                                  {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=5"});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, c.window)) << r.output;
        if (c.line)
            EXPECT_TRUE(has(r.output, c.line)) << r.output;
        else
            EXPECT_FALSE(has(r.output, "does not fit")) << r.output;
    }
}

// A scale the display cannot hold is said with the scale used, at the start
// (WindowScale = 9 in config.local.ini) and when the in-game launcher
// chooses it (6x), while WindowScale keeps the choice; the launcher is told
// the largest scale, which its row shows beside the choice. Both gave a 3x
// window with nothing said, and the launcher showed "6x".
TEST_F(HostWindowFitWithoutManager, AScaleTheDisplayCannotHoldIsSaidWithTheScaleUsed) {
    struct Case {
        const char *what, *local_ini, *script, *line;
    } cases[] = {
        {"the start", "[Graphics]\nWindowScale = 9\n", nullptr,
         "window scale 9 does not fit the display's usable area of 1280x800; using scale 3\n"},
        {"the in-game launcher", nullptr, "dump records.txt\nset WindowScale 6\naction 0\n",
         "window scale 6 does not fit the display's usable area of 1280x800; using scale 3\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostSandbox box(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost_standin");
        box.write("config.ini", "[Graphics]\nWindowScale = 3\n[Sound]\nEnableAudio = 0\n");
        if (c.local_ini) box.write("config.local.ini", c.local_ini);
        std::vector<std::string> env = {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=60"};
        if (c.script) {
            box.write("script.txt", c.script);
            env.insert(env.end(), {"TALVEX_LAUNCHER_STANDIN_SCRIPT=" + box.dir() + "/script.txt",
                                   "TALVEX_INGAME_LAUNCHER_SELFTEST=30"});
        }
        HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")}, env);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, c.line)) << r.output;
        if (!c.script) {
            EXPECT_TRUE(has(r.output, "window created: 960x720 ")) << r.output;
            continue;
        }
        EXPECT_TRUE(has(box.read("records.txt"), "WindowScale=3\nwindow_scale_largest=3\n")) << box.read("records.txt");
        EXPECT_TRUE(has(box.read("config.ini"), "WindowScale = 6\n")) << box.read("config.ini");
    }
}

// The in-game launcher is handed the window's scale as it is: after a size
// step (Ctrl+Down to 2x) it was handed the chosen 3 (or 9, with the note
// that 9x does not fit), so the row showed 3x, and picking 3x then changed
// nothing. Picked, the chosen scale sizes the window again; left alone, the
// window keeps its size and WindowScale the choice.
TEST_F(HostWindowFitWithoutManager, TheInGameLauncherIsHandedTheWindowsScaleAsItIs) {
    struct Case {
        const char *what, *local_ini, *script;
        int w, h;  // the window after the launcher
    } cases[] = {
        {"3x picked again", nullptr, "dump records.txt\nset WindowScale 3\naction 0\n", 960, 720},
        {"9 in config.local.ini, left alone", "[Graphics]\nWindowScale = 9\n", "dump records.txt\naction 0\n", 640,
         480},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostSandbox box(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost_standin");
        box.write("config.ini", "[Graphics]\nWindowScale = 3\n[Sound]\nEnableAudio = 0\n");
        if (c.local_ini) box.write("config.local.ini", c.local_ini);
        box.write("script.txt", c.script);
        HostRunResult r;
        const std::vector<std::string> env = {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=36000",
                                              "TALVEX_FRAME_BMP_DIR=" + box.dir(), "TALVEX_FRAME_BMP_STEP=5",
                                              "TALVEX_FRAME_BMP_END=36000",
                                              "TALVEX_LAUNCHER_STANDIN_SCRIPT=" + box.dir() + "/script.txt"};
        std::thread host([&] { r = box.run({guest_rom("host_frame_counter.sfc")}, env); });
        const bool playing = wait_until([&] { return has(box.read(".run_output"), "entering main loop"); });
        const std::string id = playing ? window_id() : "";
        Placement p;
        auto sized = [&](int w, int h) {
            return wait_until([&] {
                p = placement(id);
                return p.viewable && p.w == w && p.h == h;
            });
        };
        const char *waited = "the window at 3x";
        bool done = !id.empty() && sized(960, 720);
        if (done) {
            waited = "the window at 2x";
            xdo("windowfocus --sync %1 key ctrl+Down");
            done = sized(640, 480);
        }
        if (done) {
            waited = "the in-game launcher to close";
            xdo("windowfocus --sync %1 key ctrl+l");
            done = wait_until([&] { return has(box.read(".run_output"), "in-game launcher CLOSED"); });
        }
        if (done) {
            // Frames shown after the launcher closed: the window has taken
            // what it was given.
            waited = "the window after the launcher";
            done = next_pad_colour(box.dir()) >= 0 && next_pad_colour(box.dir()) >= 0 && sized(c.w, c.h);
        }
        for (int pid : processes_running(box.executable())) kill(pid, SIGTERM);
        host.join();
        ASSERT_TRUE(done) << "gave up waiting for " << waited << "; the window is " << p.w << "x" << p.h << "\n"
                          << r.output;
        EXPECT_TRUE(has(box.read("records.txt"), "WindowScale=2\nwindow_scale_largest=3\n")) << box.read("records.txt");
        EXPECT_TRUE(has(box.read("config.ini"), "WindowScale = 3\n")) << box.read("config.ini");
    }
}

// The start launcher works out the largest scale the display holds itself
// and says the same note as in game: "6x" stood alone for WindowScale = 6
// on 1280x800, where the game then opened at 3x.
TEST_F(HostWindowFitWithoutManager, TheStartLauncherSaysAScaleTheDisplayCannotHold) {
    struct Case {
        const char *scale;
        const char *note;  // null: none
    } cases[] = {
        {"6", "The window is 3x: 6x does not fit this display."},
        {"3", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scale);
        HostSandbox box;
        box.write("config.ini", std::string("[Graphics]\nWindowScale = ") + c.scale + "\n[Sound]\nEnableAudio = 0\n");
        HostRunResult r = box.run({"--launcher", guest_rom("host_frame_counter.sfc")},
                                  {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_NO_LAUNCHER=",
                                   "QZL_SCRIPT=view:settings;size:1100x1600;wait:8;quit",
                                   "TALVEX_TEST_TEXT_LOG=" + box.dir() + "/texts"});
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string texts = box.read("texts");
        ASSERT_TRUE(has(texts, "Window scale\n")) << texts;
        if (c.note)
            EXPECT_TRUE(has(texts, std::string(c.note) + "\n")) << texts;
        else
            EXPECT_FALSE(has(texts, "does not fit this display")) << texts;
    }
}

// The same scale in config.local.ini through the launcher, which reads only
// scales 1..8 and shows config.ini's 3 before the game: PLAY, or RESUME in
// game, without a change keeps the 9 the files give, so the start says it as
// it does without the launcher, and config.ini keeps its own 3. PLAY gave a
// 3x window with nothing said. The launcher's window must fit the screen for
// its debug script's click on PLAY/RESUME, hence the taller screen.
class HostWindowFitAfterLauncher : public HostWindowFit {
protected:
    HostWindowFitAfterLauncher() : HostWindowFit("1280x1024x24", false) {}
};

TEST_F(HostWindowFitAfterLauncher, AScaleTheDisplayCannotHoldIsSaidAndConfigIniKeepsItsOwn) {
    struct Case {
        const char *what;
        std::vector<std::string> args, env;
        const char *closed;
    } cases[] = {
        {"PLAY", {"--launcher"}, {"TALVEX_NO_LAUNCHER="}, "launcher: action=0 rom="},
        {"RESUME", {}, {"TALVEX_INGAME_LAUNCHER_SELFTEST=30"}, "in-game launcher CLOSED - settings applied"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostSandbox box;
        box.write("config.ini", "[Graphics]\nWindowScale = 3\n[Sound]\nEnableAudio = 0\n");
        box.write("config.local.ini", "[Graphics]\nWindowScale = 9\n");
        c.args.push_back(guest_rom("host_frame_counter.sfc"));
        c.env.insert(c.env.end(), {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "QZL_FORCE_USABLE_BOUNDS=1920x1080",
                                   "QZL_SCRIPT=wait:3;click:970,818;wait:600", "TALVEX_RUN_FRAMES=60"});
        HostRunResult r = box.run(c.args, c.env);
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_TRUE(has(r.output, c.closed)) << r.output;
        EXPECT_TRUE(has(r.output, "window scale 9 does not fit the display's usable area of 1280x1024; using scale 4\n"))
            << r.output;
        EXPECT_TRUE(has(box.read("config.ini"), "WindowScale = 3\n")) << box.read("config.ini");
    }
}

// The start launcher remembers the size its window had in
// launcher-window.ini, and the next start opens at it. The launcher's
// window, asked at 1100x880 on a smaller screen, opens limited to the
// usable area (maximised, where a window manager takes that); it wrote the
// size of its first fit to the area instead (919x736 on 1280x800), and
// every later start, which then fitted, opened at that.
class LauncherWindowKept : public HostWindowFit,
                           public ::testing::WithParamInterface<std::pair<const char *, bool>> {
protected:
    LauncherWindowKept() : HostWindowFit(GetParam().first, GetParam().second) {}
};

TEST_P(LauncherWindowKept, TheNextStartOpensAtTheSizeTheWindowHad) {
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 0\n");
    std::string kept[2], shot[2];
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        HostRunResult r = box.run({"--launcher", guest_rom("host_frame_counter.sfc")},
                                  {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_NO_LAUNCHER=",
                                   "QZL_SCRIPT=wait:3;shot:s.png;quit"});
        ASSERT_EQ(r.status, 0) << r.output;
        kept[run] = box.read("launcher-window.ini");
        const size_t at = r.output.find("[dbg] shot -> s.png (");
        ASSERT_NE(at, std::string::npos) << r.output;
        shot[run] = r.output.substr(at + 21, r.output.find(')', at) - at - 21);
    }
    // The window keeps the size limited to the area less the margin (with
    // a window manager, less its frame where told by then): its size before
    // it was maximised.
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(kept[0].c_str(), "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d", &w,
                          &h),
              2)
        << kept[0];
    EXPECT_EQ(w, 1100) << kept[0];
    if (GetParam().second)
        EXPECT_LE(h, screen_h_ - 32) << kept[0];
    else
        EXPECT_EQ(h, screen_h_ - 32) << kept[0];
    if (!GetParam().second) {
        EXPECT_EQ(shot[0], std::to_string(w) + "x" + std::to_string(h));
    }
    EXPECT_EQ(shot[1], std::to_string(w) + "x" + std::to_string(h));
    EXPECT_EQ(kept[1], kept[0]);
}

INSTANTIATE_TEST_SUITE_P(Screens, LauncherWindowKept,
                         ::testing::Values(std::make_pair("1280x800x24", false), std::make_pair("1366x768x24", false),
                                           std::make_pair("1280x800x24", true)),
                         [](const ::testing::TestParamInfo<std::pair<const char *, bool>> &info) {
                             const std::string screen = info.param.first;
                             return "Screen" + screen.substr(0, screen.rfind('x')) +
                                    (info.param.second ? "WithManager" : "WithoutManager");
                         });

// Without a window manager no frame is ever told and nothing but the player
// moves the window: a window the player moves partly off the screen stays
// where they put it, however often they move it. The fit moved it back on
// each of the first four moves.
TEST_F(HostWindowFitWithoutManager, WindowThePlayerMovesStaysWhereTheyPutIt) {
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 0\n");
    HostRunResult r;
    std::thread host = start_dumping_host(box, r);
    const bool playing = wait_until([&] { return has(box.read(".run_output"), "entering main loop"); });
    const std::string id = playing ? window_id() : "";
    const int xs[] = {900, 1000, 800, 950, 1100};
    std::vector<Placement> after;
    if (!id.empty()) {
        for (int x : xs) {
            xdo("windowmove --sync %1 " + std::to_string(x) + " 100");
            // Two frames dumped after the move: the host has pumped the
            // window's events since.
            next_pad_colour(box.dir());
            next_pad_colour(box.dir());
            after.push_back(placement(id));
        }
        const int pid = std::atoi(read_command("xdotool getwindowpid " + id).c_str());
        if (pid > 0) kill(pid, SIGTERM);
    }
    host.join();
    ASSERT_FALSE(id.empty()) << r.output;
    ASSERT_EQ(after.size(), std::size(xs));
    for (size_t i = 0; i < after.size(); i++) {
        SCOPED_TRACE("move " + std::to_string(i + 1));
        EXPECT_EQ(after[i].x, xs[i]) << r.output;
        EXPECT_EQ(after[i].y, 100) << r.output;
    }
    EXPECT_EQ(r.status, 0) << r.output;
}

// Without a window manager nothing puts a window back where it was when it
// leaves fullscreen: the host does, on each screen size and after size
// steps. Alt+Return twice left a window moved to 250,40 at 0,0.
class HostFullscreenWithoutManager : public HostWindowFit, public ::testing::WithParamInterface<const char *> {
protected:
    HostFullscreenWithoutManager() : HostWindowFit(GetParam(), false) {}
};

TEST_P(HostFullscreenWithoutManager, LeavingFullscreenPutsTheWindowBackWhereItWas) {
    HostSandbox box;
    box.write("config.ini", "[Graphics]\nWindowScale = 3\n[Sound]\nEnableAudio = 0\n");
    HostRunResult r;
    std::thread host = start_dumping_host(box, r);
    const bool playing = wait_until([&] { return has(box.read(".run_output"), "entering main loop"); });
    const std::string id = playing ? window_id() : "";
    auto two_frames = [&] { return next_pad_colour(box.dir()) >= 0 && next_pad_colour(box.dir()) >= 0; };
    // Each row sets the window up (a move, or a size step), then goes
    // fullscreen and back.
    struct Row {
        const char *what, *setup;
    } rows[] = {
        {"moved to 250,40", "windowmove --sync %1 250 40"},
        {"one size smaller", "windowfocus --sync %1 key ctrl+Down"},
        {"one size larger again", "windowfocus --sync %1 key ctrl+Up"},
    };
    std::string failure;
    Placement p;
    for (const Row &row : rows) {
        if (id.empty()) break;
        xdo(row.setup);
        two_frames();
        // The place the window settles at before fullscreen: a step resizes
        // it around its centre.
        Placement before = placement(id);
        wait_until([&] {
            const Placement now = placement(id);
            const bool same = now.x == before.x && now.y == before.y && now.w == before.w && now.h == before.h;
            before = now;
            return same && two_frames();
        });
        // Without a window manager fullscreen leaves the window as it is;
        // SDL moves it to the corner as it leaves, some frames later.
        xdo("windowfocus --sync %1 key alt+Return");
        two_frames();
        xdo("windowfocus --sync %1 key alt+Return");
        for (int dumps = 0; dumps < 12; dumps++) next_pad_colour(box.dir());
        const bool back = wait_until([&] {
            p = placement(id);
            return p.x == before.x && p.y == before.y && p.w == before.w && p.h == before.h;
        });
        if (!back) {
            failure = std::string(row.what) + ": the window was " + place_text(before.w, before.h, before.x, before.y) +
                      "; back from fullscreen it is " + place_text(p.w, p.h, p.x, p.y);
            break;
        }
    }
    for (int pid : processes_running(box.executable())) kill(pid, SIGTERM);
    host.join();
    ASSERT_FALSE(id.empty()) << r.output;
    EXPECT_EQ(failure, "") << r.output;
}

// Without a window manager nothing answers SDL's request for fullscreen:
// the window stayed as it was while the picture was drawn for the whole
// screen, cut at its right and bottom, and a start with Fullscreen = 1 came
// up so (960x720 at 160,40). The game makes its fullscreen itself: the
// window covers the screen; leaving puts back the size and place it had,
// centred where it never had one, which a size step down and up again
// keeps; Alt+Return from the window covers the screen again and brings the
// window back; and the next start is windowed. Leaving put the window at
// 0,0, and on 1366x768 the steps then ended at 1,0.
TEST_P(HostFullscreenWithoutManager, FullscreenCoversTheScreenAndLeavingPutsTheWindowBack) {
    HostSandbox box;
    box.write("config.ini", "[Graphics]\nWindowScale = 3\nFullscreen = 1\n[Sound]\nEnableAudio = 0\n");
    HostRunResult r;
    std::thread host = start_dumping_host(box, r);
    const bool playing = wait_until([&] { return has(box.read(".run_output"), "entering main loop"); });
    const std::string id = playing ? window_id() : "";
    struct Rect {
        int x, y, w, h;
    };
    const Rect screen{0, 0, screen_w_, screen_h_}, centred{(screen_w_ - 960) / 2, (screen_h_ - 720) / 2, 960, 720};
    const Rect smaller{centred.x + 160, centred.y + 120, 640, 480};
    // Each step's keys (none for the start) and where the window must settle.
    struct Step {
        const char *what, *keys;
        Rect want;
    } steps[] = {
        {"opened fullscreen", nullptr, screen},
        {"left fullscreen", "alt+Return", centred},
        {"one size smaller", "ctrl+Down", smaller},
        {"one size larger again", "ctrl+Up", centred},
        {"fullscreen again", "alt+Return", screen},
        {"left fullscreen again", "alt+Return", centred},
    };
    // The pointer rests in the screen's corner, away from the window: a step
    // keeps the window's centre.
    if (!id.empty()) xdo("mousemove " + std::to_string(screen_w_ - 1) + " " + std::to_string(screen_h_ - 1));
    std::string failure;
    for (const Step &step : steps) {
        if (id.empty()) break;
        if (step.keys) xdo(std::string("windowfocus --sync %1 key ") + step.keys);
        Placement p;
        const bool settled = wait_until([&] {
            p = placement(id);
            return p.viewable && p.x == step.want.x && p.y == step.want.y && p.w == step.want.w && p.h == step.want.h;
        });
        if (!settled) {
            failure = std::string(step.what) + ": the window is " + place_text(p.w, p.h, p.x, p.y) + ", not " +
                      place_text(step.want.w, step.want.h, step.want.x, step.want.y);
            break;
        }
    }
    for (int pid : processes_running(box.executable())) kill(pid, SIGTERM);
    host.join();
    ASSERT_FALSE(id.empty()) << r.output;
    EXPECT_EQ(failure, "") << r.output;
    if (failure.empty()) {
        EXPECT_TRUE(has(box.read("config.ini"), "Fullscreen = 0\n")) << box.read("config.ini");
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, HostFullscreenWithoutManager, ::testing::Values("1280x800x24", "1366x768x24"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             const std::string screen = info.param;
                             return "Screen" + screen.substr(0, screen.rfind('x'));
                         });

// A size step keeps the window's place, with a window manager and without:
// the point under the pointer stays under it when the player steps over the
// window (Ctrl+wheel), the centre stays when the pointer is elsewhere (the
// size key), and the window then moves only as far as the screen needs to
// hold it and its frame; a step that leaves the size as it is moves
// nothing. Ctrl+wheel up at the largest size moved the window to the
// screen's corner, and the window was centred on the pointer.
class HostWindowSteps : public HostWindowFit, public ::testing::WithParamInterface<bool> {
protected:
    HostWindowSteps() : HostWindowFit("1280x800x24", GetParam()) {}

    // Where the rule puts a window `before` that becomes w x h with the
    // pointer at (px, py) on the screen, or away from it (px < 0).
    Placement kept_place(const Placement &before, int w, int h, int px, int py) const {
        Placement want = before;
        if (w == before.w && h == before.h) return want;
        const int kx = px < 0 ? before.x + before.w / 2 : px, ky = px < 0 ? before.y + before.h / 2 : py;
        want.w = w;
        want.h = h;
        want.x = kx - (int)((long)(kx - before.x) * w / before.w);
        want.y = ky - (int)((long)(ky - before.y) * h / before.h);
        want.x = std::max(std::min(want.x, screen_w_ - w - before.right), before.left);
        want.y = std::max(std::min(want.y, screen_h_ - h - before.bottom), before.top);
        return want;
    }
};

TEST_P(HostWindowSteps, SizeChangeKeepsTheWindowsPlace) {
    const bool window_manager = GetParam();
    HostSandbox box;
    box.write("config.ini", "[Graphics]\nWindowScale = 3\n[Sound]\nEnableAudio = 0\n[KeyMap]\nWindowSmaller = Ctrl+Down\n");
    HostRunResult r;
    std::thread host = start_dumping_host(box, r);
    // Scale 3 is the largest on this screen, with the frame or without.
    struct Step {
        const char *what;
        int frame_x, frame_y;  // the window's frame is moved here first; -1 leaves it
        int point_x, point_y;  // the pointer within the window; -1 puts it in the screen's corner, away from it,
                               // -2 leaves it where the last step left it (a player rolling notch after notch)
        const char *keys;
        int scale;  // after the step
    } steps[] = {
        {"Ctrl+wheel up at the largest size", -1, -1, 200, 200, "keydown ctrl click 4 keyup ctrl", 3},
        {"Ctrl+wheel down", -1, -1, 200, 200, "keydown ctrl click 5 keyup ctrl", 2},
        {"Ctrl+wheel down again, the pointer still", -1, -1, -2, -2, "keydown ctrl click 5 keyup ctrl", 1},
        {"Ctrl+wheel up, the pointer still", -1, -1, -2, -2, "keydown ctrl click 4 keyup ctrl", 2},
        {"Ctrl+wheel up by the screen's bottom edge", 600, 290, 600, 400, "keydown ctrl click 4 keyup ctrl", 3},
        {"the size key with the pointer away", -1, -1, -1, -1, "key ctrl+Down", 2},
    };
    const bool playing = wait_until([&] { return has(box.read(".run_output"), "entering main loop"); });
    const std::string id = playing ? window_id() : "";
    Placement p;
    auto settled_at = [&](int w, int h) {
        return wait_until([&] {
            p = placement(id);
            return p.w == w && p.h == h && (p.framed() || !window_manager) && within_screen(p);
        });
    };
    auto two_frames = [&] { return next_pad_colour(box.dir()) >= 0 && next_pad_colour(box.dir()) >= 0; };
    std::string failure;
    int pointer_x = -1, pointer_y = -1;  // where the pointer is on the screen; -1 away from the window
    if (!id.empty() && !settled_at(960, 720)) failure = "the window never showed at 960x720 within the screen";
    for (const Step &step : steps) {
        if (id.empty() || !failure.empty()) break;
        if (step.frame_x >= 0) {
            xdo("windowmove --sync %1 " + std::to_string(step.frame_x) + " " + std::to_string(step.frame_y));
            two_frames();
            if (!settled_at(p.w, p.h)) {
                failure = std::string(step.what) + ": the moved window did not settle within the screen";
                break;
            }
        }
        const Placement before = p;
        if (step.point_x != -2) {
            pointer_x = step.point_x < 0 ? -1 : before.x + step.point_x;
            pointer_y = before.y + step.point_y;
            xdo(pointer_x < 0 ? std::string("mousemove 0 0")
                              : "mousemove --window %1 " + std::to_string(step.point_x) + " " +
                                    std::to_string(step.point_y));
            two_frames();
        }
        const int px = pointer_x, py = pointer_y;
        xdo("windowfocus --sync %1 " + std::string(step.keys));
        const Placement want = kept_place(before, 320 * step.scale, 240 * step.scale, px, py);
        two_frames();
        // A window that is gone (its host ended at its run's time limit)
        // ends the wait and keeps its last place for the message.
        bool gone = false;
        const bool kept = wait_until([&] {
            const Placement now = placement(id);
            if (!now.shown) return gone = true;
            p = now;
            return p.w == want.w && p.h == want.h && std::abs(p.x - want.x) <= 1 && std::abs(p.y - want.y) <= 1;
        }) && !gone;
        if (!kept) {
            std::ostringstream text;
            text << step.what << ": the window was " << before.w << "x" << before.h << " at " << before.x << ","
                 << before.y << "; it " << (gone ? "was last " : "is ") << p.w << "x" << p.h << " at " << p.x << "," << p.y << ", not " << want.w
                 << "x" << want.h << " at " << want.x << "," << want.y;
            failure = text.str();
        }
    }
    for (int pid : processes_running(box.executable())) kill(pid, SIGTERM);
    host.join();
    ASSERT_FALSE(id.empty()) << r.output;
    EXPECT_EQ(failure, "") << r.output;
}

INSTANTIATE_TEST_SUITE_P(WindowManager, HostWindowSteps, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "WithWindowManager" : "WithoutWindowManager");
                         });

// The launcher's title holds an em dash; the window manager shows the UTF-8
// title (_NET_WM_NAME) as written, under a UTF-8 locale and under the C
// locale alike.
class HostLauncherTitle : public XvfbTest {
protected:
    HostLauncherTitle() : XvfbTest("1280x1024x24", true) {}
};

TEST_F(HostLauncherTitle, WindowManagerGetsTheUtf8Title) {
    for (const char *locale : {"LC_ALL=C.UTF-8", "LC_ALL=C"}) {
        SCOPED_TRACE(locale);
        HostSandbox box;
        box.write("config.ini", "[Sound]\nEnableAudio = 0\n");
        HostRunResult r;
        std::thread host([&] {
            r = box.run({"--launcher", guest_rom("host_frame_counter.sfc")},
                        {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_NO_LAUNCHER=", locale});
        });
        // By its class: xdotool cannot read a name in the locale's own
        // encoding, which is how SDL writes WM_NAME.
        const std::string id = window_id("--classname '^talvex_testhost$'");
        std::string names;
        if (!id.empty()) {
            const std::string show = "DISPLAY=" + display_ + " LC_ALL=C.UTF-8 xprop -id " + id + " _NET_WM_NAME WM_NAME";
            if (FILE *xprop = popen(show.c_str(), "r")) {
                for (int ch; (ch = std::fgetc(xprop)) != EOF;) names += (char)ch;
                pclose(xprop);
            }
            const std::string close = "DISPLAY=" + display_ + " xdotool getwindowpid " + id + " | xargs kill -TERM";
            EXPECT_EQ(std::system(close.c_str()), 0);
        }
        host.join();
        ASSERT_FALSE(id.empty()) << r.output;
        const std::string title = " = \"Quorvane \xE2\x80\x94 Launcher\"\n";
        EXPECT_TRUE(has(names, "_NET_WM_NAME(UTF8_STRING)" + title)) << names;
        const size_t wm_name = names.find("\nWM_NAME(");
        ASSERT_NE(wm_name, std::string::npos) << names;
        EXPECT_NE(names.find(")" + title, wm_name), std::string::npos) << names;
        EXPECT_TRUE(has(r.output, "launcher: action=1")) << r.output;
    }
}

// The screenshot key held down, as a player holds it, through real key
// presses (XTEST) whose auto-repeats the X server makes. A repeat is no
// press: holding the key takes a picture at most every half second and
// never says that one was none taken; a second press too soon says so
// once, and its toast is gone from the picture taken next. With the
// software renderer every press says the true reason (screenshots need
// OpenGL), never that it came too soon, and the repeats say nothing.
class HostScreenshotKey : public HostKeys {
protected:
    // Key repeats 150 ms after the press, every 30 ms: a held key repeats
    // as a player's does, within a short hold.
    HostScreenshotKey() { server_args_ = {"-ardelay", "150", "-arinterval", "30"}; }
    // The screenshot as the game's frame: the 640 x 480 window's picture
    // read at the centre of each of the frame's 256 x 224 pixels (nearest
    // filtering, the frame fills the window).
    static Picture frame_of(const Picture &shot) {
        Picture frame;
        frame.width = 256;
        frame.height = 224;
        frame.rgb.resize((size_t)frame.width * frame.height * 3);
        for (int y = 0; y < frame.height; y++)
            for (int x = 0; x < frame.width; x++) {
                const uint8_t *px = shot.at((x * 2 + 1) * shot.width / (2 * frame.width),
                                            (y * 2 + 1) * shot.height / (2 * frame.height));
                std::memcpy(&frame.rgb[((size_t)y * frame.width + x) * 3], px, 3);
            }
        return frame;
    }
    static int count(const std::string &text, const std::string &part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    }
    // Runs the game in the window with the key on k and `renderer`, lets
    // `keys` act on the focused window, then ends the game as a closed
    // window ends it.
    HostRunResult run_with_keys(const HostSandbox &box, const char *renderer, const std::function<void()> &keys) {
        box.write("config.ini", std::string("[Graphics]\nRenderer = ") + renderer +
                                    "\nWindowScale = 2\nLinearFiltering = 0\n[Sound]\nEnableAudio = 0\n"
                                    "[KeyMap]\nScreenshot = k\n");
        HostRunResult r;
        std::thread host([&] {
            r = box.run({guest_rom("host_pad_colour.sfc")},
                        {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=36000"});
        });
        if (wait_for_line(box, "first frame simulated")) keys();
        xdo("getwindowpid %1 | xargs kill -TERM");
        host.join();
        return r;
    }
};

TEST_F(HostScreenshotKey, AHeldKeyTakesPicturesWithoutSayingNoneWasTaken) {
    struct Row {
        const char *what;
        const char *presses_first;  // xdotool keys before the key is held
        int presses;                // presses, the held one among them
    } rows[] = {{"held", "", 1}, {"pressed twice, then held", "key k k", 3}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        HostSandbox box;
        bool held = false;
        HostRunResult r = run_with_keys(box, "opengl", [&] {
            xdo(std::string("windowfocus --sync %1 ") + row.presses_first + " keydown k");
            // Held until the repeats have taken two pictures after the first.
            held = wait_for_line(box, "Screenshot saved: ", 3);
            xdo("windowfocus --sync %1 keyup k");
        });
        ASSERT_TRUE(held) << "holding the key took fewer than three pictures\n" << r.output;
        ASSERT_EQ(r.status, 0) << r.output;
        const int too_soon = count(r.output, "screenshot: none taken, the press came ");
        EXPECT_LT(too_soon, row.presses) << "a repeat was told as a press\n" << r.output;
        std::vector<std::string> names;
        for (size_t at = r.output.find("Screenshot saved: "); at != std::string::npos;
             at = r.output.find("Screenshot saved: ", at + 1))
            names.push_back(r.output.substr(at + 18, r.output.find('\n', at) - at - 18));
        EXPECT_EQ(names.size(), folder_names(box.dir() + "/screenshots").size()) << r.output;
        for (const std::string &name : names) {
            Picture shot;
            ASSERT_TRUE(read_picture(box.dir() + "/" + name, &shot)) << name;
            ASSERT_EQ(shot.width, 640);
            ASSERT_EQ(shot.height, 480);
            EXPECT_FALSE(picture_shows_toast(frame_of(shot), "No screenshot: one per half second")) << name;
        }
    }
}

TEST_F(HostScreenshotKey, UnderTheSoftwareRendererEachPressSaysScreenshotsNeedOpenGL) {
    HostSandbox box;
    HostRunResult r = run_with_keys(box, "software", [&] {
        xdo("windowfocus --sync %1 key k k keydown k");
        // Held as a player holds it, past the X server's repeat delay; the
        // checks hold however many repeats come.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        xdo("windowfocus --sync %1 keyup k");
    });
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "Screenshots need Renderer = opengl, and this run uses Renderer = software from "
                              "config.ini:2: write Renderer = opengl there\n"),
              3)
        << r.output;
    EXPECT_FALSE(has(r.output, "screenshot: none taken")) << r.output;
    EXPECT_FALSE(has(r.output, "Screenshot saved")) << r.output;
}

// --paused: no frame runs until the Pause command, then the run goes on to
// its frame budget.
TEST_F(HostKeys, PausedStartWaitsForPause) {
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 0\n");
    HostRunResult r;
    std::thread host([&] {
        r = box.run({"--paused", guest_rom("host_pad_colour.sfc")},
                    {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_RUN_FRAMES=30"});
    });
    bool started = wait_until([&] { return has(box.read(".run_output"), "entering main loop"); });
    if (started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_FALSE(has(box.read(".run_output"), "first frame simulated")) << box.read(".run_output");
        xdo("key --window %1 shift+p");
    }
    host.join();
    ASSERT_TRUE(started) << r.output;
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 30 frames")) << r.output;
}

// Pause twice with the audio device open: the device pauses and resumes
// with the emulator lock released, so the run still reaches its budget. The
// first pause waits until the device has called back, so that it meets a
// playing device rather than the one start-up opened paused.
TEST_F(HostKeys, PauseTwiceWithAudioOpenStillEndsAtTheFrameBudget) {
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 1\n");
    HostRunResult r;
    std::thread host([&] {
        r = box.run({guest_rom("host_pad_colour.sfc")},
                    {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null",
                     "TALVEX_RUN_FRAMES=360"});
    });
    bool playing = wait_until([&] { return has(box.read(".run_output"), "first audio callback"); });
    if (playing) {
        xdo("key --window %1 shift+p");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdo("key --window %1 shift+p");
    }
    host.join();
    ASSERT_TRUE(playing) << "the audio device never called back\n" << r.output;
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "audio device opened")) << r.output;
    EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 360 frames")) << r.output;
}

}  // namespace
