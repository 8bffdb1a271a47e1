// Package installer over real mods folders: refusals leave the mods root as
// it was, publishing is one rename that a killed process never half-does,
// and the host's start-up reports the mods it finds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/hashes.h"
#include "mods/mod_catalog.h"
#include "mods/mod_files.h"
#include "mods/mod_install.h"
#include "mods/mod_toml.h"
#include "support/host_run.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace fs = std::filesystem;

namespace {

// This has the length and lower-case hex form of a SHA-256, which is enough for rom_sha256 here;
// no ROM used by these tests has to match it.
const std::string kDigest(64, 'c');

// The id and version go between the quotes unescaped, so a test can pass text such as "../../x"
// and have it reach the installer as the value. A quote or backslash in either would change the
// manifest's syntax instead.
std::string manifest(const std::string &id, const std::string &version) {
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"Demo\"\n[[target]]\ngame_id = \"quorvane-usa\"\nrom_sha256 = \"" + kDigest +
           "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
}

// Every path below the folder with its size (folders: -1).
std::set<std::pair<std::string, intmax_t>> listing(const fs::path &root) {
    // The ordered set makes two listings comparable whatever order the directory iterator returns.
    // Only paths and sizes are held, so a file rewritten with the same length would look
    // unchanged.
    std::set<std::pair<std::string, intmax_t>> out;
    for (auto &e : fs::recursive_directory_iterator(root))
        out.insert({e.path().lexically_relative(root).string(), e.is_directory() ? -1 : (intmax_t)e.file_size()});
    return out;
}

// The mods root lies inside dir_ and the archives are written beside it, so a listing of dir_ also
// shows a file that an install drops outside the root.
class ModInstallTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("modinst");
        root_ = dir_ + "/mods";
        fs::create_directories(root_);
    }
    void TearDown() override { remove_tree(dir_); }
    std::string archive(const std::string &name, const std::vector<ZipWriterEntry> &entries) {
        std::string path = dir_ + "/" + name;
        write_bytes(path, zip_build(entries));
        return path;
    }
    // Folds both outcomes into one string, so a single comparison checks success or failure and
    // the exact text. On success the id and version are the ones the installer handed back, not
    // the ones the test put in.
    std::string install(const std::string &path, bool replace = false) {
        std::string id, version, error;
        if (!mod_package_install(root_, path, id, version, error, replace)) return error;
        return "installed " + id + " " + version;
    }
    std::string dir_;
    fs::path root_;
};

TEST_F(ModInstallTest, InstallsVersionsSideBySideAndRefusesASecondCopy) {
    std::string v1 = archive("demo.snesmod", {{"manifest.toml", manifest("demo.pkg", "1.0.0")}, {"data/a.txt", "one"}});
    std::string v2 = archive("demo2.snesmod", {{"manifest.toml", manifest("demo.pkg", "2.0.0")}});
    EXPECT_EQ(install(v1), "installed demo.pkg 1.0.0");
    EXPECT_EQ(install(v2), "installed demo.pkg 2.0.0");
    EXPECT_EQ(read_file((root_ / "packages/demo.pkg/1.0.0/data/a.txt").string()), "one");
    // Taken after both installs and before the refused one, so leftovers of a refusal would show
    // up as extra paths.
    auto before = listing(root_);
    EXPECT_EQ(install(v1), "demo.pkg 1.0.0 is already installed");
    EXPECT_EQ(listing(root_), before) << "no staging folder left behind";

    // The root manifest under a name that normalises to it.
    EXPECT_EQ(install(archive("dot.snesmod", {{"./manifest.toml", manifest("dot.pkg", "1")}, {"a/../b.txt", "b"}})),
              "installed dot.pkg 1");
    // "a/../b.txt" unpacks to b.txt in the package folder itself.
    EXPECT_EQ(read_file((root_ / "packages/dot.pkg/1/b.txt").string()), "b");

    // Same id and version as v1 but different files, installed with replace set, which turns the
    // earlier "already installed" refusal into a swap.
    std::string v1b = archive("demo-b.snesmod", {{"manifest.toml", manifest("demo.pkg", "1.0.0")}, {"b.txt", "b"}});
    EXPECT_EQ(install(v1b, true), "installed demo.pkg 1.0.0");
    // The old copy's data folder has to be gone: replacing exchanges the whole package folder and
    // does not merge the new files into it.
    EXPECT_FALSE(fs::exists(root_ / "packages/demo.pkg/1.0.0/data"));
    EXPECT_TRUE(fs::exists(root_ / "packages/demo.pkg/1.0.0/b.txt"));

    SnesModRuntime rt;
    rt.root_path = root_;
    std::string error;
    ASSERT_TRUE(mod_catalog_scan(rt, error)) << error;
    // The two versions are 1.0.0 and 2.0.0. The replaced copy must not count as a third, and
    // dot.pkg sits under its own key.
    EXPECT_EQ(rt.catalog.at("demo.pkg").size(), 2u);
}

TEST_F(ModInstallTest, EveryRefusalLeavesTheModsRootAsItWas) {
    // The cases built on this text share the id and version of the package installed next. If the
    // check a case aims at did not fire, the install would still be refused, but as "already
    // installed", so only the exact message tells the two apart.
    std::string good = manifest("demo.pkg", "1.0.0");
    ASSERT_EQ(install(archive("keep.snesmod", {{"manifest.toml", good}})), "installed demo.pkg 1.0.0");
    // The expected text pins which check refuses the archive. The length cases sit at the
    // installer's own bounds: a 96-byte id is refused here although the manifest rules accept 96
    // characters. The oversized manifests carry their padding after a '#', so the text stays a
    // valid manifest and only its size is at fault.
    struct Case {
        const char *what;
        std::string file;
        std::vector<ZipWriterEntry> entries;
        std::string expected;
    } cases[] = {
        {"upper-case extension", "mymod.SNESMOD", {{"manifest.toml", good}}, "SNES mod archives must use the .snesmod extension"},
        {"zip extension", "mymod.zip", {{"manifest.toml", good}}, "SNES mod archives must use the .snesmod extension"},
        {"name that is only an extension", ".snesmod", {{"manifest.toml", good}}, "SNES mod archives must use the .snesmod extension"},
        {"manifest only in a folder", "sub.snesmod", {{"mymod/manifest.toml", good}}, "archive has no root manifest.toml"},
        {"corrupt entry", "crc.snesmod", {{"manifest.toml", manifest("x", "1")}, {"b", "data", 8, 6, 0, 1u}},
         "ZIP entry checksum failed: b"},
        {"manifest that fails validation", "bad.snesmod", {{"manifest.toml", "format_version = 1\n"}},
         "manifest is missing required package fields"},
        {"version climbing out", "climb.snesmod", {{"manifest.toml", manifest("x", "../../x")}},
         "package id or version is too long or not a plain name"},
        {"version with a slash", "slash.snesmod", {{"manifest.toml", manifest("x", "a/b")}},
         "package id or version is too long or not a plain name"},
        {"32-byte version", "long.snesmod", {{"manifest.toml", manifest("x", std::string(32, '1'))}},
         "package id or version is too long or not a plain name"},
        {"96-byte id", "longid.snesmod", {{"manifest.toml", manifest(std::string(96, 'i'), "1")}},
         "package id or version is too long or not a plain name"},
        {"built-in id", "cov.snesmod", {{"manifest.toml", manifest("talvex.diagnostics.coverage", "1.0.0")}},
         "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
        {"manifest above the size bound", "huge.snesmod",
         {{"manifest.toml", good + "#" + std::string(kModTextMaxBytes, 'x') + "\n"}},
         "cannot open manifest: manifest.toml in the archive: the file is larger than 4 MiB"},
        {"entry climbing out", "evil.snesmod", {{"manifest.toml", good}, {"../evil.txt", "x"}},
         "unsafe ZIP path: ../evil.txt"},
        // Names are compared as the paths they unpack to: refused from the
        // directory, before anything is unpacked.
        {"./manifest.toml above the size bound", "dot.snesmod",
         {{"./manifest.toml", good + "#" + std::string(kModTextMaxBytes, 'x') + "\n"}},
         "cannot open manifest: manifest.toml in the archive: the file is larger than 4 MiB"},
        {"a/../manifest.toml above the size bound", "up.snesmod",
         {{"a/../manifest.toml", good + "#" + std::string(kModTextMaxBytes, 'x') + "\n"}},
         "cannot open manifest: manifest.toml in the archive: the file is larger than 4 MiB"},
        {"a second manifest.toml", "two.snesmod",
         {{"manifest.toml", good}, {"./manifest.toml", manifest("demo.pkg", "2.0.0")}},
         "archive has more than one entry for manifest.toml"},
        {"two entries for one file", "twofiles.snesmod", {{"manifest.toml", good}, {"data/a", "1"}, {"data//a", "2"}},
         "archive has more than one entry for data/a"},
        {"a file and a folder at one path", "filedir.snesmod", {{"manifest.toml", good}, {"data", "1"}, {"data/", ""}},
         "archive has more than one entry for data"},
        {"a file where a later entry needs a folder", "fileparent.snesmod",
         {{"manifest.toml", good}, {"data", "1"}, {"data/a", "2"}}, "archive has more than one entry for data"},
        {"a file where an earlier entry needed a folder", "parentfile.snesmod",
         {{"manifest.toml", good}, {"data/a/b", "2"}, {"data/a", "1"}}, "archive has more than one entry for data/a"},
        {"the root manifest where an entry needs a folder", "manifestdir.snesmod",
         {{"manifest.toml", good}, {"manifest.toml/a", "1"}}, "archive has more than one entry for manifest.toml"},
    };
    auto before = listing(root_);
    // Covers the folder around the mods root as well, for entries such as "../evil.txt". It
    // already includes keep.snesmod, which stays in place throughout the loop.
    auto outside = listing(dir_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(install(archive(c.file, c.entries)), c.expected);
        EXPECT_EQ(listing(root_), before);
        // The case's own archive lies in dir_, so it must go before that folder is compared with
        // the earlier listing.
        std::remove((dir_ + "/" + c.file).c_str());
        EXPECT_EQ(listing(dir_), outside);
    }
    // Kept out of the table because the loop writes an archive for each case, and this path must
    // not exist.
    EXPECT_EQ(install(dir_ + "/missing.snesmod"), "cannot open " + dir_ + "/missing.snesmod");
}

// A 64 MiB package version killed at several points of its install: the
// version installed before stays intact, the new one is complete or absent,
// and the next scan succeeds.
TEST_F(ModInstallTest, KilledInstallNeverLeavesAHalfPackage) {
    ASSERT_EQ(install(archive("v1.snesmod", {{"manifest.toml", manifest("demo.pkg", "1.0.0")}, {"one.txt", "one"}})),
              "installed demo.pkg 1.0.0");
    std::string big(64u << 20, 0);
    // Fills the file with varying six-bit values, so a truncated or zero-filled copy gives another
    // size or checksum. Byte 0 is 0; for byte 1, 2654435761 >> 13 is 324027, and its low six bits
    // are 59.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>((i * 2654435761u) >> 13 & 0x3F);
    std::string v2 = archive("v2.snesmod", {{"manifest.toml", manifest("demo.pkg", "2.0.0")}, {"big.bin", big, 8, 1}});
    const uint32_t big_crc = crc32(big.data(), big.size());
    // The delays aim the kill at different stages of the install, but where it lands depends on
    // the machine, so the checks below accept either outcome. -1 means no kill and shows that the
    // install does succeed when left alone.
    for (int delay_ms : {0, 50, 200, 600, -1}) {
        SCOPED_TRACE(testing::Message() << "killed after " << delay_ms << " ms");
        // Without this, a round after a completed install would be refused as already installed.
        // Only the published version is removed; anything else a killed round left behind stays
        // for the later rounds and scans to cope with.
        remove_tree((root_ / "packages/demo.pkg/2.0.0").string());
        // The install runs in its own process so that SIGKILL can stop it at an arbitrary point
        // without ending the test program.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string id, version, error;
            // _exit skips exit handlers and the rest of the test, so the child neither reports
            // results nor reaches TearDown, which would delete the folder the parent is still
            // using.
            _exit(mod_package_install(root_, v2, id, version, error, false) ? 0 : 1);
        }
        int status = 0;
        if (delay_ms >= 0) {
            usleep(delay_ms * 1000);
            // The child may already have finished. Until waitpid collects it, its process id is
            // not reused, so the signal cannot hit another process.
            kill(child, SIGKILL);
        }
        // The folders may be inspected only once the child is gone; before that it could still be
        // writing.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (delay_ms < 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

        EXPECT_EQ(read_file((root_ / "packages/demo.pkg/1.0.0/one.txt").string()), "one");
        // The version folder may be there or not, but if it is, its large file must match in both
        // length and checksum.
        if (fs::exists(root_ / "packages/demo.pkg/2.0.0")) {
            std::vector<uint8_t> got = read_file_bytes_or_empty((root_ / "packages/demo.pkg/2.0.0/big.bin").string());
            EXPECT_EQ(got.size(), big.size());
            EXPECT_EQ(crc32(got.data(), got.size()), big_crc);
        } else {
            // A missing version is fine after a kill, but not in the round that ran to its end.
            EXPECT_NE(delay_ms, -1);
        }
        // A fresh runtime in each round makes the scan depend on what is on disk, not on an
        // earlier round's catalogue.
        SnesModRuntime rt;
        rt.root_path = root_;
        std::string error;
        EXPECT_TRUE(mod_catalog_scan(rt, error)) << error;
    }
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
// function that returns a string.
std::string guest_sha256(const std::string &rom) {
    std::string hex, error;
    EXPECT_TRUE(file_sha256_hex(rom, hex, error)) << error;
    return hex;
}

TEST(ModHostStartUp, ReportsTheModsItFinds) {
    const std::string rom = guest_rom("host_pad_colour.sfc");
    {
        // With no target given, the host reports that mods are unavailable but still runs its ten
        // frames and exits with 0.
        HostSandbox box;
        HostRunResult r = box.run({rom}, {"TALVEX_RUN_FRAMES=10"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("mods: unavailable: invalid SNES mod target identity\n"), std::string::npos) << r.output;
    }
    // One environment entry holding the game id and the ROM's digest, separated by a space. The id
    // is the same one that manifest() writes as game_id.
    const std::string target = "TALVEX_TEST_MOD_TARGET=quorvane-usa " + guest_sha256(rom);
    {
        HostSandbox box(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_modhost");
        fs::create_directories(box.dir() + "/mods/preloaded/packages/foo/1.0");
        // Written by hand because the installer names the folder after the manifest. Here folder
        // foo holds a manifest with id bar, while the version 1.0 agrees, so only the id can cause
        // the mismatch.
        box.write("mods/preloaded/packages/foo/1.0/manifest.toml", manifest("bar", "1.0"));
        HostRunResult r = box.run({rom}, {"TALVEX_RUN_FRAMES=10", target});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("mods: package not loaded: package directory does not match manifest: " + box.dir() +
                                "/mods/preloaded/packages/foo/1.0/manifest.toml (" + box.dir() +
                                "/mods/preloaded/packages/foo/1.0)\n"),
                  std::string::npos)
            << r.output;
    }
    {
        HostSandbox box(std::string(TALVEX_BINARY_DIR) + "/tests/talvex_modhost");
        write_bytes(box.dir() + "/demo.snesmod", zip_build({{"manifest.toml", manifest("demo.pkg", "1.0.0")}}));
        std::string id, version, error;
        // Installs straight into mods/preloaded, the folder from which the box above had its
        // package reported.
        ASSERT_TRUE(mod_package_install(box.dir() + "/mods/preloaded", box.dir() + "/demo.snesmod", id, version, error,
                                        false))
            << error;
        HostRunResult r = box.run({rom}, {"TALVEX_RUN_FRAMES=10", target});
        EXPECT_EQ(r.status, 0) << r.output;
        // A package that is in order produces no line at all, so the test looks for the absence of
        // the "mods:" prefix that both reports above begin with.
        EXPECT_EQ(r.output.find("mods:"), std::string::npos) << r.output;
    }
}

}  // namespace
