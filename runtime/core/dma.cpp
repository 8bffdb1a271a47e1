// Minimal DMA body until the DMA unit is built: registers are stored, no
// transfer runs.
#include "runtime/core/dma.h"

#include <cstdlib>

#include "play/state_stream.h"

struct Dma {
    Snes *snes;
    uint8_t regs[8][16];
    uint8_t hdma_pending;
};

Dma *dma_create(Snes *snes) {
    Dma *d = static_cast<Dma *>(std::calloc(1, sizeof(Dma)));
    if (d) d->snes = snes;
    return d;
}
void dma_destroy(Dma *dma) { std::free(dma); }
void dma_reset(Dma *dma) {
    Snes *s = dma->snes;
    *dma = Dma{};
    dma->snes = s;
}
uint8_t dma_reg_read(Dma *dma, uint16_t a) { return dma->regs[(a >> 4) & 7][a & 15]; }
void dma_reg_write(Dma *dma, uint16_t a, uint8_t v) { dma->regs[(a >> 4) & 7][a & 15] = v; }
void dma_run(Dma *, uint8_t, int) {}
int dma_step(Dma *) { return 0; }
void hdma_init_frame(Dma *) {}
void hdma_run_line(Dma *) {}
uint8_t dma_get_hdma_pending(const Dma *dma) { return dma ? dma->hdma_pending : 0; }
void dma_set_hdma_pending(Dma *dma, uint8_t mask) { dma->hdma_pending = mask; }
void dma_save_load(Dma *, StateStream *) {}
uint16_t dma_channel_count(const Dma *dma, int ch) {
    return static_cast<uint16_t>(dma->regs[ch & 7][5] | dma->regs[ch & 7][6] << 8);
}
