// The footer bar under every launcher page: its top line and, on the
// dashboard, the "Skip launcher on boot" switch with the host's own option
// beside it. The footer writes nothing itself except through the model.
#include <imgui.h>

#include "launcher/core/imgui_compat.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/pages.h"

namespace {

const float kButtonHeight = 46.0f;

ImU32 color_u32(const LauncherColor &c, float alpha_scale) {
    return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

void draw_dashboard_switches(LauncherModel *model, float x0, float button_top) {
    float frame_h = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(x0, button_top + (kButtonHeight - frame_h) * 0.5f));
    bool skip = model->settings.SkipLauncher != 0;
    if (ImGui::Checkbox("Skip launcher on boot", &skip)) launcher_toggle_skip_launcher(model);
    if (model->extra_option_label && model->extra_option_get) {
        ImGui::SameLine(0.0f, 28.0f);
        bool on = model->extra_option_get() != 0;
        if (ImGui::Checkbox(model->extra_option_label, &on) && model->extra_option_set) model->extra_option_set(on ? 1 : 0);
        if (model->extra_option_help && *model->extra_option_help) ImGui::SetItemTooltip("%s", model->extra_option_help);
    }
}

}  // namespace

void draw_launcher_footer(LauncherModel *model, const LauncherTheme *theme, float height) {
    ImVec2 origin = ImGui::GetCursorScreenPos();
    float width = ImGui::GetContentRegionAvail().x;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImU32 left = color_u32(theme->border, 0.2f), right = color_u32(theme->header, 0.7f);
    dl->AddRectFilledMultiColor(origin, ImVec2(origin.x + width, origin.y + 1.5f), left, right, right, left);
    float button_top = origin.y + 1.5f + (height - 1.5f - kButtonHeight) * 0.5f;
    if (model->page == LAUNCHER_PAGE_DASHBOARD) draw_dashboard_switches(model, origin.x, button_top);
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, height));
}
