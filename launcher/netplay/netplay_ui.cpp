// The netplay pages' shared drawing helpers.
#include "launcher/netplay/netplay_ui.h"

#include <imgui.h>

#include "launcher/pages/widgets.h"

void text_colored(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(c));
    ImGui::TextUnformatted(str_or_empty(text));
    ImGui::PopStyleColor();
}

bool begin_centered_modal(const char *text, bool open, float width) {
    // The title names the popup: the same text (encoded) for every call.
    const char *title = str_or_empty(text);
    if (open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!open) {
        // A modal whose flag was cleared from outside (a provider state, a
        // page change) is closed here: left open, it would go on blocking
        // every other window without being drawn.
        if (ImGui::IsPopupOpen(title) && ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        return false;
    }
    ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
    return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void end_modal(bool still_open) {
    if (!still_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
