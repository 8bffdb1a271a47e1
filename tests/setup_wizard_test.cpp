// The setup wizard, the busy overlay and the disc rows drawn in a headless
// ImGui frame: the texts they log, the tooltips of disabled buttons found
// by moving the mouse over the wizard, the colours of the located-discs
// line, and the ROM, game-file and BIOS requests as a fake zenity on PATH
// receives them (or, without a dialog program, the built-in browser).
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/bios_flow.h"
#include "launcher/core/file_browser.h"
#include "launcher/core/game_file_request.h"
#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/setup_jobs.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/game_card_parts.h"
#include "launcher/pages/settings.h"
#include "launcher/pages/setup_media.h"
#include "launcher/pages/setup_wizard.h"
#include "launcher/pages/widgets.h"
#include "base/launcher_hashes.h"
#include "support/headless_frames.h"
#include "support/setup_model_fixture.h"
#include "support/setup_tree.h"
#include "support/test_files.h"

namespace {

// One headless ImGui frame at a time over the default font; each frame
// returns what it logged.
class Frames {
public:
    // headless_ is a member, so its ImGui context exists before this body runs. The hook is a
    // plain function pointer and cannot carry this, which is why the text goes through the static
    // captured().
    Frames() { ImGui::GetIO().SetClipboardTextFn = [](void *, const char *text) { captured() += text; }; }
    // ImGui ends a log at the end of any top-level window (a popup or a
    // tooltip too), so the frame logs to the "clipboard", whose text this
    // harness collects; it holds everything drawn up to that point.
    template <typename Draw> std::string frame(Draw draw) {
        // The hook appends, so without this a frame would also return the text of the frames
        // before it.
        captured().clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
        ImGui::LogToClipboard();
        draw();
        if (GImGui->LogEnabled) ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return captured();
    }
    // ImGui sizes windows and tables from what the previous frame measured, so the first frames
    // can differ from the steady layout. Only the third frame's text is returned.
    template <typename Draw> std::string settled(Draw draw) {
        frame(draw);
        frame(draw);
        return frame(draw);
    }
    // Moves the mouse down a column of the window (x from its left edge)
    // until a frame logs `text`; true when one does.
    template <typename Draw> bool hover_finds(const char *window, float x, const std::string &text, Draw draw) {
        // The window must have been drawn before, usually through settled(); a name ImGui has not
        // seen gives false without a sweep.
        ImGuiWindow *w = ImGui::FindWindowByName(window);
        if (!w) return false;
        ImVec2 pos = w->Pos, size = w->Size;
        // Draws one full frame per 5 pixels of height, starting 4 below the top edge, so a button
        // taller than that step cannot fall between two samples. Position and size were copied
        // beforehand, so the sweep keeps its path even if the window changes while it runs.
        for (float y = pos.y + 4.0f; y < pos.y + size.y; y += 5.0f) {
            ImGui::GetIO().MousePos = ImVec2(pos.x + x, y);
            if (frame(draw).find(text) != std::string::npos) {
                // Both ways out park the mouse off the window, otherwise a tooltip would stay in
                // the text of later frames.
                ImGui::GetIO().MousePos = ImVec2(-1, -1);
                return true;
            }
        }
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        return false;
    }
    const LauncherTheme *theme() const { return headless_.theme(); }
    // One buffer for the whole process, shared by every Frames object; this is harmless because
    // frame() clears it before drawing.
    static std::string &captured() {
        static std::string text;
        return text;
    }

private:
    HeadlessFrames headless_;  // the context, the font and the launcher theme
};

// The words of a logged text, so wrapped lines compare as one text (table
// cells are logged between "|" marks).
std::string words(const std::string &text) {
    // The blank added to the input flushes the last word, which would otherwise stay in w. Runs of
    // blanks collapse, so "a  b\nc" becomes "a b c".
    std::string out, w;
    for (char c : text + " ") {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            if (!w.empty()) out += (out.empty() ? "" : " ") + w;
            w.clear();
        } else {
            w += c;
        }
    }
    return out;
}

// Both sides are normalised, so a sentence matches wherever it wraps. It is a case-sensitive
// substring match rather than a whole-word one: keep the expected texts long enough not to occur
// inside another label.
bool has(const std::string &text, const std::string &part) { return words(text).find(words(part)) != std::string::npos; }

int fake_generate(const char *, char *, size_t, char *, size_t, JobProgressFn, void *) { return 0; }
int tools_present() { return 1; }
int tools_absent() { return 0; }

class SetupWizard : public SetupModelFixture {
protected:
    // Describes a title that must generate its sources before it can start, with the build tools
    // already present. Tests adjust single fields of d_ and then call init(), because the wizard's
    // first step is settled by the time init() returns.
    void SetUp() override {
        SetupModelFixture::SetUp();
        d_.prepare_progress_fn = fake_generate;
        d_.rebuild_fn = fake_generate;
        d_.toolchain_present_fn = tools_present;
        d_.toolchain_ensure_fn = [](int, const char *, char *, size_t, JobProgressFn, void *) { return 0; };
        d_.setup_button_label = "Generate & rebuild…";
        d_.setup_step_label = "Generate C sources & rebuild";
        d_.chain_rebuild_after_prepare = d_.restart_after_build = d_.prepare_uses_selection = 1;
        d_.toolchain_step = d_.setup_open_wizard = d_.prepare_required = 1;
    }
    void TearDown() override {
        // The built-in browser is reached through free functions and not through the fixture, so a
        // test that stops early could leave it armed for the next one. Finishing with no path
        // closes it while the model still exists.
        if (browser_armed()) browser_finish(nullptr);
        SetupModelFixture::TearDown();
    }
    Frames frames_;
};

TEST_F(SetupWizard, TheMediaStepOfThisTitle) {
    write_file(root_ + "/Quorvane (USA).sfc", std::string(1024, 'x'));
    LauncherModel *m = init((root_ + "/Quorvane (USA).sfc").c_str());
    ASSERT_TRUE(m->setup_wizard_open);
    // Step 1 is the media step. The wizard starts there because tools_present reports a toolchain;
    // with tools_absent it starts at step 0, as TheBuildToolsStep checks.
    ASSERT_EQ(m->setup_wizard_step, 1);
    // Captures m by reference, so once m is assigned from a second init() the same lambda draws
    // the new model.
    auto draw = [&] { draw_setup_wizard(m, frames_.theme()); };
    std::string text = frames_.settled(draw);
    EXPECT_TRUE(has(text, "Setup required")) << text;
    EXPECT_TRUE(has(text, "Quorvane needs a playable Super Nintendo ROM before you can launch. Pick your file below "
                          "(you must legally own this dump)."))
        << text;
    EXPECT_TRUE(has(text, "1. ROM image"));
    EXPECT_TRUE(has(text, "Select your Super Nintendo ROM (.sfc / .smc)."));
    EXPECT_TRUE(has(text, "2. Generate C sources & rebuild"));
    EXPECT_TRUE(has(text, "Generate & rebuild…"));
    EXPECT_TRUE(has(text, "Back"));
    EXPECT_TRUE(has(text, "Quit"));
    EXPECT_FALSE(has(text, "Continue to launcher"));
    EXPECT_FALSE(has(text, "Select a verified ROM first"));

    // Without a ROM the generate button waits for one.
    m = init();
    text = frames_.settled(draw);
    EXPECT_TRUE(has(text, "(none selected)"));
    // The reason is a tooltip of the disabled button, so it reaches the log only while the mouse
    // is over it. 60 pixels from the left edge is a column that crosses the button.
    EXPECT_TRUE(frames_.hover_finds("First-run setup", 60.0f, "Select a verified ROM first", draw));
}

// With the title's digests the ROM row says OK only for the right dump;
// another file is named, and the dashboard's status says the same.
TEST_F(SetupWizard, TheRomRowChecksTheTitlesDigests) {
    // Both files are 2048 bytes long, so size cannot tell them apart and only the digests can.
    const std::string right(2048, 'r'), wrong(2048, 'w');
    write_file(root_ + "/right.sfc", right);
    write_file(root_ + "/wrong.sfc", wrong);
    uint8_t sha256[32];
    hash_sha256(right.data(), right.size(), sha256);
    d_.identity_present = 1;
    // The descriptor holds a pointer to this local array, not a copy of the digest, so the array
    // has to outlive the models drawn in the loop below.
    d_.expected_sha256 = sha256;
    d_.expected_crc32 = hash_crc32(right.data(), right.size());
    struct Case {
        const char *file, *status;
        bool ok;
    } cases[] = {{"right.sfc", "ROM verified", true}, {"wrong.sfc", "ROM not recognized", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        LauncherModel *m = init((root_ + "/" + c.file).c_str());
        std::string text = frames_.settled([&] { draw_setup_wizard(m, frames_.theme()); });
        char status[96];
        launcher_rom_status_text(m, status, sizeof status);
        EXPECT_STREQ(status, c.status);
        // Each case checks both marks: the right dump shows OK and no Needed line, the wrong one
        // shows the Needed line with the same words as the dashboard status, and no OK.
        EXPECT_EQ(has(text, "OK"), c.ok) << text;
        EXPECT_EQ(has(text, std::string("Needed - ") + c.status), !c.ok) << text;
    }
}

TEST_F(SetupWizard, TheBuildToolsStep) {
    // Has to be set before init(), which picks the starting step from it.
    d_.toolchain_present_fn = tools_absent;
    LauncherModel *m = init();
    ASSERT_EQ(m->setup_wizard_step, 0);
    auto draw = [&] { draw_setup_wizard(m, frames_.theme()); };
    std::string text = frames_.settled(draw);
    EXPECT_TRUE(has(text, "Build tools")) << text;
    EXPECT_TRUE(has(text, "Quorvane builds game sources on your machine."));
    EXPECT_TRUE(has(text, "1. Portable toolchain"));
    EXPECT_TRUE(has(text, "Download latest portable toolchain"));
    EXPECT_TRUE(has(text, "Toolchain zip"));
    EXPECT_TRUE(has(text, "Needed"));
    EXPECT_TRUE(has(text, "Next"));
    EXPECT_FALSE(has(text, "Skip for now"));
    EXPECT_TRUE(frames_.hover_finds("First-run setup", 60.0f, "Enable automatic download or select a toolchain zip",
                                    draw));
    // With the download ticked the zip block goes and Next may go on.
    m->auto_download_toolchain = 1;
    text = frames_.settled(draw);
    EXPECT_FALSE(has(text, "Toolchain zip"));
    // A negative result takes the whole sweep: no sampled height of the column may still show the
    // reason. The shortened text is enough, since it begins the tooltip found above.
    EXPECT_FALSE(frames_.hover_finds("First-run setup", 60.0f, "Enable automatic download", draw));

    // A published update: update mode with both versions.
    d_.toolchain_present_fn = tools_present;
    // The first buffer is the installed version and the second the latest one. They differ here,
    // so swapping them would break the "Installed: 1.2 Latest: 1.3" check.
    d_.toolchain_update_available_fn = [](char *i, size_t is, char *l, size_t ls) {
        std::snprintf(i, is, "1.2");
        std::snprintf(l, ls, "1.3");
        return 1;
    };
    m = init();
    text = frames_.settled(draw);
    EXPECT_TRUE(has(text, "Toolchain update"));
    EXPECT_TRUE(has(text, "Installed: 1.2 Latest: 1.3"));
    EXPECT_TRUE(has(text, "Download toolchain update"));
    EXPECT_TRUE(has(text, "Update"));
    // An update can be put off because a toolchain is already there. With the tools absent the
    // same label must not appear, as checked above.
    EXPECT_TRUE(has(text, "Skip for now"));
}

// Names match without regard to case, and unknown, empty or null names give 0. "NES" is the
// telling row: it is contained in "snes" but must not be taken for kind 3.
TEST(SetupWizardText, SystemKinds) {
    struct Case {
        const char *name;
        int kind;
    } cases[] = {{"PlayStation", 1}, {"Sony PSX", 1}, {"ps1", 1},           {"gba", 2}, {"Game Boy Advance", 2},
                 {"SUPER NINTENDO", 3}, {"snes", 3},   {"NES", 0},           {"", 0},    {nullptr, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(system_kind_from_name(c.name), c.kind);
    }
}

TEST_F(SetupWizard, TheOverlayCutsALongStatusToTwoLines) {
    LauncherModel *m = init();
    std::string status;
    while (status.size() < 300) status += "\xC3\xA9t\xC3\xA9 ";  // "été " is 6 bytes
    // Fifty copies of 6 bytes make exactly 300, so this cuts nothing and the input ends on a whole
    // character. Half a character in the result could then only come from the function under test.
    status.resize(300);
    // Measuring text needs the current font, which ImGui sets only during a frame, so the direct
    // calls are made inside one.
    frames_.frame([&] {
        char out[400];
        std::string cut = setup_status_two_lines(status.c_str(), 440.0f, out, sizeof out);
        // Keeps cut.size() - 3 below from wrapping around. A failed ASSERT in a lambda leaves only
        // the lambda: the frame is still closed and the test goes on.
        ASSERT_GE(cut.size(), 3u);
        EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
        EXPECT_LT(cut.size(), status.size());
        // Everything before the three ellipsis bytes must be an unchanged beginning of the status.
        EXPECT_EQ(status.compare(0, cut.size() - 3, cut, 0, cut.size() - 3), 0);
        EXPECT_NE((unsigned char)cut[cut.size() - 4], 0xC3);  // no half character before the ellipsis
        // Measured with the same 440 wrap width that was given to the function; the extra pixel
        // allows for rounding in the two line heights.
        EXPECT_LE(ImGui::CalcTextSize(cut.c_str(), nullptr, false, 440.0f).y, ImGui::GetFontSize() * 2 + 1);
        EXPECT_STREQ(setup_status_two_lines("Short", 440.0f, out, sizeof out), "Short");
    });
    // No job runs here: the flag, title and status are filled in by hand, which is enough for the
    // wizard to draw its busy overlay.
    m->job_busy = 1;
    std::snprintf(m->job_title, sizeof m->job_title, "Installing build tools…");
    std::snprintf(m->job_status, sizeof m->job_status, "%s", status.c_str());
    std::string text = frames_.settled([&] { draw_setup_wizard(m, frames_.theme()); });
    EXPECT_TRUE(has(text, "Installing build tools…")) << text;
    EXPECT_TRUE(has(text, "Please wait — Quorvane is working. Do not close this window."));
    EXPECT_NE(text.find("\xE2\x80\xA6"), std::string::npos);
    EXPECT_EQ(text.find(status), std::string::npos);
    // Set by hand with no job behind it, so nothing else would clear it.
    m->job_busy = 0;
}

// The vertex colours the window drew with.
bool drew_colour(const LauncherColor &c) {
    // Looks at the last rendered frame only, so call it right after a frame has been drawn. The
    // packed colour must match exactly, alpha included: the same hue drawn half transparent does
    // not count.
    ImU32 want = theme_color_u32(c);
    ImDrawData *data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; l++)
        for (const ImDrawVert &v : data->CmdLists[l]->VtxBuffer)
            if (v.col == want) return true;
    return false;
}

TEST_F(SetupWizard, DiscRowsCountAndFindTheOtherDiscs) {
    make_folders(root_ + "/discs");
    std::string d1 = root_ + "/discs/Game (Disc 1).cue";
    write_file(d1, "FILE");
    // The set points into a folder that does not exist, so only its file names can help: the other
    // discs have to be looked for beside the disc that was picked.
    const DiscSetEntry set[] = {{0, nullptr, "/nowhere/Game (Disc 1).cue"},
                                {0, nullptr, "/nowhere/Game (Disc 2).cue"},
                                {0, nullptr, "/nowhere/Game (Disc 3).cue"}};
    d_.system_display_name = "PlayStation";
    d_.disc_set = set;
    d_.disc_set_count = 3;
    LauncherModel *m = init();
    // Slots count from zero, so this locates disc 1 and leaves two of three open.
    launcher_set_disc_path(m, 0, d1.c_str());
    static const char *const patterns[] = {"*.cue"};
    ImVec2 find_min, find_max;
    auto draw = [&] {
        draw_setup_disc_rows(m, frames_.theme(), patterns, 1, "Disc image", "Pick the .cue of each disc.");
        // These calls describe the last item submitted, so the click below relies on the find
        // button being the last thing draw_setup_disc_rows draws. The rectangle is taken anew in
        // each frame and follows the layout.
        find_min = ImGui::GetItemRectMin();
        find_max = ImGui::GetItemRectMax();
    };
    std::string text = frames_.settled(draw);
    EXPECT_TRUE(has(text, "1 of 3 located")) << text;
    EXPECT_TRUE(has(text, "- all discs are required."));
    EXPECT_TRUE(has(text, "Game (Disc 2).cue"));  // the expected name, muted
    // The line has the warning colour while a disc is missing and the ok colour once all are
    // found. Both colours are checked each time, so drawing both at once would fail.
    EXPECT_TRUE(drew_colour(frames_.theme()->warn));
    EXPECT_FALSE(drew_colour(frames_.theme()->ok));

    // No sibling yet: the no-sibling text.
    auto click = [&] {
        // An ImGui button acts when the mouse is released over it, so a click takes two frames:
        // one with the button down and one with it up. The mouse then leaves, so later frames are
        // drawn without hover.
        ImGuiIO &io = ImGui::GetIO();
        io.MousePos = ImVec2((find_min.x + find_max.x) * 0.5f, (find_min.y + find_max.y) * 0.5f);
        io.MouseDown[0] = true;
        frames_.frame(draw);
        io.MouseDown[0] = false;
        frames_.frame(draw);
        io.MousePos = ImVec2(-1, -1);
    };
    click();
    EXPECT_STREQ(m->job_status, "No sibling disc images found next to the one you picked -- browse for them.");
    write_file(root_ + "/discs/Game (Disc 2).cue", "FILE");
    write_file(root_ + "/discs/Game (Disc 3).cue", "FILE");
    click();
    // Counts only the discs found by this click, so it says 2 although three are now located.
    EXPECT_STREQ(m->job_status, "Located 2 more disc image(s).");
    text = frames_.settled(draw);
    EXPECT_TRUE(has(text, "3 of 3 located"));
    EXPECT_TRUE(drew_colour(frames_.theme()->ok));
    EXPECT_FALSE(drew_colour(frames_.theme()->warn));
}

TEST_F(SetupWizard, DiscChecklist) {
    d_.system_display_name = "PlayStation";
    d_.check_track_layout = 1;
    // Answers the same for whatever path it is given. The values pick the rows checked below:
    // verdict 2 reads as verified with warnings, sbi_state 1 as a missing SBI file, and a
    // track_count of 0 is shown as a dash.
    d_.disc_identity_cb = [](const char *, DiscIdentity *id) {
        std::strcpy(id->serial, "SCUS-94163");
        std::strcpy(id->region, "NTSC-U");
        id->iso_header_ok = 1;
        id->verdict = 2;
        id->track_count = 0;
        std::strcpy(id->detail_text, "Track 2 is missing beside the .cue.");
        id->sbi_state = 1;
        return 1;
    };
    LauncherModel *m = init();
    auto draw = [&] { draw_disc_selection_checklist(m, frames_.theme(), 500.0f); };
    std::string text = frames_.settled(draw);
    EXPECT_TRUE(has(text, "No disc selected")) << text;
    EXPECT_TRUE(has(text, "Serial | —"));
    // The layout check is switched on, yet its row waits for a selected disc; the other rows are
    // already there with a dash as value.
    EXPECT_FALSE(has(text, "Tracks"));
    write_file(root_ + "/game.cue", "FILE");
    launcher_select_media_file(m, (root_ + "/game.cue").c_str());
    text = frames_.settled(draw);
    EXPECT_TRUE(has(text, "Disc verified (warnings)")) << text;
    EXPECT_TRUE(has(text, "Serial | SCUS-94163"));
    EXPECT_TRUE(has(text, "Region | NTSC-U"));
    EXPECT_TRUE(has(text, "ISO header | OK"));
    EXPECT_TRUE(has(text, "SBI File | Missing"));
    EXPECT_TRUE(has(text, "Tracks | —"));
    EXPECT_TRUE(has(text, "Track 2 is missing beside the .cue."));
}

// File requests as zenity receives them: a fake zenity logs its arguments,
// one per line, and answers "cancel".
class SetupRequests : public SetupWizard {
protected:
    void SetUp() override {
        SetupWizard::SetUp();
        make_folders(root_ + "/bin");
        // The single > empties the log on each start, so zenity() shows the latest request only.
        // Exit status 1 is zenity's answer for a cancelled dialog.
        write_script(root_ + "/bin/zenity", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + root_ +
                                                "/zenity.log'\nexit 1\n");
        // The folder with the fake comes first and hides an installed zenity; the system folders
        // stay for the programs a script needs.
        env_.set("PATH", (root_ + "/bin:/usr/bin:/bin").c_str());
        // Makes it look as if a desktop were present, whatever the machine running the test has.
        // No window is opened, because the fake only writes its log.
        env_.set("DISPLAY", ":99");
        env_.set("WAYLAND_DISPLAY", nullptr);
        env_.set("RECOMP_DISC_HINT", nullptr);
        d_.system_display_name = "PlayStation";
        // Without a noun the game-file dialog falls back to the title "Select game file".
        d_.media_noun = nullptr;
    }
    std::string zenity() { return read_file(root_ + "/zenity.log"); }
    EnvGuard env_;
};

TEST_F(SetupRequests, GameFileRequestsStartAtTheDiscHint) {
    make_folders(root_ + "/d");
    std::string hint = root_ + "/d/game.cue";
    write_file(hint, "FILE");
    env_.set("RECOMP_DISC_HINT", hint.c_str());
    LauncherModel *m = init();
    ASSERT_EQ(m->rom_path[0], 0);

    FileDialogRequest request;
    build_game_file_request(&request, m, nullptr, nullptr, 0, nullptr, true);
    EXPECT_EQ(request.title, "Select game file");
    // Despite its name, start_folder carries the full path of the hinted file, which lets a dialog
    // preselect the file as well as open its folder.
    EXPECT_EQ(request.start_folder, hint);
    EXPECT_TRUE(request.in_wizard);
    env_.set("RECOMP_DISC_HINT", (root_ + "/d").c_str());  // a folder is no start
    build_game_file_request(&request, m, nullptr, nullptr, 0, nullptr, true);
    EXPECT_EQ(request.start_folder, "");
    env_.set("RECOMP_DISC_HINT", hint.c_str());

    pick_game_file(m, nullptr, nullptr, 0, nullptr, true);
    // The log can be read at once because the pick returns only after the dialog program has
    // ended.
    EXPECT_NE(zenity().find("--title=Select game file\n"), std::string::npos) << zenity();
    EXPECT_EQ(m->rom_path[0], 0);  // cancelled: nothing changes

    // Without a dialog program the built-in browser answers, inside the
    // wizard, starting at the hint.
    env_.set("PATH", (root_ + "/nothing").c_str());
    // PATH now names a folder that was not created, so no dialog program can be found. The call
    // then returns with the browser armed and the answer still open, unlike the zenity pick above.
    pick_game_file(m, nullptr, nullptr, 0, nullptr, true);
    ASSERT_TRUE(browser_armed());
    EXPECT_TRUE(browser_in_wizard());
    EXPECT_EQ(browser_name(), hint);
    EXPECT_EQ(browser_folder(), root_ + "/d");
    // The browser was armed for use inside the wizard, so the wizard has to be open for it to be
    // drawn.
    m->setup_wizard_open = 1;
    std::string text = frames_.settled([&] { draw_setup_wizard(m, frames_.theme()); });
    EXPECT_TRUE(has(text, "Built-in browser (no desktop file-picker service required)")) << text;
    ImGuiWindow *w = ImGui::FindWindowByName("First-run setup");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 720.0f);
    // The hint is already the browser's file name, so confirming without any click selects it.
    ASSERT_TRUE(browser_confirm());  // "Use selected file"
    EXPECT_EQ(std::string(m->rom_path), hint);
}

TEST_F(SetupRequests, RomAndBiosRequests) {
    LauncherModel *m = init();
    d_.media_noun = "ROM";
    pick_rom_file(m);
    EXPECT_NE(zenity().find("--title=Select ROM\n"), std::string::npos) << zenity();

    pick_bios_file(m, nullptr, false);
    EXPECT_NE(zenity().find("--title=Select BIOS file\n"), std::string::npos) << zenity();
    // With no patterns from the title, the request falls back to .bin and .rom. Each letter is
    // turned into a pair, so *.bin becomes *.[bB][iI][nN] and the filter matches names in either
    // case.
    EXPECT_NE(zenity().find("--file-filter=BIOS image (.bin .rom) | *.[bB][iI][nN] *.[rR][oO][mM]\n"), std::string::npos) << zenity();

    static const char *const bios_patterns[] = {"*.BIN"};
    d_.bios_patterns = bios_patterns;
    d_.bios_pattern_count = 1;
    m = init();
    pick_bios_file(m, "Select PlayStation BIOS (SCPH1001.BIN)", false);
    EXPECT_NE(zenity().find("--title=Select PlayStation BIOS (SCPH1001.BIN)\n"), std::string::npos) << zenity();
    // The title's own *.BIN replaces both defaults and is widened to either case in the same way;
    // the label then lists no extensions.
    EXPECT_NE(zenity().find("--file-filter=BIOS image | *.[bB][iI][nN]\n"), std::string::npos) << zenity();
}

// The game card's BIOS row asks for the BIOS the system names, through the
// same request as the wizard's BIOS step.
TEST_F(SetupRequests, BiosRowButtonAsksForTheNamedBios) {
    // The descriptor keeps a pointer to this array; static storage keeps it valid beyond the test
    // body.
    static const char *const bios_patterns[] = {"*.BIN"};
    d_.bios_required = 1;
    d_.bios_file_name = "SCPH1001.BIN";
    d_.bios_patterns = bios_patterns;
    d_.bios_pattern_count = 1;
    LauncherModel *m = init();
    m->setup_wizard_open = 0;
    ImVec2 button;
    auto draw = [&] {
        ImVec2 row = ImGui::GetCursorScreenPos();
        float avail = ImGui::GetContentRegionAvail().x;
        draw_bios_autofind_row(m, frames_.theme());
        // Computed from the cursor position before the row is drawn: half the button's width in
        // from the right edge and half its height down. In a row 600 wide the click lands at x
        // 540.
        button = ImVec2(row.x + avail - 60.0f, row.y + 17.0f);  // "Select BIOS..." 120 x 34, right-aligned
    };
    // This frame only finds the button's position. The mouse is then moved there, rests for one
    // frame, is pressed for one and released in the next, which is when the request is made.
    frames_.frame(draw);
    ImGuiIO &io = ImGui::GetIO();
    io.MousePos = button;
    frames_.frame(draw);
    io.MouseDown[0] = true;
    frames_.frame(draw);
    io.MouseDown[0] = false;
    frames_.frame(draw);
    io.MousePos = ImVec2(-1, -1);
    EXPECT_NE(zenity().find("--title=Select SCPH1001.BIN\n"), std::string::npos) << zenity();
    EXPECT_NE(zenity().find("--file-filter=BIOS image | *.[bB][iI][nN]\n"), std::string::npos) << zenity();
}

TEST_F(SetupWizard, AJobWithoutASetupHostIsPolledToItsEnd) {
    // Drops every hook that SetUp installed, so the model has no setup host, as the check after
    // init() confirms.
    d_ = LauncherDescriptor{};
    d_.title = "Quorvane";
    d_.system_display_name = "SUPER NINTENDO";
    // Returning 1 means success, and the text written to output is what must arrive in
    // prepared_output_path.
    d_.pgo_fn = [](const char *, char *output, size_t size, char *, size_t, JobProgressFn, void *) {
        std::snprintf(output, size, "built");
        return 1;
    };
    write_file(root_ + "/a.sfc", "rom");
    LauncherModel *m = init((root_ + "/a.sfc").c_str());
    ASSERT_FALSE(m->setup_host_present);
    job_start_pgo_optimize(m);
    ASSERT_TRUE(m->job_busy);
    // Apart from drawing, the loop does nothing with the model, so the wizard's own frames must be
    // enough for the finished job to show. The limit of 5000 rounds with a millisecond's sleep
    // each turns a hanging job into a failed check.
    for (int i = 0; i < 5000 && m->job_busy; i++) {
        frames_.frame([&] { draw_setup_wizard(m, frames_.theme()); });
        usleep(1000);
    }
    EXPECT_FALSE(m->job_busy);
    EXPECT_STREQ(m->job_status, "FMV optimize complete.");
    EXPECT_STREQ(m->prepared_output_path, "built");
}

TEST(SetupWizardText, TheSettingsPagesReachTheSetupFlow) {
    // The settings pages call the setup flow through this table of function pointers. Comparing
    // most entries with the exact function also catches two that are swapped but share a
    // signature, which a null check would miss.
    const SettingsSetupHooks &h = g_settings_setup_hooks;
    EXPECT_NE(h.pick_bios_file, nullptr);
    EXPECT_NE(h.pgo_offered, nullptr);
    EXPECT_NE(h.prepare_offered, nullptr);
    EXPECT_EQ(h.pgo_confirm_open, &launcher_pgo_confirm_open);
    EXPECT_EQ(h.can_prepare_bios, &launcher_can_prepare_bios);
    EXPECT_EQ(h.bios_prepare_explanation, &launcher_bios_prepare_explanation);
    EXPECT_EQ(h.bios_prepare_label, &launcher_bios_prepare_label);
    EXPECT_EQ(h.bios_switch_apply, &launcher_bios_switch_apply);
    EXPECT_EQ(h.bios_switch_cancel, &launcher_bios_switch_cancel);
    EXPECT_EQ(h.bios_prompt_prepare, &launcher_bios_prompt_prepare);
    EXPECT_EQ(h.bios_prompt_close, &launcher_bios_prompt_close);
}

}  // namespace
