/* SA-1 coprocessor: the S-CPU's view of SA-1 space (registers $2200-$23FF,
 * I-RAM, BW-RAM, the ROM bank registers), the SA-1's own 65816 with its bus,
 * arithmetic unit, bit reader, DMA, character conversion and H/V timer, the
 * scheduler that runs it to the master clock and its save-state section.
 * ROM and BW-RAM belong to the cartridge; this record only points at them. */
#ifndef TALVEX_COPROC_SA1_H
#define TALVEX_COPROC_SA1_H

#include <stdbool.h>
#include <stdint.h>

#include "base/state_stream.h"
#include "runtime/core/cpu65816.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SA1_IRAM_BYTES = 2048, SA1_REG_BYTES = 128, SA1_PC_LIST_MAX = 4, SA1_STATE_BYTES = 2238 };

/* Byte offsets in the register block (16-bit values little-endian; flags
 * are bytes holding 0 or 1). */
enum Sa1Reg {
    SA1_R_IRQ_REQUEST = 0,    /* CCNT bit 7 */
    SA1_R_WAIT = 1,           /* CCNT bit 6 */
    SA1_R_RESET_HELD = 2,     /* CCNT bit 5 */
    SA1_R_NMI_REQUEST = 3,    /* CCNT bit 4 */
    SA1_R_MSG_TO_SA1 = 4,     /* CCNT bits 0-3 */
    SA1_R_SIE_IRQ = 5,        /* $2201 bit 7 */
    SA1_R_SIE_CHAR = 6,       /* $2201 bit 5 */
    SA1_R_CRV = 8,
    SA1_R_CNV = 10,
    SA1_R_CIV = 12,
    SA1_R_IVSW = 15,          /* SCNT bit 6 */
    SA1_R_NVSW = 16,          /* SCNT bit 4 */
    SA1_R_MSG_TO_CPU = 17,    /* SCNT bits 0-3 */
    SA1_R_CIE_IRQ = 18,       /* CIE bit 7 */
    SA1_R_CIE_TIMER = 19,     /* CIE bit 6 */
    SA1_R_CIE_DMA = 20,       /* CIE bit 5 */
    SA1_R_CIE_NMI = 21,       /* CIE bit 4 */
    SA1_R_SNV = 22,
    SA1_R_SIV = 24,
    SA1_R_TIMER_LINEAR = 26,  /* TMC bit 7 */
    SA1_R_TIMER_VEN = 27,     /* TMC bit 1 */
    SA1_R_TIMER_HEN = 28,     /* TMC bit 0 */
    SA1_R_HCNT = 30,
    SA1_R_VCNT = 32,
    SA1_R_MAP_FLAG = 34,      /* 34-37: CXB-FXB bit 7 */
    SA1_R_MAP_BANK = 38,      /* 38-41: CXB-FXB bits 0-2 */
    SA1_R_BMAPS = 42,
    SA1_R_SBWE = 45,
    SA1_R_CBWE = 46,
    SA1_R_BWPA = 47,
    SA1_R_SIWP = 48,
    SA1_R_CIWP = 49,
    SA1_R_DMA_ENABLE = 50,    /* DCNT bit 7 */
    SA1_R_DMA_PRIORITY = 51,  /* DCNT bit 6 */
    SA1_R_CHAR_MODE = 52,     /* DCNT bit 5 */
    SA1_R_CHAR_TYPE1 = 53,    /* DCNT bit 4 */
    SA1_R_DMA_TO_BWRAM = 54,  /* DCNT bit 2 */
    SA1_R_DMA_SOURCE = 55,    /* DCNT bits 0-1 */
    SA1_R_CDMA_END = 56,
    SA1_R_CDMA_WIDTH = 57,
    SA1_R_CDMA_DEPTH = 58,
    SA1_R_SDA = 60,
    SA1_R_DDA = 64,
    SA1_R_DTC = 68,
    /* SA-1-side registers kept in the block's free offsets. */
    SA1_R_BMAP = 70,          /* $2225 as written: bit 7 bitmap view, bits 0-6 block */
    SA1_R_BBF = 71,           /* $223F bit 7: bitmap view of 2 bits per pixel (else 4) */
    SA1_R_MCNT = 72,          /* $2250 bits 0-1: 1 divide, 2 cumulative sum */
    SA1_R_OF = 73,            /* cumulative-sum overflow */
    SA1_R_MA = 74,
    SA1_R_MB = 76,
    SA1_R_MR = 78,            /* 78-82: 40-bit result */
    SA1_R_VBD = 83,           /* $2258 as written: bit 7 auto-increment */
    SA1_R_VDA = 84,           /* 84-86: VDA, the bit reader's start address as written */
    SA1_R_VBIT = 87,          /* bit reader's bit offset, 0-7 */
    SA1_R_BRF = 90,           /* 90-105: bitmap register file $2240-$224F */
    SA1_R_VB_BITS = 106,      /* bit reader's step in bits, 1-16 (16 after reset) */
    SA1_R_HCR = 107,          /* latched H count in dots */
    SA1_R_VCR = 109,          /* latched V count */
    SA1_R_BRF_ROW = 111,      /* type-2 conversion row within its 2-character buffer */
    SA1_R_IRQ_TO_CPU = 112,
    SA1_R_CHAR_IRQ = 113,
    SA1_R_IRQ_FROM_CPU = 114,
    SA1_R_TIMER_IRQ = 115,
    SA1_R_DMA_IRQ = 116,
    SA1_R_NMI_FLAG = 117,
    SA1_R_SA1_BUS = 118,      /* last byte on the SA-1's own data bus */
    SA1_R_NMI_TAKEN = 119,    /* the NMI flag's current request was delivered */
    SA1_R_VPOS = 120,         /* 120-122: the bit reader's current ROM address */
};

typedef struct Sa1PcHookEvent {
    uint32_t pc24;
    uint64_t master_clock;
    uint8_t *iram;
    uint8_t *bwram;
    uint64_t iram_size;
    uint64_t bwram_size;
    uint16_t x;
} Sa1PcHookEvent;

typedef void (*Sa1PcHookFn)(void *context, const Sa1PcHookEvent *event);

typedef struct Sa1State {
    const uint8_t *rom;       /* not owned */
    uint32_t rom_size;
    uint8_t *bwram;           /* the cartridge's RAM, not owned */
    uint32_t bwram_size;
    uint8_t iram[SA1_IRAM_BYTES];
    Cpu65816 *core;           /* its callbacks are the SA-1-side bus */
    uint8_t reg[SA1_REG_BYTES];
    uint64_t clock;           /* master clock the SA-1 has reached */
    uint64_t insn_count;
    uint32_t h_counter;       /* master clocks into the timer line */
    uint16_t v_counter;
    uint8_t timer_byte;       /* TMC as last written */
    uint8_t conversion_active;
    uint8_t open_bus;         /* last byte of an S-CPU access to SA-1 space */
    uint8_t interrupt_source; /* during a step: 1 NMI raised, 2 IRQ raised */
    uint32_t cycle_carry;     /* SA-1 cycles a DMA added to the current step */
    uint32_t last_cpu_address;
    Sa1PcHookFn pc_hook;      /* optional, installed by the title's code */
    void *pc_hook_context;
    uint32_t pc_list[SA1_PC_LIST_MAX];
    uint64_t pc_list_count;
    /* Private: the SA-1 side's plain-ROM pages (4 KB each, by bank << 4 |
     * address >> 12), null where an access must take the full map; rebuilt
     * whenever the bank registers change. */
    const uint8_t *rom_pages[4096];
    /* Private: set when the SA-1 writes a register that bears on its
     * interrupts or timer, so the scheduler works its interrupt requests and
     * timer match out again. */
    uint8_t registers_written;
} Sa1State;

/* Creates the record and its core over the cartridge's ROM and BW-RAM (both
 * may be null) and resets it. Null when out of memory. */
Sa1State *sa1_create(const uint8_t *rom, uint32_t rom_size, uint8_t *bwram, uint32_t bwram_size);
void sa1_destroy(Sa1State *s);

/* Every function below accepts a null record and then does nothing or
 * returns false, null or the open-bus value. */
void sa1_reset(Sa1State *s);
/* The 2,238-byte save-state section, either direction. */
void sa1_serialize(Sa1State *s, StateStream *stream);
/* Inline: the cartridge stores it after every interpreted S-CPU step. */
static inline void sa1_set_cpu_last_address(Sa1State *s, uint32_t address) {
    if (s) s->last_cpu_address = address & 0xFFFFFF;
}
/* Runs the SA-1 until its clock reaches t master clocks (the last step may
 * end past t; the next call starts from there). */
void sa1_run_to_clock(Sa1State *s, uint64_t t);
/* Installs the title's PC hook; count is clamped to SA1_PC_LIST_MAX. */
void sa1_set_pc_hook(Sa1State *s, Sa1PcHookFn fn, void *context, const uint32_t *pcs, uint32_t count);

/* The S-CPU's accesses to SA-1 space. */
uint8_t sa1_cpu_read(Sa1State *s, uint8_t bank, uint16_t address, uint8_t open_bus);
void sa1_cpu_write(Sa1State *s, uint8_t bank, uint16_t address, uint8_t value);
const uint8_t *sa1_cpu_pointer(Sa1State *s, uint8_t bank, uint16_t address);
/* The 4 KB page of plain ROM holding bank:address when an S-CPU read there
 * may skip this record altogether: the open bus already holds $FF, the byte
 * every ROM read leaves, and the page holds no vector the switches replace.
 * Null otherwise. The SA-1 sees nothing else of such a read, so it can catch
 * up at the next access that does reach it. */
const uint8_t *sa1_cpu_rom_page(const Sa1State *s, uint8_t bank, uint16_t address);
/* The SA-1's IRQ line to the S-CPU. */
bool sa1_irq_pending(const Sa1State *s);

/* Internal pieces, exposed for the tests. */
void sa1_write_register(Sa1State *s, uint16_t address, uint8_t value);
void sa1_write_dma_register(Sa1State *s, uint16_t address, uint8_t value);
uint8_t sa1_rom_read(Sa1State *s, uint8_t bank, uint16_t address);
const uint8_t *sa1_rom_pointer(Sa1State *s, uint8_t bank, uint16_t address);
void sa1_normal_dma(Sa1State *s);
uint8_t sa1_char_conversion_read(Sa1State *s, uint32_t offset);
void sa1_timer_advance(Sa1State *s, uint64_t master_clocks);
/* The SA-1 core's view of its address space (24-bit addresses). */
uint8_t sa1_bus_read(Sa1State *s, uint32_t address);
void sa1_bus_write(Sa1State *s, uint32_t address, uint8_t value);

#ifdef __cplusplus
}
#endif

#endif
