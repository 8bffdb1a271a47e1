/* General DMA and HDMA: the eight channel records, the $43xx registers,
 * transfers between the A and B buses. (Minimal body until DMA lands.) */
#ifndef TALVEX_CORE_DMA_H
#define TALVEX_CORE_DMA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Snes Snes;
typedef struct Dma Dma;
typedef struct StateStream StateStream;

Dma *dma_create(Snes *snes);
void dma_destroy(Dma *dma);
void dma_reset(Dma *dma);
uint8_t dma_reg_read(Dma *dma, uint16_t address);
void dma_reg_write(Dma *dma, uint16_t address, uint8_t value);
void dma_run(Dma *dma, uint8_t value, int hdma);
int dma_step(Dma *dma);
void hdma_init_frame(Dma *dma);
void hdma_run_line(Dma *dma);
uint8_t dma_get_hdma_pending(const Dma *dma);
void dma_set_hdma_pending(Dma *dma, uint8_t mask);
void dma_save_load(Dma *dma, StateStream *stream);
/* Byte count of channel 0-7 as the $43x5/$43x6 registers hold it. */
uint16_t dma_channel_count(const Dma *dma, int channel);

#ifdef __cplusplus
}
#endif

#endif
