// DSP-1 firmware interpreter: a uPD77C25 core running the firmware image the
// user supplies, one instruction per DSP cycle while the cycle budget that
// dsp1_run_to_clock grants lasts. The host side of DR and SR and the clock
// are dsp1.cpp's.
#include <cstdio>

#include "runtime/coproc/dsp1.h"
#include "runtime/core/force_inline.h"

namespace {

enum Source { SRC_TRB, SRC_A, SRC_B, SRC_TR, SRC_DP, SRC_RP, SRC_ROM, SRC_SGN, SRC_DR, SRC_DRNF,
              SRC_SR, SRC_SIM, SRC_SIL, SRC_K, SRC_L, SRC_MEM };
enum Dest { DST_NON, DST_A, DST_B, DST_TR, DST_DP, DST_RP, DST_DR, DST_SR, DST_SOL, DST_SOM, DST_K,
            DST_KLR, DST_KLM, DST_L, DST_TRB, DST_MEM };

// The SR bits an SR store takes (P0, P1, EI, SIC, SOC, DRC, DMA, USF0, USF1);
// RQM and DRS belong to the handshake.
void store_sr(Dsp1State *s, uint16_t v) {
    uint8_t *f = s->flags;
    f[DSP1_P0] = v & 1;
    f[DSP1_P1] = (v >> 1) & 1;
    f[DSP1_EI] = (v >> 7) & 1;
    f[DSP1_SIC] = (v >> 8) & 1;
    f[DSP1_SOC] = (v >> 9) & 1;
    f[DSP1_DRC] = (v >> 10) & 1;
    f[DSP1_DMA] = (v >> 11) & 1;
    f[DSP1_USF0] = (v >> 13) & 1;
    f[DSP1_USF1] = (v >> 14) & 1;
}

// The multiplier's outputs follow its inputs: M and N hold the signed product
// of K and L (M its high part, N the low part shifted left once). K and L
// change only through stores, so the product is formed there.
inline void multiply(Dsp1State *s) {
    int32_t product = int32_t{static_cast<int16_t>(s->k)} * static_cast<int16_t>(s->l);
    s->m = static_cast<uint16_t>(product >> 15);
    s->n = static_cast<uint16_t>(static_cast<uint32_t>(product) << 1);
}

inline void dsp1_lle_store(Dsp1State *s, unsigned destination, uint16_t v) {
    switch (destination) {
    case DST_NON: break;
    case DST_A: s->a = v; break;
    case DST_B: s->b = v; break;
    case DST_TR: s->tr = v; break;
    case DST_DP: s->dp = v & 0xFF; break;
    case DST_RP: s->rp = v & 0x3FF; break;
    case DST_DR:
        s->dr = v;
        s->flags[DSP1_RQM] = 1;
        break;
    case DST_SR: store_sr(s, v); break;
    case DST_SOL:
    case DST_SOM: s->so = v; break;
    case DST_K:
        s->k = v;
        multiply(s);
        break;
    case DST_KLR:
        s->k = v;
        s->l = s->data_rom[s->rp];
        multiply(s);
        break;
    case DST_KLM:
        s->l = v;
        s->k = s->data_ram[(s->dp & 0xBF) | 0x40];
        multiply(s);
        break;
    case DST_L:
        s->l = v;
        multiply(s);
        break;
    case DST_TRB: s->trb = v; break;
    case DST_MEM: s->data_ram[s->dp] = v; break;
    }
}

inline uint16_t read_source(Dsp1State *s, unsigned source) {
    switch (source) {
    case SRC_TRB: return s->trb;
    case SRC_A: return s->a;
    case SRC_B: return s->b;
    case SRC_TR: return s->tr;
    case SRC_DP: return s->dp;
    case SRC_RP: return s->rp;
    case SRC_ROM: return s->data_rom[s->rp];
    case SRC_SGN: return static_cast<uint16_t>(0x8000 - s->flags_a[DSP1_S1]);
    case SRC_DR:
        s->flags[DSP1_RQM] = 1;  // the chip asks the S-CPU for the next word
        return s->dr;
    case SRC_DRNF: return s->dr;
    case SRC_SR: return dsp1_pack_sr(s);
    case SRC_SIM:
    case SRC_SIL: return s->si;
    case SRC_K: return s->k;
    case SRC_L: return s->l;
    default: return s->data_ram[s->dp];
    }
}

TALVEX_FORCE_INLINE inline void run_alu(Dsp1State *s, uint32_t op, uint16_t bus) {
    unsigned function = (op >> 16) & 15;
    bool use_b = (op >> 15) & 1;
    uint16_t &q = use_b ? s->b : s->a;
    uint8_t *f = use_b ? s->flags_b : s->flags_a;
    // Carry-in comes from the other accumulator's flags.
    unsigned c = use_b ? s->flags_a[DSP1_C] : s->flags_b[DSP1_C];
    uint16_t p;
    switch ((op >> 20) & 3) {
    case 0: p = s->data_ram[s->dp]; break;
    case 1: p = bus; break;
    case 2: p = s->m; break;
    default: p = s->n; break;
    }
    uint32_t wide = 0;
    uint16_t r = q, operand = p;
    bool arithmetic = false, subtract = false;
    switch (function) {
    case 1: r = p | q; break;
    case 2: r = p & q; break;
    case 3: r = p ^ q; break;
    case 4: wide = uint32_t{q} - p; arithmetic = subtract = true; break;
    case 5: wide = uint32_t{q} + p; arithmetic = true; break;
    case 6: wide = uint32_t{q} - p - c; arithmetic = subtract = true; break;
    case 7: wide = uint32_t{q} + p + c; arithmetic = true; break;
    case 8: wide = uint32_t{q} - 1; operand = 1; arithmetic = subtract = true; break;
    case 9: wide = uint32_t{q} + 1; operand = 1; arithmetic = true; break;
    case 10: r = static_cast<uint16_t>(~q); break;
    case 11: r = static_cast<uint16_t>(static_cast<int16_t>(q) >> 1); break;
    case 12: r = static_cast<uint16_t>(q << 1 | c); break;
    case 13: r = static_cast<uint16_t>(q << 2 | 3); break;
    case 14: r = static_cast<uint16_t>(q << 4 | 15); break;
    case 15: r = static_cast<uint16_t>(q << 8 | q >> 8); break;
    }
    uint8_t old_ov1 = f[DSP1_OV1], old_s1 = f[DSP1_S1];
    if (arithmetic) r = static_cast<uint16_t>(wide);
    uint8_t sign = r >> 15;
    uint8_t s1 = old_ov1 ? old_s1 : sign;
    if (arithmetic) {
        uint16_t overflow = subtract ? (q ^ r) & (q ^ operand) : (q ^ r) & (operand ^ r);
        uint8_t ov0 = overflow >> 15;
        f[DSP1_OV0] = ov0;
        f[DSP1_C] = (wide >> 16) & 1;  // carry out, or borrow (the difference wrapped)
        f[DSP1_OV1] = (ov0 && old_ov1) ? (sign == s1) : (old_ov1 | ov0);
    } else {
        f[DSP1_OV0] = 0;
        f[DSP1_OV1] = 0;
        f[DSP1_C] = function == 11 ? (q & 1) : function == 12 ? (q >> 15) : 0;
    }
    f[DSP1_S1] = s1;
    f[DSP1_Z] = r == 0;
    f[DSP1_S0] = sign;
    q = r;
}

// OP and RT: source onto the bus, ALU, store, then the pointer updates.
// Kept inline in the one place that runs it: the fields are cheap to take
// from the word, the calls were not.
TALVEX_FORCE_INLINE inline void dsp1_lle_alu(Dsp1State *s, uint32_t op) {
    unsigned destination = op & 15;
    uint16_t bus = read_source(s, (op >> 4) & 15);
    if ((op >> 16) & 15) run_alu(s, op, bus);
    if (destination != DST_NON) dsp1_lle_store(s, destination, bus);
    // DPL (bits 13-14) and DPH (bits 9-12) at 0 leave DP as it is.
    if ((op & 0x7E00) && destination != DST_DP) {
        unsigned low = s->dp & 15;
        switch ((op >> 13) & 3) {
        case 1: low = (low + 1) & 15; break;
        case 2: low = (low - 1) & 15; break;
        case 3: low = 0; break;
        default: break;
        }
        s->dp = static_cast<uint16_t>(((s->dp & 0xF0) | low) ^ (((op >> 9) & 15) << 4));
    }
    if (destination != DST_RP && (op & 0x100)) s->rp = (s->rp - 1) & 0x3FF;
}

TALVEX_FORCE_INLINE inline void dsp1_lle_jump(Dsp1State *s, uint32_t op) {
    uint16_t target = (op >> 2) & 0x7FF;
    unsigned condition = (op >> 13) & 0x1FF;
    // The plain jump first: the most frequent, and the switch's far end.
    if ((condition & 0x1FE) == 0x100) {
        s->pc = target;
        return;
    }
    const uint8_t *fa = s->flags_a, *fb = s->flags_b, *f = s->flags;
    bool take;
    switch (condition) {
    case 0x000:
        s->pc = s->so & 0x7FF;
        return;
    case 0x080: take = !fa[DSP1_C]; break;
    case 0x082: take = fa[DSP1_C]; break;
    case 0x084: take = !fb[DSP1_C]; break;
    case 0x086: take = fb[DSP1_C]; break;
    case 0x088: take = !fa[DSP1_Z]; break;
    case 0x08A: take = fa[DSP1_Z]; break;
    case 0x08C: take = !fb[DSP1_Z]; break;
    case 0x08E: take = fb[DSP1_Z]; break;
    case 0x090: take = !fa[DSP1_OV0]; break;
    case 0x092: take = fa[DSP1_OV0]; break;
    case 0x094: take = !fb[DSP1_OV0]; break;
    case 0x096: take = fb[DSP1_OV0]; break;
    case 0x098: take = !fa[DSP1_OV1]; break;
    case 0x09A: take = fa[DSP1_OV1]; break;
    case 0x09C: take = !fb[DSP1_OV1]; break;
    case 0x09E: take = fb[DSP1_OV1]; break;
    case 0x0A0: take = !fa[DSP1_S0]; break;
    case 0x0A2: take = fa[DSP1_S0]; break;
    case 0x0A4: take = !fb[DSP1_S0]; break;
    case 0x0A6: take = fb[DSP1_S0]; break;
    case 0x0A8: take = !fa[DSP1_S1]; break;
    case 0x0AA: take = fa[DSP1_S1]; break;
    case 0x0AC: take = !fb[DSP1_S1]; break;
    case 0x0AE: take = fb[DSP1_S1]; break;
    case 0x0B0: take = (s->dp & 15) == 0; break;
    case 0x0B1: take = (s->dp & 15) != 0; break;
    case 0x0B2: take = (s->dp & 15) == 15; break;
    case 0x0B3: take = (s->dp & 15) != 15; break;
    case 0x0B4: take = !f[DSP1_SIACK]; break;
    case 0x0B6: take = f[DSP1_SIACK]; break;
    case 0x0B8: take = !f[DSP1_SOACK]; break;
    case 0x0BA: take = f[DSP1_SOACK]; break;
    case 0x0BC: take = !f[DSP1_RQM]; break;
    case 0x0BE: take = f[DSP1_RQM]; break;
    case 0x140:
    case 0x141:
        // CALL: a push at depth 16 wraps and overwrites the oldest entry.
        s->stack[s->sp] = s->pc;
        s->sp = (s->sp + 1) & 15;
        take = true;
        break;
    default: take = false; break;
    }
    if (take) s->pc = target;
}

// One instruction at PC: OP, RT (an OP, then a return), JP or LD. Inline in
// the run loops, so that the loop keeps the record's pointer in a register
// instead of setting up a call per instruction.
TALVEX_FORCE_INLINE inline void execute_instruction(Dsp1State *s) {
    uint32_t op = s->program_rom[s->pc];
    s->pc = (s->pc + 1) & 0x7FF;
    const unsigned kind = (op >> 22) & 3;
    if (kind < 2) {
        dsp1_lle_alu(s, op);
        if (kind == 1) {  // RT returns after the operation
            s->sp = (s->sp - 1) & 15;
            s->pc = s->stack[s->sp] & 0x7FF;
        }
    } else if (kind == 2) {
        dsp1_lle_jump(s, op);
    } else {
        dsp1_lle_store(s, op & 15, static_cast<uint16_t>(op >> 6));
    }
}

// With the timing trace on, every instruction is counted as it runs so that
// the report sees the count at the moment the chip raises RQM.
void run_with_timing_trace(Dsp1State *s, int64_t bound) {
    for (int64_t i = 0; i < bound; i++) {
        uint8_t rqm_before = s->flags[DSP1_RQM];
        execute_instruction(s);
        s->instruction_count++;
        if (!rqm_before && s->flags[DSP1_RQM]) dsp1_timing_trace_report(s);
        if (--s->cycle_budget <= 0) return;
    }
    dsp1_sync_guard_report_once();
    s->cycle_budget = 0;
}

}  // namespace

void dsp1_lle_multiply(Dsp1State *s) { multiply(s); }

void dsp1_lle_run(Dsp1State *s) {
    if (!s->firmware_present) {
        if (s->firmware_missing_count++ == 0)
            std::fprintf(stderr, "[dsp1] firmware missing; DSP-1 will not execute. Set TALVEX_DSP1_ROM or place "
                                 "dsp1b.rom/dsp1.rom nearby.\n");
        s->cycle_budget = 0;
        return;
    }
    // The budget falls by one per instruction, so the bound is only met if
    // something else keeps it from reaching 0.
    const int64_t bound = s->cycle_budget + 4096;
    if (dsp1_timing_trace_enabled()) {
        run_with_timing_trace(s, bound);
        return;
    }
    if (bound <= 0) {
        dsp1_sync_guard_report_once();
        s->cycle_budget = 0;
        return;
    }
    // Nothing an instruction does reads the budget or the count, so they are
    // settled once: the run lasts until the budget reaches 0, and always
    // runs at least one instruction.
    const int64_t count = s->cycle_budget < 1 ? 1 : s->cycle_budget;
    for (int64_t i = 0; i < count; i++) execute_instruction(s);
    s->instruction_count += static_cast<uint64_t>(count);
    s->cycle_budget -= count;
}
