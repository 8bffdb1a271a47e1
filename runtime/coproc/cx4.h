/* CX4 coprocessor (Hitachi HG51B S169): the chip record, the S-CPU's view of
 * its data RAM and register window, the chip's own bus with wait states,
 * delayed transfers, the two-page program cache and DMA, the scheduler that
 * runs it to the master clock, and the save-state section. The instruction
 * set is cx4_exec.cpp's. ROM and cartridge RAM belong to the cartridge. */
#ifndef TALVEX_COPROC_CX4_H
#define TALVEX_COPROC_CX4_H

#include <stddef.h>
#include <stdint.h>

#include "base/state_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CX4_STATE_BYTES = 4337,
    CX4_DATA_RAM_BYTES = 3072,
    CX4_DATA_ROM_WORDS = 1024,
    CX4_DATA_ROM_FILE_BYTES = 3072, /* 1024 words of 3 bytes, least significant first */
    CX4_REGISTER_BYTES = 112,
    CX4_MMIO_BYTES = 84,
    CX4_STACK_ENTRIES = 8,
};

/* The register block; its layout is the save state's (offsets in comments). */
typedef struct Cx4Registers {
    uint16_t pb;           /* 0: program page being executed, 15 bits */
    uint8_t pc;            /* 2: word within the page */
    uint8_t n, z, c, v;    /* 3-6: flags, 0 or 1 */
    uint8_t irq_flag;      /* 7: shown in the status register */
    uint32_t a;            /* 8: accumulator, 24 bits */
    uint16_t p;            /* 12: page register, 15 bits */
    uint16_t pad0;         /* 14 */
    uint64_t product;      /* 16: 48 bits */
    uint32_t bus_data;     /* 24 */
    uint32_t rom_data;     /* 28 */
    uint32_t ram_data;     /* 32 */
    uint32_t bus_address;  /* 36 */
    uint32_t data_pointer; /* 40 */
    uint32_t r[16];        /* 44: 24 bits each */
    uint32_t pad1;         /* 108 */
} Cx4Registers;

/* The MMIO block ($7F40-$7FFF and the chip's hidden status); layout as saved. */
typedef struct Cx4Mmio {
    uint8_t lockup;         /* 0: a faulty DMA; only $7F53 ends it */
    uint8_t halted;         /* 1 */
    uint8_t irq_disable;    /* 2: $7F51 bit 0 */
    uint8_t r7f52;          /* 3: $7F52 bit 0 */
    uint8_t vectors[32];    /* 4: $7F60-$7F7F */
    uint8_t rom_wait;       /* 36: 0-7 */
    uint8_t ram_wait;       /* 37: 0-7 */
    uint8_t suspend;        /* 38 */
    uint8_t suspend_length; /* 39: 0 = until resumed, else cycles */
    uint8_t cache_pending;  /* 40 */
    uint8_t cache_page;     /* 41: 0 or 1 */
    uint8_t page_lock[2];   /* 42, 43 */
    uint32_t page_tag[2];   /* 44: program address held by each page */
    uint32_t program_base;  /* 52: 24 bits */
    uint16_t program_page;  /* 56: $7F4D/$7F4E, 15 bits */
    uint8_t r7f4f;          /* 58: last value written to $7F4F */
    uint8_t pad0;           /* 59 */
    uint8_t dma_pending;    /* 60 */
    uint8_t pad1[3];
    uint32_t dma_source;    /* 64: 24 bits */
    uint32_t dma_target;    /* 68: 24 bits */
    uint16_t dma_length;    /* 72 */
    uint16_t pad2;
    uint8_t xfer_active;    /* 76: delayed bus transfer */
    uint8_t xfer_reading;   /* 77 */
    uint8_t xfer_writing;   /* 78 */
    uint8_t xfer_cycles;    /* 79: cycles left */
    uint32_t xfer_address;  /* 80 */
} Cx4Mmio;

typedef struct Cx4State {
    uint16_t cache[2][256];                 /* program cache pages */
    uint32_t data_rom[CX4_DATA_ROM_WORDS];  /* 24-bit constants for RDROM */
    uint8_t data_ram[CX4_DATA_RAM_BYTES];
    Cx4Registers reg;
    Cx4Mmio mmio;
    uint32_t stack[CX4_STACK_ENTRIES];      /* PB << 8 | PC, entry 0 the newest */
    const uint8_t *rom;                     /* cartridge ROM, not owned */
    uint32_t rom_size;
    uint8_t *ram;                           /* cartridge RAM, not owned */
    uint32_t ram_size;
    uint8_t hirom_map;                      /* the chip's view of ROM and cartridge RAM */
    uint8_t irq_line;                       /* the chip interrupts the S-CPU */
    uint32_t data_rom_loaded;
    uint64_t clock_position;                /* master clock reached */
    int64_t budget;                         /* CX4 cycles granted, not yet spent */
    uint32_t clock_remainder;               /* of the master-to-CX4 conversion */
    uint32_t run_guard;                     /* set while cx4_run_to_clock executes */
    uint32_t rdrom_warned;
} Cx4State;

/* A record pointing at the cartridge's ROM and RAM (not owned), reset; null
 * when out of memory. cx4_destroy accepts null. */
Cx4State *cx4_create(const uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size, uint8_t hirom_map);
void cx4_destroy(Cx4State *c);
/* Loads the data ROM from its file image (1024 words of 3 bytes, least
 * significant byte first) and sets the loaded flag. Any other size loads
 * nothing and returns 0. */
int cx4_load_firmware(Cx4State *c, const uint8_t *image, size_t size);

/* Every function below accepts a null record: reads give 0, nothing happens. */
void cx4_reset(Cx4State *c);
/* The 4,337-byte section: cache, data RAM, register and MMIO blocks, call
 * stack, IRQ line, budget and clock remainder. */
void cx4_serialize(Cx4State *c, StateStream *stream);
/* Runs the chip up to master clock t (budget + 4096 iterations at most). */
void cx4_run_to_clock(Cx4State *c, uint64_t t);

/* The S-CPU's window $6000-$7FFF: data RAM, except $6C00-$6FFF/$7C00-$7FFF,
 * which are the registers (by the low 10 bits). */
uint8_t cx4_read(Cx4State *c, uint16_t address);
void cx4_write(Cx4State *c, uint16_t address, uint8_t value);
uint8_t cx4_read_mmio(Cx4State *c, uint16_t low10);
void cx4_write_mmio(Cx4State *c, uint16_t low10, uint8_t value);
/* Host pointer into data RAM for a data-RAM address of the window, else null. */
uint8_t *cx4_ram_pointer(Cx4State *c, uint16_t address);
/* A cache load, a DMA or a delayed bus transfer is pending. */
int cx4_busy(const Cx4State *c);
/* The S-CPU's vectors while the chip is busy: $7F40 | (address & $3F). */
uint8_t cx4_read_vector(Cx4State *c, uint16_t address);
int cx4_irq_pending(const Cx4State *c);

/* Internal operations, shared by the chip's files and its tests. */
uint8_t cx4_bus_read(Cx4State *c, uint32_t address24);
void cx4_bus_write(Cx4State *c, uint32_t address24, uint8_t value);
/* Cycles an access to the address costs: ROM wait + 1, RAM wait + 1 or 1. */
uint32_t cx4_wait_cycles(const Cx4State *c, uint32_t address24);
void cx4_consume(Cx4State *c, uint32_t cycles);
/* Makes the page of PB present; 0 when both candidate pages are locked. */
int cx4_cache_page(Cx4State *c);
void cx4_advance_pc(Cx4State *c);
void cx4_dma(Cx4State *c);
/* Stops the chip; raises the IRQ unless $7F51 disables it. */
void cx4_halt(Cx4State *c);
void cx4_execute(Cx4State *c, uint16_t word);
uint32_t cx4_read_special(Cx4State *c, uint8_t f);
void cx4_write_special(Cx4State *c, uint8_t f, uint32_t value);
uint32_t cx4_read_data_rom(Cx4State *c, uint32_t index);
uint32_t cx4_asr(uint32_t value, uint32_t n);
uint32_t cx4_ror(uint32_t value, uint32_t n);
uint64_t cx4_mul48(uint32_t a, uint32_t b);

/* Hot path of the scheduler and the instructions: spending cycles while no
 * delayed transfer is running. */
static inline void cx4_consume_fast(Cx4State *c, uint32_t cycles) {
    if (c->mmio.xfer_active) cx4_consume(c, cycles);
    else c->budget -= cycles;
}

#ifdef __cplusplus
}
#endif

#endif
