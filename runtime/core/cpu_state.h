/* The one 65816 register set that compiled code and the runtime share.
 * Flag bytes are authoritative; the packed P byte is rebuilt on demand. */
#ifndef TALVEX_CORE_CPU_STATE_H
#define TALVEX_CORE_CPU_STATE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CpuState {
    uint16_t A, X, Y, S, D;
    uint8_t DB, PB;
    uint8_t entry_mode; /* 2 entered by JSR, 3 by JSL, 0 forced bounce from the floor */
    uint8_t P;          /* N V M X D I Z C, rebuilt only when needed */
    uint8_t flag_m, flag_x, flag_e, flag_n, flag_v, flag_z, flag_c, flag_i, flag_d;
    uint8_t open_bus;
    uint8_t *wram; /* the console's 128 KiB work RAM */
    uint64_t cpu_cycles;
    uint64_t master_cycles;       /* the guest program's master-clock position */
    uint64_t floor_master_cycles; /* copied from master_cycles after every floor step */
} CpuState;

/* Generated code and snapshots rely on these offsets. */
#ifdef __cplusplus
static_assert(offsetof(CpuState, master_cycles) == 40, "CpuState.master_cycles offset");
static_assert(offsetof(CpuState, floor_master_cycles) == 48, "CpuState.floor_master_cycles offset");
#else
_Static_assert(offsetof(CpuState, master_cycles) == 40, "CpuState.master_cycles offset");
_Static_assert(offsetof(CpuState, floor_master_cycles) == 48, "CpuState.floor_master_cycles offset");
#endif

/* The process-wide register set. */
extern CpuState g_cpu;

static inline uint8_t cpu_state_pack_p(const CpuState *c) {
    return (uint8_t)(c->flag_n << 7 | c->flag_v << 6 | c->flag_m << 5 | c->flag_x << 4 |
                     c->flag_d << 3 | c->flag_i << 2 | c->flag_z << 1 | c->flag_c);
}

static inline void cpu_state_unpack_p(CpuState *c, uint8_t p) {
    c->flag_n = (p >> 7) & 1; c->flag_v = (p >> 6) & 1; c->flag_m = (p >> 5) & 1;
    c->flag_x = (p >> 4) & 1; c->flag_d = (p >> 3) & 1; c->flag_i = (p >> 2) & 1;
    c->flag_z = (p >> 1) & 1; c->flag_c = p & 1;
    c->P = p;
}

#ifdef __cplusplus
}
#endif

#endif
