// state.toml: a canonical file reads back and rewrites byte for byte, the
// lenient reader's rules, quoting, failed writes and a crash keeping the old
// file, and the start-up sweep of what a crash left.
#include <gtest/gtest.h>

#include <signal.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mods/mod_install.h"
#include "mods/mod_state.h"
#include "mods/mod_toml.h"
#include "support/kill_point.h"
#include "support/test_files.h"

namespace {

// Each test gets its own temp folder as the runtime's root, so the state file is always dir_ +
// "/state.toml", and a listing of dir_ shows exactly what a write left behind.
class ModStateTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("modstate");
        runtime_.root_path = dir_;
    }
    void TearDown() override {
        // A test may have made the folder read-only and stopped at a failed assertion. The entries
        // of a folder without write permission cannot be removed, so the mode comes back before
        // remove_tree.
        chmod(dir_.c_str(), 0755);
        remove_tree(dir_);
    }
    std::string dir_;
    SnesModRuntime runtime_;
};

// The layout a full write produces: shared resources, then packages, then each feature followed at
// once by its values and resources, with one blank line before every table. An empty version is
// still written. In the file, volume reads "a\"b\\c\n" with its escapes; in memory it is a, quote,
// b, backslash, c and a real newline.
const char kCanonical[] =
    "format_version = 1\n"
    "\n[[shared_resource]]\nid = \"n64rom\"\npath = \"/roms/a.z64\"\n"
    "\n[[package]]\nid = \"demo.pkg\"\nversion = \"1.0.0\"\n"
    "\n[[package]]\nid = \"other\"\nversion = \"\"\n"
    "\n[[feature]]\npackage_id = \"demo.pkg\"\nid = \"music\"\nenabled = true\n"
    "\n[feature.values]\nrate = \"5\"\nvolume = \"a\\\"b\\\\c\\n\"\n"
    "\n[[resource]]\npackage_id = \"demo.pkg\"\nfeature_id = \"music\"\nid = \"tracks\"\npath = \"/music\"\n"
    "\n[[feature]]\npackage_id = \"other\"\nid = \"x\"\nenabled = false\n";

TEST_F(ModStateTest, CanonicalFileRoundTripsByteForByte) {
    write_file(dir_ + "/state.toml", kCanonical);
    std::string error;
    ASSERT_TRUE(mod_state_read(runtime_, error)) << error;
    EXPECT_EQ(runtime_.package_states["demo.pkg"].features["music"].values["volume"], "a\"b\\c\n");
    EXPECT_EQ(runtime_.package_states["demo.pkg"].features["music"].explicit_set, 1);
    EXPECT_EQ(runtime_.shared_resources["n64rom"], "/roms/a.z64");
    // A runtime that read no file writes every entry it holds.
    std::remove((dir_ + "/state.toml").c_str());
    // Only the root and the two maps are copied, so the text has to be built from the entries and
    // cannot lean on anything else the read left in runtime_.
    SnesModRuntime fresh;
    fresh.root_path = runtime_.root_path;
    fresh.package_states = runtime_.package_states;
    fresh.shared_resources = runtime_.shared_resources;
    ASSERT_TRUE(mod_state_write(fresh, error)) << error;
    EXPECT_EQ(read_file(dir_ + "/state.toml"), kCanonical);
    EXPECT_EQ(folder_names(dir_), std::vector<std::string>{"state.toml"}) << "no temp file stays";
}

// A write that only adds entries the file lacks keeps every byte of it (its
// byte-order mark, CRLF, comments, literal strings, keys this reader
// ignores) and puts the new entries at its end in its line ends; one that
// changes an entry the file holds writes the whole layout, still in the
// file's line ends and with its byte-order mark; one with nothing to add
// leaves the file as it is.
TEST_F(ModStateTest, AWriteKeepsTheFilesOwnLinesWhereItOnlyAdds) {
    // The blanks in the header, the single-quoted strings, the trailing comment and the speed key
    // all differ from the canonical layout, so a write that rebuilt the text would not match these
    // bytes.
    const std::string file =
        "\xEF\xBB\xBF# mine\r\nformat_version = 1\r\n\r\n[[ package ]]\r\nid = 'p'\r\nversion = '1.0'\r\n"
        "\r\n[[feature]]\r\npackage_id = \"p\"\r\nid = \"x\"   # the x\r\nenabled = true\r\nspeed = 1.5\r\n";
    // add and switch_off choose the change made in memory after the read, and want is the whole
    // file expected afterwards. In the last row the byte-order mark is a literal of its own
    // because a hex escape takes every hex digit after it, and the f of format_version is one.
    struct Row {
        const char *name;
        bool add, switch_off;
        std::string want;
    } rows[] = {
        {"nothing to add", false, false, file},
        {"a package and a feature added", true, false,
         file + "\r\n[[package]]\r\nid = \"q\"\r\nversion = \"2.0\"\r\n"
                "\r\n[[feature]]\r\npackage_id = \"p\"\r\nid = \"y\"\r\nenabled = false\r\n"
                "\r\n[[feature]]\r\npackage_id = \"q\"\r\nid = \"z\"\r\nenabled = true\r\n"},
        {"a feature switched", false, true,
         "\xEF\xBB\xBF"
         "format_version = 1\r\n\r\n[[package]]\r\nid = \"p\"\r\nversion = \"1.0\"\r\n"
         "\r\n[[feature]]\r\npackage_id = \"p\"\r\nid = \"x\"\r\nenabled = false\r\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The write of the row before may have replaced the file, so each row puts the same text
        // back and reads it into a new runtime.
        write_file(dir_ + "/state.toml", file);
        SnesModRuntime runtime;
        runtime.root_path = dir_;
        std::string error;
        ASSERT_TRUE(mod_state_read(runtime, error)) << error;
        if (row.add) {
            // Package p is already in the file, so y adds only a feature table, written with
            // enabled = false for the default state. Package q is new and needs a package table as
            // well, and both packages' new features come after it.
            runtime.package_states["p"].features["y"] = FeatureState{};
            runtime.package_states["q"].version = "2.0";
            runtime.package_states["q"].features["z"] = FeatureState{1, 1, {}, {}};
        }
        // The file says enabled = true for x, so an existing line is now wrong and adding at the
        // end cannot express the change. The comments and the speed key go with the rewrite.
        if (row.switch_off) runtime.package_states["p"].features["x"].enabled = 0;
        ASSERT_TRUE(mod_state_write(runtime, error)) << error;
        EXPECT_EQ(read_file(dir_ + "/state.toml"), row.want);
    }
}

TEST_F(ModStateTest, QuotesEscapesAndReadsThemBack) {
    // Six characters become eleven: the quote, the backslash and the newline take two each, a, b
    // and c stay single, and the two enclosing quotes are added.
    EXPECT_EQ(toml_quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
    // Tab and carriage return are escaped, while # stays as it is because it starts no comment
    // inside a quoted string.
    EXPECT_EQ(toml_quote("\t\r#"), "\"\\t\\r#\"");
    runtime_.package_states["p"].features["f"].values["opt"] = "a\"b\\c\n";
    runtime_.package_states["p"].features["f"].resources["gone"] = "";  // empty paths are not written
    std::string error;
    ASSERT_TRUE(mod_state_write(runtime_, error)) << error;
    std::string text = read_file(dir_ + "/state.toml");
    // The search includes the line end, so the value must fill one physical line; a raw newline in
    // it would break the match.
    EXPECT_NE(text.find("opt = \"a\\\"b\\\\c\\n\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("gone"), std::string::npos);
    SnesModRuntime again;
    again.root_path = dir_;
    ASSERT_TRUE(mod_state_read(again, error));
    EXPECT_EQ(again.package_states["p"].features["f"].values["opt"], "a\"b\\c\n");
}

TEST_F(ModStateTest, LenientReaderIgnoresWhatItDoesNotKnow) {
    // Each odd line is followed by something that must still be read: an unfamiliar format
    // version, a key before any table, a bare number, an unknown table and a line without an
    // equals sign. The last feature shows that reading goes on past them all.
    write_file(dir_ + "/state.toml",
               "format_version = 7\nstray = \"x\"\n"
               "[[feature]]\npackage_id = \"p\"\nid = \"upper\"\nenabled = TRUE\n"
               "[feature.values]\nbare = 5\nquoted = \"5\"\n"
               "[[unknown]]\nnot a key line\n"
               "[[feature]]\npackage_id = \"p\"\nid = \"on\"\nenabled = true  # comment\r\n");
    std::string error;
    ASSERT_TRUE(mod_state_read(runtime_, error));
    ASSERT_EQ(runtime_.package_states.size(), 1u);
    const PackageState &p = runtime_.package_states["p"];
    EXPECT_EQ(p.version, "") << "package states come from the features' package_id lines";
    // explicit_set tells a feature whose enabled line was accepted from one that was merely
    // mentioned. The canonical file's enabled = true gives 1.
    EXPECT_EQ(p.features.at("upper").explicit_set, 0) << "enabled = TRUE is ignored";
    EXPECT_EQ(p.features.at("upper").values.count("bare"), 0u);
    EXPECT_EQ(p.features.at("upper").values.at("quoted"), "5");
    // Neither the comment after the value nor the carriage return at the line's end becomes part
    // of it.
    EXPECT_EQ(p.features.at("on").enabled, 1);
}

// Generated hand-written files: shared resources and package versions
// written in random TOML shapes (basic strings with random escapes, literal
// strings, strings between three quotes, quoted or bare keys, blanks in and
// around the headers, comments after a value, a byte-order mark, CRLF) read
// back as the values written, and the canonical rewrite reads back the same.
// TALVEX_GEN_CASES sets how many files (default 300), TALVEX_GEN_SEED the seed.
TEST_F(ModStateTest, GeneratedTomlShapesReadAsWritten) {
    const char *cases_text = std::getenv("TALVEX_GEN_CASES");
    const char *seed_text = std::getenv("TALVEX_GEN_SEED");
    const int cases = cases_text ? std::atoi(cases_text) : 300;
    const unsigned seed = seed_text ? (unsigned)std::strtoul(seed_text, nullptr, 10) : std::random_device{}();
    // Printed before the first case so that a failing run can be repeated with the same build by
    // setting both variables. All cases draw from one generator, so a case depends on every draw
    // before it.
    std::printf("TALVEX_GEN_SEED=%u TALVEX_GEN_CASES=%d\n", seed, cases);
    std::mt19937 random(seed);
    // Gives 0 to n - 1, so n must be above zero.
    auto pick = [&](int n) { return (int)(random() % (unsigned)n); };
    // Mostly characters that mean something in TOML. Each multi-byte character is a single piece,
    // so joining pieces at random never cuts one in half.
    static const char *const kPieces[] = {"a", "Z", "0", " ", "#", "'", "\"", "\\", "/", "\t", "\n", "=", "[", "]",
                                          ".", "\xC3\xA9", "\xF0\x9F\x98\x80"};
    auto text = [&] {
        std::string out;
        // Zero to seven pieces, so empty ids, paths and versions turn up too.
        for (int n = pick(8); n > 0; n--) out += kPieces[pick(sizeof kPieces / sizeof *kPieces)];
        return out;
    };
    // The value in one of the string forms that can hold it.
    auto quoted = [&](const std::string &value) {
        // Literal strings have no escapes, so a value with an apostrophe, tab or newline falls
        // through to the escaped forms below, even when form is 1 or 2.
        const bool plain = value.find_first_of("'\t\n") == std::string::npos;
        const int form = pick(4);
        if (form == 1 && plain) return "'" + value + "'";
        if (form == 2 && plain) return "'''" + value + "'''";
        std::string body;
        for (char c : value) {
            if (c == '"' || c == '\\') body += std::string("\\") + c;
            else if (c == '\n') body += pick(2) ? "\\n" : "\\u000A";
            else if (c == '\t') body += pick(2) ? "\\t" : "\\U00000009";
            else if (c == '/' && pick(2)) body += "\\u002f";
            else body += c;
        }
        return form == 3 ? "\"\"\"" + body + "\"\"\"" : "\"" + body + "\"";
    };
    auto key = [&](const char *name) {
        const int form = pick(3);
        return form == 0 ? std::string(name) : form == 1 ? "\"" + std::string(name) + "\"" : "'" + std::string(name) + "'";
    };
    auto blanks = [&] { return std::string(pick(3), ' '); };
    auto header = [&](const char *name) {
        std::string part = pick(4) ? std::string(name) : "\"" + std::string(name) + "\"";
        return "[[" + blanks() + part + blanks() + "]]";
    };
    for (int c = 0; c < cases; c++) {
        // Two tables may draw the same id. Assigning into the map keeps the later value, and the
        // reader is held to the same rule.
        std::map<std::string, std::string> shared, versions;
        std::string file = pick(4) ? "" : "\xEF\xBB\xBF";
        const std::string end = pick(3) ? "\n" : "\r\n";
        // About one line in four gets a trailing note, whose unpaired quotes must not be taken for
        // the start of a string. The line end is drawn once per case, so a file never mixes both
        // kinds.
        auto line = [&](const std::string &text) { file += text + (pick(4) ? "" : blanks() + "# note \" '") + end; };
        line("format_version = 1");
        for (int n = pick(4); n > 0; n--) {
            const std::string id = text(), path = text();
            shared[id] = path;
            line(blanks() + header("shared_resource"));
            line(key("id") + blanks() + "=" + blanks() + quoted(id));
            line(key("path") + " = " + quoted(path));
        }
        for (int n = pick(4); n > 0; n--) {
            const std::string id = text(), version = text();
            versions[id] = version;
            line(header("package"));
            line(key("id") + " = " + quoted(id));
            line(key("version") + " = " + quoted(version));
        }
        SCOPED_TRACE("case " + std::to_string(c) + ":\n" + file);
        // runtime_ is shared by all cases and not reset here, so the comparisons also require each
        // read to drop what the previous one loaded.
        mod_state_read_text(runtime_, file);
        EXPECT_EQ(runtime_.shared_resources, shared);
        std::map<std::string, std::string> read_versions;
        for (const auto &[id, state] : runtime_.package_states) read_versions[id] = state.version;
        EXPECT_EQ(read_versions, versions);
        SnesModRuntime again;
        // The ids and paths now pass through the writer's own quoting, and a blank runtime makes
        // sure they come from that text.
        mod_state_read_text(again, mod_state_text(runtime_));
        EXPECT_EQ(again.shared_resources, shared);
        // Stops at the first bad case, whose trace holds the whole file, before later ones bury
        // it.
        if (HasFailure()) break;
    }
}

TEST_F(ModStateTest, ResourceWithoutFeatureJoinsTheFirstFeatureDeclaringIt) {
    ModManifest m;
    m.id = "p";
    m.version = "1";
    m.features.resize(2);
    m.features[0].id = "a";
    m.features[1].id = "b";
    ManifestResource r;
    // The resource belongs to the second feature, so a reader that simply took the package's first
    // feature would fail.
    r.feature = "b";
    r.id = "rom";
    m.resources.push_back(r);
    // The catalog has to be filled before the read, because the [[resource]] tables name no
    // feature and the manifest is what links rom to b.
    runtime_.catalog["p"]["1"] = m;
    mod_state_read_text(runtime_, "[[resource]]\npackage_id = \"p\"\nid = \"rom\"\npath = \"/x\"\n"
                                  "[[resource]]\npackage_id = \"p\"\nid = \"none\"\npath = \"/y\"\n");
    const PackageState &p = runtime_.package_states["p"];
    // Only b appears: a declares nothing that was read, and the resource none, which no feature
    // declares, is dropped without creating an entry.
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features.at("b").resources.at("rom"), "/x");
}

TEST_F(ModStateTest, MissingFileIsEmptyStateAndAFolderCannotBeRead) {
    // A leftover entry shows that reading a missing file clears the state as well as succeeding.
    runtime_.shared_resources["stale"] = "x";
    std::string error;
    EXPECT_TRUE(mod_state_read(runtime_, error));
    EXPECT_TRUE(runtime_.shared_resources.empty());
    // A folder at the path exists but has no text to read, so unlike a missing file it is an
    // error. This holds for root too.
    ASSERT_EQ(mkdir((dir_ + "/state.toml").c_str(), 0755), 0);
    EXPECT_FALSE(mod_state_read(runtime_, error));
    EXPECT_EQ(error, "cannot read mod state");
}

TEST_F(ModStateTest, FailedWritesKeepThePreviousFile) {
    write_file(dir_ + "/state.toml", "old\n");
    runtime_.package_states["p"].version = "1";
    std::string error;
    // The temp file cannot be created: a read-only root for an ordinary
    // user, a file in place of the root for everyone (root ignores
    // permissions).
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
        EXPECT_FALSE(mod_state_write(runtime_, error));
        EXPECT_EQ(error, "cannot write mod state");
        chmod(dir_.c_str(), 0755);
    }
    EXPECT_EQ(read_file(dir_ + "/state.toml"), "old\n");
    SnesModRuntime under_a_file;
    // Here the root is a regular file, so no path below it can be created, whatever the user's
    // permissions.
    under_a_file.root_path = dir_ + "/state.toml";
    EXPECT_FALSE(mod_state_write(under_a_file, error));
    EXPECT_EQ(error, "cannot write mod state");
    EXPECT_EQ(read_file(dir_ + "/state.toml"), "old\n");

    // A folder standing at state.toml cannot be replaced.
    std::remove((dir_ + "/state.toml").c_str());
    ASSERT_EQ(mkdir((dir_ + "/state.toml").c_str(), 0755), 0);
    // The temp file can be created this time and the failure comes at the replacing step. The file
    // inside shows that the folder was not emptied to make way.
    write_file(dir_ + "/state.toml/keep", "x");
    EXPECT_FALSE(mod_state_write(runtime_, error));
    // Tests for a prefix; the text after the colon is left open.
    EXPECT_EQ(error.rfind("cannot publish mod state: ", 0), 0u) << error;
    EXPECT_EQ(read_file(dir_ + "/state.toml/keep"), "x");
}

TEST_F(ModStateTest, AFullDiskLeavesNoTempFile) {
    write_file(dir_ + "/state.toml", "old\n");
    runtime_.package_states["p"].version = "1";
    // A child whose files may not grow past one byte meets what a full disk
    // does to the write.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write call fail with an error that mod_state_write can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1, 1};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        bool ok = mod_state_write(runtime_, error);
        // The child reports through its exit status, since an expectation failing there would not
        // reach the parent. _exit also skips TearDown, which would delete the folder the parent
        // still checks.
        _exit(!ok && error == "cannot finish writing mod state" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(dir_ + "/state.toml"), "old\n");
    EXPECT_EQ(folder_names(dir_), std::vector<std::string>{"state.toml"}) << "the temp file goes at once";
}

TEST_F(ModStateTest, ACrashBeforeTheRenameKeepsTheOldFileAndTheNextStartSweepsTheTemp) {
    write_file(dir_ + "/state.toml", "old\n");
    runtime_.package_states["p"].version = "1";
    std::string error;
    // The kill falls after the temp file is written and before the rename, so both files are on
    // disk and the call's result is never seen.
    EXPECT_TRUE(killed_at_step("atomic write: temp written", [&] { mod_state_write(runtime_, error); }));
    EXPECT_EQ(read_file(dir_ + "/state.toml"), "old\n");
    std::vector<std::string> left = folder_names(dir_);
    // An assertion, because left[1] is read next. The temp name is state.toml with a suffix, so it
    // is expected second.
    ASSERT_EQ(left.size(), 2u);
    ASSERT_EQ(left[1].rfind("state.toml.tmp-", 0), 0u) << left[1];
    date_back(dir_ + "/" + left[1]);
    mod_remove_leftovers(dir_);
    EXPECT_EQ(folder_names(dir_), std::vector<std::string>{"state.toml"});
    // The text "old" is no key line, so the lenient reader skips it and succeeds. Package p
    // existed only in memory, and the read must clear it.
    ASSERT_TRUE(mod_state_read(runtime_, error)) << error;
    EXPECT_TRUE(runtime_.package_states.empty()) << "the old text is what reads back";
}

}  // namespace
