// Netplay tests' common ground: a temp folder as the working folder, the
// netplay and moderation state reset, and launcher models over the fake lobby
// provider built from a scenario text. Page tests add frames on top.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "launcher/core/launcher_model.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/netplay.h"
#include "support/fake_netplay.h"
#include "support/temp_work_dir.h"

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class NetplayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        netplay_reset_for_test();
        moderation_reset_for_test();
    }
    // A model over the fake provider built from the scenario text.
    std::unique_ptr<LauncherModel> model_with(const std::string &scenario, int players = 2,
                                              const char *player_name = "", const char *title = nullptr) {
        const NetplayProvider *np = fake_netplay_from_text(scenario, dir_ + "/fake");
        LauncherDescriptor d{};
        d.title = title;
        d.system_display_name = "SUPER NINTENDO";
        d.player_count = players;
        d.netplay_enabled = 1;
        d.netplay_provider = np;
        d.remembered_rom_file = "none.cfg";
        LauncherSettings s{};
        std::snprintf(s.PlayerName, sizeof s.PlayerName, "%s", player_name);
        std::unique_ptr<LauncherModel> m(new LauncherModel);
        launcher_model_init(m.get(), &s, &d, nullptr);
        return m;
    }

    TempWorkDir work_{"talvex_netplay_"};
    const std::string dir_ = work_.path();
};
