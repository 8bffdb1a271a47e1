/* Cartridge mapping: LoROM/HiROM boards, SRAM, and the one dispatch to each
 * coprocessor by cartridge type. (Minimal body until the bus lands.) */
#ifndef TALVEX_CORE_CART_H
#define TALVEX_CORE_CART_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StateStream StateStream;

typedef enum CartType {
    CART_LOROM = 1,
    CART_HIROM = 2,
    CART_SUPERFX = 3,
    CART_CX4 = 4,
    CART_DSP1_LOROM = 5,
    CART_DSP1_HIROM = 6,
    CART_SA1 = 7,
    CART_SDD1 = 8,
} CartType;

typedef struct Cart {
    uint8_t type; /* CartType */
    const uint8_t *rom;
    uint32_t rom_size;
    uint8_t *sram;
    uint32_t sram_size; /* power of two; 0 = none */
    const uint64_t *clock_source;
    uint32_t last_bus_address;
    void *gsu, *cx4, *dsp1, *sa1, *sdd1;
} Cart;

uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t address);
void cart_write(Cart *cart, uint8_t bank, uint16_t address, uint8_t value);
const uint8_t *cart_map(Cart *cart, uint8_t bank, uint16_t address);
void cart_reset(Cart *cart);
void cart_save_load(Cart *cart, StateStream *stream);
void cart_run_coprocessors(Cart *cart, uint64_t clock);

#ifdef __cplusplus
}
#endif

#endif
