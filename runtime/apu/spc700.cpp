// SPC700 interpreter: one switch over the 256 opcodes with small shared
// routines for addressing and ALU work. Every memory access goes through the
// attached bus so I/O side effects happen as the instruction's accesses do.
// The optional halt trace (TALVEX_SPC_TRACE) lives here too.
#include "runtime/apu/spc700.h"

#include <cstdio>
#include <cstdlib>

#include "base/state_stream.h"
#include "runtime/core/force_inline.h"

namespace {

// Base clock counts of the 256 opcodes, row = high nibble, taken from the
// published SPC700 instruction timing tables of the console's hardware
// documentation. Taken conditional branches add 2 at run time.
const uint8_t kCycles[256] = {
    /*       0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F */
    /* 0 */ 2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,
    /* 1 */ 2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,
    /* 2 */ 2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,
    /* 3 */ 2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,
    /* 4 */ 2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,
    /* 5 */ 2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,
    /* 6 */ 2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,
    /* 7 */ 2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,
    /* 8 */ 2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,
    /* 9 */ 2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,
    /* A */ 3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,
    /* B */ 2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,
    /* C */ 3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,
    /* D */ 2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,
    /* E */ 2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,
    /* F */ 2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,
};

// Halt trace: the last 65,536 executed (pc, opcode) pairs, printed when the
// core stops, to show how a sound program ran into SLEEP or STOP.
// Zero-initialised on purpose: the 192 KiB stay out of the executable.
struct SpcTrace {
    int enabled;  // 0 not read yet, 1 on, 2 off
    // Next slot to write. Its 16-bit range equals the array length, so it wraps from 65535 to 0
    // without a mask and makes the two arrays a ring.
    uint16_t index;
    // Valid entries, which stops at 65536 while index keeps wrapping.
    uint32_t count;
    uint16_t pc[65536];
    uint8_t opcode[65536];
};
SpcTrace g_trace;

// Called for every instruction until the switch reads off; records it when on.
__attribute__((noinline)) void trace_record(uint16_t at, uint8_t op) {
    // The environment is read once and the answer kept in enabled; only spc_trace_reset makes the
    // next instruction look again.
    if (g_trace.enabled == 0) g_trace.enabled = std::getenv("TALVEX_SPC_TRACE") ? 1 : 2;
    if (g_trace.enabled != 1) return;
    // Written before index moves on, so index ends up at the oldest entry once the ring is full.
    g_trace.pc[g_trace.index] = at;
    g_trace.opcode[g_trace.index] = op;
    g_trace.index++;
    if (g_trace.count < 65536) g_trace.count++;
}

void trace_dump(uint16_t at, uint8_t op) {
    const char *name = op == 0xEF ? "SLEEP" : op == 0xFF ? "STOP" : "other";
    std::fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", at, op, name,
                 g_trace.count);
    uint32_t n = g_trace.count;
    // Oldest entry, modulo 65536: index 5 with 5 entries starts at 0, and a full ring with index 3
    // starts at 3, since subtracting 65536 changes nothing in 16 bits.
    uint16_t start = static_cast<uint16_t>(g_trace.index - n);
    for (uint32_t k = 0; k < n; k++) {
        uint16_t slot = static_cast<uint16_t>(start + k);
        std::fprintf(stderr, "[spc] %04x: %02x\n", g_trace.pc[slot], g_trace.opcode[slot]);
    }
    // Only the count is dropped. index stays where it is, so a later dump starts with the
    // instructions recorded after this one.
    g_trace.count = 0;
}

// The bus, addressing and ALU helpers are forced inline: left to itself the
// compiler calls them out of the 256-case switch, a call per access.
#define SPC_INLINE TALVEX_FORCE_INLINE inline

// ---- bus and addressing ----
// Every bus access and every internal cycle takes one clock; `cycles` counts
// the clocks of the running instruction so far, so the bus can tell at which
// clock of the instruction an access happens (timer reads depend on it).
// Plain RAM and the boot ROM take the direct path when the bus offers it;
// only the I/O page needs the bus's side effects.
SPC_INLINE uint8_t rd(Spc700 *s, uint16_t a) {
    uint8_t v;
    uint8_t *ram = s->ram;
    // $0100-$FFBF is plain RAM whatever the state: one test for most accesses.
    if (ram && static_cast<uint16_t>(a - 0x0100) < 0xFEC0) v = ram[a];
    else if (ram && (a & 0xFFF0) != 0x00F0) v = a >= 0xFFC0 && *s->rom_enabled ? s->rom[a - 0xFFC0] : ram[a];
    else v = s->read(s->bus, a);
    // Counted after the access, so a bus callback sees the clocks already spent: 0 for the opcode
    // fetch, 1 for the byte after it.
    s->cycles++;
    return v;
}
// Writes at $FFC0-$FFFF go to the RAM underneath even while the boot ROM is enabled; on the direct
// path such a byte becomes readable once the ROM is switched off.
SPC_INLINE void wr(Spc700 *s, uint16_t a, uint8_t v) {
    if (s->ram && (a & 0xFFF0) != 0x00F0) s->ram[a] = v;
    else s->write(s->bus, a, v);
    s->cycles++;
}
SPC_INLINE void idle(Spc700 *s, int n = 1) { s->cycles = static_cast<uint8_t>(s->cycles + n); }
SPC_INLINE uint8_t fetch(Spc700 *s) { return rd(s, s->pc++); }
// The low byte is fetched in its own statement so that the order of the two reads is fixed; both
// move pc.
SPC_INLINE uint16_t fetch16(Spc700 *s) {
    uint16_t lo = fetch(s);
    return static_cast<uint16_t>(lo | (fetch(s) << 8));
}
// P selects page 0 or page 1, so offset $34 with P = 1 is $0134. This relies on p holding exactly
// 0 or 1, which spc_set_psw and spc_serialize enforce by masking.
SPC_INLINE uint16_t dp(Spc700 *s, uint8_t d) { return static_cast<uint16_t>((s->p << 8) | d); }
// Direct-page word: the high byte comes from (d + 1) within the same page.
SPC_INLINE uint16_t dp_word(Spc700 *s, uint8_t d) {
    uint16_t lo = rd(s, dp(s, d));
    // With d = $FF and P = 0 the high byte comes from $0000, not $0100.
    return static_cast<uint16_t>(lo | (rd(s, dp(s, static_cast<uint8_t>(d + 1))) << 8));
}
// The addressing forms, with their internal cycles where the chip spends them.
SPC_INLINE uint16_t addr_d(Spc700 *s) { return dp(s, fetch(s)); }
// The index is added in 8 bits and stays inside the direct page: $F0 with X = $20 gives offset
// $10.
SPC_INLINE uint16_t addr_dx(Spc700 *s) {
    uint8_t d = fetch(s);
    idle(s);
    return dp(s, static_cast<uint8_t>(d + s->x));
}
SPC_INLINE uint16_t addr_dy(Spc700 *s) {
    uint8_t d = fetch(s);
    idle(s);
    return dp(s, static_cast<uint8_t>(d + s->y));
}
SPC_INLINE uint16_t addr_abs(Spc700 *s) { return fetch16(s); }
// Unlike the direct-page forms, the index carries through the full 16-bit address and wraps only
// at $FFFF.
SPC_INLINE uint16_t addr_absx(Spc700 *s) {
    uint16_t a = fetch16(s);
    idle(s);
    return static_cast<uint16_t>(a + s->x);
}
SPC_INLINE uint16_t addr_absy(Spc700 *s) {
    uint16_t a = fetch16(s);
    idle(s);
    return static_cast<uint16_t>(a + s->y);
}
// X is added before the pointer is read, so it picks which pointer of a direct-page table is used.
SPC_INLINE uint16_t addr_idx(Spc700 *s) {  // [d+X]
    uint8_t d = fetch(s);
    idle(s);
    return dp_word(s, static_cast<uint8_t>(d + s->x));
}
// Y is added after the pointer is read, so it can carry into the high byte: pointer $12F0 with Y =
// $20 gives $1310.
SPC_INLINE uint16_t addr_idy(Spc700 *s) {  // [d]+Y
    uint16_t ptr = dp_word(s, fetch(s));
    idle(s);
    return static_cast<uint16_t>(ptr + s->y);
}
SPC_INLINE uint16_t addr_xind(Spc700 *s) {  // (X)
    idle(s);
    return dp(s, s->x);
}

// The stack lives in page 1 and sp names the next free byte: push writes and then decrements, pop
// increments and then reads.
SPC_INLINE void push(Spc700 *s, uint8_t v) { wr(s, static_cast<uint16_t>(0x100 | s->sp--), v); }
SPC_INLINE uint8_t pop(Spc700 *s) { return rd(s, static_cast<uint16_t>(0x100 | ++s->sp)); }
// High byte first, so the word lies in memory low byte first and pop16 can read it back in that
// order.
SPC_INLINE void push16(Spc700 *s, uint16_t v) {
    push(s, static_cast<uint8_t>(v >> 8));
    push(s, static_cast<uint8_t>(v));
}
SPC_INLINE uint16_t pop16(Spc700 *s) {
    uint16_t lo = pop(s);
    return static_cast<uint16_t>(lo | (pop(s) << 8));
}

// ---- ALU ----
SPC_INLINE uint8_t nz(Spc700 *s, uint8_t v) {
    // Flags are kept as separate 0 or 1 bytes; only spc_get_psw packs them into a status byte.
    s->n = v >> 7;
    s->z = v == 0;
    return v;
}
SPC_INLINE uint8_t op_adc(Spc700 *s, uint8_t a, uint8_t b) {
    int r = a + b + s->c;
    // H and V are derived from the operands and must be done before C is replaced, as H needs the
    // incoming carry. $7F + $01 without carry gives $80: H is set by 15 + 1, V because two
    // positive values gave a negative one, and C is clear.
    s->h = ((a & 15) + (b & 15) + s->c) > 15;
    s->v = (~(a ^ b) & (a ^ r) & 0x80) != 0;
    s->c = r > 0xFF;
    return nz(s, static_cast<uint8_t>(r));
}
// Subtraction is addition of the complement, so C = 1 means no borrow on the way in and out: 5 - 3
// with C = 1 is $05 + $FC + 1 = $102, leaving 2 with C set. H follows the same sense, which the
// decimal adjust at $BE depends on.
SPC_INLINE uint8_t op_sbc(Spc700 *s, uint8_t a, uint8_t b) { return op_adc(s, a, static_cast<uint8_t>(~b)); }
// Takes no carry in and leaves H and V alone, so it cannot be replaced by op_sbc with the result
// thrown away.
SPC_INLINE void op_cmp(Spc700 *s, uint8_t a, uint8_t b) {
    s->c = a >= b;
    nz(s, static_cast<uint8_t>(a - b));
}
SPC_INLINE uint8_t op_asl(Spc700 *s, uint8_t v) {
    s->c = v >> 7;
    return nz(s, static_cast<uint8_t>(v << 1));
}
SPC_INLINE uint8_t op_lsr(Spc700 *s, uint8_t v) {
    s->c = v & 1;
    return nz(s, static_cast<uint8_t>(v >> 1));
}
SPC_INLINE uint8_t op_rol(Spc700 *s, uint8_t v) {
    // The old carry has to be saved first, because C is overwritten with the bit shifted out
    // before the old one is shifted in.
    uint8_t carry = s->c;
    s->c = v >> 7;
    return nz(s, static_cast<uint8_t>((v << 1) | carry));
}
SPC_INLINE uint8_t op_ror(Spc700 *s, uint8_t v) {
    uint8_t carry = s->c;
    s->c = v & 1;
    return nz(s, static_cast<uint8_t>((v >> 1) | (carry << 7)));
}

// The six ALU operations that share the regular opcode layout of rows 0-B:
// 0 OR, 1 AND, 2 EOR, 3 CMP, 4 ADC, 5 SBC. CMP writes nothing back.
SPC_INLINE uint8_t alu(Spc700 *s, int op, uint8_t a, uint8_t b) {
    switch (op) {
        case 0: return nz(s, a | b);
        case 1: return nz(s, a & b);
        case 2: return nz(s, a ^ b);
        // Returning a lets the accumulator forms assign the result unconditionally without
        // changing A; the memory forms test for operation 3 and skip their write.
        case 3: op_cmp(s, a, b); return a;
        case 4: return op_adc(s, a, b);
        default: return op_sbc(s, a, b);
    }
}

// Y is the high byte and A the low byte of the 16-bit pair.
SPC_INLINE uint16_t ya(const Spc700 *s) { return static_cast<uint16_t>((s->y << 8) | s->a); }
SPC_INLINE void set_ya(Spc700 *s, uint16_t v) {
    s->a = static_cast<uint8_t>(v);
    s->y = static_cast<uint8_t>(v >> 8);
}
// Z looks at the whole word, where calling nz on the high byte alone would report $0001 as zero.
SPC_INLINE void nz16(Spc700 *s, uint16_t v) {
    s->n = (v >> 15) & 1;
    s->z = v == 0;
}

SPC_INLINE void branch(Spc700 *s, bool taken) {
    // The displacement is fetched even when the branch is not taken, as pc must step over it. It
    // counts from the following instruction: at $0200 a BRA with $FE reaches $0202 and goes back
    // 2, to itself.
    int8_t rel = static_cast<int8_t>(fetch(s));
    if (taken) {
        s->pc = static_cast<uint16_t>(s->pc + rel);
        idle(s, 2);
    }
}

// Read-modify-write through the bus at address.
template <typename F>
SPC_INLINE void rmw(Spc700 *s, uint16_t a, F f) {
    // f runs between the read and the write, so flags it sets come from the value read.
    wr(s, a, f(rd(s, a)));
}

// Store forms read their destination first (timer counters at $FD-$FF are
// cleared by that read), then write.
SPC_INLINE void store(Spc700 *s, uint16_t a, uint8_t v) {
    // The value is dropped, but the access still takes its clock: $C4 spends opcode, operand, read
    // and write, 4 in all.
    rd(s, a);
    wr(s, a, v);
}

}  // namespace

extern "C" {

// Clears the direct pointers, so spc_attach_ram has to come after this call; until then rd and wr
// send every access through the two callbacks.
void spc_attach_bus(Spc700 *spc, void *bus, SpcBusRead read, SpcBusWrite write) {
    spc->bus = bus;
    spc->read = read;
    spc->write = write;
    spc->ram = nullptr;
    spc->rom = nullptr;
    spc->rom_enabled = nullptr;
}

// Keeps the pointers, not copies, so the memory must outlive its use by the core. With ram set,
// rom and rom_enabled must be valid too: rd follows them for $FFC0 and up, and looks at the enable
// byte each time, so a switch takes effect at the next access. The bus callbacks are still needed
// for the I/O page.
void spc_attach_ram(Spc700 *spc, uint8_t *ram, const uint8_t *rom, const uint8_t *rom_enabled) {
    spc->ram = ram;
    spc->rom = rom;
    spc->rom_enabled = rom_enabled;
}

// Needs an attached bus, since the start address is read through the callback from $FFFE and $FFFF
// and not through the direct path. Memory is left as it is. It clears stopped, and with sp at 0
// the first push goes to $0100 and wraps sp to $FF.
void spc_reset(Spc700 *spc) {
    spc->a = spc->x = spc->y = spc->sp = 0;
    spc->c = spc->z = spc->v = spc->n = spc->i = spc->h = spc->p = spc->b = 0;
    spc->stopped = 0;
    uint16_t lo = spc->read(spc->bus, 0xFFFE);
    spc->pc = static_cast<uint16_t>(lo | (spc->read(spc->bus, 0xFFFF) << 8));
    spc->cycles = 0;  // the vector fetch is no instruction's clock
}

// Packs N V P B H I Z C from bit 7 down to bit 0. The flags are shifted without masks, so a flag
// holding more than 1 would spill into its neighbours.
uint8_t spc_get_psw(const Spc700 *s) {
    return static_cast<uint8_t>(s->n << 7 | s->v << 6 | s->p << 5 | s->b << 4 | s->h << 3 | s->i << 2 |
                                s->z << 1 | s->c);
}

void spc_set_psw(Spc700 *s, uint8_t v) {
    s->n = (v >> 7) & 1;
    s->v = (v >> 6) & 1;
    s->p = (v >> 5) & 1;
    s->b = (v >> 4) & 1;
    s->h = (v >> 3) & 1;
    s->i = (v >> 2) & 1;
    s->z = (v >> 1) & 1;
    s->c = v & 1;
}

// Table value without the 2 extra clocks of a taken branch. spc_run_opcode does not consult the
// table but counts as it goes, so a timing change there leaves this answer as it was.
int spc_opcode_base_cycles(uint8_t opcode) { return kCycles[opcode]; }

// Makes the next instruction read the environment variable again. The arrays need no clearing,
// because a count of 0 hides their contents.
void spc_trace_reset(void) {
    g_trace.enabled = 0;
    g_trace.index = 0;
    g_trace.count = 0;
}

// One routine serves both directions: the registers are packed first, then the transfer either
// stores those bytes or replaces them. The byte order is the saved format, so moving an entry
// changes the meaning of existing states. The cycle count and the attached pointers are not part
// of it.
void spc_serialize(Spc700 *spc, StateStream *stream) {
    uint8_t b[15];
    b[0] = spc->a;
    b[1] = spc->x;
    b[2] = spc->y;
    b[3] = spc->sp;
    b[4] = static_cast<uint8_t>(spc->pc);
    b[5] = static_cast<uint8_t>(spc->pc >> 8);
    b[6] = spc->c;
    b[7] = spc->z;
    b[8] = spc->v;
    b[9] = spc->n;
    b[10] = spc->i;
    b[11] = spc->h;
    b[12] = spc->p;
    b[13] = spc->b;
    b[14] = spc->stopped;
    state_transfer(stream, b, sizeof b);
    // A measuring stream (no buffer) moves no bytes: leave the core alone.
    if (stream->saving || stream->error || !stream->base) return;
    spc->a = b[0];
    spc->x = b[1];
    spc->y = b[2];
    spc->sp = b[3];
    spc->pc = static_cast<uint16_t>(b[4] | (b[5] << 8));
    // Masking to one bit restores the rule that flags are 0 or 1, whatever the loaded bytes hold;
    // dp and spc_get_psw calculate with them directly.
    spc->c = b[6] & 1;
    spc->z = b[7] & 1;
    spc->v = b[8] & 1;
    spc->n = b[9] & 1;
    spc->i = b[10] & 1;
    spc->h = b[11] & 1;
    spc->p = b[12] & 1;
    spc->b = b[13] & 1;
    spc->stopped = b[14] ? 1 : 0;
}

// Runs one instruction to its end and returns the clocks it took, counted by the accesses and
// idles on the way. The order of these calls within a case is therefore timing as well as logic:
// moving an idle shifts the clock at which the bus sees the next access.
int spc_run_opcode(Spc700 *s) {
    s->cycles = 0;
    if (s->stopped) return 1;  // SLEEP/STOP: nothing wakes the core but a reset
    // Kept before the fetch moves pc, so the trace shows the address of the opcode itself.
    uint16_t at = s->pc;
    uint8_t op = fetch(s);
    // The unread state 0 also goes in, which is how the setting gets read on the first
    // instruction; once it is off, this test is the whole cost.
    if (g_trace.enabled != 2) trace_record(at, op);

    switch (op) {
// Rows 0-B, columns 4-9: OR, AND, EOR, CMP, ADC, SBC in twelve addressing forms.
#define ALU_GROUP(base)                                                       \
    case base + 0x04: s->a = alu(s, base >> 5, s->a, rd(s, addr_d(s))); break;    \
    case base + 0x05: s->a = alu(s, base >> 5, s->a, rd(s, addr_abs(s))); break;  \
    case base + 0x06: s->a = alu(s, base >> 5, s->a, rd(s, addr_xind(s))); break; \
    case base + 0x07: s->a = alu(s, base >> 5, s->a, rd(s, addr_idx(s))); break;  \
    case base + 0x08: s->a = alu(s, base >> 5, s->a, fetch(s)); break;            \
    case base + 0x09: {                                                       \
        uint8_t src = rd(s, addr_d(s));                                       \
        uint16_t d = addr_d(s);                                               \
        uint8_t r = alu(s, base >> 5, rd(s, d), src);                         \
        if ((base >> 5) != 3) wr(s, d, r); else idle(s);                      \
        break;                                                                \
    }                                                                         \
    case base + 0x14: s->a = alu(s, base >> 5, s->a, rd(s, addr_dx(s))); break;   \
    case base + 0x15: s->a = alu(s, base >> 5, s->a, rd(s, addr_absx(s))); break; \
    case base + 0x16: s->a = alu(s, base >> 5, s->a, rd(s, addr_absy(s))); break; \
    case base + 0x17: s->a = alu(s, base >> 5, s->a, rd(s, addr_idy(s))); break;  \
    case base + 0x18: {                                                       \
        uint8_t imm = fetch(s);                                               \
        uint16_t d = addr_d(s);                                               \
        uint8_t r = alu(s, base >> 5, rd(s, d), imm);                         \
        if ((base >> 5) != 3) wr(s, d, r); else idle(s);                      \
        break;                                                                \
    }                                                                         \
    case base + 0x19: {                                                       \
        idle(s);                                                              \
        uint8_t src = rd(s, dp(s, s->y));                                     \
        uint16_t d = dp(s, s->x);                                             \
        uint8_t r = alu(s, base >> 5, rd(s, d), src);                         \
        if ((base >> 5) != 3) wr(s, d, r); else idle(s);                      \
        break;                                                                \
    }
        // The base selects the operation through its top three bits: $00 is OR, $60 >> 5 = 3 is
        // CMP, $A0 >> 5 = 5 is SBC. In the memory-to-memory forms the source operand comes first
        // in the code stream, and CMP idles for the clock in which the others write.
        ALU_GROUP(0x00)
        ALU_GROUP(0x20)
        ALU_GROUP(0x40)
        ALU_GROUP(0x60)
        ALU_GROUP(0x80)
        ALU_GROUP(0xA0)
#undef ALU_GROUP

        // TCALL n: call through the vector table below $FFDE.
        case 0x01: case 0x11: case 0x21: case 0x31: case 0x41: case 0x51: case 0x61: case 0x71:
        case 0x81: case 0x91: case 0xA1: case 0xB1: case 0xC1: case 0xD1: case 0xE1: case 0xF1: {
            // The high nibble is n, so vectors run downwards: $01 uses $FFDE, $11 uses $FFDC and
            // $F1 uses $FFC0.
            uint16_t vec = static_cast<uint16_t>(0xFFDE - 2 * (op >> 4));
            idle(s);
            // pc is already past the one-byte opcode, so the return address is the next
            // instruction.
            push16(s, s->pc);
            idle(s);
            uint16_t lo = rd(s, vec);
            s->pc = static_cast<uint16_t>(lo | (rd(s, static_cast<uint16_t>(vec + 1)) << 8));
            idle(s);
            break;
        }
        // SET1 d.b (even rows) and CLR1 d.b (odd rows).
        case 0x02: case 0x22: case 0x42: case 0x62: case 0x82: case 0xA2: case 0xC2: case 0xE2: {
            // The top three opcode bits are the bit number: $62 >> 5 = 3 gives mask $08. Bit 4 of
            // the opcode, which tells SET1 from CLR1, is shifted out.
            uint8_t bit = static_cast<uint8_t>(1 << (op >> 5));
            rmw(s, addr_d(s), [bit](uint8_t v) { return static_cast<uint8_t>(v | bit); });
            break;
        }
        case 0x12: case 0x32: case 0x52: case 0x72: case 0x92: case 0xB2: case 0xD2: case 0xF2: {
            uint8_t bit = static_cast<uint8_t>(1 << (op >> 5));
            rmw(s, addr_d(s), [bit](uint8_t v) { return static_cast<uint8_t>(v & ~bit); });
            break;
        }
        // BBS d.b,r (even rows) and BBC d.b,r (odd rows).
        case 0x03: case 0x23: case 0x43: case 0x63: case 0x83: case 0xA3: case 0xC3: case 0xE3: {
            uint8_t v = rd(s, addr_d(s));
            idle(s);
            // The displacement is the second operand, so it is fetched by branch only after the
            // memory byte has been read and tested.
            branch(s, (v >> (op >> 5)) & 1);
            break;
        }
        case 0x13: case 0x33: case 0x53: case 0x73: case 0x93: case 0xB3: case 0xD3: case 0xF3: {
            uint8_t v = rd(s, addr_d(s));
            idle(s);
            branch(s, !((v >> (op >> 5)) & 1));
            break;
        }

        // Memory-bit operations on a 13-bit address with a 3-bit bit number.
        case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x8A: case 0xAA: case 0xCA: case 0xEA: {
            uint16_t w = fetch16(s);
            // The operand packs both parts: $A123 means address $0123 and bit 5.
            uint16_t a = w & 0x1FFF;
            int bitno = w >> 13;
            uint8_t v = rd(s, a);
            uint8_t bit = (v >> bitno) & 1;
            // Only C or the memory bit changes here, N and Z do not. The odd rows are out of this
            // group; $2A and $6A use the inverted bit through a logical not, which keeps C at 0 or
            // 1.
            switch (op) {
                case 0x0A: s->c |= bit; idle(s); break;
                case 0x2A: s->c |= !bit; idle(s); break;
                case 0x4A: s->c &= bit; break;
                case 0x6A: s->c &= !bit; break;
                case 0x8A: s->c ^= bit; idle(s); break;
                case 0xAA: s->c = bit; break;
                case 0xCA:
                    idle(s);
                    wr(s, a, static_cast<uint8_t>(s->c ? (v | (1 << bitno)) : (v & ~(1 << bitno))));
                    break;
                default: wr(s, a, static_cast<uint8_t>(v ^ (1 << bitno))); break;
            }
            break;
        }

        // Shifts and rotates: A, d, d+X, !a.
        case 0x1C: idle(s); s->a = op_asl(s, s->a); break;
        // The lambdas capture s because the operation sets C, N and Z as well as producing the
        // byte to write back.
        case 0x0B: rmw(s, addr_d(s), [s](uint8_t v) { return op_asl(s, v); }); break;
        case 0x1B: rmw(s, addr_dx(s), [s](uint8_t v) { return op_asl(s, v); }); break;
        case 0x0C: rmw(s, addr_abs(s), [s](uint8_t v) { return op_asl(s, v); }); break;
        case 0x3C: idle(s); s->a = op_rol(s, s->a); break;
        case 0x2B: rmw(s, addr_d(s), [s](uint8_t v) { return op_rol(s, v); }); break;
        case 0x3B: rmw(s, addr_dx(s), [s](uint8_t v) { return op_rol(s, v); }); break;
        case 0x2C: rmw(s, addr_abs(s), [s](uint8_t v) { return op_rol(s, v); }); break;
        case 0x5C: idle(s); s->a = op_lsr(s, s->a); break;
        case 0x4B: rmw(s, addr_d(s), [s](uint8_t v) { return op_lsr(s, v); }); break;
        case 0x5B: rmw(s, addr_dx(s), [s](uint8_t v) { return op_lsr(s, v); }); break;
        case 0x4C: rmw(s, addr_abs(s), [s](uint8_t v) { return op_lsr(s, v); }); break;
        case 0x7C: idle(s); s->a = op_ror(s, s->a); break;
        case 0x6B: rmw(s, addr_d(s), [s](uint8_t v) { return op_ror(s, v); }); break;
        case 0x7B: rmw(s, addr_dx(s), [s](uint8_t v) { return op_ror(s, v); }); break;
        case 0x6C: rmw(s, addr_abs(s), [s](uint8_t v) { return op_ror(s, v); }); break;

        // Increment and decrement.
        case 0xBC: idle(s); s->a = nz(s, static_cast<uint8_t>(s->a + 1)); break;
        case 0x3D: idle(s); s->x = nz(s, static_cast<uint8_t>(s->x + 1)); break;
        case 0xFC: idle(s); s->y = nz(s, static_cast<uint8_t>(s->y + 1)); break;
        // Increments and decrements pass through nz only, so C survives them and can be carried
        // across a loop that counts with them.
        case 0xAB: rmw(s, addr_d(s), [s](uint8_t v) { return nz(s, static_cast<uint8_t>(v + 1)); }); break;
        case 0xBB: rmw(s, addr_dx(s), [s](uint8_t v) { return nz(s, static_cast<uint8_t>(v + 1)); }); break;
        case 0xAC: rmw(s, addr_abs(s), [s](uint8_t v) { return nz(s, static_cast<uint8_t>(v + 1)); }); break;
        case 0x9C: idle(s); s->a = nz(s, static_cast<uint8_t>(s->a - 1)); break;
        case 0x1D: idle(s); s->x = nz(s, static_cast<uint8_t>(s->x - 1)); break;
        case 0xDC: idle(s); s->y = nz(s, static_cast<uint8_t>(s->y - 1)); break;
        case 0x8B: rmw(s, addr_d(s), [s](uint8_t v) { return nz(s, static_cast<uint8_t>(v - 1)); }); break;
        case 0x9B: rmw(s, addr_dx(s), [s](uint8_t v) { return nz(s, static_cast<uint8_t>(v - 1)); }); break;
        case 0x8C: rmw(s, addr_abs(s), [s](uint8_t v) { return nz(s, static_cast<uint8_t>(v - 1)); }); break;

        // Compares with X and Y.
        case 0xC8: op_cmp(s, s->x, fetch(s)); break;
        case 0x3E: op_cmp(s, s->x, rd(s, addr_d(s))); break;
        case 0x1E: op_cmp(s, s->x, rd(s, addr_abs(s))); break;
        case 0xAD: op_cmp(s, s->y, fetch(s)); break;
        case 0x7E: op_cmp(s, s->y, rd(s, addr_d(s))); break;
        case 0x5E: op_cmp(s, s->y, rd(s, addr_abs(s))); break;

        // Loads.
        case 0xE8: s->a = nz(s, fetch(s)); break;
        case 0xE6: s->a = nz(s, rd(s, addr_xind(s))); break;
        // The flags describe the loaded byte; the step of X afterwards sets none.
        case 0xBF: s->a = nz(s, rd(s, addr_xind(s))); s->x++; idle(s); break;
        case 0xE4: s->a = nz(s, rd(s, addr_d(s))); break;
        case 0xF4: s->a = nz(s, rd(s, addr_dx(s))); break;
        case 0xE5: s->a = nz(s, rd(s, addr_abs(s))); break;
        case 0xF5: s->a = nz(s, rd(s, addr_absx(s))); break;
        case 0xF6: s->a = nz(s, rd(s, addr_absy(s))); break;
        case 0xE7: s->a = nz(s, rd(s, addr_idx(s))); break;
        case 0xF7: s->a = nz(s, rd(s, addr_idy(s))); break;
        case 0xCD: s->x = nz(s, fetch(s)); break;
        case 0xF8: s->x = nz(s, rd(s, addr_d(s))); break;
        case 0xF9: s->x = nz(s, rd(s, addr_dy(s))); break;
        case 0xE9: s->x = nz(s, rd(s, addr_abs(s))); break;
        case 0x8D: s->y = nz(s, fetch(s)); break;
        case 0xEB: s->y = nz(s, rd(s, addr_d(s))); break;
        case 0xFB: s->y = nz(s, rd(s, addr_dx(s))); break;
        case 0xEC: s->y = nz(s, rd(s, addr_abs(s))); break;

        // Stores (each reads its destination first, except (X)+ and dd,ds).
        case 0xC6: store(s, addr_xind(s), s->a); break;
        // The extra idle stands where the other stores read their destination, so a timer counter
        // is not cleared by this form.
        case 0xAF: idle(s); wr(s, addr_xind(s), s->a); s->x++; break;
        case 0xC4: store(s, addr_d(s), s->a); break;
        case 0xD4: store(s, addr_dx(s), s->a); break;
        case 0xC5: store(s, addr_abs(s), s->a); break;
        case 0xD5: store(s, addr_absx(s), s->a); break;
        case 0xD6: store(s, addr_absy(s), s->a); break;
        case 0xC7: store(s, addr_idx(s), s->a); break;
        case 0xD7: store(s, addr_idy(s), s->a); break;
        case 0xD8: store(s, addr_d(s), s->x); break;
        case 0xD9: store(s, addr_dy(s), s->x); break;
        case 0xC9: store(s, addr_abs(s), s->x); break;
        case 0xCB: store(s, addr_d(s), s->y); break;
        case 0xDB: store(s, addr_dx(s), s->y); break;
        case 0xCC: store(s, addr_abs(s), s->y); break;
        case 0x8F: {
            // The immediate precedes the address in the code stream, so it must be fetched first.
            uint8_t imm = fetch(s);
            store(s, addr_d(s), imm);
            break;
        }
        case 0xFA: {
            // The source offset comes first and is read before the destination offset is fetched.
            // Swapping the two lines would copy the wrong way.
            uint8_t v = rd(s, addr_d(s));
            wr(s, addr_d(s), v);
            break;
        }

        // Register transfers.
        case 0x7D: idle(s); s->a = nz(s, s->x); break;
        case 0xDD: idle(s); s->a = nz(s, s->y); break;
        case 0x5D: idle(s); s->x = nz(s, s->a); break;
        case 0xFD: idle(s); s->y = nz(s, s->a); break;
        case 0x9D: idle(s); s->x = nz(s, s->sp); break;
        // The one transfer in this group that leaves N and Z unchanged.
        case 0xBD: idle(s); s->sp = s->x; break;

        // Word operations on the direct page.
        case 0xBA: {
            uint8_t d = fetch(s);
            uint16_t lo = rd(s, dp(s, d));
            // The idle falls between the two reads, so the high byte is read one clock later than
            // dp_word would do it.
            idle(s);
            uint16_t v = static_cast<uint16_t>(lo | (rd(s, dp(s, static_cast<uint8_t>(d + 1))) << 8));
            set_ya(s, v);
            nz16(s, v);
            break;
        }
        case 0xDA: {
            uint8_t d = fetch(s);
            rd(s, dp(s, d));  // only the low byte is read before the write
            wr(s, dp(s, d), s->a);
            wr(s, dp(s, static_cast<uint8_t>(d + 1)), s->y);
            break;
        }
        case 0x3A: case 0x1A: {  // INCW, DECW
            // Low byte read and written back before the high byte is read.
            uint8_t d = fetch(s);
            int delta = op == 0x3A ? 1 : -1;
            // Kept as an int so that the carry survives the byte write: incrementing $00FF gives
            // $100, writes $00 and passes on 1, while decrementing $0100 gives -1, writes $FF and
            // passes on -1.
            int lo = rd(s, dp(s, d)) + delta;
            wr(s, dp(s, d), static_cast<uint8_t>(lo));
            uint16_t hi_at = dp(s, static_cast<uint8_t>(d + 1));
            int hi = rd(s, hi_at) + (lo >> 8);  // carry or borrow out of the low byte
            wr(s, hi_at, static_cast<uint8_t>(hi));
            nz16(s, static_cast<uint16_t>((hi << 8) | (lo & 0xFF)));
            break;
        }
        case 0x7A: case 0x9A: {  // ADDW, SUBW (YA + ~word + 1)
            uint8_t d = fetch(s);
            uint16_t w = rd(s, dp(s, d));
            idle(s);
            w = static_cast<uint16_t>(w | (rd(s, dp(s, static_cast<uint8_t>(d + 1))) << 8));
            uint16_t a = ya(s);
            // The C flag is no input here: ADDW starts with 0 and SUBW with the 1 that completes
            // the two's complement.
            int carry_in = 0;
            if (op == 0x9A) {
                w = static_cast<uint16_t>(~w);
                carry_in = 1;
            }
            uint32_t r = static_cast<uint32_t>(a) + w + carry_in;
            // H is the carry out of bit 11, the half carry of the high byte. For $1000 - $0001 the
            // sum is $1000 + $FFFE + 1 = $10FFF: C is set for no borrow, H is clear because the
            // low 12 bits did borrow, and YA becomes $0FFF.
            s->h = ((a & 0xFFF) + (w & 0xFFF) + carry_in) > 0xFFF;
            s->v = (~(a ^ w) & (a ^ r) & 0x8000) != 0;
            s->c = r > 0xFFFF;
            set_ya(s, static_cast<uint16_t>(r));
            nz16(s, static_cast<uint16_t>(r));
            break;
        }
        case 0x5A: {  // CMPW
            uint16_t w = dp_word(s, fetch(s));
            uint16_t a = ya(s);
            // Like op_cmp this ignores the incoming carry and leaves H, V, A and Y as they are.
            s->c = a >= w;
            nz16(s, static_cast<uint16_t>(a - w));
            break;
        }

        // Multiply, divide, decimal adjust, nibble swap.
        case 0xCF: {
            idle(s, 8);
            uint16_t r = static_cast<uint16_t>(s->y * s->a);
            set_ya(s, r);
            // N and Z come from the high byte only: 2 * 64 = 128 leaves Y = 0 and sets Z although
            // the product is not zero.
            nz(s, s->y);
            break;
        }
        case 0x9E: {
            idle(s, 11);
            // The chip's divider gives exact results while the quotient fits
            // in 9 bits (Y < 2X); beyond that (and for X = 0) its shift-and-
            // subtract loop leaves these values, which sound programs get on
            // the console, so they are reproduced rather than a truncation.
            unsigned dividend = ya(s), x = s->x;
            // V and H must be taken from Y before the division replaces it. V tells that the
            // quotient does not fit in 8 bits.
            s->v = s->y >= x;
            s->h = (s->y & 15) >= (x & 15);
            // Passing this test implies that X is not 0, so the divisions below cannot divide by
            // zero. With YA = $0305 and X = 2 the quotient is $182: A keeps $82, Y gets 1 and V
            // stands for the ninth bit.
            if (s->y < (x << 1)) {
                s->a = static_cast<uint8_t>(dividend / x);
                s->y = static_cast<uint8_t>(dividend % x);
            } else {
                // Y is at least 2X here, so the subtraction cannot go below zero. For X = 0 and YA
                // = $1234, 4660 / 256 is 18, which gives A = 255 - 18 = $ED and Y = $34.
                unsigned rest = dividend - (x << 9);
                s->a = static_cast<uint8_t>(255 - rest / (256 - x));
                s->y = static_cast<uint8_t>(x + rest % (256 - x));
            }
            nz(s, s->a);
            break;
        }
        // Corrects A after a decimal addition, using the C and H it left. $15 + $27 = $3C has a
        // low digit above 9, so 6 is added to give $42. $90 + $20 = $B0 exceeds $99, so $60 is
        // added to give $10 with C set. The low step never touches C.
        case 0xDF:
            idle(s, 2);
            if (s->a > 0x99 || s->c) {
                s->c = 1;
                s->a = static_cast<uint8_t>(s->a + 0x60);
            }
            if ((s->a & 15) > 9 || s->h) s->a = static_cast<uint8_t>(s->a + 6);
            nz(s, s->a);
            break;
        // The counterpart after a subtraction, where a clear C or H means a borrow. $42 - $15 =
        // $2D leaves H clear and C set, so only 6 is taken off, giving $27.
        case 0xBE:
            idle(s, 2);
            if (s->a > 0x99 || !s->c) {
                s->c = 0;
                s->a = static_cast<uint8_t>(s->a - 0x60);
            }
            if ((s->a & 15) > 9 || !s->h) s->a = static_cast<uint8_t>(s->a - 6);
            nz(s, s->a);
            break;
        case 0x9F: idle(s, 4); s->a = nz(s, static_cast<uint8_t>((s->a >> 4) | (s->a << 4))); break;

        // Test-and-set / test-and-clear against A.
        case 0x0E: case 0x4E: {
            uint16_t a = addr_abs(s);
            uint8_t v = rd(s, a);
            rd(s, a);  // the chip reads the operand a second time before writing
            // N and Z compare A with the old memory value and do not describe the byte written; C
            // is left alone.
            nz(s, static_cast<uint8_t>(s->a - v));
            wr(s, a, static_cast<uint8_t>(op == 0x0E ? (v | s->a) : (v & ~s->a)));
            break;
        }

        // Stack.
        case 0x2D: idle(s); push(s, s->a); idle(s); break;
        case 0x4D: idle(s); push(s, s->x); idle(s); break;
        case 0x6D: idle(s); push(s, s->y); idle(s); break;
        case 0x0D: idle(s); push(s, spc_get_psw(s)); idle(s); break;
        // Pops into A, X and Y set no flags, unlike the loads.
        case 0xAE: idle(s, 2); s->a = pop(s); break;
        case 0xCE: idle(s, 2); s->x = pop(s); break;
        case 0xEE: idle(s, 2); s->y = pop(s); break;
        // Replaces all eight flags, P included, so the direct page may move for the next
        // instruction.
        case 0x8E: idle(s, 2); spc_set_psw(s, pop(s)); break;

        // Branches.
        case 0x2F: branch(s, true); break;  // BRA
        case 0x10: branch(s, !s->n); break;
        case 0x30: branch(s, s->n); break;
        case 0x50: branch(s, !s->v); break;
        case 0x70: branch(s, s->v); break;
        case 0x90: branch(s, !s->c); break;
        case 0xB0: branch(s, s->c); break;
        case 0xD0: branch(s, !s->z); break;
        case 0xF0: branch(s, s->z); break;
        case 0x2E: {
            uint8_t v = rd(s, addr_d(s));
            idle(s);
            // The comparison is made here and not by op_cmp, so no flag changes.
            branch(s, s->a != v);
            break;
        }
        case 0xDE: {
            uint8_t v = rd(s, addr_dx(s));
            idle(s);
            branch(s, s->a != v);
            break;
        }
        case 0x6E: {
            uint16_t a = addr_d(s);
            uint8_t v = static_cast<uint8_t>(rd(s, a) - 1);
            // The decremented byte is written back before the displacement is fetched. A counter
            // of 0 becomes $FF and branches, so starting at 0 means 256 passes; no flags are set.
            wr(s, a, v);
            branch(s, v != 0);
            break;
        }
        case 0xFE:
            idle(s, 2);
            s->y--;
            branch(s, s->y != 0);
            break;

        // Jumps, calls and returns.
        case 0x5F: s->pc = addr_abs(s); break;
        case 0x1F: {
            // X selects an entry in a table of addresses, and the jump goes to the word stored
            // there, low byte first.
            uint16_t a = addr_absx(s);
            uint16_t lo = rd(s, a);
            s->pc = static_cast<uint16_t>(lo | (rd(s, static_cast<uint16_t>(a + 1)) << 8));
            break;
        }
        case 0x3F: {
            // The target is fetched before the push, so that the saved pc lies behind the operand;
            // pushing first would return into it.
            uint16_t a = addr_abs(s);
            idle(s);
            push16(s, s->pc);
            idle(s, 2);
            s->pc = a;
            break;
        }
        case 0x4F: {
            uint8_t u = fetch(s);
            idle(s);
            push16(s, s->pc);
            idle(s);
            // The operand is the low byte of a target in the last page: $C0 calls $FFC0.
            s->pc = static_cast<uint16_t>(0xFF00 | u);
            break;
        }
        case 0x0F: {
            idle(s);
            push16(s, s->pc);
            push(s, spc_get_psw(s));
            idle(s);
            s->b = 1;
            s->i = 0;
            // This is the same vector that TCALL 0 uses.
            uint16_t lo = rd(s, 0xFFDE);
            s->pc = static_cast<uint16_t>(lo | (rd(s, 0xFFDF) << 8));
            break;
        }
        case 0x6F: idle(s, 2); s->pc = pop16(s); break;
        case 0x7F:
            idle(s, 2);
            // Status first and then pc, the reverse of the push order at $0F.
            spc_set_psw(s, pop(s));
            s->pc = pop16(s);
            break;

        // Flags.
        case 0x60: idle(s); s->c = 0; break;
        case 0x80: idle(s); s->c = 1; break;
        case 0xED: idle(s, 2); s->c ^= 1; break;
        // H is cleared together with V.
        case 0xE0: idle(s); s->v = s->h = 0; break;
        case 0x20: idle(s); s->p = 0; break;
        case 0x40: idle(s); s->p = 1; break;
        case 0xA0: idle(s, 2); s->i = 1; break;
        case 0xC0: idle(s, 2); s->i = 0; break;

        case 0x00: idle(s); break;
        case 0xEF: case 0xFF:  // SLEEP, STOP
            idle(s, 2);
            // This instruction still returns its 3 clocks; from the next call on the early exit
            // returns 1, and pc stays behind the opcode.
            s->stopped = 1;
            // The halting instruction was recorded before the switch, so it is the last line of
            // the dump.
            if (g_trace.enabled == 1) trace_dump(at, op);
            break;
    }
    return s->cycles;
}

}  // extern "C"
