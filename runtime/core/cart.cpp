// Cartridge mapping and the coprocessor dispatch. Offsets past the end of a
// ROM whose size is not a power of two wrap by modulo, so every pointer this
// file hands out lies inside the image. No coprocessor core is linked into
// this build yet: every chip window reads 0 and drops writes, which is also
// how a board behaves when its chip record is missing.
#include "runtime/core/cart.h"

#include <cstdio>

#include "play/state_stream.h"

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

void catch_up(Cart *cart) {
    cart_run_coprocessors(cart, cart->clock_source ? *cart->clock_source : 0);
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
    case CART_SDD1:
        // The S-DD1's own ROM and bank-register maps come with its core;
        // without it banks $C0-$FF are unmapped and the rest is LoROM.
        if ((address & 0xFFF8) == 0x4800 && system_bank(bank)) return nullptr;
        if (bank >= 0xC0) return nullptr;
        return map_lorom_rom_only(cart, bank, address);
    default:
        // SuperFX ROM is read through the GSU; SA-1 memory through the SA-1's
        // own map, which comes with its core.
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
    case CART_CX4:
        catch_up(cart);
        // $6000-$7FFF of system banks: CX4 registers and data RAM (0 without
        // the chip); the vector override applies only while the chip is busy.
        if (in_6000_7fff(address) && system_bank(bank)) return 0;
        return cart_read_lorom(cart, bank, address);
    case CART_DSP1_LOROM:
    case CART_DSP1_HIROM:
        catch_up(cart);
        if (dsp1_register_window(bank, address)) return 0;
        if (has_sram(cart) && dsp1_sram_window(bank, address))
            return cart->sram[address & 0x1FFF & (cart->sram_size - 1)];
        return cart->type == CART_DSP1_HIROM ? cart_read_hirom(cart, bank, address)
                                             : cart_read_lorom(cart, bank, address);
    case CART_SDD1:
        catch_up(cart);
        // $4800-$4807 of system banks: S-DD1 registers (0 without the chip).
        if ((address & 0xFFF8) == 0x4800 && system_bank(bank)) return 0;
        // Banks $C0-$FF are decompression output and the bank-register map,
        // both the chip's.
        if (bank >= 0xC0) return 0;
        return cart_read_lorom(cart, bank, address);
    default:
        // SuperFX: registers, game RAM and ROM are all read through the GSU.
        // SA-1: every address goes through the SA-1's bus. Both answer 0
        // while their chip is missing, as does an unknown board.
        return 0;
    }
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
    case CART_CX4:
        catch_up(cart);
        if (in_6000_7fff(address) && system_bank(bank)) return; // CX4 registers
        cart_write_lorom(cart, bank, address, value);
        return;
    case CART_DSP1_LOROM:
    case CART_DSP1_HIROM:
        catch_up(cart);
        if (dsp1_register_window(bank, address)) return;
        if (has_sram(cart) && dsp1_sram_window(bank, address)) {
            cart->sram[address & 0x1FFF & (cart->sram_size - 1)] = value;
            return;
        }
        if (cart->type == CART_DSP1_HIROM) cart_write_hirom(cart, bank, address, value);
        else cart_write_lorom(cart, bank, address, value);
        return;
    case CART_SDD1:
        catch_up(cart);
        if ((address & 0xFFF8) == 0x4800 && system_bank(bank)) return; // S-DD1 registers
        cart_write_lorom(cart, bank, address, value);
        return;
    default:
        // SuperFX registers and game RAM, SA-1 bus: the chip's, dropped without it.
        return;
    }
}

void cart_run_coprocessors(Cart *cart, uint64_t clock) {
    // Order when chips are present: SuperFX, CX4, DSP-1, then SA-1 (after it
    // is told the CPU's last bus address); the S-DD1 has nothing to run. No
    // chip core is linked into this build, so there is nothing to advance.
    (void)cart;
    (void)clock;
}

void cart_reset(Cart *cart) {
    // Chip resets run here in the order SuperFX, CX4, DSP-1, SA-1, S-DD1 once
    // their cores are linked. SRAM is deliberately kept: console_reset decides
    // whether to clear it.
    (void)cart;
}

void cart_save_load(Cart *cart, StateStream *stream) {
    if (!cart || !stream) return;
    if (has_sram(cart)) state_transfer(stream, cart->sram, cart->sram_size);
    // The chips' sections follow the SRAM (SuperFX from version 9 on, CX4,
    // DSP-1, S-DD1, then the SA-1 with last_bus_address); none is linked.
}
