// Game card pieces: the cover takes the height the rest of the card leaves
// (none below 96 units rather than a tiny picture), the verdict line with its
// icon and "Copy details" (the disc checklist on disc consoles), and the
// notices that block or change a launch.
#include "launcher/pages/game_card_parts.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "launcher/core/file_requests.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_backend.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/cover_gallery.h"
#include "launcher/pages/panels.h"
#include "launcher/pages/save_panel.h"
#include "launcher/pages/setup_media.h"
#include "launcher/pages/widgets.h"
#include "platform/file_dialogs.h"

namespace {

// The BIOS file the system names; null for a system without one or with a
// replacement BIOS.
const char *bios_name(const LauncherModel *model) { return model->bios_file_name; }

// What a running setup job is doing, shown because PLAY waits for it.
const char *setup_job_note(const LauncherModel *model) {
    // A busy job without status text gives null. The height sum and the notice both use this test,
    // so they agree on whether the line exists.
    return model->job_busy && model->job_status[0] ? model->job_status : nullptr;
}

// Either file name is enough. The cover height and the notices share this test.
bool password_offered(const LauncherModel *model) {
    return (model->password_text_file && *model->password_text_file) || (model->password_file && *model->password_file);
}

bool disc_profile(const LauncherModel *model) { return model->profile && model->profile->disc_media; }

// The height the text takes once wrapped at the given width.
float wrapped_height(const char *text, float width) {
    return ImGui::CalcTextSize(str_or_empty(text), nullptr, false, width).y;
}

}  // namespace

// Adds up what the rest of the card will need and gives the cover the remainder. Each condition
// here mirrors one in the code that draws the row, so the two must change together or the card
// overflows or leaves a hole. The result can fall below zero; draw_game_card_cover deals with
// that.
float game_card_cover_height(LauncherModel *model, float card_width) {
    // The base allowance for the parts that are there in any case; the lines below add the
    // optional ones.
    float sum = disc_profile(model) ? 372.0f : 198.0f;
    if (launcher_get_disc_count(model) >= 2) sum += 62.0f;
    if (model->battery_save_offered) sum += 96.0f;
    if (password_offered(model)) sum += 96.0f;
    if (bios_name(model) && launcher_bios_missing(model)) sum += 110.0f;
    if (model->msu1_prompt) sum += 198.0f;
    // Room for the message and the built-in browser button, under the same condition as in
    // draw_file_choice.
    if (native_picker_failed || !platform_dialog_available()) sum += 84.0f;
    // Measured instead of assumed, because the note's length decides how many lines it wraps to.
    if (const char *note = setup_job_note(model))
        sum += wrapped_height(note, card_width) + ImGui::GetStyle().ItemSpacing.y;
    // Only cartridge systems print this message here; disc systems show the checklist instead. The
    // extra 40 units go with the "Copy details" button and the gaps.
    if (!disc_profile(model) && model->media_message[0])
        sum += wrapped_height(model->media_message, card_width) + 40.0f;
    float padding = ImGui::GetStyle().WindowPadding.y;
    // With a height of 700, padding of 12 and a plain cartridge card, 700 - 24 - 198 = 478 is cut
    // to 368. A battery save and an MSU-1 offer raise the sum to 492 and leave 184.
    // dashboard_height must already hold this frame's value.
    return std::min(368.0f, dashboard_height - 2 * padding - sum);
}

void draw_game_card_cover(LauncherModel *model, float card_width) {
    float height = game_card_cover_height(model, card_width);
    // Returns before the gap below as well, so without a cover the status line moves to the top of
    // the card. Negative heights end here too.
    if (height < 96.0f) return;
    if (disc_profile(model))
        draw_cover_gallery(model, height, card_width);
    else
        draw_framed_image_fit(g_launcher_textures.box_art, height, card_width);
    ImGui::Dummy(ImVec2(0.0f, 10.0f - ImGui::GetStyle().ItemSpacing.y));
}

void draw_game_card_status(LauncherModel *model, const LauncherTheme *theme, float card_width) {
    // The checklist replaces the whole status part, verdict line and copy button included.
    if (disc_profile(model)) {
        draw_disc_selection_checklist(model, theme, card_width);
        return;
    }
    char status[64];
    launcher_rom_status_text(model, status, sizeof status);
    bool verified = launcher_rom_verified(model) != 0;
    // Counts the icon as one font size wide, and its 6 units must match the SameLine below, or the
    // line sits off centre.
    float group_w = ImGui::GetFontSize() + 6.0f + ImGui::CalcTextSize(str_or_empty(status)).x;
    float avail = ImGui::GetContentRegionAvail().x;
    // With 376 units available, a font size of 16 and text 120 wide, the group is 142 wide and
    // moves right by 117. A group wider than the card starts at the left edge.
    if (avail > group_w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - group_w) * 0.5f);
    draw_verdict_icon(verified, theme);
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::TextColored(theme_color(verified ? theme->ok : theme->warn), "%s", status);
    if (model->media_message[0]) {
        ImGui::Dummy(ImVec2(0.0f, 4.0f - ImGui::GetStyle().ItemSpacing.y));
        // The wrap position is an x coordinate in the window, not a width, hence the cursor
        // position added to it.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + card_width);
        ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(model->media_message));
        ImGui::PopTextWrapPos();
        if (ImGui::SmallButton("Copy details")) {
            char details[2048];
            launcher_rom_details_text(model, details, sizeof details);
            ImGui::SetClipboardText(details);
        }
        ImGui::SetItemTooltip("Copy this file's checksums and the required ROM");
    }
}

// The notices do not depend on each other, and several can show at once. Each has its allowance in
// game_card_cover_height, so a new or taller one needs its height added there.
void draw_game_card_notices(LauncherModel *model, const LauncherTheme *theme, float card_width) {
    const char *bios = bios_name(model);
    if (bios && launcher_bios_missing(model)) {
        ImGui::Dummy(ImVec2(0.0f, 10.0f - ImGui::GetStyle().ItemSpacing.y));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + card_width);
        ImGui::TextColored(theme_color(theme->warn), "%s %s", str_or_empty(bios), "required");
        if (model->bios_status_text[0])
            ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(model->bios_status_text));
        ImGui::TextColored(theme_color(theme->text_dim), "%s", "Select it in Settings > System.");
        ImGui::PopTextWrapPos();
    }
    if (const char *note = setup_job_note(model)) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(theme_color(theme->warn), "%s", str_or_empty(note));
        ImGui::PopTextWrapPos();
    }
    if (model->msu1_prompt) {
        ImGui::Dummy(ImVec2(0.0f, 10.0f - ImGui::GetStyle().ItemSpacing.y));
        // This colour and the next stay pushed until the PopStyleColor(2) after the child ends;
        // the count there must match the pushes here.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, theme_color(theme->card_hover));
        ImGui::PushStyleColor(ImGuiCol_Border, theme_color(theme->warn));
        const int flags = ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY;
        // With this flag the mouse wheel over the block goes on to the parent window, so the block
        // does not stop the page from scrolling.
        ImGui::BeginChildCompat("msu1_patch_block", ImVec2(0.0f, 0.0f), flags, ImGuiWindowFlags_NoScrollWithMouse);
        ImGui::TextColored(theme_color(theme->warn), "%s", "MSU-1 patch available");
        ImGui::PushTextWrapPos(0.0f);
        // A null or empty offer from the host gives the built-in wording.
        const char *offer = model->msu1_offer_text && *model->msu1_offer_text
                                ? model->msu1_offer_text
                                : "An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is "
                                  "never modified)?";
        ImGui::TextColored(theme_color(theme->text_dim), "%s", str_or_empty(offer));
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0.0f, 8.0f - ImGui::GetStyle().ItemSpacing.y));
        if (ImGui::Button("Patch ROM", ImVec2(-1.0f, 32.0f))) launcher_write_msu1_rom(model);
        ImGui::Dummy(ImVec2(0.0f, theme->gap_tiny - ImGui::GetStyle().ItemSpacing.y));
        if (ImGui::Button("Skip (Play Unpatched)", ImVec2(-1.0f, 32.0f))) launcher_dismiss_msu1_prompt(model);
        ImGui::EndChildCompat("msu1_patch_block", flags);
        ImGui::PopStyleColor(2);
    }
    // One separator serves both kinds of row, so it is drawn when either is offered.
    if (model->battery_save_offered || password_offered(model)) {
        ImGui::Dummy(ImVec2(0.0f, 8.0f - ImGui::GetStyle().ItemSpacing.y));
        ImGui::PushStyleColor(ImGuiCol_Separator, theme_color(theme->border));
        ImGui::Separator();
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y));
        draw_battery_save_rows(model, theme);
    }
}

// Lays out one line of label, shortened path and button, with the status and the Clear button
// below it.
void draw_bios_autofind_row(LauncherModel *model, const LauncherTheme *theme) {
    if (!model || !theme) return;
    const char *bios = bios_name(model);
    // The row's start and full width are read before anything is drawn, since the button's place
    // is worked out from them later.
    float row_x = ImGui::GetCursorPosX();
    float avail = ImGui::GetContentRegionAvail().x;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_color(theme->text_dim), "%s", "BIOS");
    ImGui::SameLine(0.0f, theme->gap);
    char state[192];
    // What is left after the label, less the 120-unit button and a small gap, but at least 50 so
    // that some of the path shows.
    float fit = std::max(50.0f, ImGui::GetContentRegionAvail().x - 120.0f - theme->gap_small);
    bool has_path = model->settings.BiosPath[0] != 0;
    // A stored path is shown whether or not it was verified; "Found automatically" needs a
    // verified BIOS and no stored path.
    const char *text = has_path               ? model->settings.BiosPath
                       : model->bios_verified ? "Found automatically"
                                              : "Not selected";
    ellipsize_left(text, fit, state, sizeof state);
    ImGui::TextColored(theme_color(has_path ? theme->text : theme->text_dim), "%s", str_or_empty(state));
    // Places the button by its x position so that it ends at the right edge: a row starting at 12
    // with 500 units puts it at 392, and it ends at 512.
    ImGui::SameLine(row_x + avail - 120.0f);
    if (ImGui::Button("Select BIOS...", ImVec2(120.0f, 34.0f))) {
        char title[96];
        if (bios) std::snprintf(title, sizeof title, "Select %s", bios);
        // The title is filled only when the system names a BIOS file; otherwise null is passed and
        // the buffer is never read.
        pick_bios_file(model, bios ? title : nullptr, false);
    }
    ImGui::PushTextWrapPos(0.0f);
    // A verified BIOS that is also marked as rejected still gets the warning colour.
    bool good = model->bios_verified && !model->bios_rejected;
    if (model->bios_status_text[0])
        ImGui::TextColored(theme_color(good ? theme->ok : theme->warn), "%s", str_or_empty(model->bios_status_text));
    else
        ImGui::TextColored(theme_color(good ? theme->ok : theme->warn), "%s %s", bios ? str_or_empty(bios) : "BIOS",
                           model->bios_verified ? "OK" : "required");
    ImGui::PopTextWrapPos();
    // Uses the value read earlier in this call, so a path stored by the button above brings up
    // Clear from the next frame on.
    if (has_path) {
        if (ImGui::Button("Clear", ImVec2(0.0f, 34.0f))) launcher_select_bios_file(model, "");
        ImGui::SetItemTooltip("Forget this file and look for %s automatically (beside the game, then in bios/).",
                              bios ? bios : "BIOS");
    }
}
