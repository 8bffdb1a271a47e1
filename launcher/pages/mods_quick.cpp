// Quick Mods (the short list of features marked for the dashboard) and the
// ROM patch block at the top of the Mods page. Switching goes through the
// same operation as the features tab; the patch itself belongs to the
// media operations.
#include "launcher/pages/mods_pages.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "launcher/core/file_requests.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_media.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/mods_internal.h"
#include "launcher/pages/widgets.h"

// Draws two Dear ImGui blocks that are rebuilt from the model and the provider each frame and keep
// no state of their own. The quick list copies the matching features out of the provider, sorts
// the copies, then draws one check box row for each and passes a change to
// mods_set_feature_enabled. The patch block shows the patch fields of the model and hands
// toggling, choosing and clearing to the launcher_* calls.
void draw_quick_mods(LauncherModel *model, const LauncherTheme *theme) {
    draw_section_header("Quick Mods");
    const ModProvider *p = model ? model->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    (void)theme;  // the list uses the default text colours
    std::vector<ModFeatureEntry> entries;
    int n = p->feature_count(p->context);
    ModFeatureEntry entry;
    for (int i = 0; i < n; i++) {
        // The same record is reused for each index, so it is zeroed to keep fields of the previous
        // feature from leaking into this one.
        std::memset(&entry, 0, sizeof entry);
        entry.index = i;
        if (!p->feature_get(p->context, i, &entry.info)) continue;
        mods_terminate_feature(&entry.info);
        if (entry.info.quick_mods && mods_feature_editable(model, &entry.info)) entries.push_back(entry);
    }
    // A stable sort leaves features that compare equal in provider order, so rows do not swap
    // places between frames.
    std::stable_sort(entries.begin(), entries.end(), mod_feature_less);

    bool ready = launcher_media_ready(model) != 0;
    if (!ready) ImGui::BeginDisabled();
    ImGui::BeginChild("##quick_mod_list", ImVec2(0.0f, 0.0f), false);
    for (const ModFeatureEntry &e : entries) {
        const ModFeatureInfo &f = e.info;
        // Each row's check box has the same "##enabled" label; the two pushed ids tell the rows
        // apart and need the two pops below.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.feature_id);
        bool on = f.enabled != 0;
        bool changed = ImGui::Checkbox("##enabled", &on);
        bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
        ImGui::SameLine();
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(str_or_empty(f.feature_name));
        ImGui::PopTextWrapPos();
        // IsItemHovered refers to the last item, now the name, so the check box's result had to be
        // saved before the text was drawn.
        hovered = hovered || ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
        // The name is part of the check box's target.
        if (ready && !changed && ImGui::IsItemClicked()) {
            on = !on;
            changed = true;
        }
        // The loop walks copies, so switching a feature here cannot disturb it.
        if (changed) mods_set_feature_enabled(model, &f, on);
        if (hovered) {
            if (f.needs_attention)
                ImGui::SetTooltip("%s", str_or_empty(f.status));
            else if (model->status_text[0])
                ImGui::SetTooltip("%s", str_or_empty(model->status_text));
        }
        ImGui::PopID();
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (!ready) ImGui::EndDisabled();
}

void draw_rom_patch_block(LauncherModel *model, const LauncherTheme *theme) {
    if (!model || !model->rom_patch_offered) return;
    const LauncherTheme &t = mods_theme(theme);
    ImGui::BeginChild("##rom_patch", ImVec2(0.0f, 170.0f), true);
    draw_section_header("ROM PATCH");
    float start_x = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
    bool on = model->settings.PatchEnabled != 0;
    if (ImGui::Checkbox("Enable ROM patch", &on)) launcher_toggle_patch(model);
    // Right-aligns both buttons: with start_x 8 and avail 400, Browse starts at 235 and ends at
    // 330, and after the gap of 8 Clear runs from 338 to 408, the right edge.
    ImGui::SameLine(start_x + avail - 95.0f - 70.0f - 8.0f);
    if (ImGui::Button("Browse...", ImVec2(95.0f, 28.0f)))
        request_open_file(model, "Select ROM patch", {"*.ips", "*.ips32", "*.bps"}, "ROM patches",
                          [model](const char *path) {
                              // A null path keeps the current patch. The lambda holds only the
                              // model's pointer, so the model must still exist when it runs.
                              if (path) launcher_set_patch_path(model, path);
                          });
    ImGui::SameLine(0.0f, 8.0f);
    // Read once, so that BeginDisabled and EndDisabled stay paired even if Clear changes the path
    // between them.
    bool has_path = model->settings.PatchPath[0] != 0;
    if (!has_path) ImGui::BeginDisabled();
    if (ImGui::Button("Clear", ImVec2(70.0f, 28.0f))) launcher_reset_patch(model);
    if (!has_path) ImGui::EndDisabled();
    char shown[384];
    ellipsize_left(has_path ? model->settings.PatchPath : "No patch selected", ImGui::GetContentRegionAvail().x, shown,
                   sizeof shown);
    mods_text(t.text_dim, shown);
    if (has_path && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", str_or_empty(model->settings.PatchPath));
    if (model->patch_note && *model->patch_note) mods_text_wrapped(t.text, model->patch_note);
    if (model->patch_status_text[0]) mods_text(t.accent, model->patch_status_text);
    ImGui::EndChild();
}
