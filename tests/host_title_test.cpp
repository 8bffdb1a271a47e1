// The title descriptor's contract: the descriptor check of start-up, this
// title's pre-start and launcher hooks, and the order of the per-frame hooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config.h"
#include "host/desktop_main.h"
#include "host/title_descriptor.h"
#include "host/video_present.h"
#include "launcher/core/launcher.h"
#include "setup/updater.h"
#include "support/temp_work_dir.h"

namespace {

// Start-up installs the crash reporter before it checks the descriptor, and
// the reporter writes its report beside the executable (the test's own
// folder) when the process ends: each refusal runs in a child process.
TEST(TitleDescriptor, StartUpRefusesADescriptorWithoutItsTwoRequiredFields) {
    TempWorkDir work("talvex_title_");
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    TitleDescriptor no_info{};
    no_info.display_name = "X";
    char program[] = "game";
    char *argv[] = {program, nullptr};
    const TitleDescriptor *refused[] = {nullptr, &no_info};
    for (const TitleDescriptor *t : refused)
        EXPECT_EXIT(std::exit(talvex_desktop_main(t, 1, argv)), testing::ExitedWithCode(2),
                    "^talvex_desktop_main: descriptor needs display_name and game_info\n$");
}

TEST(TitleDescriptor, QuorvanePreStartHookPicksOpenGlOnlyWhenNoRendererIsChosen) {
    config_defaults();
    title_pre_start_hook();
    EXPECT_STREQ(g_config.Renderer, "opengl");
    EXPECT_EQ(g_config.OutputMethod, 2);

    config_defaults();
    std::strcpy(g_config.Renderer, "sdl");
    title_pre_start_hook();
    EXPECT_STREQ(g_config.Renderer, "sdl");
    EXPECT_EQ(g_config.OutputMethod, 0);

    EXPECT_STREQ(kQuorvaneTitle.display_name, "Quorvane");
    EXPECT_STREQ(kQuorvaneTitle.window_title, "Quorvane");
    EXPECT_EQ(kQuorvaneTitle.launcher_title, nullptr);
    ASSERT_NE(kQuorvaneTitle.game_info, nullptr);
    EXPECT_EQ(kQuorvaneTitle.game_info->frame_entry, &title_frame_entry);
    EXPECT_EQ(kQuorvaneTitle.game_info->render_entry, &title_render_entry);
    EXPECT_EQ(kQuorvaneTitle.game_info->frame_reset_entry, &title_reset_entry);
}

TEST(TitleDescriptor, QuorvaneLauncherHookOffersTheUpdateCheckOption) {
    ASSERT_EQ(kQuorvaneTitle.launcher_hook, &title_launcher_hook);
    LauncherDescriptor d{};
    title_launcher_hook(&d);
    EXPECT_STREQ(d.renderer_hint, "Shaders need OpenGL: choosing one switches the renderer to OpenGL.");
    EXPECT_STREQ(d.extra_option_label, "Check for updates on start");
    EXPECT_STREQ(d.extra_option_help,
                 "Look for a newer release on GitHub when the game starts and offer to install it. Save states and "
                 "settings are kept.");
    EXPECT_EQ(d.extra_option_get, &update_get_check_on_start);
    EXPECT_EQ(d.extra_option_set, &update_set_check_on_start);
}

std::string g_calls;
void begin_hook(uint32_t frame) { g_calls += "begin" + std::to_string(frame) + ","; }
void frame_hook(PpuFrameBuffer *, uint32_t frame) { g_calls += "frame" + std::to_string(frame) + ","; }
void end_hook(PpuFrameBuffer *, uint32_t frame) { g_calls += "end" + std::to_string(frame); }

TEST(TitleDescriptor, FrameHooksRunInOrder) {
    TitleDescriptor t{};
    t.display_name = "Hooks";
    t.frame_begin_hook = begin_hook;
    t.frame_hook = frame_hook;
    t.frame_end_hook = end_hook;
    const TitleDescriptor *before = host_title();
    host_set_title(&t);
    g_calls.clear();
    host_frame_hooks(7);
    EXPECT_EQ(g_calls, "begin7,frame7,end7");
    host_set_title(before);
}

// A widescreen title whose viewport hook picks the width: the hooks of a
// frame see the width chosen for it, even when no present ran since the
// change (the last present synced 256).
int g_viewport_width = 256;
int g_hook_width = 0;
void viewport_hook(int, int, int *width, int *) { *width = g_viewport_width; }
void width_hook(PpuFrameBuffer *fb, uint32_t) { g_hook_width = fb ? fb->width : -1; }

TEST(TitleDescriptor, FrameHooksSeeTheGeometryOfTheirFrame) {
    TitleDescriptor t{};
    t.display_name = "Wide";
    t.widescreen = 1;
    t.viewport_hook = viewport_hook;
    t.frame_hook = width_hook;
    const TitleDescriptor *before = host_title();
    host_set_title(&t);
    g_viewport_width = 256;
    video_sync_geometry();
    g_viewport_width = 320;
    host_frame_hooks(8);
    EXPECT_EQ(g_hook_width, 320);
    g_viewport_width = 256;
    host_frame_hooks(9);
    EXPECT_EQ(g_hook_width, 256);
    host_set_title(before);
    video_sync_geometry();
}

}  // namespace
