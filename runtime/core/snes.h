/* The console record and master-clock timing: scanline engine, H/V IRQ
 * compare, CPU timing registers $4200-$421F, multiply/divide, DRAM refresh
 * and the state epoch. Bus routing, DMA, joypads and the chips live in their
 * own modules and meet this one through the records below. */
#ifndef TALVEX_CORE_SNES_H
#define TALVEX_CORE_SNES_H

#include <stdint.h>

#include "runtime/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Apu Apu;
typedef struct Ppu Ppu;
typedef struct Dma Dma;
typedef struct Cart Cart;
typedef struct StateStream StateStream;

enum {
    SNES_MASTER_HZ = 21477272,
    SNES_CLOCKS_PER_LINE = 1364,
    SNES_LINES_PER_FRAME = 262,
    SNES_CLOCKS_PER_FRAME = 357368,
    SNES_FIRST_VBLANK_LINE = 225,
    SNES_HDMA_HPOS = 1024,
    SNES_WRAM_SIZE = 0x20000,
};

/* The state image's first block: 24 bytes, power-on values at reset. */
typedef struct SnesCpuImage {
    uint16_t A, X, Y, S, PC, D;
    uint8_t PB, DB;
    uint8_t C, Z, V, N, I, D_flag, X_flag, M, E;
    uint8_t spare;
} SnesCpuImage;
#ifdef __cplusplus
static_assert(sizeof(SnesCpuImage) == 24, "SnesCpuImage is a 24-byte state block");
#else
_Static_assert(sizeof(SnesCpuImage) == 24, "SnesCpuImage is a 24-byte state block");
#endif

/* The console record. One per process (g_snes), built by the console
 * constructor; the layout is fixed because the state image stores the timing
 * block from nmi_flag on byte for byte. Times are master clocks (21,477,272
 * Hz; 1364 per line, 262 lines per frame). */
typedef struct Snes {
    /* ---- Shared: every console module may read these; the named module
     * writes them. */
    SnesCpuImage *cpu_image; /* first block of every save state; nothing else reads it */
    Apu *apu;                /* the chips, created with the console and never null while it lives */
    Ppu *ppu;
    Dma *dma;
    Cart *cart;
    uint16_t pad1, pad2;     /* button words of ports 1 and 2 (12 bits), set by the frame runner */
    /* Joypad module: last $4016 bit 0, serial read counters, latched words. */
    uint8_t joy_strobe, joy_serial1, joy_serial2;
    uint16_t joy_latch1, joy_latch2;
    /* Frame is neither rendered nor presented (turbo, run-ahead's hidden
     * frames); set through snes_set_render_skip. */
    uint8_t render_skip;
    uint32_t wram_port_addr; /* 17-bit $2181-$2183 WRAM data-port address; the bus's */
    uint8_t *wram;           /* the 128 KiB work RAM, the same block as g_cpu.wram */

    /* ---- The timing engine's own (snes.cpp). Other modules read the
     * position and the IRQ/NMI state; they change it only through the
     * functions below. */
    uint8_t nmi_flag;        /* the vertical-blank NMI flag $4210 bit 7 reports */
    uint64_t clock;          /* the console's position; trails or equals g_cpu.master_cycles */
    uint16_t hpos, vpos;     /* 0..1363, 0..261; lines 225 and up are vertical blank */
    double apu_pending;      /* APU clocks owed to the APU and not yet run (frame runner, floor) */
    uint8_t hirq_enabled, virq_enabled, nmi_enabled, spare0; /* $4200 bits 4, 5, 7 */
    uint16_t htime, vtime;   /* 9-bit H and V compare values ($4207-$420A) */
    /* Set by the interpreter-floor frame driver while the NMI handler runs;
     * $4210 bit 7 then reads as 1. */
    uint8_t nmi_in_handler;
    uint8_t irq_flag;        /* the H/V timer IRQ flag $4211 reports */
    /* Diagnostic counters; no effect on emulation. */
    uint32_t irq_count;       /* timer IRQs raised */
    uint32_t irq_late_frames; /* frames that ended with an H/V IRQ enabled but none raised ... */
    uint16_t irq_late_vtime;  /* ... and the V compare at the last such frame end */
    uint8_t irq_fired;        /* an IRQ was raised in the current frame */
    /* Compare points already behind the position when their line came
     * (position | line << 16, line, by how much). */
    uint32_t irq_missed, irq_missed_pos;
    uint16_t irq_missed_line, irq_missed_by;
    /* $4209 writes that set a V compare line already passed this frame. */
    int32_t vtime_late_writes;
    uint16_t vtime_late_value, vtime_late_line;
    uint8_t in_vblank;        /* 1 while vpos >= 225 */
    uint8_t hdma_off;         /* HDMA is not run by the timing engine */
    uint8_t autojoy_enabled;  /* $4200 bit 0 */
    uint16_t autojoy_busy;    /* master clocks until the auto-joypad read completes */
    uint8_t wrio_bit7;        /* the last $4201 bit 7 */
    /* Multiply/divide unit: $4202 operand, product or remainder, dividend,
     * quotient. */
    uint8_t wrmpya;
    uint16_t rdmpy, wrdiv, rddiv;
} Snes;

/* The one console of the process; null until the constructor has run. */
extern Snes *g_snes;

/* Timing engine. snes_run_clocks advances hpos/vpos only and returns the
 * clocks advanced (fewer than n exactly when an H/V IRQ was raised).
 * snes_run_to_clock skips whole frames of a gap above two frames (with one
 * message per process), so no catch-up runs unbounded. */
uint32_t snes_run_clocks(Snes *snes, uint32_t n);
void snes_run_clocks_rel(Snes *snes, uint32_t n);
void snes_run_to_clock(Snes *snes, uint64_t t);
/* The console clock before which a catch-up only moves hpos: while nothing
 * but time changes the timing state, snes_run_to_clock to any t with
 * clock < t < this value reaches no event point (HDMA position, line end,
 * IRQ point, a missed IRQ point to count, auto-joypad) and does no more than
 * hpos += t - clock, clock = t and in_vblank = vpos >= 225. Equal to the
 * clock when the next catch-up must take the full path. */
uint64_t snes_quiet_until(const Snes *snes);
uint32_t snes_clocks_to_irq(const Snes *snes);
uint32_t snes_clocks_to_line(const Snes *snes, uint32_t line);
void snes_set_hdma_in_timing(Snes *snes, int on);
void snes_set_irq_in_timing(int on);

/* $4016/$4017 and $4200-$421F. */
uint8_t snes_read_register(Snes *snes, uint16_t address);
void snes_write_register(Snes *snes, uint16_t address, uint8_t value);

/* Set by the interpreter floor while it runs: $4212 polls then leave the
 * position alone, because the floor advances the clock itself. */
void snes_set_floor_running(int running);
int snes_floor_running(void);

/* Compiled code may install a hook that charges the $420B DMA cost itself. */
typedef void (*SnesDmaCostHook)(Snes *snes, uint64_t cost);
void snes_set_dma_cost_hook(SnesDmaCostHook hook);

void snes_reset(Snes *snes, int hard);
void snes_cpu_image_reset(SnesCpuImage *image);

/* DRAM refresh accounting on g_cpu.master_cycles (40 clocks per line): the
 * clock last accounted, and that clock less the clocks gathered towards the
 * next line. The second stays put while the clocks gather, so an update
 * that stays inside the line only moves base, and the next refresh falls
 * due at start + SNES_CLOCKS_PER_LINE (dram_refresh_due). */
typedef struct DramRefresh {
    uint64_t start, base;
} DramRefresh;
extern DramRefresh g_dram_refresh;
void dram_refresh_update(void);
/* The clock from which dram_refresh_update adds refresh clocks; before it an
 * update only moves base (0: the next update must take the full path). */
static inline uint64_t dram_refresh_due(void) {
    return g_dram_refresh.base ? g_dram_refresh.start + SNES_CLOCKS_PER_LINE : 0;
}
void dram_refresh_sync(void);
void dram_refresh_get(uint64_t *remainder, uint64_t *base);
void dram_refresh_set(uint64_t remainder, uint64_t base);

/* State epoch: bumped by console resets and state loads. */
uint64_t runtime_state_epoch(void);
void runtime_state_epoch_bump(void);
/* Snapshot loads put the epoch back to what it was before them. */
void runtime_state_epoch_set(uint64_t epoch);

/* Save-state sections of this record. A timing block whose beam position
 * lies outside the frame is refused (stream error, record untouched); other
 * fields are masked to their bits. */
void snes_cpu_image_save_load(SnesCpuImage *image, StateStream *stream);
void snes_timing_save_load(Snes *snes, StateStream *stream);
void snes_timing_load_legacy40(Snes *snes, StateStream *stream);

/* The render-skip byte: set for frames whose picture is neither rendered
 * nor presented (turbo's skipped frames, run-ahead's hidden ones). A null
 * console is ignored. */
void snes_set_render_skip(Snes *snes, int skip);

/* The last value written to $420C, kept for snapshots. */
uint8_t snes_last_hdmaen(void);
void snes_set_last_hdmaen(uint8_t value);

/* Environment switches of the console core are read once; tests reset them. */
void snes_switches_reset(void);

#ifdef __cplusplus
}
#endif

#endif
