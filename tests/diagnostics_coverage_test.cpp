// Coverage capture: the switch and what decides it, the capture's paths, the
// record tables with their losses, checkpoints and journal rows, a round trip
// of a guest program's capture read back against the tables, and the test
// host capturing a guest program for six seconds end to end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "runtime/core/cpu65816.h"
#include "runtime/core/diagnostics_hooks.h"
#include "runtime/core/interp_diag.h"
#include "runtime/core/runtime.h"
#include "support/spawn.h"
#include "support/temp_work_dir.h"
#include "support/test_files.h"
#include "support/test_console.h"
#include "tests/support/host_run.h"
#include "tests/support/json_lite.h"

namespace {

// Checks the coverage capture from two sides. Most tests call its functions in-process and compare
// return values, stderr text, tables and written JSON, while the last one starts the test host as
// a separate program and reads its output and files. The in-process tests share the process
// environment and the capture's global state, so the fixture clears both around each test, and
// loops over several settings clear them again per row. Settings go in before the first path
// request or recorded site, because that first use fixes the export path and announces it. Exports
// and journals are then read back as JSON and held against the tables or the counts taken while
// running.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A value left over from the shell would change a test's outcome, so the whole list is unset
// before and after each test. LOCALAPPDATA is included because the default export folder is built
// from it.
const char *const kCoverageVariables[] = {"TALVEX_TIER2_CAPTURE", "TALVEX_TIER2",          "TALVEX_TIER2_JOURNAL",
                                          "TALVEX_TIER2_MANIFEST", "TALVEX_COVERAGE_DIR", "TALVEX_TIER2_VERBOSE",
                                          "LOCALAPPDATA"};

// Splits a journal into rows. A newline at the end of the text adds no empty entry, so "a\nb\n"
// gives two lines and the size can be compared directly with a number of rows.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Uses EXPECT because the ASSERT macros return without a value and don't compile in a function
// that returns one. After a parse error the caller goes on with whatever was read, so the failure
// recorded here is the one to look at first. The message shows at most 600 characters of the text.
JsonValue parse(const std::string &text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(json_parse(text, &v, &error)) << error << "\n" << text.substr(0, 600);
    return v;
}

// Each test runs in its own temporary working folder with the coverage
// variables cleared, and leaves the capture reset.
class Coverage : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : kCoverageVariables) unsetenv(name);
        coverage_reset();
        diagnostics_set_runtime_hooks(nullptr); // no title: captures are named "unknown"
    }
    void TearDown() override {
        coverage_reset();
        for (const char *name : kCoverageVariables) unsetenv(name);
        reset_runtime_for_test();
        // SetUp removed the runtime's hooks for the whole process. They go back here so that later
        // tests in the same program don't run without them.
        runtime_install_diagnostics_hooks();
    }
    static void env(std::initializer_list<std::pair<const char *, const char *>> entries) {
        for (auto &e : entries) setenv(e.first, e.second, 1);
    }
    // Capture on from the command line, exports under ./cov, with an identity.
    static void capture_on() {
        setenv("TALVEX_COVERAGE_DIR", "cov", 1);
        // A checkpoint is written only once a ROM hash is known, so tests that read an export need
        // this call as well as the switch.
        coverage_set_rom_sha256("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
        // The arguments are the user flag, the config choice and the launch choice, where -1 means
        // no choice was made. Launch on outranks the other inputs, so the tests that use this
        // don't depend on them.
        coverage_set_options(0, -1, 1);
    }
    // Built before SetUp and destroyed after TearDown, so relative names such as cov, m.json or
    // sum.txt stay inside the temporary folder for the whole test.
    TempWorkDir work_{"talvex_coverage_"};
};

// The rows pin this order: launch, then the capture variables, then the journal variable, then
// config, then the mod request, and off when nothing speaks. An input that is empty or not
// understood passes the decision down. With CAPTURE=maybe, a journal name and config 0, the word
// is rejected, the journal decides, and capture is on despite the config.
TEST_F(Coverage, SwitchTakesTheStrongestInput) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> env;
        // For config and launch, -1 is no choice, 0 is off and 1 is on. A mod can only ask for
        // capture: its 0 is the same as not asking, and the source then reads "default".
        int config, launch, mod;
        bool enabled;
        const char *source;
        bool invalid_message;
    } cases[] = {
        {"nothing", {}, -1, -1, 0, false, "default", false},
        {"mod", {}, -1, -1, 1, true, "mod", false},
        {"config over mod", {}, 0, -1, 1, false, "config", false},
        {"Yes over config", {{"TALVEX_TIER2_CAPTURE", "Yes"}}, 0, -1, 0, true, "environment", false},
        {"TIER2 when CAPTURE empty", {{"TALVEX_TIER2_CAPTURE", ""}, {"TALVEX_TIER2", "on"}}, -1, -1, 0, true,
         "environment", false},
        {"0 over journal", {{"TALVEX_TIER2_CAPTURE", "0"}, {"TALVEX_TIER2_JOURNAL", "j.jsonl"}}, -1, -1, 0, false,
         "environment", false},
        {"maybe leaves it to the journal", {{"TALVEX_TIER2_CAPTURE", "maybe"}, {"TALVEX_TIER2_JOURNAL", "j.jsonl"}},
         0, -1, 0, true, "journal environment", true},
        {"maybe leaves it to config", {{"TALVEX_TIER2_CAPTURE", "maybe"}}, 1, -1, 0, true, "config", true},
        {"8 characters ignored silently", {{"TALVEX_TIER2_CAPTURE", "disabled"}}, 1, -1, 0, true, "config", false},
        {"journal 0 is unset", {{"TALVEX_TIER2_JOURNAL", "0"}}, -1, -1, 0, false, "default", false},
        {"launch off wins", {{"TALVEX_TIER2_CAPTURE", "yes"}, {"TALVEX_TIER2_JOURNAL", "j"}}, 1, 0, 1, false,
         "launch", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows run in one process. Without this, the "Yes" of an earlier row would still be
        // set when a later row expects the default.
        for (const char *name : kCoverageVariables) unsetenv(name);
        coverage_reset();
        for (auto &e : c.env) setenv(e.first, e.second, 1);
        // Capturing starts before the setters because the complaint about a bad word is printed
        // while they decide the switch.
        testing::internal::CaptureStderr();
        coverage_set_mod_request(c.mod);
        coverage_set_options(1, c.config, c.launch);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(coverage_enabled(), c.enabled);
        EXPECT_STREQ(coverage_source_word(), c.source);
        // The user flag is stored separately from the switch: it reads 1 in the rows where capture
        // ends up off too.
        EXPECT_EQ(coverage_user_flag(), 1);
        // Compares presence with the expected flag, so a message that should be absent fails as
        // well. The word "disabled" is one such case: it is ignored without a complaint.
        EXPECT_EQ(has(err, "[coverage] invalid boolean 'maybe'; override ignored\n"), c.invalid_message) << err;
    }
}

// Each row sets variables, asks for the export path and opens the journal beside it. In titles,
// characters that don't suit a file name become underscores one for one: in "My Game: 2" the
// space, the colon and the second space give My_Game__2. The cleaned title names both the folder
// and the start of the file, and is cut to 79 characters in each.
TEST_F(Coverage, CapturePathsAndIdentifiers) {
    const std::string long_title(200, 'x');
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> env;
        std::string title;
        // The middle of a generated name differs from run to run, so only its two ends are
        // compared. A manifest variable gives the whole name, and the suffix is then empty.
        std::string export_prefix; // the export path starts with it
        std::string export_suffix;
        std::string journal;       // "" : the export without .json plus .jsonl
    } cases[] = {
        {"no LOCALAPPDATA", {}, "My Game: 2", "./talvex-coverage/My_Game__2/My_Game__2_", "_s1.json", ""},
        {"LOCALAPPDATA", {{"LOCALAPPDATA", "la"}}, "t", "la/talvex-coverage/t/t_", "_s1.json", ""},
        {"coverage dir, long title", {{"TALVEX_COVERAGE_DIR", "cov"}}, long_title,
         "cov/" + std::string(79, 'x') + "/" + std::string(79, 'x') + "_", "_s1.json", ""},
        {"manifest .json", {{"TALVEX_TIER2_MANIFEST", "m.json"}}, "t", "m.json", "", "m.jsonl"},
        {"manifest without .json", {{"TALVEX_TIER2_MANIFEST", "m.out"}}, "t", "m.out", "", "m.out.jsonl"},
        {"journal variable", {{"TALVEX_TIER2_MANIFEST", "m.json"}, {"TALVEX_TIER2_JOURNAL", "j.log"}}, "t", "m.json",
         "", "j.log"},
    };
    ASSERT_EQ(mkdir("la", 0777), 0); // the folder LOCALAPPDATA names exists
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *name : kCoverageVariables) unsetenv(name);
        coverage_reset();
        for (auto &e : c.env) setenv(e.first, e.second, 1);
        coverage_set_options(0, -1, 1);
        testing::internal::CaptureStderr();
        const std::string path = coverage_export_path(c.title.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // "starts with" test.
        EXPECT_EQ(path.rfind(c.export_prefix, 0), 0u) << path;
        // The length test must come first: the subtraction after it is unsigned and would wrap
        // around for a path shorter than the suffix.
        EXPECT_EQ(path.size() >= c.export_suffix.size() &&
                      path.compare(path.size() - c.export_suffix.size(), std::string::npos, c.export_suffix) == 0,
                  true)
            << path;
        // Compares the whole of stderr, so the announcement must appear exactly once and nothing
        // else may be printed. It comes with the first path request, not with the options set
        // before it.
        EXPECT_EQ(err, "[coverage] enabled (launch); export: " + path + "\n");
        std::string journal = c.journal;
        // Drops the five characters of ".json", so a name ending in _s1.json gives a journal
        // ending in _s1.jsonl.
        if (journal.empty()) journal = path.substr(0, path.size() - 5) + ".jsonl";
        ASSERT_NE(coverage_open_journal(c.title.c_str()), nullptr);
        EXPECT_FALSE(coverage_error_flag());
        coverage_close_journal();
        struct stat st{};
        EXPECT_EQ(stat(journal.c_str(), &st), 0) << journal;
    }

    // A header's title loses control bytes, quotes and backslashes and is cut to 127 bytes.
    coverage_reset();
    coverage_set_options(0, -1, 1);
    setenv("TALVEX_TIER2_MANIFEST", "h.json", 1);
    FILE *f = std::tmpfile();
    coverage_write_header(f, (std::string("a\"b\\c\td") + long_title).c_str(), "discovery");
    // The header leaves its JSON object open after a comma because more members normally follow. A
    // dummy last member closes it so that the parser accepts the text.
    std::fputs("\"end\":1}", f);
    std::rewind(f);
    char buffer[2048] = {};
    ASSERT_GT(std::fread(buffer, 1, sizeof buffer - 1, f), 0u);
    std::fclose(f);
    JsonValue header = parse(buffer);
    EXPECT_EQ(header["schema"].text, "talvex tier2 discovery v2");
    // The quote, the backslash and the tab each become an underscore. The seven characters a_b_c_d
    // and 120 of the 200 x then make up the 127.
    EXPECT_EQ(header["rom_title"].text, ("a_b_c_d" + long_title).substr(0, 127));
    EXPECT_EQ(header["identity"]["module_id"].text, "main");
    EXPECT_EQ(header["identity"]["mapper"].text, "unknown");
    // The build digest is the running executable's SHA-256, whatever its
    // size (a sanitized test program passes 256 MiB).
    char exe[1024];
    // readlink doesn't terminate its result, so one byte is held back for the zero stored after
    // the length check.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    SpawnRequest request;
    request.exe = "/usr/bin/sha256sum";
    request.args = {exe};
    request.out_path = "sum.txt";
    ASSERT_EQ(spawn_and_wait(request).status, 0);
    // sha256sum prints the digest first and the file name after it. The first 64 characters are
    // the 32 bytes of the hash in hex, computed independently of the capture's own code.
    EXPECT_EQ(header["identity"]["build_digest"].text, read_file("sum.txt").substr(0, 64));
}

TEST_F(Coverage, UnwritableFolderIsReportedNeverFatal) {
    // A plain file stands where a parent folder is needed, so blocker/sub cannot be created,
    // whatever rights the test runs with.
    write_file("blocker", "x");
    setenv("TALVEX_COVERAGE_DIR", "blocker/sub", 1);
    coverage_set_options(0, -1, 1);
    testing::internal::CaptureStderr();
    EXPECT_STREQ(coverage_export_path("t"), "");
    EXPECT_EQ(coverage_open_journal("t"), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // Two calls failed but the message is there once: opening the journal after the failed path
    // request doesn't repeat it.
    EXPECT_EQ(err, "[coverage] cannot create capture directory/path\n");
    EXPECT_TRUE(coverage_error_flag());
}

TEST_F(Coverage, CostSamplesShareASlotPerAddressAndMode) {
    capture_on();
    // The mode argument holds M in bit 1 and X in bit 0, so 2 is M1X0 and 3 is M1X1. These first
    // two samples have the same key and add up to 2 instructions and 3 + 4 = 7 cycles.
    coverage_sample_cpu(0x008000, 2, 0, 3);
    coverage_sample_cpu(0x008000, 2, 0, 4);
    coverage_sample_processor(1, 0x008000, 2, 0, 5); // the SA-1: a slot of its own
    coverage_sample_cpu(0x008000, 3, 1, 2);          // another mode: another slot
    // 33 addresses 0x20000 apart start at one slot: the 33rd finds no room.
    for (uint32_t k = 0; k < 33; k++) coverage_sample_cpu(0x000100 + k * 0x20000, 0, 0, 1);
    CoverageCounters counters{};
    coverage_counters(&counters);
    // Of the 33 colliding addresses 32 are stored. The last is counted as dropped and doesn't
    // displace an earlier one.
    EXPECT_EQ(counters.dropped_cost_samples, 1u);

    FILE *f = std::tmpfile();
    // The cost writer produces members for the middle of an object, ending in a comma, so braces
    // and a dummy member are put around them.
    std::fputc('{', f);
    coverage_write_costs(f);
    std::fputs("\"x\":0}", f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    JsonValue v = parse(text);
    EXPECT_EQ(v["dropped_cost_samples"].number(), 1);
    // Three slots belong to 0x008000 (two CPU modes and the SA-1), and 32 to the colliding
    // addresses.
    ASSERT_EQ(v["costs"].items.size(), 3u + 32u);
    int matched = 0;
    for (const JsonValue &c : v["costs"].items) {
        if (c["target_pc24"].text != "0x008000") continue;
        matched++;
        EXPECT_EQ(c["record_kind"].text, "instruction");
        if (c["processor"].text == "sa1") {
            EXPECT_EQ(c["guest_cycles"].number(), 5);
        } else if (c["entry_mx"].text == "M1X0") {
            EXPECT_EQ(c["interpreted_instructions"].number(), 2);
            EXPECT_EQ(c["guest_cycles"].number(), 7);
            EXPECT_EQ(c["emulation"].number(), 0);
        } else {
            EXPECT_EQ(c["entry_mx"].text, "M1X1");
            EXPECT_EQ(c["emulation"].number(), 1);
        }
    }
    // The loop checks only the slots it finds, so without this count a missing one would go
    // unnoticed.
    EXPECT_EQ(matched, 3);
}

// A site's key is its address, its target, the mode and the kind of site. Recording the same key
// again returns the same index and raises its counts; a change in the mode or the kind alone makes
// a new record.
TEST_F(Coverage, SitesAreKeyedJournaledOnceAndCapped) {
    capture_on();
    testing::internal::CaptureStderr();
    const int a = coverage_record_fallback_site(0x008010, 0x009000, 2, COVERAGE_SITE_CALL_GAP, 1);
    EXPECT_EQ(coverage_record_fallback_site(0x008010, 0x009000, 2, COVERAGE_SITE_CALL_GAP, 1), a);
    EXPECT_NE(coverage_record_fallback_site(0x008010, 0x009000, 3, COVERAGE_SITE_CALL_GAP, 1), a);
    EXPECT_NE(coverage_record_fallback_site(0x008010, 0x009000, 2, COVERAGE_SITE_GOTO_GAP, 1), a);
    const int odd = coverage_record_fallback_site(0x008020, 0x009100, 4, 5, -1);
    EXPECT_EQ(coverage_record_fallback_site(0x008020, 0x009100, 4, 5, -1), odd); // journaled once
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "[coverage] enabled (launch); export: cov/unknown/unknown_")) << err;

    const FallbackSite *s = coverage_fallback_site(odd);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pending_hits, 2u);
    EXPECT_EQ(s->sequence, 2u);
    EXPECT_EQ(s->journal_flags, static_cast<uint32_t>(COVERAGE_JOURNALED_PENDING));
    EXPECT_STREQ(s->fallback_reason, "exact_entry_unavailable");
    // Four different keys were recorded and took indices 0 to 3, so 4 is the first index without a
    // record.
    EXPECT_EQ(coverage_fallback_site(4), nullptr);

    // The journal is still open here, and rows held in its buffer would be missing from the file
    // without a flush.
    coverage_flush_journal();
    std::string export_path = coverage_export_path(nullptr);
    std::vector<std::string> rows = lines_of(read_file(export_path.substr(0, export_path.size() - 5) + ".jsonl"));
    // Of the sites recorded so far only the one with -1 as its last argument has a row, and its
    // second hit adds none.
    ASSERT_EQ(rows.size(), 1u);
    JsonValue row = parse(rows[0]);
    EXPECT_EQ(row["schema"].text, "talvex tier2 discovery v2");
    EXPECT_EQ(row["sequence"].number(), 1);
    EXPECT_EQ(row["row"]["site_kind"].text, "indirect_dispatch");
    // The mode argument was 4, beyond the two M and X bits, and it is written out as emulation 1.
    EXPECT_EQ(row["row"]["emulation"].number(), 1);
    EXPECT_EQ(row["row"]["target_pc24"].text, "0x009100");

    // Room for 65,536 records, then every new site is an overflow.
    for (uint32_t i = 0; coverage_record_fallback_site(0x010000 + i, 0x020000, 0, 3, 1) >= 0; i++) {}
    CoverageCounters counters{};
    coverage_counters(&counters);
    // Four sites were there already, so the loop adds 65,532. Its next call gets -1, which ends
    // the loop and is the first overflow; the call below is the second.
    EXPECT_EQ(counters.distinct_sites, 65536);
    EXPECT_EQ(counters.overflowed_tuples, 1u);
    EXPECT_EQ(coverage_record_fallback_site(0x7F0000, 0x020000, 0, 3, 1), -1);
    coverage_counters(&counters);
    EXPECT_EQ(counters.overflowed_tuples, 2u);
    EXPECT_EQ(coverage_record_fallback_site(0x008010, 0x009000, 2, COVERAGE_SITE_CALL_GAP, 1), a) << "known sites still found";
}

TEST_F(Coverage, CheckpointsNeedAnIdentityAndKeepTheLastGoodExport) {
    setenv("TALVEX_COVERAGE_DIR", "cov", 1);
    coverage_set_options(0, -1, 1);
    // The path begins with "cov/t/", and the six characters cut off further down are that folder
    // part, leaving the bare file name to compare with the listing.
    const std::string path = coverage_export_path("t");
    coverage_write_manifest("t");
    EXPECT_FALSE(coverage_has_rom_identity());
    EXPECT_TRUE(folder_names("cov/t").empty()) << "no rom_sha256: no export";

    coverage_set_rom_sha256("ab");
    coverage_write_manifest("t");
    EXPECT_EQ(folder_names("cov/t"), std::vector<std::string>{path.substr(6)});
    JsonValue first = parse(read_file(path));
    EXPECT_TRUE(first["checkpoint_complete"].boolean);
    // The attempt without an identity doesn't use up a number: the first export actually written
    // has sequence 1.
    EXPECT_EQ(first["sequence"].number(), 1);
    EXPECT_EQ(first["identity"]["rom_sha256"].text, "ab");

    // A link planted at the old fixed temp name is never written through.
    const std::string outside = std::string("cov/outside.txt");
    write_file(outside, "keep");
    ASSERT_EQ(symlink("outside.txt", (path + ".tmp").c_str()), 0);
    coverage_write_manifest("t");
    EXPECT_EQ(read_file(outside), "keep");
    EXPECT_EQ(parse(read_file(path))["sequence"].number(), 2);
    // The planted link has .tmp in its own name. With it removed, a match in the loop below can
    // only be something the capture left behind.
    std::remove((path + ".tmp").c_str());
    for (const std::string &name : folder_names("cov/t")) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

    // A folder in the export's place is left alone and the failure told.
    const std::string saved = path + ".saved";
    ASSERT_EQ(std::rename(path.c_str(), saved.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
    testing::internal::CaptureStderr();
    coverage_write_manifest("t");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[coverage] checkpoint failed; previous export retained: " + path + "\n");
    // rmdir works only on an empty folder, so this also shows that the failed checkpoint put
    // nothing inside it.
    ASSERT_EQ(rmdir(path.c_str()), 0);
    ASSERT_EQ(std::rename(saved.c_str(), path.c_str()), 0);

    // A journal that cannot open sets the error flag; each later row only
    // counts, and the export shows the failures plus one for the flag.
    setenv("TALVEX_TIER2_JOURNAL", "no/such/folder/j.jsonl", 1);
    // The new journal name is set before this reset. The path and journal of the earlier part are
    // dropped here and chosen afresh when the next site is recorded.
    coverage_reset();
    capture_on();
    testing::internal::CaptureStderr();
    coverage_record_fallback_site(1, 2, 0, 3, -1);
    coverage_record_fallback_site(3, 4, 0, 3, -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "[coverage] cannot open journal: no/such/folder/j.jsonl\n")) << err;
    EXPECT_TRUE(coverage_error_flag());
    const std::string second_path = coverage_export_path(nullptr);
    coverage_write_manifest(nullptr);
    JsonValue second = parse(read_file(second_path));
    // Two rows could not be written, and the raised error flag adds one.
    EXPECT_EQ(second["journal_write_failures"].number(), 3);
    EXPECT_EQ(second["distinct_sites"].number(), 2);
}

TEST_F(Coverage, ExecutionShareWithoutCyclesIsZero) {
    // An empty hook record supplies no cycle counts. The percentages would then divide zero by
    // zero, and the export must show 0.0000 because NaN is not valid JSON.
    DiagnosticsRuntimeHooks none{};
    diagnostics_set_runtime_hooks(&none);
    FILE *f = std::tmpfile();
    coverage_write_execution_share(f);
    std::rewind(f);
    char buffer[512] = {};
    ASSERT_GT(std::fread(buffer, 1, sizeof buffer - 1, f), 0u);
    std::fclose(f);
    EXPECT_STREQ(buffer, "  \"execution_share\": {\"frame\": 0, \"interp_insns\": 0, \"interp_cycles\": 0, "
                         "\"cpu_cycles\": 0, \"master_cycles\": 0, \"interp_cycle_pct\": 0.0000, "
                         "\"aot_cycle_pct\": 0.0000},\n");
}

// A guest program runs in-process with capture on; its export, read back,
// carries exactly what the tables hold.
TEST_F(Coverage, ExportReadsBackAsTheTables) {
    Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path("diag_coverage")));
    ASSERT_NE(snes, nullptr);
    testing::internal::CaptureStderr();
    capture_on();
    // Read after capture is switched on, so the differences cover only the frames run under
    // capture and can be compared with the cost samples below.
    const uint64_t insns_before = cpu_interp_insns(), cycles_before = cpu_interp_cycles();
    for (int frame = 0; frame < 8; frame++) snes_run_frame(0);
    const uint64_t insns = cpu_interp_insns() - insns_before, cycles = cpu_interp_cycles() - cycles_before;
    const std::string path = coverage_export_path(runtime_game_name());
    coverage_write_manifest(runtime_game_name());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "[coverage] enabled (launch); export: cov/talvextest/talvextest_")) << err;
    EXPECT_EQ(read_file(path + ".tmp"), "");

    JsonValue v = parse(read_file(path));
    EXPECT_EQ(v["schema"].text, "talvex tier2 coverage v2");
    EXPECT_EQ(v["rom_title"].text, "talvextest");
    EXPECT_TRUE(v["checkpoint_complete"].boolean);

    CoverageCounters counters{};
    coverage_counters(&counters);
    const JsonValue &discoveries = v["discoveries"];
    // Must stop the test on a mismatch, because the loop uses table indices to reach into the
    // parsed list. It also relies on the export keeping the table's order.
    ASSERT_EQ(discoveries.items.size(), static_cast<size_t>(counters.distinct_sites));
    bool ram_call = false;
    for (int i = 0; i < counters.distinct_sites; i++) {
        const FallbackSite *s = coverage_fallback_site(i);
        const JsonValue &d = discoveries.items[i];
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%06X", s->site_pc24);
        EXPECT_EQ(d["site_pc24"].text, hex);
        std::snprintf(hex, sizeof hex, "0x%06X", s->target_pc24);
        EXPECT_EQ(d["target_pc24"].text, hex);
        // The parser returns numbers as doubles, so the 64-bit counts are converted for the
        // comparison. Whole numbers up to 2^53 survive that exactly.
        EXPECT_EQ(d["observed_hits"].number(), static_cast<double>(s->observed_hits));
        EXPECT_EQ(d["sequence"].number(), static_cast<double>(s->sequence));
        EXPECT_EQ(d["first_frame"].number(), s->first_frame);
        EXPECT_EQ(d["last_frame"].number(), s->last_frame);
        EXPECT_EQ(d["fallback_reason"].text, "exact_entry_unavailable");
        if (s->target_pc24 == 0x7E2000) {
            ram_call = true;
            EXPECT_EQ(d["site_kind"].text, "call_gap");
            EXPECT_EQ(d["entry_mx"].text, "M1X0");
            EXPECT_GE(s->observed_hits, 7u);
        }
    }
    // The checks for the RAM routine sit inside a condition and would be skipped silently if its
    // site were never recorded.
    EXPECT_TRUE(ram_call);

    int routine_count = 0;
    uint64_t overflow = 0;
    const RamRoutineRecord *routines = interp_ram_routines(&routine_count, &overflow);
    const JsonValue &ram = v["ram_routines"];
    ASSERT_EQ(ram.items.size(), static_cast<size_t>(routine_count));
    ASSERT_GE(routine_count, 1);
    EXPECT_EQ(v["ram_routines_overflow"].number(), static_cast<double>(overflow));
    EXPECT_EQ(ram.items[0]["entry_pc24"].text, "0x7E2000");
    EXPECT_EQ(ram.items[0]["hits"].number(), static_cast<double>(routines[0].hits));
    EXPECT_EQ(ram.items[0]["likely_len"].number(), 512);
    EXPECT_FALSE(ram.items[0]["terminated"].boolean);
    // Two hex digits for each of the 512 bytes.
    EXPECT_EQ(ram.items[0]["bytes"].text.size(), 1024u);
    EXPECT_EQ(ram.items[0]["bytes"].text.rfind("A95A8D31006B", 0), 0u);

    // Every interpreted instruction is one cost sample.
    double sampled = 0, sampled_cycles = 0;
    for (const JsonValue &c : v["costs"].items) {
        EXPECT_EQ(c["processor"].text, "snes_cpu");
        sampled += c["interpreted_instructions"].number();
        sampled_cycles += c["guest_cycles"].number();
    }
    // The sums below can match only if no sample was dropped for lack of room.
    EXPECT_EQ(v["dropped_cost_samples"].number(), 0);
    EXPECT_EQ(sampled, static_cast<double>(insns));
    EXPECT_EQ(sampled_cycles, static_cast<double>(cycles));
    // Rules out a pass where nothing was interpreted and zero equals zero.
    EXPECT_GT(insns, 0u);
}

// The test host with capture switched on from the environment for six
// seconds: one checkpoint at least, valid JSON with every site once in the
// journal; the launch switch and a bad word change the outcome.
TEST(CoverageHost, SixSecondsOfCapture) {
    HostSandbox box;
    box.write("config.ini", "[Sound]\nEnableAudio = 0\n");
    // At about 60 frames a second, 380 frames last a little over six seconds.
    HostRunResult r = box.run({guest_rom("diag_coverage.sfc")},
                              {"TALVEX_TIER2_CAPTURE=Yes", "TALVEX_COVERAGE_DIR=cov", "TALVEX_RUN_FRAMES=380"});
    ASSERT_EQ(r.status, 0) << r.output;
    // The test host attaches this title's own record: captures carry its id.
    const std::string announce = "[coverage] enabled (environment); export: cov/quorvane/quorvane_";
    const size_t at = r.output.find(announce);
    ASSERT_NE(at, std::string::npos) << r.output;
    // Takes the path from the announcement, from "cov/" up to the end of that line. It is relative
    // to the sandbox folder, which is how the reads below use it.
    const size_t from = r.output.find("cov/", at);
    const std::string path = r.output.substr(from, r.output.find('\n', at) - from);
    EXPECT_EQ(path.substr(path.size() - 8), "_s1.json") << path;
    EXPECT_TRUE(has(path, "_p")) << path;

    const std::vector<std::string> files = folder_names(box.dir() + "/cov/quorvane");
    for (const std::string &name : files) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    ASSERT_TRUE(box.exists(path)) << r.output;
    JsonValue v = parse(box.read(path));
    EXPECT_EQ(v["schema"].text, "talvex tier2 coverage v2");
    EXPECT_TRUE(v["checkpoint_complete"].boolean);
    EXPECT_EQ(v["identity"]["rom_sha256"].text.size(), 64u);
    EXPECT_GE(v["discoveries"].items.size(), 2u);

    const std::vector<std::string> rows = lines_of(box.read(path.substr(0, path.size() - 5) + ".jsonl"));
    // Each exported site has exactly one journal row, although the guest reaches its sites
    // repeatedly.
    EXPECT_EQ(rows.size(), v["discoveries"].items.size());
    std::vector<std::string> keys;
    for (const std::string &line : rows) {
        JsonValue row = parse(line);
        EXPECT_EQ(row["schema"].text, "talvex tier2 discovery v2");
        // Both addresses are written at a fixed width, so joining them is unambiguous. The mode
        // and kind are left out: two rows that differ only in those would count as a repeat here.
        std::string key = row["row"]["site_pc24"].text + row["row"]["target_pc24"].text;
        EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 0) << key;
        keys.push_back(key);
    }

    struct Case {
        std::vector<std::string> args, env;
        // Null means the row expects no particular message. In both rows capture must stay off:
        // the launch option beats the variable, and the rejected word leaves the decision to a
        // config that doesn't mention capture.
        const char *expected;
    } cases[] = {
        {{"--coverage-capture=off"}, {"TALVEX_TIER2_CAPTURE=Yes"}, nullptr},
        {{}, {"TALVEX_TIER2_CAPTURE=maybe"}, "[coverage] invalid boolean 'maybe'; override ignored\n"},
    };
    for (const Case &c : cases) {
        HostSandbox quiet;
        quiet.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
        std::vector<std::string> args = c.args;
        args.push_back(guest_rom("diag_coverage.sfc"));
        std::vector<std::string> env = c.env;
        env.push_back("TALVEX_COVERAGE_DIR=cov");
        env.push_back("TALVEX_RUN_FRAMES=30");
        HostRunResult q = quiet.run(args, env);
        EXPECT_EQ(q.status, 0) << q.output;
        EXPECT_FALSE(has(q.output, "[coverage] enabled")) << q.output;
        if (c.expected) {
            EXPECT_TRUE(has(q.output, c.expected)) << q.output;
        }
        // The folder is named in the environment, yet it must not appear: a switched-off capture
        // creates nothing on disk.
        EXPECT_FALSE(quiet.exists("cov")) << "capture off: no folders";
    }
}

}  // namespace
