// General DMA and HDMA over the console bus: $43xx registers, the $420B and
// $420C starts, the per-step general DMA, the per-line HDMA table walk and
// the DMA state section. The timing code charges the DMA time and decides
// when HDMA lines and frame starts happen.
#include "runtime/core/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byte_reader.h"
#include "base/state_stream.h"
#include "runtime/coproc/sdd1.h"
#include "runtime/core/bus.h"
#include "runtime/core/cart.h"
#include "runtime/core/snes.h"
#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_capture.h"

namespace {

// B-bus offsets added to $43x1 for each unit of a transfer mode.
constexpr uint8_t kPattern[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};
constexpr uint8_t kHdmaBytesPerLine[8] = {1, 2, 2, 4, 4, 4, 2, 4};

// General DMA wait units: start, per byte, per finished channel. The wait
// only orders the steps; the $420B write charged the time beforehand.
constexpr uint32_t kWaitStart = 16;
constexpr uint32_t kWaitPerUnit = 6;
constexpr uint32_t kWaitChannelEnd = 8;
constexpr uint32_t kWaitPerStep = 2;
// More than a wait ever holds between two steps. A loaded image is held to it,
// so a damaged count cannot keep the $420B loop spinning for billions of steps.
constexpr uint32_t kWaitMax = kWaitStart + kWaitPerUnit + kWaitChannelEnd;

// Master clocks of a general DMA: once per $420B write, once per channel and
// per byte.
constexpr uint64_t kClocksStart = 12;
constexpr uint64_t kClocksPerChannel = 8;
constexpr uint64_t kClocksPerByte = 8;

// Bytes each channel of the general DMA may still move before an HDMA point
// ends it; kNoLimit for the channels that run to their count. Set when the
// $420B write works out its time and cleared when the DMA ends.
constexpr uint32_t kNoLimit = UINT32_MAX;
struct GeneralDmaLimit {
    uint32_t left[8] = {kNoLimit, kNoLimit, kNoLimit, kNoLimit, kNoLimit, kNoLimit, kNoLimit, kNoLimit};
};
GeneralDmaLimit g_limit;

// Head of the PPU section that follows the DMA section; finding it 216 bytes
// ahead means the image carries the older, shorter DMA section.
constexpr uint32_t kPpuChunkBytes = PPU0_PAYLOAD_BYTES;
constexpr uint8_t kPpuHead[8] = {'P', 'P', 'U', '0', kPpuChunkBytes & 0xFF, kPpuChunkBytes >> 8 & 0xFF,
                                 kPpuChunkBytes >> 16 & 0xFF, kPpuChunkBytes >> 24};
constexpr size_t kChannelBytes = sizeof(DmaChannel) * 8;  // 208

// Process-wide diagnostics: the debug switch (read once) and the caps of
// each message kind.
struct DmaDiagnostics {
    int debug = -1;  // -1 until TALVEX_DMA_DEBUG was read
    bool rom_warning_done = false;
    unsigned cfg_lo = 0, cfg_hi = 0, cfg_bank = 0;
    unsigned cgram = 0;
    unsigned channel_lines = 0;
    unsigned sdd1_arm_lines = 0;
    unsigned sdd1_bytes = 0;
};
DmaDiagnostics g_diag;

constexpr unsigned kCfgCap = 40;
constexpr unsigned kCgramCap = 30;
constexpr unsigned kChannelLineCap = 50;
constexpr unsigned kSdd1ArmLineCap = 20;
constexpr unsigned kSdd1ByteCap = 30;

void channel_reset(DmaChannel *c) {
    std::memset(c, 0, sizeof(*c));
    c->b_address = 0xFF;
    c->a_address = 0xFFFF;
    c->a_bank = 0xFF;
    c->count = 0xFFFF;
    c->indirect_bank = 0xFF;
    c->table_address = 0xFFFF;
    c->line_counter = 0xFF;
    c->spare_register = 0xFF;
    c->mode = 7;
    c->fixed = c->decrement = c->indirect = c->from_b = c->bit5 = 1;
}

uint8_t control_byte(const DmaChannel *c) {
    return static_cast<uint8_t>(c->from_b << 7 | c->indirect << 6 | c->bit5 << 5 | c->decrement << 4 |
                                c->fixed << 3 | (c->mode & 7));
}

bool is_lorom(const Snes *snes) {
    return snes && cart_is_lorom_layout(snes->cart);
}

// One-time hint for a title that points a channel at a bank $80+ address
// below $8000: on LoROM that is WRAM or I/O, not the ROM it likely meant.
void warn_non_rom_source(const Dma *dma, uint8_t enabled) {
    if (g_diag.rom_warning_done || !is_lorom(dma->snes)) return;
    for (int n = 0; n < 8; n++) {
        const DmaChannel &c = dma->channel[n];
        if (!(enabled >> n & 1) || c.from_b || c.a_bank < 0x80 || c.a_address >= 0x8000) continue;
        std::fprintf(stderr,
                     "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge "
                     "(%u bytes to $21%02X)\n",
                     n, c.a_bank, c.a_address, c.count ? c.count : 0x10000u, c.b_address);
        g_diag.rom_warning_done = true;
        return;
    }
}

// Debug listing of the transfers into VRAM ($2118/$2119) and CGRAM ($2121/$2122).
void trace_channels(const Dma *dma, uint8_t enabled) {
    const Snes *snes = dma->snes;
    for (int n = 0; n < 8; n++) {
        const DmaChannel &c = dma->channel[n];
        if (!(enabled >> n & 1)) continue;
        uint8_t b = c.b_address;
        if (b != 0x18 && b != 0x19 && b != 0x21 && b != 0x22) continue;
        if (g_diag.channel_lines >= kChannelLineCap) return;
        g_diag.channel_lines++;
        unsigned vmadd = snes && snes->ppu ? ppu_vram_address(snes->ppu) : 0;
        std::fprintf(stderr,
                     "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d "
                     "fromB=%d\n",
                     n, c.mode, b, c.a_bank, c.a_address, c.count, vmadd, c.fixed, c.decrement, c.from_b);
    }
}

// S-DD1 boards: every enabled A-to-B channel reading from banks $C0-$FF is
// offered to the chip, which decompresses it when $4800/$4801 select it.
void sdd1_arm_transfers(Dma *dma, uint8_t enabled) {
    auto *sdd1 = static_cast<Sdd1State *>(dma->snes->cart->sdd1);
    for (int n = 0; n < 8; n++) {
        const DmaChannel &c = dma->channel[n];
        if (!(enabled >> n & 1)) continue;
        if (dma_debug_enabled() && g_diag.sdd1_arm_lines < kSdd1ArmLineCap) {
            g_diag.sdd1_arm_lines++;
            std::fprintf(stderr, "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X r4801=$%02X\n",
                         n, c.mode, c.b_address, c.a_bank, c.a_address, c.count, sdd1_read_register(sdd1, 0x4800),
                         sdd1_read_register(sdd1, 0x4801));
        }
    }
    if (!sdd1) return;
    for (int n = 0; n < 8; n++) {
        const DmaChannel &c = dma->channel[n];
        if ((enabled >> n & 1) && !c.from_b && c.a_bank > 0xBF)
            sdd1_arm_channel(sdd1, n, static_cast<uint32_t>(c.a_bank) << 16 | c.a_address, c.count);
    }
}

// A channel's general DMA is over: the next $420B starts its pattern afresh.
void end_channel(Dma *dma, DmaChannel &c) {
    c.position = 0;
    c.gdma_enabled = 0;
    dma->dma_wait += kWaitChannelEnd;
}

// Takes a table entry's line counter (already read, the table address past
// it); indirect channels then read their two-byte data address.
void hdma_take_entry(Dma *dma, DmaChannel *c, uint8_t line_counter) {
    Snes *snes = dma->snes;
    c->line_counter = line_counter;
    c->terminated = c->line_counter == 0;
    if (c->indirect && !c->terminated) {
        uint8_t lo = snes_read(snes, static_cast<uint32_t>(c->a_bank) << 16 | c->table_address);
        c->table_address++;
        uint8_t hi = snes_read(snes, static_cast<uint32_t>(c->a_bank) << 16 | c->table_address);
        c->table_address++;
        c->count = static_cast<uint16_t>(lo | hi << 8);
    }
    c->do_transfer = !c->terminated;
}

// Reads the next HDMA table entry at the table address.
void hdma_load_entry(Dma *dma, DmaChannel *c) {
    uint8_t line_counter = snes_read(dma->snes, static_cast<uint32_t>(c->a_bank) << 16 | c->table_address);
    c->table_address++;
    hdma_take_entry(dma, c, line_counter);
}

// Work RAM behind an A-bus address ($7E-$7F, and the low 8 KiB mirror of the
// system banks), with in *bytes how many addresses from there stay in it.
uint8_t *wram_span(Snes *snes, uint8_t bank, uint16_t address, uint32_t *bytes) {
    if ((bank & 0xFE) == 0x7E) {
        *bytes = 0x10000u - address;
        return snes->wram + (static_cast<uint32_t>(bank & 1) << 16 | address);
    }
    if (!(bank & 0x40) && address < 0x2000) {
        *bytes = 0x2000u - address;
        return snes->wram + address;
    }
    return nullptr;
}

// What snes_read sees at an A-bus address when that is plain memory: work
// RAM, or the cartridge's plain ROM and RAM; null for the I/O window of the
// system banks and wherever the board must be asked byte by byte.
const uint8_t *a_bus_span(Snes *snes, uint8_t bank, uint16_t address, uint32_t *bytes) {
    if (const uint8_t *p = wram_span(snes, bank, address, bytes)) return p;
    if (!(bank & 0x40) && address < 0x6000) return nullptr;
    return cart_read_span(snes->cart, bank, address, bytes);
}

// The B-bus registers of a channel's pattern, when the block path serves them
// all: the PPU's data ports (VRAM, CGRAM or OAM) or the WRAM data port.
enum class BlockPort { kNone, kPpu, kWram };
BlockPort block_port(const DmaChannel &c, uint8_t regs[4]) {
    for (int k = 0; k < 4; k++) regs[k] = static_cast<uint8_t>(c.b_address + kPattern[c.mode & 7][k]);
    bool vram = true, same = true;
    for (int k = 0; k < 4; k++) {
        vram = vram && (regs[k] == 0x18 || regs[k] == 0x19);
        same = same && regs[k] == regs[0];
    }
    if (vram || (same && (regs[0] == 0x22 || regs[0] == 0x04))) return BlockPort::kPpu;
    if (same && regs[0] == 0x80 && !g_bus_hooks.wram_watch_hook) return BlockPort::kWram;
    return BlockPort::kNone;
}

// Boards whose reads and writes outside their windows have no effect beyond
// the memory: no chip is caught up on the way.
bool plain_board(const Cart *cart) {
    return cart && (cart->type == CART_LOROM || cart->type == CART_HIROM || cart->type == CART_SUPERFX);
}

// A to B: runs of plain memory into the data ports. Returns the bytes moved,
// which stop early where the source stops being plain memory.
uint32_t block_to_b(Dma *dma, DmaChannel &c, uint32_t units) {
    Snes *snes = dma->snes;
    uint8_t regs[4];
    const BlockPort port = block_port(c, regs);
    if (port == BlockPort::kNone) return 0;
    uint32_t moved = 0;
    uint16_t address = c.a_address;
    while (moved < units) {
        uint32_t run;
        const uint8_t *src = a_bus_span(snes, c.a_bank, address, &run);
        if (!src) break;
        const uint32_t k = c.fixed || run > units - moved ? units - moved : run;
        const int step = c.fixed ? 0 : 1;
        const unsigned first = (c.position + moved) & 3;
        if (port == BlockPort::kPpu) {
            ppu_write_data_block(snes->ppu, regs, first, src, step, k);
        } else {
            uint32_t at = snes->wram_port_addr & 0x1FFFF;
            for (uint32_t i = 0; i < k; i++, src += step) {
                snes->wram[at] = *src;
                at = (at + 1) & 0x1FFFF;
            }
            snes->wram_port_addr = at;
        }
        moved += k;
        if (!c.fixed) address = static_cast<uint16_t>(address + k);
    }
    return moved;
}

// B to A: each byte read from the B bus as a single unit reads it, stored in
// runs of work RAM.
uint32_t block_to_a(Dma *dma, DmaChannel &c, uint32_t units) {
    Snes *snes = dma->snes;
    if (g_bus_hooks.wram_watch_hook || !plain_board(snes->cart)) return 0;
    uint8_t regs[4];
    for (int k = 0; k < 4; k++) regs[k] = static_cast<uint8_t>(c.b_address + kPattern[c.mode & 7][k]);
    uint32_t moved = 0;
    uint16_t address = c.a_address;
    while (moved < units) {
        uint32_t run;
        uint8_t *dst = wram_span(snes, c.a_bank, address, &run);
        if (!dst) break;
        const uint32_t k = c.fixed || run > units - moved ? units - moved : run;
        const int step = c.fixed ? 0 : 1;
        for (uint32_t i = 0; i < k; i++, dst += step) *dst = snes_read_bbus(snes, regs[(c.position + moved + i) & 3]);
        moved += k;
        if (!c.fixed) address = static_cast<uint16_t>(address + k);
    }
    return moved;
}

// The block path of a general-DMA step: the channel's bytes up to its count
// (or the HDMA point's limit) in runs, with the effects the single units
// would have had on every register, memory and record. Returns the bytes
// moved; 0 leaves the channel to the single units (decrementing addresses,
// other B-bus registers, S-DD1 decompression, the debug listing, a watched
// WRAM, sources or targets a chip must see byte by byte).
uint32_t block_step(Dma *dma, int n, DmaChannel &c) {
    Snes *snes = dma->snes;
    if (!snes || c.decrement || dma_debug_enabled() || cart_is_sdd1(snes->cart)) return 0;
    uint32_t units = c.count ? c.count : 0x10000u;
    if (g_limit.left[n] < units) units = g_limit.left[n];
    ppu_capture_set_source(PPU_SOURCE_DMA);
    const uint32_t moved = c.from_b ? block_to_a(dma, c, units) : block_to_b(dma, c, units);
    ppu_capture_set_source(PPU_SOURCE_CPU);
    if (!moved) return 0;
    if (!c.fixed) c.a_address = static_cast<uint16_t>(c.a_address + moved);
    c.position = static_cast<uint8_t>((c.position + moved) & 3);
    if (g_limit.left[n] != kNoLimit) g_limit.left[n] -= moved;
    c.count = static_cast<uint16_t>(c.count - moved);
    if (c.count == 0) end_channel(dma, c);
    return moved;
}

}  // namespace

Dma *dma_create(Snes *snes) {
    Dma *dma = static_cast<Dma *>(std::calloc(1, sizeof(Dma)));
    if (!dma) return nullptr;
    dma->snes = snes;
    dma_reset(dma);
    return dma;
}

void dma_destroy(Dma *dma) { std::free(dma); }

void dma_reset(Dma *dma) {
    g_limit = GeneralDmaLimit{};
    dma->hdma_pending = 0;
    for (DmaChannel &c : dma->channel) channel_reset(&c);
    dma->dma_wait = 0;
    dma->dma_active = 0;
}

uint8_t dma_reg_read(Dma *dma, uint16_t address) {
    const DmaChannel &c = dma->channel[(address >> 4) & 7];
    switch (address & 0xF) {
    case 0x0: return control_byte(&c);
    case 0x1: return c.b_address;
    case 0x2: return static_cast<uint8_t>(c.a_address);
    case 0x3: return static_cast<uint8_t>(c.a_address >> 8);
    case 0x4: return c.a_bank;
    case 0x5: return static_cast<uint8_t>(c.count);
    case 0x6: return static_cast<uint8_t>(c.count >> 8);
    case 0x7: return c.indirect_bank;
    case 0x8: return static_cast<uint8_t>(c.table_address);
    case 0x9: return static_cast<uint8_t>(c.table_address >> 8);
    case 0xA: return c.line_counter;
    case 0xB:
    case 0xF: return c.spare_register;
    default: return 0;  // $43xC-$43xE
    }
}

void dma_reg_write(Dma *dma, uint16_t address, uint8_t value) {
    int n = (address >> 4) & 7;
    int reg = address & 0xF;
    DmaChannel &c = dma->channel[n];
    switch (reg) {
    case 0x0:
        c.mode = value & 7;
        c.fixed = value >> 3 & 1;
        c.decrement = value >> 4 & 1;
        c.bit5 = value >> 5 & 1;
        c.indirect = value >> 6 & 1;
        c.from_b = value >> 7 & 1;
        break;
    case 0x1: c.b_address = value; break;
    case 0x2:
        c.a_address = static_cast<uint16_t>((c.a_address & 0xFF00) | value);
        if (dma_debug_enabled() && g_diag.cfg_lo < kCfgCap) {
            g_diag.cfg_lo++;
            std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", n, reg, value,
                         c.a_address);
        }
        break;
    case 0x3:
        c.a_address = static_cast<uint16_t>((c.a_address & 0x00FF) | value << 8);
        if (dma_debug_enabled() && g_diag.cfg_hi < kCfgCap) {
            g_diag.cfg_hi++;
            std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", n, reg, value,
                         c.a_address);
        }
        break;
    case 0x4: {
        uint8_t was = c.a_bank;
        c.a_bank = value;
        if (dma_debug_enabled() && g_diag.cfg_bank < kCfgCap) {
            g_diag.cfg_bank++;
            std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", n, reg,
                         value, was, c.a_bank, c.a_address);
        }
        break;
    }
    case 0x5: c.count = static_cast<uint16_t>((c.count & 0xFF00) | value); break;
    case 0x6: c.count = static_cast<uint16_t>((c.count & 0x00FF) | value << 8); break;
    case 0x7: c.indirect_bank = value; break;
    case 0x8: c.table_address = static_cast<uint16_t>((c.table_address & 0xFF00) | value); break;
    case 0x9: c.table_address = static_cast<uint16_t>((c.table_address & 0x00FF) | value << 8); break;
    case 0xA: c.line_counter = value; break;
    case 0xB:
    case 0xF: c.spare_register = value; break;
    default: break;  // $43xC-$43xE are not registers
    }
}

void dma_run(Dma *dma, uint8_t value, int hdma) {
    if (hdma) {
        for (int n = 0; n < 8; n++) {
            DmaChannel &c = dma->channel[n];
            uint8_t bit = static_cast<uint8_t>(1u << n);
            if (!(value & bit)) dma->hdma_pending &= static_cast<uint8_t>(~bit);
            else if (!c.hdma_enabled) dma->hdma_pending |= bit;
            c.hdma_enabled = (value & bit) ? 1 : 0;
        }
        return;
    }
    warn_non_rom_source(dma, value);
    for (int n = 0; n < 8; n++) dma->channel[n].gdma_enabled = value >> n & 1;
    dma->dma_active = value != 0;
    if (value) dma->dma_wait += kWaitStart;
    if (dma->snes && cart_is_sdd1(dma->snes->cart)) sdd1_arm_transfers(dma, value);
    if (dma_debug_enabled()) trace_channels(dma, value);
}

uint64_t dma_general_cost(Dma *dma, uint8_t value, uint64_t to_hdma_point) {
    g_limit = GeneralDmaLimit{};
    uint64_t t = kClocksStart;
    for (int n = 0; n < 8; n++) {
        if (!(value >> n & 1)) continue;
        const DmaChannel &c = dma->channel[n];
        const uint64_t length = c.count ? c.count : 0x10000u;
        const uint64_t bytes_from = t + kClocksPerChannel;
        const bool cut = c.hdma_enabled && to_hdma_point < bytes_from + kClocksPerByte * length;
        if (!cut) {
            t = bytes_from + kClocksPerByte * length;
        } else if (to_hdma_point <= t) {
            g_limit.left[n] = 0;  // ended before its turn: nothing moves, no time passes
        } else {
            uint64_t bytes = to_hdma_point > bytes_from ? (to_hdma_point - bytes_from) / kClocksPerByte : 0;
            g_limit.left[n] = static_cast<uint32_t>(bytes);
            t = bytes_from + kClocksPerByte * bytes;
        }
    }
    return t;
}

int dma_step(Dma *dma) {
    if (!dma->dma_active) return 0;
    if (dma->dma_wait > 0) {
        // Saturating, so an odd count from a loaded image cannot wrap around.
        dma->dma_wait = dma->dma_wait > kWaitPerStep ? dma->dma_wait - kWaitPerStep : 0;
        return 1;
    }
    int n = 0;
    while (n < 8 && !dma->channel[n].gdma_enabled) n++;
    if (n == 8) {
        dma->dma_active = 0;
        g_limit = GeneralDmaLimit{};
        return 1;
    }
    DmaChannel &c = dma->channel[n];
    if (g_limit.left[n] == 0) {
        // An HDMA point ended this channel's transfer: its registers stay where it stopped.
        end_channel(dma, c);
        return 1;
    }
    if (block_step(dma, n, c)) return 1;
    if (g_limit.left[n] != kNoLimit) g_limit.left[n]--;
    uint8_t b = static_cast<uint8_t>(c.b_address + kPattern[c.mode & 7][c.position & 3]);
    c.position = static_cast<uint8_t>((c.position + 1) & 3);
    ppu_capture_set_source(PPU_SOURCE_DMA);
    dma_transfer_unit(dma, c.a_address, c.a_bank, b, c.from_b, n);
    ppu_capture_set_source(PPU_SOURCE_CPU);
    dma->dma_wait += kWaitPerUnit;
    if (!c.fixed) c.a_address = static_cast<uint16_t>(c.decrement ? c.a_address - 1 : c.a_address + 1);
    c.count--;
    if (c.count == 0) end_channel(dma, c);
    return 1;
}

void dma_transfer_unit(Dma *dma, uint16_t address, uint8_t bank, uint8_t b_address, int from_b,
                       int channel) {
    Snes *snes = dma->snes;
    uint32_t a = static_cast<uint32_t>(bank) << 16 | address;
    if (from_b) {
        snes_write(snes, a, snes_read_bbus(snes, b_address));
        return;
    }
    Sdd1State *sdd1 = snes && cart_is_sdd1(snes->cart) ? static_cast<Sdd1State *>(snes->cart->sdd1) : nullptr;
    if (sdd1 && sdd1_channel_armed(sdd1, channel)) {
        uint8_t v = sdd1_dma_decompress(sdd1, channel);
        if (dma_debug_enabled() && g_diag.sdd1_bytes < kSdd1ByteCap) {
            g_diag.sdd1_bytes++;
            std::fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", channel, b_address, v);
        }
        snes_write_bbus(snes, b_address, v);
        return;
    }
    uint8_t v = snes_read(snes, a);
    if ((b_address == 0x21 || b_address == 0x22) && dma_debug_enabled() && g_diag.cgram < kCgramCap) {
        g_diag.cgram++;
        std::fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", channel,
                     b_address, v, bank, address, a);
    }
    snes_write_bbus(snes, b_address, v);
}

void hdma_init_frame(Dma *dma) {
    for (int n = 0; n < 8; n++) {
        DmaChannel &c = dma->channel[n];
        if (!c.hdma_enabled) continue;
        dma->hdma_pending &= static_cast<uint8_t>(~(1u << n));
        // The table address moves past the first counter before it is read.
        c.table_address = static_cast<uint16_t>(c.a_address + 1);
        hdma_take_entry(dma, &c, snes_read(dma->snes, static_cast<uint32_t>(c.a_bank) << 16 | c.a_address));
        c.position = 0;
    }
}

void hdma_run_line(Dma *dma) {
    for (int n = 0; n < 8; n++) {
        DmaChannel &c = dma->channel[n];
        if (!c.hdma_enabled) continue;
        uint8_t bit = static_cast<uint8_t>(1u << n);
        if (dma->hdma_pending & bit) {
            // Enabled mid-frame: this line only reads the first entry.
            dma->hdma_pending &= static_cast<uint8_t>(~bit);
            c.table_address = c.a_address;
            hdma_load_entry(dma, &c);
            c.position = 0;
            continue;
        }
        if (c.terminated) continue;
        if (c.do_transfer) {
            int mode = c.mode & 7;
            for (int j = 0; j < kHdmaBytesPerLine[mode]; j++) {
                uint8_t b = static_cast<uint8_t>(c.b_address + kPattern[mode][j]);
                ppu_capture_set_source(PPU_SOURCE_HDMA);
                if (c.indirect) {
                    dma_transfer_unit(dma, c.count, c.indirect_bank, b, 0, n);
                    c.count++;
                } else {
                    dma_transfer_unit(dma, c.table_address, c.a_bank, b, 0, n);
                    c.table_address++;
                }
                ppu_capture_set_source(PPU_SOURCE_CPU);
            }
        }
        c.line_counter--;
        c.do_transfer = c.line_counter >> 7;
        if ((c.line_counter & 0x7F) == 0) hdma_load_entry(dma, &c);
    }
}

uint8_t dma_get_hdma_pending(const Dma *dma) { return dma ? dma->hdma_pending : 0; }

void dma_set_hdma_pending(Dma *dma, uint8_t mask) {
    if (dma) dma->hdma_pending = mask;
}

uint16_t dma_channel_count(const Dma *dma, int channel) { return dma->channel[channel & 7].count; }

void dma_save_load(Dma *dma, StateStream *stream) {
    static_assert(kChannelBytes == 208, "eight 26-byte channel records");
    // The section is built from the live record first, so a stream that
    // moves nothing (measuring, or failed) leaves the record as it was.
    uint8_t section[DMA_SECTION_BYTES] = {};
    size_t length = DMA_SECTION_BYTES;
    size_t wait_at = 210, active_at = 214;
    if (!stream->saving && stream->read_at) {
        uint8_t head[sizeof(kPpuHead)];
        if (stream->read_at(stream, DMA_SECTION_LEGACY_BYTES, head, sizeof(head)) &&
            std::memcmp(head, kPpuHead, sizeof(head)) == 0) {
            length = DMA_SECTION_LEGACY_BYTES;
            wait_at = 208;
            active_at = 212;
        }
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the DMA section copies little-endian channel records"
#endif
    std::memcpy(section, dma->channel, kChannelBytes);
    le_put32(section + wait_at, dma->dma_wait);
    section[active_at] = dma->dma_active;

    uint64_t before = stream->position;
    state_transfer(stream, section, length);
    if (stream->saving || stream->error || stream->position != before + length) return;

    std::memcpy(dma->channel, section, kChannelBytes);
    // A damaged image must not index past the pattern tables.
    for (DmaChannel &c : dma->channel) {
        c.mode &= 7;
        c.position &= 3;
    }
    uint32_t wait = le_get32(section + wait_at);
    dma->dma_wait = wait < kWaitMax ? wait : kWaitMax;
    dma->dma_active = section[active_at] ? 1 : 0;
}

int dma_debug_enabled(void) {
    if (g_diag.debug < 0) g_diag.debug = std::getenv("TALVEX_DMA_DEBUG") != nullptr;
    return g_diag.debug;
}

void dma_diagnostics_reset(void) { g_diag = DmaDiagnostics{}; }
