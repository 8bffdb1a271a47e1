// The host's side of the launcher records: values carried into the
// LauncherSettings and read back into the host configuration, with the
// conversions between the host's and the launcher's units.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/launcher_bridge.h"
#include "host/title_descriptor.h"
#include "host/video_backend.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/launcher_options.h"
#include "launcher/pages/settings.h"
#include "support/headless_frames.h"
#include "support/test_files.h"
#include "tests/support/host_run.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(LauncherBridge, SettingsRoundTripThroughTheHostConfiguration) {
    std::string dir = make_temp_dir("talvex_bridge_");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/config.ini";
    config_defaults();
    g_config.GamepadDeadzone = 3277;
    g_config.VSync = 0;
    g_config.EnableAudio = 1;
    g_config.SkipLauncher = 0;
    g_config.EnableGamepad[0] = 0;
    auto settings = std::make_unique<LauncherSettings>();
    auto descriptor = std::make_unique<LauncherDescriptor>();
    launcher_fill_records(settings.get(), descriptor.get(), path.c_str(), 0);
    EXPECT_EQ(settings->Deadzone[0], 10);
    EXPECT_EQ(settings->Deadzone[7], 10);
    EXPECT_EQ(settings->VSync, 2);  // off
    EXPECT_EQ(settings->Source[0], 1);
    EXPECT_STREQ(descriptor->system_display_name, "SUPER NINTENDO");
    EXPECT_STREQ(descriptor->config_ini_path, path.c_str());
    EXPECT_EQ(descriptor->vsync_row, 1);
    // The naming callback is the runtime's header sentence: nothing for a
    // blank image.
    ASSERT_NE(descriptor->name_media_cb, nullptr);
    std::vector<uint8_t> blank(0x8000, 0);
    char name[256] = "x";
    EXPECT_EQ(descriptor->name_media_cb(nullptr, blank.data(), blank.size(), name, sizeof name), 0);
    EXPECT_STREQ(name, "");

    settings->Deadzone[0] = 20;
    settings->EnableAudio = 0;  // audio switched off in the launcher stays off
    settings->SkipLauncher = 1;
    settings->Source[1] = 2;
    launcher_apply_settings(settings.get(), path.c_str());
    EXPECT_EQ(g_config.GamepadDeadzone, 6553);
    EXPECT_EQ(g_config.VSync, 0);
    EXPECT_EQ(g_config.EnableAudio, 0);
    EXPECT_EQ(g_config.SkipLauncher, 1);
    EXPECT_EQ(g_config.EnableGamepad[1], 1);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("EnableAudio = 0\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("GamepadDeadzone = 6553\n"), std::string::npos);
    config_defaults();
    remove_tree(dir);
}

// The gamepad switch follows a source the player changed in the launcher; a
// source handed back as it came leaves the switch as the file had it, also
// beside a source line the player never chose.
TEST(LauncherBridge, GamepadSwitchFollowsOnlyASourceThePlayerChanged) {
    struct Case {
        const char *file;
        int player;      // 0 or 1
        int32_t chosen;  // the source the player picks, -1 for none
        int32_t source;  // SourceP afterwards
        uint8_t enabled;  // EnableGamepad afterwards
    } cases[] = {
        {"[Controller]\nSourceP1 = 1\nSourceP2 = 0\n[GamepadMap]\nEnableGamepad1 = true\n", 0, -1, 1, 1},
        {"[Controller]\nSourceP1 = 1\nSourceP2 = 0\n[GamepadMap]\nEnableGamepad2 = true\n", 1, -1, 0, 1},
        {"[Controller]\nSourceP1 = 1\n[GamepadMap]\nEnableGamepad1 = false\n", 0, 2, 2, 1},
        {"[Controller]\nSourceP2 = 2\n", 1, 1, 1, 0},
        {"[GamepadMap]\nEnableGamepad2 = false\n", 1, -1, 0, 0},
        {"[GamepadMap]\nEnableGamepad2 = false\n", 1, 2, 2, 1},
    };
    std::string dir = make_temp_dir("talvex_bridge_");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/config.ini";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " player " + std::to_string(c.player + 1));
        write_file(path, c.file);
        config_load(path.c_str());
        auto settings = std::make_unique<LauncherSettings>();
        launcher_fill_records(settings.get(), nullptr, path.c_str(), 0);
        if (c.chosen >= 0) settings->Source[c.player] = c.chosen;
        launcher_apply_settings(settings.get(), path.c_str());
        EXPECT_EQ(g_config.SourceP[c.player], c.source);
        EXPECT_EQ(g_config.EnableGamepad[c.player], c.enabled);
        config_load(path.c_str());  // and so says the file
        EXPECT_EQ(g_config.EnableGamepad[c.player], c.enabled) << read_file(path);
    }
    config_defaults();
    remove_tree(dir);
}

// The launcher counts VSync from 1 (on, off, adaptive); config.ini from 0
// (off, on, adaptive). Each mode goes out and comes back as itself, and so
// does the output method, as the same renderer on both sides: the launcher
// built from the descriptor shows the host's choice by its id.
TEST(LauncherBridge, VSyncAndOutputMethodCrossInBothDirections) {
    std::string dir = make_temp_dir("talvex_bridge_");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/config.ini";
    struct Case {
        uint8_t host_vsync;
        int32_t launcher_vsync;
        uint8_t host_output;
        int32_t launcher_output;
    } cases[] = {
        {VSYNC_OFF, LAUNCHER_VSYNC_OFF, OUTPUT_SDL, LAUNCHER_OUTPUT_SDL},
        {VSYNC_ON, LAUNCHER_VSYNC_ON, OUTPUT_SDL_SOFTWARE, LAUNCHER_OUTPUT_SDL_SOFTWARE},
        {VSYNC_ADAPTIVE, LAUNCHER_VSYNC_ADAPTIVE, OUTPUT_OPENGL, LAUNCHER_OUTPUT_OPENGL},
    };
    auto settings = std::make_unique<LauncherSettings>();
    auto descriptor = std::make_unique<LauncherDescriptor>();
    auto model = std::make_unique<LauncherModel>();
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.host_vsync));
        config_defaults();
        g_config.VSync = c.host_vsync;
        g_config.OutputMethod = c.host_output;
        launcher_fill_records(settings.get(), descriptor.get(), path.c_str(), 1);
        EXPECT_EQ(settings->VSync, c.launcher_vsync);
        EXPECT_EQ(settings->OutputMethod, c.launcher_output);
        launcher_model_init(model.get(), settings.get(), descriptor.get(), nullptr);
        const int chosen = renderer_choice_index();
        EXPECT_EQ(model->settings.RendererIndex, chosen);
        EXPECT_STREQ(model->settings.Renderer, renderer_list_ids()[chosen]);
        EXPECT_STREQ(launcher_renderer_label(model.get()), renderer_list_labels()[chosen]);
        if (c.host_output == OUTPUT_OPENGL) {
            EXPECT_STREQ(model->settings.Renderer, "opengl");
        }
        g_config.VSync = 0xFF;
        g_config.OutputMethod = 0xFF;
        launcher_apply_settings(settings.get(), path.c_str());
        EXPECT_EQ(g_config.VSync, c.host_vsync);
        EXPECT_EQ(g_config.OutputMethod, c.host_output);
    }
    config_defaults();
    remove_tree(dir);
}

// This title offers no internal resolutions, texture filters, screen
// layouts, languages or netplay view sizes: the launcher built from the
// host's descriptor has none of those rows.
TEST(LauncherBridge, ListsTheTitleDoesNotOfferLeaveTheirRowsHidden) {
    host_set_title(&kQuorvaneTitle);
    auto settings = std::make_unique<LauncherSettings>();
    auto descriptor = std::make_unique<LauncherDescriptor>();
    launcher_fill_records(settings.get(), descriptor.get(), nullptr, 1);
    host_set_title(nullptr);
    EXPECT_EQ(descriptor->internal_resolution_count, 0);
    EXPECT_EQ(descriptor->texture_filter_count, 0);
    EXPECT_EQ(descriptor->screen_layout_count, 0);
    EXPECT_EQ(descriptor->language_count, 0);
    EXPECT_EQ(descriptor->netplay_view_size_count, 0);
    EXPECT_EQ(descriptor->netplay_page_notice, nullptr);
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), settings.get(), descriptor.get(), nullptr);
    HeadlessFrames frames;
    std::string text = frames.settled([&] { draw_display_page(model.get(), frames.theme()); });
    text += frames.settled([&] { draw_audio_page(model.get(), frames.theme()); });
    EXPECT_TRUE(has(text, "VSync")) << text;
    for (const char *row : {"Internal resolution", "Supersampling", "Texture filtering", "Screen layout", "Language"})
        EXPECT_FALSE(has(text, row)) << row << "\n" << text;
}

// The title's digests reach the launcher only when both parse; otherwise
// the launcher accepts any dump.
TEST(LauncherBridge, TitleDigestsReachTheLauncherOnlyWhenBothParse) {
    const std::string sha(64, 'a');
    struct Case {
        const char *name, *sha256, *crc32;
        int present;
    } cases[] = {
        {"both", sha.c_str(), "0123ABCD", 1},
        {"short SHA-256", sha.c_str() + 1, "0123ABCD", 0},
        {"no CRC-32", sha.c_str(), nullptr, 0},
        {"not hex", sha.c_str(), "0123ABCG", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TitleDescriptor t{};
        t.display_name = "Quorvane";
        t.rom_sha256 = c.sha256;
        t.rom_crc32 = c.crc32;
        host_set_title(&t);
        auto settings = std::make_unique<LauncherSettings>();
        auto descriptor = std::make_unique<LauncherDescriptor>();
        launcher_fill_records(settings.get(), descriptor.get(), nullptr, 1);
        EXPECT_EQ(descriptor->identity_present, c.present);
        EXPECT_EQ(descriptor->expected_sha256 != nullptr, c.present == 1);
        if (c.present) {
            EXPECT_EQ(descriptor->expected_crc32, 0x0123ABCDu);
            EXPECT_EQ(descriptor->expected_sha256[31], 0xaa);
        }
    }
    host_set_title(nullptr);
}


// Every number the launcher hands back is taken as config.ini's line for its
// key is: the same value and the same message, never a value cut to the
// width of the host's field (96000 Hz is no 30464 Hz).
TEST(LauncherBridge, NumbersFromTheLauncherTakeTheConfigReadersRule) {
    std::string dir = make_temp_dir("talvex_bridge_");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/config.ini", line_path = dir + "/line.ini";
    TitleDescriptor t{};
    t.display_name = "Quorvane";
    t.rewind_offered = 1;
    host_set_title(&t);
    struct Case {
        const char *line;  // the config.ini lines that say the same
        void (*set)(LauncherSettings *s);
        long (*get)();
    } cases[] = {
        {"[Graphics]\nWindowScale = 300\n", [](LauncherSettings *s) { s->WindowScale = 300; },
         [] { return (long)g_config.WindowScale; }},
        {"[Graphics]\nWindowScale = -1\n", [](LauncherSettings *s) { s->WindowScale = -1; },
         [] { return (long)g_config.WindowScale; }},
        {"[Graphics]\nFullscreen = 258\n", [](LauncherSettings *s) { s->Fullscreen = 258; },
         [] { return (long)g_config.Fullscreen; }},
        {"[Sound]\nAudioFreq = 96000\n", [](LauncherSettings *s) { s->AudioFreq = 96000; },
         [] { return (long)g_config.AudioFreq; }},
        {"[Sound]\nAudioFreq = 97536\n", [](LauncherSettings *s) { s->AudioFreq = 97536; },
         [] { return (long)g_config.AudioFreq; }},
        {"[Sound]\nAudioFreq = 8000\n", [](LauncherSettings *s) { s->AudioFreq = 8000; },
         [] { return (long)g_config.AudioFreq; }},
        {"[Sound]\nVolume = 150\n", [](LauncherSettings *s) { s->Volume = 150; },
         [] { return (long)g_config.Volume; }},
        {"[Sound]\nVolume = -3\n", [](LauncherSettings *s) { s->Volume = -3; },
         [] { return (long)g_config.Volume; }},
        {"[Controller]\nSourceP1 = 3\n", [](LauncherSettings *s) { s->Source[0] = 3; },
         [] { return (long)g_config.SourceP[0]; }},
        {"[Controller]\nSourceP2 = -1\n", [](LauncherSettings *s) { s->Source[1] = -1; },
         [] { return (long)g_config.SourceP[1]; }},
        // 150 and -10 percent of 32767, rounded as the bridge converts.
        {"[GamepadMap]\nGamepadDeadzone = 49151\n", [](LauncherSettings *s) { s->Deadzone[0] = 150; },
         [] { return (long)g_config.GamepadDeadzone; }},
        {"[GamepadMap]\nGamepadDeadzone = -3276\n", [](LauncherSettings *s) { s->Deadzone[0] = -10; },
         [] { return (long)g_config.GamepadDeadzone; }},
        {"[General]\nRunAhead = 9\n", [](LauncherSettings *s) { s->RunAhead = 9; },
         [] { return (long)g_config.RunAhead; }},
        {"[Rewind]\nDepth = 600\n", [](LauncherSettings *s) { s->RewindDepth = 600; },
         [] { return (long)g_config.RewindDepth; }},
        {"[Rewind]\nInterval = 61\n", [](LauncherSettings *s) { s->RewindInterval = 61; },
         [] { return (long)g_config.RewindInterval; }},
    };
    auto settings = std::make_unique<LauncherSettings>();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // What the reader makes of the line, and what it says.
        config_defaults();
        write_file(line_path, c.line);
        testing::internal::CaptureStderr();
        config_parse_file(line_path.c_str(), 0);
        std::string read_message = testing::internal::GetCapturedStderr();
        long want = c.get();
        const std::string origin = line_path + ":2: ";
        ASSERT_EQ(read_message.rfind(origin, 0), 0u) << read_message;
        std::string note = read_message.substr(origin.size());

        config_defaults();
        launcher_fill_records(settings.get(), nullptr, path.c_str(), 1);
        c.set(settings.get());
        testing::internal::CaptureStderr();
        launcher_apply_settings(settings.get(), path.c_str());
        std::string applied_message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.get(), want);
        EXPECT_NE(applied_message.find("launcher: " + note), std::string::npos) << applied_message;
    }
    host_set_title(nullptr);
    config_defaults();
    remove_tree(dir);
}

TEST(LauncherBridge, SystemIdsMatchEveryAliasOfTheirConsole) {
    struct Case {
        int (*is)(const char *);
        const char *id;
        int expected;
    } cases[] = {
        {system_is_gb, "DMG", 1},          {system_is_gb, "gameboy", 1},      {system_is_gb, "gbc", 0},
        {system_is_gbc, "CGB", 1},         {system_is_gbc, "GameBoyColor", 1}, {system_is_genesis, "MegaDrive", 1},
        {system_is_genesis, "md", 1},      {system_is_genesis, "segagenesis", 1}, {system_is_nds, "DS", 1},
        {system_is_nds, "nintendods", 1},  {system_is_nes, "Famicom", 1},     {system_is_nes, "snes", 0},
        {system_is_psx, "PS1", 1},         {system_is_psx, "playstation", 1}, {system_is_psx, nullptr, 0},
        {system_is_snes, "sfc", 1},        {system_is_snes, "SuperNintendo", 1}, {system_is_snes, "snes ", 0},
        {system_is_snes, "sms", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id ? c.id : "(null)");
        EXPECT_EQ(c.is(c.id), c.expected);
    }
}

// The console defaults carry the NES display rows, the PlayStation's own
// rows and the Nintendo DS's stylus inputs into the launcher's model.
TEST(LauncherBridge, ConsoleDefaultsReachTheLauncherModel) {
    auto d = std::make_unique<LauncherDescriptor>();
    auto model = std::make_unique<LauncherModel>();
    *d = LauncherDescriptor{};
    ASSERT_TRUE(launcher_descriptor_set_system("famicom", d.get()));
    EXPECT_EQ(d->renderer_row, 1);
    launcher_model_init(model.get(), nullptr, d.get(), nullptr);
    EXPECT_TRUE(model->integer_scaling_offered);
    EXPECT_TRUE(model->hd_textures_offered);
    EXPECT_FALSE(launcher_has_virtual_stylus(model.get()));

    *d = LauncherDescriptor{};
    ASSERT_TRUE(launcher_descriptor_set_system("PS1", d.get()));
    EXPECT_EQ(d->fmv_filter_row + d->texture_filter_row + d->deadzone_steps_of_5, 3);
    EXPECT_EQ(d->integer_scaling_row, 0);

    *d = LauncherDescriptor{};
    ASSERT_TRUE(launcher_descriptor_set_system("nds", d.get()));
    ASSERT_EQ(d->extra_input_count, 2);
    EXPECT_STREQ(d->extra_input_names[0], "Virtual Stylus");
    EXPECT_STREQ(d->extra_input_names[1], "Virtual Stylus Tap");
    ASSERT_NE(d->extra_input_default_bindings, nullptr);
    EXPECT_GT(d->extra_input_default_bindings[2], 0);  // a pad binding per input after the keys
    EXPECT_GT(d->extra_input_default_bindings[3], 0);
    launcher_model_init(model.get(), nullptr, d.get(), nullptr);
    EXPECT_TRUE(launcher_has_virtual_stylus(model.get()));
    EXPECT_FALSE(model->integer_scaling_offered);
}

// The launcher knows the dumps the host knows: every row of the title's
// list, however many, and the title's own dump, which the list lacks.
TEST(LauncherBridge, KnownDumpsAreTheHostsListWithTheTitlesOwnRow) {
    const std::string sha(64, 'a');
    std::vector<std::string> names, digests;
    for (int i = 0; i < 70; i++) {
        names.push_back("Other dump " + std::to_string(i));
        digests.push_back(std::string(63, 'b') + "0123456789"[i % 10]);
    }
    std::vector<KnownDump> rows;
    for (int i = 0; i < 70; i++) rows.push_back(KnownDump{names[i].c_str(), digests[i].c_str(), nullptr, nullptr, nullptr});
    TitleDescriptor t{};
    t.display_name = "Quorvane";
    t.region = "USA";
    t.rom_sha256 = sha.c_str();
    t.rom_crc32 = "0123ABCD";
    t.known_dumps = rows.data();
    t.known_dump_count = (int32_t)rows.size();
    host_set_title(&t);
    title_known_dumps_build();
    auto settings = std::make_unique<LauncherSettings>();
    auto d = std::make_unique<LauncherDescriptor>();
    launcher_fill_records(settings.get(), d.get(), nullptr, 1);
    ASSERT_EQ(d->known_dump_count, 71);
    EXPECT_STREQ(d->known_dumps[69].name, "Other dump 69");
    EXPECT_EQ(d->known_dumps[69].supported, 0);
    EXPECT_STREQ(d->known_dumps[70].name, "Quorvane (USA)");
    EXPECT_STREQ(d->known_dumps[70].sha256_text, sha.c_str());
    EXPECT_STREQ(d->known_dumps[70].crc32_text, "0123ABCD");
    EXPECT_EQ(d->known_dumps[70].supported, 1);

    // A title whose own digest is among its rows adds nothing.
    digests[3] = sha;
    rows[3].sha256_text = digests[3].c_str();
    title_known_dumps_build();
    launcher_fill_records(settings.get(), d.get(), nullptr, 1);
    EXPECT_EQ(d->known_dump_count, 70);
    EXPECT_EQ(d->known_dumps[3].supported, 1);
    host_set_title(nullptr);
    title_known_dumps_build();
}

// The source, pad and gamepad-switch lines of config.ini, in file order.
std::string controller_lines(const std::string &config) {
    std::string lines;
    std::istringstream in(config);
    for (std::string line; std::getline(in, line);)
        for (const char *key : {"SourceP", "GuidP", "EnableGamepad"})
            if (line.rfind(key, 0) == 0) lines += line + "\n";
    return lines;
}

// A player who never turns the pad off keeps it, whatever runs come first:
// a direct start that rewrites config.ini for another setting (the volume
// step) writes no source of its own, a launcher run without a pad that
// changes nothing keeps both gamepad switches on, and a pad plugged in
// afterwards is player 1's: the launcher gives it to player 1, and in a
// direct start its buttons reach the guest as player 1's.
TEST(LauncherBridgeRun, PadStaysOnThroughDirectStartsAndLauncherRuns) {
    HostSandbox box;
    const std::string rom = guest_rom("host_pad_colour.sfc");
    HostRunResult r = box.run({rom}, {"TALVEX_VOLUME_DEMO=2", "TALVEX_RUN_FRAMES=5"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string config = box.read("config.ini");
    EXPECT_TRUE(has(config, "Volume = 95\n")) << config;
    EXPECT_EQ(controller_lines(config), "EnableGamepad1 = true\nEnableGamepad2 = true\n") << config;

    const std::vector<std::string> launcher = {"TALVEX_NO_LAUNCHER=", "QZL_FORCE_USABLE_BOUNDS=1920x1080",
                                               "QZL_SCRIPT=wait:3;quit"};
    r = box.run({"--launcher"}, launcher);
    ASSERT_EQ(r.status, 0) << r.output;
    config = box.read("config.ini");
    EXPECT_EQ(controller_lines(config), "EnableGamepad1 = true\nEnableGamepad2 = true\nSourceP1 = 2\nSourceP2 = 2\n")
        << config;

    // The test pad lives while the launcher runs; the launcher names it as player 1's pad.
    std::vector<std::string> env = launcher;
    env.push_back("TALVEX_TEST_PAD=1");
    r = box.run({"--launcher"}, env);
    ASSERT_EQ(r.status, 0) << r.output;
    size_t guid = r.output.find(" guid=");
    ASSERT_NE(guid, std::string::npos) << r.output;
    config = box.read("config.ini");
    EXPECT_EQ(controller_lines(config), "EnableGamepad1 = true\nEnableGamepad2 = true\nSourceP1 = 2\nSourceP2 = 2\n"
                                        "GuidP1 = " + r.output.substr(guid + 6, 32) + "\n")
        << config;

    // A pad at a direct start: at frame 30 it holds Back and the right
    // shoulder, which this map gives to A and X.
    box.write("config.local.ini",
              "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Lb, Start, Back, A, Rb, X, Y, B\n");
    r = box.run({rom}, {"TALVEX_OVERLAY_SELFTEST_PAD=30", "TALVEX_RUN_FRAMES=40", "TALVEX_SCREENSHOT=s.ppm",
                        "TALVEX_SCREENSHOT_FRAME=39"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Found controller 'talvex self-test pad' assigning to player 1\n")) << r.output;
    Picture p;
    ASSERT_TRUE(read_picture(box.dir() + "/s.ppm", &p)) << r.output;
    const uint8_t *px = p.at(128, 112);
    uint32_t colour = (uint32_t)(px[0] >> 3) | (uint32_t)(px[1] >> 3) << 5 | (uint32_t)(px[2] >> 3) << 10;
    EXPECT_EQ(colour << 4, 0x0080u | 0x0040u) << std::hex << colour;  // A and X of pad 1 ($4218)
    EXPECT_EQ(controller_lines(box.read("config.ini")), controller_lines(config));
}

}  // namespace
