// The interpreter floor's run loop, its bus callbacks, the call bounce into
// compiled bodies, the unwind protocol, the APU flush and the floor's state
// block. Wait-loop detectors live in interp_detect.cpp.
#include "runtime/core/interp_floor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/state_stream.h"
#include "diagnostics/diagnostics.h"
#include "runtime/apu/apu.h"
#include "runtime/apu/emu_lock.h"
#include "runtime/core/bus.h"
#include "runtime/core/cart.h"
#include "runtime/core/cpu65816_step.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dma_hold.h"
#include "runtime/core/force_inline.h"
#include "runtime/core/interp_diag.h"
#include "runtime/core/interp_floor_run.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"

using interp::Run;

namespace {

constexpr uint64_t kDefaultStepCap = 2000000;
constexpr uint64_t kMinStepCap = 1000;
constexpr int kNameSlots = 4096;
constexpr int kCapEdges = 8; // transfers the step-cap report shows

struct ChangeCacheEntry {
    uint32_t address;
    uint8_t value;
    uint8_t valid;
};

struct UnwindState {
    uint32_t armed, pc, owner_depth, consume;
};

struct FloorState {
    uint32_t resume_pc;
    uint32_t yield_flag;
    uint64_t clock_target;
    uint32_t depth;
    uint32_t sched_count;
    uint32_t sched_yield_pc;
    uint16_t sched_watch;
    uint8_t sched_wanted;
    UnwindState unwind;
    uint16_t inner_entry_s;
    uint32_t inner_active;
    uint32_t inner_yield;
    uint32_t current_pc;
    uint64_t pending_apu_clocks;
    interp::InterpCounters counters;  // writes and reads the detectors compare
    uint64_t volatile_changes;
    uint32_t acct_on;
    // The console clock before which the floor's catch-up only moves hpos
    // and the DRAM refresh base (the earlier of snes_quiet_until and
    // dram_refresh_due); cleared when something other than time may have
    // changed the console's timing state (an I/O access, compiled code, a
    // hook), so that the next catch-up takes the full path.
    uint64_t quiet_until;
    uint32_t acct_count;
    uint64_t acct_sum;
    // Work RAM of banks $7E-$7F reads like plain ROM through the floor (8
    // clocks, no side effect, not volatile) on every board but the S-DD1, on
    // which those banks count as volatile: then $7E0000, else a value no
    // bank matches (one compare per read). Set when a run starts.
    uint32_t wram_plain_banks;
    // The console's cartridge, which notes the last bus address of every
    // read from a plain page. Set when a run starts.
    Cart *plain_read_cart;
    ChangeCacheEntry change_cache[64];
    uint32_t poll_pcs[INTERP_POLL_PCS_MAX];
    int poll_count;
    uint8_t poll_flag;
    // PC hooks and lists that generated code may fill.
    struct { uint32_t pc; InterpPcHookFn fn; } pc_hooks[INTERP_PC_HOOKS_MAX];
    int pc_hook_count;
    struct { uint8_t requested, bank; uint16_t pc; } redirect;
    uint32_t force_interpret[INTERP_FORCE_INTERPRET_MAX];
    int force_count;
    InterpPreStepHook pre_step;
    InterpPreBounceHook pre_bounce;
    // Bumped when a PC hook, a poll PC or the pre-step hook is added, so that
    // a run stepping without them sees the change with one compare.
    uint32_t hook_changes;
    // Diagnostics of the run loop (the rings live in interp_diag.cpp).
    uint32_t cap_stops;
    uint32_t last_cap_pc;
    uint32_t nlr_prints;
    uint32_t coverage_steps; // sampled steps, for the capture's tick
    // The stepping run's core while its registers are ahead of the CpuState's.
    const Cpu65816 *live_core;
    CpuState *live_cpu;
    // Routine names, formatted once per PC.
    struct NameSlot { uint32_t pc; uint8_t used; char text[20]; } *names;
    const char *current_name;
};
FloorState g_floor;

// Switches, read once per process.
struct FloorSwitches {
    bool resolved = false;
    uint64_t step_cap = kDefaultStepCap;
    uint64_t flush_threshold = 1024;
    bool no_apu = false;
    bool trace = false;
    bool lle_bounce_off = false;
    bool has_interp_target = false;
    uint32_t interp_target = 0;
    const uint32_t *interp_target_list = nullptr;  // sorted
    size_t interp_target_count = 0;
    bool regwrite_diag = false;
    bool apu_port_diag = false;
    bool yield_diag = false;
} g_switches;

void resolve_switches() {
    if (g_switches.resolved) return;
    g_switches.resolved = true;
    if (const char *v = std::getenv("TALVEX_INTERP_STEP_CAP"); v && *v) {
        // Signed, so that a negative value is raised to the minimum too.
        long long cap = std::strtoll(v, nullptr, 10);
        g_switches.step_cap = cap < static_cast<long long>(kMinStepCap) ? kMinStepCap : static_cast<uint64_t>(cap);
    }
    if (const char *v = std::getenv("TALVEX_LLE_APU_FLUSH_THRESH"); v && *v) {
        long long t = std::strtoll(v, nullptr, 0);
        g_switches.flush_threshold = t < 0 ? 0 : static_cast<uint64_t>(t);
    }
    g_switches.no_apu = std::getenv("TALVEX_INTERP_NOAPU") != nullptr;
    if (const char *v = std::getenv("TALVEX_INTERP_TRACE"); v && *v) g_switches.trace = true;
    if (const char *v = std::getenv("TALVEX_LLE_BOUNCE"); v && v[0] == '0') g_switches.lle_bounce_off = true;
    if (const char *v = std::getenv("TALVEX_LLE_INTERP_TARGET"); v && *v) {
        g_switches.has_interp_target = true;
        g_switches.interp_target = static_cast<uint32_t>(std::strtoul(v, nullptr, 16)) & 0xFFFFFF;
    }
    g_switches.interp_target_list = interp_load_target_file(&g_switches.interp_target_count);
    g_switches.regwrite_diag = interp_diag_regwrite() != 0;
    g_switches.apu_port_diag = interp_diag_apu_port() != 0;
    g_switches.yield_diag = interp_diag_yield_diag() != 0;
}

inline bool low_bank(uint32_t address) { return !(address & 0x400000); }
inline bool same23(uint32_t a, uint32_t b) { return ((a ^ b) & 0x7FFFFF) == 0; }
inline bool apu_port(uint32_t address) {
    uint16_t a = address & 0xFFFF;
    return low_bank(address) && a >= 0x2140 && a <= 0x217F;
}

const char *run_name(uint32_t pc) {
    if (!g_floor.names) {
        g_floor.names = static_cast<FloorState::NameSlot *>(std::calloc(kNameSlots, sizeof(FloorState::NameSlot)));
        if (!g_floor.names) return "interp@(table full)";
    }
    for (uint32_t i = 0; i < kNameSlots; i++) {
        auto &slot = g_floor.names[(i - pc * 1615u) & (kNameSlots - 1)];
        if (slot.used && slot.pc == pc) return slot.text;
        if (!slot.used) {
            slot.used = 1;
            slot.pc = pc;
            std::snprintf(slot.text, sizeof slot.text, "interp@$%06X", pc & 0xFFFFFF);
            return slot.text;
        }
    }
    return "interp@(table full)";
}

void count_access(uint32_t address) {
    if (!g_floor.acct_on) return;
    g_floor.acct_count++;
    g_floor.acct_sum += bus_access_cycles(address);
}

bool rom_read(uint32_t address) {
    uint8_t bank = address >> 16;
    uint16_t a = address & 0xFFFF;
    if (!g_snes || !g_snes->cart) return false;
    if (cart_is_sdd1(g_snes->cart) && bank >= 0xC0) return false;
    if (!((bank & 0x40) || a >= 0x8000)) return false;
    return cart_map(g_snes->cart, bank, a) != nullptr;
}

// Low RAM: $0000-$1FFF of the system banks. This and the helpers below are
// forced inline: inside the floor's step, one very large function, the
// compiler would otherwise call them out of line.
TALVEX_FORCE_INLINE inline bool low_ram(uint32_t address) {
    return low_bank(address) && (address & 0xFFFF) < 0x2000;
}

// Work RAM: banks $7E-$7F and low RAM.
TALVEX_FORCE_INLINE inline bool work_ram(uint32_t address) {
    const uint8_t bank = static_cast<uint8_t>(address >> 16);
    return (bank & 0xFE) == 0x7E || low_ram(address);
}

bool side_effect_read(uint32_t address) {
    uint8_t bank = address >> 16;
    if (bank == 0x7E || bank == 0x7F) return false;
    if (low_ram(address)) return false;
    return !rom_read(address);
}

TALVEX_FORCE_INLINE inline void note_volatile_value(uint32_t address, uint8_t value) {
    ChangeCacheEntry &e = g_floor.change_cache[(address ^ address >> 8 ^ address >> 16) & 63];
    if (!e.valid || e.address != address || e.value != value) {
        g_floor.volatile_changes++;
        e = ChangeCacheEntry{address, value, 1};
    }
}

TALVEX_FORCE_INLINE inline void note_volatile_read(uint32_t count = 1) {
    g_floor.counters.volatile_reads += count;
    if (!g_floor.poll_flag) g_floor.counters.volatile_outside_poll += count;
}

void sync_port_after_write(CpuState *cpu) {
    if (!g_snes || !g_snes->apu) return;
    emu_lock();
    apu_sync_cpu_port();
    emu_unlock();
}

bool frame_entry_run(const Run &run) { return run.yield_pc == -2; }

// During long interpreted stretches the capture's tick (journal flush,
// checkpoint) also runs every 16,384 sampled steps, not only once per frame.
void coverage_checkpoint() {
    if (++g_floor.coverage_steps % 16384 == 0) coverage_frame_tick();
}

}  // namespace

// ---------------------------------------------------------------------------
// Bus callbacks

bool interp_volatile_address(uint32_t address) {
    uint16_t a = address & 0xFFFF;
    if (low_bank(address))
        return a < 0x2000 || (a < 0x8000 && ((a >= 0x2134 && a <= 0x217F) || (a >= 0x3000 && a <= 0x32FF) || a == 0x4016 ||
                                               a == 0x4017 || a == 0x4212));
    return g_snes && cart_is_sdd1(g_snes->cart);
}

namespace {

// Every read that is not plain ROM: the access counters, the volatile and
// side-effect counts, the APU flush before a port read, then the bus.
__attribute__((noinline)) uint8_t read_through_bus(CpuState *cpu, uint32_t address) {
    if (work_ram(address)) {
        // 8 clocks, no side effect, never an APU port.
        if (g_floor.acct_on) {
            g_floor.acct_count++;
            g_floor.acct_sum += 8;
        }
        const bool is_volatile = interp_volatile_address(address);
        if (is_volatile) note_volatile_read();
        uint8_t value = bus_read_byte(cpu, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address));
        if (is_volatile) note_volatile_value(address, value);
        return value;
    }
    if (low_bank(address) && (address & 0xFFC0) == 0x2100) {
        // A PPU register: 6 clocks, a side-effect read, volatile from $2134
        // on, never an APU port. The read leaves the console's timing as it
        // was (the $2137 latch only catches the console up to the clock).
        if (g_floor.acct_on) {
            g_floor.acct_count++;
            g_floor.acct_sum += 6;
        }
        g_floor.counters.side_effect_reads++;
        const bool is_volatile = (address & 0xFFFF) >= 0x2134;
        if (is_volatile) note_volatile_read();
        uint8_t value = bus_read_ppu_register(cpu, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address));
        if (is_volatile) note_volatile_value(address, value);
        return value;
    }
    g_floor.quiet_until = 0;
    count_access(address);
    if (side_effect_read(address)) g_floor.counters.side_effect_reads++;
    bool is_volatile = interp_volatile_address(address);
    if (is_volatile) note_volatile_read();
    if (apu_port(address)) interp_flush_apu(cpu);
    uint8_t value = bus_read_byte(cpu, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address));
    if (is_volatile) note_volatile_value(address, value);
    return value;
}

}  // namespace

namespace {

// The plain-ROM path (every opcode and operand fetch of cartridge code) is
// small enough to inline into the step; the rest goes out of line.
TALVEX_FORCE_INLINE inline uint8_t read_byte(CpuState *cpu, uint32_t address) {
    // Plain ROM: no side effect, never volatile, never an APU port.
    if (const uint8_t *page = bus_rom_page24(address)) {
        if (g_floor.acct_on) {
            g_floor.acct_count++;
            g_floor.acct_sum += bus_rom_access_cycles(address);
        }
        g_snes->cart->last_bus_address = address & 0xFFFFFF;
        return cpu->open_bus = page[address & 0xFFF];
    }
    return read_through_bus(cpu, address);
}

// Only I/O words ($2000-$5FFE of the system banks, high byte next) are served
// as one access; the core reads every other word as two bytes.
TALVEX_FORCE_INLINE inline bool io_word(uint32_t low, uint32_t high) {
    uint16_t a = low & 0xFFFF;
    return high == low + 1 && a >= 0x2000 && a <= 0x5FFE && low_bank(low);
}

}  // namespace

uint8_t interp_bus_read_byte(void *ctx, uint32_t address) { return read_byte(static_cast<CpuState *>(ctx), address); }

namespace {

// The 4 KiB page that holds address where the floor reads it as plain ROM:
// a ROM page, or a page of work RAM in banks $7E-$7F, read straight from
// WRAM (so a write there is seen by the next read, as through the bus).
// Opcodes, operands and data read from it have the effects of
// FloorBus::rom_reads_done.
TALVEX_FORCE_INLINE inline const uint8_t *plain_page(CpuState *cpu, uint32_t address) {
    if (const uint8_t *page = bus_rom_page24(address)) return page;
    if ((address & 0xFE0000) == g_floor.wram_plain_banks) return cpu->wram + (address & 0x1F000);
    return nullptr;
}

}  // namespace

bool interp_bus_read_word(void *ctx, uint32_t low, uint32_t high, uint16_t *value) {
    if (!io_word(low, high)) return false;
    uint16_t a = low & 0xFFFF;
    auto *cpu = static_cast<CpuState *>(ctx);
    g_floor.quiet_until = 0;
    count_access(low);
    count_access(high);
    g_floor.counters.side_effect_reads++;
    bool vol_low = interp_volatile_address(low), vol_high = interp_volatile_address(high);
    if (vol_low || vol_high) note_volatile_read();
    if (apu_port(low) || apu_port(high)) interp_flush_apu(cpu);
    uint16_t v = bus_read_word(cpu, static_cast<uint8_t>(low >> 16), a);
    if (g_switches.apu_port_diag && a == 0x2140)
        interp_diag_apu_word_read(v, cpu->master_cycles, g_floor.pending_apu_clocks);
    if (vol_low || vol_high) {
        note_volatile_value(low, static_cast<uint8_t>(v));
        note_volatile_value(high, static_cast<uint8_t>(v >> 8));
    }
    *value = v;
    return true;
}

void interp_bus_write_byte(void *ctx, uint32_t address, uint8_t value) {
    auto *cpu = static_cast<CpuState *>(ctx);
    count_access(address);
    g_floor.counters.writes++;
    if (!work_ram(address)) g_floor.quiet_until = 0;
    if (apu_port(address)) {
        if (g_switches.apu_port_diag) interp_diag_apu_write(address & 0xFFFF, value, 0, cpu->master_cycles);
        interp_flush_apu(cpu);
        bus_write_byte(cpu, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address), value);
        sync_port_after_write(cpu);
        return;
    }
    const uint16_t a = address & 0xFFFF;
    const bool regwrite = g_switches.regwrite_diag && low_bank(address) && a >= 0x2100 && a <= 0x42FF;
    if (regwrite) std::fprintf(stderr, "[regwrite] -> $%04X = %02X\n", a, value);
    bus_write_byte(cpu, static_cast<uint8_t>(address >> 16), a, value);
    if (regwrite) std::fprintf(stderr, "[regwrite]    $%04X done\n", a);
}

bool interp_bus_write_word(void *ctx, uint32_t low, uint32_t high, uint16_t value, bool high_first) {
    if (high_first || !io_word(low, high)) return false;
    uint16_t a = low & 0xFFFF;
    auto *cpu = static_cast<CpuState *>(ctx);
    g_floor.quiet_until = 0;
    count_access(low);
    count_access(high);
    g_floor.counters.writes++;
    bool port = apu_port(low) || apu_port(high);
    if (port && g_switches.apu_port_diag) interp_diag_apu_write(a, value, 1, cpu->master_cycles);
    if (port) interp_flush_apu(cpu);
    bus_write_word(cpu, static_cast<uint8_t>(low >> 16), a, value);
    if (port) sync_port_after_write(cpu);
    return true;
}

uint64_t interp_apu_flush_threshold(void) {
    resolve_switches();
    return g_switches.flush_threshold;
}

namespace {

// The floor's callbacks as the core's step sees them: the word accesses the
// callbacks decline are told apart inline, and ROM fetches need no call.
struct FloorBus {
    // The effects of count reads from a plain page (plain_page) ending with
    // value read at address, with the accounting that is always on while the
    // core steps.
    // The core's addresses are 24 bits already.
    TALVEX_FORCE_INLINE static inline void rom_reads_done(Cpu65816 *c, uint32_t address, uint8_t value,
                                                           uint32_t count) {
        g_floor.acct_count += count;
        g_floor.acct_sum += count * bus_rom_access_cycles(address);
        g_floor.plain_read_cart->last_bus_address = address;
        static_cast<CpuState *>(c->ctx)->open_bus = value;
    }
    TALVEX_FORCE_INLINE static inline uint8_t read_byte(Cpu65816 *c, uint32_t address) {
        auto *cpu = static_cast<CpuState *>(c->ctx);
        if (const uint8_t *page = plain_page(cpu, address)) {
            const uint8_t value = page[address & 0xFFF];
            rom_reads_done(c, address, value, 1);
            return value;
        }
        if (low_ram(address)) {
            low_ram_read(c, address, 1);
            const uint8_t value = cpu->open_bus = cpu->wram[address & 0xFFFF];
            note_volatile_value(address, value);
            return value;
        }
        return read_through_bus(cpu, address);
    }
    // Low RAM, read_through_bus's first case: 8 clocks, volatile, no side
    // effect, never an APU port. The effects, but the open bus and the
    // values, of count reads ending at address.
    TALVEX_FORCE_INLINE static inline void low_ram_read(Cpu65816 *, uint32_t address, uint32_t count) {
        g_floor.acct_count += count;
        g_floor.acct_sum += 8 * count;
        note_volatile_read(count);
        if (Snes *s = g_snes) cart_note_address(s->cart, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address));
    }
    // Work RAM while no write log listens: interp_bus_write_byte's accounting
    // (8 clocks, a write, never an APU port or a register) and bus_write_byte's
    // WRAM store inline; everything else goes through them.
    TALVEX_FORCE_INLINE static inline bool wram_store_inline(uint32_t address) {
        return work_ram(address) && !g_wlog.armed && !g_wlog.addr_active && g_wlog.addr_ready;
    }
    // The effects, but the store, of count work-RAM writes ending with value at address.
    TALVEX_FORCE_INLINE static inline void wram_written(Cpu65816 *c, uint32_t address, uint8_t value, uint32_t count) {
        g_floor.acct_count += count;
        g_floor.acct_sum += 8 * count;
        g_floor.counters.writes += count;
        if (Snes *s = g_snes) cart_note_address(s->cart, static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address));
        static_cast<CpuState *>(c->ctx)->open_bus = value;
    }
    TALVEX_FORCE_INLINE static inline uint32_t wram_offset(uint32_t address) {
        const uint8_t bank = static_cast<uint8_t>(address >> 16);
        const uint16_t a = static_cast<uint16_t>(address);
        return (bank & 0xFE) == 0x7E ? static_cast<uint32_t>(bank & 1) << 16 | a : a;
    }
    TALVEX_FORCE_INLINE static inline void write_byte(Cpu65816 *c, uint32_t address, uint8_t value) {
        if (!wram_store_inline(address)) {
            interp_bus_write_byte(c->ctx, address, value);
            return;
        }
        wram_written(c, address, value, 1);
        const uint32_t offset = wram_offset(address);
        static_cast<CpuState *>(c->ctx)->wram[offset] = value;
        bus_wram_byte_stored(offset);
    }
    // A word in low RAM, or in work RAM with no window hook to call between
    // its bytes, is served inline with the effects of its two byte accesses.
    TALVEX_FORCE_INLINE static inline bool read_word(Cpu65816 *c, uint32_t low, uint32_t high, uint16_t *value) {
        if (high == low + 1 && low_ram(low) && low_ram(high)) {
            low_ram_read(c, high, 2);
            const uint8_t *wram = static_cast<CpuState *>(c->ctx)->wram;
            const uint8_t low_value = wram[low & 0xFFFF];
            const uint8_t high_value = static_cast<CpuState *>(c->ctx)->open_bus = wram[high & 0xFFFF];
            note_volatile_value(low, low_value);
            note_volatile_value(high, high_value);
            *value = static_cast<uint16_t>(low_value | high_value << 8);
            return true;
        }
        // Through a copy: the core's word then never has to live in memory.
        uint16_t io_value;
        if (!io_word(low, high) || !interp_bus_read_word(c->ctx, low, high, &io_value)) return false;
        *value = io_value;
        return true;
    }
    TALVEX_FORCE_INLINE static inline bool write_word(Cpu65816 *c, uint32_t low, uint32_t high, uint16_t value,
                                                      bool high_first) {
        if (!g_bus_hooks.wram_window_hook && wram_store_inline(low) && wram_store_inline(high)) {
            uint8_t *wram = static_cast<CpuState *>(c->ctx)->wram;
            wram[wram_offset(low)] = static_cast<uint8_t>(value);
            wram[wram_offset(high)] = static_cast<uint8_t>(value >> 8);
            if (high_first) wram_written(c, low, static_cast<uint8_t>(value), 2);
            else wram_written(c, high, static_cast<uint8_t>(value >> 8), 2);
            return true;
        }
        return !high_first && io_word(low, high) && interp_bus_write_word(c->ctx, low, high, value, high_first);
    }
    // Both operand bytes from one plain page: the two reads' effects at once.
    TALVEX_FORCE_INLINE static inline bool fetch_word(Cpu65816 *c, uint32_t address, uint16_t *value) {
        const uint8_t *page = plain_page(static_cast<CpuState *>(c->ctx), address);
        if (!page || (address & 0xFFF) == 0xFFF) return false;
        const uint8_t high = page[(address & 0xFFF) + 1];
        rom_reads_done(c, address + 1, high, 2);
        *value = static_cast<uint16_t>(page[address & 0xFFF] | high << 8);
        return true;
    }
    TALVEX_FORCE_INLINE static inline void rom_opcode_fetched(Cpu65816 *c, uint32_t address, uint8_t opcode) {
        rom_reads_done(c, address, opcode, 1);
    }
};

using FloorStep = Cpu65816Step<FloorBus>;
using FloorOpFn = int (*)(Cpu65816 *, uint32_t);

// The opcodes that may leave PC elsewhere than past their operands:
// branches, jumps, calls, returns, BRK, COP, RTI and the block moves, which
// step back onto themselves until the count runs out.
constexpr bool moves_control(int op) {
    switch (op) {
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0: case 0x80: case 0x82:
    case 0x4C: case 0x5C: case 0x6C: case 0x7C: case 0xDC: case 0x20: case 0x22: case 0xFC: case 0x60: case 0x6B:
    case 0x40: case 0x00: case 0x02: case 0x44: case 0x54:
        return true;
    default:
        return false;
    }
}

// One function per opcode: each saves only the registers its own work
// needs, where one switch over all of them saves the most any case needs.
// Each also gives the diagnostics its fall-through: where PC now stands,
// unless the opcode may have moved control (none of those has an operand
// sized by M or X).
template <int Op>
int floor_op(Cpu65816 *core, uint32_t opcode_pc) {
    const int cycles = FloorStep::execute_fetched<Op>(core, opcode_pc, static_cast<uint8_t>(Op));
    const uint32_t bank = opcode_pc & 0xFF0000;
    interp_diag_fall_through(moves_control(Op) ? interp_fall_through(opcode_pc, Op, 0, 0) : bank | core->pc);
    return cycles;
}

template <size_t... I>
constexpr std::array<FloorOpFn, 256> make_floor_ops(std::index_sequence<I...>) {
    return {&floor_op<static_cast<int>(I)>...};
}
constexpr std::array<FloorOpFn, 256> kFloorOps = make_floor_ops(std::make_index_sequence<256>());

// The instruction whose opcode was read from plain ROM at opcode_pc.
TALVEX_FORCE_INLINE inline int run_rom_opcode(Cpu65816 *core, uint32_t opcode_pc, uint8_t opcode) {
    FloorBus::rom_opcode_fetched(core, opcode_pc, opcode);
    return kFloorOps[opcode](core, opcode_pc);
}

// The step when the core is stopped or waiting, or when the opcode is not
// in plain ROM: out of line, so that the common step saves no registers.
// The diagnostics' fall-through is then that of the opcode the run loop
// read at pc, with the flags the step starts with.
__attribute__((noinline)) int floor_run_opcode_slow(Cpu65816 *core, uint32_t pc, uint8_t opcode, bool in_rom) {
    const uint32_t fall_through = interp_fall_through(pc, opcode, core->flag_m, core->flag_x);
    int cycles = FloorStep::step_start(core);
    if (!cycles && in_rom) return run_rom_opcode(core, pc, opcode);
    if (!cycles) {
        const uint32_t opcode_pc = static_cast<uint32_t>(core->pb) << 16 | core->pc;
        cycles = kFloorOps[FloorStep::rd8(core, opcode_pc)](core, opcode_pc);
    }
    interp_diag_fall_through(fall_through);
    return cycles;
}

// One step of the core on the floor's bus: a pending interrupt entry, an
// idle step while stopped or waiting, or one instruction. opcode is the byte
// the run loop read at pc; in_rom, that it lies in plain ROM and is the one
// the step executes, whose fetch then has rom_opcode_fetched's effects on
// the bus. Inline in the run loop: the common step is one call.
TALVEX_FORCE_INLINE inline int floor_run_opcode(Cpu65816 *core, uint32_t pc, uint8_t opcode, bool in_rom) {
    if (!in_rom || FloorStep::run_state_pending(core)) return floor_run_opcode_slow(core, pc, opcode, in_rom);
    return run_rom_opcode(core, pc, opcode);
}

// With the port queue (timed by the clock, or on an SA-1 board) a flush runs
// the APU up to the point the console clock gives, and the queue carries the
// CPU's port writes with their times: how the catch-up is split cannot change
// what the APU does. Otherwise each flush converts its own share of clocks.
// A floor run passes the modes it read when it started.
inline bool apu_runs_to_the_clock(bool port_queue_mode, bool clock_driven, bool sa1) {
    return port_queue_mode && (sa1 || (clock_driven && g_snes->apu->queue.time_base_valid));
}

}  // namespace

void interp_flush_apu(CpuState *cpu) {
    resolve_switches();
    if (g_switches.no_apu) {
        g_floor.pending_apu_clocks = 0;
        return;
    }
    if (!g_floor.pending_apu_clocks) return;
    if (g_snes && g_snes->apu) {
        emu_lock();
        if (apu_runs_to_the_clock(apu_port_queue_mode(), apu_clock_driven(), cart_has_sa1(g_snes->cart))) {
            // With the port queue the APU is brought up to date on port access.
            apu_set_sync_clock(cpu->master_cycles);
        } else {
            g_snes->apu_pending += static_cast<double>(g_floor.pending_apu_clocks) * static_cast<double>(APU_CLOCKS_PER_FRAME) /
                                   static_cast<double>(SNES_CLOCKS_PER_FRAME);
            apu_set_sync_clock(cpu->master_cycles);
            snes_catch_up_apu(g_snes);
        }
        apu_sync_cpu_port();
        emu_unlock();
    }
    g_floor.pending_apu_clocks = 0;
}

// Kept inline: the stops, hooks and calls of the step loop write back.
TALVEX_FORCE_INLINE inline void copy_registers_out(const Cpu65816 &k, CpuState &c) {
    c.A = k.a; c.X = k.x; c.Y = k.y; c.S = k.s; c.D = k.d;
    c.DB = k.db; c.PB = k.pb;
    c.flag_c = k.flag_c; c.flag_z = k.flag_z; c.flag_v = k.flag_v; c.flag_n = k.flag_n;
    c.flag_i = k.flag_i; c.flag_d = k.flag_d; c.flag_x = k.flag_x; c.flag_m = k.flag_m;
    c.flag_e = k.flag_e;
    c.P = cpu_state_pack_p(&c);
}

void interp_publish_registers(void) {
    if (g_floor.live_core) copy_registers_out(*g_floor.live_core, *g_floor.live_cpu);
}

namespace {

// Who holds the live registers: the stepping run's core, or (while a hook or
// a compiled body runs, and after a jump out of the run) the CpuState.
struct LiveCore {
    const Cpu65816 *core;
    CpuState *cpu;
};

// Code outside the run (a hook, a compiled body, the caller) may look at the
// SuperFX directly: the run the floor put off is made first.
inline LiveCore hand_registers_to_cpu_state() {
    if (g_snes) cart_superfx_settle(g_snes->cart);
    LiveCore saved{g_floor.live_core, g_floor.live_cpu};
    g_floor.live_core = nullptr;
    g_floor.live_cpu = nullptr;
    return saved;
}

inline void take_registers_back(LiveCore saved) {
    g_floor.live_core = saved.core;
    g_floor.live_cpu = saved.cpu;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared pieces used by the detectors

namespace interp {

void registers_out(Run &run) { copy_registers_out(run.core, *run.cpu); }

void registers_in(Run &run) {
    const CpuState *c = run.cpu;
    Cpu65816 &k = run.core;
    k.a = c->A; k.x = c->X; k.y = c->Y; k.s = c->S; k.d = c->D;
    k.db = c->DB; k.pb = c->PB;
    // The core keeps each flag as 0 or 1 (the detectors pack them on that promise).
    k.flag_c = c->flag_c != 0; k.flag_z = c->flag_z != 0; k.flag_v = c->flag_v != 0; k.flag_n = c->flag_n != 0;
    k.flag_i = c->flag_i != 0; k.flag_d = c->flag_d != 0; k.flag_x = c->flag_x != 0; k.flag_m = c->flag_m != 0;
    k.flag_e = c->flag_e != 0;
}

uint64_t step_cap() {
    resolve_switches();
    return g_switches.step_cap;
}

void record_resume_change(uint32_t old_pc, uint32_t new_pc, uint16_t s, int reason, int kind) {
    interp_record_resume(old_pc, new_pc, s, reason, kind, static_cast<int>(g_floor.depth),
                         static_cast<int>(g_floor.sched_count));
}

int stop_with_reason(Run &run, int reason) {
    interp_set_resume_pc(pc24(run.core), reason, run.core.s);
    registers_out(run);
    interp_flush_apu(run.cpu);
    return 1;
}

int stop_at_step_cap(Run &run) {
    uint32_t pc = pc24(run.core);
    uint8_t op = peek_byte(run, pc);
    if (g_floor.cap_stops < 32) {
        g_floor.cap_stops++;
        uint8_t flag = run.has_yield && !run.frame_entry ? peek_byte(run, run.watch_address) : 0;
        std::fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
                     run.entry_pc & 0xFFFFFF, pc, op, run.core.flag_m, run.core.flag_x, run.core.db, run.core.s,
                     run.core.a, flag);
        std::fprintf(stderr, "[interp_cap] head:");
        for (int i = 0; i < run.head_count; i++) std::fprintf(stderr, " $%06X/%02X", run.head_pc[i], run.head_op[i]);
        std::fprintf(stderr, "\n[interp_cap] edges:");
        static const char *const kKinds[9] = {"?", "branch", "jump", "call", "return", "vector", "external",
                                              "aot_call", "entry"};
        InterpEdgeRecord edges[kCapEdges];
        int n = interp_edge_records(edges, kCapEdges);
        for (int i = 0; i < n; i++)
            std::fprintf(stderr, " $%06X>$%06X(%s x%u)", edges[i].from, edges[i].to,
                         edges[i].kind <= 8 ? kKinds[edges[i].kind] : "?", edges[i].count);
        std::fprintf(stderr, "\n");
        interp_diag_step_cap();
    }
    if (!run.interrupt) {
        record_resume_change(g_floor.resume_pc, pc, run.core.s, INTERP_YIELD_STEP_CAP, INTERP_RECORD_SET);
        g_floor.resume_pc = pc;
    }
    registers_out(run);
    interp_flush_apu(run.cpu);
    if (pc != g_floor.last_cap_pc) {
        g_floor.last_cap_pc = pc;
        std::fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", pc, op,
                     run.core.flag_m, run.core.flag_x, run.core.db, run.core.a, run.core.x, run.core.y, run.core.s);
        if (op == 0xCD) {
            uint16_t operand = static_cast<uint16_t>(peek_byte(run, (pc & 0xFF0000) | ((pc + 1) & 0xFFFF)) |
                                                     peek_byte(run, (pc & 0xFF0000) | ((pc + 2) & 0xFFFF)) << 8);
            std::fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", operand,
                         peek_byte(run, static_cast<uint32_t>(run.core.db) << 16 | operand));
        }
    }
    return 0;
}

void add_pending_apu(uint64_t master_clocks) {
    g_floor.pending_apu_clocks += master_clocks;
}

bool poll_pc_listed(uint32_t pc) {
    for (int i = 0; i < g_floor.poll_count; i++)
        if (same23(g_floor.poll_pcs[i], pc)) return true;
    return false;
}

int poll_pc_count() { return g_floor.poll_count; }

uint32_t frame_counter_now() { return runtime_frame_counter(); }

InterpCounters interp_counters() { return g_floor.counters; }

bool run_has_clock_target() { return g_floor.clock_target != 0; }

bool run_clock_target_reached(const Run &run) {
    return g_floor.clock_target && run.cpu->master_cycles >= g_floor.clock_target;
}

void flush_apu_at_threshold(CpuState *cpu) {
    if (g_floor.pending_apu_clocks >= g_switches.flush_threshold) interp_flush_apu(cpu);
}

uint8_t peek_byte(Run &run, uint32_t address) {
    uint64_t side = g_floor.counters.side_effect_reads;
    uint32_t acct = g_floor.acct_on;
    g_floor.acct_on = 0;
    uint8_t v = interp_bus_read_byte(run.cpu, address);
    g_floor.acct_on = acct;
    g_floor.counters.side_effect_reads = side;
    return v;
}

}  // namespace interp

// ---------------------------------------------------------------------------
// Registers, yields and the state block

void interp_copy_registers_out(const Cpu65816 *k, CpuState *c) { copy_registers_out(*k, *c); }

void interp_set_clock_target(uint64_t clock) { g_floor.clock_target = clock; }
uint32_t interp_resume_pc(void) { return g_floor.resume_pc; }

uint32_t interp_take_yield_flag(void) {
    uint32_t v = g_floor.yield_flag;
    g_floor.yield_flag = 0;
    return v;
}

uint32_t interp_current_pc(void) { return g_floor.current_pc; }
uint64_t interp_pending_apu_clocks(void) { return g_floor.pending_apu_clocks; }

int interp_yield_at(CpuState *cpu, Cpu65816 *core, uint32_t pc, int32_t yield_pc, int reason) {
    if (yield_pc != 0) {
        interp::record_resume_change(g_floor.resume_pc, pc, core->s, reason, INTERP_RECORD_SET);
        g_floor.resume_pc = pc;
    } else {
        interp::record_resume_change(g_floor.unwind.armed ? g_floor.unwind.pc : 0, pc, core->s, reason,
                                     INTERP_RECORD_UNWIND_ARM);
        g_floor.unwind = UnwindState{1, pc, g_floor.depth - 1, 0};
        if (interp_diag_ibr_watched())
            std::fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", pc,
                         core->s, g_floor.sched_yield_pc, static_cast<int>(g_floor.sched_count),
                         static_cast<int>(g_floor.depth));
    }
    interp_copy_registers_out(core, cpu);
    interp_flush_apu(cpu);
    return 1;
}

void interp_state_capture(uint8_t *b) {
    if (!b) return;
    std::memset(b, 0, SRBI_BLOCK_SIZE);
    std::memcpy(b, "SRBI", 4);
    le_put64(b + 8, g_floor.pending_apu_clocks);
    le_put64(b + 16, g_floor.counters.writes);
    le_put64(b + 24, g_floor.counters.volatile_reads);
    le_put64(b + 32, g_floor.volatile_changes);
    le_put64(b + 40, g_floor.acct_sum);
    le_put32(b + 48, g_floor.acct_count);
    le_put32(b + 52, g_floor.acct_on);
    le_put32(b + 56, g_floor.resume_pc);
    le_put32(b + 60, g_floor.yield_flag);
    le_put64(b + 64, g_floor.clock_target);
    for (int i = 0; i < 64; i++) {
        uint8_t *e = b + 72 + i * 8;
        le_put32(e, g_floor.change_cache[i].address);
        e[4] = g_floor.change_cache[i].value;
        e[5] = g_floor.change_cache[i].valid;
    }
}

void interp_state_restore(const uint8_t *b) {
    if (!b || std::memcmp(b, "SRBI", 4) != 0) return;
    uint32_t resume = le_get32(b + 56);
    if (resume != g_floor.resume_pc)
        interp::record_resume_change(g_floor.resume_pc, resume, 0, INTERP_YIELD_ROLLBACK, INTERP_RECORD_RESTORE);
    g_floor.pending_apu_clocks = le_get64(b + 8);
    g_floor.counters.writes = le_get64(b + 16);
    g_floor.counters.volatile_reads = le_get64(b + 24);
    g_floor.volatile_changes = le_get64(b + 32);
    g_floor.acct_sum = le_get64(b + 40);
    g_floor.acct_count = le_get32(b + 48);
    g_floor.acct_on = le_get32(b + 52);
    g_floor.resume_pc = resume;
    g_floor.yield_flag = le_get32(b + 60);
    g_floor.clock_target = le_get64(b + 64);
    for (int i = 0; i < 64; i++) {
        const uint8_t *e = b + 72 + i * 8;
        g_floor.change_cache[i] = ChangeCacheEntry{le_get32(e), e[4], e[5]};
    }
}

void interp_set_resume_pc(uint32_t pc, int reason, uint16_t s) {
    interp::record_resume_change(g_floor.resume_pc, pc, s, reason, INTERP_RECORD_SET);
    g_floor.resume_pc = pc;
}

// ---------------------------------------------------------------------------
// Tables

int interp_add_pc_hook(uint32_t pc, InterpPcHookFn hook) {
    if (g_floor.pc_hook_count >= INTERP_PC_HOOKS_MAX || !hook) return 0;
    g_floor.pc_hooks[g_floor.pc_hook_count++] = {pc & 0xFFFFFF, hook};
    g_floor.hook_changes++;
    return 1;
}

void interp_request_redirect(uint8_t bank, uint16_t pc) { g_floor.redirect = {1, bank, pc}; }

int interp_add_force_interpret(uint32_t pc) {
    if (g_floor.force_count >= INTERP_FORCE_INTERPRET_MAX) return 0;
    g_floor.force_interpret[g_floor.force_count++] = pc & 0xFFFFFF;
    return 1;
}

int interp_add_poll_pc(uint32_t pc) {
    if (g_floor.poll_count >= INTERP_POLL_PCS_MAX) return 0;
    g_floor.poll_pcs[g_floor.poll_count++] = pc & 0xFFFFFF;
    g_floor.hook_changes++;
    return 1;
}

void interp_set_pre_step_hook(InterpPreStepHook hook) {
    g_floor.pre_step = hook;
    g_floor.hook_changes++;
}
void interp_set_pre_bounce_hook(InterpPreBounceHook hook) { g_floor.pre_bounce = hook; }

void interp_floor_reset_for_test(void) {
    std::free(g_floor.names);
    g_floor = FloorState{};
    g_switches = FloorSwitches{};
    snes_set_floor_running(0);
    interp::detectors_reset_switches();
    interp_diag_reset();
}

// ---------------------------------------------------------------------------
// The run loop

namespace {

bool force_interpreted(const Run &run, uint32_t target) {
    if (run.has_yield && g_switches.lle_bounce_off) return true;
    if (g_switches.has_interp_target && same23(target, g_switches.interp_target)) return true;
    for (int i = 0; i < g_floor.force_count; i++)
        if (same23(target, g_floor.force_interpret[i])) return true;
    const uint32_t *list = g_switches.interp_target_list;
    return list && std::binary_search(list, list + g_switches.interp_target_count, target);
}

void note_fallback_site(uint32_t site, uint32_t target, const Cpu65816 &k, uint8_t kind) {
    if (!coverage_enabled()) return;
    const uint8_t mode = static_cast<uint8_t>(k.flag_x | k.flag_m << 1 | k.flag_e << 2);
    if (FallbackSite *r = coverage_fallback_site(coverage_record_fallback_site(site, target, mode, kind, 1))) {
        r->observed_hits++;
        r->sequence = coverage_next_sequence();
        r->last_frame = static_cast<int32_t>(runtime_frame_counter());
        interp_capture_ram_routine(target, site, mode);
        if (!(r->journal_flags & COVERAGE_JOURNALED_OBSERVED)) {
            r->journal_flags |= COVERAGE_JOURNALED_OBSERVED;
            coverage_journal_append_site(r);
        }
    }
}

// Returns -1 to continue the run, else the run's result.
int call_bounce(Run &run, uint32_t site_pc, uint8_t opcode, uint16_t s_before) {
    interp::registers_out(run);
    uint32_t target = interp::pc24(run.core);
    if (force_interpreted(run, target) || !dispatch_can_bounce(run.cpu, target)) {
        if (!dispatch_can_bounce(run.cpu, target)) note_fallback_site(site_pc, target, run.core, 3);
        if (interp_diag_ibr_watched())
            std::fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", opcode,
                         site_pc, target, run.core.s);
        return -1;
    }
    if (g_floor.pending_apu_clocks >= g_switches.flush_threshold) interp_flush_apu(run.cpu);
    uint8_t active = static_cast<uint8_t>(snes_floor_running());
    snes_set_floor_running(0);
    LiveCore live = hand_registers_to_cpu_state();
    if (g_floor.pre_bounce) g_floor.pre_bounce(target, run.core.flag_m, run.core.flag_x);
    interp_record_edge(site_pc, target, INTERP_EDGE_AOT_CALL, opcode, s_before);
    g_floor.current_pc = 0;
    uint32_t result = dispatch_call(run.cpu, target, opcode == 0x22 ? 3 : 2);
    g_floor.quiet_until = 0;
    take_registers_back(live);
    snes_set_floor_running(active);
    interp::registers_in(run);
    if (interp_diag_ibr_watched())
        std::fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", opcode,
                     site_pc, target, s_before, static_cast<int>(result), run.core.s);

    uint32_t cont = (site_pc + (opcode == 0x22 ? 4u : 3u) + dispatch_entry_flags(target)) & 0xFFFFFF;
    auto continue_at = [&](uint32_t pc) {
        run.core.pb = static_cast<uint8_t>(pc >> 16);
        run.core.pc = static_cast<uint16_t>(pc);
    };
    if (result == 0) {
        continue_at(cont);
        if (run.reset_steps_on_return) run.steps = 0;
        return -1;
    }
    if (!g_floor.unwind.armed) {
        bool unwound = g_floor.inner_active && !g_floor.inner_yield &&
                       static_cast<int16_t>(run.core.s - g_floor.inner_entry_s) > 0;
        if (result == 1 && !unwound) {
            continue_at(cont);
            if (run.reset_steps_on_return) run.steps = 0;
            return -1;
        }
        if (run.has_yield) {
            if (g_floor.nlr_prints < 8) {
                g_floor.nlr_prints++;
                std::fprintf(stderr,
                             "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d site=$%06X "
                             "sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                             static_cast<int>(result), target, static_cast<int>(runtime_frame_counter()), site_pc,
                             s_before, run.core.s, run.s_exit);
            }
            interp::registers_out(run);
            interp_flush_apu(run.cpu);
            return 0;
        }
        interp::registers_out(run);
        return g_floor.depth < 2 ? 1 : static_cast<int>(result) + 2;
    }
    if (g_floor.unwind.consume) {
        interp_diag_unwind_consumed(target, s_before, run.core.s, g_floor.unwind.pc);
        if (run.has_yield) {
            interp::record_resume_change(g_floor.resume_pc, g_floor.unwind.pc, run.core.s, INTERP_YIELD_DEADLINE_UNWIND,
                                         INTERP_RECORD_SET);
            g_floor.resume_pc = g_floor.unwind.pc;
            g_floor.unwind = UnwindState{};
        }
        interp::registers_out(run);
        interp_flush_apu(run.cpu);
        return 1;
    }
    if (g_floor.depth != g_floor.unwind.owner_depth) {
        interp::registers_out(run);
        return 1;
    }
    uint32_t unwind_pc = g_floor.unwind.pc;
    interp_diag_unwind_consumed(target, s_before, run.core.s, unwind_pc);
    interp::record_resume_change(unwind_pc, unwind_pc, run.core.s, INTERP_YIELD_UNWIND, INTERP_RECORD_UNWIND_CONSUME);
    g_floor.unwind = UnwindState{};
    interp::registers_in(run);
    continue_at(unwind_pc);
    interp_record_edge(site_pc, unwind_pc, INTERP_EDGE_EXTERNAL, opcode, run.core.s);
    return -1;
}

// Plain runs nested in a scheduler run with a yield PC: hand off when the
// watched wait loop is reached with its value present.
int nested_handoff(Run &run, uint32_t pc) {
    if (!(g_floor.sched_count > 0 && g_floor.sched_yield_pc && g_floor.depth > 1 &&
          same23(pc, g_floor.sched_yield_pc)))
        return -1;
    if (interp::peek_byte(run, g_floor.sched_watch) != g_floor.sched_wanted) return -1;
    interp::record_resume_change(g_floor.unwind.armed ? g_floor.unwind.pc : 0, pc, run.core.s,
                                 INTERP_YIELD_NESTED_HANDOFF, INTERP_RECORD_UNWIND_ARM);
    g_floor.unwind = UnwindState{1, pc, g_floor.depth - 1, 0};
    if (interp_diag_ibr_watched())
        std::fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", pc,
                     run.core.s, g_floor.sched_wanted, static_cast<int>(g_floor.unwind.owner_depth));
    interp::registers_out(run);
    interp_flush_apu(run.cpu);
    return 1;
}

int wait_condition(Run &run, uint32_t pc) {
    if (!same23(pc, static_cast<uint32_t>(run.yield_pc))) return -1;
    uint8_t flag = interp::peek_byte(run, run.watch_address);
    uint32_t bank = pc & 0xFF0000;
    auto at = [&](int i) { return interp::peek_byte(run, bank | ((pc + i) & 0xFFFF)); };
    bool recognised = at(0) == 0xAD && at(1) == (run.watch_address & 0xFF) && at(2) == (run.watch_address >> 8) &&
                      at(3) == 0xD0 && at(4) == 0xFB;
    if (flag == run.wanted) return interp::stop_with_reason(run, INTERP_YIELD_FLAG);
    if (g_switches.yield_diag && run.steps > 16) interp_diag_yield_wait(&run.core, pc, flag, run.wanted);
    if (recognised) {
        // From this step on: the LDA at the yield PC already reads bank 0 with 8 bits.
        run.force_db_m = true;
        run.core.db = run.core.pb;
        run.core.flag_m = 1;
        if (run.steps > 16) {
            interp::registers_out(run);
            interp_flush_apu(run.cpu);
            return 1;
        }
    }
    return -1;
}

// What a run reads on every step but cannot change while it runs.
struct RunSwitches {
    bool diag_post;   // the per-step diagnostics after each instruction
    bool wlog_state;  // the write log wants the registers of the running instruction
    bool coverage;    // coverage capture, switched on at start-up only
    uint64_t cap;
    uint64_t flush_threshold;
    Cart *cart;
    bool clocked_chip;  // a coprocessor to bring up to the clock after each step
    bool sa1_present;
    bool cart_irq_lines;  // a SuperFX, CX4 or SA-1 that can raise the CPU's IRQ
    // The APU's modes: set at start-up and by snapshot loads, never inside a run.
    bool apu_clock_driven, apu_port_queue_mode;
    // A SuperFX board: the chip's run after each step is put off until
    // something looks at it (clocked_chip is then false).
    bool superfx_later;
};

// What kind of run steps: fixed when it starts.
struct RunKind {
    bool frame_entry, interrupt, has_yield;
};

// The step being executed: where it started and what it cost.
struct Step {
    uint32_t pc;
    uint8_t opcode;
    uint16_t s_before;
    int cycles;
    uint64_t master_before;
    uint64_t clocks;
};

// Points the core at the compiled-code bus and the entry PC, and takes the
// write counters a frame-entry run compares each step against.
TALVEX_FORCE_INLINE inline RunSwitches start_run(Run &run) {
    resolve_switches();
    dma_hold_clear();  // a hold belongs to the run whose instruction started the DMA
    interp::registers_in(run);
    run.core.ctx = run.cpu;
    run.core.read_byte = interp_bus_read_byte;
    run.core.write_byte = interp_bus_write_byte;
    run.core.read_word = interp_bus_read_word;
    run.core.write_word = interp_bus_write_word;
    run.core.pb = static_cast<uint8_t>(run.entry_pc >> 16);
    run.core.pc = static_cast<uint16_t>(run.entry_pc);
    for (uint16_t &b : run.slot_bucket) b = interp::kNoBucket;
    run.baseline_writes = g_floor.counters.writes;
    run.baseline_changes = g_floor.volatile_changes;
    Cart *cart = g_snes ? g_snes->cart : nullptr;
    g_floor.wram_plain_banks = cart && !cart_is_sdd1(cart) ? 0x7E0000u : 1u;
    g_floor.plain_read_cart = cart;
    const bool superfx_later = cart_is_superfx(cart) && cart->gsu;
    return RunSwitches{interp_diag_post_wanted() != 0, interp_diag_wlog_state() != 0, coverage_enabled() != 0,
                       g_switches.step_cap, g_switches.flush_threshold, cart,
                       cart_has_clocked_chip(cart) && !superfx_later, cart_has_sa1(cart) != 0,
                       cart && (cart->gsu || cart->type == CART_CX4 || cart_has_sa1(cart)),
                       apu_clock_driven() != 0, apu_port_queue_mode() != 0, superfx_later};
}

// Ends a frame-entry or interrupt run at a pending IRQ or at the clock
// deadline, and runs the frame-entry run's wait-loop detectors. Returns -1
// to go on with the step, else the run's result. A plain run has no poll PC.
template <bool Plain>
TALVEX_FORCE_INLINE inline int stop_before_step(Run &run, CpuState *cpu, RunKind kind, const RunSwitches &sw) {
    if (g_dma_hold.active)
        dma_hold_boundary(cpu->cpu_cycles, run.core.flag_i, snes_irq_pending());
    // snes_irq_pending, with the cartridge's lines asked only on boards that have them.
    if (kind.frame_entry && !run.core.flag_i && run.steps != 0 && g_snes &&
        (g_snes->irq_flag || (sw.cart_irq_lines && snes_irq_pending())) && !g_dma_hold.irq)
        return interp::stop_with_reason(run, INTERP_YIELD_IRQ_PENDING);
    // The deadline is the start of vertical blank, where the NMI falls due.
    if ((kind.frame_entry || kind.interrupt) && g_floor.clock_target && cpu->master_cycles >= g_floor.clock_target &&
        !g_dma_hold.nmi)
        return interp::stop_with_reason(run, INTERP_YIELD_DEADLINE);
    if (kind.frame_entry) {
        // The title's known wait loops all lie in banks $C0-$CC.
        if (run.core.pb >= 0xC0 && run.core.pb <= 0xCC) {
            int r = interp::detect_d9_wait(run);
            if (r >= 0) return r;
            interp::detect_vblank_fast_forward(run);
        }
        int r = Plain ? interp::detect_state_recurrence_unpolled(run, g_floor.counters)
                      : interp::detect_state_recurrence(run, g_floor.counters);
        if (r >= 0) return r;
    }
    return -1;
}

// Calls the title's hook registered for pc, if any, with the registers
// written back. True when the hook redirected the run elsewhere.
TALVEX_FORCE_INLINE inline bool run_pc_hook(Run &run, uint32_t pc) {
    for (int i = 0; i < g_floor.pc_hook_count; i++) {
        if (!same23(g_floor.pc_hooks[i].pc, pc)) continue;
        interp::registers_out(run);
        g_floor.redirect.requested = 0;
        LiveCore live = hand_registers_to_cpu_state();
        g_floor.pc_hooks[i].fn(run.cpu, pc);
        g_floor.quiet_until = 0;
        take_registers_back(live);
        interp::registers_in(run);
        if (!g_floor.redirect.requested) return false;
        g_floor.redirect.requested = 0;
        run.core.pb = g_floor.redirect.bank;
        run.core.pc = g_floor.redirect.pc;
        return true;
    }
    return false;
}

// Runs that wait for something (a yield PC, or nested in a scheduler run
// that has one) stop at stable polls, joypad waits, the watched wait loop
// or the nested hand-off. Returns -1 to go on, else the run's result.
TALVEX_FORCE_INLINE inline int stop_at_wait_loop(Run &run, RunKind kind, uint32_t pc) {
    bool nested_in_scheduler = !kind.has_yield && !kind.interrupt && g_floor.sched_count >= 1 &&
                               g_floor.sched_yield_pc && g_floor.depth >= 2;
    if ((kind.has_yield && !kind.frame_entry) || nested_in_scheduler) {
        int r = interp::detect_stable_poll(run);
        if (r >= 0) return r;
        r = interp::detect_joypad_wait(run);
        if (r >= 0) return r;
    }
    if (!kind.has_yield && !kind.interrupt) return nested_handoff(run, pc);
    if (kind.has_yield && !kind.frame_entry) return wait_condition(run, pc);
    return -1;
}

// Leaves the run at one of the caller's exit PCs, running the compiled body
// there when one exists. Returns -1 when pc is not an exit PC.
TALVEX_FORCE_INLINE inline int leave_at_exit_pc(Run &run, int exit_count, uint32_t pc) {
    for (int i = 0; i < exit_count; i++) {
        if (!same23(run.exit_pcs[i], pc)) continue;
        interp::registers_out(run);
        interp_flush_apu(run.cpu);
        if (dispatch_can_bounce(run.cpu, pc)) {
            LiveCore live = hand_registers_to_cpu_state();
            dispatch_call(run.cpu, pc, 0);
            take_registers_back(live);
        }
        return 1;
    }
    return -1;
}

// Fetches the opcode at pc and executes one instruction with the floor's
// bus accounting on; fills in the step's opcode and cycles.
template <bool Plain>
TALVEX_FORCE_INLINE inline void execute_instruction(Run &run, CpuState *cpu, const RunSwitches &sw, Step &step) {
    const uint32_t pc = step.pc;
    const uint8_t *code_page = plain_page(cpu, pc);
    step.opcode = code_page ? code_page[run.core.pc & 0xFFF] : interp::peek_byte(run, pc);
    if (run.head_count < 8) {
        run.head_pc[run.head_count] = pc;
        run.head_op[run.head_count] = step.opcode;
        run.head_count++;
    }
    g_floor.acct_on = 1;
    g_floor.acct_count = 0;
    g_floor.acct_sum = 0;
    g_floor.current_pc = pc;
    cpu->floor_master_cycles = cpu->master_cycles;
    if (!Plain && g_floor.pre_step) {
        interp::registers_out(run);  // the title's hook may read the registers
        cart_superfx_settle(sw.cart);
        g_floor.pre_step(pc, run.core.flag_m, run.core.flag_x);
    }
    if (!Plain) g_floor.poll_flag = g_floor.poll_count && interp::poll_pc_listed(pc);
    step.s_before = run.core.s;
    interp_diag_step(&run.core, pc, step.opcode);
    step.master_before = cpu->master_cycles;
    // The write log reads the registers of the instruction being executed.
    if (sw.wlog_state) interp::registers_out(run);

    // A title's hook may have moved PB or changed the memory map since the
    // opcode was read (a plain run has none).
    const bool opcode_read = code_page && (Plain || (!g_floor.pre_step && !g_floor.pc_hook_count));
    int cycles = floor_run_opcode(&run.core, pc, step.opcode, opcode_read);
    if (!Plain) g_floor.poll_flag = 0;
    g_floor.acct_on = 0;
    step.cycles = cycles;  // at least 1: an idle step costs 1, an instruction 2 or more
}

// A frame-entry run's new baseline, after a write that changed something;
// out of line, so that the step that changes nothing loads no more than it
// compares.
__attribute__((noinline)) void restart_step_count(Run &run, const RunSwitches &sw) {
    run.baseline_writes = g_floor.counters.writes;
    run.baseline_changes = g_floor.volatile_changes;
    const bool to_the_clock = g_snes && g_snes->apu &&
                              apu_runs_to_the_clock(sw.apu_port_queue_mode, sw.apu_clock_driven, sw.sa1_present);
    if (!to_the_clock) interp_flush_apu(run.cpu);
    run.steps = 0;
}

// Charges the step's clocks (the bus accesses it timed, 6 per untimed cycle)
// and brings the console, the coprocessors and the APU up to the new clock.
template <bool Plain>
TALVEX_FORCE_INLINE inline void advance_clocks(Run &run, CpuState *cpu, RunKind kind, const RunSwitches &sw,
                                                Step &step, uint64_t &dram_seen) {
    if (sw.coverage) {
        coverage_sample_cpu(step.pc, static_cast<uint8_t>(run.core.flag_x | run.core.flag_m << 1), run.core.flag_e,
                            static_cast<uint32_t>(step.cycles));
        coverage_checkpoint();
    }

    // Apart from the master clock: side by side, the compiler merges the two
    // additions into slower vector code.
    cpu->cpu_cycles += static_cast<uint64_t>(step.cycles);
    uint64_t clocks = g_floor.acct_sum;
    if (static_cast<uint32_t>(step.cycles) > g_floor.acct_count) clocks += 6ull * (step.cycles - g_floor.acct_count);
    step.clocks = clocks;
    cpu->master_cycles += clocks;
    if (sw.diag_post)
        interp_diag_post_step(&run.core, step.pc, step.opcode, step.cycles, g_floor.acct_count, g_floor.acct_sum,
                              cpu->master_cycles - step.master_before);
    // Before the next event point (the console's next event, the next DRAM
    // refresh) the console only moves hpos and the refresh accounting only
    // its base: one compare. Otherwise take the full path and find the next
    // event point.
    const uint64_t t = cpu->master_cycles;
    Snes *s = g_snes;
    if (s && t < g_floor.quiet_until && t > s->clock) {
        g_dram_refresh.base = t;
        s->hpos = static_cast<uint16_t>(s->hpos + (t - s->clock));
        s->clock = t;
        s->in_vblank = s->vpos >= SNES_FIRST_VBLANK_LINE;
    } else {
        dram_refresh_update();
        if (s) {
            snes_run_to_clock(s, cpu->master_cycles);
            g_floor.quiet_until = sw.clocked_chip ? 0 : std::min(snes_quiet_until(s), dram_refresh_due());
        }
    }
    dram_seen = cpu->master_cycles;
    cpu->floor_master_cycles = cpu->master_cycles;
    if (sw.clocked_chip) cart_run_coprocessors(sw.cart, cpu->master_cycles);
    else if (sw.superfx_later) cart_run_superfx_later(sw.cart, cpu->master_cycles);

    // The cartridge cannot change during a run: only an SA-1 cartridge asks the APU's modes.
    if (!(sw.sa1_present && sw.apu_port_queue_mode && !sw.apu_clock_driven)) {
        g_floor.pending_apu_clocks += clocks;
        if (g_floor.pending_apu_clocks >= sw.flush_threshold) interp_flush_apu(cpu);
    }
    // Only a poll-loop replay reads the costs, and it replays steps taken
    // after the list of poll PCs became non-empty (it never empties).
    if (!Plain && g_floor.poll_count)
        run.costs[run.steps % interp::kStateSlots] =
            interp::StepCost{static_cast<uint32_t>(clocks), static_cast<uint16_t>(step.cycles), cpu->open_bus};

    // A frame-entry run counts its steps from the last write that changed
    // something, and brings the APU up to date there, unless the APU runs to
    // the clock: then the catch-up waits for the threshold, a port access or
    // the stop, which every reader of the APU goes through first.
    if (kind.frame_entry &&
        (g_floor.counters.writes != run.baseline_writes || g_floor.volatile_changes != run.baseline_changes))
        restart_step_count(run, sw);
}

// The opcodes the switch below acts on: indirect jumps, calls and returns.
constexpr struct FollowedOpcodes {
    bool v[256];
    constexpr FollowedOpcodes() : v() {
        for (int op : {0x6C, 0x7C, 0xDC, 0x20, 0x22, 0xFC, 0x60, 0x6B}) v[op] = true;
    }
    constexpr bool operator[](uint8_t op) const { return v[op]; }
} kFollowedOpcode;

// Acts on what the executed instruction did to the flow: WAI, RTI of an
// interrupt run, calls that bounce into compiled bodies and returns past the
// run's entry frame. Returns -1 to go on, else the run's result.
TALVEX_FORCE_INLINE inline int follow_control_transfer(Run &run, CpuState *cpu, uint32_t *last_pc, RunKind kind,
                                                   const Step &step) {
    const uint32_t pc = step.pc;
    if (run.core.waiting) {
        run.core.waiting = 0;
        if (kind.has_yield || (kind.interrupt && run.left_interrupt_frame)) {
            g_floor.yield_flag = 1;
            return interp::stop_with_reason(run, INTERP_YIELD_WAI);
        }
    }
    if (kind.interrupt && step.opcode == 0x40) {
        interp::registers_out(run);
        interp_flush_apu(cpu);
        return 1;
    }
    if (last_pc && run.steps == 0) *last_pc = interp::pc24(run.core);

    if (!kFollowedOpcode[step.opcode]) return -1;
    switch (step.opcode) {
    case 0x6C: case 0x7C: case 0xDC:  // JMP (abs), JMP (abs,X), JML [abs]
        interp::registers_out(run);
        if (!dispatch_can_bounce(cpu, interp::pc24(run.core)))
            note_fallback_site(pc, interp::pc24(run.core), run.core, 4);
        break;
    case 0x20: case 0x22: case 0xFC: {  // JSR abs, JSL, JSR (abs,X)
        int r = call_bounce(run, pc, step.opcode, step.s_before);
        if (r >= 0) return r;
        break;
    }
    case 0x60: case 0x6B:  // RTS, RTL
        if (!kind.has_yield && !kind.interrupt && interp_diag_ibr_watched())
            std::fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", step.opcode, pc,
                         run.core.s, run.s_exit, run.core.s > run.s_exit ? 1 : 0);
        if (!kind.has_yield && !kind.interrupt && run.core.s > run.s_exit) {
            if (run.return_pc) *run.return_pc = interp::pc24(run.core);
            interp::registers_out(run);
            interp_flush_apu(cpu);
            return 1;
        }
        break;
    default: break;
    }
    return -1;
}

// A run with none of the per-step extras: no coverage capture, no per-step
// diagnostics, no write log reading the registers, no coprocessor to clock
// after each step, no SA-1 or cartridge IRQ line but a SuperFX's, no PC hook,
// poll PC or pre-step hook.
inline bool plain_run(const RunSwitches &sw) {
    return !sw.coverage && !sw.diag_post && !sw.wlog_state && !sw.clocked_chip && !sw.sa1_present &&
           (!sw.cart_irq_lines || sw.superfx_later) && !g_floor.pc_hook_count && !g_floor.poll_count &&
           !g_floor.pre_step;
}

// What the plain loop returns when a hook was added while it ran: the run
// goes on in the full loop from the same point.
constexpr int kHooksChanged = -2;

// Steps the core until a stop: a detector, an exit PC, a return past the
// entry frame, a contained compiled result or the step cap. Frame-entry runs,
// the common kind, get their own copies with the kind known at compile time,
// so that the checks of the other kinds drop out of their loop; the plain
// copies also drop the checks of the per-step extras, but for the SuperFX's
// put-off run and IRQ line in the copy for SuperFX boards.
template <bool FrameEntry, bool Plain, bool Superfx = false>
__attribute__((noinline)) int step_until_stop(Run &run, const RunSwitches &switches) {
    const RunKind kind = FrameEntry ? RunKind{true, false, true} : RunKind{run.frame_entry, run.interrupt, run.has_yield};
    RunSwitches sw = switches;
    if (Plain) {
        sw.coverage = sw.diag_post = sw.wlog_state = false;
        sw.clocked_chip = sw.sa1_present = false;
        sw.cart_irq_lines = sw.superfx_later = Superfx;
    }
    // The run's CpuState never changes while it steps: the step's pieces take
    // this copy rather than reload it from the run after every call.
    CpuState *const cpu = run.cpu;
    // Fixed when the run starts.
    const int exit_count = run.exit_count;
    uint32_t *const last_pc = run.last_pc;
    uint64_t dram_seen = ~0ull;
    g_floor.quiet_until = 0;  // the console may have moved since the last run
    const uint32_t hook_changes = g_floor.hook_changes;

    for (;;) {
        if (Plain && g_floor.hook_changes != hook_changes) {
            // The full loop looks every state up in the buckets.
            interp::flush_pending_states(run);
            return kHooksChanged;
        }
        if (frame_abort_armed) {
            // The compiled code's abort point reads the CpuState after the jump.
            interp::registers_out(run);
            LiveCore live = hand_registers_to_cpu_state();
            frame_abort_tick();
            g_floor.quiet_until = 0;
            take_registers_back(live);
        }
        if (kind.interrupt && static_cast<int16_t>(run.core.s - run.s_exit) >= 3) run.left_interrupt_frame = true;
        // The refresh accounting already saw this clock unless something
        // outside the step (a bounce, a detector) moved it.
        if (cpu->master_cycles != dram_seen) {
            dram_refresh_update();
            g_floor.quiet_until = 0;
        }
        if (!FrameEntry && run.force_db_m) {  // set by the watched wait loop, never in a frame-entry run
            run.core.db = run.core.pb;
            run.core.flag_m = 1;
        }

        int r = stop_before_step<Plain>(run, cpu, kind, sw);
        if (r >= 0) return r;
        Step step{};
        step.pc = interp::pc24(run.core);
        if (!Plain && g_floor.pc_hook_count && run_pc_hook(run, step.pc)) continue;
        r = stop_at_wait_loop(run, kind, step.pc);
        if (r >= 0) return r;
        r = leave_at_exit_pc(run, exit_count, step.pc);
        if (r >= 0) return r;

        execute_instruction<Plain>(run, cpu, sw, step);
        advance_clocks<Plain>(run, cpu, kind, sw, step, dram_seen);
        r = follow_control_transfer(run, cpu, last_pc, kind, step);
        if (r >= 0) return r;

        run.prev_pc = step.pc;
        if (++run.steps >= sw.cap) return interp::stop_at_step_cap(run);
    }
}

// Runs the step loop with the run's core as the live registers; every stop
// has written them back to the CpuState.
int bridge_run(Run &run) {
    LiveCore outer = hand_registers_to_cpu_state();
    g_floor.live_core = &run.core;
    g_floor.live_cpu = run.cpu;
    // A frame-entry run has a yield PC (-2) and is never an interrupt run.
    const bool frame_entry = run.frame_entry && run.has_yield && !run.interrupt;
    const RunSwitches sw = start_run(run);
    int result = kHooksChanged;
    if (!frame_entry) result = step_until_stop<false, false>(run, sw);
    else if (plain_run(sw))
        result = sw.superfx_later ? step_until_stop<true, true, true>(run, sw) : step_until_stop<true, true>(run, sw);
    if (result == kHooksChanged) result = step_until_stop<true, false>(run, sw);
    cart_superfx_settle(sw.cart);
    take_registers_back(outer);
    return result;
}

}  // namespace

int interp_scheduler_enter(CpuState *cpu, uint32_t pc, uint16_t s_exit, uint32_t *last_pc, uint32_t *return_pc,
                           int32_t yield_pc, uint16_t watch_address, uint8_t wanted, int32_t reset_steps_on_return,
                           const uint32_t *exit_pcs, int32_t exit_count, int32_t interrupt) {
    uint8_t saved_active = static_cast<uint8_t>(snes_floor_running());
    uint32_t saved_yield_pc = g_floor.sched_yield_pc;
    uint16_t saved_watch = g_floor.sched_watch;
    uint8_t saved_wanted = g_floor.sched_wanted;
    snes_set_floor_running(1);
    if (yield_pc != 0) {
        g_floor.sched_count++;
        if (yield_pc != -2) {
            g_floor.sched_yield_pc = static_cast<uint32_t>(yield_pc) & 0xFFFFFF;
            g_floor.sched_watch = watch_address;
            g_floor.sched_wanted = wanted;
        }
    }
    uint16_t saved_entry_s = g_floor.inner_entry_s;
    uint32_t saved_inner_active = g_floor.inner_active, saved_inner_yield = g_floor.inner_yield;
    g_floor.depth++;
    g_floor.inner_entry_s = s_exit;
    g_floor.inner_active = 1;
    g_floor.inner_yield = yield_pc != 0;
    const char *saved_name = g_floor.current_name;
    g_floor.current_name = run_name(pc & 0xFFFFFF);
    recomp_stack_push(g_floor.current_name);

    // The run's detector tables are large; keep them off the C stack so that
    // nested runs inside compiled bodies stay shallow.
    auto *run = static_cast<Run *>(std::calloc(1, sizeof(Run)));
    int result = 0;
    if (run) {
        run->cpu = cpu;
        run->entry_pc = pc & 0xFFFFFF;
        run->s_exit = s_exit;
        run->last_pc = last_pc;
        run->return_pc = return_pc;
        run->yield_pc = yield_pc;
        run->watch_address = watch_address;
        run->wanted = wanted;
        run->reset_steps_on_return = reset_steps_on_return;
        run->exit_pcs = exit_pcs;
        run->exit_count = exit_pcs ? exit_count : 0;
        run->interrupt = interrupt != 0;
        run->frame_entry = frame_entry_run(*run);
        run->has_yield = yield_pc != 0;
        InterpDiagRunSave diag_saved;
        interp_diag_run_begin(run->entry_pc, s_exit, cpu->S, &diag_saved);
        result = bridge_run(*run);
        interp_diag_run_end(&diag_saved);
        std::free(run);
    }

    g_floor.current_pc = 0;
    recomp_stack_leave();
    g_floor.depth--;
    g_floor.current_name = saved_name;
    g_floor.inner_entry_s = saved_entry_s;
    g_floor.inner_active = saved_inner_active;
    g_floor.inner_yield = saved_inner_yield;
    g_floor.sched_yield_pc = saved_yield_pc;
    g_floor.sched_watch = saved_watch;
    g_floor.sched_wanted = saved_wanted;
    if (yield_pc != 0) {
        g_floor.sched_count--;
        if (g_floor.unwind.armed) {
            std::fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
                         g_floor.unwind.pc);
            g_floor.unwind = UnwindState{};
        }
    }
    snes_set_floor_running(saved_active);
    return result;
}

int interp_enter_from_frame(CpuState *cpu, uint32_t pc) {
    return interp_scheduler_enter(cpu, pc, cpu->S, nullptr, nullptr, -2, 0, 0, 0, nullptr, 0, 0);
}

int interp_enter_from_interrupt(CpuState *cpu, uint32_t pc) {
    return interp_scheduler_enter(cpu, pc, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1);
}
