// Netplay page tests in process: headless ImGui frames over the fake lobby
// provider in a temp folder, with injected mouse clicks (left and right);
// the checks read the logged texts, the provider's calls and the model.
#pragma once

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "launcher/core/ui_support.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/netplay.h"
#include "support/fake_netplay.h"
#include "support/headless_frames.h"
#include "support/test_files.h"

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class NetplayPageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("talvex_netplaypages_");
        char here[1024];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home_ = here;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        netplay_reset_for_test();
        moderation_reset_for_test();
        frames_.emplace();
        theme_ = *frames_->theme();
    }
    void TearDown() override {
        frames_.reset();
        EXPECT_EQ(chdir(home_.c_str()), 0);
        remove_tree(dir_);
    }

    void build_model(const std::string &scenario, const char *player_name = "") {
        const NetplayProvider *np = fake_netplay_from_text(scenario, dir_ + "/fake");
        LauncherDescriptor d{};
        d.system_display_name = "SUPER NINTENDO";
        d.player_count = 2;
        d.netplay_enabled = 1;
        d.netplay_provider = np;
        d.remembered_rom_file = "none.cfg";
        LauncherSettings s{};
        std::snprintf(s.PlayerName, sizeof s.PlayerName, "%s", player_name);
        model_.reset(new LauncherModel);
        launcher_model_init(model_.get(), &s, &d, nullptr);
    }

    // One frame in a full-size window; returns the texts it logged.
    template <typename Draw> std::string frame(Draw draw) { return frames_->frame(draw); }
    // Presses and releases a mouse button at a point over three frames.
    template <typename Draw> void click(Draw draw, ImVec2 at, int button = 0) {
        ImGuiIO &io = ImGui::GetIO();
        io.MousePos = at;
        frame(draw);
        io.MouseDown[button] = true;
        frame(draw);
        io.MouseDown[button] = false;
        frame(draw);
        io.MousePos = ImVec2(-1, -1);
    }

    std::string dir_, home_;
    std::optional<HeadlessFrames> frames_;
    LauncherTheme theme_;
    std::unique_ptr<LauncherModel> model_;
};
