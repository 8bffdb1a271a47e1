// Netplay page tests in process: headless ImGui frames over the fake lobby
// provider in a temp folder, with injected mouse clicks (left and right);
// the checks read the logged texts, the provider's calls and the model.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <optional>
#include <string>

#include "launcher/core/ui_support.h"
#include "support/headless_frames.h"
#include "support/netplay_fixture.h"
#include "support/test_files.h"

class NetplayPageFixture : public NetplayFixture {
protected:
    void SetUp() override {
        NetplayFixture::SetUp();
        frames_.emplace();
        theme_ = *frames_->theme();
    }
    void TearDown() override { frames_.reset(); }

    void build_model(const std::string &scenario, const char *player_name = "") {
        model_ = model_with(scenario, 2, player_name);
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

    std::optional<HeadlessFrames> frames_;
    LauncherTheme theme_;
    std::unique_ptr<LauncherModel> model_;
};
