// The modal overlays through the test host: the browser's self-test saves
// with a thumbnail and loads, its picture is dumped; the rewind ring's start
// line follows TALVEX_REWIND; under Xvfb the filmstrip opens with F12,
// scrubs three snapshots back and resumes exactly where that one was taken.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_run.h"
#include "support/xvfb.h"


namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const char kFast[] = "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n";

TEST(HostOverlay, BrowserSelfTestSavesWithThumbnailAndLoads) {
    HostSandbox box;
    box.write("config.ini", kFast);
    HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")},
                              {"TALVEX_OVERLAY_SELFTEST=60", "TALVEX_OVERLAY_SELFTEST_SAVELOAD=1",
                               "TALVEX_OVERLAY_DUMP=b.ppm", "TALVEX_RUN_FRAMES=120"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_selftest] opening save-state browser at frame 60\n")) << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_selftest] after load, menu is closed\n")) << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_selftest] pumped 30 present passes, closed: ok\n")) << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_dump] wrote b.ppm (512x448, save-state browser)")) << r.output;

    std::string thumb = box.read("saves/save0.sav.thumb");
    ASSERT_EQ(thumb.size(), 57356u);
    EXPECT_EQ(thumb.substr(0, 12), std::string("STHB\x80\0\0\0\x70\0\0\0", 12));

    Picture p;
    ASSERT_TRUE(read_picture(box.dir() + "/b.ppm", &p));
    ASSERT_EQ(p.width, 512);
    ASSERT_EQ(p.height, 448);
    struct Probe {
        int x, y;
        uint8_t r, g, b;
    } probes[] = {{500, 30, 23, 27, 37}, {400, 60, 43, 40, 48}};
    for (const Probe &q : probes) {
        SCOPED_TRACE(std::to_string(q.x) + "," + std::to_string(q.y));
        const uint8_t *px = p.at(q.x, q.y);
        EXPECT_EQ(px[0], q.r);
        EXPECT_EQ(px[1], q.g);
        EXPECT_EQ(px[2], q.b);
    }
}

// The Autosave at exit writes slot 0 (the browser's SLOT 01) with the
// picture of the state it saves: a save the player made there earlier, at
// another picture, leaves no thumbnail of its own beside the Autosave's
// state. The guest's backdrop is black until A, pressed after the manual
// save, colours it for good.
TEST(HostOverlay, AutosaveAtExitWritesItsOwnThumbnail) {
    HostSandbox box;
    box.write("config.ini", "[General]\nAutosave = 1\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    box.write("s.txt", "wait 40\npress a 5\nwait 40\nquit\n");
    HostRunResult r = box.run({"--script", "s.txt", guest_rom("host_pad_colour.sfc")},
                              {"TALVEX_OVERLAY_SELFTEST=20", "TALVEX_OVERLAY_SELFTEST_SAVEONLY=1",
                               "TALVEX_SCREENSHOT=a.ppm", "TALVEX_SCREENSHOT_FRAME=70", "TALVEX_RUN_FRAMES=400"});
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(has(r.output, "[overlay_selftest] pad X (save) only\n")) << r.output;
    ASSERT_TRUE(has(r.output, "exit: script quit")) << r.output;
    Picture shot;
    ASSERT_TRUE(read_picture(box.dir() + "/a.ppm", &shot));
    const uint8_t *want = shot.at(128, 112);
    ASSERT_NE(want[0] | want[1] | want[2], 0) << "A did not colour the backdrop";

    const std::string thumb = box.read("saves/save0.sav.thumb");
    ASSERT_EQ(thumb.size(), 57356u);
    size_t other = 0;
    for (size_t i = 12; i < thumb.size(); i += 4) {
        // 0xAARRGGBB, little-endian.
        if ((uint8_t)thumb[i + 2] != want[0] || (uint8_t)thumb[i + 1] != want[1] || (uint8_t)thumb[i] != want[2])
            other++;
    }
    EXPECT_EQ(other, 0u) << "pixels of the thumbnail that do not show the saved picture";
}

// The self-test pad holds Select+R, then Select+R3: both overlays open
// from the pad, scrub with its d-pad and close with its south button.
TEST(HostOverlay, SelfTestPadOpensAndClosesBothOverlays) {
    HostSandbox box;
    box.write("config.ini", kFast);
    HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")},
                              {"TALVEX_OVERLAY_SELFTEST_PAD=60", "TALVEX_REWIND_DUMP=r.ppm", "TALVEX_RUN_FRAMES=200"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_selftest_pad] ok: browser and rewind both opened and closed from the pad\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_dump] wrote r.ppm (512x448, rewind filmstrip)")) << r.output;
    Picture p;
    ASSERT_TRUE(read_picture(box.dir() + "/r.ppm", &p));
    const uint8_t *bar = p.at(250, 303);
    EXPECT_EQ(bar[0], 224);
    EXPECT_EQ(bar[1], 224);
    EXPECT_EQ(bar[2], 224);
}

TEST(HostOverlay, RewindStartLineFollowsTheSwitch) {
    struct Case {
        const char *env;
        bool line;
    } cases[] = {{"TALVEX_REWIND=1", true}, {"TALVEX_REWIND=0", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env);
        HostSandbox box;
        box.write("config.ini", kFast);
        HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")}, {c.env, "TALVEX_RUN_FRAMES=20"});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(has(r.output, "[snes_rewind]"), c.line) << r.output;
        if (c.line) {
            EXPECT_TRUE(has(r.output, "[snes_rewind] 60 snapshots every 6 frames (6.0s of history)\n")) << r.output;
            EXPECT_TRUE(has(r.output, "[snes_rewind] snapshot is ")) << r.output;
        }
    }
}

class HostOverlayKeys : public XvfbTest {
protected:
    HostOverlayKeys() : XvfbTest() {}
};

// Waits up to 30 s for a line in the running host's output.
bool wait_for(const HostSandbox &box, const std::string &text) {
    for (int i = 0; i < 300; i++) {
        if (has(box.read(".run_output"), text)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The highest frame number in the running host's present log.
uint32_t newest_present_frame(const HostSandbox &box) {
    std::istringstream log(box.read("p.csv"));
    uint32_t newest = 0;
    for (std::string line; std::getline(log, line);) {
        size_t comma = line.find(',');
        if (comma == std::string::npos || line.find(',', comma + 1) == std::string::npos) continue;  // header, or cut
        uint32_t frame = (uint32_t)std::strtoul(line.c_str() + comma + 1, nullptr, 10);
        newest = std::max(newest, frame);
    }
    return newest;
}

// Waits up to two minutes for the host to present the frame.
bool wait_for_frame(const HostSandbox &box, uint32_t frame) {
    for (int i = 0; i < 1200; i++) {
        if (newest_present_frame(box) >= frame) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// F12 opens the filmstrip, Left three times selects the snapshot 18 frames
// before the newest, Return commits: the next traced frame repeats the frame
// that followed that capture.
TEST_F(HostOverlayKeys, FilmstripCommitResumesFromTheSnapshot) {
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 0\n");
    HostRunResult r;
    // Nothing below is timed: the present log says which frame the guest
    // has reached, and the run ends when the test closes the window.
    std::thread host([&] {
        r = box.run({guest_rom("host_frame_counter.sfc")},
                    {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "TALVEX_STATE_TRACE=t.csv",
                     "TALVEX_REWIND_DUMP=r.ppm", "TALVEX_PRESENT_LOG=p.csv", "TALVEX_RUN_FRAMES=36000"});
    });
    bool past_30 = wait_for_frame(box, 31);
    EXPECT_TRUE(past_30) << "the guest never reached frame 31";
    if (past_30) {
        xdo("key --window %1 F12");
        if (wait_for(box, "rewind filmstrip OPEN")) {
            xdo("key --delay 120 --window %1 Left Left Left");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            xdo("key --window %1 Return");
            // A few frames after the load, so that the trace repeats one.
            if (wait_for(box, "rewind filmstrip CLOSED after ")) {
                EXPECT_TRUE(wait_for_frame(box, newest_present_frame(box) + 3));
            }
        }
    }
    // SDL turns SIGTERM into a quit event: the host ends as a closed window does.
    xdo("getwindowpid %1 | xargs kill -TERM");
    host.join();
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(has(r.output, "rewind filmstrip CLOSED after ")) << r.output;

    // Frame numbers restart with the loaded state's trace: the frame
    // counter keeps counting, so find the first line whose CRC repeats an
    // earlier one.
    // The header, frames 1-31 at least, and three frames after the load.
    std::vector<std::string> lines = split_lines(box.read("t.csv"));
    ASSERT_GE(lines.size(), 35u) << box.read("t.csv");
    auto crc = [](const std::string &line) { return line.substr(line.find(',') + 1, 8); };
    size_t repeat = 0, earlier = 0;
    for (size_t i = 1; i < lines.size() && !repeat; i++)
        for (size_t j = 0; j < i; j++)
            if (crc(lines[j]) == crc(lines[i])) {
                repeat = i;
                earlier = j;
                break;
            }
    ASSERT_NE(repeat, 0u) << box.read("t.csv");
    // Captures fall on every sixth frame; the newest before the filmstrip
    // opened was the last multiple of 6 before the repeat. Three steps back
    // is 18 frames, unless a slow machine had fewer snapshots by then (the
    // selection stops at the oldest).
    uint32_t newest = (uint32_t)std::stoul(lines[repeat - 1]) / 6 * 6;
    uint32_t steps = std::min<uint32_t>(3, newest / 6 - 1);
    EXPECT_EQ(std::stoul(lines[earlier]), newest - 6 * steps + 1) << lines[repeat] << " vs " << lines[earlier];
    if (newest >= 24) {
        EXPECT_EQ(steps, 3u);
    }

    Picture p;
    ASSERT_TRUE(read_picture(box.dir() + "/r.ppm", &p));
    const uint8_t *bar = p.at(250, 303);
    EXPECT_EQ(bar[0], 224);
    EXPECT_EQ(bar[1], 224);
    EXPECT_EQ(bar[2], 224);
}

}  // namespace
