// The lobby room page: the seats column with the players and spectator
// tables and their notes, the chat column, the "Lobby Settings" modal, the
// "Swap seats?" prompt, the "Game ROM needed" modal, and the room's footer
// row (Leave Lobby, the room settings, the lobby mods and PLAY).
#include "launcher/netplay/lobby_room.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/core/emoji.h"
#include "launcher/core/file_browser.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launcher_media.h"
#include "launcher/core/system_profile.h"
#include "launcher/core/ui_support.h"
#include "launcher/netplay/lobby_panels.h"
#include "launcher/netplay/netplay.h"
#include "launcher/netplay/netplay_ui.h"
#include "launcher/pages/setup_media.h"
#include "launcher/pages/widgets.h"

namespace {

// Page state that must outlast a frame, since the page is redrawn from the model and provider on
// each draw. Both fields feed the `open` argument of the prompts: the first holds back the seat
// swap modal, the second the ROM modal.
struct RoomState {
    double decline_until = 0.0;  // ImGui time until which seat requests are declined
    bool rom_later = false;      // "Later" on the ROM-needed modal
} g_room;

// The titles double as ImGui popup ids: begin_room_modal looks a popup up and closes it by the
// same string, so the opening and closing calls must share one constant.
const char *const kSwapTitle = "Swap seats?";
const char *const kRomTitle = "Game ROM needed";
const char *const kSettingsTitle = "Lobby Settings";
// Goes after the first sentence through "%s"; the leading newline puts it on its own line. With
// the longest sentence in draw_bios_note the text is about 160 bytes, well inside the 320-byte
// buffer.
const char *const kBiosNote = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";

// `width` counts from the cursor, while ImGui takes the wrap position in window coordinates, hence
// the added cursor x. A width of 0 wraps at the window's right edge.
void text_wrapped(const LauncherColor &c, const char *text, float width = 0.0f) {
    ImGui::PushTextWrapPos(width > 0.0f ? ImGui::GetCursorPosX() + width : 0.0f);
    text_colored(c, text);
    ImGui::PopTextWrapPos();
}

// Falls back to "ROM" for a null or an empty noun. The result may point into the model's own
// string, so use it at once and don't free it.
const char *media_noun(const LauncherModel *model) {
    return model->media_noun && *model->media_noun ? model->media_noun : "ROM";
}

// A missing profile or id counts as not PSX; the id must match "psx" exactly, case included.
bool is_psx(const LauncherModel *model) {
    return model->profile && model->profile->id && !std::strcmp(model->profile->id, "psx");
}

// Opens the modal while `open` holds and no other popup stands in the way;
// closes it when `open` no longer holds.
bool begin_room_modal(const char *text, bool open, float width) {
    // This string is both the heading and the popup id. When the function returns true the caller
    // has to finish the popup, through end_modal or EndPopup; after false it must not.
    const char *title = str_or_empty(text);
    bool shown = ImGui::IsPopupOpen(title);
    if (!open) {
        // CloseCurrentPopup acts on the popup being drawn, so the modal has to be begun once more
        // just to close it. EndPopup belongs to a begin that returned true, so it stays inside
        // this branch.
        if (shown && ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        return false;
    }
    // Opening is put off, not dropped: the caller passes `open` again on the next draw, and the
    // modal comes up once the other popup is gone. The `!shown` test keeps the modal from being
    // blocked by itself.
    if (!shown && ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return false;
    return begin_centered_modal(title, true, width);
}

void draw_memcard_note(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np,
                       const LobbyView *view) {
    // Seat index 1 is the player shown as P2, so a one-seat room or an empty second seat has
    // nothing to announce.
    if (view->player_limit <= 1 || !view->seat_taken[1] || !np->set_memcard_offer) return;
    int state = local_memcard_state(model);
    // States other than 0 and 1 give no note; draw_lobby_room_page makes the same test before it
    // sends the local offer.
    if (state != 0 && state != 1) return;
    const LobbyMember &m = view->seats[1];
    if (!m.can_bring_memcard || !m.has_memcard || !m.offers_memcard) return;
    // A provider without get_memcard_policy doesn't hold the note back; one whose policy reads 0
    // does.
    if (np->get_memcard_policy && !np->get_memcard_policy(np->context)) return;
    char note[256];
    std::snprintf(note, sizeof note, "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.",
                  m.name);
    char encoded[320];
    encode_emoji_text(note, encoded, sizeof encoded);
    text_colored(theme->text_dim, encoded);
}

void draw_bios_note(const LauncherModel *model, const LauncherTheme *theme, const LobbyView *view) {
    if (!is_psx(model)) return;
    const LobbyMember *host = nullptr;
    bool any = false, all_retail = true;
    // Looks at the player seats and not at the spectator seats. A host who sits at the spectator
    // table is therefore not found, and no note is drawn.
    for (int s = 0; s < view->player_limit; s++) {
        if (!view->seat_taken[s]) continue;
        any = true;
        const LobbyMember &m = view->seats[s];
        if (m.host) host = &m;
        // A player who has not reported yet counts as lacking the retail BIOS, so the agreement
        // text waits for a report from each seated player, the host included.
        if (!m.bios_reported || !m.has_retail_bios) all_retail = false;
    }
    if (!any || !host) return;
    char text[320];
    // The host's own choice is tested first and wins even when everyone has the retail BIOS; an
    // unreported host reads as OpenBIOS. Example: the host reports retail and does not use
    // OpenBIOS, but P2 has not reported: all_retail is false and the warning in the last branch is
    // drawn.
    if (!host->bios_reported || host->uses_openbios) {
        std::snprintf(text, sizeof text, "Host has selected OpenBIOS for this session.%s", kBiosNote);
        text_colored(theme->ok, text);
    } else if (all_retail) {
        std::snprintf(text, sizeof text, "All users agree on proprietary BIOS SCPH1001.bin for this session.%s",
                      kBiosNote);
        text_colored(theme->ok, text);
    } else {
        std::snprintf(text, sizeof text,
                      "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.%s", kBiosNote);
        text_colored(theme->warn, text);
    }
}

// Result 1 shows the waiting text, -1 a refusal that stays until OK is clicked, and 2 is cleared
// at once without a message. Other values draw nothing.
void draw_swap_result(const LauncherTheme *theme, const NetplayProvider *np) {
    if (!np->swap_result) return;
    int result = np->swap_result(np->context);
    if (result == 1) {
        text_colored(theme->text_dim, "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
    } else if (result == -1) {
        text_colored(theme->warn, "That player kept their seat.");
        ImGui::SameLine();
        // The button comes first in the condition so that it is drawn even when the provider has
        // no clear_swap_result. The part after ## is id only and is not displayed.
        if (ImGui::SmallButton("OK##swapres") && np->clear_swap_result) np->clear_swap_result(np->context);
    } else if (result == 2 && np->clear_swap_result) {
        np->clear_swap_result(np->context);
    }
}

// Asks the provider for a request on each draw, so the modal also closes when the request goes
// away by itself. The answer sent back is 1 to swap and 0 to stay.
void draw_swap_prompt(const LauncherTheme *theme, const NetplayProvider *np, const LobbyView *view) {
    if (!np->get_swap_request) {
        begin_room_modal(kSwapTitle, false, 0.0f);
        return;
    }
    void *ctx = np->context;
    char name[64] = {0};
    int seat = -1;
    bool pending = np->get_swap_request(ctx, name, (int)sizeof name, &seat) != 0;
    // Ends the string even if the provider filled all 64 bytes; the name is printed with %s below.
    name[sizeof name - 1] = 0;
    double now = ImGui::GetTime();
    // Inside the decline window the request is answered with 0 straight away. Clearing `pending`
    // then keeps the modal shut, or closes it if it was up.
    if (pending && now < g_room.decline_until) {
        if (np->answer_swap_request) np->answer_swap_request(ctx, 0);
        pending = false;
    }
    if (!begin_room_modal(kSwapTitle, pending, 520.0f)) return;
    char line[160];
    std::snprintf(line, sizeof line, "%s wants to swap seats with you.", name[0] ? name : "Another player");
    char encoded[200];
    encode_emoji_text(line, encoded, sizeof encoded);
    // The modal keeps its width; a long name or seat line wraps inside it.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(encoded);
    // `seat` is still -1 here if the provider named none. An empty line is skipped, so it leaves
    // no gap in the modal.
    std::string seat_line =
        lobby_swap_seat_line(seat, view->spectator_seat_count > 0, view->first_spectator_seat);
    if (!seat_line.empty()) text_colored(theme->text_dim, seat_line.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    bool still_open = true;
    if (ImGui::Button("Swap", ImVec2(120.0f, 0.0f))) {
        if (np->answer_swap_request) np->answer_swap_request(ctx, 1);
        still_open = false;
    }
    ImGui::SameLine();
    if (ImGui::Button("Keep my seat", ImVec2(140.0f, 0.0f))) {
        if (np->answer_swap_request) np->answer_swap_request(ctx, 0);
        // Starts a 30 second window: declined at time 100, further requests are refused without a
        // prompt until 130. draw_lobby_players_tables shows the countdown.
        g_room.decline_until = now + 30.0;
        still_open = false;
    }
    end_modal(still_open);
}

void draw_settings_modal(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np, bool is_host) {
    // room_settings_open is the one switch for this modal: the footer button sets it, Close and
    // leave_room clear it, and begin_room_modal follows it on each draw.
    if (!begin_room_modal(kSettingsTitle, model->room_settings_open != 0, 520.0f)) return;
    draw_lobby_room_address(model, theme, np);
    ImGui::Dummy(ImVec2(0.0f, 14.0f));
    draw_lobby_match_settings(model, theme, np, is_host);
    ImGui::Spacing();
    if (ImGui::Button("Close", ImVec2(120.0f, 0.0f))) model->room_settings_open = 0;
    // Read after the Close button, so a click reaches end_modal in the same frame.
    end_modal(model->room_settings_open != 0);
}

void draw_chat_column(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np) {
    // The panel needs all three callbacks; with one missing, the column says that chat is not
    // there instead of drawing an input that could not work.
    if (np->lobby_chat_send && np->lobby_chat_count && np->lobby_chat_get) {
        ChatChannel channel{np->context, np->lobby_chat_send, np->lobby_chat_count, np->lobby_chat_get};
        int scroll = model->lobby_chat_scroll;
        draw_chat_panel(model, theme, &channel, "lobby_chat", "CHAT",
                        "Say hello \xE2\x80\x94 everyone in the room sees this.", "Message the lobby\xE2\x80\xA6",
                        "Chat is not available in this room.", model->lobby_chat_input, sizeof model->lobby_chat_input,
                        &scroll, &model->lobby_chat_focus);
        // The panel changes the scroll value through the pointer, so it is copied back to last
        // until the next frame.
        model->lobby_chat_scroll = scroll;
    } else {
        text_colored(theme->header, "CHAT");
        text_colored(theme->text_dim, "This build does not have lobby chat.");
    }
}

// Clears the room's state in the model before the provider leaves. `np` may be null here, and the
// page change still happens. Clearing lan_room matters for a provider without in_lobby, where it
// alone tells the room page that a room is open.
void leave_room(LauncherModel *model, const NetplayProvider *np) {
    model->lan_room = 0;
    model->room_settings_open = 0;
    model->lobby_mods_open = 0;
    model->player_limit = 0;
    if (np && np->leave_lobby) np->leave_lobby(np->context);
    // The next room asks for the game again, even if "Later" was chosen in this one.
    g_room.rom_later = false;
    launcher_set_page(model, LAUNCHER_PAGE_NETPLAY);
    // Set after the page change, so it ends at 0 whatever launcher_set_page does with it.
    model->lobby_browsing = 0;
}

// Why the host's PLAY is not possible yet, or null when it is.
const char *play_refusal(const LobbyView *view) {
    // The first reason that holds is the one shown, so what the host can settle alone comes before
    // waiting for others. Example: two seated, the host ready with no files needed, one player not
    // ready: the first three tests pass and the fourth gives the text.
    if (view->seated < 2) return "Waiting for another player to join";
    if (view->local_not_ready) return "Select your copy of the game first";
    if (view->needed_file_count > 0) return "Select the files this lobby's mods need first";
    if (view->not_ready_count > 0)
        return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    if (view->needs_files_count > 0) return "Waiting for every player to select the files this lobby's mods need";
    return nullptr;
}

}  // namespace

// Draws the whole seats column in both page layouts. The caller must pass a theme;
// draw_lobby_room_page checks it beforehand.
void draw_lobby_players_tables(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *np,
                               const LobbyView *view) {
    if (!model || !np || !view) return;
    text_colored(theme->header, "PLAYERS");
    ImGui::SameLine(0.0f, 0.0f);
    char seated[48];
    std::snprintf(seated, sizeof seated, "  %d / %d seated", view->seated, view->player_limit);
    text_colored(theme->text_dim, seated);
    if (model->netplay_status[0]) text_wrapped(theme->warn, model->netplay_status);

    if (view->psx_link) {
        text_colored(theme->accent, "PSX-Link lobby");
        ImGui::SameLine(0.0f, 0.0f);
        text_colored(theme->text_dim, " \xE2\x80\x94 two linked consoles, 2 players each");
        // The three numbers pick the table (0 players, 1 spectators), the first seat and the seat
        // after the last, so this one covers seats 0 and 1.
        draw_lobby_member_table(model, theme, np, view, "lobby_players_a", "Console A \xE2\x80\x94 Players 1 & 2", 0, 0,
                                2);
        ImGui::Spacing();
        // Caps Console B at seat index 3. A limit of 3 gives end 3 and the single seat 2; a limit
        // of 2 gives an empty range, the loop below finds nobody and the "empty" text is shown.
        int end = view->player_limit < 4 ? view->player_limit : 4;
        draw_lobby_member_table(model, theme, np, view, "lobby_players_b", "Console B \xE2\x80\x94 Players 3 & 4", 0, 2,
                                end);
        bool any = false;
        for (int s = 2; s < end; s++) any = any || view->seat_taken[s];
        if (!any)
            text_colored(theme->text_dim,
                         "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
    } else {
        // The heading is dropped when there is no spectator table to tell this one apart from.
        draw_lobby_member_table(model, theme, np, view, "lobby_players",
                                view->spectator_seat_count > 0 ? "Players" : nullptr, 0, 0, view->player_limit);
    }
    draw_memcard_note(model, theme, np, view);

    if (view->spectator_seat_count > 0) {
        ImGui::Spacing();
        draw_lobby_member_table(model, theme, np, view, "lobby_spectators", "Spectators", 1, 0,
                                view->spectator_seat_count);
        bool host_watching = false;
        // The taken flag is tested first, so a host mark left in an empty seat's entry does not
        // count.
        for (int i = 0; i < view->spectator_seat_count; i++)
            host_watching = host_watching || (view->spectator_taken[i] && view->spectators[i].host);
        if (host_watching)
            text_wrapped(theme->text_dim,
                         view->is_host ? "You are hosting from the spectator table: you keep save states and the host "
                                         "controls; your controller is not in the game."
                                       : "The host is spectating and still runs the match.");
    }
    draw_bios_note(model, theme, view);
    draw_swap_result(theme, np);

    double left = g_room.decline_until - ImGui::GetTime();
    if (left > 0.0) {
        char text[80];
        // The cast drops the fraction and the 1 rounds up: 17.6 seconds left reads 18, and 0.4
        // reads 1, so the line does not show 0 before it goes away.
        std::snprintf(text, sizeof text, "Declining seat requests for another %d s.", (int)left + 1);
        text_colored(theme->text_dim, text);
    }
    if (view->is_host && (np->move_member || np->kick_member))
        text_colored(theme->text_dim, view->spectator_seat_count > 0
                                          ? "Drag a row to move a player; drag between the tables to move somebody "
                                            "in or out of play."
                                          : "Drag a row to move a player to another seat.");
}

void draw_lobby_room_page(LauncherModel *model, const LauncherTheme *theme) {
    const NetplayProvider *np = netplay_provider_of(model);
    if (!np || !theme) return;
    void *ctx = np->context;
    draw_netplay_view_size_combo(model);
    // Polling comes before the reads below, so the error text, the launch check and the lobby view
    // use what this poll brought in.
    if (np->poll) np->poll(ctx);
    set_lobby_error_text(model, np);
    int memcard = local_memcard_state(model);
    // The card offer and the ready flag are sent on each draw instead of on change, so selecting
    // the game reaches the provider on the next frame without a separate notice.
    if (np->set_memcard_offer && (memcard == 0 || memcard == 1)) np->set_memcard_offer(ctx, memcard, -1);
    if (np->set_local_ready) np->set_local_ready(ctx, launcher_can_start(model) ? 1 : 0);
    if (np->launch_ready && np->launch_ready(ctx)) accept_netplay_launch(model);

    // A provider that can answer in_lobby decides; the model's lan_room counts only when it can't.
    bool in_room = np->in_lobby ? np->in_lobby(ctx) != 0 : model->lan_room != 0;
    if (!in_room) {
        text_colored(theme->text_dim, "Leaving lobby\xE2\x80\xA6");
        return;
    }
    LobbyView view;
    // One snapshot serves both the tables and the modals, so they agree with each other within the
    // frame.
    build_lobby_view(model, np, &view);

    float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // The columns fill the row exactly: width - 400 for the seats, a gap of 20 and 380 for the
    // side. At the 920 limit the seats get 520; anything narrower stacks the chat under the seats.
    if (width >= 920.0f) {
        ImGui::BeginChild("lobby_seats", ImVec2(width - 400.0f, 0.0f), false);
        draw_lobby_players_tables(model, theme, np, &view);
        ImGui::EndChild();
        ImGui::SameLine(0.0f, 20.0f);
        ImGui::BeginChild("lobby_side", ImVec2(380.0f, 0.0f), false);
        draw_chat_column(model, theme, np);
        ImGui::EndChild();
    } else {
        // The seats grow with their content here, so the chat starts right below them. The end
        // call must repeat the same id and flags as the begin.
        ImGui::BeginChildCompat("lobby_seats", ImVec2(0.0f, 0.0f), ImGuiChildFlags_AutoResizeY);
        draw_lobby_players_tables(model, theme, np, &view);
        ImGui::EndChildCompat("lobby_seats", ImGuiChildFlags_AutoResizeY);
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
        ImGui::BeginChild("lobby_side", ImVec2(0.0f, 320.0f), false);
        draw_chat_column(model, theme, np);
        ImGui::EndChild();
    }
    ImGui::PopStyleColor();

    // The modals run after the child windows and the transparent ChildBg are closed, so they
    // inherit neither. The order also sets priority: one that is already open makes
    // begin_room_modal hold back those after it.
    draw_settings_modal(model, theme, np, view.is_host != 0);
    draw_swap_prompt(theme, np, &view);
    draw_lobby_rom_needed_modal(model, theme, &view);
    draw_lobby_mods_dialog(model, theme, np, view.is_host != 0);
    // The files prompt waits until the mods dialog is closed and the player's own copy of the game
    // is ready, so it does not compete with the ROM prompt.
    if (!model->lobby_mods_open && launcher_can_start(model))
        draw_lobby_mod_files_modal(model, theme, np, view.is_host != 0);
}

void draw_lobby_footer(LauncherModel *model, const LauncherTheme *theme, float x, float y, float height, float width) {
    if (!model || !theme) return;
    const NetplayProvider *np = netplay_provider_of(model);
    LobbyView view;
    // The footer builds its own view, apart from the page's. The provider may be null here, which
    // is why leaving and PLAY both check it.
    build_lobby_view(model, np, &view);
    const bool host = view.is_host != 0;

    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
    bool leave = ImGui::Button("Leave Lobby", ImVec2(150.0f, height));
    // Pops all four colors before the early return below; leaving them pushed would tint the
    // buttons that follow and unbalance ImGui's style stack.
    ImGui::PopStyleColor(4);
    if (leave) {
        leave_room(model, np);
        // The view still describes the room just left, so the rest of the row is skipped for this
        // frame.
        return;
    }

    // Offsets are button width plus a gap of 10: 150 + 10 = 160, then 160 + 130 + 10 = 300 for the
    // mods button. PLAY is set from the right edge by its own width of 210.
    ImGui::SetCursorScreenPos(ImVec2(x + 160.0f, y));
    if (ImGui::Button(host ? "Settings" : "Room Info", ImVec2(130.0f, height))) {
        model->room_settings_open = 1;
        lobby_match_settings_reread();
    }
    ImGui::SetItemTooltip("%s", host ? "Room address, match settings, and the mod plan"
                                     : "Room address and the settings the host chose");
    if (model->mod_provider) {
        ImGui::SetCursorScreenPos(ImVec2(x + 300.0f, y));
        if (ImGui::Button(host ? "Mods" : "View Mods", ImVec2(130.0f, height))) model->lobby_mods_open = 1;
        ImGui::SetItemTooltip("%s", host ? "Pick the mods everyone in this lobby will run"
                                         : "See the mods the host has enabled for this lobby");
    }

    float play_x = x + width - 210.0f;
    ImGui::SetCursorScreenPos(ImVec2(play_x, y));
    if (host) {
        // A host without the game gets a disabled PLAY with the reason as its tooltip; the
        // "Select" button in the next branch is for guests.
        const char *refusal = play_refusal(&view);
        if (draw_card_button("##lobby_play", "PLAY", ImVec2(210.0f, height), refusal == nullptr, true) && np)
            host_start_match(model, np);
        if (refusal) ImGui::SetItemTooltip("%s", str_or_empty(refusal));
    } else if (view.local_not_ready) {
        char label[96];
        std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", media_noun(model));
        if (draw_card_button("##lobby_select_rom", label, ImVec2(210.0f, height), true, false)) pick_rom_file(model);
        ImGui::SetItemTooltip("The match cannot start until you select your copy of the game.");
    } else {
        const char *waiting = "Waiting for the host to start\xE2\x80\xA6";
        // Centers the text line in the button row: with height 40 and a line of 16 it starts 12
        // below y.
        ImGui::SetCursorScreenPos(ImVec2(play_x, y + (height - ImGui::GetTextLineHeight()) * 0.5f));
        text_colored(theme->text_dim, waiting);
    }
}

void draw_lobby_rom_needed_modal(LauncherModel *model, const LauncherTheme *theme, const LobbyView *view) {
    if (!model || !theme || !view) return;
    if (!view->local_not_ready) {
        // Once the game is ready "Later" is forgotten, so losing the copy again in the same room
        // brings the prompt back.
        g_room.rom_later = false;
        begin_room_modal(kRomTitle, false, 0.0f);
        return;
    }
    // Stays shut while the file browser is armed, so the two don't stack, and comes back
    // afterwards if the game is still not ready.
    if (!begin_room_modal(kRomTitle, !g_room.rom_later && !browser_armed(), 560.0f)) return;
    const char *game = model->title && *model->title ? model->title : "this game";
    const char *noun = media_noun(model);
    char text[512];
    std::snprintf(text, sizeof text,
                  "Every player runs the match from their own copy of %s. Select your %s so the match can start.",
                  game, noun);
    text_wrapped(theme->text, text, 520.0f);
    // The warning needs a named selection with one of these four statuses; with nothing picked
    // yet, just the request above is shown.
    bool rejected = model->media_selected && model->media_name[0] &&
                    (model->media_status == MEDIA_WRONG || model->media_status == MEDIA_UNKNOWN ||
                     model->media_status == MEDIA_ARCHIVE || model->media_status == MEDIA_UNREADABLE);
    if (rejected) {
        std::snprintf(text, sizeof text, "%s is not a recognized copy of %s.", model->media_name, game);
        text_wrapped(theme->warn, text, 520.0f);
    }
    ImGui::Spacing();
    bool still_open = true;
    char label[96];
    std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", noun);
    if (ImGui::Button(str_or_empty(label), ImVec2(180.0f, 0.0f))) {
        still_open = false;
        // The modal is closed and ended by hand before pick_rom_file runs, so nothing that call
        // opens is nested in this popup. The return skips end_modal, which would end it a second
        // time.
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        pick_rom_file(model);
        return;
    }
    ImGui::SameLine();
    if (ImGui::Button("Later", ImVec2(120.0f, 0.0f))) {
        g_room.rom_later = true;
        still_open = false;
    }
    end_modal(still_open);
}

// Puts back the decline window and the "Later" choice, so neither carries over from one test to
// the next.
void lobby_room_reset_for_test() { g_room = RoomState{}; }
