// Test title: builds a console from any LoROM/HiROM image (a 512-byte copier
// header is skipped, a bad checksum tolerated) and runs every frame through
// the interpreter floor.
#include "tests/title/test_title.h"

#include <cstring>

#include "base/hashes.h"
#include "diagnostics/diagnostics.h"
#include "runtime/core/console.h"
#include "runtime/core/interp_frame.h"

namespace {
char g_last_error[256] = "";

struct HeaderGuess {
    int score;
    size_t base;
};

int score_header(const uint8_t *rom, size_t size, size_t base, bool hirom) {
    if (base + 0x40 > size) return -100;
    const uint8_t *h = rom + base;
    int score = 0;
    uint16_t complement = static_cast<uint16_t>(h[0x1C] | h[0x1D] << 8);
    uint16_t checksum = static_cast<uint16_t>(h[0x1E] | h[0x1F] << 8);
    if (static_cast<uint16_t>(complement + checksum) == 0xFFFF) score += 4;
    uint8_t map = h[0x15];
    if ((map & 0xE0) == 0x20) score += 2;
    if (hirom == ((map & 0x01) != 0) && (map & 0x0F) != 0x03) score += 2;
    uint16_t reset = static_cast<uint16_t>(h[0x3C] | h[0x3D] << 8);
    if (reset >= 0x8000) score += 2;
    int printable = 0;
    for (int i = 0; i < 21; i++) printable += (h[i] >= 0x20 && h[i] < 0x7F);
    if (printable == 21) score += 1;
    return score;
}
}  // namespace

CartType test_title_cart_type(const uint8_t *rom, size_t size, uint32_t *sram_size) {
    int lo = score_header(rom, size, 0x7FC0, false);
    int hi = score_header(rom, size, 0xFFC0, true);
    size_t base = hi > lo ? 0xFFC0 : 0x7FC0;
    CartType type = hi > lo ? CART_HIROM : CART_LOROM;
    uint32_t sram = 0;
    if (base + 0x40 <= size) {
        const uint8_t *h = rom + base;
        uint8_t map = h[0x15], chip = h[0x16];
        if (map == 0x23 || chip == 0x34 || chip == 0x35) type = CART_SA1;
        else if (chip == 0x43 || chip == 0x45) type = CART_SDD1;
        else if (chip == 0xF3) type = CART_CX4;
        else if (chip >= 0x13 && chip <= 0x1A) type = CART_SUPERFX;
        else if (chip >= 0x03 && chip <= 0x05) type = type == CART_HIROM ? CART_DSP1_HIROM : CART_DSP1_LOROM;
        if (h[0x18] >= 1 && h[0x18] <= 7) sram = 1024u << h[0x18];
        // SuperFX boards declare their game RAM in the expansion RAM byte
        // ($FFBD) and leave the RAM byte 0. Every such board carries game RAM
        // (the GSU cannot run without it): 64 KiB when neither byte says.
        else if (type == CART_SUPERFX) sram = (h[-3] >= 1 && h[-3] <= 7) ? 1024u << h[-3] : 0x10000u;
    }
    if (sram_size) *sram_size = sram;
    return type;
}

const char *test_title_last_error(void) { return g_last_error; }

extern "C" Snes *SnesInit(const uint8_t *rom, size_t size) {
    if (rom && size % 1024 == 512) {
        rom += 512;
        size -= 512;
    }
    uint32_t sram = 0;
    CartType type = (rom && size) ? test_title_cart_type(rom, size, &sram) : CART_LOROM;
    // Generated code hands the capture its ROM identity; the test title uses
    // the image's own digest.
    if (rom && size) {
        uint8_t digest[32];
        char hex[65];
        sha256(rom, size, digest);
        hex_lower(digest, sizeof digest, hex);
        coverage_set_rom_sha256(hex);
    }
    return console_create(rom, size, type, sram, g_last_error, sizeof g_last_error);
}

namespace {
GameInfo make_test_game_info() {
    GameInfo info{};
    info.title_id = "talvextest";
    info.slot_prefix = "save";
    interp_frame_fill_game_info(&info);
    return info;
}
}  // namespace

extern "C" const GameInfo test_title_game_info = make_test_game_info();
