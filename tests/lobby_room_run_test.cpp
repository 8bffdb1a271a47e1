// The lobby room end to end: the test build of the host with the fake lobby
// provider already in a room, in a fresh folder under SDL's offscreen
// driver, driven by the launcher's debug script. The checks read the
// provider's call and text logs, the shots and standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/netplay_run_fixture.h"
#include "support/test_files.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

using RunResult = NetplayRunResult;

// Runs stop two guest frames after a launch.
class LobbyRoomRun : public NetplayRunFixture {
protected:
    RunResult launch(const std::string &script, const std::string &scenario) {
        return NetplayRunFixture::launch(script, scenario, {"TALVEX_RUN_FRAMES=2"});
    }
};

// Ann hosts a room of two; Bo (seat 1, 119 ms, game selected) joins at
// poll 45, and PLAY then settles a launch.
const char *const kHostRoom = "default_name=Ann\nin_lobby=1\nis_host=1\nroom_max_players=2\n"
                              "room_member=Ann|0|-1|1|1|1|0\nroom_member=Bo|1|119|0|0|1|0@45\n"
                              "launch_on_start=0|77\n";

// Footer buttons (46 high from y 796): Leave Lobby (150 wide from x 24),
// PLAY (210 wide at the right edge); the kick cells of P1 and P2; the chat
// input under the chat column.
const int kFooterY = 819;
const int kLeaveX = 99, kLeaveFillX = 42, kPlayX = 970;
const int kKickX = 648, kKickHostY = 188, kKickBoY = 230;

bool near(int r, int g, int b, int R, int G, int B, int tolerance) {
    return std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance && std::abs(b - B) <= tolerance;
}

TEST_F(LobbyRoomRun, HostAloneWaitsThenPlaysWithBo) {
    std::string script = "wait:6;shot:alone.png;click:" + std::to_string(kPlayX) + "," + std::to_string(kFooterY) +
                         ";wait:3;click:" + std::to_string(kKickX) + "," + std::to_string(kKickHostY) +
                         ";wait:40;shot:both.png;click:" + std::to_string(kPlayX) + "," + std::to_string(kFooterY) +
                         ";wait:10;quit";
    RunResult r = launch(script, kHostRoom);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string t = texts(), c = calls();
    // The host's own latency cell shows a dash.
    for (const char *text : {"  1 / 2 seated", "Open slot", "Ann | Host | \xE2\x80\x94 |",
                             "Waiting for another player to join", "Cannot kick the host", "  2 / 2 seated"})
        EXPECT_TRUE(has(t, text)) << text << "\n" << t;

    Shot alone = load_png(dir_ + "/alone.png"), both = load_png(dir_ + "/both.png");
    ASSERT_EQ(alone.width, 1100) << r.err;
    ASSERT_EQ(both.width, 1100) << r.err;
    // Leave Lobby's red fill, left of its label (the theme's scan lines
    // darken every other line).
    auto red = [](int r, int g, int b) { return near(r, g, b, 184, 51, 61, 2); };
    EXPECT_GT(alone.count(kLeaveFillX - 10, kFooterY - 16, kLeaveFillX + 10, kFooterY + 16, red), 200);
    // PLAY lights up and Bo's kick cell becomes a button.
    EXPECT_GT((int)alone.changed(both, kPlayX - 100, kFooterY - 20, kPlayX + 100, kFooterY + 20), 200);
    EXPECT_GT((int)alone.changed(both, kKickX - 17, kKickBoY - 17, kKickX + 17, kKickBoY + 17), 50);

    // Only the second PLAY starts the match, with the timing of Bo's 119 ms.
    EXPECT_TRUE(has(c, "set_rollback(1)\nset_input_delay(7)\nset_input_prediction(11)\nset_mods_ready(1)\n"
                       "start_match\nget_launch\nfinish_launch\n"))
        << c;
    EXPECT_EQ(c.find("start_match"), c.rfind("start_match")) << c;
    EXPECT_TRUE(has(r.err, "launcher: action=0 rom=" + dir_ + "/game.sfc\n")) << r.err;
    EXPECT_TRUE(has(r.err, "exit: RUN_FRAMES reached after 2 frames")) << r.err;
}

TEST_F(LobbyRoomRun, LeaveLobbyReturnsToTheBrowser) {
    RunResult r = launch("wait:6;click:" + std::to_string(kLeaveX) + "," + std::to_string(kFooterY) + ";wait:6;quit",
                         kHostRoom);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string c = calls(), t = texts();
    EXPECT_TRUE(has(c, "leave_lobby\n")) << c;
    EXPECT_FALSE(has(c, "start_match")) << c;
    size_t seated = t.find("seated"), lobbies = t.rfind("LOBBIES");
    ASSERT_NE(lobbies, std::string::npos) << t;
    EXPECT_LT(seated, lobbies) << t;
    EXPECT_TRUE(has(r.err, "launcher: action=1")) << r.err;
}

TEST_F(LobbyRoomRun, ReturnSendsALobbyChatLine) {
    RunResult r = launch("wait:6;click:845,745;wait:2;text:hi;wait:2;key:Return;wait:4;quit", kHostRoom);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(calls(), "lobby_chat_send(\"hi\")\n")) << calls();
}

}  // namespace
