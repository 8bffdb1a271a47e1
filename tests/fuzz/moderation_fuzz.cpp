// Fuzz target for moderation.ini: every input is loaded as the list and
// saved; from the second save on, loading and saving must give the same text
// (the first may still trim a label that the input's cut left ending in a
// blank).
// TALVEX_FUZZ_SEEDS, when set, names a folder that receives seed files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/netplay/moderation.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

const std::initializer_list<std::string> kSeeds = {
    "# comment\n[ignored]\nabc = Someone\nabc\n0123456789012345678901234567890123456789 = long\n"
    "[blocked]\n  b = Bo  \r\n[other]\nx = y\n",
    "[blocked]\nid1 = \xc3\xa9l\xc3\xa8ve\nid2 = a = b\n[ignored]\nid3 =\n",
    "[ignored]\nabc\nabc = Someone\nabc\n[blocked]\nabc = Other\n",
};

std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_dir = fuzz_scratch_dir("talvex_moderation_fuzz_");
    fuzz_write_seeds("moderation", kSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string file = g_dir + "/moderation.ini";
    write_file(file, std::string(reinterpret_cast<const char *>(data), size));
    moderation_load(g_dir.c_str());
    if (moderation_save() != 0) return 0;
    moderation_load(g_dir.c_str());
    if (moderation_save() != 0) std::abort();
    const std::string second = read_file(file);
    moderation_load(g_dir.c_str());
    if (moderation_save() != 0 || read_file(file) != second) std::abort();
    return 0;
}
