/* Per-frame register capture, scanline replay and the register trace ring:
 * picture-shaping writes are logged with their line and OAM is snapshotted
 * when rewritten mid-frame, so the frame driver can replay them line by line
 * while it draws. Register effects are ppu.cpp's; drawing the renderer's. */
#ifndef TALVEX_PPU_PPU_CAPTURE_H
#define TALVEX_PPU_PPU_CAPTURE_H

#include <stdint.h>

#include "runtime/ppu/ppu.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PPU_LOG_ENTRIES = 4096,
    PPU_OAM_SNAPSHOTS = 8,
    PPU_OAM_BYTES = 544, /* 512-byte low table + 32-byte high table */
    REG_TRACE_ENTRIES = 131072,
};

/* Who is writing a register: set around their writes by DMA, HDMA and the
 * replay; carried into the trace ring. */
enum { PPU_SOURCE_CPU = 0, PPU_SOURCE_DMA = 1, PPU_SOURCE_HDMA = 2, PPU_SOURCE_REPLAY = 3 };

typedef struct PpuLogEntry {
    uint16_t key;     /* sort key of the line the write belongs to */
    uint16_t address; /* $2100-$2133 or $420C */
    uint8_t value;
} PpuLogEntry;

typedef struct PpuOamSnapshot {
    uint16_t key;
    uint8_t oam_low[512];
    uint8_t oam_high[32];
} PpuOamSnapshot;

typedef struct PpuFrameLog {
    PpuRegs regs; /* frame-start register file */
    uint8_t scroll_latch, hscroll_latch, m7_latch;
    uint8_t last_hdmaen;
    uint32_t entry_count;
    uint32_t overflow_count;
    PpuLogEntry entries[PPU_LOG_ENTRIES];
    uint8_t start_oam[PPU_OAM_BYTES];
    uint32_t snapshot_count;
    uint32_t snapshot_pending;
    uint32_t snapshot_overflow;
    PpuOamSnapshot snapshots[PPU_OAM_SNAPSHOTS];
} PpuFrameLog;

typedef struct RegTraceEntry {
    uint32_t frame;
    int16_t line;
    uint16_t address;
    uint8_t value;
    uint8_t source;
} RegTraceEntry;

/* Sort key of a line: the vertical-blank lines 225..261 that open a log come
 * first (0..36), then the visible lines 0..224 (37..261). */
uint16_t ppu_capture_line_key(uint16_t line);
/* The line a PPU register write made now counts for. */
uint16_t ppu_capture_sort_line(void);

/* Frame capture, in the order the frame driver uses it. */
void ppu_capture_begin_frame(Ppu *ppu);
void ppu_capture_swap(void);
void ppu_capture_take_frame_start(PpuFrameLog *log, const Ppu *ppu);
void ppu_capture_cpu_register(uint16_t address, uint16_t line, uint8_t value);
void ppu_capture_restore_snapshot(Ppu *ppu);
void ppu_capture_replay_to_line(Ppu *ppu, int line);
int ppu_capture_take_pending(uint8_t *value);
void ppu_capture_replay_rest(Ppu *ppu);
void ppu_capture_reset(void);
void ppu_capture_complete_oam_snapshot(PpuFrameLog *log, const Ppu *ppu);

/* Read-only views for tests and diagnostics. */
int ppu_capture_active(void);
const PpuFrameLog *ppu_capture_current_log(void);

/* Called from ppu_write for the console's own PPU: a write of the logged set,
 * and an OAM data write (which maintains the OAM snapshots). */
void ppu_capture_note_write(uint8_t reg, uint8_t value);
void ppu_capture_note_oam_write(const Ppu *ppu);

/* Bus-write source tag (PPU_SOURCE_*). */
void ppu_capture_set_source(uint8_t tag);
uint8_t ppu_capture_source(void);

/* Register trace ring. */
void reg_trace_append(uint16_t address, uint8_t value);
void reg_trace_cpu_write(uint16_t address, uint8_t value);
/* Set by the line renderer before it draws a line: line + 1 and the frame. */
void reg_trace_set_line(int16_t line, uint32_t frame);
uint32_t reg_trace_collect(uint32_t frame, RegTraceEntry *items, uint32_t capacity, int *truncated);
/* Empties the ring and puts the line stamp back to its load values. */
void reg_trace_reset(void);

#ifdef __cplusplus
}
#endif

#endif
