// The lobby room's settings panels end to end: the test build of the host
// with the fake lobby provider, joined to a LAN room from the lobby
// browser, in a fresh folder under SDL's offscreen driver and driven by the
// launcher's debug script. The checks read the provider's call and text
// logs and standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/netplay_run_fixture.h"
#include "support/test_files.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class LobbyPanelsRun : public NetplayRunFixture {};

// The browser's rows: two server lobbies, then the LAN room.
const char *const kLobbies =
    "lobby=srv-1||2|4|0|-1|0|SE|0|0|0|0\n"
    "lobby=srv-2|Ann's Lobby|1|2|1|40|1|US|1|2|0|0\n"
    "lobby=lan:10.0.0.2:7790|LAN Room|1|2|0|12|0||0|0|0|0\n";
// Online mode on the mode page, then Join on the browser's LAN row.
const char *const kJoinLanRoom = "wait:2;view:netplay_mode;wait:3;click:678,276;wait:4;click:715,290;wait:6";
// The room footer's "Room Info" (130 wide, 160 right of Leave Lobby) and
// the "Lobby Settings" modal's Close.
const char *const kRoomInfo = "click:249,819";
const char *const kClose = "click:373,646";

TEST_F(LobbyPanelsRun, GuestInALanRoomOpensRoomInfoTwice) {
    std::string script =
        std::string(kJoinLanRoom) + ";" + kRoomInfo + ";wait:4;" + kClose + ";wait:3;" + kRoomInfo + ";wait:4;quit";
    NetplayRunResult r = launch(script, std::string("default_name=Bo\nconnect=0\n") + kLobbies);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string calls = this->calls(), texts = this->texts();
    EXPECT_TRUE(has(calls, "join_lobby(\"lan:10.0.0.2:7790\"")) << calls;
    for (const char *part :
         {"LAN IP Address", "Public IP Address", " (set by the host)", "10.0.0.2", "7790", "Unavailable"})
        EXPECT_TRUE(has(texts, part)) << part << "\n" << texts;
    // Both openings drew the panel; get_public_ip answered 0 once and the
    // second opening did not ask again.
    EXPECT_GE(count_of(texts, "LAN IP Address"), 2u) << texts;
    EXPECT_TRUE(has(calls, "get_public_ip #1")) << calls;
    EXPECT_FALSE(has(calls, "get_public_ip #2")) << calls;
}

// Bo is a guest in Ann's room; Ann runs two mods that Bo lacks, and the
// transfer that Download All starts fails after 20 polls.
const char *const kGuestRoomMissingMods =
    "default_name=Bo\nin_lobby=1\nroom_max_players=2\nroom_member=Ann|0|30|0|1|1|0\n"
    "room_member=Bo|1|-1|1|0|1|0\nmod=pa|1.0|Alpha|0|\nmod=pb|2.0|Beta|0|\nmissing=2\n"
    "download_all_run=20|host closed the connection\n";
// The room footer's "View Mods" (130 wide, 300 right of Leave Lobby) and
// the "Lobby Mods" dialog's "Download All".
const char *const kViewMods = "click:389,819";
const char *const kDownloadAll = "click:389,627";

TEST_F(LobbyPanelsRun, GuestsDownloadAllRunsThenReportsTheFailedTransfer) {
    // Any mod provider offers the footer's View Mods: the test host's
    // preparation provider will do.
    NetplayRunResult r = launch(std::string("wait:6;") + kViewMods + ";wait:4;" + kDownloadAll + ";wait:30;quit",
                                kGuestRoomMissingMods, {"TALVEX_TEST_PREP=ok"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string c = calls(), t = texts();
    EXPECT_EQ(count_of(c, "download_all_mods\n"), 1u) << c;
    size_t offered = t.find("Download All fetches the 2 missing mod(s) one after another");
    size_t running = t.find("[ Cancel ]", offered == std::string::npos ? 0 : offered);
    size_t failed = t.find("Transfer failed: host closed the connection");
    ASSERT_NE(offered, std::string::npos) << t;
    ASSERT_NE(running, std::string::npos) << t;
    ASSERT_NE(failed, std::string::npos) << t;
    EXPECT_LT(running, failed) << t;
    // The frame that reports the failure offers Download All again.
    size_t frame = t.rfind("--- frame", failed);
    ASSERT_NE(frame, std::string::npos) << t;
    EXPECT_LT(t.find("[ Download All ]", frame), failed) << t;
}

}  // namespace
