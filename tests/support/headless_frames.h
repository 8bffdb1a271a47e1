// Headless ImGui frames over the default font and the launcher theme, for
// page tests: each frame draws in one full-size window and returns the texts
// ImGui logged; the mouse of the next frame is set before it.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "launcher/core/ui_support.h"

class HeadlessFrames {
public:
    HeadlessFrames() {
        context_ = ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char *pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        launcher_theme_default(&theme_);
        ui_set_theme(&theme_);
    }
    ~HeadlessFrames() {
        ui_set_theme(nullptr);
        ImGui::DestroyContext(context_);
    }
    HeadlessFrames(const HeadlessFrames &) = delete;
    HeadlessFrames &operator=(const HeadlessFrames &) = delete;

    template <typename Draw> std::string frame(Draw draw) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
        ImGui::LogToBuffer();
        draw();
        std::string text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return text;
    }
    // Two frames: child windows that follow their content learn their
    // height in the first one, so the second shows (and logs) everything.
    template <typename Draw> std::string settled(Draw draw) {
        frame(draw);
        return frame(draw);
    }
    void mouse(float x, float y, bool down = false) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        ImGui::GetIO().MouseDown[0] = down;
    }
    const LauncherTheme *theme() const { return &theme_; }

private:
    ImGuiContext *context_;
    LauncherTheme theme_;
};
