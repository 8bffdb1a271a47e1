/* PPU state and registers: the Ppu record, register reads and writes with
 * their latches, reset and the PPU0 save chunk. (Minimal body until the PPU
 * lands.) */
#ifndef TALVEX_PPU_PPU_H
#define TALVEX_PPU_PPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ppu Ppu;
typedef struct StateStream StateStream;

Ppu *ppu_create(void);
void ppu_destroy(Ppu *ppu);
void ppu_reset(Ppu *ppu);
uint8_t ppu_read(Ppu *ppu, uint8_t reg);
void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value);
void ppu_serialize(Ppu *ppu, StateStream *stream);

/* The PPU the console core drives (set by the console constructor). */
extern Ppu *g_ppu;

#ifdef __cplusplus
}
#endif

#endif
