// Package archives: the central directory reader's limits and messages, the
// entry path rule, extraction into a folder (and never outside it), and the
// DEFLATE decoder against zlib's encoder and hand-made broken streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "mods/inflate.h"
#include "mods/zip_archive.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace {

// Builds archives in memory with zip_build, damages some of them, and checks the exact message or
// result that comes back. read_error and the fixture's extract both fold a bool and an error
// string into one string, "ok" or the message, so a table row needs a single comparison. Reading
// comes before extraction, because the entries filled in by zip_read_central_directory are what
// zip_extract_entries works from. The DEFLATE tests call inflate_raw directly, first with streams
// from deflate_raw_reference, then with streams assembled in BitWriter, and the last test covers
// the Huffman table builder.
std::string read_error(const std::vector<uint8_t> &archive) {
    std::vector<ZipEntry> entries;
    std::string error;
    return zip_read_central_directory(archive, entries, error) ? "ok" : error;
}

// Low byte first, the order ZIP fields use: 4097 (0x1001) becomes 01 10. Bits above the sixteenth
// are dropped, and at + 1 must lie inside the vector.
void set16(std::vector<uint8_t> &a, size_t at, uint32_t v) {
    a[at] = static_cast<uint8_t>(v);
    a[at + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(ZipArchive, DirectoryReaderLimitsAndMessages) {
    // An end record is 22 bytes plus its comment, whose length is a 16-bit field, so the earliest
    // it can start is 22 + 65,535 = 65,557 bytes before the end.
    std::vector<uint8_t> comment_max = zip_build({{"a.txt", "x"}}, std::string(65535, 'c'));
    std::vector<uint8_t> too_far = comment_max;
    too_far.push_back(0);  // the end record now starts 65,558 bytes before the end
    std::vector<uint8_t> many = zip_build({});
    // Twelve bytes from the end is offset 10 of the 22-byte end record, the total entry count.
    set16(many, many.size() - 12, 4097);
    std::vector<uint8_t> truncated_name = zip_build({{"name.txt", "x"}});
    // Steps back over the end record (22), the fixed part of the only directory header (46) and
    // its name (8); offset 28 from there is the name length.
    set16(truncated_name, truncated_name.size() - 22 - 46 - 8 + 28, 60000);
    std::vector<uint8_t> bad_offset = zip_build({{"a", "x"}});
    // Six bytes from the end is the low half of the directory offset, so the directory now claims
    // to start at 65,535, far beyond this tiny archive.
    set16(bad_offset, bad_offset.size() - 6, 0xFFFF);
    std::vector<uint8_t> cut = zip_build({{"a", "x"}, {"b", "y"}});
    cut.erase(cut.begin() + 40, cut.begin() + 80);  // the end record now points at the wrong bytes

    // In the size row 0x8000000 + 0x8000001 is 268,435,457, one byte over 256 MiB, although both
    // payloads are a single byte: the limit counts declared sizes. Backslashes are already slashes
    // in the message, so \x is reported as /x.
    struct Case {
        const char *what;
        std::vector<uint8_t> archive;
        // A std::string, not a C string, because the NUL row expects bytes after the zero to be
        // part of the message.
        std::string expected;
    } cases[] = {
        {"21 bytes", std::vector<uint8_t>(21, 0), "not a ZIP archive"},
        {"no end record", std::vector<uint8_t>(5000, 0), "ZIP end record is missing"},
        {"comment of 65,535 bytes", comment_max, "ok"},
        {"end record 65,558 bytes before the end", too_far, "ZIP end record is missing"},
        {"no entries", zip_build({}), "ok"},
        {"4097 entries", many, "ZIP central directory is invalid"},
        {"directory beyond the archive", bad_offset, "ZIP central directory is invalid"},
        {"name running past the end", truncated_name, "ZIP entry name is truncated"},
        {"bytes cut from the middle", cut, "ZIP central directory is invalid"},
        {"parent climb", zip_build({{"../evil.txt", "x"}}), "unsafe ZIP path: ../evil.txt"},
        {"absolute", zip_build({{"/etc/x", "x"}}), "unsafe ZIP path: /etc/x"},
        {"backslash absolute", zip_build({{"\\x", "x"}}), "unsafe ZIP path: /x"},
        {"drive letter", zip_build({{"C:x", "x"}}), "unsafe ZIP path: C:x"},
        {"NUL in the name", zip_build({{std::string("a\0b", 3), "x"}}), "unsafe ZIP path: " + std::string("a\0b", 3)},
        {"bzip2", zip_build({{"a", "x", 12}}), "ZIP compression method is not supported"},
        {"encrypted", zip_build({{"a", "x", 0, 6, 1}}), "encrypted ZIP entries are not supported"},
        {"data descriptor flag", zip_build({{"a", "x", 8, 6, 8}}), "ok"},
        {"declared sizes over 256 MiB",
         zip_build({{"a", "x", 0, 6, 0, {}, 0x8000000u, 1}, {"b", "x", 0, 6, 0, {}, 0x8000001u, 1}}),
         "expanded archive exceeds the size limit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_error(c.archive), c.expected);
    }
}

TEST(ZipArchive, PathRule) {
    // ".." may cancel an earlier folder but not climb above the start: a/../b stays inside,
    // a/../../x goes one level too high. The last part must be a real name, so a/. and a/b/..
    // fail. A colon is refused after a letter but not after a digit, and 512 bytes is the longest
    // name.
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"a.txt", true},        {"a/./b", true},   {"a/../b", true},  {"a//b", true},
        {"../x", false},        {"a/../../x", false}, {"a/b/..", false}, {"a/.", false},
        {".", false},           {"", false},       {"/a", false},     {"\\a", false},
        {"c:/a", false},        {"Z:", false},     {"1:/a", true},    {std::string(512, 'n'), true},
        {std::string(513, 'n'), false}, {std::string("a\0", 2), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zip_path_is_safe(c.name), c.safe);
    }
}

class ZipExtractTest : public testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir("zipx"); }
    void TearDown() override { remove_tree(dir_); }
    // Returns the message of whichever stage fails first. The out folder is kept between calls
    // within a test, so later calls see what earlier ones wrote.
    std::string extract(const std::vector<uint8_t> &archive) {
        std::vector<ZipEntry> entries;
        std::string error;
        if (!zip_read_central_directory(archive, entries, error)) return error;
        return zip_extract_entries(archive, entries, dir_ + "/out", error) ? "ok" : error;
    }
    std::string dir_;
};

TEST_F(ZipExtractTest, WritesEveryEntryBelowTheTarget) {
    std::string big(300000, 'z');
    // i % 23 gives letters 'a' to 'w', so every seventh byte differs from the 'z' filler and
    // misplaced output shows up in the comparison.
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 23);
    ASSERT_EQ(extract(zip_build({{"dir/", ""},
                                 {"dir\\sub\\file.txt", "hello", 8},
                                 {"stored.bin", "raw", 0},
                                 {"empty", "", 8},
                                 {"a/../b.txt", "folded", 0},
                                 {"big.txt", big, 8, 9}})),
              "ok");
    EXPECT_EQ(read_file(dir_ + "/out/dir/sub/file.txt"), "hello");
    EXPECT_EQ(read_file(dir_ + "/out/stored.bin"), "raw");
    // With no bytes to compare, the file's existence is the thing to check.
    EXPECT_TRUE(path_exists(dir_ + "/out/empty"));
    EXPECT_EQ(read_file(dir_ + "/out/b.txt"), "folded");
    EXPECT_EQ(read_file(dir_ + "/out/big.txt"), big);
    std::filesystem::perms p = std::filesystem::status(dir_ + "/out/stored.bin").permissions();
    EXPECT_EQ(p & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    size_t outside = 0;
    // Adds one for each name beside "out" in the temporary folder, where an entry climbing one
    // level would land.
    for (auto &e : std::filesystem::directory_iterator(dir_)) outside += e.path().filename() != "out";
    EXPECT_EQ(outside, 0u);
}

TEST_F(ZipExtractTest, BrokenEntriesFailWithTheirMessages) {
    std::string data(5000, 'q');
    for (size_t i = 0; i < data.size(); i += 3) data[i] = static_cast<char>(i);
    struct Case {
        const char *what;
        // The trailing initialisers override what the archive declares: CRC, expanded size,
        // compressed size, local header offset. The payload row sets both sizes to 900,000 so that
        // the stored-size comparison passes and the range check has to refuse it.
        ZipWriterEntry entry;
        std::string expected;
    } cases[] = {
        {"wrong CRC", {"c.txt", data, 8, 6, 0, 0x12345678u}, "ZIP entry checksum failed: c.txt"},
        {"stream longer than declared", {"l.txt", data, 8, 6, 0, {}, 4999u}, "cannot inflate ZIP entry: l.txt"},
        {"stream shorter than declared", {"s.txt", data, 8, 6, 0, {}, 5001u}, "cannot inflate ZIP entry: s.txt"},
        {"stored sizes differ", {"st", data, 0, 6, 0, {}, 4000u}, "stored ZIP entry has inconsistent size"},
        {"payload beyond the archive", {"p", data, 0, 6, 0, {}, 900000u, 900000u}, "ZIP entry payload is invalid"},
        {"local header elsewhere", {"h", data, 0, 6, 0, {}, {}, {}, 3u}, "ZIP local entry is invalid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(extract(zip_build({c.entry})), c.expected);
    }
    // A file where a folder is needed, and a folder where a file is.
    EXPECT_EQ(extract(zip_build({{"x", "1"}, {"x/y", "2"}})).rfind("cannot create archive parent directory: ", 0), 0u);
    remove_tree(dir_ + "/out");
    EXPECT_EQ(extract(zip_build({{"d/", ""}, {"d", "2"}})), "cannot extract archive entry: d");
}

TEST_F(ZipExtractTest, TruncatedArchivesNeverCrash) {
    std::vector<uint8_t> whole = zip_build({{"one.txt", std::string(2000, 'a'), 8}, {"two.txt", "bb", 0}});
    // keep stays below whole.size(), so even the longest prefix lacks at least the last byte of
    // the end record.
    for (size_t keep = 0; keep < whole.size(); keep += 3) {
        std::vector<uint8_t> part(whole.begin(), whole.begin() + keep);
        EXPECT_NE(extract(part), "ok") << keep;
    }
}

std::vector<uint8_t> sample(const char *kind, size_t size) {
    std::vector<uint8_t> out(size);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (size_t i = 0; i < size; i++) {
        // Only the first letter of kind matters. For 'l' the value steps every 5,000 bytes and
        // returns to 0 at index 20,000; the text literal has exactly 20 characters, matching the
        // modulus.
        if (kind[0] == 'r') out[i] = static_cast<uint8_t>(rng());
        else if (kind[0] == 'l') out[i] = static_cast<uint8_t>((i / 5000) & 3);      // long runs
        else out[i] = static_cast<uint8_t>("the quick brown fox "[rng() % 20]);   // text-like
    }
    return out;
}

TEST(Inflate, EqualsZlibAtLevelsZeroOneAndNine) {
    for (const char *kind : {"random", "long runs", "text"}) {
        for (int level : {0, 1, 9}) {
            SCOPED_TRACE(std::string(kind) + " level " + std::to_string(level));
            // 700,000 bytes cannot fit in one stored block, which holds at most 65,535, so level 0
            // has to cross block boundaries.
            std::vector<uint8_t> data = sample(kind, 700000);
            std::vector<uint8_t> stream = deflate_raw_reference(data.data(), data.size(), level);
            std::vector<uint8_t> out;
            ASSERT_TRUE(inflate_raw(stream.data(), stream.size(), data.size(), out));
            EXPECT_EQ(out, data);
            // out is compared before this point because the failing calls are handed the same
            // vector.
            EXPECT_FALSE(inflate_raw(stream.data(), stream.size() - 1, data.size(), out)) << "cut short";
            EXPECT_FALSE(inflate_raw(stream.data(), stream.size(), data.size() - 1, out)) << "one byte too many";
        }
    }
}

// Least significant bit first, as DEFLATE packs its header fields; codes go
// in with put_code, most significant bit first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Total bits written; a multiple of 8 means the last byte is full or none exists yet, so put
    // must append one before it can set a bit.
    int used = 0;
    void put(uint32_t value, int n) {
        for (int i = 0; i < n; i++) {
            if (used % 8 == 0) bytes.push_back(0);
            bytes.back() |= ((value >> i) & 1) << (used % 8);
            used++;
        }
    }
    // Sends single bits from the top down, so put's own low-bit-first order does not reverse the
    // code.
    void put_code(uint32_t code, int n) {
        for (int i = n - 1; i >= 0; i--) put((code >> i) & 1, 1);
    }
};

TEST(Inflate, HandMadeStreams) {
    std::vector<uint8_t> out;
    // Fixed codes: 'A', then length 3 at distance 1, then end of block.
    BitWriter ok;
    // Final-block flag, then type 1. Literals up to 143 use the 8-bit code 0x30 + value, 7-bit
    // code 1 is length 3, distance code 0 is distance 1, and 7-bit code 0 ends the block: 1 + 3 =
    // 4 bytes out.
    ok.put(1, 1), ok.put(1, 2), ok.put_code(0x30 + 'A', 8), ok.put_code(1, 7), ok.put_code(0, 5), ok.put_code(0, 7);
    ASSERT_TRUE(inflate_raw(ok.bytes.data(), ok.bytes.size(), 4, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "AAAA");

    BitWriter before_start;  // a match with nothing output yet
    // The expected size of 3 equals the match length, so the size cannot be the reason for
    // refusal.
    before_start.put(1, 1), before_start.put(1, 2), before_start.put_code(1, 7), before_start.put_code(0, 5);
    before_start.put_code(0, 7);
    EXPECT_FALSE(inflate_raw(before_start.bytes.data(), before_start.bytes.size(), 3, out));

    BitWriter reserved;  // block type 3
    reserved.put(1, 1), reserved.put(3, 2), reserved.put(0, 16);
    EXPECT_FALSE(inflate_raw(reserved.bytes.data(), reserved.bytes.size(), 0, out));

    // Dynamic block whose only distance length is 0: literals 0 and 256 get
    // one-bit codes, the code-length code uses symbols 18 (1 bit), 0 and 1.
    BitWriter dynamic;
    // The zero counts mean 257 literal lengths and 1 distance length; 14 means 14 + 4 = 18
    // code-length entries follow.
    dynamic.put(1, 1), dynamic.put(2, 2), dynamic.put(0, 5), dynamic.put(0, 5), dynamic.put(14, 4);
    // These follow DEFLATE's fixed order 16, 17, 18, 0, ... 1, so indexes 2, 3 and 17 are symbols
    // 18, 0 and 1. Their codes come out as 0, 10 and 11, the values put_code sends below.
    const int order_lengths[18] = {0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    for (int l : order_lengths) dynamic.put(l, 3);
    dynamic.put_code(3, 2);                          // literal 0: length 1
    dynamic.put_code(0, 1), dynamic.put(127, 7);     // 138 zeros
    // Repeat counts start at 11, so 127 and 106 stand for 138 and 117; with literal 0 before them
    // that makes 256 lengths, and the next one belongs to symbol 256.
    dynamic.put_code(0, 1), dynamic.put(106, 7);     // 117 zeros
    dynamic.put_code(3, 2);                          // literal 256: length 1
    dynamic.put_code(2, 2);                          // the one distance length: 0
    dynamic.put_code(0, 1), dynamic.put_code(1, 1);  // literal 0, end of block
    EXPECT_FALSE(inflate_raw(dynamic.bytes.data(), dynamic.bytes.size(), 1, out));
}

TEST(Inflate, HuffmanTableRules) {
    HuffmanTable t;
    // Share of the code space used: four 2-bit codes fill it, lengths 1 and 3 take 5/8 and are
    // still accepted, three 1-bit codes need 3/2. DEFLATE codes have at most 15 bits, so 16 is
    // refused.
    const uint8_t complete[4] = {2, 2, 2, 2}, incomplete[3] = {1, 0, 3}, over[3] = {1, 1, 1}, zeros[3] = {0, 0, 0},
                  too_long[2] = {16, 1};
    EXPECT_TRUE(huffman_table_build(complete, 4, t));
    EXPECT_TRUE(huffman_table_build(incomplete, 3, t));
    EXPECT_EQ(t.counts[1], 1);
    // Symbols are listed by code length, and symbol 1 has length 0, so it takes no slot and symbol
    // 2 comes second.
    EXPECT_EQ(t.symbols[0], 0);
    EXPECT_EQ(t.symbols[1], 2);
    EXPECT_FALSE(huffman_table_build(over, 3, t));
    EXPECT_FALSE(huffman_table_build(zeros, 3, t));
    EXPECT_FALSE(huffman_table_build(too_long, 2, t));
}

}  // namespace
