// Netplay panels and dialogs in process: headless ImGui frames over the
// fake lobby provider, with injected mouse clicks (left and right) where
// the behaviour needs one; the checks read the logged texts, the provider's
// calls and the model.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/core/ui_support.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/netplay.h"
#include "support/fake_netplay.h"
#include "support/test_files.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class NetplayPages : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("talvex_netplaypages_");
        char here[1024];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home_ = here;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        netplay_reset_for_test();
        moderation_reset_for_test();
        context_ = ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char *pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        launcher_theme_default(&theme_);
        ui_set_theme(&theme_);
    }
    void TearDown() override {
        ui_set_theme(nullptr);
        ImGui::DestroyContext(context_);
        EXPECT_EQ(chdir(home_.c_str()), 0);
        remove_tree(dir_);
    }

    void build_model(const std::string &scenario, const char *player_name = "") {
        const NetplayProvider *np = fake_netplay_from_text(scenario, dir_ + "/fake");
        LauncherDescriptor d{};
        d.system_display_name = "SUPER NINTENDO";
        d.player_count = 2;
        d.netplay_enabled = 1;
        d.netplay_provider = np;
        d.remembered_rom_file = "none.cfg";
        LauncherSettings s{};
        std::snprintf(s.PlayerName, sizeof s.PlayerName, "%s", player_name);
        model_.reset(new LauncherModel);
        launcher_model_init(model_.get(), &s, &d, nullptr);
    }

    // One frame in a full-size window; returns the texts it logged.
    template <typename Draw> std::string frame(Draw draw) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
        ImGui::LogToBuffer();
        draw();
        std::string text = GImGui->LogBuffer.c_str();
        if (GImGui->LogEnabled) ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return text;
    }
    // Presses and releases a mouse button at a point over three frames.
    template <typename Draw> void click(Draw draw, ImVec2 at, int button = 0) {
        ImGuiIO &io = ImGui::GetIO();
        io.MousePos = at;
        frame(draw);
        io.MouseDown[button] = true;
        frame(draw);
        io.MouseDown[button] = false;
        frame(draw);
        io.MousePos = ImVec2(-1, -1);
    }
    void draw_chat() {
        const NetplayProvider *np = model_->netplay_provider;
        ChatChannel channel{np->context, np->server_chat_send, np->server_chat_count, np->server_chat_get};
        draw_chat_panel(model_.get(), &theme_, &channel, "server_chat", "SERVER CHAT", "Nobody said anything.",
                        "Message everyone", "Server chat is not available right now.", model_->server_chat_input,
                        sizeof model_->server_chat_input, &scroll_, &model_->server_chat_focus);
    }
    // The top-left of the chat log's first line.
    ImVec2 first_chat_line() {
        for (ImGuiWindow *w : GImGui->Windows)
            if (std::strstr(w->Name, "##chat_log")) return w->DC.CursorStartPos;
        return ImVec2(-1, -1);
    }

    std::string dir_, home_;
    ImGuiContext *context_ = nullptr;
    LauncherTheme theme_;
    std::unique_ptr<LauncherModel> model_;
    int scroll_ = 0;
};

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
    ImGuiID line_id = ImHashData(&line, sizeof line, log->ID);
    EXPECT_EQ(GImGui->OpenPopupStack[0].PopupId, ImHashStr("##player_menu", 0, line_id));
}

TEST_F(NetplayPages, PlayerNameSaveRenamesTheDefaultRoomOnly) {
    struct Case {
        const char *room, *room_after;
    } cases[] = {{"Ann's Lobby", "Bo's Lobby"}, {"Cozy corner", "Cozy corner"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.room);
        build_model("", "Ann");
        std::snprintf(model_->room_name, sizeof model_->room_name, "%s", c.room);
        begin_player_name_edit(model_.get());
        EXPECT_STREQ(model_->name_edit, "Ann");
        std::snprintf(model_->name_edit, sizeof model_->name_edit, "Bo");
        auto draw = [&] { draw_player_name_dialog(model_.get(), &theme_); };
        for (int i = 0; i < 3; i++) frame(draw);
        ImGuiWindow *dialog = ImGui::FindWindowByName("Player Name");
        ASSERT_NE(dialog, nullptr);
        const ImGuiStyle &style = ImGui::GetStyle();
        ImVec2 save(dialog->Pos.x + style.WindowPadding.x + 120 + style.ItemSpacing.x + 60,
                    dialog->Pos.y + dialog->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
        click(draw, save);
        EXPECT_FALSE(model_->player_name_open);
        EXPECT_STREQ(model_->settings.PlayerName, "Bo");
        EXPECT_STREQ(model_->room_name, c.room_after);
        EXPECT_TRUE(has(fake_netplay_calls(), "set_player_name(\"Bo\")\n")) << fake_netplay_calls();
    }
}

}  // namespace
