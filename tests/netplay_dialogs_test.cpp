// The lobby dialogs in process over the fake lobby provider: Host Lobby's
// Create button and notes, Join Direct and Join Lobby answers, the automatch
// action, queue picker and "Match found"; and the moderation dialogs with
// the blocked-id hand-over.
#include <cstring>

#include "launcher/pages/widgets.h"
#include "support/netplay_page_fixture.h"

namespace {

// Draws the launcher's netplay and moderation dialogs in ImGui frames and drives them by mouse. A
// test builds a model from a scenario text, sets the open flag and fields of one dialog, and draws
// a few frames so that its window has a size. It then works out a point from that window or
// searches for an item's id, clicks there, and checks the fake provider's call log, the model's
// fields or the drawn text. The model, theme and scratch folder come from the base fixture.
class NetplayDialogs : public NetplayPageFixture {
protected:
    // ImGui keeps a window on record after it has closed, so a non-null result does not show that
    // a dialog is open. Tests of closing look at the model's flag or the popup stack. Null means
    // that no window of this title was ever drawn.
    ImGuiWindow *dialog(const char *title) { return ImGui::FindWindowByName(title); }

    // One frame's texts, modals included: a modal's end stops ImGui's log,
    // and a buffer log is emptied then, so the frame logs to a file.
    template <typename Draw>
    std::string texts(Draw draw) {
        std::string path = dir_ + "/frame.log";
        // ImGui opens a log file for appending. Without the removal, text of an earlier frame
        // would still be in the file, and a check that some text is gone would fail.
        std::remove(path.c_str());
        frame([&] {
            // LogToFile does nothing while another log is running, so a log begun before this
            // point has to end first.
            ImGui::LogFinish();
            ImGui::LogToFile(0, path.c_str());
            draw();
            // A dialog may already have ended the log. If not, ending it here closes the file, so
            // that read_file below sees the whole text.
            if (GImGui->LogEnabled) ImGui::LogFinish();
        });
        return read_file(path);
    }

    // The centre of the second button of a dialog's last row, after a first
    // button 120 wide.
    ImVec2 second_button(ImGuiWindow *w, float width, float height = 0.0f, float below = 0.0f) {
        // A height of 0 stands for a normal frame-high button. Pos and Size are those of the last
        // drawn frame, so the dialog must have settled at its final size before this is called.
        const ImGuiStyle &style = ImGui::GetStyle();
        float h = height > 0.0f ? height : ImGui::GetFrameHeight();
        // The row is measured up from the window's bottom edge, with `below` as the space taken
        // under it. With a padding and spacing of 8 and a width of 150, x is 8 + 120 + 8 + 75 =
        // 211 from the left edge.
        return ImVec2(w->Pos.x + style.WindowPadding.x + 120 + style.ItemSpacing.x + width * 0.5f,
                      w->Pos.y + w->Size.y - style.WindowPadding.y - below - h * 0.5f);
    }
    // Same reckoning as second_button, with 60 as the middle of the 120 wide first button. The
    // height must be given when the row is not frame-high, or y misses the centre.
    ImVec2 first_button(ImGuiWindow *w, float height = 0.0f, float below = 0.0f) {
        const ImGuiStyle &style = ImGui::GetStyle();
        float h = height > 0.0f ? height : ImGui::GetFrameHeight();
        return ImVec2(w->Pos.x + style.WindowPadding.x + 60,
                      w->Pos.y + w->Size.y - style.WindowPadding.y - below - h * 0.5f);
    }

    // Moves the mouse down a column of a window until the item `id` is
    // hovered; returns that point (x < 0 when never).
    template <typename Draw>
    ImVec2 find_item(Draw draw, ImGuiWindow *w, float x, ImGuiID id) {
        ImGuiIO &io = ImGui::GetIO();
        // Steps of 4 pixels are finer than a row of text or a button. Something lower than that
        // could be stepped over.
        for (float y = w->Pos.y; y < w->Pos.y + w->Size.y; y += 4.0f) {
            io.MousePos = ImVec2(x, y);
            // ImGui settles what is hovered while the items are being drawn, so each mouse
            // position needs a whole frame before HoveredId can be read. The mouse stays at the
            // point that was found.
            frame(draw);
            if (GImGui->HoveredId == id) return io.MousePos;
        }
        return ImVec2(-1, -1);
    }

    // Vertices of a window drawn in a theme colour.
    int vertices_in(ImGuiWindow *w, const LauncherColor &c) {
        // The packed colour is compared whole, alpha included, so a faded shade of it does not
        // count. The number depends on the glyphs and shapes drawn, which is why the tests only
        // compare it with zero.
        ImU32 colour = theme_color_u32(c);
        int n = 0;
        for (const ImDrawVert &v : w->DrawList->VtxBuffer) n += v.col == colour;
        return n;
    }

    // Call it after build_model, because it writes into the current model. The address goes into
    // detected_ip and not chosen_ip, as if it had been found and not picked by the player.
    void open_host(const char *port, const char *ip) {
        std::snprintf(model_->host_port, sizeof model_->host_port, "%s", port);
        std::snprintf(model_->detected_ip, sizeof model_->detected_ip, "%s", ip);
        model_->host_lobby_open = 1;
    }
};

// The same spot is clicked in each case, and the port and address decide whether Create acts.
// Ports 0 and 65536 lie just outside 1 to 65535, "12a" has a trailing letter, and the address
// texts "Detecting..." and "Unavailable" are placeholders that must not reach the provider.
TEST_F(NetplayDialogs, CreateLobbyNeedsAPortAndAnAddress) {
    struct Case {
        const char *port, *ip;
        bool creates;
    } cases[] = {{"0", "192.168.7.2", false},      {"65536", "192.168.7.2", false}, {"12a", "192.168.7.2", false},
                 {"47123", "Detecting...", false}, {"47123", "Unavailable", false}, {"47123", "", false},
                 {"47123", "192.168.7.2", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.ip);
        build_model("connect=0\n", "Ann");
        model_->netplay_mode = NETPLAY_MODE_LAN;
        model_->host_lan = 1;
        open_host(c.port, c.ip);
        auto draw = [&] { draw_host_lobby_dialog(model_.get(), &theme_); };
        // The frames let the dialog reach its final size, since second_button reckons from the
        // window's position and height.
        for (int i = 0; i < 3; i++) frame(draw);
        ImGuiWindow *w = dialog("Host Lobby");
        ASSERT_NE(w, nullptr);
        click(draw, second_button(w, 150));
        EXPECT_EQ(has(fake_netplay_calls(), "create_lobby("), c.creates) << fake_netplay_calls();
        // The dialog closes exactly when the lobby was created. A refused click leaves it open for
        // correction.
        EXPECT_EQ(model_->host_lobby_open != 0, !c.creates);
        if (c.creates) {
            EXPECT_TRUE(has(fake_netplay_calls(),
                            "create_lobby(\"Ann's Lobby\", \"192.168.7.2:47123\", \"\", "
                            "{PlayerName \"Ann\"}, 1, 2)\n"))
                << fake_netplay_calls();
            EXPECT_STREQ(model_->room_address, "192.168.7.2:47123");
            EXPECT_TRUE(model_->lan_room);
            EXPECT_EQ(model_->player_limit, 2);
        }
    }
}

// The last two cases differ in lobby_type=1. With it the limit is 4 and the note lists the seats
// of two consoles; without it the limit falls to 2, although the provider allows 4 players.
TEST_F(NetplayDialogs, HostLobbyNotesFollowTheLimitsAndTheLobbyType) {
    struct Case {
        const char *scenario;
        int players;
        bool lan;
        std::vector<const char *> texts;
        // Expected in the model after the dialog was drawn. In the first case the provider allows
        // 8 online, but the LAN room stays at 4.
        int max_players;
    } cases[] = {
        {"max_players=8\nlan_max_players=0\n",
         4,
         true,
         {"(LAN / Direct IP rooms are 4-player)", "Host online for up to 8 players."},
         4},
        {"", 2, false, {"(this game is 2-player)", "Allow Spectators", "up to 4, on top of the players"}, 2},
        {"lobby_types=1\nlobby_type=1\nmax_players=4\n",
         4,
         false,
         {"PSX-Link \xE2\x80\x94 2 consoles, 4 players", "P1/P2 on console A, P3/P4 on console B",
          "(set by lobby type)"},
         4},
        {"lobby_types=1\nmax_players=4\n", 4, false, {"(one console seats 2)"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        build_model(c.scenario, "Ann");
        // Set on the model that build_model has just made, so that the case's player count and LAN
        // choice are what the dialog finds in its first frame.
        model_->player_count = c.players;
        model_->host_lan = c.lan;
        open_host("7777", "192.168.7.2");
        auto draw = [&] { draw_host_lobby_dialog(model_.get(), &theme_); };
        for (int i = 0; i < 2; i++) frame(draw);
        std::string text = texts(draw);
        for (const char *t : c.texts) EXPECT_TRUE(has(text, t)) << t << "\n" << text;
        // The spectator choice belongs to online lobbies: it must be missing from the LAN case and
        // present in the other three.
        EXPECT_EQ(has(text, "Allow Spectators"), !c.lan) << text;
        EXPECT_EQ(model_->host_max_players, c.max_players);
    }
}

TEST_F(NetplayDialogs, HostLobbyErrorLineGoesWithTheDialog) {
    // The answer -7 leads to the general text, unlike the -4 of CreateLobbyRefusals, which has
    // wording of its own.
    build_model("create=-7\n", "Ann");
    model_->host_lan = 1;
    open_host("47124", "192.168.7.2");
    auto draw = [&] { draw_host_lobby_dialog(model_.get(), &theme_); };
    for (int i = 0; i < 3; i++) frame(draw);
    click(draw, second_button(dialog("Host Lobby"), 150));
    EXPECT_TRUE(has(texts(draw), "Could not create lobby.")) << fake_netplay_calls();
    EXPECT_TRUE(model_->host_lobby_open);
    // Cancel, then open again: the old error is gone.
    frame(draw);  // the dialog takes its new height
    click(draw, first_button(dialog("Host Lobby")));
    EXPECT_FALSE(model_->host_lobby_open);
    // Setting the flag by hand opens the dialog again on the same model, so an error kept anywhere
    // in that model would show up once more.
    model_->host_lobby_open = 1;
    for (int i = 0; i < 2; i++) frame(draw);
    EXPECT_FALSE(has(texts(draw), "Could not create lobby."));
}

// A refusal by the provider comes after create_lobby was called, while a rejected lobby name stops
// the attempt before that. The answer -4 reads differently by room type: on a LAN the player has
// to pick another port, online it tells of no free port nearby.
TEST_F(NetplayDialogs, CreateLobbyRefusals) {
    struct Case {
        const char *scenario;
        bool lan;
        // A null error means that no such text is checked. An empty name_error demands that the
        // model's name error is empty too.
        const char *error, *name_error;
        bool asks;  // create_lobby was called
    } cases[] = {
        {"create=-4\n", true, "Port 47125 is already in use. Choose a different port for this LAN lobby.", "", true},
        {"create=-4\nconnect=0\n", false, "No free UDP port near 47125. Try again.", "", true},
        {"reject_name=Ann's Lobby\n", true, nullptr, "That lobby name can't be used. Please rename the lobby.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        build_model(c.scenario, "Ann");
        model_->host_lan = c.lan;
        open_host("47125", "192.168.7.2");
        auto draw = [&] { draw_host_lobby_dialog(model_.get(), &theme_); };
        for (int i = 0; i < 3; i++) frame(draw);
        click(draw, second_button(dialog("Host Lobby"), 150));
        std::string text = texts(draw), calls = fake_netplay_calls();
        EXPECT_EQ(has(calls, "create_lobby("), c.asks) << calls;
        // set_rollback goes out together with create_lobby or not at all, so a rejected name
        // leaves the provider's settings alone.
        EXPECT_EQ(has(calls, "set_rollback("), c.asks) << calls;
        if (c.error) {
            EXPECT_TRUE(has(text, c.error)) << text;
        }
        EXPECT_STREQ(model_->room_name_error, c.name_error);
        if (c.name_error[0]) {
            EXPECT_TRUE(has(text, c.name_error)) << text;
        }
        // After a failure the dialog is still open with the typed port in it, and no settings file
        // has been written for an attempt that came to nothing.
        EXPECT_TRUE(model_->host_lobby_open);
        EXPECT_STREQ(model_->host_port, "47125");
        EXPECT_FALSE(path_exists("saves/netplay/network settings"));
    }
}

// The port field takes digits only and writes the network settings file
// when it loses focus after an edit.
TEST_F(NetplayDialogs, HostPortFieldTakesDigitsAndIsSavedOnLeaving) {
    build_model("interface=192.168.7.2|eth0\n", "Ann");
    model_->host_lan = 1;
    open_host("", "192.168.7.2");
    auto draw = [&] { draw_host_lobby_dialog(model_.get(), &theme_); };
    for (int i = 0; i < 3; i++) frame(draw);
    ImGuiWindow *w = dialog("Host Lobby");
    ASSERT_NE(w, nullptr);
    // ImGui makes a table's id from its label with the window's id as the seed. Renaming the label
    // or drawing the table under another id would make this lookup return null.
    ImGuiTable *table = ImGui::TableFindByID(ImHashStr("##host_lan_conn", 0, w->ID));
    ASSERT_NE(table, nullptr);
    // Items inside a table are hashed with the table's id as the seed. The x offset of 360 only
    // has to fall within the port field's column, as find_item searches downwards.
    ImVec2 port =
        find_item(draw, w, w->Pos.x + ImGui::GetStyle().WindowPadding.x + 360, ImHashStr("##host_port", 0, table->ID));
    ASSERT_GE(port.x, 0.0f);
    click(draw, port);
    // The characters are queued and taken in by the next frame. The letter is dropped, so "4a5"
    // arrives as "45".
    for (char ch : std::string("4a5")) ImGui::GetIO().AddInputCharacter(ch);
    frame(draw);
    EXPECT_STREQ(model_->host_port, "45");
    EXPECT_FALSE(path_exists("saves/netplay/network settings"));
    // Into the lobby name field: the port field lets go.
    ImVec2 name_field =
        find_item(draw, w, w->Pos.x + ImGui::GetStyle().WindowPadding.x + 100, w->GetID("##host_lobby_name"));
    ASSERT_GE(name_field.x, 0.0f);
    click(draw, name_field);
    // The click moves the focus away, and one more frame gives the dialog the chance to notice
    // that the port field has let go and to save.
    frame(draw);
    EXPECT_EQ(read_file("saves/netplay/network settings"), "lobby_url=\npreferred_ip=192.168.7.2\npreferred_port=45\n");
}

// With two interfaces the address is a choice; picking one makes it the
// advertised and chosen address and writes the network settings file.
TEST_F(NetplayDialogs, PickingAnInterfaceIsRemembered) {
    // A record is the address, a bar and the interface's name. The second one has no name, so the
    // list shows the bare address for it.
    build_model("interface=192.168.7.2|eth0\ninterface=10.1.1.5|\n", "Ann");
    model_->host_lan = 1;
    // Has to run before open_host, which is handed the detected_ip that this call fills in.
    refresh_local_interfaces(model_.get());
    ASSERT_EQ(model_->local_interface_count, 2);
    open_host("7777", model_->detected_ip);
    auto draw = [&] { draw_host_lobby_dialog(model_.get(), &theme_); };
    for (int i = 0; i < 2; i++) frame(draw);
    EXPECT_TRUE(has(texts(draw), "eth0 (192.168.7.2)"));
    ImGuiWindow *w = dialog("Host Lobby");
    ImGuiTable *table = ImGui::TableFindByID(ImHashStr("##host_lan_conn", 0, w->ID));
    ASSERT_NE(table, nullptr);
    float x = w->Pos.x + ImGui::GetStyle().WindowPadding.x + 100;
    ImVec2 combo = find_item(draw, w, x, ImHashStr("##host_ip", 0, table->ID));
    ASSERT_GE(combo.x, 0.0f);
    click(draw, combo);
    frame(draw);
    // ImGui numbers a combo's list by its popup depth. The modal takes level 0, which makes the
    // list 01.
    ImGuiWindow *list = ImGui::FindWindowByName("##Combo_01");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(has(texts(draw), "10.1.1.5"));
    int second = 1;
    // The rows are told apart by their index, pushed as an int. ImGui hashes the int's bytes with
    // the list's id as the seed, and that result seeds the label; index 1 is the second interface.
    ImVec2 row = find_item(draw, list, list->Pos.x + 20,
                           ImHashStr("##interface", 0, ImHashData(&second, sizeof second, list->ID)));
    ASSERT_GE(row.x, 0.0f);
    click(draw, row);
    // The pick goes into both fields: detected_ip is the address on show, chosen_ip the one that
    // wins when the settings are saved.
    EXPECT_STREQ(model_->detected_ip, "10.1.1.5");
    EXPECT_STREQ(model_->chosen_ip, "10.1.1.5");
    EXPECT_EQ(read_file("saves/netplay/network settings"), "lobby_url=\npreferred_ip=10.1.1.5\npreferred_port=7777\n");
}

// An empty host, an empty port or the port 70000 keeps the click from reaching the provider. Past
// that point the provider's answer picks the status text, and only 0 closes the dialog.
TEST_F(NetplayDialogs, JoinDirectAnswers) {
    struct Case {
        const char *host, *port;
        int answer;
        const char *status;  // null: the join is not offered
    } cases[] = {
        {"", "7790", 0, nullptr},
        {"10.0.0.2", "", 0, nullptr},
        {"10.0.0.2", "70000", 0, nullptr},
        {"10.0.0.2", "7790", -2, "Incorrect password."},
        {"10.0.0.2", "7790", -3,
         "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
         "firewall allows the game port."},
        {"10.0.0.2", "7790", -1, "Could not join (lobby full, already started, or game/version mismatch)."},
        {"10.0.0.2", "7790", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + c.port + " " + std::to_string(c.answer));
        build_model("join=" + std::to_string(c.answer) + "\n", "Ann");
        std::snprintf(model_->join_host, sizeof model_->join_host, "%s", c.host);
        std::snprintf(model_->join_port, sizeof model_->join_port, "%s", c.port);
        std::snprintf(model_->join_password, sizeof model_->join_password, "pw");
        model_->join_direct_open = 1;
        auto draw = [&] { draw_join_direct_dialog(model_.get(), &theme_); };
        for (int i = 0; i < 3; i++) frame(draw);
        click(draw, second_button(dialog("Join Direct"), 140));
        std::string calls = fake_netplay_calls();
        if (!c.status) {
            EXPECT_FALSE(has(calls, "join_lobby(")) << calls;
            // Nothing was asked of the provider, so the checks below, which expect a call and its
            // answer, do not apply.
            continue;
        }
        EXPECT_TRUE(has(calls, std::string("join_lobby(\"lan:10.0.0.2:7790\", \"pw\", \"0.0.0.0:")));
        EXPECT_STREQ(model_->netplay_status, c.status);
        EXPECT_EQ(model_->join_direct_open != 0, c.answer != 0);
        if (c.answer == 0) {
            EXPECT_TRUE(model_->lan_room);
            // The room address is the typed host and port, without the "lan:" that went to the
            // provider.
            EXPECT_STREQ(model_->room_address, "10.0.0.2:7790");
            EXPECT_EQ(model_->player_limit, 2);
        }
    }
}

// The id comes from the selected lobby's record and the password from the dialog. The answer -3 is
// worded differently than in Join Direct, and -9 gets the general text.
TEST_F(NetplayDialogs, JoinLobbyWithAPassword) {
    struct Case {
        int answer;
        const char *status;
    } cases[] = {{-2, "Incorrect password."},
                 {-3, "No LAN/Direct IP lobby at that address."},
                 {-9, "Could not join lobby."},
                 {0, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        build_model("lobby=lan:10.0.0.2:7790|Locked|1|4|1|12|0||0|0|0|0\njoin=" + std::to_string(c.answer) + "\n",
                    "Ann");
        // Index of the single lobby in the scenario; the dialog joins whichever lobby is selected.
        model_->selected_lobby = 0;
        model_->join_lobby_open = 1;
        std::snprintf(model_->join_password, sizeof model_->join_password, "secret");
        auto draw = [&] { draw_join_lobby_dialog(model_.get(), &theme_); };
        for (int i = 0; i < 3; i++) frame(draw);
        ImGuiWindow *w = dialog("Join Lobby");
        ASSERT_NE(w, nullptr);
        click(draw, second_button(w, 120));
        EXPECT_TRUE(has(fake_netplay_calls(), "join_lobby(\"lan:10.0.0.2:7790\", \"secret\", \"0.0.0.0:"))
            << fake_netplay_calls();
        EXPECT_STREQ(model_->netplay_status, c.status);
        EXPECT_EQ(model_->join_lobby_open != 0, c.answer != 0);
        if (c.answer == 0) {
            EXPECT_TRUE(model_->lan_room);
            EXPECT_STREQ(model_->room_address, "10.0.0.2:7790");
            // The record carries a limit of 4, which the room takes over, where the Join Direct
            // case ends with 2.
            EXPECT_EQ(model_->player_limit, 4);
        }
    }
}

TEST_F(NetplayDialogs, OneQueueJoinsTwoOpenThePicker) {
    build_model("automatch=1\nqueue=ranked|Ranked||\n", "Ann");
    const NetplayProvider *np = model_->netplay_provider;
    // The second argument says whether the player is queued now: false joins, true leaves. With a
    // single queue the id sent is empty, even though the queue has one.
    toggle_automatch_queue(np, false, model_.get());
    EXPECT_TRUE(has(fake_netplay_calls(), "join_queue(\"\")\n")) << fake_netplay_calls();
    EXPECT_FALSE(model_->automatch_picker_open);
    toggle_automatch_queue(np, true, model_.get());
    // The log still holds the join, so the expected text also fixes the order of the two calls.
    EXPECT_TRUE(has(fake_netplay_calls(), "join_queue(\"\")\nleave_queue\n")) << fake_netplay_calls();

    // Refused: the provider's reason, or the launcher's own text.
    build_model("automatch=1\nqueue_join=1\nautomatch_error=Cooling down\n", "Ann");
    toggle_automatch_queue(model_->netplay_provider, false, model_.get());
    EXPECT_STREQ(model_->netplay_status, "Cooling down");
    build_model("automatch=1\nqueue_join=1\n", "Ann");
    toggle_automatch_queue(model_->netplay_provider, false, model_.get());
    EXPECT_STREQ(model_->netplay_status, "Could not join the automatch queue.");

    // The fields are id, name, description and release. Two queues mean a choice, so the toggle
    // opens the picker and sends nothing yet.
    build_model("automatch=1\nqueue=casual|Casual|Best of one|2.1\nqueue=ranked||Ranked rules|\n", "Ann");
    toggle_automatch_queue(model_->netplay_provider, false, model_.get());
    EXPECT_FALSE(has(fake_netplay_calls(), "join_queue")) << fake_netplay_calls();
    ASSERT_TRUE(model_->automatch_picker_open);
    // The lambda looks up model_ each time it runs, so it goes on working after build_model has
    // put another model in its place further down.
    auto draw = [&] { draw_automatch_dialog(model_.get(), &theme_); };
    for (int i = 0; i < 2; i++) frame(draw);
    std::string text = texts(draw);
    for (const char *t : {"Casual", "Best of one", "Release 2.1", "ranked", "Ranked rules"})
        EXPECT_TRUE(has(text, t)) << t << "\n" << text;
    // The second queue's button: the one without a name shows its id.
    ImGuiWindow *w = dialog("Automatch");
    ASSERT_NE(w, nullptr);
    int second = 1;
    // ImGui restarts a label's hash at "###", so the text shown on the button has no part in its
    // id and the same lookup would fit a queue of any name.
    ImGuiID id = ImHashStr("###queue", 0, ImHashData(&second, sizeof second, w->ID));
    ImVec2 at = find_item(draw, w, w->Pos.x + ImGui::GetStyle().WindowPadding.x + 140, id);
    ASSERT_GE(at.x, 0.0f);
    click(draw, at);
    EXPECT_TRUE(has(fake_netplay_calls(), "join_queue(\"ranked\")\n")) << fake_netplay_calls();
    EXPECT_FALSE(model_->automatch_picker_open);
    frame(draw);
    // An entry left on the popup stack would mean that an invisible modal still blocks the windows
    // behind it.
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);

    build_model("automatch=1\n", "Ann");
    model_->automatch_picker_open = 1;
    for (int i = 0; i < 2; i++) frame(draw);
    EXPECT_TRUE(has(texts(draw), "This server has no automatch queues."));
}

// The provider's state drives the dialog: 2 shows the offer with its countdown, 3 the wait for the
// opponent, and 1 closes the dialog without a click.
TEST_F(NetplayDialogs, MatchFoundCountsDownAndClosesWithTheState) {
    build_model("automatch=1\nautomatch_state=2\noffer=Bo|bo_99|SE|Ranked|42|6\n", "Ann");
    auto draw = [&] { draw_automatch_dialog(model_.get(), &theme_); };
    for (int i = 0; i < 2; i++) frame(draw);
    std::string text = texts(draw);
    for (const char *t : {"Bo", "@bo_99", "Queue: Ranked", "Estimated latency: ~42 ms", "Auto-declines in 6s",
                          "Declining or letting this lapse puts you on a short queue cooldown."})
        EXPECT_TRUE(has(text, t)) << t << "\n" << text;
    ImGuiWindow *w = dialog("Match found");
    ASSERT_NE(w, nullptr);
    // At 6 seconds nothing is drawn in the warning colour; at 5, below, something is. The two
    // checks together fix where the colour changes.
    EXPECT_EQ(vertices_in(w, theme_.warn), 0);

    // Changes the running fake while the dialog stays open. A latency of -1 must read as unknown
    // and not as a number.
    fake_netplay_set("offer=Bo|bo_99|SE|Ranked|-1|5");
    text = texts(draw);
    EXPECT_TRUE(has(text, "Auto-declines in 5s")) << text;
    EXPECT_TRUE(has(text, "Estimated latency: unknown")) << text;
    EXPECT_GT(vertices_in(w, theme_.warn), 0);

    // Accept: the button row sits above the last line of text.
    float line = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    // The row is 34 high and has one line of text below it, so both values have to be passed for
    // the point to hit the button.
    click(draw, first_button(w, 34.0f, line));
    EXPECT_TRUE(has(fake_netplay_calls(), "answer_match(1)\n")) << fake_netplay_calls();

    fake_netplay_set("automatch_state=3");
    text = texts(draw);
    EXPECT_TRUE(has(text, "Waiting for Bo to accept...")) << text;
    EXPECT_TRUE(has(text, "If they decline you go back to the front of the queue, not the back.")) << text;

    fake_netplay_set("automatch_state=1");
    frame(draw);
    frame(draw);
    // The dialog clears its own flag, so code that reads match_found_open does not go on taking it
    // for open.
    EXPECT_FALSE(model_->match_found_open);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);

    // A new offer opens it again; without the offer record a plain line.
    build_model("automatch=1\nautomatch_state=3\n", "Ann");
    for (int i = 0; i < 2; i++) frame(draw);
    text = texts(draw);
    EXPECT_TRUE(has(text, "An opponent is ready.")) << text;
    EXPECT_TRUE(has(text, "Waiting for the other player to accept...")) << text;
}

// The blocked list reaches the provider once per change while connected,
// and again after every reconnect. Another call between two sends keeps
// the call log from folding them.
TEST_F(NetplayDialogs, BlockedIdsAreSentOncePerChangeAndAfterAReconnect) {
    // Only ids from the blocked section may reach the provider. The ignored acc-i is there to show
    // that it stays out.
    write_file("moderation.ini", "[blocked]\nacc-a = Al\n[ignored]\nacc-i = Ida\n");
    moderation_load(".");
    build_model("connect=0\n", "Ann");
    const NetplayProvider *np = model_->netplay_provider;
    sync_blocked_ids(model_.get());
    EXPECT_FALSE(has(fake_netplay_calls(), "set_blocked_ids")) << "not connected yet";
    np->connect_server(np->context);
    sync_blocked_ids(model_.get());
    np->refresh_lobbies(np->context);
    sync_blocked_ids(model_.get());
    moderation_set("acc-b", "Bo", MODERATION_BLOCKED);
    sync_blocked_ids(model_.get());
    // The lost connection must be seen by a sync for the next connection to count as new. That is
    // why sync_blocked_ids runs between the two settings, although it sends nothing.
    fake_netplay_set("connect=never");
    sync_blocked_ids(model_.get());
    np->refresh_lobbies(np->context);
    fake_netplay_set("connect=0");
    sync_blocked_ids(model_.get());
    // The whole log is compared. The first send has acc-a, the unchanged second sync sends
    // nothing, the change sends both ids, and the reconnect sends both again although the list is
    // the same.
    EXPECT_EQ(fake_netplay_calls(),
              "set_max_players(2)\nconnect_server\nset_blocked_ids(\"acc-a\")\nrefresh_lobbies\n"
              "set_blocked_ids(\"acc-a;acc-b\")\nrefresh_lobbies\nset_blocked_ids(\"acc-a;acc-b\")\n");

    // A provider without the operation is never asked.
    build_model("connect=0\nnull=set_blocked_ids\n", "Ann");
    model_->netplay_provider->connect_server(model_->netplay_provider->context);
    sync_blocked_ids(model_.get());
    EXPECT_FALSE(has(fake_netplay_calls(), "set_blocked_ids"));
}

TEST_F(NetplayDialogs, ModerationListShowsAndRemovesEntries) {
    // acc-n has no label and must appear as "(unknown)", so that its row can still be recognised
    // and removed.
    write_file("moderation.ini", "[ignored]\nacc-i = Ida\nacc-n =\n[blocked]\nacc-a = Al\n");
    moderation_load(".");
    build_model("", "Ann");
    model_->moderation_list_open = 1;
    auto draw = [&] { draw_moderation_list_dialog(model_.get(), &theme_); };
    for (int i = 0; i < 2; i++) frame(draw);
    std::string text = texts(draw);
    for (const char *t : {"Names are only labels", "Ida", "(unknown)", "Al", "Ignored", "Blocked", "Remove"})
        EXPECT_TRUE(has(text, t)) << t << "\n" << text;
    ImGuiWindow *w = dialog("Ignored & Blocked");
    ASSERT_NE(w, nullptr);
    EXPECT_GT(vertices_in(w, theme_.warn), 0);  // "Blocked"

    // The first row's Remove: the file loses Ida, the last entry takes her
    // place. The button's id: the table's, then the row's.
    ImGuiTable *table = ImGui::TableFindByID(ImHashStr("##mod_list", 0, w->ID));
    ASSERT_NE(table, nullptr);
    int row = 0;
    ImGuiID remove_id = ImHashStr("Remove", 0, ImHashData(&row, sizeof row, table->ID));
    // The Remove buttons are at the right end of the rows, so x is taken from the window's right
    // edge.
    float x = w->Pos.x + w->Size.x - ImGui::GetStyle().WindowPadding.x - 50;
    ImVec2 at = find_item(draw, w, x, remove_id);
    ASSERT_GE(at.x, 0.0f);
    click(draw, at);
    EXPECT_EQ(moderation_count(), 2);
    EXPECT_EQ(moderation_state("acc-i"), MODERATION_NONE);
    char id[40], label[64];
    int state = 0;
    // Index 0 now gives acc-a, formerly last. Code that walks the list by index while removing has
    // to allow for this move.
    ASSERT_EQ(moderation_get(0, id, sizeof id, label, sizeof label, &state), 1);
    EXPECT_STREQ(id, "acc-a");
    // The removal is in the file at once, with no separate save.
    EXPECT_FALSE(has(read_file("moderation.ini"), "acc-i"));

    moderation_set("acc-a", "", MODERATION_NONE);
    moderation_set("acc-n", "", MODERATION_NONE);
    frame(draw);
    text = texts(draw);
    EXPECT_TRUE(has(text, "Nobody is ignored or blocked.")) << text;
    EXPECT_TRUE(has(text, "Right-click a player's name to add one.")) << text;
    // The emptied list changes the dialog's height. Two frames have been drawn since, so the
    // button's place is measured on the new size.
    click(draw, first_button(dialog("Ignored & Blocked")));
    EXPECT_FALSE(model_->moderation_list_open);
}

// Reason numbers become words: 4 is sent as "spam", 6 as "other", and 9 goes out as "harassment".
// With no message id, or a provider without the operation, the click sends nothing and sets no
// error.
TEST_F(NetplayDialogs, ReportMessageSendsTheReasonAndNote) {
    struct Case {
        const char *scenario;
        int reason;
        const char *message_id, *sent;
        bool closes;
        const char *status, *error;
    } cases[] = {
        {"report=0\n", 4, "m1", "report_message(\"m1\", 1, \"spam\", \"it was spam\")\n", true,
         "Report sent to the moderation queue.", ""},
        {"report=0\n", 9, "m1", "report_message(\"m1\", 1, \"harassment\", \"it was spam\")\n", true,
         "Report sent to the moderation queue.", ""},
        {"report=-1\n", 6, "m1", "report_message(\"m1\", 1, \"other\", \"it was spam\")\n", false, "",
         "Could not send the report. Are you still connected?"},
        {"report=0\n", 0, "", nullptr, false, "", ""},
        {"report=0\nnull=report_message\n", 0, "m1", nullptr, false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + std::to_string(c.reason));
        build_model(c.scenario, "Ann");
        std::snprintf(model_->report_message_id, sizeof model_->report_message_id, "%s", c.message_id);
        std::snprintf(model_->report_name, sizeof model_->report_name, "Bo");
        std::snprintf(model_->report_note, sizeof model_->report_note, "it was spam");
        model_->report_reason = c.reason;
        model_->report_open = 1;
        auto draw = [&] { draw_report_message_dialog(model_.get(), &theme_); };
        for (int i = 0; i < 2; i++) frame(draw);
        EXPECT_TRUE(has(texts(draw), "Reporting a message from"));
        click(draw, second_button(dialog("Report Message"), 150));
        std::string calls = fake_netplay_calls();
        if (c.sent) {
            EXPECT_TRUE(has(calls, c.sent)) << calls;
        } else {
            EXPECT_FALSE(has(calls, "report_message")) << calls;
        }
        // Closing is tied to success. A failed send keeps the dialog with its own error line, and
        // the status line stays empty.
        EXPECT_EQ(model_->report_open == 0, c.closes);
        EXPECT_STREQ(model_->netplay_status, c.status);
        EXPECT_STREQ(model_->report_error, c.error);
    }
}

}  // namespace
