// testrom-lines: checks the result lines a public test ROM printed on its
// text screen, from a rom-runner VRAM dump. Each label must stand on one map
// row (32 tiles) whose text ends with the expected word; the programs draw
// ASCII through tile numbers, some with the font starting at the space.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The row's text with tile numbers read as characters from offset on;
// anything outside printable ASCII reads as a space, trailing spaces dropped.
std::string row_text(const std::vector<uint16_t> &words, size_t row, int offset) {
    std::string text;
    for (size_t i = 0; i < 32; i++) {
        int ch = (words[row * 32 + i] & 0x3FF) + offset;
        text += (ch > 0x20 && ch < 0x7F) ? static_cast<char>(ch) : ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool ends_with(const std::string &text, const std::string &ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: testrom-lines DUMP_DIR ENDING LABEL...\n");
        return 2;
    }
    std::string path = std::string(argv[1]) + "/vram.bin";
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "testrom-lines: cannot open %s\n", path.c_str());
        return 2;
    }
    uint8_t bytes[65536];
    size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    if (n != sizeof bytes) {
        std::fprintf(stderr, "testrom-lines: %s is not a 64 KiB VRAM dump\n", path.c_str());
        return 2;
    }
    std::vector<uint16_t> words(32768);
    for (int i = 0; i < 32768; i++) words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    const std::string ending = argv[2];
    int failed = 0;
    for (int a = 3; a < argc; a++) {
        const std::string label = argv[a];
        std::string found;
        for (size_t row = 0; row < words.size() / 32 && found.empty(); row++) {
            for (int offset : {0, 0x20}) {
                std::string text = row_text(words, row, offset);
                if (text.find(label) != std::string::npos) {
                    found = text;
                    break;
                }
            }
        }
        if (found.empty()) {
            std::printf("lines: \"%s\" not found\n", label.c_str());
            failed = 1;
        } else if (!ends_with(found, ending)) {
            std::printf("lines: \"%s\" does not end in %s\n", found.c_str(), ending.c_str());
            failed = 1;
        } else {
            std::printf("lines: \"%s\"\n", found.c_str());
        }
    }
    return failed;
}
