/*
 * Brings up the window, the ImGui context, its two back ends and the theme in that order, and the
 * destructor takes them down. If the window does not open, context_ stays null, which open()
 * reports and the destructor checks.
 */
#include "support/offscreen_imgui.h"

#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <stdlib.h>

OffscreenImGui::OffscreenImGui(const char *title, int width, int height) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    unsetenv("DISPLAY");
    if (!platform_open(&window_, title, width, height)) return;
    context_ = ImGui::CreateContext();
    // Without an ini file no window layout carries over from one run to the next.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(window_.window, window_.context);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    launcher_theme_default(&theme_);
    ui_set_theme(&theme_);
}

OffscreenImGui::~OffscreenImGui() {
    if (context_) {
        // The back ends go first, while the ImGui context they belong to still exists.
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext(context_);
        ui_set_theme(nullptr);
    }
    platform_close(&window_);
}
