// testrom-verdict: reads the verdict a public test ROM printed on its text
// screen from a rom-runner VRAM dump. The programs draw ASCII text through
// tile numbers (low 10 bits of a map word), some with the font starting at
// the space character; both encodings are searched over all of VRAM.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool find_text(const std::vector<uint16_t> &words, const std::string &text, int offset) {
    if (text.empty() || words.size() < text.size()) return false;
    for (size_t i = 0; i + text.size() <= words.size(); i++) {
        size_t k = 0;
        while (k < text.size() && (words[i + k] & 0x3FF) == static_cast<uint16_t>(text[k] - offset)) k++;
        if (k == text.size()) return true;
    }
    return false;
}

bool find_any(const std::vector<uint16_t> &words, const std::string &text) {
    return find_text(words, text, 0) || find_text(words, text, 0x20);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: testrom-verdict DUMP_DIR PASS_TEXT [FAIL_TEXT...]\n");
        return 2;
    }
    std::string path = std::string(argv[1]) + "/vram.bin";
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "testrom-verdict: cannot open %s\n", path.c_str());
        return 2;
    }
    uint8_t bytes[65536];
    size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    if (n != sizeof bytes) {
        std::fprintf(stderr, "testrom-verdict: %s is not a 64 KiB VRAM dump\n", path.c_str());
        return 2;
    }
    std::vector<uint16_t> words(32768);
    for (int i = 0; i < 32768; i++) words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    for (int i = 3; i < argc; i++) {
        if (find_any(words, argv[i])) {
            std::printf("verdict: %s found\n", argv[i]);
            return 1;
        }
    }
    if (!find_any(words, argv[2])) {
        std::printf("verdict: %s not found\n", argv[2]);
        return 1;
    }
    std::printf("verdict: %s\n", argv[2]);
    return 0;
}
