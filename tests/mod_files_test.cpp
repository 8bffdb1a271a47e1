// The mods subsystem's whole-file reader: contents, and the error texts for
// a missing file and a folder.
#include <gtest/gtest.h>

#include <cstdio>

#include "mods/mod_files.h"

namespace {

TEST(ModFiles, ReadsWholeFilesAndNamesWhatWentWrong) {
    std::string path = testing::TempDir() + "/mod_file.bin";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    std::fclose(f);
    std::vector<uint8_t> bytes;
    std::string error = "stale";
    ASSERT_TRUE(read_file_bytes(path, bytes, &error));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(error, "");

    std::string missing = testing::TempDir() + "/no_such_mod_file.bin";
    EXPECT_FALSE(read_file_bytes(missing, bytes, &error));
    EXPECT_EQ(error, "cannot open " + missing);
    EXPECT_FALSE(read_file_bytes(testing::TempDir(), bytes, &error)) << "a folder is not a file";
    EXPECT_FALSE(read_file_bytes(missing, bytes));  // the error text is optional
}

}  // namespace
