// The panel registry and the dashboard page: the profile's dashboard ids
// resolve through launcher_panels, and the dashboard lays the game,
// controllers, accessory, identity and save panels out in one column below
// 820 logical units and in two columns from there.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/core/emoji_field.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/player_input.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/controllers_card.h"
#include "launcher/pages/pages.h"
#include "launcher/pages/panels.h"
#include "launcher/pages/widgets.h"

// Finds panels by id in a constant table and arranges those the profile lists and whose visibility
// test passes. Each frame draw_dashboard first stores the height it has to share, then turns each
// id into a draw function or null, and then picks one of four layouts. The three globals carry
// layout facts to panels whose common draw signature has no room for them, so they must be set
// before the panel that reads them is drawn.
float dashboard_height = 0.0f;
// True only in the two-column layout without a save panel, where the game card takes the full
// column height. draw_dashboard sets it before each draw of the game panel.
bool game_card_fill = false;
// Raised only around the save panel's draw call in the layout for three or more players.
bool save_grid_compact = false;

// The row with the null id ends the search in find_panel and has to stay last. A null visibility
// test means the panel shows whenever the profile lists it.
const LauncherPanel launcher_panels[] = {
    {"game", 0, 0, nullptr, draw_game_panel},
    {"controller", 0, 1, nullptr, draw_controller_panel},
    {"identity", 0, 1, identity_panel_visible, draw_identity_panel},
    {"save", 0, 2, save_panel_visible, draw_save_panel},
    {"tpak", 0, 1, tpak_panel_visible, draw_tpak_panel},
    {"video", 1, 0, nullptr, draw_video_panel},
    {"audio", 1, 1, nullptr, draw_audio_panel},
    {"input", 1, 1, input_panel_visible, draw_input_panel},
    {"system", 1, 1, system_panel_visible, draw_system_panel},
    {"solar", 1, 1, solar_panel_visible, draw_solar_panel},
    {"hotkeys", 1, 2, nullptr, draw_hotkeys_panel},
    {"controller_config", 2, 2, nullptr, draw_controller_config_panel},
    {nullptr, 0, 0, nullptr, nullptr},
};

// A panel must pass two gates: its id is in the null-terminated list, and its own test accepts the
// model. So "tpak" gives null when the profile leaves it out, and also when it is listed but no
// slot has a card. A null list or an id without a table row gives null too.
const LauncherPanel *find_panel(const char *const *ids, const char *id, const LauncherModel *model) {
    if (!ids || !id) return nullptr;
    bool listed = false;
    for (const char *const *p = ids; *p; p++)
        if (!std::strcmp(*p, id)) listed = true;
    if (!listed) return nullptr;
    for (const LauncherPanel *row = launcher_panels; row->id; row++)
        if (!std::strcmp(row->id, id)) return !row->visible || row->visible(model) ? row : nullptr;
    return nullptr;
}

int identity_panel_visible(const LauncherModel *model) { return model && model->identity_offered; }

// Kind 2 shows the panel outright, kind 1 only while a battery save is offered, and any other kind
// hides it.
int save_panel_visible(const LauncherModel *model) {
    if (!model || !model->profile) return 0;
    if (model->profile->save_kind == 2) return 1;
    return model->profile->save_kind == 1 && model->battery_save_offered;
}

// One slot whose accessory takes a card is enough; the search stops there.
int tpak_panel_visible(const LauncherModel *model) {
    if (!model || !model->accessory_panel_mode) return 0;
    int slots = launcher_get_pak_slot_count(model);
    for (int i = 0; i < slots; i++)
        if (accessory_kind_of_slot(model, i)->card) return 1;
    return 0;
}

int input_panel_visible(const LauncherModel *model) {
    return launcher_has_multitap(model) || launcher_has_multitap_analog(model) ||
           (model && model->virtual_stylus_offered);
}

// A BIOS file is asked for only when the system uses one and no
// replacement BIOS serves.
int system_panel_visible(const LauncherModel *model) {
    return model && model->system_uses_bios && !model->bios_replacement_in_use;
}

int solar_panel_visible(const LauncherModel *model) { return model && model->solar_offered; }

// Fits draw_game_card, which has a third argument, to the signature the table needs.
void draw_game_panel(LauncherModel *model, const LauncherTheme *theme) { draw_game_card(model, theme, game_card_fill); }

void draw_identity_panel(LauncherModel *model, const LauncherTheme *theme) {
    const int flags = ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY;
    ImGui::BeginChildCompat("identity", ImVec2(0.0f, 0.0f), flags);
    draw_section_header("ONLINE");
    ImGui::TextUnformatted("Player name");
    // A negative width is measured back from the right edge, so the field stretches with the
    // panel.
    ImGui::SetNextItemWidth(-1.0f);
    emoji_input_text("##identity_name", "console default", model->settings.OnlineName,
                     sizeof model->settings.OnlineName);
    ImGui::SetItemTooltip("The name other players see online (the console nickname). Leave empty for the default.");
    if (model->identity_note && *model->identity_note) {
        // ImGui adds ItemSpacing.y after the dummy, so taking it off here makes the two together 4
        // units, as long as the spacing is no larger than that.
        ImGui::Dummy(ImVec2(0.0f, 4.0f - ImGui::GetStyle().ItemSpacing.y));
        ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->text_dim));
        ImGui::TextWrapped("%s", str_or_empty(model->identity_note));
        ImGui::PopStyleColor();
    }
    ImGui::EndChildCompat("identity", flags);
}

namespace {

typedef void (*PanelDraw)(LauncherModel *, const LauncherTheme *);

// Null stands for "not listed" and "hidden" alike, and also for a model without a profile, so
// callers test the result before they call it.
PanelDraw dashboard_panel(const LauncherModel *model, const char *id) {
    const LauncherPanel *row = find_panel(model->profile ? model->profile->dashboard_panels : nullptr, id, model);
    return row ? row->draw : nullptr;
}

// A column child with a transparent background.
void begin_column(const char *id, ImVec2 size, int child_flags, ImGuiWindowFlags window_flags = 0) {
    // Stays pushed while the column's contents are drawn; end_column pops it, so every
    // begin_column needs its end_column before any return.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChildCompat(id, size, child_flags, window_flags);
}

void end_column(const char *id, int child_flags) {
    ImGui::EndChildCompat(id, child_flags);
    ImGui::PopStyleColor();
}

// The gap belongs to the panel: a null panel adds neither, so hidden panels leave no double gaps.
void gap_then(PanelDraw draw, LauncherModel *model, const LauncherTheme *theme, float gap) {
    if (!draw) return;
    ImGui::Dummy(ImVec2(0.0f, gap));
    draw(model, theme);
}

}  // namespace

void draw_dashboard(LauncherModel *model, const LauncherTheme *theme, float width) {
    // Must be set before any panel is drawn, because the game card works out its cover height from
    // it.
    dashboard_height = ImGui::GetWindowHeight();
    // Why setup cannot run, above the panels; they share what is left.
    if (model->setup_missing_text) {
        // The cursor's travel is the height of the wrapped text with its spacing. If it moves from
        // 10 to 54, a height of 700 becomes 656.
        float top = ImGui::GetCursorPosY();
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(theme_color(theme->warn), "%s", str_or_empty(model->setup_missing_text));
        ImGui::PopTextWrapPos();
        dashboard_height -= ImGui::GetCursorPosY() - top;
    }
    PanelDraw game = dashboard_panel(model, "game"), controllers = dashboard_panel(model, "controller"),
              save = dashboard_panel(model, "save"), tpak = dashboard_panel(model, "tpak"),
              identity = dashboard_panel(model, "identity");
    const float gap = theme->gap;

    if (width < 820.0f) {
        game_card_fill = false;
        // Spacing goes only between panels that are drawn: if the game panel is null, the
        // controllers start at the top with no space above them.
        bool first = true;
        for (PanelDraw draw : {game, controllers, tpak, identity, save}) {
            if (!draw) continue;
            if (!first) ImGui::Spacing();
            first = false;
            draw(model, theme);
        }
        return;
    }

    // Without a save panel both columns have a height of 0, which takes all that is left, and the
    // game card fills its column.
    if (!save) {
        if (game) {
            game_card_fill = true;
            begin_column("dash_l", ImVec2(400.0f, 0.0f), ImGuiChildFlags_None);
            game(model, theme);
            end_column("dash_l", ImGuiChildFlags_None);
            if (!controllers) return;
            // Reached only when a right column follows, so no later item is pulled up beside the
            // left one.
            ImGui::SameLine(0.0f, gap);
        }
        if (!controllers) return;
        begin_column("dash_r", ImVec2(0.0f, 0.0f), ImGuiChildFlags_None);
        controllers(model, theme);
        gap_then(tpak, model, theme, gap);
        gap_then(identity, model, theme, gap);
        end_column("dash_r", ImGuiChildFlags_None);
        return;
    }

    int players = launcher_active_player_count(model);
    float avail_h = ImGui::GetContentRegionAvail().y;
    if (game) {
        game_card_fill = false;
        begin_column("dash_l", ImVec2(400.0f, 0.0f), ImGuiChildFlags_AutoResizeY);
        game(model, theme);
        end_column("dash_l", ImGuiChildFlags_AutoResizeY);
        if (!controllers) return;
        ImGui::SameLine(0.0f, gap);
    }
    if (!controllers) return;
    // Up to two players the right column grows with its contents; from three on its height is
    // fixed and the controllers get a child of their own.
    if (players < 3) {
        begin_column("dash_r", ImVec2(0.0f, 0.0f), ImGuiChildFlags_AutoResizeY);
        controllers(model, theme);
        gap_then(tpak, model, theme, gap);
        gap_then(identity, model, theme, gap);
        gap_then(save, model, theme, gap);
        end_column("dash_r", ImGuiChildFlags_AutoResizeY);
        return;
    }
    begin_column("dash_r", ImVec2(0.0f, std::max(80.0f, avail_h)), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
    // Keeps 300 units and one gap for the panels below. With 760 units inside and a gap of 12 the
    // controllers get 448; with 350 the result of 38 is raised to 100.
    float ctrl_h = std::max(100.0f, ImGui::GetContentRegionAvail().y - 300.0f - gap);
    begin_column("dash_ctrl", ImVec2(0.0f, ctrl_h), ImGuiChildFlags_None);
    controllers(model, theme);
    end_column("dash_ctrl", ImGuiChildFlags_None);
    gap_then(tpak, model, theme, gap);
    gap_then(identity, model, theme, gap);
    ImGui::Dummy(ImVec2(0.0f, gap));
    // save cannot be null here, since the layout without it has already returned. The flag is
    // dropped right after the call so that the other layouts keep the normal grid.
    save_grid_compact = true;
    save(model, theme);
    save_grid_compact = false;
    end_column("dash_r", ImGuiChildFlags_None);
}
