// Netplay runs end to end: the test build of the host with the fake lobby
// provider (TALVEX_TEST_NETPLAY names its scenario) in a fresh folder with
// a verified guest ROM remembered, started with the launcher's debug script;
// the checks read the provider's call and text logs and standard error.
// A suite that starts without a remembered ROM clears `remember_rom_` in
// its constructor; `fresh_folder` starts over with another program.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "support/launcher_run.h"
#include "support/test_files.h"

struct NetplayRunResult {
    int status;
    std::string err;
};

class NetplayRunFixture : public ::testing::Test {
protected:
    static std::string test_host() { return std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost"; }

    void SetUp() override {
        dir_ = make_temp_dir("talvex_netplayrun_");
        use(test_host());
        if (remember_rom_) remember_rom();
    }
    void TearDown() override { remove_tree(dir_); }

    // Copies the program into the folder, with an empty folder for PATH.
    void use(const std::string &program) {
        exe_ = copy_program(program, dir_);
        ASSERT_FALSE(exe_.empty());
    }
    static std::string copy_program(const std::string &program, const std::string &dir) {
        mkdir((dir + "/empty").c_str(), 0755);
        return launcher_copy_program(program, dir);
    }
    // A new, empty folder with this program in it.
    void fresh_folder(const std::string &program) {
        remove_tree(dir_);
        dir_ = make_temp_dir("talvex_netplayrun_");
        use(program);
    }
    // The guest ROM in the folder, remembered as the selected game.
    void remember_rom() { remember_rom_in(dir_); }
    static void remember_rom_in(const std::string &dir) {
        write_file(dir + "/game.sfc", read_file(std::string(TALVEX_GUEST_DIR) + "/host_frame_counter.sfc"));
        write_file(dir + "/rom.cfg", dir + "/game.sfc\n");
    }

    // An empty scenario runs without the fake provider.
    NetplayRunResult launch(const std::string &script, const std::string &scenario,
                            std::vector<std::string> env = {}) {
        return launch_in(dir_, exe_, script, scenario, std::move(env));
    }
    // The same in another folder made ready by copy_program (and
    // remember_rom_in): runs in folders of their own may go at once.
    static NetplayRunResult launch_in(const std::string &dir, const std::string &exe, const std::string &script,
                                      const std::string &scenario, std::vector<std::string> env = {},
                                      std::vector<std::string> args = {"--launcher"}) {
        if (!scenario.empty()) {
            write_file(dir + "/scenario", scenario);
            env.push_back("TALVEX_TEST_NETPLAY=" + dir + "/scenario");
        }
        env.push_back("PATH=" + dir + "/empty");
        SpawnRequest request = launcher_run_request(exe, dir, script, std::move(env), std::move(args));
        NetplayRunResult r{spawn_and_wait(request).status, ""};
        r.err = read_file(request.err_path);
        return r;
    }

    std::string calls() const { return read_file(dir_ + "/scenario.calls"); }
    std::string texts() const { return read_file(dir_ + "/scenario.texts"); }

    // Whether the calls hold the join of the LAN lobby at 10.0.0.2:7790 with
    // the password, bound to the first free UDP port from 7778 on: another
    // program may hold 7778 itself.
    static bool has_lan_join(const std::string &calls, const std::string &password) {
        std::smatch m;
        const std::regex join("join_lobby\\(\"lan:10\\.0\\.0\\.2:7790\", \"" + password +
                              "\", \"0\\.0\\.0\\.0:([0-9]+)\"\\)\n");
        if (!std::regex_search(calls, m, join)) return false;
        const int port = std::stoi(m[1].str());
        return port >= 7778 && port <= 7809;
    }

    bool remember_rom_ = true;
    std::string dir_, exe_;
};
