/* Dispatch into compiled code: finds a compiled body by 24-bit entry address
 * and the CPU's M/X flags, guards bodies that run from WRAM with an FNV-1a
 * hash of their live bytes, and tries the other ROM mirror of an address.
 * The tables come from the generated title code; the floor decides when to ask. */
#ifndef TALVEX_CORE_DISPATCH_H
#define TALVEX_CORE_DISPATCH_H

#include <stdint.h>
#include <stdio.h>

#include "runtime/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*CompiledBody)(CpuState *cpu);

/* One row per compiled routine; rows sorted by pc24, ascending, unique. */
typedef struct DispatchEntry {
    uint32_t pc24;           /* bank << 16 | address */
    CompiledBody entries[4]; /* by (M << 1) | X: M0X0, M0X1, M1X0, M1X1; null = none */
    uint8_t flags;           /* inline operand bytes after a call that the routine consumes */
} DispatchEntry;

/* One row per compiled routine in banks $7E/$7F; sorted by pc24. */
typedef struct RamGuardEntry {
    uint32_t pc24;
    uint32_t length; /* bytes hashed */
    uint32_t fnv1a;  /* FNV-1a of those bytes when the routine was translated */
} RamGuardEntry;

/* The generated title code installs its tables once (from its console
 * constructor) before any frame runs. A null table (or a count of 0 for the
 * dispatch table) puts back the built-in one-row table whose pc24 is
 * $FFFFFFFF, so nothing is ever found and everything is interpreted. So does
 * a table whose rows are not sorted and unique, with a message on standard
 * error naming the first row out of order.
 * A linked dispatch table with no guard rows means no WRAM body has a guard. */
void dispatch_install(const DispatchEntry *rows, uint32_t row_count, const RamGuardEntry *guards,
                      uint32_t guard_count);

const DispatchEntry *dispatch_find(uint32_t pc24);
CompiledBody dispatch_lookup(CpuState *cpu, uint32_t pc24);

/* 0 allowed, 1 refused (printed at the 1st, 2nd, 4th, 8th ... refusal of a site). */
int ram_guard_check(CpuState *cpu, uint32_t pc24);
const RamGuardEntry *ram_guard_find(uint32_t pc24);
uint64_t ram_guard_count_refusal(uint32_t pc24);

/* Whether the other mirror (bit 23 flipped) may stand for pc24. */
int dispatch_mirror_same(uint32_t pc24);
int dispatch_hirom_mirror_same(uint32_t pc24);

int dispatch_can_bounce(CpuState *cpu, uint32_t pc24);
uint8_t dispatch_entry_flags(uint32_t pc24);
/* Runs the body for pc24 (or its mirror) with entry_mode stored in the
 * CpuState; 0 and a counted miss when there is none. */
uint32_t dispatch_call(CpuState *cpu, uint32_t pc24, uint8_t entry_mode);

/* The crash report's dispatch section. */
void dispatch_log_report(FILE *file);

/* Hit and miss counts of dispatch_call. */
void dispatch_counters(uint64_t *hits, uint64_t *misses);
/* Empties the counters and the refusal sites; they otherwise only grow for
 * the life of the process. For tests. */
void dispatch_counters_reset(void);

#ifdef __cplusplus
}
#endif

#endif
