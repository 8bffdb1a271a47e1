// The CPU-side bus. WRAM and the low-RAM mirror are decided inline by two
// compares on a direct pointer; everything else (I/O, SRAM, coprocessor
// windows, ROM) takes the out-of-line slow path. The compiled-code bus keeps
// CpuState.open_bus; the console bus leaves it alone and reads 0 where the
// cartridge maps nothing.
#include "runtime/core/bus.h"

#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "mods/mod_runtime.h"
#include "runtime/apu/apu.h"
#include "runtime/apu/emu_lock.h"
#include "runtime/apu/msu1.h"
#include "runtime/coproc/sdd1.h"
#include "runtime/core/cart.h"
#include "runtime/core/cpu65816.h"
#include "runtime/core/dma.h"
#include "runtime/core/dma_hold.h"
#include "runtime/core/interp_floor.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "runtime/coproc/cx4.h"
#include "runtime/ppu/ppu.h"

BusHooks g_bus_hooks;
const uint8_t *g_bus_rom_pages[4096];
uint8_t g_bus_fastrom;

namespace {

struct BusState {
    uint8_t *sram = nullptr;
    uint32_t sram_size = 0;
    const uint8_t *rom_fallback = nullptr;
    int8_t offrails_stderr = -1; // TALVEX_OFFRAILS_STDERR, read once
    uint8_t offrails_seen = 0;   // only the first off-map ROM pointer is reported
    // Pages the cartridge installed (each at most once between drops), so a
    // drop clears only those.
    uint16_t installed[4096] = {};
    uint32_t installed_count = 0;
};
BusState g_bus;

// Used until the constructor installs its own fallback buffer (and after the
// console is torn down), so snes_rom_pointer never returns null.
const uint8_t kZeroFallback[16] = {};

constexpr uint32_t kIoAccessWeight = 256;

inline bool system_bank(uint8_t bank) { return !(bank & 0x40); }
inline bool is_wram_bank(uint8_t bank) { return (bank & 0xFE) == 0x7E; }
inline bool is_apu_port(uint16_t address) { return (address & 0xFFC0) == 0x2140; }
inline bool is_io(uint8_t bank, uint16_t address) {
    return system_bank(bank) && address >= 0x2000 && address < 0x6000;
}

inline void note_address(uint8_t bank, uint16_t address) {
    if (Snes *s = g_snes) cart_note_address(s->cart, bank, address);
}

inline void count_io_access(uint16_t address) {
    io_access_count += kIoAccessWeight;
    if (is_apu_port(address)) apu_touch_count += kIoAccessWeight;
}

// Coprocessor windows the compiled-code bus hands straight to the cartridge.
bool coprocessor_window(uint8_t type, uint8_t bank, uint16_t address) {
    switch (type) {
    case CART_SUPERFX:
    case CART_SA1:
        return true;
    case CART_CX4:
        return system_bank(bank) && (address & 0xE000) == 0x6000;
    case CART_DSP1_LOROM:
    case CART_DSP1_HIROM:
        return (address & 0xE000) == 0x6000 && (bank & 0x7F) < 0x20;
    default:
        return false;
    }
}

bool offrails_enabled() {
    if (g_bus.offrails_stderr < 0) {
        const char *v = std::getenv("TALVEX_OFFRAILS_STDERR");
        g_bus.offrails_stderr = (v && v[0] && !(v[0] == '0' && v[1] == 0)) ? 1 : 0;
    }
    return g_bus.offrails_stderr == 1;
}

void report_offrails(uint32_t address24) {
    if (g_bus.offrails_seen) return;
    g_bus.offrails_seen = 1;
    if (!offrails_enabled()) return;
    const char *func = recomp_stack_current();
    if (!func) func = "<none>";
    interp_publish_registers();
    std::fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
                 static_cast<unsigned>(address24), g_cpu.PB, g_cpu.DB, g_cpu.S, func,
                 static_cast<unsigned>(interp_current_pc()));
}

// The rules of bus_read_byte below the inline WRAM test. kind reports the
// region so that a word read knows whether its high byte is contiguous.
enum class Region { Io, Coprocessor, Sram, OpenBus, Rom };

uint8_t read_slow(CpuState *cpu, uint8_t bank, uint16_t address, Region *kind, const uint8_t **rom_byte) {
    if (is_io(bank, address)) {
        *kind = Region::Io;
        count_io_access(address);
        return cpu->open_bus = snes_io_read(address, cpu->open_bus);
    }
    Cart *cart = g_snes->cart;
    if (coprocessor_window(cart->type, bank, address)) {
        *kind = Region::Coprocessor;
        return cpu->open_bus = cart_read(cart, bank, address);
    }
    int32_t offset = bus_sram_offset(bank, address);
    if (offset >= 0) {
        *kind = Region::Sram;
        return cpu->open_bus = g_bus.sram[offset];
    }
    if (cart_is_plain_lorom(cart) && system_bank(bank) && address >= 0x6000 && address < 0x8000) {
        *kind = Region::OpenBus;
        return cpu->open_bus;
    }
    *kind = Region::Rom;
    const uint8_t *p = snes_rom_pointer(static_cast<uint32_t>(bank) << 16 | address);
    *rom_byte = p;
    return cpu->open_bus = *p;
}

// A page is plain ROM when both its ends fall to the ROM rule and map to one
// contiguous run of the image. Region boundaries (I/O, coprocessor windows,
// SRAM, the LoROM gap) are 4 KiB aligned, so the ends decide for the page.
// Boards whose mapping can change at run time never use the table.
void build_rom_pages(const Cart *cart) {
    bool dynamic = cart_mapping_dynamic(cart);
    for (uint32_t page = 0; page < 4096; page++) {
        g_bus_rom_pages[page] = nullptr;
        if (dynamic) continue;
        uint8_t bank = static_cast<uint8_t>(page >> 4);
        uint16_t first = static_cast<uint16_t>((page & 15) << 12), last = static_cast<uint16_t>(first | 0xFFF);
        if (is_wram_bank(bank) || (system_bank(bank) && first < 0x2000)) continue;
        bool plain = true;
        for (uint16_t a : {first, last}) {
            plain = plain && !is_io(bank, a) && !coprocessor_window(cart->type, bank, a) &&
                    bus_sram_offset(bank, a) < 0 &&
                    !(cart_is_plain_lorom(cart) && system_bank(bank) && a >= 0x6000 && a < 0x8000);
        }
        if (!plain) continue;
        const uint8_t *lo = cart_map(cart, bank, first), *hi = cart_map(cart, bank, last);
        if (lo && hi && hi == lo + 0xFFF) g_bus_rom_pages[page] = lo;
    }
}

// The rules of bus_write_byte after logging: stores to WRAM, I/O, the
// coprocessor windows and SRAM; ROM writes are dropped.
void store_byte(CpuState *cpu, uint8_t bank, uint16_t address, uint8_t value) {
    cpu->open_bus = value;
    uint32_t offset;
    if (is_wram_bank(bank))
        offset = static_cast<uint32_t>(bank & 1) << 16 | address;
    else if (system_bank(bank) && address < 0x2000) offset = address;
    else {
        if (is_io(bank, address)) {
            count_io_access(address);
            snes_io_write(address, value);
            return;
        }
        Cart *cart = g_snes->cart;
        if (coprocessor_window(cart->type, bank, address)) {
            cart_write(cart, bank, address, value);
            return;
        }
        int32_t sram = bus_sram_offset(bank, address);
        if (sram >= 0) g_bus.sram[sram] = value;
        return;
    }
    cpu->wram[offset] = value;
    bus_wram_byte_stored(offset);
}

inline void log_write(uint8_t bank, uint16_t address, uint16_t value, int size) {
    if (g_wlog.armed) wlog_write(bank, address, value, size);
    if (!g_wlog.addr_ready) wlog_addr_init();
    if (g_wlog.addr_active) wlog_addr_write(bank, address, value, size, 0);
}

} // namespace

void bus_wram_window_call(uint32_t offset) { g_bus_hooks.wram_window_hook(offset, interp_last_opcode_pc()); }

void bus_set_sram(uint8_t *sram, uint32_t size) {
    g_bus.sram = sram;
    g_bus.sram_size = sram ? size : 0;
}

void bus_set_rom_fallback(const uint8_t *buffer) {
    g_bus.rom_fallback = buffer;
    g_bus.installed_count = 0;
    // The constructor calls this once the cartridge and SRAM are in place.
    if (buffer && g_snes && g_snes->cart) build_rom_pages(g_snes->cart);
    else std::memset(g_bus_rom_pages, 0, sizeof g_bus_rom_pages);
}

void bus_rom_page_install(uint8_t bank, uint16_t address, const uint8_t *page) {
    uint32_t index = static_cast<uint32_t>(bank) << 4 | address >> 12;
    if (!page || g_bus_rom_pages[index]) return;
    g_bus_rom_pages[index] = page;
    g_bus.installed[g_bus.installed_count++] = static_cast<uint16_t>(index);
}

void bus_rom_pages_drop(void) {
    for (uint32_t i = 0; i < g_bus.installed_count; i++) g_bus_rom_pages[g_bus.installed[i]] = nullptr;
    g_bus.installed_count = 0;
}

uint8_t bus_fastrom(void) { return g_bus_fastrom; }
void bus_set_fastrom(uint8_t on) { g_bus_fastrom = on & 1; }

void bus_switches_reset(void) {
    g_bus.offrails_stderr = -1;
    g_bus.offrails_seen = 0;
}

// ---- compiled-code bus ---------------------------------------------------

uint8_t bus_read_byte(CpuState *cpu, uint8_t bank, uint16_t address) {
    note_address(bank, address);
    if (is_wram_bank(bank)) return cpu->open_bus = cpu->wram[static_cast<uint32_t>(bank & 1) << 16 | address];
    if (system_bank(bank) && address < 0x2000) return cpu->open_bus = cpu->wram[address];
    if (const uint8_t *page = bus_rom_page(bank, address)) return cpu->open_bus = page[address & 0xFFF];
    Region kind;
    const uint8_t *rom_byte = nullptr;
    return read_slow(cpu, bank, address, &kind, &rom_byte);
}

uint16_t bus_read_word(CpuState *cpu, uint8_t bank, uint16_t address) {
    note_address(bank, address);
    uint16_t next = static_cast<uint16_t>(address + 1);
    if (is_wram_bank(bank)) {
        const uint8_t *base = cpu->wram + (static_cast<uint32_t>(bank & 1) << 16);
        cpu->open_bus = base[next];
        return static_cast<uint16_t>(base[address] | cpu->open_bus << 8);
    }
    if (system_bank(bank) && address < 0x1FFF) {
        cpu->open_bus = cpu->wram[next];
        return static_cast<uint16_t>(cpu->wram[address] | cpu->open_bus << 8);
    }
    if (is_io(bank, address) && is_io(bank, next)) {
        count_io_access(address);
        // snes_io_read16 reads the APU ports as one locked pair, other
        // registers as two bytes; it keeps g_cpu's open bus, so copy it over.
        uint16_t value = snes_io_read16(address);
        cpu->open_bus = static_cast<uint8_t>(value >> 8);
        return value;
    }
    if (system_bank(bank) && address == 0x1FFF) {
        // The last low-RAM byte: the high byte is a byte access of its own
        // through the I/O path (and records its address).
        uint8_t low = cpu->open_bus = cpu->wram[address];
        return static_cast<uint16_t>(low | bus_read_byte(cpu, bank, next) << 8);
    }
    Region kind;
    const uint8_t *rom_byte = nullptr;
    uint8_t low = read_slow(cpu, bank, address, &kind, &rom_byte);
    // A high byte outside the low byte's region is a byte access of its own:
    // bus_read_byte records its address as the last one on the bus.
    uint8_t high;
    Cart *cart = g_snes->cart;
    switch (kind) {
    case Region::Coprocessor:
        if (next < 0x8000 && next > address && coprocessor_window(cart->type, bank, next))
            high = cpu->open_bus = cart_read(cart, bank, next);
        else
            high = bus_read_byte(cpu, bank, next);
        break;
    case Region::Sram: {
        int32_t offset = bus_sram_offset(bank, next);
        high = offset >= 0 ? (cpu->open_bus = g_bus.sram[offset]) : bus_read_byte(cpu, bank, next);
        break;
    }
    case Region::Rom: {
        // Within one 32 KiB half the image bytes are consecutive on every
        // board; at $xx:7FFF, at $xx:FFFF (the bank wraps) and at the image's
        // last byte the next byte is mapped afresh, so the read never leaves
        // the image.
        const uint8_t *end = cart->rom ? cart->rom + cart->rom_size : nullptr;
        if ((address & 0x7FFF) != 0x7FFF && end && rom_byte >= cart->rom && rom_byte + 1 < end)
            high = cpu->open_bus = rom_byte[1];
        else
            high = bus_read_byte(cpu, bank, next);
        break;
    }
    default:
        // I/O whose high byte leaves the window, and the LoROM open-bus
        // window.
        high = bus_read_byte(cpu, bank, next);
        break;
    }
    return static_cast<uint16_t>(low | high << 8);
}

void bus_write_byte(CpuState *cpu, uint8_t bank, uint16_t address, uint8_t value) {
    note_address(bank, address);
    log_write(bank, address, value, 1);
    cpu->open_bus = value;
    if (is_wram_bank(bank)) {
        uint32_t offset = static_cast<uint32_t>(bank & 1) << 16 | address;
        cpu->wram[offset] = value;
        bus_wram_byte_stored(offset);
        return;
    }
    if (system_bank(bank) && address < 0x2000) {
        cpu->wram[address] = value;
        bus_wram_byte_stored(address);
        return;
    }
    store_byte(cpu, bank, address, value);
}

void bus_write_word(CpuState *cpu, uint8_t bank, uint16_t address, uint16_t value) {
    note_address(bank, address);
    log_write(bank, address, value, 2);
    uint8_t low = static_cast<uint8_t>(value), high = static_cast<uint8_t>(value >> 8);
    uint16_t next = static_cast<uint16_t>(address + 1);
    int32_t offset = -1;
    if (is_wram_bank(bank) && address != 0xFFFF)
        offset = static_cast<int32_t>(static_cast<uint32_t>(bank & 1) << 16 | address);
    else if (system_bank(bank) && address < 0x1FFF) offset = address;
    if (offset >= 0) {
        cpu->wram[offset] = low;
        cpu->wram[offset + 1] = high;
        cpu->open_bus = high;
        if (g_bus_hooks.wram_window_hook &&
            static_cast<uint32_t>(offset) - (BUS_WRAM_WINDOW_FIRST - 1) <= BUS_WRAM_WINDOW_LAST - (BUS_WRAM_WINDOW_FIRST - 1)) {
            // The title's window hook expects the odd offsets $1E75 and $1E79
            // for words stored at $1E74 and $1E78.
            bus_wram_window_call((offset == 0x1E74 || offset == 0x1E78) ? offset + 1 : offset);
        }
        return;
    }
    if (is_io(bank, address) && is_io(bank, next)) {
        count_io_access(address);
        snes_io_write16(address, value);
        cpu->open_bus = high;
        return;
    }
    store_byte(cpu, bank, address, low);
    store_byte(cpu, bank, next, high);
}

int32_t bus_sram_offset(uint8_t bank, uint16_t address) {
    if (!g_bus.sram || !g_bus.sram_size || !g_snes) return -1;
    uint32_t mask = g_bus.sram_size - 1;
    uint8_t type = g_snes->cart->type;
    bool window_6000 = (address & 0xE000) == 0x6000;
    // SRAM of DSP-1 boards: $6000-$7FFF of banks $20-$3F/$A0-$BF.
    if (cart_is_dsp1(g_snes->cart) && window_6000 &&
        (bank & 0x7F) >= 0x20 && (bank & 0x7F) < 0x40)
        return static_cast<int32_t>(address & 0x1FFF & mask);
    switch (type) {
    case CART_LOROM:
    case CART_CX4:
    case CART_DSP1_LOROM:
    case CART_SDD1:
        // Every LoROM-style board that the cartridge reads through
        // cart_read_lorom keeps SRAM at banks $70-$7D/$F0-$FF below $8000, so
        // both bus paths see the same byte. On the S-DD1, banks $C0-$FF are
        // the chip's.
        if (address >= 0x8000) return -1;
        if ((bank >= 0x70 && bank <= 0x7D) || (bank >= 0xF0 && type != CART_SDD1))
            return static_cast<int32_t>((static_cast<uint32_t>(address) | static_cast<uint32_t>(bank & 0xF) << 15) &
                                        mask);
        return -1;
    case CART_HIROM:
        if (window_6000 && system_bank(bank))
            return static_cast<int32_t>((((static_cast<uint32_t>(bank) << 13) & 0x7FFFF) | (address & 0x1FFF)) & mask);
        return -1;
    default:
        return -1;
    }
}

int32_t bus_wram_offset(uint8_t bank, uint16_t address) {
    if (bank == 0x7E) return address;
    if (bank == 0x7F) return static_cast<int32_t>(address) + 0x10000;
    if (system_bank(bank) && address < 0x2000) return address;
    return -1;
}

// ---- I/O window of the compiled-code bus -----------------------------------

// Bits that RDNMI, TIMEUP and HVBJOY do not drive: the CPU sees whatever
// crossed the bus last there (usually the operand's high byte, $42), and
// programs that test them with BIT see that value in V.
static uint8_t cpu_register_open_bits(uint16_t address) {
    switch (address) {
    case 0x4210: return 0x70;
    case 0x4211: return 0x7F;
    case 0x4212: return 0x3E;
    default: return 0x00;
    }
}

// $2100-$213F, the PPU's registers.
static uint8_t ppu_register_read(Snes *s, uint16_t address) {
    if (address == 0x2137) snes_run_to_clock(s, g_cpu.master_cycles); // exact H/V latch
    return ppu_read(s->ppu, static_cast<uint8_t>(address));
}

uint8_t bus_read_ppu_register(CpuState *cpu, uint8_t bank, uint16_t address) {
    note_address(bank, address);
    count_io_access(address);
    return cpu->open_bus = ppu_register_read(g_snes, address);
}

// $2000-$2007 reach the MSU-1 while it is active, except while a frame abort
// is armed (a re-run must not advance its data stream twice).
static bool msu1_routed(void) { return !frame_abort_armed && msu1_active(); }

uint8_t snes_io_read(uint16_t address, uint8_t open_bus) {
    Snes *s = g_snes;
    Cart *cart = s->cart;
    if (cart_has_sa1(cart) && address >= 0x2200) {
        if (address < 0x2400 || (address >= 0x3000 && address < 0x3800)) {
            cart_run_coprocessors(cart, g_cpu.master_cycles);
            uint8_t value = cart_read(cart, 0x00, address);
            // Of its register window the SA-1 drives only $2300; the rest
            // reads as the CPU's own open bus.
            return (address < 0x2400 && address != 0x2300) ? open_bus : value;
        }
        if (address < 0x3000) return open_bus;
    }
    if ((address & 0xFFF8) == 0x2000) return msu1_routed() ? msu1_read(address) : open_bus;
    if ((address & 0xFFC0) == 0x2100) return ppu_register_read(s, address);
    if (is_apu_port(address)) return snes_read(s, address);
    if (address == 0x2180) return snes_read_bbus(s, 0x80);
    if (address >= 0x3000 && address < 0x3300) {
        if (!cart_is_superfx(cart)) return open_bus;
        cart_run_coprocessors(cart, g_cpu.master_cycles);
        return cart_read(cart, 0x00, address);
    }
    if (address == 0x4016 || address == 0x4017 || (address >= 0x4200 && address < 0x4220))
        return static_cast<uint8_t>(snes_read_register(s, address) | (open_bus & cpu_register_open_bits(address)));
    if (address >= 0x4300 && address < 0x4380) return dma_reg_read(s->dma, address);
    if ((address & 0xFFF8) == 0x4800 && cart_is_sdd1(cart)) {
        cart_run_coprocessors(cart, g_cpu.master_cycles);
        return cart_read(cart, 0x00, address);
    }
    return open_bus;
}

uint16_t snes_io_read16(uint16_t address) {
    uint16_t next = static_cast<uint16_t>(address + 1);
    if (!is_apu_port(address)) {
        uint8_t low = g_cpu.open_bus = snes_io_read(address, g_cpu.open_bus);
        uint8_t high = g_cpu.open_bus = snes_io_read(next, low);
        return static_cast<uint16_t>(low | high << 8);
    }
    Snes *s = g_snes;
    emu_lock();
    apu_sync_cpu_port();
    uint8_t low = io_read_hooks_run(address, apu_cpu_read_port(s->apu, address & 3));
    uint8_t high = io_read_hooks_run(next, apu_cpu_read_port(s->apu, next & 3));
    emu_unlock();
    g_cpu.open_bus = high;
    return static_cast<uint16_t>(low | high << 8);
}

void snes_io_write(uint16_t address, uint8_t value) {
    Snes *s = g_snes;
    Cart *cart = s->cart;
    snes_run_to_clock(s, g_cpu.master_cycles); // every compiled I/O write lands at the exact console time
    if (cart_has_sa1(cart) && address >= 0x2200) {
        if (address < 0x2400 || (address >= 0x3000 && address < 0x3800)) {
            cart_run_coprocessors(cart, g_cpu.master_cycles);
            cart_write(cart, 0x00, address, value);
            return;
        }
        if (address < 0x3000) return;
    }
    if ((address & 0xFFF8) == 0x2000) {
        if (msu1_routed()) msu1_write(address, value);
        return;
    }
    if ((address & 0xFFC0) == 0x2100) {
        ppu_write(s->ppu, static_cast<uint8_t>(address), value);
        return;
    }
    if (is_apu_port(address)) {
        if (frame_abort_armed) return;
        if (snes_mod_runtime_filter_apu_write_c(address, value)) return;
        apu_port_write(address, value);
        return;
    }
    if (address >= 0x2180 && address <= 0x2183) {
        snes_write_bbus(s, static_cast<uint8_t>(address), value);
        return;
    }
    if (address >= 0x3000 && address < 0x3300) {
        if (cart_is_superfx(cart)) {
            cart_run_coprocessors(cart, g_cpu.master_cycles);
            cart_write(cart, 0x00, address, value);
        }
        return;
    }
    // $4016 strobes the joypads here as on the console path, so compiled and
    // interpreted code (which shares this path) latch the pads alike.
    if (address == 0x4016 || (address >= 0x4200 && address < 0x4220)) {
        snes_cpu_io_write(address, value);
        if (address == 0x420D) g_bus_fastrom = value & 1; // $420D MEMSEL
        return;
    }
    if (address >= 0x4300 && address < 0x4380) {
        dma_reg_write(s->dma, address, value);
        return;
    }
    if ((address & 0xFFF8) == 0x4800 && cart_is_sdd1(cart)) {
        cart_run_coprocessors(cart, g_cpu.master_cycles);
        cart_write(cart, 0x00, address, value);
    }
    // Everything else ($2008-$20FF, other $21xx-$2FFF,
    // $4000-$41FF, ...) is ignored.
}

void snes_io_write16(uint16_t address, uint16_t value) {
    uint16_t next = static_cast<uint16_t>(address + 1);
    if (address == 0x2118) {
        // $2118 VMDATAL as a word: one VRAM word, one address step.
        snes_run_to_clock(g_snes, g_cpu.master_cycles);
        ppu_vram_write_word(g_snes->ppu, value);
        return;
    }
    if (is_apu_port(address)) {
        // Ports are written high first so the sound program never sees the
        // new low byte (often its handshake counter) ahead of its data.
        snes_io_write(next, static_cast<uint8_t>(value >> 8));
        snes_io_write(address, static_cast<uint8_t>(value));
        return;
    }
    // A DMA started by the low byte runs before the high byte's write.
    if (address == 0x420B) dma_hold_word_write(1);
    snes_io_write(address, static_cast<uint8_t>(value));
    if (address == 0x420B) dma_hold_word_write(0);
    snes_io_write(next, static_cast<uint8_t>(value >> 8));
}

const uint8_t *snes_rom_pointer(uint32_t address24) {
    uint8_t bank = static_cast<uint8_t>(address24 >> 16);
    uint16_t address = static_cast<uint16_t>(address24);
    // Compiled code may point straight into the CX4's data RAM.
    if (g_snes && g_snes->cart && g_snes->cart->type == CART_CX4 && !(bank & 0x40) && (address & 0xE000) == 0x6000) {
        if (uint8_t *p = cx4_ram_pointer(static_cast<Cx4State *>(g_snes->cart->cx4), address)) return p;
    }
    if (!is_wram_bank(bank) && g_snes) {
        if (const uint8_t *p = cart_map(g_snes->cart, bank, address)) return p;
    }
    report_offrails(address24 & 0xFFFFFF);
    return g_bus.rom_fallback ? g_bus.rom_fallback : kZeroFallback;
}

void apu_port_write(uint16_t address, uint8_t value) {
    if (frame_abort_armed) return;
    int swallowed = 0;
    for (int i = 0; i < g_bus_hooks.apu_port_write_filter_count && i < BUS_HOOK_SLOTS; i++) {
        ApuPortWriteFilter filter = g_bus_hooks.apu_port_write_filters[i];
        if (filter && filter(address, value)) swallowed = 1;
    }
    if (swallowed) return;
    Snes *s = g_snes;
    if (!s || !s->apu) return;
    int port = address & 3;
    emu_lock();
    int queued = apu_port_queue_mode();
    if (!queued) {
        apu_catch_up();
        snes_catch_up_apu(s);
    }
    apu_log_cpu_port_write(port, value);
    if (queued) {
        // A full queue drains as the APU runs; step it until the write fits.
        while (!apu_port_queue_push(s->apu, port, value, apu_target_clock())) apu_step(s->apu);
    } else {
        apu_port_write_now(s->apu, port, value);
    }
    emu_unlock();
}

uint8_t io_read_hooks_run(uint16_t address, uint8_t value) {
    if (frame_abort_armed) return value;
    for (int i = 0; i < g_bus_hooks.io_read_hook_count && i < BUS_HOOK_SLOTS; i++) {
        IoReadHook hook = g_bus_hooks.io_read_hooks[i];
        if (hook && hook(address, &value)) break;
    }
    return value;
}

uint8_t snes_cpu_io_read(uint16_t address) { return snes_read_register(g_snes, address); }
void snes_cpu_io_write(uint16_t address, uint8_t value) { snes_write_register(g_snes, address, value); }

// ---- console bus -----------------------------------------------------------

uint8_t snes_read(Snes *snes, uint32_t address) {
    uint8_t bank = static_cast<uint8_t>(address >> 16);
    uint16_t a = static_cast<uint16_t>(address);
    if (is_wram_bank(bank)) return snes->wram[address & 0x1FFFF];
    if (system_bank(bank)) {
        if (a < 0x2000) return snes->wram[a];
        if ((a & 0xFFF8) == 0x2000 && msu1_routed()) return msu1_read(a);
        if ((a & 0xFF00) == 0x2100) return snes_read_bbus(snes, static_cast<uint8_t>(a));
        if (a == 0x4016 || a == 0x4017 || (a >= 0x4200 && a < 0x4220)) return snes_read_register(snes, a);
        if (a >= 0x4300 && a < 0x4380) return dma_reg_read(snes->dma, a);
    }
    return cart_read(snes->cart, bank, a);
}

void snes_write(Snes *snes, uint32_t address, uint8_t value) {
    uint8_t bank = static_cast<uint8_t>(address >> 16);
    uint16_t a = static_cast<uint16_t>(address);
    if (is_wram_bank(bank)) {
        uint32_t offset = address & 0x1FFFF;
        snes->wram[offset] = value;
        if (g_bus_hooks.wram_watch_hook) g_bus_hooks.wram_watch_hook(offset, value, "snes_write");
    } else if (system_bank(bank)) {
        if (a < 0x2000) {
            snes->wram[a] = value;
            if (g_bus_hooks.wram_watch_hook) g_bus_hooks.wram_watch_hook(a, value, "snes_write_mirror");
        } else if ((a & 0xFFF8) == 0x2000) {
            if (msu1_routed()) msu1_write(a, value);
        } else if ((a & 0xFF00) == 0x2100) {
            snes_write_bbus(snes, static_cast<uint8_t>(a), value);
        } else if (a == 0x4016 || (a >= 0x4200 && a < 0x4220)) {
            snes_write_register(snes, a, value);
        } else if (a >= 0x4300 && a < 0x4380) {
            dma_reg_write(snes->dma, a, value);
            // The S-DD1 keeps its own copy of each channel's source and
            // length, for S-CPU reads served decompressed.
            if (cart_is_sdd1(snes->cart))
                sdd1_channel_write(static_cast<Sdd1State *>(snes->cart->sdd1), a, value);
        }
    }
    // The cartridge acts only on what it maps (SRAM, chip registers); this is
    // how interpreted and DMA writes reach coprocessor registers.
    cart_write(snes->cart, bank, a, value);
}

uint8_t snes_read_bbus(Snes *snes, uint8_t reg) {
    if (reg < 0x40) return ppu_read(snes->ppu, reg);
    if (reg >= 0x80) {
        if (reg != 0x80) return 0;
        uint32_t at = snes->wram_port_addr & 0x1FFFF;
        snes->wram_port_addr = (at + 1) & 0x1FFFF;
        return snes->wram[at];
    }
    int port = reg & 3;
    emu_lock();
    apu_sync_cpu_port();
    uint8_t value = io_read_hooks_run(static_cast<uint16_t>(0x2100 | reg), apu_cpu_read_port(snes->apu, port));
    apu_log_cpu_port_read(port, value);
    emu_unlock();
    return value;
}

void snes_write_bbus(Snes *snes, uint8_t reg, uint8_t value) {
    if (reg < 0x40) {
        ppu_write(snes->ppu, reg, value);
    } else if (reg < 0x80) {
        apu_port_write(static_cast<uint16_t>(0x2100 | reg), value);
    } else if (reg == 0x80) {
        uint32_t at = snes->wram_port_addr & 0x1FFFF;
        snes->wram[at] = value;
        if (g_bus_hooks.wram_watch_hook) g_bus_hooks.wram_watch_hook(at, value, "wmdata");
        snes->wram_port_addr = (at + 1) & 0x1FFFF;
    } else if (reg == 0x81) {
        snes->wram_port_addr = (snes->wram_port_addr & 0x1FF00) | value;
    } else if (reg == 0x82) {
        snes->wram_port_addr = (snes->wram_port_addr & 0x100FF) | static_cast<uint32_t>(value) << 8;
    } else if (reg == 0x83) {
        snes->wram_port_addr = (snes->wram_port_addr & 0x0FFFF) | static_cast<uint32_t>(value & 1) << 16;
    }
}
