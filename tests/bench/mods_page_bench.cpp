// One Mods page frame with 100 features (four options on the selected one)
// in a headless ImGui context, against the 60.0988 Hz frame it must fit in:
// the "frame_share" counter is the part of a frame it takes (aim: < 0.10).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher/core/launcher_model.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/pages.h"
#include "mods/mod_provider.h"

namespace {

// Times the launcher's Mods page, fed by a stub provider whose callbacks answer from g_mods and
// computed option values. The feature list, ImGui context, font atlas, theme and model are set up
// before the clock starts, so only building and rendering frames is measured.
const double kFrameSeconds = 1.0 / 60.0988;

struct BenchMods {
    std::vector<ModFeatureInfo> features;
};
// Global because the callbacks ignore their void pointer; it must be filled before the page is
// drawn.
BenchMods g_mods;

int count(void *) { return (int)g_mods.features.size(); }
int get(void *, int i, ModFeatureInfo *out) {
    if (i < 0 || i >= (int)g_mods.features.size()) return 0;
    *out = g_mods.features[i];
    return 1;
}
// The feature is ignored, so each one offers the same four options: index 0 is "true" with type 0,
// 1 and 2 are "10" and "20" with type 2, and 3 is "30" with type 3.
int option_get(void *, const char *, const char *, int i, ModOptionInfo *out) {
    if (i < 0 || i >= 4) return 0;
    std::snprintf(out->id, sizeof out->id, "o%d", i);
    std::snprintf(out->label, sizeof out->label, "Option %d", i);
    std::snprintf(out->value, sizeof out->value, i == 0 ? "true" : "%d", i * 10);
    out->type = i == 0 ? 0 : i == 3 ? 3 : 2;
    out->max = 100;
    out->step = 5;
    return 1;
}
// This and set_option report success but store nothing, so the data stays the same from frame to
// frame.
int enable(void *, const char *, const char *, int) { return 1; }
int set_option(void *, const char *, const char *, const char *, const char *) { return 1; }

void BM_ModsPageFrame(benchmark::State &state) {
    g_mods.features.assign(100, ModFeatureInfo{});
    for (int i = 0; i < 100; i++) {
        ModFeatureInfo &f = g_mods.features[i];
        // Ten features share a package and groups repeat every seven: feature 37 lands in pkg3 and
        // Group 2, disabled since 37 % 3 is 1.
        std::snprintf(f.package_id, sizeof f.package_id, "pkg%d", i / 10);
        std::snprintf(f.feature_id, sizeof f.feature_id, "feature%d", i);
        std::snprintf(f.feature_name, sizeof f.feature_name, "Feature number %d", i);
        std::snprintf(f.group, sizeof f.group, "Group %d", i % 7);
        std::snprintf(f.version, sizeof f.version, "1.%d.0", i);
        std::snprintf(f.description, sizeof f.description, "A feature that changes part %d of the game.", i);
        f.enabled = i % 3 == 0;
        f.option_count = 4;
        f.maturity = i % 11 == 0;
    }
    ModProvider provider{};
    provider.feature_count = count;
    provider.feature_get = get;
    provider.feature_option_get = option_get;
    provider.feature_enable = enable;
    provider.feature_set_option = set_option;
    provider.package_extension = ".snesmod";

    ImGuiContext *context = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    // A null name keeps ImGui from loading or saving window settings on disk.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 880);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char *pixels;
    int w, h;
    // Called to build the font atlas, which no rendering backend does here; the returned pixels
    // are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    LauncherTheme theme;
    launcher_theme_default(&theme);
    ui_set_theme(&theme);
    LauncherDescriptor d{};
    d.system_display_name = "SUPER NINTENDO";
    d.mod_provider = &provider;
    // Being static, the model outlives a call, and the library may run this function several
    // times, so it is initialised again each time.
    static LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    model.page = LAUNCHER_PAGE_MODS;

    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
        draw_mods_page(&model, &theme);
        ImGui::End();
        // Render ends the frame and produces the draw data; nothing is sent to a GPU, so that cost
        // is not counted.
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Wall time per iteration over the frame period of about 16.64 ms: 1.664 ms a frame gives
    // 0.10.
    state.counters["frame_share"] = seconds / (double)state.iterations() / kFrameSeconds;
    // The theme is a local, so it is unset before it goes out of scope.
    ui_set_theme(nullptr);
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_ModsPageFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
