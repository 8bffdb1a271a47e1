// File digests read in chunks: every size around the block and chunk
// boundaries gives the one-shot digest of the same bytes, and a file above
// 256 MiB (a sanitized build's size) gives sha256sum's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/file_digest.h"
#include "support/release_signing.h"
#include "support/spawn.h"
#include "support/test_files.h"

namespace {

TEST(FileDigest, AcrossBlockAndChunkBoundaries) {
    std::string dir = make_temp_dir("filesha");
    for (size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 65535, 65536, 65537, 200001}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        for (size_t i = 0; i < size; i++) data[i] = static_cast<char>(i * 31 + 7);
        write_file(dir + "/f", data);
        char hex[65];
        ASSERT_TRUE(platform_file_sha256_hex((dir + "/f").c_str(), hex));
        EXPECT_EQ(std::string(hex), sha256_hex_of(data));
    }
    char hex[65] = "x";
    EXPECT_FALSE(platform_file_sha256_hex((dir + "/missing").c_str(), hex));
    EXPECT_STREQ(hex, "");
    EXPECT_FALSE(platform_file_sha256_hex(dir.c_str(), hex)) << "a folder is no file";
    remove_tree(dir);
}

// A sparse file just above 256 MiB with marked bytes at its start, across
// the 256 MiB mark and at its end, against coreutils' sha256sum.
TEST(FileDigest, FileAbove256MiBMatchesSha256sum) {
    std::string dir = make_temp_dir("filesha_big");
    const std::string path = dir + "/big.bin";
    const off_t size = (256ll << 20) + 4099;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    for (off_t at : {off_t(0), off_t((256ll << 20) - 3), size - 7}) ASSERT_EQ(pwrite(fd, "marked", 6, at), 6);
    ASSERT_EQ(close(fd), 0);

    SpawnRequest request;
    request.exe = "/usr/bin/sha256sum";
    request.args = {path};
    request.out_path = dir + "/sum.txt";
    ASSERT_EQ(spawn_and_wait(request).status, 0);
    const std::string expected = read_file(dir + "/sum.txt").substr(0, 64);

    char hex[65];
    ASSERT_TRUE(platform_file_sha256_hex(path.c_str(), hex));
    EXPECT_EQ(std::string(hex), expected);
    remove_tree(dir);
}

}  // namespace
