// Cartridge mapping and the coprocessor dispatch. Offsets past the end of a
// ROM whose size is not a power of two wrap by modulo, so every pointer this
// file hands out lies inside the image. A chip whose core is not linked into
// this build (or whose record is missing) reads 0 in its windows and drops
// writes.
#include "runtime/core/cart.h"

#include <cstdio>

#include "base/state_stream.h"
#include "runtime/coproc/cx4.h"
#include "runtime/coproc/dsp1.h"
#include "runtime/coproc/gsu.h"
#include "runtime/coproc/sa1.h"
#include "runtime/coproc/sdd1.h"
#include "runtime/core/bus.h"

namespace {

// Banks $00-$3F and $80-$BF: the system area (WRAM mirror, I/O) sits below $8000.
inline bool system_bank(uint8_t bank) { return !(bank & 0x40); }

inline bool lorom_sram_bank(uint8_t bank) {
    return (bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0;
}

inline bool in_6000_7fff(uint16_t address) { return (address & 0xE000) == 0x6000; }

// $6000-$7FFF of banks $00-$1F/$80-$9F: the DSP-1 data and status registers.
inline bool dsp1_register_window(uint8_t bank, uint16_t address) {
    return in_6000_7fff(address) && (bank & 0x7F) < 0x20;
}

// $6000-$7FFF of banks $20-$3F/$A0-$BF: SRAM on DSP-1 boards.
inline bool dsp1_sram_window(uint8_t bank, uint16_t address) {
    return in_6000_7fff(address) && (bank & 0x7F) >= 0x20 && (bank & 0x7F) < 0x40;
}

inline bool has_sram(const Cart *cart) { return cart->sram && cart->sram_size; }

inline const uint8_t *rom_at(const Cart *cart, uint32_t offset) {
    return cart->rom + offset % cart->rom_size;
}

inline uint32_t lorom_offset(uint8_t bank, uint16_t address) {
    return (((uint32_t)bank << 15) & 0x3FFFFF) | (address & 0x7FFF);
}

inline uint32_t hirom_offset(uint8_t bank, uint16_t address) {
    return (((uint32_t)bank << 16) & 0x3FFFFF) | address;
}

inline uint32_t lorom_sram_offset(const Cart *cart, uint8_t bank, uint16_t address) {
    return ((uint32_t)address | (uint32_t)(bank & 0xF) << 15) & (cart->sram_size - 1);
}

inline uint32_t hirom_sram_offset(const Cart *cart, uint8_t bank, uint16_t address) {
    return ((((uint32_t)bank << 13) & 0x7FFFF) | (address & 0x1FFF)) & (cart->sram_size - 1);
}

// CX4 and DSP-1 on LoROM boards: ROM wherever the system area leaves room.
inline const uint8_t *map_lorom_rom_only(const Cart *cart, uint8_t bank, uint16_t address) {
    if (address >= 0x8000 || !system_bank(bank)) return rom_at(cart, lorom_offset(bank, address));
    return nullptr;
}

inline const uint8_t *map_hirom(const Cart *cart, uint8_t bank, uint16_t address) {
    if (address < 0x8000 && system_bank(bank)) return nullptr;
    return rom_at(cart, hirom_offset(bank, address));
}

uint64_t clock_now(const Cart *cart) { return cart->clock_source ? *cart->clock_source : 0; }

// After an S-CPU read of SA-1 space: a read of plain ROM puts its page in the
// CPU bus's page table, so later reads there skip the cartridge (and the
// catch-up, which the next access that reaches the SA-1 makes instead); a
// read that left another byte than $FF on the open bus drops them all.
void sa1_bus_pages_follow(const Sa1State *sa1, uint8_t bank, uint16_t address) {
    if (sa1->open_bus != 0xFF) bus_rom_pages_drop();
    else if (const uint8_t *page = sa1_cpu_rom_page(sa1, bank, address)) bus_rom_page_install(bank, address, page);
}

void catch_up(Cart *cart) { cart_run_coprocessors(cart, clock_now(cart)); }

// An S-CPU access at bank:address of a SuperFX board that the floor's put-off
// run could change: registers and game RAM always, ROM only while GO is set
// (RON then hides it; GO clear stays clear until the S-CPU sets it).
void superfx_settle_for(Cart *cart, uint8_t bank, uint16_t address) {
    if (!cart->superfx_behind) return;
    const bool rom = (bank & 0x7E) != 0x70 && !(system_bank(bank) && address < 0x8000);
    if (rom && !(static_cast<const GsuState *>(cart->gsu)->sfr & GSU_SFR_GO)) return;
    cart_superfx_catch_up(cart);
}

// SuperFX board: registers, game RAM and ROM all go through the GSU, which is
// not run first (the register window's callers run the coprocessors).
uint8_t superfx_read(GsuState *gsu, uint8_t bank, uint16_t address) {
    if (system_bank(bank) && address >= 0x3000 && address < 0x3300) return gsu_read_register(gsu, address);
    if ((bank & 0x7E) == 0x70) return gsu_cpu_read_ram(gsu, (uint32_t)(bank & 1) << 16 | address, 0);
    if (system_bank(bank)) {
        if (in_6000_7fff(address)) return gsu_cpu_read_ram(gsu, address & 0x1FFF, 0);
        if (address >= 0x8000) return gsu_cpu_read_rom(gsu, (uint32_t)(bank & 0x7F) << 15 | (address & 0x7FFF));
        return 0;
    }
    return gsu_cpu_read_rom(gsu, (uint32_t)((bank & 0x7F) - 0x40) << 16 | address);
}

void superfx_write(GsuState *gsu, uint8_t bank, uint16_t address, uint8_t value) {
    if (system_bank(bank) && address >= 0x3000 && address < 0x3300) gsu_write_register(gsu, address, value);
    else if ((bank & 0x7E) == 0x70) gsu_cpu_write_ram(gsu, (uint32_t)(bank & 1) << 16 | address, value);
    else if (system_bank(bank) && in_6000_7fff(address)) gsu_cpu_write_ram(gsu, address & 0x1FFF, value);
}

const char *cart_type_name(uint8_t type) {
    switch (type) {
    case CART_LOROM: return "LoROM";
    case CART_HIROM: return "HiROM";
    case CART_SUPERFX: return "SuperFX";
    case CART_CX4: return "CX4";
    case CART_DSP1_LOROM: return "DSP-1 LoROM";
    case CART_DSP1_HIROM: return "DSP-1 HiROM";
    case CART_SA1: return "SA-1";
    case CART_SDD1: return "S-DD1";
    default: return nullptr;
    }
}

} // namespace

int cart_check_rom_size(uint8_t type, uint32_t rom_size, char *message, size_t message_size) {
    const char *name = cart_type_name(type);
    char unused[1];
    if (!message || !message_size) {
        message = unused;
        message_size = sizeof unused;
    }
    message[0] = 0;
    if (!name) {
        snprintf(message, message_size, "Unknown cartridge type %u.", (unsigned)type);
        return 0;
    }
    if (rom_size == 0) {
        snprintf(message, message_size, "The ROM image is empty (0 bytes).");
        return 0;
    }
    // The header and vectors live at $00:FFC0-$00:FFFF: file offset $7FC0 on
    // LoROM-style boards, $FFC0 on HiROM-style ones.
    uint32_t needed = (type == CART_HIROM || type == CART_DSP1_HIROM) ? 0x10000u : 0x8000u;
    if (rom_size < needed) {
        snprintf(message, message_size,
                 "The ROM image is %u bytes, but the %s board needs at least %u bytes.",
                 (unsigned)rom_size, name, (unsigned)needed);
        return 0;
    }
    return 1;
}

const uint8_t *cart_map(const Cart *cart, uint8_t bank, uint16_t address) {
    if (!cart || !cart->rom || !cart->rom_size) return nullptr;
    if ((bank & 0xFE) == 0x7E) return nullptr;
    switch (cart->type) {
    case CART_LOROM:
        if (address >= 0x8000) return rom_at(cart, lorom_offset(bank, address));
        if (has_sram(cart) && lorom_sram_bank(bank)) return nullptr;
        if (system_bank(bank)) return nullptr;
        return rom_at(cart, lorom_offset(bank, address));
    case CART_CX4:
        return map_lorom_rom_only(cart, bank, address);
    case CART_DSP1_LOROM:
        if (dsp1_register_window(bank, address)) return nullptr;
        if (has_sram(cart) && dsp1_sram_window(bank, address)) return nullptr;
        return map_lorom_rom_only(cart, bank, address);
    case CART_DSP1_HIROM:
        // The register and SRAM windows lie below $8000 of system banks,
        // which the HiROM map leaves unmapped anyway.
        return map_hirom(cart, bank, address);
    case CART_HIROM:
        return map_hirom(cart, bank, address);
    case CART_SDD1: {
        // Banks $C0-$FF go through the bank registers; below them the fold
        // bits may move banks $20-$3F/$A0-$BF, else the board is LoROM.
        if ((address & 0xFFF8) == 0x4800 && system_bank(bank)) return nullptr;
        auto *sdd1 = static_cast<const Sdd1State *>(cart->sdd1);
        if (bank >= 0xC0) {
            int32_t offset = sdd1_mmc_map_logged(sdd1, (uint32_t)bank << 16 | address);
            return offset >= 0 ? cart->rom + offset : nullptr;
        }
        int32_t offset = sdd1_rom_offset(sdd1, bank, address);
        if (offset >= 0) return cart->rom + offset;
        return map_lorom_rom_only(cart, bank, address);
    }
    case CART_SA1:
        return sa1_cpu_pointer(static_cast<Sa1State *>(cart->sa1), bank, address);
    default:
        // SuperFX ROM is read through the GSU.
        return nullptr;
    }
}

uint8_t cart_read_lorom(const Cart *cart, uint8_t bank, uint16_t address) {
    if (address < 0x8000 && lorom_sram_bank(bank) && has_sram(cart))
        return cart->sram[lorom_sram_offset(cart, bank, address)];
    const uint8_t *p = cart_map(cart, bank, address);
    return p ? *p : 0;
}

void cart_write_lorom(Cart *cart, uint8_t bank, uint16_t address, uint8_t value) {
    if (address < 0x8000 && lorom_sram_bank(bank) && has_sram(cart))
        cart->sram[lorom_sram_offset(cart, bank, address)] = value;
}

uint8_t cart_read_hirom(const Cart *cart, uint8_t bank, uint16_t address) {
    if (in_6000_7fff(address) && system_bank(bank) && has_sram(cart))
        return cart->sram[hirom_sram_offset(cart, bank, address)];
    const uint8_t *p = cart_map(cart, bank, address);
    return p ? *p : 0;
}

void cart_write_hirom(Cart *cart, uint8_t bank, uint16_t address, uint8_t value) {
    if (in_6000_7fff(address) && system_bank(bank) && has_sram(cart))
        cart->sram[hirom_sram_offset(cart, bank, address)] = value;
}

uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t address) {
    if (!cart) return 0;
    switch (cart->type) {
    case CART_LOROM:
        return cart_read_lorom(cart, bank, address);
    case CART_HIROM:
        return cart_read_hirom(cart, bank, address);
    case CART_SUPERFX:
        if (!cart->gsu) return 0;
        superfx_settle_for(cart, bank, address);
        return superfx_read(static_cast<GsuState *>(cart->gsu), bank, address);
    case CART_CX4: {
        catch_up(cart);
        // $6000-$7FFF of system banks: CX4 registers and data RAM (0 without
        // the chip). While the chip is busy it supplies the S-CPU's vectors.
        auto *cx4 = static_cast<Cx4State *>(cart->cx4);
        if (in_6000_7fff(address) && system_bank(bank)) return cx4_read(cx4, address);
        if (address >= 0xFFC0 && (bank & 0x7F) == 0 && cx4_busy(cx4)) return cx4_read_vector(cx4, address);
        return cart_read_lorom(cart, bank, address);
    }
    case CART_DSP1_LOROM:
    case CART_DSP1_HIROM:
        catch_up(cart);
        // Address bit 12 selects the register: $6000 data, $7000 status.
        if (dsp1_register_window(bank, address))
            return dsp1_read(static_cast<Dsp1State *>(cart->dsp1), (address >> 12) & 1);
        if (has_sram(cart) && dsp1_sram_window(bank, address))
            return cart->sram[address & 0x1FFF & (cart->sram_size - 1)];
        return cart->type == CART_DSP1_HIROM ? cart_read_hirom(cart, bank, address)
                                             : cart_read_lorom(cart, bank, address);
    case CART_SDD1: {
        catch_up(cart);
        auto *sdd1 = static_cast<Sdd1State *>(cart->sdd1);
        if ((address & 0xFFF8) == 0x4800 && system_bank(bank)) return sdd1_read_register(sdd1, address);
        if (bank < 0xC0) return cart_read_lorom(cart, bank, address);
        // Banks $C0-$FF: a read at a decompression channel's address gets
        // its next decompressed byte; anything else is ROM through the bank
        // registers.
        uint32_t address24 = (uint32_t)bank << 16 | address;
        uint8_t value;
        if (address >= 0x8000 && sdd1_cpu_read(sdd1, address24, &value)) return value;
        return sdd1_bus_read(sdd1, address24);
    }
    case CART_SA1: {
        auto *sa1 = static_cast<Sa1State *>(cart->sa1);
        if (!sa1) return 0;
        catch_up(cart);
        uint8_t value = sa1_cpu_read(sa1, bank, address, 0xFF);
        sa1_bus_pages_follow(sa1, bank, address);
        return value;
    }
    default:
        // An unknown board answers 0.
        return 0;
    }
}

const uint8_t *cart_read_span(Cart *cart, uint8_t bank, uint16_t address, uint32_t *bytes) {
    if (!cart) return nullptr;
    const uint32_t to_bank_end = 0x10000u - address;
    const uint8_t *p = nullptr;
    uint32_t run = 0;
    switch (cart->type) {
    case CART_LOROM:
    case CART_HIROM: {
        const bool sram = cart->type == CART_LOROM ? address < 0x8000 && lorom_sram_bank(bank)
                                                   : in_6000_7fff(address) && system_bank(bank);
        if (sram && has_sram(cart)) return nullptr;
        p = cart_map(cart, bank, address);
        if (!p) return nullptr;
        // LoROM halves of 32 KiB below $8000 end where $8000 starts another.
        const uint32_t to_half_end = cart->type == CART_LOROM && address < 0x8000 ? 0x8000u - address : to_bank_end;
        run = static_cast<uint32_t>(cart->rom + cart->rom_size - p);
        if (run > to_half_end) run = to_half_end;
        break;
    }
    case CART_SUPERFX: {
        auto *gsu = static_cast<const GsuState *>(cart->gsu);
        if (!gsu) return nullptr;
        superfx_settle_for(cart, bank, address);
        if ((bank & 0x7E) == 0x70) {
            p = gsu_cpu_ram_span(gsu, (uint32_t)(bank & 1) << 16 | address, &run);
        } else if (system_bank(bank)) {
            if (in_6000_7fff(address)) {
                p = gsu_cpu_ram_span(gsu, address & 0x1FFF, &run);
                if (p && run > 0x8000u - address) run = 0x8000u - address;
            } else if (address >= 0x8000) {
                p = gsu_cpu_rom_span(gsu, (uint32_t)(bank & 0x7F) << 15 | (address & 0x7FFF), &run);
            }
        } else {
            p = gsu_cpu_rom_span(gsu, (uint32_t)((bank & 0x7F) - 0x40) << 16 | address, &run);
        }
        if (!p) return nullptr;
        break;
    }
    default:
        // Coprocessor boards catch their chip up on reads: byte by byte.
        return nullptr;
    }
    *bytes = run < to_bank_end ? run : to_bank_end;
    return p;
}

void cart_write(Cart *cart, uint8_t bank, uint16_t address, uint8_t value) {
    if (!cart) return;
    switch (cart->type) {
    case CART_LOROM:
        cart_write_lorom(cart, bank, address, value);
        return;
    case CART_HIROM:
        cart_write_hirom(cart, bank, address, value);
        return;
    case CART_SUPERFX:
        if (!cart->gsu) return;
        superfx_settle_for(cart, bank, address);
        superfx_write(static_cast<GsuState *>(cart->gsu), bank, address, value);
        return;
    case CART_CX4:
        catch_up(cart);
        if (in_6000_7fff(address) && system_bank(bank)) cx4_write(static_cast<Cx4State *>(cart->cx4), address, value);
        else cart_write_lorom(cart, bank, address, value);
        return;
    case CART_DSP1_LOROM:
    case CART_DSP1_HIROM:
        catch_up(cart);
        if (dsp1_register_window(bank, address)) {
            dsp1_write(static_cast<Dsp1State *>(cart->dsp1), (address >> 12) & 1, value);
            return;
        }
        if (has_sram(cart) && dsp1_sram_window(bank, address)) {
            cart->sram[address & 0x1FFF & (cart->sram_size - 1)] = value;
            return;
        }
        if (cart->type == CART_DSP1_HIROM) cart_write_hirom(cart, bank, address, value);
        else cart_write_lorom(cart, bank, address, value);
        return;
    case CART_SDD1:
        catch_up(cart);
        if ((address & 0xFFF8) == 0x4800 && system_bank(bank))
            sdd1_write_register(static_cast<Sdd1State *>(cart->sdd1), address, value);
        else cart_write_lorom(cart, bank, address, value);
        return;
    case CART_SA1: {
        auto *sa1 = static_cast<Sa1State *>(cart->sa1);
        if (!sa1) return;
        catch_up(cart);
        sa1_cpu_write(sa1, bank, address, value);
        // The bank registers move the pages; any other byte but $FF on the
        // open bus makes the next ROM read count again.
        if (sa1->open_bus != 0xFF || (system_bank(bank) && (address & 0xFFFC) == 0x2220)) bus_rom_pages_drop();
        return;
    }
    default:
        // Unknown boards drop the write.
        return;
    }
}

void cart_run_coprocessors(Cart *cart, uint64_t clock) {
    if (!cart) return;
    // The interpreter calls this after every step: an SA-1 board, which
    // carries no other chip, goes straight to its SA-1.
    if (cart->type == CART_SA1 && !cart->gsu) {
        if (auto *sa1 = static_cast<Sa1State *>(cart->sa1)) {
            // Most calls find the SA-1 already at the clock: only the address is stored then.
            sa1_set_cpu_last_address(sa1, cart->last_bus_address);
            if (sa1->clock < clock) sa1_run_to_clock(sa1, clock);
        }
        return;
    }
    // Order when chips are present: SuperFX, CX4, DSP-1, then SA-1 (after it
    // is told the CPU's last bus address); the S-DD1 has nothing to run.
    if (auto *gsu = static_cast<GsuState *>(cart->gsu)) {
        // A run put off to a later clock comes first, as it would have.
        if (cart->superfx_behind) {
            cart->superfx_behind = 0;
            cart->superfx_put_off_end = 0;
            if (clock < cart->superfx_due) gsu_run_to_clock(gsu, cart->superfx_due);
        }
        gsu_run_to_clock(gsu, clock);
    }
    if (cart->type == CART_CX4 && cart->cx4) cx4_run_to_clock(static_cast<Cx4State *>(cart->cx4), clock);
    if (cart_is_dsp1(cart) && cart->dsp1) dsp1_run_to_clock(static_cast<Dsp1State *>(cart->dsp1), clock);
    if (cart->type == CART_SA1 && cart->sa1) {
        auto *sa1 = static_cast<Sa1State *>(cart->sa1);
        sa1_set_cpu_last_address(sa1, cart->last_bus_address);
        sa1_run_to_clock(sa1, clock);
    }
}

void cart_run_superfx_later_slow(Cart *cart, uint64_t clock) {
    auto *gsu = static_cast<GsuState *>(cart->gsu);
    // A clock that went back needs the run owed up to then first, as does a
    // put-off run grown too long.
    if (cart->superfx_behind) cart_superfx_catch_up(cart);
    cart->superfx_due = clock;
    cart->superfx_put_off_end = gsu->clock_position + CART_SUPERFX_MAX_PUT_OFF;
    cart->superfx_behind = 1;
    if (clock < gsu->clock_position || clock - gsu->clock_position >= CART_SUPERFX_MAX_PUT_OFF)
        cart_superfx_catch_up(cart);
}

void cart_superfx_catch_up(Cart *cart) {
    cart->superfx_behind = 0;
    cart->superfx_put_off_end = 0;
    gsu_run_to_clock(static_cast<GsuState *>(cart->gsu), cart->superfx_due);
}

int cart_superfx_irq(Cart *cart) {
    auto *gsu = cart ? static_cast<GsuState *>(cart->gsu) : nullptr;
    if (!gsu) return 0;
    // Only a running chip can raise its line.
    if (cart->superfx_behind && (gsu->sfr & GSU_SFR_GO)) cart_superfx_catch_up(cart);
    return gsu->irq_line;
}

void cart_reset(Cart *cart) {
    // Chip resets run in the order SuperFX, CX4, DSP-1, SA-1, S-DD1. SRAM is
    // deliberately kept: console_reset decides whether to clear it.
    if (!cart) return;
    cart_superfx_settle(cart);
    if (auto *gsu = static_cast<GsuState *>(cart->gsu)) {
        gsu_reset(gsu);
        // The chip's clock starts at the console's: the console keeps its
        // master clock across a reset, and a chip at 0 would have to catch up
        // all the time since start-up.
        gsu->clock_position = clock_now(cart);
    }
    if (cart->type == CART_CX4 && cart->cx4) {
        auto *cx4 = static_cast<Cx4State *>(cart->cx4);
        cx4_reset(cx4);
        cx4->clock_position = clock_now(cart);
    }
    if (cart_is_dsp1(cart) && cart->dsp1) {
        auto *dsp1 = static_cast<Dsp1State *>(cart->dsp1);
        dsp1_reset(dsp1);
        // Likewise: in firmware mode a clock at 0 would grant the DSP every
        // cycle since start-up at its next run.
        dsp1->clock_position = clock_now(cart);
    }
    if (cart->type == CART_SA1 && cart->sa1) {
        auto *sa1 = static_cast<Sa1State *>(cart->sa1);
        sa1_reset(sa1);
        // The same holds for the SA-1, which would otherwise idle through
        // all the time already played before the S-CPU could release it.
        sa1->clock = clock_now(cart);
        bus_rom_pages_drop();
    }
    if (cart->type == CART_SDD1) sdd1_reset(static_cast<Sdd1State *>(cart->sdd1));
}

void cart_save_load(Cart *cart, StateStream *stream) {
    if (!cart || !stream) return;
    cart_superfx_settle(cart);
    if (has_sram(cart)) state_transfer(stream, cart->sram, cart->sram_size);
    // The chips' sections follow the SRAM: SuperFX (from version 9 on), then
    // CX4, DSP-1, the S-DD1, and the SA-1 with last_bus_address.
    if (cart->gsu && snes_get_state_version() > 8) gsu_serialize(static_cast<GsuState *>(cart->gsu), stream);
    if (cart->type == CART_CX4 && cart->cx4) cx4_serialize(static_cast<Cx4State *>(cart->cx4), stream);
    if (cart_is_dsp1(cart) && cart->dsp1) dsp1_serialize(static_cast<Dsp1State *>(cart->dsp1), stream);
    if (cart->type == CART_SDD1 && cart->sdd1) sdd1_serialize(static_cast<Sdd1State *>(cart->sdd1), stream);
    if (cart->type == CART_SA1 && cart->sa1) {
        state_u32(stream, &cart->last_bus_address);
        sa1_serialize(static_cast<Sa1State *>(cart->sa1), stream);
        if (!stream->saving) bus_rom_pages_drop();
    }
}

void cart_clocks_loaded(Cart *cart, uint64_t clock) {
    // Both chips were brought up to the console's clock when the image was
    // taken. Left at their old position they would drop the time up to it
    // (an image from earlier) or catch up on time never played (from later).
    if (!cart) return;
    if (cart->type == CART_CX4 && cart->cx4) static_cast<Cx4State *>(cart->cx4)->clock_position = clock;
    if (cart_is_dsp1(cart) && cart->dsp1) static_cast<Dsp1State *>(cart->dsp1)->clock_position = clock;
}
