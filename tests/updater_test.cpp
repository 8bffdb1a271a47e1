// The updater end to end: the update-check tool copied into a fixture
// install asks a file:// release folder signed by a key made for this run;
// the offer, the tags that are no release, an unsigned release, the option
// switched off (no request at all), and a whole update run by the script
// after the check exits, which keeps the player's files and backs up saves.
// Archive servers that fail or never end are served on the loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "setup/updater.h"
#include "support/release_signing.h"
#include "support/spawn.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace {

namespace fs = std::filesystem;

const std::string kUpdateCheck = std::string(TALVEX_BINARY_DIR) + "/tests/update-check";
const char *kAsset = "quorvane-talvex-v0.2.0-linux-x64.zip";

// Every file below the folder with its bytes.
std::map<std::string, std::string> tree(const std::string &folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) out[fs::relative(it->path(), folder).string()] = read_file(it->path().string());
    return out;
}

// Answers every request on 127.0.0.1 the same way: 404, a body without a
// length that goes on (cut at 64 MiB so that a client without limits ends
// too), a length above any limit, or the headers and then silence.
class LoopbackServer {
public:
    enum Mode { kNotFound, kEndless, kAnnouncedHuge, kSilent };
    explicit LoopbackServer(Mode mode) : mode_(mode) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), n) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string url(const std::string &name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            // The whole request is read, so that closing sends no reset.
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd q = {c, POLLIN, 0};
                ssize_t got = poll(&q, 1, 2000) > 0 ? recv(c, buffer, sizeof buffer, 0) : 0;
                if (got <= 0) break;
                request.append(buffer, static_cast<size_t>(got));
            }
            answer(c);
            close(c);
        }
    }
    void answer(int c) {
        auto put = [&](const std::string &text) {
            return send(c, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
        };
        switch (mode_) {
        case kNotFound:
            put("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        case kAnnouncedHuge:
            put("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\nConnection: close\r\n\r\n");
            break;
        case kEndless: {
            if (!put("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) break;
            const std::string zeros(1 << 16, '\0');
            for (int i = 0; i < 1024 && !stop_ && put(zeros); i++) {
            }
            break;
        }
        case kSilent:
            put("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            for (int i = 0; i < 300 && !stop_; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            break;
        }
    }
    Mode mode_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("updater");
        root_ = dir_ + "/root";
        release_ = dir_ + "/release";
        fs::create_directories(root_ + "/talvex");
        fs::create_directories(root_ + "/build/saves");
        fs::create_directories(release_);
        write_file(root_ + "/rom_identity.txt", "quorvane\n");
        write_file(root_ + "/config.ini", "[General]\nAutosave = 1\n");
        write_file(root_ + "/rom.cfg", "/games/mine.sfc\n");
        write_file(root_ + "/game.srm", "player save");
        write_file(root_ + "/build/saves/save.srm", "battery");
        write_file(root_ + "/build/saves/quick.sav", "state");
        ASSERT_TRUE(copy_executable(kUpdateCheck, root_ + "/talvex_game"));
        write_file(root_ + "/update.ini",
                   "[Update]\nReleaseUrl = file://" + release_ + "\nReleaseKey = " + signer_.public_hex() + "\n");
        publish("v0.2.0", signer_);
    }
    void TearDown() override { remove_tree(dir_); }

    void publish(const std::string &tag, const TestSigner &signer) {
        std::vector<uint8_t> zip = zip_build({
            {"quorvane/talvex_game", "#!/bin/sh\nexit 0\n", 8, 6, 0, {}, {}, {}, {}, 0100755},
            {"quorvane/NEW.txt", "new file"},
            {"quorvane/talvex/talvex_cli.py", "print('v0.2.0')\n"},
            {"quorvane/config.ini", "[General]\nAutosave = 0\n"},
            {"quorvane/rom.cfg", "/their/rom.sfc\n"},
            {"quorvane/game.srm", "their save"},
            {"quorvane/saves/save.srm", "their saves folder"},
        });
        zip_ = std::string(zip.begin(), zip.end());
        write_signed_release(release_, {{kAsset, zip_}}, signer);
        write_file(release_ + "/latest.json",
                   "{\n  \"tag_name\": \"" + tag + "\",\n  \"assets\": [\n    {\"browser_download_url\": \"file://" +
                       release_ + "/quorvane-talvex-v0.2.0-windows-x64.zip\"},\n    {\"browser_download_url\": \"file://" +
                       release_ + "/" + kAsset + "\"}\n  ]\n}\n");
    }

    // Runs the copied check; its standard output and error in one text.
    std::string check(const std::vector<std::string> &args, const std::string &answer = "no",
                      const std::string &path = "/usr/bin:/bin", const std::string &tmpdir = "") {
        SpawnRequest request;
        request.exe = root_ + "/talvex_game";
        request.args = args;
        request.env = {"UPDATE_CHECK_ANSWER=" + answer, "PATH=" + path, "TMPDIR=" + (tmpdir.empty() ? dir_ : tmpdir),
                       "no_proxy=*", "NO_PROXY=*"};
        request.cwd = root_;
        request.out_path = dir_ + "/out.txt";
        request.timeout_seconds = 60;
        status_ = spawn_and_wait(request).status;
        return read_file(dir_ + "/out.txt");
    }

    // Runs the update script, as the check leaves it, over the install at
    // `root` with the published archive at `url`; its exit status, and its
    // output in *out.
    int run_script(const std::string &root, const std::string &url, std::string *out) {
        const std::string work = dir_ + "/work";
        fs::create_directories(work);
        write_file(work + "/update.sh", update_script_text());
        SpawnRequest request;
        request.exe = "/bin/sh";
        request.args = {work + "/update.sh", root, url, "0", "v0.2.0", sha256_hex_of(zip_), "talvex_game", work,
                        "100000000", "60"};
        request.env = {"PATH=/usr/bin:/bin"};
        request.out_path = dir_ + "/script.txt";
        request.timeout_seconds = 60;
        int status = spawn_and_wait(request).status;
        *out = read_file(dir_ + "/script.txt");
        return status;
    }

    TestSigner signer_;
    std::string dir_, root_, release_, zip_;
    int status_ = -1;
};

TEST_F(UpdaterTest, OffersOnlyANewerSignedRelease) {
    std::string out = check({"0.1.1"});
    EXPECT_EQ(status_, 0);
    EXPECT_NE(out.find("[update] installed 0.1.1, latest v0.2.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("box: Quorvane Recomp - update available\nQuorvane Recomp v0.2.0 is available (you have "
                       "0.1.1).\n\nUpdate now?"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("check on start: 1"), std::string::npos);

    for (const char *tag : {"v1", "0.1.1", "../x", "v0.1"}) {
        SCOPED_TRACE(tag);
        publish(tag, signer_);
        out = check({"0.1.1"});
        EXPECT_NE(out.find(std::string("latest ") + tag), std::string::npos) << out;
        EXPECT_EQ(out.find("box:"), std::string::npos) << out;
        EXPECT_EQ(out.find("not signed"), std::string::npos) << out;
    }

    // The tag is printed with its control bytes shown as '?'.
    publish("v9\x1b]0;owned\x07\x1b[2J", signer_);
    out = check({"0.1.1"});
    EXPECT_NE(out.find("[update] installed 0.1.1, latest v9?]0;owned??[2J\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    // C1 controls too, raw or in UTF-8; other UTF-8 stays whole.
    publish("v9\302\2332J\2330m\302\205é", signer_);
    out = check({"0.1.1"});
    EXPECT_NE(out.find("[update] installed 0.1.1, latest v9?2J?0m?é\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x9b'), std::string::npos);

    TestSigner stranger;
    publish("v0.2.0", stranger);
    out = check({"0.1.1"});
    EXPECT_NE(out.find("[update] release v0.2.0 is not signed; not offered\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("box:"), std::string::npos);

    fs::remove(release_ + "/latest.json");
    out = check({"0.1.1"});
    EXPECT_NE(out.find("[update] no release information (offline?)\n"), std::string::npos) << out;
    // Nothing of the check is left in the temporary folder.
    for (const std::string &name : folder_names(dir_)) EXPECT_EQ(name.rfind("qorv-update-", 0), std::string::npos);
}

TEST_F(UpdaterTest, TheOfferedVersionIsTheSignedOne) {
    // A mirror serving the genuinely signed v0.2.0 under a higher tag: the
    // signed list has no v0.3.0 archive, so nothing older is installed.
    publish("v0.3.0", signer_);
    std::string out = check({"0.2.5"}, "yes");
    EXPECT_NE(out.find("[update] release v0.3.0 is not signed; not offered\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("box:"), std::string::npos) << out;
    EXPECT_EQ(out.find("updater started"), std::string::npos) << out;

    // v0.2 and v0.2.0 are one release: offered over 0.1.1 under the signed
    // name's version, never over 0.2.0 itself.
    publish("v0.2", signer_);
    out = check({"0.1.1"});
    EXPECT_NE(out.find("Quorvane Recomp v0.2.0 is available (you have 0.1.1)"), std::string::npos) << out;
    out = check({"0.2.0"});
    EXPECT_EQ(out.find("box:"), std::string::npos) << out;
}

TEST_F(UpdaterTest, SwitchedOffMakesNoRequest) {
    fs::create_directories(dir_ + "/fakebin");
    write_file(dir_ + "/fakebin/curl", "#!/bin/sh\ntouch '" + dir_ + "/curl-ran'\nexit 1\n");
    chmod((dir_ + "/fakebin/curl").c_str(), 0755);
    std::string out = check({"--set-check", "0", "0.1.1"}, "no", dir_ + "/fakebin:/usr/bin:/bin");
    EXPECT_NE(out.find("check on start: 0"), std::string::npos) << out;
    EXPECT_FALSE(path_exists(dir_ + "/curl-ran"));
    EXPECT_EQ(out.find("[update]"), std::string::npos) << out;
    // The footer click kept the release settings.
    std::string ini = read_file(root_ + "/update.ini");
    EXPECT_NE(ini.find("CheckOnStart = 0"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ReleaseKey"), std::string::npos) << ini;
    out = check({"--set-check", "1", "0.1.1"}, "no", dir_ + "/fakebin:/usr/bin:/bin");
    EXPECT_TRUE(path_exists(dir_ + "/curl-ran"));
    EXPECT_NE(out.find("[update] no release information (offline?)"), std::string::npos) << out;
}

// A temporary folder where the check can make no folder of its own (gone,
// or a file in its place) is said, with the check's line for a start
// without release information; before, the check ended without a word.
TEST_F(UpdaterTest, ATemporaryFolderThatTakesNoFolderIsSaid) {
    write_file(dir_ + "/a-file", "");
    for (const std::string &tmp : {dir_ + "/gone", dir_ + "/a-file"}) {
        SCOPED_TRACE(tmp);
        const std::string out = check({"0.1.1"}, "no", "/usr/bin:/bin", tmp);
        EXPECT_EQ(status_, 0);
        EXPECT_NE(out.find("[update] no folder can be made in the temporary folder " + tmp + ": "), std::string::npos)
            << out;
        EXPECT_NE(out.find("[update] no release information (offline?)\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("box:"), std::string::npos) << out;
    }
}

// The footer's switch lands on the line the check reads: the first
// CheckOnStart of the first [Update] lines, whatever a hand-edited file
// repeats after it.
TEST_F(UpdaterTest, TheSwitchLandsOnTheLineTheCheckReads) {
    const std::string release = "ReleaseUrl = file://" + release_ + "\nReleaseKey = " + signer_.public_hex() + "\n";
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"two lines in one section", "[Update]\nCheckOnStart = 1\n" + release + "CheckOnStart = 1\n"},
        {"two sections", "[Update]\nCheckOnStart = 1\n" + release + "\n[update]\ncheckonstart = 1\n"},
        {"the second line says 0", "[Update]\nCheckOnStart = 1\nCheckOnStart = 0\n" + release},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(root_ + "/update.ini", c.text);
        std::string out = check({"--set-check", "0"});
        EXPECT_NE(out.find("check on start: 0"), std::string::npos) << out << read_file(root_ + "/update.ini");
        out = check({"--set-check", "1"});
        EXPECT_NE(out.find("check on start: 1"), std::string::npos) << out << read_file(root_ + "/update.ini");
        // The lines the check does not read stay as the player wrote them.
        std::string ini = read_file(root_ + "/update.ini");
        EXPECT_NE(ini.find(release), std::string::npos) << ini;
    }
}

TEST_F(UpdaterTest, YesRunsTheScriptAfterTheGameExits) {
    std::map<std::string, std::string> saves = tree(root_ + "/build/saves");
    std::string out = check({"0.1.1"}, "yes");
    EXPECT_EQ(status_, 0);
    ASSERT_NE(out.find("[update] updater started for v0.2.0; exiting\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("check on start"), std::string::npos);  // the check ended the process

    std::string log;
    for (int i = 0; i < 600 && log.find("Done.") == std::string::npos && log.find("Update failed") == std::string::npos;
         i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log = read_file(root_ + "/talvex_update.log");
    }
    ASSERT_NE(log.find("Done. The setup window opens next"), std::string::npos) << log;
    EXPECT_EQ(read_file(root_ + "/NEW.txt"), "new file");
    EXPECT_EQ(read_file(root_ + "/talvex/talvex_cli.py"), "print('v0.2.0')\n");
    EXPECT_EQ(read_file(root_ + "/config.ini"), "[General]\nAutosave = 1\n");
    EXPECT_EQ(read_file(root_ + "/rom.cfg"), "/games/mine.sfc\n");
    EXPECT_EQ(read_file(root_ + "/game.srm"), "player save");
    EXPECT_FALSE(path_exists(root_ + "/saves"));
    EXPECT_EQ(tree(root_ + "/build/saves"), saves);
    std::vector<std::string> backups = folder_names(root_ + "/save-backups");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].size(), std::string("2026-01-01_120000_before_v0.2.0").size()) << backups[0];
    EXPECT_EQ(backups[0].substr(17), "_before_v0.2.0");
    EXPECT_EQ(tree(root_ + "/save-backups/" + backups[0]), saves);
    for (const std::string &name : folder_names(dir_)) EXPECT_EQ(name.rfind("qorv-update-", 0), std::string::npos);
}

TEST_F(UpdaterTest, ScriptRefusesAnArchiveThatIsNotTheSignedOne) {
    std::string work = dir_ + "/work";
    fs::create_directories(work);
    write_file(work + "/update.sh", update_script_text());
    std::map<std::string, std::string> before = tree(root_);
    SpawnRequest request;
    request.exe = "/bin/sh";
    request.args = {work + "/update.sh", root_, "file://" + release_ + "/" + kAsset, "0", "v0.2.0",
                    std::string(64, '0'), "talvex_game", work, "100000000", "60"};
    request.env = {"PATH=/usr/bin:/bin"};
    request.out_path = dir_ + "/script.txt";
    request.timeout_seconds = 60;
    EXPECT_EQ(spawn_and_wait(request).status, 1);
    std::string out = read_file(dir_ + "/script.txt");
    EXPECT_NE(out.find("Update failed: the downloaded archive does not match the signed SHA-256"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Your game, saves and settings were not changed by the failed step."), std::string::npos);
    EXPECT_EQ(tree(root_), before);
}

// The archive address comes from the unsigned answer: one with control
// bytes (C0, DEL, C1 raw or in UTF-8), blanks or backslashes is refused
// before anything is fetched (the stand-in curl never runs), and the
// refusal shows it with its control bytes made '?' and its backslashes as
// they are: the shell's echo would make escapes such as \033 and \007
// control bytes on the terminal, and \c would cut the line.
TEST_F(UpdaterTest, ScriptRefusesAnAddressWithControlBytesBlanksOrBackslashes) {
    fs::create_directories(dir_ + "/fakebin");
    write_file(dir_ + "/fakebin/curl", "#!/bin/sh\ntouch '" + dir_ + "/curl-ran'\nexit 1\n");
    chmod((dir_ + "/fakebin/curl").c_str(), 0755);
    struct Case {
        std::string url, shown;
    } cases[] = {
        {"file:///r/\x1b]0;owned\x07"
         "a-linux-x64.zip",
         "file:///r/?]0;owned?a-linux-x64.zip"},
        {"file:///r/a\x1b[2Jb\x7f-linux-x64.zip", "file:///r/a?[2Jb?-linux-x64.zip"},
        {"file:///r/a-linux-x64.zip\n", "file:///r/a-linux-x64.zip?"},
        {"file:///r/a\tb-linux-x64.zip", "file:///r/a?b-linux-x64.zip"},
        {"file:///r/a b-linux-x64.zip", "file:///r/a b-linux-x64.zip"},
        {"file:///r/a\302\2332Jb-linux-x64.zip", "file:///r/a?2Jb-linux-x64.zip"},
        {"file:///r/a\2332J\205b-linux-x64.zip", "file:///r/a?2J?b-linux-x64.zip"},
        {"file:///r/a\\033[2Jb-linux-x64.zip", "file:///r/a\\033[2Jb-linux-x64.zip"},
        {"file:///r/a\\0033b-linux-x64.zip", "file:///r/a\\0033b-linux-x64.zip"},
        {"file:///r/a\\007b-linux-x64.zip", "file:///r/a\\007b-linux-x64.zip"},
        {"file:///r/a\\cb-linux-x64.zip", "file:///r/a\\cb-linux-x64.zip"},
    };
    const std::map<std::string, std::string> before = tree(root_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string work = dir_ + "/work";
        fs::create_directories(work);
        write_file(work + "/update.sh", update_script_text());
        SpawnRequest request;
        request.exe = "/bin/sh";
        request.args = {work + "/update.sh", root_,         c.url, "0",       "v0.2.0",
                        sha256_hex_of(zip_), "talvex_game", work,  "1048576", "60"};
        request.env = {"PATH=" + dir_ + "/fakebin:/usr/bin:/bin"};
        request.out_path = dir_ + "/script.txt";
        request.timeout_seconds = 60;
        EXPECT_EQ(spawn_and_wait(request).status, 1);
        std::string out = read_file(dir_ + "/script.txt");
        EXPECT_NE(out.find("Update failed: bad archive address '" + c.shown + "'\x1b[0m\n"), std::string::npos) << out;
        // The only escape sequences are the script's own colours.
        std::string rest = out;
        for (const char *colour : {"\x1b[31m", "\x1b[0m"})
            for (size_t at; (at = rest.find(colour)) != std::string::npos;) rest.erase(at, std::strlen(colour));
        EXPECT_EQ(rest.find_first_of("\x1b\x07\x7f\t\x85\x9b"), std::string::npos) << out;
        EXPECT_EQ(out.find("Downloading"), std::string::npos) << out;
        EXPECT_FALSE(path_exists(dir_ + "/curl-ran"));
        EXPECT_FALSE(path_exists(work));
        EXPECT_EQ(tree(root_), before);
    }
}

// The archive address is fetched as written: braces and brackets in it are
// no pattern that makes curl fetch other files (or a hundred million). The
// ROM the build folder's rom.cfg names is kept and told as its name stands,
// backslashes and all.
TEST_F(UpdaterTest, ScriptFetchesTheAddressAsWritten) {
    const std::string name = "quorvane-{a,b}[1-100000000]-linux-x64.zip";
    write_file(release_ + "/" + name, zip_);
    const std::string rom = dir_ + "/mine\\033[2J\\007\\c.sfc";
    write_file(rom, "rom");
    write_file(root_ + "/build/rom.cfg", rom + "\n");
    std::string out;
    EXPECT_EQ(run_script(root_, "file://" + release_ + "/" + name, &out), 0);
    EXPECT_NE(out.find("Downloading file://" + release_ + "/" + name + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Done. The setup window opens next"), std::string::npos) << out;
    EXPECT_NE(out.find("Keeping your ROM: " + rom + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos) << out;
    EXPECT_EQ(read_file(root_ + "/rom.cfg"), rom + "\n");
    EXPECT_EQ(read_file(root_ + "/NEW.txt"), "new file");
}

// The install folder and the ROM's name are outside text: the lines that
// show them show their control bytes as octal escapes (C0, DEL, and C1
// raw or in UTF-8) and other UTF-8 whole, even where a byte of it is one a
// lone C1 byte would be (0x9B in "ě", 0x82 in "€").
TEST_F(UpdaterTest, ScriptShowsControlBytesOfTheInstallFolderAndTheRomEscaped) {
    struct Case {
        std::string folder, folder_shown, rom, rom_shown;
    } cases[] = {
        {"root\x1b]0;x\x07\tq\x7f", "root\\033]0;x\\007\\011q\\177", "mine\x1b[2J\x07.sfc",
         "mine\\033[2J\\007.sfc"},
        {"root\x1b\302\233c\2332J\205", "root\\033\\302\\233c\\2332J\\205",
         "\xc4\x9b\xe2\x82\xac\x07\302\2332J\x9b.sfc", "\xc4\x9b\xe2\x82\xac\\007\\302\\2332J\\233.sfc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder_shown);
        // A copy of the fixture's install for each row: the setup program a
        // run starts may still start in the one before.
        const std::string folder = dir_ + "/" + c.folder, rom = dir_ + "/" + c.rom;
        fs::copy(root_, folder, fs::copy_options::recursive);
        write_file(rom, "rom");
        write_file(folder + "/build/rom.cfg", rom + "\n");
        std::string out;
        EXPECT_EQ(run_script(folder, "file://" + release_ + "/" + kAsset, &out), 0);
        EXPECT_NE(out.find("Backing up your saves and save states to " + dir_ + "/" + c.folder_shown +
                           "/save-backups/"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("Keeping your ROM: " + dir_ + "/" + c.rom_shown + "\n"), std::string::npos) << out;
        // Without the UTF-8 planted whole, no byte of the output is a control
        // but its line feeds.
        std::string rest = out;
        for (const char *whole : {"\xc4\x9b", "\xe2\x82\xac"})
            for (size_t at; (at = rest.find(whole)) != std::string::npos;) rest.erase(at, std::strlen(whole));
        const auto raw = std::find_if(rest.begin(), rest.end(), [](char ch) {
            unsigned char byte = static_cast<unsigned char>(ch);
            return (byte < 32 && byte != '\n') || (byte >= 127 && byte < 160);
        });
        EXPECT_TRUE(raw == rest.end()) << "raw byte " << (int)(unsigned char)*raw << " in\n" << out;
        EXPECT_EQ(read_file(folder + "/rom.cfg"), rom + "\n");
    }
}

// A failed download (here a plain 404 from the archive server) after the
// check has exited: the script says why and leaves no work folder behind.
TEST_F(UpdaterTest, AFailedUpdateRemovesItsWorkFolderAndSaysWhy) {
    LoopbackServer server(LoopbackServer::kNotFound);
    write_file(release_ + "/latest.json", "{\"tag_name\": \"v0.2.0\", \"assets\": [{\"browser_download_url\": \"" +
                                              server.url(kAsset) + "\"}]}\n");
    std::map<std::string, std::string> before = tree(root_);
    std::string out = check({"0.1.1"}, "yes");
    ASSERT_NE(out.find("[update] updater started for v0.2.0; exiting\n"), std::string::npos) << out;
    std::string log;
    const std::string unchanged = "Your game, saves and settings were not changed by the failed step.\n";
    for (int i = 0; i < 600 && log.find(unchanged) == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log = read_file(root_ + "/talvex_update.log");
    }
    EXPECT_NE(log.find("Update failed: download failed (curl exit 22)\x1b[0m\n" + unchanged), std::string::npos) << log;
    // The work folder went before the failure was told.
    for (const std::string &name : folder_names(dir_)) EXPECT_EQ(name.rfind("qorv-update-", 0), std::string::npos);
    std::map<std::string, std::string> after = tree(root_);
    after.erase("talvex_update.log");
    EXPECT_EQ(after, before);
}

// The archive address comes from the unsigned answer: whatever its server
// does, the download stops at the script's size and time limits (1 MiB and
// 2 s here), and the work folder goes with the failed update.
TEST_F(UpdaterTest, TheDownloadStopsAtItsSizeAndTimeLimits) {
    struct Case {
        LoopbackServer::Mode mode;
        const char *told;
    } cases[] = {
        {LoopbackServer::kEndless, "): the archive is larger than 1048576 bytes"},
        {LoopbackServer::kAnnouncedHuge, "Update failed: download failed (curl exit 63): the archive is larger than "
                                         "1048576 bytes"},
        {LoopbackServer::kSilent, "Update failed: download failed (curl exit 28): it did not finish within 2 seconds"},
    };
    const std::map<std::string, std::string> before = tree(root_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.told);
        LoopbackServer server(c.mode);
        const std::string work = dir_ + "/work";
        fs::create_directories(work);
        write_file(work + "/update.sh", update_script_text());
        SpawnRequest request;
        request.exe = "/bin/sh";
        request.args = {work + "/update.sh", root_, server.url(kAsset), "0", "v0.2.0", sha256_hex_of(zip_),
                        "talvex_game", work, "1048576", "2"};
        request.env = {"PATH=/usr/bin:/bin", "no_proxy=*", "NO_PROXY=*"};
        request.out_path = dir_ + "/script.txt";
        request.timeout_seconds = 60;
        SpawnResult result = spawn_and_wait(request);
        std::string out = read_file(dir_ + "/script.txt");
        EXPECT_EQ(result.status, 1) << out;
        EXPECT_NE(out.find(c.told), std::string::npos) << out;
        EXPECT_LT(result.seconds, 20);
        EXPECT_FALSE(path_exists(work));
        EXPECT_EQ(tree(root_), before);
    }
}

// The install step under crashes and failures: mv and cp are wrapped so that
// their nth call kills the script (kill -9, as a power cut would), fails, or
// (cp) writes only part of the file, as a full disk does. Whatever happens,
// each file of the game is its old or its new version, the executable is
// whole, and saves and settings are untouched; a failure says truthfully
// what it left, and a run after a crash finishes the update.
TEST_F(UpdaterTest, TheInstallSwitchesWholeFilesAndUndoesWhatItCannotFinish) {
    const std::string work = dir_ + "/work", shims = dir_ + "/shims";
    fs::create_directories(shims);
    write_file(shims + "/shim",
               "#!/bin/sh\ntool=${0##*/}\n"
               "if [ \"$tool\" = \"$SHIM_TOOL\" ]; then\n"
               "  n=$(( $(cat \"$SHIM_COUNT\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$SHIM_COUNT\"\n"
               "  if [ $n = \"$SHIM_AT\" ]; then\n"
               "    case $SHIM_MODE in\n"
               "      kill) kill -9 $PPID; exit 1 ;;\n"
               "      short) head -c 3 \"$2\" > \"$3\"; exit 1 ;;\n"
               "      *) exit 1 ;;\n"
               "    esac\n"
               "  fi\n"
               "fi\n"
               "exec /bin/$tool \"$@\"\n");
    chmod((shims + "/shim").c_str(), 0755);
    for (const char *tool : {"mv", "cp"}) ASSERT_EQ(symlink("shim", (shims + "/" + tool).c_str()), 0);

    const std::string old_exe(3000, 'o');
    write_file(root_ + "/talvex_game", old_exe);
    write_file(root_ + "/talvex/talvex_cli.py", "print('v0.1.1')\n");
    // The game's files apart from what an update may add or must keep.
    auto game = [&] {
        std::map<std::string, std::string> out;
        for (const auto &[name, bytes] : tree(root_))
            if (name.rfind("save-backups/", 0) != 0) out[name] = bytes;
        return out;
    };
    const std::map<std::string, std::string> before = game();
    std::map<std::string, std::string> after = before;
    after["talvex_game"] = "#!/bin/sh\nexit 0\n";
    after["NEW.txt"] = "new file";
    after["talvex/talvex_cli.py"] = "print('v0.2.0')\n";

    auto run = [&](const std::string &tool, int at, const std::string &mode) {
        fs::remove_all(work);
        fs::create_directories(work);
        write_file(work + "/update.sh", update_script_text());
        SpawnRequest request;
        request.exe = "/bin/sh";
        request.args = {work + "/update.sh", root_, "file://" + release_ + "/" + kAsset, "0", "v0.2.0",
                        sha256_hex_of(zip_), "talvex_game", work, "100000000", "60"};
        request.env = {"PATH=" + shims + ":/usr/bin:/bin", "SHIM_TOOL=" + tool, "SHIM_AT=" + std::to_string(at),
                       "SHIM_MODE=" + mode, "SHIM_COUNT=" + dir_ + "/count"};
        request.out_path = dir_ + "/script.txt";
        request.timeout_seconds = 60;
        fs::remove(dir_ + "/count");
        status_ = spawn_and_wait(request).status;
        return read_file(dir_ + "/script.txt");
    };

    struct Case {
        const char *tool;
        int at;  // the nth call; cp's first copies the saves backup
        const char *mode;
        const char *told;  // what a failure says it left; null for a kill
    } cases[] = {
        {"cp", 3, "short", "Your game, saves and settings were not changed by the failed step."},
        {"cp", 3, "kill", nullptr},
        {"mv", 2, "fail", "The files switched so far were put back: your game, saves and settings are as they were."},
        {"mv", 1, "kill", nullptr},
        {"mv", 2, "kill", nullptr},
        {"mv", 3, "kill", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.at) + " " + c.mode);
        std::string out = run(c.tool, c.at, c.mode);
        SCOPED_TRACE(out);
        std::map<std::string, std::string> now = game();
        for (const auto &[name, bytes] : now) {
            if (name.rfind(".talvex-update-", 0) == 0) continue;
            bool known = (before.count(name) && before.at(name) == bytes) || (after.count(name) && after.at(name) == bytes);
            EXPECT_TRUE(known) << name << " is neither the old nor the new file";
        }
        EXPECT_TRUE(now["talvex_game"] == old_exe || now["talvex_game"] == after["talvex_game"]);
        EXPECT_EQ(read_file(root_ + "/config.ini"), "[General]\nAutosave = 1\n");
        EXPECT_EQ(read_file(root_ + "/rom.cfg"), "/games/mine.sfc\n");
        EXPECT_EQ(tree(root_ + "/build/saves"), (std::map<std::string, std::string>{{"quick.sav", "state"},
                                                                                     {"save.srm", "battery"}}));
        if (c.told) {
            EXPECT_EQ(status_, 1);
            EXPECT_NE(out.find(c.told), std::string::npos) << out;
            EXPECT_EQ(game(), before);
            continue;
        }
        EXPECT_EQ(status_, 128 + 9) << out;
        // The next run puts back what the crash cut short, then updates.
        out = run("", 0, "");
        EXPECT_EQ(status_, 0) << out;
        EXPECT_NE(out.find("Done."), std::string::npos) << out;
        EXPECT_EQ(game(), after);
        // Back to the old version for the next case.
        // Put back by rename: the game the script relaunched may still be
        // starting, and its file cannot be opened for writing until then.
        for (const auto &[name, bytes] : before) {
            write_file(root_ + "/" + name + ".restore", bytes);
            fs::rename(root_ + "/" + name + ".restore", root_ + "/" + name);
        }
        fs::remove(root_ + "/NEW.txt");
        ASSERT_EQ(game(), before);
    }
}

}  // namespace
