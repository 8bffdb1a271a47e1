// Manifest reader: line and value forms with their line-numbered messages,
// the validation steps in order, and the shared identifier, digest and
// option value rules.
#include <gtest/gtest.h>

#include "mods/mod_manifest.h"
#include "mods/mod_resolve.h"
#include "support/test_files.h"

namespace {

// Lower-case hex of the right length; the rules test below also uses it as the accepted digest.
const std::string kDigest(64, 'a');

// A valid manifest; tests append lines or sections to it.
std::string base(const std::string &extra = "") {
    return "format_version = 1\nid = \"demo.pkg\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
           "[[target]]\ngame_id = \"quorvane-usa\"\nrom_sha256 = \"" +
           kDigest + "\"\n[[feature]]\nid = \"speed\"\nname = \"Speed\"\n" + extra;
}

// The error is compared whole, including its line number, so rewording a message in the parser
// means changing the matching row.
struct Case {
    const char *what;
    std::string text;
    std::string error;  // empty: parses
};

TEST(ModManifest, LinesValuesAndValidationGiveTheirMessages) {
    // The substr offsets cut whole lines off base(): 19 is the length of "format_version = 1" with
    // its newline, and 35 adds the 16 bytes of the id line. Several rows sit one past a value
    // accepted elsewhere in this file: a 97-character id against 96, boot_entry 0x1000000 against
    // 0xFFFFFF, selector_wram 0x20000 against 0x1FFFF, and min one above INT64_MAX.
    const Case cases[] = {
        {"the base manifest", base(), ""},
        {"format_version 2 on line 1", "format_version = 2\n" + base().substr(19),
         "invalid or unsupported manifest field 'format_version' on line 1"},
        {"no format_version", base().substr(19), "manifest is missing required package fields"},
        {"single-bracket header", "format_version = 1\n\n[package]\n", "invalid manifest line 3"},
        {"unknown section", base("[[widget]]\n"), "unsupported manifest section [[widget]]"},
        {"spaces inside the brackets", base("[[ feature ]]\nid = \"two\"\nname = \"Two\"\n"), ""},
        {"bare id", "format_version = 1\nid = demo\n", "invalid or unsupported manifest field 'id' on line 2"},
        {"id starting with a dot", "format_version = 1\nid = \".demo\"\n" + base().substr(35),
         "manifest is missing required package fields"},
        {"97-character id", "format_version = 1\nid = \"" + std::string(97, 'x') + "\"\n" + base().substr(35),
         "manifest is missing required package fields"},
        {"key its section does not list", base("colour = \"red\"\n"),
         "invalid or unsupported manifest field 'colour' on line 11"},
        {"'#' inside a string and after an escaped quote",
         base("description = \"a # b \\\" # c\" # comment\n"), ""},
        {"upper-case rom_sha256",
         "format_version = 1\nid = \"d\"\nversion = \"1\"\nname = \"D\"\n[[target]]\ngame_id = \"g\"\n"
         "rom_sha256 = \"" + std::string(64, 'A') + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n",
         "manifest has an invalid target"},
        {"duplicate feature", base("[[feature]]\nid = \"speed\"\nname = \"Again\"\n"),
         "manifest has an invalid or duplicate feature"},
        {"plugin before its feature", base("[[plugin]]\nfeature = \"later\"\nid = \"p\"\n[[feature]]\nid = \"later\"\nname = \"L\"\n"),
         "plugin has an invalid feature or id"},
        {"plugin at the end of the file", base("[[plugin]]\nfeature = \"speed\"\nid = \"p.1\"\n"), ""},
        {"option.choice before option", base("[[option.choice]]\n"), "option.choice appears before option"},
        {"integer option without default",
         base("[[option]]\nfeature = \"speed\"\nid = \"rate\"\nlabel = \"Speed\"\ntype = \"integer\"\nmax = 10\n"),
         "Speed is outside its allowed range"},
        {"choice option without default",
         base("[[option]]\nfeature = \"speed\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
              "[[option.choice]]\nvalue = \"fast\"\nlabel = \"Fast\"\n"),
         "Mode has an unknown choice"},
        {"option of an unknown feature", base("[[option]]\nfeature = \"none\"\nid = \"o\"\nlabel = \"O\"\n"),
         "manifest has an invalid option"},
        {"unknown option type", base("[[option]]\ntype = \"float\"\n"),
         "invalid or unsupported manifest field 'type' on line 12"},
        {"empty requires", base("requires = \"\"\n"), "invalid or unsupported manifest field 'requires' on line 11"},
        {"requires with a trailing comma", base("requires = \"a/b,\"\n"),
         "invalid or unsupported manifest field 'requires' on line 11"},
        {"requires with two slashes", base("requires = \"a/b/c\"\n"),
         "invalid or unsupported manifest field 'requires' on line 11"},
        {"size 0", base("[[resource]]\nsize = 0\n"), "invalid or unsupported manifest field 'size' on line 12"},
        {"two external_rom entries with one id",
         base("[[external_rom]]\nfeature = \"speed\"\nid = \"rom\"\nlabel = \"R\"\n[[external_rom]]\nfeature = "
              "\"speed\"\nid = \"rom\"\nlabel = \"R\"\n"),
         "manifest has an invalid resource"},
        {"shared key with a slash", base("[[resource]]\nfeature = \"speed\"\nid = \"r\"\nlabel = \"R\"\nshared_key = \"a/b\"\n"),
         "manifest has an invalid shared resource key or sha256"},
        {"short sha1", base("[[resource]]\nfeature = \"speed\"\nid = \"r\"\nlabel = \"R\"\nnormalized_sha1 = \"abc\"\n"),
         "manifest has an invalid resource sha1"},
        {"nine boot pokes",
         base("[[variant]]\nboot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9\"\n"),
         "invalid or unsupported manifest field 'boot_pokes' on line 12"},
        {"boot_entry 0x1000000", base("[[variant]]\nboot_entry = 0x1000000\n"),
         "invalid or unsupported manifest field 'boot_entry' on line 12"},
        {"selector_wram 0x20000", base("[[variant]]\nselector_wram = \"0x20000=1\"\n"),
         "invalid or unsupported manifest field 'selector_wram' on line 12"},
        {"variant without module", base("[[variant]]\nfeature = \"speed\"\nid = \"v\"\n"),
         "manifest has an invalid or duplicate variant"},
        {"variant naming a missing source_rom",
         base("[[variant]]\nfeature = \"speed\"\nid = \"v\"\nmodule = \"m\"\nsource_rom = \"nope\"\n"),
         "variant 'v' names a source_rom that is not an external_rom of its feature"},
        {"patch climbing out", base("[[patch]]\nfeature = \"speed\"\nid = \"p\"\nfile = \"../x.bps\"\n"),
         "manifest has an invalid patch"},
        {"bad escape", base("description = \"a\\qb\"\n"),
         "invalid or unsupported manifest field 'description' on line 11"},
        {"backslash before the closing quote", base("description = \"a\\\"\n"),
         "invalid or unsupported manifest field 'description' on line 11"},
        {"integer overflow", base("[[option]]\nmin = 9223372036854775808\n"),
         "invalid or unsupported manifest field 'min' on line 12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new manifest for each case keeps records of an earlier parse, such as the feature
        // "speed", from turning up as duplicates.
        ModManifest m;
        std::string error;
        bool ok = mod_manifest_parse_text(c.text, m, &error);
        // An empty expected error stands for success, so the return value and the message are
        // checked against each other: success must leave the message empty, and failure must set
        // it.
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(error, c.error);
    }
}

TEST(ModManifest, FillsEveryRecordAndItsDefaults) {
    // The requires line comes before any new section header, so it lands in the feature that
    // base() leaves open. The sections after it leave out optional keys on purpose, which lets the
    // checks below see the defaults.
    std::string text = base(
        "requires = \"other/one, other/two\"\n"
        "[[plugin]]\nfeature = \"speed\"\nid = \"turbo\"\n"
        "[[option]]\nfeature = \"speed\"\nid = \"rate\"\nlabel = \"Rate\"\ntype = \"integer\"\ndefault = 5\nmax = 10\nstep = 5\n"
        "[[external_rom]]\nfeature = \"speed\"\nid = \"rom\"\nlabel = \"ROM\"\n"
        "[[resource]]\nfeature = \"speed\"\nid = \"music\"\nlabel = \"Music\"\nformat = \"folder\"\nrequired = false\n"
        "[[resource]]\nfeature = \"speed\"\nid = \"n64\"\nlabel = \"N64\"\nformat = \"n64\"\nsize = 8\n"
        "[[variant]]\nfeature = \"speed\"\nid = \"fast\"\nmodule = \"fast_mod\"\nsource_rom = \"music\"\n"
        "boot_pokes = \"0x7E0010=0x01, 0xFFFFFF=255,\"\nboot_entry = \"0xFFFFFF\"\nselector_wram = \"0x1FFFF=7\"\n");
    ModManifest m;
    std::string error;
    // ASSERT is needed here and on the sizes below, since the lines after them index into the
    // vectors.
    ASSERT_TRUE(mod_manifest_parse_text(text, m, &error)) << error;
    ASSERT_EQ(m.features.size(), 1u);
    EXPECT_EQ(m.features[0].group, "General");
    // The list is split at the comma and the space after it is dropped.
    EXPECT_EQ(m.features[0].requires_refs, (std::vector<std::string>{"other/one", "other/two"}));
    EXPECT_EQ(m.features[0].plugins, (std::vector<std::string>{"turbo"}));
    ASSERT_EQ(m.options.size(), 1u);
    // The default is kept as text even for an integer option. 5 is accepted because it lies
    // between 0 and 10 and on the step of 5.
    EXPECT_EQ(m.options[0].default_value, "5");
    // [[external_rom]] and [[resource]] sections share one list in file order: rom, music, n64.
    ASSERT_EQ(m.resources.size(), 3u);
    // The external ROM gave neither patterns nor a description, so both are filled with general
    // values.
    EXPECT_EQ(m.resources[0].file_patterns, "*");
    EXPECT_EQ(m.resources[0].file_description, "Owner resource");
    EXPECT_EQ(m.resources[1].file_patterns, "") << "folder resources keep empty patterns";
    EXPECT_FALSE(m.resources[1].required);
    // For the n64 format the defaults come from the format instead of the general "*".
    EXPECT_EQ(m.resources[2].file_patterns, "*.z64,*.v64,*.n64");
    EXPECT_EQ(m.resources[2].file_description, "Nintendo 64 ROM");
    EXPECT_EQ(m.resources[2].size, 8);
    ASSERT_EQ(m.variants.size(), 1u);
    const ManifestVariant &v = m.variants[0];
    // The variant gives neither a display name nor a save namespace, and both fall back to its id.
    EXPECT_EQ(v.display_name, "fast");
    EXPECT_EQ(v.save_namespace, "fast");
    // Two pokes, not three: the trailing comma in boot_pokes adds no empty entry. The requires
    // list is stricter and refuses a trailing comma, as the table above shows.
    ASSERT_EQ(v.boot_pokes.size(), 2u);
    // Addresses and values may be hexadecimal or decimal: the first poke is written 0x7E0010=0x01,
    // the second 0xFFFFFF=255, with 255 the largest value a byte holds.
    EXPECT_EQ(v.boot_pokes[0].address, 0x7E0010u);
    EXPECT_EQ(v.boot_pokes[1].value, 255);
    // The highest address accepted; the table refuses the next one, 0x1000000. Here it is written
    // as a quoted string.
    EXPECT_EQ(v.boot_entry, 0xFFFFFFu);
    // A separate flag records that a selector was given, so address 0 and value 0 need no special
    // meaning.
    EXPECT_TRUE(v.has_selector_wram);
    EXPECT_EQ(v.selector_wram_addr, 0x1FFFFu);
    EXPECT_EQ(v.selector_wram_value, 7);
}

TEST(ModManifest, PatchSectionsPrintTheDeprecationNoteAndParse) {
    std::string text = base("[[patch]]\nfeature = \"speed\"\nid = \"hack\"\nfile = \"patches/hack.bps\"\n");
    ModManifest m;
    std::string error;
    // Capture has to start before the parse, because the note goes to stderr and not into the
    // error string.
    testing::internal::CaptureStderr();
    bool ok = mod_manifest_parse_text(text, m, &error);
    // Fetching the text also ends the capture, so it comes before the checks.
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << error;
    // Compared whole, so the note must appear once and nothing else may be printed with it. The
    // package id in it comes from the manifest.
    EXPECT_EQ(printed,
              "talvex: package 'demo.pkg': [[patch]] patched-ROM recompilation is deprecated; reimplement ROM-hack "
              "behavior as stock-ROM mods. Legacy manifest accepted for compatibility.\n");
}

TEST(ModManifest, ReadsFilesAndNamesAMissingOne) {
    std::string dir = make_temp_dir("manifest");
    write_file(dir + "/manifest.toml", base());
    ModManifest m;
    std::string error;
    EXPECT_TRUE(mod_manifest_parse(dir + "/manifest.toml", m, &error)) << error;
    EXPECT_EQ(m.id, "demo.pkg");
    // A separate object, so the failed read does not work on the manifest filled above. The error
    // string is reused and must now hold the new message.
    ModManifest missing;
    EXPECT_FALSE(mod_manifest_parse(dir + "/none.toml", missing, &error));
    EXPECT_EQ(error, "cannot open manifest: " + dir + "/none.toml");
    // There is no fixture to clean up here. The checks above are all EXPECT, so a failed one does
    // not skip this line.
    remove_tree(dir);
}

TEST(ModRules, IdentifiersDigestsAndOptionValues) {
    EXPECT_TRUE(mod_id_is_valid("a.b_c-9"));
    EXPECT_TRUE(mod_id_is_valid(std::string(96, 'x')));
    // The last entry is built with an explicit length of 3; as a plain literal it would end at the
    // zero byte and become "a", a valid id.
    for (std::string bad : std::vector<std::string>{"", ".a", "a.", "a/b", std::string(97, 'x'), std::string("a\0b", 3)})
        EXPECT_FALSE(mod_id_is_valid(bad)) << bad;
    EXPECT_TRUE(sha256_text_is_valid(kDigest));
    EXPECT_FALSE(sha256_text_is_valid(std::string(63, 'a')));
    EXPECT_FALSE(sha256_text_is_valid(std::string(64, 'A')));

    // The minimum is left at its default of 0, so with a step of 5 and a maximum of 10 the
    // accepted values are 0, 5 and 10.
    ManifestOption integer;
    integer.label = "Rate";
    integer.type = OPTION_INTEGER;
    integer.max = 10;
    integer.step = 5;
    // The type is left alone, so this option also shows that boolean is the default type.
    ManifestOption boolean;
    boolean.label = "Flag";
    ManifestOption choice;
    choice.label = "Mode";
    choice.type = OPTION_CHOICE;
    choice.choices = {{"fast", "Fast"}};
    // The rows separate the reasons for refusal: 3 is in range but off the step, while 15 is on
    // the step but above the maximum. Spaces around an integer are ignored. "Fast" is refused for
    // the choice option because values are compared with case, and against the value, not the
    // label.
    struct ValueCase {
        const ManifestOption *option;
        const char *value;
        const char *message;  // null: accepted
    } cases[] = {
        {&integer, "0", nullptr},   {&integer, "5", nullptr},  {&integer, " 10 ", nullptr},
        {&integer, "3", "Rate is outside its allowed range"},  {&integer, "15", "Rate is outside its allowed range"},
        {&integer, "x", "Rate is outside its allowed range"},  {&boolean, "true", nullptr},
        {&boolean, "True", "Flag must be true or false"},      {&boolean, "1", "Flag must be true or false"},
        {&choice, "fast", nullptr}, {&choice, "Fast", "Mode has an unknown choice"},
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(std::string(c.option->label) + " = " + c.value);
        std::string message;
        EXPECT_EQ(mod_option_value_check(*c.option, c.value, &message), c.message == nullptr);
        // An accepted value must leave the message empty.
        EXPECT_EQ(message, c.message ? c.message : "");
    }
    // The distance from min to max is 2^64 - 1, which does not fit a signed 64-bit integer, so a
    // plain signed subtraction in the range or step check would overflow. The value is on the step
    // because 2^64 - 1 = 3 * 6148914691236517205. The null message pointer shows that the text is
    // optional.
    integer.min = INT64_MIN;
    integer.max = INT64_MAX;
    integer.step = 3;
    EXPECT_TRUE(mod_option_value_check(integer, "9223372036854775807", nullptr)) << "2^64 - 1 steps from min";
}

}  // namespace
