// Texts that a player or a file supplied are drawn with their emoji, end to
// end: the test host (the mod host for the mods page) with its glyph probe
// (TALVEX_TEST_TEXT_GLYPHS) reports each text drawn with a character above
// U+FFFF, which ImGui shows as '?', and each one drawn with colour-glyph
// codes. Each case plants such a text where the launcher draws it: a
// controller renamed on the controller page and shown again on the
// dashboard after a restart, a ROM file name at three scales, the built-in
// browser's listing, lobby and member names, and a mod package's texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "mods/mod_files.h"
#include "support/netplay_run_fixture.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const std::string kSmiley = "\xF0\x9F\x98\x80", kJapan = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5",
                  kGamepad = "\xF0\x9F\x8E\xAE", kNote = "\xF0\x9F\x8E\xB5",
                  kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

// The probe's lines of one kind.
std::string probe_lines(const std::string &err, const std::string &tag) {
    std::string lines;
    for (size_t at = err.find(tag); at != std::string::npos; at = err.find(tag, at + 1))
        lines += err.substr(at, err.find('\n', at) + 1 - at);
    return lines;
}

// Whether a text drawn with glyph codes shows `before`, one or more glyph
// codes (U+E000 to U+F8FF), then `after`.
bool drawn_with_glyphs(const std::string &err, const std::string &before, const std::string &after) {
    const std::string lines = probe_lines(err, "[text-emoji] ");
    for (size_t at = lines.find(before); at != std::string::npos; at = lines.find(before, at + 1)) {
        size_t next = at + before.size(), glyphs = 0;
        while (next + 3 <= lines.size() && ((unsigned char)lines[next] == 0xEE ||
                                            ((unsigned char)lines[next] == 0xEF && (unsigned char)lines[next + 1] <= 0xA3))) {
            next += 3;
            glyphs++;
        }
        if (glyphs && lines.compare(next, after.size(), after) == 0) return true;
    }
    return false;
}

struct Drawn {
    std::string before, after;
};

// One launcher start of a case: its script, extra environment and the
// texts it must draw with glyphs.
struct Start {
    std::string script;
    std::vector<std::string> env;
    std::vector<Drawn> drawn;
};

struct Case {
    std::string what;
    std::string program;                // test_host() when empty
    std::string scenario;               // fake lobby provider's, may be empty
    std::vector<std::string> args;      // --launcher when empty
    std::vector<Start> starts;          // in order, in one folder
    void (*plant)(const std::string &dir, Case &c) = nullptr;
};

const std::string kControllerName = "Virtual Controller " + kSmiley + kJapan + "x";
const std::string kRomName = "Quorvane " + kSmiley + " \xC3\x89" "dition sp\xC3\xA9" "ciale " + kJapan +
                             " \xE2\x80\x93 " + kFamily + " (Fr) " + kGamepad + ".sfc";

void plant_controller(const std::string &dir, Case &) {
    write_file(dir + "/config.ini", "[Controller]\nSourceP1 = 2\nGuidP1 = G\n");
}

void plant_rom(const std::string &dir, Case &) {
    const std::string rom = dir + "/" + kRomName;
    write_file(rom, read_file(std::string(TALVEX_GUEST_DIR) + "/host_frame_counter.sfc"));
    write_file(dir + "/rom.cfg", rom + "\n");
}

// HOME holds "roms 🎮" with one game in it; PATH has no desktop picker.
void plant_home(const std::string &dir, Case &c) {
    mkdir((dir + "/home").c_str(), 0755);
    mkdir((dir + "/home/roms " + kGamepad).c_str(), 0755);
    write_file(dir + "/home/roms " + kGamepad + "/Quorvane " + kSmiley + ".sfc",
               read_file(std::string(TALVEX_GUEST_DIR) + "/host_frame_counter.sfc"));
    for (Start &s : c.starts) s.env.push_back("HOME=" + dir + "/home");
}

// A package for the guest ROM in the mods folder, with emoji in its name,
// description and feature.
void plant_mod(const std::string &dir, Case &c) {
    const std::string rom = dir + "/guest.sfc";
    write_file(rom, read_file(std::string(TALVEX_GUEST_DIR) + "/mod_apu_port.sfc"));
    std::string digest, error;
    ASSERT_TRUE(file_sha256_hex(rom, digest, error)) << error;
    const std::string package = dir + "/mods/preloaded/packages/demo.pkg/1.0.0";
    for (const char *part : {"/mods", "/mods/preloaded", "/mods/preloaded/packages",
                                    "/mods/preloaded/packages/demo.pkg"})
        mkdir((dir + part).c_str(), 0755);
    mkdir(package.c_str(), 0755);
    write_file(package + "/manifest.toml",
               "format_version = 1\nid = \"demo.pkg\"\nversion = \"1.0.0\"\nname = \"Demo " + kGamepad +
                   " pack\"\ndescription = \"Plays " + kNote + " louder\"\n[[target]]\ngame_id = \"quorvane-usa\"\n"
                   "rom_sha256 = \"" + digest + "\"\n[[feature]]\nid = \"hud\"\nname = \"HUD " + kSmiley +
                   " view\"\n");
    c.args = {"--launcher", "--config", dir + "/config.ini", rom};
    for (Start &s : c.starts) s.env.push_back("TALVEX_TEST_MOD_TARGET=quorvane-usa " + digest);
}

class LauncherTextGlyphsRun : public NetplayRunFixture {};

// A text from outside is drawn with a colour glyph for each emoji, never
// with a character that ImGui cannot hold.
TEST_F(LauncherTextGlyphsRun, OutsideTextsAreDrawnWithTheirGlyphs) {
    const Drawn controller{"Virtual Controller ", "x"}, rom{"(Fr) ", ".sfc"};
    std::vector<Case> cases = {
        {"a controller renamed, then after a restart", "", "", {},
         {{"view:controller;wait:3;click:532,198;wait:3;click:549,444;wait:1;text:" + kControllerName +
               ";wait:1;key:return;wait:4;quit",
           {}, {controller}},
          {"view:dashboard;wait:4;quit", {}, {controller}}},
         plant_controller},
        {"a ROM file name", "", "", {}, {{"view:dashboard;wait:4;quit", {}, {rom}}}, plant_rom},
        {"a ROM file name at scale 1.5", "", "", {},
         {{"view:dashboard;wait:4;quit", {"QZL_FORCE_SCALE=1.5", "QZL_FORCE_USABLE_BOUNDS=4000x3000"}, {rom}}},
         plant_rom},
        {"a ROM file name at scale 2", "", "", {},
         {{"view:dashboard;wait:4;quit", {"QZL_FORCE_SCALE=2", "QZL_FORCE_USABLE_BOUNDS=4000x3000"}, {rom}}},
         plant_rom},
        {"the built-in browser's listing", "", "", {},
         {{"wait:2;click:222,609;wait:3;shot:b.png;click:240,329;wait:3;shot:c.png;quit", {},
           {{"[Folder] roms ", ""}, {"Quorvane ", ".sfc"}}}},
         plant_home},
        {"lobby names", "",
         "default_name=Ann " + kSmiley + "\nconnect=0\nlobby=1|Friday " + kGamepad + " racers|1|2|0|40|0|US|1|2|0|0\n",
         {},
         {{"view:netplay;wait:8;quit", {}, {{"Friday ", " racers"}}}}},
        {"member names", "",
         "default_name=Ann\nin_lobby=1\nis_host=1\nroom_max_players=2\nroom_member=Ann|0|-1|1|1|1|0\n"
         "room_member=Cy " + kJapan + "|1|40|0|0|1|0\n",
         {},
         {{"view:lobby;wait:8;quit", {}, {{"Cy ", ""}}}}},
        {"a mod package", std::string(TALVEX_BINARY_DIR) + "/tests/talvex_modhost", "", {},
         {{"wait:3;click:1037,47;wait:3;click:152,140;wait:3;quit", {},
           {{"HUD ", " view"}, {"Demo ", " pack"}, {"Plays ", " louder"}}}},
         plant_mod},
    };
    std::vector<std::string> dirs, exes;
    for (Case &c : cases) {
        dirs.push_back(make_temp_dir("talvex_glyphs_"));
        exes.push_back(copy_program(c.program.empty() ? test_host() : c.program, dirs.back()));
        ASSERT_FALSE(exes.back().empty());
        if (c.plant) c.plant(dirs.back(), c);
        if (c.args.empty()) c.args = {"--launcher"};
    }
    // Every case at once, each in its own folder; a case's starts in turn.
    std::vector<std::vector<NetplayRunResult>> results(cases.size());
    std::vector<std::thread> runs;
    for (size_t i = 0; i < cases.size(); i++)
        runs.emplace_back([&, i] {
            for (const Start &s : cases[i].starts) {
                std::vector<std::string> env = s.env;
                env.push_back("TALVEX_TEST_TEXT_GLYPHS=1");
                results[i].push_back(launch_in(dirs[i], exes[i], s.script, cases[i].scenario, env, cases[i].args));
            }
        });
    for (std::thread &run : runs) run.join();
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        for (size_t k = 0; k < results[i].size(); k++) {
            const NetplayRunResult &r = results[i][k];
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(probe_lines(r.err, "[text-glyph] "), "") << "start " << k + 1 << " draws '?' for emoji";
            for (const Drawn &d : cases[i].starts[k].drawn)
                EXPECT_TRUE(drawn_with_glyphs(r.err, d.before, d.after))
                    << "start " << k + 1 << ": " << d.before << "<glyphs>" << d.after << "\n"
                    << probe_lines(r.err, "[text-");
        }
    }
    // The renamed controller's name was kept whole.
    EXPECT_TRUE(has(read_file(dirs[0] + "/config.ini"), "\nName = " + kControllerName + "\n"))
        << read_file(dirs[0] + "/config.ini");
    for (const std::string &dir : dirs) remove_tree(dir);
}

}  // namespace
