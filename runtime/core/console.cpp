// The console constructor's shared work. Records are created together and
// torn down together so that a failed build leaves no half console behind.
#include "runtime/core/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/apu/apu.h"
#include "platform/platform.h"
#include "platform/platform_file.h"
#include "runtime/coproc/cx4.h"
#include "runtime/coproc/dsp1.h"
#include "runtime/coproc/sa1.h"
#include "runtime/coproc/sdd1.h"
#include "runtime/core/bus.h"
#include "runtime/core/dma.h"
#include "runtime/core/runtime.h"
#include "runtime/coproc/gsu.h"
#include "runtime/ppu/ppu.h"

namespace {
// The DSP-1 mode is a build choice (CMake TALVEX_DSP1_IMPL): the built-in
// commands unless the build asks for the firmware interpreter.
#ifdef TALVEX_DSP1_LLE
constexpr int kDsp1Hle = 0;
#else
// The value is handed to dsp1_create, and 0 also makes console_create look for the firmware.
constexpr int kDsp1Hle = 1;
#endif
// 16u << 20 is 16,777,216 bytes, inclusive. The limit also keeps every accepted size within 32
// bits, so the later casts of size to uint32_t lose nothing.
constexpr size_t kMaxRomBytes = 16u << 20;  // larger than any cartridge board maps
constexpr uint32_t kMaxSramBytes = 1u << 20;

// Owns everything a console needs. It is allocated zeroed as one block, so a member not built yet
// reads as null or 0 during teardown, and the addresses of snes, cart and cpu_image stay fixed
// until console_destroy.
struct ConsoleStorage {
    Snes snes;
    SnesCpuImage cpu_image;
    Cart cart;
    uint8_t *rom;
    uint8_t *sram;
    uint8_t *wram;
    GsuState *gsu;  // SuperFX boards: game RAM is the cartridge RAM
    // 64 KiB, one byte for each 16-bit address, zero-filled when the record is allocated.
    uint8_t rom_fallback[0x10000];
};
ConsoleStorage *g_console = nullptr;

// Kept outside ConsoleStorage so the sentence outlives the console whose construction failed.
char g_last_error[256];

// Writes the sentence to the caller's buffer, if there is one, and always to g_last_error; both
// copies are cut to fit. The text must not point into either destination, because snprintf does
// not allow overlap.
void set_message(char *message, size_t size, const char *text) {
    if (message && size) std::snprintf(message, size, "%s", text);
    std::snprintf(g_last_error, sizeof g_last_error, "%s", text);
}

// The CX4 data ROM is the user's own dump: "cx4.rom" beside the executable.
// Without it the chip runs, and its first RDROM says that the constants are
// missing; a file of another size is reported here and not used.
void load_cx4_data_rom(Cx4State *cx4) {
    char path[4096];
    if (!platform_exe_path(path, sizeof path)) return;
    char *slash = std::strrchr(path, '/');
    // Keeps the directory with its slash and checks that the file name fits behind it. sizeof
    // counts the terminating zero, so "/opt/game/" needs 10 + 8 = 18 bytes.
    if (!slash || (size_t)(slash + 1 - path) + sizeof "cx4.rom" > sizeof path) return;
    std::strcpy(slash + 1, "cx4.rom");
    char *data = nullptr;
    size_t size = 0;
    int status = platform_read_regular_file(path, 1u << 20, &data, &size);
    if (status == PLATFORM_FILE_MISSING) return;
    if (status != PLATFORM_FILE_OK) {
        std::fprintf(stderr, "[cx4] cannot read the data ROM %s: %s\n", path, platform_file_status_text(status));
    } else if (!cx4_load_firmware(cx4, reinterpret_cast<const uint8_t *>(data), size)) {
        std::fprintf(stderr, "[cx4] the data ROM %s is %zu bytes; it must be %d bytes (1024 words of 3 bytes)\n",
                     path, size, (int)CX4_DATA_ROM_FILE_BYTES);
    }
    // Reached after a good load, a wrong size or a read error; data is still null if nothing was
    // allocated, which free accepts. The chip must not keep a pointer into this buffer.
    std::free(data);
}
}  // namespace

const char *console_last_error(void) { return g_last_error; }

void console_destroy(void) {
    if (!g_console) return;
    ConsoleStorage *c = g_console;
    // Clearing the process-wide pointers first means nothing reachable through them refers to
    // memory freed below, and a second call returns at once.
    g_console = nullptr;
    g_snes = nullptr;
    g_ppu = nullptr;
    g_cpu.wram = nullptr;
    bus_set_sram(nullptr, 0);
    bus_set_rom_fallback(nullptr);
    runtime_set_reset_cpu_image(nullptr);
    // At most one coprocessor exists and a partial build may lack other parts, so these destroy
    // functions have to accept null.
    sa1_destroy(static_cast<Sa1State *>(c->cart.sa1));
    sdd1_destroy(static_cast<Sdd1State *>(c->cart.sdd1));
    dsp1_destroy(static_cast<Dsp1State *>(c->cart.dsp1));
    cx4_destroy(static_cast<Cx4State *>(c->cart.cx4));
    apu_destroy(c->snes.apu);
    ppu_destroy(c->snes.ppu);
    dma_destroy(c->snes.dma);
    // The buffers go after the chips, which were given pointers into the ROM and SRAM.
    std::free(c->rom);
    std::free(c->sram);
    std::free(c->wram);
    // The GSU record is a plain calloc block owned here; cart.gsu is only a second pointer to it
    // and must not be freed as well.
    std::free(c->gsu);
    std::free(c);
}

Snes *console_create(const uint8_t *rom, size_t size, CartType type, uint32_t sram_size, char *message,
                     size_t message_size) {
    // The old console goes even if the new arguments are then rejected. The rom argument must
    // therefore not point into the old console's copy, which is freed here.
    console_destroy();
    g_last_error[0] = 0;
    if (!rom || size == 0) {
        set_message(message, message_size, "The ROM image is empty.");
        return nullptr;
    }
    if (size > kMaxRomBytes) {
        set_message(message, message_size, "The ROM image is larger than 16 MiB; no cartridge maps that much.");
        return nullptr;
    }
    if (!cart_type_valid(type)) {
        set_message(message, message_size, "Unknown cartridge type.");
        return nullptr;
    }
    // A power of two shares no bit with itself minus one: 0x2000 & 0x1FFF is 0 and passes, 0x3000
    // & 0x2FFF is 0x2000 and is refused. Zero passes too and means no SRAM.
    if (sram_size > kMaxSramBytes || (sram_size & (sram_size - 1))) {
        set_message(message, message_size, "Cartridge SRAM size must be a power of two of at most 1 MiB.");
        return nullptr;
    }
    // The GSU addresses ROM and game RAM through masks of size - 1.
    auto power_of_two = [](size_t n) { return n && !(n & (n - 1)); };
    // Stricter than the check above: zero game RAM is refused here.
    if (type == CART_SUPERFX && (!power_of_two(size) || !power_of_two(sram_size))) {
        set_message(message, message_size,
                    "A SuperFX cartridge needs a ROM and a game RAM whose sizes are powers of two.");
        return nullptr;
    }
    char why[256] = "";
    if (!cart_check_rom_size(type, static_cast<uint32_t>(size), why, sizeof why)) {
        set_message(message, message_size, why);
        return nullptr;
    }
    auto *c = static_cast<ConsoleStorage *>(std::calloc(1, sizeof(ConsoleStorage)));
    if (!c) {
        set_message(message, message_size, "Out of memory while creating the console.");
        return nullptr;
    }
    c->rom = static_cast<uint8_t *>(std::malloc(size));
    c->wram = static_cast<uint8_t *>(std::calloc(1, SNES_WRAM_SIZE));
    c->sram = sram_size ? static_cast<uint8_t *>(std::calloc(1, sram_size)) : nullptr;
    c->snes.apu = apu_create();
    c->snes.ppu = ppu_create();
    c->snes.dma = dma_create(&c->snes);
    if (type == CART_SUPERFX) c->gsu = static_cast<GsuState *>(std::calloc(1, sizeof(GsuState)));
    g_console = c;  // from here console_destroy releases whatever was made
    // A null sram is a failure only when SRAM was asked for, and a null gsu only on a SuperFX
    // board.
    if (!c->rom || !c->wram || (sram_size && !c->sram) || !c->snes.apu || !c->snes.ppu || !c->snes.dma ||
        (type == CART_SUPERFX && !c->gsu)) {
        console_destroy();
        set_message(message, message_size, "Out of memory while creating the console.");
        return nullptr;
    }
    std::memcpy(c->rom, rom, size);
    c->cart.type = static_cast<uint8_t>(type);
    c->cart.rom = c->rom;
    c->cart.rom_size = static_cast<uint32_t>(size);
    c->cart.sram = c->sram;
    c->cart.sram_size = sram_size;
    // A pointer, not a copy, so the cartridge sees the current master clock without being told of
    // each change.
    c->cart.clock_source = &g_cpu.master_cycles;
    if (c->gsu) {
        gsu_attach(c->gsu, c->rom, static_cast<uint32_t>(size), c->sram, sram_size);
        c->cart.gsu = c->gsu;
    }
    if (type == CART_SA1) {
        // The cartridge RAM is the SA-1's BW-RAM.
        c->cart.sa1 = sa1_create(c->rom, static_cast<uint32_t>(size), c->sram, sram_size);
        if (!c->cart.sa1) {
            console_destroy();
            set_message(message, message_size, "Out of memory while creating the console.");
            return nullptr;
        }
    }
    if (type == CART_SDD1) {
        c->cart.sdd1 = sdd1_create(c->rom, static_cast<uint32_t>(size));
        if (!c->cart.sdd1) {
            console_destroy();
            set_message(message, message_size, "Out of memory while creating the console.");
            return nullptr;
        }
    }
    if (type == CART_CX4) {
        // The chip sees the cartridge through the LoROM map.
        auto *cx4 = cx4_create(c->rom, static_cast<uint32_t>(size), c->sram, sram_size, 0);
        c->cart.cx4 = cx4;
        if (!cx4) {
            console_destroy();
            set_message(message, message_size, "Out of memory while creating the console.");
            return nullptr;
        }
        // Returns nothing: a missing or unusable data ROM does not stop the console from being
        // built.
        load_cx4_data_rom(cx4);
    }

    // Tests cart.type, so it must follow the assignment above; it covers both the LoROM and HiROM
    // variants.
    if (cart_is_dsp1(&c->cart)) {
        auto *dsp1 = dsp1_create(kDsp1Hle);
        c->cart.dsp1 = dsp1;
        if (!dsp1) {
            console_destroy();
            set_message(message, message_size, "Out of memory while creating the console.");
            return nullptr;
        }
        // Without firmware the chip reports it once and stays silent.
        if (!kDsp1Hle) dsp1_find_firmware(dsp1);
    }

    // Nothing below can fail, so the process-wide pointers are set only for a complete console.
    Snes *s = &c->snes;
    s->cpu_image = &c->cpu_image;
    s->cart = &c->cart;
    s->wram = c->wram;
    snes_cpu_image_reset(s->cpu_image);
    // The CPU record and the Snes record share this one WRAM buffer.
    g_cpu.wram = c->wram;
    g_snes = s;
    g_ppu = s->ppu;
    bus_set_sram(c->sram, sram_size);
    bus_set_rom_fallback(c->rom_fallback);
    runtime_set_reset_cpu_image(s->cpu_image);
    set_message(message, message_size, "");
    return s;
}
