// The settings merge over a generated table: each row plants what a run read
// (its baseline), what it holds now and what config.ini holds at write time
// for one key, with or without a byte-order mark; the expected file is built
// from what the row plants, by the rule the merge keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/settings_merge.h"
#include "launcher/core/config_exchange.h"
#include "launcher/core/keybinds_file.h"

namespace {

struct Planted {
    const char *name;
    std::vector<std::string> volume_lines;  // the key's lines in [Sound], in order
};

std::string file_text(bool mark, const std::vector<std::string> &volume_lines) {
    std::string text = mark ? "\xEF\xBB\xBF" : "";
    text += "# mine\n[Sound]\nEnableAudio = 0\n";
    for (const std::string &line : volume_lines) text += line + "\n";
    text += "# after\n\n[KeyMap]\nPause = p\n";
    return text;
}

bool live(const std::string &line) { return line[0] != '#'; }

TEST(SettingsMerge, PutsInOnlyThisRunsChangeOverEveryPlantedFile) {
    const Planted files[] = {
        {"no line", {}},
        {"one live line", {"Volume = 100"}},
        {"another copy's value", {"Volume = 70"}},
        {"a comment above", {"# Volume = 30 is for nights", "Volume = 100"}},
        {"two live lines", {"Volume = 80", "Volume = 100"}},
        {"only a comment", {"#Volume = 30"}},
        {"a live line above a comment", {"Volume = 100", "#Volume = 30"}},
    };
    const char *const values[] = {nullptr, "100", "95"};  // nullptr: no row
    const SettingsFormat &format = config_ini_format();
    for (bool mark : {false, true})
        for (const Planted &file : files)
            for (const char *base : values)
                for (const char *mine : values) {
                    SCOPED_TRACE(std::string(file.name) + (mark ? ", marked" : "") + ", base " +
                                 (base ? base : "none") + ", mine " + (mine ? mine : "none"));
                    std::vector<SettingsRow> base_rows, mine_rows;
                    if (base) base_rows.push_back(config_ini_row("Sound", "Volume", base));
                    if (mine) mine_rows.push_back(config_ini_row("Sound", "Volume", mine));
                    std::vector<std::string> expected = file.volume_lines;
                    const bool changed = (base == nullptr) != (mine == nullptr) ||
                                         (base && mine && std::string(base) != mine);
                    if (changed && !mine) {
                        std::erase_if(expected, live);
                    } else if (changed) {
                        const std::string row = std::string("Volume = ") + mine;
                        int taken = -1, comment = -1;
                        for (int i = 0; i < (int)expected.size(); i++) {
                            if (live(expected[i])) taken = i;
                            else if (comment < 0) comment = i;
                        }
                        if (taken < 0) taken = comment;
                        if (taken >= 0) expected[taken] = row;
                        else expected.push_back(row);  // after the section's last filled line
                    }
                    std::string want = file_text(mark, expected);
                    if (changed && mine && file.volume_lines.empty()) {
                        want = file_text(mark, {});
                        want.replace(want.find("# after\n"), 8, "# after\nVolume = " + std::string(mine) + "\n");
                    }
                    EXPECT_EQ(settings_merge(format, file_text(mark, file.volume_lines), base_rows, mine_rows), want);
                }
}

// Rows of a section the file lacks go into a new section at the end; a
// missing file gets only that.
TEST(SettingsMerge, AddsMissingSectionsAtTheEnd) {
    const std::vector<SettingsRow> mine = {config_ini_row("Sound", "Volume", "95"),
                                           config_ini_row("Netplay", "PlayerName", "Ann")};
    EXPECT_EQ(settings_merge(config_ini_format(), "[Sound]\nVolume = 100\n", {}, mine),
              "[Sound]\nVolume = 95\n\n[Netplay]\nPlayerName = Ann\n");
    EXPECT_EQ(settings_merge(config_ini_format(), "", {}, mine), "[Sound]\nVolume = 95\n\n[Netplay]\nPlayerName = Ann\n");
}

// Lone CRs an editor left at a line's end go with its CRLF, those inside a
// line stay: a written file is left as it is by the next write.
TEST(SettingsMerge, ALineLosesEveryCRAtItsEnd) {
    const std::string file = "# mine\r\r\n[Sound]\r\r\r\nVolume = 100\r\n\r\r\nEnableAudio = 0 \r\r\n# a\rb\r\r";
    const std::string written = "# mine\n[Sound]\nVolume = 100\n\nEnableAudio = 0 \n# a\rb\n";
    const std::vector<SettingsRow> base = {config_ini_row("Sound", "Volume", "100")};
    EXPECT_EQ(settings_merge(config_ini_format(), file, base, base), written);
    EXPECT_EQ(settings_merge(config_ini_format(), written, base, base), written);
    std::string changed = written;
    changed.replace(changed.find("100"), 3, "95");
    EXPECT_EQ(settings_merge(config_ini_format(), file, base, {config_ini_row("Sound", "Volume", "95")}), changed);
}

// keybinds.ini keeps its line ends: a changed line keeps its own, an added
// one ends as the file's first line does, and a byte-order mark stays.
TEST(SettingsMerge, AKeyFileKeepsItsLineEnds) {
    const SettingsFormat &format = keybinds_settings_format();
    const std::vector<SettingsRow> base = {keybinds_row(0, "a", "a = X"), keybinds_row(0, "b", "b = W")};
    const std::vector<SettingsRow> mine = {keybinds_row(0, "a", "a = Space"), keybinds_row(0, "b", "b = W"),
                                           keybinds_row(0, "x", "x = S")};
    EXPECT_EQ(settings_merge(format, "\xEF\xBB\xBF[player1]\r\na = X\r\nb = W\r\n", base, mine),
              "\xEF\xBB\xBF[player1]\r\na = Space\r\nb = W\r\nx = S\r\n");
    EXPECT_EQ(settings_merge(format, "[player1]\na = X\r\nb = W\n", base, mine), "[player1]\na = Space\r\nb = W\nx = S\n");
    EXPECT_EQ(settings_merge(format, "[player1]\r\nb = W\r\n", base, base), "[player1]\r\nb = W\r\n");
}

}  // namespace
