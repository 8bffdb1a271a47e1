// The mod runtime end to end through the real host start-up: the test mod
// host carries the trusted plugin "talvextest.count" (a frame hook and an
// APU-write filter that log), and a guest program writes $5A to $2140.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "base/hashes.h"
#include "mods/mod_files.h"
#include "mods/mod_toml.h"
#include "support/host_run.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string kModHost = std::string(TALVEX_BINARY_DIR) + "/tests/talvex_modhost";

std::string sha256_of(const std::string &path) {
    std::string hex, error;
    EXPECT_TRUE(file_sha256_hex(path, hex, error)) << error;
    return hex;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

size_t occurrences(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

class ModHostTest : public testing::Test {
protected:
    void SetUp() override {
        rom_ = guest_rom("mod_apu_port.sfc");
        digest_ = sha256_of(rom_);
        target_ = "TALVEX_TEST_MOD_TARGET=quorvane-usa " + digest_;
    }
    // Installs packages/<id>/1.0.0 with one feature that may claim the plugin.
    void package(const std::string &id, const std::string &body) {
        fs::create_directories(box_.dir() + "/mods/preloaded/packages/" + id + "/1.0.0");
        box_.write("mods/preloaded/packages/" + id + "/1.0.0/manifest.toml",
                   "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                       "\"\n[[target]]\ngame_id = \"quorvane-usa\"\nrom_sha256 = \"" + digest_ + "\"\n" + body);
    }
    void counting_package(const std::string &id) {
        package(id, "[[feature]]\nid = \"count\"\nname = \"Count\"\n[[plugin]]\nfeature = \"count\"\nid = "
                    "\"talvextest.count\"\n");
    }
    std::string feature_on(const std::string &id, const std::string &feature) {
        return "[[feature]]\npackage_id = \"" + id + "\"\nid = \"" + feature + "\"\nenabled = true\n";
    }
    HostRunResult run(std::vector<std::string> env, const std::string &rom = "",
                      const std::vector<std::string> &runner = {}) {
        env.push_back(target_);
        return box_.run({rom.empty() ? rom_ : rom}, env, 0, runner);
    }
    HostSandbox box_{kModHost};
    std::string rom_, digest_, target_;
};

TEST_F(ModHostTest, CommittedPluginHooksRunEveryFrame) {
    counting_package("count.pkg");
    box_.write("mods/preloaded/state.toml", feature_on("count.pkg", "count"));
    HostRunResult r = run({"TALVEX_RUN_FRAMES=5"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("talvextest.count: APU write $2140 = $5A\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("talvextest.count: frame 5\n"), std::string::npos) << r.output;
    EXPECT_EQ(box_.read("mods/preloaded/state.toml"),
              "format_version = 1\n"
              "\n[[package]]\nid = \"count.pkg\"\nversion = \"1.0.0\"\n"
              "\n[[package]]\nid = \"talvex.diagnostics.coverage\"\nversion = \"1.0.0\"\n"
              "\n[[feature]]\npackage_id = \"count.pkg\"\nid = \"count\"\nenabled = true\n"
              "\n[[feature]]\npackage_id = \"talvex.diagnostics.coverage\"\nid = \"capture\"\nenabled = false\n");
}

TEST_F(ModHostTest, AThrowingHookIsReportedEachFrameAndTheGameRuns) {
    counting_package("count.pkg");
    box_.write("mods/preloaded/state.toml", feature_on("count.pkg", "count"));
    HostRunResult r = run({"TALVEX_RUN_FRAMES=5", "TALVEX_TEST_PLUGIN_THROW=1"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(occurrences(r.output, "mods: snes_mod_runtime_frame_tick_c failed: boom\n"), 5u) << r.output;
}

// A state.toml line whose value has a form its key does not take is
// ignored (the feature keeps its default, off here), named at the start,
// and kept as written by the start's commit; the game plays.
TEST_F(ModHostTest, AStateLineOfTheWrongFormIsNamedAndTheGamePlays) {
    counting_package("count.pkg");
    const std::string state = "[[feature]]\npackage_id = \"count.pkg\"\nid = \"count\"\nenabled = TRUE\n"
                              "\n[feature.values]\nspeed = 1.5\n";
    box_.write("mods/preloaded/state.toml", state);
    HostRunResult r = run({"TALVEX_RUN_FRAMES=3"});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string path = box_.dir() + "/mods/preloaded/state.toml";
    EXPECT_TRUE(has(r.output, "mods: " + path + " line 4 (enabled = TRUE) is ignored: enabled takes true or false; "
                              "the feature keeps its default\n")) << r.output;
    EXPECT_TRUE(has(r.output, "mods: " + path + " line 7 (speed = 1.5) is ignored: speed takes a quoted text; "
                              "the file keeps the line as it is\n")) << r.output;
    EXPECT_FALSE(has(r.output, "talvextest.count:")) << r.output;
    EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 3 frames")) << r.output;
    const std::string written = box_.read("mods/preloaded/state.toml");
    EXPECT_TRUE(has(written, "id = \"count\"\nenabled = TRUE\n\n[feature.values]\nspeed = 1.5\n")) << written;
}

// manifest.toml and state.toml are read up to a bound no real file comes
// near; one byte more and the file is refused unread, named in the message.
TEST_F(ModHostTest, ManifestAndStateFilesAboveTheBoundAreRefusedUnread) {
    counting_package("count.pkg");
    const std::string manifest_path = "mods/preloaded/packages/count.pkg/1.0.0/manifest.toml";
    const std::string state_path = "mods/preloaded/state.toml";
    const std::string manifest = box_.read(manifest_path), state = feature_on("count.pkg", "count");
    // The text followed by one comment line that makes the file `size` bytes.
    auto padded = [](const std::string &text, size_t size) {
        return text + "#" + std::string(size - text.size() - 2, 'x') + "\n";
    };
    struct Case {
        const char *what;
        size_t manifest_size, state_size;
        std::string message;
    } cases[] = {
        {"both at the bound", kModTextMaxBytes, kModTextMaxBytes, ""},
        {"manifest one byte above", kModTextMaxBytes + 1, 0,
         "cannot open manifest: " + box_.dir() + "/" + manifest_path + ": the file is larger than 4 MiB"},
        {"state one byte above", 0, kModTextMaxBytes + 1,
         "mods: unavailable: cannot read mod state: " + box_.dir() + "/" + state_path +
             ": the file is larger than 4 MiB\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        box_.write(manifest_path, c.manifest_size ? padded(manifest, c.manifest_size) : manifest);
        box_.write(state_path, c.state_size ? padded(state, c.state_size) : state);
        HostRunResult r = run({"TALVEX_RUN_FRAMES=2"});
        EXPECT_EQ(r.status, 0) << r.output;
        if (c.message.empty()) {
            EXPECT_TRUE(has(r.output, "talvextest.count: frame 2\n")) << r.output;
        } else {
            EXPECT_TRUE(has(r.output, c.message)) << r.output.substr(0, 2000);
            EXPECT_FALSE(has(r.output, "talvextest.count:")) << r.output.substr(0, 2000);
        }
    }
}

// A package whose manifest is empty or cut short is named at start and left
// out; the packages beside it load and their plugins run.
TEST_F(ModHostTest, ABrokenPackageIsNamedAndTheOthersRun) {
    counting_package("count.pkg");
    const std::string broken = "mods/preloaded/packages/cut.pkg/1.0.0";
    fs::create_directories(box_.dir() + "/" + broken);
    for (const std::string &text : {std::string(), std::string("format_version = 1\nid = \"cut.pkg\"\nversi")}) {
        box_.write(broken + "/manifest.toml", text);
        box_.write("mods/preloaded/state.toml", feature_on("count.pkg", "count"));
        HostRunResult r = run({"TALVEX_RUN_FRAMES=2"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "mods: package not loaded: " +
                                      std::string(text.empty() ? "manifest is missing required package fields"
                                                               : "invalid manifest line 3") +
                                      " (" + box_.dir() + "/" + broken + ")\n"))
            << r.output;
        EXPECT_FALSE(has(r.output, "mods: unavailable")) << r.output;
        EXPECT_TRUE(has(r.output, "talvextest.count: frame 2\n")) << r.output;
    }
}

// Root reads every folder, so a case about reading rights runs the host as
// the unprivileged user nobody through setpriv, over a sandbox handed to
// that user. False with the reason when the machine has no setpriv or no
// such user.
bool hand_to_nobody(const std::string &dir, std::vector<std::string> &runner, std::string &why_not) {
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        why_not = "/usr/bin/setpriv is missing";
        return false;
    }
    const struct passwd *user = getpwnam("nobody");
    if (!user || user->pw_uid == 0) {
        why_not = "there is no unprivileged user nobody";
        return false;
    }
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    EXPECT_TRUE(chown_tree(dir, uid, gid)) << dir;
    runner = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
              "--clear-groups"};
    return true;
}

// A package or version folder that cannot be listed (a link loop; a folder
// the player may not read) is named at start with the reason; the others
// load.
TEST_F(ModHostTest, AFolderThatCannotBeListedIsNamedAndTheOthersRun) {
    counting_package("count.pkg");
    box_.write("mods/preloaded/state.toml", feature_on("count.pkg", "count"));
    const std::string packages = box_.dir() + "/mods/preloaded/packages";
    struct Case {
        const char *what;
        std::string folder;  // below packages/
        std::string reason;
    } cases[] = {
        {"package folder link loop", "loop.pkg", "cannot scan package folder: Too many levels of symbolic links"},
        {"version folder link loop", "count.pkg/2.0.0", "cannot scan version folder: Too many levels of symbolic links"},
        {"package folder nobody may read", "locked.pkg", "cannot scan package folder: Permission denied"},
    };
    std::string skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = packages + "/" + c.folder;
        std::vector<std::string> runner;
        if (c.reason.find("Permission") != std::string::npos) {
            fs::create_directories(folder + "/1.0.0");
            if (geteuid() == 0 && !hand_to_nobody(box_.dir(), runner, skipped)) {
                fs::remove_all(folder);
                continue;
            }
            fs::permissions(folder, fs::perms::none);
        } else {
            fs::create_symlink(fs::path(c.folder).filename(), folder);
        }
        HostRunResult r = run({"TALVEX_RUN_FRAMES=2"}, "", runner);
        std::error_code ec;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
        fs::remove_all(folder);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "mods: package not loaded: " + c.reason + " (" + folder + ")\n")) << r.output;
        EXPECT_FALSE(has(r.output, "mods: unavailable")) << r.output;
        EXPECT_TRUE(has(r.output, "talvextest.count: frame 2\n")) << r.output;
    }
    if (!skipped.empty()) GTEST_SKIP() << "the folder nobody may read needs another user than root: " << skipped;
}

// Manifest keys and folder names reach the terminal with their control
// bytes shown as '?': none can retitle or clear it, or forge a line.
TEST_F(ModHostTest, NamesFromTheModsFolderArePrintedWithoutControlBytes) {
    counting_package("count.pkg");
    box_.write("mods/preloaded/state.toml", feature_on("count.pkg", "count"));
    const std::string evil = "\x1b]2;owned\x07\x1b[2J\rmods: forged";
    const std::string shown = "?]2;owned??[2J?mods: forged";
    struct Case {
        const char *what;
        std::string folder, manifest;
        std::string line;  // after "mods: package not loaded: "
    } cases[] = {
        {"manifest key", "bad.pkg/1", "format_version = 1\n" + evil + " = 1\n",
         "invalid or unsupported manifest field '" + shown + "' on line 2 (" + box_.dir() +
             "/mods/preloaded/packages/bad.pkg/1)\n"},
        {"folder name", "bad\nmods: forged\x1b[2J/1", "",
         "manifest is missing required package fields (" + box_.dir() +
             "/mods/preloaded/packages/bad?mods: forged?[2J/1)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "mods/preloaded/packages/" + c.folder;
        fs::create_directories(box_.dir() + "/" + folder);
        box_.write(folder + "/manifest.toml", c.manifest);
        HostRunResult r = run({"TALVEX_RUN_FRAMES=2"});
        fs::remove_all(fs::path(box_.dir() + "/" + folder).parent_path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "mods: package not loaded: " + c.line)) << r.output;
        EXPECT_FALSE(has(r.output, "\x1b")) << r.output;
        EXPECT_FALSE(has(r.output, "\nmods: forged")) << r.output;
        EXPECT_TRUE(has(r.output, "talvextest.count: frame 2\n")) << r.output;
    }
}

TEST_F(ModHostTest, RejectedPlansEndStartUp) {
    counting_package("count.pkg");
    counting_package("dup.pkg");
    const std::string state = feature_on("count.pkg", "count") + feature_on("dup.pkg", "count");
    box_.write("mods/preloaded/state.toml", state);
    struct Case {
        const char *name;
        std::string rom;
        const char *message;
    } cases[] = {
        {"two features claim the plugin", "", "Resolve the highlighted mod conflicts before Play."},
        {"another ROM", guest_rom("host_pad_colour.sfc"), "The selected ROM does not match this mod catalog target."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostRunResult r = run({"TALVEX_RUN_FRAMES=5"}, c.rom);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(std::string("mods: plan rejected: ") + c.message + "\n"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("talvextest.count:"), std::string::npos) << r.output;
        EXPECT_EQ(box_.read("mods/preloaded/state.toml"), state);
    }
}

TEST_F(ModHostTest, TheMsu1PackComesFromTheCommittedResource) {
    const std::string pack = box_.dir() + "/music";
    fs::create_directories(pack);
    box_.write("music/game-1.pcm", "MSU1");
    box_.write("music/game-2.pcm", "MSU1");
    package("msu.pkg",
            "[[feature]]\nid = \"music\"\nname = \"Music\"\ndefault_enabled = true\n"
            "[[resource]]\nfeature = \"music\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
            "identity = \"snes.msu1.pack\"\n");
    box_.write("mods/preloaded/state.toml", "[[resource]]\npackage_id = \"msu.pkg\"\nfeature_id = \"music\"\n"
                                            "id = \"pack\"\npath = \"" + pack + "\"\n");
    HostRunResult r = run({"TALVEX_RUN_FRAMES=2"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[MSU-1] pack base auto-detected: " + pack + "/game (2 tracks)\n"), std::string::npos)
        << r.output;

    // Without a pack among the features that are on, the commit removes a
    // TALVEX_MSU1 set before start-up.
    fs::remove_all(box_.dir() + "/mods");
    r = run({"TALVEX_RUN_FRAMES=2", "TALVEX_MSU1=/x"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("[MSU-1] enabled"), std::string::npos) << r.output;
}

// The title's two digests check the ROM at start-up: the right dump passes
// quietly, another one is named and (given on the command line) still
// goes on; digests that do not parse switch the check off with a log line.
TEST_F(ModHostTest, TitleDigestsCheckTheRomAndMalformedOnesTurnTheCheckOff) {
    const std::string bytes = read_file(rom_);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", crc32(bytes.data(), bytes.size()));
    const std::string other = guest_rom("host_pad_colour.sfc");
    struct Case {
        const char *name;
        std::string target, rom;
        bool refused, check_off;
    } cases[] = {
        {"the right dump", digest_ + " " + crc, rom_, false, false},
        {"another dump", digest_ + " " + crc, other, true, false},
        {"a malformed SHA-256", digest_.substr(1) + " " + crc, other, false, true},
        {"no CRC-32", digest_, other, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        target_ = "TALVEX_TEST_MOD_TARGET=quorvane-usa " + c.target;
        // Another dump still starts (the mods then refuse their plan for it).
        HostRunResult r = run({"TALVEX_RUN_FRAMES=2"}, c.rom);
        EXPECT_TRUE(has(r.output, "rom resolved: " + c.rom + "\n")) << r.output;
        EXPECT_EQ(has(r.output, "[Launcher] ROM not recognized: '" + other + "'\n"), c.refused) << r.output;
        EXPECT_EQ(has(r.output, "[Launcher] Warning: continuing anyway with an unverified ROM"), c.refused);
        EXPECT_EQ(has(r.output, "rom identity: the title's digests do not parse, so ROM verification is off"),
                  c.check_off)
            << r.output;
    }
}

}  // namespace
