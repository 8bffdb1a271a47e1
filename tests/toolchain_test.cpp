// Toolchain pack: lookup order, the environment it gives children (set in
// the process only on the main thread), tool resolution without a pack,
// installation from a file:// release folder signed by a key made for this
// run, refusal of a tampered download and of a hostile offline zip, and the
// update test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "setup/toolchain.h"
#include "support/bind_mounts.h"
#include "support/kill_point.h"
#include "support/release_signing.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace {

const char *const kSavedVariables[] = {"PATH", "HOME", "XDG_DATA_HOME", "LOCALAPPDATA", "OSTREVO_TOOLCHAIN_DIR",
                                       "OSTREVO_TOOLCHAIN_CACHE", "OSTREVO_DATA_HOME", "OSTREVO_TOOLCHAIN_RELEASE_URL",
                                       "OSTREVO_TOOLCHAIN_KEY", "CMAKE", "PYTHON", "CC", "CXX", "SDL3_DIR",
                                       "SDL2_DIR", "ZLIB_ROOT", "PYTHONNOUSERSITE"};

// Each test runs with an environment of its own: no cache but the test's,
// and a PATH that holds curl and nothing else.
class ToolchainTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : kSavedVariables) {
            const char *v = std::getenv(name);
            if (v) saved_[name] = v;
            unsetenv(name);
        }
        dir_ = make_temp_dir("toolchain");
        mkdir((dir_ + "/bin").c_str(), 0755);
        ASSERT_EQ(symlink("/usr/bin/curl", (dir_ + "/bin/curl").c_str()), 0);
        setenv("PATH", (dir_ + "/bin").c_str(), 1);
        setenv("HOME", (dir_ + "/home").c_str(), 1);
        setenv("OSTREVO_TOOLCHAIN_CACHE", (dir_ + "/cache").c_str(), 1);
        setenv("OSTREVO_TOOLCHAIN_RELEASE_URL", ("file://" + dir_ + "/release").c_str(), 1);
        setenv("OSTREVO_TOOLCHAIN_KEY", signer_.public_hex().c_str(), 1);
        mkdir((dir_ + "/release").c_str(), 0755);
        toolchain_set_search_roots(nullptr, nullptr);
    }
    void TearDown() override {
        for (const char *name : kSavedVariables) unsetenv(name);
        for (const auto &[name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
        toolchain_set_search_roots(nullptr, nullptr);
        remove_tree(dir_);
    }

    // A pack zip with the layout at its top; `version` goes into
    // ostrevo-toolchain.json.
    static std::string pack_zip(const std::string &version, const std::string &cmake_text = "#!/bin/sh\n") {
        std::vector<uint8_t> zip = zip_build({
            {"bin/cmake", cmake_text, 8, 6, 0, {}, {}, {}, {}, 0100755},
            {"bin/clang", "#!/bin/sh\n", 8, 6, 0, {}, {}, {}, {}, 0100755},
            {"python/bin/python3", "#!/bin/sh\n", 8, 6, 0, {}, {}, {}, {}, 0100755},
            {"ostrevo-toolchain.json", "{\n  \"name\": \"rirad-aruva-d1\",\n  \"version\" : \"" + version + "\"\n}\n"},
        });
        return std::string(zip.begin(), zip.end());
    }
    void publish(const std::string &zip, const std::string &tag) {
        write_signed_release(dir_ + "/release", {{"rirad-aruva-d1-linux-x64.zip", zip}}, signer_);
        write_file(dir_ + "/release/latest.json", "{\n  \"tag_name\": \"" + tag + "\",\n  \"assets\": []\n}\n");
    }

    struct Progress {
        std::vector<std::pair<float, std::string>> steps;
        static void record(void *user, float fraction, const char *text) {
            static_cast<Progress *>(user)->steps.emplace_back(fraction, text ? text : "");
        }
    };

    TestSigner signer_;
    std::string dir_;
    std::map<std::string, std::string> saved_;
};

TEST_F(ToolchainTest, UpdateModeInstallsTheSignedReleaseAndRefusesATamperedOne) {
    std::string zip = pack_zip("1.2");
    publish(zip, "v1.10");
    Progress progress;
    char message[256] = "";
    ASSERT_TRUE(toolchain_ensure(TOOLCHAIN_UPDATE, nullptr, message, sizeof message, Progress::record, &progress))
        << message;
    ASSERT_FALSE(progress.steps.empty());
    EXPECT_EQ(progress.steps.back().second, "Toolchain ready");
    const std::string cmake = dir_ + "/cache/latest/bin/cmake";
    EXPECT_EQ(access(cmake.c_str(), X_OK), 0);
    EXPECT_EQ(std::string(toolchain_cmake_path()), cmake);
    EXPECT_EQ(std::string(toolchain_python_path()), dir_ + "/cache/latest/python/bin/python3");
    EXPECT_FALSE(path_exists(dir_ + "/cache/dl/rirad-aruva-d1-linux-x64.zip"));
    EXPECT_FALSE(path_exists(dir_ + "/cache/latest.new"));

    // The published pack is newer than the installed one until they agree.
    char installed[64], latest[64];
    EXPECT_TRUE(toolchain_update_available(installed, sizeof installed, latest, sizeof latest));
    EXPECT_STREQ(installed, "1.2");
    EXPECT_STREQ(latest, "v1.10");
    publish(zip, "1.2");
    EXPECT_FALSE(toolchain_update_available(installed, sizeof installed, latest, sizeof latest));
    EXPECT_STREQ(latest, "1.2");

    // One byte of the published zip changed after signing: nothing is
    // unpacked and the installed pack stays as it was.
    std::string other = pack_zip("1.3", "#!/bin/sh\necho new\n");
    publish(other, "v1.3");
    other[other.size() / 2] ^= 1;
    write_file(dir_ + "/release/rirad-aruva-d1-linux-x64.zip", other);
    message[0] = '\0';
    EXPECT_FALSE(toolchain_ensure(TOOLCHAIN_UPDATE, nullptr, message, sizeof message, nullptr, nullptr));
    EXPECT_STREQ(message, "Toolchain download failed verification (signature or SHA-256 mismatch).");
    EXPECT_EQ(read_file(cmake), "#!/bin/sh\n");
    EXPECT_FALSE(path_exists(dir_ + "/cache/dl/rirad-aruva-d1-linux-x64.zip"));

    // Signed by another key: the same refusal.
    TestSigner stranger;
    write_signed_release(dir_ + "/release", {{"rirad-aruva-d1-linux-x64.zip", pack_zip("1.3")}}, stranger);
    EXPECT_FALSE(toolchain_ensure(TOOLCHAIN_UPDATE, nullptr, message, sizeof message, nullptr, nullptr));
    EXPECT_STREQ(message, "Toolchain download failed verification (signature or SHA-256 mismatch).");

    // An unreachable release folder: curl's failure, pack still in place.
    setenv("OSTREVO_TOOLCHAIN_RELEASE_URL", ("file://" + dir_ + "/nowhere").c_str(), 1);
    EXPECT_FALSE(toolchain_ensure(TOOLCHAIN_UPDATE, nullptr, message, sizeof message, nullptr, nullptr));
    EXPECT_EQ(std::string(message).rfind("Toolchain download failed (curl exit ", 0), 0u) << message;
    EXPECT_TRUE(toolchain_present());
}

// The installed pack's version against the published tag: dotted numbers
// compared in turn, the text that ends first being the older one. Any count
// of numbers is a version, each of any length; a text with other characters
// is none and offers nothing.
TEST_F(ToolchainTest, TheUpdateTestComparesVersionTexts) {
    const std::string pack = dir_ + "/cache/latest";
    std::filesystem::create_directories(pack + "/bin");
    write_file(pack + "/bin/cmake", "#!/bin/sh\n");
    struct Case {
        const char *installed, *tag;
        bool newer;
    } cases[] = {
        {"1.2", "v1.10", true},
        {"1.2", "1.2.0", true},
        {"1.2.0", "1.2", false},
        {"1.2", "1.2", false},
        {"1.2.0", "V1.2.0", false},
        {"v1.10", "1.9.9", false},
        {"1.2", "1.2.1", true},
        {"1.2", "1.3-rc1", false},
        {"1.2", "v2", true},
        {"1.2", "1.2.0.1", true},
        {"1.2.0.1", "1.2.0.1", false},
        {"v2", "1.9", false},
        {"1.2.0.9", "1.2.0.10", true},
        {"1.2", "v012", true},
        {"99999999999999999999", "100000000000000000000", true},
        {"100000000000000000000", "99999999999999999999", false},
        {"1.2", "1..3", false},
        {"1.2", "vv3", false},
        {"1.2", "3.", false},
        {"1.2", "v", false},
        {"x1", "2", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " against " + c.tag);
        write_file(pack + "/ostrevo-toolchain.json", std::string("{\"version\":\"") + c.installed + "\"}\n");
        write_file(dir_ + "/release/latest.json", std::string("{\"tag_name\":\"") + c.tag + "\"}\n");
        char installed[64], latest[64];
        EXPECT_EQ(toolchain_update_available(installed, sizeof installed, latest, sizeof latest) != 0, c.newer);
        EXPECT_STREQ(installed, c.installed);
        EXPECT_STREQ(latest, c.tag);
    }
}

TEST_F(ToolchainTest, OfflineZipsAndMissingTools) {
    char message[256] = "";
    EXPECT_FALSE(toolchain_present());
    EXPECT_FALSE(resolve_build_tools(message, sizeof message));
    EXPECT_STREQ(message, "cmake was not found (no toolchain pack, none on PATH).");
    EXPECT_FALSE(toolchain_ensure(TOOLCHAIN_NO_DOWNLOAD, nullptr, message, sizeof message, nullptr, nullptr));
    EXPECT_STREQ(message,
                 "No portable toolchain found. Enable download, pick a rirad-aruva-d1 zip, or set "
                 "OSTREVO_TOOLCHAIN_DIR. (cmake was not found (no toolchain pack, none on PATH).)");

    struct Case {
        const char *what;
        std::vector<ZipWriterEntry> entries;
        std::string message;
    } cases[] = {
        {"climbing path", {{"bin/cmake", "x", 8, 6, 0, {}, {}, {}, {}, 0100755}, {"../evil", "x"}},
         "Failed to extract the toolchain zip (unsafe ZIP path: ../evil)."},
        {"link", {{"bin/cmake", "/usr/bin/cmake", 0, 6, 0, {}, {}, {}, {}, 0120777}},
         "Failed to extract the toolchain zip (the archive holds a link: bin/cmake)."},
        {"cmake two folders down", {{"a/b/bin/cmake", "x"}, {"readme", "x"}},
         "The zip did not contain a rirad-aruva-d1 pack (no bin/cmake)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir_ + "/picked.zip", zip_build(c.entries));
        EXPECT_FALSE(toolchain_ensure(TOOLCHAIN_NO_DOWNLOAD, (dir_ + "/picked.zip").c_str(), message, sizeof message,
                                      nullptr, nullptr));
        EXPECT_EQ(std::string(message), c.message);
        EXPECT_FALSE(path_exists(dir_ + "/cache/evil"));
        EXPECT_FALSE(path_exists(dir_ + "/cache/offline"));
        EXPECT_FALSE(path_exists(dir_ + "/cache/offline.new"));
    }
    EXPECT_FALSE(toolchain_ensure(TOOLCHAIN_NO_DOWNLOAD, (dir_ + "/none.zip").c_str(), message, sizeof message,
                                  nullptr, nullptr));
    EXPECT_EQ(std::string(message), "Toolchain zip not found: " + dir_ + "/none.zip");

    // A zip the player picked is installed as it stands (no signature), one
    // folder down, and found through the cache's "offline" folder.
    write_bytes(dir_ + "/picked.zip",
                zip_build({{"pack/bin/cmake", "#!/bin/sh\n", 8, 6, 0, {}, {}, {}, {}, 0100755},
                           {"pack/bin/clang", "#!/bin/sh\n", 8, 6, 0, {}, {}, {}, {}, 0100755},
                           {"pack/python/python3", "#!/bin/sh\n", 8, 6, 0, {}, {}, {}, {}, 0100755}}));
    Progress progress;
    ASSERT_TRUE(toolchain_ensure(TOOLCHAIN_NO_DOWNLOAD, (dir_ + "/picked.zip").c_str(), message, sizeof message,
                                 Progress::record, &progress))
        << message;
    EXPECT_EQ(progress.steps.front().second, "Installing toolchain from zip…");
    EXPECT_EQ(std::string(toolchain_pack_dir()), dir_ + "/cache/offline/pack");
    EXPECT_EQ(std::string(toolchain_python_path()), dir_ + "/cache/offline/pack/python/python3");
}

TEST_F(ToolchainTest, LookupOrderAndTheEnvironmentChildrenGet) {
    auto make_pack = [&](const std::string &folder) {
        std::string cmd = folder + "/bin";
        std::filesystem::create_directories(cmd);
        write_file(cmd + "/cmake", "#!/bin/sh\n");
        chmod((cmd + "/cmake").c_str(), 0755);
    };
    std::string exe = dir_ + "/exe", cache = dir_ + "/cache";
    make_pack(cache + "/.hidden");
    char found[1100];
    EXPECT_FALSE(find_toolchain_pack(found, sizeof found));  // a folder starting with '.' is no pack
    make_pack(cache + "/latest.new");
    EXPECT_FALSE(find_toolchain_pack(found, sizeof found));  // nor an unfinished unpack
    make_pack(cache + "/latest");
    ASSERT_TRUE(find_toolchain_pack(found, sizeof found));
    EXPECT_EQ(std::string(found), cache + "/latest");
    make_pack(exe + "/toolchain");
    toolchain_set_search_roots(exe.c_str(), nullptr);
    ASSERT_TRUE(find_toolchain_pack(found, sizeof found));
    EXPECT_EQ(std::string(found), exe + "/toolchain");
    setenv("OSTREVO_TOOLCHAIN_DIR", (cache + "/latest").c_str(), 1);
    ASSERT_TRUE(find_toolchain_pack(found, sizeof found));
    EXPECT_EQ(std::string(found), cache + "/latest");
    unsetenv("OSTREVO_TOOLCHAIN_DIR");

    // /p/bin2 on PATH does not count as /p/bin: the pack's bin still goes in front.
    std::string pack = exe + "/toolchain";
    std::filesystem::create_directories(pack + "/python/bin");
    std::filesystem::create_directories(pack + "/deps/lib/cmake/SDL3");
    std::filesystem::create_directories(pack + "/deps/lib/cmake/SDL2");
    write_file(pack + "/bin/clang", "");
    setenv("PATH", (pack + "/bin2:" + dir_ + "/bin").c_str(), 1);

    // On another thread the list changes and the process environment does not.
    std::thread([] { toolchain_activate(); }).join();
    EXPECT_EQ(std::string(std::getenv("PATH")), pack + "/bin2:" + dir_ + "/bin");
    EXPECT_EQ(std::getenv("OSTREVO_TOOLCHAIN_DIR"), nullptr);
    std::vector<std::string> list;
    for (const char *const *e = toolchain_child_env(); *e; e++) list.push_back(*e);
    std::string expected_path = "PATH=" + pack + "/python:" + pack + "/python/bin:" + pack + "/bin:" + pack + "/bin2:" + dir_ + "/bin";
    EXPECT_EQ(list, (std::vector<std::string>{expected_path, "OSTREVO_TOOLCHAIN_DIR=" + pack, "CC=" + pack + "/bin/clang",
                                              "SDL3_DIR=" + pack + "/deps/lib/cmake/SDL3",
                                              "SDL2_DIR=" + pack + "/deps/lib/cmake/SDL2", "PYTHONNOUSERSITE=1"}));

    toolchain_activate();
    EXPECT_EQ("PATH=" + std::string(std::getenv("PATH")), expected_path);
    EXPECT_STREQ(std::getenv("CC"), (pack + "/bin/clang").c_str());
    EXPECT_STREQ(std::getenv("SDL3_DIR"), (pack + "/deps/lib/cmake/SDL3").c_str());
    toolchain_activate();  // folders already on PATH are not added twice
    EXPECT_EQ("PATH=" + std::string(std::getenv("PATH")), expected_path);
}

// The pack found is held to the project tree's rule at every lookup, also
// when it turns up after the tree was taken: one that another user could
// change is passed over (said once), and neither a pack further down the
// lookup order nor a tool on PATH takes its place.
TEST_F(ToolchainTest, APackOthersCouldChangeIsPassedOverAndNothingTakesItsPlace) {
    const std::string exe = dir_ + "/exe", pack = exe + "/toolchain", cache = dir_ + "/cache";
    for (const std::string &folder : {pack, cache + "/latest"}) {
        std::filesystem::create_directories(folder + "/bin");
        write_file(folder + "/bin/cmake", "#!/bin/sh\n");
        chmod((folder + "/bin/cmake").c_str(), 0755);
    }
    for (const char *tool : {"cmake", "python3", "cc"}) {
        write_file(dir_ + "/bin/" + tool, "#!/bin/sh\n");
        chmod((dir_ + "/bin/" + tool).c_str(), 0755);
    }
    chmod((pack + "/bin/cmake").c_str(), 0777);
    toolchain_set_search_roots(exe.c_str(), nullptr);
    char found[1100], message[256];
    const std::string why =
        "the toolchain pack " + pack + " cannot be trusted: " + pack + "/bin/cmake is writable by other users";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(find_toolchain_pack(found, sizeof found));
    EXPECT_FALSE(resolve_build_tools(message, sizeof message));
    EXPECT_FALSE(toolchain_present());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "talvex-codegen: passed over " + why + "\n");
    EXPECT_EQ(std::string(message), "T" + why.substr(1) + ".");
    EXPECT_STREQ(toolchain_cmake_path(), "");
    EXPECT_STREQ(toolchain_pack_dir(), "");

    chmod((pack + "/bin/cmake").c_str(), 0755);
    ASSERT_TRUE(resolve_build_tools(message, sizeof message)) << message;
    EXPECT_EQ(std::string(toolchain_cmake_path()), pack + "/bin/cmake");
}

TEST_F(ToolchainTest, ReplacingThePackLeavesAPackAtEveryStep) {
    const std::string cache = dir_ + "/cache", zip = dir_ + "/pack.zip";
    char message[256] = "", found[1100];
    write_file(zip, pack_zip("1.2", "#!/bin/sh\necho old\n"));
    ASSERT_TRUE(extract_toolchain_zip(zip.c_str(), (cache + "/latest").c_str(), message, sizeof message)) << message;

    // Killed right after the swap: the new pack is in place and the old
    // one, left at the unpack folder's name, goes at the next unpack.
    write_file(zip, pack_zip("1.3", "#!/bin/sh\necho new\n"));
    EXPECT_TRUE(killed_at_step("toolchain: packs exchanged", [&] {
        extract_toolchain_zip(zip.c_str(), (cache + "/latest").c_str(), message, sizeof message);
    }));
    ASSERT_TRUE(find_toolchain_pack(found, sizeof found));
    EXPECT_EQ(std::string(found), cache + "/latest");
    EXPECT_EQ(read_file(cache + "/latest/bin/cmake"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(read_file(cache + "/latest.new/bin/cmake"), "#!/bin/sh\necho old\n");

    // Where names cannot be exchanged the old pack is kept as latest.old
    // between the two renames; the search takes it while latest is gone,
    // and the next unpack puts it back before it starts.
    ASSERT_EQ(std::rename((cache + "/latest").c_str(), (cache + "/latest.old").c_str()), 0);
    ASSERT_TRUE(find_toolchain_pack(found, sizeof found));
    EXPECT_EQ(std::string(found), cache + "/latest.old");
    write_file(zip, "not a zip");
    EXPECT_FALSE(extract_toolchain_zip(zip.c_str(), (cache + "/latest").c_str(), message, sizeof message));
    ASSERT_TRUE(find_toolchain_pack(found, sizeof found));
    EXPECT_EQ(std::string(found), cache + "/latest");
    EXPECT_EQ(read_file(cache + "/latest/bin/cmake"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(folder_names(cache), std::vector<std::string>{"latest"});
}

// The unpack folder and the kept pack that an earlier unpack left are
// cleared without crossing a mount point: a bind mount of a folder the
// player keeps, left inside either, keeps every file.
TEST_F(ToolchainTest, ClearingAnEarlierUnpackNeverDeletesThroughAMount) {
    const std::string cache = dir_ + "/cache", zip = dir_ + "/pack.zip", kept = dir_ + "/kept";
    char message[256] = "";
    write_file(zip, pack_zip("1.2"));
    ASSERT_TRUE(extract_toolchain_zip(zip.c_str(), (cache + "/latest").c_str(), message, sizeof message)) << message;
    mkdir(kept.c_str(), 0755);
    const char *const leftovers[] = {"latest.new", "latest.old"};
    for (const char *leftover : leftovers) {
        SCOPED_TRACE(leftover);
        write_file(kept + "/work", "the player's work");
        const std::string at = cache + "/" + leftover + "/bin/mounted";
        std::filesystem::create_directories(at);
        write_file(cache + "/" + leftover + "/bin/cmake", "#!/bin/sh\n");
        BindMounts mounts;
        std::string why = mounts.bind(kept, at);
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        extract_toolchain_zip(zip.c_str(), (cache + "/latest").c_str(), message, sizeof message);
        EXPECT_EQ(folder_names(kept), std::vector<std::string>{"work"});
        EXPECT_EQ(read_file(kept + "/work"), "the player's work");
    }
}

}  // namespace
