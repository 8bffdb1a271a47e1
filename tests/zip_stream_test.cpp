// Streamed archives: the streaming DEFLATE decoder against the in-memory one
// with input arriving in awkward pieces, and extraction of an archive file
// entry by entry with execute bits kept and links, special files and
// climbing paths refused before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "mods/inflate.h"
#include "mods/zip_archive.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace {

// Feeds DEFLATE streams to inflate_raw_stream in pieces of a chosen size and extracts archives
// from disk with zip_extract_file. Input is pulled through piece_read, which advances a
// PieceSource, and output is pushed to collect, which appends to a vector; inflate_in_pieces ties
// the two to one call. ZipFileTest writes the archive beside its out folder, so its tests can
// inspect modes, leftovers and paths that would have escaped.
struct PieceSource {
    const std::vector<uint8_t> *data;
    size_t pos = 0, piece;
};

// Hands out the smallest of the buffer size, the piece size and what is left, then 0 once the data
// is used up. Ten bytes in pieces of 7 arrive as 7, 3, 0.
size_t piece_read(void *context, uint8_t *buffer, size_t capacity) {
    PieceSource &s = *static_cast<PieceSource *>(context);
    size_t n = std::min({capacity, s.piece, s.data->size() - s.pos});
    std::copy_n(s.data->data() + s.pos, n, buffer);
    s.pos += n;
    return n;
}

bool collect(void *context, const uint8_t *data, size_t length) {
    auto &out = *static_cast<std::vector<uint8_t> *>(context);
    out.insert(out.end(), data, data + length);
    return true;
}

// Clears out first, because collect only appends and callers reuse the vector. Both contexts point
// at objects that outlive the call.
bool inflate_in_pieces(const std::vector<uint8_t> &stream, size_t piece, uint64_t expected, std::vector<uint8_t> &out) {
    out.clear();
    PieceSource source{&stream, 0, piece};
    return inflate_raw_stream({piece_read, &source}, {collect, &out}, expected);
}

// Text with repeats near and far (up to the 32 KiB distance limit) and
// stretches of noise, so every block type and long matches occur.
std::vector<uint8_t> sample(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        uint32_t kind = rng() % 3;
        // Noise fills the first 40,000 bytes, so a later distance of up to 32,768 cannot reach
        // before the start. Samples shorter than that are noise throughout.
        if (kind == 0 || out.size() < 40000) {
            for (int i = 0; i < 200 && out.size() < size; i++) out.push_back(static_cast<uint8_t>(rng()));
        } else {
            // Lengths run from 3 to 602, beyond the 258 bytes one DEFLATE match can cover, so long
            // repeats need several matches.
            size_t distance = 1 + rng() % 32768, length = 3 + rng() % 600;
            // Reads relative to the growing end, so a distance shorter than the length repeats
            // bytes just written, as a DEFLATE match does.
            for (size_t i = 0; i < length && out.size() < size; i++) out.push_back(out[out.size() - distance]);
        }
    }
    return out;
}

TEST(ZipStream, StreamingDecoderEqualsTheInMemoryOne) {
    for (size_t size : {size_t(0), size_t(1), size_t(5000), size_t(700000)}) {
        for (int level : {0, 1, 9}) {
            std::vector<uint8_t> data = sample(size, static_cast<uint32_t>(size + level));
            std::vector<uint8_t> stream = deflate_raw_reference(data.data(), data.size(), level);
            // The largest piece exceeds any stream here, leaving the decoder's own buffer as the
            // only limit on a read.
            for (size_t piece : {size_t(1), size_t(7), size_t(1) << 20}) {
                if (piece == 1 && size > 5000) continue;  // byte-at-a-time input is slow and proves nothing more
                SCOPED_TRACE("size " + std::to_string(size) + " level " + std::to_string(level) + " piece " +
                             std::to_string(piece));
                std::vector<uint8_t> out;
                ASSERT_TRUE(inflate_in_pieces(stream, piece, data.size(), out));
                EXPECT_TRUE(out == data);
            }
        }
    }
    // The same refusals as the in-memory decoder: a cut stream, a wrong size.
    std::vector<uint8_t> data = sample(100000, 3), out;
    std::vector<uint8_t> stream = deflate_raw_reference(data.data(), data.size(), 6);
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + stream.size() / 2);
    EXPECT_FALSE(inflate_in_pieces(cut, 4096, data.size(), out));
    EXPECT_FALSE(inflate_in_pieces(stream, 4096, data.size() - 1, out));
    // A stream that ends properly is still refused when it yields one byte less than declared.
    EXPECT_FALSE(inflate_in_pieces(stream, 4096, data.size() + 1, out));
}

class ZipFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir("zipstream"); }
    void TearDown() override { remove_tree(dir_); }

    // Overwrites a.zip on each call but leaves out alone, so a test that needs an empty target
    // must remove it.
    std::string extract(const std::vector<ZipWriterEntry> &entries) {
        write_bytes(dir_ + "/a.zip", zip_build(entries));
        std::string error;
        ZipLimits limits;
        return zip_extract_file(dir_ + "/a.zip", dir_ + "/out", limits, error) ? "ok" : error;
    }
    // lstat reports a link itself, not its target. A missing file gives 0, which fails the
    // permission and folder checks below.
    mode_t mode_of(const std::string &name) {
        struct stat st;
        return lstat((dir_ + "/out/" + name).c_str(), &st) == 0 ? st.st_mode : 0;
    }
    std::string dir_;
};

TEST_F(ZipFileTest, WritesEntriesWithTheirExecuteBits) {
    std::vector<uint8_t> big = sample(600000, 9);
    std::string big_text(big.begin(), big.end());
    // The last value is the Unix mode in octal with its type bits: 0100755 is a regular file,
    // 040755 a folder.
    ASSERT_EQ(extract({{"pack/bin/cmake", "#!/bin/sh\n", 8, 6, 0, {}, {}, {}, {}, 0100755},
                       {"pack/readme", "hello", 0, 6, 0, {}, {}, {}, {}, 0100644},
                       {"pack/lib/", "", 0, 6, 0, {}, {}, {}, {}, 040755},
                       {"pack/lib/big.bin", big_text},
                       {"pack/tool", "#!/bin/sh\n", 8, 6, 0, {}, {}, {}, {}, 0100700}}),
              "ok");
    EXPECT_EQ(read_file(dir_ + "/out/pack/bin/cmake"), "#!/bin/sh\n");
    EXPECT_EQ(read_file(dir_ + "/out/pack/lib/big.bin"), big_text);
    EXPECT_EQ(mode_of("pack/bin/cmake") & 07777, 0755u);
    // The archive says 0700 and the file gets 0755: the stored mode decides whether the file is
    // executable and is not copied as it stands.
    EXPECT_EQ(mode_of("pack/tool") & 07777, 0755u);
    EXPECT_EQ(mode_of("pack/readme") & 07777, 0644u);
    EXPECT_EQ(mode_of("pack/lib/big.bin") & 07777, 0644u);  // not made on Unix: no execute bit
    EXPECT_TRUE(S_ISDIR(mode_of("pack/lib")));
}

TEST_F(ZipFileTest, HostileArchivesAreRefused) {
    struct Case {
        const char *what;
        std::vector<ZipWriterEntry> entries;
        std::string expected;
        // True where the refusal must come before any write. In the link row pack/a precedes the
        // link, so finding no out folder shows that the entries are screened first. False leaves
        // the folder unchecked.
        bool nothing_written;
    } cases[] = {
        {"link", {{"pack/a", "x"}, {"pack/l", "/etc/passwd", 0, 6, 0, {}, {}, {}, {}, 0120777}},
         "the archive holds a link: pack/l", true},
        {"named pipe", {{"pack/p", "", 0, 6, 0, {}, {}, {}, {}, 010644}}, "the archive holds a special file: pack/p", true},
        {"parent climb", {{"../evil", "x"}}, "unsafe ZIP path: ../evil", true},
        {"wrong checksum", {{"pack/a", "abc", 8, 6, 0, 0x1234u}}, "ZIP entry checksum failed: pack/a", false},
        {"stored size mismatch", {{"pack/a", "abc", 0, 6, 0, {}, 4u}}, "stored ZIP entry has inconsistent size", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before the extraction, or files left by an earlier row would fail the check
        // for an absent folder.
        remove_tree(dir_ + "/out");
        EXPECT_EQ(extract(c.entries), c.expected);
        if (c.nothing_written) {
            EXPECT_FALSE(path_exists(dir_ + "/out"));
        }
        // From inside out, ../evil would land here.
        EXPECT_FALSE(path_exists(dir_ + "/evil"));
    }
    std::string error;
    EXPECT_FALSE(zip_extract_file(dir_ + "/missing.zip", dir_ + "/out", ZipLimits{}, error));
    EXPECT_EQ(error, "cannot open " + dir_ + "/missing.zip");
}

}  // namespace
