// The pages that lead to a lobby: the netplay mode page (LAN / Direct IP or
// online), the sign-in page and panel, and the lobby browser with its
// table, the players-online column and the server chat; with the browse,
// connect and join actions. Peer texts are drawn unformatted, never used
// as a format or a widget id.
#include "launcher/netplay/netplay.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "launcher/core/emoji.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_options.h"
#include "launcher/core/ui_support.h"
#include "launcher/netplay/moderation.h"
#include "launcher/pages/pages.h"
#include "launcher/netplay/netplay_ui.h"
#include "launcher/pages/widgets.h"

namespace {

// State that must survive between frames, since the pages are redrawn from scratch each frame. A
// negative time means no wait is running; the first waiting frame stores ImGui's clock there and
// later frames measure from it.
struct PageLatches {
    double mode_wait_since = -1.0;   // the mode page's saved sign-in check
    double signin_wait_since = -1.0; // the sign-in page's wait for the browser
    bool browser_started = false;    // the browser's once-per-process work ran
} g_pages;

// draw_lobby_browser recognises this line by its first word, "Connecting", to clear it once
// connected or to replace it when the attempt ends. A new wording has to keep that start.
const char *const kConnecting = "Connecting to lobby server\xE2\x80\xA6";

// ImGui takes the wrap position as an x inside the window, not as a width, so the cursor's x is
// added to make the width count from where the text starts.
void text_wrapped(const LauncherColor &c, const char *text, float width) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    text_colored(c, text);
    ImGui::PopTextWrapPos();
}

// A provider text shown to the user: colour emoji become glyphs.
void peer_text(const LauncherColor &c, const char *text) {
    // Null is drawn as an empty text. The encoded copy is limited to this buffer, whatever the
    // length of the provider's text.
    char encoded[512];
    encode_emoji_text(text ? text : "", encoded, sizeof encoded);
    text_colored(c, encoded);
}

bool starts_with(const char *text, const char *prefix) { return !std::strncmp(text, prefix, std::strlen(prefix)); }

// A missing provider or callback reads as state 0, so callers can compare the result without
// checking the pointers first.
int signin_state(const NetplayProvider *np) { return np && np->signin_state ? np->signin_state(np->context) : 0; }

// Sign-in counts as offered only when its state can be read, it can be started, and the provider
// says it is available now. The mode page skips the sign-in page when this is false.
bool signin_offered(const NetplayProvider *np) {
    return np && np->signin_state && np->begin_signin && np->signin_available && np->signin_available(np->context);
}

const char *provider_text(const char *text) { return text ? text : ""; }

// A finished sign-in without a name is not enough here: draw_lobby_browser uses this to decide
// whether the player must still be asked for one.
bool signed_in_with_name(const NetplayProvider *np) {
    return signin_state(np) == SIGNIN_DONE && np->account_name && provider_text(np->account_name(np->context))[0];
}

// Does not connect by itself. Clearing lobby_browsing makes draw_lobby_browser call
// begin_lobby_browse on its next frame, and that starts the connection; until then the status line
// already says so.
void go_online(LauncherModel *model) {
    model->netplay_mode = NETPLAY_MODE_ONLINE;
    model->lobby_browsing = 0;
    netplay_set_status(model, kConnecting);
    launcher_set_page(model, LAUNCHER_PAGE_NETPLAY);
}

// A lobby row's name with its markers, 96 bytes in all.
void lobby_label(const LobbyInfo &l, char *out, size_t size) {
    const char *suffix = l.locked && l.lobby_type == 1 ? "  [PSX-Link] [locked]"
                         : l.locked                   ? "  [locked]"
                         : l.lobby_type == 1          ? "  [PSX-Link]"
                                                      : "";
    // The name is at most 159 bytes here and the longest marker is 21, so the joined text of at
    // most 180 bytes always fits its 200. Cutting to the caller's size is left to the final copy.
    char name[160];
    encode_emoji_text(l.name[0] ? l.name : "Unnamed lobby", name, sizeof name);
    char joined[200];
    std::snprintf(joined, sizeof joined, "%s%s", name, suffix);
    netplay_copy_text(out, size, joined);
}

// The row is selected first because join_selected_lobby reads its target from the model. The old
// status goes too, so that a message seen afterwards belongs to this attempt.
void join_row(LauncherModel *model, int row) {
    model->selected_lobby = row;
    model->netplay_status[0] = 0;
    join_selected_lobby(model);
}

// Rows are addressed by the provider's list index, and selected_lobby holds that same index rather
// than a lobby id. Whatever replaces the list must therefore reset the selection, as
// begin_lobby_browse does.
void draw_lobby_table(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14.0f, 3.0f));
    if (!ImGui::BeginTable("netplay_lobby_table", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        // The padding was pushed before the table was tried, so this early way out must pop it as
        // well. EndTable, by contrast, may only follow a BeginTable that returned true.
        ImGui::PopStyleVar();
        return;
    }
    ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64.0f);
    ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82.0f);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64.0f);
    ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80.0f);
    ImGui::TableHeadersRow();
    int count = np->lobby_count ? np->lobby_count(np->context) : 0;
    int shown = 0;
    for (int i = 0; i < count && np->get_lobby; i++) {
        LobbyInfo l;
        // Zeroed first, so a field the provider leaves alone reads as 0 or as an empty text.
        std::memset(&l, 0, sizeof l);
        if (!np->get_lobby(np->context, i, &l)) continue;
        // The provider may fill a text to its last byte; ending each one here keeps the later
        // string reads inside the array.
        l.id[sizeof l.id - 1] = 0;
        l.name[sizeof l.name - 1] = 0;
        l.country[sizeof l.country - 1] = 0;
        // Counts the rows really drawn, not the provider's total, so the empty-list line also
        // appears when every entry was refused.
        shown++;
        // Each row repeats the same widget labels, so the index is what tells one row's selectable
        // and Join button from the next.
        ImGui::PushID(i);
        ImGui::TableNextRow(0, 32.0f);
        ImGui::TableSetColumnIndex(0);
        // Kept before the selectable moves the cursor; every cell of the row is placed from this
        // height.
        float row_top = ImGui::GetCursorPosY();
        // The selectable lies under the whole row, all five columns. Allowing overlap lets the
        // Join button drawn on top of it receive its own clicks, and the fixed hidden label keeps
        // the lobby's name out of the widget id.
        if (ImGui::Selectable("##lobby_row", model->selected_lobby == i,
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                                  ImGuiSelectableFlags_AllowDoubleClick,
                              ImVec2(0.0f, 32.0f))) {
            model->selected_lobby = i;
            model->netplay_status[0] = 0;
            // The selectable reports the second click of a double click too, so a single click
            // only selects and a double click selects and joins.
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) join_selected_lobby(model);
        }
        // Centres a line of text in the 32-high row: with a line height of 16 the text starts (32
        // - 16) * 0.5 = 8 below the row's top.
        float text_y = row_top + (32.0f - ImGui::GetTextLineHeight()) * 0.5f;
        ImGui::SetCursorPosY(text_y);
        ImGui::SameLine(0.0f, 0.0f);
        // SameLine returns to the selectable's line and overwrites the y set above, so the height
        // has to be set again after it.
        ImGui::SetCursorPosY(text_y);
        draw_country_flag(theme, l.country);
        char label[96];
        lobby_label(l, label, sizeof label);
        ImGui::TextUnformatted(str_or_empty(label));

        char cell[32];
        ImGui::TableSetColumnIndex(1);
        ImGui::SetCursorPosY(text_y);
        std::snprintf(cell, sizeof cell, "%d/%d", l.players, l.max_players);
        ImGui::TextUnformatted(str_or_empty(cell));
        ImGui::TableSetColumnIndex(2);
        ImGui::SetCursorPosY(text_y);
        // Both the flag and a positive limit are needed. One watcher of four reads "1/4", while a
        // lobby that allows spectators with a limit of 0 reads "No".
        if (l.spectators_allowed && l.spectator_limit > 0) {
            std::snprintf(cell, sizeof cell, "%d/%d", l.spectators, l.spectator_limit);
            ImGui::TextUnformatted(str_or_empty(cell));
        } else {
            text_colored(theme->text_dim, "No");
        }
        ImGui::TableSetColumnIndex(3);
        ImGui::SetCursorPosY(text_y);
        // A negative latency means there is no figure, shown as a dash; 0 is a real value. An
        // estimate is dimmed and marked, so 45 reads "~45 ms" instead of "45 ms".
        if (l.latency_ms < 0) {
            text_colored(theme->text_dim, "\xE2\x80\x94");
        } else if (l.latency_estimated) {
            std::snprintf(cell, sizeof cell, "~%d ms", l.latency_ms);
            text_colored(theme->text_dim, cell);
        } else {
            std::snprintf(cell, sizeof cell, "%d ms", l.latency_ms);
            ImGui::TextUnformatted(str_or_empty(cell));
        }
        ImGui::TableSetColumnIndex(4);
        // The button is 24 high in a 32-high row, so 4 above it centres it. The next line does the
        // same across: with 80 available it starts (80 - 64) * 0.5 = 8 in.
        ImGui::SetCursorPosY(row_top + 4.0f);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 64.0f) * 0.5f);
        // Held in a variable because BeginDisabled and EndDisabled must pair up, even if the join
        // in between changes what the model would answer.
        bool ready = launcher_media_ready_for_netplay(model) != 0;
        if (!ready) ImGui::BeginDisabled();
        // The vertical padding follows from the font so that the label fits the fixed height: a
        // 16-high font leaves (24 - 16) * 0.5 = 4 above and below.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x, (24.0f - ImGui::GetFontSize()) * 0.5f));
        bool join = ImGui::Button("Join", ImVec2(64.0f, 24.0f));
        ImGui::PopStyleVar();
        if (join) {
            // Readiness is asked again at the click. If it is gone, the row is only selected and
            // the reason shown: the model's own status text, or the fixed line when that is empty.
            if (launcher_media_ready_for_netplay(model)) {
                join_row(model, i);
            } else {
                model->selected_lobby = i;
                netplay_set_status(model, model->status_text[0] ? model->status_text
                                                                : "Mount the supported .cue dump before joining.");
            }
        }
        if (!ready) ImGui::EndDisabled();
        ImGui::PopID();
    }
    if (shown == 0) {
        ImGui::TableNextRow(0, 32.0f);
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted("No lobbies yet - host one.");
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// Calls online_player_count and get_online_player unchecked; draw_lobby_browser makes sure both
// exist before it opens this column.
void draw_players_online(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np) {
    text_colored(theme->header, "PLAYERS ONLINE");
    int count = np->online_player_count(np->context);
    char text[32];
    // A negative count is shown as 0, and the check below then ends the column with its empty
    // text.
    std::snprintf(text, sizeof text, "%d", count < 0 ? 0 : count);
    ImGui::SameLine();
    text_colored(theme->text_dim, text);
    ImGui::SetItemTooltip("Players on the lobby server for this game.");
    if (count <= 0) {
        text_colored(theme->text_dim, "Nobody else is online for this game.");
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 3.0f));
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72.0f);
        for (int i = 0; i < count; i++) {
            OnlinePlayer p;
            std::memset(&p, 0, sizeof p);
            if (!np->get_online_player(np->context, i, &p)) continue;
            p.name[sizeof p.name - 1] = 0;
            p.account_id[sizeof p.account_id - 1] = 0;
            p.country[sizeof p.country - 1] = 0;
            p.lobby_name[sizeof p.lobby_name - 1] = 0;
            // Blocked players get no row, though the number in the heading still includes them.
            // The local player is never filtered out, whatever the block list holds.
            if (!p.is_local && moderation_is_blocked(p.account_id)) continue;
            ImGui::PushID(i);
            ImGui::TableNextRow(0, 26.0f);
            ImGui::TableSetColumnIndex(0);
            draw_country_flag(theme, p.country);
            const char *name = p.name[0] ? p.name : "Player";
            if (p.is_local) {
                peer_text(theme->header, name);
                ImGui::SameLine();
                text_colored(theme->text_dim, "(you)");
            } else {
                peer_text(theme->text, name);
                draw_player_menu(model, theme, p.account_id, p.name, nullptr);
                // Blocked players were skipped above, so this marks those who are on the
                // moderation list yet still visible.
                if (moderation_is_listed(p.account_id)) {
                    ImGui::SameLine();
                    text_colored(theme->text_dim, "(ignored)");
                }
            }
            ImGui::TableSetColumnIndex(1);
            if (p.in_lobby) {
                if (p.hosting)
                    text_colored(theme->ok, "Hosting");
                else
                    text_colored(theme->text, "In lobby");
                // The tooltip belongs to the item drawn last, here the "Hosting" or "In lobby"
                // text, so nothing may be drawn in between.
                if (p.lobby_name[0]) ImGui::SetItemTooltip("%s", str_or_empty(p.lobby_name));
            } else {
                text_colored(theme->text_dim, "Browsing");
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Stands outside the if because the push came before BeginTable, which may have returned
    // false.
    ImGui::PopStyleVar();
}

// All three are needed together, since draw_lobby_browser builds the chat panel's channel from
// them without further checks.
bool has_server_chat(const NetplayProvider *np) {
    return np->server_chat_send && np->server_chat_count && np->server_chat_get;
}

}  // namespace

// Brings the provider online and asks for the lobby list. It can be called again while a
// connection is up or under way: only the name, the refresh and the status are then repeated. The
// model must not be null.
void connect_lobby_server(LauncherModel *model) {
    const NetplayProvider *np = netplay_provider_of(model);
    if (!np) return;
    void *ctx = np->context;
    // The name is handed over before connecting, so the provider already has it when the
    // connection starts.
    if (model->settings.PlayerName[0] && np->set_player_name) np->set_player_name(ctx, model->settings.PlayerName);
    // Both are read before connect_server runs, so a connection started below still counts as not
    // connected and gets the connecting line.
    bool connected = np->is_connected && np->is_connected(ctx);
    bool connecting = np->is_connecting && np->is_connecting(ctx);
    if (!connected && !connecting && np->connect_server) np->connect_server(ctx);
    if (np->refresh_lobbies) np->refresh_lobbies(ctx);
    // Tells draw_lobby_browser that browsing has begun; while it is 0 that page starts the browse
    // again on every frame.
    model->lobby_browsing = 1;
    if (!connected) netplay_set_status(model, kConnecting);
}

// Starts browsing for the current mode: LAN only refreshes the provider's list, any other mode
// goes through connect_lobby_server. The mode must be set before the call.
void begin_lobby_browse(LauncherModel *model) {
    if (!model) return;
    if (model->netplay_mode == NETPLAY_MODE_LAN) {
        const NetplayProvider *np = netplay_provider_of(model);
        // The list mode is set ahead of the refresh, so that the refresh is made in LAN mode.
        if (np && np->set_list_mode) np->set_list_mode(np->context, NETPLAY_MODE_LAN);
        if (np && np->refresh_lobbies) np->refresh_lobbies(np->context);
        model->lobby_browsing = 1;
        model->netplay_status[0] = 0;
    } else {
        connect_lobby_server(model);
    }
    // The selection is an index into the previous list and would point at some other lobby in the
    // new one.
    model->selected_lobby = -1;
}

// Joins the lobby at selected_lobby. An unlocked lobby is joined at once; a locked one only opens
// the password dialog. Each failure with a provider present and able to join leaves its reason in
// the status line, and the room fields are written only after a successful join.
void join_selected_lobby(LauncherModel *model) {
    const NetplayProvider *np = netplay_provider_of(model);
    if (!np) return;
    if (model->selected_lobby < 0) {
        netplay_set_status(model, "Select a lobby from the server list.");
        return;
    }
    LobbyInfo l;
    std::memset(&l, 0, sizeof l);
    // The lobby is fetched afresh by its index, because the list may have shrunk since the row was
    // selected.
    if (!np->get_lobby || !np->get_lobby(np->context, model->selected_lobby, &l)) {
        netplay_set_status(model, "Selected lobby is no longer available.");
        return;
    }
    l.id[sizeof l.id - 1] = 0;
    if (l.locked) {
        // An earlier password is cleared before the dialog opens; the join itself is left to that
        // dialog.
        model->join_password[0] = 0;
        model->join_lobby_open = 1;
        return;
    }
    if (!np->join_lobby) return;
    char bind_address[32];
    // The local address is chosen before the join because join_lobby takes it as an argument. A
    // non-zero result means none was found, and nothing has been joined yet.
    if (netplay_pick_client_bind_addr(bind_address, sizeof bind_address) != 0) {
        netplay_set_status(model, "No free UDP port near 7778. Try again.");
        return;
    }
    int status = np->join_lobby(np->context, l.id, "", bind_address);
    if (status == 0) {
        // A LAN lobby's id is "lan:" followed by its address. Skipping those 4 characters leaves
        // the room address; for a server lobby it is left empty.
        bool lan = starts_with(l.id, "lan:");
        model->lan_room = lan;
        netplay_copy_text(model->room_address, sizeof model->room_address, lan ? l.id + 4 : "");
        // A lobby that states at least 2 players sets the limit itself, so 4 stays 4. A value of 0
        // or 1 cannot describe a shared game and falls back to the launcher's own maximum.
        model->player_limit = l.max_players >= 2 ? l.max_players : launcher_netplay_max_players(model, lan);
    } else if (status == -3) {
        netplay_set_status(model, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    } else {
        netplay_set_status(model, "Could not join lobby.");
    }
}

// Draws nothing unless there are at least two sizes to choose from, so pages can call it without a
// check.
void draw_netplay_view_size_combo(LauncherModel *model) {
    if (!model || !model->netplay_view_sizes || model->netplay_view_size_count <= 1) return;
    int count = model->netplay_view_size_count;
    // A saved choice may lie outside the present list: with 3 sizes a stored 7 shows entry 2. The
    // setting itself changes only when the user picks an entry.
    int current = clamp_int(model->settings.NetplayViewSize, 0, count - 1);
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::BeginCombo("Your display##netplay_view", str_or_empty(model->netplay_view_sizes[current]))) {
        for (int i = 0; i < count; i++) {
            ImGui::PushID(i);
            if (ImGui::Selectable(str_or_empty(model->netplay_view_sizes[i]), i == current))
                model->settings.NetplayViewSize = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Only changes your view. Other players can use a different size.");
    ImGui::Spacing();
}

// Chooses how to play but connects to nothing: a card sets the mode and the page, and the lobby
// browser does the rest. The provider is polled every frame so that a saved sign-in can finish
// while the page is open.
void draw_netplay_mode_page(LauncherModel *model, const LauncherTheme *theme) {
    const NetplayProvider *np = netplay_provider_of(model);
    draw_netplay_view_size_combo(model);
    if (np && np->poll) np->poll(np->context);
    text_colored(theme->header, "NETPLAY");
    float avail = ImGui::GetContentRegionAvail().x;
    text_wrapped(theme->text_dim, "How do you want to play? You can change this any time by coming back here.",
                 std::min(760.0f, avail));
    ImGui::Dummy(ImVec2(0.0f, 18.0f));
    // Wide windows get fixed cards. Otherwise two cards and the 24 gap must fit: 830 available
    // gives (830 - 30) / 2 = 400 each, 824 in all.
    float card_w = avail > 900.0f ? 420.0f : (avail - 30.0f) / 2.0f;

    bool offered = signin_offered(np);
    int state = offered ? signin_state(np) : 0;
    bool checking = false, checking_long = false;
    if (offered && state == SIGNIN_WAITING) {
        double now = ImGui::GetTime();
        // Only the first waiting frame sets the start; setting it on each frame would keep the
        // five seconds from ever passing.
        if (g_pages.mode_wait_since < 0) g_pages.mode_wait_since = now;
        checking = true;
        checking_long = now - g_pages.mode_wait_since >= 5.0;
    } else {
        // Any other state ends the wait, so a later check gets its full five seconds again.
        g_pages.mode_wait_since = -1.0;
    }
    const char *wait_line = checking_long
                                ? "Still checking your saved sign-in \xE2\x80\x94 you can continue as a guest."
                                : "Checking your saved sign-in\xE2\x80\xA6";

    // The second card and the text below are placed from this corner, because drawing the first
    // card moves the cursor.
    ImVec2 top = ImGui::GetCursorPos();
    if (draw_mode_card(theme, "lan", "LAN / Direct IP",
                       "Play with someone on your network, or connect straight to an address they give you. No "
                       "account, no lobby server.",
                       card_w, false)) {
        model->netplay_mode = NETPLAY_MODE_LAN;
        // Makes the browser start a new browse in LAN mode even if an online one was running.
        model->lobby_browsing = 0;
        model->netplay_status[0] = 0;
        launcher_set_page(model, LAUNCHER_PAGE_NETPLAY);
    }
    ImGui::SetCursorPos(ImVec2(top.x + card_w + 24.0f, top.y));
    // The online card is held back only while the check is young: disabled after 2 seconds of
    // waiting, usable again after 6, so a check that never ends cannot lock the player out.
    bool blocked = checking && !checking_long;
    if (blocked) ImGui::BeginDisabled();
    const char *online_text =
        offered ? "Find players on the lobby server. Sign in with Discord so your name is yours across sessions."
                : "Find players on the lobby server. This server does not offer sign-in, so you will play as a guest.";
    if (draw_mode_card(theme, "online", "Online Netplay", online_text, card_w, true)) {
        // When sign-in is offered, only a finished one goes straight online; idle, waiting and
        // failed states all lead to the sign-in page.
        if (offered && state != SIGNIN_DONE)
            launcher_set_page(model, LAUNCHER_PAGE_SIGNIN);
        else
            go_online(model);
    }
    if (blocked) ImGui::EndDisabled();

    ImGui::SetCursorPos(ImVec2(top.x, top.y + 190.0f));
    if (!offered) return;
    if (state == SIGNIN_DONE) {
        text_colored(theme->text_dim, "Signed in as");
        ImGui::SameLine();
        peer_text(theme->ok, np->account_name ? np->account_name(np->context) : "");
    } else if (checking) {
        text_colored(theme->text_dim, wait_line);
    } else if (state == SIGNIN_ERROR) {
        const char *why = np->signin_error ? provider_text(np->signin_error(np->context)) : "";
        char line[400];
        // The dash is written only when there is a reason to follow it, so an empty reason leaves
        // plain "Not signed in".
        std::snprintf(line, sizeof line, "Not signed in%s%s", why[0] ? " \xE2\x80\x94 " : "", why);
        text_wrapped(theme->warn, line, 760.0f);
    }
}

// Polls first and then reads the state, so the frame in which the sign-in completes already leaves
// for the online lobby without drawing the rest.
void draw_signin_page(LauncherModel *model, const LauncherTheme *theme) {
    const NetplayProvider *np = netplay_provider_of(model);
    if (np && np->poll) np->poll(np->context);
    int state = signin_state(np);
    if (state == SIGNIN_DONE) {
        go_online(model);
        return;
    }
    text_colored(theme->header, "SIGN IN");
    text_wrapped(theme->text,
                 "Signing in with Discord gives you a name that is yours across sessions and devices, on this server "
                 "and any other that uses it.",
                 640.0f);
    text_wrapped(theme->text_dim,
                 "Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and pick "
                 "those to play without signing in.",
                 640.0f);
    ImGui::Dummy(ImVec2(0.0f, 16.0f));
    if (state == SIGNIN_WAITING) {
        double now = ImGui::GetTime();
        if (g_pages.signin_wait_since < 0) g_pages.signin_wait_since = now;
        text_colored(theme->header, "Waiting for Discord\xE2\x80\xA6");
        text_colored(theme->text_dim,
                     "Finish signing in on the page that opened in your browser. This screen will move on by itself.");
        if (now - g_pages.signin_wait_since > 10.0) {
            text_colored(theme->text_dim,
                         "Still waiting. If the browser never opened, or you closed the page, start again:");
            if (ImGui::Button("Retry Discord Sign In", ImVec2(240.0f, 36.0f))) {
                // Restarting the clock hides the retry button for another ten seconds, giving the
                // new attempt the same time as the first.
                g_pages.signin_wait_since = now;
                if (np && np->begin_signin) np->begin_signin(np->context);
            }
        }
    } else {
        g_pages.signin_wait_since = -1.0;
        // The button call comes first in the condition so that it is drawn even without a
        // provider; only the start depends on the pointers.
        if (ImGui::Button("Sign in with Discord", ImVec2(240.0f, 40.0f)) && np && np->begin_signin)
            np->begin_signin(np->context);
        if (state == SIGNIN_ERROR && np && np->signin_error) {
            const char *why = provider_text(np->signin_error(np->context));
            if (why[0]) {
                char encoded[512];
                // Encoded here because text_wrapped does not convert emoji itself, and peer_text,
                // which does, cannot wrap.
                encode_emoji_text(why, encoded, sizeof encoded);
                text_wrapped(theme->warn, encoded, 640.0f);
            }
        }
    }
    ImGui::Dummy(ImVec2(0.0f, 20.0f));
    if (ImGui::Button("Back", ImVec2(120.0f, 34.0f))) launcher_set_page(model, LAUNCHER_PAGE_NETPLAY_MODE);
}

// Draws nothing and returns false when sign-in is not available. Otherwise it returns whether the
// user was signed in when the frame began: after a click on "Sign out" it still returns true once,
// and the next frame reads the new state.
bool draw_signin_panel(LauncherModel *model, const LauncherTheme *theme) {
    const NetplayProvider *np = netplay_provider_of(model);
    if (!np || !np->signin_state || !np->signin_available || !np->signin_available(np->context)) return false;
    int state = np->signin_state(np->context);
    if (state == SIGNIN_DONE) {
        text_colored(theme->text_dim, "Signed in as");
        ImGui::SameLine();
        const char *name = np->account_name ? provider_text(np->account_name(np->context)) : "";
        peer_text(theme->ok, name[0] ? name : "Signed in");
        const char *handle = np->account_handle ? provider_text(np->account_handle(np->context)) : "";
        if (handle[0]) {
            // Room for "@", 78 bytes of the handle and the terminator; a longer handle is cut.
            char at[80];
            std::snprintf(at, sizeof at, "@%s", handle);
            ImGui::SameLine();
            peer_text(theme->text_dim, at);
        }
        if (ImGui::Button("Sign out", ImVec2(120.0f, 0.0f))) {
            if (np->sign_out) np->sign_out(np->context);
            model->name_error[0] = 0;
        }
    } else if (state == SIGNIN_WAITING) {
        text_colored(theme->header, "Waiting for Discord\xE2\x80\xA6");
        text_wrapped(theme->text, "Finish signing in on the page that opened in your browser, then come back here.",
                     360.0f);
    } else {
        text_wrapped(theme->text,
                     "Sign in with Discord so your name is yours across sessions. Optional \xE2\x80\x94 you can play "
                     "as a guest.",
                     360.0f);
        if (ImGui::Button("Sign in with Discord", ImVec2(200.0f, 0.0f))) {
            // A non-zero result means the sign-in could not start. The provider's reason, or a
            // fixed line when it has none, goes to name_error, the field that signing out clears
            // as well.
            if (np->begin_signin && np->begin_signin(np->context) != 0) {
                const char *why = np->signin_error ? provider_text(np->signin_error(np->context)) : "";
                netplay_copy_text(model->name_error, sizeof model->name_error,
                                  why[0] ? why : "Could not start the sign-in.");
            } else {
                model->name_error[0] = 0;
            }
        }
        if (state == SIGNIN_ERROR && np->signin_error) {
            const char *why = provider_text(np->signin_error(np->context));
            if (why[0]) text_wrapped(theme->warn, why, 360.0f);
        }
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    return state == SIGNIN_DONE;
}

// Runs the whole browser frame in order: one-time setup, the name question, starting the browse,
// polling, then status and layout. Everything after the poll depends on the state it brings, so
// the drawing has to stay behind it.
void draw_lobby_browser(LauncherModel *model, const LauncherTheme *theme) {
    const NetplayProvider *np = netplay_provider_of(model);
    if (!np) return;
    void *ctx = np->context;
    draw_netplay_view_size_combo(model);
    // Guards work that must not be repeated on each frame. The flag lasts for the process, so
    // returning to the page does not load the settings again.
    if (!g_pages.browser_started) {
        g_pages.browser_started = true;
        load_network_settings(model);
        if (np->browse_option_b) np->browse_option_b(ctx, 1);
        if (np->browse_option_a) np->browse_option_a(ctx, 1);
        refresh_local_interfaces(model);
    }
    if (!signed_in_with_name(np) && !model->settings.PlayerName[0] && !model->player_name_open &&
        !model->player_name_asked) {
        // Set before the editor opens, so a player who closes it without a name is not asked again
        // on the next frame.
        model->player_name_asked = 1;
        begin_player_name_edit(model);
    }
    if (!model->lobby_browsing) begin_lobby_browse(model);
    if (np->poll) np->poll(ctx);
    set_lobby_error_text(model, np);
    if (np->launch_ready && np->launch_ready(ctx)) accept_netplay_launch(model);

    bool connected = np->is_connected && np->is_connected(ctx);
    bool connecting = np->is_connecting && np->is_connecting(ctx);
    // Only the connecting line is removed; any other message, such as a failed join, stays
    // readable.
    if (connected && starts_with(model->netplay_status, "Connecting")) model->netplay_status[0] = 0;
    // With the connecting line still up but no connection and no attempt running, the attempt has
    // ended without success. Replacing the text also stops this test from matching again.
    if (!connected && !connecting && model->lobby_browsing && starts_with(model->netplay_status, "Connecting"))
        netplay_set_status(model, "Could not reach lobby server.");

    bool online = model->netplay_mode != NETPLAY_MODE_LAN;
    ImVec2 avail = ImGui::GetContentRegionAvail();
    // The players column takes 300 plus a gap of 20, so at the minimum width of 880 the lobby
    // table still has 560.
    bool side = online && np->online_player_count && np->get_online_player && avail.x >= 880.0f;
    bool chat = online && has_server_chat(np) && connected;
    float lobbies_w = side ? avail.x - 320.0f : avail.x;
    // Leaves room for the 230-high chat: 700 available with a spacing of 8 gives 462. A height of
    // 0 tells ImGui to use all that remains, which is also the choice for windows too low to
    // share.
    float lobbies_h = chat && avail.y > 430.0f ? avail.y - 230.0f - ImGui::GetStyle().ItemSpacing.y : 0.0f;
    float columns_h = lobbies_h;

    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("netplay_lobbies", ImVec2(lobbies_w, columns_h), false);
    text_colored(theme->header, "LOBBIES");
    if (model->netplay_status[0]) text_colored(theme->warn, model->netplay_status);
    ImGui::Spacing();
    sync_blocked_ids(model);
    // The calls that count and fetch lobbies carry no mode, so the list is set to the current one
    // before the table reads it.
    if (np->set_list_mode) np->set_list_mode(ctx, online ? NETPLAY_MODE_ONLINE : NETPLAY_MODE_LAN);
    draw_lobby_table(model, theme, np);
    // EndChild is due whatever BeginChild returned, unlike the tables, whose end call depends on
    // the result.
    ImGui::EndChild();
    if (side) {
        ImGui::SameLine(0.0f, 20.0f);
        ImGui::BeginChild("netplay_online", ImVec2(300.0f, columns_h), false);
        draw_players_online(model, theme, np);
        ImGui::EndChild();
    }
    if (chat) {
        ImGui::BeginChild("netplay_server_chat", ImVec2(0.0f, 230.0f), false);
        ChatChannel channel{ctx, np->server_chat_send, np->server_chat_count, np->server_chat_get};
        // The panel changes the scroll request through a pointer to int, so it works on a local
        // copy that is written back afterwards.
        int scroll = model->server_chat_scroll;
        draw_chat_panel(model, theme, &channel, "server_chat", "SERVER CHAT",
                        "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
                        "are here.",
                        "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                        model->server_chat_input, sizeof model->server_chat_input, &scroll,
                        &model->server_chat_focus);
        model->server_chat_scroll = scroll;
        ImGui::EndChild();
    }
    ImGui::PopStyleColor();
}

// Puts back the initial values, so the next browser frame runs its one-time setup again and both
// waits start anew.
void netplay_pages_reset_for_test() { g_pages = PageLatches{}; }
