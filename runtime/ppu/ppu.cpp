/* PPU register file and ports: every $2100-$213F read and write with its
 * latches and address steps, reset, the PPU0 save chunk and the snapshot
 * trailer part. Logging writes for the scanline replay and the trace ring is
 * ppu_capture's; drawing is the renderer's. */
#include "runtime/ppu/ppu.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/state_stream.h"
#include "runtime/core/snes.h"
#include "runtime/ppu/ppu_capture.h"
#include "runtime/ppu/widetile.h"

/* The save chunk and the replay copy the register block and the memories as
 * raw bytes, so their layout is pinned here. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the PPU0 chunk is stored as the host lays it out");
static_assert(offsetof(PpuRegs, bgmode) == 4 && offsetof(PpuRegs, bgsc) == 6, "PPU0 register block");
static_assert(offsetof(PpuRegs, char_base) == 10 && offsetof(PpuRegs, m7sel) == 12, "PPU0 register block");
static_assert(offsetof(PpuRegs, setini) == 13 && offsetof(PpuRegs, hofs) == 14, "PPU0 register block");
static_assert(offsetof(PpuRegs, vofs) == 22 && offsetof(PpuRegs, m7) == 30, "PPU0 register block");
static_assert(offsetof(PpuRegs, m7x) == 38 && offsetof(PpuRegs, m7y) == 40, "PPU0 register block");
static_assert(offsetof(PpuRegs, m7hofs) == 42 && offsetof(PpuRegs, m7vofs) == 44, "PPU0 register block");
static_assert(offsetof(PpuRegs, fixed_colour) == 46 && offsetof(PpuRegs, wsel) == 48, "PPU0 register block");
static_assert(offsetof(PpuRegs, reserved) == 51 && offsetof(PpuRegs, wh) == 52, "PPU0 register block");
static_assert(offsetof(PpuRegs, wlog) == 56 && offsetof(PpuRegs, tm) == 58, "PPU0 register block");
static_assert(offsetof(PpuRegs, tsw) == 61 && offsetof(PpuRegs, cgadsub) == 62, "PPU0 register block");
static_assert(offsetof(PpuRegs, cgwsel) == 63, "PPU0 register block");
// ppu_serialize moves these memories with a single transfer that starts at cgram and runs on into
// its neighbours, so a field or padding slipped between them would shift everything behind it in
// the chunk.
static_assert(offsetof(Ppu, oam) == offsetof(Ppu, cgram) + 512, "CGRAM, OAM and VRAM are one block");
static_assert(offsetof(Ppu, oam_high) == offsetof(Ppu, oam) + 512, "CGRAM, OAM and VRAM are one block");
static_assert(offsetof(Ppu, vram) == offsetof(Ppu, oam_high) + 32, "CGRAM, OAM and VRAM are one block");
// 66592 is 512 + 512 + 32 + 65536, the same sum as kMemoryBytes. The comparison is >= because the
// compiler may pad the end of the record.
static_assert(sizeof(Ppu) - offsetof(Ppu, cgram) >= 66592, "memories last");
static_assert(offsetof(PpuTrailerState, tracking_line) == 4 && offsetof(PpuTrailerState, sprite_prev_x) == 6,
              "PpuTrailerState layout");
static_assert(offsetof(PpuTrailerState, sprite_prev_key) == 264 && offsetof(PpuTrailerState, sprite_seen) == 776,
              "PpuTrailerState layout");
static_assert(offsetof(PpuTrailerState, sprite_move_count) == 792, "PpuTrailerState layout");
// The pointer at offset 24 has to be 8 bytes wide to reach 32, so this holds on 64-bit targets and
// stops a 32-bit build.
static_assert(sizeof(PpuHicolorSprite) == 32 && offsetof(PpuHicolorSprite, order) == 16 &&
                  offsetof(PpuHicolorSprite, depth) == 20 && offsetof(PpuHicolorSprite, pixels) == 24,
              "high-colour sprite records are 32 bytes");

Ppu *g_ppu = nullptr;
PpuVramWriteObserver ppu_vram_write_observer = nullptr;

namespace {

// Kept outside the Ppu record, like the observer above, so ppu_reset does not remove it.
PpuVramWriteNote g_vram_write_note;

// 66592 bytes of memories plus the 64-byte register block give PPU0_PAYLOAD_BYTES (66656); the
// 8-byte header brings that to PPU0_CHUNK_BYTES (66664).
constexpr uint32_t kMemoryBytes = 512 + 512 + 32 + 65536;
// Indexed by bits 0-1 of $2115; settings 2 and 3 both step by 128 words.
constexpr uint8_t kStepByMode[4] = {1, 32, 128, 128};

/* $2100-$2133 writes that enter the trace ring: all but the data ports
 * $2104 (OAM), $2118/$2119 (VRAM) and $2122 (CGRAM). */
constexpr uint64_t kTracedRegs = ((1ull << 0x34) - 1) & ~(1ull << 0x04) & ~(1ull << 0x18) & ~(1ull << 0x19) &
                                 ~(1ull << 0x22);
/* Writes that shape the picture and are replayed line by line: $2100-$2103,
 * $2105-$2114, $211A-$2120, $2123-$2133. */
constexpr uint64_t range_mask(unsigned lo, unsigned hi) { return ((1ull << (hi + 1)) - 1) & ~((1ull << lo) - 1); }
// Bit n stands for $2100 + n. range_mask includes both ends, so range_mask(0x00, 0x03) is 0x0F.
// The arithmetic must stay 64-bit because registers from $2120 up need bits above 31.
constexpr uint64_t kLoggedRegs =
    range_mask(0x00, 0x03) | range_mask(0x05, 0x14) | range_mask(0x1A, 0x20) | range_mask(0x23, 0x33);

// VRAM has 32768 words, so bit 15 of the address is dropped: 0x8000 reaches the same word as
// 0x0000. The mask also keeps each index inside the array.
inline uint16_t vram_port_index(const Ppu *ppu) { return ppu_vram_remap(ppu) & 0x7FFF; }

// Steps the address as the guest set it, before the remap, and wraps from 0xFFFF to 0.
inline void vram_step(Ppu *ppu) { ppu->vram_addr = static_cast<uint16_t>(ppu->vram_addr + ppu->vram_step); }

/* Who hears of VRAM data-port writes; a run of DMA writes looks them up once. */
struct VramListeners {
    // Gates the call to the wide-tile capture. Single writes pass true and call it each time; a
    // block write asks once whether it is capturing.
    bool widetile;
    PpuVramWriteObserver observer;
    PpuVramWriteNote note;
};

/* One byte through the VRAM data port ($2118 low, $2119 high). */
inline void vram_port_write(Ppu *ppu, int high, uint8_t value, const VramListeners &to) {
    // Taken before the step at the end, so the listeners are told where this byte landed and not
    // where the next one goes.
    uint16_t index = vram_port_index(ppu);
    uint16_t &word = ppu->vram[index];
    // Replaces one half and keeps the other: 0xAB to the high port turns 0x1234 into 0xAB34.
    word = high ? static_cast<uint16_t>((word & 0x00FF) | value << 8) : static_cast<uint16_t>((word & 0xFF00) | value);
    if (to.widetile) widetile_capture_vram_write(index, word);
    // The observer takes a byte address, so a high byte at word 0x1000 is reported as 0x2001.
    if (to.observer) to.observer(static_cast<uint32_t>(index) * 2 + (high ? 1 : 0), value);
    if (to.note) to.note();
    // The address moves after just one of the two ports, chosen by $2115 bit 7. With that bit set,
    // a low byte and then a high byte fill the same word before the step.
    if ((ppu->vram_inc_high != 0) == (high != 0)) vram_step(ppu);
}

void vram_write_byte(Ppu *ppu, int high, uint8_t value) {
    vram_port_write(ppu, high, value, VramListeners{true, ppu_vram_write_observer, g_vram_write_note});
}

// Loads the read buffer without moving the address. $2139 and $213A return this buffer, not VRAM
// itself, so what they deliver trails the address.
void vram_prefetch(Ppu *ppu) { ppu->vram_prefetch = ppu->vram[vram_port_index(ppu)]; }

/* Steps the OAM word address; a wrap to 0 flips between the low table and
 * the high table the way the 9-bit port address does. */
void oam_step(Ppu *ppu, uint8_t select_after_wrap) {
    // The address counts words. In the low table 255 wraps to 0 and callers pass 1 to enter the
    // high table; from the high table they pass 0 to return.
    ppu->oam_addr = static_cast<uint8_t>(ppu->oam_addr + 1);
    if (ppu->oam_addr == 0) ppu->oam_high_select = select_after_wrap;
}

void oam_data_write(Ppu *ppu, uint8_t value) {
    if (ppu->oam_high_select) {
        // High-table bytes are stored at once, without the latch. The 32 bytes repeat through the
        // address range: address 0x13 with the toggle set gives (3 * 2 + 1) = byte 7.
        ppu->oam_high[((ppu->oam_addr & 15) * 2 + ppu->oam_toggle) & 31] = value;
        if (ppu->oam_toggle) oam_step(ppu, 0);
    } else if (!ppu->oam_toggle) {
        // A low-table word changes only when its second byte arrives; a lone first byte stays in
        // the latch and leaves OAM as it was.
        ppu->oam_latch = value;
    } else {
        ppu->oam[ppu->oam_addr] = static_cast<uint16_t>(value << 8 | ppu->oam_latch);
        oam_step(ppu, 1);
    }
    ppu->oam_toggle ^= 1;
}

/* $2122: the first byte waits in the latch, the second stores the colour. */
void cgram_data_write(Ppu *ppu, uint8_t value) {
    if (!ppu->cgram_toggle) {
        ppu->cgram_latch = value;
    } else {
        ppu->cgram[ppu->cgram_addr] = static_cast<uint16_t>(value << 8 | ppu->cgram_latch);
        // The 8-bit wrap from 255 to 0 keeps the index inside the 256 colours.
        ppu->cgram_addr = static_cast<uint8_t>(ppu->cgram_addr + 1);
    }
    ppu->cgram_toggle ^= 1;
}

// Walks OAM exactly as oam_data_write does and shares its address and toggle, so a read between
// two writes changes which half the next write fills.
uint8_t oam_data_read(Ppu *ppu) {
    uint8_t result;
    if (ppu->oam_high_select) {
        result = ppu->oam_high[((ppu->oam_addr & 15) * 2 + ppu->oam_toggle) & 31];
        if (ppu->oam_toggle) oam_step(ppu, 0);
    } else if (!ppu->oam_toggle) {
        result = static_cast<uint8_t>(ppu->oam[ppu->oam_addr]);
    } else {
        result = static_cast<uint8_t>(ppu->oam[ppu->oam_addr] >> 8);
        oam_step(ppu, 1);
    }
    ppu->oam_toggle ^= 1;
    return result;
}

/* BGnHOFS: the new byte is the high part; bits 3-7 of the previous scroll
 * byte and bits 0-2 of the previous horizontal byte make the low part. */
void write_hofs(Ppu *ppu, int layer, uint8_t value) {
    // Writing 0x2B and then 0x01 gives 0x12B: 0x28 comes from the shared latch, 3 from the
    // horizontal latch, and the new byte supplies bits 8-9.
    ppu->regs.hofs[layer] =
        static_cast<uint16_t>((((value << 8) | (ppu->scroll_latch & 0xF8)) & 0x3FF) | (ppu->hscroll_latch & 7));
    ppu->scroll_latch = value;
    // Vertical writes leave this latch alone, so after one of them bits 0-2 still come from the
    // last horizontal byte.
    ppu->hscroll_latch = value;
}

// Takes the whole previous scroll byte as its low part: 0xF0 and then 0x01 gives 0x1F0. The latch
// is shared by all layers and both directions, so a write to another scroll register between the
// two bytes changes the result.
void write_vofs(Ppu *ppu, int layer, uint8_t value) {
    ppu->regs.vofs[layer] = static_cast<uint16_t>(((value << 8) | ppu->scroll_latch) & 0x3FF);
    ppu->scroll_latch = value;
}

// Pairs the new byte, as the high part, with the previous byte from any mode 7 register. Every
// write yields a word, so after the first of two bytes the register briefly holds a mix with the
// old latch; 0x80 then 0x01 ends as 0x0180.
uint16_t m7_word(Ppu *ppu, uint8_t value) {
    uint16_t word = static_cast<uint16_t>(value << 8 | ppu->m7_latch);
    ppu->m7_latch = value;
    return word;
}

void latch_counters(Ppu *ppu) {
    const Snes *snes = g_snes;
    // Without a console both positions latch as 0, yet they still count as latched. Otherwise hpos
    // is divided by 4, so 400 is stored as 100.
    ppu->hcounter_latch = snes ? static_cast<uint16_t>(snes->hpos / 4) : 0;
    ppu->vcounter_latch = snes ? snes->vpos : 0;
    // Clearing both toggles makes the next $213C and $213D reads start with the low byte.
    ppu->hlatch_toggle = 0;
    ppu->vlatch_toggle = 0;
    ppu->counters_latched = 1;
}

// Hands out a 9-bit position over two reads: a latch of 0x105 gives 0x05, then 0x01. The caller
// passes the toggle, so the two counters alternate independently.
uint8_t read_counter_latch(uint16_t latch, uint8_t *toggle) {
    uint8_t result = *toggle ? static_cast<uint8_t>(latch >> 8 & 1) : static_cast<uint8_t>(latch);
    *toggle ^= 1;
    return result;
}

}  // namespace

// The record is zeroed but not reset: vram_step is still 0, so the VRAM address would stand still
// until ppu_reset or a write to $2115 sets it.
Ppu *ppu_create(void) { return static_cast<Ppu *>(std::calloc(1, sizeof(Ppu))); }

void ppu_set_vram_write_note(PpuVramWriteNote note) { g_vram_write_note = note; }

// Frees the record alone, not the buffers its pointers name. A null pointer is accepted.
void ppu_destroy(Ppu *ppu) { std::free(ppu); }

void ppu_reset(Ppu *ppu) {
    if (!ppu) return;
    /* The host's output settings survive a console reset; everything the
     * guest or the title's presentation code set does not. */
    uint32_t *framebuffer = ppu->framebuffer;
    uint32_t pitch = ppu->fb_pitch_bytes;
    uint32_t flags = ppu->render_flags;
    PpuMode7Output m7_output = ppu->m7_output;
    uint32_t *layer_plane[4];
    uint32_t layer_pitch[4];
    // The layer planes and their pitches are saved as pairs, since a plane restored without its
    // pitch could not be addressed by row.
    std::memcpy(layer_plane, ppu->layer_plane, sizeof layer_plane);
    std::memcpy(layer_pitch, ppu->layer_plane_pitch, sizeof layer_pitch);
    uint32_t *obj_plane = ppu->obj_plane;
    uint32_t obj_pitch = ppu->obj_plane_pitch;

    // The wipe also zeroes the valid flags of the compose and sprite range caches, so nothing
    // derived from the old memories is taken as current.
    std::memset(static_cast<void *>(ppu), 0, sizeof(Ppu));

    ppu->framebuffer = framebuffer;
    ppu->fb_pitch_bytes = pitch;
    ppu->render_flags = flags;
    ppu->m7_output = m7_output;
    std::memcpy(ppu->layer_plane, layer_plane, sizeof layer_plane);
    std::memcpy(ppu->layer_plane_pitch, layer_pitch, sizeof layer_pitch);
    ppu->obj_plane = obj_plane;
    ppu->obj_plane_pitch = obj_pitch;

    // These three fields do not start at zero. A step of 1 matches a $2115 value of 0, and line -1
    // cannot be mistaken for a real one.
    ppu->vram_step = 1;
    ppu->sprite_tracking = 1;
    ppu->tracking_line = -1;
}

void ppu_write_data_block(Ppu *ppu, const uint8_t regs[4], unsigned first, const uint8_t *src, int src_step,
                          uint32_t count) {
    // The data ports are neither traced nor replayed; an OAM write opens the
    // line's OAM snapshot, which every later write of the same line finds open.
    if (ppu == g_ppu && regs[0] == 0x04 && count) ppu_capture_note_oam_write(ppu);
    // The first entry picks the memory for the whole block; for VRAM, bit 0 of each further entry
    // then selects the low or high port.
    if (regs[0] == 0x18 || regs[0] == 0x19) {
        // Looked up once for the block, so a listener installed while it runs is not heard until
        // the next one.
        const VramListeners to{widetile_capturing_vram() != 0, ppu_vram_write_observer, g_vram_write_note};
        // With regs 18, 19, 18, 19 and first = 1 the run begins on the high port. The & 3 stays
        // right even if first + i overflows, because 4 divides the unsigned range.
        for (uint32_t i = 0; i < count; i++, src += src_step) vram_port_write(ppu, regs[(first + i) & 3] & 1, *src, to);
        return;
    }
    for (uint32_t i = 0; i < count; i++, src += src_step) {
        if (regs[0] == 0x22) cgram_data_write(ppu, *src);
        else oam_data_write(ppu, *src);
    }
}

uint16_t ppu_vram_address(const Ppu *ppu) { return ppu->vram_addr; }

// Rotates the low 8, 9 or 10 bits left by three and keeps the bits above. In case 1, 0x0021
// becomes 0x0009: the low five bits move up to 0x08 and bit 5 drops to bit 0. The stored address
// is untouched, so stepping stays linear in the guest's own order.
uint16_t ppu_vram_remap(const Ppu *ppu) {
    uint16_t a = ppu->vram_addr;
    switch (ppu->vram_remap) {
    case 1: return static_cast<uint16_t>((a & 0xFF00) | ((a << 3) & 0xFF) | ((a >> 5) & 7));
    case 2: return static_cast<uint16_t>((a & 0xFE00) | ((a << 3) & 0x1FF) | ((a >> 6) & 7));
    case 3: return static_cast<uint16_t>((a & 0xFC00) | ((a << 3) & 0x3FF) | ((a >> 7) & 7));
    default: return a;
    }
}

void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value) {
    // Leaves before the mask tests below, where shifting a 64-bit mask by 64 or more would be
    // undefined.
    if (reg > 0x33) return;
    if (kTracedRegs >> reg & 1) reg_trace_append(static_cast<uint16_t>(0x2100 | reg), value);
    // Only the console's own PPU feeds the frame capture; writes to any other record change that
    // record without being logged.
    if (ppu == g_ppu) {
        if (kLoggedRegs >> reg & 1) ppu_capture_note_write(reg, value);
        else if (reg == 0x04) ppu_capture_note_oam_write(ppu);
    }

    PpuRegs &r = ppu->regs;
    switch (reg) {
    case 0x00: r.inidisp = value; break;
    case 0x01: r.obsel = value; break;
    case 0x02:
        r.oamaddl = value;
        // Either address register reloads the full OAM address from both stored values and
        // restarts at the first byte of a pair.
        ppu->oam_addr = value;
        ppu->oam_high_select = r.oamaddh & 1;
        ppu->oam_toggle = 0;
        break;
    case 0x03:
        r.oamaddh = value;
        ppu->oam_high_select = value & 1;
        // Data accesses may have moved the address, so a write to $2103 alone also returns it to
        // the last $2102 value.
        ppu->oam_addr = r.oamaddl;
        ppu->oam_toggle = 0;
        break;
    case 0x04: oam_data_write(ppu, value); break;
    case 0x05: r.bgmode = value; break;
    case 0x06:
        r.mosaic = value;
        ppu->mosaic_start_line = 0;
        break;
    case 0x07: case 0x08: case 0x09: case 0x0A: r.bgsc[reg - 0x07] = value; break;
    case 0x0B: r.char_base = static_cast<uint16_t>((r.char_base & 0xFF00) | value); break;
    case 0x0C: r.char_base = static_cast<uint16_t>((r.char_base & 0x00FF) | value << 8); break;
    case 0x0D:
        // $210D and $210E each set two scrolls, the mode 7 one through m7_latch and the BG1 one
        // through the scroll latches. Both are updated whatever the current mode.
        r.m7hofs = m7_word(ppu, value) & 0x1FFF;
        write_hofs(ppu, 0, value);
        break;
    case 0x0E:
        r.m7vofs = m7_word(ppu, value) & 0x1FFF;
        write_vofs(ppu, 0, value);
        break;
    // Maps the odd ports to layers 1-3: $210F gives (0x0F - 0x0D) >> 1 = 1 and $2113 gives 3. The
    // even ports below work the same way from $210E.
    case 0x0F: case 0x11: case 0x13: write_hofs(ppu, (reg - 0x0D) >> 1, value); break;
    case 0x10: case 0x12: case 0x14: write_vofs(ppu, (reg - 0x0E) >> 1, value); break;
    case 0x15:
        // A value of 0x81 means step 32, step after the high byte and no remap. The read buffer is
        // not reloaded here, so a new remap shows in it from the next fill.
        ppu->vram_step = kStepByMode[value & 3];
        ppu->vram_inc_high = value >> 7;
        ppu->vram_remap = (value >> 2) & 3;
        break;
    case 0x16:
        ppu->vram_addr = static_cast<uint16_t>((ppu->vram_addr & 0xFF00) | value);
        // Filled after either half of the address is written, so once both are in, the buffer
        // holds the word at the complete address.
        vram_prefetch(ppu);
        break;
    case 0x17:
        ppu->vram_addr = static_cast<uint16_t>((ppu->vram_addr & 0x00FF) | value << 8);
        vram_prefetch(ppu);
        break;
    case 0x18: vram_write_byte(ppu, 0, value); break;
    case 0x19: vram_write_byte(ppu, 1, value); break;
    case 0x1A: r.m7sel = value; break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E: r.m7[reg - 0x1B] = static_cast<int16_t>(m7_word(ppu, value)); break;
    case 0x1F: r.m7x = m7_word(ppu, value) & 0x1FFF; break;
    case 0x20: r.m7y = m7_word(ppu, value) & 0x1FFF; break;
    case 0x21:
        ppu->cgram_addr = value;
        // The next $2122 or $213B access starts with the low byte, even if a pair was left half
        // done.
        ppu->cgram_toggle = 0;
        break;
    case 0x22: cgram_data_write(ppu, value); break;
    case 0x23: case 0x24: case 0x25: r.wsel[reg - 0x23] = value; break;
    case 0x26: case 0x27: case 0x28: case 0x29: r.wh[reg - 0x26] = value; break;
    case 0x2A: r.wlog = static_cast<uint16_t>((r.wlog & 0xFF00) | value); break;
    case 0x2B: r.wlog = static_cast<uint16_t>((r.wlog & 0x00FF) | value << 8); break;
    case 0x2C: r.tm = value; break;
    case 0x2D: r.ts = value; break;
    case 0x2E: r.tmw = value; break;
    case 0x2F: r.tsw = value; break;
    case 0x30: r.cgwsel = value; break;
    case 0x31: r.cgadsub = value; break;
    case 0x32: {
        uint16_t c = r.fixed_colour;
        // Bits 7, 6 and 5 select blue, green and red, and one write may set several: 0x3F sets red
        // to 31 and keeps the others, while 0xFF makes all three 31, or 0x7FFF.
        uint16_t intensity = value & 31;
        if (value & 0x80) c = static_cast<uint16_t>((c & ~(31u << 10)) | intensity << 10);
        if (value & 0x40) c = static_cast<uint16_t>((c & ~(31u << 5)) | intensity << 5);
        if (value & 0x20) c = static_cast<uint16_t>((c & ~31u) | intensity);
        r.fixed_colour = c;
        break;
    }
    case 0x33: r.setini = value; break;
    default: break;
    }
}

void ppu_vram_write_word(Ppu *ppu, uint16_t value) {
    /* With the step after the low byte, a word write is really two port
     * writes at two addresses; only the usual step-after-high setting can
     * store the word in one go. */
    if (!ppu->vram_inc_high) {
        // This write already steps the address, so from 0x0100 with step 1 the low byte lands in
        // word 0x0100 and the high byte in word 0x0101.
        vram_write_byte(ppu, 0, static_cast<uint8_t>(value));
        vram_write_byte(ppu, 1, static_cast<uint8_t>(value >> 8));
        return;
    }
    uint16_t index = vram_port_index(ppu);
    ppu->vram[index] = value;
    widetile_capture_vram_write(index, value);
    if (g_vram_write_note) g_vram_write_note();
    vram_step(ppu);
}

uint8_t ppu_read(Ppu *ppu, uint8_t reg) {
    switch (reg) {
    case 0x34: case 0x35: case 0x36: {
        // Signed 16-bit M7A times the signed high byte of M7B, which is the last byte written to
        // $211C. With 0x0100 and 0x0200 the product is 512, so $2134-$2136 read 0x00, 0x02, 0x00.
        int32_t product = static_cast<int32_t>(ppu->regs.m7[0]) * static_cast<int8_t>(ppu->regs.m7[1] >> 8);
        return static_cast<uint8_t>(static_cast<uint32_t>(product) >> (8 * (reg - 0x34)));
    }
    case 0x37:
        // The read matters for its side effect; the counters themselves come from $213C and $213D.
        latch_counters(ppu);
        return 0;
    case 0x38: return oam_data_read(ppu);
    case 0x39: {
        uint8_t result = static_cast<uint8_t>(ppu->vram_prefetch);
        if (!ppu->vram_inc_high) {
            // The refill comes before the step, so after setting address A successive reads give
            // A, A again, then A + 1 (at step 1). Guest code discards the first read for this
            // reason, and swapping the two lines would skip a word.
            vram_prefetch(ppu);
            vram_step(ppu);
        }
        return result;
    }
    case 0x3A: {
        uint8_t result = static_cast<uint8_t>(ppu->vram_prefetch >> 8);
        // Counterpart of $2139: exactly one of the two ports refills and steps, so reading both in
        // the matching order returns two halves of one word.
        if (ppu->vram_inc_high) {
            vram_prefetch(ppu);
            vram_step(ppu);
        }
        return result;
    }
    case 0x3B: {
        uint16_t word = ppu->cgram[ppu->cgram_addr];
        uint8_t result;
        if (!ppu->cgram_toggle) {
            result = static_cast<uint8_t>(word);
        } else {
            // Colours have 15 bits, so bit 15 is masked from the high byte. Address and toggle are
            // shared with $2122.
            result = static_cast<uint8_t>(word >> 8) & 0x7F;
            ppu->cgram_addr = static_cast<uint8_t>(ppu->cgram_addr + 1);
        }
        ppu->cgram_toggle ^= 1;
        return result;
    }
    case 0x3C: return read_counter_latch(ppu->hcounter_latch, &ppu->hlatch_toggle);
    case 0x3D: return read_counter_latch(ppu->vcounter_latch, &ppu->vlatch_toggle);
    case 0x3E: return static_cast<uint8_t>((ppu->time_over ? 0x80 : 0) | (ppu->range_over ? 0x40 : 0) | 1);
    case 0x3F: {
        // Built before the clears below, because bit 6 reports the very flag this read resets; a
        // second read shows it as 0 until $2137 latches again.
        uint8_t result = static_cast<uint8_t>((ppu->field & 1) << 7 | (ppu->counters_latched ? 0x40 : 0) | 3);
        ppu->hlatch_toggle = 0;
        ppu->vlatch_toggle = 0;
        ppu->counters_latched = 0;
        return result;
    }
    default: return 0;
    }
}

uint8_t ppu_latch_frame_start(Ppu *ppu) {
    // During forced blank the OAM address is left where the guest's accesses put it; otherwise it
    // returns to the $2102/$2103 values.
    if (!(ppu->regs.inidisp & 0x80)) {
        ppu->oam_addr = ppu->regs.oamaddl;
        ppu->oam_toggle = 0;
        ppu->oam_high_select = ppu->regs.oamaddh & 1;
    }
    // The copy holds until the next call, so a $2133 write in mid-frame does not alter it for the
    // frame under way.
    ppu->interlace_latch = ppu->regs.setini & 1;
    return ppu->interlace_latch;
}

// Bit 2 of $2133, reduced to 0 or 1.
void ppu_latch_overscan(Ppu *ppu) { ppu->overscan_latch = (ppu->regs.setini >> 2) & 1; }

void ppu_serialize(Ppu *ppu, StateStream *stream) {
    /* The header goes through in both directions; a load does not check it
     * (the DMA section loader looks for it to recognise its older form). */
    uint8_t head[8] = {'P', 'P', 'U', '0',
                       PPU0_PAYLOAD_BYTES & 0xFF, (PPU0_PAYLOAD_BYTES >> 8) & 0xFF,
                       (PPU0_PAYLOAD_BYTES >> 16) & 0xFF, (PPU0_PAYLOAD_BYTES >> 24) & 0xFF};
    state_transfer(stream, head, sizeof head);
    state_transfer(stream, &ppu->regs, sizeof ppu->regs);
    // Deliberately runs past the end of cgram, through both OAM tables and VRAM, relying on the
    // layout asserts at the top.
    state_transfer(stream, ppu->cgram, kMemoryBytes);
    // Saves end here, since the register writes already masked these fields, and so does a load
    // that failed.
    if (stream->saving || stream->error || !stream->base) return;
    // The block arrives raw from a state file: keep every field to the width
    // its register write gives it, as the renderer indexes with them.
    PpuRegs &r = ppu->regs;
    for (int i = 0; i < 4; i++) {
        r.hofs[i] &= 0x3FF;
        r.vofs[i] &= 0x3FF;
    }
    r.m7x &= 0x1FFF;
    r.m7y &= 0x1FFF;
    r.m7hofs &= 0x1FFF;
    r.m7vofs &= 0x1FFF;
    r.fixed_colour &= 0x7FFF;
    r.reserved = 0;
}

void ppu_snapshot_save(const Ppu *ppu, PpuTrailerState *out) {
    if (!ppu || !out) return;
    // Clears the unused bytes too, so equal states give identical snapshots.
    std::memset(out, 0, sizeof *out);
    out->oam_addr = ppu->oam_addr;
    out->oam_high_select = ppu->oam_high_select;
    out->oam_toggle = ppu->oam_toggle;
    out->oam_latch = ppu->oam_latch;
    out->tracking_line = ppu->tracking_line;
    std::memcpy(out->sprite_prev_x, ppu->sprite_prev_x, sizeof out->sprite_prev_x);
    std::memcpy(out->sprite_prev_key, ppu->sprite_prev_key, sizeof out->sprite_prev_key);
    std::memcpy(out->sprite_seen, ppu->sprite_seen, sizeof out->sprite_seen);
    std::memcpy(out->sprite_move_count, ppu->sprite_move_count, sizeof out->sprite_move_count);
}

void ppu_snapshot_load(Ppu *ppu, const PpuTrailerState *in) {
    if (!ppu || !in) return;
    ppu->oam_addr = in->oam_addr;
    // The flag and the toggle are forced to 0 or 1 because the ports flip the toggle with ^= 1 and
    // add it to an index; a stray 2 would alternate with 3 and never read as clear.
    ppu->oam_high_select = in->oam_high_select ? 1 : 0;
    ppu->oam_toggle = in->oam_toggle ? 1 : 0;
    ppu->oam_latch = in->oam_latch;
    ppu->tracking_line = in->tracking_line;
    std::memcpy(ppu->sprite_prev_x, in->sprite_prev_x, sizeof ppu->sprite_prev_x);
    std::memcpy(ppu->sprite_prev_key, in->sprite_prev_key, sizeof ppu->sprite_prev_key);
    std::memcpy(ppu->sprite_seen, in->sprite_seen, sizeof ppu->sprite_seen);
    std::memcpy(ppu->sprite_move_count, in->sprite_move_count, sizeof ppu->sprite_move_count);
}
