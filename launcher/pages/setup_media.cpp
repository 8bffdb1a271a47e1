// Disc rows, the disc checklist and the ROM and BIOS requests. Everything
// here runs on the launcher thread; file choices go to the media
// identification through the request completions.
#include "launcher/pages/setup_media.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/core/file_requests.h"
#include "launcher/core/game_file_request.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_backend.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/widgets.h"

namespace {

// The word for the medium in titles and messages. A null or empty noun in the model falls back to
// "ROM".
const char *noun(const LauncherModel *m) { return m->media_noun && *m->media_noun ? m->media_noun : "ROM"; }

// Both the flag and a non-empty path are required, so a flag left set with no path does not count
// as a selection.
bool medium_selected(const LauncherModel *m) { return m->media_selected && m->rom_path[0]; }

// Acts on the item submitted just before the call, so it must follow that item directly. The wrap
// position is needed because a tooltip grows with its text: at a 16 px font the lines break at 512
// px.
void tooltip_wrapped(const char *text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(str_or_empty(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// The verdict icon of one disc status: its picture with the aspect kept, or
// a drawn check or cross.
void draw_status_icon(int status, bool selected, float size, const LauncherTheme *theme) {
    // Without a selection the status is ignored, so a leftover verdict cannot show. Any status
    // other than 1, 2 or 3 also gets the neutral picture.
    const LauncherTexture &t = !selected     ? g_launcher_textures.verdict_none
                               : status == 1 ? g_launcher_textures.verdict_ok
                               : status == 2 ? g_launcher_textures.verdict_warn
                               : status == 3 ? g_launcher_textures.verdict_bad
                                             : g_launcher_textures.verdict_none;
    // A texture that did not load, or has no height to divide by, falls through to the drawn icon.
    // A 64x32 picture at size 20 comes out 40 wide and 20 high.
    if (t.id && t.width > 0 && t.height > 0) {
        ImGui::Image((ImTextureID)(intptr_t)t.id, ImVec2(size * t.width / t.height, size));
        return;
    }
    // The drawn fallback has only two shapes, so a verdict with warnings (2) shares the check with
    // a clean one (1), and everything else gets the cross.
    draw_verdict_icon(selected && (status == 1 || status == 2), theme);
}

}  // namespace

// Both counts are taken once at the top, so a disc located by the search below shows up in the
// rows on the next frame. The patterns, description and hint are passed in by the caller and may
// be null.
void draw_setup_disc_rows(LauncherModel *model, const LauncherTheme *theme, const char *const *patterns, int count,
                          const char *description, const char *hint) {
    if (!model || !theme) return;
    const int discs = launcher_get_disc_count(model);
    const int located = launcher_count_present_discs(model);
    ImGui::TextColored(theme_color(located == discs ? theme->ok : theme->warn), "%d of %d located", located, discs);
    ImGui::SameLine();
    ImGui::TextColored(theme_color(theme->text_dim), "- all discs are required.");
    ImGui::SameLine();
    ImGui::TextColored(theme_color(theme->text_dim), "(?)");
    // The hint belongs to the "(?)" text, the last item submitted.
    if (hint && *hint) tooltip_wrapped(hint);

    const ImGuiStyle &style = ImGui::GetStyle();
    // Room for one framed row per disc plus the padding, so the child need not scroll. Three discs
    // at 24 px a row with 8 px padding give 88 px.
    float height = ImGui::GetFrameHeightWithSpacing() * discs + style.WindowPadding.y * 2.0f;
    ImGui::BeginChild("##setup_discs", ImVec2(0.0f, height), false);
    for (int i = 0; i < discs; i++) {
        // Every row has a button labelled "Browse"; the index in the ID stack keeps them apart.
        ImGui::PushID(i);
        const char *label = launcher_get_disc_label(model, i);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(str_or_empty(label));
        ImGui::SameLine(72.0f);
        // Leaves 88 px for the Browse button and one gap. With 400 px available and a spacing of
        // 8, the path gets 304 px; the floor of 40 covers narrow windows.
        float path_width = std::max(40.0f, ImGui::GetContentRegionAvail().x - 88.0f - style.ItemSpacing.x);
        const char *path = launcher_get_disc_path(model, i);
        const char *expected = launcher_get_disc_file_name(model, i);
        // A located disc shows its path cut on the left, so the file name stays readable, with the
        // whole path in the tooltip. Otherwise the row names the expected file, if one is known.
        if (launcher_disc_exists(model, i)) {
            char cut[512];
            ImGui::TextUnformatted(str_or_empty(ellipsize_left(path, path_width, cut, sizeof cut)));
            ImGui::SetItemTooltip("%s", str_or_empty(path));
        } else if (expected && *expected) {
            ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(expected));
            ImGui::SetItemTooltip("Look for a file named:\n%s", str_or_empty(expected));
        } else {
            ImGui::TextUnformatted("(not selected)");
        }
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88.0f);
        if (ImGui::Button("Browse", ImVec2(88.0f, 0.0f))) {
            FileDialogRequest request;
            char title[96];
            std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", label ? label : "");
            request.title = title;
            // A null list or a null entry is skipped, so the request may end up with no patterns.
            for (int p = 0; patterns && p < count; p++)
                if (patterns[p]) request.patterns.push_back(patterns[p]);
            request.description = description ? description : "";
            request.in_wizard = true;
            // The completion can run after this loop has ended, so it holds the model pointer and
            // the disc index by value. The model must outlive the request. A null choice leaves
            // the disc path as it was.
            request.on_done = [model, i](const char *chosen) {
                if (chosen) launcher_set_disc_path(model, i, chosen);
            };
            run_file_dialog(model, std::move(request));
        }
        ImGui::PopID();
    }
    ImGui::EndChild();

    // The search starts from a disc already picked and needs at least one still to find: in a set
    // of three it is offered with one or two located, not with none or all.
    bool enabled = located >= 1 && located < discs;
    if (!enabled) ImGui::BeginDisabled();
    bool clicked = ImGui::Button("Find other discs", ImVec2(150.0f, 28.0f));
    if (!enabled) ImGui::EndDisabled();
    if (located == 0) ImGui::SetItemTooltip("Pick one disc first, then this looks for the rest.");
    if (clicked && enabled) {
        // Either outcome replaces the job status, which the wizard prints below its rows.
        int found = launcher_autolocate_discs(model);
        if (found > 0)
            std::snprintf(model->job_status, sizeof model->job_status, "Located %d more disc image(s).", found);
        else
            std::snprintf(model->job_status, sizeof model->job_status,
                          "No sibling disc images found next to the one you picked -- browse for them.");
    }
}

// Draws from the stored disc identity and checks no files itself. Choosing another disc goes
// through launcher_select_disc; the status line above the chooser was read before that, so it
// follows on the next frame.
void draw_disc_selection_checklist(LauncherModel *model, const LauncherTheme *theme, float width) {
    if (!model || !theme) return;
    const bool selected = medium_selected(model);
    const int status = model->disc_identity.verdict;
    const char *text = "No disc selected";
    LauncherColor colour = theme->text_dim;
    if (selected) {
        static const LauncherColor kRed = {0.945f, 0.322f, 0.322f, 1.0f};
        text = status == 1   ? "Disc verified"
               : status == 2 ? "Disc verified (warnings)"
               : status == 3 ? "Disc verification failed"
                             : "Disc not recognized";
        // Only 1 and 3 have their own colour; warnings and an unrecognised disc share the warning
        // colour.
        colour = status == 1 ? theme->ok : status == 3 ? kRed : theme->warn;
    }
    float icon = ImGui::GetFontSize() * 1.35f;
    float total = icon + 6.0f + ImGui::CalcTextSize(str_or_empty(text)).x;
    float left = ImGui::GetCursorPosX();
    // Centres icon and text as one block. A block of 160 in a width of 400 moves 120 to the right;
    // a block wider than the space stays at the left edge instead of moving off it.
    ImGui::SetCursorPosX(left + std::max(0.0f, (width - total) * 0.5f));
    ImGui::BeginGroup();
    draw_status_icon(status, selected, icon, theme);
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::TextColored(theme_color(colour), "%s", text);
    ImGui::EndGroup();

    const int discs = launcher_get_disc_count(model);
    if (discs >= 2) {
        ImGui::TextColored(theme_color(theme->text_dim), "Disc Selection");
        int current = launcher_get_selected_disc(model);
        // A negative index means that no disc of the set is current, and the closed combo then
        // shows a blank preview.
        const char *preview = current >= 0 ? launcher_get_disc_label(model, current) : "";
        ImGui::SetNextItemWidth(width);
        if (ImGui::BeginCombo("##disc_selection", str_or_empty(preview))) {
            for (int i = 0; i < discs; i++) {
                bool is_current = i == current;
                // Discs may carry equal labels, so the index supplies the unique ID.
                ImGui::PushID(i);
                if (ImGui::Selectable(str_or_empty(launcher_get_disc_label(model, i)), is_current))
                    launcher_select_disc(model, i);
                if (is_current) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }

    const auto &id = model->disc_identity;
    // The Tracks row and the detail text below the table both depend on this: the title must ask
    // for the layout check and a medium must be selected.
    const bool layout = model->check_track_layout && selected;
    float label_w = std::max(96.0f, ImGui::CalcTextSize("ISO header").x + 18.0f);
    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingFixedFit, ImVec2(width, 0.0f))) {
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, label_w);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("mark", ImGuiTableColumnFlags_WidthFixed, 28.0f);
        const char *dash = "—";
        // State 2 is present, 1 is absent but needed, and anything else means the disc needs none.
        // For state 0 the row below is drawn as if nothing were selected, so "N/A" is not marked
        // as a failure.
        const char *sbi = id.sbi_state == 2 ? "OK" : id.sbi_state == 1 ? "Missing" : "N/A";
        draw_check_row("Serial", selected && id.serial[0] ? id.serial : dash, theme, selected, id.serial[0] != 0);
        draw_check_row("Region", selected && id.region[0] ? id.region : dash, theme, selected, id.region[0] != 0);
        draw_check_row("ISO header", selected ? (id.iso_header_ok ? "OK" : "Mismatch") : dash, theme, selected,
                       id.iso_header_ok != 0);
        draw_check_row("SBI File", selected ? sbi : dash, theme, selected && id.sbi_state != 0, id.sbi_state == 2);
        if (layout) {
            char tracks[16];
            std::snprintf(tracks, sizeof tracks, "%d", id.track_count);
            draw_check_row("Tracks", id.track_count > 0 ? tracks : dash, theme, true, id.tracks_ok != 0);
        }
        ImGui::EndTable();
    }
    // The explanation appears only while the track check fails; an accepted layout needs no text.
    if (layout && id.detail_text[0] && !id.tracks_ok) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme->warn));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextUnformatted(str_or_empty(id.detail_text));
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
}

void pick_rom_file(LauncherModel *model) {
    if (!model) return;
    char title[96];
    std::snprintf(title, sizeof title, "Select %s", noun(model));
    // The title's own patterns win only when both the list and a positive count are there;
    // otherwise the console profile supplies them.
    if (model->game_file_patterns && model->game_file_pattern_count > 0) {
        pick_game_file(model, title, model->game_file_patterns, model->game_file_pattern_count,
                       model->game_file_description, false);
        return;
    }
    const SystemProfile *p = model->profile;
    // The count is tied to the pattern pointer, so a profile without patterns passes null with 0
    // and never a count without a list.
    pick_game_file(model, title, p ? p->file_patterns : nullptr, p && p->file_patterns ? p->file_pattern_count : 0,
                   p ? p->file_filter_label : nullptr, false);
}

void pick_bios_file(LauncherModel *model, const char *title, bool in_wizard) {
    if (!model) return;
    FileDialogRequest request;
    request.kind = FILE_DIALOG_OPEN;
    request.title = title && *title ? title : "Select BIOS file";
    if (model->bios_patterns && model->bios_pattern_count > 0) {
        // Null entries are skipped. The built-in pair is not added to the model's list; it stands
        // in only when there is no list.
        for (int i = 0; i < model->bios_pattern_count; i++)
            if (model->bios_patterns[i]) request.patterns.push_back(model->bios_patterns[i]);
        request.description =
            model->bios_description && *model->bios_description ? model->bios_description : "BIOS image";
    } else {
        request.patterns = {"*.bin", "*.rom"};
        request.description = "BIOS image (.bin .rom)";
    }
    request.start_folder = model->settings.BiosPath;
    request.in_wizard = in_wizard;
    // A null path means nothing was chosen and keeps the current BIOS. The model is captured by
    // pointer and has to live until the request is answered.
    request.on_done = [model](const char *path) {
        if (path) launcher_select_bios_file(model, path);
    };
    run_file_dialog(model, std::move(request));
}
