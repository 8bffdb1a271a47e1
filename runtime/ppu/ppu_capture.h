/* Per-frame register capture, scanline replay and the register trace ring.
 * (Minimal body until the capture lands.) */
#ifndef TALVEX_PPU_PPU_CAPTURE_H
#define TALVEX_PPU_PPU_CAPTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void ppu_capture_swap(void);
void ppu_capture_reset(void);
void ppu_capture_cpu_register(uint16_t address, uint16_t line, uint8_t value);
void reg_trace_cpu_write(uint16_t address, uint8_t value);

#ifdef __cplusplus
}
#endif

#endif
