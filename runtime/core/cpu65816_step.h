/* The 65816 step as a template over its bus, so that an owner whose bus is
 * known at compile time (the interpreter floor) gets the accesses inlined
 * into the step. cpu65816.cpp instantiates it with the callback bus of the
 * Cpu65816 record; the behaviour is the same whichever bus is plugged in.
 * Internal to the core and its owners: include only from .cpp files. */
#ifndef TALVEX_CORE_CPU65816_STEP_H
#define TALVEX_CORE_CPU65816_STEP_H

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "runtime/core/cpu65816.h"
#include "runtime/core/force_inline.h"

// The callbacks of the Cpu65816 record. A bus has the same four members:
// read_byte and write_byte, and read_word and write_word, which return false
// when the core must fall back to two byte accesses; and fetch_word, the two
// operand bytes at PB:PC and PB:PC+1 when the bus can serve them as one
// access with the same effects as two reads, else false.
struct CpuCallbackBus {
    static inline uint8_t read_byte(Cpu65816 *c, uint32_t address) { return c->read_byte(c->ctx, address); }
    static inline void write_byte(Cpu65816 *c, uint32_t address, uint8_t value) {
        c->write_byte(c->ctx, address, value);
    }
    static inline bool read_word(Cpu65816 *c, uint32_t lo, uint32_t hi, uint16_t *value) {
        return c->read_word && c->read_word(c->ctx, lo, hi, value);
    }
    static inline bool write_word(Cpu65816 *c, uint32_t lo, uint32_t hi, uint16_t value, bool high_first) {
        return c->write_word && c->write_word(c->ctx, lo, hi, value, high_first);
    }
    static inline bool fetch_word(Cpu65816 *, uint32_t, uint16_t *) { return false; }
};

// The step is the program's hottest code: its helpers are forced inline so
// that each opcode compiles to straight-line code around the bus calls.
#if defined(_MSC_VER)
#define CPU_INLINE static __forceinline
#else
#define CPU_INLINE static inline TALVEX_FORCE_INLINE
#endif

template <class Bus>
struct Cpu65816Step {

using C = Cpu65816;

// Vectors. Native mode has its own; emulation mode uses the 6502 set, where
// BRK shares $FFFE with IRQ and the pushed B bit (P bit 4) tells them apart.
enum : uint32_t {
    VEC_NATIVE_COP = 0xFFE4, VEC_NATIVE_BRK = 0xFFE6, VEC_NATIVE_NMI = 0xFFEA,
    VEC_NATIVE_IRQ = 0xFFEE, VEC_EMU_COP = 0xFFF4, VEC_EMU_NMI = 0xFFFA,
    VEC_RESET = 0xFFFC, VEC_EMU_IRQ_BRK = 0xFFFE,
};

static constexpr uint32_t BRK_LINES_MAX = 8;

// Effective address of a data access: the low byte's address and the high
// byte's, which differ in how they wrap (16-bit inside bank 0, or 24-bit).
struct Ea {
    uint32_t lo, hi;
};

CPU_INLINE Ea ea_bank0(uint32_t address) { return {address & 0xFFFF, (address + 1) & 0xFFFF}; }
CPU_INLINE Ea ea_long(uint32_t address) { return {address & 0xFFFFFF, (address + 1) & 0xFFFFFF}; }

CPU_INLINE uint8_t rd8(C *c, uint32_t address) { return Bus::read_byte(c, address); }
CPU_INLINE void wr8(C *c, uint32_t address, uint8_t value) { Bus::write_byte(c, address, value); }

CPU_INLINE uint16_t rd16(C *c, uint32_t lo, uint32_t hi) {
    uint16_t value;
    if (Bus::read_word(c, lo, hi, &value)) return value;
    uint16_t low = rd8(c, lo);
    return static_cast<uint16_t>(low | rd8(c, hi) << 8);
}

CPU_INLINE void wr16(C *c, uint32_t lo, uint32_t hi, uint16_t value, bool high_first) {
    if (Bus::write_word(c, lo, hi, value, high_first)) return;
    if (high_first) {
        wr8(c, hi, static_cast<uint8_t>(value >> 8));
        wr8(c, lo, static_cast<uint8_t>(value));
    } else {
        wr8(c, lo, static_cast<uint8_t>(value));
        wr8(c, hi, static_cast<uint8_t>(value >> 8));
    }
}

CPU_INLINE uint8_t fetch8(C *c) {
    uint8_t v = rd8(c, static_cast<uint32_t>(c->pb) << 16 | c->pc);
    c->pc++;
    return v;
}
CPU_INLINE uint16_t fetch16(C *c) {
    uint16_t value;
    if (Bus::fetch_word(c, static_cast<uint32_t>(c->pb) << 16 | c->pc, &value)) {
        c->pc = static_cast<uint16_t>(c->pc + 2);
        return value;
    }
    uint16_t lo = fetch8(c);
    return static_cast<uint16_t>(lo | fetch8(c) << 8);
}
CPU_INLINE uint32_t fetch24(C *c) {
    uint32_t lo = fetch16(c);
    return lo | static_cast<uint32_t>(fetch8(c)) << 16;
}

// ---- Status byte -------------------------------------------------------

CPU_INLINE uint8_t pack_p(const C *c) {
    return static_cast<uint8_t>(c->flag_n << 7 | c->flag_v << 6 | c->flag_m << 5 | c->flag_x << 4 | c->flag_d << 3 |
                                c->flag_i << 2 | c->flag_z << 1 | c->flag_c);
}

// Emulation mode pins M and X to 1 and S to page 1; 8-bit index registers
// have a zero high byte.
CPU_INLINE void apply_mode_rules(C *c) {
    if (c->flag_e) {
        c->flag_m = 1;
        c->flag_x = 1;
        c->s = static_cast<uint16_t>(0x0100 | (c->s & 0xFF));
    }
    if (c->flag_x) {
        c->x &= 0xFF;
        c->y &= 0xFF;
    }
}

CPU_INLINE void load_p(C *c, uint8_t p) {
    c->flag_n = p >> 7 & 1;
    c->flag_v = p >> 6 & 1;
    c->flag_m = p >> 5 & 1;
    c->flag_x = p >> 4 & 1;
    c->flag_d = p >> 3 & 1;
    c->flag_i = p >> 2 & 1;
    c->flag_z = p >> 1 & 1;
    c->flag_c = p & 1;
    apply_mode_rules(c);
}

// ---- Stack -------------------------------------------------------------
// A push writes at S then decrements; a pull increments then reads. In
// emulation mode the 6502-era pushes and pulls keep S inside page 1 at every
// access.

CPU_INLINE void push8(C *c, uint8_t v) {
    wr8(c, c->s, v);
    c->s = c->flag_e ? static_cast<uint16_t>(0x0100 | ((c->s - 1) & 0xFF)) : static_cast<uint16_t>(c->s - 1);
}
CPU_INLINE uint8_t pull8(C *c) {
    c->s = c->flag_e ? static_cast<uint16_t>(0x0100 | ((c->s + 1) & 0xFF)) : static_cast<uint16_t>(c->s + 1);
    return rd8(c, c->s);
}
CPU_INLINE void push16(C *c, uint16_t v) {
    push8(c, static_cast<uint8_t>(v >> 8));
    push8(c, static_cast<uint8_t>(v));
}
CPU_INLINE uint16_t pull16(C *c) {
    uint16_t lo = pull8(c);
    return static_cast<uint16_t>(lo | pull8(c) << 8);
}

// The instructions the 65816 added to the 6502 set (PEA, PEI, PER, PHD, PLD,
// PLB, JSL, RTL, JSR (abs,X)) address the stack through the full 16-bit S
// even in emulation mode: a push at $0100 goes on at $00FF and a pull at
// $01FF reads $0200. Only when the instruction ends is S put back in page 1.
CPU_INLINE void push8_wide(C *c, uint8_t v) {
    wr8(c, c->s, v);
    c->s--;
}
CPU_INLINE uint8_t pull8_wide(C *c) {
    c->s++;
    return rd8(c, c->s);
}
CPU_INLINE void push16_wide(C *c, uint16_t v) {
    push8_wide(c, static_cast<uint8_t>(v >> 8));
    push8_wide(c, static_cast<uint8_t>(v));
}
CPU_INLINE uint16_t pull16_wide(C *c) {
    uint16_t lo = pull8_wide(c);
    return static_cast<uint16_t>(lo | pull8_wide(c) << 8);
}
CPU_INLINE void stack_back_to_page1(C *c) {
    if (c->flag_e) c->s = static_cast<uint16_t>(0x0100 | (c->s & 0xFF));
}

// ---- Addressing modes --------------------------------------------------
// Each returns the effective address and adds its own extra cycles.

CPU_INLINE void dp_cycle(C *c) {
    if (c->d & 0xFF) c->step_cycles++;
}

// True where the 6502 direct-page wrap applies: emulation mode with DL = 0.
CPU_INLINE bool dp_wraps(const C *c) { return c->flag_e && (c->d & 0xFF) == 0; }

CPU_INLINE Ea ea_dp(C *c) {
    uint8_t op = fetch8(c);
    dp_cycle(c);
    return ea_bank0(static_cast<uint32_t>(c->d) + op);
}

CPU_INLINE Ea ea_dp_indexed(C *c, uint16_t index) {
    uint8_t op = fetch8(c);
    dp_cycle(c);
    if (dp_wraps(c))
        return {static_cast<uint32_t>(c->d | ((op + index) & 0xFF)),
                static_cast<uint32_t>(c->d | ((op + index + 1) & 0xFF))};
    return ea_bank0(static_cast<uint32_t>(c->d) + op + index);
}

// A 16-bit pointer in the direct page at offset; its high byte wraps inside
// the page where the 6502 wrap applies.
CPU_INLINE uint16_t dp_pointer(C *c, uint32_t offset) {
    if (dp_wraps(c))
        return rd16(c, c->d | (offset & 0xFF), c->d | ((offset + 1) & 0xFF));
    uint32_t at = c->d + offset;
    return rd16(c, at & 0xFFFF, (at + 1) & 0xFFFF);
}

CPU_INLINE Ea ea_dp_indirect(C *c) {  // (dp)
    uint8_t op = fetch8(c);
    dp_cycle(c);
    return ea_long(static_cast<uint32_t>(c->db) << 16 | dp_pointer(c, op));
}

CPU_INLINE Ea ea_dp_x_indirect(C *c) {  // (dp,X)
    uint8_t op = fetch8(c);
    dp_cycle(c);
    uint32_t offset = static_cast<uint32_t>(op) + c->x;
    uint16_t ptr;
    if (c->flag_e && (c->d & 0xFF)) {
        // Emulation mode with DL != 0: the pointer's low byte is at D + dp + X
        // without a page wrap, but its high byte wraps inside that byte's page
        // (a low byte at $02FF takes its high byte from $0200).
        uint16_t at = static_cast<uint16_t>(c->d + offset);
        ptr = rd16(c, at, static_cast<uint16_t>((at & 0xFF00) | ((at + 1) & 0xFF)));
    } else {
        ptr = dp_pointer(c, offset);
    }
    return ea_long(static_cast<uint32_t>(c->db) << 16 | ptr);
}

template <bool Read>
CPU_INLINE Ea ea_dp_indirect_y(C *c) {  // (dp),Y
    uint8_t op = fetch8(c);
    dp_cycle(c);
    uint16_t ptr = dp_pointer(c, op);
    if (Read && (!c->flag_x || (ptr & 0xFF) + c->y > 0xFF)) c->step_cycles++;
    return ea_long((static_cast<uint32_t>(c->db) << 16 | ptr) + c->y);
}

// [dp] pointers never take the 6502 page wrap.
CPU_INLINE uint32_t dp_long_pointer(C *c) {
    uint8_t op = fetch8(c);
    dp_cycle(c);
    uint32_t at = static_cast<uint32_t>(c->d) + op;
    uint32_t lo = rd16(c, at & 0xFFFF, (at + 1) & 0xFFFF);
    return lo | static_cast<uint32_t>(rd8(c, (at + 2) & 0xFFFF)) << 16;
}

CPU_INLINE Ea ea_dp_long(C *c) { return ea_long(dp_long_pointer(c)); }
CPU_INLINE Ea ea_dp_long_y(C *c) { return ea_long(dp_long_pointer(c) + c->y); }

CPU_INLINE Ea ea_abs(C *c) { return ea_long(static_cast<uint32_t>(c->db) << 16 | fetch16(c)); }

template <bool Read>
CPU_INLINE Ea ea_abs_indexed(C *c, uint16_t index) {
    uint16_t op = fetch16(c);
    if (Read && (!c->flag_x || (op & 0xFF) + index > 0xFF)) c->step_cycles++;
    return ea_long((static_cast<uint32_t>(c->db) << 16 | op) + index);
}

CPU_INLINE Ea ea_abs_long(C *c) { return ea_long(fetch24(c)); }
CPU_INLINE Ea ea_abs_long_x(C *c) { return ea_long(fetch24(c) + c->x); }

CPU_INLINE Ea ea_sr(C *c) { return ea_bank0(static_cast<uint32_t>(c->s) + fetch8(c)); }

CPU_INLINE Ea ea_sr_indirect_y(C *c) {
    uint32_t at = static_cast<uint32_t>(c->s) + fetch8(c);
    uint16_t ptr = rd16(c, at & 0xFFFF, (at + 1) & 0xFFFF);
    return ea_long((static_cast<uint32_t>(c->db) << 16 | ptr) + c->y);
}

// ---- Width-generic helpers ---------------------------------------------

template <bool W> static constexpr uint32_t MASK = W ? 0xFFFF : 0xFF;
template <bool W> static constexpr uint32_t SIGN = W ? 0x8000 : 0x80;

template <bool W>
CPU_INLINE void set_nz(C *c, uint32_t v) {
    c->flag_z = (v & MASK<W>) == 0;
    c->flag_n = (v & SIGN<W>) != 0;
}

template <bool W>
CPU_INLINE uint32_t acc(const C *c) { return c->a & MASK<W>; }

template <bool W>
CPU_INLINE void set_acc(C *c, uint32_t v) {
    if (W)
        c->a = static_cast<uint16_t>(v);
    else
        c->a = static_cast<uint16_t>((c->a & 0xFF00) | (v & 0xFF));
}

template <bool W>
CPU_INLINE uint32_t load(C *c, Ea e) {
    if (W) {
        c->step_cycles++;
        return rd16(c, e.lo, e.hi);
    }
    return rd8(c, e.lo);
}

template <bool W>
CPU_INLINE uint32_t immediate(C *c) {
    if (W) {
        c->step_cycles++;
        return fetch16(c);
    }
    return fetch8(c);
}

template <bool W>
CPU_INLINE void store(C *c, Ea e, uint32_t v) {
    if (W) {
        c->step_cycles++;
        wr16(c, e.lo, e.hi, static_cast<uint16_t>(v), false);
    } else {
        wr8(c, e.lo, static_cast<uint8_t>(v));
    }
}

// ---- Accumulator operations -------------------------------------------

template <bool W> CPU_INLINE void op_ora(C *c, uint32_t v) { uint32_t r = acc<W>(c) | v; set_acc<W>(c, r); set_nz<W>(c, r); }
template <bool W> CPU_INLINE void op_and(C *c, uint32_t v) { uint32_t r = acc<W>(c) & v; set_acc<W>(c, r); set_nz<W>(c, r); }
template <bool W> CPU_INLINE void op_eor(C *c, uint32_t v) { uint32_t r = acc<W>(c) ^ v; set_acc<W>(c, r); set_nz<W>(c, r); }
template <bool W> CPU_INLINE void op_lda(C *c, uint32_t v) { set_acc<W>(c, v); set_nz<W>(c, v); }

template <bool W>
CPU_INLINE void op_cmp(C *c, uint32_t v) {
    uint32_t a = acc<W>(c);
    c->flag_c = a >= v;
    set_nz<W>(c, a - v);
}

template <bool W>
CPU_INLINE void op_bit(C *c, uint32_t v) {
    c->flag_z = (v & acc<W>(c)) == 0;
    c->flag_n = (v & SIGN<W>) != 0;
    c->flag_v = (v & (SIGN<W> >> 1)) != 0;
}

template <bool W>
CPU_INLINE void op_bit_immediate(C *c, uint32_t v) { c->flag_z = (v & acc<W>(c)) == 0; }

// Decimal addition digit by digit: a digit of 10 or more is raised by 6 and
// carries; V comes from the sum before the top digit is adjusted. Invalid
// BCD digits go through the same steps.
template <bool W>
CPU_INLINE uint32_t add_decimal(C *c, uint32_t a, uint32_t v) {
    constexpr int digits = W ? 4 : 2;
    int32_t r = 0;
    int carry = c->flag_c;
    for (int i = 0; i < digits - 1; i++) {
        uint32_t digit_mask = 0xFu << (4 * i);
        int32_t low_mask = static_cast<int32_t>((1u << (4 * i)) - 1);
        r = static_cast<int32_t>(a & digit_mask) + static_cast<int32_t>(v & digit_mask) + (carry << (4 * i)) +
            (r & low_mask);
        if (r > static_cast<int32_t>(9u << (4 * i) | static_cast<uint32_t>(low_mask))) r += 6 << (4 * i);
        carry = r > static_cast<int32_t>(digit_mask | static_cast<uint32_t>(low_mask));
    }
    uint32_t top_mask = 0xFu << (4 * (digits - 1));
    int32_t low_mask = static_cast<int32_t>((1u << (4 * (digits - 1))) - 1);
    r = static_cast<int32_t>(a & top_mask) + static_cast<int32_t>(v & top_mask) + (carry << (4 * (digits - 1))) +
        (r & low_mask);
    c->flag_v = (~(a ^ v) & (a ^ static_cast<uint32_t>(r)) & SIGN<W>) != 0;
    if (r > static_cast<int32_t>(0x9u << (4 * (digits - 1)) | static_cast<uint32_t>(low_mask)))
        r += 6 << (4 * (digits - 1));
    c->flag_c = r > static_cast<int32_t>(MASK<W>);
    return static_cast<uint32_t>(r) & MASK<W>;
}

// Decimal subtraction as the addition of the one's complement: each digit
// that produced no carry out is lowered by 6 (keeping only its own digit).
template <bool W>
CPU_INLINE uint32_t sub_decimal(C *c, uint32_t a, uint32_t v) {
    constexpr int digits = W ? 4 : 2;
    int32_t r = 0;
    int carry = c->flag_c;
    for (int i = 0; i < digits - 1; i++) {
        uint32_t digit_mask = 0xFu << (4 * i);
        int32_t low_mask = static_cast<int32_t>((1u << (4 * i)) - 1);
        r = static_cast<int32_t>(a & digit_mask) + static_cast<int32_t>(v & digit_mask) + (carry << (4 * i)) +
            (r & low_mask);
        int32_t limit = static_cast<int32_t>(digit_mask | static_cast<uint32_t>(low_mask));
        if (r <= limit) r -= 6 << (4 * i);
        carry = r > limit;
    }
    uint32_t top_mask = 0xFu << (4 * (digits - 1));
    int32_t low_mask = static_cast<int32_t>((1u << (4 * (digits - 1))) - 1);
    r = static_cast<int32_t>(a & top_mask) + static_cast<int32_t>(v & top_mask) + (carry << (4 * (digits - 1))) +
        (r & low_mask);
    c->flag_v = (~(a ^ v) & (a ^ static_cast<uint32_t>(r)) & SIGN<W>) != 0;
    if (r <= static_cast<int32_t>(MASK<W>)) r -= 6 << (4 * (digits - 1));
    c->flag_c = r > static_cast<int32_t>(MASK<W>);
    return static_cast<uint32_t>(r) & MASK<W>;
}

template <bool W>
CPU_INLINE void op_adc(C *c, uint32_t v) {
    uint32_t a = acc<W>(c), r;
    if (c->flag_d) {
        r = add_decimal<W>(c, a, v);
    } else {
        r = a + v + c->flag_c;
        c->flag_v = (~(a ^ v) & (a ^ r) & SIGN<W>) != 0;
        c->flag_c = r > MASK<W>;
        r &= MASK<W>;
    }
    set_acc<W>(c, r);
    set_nz<W>(c, r);
}

template <bool W>
CPU_INLINE void op_sbc(C *c, uint32_t v) {
    uint32_t a = acc<W>(c), r;
    v = ~v & MASK<W>;
    if (c->flag_d) {
        r = sub_decimal<W>(c, a, v);
    } else {
        r = a + v + c->flag_c;
        c->flag_v = (~(a ^ v) & (a ^ r) & SIGN<W>) != 0;
        c->flag_c = r > MASK<W>;
        r &= MASK<W>;
    }
    set_acc<W>(c, r);
    set_nz<W>(c, r);
}

// ---- Read-modify-write operations (value in, value out) ---------------

template <bool W> CPU_INLINE uint32_t op_asl(C *c, uint32_t v) { c->flag_c = (v & SIGN<W>) != 0; v = (v << 1) & MASK<W>; set_nz<W>(c, v); return v; }
template <bool W> CPU_INLINE uint32_t op_lsr(C *c, uint32_t v) { c->flag_c = v & 1; v >>= 1; set_nz<W>(c, v); return v; }
template <bool W> CPU_INLINE uint32_t op_rol(C *c, uint32_t v) { uint32_t r = ((v << 1) | c->flag_c) & MASK<W>; c->flag_c = (v & SIGN<W>) != 0; set_nz<W>(c, r); return r; }
template <bool W> CPU_INLINE uint32_t op_ror(C *c, uint32_t v) { uint32_t r = (v >> 1) | (c->flag_c ? SIGN<W> : 0); c->flag_c = v & 1; set_nz<W>(c, r); return r; }
template <bool W> CPU_INLINE uint32_t op_inc(C *c, uint32_t v) { v = (v + 1) & MASK<W>; set_nz<W>(c, v); return v; }
template <bool W> CPU_INLINE uint32_t op_dec(C *c, uint32_t v) { v = (v - 1) & MASK<W>; set_nz<W>(c, v); return v; }
template <bool W> CPU_INLINE uint32_t op_tsb(C *c, uint32_t v) { c->flag_z = (v & acc<W>(c)) == 0; return v | acc<W>(c); }
template <bool W> CPU_INLINE uint32_t op_trb(C *c, uint32_t v) { c->flag_z = (v & acc<W>(c)) == 0; return v & ~acc<W>(c) & MASK<W>; }

// ---- Index register operations ----------------------------------------

template <bool W>
CPU_INLINE void op_ld_index(C *c, uint16_t &r, uint32_t v) {
    r = static_cast<uint16_t>(v);
    set_nz<W>(c, v);
}
template <bool W> CPU_INLINE void op_cp_index(C *c, uint16_t r, uint32_t v) { c->flag_c = r >= v; set_nz<W>(c, r - v); }

CPU_INLINE void transfer_to_index(C *c, uint16_t &r, uint16_t v) {
    if (c->flag_x) {
        r = v & 0xFF;
        set_nz<false>(c, r);
    } else {
        r = v;
        set_nz<true>(c, r);
    }
}

CPU_INLINE void transfer_to_acc(C *c, uint16_t v) {
    if (c->flag_m) {
        set_acc<false>(c, v);
        set_nz<false>(c, v);
    } else {
        c->a = v;
        set_nz<true>(c, v);
    }
}

CPU_INLINE void step_index(C *c, uint16_t &r, int delta) {
    if (c->flag_x) {
        r = static_cast<uint16_t>((r + delta) & 0xFF);
        set_nz<false>(c, r);
    } else {
        r = static_cast<uint16_t>(r + delta);
        set_nz<true>(c, r);
    }
}

CPU_INLINE void branch(C *c, bool taken) {
    int8_t offset = static_cast<int8_t>(fetch8(c));
    if (taken) {
        c->pc = static_cast<uint16_t>(c->pc + offset);
        c->step_cycles++;
    }
}

// BRK and COP: signature byte skipped, then the interrupt frame. Native mode
// pushes PB too (one cycle more, counted by the caller); emulation mode
// pushes PC and P only, with B (bit 4) set.
CPU_INLINE void software_interrupt(C *c, uint32_t native_vector, uint32_t emu_vector) {
    fetch8(c);
    if (c->flag_e) {
        push16(c, c->pc);
        push8(c, static_cast<uint8_t>(pack_p(c) | 0x10));
    } else {
        push8(c, c->pb);
        push16(c, c->pc);
        push8(c, pack_p(c));
    }
    c->flag_i = 1;
    c->flag_d = 0;
    c->pb = 0;
    uint32_t vector = c->flag_e ? emu_vector : native_vector;
    c->pc = static_cast<uint16_t>(rd8(c, vector) | rd8(c, vector + 1) << 8);
}

CPU_INLINE void print_brk_line(C *c) {
    if (g_cpu_core_counters.brk_lines_printed >= BRK_LINES_MAX) return;
    g_cpu_core_counters.brk_lines_printed++;
    fprintf(stderr,
            "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a guest "
            "that reaches BRK is off the rails\n",
            c->pb, static_cast<uint16_t>(c->pc - 1), c->flag_m, c->flag_x, c->flag_e, c->s);
}

CPU_INLINE void block_move(C *c, int delta) {
    uint8_t dst = fetch8(c);
    uint8_t src = fetch8(c);
    c->db = dst;
    wr8(c, static_cast<uint32_t>(dst) << 16 | c->y, rd8(c, static_cast<uint32_t>(src) << 16 | c->x));
    uint16_t before = c->a;
    c->a--;
    if (c->flag_x) {
        c->x = static_cast<uint16_t>((c->x + delta) & 0xFF);
        c->y = static_cast<uint16_t>((c->y + delta) & 0xFF);
    } else {
        c->x = static_cast<uint16_t>(c->x + delta);
        c->y = static_cast<uint16_t>(c->y + delta);
    }
    if (before != 0) c->pc = static_cast<uint16_t>(c->pc - 3);
}

// Dispatch helpers for the switch: each evaluates its effective address once,
// then runs the operation at the width the governing flag selects.
#define ACC_READ(OP, EA)                                   \
    {                                                      \
        Ea e_ = (EA);                                      \
        if (c->flag_m) OP<false>(c, load<false>(c, e_));   \
        else OP<true>(c, load<true>(c, e_));               \
    }                                                      \
    break
#define ACC_IMM(OP)                                        \
    if (c->flag_m) OP<false>(c, immediate<false>(c));      \
    else OP<true>(c, immediate<true>(c));                  \
    break
#define ACC_STORE(EA, VALUE)                               \
    {                                                      \
        Ea e_ = (EA);                                      \
        if (c->flag_m) store<false>(c, e_, (VALUE) & 0xFF); \
        else store<true>(c, e_, (VALUE));                  \
    }                                                      \
    break
#define IDX_LOAD(REG, EA)                                           \
    {                                                               \
        Ea e_ = (EA);                                               \
        if (c->flag_x) op_ld_index<false>(c, c->REG, load<false>(c, e_)); \
        else op_ld_index<true>(c, c->REG, load<true>(c, e_));       \
    }                                                               \
    break
#define IDX_LOAD_IMM(REG)                                                  \
    if (c->flag_x) op_ld_index<false>(c, c->REG, immediate<false>(c));     \
    else op_ld_index<true>(c, c->REG, immediate<true>(c));                 \
    break
#define IDX_CMP(REG, EA)                                            \
    {                                                               \
        Ea e_ = (EA);                                               \
        if (c->flag_x) op_cp_index<false>(c, c->REG, load<false>(c, e_)); \
        else op_cp_index<true>(c, c->REG, load<true>(c, e_));       \
    }                                                               \
    break
#define IDX_CMP_IMM(REG)                                                   \
    if (c->flag_x) op_cp_index<false>(c, c->REG, immediate<false>(c));     \
    else op_cp_index<true>(c, c->REG, immediate<true>(c));                 \
    break
#define IDX_STORE(REG, EA)                                 \
    {                                                      \
        Ea e_ = (EA);                                      \
        if (c->flag_x) store<false>(c, e_, c->REG);        \
        else store<true>(c, e_, c->REG);                   \
    }                                                      \
    break
// A read-modify-write reads once and writes once; 16-bit writes go high
// byte first.
#define RMW_MEM(OP, EA)                                                              \
    {                                                                                \
        Ea e_ = (EA);                                                                \
        if (c->flag_m) {                                                             \
            wr8(c, e_.lo, static_cast<uint8_t>(OP<false>(c, rd8(c, e_.lo))));        \
        } else {                                                                     \
            c->step_cycles += 2;                                                     \
            uint16_t v_ = static_cast<uint16_t>(OP<true>(c, rd16(c, e_.lo, e_.hi))); \
            wr16(c, e_.lo, e_.hi, v_, true);                                         \
        }                                                                            \
    }                                                                                \
    break
#define RMW_ACC(OP)                                      \
    if (c->flag_m)                                       \
        set_acc<false>(c, OP<false>(c, c->a & 0xFF));    \
    else                                                 \
        c->a = static_cast<uint16_t>(OP<true>(c, c->a)); \
    break
// The eight accumulator instructions share one layout of addressing modes.
#define ACC_GROUP(BASE, OP)                                          \
    case BASE + 0x01: ACC_READ(OP, ea_dp_x_indirect(c));             \
    case BASE + 0x03: ACC_READ(OP, ea_sr(c));                        \
    case BASE + 0x05: ACC_READ(OP, ea_dp(c));                        \
    case BASE + 0x07: ACC_READ(OP, ea_dp_long(c));                   \
    case BASE + 0x09: ACC_IMM(OP);                                   \
    case BASE + 0x0D: ACC_READ(OP, ea_abs(c));                       \
    case BASE + 0x0F: ACC_READ(OP, ea_abs_long(c));                  \
    case BASE + 0x11: ACC_READ(OP, ea_dp_indirect_y<true>(c));       \
    case BASE + 0x12: ACC_READ(OP, ea_dp_indirect(c));               \
    case BASE + 0x13: ACC_READ(OP, ea_sr_indirect_y(c));             \
    case BASE + 0x15: ACC_READ(OP, ea_dp_indexed(c, c->x));          \
    case BASE + 0x17: ACC_READ(OP, ea_dp_long_y(c));                 \
    case BASE + 0x19: ACC_READ(OP, ea_abs_indexed<true>(c, c->y));   \
    case BASE + 0x1D: ACC_READ(OP, ea_abs_indexed<true>(c, c->x));   \
    case BASE + 0x1F: ACC_READ(OP, ea_abs_long_x(c))


// Fixed >= 0 compiles the step of that one opcode (the switch folds away
// before the helpers are inlined); -1 dispatches on opcode.
template <int Fixed = -1>
CPU_INLINE void execute(Cpu65816 *c, uint8_t opcode) {
    switch (Fixed >= 0 ? Fixed : opcode) {
        ACC_GROUP(0x00, op_ora);
        ACC_GROUP(0x20, op_and);
        ACC_GROUP(0x40, op_eor);
        ACC_GROUP(0x60, op_adc);
        ACC_GROUP(0xA0, op_lda);
        ACC_GROUP(0xC0, op_cmp);
        ACC_GROUP(0xE0, op_sbc);

    // STA: the same layout without an immediate; indexing never costs extra.
    case 0x81: ACC_STORE(ea_dp_x_indirect(c), c->a);
    case 0x83: ACC_STORE(ea_sr(c), c->a);
    case 0x85: ACC_STORE(ea_dp(c), c->a);
    case 0x87: ACC_STORE(ea_dp_long(c), c->a);
    case 0x8D: ACC_STORE(ea_abs(c), c->a);
    case 0x8F: ACC_STORE(ea_abs_long(c), c->a);
    case 0x91: ACC_STORE(ea_dp_indirect_y<false>(c), c->a);
    case 0x92: ACC_STORE(ea_dp_indirect(c), c->a);
    case 0x93: ACC_STORE(ea_sr_indirect_y(c), c->a);
    case 0x95: ACC_STORE(ea_dp_indexed(c, c->x), c->a);
    case 0x97: ACC_STORE(ea_dp_long_y(c), c->a);
    case 0x99: ACC_STORE(ea_abs_indexed<false>(c, c->y), c->a);
    case 0x9D: ACC_STORE(ea_abs_indexed<false>(c, c->x), c->a);
    case 0x9F: ACC_STORE(ea_abs_long_x(c), c->a);

    case 0x64: ACC_STORE(ea_dp(c), 0);
    case 0x74: ACC_STORE(ea_dp_indexed(c, c->x), 0);
    case 0x9C: ACC_STORE(ea_abs(c), 0);
    case 0x9E: ACC_STORE(ea_abs_indexed<false>(c, c->x), 0);

    case 0x24: ACC_READ(op_bit, ea_dp(c));
    case 0x2C: ACC_READ(op_bit, ea_abs(c));
    case 0x34: ACC_READ(op_bit, ea_dp_indexed(c, c->x));
    case 0x3C: ACC_READ(op_bit, ea_abs_indexed<true>(c, c->x));
    case 0x89: ACC_IMM(op_bit_immediate);

    // Index registers.
    case 0xA0: IDX_LOAD_IMM(y);
    case 0xA4: IDX_LOAD(y, ea_dp(c));
    case 0xAC: IDX_LOAD(y, ea_abs(c));
    case 0xB4: IDX_LOAD(y, ea_dp_indexed(c, c->x));
    case 0xBC: IDX_LOAD(y, ea_abs_indexed<true>(c, c->x));
    case 0xA2: IDX_LOAD_IMM(x);
    case 0xA6: IDX_LOAD(x, ea_dp(c));
    case 0xAE: IDX_LOAD(x, ea_abs(c));
    case 0xB6: IDX_LOAD(x, ea_dp_indexed(c, c->y));
    case 0xBE: IDX_LOAD(x, ea_abs_indexed<true>(c, c->y));
    case 0xC0: IDX_CMP_IMM(y);
    case 0xC4: IDX_CMP(y, ea_dp(c));
    case 0xCC: IDX_CMP(y, ea_abs(c));
    case 0xE0: IDX_CMP_IMM(x);
    case 0xE4: IDX_CMP(x, ea_dp(c));
    case 0xEC: IDX_CMP(x, ea_abs(c));
    case 0x84: IDX_STORE(y, ea_dp(c));
    case 0x8C: IDX_STORE(y, ea_abs(c));
    case 0x94: IDX_STORE(y, ea_dp_indexed(c, c->x));
    case 0x86: IDX_STORE(x, ea_dp(c));
    case 0x8E: IDX_STORE(x, ea_abs(c));
    case 0x96: IDX_STORE(x, ea_dp_indexed(c, c->y));

    // Read-modify-write.
    case 0x06: RMW_MEM(op_asl, ea_dp(c));
    case 0x0E: RMW_MEM(op_asl, ea_abs(c));
    case 0x16: RMW_MEM(op_asl, ea_dp_indexed(c, c->x));
    case 0x1E: RMW_MEM(op_asl, ea_abs_indexed<false>(c, c->x));
    case 0x0A: RMW_ACC(op_asl);
    case 0x26: RMW_MEM(op_rol, ea_dp(c));
    case 0x2E: RMW_MEM(op_rol, ea_abs(c));
    case 0x36: RMW_MEM(op_rol, ea_dp_indexed(c, c->x));
    case 0x3E: RMW_MEM(op_rol, ea_abs_indexed<false>(c, c->x));
    case 0x2A: RMW_ACC(op_rol);
    case 0x46: RMW_MEM(op_lsr, ea_dp(c));
    case 0x4E: RMW_MEM(op_lsr, ea_abs(c));
    case 0x56: RMW_MEM(op_lsr, ea_dp_indexed(c, c->x));
    case 0x5E: RMW_MEM(op_lsr, ea_abs_indexed<false>(c, c->x));
    case 0x4A: RMW_ACC(op_lsr);
    case 0x66: RMW_MEM(op_ror, ea_dp(c));
    case 0x6E: RMW_MEM(op_ror, ea_abs(c));
    case 0x76: RMW_MEM(op_ror, ea_dp_indexed(c, c->x));
    case 0x7E: RMW_MEM(op_ror, ea_abs_indexed<false>(c, c->x));
    case 0x6A: RMW_ACC(op_ror);
    case 0xE6: RMW_MEM(op_inc, ea_dp(c));
    case 0xEE: RMW_MEM(op_inc, ea_abs(c));
    case 0xF6: RMW_MEM(op_inc, ea_dp_indexed(c, c->x));
    case 0xFE: RMW_MEM(op_inc, ea_abs_indexed<false>(c, c->x));
    case 0x1A: RMW_ACC(op_inc);
    case 0xC6: RMW_MEM(op_dec, ea_dp(c));
    case 0xCE: RMW_MEM(op_dec, ea_abs(c));
    case 0xD6: RMW_MEM(op_dec, ea_dp_indexed(c, c->x));
    case 0xDE: RMW_MEM(op_dec, ea_abs_indexed<false>(c, c->x));
    case 0x3A: RMW_ACC(op_dec);
    case 0x04: RMW_MEM(op_tsb, ea_dp(c));
    case 0x0C: RMW_MEM(op_tsb, ea_abs(c));
    case 0x14: RMW_MEM(op_trb, ea_dp(c));
    case 0x1C: RMW_MEM(op_trb, ea_abs(c));

    case 0xE8: step_index(c, c->x, 1); break;
    case 0xC8: step_index(c, c->y, 1); break;
    case 0xCA: step_index(c, c->x, -1); break;
    case 0x88: step_index(c, c->y, -1); break;

    // Branches and jumps.
    case 0x10: branch(c, !c->flag_n); break;
    case 0x30: branch(c, c->flag_n); break;
    case 0x50: branch(c, !c->flag_v); break;
    case 0x70: branch(c, c->flag_v); break;
    case 0x90: branch(c, !c->flag_c); break;
    case 0xB0: branch(c, c->flag_c); break;
    case 0xD0: branch(c, !c->flag_z); break;
    case 0xF0: branch(c, c->flag_z); break;
    case 0x80: {
        int8_t offset = static_cast<int8_t>(fetch8(c));
        c->pc = static_cast<uint16_t>(c->pc + offset);
        break;
    }
    case 0x82: {
        uint16_t offset = fetch16(c);
        c->pc = static_cast<uint16_t>(c->pc + offset);
        break;
    }
    case 0x4C: c->pc = fetch16(c); break;
    case 0x5C: {
        uint32_t target = fetch24(c);
        c->pc = static_cast<uint16_t>(target);
        c->pb = static_cast<uint8_t>(target >> 16);
        break;
    }
    case 0x6C: {
        uint16_t op = fetch16(c);
        c->pc = rd16(c, op, static_cast<uint16_t>(op + 1));
        break;
    }
    case 0x7C: {
        uint16_t at = static_cast<uint16_t>(fetch16(c) + c->x);
        uint32_t bank = static_cast<uint32_t>(c->pb) << 16;
        c->pc = rd16(c, bank | at, bank | static_cast<uint16_t>(at + 1));
        break;
    }
    case 0xDC: {
        uint16_t op = fetch16(c);
        uint16_t lo = rd16(c, op, static_cast<uint16_t>(op + 1));
        c->pb = rd8(c, static_cast<uint16_t>(op + 2));
        c->pc = lo;
        break;
    }
    case 0x20: {
        uint16_t target = fetch16(c);
        push16(c, static_cast<uint16_t>(c->pc - 1));
        c->pc = target;
        break;
    }
    case 0xFC: {
        uint16_t op = fetch16(c);
        push16_wide(c, static_cast<uint16_t>(c->pc - 1));
        stack_back_to_page1(c);
        uint16_t at = static_cast<uint16_t>(op + c->x);
        uint32_t bank = static_cast<uint32_t>(c->pb) << 16;
        c->pc = rd16(c, bank | at, bank | static_cast<uint16_t>(at + 1));
        break;
    }
    case 0x22: {
        uint32_t target = fetch24(c);
        push8_wide(c, c->pb);
        push16_wide(c, static_cast<uint16_t>(c->pc - 1));
        stack_back_to_page1(c);
        c->pc = static_cast<uint16_t>(target);
        c->pb = static_cast<uint8_t>(target >> 16);
        break;
    }
    case 0x60: c->pc = static_cast<uint16_t>(pull16(c) + 1); break;
    case 0x6B:
        c->pc = static_cast<uint16_t>(pull16_wide(c) + 1);
        c->pb = pull8_wide(c);
        stack_back_to_page1(c);
        break;
    // RTI mirrors the interrupt frame: P and PC, plus PB (and its cycle) in
    // native mode.
    case 0x40:
        load_p(c, pull8(c));
        c->pc = pull16(c);
        if (!c->flag_e) {
            c->pb = pull8(c);
            c->step_cycles++;
        }
        break;

    case 0x00:
        if (c->brk_log) print_brk_line(c);
        if (!c->flag_e) c->step_cycles++;
        software_interrupt(c, VEC_NATIVE_BRK, VEC_EMU_IRQ_BRK);
        break;
    case 0x02:
        if (!c->flag_e) c->step_cycles++;
        software_interrupt(c, VEC_NATIVE_COP, VEC_EMU_COP);
        break;

    // Stack.
    case 0x08: push8(c, pack_p(c)); break;
    case 0x28: load_p(c, pull8(c)); break;
    case 0x48:
        if (c->flag_m)
            push8(c, static_cast<uint8_t>(c->a));
        else { c->step_cycles++; push16(c, c->a); }
        break;
    case 0x68:
        if (c->flag_m) op_lda<false>(c, pull8(c));
        else { c->step_cycles++; op_lda<true>(c, pull16(c)); }
        break;
    case 0xDA:
        if (c->flag_x)
            push8(c, static_cast<uint8_t>(c->x));
        else { c->step_cycles++; push16(c, c->x); }
        break;
    case 0xFA:
        if (c->flag_x) op_ld_index<false>(c, c->x, pull8(c));
        else { c->step_cycles++; op_ld_index<true>(c, c->x, pull16(c)); }
        break;
    case 0x5A:
        if (c->flag_x)
            push8(c, static_cast<uint8_t>(c->y));
        else { c->step_cycles++; push16(c, c->y); }
        break;
    case 0x7A:
        if (c->flag_x) op_ld_index<false>(c, c->y, pull8(c));
        else { c->step_cycles++; op_ld_index<true>(c, c->y, pull16(c)); }
        break;
    case 0x0B: push16_wide(c, c->d); stack_back_to_page1(c); break;
    case 0x2B: c->d = pull16_wide(c); stack_back_to_page1(c); set_nz<true>(c, c->d); break;
    case 0x4B: push8(c, c->pb); break;
    case 0x8B: push8(c, c->db); break;
    case 0xAB: c->db = pull8_wide(c); stack_back_to_page1(c); set_nz<false>(c, c->db); break;
    case 0xF4: {
        // PEA $C2AE also clears Y before its push, in every mode: the
        // title's code counts on Y being 0 after it.
        uint16_t value = fetch16(c);
        if (value == 0xC2AE) c->y = 0;
        push16_wide(c, value);
        stack_back_to_page1(c);
        break;
    }
    case 0xD4: {  // PEI: a pointer read that never takes the 6502 page wrap
        uint8_t op = fetch8(c);
        dp_cycle(c);
        uint32_t at = static_cast<uint32_t>(c->d) + op;
        push16_wide(c, rd16(c, at & 0xFFFF, (at + 1) & 0xFFFF));
        stack_back_to_page1(c);
        break;
    }
    case 0x62: {
        uint16_t offset = fetch16(c);
        push16_wide(c, static_cast<uint16_t>(c->pc + offset));
        stack_back_to_page1(c);
        break;
    }

    // Transfers.
    case 0xAA: transfer_to_index(c, c->x, c->a); break;
    case 0xA8: transfer_to_index(c, c->y, c->a); break;
    case 0xBA: transfer_to_index(c, c->x, c->s); break;
    case 0x9B: transfer_to_index(c, c->y, c->x); break;
    case 0xBB: transfer_to_index(c, c->x, c->y); break;
    case 0x8A: transfer_to_acc(c, c->x); break;
    case 0x98: transfer_to_acc(c, c->y); break;
    // TXS and TCS keep S in page 1 while E is set.
    case 0x9A: c->s = c->flag_e ? static_cast<uint16_t>(0x0100 | (c->x & 0xFF)) : c->x; break;
    case 0x1B: c->s = c->flag_e ? static_cast<uint16_t>(0x0100 | (c->a & 0xFF)) : c->a; break;
    case 0x3B: c->a = c->s; set_nz<true>(c, c->a); break;
    case 0x5B: c->d = c->a; set_nz<true>(c, c->d); break;
    case 0x7B: c->a = c->d; set_nz<true>(c, c->a); break;
    case 0xEB:
        c->a = static_cast<uint16_t>(c->a >> 8 | c->a << 8);
        set_nz<false>(c, c->a);
        break;

    // Status.
    case 0x18: c->flag_c = 0; break;
    case 0x38: c->flag_c = 1; break;
    case 0x58: c->flag_i = 0; break;
    case 0x78: c->flag_i = 1; break;
    case 0xD8: c->flag_d = 0; break;
    case 0xF8: c->flag_d = 1; break;
    case 0xB8: c->flag_v = 0; break;
    case 0xC2: load_p(c, static_cast<uint8_t>(pack_p(c) & ~fetch8(c))); break;
    case 0xE2: load_p(c, static_cast<uint8_t>(pack_p(c) | fetch8(c))); break;
    case 0xFB: {
        uint8_t carry = c->flag_c;
        c->flag_c = c->flag_e;
        c->flag_e = carry;
        apply_mode_rules(c);
        break;
    }

    // Block moves, one byte per step.
    case 0x54: block_move(c, 1); break;
    case 0x44: block_move(c, -1); break;

    case 0xCB: c->waiting = 1; break;
    case 0xDB: c->stopped = 1; break;
    case 0x42: fetch8(c); break;
    case 0xEA: break;
    }
}

// The instruction whose opcode was just fetched from opcode_pc. The two
// counters are bumped on either side of the opcode's work: next to each
// other the compiler merges them into slower vector code.
template <int Fixed = -1>
CPU_INLINE int execute_fetched(Cpu65816 *c, uint32_t opcode_pc, uint8_t opcode) {
    c->pc = static_cast<uint16_t>(opcode_pc + 1);
    g_cpu_core_counters.last_opcode_pc = opcode_pc;
    g_cpu_core_counters.insns++;
    c->step_cycles = cpu_base_cycles[opcode];
    execute<Fixed>(c, opcode);
    g_cpu_core_counters.cycles += c->step_cycles;
    return c->step_cycles;
}

// The interrupt entry sequence; is_irq selects IRQ, else NMI. Native mode
// saves PB, which costs its cycle; emulation mode keeps the 6502 frame (PC
// and P with B clear) and the 6502 vectors, so RTI pulls the same bytes in
// each mode.
static void interrupt(C *c, int is_irq) {
    uint32_t vector;
    if (c->flag_e) {
        push16(c, c->pc);
        push8(c, static_cast<uint8_t>(pack_p(c) & ~0x10));
        vector = is_irq ? VEC_EMU_IRQ_BRK : VEC_EMU_NMI;
    } else {
        push8(c, c->pb);
        push16(c, c->pc);
        push8(c, pack_p(c));
        vector = is_irq ? VEC_NATIVE_IRQ : VEC_NATIVE_NMI;
        c->step_cycles++;
    }
    c->flag_i = 1;
    c->flag_d = 0;
    c->pb = 0;
    c->pc = static_cast<uint16_t>(rd8(c, vector) | rd8(c, vector + 1) << 8);
}

// The rare path of the step: stopped, waiting or an interrupt wanted.
// Returns the step's cost, or 0 when the step goes on to fetch an opcode.
static int step_slow(C *c) {
    if (c->stopped) return 1;
    if (c->waiting) {
        // Any wanted interrupt wakes WAI, whatever I says; with I set the
        // program simply continues after the WAI.
        if (!c->nmi_wanted && !c->irq_wanted) return 1;
        c->waiting = 0;
    }
    if (c->nmi_wanted) {
        c->nmi_wanted = 0;
        c->step_cycles = 7;
        interrupt(c, 0);
        return c->step_cycles;
    }
    if (c->irq_wanted && !c->flag_i) {
        c->irq_wanted = 0;
        c->step_cycles = 7;
        interrupt(c, 1);
        return c->step_cycles;
    }
    return 0;
}

// Non-zero when one of the run-state bytes is set. irq_wanted, nmi_wanted,
// waiting and stopped are adjacent: one load tells whether the plain
// fetch-and-execute path applies.
CPU_INLINE uint32_t run_state_pending(const C *c) {
    static_assert(offsetof(Cpu65816, stopped) == offsetof(Cpu65816, irq_wanted) + 3,
                  "the four run-state bytes are read as one word");
    uint32_t pending;
    memcpy(&pending, &c->irq_wanted, sizeof pending);
    return pending;
}

// The start of every step: the rare path when one of the run-state bytes is
// set. Returns the step's cost, or 0 when the step goes on to fetch an
// opcode (each path sets step_cycles before it counts on it).
CPU_INLINE int step_start(C *c) { return run_state_pending(c) ? step_slow(c) : 0; }

// One step: a pending interrupt entry, an idle step while waiting or
// stopped, or one instruction. Returns its cost in CPU cycles.
CPU_INLINE int run_opcode(C *c) {
    if (int cycles = step_start(c)) return cycles;
    uint32_t opcode_pc = static_cast<uint32_t>(c->pb) << 16 | c->pc;
    return execute_fetched(c, opcode_pc, rd8(c, opcode_pc));
}
};

#undef ACC_READ
#undef ACC_IMM
#undef ACC_STORE
#undef IDX_LOAD
#undef IDX_LOAD_IMM
#undef IDX_CMP
#undef IDX_CMP_IMM
#undef IDX_STORE
#undef RMW_MEM
#undef RMW_ACC
#undef ACC_GROUP
#undef CPU_INLINE

#endif
