// Fuzz target for the DEFLATE decoder: the first three bytes of an input
// give the expected size (low 20 bits: below 1 MiB), the rest is the raw stream.
// TALVEX_FUZZ_SEEDS, when set, names a folder that receives zlib streams.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mods/inflate.h"
#include "support/zip_writer.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *seeds = std::getenv("TALVEX_FUZZ_SEEDS");
    if (!seeds) return 0;
    std::string text;
    for (int i = 0; i < 200; i++) text += "tile " + std::to_string(i % 17) + " palette " + std::to_string(i % 5) + "\n";
    for (int level : {0, 1, 6, 9}) {
        std::vector<uint8_t> stream =
            deflate_raw_reference(reinterpret_cast<const uint8_t *>(text.data()), text.size(), level);
        std::vector<uint8_t> seed = {static_cast<uint8_t>(text.size()), static_cast<uint8_t>(text.size() >> 8),
                                     static_cast<uint8_t>(text.size() >> 16)};
        seed.insert(seed.end(), stream.begin(), stream.end());
        std::string path = std::string(seeds) + "/level" + std::to_string(level);
        if (FILE *f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(seed.data(), 1, seed.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    size_t expected = data[0] | data[1] << 8 | static_cast<size_t>(data[2] & 0x0F) << 16;
    std::vector<uint8_t> out;
    if (inflate_raw(data + 3, size - 3, expected, out) && out.size() != expected) std::abort();
    return 0;
}
