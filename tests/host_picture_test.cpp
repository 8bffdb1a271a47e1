// The picture end to end: the test host runs a guest program under the
// offscreen video driver (a real OpenGL core context) and the SDL renderers,
// and the single-screenshot switch leaves the composed frame as a PPM.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "tests/support/host_run.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Ends inside [Sound], so text a test appends must open its own section first, as
// "[Graphics]\n..." does below.
const char kFast[] = "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n";

// Runs one frame past the one captured: frame 3 sets the run to 4 frames. The picture lands in the
// sandbox as s.ppm. Callers check the returned status themselves.
HostRunResult shoot(const HostSandbox &box, const std::string &rom, int frame, std::vector<std::string> env = {}) {
    env.push_back("TALVEX_SCREENSHOT=s.ppm");
    env.push_back("TALVEX_SCREENSHOT_FRAME=" + std::to_string(frame));
    env.push_back("TALVEX_RUN_FRAMES=" + std::to_string(frame + 1));
    return box.run({guest_rom(rom)}, env);
}

TEST(HostPicture, SceneReachesTheScreenThroughEachRenderer) {
    // An empty renderer line leaves the default, OpenGL. The bogus name must be reported and still
    // produce the same picture. Its expected text stops inside the list of renderers, so the rest
    // of that list may vary.
    struct Case {
        const char *renderer_line;
        const char *log_line;
    } cases[] = {
        {"", "renderer initialized: opengl"},
        {"Renderer = software\n", "renderer initialized: sdl-software"},
        {"Renderer = bogus\n", "[video] Renderer 'bogus' is not available in this build (it has auto, opengl, "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log_line);
        HostSandbox box;
        box.write("config.ini", std::string(kFast) + "[Graphics]\nWindowScale = 2\n" + c.renderer_line);
        HostRunResult r = shoot(box, "ppu_scene_mode1.sfc", 3);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, c.log_line)) << r.output;
        // A substring match: "flags=0x2" also accepts 0x22, so one expectation serves windows with
        // and without the OpenGL bit. The size is 2 x (320 x 240).
        EXPECT_TRUE(has(r.output, "window created: 640x480 flags=0x2")) << r.output;
        // With tolerance and budget both 0, the comparison's exit status alone decides the case;
        // its standard output is discarded.
        std::string cmd = std::string(TALVEX_BINARY_DIR) + "/tests/ppm-compare --tolerance 0 --budget 0 " + box.dir() +
                          "/s.ppm " + TALVEX_SOURCE_DIR + "/tests/data/ppu/mode1.png > /dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

TEST(HostPicture, OpenGlWindowFlags) {
    HostSandbox box;
    box.write("config.ini", std::string(kFast) + "[Graphics]\nWindowScale = 2\n");
    HostRunResult r = shoot(box, "ppu_scene_mode1.sfc", 1);
    // SDL's resizable flag 0x20 plus its OpenGL flag 0x2.
    EXPECT_TRUE(has(r.output, "window created: 640x480 flags=0x22")) << r.output;
}

TEST(HostPicture, FrameBlendAveragesAlternatingFrames) {
    HostSandbox box;
    box.write("config.ini", std::string(kFast) + "[Graphics]\nFrameBlend = 1\n");
    HostRunResult r = shoot(box, "host_flip.sfc", 6);
    ASSERT_EQ(r.status, 0) << r.output;
    Picture p;
    ASSERT_TRUE(read_picture(box.dir() + "/s.ppm", &p));
    ASSERT_EQ(p.width, 256);
    ASSERT_EQ(p.height, 224);
    // White 255 and black 0 average to 127.5, stored as 127. The assertion stops at the first
    // wrong byte instead of reporting up to 256 x 224 x 3 of them.
    for (size_t i = 0; i < p.rgb.size(); i++) ASSERT_EQ(p.rgb[i], 127) << "byte " << i;
}

// Presents paced at four a simulated frame (the title's present rate):
// each frame of the guest that flips between white and black is presented
// again between simulations, and every present from the second frame on,
// first or repeated, shows the same blend of the pair, mid grey.
TEST(HostPicture, FrameBlendShowsAFramePresentedAgainAsItsFirstPresent) {
    HostSandbox box;
    // Frame delay stays enabled here, unlike in kFast: repeated presents need idle time between
    // simulated frames.
    box.write("config.ini", "[Sound]\nEnableAudio = 0\n[Graphics]\nFrameBlend = 1\n");
    HostRunResult r = box.run({guest_rom("host_flip.sfc")},
                              {"TALVEX_TEST_PRESENT_HZ=240", "TALVEX_PRESENT_LOG=p.csv", "TALVEX_RUN_FRAMES=30"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = box.read("p.csv");
    std::map<unsigned, int> presents;  // per frame
    std::string unblended;
    size_t at = log.find('\n');
    // `at` rests on the newline before a row, starting with the one that ends the header, so the
    // header is never parsed. A last line without its newline is left out.
    for (size_t next; at != std::string::npos && (next = log.find('\n', at + 1)) != std::string::npos; at = next) {
        const std::string row = log.substr(at + 1, next - at - 1);
        unsigned index = 0, frame = 0;
        char luma[32] = "";
        // The starred fields, alpha and crc32, are skipped and not counted, hence 3 conversions.
        // Luma stays text so that its three decimals are compared exactly.
        ASSERT_EQ(std::sscanf(row.c_str(), "%u,%u,%*[^,],%*[^,],%31s", &index, &frame, luma), 3) << row;
        presents[frame]++;
        // Frame 1 has no earlier frame to blend with, so it is exempt.
        if (frame >= 2 && std::string(luma) != "127.000") unblended += row + "\n";
    }
    int repeated = 0;
    for (const auto &p : presents) repeated += p.second > 1;
    // Without a repeated frame the run says nothing about repeats, so it is skipped rather than
    // passed.
    if (repeated == 0) GTEST_SKIP() << "the machine never had time to present a frame twice:\n" << log;
    EXPECT_EQ(unblended, "") << "presents shown unblended";
}

TEST(HostPicture, PresentLogRowsWithLuma) {
    HostSandbox box;
    box.write("config.ini", kFast);
    HostRunResult r = box.run({guest_rom("host_flip.sfc")},
                              {"TALVEX_PRESENT_LOG=p.csv", "TALVEX_SCREENSHOT_FROM=0x3", "TALVEX_RUN_FRAMES=6"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string log = box.read("p.csv");
    // rfind with position 0 tests for a prefix: the first logged present, numbered 0, must already
    // be frame 3. Frame 6 is then present 3.
    EXPECT_EQ(log.rfind("present,frame,alpha,crc32,luma\n0,3,1.0000,", 0), 0u) << log;
    EXPECT_TRUE(has(log, "\n3,6,1.0000,")) << log;
    // With blending off, the flipping guest must log both pure extremes.
    EXPECT_TRUE(has(log, ",255.000\n")) << log;  // all white
    EXPECT_TRUE(has(log, ",0.000\n")) << log;    // all black
}

TEST(HostPicture, FpsCounterAndVolumeBarOnTheFrame) {
    HostSandbox box;
    box.write("config.ini", std::string(kFast) + "[Sound]\nVolume = 100\n");
    HostRunResult r = shoot(box, "host_flip.sfc", 6, {"TALVEX_OSD_FPS=1", "TALVEX_VOLUME_DEMO=5"});
    ASSERT_EQ(r.status, 0) << r.output;
    Picture p;
    ASSERT_TRUE(read_picture(box.dir() + "/s.ppm", &p));
    const uint8_t *corner = p.at(2, 2);
    EXPECT_EQ(corner[0], 32);
    EXPECT_EQ(corner[1], 32);
    EXPECT_EQ(corner[2], 32);
    // The 95 % bar: its white fill covers x 235..242, rows 77..137.
    for (int y = 70; y < 150; y++) {
        for (int x = 230; x < 248; x++) {
            bool inside = x >= 235 && x <= 242 && y >= 77 && y <= 137;
            bool white = p.at(x, y)[0] == 255 && p.at(x, y)[1] == 255 && p.at(x, y)[2] == 255;
            // Only the fill is asserted; pixels around it in the scanned area are free to be any
            // colour.
            if (inside) {
                ASSERT_TRUE(white) << x << "," << y;
            }
        }
    }
    // One row above the fill: a taller bar would turn this pixel white.
    EXPECT_FALSE(p.at(238, 76)[0] == 255 && p.at(238, 76)[1] == 255);
    // The file started with Volume = 100, so the changed level must have been written back.
    EXPECT_TRUE(has(box.read("config.ini"), "Volume = 95")) << box.read("config.ini");
}

}  // namespace
