/* Builds and tears down the one console of the process from a ROM image:
 * the shared helper behind every title's console constructor. Picking the
 * cartridge type is the title's business. */
#ifndef TALVEX_CORE_CONSOLE_H
#define TALVEX_CORE_CONSOLE_H

#include <stddef.h>
#include <stdint.h>

#include "runtime/core/cart.h"
#include "runtime/core/snes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the Snes, Apu, Ppu, Dma and Cart records, copies the ROM, points
 * the process-wide console, PPU, SRAM and fallback pointers at them and
 * designates the console's CPU image for console_reset. Returns null with a
 * sentence in message when the image cannot back the mapping. Any console
 * that already exists is destroyed first. */
Snes *console_create(const uint8_t *rom, size_t size, CartType type, uint32_t sram_size, char *message,
                     size_t message_size);
void console_destroy(void);
/* The sentence of the last console_create that returned null, or "" once a
 * console was built: the host names it when the title's constructor fails. */
const char *console_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
