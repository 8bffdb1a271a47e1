/* The two CPU-side bus paths: the compiled-code bus (CpuState, bank, 16-bit
 * address) and the console bus (24-bit address) used by the interpreter
 * floor, DMA and vector fetches. (Minimal body until the bus lands.) */
#ifndef TALVEX_CORE_BUS_H
#define TALVEX_CORE_BUS_H

#include <stdint.h>

#include "runtime/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Snes Snes;

uint8_t bus_read_byte(CpuState *cpu, uint8_t bank, uint16_t address);
uint16_t bus_read_word(CpuState *cpu, uint8_t bank, uint16_t address);
void bus_write_byte(CpuState *cpu, uint8_t bank, uint16_t address, uint8_t value);
void bus_write_word(CpuState *cpu, uint8_t bank, uint16_t address, uint16_t value);

uint8_t snes_read(Snes *snes, uint32_t address);
void snes_write(Snes *snes, uint32_t address, uint8_t value);
uint8_t snes_read_bbus(Snes *snes, uint8_t reg);
void snes_write_bbus(Snes *snes, uint8_t reg, uint8_t value);

/* Cartridge SRAM as the compiled-code bus sees it, and the buffer returned
 * for unmapped ROM addresses; both set by the console constructor. */
void bus_set_sram(uint8_t *sram, uint32_t size);
void bus_set_rom_fallback(const uint8_t *buffer);

#ifdef __cplusplus
}
#endif

#endif
