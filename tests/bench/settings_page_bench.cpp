// Cost of one launcher frame of the settings page with 200 shader presets
// on disk (the preset folder is walked on every frame the row shows), as a
// share of one console frame (1 / 60.0988 s); the aim is under 10%. The
// presets go to a folder of their own under the benchmark's assets/shaders
// and are removed afterwards.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "launcher/core/launcher_model.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/pages.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.098811862;

void BM_SettingsFrame(benchmark::State &state) {
    namespace fs = std::filesystem;
    fs::path presets = fs::path(ui_resolve_asset_path("assets/shaders")) / "bench_presets";
    fs::create_directories(presets);
    for (int i = 0; i < 200; i++) {
        char name[64];
        std::snprintf(name, sizeof name, "family-%02d/preset_%03d.glslp", i / 20, i);
        fs::create_directories((presets / name).parent_path());
        std::ofstream(presets / name) << "shaders = 0\n";
    }

    ImGuiContext *context = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 880);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char *pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    LauncherTheme theme;
    launcher_theme_default(&theme);
    ui_set_theme(&theme);

    LauncherDescriptor d{};
    d.system_display_name = "SUPER NINTENDO";
    d.renderer_row = d.vsync_row = d.frame_blend_row = d.run_ahead_row = d.shader_presets_offered = 1;
    d.rewind_offered = d.msu1_offered = 1;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &d, nullptr);
    std::snprintf(model->settings.Shader, sizeof model->settings.Shader, "%s",
                  "assets/shaders/bench_presets/family-09/preset_199.glslp");

    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("launcher", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
        draw_settings_page(model.get(), &theme);
        ImGui::End();
        ImGui::Render();
    }
    state.counters["frame_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds / 100.0,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ui_set_theme(nullptr);
    ImGui::DestroyContext(context);
    std::error_code ec;
    fs::remove_all(presets, ec);
}
BENCHMARK(BM_SettingsFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
