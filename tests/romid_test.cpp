// ROM identification: the digests of both sets against published and
// independently computed vectors, the file digest's copier-header rule, the
// internal header phrase, and the verdicts with their exact messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hashes.h"
#include "base/launcher_hashes.h"
#include "host/title_descriptor.h"
#include "mods/mod_files.h"
#include "romid/rom_identify.h"
#include "support/test_files.h"

namespace {

// Follows ROM identification from raw digests up to the sentences shown to a player. Both hash
// sets are first held to fixed vectors, because later tests use sha256 and crc32 to work out their
// own expected values. Files go into a temporary folder owned by the RomidFiles fixture, while
// header and verdict tests build ROM images in memory. The verdict tests read rom_identify's
// status as 0 for verified, 1 for another known dump, 2 for unknown, 3 for an archive and 4 for
// empty or unreadable. The last test swaps the host's global title and puts it back.
std::string hex(const uint8_t *d, size_t n) {
    // Room for a 32-byte digest: 64 digits and the terminating zero. Inputs of up to 39 bytes fit.
    char out[80];
    hex_lower(d, n, out);
    return out;
}

// Byte i is (7 * i + 3) mod 256, so the data runs 3, 10, 17 and on. The digests in the hash table
// depend on this formula, and changing it invalidates every ramp row there.
std::vector<uint8_t> ramp(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

TEST(RomidHashes, BothSetsGiveTheStandardValues) {
    struct Case {
        std::vector<uint8_t> data;
        uint32_t crc;
        const char *sha1;
        const char *sha256;
    };
    auto text = [](const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    // The lengths sit around the SHA block limits. After 55 bytes the 0x80 marker and the 8-byte
    // length still fit in one 64-byte block; from 56 bytes on the padding spills into a second
    // block; 64 fills a block exactly. The empty row also covers a data pointer that may be null.
    const Case cases[] = {
        {{}, 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {text("abc"), 0x352441C2, "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), 0x171A3F5F,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {ramp(55), 0x30C94412, "ddf57317ef34bfee3b6df83d359098930eb278bc",
         "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {ramp(56), 0xCB5E10B8, "a0d492bb0fc889d0eca3bc137066ab6f4f74f369",
         "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {ramp(63), 0xB7350C2A, "c55856749bef509bdfe6bfebfc7bf4e793e82132",
         "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {ramp(64), 0xCBD9ECF0, "bede92be29c3874e1b54ddc77988d606fc857a8e",
         "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {ramp(1000), 0x17BC2A46, "4231a8a50a10fa9758db8ec71fdef855b751048a",
         "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data.size());
        uint8_t d1[20], d2[32];
        EXPECT_EQ(crc32(c.data.data(), c.data.size()), c.crc);
        EXPECT_EQ(hash_crc32(c.data.data(), c.data.size()), c.crc);
        sha1(c.data.data(), c.data.size(), d1);
        EXPECT_EQ(hex(d1, 20), c.sha1);
        sha256(c.data.data(), c.data.size(), d2);
        EXPECT_EQ(hex(d2, 32), c.sha256);
        // Cleared so that the second SHA-1 cannot pass on what the first one left behind.
        std::memset(d1, 0, 20);
        hash_sha1(c.data.data(), c.data.size(), d1);
        char text41[41];
        hash_sha1_hex(d1, text41);
        EXPECT_STREQ(text41, c.sha1);
        hash_sha256(c.data.data(), c.data.size(), d2);
        EXPECT_EQ(hex(d2, 32), c.sha256);
        // The register form over two pieces equals the one-shot value.
        size_t half = c.data.size() / 3;
        // The register form starts from all ones and leaves the final inversion to the caller,
        // which is why the check below compares ~reg. For the empty row both pieces have length 0,
        // the register stays 0xFFFFFFFF and its inverse is the expected 0.
        uint32_t reg = crc32_update(0xFFFFFFFFu, c.data.data(), half);
        reg = crc32_update(reg, c.data.data() + half, c.data.size() - half);
        EXPECT_EQ(~reg, c.crc);
    }
}

// Gives each test a folder of its own, removed with everything in it afterwards.
class RomidFiles : public testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("talvex_romid_");
        // A fatal failure in SetUp keeps the test body from running, so no file is written under
        // an empty folder path.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { remove_tree(dir_); }
    // Writing the same name twice replaces the file, which the size table relies on. An empty
    // vector leaves an empty file.
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes) {
        std::string path = dir_ + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        if (bytes.size()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    std::string dir_;
};

TEST_F(RomidFiles, FileDigestSkipsACopierHeaderOnlyOnThe32KRule) {
    // 512 bytes are skipped when the size leaves 512 over a multiple of 32768. 1049088 is 32 *
    // 32768 + 512, so it qualifies. 1024512 is 1000 * 1024 + 512 but leaves 8704, so it is hashed
    // whole. A file of just 512 bytes is all header and gives the digest of no data.
    struct Case {
        size_t size;
        size_t skipped;
    } cases[] = {{1049088, 512}, {1024512, 0}, {512, 512}, {100, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> bytes = ramp(c.size);
        // The error starts with text in it to show that success clears it.
        std::string path = write("rom.sfc", bytes), out, error = "stale";
        ASSERT_TRUE(file_sha256_hex(path, out, error));
        uint8_t d[32];
        sha256(bytes.data() + c.skipped, bytes.size() - c.skipped, d);
        EXPECT_EQ(out, hex(d, 32));
        EXPECT_EQ(error, "");
    }
    std::string out, error;
    EXPECT_FALSE(file_sha256_hex(dir_ + "/missing.sfc", out, error));
    EXPECT_EQ(error, "cannot open " + dir_ + "/missing.sfc");
}

// A 64 KiB LoROM image whose internal header is consistent.
std::vector<uint8_t> lorom_image(const char *title, uint8_t region, uint8_t fill) {
    std::vector<uint8_t> rom(0x10000, fill);
    uint8_t *h = &rom[0x7FC0];
    // The title field is 21 bytes padded with spaces, so a title must not be longer than that.
    std::memset(h, ' ', 21);
    std::memcpy(h, title, std::strlen(title));
    // Offsets count from 0x7FC0: 21 is the map mode (0x20 for LoROM), 25 the region, 27 the
    // version, 28 the complement, 30 the checksum and 60 the reset vector, here 0x8000 in
    // little-endian order.
    h[21] = 0x20;
    h[25] = region;
    h[27] = 0;
    h[28] = 0xFF, h[29] = 0xFF, h[30] = 0, h[31] = 0;
    h[60] = 0x00, h[61] = 0x80;
    // Checksum plus complement always add 0x1FE, so the sum is stable.
    uint16_t sum = rom_header_checksum(rom.data(), rom.size());
    // The checksum covers the whole image, so every other byte has to be in place by now. Changing
    // one afterwards gives a mismatch, which the patched-ROM check uses on purpose.
    h[30] = sum & 0xFF, h[31] = sum >> 8;
    h[28] = ~sum & 0xFF, h[29] = (~sum >> 8) & 0xFF;
    return rom;
}

std::string sha256_text(const std::vector<uint8_t> &bytes) {
    uint8_t d[32];
    sha256(bytes.data(), bytes.size(), d);
    return hex(d, 32);
}

TEST(RomidHeader, ScoresAndPhrases) {
    std::vector<uint8_t> rom = lorom_image("TEST ROM", 1, 0);
    EXPECT_EQ(rom_header_score(rom.data(), rom.size(), 0x7FC0), 9);
    // The 64 header bytes at 0xFFC0 end exactly at the image's last byte, so this place is scored,
    // and its zeros earn 0. The next candidate lies beyond the image and gives -1.
    EXPECT_EQ(rom_header_score(rom.data(), rom.size(), 0xFFC0), 0);
    EXPECT_EQ(rom_header_score(rom.data(), rom.size(), 0x40FFC0), -1);
    // Map byte 0x21 is a HiROM mode: no map points at the LoROM candidate.
    rom[0x7FC0 + 21] = 0x21;
    EXPECT_EQ(rom_header_score(rom.data(), rom.size(), 0x7FC0), 7);
    // Put back so that the phrases below are read from a consistent header again.
    rom[0x7FC0 + 21] = 0x20;
    char out[320];
    EXPECT_EQ(rom_describe_header(rom.data(), rom.size(), 1, out, sizeof out), 1);
    EXPECT_STREQ(out, "header \"TEST ROM\" v1.0, North America");
    rom[0] ^= 1;  // patched: the sum no longer matches
    rom_header_sentence(rom.data(), rom.size(), out, sizeof out);
    EXPECT_STREQ(out, "Its header reads \"TEST ROM\" v1.0 (North America), but its checksum no longer matches, so it "
                      "has been patched or is a bad dump.");
    // A title of nothing but spaces comes out as an empty name, and a region code of 30 adds no
    // region to the phrase.
    std::vector<uint8_t> blank = lorom_image("", 30, 0);
    EXPECT_EQ(rom_describe_header(blank.data(), blank.size(), 1, out, sizeof out), 1);
    EXPECT_STREQ(out, "header \"\" v1.0");
    // One byte short of a full 64-byte header at 0x7FC0, so there is no header to describe and the
    // text must end up empty.
    std::vector<uint8_t> small(0x7FC0 + 63, 0);
    EXPECT_EQ(rom_describe_header(small.data(), small.size(), 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // 3 MB: the first 2 MB plus the last 1 MB twice.
    std::vector<uint8_t> big(3 << 20, 0);
    big[0] = 1;
    // This byte lies in the last megabyte and counts twice while byte 0 counts once, so the sum is
    // 1 + 3 + 3 = 7.
    big[(2 << 20) + 5] = 3;
    EXPECT_EQ(rom_header_checksum(big.data(), big.size()), 1 + 3 + 3);
}

TEST(RomidVerdict, MessagesForEachVerdict) {
    const std::vector<uint8_t> right = lorom_image("QUORVANE", 1, 0x11);
    const std::vector<uint8_t> other = lorom_image("QUORVANE J", 0, 0x22);
    const std::vector<uint8_t> test = lorom_image("TEST ROM", 1, 0x33);
    const std::string exp = sha256_text(right), other_sha = sha256_text(other), test_sha = sha256_text(test);
    // Upper-case copy of the expected digest, for checking that the comparison ignores case.
    const std::string exp_upper = [&] {
        std::string s = exp;
        for (char &c : s) c = static_cast<char>(toupper(c));
        return s;
    }();
    // The rows keep pointers into exp and other_sha, so those strings must live as long as the
    // table. The "TEST ROM" image is left out on purpose, which makes it the unknown dump.
    const KnownDump rows[] = {
        {"Quorvane (USA)", exp.c_str(), nullptr, nullptr, nullptr},
        {"Quorvane (Japan)", other_sha.c_str(), nullptr, nullptr, "That is the Japanese release."},
    };
    // A 512-byte header in front of the right image. The total is 66048 bytes, 512 over a multiple
    // of 32768, and the verdict must be the same as for the bare image.
    std::vector<uint8_t> headered(512 + right.size(), 0xEE);
    std::memcpy(headered.data() + 512, right.data(), right.size());
    std::vector<uint8_t> zip = {'P', 'K', 3, 4, 0, 0, 0};
    const std::string phrase = "Quorvane (USA) (SHA-256 " + exp + ")";
    // A null image means empty input. The game name picks the wording: with one the message is
    // made of full sentences and may end with the caller's hint, without one it is a short form
    // that leaves the hint out.
    struct Case {
        const char *what;
        const std::vector<uint8_t> *image;
        const char *game;
        int status;
        std::string message;
    } cases[] = {
        {"empty sentence", nullptr, "Quorvane", 4, "This file is empty."},
        {"empty short", nullptr, nullptr, 4, "Cannot read this file (it is empty)."},
        {"right", &right, "Quorvane", 0, ""},
        {"headered", &headered, "Quorvane", 0, ""},
        {"zip sentence", &zip, "Quorvane", 3,
         "This is a ZIP archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside."},
        {"zip short", &zip, nullptr, 3, "This is a ZIP archive: extract the ROM from it first."},
        {"unknown sentence", &test, "Quorvane", 2,
         "Its header reads \"TEST ROM\" v1.0 (North America). This file does not match any known dump (its SHA-256 "
         "is " + test_sha + "). It may be another revision or region, a hack, a translation or a bad dump. Quorvane "
         "needs " + phrase + ". Keep the original file."},
        {"unknown short", &test, nullptr, 2,
         "Not a known dump (header \"TEST ROM\" v1.0, North America). Select " + phrase + "."},
        {"wrong sentence", &other, "Quorvane", 1,
         "This is Quorvane (Japan). Quorvane needs " + phrase + ". That is the Japanese release. Keep the original "
         "file."},
        {"wrong short", &other, nullptr, 1, "Wrong ROM: this is Quorvane (Japan). Select " + phrase + "."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RomIdentity id;
        // Starts filled because the verified rows must leave an empty message, not an untouched
        // one.
        char message[1536] = "stale";
        const uint8_t *data = c.image ? c.image->data() : nullptr;
        size_t size = c.image ? c.image->size() : 0;
        int status = rom_identify(data, size, rows, 2, exp.c_str(), c.game, "Keep the original file.", &id, message,
                                  sizeof message);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(id.status, c.status);
        EXPECT_EQ(std::string(message), c.message);
    }
    // Upper-case expected text still verifies; identity fields are filled.
    RomIdentity id;
    // A null message buffer of size 0 is accepted, and the identity is still filled in.
    EXPECT_EQ(rom_identify(right.data(), right.size(), rows, 2, exp_upper.c_str(), "Q", nullptr, &id, nullptr, 0), 0);
    EXPECT_EQ(id.dump_index, 0);
    EXPECT_EQ(std::string(id.sha256_hex), exp);
    EXPECT_EQ(std::strlen(id.sha1_hex), 40u);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", crc32(right.data(), right.size()));
    EXPECT_STREQ(id.crc32_hex, crc);
    // No expected digest: verified, no message.
    char message[64] = "stale";
    // The same image was unknown when a digest was expected; with none to compare against it
    // counts as verified.
    EXPECT_EQ(rom_identify(test.data(), test.size(), rows, 2, nullptr, "Q", nullptr, &id, message, sizeof message), 0);
    EXPECT_STREQ(message, "");
}

TEST(RomidVerdict, RowMatchingAndArchiveRules) {
    // Begins with a ZIP signature yet is listed in the table below, which sets the archive rule
    // against the row match.
    const std::vector<uint8_t> file = {'P', 'K', 5, 6, 9, 9, 9, 9};
    uint8_t d[32];
    sha256(file.data(), file.size(), d);
    const std::string sha = hex(d, 32);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crc32(file.data(), file.size()));  // lower case still matches
    const std::string expected(64, 'a');
    // A row matches when it gives at least one digest and all those it gives agree. Row 0 needs
    // just the CRC, row 1 gives nothing to match, row 3 needs both of its digests, and row 4 has
    // the right SHA-256 but is ruled out by its SHA-1.
    const KnownDump rows[] = {
        {"by crc", nullptr, nullptr, crc, nullptr},
        {"no digests", nullptr, nullptr, nullptr, nullptr},
        {"wanted", expected.c_str(), nullptr, nullptr, nullptr},
        {"by sha and crc", sha.c_str(), nullptr, crc, nullptr},
        {"sha1 wrong", sha.c_str(), "0000", nullptr, nullptr},
    };
    RomIdentity id;
    // A known dump that starts with "PK" is the wrong ROM, never an archive.
    EXPECT_EQ(rom_identify(file.data(), file.size(), rows, 5, expected.c_str(), "G", nullptr, &id, nullptr, 0), 1);
    // Row 3 matches this file as well, so index 0 shows that the first matching row wins.
    EXPECT_EQ(id.dump_index, 0);
    EXPECT_EQ(id.archive_kind, nullptr);
    EXPECT_EQ(known_dump_matches(&rows[1], sha.c_str(), "x", crc), 0);
    EXPECT_EQ(known_dump_matches(&rows[4], sha.c_str(), "x", crc), 0);
    // The row asks for a CRC and the caller has none, so the right SHA-256 alone is not enough.
    EXPECT_EQ(known_dump_matches(&rows[3], sha.c_str(), "x", nullptr), 0);
    // Sixty-four upper-case letters find the lower-case digest of row 2.
    EXPECT_EQ(known_dump_find(rows, 5, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), 2);
    EXPECT_EQ(known_dump_find(nullptr, 5, expected.c_str()), -1);

    // Signatures must be complete: "PK" with a lone 3 is no ZIP, and five of the six 7-Zip bytes
    // are not enough.
    struct Case {
        std::vector<uint8_t> bytes;
        const char *kind;
    } archives[] = {
        {{'P', 'K', 3}, nullptr},
        {{'P', 'K', 7, 8, 0}, "ZIP"},
        {{0x37, 0x7A, 0xBC, 0xAF, 0x27}, nullptr},
        {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, "7-Zip"},
        {{'R', 'a', 'r', '!', 0x1A, 0x07, 0}, "RAR"},
        {{0x1F, 0x8B}, "gzip"},
    };
    for (const Case &c : archives) {
        SCOPED_TRACE(c.bytes.size());
        int status = rom_identify(c.bytes.data(), c.bytes.size(), nullptr, 0, expected.c_str(), nullptr, nullptr,
                                  &id, nullptr, 0);
        EXPECT_EQ(status, c.kind ? 3 : 2);
        // EXPECT_STREQ accepts two null pointers. As id is reused, the null rows that follow also
        // show that the kind is reset between calls.
        EXPECT_STREQ(id.archive_kind, c.kind);
    }
}

TEST_F(RomidFiles, FileVerdictsForUnreadableEmptyAndFolders) {
    const std::string expected(64, 'a');
    // On Linux a folder can often be opened for reading, and it is the read that then fails, so
    // this takes another route than the missing file.
    mkdir((dir_ + "/folder.sfc").c_str(), 0755);
    write("empty.sfc", {});
    struct Case {
        std::string path;
        const char *game;
        const char *message;
    } cases[] = {
        {dir_ + "/missing.sfc", "G", "This file could not be read. It may have been moved or deleted."},
        {dir_ + "/folder.sfc", nullptr, "Cannot read this file."},
        {"", "G", "This file could not be read. It may have been moved or deleted."},
        {dir_ + "/empty.sfc", "G", "This file is empty."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        RomIdentity id;
        char message[256];
        EXPECT_EQ(rom_identify_file(c.path.c_str(), nullptr, 0, expected.c_str(), c.game, nullptr, &id, message,
                                    sizeof message),
                  4);
        EXPECT_STREQ(message, c.message);
        // With no row matched the index is -1, as 0 would name the first row.
        EXPECT_EQ(id.dump_index, -1);
    }
    // No expected digest: the file is never opened.
    char message[16] = "stale";
    // The path does not exist, so a result of 0 and not 4 shows that the missing digest is dealt
    // with before the file is touched. The identity pointer may be null here.
    EXPECT_EQ(rom_identify_file((dir_ + "/missing.sfc").c_str(), nullptr, 0, "", "G", nullptr, nullptr, message,
                                sizeof message),
              0);
    EXPECT_STREQ(message, "");
    // A real file goes through rom_identify; 1000 KiB + 512 loses its header.
    std::vector<uint8_t> bytes = ramp(1024512);
    std::string path = write("rom.smc", bytes);
    RomIdentity id;
    // file_sha256_hex keeps these 512 bytes for a file of this very size, so the two functions
    // give different digests for it.
    std::vector<uint8_t> body(bytes.begin() + 512, bytes.end());
    std::string sha = sha256_text(body);
    EXPECT_EQ(rom_identify_file(path.c_str(), nullptr, 0, sha.c_str(), "G", nullptr, &id, nullptr, 0), 0);
}

TEST(RomidDescriptor, ParsesDigestsAndMatchesCatalogueRows) {
    static const char *const ids[] = {"ABCDEF0123456789abcdef0123456789abcdef01"};
    TitleDescriptor t{};
    t.display_name = "T";
    // Mixed case on purpose. Byte 10 is the first "AA" and byte 31 the closing "ff", so the checks
    // below cover both cases and the far end of the buffer.
    const std::string sha = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    t.rom_sha256 = sha.c_str();
    t.rom_crc32 = "DEADbeef";
    const TitleDescriptor *saved = host_title();
    host_set_title(&t);
    uint8_t bytes[32];
    uint32_t crc = 0;
    ASSERT_EQ(descriptor_parse_rom_identity(bytes, &crc), 1);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[10], 0xAA);
    EXPECT_EQ(bytes[31], 0xFF);
    EXPECT_EQ(crc, 0xDEADBEEFu);
    // The same digest with the case of every letter swapped.
    KnownDump lower{"x", "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF", nullptr, nullptr, nullptr};
    // The title lists no accepted ids yet, so a row with nothing but a SHA-1 has nothing to match.
    KnownDump none{"y", nullptr, ids[0], nullptr, nullptr};
    EXPECT_EQ(rom_catalog_entry_matches(&lower), 1);
    EXPECT_EQ(rom_catalog_entry_matches(&none), 0);
    // "G" is no hex digit. One bad digest fails the whole parse, although the SHA-256 is still
    // well formed.
    t.rom_crc32 = "DEADBEEG";
    EXPECT_EQ(descriptor_parse_rom_identity(bytes, &crc), 0);
    // Without a SHA-256 the match goes by the accepted ids. The id array has no end marker, so its
    // count must be set along with it. The malformed CRC stays in place and does not prevent the
    // match.
    t.rom_sha256 = nullptr;
    t.accepted_ids = ids;
    t.accepted_id_count = 1;
    KnownDump by_sha1{"z", nullptr, "abcdef0123456789ABCDEF0123456789ABCDEF01", nullptr, nullptr};
    EXPECT_EQ(rom_catalog_entry_matches(&by_sha1), 1);
    // Differs from the accepted id in the last digit alone, so the comparison has to reach the
    // end.
    KnownDump other{"w", nullptr, "abcdef0123456789abcdef0123456789abcdef02", nullptr, nullptr};
    EXPECT_EQ(rom_catalog_entry_matches(&other), 0);
    // The descriptor and its digest text are locals, so the host must stop pointing at them before
    // the test returns.
    host_set_title(saved);
}

}  // namespace
