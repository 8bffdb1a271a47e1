// The two panels of the room's "Lobby Settings" modal: the room panel (what
// other players need to reach this room: LAN and public address and port,
// or the lobby server and match relay) and the match settings (connection
// type, manual delay and prediction, multitap analog). The modal frame and
// its Close button belong to the room page.
#include "launcher/netplay/lobby_panels.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/player_input.h"
#include "launcher/core/ui_support.h"
#include "launcher/netplay/netplay.h"
#include "launcher/netplay/netplay_ui.h"
#include "launcher/pages/widgets.h"

namespace {

// Set once the host's match settings have read the provider since the
// modal was last opened; guests read every frame.
bool g_match_settings_read = false;

// The text names the fields by the labels draw_lan_address puts on them, so a label changed there
// has to be changed here too.
const char *const kPublicIpHelp =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n"
    "1. On your router, forward the Port shown above (UDP) from the Public IP Address to this PC's LAN IP "
    "Address.\n"
    "2. Remote friends Join Direct with your Public IP and that Port.\n"
    "3. Players on your local network can keep using the LAN IP Address.\n\n"
    "Router menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";

// "To the right" holds only while the frame field is drawn on the same line as the checkbox.
const char *const kManualDelayTip =
    "Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\n"
    "On: use the frame value to the right for every player.";

// The rules as players know them, although PLAY applies the match-start
// rules (no TURN floor, delay-sync from integer division).
const char *const kDelayHelp =
    "Committed input delay D (send lead / buffer).\n\n"
    "With rollback (Disable Rollback off), auto D from max peer RTT (WAN-aware):\n"
    "  0–50 ms → 4, 50–80 → 5, 80–120 → 7,\n"
    "  120–160 → 8, 160–200 → 9, 200+ → 10.\n"
    "Forced TURN floors at 6 (lobby RTT underestimates the relay path).\n\n"
    "With delay-sync (Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n"
    "  D = ceil(RTT_ms / 33.3) + 3  (min 3, max 20)\n\n"
    "Too low stalls when packets arrive late. Too high adds input lag for everyone.";

// The last sentence describes the disabled group in draw_lobby_match_settings, which locks when
// rollback is off.
const char *const kManualPredictionTip =
    "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame value "
    "to the right.\n\nLocked when Disable Rollback is on (delay-sync).";

// By the automatic formula in this text, D = 5 gives P = 9 and D = 20 stops at 16. The manual
// field takes 2 to 16, so it reaches below the automatic floor of 6.
const char *const kPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\n"
    "Tip: prediction should be 4 + delay.\n\n"
    "Auto (checkbox off): P = 4 + D (clamped 6..16).\n"
    "Manual: keep the same relationship unless you are deliberately tuning.\n\n"
    "Outside this window the fast peer freezes until the buffer refills; sustained freezes raise delay.";

const char *const kMultitapTip =
    "Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). Off = "
    "faithful digital taps. Peers apply the host setting at launch.";

// A square button as high as a text field. In the id, only the part before "##" is visible, so
// several buttons can show "?" and still be distinct. A click does nothing; the text appears on
// hovering, also for guests, whose controls are disabled.
void help_button(const char *id, const char *text) {
    float h = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(h, h));
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360.0f);
        ImGui::TextUnformatted(str_or_empty(text));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// Refers to the item drawn last, so it must directly follow its widget. The "%s" keeps a percent
// sign in the text from being read as a format.
void tooltip(const char *text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", str_or_empty(text));
}

// The public address is asked once per launcher run; any failure shows
// "Unavailable" and is not asked again.
void fetch_public_ip(LauncherModel *model, const NetplayProvider *np) {
    if (model->public_ip_fetched) return;
    model->public_ip_fetched = 1;
    char ip[64];
    std::memset(ip, 0, sizeof ip);
    // The answer counts only if the call reports success and the text is not empty. The buffer is
    // closed after the call, whatever the provider wrote into it.
    bool ok = np && np->get_public_ip && np->get_public_ip(np->context, ip, (int)sizeof ip);
    ip[sizeof ip - 1] = 0;
    netplay_copy_text(model->public_ip, sizeof model->public_ip, ok && ip[0] ? ip : "Unavailable");
}

void draw_lan_address(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np) {
    // The two halves are local copies made anew every frame, so the fields work on these and not
    // on model->room_address.
    LobbyRoomAddress address = lobby_room_address_split(model->room_address);
    fetch_public_ip(model, np);
    // The columns share this width. With w = 400 the "Port" label starts at 304, and the address
    // field takes 296 plus a gap of 8, so the port field of 96 starts under its label and ends at
    // the edge.
    float w = ImGui::GetContentRegionAvail().x;
    float x0 = ImGui::GetCursorPosX();
    text_colored(theme->text_dim, "LAN IP Address");
    ImGui::SameLine(x0 + w - 96.0f);
    text_colored(theme->text_dim, "Port");
    ImGui::SetNextItemWidth(w - 104.0f);
    draw_copy_field("##lobby_ip", address.host, sizeof address.host, theme);
    ImGui::SameLine(0.0f, 8.0f);
    ImGui::SetNextItemWidth(96.0f);
    draw_copy_field("##lobby_port", address.port, sizeof address.port, theme);
    ImGui::Spacing();
    text_colored(theme->text_dim, "Public IP Address");
    // Leaves room for the square help button, one frame height wide, and the gap of 8 before it.
    ImGui::SetNextItemWidth(w - ImGui::GetFrameHeight() - 8.0f);
    draw_copy_field("##lobby_public_ip", model->public_ip, sizeof model->public_ip, theme);
    ImGui::SameLine(0.0f, 8.0f);
    help_button("?##public_ip_help", kPublicIpHelp);
}

void draw_online_address(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np) {
    text_colored(theme->text_dim, "Lobby Server");
    const char *url = np && np->get_lobby_url ? np->get_lobby_url(np->context) : nullptr;
    // The provider's address comes first, then the one in the model, then a plain placeholder, so
    // the field is never empty for want of an address.
    if (!url || !*url) url = model->lobby_url[0] ? model->lobby_url : "lobby server";
    char server[256];
    netplay_copy_text(server, sizeof server, url);
    ImGui::SetNextItemWidth(-1.0f);
    draw_copy_field("##lobby_server", server, sizeof server, theme);
    // Cleared every frame, so that the relay of an earlier match does not stay on screen once the
    // provider reports none. The heading is drawn only when there is text.
    std::memset(model->relay_text, 0, sizeof model->relay_text);
    if (!np || !np->match_relay_text ||
        !np->match_relay_text(np->context, model->relay_text, (int)sizeof model->relay_text)) {
        model->relay_text[0] = 0;
        return;
    }
    model->relay_text[sizeof model->relay_text - 1] = 0;
    if (!model->relay_text[0]) return;
    ImGui::Spacing();
    text_colored(theme->text_dim, "Match Relay");
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(str_or_empty(model->relay_text));
    ImGui::PopTextWrapPos();
}

// Each getter is optional, and a missing one leaves the model's value as it was. Values are
// brought into the ranges of the fields: a delay of 0 becomes 2 and one of 25 becomes 20.
void read_match_settings(LauncherModel *model, const NetplayProvider *np) {
    if (!np) return;
    if (np->get_input_delay) model->input_delay = clamp_int(np->get_input_delay(np->context), 2, 20);
    if (np->get_input_prediction) model->input_prediction = clamp_int(np->get_input_prediction(np->context), 2, 16);
    if (np->get_rollback) model->rollback = np->get_rollback(np->context) != 0;
    // A LAN room has both flags off whatever the provider says, so they are cleared and not read.
    if (model->lan_room) {
        model->room_flag_a = 0;
        model->room_flag_b = 0;
        return;
    }
    if (np->get_room_flag_a) model->room_flag_a = np->get_room_flag_a(np->context) != 0;
    if (np->get_room_flag_b) model->room_flag_b = np->get_room_flag_b(np->context) != 0;
}

// Goes through the list twice: once to find the name of the current id for the closed box, and
// once to draw the choices while the box is open.
void draw_connection_type(const NetplayProvider *np) {
    if (!np || !np->connection_type_count || !np->get_connection_type || !np->get_connection_type_id) return;
    int count = np->connection_type_count(np->context);
    if (count <= 0) return;
    int current = np->get_connection_type_id(np->context);
    const char *preview = nullptr;
    for (int i = 0; i < count && !preview; i++) {
        int id = 0;
        const char *name = np->get_connection_type(np->context, i, &id);
        // Types are matched by id and not by position. An entry without a name cannot be shown, so
        // a current id that has none reads as unsupported.
        if (name && *name && id == current) preview = name;
    }
    char shown[128];
    netplay_copy_text(shown, sizeof shown, preview ? preview : "Unsupported connection type");
    // EndCombo may be called only after BeginCombo returned true, hence the early return for a
    // closed box.
    if (!ImGui::BeginCombo("Connection type", str_or_empty(shown))) return;
    for (int i = 0; i < count; i++) {
        int id = 0;
        const char *name = np->get_connection_type(np->context, i, &id);
        if (!name || !*name) continue;
        char label[128];
        netplay_copy_text(label, sizeof label, name);
        // The index keeps two entries with the same name apart for ImGui. What is sent to the
        // provider is the type's id.
        ImGui::PushID(i);
        if (ImGui::Selectable(str_or_empty(label), id == current) && np->set_connection_type)
            np->set_connection_type(np->context, id);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// A frame-count field: the value is clamped, stored and sent on every
// change and again when the field loses focus after an edit (the text the
// user typed may still read outside the range until then).
void frames_field(const char *id, int32_t *value, int lo, int hi, const NetplayProvider *np,
                  void (*send)(void *, int)) {
    // The field edits a copy, so the model receives only clamped values. Typing 15 into a 2 to 20
    // field first yields 1, which is stored and sent as 2, and then 15.
    int v = *value;
    ImGui::SetNextItemWidth(140.0f);
    bool changed = ImGui::InputInt(id, &v, 1);
    if (changed || ImGui::IsItemDeactivatedAfterEdit()) {
        *value = clamp_int(v, lo, hi);
        if (np && send) send(np->context, *value);
    }
}

}  // namespace

// Splits at the last colon, so "a:b:7000" gives host "a:b" and port "7000". Without a colon the
// port is 7777, and a null address gives an empty host with that port. A colon at the very end
// leaves the port empty.
LobbyRoomAddress lobby_room_address_split(const char *room_address) {
    LobbyRoomAddress out;
    std::memset(&out, 0, sizeof out);
    const char *text = room_address ? room_address : "";
    const char *colon = std::strrchr(text, ':');
    size_t host_len = colon ? (size_t)(colon - text) : std::strlen(text);
    // Too long a part is cut one short of its array. The struct was zeroed above, so the byte left
    // over ends the text.
    if (host_len > sizeof out.host - 1) host_len = sizeof out.host - 1;
    std::memcpy(out.host, text, host_len);
    if (!colon) {
        std::snprintf(out.port, sizeof out.port, "7777");
        return out;
    }
    size_t port_len = std::strlen(colon + 1);
    if (port_len > sizeof out.port - 1) port_len = sizeof out.port - 1;
    std::memcpy(out.port, colon + 1, port_len);
    return out;
}

void draw_lobby_room_address(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider) {
    if (!model || !theme) return;
    text_colored(theme->header, "ROOM");
    ImGui::Spacing();
    if (model->lan_room)
        draw_lan_address(model, theme, provider);
    else
        draw_online_address(model, theme, provider);
}

// Makes the host's next draw read the provider again. Without this call the panel goes on with the
// values the model already holds.
void lobby_match_settings_reread() { g_match_settings_read = false; }

void draw_lobby_match_settings(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                               bool is_host) {
    if (!model || !theme) return;
    const NetplayProvider *np = provider;
    text_colored(theme->header, "MATCH SETTINGS");
    if (!is_host) {
        ImGui::SameLine(0.0f, 0.0f);
        text_colored(theme->text_dim, " (set by the host)");
    }
    ImGui::Spacing();
    // The host edits these values here, so reading them every frame could put the provider's older
    // value over an edit. Guests only watch, and reading every frame lets them follow the host's
    // changes.
    if (!is_host || !g_match_settings_read) {
        read_match_settings(model, np);
        g_match_settings_read = true;
    }

    // Disables everything down to the matching end for guests. The inner disabled groups nest in
    // this one and cannot enable a control again, and each end must run under the same condition
    // as its begin.
    if (!is_host) ImGui::BeginDisabled();
    draw_connection_type(np);

    text_colored(theme->text, "Manual Input Delay");
    ImGui::SameLine();
    text_colored(theme->text_dim, "(frames)");
    bool manual = model->manual_delay != 0;
    // The checkbox changes only the model; the provider is told the frame value, through
    // frames_field.
    if (ImGui::Checkbox("##manual_input_delay", &manual)) model->manual_delay = manual;
    tooltip(kManualDelayTip);
    ImGui::SameLine();
    // Tested after the checkbox has stored its value, so the field follows a click in the same
    // frame. Nothing before the matching end may change manual_delay, or begin and end no longer
    // pair up.
    if (!model->manual_delay) ImGui::BeginDisabled();
    frames_field("##lobby_input_delay", &model->input_delay, 2, 20, np, np ? np->set_input_delay : nullptr);
    if (!model->manual_delay) ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_delay_help", kDelayHelp);

    // The prediction is a rollback setting: delay-sync locks the group.
    bool rollback = model->rollback != 0;
    // The local copy of the rollback setting decides both the begin and the end of this group,
    // which keeps them paired whatever happens to the model in between.
    if (!rollback) ImGui::BeginDisabled();
    text_colored(theme->text, "Manual Input Prediction");
    ImGui::SameLine();
    text_colored(theme->text_dim, "(frames)");
    manual = model->manual_prediction != 0;
    if (ImGui::Checkbox("##manual_input_prediction", &manual)) model->manual_prediction = manual;
    tooltip(kManualPredictionTip);
    ImGui::SameLine();
    // Read after the checkbox and kept for the end below. The field is usable only when rollback
    // is on, manual prediction is ticked and the user is the host.
    bool field_on = model->manual_prediction != 0;
    if (!field_on) ImGui::BeginDisabled();
    frames_field("##lobby_input_prediction", &model->input_prediction, 2, 16, np,
                 np ? np->set_input_prediction : nullptr);
    if (!field_on) ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_prediction_help", kPredictionHelp);
    if (!rollback) ImGui::EndDisabled();

    if (launcher_has_multitap_analog(model)) {
        // The provider's value is shown when it can give one; otherwise the local setting stands
        // in.
        bool analog = np && np->get_multitap_analog ? np->get_multitap_analog(np->context) != 0
                                                    : model->settings.MultitapAnalog != 0;
        if (ImGui::Checkbox("Multitap analog (hack)", &analog)) {
            // A change goes to both places: the local setting, which is shown when the provider
            // has no getter, and the provider if it accepts the value.
            model->settings.MultitapAnalog = analog ? 1 : 0;
            if (np && np->set_multitap_analog) np->set_multitap_analog(np->context, analog ? 1 : 0);
        }
        tooltip(kMultitapTip);
    }
    if (!is_host) ImGui::EndDisabled();
}
