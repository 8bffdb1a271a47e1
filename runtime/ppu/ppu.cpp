// Minimal PPU body until the PPU registers are built.
#include "runtime/ppu/ppu.h"

#include <cstdlib>

struct Ppu {
    uint8_t regs[64];
};

Ppu *g_ppu = nullptr;

Ppu *ppu_create(void) { return static_cast<Ppu *>(std::calloc(1, sizeof(Ppu))); }
void ppu_destroy(Ppu *ppu) { std::free(ppu); }
void ppu_reset(Ppu *ppu) { *ppu = Ppu{}; }
uint8_t ppu_read(Ppu *, uint8_t) { return 0; }
void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value) {
    if (reg < 64) ppu->regs[reg] = value;
}
void ppu_serialize(Ppu *, StateStream *) {}
