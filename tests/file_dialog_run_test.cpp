// The desktop file dialog end to end: the test host asks zenity for a ROM
// from the launcher's Browse button (offscreen, driven by its debug script)
// and from its own start without the launcher. A stand-in zenity shows that
// the helper's own warnings stay out of the terminal; the real one under
// Xvfb, that its list offers a ROM whose extension is in capitals, as the
// launcher takes it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "support/launcher_run.h"
#include "support/test_files.h"
#include "support/xvfb.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The game card's button on the 1100 x 880 launcher, below the note that
// no code generator's project tree is found above the test's folder.
const char kBrowse[] = "click:222,693";

std::string test_host() { return std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost"; }

// Both places that ask for a ROM run the same dialog: the stand-in writes
// GTK's and dconf's warnings to standard error as zenity does, then names
// the ROM (once: a later request is cancelled). Neither the terminal nor
// the host's log file gets the warnings, and the answer is taken.
TEST(FileDialog, TheHelpersOwnWarningsStayOutOfTheTerminal) {
    struct Case {
        const char *what;
        bool launcher;
    } cases[] = {{"the launcher's Browse button", true}, {"the host's own request", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = make_temp_dir("talvex_dialog_");
        const std::string exe = launcher_copy_program(test_host(), dir);
        ASSERT_FALSE(exe.empty());
        mkdir((dir + "/bin").c_str(), 0755);
        const std::string rom = dir + "/Game.sfc";
        write_file(rom, read_file(std::string(TALVEX_GUEST_DIR) + "/spine_idle.sfc"));
        write_file(dir + "/bin/zenity",
                   "#!/bin/sh\n"
                   "case \" $* \" in *' --file-selection '*) ;; *) exit 0 ;; esac\n"
                   "i=0\n"
                   "while [ $i -lt 20 ]; do\n"
                   "  echo '(zenity:1): dconf-WARNING **: failed to commit changes to dconf' >&2; i=$((i+1))\n"
                   "done\n"
                   "echo \"$*\" >> '" + dir + "/asked'\n"
                   "[ -e '" + dir + "/answered' ] && exit 1\n"
                   ": > '" + dir + "/answered'\n"
                   "echo '" + rom + "'\n");
        ASSERT_EQ(chmod((dir + "/bin/zenity").c_str(), 0755), 0);
        std::vector<std::string> env = {"DISPLAY=:97", "PATH=" + dir + "/bin:/usr/bin:/bin"}, args = {"--launcher"};
        if (!c.launcher) {
            env.push_back("TALVEX_NO_LAUNCHER=1");
            env.push_back("SDL_VIDEODRIVER=x11");  // a display the host may show a dialog on
            args.clear();
        }
        SpawnRequest request = launcher_run_request(exe, dir, std::string("wait:2;") + kBrowse + ";wait:3;quit", env, args);
        spawn_and_wait(request);
        const std::string err = read_file(request.err_path), out = read_file(request.out_path);
        EXPECT_TRUE(has(read_file(dir + "/asked"), "--file-selection")) << err;
        EXPECT_FALSE(has(err + out + read_file(dir + "/talvex_testhost.log"), "dconf-WARNING")) << err;
        if (c.launcher)
            EXPECT_EQ(read_file(dir + "/rom.cfg"), rom + "\n") << err;
        else
            EXPECT_TRUE(has(err, "rom resolved: " + rom + "\n")) << err;
        remove_tree(dir);
    }
}

// An answer longer than the path the program can take is refused with the
// limit, in the terminal and in a warning box, and no second dialog
// (kdialog) opens after the one the player has just answered: the host's
// own request ends as with no ROM chosen.
TEST(FileDialog, AnAnswerTooLongOpensNoSecondDialog) {
    const std::string dir = make_temp_dir("talvex_dialog_");
    const std::string exe = launcher_copy_program(test_host(), dir);
    ASSERT_FALSE(exe.empty());
    mkdir((dir + "/bin").c_str(), 0755);
    const std::string answer = "/" + std::string(2000, 'r') + ".sfc";
    // Either program may show the box (SDL through zenity, else kdialog).
    write_file(dir + "/bin/zenity", "#!/bin/sh\n"
                                    "case \" $* \" in *' --file-selection '*) ;; *) echo \"$*\" >> '" + dir +
                                        "/box'; exit 0 ;; esac\n"
                                        "echo '" + answer + "'\n");
    write_file(dir + "/bin/kdialog", "#!/bin/sh\n"
                                     "case \" $* \" in *' --getopenfilename '*) ;; *) echo \"$*\" >> '" + dir +
                                         "/box'; exit 0 ;; esac\n"
                                         "echo asked >> '" + dir + "/kdialog_asked'\nexit 1\n");
    ASSERT_EQ(chmod((dir + "/bin/zenity").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir + "/bin/kdialog").c_str(), 0755), 0);
    SpawnRequest request = launcher_run_request(
        exe, dir, "", {"DISPLAY=:97", "PATH=" + dir + "/bin:/usr/bin:/bin", "TALVEX_NO_LAUNCHER=1", "SDL_VIDEODRIVER=x11"},
        {});
    const int status = spawn_and_wait(request).status;
    const std::string err = read_file(request.err_path) + read_file(request.out_path);
    EXPECT_FALSE(path_exists(dir + "/kdialog_asked")) << "a second dialog opened\n" << err;
    EXPECT_EQ(status, 1) << err;
    EXPECT_FALSE(has(err, "rom resolved")) << err;
    const std::string said = "The chosen path is too long: at most 1023 bytes are taken here.";
    EXPECT_TRUE(has(err, "[Launcher] " + said + " Please choose one with a shorter path.\n")) << err;
    EXPECT_TRUE(has(read_file(dir + "/box"), "The chosen path is too long: at most 1023 bytes")) << read_file(dir + "/box");
    remove_tree(dir);
}

// A 605-byte answer, longer than the 512 bytes the launcher keeps, is said
// with the limit and taken as no choice; the desktop dialog ran, so it stays
// the launcher's picker: a second Browse asks zenity again, and neither
// kdialog nor the built-in browser opens (its modal took the second click
// and the game card said "The desktop file picker could not run.").
TEST(FileDialog, AnAnswerTooLongIsSaidAndTheDesktopPickerStays) {
    const std::string dir = make_temp_dir("talvex_dialog_");
    const std::string exe = launcher_copy_program(test_host(), dir);
    ASSERT_FALSE(exe.empty());
    mkdir((dir + "/bin").c_str(), 0755);
    const std::string answer = "/" + std::string(600, 'r') + ".sfc";
    write_file(dir + "/bin/zenity", "#!/bin/sh\n"
                                    "case \" $* \" in *' --file-selection '*) ;; *) exit 0 ;; esac\n"
                                    "echo asked >> '" + dir + "/zenity_asked'\n"
                                    "echo '" + answer + "'\n");
    write_file(dir + "/bin/kdialog", "#!/bin/sh\necho asked >> '" + dir + "/kdialog_asked'\nexit 1\n");
    ASSERT_EQ(chmod((dir + "/bin/zenity").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir + "/bin/kdialog").c_str(), 0755), 0);
    SpawnRequest request = launcher_run_request(exe, dir, std::string("wait:2;") + kBrowse + ";wait:3;" + kBrowse +
                                                              ";wait:3;quit",
                                                {"DISPLAY=:97", "PATH=" + dir + "/bin:/usr/bin:/bin"}, {"--launcher"});
    spawn_and_wait(request);
    const std::string err = read_file(request.err_path) + read_file(request.out_path);
    EXPECT_EQ(read_file(dir + "/zenity_asked"), "asked\nasked\n") << err;
    EXPECT_FALSE(path_exists(dir + "/kdialog_asked")) << err;
    EXPECT_EQ(count_of(err, "[launcher] The chosen path is too long: at most 511 bytes are taken here. Please choose "
                            "one with a shorter path.\n"),
              2u)
        << err;
    EXPECT_FALSE(path_exists(dir + "/rom.cfg")) << err;
    remove_tree(dir);
}

class FileDialogXvfb : public XvfbTest {};

// GTK's file filters tell case apart: GAME.SFC, the only recent file, is
// listed under the dialog's SNES ROM filter only when the pattern takes
// either case. Chosen from that list with the keyboard alone (Down puts the
// cursor on the first row, Return takes it), it becomes the game.
TEST_F(FileDialogXvfb, TheListOffersARomWhoseExtensionIsInCapitals) {
    if (std::system("command -v zenity > /dev/null") != 0) GTEST_SKIP() << "zenity is not installed";
    const std::string dir = make_temp_dir("talvex_dialog_");
    const std::string exe = launcher_copy_program(test_host(), dir);
    ASSERT_FALSE(exe.empty());
    const std::string home = dir + "/home", data = home + "/.local/share", rom = home + "/roms/GAME.SFC";
    for (const std::string &folder : {home, home + "/roms", home + "/.local", data}) mkdir(folder.c_str(), 0755);
    write_file(rom, read_file(std::string(TALVEX_GUEST_DIR) + "/spine_idle.sfc"));
    // GTK's list of recent files; it shows the entries of the last 30 days.
    char now[32];
    const std::time_t t = std::time(nullptr);
    std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    const std::string stamp = std::string("\"") + now + "\"";
    write_file(data + "/recently-used.xbel",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
               "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <bookmark href=\"file://" + rom + "\" added=" + stamp + " modified=" + stamp + " visited=" + stamp +
               ">\n"
               "    <info><metadata owner=\"http://freedesktop.org\"><mime:mime-type type=\"application/octet-stream\"/>"
               "<bookmark:applications><bookmark:application name=\"zenity\" exec=\"&apos;zenity %u&apos;\" modified=" +
               stamp + " count=\"1\"/></bookmark:applications></metadata></info>\n"
               "  </bookmark>\n"
               "</xbel>\n");
    // No session bus: GTK would start one that outlives the test.
    SpawnRequest request = launcher_run_request(
        exe, dir, std::string("wait:2;") + kBrowse + ";wait:3;quit",
        {"DISPLAY=" + display_, "HOME=" + home, "XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + home + "/.config",
         "DBUS_SESSION_BUS_ADDRESS=disabled:", "PATH=/usr/bin:/bin"},
        {"--launcher"});
    std::thread launcher([&] { spawn_and_wait(request); });
    const std::string dialog = window_id("--name '^Select ROM$'");
    const std::string xdotool = "DISPLAY=" + display_ + " xdotool ";
    bool closed = false;
    // The list fills a moment after the dialog shows: the keys go again
    // until the dialog closes.
    for (int tries = 0; !dialog.empty() && !closed && tries < 60; tries++) {
        std::system((xdotool + "windowfocus " + dialog + " key Down Return 2> /dev/null").c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        closed = std::system((xdotool + "getwindowname " + dialog + " > /dev/null 2>&1").c_str()) != 0;
    }
    if (!dialog.empty() && !closed) std::system((xdotool + "windowfocus " + dialog + " key Escape 2> /dev/null").c_str());
    launcher.join();
    const std::string err = read_file(request.err_path);
    EXPECT_FALSE(dialog.empty()) << "the dialog never showed\n" << err;
    EXPECT_EQ(read_file(dir + "/rom.cfg"), rom + "\n") << err;
    remove_tree(dir);
}

}  // namespace
