// BMP and PPM pictures of the diagnostics: header fields, row order and
// pixel bytes of a small image.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "base/state_stream.h"
#include "diagnostics/diagnostics.h"
#include "support/test_console.h"
#include "support/test_files.h"

namespace {

const uint32_t kPixels[6] = {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC, 0x00DDEEFF, 0x00010203};

TEST(DiagnosticsPictures, BmpIsTopDownThirtyTwoBit) {
    std::string path = testing::TempDir() + "/pic.bmp";
    bmp_write(path.c_str(), kPixels, 3, 2);
    std::vector<uint8_t> f = read_file_bytes_or_empty(path);
    ASSERT_EQ(f.size(), 54u + 6 * 4);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(le_get32(&f[10]), 54u);
    EXPECT_EQ(le_get32(&f[18]), 3u);
    EXPECT_EQ(static_cast<int32_t>(le_get32(&f[22])), -2);
    EXPECT_EQ(le_get16(&f[28]), 32);
    EXPECT_EQ(le_get32(&f[54]), 0x00112233u) << "first row first";
    EXPECT_EQ(le_get32(&f[54 + 5 * 4]), 0x00010203u);
    bmp_write((testing::TempDir() + "/no/such/folder.bmp").c_str(), kPixels, 3, 2);  // does nothing
}

// Pictures go only to new or regular files: a symbolic link at the path is
// not written through, and a named pipe does not block the writer.
TEST(DiagnosticsPictures, NeverWritesThroughALinkOrIntoAPipe) {
    std::string dir = make_temp_dir("talvex_pictures_");
    std::string target = dir + "/target.txt", link = dir + "/pic.bmp", pipe = dir + "/pic.ppm";
    write_file(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    bmp_write(link.c_str(), kPixels, 3, 2);
    screenshot_write_ppm(pipe.c_str(), kPixels, 12, 2, 2, 7, 0);
    EXPECT_EQ(read_file(target), "keep");
    remove_tree(dir);
}

// A picture that cannot be written whole (the disk fills: here a cap on the
// size of the files this process writes) leaves no cut file behind, and the
// PPM screenshot says so instead of announcing it.
TEST(DiagnosticsPictures, APictureThatCannotBeWrittenWholeIsRemoved) {
    std::string dir = make_temp_dir("talvex_pictures_");
    std::vector<uint32_t> pixels(256 * 224, 0x00336699);
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit cap = old_limit;
    cap.rlim_cur = 4096;
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
    static std::string err;
    err.clear();
    diagnostics_set_log_hook([](const char *line) { err += std::string(line) + "\n"; });
    bmp_write((dir + "/frame.bmp").c_str(), pixels.data(), 256, 224);
    screenshot_write_ppm((dir + "/shot.ppm").c_str(), pixels.data(), 256 * 4, 256, 224, 7, 1);
    diagnostics_set_log_hook(nullptr);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    struct stat st;
    EXPECT_NE(stat((dir + "/frame.bmp").c_str(), &st), 0);
    EXPECT_NE(stat((dir + "/shot.ppm").c_str(), &st), 0);
    EXPECT_NE(err.find("picture: cannot write " + dir + "/frame.bmp: File too large; nothing was kept"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("screenshot: cannot write " + dir + "/shot.ppm: File too large; nothing was kept"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("screenshot: wrote"), std::string::npos) << err;
    remove_tree(dir);
}

TEST(DiagnosticsPictures, PpmTakesRowsAPitchApart) {
    std::string path = testing::TempDir() + "/pic.ppm";
    // Two rows of two pixels taken from rows three pixels apart.
    screenshot_write_ppm(path.c_str(), kPixels, 12, 2, 2, 7, 0);
    std::vector<uint8_t> f = read_file_bytes_or_empty(path);
    const std::string head = "P6\n2 2\n255\n";
    ASSERT_EQ(f.size(), head.size() + 12);
    EXPECT_EQ(std::string(f.begin(), f.begin() + head.size()), head);
    const uint8_t expected[12] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + head.size(), f.end()), std::vector<uint8_t>(expected, expected + 12));
}

}  // namespace
