// The lobby room in process: the drop rules by table, the view built from
// the fake provider's members, the seat-swap prompt with its decline time,
// and one row dragged onto another seat through ImGui's drag and drop.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "launcher/core/system_profile.h"
#include "launcher/netplay/lobby_room.h"
#include "support/netplay_page_fixture.h"

namespace {

// Value-initialised, so fields not set here, such as spectator, start at zero. game_selected is
// set for everyone, which keeps an unready member from influencing the table cases.
LobbyMember member(const char *name, int seat, bool local = false, bool host = false) {
    LobbyMember m{};
    std::snprintf(m.name, sizeof m.name, "%s", name);
    m.seat = seat;
    m.is_local = local;
    m.host = host;
    m.game_selected = 1;
    return m;
}

// Four player seats (Ann hosting in P1, Bo in P2, Cy in P3, P4 open) and
// two spectator seats from seat 4 (Di in S1).
struct Room {
    // The entries of tables point into the arrays of the same Room. A copied Room would have
    // tables that still refer to the original's members, so build it in place and keep it alive
    // while the tables are in use.
    LobbyMember players[4], watchers[2];
    // One flag per entry of players and watchers. The flag, not an empty name, marks a seat as
    // open: here P4 (seat 3) and S2 (seat 5).
    uint8_t players_taken[4] = {1, 1, 1, 0}, watchers_taken[2] = {1, 0};
    LobbySeatTable tables[2];
    // At most one of the three flags is set by the cases below, and it decides whose client the
    // rules see as local.
    Room(bool bo_is_local, bool ann_is_local, bool di_is_local = false) {
        players[0] = member("Ann", 0, ann_is_local, true);
        players[1] = member("Bo", 1, bo_is_local);
        players[2] = member("Cy", 2);
        players[3] = LobbyMember{};
        watchers[0] = member("Di", 4, di_is_local);
        watchers[0].spectator = 1;
        watchers[1] = LobbyMember{};
        // After the members and flags come the number of seats, the table's first seat, whether it
        // holds spectators, and the label prefix. A label is the prefix plus seat - first + 1, so
        // seat 3 reads P4 and seat 5 reads S2 (5 - 4 + 1).
        tables[0] = LobbySeatTable{players, players_taken, 4, 0, false, "P"};
        tables[1] = LobbySeatTable{watchers, watchers_taken, 2, 4, true, "S"};
    }
};

// Each case names the local player, the seat dragged and the seat dropped on, and which provider
// calls exist. Only the returned LobbyDrop is checked here; lobby_apply_drop, which carries a drop
// out, has its own test further down.
TEST(LobbyDropRules, ByTable) {
    struct Case {
        const char *what;
        const char *local;  // "Bo", "Ann" (the host) or "Di"
        int source, target;
        bool move, take, swap;
        int may_spectate;
        LobbyDropCall call;
        const char *text;  // the status, or the failure text of the call
    } cases[] = {
        {"own row on an empty seat", "Bo", 1, 3, false, true, true, 0, LOBBY_DROP_TAKE_SEAT,
         "Could not move to P4 (seat refused by the host)."},
        {"own row on a taken seat", "Bo", 1, 2, false, true, true, 0, LOBBY_DROP_REQUEST_SWAP,
         "Could not ask Cy to swap seats."},
        {"another's row as guest", "Bo", 2, 3, true, true, true, 1, LOBBY_DROP_NOTHING, ""},
        {"onto itself", "Bo", 1, 1, false, true, true, 0, LOBBY_DROP_NOTHING, ""},
        {"an empty seat dragged", "Bo", 3, 1, false, true, true, 0, LOBBY_DROP_NOTHING, ""},
        {"seat outside every table", "Bo", 1, 9, false, true, true, 0, LOBBY_DROP_NOTHING, ""},
        {"without take_seat", "Bo", 1, 3, false, false, true, 0, LOBBY_DROP_STATUS,
         "Could not move to P4 (seat refused by the host)."},
        {"without request_seat_swap", "Bo", 1, 0, false, true, false, 0, LOBBY_DROP_STATUS, "P1 is taken."},
        {"host moves a guest", "Ann", 1, 3, true, true, true, 0, LOBBY_DROP_MOVE_MEMBER, "Could not move Bo to P4."},
        {"host moves a guest to the spectators", "Ann", 2, 5, true, true, true, 0, LOBBY_DROP_MOVE_MEMBER,
         "Could not move Cy to S2."},
        {"host without move_member", "Ann", 1, 3, false, true, true, 0, LOBBY_DROP_NOTHING, ""},
        {"host to the spectators, not allowed", "Ann", 0, 5, true, true, true, 0, LOBBY_DROP_STATUS,
         "This room cannot run the match with the host in the spectator table."},
        {"host to the spectators, allowed", "Ann", 0, 5, true, true, true, 1, LOBBY_DROP_MOVE_MEMBER,
         "Could not move Ann to S2."},
        {"host to the spectators without move_member", "Ann", 0, 5, false, true, true, 1, LOBBY_DROP_TAKE_SEAT,
         "Could not move to S2 (seat refused by the host)."},
        {"host to an empty player seat", "Ann", 0, 3, true, true, true, 0, LOBBY_DROP_TAKE_SEAT,
         "Could not move to P4 (seat refused by the host)."},
        {"spectator onto the host's seat", "Di", 4, 0, false, true, true, 0, LOBBY_DROP_STATUS,
         "This room cannot run the match with the host in the spectator table."},
        {"spectator onto the host's seat, allowed", "Di", 4, 0, false, true, true, 1, LOBBY_DROP_REQUEST_SWAP,
         "Could not ask Ann to swap seats."},
        {"spectator onto an open player seat", "Di", 4, 3, false, true, true, 0, LOBBY_DROP_TAKE_SEAT,
         "Could not move to P4 (seat refused by the host)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Ann is the only host in Room, so the host flag handed to the rule follows from the local
        // name and the two cannot disagree.
        bool host = !std::strcmp(c.local, "Ann");
        Room room(!std::strcmp(c.local, "Bo"), host, !std::strcmp(c.local, "Di"));
        LobbyDropSlots slots;
        slots.move_member = c.move;
        slots.take_seat = c.take;
        slots.request_seat_swap = c.swap;
        slots.host_may_spectate = c.may_spectate;
        // Seats are numbered across both tables, so one source or target number also selects the
        // table. Seat 9 lies past the last one (4 + 2 - 1 = 5) and must lead to no call.
        LobbyDrop drop = lobby_drop_rule(c.source, c.target, room.tables, 2, host, slots);
        EXPECT_EQ(drop.call, c.call);
        // A STATUS drop carries the text to show at once, while a real call carries the text kept
        // for its refusal. For NOTHING the failure text has to be empty as well.
        EXPECT_EQ(drop.call == LOBBY_DROP_STATUS ? drop.status : drop.failure, c.text);
    }
}

// The last argument is the first spectator seat and counts only when the one before it is true.
// With false and 0, seat 2 is still P3; with true and 4, seat 2 is a player seat and seat 5
// becomes S2. A negative seat gives an empty line.
TEST(LobbySwapPrompt, SeatLines) {
    EXPECT_EQ(lobby_swap_seat_line(2, false, 0), "They are in P3; you would move there.");
    EXPECT_EQ(lobby_swap_seat_line(2, true, 4), "They are in P3; you would move there.");
    EXPECT_EQ(lobby_swap_seat_line(5, true, 4),
              "They are watching from S2; you would move there and they would take your seat.");
    EXPECT_EQ(lobby_swap_seat_line(-1, true, 4), "");
}

class LobbyRoom : public NetplayPageFixture {
protected:
    // A model whose title has `players` players, in a room of the fake;
    // without poll, whose text log would take over the frame's.
    void room_model(const std::string &scenario, int players = 2) {
        // The test's own scenario lines follow the fixed ones. A new model replaces the old one,
        // so anything a test changes on model_ has to be set after this call.
        model_ = model_with("in_lobby=1\nnull=poll\n" + scenario, players, "Ann", "Quorvane");
        launcher_set_page(model_.get(), LAUNCHER_PAGE_LOBBY);
        // A game is chosen, so the ROM-needed modal stays away.
        model_->media_selected = 1;
        std::snprintf(model_->media_size_text, sizeof model_->media_size_text, "1 MB");
    }
    // Built afresh from the provider at each call. Building also writes to the model: the player
    // limit ends up in both the view and model_.
    LobbyView view() {
        LobbyView v;
        build_lobby_view(model_.get(), model_->netplay_provider, &v);
        return v;
    }
    // One frame whose texts are logged to a file: a modal's end stops the
    // log, which keeps a file's texts but empties a buffer's.
    template <typename Draw> std::string logged(Draw draw) {
        std::string path = dir_ + "/frame.txt";
        // LogToFile appends to an existing file. Without the removal, a second logged frame in the
        // same test would still contain the first one's texts, and the checks for absent text
        // would fail.
        std::remove(path.c_str());
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        // The page window covers the whole display from the origin, so window positions equal
        // screen positions and the tests can click at fixed coordinates.
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
        // Logging starts only after Begin because ImGui ties the log to the current window. Depth
        // 0 opens no tree nodes on its own.
        ImGui::LogToFile(0, path.c_str());
        draw();
        // Finishing the log closes the file, so its text is on disk before read_file. When a
        // modal's end has already stopped the log, there is nothing left to finish.
        if (GImGui->LogEnabled) ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return read_file(path);
    }
    std::string page() {
        return logged([&] { draw_lobby_room_page(model_.get(), &theme_); });
    }
};

TEST_F(LobbyRoom, ViewSeatsMembersAndIgnoresOutOfRangeSeats) {
    // The member fields read name, seat, latency, local, host, game selected, spectator.
    // room_spectators gives four seats from seat 3, so spectators sit at 3 to 6, while the player
    // seats are 0 to 2.
    room_model("is_host=1\nroom_max_players=3\nroom_spectators=4|3\n"
               "room_member=Ann|0|-1|1|1|1|0\nroom_member=Bo|2|40|0|0|0|0\n"
               "room_member=Zed|9|10|0|0|1|0\nroom_member=Di|6|10|0|0|1|1\nroom_member=Eve|7|10|0|0|1|1\n");
    LobbyView v = view();
    EXPECT_EQ(v.player_limit, 3);
    EXPECT_EQ(model_->player_limit, 3);
    // Ann and Bo. Zed at seat 9 is beyond the limit of 3 and is dropped, and spectators do not
    // count as seated.
    EXPECT_EQ(v.seated, 2);
    EXPECT_TRUE(v.seat_taken[0] && v.seat_taken[2]);
    // The array is larger than the limit. Entries past it must stay clear even where a spectator
    // holds that seat number, as Di does with 6.
    for (int s = 3; s < 8; s++) EXPECT_FALSE(v.seat_taken[s]) << s;
    EXPECT_EQ(v.spectator_seat_count, 4);
    EXPECT_TRUE(v.spectator_taken[3]);         // Di at seat 6 = 3 + 3
    EXPECT_STREQ(v.spectators[3].name, "Di");  // Eve at 7 = first + 4 is left out
    EXPECT_EQ(v.spectator_taken[0] + v.spectator_taken[1] + v.spectator_taken[2], 0);
    EXPECT_EQ(v.not_ready_count, 1);  // Bo has not selected the game
    EXPECT_STREQ(v.not_ready_names, "Bo");
    EXPECT_TRUE(v.is_host);
}

// The provider offers no max_players and the title has a single player, yet a room needs an
// opponent: the limit comes out as 2 and the second row shows as open.
TEST_F(LobbyRoom, OnePlayerTitleWithoutMaxPlayersSeatsTwo) {
    room_model("null=max_players\nroom_member=Ann|0|-1|1|1|1|0\n", 1);
    EXPECT_EQ(view().player_limit, 2);
    std::string text = page();
    // Drawn twice and only the second text is checked, as each logged frame replaces the file of
    // the one before.
    text = page();
    EXPECT_TRUE(has(text, "  1 / 2 seated")) << text;
    EXPECT_TRUE(has(text, "Open slot")) << text;
}

TEST_F(LobbyRoom, GuestDropOnEmptySeatAsksForItAndReportsARefusal) {
    room_model("room_max_players=4\ntake_seat=-1\nroom_member=Ann|0|20|0|1|1|0\nroom_member=Bo|1|-1|1|0|1|0\n");
    LobbyView v = view();
    LobbySeatTable tables[2];
    // n is the number of tables filled in. They refer to the members held in v, so v has to
    // outlive them.
    int n = lobby_seat_tables(&v, tables);
    lobby_apply_drop(model_.get(), model_->netplay_provider, 1, 3, tables, n, false);
    EXPECT_TRUE(has(fake_netplay_calls(), "take_seat(3)\n")) << fake_netplay_calls();
    // The scenario makes take_seat return -1. The failure text chosen by the drop rule then
    // becomes the page's status line.
    EXPECT_STREQ(model_->netplay_status, "Could not move to P4 (seat refused by the host).");
    lobby_apply_drop(model_.get(), model_->netplay_provider, 1, 0, tables, n, false);
    EXPECT_TRUE(has(fake_netplay_calls(), "request_seat_swap(0)\n")) << fake_netplay_calls();
    std::string before = fake_netplay_calls();
    // Bo, a guest, drags Ann's row. The rule allows nothing, so the call log must not grow by a
    // single line.
    lobby_apply_drop(model_.get(), model_->netplay_provider, 0, 3, tables, n, false);
    EXPECT_EQ(fake_netplay_calls(), before);
}

// The host drags Bo's handle onto the open seat P4: the row's drop target
// takes the "NETPLAY_MEMBER_SLOT" payload and the host moves Bo there.
TEST_F(LobbyRoom, DraggingARowOntoASeatMovesThePlayer) {
    room_model("is_host=1\nroom_max_players=4\nroom_member=Ann|0|-1|1|1|1|0\nroom_member=Bo|1|30|0|0|1|0\n");
    auto draw = [&] { draw_lobby_room_page(model_.get(), &theme_); };
    // The table has to be drawn before its columns and outer rectangle can be read for the mouse
    // positions.
    frame(draw);
    frame(draw);
    ImGuiTable *table = nullptr;
    // The seat table is recognised by its six columns. Another table with six columns on this page
    // would make the search ambiguous, since the last match wins.
    for (int i = 0; i < GImGui->Tables.GetMapSize(); i++)
        if (ImGuiTable *t = GImGui->Tables.TryGetMapData(i))
            if (t->ColumnsCount == 6) table = t;
    ASSERT_NE(table, nullptr);
    // Rows are 42 high and end at the table's bottom; the handle is in the
    // first column.
    float x = table->Columns[0].MinX + 14.0f;
    float bottom = table->OuterRect.Max.y;
    // Counted up from the bottom for four rows: row 1 is centred at bottom - 105 and row 3 at
    // bottom - 21.
    auto row_y = [&](int row) { return bottom - (4 - row) * 42.0f + 21.0f; };
    ImGuiIO &io = ImGui::GetIO();
    // The mouse rests on the handle for one frame before the press, so that the press lands on an
    // item already hovered.
    io.MousePos = ImVec2(x, row_y(1));
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    // The 84 pixels between the two rows are covered in six steps of 14. ImGui starts a drag only
    // once the mouse has moved past its threshold, and a target must have accepted the payload in
    // the frame before the release.
    for (int step = 1; step <= 6; step++) {
        io.MousePos = ImVec2(x + 40.0f, row_y(1) + (row_y(3) - row_y(1)) * step / 6.0f);
        frame(draw);
    }
    EXPECT_TRUE(GImGui->DragDropActive);
    // ImGui delivers the payload in the frame that finds the button up, so the mouse must still be
    // over P4's row at this point.
    io.MouseDown[0] = false;
    frame(draw);
    frame(draw);
    EXPECT_TRUE(has(fake_netplay_calls(), "move_member(1, 3)\n")) << fake_netplay_calls();
}

TEST_F(LobbyRoom, KeepMySeatDeclinesRequestsForThirtySeconds) {
    room_model("room_max_players=4\nswap_request=Ann|2\nroom_member=Ann|2|20|0|1|1|0\n"
               "room_member=Bo|0|-1|1|0|1|0\n");
    auto draw = [&] { draw_lobby_room_page(model_.get(), &theme_); };
    frame(draw);
    // The texts of two frames are joined, so the prompt may appear in either of them.
    std::string text = logged(draw);
    text += logged(draw);
    EXPECT_TRUE(has(text, "Ann wants to swap seats with you.")) << text;
    EXPECT_TRUE(has(text, "They are in P3; you would move there.")) << text;
    ImGuiWindow *prompt = ImGui::FindWindowByName("Swap seats?");
    ASSERT_NE(prompt, nullptr);
    const ImGuiStyle &style = ImGui::GetStyle();
    // The second button of the prompt: past the padding, the 120 wide first button and the item
    // spacing, then 70 into it. Vertically it is the middle of the last line.
    ImVec2 keep(prompt->Pos.x + style.WindowPadding.x + 120 + style.ItemSpacing.x + 70,
                prompt->Pos.y + prompt->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
    click(draw, keep);
    EXPECT_TRUE(has(fake_netplay_calls(), "answer_swap_request(0)\n")) << fake_netplay_calls();
    EXPECT_FALSE(has(fake_netplay_calls(), "answer_swap_request(1)")) << fake_netplay_calls();

    // 10.5 seconds on: the countdown, and the waiting request is answered
    // 0 again without a prompt.
    ImGuiIO &io = ImGui::GetIO();
    // Time moves through DeltaTime instead of waiting: 21 frames of 0.5 s make 10.5 s. About 19.5
    // of the 30 seconds remain, which the page shows as 20.
    io.DeltaTime = 0.5f;
    for (int i = 0; i < 21; i++) frame(draw);
    // Short frames again before the text is read, since another half second would bring the
    // countdown down to 19.
    io.DeltaTime = 1.0f / 60.0f;
    text = logged(draw);
    EXPECT_TRUE(has(text, "Declining seat requests for another 20 s.")) << text;
    EXPECT_FALSE(has(text, "wants to swap seats")) << text;
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    std::string calls = fake_netplay_calls();
    EXPECT_FALSE(has(calls, "answer_swap_request(1)")) << calls;
}

}  // namespace

namespace {

// Returns a pointer into system_profiles, or nullptr for an unknown id. The loop variable must
// stay a reference, or the address of a local copy would be returned.
const SystemProfile *profile_named(const char *id) {
    for (const SystemProfile &p : system_profiles)
        if (!std::strcmp(p.id, id)) return &p;
    return nullptr;
}

// The first two numbers after a member's usual fields say whether a BIOS was reported and whether
// it is the retail dump. Each case checks one text that must show and one that must not.
TEST_F(LobbyRoom, PlayStationRoomsShowTheBiosChoiceAndTheGuestsMemoryCard) {
    struct Case {
        const char *what, *ann, *bo, *extra;
        const char *want, *absent;
    } cases[] = {
        {"a guest without the retail dump", "1|1|0", "1|0|0|1|1|1", "",
         "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.", "All users agree"},
        {"both with the retail dump", "1|1|0", "1|1|0|1|1|1", "",
         "All users agree on proprietary BIOS SCPH1001.bin for this session.", "Host has selected OpenBIOS"},
        {"a host without a BIOS report", "0|0|0", "1|1|0|1|1|1", "",
         "Host has selected OpenBIOS for this session.", "All users agree"},
        {"guest cards turned off", "1|1|0", "1|1|0|1|1|1", "memcard_policy=0\n", "All users agree",
         "brings their memory card"},
        {"a four-seat room of a provider with lobby types", "1|1|0", "1|1|0|1|1|1", "lobby_types=1\n",
         "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.",
         "1 or more users lacks"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        room_model(std::string("is_host=1\nroom_max_players=4\n") + c.extra + "room_member=Ann|0|-1|1|1|1|0|" + c.ann +
                   "\nroom_member=Bo|1|30|0|0|1|0|" + c.bo + "\n");
        // Set after room_model, which replaces the model. This profile is what turns on the BIOS
        // and memory card texts.
        model_->profile = profile_named("psx");
        ASSERT_NE(model_->profile, nullptr);
        model_->disc_identity.verdict = 1;  // a verified disc
        model_->settings.MemcardEnabled[0] = 1;
        EXPECT_EQ(local_memcard_state(model_.get()), 1);
        page();
        std::string text = page();
        EXPECT_TRUE(has(text, c.want)) << "[" << text << "]";
        EXPECT_FALSE(has(text, c.absent)) << text;
        EXPECT_EQ(has(text, "PSX-Link lobby"), std::strstr(c.extra, "lobby_types") != nullptr) << text;
        EXPECT_TRUE(has(text, "Note: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions")) << text;
        // The expectation hangs on the case's name, so renaming "guest cards turned off" in the
        // table means changing it here too.
        bool offered = std::strcmp(c.what, "guest cards turned off") != 0;
        EXPECT_EQ(has(text, "P2 (Bo) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match."), offered)
            << text;
        // The local card is offered in every case, including the one where the room's policy turns
        // guest cards off.
        EXPECT_TRUE(has(fake_netplay_calls(), "set_memcard_offer(1, -1)\n")) << fake_netplay_calls();
    }

    // Off the PlayStation nothing of it shows and no card is offered.
    room_model("is_host=1\nroom_member=Ann|0|-1|1|1|1|0|1|1|0\nroom_member=Bo|1|30|0|0|1|0|1|0|0|1|1|1\n");
    // The members still carry their BIOS and card values here, so it is the missing PlayStation
    // profile that keeps the texts and the offer away.
    EXPECT_EQ(local_memcard_state(model_.get()), -1);
    page();
    std::string text = page();
    EXPECT_FALSE(has(text, "BIOS")) << text;
    EXPECT_FALSE(has(fake_netplay_calls(), "set_memcard_offer")) << fake_netplay_calls();
}

}  // namespace

namespace {

TEST_F(LobbyRoom, GuestWithoutAGameIsAskedForItUntilLater) {
    room_model("room_max_players=2\nroom_member=Ann|0|20|0|1|1|0\nroom_member=Bo|1|-1|1|0|0|0\n");
    // Undoes the selection made by room_model, so that the ROM-needed modal does open in this
    // test.
    model_->media_selected = 0;
    auto draw = [&] {
        draw_lobby_room_page(model_.get(), &theme_);
        draw_lobby_footer(model_.get(), &theme_, 24.0f, 796.0f, 46.0f, 1052.0f);
    };
    frame(draw);
    std::string text = logged(draw);
    EXPECT_TRUE(has(text, "Every player runs the match from their own copy of Quorvane. Select your ROM so the match "
                          "can start."))
        << text;
    EXPECT_TRUE(has(text, "Select ROM\xE2\x80\xA6")) << text;
    ImGuiWindow *modal = ImGui::FindWindowByName("Game ROM needed");
    ASSERT_NE(modal, nullptr);
    const ImGuiStyle &style = ImGui::GetStyle();
    // The "Later" button: past the padding, the 180 wide button before it and the spacing, then 60
    // into it.
    ImVec2 later(modal->Pos.x + style.WindowPadding.x + 180 + style.ItemSpacing.x + 60,
                 modal->Pos.y + modal->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
    click(draw, later);
    text = logged(draw);
    EXPECT_FALSE(has(text, "Every player runs the match")) << text;
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);

    // A game chosen clears "Later": losing it again asks again; a ready
    // guest waits for the host.
    model_->media_selected = 1;
    // This frame has to be drawn while a game is selected, because drawing is what clears the
    // earlier "Later". Without it the modal would stay away below.
    text = logged(draw);
    EXPECT_TRUE(has(text, "Waiting for the host to start\xE2\x80\xA6")) << text;
    model_->media_selected = 0;
    // One frame lets the modal open again before the next one is logged.
    frame(draw);
    text = logged(draw);
    EXPECT_TRUE(has(text, "Every player runs the match")) << text;
}

}  // namespace

namespace {

// The footer's room buttons: the host's Settings opens "Lobby Settings"
// (Close shuts it); a guest's button reads Room Info; Mods needs a mod
// provider. The host's kick button kicks the seat's player.
TEST_F(LobbyRoom, FooterOpensTheRoomSettingsAndTheHostKicks) {
    room_model("is_host=1\nroom_max_players=2\nroom_member=Ann|0|-1|1|1|1|0\nroom_member=Bo|1|30|0|0|1|0\n");
    // The page in a body above the footer, as the launcher frame draws it.
    auto draw = [&] {
        ImGui::BeginChild("body", ImVec2(0.0f, 700.0f), false);
        draw_lobby_room_page(model_.get(), &theme_);
        ImGui::EndChild();
        draw_lobby_footer(model_.get(), &theme_, 24.0f, 796.0f, 46.0f, 1052.0f);
    };
    frame(draw);
    std::string text = logged(draw);
    EXPECT_TRUE(has(text, "Settings")) << text;
    EXPECT_FALSE(has(text, "Room Info")) << text;
    EXPECT_FALSE(has(text, "Mods")) << text;
    // Leave Lobby takes 150 from x 24 and a gap of 10 follows, so 24 + 160 is the left edge of
    // Settings and 65 more is inside it. 796 + 23 is the middle of the 46 high footer.
    click(draw, ImVec2(24 + 160 + 65, 796 + 23));
    EXPECT_TRUE(model_->room_settings_open);
    for (int i = 0; i < 3; i++) frame(draw);  // the modal sizes itself to its content
    ImGuiWindow *modal = ImGui::FindWindowByName("Lobby Settings");
    ASSERT_NE(modal, nullptr);
    // FindWindowByName also returns windows that are no longer drawn, so Active is what shows the
    // modal is up.
    EXPECT_TRUE(modal->Active);
    const ImGuiStyle &style = ImGui::GetStyle();
    click(draw, ImVec2(modal->Pos.x + style.WindowPadding.x + 60,
                       modal->Pos.y + modal->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f));
    EXPECT_FALSE(model_->room_settings_open);
    // The flag is cleared by the click; one more frame is drawn before the popup stack is expected
    // to be empty.
    frame(draw);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);

    // Bo's kick button, in the last column of his row.
    ImGuiTable *table = nullptr;
    for (int i = 0; i < GImGui->Tables.GetMapSize(); i++)
        if (ImGuiTable *t = GImGui->Tables.TryGetMapData(i))
            if (t->ColumnsCount == 6) table = t;
    ASSERT_NE(table, nullptr);
    // The room has two seats, so Bo's row is the last one: half of its 42 pixels above the table's
    // bottom edge.
    ImVec2 kick((table->Columns[5].MinX + table->Columns[5].MaxX) * 0.5f, table->OuterRect.Max.y - 21.0f);
    click(draw, kick);
    EXPECT_TRUE(has(fake_netplay_calls(), "kick_member(1)\n")) << fake_netplay_calls();

    // The same room seen by Bo, who is now the local member. The draw lambda reads model_ at each
    // call, so it draws the new model without being rebuilt.
    room_model("room_max_players=2\nroom_member=Ann|0|-1|0|1|1|0\nroom_member=Bo|1|30|1|0|1|0\n");
    frame(draw);
    text = logged(draw);
    EXPECT_TRUE(has(text, "Room Info")) << text;
    EXPECT_TRUE(has(text, "Waiting for the host to start\xE2\x80\xA6")) << text;
}

}  // namespace
