// Minimal bus body until the memory bus is built: WRAM, the B bus, the CPU
// registers and ROM through the cartridge.
#include "runtime/core/bus.h"

#include "runtime/core/cart.h"
#include "runtime/core/dma.h"
#include "runtime/core/snes.h"
#include "runtime/ppu/ppu.h"

static uint8_t *g_sram;
static uint32_t g_sram_size;
static const uint8_t *g_rom_fallback;

void bus_set_sram(uint8_t *sram, uint32_t size) { g_sram = sram; g_sram_size = size; }
void bus_set_rom_fallback(const uint8_t *buffer) { g_rom_fallback = buffer; }

uint8_t snes_read(Snes *snes, uint32_t address) {
    uint8_t bank = address >> 16;
    uint16_t a = address & 0xFFFF;
    if ((bank & 0xFE) == 0x7E) return snes->wram[address & 0x1FFFF];
    if (!(bank & 0x40)) {
        if (a < 0x2000) return snes->wram[a];
        if ((a & 0xFF00) == 0x2100) return snes_read_bbus(snes, a & 0xFF);
        if (a == 0x4016 || a == 0x4017 || (a >= 0x4200 && a <= 0x421F)) return snes_read_register(snes, a);
        if (a >= 0x4300 && a <= 0x437F) return dma_reg_read(snes->dma, a);
    }
    return cart_read(snes->cart, bank, a);
}

void snes_write(Snes *snes, uint32_t address, uint8_t value) {
    uint8_t bank = address >> 16;
    uint16_t a = address & 0xFFFF;
    if ((bank & 0xFE) == 0x7E) snes->wram[address & 0x1FFFF] = value;
    else if (!(bank & 0x40)) {
        if (a < 0x2000) snes->wram[a] = value;
        else if ((a & 0xFF00) == 0x2100) snes_write_bbus(snes, a & 0xFF, value);
        else if (a == 0x4016 || (a >= 0x4200 && a <= 0x421F)) snes_write_register(snes, a, value);
        else if (a >= 0x4300 && a <= 0x437F) dma_reg_write(snes->dma, a, value);
    }
    cart_write(snes->cart, bank, a, value);
}

uint8_t snes_read_bbus(Snes *snes, uint8_t reg) {
    if (reg < 0x40) return ppu_read(snes->ppu, reg);
    if (reg == 0x80) {
        uint8_t v = snes->wram[snes->wram_port_addr];
        snes->wram_port_addr = (snes->wram_port_addr + 1) & 0x1FFFF;
        return v;
    }
    return 0;
}

void snes_write_bbus(Snes *snes, uint8_t reg, uint8_t value) {
    if (reg < 0x40) ppu_write(snes->ppu, reg, value);
    else if (reg == 0x80) {
        snes->wram[snes->wram_port_addr] = value;
        snes->wram_port_addr = (snes->wram_port_addr + 1) & 0x1FFFF;
    } else if (reg == 0x81) snes->wram_port_addr = (snes->wram_port_addr & 0x1FF00) | value;
    else if (reg == 0x82) snes->wram_port_addr = (snes->wram_port_addr & 0x100FF) | value << 8;
    else if (reg == 0x83) snes->wram_port_addr = (snes->wram_port_addr & 0x0FFFF) | (value & 1) << 16;
}

uint8_t bus_read_byte(CpuState *cpu, uint8_t bank, uint16_t address) {
    return cpu->open_bus = snes_read(g_snes, (uint32_t)bank << 16 | address);
}
uint16_t bus_read_word(CpuState *cpu, uint8_t bank, uint16_t address) {
    uint8_t lo = bus_read_byte(cpu, bank, address);
    return lo | bus_read_byte(cpu, bank, (uint16_t)(address + 1)) << 8;
}
void bus_write_byte(CpuState *cpu, uint8_t bank, uint16_t address, uint8_t value) {
    cpu->open_bus = value;
    snes_write(g_snes, (uint32_t)bank << 16 | address, value);
}
void bus_write_word(CpuState *cpu, uint8_t bank, uint16_t address, uint16_t value) {
    bus_write_byte(cpu, bank, address, value & 0xFF);
    bus_write_byte(cpu, bank, (uint16_t)(address + 1), value >> 8);
}
