// Release verification: Ed25519 signatures of SHA256SUMS under a key made
// for this run, the list lookup, and the release version rule.
#include <gtest/gtest.h>

#include "platform/file_digest.h"
#include "setup/release_verify.h"
#include "support/release_signing.h"
#include "support/test_files.h"

namespace {

// Checks the release rules from the signature down to single version numbers. The first test
// writes a signed release to disk, reads a digest back through the signature check, then spoils
// one input at a time. The other tests skip signing and pass list text, key text or version
// strings straight to the functions beneath. Their tables mix accepted forms with near misses, so
// a looser or stricter parser shows up as a named case.
TEST(ReleaseVerify, SignedListGivesTheDigestAndAnyChangeRefusesIt) {
    // The second signer signs nothing; its public key stands for a well-formed key that does not
    // belong to the signature.
    TestSigner signer, other;
    std::string dir = make_temp_dir("relverify");
    write_signed_release(dir, {{"pack.zip", "zip bytes"}, {"notes.txt", "n"}}, signer);
    const std::string sums = dir + "/SHA256SUMS", sig = dir + "/SHA256SUMS.sig";
    // A SHA-256 digest takes 64 hex digits, plus one byte for the terminating zero.
    char hex[65];
    ASSERT_TRUE(release_signed_digest(sums.c_str(), sig.c_str(), signer.public_hex().c_str(), "pack.zip", hex));
    EXPECT_EQ(std::string(hex), sha256_hex_of("zip bytes"));
    char file_hex[65];
    ASSERT_TRUE(platform_file_sha256_hex((dir + "/pack.zip").c_str(), file_hex));
    EXPECT_STREQ(file_hex, hex);

    // These four calls change one argument each: the key, the listed name, the key's form and the
    // signature path.
    EXPECT_FALSE(release_signed_digest(sums.c_str(), sig.c_str(), other.public_hex().c_str(), "pack.zip", hex));
    EXPECT_FALSE(release_signed_digest(sums.c_str(), sig.c_str(), signer.public_hex().c_str(), "other.zip", hex));
    EXPECT_FALSE(release_signed_digest(sums.c_str(), sig.c_str(), "not a key", "pack.zip", hex));
    EXPECT_FALSE(release_signed_digest(sums.c_str(), (dir + "/none").c_str(), signer.public_hex().c_str(), "pack.zip", hex));
    // One changed byte of the list, or a cut signature, breaks the signature.
    std::string text = read_file(sums);
    // The new byte must differ from the old one, hence the choice: writing 'a' over an 'a' would
    // leave the list validly signed.
    text[3] = text[3] == 'a' ? 'b' : 'a';
    write_file(sums, text);
    EXPECT_FALSE(release_signed_digest(sums.c_str(), sig.c_str(), signer.public_hex().c_str(), "pack.zip", hex));
    // Signing again restores a matching list and signature, so the next refusal can come from the
    // cut alone.
    write_signed_release(dir, {{"pack.zip", "zip bytes"}}, signer);
    std::string signature = read_file(sig);
    // An Ed25519 signature is 64 bytes long, so 63 bytes cannot hold one.
    write_file(sig, signature.substr(0, 63));
    EXPECT_FALSE(release_signed_digest(sums.c_str(), sig.c_str(), signer.public_hex().c_str(), "pack.zip", hex));
    remove_tree(dir);
}

TEST(ReleaseVerify, ListLookupAndKeyForms) {
    std::string a(64, 'a'), b(64, 'B');
    // The lines vary in ending (CRLF or LF), marker (two spaces or " *"), digest case and path,
    // and the last digest is too short. Names match whole: "x.zip" must not find "dir/x.zip", nor
    // "pack.zi" find "pack.zip".
    std::string sums = a + "  pack.zip\r\n" + b + " *other.zip\n" + a + "  dir/x.zip\n" + "short  y.zip\n";
    struct Case {
        const char *name;
        bool found;
        std::string hex;
    } cases[] = {{"pack.zip", true, a}, {"other.zip", true, std::string(64, 'b')}, {"dir/x.zip", true, a},
                 {"x.zip", false, ""},  {"pack.zi", false, ""},                     {"y.zip", false, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char hex[65] = "";
        EXPECT_EQ(release_sums_lookup(sums.c_str(), c.name, hex) != 0, c.found);
        if (c.found) {
            EXPECT_EQ(std::string(hex), c.hex);
        }
    }
    uint8_t key[32];
    // Surrounding white space and upper case are accepted; 64 digits fill all 32 bytes, up to
    // key[31].
    EXPECT_TRUE(release_key_parse((" " + std::string(64, 'F') + "\n").c_str(), key));
    EXPECT_EQ(key[31], 0xFF);
    EXPECT_FALSE(release_key_parse(std::string(63, 'f').c_str(), key));
    EXPECT_FALSE(release_key_parse((std::string(64, 'f') + "0").c_str(), key));
    EXPECT_FALSE(release_key_parse((std::string(63, 'f') + "g").c_str(), key));
}

TEST(ReleaseVerify, TheReleaseArchiveIsFoundByItsSignedVersion) {
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    // The last entry has the wanted suffix but no version in its name, so asking for "notes" must
    // find nothing.
    const std::string sums = a + "  game-v0.2.0-windows-x64.zip\n" + b + "  game-v0.2.0-linux-x64.zip\n" + c +
                             " *game-v0.1.9-linux-x64.zip\n" + a + "  notes-linux-x64.zip\n";
    struct Case {
        // The listed field is the version as the file name spells it: asking for "0.2" returns
        // "v0.2.0". A null name means no match is expected.
        const char *version, *name, *listed, *digest;
    } cases[] = {
        {"v0.2.0", "game-v0.2.0-linux-x64.zip", "v0.2.0", b.c_str()},
        {"0.2", "game-v0.2.0-linux-x64.zip", "v0.2.0", b.c_str()},
        {"V0.1.9", "game-v0.1.9-linux-x64.zip", "v0.1.9", c.c_str()},
        {"v0.3.0", nullptr, nullptr, nullptr},
        {"notes", nullptr, nullptr, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.version);
        char name[256], version[64], hex[65];
        bool found = release_sums_find_release(sums.c_str(), "-linux-x64.zip", k.version, name, sizeof name, version,
                                               sizeof version, hex);
        EXPECT_EQ(found, k.name != nullptr);
        if (found && k.name) {
            EXPECT_STREQ(name, k.name);
            EXPECT_STREQ(version, k.listed);
            EXPECT_STREQ(hex, k.digest);
        }
    }
    // The 25-character archive name does not fit in 8 bytes, and the call must fail instead of
    // returning a shortened name.
    char name[8], version[64], hex[65];
    EXPECT_FALSE(release_sums_find_release(sums.c_str(), "-linux-x64.zip", "v0.2.0", name, sizeof name, version,
                                           sizeof version, hex));
}

TEST(ReleaseVerify, VersionsAndTheirOrder) {
    // Parts compare as numbers, so 1.10 is newer than 1.2, and a missing third part counts as
    // zero. Text that is not a version, on either side, is never newer: "v1" is refused for having
    // one part, although 1 exceeds 0.1.1.
    struct Case {
        const char *installed, *latest;
        bool newer;
    } cases[] = {
        {"1.2", "v1.10", true},     {"1.2", "1.2.0", false},   {"1.2.0", "1.2", false},  {"1.2.0", "1.2.0", false},
        {"0.1.1", "v0.2.0", true},  {"0.1.1", "0.1.1", false}, {"0.1.1", "0.1", false},  {"0.1.1", "V0.1.2", true},
        {"0.1.1", "v1", false},     {"0.1.1", "../x", false},  {"0.1.1", "1.2.3.4", false}, {"0.1.1", "1..2", false},
        {"0.1.1", "1.2-rc1", false}, {"0.1.1", "", false},     {"0.1.1", "1234567890.0", false},
        {"garbage", "9.9.9", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " vs " + c.latest);
        EXPECT_EQ(release_version_newer(c.installed, c.latest) != 0, c.newer);
    }
    long n[3];
    ASSERT_TRUE(release_version_parse("v0.2", n));
    EXPECT_EQ(n[0], 0);
    EXPECT_EQ(n[1], 2);
    EXPECT_EQ(n[2], 0);
}

}  // namespace
