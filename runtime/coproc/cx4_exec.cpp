// HG51B instruction set: one 16-bit word per call on 24-bit registers, the
// special-register file, the 48-bit multiplier, data RAM and data ROM access,
// delayed bus transfers and the 8-entry call stack. The scheduler in cx4.cpp
// has already fetched the word, advanced PC and charged its first cycle.
#include "runtime/coproc/cx4.h"

#include <cstdio>

namespace {

constexpr uint32_t kMask24 = 0xFFFFFF;

inline uint32_t bit23(uint32_t v) { return (v >> 23) & 1; }

// Z looks at the low 24 bits only, so 0x1000000 would count as zero. C and V are left alone, which
// is why the arithmetic helpers set those themselves.
inline void set_nz(Cx4State *c, uint32_t result) {
    c->reg.n = (uint8_t)bit23(result);
    c->reg.z = (result & kMask24) == 0;
}

// The shifted accumulator A': A << 0, 1, 8 or 16 by h & 3, kept to 24 bits.
inline uint32_t shifted_a(const Cx4State *c, uint16_t word) {
    // Bits 8-9 of the instruction pick the shift. With A = 0x123456, selector 1 gives 0x2468AC, 2
    // gives 0x345600 and 3 gives 0x560000. Bits pushed past bit 23 are lost and do not reach the
    // carry flag.
    static constexpr uint8_t kShift[4] = {0, 1, 8, 16};
    return (c->reg.a << kShift[(word >> 8) & 3]) & kMask24;
}

// x - y on 24-bit values with the flags of a subtraction or compare.
uint32_t cx4_sub(Cx4State *c, uint32_t x, uint32_t y) {
    x &= kMask24;
    y &= kMask24;
    uint32_t result = (x - y) & kMask24;
    set_nz(c, result);
    // C means "no borrow": 5 - 3 sets it, while 3 - 5 gives 0xFFFFFE with C clear and N set. Equal
    // operands set both C and Z. Both operands are cut to 24 bits first, so stray high bits cannot
    // upset the comparison.
    c->reg.c = x >= y;
    c->reg.v = (uint8_t)bit23(~(x ^ y) & (x ^ result));
    return result;
}

// Data RAM addressing of the RAM groups: 12 bits, the top quarter folded
// onto the one below it.
inline uint32_t data_ram_index(uint32_t address) {
    // 0xC00 becomes 0x800 and 0xFFF becomes 0xBFF, so the index stays inside the 3072-byte array
    // for any input, including the sum of the data pointer and an offset.
    address &= 0xFFF;
    return address >= CX4_DATA_RAM_BYTES ? address - 1024 : address;
}

// Arms the transfer without moving any data. The bus address is copied here, so an instruction
// that changes it afterwards does not redirect the access already under way. Register 0x2E takes
// its delay from the ROM wait and 0x2F from the RAM wait; a wait of 0 to 7 gives 1 to 8 cycles.
void start_transfer(Cx4State *c, bool reading, uint8_t f) {
    Cx4Mmio &m = c->mmio;
    m.xfer_active = 1;
    m.xfer_reading = reading;
    m.xfer_writing = !reading;
    m.xfer_cycles = (uint8_t)((f == 0x2E ? m.rom_wait : m.ram_wait) + 1);
    m.xfer_address = c->reg.bus_address & kMask24;
}

// Bit 9 selects a far jump, which takes its page from P; without it the target word lies in the
// current page. The two cycles come on top of the one charged at fetch, so a conditional jump that
// is not taken costs just that one.
void jump(Cx4State *c, uint16_t word) {
    if (word & 0x200) c->reg.pb = c->reg.p & 0x7FFF;
    c->reg.pc = (uint8_t)word;
    cx4_consume_fast(c, 2);
}

// The return address must be pushed before jump() overwrites PB and PC. PC has already moved past
// the call, so PB 0x0012 with PC 0x35 is stored as 0x1235 and execution resumes there. A ninth
// nested call pushes the oldest entry out of the stack.
void call(Cx4State *c, uint16_t word) {
    for (int i = CX4_STACK_ENTRIES - 1; i > 0; i--) c->stack[i] = c->stack[i - 1];
    c->stack[0] = ((uint32_t)c->reg.pb << 8 | c->reg.pc) & 0x7FFFFF;
    jump(c, word);
}

// The freed bottom entry is filled with 0, so a return with no matching call goes to page 0, word
// 0.
void ret(Cx4State *c) {
    uint32_t top = c->stack[0];
    c->reg.pc = (uint8_t)top;
    c->reg.pb = (uint16_t)((top >> 8) & 0x7FFF);
    for (int i = 0; i < CX4_STACK_ENTRIES - 1; i++) c->stack[i] = c->stack[i + 1];
    c->stack[CX4_STACK_ENTRIES - 1] = 0;
    cx4_consume_fast(c, 2);
}

// Flags Z, C, N, V in the order the conditional groups use them.
inline bool condition(const Cx4State *c, unsigned index) {
    switch (index & 3) {
    case 0: return c->reg.z;
    case 1: return c->reg.c;
    case 2: return c->reg.n;
    default: return c->reg.v;
    }
}

// Counts are masked to 0-31 by the callers. A shift by 24 clears the value, but 25 to 31 leave it
// unchanged; shift_left and cx4_asr follow the same rule for large counts.
uint32_t shift_right_logical(uint32_t value, uint32_t n) {
    if (n > 24) return value;
    return n == 24 ? 0 : (value & kMask24) >> n;
}

uint32_t shift_left(uint32_t value, uint32_t n) {
    if (n > 24) return value;
    return n == 24 ? 0 : (value << n) & kMask24;
}

// C is the carry out of bit 23: 0xFFFFFF + 1 gives 0 with C and Z set. Both inputs must already be
// at most 24 bits wide, or the test on the sum would be wrong.
void add(Cx4State *c, uint32_t a, uint32_t operand, bool immediate) {
    uint32_t sum = a + operand;
    c->reg.c = sum > kMask24;
    // An immediate is at most 0xFF and so never negative, which leaves one way to overflow: bit 23
    // going from 0 to 1, as in 0x7FFFFF + 1 = 0x800000. The general form needs operands of equal
    // sign and a sum of the other sign.
    c->reg.v = immediate ? (uint8_t)(bit23(sum) & ~bit23(a) & 1) : (uint8_t)bit23((a ^ sum) & ~(operand ^ a));
    c->reg.a = sum & kMask24;
    set_nz(c, c->reg.a);
}

// Replaces one byte of the RAM data register and keeps the other two, so a 24-bit value takes
// three reads. With 0x112233 in the register, selector 1 and a RAM byte of 0xAB, the result is
// 0x11AB33. Selector 3 names no byte and does nothing.
void ram_read(Cx4State *c, uint16_t word, uint32_t address) {
    unsigned byte = (word >> 8) & 3;
    if (byte == 3) return;
    uint32_t shift = 8 * byte;
    c->reg.ram_data = ((c->reg.ram_data & ~(0xFFu << shift)) | (uint32_t)c->data_ram[data_ram_index(address)] << shift) &
                      kMask24;
}

void ram_write(Cx4State *c, uint16_t word, uint32_t address) {
    unsigned byte = (word >> 8) & 3;
    if (byte == 3) return;
    c->data_ram[data_ram_index(address)] = (uint8_t)(c->reg.ram_data >> (8 * byte));
}

}  // namespace

uint32_t cx4_asr(uint32_t value, uint32_t n) {
    value &= kMask24;
    if (n > 24) return value;
    if (n == 24) return bit23(value) ? kMask24 : 0;
    // Moving bit 23 up to the sign bit of a 32-bit integer makes the right shifts copy it
    // downwards: 0x800000 shifted by 4 becomes 0xF80000.
    int32_t extended = (int32_t)(value << 8) >> 8;
    return (uint32_t)(extended >> n) & kMask24;
}

uint32_t cx4_ror(uint32_t value, uint32_t n) {
    value &= kMask24;
    // Rotation by 24 or more returns the value unchanged instead of wrapping the count. It also
    // keeps 24 - n from going negative in the shift below. A normal case: 0x000001 rotated by 1
    // becomes 0x800000.
    if (n == 0 || n >= 24) return value;
    return ((value >> n) | (value << (24 - n))) & kMask24;
}

// Both operands are signed 24-bit numbers: 0xFFFFFF times 2 is -1 times 2, giving 0xFFFFFFFFFFFE.
// The magnitude never exceeds 2^46, so the 64-bit product cannot overflow before it is cut to 48
// bits.
uint64_t cx4_mul48(uint32_t a, uint32_t b) {
    int64_t x = (int32_t)(a << 8) >> 8, y = (int32_t)(b << 8) >> 8;
    return (uint64_t)(x * y) & 0xFFFFFFFFFFFFull;
}

uint32_t cx4_read_data_rom(Cx4State *c, uint32_t index) {
    // Without a loaded table the chip keeps running on zeros, and the warning appears once per
    // record because rdrom_warned stays set.
    if (!c->data_rom_loaded) {
        if (!c->rdrom_warned) {
            c->rdrom_warned = 1;
            std::fprintf(stderr,
                         "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n"
                         "[cx4] every result derived from it will be wrong (reading zeros).\n"
                         "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
        }
        return 0;
    }
    return c->data_rom[index & (CX4_DATA_ROM_WORDS - 1)] & kMask24;
}

uint32_t cx4_read_special(Cx4State *c, uint8_t f) {
    const Cx4Registers &r = c->reg;
    // The sixteen general registers appear twice: 0x60 and 0x70 both name r[0].
    if (f >= 0x60 && f <= 0x7F) return r.r[f & 15];
    switch (f) {
    case 0x01: return (uint32_t)(r.product >> 24) & kMask24;
    case 0x02: return (uint32_t)r.product & kMask24;
    case 0x03: return r.bus_data;
    case 0x08: return r.rom_data;
    case 0x0C: return r.ram_data;
    case 0x13: return r.bus_address;
    case 0x1C: return r.data_pointer;
    case 0x20: return r.pc;
    case 0x28: return r.p;
    // Reading these two has a side effect: it starts a bus transfer and yields 0 as the operand.
    // Each instruction must therefore read its operand exactly once.
    case 0x2E:
    case 0x2F: start_transfer(c, true, f); return 0;
    case 0x50: return 0x000000;
    case 0x51: return 0xFFFFFF;
    case 0x52: return 0x00FF00;
    case 0x53: return 0xFF0000;
    case 0x54: return 0x00FFFF;
    case 0x55: return 0xFFFF00;
    case 0x56: return 0x800000;
    case 0x57: return 0x7FFFFF;
    case 0x58: return 0x008000;
    case 0x59: return 0x007FFF;
    case 0x5A: return 0xFF7FFF;
    case 0x5B: return 0xFFFF7F;
    case 0x5C: return 0x010000;
    case 0x5D: return 0xFEFFFF;
    case 0x5E: return 0x000100;
    case 0x5F: return 0x00FEFF;
    default: return 0;
    }
}

void cx4_write_special(Cx4State *c, uint8_t f, uint32_t value) {
    Cx4Registers &r = c->reg;
    value &= kMask24;
    if (f >= 0x60 && f <= 0x7F) {
        r.r[f & 15] = value;
        return;
    }
    switch (f) {
    // The product is written in halves, each keeping the other. Writing 0x123456 here over a low
    // half of 0xABCDEF gives 0x123456ABCDEF.
    case 0x01: r.product = (r.product & kMask24) | (uint64_t)value << 24; return;
    case 0x02: r.product = (r.product & ~(uint64_t)kMask24) | value; return;
    case 0x03: r.bus_data = value; return;
    case 0x08: r.rom_data = value; return;
    case 0x0C: r.ram_data = value; return;
    case 0x13: r.bus_address = value; return;
    case 0x1C: r.data_pointer = value; return;
    // Writing PC moves execution within the current page, and no extra cycles are charged for it
    // here.
    case 0x20: r.pc = (uint8_t)value; return;
    case 0x28: r.p = (uint16_t)(value & 0x7FFF); return;
    case 0x2E:
    case 0x2F: start_transfer(c, false, f); return;
    default: return;
    }
}

// The top six bits select the group, and bits 8-9 often select a variant or the shift of A'. The
// low byte is an immediate, and its low seven bits name a special register. A case that returns
// leaves the flags as its helper set them; one that breaks gets N and Z from A at the end, with C
// and V untouched.
void cx4_execute(Cx4State *c, uint16_t word) {
    Cx4Registers &r = c->reg;
    const uint8_t h = (uint8_t)(word >> 8), i = (uint8_t)word, f = word & 0x7F;
    const unsigned group = word >> 10;
    switch (group) {
    case 2: jump(c, word); return;
    case 3: case 4: case 5: case 6:
        if (condition(c, group - 3)) jump(c, word);
        return;
    case 7:
        // Waits by spending exactly the cycles the pending transfer still needs; with none pending
        // it costs nothing extra.
        if (c->mmio.xfer_active) cx4_consume(c, c->mmio.xfer_cycles);
        return;
    case 9: {
        static constexpr uint8_t kFlagOrder[4] = {3, 1, 0, 2};  // V, C, Z, N
        // Bit 0 of the word is the flag value that causes the skip: 0x2601 skips the next word
        // when Z is set, 0x2600 when it is clear.
        if (condition(c, kFlagOrder[h & 3]) == (bool)(i & 1)) {
            cx4_advance_pc(c);
            cx4_consume_fast(c, 1);
        }
        return;
    }
    case 10: call(c, word); return;
    case 11: case 12: case 13: case 14:
        if (condition(c, group - 11)) call(c, word);
        return;
    case 15: ret(c); return;
    case 16: r.bus_address = (r.bus_address + 1) & kMask24; return;
    // Groups 18 to 21 are compares: the difference is thrown away and the flags remain. The first
    // two subtract A' from the operand, the last two the operand from A'.
    case 18: cx4_sub(c, cx4_read_special(c, f), shifted_a(c, word)); return;
    case 19: cx4_sub(c, i, shifted_a(c, word)); return;
    case 20: cx4_sub(c, shifted_a(c, word), cx4_read_special(c, f)); return;
    case 21: cx4_sub(c, shifted_a(c, word), i); return;
    case 22:
        // Sign-extends A from bit 7 or from bit 15: 0x000080 becomes 0xFFFF80 under 0x59 and stays
        // 0x000080 under 0x5A.
        if (h == 0x59) r.a = (uint32_t)(int32_t)(int8_t)r.a & kMask24;
        else if (h == 0x5A) r.a = (uint32_t)(int32_t)(int16_t)r.a & kMask24;
        else return;
        set_nz(c, r.a);
        return;
    case 24:
        switch (h & 3) {
        case 0: r.a = cx4_read_special(c, f) & kMask24; return;
        case 1: r.bus_data = cx4_read_special(c, f) & kMask24; return;
        case 2: r.bus_address = cx4_read_special(c, f) & kMask24; return;
        default: r.p = (uint16_t)(r.r[word & 15] & 0x7FFF); return;
        }
    case 25:
        switch (h & 3) {
        case 0: r.a = i; return;
        case 1: r.bus_data = i; return;
        case 2: r.bus_address = i; return;
        default: r.p = i; return;
        }
    case 26: ram_read(c, word, r.a); return;
    case 27: ram_read(c, word, r.data_pointer + i); return;
    case 28: r.rom_data = cx4_read_data_rom(c, r.a & 0x3FF); return;
    // Bits 8-9 belong to the table index here, so the instruction reaches all 1024 constants
    // without using A.
    case 29: r.rom_data = cx4_read_data_rom(c, word & 0x3FF); return;
    case 31:
        // Replaces one half of P. The upper half takes seven bits, which keeps P at 15 bits: P =
        // 0x1234 with word 0x7D56 becomes 0x5634.
        if (h == 0x7C) r.p = (uint16_t)((r.p & 0x7F00) | i);
        else if (h == 0x7D) r.p = (uint16_t)((r.p & 0x00FF) | f << 8);
        return;
    case 32: add(c, shifted_a(c, word), cx4_read_special(c, f) & kMask24, false); return;
    case 33: add(c, shifted_a(c, word), i, true); return;
    case 34: r.a = cx4_sub(c, cx4_read_special(c, f), shifted_a(c, word)); return;
    case 35: r.a = cx4_sub(c, i, shifted_a(c, word)); return;
    case 36: r.a = cx4_sub(c, shifted_a(c, word), cx4_read_special(c, f)); return;
    case 37: r.a = cx4_sub(c, shifted_a(c, word), i); return;
    case 38: r.product = cx4_mul48(r.a, cx4_read_special(c, f)); return;
    case 39: r.product = cx4_mul48(r.a, i); return;
    case 40: r.a = ~cx4_read_special(c, f) ^ shifted_a(c, word); break;
    // The complement also sets bits 24-31; the mask after the switch removes them before Z is
    // tested.
    case 41: r.a = ~(uint32_t)i ^ shifted_a(c, word); break;
    case 42: r.a = cx4_read_special(c, f) ^ shifted_a(c, word); break;
    case 43: r.a = i ^ shifted_a(c, word); break;
    case 44: r.a = cx4_read_special(c, f) & shifted_a(c, word); break;
    case 45:
        r.a = shifted_a(c, word) & i;
        r.n = 0;
        r.z = r.a == 0;
        return;
    case 46: r.a = cx4_read_special(c, f) | shifted_a(c, word); break;
    case 47: r.a = i | shifted_a(c, word); break;
    case 48: r.a = shift_right_logical(r.a, cx4_read_special(c, f) & 31); break;
    case 49: r.a = shift_right_logical(r.a, word & 31); break;
    case 50: r.a = cx4_asr(r.a, cx4_read_special(c, f) & 31); break;
    case 51: r.a = cx4_asr(r.a, word & 31); break;
    case 52: r.a = cx4_ror(r.a, cx4_read_special(c, f) & 31); break;
    case 53: r.a = cx4_ror(r.a, word & 31); break;
    case 54: r.a = shift_left(r.a, cx4_read_special(c, f) & 31); break;
    case 55: r.a = shift_left(r.a, word & 31); break;
    case 56:
        if (h == 0xE0) cx4_write_special(c, f, r.a);
        else if (h == 0xE1) cx4_write_special(c, f, r.bus_data);
        return;
    case 58: ram_write(c, word, r.a); return;
    case 59: ram_write(c, word, r.data_pointer + i); return;
    case 60: {
        uint32_t swap = r.a;
        r.a = r.r[word & 15] & kMask24;
        r.r[word & 15] = swap;
        return;
    }
    case 62: r.a = 0; r.p = 0; r.ram_data = 0; r.data_pointer = 0; return;
    case 63: cx4_halt(c); return;
    default: return;  // 0, 1, 8, 17, 23, 30, 57, 61
    }
    // Logic and shift groups: the 24-bit result sets N and Z.
    r.a &= kMask24;
    set_nz(c, r.a);
}
