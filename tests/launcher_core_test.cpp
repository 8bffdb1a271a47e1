// The launcher core without a window: the config.ini exchange and the line
// editor on real files, the model's normalisation and page operations, the
// picker's filter rule and the debug script's command handling.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/config_exchange.h"
#include "launcher/core/dbg_script.h"
#include "launcher/core/file_requests.h"
#include "launcher/core/launcher_model.h"
#include "support/temp_work_dir.h"
#include "support/test_files.h"

namespace {

// Exercises the launcher core by filling a descriptor and a settings record, calling the core
// functions directly and comparing the fields or file bytes that come out. The fixture gives each
// test its own working folder, a config.ini path inside it, and a zeroed descriptor and settings
// record, so a row counts as offered only once a test sets its flag. File tests go through the
// fixture's descriptor; most model tests build a local one and call launcher_model_init again
// after changing it, since init is where the values are normalised. The debug script and the
// recorded page calls live outside the fixture and are reset by the tests that use them.
class LauncherCore : public ::testing::Test {
protected:
    // The descriptor keeps the raw pointer from path_.c_str(), so path_ must not be reassigned or
    // changed after this. The lower-case system name is deliberate input: the exchange has to
    // accept it as the Super Nintendo in any case.
    void SetUp() override {
        path_ = dir_ + "/config.ini";
        descriptor_.system_display_name = "super nintendo";
        descriptor_.config_ini_path = path_.c_str();
        settings_.reset(new LauncherSettings{});
    }

    // config.local.ini is read from the working folder.
    TempWorkDir work_{"talvex_launcher_core_"};
    // Members are initialised in declaration order, so work_ must stay above dir_, which asks it
    // for the folder's path.
    const std::string dir_ = work_.path();
    std::string path_;
    LauncherDescriptor descriptor_{};
    std::unique_ptr<LauncherSettings> settings_;
};

// Import runs over one file that mixes accepted, refused and ignored lines, so each expectation
// below isolates one rule. Section and key names match in any case: "[sound]" and "audiofreq"
// still set AudioFreq.
TEST_F(LauncherCore, ImportReadsTheTableKeysByTheirRules) {
    descriptor_.shader_presets_offered = 1;
    descriptor_.vsync_row = 1;
    descriptor_.display_aspect_row = 1;
    write_file(path_,
               "AudioFreq = 22050\n"              // before any section: ignored
               "[sound]\n"
               "audiofreq = 48000 ; comment\n"
               "Volume = 101\n"                   // out of range: unchanged
               "EnableAudio = yes\n"              // the host's word
               "[Graphics]\n"
               "Shader = presets/a;b.glslp\n"     // text keeps ';'
               "VSync = 1 # on\n"
               "OutputMethod = opengl\n"
               "OutputMethod = GL\n"              // unknown word: the earlier value stays
               "DisplayAspect = SquarePixels\n"
               "WindowScale = 4x\n"
               "[Rewind]\n"
               "Depth = 100\n"                    // rewind not offered: ignored
               "[GamepadMap]\n"
               "Deadzone = 20\n"
               "[Controller]\n"
               "GuidP2 = 0300abcd\n"
               "[Broken\n"
               "Volume = 7\n");                   // no section: ignored
    // The local file is applied over config.ini. Its Volume and VSync must win, while keys it
    // doesn't mention, such as AudioFreq, keep what config.ini gave them.
    write_file(dir_ + "/config.local.ini", "[Sound]\nVolume = 64\n[Graphics]\nVSync = 2\n");
    // Non-zero starting values make a refused line visible: a field that stays at its old value
    // can be told from one that was reset to 0.
    settings_->Volume = 50;
    settings_->WindowScale = 3;
    config_ini_import(settings_.get(), &descriptor_);
    EXPECT_EQ(settings_->AudioFreq, 48000);
    // Volume starts at 50, 101 is refused as out of range, and the 7 after the malformed "[Broken"
    // header belongs to no section. The 64 can therefore come only from config.local.ini.
    EXPECT_EQ(settings_->Volume, 64);
    EXPECT_EQ(settings_->EnableAudio, 1);
    EXPECT_STREQ(settings_->Shader, "presets/a;b.glslp");
    EXPECT_EQ(settings_->VSync, 3);  // config.local.ini: the host's "2" is adaptive
    EXPECT_EQ(settings_->OutputMethod, 2);
    EXPECT_EQ(settings_->DisplayAspect, 1);
    // "4x" is not taken as 4: a number with trailing letters is refused and the earlier 3 stays.
    EXPECT_EQ(settings_->WindowScale, 3);
    EXPECT_EQ(settings_->RewindDepth, 0);
    // A key without a player suffix fills index 0 and the P2 form fills index 1, so file names
    // count players from 1 and the arrays from 0.
    EXPECT_EQ(settings_->Deadzone[0], 20);
    EXPECT_STREQ(settings_->Guid[1], "0300abcd");

    // Another system exchanges nothing.
    descriptor_.system_display_name = "PLAYSTATION";
    // A fresh zeroed record is needed here, because settings_ already holds 48000 from the import
    // above and would hide a missing system check.
    LauncherSettings other{};
    config_ini_import(&other, &descriptor_);
    EXPECT_EQ(other.AudioFreq, 0);
}

// The Renderer line picks its entry by id in any case, as the host reads
// it: "OpenGL" (OutputMethod's and the row's spelling) is the opengl entry,
// stored as its id; an id no entry has picks the first.
TEST_F(LauncherCore, ARendererIdPicksItsEntryInAnyCase) {
    static const char *const ids[] = {"auto", "opengl", "software"};
    descriptor_.renderer_row = 1;
    descriptor_.renderer_ids = ids;
    descriptor_.renderer_count = 3;
    struct Case {
        const char *line, *id;
        int index;
    } cases[] = {{"OpenGL", "opengl", 1}, {"SOFTWARE", "software", 2}, {"software", "software", 2},
                 {"Direct3D", "auto", 0}};
    auto model = std::make_unique<LauncherModel>();
    // One model serves all the cases, so init must overwrite the index and id left by the previous
    // case. The settings record is fresh each time, which keeps an old id from leaking into the
    // next import.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        write_file(path_, std::string("[Graphics]\nRenderer = ") + c.line + "\n");
        LauncherSettings s{};
        config_ini_import(&s, &descriptor_);
        // Import brings in the text and init turns it into an index, so both must run before the
        // checks. "SOFTWARE" ends as index 2 with the id "software"; "Direct3D" matches nothing
        // and ends as index 0 with "auto".
        launcher_model_init(model.get(), &s, &descriptor_, nullptr);
        EXPECT_EQ(model->settings.RendererIndex, c.index);
        EXPECT_STREQ(model->settings.Renderer, c.id);
    }
}

TEST_F(LauncherCore, ImportSkipsOverlongLinesAndAHashEndsText) {
    descriptor_.shader_presets_offered = 1;
    // The 3000-character line must be dropped whole, with its tail not taken for a line of its
    // own, and reading must go on: the Shader and Volume lines after it still count. The space
    // before the '#' is trimmed too, leaving "a.glslp".
    write_file(path_, "[Graphics]\nShader = " + std::string(3000, 'x') + "\nShader = a.glslp # comment\n[Sound]\nVolume = 9\n");
    config_ini_import(settings_.get(), &descriptor_);
    EXPECT_STREQ(settings_->Shader, "a.glslp");
    EXPECT_EQ(settings_->Volume, 9);
}

// Export compares the current settings with the baseline and not with the file. WindowScale is 2
// in both records, so the file's differing 9 is left alone.
TEST_F(LauncherCore, ExportWritesOnlyChangedEnabledRows) {
    descriptor_.display_aspect_row = 1;
    write_file(path_, "[Graphics]\nDisplayAspect = SquarePixels\nWindowScale = 9\n");
    LauncherSettings baseline{};
    baseline.DisplayAspect = 1;
    baseline.WindowScale = 2;
    LauncherSettings current = baseline;
    // One changed field yields two lines: SourceP2 = 2 under [Controller] and EnableGamepad2 =
    // true under [GamepadMap]. Both sections are missing from the file, so they are appended, each
    // after an empty line.
    current.Source[1] = 2;                 // player 2 to the gamepad
    current.RewindDepth = 100;             // rewind not offered: never written
    current.Volume = 101;                  // out of range: never written
    std::strcpy(current.Guid[0], "a\nb");  // a line break is never written
    config_ini_export(&current, &baseline, &descriptor_);
    // The whole file is compared, so an extra line from the refused Volume, RewindDepth or Guid
    // value would fail the test just as a missing line would.
    EXPECT_EQ(read_file(path_),
              "[Graphics]\nDisplayAspect = SquarePixels\nWindowScale = 9\n\n[Controller]\nSourceP2 = 2\n\n"
              "[GamepadMap]\nEnableGamepad2 = true\n");
    // Starting again from the baseline drops the earlier edits, so this second export concerns
    // DisplayAspect and VSync alone. DisplayAspect 2 is written as the word "1:1", not as a
    // number.
    current = baseline;
    current.DisplayAspect = 2;
    current.VSync = 2;
    config_ini_export(&current, &baseline, &descriptor_);
    EXPECT_NE(read_file(path_).find("DisplayAspect = 1:1\n"), std::string::npos);
    EXPECT_EQ(read_file(path_).find("VSync"), std::string::npos);  // the VSync row is not offered
}

TEST_F(LauncherCore, LineEditorKeepsEveryOtherLine) {
    // A null before means that no file exists yet, and a null value must be written as an empty
    // one. The section and key are given in a different case from the file in some rows, which
    // must still match.
    struct Case {
        const char *name, *before, *section, *key, *value, *after;
    } cases[] = {
        {"commented key is taken over", "[GamepadMap]\n# Controls = a\nOther = 1\n", "GamepadMap", "Controls", "x, y",
         "[GamepadMap]\nControls = x, y\nOther = 1\n"},
        {"inserted after the header, empty lines kept", "[General]\nA = 1\n[KeyMap]\n\n\n", "KeyMap", "Pause", "P",
         "[General]\nA = 1\n[KeyMap]\nPause = P\n\n\n"},
        {"missing section appended after an empty line", "[General]\nA = 1", "Sound", "Volume", "5",
         "[General]\nA = 1\n\n[Sound]\nVolume = 5\n"},
        {"Controls does not match ControlsP2", "[GamepadMap]\nControlsP2 = q\n", "gamepadmap", "Controls", "z",
         "[GamepadMap]\nControlsP2 = q\nControls = z\n"},
        {"replaced in place, CR dropped, null value empty", "[Sound]\r\n  volume\t= 3\r\nX = 1\r\n", "Sound", "Volume",
         nullptr, "[Sound]\nVolume = \nX = 1\n"},
        {"new file", nullptr, "General", "SkipLauncher", "1", "[General]\nSkipLauncher = 1\n"},
        {"a changed line keeps its comment", "[GamepadMap]\nControls = a, b  # the old pad\n", "GamepadMap", "Controls",
         "x, y", "[GamepadMap]\nControls = x, y  # the old pad\n"},
        {"the last line of a key is the one the game reads", "[KeyMap]\nPause = P\nPause = O\n", "KeyMap", "Pause",
         "Q", "[KeyMap]\nPause = P\nPause = Q\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file left by the previous case has to go first; otherwise the "new file" case, which
        // writes nothing beforehand, would edit old content.
        std::remove(path_.c_str());
        if (c.before) write_file(path_, c.before);
        // The return value is 1 when the file was written and 0 when it could not be, as with the
        // folder below.
        EXPECT_EQ(ini_set_value(config_ini_format(), path_.c_str(), c.section, c.key, c.value), 1);
        // Comparing the full text checks line endings, spacing and comments as well as the changed
        // line. With [KeyMap] followed by two empty lines, the new key goes directly under the
        // header and the empty lines stay after it.
        EXPECT_EQ(read_file(path_), c.after);
    }
    // A folder in the way is not written.
    mkdir((dir_ + "/folder.ini").c_str(), 0755);
    EXPECT_EQ(ini_set_value(config_ini_format(), (dir_ + "/folder.ini").c_str(), "A", "b", "c"), 0);
}

TEST_F(LauncherCore, ModelInitNormalisesSettings) {
    // A count of 0 gives the profile's two players, 12 is cut to 2, and -3 is raised to 1.
    struct Case {
        int player_count, expected_players;
    } counts[] = {{0, 2}, {12, 2}, {-3, 1}, {1, 1}};
    auto model = std::make_unique<LauncherModel>();
    for (const Case &c : counts) {
        SCOPED_TRACE(c.player_count);
        // The zeroed descriptor has a null system name, which selects the SNES profile and with it
        // the limit of two.
        LauncherDescriptor d{};
        d.player_count = c.player_count;
        launcher_model_init(model.get(), nullptr, &d, nullptr);
        // The SNES profile allows two players.
        EXPECT_EQ(model->player_count, c.expected_players);
    }

    LauncherDescriptor d{};
    d.rewind_offered = 1;
    d.vsync_row = 1;
    LauncherSettings s{};
    s.RewindDepth = 300;
    s.RewindInterval = 5;
    s.PatchEnabled = 1;
    s.VSync = 0;
    s.NetplayLaunch.valid = 1;
    launcher_model_init(model.get(), &s, &d, "/x/game.sfc");
    // With rewind offered, a depth of 300 becomes 50 and an interval of 5 becomes 15. Init changes
    // the model's copy, which is why the checks read model->settings and not s.
    EXPECT_EQ(model->settings.RewindDepth, 50);
    EXPECT_EQ(model->settings.RewindInterval, 15);
    // The patch flag and the netplay launch record do not survive init, even when the caller
    // passes them in set.
    EXPECT_EQ(model->settings.PatchEnabled, 0);
    // With the VSync row offered, 0 is not kept as a stored value and becomes 1.
    EXPECT_EQ(model->settings.VSync, 1);
    EXPECT_EQ(model->settings.NetplayLaunch.valid, 0);
    // The title falls back to a fixed text because the descriptor names no game, while the ROM
    // path is still taken from the argument.
    EXPECT_STREQ(model->title, "Unknown Game");
    EXPECT_STREQ(model->rom_path, "/x/game.sfc");

    // Without rewind the host's own values pass through untouched.
    d.rewind_offered = 0;
    s.RewindDepth = 0;
    launcher_model_init(model.get(), &s, &d, nullptr);
    EXPECT_EQ(model->settings.RewindDepth, 0);
}

// Each option clamp of the model's init, with the row offered and its
// list, or without them.
const char *const kNames[] = {"a", "b", "c"};
// The row is offered without a list of its own, so the limit comes from the system: four models,
// which turns a stored 7 into 3.
void offer_screen_models(LauncherDescriptor *d) { d->screen_model_row = 1; }
// This replaces the system name the loop has already set, so the loop must call the offer function
// after its own assignment. Seven models then turn 9 into 6.
void offer_game_boy_screens(LauncherDescriptor *d) {
    d->screen_model_row = 1;
    d->system_display_name = "GAME BOY";
}
// Names and ids run in parallel, and the count of 2 leaves the third name unused. The settings
// field holds an id and not a position, so 3 is accepted and 2 falls back to the first id, 0. The
// array is static because the descriptor keeps a pointer to it after this function returns.
void offer_texture_filters(LauncherDescriptor *d) {
    static const int32_t ids[] = {0, 3};
    d->texture_filter_row = 1;
    d->texture_filter_names = kNames;
    d->texture_filter_ids = ids;
    d->texture_filter_count = 2;
}
// Without ids the stored value is a position in the names, so it is clamped to the list: 5 becomes
// 1, the last of two.
void offer_filter_names_only(LauncherDescriptor *d) {
    offer_texture_filters(d);
    d->texture_filter_ids = nullptr;
}
// With no resolution list the same row governs Supersampling, held between 1 and 4.
void offer_supersampling(LauncherDescriptor *d) { d->internal_resolution_row = 1; }
// With a list the row governs InternalResolution. The ids 1, 2, 4 have a gap, so 3 is not rounded
// to a neighbour but replaced by the first id, 1.
void offer_resolutions(LauncherDescriptor *d) {
    static const int32_t ids[] = {1, 2, 4};
    d->internal_resolution_row = 1;
    d->internal_resolution_names = kNames;
    d->internal_resolution_ids = ids;
    d->internal_resolution_count = 3;
}
// Two of the three names are offered, so the last valid position is 1 and a stored 5 ends there.
void offer_layouts(LauncherDescriptor *d) {
    d->screen_layouts = kNames;
    d->screen_layout_count = 2;
}
void offer_languages(LauncherDescriptor *d) {
    d->languages = kNames;
    d->language_count = 3;
}
void offer_speeds_10_to_50(LauncherDescriptor *d) {
    d->fast_forward_min = 10;
    d->fast_forward_max = 50;
}
// A maximum below the minimum is raised to the minimum, leaving 10 as the one valid speed; a
// stored 30 becomes 10.
void offer_speeds_10_to_5(LauncherDescriptor *d) {
    d->fast_forward_min = 10;
    d->fast_forward_max = 5;
}
void offer_aspect_lock(LauncherDescriptor *d) { d->fullscreen_aspect_lock_offered = 1; }
// No stored id goes with this list. The index is derived from the id, so a stored RendererIndex of
// 2 is not trusted and becomes 0.
void offer_renderer_ids(LauncherDescriptor *d) {
    d->renderer_row = 1;
    d->renderer_ids = kNames;
    d->renderer_count = 3;
}

TEST_F(LauncherCore, ModelInitClampsOptionsToTheDescriptorsLists) {
    // The pointer to member lets one loop write and check a different settings field per row. A
    // null offer function leaves the option out of the descriptor, which tests what init does
    // without it.
    struct Case {
        const char *name;
        void (*offer)(LauncherDescriptor *);
        int32_t LauncherSettings::*field;
        int32_t stored, expected;
    } cases[] = {
        {"screen model of the default four", offer_screen_models, &LauncherSettings::ScreenModel, 7, 3},
        {"screen model below 0", offer_screen_models, &LauncherSettings::ScreenModel, -2, 0},
        {"screen model of the Game Boy's seven", offer_game_boy_screens, &LauncherSettings::ScreenModel, 9, 6},
        {"screen model without the row", nullptr, &LauncherSettings::ScreenModel, 7, 7},
        {"texture filter not listed", offer_texture_filters, &LauncherSettings::TextureFilter, 2, 0},
        {"texture filter listed", offer_texture_filters, &LauncherSettings::TextureFilter, 3, 3},
        {"texture filter names without values", offer_filter_names_only, &LauncherSettings::TextureFilter, 5, 1},
        {"supersampling 0", offer_supersampling, &LauncherSettings::Supersampling, 0, 1},
        {"supersampling 9", offer_supersampling, &LauncherSettings::Supersampling, 9, 4},
        {"internal resolution not listed", offer_resolutions, &LauncherSettings::InternalResolution, 3, 1},
        {"internal resolution listed", offer_resolutions, &LauncherSettings::InternalResolution, 4, 4},
        {"screen layout past the list", offer_layouts, &LauncherSettings::ScreenLayout, 5, 1},
        {"screen layout without a list", nullptr, &LauncherSettings::ScreenLayout, 3, 0},
        {"language past the list", offer_languages, &LauncherSettings::Language, 7, 2},
        {"fast-forward without a range", nullptr, &LauncherSettings::FastForwardSpeed, 7, 2},
        {"fast-forward below the range", offer_speeds_10_to_50, &LauncherSettings::FastForwardSpeed, 0, 10},
        {"fast-forward above the range", offer_speeds_10_to_50, &LauncherSettings::FastForwardSpeed, 60, 50},
        {"fast-forward with a maximum below the minimum", offer_speeds_10_to_5, &LauncherSettings::FastForwardSpeed,
         30, 10},
        {"fullscreen aspect lock offered", offer_aspect_lock, &LauncherSettings::FullscreenAspectLock, 1, 1},
        {"fullscreen aspect lock not offered", nullptr, &LauncherSettings::FullscreenAspectLock, 1, 0},
        {"renderer ids and no stored id", offer_renderer_ids, &LauncherSettings::RendererIndex, 2, 0},
    };
    auto model = std::make_unique<LauncherModel>();
    // settings_ is shared by the cases, so each one clears its field at the end; a value left
    // behind would reach the next init.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherDescriptor d{};
        d.system_display_name = "SUPER NINTENDO";
        if (c.offer) c.offer(&d);
        (*settings_).*c.field = c.stored;
        launcher_model_init(model.get(), settings_.get(), &d, nullptr);
        EXPECT_EQ(model->settings.*c.field, c.expected);
        (*settings_).*c.field = 0;
    }

    // The fast-forward range and scale: 2x and whole multiples when not
    // given; a scale above 1000 counts as none.
    struct Range {
        // The row {3, 1, 2000} shows two rules at once: the maximum is lifted to the minimum, 3,
        // and the scale becomes 1. A scale of exactly 1000 is still accepted.
        int32_t min, max, scale, expected_min, expected_max, expected_scale;
    } ranges[] = {{0, 0, 0, 2, 2, 1}, {10, 50, 10, 10, 50, 10}, {3, 1, 2000, 3, 3, 1}, {1, 8, 1000, 1, 8, 1000}};
    for (const Range &r : ranges) {
        SCOPED_TRACE(r.min);
        LauncherDescriptor d{};
        d.fast_forward_min = r.min;
        d.fast_forward_max = r.max;
        d.fast_forward_scale = r.scale;
        launcher_model_init(model.get(), nullptr, &d, nullptr);
        EXPECT_EQ(model->fast_forward_min, r.expected_min);
        EXPECT_EQ(model->fast_forward_max, r.expected_max);
        EXPECT_EQ(model->fast_forward_scale, r.expected_scale);
    }
}

// Until the controls model reads the bindings, player 1 shows the default
// keys, everything else "(unbound)" and the hotkeys nothing.
TEST_F(LauncherCore, ModelInitGivesTheDefaultKeyLabels) {
    auto model = std::make_unique<LauncherModel>();
    LauncherDescriptor d{};
    d.system_display_name = "SUPER NINTENDO";
    launcher_model_init(model.get(), nullptr, &d, nullptr);
    // The order is the action order of the labels, so moving an entry here means that the button
    // order in the profile or its default keys have changed.
    const char *const keys[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};
    for (int a = 0; a < 12; a++) EXPECT_STREQ(model->key_labels[0][a], keys[a]) << a;
    EXPECT_STREQ(model->key_labels[1][0], "(unbound)");
    EXPECT_STREQ(model->alt_key_labels[0][0], "(unbound)");
    EXPECT_STREQ(model->pad_labels[0][11], "(unbound)");
    EXPECT_STREQ(model->hotkey_labels[0], "");
    // A 24-button console: actions 13 on are unbound.
    d.system_display_name = "PLAYSTATION";
    // Init on the same model must rewrite the labels for the longer button list: index 11 keeps
    // its default key, and 12 to 23 have none.
    launcher_model_init(model.get(), nullptr, &d, nullptr);
    EXPECT_STREQ(model->key_labels[0][11], "RShift");
    EXPECT_STREQ(model->key_labels[0][12], "(unbound)");
    EXPECT_STREQ(model->key_labels[0][23], "(unbound)");
}

TEST_F(LauncherCore, ProfileChosenByTheSystemName) {
    // A known name wins over bios_required, so "NINTENDO" with the flag is still "nes". The flag
    // decides when the name is empty or unknown, giving "psx"; with neither, the result is "snes".
    struct Case {
        const char *name;
        uint8_t bios_required;
        const char *id;
    } cases[] = {
        {"super nintendo", 0, "snes"},    {"NINTENDO", 0, "nes"},          {"Famicom Disk System", 0, "nes"},
        {"GAME BOY COLOR", 0, "gbc"},     {"game boy", 0, "gb"},           {"GENESIS", 0, "genesis"},
        {"PlayStation", 0, "psx"},        {"Nintendo 64", 0, "n64"},       {"NINTENDO DS", 0, "nds"},
        {"MASTER SYSTEM", 0, "smsgg"},    {"VIRTUAL BOY", 0, "vb"},        {"GAME BOY ADVANCE", 0, "gba"},
        {"SUPER NINTENDO ", 0, "snes"},   {nullptr, 0, "snes"},            {"", 1, "psx"},
        {"Unknown Console", 1, "psx"},    {"NINTENDO", 1, "nes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        LauncherDescriptor d{};
        d.system_display_name = c.name;
        d.bios_required = c.bios_required;
        const SystemProfile *p = system_profile_for_name(&d);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->id, c.id);
    }
    EXPECT_STREQ(system_profile_for_name(nullptr)->id, "snes");
    // With no name, any one of these four flags is enough to select the "psx" profile. Each is set
    // on its own fresh descriptor so that they can't cover for one another.
    for (auto flag : {&LauncherDescriptor::controller_type_choice, &LauncherDescriptor::window_size_row,
                      &LauncherDescriptor::renderer_row, &LauncherDescriptor::internal_resolution_row}) {
        LauncherDescriptor d{};
        d.*flag = 1;
        EXPECT_STREQ(system_profile_for_name(&d)->id, "psx");
    }

    // Every row is complete: ids equal row indices, lists end, layouts fit.
    for (const SystemProfile &p : system_profiles) {
        SCOPED_TRACE(p.id);
        ASSERT_NE(p.buttons, nullptr);
        // Equal ids and indices let code use a button id directly as an index into the array.
        for (int i = 0; i < p.button_count; i++) EXPECT_EQ(p.buttons[i].id, i);
        // The panel list ends with a null pointer, so a second panel would have to move that end
        // marker along.
        EXPECT_STREQ(p.controller_panels[0], "controller_config");
        EXPECT_EQ(p.controller_panels[1], nullptr);
        if (p.button_layout) {
            // A layout must fill its grid completely, and each entry must be a valid button index,
            // since a larger one would point past the button array.
            EXPECT_EQ(p.layout_columns * p.layout_rows, p.button_count);
            for (int i = 0; i < p.button_count; i++) EXPECT_LT(p.button_layout[i], p.button_count);
        }
        if (p.file_pattern_count) {
            EXPECT_NE(p.file_filter_label, nullptr);
        }
    }
    // These checks address profiles by row number, so reordering the table breaks them. The mask
    // 0xC7FF has bits 0 to 10, 14 and 15 set and bits 11 to 13 clear.
    EXPECT_EQ(system_profiles[0].hotkey_mask, 0xC7FFu);
    EXPECT_EQ(system_profiles[1].button_count, 24);
    EXPECT_STREQ(system_profiles[1].file_filter_label, "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)");
    EXPECT_EQ(system_profiles[10].file_pattern_count, 0);

    // A one-player console clamps the descriptor's player count.
    auto model = std::make_unique<LauncherModel>();
    for (const char *name : {"GAME BOY ADVANCE", "GAME BOY", "GAME BOY COLOR", "NINTENDO DS"}) {
        SCOPED_TRACE(name);
        LauncherDescriptor d{};
        d.system_display_name = name;
        d.player_count = 4;
        launcher_model_init(model.get(), nullptr, &d, nullptr);
        EXPECT_EQ(model->player_count, 1);
    }
    LauncherDescriptor d{};
    d.system_display_name = "PLAYSTATION";
    // Eight players pass unchanged here, so the limit belongs to the profile and is not a general
    // one.
    d.player_count = 8;
    launcher_model_init(model.get(), nullptr, &d, nullptr);
    EXPECT_EQ(model->player_count, 8);
    EXPECT_STREQ(model->profile->id, "psx");
}

TEST_F(LauncherCore, ConfirmationsAndDefaults) {
    auto model = std::make_unique<LauncherModel>();
    LauncherSettings defaults{};
    defaults.RewindInterval = 30;
    defaults.RunAhead = 9;
    defaults.Volume = 77;
    LauncherDescriptor d{};
    d.rewind_offered = 1;
    launcher_model_init(model.get(), nullptr, &d, nullptr);
    // Without a defaults record in the descriptor the request is ignored, so no prompt opens that
    // would have nothing to restore.
    launcher_request_restore_defaults(model.get());
    EXPECT_EQ(model->restore_defaults_prompt, 0);  // no defaults record

    d.default_settings = &defaults;
    launcher_model_init(model.get(), nullptr, &d, nullptr);
    launcher_request_restore_defaults(model.get());
    EXPECT_EQ(model->restore_defaults_prompt, 1);
    // Restored values go through normalisation as well: the record's RunAhead of 9 becomes 4,
    // while 77 and 30 are already valid and arrive unchanged. The call also closes the prompt.
    launcher_restore_default_settings(model.get());
    EXPECT_EQ(model->settings.Volume, 77);
    EXPECT_EQ(model->settings.RewindInterval, 30);  // on the settings page's ring
    EXPECT_EQ(model->settings.RunAhead, 4);
    EXPECT_EQ(model->restore_defaults_prompt, 0);

    // Turning the option on takes two steps: the toggle only raises the prompt, and the setting
    // changes on confirmation. Turning it off again happens at once, without a prompt.
    launcher_toggle_skip_launcher(model.get());
    EXPECT_EQ(model->skip_launcher_prompt, 1);
    EXPECT_EQ(model->settings.SkipLauncher, 0);
    launcher_confirm_skip_launcher(model.get());
    EXPECT_EQ(model->settings.SkipLauncher, 1);
    launcher_toggle_skip_launcher(model.get());
    EXPECT_EQ(model->settings.SkipLauncher, 0);
    EXPECT_EQ(model->skip_launcher_prompt, 0);

    auto host = std::make_unique<LauncherSettings>();
    model->settings.Volume = 12;
    // Edits stay in the model until this call copies them into the host's record.
    launcher_export_settings(model.get(), host.get());
    EXPECT_EQ(host->Volume, 12);
}

// The notice lambda captures nothing, so it needs a place outside the test to record its calls.
std::vector<std::pair<int, int>> g_page_calls;

TEST_F(LauncherCore, PageSwitchingTellsTheHostAboutNetplayPages) {
    // The host's notice comes with the descriptor.
    static const NetplayProvider provider{};
    LauncherDescriptor d{};
    d.netplay_enabled = 1;
    d.netplay_provider = &provider;
    d.netplay_page_notice = [](int entered, int page) { g_page_calls.push_back({entered, page}); };
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &d, nullptr);
    // Cleared after init so that the comparison covers just the page changes in the loop below.
    g_page_calls.clear();
    for (int page : {0, 7, 1, 0, 12}) launcher_set_page(model.get(), page);
    // Going from 0 to 7 reports {1, 7}, from 7 to 1 nothing, from 1 to 0 {0, 0}, and the refused
    // 12 nothing. The notice thus marks entering and leaving the netplay pages, not every change
    // of page.
    EXPECT_EQ(g_page_calls, (std::vector<std::pair<int, int>>{{1, 7}, {0, 0}}));
    EXPECT_EQ(model->page, 0);  // 12 is no page
}

TEST_F(LauncherCore, PickerFilter) {
    const char *const roms[] = {"*.sfc", "*.smc"};
    const char *const any[] = {"*.txt", "*.*"};
    // Patterns match the end of the path in any letter case, so "game.sfc.zip" is refused although
    // it contains ".sfc". A "*.*" among the patterns, or a count of 0, lets any file through.
    struct Case {
        const char *const *patterns;
        int count;
        const char *path;
        int refused;
    } cases[] = {
        {roms, 2, "/g/Game.SFC", 0},
        {roms, 2, "/g/game.sfc.zip", 1},
        {roms, 2, "C:\\g\\x.smc", 0},
        {roms, 2, "/g/noext", 1},
        {any, 2, "/g/anything.bin", 0},
        {roms, 0, "/g/anything.bin", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The filter empties the path when it refuses it, so it needs a writable copy and can't be
        // given the string literal.
        char path[64];
        std::snprintf(path, sizeof path, "%s", c.path);
        EXPECT_EQ(picker_filter_refuses("Select file", c.patterns, c.count, path), c.refused);
        // Checks both directions: a refused path is emptied, and an accepted one is still there.
        EXPECT_EQ(path[0] == 0, c.refused == 1);
    }
}

TEST_F(LauncherCore, DebugScriptCommands) {
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, nullptr, nullptr);
    PlatformWindow window{};
    // The script's state outlives a test, so it is reset before and after; commands left over
    // would otherwise run in a later test.
    dbg_script_reset_for_test();
    setenv("QZL_SCRIPT", "  view:settings ;view:credits;wait:2;player:12;bogus;quit;view:dashboard", 1);
    // Loading must come before unsetenv. The steps below run from what was loaded and no longer
    // need the variable.
    dbg_script_load();
    unsetenv("QZL_SCRIPT");
    // Without a model a view command waits.
    EXPECT_FALSE(dbg_script_step_window(&window));
    // The page is still 0 because the step without a model did not carry out the view command; it
    // stays first in line for the next step.
    EXPECT_EQ(model->page, 0);
    EXPECT_FALSE(dbg_script_step(&window, model.get()));  // "view:settings " matches no page
    EXPECT_EQ(model->page, 0);
    EXPECT_FALSE(dbg_script_step(&window, model.get()));
    EXPECT_EQ(model->page, 6);
    // "wait:2" takes three steps in all: this one reads it and the next two pass the time, so
    // player:12 has not yet run when controller_player is checked.
    EXPECT_FALSE(dbg_script_step(&window, model.get()));  // wait:2
    EXPECT_FALSE(dbg_script_step(&window, model.get()));
    EXPECT_FALSE(dbg_script_step(&window, model.get()));
    EXPECT_EQ(model->controller_player, 0);
    EXPECT_FALSE(dbg_script_step(&window, model.get()));  // player:12
    // The player number is clamped to the highest index, 7, instead of being refused.
    EXPECT_EQ(model->controller_player, 7);
    EXPECT_FALSE(dbg_script_step(&window, model.get()));  // unknown command
    // Only quit returns true, which tells the caller to close. The unknown command before it was
    // skipped without ending the script, and the view command after it is not reached.
    EXPECT_TRUE(dbg_script_step(&window, model.get()));   // quit
    dbg_script_reset_for_test();
}

}  // namespace
