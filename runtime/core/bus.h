/* The two CPU-side bus paths into the console. The compiled-code bus (CpuState,
 * bank, 16-bit address) serves compiled bodies and the interpreter floor and
 * keeps the open-bus byte; the console bus (24-bit address) serves DMA, HDMA
 * and vector fetches. The CPU-side I/O routing, the access counters and the
 * bus hook registries live here; the board decode is the cartridge's. */
#ifndef TALVEX_CORE_BUS_H
#define TALVEX_CORE_BUS_H

#include <stdint.h>

#include "runtime/core/cpu_state.h"
#include "runtime/core/force_inline.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Snes Snes;

/* Compiled-code bus. Words are little-endian; the high byte's address wraps
 * inside the bank ($7E:FFFF pairs with $7E:0000). */
/* Plain ROM pages (4 KiB each, index bank << 4 | address >> 12): the host
 * pointer of the page's first byte, or null where any other rule of the read
 * path applies (I/O, coprocessor windows, SRAM, unmapped, boards that remap
 * at run time). Rebuilt by bus_set_rom_fallback. */
extern const uint8_t *g_bus_rom_pages[4096];
/* Boards that remap at run time start with no pages; their cartridge code
 * installs a page once a read has shown that reads there are plain ROM, and
 * drops every installed page as soon as that may no longer hold. */
void bus_rom_page_install(uint8_t bank, uint16_t address, const uint8_t *page);
void bus_rom_pages_drop(void);
static inline const uint8_t *bus_rom_page(uint8_t bank, uint16_t address) {
    return g_bus_rom_pages[(uint32_t)bank << 4 | address >> 12];
}
/* The same page for a 24-bit address (bits above 23 are ignored). This and
 * the other helpers of the interpreter floor's bus are forced inline: the
 * floor's step is one very large function, where the compiler would
 * otherwise call them out of line on every access. */
static inline TALVEX_FORCE_INLINE const uint8_t *bus_rom_page24(uint32_t address24) {
    return g_bus_rom_pages[(address24 >> 12) & 0xFFF];
}

uint8_t bus_read_byte(CpuState *cpu, uint8_t bank, uint16_t address);
uint16_t bus_read_word(CpuState *cpu, uint8_t bank, uint16_t address);
void bus_write_byte(CpuState *cpu, uint8_t bank, uint16_t address, uint8_t value);
/* bus_read_byte of a PPU register, $2100-$213F of banks $00-$3F/$80-$BF,
 * without the region tests (the interpreter floor's reads of them). */
uint8_t bus_read_ppu_register(CpuState *cpu, uint8_t bank, uint16_t address);
void bus_write_word(CpuState *cpu, uint8_t bank, uint16_t address, uint16_t value);

/* $420D bit 0 as compiled code last wrote it. */
extern uint8_t g_bus_fastrom;
/* Master clocks of one CPU access at a 24-bit address: 6, 8 or 12. */
static inline uint32_t bus_access_cycles(uint32_t address24) {
    uint8_t bank = (uint8_t)(address24 >> 16);
    uint16_t address = (uint16_t)address24;
    if (bank >= 0x40 && bank < 0x80) return 8;
    if (bank >= 0xC0) return g_bus_fastrom ? 6 : 8;
    if (address >= 0x8000) return (bank >= 0x80 && g_bus_fastrom) ? 6 : 8;
    if (address < 0x2000) return 8;
    if (address < 0x4000) return 6;
    if (address < 0x4200) return 12;
    if (address < 0x6000) return 6;
    return 8;
}
/* bus_access_cycles for an address inside a plain-ROM page (bus_rom_page not
 * null), where the region rules reduce to the FastROM test: 6 in banks
 * $80-$BF at $8000 and above and in banks $C0-$FF while $420D bit 0 is set,
 * else 8. */
static inline TALVEX_FORCE_INLINE uint32_t bus_rom_access_cycles(uint32_t address24) {
    /* SlowROM, the usual setting, needs no region test. */
    if (!g_bus_fastrom) return 8;
    /* Bank bit 7, and bank bit 6 or address bit 15. */
    uint32_t fast_area = (address24 >> 23) & ((address24 >> 22) | (address24 >> 15)) & 1;
    return 8 - 2 * fast_area;
}

/* Offset into SRAM or WRAM for a bank:address, or -1. */
int32_t bus_sram_offset(uint8_t bank, uint16_t address);
int32_t bus_wram_offset(uint8_t bank, uint16_t address);

/* The I/O window $2000-$5FFF of banks $00-$3F/$80-$BF for compiled code. */
uint8_t snes_io_read(uint16_t address, uint8_t open_bus);
uint16_t snes_io_read16(uint16_t address);
void snes_io_write(uint16_t address, uint8_t value);
void snes_io_write16(uint16_t address, uint16_t value);

/* Host pointer into ROM (or a coprocessor window); never null: unmapped
 * addresses give the fallback buffer. */
const uint8_t *snes_rom_pointer(uint32_t address24);

/* A CPU write to an APU port $2140-$217F (interpreter, DMA and B-bus path). */
void apu_port_write(uint16_t address, uint8_t value);
/* The value after the registered I/O read hooks. */
uint8_t io_read_hooks_run(uint16_t address, uint8_t value);

/* CPU registers of the one console ($4016/$4017, $4200-$421F). */
uint8_t snes_cpu_io_read(uint16_t address);
void snes_cpu_io_write(uint16_t address, uint8_t value);

/* Console bus: 24-bit addresses; unmapped reads give 0. */
uint8_t snes_read(Snes *snes, uint32_t address);
void snes_write(Snes *snes, uint32_t address, uint8_t value);
/* B-bus registers $00-$FF ($21xx). */
uint8_t snes_read_bbus(Snes *snes, uint8_t reg);
void snes_write_bbus(Snes *snes, uint8_t reg, uint8_t value);

/* Cartridge SRAM as the compiled-code bus sees it (size a power of two,
 * 0 = none), and the buffer returned for unmapped ROM addresses; both set by
 * the console constructor. */
void bus_set_sram(uint8_t *sram, uint32_t size);
void bus_set_rom_fallback(const uint8_t *buffer);

/* $420D bit 0 as the compiled-code path last wrote it; snapshots carry it. */
uint8_t bus_fastrom(void);
void bus_set_fastrom(uint8_t on);

/* Hook registries. The runtime never fills them; compiled code or plug-ins
 * that need one write the slots and counts directly. */
typedef int (*ApuPortWriteFilter)(uint16_t address, uint8_t value); /* non-zero swallows */
typedef int (*IoReadHook)(uint16_t address, uint8_t *value);        /* non-zero ends the chain */
typedef void (*WramWatchHook)(uint32_t offset, uint8_t value, const char *tag);
typedef void (*WramWindowHook)(uint32_t offset, uint32_t context);

enum { BUS_HOOK_SLOTS = 8 };

typedef struct BusHooks {
    ApuPortWriteFilter apu_port_write_filters[BUS_HOOK_SLOTS];
    int apu_port_write_filter_count;
    IoReadHook io_read_hooks[BUS_HOOK_SLOTS];
    int io_read_hook_count;
    WramWatchHook wram_watch_hook;   /* console-path WRAM writes */
    WramWindowHook wram_window_hook; /* compiled writes to WRAM $1E72-$1E79 */
} BusHooks;

extern BusHooks g_bus_hooks;

/* The WRAM offsets whose compiled-path byte stores the window hook sees. */
enum { BUS_WRAM_WINDOW_FIRST = 0x1E72, BUS_WRAM_WINDOW_LAST = 0x1E79 };
void bus_wram_window_call(uint32_t offset);
/* After a compiled-path byte store at WRAM offset (0-$1FFFF): the window
 * hook, when one is installed and the offset lies in its window. For stores
 * made outside bus_write_byte (the interpreter floor's inline WRAM store). */
static inline TALVEX_FORCE_INLINE void bus_wram_byte_stored(uint32_t offset) {
    if (g_bus_hooks.wram_window_hook &&
        offset - (uint32_t)BUS_WRAM_WINDOW_FIRST <= (uint32_t)(BUS_WRAM_WINDOW_LAST - BUS_WRAM_WINDOW_FIRST))
        bus_wram_window_call(offset);
}

/* Cached switches (TALVEX_OFFRAILS_STDERR) and the one-time off-map report
 * start over; for tests. */
void bus_switches_reset(void);

#ifdef __cplusplus
}
#endif

#endif
