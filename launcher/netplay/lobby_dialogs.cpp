// The dialogs that lead into a room or a match: "Host Lobby" (with creating
// the lobby on a free UDP port), "Join Direct" for a LAN / Direct IP address,
// "Join Lobby" for a locked lobby's password, the automatch queue picker and
// "Match found". Provider texts are drawn unformatted, never used as a format
// or a widget id.
#include "launcher/netplay/netplay.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/core/emoji.h"
#include "launcher/core/emoji_field.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_options.h"
#include "launcher/core/ui_support.h"
#include "launcher/netplay/netplay_ui.h"
#include "launcher/pages/widgets.h"

namespace {

// The Host Lobby dialog's own error line; emptied whenever the dialog is
// not shown.
char g_host_error[160];

// Both join dialogs show this when netplay_pick_client_bind_addr fails; the provider's join_lobby
// is then not called at all.
const char *const kNoFreeJoinPort = "No free UDP port near 7778. Try again.";

// ImGui drops a character when the filter returns 1 and keeps it on 0. Only the kind of character
// is limited here: "99999" passes, so the range of the port is left to netplay_parse_port.
int digits_only(ImGuiInputTextCallbackData *data) { return data->EventChar >= '0' && data->EventChar <= '9' ? 0 : 1; }

// Wrapped at `width`, or at the dialog's right edge for 0.
void text_wrapped(const LauncherColor &c, const char *text, float width) {
    // ImGui takes the wrap position as an x inside the window, not as a width, so the cursor's x
    // is added: at x 8 a width of 430 wraps at 438. The push needs its pop, or later texts would
    // wrap there too.
    ImGui::PushTextWrapPos(width > 0.0f ? ImGui::GetCursorPosX() + width : 0.0f);
    text_colored(c, text);
    ImGui::PopTextWrapPos();
}

// A provider text: colour emoji become glyphs.
void peer_text(const LauncherColor &c, const char *text) {
    // The encoder is given the buffer's size as its bound; the composed lines passed in from this
    // code are at most 160 bytes with their terminator. Null is drawn as an empty text.
    char encoded[256];
    encode_emoji_text(text ? text : "", encoded, sizeof encoded);
    text_colored(c, encoded);
}

// BeginDisabled and EndDisabled must stay paired, so both test the same unchanged flag. The result
// also needs `enabled`, so a caller can act on it without repeating the condition.
bool button_enabled(const char *label, ImVec2 size, bool enabled) {
    if (!enabled) ImGui::BeginDisabled();
    bool pressed = ImGui::Button(str_or_empty(label), size);
    if (!enabled) ImGui::EndDisabled();
    return pressed && enabled;
}

// The model's own status text wins over the caller's fallback, which appears only when that text
// is empty.
const char *media_status_or(const LauncherModel *model, const char *fallback) {
    return model->status_text[0] ? model->status_text : fallback;
}

// The player limit of the dialog's kind, capped at 8, and the online one.
int lan_limit(const LauncherModel *model) { return std::min(launcher_netplay_max_players(model, model->host_lan), 8); }

// The lower bound is applied first and the limit last, so the limit wins if the two ever disagree.
// With a limit of 4, a stored 0 becomes 2 and a stored 12 becomes 4.
void clamp_host_max_players(LauncherModel *model) {
    model->host_max_players = std::min(std::max((int)model->host_max_players, 2), lan_limit(model));
}

// `types` says that the provider offers lobby types, in which case the type sets the player count
// and this row only displays it. `type` matters only while `types` is true.
void host_max_players_row(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np, bool types,
                          int type) {
    // `limit` follows the dialog's LAN choice and bounds the list, while `online` serves only the
    // note. The stored count is clamped before the preview is built, so a count left from another
    // kind of lobby is never shown out of range.
    int limit = lan_limit(model), online = launcher_netplay_max_players(model, 0);
    clamp_host_max_players(model);
    text_colored(theme->text_dim, "Max Players");
    // Below a limit of 3 the list could offer nothing but 2, so the combo is greyed out instead.
    bool disabled = types || limit < 3;
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", (int)model->host_max_players);
    ImGui::SetNextItemWidth(140.0f);
    if (disabled) ImGui::BeginDisabled();
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int n = 2; n <= limit; n++) {
            char entry[16];
            std::snprintf(entry, sizeof entry, "%d", n);
            if (ImGui::Selectable(entry, n == model->host_max_players)) {
                model->host_max_players = n;
                if (np->set_max_players) {
                    // A negative answer leaves the rollback setting alone. Otherwise the answer
                    // itself is the new setting: 0 turns rollback off and a positive value turns
                    // it on.
                    int r = np->set_max_players(np->context, n);
                    if (r >= 0) model->rollback = r != 0;
                }
            }
        }
        // ImGui wants EndCombo only when BeginCombo returned true, unlike EndDisabled below, which
        // pairs with BeginDisabled whether or not the list is open.
        ImGui::EndCombo();
    }
    if (disabled) ImGui::EndDisabled();
    char note[64];
    // This case comes before the general disabled note, so a LAN limit of 2 with an online limit
    // of 4 explains that hosting online seats more, and does not claim that the game is 2-player.
    if (model->host_lan && !types && limit < online) {
        ImGui::SameLine();
        std::snprintf(note, sizeof note, "(LAN / Direct IP rooms are %d-player)", limit);
        text_colored(theme->text_dim, note);
        ImGui::SameLine();
        std::snprintf(note, sizeof note, "Host online for up to %d players.", online);
        text_colored(theme->text_dim, note);
    } else if (disabled) {
        ImGui::SameLine();
        text_colored(theme->text_dim, !types      ? "(this game is 2-player)"
                                      : type == 1 ? "(set by lobby type)"
                                                  : "(one console seats 2)");
    }
}

// The address table: the advertised IP (a read-only field, or a choice of
// the local interfaces) and the port.
void host_address_table(LauncherModel *model, const LauncherTheme *theme) {
    // When BeginTable returns false nothing was opened, so the function must leave without calling
    // EndTable.
    if (!ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_None)) return;
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300.0f);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120.0f);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    text_colored(theme->text_dim, "Advertised IP Address");
    ImGui::TableSetColumnIndex(1);
    text_colored(theme->text_dim, "Port");
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // A tiny negative width makes the item reach the right edge of its cell; 0 would mean the
    // default width.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // At most eight interfaces are read, whatever the count says. With none or one there is
    // nothing to choose, so the detected address is shown read-only.
    int count = std::min((int)model->local_interface_count, 8);
    if (count < 2) {
        emoji_input_text("##host_ip", nullptr, model->detected_ip, sizeof model->detected_ip,
                         ImGuiInputTextFlags_ReadOnly);
    } else {
        // An interface with a display name reads "name (address)", one without reads as the bare
        // address. The preview and the list share this so that they match.
        auto row_label = [](const NetInterface &row, char *out, size_t size) {
            if (row.display_name[0])
                std::snprintf(out, size, "%s (%s)", row.display_name, row.address);
            else
                std::snprintf(out, size, "%s", row.address);
        };
        // The row in use is found by comparing addresses, since no index is stored. With
        // duplicates the first one counts, and row 0 is the preview when none matches.
        int current = 0;
        for (int i = 0; i < count; i++)
            if (!std::strcmp(model->local_interfaces[i].address, model->detected_ip)) {
                current = i;
                break;
            }
        char preview[160];
        row_label(model->local_interfaces[current], preview, sizeof preview);
        if (ImGui::BeginCombo("##host_ip", str_or_empty(preview))) {
            for (int i = 0; i < count; i++) {
                char label[160];
                row_label(model->local_interfaces[i], label, sizeof label);
                // Each row's selectable has the same hidden label, so the index on the id stack is
                // what tells them apart. The interface name is drawn as plain text beside it,
                // where a "##" in the name cannot change the id.
                ImGui::PushID(i);
                if (ImGui::Selectable("##interface", i == current)) {
                    // Both fields take the choice before it is saved: detected_ip is what
                    // create_lobby builds its address from and what this list compares against.
                    netplay_copy_text(model->detected_ip, sizeof model->detected_ip,
                                      model->local_interfaces[i].address);
                    netplay_copy_text(model->chosen_ip, sizeof model->chosen_ip, model->local_interfaces[i].address);
                    save_network_settings(model);
                }
                // The selectable has no visible label, so zero spacing puts the text at the row's
                // start, on top of its highlight.
                ImGui::SameLine(0.0f, 0.0f);
                ImGui::TextUnformatted(str_or_empty(label));
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-FLT_MIN);
    emoji_input_text("##host_port", nullptr, model->host_port, sizeof model->host_port,
                     ImGuiInputTextFlags_CallbackCharFilter, digits_only);
    // True once, when the field loses focus after a change, so the settings are saved per finished
    // edit and not per keystroke. It asks about the last item and must stay right after the port
    // field.
    if (ImGui::IsItemDeactivatedAfterEdit()) save_network_settings(model);
    ImGui::EndTable();
}

// Evaluated each frame for the Create Lobby button. detected_ip can hold one of two status words
// instead of an address; they are not empty, so they are ruled out by name.
bool host_can_create(const LauncherModel *model) {
    return netplay_parse_port(model->host_port, nullptr) && model->detected_ip[0] &&
           std::strcmp(model->detected_ip, "Unavailable") != 0 &&
           std::strcmp(model->detected_ip, "Detecting...") != 0 && launcher_media_ready_for_netplay(model);
}

// `format` is used as a printf format with one %s for the port, so pass only constants written in
// this code, never a provider's or a player's text.
void host_error(const char *format, const char *port) {
    std::snprintf(g_host_error, sizeof g_host_error, format, port);
}

// Create Lobby: picks the address and a free port, settles the match timing
// and asks the provider to create the room.
void create_lobby(LauncherModel *model, const NetplayProvider *np) {
    void *ctx = np->context;
    // A non-zero answer from check_name means the name is refused. An empty name skips the check
    // because the default name is used further down. The error sits under the name field and is
    // cleared there by the next edit.
    if (np->check_name && model->room_name[0] && np->check_name(ctx, model->room_name)) {
        netplay_copy_text(model->room_name_error, sizeof model->room_name_error,
                          "That lobby name can't be used. Please rename the lobby.");
        return;
    }
    // The button already tests this, but the state is asked again here, where a refusal can give
    // its reason in the dialog.
    if (!launcher_media_ready_for_netplay(model)) {
        netplay_copy_text(g_host_error, sizeof g_host_error, media_status_or(model, "Disc TOC not valid for netplay."));
        return;
    }
    if (!np->create_lobby) return;
    bool lan = model->host_lan != 0;
    // An online lobby asks for the server connection before a port is chosen or a room created; a
    // LAN lobby does not ask for it.
    if (!lan) connect_lobby_server(model);
    char port_text[16];
    // port_text keeps the port the player asked for, and the error messages quote it even after
    // `address` has been rewritten to another port.
    netplay_copy_text(port_text, sizeof port_text, model->host_port[0] ? model->host_port : "7777");
    char address[96];
    std::snprintf(address, sizeof address, "%s:%s", model->detected_ip[0] ? model->detected_ip : "127.0.0.1",
                  port_text);
    int port = netplay_port_of(address);
    const char *const online_busy = "No free UDP port near %s. Try again.";
    const char *const lan_busy = "Port %s is already in use. Choose a different port for this LAN lobby.";
    // An online lobby may move to another port, while a LAN lobby takes exactly the entered port
    // or fails.
    if (!lan) {
        int free_port = netplay_probe_free_port(port, 32);
        // The address is rewritten only if the port moved: with 7777 taken and 7779 found, it is
        // formatted again for 7779. A negative probe result and a failed rewrite end in the same
        // message.
        if (free_port < 0 || (free_port != port && netplay_format_bind_addr(address, sizeof address, free_port) != 0)) {
            host_error(online_busy, port_text);
            return;
        }
    } else if (!netplay_port_is_free(port)) {
        host_error(lan_busy, port_text);
        return;
    }
    // The player count and the match timing are settled before create_lobby, so the provider has
    // them when the room comes into being. Each setter is optional.
    clamp_host_max_players(model);
    if (np->set_rollback) np->set_rollback(ctx, model->rollback ? 1 : 0);
    if (np->set_input_prediction) np->set_input_prediction(ctx, model->input_prediction);
    if (np->set_input_delay) np->set_input_delay(ctx, model->input_delay);
    int status = np->create_lobby(ctx, model->room_name[0] ? model->room_name : "Netplay Lobby", address,
                                  model->room_password, &model->settings, lan ? 1 : 0, model->host_max_players);
    // The provider can still report the port as unusable after the check above has passed; -4
    // therefore gets the same message as a failed check. Any other non-zero status gets the
    // general one.
    if (status == -4) {
        host_error(lan ? lan_busy : online_busy, port_text);
        return;
    }
    if (status != 0) {
        netplay_copy_text(g_host_error, sizeof g_host_error, "Could not create lobby.");
        return;
    }
    // A port moved to a free one comes back into the field.
    const char *colon = std::strrchr(address, ':');
    // The last colon separates the port, so text before it may hold colons of its own. The fields
    // are updated before save_network_settings, which then sees the port really used.
    netplay_copy_text(model->host_port, sizeof model->host_port, colon ? colon + 1 : "");
    netplay_copy_text(model->room_address, sizeof model->room_address, address);
    netplay_copy_text(model->chosen_ip, sizeof model->chosen_ip, model->detected_ip);
    save_network_settings(model);
    model->player_limit = model->host_max_players;
    g_host_error[0] = 0;
    // A lobby asked for as online still counts as a LAN room when the provider cannot report a
    // connection or reports none.
    model->lan_room = lan || !np->is_connected || !np->is_connected(ctx);
    model->host_lobby_open = 0;
}

// A joined room: LAN / Direct IP when its id starts with "lan:".
void enter_joined_room(LauncherModel *model, const char *id, int max_players) {
    // The prefix is four characters long, which is why the address starts at id + 4:
    // "lan:HOST:7777" gives "HOST:7777". An online room clears the address, so none is left over
    // from an earlier LAN room.
    bool lan = !std::strncmp(id, "lan:", 4);
    model->lan_room = lan;
    netplay_copy_text(model->room_address, sizeof model->room_address, lan ? id + 4 : "");
    // A reported limit below 2 is not taken as a room size; the game's own limit for that kind of
    // room replaces it.
    model->player_limit = max_players >= 2 ? max_players : launcher_netplay_max_players(model, lan);
}

// On failure the provider's reason is shown if it gives a non-empty one, otherwise a general text.
// Success clears the status, so an old error does not stay beside a running search.
void join_queue(LauncherModel *model, const NetplayProvider *np, const char *queue_id) {
    if (!np->join_queue) return;
    if (np->join_queue(np->context, queue_id) != 0) {
        const char *why = np->automatch_error ? np->automatch_error(np->context) : nullptr;
        netplay_set_status(model, why && *why ? why : "Could not join the automatch queue.");
    } else {
        model->netplay_status[0] = 0;
    }
}

// Works without a provider: the count is then 0, the dialog says that there are no queues, and
// Cancel still closes it.
void draw_queue_picker(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np) {
    if (!begin_centered_modal("Automatch", model->automatch_picker_open, 520.0f)) return;
    text_wrapped(theme->text,
                 "Pick a queue. The server owns these settings for the whole match -- both players agreed to them by "
                 "queueing here, so neither side can change them once a pair is found.",
                 0.0f);
    int count = np && np->queue_count ? np->queue_count(np->context) : 0;
    if (count <= 0) text_colored(theme->warn, "This server has no automatch queues.");
    // The open flag is part of the condition, so a pick ends the loop and no second queue can be
    // joined in the same frame. A positive count implies that np is not null.
    for (int i = 0; i < count && np->get_queue && model->automatch_picker_open; i++) {
        AutomatchQueue q;
        // The record is zeroed before the provider fills it, and each text's last byte is set to 0
        // afterwards, so a text that fills its whole array still ends.
        std::memset(&q, 0, sizeof q);
        if (!np->get_queue(np->context, i, &q)) continue;
        q.id[sizeof q.id - 1] = 0;
        q.display_name[sizeof q.display_name - 1] = 0;
        q.description[sizeof q.description - 1] = 0;
        q.release_text[sizeof q.release_text - 1] = 0;
        // The queue's name is only shown: the button's id is its index.
        char label[160];
        // ImGui shows only what stands before "###" and builds the id from the rest, so a name
        // sent by the server, even one with "##" in it, cannot clash with another widget. A queue
        // without a name shows its id.
        std::snprintf(label, sizeof label, "%s###queue", q.display_name[0] ? q.display_name : q.id);
        ImGui::PushID(i);
        bool picked = ImGui::Button(str_or_empty(label), ImVec2(280.0f, 34.0f));
        ImGui::PopID();
        if (q.description[0]) peer_text(theme->text_dim, q.description);
        if (q.release_text[0]) {
            char release[80];
            std::snprintf(release, sizeof release, "Release %s", q.release_text);
            peer_text(theme->text_dim, release);
        }
        if (picked) {
            // The picker closes whether or not joining worked; a failure is reported through
            // netplay_status.
            join_queue(model, np, q.id);
            model->automatch_picker_open = 0;
        }
    }
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) model->automatch_picker_open = 0;
    end_modal(model->automatch_picker_open);
}

// Runs each frame and follows the provider's state rather than keeping its own. Without a provider
// the state is idle and the open flag is cleared; the calls through np below rely on
// begin_centered_modal returning false for a cleared flag.
void draw_match_found(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np) {
    int state = np && np->automatch_state ? np->automatch_state(np->context) : AUTOMATCH_IDLE;
    bool offered = state == AUTOMATCH_OFFERED || state == AUTOMATCH_WAITING;
    // Opened once per offer; any other state closes it.
    if (offered && !model->match_found_open) model->match_found_open = 1;
    if (!offered) model->match_found_open = 0;
    if (!begin_centered_modal("Match found", model->match_found_open, 0.0f)) return;
    MatchOffer offer;
    std::memset(&offer, 0, sizeof offer);
    // Without offer details the dialog still works: the name, latency and countdown give way to
    // general texts, and both buttons remain.
    bool have = np->get_match_offer && np->get_match_offer(np->context, &offer);
    offer.opponent_name[sizeof offer.opponent_name - 1] = 0;
    offer.handle[sizeof offer.handle - 1] = 0;
    offer.country[sizeof offer.country - 1] = 0;
    offer.queue_name[sizeof offer.queue_name - 1] = 0;
    char line[160];
    if (have) {
        draw_country_flag(theme, offer.country);
        peer_text(theme->text, offer.opponent_name[0] ? offer.opponent_name : "Opponent");
        if (offer.handle[0]) {
            std::snprintf(line, sizeof line, "@%s", offer.handle);
            ImGui::SameLine();
            peer_text(theme->text_dim, line);
        }
        ImGui::Spacing();
        if (offer.queue_name[0]) {
            std::snprintf(line, sizeof line, "Queue: %s", offer.queue_name);
            peer_text(theme->text_dim, line);
        }
        // A negative latency means that none was measured; 0 is a real value and reads "~0 ms".
        if (offer.latency_ms < 0)
            std::snprintf(line, sizeof line, "Estimated latency: unknown");
        else
            std::snprintf(line, sizeof line, "Estimated latency: ~%d ms", (int)offer.latency_ms);
        text_colored(theme->text_dim, line);
    } else {
        ImGui::TextUnformatted("An opponent is ready.");
    }
    // In the waiting state there are no buttons, so an answer cannot be given twice. The model is
    // not changed on a click either: the dialog moves on when the provider reports a new state.
    if (state == AUTOMATCH_WAITING) {
        std::snprintf(line, sizeof line, "Waiting for %s to accept...",
                      have && offer.opponent_name[0] ? offer.opponent_name : "the other player");
        peer_text(theme->header, line);
        text_colored(theme->text_dim, "If they decline you go back to the front of the queue, not the back.");
    } else {
        if (have) {
            std::snprintf(line, sizeof line, "Auto-declines in %ds", (int)offer.seconds_left);
            // The countdown takes the warning colour from 5 seconds down: 6 is still drawn in the
            // normal text colour.
            text_colored(offer.seconds_left <= 5 ? theme->warn : theme->text, line);
        }
        // The button stands first in the condition, so it is drawn even if the provider has no
        // answer_match; a click then does nothing.
        if (ImGui::Button("Accept", ImVec2(140.0f, 34.0f)) && np->answer_match) np->answer_match(np->context, 1);
        ImGui::SameLine();
        if (ImGui::Button("Decline", ImVec2(140.0f, 34.0f)) && np->answer_match) np->answer_match(np->context, 0);
        text_colored(theme->text_dim, "Declining or letting this lapse puts you on a short queue cooldown.");
    }
    end_modal(model->match_found_open);
}

}  // namespace

void draw_host_lobby_dialog(LauncherModel *model, const LauncherTheme *theme) {
    // Done before the early return, because a closed dialog does not get past it; a reopened
    // dialog thus starts without the old error.
    if (!model->host_lobby_open) g_host_error[0] = 0;
    if (!begin_centered_modal("Host Lobby", model->host_lobby_open, 520.0f)) return;
    const NetplayProvider *np = netplay_provider_of(model);
    // The modal has already begun here, so it must be ended before returning, even though the
    // dialog is being closed.
    if (!np) {
        model->host_lobby_open = 0;
        end_modal(false);
        return;
    }
    text_colored(theme->text_dim, "Lobby name");
    ImGui::SetNextItemWidth(430.0f);
    emoji_input_text("##host_lobby_name", nullptr, model->room_name, sizeof model->room_name);
    // Refers to the item just drawn, so it must stay directly after the name field. Any edit
    // withdraws the refusal that create_lobby wrote.
    if (ImGui::IsItemEdited()) model->room_name_error[0] = 0;
    if (model->room_name_error[0]) text_wrapped(theme->warn, model->room_name_error, 430.0f);

    bool types = np->lobby_types_supported && np->lobby_types_supported(np->context);
    int type = 0;
    if (types) {
        // The type indexes the two texts below, so any answer other than 1, or a missing getter,
        // becomes 0.
        type = np->get_lobby_type && np->get_lobby_type(np->context) == 1 ? 1 : 0;
        const char *const kinds[] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                     "PSX-Link \xE2\x80\x94 2 consoles, 4 players"};
        text_colored(theme->text_dim, "Lobby Type");
        ImGui::SetNextItemWidth(220.0f);
        if (ImGui::BeginCombo("##host_lobby_kind", kinds[type])) {
            for (int k = 0; k < 2; k++)
                if (ImGui::Selectable(kinds[k], k == type)) {
                    type = k;
                    if (np->set_lobby_type) np->set_lobby_type(np->context, k);
                }
            ImGui::EndCombo();
        }
        if (type == 1) text_colored(theme->text_dim, "P1/P2 on console A, P3/P4 on console B");
        // Set each frame before the Max Players row, which clamps and shows the value: type 1 asks
        // for 4 players, type 0 for 2, whatever was chosen earlier.
        model->host_max_players = type == 1 ? 4 : 2;
    }
    host_max_players_row(model, theme, np, types, type);

    // Needs both the getter and the setter, since the box keeps no state of its own: it is read
    // from the provider each frame and written back on a click.
    if (np->get_spectators_allowed && np->set_spectators_allowed && !model->host_lan) {
        bool allowed = np->get_spectators_allowed(np->context) != 0;
        if (ImGui::Checkbox("Allow Spectators", &allowed)) np->set_spectators_allowed(np->context, allowed ? 1 : 0);
        ImGui::SameLine();
        text_colored(theme->text_dim, "up to 4, on top of the players");
    }

    host_address_table(model, theme);

    text_colored(theme->text_dim, "Password (optional)");
    ImGui::SetNextItemWidth(430.0f);
    emoji_input_text("##host_password", nullptr, model->room_password, sizeof model->room_password,
                     ImGuiInputTextFlags_Password);
    // Drawn before the buttons, so an error set by create_lobby below appears from the next frame
    // on.
    if (g_host_error[0]) text_wrapped(theme->warn, g_host_error, 0.0f);

    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
        g_host_error[0] = 0;
        model->host_lobby_open = 0;
    }
    ImGui::SameLine();
    bool create = button_enabled("Create Lobby", ImVec2(150.0f, 0.0f), host_can_create(model));
    // The tooltip belongs to the last item, the Create Lobby button, so nothing may be drawn
    // between them. The text goes through "%s" because a percent sign in it would otherwise be
    // read as a format.
    if (!launcher_media_ready_for_netplay(model))
        ImGui::SetItemTooltip("%s", str_or_empty(media_status_or(model, "Mount the supported .cue dump for netplay.")));
    // The flag is tested again because Cancel above may have cleared it during this same frame.
    // create_lobby clears it itself on success, and any failure leaves the dialog open.
    if (create && model->host_lobby_open) create_lobby(model, np);
    end_modal(model->host_lobby_open);
}

void draw_join_direct_dialog(LauncherModel *model, const LauncherTheme *theme) {
    if (!begin_centered_modal("Join Direct", model->join_direct_open, 520.0f)) return;
    text_wrapped(theme->text,
                 "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 "
                 "hosts announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the "
                 "waiting room open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded "
                 "to the host PC. Online (Ulvenor) lobbies: join from the server list instead.",
                 0.0f);
    text_colored(theme->text_dim, "Host IP");
    ImGui::SetNextItemWidth(280.0f);
    emoji_input_text("##join_host", nullptr, model->join_host, sizeof model->join_host);
    text_colored(theme->text_dim, "Port");
    ImGui::SetNextItemWidth(160.0f);
    emoji_input_text("##join_port", nullptr, model->join_port, sizeof model->join_port,
                     ImGuiInputTextFlags_CallbackCharFilter, digits_only);
    text_colored(theme->text_dim, "Password (optional)");
    ImGui::SetNextItemWidth(280.0f);
    emoji_input_text("##join_password", nullptr, model->join_password, sizeof model->join_password,
                     ImGuiInputTextFlags_Password);
    if (model->netplay_status[0]) text_wrapped(theme->warn, model->netplay_status, 0.0f);

    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) model->join_direct_open = 0;
    ImGui::SameLine();
    // Checks only that a host was entered and that the port parses; whether anything answers there
    // is known only from join_lobby's status.
    bool can_join = model->join_host[0] && netplay_parse_port(model->join_port, nullptr);
    const NetplayProvider *np = netplay_provider_of(model);
    if (button_enabled("Join Direct", ImVec2(140.0f, 0.0f), can_join) && model->join_direct_open && np &&
        np->join_lobby) {
        char id[96];
        // The "lan:" prefix makes a room id from the typed address: host HOST and port 7777 give
        // "lan:HOST:7777". After a successful join the prefix is skipped again for room_address.
        std::snprintf(id, sizeof id, "lan:%s:%s", model->join_host[0] ? model->join_host : "127.0.0.1",
                      model->join_port[0] ? model->join_port : "7777");
        char bind_address[32];
        // The client needs a local UDP address of its own before it can join. The call returns 0
        // on success, and on failure the dialog stays open with the message.
        if (netplay_pick_client_bind_addr(bind_address, sizeof bind_address) != 0) {
            netplay_set_status(model, kNoFreeJoinPort);
        } else {
            int status = np->join_lobby(np->context, id, model->join_password, bind_address);
            if (status == 0) {
                model->lan_room = 1;
                netplay_copy_text(model->room_address, sizeof model->room_address, id + 4);
                // A typed address comes with no lobby record, so the limit is the game's LAN limit
                // and not one reported by the host.
                model->player_limit = launcher_netplay_max_players(model, 1);
                model->netplay_status[0] = 0;
                model->join_direct_open = 0;
            } else if (status == -2) {
                netplay_set_status(model, "Incorrect password.");
            } else if (status == -3) {
                netplay_set_status(model,
                                   "No response from that IP:port. Check the host is in the LAN waiting room, "
                                   "UDP is forwarded, and the firewall allows the game port.");
            } else {
                netplay_set_status(model, "Could not join (lobby full, already started, or game/version mismatch).");
            }
        }
    }
    end_modal(model->join_direct_open);
}

// The password field is the same model field as in Join Direct, and errors likewise go through
// netplay_status.
void draw_join_lobby_dialog(LauncherModel *model, const LauncherTheme *theme) {
    if (!begin_centered_modal("Join Lobby", model->join_lobby_open, 0.0f)) return;
    text_colored(theme->text_dim, "Password");
    ImGui::SetNextItemWidth(320.0f);
    emoji_input_text("##join_lobby_password", nullptr, model->join_password, sizeof model->join_password,
                     ImGuiInputTextFlags_Password);
    if (model->netplay_status[0]) text_wrapped(theme->warn, model->netplay_status, 320.0f);
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) model->join_lobby_open = 0;
    ImGui::SameLine();
    const NetplayProvider *np = netplay_provider_of(model);
    LobbyInfo lobby;
    std::memset(&lobby, 0, sizeof lobby);
    // The button comes first so that it is always drawn. The lobby is looked up at the click, and
    // a negative selection or a failed lookup makes the click do nothing.
    if (ImGui::Button("Join", ImVec2(120.0f, 0.0f)) && model->join_lobby_open && np && np->get_lobby &&
        np->join_lobby && model->selected_lobby >= 0 && np->get_lobby(np->context, model->selected_lobby, &lobby)) {
        // The id must end before it is passed on, since enter_joined_room compares its prefix and
        // copies it as a string.
        lobby.id[sizeof lobby.id - 1] = 0;
        char bind_address[32];
        if (netplay_pick_client_bind_addr(bind_address, sizeof bind_address) != 0) {
            netplay_set_status(model, kNoFreeJoinPort);
        } else {
            int status = np->join_lobby(np->context, lobby.id, model->join_password, bind_address);
            if (status == 0) {
                enter_joined_room(model, lobby.id, lobby.max_players);
                model->join_lobby_open = 0;
                model->netplay_status[0] = 0;
            } else {
                netplay_set_status(model, status == -2   ? "Incorrect password."
                                          : status == -3 ? "No LAN/Direct IP lobby at that address."
                                                         : "Could not join lobby.");
            }
        }
    }
    end_modal(model->join_lobby_open);
}

// `queued` is the caller's view of the current state: true leaves the queue, false joins one. A
// null provider or model is ignored.
void toggle_automatch_queue(const NetplayProvider *np, bool queued, LauncherModel *model) {
    if (!np || !model) return;
    if (queued) {
        if (np->leave_queue) np->leave_queue(np->context);
        return;
    }
    // The picker opens only when there is a real choice. With 2 queues it opens; with 1, 0 or no
    // queue_count the join is tried directly, and a refusal shows up in the status.
    if (np->queue_count && np->queue_count(np->context) > 1) {
        model->automatch_picker_open = 1;
        return;
    }
    join_queue(model, np, "");
}

// Called with or without a provider, since both dialogs accept null. It must run while neither is
// open too, because draw_match_found is what notices a new offer and raises its flag.
void draw_automatch_dialog(LauncherModel *model, const LauncherTheme *theme) {
    const NetplayProvider *np = netplay_provider_of(model);
    draw_queue_picker(model, theme, np);
    draw_match_found(model, theme, np);
}

// The host error is the only changing state this code keeps outside the model, so emptying it is
// enough to separate one test from the next.
void lobby_dialogs_reset_for_test() { g_host_error[0] = 0; }
