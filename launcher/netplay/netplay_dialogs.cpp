// The Network Settings and Player Name dialogs, the player's display name,
// the lobby browser's footer row (Host Lobby, Network Settings, Refresh,
// Join Direct or automatch) with the actions it starts, the header's
// player-name button, and the order in which the frame draws the dialogs.
#include "launcher/netplay/netplay.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/core/emoji.h"
#include "launcher/core/emoji_field.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_options.h"
#include "launcher/core/ui_support.h"
#include "launcher/netplay/lobby_room.h"
#include "launcher/netplay/netplay_ui.h"
#include "launcher/pages/widgets.h"

// These four are declared here for netplay_reset_for_test at the end, which runs them in this
// order before the lobby room's own reset.
void netplay_pages_reset_for_test();
void netplay_chat_reset_for_test();
void lobby_mods_reset_for_test();
void lobby_dialogs_reset_for_test();

namespace {

// Shared by the footer's buttons in both layouts, and by the queue count, which is placed just
// below this height.
const float kFooterButtonH = 46.0f;

// True only when the sign-in has finished and the account has a non-empty name. Callers rely on
// both halves: after a true result they use np and np->account_name without checking them again.
bool signed_in(const NetplayProvider *np) {
    if (!np || !np->signin_state || np->signin_state(np->context) != SIGNIN_DONE || !np->account_name) return false;
    const char *name = np->account_name(np->context);
    return name && *name;
}

// Overwrites the edit buffer with the URL the provider holds, or with an empty text when there is
// no provider or getter. Used on opening and on Cancel, so typed text that was not saved is
// dropped.
void reload_lobby_url(LauncherModel *model) {
    const NetplayProvider *np = netplay_provider_of(model);
    netplay_copy_text(model->lobby_url, sizeof model->lobby_url,
                      np && np->get_lobby_url ? np->get_lobby_url(np->context) : "");
}

// Takes name_edit as the new name. A refusal sets name_error and returns before player_name_open
// is cleared, so the dialog stays up with the typed text. Signed out, the name goes into the
// settings and then to the provider; signed in, the account is renamed and settings.PlayerName is
// left as it was.
void save_player_name(LauncherModel *model) {
    const NetplayProvider *np = netplay_provider_of(model);
    const char *name = model->name_edit;
    // A nonzero result from check_name means the name is refused.
    if (np && np->check_name && np->check_name(np->context, name)) {
        netplay_copy_text(model->name_error, sizeof model->name_error, "That name can't be used. Please pick another one.");
        return;
    }
    LauncherSettings &s = model->settings;
    if (!signed_in(np)) {
        // The default room name has to be built from the old player name before that is
        // overwritten below. Going from Ann to Bob turns "Ann's Lobby" into "Bob's Lobby", while a
        // room called "Friday games" counts as custom and is kept. An empty room name is filled in
        // too.
        char old_default[96];
        std::snprintf(old_default, sizeof old_default, "%s's Lobby", s.PlayerName);
        bool custom_room = model->room_name[0] && std::strcmp(model->room_name, old_default) != 0;
        netplay_copy_text(s.PlayerName, sizeof s.PlayerName, name);
        if (!custom_room) std::snprintf(model->room_name, sizeof model->room_name, "%s's Lobby", s.PlayerName);
        if (np && np->set_player_name) np->set_player_name(np->context, s.PlayerName);
    } else {
        // np needs no null test in this branch, because signed_in returns false for a null
        // provider. The account rename comes first, so a name the account refuses is not passed on
        // to set_player_name.
        if (np->set_account_name && np->set_account_name(np->context, name) != 0) {
            netplay_copy_text(model->name_error, sizeof model->name_error,
                              "That name can't be used. Please pick another one.");
            return;
        }
        if (np->set_player_name) np->set_player_name(np->context, name);
    }
    model->player_name_open = 0;
    model->name_error[0] = 0;
}

// The automatch label, tooltip and whether it can be pressed.
struct AutomatchView {
    char label[80];
    // Points at a string literal, so the view can be returned by value without anyone owning the
    // text.
    const char *tooltip;
    bool enabled, queued;
    int waiting;
};

// Reads the provider once and returns a snapshot for the frame. Each callback is optional: a
// missing one gives not offered, state 0, nobody waiting or zero seconds, so a null provider
// yields a disabled button with a tooltip.
AutomatchView automatch_view(const NetplayProvider *np) {
    AutomatchView v{};
    bool offered = np && np->automatch_offered && np->automatch_offered(np->context);
    int state = np && np->automatch_state ? np->automatch_state(np->context) : 0;
    v.queued = state == AUTOMATCH_QUEUED;
    bool offer_waits = state == AUTOMATCH_OFFERED || state == AUTOMATCH_WAITING;
    v.waiting = np && np->queue_waiting ? np->queue_waiting(np->context) : 0;
    int seconds = np && np->queue_seconds ? np->queue_seconds(np->context) : 0;
    // A negative time would print with minus signs, so it counts as 0. The label shows minutes and
    // two-digit seconds: 125 seconds becomes 2:05.
    if (seconds < 0) seconds = 0;
    char raw[80];
    if (v.queued)
        std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s %d:%02d", "Queued", seconds / 60, seconds % 60);
    else
        std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s", "Automatch");
    encode_emoji_text(raw, v.label, sizeof v.label);
    if (offered) {
        v.tooltip = offer_waits ? "Answer the match offer to continue"
                    : v.queued  ? (v.waiting > 0 ? "Others are waiting in this queue - click to leave"
                                                 : "Nobody else is waiting yet - click to leave")
                                : "Queue for a match against anyone else waiting";
    } else {
        // A provider that has the callback but answers no means the server lacks automatch; a
        // missing callback means the build does.
        v.tooltip = np && np->automatch_offered ? "This lobby server does not offer automatch"
                                                : "This build has no automatch support yet";
    }
    // Being queued does not disable the button, since pressing it is then how the player leaves
    // the queue. Only an unanswered or waiting match offer blocks it.
    v.enabled = offered && !offer_waits;
    return v;
}

}  // namespace

// The URL is reloaded before the dialog opens, so each opening starts from the provider's current
// value.
void open_network_settings(LauncherModel *model) {
    if (!model) return;
    reload_lobby_url(model);
    model->network_settings_open = 1;
}

// The account name wins over the stored one while signed in. The returned pointer belongs to the
// provider or the model, so callers copy it when they need to keep or edit it.
const char *player_display_name(const LauncherModel *model) {
    if (!model) return "";
    const NetplayProvider *np = netplay_provider_of(model);
    if (signed_in(np)) return np->account_name(np->context);
    return model->settings.PlayerName;
}

// Fills the edit buffer with the name now shown and clears an old refusal, then raises the flag
// that draw_player_name_dialog looks at.
void begin_player_name_edit(LauncherModel *model) {
    if (!model) return;
    netplay_copy_text(model->name_edit, sizeof model->name_edit, player_display_name(model));
    model->name_error[0] = 0;
    model->player_name_open = 1;
}

// Checks run in order: game media first, then a player name, and only then is the host dialog
// prepared. With no name the name dialog opens instead, and the player has to choose Host Lobby
// again after saving.
void open_host_lobby_dialog(LauncherModel *model) {
    if (!model) return;
    if (!launcher_media_ready_for_netplay(model)) {
        netplay_set_status(model, model->status_text[0] ? model->status_text : "Mount the supported .cue dump before hosting.");
        return;
    }
    const NetplayProvider *np = netplay_provider_of(model);
    bool in = signed_in(np);
    // A signed-in player already has a non-empty account name, so the stored name matters only
    // when signed out.
    if (!in && !model->settings.PlayerName[0]) {
        begin_player_name_edit(model);
        return;
    }
    // The dialog starts in the mode the browser is in. A LAN room skips the server connection.
    model->host_lan = model->netplay_mode == NETPLAY_MODE_LAN;
    if (!model->host_lan) connect_lobby_server(model);
    refresh_local_interfaces(model);
    // A room name from an earlier opening is kept; only an empty one gets the default. The
    // password, in contrast, is cleared on each opening.
    if (!model->room_name[0])
        std::snprintf(model->room_name, sizeof model->room_name, "%s's Lobby",
                      in ? np->account_name(np->context) : model->settings.PlayerName);
    model->room_password[0] = 0;
    model->host_lobby_open = 1;
}

// Does nothing unless network_settings_open is set. end_modal is reached only when
// begin_centered_modal returned true, and it is given the flag after the buttons ran, so a Cancel
// or Save in this frame is already visible to it.
void draw_network_settings_dialog(LauncherModel *model, const LauncherTheme *theme) {
    if (!begin_centered_modal("Network Settings", model->network_settings_open, 520.0f)) return;
    text_colored(theme->text_dim, "Lobby server URL");
    ImGui::SetNextItemWidth(440.0f);
    bool enter = emoji_input_text("##lobby_server_url", nullptr, model->lobby_url, sizeof model->lobby_url,
                                  ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
        reload_lobby_url(model);
        model->network_settings_open = 0;
    }
    ImGui::SameLine();
    // Kept in a variable so that BeginDisabled and EndDisabled are called as a pair. It also
    // guards the Enter key, which the disabled Save button does not stop.
    bool can_save = model->lobby_url[0] != 0;
    if (!can_save) ImGui::BeginDisabled();
    bool save = ImGui::Button("Save", ImVec2(120.0f, 0.0f));
    if (!can_save) ImGui::EndDisabled();
    // The open flag is tested again because Cancel above may have cleared it in this same frame;
    // without that, Enter and Cancel together would still save.
    if ((save || enter) && can_save && model->network_settings_open) {
        const NetplayProvider *np = netplay_provider_of(model);
        // The provider gets the new URL before the settings are saved and the connection is made,
        // so both steps come after the change.
        if (np && np->set_lobby_url) np->set_lobby_url(np->context, model->lobby_url);
        save_network_settings(model);
        connect_lobby_server(model);
        model->network_settings_open = 0;
    }
    end_modal(model->network_settings_open);
}

// The sign-in panel is drawn first, and its result picks the caption above the field. Saving goes
// through save_player_name, which closes the dialog only on success.
void draw_player_name_dialog(LauncherModel *model, const LauncherTheme *theme) {
    if (!begin_centered_modal("Player Name", model->player_name_open, 0.0f)) return;
    bool in = draw_signin_panel(model, theme);
    text_colored(theme->text_dim, in ? "Display name (other players see this)" : "Player name");
    ImGui::SetNextItemWidth(320.0f);
    bool enter = emoji_input_text("##player_name", nullptr, model->name_edit, sizeof model->name_edit,
                                  ImGuiInputTextFlags_EnterReturnsTrue);
    // IsItemEdited refers to the item drawn last, so this has to stay directly after the text
    // field. Typing removes the old refusal, which was about a different name.
    if (ImGui::IsItemEdited()) model->name_error[0] = 0;
    if (model->name_error[0]) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320.0f);
        text_colored(theme->warn, model->name_error);
        ImGui::PopTextWrapPos();
    }
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
        const char *shown = player_display_name(model);
        netplay_copy_text(model->name_edit, sizeof model->name_edit, shown);
        model->player_name_open = 0;
        model->name_error[0] = 0;
        // Cancelling without any name to fall back on leaves for the dashboard, and
        // player_name_asked is cleared so the question no longer counts as asked.
        if (!shown[0]) {
            model->player_name_asked = 0;
            launcher_set_page(model, LAUNCHER_PAGE_DASHBOARD);
        }
    }
    ImGui::SameLine();
    bool can_save = model->name_edit[0] != 0;
    if (!can_save) ImGui::BeginDisabled();
    bool save = ImGui::Button("Save", ImVec2(120.0f, 0.0f));
    if (!can_save) ImGui::EndDisabled();
    if ((save || enter) && can_save && model->player_name_open) save_player_name(model);
    end_modal(model->player_name_open);
}

// The null check here covers the dialogs below; the two defined above use model and theme without
// testing them.
void draw_netplay_dialogs(LauncherModel *model, const LauncherTheme *theme) {
    if (!model || !theme) return;
    draw_player_name_dialog(model, theme);
    draw_network_settings_dialog(model, theme);
    draw_host_lobby_dialog(model, theme);
    draw_join_lobby_dialog(model, theme);
    draw_join_direct_dialog(model, theme);
    draw_automatch_dialog(model, theme);
    draw_moderation_list_dialog(model, theme);
    draw_report_message_dialog(model, theme);
}

void draw_netplay_name_button(LauncherModel *model, float x, float y) {
    if (!model || !model->netplay_enabled) return;
    char label[96];
    const char *name = player_display_name(model);
    // ImGui does not show the text from ## on, so the suffix serves only as part of the button's
    // identity. Encoding is given 16 bytes less than the buffer so that a long name cannot crowd
    // the suffix out, and the strncat limit keeps the terminator inside the buffer.
    encode_emoji_text(name && *name ? name : "Set player name", label, sizeof label - 16);
    std::strncat(label, "##player_name_button", sizeof label - std::strlen(label) - 1);
    ImGui::SetCursorPos(ImVec2(x, y));
    if (ImGui::Button(str_or_empty(label), ImVec2(170.0f, 34.0f))) begin_player_name_edit(model);
}

// Draws one of two layouts with the same actions: a single Actions button with a popup when space
// is short, or a full row. The last slot depends on the mode: Join Direct on LAN, automatch
// otherwise.
void draw_netplay_footer_row(LauncherModel *model, const LauncherTheme *theme, float x0, float width, float top) {
    const NetplayProvider *np = netplay_provider_of(model);
    // One snapshot serves the whole row, so the disabled pair below stays balanced and the label
    // matches the action even if a click changes the queue meanwhile.
    AutomatchView am = automatch_view(np);
    bool lan = model->netplay_mode == NETPLAY_MODE_LAN;
    const char *refresh_tip = "Reload server lobbies and rescan LAN/Direct IP";
    // The left buttons end at 380 + 120 = 500, and the last one starts at width - 190. At 708 that
    // is 518, leaving a gap of 18; much narrower and they would overlap.
    if (width < 708.0f) {
        ImGui::SetCursorScreenPos(ImVec2(x0, top));
        if (ImGui::Button("Actions##np_footer", ImVec2(160.0f, kFooterButtonH))) ImGui::OpenPopup("##netplay_footer_menu");
        // EndPopup may be called only when BeginPopup returned true, whereas EndChild must follow
        // BeginChild whatever it returned.
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220.0f, 168.0f), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
            if (ImGui::Selectable("Host Lobby")) open_host_lobby_dialog(model);
            if (ImGui::Selectable("Network Settings")) open_network_settings(model);
            if (ImGui::Selectable("Refresh")) begin_lobby_browse(model);
            ImGui::SetItemTooltip("%s", str_or_empty(refresh_tip));
            if (lan) {
                if (ImGui::Selectable("Join Direct")) {
                    model->join_direct_open = 1;
                    ImGui::CloseCurrentPopup();
                }
            } else {
                if (!am.enabled) ImGui::BeginDisabled();
                // The queued flag from the snapshot is passed along, so the toggle acts on the
                // state the player saw in the label.
                if (ImGui::Selectable(str_or_empty(am.label))) toggle_automatch_queue(np, am.queued, model);
                if (!am.enabled) ImGui::EndDisabled();
                ImGui::SetItemTooltip("%s", str_or_empty(am.tooltip));
            }
            ImGui::EndChild();
            ImGui::EndPopup();
        }
        return;
    }
    ImGui::SetCursorScreenPos(ImVec2(x0, top));
    if (draw_card_button("##np_host", "Host Lobby", ImVec2(190.0f, kFooterButtonH), true, false))
        open_host_lobby_dialog(model);
    ImGui::SetCursorScreenPos(ImVec2(x0 + 200.0f, top));
    if (ImGui::Button("Network Settings", ImVec2(170.0f, kFooterButtonH))) open_network_settings(model);
    ImGui::SetCursorScreenPos(ImVec2(x0 + 380.0f, top));
    if (ImGui::Button("Refresh", ImVec2(120.0f, kFooterButtonH))) begin_lobby_browse(model);
    ImGui::SetItemTooltip("%s", str_or_empty(refresh_tip));
    ImGui::SetCursorScreenPos(ImVec2(x0 + width - 190.0f, top));
    if (lan) {
        if (ImGui::Button("Join Direct", ImVec2(190.0f, kFooterButtonH))) model->join_direct_open = 1;
        return;
    }
    if (draw_card_button("##np_automatch", am.label, ImVec2(190.0f, kFooterButtonH), am.enabled, false))
        toggle_automatch_queue(np, am.queued, model);
    ImGui::SetItemTooltip("%s", str_or_empty(am.tooltip));
    if (am.queued) {
        char waiting[32];
        std::snprintf(waiting, sizeof waiting, "%d waiting", am.waiting);
        float w = ImGui::CalcTextSize(str_or_empty(waiting)).x;
        // Centres the count under the 190-wide automatch button, whose middle is 95 from the right
        // edge. With a width of 800 and a text 60 wide, it starts at 800 - 95 - 30 = 675 from x0.
        ImGui::SetCursorScreenPos(ImVec2(x0 + width - 95.0f - w * 0.5f, top + kFooterButtonH + 2.0f));
        text_colored(theme->text_dim, waiting);
    }
}

// Only passes the call on: the code above keeps its dialog state in the model and has no variables
// of its own to reset.
void netplay_reset_for_test() {
    netplay_pages_reset_for_test();
    netplay_chat_reset_for_test();
    lobby_mods_reset_for_test();
    lobby_dialogs_reset_for_test();
    lobby_room_reset_for_test();
}
