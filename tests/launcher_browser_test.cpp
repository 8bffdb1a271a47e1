// The built-in file browser without a window: start folder, listing and
// sorting, name patterns, Up and Home, and the confirm rules of open, save
// and folder requests, answered through the request's completion.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "launcher/core/file_browser.h"
#include "support/test_files.h"

namespace {

// Drives the picker through its free functions and reads back its folder, entries, name, label and
// error text. Each test arms a request, navigates or sets a name, then confirms or finishes; the
// completion records what came back in answer_ and calls_. The picker's state lives outside the
// fixture, so a request still armed at the end of a test has to be finished before the fixture
// goes away.
class LauncherBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("talvex_browser_");
        mkdir((dir_ + "/sub").c_str(), 0755);
        mkdir((dir_ + "/Alpha").c_str(), 0755);
        write_file(dir_ + "/Game.sfc", "x");
        write_file(dir_ + "/b.SMC", "x");
        write_file(dir_ + "/notes.txt", "x");
        write_file(dir_ + "/archive.tar.gz", "x");
        symlink((dir_ + "/sub").c_str(), (dir_ + "/linked").c_str());
    }
    void TearDown() override {
        // The completion captures this fixture, so it must not stay armed once the fixture is
        // destroyed.
        if (browser_armed()) browser_finish(nullptr);
        remove_tree(dir_);
    }

    // Arms the browser with a request whose answer lands in answer_.
    void open(int kind, std::vector<std::string> patterns, const std::string &description = "") {
        FileDialogRequest r;
        r.kind = kind;
        r.patterns = std::move(patterns);
        r.description = description;
        r.start_folder = dir_;
        r.on_done = [this](const char *path) {
            calls_++;
            // A std::string can't be built from a null pointer, and the marker tells a null answer
            // from no answer yet.
            answer_ = path ? path : "(null)";
        };
        open_builtin_picker(nullptr, std::move(r));
    }

    std::vector<std::string> listed() {
        std::vector<std::string> names;
        for (const BrowserEntry &e : browser_entries()) names.push_back((e.is_folder ? "[Folder] " : "") + e.name);
        return names;
    }

    std::string dir_, answer_;
    int calls_ = 0;
};

TEST_F(LauncherBrowser, ListsFoldersFirstThenMatchingFilesByName) {
    open(FILE_DIALOG_OPEN, {"*.sfc", "*.smc"});
    EXPECT_EQ(browser_folder(), dir_);
    // Order ignores case: by byte value "Game.sfc" ('G' is 71) would come before "b.SMC" ('b' is
    // 98). The link to a directory counts as a folder, and patterns don't filter folders.
    EXPECT_EQ(listed(), (std::vector<std::string>{"[Folder] Alpha", "[Folder] linked", "[Folder] sub", "b.SMC",
                                                  "Game.sfc"}));
    browser_finish(nullptr);
    // The whole suffix is compared; folder requests list no files.
    open(FILE_DIALOG_OPEN, {"*.tar.gz"});
    EXPECT_EQ(listed().back(), "archive.tar.gz");
    browser_finish(nullptr);
    open(FILE_DIALOG_FOLDER, {"*.sfc"});
    EXPECT_EQ(listed(), (std::vector<std::string>{"[Folder] Alpha", "[Folder] linked", "[Folder] sub"}));
}

TEST_F(LauncherBrowser, NamePatterns) {
    // An empty list, "*" and "*.*" each accept any name, even one without a dot. A suffix must end
    // the name, so "game.sfc.zip" fails "*.sfc".
    struct Case {
        std::vector<std::string> patterns;
        const char *name;
        bool matches;
    } cases[] = {
        {{}, "anything", true},          {{"*"}, "x.bin", true},        {{"*.*"}, "noext", true},
        {{"*.SFC"}, "game.sfc", true},   {{"*.sfc"}, "game.sfc.zip", false}, {{"rom.cfg"}, "ROM.CFG", true},
        {{"rom.cfg"}, "rom.cfg.bak", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Matching uses the armed request's patterns, so each case arms its own.
        open(FILE_DIALOG_OPEN, c.patterns);
        EXPECT_EQ(browser_name_matches(c.name), c.matches);
        browser_finish(nullptr);
    }
}

TEST_F(LauncherBrowser, StartFolderAndNavigation) {
    // A start path naming a file shows its folder with the file named.
    FileDialogRequest r;
    r.start_folder = dir_ + "/Game.sfc";
    open_builtin_picker(nullptr, std::move(r));
    EXPECT_EQ(browser_folder(), dir_);
    EXPECT_EQ(browser_name(), dir_ + "/Game.sfc");
    EXPECT_STREQ(browser_confirm_label(), "Use selected file");
    browser_go_up();
    EXPECT_EQ(browser_name(), "");
    browser_show_folder("/");
    browser_go_up();
    EXPECT_EQ(browser_folder(), "/");
    // HOME is process-wide, so it is put back for later tests; the EXPECT checks in between don't
    // return early.
    std::string old_home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (dir_ + "/sub").c_str(), 1);
    browser_go_home();
    EXPECT_EQ(browser_folder(), dir_ + "/sub");
    EXPECT_EQ(browser_start_folder(nullptr, "/no/such/place"), dir_ + "/sub");
    setenv("HOME", old_home.c_str(), 1);
    browser_show_folder(dir_ + "/missing");
    EXPECT_TRUE(browser_entries().empty());
    EXPECT_EQ(browser_error(), "Unable to open this folder.");
}

TEST_F(LauncherBrowser, OpenJoinsATypedNameAndChecksType) {
    open(FILE_DIALOG_OPEN, {"*.nes"}, "NES ROM (.nes)");
    browser_set_name("Game.sfc");
    // Game.sfc exists, so it is the pattern that refuses it. A refusal leaves the request armed.
    EXPECT_FALSE(browser_confirm());
    EXPECT_EQ(browser_error(), "Select an existing file matching: NES ROM (.nes)");
    browser_finish(nullptr);
    open(FILE_DIALOG_OPEN, {"*.sfc"});
    browser_set_name("Game.sfc");
    EXPECT_TRUE(browser_confirm());
    EXPECT_EQ(answer_, dir_ + "/Game.sfc");
    EXPECT_FALSE(browser_armed());
    // A folder click then a file click puts the file's full path in the name.
    open(FILE_DIALOG_OPEN, {});
    // Clicking a folder changes the listing, so the loop walks a copy.
    for (const BrowserEntry &e : std::vector<BrowserEntry>(browser_entries()))
        if (e.name == "linked") browser_click_entry(e);
    // The shown path keeps the link's own name instead of resolving to "sub".
    EXPECT_EQ(browser_folder(), dir_ + "/linked");
    browser_set_name("nothing-here");
    EXPECT_FALSE(browser_confirm());
    EXPECT_EQ(browser_error(), "Select an existing file of the right type.");
}

TEST_F(LauncherBrowser, SaveNeedsTwoPressesOverAnExistingFile) {
    open(FILE_DIALOG_SAVE, {});
    EXPECT_STREQ(browser_confirm_label(), "Save here");
    // The trailing slash leaves no file name, although the folder exists.
    browser_set_name("sub/");
    EXPECT_FALSE(browser_confirm());
    EXPECT_EQ(browser_error(), "Type a file name to save as.");
    browser_set_name("nosuch/new.srm");
    EXPECT_FALSE(browser_confirm());
    EXPECT_EQ(browser_error(), "That folder does not exist.");
    browser_set_name("notes.txt");
    // The first press only warns and changes the label; the second, with the name unchanged,
    // answers the request.
    EXPECT_FALSE(browser_confirm());
    EXPECT_STREQ(browser_confirm_label(), "Overwrite");
    EXPECT_EQ(browser_error(), "That file already exists. Press Overwrite to replace it.");
    EXPECT_TRUE(browser_confirm());
    EXPECT_EQ(answer_, dir_ + "/notes.txt");
    open(FILE_DIALOG_SAVE, {});
    browser_set_name("sub/new.srm");
    EXPECT_TRUE(browser_confirm());
    EXPECT_EQ(answer_, dir_ + "/sub/new.srm");
    // Two accepted saves, two calls: the refused presses never reached the completion.
    EXPECT_EQ(calls_, 2);
}

TEST_F(LauncherBrowser, FolderRequestsAndReplacedRequests) {
    open(FILE_DIALOG_FOLDER, {});
    EXPECT_STREQ(browser_confirm_label(), "Use this folder");
    browser_show_folder(dir_ + "/gone");
    EXPECT_FALSE(browser_confirm());
    EXPECT_EQ(browser_error(), "Open an existing folder first.");
    // Arming again drops the waiting request without calling it.
    open(FILE_DIALOG_FOLDER, {});
    EXPECT_TRUE(browser_confirm());
    // Two requests were armed, but only the second one answers.
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(answer_, dir_);
}

TEST_F(LauncherBrowser, OverLongPathsAreLeftOut) {
    std::string deep = dir_;
    // Each pass adds 101 characters, so the folder path ends at 900 to 1000. The 204-character
    // name then makes 1105 to 1205, while "short.sfc" stays at 1010 or less. Splitting the depth
    // keeps each single name short enough to create.
    while (deep.size() < 900) {
        deep += "/" + std::string(100, 'd');
        mkdir(deep.c_str(), 0755);
    }
    write_file(deep + "/" + std::string(200, 'f') + ".sfc", "x");
    write_file(deep + "/short.sfc", "x");
    open(FILE_DIALOG_OPEN, {"*.sfc"});
    browser_show_folder(deep);
    // The long entry is skipped on its own; the rest of the folder still lists.
    EXPECT_EQ(listed(), (std::vector<std::string>{"short.sfc"}));
}

}  // namespace
