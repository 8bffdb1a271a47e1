// rom-runner: headless runner for guest programs and public test ROMs. Loads
// a LoROM, HiROM or SuperFX image through the test title, runs frames from
// RESET with pad 1 held, and dumps memory for the checks that read it. With
// --apu-hashes it writes one line per frame: hashes of the stereo samples
// the S-DSP made in that frame and of the APU's save section, so two builds
// can be compared frame by frame.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/state_stream.h"
#include "platform/platform_file.h"
#include "runtime/apu/apu.h"
#include "runtime/core/runtime.h"
#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_render.h"
#include "tests/title/test_title.h"

namespace {

const char kUsage[] =
    "usage: rom-runner [--frames N] [--dump DIR] [--pad1 HEX] [--renderer line|pixel] [--margin N]\n"
    "                  [--interp 0|1|2] [--apu-hashes FILE] ROM\n";

struct Options {
    unsigned long frames = 60;
    std::string dump_dir;
    uint32_t pad1 = 0;
    uint32_t renderer_flags = PPU_RENDER_WHOLE_LINE;
    uint16_t margin = 0;
    int interp = DSP_INTERP_GAUSSIAN;
    std::string hash_path;
    std::string rom;
};

bool parse_number(const char *text, int base, unsigned long max, unsigned long *out) {
    if (!text || !*text) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, base);
    if (errno || *end || v > max || text[0] == '-') return false;
    *out = v;
    return true;
}

bool parse(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        unsigned long v;
        if (a == "--frames" && i + 1 < argc) {
            if (!parse_number(argv[++i], 10, 10000000, &v)) return false;
            o->frames = v;
        } else if (a == "--dump" && i + 1 < argc) {
            o->dump_dir = argv[++i];
        } else if (a == "--pad1" && i + 1 < argc) {
            if (!parse_number(argv[++i], 16, 0xFFF, &v)) return false;
            o->pad1 = static_cast<uint32_t>(v);
        } else if (a == "--renderer" && i + 1 < argc) {
            std::string r = argv[++i];
            if (r == "line") o->renderer_flags = PPU_RENDER_WHOLE_LINE;
            else if (r == "pixel") o->renderer_flags = 0;
            else return false;
        } else if (a == "--margin" && i + 1 < argc) {
            if (!parse_number(argv[++i], 10, PPU_MAX_MARGIN, &v)) return false;
            o->margin = static_cast<uint16_t>(v);
        } else if (a == "--interp" && i + 1 < argc) {
            if (!parse_number(argv[++i], 10, DSP_INTERP_SINC, &v)) return false;
            o->interp = static_cast<int>(v);
        } else if (a == "--apu-hashes" && i + 1 < argc) {
            o->hash_path = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else if (o->rom.empty()) {
            o->rom = a;
        } else {
            return false;
        }
    }
    return !o->rom.empty();
}

// The host's limit: nothing larger is a SNES ROM, and it is refused from its
// size before a byte is read.
constexpr size_t kMaxRomBytes = 64u << 20;

bool read_rom(const std::string &path, std::vector<uint8_t> *out, std::string *why) {
    char *data = nullptr;
    size_t size = 0;
    int status = platform_read_regular_file(path.c_str(), kMaxRomBytes, &data, &size);
    switch (status) {
    case PLATFORM_FILE_OK: break;
    case PLATFORM_FILE_NOT_REGULAR: *why = path + " is not a regular file"; return false;
    case PLATFORM_FILE_TOO_LARGE: *why = path + " is larger than 64 MiB, too large for a SNES ROM"; return false;
    case PLATFORM_FILE_READ_FAILED:
    case PLATFORM_FILE_NO_MEMORY: *why = "cannot read " + path; return false;
    default: *why = "cannot open " + path + ": " + std::strerror(errno); return false;
    }
    out->assign(data, data + size);
    std::free(data);
    if (out->empty()) {
        *why = path + " is empty";
        return false;
    }
    return true;
}

bool write_file(const std::string &path, const void *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return (std::fclose(f) == 0) && ok;
}

// The picture as a binary PPM: rows 0-223 of the frame buffer, full width.
bool write_ppm(const std::string &path, const std::vector<uint32_t> &frame, int width) {
    std::string data = "P6\n" + std::to_string(width) + " 224\n255\n";
    data.reserve(data.size() + size_t(width) * 224 * 3);
    for (uint32_t p : frame) {
        data.push_back(static_cast<char>(p >> 16));
        data.push_back(static_cast<char>(p >> 8));
        data.push_back(static_cast<char>(p));
    }
    return write_file(path, data.data(), data.size());
}

bool dump(const std::string &dir, const Snes *snes, const std::vector<uint32_t> &frame, int width) {
    mkdir(dir.c_str(), 0777);
    const Ppu *ppu = snes->ppu;
    uint8_t vram[65536], cgram[512], oam[544];
    for (int i = 0; i < 32768; i++) {
        vram[2 * i] = static_cast<uint8_t>(ppu->vram[i]);
        vram[2 * i + 1] = static_cast<uint8_t>(ppu->vram[i] >> 8);
    }
    for (int i = 0; i < 256; i++) {
        cgram[2 * i] = static_cast<uint8_t>(ppu->cgram[i]);
        cgram[2 * i + 1] = static_cast<uint8_t>(ppu->cgram[i] >> 8);
    }
    for (int i = 0; i < 256; i++) {
        oam[2 * i] = static_cast<uint8_t>(ppu->oam[i]);
        oam[2 * i + 1] = static_cast<uint8_t>(ppu->oam[i] >> 8);
    }
    std::memcpy(oam + 512, ppu->oam_high, 32);
    return write_file(dir + "/wram.bin", snes->wram, 131072) && write_file(dir + "/vram.bin", vram, sizeof vram) &&
           write_file(dir + "/cgram.bin", cgram, sizeof cgram) && write_file(dir + "/oam.bin", oam, sizeof oam) &&
           write_file(dir + "/aram.bin", snes->apu->ram, 65536) && write_ppm(dir + "/frame.ppm", frame, width) &&
           // Cartridge RAM (SuperFX game RAM included) when the board has it.
           (!snes->cart->sram_size || write_file(dir + "/sram.bin", snes->cart->sram, snes->cart->sram_size));
}

// 64-bit FNV-1a.
uint64_t fnv1a(const void *data, size_t size, uint64_t h = 0xcbf29ce484222325ull) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// One line for the frame just run: the samples made since the last call
// (taken out of the ring, so it never fills and drops any) and the APU's
// save section.
void write_apu_hashes(FILE *out, unsigned long frame, Apu *apu, std::vector<uint8_t> &section) {
    Dsp *dsp = apu->dsp;
    uint64_t samples = fnv1a(nullptr, 0);
    uint32_t made = dsp_ring_available(dsp);
    for (uint32_t k = 0; k < made; k++) {
        int16_t lr[2];
        dsp_ring_peek(dsp, k, &lr[0], &lr[1]);
        samples = fnv1a(lr, sizeof lr, samples);
    }
    dsp_ring_consume(dsp, made);
    StateStream stream;
    state_stream_buffer(&stream, section.data(), section.size(), 1);
    apu_serialize(apu, &stream);
    std::fprintf(out, "%lu %u %016llx %016llx\n", frame, made, static_cast<unsigned long long>(samples),
                 static_cast<unsigned long long>(fnv1a(section.data(), stream.position)));
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<uint8_t> rom;
    std::string why;
    if (!read_rom(o.rom, &rom, &why)) {
        std::fprintf(stderr, "rom-runner: %s\n", why.c_str());
        return 1;
    }
    runtime_attach_game(&test_title_game_info);
    Snes *snes = SnesInit(rom.data(), rom.size());
    if (!snes) {
        std::fprintf(stderr, "rom-runner: %s: %s\n", o.rom.c_str(), test_title_last_error());
        return 1;
    }
    console_reset(0);
    test_title_game_info.frame_reset_entry();
    apu_set_clock_driven();
    // The frame buffer the renderer draws into: 224 rows of 256 + 2 x margin.
    const int width = 256 + 2 * o.margin;
    std::vector<uint32_t> frame(size_t(width) * 224, 0);
    ppu_set_output(snes->ppu, frame.data(), static_cast<uint32_t>(width * 4), o.renderer_flags);
    ppu_set_extra_width(snes->ppu, o.margin);
    // Pad 1 as a connected controller; pad 2 released.
    const uint32_t input = o.pad1 | 1u << 30 | 1u << 31;
    dsp_set_interpolation(o.interp);
    FILE *hashes = nullptr;
    if (!o.hash_path.empty() && !(hashes = std::fopen(o.hash_path.c_str(), "w"))) {
        std::fprintf(stderr, "rom-runner: cannot write %s\n", o.hash_path.c_str());
        return 1;
    }
    // The APU section: sound RAM with its I/O bytes, the S-DSP, the SPC700.
    std::vector<uint8_t> section(hashes ? 65576 + DSP_SECTION_BYTES + 15 : 0);
    for (unsigned long f = 0; f < o.frames; f++) {
        snes_run_frame(input);
        test_title_game_info.render_entry();
        if (hashes) write_apu_hashes(hashes, f, snes->apu, section);
    }
    if (hashes && std::fclose(hashes) != 0) {
        std::fprintf(stderr, "rom-runner: cannot write %s\n", o.hash_path.c_str());
        return 1;
    }
    if (!o.dump_dir.empty() && !dump(o.dump_dir, snes, frame, width)) {
        std::fprintf(stderr, "rom-runner: cannot write the dump into %s\n", o.dump_dir.c_str());
        return 1;
    }
    std::printf("frames=%lu\n", o.frames);
    return 0;
}
