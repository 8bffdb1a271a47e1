/* 65816 interpreter core: the cycle table, the step on the record's
 * callbacks (the step itself, interrupt entry, addressing modes and every
 * opcode are in cpu65816_step.h), reset and the state section. Bus behaviour
 * (open bus, I/O, timing in master clocks) belongs to the owner behind the
 * callbacks. */
#include "runtime/core/cpu65816.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "runtime/core/cpu65816_step.h"

CpuCoreCounters g_cpu_core_counters;

const uint8_t cpu_base_cycles[256] = {
    /*       0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F */
    /* 0 */ 7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,
    /* 1 */ 2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,
    /* 2 */ 6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,
    /* 3 */ 2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,
    /* 4 */ 6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,
    /* 5 */ 2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,
    /* 6 */ 6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,
    /* 7 */ 2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,
    /* 8 */ 3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,
    /* 9 */ 2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,
    /* A */ 2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,
    /* B */ 2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,
    /* C */ 2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,
    /* D */ 2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,
    /* E */ 2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,
    /* F */ 2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,
};

namespace {
using Core = Cpu65816Step<CpuCallbackBus>;
}  // namespace

extern "C" {

void cpu_execute(Cpu65816 *c, uint8_t opcode) { Core::execute(c, opcode); }

void cpu_interrupt(Cpu65816 *c, int is_irq) { Core::interrupt(c, is_irq); }

int cpu_run_opcode(Cpu65816 *c) { return Core::run_opcode(c); }

int cpu_reset(Cpu65816 *c) {
    c->a = c->x = c->y = 0;
    c->s = 0x0100;
    c->d = 0;
    c->pb = c->db = 0;
    c->flag_c = c->flag_z = c->flag_v = c->flag_n = c->flag_d = 0;
    c->flag_i = c->flag_m = c->flag_x = c->flag_e = 1;
    c->irq_wanted = c->nmi_wanted = c->waiting = c->stopped = 0;
    c->step_cycles = 0;
    c->pc = static_cast<uint16_t>(Core::rd8(c, Core::VEC_RESET) | Core::rd8(c, Core::VEC_RESET + 1) << 8);
    return 0;
}

uint16_t cpu_read_word(Cpu65816 *c, uint32_t address_low, uint32_t address_high) {
    return Core::rd16(c, address_low, address_high);
}

uint8_t cpu_pack_p(const Cpu65816 *c) { return Core::pack_p(c); }

void cpu_save_load(Cpu65816 *c, StateStream *stream) {
    state_u16(stream, &c->a);
    state_u16(stream, &c->x);
    state_u16(stream, &c->y);
    state_u16(stream, &c->s);
    state_u16(stream, &c->pc);
    state_u16(stream, &c->d);
    uint8_t *bytes[] = {&c->pb, &c->db, &c->flag_c, &c->flag_z, &c->flag_v, &c->flag_n,
                        &c->flag_i, &c->flag_d, &c->flag_x, &c->flag_m, &c->flag_e,
                        &c->irq_wanted, &c->nmi_wanted, &c->waiting, &c->stopped, &c->brk_log};
    for (uint8_t *b : bytes) state_u8(stream, b);
    if (!stream->saving) {
        // A damaged image must not break the register invariants the step
        // relies on: flag bytes are 0 or 1, and the mode rules hold.
        for (size_t i = 2; i < sizeof bytes / sizeof bytes[0]; i++) *bytes[i] = *bytes[i] != 0;
        Core::apply_mode_rules(c);
    }
}

void cpu_set_brk_log(Cpu65816 *c, uint8_t value) {
    if (c) c->brk_log = value;
}

uint64_t cpu_interp_insns(void) { return g_cpu_core_counters.insns; }
uint64_t cpu_interp_cycles(void) { return g_cpu_core_counters.cycles; }

void cpu_core_counters_reset(void) { g_cpu_core_counters = CpuCoreCounters{}; }

uint64_t monotonic_ns(void) {
#ifdef _WIN32
    static double ns_per_tick = 0.0;
    if (ns_per_tick == 0.0) {
        LARGE_INTEGER frequency;
        if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0) return 0;
        ns_per_tick = 1e9 / static_cast<double>(frequency.QuadPart);
    }
    LARGE_INTEGER counter;
    if (!QueryPerformanceCounter(&counter)) return 0;
    return static_cast<uint64_t>(static_cast<double>(counter.QuadPart) * ns_per_tick);
#else
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

}  // extern "C"
