// The footer bar under every launcher page: its top line; on the dashboard
// the "Skip launcher on boot" switch with the host's own option, on the
// settings page "Restore Defaults"; and on the game pages PLAY (RESUME over
// a paused game) with the reason it is not yet possible, beside QUIT GAME or
// NETPLAY. The footer writes nothing itself except through the model.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>

#include "launcher/core/bios_flow.h"
#include "launcher/core/gamepad_slots.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launch_prep.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/pages.h"
#include "launcher/pages/widgets.h"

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
        if (ImGui::Checkbox(str_or_empty(model->extra_option_label), &on) && model->extra_option_set)
            model->extra_option_set(on ? 1 : 0);
        if (model->extra_option_help && *model->extra_option_help)
            ImGui::SetItemTooltip("%s", str_or_empty(model->extra_option_help));
    }
}

}  // namespace

int launcher_play_disabled_reason(LauncherModel *model, char *out, size_t size) {
    const char *noun = model->media_noun ? model->media_noun : "ROM";
    bool sized = model->media_selected && std::strcmp(model->media_size_text, "--") != 0;
    bool disc = model->profile && model->profile->disc_media;
    if (model->bios_file_name && launcher_bios_missing(model)) {
        std::snprintf(out, size, "Select the %s first", model->bios_file_name);
    } else if (model->system_uses_bios && !model->bios_verified) {
        std::snprintf(out, size, "%s", "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    } else if (!sized) {
        std::snprintf(out, size, "Select a valid %s first", noun);
    } else if (disc && (model->disc_identity.verdict == 0 || model->disc_identity.verdict == 3)) {
        std::snprintf(out, size, "Select a verified %s first", noun);
    } else if (model->job_busy) {
        std::snprintf(out, size, "%s", "Wait for the current setup job to finish");
    } else if (model->media_message[0]) {
        char status[64];
        launcher_rom_status_text(model, status, sizeof status);
        std::snprintf(out, size, "%s\n%s", status, model->media_message);
        return 1;
    } else {
        std::snprintf(out, size, "Select a valid %s first", noun);
    }
    return 0;
}

namespace {

// Why PLAY is disabled: one line, or the status and the verdict detail
// wrapped at 32 font sizes.
void play_disabled_tooltip(LauncherModel *model) {
    char reason[1200];
    if (!launcher_play_disabled_reason(model, reason, sizeof reason)) {
        ImGui::SetTooltip("%s", str_or_empty(reason));
        return;
    }
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(str_or_empty(reason));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// The focus shortcut: a fresh press of the pad's right face button or
// Start (on any of the launcher's pads), or of Backspace, while nothing
// takes text, no item is active and no popup is open.
bool focus_shortcut_pressed() {
    static uint32_t previous_buttons = 0;
    const LauncherGamepadInfo *pads = nullptr;
    uint32_t buttons = 0;
    for (int i = 0, n = launcher_gamepads_connected(&pads); i < n; i++)
        buttons |= launcher_gamepad_button_mask(pads[i].id);
    const uint32_t wanted = (1u << SDL_CONTROLLER_BUTTON_B) | (1u << SDL_CONTROLLER_BUTTON_START);
    bool fresh_pad = (buttons & wanted & ~previous_buttons) != 0;
    previous_buttons = buttons;
    if (ImGui::GetIO().WantTextInput || ImGui::IsAnyItemActive() ||
        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return false;
    return fresh_pad || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false);
}

// Gives keyboard focus to the item just drawn, with its focus ring shown.
void focus_last_item() {
    ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
    ImGuiContext &g = *GImGui;
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
}

void draw_play_row(LauncherModel *model, const LauncherTheme *, float x0, float width, float button_top) {
    bool focus = focus_shortcut_pressed();
    float left = x0 + width - 210.0f;
    if (model->launched_in_game) {
        ImGui::SetCursorScreenPos(ImVec2(left - 182.0f, button_top));
        if (ImGui::Button("QUIT GAME", ImVec2(170.0f, kButtonHeight))) model->requested_action = LAUNCHER_ACTION_QUIT;
        if (focus) {
            focus_last_item();
            focus = false;
        }
    } else if (model->netplay_enabled && model->page <= LAUNCHER_PAGE_CONTROLLER) {
        ImGui::SetCursorScreenPos(ImVec2(left - 182.0f, button_top));
        if (ImGui::Button("NETPLAY", ImVec2(170.0f, kButtonHeight))) launcher_set_page(model, LAUNCHER_PAGE_NETPLAY_MODE);
        if (focus) {
            focus_last_item();
            focus = false;
        }
    }
    if (model->page == LAUNCHER_PAGE_NETPLAY_MODE) return;

    bool enabled = launcher_can_start(model) || launcher_play_needs_bios_prepare(model);
    ImGui::SetCursorScreenPos(ImVec2(left, button_top));
    bool clicked = draw_card_button("##play", model->launched_in_game ? "RESUME" : "PLAY",
                                    ImVec2(210.0f, kButtonHeight), enabled, true);
    ImGui::SetItemDefaultFocus();
    if (focus) focus_last_item();
    if (!enabled) {
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) play_disabled_tooltip(model);
        return;
    }
    if (!clicked) return;
    if (launcher_play_needs_bios_prepare(model)) {
        launcher_bios_prompt_open(model);
        return;
    }
    if (launcher_prepare_patched_rom(model))
        start_launch_preparation(model);
    else
        launcher_set_page(model, LAUNCHER_PAGE_MODS);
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
    if (model->page == LAUNCHER_PAGE_SETTINGS && launcher_has_default_settings(model)) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x, button_top + 6.0f));
        const char *label = "Restore Defaults";
        if (ImGui::Button(label, ImVec2(button_width(label, 150.0f), 34.0f))) launcher_request_restore_defaults(model);
    }
    // The lobby browser and the lobby room have rows of their own, drawn by
    // the netplay client when it is installed.
    const LauncherNetplayPages *np = launcher_pages_netplay();
    if (model->page == LAUNCHER_PAGE_NETPLAY) {
        if (np && np->draw_browser_footer) np->draw_browser_footer(model, theme, origin.x, width, button_top);
    } else if (model->page == LAUNCHER_PAGE_LOBBY) {
        if (np && np->draw_room_footer) np->draw_room_footer(model, theme, origin.x, button_top, kButtonHeight, width);
    } else {
        draw_play_row(model, theme, origin.x, width, button_top);
    }
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, height));
}
