// Catalogue scan and runtime initialisation over real mods folders: the
// built-in package, folder/manifest matching and broken packages, version
// order and choice, and the target identity check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "mods/mod_catalog.h"
#include "mods/mod_resolve.h"
#include "mods/mod_runtime.h"
#include "mods/mod_toml.h"
#include "support/test_files.h"

namespace {

// Sixty-four lowercase hex digits, the form the target check accepts; the initialise test derives
// an uppercase and a 63-character variant from this shape to be refused.
const std::string kDigest(64, 'b');

// Builds a complete manifest whose single target matches the identity set in SetUp. The arguments
// are pasted between quotes without escaping, so they must not hold quotes or line breaks.
std::string manifest(const std::string &id, const std::string &version) {
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"N\"\n[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + kDigest +
           "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
}

class ModCatalogTest : public testing::Test {
protected:
    // Fills a runtime of the test's own, so the scan tests never touch the shared instance. The
    // root folder is only named here, not created.
    void SetUp() override {
        dir_ = make_temp_dir("modcat");
        rt_.root_path = dir_ + "/root";
        rt_.target_id = "g";
        rt_.target_sha256 = kDigest;
    }
    void TearDown() override { remove_tree(dir_); }
    // The folder is written as "id/version" and is independent of the manifest text, which lets a
    // test make the two disagree.
    void put(const std::string &folder, const std::string &text) {
        std::filesystem::create_directories(rt_.root_path / "packages" / folder);
        write_file((rt_.root_path / "packages" / folder / "manifest.toml").string(), text);
    }
    // Parent of the mods root; removing it also clears whatever a test puts in the root's place.
    std::string dir_;
    SnesModRuntime rt_;
};

TEST_F(ModCatalogTest, EmptyRootHoldsOnlyTheBuiltInPackage) {
    std::string error;
    ASSERT_TRUE(mod_catalog_scan(rt_, error)) << error;
    // Nothing made this folder beforehand, so the scan itself must have created it.
    EXPECT_TRUE(std::filesystem::is_directory(rt_.root_path / "packages"));
    ASSERT_EQ(rt_.catalog.size(), 1u);
    const ModManifest &m = rt_.catalog.at(kCoveragePackageId).at("1.0.0");
    EXPECT_TRUE(m.engine_owned);
    EXPECT_EQ(m.name, "Developer diagnostics");
    ASSERT_EQ(m.targets.size(), 1u);
    // The built-in package carries the runtime's own target id and digest, so it fits whichever
    // game is running.
    EXPECT_EQ(m.targets[0].game_id, "g");
    EXPECT_EQ(m.targets[0].rom_sha256, kDigest);
    ASSERT_EQ(m.features.size(), 1u);
    EXPECT_EQ(m.features[0].name, "Coverage Capture");
    EXPECT_EQ(m.features[0].group, "Developer");
}

TEST_F(ModCatalogTest, VersionsSortAsTextAndTheChoiceFallsBack) {
    put("demo/1.9.0", manifest("demo", "1.9.0"));
    put("demo/1.10.0", manifest("demo", "1.10.0"));
    // A version folder without a manifest is neither catalogued nor reported as broken, and the
    // plain files at both folder levels are passed over in the same way.
    std::filesystem::create_directories(rt_.root_path / "packages/demo/2.0-empty");
    write_file((rt_.root_path / "packages/stray.txt").string(), "x");
    write_file((rt_.root_path / "packages/demo/stray.txt").string(), "x");
    std::string error;
    ASSERT_TRUE(mod_catalog_scan(rt_, error)) << error;
    ASSERT_EQ(rt_.catalog.count("demo"), 1u);
    EXPECT_TRUE(rt_.broken_packages.empty());
    const auto &versions = rt_.catalog.at("demo");
    ASSERT_EQ(versions.size(), 2u);
    // Versions compare as text: "1.10.0" and "1.9.0" first differ at the third character, where
    // '1' sorts before '9', so 1.10.0 comes first.
    EXPECT_EQ(versions.begin()->first, "1.10.0");
    EXPECT_EQ(versions.at("1.10.0").package_dir, rt_.root_path / "packages/demo/1.10.0");

    // With no version chosen in the state, the last one in text order wins, here 1.9.0 although
    // 1.10.0 is numerically higher.
    EXPECT_EQ(mod_find_package(rt_, "demo")->version, "1.9.0");
    rt_.package_states["demo"].version = "1.10.0";
    EXPECT_EQ(mod_find_package(rt_, "demo")->version, "1.10.0");
    rt_.package_states["demo"].version = "0.1-removed";
    EXPECT_EQ(mod_find_package(rt_, "demo")->version, "1.9.0");
    // The fallback leaves the stored choice alone, so a version that is missing now is still
    // remembered.
    EXPECT_EQ(rt_.package_states["demo"].version, "0.1-removed");
    EXPECT_EQ(mod_find_package(rt_, "absent"), nullptr);
}

// Each version folder whose manifest cannot be taken is listed as broken
// with its reason and left out; the good packages beside it are catalogued.
TEST_F(ModCatalogTest, BadPackagesAreListedAsBrokenAndTheOthersStay) {
    namespace fs = std::filesystem;
    put("good/1.0", manifest("good", "1.0"));
    // Each folder is "id/version" and must equal the manifest's id and version exactly, including
    // case. The "cut" text stops at 55 bytes, just after the name line (19 + 11 + 14 + 11), so
    // every line left is well formed and only the absent target and feature can be at fault.
    struct Case {
        const char *folder;
        std::string text;
        std::string reason;  // a trailing blank: the manifest's path follows
    } cases[] = {
        {"foo/1.0", manifest("bar", "1.0"), "package directory does not match manifest: "},
        {"foo/1.1", manifest("foo", "1.1.0"), "package directory does not match manifest: "},
        {"Good/1.0", manifest("good", "1.0"), "package directory does not match manifest: "},
        {"talvex.diagnostics.coverage/1.0.0", manifest("talvex.diagnostics.coverage", "1.0.0"),
         "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
        {"bad/1", "format_version = 1\n[package]\n", "invalid manifest line 2"},
        {"empty/1", "", "manifest is missing required package fields"},
        {"cut/1", manifest("cut", "1").substr(0, 55), "manifest is missing required package fields"},
    };
    for (const Case &c : cases) put(c.folder, c.text);
    const fs::path packages = rt_.root_path / "packages";
    fs::create_directories(packages / "linked/1");
    // The link leads to a valid manifest, so the refusal can only come from it being a link.
    fs::create_symlink(packages / "good/1.0/manifest.toml", packages / "linked/1/manifest.toml");
    fs::create_directories(packages / "folder/1/manifest.toml");
    put("huge/1", std::string(kModTextMaxBytes + 1, '#'));

    std::string error;
    ASSERT_TRUE(mod_catalog_scan(rt_, error)) << error;
    // Only "good" and the built-in package remain: an id whose versions are all broken gets no
    // catalogue entry.
    EXPECT_EQ(rt_.catalog.size(), 2u);
    EXPECT_EQ(rt_.catalog.at("good").count("1.0"), 1u);
    // Keyed by "id/version" so that the comparison does not depend on the order in which the scan
    // met the folders.
    std::map<std::string, std::string> broken;
    for (const BrokenPackage &b : rt_.broken_packages) {
        EXPECT_EQ(b.folder, packages / b.id / b.version);
        broken[b.id + "/" + b.version] = b.reason;
    }
    std::map<std::string, std::string> expected;
    for (const Case &c : cases) {
        std::string reason = c.reason;
        // Reading the last character needs a non-empty reason, which every case supplies.
        if (reason.back() == ' ') reason += (packages / c.folder / "manifest.toml").string();
        expected[c.folder] = reason;
    }
    expected["linked/1"] = "cannot open manifest: " + (packages / "linked/1/manifest.toml").string() + ": a link is not read";
    expected["folder/1"] = "cannot open manifest: " + (packages / "folder/1/manifest.toml").string() + ": not a regular file";
    expected["huge/1"] = "cannot open manifest: " + (packages / "huge/1/manifest.toml").string() +
                         ": the file is larger than 4 MiB";
    EXPECT_EQ(broken, expected);
}

TEST_F(ModCatalogTest, InitializeChecksTheTargetThenScansAndReadsState) {
    struct Case {
        const char *id;
        const char *sha;
    } refused[] = {{"g", nullptr}, {"g", "B"}, {"", kDigest.c_str()}};
    // A null digest, a one-character digest and an empty id each fail with the same message.
    for (const Case &c : refused) {
        EXPECT_EQ(snes_mod_runtime_initialize_c(rt_.root_path.c_str(), c.id, c.sha), 0);
        EXPECT_STREQ(snes_mod_runtime_last_error_c(), "invalid SNES mod target identity");
    }
    // The length is right here, so only the uppercase letters can cause the refusal; the call
    // after it fails on length, with 63 digits.
    std::string upper(64, 'B');
    EXPECT_EQ(snes_mod_runtime_initialize_c(rt_.root_path.c_str(), "g", upper.c_str()), 0);
    EXPECT_EQ(snes_mod_runtime_initialize_c(rt_.root_path.c_str(), "g", kDigest.substr(1).c_str()), 0);

    put("demo/1", manifest("demo", "1"));
    write_file((rt_.root_path / "state.toml").string(), "[[package]]\nid = \"demo\"\nversion = \"1\"\n");
    ASSERT_EQ(snes_mod_runtime_initialize_c(rt_.root_path.c_str(), "g", kDigest.c_str()), 1);
    // Success clears the message left by the refusals above.
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
    // The later checks read through this same reference after further initialise calls.
    SnesModRuntime &rt = mod_runtime_instance();
    EXPECT_TRUE(rt.initialized);
    EXPECT_EQ(rt.catalog.size(), 2u);
    EXPECT_EQ(rt.package_states.at("demo").version, "1");

    // A broken version is named on standard error; the runtime starts.
    put("demo/2", manifest("other", "2"));
    // Capture has to begin before the call, since the broken package is printed during
    // initialisation.
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_mod_runtime_initialize_c(rt_.root_path.c_str(), "g", kDigest.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mods: package not loaded: package directory does not match manifest: " +
                  (rt_.root_path / "packages/demo/2/manifest.toml").string() + " (" +
                  (rt_.root_path / "packages/demo/2").string() + ")\n");
    EXPECT_TRUE(rt.initialized);
    // Version 1 stays available beside the broken version 2.
    EXPECT_EQ(rt.catalog.at("demo").size(), 1u);

    remove_tree(rt_.root_path.string());
    // A plain file where the root should be stops the packages folder from being created, so
    // initialisation fails and the flag set by the earlier success must be dropped.
    write_file(dir_ + "/root", "not a folder");
    EXPECT_EQ(snes_mod_runtime_initialize_c(rt_.root_path.c_str(), "g", kDigest.c_str()), 0);
    EXPECT_FALSE(rt.initialized);
    EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << "an uninitialised runtime accepts every ROM";
}

TEST(ModRuntime, FailuresAreReportedWithTheOperationName) {
    testing::internal::CaptureStderr();
    // The operation name goes to standard error only; the stored message has a general prefix
    // instead.
    mod_report_failure("snes_mod_runtime_initialize_c", "status: Permission denied");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: snes_mod_runtime_initialize_c failed: status: Permission denied\n");
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Mods are unavailable: status: Permission denied");
}

}  // namespace
