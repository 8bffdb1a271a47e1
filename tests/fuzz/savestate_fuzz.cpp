// Fuzz target for save-state loading: every input is an image handed to
// savestate_load_buffer on a console booted from the save-state guest
// program. A load that succeeds is followed by reloading the image the
// console was booted into, so every input meets the same console.
// TALVEX_FUZZ_SEEDS, when set, names a folder that receives seed images.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "play/savestate.h"
#include "runtime/core/runtime.h"
#include "support/test_console.h"

namespace {
std::vector<uint8_t> g_baseline;

std::vector<uint8_t> serialize_now() {
    std::vector<uint8_t> image(savestate_serialize(nullptr, 0));
    image.resize(savestate_serialize(image.data(), image.size()));
    return image;
}

void write_seed(const std::string &dir, const char *name, const std::vector<uint8_t> &bytes) {
    std::string path = dir + "/" + name;
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::vector<uint8_t> rom = read_file_bytes_or_empty(guest_path("state_loop"));
    if (rom.empty() || !boot_test_console(rom)) {
        std::fprintf(stderr, "savestate_fuzz: cannot boot %s\n", guest_path("state_loop").c_str());
        std::exit(2);
    }
    for (int i = 0; i < 30; i++) snes_run_frame(0);
    g_baseline = serialize_now();
    if (g_baseline.empty()) std::exit(2);
    if (const char *seeds = std::getenv("TALVEX_FUZZ_SEEDS")) {
        write_seed(seeds, "current.sav", g_baseline);
        snes_run_frame(0);
        write_seed(seeds, "next_frame.sav", serialize_now());
        std::vector<uint8_t> small(g_baseline.begin(), g_baseline.begin() + 4096);
        write_seed(seeds, "cut.sav", small);
    }
    savestate_load_buffer(g_baseline.data(), g_baseline.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (savestate_load_buffer(data, size)) savestate_load_buffer(g_baseline.data(), g_baseline.size());
    return 0;
}
