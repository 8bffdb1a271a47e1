// Launcher texts fit where they are drawn, end to end: the test host with its
// text-fit probe (TALVEX_TEST_TEXT_FIT) opens every page the debug script's
// "view:" knows, the dialogs that the footer's and header's buttons open and
// the lobby's seat-swap prompt, at the launcher's default size and font and
// at the forced scales 1.5 and 2 (and the settings page at the smaller sizes
// the launcher opens at), with a long ROM file name remembered; the
// probe reports each text drawn past its window's or widget's edge on
// standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/dbg_script.h"
#include "support/netplay_run_fixture.h"
#include "support/spawn.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The probe's lines of a run.
std::string cut_texts(const std::string &err) {
    std::string cuts;
    for (size_t at = err.find("[text-fit] "); at != std::string::npos; at = err.find("[text-fit] ", at + 1))
        cuts += err.substr(at, err.find('\n', at) + 1 - at);
    return cuts;
}

// Not in a room: the browser lists one lobby.
const char *const kBrowsing = "default_name=Ann\nlobby=1|Friday racers|1|2|0|40|0|US|1|2|0|0\n";
// In a room with a spectator table, where the spectator Cy asks for Ann's
// seat (the last line: the room without the request).
const char *const kRoom = "default_name=Ann\nin_lobby=1\nis_host=1\nroom_max_players=2\nroom_spectators=2|8\n"
                          "room_member=Ann|0|-1|1|1|1|0\nroom_member=Cy|8|40|0|0|1|1\nswap_request=Cy|8\n";
const std::string kQuietRoom = std::string(kRoom).substr(0, std::string(kRoom).rfind("swap_request"));

// The guest ROM under a file name far wider than the game card, remembered
// as the selected game.
void remember_long_rom_in(const std::string &dir) {
    const std::string rom = dir + "/Quorvane - The Long Road Home Through the Northern Marches (USA) (Rev 1).sfc";
    write_file(rom, read_file(std::string(TALVEX_GUEST_DIR) + "/host_frame_counter.sfc"));
    write_file(dir + "/rom.cfg", rom + "\n");
}

class LauncherTextFitRun : public NetplayRunFixture {};

TEST_F(LauncherTextFitRun, NoTextIsCutOnAnyPageOrModal) {
    struct Run {
        std::string what, script, scenario, shown;
        double scale;  // 0: the launcher's own
    };
    // One run walks every page out of a room, one the room with the
    // seat-swap prompt.
    Run pages{"", "", kBrowsing, "", 0}, room{"view:lobby", "view:lobby;wait:8;quit", kRoom,
                                              "you would move there and they would take your seat.", 0};
    for (int i = 0; const char *view = dbg_script_view_name(i); i++) {
        if (std::string(view) == "lobby") continue;
        pages.what += std::string(pages.what.empty() ? "" : ", ") + "view:" + view;
        pages.script += std::string("view:") + view + ";wait:8;";
    }
    pages.script += "quit";
    std::vector<Run> runs;
    // The dialogs that the footer's and the header's buttons open; each dims
    // the whole window behind it. The clicks are in units of the layout,
    // which a forced scale enlarges with the window.
    struct Dialog {
        const char *title, *view, *click;
        std::string scenario;
    } dialogs[] = {
        {"Skip the launcher on boot?", "dashboard", "60,819", kBrowsing},
        {"Restore default settings?", "settings", "60,819", kBrowsing},
        {"Host Lobby", "netplay", "118,819", kBrowsing},
        {"Network Settings", "netplay", "308,819", kBrowsing},
        {"Player Name", "netplay_mode", "875,47", kBrowsing},
        {"Lobby Settings", "lobby", "248,819", kQuietRoom},
    };
    // The settings page at the sizes the launcher opens at on screens of
    // 1280x800 and 1366x768 (limited to the usable area), and at the size
    // it once remembered on them: the Shader row's buttons were cut at their
    // labels ("Folder"), and "Clear" at the panel's edge.
    runs.push_back({"view:settings at 1100x768, 1100x736 and 919x736",
                    "view:settings;size:1100x768;wait:8;size:1100x736;wait:8;size:919x736;wait:8;quit", kBrowsing,
                    "", 0});
    for (double scale : {0.0, 1.5, 2.0}) {
        const std::string at = scale ? " at scale " + std::to_string(scale).substr(0, 3) : "";
        runs.push_back({pages.what + at, pages.script, pages.scenario, pages.shown, scale});
        runs.push_back({room.what + at, room.script, room.scenario, room.shown, scale});
        for (const Dialog &d : dialogs) {
            float x = 0, y = 0;
            std::sscanf(d.click, "%f,%f", &x, &y);
            const double s = scale ? scale : 1.0;
            char click[64];
            std::snprintf(click, sizeof click, "%.0f,%.0f", x * s, y * s);
            runs.push_back({std::string("\"") + d.title + "\"" + at,
                            std::string("view:") + d.view + ";wait:3;shot:before.png;click:" + click +
                                ";wait:8;shot:after.png;quit",
                            d.scenario, "", scale});
        }
    }
    // Each run in a folder of its own, all at once: a launcher start costs
    // more than its pages. Every folder, with its copy of the program, is
    // made before the first start, so that no start inherits a copy still
    // open for writing (its exec would then fail).
    std::vector<std::string> dirs, exes;
    for (size_t i = 0; i < runs.size(); i++) {
        dirs.push_back(make_temp_dir("talvex_textfit_"));
        exes.push_back(copy_program(test_host(), dirs[i]));
        ASSERT_FALSE(exes[i].empty());
        remember_long_rom_in(dirs[i]);
    }
    // One scale's runs at a time, so that a busy machine is not handed all
    // of them at once.
    std::vector<NetplayRunResult> results(runs.size());
    for (size_t first = 0; first < runs.size();) {
        std::vector<std::thread> starts;
        size_t i = first;
        for (; i < runs.size() && runs[i].scale == runs[first].scale; i++)
            starts.emplace_back([&, i] {
                std::vector<std::string> env = {"TALVEX_TEST_TEXT_FIT=1", "TALVEX_TEST_DEFAULTS=1"};
                if (runs[i].scale) {
                    env.push_back("QZL_FORCE_SCALE=" + std::to_string(runs[i].scale));
                    env.push_back("QZL_FORCE_USABLE_BOUNDS=4000x3000");
                }
                results[i] = launch_in(dirs[i], exes[i], runs[i].script, runs[i].scenario, env);
            });
        for (std::thread &start : starts) start.join();
        first = i;
    }
    for (size_t i = 0; i < runs.size(); i++) {
        const Run &run = runs[i];
        const NetplayRunResult &r = results[i];
        const std::string &dir = dirs[i];
        SCOPED_TRACE(run.what);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "[dbg] script: ")) << r.err;
        EXPECT_EQ(cut_texts(r.err), "") << run.what << " draws texts past their edges";
        if (!run.shown.empty()) {
            const std::string texts = read_file(dir + "/scenario.texts");
            EXPECT_TRUE(has(texts, run.shown)) << texts;
        }
        if (has(run.script, "shot:after.png")) {
            Shot before = load_png(dir + "/before.png"), after = load_png(dir + "/after.png");
            const int width = (int)(1100 * (run.scale ? run.scale : 1.0)), height = (int)(880 * (run.scale ? run.scale : 1.0));
            ASSERT_EQ(before.width, width) << r.err;
            EXPECT_GT((int)before.changed(after, 0, 0, width, height), width * height / 2);
        }
    }
    for (const std::string &dir : dirs) remove_tree(dir);
}

// The part of a run's output after the probe's mark of that name, up to
// the next mark (title/text_fit_probe.h): `mark` is "[text-mark] " for
// standard error, "--- " for the text log.
std::string part_after(const std::string &out, const std::string &mark, const std::string &name) {
    const std::string line = mark + name + "\n";
    size_t at = out.find(line);
    if (at == std::string::npos) return "";
    at += line.size();
    size_t end = out.find(mark, at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The controller page at the sizes the launcher window takes: its smallest,
// 600 x 420 (a smaller size asked for gives that), widths around the
// single-column layout's (819 and 820) and the usual 1100 x 880, each width
// also tall enough to show the whole page; for a keyboard player and a
// gamepad player. At 700 x 500 "Delete Profile" and the third column of key
// buttons ran past the window's edge. No text is cut, and the source row's
// buttons and every action of the bindings grid are drawn. One start per
// player goes through every size, each size a part of its own for the
// probe (its cuts and texts counted afresh), the two starts side by side.
TEST_F(LauncherTextFitRun, TheControllerPageCutsNothingAtAnySizeTheWindowTakes) {
    struct Size {
        std::string size;
        int w, h;  // the window it gives
    };
    std::vector<Size> sizes;
    for (const char *size : {"200x200", "600x420", "600x1600", "700x500", "700x1600", "819x1600", "820x1600",
                             "1100x880"}) {
        int w = 0, h = 0;
        std::sscanf(size, "%dx%d", &w, &h);
        sizes.push_back({size, std::max(w, 600), std::max(h, 420)});
    }
    // The size goes first, then the mark: the frame that drew the page at
    // the size before is out of the part. Each shot is read for its size
    // alone, so the frames are drawn without shading (kNoPictureEnv).
    std::string script = "view:controller";
    for (const Size &s : sizes) script += ";size:" + s.size + ";mark:" + s.size + ";wait:8;shot:" + s.size + ".png";
    script += ";quit";
    const std::vector<std::string> configs = {"SourceP1 = 1\n", "SourceP1 = 2\nGuidP1 = G\n"};
    std::vector<std::string> dirs, exes;
    for (size_t i = 0; i < configs.size(); i++) {
        dirs.push_back(make_temp_dir("talvex_padfit_"));
        exes.push_back(copy_program(test_host(), dirs[i]));
        ASSERT_FALSE(exes[i].empty());
        remember_long_rom_in(dirs[i]);
        write_file(dirs[i] + "/config.ini", "[Controller]\n" + configs[i]);
    }
    std::vector<NetplayRunResult> results(configs.size());
    run_side_by_side(configs.size(), [&](size_t i) {
        results[i] = launch_in(dirs[i], exes[i], script, "",
                               {"TALVEX_TEST_TEXT_FIT=1", "TALVEX_TEST_TEXT_LOG=" + dirs[i] + "/drawn",
                                "QZL_FORCE_USABLE_BOUNDS=4000x3000", kNoPictureEnv});
    });
    const char *const actions[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
    for (size_t i = 0; i < configs.size(); i++) {
        const NetplayRunResult &r = results[i];
        const std::string log = read_file(dirs[i] + "/drawn");
        EXPECT_EQ(r.status, 0) << r.err;
        for (const Size &run : sizes) {
            SCOPED_TRACE(run.size + " with " + configs[i]);
            EXPECT_TRUE(has(r.err, "[text-mark] " + run.size + "\n")) << r.err;
            EXPECT_EQ(cut_texts(part_after(r.err, "[text-mark] ", run.size)), "")
                << "the controller page draws texts past their edges";
            const Shot shot = load_png(dirs[i] + "/" + run.size + ".png");
            EXPECT_EQ(shot.width, run.w) << r.err;
            EXPECT_EQ(shot.height, run.h) << r.err;
            const std::string drawn = std::string("\n") + part_after(log, "--- ", run.size);
            for (const char *text : {"Save Profile", "Rename", "Delete Profile"})
                EXPECT_TRUE(has(drawn, std::string("\n") + text + "\n")) << text << " is not drawn";
            if (run.h < 1600) continue;  // the grid and its buttons lie below a shorter window's fold
            for (const char *text : {"Auto Map All", "Reset to Defaults"})
                EXPECT_TRUE(has(drawn, std::string("\n") + text + "\n")) << text << " is not drawn";
            for (const char *action : actions)
                EXPECT_TRUE(has(drawn, std::string("\n") + action + "\n")) << action << " is not drawn";
        }
    }
    for (const std::string &dir : dirs) remove_tree(dir);
}

}  // namespace
