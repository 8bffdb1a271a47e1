// The Mods page end to end: the test mod host in a fresh folder under SDL's
// offscreen driver, driven by the launcher's debug script, with a fake
// zenity on PATH that answers from a file and logs its arguments. A package
// is installed from a .snesmod archive, a feature switched on, the game
// started, and state.toml read back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_files.h"
#include "support/launcher_run.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct Rgb {
    int r, g, b;
};

// The theme's colours as the shots show them: a selected row, the same
// under a scan line, and the accent of a check mark.
const Rgb kSelectedRow{37, 48, 71}, kSelectedRowScan{30, 39, 58}, kAccent{154, 92, 255};

struct Picture : Shot {
    Picture(Shot s) : Shot(std::move(s)) {}
    Rgb at(int x, int y) const {
        const unsigned char *p = Shot::at(x, y);
        return {p[0], p[1], p[2]};
    }
    bool is(int x, int y, Rgb c, int tolerance = 3) const {
        Rgb p = at(x, y);
        return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance;
    }
    // Pixels of the colour inside a rectangle.
    int count(Rgb c, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += is(x, y, c);
        return n;
    }
    // Orange text pixels of the theme's warn colour (any anti-aliasing step).
    int warn_pixels(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                Rgb p = at(x, y);
                n += p.r > 150 && p.r > p.g + 40 && p.g > p.b + 60;
            }
        return n;
    }
    // The longest vertical run of a selected row (its colour, or the same
    // under the theme's darker scan line) in a column between two rows.
    int row_run(int x, int y0, int y1) const {
        int best = 0, run = 0;
        for (int y = y0; y < y1; y++) {
            run = is(x, y, kSelectedRow) || is(x, y, kSelectedRowScan) ? run + 1 : 0;
            best = std::max(best, run);
        }
        return best;
    }
};

// Places on the 1100 x 880 launcher: the header's Mods and Back buttons,
// PLAY, the features tab's install button and first check box (under the
// status line), the packages tab, its Remove button (no status line) and
// the confirmation's Remove; and an empty corner to park the mouse in.
const char kModsButton[] = "click:1037,47";
const char kBack[] = "click:1020,47";
const char kPlay[] = "click:970,818";
const char kInstall[] = "click:92,190";
const char kFirstCheckbox[] = "click:65,332";
const char kPackagesTab[] = "click:152,140";
const char kRemove[] = "click:422,290";
const char kConfirmRemove[] = "click:590,470";
const char kPark[] = "click:1090,870";

class LauncherModsRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("talvex_modsrun_");
        exe_ = launcher_copy_program(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_modhost", dir_);
        ASSERT_FALSE(exe_.empty());
        mkdir((dir_ + "/bin").c_str(), 0755);
        write_file(dir_ + "/bin/zenity",
                   "#!/bin/sh\nd=$(dirname \"$0\")\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/argv\"; done\n"
                   "echo -- >> \"$d/argv\"\nn=$(cat \"$d/n\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/n\"\n"
                   "a=$(sed -n \"${n}p\" \"$d/answers\" 2>/dev/null)\n[ -n \"$a\" ] || exit 1\necho \"$a\"\n");
        chmod((dir_ + "/bin/zenity").c_str(), 0755);
        rom_ = dir_ + "/guest.sfc";
        write_file(rom_, read_file(std::string(TALVEX_GUEST_DIR) + "/mod_apu_port.sfc"));
        std::string digest, error;
        ASSERT_TRUE(file_sha256_hex(rom_, digest, error)) << error;
        target_ = "TALVEX_TEST_MOD_TARGET=quorvane-usa " + digest;
        std::string manifest = "format_version = 1\nid = \"demo.pkg\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
                               "[[target]]\ngame_id = \"quorvane-usa\"\nrom_sha256 = \"" + digest + "\"\n"
                               "[[feature]]\nid = \"hud\"\nname = \"HUD\"\n";
        write_bytes(dir_ + "/demo.snesmod", zip_build({{"manifest.toml", manifest}}));
        write_bytes(dir_ + "/demo.SNESMOD", zip_build({{"manifest.toml", manifest}}));
    }
    void TearDown() override { remove_tree(dir_); }

    std::string launch(const std::string &script, const std::string &answers, std::vector<std::string> env = {}) {
        write_file(dir_ + "/bin/answers", answers);
        remove_tree(dir_ + "/bin/n");
        std::vector<std::string> args = {"--launcher", "--config", dir_ + "/config.ini", rom_};
        env.push_back(target_);
        env.push_back("PATH=" + dir_ + "/bin:/usr/bin:/bin");
        env.push_back("DISPLAY=:97");
        env.push_back("HOME=" + dir_);
        SpawnRequest request = launcher_run_request(exe_, dir_, script, std::move(env), std::move(args));
        spawn_and_wait(request);
        return read_file(request.err_path);
    }
    std::vector<std::string> mods_tree() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir_ + "/mods", ec); !ec && it != fs::end(it);
             it.increment(ec))
            names.push_back(it->path().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string shot(const std::string &name) const { return ";wait:3;" + std::string(kPark) + ";wait:2;shot:" + dir_ + "/" + name; }

    std::string dir_, exe_, rom_, target_;
};

TEST_F(LauncherModsRun, InstallSwitchOnPlayAndKeepTheFolder) {
    std::string script = std::string("wait:3;") + kModsButton + shot("empty.png") + ";" + kInstall + shot("installed.png") +
                         ";" + kFirstCheckbox + shot("ticked.png") + ";" + kBack + ";wait:3;" + kPlay + ";wait:3";
    std::string err = launch(script, dir_ + "/demo.snesmod\n", {"TALVEX_RUN_FRAMES=10"});
    std::string argv = read_file(dir_ + "/bin/argv");
    EXPECT_TRUE(has(argv, "--title=Install Mod Package\n")) << argv << err;
    EXPECT_TRUE(has(argv, "*.[sS][nN][eE][sS][mM][oO][dD]")) << argv;  // in either case
    EXPECT_TRUE(fs::is_directory(dir_ + "/mods/preloaded/packages/demo.pkg/1.0.0")) << err;
    EXPECT_TRUE(has(read_file(dir_ + "/mods/preloaded/state.toml"),
                    "[[feature]]\npackage_id = \"demo.pkg\"\nid = \"hud\"\nenabled = true\n"))
        << read_file(dir_ + "/mods/preloaded/state.toml") << err;
    EXPECT_TRUE(has(err, " after 10 frames")) << err;

    // The empty list is a 330-wide box (borders at x 24 and 353) with no
    // row; after the install one selected row of 44 whose highlight also
    // covers the item spacing (4 above and below), and the status line in
    // the warn colour; then the check mark.
    Picture empty = load_png(dir_ + "/empty.png"), installed = load_png(dir_ + "/installed.png"),
         ticked = load_png(dir_ + "/ticked.png");
    ASSERT_EQ(empty.width, 1100) << err;
    EXPECT_EQ(empty.row_run(200, 220, 760), 0);
    EXPECT_EQ(empty.at(24, 500).b, empty.at(353, 500).b);
    EXPECT_LT(empty.at(200, 500).b + 20, empty.at(353, 500).b);
    EXPECT_EQ(empty.warn_pixels(20, 212, 600, 240), 0);
    EXPECT_EQ(installed.row_run(200, 220, 760), 44 + 8);
    EXPECT_GT(installed.warn_pixels(20, 212, 600, 240), 100);
    EXPECT_EQ(installed.count(kAccent, 48, 316, 82, 350), 0);
    EXPECT_GT(ticked.count(kAccent, 48, 316, 82, 350), 20);

    // The next run shows the feature on; removing the package in use is
    // refused and its folder stays.
    err = launch(std::string("wait:3;") + kModsButton + shot("again.png") + ";" + kPackagesTab + ";wait:2;" + kRemove +
                     ";wait:3;" + kConfirmRemove + shot("refused.png") + ";quit",
                 "");
    EXPECT_TRUE(fs::is_directory(dir_ + "/mods/preloaded/packages/demo.pkg/1.0.0")) << err;
    Picture again = load_png(dir_ + "/again.png"), refused = load_png(dir_ + "/refused.png");
    ASSERT_EQ(again.width, 1100) << err;
    EXPECT_GT(again.count(kAccent, 48, 290, 82, 324), 20);
    EXPECT_GT(refused.warn_pixels(480, 176, 1080, 204), 100) << "the refusal is shown beside the search";

    // An archive with the extension in capitals is refused: nothing changes.
    std::vector<std::string> before = mods_tree();
    err = launch(std::string("wait:3;") + kModsButton + ";wait:2;" + kInstall + shot("caps.png") + ";quit",
                 dir_ + "/demo.SNESMOD\n");
    EXPECT_EQ(mods_tree(), before) << err;
}

}  // namespace
