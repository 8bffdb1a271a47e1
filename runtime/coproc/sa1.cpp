// SA-1: both CPUs' views of SA-1 space, the register set, the DMA unit, the
// character conversions, the arithmetic unit, the bit reader, the H/V timer
// and the scheduler. The 65816 itself is the shared interpreter core; the
// cartridge bus decides when the S-CPU's accesses come here.
#include "runtime/coproc/sa1.h"

#include <cstdlib>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "runtime/core/cpu65816_step.h"

namespace {

constexpr uint32_t kLineClocks = 1364, kLines = 263;              // H/V timer
constexpr uint32_t kLinearLineClocks = 2048, kLinearLines = 512;  // linear timer
constexpr uint8_t kVersionCode = 0x23;

inline uint16_t get16(const Sa1State *s, int at) { return le_get16(s->reg + at); }
inline void put16(Sa1State *s, int at, uint16_t v) { le_put16(s->reg + at, v); }
inline uint32_t get24(const Sa1State *s, int at) { return le_get32(s->reg + at) & 0xFFFFFF; }
inline void put24(Sa1State *s, int at, uint32_t v) { le_put32(s->reg + at, v & 0xFFFFFF); }
inline void set_byte(Sa1State *s, int at, int byte, uint8_t v) { s->reg[at + byte] = v; }

inline bool system_bank(uint8_t bank) { return !(bank & 0x40); }
inline bool in_iram_window(uint16_t address) { return (address & 0xF800) == 0x3000; }
inline bool in_bwram_window(uint16_t address) { return (address & 0xE000) == 0x6000; }

// Power-of-two sizes wrap with a mask, others by modulo.
inline uint32_t wrap(uint32_t offset, uint32_t size) {
    return (size & (size - 1)) == 0 ? offset & (size - 1) : offset % size;
}

inline bool bwram_write_allowed(const Sa1State *s, uint32_t offset) {
    return s->reg[SA1_R_SBWE] || s->reg[SA1_R_CBWE] ||
           (offset & 0x3FFFF) >= (256u << s->reg[SA1_R_BWPA]);
}

inline uint8_t bwram_get(const Sa1State *s, uint32_t offset, uint8_t open_bus) {
    if (!s->bwram || !s->bwram_size) return open_bus;
    return s->bwram[wrap(offset, s->bwram_size)];
}

// The protected area is judged on the address before it wraps by the RAM
// size, so the mirrors above a small BW-RAM stay writable.
void bwram_put_protected(Sa1State *s, uint32_t offset, uint8_t value) {
    if (!s->bwram || !s->bwram_size) return;
    if (bwram_write_allowed(s, offset)) s->bwram[wrap(offset, s->bwram_size)] = value;
}

// Linear ROM offset of bank:address through the bank registers, or -1.
int32_t rom_offset(const Sa1State *s, uint8_t bank, uint16_t address) {
    if (!s->rom || !s->rom_size) return -1;
    uint32_t offset;
    if (system_bank(bank)) {
        if (address < 0x8000) return -1;
        offset = (uint32_t)((bank & 0x80) | ((bank & 0x3F) << 1)) << 14 | (address & 0x7FFF);
        unsigned block = offset >> 20;
        if (s->reg[SA1_R_MAP_FLAG + block])
            offset = (uint32_t)s->reg[SA1_R_MAP_BANK + block] << 20 | (offset & 0xFFFFF);
    } else if (bank >= 0xC0) {
        unsigned block = (bank >> 4) & 3;
        offset = (uint32_t)s->reg[SA1_R_MAP_BANK + block] << 20 | (((uint32_t)bank << 16 | address) & 0xFFFFF);
    } else {
        return -1;
    }
    return (int32_t)wrap(offset & 0x7FFFFF, s->rom_size);
}

// The SA-1 side's page table: a page whose first and last bytes map to one
// run of the image holds ROM throughout, as the bank registers map 1 MB
// blocks and the image wraps at its size. Page $00:F000 never gets one: it
// holds the vectors that CRV, CNV and CIV (SA-1 side) and SNV and SIV
// (S-CPU side) replace, so its reads always take the full map.
void build_rom_pages(Sa1State *s) {
    for (uint32_t page = 0; page < 4096; page++) {
        s->rom_pages[page] = nullptr;
        if (page == 0x00F) continue;
        const uint8_t bank = (uint8_t)(page >> 4);
        const uint16_t first = (uint16_t)((page & 15) << 12), last = (uint16_t)(first | 0xFFF);
        int32_t lo = rom_offset(s, bank, first), hi = rom_offset(s, bank, last);
        if (lo >= 0 && hi == lo + 0xFFF) s->rom_pages[page] = s->rom + lo;
    }
}

// The plain-ROM page the SA-1 reads at a 24-bit address, or null where its
// full map applies.
inline const uint8_t *sa1_side_rom_page(const Sa1State *s, uint32_t address24) {
    return s->rom_pages[(address24 >> 12) & 0xFFF];
}

// The S-CPU's NMI and IRQ vectors, replaced while the vector switches are set.
inline bool vector_overridden(const Sa1State *s, uint8_t bank, uint16_t address) {
    if ((bank & 0x7F) != 0) return false;
    if ((address & 0xFFFE) == 0xFFEA) return s->reg[SA1_R_NVSW];
    if ((address & 0xFFFE) == 0xFFEE) return s->reg[SA1_R_IVSW];
    return false;
}

uint8_t status_byte(const Sa1State *s) {
    const uint8_t *r = s->reg;
    return (uint8_t)(r[SA1_R_IRQ_TO_CPU] << 7 | r[SA1_R_IVSW] << 6 | r[SA1_R_CHAR_IRQ] << 5 |
                     r[SA1_R_NVSW] << 4 | (r[SA1_R_MSG_TO_CPU] & 15));
}

// ---- arithmetic unit -------------------------------------------------------

int64_t mr_get(const Sa1State *s) {
    uint64_t v = 0;
    for (int i = 4; i >= 0; i--) v = v << 8 | s->reg[SA1_R_MR + i];
    if (v & (1ull << 39)) v |= ~((1ull << 40) - 1);  // sign-extend the 40 bits
    return (int64_t)v;
}

void mr_put(Sa1State *s, int64_t value) {
    uint64_t v = (uint64_t)value;
    for (int i = 0; i < 5; i++) s->reg[SA1_R_MR + i] = (uint8_t)(v >> (8 * i));
}

// Runs when MB's high byte is written: signed multiply, signed-by-unsigned
// divide (quotient rounded down, remainder never negative), or a multiply
// added to the 40-bit sum.
void arithmetic_run(Sa1State *s) {
    int16_t a = (int16_t)get16(s, SA1_R_MA);
    uint16_t b_raw = get16(s, SA1_R_MB);
    uint8_t mode = s->reg[SA1_R_MCNT];
    if (mode & 2) {
        int64_t sum = mr_get(s) + (int64_t)a * (int16_t)b_raw;
        const int64_t limit = int64_t{1} << 39;
        if (sum >= limit || sum < -limit) s->reg[SA1_R_OF] = 1;
        mr_put(s, sum);
    } else if (mode & 1) {
        uint16_t quotient, remainder;
        if (b_raw == 0) {
            // A divider that always succeeds its trial subtraction: all
            // quotient bits set, the dividend left as the remainder.
            quotient = 0xFFFF;
            remainder = (uint16_t)a;
        } else {
            int32_t q = a / (int32_t)b_raw, r = a % (int32_t)b_raw;
            if (r < 0) {
                r += b_raw;
                q -= 1;
            }
            quotient = (uint16_t)q;
            remainder = (uint16_t)r;
        }
        mr_put(s, (int64_t)((uint32_t)remainder << 16 | quotient));
    } else {
        mr_put(s, (int64_t)(int32_t)((int32_t)a * (int16_t)b_raw) & 0xFFFFFFFFll);
    }
}

// ---- variable-length bit reader --------------------------------------------

// ROM as the SA-1 sees it: the bank registers without the S-CPU's vector switches.
uint8_t sa1_side_rom_read(const Sa1State *s, uint8_t bank, uint16_t address, uint8_t open_bus) {
    int32_t offset = rom_offset(s, bank, address);
    return offset < 0 ? open_bus : s->rom[offset];
}

uint16_t bit_reader_peek(const Sa1State *s) {
    uint32_t at = get24(s, SA1_R_VPOS);
    uint32_t bits = 0;
    for (int i = 0; i < 3; i++) {
        uint32_t a = (at + i) & 0xFFFFFF;
        bits |= (uint32_t)sa1_side_rom_read(s, (uint8_t)(a >> 16), (uint16_t)a, 0) << (8 * i);
    }
    return (uint16_t)(bits >> (s->reg[SA1_R_VBIT] & 7));
}

void bit_reader_advance(Sa1State *s) {
    uint32_t total = (s->reg[SA1_R_VBIT] & 7) + s->reg[SA1_R_VB_BITS];
    put24(s, SA1_R_VPOS, get24(s, SA1_R_VPOS) + (total >> 3));
    s->reg[SA1_R_VBIT] = (uint8_t)(total & 7);
}

// ---- type-2 character conversion -------------------------------------------

// One 8-pixel row from the bitmap register file (first or second half)
// becomes one row of bitplanes in the 2-character buffer at DDA.
void brf_convert_row(Sa1State *s, int half) {
    unsigned depth = s->reg[SA1_R_CDMA_DEPTH];
    unsigned bpp = 8u >> depth, char_bytes = 64u >> depth;
    const uint8_t *pixels = s->reg + SA1_R_BRF + half * 8;
    unsigned row = s->reg[SA1_R_BRF_ROW] & 15;
    uint32_t base = get24(s, SA1_R_DDA) + (row >> 3) * char_bytes + (row & 7) * 2;
    for (unsigned j = 0; j < bpp; j++) {
        uint8_t plane = 0;
        for (unsigned p = 0; p < 8; p++) plane |= (uint8_t)(((pixels[p] >> j) & 1) << (7 - p));
        s->iram[(base + (j >> 1) * 16 + (j & 1)) & 0x7FF] = plane;
    }
    s->reg[SA1_R_BRF_ROW] = (uint8_t)((row + 1) & 15);
}

// ---- bitmap view of BW-RAM -------------------------------------------------

// Pixel offset in the bitmap view: 4 bits per pixel (two per byte) or 2 bits
// (four per byte) as BBF says.
uint8_t bitmap_read(const Sa1State *s, uint32_t pixel, uint8_t open_bus) {
    if (!s->bwram || !s->bwram_size) return open_bus;
    if (s->reg[SA1_R_BBF]) {
        uint8_t byte = s->bwram[wrap(pixel >> 2, s->bwram_size)];
        return (byte >> ((pixel & 3) * 2)) & 3;
    }
    uint8_t byte = s->bwram[wrap(pixel >> 1, s->bwram_size)];
    return (byte >> ((pixel & 1) * 4)) & 15;
}

void bitmap_write(Sa1State *s, uint32_t pixel, uint8_t value) {
    if (!s->bwram || !s->bwram_size) return;
    bool two_bits = s->reg[SA1_R_BBF];
    uint32_t byte = two_bits ? pixel >> 2 : pixel >> 1;
    if (!bwram_write_allowed(s, byte)) return;
    uint32_t at = wrap(byte, s->bwram_size);
    unsigned shift = two_bits ? (pixel & 3) * 2 : (pixel & 1) * 4;
    uint8_t mask = (uint8_t)((two_bits ? 3 : 15) << shift);
    s->bwram[at] = (uint8_t)((s->bwram[at] & ~mask) | ((value << shift) & mask));
}

// ---- SA-1-side registers ---------------------------------------------------

uint8_t sa1_side_register_read(Sa1State *s, uint16_t address, uint8_t bus) {
    uint8_t *r = s->reg;
    switch (address) {
    case 0x2301: // CFR
        return (uint8_t)(r[SA1_R_IRQ_FROM_CPU] << 7 | r[SA1_R_TIMER_IRQ] << 6 | r[SA1_R_DMA_IRQ] << 5 |
                         r[SA1_R_NMI_FLAG] << 4 | (r[SA1_R_MSG_TO_SA1] & 15));
    case 0x2302: // HCR low: latches both counters
        put16(s, SA1_R_HCR, (uint16_t)(s->h_counter >> 2));
        put16(s, SA1_R_VCR, s->v_counter);
        return r[SA1_R_HCR];
    case 0x2303: return r[SA1_R_HCR + 1];
    case 0x2304: return r[SA1_R_VCR];
    case 0x2305: return r[SA1_R_VCR + 1];
    case 0x2306: case 0x2307: case 0x2308: case 0x2309: case 0x230A:
        return r[SA1_R_MR + (address - 0x2306)];
    case 0x230B: return (uint8_t)(r[SA1_R_OF] << 7);
    case 0x230C: return (uint8_t)bit_reader_peek(s);
    case 0x230D: { // VDP high; in auto-increment mode the read moves on
        uint8_t v = (uint8_t)(bit_reader_peek(s) >> 8);
        if (r[SA1_R_VBD] & 0x80) bit_reader_advance(s);
        return v;
    }
    case 0x230E: return kVersionCode;
    default: return bus;
    }
}

void sa1_side_register_write(Sa1State *s, uint16_t address, uint8_t v) {
    uint8_t *r = s->reg;
    switch (address) {
    case 0x2209: // SCNT
        r[SA1_R_MSG_TO_CPU] = v & 15;
        r[SA1_R_NVSW] = (v >> 4) & 1;
        r[SA1_R_IVSW] = (v >> 6) & 1;
        if (v & 0x80) r[SA1_R_IRQ_TO_CPU] = 1;
        return;
    case 0x220A: // CIE
        r[SA1_R_CIE_IRQ] = (v >> 7) & 1;
        r[SA1_R_CIE_TIMER] = (v >> 6) & 1;
        r[SA1_R_CIE_DMA] = (v >> 5) & 1;
        r[SA1_R_CIE_NMI] = (v >> 4) & 1;
        return;
    case 0x220B: // CIC
        if (v & 0x80) r[SA1_R_IRQ_FROM_CPU] = 0;
        if (v & 0x40) r[SA1_R_TIMER_IRQ] = 0;
        if (v & 0x20) r[SA1_R_DMA_IRQ] = 0;
        if (v & 0x10) r[SA1_R_NMI_FLAG] = r[SA1_R_NMI_TAKEN] = 0;
        return;
    case 0x220C: case 0x220D: set_byte(s, SA1_R_SNV, address & 1, v); return;
    case 0x220E: case 0x220F: set_byte(s, SA1_R_SIV, address & 1, v); return;
    case 0x2210: // TMC
        s->timer_byte = v;
        r[SA1_R_TIMER_LINEAR] = (v >> 7) & 1;
        r[SA1_R_TIMER_VEN] = (v >> 1) & 1;
        r[SA1_R_TIMER_HEN] = v & 1;
        return;
    case 0x2211: // CTR: restart the timer
        s->h_counter = 0;
        s->v_counter = 0;
        return;
    case 0x2212: r[SA1_R_HCNT] = v; return;
    case 0x2213: r[SA1_R_HCNT + 1] = v & 1; return;
    case 0x2214: r[SA1_R_VCNT] = v; return;
    case 0x2215: r[SA1_R_VCNT + 1] = v & 1; return;
    case 0x2225: r[SA1_R_BMAP] = v; return;
    case 0x2227: r[SA1_R_CBWE] = (v >> 7) & 1; return;
    case 0x222A: r[SA1_R_CIWP] = v; return;
    case 0x2230: // DCNT
        r[SA1_R_DMA_ENABLE] = (v >> 7) & 1;
        r[SA1_R_DMA_PRIORITY] = (v >> 6) & 1;
        r[SA1_R_CHAR_MODE] = (v >> 5) & 1;
        r[SA1_R_CHAR_TYPE1] = (v >> 4) & 1;
        r[SA1_R_DMA_TO_BWRAM] = (v >> 2) & 1;
        r[SA1_R_DMA_SOURCE] = v & 3;
        r[SA1_R_BRF_ROW] = 0;
        return;
    case 0x2238: r[SA1_R_DTC] = v; return;
    case 0x2239: r[SA1_R_DTC + 1] = v; return;
    case 0x223F: r[SA1_R_BBF] = (v >> 7) & 1; return;
    case 0x2250: // MCNT; choosing the cumulative sum starts it from 0
        r[SA1_R_MCNT] = v & 3;
        if (v & 2) {
            mr_put(s, 0);
            r[SA1_R_OF] = 0;
        }
        return;
    case 0x2251: case 0x2252: set_byte(s, SA1_R_MA, address - 0x2251, v); return;
    case 0x2253: r[SA1_R_MB] = v; return;
    case 0x2254:
        r[SA1_R_MB + 1] = v;
        arithmetic_run(s);
        return;
    case 0x2258: { // VBD; in fixed mode each write moves the reader on
        r[SA1_R_VBD] = v;
        r[SA1_R_VB_BITS] = (v & 15) ? (v & 15) : 16;
        if (!(v & 0x80)) bit_reader_advance(s);
        return;
    }
    case 0x2259: case 0x225A: r[SA1_R_VDA + (address - 0x2259)] = v; return;
    case 0x225B:
        r[SA1_R_VDA + 2] = v;
        put24(s, SA1_R_VPOS, get24(s, SA1_R_VDA));
        r[SA1_R_VBIT] = 0;
        return;
    default:
        break;
    }
    if (address >= 0x2231 && address <= 0x2237) {
        sa1_write_dma_register(s, address, v);
    } else if (address >= 0x2240 && address <= 0x224F) {
        r[SA1_R_BRF + (address - 0x2240)] = v;
        if ((address & 7) == 7 && r[SA1_R_DMA_ENABLE] && r[SA1_R_CHAR_MODE] && !r[SA1_R_CHAR_TYPE1])
            brf_convert_row(s, (address >> 3) & 1);
    }
}

inline bool sa1_iram_writable(const Sa1State *s, uint16_t address) {
    return (s->reg[SA1_R_CIWP] >> ((address >> 8) & 7)) & 1;
}

// I-RAM as the SA-1 sees it: $0000-$07FF and $3000-$37FF of the system banks.
inline bool iram_address(uint32_t address24) {
    const uint32_t window = address24 & 0x40F800;
    return window == 0 || window == 0x3000;
}

// The SA-1-side registers whose writes can change the interrupt requests
// towards the SA-1 or the timer's next match: CIE, CIC, the timer set and the
// DMA registers (a DMA sets its IRQ flag).
inline bool scheduler_register(uint16_t address) {
    return (address >= 0x220A && address <= 0x220B) || (address >= 0x2210 && address <= 0x2215) ||
           (address >= 0x2230 && address <= 0x2239);
}

// BW-RAM window of the SA-1 at $6000-$7FFF: a plain 8 KB block, or with BMAP
// bit 7 a block of the bitmap view.
inline bool bmap_bitmap(const Sa1State *s) { return s->reg[SA1_R_BMAP] & 0x80; }
inline uint32_t bmap_offset(const Sa1State *s, uint16_t address) {
    uint8_t bmap = s->reg[SA1_R_BMAP];
    return (uint32_t)(bmap & (bmap & 0x80 ? 0x7F : 0x1F)) << 13 | (address & 0x1FFF);
}

uint8_t core_read(void *ctx, uint32_t address) { return sa1_bus_read(static_cast<Sa1State *>(ctx), address); }
void core_write(void *ctx, uint32_t address, uint8_t value) {
    sa1_bus_write(static_cast<Sa1State *>(ctx), address, value);
}

// The SA-1's reads other than plain ROM: I-RAM and the arithmetic result
// first, as the common ones, then the full map.
__attribute__((noinline)) uint8_t core_read_other(Sa1State *s, uint32_t address) {
    if (iram_address(address)) return s->reg[SA1_R_SA1_BUS] = s->iram[address & 0x7FF];
    const uint32_t mr = (address & 0x40FFFF) - 0x2306;  // MR at $2306-$230A
    if (mr < 5) return s->reg[SA1_R_SA1_BUS] = s->reg[SA1_R_MR + mr];
    return sa1_bus_read(s, address);
}

// The SA-1's writes: I-RAM first, then the full map.
__attribute__((noinline)) void core_write_any(Sa1State *s, uint32_t address, uint8_t value) {
    if (iram_address(address)) {
        s->reg[SA1_R_SA1_BUS] = value;
        if (sa1_iram_writable(s, (uint16_t)address)) s->iram[address & 0x7FF] = value;
        return;
    }
    sa1_bus_write(s, address, value);
}

// The core's callbacks as the scheduler's step sees them: the same bus, with
// the plain-ROM fetches inlined into the step and one call for anything else.
struct Sa1Bus {
    static inline uint8_t read_byte(Cpu65816 *c, uint32_t address) {
        auto *s = static_cast<Sa1State *>(c->ctx);
        if (const uint8_t *page = sa1_side_rom_page(s, address)) return s->reg[SA1_R_SA1_BUS] = page[address & 0xFFF];
        return core_read_other(s, address);
    }
    static inline void write_byte(Cpu65816 *c, uint32_t address, uint8_t value) {
        core_write_any(static_cast<Sa1State *>(c->ctx), address, value);
    }
    static inline bool read_word(Cpu65816 *, uint32_t, uint32_t, uint16_t *) { return false; }
    static inline bool write_word(Cpu65816 *, uint32_t, uint32_t, uint16_t, bool) { return false; }
    // Both operand bytes from one ROM page: the second read's bus value stays.
    static inline bool fetch_word(Cpu65816 *c, uint32_t address, uint16_t *value) {
        auto *s = static_cast<Sa1State *>(c->ctx);
        const uint8_t *page = sa1_side_rom_page(s, address);
        if (!page || (address & 0xFFF) == 0xFFF) return false;
        const uint8_t high = s->reg[SA1_R_SA1_BUS] = page[(address & 0xFFF) + 1];
        *value = static_cast<uint16_t>(page[address & 0xFFF] | high << 8);
        return true;
    }
};

// One step of the core on the SA-1 bus, inlined into the scheduler loop.
TALVEX_FORCE_INLINE inline int sa1_run_opcode(Cpu65816 *core) {
    return Cpu65816Step<Sa1Bus>::run_opcode(core);
}

inline uint32_t timer_line_clocks(const Sa1State *s) {
    return s->reg[SA1_R_TIMER_LINEAR] ? kLinearLineClocks : kLineClocks;
}

// Master clocks from the current H/V position to the next point where the
// timer sets its flag (1 up to a whole period), or 0 when none can come: no
// match enabled, the flag already set, or a match value off the count.
uint64_t timer_distance(const Sa1State *s) {
    const bool hen = s->reg[SA1_R_TIMER_HEN], ven = s->reg[SA1_R_TIMER_VEN];
    if (!(hen || ven) || s->reg[SA1_R_TIMER_IRQ]) return 0;
    const bool linear = s->reg[SA1_R_TIMER_LINEAR];
    const uint32_t line = linear ? kLinearLineClocks : kLineClocks;
    const uint32_t lines = linear ? kLinearLines : kLines;
    const uint64_t h = s->h_counter, v = s->v_counter;
    const uint32_t hmatch = hen ? (uint32_t)get16(s, SA1_R_HCNT) * 4 : 0;
    const uint32_t vmatch = get16(s, SA1_R_VCNT);
    if (hmatch >= line || (ven && vmatch >= lines)) return 0;
    uint64_t distance;
    if (!ven) {
        distance = (hmatch + line - h) % line;
        if (distance == 0) distance = line;
    } else {
        uint64_t period = (uint64_t)line * lines;
        uint64_t here = v * line + h, there = (uint64_t)vmatch * line + hmatch;
        distance = (there + period - here) % period;
        if (distance == 0) distance = period;
    }
    return distance;
}

// Moves the H/V position n master clocks on; line is timer_line_clocks.
inline void timer_move(Sa1State *s, uint64_t n, uint32_t line) {
    uint64_t h = s->h_counter + n;
    if (h >= line) {
        const uint32_t lines = s->reg[SA1_R_TIMER_LINEAR] ? kLinearLines : kLines;
        s->v_counter = (uint16_t)((s->v_counter + h / line) % lines);
        h %= line;
    }
    s->h_counter = (uint32_t)h;
}

// Arithmetic advance of the H/V position with the match test over the
// clocks passed, the same result as counting one clock at a time.
void timer_step(Sa1State *s, uint64_t n) {
    const uint64_t distance = timer_distance(s);
    if (distance && distance <= n) s->reg[SA1_R_TIMER_IRQ] = 1;
    timer_move(s, n, timer_line_clocks(s));
}

// The interrupt requests the flags raise towards the SA-1 core.
inline bool nmi_requested(const uint8_t *r) {
    return r[SA1_R_CIE_NMI] && r[SA1_R_NMI_FLAG] && !r[SA1_R_NMI_TAKEN];
}
inline bool irq_requested(const uint8_t *r) {
    return (r[SA1_R_CIE_TIMER] && r[SA1_R_TIMER_IRQ]) || (r[SA1_R_CIE_DMA] && r[SA1_R_DMA_IRQ]) ||
           (r[SA1_R_CIE_IRQ] && r[SA1_R_IRQ_FROM_CPU]);
}

// Whole idle iterations of 2 master clocks up to t; returns the clocks passed.
uint64_t advance_idle(Sa1State *s, uint64_t t) {
    uint64_t n = (t - s->clock + 1) & ~uint64_t{1};
    s->clock += n;
    timer_step(s, n);
    return n;
}

} // namespace

// ---- lifetime --------------------------------------------------------------

Sa1State *sa1_create(const uint8_t *rom, uint32_t rom_size, uint8_t *bwram, uint32_t bwram_size) {
    auto *s = static_cast<Sa1State *>(std::calloc(1, sizeof(Sa1State)));
    auto *core = static_cast<Cpu65816 *>(std::calloc(1, sizeof(Cpu65816)));
    if (!s || !core) {
        std::free(s);
        std::free(core);
        return nullptr;
    }
    s->rom = rom;
    s->rom_size = rom ? rom_size : 0;
    s->bwram = bwram;
    s->bwram_size = bwram ? bwram_size : 0;
    s->core = core;
    core->ctx = s;
    core->read_byte = core_read;
    core->write_byte = core_write;
    sa1_reset(s);
    return s;
}

void sa1_destroy(Sa1State *s) {
    if (!s) return;
    std::free(s->core);
    std::free(s);
}

void sa1_reset(Sa1State *s) {
    if (!s) return;
    std::memset(s->reg, 0, sizeof s->reg);
    std::memset(s->iram, 0, sizeof s->iram);
    s->reg[SA1_R_RESET_HELD] = 1;
    for (int i = 0; i < 4; i++) s->reg[SA1_R_MAP_BANK + i] = (uint8_t)i;
    s->reg[SA1_R_BWPA] = 15;
    s->reg[SA1_R_VB_BITS] = 16;
    s->clock = s->insn_count = 0;
    s->h_counter = 0;
    s->v_counter = 0;
    s->timer_byte = 0;
    s->conversion_active = 0;
    s->cycle_carry = 0;
    s->last_cpu_address = 0;
    s->open_bus = 0xFF;
    s->interrupt_source = 0;
    build_rom_pages(s);
    if (s->core) {
        cpu_reset(s->core);
        s->core->brk_log = 0;
    }
}

void sa1_serialize(Sa1State *s, StateStream *stream) {
    if (!s || !stream || !s->core) return;
    cpu_save_load(s->core, stream);
    state_transfer(stream, s->reg, sizeof s->reg);
    state_transfer(stream, s->iram, sizeof s->iram);
    state_u64(stream, &s->clock);
    state_u64(stream, &s->insn_count);
    state_u32(stream, &s->h_counter);
    state_u16(stream, &s->v_counter);
    state_u8(stream, &s->timer_byte);
    state_u8(stream, &s->conversion_active);
    state_u8(stream, &s->open_bus);
    state_u8(stream, &s->interrupt_source);
    state_u32(stream, &s->cycle_carry);
    state_u32(stream, &s->last_cpu_address);
    if (stream->saving) return;
    // A damaged image must not leave values the code indexes or shifts by
    // out of range.
    uint8_t *r = s->reg;
    for (int i = 0; i < 4; i++) r[SA1_R_MAP_BANK + i] &= 7;
    if (r[SA1_R_BWPA] > 15) r[SA1_R_BWPA] = 15;
    if (r[SA1_R_CDMA_WIDTH] > 5) r[SA1_R_CDMA_WIDTH] = 5;
    if (r[SA1_R_CDMA_DEPTH] > 2) r[SA1_R_CDMA_DEPTH] = 2;
    if (r[SA1_R_VB_BITS] < 1 || r[SA1_R_VB_BITS] > 16) r[SA1_R_VB_BITS] = 16;
    r[SA1_R_VBIT] &= 7;
    r[SA1_R_BRF_ROW] &= 15;
    if (s->h_counter >= kLinearLineClocks) s->h_counter = 0;
    if (s->v_counter >= kLinearLines) s->v_counter = 0;
    if (!r[SA1_R_TIMER_LINEAR]) {
        if (s->h_counter >= kLineClocks) s->h_counter = 0;
        if (s->v_counter >= kLines) s->v_counter = 0;
    }
    build_rom_pages(s);
}

void sa1_set_pc_hook(Sa1State *s, Sa1PcHookFn fn, void *context, const uint32_t *pcs, uint32_t count) {
    if (!s) return;
    if (!pcs || count > SA1_PC_LIST_MAX) count = pcs ? SA1_PC_LIST_MAX : 0;
    s->pc_hook = fn;
    s->pc_hook_context = context;
    for (uint32_t i = 0; i < count; i++) s->pc_list[i] = pcs[i];
    s->pc_list_count = count;
}

// ---- S-CPU side ------------------------------------------------------------

bool sa1_irq_pending(const Sa1State *s) {
    if (!s) return false;
    const uint8_t *r = s->reg;
    return (r[SA1_R_SIE_IRQ] && r[SA1_R_IRQ_TO_CPU]) || (r[SA1_R_SIE_CHAR] && r[SA1_R_CHAR_IRQ]);
}

uint8_t sa1_rom_read(Sa1State *s, uint8_t bank, uint16_t address) {
    if (!s) return 0xFF;
    if (vector_overridden(s, bank, address))
        return s->reg[(address & 4 ? SA1_R_SIV : SA1_R_SNV) + (address & 1)];
    if (const uint8_t *page = s->rom_pages[(uint32_t)bank << 4 | address >> 12]) return page[address & 0xFFF];
    int32_t offset = rom_offset(s, bank, address);
    return offset < 0 ? s->open_bus : s->rom[offset];
}

const uint8_t *sa1_rom_pointer(Sa1State *s, uint8_t bank, uint16_t address) {
    if (!s || vector_overridden(s, bank, address)) return nullptr;
    if (const uint8_t *page = s->rom_pages[(uint32_t)bank << 4 | address >> 12]) return page + (address & 0xFFF);
    int32_t offset = rom_offset(s, bank, address);
    return offset < 0 ? nullptr : s->rom + offset;
}

const uint8_t *sa1_cpu_rom_page(const Sa1State *s, uint8_t bank, uint16_t address) {
    if (!s || s->open_bus != 0xFF) return nullptr;
    if ((bank & 0x7F) == 0 && address >= 0xF000) return nullptr;  // SNV and SIV live here
    return s->rom_pages[(uint32_t)bank << 4 | address >> 12];
}

uint8_t sa1_cpu_read(Sa1State *s, uint8_t bank, uint16_t address, uint8_t open_bus) {
    if (!s) return open_bus;
    s->open_bus = open_bus;
    if (system_bank(bank)) {
        if (address >= 0x2200 && address < 0x2400) return address == 0x2300 ? status_byte(s) : open_bus;
        if (in_iram_window(address)) return s->iram[address & 0x7FF];
        if (in_bwram_window(address)) {
            uint32_t offset = (uint32_t)s->reg[SA1_R_BMAPS] << 13 | (address & 0x1FFF);
            return s->conversion_active ? sa1_char_conversion_read(s, offset) : bwram_get(s, offset, open_bus);
        }
        if (address >= 0x8000) return sa1_rom_read(s, bank, address);
        return open_bus;
    }
    if (bank >= 0xC0) return sa1_rom_read(s, bank, address);
    if (bank < 0x50) {
        uint32_t offset = ((uint32_t)bank << 16 | address) & 0xFFFFF;
        return s->conversion_active ? sa1_char_conversion_read(s, offset) : bwram_get(s, offset, open_bus);
    }
    return open_bus;
}

void sa1_cpu_write(Sa1State *s, uint8_t bank, uint16_t address, uint8_t value) {
    if (!s) return;
    s->open_bus = value;
    if (system_bank(bank)) {
        if (address >= 0x2200 && address < 0x2400) {
            sa1_write_register(s, address, value);
        } else if (in_iram_window(address)) {
            if ((s->reg[SA1_R_SIWP] >> ((address >> 8) & 7)) & 1) s->iram[address & 0x7FF] = value;
        } else if (in_bwram_window(address)) {
            bwram_put_protected(s, (uint32_t)s->reg[SA1_R_BMAPS] << 13 | (address & 0x1FFF), value);
        }
        return;
    }
    if (bank >= 0x40 && bank < 0x50) bwram_put_protected(s, ((uint32_t)bank << 16 | address) & 0xFFFFF, value);
}

const uint8_t *sa1_cpu_pointer(Sa1State *s, uint8_t bank, uint16_t address) {
    if (!s) return nullptr;
    bool has_bwram = s->bwram && s->bwram_size && !s->conversion_active;
    if (system_bank(bank)) {
        if (in_iram_window(address)) return s->iram + (address & 0x7FF);
        if (in_bwram_window(address)) {
            if (!has_bwram) return nullptr;
            return s->bwram + wrap((uint32_t)s->reg[SA1_R_BMAPS] << 13 | (address & 0x1FFF), s->bwram_size);
        }
        return address >= 0x8000 ? sa1_rom_pointer(s, bank, address) : nullptr;
    }
    if (bank >= 0xC0) return sa1_rom_pointer(s, bank, address);
    if (bank < 0x50 && has_bwram) return s->bwram + wrap(((uint32_t)bank << 16 | address) & 0xFFFFF, s->bwram_size);
    return nullptr;
}

void sa1_write_register(Sa1State *s, uint16_t address, uint8_t v) {
    if (!s) return;
    uint8_t *r = s->reg;
    switch (address) {
    case 0x2200: // CCNT
        if (r[SA1_R_RESET_HELD] && !(v & 0x20) && s->core) {
            Cpu65816 *c = s->core;
            cpu_reset(c);
            c->pc = get16(s, SA1_R_CRV);
            c->pb = c->db = 0;
            c->waiting = c->stopped = 0;
            r[SA1_R_CIWP] = 0;
        }
        r[SA1_R_RESET_HELD] = (v >> 5) & 1;
        r[SA1_R_MSG_TO_SA1] = v & 15;
        r[SA1_R_NMI_REQUEST] = (v >> 4) & 1;
        r[SA1_R_WAIT] = (v >> 6) & 1;
        r[SA1_R_IRQ_REQUEST] = (v >> 7) & 1;
        if (v & 0x80) r[SA1_R_IRQ_FROM_CPU] = 1;
        if (v & 0x10) {
            r[SA1_R_NMI_FLAG] = 1;
            r[SA1_R_NMI_TAKEN] = 0;
        }
        return;
    case 0x2201: // SIE
        r[SA1_R_SIE_IRQ] = (v >> 7) & 1;
        r[SA1_R_SIE_CHAR] = (v >> 5) & 1;
        return;
    case 0x2202: // SIC
        if (v & 0x20) r[SA1_R_CHAR_IRQ] = 0;
        if (v & 0x80) r[SA1_R_IRQ_TO_CPU] = 0;
        return;
    case 0x2203: case 0x2204: set_byte(s, SA1_R_CRV, (address + 1) & 1, v); return;
    case 0x2205: case 0x2206: set_byte(s, SA1_R_CNV, (address + 1) & 1, v); return;
    case 0x2207: case 0x2208: set_byte(s, SA1_R_CIV, (address + 1) & 1, v); return;
    case 0x2220: case 0x2221: case 0x2222: case 0x2223:
        r[SA1_R_MAP_FLAG + (address - 0x2220)] = (v >> 7) & 1;
        r[SA1_R_MAP_BANK + (address - 0x2220)] = v & 7;
        build_rom_pages(s);
        return;
    case 0x2224: r[SA1_R_BMAPS] = v & 31; return;
    case 0x2226: r[SA1_R_SBWE] = (v >> 7) & 1; return;
    case 0x2228: r[SA1_R_BWPA] = v & 15; return;
    case 0x2229: r[SA1_R_SIWP] = v; return;
    default:
        if (address >= 0x2231 && address <= 0x2237) sa1_write_dma_register(s, address, v);
        return;
    }
}

void sa1_write_dma_register(Sa1State *s, uint16_t address, uint8_t v) {
    if (!s) return;
    uint8_t *r = s->reg;
    switch (address) {
    case 0x2231: { // CDMA
        uint8_t depth = v & 3, width = (v >> 2) & 7;
        r[SA1_R_CDMA_DEPTH] = depth > 2 ? 2 : depth;
        r[SA1_R_CDMA_WIDTH] = width > 5 ? 5 : width;
        r[SA1_R_CDMA_END] = (v >> 7) & 1;
        if (v & 0x80) s->conversion_active = 0;
        return;
    }
    case 0x2232: case 0x2233: case 0x2234: r[SA1_R_SDA + (address - 0x2232)] = v; return;
    case 0x2235: r[SA1_R_DDA] = v; return;
    case 0x2236:
        r[SA1_R_DDA + 1] = v;
        r[SA1_R_BRF_ROW] = 0;
        if (!r[SA1_R_DMA_ENABLE]) return;
        if (r[SA1_R_CHAR_MODE]) {
            if (r[SA1_R_CHAR_TYPE1]) {
                s->conversion_active = 1;
                r[SA1_R_CHAR_IRQ] = 1;
            }
        } else if (!r[SA1_R_DMA_TO_BWRAM]) {
            sa1_normal_dma(s);
        }
        return;
    case 0x2237:
        r[SA1_R_DDA + 2] = v;
        if (r[SA1_R_DMA_ENABLE] && !r[SA1_R_CHAR_MODE] && r[SA1_R_DMA_TO_BWRAM]) sa1_normal_dma(s);
        return;
    default:
        return;
    }
}

void sa1_normal_dma(Sa1State *s) {
    if (!s) return;
    uint8_t *r = s->reg;
    uint32_t count = get16(s, SA1_R_DTC);
    if (count == 0) count = 0x10000;
    uint8_t source = r[SA1_R_DMA_SOURCE];
    bool to_bwram = r[SA1_R_DMA_TO_BWRAM];
    s->cycle_carry += count * ((source != 0 || to_bwram) ? 2 : 1);
    uint32_t sda = get24(s, SA1_R_SDA), dda = get24(s, SA1_R_DDA);
    for (uint32_t i = 0; i < count; i++) {
        uint8_t byte;
        switch (source) {
        case 0: byte = sa1_rom_read(s, (uint8_t)(sda >> 16), (uint16_t)sda); break;
        case 1: byte = bwram_get(s, sda, s->open_bus); break;
        case 2: byte = s->iram[sda & 0x7FF]; break;
        default: byte = s->open_bus; break;
        }
        sda = (sda + 1) & 0xFFFFFF;
        if (to_bwram) bwram_put_protected(s, dda, byte);
        else s->iram[dda & 0x7FF] = byte;
        dda = (dda + 1) & 0xFFFFFF;
    }
    put24(s, SA1_R_SDA, sda);
    put24(s, SA1_R_DDA, dda);
    put16(s, SA1_R_DTC, 0);
    r[SA1_R_DMA_IRQ] = 1;
}

uint8_t sa1_char_conversion_read(Sa1State *s, uint32_t a) {
    if (!s) return 0xFF;
    const unsigned k = s->reg[SA1_R_CDMA_DEPTH] > 2 ? 2 : s->reg[SA1_R_CDMA_DEPTH];
    const unsigned w = s->reg[SA1_R_CDMA_WIDTH] > 5 ? 5 : s->reg[SA1_R_CDMA_WIDTH];
    const unsigned bpp = 8u >> k, char_bytes = 64u >> k;
    const uint32_t sda = get24(s, SA1_R_SDA), dda = get24(s, SA1_R_DDA);
    const uint32_t r = a & (char_bytes - 1);
    if (r == 0) {
        uint32_t e = a - sda;
        if (s->bwram_size) e = wrap(e, s->bwram_size);
        uint32_t n = e / char_bytes;
        uint32_t row = n >> w, column = n & ((1u << w) - 1);
        uint32_t line_bytes = (8u << w) >> k;
        uint32_t start = sda + row * 8 * line_bytes + column * bpp;
        for (unsigned i = 0; i < 8; i++, start += line_bytes) {
            uint64_t bits = 0;
            for (unsigned byte = 0; byte < bpp; byte++)
                bits |= (uint64_t)bwram_get(s, start + byte, s->open_bus) << (8 * byte);
            for (unsigned j = 0; j < bpp; j++) {
                uint8_t plane = 0;
                for (unsigned p = 0; p < 8; p++) plane |= (uint8_t)(((bits >> (p * bpp + j)) & 1) << (7 - p));
                s->iram[(dda + (j >> 1) * 16 + i * 2 + (j & 1)) & 0x7FF] = plane;
            }
        }
    }
    return s->open_bus = s->iram[(dda + r) & 0x7FF];
}

void sa1_timer_advance(Sa1State *s, uint64_t master_clocks) {
    if (s) timer_step(s, master_clocks);
}

// ---- SA-1 side bus ---------------------------------------------------------

uint8_t sa1_bus_read(Sa1State *s, uint32_t address24) {
    if (const uint8_t *page = sa1_side_rom_page(s, address24)) return s->reg[SA1_R_SA1_BUS] = page[address24 & 0xFFF];
    uint8_t bank = (uint8_t)(address24 >> 16);
    uint16_t address = (uint16_t)address24;
    uint8_t bus = s->reg[SA1_R_SA1_BUS];
    uint8_t v = bus;
    if (system_bank(bank)) {
        // Opcode and operand fetches from ROM are the common case: test it first.
        if (address >= 0x8000) {
            // The SA-1's reset, NMI and IRQ vectors come from CRV, CNV and CIV.
            if (bank == 0x00 && address >= 0xFFEA) {
                uint16_t pair = address & 0xFFFE;
                int reg = -1;
                if (pair == 0xFFFC) reg = SA1_R_CRV;
                else if ((pair == 0xFFEA || pair == 0xFFFA) && s->interrupt_source == 1) reg = SA1_R_CNV;
                else if ((pair == 0xFFEE || pair == 0xFFFE) && s->interrupt_source == 2) reg = SA1_R_CIV;
                if (reg >= 0) return s->reg[SA1_R_SA1_BUS] = s->reg[reg + (address & 1)];
            }
            const uint8_t *page = s->rom_pages[(uint32_t)bank << 4 | address >> 12];
            v = page ? page[address & 0xFFF] : sa1_side_rom_read(s, bank, address, bus);
        } else if (address < 0x0800) {
            v = s->iram[address];
        } else if (address >= 0x2300 && address < 0x2400) {
            v = sa1_side_register_read(s, address, bus);
        } else if (in_iram_window(address)) {
            v = s->iram[address & 0x7FF];
        } else if (in_bwram_window(address)) {
            v = bmap_bitmap(s) ? bitmap_read(s, bmap_offset(s, address), bus) : bwram_get(s, bmap_offset(s, address), bus);
        }
    } else if (bank >= 0xC0) {
        const uint8_t *page = s->rom_pages[(uint32_t)bank << 4 | address >> 12];
        v = page ? page[address & 0xFFF] : sa1_side_rom_read(s, bank, address, bus);
    } else if (bank < 0x60) {
        // The SA-1 decodes BW-RAM in banks $40-$5F (bank bit 4 is not
        // looked at); the S-CPU sees it only in $40-$4F.
        v = bwram_get(s, (address24 & 0xFFFFF), bus);
    } else if (bank >= 0x60 && bank < 0x70) {
        v = bitmap_read(s, address24 & 0xFFFFF, bus);
    }
    return s->reg[SA1_R_SA1_BUS] = v;
}

void sa1_bus_write(Sa1State *s, uint32_t address24, uint8_t value) {
    uint8_t bank = (uint8_t)(address24 >> 16);
    uint16_t address = (uint16_t)address24;
    s->reg[SA1_R_SA1_BUS] = value;
    if (system_bank(bank)) {
        if (address < 0x0800) {
            if (sa1_iram_writable(s, address)) s->iram[address] = value;
        } else if (address >= 0x2200 && address < 0x2300) {
            sa1_side_register_write(s, address, value);
            if (scheduler_register(address)) s->registers_written = 1;
        } else if (in_iram_window(address)) {
            if (sa1_iram_writable(s, address)) s->iram[address & 0x7FF] = value;
        } else if (in_bwram_window(address)) {
            if (bmap_bitmap(s)) bitmap_write(s, bmap_offset(s, address), value);
            else bwram_put_protected(s, bmap_offset(s, address), value);
        }
    } else if (bank >= 0x40 && bank < 0x60) {
        bwram_put_protected(s, address24 & 0xFFFFF, value);
    } else if (bank >= 0x60 && bank < 0x70) {
        bitmap_write(s, address24 & 0xFFFFF, value);
    }
}

// ---- scheduler -------------------------------------------------------------

void sa1_run_to_clock(Sa1State *s, uint64_t t) {
    if (!s || !s->core || s->clock >= t) return;
    Cpu65816 *c = s->core;
    uint8_t *r = s->reg;
    // Held in reset or told to wait: only the S-CPU changes either, and it
    // does not run during this call, so the idle iterations are counted at once.
    if (r[SA1_R_RESET_HELD] || r[SA1_R_WAIT]) {
        advance_idle(s, t);
        return;
    }
    const bool coverage = coverage_enabled();  // read once per run, not per step
    const bool hooked = s->pc_hook && s->pc_list_count;
    // The interrupt requests and the timer's next match change only when the
    // SA-1 writes one of its registers or the timer sets its flag (the S-CPU
    // does not run meanwhile), so they are worked out again only then. The
    // match is kept as the clock at which the flag is set.
    bool nmi_due = nmi_requested(r), irq_due = irq_requested(r);
    uint64_t distance = timer_distance(s);
    uint64_t timer_match = distance ? s->clock + distance : UINT64_MAX;
    uint32_t line = timer_line_clocks(s);
    while (s->clock < t) {
        if (c->stopped) {
            // A stopped core's steps cost one cycle each and change nothing
            // else, so they are counted at once as well.
            s->insn_count += advance_idle(s, t) / 2;
            return;
        }
        if (!nmi_due && !irq_due && !c->nmi_wanted && !hooked && !coverage) {
            // Nothing to raise, hook or sample: the steps up to t, the next
            // register write that matters or the timer's flag need only the
            // clock and the timer. The IRQ line stays low meanwhile.
            c->irq_wanted = 0;
            s->interrupt_source = 0;
            do {
                s->cycle_carry = 0;
                s->registers_written = 0;
                int cycles = sa1_run_opcode(c);
                if (cycles < 1) cycles = 1;
                const uint64_t clocks = ((uint64_t)cycles + s->cycle_carry) * 2;
                if (s->registers_written) {
                    distance = timer_distance(s);
                    timer_match = distance ? s->clock + distance : UINT64_MAX;
                    line = timer_line_clocks(s);
                }
                s->clock += clocks;
                timer_move(s, clocks, line);
                if (s->clock >= timer_match) {
                    r[SA1_R_TIMER_IRQ] = 1;
                    timer_match = UINT64_MAX;
                    s->registers_written = 1;
                }
                s->insn_count++;
            } while (s->clock < t && !s->registers_written && !c->stopped);
            if (s->registers_written) {
                nmi_due = nmi_requested(r);
                irq_due = irq_requested(r);
            }
            continue;
        }
        s->interrupt_source = 0;
        if (nmi_due) {
            // NMI is edge-triggered: one entry per request, however long the
            // flag stays set.
            c->nmi_wanted = 1;
            r[SA1_R_NMI_TAKEN] = 1;
            nmi_due = false;
            s->interrupt_source = 1;
        } else if (irq_due) {
            c->irq_wanted = 1;
            s->interrupt_source = 2;
        } else {
            c->irq_wanted = 0; // the IRQ line follows the flags
        }
        if (c->nmi_wanted) s->interrupt_source = 1;
        s->cycle_carry = 0;
        s->registers_written = 0;
        uint32_t pc = (uint32_t)c->pb << 16 | c->pc;
        if (hooked && !c->nmi_wanted && !(c->irq_wanted && !c->flag_i) && (!c->waiting || c->irq_wanted)) {
            for (uint64_t i = 0; i < s->pc_list_count && i < SA1_PC_LIST_MAX; i++) {
                if (s->pc_list[i] != pc) continue;
                Sa1PcHookEvent event = {pc, s->clock, s->iram, s->bwram, SA1_IRAM_BYTES, s->bwram_size, c->x};
                s->pc_hook(s->pc_hook_context, &event);
                s->registers_written = 1; // the title's code may have changed anything
                break;
            }
        }
        int cycles = sa1_run_opcode(c);
        if (cycles < 1) cycles = 1;
        if (coverage)
            coverage_sample_processor(1, pc, (uint8_t)(c->flag_x | c->flag_m << 1), c->flag_e, (uint32_t)cycles);
        uint64_t clocks = ((uint64_t)cycles + s->cycle_carry) * 2;
        if (s->registers_written) {
            // Measured from the position before this step's clocks, as the
            // timer compares them.
            distance = timer_distance(s);
            timer_match = distance ? s->clock + distance : UINT64_MAX;
            line = timer_line_clocks(s);
        }
        s->clock += clocks;
        timer_move(s, clocks, line);
        if (s->clock >= timer_match) {
            r[SA1_R_TIMER_IRQ] = 1;
            timer_match = UINT64_MAX;
            s->registers_written = 1;
        }
        if (s->registers_written) {
            nmi_due = nmi_requested(r);
            irq_due = irq_requested(r);
        }
        s->insn_count++;
        s->interrupt_source = 0;
    }
}
