// Build-time tool: writes the internal-header checksum of an assembled guest
// image. ld65 cannot compute it, and a valid checksum lets the header scorer
// pick the mapping the same way it does for real cartridges.
#include <cstdio>
#include <cstdint>
#include <vector>

static bool header_plausible(const std::vector<uint8_t> &rom, size_t base) {
    if (base + 0x40 > rom.size()) return false;
    uint8_t map = rom[base + 0x15] & 0xEF;  // ignore the FastROM bit
    return map == 0x20 || map == 0x21 || map == 0x23 || map == 0x25 || map == 0x22 || map == 0x2A;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: snes_checksum IMAGE\n");
        return 2;
    }
    FILE *f = std::fopen(argv[1], "r+b");
    if (!f) {
        std::fprintf(stderr, "snes_checksum: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> rom;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
    size_t base = 0x7FC0;
    if (rom.size() >= 0x10000 && (rom[0xFFD5] & 0x01) && header_plausible(rom, 0xFFC0)) base = 0xFFC0;
    if (!header_plausible(rom, base)) {
        std::fprintf(stderr, "snes_checksum: %s has no internal header\n", argv[1]);
        std::fclose(f);
        return 1;
    }
    // Complement $FFFF and checksum $0000 sum to the same bytes as any valid pair.
    rom[base + 0x1C] = 0xFF; rom[base + 0x1D] = 0xFF;
    rom[base + 0x1E] = 0x00; rom[base + 0x1F] = 0x00;
    uint32_t sum = 0;
    for (uint8_t b : rom) sum += b;
    uint16_t checksum = static_cast<uint16_t>(sum);
    uint16_t complement = checksum ^ 0xFFFF;
    uint8_t out[4] = {static_cast<uint8_t>(complement), static_cast<uint8_t>(complement >> 8),
                      static_cast<uint8_t>(checksum), static_cast<uint8_t>(checksum >> 8)};
    std::fseek(f, static_cast<long>(base + 0x1C), SEEK_SET);
    bool ok = std::fwrite(out, 1, 4, f) == 4;
    ok = (std::fclose(f) == 0) && ok;
    return ok ? 0 : 1;
}
