// One launcher frame: the full-viewport window over the backdrop, the header
// with the brand picture, title and page buttons, the accent rule, the page
// body chosen by the model's page, the footer, and the confirmation dialogs.
// This is the only place where the page number becomes drawing calls; the
// netplay client's pages, rows and dialogs come through its installed table.
#include <imgui.h>

#include <algorithm>
#include <cstdint>

#include "launcher/core/file_browser.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_backend.h"
#include "launcher/core/mod_view.h"
#include "launcher/core/setup_jobs.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/pages.h"
#include "launcher/pages/settings.h"
#include "launcher/pages/setup_wizard.h"
#include "launcher/pages/widgets.h"

namespace {

// Turns the launcher model into ImGui calls and sends clicks back through launcher_ and job_
// functions. draw_launcher_frame runs the parts from top to bottom, each starting where the one
// before left the cursor, which is why draw_header puts the cursor back after placing its
// right-aligned buttons. The page number is read for the body after the header's clicks have been
// handled. Dialogs come last in the same window; the confirmations share begin_confirmation and
// end_confirmation, which tie an ImGui popup to a flag in the model.
const float kHeaderButtonW = 110.0f, kHeaderButtonH = 34.0f, kHeaderGap = 6.0f;
const float kFooterHeight = 92.0f, kMinBodyHeight = 80.0f;

// The scale multiplies the theme colour's own alpha and does not replace it: an alpha of 0.8 with
// a scale of 0.5 gives 0.4.
ImVec4 color(const LauncherColor &c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

// The step through intptr_t lets the cast compile whether ImTextureID is a pointer or an integer
// type, and widens the id to pointer size first.
ImTextureID texture_id(const LauncherTexture &t) { return (ImTextureID)(intptr_t)t.id; }

// Fits a picture into a box keeping its aspect, at the cursor.
void draw_picture_fit(const LauncherTexture &t, float box_w, float box_h) {
    // A picture that is not loaded has no size; leaving here also keeps the divisions below away
    // from zero.
    if (t.width <= 0 || t.height <= 0) return;
    // The smaller ratio wins so that neither side leaves the box: a 400x100 picture in a 240x20
    // box gets min(0.6, 0.2) = 0.2 and is drawn 80x20.
    float k = std::min(box_w / t.width, box_h / t.height);
    ImGui::Image(texture_id(t), ImVec2(t.width * k, t.height * k));
}

void draw_header(LauncherModel *model, const LauncherTheme *theme) {
    const LauncherTexture &brand = g_launcher_textures.brand;
    ImVec2 top = ImGui::GetCursorPos();
    float title_size = ImGui::GetFontSize() * 1.55f;
    // Predicts the height of the title block before it is drawn, to centre the picture against it:
    // with a 16 unit font and spacing 4 this is 24.8 + 4 + 16 = 44.8.
    float block_h = title_size + ImGui::GetStyle().ItemSpacing.y + ImGui::GetFontSize();
    if (brand.width > 0) {
        bool named = model->profile && model->profile->brand_image;
        // A profile's own brand picture is 32 units high with its width capped at 130. A 200x50
        // picture gets a 128x32 box; a 300x50 one would need 192, gets 130, and is then scaled
        // down to about 130x22. Without one the box is 44x33.
        float box_w = named && brand.height > 0 ? std::min(130.0f, 32.0f * brand.width / brand.height) : 44.0f;
        float box_h = named && brand.height > 0 ? 32.0f : 33.0f;
        // Same scale as draw_picture_fit works out, needed here beforehand to know the final
        // height. Keep the two formulas alike or the picture sits off centre.
        float k = std::min(box_w / brand.width, box_h / brand.height);
        ImGui::SetCursorPosY(top.y + (block_h - brand.height * k) * 0.5f);
        draw_picture_fit(brand, box_w, box_h);
        ImGui::SameLine(0.0f, 12.0f);
        // SameLine returns to the picture's line, which was moved down for centring, so the title
        // has to be lifted back to the top.
        ImGui::SetCursorPosY(top.y);
    }
    // The group holds the second line under the title; without it that line would start at the
    // window's left edge, below the picture.
    ImGui::BeginGroup();
    // The font scale belongs to the window and lasts until changed, so it is set back to 1 right
    // after the title.
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(str_or_empty(model->title ? model->title : "(null)"));
    ImGui::SetWindowFontScale(1.0f);
    // The second line is the wordmark picture if there is one, otherwise the system name in dim
    // text, otherwise nothing.
    if (g_launcher_textures.wordmark.width > 0) {
        draw_picture_fit(g_launcher_textures.wordmark, 240.0f, 20.0f);
    } else if (model->system_display_name) {
        ImGui::PushStyleColor(ImGuiCol_Text, color(theme->text_dim));
        ImGui::TextUnformatted(str_or_empty(model->system_display_name));
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    // Remembers the place below the title block; the buttons are positioned freely and must not
    // decide where the accent rule starts.
    ImVec2 after = ImGui::GetCursorPos();

    // Page buttons, right-aligned, 6 units below the top of the title block.
    float right = ImGui::GetWindowContentRegionMax().x;
    if (model->page == LAUNCHER_PAGE_DASHBOARD) {
        bool mods = model->mod_provider != nullptr, assist = model->assist_tools_offered,
             credits = model->credits_text != nullptr;
        // The flags count as 0 or 1, and Settings is always there. With Mods and Credits the count
        // is 3 and the row is 3 * 110 + 2 * 6 = 342 units wide, measured back from the right edge.
        int count = 1 + mods + assist + credits;
        float width = count * kHeaderButtonW + (count - 1) * kHeaderGap;
        ImGui::SetCursorPos(ImVec2(right - width, top.y + 6.0f));
        if (ImGui::Button("Settings", ImVec2(kHeaderButtonW, kHeaderButtonH))) launcher_set_page(model, LAUNCHER_PAGE_SETTINGS);
        if (mods) {
            ImGui::SameLine(0.0f, kHeaderGap);
            // Held in a local so that BeginDisabled and EndDisabled stay paired whatever the click
            // handler between them does to the model.
            bool ready = launcher_media_ready(model) != 0;
            if (!ready) ImGui::BeginDisabled();
            if (ImGui::Button("Mods", ImVec2(kHeaderButtonW, kHeaderButtonH))) launcher_set_page(model, LAUNCHER_PAGE_MODS);
            if (!ready) {
                ImGui::EndDisabled();
                ImGui::SetItemTooltip("Please select a valid game disc first.");
            }
        }
        if (assist) {
            ImGui::SameLine(0.0f, kHeaderGap);
            if (ImGui::Button("Assist Tools", ImVec2(kHeaderButtonW, kHeaderButtonH)))
                launcher_set_page(model, LAUNCHER_PAGE_ASSIST_TOOLS);
        }
        if (credits) {
            ImGui::SameLine(0.0f, kHeaderGap);
            if (ImGui::Button("Credits", ImVec2(kHeaderButtonW, kHeaderButtonH))) launcher_set_page(model, LAUNCHER_PAGE_CREDITS);
        }
    } else if (model->page == LAUNCHER_PAGE_LOBBY) {
        char label[192];
        launcher_lobby_mods_label(model, label, sizeof label);
        ImVec2 size = ImGui::CalcTextSize(str_or_empty(label));
        // The lobby shows a text label and no Back button here. It is centred on the height a
        // button would have: text 16 units high starts 6 + (34 - 16) / 2 = 15 below the top.
        ImGui::SetCursorPos(ImVec2(right - size.x, top.y + 6.0f + (kHeaderButtonH - size.y) * 0.5f));
        ImGui::TextColored(color(theme->accent), "%s", str_or_empty(label));
    } else {
        const LauncherNetplayPages *np = launcher_pages_netplay();
        // The name button's left edge leaves 170 units and one gap before Back: with the right
        // edge at 1000 it starts at 714 and Back at 890.
        if (model->netplay_enabled && (model->page == LAUNCHER_PAGE_NETPLAY || model->page == LAUNCHER_PAGE_NETPLAY_MODE) &&
            np && np->draw_name_button)
            np->draw_name_button(model, right - kHeaderButtonW - kHeaderGap - 170.0f, top.y + 6.0f);
        ImGui::SetCursorPos(ImVec2(right - kHeaderButtonW, top.y + 6.0f));
        if (ImGui::Button("< Back", ImVec2(kHeaderButtonW, kHeaderButtonH))) {
            // Back follows a fixed tree, not the pages visited: the lobby browser and the sign-in
            // page go up to the mode page, and the mode page and the others go to the dashboard.
            int from = model->page;
            launcher_set_page(model, from == LAUNCHER_PAGE_NETPLAY || from == LAUNCHER_PAGE_SIGNIN
                                         ? LAUNCHER_PAGE_NETPLAY_MODE
                                         : LAUNCHER_PAGE_DASHBOARD);
        }
    }
    ImGui::SetCursorPos(after);
}

void draw_accent_rule(const LauncherTheme *theme) {
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    ImVec2 p = ImGui::GetCursorScreenPos();
    float w = ImGui::GetContentRegionAvail().x;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // Soft shadow under the left half: the accent at half opacity, 3 layers.
    draw_soft_shadow(dl, p, ImVec2(p.x + w * 0.5f, p.y + 2.0f), 0.0f, ImGui::GetColorU32(color(theme->accent, 0.5f)),
                     1.0f, 3);
    ImU32 left = ImGui::GetColorU32(color(theme->accent, 0.9f)), right = ImGui::GetColorU32(color(theme->accent, 0.15f));
    // Corner colours run clockwise from the upper left, so this order makes the line fade from
    // left to right with no vertical change.
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2.0f), left, right, right, left);
    // Draw list calls do not move the cursor, so this empty item reserves the room the line takes
    // up.
    ImGui::Dummy(ImVec2(w, 2.0f));
    // ImGui adds its item spacing after each item; subtracting it here keeps the gap near 12
    // units, for example a 4 unit item when the spacing is 8.
    ImGui::Dummy(ImVec2(0.0f, 12.0f - ImGui::GetStyle().ItemSpacing.y));
}

void draw_credits_page(LauncherModel *model, const LauncherTheme *theme) {
    // Kept in one constant because the begin and end calls both take the flags and have to agree.
    const int flags = ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY;
    ImGui::BeginChildCompat("credits_page", ImVec2(0.0f, 0.0f), flags);
    draw_section_header("CREDITS");
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(
        str_or_empty(model->credits_text ? model->credits_text : "Credits have not been supplied for this title."));
    ImGui::PopTextWrapPos();
    ImGui::EndChildCompat("credits_page", flags);
}

// A netplay page's drawing slot, or null when the client or the slot is
// not installed.
using PageSlot = void (*)(LauncherModel *, const LauncherTheme *);
PageSlot netplay_page(int page) {
    const LauncherNetplayPages *np = launcher_pages_netplay();
    if (!np) return nullptr;
    switch (page) {
    case LAUNCHER_PAGE_NETPLAY: return np->draw_lobby_browser;
    case LAUNCHER_PAGE_LOBBY: return np->draw_lobby_room;
    case LAUNCHER_PAGE_NETPLAY_MODE: return np->draw_mode_page;
    case LAUNCHER_PAGE_SIGNIN: return np->draw_signin_page;
    default: return nullptr;
    }
}

void draw_body(LauncherModel *model, const LauncherTheme *theme, float logical_width) {
    switch (model->page) {
    case LAUNCHER_PAGE_DASHBOARD: draw_dashboard(model, theme, logical_width); break;
    case LAUNCHER_PAGE_SETTINGS: draw_settings_page(model, theme); break;
    case LAUNCHER_PAGE_CONTROLLER: draw_controller_config_panel(model, theme); break;
    case LAUNCHER_PAGE_MODS: draw_mods_page(model, theme); break;
    case LAUNCHER_PAGE_ASSIST_TOOLS: draw_assist_tools_page(model, theme); break;
    case LAUNCHER_PAGE_CREDITS: draw_credits_page(model, theme); break;
    default:
        // A page number without a drawing slot leaves the body empty; the header and footer are
        // still drawn.
        if (PageSlot draw = netplay_page(model->page)) draw(model, theme);
        break;
    }
}

// Opens the popup while the flag is set, centred on its first frame; the
// caller draws the body between begin and end.
bool begin_confirmation(const char *title, bool open) {
    // The title is also the popup's ID, so the same string must reach IsPopupOpen, OpenPopup and
    // BeginPopupModal. Opening only when closed keeps the Appearing condition below to the first
    // frame.
    if (open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!open) return false;
    ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // A true result obliges the caller to finish with end_confirmation; after false it must not be
    // called, because EndPopup is only valid for a popup that was begun.
    return ImGui::BeginPopupModal(str_or_empty(title), nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// Callers pass the model's flag read again after their buttons, so a click that clears it closes
// the popup in that same frame. Closing has to come before EndPopup, since it acts on the popup
// being built.
void end_confirmation(bool still_open) {
    if (!still_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_skip_launcher_dialog(LauncherModel *model) {
    const char *title = "Skip the launcher on boot?";
    if (!begin_confirmation(title, model->skip_launcher_prompt)) return;
    // The wrap position is measured from the window's left edge, so the cursor's X is added to get
    // a text column 460 units wide.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    ImGui::TextUnformatted("The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or "
                           "set \"SkipLauncher = 0\" in config.ini to bring it back.");
    ImGui::PopTextWrapPos();
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) launcher_cancel_skip_launcher(model);
    ImGui::SameLine();
    if (ImGui::Button("Skip on Boot", ImVec2(140.0f, 0.0f))) launcher_confirm_skip_launcher(model);
    end_confirmation(model->skip_launcher_prompt);
}

void draw_restore_defaults_dialog(LauncherModel *model) {
    const char *title = "Restore default settings?";
    if (!begin_confirmation(title, model->restore_defaults_prompt)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    ImGui::TextUnformatted("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and "
                           "save states are not changed.");
    ImGui::PopTextWrapPos();
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) launcher_cancel_restore_defaults(model);
    ImGui::SameLine();
    const char *confirm = "Restore Defaults";
    if (ImGui::Button(confirm, ImVec2(button_width(confirm, 150.0f), 0.0f))) launcher_restore_default_settings(model);
    end_confirmation(model->restore_defaults_prompt);
}

// A null colour keeps the current text colour; push and pop test the same pointer, so the style
// stack stays balanced.
void draw_wrapped_460(const LauncherColor *colour, const char *text) {
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, color(*colour));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    ImGui::TextUnformatted(str_or_empty(text));
    ImGui::PopTextWrapPos();
    if (colour) ImGui::PopStyleColor();
}

void draw_pgo_dialog(LauncherModel *model, const LauncherTheme *theme) {
    const char *title = "Optimize FMV Playback?";
    if (!begin_confirmation(title, model->pgo_confirm_open)) return;
    draw_wrapped_460(nullptr, "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video "
                              "window open — do not close or interact with it), then rebuild the game with those "
                              "profiles. Existing generated C is reused; the setup wizard is not run.");
    draw_wrapped_460(&theme->warn, "Expect several minutes. Keep this launcher open until training finishes, then the "
                                   "optimized binary relaunches.");
    draw_wrapped_460(&theme->text_dim, "Each peer may run this independently for rollback netplay. Digests must still "
                                       "match.");
    // Neither button closes the popup itself. Both act on the model, and end_confirmation then
    // looks at the flag.
    if (ImGui::Button("Start training", ImVec2(160.0f, 32.0f))) job_start_pgo_optimize(model);
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100.0f, 32.0f))) launcher_pgo_confirm_close(model);
    end_confirmation(model->pgo_confirm_open);
}

void draw_fmv_timing_dialog(LauncherModel *model, const LauncherTheme *theme) {
    const char *title = "Apply FMV Timing Opt?";
    if (!begin_confirmation(title, model->fmv_confirm_open)) return;
    draw_wrapped_460(nullptr, "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), "
                              "then rebuilds. It does not disable load-delay and does not run PGO training.");
    draw_wrapped_460(&theme->warn, "Expect a few minutes for generate + rebuild. The launcher will relaunch the new "
                                   "binary when done.");
    draw_wrapped_460(&theme->text_dim, "Both peers need the same load_charge_batch setting for matching rollback "
                                       "digests.");
    if (ImGui::Button("Generate & rebuild", ImVec2(180.0f, 32.0f))) job_start_fmv_timing(model);
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100.0f, 32.0f))) launcher_fmv_timing_confirm_close(model);
    end_confirmation(model->fmv_confirm_open);
}

// The built-in file browser as its own modal while a request waits.
void draw_builtin_picker(LauncherModel *model, const LauncherTheme *theme) {
    const char *id = "##builtin_picker_modal";
    // Nothing is drawn without a pending request, or while the browser belongs to the setup
    // wizard, so that it does not appear twice.
    if (!browser_armed() || browser_in_wizard()) return;
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720.0f, 0.0f), ImGuiCond_Appearing);
    if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar)) {
        draw_file_browser(model, theme, true);
        ImGui::EndPopup();
    }
}

}  // namespace

// Needs a live ImGui frame and non-null model and theme; the netplay table and its slots may be
// null. The logical width matters only to the dashboard.
void draw_launcher_frame(LauncherModel *model, const LauncherTheme *theme, float logical_width, float logical_height) {
    ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    draw_theme_backdrop(vp->Pos.x, vp->Pos.y, vp->Size.x, vp->Size.y);
    // The backdrop is painted before this window begins, so the window's own background must be
    // transparent to let it show.
    ImGui::SetNextWindowBgAlpha(0.0f);
    // NoBringToFrontOnFocus stops a click on this full-size window from raising it over other
    // windows. Scrolling is off here, so long pages have to scroll inside the body child.
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);

    const LauncherNetplayPages *np = launcher_pages_netplay();
    // Runs before the header and body read the model, so that a change it makes already counts in
    // this frame.
    if (np && np->lobby_guard) np->lobby_guard(model);
    draw_header(model, theme);
    draw_accent_rule(theme);

    // The body takes what the footer leaves: 600 units available give 508. With 150 available the
    // result would be 58, so the minimum of 80 applies and the footer is pushed down instead.
    float body_h = std::max(kMinBodyHeight, ImGui::GetContentRegionAvail().y - kFooterHeight);
    // Stays pushed while the page is drawn, so child windows inside the page are transparent too
    // unless they set their own colour.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("body", ImVec2(0.0f, body_h), false);
    draw_body(model, theme, logical_width);
    ImGui::EndChild();
    ImGui::PopStyleColor();

    draw_launcher_footer(model, theme, kFooterHeight);

    // Dialogs are submitted after EndChild, so their popup IDs belong to the main window and do
    // not depend on which page is shown.
    draw_setup_wizard(model, theme);
    draw_bios_switch_prompt(model, theme);
    draw_bios_not_ready_prompt(model, theme);
    draw_pgo_dialog(model, theme);
    draw_fmv_timing_dialog(model, theme);
    draw_builtin_picker(model, theme);
    draw_skip_launcher_dialog(model);
    if (np && np->draw_dialogs) np->draw_dialogs(model, theme);
    draw_restore_defaults_dialog(model);
    ImGui::End();
    (void)logical_height;
}
