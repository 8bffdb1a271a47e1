// An ImGui context over the OpenGL 3 back end in a launcher window of SDL's
// offscreen driver (a real OpenGL context, no display), for tests that
// build fonts or draw frames; everything is torn down with the record.
#pragma once

#include <imgui.h>

#include "launcher/core/platform_window.h"
#include "launcher/core/ui_support.h"

class OffscreenImGui {
public:
    // Opens a window of the size; check open() before use.
    OffscreenImGui(const char *title, int width, int height);
    ~OffscreenImGui();
    OffscreenImGui(const OffscreenImGui &) = delete;
    OffscreenImGui &operator=(const OffscreenImGui &) = delete;

    bool open() const { return context_ != nullptr; }
    PlatformWindow &window() { return window_; }
    // The default theme, installed as the launcher's theme.
    const LauncherTheme *theme() const { return &theme_; }

private:
    PlatformWindow window_{};
    ImGuiContext *context_ = nullptr;
    LauncherTheme theme_{};
};
