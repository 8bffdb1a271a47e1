/* Cartridge mapping: the Cart record, LoROM and HiROM boards with SRAM, the
 * coprocessor boards' windows, and the one place that dispatches to a
 * coprocessor (reset, state, run-to-clock, register reads and writes) by
 * cartridge type. The console bus decides when to come here. */
#ifndef TALVEX_CORE_CART_H
#define TALVEX_CORE_CART_H

#include <stddef.h>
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
    uint32_t sram_size;            /* power of two; 0 = none */
    const uint64_t *clock_source;  /* master clock the chips are caught up to; null = 0 */
    uint32_t last_bus_address;     /* last 24-bit address the CPU put on the bus */
    void *gsu, *cx4, *dsp1, *sa1, *sdd1; /* at most one set, matching type */
    /* The SuperFX run the interpreter floor put off (cart_run_superfx_later):
     * the master clock the chip is owed, the clock up to which more may be
     * put off (0 while it is not behind), and whether it is behind. */
    uint64_t superfx_due, superfx_put_off_end;
    uint8_t superfx_behind;
} Cart;

/* Board predicates: the one place outside cart.cpp that names cartridge
 * types. All take a possibly null cartridge and then answer false. */
static inline int cart_type_valid(uint8_t type) { return type >= CART_LOROM && type <= CART_SDD1; }
/* Plain LoROM: $6000-$7FFF of the system banks is open bus. */
static inline int cart_is_plain_lorom(const Cart *cart) { return cart && cart->type == CART_LOROM; }
/* Plain HiROM board. */
static inline int cart_is_plain_hirom(const Cart *cart) { return cart && cart->type == CART_HIROM; }
/* Boards whose ROM sits at $8000-$FFFF of every bank ($80+ below $8000 is
 * WRAM or I/O, not ROM). */
static inline int cart_is_lorom_layout(const Cart *cart) {
    return cart && (cart->type == CART_LOROM || cart->type == CART_DSP1_LOROM);
}
static inline int cart_is_dsp1(const Cart *cart) {
    return cart && (cart->type == CART_DSP1_LOROM || cart->type == CART_DSP1_HIROM);
}
static inline int cart_is_superfx(const Cart *cart) { return cart && cart->type == CART_SUPERFX; }
static inline int cart_is_sdd1(const Cart *cart) { return cart && cart->type == CART_SDD1; }
/* An SA-1 board whose chip was created. */
static inline int cart_has_sa1(const Cart *cart) { return cart && cart->type == CART_SA1 && cart->sa1; }
/* A chip on the board runs its own program and may change memory while the
 * CPU waits (SuperFX, CX4, SA-1). */
static inline int cart_has_program_chip(const Cart *cart) {
    return cart && (cart->type == CART_SUPERFX || cart->type == CART_CX4 || cart->type == CART_SA1);
}
/* A chip that cart_run_coprocessors brings up to the console's clock was
 * created (SuperFX, CX4, DSP-1, SA-1). */
static inline int cart_has_clocked_chip(const Cart *cart) {
    return cart && (cart->gsu || cart->cx4 || cart->dsp1 || cart->sa1);
}
/* The ROM mapping can change at run time (bank registers of the SA-1 and
 * S-DD1, the SuperFX taking the ROM bus), so no fixed page table holds. */
static inline int cart_mapping_dynamic(const Cart *cart) {
    return cart && (cart->type == CART_SA1 || cart->type == CART_SUPERFX || cart->type == CART_SDD1);
}

/* Smallest ROM image a cartridge type can boot from: the board must at least
 * map the internal header and the vectors ($00:FFC0-$00:FFFF). Returns 1 when
 * the size is usable; otherwise 0 with a sentence in message. */
int cart_check_rom_size(uint8_t type, uint32_t rom_size, char *message, size_t message_size);

/* Host pointer for a bank:address, or null (SRAM, registers, unmapped).
 * ROM smaller than the mapped range repeats (offset modulo rom_size). */
const uint8_t *cart_map(const Cart *cart, uint8_t bank, uint16_t address);

/* Reads and writes as the board decodes them; unmapped reads give 0 and
 * unmapped writes are dropped. */
uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t address);
void cart_write(Cart *cart, uint8_t bank, uint16_t address, uint8_t value);

/* The memory behind cart_read at bank:address where the read is plain
 * memory with no side effect (ROM of LoROM and HiROM boards; SuperFX game
 * RAM and ROM while the S-CPU has the bus), with in *bytes how many
 * addresses from there, not past the end of the bank, read on from it; null
 * where cart_read must be asked byte by byte. */
const uint8_t *cart_read_span(Cart *cart, uint8_t bank, uint16_t address, uint32_t *bytes);

/* The plain boards the coprocessor boards fall back to. */
uint8_t cart_read_lorom(const Cart *cart, uint8_t bank, uint16_t address);
uint8_t cart_read_hirom(const Cart *cart, uint8_t bank, uint16_t address);
void cart_write_lorom(Cart *cart, uint8_t bank, uint16_t address, uint8_t value);
void cart_write_hirom(Cart *cart, uint8_t bank, uint16_t address, uint8_t value);

/* Every compiled-code access records its address here (one store). */
static inline void cart_note_address(Cart *cart, uint8_t bank, uint16_t address) {
    cart->last_bus_address = (uint32_t)bank << 16 | address;
}

void cart_reset(Cart *cart);
/* The cartridge section of a state image: SRAM, then each chip's state. The
 * section has no header, so saving and loading cartridges must match. */
void cart_save_load(Cart *cart, StateStream *stream);
/* After a state load has set the console clock: the CX4 and the DSP-1, whose
 * sections hold no clock position, continue from that clock. */
void cart_clocks_loaded(Cart *cart, uint64_t clock);
/* Brings every chip on the cartridge to master clock t. */
void cart_run_coprocessors(Cart *cart, uint64_t clock);
/* The interpreter floor's catch-up after a step on a SuperFX board, whose only
 * chip is the SuperFX: the chip is owed the run to clock and makes it when
 * anything looks at it (an S-CPU access that can see what it did, its IRQ
 * line while it runs, the next cart_run_coprocessors, a state, a reset) or
 * when the floor hands control out. A run to t is the same however it is
 * split, so what the chip does and when is unchanged. */
void cart_run_superfx_later_slow(Cart *cart, uint64_t clock);
/* At most this many master clocks of a SuperFX run are put off: a run of
 * that length stays far below the chip's step limit per run (every step
 * costs at least one clock), which a longer one could reach where the steps
 * spread over many runs would not. */
enum { CART_SUPERFX_MAX_PUT_OFF = 1 << 20 };
static inline void cart_run_superfx_later(Cart *cart, uint64_t clock) {
    /* The common step: already behind, the clock moved on, not too far. */
    if (clock >= cart->superfx_due && clock < cart->superfx_put_off_end) {
        cart->superfx_due = clock;
        return;
    }
    cart_run_superfx_later_slow(cart, clock);
}
/* The run the floor put off, made now. */
void cart_superfx_catch_up(Cart *cart);
static inline void cart_superfx_settle(Cart *cart) {
    if (cart && cart->superfx_behind) cart_superfx_catch_up(cart);
}
/* The SuperFX's IRQ line as the CPU sees it now (0 without the chip). */
int cart_superfx_irq(Cart *cart);

#ifdef __cplusplus
}
#endif

#endif
