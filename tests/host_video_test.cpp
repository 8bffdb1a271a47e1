// The picture's arithmetic apart from SDL: the fit of a frame into the
// window, the hit-test regions, the frame blender, the overlay primitives and
// the on-screen display images; and the OpenGL output's pause dim on an
// offscreen context.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/frame_blend.h"
#include "host/video_backend.h"
#include "host/video_present.h"
#include "platform/clock.h"
#include "play/osd.h"
#include "play/overlay_draw.h"
#include "support/temp_work_dir.h"
#include "support/test_files.h"
#include "tests/support/host_run.h"

namespace {

TEST(ViewportFit, AspectsAndLeftovers) {
    struct Case {
        int fw, fh, ow, oh, aspect, ignore;
        VideoRect want;
    } cases[] = {
        {256, 224, 1280, 720, 0, 0, {160, 0, 960, 720}},
        {256, 224, 1280, 720, 1, 0, {228, 0, 823, 720}},
        {256, 224, 1030, 898, 1, 0, {0, 0, 1030, 898}},  // 4-pixel leftover filled
        {256, 224, 1280, 720, 0, 1, {0, 0, 1280, 720}},
        {256, 224, 640, 480, 0, 0, {0, 0, 640, 480}},
        {256, 224, 1280, 720, 7, 0, {160, 0, 960, 720}},  // above 2 counts as 0
        {256, 224, 0, 0, 0, 0, {0, 0, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ow) + "x" + std::to_string(c.oh) + " aspect " + std::to_string(c.aspect));
        VideoRect r;
        viewport_fit(c.fw, c.fh, c.ow, c.oh, c.aspect, c.ignore, 0, &r);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
}

TEST(WindowHitTest, Regions) {
    struct Case {
        int x, y, fullscreen, ctrl, want;
    } cases[] = {
        {5, 5, 0, 0, SDL_HITTEST_RESIZE_TOPLEFT},     {320, 10, 0, 0, SDL_HITTEST_RESIZE_TOP},
        {630, 10, 0, 0, SDL_HITTEST_RESIZE_TOPRIGHT}, {320, 240, 0, 0, SDL_HITTEST_NORMAL},
        {5, 240, 0, 0, SDL_HITTEST_RESIZE_LEFT},      {625, 240, 0, 0, SDL_HITTEST_RESIZE_RIGHT},
        {5, 470, 0, 0, SDL_HITTEST_RESIZE_BOTTOMLEFT}, {320, 460, 0, 0, SDL_HITTEST_RESIZE_BOTTOM},
        {5, 5, 0, 1, SDL_HITTEST_DRAGGABLE},          {5, 5, 1, 1, SDL_HITTEST_NORMAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(window_hit_test_point(640, 480, c.x, c.y, c.fullscreen, c.ctrl), c.want);
    }
}

// A frame presented again before the next one is simulated shows the pair
// its first present showed, however often, and leaves the history to the
// next frame.
TEST(FrameBlend, AveragesWithThePreviousFrameAndShowsARepeatTheSamePair) {
    FrameBlender *b = frame_blend_create();
    ASSERT_NE(b, nullptr);
    const uint32_t white = 0x00FFFFFF, grey = 0x00404040;
    std::vector<uint32_t> f(4, white);
    EXPECT_FALSE(frame_blend_apply(b, f.data(), 2, 2, 8));  // first frame only stored
    EXPECT_FALSE(frame_blend_peek(b, f.data(), 2, 2, 8));   // and shown again unblended
    EXPECT_EQ(f[0], white);
    f.assign(4, 0);
    EXPECT_TRUE(frame_blend_apply(b, f.data(), 2, 2, 8));
    EXPECT_EQ(f[3], 0x007F7F7Fu);  // rounded down
    for (int repeat = 0; repeat < 2; repeat++) {
        SCOPED_TRACE(repeat);
        f.assign(4, 0);
        EXPECT_TRUE(frame_blend_peek(b, f.data(), 2, 2, 8));
        EXPECT_EQ(f[1], 0x007F7F7Fu);
    }
    f.assign(4, grey);
    EXPECT_TRUE(frame_blend_apply(b, f.data(), 2, 2, 8));
    EXPECT_EQ(f[2], 0x00202020u);  // with the black frame: the repeats kept the history
    frame_blend_reset(b);  // a state load: the next frame is shown unblended, and so is its repeat
    f.assign(4, white);
    EXPECT_FALSE(frame_blend_apply(b, f.data(), 2, 2, 8));
    EXPECT_FALSE(frame_blend_peek(b, f.data(), 2, 2, 8));
    EXPECT_EQ(f[2], white);
    // Refusals change nothing.
    EXPECT_FALSE(frame_blend_apply(b, f.data(), 2, 2, 7));
    EXPECT_FALSE(frame_blend_apply(nullptr, f.data(), 2, 2, 8));
    EXPECT_FALSE(frame_blend_apply(b, f.data(), 0, 2, 8));
    // A size change empties the history.
    uint32_t one[1] = {0};
    EXPECT_FALSE(frame_blend_peek(b, one, 1, 1, 4));
    EXPECT_FALSE(frame_blend_apply(b, one, 1, 1, 4));
    frame_blend_destroy(b);
}

std::vector<uint32_t> canvas(int w, int h, uint32_t fill = 0) { return std::vector<uint32_t>((size_t)w * h, fill); }

TEST(OverlayDraw, GlyphsAndText) {
    auto a = canvas(8, 8), upper = canvas(8, 8), brace = canvas(8, 8), question = canvas(8, 8);
    draw_glyph(a.data(), 8, 8, 0, 0, 'a', 1, 1);
    draw_glyph(upper.data(), 8, 8, 0, 0, 'A', 1, 1);
    draw_glyph(brace.data(), 8, 8, 0, 0, '{', 1, 1);
    draw_glyph(question.data(), 8, 8, 0, 0, '?', 1, 1);
    EXPECT_EQ(a, upper);
    EXPECT_EQ(brace, question);
    EXPECT_NE(std::count(a.begin(), a.end(), 1u), 0);

    // 70 characters at twice the size: only 64 are drawn (16 pixels each).
    std::string text(70, '#');
    auto wide = canvas(70 * 16, 16);
    draw_text_2x(wide.data(), 70 * 16, 16, 0, 0, text.c_str(), 1);
    bool beyond = false;
    for (int y = 0; y < 16; y++)
        for (int x = 64 * 16; x < 70 * 16; x++) beyond |= wide[(size_t)y * 70 * 16 + x] != 0;
    EXPECT_FALSE(beyond);
    EXPECT_NE(wide[(size_t)2 * 70 * 16 + 63 * 16 + 2], 0u);  // '#' row 1, column 1 of character 63
}

TEST(OverlayDraw, RectanglesClipPixelByPixel) {
    auto img = canvas(4, 4);
    fill_rect(img.data(), 4, 4, -2, -2, 4, 4, 7);
    EXPECT_EQ(img[0], 7u);
    EXPECT_EQ(img[1], 7u);
    EXPECT_EQ(img[4 + 1], 7u);
    EXPECT_EQ(img[2], 0u);
    fill_rect(img.data(), 4, 4, 10, 10, 4, 4, 9);
    EXPECT_EQ(std::count(img.begin(), img.end(), 9u), 0);
    auto circle = canvas(5, 5);
    fill_circle(circle.data(), 5, 5, 2, 2, 1, 3);
    EXPECT_EQ(std::count(circle.begin(), circle.end(), 3u), 5);  // the centre and its four neighbours
}

TEST(OverlayDraw, AlphaBlitAndFit) {
    uint32_t dst[1] = {0x00000000};
    uint32_t src[1] = {0x80FFFFFF};
    blit_scaled_alpha(dst, 4, 1, 1, src, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(dst[0], 0xFF808080u);
    uint32_t skip[1] = {0x00FFFFFF};
    blit_scaled_alpha(dst, 4, 1, 1, skip, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(dst[0], 0xFF808080u);

    // 512 x 448 into 1280 x 720 draws 822 x 719 at (229, 0).
    const int W = 1280, H = 720;
    auto out = canvas(W, H);
    auto src_img = canvas(512, 448, 0xFF00FF00);
    blit_fit_alpha(out.data(), W * 4, W, H, src_img.data(), 512, 448);
    EXPECT_EQ(out[228], 0u);
    EXPECT_EQ(out[229], 0xFF00FF00u);
    EXPECT_EQ(out[229 + 821], 0xFF00FF00u);
    EXPECT_EQ(out[229 + 822], 0u);
    EXPECT_EQ(out[(size_t)718 * W + 300], 0xFF00FF00u);
    EXPECT_EQ(out[(size_t)719 * W + 300], 0u);
}

class Osd : public ::testing::Test {
protected:
    void SetUp() override { osd_reset(); }
};

TEST_F(Osd, Toasts) {
    osd_toast("", 100);
    const uint32_t *px;
    int w, h;
    EXPECT_FALSE(osd_compose(&px, &w, &h));
    osd_toast(std::string(70, 'x').c_str(), 0);
    EXPECT_EQ(std::strlen(g_osd.toast_text), 63u);
    uint32_t lasts = g_osd.toast_expiry - platform_ticks_ms();  // 0 ms means 2000 ms
    EXPECT_GT(lasts, 1900u);
    EXPECT_LE(lasts, 2000u);
    ASSERT_TRUE(osd_compose(&px, &w, &h));
    EXPECT_EQ(w, 63 * 16 + 8);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(px[0], 0xff202020u);
}

TEST_F(Osd, FpsLineAboveTheToast) {
    osd_set_fps_visible(1);
    EXPECT_STREQ(g_osd.fps_text, "0 FPS");
    osd_toast("Slot 1 saved", 2000);
    const uint32_t *px;
    int w, h;
    ASSERT_TRUE(osd_compose(&px, &w, &h));
    EXPECT_EQ(h, 42);
    // The toast's "S" starts on pixel row 22 (half-scale row 11); no white above it in its columns.
    bool white_at_22 = false;
    for (int x = 4; x < 20; x++) white_at_22 |= px[(size_t)22 * w + x] == 0xffffffffu;
    EXPECT_TRUE(white_at_22);
    osd_set_turbo(1);
    EXPECT_STREQ(g_osd.fps_text, "0 FPS  TURBO");
    osd_set_fps_visible(0);
    EXPECT_STREQ(g_osd.fps_text, "TURBO");
}

TEST_F(Osd, VolumeBarFill) {
    struct Case {
        int value, filled_rows;
    } cases[] = {{100, 128}, {1, 2}, {0, 0}, {95, 122}, {150, 128}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        osd_show_volume(c.value);
        const uint32_t *px;
        int w, h;
        ASSERT_TRUE(osd_volume_frame(&px, &w, &h));
        ASSERT_EQ(w, 60);
        ASSERT_EQ(h, 160);
        int rows = 0;
        for (int y = 4; y < 132; y++) rows += px[(size_t)y * w + 30] == 0xffffffffu;
        EXPECT_EQ(rows, c.filled_rows);
        EXPECT_EQ(px[0], 0xc0202020u);
    }
    // The same value again extends the bar without a redraw.
    osd_show_volume(100);
    EXPECT_FALSE(g_osd.volume_redraw);
}

}  // namespace

namespace {

// PauseDimmed with the OpenGL output: the last frame comes back darkened as
// the SDL output's black at alpha 159 leaves it, and a screenshot taken in
// that present shows the darkened picture.
TEST(GlVideo, DimPresentsTheLastFrameDarkened) {
    TempWorkDir work("talvex_gldim_");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    VideoBackendOps ops{};
    gl_video_fill_ops(&ops);
    SDL_Window *window = SDL_CreateWindow("dim", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ASSERT_TRUE(gl_video_init(window));
    uint32_t *pixels = nullptr;
    int pitch = 0;
    gl_video_begin_frame(64, 64, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    std::fill(pixels, pixels + 64 * 64, 0x00FFFFFFu);
    gl_video_present();
    gl_display_request_screenshot();
    testing::internal::CaptureStdout();
    gl_video_dim_output();
    std::string out = testing::internal::GetCapturedStdout();
    size_t at = out.find("Screenshot saved: ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string path = out.substr(at + 18, out.find('\n', at) - at - 18);
    std::string bmp = read_file(path);
    ASSERT_EQ(bmp.size(), 54u + 64 * 64 * 4) << path;
    const unsigned char *centre = reinterpret_cast<const unsigned char *>(bmp.data()) + 54 + (32 * 64 + 32) * 4;
    for (int c = 0; c < 3; c++) EXPECT_NEAR(centre[c], 96, 2) << c;  // 255 x (1 - 159 / 255)
    SDL_DestroyWindow(window);
    SDL_Quit();
}

// Whatever stands at the screenshot's name, a link planted there among
// them, is left as it is, never written through: the picture takes the next
// free name of that second. Names are by the local second, so links stand
// at every name of the next minute.
TEST(GlVideo, ScreenshotLeavesALinkAtItsNameAndTakesTheNextFreeOne) {
    TempWorkDir work("talvex_glshot_");
    write_file("victim.bmp", "precious");
    ASSERT_EQ(mkdir("screenshots", 0777), 0);
    for (time_t t = time(nullptr), end = t + 60; t < end; t++) {
        struct tm local;
        char name[96];
        strftime(name, sizeof name, "screenshots/screenshot_%Y%m%d_%H%M%S.bmp", localtime_r(&t, &local));
        ASSERT_EQ(symlink((work.path() + "/victim.bmp").c_str(), name), 0);
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    VideoBackendOps ops{};
    gl_video_fill_ops(&ops);
    SDL_Window *window = SDL_CreateWindow("shot", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ASSERT_TRUE(gl_video_init(window));
    testing::internal::CaptureStdout();
    gl_video_screenshot(64, 64);
    std::string out = testing::internal::GetCapturedStdout();
    const size_t at = out.find("Screenshot saved: ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string path = out.substr(at + 18, out.find('\n', at) - at - 18);
    EXPECT_EQ(path.substr(path.size() - 6), "-2.bmp") << path;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(path).size(), 54u + 64 * 64 * 4);
    EXPECT_EQ(read_file("victim.bmp"), "precious");
    SDL_DestroyWindow(window);
    SDL_Quit();
}

// Two copies take a screenshot in one second (the clock shim holds time()
// there), each with the screenshot key: each picture is a file of its own,
// the first under the second's name, the next under the first free "-N"
// after it, and each copy's line names its own file.
TEST(GlVideo, ScreenshotsOfOneSecondByTwoCopiesKeepBothPictures) {
    HostSandbox box;
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Graphics]\nRenderer = opengl\n[Sound]\n"
                            "EnableAudio = 0\n[KeyMap]\nScreenshot = k\n");
    const time_t second = 1800000000;
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> named;
    for (int copy = 0; copy < 2; copy++) {
        SCOPED_TRACE(copy);
        HostRunResult r = box.run(
            {guest_rom("host_frame_counter.sfc")},
            {"TALVEX_RUN_FRAMES=" + std::to_string(20 + copy * 20), "TALVEX_TEST_KEY=" + std::to_string(10 + copy * 20) + ":k",
             "LD_PRELOAD=" + std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_clock_shim.so",
             "TALVEX_SHIM_TIME=" + std::to_string((long long)second),
             std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"});
        ASSERT_EQ(r.status, 0) << r.output;
        const size_t at = r.output.find("Screenshot saved: ");
        ASSERT_NE(at, std::string::npos) << r.output;
        named.push_back(r.output.substr(at + 18, r.output.find('\n', at) - at - 18));
    }
    struct tm local;
    char stem[96];
    strftime(stem, sizeof stem, "screenshots/screenshot_%Y%m%d_%H%M%S", localtime_r(&second, &local));
    EXPECT_EQ(named[0], std::string(stem) + ".bmp");
    EXPECT_EQ(named[1], std::string(stem) + "-2.bmp");
    EXPECT_EQ(folder_names(box.dir() + "/screenshots").size(), 2u);
    for (const std::string &name : named) {
        Picture shot;
        EXPECT_TRUE(read_picture(box.dir() + "/" + name, &shot)) << name;
    }
}

// The screenshot key pressed in six frames in a row, far less than 0.5 s
// apart: each press takes a picture or says why it took none, in the log
// and on the screen (presses too soon went without a word: six presses
// 330 ms apart gave three files and nothing more).
TEST(Screenshot, EachPressTakesAPictureOrSaysWhyNot) {
    HostSandbox box;
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Graphics]\nRenderer = opengl\n[Sound]\n"
                            "EnableAudio = 0\n[KeyMap]\nScreenshot = k\n");
    const int presses = 6;
    HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")},
                              {"TALVEX_RUN_FRAMES=24", "TALVEX_TEST_KEY=10:k",
                               "TALVEX_TEST_KEY_FRAMES=" + std::to_string(presses),
                               "TALVEX_SCREENSHOT=" + box.dir() + "/shot.ppm", "TALVEX_SCREENSHOT_FRAME=17"});
    ASSERT_EQ(r.status, 0) << r.output;
    auto count = [&](const std::string &part) {
        int n = 0;
        for (size_t at = r.output.find(part); at != std::string::npos; at = r.output.find(part, at + 1)) n++;
        return n;
    };
    const int saved = count("Screenshot saved: screenshots/screenshot_");
    const int skipped = count("screenshot: none taken, the press came ");
    EXPECT_GE(saved, 1) << r.output;
    EXPECT_EQ(saved + skipped, presses) << r.output;
    EXPECT_EQ((int)folder_names(box.dir() + "/screenshots").size(), saved);
    EXPECT_EQ(count(" after the last one; one is taken per 0.5 s at most\n"), skipped) << r.output;
    if (skipped) {
        EXPECT_TRUE(shows_toast(box.dir() + "/shot.ppm", "No screenshot: one per half second"));
    }
}

// The armed window fit on the frames after the window shows: it acts only
// with a frame to fit with, once the window or its frame changed or its own
// change is to be looked at again, and stops after WINDOW_FIT_MOST_LOOKS
// looks. Leaving fullscreen on a 1366x768 screen, openbox restored the
// window and told its frame (22, 1, 5, 1) only after the last of the
// window's events, and the fit, which ran only on those events, left the
// frame ending at y=795.
TEST(WindowFit, LooksAgainUntilTheFrameIsToldAndActsOnlyWithIt) {
    const int none = WINDOW_FRAME_NONE_TOLD, told = WINDOW_FRAME_TOLD, assumed = WINDOW_FRAME_ASSUMED;
    const WindowLook fullscreen_left{0, 0, 1366, 768, 0, 0, 0, 0, none, 0};
    const WindowLook restored{1, 22, 1366, 768, 0, 0, 0, 0, none, 0};
    const WindowLook framed{1, 22, 1366, 768, 22, 1, 5, 1, told, 0};
    const WindowLook fitted{1, 22, 1317, 741, 22, 1, 5, 1, told, 0};
    const WindowLook opened{320, 160, 640, 480, 0, 0, 0, 0, none, 0};
    const WindowLook moved{900, 100, 640, 480, 0, 0, 0, 0, none, 0};
    const WindowLook usual{320, 160, 640, 480, 31, 1, 1, 1, assumed, 0};
    const WindowLook away{0, 0, 1366, 768, 22, 1, 5, 1, told, 1};
    struct Case {
        const char *name;
        WindowLook now, last;
        int settled, looks, step;
    } cases[] = {
        {"left fullscreen, no frame told yet", fullscreen_left, fullscreen_left, 1, 1, WINDOW_FIT_WAIT},
        {"placed by the window manager before it tells the frame", restored, fullscreen_left, 1, 2, WINDOW_FIT_WAIT},
        {"the frame told after the last event", framed, restored, 1, 3, WINDOW_FIT_RUN},
        {"the fit's own change looked at again", fitted, fitted, 0, 4, WINDOW_FIT_RUN},
        {"nothing changed since a run that held", fitted, fitted, 1, 5, WINDOW_FIT_WAIT},
        {"no window manager: moved by the player", moved, opened, 1, 6, WINDOW_FIT_WAIT},
        {"the usual frame where SDL cannot tell", usual, opened, 1, 7, WINDOW_FIT_RUN},
        {"fullscreen", away, framed, 1, 8, WINDOW_FIT_WAIT},
        {"no frame told for the longest wait", restored, restored, 1, WINDOW_FIT_MOST_LOOKS, WINDOW_FIT_STOP},
        {"a frame told after the longest wait", framed, restored, 1, WINDOW_FIT_MOST_LOOKS, WINDOW_FIT_STOP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window_fit_step(&c.now, &c.last, c.settled, c.looks), c.step);
    }
}

// Where SDL cannot tell the window's frame (the offscreen driver cannot),
// the fit reserves the usual one, 31 at the top and 1 on the other sides:
// a window the size of the display comes down to fit within the rest.
TEST(WindowFit, ReservesTheUsualFrameWhereSdlCannotTellIt) {
    HostSandbox box;
    box.write("config.ini", "[Graphics]\nWindowSize = 1024x768\n[Sound]\nEnableAudio = 0\n");
    HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")}, {"TALVEX_RUN_FRAMES=3"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("window size 1024x768 does not fit the display's usable area of 1024x768 with room for a "
                            "window frame (top 31, left 1, bottom 1, right 1); using 981x736\n"),
              std::string::npos)
        << r.output;
}

// The Screenshot command in a real run (the in-game launcher's self-test
// presses it once the stand-in launcher closes), with no file of the run
// allowed past 256 KiB: the 640 x 480 picture fails part-way as on a full
// disk. The cut file is removed and the run says so instead of "saved". The
// SDL renderer takes no screenshots and says that instead, on standard error
// (naming the Renderer line that chose it) and to the player on screen.
TEST(Screenshot, AWriteThatFailsKeepsNoFileAndSaysSo) {
    const std::string standin = std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost_standin";
    struct Case {
        const char *renderer;
        std::vector<std::string> said;
        const char *toast;  // on the frame after the press, or null
    } cases[] = {
        {"opengl",
         {"Screenshot: couldn't write 'screenshots/screenshot_", ".bmp': File too large; nothing was saved\n"},
         nullptr},
        {"software",
         {"Screenshots need Renderer = opengl, and this run uses Renderer = software from config.ini:4: write "
          "Renderer = opengl there\n"},
         "No screenshot: needs OpenGL"},
        {"Direct3D",
         {"Screenshots need Renderer = opengl, and this run uses Renderer = auto from config.ini:4: write "
          "Renderer = opengl there\n"},
         "No screenshot: needs OpenGL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.renderer);
        HostSandbox box(standin);
        box.write("config.ini", std::string("[General]\nDisableFrameDelay = 1\n[Graphics]\nRenderer = ") + c.renderer +
                                    "\n[Sound]\nEnableAudio = 0\n");
        box.write("script.txt", "action 0\n");
        HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")},
                                  {"TALVEX_LAUNCHER_STANDIN_SCRIPT=" + box.dir() + "/script.txt",
                                   "TALVEX_INGAME_LAUNCHER_SELFTEST=30", "TALVEX_RUN_FRAMES=40",
                                   "TALVEX_SCREENSHOT=" + box.dir() + "/shot.ppm", "TALVEX_SCREENSHOT_FRAME=35"},
                                  256 * 1024);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("in-game launcher CLOSED - settings applied, guest resuming"), std::string::npos)
            << r.output;
        for (const std::string &said : c.said) EXPECT_NE(r.output.find(said), std::string::npos) << said << r.output;
        EXPECT_EQ(r.output.find("Screenshot saved"), std::string::npos) << r.output;
        EXPECT_EQ(folder_names(box.dir() + "/screenshots"), std::vector<std::string>{});
        if (c.toast) {
            EXPECT_TRUE(shows_toast(box.dir() + "/shot.ppm", c.toast));
        }
    }
}

}  // namespace
