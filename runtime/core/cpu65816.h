/* 65816 interpreter core: one register record with its bus callbacks, the
 * single step, the cycle table, the process-wide execution counters and the
 * record's save-state section. The core knows nothing of the console: memory
 * goes through the callbacks, time leaves as CPU cycles per step. */
#ifndef TALVEX_CORE_CPU65816_H
#define TALVEX_CORE_CPU65816_H

#include <stdbool.h>
#include <stdint.h>

#include "base/state_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every address handed to a callback is 24 bits: bank << 16 | address. */
typedef uint8_t (*CpuReadByteFn)(void *ctx, uint32_t address);
typedef void (*CpuWriteByteFn)(void *ctx, uint32_t address, uint8_t value);
/* Optional 16-bit access: return true when the value was served (read) or
 * stored (write); false makes the core fall back to byte accesses.
 * high_first is true for read-modify-write instructions, false for stores. */
typedef bool (*CpuReadWordFn)(void *ctx, uint32_t address_low, uint32_t address_high,
                              uint16_t *value);
typedef bool (*CpuWriteWordFn)(void *ctx, uint32_t address_low, uint32_t address_high,
                               uint16_t value, bool high_first);

typedef struct Cpu65816 {
    void *ctx; /* first argument of every callback */
    CpuReadByteFn read_byte;   /* required */
    CpuWriteByteFn write_byte; /* required */
    CpuReadWordFn read_word;   /* optional, may be null */
    CpuWriteWordFn write_word; /* optional, may be null */
    uint16_t a, x, y, s, pc, d;
    uint8_t pb, db;
    /* Flag bytes, each 0 or 1; P is packed on demand as N V M X D I Z C. */
    uint8_t flag_c, flag_z, flag_v, flag_n, flag_i, flag_d, flag_x, flag_m, flag_e;
    uint8_t irq_wanted, nmi_wanted; /* set by the owner, cleared when taken */
    uint8_t waiting;                /* set by WAI until an interrupt is wanted */
    uint8_t stopped;                /* set by STP until cpu_reset */
    uint8_t brk_log;                /* print the BRK diagnostic line */
    uint8_t step_cycles;            /* CPU cycles of the step in progress */
} Cpu65816;

/* Base cost of each opcode with 8-bit registers, DL = 0, no page crossing
 * and no branch taken. */
extern const uint8_t cpu_base_cycles[256];

/* Process-wide values shared by every core. */
typedef struct CpuCoreCounters {
    uint64_t insns;              /* instructions executed (not interrupt entries, not idle steps) */
    uint64_t cycles;             /* sum of the cycles those instructions cost */
    uint32_t last_opcode_pc;     /* PB:PC of the opcode fetched last */
    uint32_t brk_lines_printed;  /* BRK diagnostic lines, at most 8 per process */
} CpuCoreCounters;
extern CpuCoreCounters g_cpu_core_counters;

/* Puts the registers in the power-on state and loads PC from $00FFFC;
 * callbacks, ctx and brk_log stay. Returns 0. */
int cpu_reset(Cpu65816 *cpu);
/* One step: a pending interrupt entry, an idle step while waiting or
 * stopped, or one instruction. Returns its cost in CPU cycles (at least 1). */
int cpu_run_opcode(Cpu65816 *cpu);
/* Interrupt entry sequence; is_irq selects IRQ, else NMI. */
void cpu_interrupt(Cpu65816 *cpu, int is_irq);
/* Executes one opcode whose byte has already been fetched (PC past it). */
void cpu_execute(Cpu65816 *cpu, uint8_t opcode);
/* One 16-bit data read: read_word when it serves it, else low then high byte. */
uint16_t cpu_read_word(Cpu65816 *cpu, uint32_t address_low, uint32_t address_high);
/* The packed status byte N V M X D I Z C. */
uint8_t cpu_pack_p(const Cpu65816 *cpu);
/* Passes the 28-byte register section through the stream either way. */
void cpu_save_load(Cpu65816 *cpu, StateStream *stream);
/* Sets brk_log; a null record is ignored. */
void cpu_set_brk_log(Cpu65816 *cpu, uint8_t value);

uint64_t cpu_interp_insns(void);
uint64_t cpu_interp_cycles(void);
/* The address of the opcode fetched last by any core (the WRAM window hook's context). */
static inline uint32_t interp_last_opcode_pc(void) { return g_cpu_core_counters.last_opcode_pc; }
/* Clears the process-wide counters and the BRK line count (for tests). */
void cpu_core_counters_reset(void);

/* Nanoseconds of the performance counter; 0 when it cannot be read. */
uint64_t monotonic_ns(void);

#ifdef __cplusplus
}
#endif

#endif
