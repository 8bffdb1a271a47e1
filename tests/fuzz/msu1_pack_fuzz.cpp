// Fuzz target for an MSU-1 pack's files: the input is split at lines "@@"
// into a register program, the data file (pack.msu) and track 1
// (pack-1.pcm, with or without its "MSU1" header and loop point). The
// program's byte pairs write and read the registers and mix blocks at a few
// output rates, so seeks, track selection, looping and resampling all run
// over whatever the files hold.
// TALVEX_FUZZ_SEEDS, when set, names a folder that receives seed files.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/apu/msu1.h"
#include "runtime/core/runtime.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

std::string g_dir;

std::string seed(const std::string &program, const std::string &data, const std::string &track) {
    return program + "\n@@\n" + data + "\n@@\n" + track;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_dir = fuzz_scratch_dir("talvex_msu1_fuzz_");
    setenv("TALVEX_MSU1", (g_dir + "/pack").c_str(), 1);
    if (!std::freopen("/dev/null", "w", stdout)) return 1;  // msu1_init reports the base
    // Select track 1, play with repeat, read data, seek, mix.
    const std::string program("\x04\x01\x05\x00\x07\x03\x41\x00\x41\x00\x00\x02"
                              "\x03\x00\x81\x40\x86\x10\x06\x80\x87\x7f",
                              22);
    const std::string header_track = std::string("MSU1\x02\x00\x00\x00", 8) + std::string(64, '\x11');
    fuzz_write_seeds("msu", {seed(program, "data bytes", header_track), seed(program, "", std::string(37, '\x7f'))});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t a = input.find("\n@@\n");
    std::string program = input.substr(0, a);
    size_t b = a == std::string::npos ? std::string::npos : input.find("\n@@\n", a + 4);
    std::string data_file = a == std::string::npos ? "" : input.substr(a + 4, b == std::string::npos ? b : b - a - 4);
    std::string track = b == std::string::npos ? "" : input.substr(b + 4);
    write_file(g_dir + "/pack.msu", data_file);
    write_file(g_dir + "/pack-1.pcm", track);

    static const int kRates[] = {32000, 44100, 48000, 96000};
    runtime_note_output_rate(kRates[0]);
    msu1_init();
    std::vector<int16_t> out;
    for (size_t i = 0; i + 1 < program.size(); i += 2) {
        uint8_t op = static_cast<uint8_t>(program[i]), value = static_cast<uint8_t>(program[i + 1]);
        uint16_t address = static_cast<uint16_t>(0x2000 + (op & 7));
        if (op & 0x80) {
            runtime_note_output_rate(kRates[(op >> 3) & 3]);
            int frames = 1 + value * 4;
            out.assign(static_cast<size_t>(frames) * 2, 0);
            msu1_mix(out.data(), frames);
        } else if (op & 0x40) {
            msu1_read(address);
        } else {
            msu1_write(address, value);
        }
    }
    return 0;
}
