// Launcher support pieces: the console-family themes, the asset path rule,
// picture decoding with the colour key and its size limit, a file request
// whose native dialog cannot run, and the build's fonts in an offscreen
// window.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <SDL.h>
#include <imgui.h>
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
#include "support/offscreen_imgui.h"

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

// Every picture the pages load is in the build's assets as a 32-bit TGA
// (the pad is then taken with its alpha, not colour-keyed), with
// transparent corners around the drawing.
TEST(LauncherSupport, TheBuildHasTheLaunchersOwnPictures) {
    const char *const kNames[] = {"pad",          "boxart",      "brand_mark",  "memcard",   "verdict_ok",
                                  "verdict_warn", "verdict_bad", "verdict_none", "cart_empty", "cart_red",
                                  "cart_blue",    "cart_yellow", "cart_green"};
    for (const char *name : kNames) {
        SCOPED_TRACE(name);
        std::string path = std::string(TALVEX_BINARY_DIR) + "/assets/img/" + name + ".tga";
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        unsigned char header[18] = {};
        EXPECT_EQ(std::fread(header, 1, sizeof header, f), sizeof header);
        std::fclose(f);
        EXPECT_EQ(header[16], 32);
        int w = 0, h = 0;
        uint8_t *px = texture_decode_rgba(path.c_str(), -1, &w, &h);
        ASSERT_NE(px, nullptr);
        EXPECT_GE(w, 64);
        EXPECT_GE(h, 64);
        if (std::string(name) != "boxart") {
            EXPECT_EQ(px[3], 0);  // the top-left corner
        }
        texture_free_pixels(px);
    }
}

// The size kept for the next run is the last one the window had while
// neither maximised nor fullscreen.
TEST(LauncherSupport, AMaximisedWindowKeepsItsNormalSize) {
    PlatformWindow w{};
    struct Case {
        int width, height;
        uint32_t flags;
        int normal_width, normal_height;
    } cases[] = {
        {1100, 880, 0, 1100, 880},
        {1920, 1040, SDL_WINDOW_MAXIMIZED, 1100, 880},
        {1920, 1080, SDL_WINDOW_FULLSCREEN_DESKTOP, 1100, 880},
        {1300, 900, SDL_WINDOW_RESIZABLE, 1300, 900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        w.logical_width = c.width;
        w.logical_height = c.height;
        platform_note_normal_size(&w, c.flags);
        EXPECT_EQ(w.normal_width, c.normal_width);
        EXPECT_EQ(w.normal_height, c.normal_height);
    }
}

float g_stand_in_ddpi = 0.0f;  // 0: the display gives no DPI

int stand_in_dpi(int, float *ddpi) {
    if (g_stand_in_ddpi <= 0.0f) return -1;
    *ddpi = g_stand_in_ddpi;
    return 0;
}

// The UI scale follows the DPI of the window's display: DPI / 96 to the
// nearest quarter within 1..4, 1 where the display gives none (SDL's
// offscreen display gives none), and QZL_FORCE_SCALE wins. A window of
// 800 x 600 logical units then has 800 x scale pixels.
TEST(LauncherSupport, TheUiScaleFollowsTheDisplaysDpi) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    unsetenv("DISPLAY");
    setenv("QZL_FORCE_USABLE_BOUNDS", "4000x3000", 1);
    struct Case {
        const char *what;
        PlatformDpiQuery query;
        float ddpi;
        const char *forced;
        float scale;
    } cases[] = {
        {"SDL's offscreen display", nullptr, 0, nullptr, 1.0f},
        {"no DPI", stand_in_dpi, 0, nullptr, 1.0f},
        {"96 DPI", stand_in_dpi, 96, nullptr, 1.0f},
        {"106 DPI", stand_in_dpi, 106, nullptr, 1.0f},
        {"72 DPI", stand_in_dpi, 72, nullptr, 1.0f},
        {"120 DPI", stand_in_dpi, 120, nullptr, 1.25f},
        {"144 DPI", stand_in_dpi, 144, nullptr, 1.5f},
        {"192 DPI", stand_in_dpi, 192, nullptr, 2.0f},
        {"600 DPI", stand_in_dpi, 600, nullptr, 4.0f},
        {"144 DPI, forced 2", stand_in_dpi, 144, "2", 2.0f},
        {"192 DPI, forced 1 (ignored)", stand_in_dpi, 192, "1", 2.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platform_set_dpi_query(c.query);
        g_stand_in_ddpi = c.ddpi;
        if (c.forced)
            setenv("QZL_FORCE_SCALE", c.forced, 1);
        else
            unsetenv("QZL_FORCE_SCALE");
        PlatformWindow w{};
        ASSERT_TRUE(platform_open(&w, "scale", 800, 600));
        EXPECT_FLOAT_EQ(w.ui_scale, c.scale);
        EXPECT_EQ(w.logical_width, 800);
        EXPECT_EQ(w.pixel_width, (int)(800 * c.scale));
        platform_close(&w);
    }
    platform_set_dpi_query(nullptr);
    unsetenv("QZL_FORCE_SCALE");
    unsetenv("QZL_FORCE_USABLE_BOUNDS");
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

// The build's fonts, as the launcher loads them, hold a glyph for every
// character the launcher's own texts use and for the kana and width forms
// of ROM titles and file names (the Japanese font is a cut-down subset).
TEST(LauncherSupport, TheBuildsFontsDrawTheLauncherTexts) {
    OffscreenImGui gl("fonts", 400, 200);
    ASSERT_TRUE(gl.open());
    LauncherTheme theme = *gl.theme();
    const std::string assets = std::string(TALVEX_BINARY_DIR) + "/assets/fonts/";
    ui_rebuild_fonts(&theme, 1.0f, (assets + "LatoLatin-Regular.ttf").c_str(),
                     (assets + "NotoSansJP-Subset.ttf").c_str(), (assets + "NotoSansSymbols2-Regular.ttf").c_str(),
                     "");
    ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
    const struct {
        ImWchar code;
        const char *what;
    } cases[] = {
        {0x2026, "ellipsis"},       {0x2014, "em dash"},        {0x2013, "en dash"},
        {0x00A7, "section sign"},   {0x2713, "check mark"},     {0x26A1, "high voltage"},
        {0x3042, "hiragana a"},     {0x30BB, "katakana se"},    {0x30FC, "long vowel mark"},
        {0x3002, "ideographic full stop"}, {0xFF76, "half-width ka"}, {0xFF32, "full-width R"},
    };
    for (const auto &c : cases) EXPECT_NE(font->FindGlyphNoFallback(c.code), nullptr) << c.what;
}

// The start-up atlas holds the cut-down Japanese font only; a kanji file name
// about to be drawn gets its glyphs from the full font at the next rebuild,
// while a character that no font has never asks for another one.
TEST(LauncherSupport, KanjiOfOutsideTextsReachTheAtlasAtTheNextRebuild) {
    OffscreenImGui gl("kanji", 400, 200);
    ASSERT_TRUE(gl.open());
    LauncherTheme theme = *gl.theme();
    const std::string assets = std::string(TALVEX_BINARY_DIR) + "/assets/fonts/";
    ui_set_full_japanese_font((assets + "ipag.ttf").c_str());
    auto rebuild = [&] {
        ui_rebuild_fonts(&theme, 1.0f, (assets + "LatoLatin-Regular.ttf").c_str(),
                         (assets + "NotoSansJP-Subset.ttf").c_str(),
                         (assets + "NotoSansSymbols2-Regular.ttf").c_str(), "");
        return ImGui::GetIO().Fonts->Fonts[0];
    };
    ImFont *font = rebuild();
    const int start_glyphs = font->Glyphs.Size;
    // U+6F22 U+5B57 (kanji), U+98A8 (wind); none is in the start-up atlas.
    const char *name = "\xE6\xBC\xA2\xE5\xAD\x97 \xE9\xA2\xA8.sfc";
    for (ImWchar c : {0x6F22, 0x5B57, 0x98A8}) EXPECT_EQ(font->FindGlyphNoFallback(c), nullptr);
    EXPECT_FALSE(ui_fonts_dirty());
    EXPECT_STREQ(str_or_empty(name), name);
    ASSERT_TRUE(ui_fonts_dirty());
    font = rebuild();
    for (ImWchar c : {0x6F22, 0x5B57, 0x98A8}) EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << c;
    EXPECT_EQ(font->Glyphs.Size, start_glyphs + 3);
    // Already there, or in no font (U+0378 is unassigned): no rebuild asked.
    ui_note_glyphs(name);
    ui_note_glyphs("\xCD\xB8");
    EXPECT_FALSE(ui_fonts_dirty());
    // A scale change keeps the glyphs taken on demand.
    ui_rebuild_fonts(&theme, 2.0f, (assets + "LatoLatin-Regular.ttf").c_str(),
                     (assets + "NotoSansJP-Subset.ttf").c_str(), (assets + "NotoSansSymbols2-Regular.ttf").c_str(), "");
    EXPECT_NE(ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(0x6F22), nullptr);
    ui_set_full_japanese_font("");
}
