// SuperFX clock, buses and register window. Time is counted in master clocks:
// each access costs what CLSR selects, the one-entry ROM buffer and the posted
// RAM write complete after their delays, and the chip is run to the console's
// clock in steps while the granted carry lasts. The opcodes are gsu_exec.cpp's.
#include "runtime/coproc/gsu.h"

#include <cstring>

namespace {

// Models the SuperFX's time, memory accesses and S-CPU side on one GsuState, whose memory pointers
// and masks gsu_attach must set first. Time is spent through gsu_consume, which ages the
// ROM-buffer reload and the posted RAM write, completes them when their delays run out, and
// charges the clock carry. Fetches and RAM accesses therefore wait for a pending operation by
// consuming its remaining delay. The register window changes the same record, and the GO, RAN and
// RON bits decide what the S-CPU's memory ports return. Saving goes through a fixed-layout block
// that loading unpacks with its fields masked.
constexpr uint32_t kNoKey = UINT32_MAX;

// ROM reads while the GSU owns the ROM bus: the S-CPU sees this fixed pattern,
// which points the interrupt vectors into low RAM.
constexpr uint8_t kRonPattern[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};

inline uint32_t access_clocks(const GsuState *g) { return g->clsr ? 5 : 6; }

inline void invalidate_cache(GsuState *g) { std::memset(g->line_valid, 0, sizeof g->line_valid); }

// Consuming exactly the remaining delay makes gsu_consume finish the reload, so rom_buffer holds
// the new byte on return.
inline void wait_rom_buffer(GsuState *g) {
    if (g->rom_buffer_delay) gsu_consume(g, g->rom_buffer_delay);
}

inline void wait_ram_write(GsuState *g) {
    if (g->ram_write_delay) gsu_consume(g, g->ram_write_delay);
}

// Only starts the delay; the byte is read when it ends, from ROMBR:R14 as they stand then.
// Starting again while one is pending restarts the wait.
inline void start_rom_reload(GsuState *g) {
    g->sfr |= GSU_SFR_R;
    g->rom_buffer_delay = access_clocks(g);
}

}  // namespace

void gsu_attach(GsuState *g, const uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size) {
    g->rom = rom;
    g->rom_size = rom_size;
    g->ram = ram;
    g->ram_size = ram_size;
    // The reset keeps these pointers and sizes and derives the masks from them, so it has to come
    // last.
    gsu_reset(g);
}

void gsu_reset(GsuState *g) {
    // Holds the old record while everything is zeroed, so a field survives only if it is copied
    // back below.
    const GsuState kept = *g;
    std::memset(g, 0, sizeof *g);
    g->rom = kept.rom;
    g->rom_size = kept.rom_size;
    // Size minus one works as a wrap mask only for a power of two: 0x100000 gives 0xFFFFF.
    g->rom_mask = kept.rom_size - 1;
    g->ram = kept.ram;
    g->ram_size = kept.ram_size;
    g->ram_mask = kept.ram_size - 1;
    // What the title installed survives; triggers, bounds and the clear list
    // it installs again after every reset.
    g->hooks = kept.hooks;
    g->hook_count = kept.hook_count;
    g->hook_word = kept.hook_word;
    g->replay_mode = kept.replay_mode;
    g->wide_bitmap = kept.wide_bitmap;
    g->coverage_map = kept.coverage_map;
    g->host_buffers[0] = kept.host_buffers[0];
    g->host_buffers[1] = kept.host_buffers[1];
    g->snapshot = kept.snapshot;
    g->snapshot_ram = kept.snapshot_ram;
    g->extra_columns = kept.extra_columns;
    g->replay_instance = kept.replay_instance;
    // Clears the marks in the separate instance record, so a replay armed before the reset does
    // not run after it.
    if (g->replay_instance) g->replay_instance->instance_armed = g->replay_instance->instance_running = 0;
    g->vcr = 4;
    g->primary.key = g->secondary.key = -1;
    g->pipeline = 1;  // NOP
    g->last_pc_key = kNoKey;
}

// Both delays elapse in parallel over the same n clocks, and n is charged to the carry once.
// Callers spend the time before they touch memory, so an operation that falls due lands first.
void gsu_consume(GsuState *g, uint32_t n) {
    if (g->rom_buffer_delay) {
        // Subtracts at most what is left, as the unsigned delay would otherwise wrap: a delay of 5
        // with n = 6 ends at 0.
        g->rom_buffer_delay -= n < g->rom_buffer_delay ? n : g->rom_buffer_delay;
        if (!g->rom_buffer_delay) {
            g->sfr &= ~GSU_SFR_R;
            g->rom_buffer = gsu_bus_read(g, (uint32_t)g->rombr << 16 | g->r[14].value);
        }
    }
    if (g->ram_write_delay) {
        g->ram_write_delay -= n < g->ram_write_delay ? n : g->ram_write_delay;
        // The posted byte lands now, in the bank RAMBR holds at this moment. Bank 1, address
        // 0x1234 forms 0x711234, which a 128 KiB mask turns into offset 0x11234.
        if (!g->ram_write_delay && g->rambr < 2)
            g->ram[(((uint32_t)g->rambr + 0x70) << 16 | g->ram_write_address) & g->ram_mask] = g->ram_write_byte;
    }
    g->clock_carry -= n;
}

uint8_t gsu_bus_read(GsuState *g, uint32_t address) {
    uint8_t bank = (uint8_t)(address >> 16);
    // Banks below 0x40 map 32 KiB each, with address bit 15 ignored: 0x018000 reads ROM offset
    // 0x8000.
    if (bank < 0x40) return g->rom[((uint32_t)(bank & 0x3F) * 0x8000 + (address & 0x7FFF)) & g->rom_mask];
    // Banks 0x40 to 0x5F are linear, and the mask drops the address bits above the ROM size.
    if (bank < 0x60) return g->rom[address & g->rom_mask];
    if (bank == 0x70 || bank == 0x71) return g->ram[address & g->ram_mask];
    return 0;
}

uint8_t gsu_fetch(GsuState *g, uint16_t address) {
    uint16_t d = (uint16_t)(address - g->cbr);
    if (d < 512) {
        uint8_t *valid = &g->line_valid[d >> 4];
        if (*valid) {
            gsu_consume(g, g->clsr ? 1 : 2);
        } else {
            // A miss fills the whole 16-byte line before the byte is served.
            uint32_t bank = (uint32_t)g->pbr << 16;
            uint16_t line = (uint16_t)(d & 0xFFF0);
            uint16_t from = (uint16_t)((line + g->cbr) & 0xFFF0);
            for (int i = 0; i < 16; i++) {
                // Time passes before each byte is read, so a posted RAM write can land during the
                // fill and be seen by later reads. A whole line costs 80 or 96 clocks, with no hit
                // cost added.
                gsu_consume(g, access_clocks(g));
                g->cache[line + i] = gsu_bus_read(g, bank | (uint16_t)(from + i));
            }
            *valid = 1;
        }
        return g->cache[d];
    }
    // Outside the cache the fetch shares the bus with the ROM buffer (ROM
    // banks) or the posted RAM write (RAM banks) and waits for it.
    if (g->pbr < 0x60) wait_rom_buffer(g);
    else wait_ram_write(g);
    gsu_consume(g, access_clocks(g));
    return gsu_bus_read(g, (uint32_t)g->pbr << 16 | address);
}

uint8_t gsu_fetch_operand(GsuState *g) {
    // The operand is the byte already fetched ahead; it is saved before the pipeline is refilled
    // from the next address.
    uint8_t value = g->pipeline;
    uint16_t pc = (uint16_t)(g->r[15].value + 1);
    g->r[15].value = pc;
    g->last_pc_key = (uint32_t)g->pbr << 16 | pc;
    g->pipeline = gsu_fetch_fast(g, pc);
    // This advance of R15 is ordinary sequencing, so its written mark is cleared to keep it from
    // counting as a jump.
    g->r[15].written = 0;
    return value;
}

uint8_t gsu_ram_read(GsuState *g, uint16_t address) {
    // Lets the posted write land first, so a load from the same address returns the new byte.
    wait_ram_write(g);
    return gsu_bus_read(g, (((uint32_t)g->rambr << 16) | address) + 0x700000);
}

void gsu_ram_write(GsuState *g, uint16_t address, uint8_t value) {
    // There is room for one posted write only. Waiting here lets an earlier one land before its
    // address and byte are replaced.
    wait_ram_write(g);
    g->ram_write_address = address;
    g->ram_write_byte = value;
    // Posting costs nothing by itself; the time is paid by later work, or by the next access that
    // has to wait.
    g->ram_write_delay = access_clocks(g);
}

uint8_t gsu_read_register(GsuState *g, uint16_t address) {
    uint16_t a = address & 0x3FF;
    if (a < 0x20) {
        uint16_t v = g->r[a >> 1].value;
        return (uint8_t)(a & 1 ? v >> 8 : v);
    }
    // The window is rotated by CBR: with CBR at 0x0040, $3100 shows cache[0x40]. Writes use the
    // same mapping.
    if (a >= 0x100 && a < 0x300) return g->cache[(a - 0x100 + g->cbr) & 0x1FF];
    switch (a) {
    case 0x30: return (uint8_t)g->sfr;
    case 0x31: {
        // Taken before the flag is cleared, so the reader still sees the interrupt that this read
        // acknowledges.
        uint8_t high = (uint8_t)(g->sfr >> 8);
        g->sfr &= ~GSU_SFR_IRQ;
        g->irq_line = 0;
        return high;
    }
    case 0x34: return g->pbr;
    case 0x36: return g->rombr;
    case 0x3B: return g->vcr;
    case 0x3C: return g->rambr;
    case 0x3E: return (uint8_t)g->cbr;
    case 0x3F: return (uint8_t)(g->cbr >> 8);
    default: return 0;
    }
}

void gsu_write_register(GsuState *g, uint16_t address, uint8_t value) {
    uint16_t a = address & 0x3FF;
    if (a < 0x20) {
        GsuRegister &r = g->r[a >> 1];
        // Replaces one half and keeps the other. R15's low byte must be written first, because its
        // high byte triggers the launch with the value then in place.
        r.value = a & 1 ? (uint16_t)((r.value & 0x00FF) | value << 8) : (uint16_t)((r.value & 0xFF00) | value);
        r.written = 1;
        // Either byte of R14 restarts the reload, so after a two-byte write the delay counts from
        // the second.
        if ((a >> 1) == 14) start_rom_reload(g);
        if (a == 0x1F) gsu_note_launch(g);  // writing R15's high byte launches the program
        return;
    }
    if (a >= 0x100 && a < 0x300) {
        uint16_t index = (uint16_t)((a - 0x100 + g->cbr) & 0x1FF);
        g->cache[index] = value;
        // A line counts as loaded only once its last byte is written.
        if ((index & 15) == 15) g->line_valid[index >> 4] = 1;
        return;
    }
    switch (a) {
    case 0x30: {
        // Sampled before SFR changes, since only a fall of GO from 1 to 0 resets CBR and empties
        // the cache.
        bool was_running = g->sfr & GSU_SFR_GO;
        g->sfr = (uint16_t)((g->sfr & 0xFF00) | value);
        if (was_running && !(value & GSU_SFR_GO)) {
            g->cbr = 0;
            invalidate_cache(g);
        }
        return;
    }
    case 0x31: g->sfr = (uint16_t)((g->sfr & 0x00FF) | value << 8); return;
    case 0x33: g->bramr = value & 1; return;
    case 0x34:
        g->pbr = value & 0x7F;
        // Cache lines are identified by their offset from CBR alone, so lines of the old bank
        // would otherwise hit in the new one.
        invalidate_cache(g);
        return;
    case 0x37: g->cfgr = value & 0xA0; return;
    case 0x38: g->scbr = value; return;
    case 0x39: g->clsr = value & 1; return;
    case 0x3A: g->scmr = value & 0x3F; return;
    default: return;
    }
}

uint8_t gsu_cpu_read_ram(GsuState *g, uint32_t offset, uint8_t substitute) {
    if ((g->sfr & GSU_SFR_GO) && (g->scmr & 0x08)) return substitute;  // RAN: the GSU owns game RAM
    return g->ram[offset & g->ram_mask];
}

void gsu_cpu_write_ram(GsuState *g, uint32_t offset, uint8_t value) { g->ram[offset & g->ram_mask] = value; }

uint8_t gsu_cpu_read_rom(GsuState *g, uint32_t offset) {
    // The pattern repeats every 16 bytes. The S-CPU's NMI vector at $FFEA picks entries 10 and 11,
    // 8 and 1, which make $0108.
    if ((g->sfr & GSU_SFR_GO) && (g->scmr & 0x10)) return kRonPattern[offset & 15];  // RON
    return g->rom[offset & g->rom_mask];
}

// The span stops where the mask would wrap: with a mask of 0xFFFF, offset 0x1FFF0 starts at 0xFFF0
// and has 16 bytes. When the result is null, *bytes is not written.
const uint8_t *gsu_cpu_ram_span(const GsuState *g, uint32_t offset, uint32_t *bytes) {
    if ((g->sfr & GSU_SFR_GO) && (g->scmr & 0x08)) return nullptr;
    const uint32_t at = offset & g->ram_mask;
    *bytes = g->ram_mask + 1 - at;
    return g->ram + at;
}

const uint8_t *gsu_cpu_rom_span(const GsuState *g, uint32_t offset, uint32_t *bytes) {
    if ((g->sfr & GSU_SFR_GO) && (g->scmr & 0x10)) return nullptr;
    const uint32_t at = offset & g->rom_mask;
    *bytes = g->rom_mask + 1 - at;
    return g->rom + at;
}

// The section's layout is fixed (offsets below); fields are packed one by
// one, never copied as the C struct, and every padding byte is written as 0.
namespace {
// Registers take 4 bytes each, hence SFR at 64. Any change of an offset breaks existing images,
// and the last field must stay below GSU_STATE_BYTES.
constexpr size_t kRegsAt = 0, kSfrAt = 64, kPbrAt = 66, kRombrAt = 67, kRambrAt = 68, kCbrAt = 70,
                 kScbrAt = 72, kScmrAt = 73, kColrAt = 74, kPorAt = 75, kBramrAt = 76, kVcrAt = 77,
                 kCfgrAt = 78, kClsrAt = 79, kPipelineAt = 80, kLastRamAt = 82, kSregAt = 84, kDregAt = 85,
                 kRomDelayAt = 88, kRomBufferAt = 92, kRamDelayAt = 96, kRamAddressAt = 100, kRamByteAt = 102,
                 kCacheAt = 103, kValidAt = 615, kPrimaryAt = 648, kSecondaryAt = 660, kClockAt = 672,
                 kCarryAt = 680, kIrqAt = 688;

void pack_pixel_cache(uint8_t *p, const GsuPixelCache &c) {
    // An empty cache's key of -1 is stored as 0xFFFF, and the int16_t cast in unpack_pixel_cache
    // restores it.
    le_put16(p, (uint16_t)c.key);
    p[2] = c.mask;
    std::memcpy(p + 3, c.colour, 8);
}

void unpack_pixel_cache(const uint8_t *p, GsuPixelCache &c) {
    c.key = (int16_t)le_get16(p);
    c.mask = p[2];
    std::memcpy(c.colour, p + 3, 8);
}

void pack(const GsuState *g, uint8_t *p) {
    // Zeroing first fixes the padding, which gsu_serialize relies on when it compares two blocks
    // byte by byte.
    std::memset(p, 0, GSU_STATE_BYTES);
    for (int n = 0; n < 16; n++) {
        le_put16(p + kRegsAt + 4 * n, g->r[n].value);
        p[kRegsAt + 4 * n + 2] = g->r[n].written;
    }
    le_put16(p + kSfrAt, g->sfr);
    p[kPbrAt] = g->pbr;
    p[kRombrAt] = g->rombr;
    p[kRambrAt] = g->rambr;
    le_put16(p + kCbrAt, g->cbr);
    p[kScbrAt] = g->scbr;
    p[kScmrAt] = g->scmr;
    p[kColrAt] = g->colr;
    p[kPorAt] = g->por;
    p[kBramrAt] = g->bramr;
    p[kVcrAt] = g->vcr;
    p[kCfgrAt] = g->cfgr;
    p[kClsrAt] = g->clsr;
    p[kPipelineAt] = g->pipeline;
    le_put16(p + kLastRamAt, g->last_ram_address);
    p[kSregAt] = g->sreg;
    p[kDregAt] = g->dreg;
    le_put32(p + kRomDelayAt, g->rom_buffer_delay);
    p[kRomBufferAt] = g->rom_buffer;
    le_put32(p + kRamDelayAt, g->ram_write_delay);
    le_put16(p + kRamAddressAt, g->ram_write_address);
    p[kRamByteAt] = g->ram_write_byte;
    std::memcpy(p + kCacheAt, g->cache, 512);
    std::memcpy(p + kValidAt, g->line_valid, 32);
    pack_pixel_cache(p + kPrimaryAt, g->primary);
    pack_pixel_cache(p + kSecondaryAt, g->secondary);
    le_put64(p + kClockAt, g->clock_position);
    // The carry can be negative; it is stored as its 64-bit pattern and cast back to signed on
    // loading.
    le_put64(p + kCarryAt, (uint64_t)g->clock_carry);
    p[kIrqAt] = g->irq_line;
}

void unpack(GsuState *g, const uint8_t *p) {
    for (int n = 0; n < 16; n++) {
        g->r[n].value = le_get16(p + kRegsAt + 4 * n);
        g->r[n].written = p[kRegsAt + 4 * n + 2];
    }
    g->sfr = le_get16(p + kSfrAt);
    // The masks here and below match those of the register writes, so a loaded field stays within
    // the bits the chip uses.
    g->pbr = p[kPbrAt] & 0x7F;
    g->rombr = p[kRombrAt] & 0x7F;
    // One bit keeps the RAM bank at 0 or 1, the only values for which gsu_consume stores a posted
    // write.
    g->rambr = p[kRambrAt] & 1;
    g->cbr = le_get16(p + kCbrAt);
    g->scbr = p[kScbrAt];
    g->scmr = p[kScmrAt] & 0x3F;
    g->colr = p[kColrAt];
    g->por = p[kPorAt] & 0x1F;
    g->bramr = p[kBramrAt] & 1;
    g->vcr = p[kVcrAt];
    g->cfgr = p[kCfgrAt] & 0xA0;
    g->clsr = p[kClsrAt] & 1;
    g->pipeline = p[kPipelineAt];
    g->last_ram_address = le_get16(p + kLastRamAt);
    g->sreg = p[kSregAt] & 15;  // indices: a hostile image must not reach past R15
    g->dreg = p[kDregAt] & 15;
    g->rom_buffer_delay = le_get32(p + kRomDelayAt);
    g->rom_buffer = p[kRomBufferAt];
    g->ram_write_delay = le_get32(p + kRamDelayAt);
    g->ram_write_address = le_get16(p + kRamAddressAt);
    g->ram_write_byte = p[kRamByteAt];
    std::memcpy(g->cache, p + kCacheAt, 512);
    std::memcpy(g->line_valid, p + kValidAt, 32);
    unpack_pixel_cache(p + kPrimaryAt, g->primary);
    unpack_pixel_cache(p + kSecondaryAt, g->secondary);
    g->clock_position = le_get64(p + kClockAt);
    g->clock_carry = (int64_t)le_get64(p + kCarryAt);
    g->irq_line = p[kIrqAt];
}
}  // namespace

void gsu_serialize(GsuState *g, StateStream *stream) {
    uint8_t block[GSU_STATE_BYTES];
    pack(g, block);
    if (stream->saving) {
        state_transfer(stream, block, sizeof block);
        return;
    }
    uint8_t loaded[GSU_STATE_BYTES];
    // Starts from the current state, so the comparison below can tell whether the image differs.
    // An identical image returns without touching the record.
    std::memcpy(loaded, block, sizeof loaded);
    state_transfer(stream, loaded, sizeof loaded);
    if (stream->error || std::memcmp(loaded, block, sizeof loaded) == 0) return;  // a short image changes nothing
    unpack(g, loaded);
    // This key is not part of the section, so it is rebuilt from the SFR, PBR and R15 just
    // unpacked.
    g->last_pc_key = (g->sfr & GSU_SFR_GO) ? ((uint32_t)g->pbr << 16 | (uint16_t)(g->r[15].value - 1)) : kNoKey;
    // A redirect requested by a hook before the load belongs to the replaced state and is dropped.
    g->redirect_request = 0;
}
