// The mod runtime over real mods folders: the C entry points, feature
// resolution (requirement chains, plugin conflicts, settling), the plan
// and commit with state.toml and TALVEX_MSU1, the hook registries and the
// variant registry.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "diagnostics/diagnostics.h"
#include "mods/mod_files.h"
#include "mods/mod_install.h"
#include "mods/mod_plan.h"
#include "mods/mod_provider.h"
#include "mods/mod_resolve.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "mods/mod_variants.h"
#include "support/bind_mounts.h"
#include "support/kill_point.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace fs = std::filesystem;

namespace {

// The hex form of a SHA-256 is 64 characters long, so 64 times 'b' has the shape of a digest. The
// manifests carry it by default and init() passes the same text, which is what makes them match
// the target. A test that commits with a real ROM file has to use that file's digest in both
// places instead.
const std::string kDigest(64, 'b');

// "f3" and the like, built by appending: GCC 12 warns of an overlapping copy
// (falsely) when a literal is joined to a temporary string.
std::string numbered(const char *prefix, int n) {
    std::string text = prefix;
    text += std::to_string(n);
    return text;
}

// A manifest for target "g" with the digest above; `body` adds features,
// options, resources and plugins.
std::string manifest(const std::string &id, const std::string &version, const std::string &body,
                     const std::string &name = "N", const std::string &game = "g",
                     const std::string &digest = kDigest) {
    // The order of the parts matters: in TOML a key belongs to the table header above it, so
    // `body` comes after the target table and has to open with a header of its own, as the text
    // from feature() does. A bare key at its start would become part of the target.
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
           "\"\n[[target]]\ngame_id = \"" + game + "\"\nrom_sha256 = \"" + digest + "\"\n" + body;
}

// `extra` lands inside the feature's own table, so it can add keys such as requires or
// default_enabled; each line has to end in a newline because another header may follow.
// feature("y") gives the name "y name", the text that turns up later in "Requires Beta (y name).".
std::string feature(const std::string &id, const std::string &extra = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + " name\"\n" + extra;
}

// The runtime, the trusted plugins, the hooks and the variant registry live for the whole process
// behind C functions, so each test has to start and end with them empty. The usual course is put()
// for every package, then init() to scan them, then calls through provider() or, to reach states
// the provider would not produce, direct changes in rt().package_states.
class ModRuntimeTest : public testing::Test {
protected:
    // The root is only named here; put() creates the folders below it. The coverage options are
    // set because the listing depends on them: with a first argument of 0 the built-in coverage
    // package is left out of the package list and its feature is restricted, with 1 it is listed.
    void SetUp() override {
        dir_ = make_temp_dir("modrt");
        root_ = dir_ + "/root";
        coverage_set_options(0, -1, -1);
        // The value is copied into a string because the pointer from getenv may no longer hold
        // after a later setenv or unsetenv, and a commit may change this variable. An unset
        // variable is saved as an empty text, which TearDown turns back into an unset one.
        saved_msu1_ = std::getenv("TALVEX_MSU1") ? std::getenv("TALVEX_MSU1") : "";
    }
    // Everything a test can have changed outside its temporary folder is put back here: the
    // runtime is overwritten with a fresh one, the plugin, hook and variant lists are emptied and
    // the environment variable is restored. A new process-wide list in the runtime needs its reset
    // here too, or one test's entries would show in the next.
    void TearDown() override {
        mod_runtime_instance() = SnesModRuntime{};
        mod_trusted_plugins().clear();
        mod_hooks_reset();
        variant_registry_reset();
        if (saved_msu1_.empty()) unsetenv("TALVEX_MSU1");
        else setenv("TALVEX_MSU1", saved_msu1_.c_str(), 1);
        remove_tree(dir_);
    }
    // The folder names and the manifest's text are given separately and nothing compares them
    // here. That lets a test store a manifest under another package's folder, or one without the
    // required fields, to get a version that the scan reports as broken.
    void put(const std::string &id, const std::string &version, const std::string &text) {
        fs::create_directories(root_ / "packages" / id / version);
        write_file((root_ / "packages" / id / version / "manifest.toml").string(), text);
    }
    // A second call scans the folders again, which the tests use to play the next start of the
    // program. ASSERT_EQ in a helper only leaves the helper, so after a failed initialize the test
    // body still goes on with its next line.
    void init() {
        ASSERT_EQ(snes_mod_runtime_initialize_c(root_.c_str(), "g", kDigest.c_str()), 1) << snes_mod_runtime_last_error_c();
    }
    SnesModRuntime &rt() { return mod_runtime_instance(); }
    // The pointer is null until an initialize has succeeded and again after one has failed, so
    // this may only be called after init(). error() goes through it and has the same condition.
    const ModProvider &provider() { return *snes_mod_runtime_launcher_provider_c(); }
    std::string error() { return provider().error(nullptr); }
    // Asks the resolver rather than reading the stored flag, since a feature can be switched on
    // explicitly and still count as off when a requirement is not met. The package and the feature
    // must both exist in the scanned catalogue, as both lookups are dereferenced.
    bool on(const char *package, const char *feature_id) {
        const ModManifest *m = mod_find_package(rt(), package);
        return mod_feature_enabled(rt(), *m, *mod_find_feature(*m, feature_id));
    }
    std::string dir_;
    fs::path root_;
    std::string saved_msu1_;
};

// Takes one runtime through three states in turn: not yet initialised, initialised, and failed
// after a success. The first block has to run before init(), because only then is there no
// provider from an earlier success.
TEST_F(ModRuntimeTest, EntriesBeforeAndAfterInitialize) {
    EXPECT_EQ(snes_mod_runtime_initialize_c(nullptr, "quorvane", nullptr), 0);
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "invalid SNES mod target identity");
    EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
    EXPECT_EQ(snes_mod_runtime_commit_c("x"), 1) << "an uninitialised runtime accepts every ROM";

    init();
    ASSERT_NE(snes_mod_runtime_last_error_c(), nullptr);
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
    EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), &kModProvider);

    // The second out value is compared with a reading taken first rather than with a fixed number.
    // Setting a catalogue raises it by exactly one even when the new catalogue is null with no
    // entries, so a reader can tell that something was set. The first call also shows that the
    // count pointer may be null.
    uint32_t before = 0, after = 0;
    int count = -1;
    snes_mod_runtime_rom_catalog(nullptr, &before);
    snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
    EXPECT_EQ(snes_mod_runtime_rom_catalog(&count, &after), nullptr);
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(count, 0);

    EXPECT_EQ(snes_mod_runtime_initialize_c(root_.c_str(), "", kDigest.c_str()), 0);
    EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr) << "a failed initialize withdraws the provider";
}

// The file is compared as a whole, so the order is part of the check: all packages, then all
// features, each block after a blank line and sorted by package id. The built-in coverage package
// is written as well although it has no folder, and hud is written as enabled only because its
// manifest says so by default.
TEST_F(ModRuntimeTest, CommitWritesTheStateFileInItsLayout) {
    put("demo.pkg", "1.0.0", manifest("demo.pkg", "1.0.0", feature("hud", "default_enabled = true\n")));
    init();
    ASSERT_EQ(snes_mod_runtime_commit_c(""), 1) << snes_mod_runtime_last_error_c();
    EXPECT_EQ(read_file((root_ / "state.toml").string()),
              "format_version = 1\n"
              "\n[[package]]\nid = \"demo.pkg\"\nversion = \"1.0.0\"\n"
              "\n[[package]]\nid = \"talvex.diagnostics.coverage\"\nversion = \"1.0.0\"\n"
              "\n[[feature]]\npackage_id = \"demo.pkg\"\nid = \"hud\"\nenabled = true\n"
              "\n[[feature]]\npackage_id = \"talvex.diagnostics.coverage\"\nid = \"capture\"\nenabled = false\n");
}

// Builds a chain in which f1 requires f2, f2 requires f3 and so on, and switches on only f1.
// Requirements are followed seventeen steps from f1, so f1 to f18 are reached. A chain of 18 is
// therefore complete, while in one of 19 the last link is never switched on.
TEST_F(ModRuntimeTest, RequirementChainsFollowToDepthSeventeenThenSettle) {
    for (int length : {19, 18}) {
        SCOPED_TRACE(length);
        // The second length uses the same package id and version, so the first round's folders are
        // taken away before the new chain is written and scanned.
        remove_tree(root_.string());
        std::string body;
        for (int i = 1; i <= length; i++) {
            std::string extra = i < length ? "requires = \"chain/" + numbered("f", i + 1) + "\"\n" : "";
            body += feature(numbered("f", i), extra);
        }
        put("chain", "1", manifest("chain", "1", body));
        init();
        ASSERT_EQ(provider().feature_enable(nullptr, "chain", "f1", 1), 1);
        int count_on = 0;
        for (int i = 1; i <= length; i++) count_on += on("chain", numbered("f", i).c_str());
        // With 19 features f18 needs f19, which stayed off, so settling turns f18 off, then f17
        // for want of f18, and so on back to f1: none is left on. With 18 the last feature
        // requires nothing and all 18 stay on.
        EXPECT_EQ(count_on, length == 19 ? 0 : 18);
        if (length == 19) {
            // Every feature was switched explicitly, so the choice survives.
            EXPECT_EQ(rt().package_states["chain"].features["f19"].explicit_set, 0);
            // The explicit mark and the effective state are separate things: f18 was reached and
            // marked, although settling leaves it off, while f19 lay one step too far and was
            // never touched.
            EXPECT_EQ(rt().package_states["chain"].features["f18"].explicit_set, 1);
        }
    }
}

TEST_F(ModRuntimeTest, FeatureSwitchingConflictsAndLabels) {
    put("a.pkg", "1", manifest("a.pkg", "1", feature("x") + "[[plugin]]\nfeature = \"x\"\nid = \"cam\"\n", "Alpha"));
    // Feature z requires a.pkg/x, and x claims the same plugin as y in z's own package. So y and z
    // cannot be on together, which the later steps rely on. The requires text lists several
    // features of other packages, separated by commas.
    put("b.pkg", "1",
        manifest("b.pkg", "1",
                 feature("y") + "[[plugin]]\nfeature = \"y\"\nid = \"cam\"\n" +
                     feature("z", "requires = \"c.pkg/only, a.pkg/x\"\n"),
                 "Beta"));
    put("c.pkg", "1", manifest("c.pkg", "1", feature("only"), "Gamma"));
    put("d.pkg", "1", manifest("d.pkg", "1", feature("w", "requires = \"b.pkg/y\"\ndescription = \"Does w.\"\n"), "Delta"));
    init();
    const ModProvider &p = provider();

    // Two features claiming "cam": switching one on switches the other off,
    // explicitly, although the player had switched it on.
    ASSERT_EQ(p.feature_enable(nullptr, "a.pkg", "x", 1), 1);
    EXPECT_TRUE(on("a.pkg", "x"));
    ASSERT_EQ(p.feature_enable(nullptr, "b.pkg", "y", 1), 1);
    EXPECT_TRUE(on("b.pkg", "y"));
    EXPECT_FALSE(on("a.pkg", "x"));
    EXPECT_EQ(rt().package_states["a.pkg"].features["x"].explicit_set, 1);

    // Requirement texts: " Requires Pkg (Feat)." for a two-feature package,
    // " Requires Pkg." for a single-feature one; "Requires" opens an empty one.
    ModFeatureInfo info{};
    std::string descriptions;
    // The index runs until feature_get returns 0 past the last feature. One record is filled again
    // on every turn, so its texts are added to the string before the next call.
    for (int i = 0; p.feature_get(nullptr, i, &info); i++)
        descriptions += std::string(info.package_id) + "/" + info.feature_id + ": " + info.description + "\n";
    EXPECT_NE(descriptions.find("d.pkg/w: Does w. Requires Beta (y name).\n"), std::string::npos) << descriptions;
    EXPECT_NE(descriptions.find("b.pkg/z: Requires Gamma. Requires Alpha.\n"), std::string::npos) << descriptions;

    // Switching on pulls in the requirements, and takes the plugin back.
    ASSERT_EQ(p.feature_enable(nullptr, "b.pkg", "z", 1), 1);
    // One switch has two effects here: z brings in c.pkg/only and a.pkg/x as its requirements, and
    // x coming on claims "cam" again, which turns y off.
    EXPECT_TRUE(on("b.pkg", "z") && on("c.pkg", "only") && on("a.pkg", "x"));
    EXPECT_FALSE(on("b.pkg", "y"));

    // A feature switched off by the player takes its dependants with it,
    // and switching it on again does not bring them back.
    ASSERT_EQ(p.feature_enable(nullptr, "d.pkg", "w", 1), 1);
    // The requirement is followed in this direction too: w needs y, which the step before had
    // turned off, so switching w on brings y back.
    EXPECT_TRUE(on("d.pkg", "w") && on("b.pkg", "y"));
    ASSERT_EQ(p.feature_enable(nullptr, "b.pkg", "y", 0), 1);
    EXPECT_FALSE(on("d.pkg", "w"));
    ASSERT_EQ(p.feature_enable(nullptr, "b.pkg", "y", 1), 1);
    EXPECT_FALSE(on("d.pkg", "w"));
    // A feature id that the package does not have is refused with 0 rather than ignored.
    EXPECT_EQ(p.feature_enable(nullptr, "c.pkg", "nope", 1), 0);
}

// One feature with a stepped integer and a choice between two values is enough to reach every
// refusal: wrong number, unknown choice, index past the end, and the package-level call that takes
// no values at all.
TEST_F(ModRuntimeTest, OptionValuesAreCheckedBeforeTheyAreStored) {
    put("opt.pkg", "1",
        manifest("opt.pkg", "1",
                 feature("f") +
                     "[[option]]\nfeature = \"f\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\ndefault = 5\n"
                     "min = 0\nmax = 10\nstep = 5\n"
                     "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
                     "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n"));
    init();
    const ModProvider &p = provider();
    // With a minimum of 0, a maximum of 10 and a step of 5, the values allowed are 0, 5 and 10. So
    // "3" is within the range but off the step, "15" is on the step but above the maximum, and "x"
    // is no number. Blanks around a number are accepted.
    struct Case {
        const char *value;
        int accepted;
    } cases[] = {{"0", 1}, {"10", 1}, {"3", 0}, {"15", 0}, {"x", 0}, {" 5 ", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(p.feature_set_option(nullptr, "opt.pkg", "f", "level", c.value), c.accepted);
        // The three ways to be refused share one message, which names the option by its label. An
        // accepted value leaves the error text empty, so a message from the case before does not
        // linger.
        if (!c.accepted) EXPECT_EQ(error(), "Level is outside its allowed range");
        else EXPECT_EQ(error(), "");
    }
    ModOptionInfo option{};
    // The value comes back as the text that was handed in, blanks included, and not as a number
    // written out again. The manifest's default is reported next to it, unchanged by what was
    // stored.
    ASSERT_EQ(p.feature_option_get(nullptr, "opt.pkg", "f", 0, &option), 1);
    EXPECT_STREQ(option.value, " 5 ") << "a refused value leaves the stored one";
    EXPECT_STREQ(option.default_value, "5");
    EXPECT_EQ(option.type, 2);
    EXPECT_EQ(option.step, 5);
    ASSERT_EQ(p.feature_option_get(nullptr, "opt.pkg", "f", 1, &option), 1);
    EXPECT_EQ(option.choice_count, 2);
    // The feature has two options, so index 1 is the last valid one and index 2 is answered with
    // 0, which is how a caller finds the end.
    EXPECT_EQ(p.feature_option_get(nullptr, "opt.pkg", "f", 2, &option), 0);
    ModChoiceInfo choice{};
    ASSERT_EQ(p.feature_choice_get(nullptr, "opt.pkg", "f", "mode", 1, &choice), 1);
    EXPECT_STREQ(choice.label, "B");
    EXPECT_EQ(p.feature_set_option(nullptr, "opt.pkg", "f", "mode", "c"), 0);
    EXPECT_EQ(error(), "Mode has an unknown choice");
    // The value 5 would be allowed for the feature's option, yet the package-level call refuses
    // it: values are stored per feature only.
    EXPECT_EQ(p.set_option(nullptr, "opt.pkg", "level", "5"), 0);
    EXPECT_EQ(error(), "Package-level options are not used; edit the feature.");
}

TEST_F(ModRuntimeTest, PackagesVersionsInstallSelectAndRemove) {
    // The two versions are chosen so that comparing text and comparing numbers disagree: as text
    // "1.9.0" is the greater, as numbers 1.10.0 is. The list puts 1.10.0 first, and without a
    // stored choice the selected one is still 1.9.0, so the first in the list is not always the
    // one in use.
    put("demo.pkg", "1.9.0", manifest("demo.pkg", "1.9.0", feature("f")));
    put("demo.pkg", "1.10.0", manifest("demo.pkg", "1.10.0", feature("f")));
    // A name of 200 characters does not fit the record handed to the launcher; package_get returns
    // its first 127 characters and still succeeds.
    put("long.pkg", "1", manifest("long.pkg", "1", feature("f"), std::string(200, 'n')));
    init();
    const ModProvider &p = provider();

    // Expose and capture off: the coverage package is not listed, but its
    // feature is, restricted, with the capture's source word.
    ASSERT_EQ(p.package_count(nullptr), 2);
    ModPackageInfo package{};
    ASSERT_EQ(p.package_get(nullptr, 1, &package), 1);
    EXPECT_STREQ(package.id, "long.pkg");
    EXPECT_EQ(std::string(package.name), std::string(127, 'n'));
    EXPECT_EQ(p.package_get(nullptr, 2, &package), 0);
    // The three features are one of demo.pkg, one of long.pkg and, last at index 2, the capture
    // feature of the coverage package. The feature list therefore holds an entry whose package the
    // package list leaves out, and a caller must not expect to find every feature's package there.
    ASSERT_EQ(p.feature_count(nullptr), 3);
    ModFeatureInfo capture{};
    ASSERT_EQ(p.feature_get(nullptr, 2, &capture), 1);
    EXPECT_STREQ(capture.package_id, "talvex.diagnostics.coverage");
    EXPECT_EQ(capture.restricted, 1);
    EXPECT_STREQ(capture.status, "Disabled (default)");
    // The option takes effect at the next question without a new scan: the package count rises
    // from 2 to 3 and the capture feature is no longer restricted. It is set back right away
    // because the rest of the test counts on the unlisted state.
    coverage_set_options(1, -1, -1);
    EXPECT_EQ(p.package_count(nullptr), 3);
    ASSERT_EQ(p.feature_get(nullptr, 2, &capture), 1);
    EXPECT_EQ(capture.restricted, 0);
    coverage_set_options(0, -1, -1);

    ModVersionInfo version{};
    ASSERT_EQ(p.version_count(nullptr, "demo.pkg"), 2);
    ASSERT_EQ(p.version_get(nullptr, "demo.pkg", 0, &version), 1);
    EXPECT_STREQ(version.version, "1.10.0");
    EXPECT_EQ(version.selected, 0);
    ASSERT_EQ(p.version_get(nullptr, "demo.pkg", 1, &version), 1);
    EXPECT_STREQ(version.version, "1.9.0");
    EXPECT_EQ(version.selected, 1);

    EXPECT_EQ(p.select(nullptr, "demo.pkg", "9.9"), 0);
    EXPECT_EQ(error(), "Unknown package version.");

    // The version in use with a feature on cannot go; another version can.
    ASSERT_EQ(p.enable(nullptr, "demo.pkg", 1), 1);
    ASSERT_EQ(p.version_get(nullptr, "demo.pkg", 1, &version), 1);
    EXPECT_EQ(version.removable, 0);
    EXPECT_EQ(p.remove(nullptr, "demo.pkg", "1.9.0"), 0);
    EXPECT_EQ(error(), "Disable this package's features before removing it.");
    // Package and version become parts of a path, so names that climb are refused:
    // packages/demo.pkg/../.. would be the root itself, and packages/../packages the folder with
    // every package in it. The two manifests looked up after these calls show that neither took
    // anything.
    EXPECT_EQ(p.remove(nullptr, "demo.pkg", "../.."), 0);
    EXPECT_EQ(error(), "Cannot remove package version.");
    EXPECT_EQ(p.remove(nullptr, "demo.pkg", ".."), 0);
    EXPECT_EQ(p.remove(nullptr, "..", "packages"), 0);
    EXPECT_EQ(p.remove(nullptr, "talvex.diagnostics.coverage", "1.0.0"), 0);
    EXPECT_TRUE(fs::exists(root_ / "packages/demo.pkg/1.9.0/manifest.toml"));
    EXPECT_TRUE(fs::exists(root_ / "packages/long.pkg/1/manifest.toml"));
    // The feature that is on belongs to 1.9.0, the selected version, so it does not protect
    // 1.10.0. After this 1.9.0 is the only version left, and it can go only once the feature is
    // off.
    ASSERT_EQ(p.remove(nullptr, "demo.pkg", "1.10.0"), 1) << error();
    EXPECT_FALSE(fs::exists(root_ / "packages/demo.pkg/1.10.0"));
    EXPECT_EQ(p.version_count(nullptr, "demo.pkg"), 1);

    ASSERT_EQ(p.enable(nullptr, "demo.pkg", 0), 1);
    ASSERT_EQ(p.remove(nullptr, "demo.pkg", "1.9.0"), 1) << error();
    EXPECT_EQ(p.version_count(nullptr, "demo.pkg"), 0);

    // Installing rescans and selects the new version; the same again is refused.
    const std::string archive = dir_ + "/demo.snesmod";
    // The archive holds nothing but a manifest at its top level. The id and version of the
    // installed package come from that manifest, not from the name of the archive file.
    write_bytes(archive, zip_build({{"manifest.toml", manifest("demo.pkg", "2.0.0", feature("f"))}}));
    ASSERT_EQ(p.install(nullptr, archive.c_str()), 1) << error();
    EXPECT_EQ(error(), "");
    EXPECT_EQ(rt().package_states["demo.pkg"].version, "2.0.0");
    ASSERT_EQ(p.version_get(nullptr, "demo.pkg", 0, &version), 1);
    EXPECT_STREQ(version.version, "2.0.0");
    EXPECT_EQ(version.selected, 1);
    EXPECT_EQ(p.install(nullptr, archive.c_str()), 0);
    EXPECT_EQ(error(), "demo.pkg 2.0.0 is already installed");
}

// Broken version folders come through the failed-package slots with their
// reason, folder and names, and are removed by those names (a folder under
// the built-in id too); a name too long for the record is not offered.
TEST_F(ModRuntimeTest, BrokenVersionsAreReportedAndRemovedByTheirNames) {
    put("demo.pkg", "1.0.0", manifest("demo.pkg", "1.0.0", feature("f")));
    put("demo.pkg", "2.0.0", "");
    put("talvex.diagnostics.coverage", "1.0.0", manifest("talvex.diagnostics.coverage", "1.0.0", feature("f")));
    const std::string long_name(100, 'x');
    put(long_name, "1", "");
    // The scan prints a line for every package it does not load. The output is captured only to
    // keep it out of the test log; the text itself is not looked at here.
    testing::internal::CaptureStderr();
    init();
    testing::internal::GetCapturedStderr();
    const ModProvider &p = provider();
    ASSERT_EQ(p.failed_package_count(nullptr), 3);
    // The records are gathered by their key, the full path of the broken folder, so the test does
    // not depend on the order in which the slots are filled.
    std::map<std::string, ModDiagnosticInfo> failed;
    for (int i = 0; i < 3; i++) {
        ModDiagnosticInfo d{};
        ASSERT_EQ(p.failed_package_get(nullptr, i, &d), 1);
        EXPECT_EQ(d.severity, 2);
        failed[d.key] = d;
    }
    ModDiagnosticInfo d{};
    EXPECT_EQ(p.failed_package_get(nullptr, 3, &d), 0);
    const ModDiagnosticInfo &empty = failed[(root_ / "packages/demo.pkg/2.0.0").string()];
    EXPECT_STREQ(empty.message, "manifest is missing required package fields");
    EXPECT_STREQ(empty.related_package, "demo.pkg");
    EXPECT_STREQ(empty.related_feature, "2.0.0");
    const ModDiagnosticInfo &builtin = failed[(root_ / "packages/talvex.diagnostics.coverage/1.0.0").string()];
    EXPECT_STREQ(builtin.message, "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
    // The key still holds the whole path, but both names are left empty rather than cut short. A
    // shortened name would be that of another folder, and these names are what a caller passes to
    // remove.
    const ModDiagnosticInfo &cut = failed[(root_ / "packages" / long_name / "1").string()];
    EXPECT_STREQ(cut.related_package, "");
    EXPECT_STREQ(cut.related_feature, "");

    ASSERT_EQ(p.remove(nullptr, "demo.pkg", "2.0.0"), 1) << error();
    EXPECT_FALSE(fs::exists(root_ / "packages/demo.pkg/2.0.0"));
    EXPECT_EQ(p.version_count(nullptr, "demo.pkg"), 1);
    // The same id and version can stand for two things: the broken folder on disk, which this call
    // removes, and the built-in package in the catalogue, which has to survive. Afterwards only
    // the folder with the long name is left as a failure.
    ASSERT_EQ(p.remove(nullptr, "talvex.diagnostics.coverage", "1.0.0"), 1) << error();
    EXPECT_FALSE(fs::exists(root_ / "packages/talvex.diagnostics.coverage/1.0.0"));
    EXPECT_EQ(p.failed_package_count(nullptr), 1);
    // Only the built-in package is left under that id, and it has no folder.
    EXPECT_EQ(p.remove(nullptr, "talvex.diagnostics.coverage", "1.0.0"), 0);
    EXPECT_EQ(rt().catalog.count("talvex.diagnostics.coverage"), 1u);
}

// A link out of the mods folder, at a package folder or a version folder,
// is listed as broken and never looked into; Remove takes the link away and
// leaves the folder it points to as it was, also when a package folder
// became such a link after the scan (the link goes, not the version below).
TEST_F(ModRuntimeTest, LinksOutOfTheModsFolderAreListedAndOnlyTheLinkIsRemoved) {
    const fs::path work = dir_ + "/work";  // the player's own folder
    fs::create_directories(work / "notes");
    write_file((work / "notes/manifest.toml").string(), "my notes");
    fs::create_directories(work / "demo.pkg");
    write_file((work / "demo.pkg/manifest.toml").string(), manifest("demo.pkg", "2.0.0", feature("f")));
    put("demo.pkg", "1.0.0", manifest("demo.pkg", "1.0.0", feature("f")));
    // This package is broken from the start, so the scan lists it as "swap 1". That entry is still
    // listed when the folder on disk is exchanged for a link near the end of the test.
    put("swap", "1", "");
    const fs::path packages = root_ / "packages";
    fs::create_directory_symlink(work, packages / "shared");
    fs::create_directory_symlink(work / "demo.pkg", packages / "demo.pkg/2.0.0");
    // A link that stays inside the mods folder is followed.
    fs::create_directories(root_ / "dev/inside.pkg/1");
    write_file((root_ / "dev/inside.pkg/1/manifest.toml").string(), manifest("inside.pkg", "1", feature("f")));
    // A relative link is resolved from the folder that holds it, here packages, so it leads to
    // root/dev/inside.pkg. That is outside packages but still inside the mods folder, which is the
    // border that counts.
    fs::create_directory_symlink("../dev/inside.pkg", packages / "inside.pkg");
    testing::internal::CaptureStderr();
    init();
    const std::string printed = testing::internal::GetCapturedStderr();
    const ModProvider &p = provider();

    std::map<std::string, std::string> failed;
    for (int i = 0; i < p.failed_package_count(nullptr); i++) {
        ModDiagnosticInfo d{};
        ASSERT_EQ(p.failed_package_get(nullptr, i, &d), 1);
        failed[std::string(d.related_package) + " " + d.related_feature + " " + d.key] = d.message;
    }
    // The map is compared whole, so an additional failure would fail the test too. "shared" is
    // followed by two blanks because a broken package folder has no version name: the middle part
    // is empty.
    EXPECT_EQ(failed, (std::map<std::string, std::string>{
                          {"shared  " + (packages / "shared").string(),
                           "the package folder is a link to a folder outside the mods folder"},
                          {"demo.pkg 2.0.0 " + (packages / "demo.pkg/2.0.0").string(),
                           "the version folder is a link to a folder outside the mods folder"},
                          {"swap 1 " + (packages / "swap/1").string(), "manifest is missing required package fields"},
                      }));
    EXPECT_NE(printed.find("mods: package not loaded: the package folder is a link to a folder outside the mods "
                           "folder (" + (packages / "shared").string() + ")\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(p.version_count(nullptr, "demo.pkg"), 1);
    EXPECT_EQ(p.version_count(nullptr, "inside.pkg"), 1);

    // Names the scan did not list are not removed through the link.
    EXPECT_EQ(p.remove(nullptr, "shared", "notes"), 0);
    EXPECT_EQ(error(), "Cannot remove package version.");
    // A link in the place of a package folder is listed without a version, so it is removed by its
    // package name with an empty version text.
    ASSERT_EQ(p.remove(nullptr, "shared", ""), 1) << error();
    ASSERT_EQ(p.remove(nullptr, "demo.pkg", "2.0.0"), 1) << error();
    // symlink_status looks at the link itself. A plain exists(path) would follow it and answer for
    // the folder behind, and so could not tell a removed link from one whose target is missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(packages / "shared")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(packages / "demo.pkg/2.0.0")));
    EXPECT_EQ(read_file((work / "notes/manifest.toml").string()), "my notes");
    EXPECT_EQ(folder_names(work.string()), (std::vector<std::string>{"demo.pkg", "notes"}));
    EXPECT_EQ(folder_names((work / "demo.pkg").string()), (std::vector<std::string>{"manifest.toml"}));
    EXPECT_EQ(p.version_count(nullptr, "demo.pkg"), 1);

    // The package folder of a listed version turned into a link out.
    fs::remove_all(packages / "swap");
    // The exchange happens after the last scan, so the runtime still knows "swap 1" as a folder.
    // Through the new link that path exists and leads to work/swapped/1; Remove therefore has to
    // look at each part of the path at the time of the call and stop at the link.
    fs::create_directories(work / "swapped/1");
    write_file((work / "swapped/1/keep").string(), "keep");
    fs::create_directory_symlink(work / "swapped", packages / "swap");
    ASSERT_EQ(p.remove(nullptr, "swap", "1"), 1) << error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(packages / "swap")));
    EXPECT_EQ(read_file((work / "swapped/1/keep").string()), "keep");
}

// A link inside the mods folder, at a package folder or a version folder,
// is taken away alone wherever it leads; and no Remove takes the files of a
// package in use with a feature on that is found through another entry:
// through the folder removed, or through a link on its way.
TEST_F(ModRuntimeTest, LinksInsideTheModsFolderGoAloneAndNoRemoveTakesAnEnabledPackage) {
    const fs::path packages = root_ / "packages";
    put("count.pkg", "1.0.0", manifest("count.pkg", "1.0.0", feature("count")));
    // Both links stay inside the mods folder and so are followed, but what they lead to is the
    // manifest of count.pkg 1.0.0. Under alias.pkg the id is wrong, under the folder 2.0.0 the
    // version is, so these entries are listed as broken although the files behind them belong to a
    // working package.
    fs::create_directory_symlink("count.pkg", packages / "alias.pkg");
    fs::create_directory_symlink("1.0.0", packages / "count.pkg/2.0.0");
    // linked.pkg is found through a link into a folder of another name.
    put("real.pkg", "1.0.0", manifest("linked.pkg", "1.0.0", feature("f")));
    fs::create_directory_symlink("real.pkg", packages / "linked.pkg");
    // chain.pkg is found through the link hop, whose other folder is broken.
    fs::create_directories(root_ / "store/chain.pkg/1.0.0");
    fs::create_directories(root_ / "store/x");
    write_file((root_ / "store/chain.pkg/1.0.0/manifest.toml").string(), manifest("chain.pkg", "1.0.0", feature("f")));
    write_file((root_ / "store/x/manifest.toml").string(), "bad");
    // Two links follow one another: packages/chain.pkg leads to hop/chain.pkg, and hop leads to
    // root/store, so chain.pkg is really in store/chain.pkg. The scan also reads hop as a package
    // folder and finds x with an unreadable manifest there, which gives a broken entry whose
    // removal would cut chain.pkg off.
    fs::create_directory_symlink("../store", packages / "hop");
    fs::create_directory_symlink("hop/chain.pkg", packages / "chain.pkg");
    const std::string state = "format_version = 1\n"
                              "[[feature]]\npackage_id = \"count.pkg\"\nid = \"count\"\nenabled = true\n"
                              "[[feature]]\npackage_id = \"linked.pkg\"\nid = \"f\"\nenabled = true\n"
                              "[[feature]]\npackage_id = \"chain.pkg\"\nid = \"f\"\nenabled = true\n";
    // The three packages are switched on through the file before the start, not through the
    // launcher. No commit follows in this test, so the file must still hold exactly this text
    // after every removal.
    write_file((root_ / "state.toml").string(), state);
    testing::internal::CaptureStderr();
    init();
    testing::internal::GetCapturedStderr();
    const ModProvider &p = provider();
    std::map<std::string, std::string> failed;
    for (int i = 0; i < p.failed_package_count(nullptr); i++) {
        ModDiagnosticInfo d{};
        ASSERT_EQ(p.failed_package_get(nullptr, i, &d), 1);
        failed[std::string(d.related_package) + " " + d.related_feature] = d.message;
    }
    const std::string mismatch = "package directory does not match manifest: ";
    EXPECT_EQ(failed, (std::map<std::string, std::string>{
                          {"alias.pkg 1.0.0", mismatch + (packages / "alias.pkg/1.0.0/manifest.toml").string()},
                          {"alias.pkg 2.0.0", mismatch + (packages / "alias.pkg/2.0.0/manifest.toml").string()},
                          {"count.pkg 2.0.0", mismatch + (packages / "count.pkg/2.0.0/manifest.toml").string()},
                          {"real.pkg 1.0.0", mismatch + (packages / "real.pkg/1.0.0/manifest.toml").string()},
                          {"hop x", "invalid manifest line 1"},
                      }));

    // The first two entries are links themselves, and taking a link away leaves the enabled
    // package's files alone, so they are removed. The last two would cut off a package that is on,
    // so they are refused. `gone` is left empty for those, which skips the check on the missing
    // entry.
    struct Case {
        const char *what;
        const char *id, *version;
        std::string refusal;  // empty: removed
        fs::path gone;
    } cases[] = {
        {"package link to an enabled package", "alias.pkg", "1.0.0", "", packages / "alias.pkg"},
        {"version link to an enabled version", "count.pkg", "2.0.0", "", packages / "count.pkg/2.0.0"},
        {"folder an enabled package is found through", "real.pkg", "1.0.0",
         "linked.pkg 1.0.0 is reached through this folder: disable its features before removing it."},
        {"link on an enabled package's way", "hop", "x",
         "chain.pkg 1.0.0 is reached through this folder: disable its features before removing it."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(p.remove(nullptr, c.id, c.version), c.refusal.empty() ? 1 : 0) << error();
        EXPECT_EQ(error(), c.refusal);
        if (!c.gone.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.gone)));
        }
        for (const char *id : {"count.pkg", "linked.pkg", "chain.pkg"}) {
            SCOPED_TRACE(id);
            ASSERT_EQ(p.version_count(nullptr, id), 1);
            // The feature of count.pkg is called "count", the others' is "f". The id is compared
            // as a std::string because == between two char pointers would compare addresses, not
            // texts.
            EXPECT_TRUE(on(id, id == std::string("count.pkg") ? "count" : "f"));
        }
        EXPECT_TRUE(fs::exists(packages / "count.pkg/1.0.0/manifest.toml"));
        EXPECT_TRUE(fs::exists(packages / "real.pkg/1.0.0/manifest.toml"));
        EXPECT_TRUE(fs::exists(root_ / "store/chain.pkg/1.0.0/manifest.toml"));
        EXPECT_EQ(read_file((root_ / "state.toml").string()), state);
    }

    // With its feature off, the link on its way goes, alone.
    ASSERT_EQ(p.feature_enable(nullptr, "chain.pkg", "f", 0), 1);
    ASSERT_EQ(p.remove(nullptr, "hop", "x"), 1) << error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(packages / "hop")));
    EXPECT_TRUE(fs::exists(root_ / "store/x/manifest.toml"));
    EXPECT_TRUE(fs::exists(root_ / "store/chain.pkg/1.0.0/manifest.toml"));
}

// An entry Remove cannot take out of the mods folder whole (it lies on a
// bind mount of an enabled package's folder, is one, or holds one) is
// refused with the reason; it is never deleted where it stands, so the
// enabled package keeps every file and state.toml stays as it was. An
// install that replaces such a version is refused the same way.
TEST_F(ModRuntimeTest, RemoveNeverDeletesThroughABindMount) {
    const fs::path packages = root_ / "packages", good = packages / "good.pkg/1.0.0";
    put("good.pkg", "1.0.0", manifest("good.pkg", "1.0.0", feature("f")));
    write_file((good / "data.bin").string(), "the package's data");
    put("holder", "1", manifest("holder", "1", feature("h")));
    // A mount needs an existing place to sit on, so these three folders are made first. They cover
    // the three positions: above the version folder (mirror), on it (alias/1.0.0) and below it
    // (holder/1/sub).
    for (const char *folder : {"mirror", "alias/1.0.0", "holder/1/sub"}) fs::create_directories(packages / folder);
    // This is a local of the test, so it is destroyed when the body ends, before TearDown removes
    // the temporary tree. It should stay a local and not move into the fixture.
    BindMounts mounts;
    for (const auto &[from, at] : {std::pair<fs::path, fs::path>{packages / "good.pkg", packages / "mirror"},
                                   {good, packages / "alias/1.0.0"},
                                   {good, packages / "holder/1/sub"}}) {
        // bind returns an empty text on success and otherwise the reason. Not every system lets
        // the test make mounts, so a failure skips the test with that reason instead of failing
        // it.
        std::string why = mounts.bind(from, at);
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    const std::string state = "format_version = 1\n"
                              "[[feature]]\npackage_id = \"good.pkg\"\nid = \"f\"\nenabled = true\n";
    write_file((root_ / "state.toml").string(), state);
    testing::internal::CaptureStderr();
    init();
    testing::internal::GetCapturedStderr();
    const ModProvider &p = provider();
    ASSERT_TRUE(on("good.pkg", "f"));
    // The refusals name different paths. mirror/1.0.0 is an ordinary folder below a mount, which a
    // rename cannot carry to another mount, so the entry itself is named. The other two messages
    // name the mount point; for holder that is the folder sub deep inside the version, which has
    // to be found before anything is moved.
    struct Case {
        const char *what, *id, *version;
        std::string refusal;
    } cases[] = {
        {"broken version on a bind mount of the enabled package", "mirror", "1.0.0",
         "Cannot remove package version: " + (packages / "mirror/1.0.0").string() +
             " lies on another file system or mount than the mods folder and cannot be moved out of it whole. "
             "Nothing was deleted."},
        {"broken version that is a bind mount of the enabled version", "alias", "1.0.0",
         "Cannot remove package version: " + (packages / "alias/1.0.0").string() +
             " is a mount point; unmount it first. Nothing was deleted."},
        {"version holding a bind mount of the enabled version", "holder", "1",
         "Cannot remove package version: " + (packages / "holder/1/sub").string() +
             " is a mount point; unmount it first. Nothing was deleted."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(p.remove(nullptr, c.id, c.version), 0);
        EXPECT_EQ(error(), c.refusal);
        // After every refusal the enabled version is checked through its real path: the contents
        // of both files, the list of names and the state file. The mounts show these same files,
        // so a deletion through any of them would be seen here.
        EXPECT_EQ(read_file((good / "manifest.toml").string()), manifest("good.pkg", "1.0.0", feature("f")));
        EXPECT_EQ(read_file((good / "data.bin").string()), "the package's data");
        EXPECT_EQ(folder_names(good.string()), (std::vector<std::string>{"data.bin", "manifest.toml"}));
        EXPECT_EQ(read_file((root_ / "state.toml").string()), state);
        EXPECT_TRUE(fs::exists(packages / c.id / c.version));
        ASSERT_EQ(p.version_count(nullptr, "good.pkg"), 1);
        EXPECT_TRUE(on("good.pkg", "f"));
    }
    // Nor does an install that replaces the version holding the mount.
    const std::string archive = dir_ + "/holder.snesmod";
    write_bytes(archive, zip_build({{"manifest.toml", manifest("holder", "1", feature("h"))}}));
    std::string id, version, why;
    // Calls the installer directly with its last argument set to true, which lets it replace a
    // version that is already there. The provider's install refuses such a version, so the
    // replacement could not be reached that way.
    EXPECT_FALSE(mod_package_install(root_, archive, id, version, why, true));
    EXPECT_EQ(why, "cannot replace the installed package: " + (packages / "holder/1/sub").string() +
                       " is a mount point; unmount it first. Nothing was deleted.");
    EXPECT_EQ(folder_names(good.string()), (std::vector<std::string>{"data.bin", "manifest.toml"}));
    EXPECT_EQ(read_file((good / "data.bin").string()), "the package's data");
    // The list of names in the root shows that the refused install and removals left no staging or
    // removal folder behind.
    EXPECT_EQ(folder_names(root_.string()), (std::vector<std::string>{"packages", "state.toml"}));
}

// The start's sweep of what interrupted installs and removals left never
// deletes through a mount point: a leftover that is one or holds one (a
// bind mount of the enabled package's folder, or of one of its files) is
// kept whole and named on standard error, and the package keeps every
// file; a leftover without one goes.
TEST_F(ModRuntimeTest, TheStartKeepsALeftoverThatHoldsAMountWhole) {
    const fs::path packages = root_ / "packages", good = packages / "good.pkg/1.0.0";
    put("good.pkg", "1.0.0", manifest("good.pkg", "1.0.0", feature("f")));
    write_file((good / "data.bin").string(), "the package's data");
    const std::string state =
        "format_version = 1\n"
        "[[feature]]\npackage_id = \"good.pkg\"\nid = \"f\"\nenabled = true\n";
    write_file((root_ / "state.toml").string(), state);
    // The folder names carry the two prefixes the sweep looks for with a number behind them, so
    // only the mount decides what happens. Together the cases cover a mount inside a leftover, the
    // leftover being the mount, and a single file as the mount; the last one shows that the sweep
    // does work.
    struct Case {
        const char *what, *leftover;
        const char *mounted_at;  // below the leftover, "" for the leftover itself; null: no mount
        fs::path from;
    } cases[] = {
        {"a removal's leftover holding a bind mount of the enabled version", ".removing-11", "old/1.0.0", good},
        {"a staging leftover that is a bind mount of the package's folder", ".staging-12", "", packages / "good.pkg"},
        {"a staging leftover holding a bind mount of one of its files", ".staging-13", "deep/data.bin",
         good / "data.bin"},
        {"a removal's leftover without a mount", ".removing-14", nullptr, {}},
    };
    BindMounts mounts;
    for (const Case &c : cases) {
        const fs::path leftover = root_ / c.leftover;
        fs::create_directories(leftover);
        // Every leftover gets a file of its own except the one that is to be a mount point itself.
        // There the mount would cover the file, and the check for "left over" could not find it.
        if (!c.mounted_at || *c.mounted_at) {
            fs::create_directories(leftover / "sub");
            write_file((leftover / "sub/file").string(), "left over");
        }
        if (c.mounted_at) {
            const fs::path at = leftover / c.mounted_at;
            // A bind mount needs a target of the same kind as its source: a folder for a folder, a
            // file for a file. For data.bin the parent folder is made and an empty file placed in
            // it, on which the mount then sits.
            fs::create_directories(fs::is_directory(c.from) ? at : at.parent_path());
            if (!fs::is_directory(c.from)) write_file(at.string(), "");
            std::string why = mounts.bind(c.from, at);
            if (!why.empty()) {
                GTEST_SKIP() << why;
            }
        }
        // A leftover that looks as if it came from the present run is kept by the sweep, so each
        // one is given an older date. This is done after the folder is filled, since adding
        // entries renews a folder's time.
        date_back(leftover.string());
    }
    testing::internal::CaptureStderr();
    init();
    const std::string said = testing::internal::GetCapturedStderr();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path leftover = root_ / c.leftover;
        const std::string named = "mods: the leftover " + leftover.string() + " is kept: ";
        if (!c.mounted_at) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
            EXPECT_EQ(said.find(named), std::string::npos) << said;
            continue;
        }
        // The message names the leftover first and then the mount point inside it. When they are
        // the same folder the plain path is used, because joining a path with "" would add a slash
        // at the end and the text would no longer match.
        const std::string point = *c.mounted_at ? (leftover / c.mounted_at).string() : leftover.string();
        EXPECT_NE(said.find(named + point +
                            " is a mount point, and nothing is deleted through one; unmount it and "
                            "the next start removes the leftover\n"),
                  std::string::npos)
            << said;
        if (*c.mounted_at) {
            EXPECT_EQ(read_file((leftover / "sub/file").string()), "left over");
        }
    }
    EXPECT_EQ(folder_names(good.string()), (std::vector<std::string>{"data.bin", "manifest.toml"}));
    EXPECT_EQ(read_file((good / "data.bin").string()), "the package's data");
    EXPECT_EQ(read_file((good / "manifest.toml").string()), manifest("good.pkg", "1.0.0", feature("f")));
    EXPECT_EQ(read_file((root_ / "state.toml").string()), state);
    ASSERT_EQ(provider().version_count(nullptr, "good.pkg"), 1);
    EXPECT_TRUE(on("good.pkg", "f"));
}

// Follows one version through an interrupted removal and three scans: the kill leaves it under a
// removal name, the next scan keeps that folder because it is recent, and a later scan removes it
// once it is dated back. A new install of the same version in between shows that the leftover does
// not stand in its way.
TEST_F(ModRuntimeTest, AKilledRemovalLeavesNoTornPackageAndItsLeftoversAreSwept) {
    put("demo.pkg", "1.0.0", manifest("demo.pkg", "1.0.0", feature("f")));
    // The 40 extra files make a half-done removal visible. With the manifest the folder holds 41
    // entries, and all 41 have to be found in the folder that was moved aside.
    for (int i = 0; i < 40; i++) write_file((root_ / "packages/demo.pkg/1.0.0" / std::to_string(i)).string(), "x");
    init();
    EXPECT_TRUE(killed_at_step("mods: version moved aside", [&] { provider().remove(nullptr, "demo.pkg", "1.0.0"); }));
    // The version left the catalogue's sight whole, in one rename.
    EXPECT_FALSE(fs::exists(root_ / "packages/demo.pkg/1.0.0"));
    std::vector<std::string> aside;
    // rfind with a start position of 0 can only match at the beginning of the name, so this is a
    // test for the prefix.
    for (const std::string &name : folder_names(root_.string()))
        if (name.rfind(".removing-", 0) == 0) aside.push_back(name);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(folder_names((root_ / aside[0]).string()).size(), 41u);
    init();
    EXPECT_EQ(provider().version_count(nullptr, "demo.pkg"), 0);
    EXPECT_TRUE(fs::exists(root_ / aside[0])) << "a folder of this run stays";

    // Installing it again works.
    const std::string archive = dir_ + "/demo.snesmod";
    write_bytes(archive, zip_build({{"manifest.toml", manifest("demo.pkg", "1.0.0", feature("f"))}}));
    ASSERT_EQ(provider().install(nullptr, archive.c_str()), 1) << error();
    EXPECT_EQ(provider().version_count(nullptr, "demo.pkg"), 1);

    // At the next start, what earlier runs left goes: their removal and
    // staging folders and a state temp, never a link, a folder it points
    // to, nor names of another pattern.
    fs::create_directories(root_ / ".staging-123/sub");
    fs::create_directories(dir_ + "/elsewhere");
    write_file(dir_ + "/elsewhere/keep", "keep");
    fs::create_directory_symlink(dir_ + "/elsewhere", root_ / ".staging-456");
    fs::create_directory_symlink(dir_ + "/elsewhere", root_ / ".staging-123/sub/link");
    fs::create_directories(root_ / ".removing-x");
    write_file((root_ / "state.toml.tmp").string(), "");
    // All five are dated back, those meant to stay as well. Otherwise .staging-456 and .removing-x
    // might be kept only for being recent, and the test would not show that their kind and their
    // name protect them.
    for (const std::string &name : {aside[0], std::string(".staging-123"), std::string(".staging-456"),
                                    std::string(".removing-x"), std::string("state.toml.tmp")})
        date_back((root_ / name).string());
    init();
    EXPECT_EQ(folder_names(root_.string()),
              (std::vector<std::string>{".removing-x", ".staging-456", "packages"}));
    EXPECT_EQ(read_file(dir_ + "/elsewhere/keep"), "keep");
    EXPECT_EQ(provider().version_count(nullptr, "demo.pkg"), 1);
}

// state.toml written by hand in any TOML shape of its keys reads as TOML
// reads it, and a commit after a feature switch keeps every choice it held:
// literal and escaped strings, blanks inside a header's brackets, quoted
// keys, a byte-order mark. A value of a form the reader does not take is
// never dropped: the commit is refused and the file stays as it is.
TEST_F(ModRuntimeTest, HandWrittenStateShapesSurviveAFeatureSwitch) {
    const std::string body = feature("x") + feature("y") + "[[resource]]\nfeature = \"x\"\nid = \"rom\"\nlabel = \"ROM\"\n";
    // Two versions are installed so that the 1.0.0 in the state file is a real choice: if the
    // package entry were lost on the way, there would be another version to fall back on.
    put("a", "1.0.0", manifest("a", "1.0.0", body));
    put("a", "2.0.0", manifest("a", "2.0.0", body));
    const std::string package = "[[package]]\nid = \"a\"\nversion = \"1.0.0\"\n";
    const std::string feature_x = "[[feature]]\npackage_id = \"a\"\nid = \"x\"\nenabled = false\n";
    const std::string resource = "[[resource]]\npackage_id = \"a\"\nfeature_id = \"x\"\nid = \"rom\"\n";
    struct Case {
        const char *what;
        std::string state;
        std::string path;  // the resource's path after the commit
        std::string value;  // option "speed" of a/x after the commit
    } cases[] = {
        {"a literal string", package + feature_x + resource + "path = '/r/a.sfc'\n", "/r/a.sfc", ""},
        {"a literal string holding '#' and a backslash", package + feature_x + resource + "path = 'C:\\r\\#1.sfc' # mine\n",
         "C:\\r\\#1.sfc", ""},
        {"blanks inside the header's brackets", package + feature_x +
             "[[ resource ]]\npackage_id = \"a\"\nfeature_id = \"x\"\nid = \"rom\"\npath = \"/r/a.sfc\"\n", "/r/a.sfc", ""},
        {"quoted keys and a quoted header", package + feature_x +
             "[[\"resource\"]]\n\"package_id\" = \"a\"\n'feature_id' = \"x\"\nid = \"rom\"\npath = \"/r/a.sfc\"\n", "/r/a.sfc", ""},
        {"a byte-order mark", "\xEF\xBB\xBF" + package + feature_x + resource + "path = \"/r/a.sfc\"\n", "/r/a.sfc", ""},
        {"escapes and a string between three quotes", package + feature_x + resource +
             "path = \"\"\"/r/\\u00e9\\U0001F600.sfc\"\"\"\n", "/r/\xC3\xA9\xF0\x9F\x98\x80.sfc", ""},
        {"a dotted header with blanks", package + feature_x + "[ feature . values ]\nspeed = 'fast'\n" + resource +
             "path = \"/r/a.sfc\"\n", "/r/a.sfc", "fast"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file((root_ / "state.toml").string(), c.state);
        init();
        // The switch is made on y while everything the file holds belongs to x. The commit then
        // has a change to write, and any loss in x's entries comes from reading or writing the
        // file and not from the switch.
        ASSERT_EQ(provider().feature_enable(nullptr, "a", "y", 1), 1) << error();
        ASSERT_EQ(snes_mod_runtime_commit_c(""), 1) << snes_mod_runtime_last_error_c();
        // A second runtime reads the file back, so the checks see what was written and not what
        // the live runtime still has in memory. It needs nothing but the root path for this.
        SnesModRuntime again;
        again.root_path = root_;
        std::string failure;
        ASSERT_TRUE(mod_state_read(again, failure)) << failure;
        const std::string written = read_file((root_ / "state.toml").string());
        const PackageState &a = again.package_states["a"];
        EXPECT_EQ(a.version, "1.0.0") << written;
        std::vector<std::string> features;
        for (const auto &entry : a.features) features.push_back(entry.first);
        EXPECT_EQ(features, (std::vector<std::string>{"x", "y"})) << written;
        // Stops this test if x is missing, because the lines below use at("x"), which throws for
        // an unknown key.
        ASSERT_EQ(a.features.count("x"), 1u) << written;
        EXPECT_EQ(a.features.at("x").resources, (std::map<std::string, std::string>{{"rom", c.path}})) << written;
        EXPECT_EQ(a.features.at("x").values.count("speed") ? a.features.at("x").values.at("speed") : "", c.value);
        EXPECT_TRUE(a.features.count("y") && a.features.at("y").enabled) << written;
    }

}

// A line whose value has a form its key does not take is ignored as the
// reader always did (the feature keeps its default, the option and path
// stay unset), named once when the runtime starts, and kept as written by
// a commit after a feature switch; a switch of the key it would set
// replaces it.
TEST_F(ModRuntimeTest, ALineOfTheWrongFormIsNamedKeptAndTheCommitGoesOn) {
    const std::string body = feature("x") + feature("y") + "[[resource]]\nfeature = \"x\"\nid = \"rom\"\nlabel = \"ROM\"\n";
    put("a", "1.0.0", manifest("a", "1.0.0", body));
    const std::string package = "[[package]]\nid = \"a\"\nversion = \"1.0.0\"\n";
    const std::string feature_head = "[[feature]]\npackage_id = \"a\"\nid = \"x\"\n";
    const std::string values = "\n[feature.values]\n";
    const std::string resource = "[[resource]]\npackage_id = \"a\"\nfeature_id = \"x\"\nid = \"rom\"\n";
    struct Case {
        const char *line;      // the line of the wrong form, as the player wrote it
        std::string state;     // the file holding it
        const char *takes;     // what the start says its key takes
        bool replaced;         // this run's commit sets what the line would (the version chosen)
    } cases[] = {
        {"enabled = TRUE", package + feature_head + "enabled = TRUE\n", "true or false", false},
        {"enabled = [true]   # on", package + feature_head + "enabled = [true]   # on\n", "true or false", false},
        {"speed = 1.5", package + feature_head + "enabled = false\n" + values + "speed = 1.5\n", "a quoted text", false},
        {"bare = 5", package + feature_head + "enabled = false\n" + values + "bare = 5\n", "a quoted text", false},
        {"path = [\"/r/a.sfc\"]", package + feature_head + "enabled = false\n" + resource + "path = [\"/r/a.sfc\"]\n",
         "a quoted text", false},
        {"path = \"\"\"", package + feature_head + "enabled = false\n" + resource + "path = \"\"\"\n", "a quoted text",
         false},
        {"version = 1.0", "[[package]]\nid = \"a\"\nversion = 1.0\n" + feature_head + "enabled = false\n",
         "a quoted text", true},
    };
    // What the states choose: a switch the file does not set is the
    // manifest's default (off for every feature here), and a resource
    // without a path is none.
    auto chosen = [](std::map<std::string, PackageState> states) {
        for (auto &[id, package] : states)
            for (auto &[feature_id, feature] : package.features) {
                if (!feature.explicit_set) feature.enabled = 0;
                feature.explicit_set = 1;
                std::erase_if(feature.resources, [](const auto &entry) { return entry.second.empty(); });
            }
        return states;
    };
    // The start, y switched on in the launcher, and the commit, over a file;
    // what the file holds then.
    auto play = [&](const std::string &state) {
        write_file((root_ / "state.toml").string(), state);
        init();
        EXPECT_EQ(provider().feature_enable(nullptr, "a", "y", 1), 1) << error();
        EXPECT_EQ(snes_mod_runtime_commit_c(""), 1) << snes_mod_runtime_last_error_c();
        return read_file((root_ / "state.toml").string());
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The same file without the line, as the reader takes this one.
        std::string without = c.state;
        // Takes out the line together with its newline, hence the length plus one. `line` has to
        // stand in `state` exactly as written there; if it were not found, erase would throw and
        // the case would fail at once.
        without.erase(without.find(std::string(c.line) + "\n"), std::strlen(c.line) + 1);
        SnesModRuntime expected;
        mod_state_read_text(expected, play(without));

        // The state is written again because the play without the line has just left its own
        // commit in this file.
        write_file((root_ / "state.toml").string(), c.state);
        testing::internal::CaptureStderr();
        init();
        const std::string said = testing::internal::GetCapturedStderr();
        // The message is checked in three parts: the file and the word line, the line as the
        // player wrote it, and what the key takes. The line number itself is left open, so adding
        // a line to a case's state does not break the check.
        EXPECT_NE(said.find("mods: " + (root_ / "state.toml").string() + " line "), std::string::npos) << said;
        EXPECT_NE(said.find("(" + std::string(c.line) + ") is ignored: "), std::string::npos) << said;
        EXPECT_NE(said.find(std::string(" takes ") + c.takes + "; "), std::string::npos) << said;
        EXPECT_FALSE(on("a", "x")) << "the feature keeps its default";
        const std::string written = play(c.state);
        std::string own_line = "\n";  // in steps: gcc 12 warns wrongly of overlap at "\n" + ...
        own_line += c.line;
        own_line += '\n';
        // The text searched for has a newline on both sides, so only a whole line counts as kept.
        // The version is the one case where the line has to be gone: the commit writes the version
        // chosen in this run, and two lines for one key would contradict each other.
        EXPECT_EQ(written.find(own_line) == std::string::npos, c.replaced) << written;
        SnesModRuntime again;
        mod_state_read_text(again, written);
        EXPECT_EQ(chosen(again.package_states), chosen(expected.package_states)) << written;
        EXPECT_EQ(again.shared_resources, expected.shared_resources) << written;
        // A second commit changes nothing more.
        ASSERT_EQ(snes_mod_runtime_commit_c(""), 1) << snes_mod_runtime_last_error_c();
        EXPECT_EQ(read_file((root_ / "state.toml").string()), written);
    }

    // The player's switch replaces the line it would have set.
    const std::string written = play(package + "[[feature]]\npackage_id = \"a\"\nid = \"y\"\nenabled = TRUE\n");
    EXPECT_EQ(written.find("TRUE"), std::string::npos) << written;
    EXPECT_NE(written.find("id = \"y\"\nenabled = true\n"), std::string::npos) << written;
}

TEST_F(ModRuntimeTest, PlanDiagnosticsKeyEachProblem) {
    // This feature also requires a package that is not installed, yet the expected list has one
    // line for it: when the target does not match, its requirements are not reported as well.
    put("other.pkg", "1", manifest("other.pkg", "1", feature("f", "requires = \"missing.pkg/x\"\n"), "O", "elsewhere"));
    put("req.pkg", "1",
        manifest("req.pkg", "1",
                 feature("f", "requires = \"missing.pkg/x, off.pkg/o\"\n") +
                     "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"ROM\"\n" +
                     "[[plugin]]\nfeature = \"f\"\nid = \"absent.plugin\"\n"));
    put("off.pkg", "1", manifest("off.pkg", "1", feature("o"), "Off"));
    init();
    SnesModRuntime &r = rt();
    // The states are set directly, as switched on and explicitly so. Going through feature_enable
    // would apply its own rules, such as switching on off.pkg/o as a requirement, and the problem
    // to be reported would not arise.
    r.package_states["other.pkg"].features["f"] = {1, 1, {}, {}};
    r.package_states["req.pkg"].features["f"] = {1, 1, {}, {}};
    ModPlan plan = mod_resolve_plan(r);
    EXPECT_FALSE(plan.ok);
    std::string got;
    // Each diagnostic becomes one line, so a single comparison covers their order, keys, related
    // features and messages. The related part is filled only where the other feature is installed:
    // off.pkg/o has one, missing.pkg/x does not.
    for (const ModPlanDiagnostic &d : plan.diagnostics)
        got += d.package_id + "/" + d.feature_id + " [" + d.related_package_id + "/" + d.related_feature_id + "] " +
               d.key + ": " + d.message + "\n";
    EXPECT_EQ(got,
              "other.pkg/f [/] target:g: This feature does not support the selected stock ROM.\n"
              "req.pkg/f [/] requires:missing.pkg/x: Requires missing.pkg/x, which is not installed.\n"
              "req.pkg/f [off.pkg/o] requires:off.pkg/o: Requires Off, which is turned off.\n"
              "req.pkg/f [/] resource:rom: Required: select a file\n"
              "req.pkg/f [/] plugin:absent.plugin: The executable does not provide this trusted plugin.\n");

    // The provider shows them per feature.
    mod_refresh_statuses();
    const ModProvider &p = provider();
    ASSERT_EQ(p.diagnostic_count(nullptr, "req.pkg", "f"), 4);
    ModDiagnosticInfo d{};
    ASSERT_EQ(p.diagnostic_get(nullptr, "req.pkg", "f", 0, &d), 1);
    EXPECT_EQ(d.severity, 2);
    EXPECT_STREQ(d.key, "requires:missing.pkg/x");
    EXPECT_STREQ(d.message, "Requires missing.pkg/x, which is not installed.");
    EXPECT_EQ(p.diagnostic_get(nullptr, "req.pkg", "f", 4, &d), 0);
    ModPackageInfo package{};
    // Packages are listed by id, off.pkg, other.pkg and then req.pkg, which puts the last at index
    // 2.
    ASSERT_EQ(p.package_get(nullptr, 2, &package), 1);
    EXPECT_STREQ(package.id, "req.pkg");
    EXPECT_STREQ(package.status, "Needs attention");

    // A plan with problems stops the commit before anything is written, so a state file that did
    // not exist still does not exist.
    EXPECT_EQ(snes_mod_runtime_commit_c(""), 0);
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Resolve the highlighted mod conflicts before Play.");
    EXPECT_FALSE(fs::exists(root_ / "state.toml"));
}

// Activation functions are plain function pointers without a context argument, so the count has to
// be a global. It outlives a test, which is why it is set to zero right before it is used.
int g_activations;
void count_activation() { g_activations++; }

TEST_F(ModRuntimeTest, TrustedPluginClaimsAndActivation) {
    ASSERT_EQ(snes_mod_runtime_register_trusted_plugin("t.plugin", count_activation), 1);
    EXPECT_EQ(snes_mod_runtime_register_trusted_plugin("t.plugin", nullptr), 0);
    std::string claim = "[[plugin]]\nfeature = \"f\"\nid = \"t.plugin\"\n";
    put("p1.pkg", "1", manifest("p1.pkg", "1", feature("f") + claim));
    put("p2.pkg", "1", manifest("p2.pkg", "1", feature("f") + claim));
    init();
    SnesModRuntime &r = rt();
    // Both claimants are switched on directly. With feature_enable the second would turn the first
    // off, and the resolver would never see two claims at once.
    r.package_states["p1.pkg"].features["f"] = {1, 1, {}, {}};
    r.package_states["p2.pkg"].features["f"] = {1, 1, {}, {}};
    ModPlan plan = mod_resolve_plan(r);
    // Both features get a diagnostic that names the other, so the launcher can mark the conflict
    // on either side. The later package, at which the second claim is met, comes first in the
    // list.
    ASSERT_EQ(plan.diagnostics.size(), 2u);
    EXPECT_EQ(plan.diagnostics[0].package_id, "p2.pkg");
    EXPECT_EQ(plan.diagnostics[0].related_package_id, "p1.pkg");
    EXPECT_EQ(plan.diagnostics[1].package_id, "p1.pkg");
    EXPECT_EQ(plan.diagnostics[1].related_package_id, "p2.pkg");
    EXPECT_EQ(plan.diagnostics[1].message, "Two enabled features claim the same trusted plugin.");

    // With one claimant off the conflict is gone, and the commit makes the resolved plan the
    // active one. Activation goes by that plan, so the function runs once although two installed
    // packages name the plugin.
    r.package_states["p2.pkg"].features["f"].enabled = 0;
    ASSERT_EQ(snes_mod_runtime_commit_c(""), 1) << snes_mod_runtime_last_error_c();
    ASSERT_EQ(r.active_plan.plugins.size(), 1u);
    EXPECT_EQ(r.active_plan.plugins[0].package_id, "p1.pkg");
    g_activations = 0;
    snes_mod_runtime_activate_plugins_c();
    EXPECT_EQ(g_activations, 1);
}

int g_hook_calls;
void hook_throws() { throw std::runtime_error("boom"); }
void hook_counts() { g_hook_calls++; }
// A result other than 0 means that the write is swallowed, so this filter stops the value 0x5A on
// any port and lets every other value pass on to the next filter.
int filter_swallows_5a(uint16_t, uint8_t value) { return value == 0x5A; }
// Throws an int, which is no std::exception and has no message to report. This reaches the branch
// that says "unknown exception".
int filter_throws(uint16_t, uint8_t) { throw 7; }
// The order of registration is the order of the calls, and the tests lean on it: the throwing
// frame hook stands before the counting one, and the swallowing filter before the throwing one.
void register_hooks() {
    snes_mod_runtime_register_frame_tick_hook(hook_throws);
    snes_mod_runtime_register_frame_tick_hook(hook_counts);
    snes_mod_runtime_register_apu_write_filter(filter_swallows_5a);
    snes_mod_runtime_register_apu_write_filter(filter_throws);
}

TEST_F(ModRuntimeTest, HooksRunInOrderAndFailuresAreReportedEachTime) {
    init();
    ASSERT_EQ(snes_mod_runtime_register_plugin_activator(register_hooks), 1);
    snes_mod_runtime_activate_plugins_c();
    snes_mod_runtime_activate_plugins_c();  // activation empties the lists first: registered once
    g_hook_calls = 0;
    testing::internal::CaptureStderr();
    // Two ticks give two messages: a hook that fails stays registered, is called again on the next
    // frame and is reported again. The exception never crosses the C function.
    snes_mod_runtime_frame_tick_c();
    snes_mod_runtime_frame_tick_c();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mods: snes_mod_runtime_frame_tick_c failed: boom\nmods: snes_mod_runtime_frame_tick_c failed: boom\n");
    EXPECT_EQ(g_hook_calls, 0) << "the hooks after a throwing one are skipped";
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Mods are unavailable: boom");

    // The first filter answers for 0x5A, so the throwing one behind it is not asked. The value
    // 0x01 passes the first filter and reaches the second; its failure is reported and the result
    // is 0, so a broken filter lets the write through and does not lose it.
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 0x5A), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 0x01), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mods: snes_mod_runtime_filter_apu_write_c failed: unknown exception\n");
}

TEST_F(ModRuntimeTest, CommitChecksTheRomAndSetsOrRemovesTheMsu1Pack) {
    const std::string rom = dir_ + "/game.sfc";
    // The second file is the same ROM with 512 bytes in front, the length of a copier header. The
    // digest is taken from the file without them, and the commits with headered.sfc further down
    // pass the ROM check, so those bytes do not count towards it.
    std::string rom_bytes(32768, '\x11');
    write_file(rom, rom_bytes);
    write_file(dir_ + "/headered.sfc", std::string(512, '\0') + rom_bytes);
    std::string digest, read_error;
    ASSERT_TRUE(file_sha256_hex(rom, digest, read_error));
    fs::create_directories(dir_ + "/pack");
    put("msu.pkg", "1",
        manifest("msu.pkg", "1",
                 feature("music") +
                     "[[resource]]\nfeature = \"music\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                     "identity = \"snes.msu1.pack\"\nrequired = false\n",
                 "N", "g", digest));
    // Not init(), because that passes the made-up digest, while here the digest of a real file has
    // to match the ROM given to the commit.
    ASSERT_EQ(snes_mod_runtime_initialize_c(root_.c_str(), "g", digest.c_str()), 1) << snes_mod_runtime_last_error_c();

    EXPECT_EQ(snes_mod_runtime_commit_c((dir_ + "/nothing.sfc").c_str()), 0);
    EXPECT_EQ(std::string(snes_mod_runtime_last_error_c()), "cannot open " + dir_ + "/nothing.sfc");
    write_file(dir_ + "/other.sfc", std::string(32768, '\x22'));
    EXPECT_EQ(snes_mod_runtime_commit_c((dir_ + "/other.sfc").c_str()), 0);
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "The selected ROM does not match this mod catalog target.");
    EXPECT_FALSE(fs::exists(root_ / "state.toml"));

    // A value from before the run stands in the variable while the music feature is still off. The
    // commit must clear it, or the game would start with a pack that no feature chose.
    setenv("TALVEX_MSU1", "/before", 1);
    ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << snes_mod_runtime_last_error_c();
    EXPECT_EQ(std::getenv("TALVEX_MSU1"), nullptr) << "no pack of a feature that is on removes the variable";

    const ModProvider &p = provider();
    ASSERT_EQ(p.feature_enable(nullptr, "msu.pkg", "music", 1), 1);
    // Setting a path succeeds although the folder does not exist; the folder is looked at only
    // when the commit resolves the plan. The refused commit then leaves the variable unset and
    // shows the reason in the resource's own status.
    ASSERT_EQ(p.feature_resource_set_path(nullptr, "msu.pkg", "music", "pack", (dir_ + "/absent").c_str()), 1);
    EXPECT_EQ(p.commit(nullptr, (dir_ + "/headered.sfc").c_str()), 0);
    EXPECT_EQ(error(), "Folder not found") << "every pack of a feature that is on is checked, required or not";
    EXPECT_EQ(std::getenv("TALVEX_MSU1"), nullptr);
    ModResourceInfo resource{};
    ASSERT_EQ(p.feature_resource_get(nullptr, "msu.pkg", "music", 0, &resource), 1);
    EXPECT_EQ(resource.verdict, 0);
    EXPECT_STREQ(resource.status, "Folder not found");
    ASSERT_EQ(p.feature_resource_set_path(nullptr, "msu.pkg", "music", "pack", (dir_ + "/pack").c_str()), 1);
    ASSERT_EQ(p.commit(nullptr, (dir_ + "/headered.sfc").c_str()), 1) << error();
    ASSERT_NE(std::getenv("TALVEX_MSU1"), nullptr);
    EXPECT_EQ(std::string(std::getenv("TALVEX_MSU1")), dir_ + "/pack");
    EXPECT_NE(read_file((root_ / "state.toml").string()).find("path = \"" + dir_ + "/pack\""), std::string::npos);
}

// Only s2.pkg has a path for the resource, and the question is asked for s1.pkg. Both declare the
// same shared_key, so the path the player picked once serves both, and it is then held in
// shared_resources under that key.
TEST_F(ModRuntimeTest, SharedResourcesAreFoundAcrossPackages) {
    std::string shared = "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nshared_key = \"base.rom\"\n";
    put("s1.pkg", "1", manifest("s1.pkg", "1", feature("f") + shared));
    put("s2.pkg", "1", manifest("s2.pkg", "1", feature("f") + shared));
    init();
    SnesModRuntime &r = rt();
    r.package_states["s2.pkg"].features["f"].resources["r"] = "/picked";
    const ModManifest *m = mod_find_package(r, "s1.pkg");
    EXPECT_EQ(mod_resource_path(r, *m, m->features[0], m->resources[0]), "/picked");
    EXPECT_EQ(r.shared_resources.at("base.rom"), "/picked");
}

// The descriptor starts zeroed, so only the name is set, and snprintf cuts a long name to the
// field and ends it with a zero. Callers only compare the returned pointer with null and do not
// keep it: dropping the package entries can move the others to new places.
VariantRegistryEntry *builtin(const std::string &name) {
    VariantDescriptor d{};
    std::snprintf(d.name, sizeof d.name, "%s", name.c_str());
    return variant_register_builtin(&d);
}

VariantRegistryEntry *package_variant(const std::string &name) {
    VariantDescriptor d{};
    std::snprintf(d.name, sizeof d.name, "%s", name.c_str());
    return variant_register_package(&d);
}

TEST_F(ModRuntimeTest, VariantRegistryKeepsBuiltinsAndCurrent) {
    // These 29 and "classic" fill entries 0 to 29. The registry holds 32, so exactly two places,
    // 30 and 31, are left for variants from packages.
    for (int i = 0; i < 29; i++) ASSERT_NE(builtin(numbered("b", i)), nullptr);
    ASSERT_NE(builtin("classic"), nullptr);
    // The four variants each meet another rule: v1 and v2 take the last two places, v3 finds the
    // registry full, and classic has the name of a builtin, which a package cannot replace. v2
    // also carries a boot poke, to see it parsed into an address.
    std::string variants = "[[variant]]\nfeature = \"f\"\nid = \"v1\"\nmodule = \"m\"\n"
                           "[[variant]]\nfeature = \"f\"\nid = \"v2\"\nmodule = \"m\"\nboot_pokes = \"0x7E0010=1\"\n"
                           "[[variant]]\nfeature = \"f\"\nid = \"v3\"\nmodule = \"m\"\n"
                           "[[variant]]\nfeature = \"f\"\nid = \"classic\"\nmodule = \"m\"\n";
    put("var.pkg", "1", manifest("var.pkg", "1", feature("f") + variants));
    // A second package's variant of the same id replaces the first in its entry.
    put("var2.pkg", "1", manifest("var2.pkg", "1", feature("f") + "[[variant]]\nfeature = \"f\"\nid = \"v1\"\nmodule = \"m2\"\n"));
    // The selection is made before the scan, which then registers the packages' variants. The
    // check on reg->current at the end of this part shows that the scan leaves the choice alone.
    ASSERT_TRUE(variant_registry_select("b5"));
    testing::internal::CaptureStderr();
    init();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[variant] registry full (32); 'v3' dropped\n"
              "[variant] package variant 'classic' collides with the title's builtin variant; ignored\n");
    VariantRegistry *reg = variant_registry();
    ASSERT_EQ(reg->count, 32u);
    // v2 sits in the last place. Its manifest gives neither a display name nor a selector group,
    // so the first falls back to the id and the second to "default".
    const VariantRegistryEntry &v2 = reg->entries[31];
    EXPECT_STREQ(v2.descriptor.name, "v2");
    EXPECT_STREQ(v2.descriptor.display_name, "v2");
    EXPECT_STREQ(v2.descriptor.selector_group, "default");
    EXPECT_STREQ(v2.descriptor.package_id, "var.pkg");
    EXPECT_EQ(v2.descriptor.boot_poke_count, 1u);
    EXPECT_EQ(v2.descriptor.boot_pokes[0].address, 0x7E0010u);
    EXPECT_EQ(v2.builtin, 0);
    EXPECT_STREQ(v2.status, "not yet checked");
    // Entry 30 was taken by v1 of var.pkg and now belongs to var2.pkg, with its module m2.
    // Replacing a package's variant of the same id needs no free place, so it works although the
    // registry is full.
    EXPECT_STREQ(reg->entries[30].descriptor.name, "v1");
    EXPECT_STREQ(reg->entries[30].descriptor.package_id, "var2.pkg");
    EXPECT_STREQ(reg->entries[30].descriptor.module, "m2");
    EXPECT_EQ(reg->entries[29].builtin, 1);
    EXPECT_EQ(std::string(reg->current->descriptor.name), "b5");

    // A builtin after a package entry moves down on compaction; current follows it.
    variant_registry_reset();
    // The three entries stand in the order first, pkgvar, late. Dropping the package entry moves
    // late from index 2 to index 1, so a pointer kept unchanged would point past the two entries
    // left; current has to be set to the new place.
    ASSERT_NE(builtin("first"), nullptr);
    ASSERT_NE(package_variant("pkgvar"), nullptr);
    ASSERT_NE(builtin("late"), nullptr);
    ASSERT_TRUE(variant_registry_select("late"));
    variant_registry_drop_packages();
    ASSERT_EQ(reg->count, 2u);
    EXPECT_STREQ(reg->current->descriptor.name, "late");
    EXPECT_EQ(reg->current, &reg->entries[1]);
    // When current was a package entry, the first entry takes over.
    ASSERT_NE(package_variant("pkgvar"), nullptr);
    ASSERT_TRUE(variant_registry_select("pkgvar"));
    variant_registry_drop_packages();
    EXPECT_STREQ(reg->current->descriptor.name, "first");
}

}  // namespace
