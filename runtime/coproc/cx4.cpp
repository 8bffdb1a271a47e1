// CX4 host interface, bus and scheduler: the S-CPU's register tables, the
// chip's view of ROM, cartridge RAM, data RAM and its own registers with wait
// states, the delayed bus transfer, the program cache, DMA, the clock
// conversion (20,000,000 / 21,477,272 of the master clock) and the section.
#include "runtime/coproc/cx4.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// pack_registers writes each field at a fixed byte offset by hand (a at 8, product at 16, r at
// 44), so these checks stop the build if the struct drifts away from those offsets.
static_assert(sizeof(Cx4Registers) == CX4_REGISTER_BYTES, "register block layout");
static_assert(offsetof(Cx4Registers, a) == 8 && offsetof(Cx4Registers, product) == 16 &&
                  offsetof(Cx4Registers, r) == 44,
              "register block layout");
// Ties the struct to the offsets used in pack_mmio: page_tag at 44, dma_pending at 60, xfer_active
// at 76 and xfer_address at 80.
static_assert(sizeof(Cx4Mmio) == CX4_MMIO_BYTES, "MMIO block layout");
static_assert(offsetof(Cx4Mmio, page_tag) == 44 && offsetof(Cx4Mmio, dma_pending) == 60 &&
                  offsetof(Cx4Mmio, xfer_active) == 76 && offsetof(Cx4Mmio, xfer_address) == 80,
              "MMIO block layout");

namespace {

constexpr uint64_t kChipRate = 20000000, kMasterRate = 21477272;
// Slack on top of the budget for the scheduler's iteration limit. Some passes cost no cycles, such
// as a load request for a page already cached or a DMA of length zero.
constexpr int64_t kGuardIterations = 4096;

enum Area { AREA_NONE, AREA_ROM, AREA_CART_RAM, AREA_DATA_RAM, AREA_MMIO };

bool g_guard_reported = false;  // once per process

// Dropping bit 7 folds banks $B0-$BF onto $30-$3F.
inline bool hirom_ram_bank(uint8_t bank) { return (bank & 0x7F) >= 0x30 && (bank & 0x7F) <= 0x3F; }

// Which of the chip's areas an address falls in; cartridge RAM is tested
// before ROM so that banks $F0-$F7 reach it on the LoROM map.
Area area_of(const Cx4State *c, uint32_t address) {
    uint8_t bank = (uint8_t)(address >> 16);
    uint16_t a = (uint16_t)address;
    bool window = (a & 0xE000) == 0x6000;
    if (c->hirom_map) {
        if (hirom_ram_bank(bank) && window) return AREA_CART_RAM;
    } else if ((bank & 0x7F) >= 0x70 && (bank & 0x7F) <= 0x77) {
        return AREA_CART_RAM;
    }
    // Bit 22 clear with bit 15 set selects the upper half of banks $00-$3F and $80-$BF; banks
    // $C0-$FF are ROM throughout, apart from what was claimed as cartridge RAM above.
    if ((address & 0x408000) == 0x008000 || bank >= 0xC0) return AREA_ROM;
    if (c->hirom_map && hirom_ram_bank(bank)) return AREA_NONE;
    // Covers $6000-$6BFF and $7000-$7BFF. Users mask with $FFF, so $7000 reaches the same byte as
    // $6000.
    if (!(bank & 0x40) && window && (a & 0x0C00) != 0x0C00) return AREA_DATA_RAM;
    // The mask leaves out bit 12, so the registers show at both $6C00-$6FFF and $7C00-$7FFF.
    if ((address & 0x40EC00) == 0x6C00) return AREA_MMIO;
    return AREA_NONE;
}

// LoROM drops address bit 15 and packs the 32 KiB halves together: $018000 gives $008000. The
// modulo mirrors a smaller image and needs a nonzero size, so callers test c->rom first;
// cx4_create keeps that pointer null when the size is zero.
uint32_t rom_offset(const Cx4State *c, uint32_t address) {
    uint32_t offset = c->hirom_map ? (address & 0x3FFFFF) : (((address >> 1) & 0x1F8000) | (address & 0x7FFF));
    return offset % c->rom_size;
}

// HiROM takes 8 KiB per bank, so $316000 gives $2000; LoROM takes 32 KiB per bank, so $710000
// gives $8000. As with ROM, the pointer must be tested before the call because ram_size may be
// zero.
uint32_t cart_ram_offset(const Cx4State *c, uint32_t address) {
    uint32_t offset = c->hirom_map ? (((address >> 3) & 0x1E000) | (address & 0x1FFF))
                                   : (((address >> 1) & 0x38000) | (address & 0x7FFF));
    return offset % c->ram_size;
}

// Replaces one byte (0 to 2) of a 24-bit register and leaves the other two, so the host can write
// the bytes in any order.
inline void set_byte24(uint32_t *value, unsigned byte, uint8_t v) {
    *value = ((*value & ~(0xFFu << (8 * byte))) | (uint32_t)v << (8 * byte)) & 0xFFFFFF;
}

// Bit 0 is suspend, bit 1 the interrupt flag, bit 6 running or busy, bit 7 busy. A halted chip
// with a DMA pending therefore reads $C0, one that is just executing reads $40, and an idle one
// reads 0.
inline uint8_t status_byte(const Cx4State *c) {
    uint8_t s = (uint8_t)((c->mmio.suspend ? 1 : 0) | (c->reg.irq_flag ? 2 : 0));
    if (cx4_busy(c)) s |= 0xC0;
    else if (!c->mmio.halted) s |= 0x40;
    return s;
}

// The current cache page already holds PB's page (the common case of
// cx4_cache_page, checked without a call).
inline bool page_present(const Cx4State *c) {
    // A page is 256 words of two bytes, hence the 512. The tag holds the page's 24-bit byte
    // address: pb 2 with base $8000 gives $8400.
    return c->mmio.page_tag[c->mmio.cache_page & 1] == (((uint32_t)c->reg.pb * 512 + c->mmio.program_base) & 0xFFFFFF);
}

inline bool halted_and_idle(const Cx4State *c) {
    return c->mmio.halted && !cx4_busy(c) && !c->mmio.lockup && !c->mmio.suspend;
}

}  // namespace

// A pointer and its size are kept only as a pair: if either is missing both become zero, which the
// bus functions rely on to avoid a modulo by zero. The buffers are used in place and not copied,
// so they must outlive the state.
Cx4State *cx4_create(const uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size, uint8_t hirom_map) {
    auto *c = static_cast<Cx4State *>(std::calloc(1, sizeof(Cx4State)));
    if (!c) return nullptr;
    c->rom = rom_size ? rom : nullptr;
    c->rom_size = rom ? rom_size : 0;
    c->ram = ram_size ? ram : nullptr;
    c->ram_size = ram ? ram_size : 0;
    c->hirom_map = hirom_map ? 1 : 0;
    cx4_reset(c);
    return c;
}

// Frees only the state; the ROM and RAM buffers stay with the caller. A null pointer is accepted.
void cx4_destroy(Cx4State *c) { std::free(c); }

// Accepts only an image of the exact size and otherwise returns 0 with the old table untouched.
// Each word is three bytes, low byte first: 01 02 03 becomes $030201.
int cx4_load_firmware(Cx4State *c, const uint8_t *image, size_t size) {
    if (!c || !image || size != CX4_DATA_ROM_FILE_BYTES) return 0;
    for (int i = 0; i < CX4_DATA_ROM_WORDS; i++)
        c->data_rom[i] = image[3 * i] | (uint32_t)image[3 * i + 1] << 8 | (uint32_t)image[3 * i + 2] << 16;
    c->data_rom_loaded = 1;
    return 1;
}

// Leaves the ROM, cartridge RAM, map choice and loaded data ROM alone, so firmware need not be
// loaded again after a reset.
void cx4_reset(Cx4State *c) {
    if (!c) return;
    std::memset(&c->reg, 0, sizeof c->reg);
    std::memset(&c->mmio, 0, sizeof c->mmio);
    std::memset(c->stack, 0, sizeof c->stack);
    std::memset(c->cache, 0, sizeof c->cache);
    std::memset(c->data_ram, 0, sizeof c->data_ram);
    // The chip stays halted until a write to $7F4F starts it.
    c->mmio.halted = 1;
    c->mmio.r7f52 = 1;
    // A setting of 3 costs four cycles per access, since cx4_wait_cycles adds one.
    c->mmio.rom_wait = c->mmio.ram_wait = 3;
    c->irq_line = 0;
    c->clock_position = 0;
    c->budget = 0;
    c->clock_remainder = 0;
    c->run_guard = 0;
}

// ---- the S-CPU's window ----

uint8_t cx4_read(Cx4State *c, uint16_t address) {
    if (!c || (address & 0xE000) != 0x6000) return 0;
    if ((address & 0x0C00) != 0x0C00) return c->data_ram[address & 0xFFF];
    return cx4_read_mmio(c, address & 0x3FF);
}

void cx4_write(Cx4State *c, uint16_t address, uint8_t value) {
    if (!c || (address & 0xE000) != 0x6000) return;
    if ((address & 0x0C00) != 0x0C00) c->data_ram[address & 0xFFF] = value;
    else cx4_write_mmio(c, address & 0x3FF, value);
}

// Gives direct access to data RAM only. Register addresses return null because their writes have
// side effects that must go through cx4_write.
uint8_t *cx4_ram_pointer(Cx4State *c, uint16_t address) {
    if (!c || (address & 0xE000) != 0x6000 || (address & 0x0C00) == 0x0C00) return nullptr;
    return &c->data_ram[address & 0xFFF];
}

int cx4_busy(const Cx4State *c) {
    return c && (c->mmio.cache_pending || c->mmio.dma_pending || c->mmio.xfer_active);
}

// Maps the low six address bits into $7F40-$7F7F. For example $FFEE becomes $7F6E, which is
// vectors[14].
uint8_t cx4_read_vector(Cx4State *c, uint16_t address) {
    return cx4_read_mmio(c, (uint16_t)((0x7F40 | (address & 0x3F)) & 0x3FF));
}

int cx4_irq_pending(const Cx4State *c) { return c && c->irq_line; }

uint8_t cx4_read_mmio(Cx4State *c, uint16_t low10) {
    if (!c) return 0;
    // Rebasing the low ten bits to $7C00 lets both register mirrors share one set of case labels.
    uint16_t address = (uint16_t)(0x7C00 | (low10 & 0x3FF));
    if (address < 0x7F40) return 0;
    const Cx4Mmio &m = c->mmio;
    if (address >= 0x7F80) {
        // Sixteen registers of three bytes fill $30 bytes, repeated at $7FC0. $7F84 has offset 4,
        // which is byte 1 of r[1].
        unsigned offset = address & 0x3F;
        if (offset >= 0x30) return 0;  // $7FB0-$7FBF, $7FF0-$7FFF
        return (uint8_t)(c->reg.r[offset / 3] >> (8 * (offset % 3)));
    }
    if (address >= 0x7F60) return m.vectors[address - 0x7F60];
    switch (address) {
    case 0x7F40: case 0x7F41: case 0x7F42: return (uint8_t)(m.dma_source >> (8 * (address - 0x7F40)));
    case 0x7F43: return (uint8_t)m.dma_length;
    case 0x7F44: return (uint8_t)(m.dma_length >> 8);
    case 0x7F45: case 0x7F46: case 0x7F47: return (uint8_t)(m.dma_target >> (8 * (address - 0x7F45)));
    case 0x7F48: return m.cache_page;
    case 0x7F49: case 0x7F4A: case 0x7F4B: return (uint8_t)(m.program_base >> (8 * (address - 0x7F49)));
    case 0x7F4C: return (uint8_t)(m.page_lock[1] << 1 | m.page_lock[0]);
    case 0x7F4D: return (uint8_t)m.program_page;
    case 0x7F4E: return (uint8_t)(m.program_page >> 8);
    case 0x7F4F: return m.r7f4f;
    case 0x7F50: return (uint8_t)(m.rom_wait << 4 | m.ram_wait);
    case 0x7F51: return m.irq_disable;
    case 0x7F52: return m.r7f52;
    case 0x7F58: case 0x7F5A: return 0;
    default: return status_byte(c);  // $7F53-$7F5F
    }
}

void cx4_write_mmio(Cx4State *c, uint16_t low10, uint8_t value) {
    if (!c) return;
    uint16_t address = (uint16_t)(0x7C00 | (low10 & 0x3FF));
    if (address < 0x7F40) return;
    Cx4Mmio &m = c->mmio;
    if (address >= 0x7F80) {
        unsigned offset = address & 0x3F;
        if (offset < 0x30) set_byte24(&c->reg.r[offset / 3], offset % 3, value);
        return;
    }
    if (address >= 0x7F60) {
        m.vectors[address - 0x7F60] = value;
        return;
    }
    switch (address) {
    case 0x7F40: case 0x7F41: case 0x7F42: set_byte24(&m.dma_source, address - 0x7F40, value); return;
    case 0x7F43: m.dma_length = (uint16_t)((m.dma_length & 0xFF00) | value); return;
    case 0x7F44: m.dma_length = (uint16_t)((m.dma_length & 0x00FF) | value << 8); return;
    case 0x7F45: case 0x7F46: set_byte24(&m.dma_target, address - 0x7F45, value); return;
    // Writing the top byte of the target is what starts a DMA, so source, length and the lower
    // target bytes must be set first. While the chip runs the byte is stored but nothing is
    // queued. The copy itself happens later, in cx4_run_to_clock.
    case 0x7F47:
        set_byte24(&m.dma_target, 2, value);
        if (m.halted) m.dma_pending = 1;
        return;
    // Selects the page and, if halted, queues a load; the scheduler then calls cx4_cache_page with
    // the current pb and program_base.
    case 0x7F48:
        m.cache_page = value & 1;
        if (m.halted) m.cache_pending = 1;
        return;
    case 0x7F49: case 0x7F4A: case 0x7F4B: set_byte24(&m.program_base, address - 0x7F49, value); return;
    case 0x7F4C:
        m.page_lock[0] = value & 1;
        m.page_lock[1] = (value >> 1) & 1;
        return;
    case 0x7F4D: m.program_page = (uint16_t)((m.program_page & 0x7F00) | value); return;
    case 0x7F4E: m.program_page = (uint16_t)(((value << 8) | (m.program_page & 0xFF)) & 0x7FFF); return;
    // Starts the program at program_page with this value as pc, so $7F4D and $7F4E must be written
    // beforehand. On a running chip only the readable copy changes.
    case 0x7F4F:
        m.r7f4f = value;
        if (m.halted) {
            c->reg.pb = m.program_page;
            c->reg.pc = value;
            m.halted = 0;
        }
        return;
    case 0x7F50:
        m.ram_wait = value & 7;
        m.rom_wait = (value >> 4) & 7;
        return;
    case 0x7F51:
        // Disabling interrupts also withdraws one already raised, both the flag and the line.
        m.irq_disable = value & 1;
        if (m.irq_disable) c->reg.irq_flag = c->irq_line = 0;
        return;
    case 0x7F52: m.r7f52 = value & 1; return;
    // Stops the chip without going through cx4_halt, so no interrupt is raised. A pending DMA or
    // cache load is kept.
    case 0x7F53:
        m.lockup = 0;
        m.halted = 1;
        return;
    case 0x7F55: case 0x7F56: case 0x7F57: case 0x7F58: case 0x7F59: case 0x7F5A: case 0x7F5B: case 0x7F5C:
        m.suspend = 1;
        // $7F55 gives length 0, which waits until $7F5D is written; $7F56 gives 32 cycles and
        // $7F5C gives 224.
        m.suspend_length = (uint8_t)((address - 0x7F55) * 32);
        return;
    case 0x7F5D: m.suspend = 0; return;
    case 0x7F5E: c->reg.irq_flag = 0; return;  // the line stays until $7F51 bit 0
    default: return;
    }
}

// ---- the chip's bus ----

uint8_t cx4_bus_read(Cx4State *c, uint32_t address) {
    address &= 0xFFFFFF;
    switch (area_of(c, address)) {
    case AREA_ROM: return c->rom ? c->rom[rom_offset(c, address)] : 0;
    case AREA_CART_RAM: return c->ram ? c->ram[cart_ram_offset(c, address)] : 0;
    case AREA_DATA_RAM: return c->data_ram[address & 0xFFF];
    case AREA_MMIO: return cx4_read_mmio(c, address & 0x3FF);
    default: return 0;
    }
}

void cx4_bus_write(Cx4State *c, uint32_t address, uint8_t value) {
    address &= 0xFFFFFF;
    switch (area_of(c, address)) {
    case AREA_CART_RAM:
        if (c->ram) c->ram[cart_ram_offset(c, address)] = value;
        return;
    case AREA_DATA_RAM: c->data_ram[address & 0xFFF] = value; return;
    case AREA_MMIO: cx4_write_mmio(c, address & 0x3FF, value); return;
    default: return;  // ROM and unmapped
    }
}

uint32_t cx4_wait_cycles(const Cx4State *c, uint32_t address) {
    switch (area_of(c, address & 0xFFFFFF)) {
    case AREA_ROM: return c->mmio.rom_wait + 1u;
    case AREA_CART_RAM: return c->mmio.ram_wait + 1u;
    default: return 1;
    }
}

// Spends cycles and moves the delayed bus transfer along with them. The budget may go below zero;
// cx4_run_to_clock then adds new time to that debt before anything runs again.
void cx4_consume(Cx4State *c, uint32_t cycles) {
    c->budget -= cycles;
    Cx4Mmio &m = c->mmio;
    if (!m.xfer_active) return;
    if (cycles < m.xfer_cycles) {
        m.xfer_cycles = (uint8_t)(m.xfer_cycles - cycles);
        return;
    }
    // The transfer is closed before its access takes place, so a transfer that reads the status
    // register no longer counts itself as busy.
    m.xfer_active = 0;
    m.xfer_cycles = 0;
    if (m.xfer_reading) c->reg.bus_data = cx4_bus_read(c, m.xfer_address);
    else if (m.xfer_writing) cx4_bus_write(c, m.xfer_address, (uint8_t)c->reg.bus_data);
    m.xfer_reading = m.xfer_writing = 0;
}

// Raises the flag and the S-CPU line together unless $7F51 has disabled interrupts.
void cx4_halt(Cx4State *c) {
    c->mmio.halted = 1;
    if (!c->mmio.irq_disable) c->reg.irq_flag = c->irq_line = 1;
}

// Makes the page at pb current and returns 1, or returns 0 if it is in neither cache page and both
// are locked. It tries the current page, then the other one, and on a miss fills the other unless
// that is locked, in which case it refills the current one. Callers halt the chip on 0.
int cx4_cache_page(Cx4State *c) {
    Cx4Mmio &m = c->mmio;
    // Cleared first so that a request that fails is not tried again on every pass.
    m.cache_pending = 0;
    uint32_t address = ((uint32_t)c->reg.pb * 512 + m.program_base) & 0xFFFFFF;
    m.cache_page &= 1;
    if (m.page_tag[m.cache_page] == address) return 1;
    uint8_t previous = m.cache_page;
    m.cache_page ^= 1;
    if (m.page_tag[m.cache_page] == address) return 1;
    uint8_t fill = m.cache_page;
    if (m.page_lock[fill]) {
        fill = previous;
        if (m.page_lock[fill]) return 0;
    }
    m.cache_page = fill;
    m.page_tag[fill] = address;
    for (int i = 0; i < 256; i++) {
        uint32_t at = (address + 2u * i) & 0xFFFFFF;
        // Each word is charged one wait, not one per byte: with a ROM wait of 3 a full page costs
        // 256 * 4 = 1024 cycles. The whole fill runs in one go, even past the end of the budget.
        cx4_consume(c, cx4_wait_cycles(c, at));
        uint8_t low = cx4_bus_read(c, at);
        c->cache[fill][i] = (uint16_t)(low | cx4_bus_read(c, (at + 1) & 0xFFFFFF) << 8);
    }
    return 1;
}

// pc wraps from 255 to 0 at the end of a page. Execution goes on only from cache page 0 into page
// 1, with pb taken from p, and only if page 1 is not locked; in every other case the chip halts.
void cx4_advance_pc(Cx4State *c) {
    if (++c->reg.pc != 0) return;  // still inside the page
    if (c->mmio.cache_page == 0 && !c->mmio.page_lock[1]) {
        // Set before the load so that cx4_cache_page looks in page 1 first.
        c->mmio.cache_page = 1;
        c->reg.pb = c->reg.p & 0x7FFF;
        if (cx4_cache_page(c)) return;
    }
    cx4_halt(c);
}

// Copies the whole block in one call, so the budget can end far below zero. Each byte pays for its
// read and its write: from ROM with a wait of 3 to data RAM that is 4 + 1 = 5 cycles.
void cx4_dma(Cx4State *c) {
    Cx4Mmio &m = c->mmio;
    for (uint32_t i = 0; i < m.dma_length; i++) {
        uint32_t s = (m.dma_source + i) & 0xFFFFFF, t = (m.dma_target + i) & 0xFFFFFF;
        Area from = area_of(c, s), to = area_of(c, t);
        // Tested for every byte, since a range can cross into another area. Bytes already copied
        // stay, and a retry begins again at the first byte.
        if ((from == AREA_ROM && to == AREA_ROM) || (from == AREA_CART_RAM && to == AREA_CART_RAM)) {
            m.lockup = 1;  // the pending flag stays: after $7F53 the transfer is tried again
            return;
        }
        cx4_consume(c, cx4_wait_cycles(c, s));
        uint8_t value = cx4_bus_read(c, s);
        cx4_consume(c, cx4_wait_cycles(c, t));
        cx4_bus_write(c, t, value);
    }
    m.dma_pending = 0;
}

// ---- the scheduler ----

void cx4_run_to_clock(Cx4State *c, uint64_t t) {
    // run_guard turns a nested call, made while the chip is already executing, into a no-op.
    if (!c || c->run_guard) return;
    // A clock that stands still or goes back only moves the reference point and grants no cycles.
    if (t <= c->clock_position) {
        c->clock_position = t;
        return;
    }
    // The 128-bit product cannot overflow, and the remainder carries the fraction so no time is
    // lost between calls. From zero, one master clock gives 0 cycles and remainder 20,000,000; the
    // next gives 40,000,000 / 21,477,272 = 1 with 18,522,728 left.
    unsigned __int128 scaled = (unsigned __int128)(t - c->clock_position) * kChipRate + c->clock_remainder;
    c->clock_position = t;
    c->budget += (int64_t)(scaled / kMasterRate);
    c->clock_remainder = (uint32_t)(scaled % kMasterRate);
    if (c->budget < 1) return;
    // Time that passes while idle is dropped; otherwise a program started later would find it
    // saved up and run ahead of the S-CPU.
    if (halted_and_idle(c)) {
        c->budget = 0;
        return;
    }
    c->run_guard = 1;
    Cx4Mmio &m = c->mmio;
    // Passes normally cost at least one cycle, so this limit is reached only when many of them
    // spend nothing.
    int64_t iterations = c->budget + kGuardIterations;
    while (c->budget >= 1) {
        if (iterations-- <= 0) {
            if (!g_guard_reported) {
                g_guard_reported = true;
                std::fprintf(stderr, "[cx4] sync guard tripped \xE2\x80\x94 DSP is not converging\n");
            }
            c->budget = 0;
            break;
        }
        // Locked up, suspended until resumed, or halted with no load or DMA
        // to do: only time passes until the S-CPU writes again, so the whole
        // budget is spent at once (the same as one cycle per iteration).
        if (m.lockup || (m.suspend && !m.suspend_length) ||
            (!m.suspend && !m.cache_pending && !m.dma_pending && m.halted)) {
            // cx4_consume takes 32 bits, so a larger budget is spent over several passes. Going
            // through it also lets an active bus transfer finish while the chip waits.
            cx4_consume(c, (uint32_t)(c->budget > UINT32_MAX ? UINT32_MAX : c->budget));
            continue;
        }
        // The order of these branches is the priority: a timed suspend first, then a cache load,
        // then DMA, then program code.
        if (m.suspend) {
            cx4_consume(c, m.suspend_length);
            m.suspend = 0;
            m.suspend_length = 0;
        } else if (m.cache_pending) {
            if (!cx4_cache_page(c)) cx4_halt(c);
        } else if (m.dma_pending) {
            cx4_dma(c);
        } else if (page_present(c) || cx4_cache_page(c)) {
            // The word must be fetched before pc advances, because the advance may switch pages.
            // The instruction then runs with pc already at its successor, and the last word of a
            // page still executes even if the advance has just halted the chip.
            uint16_t word = c->cache[m.cache_page][c->reg.pc];
            cx4_advance_pc(c);
            cx4_consume_fast(c, 1);
            cx4_execute(c, word);
        } else {
            cx4_halt(c);
        }
    }
    c->run_guard = 0;
}

// ---- the save-state section ----

namespace {

void pack_registers(const Cx4Registers &r, uint8_t *p) {
    // Zeroing first gives the gaps between fields (such as bytes 14 and 15) a fixed value, which
    // the memcmp in cx4_serialize depends on.
    std::memset(p, 0, CX4_REGISTER_BYTES);
    le_put16(p + 0, r.pb);
    p[2] = r.pc;
    p[3] = r.n;
    p[4] = r.z;
    p[5] = r.c;
    p[6] = r.v;
    p[7] = r.irq_flag;
    le_put32(p + 8, r.a);
    le_put16(p + 12, r.p);
    le_put64(p + 16, r.product);
    le_put32(p + 24, r.bus_data);
    le_put32(p + 28, r.rom_data);
    le_put32(p + 32, r.ram_data);
    le_put32(p + 36, r.bus_address);
    le_put32(p + 40, r.data_pointer);
    for (int i = 0; i < 16; i++) le_put32(p + 44 + 4 * i, r.r[i]);
}

// Loaded values are kept to the widths the chip uses.
void unpack_registers(Cx4Registers &r, const uint8_t *p) {
    std::memset(&r, 0, sizeof r);
    r.pb = le_get16(p + 0) & 0x7FFF;
    r.pc = p[2];
    r.n = p[3] & 1;
    r.z = p[4] & 1;
    r.c = p[5] & 1;
    r.v = p[6] & 1;
    r.irq_flag = p[7] & 1;
    r.a = le_get32(p + 8) & 0xFFFFFF;
    r.p = le_get16(p + 12) & 0x7FFF;
    // The product is kept to 48 bits, twice the width of a 24-bit register.
    r.product = le_get64(p + 16) & 0xFFFFFFFFFFFFull;
    r.bus_data = le_get32(p + 24);
    r.rom_data = le_get32(p + 28);
    r.ram_data = le_get32(p + 32);
    r.bus_address = le_get32(p + 36);
    r.data_pointer = le_get32(p + 40);
    for (int i = 0; i < 16; i++) r.r[i] = le_get32(p + 44 + 4 * i) & 0xFFFFFF;
}

void pack_mmio(const Cx4Mmio &m, uint8_t *p) {
    // Bytes 59, 61-63 and 74-75 belong to no field and stay zero.
    std::memset(p, 0, CX4_MMIO_BYTES);
    p[0] = m.lockup;
    p[1] = m.halted;
    p[2] = m.irq_disable;
    p[3] = m.r7f52;
    std::memcpy(p + 4, m.vectors, 32);
    p[36] = m.rom_wait;
    p[37] = m.ram_wait;
    p[38] = m.suspend;
    p[39] = m.suspend_length;
    p[40] = m.cache_pending;
    p[41] = m.cache_page;
    p[42] = m.page_lock[0];
    p[43] = m.page_lock[1];
    le_put32(p + 44, m.page_tag[0]);
    le_put32(p + 48, m.page_tag[1]);
    le_put32(p + 52, m.program_base);
    le_put16(p + 56, m.program_page);
    p[58] = m.r7f4f;
    p[60] = m.dma_pending;
    le_put32(p + 64, m.dma_source);
    le_put32(p + 68, m.dma_target);
    le_put16(p + 72, m.dma_length);
    p[76] = m.xfer_active;
    p[77] = m.xfer_reading;
    p[78] = m.xfer_writing;
    p[79] = m.xfer_cycles;
    le_put32(p + 80, m.xfer_address);
}

void unpack_mmio(Cx4Mmio &m, const uint8_t *p) {
    std::memset(&m, 0, sizeof m);
    m.lockup = p[0] & 1;
    m.halted = p[1] & 1;
    m.irq_disable = p[2] & 1;
    m.r7f52 = p[3] & 1;
    std::memcpy(m.vectors, p + 4, 32);
    m.rom_wait = p[36] & 7;
    m.ram_wait = p[37] & 7;
    m.suspend = p[38] & 1;
    m.suspend_length = p[39];
    m.cache_pending = p[40] & 1;
    m.cache_page = p[41] & 1;  // an index into the cache
    m.page_lock[0] = p[42] & 1;
    m.page_lock[1] = p[43] & 1;
    m.page_tag[0] = le_get32(p + 44);
    m.page_tag[1] = le_get32(p + 48);
    m.program_base = le_get32(p + 52) & 0xFFFFFF;
    m.program_page = le_get16(p + 56) & 0x7FFF;
    m.r7f4f = p[58];
    m.dma_pending = p[60] & 1;
    m.dma_source = le_get32(p + 64) & 0xFFFFFF;
    m.dma_target = le_get32(p + 68) & 0xFFFFFF;
    m.dma_length = le_get16(p + 72);
    m.xfer_active = p[76] & 1;
    m.xfer_reading = p[77] & 1;
    m.xfer_writing = p[78] & 1;
    m.xfer_cycles = p[79];
    // Left at full width here; cx4_bus_read and cx4_bus_write cut it to 24 bits when the transfer
    // completes.
    m.xfer_address = le_get32(p + 80);
}

// The section holds the two cache pages (2 * 256 * 2 = 1024 bytes), data RAM, registers and MMIO
// block, and kStackAt is where the stack follows.
constexpr size_t kCacheBytes = 1024, kStackAt = kCacheBytes + CX4_DATA_RAM_BYTES + CX4_REGISTER_BYTES + CX4_MMIO_BYTES;

void pack(const Cx4State *c, uint8_t *p) {
    for (int page = 0; page < 2; page++)
        for (int i = 0; i < 256; i++) le_put16(p + 512 * page + 2 * i, c->cache[page][i]);
    std::memcpy(p + kCacheBytes, c->data_ram, CX4_DATA_RAM_BYTES);
    pack_registers(c->reg, p + kCacheBytes + CX4_DATA_RAM_BYTES);
    pack_mmio(c->mmio, p + kCacheBytes + CX4_DATA_RAM_BYTES + CX4_REGISTER_BYTES);
    for (int i = 0; i < CX4_STACK_ENTRIES; i++) le_put32(p + kStackAt + 4 * i, c->stack[i]);
    p[kStackAt + 32] = c->irq_line;
    // The budget starts at an odd offset right after the one-byte line, so it goes through the
    // byte helpers. The tail is 32 + 1 + 8 + 4 = 45 bytes.
    le_put64(p + kStackAt + 33, (uint64_t)c->budget);
    le_put32(p + kStackAt + 41, c->clock_remainder);
}

// Reverses pack. The clock position is not part of the section and keeps its present value, as do
// cartridge RAM and the data ROM.
void unpack(Cx4State *c, const uint8_t *p) {
    for (int page = 0; page < 2; page++)
        for (int i = 0; i < 256; i++) c->cache[page][i] = le_get16(p + 512 * page + 2 * i);
    std::memcpy(c->data_ram, p + kCacheBytes, CX4_DATA_RAM_BYTES);
    unpack_registers(c->reg, p + kCacheBytes + CX4_DATA_RAM_BYTES);
    unpack_mmio(c->mmio, p + kCacheBytes + CX4_DATA_RAM_BYTES + CX4_REGISTER_BYTES);
    for (int i = 0; i < CX4_STACK_ENTRIES; i++) c->stack[i] = le_get32(p + kStackAt + 4 * i) & 0x7FFFFF;
    c->irq_line = p[kStackAt + 32] & 1;
    c->budget = (int64_t)le_get64(p + kStackAt + 33);
    // A hostile budget must not make the next run spin for hours.
    if (c->budget > (int64_t)kChipRate) c->budget = (int64_t)kChipRate;
    // The limit is one second of chip time in either direction, so a large debt cannot leave the
    // chip stalled for longer than that.
    if (c->budget < -(int64_t)kChipRate) c->budget = -(int64_t)kChipRate;
    // Keeps the remainder below the divisor, as the division in cx4_run_to_clock always leaves it.
    c->clock_remainder = le_get32(p + kStackAt + 41) % (uint32_t)kMasterRate;
}

static_assert(kStackAt + 45 == CX4_STATE_BYTES, "section size");

}  // namespace

void cx4_serialize(Cx4State *c, StateStream *stream) {
    if (!c || !stream) return;
    uint8_t block[CX4_STATE_BYTES];
    // Packed even when loading, to have the current state to compare against.
    pack(c, block);
    if (stream->saving) {
        state_transfer(stream, block, sizeof block);
        return;
    }
    uint8_t loaded[CX4_STATE_BYTES];
    // Starting from the current state means that bytes the stream does not deliver compare as
    // unchanged.
    std::memcpy(loaded, block, sizeof loaded);
    state_transfer(stream, loaded, sizeof loaded);
    // A short image (or a dry run, which moves nothing) changes nothing.
    if (stream->error || std::memcmp(loaded, block, sizeof loaded) == 0) return;
    unpack(c, loaded);
}
