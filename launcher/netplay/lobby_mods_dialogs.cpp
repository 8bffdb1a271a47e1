// The lobby's mods: the "Lobby Mods" dialog (the host picks features from
// the mod provider; guests see the host's plan and fetch what they lack),
// the "Mod files needed" modal that asks for files from the player's own
// games, the download icon button, and the plan read from the provider.
// Ids and names in the plan come from peers: they are only drawn and
// looked up in the local catalogue, never used as a path, format or id.
#include "launcher/netplay/lobby_panels.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/core/file_browser.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/mod_view.h"
#include "launcher/core/ui_support.h"
#include "launcher/netplay/netplay.h"
#include "launcher/netplay/netplay_ui.h"
#include "launcher/pages/widgets.h"

void lobby_mods_reset_for_test();

namespace {

// "Mod files needed": the key of the needed slots last seen and whether
// the modal is up.
struct ModFilesState {
    // One "package/feature/slot;" piece for each needed slot, kept between frames so that
    // draw_lobby_mod_files_modal can tell a new need from one already seen.
    std::string key;
    bool open = false;
} g_mod_files;

const char *const kLobbyMods = "Lobby Mods";
const char *const kModFiles = "Mod files needed";

// Ends text that came from a provider hook, whatever the hook wrote. The size is deduced from the
// array, so a plain pointer does not compile. A full 4-byte field holding "abcd" becomes "abc".
template <size_t N>
void terminate(char (&text)[N]) {
    text[N - 1] = 0;
}

// The entry is zeroed first, so fields the provider leaves alone read as empty or 0. A false
// return means the index gave nothing and the caller skips it. Callers check get_mod_plan
// beforehand. A text field added to LobbyModEntry needs its own terminate here.
bool read_plan_entry(const NetplayProvider *np, int index, LobbyModEntry *e) {
    std::memset(e, 0, sizeof *e);
    if (!np->get_mod_plan(np->context, index, e)) return false;
    terminate(e->package_id);
    terminate(e->version);
    terminate(e->name);
    terminate(e->status_text);
    terminate(e->host_runs);
    terminate(e->needed_slots);
    return true;
}

void terminate_feature(ModFeatureInfo *f) {
    terminate(f->feature_id);
    terminate(f->package_id);
    terminate(f->version);
    terminate(f->package_name);
    terminate(f->feature_name);
    terminate(f->status);
}

void set_status(LauncherModel *model, const char *text) {
    std::snprintf(model->status_text, sizeof model->status_text, "%s", text);
}

// format must be a literal from this file with a single %s. The name is passed as an argument, and
// set_status copies the finished line through "%s", so percent signs in a peer's mod name are
// never interpreted.
void set_mod_status(LauncherModel *model, const char *format, const char *name) {
    char line[sizeof model->status_text];
    std::snprintf(line, sizeof line, format, name);
    set_status(model, line);
}

void text_wrapped(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(c));
    ImGui::TextWrapped("%s", str_or_empty(text));
    ImGui::PopStyleColor();
}

// A centred modal with a close box. It stays open while `show`; the close
// box clears *flag. A popup still open when it should not show is closed
// here, so a stale modal never blocks the page.
bool begin_closable_modal(const char *text, bool show, uint8_t *flag) {
    const char *title = str_or_empty(text);
    bool popup_open = ImGui::IsPopupOpen(title);
    if (!show && !popup_open) return false;
    // Opened once, on the first frame it should show; after that ImGui keeps it open. The title
    // doubles as the popup id, so the open test and the modal must use the same string.
    if (show && !popup_open) ImGui::OpenPopup(title);
    ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    bool keep = true;
    // A click on the close box clears keep and makes this return false, with the popup already
    // ended by ImGui. That is why *flag is cleared here and EndPopup is not called.
    if (!ImGui::BeginPopupModal(title, &keep, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!keep) *flag = 0;
        return false;
    }
    // CloseCurrentPopup works only inside the popup, so a stale one is begun, closed and ended in
    // the same frame.
    if (!show) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    // Popped by end_closable_modal, so each true return must be matched by one call to it.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.0f);
    return true;
}

// The counterpart of a true begin_closable_modal. Passing false closes the popup in the same
// frame, which has to happen before EndPopup.
void end_closable_modal(bool still_open) {
    ImGui::PopTextWrapPos();
    if (!still_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// --- Host: the features everyone runs ---

void switch_feature(LauncherModel *model, const NetplayProvider *np, const ModFeatureInfo &f, bool on) {
    const ModProvider *p = model->mod_provider;
    // A missing hook is treated like a refused switch: the error is shown, and neither the lobby
    // notice nor the file request below is sent.
    if (!p->feature_enable || !p->feature_enable(p->context, f.package_id, f.feature_id, on ? 1 : 0)) {
        set_mod_error_text(model);
        return;
    }
    if (np && np->lobby_mods_changed) np->lobby_mods_changed(np->context);
    if (on) {
        std::string package = f.package_id, feature = f.feature_id;
        // Files are asked for only when a feature is turned on; turning one off needs none.
        request_missing_mod_files(model, package.c_str(), feature.c_str(), 0);
    }
}

void draw_feature_options(LauncherModel *model, const ModFeatureInfo &f) {
    const ModProvider *p = model->mod_provider;
    if (!p->feature_option_get) return;
    ImGui::Indent(24.0f);
    for (int i = 0; i < f.option_count; i++) {
        ModOptionInfo option;
        std::memset(&option, 0, sizeof option);
        // An option the provider cannot deliver is skipped, and the later ones are still drawn.
        if (!p->feature_option_get(p->context, f.package_id, f.feature_id, i, &option)) continue;
        terminate(option.id);
        terminate(option.label);
        terminate(option.description);
        terminate(option.group);
        terminate(option.value);
        terminate(option.default_value);
        edit_mod_option(model, &f, &option);
    }
    ImGui::Unindent(24.0f);
}

// Reads the feature list anew on each draw and keeps no copy. model->mod_provider must not be
// null, which draw_lobby_mods_dialog checks before calling.
void draw_host_features(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np) {
    text_wrapped(theme->text_dim, "Everyone in this lobby runs the mods you pick here.");
    const ModProvider *p = model->mod_provider;
    ModProviderView view;
    mod_provider_view(model, &view);
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520.0f, 300.0f), true);
    // Both hooks are needed to list anything; if either is missing the count is 0 and the loop is
    // skipped.
    int n = p->feature_count && p->feature_get ? p->feature_count(p->context) : 0;
    int listed = 0;
    for (int i = 0; i < n; i++) {
        ModFeatureInfo f;
        std::memset(&f, 0, sizeof f);
        if (!p->feature_get(p->context, i, &f)) continue;
        terminate_feature(&f);
        ModFeatureView fv;
        std::memset(&fv, 0, sizeof fv);
        fv.enabled = f.enabled;
        fv.restricted = f.restricted;
        // Entries that cannot be edited are left out before listed is raised, so the message for
        // an empty list also appears when features exist but none passed this test.
        if (!mods_entry_editable(&view, &fv)) continue;
        listed++;
        ImGui::PushID(i);
        bool on = f.enabled != 0;
        // on is a local copy of the provider's state. If the switch fails, the next frame reads
        // the old state again and the tick goes back by itself.
        if (ImGui::Checkbox("##en", &on)) switch_feature(model, np, f, on);
        if (f.needs_attention) {
            ImGui::SameLine();
            text_colored(theme->warn, "!");
            // Has to follow the "!" directly, since the tooltip attaches to the last item.
            if (f.status[0]) ImGui::SetItemTooltip("%s", str_or_empty(f.status));
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(str_or_empty(f.feature_name));
        if (f.package_name[0] || f.version[0]) {
            char package[200];
            // The id stands in for an empty package name: id "pack" with version "1.2" gives
            // "(pack 1.2)".
            std::snprintf(package, sizeof package, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                          f.version);
            ImGui::SameLine();
            text_colored(theme->text_dim, package);
        }
        // Uses on rather than f.enabled, so the options appear or vanish in the same frame as the
        // click.
        if (on && f.option_count > 0) draw_feature_options(model, f);
        ImGui::Separator();
        ImGui::PopID();
    }
    if (!listed)
        ImGui::TextUnformatted(mods_count_applicable(&view) > 0 ? "No mods enabled \xE2\x80\x94 vanilla match."
                                                                : "No mod features installed.");
    ImGui::EndChild();
}

// --- Guests: the host's plan ---

void start_download(LauncherModel *model, const NetplayProvider *np, int index, const char *name) {
    // A missing hook counts as -1 and ends in the general failure message. 0 means started and
    // clears the old status; -2 means another download is still running.
    int r = np->download_mod ? np->download_mod(np->context, index) : -1;
    if (r == 0)
        model->status_text[0] = 0;
    else if (r == -2)
        set_mod_status(model, "Already downloading \xE2\x80\x94 let it finish, then get %s.", name);
    else
        set_mod_status(model, "Could not start the download for %s.", name);
}

// index must be the entry's position in the provider's plan, not the position on screen, because
// the state query and the download both pass it back.
void draw_plan_row(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np, int index,
                   const LobbyModEntry &e, bool downloadable) {
    ImGui::PushID(index);
    if (e.installed)
        text_colored(theme->ok, "OK");
    else
        text_colored(theme->warn, "--");
    ImGui::SameLine();
    ImGui::TextUnformatted(str_or_empty(e.name));
    int state = np->mod_download_state ? np->mod_download_state(np->context, index) : -1;
    // A failed download outranks the provider's own status text, and "not installed" is the
    // fallback when that text is empty.
    const char *status = state == -2        ? "download failed"
                         : e.status_text[0] ? e.status_text
                         : !e.installed     ? "not installed"
                                            : "";
    char details[256];
    // The dash appears only when there is a status. Version "1.2" of an installed, built-in mod
    // with no status gives "1.2  [built-in]".
    std::snprintf(details, sizeof details, "%s%s%s%s", e.version, status[0] ? "  \xE2\x80\x94 " : "", status,
                  e.built_in ? "  [built-in]" : "");
    if (details[0]) {
        ImGui::SameLine();
        text_colored(theme->text_dim, details);
    }
    float size = ImGui::GetFontSize() + 4.0f;
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - size);
    // 0 to 99 is a running download, drawn as a square bar in place of the button; 45 fills it to
    // 0.45. Values outside that range, including -1 and -2, bring the button back, so a failed
    // download can be started again.
    if (state >= 0 && state <= 99) {
        ImGui::ProgressBar((float)state / 100.0f, ImVec2(size, size), "");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Downloading\xE2\x80\xA6 %d%%", state);
    } else {
        char tip[320];
        if (!downloadable)
            std::snprintf(tip, sizeof tip, "%s %s cannot be downloaded from the host in this build", e.name, e.version);
        else if (e.installed)
            std::snprintf(tip, sizeof tip,
                          "Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is not "
                          "working)",
                          e.name, e.version);
        else
            std::snprintf(tip, sizeof tip, "Download %s %s from the host", e.name, e.version);
        // With downloadable false, the button just shows its tooltip and cannot return true, so
        // start_download is not reached.
        if (download_icon_button("##get", size, downloadable, theme, tip)) start_download(model, np, index, e.name);
    }
    ImGui::Indent(24.0f);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    // One line is drawn for each newline-separated part. For "a\nb", the first pass has len 1 and
    // moves on by 2, the second moves by 1 onto the terminator. Without the extra step over the
    // newline, the loop would stay on it forever. Long parts are cut to fit the buffer, but the
    // pointer still advances by their full length.
    const char *line = e.host_runs;
    while (*line) {
        const char *end = std::strchr(line, '\n');
        int len = end ? (int)(end - line) : (int)std::strlen(line);
        char text[220];
        std::snprintf(text, sizeof text, "host runs: %.*s", len, line);
        ImGui::TextUnformatted(str_or_empty(text));
        line += len + (end ? 1 : 0);
    }
    ImGui::PopTextWrapPos();
    ImGui::Unindent(24.0f);
    ImGui::Separator();
    ImGui::PopID();
}

// The provider may be null or lack hooks; the defaults then mean an empty plan, nothing missing,
// no download running and downloads supported. The missing count comes from the provider, not from
// the rows drawn.
void draw_guest_plan(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np) {
    text_wrapped(theme->text_dim, "The host picks this lobby's mods. You will run this set when the match starts.");
    int n = np && np->mod_plan_count && np->get_mod_plan ? np->mod_plan_count(np->context) : 0;
    int missing = np && np->missing_mod_count ? np->missing_mod_count(np->context) : 0;
    int progress = np && np->mod_download_progress ? np->mod_download_progress(np->context) : -1;
    bool downloadable = !np || !np->mod_download_supported || np->mod_download_supported(np->context);
    ModProviderView view;
    mod_provider_view(model, &view);
    bool other_image = false;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(520.0f, 260.0f), true);
    for (int i = 0; i < n; i++) {
        LobbyModEntry e;
        if (!read_plan_entry(np, i, &e)) continue;
        // Looked up before the filter below and only for mods that are not installed. It merely
        // adds a warning further down; the rows are unaffected.
        if (!e.installed && std::strstr(e.status_text, "image")) other_image = true;
        // An installed package that is not usable here gets no row. One that is not installed is
        // listed regardless, so it can be fetched.
        if (e.installed && !mods_package_usable(&view, e.package_id)) continue;
        draw_plan_row(model, theme, np, i, e, downloadable);
    }
    // Tests the size of the plan, not the rows drawn: a plan whose rows were all filtered out does
    // not claim a vanilla match.
    if (n <= 0) ImGui::TextUnformatted("The host has not enabled any mods \xE2\x80\x94 vanilla match.");
    ImGui::EndChild();

    char line[400];
    // missing can be above 0 only if there is a provider, so this branch uses np without testing
    // it again; its optional hooks are still tested.
    if (missing > 0) {
        std::snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.", missing);
        text_wrapped(theme->warn, line);
        if (other_image)
            text_wrapped(theme->warn,
                         "One or more mods target a different dump of this game than yours. Downloading "
                         "will not help \xE2\x80\x94 the host and you need the same disc image.");
        if (downloadable) {
            std::snprintf(line, sizeof line,
                          "Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                          "fetches just that one. Downloading runs the host's code on your machine \xE2\x80\x94 only "
                          "accept mods from a host you trust.",
                          missing);
            text_wrapped(theme->text_dim, line);
            // Progress outside 0 to 99 means no batch is running, so the start button is offered;
            // otherwise the bar and Cancel take its place.
            if (progress < 0 || progress > 99) {
                if (ImGui::Button(missing > 1 ? "Download All" : "Download", ImVec2(200.0f, 0.0f))) {
                    if (!np->download_all_mods || np->download_all_mods(np->context) != 0)
                        set_status(model,
                                   "The download did not start. Leave and re-join to be offered these mods, "
                                   "or install them yourself.");
                    else
                        model->status_text[0] = 0;
                }
            } else {
                ImGui::ProgressBar((float)progress / 100.0f, ImVec2(320.0f, 0.0f));
                ImGui::SameLine();
                // The button comes first in the condition, so it is drawn even if the provider has
                // no cancel hook; a click then does nothing.
                if (ImGui::Button("Cancel", ImVec2(100.0f, 0.0f)) && np->cancel_mod_downloads)
                    np->cancel_mod_downloads(np->context);
            }
        } else {
            text_wrapped(theme->text_dim,
                         "This build cannot download mods from the host yet. Install them yourself to play. You can "
                         "stay in the lobby \xE2\x80\x94 the match simply will not start until every player has them.");
        }
    } else if (n > 0) {
        text_wrapped(theme->ok, "You have every mod this lobby needs.");
    }
    char error[256];
    std::memset(error, 0, sizeof error);
    // The hook fills the buffer and reports whether there is an error. The last byte is set to 0
    // afterwards, so the text ends even if the hook filled all 256 bytes.
    if (np && np->mod_transfer_error && np->mod_transfer_error(np->context, error, (int)sizeof error)) {
        error[sizeof error - 1] = 0;
        if (error[0]) {
            std::snprintf(line, sizeof line, "Transfer failed: %s", error);
            text_wrapped(theme->warn, line);
        }
    }
}

// The name of the local feature (package, feature), else the plan entry's.
std::string needed_file_feature_name(const LauncherModel *model, const ModNeededFile &file) {
    const ModProvider *p = model->mod_provider;
    int n = p && p->feature_count && p->feature_get ? p->feature_count(p->context) : 0;
    for (int i = 0; i < n; i++) {
        ModFeatureInfo f;
        std::memset(&f, 0, sizeof f);
        if (!p->feature_get(p->context, i, &f)) continue;
        terminate_feature(&f);
        // Both ids must match, since feature ids are compared within their package. A match with
        // an empty name is passed over, and the plan's name is returned if nothing better turns
        // up.
        if (file.package_id == f.package_id && file.feature_id == f.feature_id && f.feature_name[0])
            return f.feature_name;
    }
    return file.name;
}

}  // namespace

// Entries that cannot be read are skipped, so a position in the result may differ from the
// provider's plan index and must not be used for a download. Without a provider or either plan
// hook, the result is empty.
std::vector<LobbyModPlanItem> lobby_mod_plan_items(const NetplayProvider *provider) {
    std::vector<LobbyModPlanItem> plan;
    const NetplayProvider *np = provider;
    if (!np || !np->mod_plan_count || !np->get_mod_plan) return plan;
    int n = np->mod_plan_count(np->context);
    for (int i = 0; i < n; i++) {
        LobbyModEntry e;
        if (!read_plan_entry(np, i, &e)) continue;
        LobbyModPlanItem item;
        item.package_id = e.package_id;
        item.name = e.name;
        item.installed = e.installed != 0;
        item.needed_file_slots = e.needed_slots;
        plan.push_back(item);
    }
    return plan;
}

// Reports a click only when enabled. When disabled, a dummy of the same size keeps the layout and
// still shows the tooltip. A null theme falls back to the default one, held in a local for the
// length of the call.
bool download_icon_button(const char *id, float size, bool enabled, const LauncherTheme *theme, const char *tooltip) {
    LauncherTheme fallback;
    if (!theme) {
        launcher_theme_default(&fallback);
        theme = &fallback;
    }
    // Taken before the item is submitted, because that moves the cursor; the arrow and tray are
    // drawn from this corner.
    ImVec2 a = ImGui::GetCursorScreenPos();
    bool clicked = false, hovered = false;
    ImU32 colour;
    if (enabled) {
        clicked = ImGui::InvisibleButton(id, ImVec2(size, size));
        hovered = ImGui::IsItemHovered();
        colour = theme_color_u32(hovered ? theme->accent : theme->text_dim);
    } else {
        ImGui::Dummy(ImVec2(size, size));
        hovered = ImGui::IsItemHovered();
        colour = theme_color_u32(theme->text_dim, 0.45f);
    }
    ImDrawList *dl = ImGui::GetWindowDrawList();
    if (enabled && hovered)
        dl->AddRectFilled(a, ImVec2(a.x + size, a.y + size), theme_color_u32(theme->accent, 0.14f), 0.2f * size);
    float cx = a.x + size * 0.5f, cy = a.y + size * 0.5f;
    // Scales with the icon but never falls below one pixel: size 20 gives 1.8, while size 10 gives
    // 0.9 and is raised to 1.
    float thickness = std::max(1.0f, 0.09f * size);
    // The arrow: a shaft down from above the centre into a filled head.
    dl->AddLine(ImVec2(cx, cy - 0.3f * size), ImVec2(cx, cy + 0.105f * size), colour, thickness);
    // Points down: at size 20 the head is 9.6 wide, starts 0.3 below the centre and ends 3.72
    // below it, short of the tray's base at 4.8.
    dl->AddTriangleFilled(ImVec2(cx - 0.24f * size, cy + 0.015f * size), ImVec2(cx + 0.24f * size, cy + 0.015f * size),
                          ImVec2(cx, cy + 0.186f * size), colour);
    // The tray under it: a base line with its two sides rising.
    float half = 0.324f * size, base = cy + 0.24f * size, top = cy + 0.126f * size;
    dl->AddLine(ImVec2(cx - half, base), ImVec2(cx + half, base), colour, thickness);
    dl->AddLine(ImVec2(cx - half, base), ImVec2(cx - half, top), colour, thickness);
    dl->AddLine(ImVec2(cx + half, base), ImVec2(cx + half, top), colour, thickness);
    if (hovered && tooltip && *tooltip) ImGui::SetTooltip("%s", str_or_empty(tooltip));
    return enabled && clicked;
}

void draw_lobby_mods_dialog(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                            bool is_host) {
    if (!model || !theme || !model->mod_provider) return;
    // While the file browser is armed the modal is closed, but lobby_mods_open stays set, so the
    // dialog returns once the browser is done.
    bool show = model->lobby_mods_open && !browser_armed();
    if (!begin_closable_modal(kLobbyMods, show, &model->lobby_mods_open)) return;
    if (is_host)
        draw_host_features(model, theme, provider);
    else
        draw_guest_plan(model, theme, provider);
    if (model->status_text[0]) text_wrapped(theme->warn, model->status_text);
    if (ImGui::Button("Close", ImVec2(120.0f, 0.0f))) model->lobby_mods_open = 0;
    end_closable_modal(model->lobby_mods_open);
}

// Call this on each frame: the needed files are worked out anew, and the modal opens or closes by
// comparing them with the state kept in g_mod_files.
void draw_lobby_mod_files_modal(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                                bool is_host) {
    if (!model || !theme) return;
    std::vector<ModNeededFile> needed = lobby_mod_needed_files(model, lobby_mod_plan_items(provider));
    std::string key;
    for (const ModNeededFile &f : needed) key += f.package_id + "/" + f.feature_id + "/" + f.slot.id + ";";
    // A new need raises the modal even after "Later"; a filled slot (a
    // shorter key) does not.
    if (key != g_mod_files.key) {
        // Growth is judged by the key's length. Going from "p/f/a;" to "p/f/a;p/f/b;" raises the
        // modal; going back just stores the shorter key.
        bool grew = key.size() > g_mod_files.key.size() || (g_mod_files.key.empty() && !key.empty());
        g_mod_files.key = key;
        if (grew) g_mod_files.open = true;
    }
    if (needed.empty()) g_mod_files.open = false;
    // The helper clears a uint8_t, so the bool is passed as a copy and written back. Hiding the
    // modal behind the file browser leaves it set, and the modal comes back after a file is
    // picked.
    uint8_t flag = g_mod_files.open;
    bool shown = begin_closable_modal(kModFiles, g_mod_files.open && !browser_armed(), &flag);
    g_mod_files.open = flag != 0;
    if (!shown) return;
    text_wrapped(theme->text,
                 is_host ? "Mods enabled for this lobby use files from your own copy of other games. Select them "
                           "before you start the match."
                         : "The host enabled mods that use files from your own copy of other games. Select them so "
                           "the match can start.");
    for (size_t i = 0; i < needed.size(); i++) {
        const ModNeededFile &f = needed[i];
        // Scopes the button's id, since its label is the same for several slots.
        ImGui::PushID((int)i);
        ImGui::Separator();
        ImGui::TextUnformatted(str_or_empty(f.slot.label));
        ImGui::SameLine();
        std::string feature = "(";
        feature += needed_file_feature_name(model, f);
        feature += ')';
        text_colored(theme->text_dim, feature.c_str());
        if (f.slot.description[0]) text_wrapped(theme->text_dim, f.slot.description);
        if (f.slot.path[0])
            ImGui::TextUnformatted(str_or_empty(f.slot.path));
        else
            text_colored(theme->warn, "Not selected");
        if (ImGui::Button(f.slot.path[0] ? "Change file" : "Select file"))
            pick_mod_slot_file(model, f.package_id.c_str(), f.feature_id.c_str(), &f.slot, nullptr);
        ImGui::PopID();
    }
    ImGui::Separator();
    // Clears open but leaves the key, so the same needs do not raise the modal again on the next
    // frame.
    if (ImGui::Button("Later", ImVec2(120.0f, 0.0f))) g_mod_files.open = false;
    end_closable_modal(g_mod_files.open);
}

// Clears both the key and the open flag, so the next draw treats all needed files as new.
void lobby_mods_reset_for_test() { g_mod_files = ModFilesState{}; }
