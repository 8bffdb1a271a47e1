// The dashboard and the controller page end to end: the setup build or the
// test host started with --launcher in a fresh folder whose rom.cfg names a
// LoROM the test writes, under SDL's offscreen driver, driven by the
// launcher's debug script; the checks read the shots' theme colours and the
// binding files the clicks and keys wrote. Rows y % 3 == 0 carry the
// backdrop's scan lines and are skipped.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/test_files.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct Rgb {
    int r, g, b;
};
const Rgb kBorder{43, 53, 80}, kBorderScan{35, 43, 66}, kAccent{154, 92, 255}, kOk{70, 227, 155},
    kWarn{245, 178, 60}, kButton{27, 35, 53};
// The outline of the launcher's stand-in cover (assets/img/boxart.tga).
const Rgb kCoverEdge{160, 124, 240};

// A rectangle of a shot, right and bottom edges excluded.
struct Area {
    int x0, y0, x1, y1;
    bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Every third row carries the backdrop's scan line; colour checks use the
// row below such a row.
int plain_row(int y) { return y % 3 ? y : y + 1; }

struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool is(int x, int y, Rgb c, int tolerance = 3) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        const unsigned char *p = &rgb[((size_t)y * width + x) * 3];
        return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
    }
    // The first border row at x = 200 below the accent rule (y 105 on); on
    // a scan-line row the border shows darkened by the line's 18 % black.
    bool border_at(int x, int y) const { return is(x, y, y % 3 ? kBorder : kBorderScan); }
    int top() const {
        for (int y = 105; y < height; y++)
            if (border_at(200, y)) return y;
        return -1;
    }
    // The border columns of row y (the next row when y is a scan-line row),
    // inside the launcher window's own one-pixel frame. Rows closer than 14
    // (the child rounding) to a card's top still cross its rounded corner.
    std::vector<int> border_columns(int y) const {
        std::vector<int> xs;
        y = plain_row(y);
        for (int x = 1; x + 1 < width; x++)
            if (is(x, y, kBorder) && (xs.empty() || x > xs.back() + 3)) xs.push_back(x);
        return xs;
    }
    size_t count(Rgb c, int x0, int y0, int x1, int y1, int tolerance = 0) const {
        size_t n = 0;
        for (int y = y0; y < y1 && y < height; y++)
            if (y % 3)
                for (int x = x0; x < x1 && x < width; x++) n += is(x, y, c, tolerance);
        return n;
    }
    // The pixels that differ from another shot of the same size, inside
    // `within` and outside the `except` areas.
    size_t differing(const Shot &other, std::initializer_list<Area> except = {},
                     Area within = {0, 0, INT_MAX, INT_MAX}) const {
        size_t n = 0;
        for (int y = 0; y < height && y < other.height; y++)
            for (int x = 0; x < width && x < other.width; x++) {
                bool skipped = !within.holds(x, y);
                for (const Area &a : except) skipped = skipped || a.holds(x, y);
                size_t at = ((size_t)y * width + x) * 3;
                n += !skipped && std::memcmp(&rgb[at], &other.rgb[at], 3) != 0;
            }
        return n;
    }
    int longest_run(Rgb c, int x0, int x1) const {
        int best = 0;
        for (int y = 0; y < height; y++) {
            int run = 0;
            for (int x = x0; x < x1 && x < width; x++) {
                run = is(x, y, c) ? run + 1 : 0;
                best = std::max(best, run);
            }
        }
        return best;
    }
};

Shot load_png(const std::string &path) {
    Shot s;
    int channels = 0;
    unsigned char *data = stbi_load(path.c_str(), &s.width, &s.height, &channels, 3);
    if (data) s.rgb.assign(data, data + (size_t)s.width * s.height * 3);
    stbi_image_free(data);
    return s;
}

void expect_columns_near(const std::vector<int> &have, const std::vector<int> &want) {
    ASSERT_EQ(have.size(), want.size()) << ::testing::PrintToString(have);
    for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(have[i], want[i], 3) << ::testing::PrintToString(have);
}

// The keybinds.ini value of one key in one section, or "".
std::string key_value(const std::string &text, const std::string &section, const std::string &key) {
    size_t at = text.find("[" + section + "]\n");
    if (at == std::string::npos) return "";
    size_t end = text.find("\n[", at + 1);
    std::string body = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t line = body.find("\n" + key + " ");
    if (line == std::string::npos) return "";
    size_t eq = body.find("= ", line), stop = body.find('\n', line + 1);
    return body.substr(eq + 2, stop - eq - 2);
}

// A 64 KiB LoROM whose program loops at its reset vector, with a valid
// header and checksum; no digests are known for it, so the launcher reads it
// as "ROM not verified".
std::string lorom_image() {
    std::string rom(0x10000, '\0');
    rom[0] = (char)0x80;  // $00:8000: BRA -2
    rom[1] = (char)0xFE;
    const char title[] = "TALVEX PAGES TEST    ";
    rom.replace(0x7FC0, 21, title, 21);
    rom[0x7FD5] = 0x20;  // LoROM
    rom[0x7FD7] = 0x06;  // 64 KiB
    rom[0x7FD9] = 0x01;  // North America
    rom[0x7FDC] = rom[0x7FDD] = (char)0xFF;  // complement, before the sum
    rom[0x7FFC] = 0x00;                      // reset vector $8000
    rom[0x7FFD] = (char)0x80;
    unsigned sum = 0;
    for (unsigned char c : rom) sum += c;
    sum &= 0xFFFF;
    unsigned complement = sum ^ 0xFFFF;
    rom[0x7FDC] = (char)(complement & 0xFF);
    rom[0x7FDD] = (char)(complement >> 8);
    rom[0x7FDE] = (char)(sum & 0xFF);
    rom[0x7FDF] = (char)(sum >> 8);
    return rom;
}

class LauncherPagesRun : public ::testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir("talvex_pagesrun_"); }
    void TearDown() override { remove_tree(dir_); }

    // The program goes into the test folder, or into a folder of that name
    // inside it, with the ROM that rom.cfg remembers.
    void use(const std::string &program, const std::string &folder = "", const std::string &rom = "game.sfc") {
        base_ = folder.empty() ? dir_ : dir_ + "/" + folder;
        mkdir(base_.c_str(), 0755);
        exe_ = base_ + "/" + program.substr(program.rfind('/') + 1);
        ASSERT_TRUE(copy_executable(program, exe_));
        ASSERT_EQ(symlink((std::string(TALVEX_BINARY_DIR) + "/assets").c_str(), (base_ + "/assets").c_str()), 0);
        mkdir((base_ + "/empty").c_str(), 0755);
        write_file(base_ + "/" + rom, lorom_image());
        write_file(base_ + "/rom.cfg", base_ + "/" + rom + "\n");
    }

    std::string launch(const std::string &script, std::vector<std::string> env = {},
                       std::vector<std::string> args = {"--launcher"}) {
        SpawnRequest request;
        request.exe = exe_;
        request.args = std::move(args);
        env.push_back("PATH=" + base_ + "/empty");
        env.push_back("QZL_FORCE_USABLE_BOUNDS=1920x1080");
        env.push_back("QZL_SCRIPT=" + script);
        request.env = std::move(env);
        request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
        request.cwd = base_;
        request.out_path = base_ + "/.out";
        request.err_path = base_ + "/.err";
        request.timeout_seconds = 240;
        spawn_and_wait(request);
        return read_file(request.err_path);
    }

    void write_config(const std::string &controller) {
        write_file(base_ + "/config.ini", "[Controller]\n" + controller);
    }

    std::string keys() const { return read_file(base_ + "/keybinds.ini"); }

    // Runs the script with the test host's virtual pad (TALVEX_TEST_PAD is
    // "1" or "hold") and returns its shots a.png, b.png and so on, in order;
    // none when the pad or a shot is missing.
    std::vector<Shot> run_with_pad(const std::string &script, int count, const std::string &mode = "1") {
        std::string err = launch(script, {"TALVEX_TEST_PAD=" + mode});
        if (has(err, "[test-pad]")) {
            ADD_FAILURE() << err;
            return {};
        }
        std::vector<Shot> all;
        for (int i = 0; i < count; i++) {
            all.push_back(load_png(base_ + "/" + std::string(1, (char)('a' + i)) + ".png"));
            if (all.back().width != 1100) {
                ADD_FAILURE() << "shot " << i << " is missing\n" << err;
                return {};
            }
        }
        return all;
    }

    std::string dir_, base_, exe_;
};

const std::string kSetupBuild = std::string(TALVEX_BINARY_DIR) + "/talvex";
const std::string kTestHost = std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost";

TEST_F(LauncherPagesRun, DashboardColumnsAndTheControllersCard) {
    use(kSetupBuild);
    std::string err = launch("view:dashboard;wait:3;shot:d.png;size:819x880;wait:3;shot:n.png;size:1100x420;wait:3;"
                             "shot:s.png;quit");
    Shot d = load_png(dir_ + "/d.png"), n = load_png(dir_ + "/n.png"), s = load_png(dir_ + "/s.png");
    ASSERT_EQ(d.width, 1100) << err;
    int t = d.top();
    ASSERT_GT(t, 0);
    expect_columns_near(d.border_columns(t + 14), {24, 423, 440, 1075});
    // The single column is taller than the body, whose scroll bar (grab in
    // the border colour) takes the right 14 units.
    std::vector<int> narrow = n.border_columns(n.top() + 14);
    ASSERT_GE(narrow.size(), 2u);
    expect_columns_near({narrow[0], narrow[1]}, {24, 780});
    // The stand-in cover stands where no box art is found, and a window too
    // short for a cover shows none.
    EXPECT_GE(d.count(kCoverEdge, 0, t, 424, d.height, 8), 300u);
    EXPECT_EQ(s.count(kCoverEdge, 0, s.top(), 424, s.height, 8), 0u);
    EXPECT_GT(d.count(kOk, 441, t, 1100, 780, 2), 0u);  // "connected"
    // The remembered ROM is chosen ("ROM not verified"), so PLAY is enabled:
    // its gradient starts in the accent colour under its top edge.
    EXPECT_GT(d.count(kAccent, 870, 795, 1070, 800, 6), 100u);

    write_config("SourceP1 = 0\n");
    unlink((dir_ + "/launcher-window.ini").c_str());  // back to the default size
    launch("view:dashboard;wait:3;shot:d.png;quit");
    d = load_png(dir_ + "/d.png");
    ASSERT_EQ(d.height, 880);
    EXPECT_EQ(d.count(kOk, 441, d.top(), 1100, 780, 2), 0u);
}

TEST_F(LauncherPagesRun, ConfigureThenRebindAKey) {
    use(kSetupBuild);
    write_config("SourceP1 = 1\n");
    launch("view:dashboard;wait:3;shot:d.png;quit");
    Shot d = load_png(dir_ + "/d.png");
    int t = d.top();
    ASSERT_GT(t, 0);
    // "Configure" sits left in the slot panel's last row.
    std::string script = "wait:3;click:608," + std::to_string(t + 219) +
                         ";wait:3;shot:c.png;click:451,366;wait:2;shot:k.png;key:q;wait:2;quit";
    std::string err = launch(script);
    Shot c = load_png(dir_ + "/c.png"), k = load_png(dir_ + "/k.png");
    ASSERT_EQ(c.width, 1100) << err;
    // The controller page has no setup line above its boxes, so its top is
    // its own.
    expect_columns_near(c.border_columns(c.top() + 14), {24, 1075});
    // Column x = 42 (past the boxes' 14-unit corner rounding, left of their
    // content) crosses the top and bottom edges of every box.
    auto edges = [](const Shot &shot) {
        int n = 0;
        for (int y = shot.top(); y < 780; y++) n += shot.border_at(42, y) && !shot.border_at(42, y - 1);
        return n;
    };
    EXPECT_EQ(edges(d), 2);
    EXPECT_GE(edges(c), 4);
    EXPECT_GE(k.longest_run(kAccent, 330, 560), 140);
    EXPECT_LT(c.longest_run(kAccent, 330, 560), 140);
    EXPECT_EQ(key_value(keys(), "player1", "a"), "Q") << keys();
}

TEST_F(LauncherPagesRun, AutoMapAllWalksTheLayoutAndEscapeStopsIt) {
    use(kSetupBuild);
    write_config("SourceP1 = 1\n");
    std::string script = "view:controller;wait:3;click:107,532;wait:2";
    const char *const kKeys[12] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "F1", "F2"};
    for (const char *key : kKeys) script += std::string(";key:") + key + ";wait:1";
    launch(script + ";wait:2;quit");
    std::string text = keys();
    const char *const kOrder[12] = {"up", "a", "l", "down", "b", "r", "left", "x", "start", "right", "y", "select"};
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(kOrder[i]);
        EXPECT_EQ(key_value(text, "player1", kOrder[i]), kKeys[i]) << text;
    }
    // Escape after three keys stops the run: the fourth action keeps its key.
    remove_tree(dir_ + "/keybinds.ini");
    launch("view:controller;wait:3;click:107,532;wait:2;key:1;wait:1;key:2;wait:1;key:3;wait:1;key:escape;wait:2;"
           "key:4;wait:2;quit");
    text = keys();
    EXPECT_EQ(key_value(text, "player1", "l"), "3") << text;
    EXPECT_EQ(key_value(text, "player1", "down"), "Down") << text;
}

// Player 2 on the keyboard with player 1's keys: the controller page says
// so in one note for all twelve keys, under Auto Map All and Reset to
// Defaults, which stay where they are without a note; with player 2 on a
// gamepad there is no note.
TEST_F(LauncherPagesRun, KeysBothPlayersShareAreOneNoteUnderTheButtons) {
    use(kTestHost);
    struct Case {
        const char *sources;
        bool note;
    } cases[] = {{"SourceP1 = 1\nSourceP2 = 1\n", true}, {"SourceP1 = 1\nSourceP2 = 2\n", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sources);
        write_config(c.sources);
        std::string err = launch("view:controller;wait:3;shot:a.png;quit");
        Shot a = load_png(dir_ + "/a.png");
        ASSERT_EQ(a.width, 1100) << err;
        // The rows that hold warning text under the grid's first row.
        int first = -1, last = -1;
        for (int y = 300; y < a.height; y++) {
            if (!(y % 3) || !a.count(kWarn, 30, y, 1070, y + 1, 8)) continue;
            if (first < 0) first = y;
            last = y;
        }
        EXPECT_EQ(first >= 0, c.note) << err;
        // Auto Map All stays where a click reaches it without notes, and
        // the note, one or two lines of text, comes after it.
        EXPECT_TRUE(a.is(107, plain_row(532), kButton, 6));
        if (c.note) {
            EXPECT_GT(first, 540);
            EXPECT_LT(last - first, 50);
        }
    }
}

// The config.ini section of one saved controller profile, or "".
std::string profile_section(const std::string &config, const std::string &guid) {
    size_t at = config.find("[Controller." + guid + "]\n");
    if (at == std::string::npos) return "";
    size_t end = config.find("\n[", at + 1);
    return config.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(LauncherPagesRun, SnesProfileSaveRenameAndDelete) {
    use(kSetupBuild);
    write_config("SourceP1 = 2\nGuidP1 = G\n");
    // "Save Profile", then "Rename" with "Pad A" typed into its field.
    std::string err = launch("view:controller;wait:3;click:418,198;wait:2;click:532,198;wait:3;click:549,444;wait:1;"
                             "text:Pad A;wait:1;key:return;wait:2;quit");
    std::string saved = profile_section(read_file(dir_ + "/config.ini"), "G");
    EXPECT_TRUE(has(saved, "\nControls = DpadUp, ")) << saved << err;
    EXPECT_TRUE(has(saved, "\nName = Pad A\n")) << saved;
    EXPECT_TRUE(has(saved, "\nNameCustom = 1\n")) << saved;
    launch("view:controller;wait:3;click:986,198;wait:2;quit");  // "Delete Profile"
    std::string forgotten = profile_section(read_file(dir_ + "/config.ini"), "G");
    EXPECT_TRUE(has(forgotten, "\nNameCustom = 0\n")) << forgotten;
    EXPECT_FALSE(has(forgotten, "Pad A")) << forgotten;
}

TEST_F(LauncherPagesRun, SecondPlayerTabAndItsBindings) {
    use(kTestHost);
    write_config("SourceP1 = 1\nSourceP2 = 1\n");
    std::string err = launch("view:dashboard;wait:3;shot:d.png;quit", {"TALVEX_TEST_PLAYERS=2"}, {"--launcher"});
    Shot d = load_png(dir_ + "/d.png");
    int t = d.top();
    ASSERT_GT(t, 0) << err;
    int tabs = plain_row(t + 15);
    EXPECT_TRUE(d.is(446, tabs, kAccent, 6));
    EXPECT_TRUE(d.is(570, tabs, kButton, 6));
    std::string before = keys();
    // The second tab, then "Configure" in its slot panel (below the tab row).
    launch("view:dashboard;wait:3;click:624," + std::to_string(t + 15) + ";wait:3;shot:d.png;click:608," +
               std::to_string(t + 265) + ";wait:3;click:451,366;wait:2;key:w;wait:2;quit",
           {"TALVEX_TEST_PLAYERS=2"}, {"--launcher"});
    d = load_png(dir_ + "/d.png");
    EXPECT_TRUE(d.is(446, tabs, kButton, 6));
    EXPECT_TRUE(d.is(570, tabs, kAccent, 6));
    std::string after = keys();
    EXPECT_EQ(key_value(after, "player2", "a"), "W") << after;
    EXPECT_EQ(key_value(after, "player1", "a"), key_value(before, "player1", "a"));
}

// Kanji that no launcher text holds are missing from the start-up atlas; a
// folder and a remembered ROM named with them still show their own glyphs
// (in the setup build's no-project-tree line and the game card's File row),
// not the replacement glyph U+FFFD that a missing character draws.
TEST_F(LauncherPagesRun, KanjiOfFolderAndFileNamesAreDrawn) {
    auto dashboard = [&](const std::string &folder, const std::string &rom) {
        use(kSetupBuild, folder, rom);
        std::string err = launch("view:dashboard;wait:3;shot:d.png;quit");
        Shot shot = load_png(base_ + "/d.png");
        EXPECT_EQ(shot.width, 1100) << err;
        return shot;
    };
    // U+6F22 U+5B57 and U+98A8 U+6797, against U+FFFD U+FFFD.
    Shot kanji = dashboard("\xE6\xBC\xA2\xE5\xAD\x97", "\xE9\xA2\xA8\xE6\x9E\x97.sfc");
    Shot fallback = dashboard("\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD.sfc");
    ASSERT_EQ(kanji.width, fallback.width);
    ASSERT_EQ(kanji.height, fallback.height);
    int t = kanji.top();
    ASSERT_GT(t, 0);
    EXPECT_GT(kanji.differing(fallback, {}, {0, 0, kanji.width, t}), 100u) << "the no-project-tree line";
    EXPECT_GT(kanji.differing(fallback, {}, {0, t, 424, kanji.height}), 100u) << "the game card's File row";
}

// A press of one button of the test host's virtual pad, as a debug-script
// command.
std::string pad_press(SDL_GameControllerButton button) { return "padbutton:" + std::to_string(button); }

// ImGui's back end reads the first pad's buttons for its navigation by
// itself. With a virtual pad whose buttons follow the script's presses, D-pad
// Up moves the focus on the controller page; while a key capture waits, the
// same press and an A press (which would press the focused control) leave
// the page exactly as it was.
TEST_F(LauncherPagesRun, PadPressesDuringACaptureNeitherMoveNorPress) {
    use(kTestHost);
    write_config("SourceP1 = 1\n");
    const std::string up = pad_press(SDL_CONTROLLER_BUTTON_DPAD_UP), a = pad_press(SDL_CONTROLLER_BUTTON_A);
    std::vector<Shot> s = run_with_pad("view:controller;wait:3;" + up + ";wait:3;shot:a.png;" + up +
                                           ";wait:3;shot:b.png;capbtn:0;wait:3;shot:c.png;" + up +
                                           ";wait:3;shot:d.png;" + a + ";wait:3;shot:e.png;key:escape;wait:2;quit",
                                       5);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_GT(s[0].differing(s[1]), 0u) << "D-pad Up moves the focus";
    EXPECT_GT(s[1].differing(s[2]), 0u) << "the capture shows";
    EXPECT_EQ(s[2].differing(s[3]), 0u) << "D-pad during the capture";
    EXPECT_EQ(s[2].differing(s[4]), 0u) << "A during the capture";
}

// A pad capture ends in the frame that brings its press, and a player's press
// lasts several frames: D-pad Down, held, binds the A action, whose binding
// was clicked, and leaves the focus where it was; once the pad is released,
// the next press navigates again. (In the hold mode each press of the
// script toggles its button.)
TEST_F(LauncherPagesRun, ThePressThatEndsAPadCaptureDoesNotNavigate) {
    use(kTestHost);
    write_config("SourceP1 = 2\n");
    const std::string up = pad_press(SDL_CONTROLLER_BUTTON_DPAD_UP), down = pad_press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    // D-pad Up first, so that navigation runs.
    std::vector<Shot> s = run_with_pad("view:controller;wait:3;" + up + ";wait:3;" + up +
                                           ";wait:3;click:451,366;wait:3;shot:a.png;" + down + ";wait:4;shot:b.png;" +
                                           down + ";wait:3;shot:c.png;" + down + ";wait:3;" + down +
                                           ";wait:3;shot:d.png;quit",
                                       4, "hold");
    ASSERT_EQ(s.size(), 4u);
    // The A action's binding, and below the grid the "Listening..." line,
    // which goes, and the note that D-pad Down now names two buttons, which
    // comes and moves the buttons under it down a row, with the bottom of
    // the box.
    const Area a_cell{368, 345, 536, 388}, listening{20, 500, 1080, 610};
    EXPECT_GT(s[0].differing(s[1]), 0u) << "the binding is recorded";
    EXPECT_EQ(s[0].differing(s[1], {a_cell, listening}), 0u) << "the held press that binds";
    EXPECT_EQ(s[1].differing(s[2]), 0u) << "letting go";
    EXPECT_GT(s[2].differing(s[3]), 0u) << "the next press";
    std::string config = read_file(base_ + "/config.ini");
    EXPECT_TRUE(has(config, "\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, DpadDown, A, ")) << config;
}

// "Auto Map All" for a pad player takes the pad's presses as bindings. The
// pad is still held in the frame that records a press, while the run waits
// for its release, and the back end would read the held button for its
// navigation: D-pad Up would also move the focus and A press the focused
// control. Between the shots only the grid's first row (Up, A and L, the
// run's first three actions) and what stands below the grid change (the
// progress line, and the note that the pad's A names two buttons while B
// still has it, which moves the buttons down a row), and the run asks for L
// after two presses.
TEST_F(LauncherPagesRun, PadPressesDuringAutoMapAllOnlyBind) {
    use(kTestHost);
    write_config("SourceP1 = 2\n");  // the virtual pad, the only one, becomes player 1's
    const std::string up = pad_press(SDL_CONTROLLER_BUTTON_DPAD_UP), a = pad_press(SDL_CONTROLLER_BUTTON_A);
    // "Auto Map All" stands below the grid; Escape stops the run at the end.
    std::vector<Shot> s = run_with_pad("view:controller;wait:3;shot:a.png;" + up +
                                           ";wait:3;shot:b.png;click:107,532;wait:3;shot:c.png;" + up +
                                           ";wait:3;shot:d.png;" + a + ";wait:3;shot:e.png;key:escape;wait:2;quit",
                                       5);
    ASSERT_EQ(s.size(), 5u);
    const Area first_row{110, 345, 795, 388}, below_grid{20, 500, 1080, 640}, l_cell{626, 349, 786, 383};
    EXPECT_GT(s[0].differing(s[1]), 0u) << "D-pad Up moves the focus while nothing waits";
    EXPECT_GT(s[1].differing(s[2]), 0u) << "the run starts";
    EXPECT_GT(s[2].differing(s[3]), 0u) << "D-pad Up is recorded";
    EXPECT_EQ(s[2].differing(s[3], {first_row, below_grid}), 0u) << "D-pad Up during the run";
    EXPECT_GT(s[3].differing(s[4]), 0u) << "A is recorded";
    EXPECT_EQ(s[3].differing(s[4], {first_row, below_grid}), 0u) << "A during the run";
    EXPECT_GT(s[4].count(kAccent, l_cell.x0, l_cell.y0, l_cell.x1, l_cell.y1, 6), 1000u) << "L waits next";
    // The SNES A action, seventh of the saved mapping, now answers the pad's A.
    std::string config = read_file(base_ + "/config.ini");
    EXPECT_TRUE(has(config, "\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, A, ")) << config;
}

}  // namespace
