// Hosting and joining end to end: the test build of the host with the fake
// lobby provider (TALVEX_TEST_NETPLAY names its scenario) in a fresh folder
// under SDL's offscreen driver, driven by the launcher's debug script
// through the footer and the Host Lobby and Join Direct dialogs; the checks
// read the provider's call and text logs and the network settings file.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/netplay_run_fixture.h"
#include "support/test_files.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Binds a UDP socket on 0.0.0.0 at the port (0: one the kernel picks);
// -1 when the port is taken.
int bind_udp(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons((uint16_t)port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Holds a UDP port on 0.0.0.0 for the life of the object, as another
// program on this machine would. The kernel picks the port, so runs of the
// suite side by side never hold the same one; the port above it was free
// when it was picked, for hosting to move to.
class HeldPort {
public:
    HeldPort() {
        for (int tries = 0; tries < 64 && fd_ < 0; tries++) {
            int fd = bind_udp(0);
            if (fd < 0) return;
            sockaddr_in addr{};
            socklen_t len = sizeof addr;
            int port = getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0 ? ntohs(addr.sin_port) : 0;
            int next = port > 0 && port < 65535 ? bind_udp(port + 1) : -1;
            if (next >= 0) {
                close(next);
                fd_ = fd;
                port_ = port;
            } else {
                close(fd);
            }
        }
    }
    ~HeldPort() {
        if (fd_ >= 0) close(fd_);
    }
    bool held() const { return fd_ >= 0; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The test host in a folder without a remembered ROM.
class NetplayDialogsRun : public NetplayRunFixture {
protected:
    NetplayDialogsRun() { remember_rom_ = false; }
    std::string settings_file() const { return read_file(dir_ + "/saves/netplay/network settings"); }
};

// The mode page's cards, the footer's Host Lobby and Join Direct, and the
// dialogs' buttons, in a 1100 x 880 window.
const char *const kToOnline = "view:netplay_mode;wait:3;click:678,276;wait:4";
const char *const kToLan = "view:netplay_mode;wait:3;click:234,276;wait:4";
const char *const kHostLobby = "click:119,819;wait:3";
// Create Lobby: the LAN dialog lacks the spectators row, so it is shorter.
const char *const kCreateOnline = "click:524,614";
const char *const kCreateLan = "click:524,593";

const char *const kHostScenario =
    "default_name=Ann\nconnect=0\ninterface=192.168.7.2|eth0\nlobby_url=wss://lobby.test\n";

// Online hosting moves the lobby to the next free port and remembers it;
// LAN hosting refuses the busy port.
TEST_F(NetplayDialogsRun, HostingOnABusyPort) {
    HeldPort busy;
    ASSERT_TRUE(busy.held()) << "no UDP port could be held on this machine";
    const std::string port = std::to_string(busy.port()), next = std::to_string(busy.port() + 1);
    mkdir((dir_ + "/saves").c_str(), 0755);
    mkdir((dir_ + "/saves/netplay").c_str(), 0755);
    write_file(dir_ + "/saves/netplay/network settings", "preferred_port=" + port + "\n");
    NetplayRunResult r = launch(
        std::string("wait:2;") + kToOnline + ";" + kHostLobby + ";" + kCreateOnline + ";wait:4;quit", kHostScenario);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string c = calls();
    EXPECT_TRUE(has(c,
                    "set_rollback(1)\nset_input_prediction(10)\nset_input_delay(6)\n"
                    "create_lobby(\"Ann's Lobby\", \"192.168.7.2:" + next + "\", \"\", {PlayerName \"Ann\"}, 0, "))
        << c;
    // The file is changed, not rewritten: the port line takes the new port
    // and the address the lobby used is added.
    EXPECT_EQ(settings_file(), "preferred_port=" + next + "\npreferred_ip=192.168.7.2\n");

    write_file(dir_ + "/saves/netplay/network settings", "preferred_port=" + port + "\n");
    r = launch(std::string("wait:2;") + kToLan + ";" + kHostLobby + ";" + kCreateLan + ";wait:4;quit", kHostScenario);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(calls(), "create_lobby(")) << calls();
    EXPECT_TRUE(has(texts(), "Port " + port + " is already in use. Choose a different port for this LAN lobby."))
        << texts();
}

TEST_F(NetplayDialogsRun, AnEmojiTypedIntoTheLobbyFieldsArrivesWhole) {
    // A smiley typed after the lobby's name and into its password; the
    // name field shows the colour glyph.
    const std::string smiley = "\xF0\x9F\x98\x80";
    NetplayRunResult r = launch(std::string("wait:2;") + kToOnline + ";" + kHostLobby +
                                    ";click:700,326;wait:1;text:" + smiley + ";wait:1;click:528,572;wait:1;text:p" +
                                    smiley + ";wait:2;shot:h.png;" + kCreateOnline + ";wait:4;quit",
                                kHostScenario);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string c = calls();
    // The port is the first free one from 7777 on.
    EXPECT_TRUE(has(c, "create_lobby(\"Ann's Lobby" + smiley + "\", \"192.168.7.2:")) << c;
    EXPECT_TRUE(has(c, "\", \"p" + smiley + "\", {PlayerName \"Ann\"}, 0, ")) << c;
    Shot h = load_png(dir_ + "/h.png");
    ASSERT_EQ(h.width, 1100) << r.err;
    auto yellow = [](int r, int g, int b) { return r > 200 && g > 150 && b < 110 && r - b > 120; };
    EXPECT_GT(h.count(315, 310, 743, 342, yellow), 20);
}

TEST_F(NetplayDialogsRun, JoinDirectTypesAnAddressAndShowsTheAnswers) {
    // Into the password field, then Tab wraps round to the host field and
    // each Tab selects the next field's text; the answers' status line
    // pushes the Join Direct button down a line at a time.
    std::string script =
        std::string("wait:2;") + kToLan +
        ";click:981,819;wait:3;click:454,575;wait:1;key:Tab;wait:1;text:10.0.0.2;wait:1;key:Tab;wait:1;"
        "text:7790;wait:1;key:Tab;wait:1;text:pw;wait:1;click:520,617;wait:3;click:520,643;wait:3;"
        "click:520,661;wait:3;quit";
    NetplayRunResult r = launch(script, "default_name=Ann\njoin_answers=-2,-3,-1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string c = calls(), t = texts();
    EXPECT_TRUE(has_lan_join(c, "pw")) << c;
    for (const char *answer : {"Incorrect password.",
                               "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                               "forwarded, and the firewall allows the game port.",
                               "Could not join (lobby full, already started, or game/version mismatch)."})
        EXPECT_TRUE(has(t, answer)) << answer << "\n" << t;
}

}  // namespace
