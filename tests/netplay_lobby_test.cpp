// The netplay lobby client's logic: host:port texts and UDP probing, the
// network settings file, the provider defaults at model build, lobby error
// texts, the match timing of PLAY, launch acceptance and the moderation
// list. Providers are the scenario fake or small tables built here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_options.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/netplay.h"
#include "support/fake_netplay.h"
#include "support/netplay_fixture.h"
#include "support/test_files.h"

namespace {

using NetplayPorts = NetplayFixture;
using NetplaySettingsFile = NetplayFixture;
using NetplayModel = NetplayFixture;
using NetplayErrors = NetplayFixture;
using NetplayLaunchAccept = NetplayFixture;
using NetplayModeration = NetplayFixture;

// The port follows the last colon, so "::1:9000" gives 9000. When it is missing, has other
// characters in it or lies outside 1 to 65535, the answer is the default 7777, and null is
// accepted like an empty text. A caller therefore cannot tell a bad port from a real 7777.
TEST(NetplayTexts, PortOfAHostPortText) {
    struct Case {
        const char *text;
        int port;
    } cases[] = {{"192.168.1.5:7777", 7777}, {"::1:9000", 9000}, {"host:", 7777},    {"no-colon", 7777},
                 {"h:65536", 7777},          {"h:0", 7777},      {"h:65535", 65535}, {"h:12a", 7777},
                 {"", 7777},                 {nullptr, 7777}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(netplay_port_of(c.text), c.port);
    }
}

TEST(NetplayTexts, BindAddressRewrite) {
    struct Case {
        const char *text;
        // The size told to the function, not that of the buffer, which is 64 bytes in every case.
        // A small size can thus be tried without a small buffer.
        size_t size;
        int port;
        int result;
        const char *after;
    } cases[] = {
        {"1.2.3.4:7777", 64, 7780, 0, "1.2.3.4:7780"},
        {":7777", 64, 7781, 0, "0.0.0.0:7781"},
        {"", 64, 7000, 0, "0.0.0.0:7000"},
        {"10.0.0.1", 64, 9000, 0, "10.0.0.1:9000"},
        {"1.2.3.4:7777", 64, 0, -1, "1.2.3.4:7777"},
        {"1.2.3.4:7777", 64, 65536, -1, "1.2.3.4:7777"},
        {"1.2.3.4:7777", 3, 7780, -1, "1.2.3.4:7777"},
        {"1.2.3.4:7777", 12, 7780, -1, "1.2.3.4:7777"},  // needs 13 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " -> " + std::to_string(c.port));
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", c.text);
        EXPECT_EQ(netplay_format_bind_addr(buffer, c.size, c.port), c.result);
        EXPECT_STREQ(buffer, c.after);
    }
    EXPECT_EQ(netplay_format_bind_addr(nullptr, 64, 7777), -1);
}

// The test takes a real UDP port and expects the probes to see it as busy, to step past it, and to
// find it free once it is closed. Other programs may hold nearby ports, so several checks accept a
// range or -1.
TEST_F(NetplayPorts, ABoundPortIsTakenAndProbesMoveOn) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Bound on all interfaces. The port is left at 0 by the initialiser, which lets the system
    // choose a free one, so the test does not depend on a fixed number.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    // Reads back the port the system chose. It is in network byte order, hence the ntohs below.
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    int busy = ntohs(addr.sin_port);
    EXPECT_EQ(netplay_port_is_free(busy), 0);
    int next = netplay_probe_free_port(busy, 32);
    EXPECT_NE(next, busy);
    // The probe covers 32 ports counting the first: from 40000 it could answer 40001 to 40031. If
    // all of those are taken too, -1 is right.
    EXPECT_TRUE(next == -1 || (next > busy && next < busy + 32)) << next;
    close(fd);
    // Closing the UDP socket frees its port at once, so the same question now gets the other
    // answer.
    EXPECT_EQ(netplay_port_is_free(busy), 1);

    EXPECT_EQ(netplay_port_is_free(0), 0);
    EXPECT_EQ(netplay_port_is_free(65536), 0);
    // 32 ports from 65530 would run past the end of the range, so no more than the six from 65530
    // to 65535 may be tried.
    int top = netplay_probe_free_port(65530, 32);
    EXPECT_TRUE(top == -1 || (top >= 65530 && top <= 65535)) << top;

    char bind_text[32];
    ASSERT_EQ(netplay_pick_client_bind_addr(bind_text, sizeof bind_text), 0);
    int port = netplay_port_of(bind_text);
    EXPECT_EQ(std::string(bind_text).rfind("0.0.0.0:", 0), 0u) << bind_text;
    // The client's range starts one above the default port 7777 and has 32 ports, 7778 to 7809,
    // which leaves 7777 itself to a host on the same machine.
    EXPECT_TRUE(port >= 7778 && port <= 7809) << bind_text;
    EXPECT_EQ(netplay_pick_client_bind_addr(bind_text, 15), -1);
    EXPECT_EQ(netplay_pick_client_bind_addr(nullptr, 32), -1);
}

TEST_F(NetplaySettingsFile, WrittenInOrderAndReadBackStrictly) {
    // The provider offers a different address from the one put into the model below, which shows
    // that the model's own value is what gets saved.
    auto m = model_with("lobby_url=https://provider.example/\n");
    snprintf(m->lobby_url, sizeof m->lobby_url, "https://lobby.example/x");
    snprintf(m->detected_ip, sizeof m->detected_ip, "10.0.0.5");
    snprintf(m->host_port, sizeof m->host_port, "7790");
    save_network_settings(m.get());
    // No address was chosen yet, so the detected one is written. Once chosen_ip is set, as below,
    // it takes precedence.
    EXPECT_EQ(read_file("saves/netplay/network settings"),
              "lobby_url=https://lobby.example/x\npreferred_ip=10.0.0.5\npreferred_port=7790\n");
    snprintf(m->chosen_ip, sizeof m->chosen_ip, "10.0.0.9");
    save_network_settings(m.get());
    EXPECT_TRUE(has(read_file("saves/netplay/network settings"), "preferred_ip=10.0.0.9\n"));

    // The first lobby_url has a space before the equals sign, so its key does not match and the
    // line is skipped. CRLF ends are accepted, the empty port leaves the default in place, and
    // unknown keys or lines without an equals sign do no harm.
    write_file("saves/netplay/network settings",
               "lobby_url = http://ignored\r\npreferred_ip=192.168.0.7\r\npreferred_port=\nother=1\nno equals\n"
               "lobby_url=http://kept.example\n");
    auto fresh = model_with("");
    load_network_settings(fresh.get());
    EXPECT_STREQ(fresh->lobby_url, "http://kept.example");
    EXPECT_STREQ(fresh->detected_ip, "192.168.0.7");
    // A remembered address counts as the player's choice, so it fills both fields and is written
    // again by a later save.
    EXPECT_STREQ(fresh->chosen_ip, "192.168.0.7");
    EXPECT_STREQ(fresh->host_port, "7777");
    // Loading also passes the address on to the provider; setting the model's field alone would
    // leave the provider on its own one.
    EXPECT_TRUE(has(fake_netplay_calls(), "set_lobby_url(\"http://kept.example\")\n")) << fake_netplay_calls();
}

// The settings file and moderation.ini are read only when they are regular
// files: a named pipe would stall the launcher and /dev/zero never ends.
TEST_F(NetplaySettingsFile, SpecialFilesReadAsMissing) {
    // mkfifo does not create folders, so both levels have to exist first.
    mkdir("saves", 0755);
    mkdir("saves/netplay", 0755);
    ASSERT_EQ(mkfifo("saves/netplay/network settings", 0600), 0);
    auto fresh = model_with("");
    load_network_settings(fresh.get());
    EXPECT_STREQ(fresh->host_port, "7777");
    // A link is judged by what it points to: the name looks like an ordinary file, but the target
    // is a device.
    ASSERT_EQ(symlink("/dev/zero", "moderation.ini"), 0);
    moderation_load(".");
    EXPECT_EQ(moderation_count(), 0);
    // The name has to be free again, because mkfifo fails where something already exists.
    unlink("moderation.ini");
    ASSERT_EQ(mkfifo("moderation.ini", 0600), 0);
    moderation_load(".");
    EXPECT_EQ(moderation_count(), 0);
    unlink("moderation.ini");
}

// The name, lobby address and player limit come from the provider, the rest are the launcher's own
// defaults. The lobby's name is derived from the player's: "Ann" gives "Ann's Lobby".
TEST_F(NetplayModel, ProviderDefaultsAtModelBuild) {
    auto m = model_with("default_name=Ann\nlobby_url=https://lobby.example/\nmax_players=4\n", 2);
    EXPECT_STREQ(m->settings.PlayerName, "Ann");
    EXPECT_STREQ(m->room_name, "Ann's Lobby");
    EXPECT_STREQ(m->lobby_url, "https://lobby.example/");
    EXPECT_STREQ(m->host_port, "7777");
    EXPECT_STREQ(m->detected_ip, "Detecting...");
    EXPECT_STREQ(m->join_host, "127.0.0.1");
    EXPECT_EQ(m->input_delay, 6);
    EXPECT_EQ(m->input_prediction, 10);
    EXPECT_EQ(m->rollback, 1);
    // -1 means that no lobby is selected, since 0 is already the first one in the list.
    EXPECT_EQ(m->selected_lobby, -1);
    EXPECT_EQ(m->host_max_players, 4);
    EXPECT_EQ(launcher_netplay_max_players(m.get(), 1), 4);
    EXPECT_TRUE(has(fake_netplay_calls(), "set_max_players(4)\n"));

    // A descriptor with the netplay flag but no table: nothing is called.
    LauncherDescriptor d{};
    d.netplay_enabled = 1;
    d.player_count = 3;
    d.remembered_rom_file = "none.cfg";
    std::unique_ptr<LauncherModel> bare(new LauncherModel);
    // Null is passed for the provider. The descriptor's flag alone must not switch netplay on, as
    // the model would then have no table to call.
    launcher_model_init(bare.get(), nullptr, &d, nullptr);
    EXPECT_EQ(bare->netplay_enabled, 0);
    EXPECT_STREQ(bare->room_name, "");
    // A room has at least 2 seats: a player count of 1 would give 2, while 3 stays 3.
    EXPECT_EQ(bare->host_max_players, bare->player_count < 2 ? 2 : bare->player_count);
}

// Each word the provider reports is turned into a sentence on the status line. A word without a
// text of its own, such as server_busy, is shown as it is after "Lobby error: ", so a new word is
// still visible to the player.
TEST_F(NetplayErrors, EveryWordHasItsText) {
    struct Case {
        const char *word;
        const char *text;
    } cases[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
        {"host_relay_unproven",
         "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
         "connected, then press Play again."},
        {"host_relay_spectators",
         "A match carried by the host can't include spectators. Remove them and press Play again."},
        {"relay_unavailable",
         "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. Check "
         "port forwarding/UPnP and remove any spectators."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy Kestavar main."},
        {"connect_timeout_ice",
         "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
        {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files",
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
        {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
        {"cooldown", "Matchmaking: Cooldown For Declining"},
        {"server_busy", "Lobby error: server_busy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        auto m = model_with(std::string("error=") + c.word + "@0\n");
        set_lobby_error_text(m.get(), m->netplay_provider);
        EXPECT_STREQ(m->netplay_status, c.text);
        // Taking the error also clears it at the provider. Without that the same word would be
        // found again by the next call.
        EXPECT_TRUE(has(fake_netplay_calls(), "clear_last_error\n"));
    }
    // The first refusal is longer than the status line: its first 159 bytes.
    auto m = model_with("error=ice_not_connected@0\n");
    set_lobby_error_text(m.get(), m->netplay_provider);
    std::string shown = m->netplay_status;
    // The full text would not fit, so it is cut and not refused. The last 11 bytes are compared to
    // show where the cut falls, in the middle of a sentence.
    EXPECT_EQ(shown.size(), 159u);
    EXPECT_EQ(shown.substr(shown.size() - 11), "Spectators ") << shown;
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // shown text is a prefix of the full one.
    EXPECT_EQ(std::string(netplay_start_refusal_text("ice_not_connected", 0)).rfind(shown, 0), 0u);

    // The same word gets other advice when the host is known to be reachable: wait for the guests'
    // connections, with no mention of port forwarding.
    m = model_with("error=relay_unavailable@0\nhost_reachable=1\n");
    set_lobby_error_text(m.get(), m->netplay_provider);
    EXPECT_STREQ(m->netplay_status, "Couldn't start through the host. A guest has no connection to you yet. Wait for "
                                     "each seat to show connected and remove any spectators.");
    // The provider's own reason replaces the words made from the error code, which gave "Cooldown
    // For Declining" in the table above.
    m = model_with("error=cooldown@0\nautomatch_error=Declined too often\n");
    set_lobby_error_text(m.get(), m->netplay_provider);
    EXPECT_STREQ(m->netplay_status, "Matchmaking: Declined too often");
    // Null means that the word is not among this function's texts, even if set_lobby_error_text
    // knows it, as with need_players. Callers have to check for null before showing the result.
    EXPECT_EQ(netplay_start_refusal_text("need_players", 1), nullptr);
    EXPECT_EQ(netplay_start_refusal_text("", 1), nullptr);
    EXPECT_EQ(netplay_start_refusal_text(nullptr, 1), nullptr);
}

// Two words lead back to a dialog in place of a status text. A rejected player name is also
// emptied, so that it cannot be used again unchanged; a rejected lobby name reopens Host Lobby
// with its error.
TEST_F(NetplayErrors, DialogWordsAndNoWord) {
    auto m = model_with("error=name_rejected@0\n", 2, "Ann");
    set_lobby_error_text(m.get(), m->netplay_provider);
    EXPECT_STREQ(m->name_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(m->settings.PlayerName, "");
    EXPECT_TRUE(m->player_name_open && m->player_name_asked);

    m = model_with("error=lobby_name_rejected@0\n");
    set_lobby_error_text(m.get(), m->netplay_provider);
    EXPECT_STREQ(m->room_name_error, "That lobby name can't be used. Please rename the lobby.");
    EXPECT_TRUE(m->host_lobby_open);

    // With @5 in place of @0 the call finds no word to show. It then has to leave both the status
    // line and the provider's error alone.
    m = model_with("error=need_players@5\n");
    netplay_set_status(m.get(), "kept");
    set_lobby_error_text(m.get(), m->netplay_provider);
    EXPECT_STREQ(m->netplay_status, "kept");
    EXPECT_FALSE(has(fake_netplay_calls(), "clear_last_error"));
}

// A small table whose members and timing calls the test reads back.
struct MatchTable {
    std::vector<LobbyMember> members;
    // -1 marks a setter that was not called. None of the tested values is negative, so the two
    // cannot be confused.
    int delay = -1, prediction = -1, started = 0;
    NetplayProvider table{};
    // The table holds plain function pointers, so its lambdas cannot capture an instance and reach
    // it through this pointer. The table made last receives the calls, which means that two of
    // them cannot be in use at the same time.
    static MatchTable *self;
    MatchTable() {
        self = this;
        table.member_count = [](void *) { return (int)self->members.size(); };
        table.get_member = [](void *, int i, LobbyMember *out) {
            *out = self->members[i];
            return 1;
        };
        table.set_input_delay = [](void *, int n) { self->delay = n; };
        table.set_input_prediction = [](void *, int n) { self->prediction = n; };
        // Counts the call and returns 0, which host_start_match takes as success.
        table.start_match = [](void *, const LauncherSettings *) { return self->started++, 0; };
    }
    // The record is zeroed first, so that fields the test does not name have a known value.
    void member(int rtt, int local = 0) {
        LobbyMember m{};
        m.rtt_ms = rtt;
        m.is_local = local;
        members.push_back(m);
    }
};
MatchTable *MatchTable::self;

// The round trips are chosen in pairs around a change: 49 and 50, 119 and 120, 199 and 200 with
// rollback, 33 and 34 without. In every rollback row the prediction is the delay plus 4, as 5
// gives 9. An unknown round trip of -1 is treated like the lowest one.
TEST(NetplayMatchStart, DelayAndPredictionFromTheHighestRoundTrip) {
    struct Case {
        int rtt;
        bool rollback;
        int delay, prediction;  // prediction -1: not sent
    } cases[] = {{49, true, 4, 8},    {50, true, 5, 9},    {119, true, 7, 11},  {120, true, 8, 12},
                 {199, true, 9, 13},  {200, true, 10, 14}, {-1, true, 4, 8},    {0, false, 4, -1},
                 {33, false, 4, -1},  {34, false, 5, -1},  {600, false, 20, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rtt) + (c.rollback ? " rollback" : " delay-sync"));
        MatchTable t;
        t.member(c.rtt);
        t.member(900, 1);  // the local player's own round trip never counts
        std::unique_ptr<LauncherModel> m(new LauncherModel{});
        m->rollback = c.rollback;
        // A value that none of the rollback rows expects, so a prediction left at the model's old
        // setting would be noticed.
        m->input_prediction = 10;
        host_start_match(m.get(), &t.table);
        EXPECT_EQ(t.delay, c.delay);
        // The delay is stored in the model as well as sent, so the launcher shows the value the
        // match really uses.
        EXPECT_EQ(m->input_delay, c.delay);
        EXPECT_EQ(t.prediction, c.prediction);
        EXPECT_EQ(t.started, 1);
        EXPECT_STREQ(m->netplay_status, "Starting match\xE2\x80\xA6");
    }
    MatchTable t;
    std::unique_ptr<LauncherModel> m(new LauncherModel{});
    m->rollback = 1;
    // A delay set by hand is not worked out again, and set_input_delay is not called. The
    // prediction is still sent and stops at 16, although 20 + 4 would be 24.
    m->manual_delay = 1;
    m->input_delay = 20;
    host_start_match(m.get(), &t.table);
    EXPECT_EQ(t.delay, -1);
    EXPECT_EQ(t.prediction, 16);
    // A provider without start_match ends in the same text as a refused start.
    t.table.start_match = nullptr;
    host_start_match(m.get(), &t.table);
    EXPECT_STREQ(m->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");
}

// The first half has no game selected, the second a real file. Both consume the launch, but only
// the second asks the launcher to start and copies the record into the settings.
TEST_F(NetplayLaunchAccept, RefusedWithoutAGameAndTakenWithOne) {
    auto m = model_with("launch=1|4242@0\n");
    testing::internal::CaptureStderr();
    accept_netplay_launch(m.get());
    std::string err = testing::internal::GetCapturedStderr();
    // The whole of stderr is compared, so a repeated or additional message would fail as well.
    EXPECT_EQ(err, "netplay: launch refused: no verified ROM selected\n");
    EXPECT_STREQ(m->netplay_status, "Cannot start: select your ROM first.");
    EXPECT_EQ(m->requested_action, 0);
    // Consumed: the next frame finds no launch and prints nothing.
    testing::internal::CaptureStderr();
    accept_netplay_launch(m.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // finish_launch appears once, between the two questions. The second get_launch found nothing,
    // so there was nothing to finish.
    EXPECT_TRUE(has(fake_netplay_calls(), "get_launch\nfinish_launch\nget_launch\n")) << fake_netplay_calls();

    m = model_with("launch=1|4242@0\n");
    // The file has to exist before it is selected, and launcher_can_start confirms that this one
    // is accepted; without it the test would only repeat the refusal.
    write_file("game.sfc", std::string(1024, 'x'));
    launcher_select_media_file(m.get(), "game.sfc");
    ASSERT_TRUE(launcher_can_start(m.get()));
    accept_netplay_launch(m.get());
    EXPECT_EQ(m->requested_action, LAUNCHER_ACTION_LAUNCH);
    // The scenario's "1|4242" is the seat followed by the session number.
    EXPECT_EQ(m->settings.NetplayLaunch.session_number, 4242u);
    EXPECT_EQ(m->settings.NetplayLaunch.local_seat, 1);
    EXPECT_TRUE(has(fake_netplay_calls(), "finish_launch\n"));

    // A record whose valid word is 0 counts as no launch.
    m = model_with("");
    // A copy, so that get_launch can be replaced without changing the fake's own table.
    NetplayProvider table = *m->netplay_provider;
    // Returns 1, as for a launch, but fills in the seat alone. The return value by itself must not
    // be trusted to mean that a launch is there.
    table.get_launch = [](void *, NetplayLaunch *out) { return out->local_seat = 3, 1; };
    m->netplay_provider = &table;
    netplay_set_status(m.get(), "as it was");
    accept_netplay_launch(m.get());
    EXPECT_STREQ(m->netplay_status, "as it was");
    EXPECT_EQ(m->requested_action, 0);
}

// Three entries remain. The line before a section, the 40 character id, the comments and the
// unknown section are dropped. Spaces around ids and labels are trimmed, a line without an equals
// sign is an entry with no label, and an id written twice is kept twice. Only the first equals
// sign splits, so zed keeps "Zed = the third".
TEST_F(NetplayModeration, FileReadingRules) {
    write_file("moderation.ini", "abc = ignored before a section\n[ignored]\n  abc = Someone  \nabc\n" +
                                     std::string(40, 'x') + " = too long\n# comment\n; comment\n\n[other]\nq = Q\n"
                                     "[blocked]\nzed=Zed = the third\n");
    moderation_load(".");
    ASSERT_EQ(moderation_count(), 3);
    // An id has at most 39 characters and its end, so the row of 40 x's is one too long.
    char id[40], label[64];
    int state = 0;
    struct Case {
        const char *id, *label;
        // 1 is ignored and 2 is blocked.
        int state;
    } want[] = {{"abc", "Someone", 1}, {"abc", "", 1}, {"zed", "Zed = the third", 2}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(moderation_get(i, id, sizeof id, label, sizeof label, &state), 1);
        EXPECT_STREQ(id, want[i].id);
        EXPECT_STREQ(label, want[i].label);
        EXPECT_EQ(state, want[i].state);
    }
    // One past the end returns 0, which is what loops over the list stop on.
    EXPECT_EQ(moderation_get(3, id, sizeof id, label, sizeof label, &state), 0);
    EXPECT_EQ(moderation_state("abc"), 1);
    EXPECT_TRUE(moderation_is_blocked("zed"));
    EXPECT_FALSE(moderation_is_listed(""));
}

// Lists written by hand, saved without a change: the saved file reads as the
// hand-written one did, and saving what was read from it again leaves it
// byte for byte.
TEST_F(NetplayModeration, ASavedListReadsAsTheFileAndSavesAgainUnchanged) {
    // Ends in the first byte of a two-byte UTF-8 character whose second byte is missing, as a
    // label cut at a byte limit would.
    const std::string cut_label = "id1 = \xc3\xa9l\xc3";
    // These rows combine line ends, stray CRs, a byte order mark, repeated sections and equals
    // signs inside labels. A reader and a writer that disagree on any of them would change the
    // list through a mere save.
    const std::string rows[] = {
        // Lone CRs after a section's name, an id written twice (once with a
        // cut UTF-8 label), "id = a = b", another list after, no last LF.
        "[blocked]" + std::string(23, '\r') + "\n" + cut_label + "[blocked]\nid1 = \xc3\xa9l\xc3\xa8ve\nid2 = a = b\n"
                                                                  "[ignored]\n\xa8id3",
        "# note\r\r\n[ignored]\r\r\nabc = Al\r\r\r\n\r\r\n[blocked]\nzed = a = b = c\r\n",
        "[ignored]\n" + cut_label + "\n" + cut_label + " \r\n[blocked]\r \r\nid1 = x\r\rx\r\n[ignored]\nid4\r\r",
        "\xEF\xBB\xBF[blocked] ; cheaters\r\r\nb = Bo\n\n[other]\r\r\nq = Q\r\r\n[blocked]\nc = Cy\n",
    };
    // Every entry in order: "state id=label".
    auto entries = [] {
        std::string out;
        char id[40], label[64];
        int state = 0;
        for (int i = 0; moderation_get(i, id, sizeof id, label, sizeof label, &state); i++)
            out += std::to_string(state) + " " + id + "=" + label + "\n";
        return out;
    };
    for (const std::string &row : rows) {
        SCOPED_TRACE(row);
        write_file("moderation.ini", row);
        moderation_load(".");
        const std::string read = entries();
        // The first save may tidy the text, so its bytes are not compared with the hand-written
        // row. What has to stay the same is the entries read back from it.
        ASSERT_EQ(moderation_save(), 0);
        const std::string saved = read_file("moderation.ini");
        moderation_load(".");
        EXPECT_EQ(entries(), read);
        ASSERT_EQ(moderation_save(), 0);
        // From here on the bytes count too: the launcher's own form must not change any more,
        // however often it is read and saved.
        EXPECT_EQ(read_file("moderation.ini"), saved);
    }
}

TEST_F(NetplayModeration, ChangesAreSavedAndPeerNamesCannotAddEntries) {
    EXPECT_EQ(moderation_save(), -1);  // no load ran yet
    // A load is needed before anything can be saved, even when there is no file yet, since it sets
    // the folder that the file belongs to.
    moderation_load("");
    moderation_set("a", "Al", 1);
    moderation_set("b", "Bo", 1);
    moderation_set("c", "Cy", 1);
    // State 0 removes the entry. The list a, b, c becomes c, b.
    moderation_set("a", "", 0);
    char id[40];
    ASSERT_EQ(moderation_get(0, id, sizeof id, nullptr, 0, nullptr), 1);
    EXPECT_STREQ(id, "c");  // the last entry moved into the removed one's place
    moderation_set("b", "", 2);
    char label[64];
    moderation_get(1, id, sizeof id, label, sizeof label, nullptr);
    EXPECT_STREQ(label, "Bo");  // blocking keeps the label without a new one
    moderation_set("c", "", 0);
    std::string text = read_file("moderation.ini");
    // The comment block at the head is written by each save, and the file has to begin with it.
    EXPECT_EQ(text.rfind("# Players you have chosen not to hear from, or not to meet.\n#\n", 0), 0u);
    EXPECT_TRUE(has(text, "# Written by the launcher; safe to edit by hand while it is closed.\n\n[blocked]\nb = Bo\n"));
    // Removing c emptied the ignored list, and an empty section is not written.
    EXPECT_FALSE(has(text, "\n[ignored]\n"));

    // A name with a line feed stays one label on one line; ids that would
    // not read back are refused.
    moderation_set("evil", "Eve\n[blocked]\nvictim = x", 1);
    // Each of these would be read back as something else: the equals sign would split it, outer
    // spaces would be trimmed, "[" starts a section, "#" and ";" start comments, and a line feed
    // makes two lines.
    const char *refused[] = {"a=b", " lead", "trail ", "[sec", "#c", ";c", "new\nline"};
    for (const char *r : refused) moderation_set(r, "x", 2);
    // Reading the file again is the real proof, as the list in memory would not show an entry
    // smuggled in through a line feed. The two left are b and evil.
    moderation_load(".");
    EXPECT_EQ(moderation_count(), 2);
    EXPECT_EQ(moderation_state("evil"), 1);
    EXPECT_EQ(moderation_state("victim"), 0);

    char ids[3];
    moderation_set("a", "", 2);
    // The full text "b;a" has 3 characters and needs 4 bytes. The buffer of 3 gets whole ids only,
    // so "b" and not "b;", while the result is the full length. A longer result than fits thus
    // tells the caller to bring a larger buffer.
    EXPECT_EQ(moderation_blocked_ids(ids, sizeof ids), 3u);
    EXPECT_STREQ(ids, "b");
    // Null with size 0 just measures, for a caller that wants to allocate first.
    EXPECT_EQ(moderation_blocked_ids(nullptr, 0), 3u);
}

TEST_F(NetplayModeration, FullListAndUnwritableFile) {
    moderation_load(".");
    // The list holds 512 entries, id0 to id511. The 513th, id512, is dropped, and the ones before
    // it stay.
    for (int i = 0; i < 513; i++) moderation_set(("id" + std::to_string(i)).c_str(), "", 1);
    EXPECT_EQ(moderation_count(), 512);
    EXPECT_EQ(moderation_state("id512"), 0);

    // Loading replaces the list, so the 512 entries are gone and the count below starts from
    // nothing.
    moderation_load((dir_ + "/missing-folder").c_str());
    testing::internal::CaptureStderr();
    moderation_set("x", "X", 1);
    moderation_set("y", "Y", 1);
    std::string err = testing::internal::GetCapturedStderr();
    // Both changes try to write and fail, but the message comes once, so repeated changes do not
    // flood the log.
    EXPECT_EQ(err, "moderation: cannot write " + dir_ + "/missing-folder/moderation.ini\n");
    // The entries still apply in memory, even though they could not be saved.
    EXPECT_EQ(moderation_count(), 2);
}

}  // namespace
