// S-DD1: bank registers and ROM mapping, the DMA and S-CPU decompression
// channels, the decompressor (Golomb-code reader, eight run-length bit
// generators, 32-context probability estimation, bitplane context model)
// and the save-state section. Compressed data is outside input: the
// decompressor reads only through the memory controller and writes at most
// the length it is asked for.
#include "runtime/coproc/sdd1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Delivers S-DD1 data along two paths that share one decompressor. A transfer armed by
// sdd1_arm_channel is drained byte by byte through sdd1_dma_decompress, while sdd1_cpu_read serves
// reads that hit a channel's recorded address. Both need the channel's bit set in r4800 and r4801
// to start, decompress the whole block on the first byte, and clear the r4801 bit after the last.
// Inside the decompressor each output bit is pulled down a chain: context model, probability
// estimator, run-length generator, codeword reader, then a source byte mapped through the bank
// registers.
struct Evolution {
    // The code is both the generator's index and the order of its Golomb codewords, 0-7. The other
    // two fields are indexes back into kEvolution.
    uint8_t code, next_mps, next_lps;
};

// Probability states: the bit generator each uses and where a run that ends
// on the more or the less probable symbol leads.
constexpr Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

// Run counts of the escape codewords: for a byte whose highest one bit is
// bit k, the k bits below it reversed and inverted.
struct RunCountTable {
    uint8_t entry[256];
    constexpr RunCountTable() : entry() {
        // Entry 0 stays zero and is skipped, because the search below needs a one bit to stop at.
        for (int i = 1; i < 256; i++) {
            int k = 7;
            while (!(i >> k & 1)) k--;
            int reversed = 0;
            for (int b = 0; b < k; b++) reversed |= (i >> b & 1) << (k - 1 - b);
            // For i = 6 (binary 110) k is 2, the low bits 10 reverse to 01, and inverting them
            // within two bits gives 10, a run count of 2.
            entry[i] = static_cast<uint8_t>(~reversed & ((1 << k) - 1));
        }
    }
};
constexpr RunCountTable kRunCount;
static_assert(kRunCount.entry[1] == 0 && kRunCount.entry[4] == 3 && kRunCount.entry[8] == 7,
              "run-count table starts 0, 1, 0, 3, 1, 2, 0, 7");

// Process-wide diagnostics: the switches (read once) and each message's cap.
struct Sdd1Diagnostics {
    int debug = -1;   // TALVEX_SDD1_DEBUG, -1 until read
    int mmc_map = -1; // TALVEX_MMC_MAP, -1 until read
    // Each counter goes up only when its message is printed, so it stops at its cap and cannot
    // wrap.
    unsigned writes = 0, channel_writes = 0, cpu_reads = 0, cpu_decomps = 0, decomps = 0, mmc_reads = 0;
};
// Shared by every record in the process, so the message caps are spent jointly, not per chip
// instance.
Sdd1Diagnostics g_diag;

constexpr unsigned kWriteCap = 30, kChannelWriteCap = 30, kCpuReadCap = 20, kDecompCap = 10, kMmcReadCap = 50;

// The variable only has to exist: setting it to 0 still turns the messages on, unlike the mapping
// trace below, which a leading 0 turns off.
bool debug_on() {
    if (g_diag.debug < 0) g_diag.debug = std::getenv("TALVEX_SDD1_DEBUG") != nullptr;
    return g_diag.debug;
}

bool mmc_map_trace_on() {
    if (g_diag.mmc_map < 0) {
        const char *v = std::getenv("TALVEX_MMC_MAP");
        g_diag.mmc_map = v && v[0] != '0';
    }
    return g_diag.mmc_map;
}

// The three 4 KB windows the mapping trace watches.
bool in_mmc_trace_window(uint32_t address) {
    // The subtraction is unsigned, so an address below the base wraps to a huge value and one
    // comparison checks both ends of the window.
    for (uint32_t base : {0xC20000u, 0xC2D000u, 0xCA6000u})
        if (address - base < 0x1000) return true;
    return false;
}

void print_first16(const uint8_t *buffer, uint32_t size) {
    for (uint32_t i = 0; i < size && i < 16; i++) std::fprintf(stderr, "%02X ", buffer[i]);
    std::fputc('\n', stderr);
}

// Adapter that gives the decompressor its bytes. The context is the chip record, so compressed
// data is fetched through the bank registers as they stand at the moment of decompression.
uint8_t read_through_controller(void *context, uint32_t address) {
    return sdd1_bus_read(static_cast<const Sdd1State *>(context), address);
}

constexpr uint32_t kMaxTransferBytes = SDD1_MAX_TRANSFER_BYTES;

// A count of 0 stands for the largest transfer, not an empty one. Callers pass raw 16-bit counts
// through here before using them as a size, so a buffer is never requested with length 0.
inline uint32_t transfer_bytes(uint32_t count) { return count ? count : kMaxTransferBytes; }

// Clears only the pointer, which makes a second release harmless. The size and read position are
// left for the caller to set.
void release_dma_buffer(Sdd1DmaChannel *c) {
    std::free(c->buffer);
    c->buffer = nullptr;
}

// Also rewinds the size and position, so the next matching read starts a new decompression. The
// recorded address and length survive, since they come from register writes.
void release_cpu_buffer(Sdd1CpuRead *r) {
    std::free(r->buffer);
    r->buffer = nullptr;
    r->buffer_size = 0;
    r->read_position = 0;
}

// A zeroed buffer holding length decompressed bytes from address; null when
// memory is short.
uint8_t *decompress_new(Sdd1State *s, uint32_t address, uint32_t length, uint32_t *stopped_at) {
    auto *buffer = static_cast<uint8_t *>(std::calloc(1, length));
    if (!buffer) return nullptr;
    Sdd1Decompressor d;
    sdd1_decompress_init(&d, read_through_controller, s, address);
    sdd1_decompress(&d, buffer, length);
    // Reports the byte in which the next unread codeword starts, not a count of bytes consumed. It
    // is written only on success.
    if (stopped_at) *stopped_at = d.address;
    return buffer;
}

// ---- decompressor stages ----

inline uint8_t source_byte(const Sdd1Decompressor *d, uint32_t address) {
    // Addresses wrap at 24 bits, so the byte after $FFFFFF comes from $000000.
    return d->read(d->context, address & 0xFFFFFF);
}

// Golomb codeword of the given order, MSB first from the bit position: a 0
// stands alone; a 1 (escape) takes order more bits.
uint8_t sdd1_gcr_get_codeword(Sdd1Decompressor *d, unsigned order) {
    // The codeword is returned left-aligned in 8 bits. Any bits below its 1 + order significant
    // ones already belong to the next codeword, and the caller must shift them out.
    uint8_t byte0 = source_byte(d, d->address);
    unsigned w = (static_cast<unsigned>(byte0) << d->bit_position) & 0xFF;
    if (d->debug)
        std::fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
                     d->address, byte0, d->bit_position, order, w);
    d->bit_position++;
    if (w & 0x80) {
        uint8_t byte1 = source_byte(d, d->address + 1);
        // The position was just incremented, so 9 minus it equals 8 minus the starting position.
        // Starting at bit 3, the first byte supplies five bits and byte1 >> 5 fills the lower
        // three. Starting at bit 0 the shift is 8 and adds nothing.
        w |= byte1 >> (9 - d->bit_position);
        d->bit_position = static_cast<uint8_t>(d->bit_position + order);
        if (d->debug)
            std::fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n",
                         byte0, byte1, d->bit_position, order, w);
    } else if (d->debug) {
        std::fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", byte0,
                     d->bit_position, order, w);
    }
    // The position is at most 7 + 1 + 7 = 15 here, so stepping a single byte is enough.
    if (d->bit_position >= 8) {
        d->address = (d->address + 1) & 0xFFFFFF;
        d->bit_position &= 7;
    }
    return static_cast<uint8_t>(w);
}

// Bit generator g: runs of 0 (the more probable symbol), each escape run
// ending in a 1.
unsigned sdd1_bg_get_bit(Sdd1Decompressor *d, unsigned g, bool *end_of_run) {
    // Run state belongs to the generator, not to a context. Contexts whose states use the same
    // generator take turns consuming one run, so the order of calls decides who gets which bit.
    uint8_t &mps = d->mps_count[g];
    uint8_t &lps = d->lps_indicator[g];
    // A codeword is fetched only when both counters are exhausted, which delays source reads until
    // a bit is really needed.
    bool new_run = !mps && !lps;
    if (d->debug)
        std::fprintf(stderr, "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n",
                     g, mps, lps, new_run ? 1u : 0u);
    if (new_run) {
        uint8_t w = sdd1_gcr_get_codeword(d, g);
        if (w & 0x80) {
            lps = 1;
            // The shift is 7 - g and leaves the leading 1 plus g run bits, so the table sees its
            // highest one at bit g. With g = 2 and codeword $D6 (11010110), the index is 110 = 6
            // and the run is two 0s followed by a 1.
            mps = kRunCount.entry[w >> (g ^ 7)];
            if (d->debug)
                std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", g,
                             w, mps, static_cast<unsigned>(w >> (g ^ 7)));
        } else {
            // A lone 0 codeword means a full run of 2^g zeros with no closing 1. The largest, 128
            // for g = 7, still fits the byte.
            mps = static_cast<uint8_t>(1u << g);
            if (d->debug)
                std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", g, w, mps);
        }
        if (d->debug)
            std::fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", g, mps, lps);
    }
    unsigned bit;
    if (mps) {
        bit = 0;
        mps--;
    } else {
        // Reached when the zeros are used up but the closing 1 is still owed. Until it is
        // delivered the run does not count as ended, even with mps at 0.
        bit = 1;
        lps = 0;
    }
    *end_of_run = !mps && !lps;
    if (d->debug) {
        std::fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", g, mps, lps, bit);
        std::fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", g, mps, lps, bit,
                     *end_of_run ? 1u : 0u);
    }
    return bit;
}

// Probability estimation: the context's state picks the generator; a run's
// end moves the state (and may swap which symbol is more probable).
unsigned sdd1_pem_get_bit(Sdd1Decompressor *d, unsigned context) {
    // State and symbol are copied before the bit is fetched, because the returned bit must be
    // judged against the symbol in force before any swap below.
    uint8_t status = d->context_status[context];
    uint8_t mps = d->context_mps[context];
    const Evolution &e = kEvolution[status];
    bool end_of_run;
    unsigned bit = sdd1_bg_get_bit(d, e.code, &end_of_run);
    if (end_of_run) {
        if (bit) {
            // Only states 0 and 1 swap the symbol. From state 0 with symbol 0, a run ending in 1
            // returns 1, makes 1 the more probable symbol and moves to state 25.
            if (status <= 1) d->context_mps[context] = mps ^ 1;
            d->context_status[context] = e.next_lps;
        } else {
            d->context_status[context] = e.next_mps;
        }
    }
    if (d->debug)
        std::fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n",
                     context, status, e.code, mps, bit ^ mps, end_of_run ? 1u : 0u);
    // The generator says only whether the bit matched the more probable symbol; the XOR turns that
    // into the real value.
    return bit ^ mps;
}

// Context model: picks the bitplane, forms the context from its recent bits.
unsigned sdd1_cm_get_bit(Sdd1Decompressor *d) {
    // Types $00, $40 and $80 alternate between the two planes of a pair. $40 moves on to the next
    // of four pairs after 128 bits (16 output bytes) and $80 swaps between two pairs. The
    // remaining type walks all eight planes, one bit each.
    switch (d->bitplane_type) {
    case 0x00: d->bitplane ^= 1; break;
    case 0x40:
        d->bitplane ^= 1;
        if (!(d->bit_number & 0x7F)) d->bitplane = (d->bitplane + 2) & 7;
        break;
    case 0x80:
        d->bitplane ^= 1;
        if (!(d->bit_number & 0x7F)) d->bitplane ^= 2;
        break;
    default: d->bitplane = d->bit_number & 7; break;
    }
    uint16_t &history = d->previous_bits[d->bitplane];
    // Bit 0 of the history is this plane's previous bit and bit 7 the one eight back. With 8-pixel
    // rows, bits 6, 7 and 8 are the pixels above right, above and above left.
    unsigned h = history, bits;
    switch (d->context_type) {
    case 0x00: bits = ((h & 0x1C0) >> 5) | (h & 1); break;
    case 0x10: bits = ((h & 0x180) >> 5) | (h & 1); break;
    case 0x20: bits = ((h & 0xC0) >> 5) | (h & 1); break;
    default: bits = ((h & 0x180) >> 5) | (h & 3); break;
    }
    // Odd and even planes use separate halves of the 32 contexts. With type $00, history $181 and
    // an odd plane, the bits are ($180 >> 5) | 1 = 13 and the context is 16 + 13 = 29.
    unsigned context = (d->bitplane & 1u) << 4 | bits;
    unsigned bit = sdd1_pem_get_bit(d, context);
    // Must follow the estimator call, since the context has to be built from earlier bits only.
    // Older bits fall off the top of the 16, and just the lowest nine are looked at.
    history = static_cast<uint16_t>(h << 1 | bit);
    if (d->debug)
        std::fprintf(stderr, "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u "
                     "currContext=%u -> bit=%u\n",
                     d->bitplane_type, d->context_type, d->bit_number, d->bitplane, context, bit);
    d->bit_number++;
    return bit;
}

}  // namespace

// ---- record ----

Sdd1State *sdd1_create(const uint8_t *rom, uint32_t rom_size) {
    auto *s = static_cast<Sdd1State *>(std::calloc(1, sizeof(Sdd1State)));
    if (!s) return nullptr;
    s->rom = rom;
    // With no ROM the size is forced to 0, so the bounds checks reject every offset.
    s->rom_size = rom ? rom_size : 0;
    // Works on the fresh record because zeroed buffer pointers can be freed. It is needed here for
    // the bank registers, whose starting values are not zero.
    sdd1_reset(s);
    return s;
}

void sdd1_destroy(Sdd1State *s) {
    if (!s) return;
    sdd1_reset(s);  // releases the buffers
    std::free(s);
}

void sdd1_reset(Sdd1State *s) {
    if (!s) return;
    s->r4800 = s->r4801 = 0;
    // Maps the four 1 MB windows straight onto the first 4 MB of ROM.
    for (int i = 0; i < 4; i++) s->bank[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 8; i++) {
        // Buffers must be freed before the memset below wipes the pointers to them.
        release_dma_buffer(&s->dma[i]);
        release_cpu_buffer(&s->cpu_read[i]);
    }
    std::memset(s->dma, 0, sizeof s->dma);
    std::memset(s->cpu_read, 0, sizeof s->cpu_read);
}

void sdd1_serialize(Sdd1State *s, StateStream *stream) {
    if (!s || !stream) return;
    // The sequence of fields is the layout of the section, so reordering, adding or resizing one
    // makes existing states unreadable. Neither the decompressed bytes nor the CPU-read channels
    // are part of it.
    state_u8(stream, &s->r4800);
    state_u8(stream, &s->r4801);
    for (uint8_t &bank : s->bank) state_u8(stream, &bank);
    for (Sdd1DmaChannel &c : s->dma) {
        state_u8(stream, &c.armed);
        state_u32(stream, &c.source_address);
        state_u32(stream, &c.current_address);
        state_u32(stream, &c.remaining);
        state_u8(stream, &c.decompressed);
    }
    if (stream->saving) return;
    // A damaged image must not leave values out of the ranges the chip uses.
    // Buffers stay as they were: a channel marked decompressed without one
    // delivers 0 for its remaining bytes.
    for (uint8_t &bank : s->bank) bank &= 0x8F;
    for (Sdd1DmaChannel &c : s->dma) {
        c.armed = c.armed ? 1 : 0;
        c.decompressed = c.decompressed ? 1 : 0;
        c.source_address &= 0xFFFFFF;
        c.current_address &= 0xFFFFFF;
        if (c.remaining > SDD1_MAX_TRANSFER_BYTES) c.remaining = SDD1_MAX_TRANSFER_BYTES;
    }
}

// ---- registers ----

uint8_t sdd1_read_register(const Sdd1State *s, uint16_t address) {
    if (!s) return 0;
    switch (address & 0xF) {
    case 0: return s->r4800;
    case 1: return s->r4801;
    case 4:
    case 5:
    case 6:
    case 7: return s->bank[address & 3];
    default: return 0;
    }
}

void sdd1_write_register(Sdd1State *s, uint16_t address, uint8_t value) {
    if (!s) return;
    // Only the low four address bits select a register; the caller decides which addresses get
    // here.
    unsigned reg = address & 0xF;
    if ((reg == 0 || reg == 1) && debug_on() && g_diag.writes < kWriteCap) {
        g_diag.writes++;
        std::fprintf(stderr, "[SDD1_WRITE] $480%u=$%02X (raw=$%04X)\n", reg, value, address);
    }
    switch (reg) {
    case 0: s->r4800 = value; break;
    case 1:
        s->r4801 = value;
        for (int i = 0; i < 8; i++) {
            Sdd1CpuRead &r = s->cpu_read[i];
            // A channel needs its bit in both registers, and this is evaluated only on a write to
            // $4801. With $4800 = $03, writing $02 activates channel 1 and drops channel 0 if it
            // was active.
            if ((s->r4801 & s->r4800) >> i & 1) {
                r.active = 1;
            } else if (r.active) {
                // Discards whatever was left unread, so enabling the channel again starts its data
                // from the beginning.
                release_cpu_buffer(&r);
                r.active = 0;
            }
        }
        break;
    case 4:
    case 5:
    case 6:
    // Keeps the fold flag in bit 7 and the 1 MB bank number in bits 0-3; the load path of
    // sdd1_serialize applies the same mask.
    case 7: s->bank[reg & 3] = value & 0x8F; break;
    default: break;  // not registers; bit 3 set ignores the write
    }
}

// ---- memory controller ----

int32_t sdd1_rom_offset(const Sdd1State *s, uint8_t bank, uint16_t address) {
    // Covers only the upper half of banks $00-$3F and $80-$BF. The result -1 means that no ROM
    // byte lies there.
    if (!s || !s->rom || !s->rom_size || address < 0x8000 || (bank & 0x40)) return -1;
    uint32_t number = bank & 0x7F;
    // The fold bits make banks $20-$3F ($4805) and $A0-$BF ($4807) repeat
    // the first 1 MB.
    if (bank >= 0x20 && bank <= 0x3F && (s->bank[1] & 0x80)) number = bank & 0x1F;
    if (bank >= 0xA0 && bank <= 0xBF && (s->bank[3] & 0x80)) number = bank & 0x1F;
    // Each bank contributes 32 KB. Bank $21 at $8010 gives $21 * $8000 + $10 = $108010, or $008010
    // when the $4805 fold bit is set.
    uint32_t offset = number * 0x8000 + (address & 0x7FFF);
    return offset < s->rom_size ? static_cast<int32_t>(offset) : -1;
}

uint32_t sdd1_mmc_map(const Sdd1State *s, uint32_t address) {
    if (!s) return 0;
    // Address bits 20-21 pick the bank register and bits above them are ignored. With bank[1] = 5,
    // address $D23456 falls in block 1 and maps to $523456. The fold flag plays no part here.
    uint32_t block = (address >> 20) & 3;
    return static_cast<uint32_t>(s->bank[block] & 0xF) << 20 | (address & 0xFFFFF);
}

int32_t sdd1_mmc_map_logged(const Sdd1State *s, uint32_t address) {
    if (!s || !s->rom) return -1;
    uint32_t offset = sdd1_mmc_map(s, address);
    // Traced before the bounds check, so lookups that land past the end of the ROM show up as
    // well.
    if (mmc_map_trace_on() && in_mmc_trace_window(address & 0xFFFFFF))
        std::fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", address & 0xFFFFFF,
                     offset, s->bank[0], s->bank[1], s->bank[2], s->bank[3]);
    return offset < s->rom_size ? static_cast<int32_t>(offset) : -1;
}

uint8_t sdd1_bus_read(const Sdd1State *s, uint32_t address) {
    if (!s || !s->rom) return 0;
    uint32_t offset = sdd1_mmc_map(s, address);
    // An offset past the end of the ROM reads as 0, which keeps damaged or runaway compressed data
    // inside the image.
    uint8_t byte = offset < s->rom_size ? s->rom[offset] : 0;
    if (debug_on() && g_diag.mmc_reads < kMmcReadCap) {
        g_diag.mmc_reads++;
        std::fprintf(stderr,
                     "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X "
                     "r4806=%02X r4807=%02X)\n",
                     address & 0xFFFFFF, offset, s->rom_size, offset < s->rom_size ? byte : 0xFF, s->bank[0],
                     s->bank[1], s->bank[2], s->bank[3]);
    }
    return byte;
}

// ---- channels ----

void sdd1_channel_write(Sdd1State *s, uint16_t address, uint8_t value) {
    if (!s) return;
    // Address bits 4-6 are the channel, so $4325 is register 5 of channel 2.
    int channel = (address >> 4) & 7;
    unsigned reg = address & 0xF;
    Sdd1CpuRead &r = s->cpu_read[channel];
    switch (reg) {
    // Registers 2-4 build the 24-bit address and 5-6 the length, one byte at a time, whether or
    // not the channel is enabled. An existing buffer is not dropped; the new length counts when
    // the next one is made.
    case 2: r.address = (r.address & 0xFFFF00) | value; break;
    case 3: r.address = (r.address & 0xFF00FF) | static_cast<uint32_t>(value) << 8; break;
    case 4: r.address = (r.address & 0x00FFFF) | static_cast<uint32_t>(value) << 16; break;
    case 5: r.length = static_cast<uint16_t>((r.length & 0xFF00) | value); break;
    case 6: r.length = static_cast<uint16_t>((r.length & 0x00FF) | value << 8); break;
    default: return;
    }
    if (debug_on() && g_diag.channel_writes < kChannelWriteCap) {
        g_diag.channel_writes++;
        std::fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", channel, address, value);
    }
}

void sdd1_arm_channel(Sdd1State *s, int channel, uint32_t source, uint16_t count) {
    if (!s || channel < 0 || channel > 7 || !s->rom) return;
    // Without both enable bits nothing is armed, and the channel's earlier state is left
    // untouched.
    if (!((s->r4800 & s->r4801) >> channel & 1)) return;
    Sdd1DmaChannel &c = s->dma[channel];
    // A buffer from the previous transfer can still be held here, since finishing a transfer does
    // not free it.
    release_dma_buffer(&c);
    c.buffer_size = c.read_position = 0;
    c.armed = 1;
    c.source_address = c.current_address = source & 0xFFFFFF;
    c.remaining = transfer_bytes(count);
    c.decompressed = 0;
}

bool sdd1_channel_armed(const Sdd1State *s, int channel) {
    // The range test comes before the array access, so an out-of-range channel number simply
    // yields false.
    return s && channel >= 0 && channel <= 7 && s->dma[channel].armed && s->dma[channel].remaining > 0;
}

uint8_t sdd1_dma_decompress(Sdd1State *s, int channel) {
    if (!sdd1_channel_armed(s, channel)) return 0;
    Sdd1DmaChannel &c = s->dma[channel];
    uint8_t bit = static_cast<uint8_t>(1u << channel);
    // The first byte triggers decompression of the entire transfer; later calls only step through
    // the buffer. Bank register changes in between therefore do not affect bytes still to come.
    if (!c.decompressed) {
        uint32_t length = c.remaining < kMaxTransferBytes ? c.remaining : kMaxTransferBytes;
        uint32_t stopped_at = c.current_address;
        uint8_t *buffer = decompress_new(s, c.current_address, length, &stopped_at);
        if (!buffer) {
            // Out of memory ends the transfer at once: the channel is disarmed and disabled, so
            // sdd1_channel_armed turns false for later calls.
            c.armed = 0;
            s->r4801 &= static_cast<uint8_t>(~bit);
            return 0;
        }
        release_dma_buffer(&c);
        // Moves past the compressed data, while source_address keeps the start of the transfer.
        c.current_address = stopped_at;
        c.buffer = buffer;
        c.buffer_size = length;
        c.read_position = 0;
        c.decompressed = 1;
        if (debug_on() && g_diag.decomps < kDecompCap) {
            g_diag.decomps++;
            std::fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel,
                         c.source_address, length, c.decompressed);
            print_first16(buffer, length);
        }
    }
    uint8_t value = 0;
    if (c.buffer && c.read_position < c.buffer_size) value = c.buffer[c.read_position];
    c.read_position++;
    // Counts down even when there was no buffered byte to give, so the transfer still ends after
    // the requested count. With 3 remaining, the third call returns its byte and then disarms the
    // channel and clears its $4801 bit.
    if (--c.remaining == 0) {
        c.armed = 0;
        s->r4801 &= static_cast<uint8_t>(~bit);
    }
    return value;
}

bool sdd1_cpu_read(Sdd1State *s, uint32_t address, uint8_t *out) {
    if (!s || !out) return false;
    address &= 0xFFFFFF;
    uint8_t enabled = s->r4800 & s->r4801;
    if (debug_on() && g_diag.cpu_reads < kCpuReadCap) {
        g_diag.cpu_reads++;
        std::fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", address, enabled,
                     s->r4800, s->r4801);
    }
    // False tells the caller that no decompressed byte was supplied and *out was not written.
    if (!enabled) return false;
    for (int i = 0; i < 8; i++) {
        Sdd1CpuRead &r = s->cpu_read[i];
        // The address must match exactly and does not advance: repeated reads of one address step
        // through the output. If several enabled channels hold the same address, the lowest one
        // answers.
        if (!(enabled >> i & 1) || r.address != address) continue;
        if (!r.buffer) {
            uint32_t length = transfer_bytes(r.length);
            r.buffer = decompress_new(s, address, length, nullptr);
            if (!r.buffer) return false;
            r.buffer_size = length;
            r.read_position = 0;
            if (debug_on() && g_diag.cpu_decomps < kDecompCap) {
                g_diag.cpu_decomps++;
                std::fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", i, address, length);
                print_first16(r.buffer, length);
            }
        }
        *out = r.buffer[r.read_position++];
        // The last byte has already been copied out, so the buffer can go. Clearing the $4801 bit
        // makes the next read of this address fall through instead of starting the stream again.
        if (r.read_position >= r.buffer_size) {
            release_cpu_buffer(&r);
            s->r4801 &= static_cast<uint8_t>(~(1u << i));
            r.active = 0;
        }
        return true;
    }
    return false;
}

// ---- decompressor ----

void sdd1_decompress_init(Sdd1Decompressor *d, Sdd1ByteSource read, void *context, uint32_t address) {
    // Zeroing also sets the decoder's starting point: all contexts in state 0 with symbol 0, empty
    // histories and no run in progress.
    std::memset(d, 0, sizeof *d);
    d->read = read;
    d->context = context;
    d->address = address & 0xFFFFFF;
    d->bit_position = 4;  // the header takes the first four bits
    d->debug = debug_on();
    if (!read) return;
    // The address is not advanced, because the low half of this byte already holds the first
    // codeword bits.
    uint8_t header = source_byte(d, d->address);
    d->bitplane_type = header & 0xC0;
    d->context_type = header & 0x30;
    // The context model moves the bitplane before each bit; these starts
    // make the first bit land on bitplane 0.
    static constexpr uint8_t kFirstBitplane[4] = {1, 7, 3, 0};
    // For type $40 the start is 7: the first step toggles it to 6, then adds 2 and wraps to 0.
    d->bitplane = kFirstBitplane[header >> 6];
}

void sdd1_decompress(Sdd1Decompressor *d, uint8_t *out, uint32_t length) {
    if (!d || !out) return;
    if (!d->read) {
        std::memset(out, 0, transfer_bytes(length));
        return;
    }
    length = transfer_bytes(length);
    // The loops below run on the local length, not on this copy narrowed to 16 bits.
    d->output_length = static_cast<uint16_t>(length);
    if (d->bitplane_type == 0xC0) {
        // One byte per 8 bits, bit 0 first.
        for (uint32_t i = 0; i < length; i++) {
            unsigned byte = 0;
            for (unsigned bit = 0; bit < 8; bit++) byte |= sdd1_cm_get_bit(d) << bit;
            out[i] = static_cast<uint8_t>(byte);
        }
        return;
    }
    // Bytes come in pairs, their bits interleaved from bit 7 down; an odd
    // length still decodes the whole last pair but keeps only its first byte.
    for (uint32_t i = 0; i < length; i += 2) {
        unsigned first = 0, second = 0;
        for (unsigned mask = 0x80; mask; mask >>= 1) {
            // The context model flips between the planes of a pair on each call, so these two
            // calls must stay in this order: the even plane feeds the first byte and the odd plane
            // the second.
            if (sdd1_cm_get_bit(d)) first |= mask;
            if (sdd1_cm_get_bit(d)) second |= mask;
        }
        out[i] = static_cast<uint8_t>(first);
        if (i + 1 < length) out[i + 1] = static_cast<uint8_t>(second);
    }
}

// Puts the switches back to unread, so the environment is consulted again, and restarts the
// message caps.
void sdd1_diagnostics_reset(void) { g_diag = Sdd1Diagnostics{}; }
