// Launcher support pieces without a window: the console-family themes, the
// asset path rule, picture decoding with the colour key and its size limit,
// and a file request whose native dialog cannot run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <SDL.h>
#include <stb_image_write.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/core/file_browser.h"
#include "launcher/core/file_requests.h"
#include "launcher/core/launcher.h"
#include "launcher/core/platform_window.h"
#include "launcher/core/ui_support.h"

namespace {

TEST(LauncherSupport, ThemesByConsoleFamily) {
    LauncherTheme base;
    launcher_theme_default(&base);
    struct Case {
        const char *id;
        float accent_r;
        bool scan_lines;
    } cases[] = {{nullptr, 0.604f, true}, {"psx", 0.180f, false}, {"Ps2", 0.180f, false}, {"gba", 0.463f, false},
                 {"gbc", 0.859f, false},  {"gb", 0.545f, false},   {"nes", 0.898f, true},  {"genesis", 0.090f, true},
                 {"gg", 0.604f, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id ? c.id : "(null)");
        LauncherTheme t;
        launcher_theme_for_system(&t, c.id);
        EXPECT_FLOAT_EQ(t.accent.r, c.accent_r);
        EXPECT_EQ(t.scan_lines, c.scan_lines);
        // The status colours and the metrics are shared by every family.
        EXPECT_FLOAT_EQ(t.ok.g, base.ok.g);
        EXPECT_FLOAT_EQ(t.font_size, 18.0f);
    }
}

TEST(LauncherSupport, AssetPathsResolveBesideTheExecutable) {
    char *base_raw = SDL_GetBasePath();
    ASSERT_NE(base_raw, nullptr);
    std::string base = base_raw;
    SDL_free(base_raw);
    if (base.back() != '/') base += '/';
    EXPECT_EQ(ui_resolve_asset_path("assets\\img\\pad.tga"), base + "assets/img/pad.tga");
    EXPECT_EQ(ui_resolve_asset_path("C:\\games\\x.tga"), "C:/games/x.tga");
    EXPECT_EQ(ui_resolve_asset_path("/abs/y.png"), "/abs/y.png");
    EXPECT_EQ(ui_resolve_asset_path(""), base);
    EXPECT_STREQ(str_or_empty(nullptr), "");
}

class LauncherPictures : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvex_launcher_pic_XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string dir_;
};

TEST_F(LauncherPictures, ColourKeyAndSizeLimit) {
    // First pixel magenta: near-magenta becomes transparent at tolerance 24.
    const unsigned char rgb[] = {255, 0, 255, 250, 0, 250, 200, 0, 200, 10, 20, 30};
    std::string path = dir_ + "/key.png";
    ASSERT_TRUE(stbi_write_png(path.c_str(), 4, 1, 3, rgb, 12));
    int w = 0, h = 0;
    uint8_t *px = texture_decode_rgba(path.c_str(), 24, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[7], 0);
    EXPECT_EQ(px[11], 255);
    EXPECT_EQ(px[15], 255);
    texture_free_pixels(px);
    px = texture_decode_rgba(path.c_str(), -1, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[3], 255);
    texture_free_pixels(px);

    // A PNG header announcing 5000 x 4000 pixels is refused from its size.
    const unsigned char header[] = {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0,    0,    0,    13,
                                    'I',  'H',  'D',  'R',  0,    0,    0x13, 0x88, 0,    0,    0x0F, 0xA0,
                                    8,    6,    0,    0,    0,    0,    0,    0,    0};
    std::string big = dir_ + "/big.png";
    FILE *f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(header, 1, sizeof header, f);
    std::fclose(f);
    EXPECT_EQ(texture_decode_rgba(big.c_str(), -1, &w, &h), nullptr);
    EXPECT_EQ(texture_decode_rgba((dir_ + "/missing.png").c_str(), -1, &w, &h), nullptr);
    // A named pipe is no picture: refused at once instead of blocking on the open.
    std::string pipe = dir_ + "/pipe.png";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(texture_decode_rgba(pipe.c_str(), -1, &w, &h), nullptr);
}

TEST(LauncherSupport, ARequestWhoseDialogCannotRunGoesToTheBuiltInBrowser) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    native_picker_failed = false;
    int calls = 0;
    const char *seen = "unset";
    request_open_file(nullptr, "Select game file", {"*.sfc"}, "SNES ROM", [&](const char *path) {
        calls++;
        seen = path;
    });
    // The browser holds the request; its cancel answers null.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(native_picker_failed);
    ASSERT_TRUE(browser_armed());
    browser_finish(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, nullptr);
    EXPECT_FALSE(browser_armed());
    char buffer[8];
    EXPECT_EQ(launcher_relaunch_path(buffer, sizeof buffer), 0);
}

}  // namespace
