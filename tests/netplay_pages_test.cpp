// Netplay panels and dialogs in process: the chat panel, the player menu
// and the Player Name dialog over the fake lobby provider.
#include <cstring>

#include "support/netplay_page_fixture.h"

namespace {

// Draws single launcher widgets straight into ImGui frames over a model built from fake provider
// text, then checks the frame's text, ImGui's own window and popup state, the model's fields and
// the provider's call log. Each test prepares the model, wraps one draw call in a lambda and hands
// it to `frame` or `click`. Window positions exist only once a frame has been drawn, so tests that
// click draw first and then compute the point.
class NetplayPages : public NetplayPageFixture {
protected:
    // The channel borrows the provider's context and callbacks for one draw, while the input text
    // and focus live in the model and the scroll state in the fixture, so they carry over between
    // frames.
    void draw_chat() {
        const NetplayProvider *np = model_->netplay_provider;
        ChatChannel channel{np->context, np->server_chat_send, np->server_chat_count, np->server_chat_get};
        draw_chat_panel(model_.get(), &theme_, &channel, "server_chat", "SERVER CHAT", "Nobody said anything.",
                        "Message everyone", "Server chat is not available right now.", model_->server_chat_input,
                        sizeof model_->server_chat_input, &scroll_, &model_->server_chat_focus);
    }
    // The top-left of the chat log's first line.
    ImVec2 first_chat_line() {
        // Needs a frame that has drawn the log; otherwise no window matches and the negative point
        // tells the caller so.
        for (ImGuiWindow *w : GImGui->Windows)
            if (std::strstr(w->Name, "##chat_log")) return w->DC.CursorStartPos;
        return ImVec2(-1, -1);
    }

    int scroll_ = 0;
};

// Bo's and Ann's lines share account acc-b, so ignoring that account must hide the first but keep
// the second, which differs in its fifth field. The third line has no account at all.
const char *const kChat = "chat=Bo|m1|acc-b|secret plans|0|0\n"
                          "chat=Ann|m2|acc-b|my own line|1|0\n"
                          "chat=|m3||Bo joined|0|1\n";

TEST_F(NetplayPages, IgnoredAccountsLoseTheirChatButOwnLinesStay) {
    write_file("moderation.ini", "[ignored]\nacc-b = Bo\n");
    moderation_load(".");
    build_model(kChat, "Ann");
    model_->netplay_mode = NETPLAY_MODE_ONLINE;
    auto draw = [&] { draw_chat(); };
    frame(draw);
    std::string text = frame(draw);
    EXPECT_FALSE(has(text, "secret plans")) << text;
    EXPECT_TRUE(has(text, "my own line")) << text;
    EXPECT_TRUE(has(text, "Bo joined")) << text;

    // The model is not rebuilt here, so the hidden line can return only if the ignore list is
    // consulted while drawing.
    moderation_set("acc-b", "", MODERATION_NONE);
    text = frame(draw);
    EXPECT_TRUE(has(text, "secret plans")) << text;
    EXPECT_TRUE(has(text, "Bo") && has(text, "Ann")) << text;
}

TEST_F(NetplayPages, RightClickOnANameOpensThePlayerMenuOnlyOnline) {
    moderation_load(".");
    build_model(kChat, "Ann");
    auto draw = [&] { draw_chat(); };
    model_->netplay_mode = NETPLAY_MODE_LAN;
    frame(draw);
    ImVec2 name = first_chat_line();
    ASSERT_GE(name.x, 0.0f);
    // Four pixels in from the line's corner lands on the name; button 1 is ImGui's right button.
    // The same click is repeated online, leaving the mode as the only difference.
    click(draw, ImVec2(name.x + 4, name.y + 4), 1);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);

    model_->netplay_mode = NETPLAY_MODE_ONLINE;
    click(draw, ImVec2(name.x + 4, name.y + 4), 1);
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    // The menu of the first line: "##player_menu" under that line's id 0
    // in the chat log.
    ImGuiWindow *log = nullptr;
    for (ImGuiWindow *w : GImGui->Windows)
        if (std::strstr(w->Name, "##chat_log")) log = w;
    ASSERT_NE(log, nullptr);
    int line = 0;
    // Rebuilds the ID as ImGui does for a pushed integer: the int's bytes hashed with the window's
    // ID as seed, which then seeds the popup name's hash.
    ImGuiID line_id = ImHashData(&line, sizeof line, log->ID);
    EXPECT_EQ(GImGui->OpenPopupStack[0].PopupId, ImHashStr("##player_menu", 0, line_id));
}

// A room still named after the old player follows the rename, while a name chosen freely stays.
TEST_F(NetplayPages, PlayerNameSaveRenamesTheDefaultRoomOnly) {
    struct Case {
        const char *room, *room_after;
    } cases[] = {{"Ann's Lobby", "Bo's Lobby"}, {"Cozy corner", "Cozy corner"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.room);
        build_model("", "Ann");
        std::snprintf(model_->room_name, sizeof model_->room_name, "%s", c.room);
        // Fills the edit buffer with the current name, so the new name has to be written after
        // this call.
        begin_player_name_edit(model_.get());
        EXPECT_STREQ(model_->name_edit, "Ann");
        std::snprintf(model_->name_edit, sizeof model_->name_edit, "Bo");
        auto draw = [&] { draw_player_name_dialog(model_.get(), &theme_); };
        // Lets the dialog appear and settle its size before its rectangle is used to place the
        // click.
        for (int i = 0; i < 3; i++) frame(draw);
        ImGuiWindow *dialog = ImGui::FindWindowByName("Player Name");
        ASSERT_NE(dialog, nullptr);
        const ImGuiStyle &style = ImGui::GetStyle();
        // Skips the padding, a 120-wide button and the spacing, then goes 60 into the next button;
        // with padding and spacing of 8 that is 196 from the left edge. Vertically it is the
        // middle of the bottom row.
        ImVec2 save(dialog->Pos.x + style.WindowPadding.x + 120 + style.ItemSpacing.x + 60,
                    dialog->Pos.y + dialog->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
        click(draw, save);
        EXPECT_FALSE(model_->player_name_open);
        EXPECT_STREQ(model_->settings.PlayerName, "Bo");
        EXPECT_STREQ(model_->room_name, c.room_after);
        EXPECT_TRUE(has(fake_netplay_calls(), "set_player_name(\"Bo\")\n")) << fake_netplay_calls();
    }
}

// The provider's view sizes reach the pages only with netplay on; the
// "Your display" combo needs more than one of them.
TEST_F(NetplayPages, ViewSizeComboFollowsTheProvidersList) {
    static const char *const sizes[] = {"Small", "Large"};
    LauncherDescriptor d{};
    d.system_display_name = "SUPER NINTENDO";
    d.remembered_rom_file = "none.cfg";
    d.netplay_enabled = 1;
    d.netplay_provider = fake_netplay_from_text("", dir_ + "/fake");
    d.netplay_view_sizes = sizes;
    d.netplay_view_size_count = 2;
    LauncherSettings s{};
    s.NetplayViewSize = 5;  // outside the list
    model_.reset(new LauncherModel);
    launcher_model_init(model_.get(), &s, &d, nullptr);
    // Two sizes allow only indices 0 and 1, so 5 falls back to 0.
    EXPECT_EQ(model_->settings.NetplayViewSize, 0);
    // (The pages' own texts go to the fake provider's log from its poll on,
    // so the combo is drawn alone.)
    auto draw = [&] { draw_netplay_view_size_combo(model_.get()); };
    std::string text = frame(draw);
    EXPECT_TRUE(has(text, "Your display") && has(text, "Small")) << text;
    model_->settings.NetplayViewSize = 1;
    EXPECT_TRUE(has(frame(draw), "Large"));

    d.netplay_view_size_count = 1;
    launcher_model_init(model_.get(), &s, &d, nullptr);
    EXPECT_FALSE(has(frame(draw), "Your display"));

    // Without netplay the list is not kept.
    d.netplay_view_size_count = 2;
    d.netplay_enabled = 0;
    // Index 1 would fit the two-entry list, so its reset to 0 shows that the list was dropped and
    // not merely hidden.
    s.NetplayViewSize = 1;
    launcher_model_init(model_.get(), &s, &d, nullptr);
    EXPECT_EQ(model_->netplay_view_size_count, 0);
    EXPECT_EQ(model_->settings.NetplayViewSize, 0);
}

}  // namespace
