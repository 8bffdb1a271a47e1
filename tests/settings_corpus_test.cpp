// Hand-written settings files and what each reader makes of them. The
// corpus is tests/data/settings_corpus/<file>/<case>/: a case folder holds
// files as they stand in the game's folder (config.ini, keybinds.ini,
// mods/preloaded/state.toml, ...), "modes.list" the modes some of them
// have ("config.ini 0444"), and "read.record" what every reader of those
// files gives, dumped as plain text through the program's own readers.
//
// SettingsCorpus.EveryReaderReadsEachFileAsRecorded fails when a reader's
// result differs from its record, naming the case and the differing lines.
// A change that means to change a read rewrites the records in the same
// commit, so that the records' diff lists every read that changed:
//   TALVEX_CORPUS_RECORD=1 ./talvex_tests --gtest_filter='SettingsCorpus.EveryReader*'
#include "support/settings_corpus.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/hashes.h"
#include "host/config.h"
#include "host/input_keys.h"
#include "host/workdir.h"
#include "launcher/core/cart_key_files.h"
#include "launcher/core/config_exchange.h"
#include "launcher/core/default_keys.h"
#include "launcher/core/launcher.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/launcher_media.h"
#include "launcher/core/netplay_model.h"
#include "launcher/core/pad_binds.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/netplay.h"
#include "mods/mod_state.h"
#include "runtime/core/joypad.h"
#include "support/host_run.h"
#include "support/launcher_run.h"
#include "support/spawn.h"
#include "support/temp_work_dir.h"
#include "support/test_files.h"

namespace {

using corpus::Case;

std::string line(const std::string &name, const std::string &value) { return name + " = " + value + "\n"; }
std::string number(long v) { return std::to_string(v); }

// A scancode as its SDL name ("(none)" for 0).
std::string key_name(int code) {
    if (code <= 0) return "(none)";
    const char *name = code < SDL_NUM_SCANCODES ? SDL_GetScancodeName((SDL_Scancode)code) : "";
    return name && *name ? name : "#" + number(code);
}

// Text that may hold any byte, shown so that blanks and control bytes at
// its ends are seen.
std::string shown(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        char hex[8];
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\')
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
        else
            hex[0] = (char)c, hex[1] = 0;
        out += hex;
    }
    return out + "\"";
}

// Runs a program in the folder: its exit status, with its standard output
// and error in `output`.
int run_in(const std::string &folder, const std::string &exe, std::vector<std::string> args,
           std::vector<std::string> env, std::vector<std::string> defaults, std::string &output) {
    SpawnRequest request;
    request.exe = exe;
    request.args = std::move(args);
    request.env = std::move(env);
    request.defaults = std::move(defaults);
    request.cwd = folder;
    request.out_path = folder + "/.run_output";
    request.timeout_seconds = 240;
    const int status = spawn_and_wait(request).status;
    output = read_file(request.out_path);
    unlink(request.out_path.c_str());
    return status;
}

// ---- The readers, each in the working folder that holds the case's files.

// config.ini and config.local.ini as the game reads them: every setting.
std::string game_config() {
    testing::internal::CaptureStderr();
    config_set_player_count(2);
    config_load("config.ini");
    testing::internal::GetCapturedStderr();
    const HostConfig &c = g_config;
    std::string out;
    out += line("Graphics.WindowSize", number(c.WindowSize[0]) + "x" + number(c.WindowSize[1]));
#define INT_ROW(name) out += line(#name, number((long)c.name))
    INT_ROW(NewRenderer);
    INT_ROW(IgnoreAspectRatio);
    INT_ROW(DisplayAspect);
    INT_ROW(Fullscreen);
    INT_ROW(WindowScale);
    INT_ROW(EnableAudio);
    INT_ROW(LinearFiltering);
    INT_ROW(OutputMethod);
    INT_ROW(AudioFreq);
    INT_ROW(AudioChannels);
    INT_ROW(AudioSamples);
    INT_ROW(Autosave);
    INT_ROW(NoSpriteLimits);
    INT_ROW(Widescreen);
    INT_ROW(DisplayPerfInTitle);
    INT_ROW(DisableFrameDelay);
    INT_ROW(SkipLauncher);
    INT_ROW(ExposeCoverageMod);
    INT_ROW(CoverageCapture);
    INT_ROW(FrameBlend);
    INT_ROW(VSync);
    INT_ROW(RewindEnabled);
    INT_ROW(RewindDepth);
    INT_ROW(RewindInterval);
    INT_ROW(RunAhead);
    INT_ROW(Volume);
    INT_ROW(EnableReferenceOracle);
    INT_ROW(GamepadDeadzone);
#undef INT_ROW
    out += line("PlayerName", shown(c.PlayerName));
    out += line("RewindGesture", shown(c.RewindGesture));
    out += line("LauncherGesture", shown(c.LauncherGesture));
    out += line("Renderer", shown(c.Renderer));
    out += line("Shader", shown(c.Shader ? c.Shader : ""));
    for (int p = 0; p < 2; p++) {
        out += line("EnableGamepad" + number(p + 1), number(c.EnableGamepad[p]));
        out += line("SourceP" + number(p + 1), number(c.SourceP[p]) + (config_source_explicit(p) ? " (set)" : ""));
    }
    return out;
}

// config.ini and config.local.ini as the launcher imports them, every row
// of its table offered; a row no line set keeps "(unset)".
std::string launcher_config() {
    LauncherDescriptor d{};
    d.system_display_name = "SUPER NINTENDO";
    d.config_ini_path = "config.ini";
    for (const LauncherConfigField &row : launcher_config_fields)
        if (row.capability != CONFIG_ALWAYS) {
            const int32_t on = 1;
            std::memcpy(reinterpret_cast<char *>(&d) + row.capability, &on, sizeof on);
        }
    LauncherSettings s;
    std::memset(&s, 0, sizeof s);
    for (const LauncherConfigField &row : launcher_config_fields) {
        char *field = reinterpret_cast<char *>(&s) + row.offset;
        if (row.type == CONFIG_TYPE_TEXT)
            std::snprintf(field, row.size, "(unset)");
        else
            *reinterpret_cast<int32_t *>(field) = -99;
    }
    testing::internal::CaptureStderr();
    config_ini_import(&s, &d);
    testing::internal::GetCapturedStderr();
    std::string out;
    for (const LauncherConfigField &row : launcher_config_fields) {
        const char *field = reinterpret_cast<const char *>(&s) + row.offset;
        const std::string name = std::string(row.section) + "." + row.key;
        if (row.type == CONFIG_TYPE_TEXT) {
            out += line(name, std::strcmp(field, "(unset)") ? shown(field) : "(unset)");
        } else {
            const int32_t v = *reinterpret_cast<const int32_t *>(field);
            out += line(name, v == -99 ? "(unset)" : number(v));
        }
    }
    return out;
}

// keybinds.ini as the game reads it (players 1-8 for play) and as the
// launcher's key page reads it (players 1 and 2).
std::string keybinds() {
    static const char *const kNames[12] = {"a",     "b",      "x",  "y",    "l",    "r",
                                           "start", "select", "up", "down", "left", "right"};
    static const uint16_t kBits[12] = {JOY_A,     JOY_B,      JOY_X,  JOY_Y,    JOY_L,    JOY_R,
                                       JOY_START, JOY_SELECT, JOY_UP, JOY_DOWN, JOY_LEFT, JOY_RIGHT};
    std::string out = "# the game\n";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    keybinds_init("./talvex");
    for (int p = 1; p <= 3; p++)
        for (int b = 0; b < 12; b++)
            out += line("player" + number(p) + "." + kNames[b], key_name(keybinds_button_key(p, kBits[b])));
    out += "# the launcher\n";
    default_keys_open(nullptr, "keybinds.ini");
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    static const char *const kRows[DEFAULT_KEYS_ROWS] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                         "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
    for (int p = 1; p <= 2; p++)
        for (int r = 0; r < DEFAULT_KEYS_ROWS; r++)
            out += line("player" + number(p) + "." + kRows[r], key_name(default_keys_get(p, r)));
    return out;
}

// input.ini as the pad store reads it: the default map and every pad.
std::string input_pads() {
    pad_binds_reset_for_test();
    testing::internal::CaptureStderr();
    const PadBindsStore *store = pad_binds_load(&pad_binds_psx_spec, "input.ini");
    testing::internal::GetCapturedStderr();
    if (!store) return "(no store)\n";
    std::string out = line("blocked", number(store->blocked));
    const PadBindsSpec &spec = pad_binds_psx_spec;
    for (int a = 0; a < spec.action_count && a < PAD_BINDS_MAX_ACTIONS; a++)
        if (store->default_map[a][0])
            out += line(std::string("mapping.") + spec.action_names[a], shown(store->default_map[a]));
    for (const PadBindsPad &pad : store->pads) {
        if (!pad.in_use) continue;
        const std::string at = std::string("pad ") + pad.guid + ".";
        out += line(at + "name", shown(pad.name) + (pad.name_custom ? " (the player's)" : ""));
        out += line(at + "deadzone", number(pad.deadzone));
        for (int a = 0; a < spec.action_count && a < PAD_BINDS_MAX_ACTIONS; a++)
            if (pad.sources[a][0]) out += line(at + spec.action_names[a], shown(pad.sources[a]));
    }
    return out;
}

// A NES profile's key file (its keybinds.ini; here nes-keys.ini).
std::string nes_keys() {
    static const char *const kButtons[] = {"up", "down", "left", "right", "a", "b", "start", "select"};
    cart_key_files_reset_for_test();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    nes_keys_load("nes-keys.ini");
    std::string out;
    for (int p = 0; p < 2; p++)
        for (int b = 0; b < 8; b++)
            out += line("player" + number(p + 1) + "." + kButtons[b], key_name(nes_keys_get("nes-keys.ini", p, b)));
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return out;
}

std::string moderation_lists() {
    moderation_reset_for_test();
    moderation_load(".");
    std::string out;
    char id[128], label[128];
    int state = 0;
    for (int i = 0; moderation_get(i, id, sizeof id, label, sizeof label, &state); i++)
        out += line(std::string(state == MODERATION_BLOCKED   ? "blocked "
                                : state == MODERATION_IGNORED ? "ignored "
                                                              : "? ") +
                        shown(id),
                    shown(label));
    return out.empty() ? "(no entries)\n" : out;
}

std::string network_settings() {
    auto model = std::make_unique<LauncherModel>();
    LauncherDescriptor d{};
    d.system_display_name = "SUPER NINTENDO";
    d.player_count = 2;
    launcher_model_init(model.get(), nullptr, &d, nullptr);
    // What a start without the file leaves, so the file's own rows show.
    model->lobby_url[0] = model->host_port[0] = model->detected_ip[0] = model->chosen_ip[0] = 0;
    load_network_settings(model.get());
    return line("lobby_url", shown(model->lobby_url)) + line("preferred_port", shown(model->host_port)) +
           line("chosen_ip", shown(model->chosen_ip));
}

std::string remembered_rom() {
    char folder[1024];
    if (!getcwd(folder, sizeof folder)) return "(no folder)\n";
    exe_dir_set_override(folder);
    launcher_set_exe_dir_override(folder);
    char host[4096] = "", launcher[4096] = "";
    testing::internal::CaptureStderr();
    const int host_read = rom_cfg_read(host, sizeof host);
    const int launcher_read = launcher_read_remembered_rom(nullptr, nullptr, launcher, sizeof launcher);
    testing::internal::GetCapturedStderr();
    exe_dir_set_override(nullptr);
    launcher_set_exe_dir_override(nullptr);
    return line("the game", host_read ? shown(host) : "(none)") +
           line("the launcher", launcher_read ? shown(launcher) : "(none)");
}

std::string mod_state() {
    SnesModRuntime runtime;
    runtime.root_path = "mods/preloaded";
    std::string error;
    const bool read = mod_state_read(runtime, error);
    std::string out = line("read", read ? "yes" : "no");
    for (const auto &[id, package] : runtime.package_states) {
        out += line("package " + shown(id) + ".version", shown(package.version));
        for (const auto &[fid, feature] : package.features) {
            const std::string at = "feature " + shown(id) + "/" + shown(fid);
            out += line(at + ".enabled", feature.explicit_set ? number(feature.enabled) : "(default)");
            for (const auto &[k, v] : feature.values) out += line(at + ".value " + shown(k), shown(v));
            for (const auto &[k, v] : feature.resources) out += line(at + ".resource " + shown(k), shown(v));
        }
    }
    for (const auto &[k, v] : runtime.shared_resources) out += line("shared " + shown(k), shown(v));
    return out;
}

// The readers that are programs: the update tool's status beside
// update.ini, and the launcher's window size from launcher-window.ini, each
// through the copy of the program the folder holds (copied before any
// case's program starts: a copy still open for writing while another
// thread starts a program is inherited by it, and the copy then cannot be
// started).
std::string update_status(const std::string &folder) {
    const std::string tool = folder + "/update-check";
    if (access(tool.c_str(), X_OK) != 0) return "(no tool)\n";
    std::string said;
    // No version: the check itself does nothing.
    const int status = run_in(folder, tool, {"status"}, {"PATH=/usr/bin:/bin"}, {}, said);
    unlink(tool.c_str());
    return status == 0 ? said : "(the tool ended with " + number(status) + ")\n";
}

std::string launcher_window(const std::string &folder) {
    const std::string exe = folder + "/talvex";
    if (access(exe.c_str(), X_OK) != 0) return "(no launcher)\n";
    SpawnRequest request = launcher_run_request(exe, folder, "shot:.size.png;quit", {kNoPictureEnv});
    const int status = spawn_and_wait(request).status;
    const std::string err = read_file(folder + "/.err");
    for (const char *name : {"/talvex", "/.out", "/.err", "/.size.png"}) unlink((folder + name).c_str());
    const size_t at = err.find("[dbg] shot -> .size.png (");
    if (status != 0 || at == std::string::npos) return "(the launcher ended with " + number(status) + ")\n";
    return line("opens at", err.substr(at + 25, err.find(')', at) - at - 25));
}

// Every reader of the case's files, in the folder holding a copy of them.
std::string read_in_process(const Case &c) {
    std::string out;
    auto part = [&](const std::string &title, const std::string &text) { out += "[" + title + "]\n" + text; };
    if (c.holds("config.ini") || c.holds("config.local.ini")) {
        part("config.ini as the game reads it", game_config());
        part("config.ini as the launcher reads it", launcher_config());
    }
    if (c.holds("keybinds.ini")) part("keybinds.ini", keybinds());
    if (c.holds("input.ini")) part("input.ini", input_pads());
    if (c.holds("nes-keys.ini")) part("the NES key file", nes_keys());
    if (c.holds("moderation.ini")) part("moderation.ini", moderation_lists());
    if (c.holds("saves/netplay/network settings")) part("network settings", network_settings());
    if (c.holds("rom.cfg")) part("rom.cfg", remembered_rom());
    if (c.holds("mods/preloaded/state.toml")) part("state.toml", mod_state());
    return out;
}

std::string read_by_programs(const Case &c, const std::string &folder) {
    std::string out;
    if (c.holds("update.ini")) out += "[update.ini through the update tool]\n" + update_status(folder);
    if (c.holds("launcher-window.ini")) out += "[launcher-window.ini through the launcher]\n" + launcher_window(folder);
    return out;
}

TEST(SettingsCorpus, EveryReaderReadsEachFileAsRecorded) {
    const std::vector<Case> cases = corpus::cases();
    ASSERT_FALSE(cases.empty()) << "no corpus at " << corpus::root();
    std::vector<std::string> reads(cases.size());
    // The in-process readers one case after the other (their records are
    // the process's own); the programs side by side, each case in a folder
    // of its own.
    std::vector<std::string> folders;
    for (size_t i = 0; i < cases.size(); i++) {
        folders.push_back(make_temp_dir("talvex_corpus_"));
        ASSERT_TRUE(cases[i].plant(folders.back())) << cases[i].name();
        if (cases[i].holds("update.ini"))
            copy_executable(std::string(TALVEX_BINARY_DIR) + "/tests/update-check", folders.back() + "/update-check");
        if (cases[i].holds("launcher-window.ini"))
            copy_executable(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_testhost", folders.back() + "/talvex");
    }
    for (size_t i = 0; i < cases.size(); i++) {
        TempWorkDir work("talvex_corpus_read_");
        ASSERT_FALSE(work.path().empty());
        ASSERT_TRUE(cases[i].plant(work.path())) << cases[i].name();
        reads[i] = read_in_process(cases[i]);
    }
    std::vector<std::string> by_programs(cases.size());
    run_side_by_side(cases.size(), [&](size_t i) { by_programs[i] = read_by_programs(cases[i], folders[i]); });
    for (const std::string &folder : folders) remove_tree(folder);

    const bool record = corpus::recording();
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string now = reads[i] + by_programs[i];
        const std::string path = cases[i].dir + "/" + corpus::kReadRecord;
        if (record) {
            if (read_file(path) != now) write_file(path, now);
            continue;
        }
        const std::string differs = corpus::line_diff(read_file(path), now);
        EXPECT_EQ(differs, "") << cases[i].name() << ": the read differs from " << path
                               << " (TALVEX_CORPUS_RECORD=1 rewrites the records)\n"
                               << differs;
    }
    if (record) std::printf("[corpus] records written under %s\n", corpus::root().c_str());
}

// ---- A run that changes nothing writes nothing.
//
// An install holds one case of every kind of file (the k-th of each kind,
// counted round). Each entry point starts in a fresh copy of it and the
// player changes nothing, or one thing; afterwards every settings file is
// byte for byte as it was, but for
// - lines a writer adds to a file that lacks them, each listed in
//   added-rows.list beside the corpus, added as lines of their own (no
//   line of the file is replaced or removed), ending as the file's first
//   line does;
// - with one change, that change's line;
// - config.ini's line ends: its writer ends every line it writes in LF.
// CI runs five installs; TALVEX_CORPUS_WIDE=1 (the "slow" label) runs one
// install per case of the kind that has the most.

namespace fs = std::filesystem;

const char kRom[] = "host_frame_counter.sfc";

// The names of the settings files a run may write, below the game's folder.
const char *const kSettingsNames[] = {"config.ini",
                                      "config.local.ini",
                                      "keybinds.ini",
                                      "input.ini",
                                      "moderation.ini",
                                      "update.ini",
                                      "launcher-window.ini",
                                      "rom.cfg",
                                      "saves/netplay/network settings",
                                      "mods/preloaded/state.toml"};

bool is_settings_file(const std::string &relative) {
    for (const char *name : kSettingsNames)
        if (relative == name || relative.rfind(std::string(name) + ".held-", 0) == 0) return true;
    return false;
}

// Every settings file below the folder, by its relative path: its bytes,
// and its mode on a line of its own before them.
std::map<std::string, std::string> settings_files(const std::string &folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), folder).string();
        struct stat st;
        if (!it->is_regular_file() || !is_settings_file(relative) || stat(it->path().c_str(), &st) != 0) continue;
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o\n", (unsigned)(st.st_mode & 07777));
        out[relative] = mode + read_file(it->path().string());
    }
    return out;
}

std::string mode_of(const std::string &kept) { return kept.substr(0, kept.find('\n')); }
std::string bytes_of(const std::string &kept) { return kept.substr(kept.find('\n') + 1); }

struct Install {
    std::string name;
    std::vector<Case> cases;
    bool plant(const std::string &folder) const {
        for (const Case &c : cases)
            if (!c.plant(folder)) return false;
        return true;
    }
};

std::vector<Install> installs(const std::vector<Case> &all, bool wide) {
    std::map<std::string, std::vector<Case>> kinds;
    for (const Case &c : all) kinds[c.kind].push_back(c);
    size_t most = 0;
    for (const auto &[kind, cases] : kinds) most = std::max(most, cases.size());
    // CI's installs: the first two, the ones with the config.ini of quoted
    // and commented values and of values in the wrong form, and the one
    // with the read-only config.ini and the state.toml of values in the
    // wrong form.
    const std::vector<size_t> ci = {0, 1, 8, 9, 12};
    std::vector<size_t> picked = ci;
    if (wide)
        for (size_t k = 2; k < most; k++)
            if (std::find(ci.begin(), ci.end(), k) == ci.end()) picked.push_back(k);
    std::vector<Install> out;
    for (size_t k : picked) {
        if (k >= most) continue;
        Install install{"install " + number((long)k) + " (", {}};
        for (const auto &[kind, cases] : kinds) {
            install.cases.push_back(cases[k % cases.size()]);
            install.name += (install.cases.size() > 1 ? ", " : "") + install.cases.back().name();
        }
        install.name += ")";
        out.push_back(install);
    }
    return out;
}

// A line a writer adds to a file that lacks it: "<entry> <file> <regex>".
struct AddedRow {
    std::string entry, file;
    std::regex line;
};

std::vector<AddedRow> added_rows() {
    std::vector<AddedRow> out;
    std::istringstream in(read_file(corpus::root() + "/added-rows.list"));
    for (std::string text; std::getline(in, text);) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        AddedRow row;
        fields >> row.entry >> std::quoted(row.file);
        std::string pattern;
        std::getline(fields >> std::ws, pattern);
        row.line = std::regex(pattern);
        out.push_back(row);
    }
    return out;
}

// An entry point: a program run in the folder that holds the install.
struct Entry {
    std::string name;
    std::string program;  // copied into the folder as "talvex"
    // The ROM the player names on the command line, which rom.cfg then
    // remembers ("" none).
    std::string rom;
    // Starts it; its exit status, with its output said in `output`.
    std::function<int(const std::string &folder, const std::string &exe, std::string &output)> run;
};

int run_host(const std::string &folder, const std::string &exe, std::vector<std::string> args,
             std::vector<std::string> env, std::string &output) {
    return run_in(folder, exe, std::move(args), std::move(env),
                  {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "TALVEX_NO_LAUNCHER=1"}, output);
}

int run_launcher(const std::string &folder, const std::string &exe, const std::string &script,
                 std::vector<std::string> env, std::vector<std::string> args, std::string &output) {
    env.push_back(kNoPictureEnv);
    SpawnRequest request = launcher_run_request(exe, folder, script, std::move(env), std::move(args));
    const int status = spawn_and_wait(request).status;
    output = read_file(request.out_path) + read_file(request.err_path);
    return status;
}

const std::string kBin = std::string(TALVEX_BINARY_DIR) + "/tests/";

// The mod host's package: features x and y of "p", as state.toml's cases
// name them.
std::string mod_target(const std::string &folder) {
    const std::string rom = guest_rom("mod_apu_port.sfc");
    std::string digest, error;
    file_sha256_hex(rom, digest, error);
    fs::create_directories(folder + "/mods/preloaded/packages/p/1.0.0");
    write_file(folder + "/mods/preloaded/packages/p/1.0.0/manifest.toml",
               "format_version = 1\nid = \"p\"\nversion = \"1.0.0\"\nname = \"p\"\n[[target]]\ngame_id = "
               "\"quorvane-usa\"\nrom_sha256 = \"" +
                   digest + "\"\n[[feature]]\nid = \"x\"\nname = \"X\"\n[[feature]]\nid = \"y\"\nname = \"Y\"\n");
    return "TALVEX_TEST_MOD_TARGET=quorvane-usa " + digest;
}

// The lobby browser: online mode on the mode page opens it (the fake
// provider lists one LAN room), then the launcher closes.
const char kLobbyScenario[] = "default_name=Bo\nconnect=0\nlobby=lan:10.0.0.2:7790|LAN Room|1|2|0|12|0||0|0|0|0\n";

std::vector<Entry> entries(bool with_change) {
    std::vector<Entry> out;
    out.push_back({"game", kBin + "talvex_testhost", guest_rom(kRom),
                   [with_change](const std::string &f, const std::string &exe, std::string &o) {
                       std::vector<std::string> env = {"TALVEX_RUN_FRAMES=3"};
                       if (with_change) env.push_back("TALVEX_VOLUME_DEMO=2");  // the volume down by one step
                       return run_host(f, exe, {"--rom", guest_rom(kRom)}, env, o);
                   }});
    out.push_back({"launcher", kBin + "talvex_testhost", "",
                   [with_change](const std::string &f, const std::string &exe, std::string &o) {
                       // With a change: player 1's A captured as Space.
                       const std::string script = with_change
                                                      ? "view:controller;wait:2;player:0;capbtn:4;key:Space;wait:2;quit"
                                                      : "wait:2;quit";
                       return run_launcher(f, exe, script, {}, {}, o);
                   }});
    if (with_change) return out;
    out.push_back({"in-game-launcher", kBin + "talvex_testhost_standin", guest_rom(kRom),
                   [](const std::string &f, const std::string &exe, std::string &o) {
                       write_file(f + "/.standin_script", "action 0\n");
                       return run_host(f, exe, {"--rom", guest_rom(kRom)},
                                       {"TALVEX_LAUNCHER_STANDIN_SCRIPT=" + f + "/.standin_script",
                                        "TALVEX_INGAME_LAUNCHER_SELFTEST=3", "TALVEX_RUN_FRAMES=8"},
                                       o);
                   }});
    out.push_back(
        {"mod-host", kBin + "talvex_modhost", guest_rom("mod_apu_port.sfc"),
         [](const std::string &f, const std::string &exe, std::string &o) {
             return run_host(f, exe, {guest_rom("mod_apu_port.sfc")}, {"TALVEX_RUN_FRAMES=2", mod_target(f)}, o);
         }});
    out.push_back(
        {"update-tool", kBin + "update-check", "", [](const std::string &f, const std::string &exe, std::string &o) {
             return run_in(f, exe, {"status"}, {"PATH=/usr/bin:/bin"}, {}, o);
         }});
    out.push_back({"lobby-browser", kBin + "talvex_testhost", "",
                   [](const std::string &f, const std::string &exe, std::string &o) {
                       mkdir((f + "/empty").c_str(), 0755);
                       write_file(f + "/.scenario", kLobbyScenario);
                       return run_launcher(f, exe, "wait:2;view:netplay_mode;wait:3;click:678,276;wait:4;quit",
                                           {"TALVEX_TEST_NETPLAY=" + f + "/.scenario", "PATH=" + f + "/empty"},
                                           {"--launcher"}, o);
                   }});
    return out;
}

// The change a run with one change makes: the line it may replace (a live
// line of that key) and the line it writes.
struct Change {
    std::string file;
    std::regex was, now;
};

Change change_of(const std::string &entry) {
    if (entry == "game")
        // config.ini's keys compare ignoring case.
        return {"config.ini", std::regex("^ *Volume *=.*", std::regex::icase),
                std::regex("^Volume = [0-9]+( .*)?(<CR>)?$")};
    return {"keybinds.ini", std::regex("^ *a *=.*"), std::regex("^a *= Space( .*)?(<CR>)?$")};
}

// The text with the CRs before each LF dropped.
std::string without_line_end_crs(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            while (!out.empty() && out.back() == '\r') out.pop_back();
        out += c;
    }
    return out;
}

// What the run did to the files beyond the rule; "" when nothing.
std::string beyond_the_rule(const Entry &entry, const std::map<std::string, std::string> &before,
                            const std::map<std::string, std::string> &after, const std::vector<AddedRow> &added,
                            const Change *change) {
    std::string faults;
    std::set<std::string> names;
    for (const auto &[name, bytes] : before) names.insert(name);
    for (const auto &[name, bytes] : after) names.insert(name);
    for (const std::string &name : names) {
        auto was = before.find(name), now = after.find(name);
        if (was != before.end() && now != after.end() && was->second == now->second) continue;
        if (now == after.end()) {
            faults += name + ": removed\n";
            continue;
        }
        // The ROM named on the command line is remembered as the player's choice.
        if (name == "rom.cfg" && !entry.rom.empty() && bytes_of(now->second) == entry.rom + "\n") continue;
        if (was != before.end() && mode_of(was->second) != mode_of(now->second))
            faults += name + ": mode " + mode_of(was->second) + " became " + mode_of(now->second) + "\n";
        std::string old_text = was == before.end() ? "" : bytes_of(was->second);
        // config.ini's writer ends every line it writes in LF, a file with
        // CRLF line ends coming back with LF: the lines it kept are its
        // lines without their CRs.
        if (name == "config.ini") old_text = without_line_end_crs(old_text);
        const std::string diff = corpus::line_diff(old_text, bytes_of(now->second));
        std::string beyond;
        bool changed_once = false;
        std::istringstream lines(diff);
        for (std::string line; std::getline(lines, line);) {
            const std::string text = line.substr(2);
            const bool mine = change && change->file == name;
            if (line[0] == '-') {
                if (mine && std::regex_match(text, change->was)) continue;
                beyond += line + "\n";
                continue;
            }
            if (mine && !changed_once && std::regex_match(text, change->now)) {
                changed_once = true;
                continue;
            }
            // An added line ends as the file's first line does (CRLF in a
            // file saved so).
            std::string added_line = text;
            const size_t first_end = old_text.find('\n');
            if (first_end != std::string::npos && first_end > 0 && old_text[first_end - 1] == '\r' &&
                added_line.size() >= 4 && added_line.compare(added_line.size() - 4, 4, "<CR>") == 0)
                added_line.resize(added_line.size() - 4);
            bool listed = false;
            for (const AddedRow &row : added) {
                const bool by = row.entry == entry.name || row.entry == "*" ||
                                (old_text.empty() && row.entry == entry.name + "@empty");
                listed |= by && row.file == name && std::regex_match(added_line, row.line);
            }
            if (!listed) beyond += line + "\n";
        }
        // Bytes that no line shows (a byte-order mark, line ends).
        if (beyond.empty() && diff.empty() && old_text != bytes_of(now->second))
            beyond = "(the same lines, other bytes)\n";
        if (!beyond.empty()) faults += name + (was == before.end() ? " (made)" : "") + ":\n" + beyond;
    }
    if (change && (before.count(change->file) ? bytes_of(before.at(change->file)) : "") ==
                      (after.count(change->file) ? bytes_of(after.at(change->file)) : ""))
        faults += change->file + ": the change was not written\n";
    return faults;
}

void check_runs(bool with_change) {
    const std::vector<Case> all = corpus::cases();
    ASSERT_FALSE(all.empty());
    const std::vector<Install> list = installs(all, std::getenv("TALVEX_CORPUS_WIDE") != nullptr);
    const std::vector<Entry> points = entries(with_change);
    const std::vector<AddedRow> added = added_rows();
    struct Run {
        const Install *install;
        const Entry *entry;
        std::string folder, exe;
        std::map<std::string, std::string> before;
        int status = -1;
        std::string output, faults;
    };
    std::vector<Run> runs;
    for (const Install &install : list)
        for (const Entry &entry : points) {
            Run run{&install, &entry, make_temp_dir("talvex_corpus_run_"), "", {}};
            ASSERT_TRUE(install.plant(run.folder)) << install.name;
            run.before = settings_files(run.folder);
            run.exe = run.folder + "/talvex";
            ASSERT_TRUE(copy_executable(entry.program, run.exe));
            runs.push_back(run);
        }
    run_side_by_side(runs.size(), [&](size_t i) {
        Run &run = runs[i];
        run.status = run.entry->run(run.folder, run.exe, run.output);
        const Change change = change_of(run.entry->name);
        run.faults =
            beyond_the_rule(*run.entry, run.before, settings_files(run.folder), added, with_change ? &change : nullptr);
    });
    for (Run &run : runs) {
        EXPECT_TRUE(run.status == 0 && run.faults.empty())
            << run.entry->name << " over " << run.install->name << " (status " << run.status
            << (with_change ? ", one change" : ", no change") << "):\n"
            << run.faults << "--- its output:\n"
            << run.output.substr(0, 4000);
        remove_tree(run.folder);
    }
}

TEST(SettingsCorpus, ARunThatChangesNothingWritesNothing) { check_runs(false); }

TEST(SettingsCorpus, ARunWithOneChangeWritesOnlyThatLine) { check_runs(true); }

}  // namespace
