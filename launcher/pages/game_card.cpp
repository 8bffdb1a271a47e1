// The dashboard's game card: the selected file's status line, its facts
// (region and file name) and the buttons that choose the file, with the
// built-in browser's button when the desktop picker failed or is missing.
#include <imgui.h>

#include <cstdio>

#include "launcher/core/file_browser.h"
#include "launcher/core/game_file_request.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/game_card_parts.h"
#include "launcher/pages/panels.h"
#include "launcher/pages/widgets.h"
#include "platform/file_dialogs.h"

namespace {

// Draws the card from top to bottom as cover, status, facts, file buttons and notices, all read
// afresh from the model each frame. The cover, status and notices come from game_card_parts.cpp.
// The cover comes first and is sized from fixed allowances for what follows, so a change to the
// height of the facts or buttons here also calls for a change in game_card_cover_height. A file
// choice leaves through the desktop picker or the built-in one.
ImVec4 color(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

const char *noun(const LauncherModel *model) { return model->media_noun ? model->media_noun : "ROM"; }

void draw_facts(LauncherModel *model, const LauncherTheme *theme) {
    // When BeginTable returns false nothing may be added, and EndTable must not be called.
    if (!ImGui::BeginTable("meta", 2)) return;
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    // A model without a profile counts as a cartridge system.
    bool cartridge = !(model->profile && model->profile->disc_media);
    if (cartridge && model->subtitle && *model->subtitle) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextColored(color(theme->text_dim), "Region");
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(str_or_empty(model->subtitle));
    }
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(color(theme->text_dim), "File");
    ImGui::TableSetColumnIndex(1);
    // A long name loses its start, as the paths do, and keeps the region
    // and the extension at its end.
    char shown[sizeof model->media_name + 8];
    // The width is that of the value column, so this has to come after the switch to column 1.
    // "(none)" appears unless a file is selected and its name is not empty.
    ellipsize_left(model->media_selected && model->media_name[0] ? model->media_name : "(none)",
                   ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    ImGui::TextUnformatted(str_or_empty(shown));
    ImGui::EndTable();
}

// The game file patterns: the host's when it gives any, else the profile's,
// else none.
void game_patterns(const LauncherModel *model, const char *const **patterns, int *count, const char **label) {
    // The host's set is taken whole, its label included, even if that label is null. A host list
    // with a count of 0 falls through to the profile.
    if (model->game_file_patterns && model->game_file_pattern_count >= 1) {
        *patterns = model->game_file_patterns;
        *count = model->game_file_pattern_count;
        *label = model->game_file_description;
        return;
    }
    // All three outputs are written on this path as well, which lets the caller pass uninitialised
    // variables.
    const SystemProfile *p = model->profile;
    *patterns = p ? p->file_patterns : nullptr;
    *count = p && p->file_patterns ? p->file_pattern_count : 0;
    *label = p ? p->file_filter_label : nullptr;
}

void draw_file_choice(LauncherModel *model, const LauncherTheme *theme) {
    // Both conditions are needed: a locked selection can still be changed until the game has been
    // launched.
    if (model->selection_locked && model->launched_in_game) {
        ImGui::BeginDisabled();
        ImGui::TextWrapped("This disc was chosen before the game started. To change it, quit and start again.");
        ImGui::EndDisabled();
        return;
    }
    const char *const *patterns;
    int count;
    const char *label;
    game_patterns(model, &patterns, &count, &label);
    int discs = launcher_get_disc_count(model);
    int selected = launcher_get_selected_disc(model);
    int number = selected >= 0 ? launcher_get_disc_number(model, selected) : 0;
    // A host that resolves SBI files takes them in the same request.
    const char *sbi = model->sbi_resolve_cb ? " / SBI" : "";
    char button[48], title[64];
    // The number appears only when there are several discs and one is selected. With three discs,
    // the second selected, the noun "ROM" and an SBI callback, the button reads "Browse For ROM 2
    // / SBI" and the title "Select ROM 2".
    if (discs >= 2 && number >= 1) {
        std::snprintf(button, sizeof button, "%s %s %d%s", "Browse For", noun(model), number, sbi);
        std::snprintf(title, sizeof title, "Select %s %d", noun(model), number);
    } else {
        std::snprintf(button, sizeof button, "%s %s%s", "Browse For", noun(model), sbi);
        std::snprintf(title, sizeof title, "Select %s%s", noun(model), sbi);
    }
    if (ImGui::Button(str_or_empty(button), ImVec2(-1.0f, 34.0f)))
        pick_game_file(model, title, patterns, count, label, false);

    bool available = platform_dialog_available() != 0;
    // A picker that has failed brings up the built-in button even if a desktop dialog is reported
    // as available.
    if (!native_picker_failed && available) return;
    ImGui::TextColored(color(theme->text_dim), "%s",
                       native_picker_failed ? "The desktop file picker could not run."
                                            : "No desktop file picker (zenity/kdialog) found.");
    char builtin[64];
    std::snprintf(builtin, sizeof builtin, "%s %s (built-in)", "Browse For", noun(model));
    if (ImGui::Button(str_or_empty(builtin), ImVec2(-1.0f, 28.0f))) {
        char plain_title[64];
        std::snprintf(plain_title, sizeof plain_title, "Select %s", noun(model));
        FileDialogRequest request;
        build_game_file_request(&request, model, plain_title, patterns, count, label, false);
        // Captures the model pointer and none of this function's locals, so the model must outlive
        // the request. A null path leaves the selection as it was.
        request.on_done = [model](const char *path) {
            if (path) launcher_select_media_file(model, path);
        };
        open_builtin_picker(model, std::move(request));
    }
}

}  // namespace

// With fill the card takes the height its column has left; otherwise it grows with its contents.
// The same flags go to the begin and end calls.
void draw_game_card(LauncherModel *model, const LauncherTheme *theme, bool fill) {
    const int flags = fill ? ImGuiChildFlags_Border : (ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
    ImGui::BeginChildCompat("game", ImVec2(0.0f, 0.0f), flags);
    // Read inside the child, so the card's own padding is already taken off.
    float card_width = ImGui::GetContentRegionAvail().x;
    draw_game_card_cover(model, card_width);
    draw_game_card_status(model, theme, card_width);
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    draw_facts(model, theme);
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    draw_file_choice(model, theme);
    draw_game_card_notices(model, theme, card_width);
    ImGui::EndChildCompat("game", flags);
}
