/* SuperFX (GSU) coprocessor: the chip record, its clock in master clocks, the
 * S-CPU's register window, game-RAM and ROM ports, and the save-state section;
 * plus the launch ring, PC hooks and replays that title code installs. The
 * cartridge bus is the only caller; it decides which addresses come here.
 * The instruction set is in gsu_exec.cpp, PLOT/RPIX in gsu_plot.cpp, the
 * launch ring, hooks and replays in gsu_replay.cpp. */
#ifndef TALVEX_COPROC_GSU_H
#define TALVEX_COPROC_GSU_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "base/state_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SFR bits. */
enum {
    GSU_SFR_Z = 1 << 1,
    GSU_SFR_CY = 1 << 2,
    GSU_SFR_S = 1 << 3,
    GSU_SFR_OV = 1 << 4,
    GSU_SFR_GO = 1 << 5,
    GSU_SFR_R = 1 << 6,     /* ROM-buffer reload pending */
    GSU_SFR_ALT1 = 1 << 8,
    GSU_SFR_ALT2 = 1 << 9,
    GSU_SFR_B = 1 << 12,    /* WITH seen: TO/FROM act as MOVE/MOVES */
    GSU_SFR_IRQ = 1 << 15,
};

/* Bytes of the save-state section. */
enum { GSU_STATE_BYTES = 696 };

typedef struct GsuRegister {
    uint16_t value;
    uint8_t written; /* set by every write; only R14's and R15's are acted on */
} GsuRegister;

/* One 8-pixel row segment waiting to be written into the screen buffer. */
typedef struct GsuPixelCache {
    int16_t key;       /* ((y << 5) & $1FFF) | ((x >> 3) & $1F); -1 when empty */
    uint8_t mask;      /* bit 7 - (x & 7) marks pixel x pending */
    uint8_t colour[8]; /* colour[7 - (x & 7)] holds pixel x */
} GsuPixelCache;

typedef struct GsuState GsuState;

/* Called when the chip reaches a listed address (before that instruction
 * runs); it may set redirect_request and redirect_address. */
typedef void (*GsuPcHookFn)(GsuState *g, uint32_t pc24, void *context);
typedef struct GsuPcHook {
    uint32_t pc24; /* PBR << 16 | address */
    GsuPcHookFn function;
    void *context;
} GsuPcHook;

/* Replay instance callbacks. arm: called at the arming launch with the main
 * record and the instance's game-RAM copy; non-zero replays at the main run's
 * STOP. completion: the finished instance, or null when it never stopped. */
typedef uint8_t (*GsuReplayArmFn)(void *context, GsuState *main, uint8_t *ram_copy);
typedef void (*GsuReplayDoneFn)(void *context, GsuState *finished);

enum { GSU_REPLAY_NONE = 0, GSU_REPLAY_WIDESCREEN = 1, GSU_REPLAY_INSTANCE = 2 };
enum { GSU_WIDE_MAX_WIDTH = 800, GSU_WIDE_MAX_ROWS = 192, GSU_WIDE_BYTES = 800 * 192, GSU_CLEAR_LIST_MAX = 8 };

struct GsuState {
    const uint8_t *rom;  /* not owned */
    uint32_t rom_size;   /* power of two */
    uint32_t rom_mask;
    uint8_t *ram;        /* game RAM, not owned */
    uint32_t ram_size;   /* power of two */
    uint32_t ram_mask;
    GsuRegister r[16];   /* R15 program counter, R14 ROM address, R13 loop target, R12 loop counter */
    uint16_t sfr;        /* GSU_SFR_* */
    uint8_t pbr;         /* program bank, 7 bits */
    uint8_t rombr;       /* ROM bank of the ROM buffer, 7 bits */
    uint8_t rambr;       /* RAM bank, 1 bit */
    uint16_t cbr;        /* cache base, a multiple of 16 */
    uint8_t scbr;        /* screen base in 1 KiB units */
    uint8_t scmr;        /* 0-1 colour depth, 2 HT0, 3 RAN, 4 RON, 5 HT1 */
    uint8_t colr;        /* plot colour */
    uint8_t por;         /* 0 transparent, 1 dither, 2 high nibble, 3 freeze high, 4 OBJ */
    uint8_t bramr;       /* backup-RAM enable (stored only) */
    uint8_t vcr;         /* version code */
    uint8_t cfgr;        /* bit 5 fast multiply, bit 7 IRQ mask */
    uint8_t clsr;        /* clock select */
    uint8_t pipeline;    /* opcode fetched ahead of execution */
    uint16_t last_ram_address; /* of the last word load or store (SBK) */
    uint8_t sreg, dreg;        /* FROM/TO/WITH selection, 0-15 */
    uint32_t rom_buffer_delay; /* master clocks until the ROM buffer holds ROMBR:R14; 0 idle */
    uint8_t rom_buffer;
    uint32_t ram_write_delay;  /* master clocks until the posted RAM write lands; 0 idle */
    uint16_t ram_write_address;
    uint8_t ram_write_byte;
    uint8_t cache[512];
    uint8_t line_valid[32];    /* one per 16-byte cache line */
    GsuPixelCache primary, secondary;
    uint64_t clock_position;   /* master clock the chip was last run to */
    int64_t clock_carry;       /* granted and not yet spent; may dip below 0 */
    uint8_t irq_line;          /* 1 while the GSU interrupts the S-CPU */
    uint32_t last_pc_key;      /* PBR << 16 | address of the next opcode; UINT32_MAX when stopped */

    /* PC hooks and replays; installed by title code, not saved. */
    const GsuPcHook *hooks;    /* not owned */
    uint16_t hook_count;
    uint16_t hook_word;        /* the table owner's; kept across reset */
    uint8_t redirect_request;  /* set by a hook: continue at redirect_address */
    uint16_t redirect_address; /* in the PBR bank */
    uint32_t replay_mode;      /* GSU_REPLAY_* */
    uint8_t *wide_bitmap;      /* GSU_WIDE_BYTES: colour index per pixel, pitch wide_width */
    uint8_t *coverage_map;     /* GSU_WIDE_BYTES: 1 where the replay plotted a non-zero colour */
    void *host_buffers[2];     /* the title's; kept across reset */
    GsuState *snapshot;        /* space for the core part (through replay_instance) */
    uint8_t *snapshot_ram;     /* space for a copy of game RAM */
    uint16_t wide_width;       /* 2 x extra_columns + right_bound + 1, at most 800 */
    uint16_t extra_columns;    /* added on each side; 0 disables the widescreen replay */
    uint8_t rows;              /* rows the replay copies and accepts plots in */
    uint8_t widescreen_armed;  /* a snapshot waits for the run's STOP */
    uint8_t rerender_request;  /* set at STOP when armed */
    uint8_t replay_plot;       /* working copy of a widescreen replay: PLOT/RPIX use the wide bitmap */
    uint8_t replay_result;     /* 1 when the last widescreen replay reached STOP */
    uint8_t clear_count;
    uint16_t clear_list[GSU_CLEAR_LIST_MAX]; /* game-RAM words the replay zeroes first */
    uint16_t left_bound, right_bound;        /* read from game RAM at arming */
    uint16_t last_launch_address;
    uint16_t trigger_address;  /* R15 that arms the widescreen replay */
    uint16_t left_bound_offset, right_bound_offset;
    uint8_t trigger_bank;      /* PBR that arms the widescreen replay */
    GsuState *replay_instance; /* mode 2's second record; not owned */

    /* Fields used only in a replay instance. */
    uint8_t *instance_ram;     /* its own game-RAM copy, the main RAM's size */
    uint8_t instance_trigger_bank;
    uint16_t instance_trigger_address;
    uint8_t instance_armed;    /* the arm callback's answer; non-zero = replay at STOP */
    uint8_t instance_running;  /* the replay is due */
    GsuReplayArmFn arm_callback;
    GsuReplayDoneFn completion_callback;
    void *callback_context;
};

/* One launch by the S-CPU. */
typedef struct GsuLaunchRecord {
    uint64_t start; /* the chip's clock position at launch */
    uint64_t stop;  /* 0 while the run has not stopped */
    uint32_t pc24;  /* PBR << 16 | R15 as written at launch */
} GsuLaunchRecord;

enum { GSU_LAUNCH_RING_ENTRIES = 4096 };
/* Every launch of every record, newest at (launches - 1) & 4095. Survives
 * resets; not saved. */
typedef struct GsuLaunchRing {
    GsuLaunchRecord entry[GSU_LAUNCH_RING_ENTRIES];
    uint32_t launches;
    const GsuState *last_launcher;
} GsuLaunchRing;
extern GsuLaunchRing gsu_launch_ring;

/* Copies the newest min(n, launches, 4096) records, oldest first. */
int gsu_copy_launch_ring(GsuLaunchRecord *out, int n);
/* Runs the marked replay instance to STOP (at most 20,000,000 steps) and
 * reports it to the completion callback. */
void gsu_run_replay_instance(GsuState *main);
/* Re-runs the armed launch on a copy of game RAM with widened bounds into
 * the wide bitmap; true when the replay reached STOP. */
bool gsu_widescreen_replay(GsuState *main);

/* Points the record at the cartridge ROM and game RAM (both sizes powers of
 * two, checked by the console constructor) and resets it. */
void gsu_attach(GsuState *g, const uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size);

/* Zeroes the record except its memory and what the title installed for the
 * hooks and replays (hook table, count and word, replay mode, wide bitmap,
 * coverage map, host buffers, snapshot buffers, extra columns, replay
 * instance, whose armed and running marks are cleared); then version 4,
 * empty pixel caches, NOP in the pipeline. The clock position starts at 0;
 * the cartridge sets it. */
void gsu_reset(GsuState *g);
/* The 696-byte save-state section, field by field, padding zero. */
void gsu_serialize(GsuState *g, StateStream *stream);
/* Runs the chip up to master clock t (at most 2,000,000 steps per call). */
void gsu_run_to_clock(GsuState *g, uint64_t t);

/* The S-CPU's window $3000-$32FF (low 10 bits decoded). */
uint8_t gsu_read_register(GsuState *g, uint16_t address);
void gsu_write_register(GsuState *g, uint16_t address, uint8_t value);
/* Game RAM and ROM as the S-CPU sees them while the chip may own the bus. */
uint8_t gsu_cpu_read_ram(GsuState *g, uint32_t offset, uint8_t substitute);
void gsu_cpu_write_ram(GsuState *g, uint32_t offset, uint8_t value);
uint8_t gsu_cpu_read_rom(GsuState *g, uint32_t offset);
/* The memory those reads see at offset while the chip leaves the bus to the
 * S-CPU, with in *bytes how many offsets from there read on from it; null
 * while the chip owns the bus. */
const uint8_t *gsu_cpu_ram_span(const GsuState *g, uint32_t offset, uint32_t *bytes);
const uint8_t *gsu_cpu_rom_span(const GsuState *g, uint32_t offset, uint32_t *bytes);

/* Internal operations, shared by the chip's files and its tests. */
void gsu_step(GsuState *g);
void gsu_execute(GsuState *g, uint8_t opcode);
void gsu_consume(GsuState *g, uint32_t master_clocks);
uint8_t gsu_fetch(GsuState *g, uint16_t address);
uint8_t gsu_fetch_operand(GsuState *g);
uint8_t gsu_bus_read(GsuState *g, uint32_t address24);
uint8_t gsu_ram_read(GsuState *g, uint16_t address);
void gsu_ram_write(GsuState *g, uint16_t address, uint8_t value);
uint32_t gsu_plot_address(const GsuState *g, uint8_t x, uint8_t y);
void gsu_flush_pixel_cache(GsuState *g, GsuPixelCache *cache);
void gsu_plot(GsuState *g);
uint8_t gsu_rpix(GsuState *g);
/* Launch and STOP bookkeeping of the ring and the replays; the hook check at
 * the start of a step (true when a hook redirected the chip and the step is
 * over). */
void gsu_note_launch(GsuState *g);
void gsu_note_stop(GsuState *g);
bool gsu_check_hooks(GsuState *g);

/* Hot paths of the step: spending time with no delay running, and an opcode
 * fetch from a valid cache line; everything else takes the full routine. */
static inline void gsu_consume_fast(GsuState *g, uint32_t master_clocks) {
    if (g->rom_buffer_delay | g->ram_write_delay) gsu_consume(g, master_clocks);
    else g->clock_carry -= master_clocks;
}

static inline uint8_t gsu_fetch_fast(GsuState *g, uint16_t address) {
    uint16_t d = (uint16_t)(address - g->cbr);
    if (d < 512 && g->line_valid[d >> 4]) {
        gsu_consume_fast(g, g->clsr ? 1 : 2);
        return g->cache[d];
    }
    return gsu_fetch(g, address);
}

#ifdef __cplusplus
}
#endif

#endif
