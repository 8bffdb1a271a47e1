// Configuration files: key parsing and line-numbered messages, include
// chains, config.local.ini over config.ini, the migrations' flags, and
// WriteConfigFile keeping everything it does not own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "host/config.h"
#include "host/input_keys.h"
#include "launcher/core/config_exchange.h"
#include "support/spawn.h"
#include "support/temp_work_dir.h"
#include "tests/support/host_run.h"
#include "support/test_files.h"

namespace {

// Each test works in its own temporary folder, which is also the working
// folder while it runs (config.local.ini is looked up there).
class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override { config_set_player_count(2); }
    // Loads a config.ini with the given text; returns standard error.
    std::string load(const std::string &text) {
        write_file("config.ini", text);
        testing::internal::CaptureStderr();
        config_load("config.ini");
        return testing::internal::GetCapturedStderr();
    }
    TempWorkDir work_{"talvex_config_"};
};

TEST_F(ConfigFileTest, ValuesParseAsTheirTypesSay) {
    std::string err = load(
        "[Sound]\nVolume = 150\n"
        "[General]\nAutosave = true\nRunAhead = 2junk\n"
        "[Graphics]\nShader = a#b.glslp\nWindowSize = 1280x720\nOutputMethod = opengl\nDisplayAspect = squarepixels\n"
        "VSync = Adaptive\nWindowScale = 260\n"
        "[GamepadMap]\nEnableGamepad3 = yes\n"
        "[Controller]\nSourceP2 = 2\nSourceP9 = 1\nSomethingElse = x\n"
        "[Video]\nLinearFilter = on\nUnknown = 1\n"
        "[Diagnostics]\nCoverageCapture = off\n");
    EXPECT_EQ(err,
              "config.ini:2: Volume = '150' is outside 0..100; using 100\n"
              "config.ini:4: Autosave = 'true' is not a whole number (0 is off, any other on); using 0 (off)\n"
              "config.ini:5: RunAhead = '2junk' is not a whole number; using 0\n"
              "config.ini:12: WindowScale = '260' is outside 1..10; using 10\n");
    EXPECT_EQ(g_config.Volume, 100);
    EXPECT_EQ(g_config.Autosave, 0);
    EXPECT_EQ(g_config.RunAhead, 0);
    ASSERT_NE(g_config.Shader, nullptr);
    EXPECT_STREQ(g_config.Shader, "a");
    EXPECT_EQ(g_config.WindowSize[0], 1280u);
    EXPECT_EQ(g_config.WindowSize[1], 720u);
    EXPECT_EQ(g_config.OutputMethod, 2);
    EXPECT_EQ(g_config.DisplayAspect, 1);
    EXPECT_EQ(g_config.VSync, 2);
    EXPECT_EQ(g_config.WindowScale, 10);
    EXPECT_EQ(g_config.EnableGamepad[2], 1);
    EXPECT_EQ(g_config.SourceP[1], 2);
    EXPECT_TRUE(config_source_explicit(1));
    EXPECT_FALSE(config_source_explicit(0));
    EXPECT_FALSE(config_source_explicit(8));
    EXPECT_EQ(g_config.LinearFiltering, 1);
    EXPECT_EQ(g_config.CoverageCapture, 0);

    load("[Sound]\nVolume = -3\n");
    EXPECT_EQ(g_config.Volume, 0);
}

// A value the host cannot take as written gets one line naming the file,
// line, key and the value used instead: the value already set for text that
// is no number, the value the host uses for a number out of range.
TEST_F(ConfigFileTest, InvalidValuesWarnWithTheValueUsed) {
    struct Case {
        const char *line;
        const char *warning;  // after "config.ini:2: "
        int32_t HostConfig::*field;
        int32_t used;
    } cases[] = {
        {"[Graphics]\nWindowScale = banana", "WindowScale = 'banana' is not a whole number; using 3", nullptr, 0},
        {"[Sound]\nAudioFreq = 5", "AudioFreq = '5' is outside 11025..48000; using 44100", nullptr, 0},
        {"[Sound]\nVolume = 500", "Volume = '500' is outside 0..100; using 100", &HostConfig::Volume, 100},
        {"[Sound]\nAudioSamples = 3000", "AudioSamples = '3000' is not a power of two; using 2048", nullptr, 0},
        {"[Sound]\nAudioChannels = 6", "AudioChannels = '6' is outside 1..2; using 2", nullptr, 0},
        {"[Graphics]\nFullscreen = 7", "Fullscreen = '7' is outside 0..2; using 0", nullptr, 0},
        {"[GamepadMap]\nGamepadDeadzone = 40000", "GamepadDeadzone = '40000' is outside 0..32767; using 32767",
         &HostConfig::GamepadDeadzone, 32767},
        {"[Rewind]\nDepth = 100000", "Depth = '100000' is outside 4..240; using 240", &HostConfig::RewindDepth, 240},
        {"[Rewind]\nInterval = 0", "Interval = '0' is outside 1..60; using 1", &HostConfig::RewindInterval, 1},
        {"[General]\nRunAhead = 9", "RunAhead = '9' is outside 0..4; using 4", &HostConfig::RunAhead, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(load(std::string(c.line) + "\n"), std::string("config.ini:2: ") + c.warning + "\n");
        if (c.field) {
            EXPECT_EQ(g_config.*c.field, c.used);
        }
    }
    load("[Graphics]\nWindowScale = banana\n[Sound]\nAudioFreq = 5\nAudioSamples = 3000\nAudioChannels = 6\n");
    EXPECT_EQ(g_config.WindowScale, 3);
    EXPECT_EQ(g_config.AudioFreq, 44100);
    EXPECT_EQ(g_config.AudioSamples, 2048);
    EXPECT_EQ(g_config.AudioChannels, 2);
    // A non-number source is refused like an out-of-range one.
    EXPECT_EQ(load("[Controller]\nSourceP1 = keyboard\n"),
              "config.ini:2: Can't parse 'SourceP1': 'keyboard' is not 0 (none), 1 (keyboard) or 2 (gamepad); "
              "SourceP1 stays 1\n");
}

// The settings without any file equal what the generated config.ini says.
TEST_F(ConfigFileTest, DefaultsEqualTheGeneratedFile) {
    config_set_default_text(nullptr, 0);
    config_defaults();
    const HostConfig built_in = g_config;
    EXPECT_EQ(load(build_default_config_text()), "");
    EXPECT_EQ(g_config.WindowScale, built_in.WindowScale);
    EXPECT_EQ(g_config.NewRenderer, built_in.NewRenderer);
    EXPECT_EQ(g_config.NoSpriteLimits, built_in.NoSpriteLimits);
    EXPECT_EQ(g_config.AudioFreq, built_in.AudioFreq);
    EXPECT_EQ(g_config.AudioChannels, built_in.AudioChannels);
    EXPECT_EQ(g_config.AudioSamples, built_in.AudioSamples);
    EXPECT_EQ(g_config.Volume, built_in.Volume);
    EXPECT_EQ(g_config.EnableAudio, built_in.EnableAudio);
    EXPECT_EQ(g_config.Fullscreen, built_in.Fullscreen);
    EXPECT_EQ(g_config.IgnoreAspectRatio, built_in.IgnoreAspectRatio);
    EXPECT_EQ(g_config.Autosave, built_in.Autosave);
    EXPECT_EQ(g_config.DisableFrameDelay, built_in.DisableFrameDelay);
    EXPECT_EQ(g_config.WindowSize[0], built_in.WindowSize[0]);
    for (int p = 0; p < 8; p++) EXPECT_EQ(g_config.EnableGamepad[p], built_in.EnableGamepad[p]) << p;
    key_bindings_clear();  // the file's [KeyMap] keys would meet the next test's
}

TEST_F(ConfigFileTest, BadLinesAreReportedWithTheirLineNumberAndSkipped) {
    std::string err = load(
        "Orphan = 1\n"              // 1
        "[Graphics]\n"              // 2
        "WindowScale 4\n"           // 3
        "WindowSize = 0x480\n"      // 4
        "FrameBlend = maybe\n"      // 5
        "[Controller]\n"            // 6
        "SourceP3 = 3\n"            // 7
        "[GamepadMap]\n"            // 8
        "Deadzone = 500\n"          // 9
        "[Bogus]\n"                 // 10
        "WindowScale = 9\n"         // 11: ignored with its section
        "[controller.03000000]\n"   // 12
        "Anything = at all\n"       // 13
        "[Features]\n"              // 14
        "Foo = 1\n"                 // 15
        "[Sound]\n"                 // 16
        "Volume = 40\n");           // 17
    EXPECT_EQ(err,
              "config.ini:1: Expecting [section]\n"
              "config.ini:3: Expecting 'key=value'\n"
              "config.ini:4: Can't parse 'WindowSize': '0x480' is not Auto or a width and a height such as "
              "1280x720; WindowSize stays Auto\n"
              "config.ini:5: Can't parse 'FrameBlend': 'maybe' is not one of 0, 1, true, false, yes, no, on, off; "
              "FrameBlend stays 0\n"
              "config.ini:7: Can't parse 'SourceP3': '3' is not 0 (none), 1 (keyboard) or 2 (gamepad); "
              "SourceP3 stays 0\n"
              "config.ini:9: Can't parse 'Deadzone': '500' is not a whole number 0..100; the line is ignored\n"
              "config.ini:10: Invalid .ini section [Bogus]\n"
              "config.ini:15: Can't parse 'Foo': no such key in [Features]; the line is ignored\n");
    EXPECT_EQ(g_config.WindowScale, 3);
    EXPECT_EQ(g_config.WindowSize[0], 0u);
    EXPECT_EQ(g_config.SourceP[2], 0);
    EXPECT_EQ(g_config.Volume, 40);
}

TEST_F(ConfigFileTest, WindowSizeTakesOnlySidesAWindowCanHave) {
    struct Case {
        const char *value;
        uint32_t width, height;  // 0x0: refused, Auto kept
    } cases[] = {
        {"1280x720", 1280, 720}, {"-5x100", 0, 0},     {"100x-5", 0, 0},
        {"40000x100", 0, 0},     {"100x4294967297", 0, 0}, {"32767x1", 32767, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        std::string err = load(std::string("[Graphics]\nWindowSize = ") + c.value + "\n");
        EXPECT_EQ(g_config.WindowSize[0], c.width);
        EXPECT_EQ(g_config.WindowSize[1], c.height);
        if (c.width)
            EXPECT_EQ(err, "");
        else
            EXPECT_EQ(err, std::string("config.ini:2: Can't parse 'WindowSize': '") + c.value +
                               "' is not Auto or a width and a height such as 1280x720; WindowSize stays Auto\n");
    }
}

TEST_F(ConfigFileTest, BinaryFileKeepsTheDefaultsWithOneMessage) {
    std::string garbage;
    for (int i = 0; i < 4096; i++) garbage += static_cast<char>((i * 131 + 7) & 0xFF);
    std::string err = load(garbage);
    EXPECT_NE(err.find("config.ini is not a text file"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(g_config.Volume, 100);
    EXPECT_EQ(g_config.AudioFreq, 32000);
}

TEST_F(ConfigFileTest, LocalFileOverridesOnlyWhatItSets) {
    write_file("config.local.ini", "[Graphics]\nWindowSize = 640x480\n[KeyMap]\nPause = p\n");
    std::string err = load("[Graphics]\nWindowSize = 1280x720\nWindowScale = 5\n[Sound]\nVolume = 70\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(g_config.WindowSize[0], 640u);
    EXPECT_EQ(g_config.WindowSize[1], 480u);
    EXPECT_EQ(g_config.WindowScale, 5);
    EXPECT_EQ(g_config.Volume, 70);
}

// A [KeyMap] line in config.local.ini adds its keys to the command's keys
// from config.ini rather than replacing them, and a key that config.ini
// already binds keeps its command: the same at start-up and when the
// launcher reloads the key map, which does not say again what the start
// said.
TEST_F(ConfigFileTest, LocalKeyMapLinesAddKeysToTheCommand) {
    write_file("config.local.ini", "[KeyMap]\nDisplayPerf = g\nPauseDimmed = Shift+p\n");
    const std::string config = "[KeyMap]\nDisplayPerf = f\nPause = Shift+p\n";
    const char *const paths[] = {"start-up", "reload"};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        key_bindings_clear();
        std::string err;
        if (!std::strcmp(path, "start-up")) {
            err = load(config);
            key_map_apply_defaults();
        } else {
            write_file("config.ini", config);
            testing::internal::CaptureStderr();
            key_map_reload("config.ini");
            err = testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(err, std::strcmp(path, "start-up") ? ""
                                                     : "config.local.ini:3: Duplicate key: 'Shift+p' in PauseDimmed = "
                                                       "Shift+p; Shift+p stays with Pause, so PauseDimmed has no key\n");
        EXPECT_EQ(key_binding_lookup(SDLK_f, 0), kKeys_DisplayPerf);
        EXPECT_EQ(key_binding_lookup(SDLK_g, 0), kKeys_DisplayPerf);
        EXPECT_EQ(key_binding_lookup(SDLK_p, KMOD_LSHIFT), kKeys_Pause);
        EXPECT_EQ(key_binding_lookup(SDLK_p, 0), 0);  // PauseDimmed's row is set: no default key
    }
}

TEST_F(ConfigFileTest, MissingFileWarnsAndKeepsDefaults) {
    testing::internal::CaptureStderr();
    config_load("nowhere.ini");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Unable to read config file nowhere.ini\n");
    EXPECT_EQ(g_config.Volume, 100);
    EXPECT_EQ(g_config.GamepadDeadzone, 3277);
}

TEST_F(ConfigFileTest, IncludeChainIsFollowedToDepthEleven) {
    // inc0 includes inc1 ... inc12; inc<n> sets Depth = 10 + n.
    mkdir("sub", 0777);
    for (int n = 0; n <= 12; n++) {
        std::string text = "[Rewind]\nDepth = " + std::to_string(10 + n) + "\n";
        if (n < 12) text += "!include \"inc" + std::to_string(n + 1) + ".ini\"\n";
        write_file("sub/inc" + std::to_string(n) + ".ini", text);
    }
    std::string err = load("!include sub/inc0.ini\n[Sound]\nVolume = 5\n");
    EXPECT_EQ(err, "Warning: Unable to read sub/inc11.ini\n");
    EXPECT_EQ(g_config.RewindDepth, 20);  // config.ini is depth 0, inc10 depth 11
    EXPECT_EQ(g_config.Volume, 5);     // the including file keeps its own sections
}

TEST_F(ConfigFileTest, IncludeCyclesAreReadOnceAndNamed) {
    // Each file on the chain is known by its device and inode, so a file
    // reached again by another name is a cycle too.
    mkdir("sub", 0777);
    write_file("sub/a.ini", "[Sound]\nVolume = 7\n!include b.ini\n");
    write_file("sub/b.ini", "!include alias.ini\n[General]\nRunAhead = 2\n");
    ASSERT_EQ(symlink("a.ini", "sub/alias.ini"), 0);
    struct Case {
        std::string text;
        std::string err;
    } cases[] = {
        {"!include config.ini\n!include config.ini\n!include config.ini\n",
         "Warning: config.ini:1: include cycle: config.ini is already being read; skipped\n"
         "Warning: config.ini:2: include cycle: config.ini is already being read; skipped\n"
         "Warning: config.ini:3: include cycle: config.ini is already being read; skipped\n"},
        {"# " + std::string(100000, 'x') + "\n!include config.ini\n!include ./config.ini\n",
         "Warning: config.ini:2: include cycle: config.ini is already being read; skipped\n"
         "Warning: config.ini:3: include cycle: ./config.ini is already being read; skipped\n"},
        {"!include sub/a.ini\n", "Warning: sub/b.ini:1: include cycle: sub/alias.ini is already being read; skipped\n"},
        {"!include sub/b.ini\n", "Warning: sub/alias.ini:3: include cycle: sub/b.ini is already being read; skipped\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(load(c.text), c.err);
    }
    // A file included twice side by side is no cycle: it is read both times.
    write_file("sub/c.ini", "[Sound]\nVolume = 9\n");
    EXPECT_EQ(load("!include sub/c.ini\n!include sub/c.ini\n"), "");
    EXPECT_EQ(g_config.Volume, 9);
}

TEST_F(ConfigFileTest, IncludeFanOutStopsAtTheLoadLimits) {
    // 20,000 includes of one small file side by side: the load reads 256
    // files in all, says so once with the line where it stopped, and the
    // settings read before it stand.
    write_file("config.local.ini", "[Sound]\nVolume = 40\n");
    std::string text = "[General]\nRunAhead = 3\n";
    for (int i = 0; i < 20000; i++) text += "!include config.local.ini\n";
    std::string err = load(text);
    EXPECT_EQ(err,
              "Warning: config.ini:258: include limit reached (a load reads at most 256 files and 16 MiB); "
              "config.local.ini and the includes after it are not read\n"
              "Warning: config.local.ini is not read: a load reads at most 256 files and 16 MiB\n"
              "Warning: Unable to read config file config.local.ini\n");
    EXPECT_EQ(g_config.RunAhead, 3);
    EXPECT_EQ(g_config.Volume, 40);
    unlink("config.local.ini");

    // Bytes count too: two 9 MiB includes pass 16 MiB at the second one.
    write_file("big.ini", "[General]\nRunAhead = 4\n# " + std::string(9u << 20, 'x') + "\n");
    err = load("!include big.ini\n!include big.ini\n[Sound]\nVolume = 60\n");
    EXPECT_EQ(err,
              "Warning: config.ini:2: include limit reached (a load reads at most 256 files and 16 MiB); "
              "big.ini and the includes after it are not read\n");
    EXPECT_EQ(g_config.RunAhead, 4);
    EXPECT_EQ(g_config.Volume, 60);

    // The Shader value survives its file's text, which is not kept.
    write_file("sub.ini", "[Graphics]\nShader = assets/shaders/crt.glslp\n");
    EXPECT_EQ(load("!include sub.ini\n[Sound]\nVolume = 1\n"), "");
    ASSERT_NE(g_config.Shader, nullptr);
    EXPECT_STREQ(g_config.Shader, "assets/shaders/crt.glslp");
}

TEST_F(ConfigFileTest, MigrationFlagsFollowTheFormerDefaults) {
    load("[GamepadMap]\nGamepadDeadzone = 10000\n[KeyMap]\nVolumeUp = Shift+=\n");
    EXPECT_EQ(g_config.GamepadDeadzone, 3277);
    EXPECT_TRUE(config_deadzone_migrated());
    EXPECT_TRUE(config_volume_keys_migrated());

    load("[GamepadMap]\nGamepadDeadzone = 9000\n[KeyMap]\nVolumeUp = Ctrl+Shift+=\nVolumeDown = Keypad -\n");
    EXPECT_EQ(g_config.GamepadDeadzone, 9000);
    EXPECT_FALSE(config_deadzone_migrated());
    EXPECT_FALSE(config_volume_keys_migrated());
}

TEST_F(ConfigFileTest, WriteKeepsEverythingItDoesNotOwn) {
    std::string long_comment = "# " + std::string(3000, 'z');
    std::string original =
        "; top comment\r\n"
        "[General]\r\n"
        "Autosave = 1\r\n"
        "[Graphics]\r\n"
        "# Window scale (1=100%)\r\n"
        "#WindowScale = 4\r\n"
        "NewRenderer = 0\r\n" +
        long_comment +
        "\r\n"
        "[Sound]\r\n"
        "Msu1Enabled = 1\r\n"
        "# Msu1Dir = msu\r\n"
        "Volume = 10\r\n"
        "[Controller.0300]\r\n"
        "Mapping = x\r\n"
        "[GamepadMap]\r\n"
        "EnableGamepad3 = true\r\n";
    load(original);
    g_config.WindowScale = 6;
    g_config.Volume = 55;
    WriteConfigFile("config.ini");
    std::string written = read_file("config.ini");
    EXPECT_EQ(written.find('\r'), std::string::npos);
    // The launcher's MSU-1 lines stay as they were.
    EXPECT_NE(written.find("[Sound]\nMsu1Enabled = 1\n# Msu1Dir = msu\n"), std::string::npos) << written;
    EXPECT_NE(written.find("; top comment\n[General]\nAutosave = 1\n"), std::string::npos) << written;
    EXPECT_NE(written.find("# Window scale (1=100%)\nWindowScale = 6\nNewRenderer = 0\n" + long_comment + "\n"),
              std::string::npos);
    EXPECT_NE(written.find("Volume = 55\n"), std::string::npos);
    EXPECT_NE(written.find("[Controller.0300]\nMapping = x\n"), std::string::npos);
    // Player count 2: the player-3 line stays as it was and no SourceP3 row appears.
    EXPECT_NE(written.find("EnableGamepad3 = true\n"), std::string::npos);
    EXPECT_EQ(written.find("SourceP3"), std::string::npos);
    // Rows of sections the file lacks are appended under their own header;
    // [Rewind] only when the title offers rewind, [KeyMap] only after a migration.
    EXPECT_NE(written.find("\n[Netplay]\nPlayerName = \n"), std::string::npos);
    // The file names no source, so none is written: the defaults are nobody's choice.
    EXPECT_EQ(written.find("[Controller]\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("[Rewind]"), std::string::npos);
    EXPECT_EQ(written.find("[KeyMap]"), std::string::npos);

    // A second write with the same values changes nothing.
    load(written);
    WriteConfigFile("config.ini");
    EXPECT_EQ(read_file("config.ini"), written);
    struct stat st;
    EXPECT_NE(stat("config.ini.tmp", &st), 0);
}

// The [Controller] section of a file: its header and lines up to the next
// section, without trailing empty lines; "" when there is none.
std::string controller_section(const std::string &text) {
    size_t at = text.find("[Controller]\n");
    if (at == std::string::npos) return "";
    size_t end = text.find("\n[", at);
    std::string section = text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    while (section.size() > 1 && section.compare(section.size() - 2, 2, "\n\n") == 0) section.pop_back();
    return section;
}

// A [Controller] source line is written for a player whose source a file or
// the launcher gave, never for the built-in default; a commented line stays.
TEST_F(ConfigFileTest, WriteKeepsSourceLinesToThePlayersChoice) {
    struct Case {
        const char *file;
        const char *launcher_source;  // SourceP2 as the launcher hands it back, or null
        const char *controller;       // the [Controller] section written
    } cases[] = {
        {"[Sound]\nVolume = 90\n", nullptr, ""},
        {"[Controller]\n#SourceP1 = 1\n", nullptr, "[Controller]\n#SourceP1 = 1\n"},
        {"[Controller]\nSourceP1 = 2\n", nullptr, "[Controller]\nSourceP1 = 2\n"},
        {"[Controller]\nSourceP2 = 1\n", nullptr, "[Controller]\nSourceP2 = 1\n"},
        {"[Sound]\nVolume = 90\n", "2", "[Controller]\nSourceP2 = 2\n"},
        {"[Controller]\nSourceP1 = 0\n", "1", "[Controller]\nSourceP1 = 0\nSourceP2 = 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        load(c.file);
        if (c.launcher_source) config_apply_value("launcher", "Controller", "SourceP2", c.launcher_source);
        g_config.Volume = 40;  // another setting changed, as a hotkey would
        WriteConfigFile("config.ini");
        std::string written = read_file("config.ini");
        EXPECT_EQ(controller_section(written), c.controller) << written;
        EXPECT_NE(written.find("Volume = 40\n"), std::string::npos) << written;
    }
}

// The same after an earlier write of the run (a volume step): a source the
// launcher gives later, the built-in default included, is still the
// player's choice, and its line is written where the file has none.
TEST_F(ConfigFileTest, ASourceChosenAfterAnEarlierWriteIsWritten) {
    struct Case {
        const char *key, *value, *controller;
    } cases[] = {
        {"SourceP1", "1", "[Controller]\nSourceP1 = 1\n"},
        {"SourceP2", "2", "[Controller]\nSourceP2 = 2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        load("[Sound]\nVolume = 90\n");
        g_config.Volume = 40;
        WriteConfigFile("config.ini");
        config_apply_value("launcher", "Controller", c.key, c.value);
        WriteConfigFile("config.ini");
        const std::string written = read_file("config.ini");
        EXPECT_EQ(controller_section(written), c.controller) << written;
        EXPECT_NE(written.find("Volume = 40\n"), std::string::npos) << written;
    }
}

TEST_F(ConfigFileTest, WriteAddsRewindRowsWhenOfferedAndGraphicsRowsInOrder) {
    load("");
    config_enable_rewind_rows();
    g_config.VSync = 2;
    g_config.OutputMethod = 1;
    WriteConfigFile(nullptr);
    std::string written = read_file("config.ini");
    EXPECT_EQ(written.rfind("\n[Graphics]\nWindowScale = 3\nFullscreen = 0\nDisplayAspect = 4:3\n"
                            "OutputMethod = SDL-Software\nLinearFiltering = 0\nShader = \nWidescreen = 0\n"
                            "FrameBlend = 0\nVSync = adaptive\nRenderer = auto\n",
                            0),
              0u)
        << written;
    EXPECT_NE(written.find("\n[Rewind]\nEnabled = 1\nDepth = 60\nInterval = 6\n"), std::string::npos);
}

// The host's reader ends a line's text at '#', so a changed line keeps the
// note after its value, blanks before it included; ';' is no comment to it
// (a value's text), and a commented-out line made live is the row alone.
TEST_F(ConfigFileTest, AChangedLineKeepsItsComment) {
    struct Case {
        const char *line, *written;
    } cases[] = {
        {"Volume = 100 # loud", "Volume = 40 # loud\n"},
        {"Volume = 100\t  #loud # really", "Volume = 40\t  #loud # really\n"},
        {"Volume = 100#", "Volume = 40#\n"},
        {"Volume = 100 ; loud", "Volume = 40\n"},
        {"# Volume = 100 # loud", "Volume = 40\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        load(std::string("[Sound]\nEnableAudio = 0\n") + c.line + "\r\n");
        g_config.Volume = 40;
        WriteConfigFile("config.ini");
        const std::string written = read_file("config.ini");
        EXPECT_EQ(written.rfind(std::string("[Sound]\nEnableAudio = 0\n") + c.written, 0), 0u) << written;
        load(written);
        EXPECT_EQ(g_config.Volume, 40);
    }
}

// A section line with a comment after its ']' ("[Sound] ; audio settings")
// opens that section for the game as for every other reader and the
// merge: its keys are read, and a change lands there and is read back. A
// line without ']' opens none, for the merge too.
TEST_F(ConfigFileTest, ASectionLineWithACommentAfterItIsThatSection) {
    std::string err = load("[Sound] ; audio settings\nVolume = 30\n[ Graphics ]  # picture\nWindowScale = 4\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(g_config.Volume, 30);
    EXPECT_EQ(g_config.WindowScale, 4);
    g_config.Volume = 25;
    WriteConfigFile("config.ini");
    std::string written = read_file("config.ini");
    EXPECT_EQ(written.rfind("[Sound] ; audio settings\nVolume = 25\n", 0), 0u) << written;
    EXPECT_NE(written.find("\n[ Graphics ]  # picture\nWindowScale = 4\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("\n[Sound]"), std::string::npos) << written;
    EXPECT_EQ(written.find("\n[Graphics]"), std::string::npos) << written;

    err = load("[Sound\nVolume = 30\n");
    EXPECT_EQ(err, "config.ini:1: Invalid .ini section [Sound\n");
    g_config.Volume = 25;
    WriteConfigFile("config.ini");
    written = read_file("config.ini");
    EXPECT_EQ(written.rfind("[Sound\nVolume = 30\n", 0), 0u) << written;
    load(written);
    EXPECT_EQ(g_config.Volume, 25) << written;
}

// The launcher's AudioFreq goes where the game reads it, under a commented
// [Sound] line.
TEST_F(ConfigFileTest, TheLaunchersAudioFreqLandsWhereTheGameReadsIt) {
    write_file("config.ini", "[Sound] ; audio settings\nAudioFreq = 32000\nEnableAudio = 0\n");
    LauncherDescriptor descriptor{};
    descriptor.system_display_name = "SUPER NINTENDO";
    descriptor.config_ini_path = "config.ini";
    auto baseline = std::make_unique<LauncherSettings>();
    config_ini_import(baseline.get(), &descriptor);
    EXPECT_EQ(baseline->AudioFreq, 32000);
    auto current = std::make_unique<LauncherSettings>(*baseline);
    current->AudioFreq = 22050;
    config_ini_export(current.get(), baseline.get(), &descriptor);
    EXPECT_EQ(read_file("config.ini"), "[Sound] ; audio settings\nAudioFreq = 22050\nEnableAudio = 0\n");
    load(read_file("config.ini"));
    EXPECT_EQ(g_config.AudioFreq, 22050);
}

// Through the game: a volume step lands on the line the game reads, under
// "[Sound] ; audio settings" too, keeping the comment after its value; the
// next start reads it back and steps on from it.
TEST(ConfigWrite, AVolumeStepSticksAcrossRestarts) {
    const struct {
        const char *section, *comment;
    } cases[] = {{"[Sound]", "   # loud"}, {"[Sound] ; audio settings", ""}};
    // Each case in a sandbox of its own, made before the first start; the
    // cases run side by side, each its two starts one after the other.
    const std::vector<std::unique_ptr<HostSandbox>> boxes = made_for_each_row<HostSandbox>(std::size(cases));
    run_side_by_side(std::size(cases), [&](size_t i) {
        const auto &c = cases[i];
        const HostSandbox &box = *boxes[i];
        SCOPED_TRACE(c.section);
        // No check looks at the picture.
        box.write("config.ini", std::string("[General]\nDisableFrameDelay = 1\n") + c.section +
                                    "\nEnableAudio = 0\nVolume = 100" + c.comment + "\n[Graphics]\n" +
                                    kSoftwareRenderer);
        for (int volume : {95, 90}) {
            HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")},
                                      {"TALVEX_VOLUME_DEMO=2", "TALVEX_RUN_FRAMES=5", kDummyVideo});
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(r.output.find("Invalid .ini section"), std::string::npos) << r.output;
            const std::string config = box.read("config.ini");
            EXPECT_NE(config.find(std::string(c.section) + "\nEnableAudio = 0\nVolume = " + std::to_string(volume) +
                                  c.comment + "\n"),
                      std::string::npos)
                << config;
            EXPECT_EQ(config.find("[Sound]"), config.rfind("[Sound]")) << "one [Sound] section\n" << config;
        }
    });
}

TEST_F(ConfigFileTest, WriteLeavesAnUnreadableFileAlone) {
    mkdir("config.ini", 0777);  // a folder where the file should be
    load("");
    testing::internal::CaptureStderr();
    WriteConfigFile("config.ini");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: unable to write config file config.ini\n");
    struct stat st;
    ASSERT_EQ(stat("config.ini", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// What the test host says about the config.ini it reads: each refused line
// names the file and line, the value, what the key takes and what the
// setting or command is left with; a [KeyMap] key bound twice names the
// command that keeps it. The key-map dump shows the commands left so.
TEST(ConfigMessages, RefusedLinesSayWhereWhatAndWhatHappens) {
    HostSandbox box;
    box.write("config.ini",
              "[Sound]\n"                    // 1
              "EnableAudio = maybe\n"        // 2
              "[KeyMap]\n"                   // 3
              "Reset = Ctrl+Banana\n"        // 4
              "Pause = p\n"                  // 5
              "PauseDimmed = p\n"            // 6
              "Load = F1, Banana, F3\n"      // 7
              "Teleport = t\n");             // 8
    HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")}, {"TALVEX_RUN_FRAMES=1", "TALVEX_KEYMAP_DUMP=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    const char *const lines[] = {
        "config.ini:2: Can't parse 'EnableAudio': 'maybe' is not one of 0, 1, true, false, yes, no, on, off; "
        "EnableAudio stays 1\n",
        "config.ini:4: Unknown key: 'Banana' in Reset = Ctrl+Banana; Reset has no key\n",
        "config.ini:6: Duplicate key: 'p' in PauseDimmed = p; p stays with Pause, so PauseDimmed has no key\n",
        "config.ini:7: Unknown key: 'Banana' in Load slot 2 = Banana; Load slot 2 has no key\n",
        "config.ini:8: Can't parse 'Teleport': no such key in [KeyMap]; the line is ignored\n",
        "[keymap] Reset = (unbound among the probed keys)\n",
        "[keymap] Pause = P\n",
    };
    for (const char *line : lines) EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
}

// Values the test host takes in place of a hand-written line are named as
// the game uses them: the window scale it opens at (0 is the default 2, and
// text that is no number keeps it), the numbers an on/off setting takes, and
// an OutputMethod line that the renderer chosen overrides, named as the file
// holds it, with the line (or its absence) that chooses the renderer.
// Renderer takes its ids in any case; only a renderer this build lacks is
// "not available", and OpenGL chosen for a shader preset leaves an
// OpenGL OutputMethod line in use.
TEST(ConfigMessages, NotesNameWhatTheGameUses) {
    struct Case {
        const char *config, *local;
        std::vector<std::string> said, unsaid;
    } cases[] = {
        {"[General]\nAutosave = maybe\n[Graphics]\nWindowScale = 0\nOutputMethod = SDL\n",  // lines 1-5
         "[Graphics]\nWindowScale = abc\n",
         {"config.ini:2: Autosave = 'maybe' is not a whole number (0 is off, any other on); using 0 (off)\n",
          "config.ini:4: WindowScale = '0' is outside 1..10; using 2\n",
          "config.local.ini:2: WindowScale = 'abc' is not a whole number; using 2\n",
          "config.ini:5: OutputMethod = SDL is not used: the Renderer setting chooses the renderer, and with no "
          "Renderer line the game's default is opengl; for the SDL renderer write Renderer = auto in [Graphics]\n",
          "window created: 640x480 "},
         {}},
        {"[Graphics]\nOutputMethod = OpenGL\nWindowScale = -3\nRenderer = software\n", "",
         {"config.ini:3: WindowScale = '-3' is outside 1..10; using 2\n",
          "config.ini:2: OutputMethod = OpenGL is not used: the Renderer setting chooses the renderer, and "
          "config.ini:4 sets Renderer = software; for OpenGL write Renderer = opengl there\n",
          "renderer initialized: sdl-software\n", "window created: 640x480 "},
         {}},
        {"[Graphics]\nOutputMethod = banana\n", "",
         {"config.ini:2: OutputMethod = banana (read as SDL) is not used: the Renderer setting chooses the renderer, "
          "and with no Renderer line the game's default is opengl; for the SDL renderer write Renderer = auto in "
          "[Graphics]\n",
          "renderer initialized: opengl\n"},
         {}},
        {"[Graphics]\nOutputMethod = OpenGL\nRenderer = OpenGL\n", "", {"renderer initialized: opengl\n"},
         {"is not used", "is not available", "Renderer 'OpenGL'"}},
        {"[Graphics]\nRenderer = opengl\n", "", {"renderer initialized: opengl\n"}, {"is not used", "[video]"}},
        {"[Graphics]\nRenderer = OPENGL\n", "", {"renderer initialized: opengl\n"}, {"is not used", "[video]"}},
        {"[Graphics]\nOutputMethod = SDL-Software\nRenderer = Software\n", "",
         {"renderer initialized: sdl-software\n"}, {"is not used", "[video]"}},
        {"[Graphics]\nRenderer = Direct3D\n", "",
         {"[video] Renderer 'Direct3D' is not available in this build (it has auto, opengl, ", "); using Auto\n",
          "renderer initialized: sdl\n"},
         {}},
        // An SDL driver that this build has but does not offer: the OpenGL
        // output stands in for SDL's OpenGL renderers.
        {"[Graphics]\nRenderer = opengles2\n", "",
         {"[video] Renderer 'opengles2' is not offered: the game draws OpenGL itself with Renderer = opengl; using "
          "Auto\n",
          "renderer initialized: sdl\n"},
         {"is not available"}},
        {"[Graphics]\nOutputMethod = OpenGL\nRenderer = auto\nShader = pass.glsl\n", "",
         {"renderer 'auto' -> opengl: shader 'pass.glsl' needs OpenGL", "renderer initialized: opengl\n"},
         {"is not used", "[video]"}},
        {"[Graphics]\nOutputMethod = SDL\nRenderer = auto\nShader = pass.glsl\n", "",
         {"config.ini:2: OutputMethod = SDL is not used: the shader preset pass.glsl needs OpenGL, which runs in its "
          "place; for the SDL renderer leave Shader empty\n",
          "renderer initialized: opengl\n"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        HostSandbox box;
        box.write("config.ini", std::string(c.config) + "[Sound]\nEnableAudio = 0\n");
        if (*c.local) box.write("config.local.ini", c.local);
        box.write("pass.glsl",
                  "#if defined(VERTEX)\nin vec4 VertexCoord;\nin vec4 TexCoord;\nout vec2 uv;\nuniform mat4 MVPMatrix;\n"
                  "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord.xy; }\n"
                  "#elif defined(FRAGMENT)\nin vec2 uv;\nuniform sampler2D Texture;\nout vec4 FragColor;\n"
                  "void main() { FragColor = texture(Texture, uv); }\n#endif\n");
        HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")}, {"TALVEX_RUN_FRAMES=1"});
        ASSERT_EQ(r.status, 0) << r.output;
        for (const std::string &line : c.said) EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
        for (const std::string &text : c.unsaid)
            EXPECT_EQ(r.output.find(text), std::string::npos) << text << r.output;
    }
}

// Keys that would do two things without a word are said at start-up, the
// same whatever the file's length. A hotkey on a keybinds.ini key does both
// (a chord with Ctrl keeps its key out of the game and does not); an item
// on another command's default key keeps it, and the default is dropped
// with a "Duplicate key" that names it, when that command has no line; of
// two lines naming one key the first keeps it; Ctrl+Up and Ctrl+Down are
// the window-size keys of a short file too.
TEST(ConfigMessages, KeysThatDoTwoThingsAreSaid) {
    std::string generated;
    {
        HostSandbox box;
        HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")}, {"TALVEX_RUN_FRAMES=1"});
        ASSERT_EQ(r.status, 0) << r.output;
        generated = box.read("config.ini");
    }
    // The generated file with its lines replaced; `line` gets the number of
    // the line that starts with `numbered`.
    auto long_file = [&generated](const std::vector<std::pair<std::string, std::string>> &edits,
                                  const std::string &numbered, std::string *line) {
        std::string text = generated;
        for (const auto &edit : edits) {
            size_t at = text.find("\n" + edit.first + "\n");
            if (at != std::string::npos) text.replace(at + 1, edit.first.size(), edit.second);
        }
        size_t at = text.find("\n" + numbered);
        *line = std::to_string(at == std::string::npos ? 0 : std::count(text.begin(), text.begin() + (long)at, '\n') + 2);
        return text;
    };
    std::string rewind_line, dimmed_line;
    const std::string edited = long_file({{"Rewind = F12", "Rewind = F12, F11"}, {"Pause = Shift+p", "Pause = p, Shift+p"}},
                                         "Rewind =", &rewind_line);
    long_file({}, "PauseDimmed =", &dimmed_line);
    std::string claimed_rewind_line;
    const std::string claimed = long_file({{"Rewind = F12", "Rewind = F11\nScreenshot = f\nOpenLauncher = p"},
                                           {"WindowSmaller = Ctrl+Down", "WindowSmaller = Ctrl+Up"}},
                                          "Rewind =", &claimed_rewind_line);
    struct Case {
        const char *name;
        std::string config, keybinds;
        std::vector<std::string> said, not_said;
    } cases[] = {
        {"a hotkey on a game key, with and without a modifier",
         "[Sound]\nEnableAudio = 0\n[KeyMap]\nReset = Ctrl+r, Return\nDisplayPerf = f, x\nPause = Shift+p, Ctrl+z\n", "",
         {"config.ini:4: Return, Reset's key, is also player 1's Start in keybinds.ini; every Start also resets the "
          "console\n",
          "config.ini:5: x, DisplayPerf's key, is also player 1's A in keybinds.ini; every A also shows or hides the "
          "frame rate\n"},
         {"Ctrl+z", "f, DisplayPerf's key", "Ctrl+r", "Shift+p"}},
        {"the game keys are keybinds.ini's", "[Sound]\nEnableAudio = 0\n[KeyMap]\nDisplayPerf = f, x, k\n",
         "[player1]\na = K\n",
         {"config.ini:4: k, DisplayPerf's key, is also player 1's A in keybinds.ini; every A also shows or hides the "
          "frame rate\n"},
         {"x, DisplayPerf's key"}},
        {"a short file's item on another command's default key",
         "[Sound]\nEnableAudio = 0\n[KeyMap]\nRewind = F12, F11\nPause = p, Shift+p\nReset = Ctrl+r, Alt+w\n", "",
         {"config.ini:4: Duplicate key: 'F11' in SaveStateMenu = F11, its default; F11 stays with Rewind, so "
          "SaveStateMenu has no key\n",
          "config.ini:5: Duplicate key: 'p' in PauseDimmed = p, its default; p stays with Pause, so PauseDimmed has no "
          "key\n",
          "config.ini:6: Duplicate key: 'Alt+w' in ToggleWidescreen = Alt+w, its default; Alt+w stays with Reset, so "
          "ToggleWidescreen has no key\n",
          "[keymap] SaveStateMenu = (unbound among the probed keys)\n", "[keymap] Rewind = F12\n",
          "[keymap] Pause = Shift+P\n"},
         {}},
        {"the generated file with the same items", edited, "",
         {"config.ini:" + rewind_line + ": Duplicate key: 'F11' in Rewind = F11; F11 stays with SaveStateMenu\n",
          "config.ini:" + dimmed_line + ": Duplicate key: 'p' in PauseDimmed = p; p stays with Pause, so PauseDimmed "
          "has no key\n",
          "[keymap] SaveStateMenu = F11\n", "[keymap] Rewind = F12\n", "[keymap] Pause = Shift+P\n"},
         {}},
        {"a short file's lines on other commands' default keys",
         "[Sound]\nEnableAudio = 0\n[KeyMap]\nScreenshot = f\nRewind = F11\nOpenLauncher = p\n"
         "WindowSmaller = Ctrl+Up\n",
         "",
         {"config.ini:4: Duplicate key: 'f' in DisplayPerf = f, its default; f stays with Screenshot, so DisplayPerf "
          "has no key\n",
          "config.ini:5: Duplicate key: 'F11' in SaveStateMenu = F11, its default; F11 stays with Rewind, so "
          "SaveStateMenu has no key\n",
          "config.ini:6: Duplicate key: 'p' in PauseDimmed = p, its default; p stays with OpenLauncher, so "
          "PauseDimmed has no key\n",
          "config.ini:7: Duplicate key: 'Ctrl+Up' in WindowBigger = Ctrl+Up, its default; Ctrl+Up stays with "
          "WindowSmaller, so WindowBigger has no key\n",
          "[keymap] Screenshot = F\n", "[keymap] DisplayPerf = (unbound among the probed keys)\n",
          "[keymap] Rewind = F11\n", "[keymap] SaveStateMenu = (unbound among the probed keys)\n",
          "[keymap] OpenLauncher = P\n", "[keymap] WindowSmaller = Ctrl+Up\n",
          "[keymap] WindowBigger = (unbound among the probed keys)\n", "[keymap] Pause = Shift+P\n"},
         {}},
        {"the generated file with the same lines", claimed, "",
         {"config.ini:" + claimed_rewind_line +
              ": Duplicate key: 'F11' in Rewind = F11; F11 stays with SaveStateMenu, so Rewind has no key\n",
          "Duplicate key: 'f' in Screenshot = f; f stays with DisplayPerf, so Screenshot has no key\n",
          "Duplicate key: 'p' in OpenLauncher = p; p stays with PauseDimmed, so OpenLauncher has no key\n",
          "Duplicate key: 'Ctrl+Up' in WindowSmaller = Ctrl+Up; Ctrl+Up stays with WindowBigger, so WindowSmaller has no "
          "key\n",
          "[keymap] DisplayPerf = F\n", "[keymap] Screenshot = (unbound among the probed keys)\n",
          "[keymap] SaveStateMenu = F11\n", "[keymap] Rewind = (unbound among the probed keys)\n",
          "[keymap] OpenLauncher = (unbound among the probed keys)\n", "[keymap] WindowBigger = Ctrl+Up\n",
          "[keymap] WindowSmaller = (unbound among the probed keys)\n"},
         {}},
        {"a short file's slot keys on the save-state browser's and rewind's defaults",
         "[Sound]\nEnableAudio = 0\n[KeyMap]\nLoad = F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12\n", "",
         {"config.ini:4: F11 in Load slot 11 = F11 is SaveStateMenu's default key, which wins over a slot: F11 opens "
          "the save-state browser, so Load slot 11 has no key\n",
          "config.ini:4: F12 in Load slot 12 = F12 is Rewind's default key, which wins over a slot: F12 opens the "
          "rewind filmstrip, so Load slot 12 has no key\n",
          "[keymap] SaveStateMenu = F11\n", "[keymap] Rewind = F12\n"},
         {"Duplicate key"}},
        {"slot keys on the save-state browser's and rewind's lines, read first",
         "[Sound]\nEnableAudio = 0\n[KeyMap]\nSaveStateMenu = F11\nRewind = F12\n"
         "Load = F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12\n",
         "",
         {"config.ini:6: F11 in Load slot 11 = F11 is SaveStateMenu's key, which wins over a slot: F11 opens the "
          "save-state browser, so Load slot 11 has no key\n",
          "config.ini:6: F12 in Load slot 12 = F12 is Rewind's key, which wins over a slot: F12 opens the rewind "
          "filmstrip, so Load slot 12 has no key\n",
          "[keymap] SaveStateMenu = F11\n", "[keymap] Rewind = F12\n"},
         {"Duplicate key"}},
        {"a slot's line above the save-state browser's line on its key",
         "[Sound]\nEnableAudio = 0\n[KeyMap]\nLoad = F11\nSaveStateMenu = F11\n", "",
         {"config.ini:4: F11 in Load slot 1 = F11 is SaveStateMenu's key, which wins over a slot: F11 opens the "
          "save-state browser, so Load slot 1 has no key\n",
          "[keymap] SaveStateMenu = F11\n"},
         {"Duplicate key"}},
        {"a chord's default and line name the whole key that was taken",
         "[Sound]\nEnableAudio = 0\n[KeyMap]\nReset = Shift+p\nToggleRenderer = Alt+Return\nFullscreen = Alt+Return\n",
         "",
         {"config.ini:4: Duplicate key: 'Shift+p' in Pause = Shift+p, its default; Shift+p stays with Reset, so Pause "
          "has no key\n",
          "config.ini:6: Duplicate key: 'Alt+Return' in Fullscreen = Alt+Return; Alt+Return stays with "
          "ToggleRenderer, so Fullscreen has no key\n"},
         {"'p'", "'Return'"}},
        {"a short file's window-size keys", "[Sound]\nEnableAudio = 0\n", "",
         {"[keymap] WindowBigger = Ctrl+Up\n", "[keymap] WindowSmaller = Ctrl+Down\n"},
         {"Duplicate key", "is also"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostSandbox box;
        box.write("config.ini", c.config);
        if (!c.keybinds.empty()) box.write("keybinds.ini", c.keybinds);
        HostRunResult r = box.run({guest_rom("host_frame_counter.sfc")}, {"TALVEX_RUN_FRAMES=1", "TALVEX_KEYMAP_DUMP=1"});
        ASSERT_EQ(r.status, 0) << r.output;
        for (const std::string &line : c.said) EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
        for (const std::string &part : c.not_said) EXPECT_EQ(r.output.find(part), std::string::npos) << part << r.output;
    }
}

// keybinds.ini against the hotkeys, written or default, and its own
// mistakes: each is said at start with the file and line the player wrote.
// A sentence is expected at the line of the row's file that starts with
// `at`, in keybinds.ini or config.ini.
TEST(ConfigMessages, KeybindsKeysThatDoTwoThingsAndItsMistakesAreSaid) {
    const std::string kPadNames = " (the buttons are Back, Guide, Start, L3, R3, L1, R1, DpadUp, DpadDown, DpadLeft, "
                                  "DpadRight, L2, R2, Lb, Rb, A, B, X, Y; a chord joins them with + and no blank, as "
                                  "L1+A)";
    // A reading's later unknown names point back to the first one's list.
    const std::string kListedAbove = " (the button names are listed above)";
    struct Said {
        bool keybinds;
        std::string at, sentence;
    };
    struct Case {
        const char *name;
        std::string config, keybinds;
        std::vector<Said> said;
        std::vector<std::string> not_said;
    } cases[] = {
        {"start = P is PauseDimmed's default key", "", "[player1]\nstart = P\n",
         {{true, "start = P",
           "P, the default key of PauseDimmed, is also player 1's Start; every Start also pauses the game with the "
           "picture dimmed"}},
         {}},
        {"start = P with PauseDimmed's line", "[KeyMap]\nPauseDimmed = p\n", "[player1]\nstart = P\n",
         {{false, "PauseDimmed = p",
           "p, PauseDimmed's key, is also player 1's Start in keybinds.ini; every Start also pauses the game with the "
           "picture dimmed"}},
         {}},
        {"r = R is ToggleRenderer's default key", "", "[player1]\nr = R\n",
         {{true, "r = R", "R, the default key of ToggleRenderer, is also player 1's R; every R also switches the picture "
           "renderer"}},
         {}},
        {"a = F is DisplayPerf's default key", "", "[player1]\na = F\n",
         {{true, "a = F", "F, the default key of DisplayPerf, is also player 1's A; every A also shows or hides the frame rate"}},
         {}},
        {"a Load slot's default key", "", "[player1]\nselect = F3\n",
         {{true, "select = F3", "F3, the default key of Load slot 3, is also player 1's Select; every Select also loads slot 3"}},
         {}},
        {"Left Ctrl as Y with the default window-size chords", "", "[player1]\ny = Left Ctrl\n",
         {{true, "y = Left Ctrl",
           "Ctrl+Down, the default key of WindowSmaller, takes Down from the game (player 1's Down) while Left Ctrl "
           "(player 1's Y) is held: Y+Down makes the window smaller"},
          {true, "y = Left Ctrl",
           "Ctrl+Up, the default key of WindowBigger, takes Up from the game (player 1's Up) while Left Ctrl (player "
           "1's Y) is held: Y+Up makes the window bigger"},
          {true, "y = Left Ctrl",
           "Left Ctrl (player 1's Y) is in 2 hotkey chords (Ctrl+R, Ctrl+L): with Y held, R resets the console (alone "
           "it switches the picture renderer), and so on; give Y a key that is not Shift, Ctrl or Alt"}},
         {"Ctrl+r", "is in the chord"}},
        {"Left Ctrl as Y and R as R: Y+R resets the console", "", "[player1]\ny = Left Ctrl\nr = R\n",
         {{true, "y = Left Ctrl",
           "Ctrl+R, the default key of Reset, takes R from the game (player 1's R) while Left Ctrl (player 1's Y) is "
           "held: Y+R resets the console"}},
         {"is in the chord Ctrl+R"}},
        {"Left Shift as A turns the slot loads into saves: one line for its eleven chords", "",
         "[player1]\na = Left Shift\n",
         {{true, "a = Left Shift",
           "Left Shift (player 1's A) is in 11 hotkey chords (Shift+F1, Shift+F2, Shift+F3 and 8 more): with A held, "
           "F1 saves over slot 1 (alone it loads slot 1), and so on; give A a key that is not Shift, Ctrl or Alt"}},
         {"Right Shift (player 1's Select) is in", "is in the chord"}},
        {"both keys of Shift and of Ctrl as buttons: either one fires a chord, so each is said",
         "", "[player1]\na = Left Shift\nb = Right Shift\nx = Left Ctrl\ny = Right Ctrl\nselect = Q\n",
         {{true, "a = Left Shift",
           "Left Shift (player 1's A) is in 11 hotkey chords (Shift+F1, Shift+F2, Shift+F3 and 8 more): with A held, "
           "F1 saves over slot 1 (alone it loads slot 1), and so on; give A a key that is not Shift, Ctrl or Alt"},
          {true, "b = Right Shift",
           "Right Shift (player 1's B) is in 11 hotkey chords (Shift+F1, Shift+F2, Shift+F3 and 8 more): with B held, "
           "F1 saves over slot 1 (alone it loads slot 1), and so on; give B a key that is not Shift, Ctrl or Alt"},
          {true, "x = Left Ctrl",
           "Ctrl+Up, the default key of WindowBigger, takes Up from the game (player 1's Up) while Left Ctrl (player "
           "1's X) is held: X+Up makes the window bigger"},
          {true, "y = Right Ctrl",
           "Ctrl+Up, the default key of WindowBigger, takes Up from the game (player 1's Up) while Right Ctrl (player "
           "1's Y) is held: Y+Up makes the window bigger"},
          {true, "y = Right Ctrl",
           "Right Ctrl (player 1's Y) is in 2 hotkey chords (Ctrl+R, Ctrl+L): with Y held, R resets the console "
           "(alone it switches the picture renderer), and so on; give Y a key that is not Shift, Ctrl or Alt"}},
         {}},
        {"a written chord on a modifier button", "[KeyMap]\nReset = Ctrl+x\n", "[player1]\ny = Right Ctrl\n",
         {{false, "Reset = Ctrl+x",
           "Ctrl+x takes X from the game (player 1's A in keybinds.ini) while Right Ctrl (player 1's Y) is held: Y+A "
           "resets the console"}},
         {}},
        {"F1 as A, with Select on its default Right Shift", "", "[player1]\na = F1\n",
         {{true, "a = F1", "F1, the default key of Load slot 1, is also player 1's A; every A also loads slot 1"},
          {true, "a = F1",
           "Shift+F1, the default key of Save slot 1, takes F1 from the game (player 1's A) while Right Shift (player "
           "1's Select) is held: Select+A saves over slot 1"}},
         {"Shift+F2"}},
        {"unknown key names", "", "[player1]\na = Banana\nb = Left Bracket\nl = [\n",
         {{true, "a = Banana", "Unknown key 'Banana' for player 1's A; A has no key"},
          {true, "b = Left Bracket", "Unknown key 'Left Bracket' for player 1's B; B has no key"}},
         {"Unknown key '['"}},
        {"an unknown key name a later line mends", "", "[player1]\na = Banana\na = K\n",
         {{true, "a = Banana", "Unknown key 'Banana' for player 1's A; A has K from line 3"}},
         {}},
        {"None and an empty value unbind without a word", "", "[player1]\na = None\nb =\n", {}, {"Unknown key"}},
        {"one key for two buttons", "", "[player1]\na = K\nb = K\nx = C\n",
         {{true, "b = K", "K is also player 1's A (line 2); it presses both"},
          {true, "x = C", "C is also player 1's L (its default); it presses both"}},
         {}},
        {"player 2 on the keyboard", "[Controller]\nSourceP2 = 1\n", "[player2]\nstart = P\na = Banana\nx = Z\n",
         {{true, "start = P",
           "P, the default key of PauseDimmed, is also player 2's Start; every Start also pauses the game with the "
           "picture dimmed"},
          {true, "a = Banana", "Unknown key 'Banana' for player 2's A; A has no key"},
          {true, "x = Z", "Z is also player 2's B (its default); it presses both"},
          {true, "x = Z",
           "player 2 shares 9 keys with player 1 (Z, A, C, V, Right Shift, Up, Down, Left and Right): one press moves "
           "both players; give player 2 keys of its own under [player2] in keybinds.ini, or a gamepad"}},
         {"(its default); one press"}},
        {"one key for two keyboard players", "[Controller]\nSourceP2 = 1\n",
         "[player1]\na = K\nb = None\nx = None\ny = None\nl = None\nr = None\nstart = None\nselect = None\n"
         "up = None\ndown = None\nleft = None\nright = None\n[player2]\nb = K\n",
         {{true, "b = K", "K is also player 1's A (line 2); one press moves both players"}},
         {}},
        {"player 2 on the keyboard with player 1's keys, in the file the start writes", "[Controller]\nSourceP2 = 1\n",
         "",
         {{true, "[player2]\na       = X",
           "player 2 shares 12 keys with player 1 (X, Z, S, A, C, V, Return, Right Shift, Up, Down, Left and Right): "
           "one press moves both players; give player 2 keys of its own under [player2] in keybinds.ini, or a "
           "gamepad"}},
         {"(its default); one press", "(line "}},
        {"one key for player 1 and a pad player", "[Controller]\nSourceP2 = 2\n", "[player1]\na = K\n[player2]\nb = K\n",
         {},
         {"moves both players"}},
        {"one pad button for two SNES buttons",
         "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, B, Y, X, Lb, Rb\n", "",
         {{false, "Controls =",
           "Duplicate gamepad button: 'B' in Controls B = B; B was Controls A's and now presses player 1's B only, so "
           "Controls A has no pad button"}},
         {}},
        {"a pad button a hotkey line takes from a SNES button",
         "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
         "Reset = Lb\n",
         "",
         {{false, "Reset =",
           "Duplicate gamepad button: 'Lb' in Reset = Lb; Lb was Controls L's and now resets the console only, so "
           "Controls L has no pad button"}},
         {}},
        {"unknown gamepad buttons",
         "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, L1+ Lb, Bogus\n"
         "Reset = Back+Start\nReset = L1+ B\n",
         "",
         {{false, "Controls =",
           "Unknown gamepad button: 'L1+ Lb' in Controls L = L1+ Lb; Controls L has no pad button" + kPadNames},
          {false, "Controls =",
           "Unknown gamepad button: 'Bogus' in Controls R = Bogus; Controls R has no pad button" + kListedAbove},
          {false, "Reset = L1+ B",
           "Unknown gamepad button: 'L1+ B' in Reset = L1+ B; Reset keeps its other pad buttons" + kListedAbove}},
         {}},
        {"player 2 not on the keyboard", "", "[player2]\nstart = P\n", {}, {"player 2's Start"}},
        {"a written hotkey on both players' key", "[Controller]\nSourceP2 = 1\n[KeyMap]\nReset = Return\n", "",
         {{false, "Reset = Return",
           "Return, Reset's key, is also player 1's Start and player 2's Start in keybinds.ini; every Start also "
           "resets the console"}},
         {}},
        {"the default files", "", "", {},
         {"takes", "is also", "Unknown key", "presses both", "in the chord", "moves both", "gamepad button"}},
    };
    // The 1-based number of the last line of the first lines of text that
    // start with `at` (one line or several).
    auto line_of = [](const std::string &text, const std::string &at) {
        size_t pos = ("\n" + text).find("\n" + at);
        return pos == std::string::npos ? 0
                                        : (int)(std::count(text.begin(), text.begin() + (long)pos, '\n') +
                                                std::count(at.begin(), at.end(), '\n')) + 1;
    };
    // The rows' starts are independent, each in a folder of its own: they
    // run at once, and the rows are checked after. Every folder, with its
    // copy of the program, is made before the first start, so that no start
    // inherits a copy still open for writing (its exec would then fail).
    const size_t rows = sizeof cases / sizeof cases[0];
    std::vector<std::unique_ptr<HostSandbox>> boxes;
    std::vector<HostRunResult> results(rows);
    std::vector<std::thread> starts;
    for (size_t i = 0; i < rows; i++) {
        boxes.push_back(std::make_unique<HostSandbox>());
        boxes[i]->write("config.ini", "[Sound]\nEnableAudio = 0\n" + cases[i].config);
        if (!cases[i].keybinds.empty()) boxes[i]->write("keybinds.ini", cases[i].keybinds);
    }
    for (size_t i = 0; i < rows; i++) {
        starts.emplace_back([&, i] {
            results[i] = boxes[i]->run({guest_rom("host_frame_counter.sfc")}, {"TALVEX_RUN_FRAMES=1"});
        });
    }
    for (std::thread &start : starts) start.join();
    for (size_t i = 0; i < rows; i++) {
        const Case &c = cases[i];
        const HostSandbox &box = *boxes[i];
        const HostRunResult &r = results[i];
        SCOPED_TRACE(c.name);
        const std::string config = "[Sound]\nEnableAudio = 0\n" + c.config;
        ASSERT_EQ(r.status, 0) << r.output;
        // keybinds.ini as the start left it: the planted file, or the
        // default one it wrote.
        const std::string keybinds = box.read("keybinds.ini");
        for (const Said &s : c.said) {
            const std::string line = (s.keybinds ? box.dir() + "/keybinds.ini:" : std::string("config.ini:")) +
                                     std::to_string(line_of(s.keybinds ? keybinds : config, s.at)) + ": " +
                                     s.sentence + "\n";
            EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
        }
        for (const std::string &part : c.not_said) EXPECT_EQ(r.output.find(part), std::string::npos) << part << r.output;
    }
}

// With the launcher the files are read three times in one run (the start,
// the reload after the launcher, the game's keybinds.ini), and each fault
// is said once, in one line: a config.local.ini that repeats the generated
// Load line binds nothing new and says nothing; a game button on Left Shift
// is one line for all its chords; player 2 on the keyboard with player 1's
// keys is one line for all of them, with its line.
TEST(ConfigMessages, EachFaultOnceInOneLineWithTheLauncher) {
    config_set_default_text(nullptr, 0);
    const std::string generated = build_default_config_text();
    const size_t load = generated.find("\nLoad =") + 1;
    const std::string load_line = generated.substr(load, generated.find('\n', load) - load + 1);
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 0\n[Controller]\nSourceP2 = 1\n[KeyMap]\nPause = p\nPauseDimmed = p\n" +
                                load_line + "[GamepadMap]\nRewind = Bogus\n");
    box.write("config.local.ini", "[KeyMap]\n" + load_line);
    box.write("keybinds.ini", "[player1]\na = Left Shift\n");
    // The launcher opens over the ROM and plays it.
    HostRunResult r = box.run({"--launcher", guest_rom("host_frame_counter.sfc")},
                              {"TALVEX_NO_LAUNCHER=", "QZL_FORCE_USABLE_BOUNDS=1920x1080",
                               "QZL_SCRIPT=wait:2;click:970,818;wait:2", "TALVEX_RUN_FRAMES=3"});
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_NE(r.output.find("launcher: action=0 "), std::string::npos) << r.output;
    ASSERT_NE(r.output.find("exit: RUN_FRAMES reached"), std::string::npos) << r.output;
    auto count = [&r](const std::string &part) {
        size_t n = 0;
        for (size_t at = r.output.find(part); at != std::string::npos; at = r.output.find(part, at + 1)) n++;
        return n;
    };
    struct Said {
        std::string part;
        size_t times;
    } said[] = {
        {": Duplicate key: 'p' in PauseDimmed = p; p stays with Pause, so PauseDimmed has no key\n", 1},
        {": Unknown gamepad button: 'Bogus' in Rewind = Bogus; Rewind has no pad button (the buttons are ", 1},
        {"Duplicate key: 'F", 0},
        {"/keybinds.ini:2: Left Shift (player 1's A) is in 10 hotkey chords (Shift+F1, Shift+F2, Shift+F3 and 7 more): "
         "with A held, F1 saves over slot 1 (alone it loads slot 1), and so on; give A a key that is not Shift, Ctrl "
         "or Alt\n",
         1},
        {"Left Shift (player 1's A) is in", 1},
        {": player 2 shares 11 keys with player 1 (Z, S, A, C, V, Return, Right Shift, Up, Down, Left and Right): "
         "one press moves both players; give player 2 keys of its own under [player2] in keybinds.ini, or a gamepad\n",
         1},
        {"one press moves both players", 1},
    };
    for (const Said &s : said) EXPECT_EQ(count(s.part), s.times) << s.part << "\n" << r.output;
}

TEST(ConfigDefaultText, MatchesTheShippedDefaultByteForByte) {
    config_set_default_text(nullptr, 0);
    std::string expected = read_file(std::string(TALVEX_SOURCE_DIR) + "/tests/data/host/default_config.ini");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(build_default_config_text(), expected);

    config_set_default_text(nullptr, 1);
    std::string alt = build_default_config_text();
    EXPECT_NE(alt.find("SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n"), std::string::npos);
    config_set_default_text("[General]\n", 1);
    EXPECT_STREQ(build_default_config_text(), "[General]\n");
    config_set_default_text(nullptr, 0);
}

}  // namespace
