/* SuperFX (GSU) coprocessor: the chip record, its clock in master clocks, the
 * S-CPU's register window, game-RAM and ROM ports, and the save-state section.
 * The cartridge bus is the only caller; it decides which addresses come here.
 * The instruction set is in gsu_exec.cpp, PLOT/RPIX in gsu_plot.cpp. */
#ifndef TALVEX_COPROC_GSU_H
#define TALVEX_COPROC_GSU_H

#include <stddef.h>
#include <stdint.h>

#include "play/state_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SFR bits. */
enum {
    GSU_SFR_Z = 1 << 1,
    GSU_SFR_CY = 1 << 2,
    GSU_SFR_S = 1 << 3,
    GSU_SFR_OV = 1 << 4,
    GSU_SFR_GO = 1 << 5,
    GSU_SFR_R = 1 << 6,     /* ROM-buffer reload pending */
    GSU_SFR_ALT1 = 1 << 8,
    GSU_SFR_ALT2 = 1 << 9,
    GSU_SFR_B = 1 << 12,    /* WITH seen: TO/FROM act as MOVE/MOVES */
    GSU_SFR_IRQ = 1 << 15,
};

/* Bytes of the save-state section. */
enum { GSU_STATE_BYTES = 696 };

typedef struct GsuRegister {
    uint16_t value;
    uint8_t written; /* set by every write; only R14's and R15's are acted on */
} GsuRegister;

/* One 8-pixel row segment waiting to be written into the screen buffer. */
typedef struct GsuPixelCache {
    int16_t key;       /* ((y << 5) & $1FFF) | ((x >> 3) & $1F); -1 when empty */
    uint8_t mask;      /* bit 7 - (x & 7) marks pixel x pending */
    uint8_t colour[8]; /* colour[7 - (x & 7)] holds pixel x */
} GsuPixelCache;

typedef struct GsuState {
    const uint8_t *rom;  /* not owned */
    uint32_t rom_size;   /* power of two */
    uint32_t rom_mask;
    uint8_t *ram;        /* game RAM, not owned */
    uint32_t ram_size;   /* power of two */
    uint32_t ram_mask;
    GsuRegister r[16];   /* R15 program counter, R14 ROM address, R13 loop target, R12 loop counter */
    uint16_t sfr;        /* GSU_SFR_* */
    uint8_t pbr;         /* program bank, 7 bits */
    uint8_t rombr;       /* ROM bank of the ROM buffer, 7 bits */
    uint8_t rambr;       /* RAM bank, 1 bit */
    uint16_t cbr;        /* cache base, a multiple of 16 */
    uint8_t scbr;        /* screen base in 1 KiB units */
    uint8_t scmr;        /* 0-1 colour depth, 2 HT0, 3 RAN, 4 RON, 5 HT1 */
    uint8_t colr;        /* plot colour */
    uint8_t por;         /* 0 transparent, 1 dither, 2 high nibble, 3 freeze high, 4 OBJ */
    uint8_t bramr;       /* backup-RAM enable (stored only) */
    uint8_t vcr;         /* version code */
    uint8_t cfgr;        /* bit 5 fast multiply, bit 7 IRQ mask */
    uint8_t clsr;        /* clock select */
    uint8_t pipeline;    /* opcode fetched ahead of execution */
    uint16_t last_ram_address; /* of the last word load or store (SBK) */
    uint8_t sreg, dreg;        /* FROM/TO/WITH selection, 0-15 */
    uint32_t rom_buffer_delay; /* master clocks until the ROM buffer holds ROMBR:R14; 0 idle */
    uint8_t rom_buffer;
    uint32_t ram_write_delay;  /* master clocks until the posted RAM write lands; 0 idle */
    uint16_t ram_write_address;
    uint8_t ram_write_byte;
    uint8_t cache[512];
    uint8_t line_valid[32];    /* one per 16-byte cache line */
    GsuPixelCache primary, secondary;
    uint64_t clock_position;   /* master clock the chip was last run to */
    int64_t clock_carry;       /* granted and not yet spent; may dip below 0 */
    uint8_t irq_line;          /* 1 while the GSU interrupts the S-CPU */
    uint32_t last_pc_key;      /* PBR << 16 | address of the next opcode; UINT32_MAX when stopped */
} GsuState;

/* Points the record at the cartridge ROM and game RAM (both sizes powers of
 * two, checked by the console constructor) and resets it. */
void gsu_attach(GsuState *g, const uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size);

/* Zeroes the record except its memory, version 4, empty pixel caches, NOP in
 * the pipeline. The clock position starts at 0; the cartridge sets it. */
void gsu_reset(GsuState *g);
/* The 696-byte save-state section, field by field, padding zero. */
void gsu_serialize(GsuState *g, StateStream *stream);
/* Runs the chip up to master clock t (at most 2,000,000 steps per call). */
void gsu_run_to_clock(GsuState *g, uint64_t t);

/* The S-CPU's window $3000-$32FF (low 10 bits decoded). */
uint8_t gsu_read_register(GsuState *g, uint16_t address);
void gsu_write_register(GsuState *g, uint16_t address, uint8_t value);
/* Game RAM and ROM as the S-CPU sees them while the chip may own the bus. */
uint8_t gsu_cpu_read_ram(GsuState *g, uint32_t offset, uint8_t substitute);
void gsu_cpu_write_ram(GsuState *g, uint32_t offset, uint8_t value);
uint8_t gsu_cpu_read_rom(GsuState *g, uint32_t offset);

/* Internal operations, shared by the chip's files and its tests. */
void gsu_step(GsuState *g);
void gsu_execute(GsuState *g, uint8_t opcode);
void gsu_consume(GsuState *g, uint32_t master_clocks);
uint8_t gsu_fetch(GsuState *g, uint16_t address);
uint8_t gsu_fetch_operand(GsuState *g);
uint8_t gsu_bus_read(GsuState *g, uint32_t address24);
uint8_t gsu_ram_read(GsuState *g, uint16_t address);
void gsu_ram_write(GsuState *g, uint16_t address, uint8_t value);
uint32_t gsu_plot_address(const GsuState *g, uint8_t x, uint8_t y);
void gsu_flush_pixel_cache(GsuState *g, GsuPixelCache *cache);
void gsu_plot(GsuState *g);
uint8_t gsu_rpix(GsuState *g);

#ifdef __cplusplus
}
#endif

#endif
