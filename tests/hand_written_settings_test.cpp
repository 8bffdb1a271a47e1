// Settings files as a player writes them by hand. A section line without
// its ']' in keybinds.ini, the NES key file and input.ini keeps its keys for
// the readers and the launcher's writes; a key name followed by a note, or
// between quotes, names its key for the game and the launcher alike;
// launcher-window.ini keeps its lines and changes only when the player
// resizes the window; rom.cfg names its path past a byte-order mark and
// blanks an editor left.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host/input_keys.h"
#include "launcher/core/cart_key_files.h"
#include "launcher/core/default_keys.h"
#include "launcher/core/launcher.h"
#include "launcher/core/launcher_media.h"
#include "launcher/core/pad_binds.h"
#include "mods/mod_state.h"
#include "support/host_run.h"
#include "support/launcher_run.h"
#include "support/test_files.h"
#include "support/typing_model.h"

namespace {

const std::string kTestHost = std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Player 1's pad word while only `code` is down, as the game reads
// keybinds.ini beside `exe`.
uint16_t game_word(const std::string &exe, int code) {
    testing::internal::CaptureStdout();
    keybinds_init(exe.c_str());
    testing::internal::GetCapturedStdout();
    uint8_t state[SDL_NUM_SCANCODES] = {};
    state[code] = 1;
    return keybinds_pad_word(state, 1);
}

// The game's keybinds.ini path back at the working folder, whose file the
// read writes.
void forget_game_keybinds() {
    testing::internal::CaptureStdout();
    keybinds_init(nullptr);
    testing::internal::GetCapturedStdout();
    std::remove("keybinds.ini");
}

constexpr uint16_t kPadA = 1u << 8, kPadB = 1u << 0;

}  // namespace

// keybinds.ini holding "[player1" without its ']': a key captured in the
// launcher lands in that section, no second [player1] with every default
// comes in, and the game reads the player's B = W beside the new A.
TEST(HandWrittenKeys, AHeaderWithoutItsBracketKeepsItsKeysThroughALauncherCapture) {
    const std::string dir = make_temp_dir("talvex_handkeys_");
    const std::string exe = launcher_copy_program(kTestHost, dir);
    ASSERT_FALSE(exe.empty());
    write_file(dir + "/config.ini", "[Controller]\nSourceP1 = 1\nSourceP2 = 1\n");
    write_file(dir + "/keybinds.ini", "[player1\na = Q\nb = W\n");
    const SpawnResult r = spawn_and_wait(
        launcher_run_request(exe, dir, "view:controller;wait:2;player:0;capbtn:4;key:Space;wait:2;quit",
                             {kNoPictureEnv}));
    const std::string keys = read_file(dir + "/keybinds.ini");
    SCOPED_TRACE(read_file(dir + "/.err") + "keybinds.ini:\n" + keys);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(keys.rfind("[player1\na       = Space\nb = W\n", 0), 0u);
    EXPECT_FALSE(has(keys, "[player1]"));
    EXPECT_EQ(count_of(keys, "\nb "), 2u) << "one b line per player";
    EXPECT_EQ(game_word(exe, SDL_SCANCODE_W), kPadB);
    EXPECT_EQ(game_word(exe, SDL_SCANCODE_SPACE), kPadA);
    EXPECT_EQ(game_word(exe, SDL_SCANCODE_Z), 0u) << "the default B key is not B";
    forget_game_keybinds();
    remove_tree(dir);
}

// What a value names, for the game's reader and the launcher's alike. A
// note starts with '#' or ';' after a blank; the key names '#', ';', "'"
// and "Keypad #" stay names.
TEST(HandWrittenKeys, AKeyNameWithANoteOrBetweenQuotesNamesItsKey) {
    struct Case {
        const char *value;
        int code;       // the key player 1's B gets
        bool unknown;   // the game names the value as no key
    } cases[] = {
        {"Z # run", SDL_SCANCODE_Z, false},
        {"Z\t; run", SDL_SCANCODE_Z, false},
        {"\"Z\"", SDL_SCANCODE_Z, false},
        {"'Z'", SDL_SCANCODE_Z, false},
        {"\"Left Shift\" # sprint", SDL_SCANCODE_LSHIFT, false},
        {"#", SDL_SCANCODE_NONUSHASH, false},
        {";", SDL_SCANCODE_SEMICOLON, false},
        {"'", SDL_SCANCODE_APOSTROPHE, false},
        {"\"'\"", SDL_SCANCODE_APOSTROPHE, false},
        {"# # the hash key", SDL_SCANCODE_NONUSHASH, false},
        {"Keypad #", SDL_SCANCODE_KP_HASH, false},
        {"Keypad # # on the pad", SDL_SCANCODE_KP_HASH, false},
        {"None # off", 0, false},
        {"\"\"", 0, false},
        {"Zed # run", 0, true},
        {"Z#run", 0, true},
    };
    const std::string dir = make_temp_dir("talvex_keynames_");
    const std::string exe = dir + "/game";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        write_file(dir + "/keybinds.ini", std::string("[player1]\nb = ") + c.value + "\n");
        testing::internal::CaptureStderr();
        const uint16_t word = c.code ? game_word(exe, c.code) : game_word(exe, SDL_SCANCODE_Z);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(word, c.code ? kPadB : 0u) << said;
        EXPECT_EQ(has(said, "Unknown key"), c.unknown) << said;
        testing::internal::CaptureStdout();
        default_keys_open((dir + "/config.ini").c_str(), nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(default_keys_get(1, 1), c.code);
    }
    forget_game_keybinds();
    remove_tree(dir);
}

// The NES key file and input.ini read a section line without its ']' as
// the section it names, and the launcher's edits go into it; the Genesis
// settings.ini reads no section from it, so the section before goes on.
TEST(HandWrittenKeys, TheKeyFilesReadAHeaderWithoutItsBracketAsTheyAlwaysDid) {
    const std::string dir = make_temp_dir("talvex_handkeys_");
    const std::string nes = dir + "/keybinds.ini";
    write_file(nes, "[player1\na = Q\nb = W\n[camera]\n");
    cart_key_files_reset_for_test();
    nes_keys_load(nes.c_str());
    EXPECT_EQ(nes_keys_get(nes.c_str(), 0, 4), SDL_SCANCODE_Q);
    EXPECT_EQ(nes_keys_get(nes.c_str(), 0, 5), SDL_SCANCODE_W);
    nes_keys_set(nes.c_str(), 0, 4, SDL_SCANCODE_SPACE);
    std::string text = read_file(nes);
    EXPECT_EQ(text.rfind("[player1\na = Space\nb = W\n", 0), 0u) << text;
    EXPECT_FALSE(has(text, "[player1]")) << text;
    cart_key_files_reset_for_test();
    EXPECT_EQ(nes_keys_get(nes.c_str(), 0, 5), SDL_SCANCODE_W);
    cart_key_files_reset_for_test();

    const std::string input = dir + "/input.ini";
    write_file(input, "[mapping\na = b\n");
    pad_binds_reset_for_test();
    char label[48];
    pad_binds_source_label(&pad_binds_n64_spec, input.c_str(), "03ab", 0, label, sizeof label);
    EXPECT_STREQ(label, "b");
    pad_binds_set_source(&pad_binds_n64_spec, input.c_str(), "03ab", 1, 1, SDL_CONTROLLER_BUTTON_X, 0);
    text = read_file(input);
    EXPECT_EQ(text.rfind("[mapping\n", 0), 0u) << text;
    EXPECT_FALSE(has(text, "[mapping]")) << text;
    EXPECT_EQ(count_of(text, "\na "), 2u) << text;  // the default map's and the pad's
    pad_binds_reset_for_test();
    pad_binds_source_label(&pad_binds_n64_spec, input.c_str(), "03ab", 1, label, sizeof label);
    EXPECT_STREQ(label, "x");
    pad_binds_source_label(&pad_binds_n64_spec, input.c_str(), "0000", 0, label, sizeof label);
    EXPECT_STREQ(label, "b");
    pad_binds_reset_for_test();

    const std::string genesis = dir + "/settings.ini";
    write_file(genesis, "[input.p2]\nkey.A = 30\n[input.p1\nkey.B = 31\n");
    cart_key_files_reset_for_test();
    EXPECT_EQ(genesis_key_get(genesis.c_str(), 1, 4), 30);
    EXPECT_EQ(genesis_key_get(genesis.c_str(), 1, 5), 31);
    EXPECT_EQ(genesis_key_get(genesis.c_str(), 0, 5), SDL_SCANCODE_X) << "player 1 keeps its default B";
    cart_key_files_reset_for_test();
    remove_tree(dir);
}

// launcher-window.ini as the player left it: a size below the smallest
// window, a byte-order mark, notes, CRLF and blanks around '='. The launcher
// opens at what the file says (as far as the window may be that small) and
// leaves the file as it is unless the player resizes the window; then only
// the sizes' lines change.
TEST(HandWrittenSettings, TheLauncherWindowFileKeepsItsLinesAndChangesOnlyWhenThePlayerResizes) {
    const std::string header = "# Launcher dimensions in logical UI units.\n";
    struct Case {
        const char *what;
        std::string file, script, shot, after;
    } cases[] = {
        {"a size below the smallest window", header + "logical_width=500\nlogical_height=400\n", "",
         "(600x420)", header + "logical_width=500\nlogical_height=400\n"},
        {"a byte-order mark, notes, CRLF and blanks around '='",
         "\xEF\xBB\xBF# my size\r\nlogical_width = 900\r\n  logical_height\t= 700\r\n# end", "", "(900x700)",
         "\xEF\xBB\xBF# my size\r\nlogical_width = 900\r\n  logical_height\t= 700\r\n# end"},
        {"resized by the player", "# mine\nlogical_width=1300\n# note\nlogical_height=900\n", "size:1000x800;wait:2;",
         "(1000x800)", "# mine\nlogical_width=1000\n# note\nlogical_height=800\n"},
        {"below the smallest window, then resized", header + "logical_width=500\nlogical_height=400\n",
         "size:700x500;wait:2;", "(700x500)", header + "logical_width=700\nlogical_height=500\n"},
        {"a file without the sizes", "# only a note\n", "", "(1100x880)",
         "# only a note\nlogical_width=1100\nlogical_height=880\n"},
        {"CRLF without its last line end, resized",
         "\xEF\xBB\xBF# my size\r\nlogical_width = 900\r\n  logical_height\t= 700\r\n# end", "size:1000x800;wait:2;",
         "(1000x800)", "\xEF\xBB\xBF# my size\r\nlogical_width=1000\r\nlogical_height=800\r\n# end"},
        {"CRLF without the sizes", "# only a note\r\n", "", "(1100x880)",
         "# only a note\r\nlogical_width=1100\r\nlogical_height=880\r\n"},
    };
    const size_t n = sizeof cases / sizeof cases[0];
    // Each case in a folder of its own, every copy made before any case's
    // launcher starts, the cases side by side.
    std::vector<std::string> dirs(n), exes(n);
    for (size_t i = 0; i < n; i++) {
        dirs[i] = make_temp_dir("talvex_window_ini_");
        exes[i] = launcher_copy_program(kTestHost, dirs[i]);
        ASSERT_FALSE(exes[i].empty());
        write_file(dirs[i] + "/config.ini", "[Sound]\nEnableAudio = 0\n");
        write_file(dirs[i] + "/launcher-window.ini", cases[i].file);
    }
    std::vector<SpawnResult> results(n);
    run_side_by_side(n, [&](size_t i) {
        results[i] = spawn_and_wait(
            launcher_run_request(exes[i], dirs[i], "wait:2;" + cases[i].script + "shot:s.png;quit", {kNoPictureEnv}));
    });
    for (size_t i = 0; i < n; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string err = read_file(dirs[i] + "/.err");
        EXPECT_EQ(results[i].status, 0) << err;
        EXPECT_TRUE(has(err, "[dbg] shot -> s.png " + c.shot + "\n")) << err;
        EXPECT_EQ(read_file(dirs[i] + "/launcher-window.ini"), c.after);
        remove_tree(dirs[i]);
    }
}

// rom.cfg saved by an editor with a byte-order mark and blanks after the
// path: the start plays the ROM it names, and so does the launcher's read.
// A path whose own name ends in a blank is still taken as written.
TEST(HandWrittenSettings, RomCfgNamesItsPathPastAByteOrderMarkAndTrailingBlanks) {
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 0\n");
    const std::string rom = box.dir() + "/game.sfc";
    write_file(rom, read_file(guest_rom("host_frame_counter.sfc")));
    box.write("rom.cfg", "\xEF\xBB\xBF" + rom + " \t\r\n");
    const HostRunResult r = box.run({}, {"TALVEX_RUN_FRAMES=2"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[Launcher] ROM: " + rom + "\n")) << r.output;

    box.write("rom.cfg", "\xEF\xBB\xBF" + rom + "  \n");
    launcher_set_exe_dir_override(box.dir().c_str());
    char out[1024];
    EXPECT_EQ(launcher_read_remembered_rom(nullptr, nullptr, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), rom);
    write_file(rom + "  ", "x");
    EXPECT_EQ(launcher_read_remembered_rom(nullptr, nullptr, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), rom + "  ");
    launcher_set_exe_dir_override(nullptr);
}

namespace {

// A state.toml the generator writes: its blocks in file order, each a
// header and its lines, and the lines of the wrong form put among them.
struct StateCase {
    std::vector<std::vector<std::string>> blocks;  // each: header, then its lines
    std::vector<std::string> wrong;                // the lines of the wrong form, each once
    std::string text(bool with_wrong) const {
        std::string out = "format_version = 1\n";
        for (const std::vector<std::string> &block : blocks)
            for (size_t i = 0; i < block.size(); i++) {
                bool is_wrong = false;
                for (const std::string &w : wrong) is_wrong |= w == block[i];
                if (with_wrong || !is_wrong) out += (i ? "" : "\n") + block[i] + "\n";
            }
        return out;
    }
};

StateCase state_case(std::mt19937_64 &random) {
    auto below = [&](size_t n) { return (size_t)(random() % n); };
    const char *const kNotStrings[] = {"true", "5", "1.5", "[1, 2]", "{ a = 1 }", "bare", "\"\"\"", "TRUE", "'open"};
    const char *const kNotSwitches[] = {"TRUE", "1", "\"true\"", "[true]", "yes", "False", "1.0"};
    StateCase c;
    int serial = 0;
    // The block with `lines`, one line of the wrong form for one of `keys`
    // put among them at times.
    auto block = [&](const std::string &header, std::vector<std::string> lines, std::vector<std::string> keys,
                     bool switches) {
        if (below(3) == 0) {
            const std::string key = keys[below(keys.size())];
            const bool is_switch = switches && key == "enabled";
            std::string line = key + " = " + (is_switch ? kNotSwitches[below(std::size(kNotSwitches))]
                                                        : kNotStrings[below(std::size(kNotStrings))]);
            if (below(3) == 0) line += "   # note";
            line += std::string((size_t)serial++, ' ');  // blanks after, which also tell the lines apart
            lines.insert(lines.begin() + (long)below(lines.size() + 1), line);
            c.wrong.push_back(line);
        }
        lines.insert(lines.begin(), header);
        c.blocks.push_back(lines);
    };
    if (below(2)) block("[[shared_resource]]", {"id = \"s\"", "path = \"/s\""}, {"id", "path"}, false);
    for (const char *package : {"a", "b"}) {
        if (below(4) == 0) continue;
        block("[[package]]", {std::string("id = \"") + package + "\"", "version = \"1\""}, {"id", "version"}, false);
        for (const char *feature : {"x", "y"}) {
            if (below(3) == 0) continue;
            const std::string ids = std::string("package_id = \"") + package + "\"";
            block("[[feature]]", {ids, std::string("id = \"") + feature + "\"", below(2) ? "enabled = true" : "enabled = false"},
                  {"package_id", "id", "enabled"}, true);
            if (below(2)) block("[feature.values]", {"speed = \"fast\""}, {"speed", "mode"}, false);
            if (below(2))
                block("[[resource]]", {ids, std::string("feature_id = \"") + feature + "\"", "id = \"r\"", "path = \"/r\""},
                      {"package_id", "feature_id", "id", "path"}, false);
        }
    }
    return c;
}

}  // namespace

// state.toml with lines of the wrong form anywhere a player may write them,
// checked against the rule: the file reads as it would without them, each
// is named once at the read, the runtime's write after a switch of one
// feature keeps every one of them as written (save a switch line of the
// feature switched), and the written file reads as the file without them
// with that switch.
TEST(HandWrittenStateToml, GeneratedLinesOfTheWrongFormAreIgnoredNamedAndKept) {
    const size_t seed = typing_count_from_env(
        "TALVEX_GEN_SEED", (size_t)(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff));
    const size_t cases = typing_count_from_env("TALVEX_GEN_CASES", 200);
    std::printf("[gen] seed %zu, %zu cases (TALVEX_GEN_SEED, TALVEX_GEN_CASES)\n", seed, cases);
    std::mt19937_64 random(seed);
    const std::string dir = make_memory_dir("talvex_state_gen_");
    for (size_t i = 0; i < cases; i++) {
        const StateCase c = state_case(random);
        const std::string file = c.text(true);
        SCOPED_TRACE("case " + std::to_string(i) + " of seed " + std::to_string(seed) + ":\n" + file);
        write_file(dir + "/state.toml", file);
        SnesModRuntime clean;
        mod_state_read_text(clean, c.text(false));

        SnesModRuntime runtime;
        runtime.root_path = dir;
        std::string error;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(mod_state_read(runtime, error)) << error;
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(runtime.package_states, clean.package_states);
        ASSERT_EQ(runtime.shared_resources, clean.shared_resources);
        ASSERT_EQ(count_of(said, " is ignored: "), c.wrong.size()) << said;

        // This run switches one feature (a/x when the file has none).
        std::string package = "a", feature = "x";
        if (!clean.package_states.empty()) {
            auto p = clean.package_states.begin();
            std::advance(p, (long)(random() % clean.package_states.size()));
            package = p->first;
            if (!p->second.features.empty()) feature = p->second.features.begin()->first;
        }
        FeatureState &switched = runtime.package_states[package].features[feature];
        const bool on = !(switched.explicit_set && switched.enabled);
        switched.enabled = on;
        switched.explicit_set = 1;
        FeatureState &expected = clean.package_states[package].features[feature];
        expected.enabled = on;
        expected.explicit_set = 1;
        ASSERT_TRUE(mod_state_write(runtime, error)) << error;
        const std::string written = read_file(dir + "/state.toml");
        SnesModRuntime again;
        mod_state_read_text(again, written);
        EXPECT_EQ(again.package_states, clean.package_states) << written;
        EXPECT_EQ(again.shared_resources, clean.shared_resources) << written;
        for (const std::string &line : c.wrong) {
            // The switch of the feature switched replaces its own line.
            bool replaced = false;
            for (const std::vector<std::string> &block : c.blocks)
                for (const std::string &l : block)
                    replaced |= l == line && line.rfind("enabled", 0) == 0 && block[0] == "[[feature]]" &&
                                std::find(block.begin(), block.end(), "package_id = \"" + package + "\"") != block.end() &&
                                std::find(block.begin(), block.end(), "id = \"" + feature + "\"") != block.end();
            EXPECT_EQ(count_of(written, "\n" + line + "\n"), replaced ? 0u : 1u) << line << "\n" << written;
        }
        if (HasFailure()) break;
    }
    remove_tree(dir);
}
