// SuperFX step loop and instruction set: the chip run to a master clock in
// steps, one opcode executed per step with the prefix state (ALT1/ALT2/B,
// Sreg/Dreg) kept between opcodes. Fetching, the buses and the register
// window are gsu.cpp's; PLOT and RPIX are gsu_plot.cpp's.
//
// The opcode table and the arithmetic of each instruction (flags, ALT
// variants, MERGE, the multiplies, DIV2, MOVES, GETBx) follow the published
// GSU documentation; what is particular to this console (costs, buffers,
// the prefix reset, branch and STOP rules) follows the chip's own rules.
#include "runtime/coproc/gsu.h"

#include <cstring>

namespace {

constexpr uint16_t kPrefixBits = GSU_SFR_ALT1 | GSU_SFR_ALT2 | GSU_SFR_B;
constexpr uint32_t kStepCap = 2000000;  // a program that never stops is legal
constexpr uint32_t kIdleStepClocks = 6;

inline uint16_t reg(const GsuState *g, unsigned n) { return g->r[n].value; }

inline void set_reg(GsuState *g, unsigned n, uint16_t v) {
    g->r[n].value = v;
    g->r[n].written = 1;
}

inline void set_flag(GsuState *g, uint16_t bit, bool on) {
    g->sfr = on ? (uint16_t)(g->sfr | bit) : (uint16_t)(g->sfr & ~bit);
}

inline void set_sz(GsuState *g, uint16_t v) {
    g->sfr = (uint16_t)((g->sfr & ~(GSU_SFR_S | GSU_SFR_Z)) | (v & 0x8000 ? GSU_SFR_S : 0) | (v ? 0 : GSU_SFR_Z));
}

// Every instruction but the prefixes and the branches ends the prefix state.
inline void end_prefix(GsuState *g) {
    g->sfr &= (uint16_t)~kPrefixBits;
    g->sreg = g->dreg = 0;
}

inline uint16_t sreg(const GsuState *g) { return g->r[g->sreg].value; }

// Result into Dreg with S and Z, then the prefix state ends.
inline void result_sz(GsuState *g, uint16_t v) {
    set_reg(g, g->dreg, v);
    set_sz(g, v);
    end_prefix(g);
}

inline uint32_t clocks(const GsuState *g, uint32_t slow, uint32_t fast) { return g->clsr ? fast : slow; }

void branch(GsuState *g, bool taken) {
    int8_t offset = (int8_t)gsu_fetch_operand(g);
    if (taken) set_reg(g, 15, (uint16_t)(g->r[15].value + offset));
}

void add(GsuState *g, uint16_t operand, bool with_carry) {
    uint16_t a = sreg(g);
    uint32_t r = (uint32_t)a + operand + (with_carry && (g->sfr & GSU_SFR_CY) ? 1 : 0);
    set_flag(g, GSU_SFR_OV, ~(a ^ operand) & (operand ^ r) & 0x8000);
    set_flag(g, GSU_SFR_CY, r >= 0x10000);
    result_sz(g, (uint16_t)r);
}

// Subtraction: CY set when no borrow occurred.
uint16_t subtract(GsuState *g, uint16_t operand, bool with_carry) {
    uint16_t a = sreg(g);
    int32_t r = (int32_t)a - operand - (with_carry && !(g->sfr & GSU_SFR_CY) ? 1 : 0);
    set_flag(g, GSU_SFR_OV, (a ^ operand) & (a ^ (uint32_t)r) & 0x8000);
    set_flag(g, GSU_SFR_CY, r >= 0);
    set_sz(g, (uint16_t)r);
    return (uint16_t)r;
}

void multiply_extra(GsuState *g) {
    if (!(g->cfgr & 0x20)) gsu_consume(g, clocks(g, 2, 1));
}

void mult(GsuState *g, uint16_t operand, bool is_signed) {
    uint16_t a = sreg(g);
    uint16_t r = is_signed ? (uint16_t)((int8_t)a * (int8_t)operand) : (uint16_t)((uint8_t)a * (uint8_t)operand);
    multiply_extra(g);
    result_sz(g, r);
}

// FMULT/LMULT: signed 16 x 16 with R6; the high word goes to Dreg, bit 15 of
// the product to CY; LMULT also keeps the low word in R4.
void fmult(GsuState *g, bool keep_low) {
    int32_t product = (int32_t)(int16_t)sreg(g) * (int16_t)reg(g, 6);
    gsu_consume(g, (g->cfgr & 0x20) ? clocks(g, 6, 3) : clocks(g, 14, 7));
    if (keep_low) set_reg(g, 4, (uint16_t)product);
    set_flag(g, GSU_SFR_CY, (product >> 15) & 1);
    result_sz(g, (uint16_t)((uint32_t)product >> 16));
}

void wait_rom_buffer(GsuState *g) {
    if (g->rom_buffer_delay) gsu_consume(g, g->rom_buffer_delay);
}

// COLOR and GETC: the plot colour, shaped by POR's nibble options.
void set_colour(GsuState *g, uint8_t source) {
    if (g->por & 0x04) source = (uint8_t)((g->colr & 0xF0) | (source >> 4));
    if (g->por & 0x08) source = (uint8_t)((g->colr & 0xF0) | (source & 0x0F));
    g->colr = source;
}

uint16_t load_word(GsuState *g, uint16_t address) {
    g->last_ram_address = address;
    uint8_t low = gsu_ram_read(g, address);
    uint8_t high = gsu_ram_read(g, address ^ 1);
    return (uint16_t)(low | high << 8);
}

void store_word(GsuState *g, uint16_t address, uint16_t value) {
    g->last_ram_address = address;
    gsu_ram_write(g, address, (uint8_t)value);
    gsu_ram_write(g, address ^ 1, (uint8_t)(value >> 8));
}

uint16_t fetch_word(GsuState *g) {
    uint8_t low = gsu_fetch_operand(g);
    return (uint16_t)(low | gsu_fetch_operand(g) << 8);
}

void stop(GsuState *g) {
    gsu_note_stop(g);
    g->sfr &= 0xECDF;  // GO, ALT1, ALT2, B
    if (!(g->cfgr & 0x80)) {
        g->sfr |= GSU_SFR_IRQ;
        g->irq_line = 1;
    }
    g->pipeline = 1;
    g->last_pc_key = UINT32_MAX;
    g->sreg = g->dreg = 0;
}

}  // namespace

namespace {

inline void execute(GsuState *g, uint8_t op) {
    const unsigned alt = (g->sfr >> 8) & 3;  // 0 none, 1 ALT1, 2 ALT2, 3 ALT3
    const bool alt1 = alt & 1;
    const unsigned n = op & 15;
    const uint16_t sfr = g->sfr;
    switch (op >> 4) {
    case 0x0:
        switch (op) {
        case 0x00: stop(g); return;
        case 0x01: end_prefix(g); return;  // NOP
        case 0x02: {                       // CACHE
            uint16_t base = g->r[15].value & 0xFFF0;
            if (base != g->cbr) {
                g->cbr = base;
                std::memset(g->line_valid, 0, sizeof g->line_valid);
            }
            end_prefix(g);
            return;
        }
        case 0x03: {  // LSR
            uint16_t a = sreg(g);
            set_flag(g, GSU_SFR_CY, a & 1);
            result_sz(g, a >> 1);
            return;
        }
        case 0x04: {  // ROL
            uint16_t a = sreg(g);
            uint16_t r = (uint16_t)(a << 1 | ((sfr & GSU_SFR_CY) ? 1 : 0));
            set_flag(g, GSU_SFR_CY, a & 0x8000);
            result_sz(g, r);
            return;
        }
        case 0x05: branch(g, true); return;                                              // BRA
        case 0x06: branch(g, !(sfr & GSU_SFR_S) == !(sfr & GSU_SFR_OV)); return;         // BGE
        case 0x07: branch(g, !(sfr & GSU_SFR_S) != !(sfr & GSU_SFR_OV)); return;         // BLT
        case 0x08: branch(g, !(sfr & GSU_SFR_Z)); return;                                // BNE
        case 0x09: branch(g, sfr & GSU_SFR_Z); return;                                   // BEQ
        case 0x0A: branch(g, !(sfr & GSU_SFR_S)); return;                                // BPL
        case 0x0B: branch(g, sfr & GSU_SFR_S); return;                                   // BMI
        case 0x0C: branch(g, !(sfr & GSU_SFR_CY)); return;                               // BCC
        case 0x0D: branch(g, sfr & GSU_SFR_CY); return;                                  // BCS
        case 0x0E: branch(g, !(sfr & GSU_SFR_OV)); return;                               // BVC
        default: branch(g, sfr & GSU_SFR_OV); return;                                    // BVS
        }
    case 0x1:  // TO Rn; MOVE Rn,Sreg after WITH
        if (sfr & GSU_SFR_B) {
            set_reg(g, n, sreg(g));
            end_prefix(g);
        } else {
            g->dreg = (uint8_t)n;
        }
        return;
    case 0x2:  // WITH Rn
        g->sreg = g->dreg = (uint8_t)n;
        g->sfr |= GSU_SFR_B;
        return;
    case 0x3:
        if (n < 12) {  // STW (Rn) / ALT1 STB (Rn)
            if (alt1) gsu_ram_write(g, reg(g, n), (uint8_t)sreg(g));
            else store_word(g, reg(g, n), sreg(g));
            end_prefix(g);
            return;
        }
        switch (op) {
        case 0x3C: {  // LOOP
            uint16_t count = (uint16_t)(reg(g, 12) - 1);
            set_reg(g, 12, count);
            set_sz(g, count);
            if (count) set_reg(g, 15, reg(g, 13));
            end_prefix(g);
            return;
        }
        case 0x3D: g->sfr |= GSU_SFR_ALT1; return;
        case 0x3E: g->sfr |= GSU_SFR_ALT2; return;
        default: g->sfr |= GSU_SFR_ALT1 | GSU_SFR_ALT2; return;
        }
    case 0x4:
        if (n < 12) {  // LDW (Rn) / ALT1 LDB (Rn)
            uint16_t v = alt1 ? gsu_ram_read(g, reg(g, n)) : load_word(g, reg(g, n));
            set_reg(g, g->dreg, v);
            end_prefix(g);
            return;
        }
        switch (op) {
        case 0x4C:
            if (alt1) {  // RPIX
                uint8_t v = gsu_rpix(g);
                set_reg(g, g->dreg, v);
                set_flag(g, GSU_SFR_Z, v == 0);
                set_flag(g, GSU_SFR_S, false);
            } else {
                gsu_plot(g);
            }
            end_prefix(g);
            return;
        case 0x4D: {  // SWAP
            uint16_t a = sreg(g);
            result_sz(g, (uint16_t)(a >> 8 | a << 8));
            return;
        }
        case 0x4E:  // COLOR / ALT1 CMODE
            if (alt1) g->por = sreg(g) & 0x1F;
            else set_colour(g, (uint8_t)sreg(g));
            end_prefix(g);
            return;
        default: result_sz(g, (uint16_t)~sreg(g)); return;  // NOT
        }
    case 0x5:  // ADD/ADC Rn, ADD/ADC #n
        add(g, alt & 2 ? (uint16_t)n : reg(g, n), alt1);
        return;
    case 0x6: {  // SUB Rn, SBC Rn, SUB #n, CMP Rn
        if (alt == 3) {
            subtract(g, reg(g, n), false);
            end_prefix(g);
            return;
        }
        uint16_t r = subtract(g, alt == 2 ? (uint16_t)n : reg(g, n), alt == 1);
        set_reg(g, g->dreg, r);
        end_prefix(g);
        return;
    }
    case 0x7:
        if (n == 0) {  // MERGE: high bytes of R7 and R8
            // Each flag looks at the top bits of both bytes; Z is set (not
            // cleared) when any of the top four bits of either byte is 1.
            uint16_t r = (uint16_t)((reg(g, 7) & 0xFF00) | reg(g, 8) >> 8);
            set_reg(g, g->dreg, r);
            set_flag(g, GSU_SFR_OV, r & 0xC0C0);
            set_flag(g, GSU_SFR_S, r & 0x8080);
            set_flag(g, GSU_SFR_CY, r & 0xE0E0);
            set_flag(g, GSU_SFR_Z, r & 0xF0F0);
            end_prefix(g);
            return;
        } else {  // AND Rn, BIC Rn, AND #n, BIC #n
            uint16_t operand = alt & 2 ? (uint16_t)n : reg(g, n);
            result_sz(g, alt1 ? (uint16_t)(sreg(g) & ~operand) : (uint16_t)(sreg(g) & operand));
            return;
        }
    case 0x8:  // MULT Rn, UMULT Rn, MULT #n, UMULT #n
        mult(g, alt & 2 ? (uint16_t)n : reg(g, n), !alt1);
        return;
    case 0x9:
        switch (op) {
        case 0x90:  // SBK
            gsu_ram_write(g, g->last_ram_address, (uint8_t)sreg(g));
            gsu_ram_write(g, g->last_ram_address ^ 1, (uint8_t)(sreg(g) >> 8));
            end_prefix(g);
            return;
        case 0x91: case 0x92: case 0x93: case 0x94:  // LINK #n
            set_reg(g, 11, (uint16_t)(reg(g, 15) + n));
            end_prefix(g);
            return;
        case 0x95: result_sz(g, (uint16_t)(int16_t)(int8_t)sreg(g)); return;  // SEX
        case 0x96: {  // ASR / ALT1 DIV2
            uint16_t a = sreg(g);
            set_flag(g, GSU_SFR_CY, a & 1);
            uint16_t r = (uint16_t)((int16_t)a >> 1);
            if (alt1 && a == 0xFFFF) r = 0;  // DIV2 rounds -1 / 2 to 0
            result_sz(g, r);
            return;
        }
        case 0x97: {  // ROR
            uint16_t a = sreg(g);
            uint16_t r = (uint16_t)(a >> 1 | ((sfr & GSU_SFR_CY) ? 0x8000 : 0));
            set_flag(g, GSU_SFR_CY, a & 1);
            result_sz(g, r);
            return;
        }
        case 0x9E: {  // LOB: S from bit 7
            uint16_t r = sreg(g) & 0xFF;
            set_reg(g, g->dreg, r);
            set_flag(g, GSU_SFR_S, r & 0x80);
            set_flag(g, GSU_SFR_Z, r == 0);
            end_prefix(g);
            return;
        }
        case 0x9F: fmult(g, alt1); return;  // FMULT / ALT1 LMULT
        default:                            // $98-$9D: JMP Rn / ALT1 LJMP Rn
            if (alt1) {
                g->pbr = reg(g, n) & 0x7F;
                uint16_t target = sreg(g);
                set_reg(g, 15, target);
                g->cbr = target & 0xFFF0;
                std::memset(g->line_valid, 0, sizeof g->line_valid);
            } else {
                set_reg(g, 15, reg(g, n));
            }
            end_prefix(g);
            return;
        }
    case 0xA:  // IBT Rn,#pp / ALT1 LMS Rn,(yy) / ALT2 SMS (yy),Rn
        if (alt == 2) {
            store_word(g, (uint16_t)(gsu_fetch_operand(g) << 1), reg(g, n));
        } else if (alt1) {
            uint16_t address = (uint16_t)(gsu_fetch_operand(g) << 1);
            set_reg(g, n, load_word(g, address));
        } else {
            set_reg(g, n, (uint16_t)(int16_t)(int8_t)gsu_fetch_operand(g));
        }
        end_prefix(g);
        return;
    case 0xB:  // FROM Rn; MOVES Dreg,Rn after WITH
        if (sfr & GSU_SFR_B) {
            uint16_t v = reg(g, n);
            set_reg(g, g->dreg, v);
            set_flag(g, GSU_SFR_OV, v & 0x80);
            set_sz(g, v);
            end_prefix(g);
        } else {
            g->sreg = (uint8_t)n;
        }
        return;
    case 0xC:
        if (n == 0) {  // HIB: S from bit 7
            uint16_t r = sreg(g) >> 8;
            set_reg(g, g->dreg, r);
            set_flag(g, GSU_SFR_S, r & 0x80);
            set_flag(g, GSU_SFR_Z, r == 0);
            end_prefix(g);
        } else {  // OR Rn, XOR Rn, OR #n, XOR #n
            uint16_t operand = alt & 2 ? (uint16_t)n : reg(g, n);
            result_sz(g, alt1 ? (uint16_t)(sreg(g) ^ operand) : (uint16_t)(sreg(g) | operand));
        }
        return;
    case 0xD:
        if (n < 15) {  // INC Rn
            uint16_t v = (uint16_t)(reg(g, n) + 1);
            set_reg(g, n, v);
            set_sz(g, v);
            end_prefix(g);
            return;
        }
        // $DF: GETC, ALT2 RAMB, ALT3 ROMB
        if (alt == 2) {
            if (g->ram_write_delay) gsu_consume(g, g->ram_write_delay);
            g->rambr = sreg(g) & 1;
        } else if (alt == 3) {
            wait_rom_buffer(g);
            g->rombr = sreg(g) & 0x7F;
        } else {
            wait_rom_buffer(g);
            set_colour(g, g->rom_buffer);
        }
        end_prefix(g);
        return;
    case 0xE:
        if (n < 15) {  // DEC Rn
            uint16_t v = (uint16_t)(reg(g, n) - 1);
            set_reg(g, n, v);
            set_sz(g, v);
            end_prefix(g);
            return;
        }
        {  // $EF: GETB, ALT1 GETBH, ALT2 GETBL, ALT3 GETBS
            wait_rom_buffer(g);
            uint8_t b = g->rom_buffer;
            uint16_t v;
            switch (alt) {
            case 0: v = b; break;
            case 1: v = (uint16_t)(b << 8 | (sreg(g) & 0xFF)); break;
            case 2: v = (uint16_t)((sreg(g) & 0xFF00) | b); break;
            default: v = (uint16_t)(int16_t)(int8_t)b; break;
            }
            set_reg(g, g->dreg, v);
            end_prefix(g);
            return;
        }
    default:  // $F0-$FF: IWT Rn,#xx / ALT1 LM Rn,(xx) / ALT2 SM (xx),Rn
        if (alt == 2) {
            store_word(g, fetch_word(g), reg(g, n));
        } else if (alt1) {
            uint16_t address = fetch_word(g);
            set_reg(g, n, load_word(g, address));
        } else {
            set_reg(g, n, fetch_word(g));
        }
        end_prefix(g);
        return;
    }
}

}  // namespace

void gsu_execute(GsuState *g, uint8_t opcode) { execute(g, opcode); }

namespace {
// One step with GO set: hooks, prefetch, execute, then the R14 and R15 rules.
inline void step_running(GsuState *g) {
    if (g->hook_count && gsu_check_hooks(g)) return;
    uint8_t opcode = g->pipeline;
    uint16_t pc = g->r[15].value;
    g->last_pc_key = (uint32_t)g->pbr << 16 | pc;
    g->pipeline = gsu_fetch_fast(g, pc);
    g->r[15].written = 0;
    execute(g, opcode);
    if (g->r[14].written) {
        g->r[14].written = 0;
        g->sfr |= GSU_SFR_R;
        g->rom_buffer_delay = g->clsr ? 5 : 6;
    }
    if (!g->r[15].written) g->r[15].value++;
    g->r[15].written = 0;
}
}  // namespace

void gsu_step(GsuState *g) {
    if (!(g->sfr & GSU_SFR_GO)) gsu_consume(g, kIdleStepClocks);
    else step_running(g);
}

void gsu_run_to_clock(GsuState *g, uint64_t t) {
    if (t < g->clock_position) {
        g->clock_position = t;
        g->clock_carry = 0;
        return;
    }
    g->clock_carry += (int64_t)(t - g->clock_position);
    g->clock_position = t;
    uint32_t steps = 0;
    while (g->clock_carry >= (int64_t)kIdleStepClocks && steps < kStepCap) {
        if (!(g->sfr & GSU_SFR_GO)) {
            // Idle steps only tick the delays, so a run of them is one consume.
            uint64_t idle = (uint64_t)g->clock_carry / kIdleStepClocks;
            if (idle > kStepCap - steps) idle = kStepCap - steps;
            gsu_consume(g, (uint32_t)(idle * kIdleStepClocks));
            steps += (uint32_t)idle;
            continue;
        }
        step_running(g);
        steps++;
        if (g->replay_instance && g->replay_instance->instance_running) gsu_run_replay_instance(g);
        if (g->rerender_request) {
            g->rerender_request = 0;
            if (g->wide_bitmap) std::memset(g->wide_bitmap, 0, GSU_WIDE_BYTES);
            if (g->coverage_map) std::memset(g->coverage_map, 0, GSU_WIDE_BYTES);
            g->replay_result = gsu_widescreen_replay(g);
        }
    }
}
