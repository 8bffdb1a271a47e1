// The mod resource check: selection kinds, sizes, the ROM digest with its
// copier-header rules, the 64 MiB limit, and the digest and verdict caches.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mods/mod_resource.h"
#include "mods/mod_runtime.h"
#include "base/hashes.h"
#include "romid/rom_identify.h"
#include "support/test_files.h"

namespace {

// The i >> 11 term shifts the pattern in every 2 KiB block, so the blocks are not plain repeats:
// with seed 1, byte 0 is 1 and byte 2048 is 2. Different seeds give images of equal size but
// different digests.
std::vector<uint8_t> image(size_t size, uint8_t seed) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; i++) b[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 11));
    return b;
}

std::string sha256_of(const std::vector<uint8_t> &b, size_t skip = 0) {
    // 32 digest bytes become 64 hex digits; the 65th character is for the terminator that the
    // conversion to std::string relies on.
    uint8_t d[32];
    char hex[65];
    sha256(b.data() + skip, b.size() - skip, d);
    hex_lower(d, 32, hex);
    return hex;
}

std::string status(const ManifestResource &r, const std::string &path, bool *ok = nullptr) {
    std::string text;
    bool result = mod_resource_status(r, path, &text);
    if (ok) *ok = result;
    return text;
}

// Sets whole seconds with no fraction, so two calls with the same number give identical times. A
// failed ASSERT here returns from this helper only and does not stop the calling test.
void set_mtime(const std::string &path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ModResource : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir("talvex_modres_"); }
    void TearDown() override {
        // The catalogue is set through a free function and would outlast the test that set it, so
        // it is emptied after each one.
        snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
        remove_tree(dir);
    }
    std::string dir;
};

TEST_F(ModResource, SelectionKindsAndSizes) {
    std::string file = dir + "/data.bin";
    write_file(file, "12345");
    ManifestResource optional_file;
    optional_file.required = false;
    ManifestResource required_folder;
    required_folder.format = "directory";
    // One byte more than the five written to data.bin, so the size check must refuse it.
    ManifestResource sized;
    sized.size = 6;
    // The digest does not belong to the file, yet the row expects success: with only a SHA-1
    // given, this check accepts the file and leaves its identity to the launch.
    ManifestResource sha1_only;
    sha1_only.normalized_sha1 = "0123";
    struct Case {
        const char *name;
        // A reference, so the resources must be declared before the table and outlive it.
        const ManifestResource &resource;
        std::string path;
        bool ok;
        const char *text;
    };
    ManifestResource plain;
    const Case cases[] = {
        {"optional, nothing selected", optional_file, "", true, "Not selected"},
        {"required file", plain, "", false, "Required: select a file"},
        {"required folder", required_folder, "", false, "Required: select a folder"},
        {"folder resource on a file", required_folder, file, false, "Folder not found"},
        {"folder resource on a folder", required_folder, dir, true, "Selected"},
        {"file resource on a folder", plain, dir, false, "File not found"},
        {"missing file", plain, dir + "/none", false, "File not found"},
        {"size differs", sized, file, false, "File size does not match"},
        {"plain file", plain, file, true, "Selected"},
        {"SHA-1 only", sha1_only, file, true, "Selected; identity verified at launch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        EXPECT_EQ(status(c.resource, c.path, &ok), c.text);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST_F(ModResource, RomDigestsHeadersAndCaches) {
    const std::vector<uint8_t> rom = image(64 * 1024, 1);
    ManifestResource resource;
    resource.normalized_sha256 = sha256_of(rom);
    std::string path = dir + "/game.sfc";
    write_bytes(path, rom);
    bool ok = false;
    EXPECT_EQ(status(resource, path, &ok), "ROM verified");
    EXPECT_TRUE(ok);

    // Headers: both the mods rule (size % 32768 == 512) and the runtime's
    // (size % 1024 == 512) accept the right dump.
    for (size_t extra : {size_t(0), size_t(1024)}) {
        // With no extra bytes the dump is 66048 long, which leaves 512 under both rules. With 1024
        // extra it is 67072, which leaves 1536 modulo 32768 but 512 modulo 1024, so only the
        // runtime's rule recognises the header.
        std::vector<uint8_t> body = image(64 * 1024 + extra, 2);
        // The 0xCC filler makes the digest of the whole file differ from that of the body, so the
        // match requires skipping the header.
        std::vector<uint8_t> headered(512 + body.size(), 0xCC);
        std::copy(body.begin(), body.end(), headered.begin() + 512);
        ManifestResource r;
        r.normalized_sha256 = sha256_of(body);
        std::string p = dir + "/h" + std::to_string(extra) + ".smc";
        write_bytes(p, headered);
        SCOPED_TRACE(extra);
        EXPECT_EQ(status(r, p), "ROM verified");
    }

    // The same size and time: the cached digest stands; a touch rehashes.
    std::vector<uint8_t> other = image(64 * 1024, 9);
    // Pins the time and checks once, so the digest is cached under a known size and time before
    // the contents change.
    set_mtime(path, 1000000);
    EXPECT_EQ(status(resource, path), "ROM verified");
    write_bytes(path, other);
    // The write changed the file's time; putting it back makes the new contents look like the
    // cached file.
    set_mtime(path, 1000000);
    EXPECT_EQ(status(resource, path), "ROM verified");
    set_mtime(path, 2000000);
    std::string text = status(resource, path, &ok);
    EXPECT_FALSE(ok);
    // Tests only the start of the text, since rfind at position 0 can match nowhere else.
    EXPECT_EQ(text.rfind("Not a known dump", 0), 0u) << text;

    // A new catalogue naming the file changes the verdict without a rehash.
    static std::string other_sha;
    // The catalogue row holds a bare pointer into this string. Being static, it is still alive
    // when TearDown empties the catalogue, after the test's locals are gone.
    other_sha = sha256_of(other);
    const KnownDump rows[] = {{"Quorvane (Japan)", other_sha.c_str(), "", "", ""}};
    snes_mod_runtime_set_rom_catalog_c(rows, 1);
    // Nothing touched the file since the last check, so the new text can only come from the new
    // catalogue.
    EXPECT_EQ(status(resource, path), "Wrong ROM: this is Quorvane (Japan). Select the original ROM (SHA-256 " +
                                          resource.normalized_sha256 + ").");
    // Without a status wanted only the answer comes back.
    EXPECT_FALSE(mod_resource_status(resource, path, nullptr));
}

TEST_F(ModResource, SixtyFourMebibytesAreHashedAndNoMore) {
    ManifestResource resource;
    std::vector<uint8_t> zeros(64u << 20, 0);
    resource.normalized_sha256 = sha256_of(zeros);
    zeros = {};
    std::string path = dir + "/big.sfc";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Growing an empty file this way makes it read as zeros, so its digest equals that of the
    // buffer without writing 64 MiB.
    ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
    EXPECT_EQ(status(resource, path), "ROM verified");
    // One byte over the limit. The size also differs from the checked one, so the cached result
    // does not apply.
    ASSERT_EQ(ftruncate(fd, (64 << 20) + 1), 0);
    close(fd);
    // Starts as true, so the check itself has to turn it false.
    bool ok = true;
    EXPECT_EQ(status(resource, path, &ok), "ROM size is invalid");
    EXPECT_FALSE(ok);
}

}  // namespace
