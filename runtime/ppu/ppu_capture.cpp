/* Double-buffered frame log of picture-shaping register writes and mid-frame
 * OAM snapshots, the line-by-line replay the deferred-frame driver draws
 * with, and the register trace ring read by the state dump. The register
 * effects themselves are ppu_write's. */
#include "runtime/ppu/ppu_capture.h"

#include <cstring>

#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"

namespace {

/* Writes in the first 600 master clocks of a line still belong to the line
 * before: the replay applies them before that line's successor is drawn. */
constexpr uint16_t kEarlyWriteClocks = 600;
constexpr uint16_t kHdmaenAddress = 0x420C;
constexpr uint32_t kLogEntries = PPU_LOG_ENTRIES;
constexpr uint32_t kSnapshotSlots = PPU_OAM_SNAPSHOTS;
constexpr uint32_t kTraceMask = REG_TRACE_ENTRIES - 1;

struct CaptureState {
    PpuFrameLog logs[2];
    bool active;
    bool frame_complete;
    int current;            /* index of the log being filled */
    bool replaying;
    uint32_t replay_cursor;
    uint32_t snapshot_cursor;
    PpuFrameLog *replay_log;
    bool pending;
    uint8_t pending_hdmaen;
    uint8_t saved_oam[PPU_OAM_BYTES];
    uint8_t saved_oam_addr, saved_oam_high_select, saved_oam_toggle, saved_oam_latch;
    uint8_t source;
};

struct TraceState {
    uint32_t count; /* free-running; slot = count & (entries - 1) */
    int16_t line;
    uint32_t frame;
};

CaptureState g_capture;
TraceState g_trace = {0, 225, 0xFFFFFFFFu};
// Apart from g_trace and zero-initialised, so the ring stays out of the
// executable's data.
RegTraceEntry g_trace_ring[REG_TRACE_ENTRIES];

static_assert((REG_TRACE_ENTRIES & kTraceMask) == 0, "the trace ring indexes by mask");

void copy_oam_out(const Ppu *ppu, uint8_t *out) {
    std::memcpy(out, ppu->oam, 512);
    std::memcpy(out + 512, ppu->oam_high, 32);
}

void copy_oam_in(Ppu *ppu, const uint8_t *in) {
    std::memcpy(ppu->oam, in, 512);
    std::memcpy(ppu->oam_high, in + 512, 32);
}

void log_append(uint16_t key, uint16_t address, uint8_t value) {
    PpuFrameLog &log = g_capture.logs[g_capture.current];
    if (log.entry_count >= PPU_LOG_ENTRIES) {
        log.overflow_count++;
        return;
    }
    log.entries[log.entry_count++] = PpuLogEntry{key, address, value};
}

bool logging(void) { return g_capture.active && !g_capture.replaying && g_capture.source != PPU_SOURCE_REPLAY; }

/* Applies one logged write the way the CPU made it, tagged as a replay so
 * that it is traced as such and not logged again. */
void replay_write(Ppu *ppu, const PpuLogEntry &entry) {
    uint8_t previous = g_capture.source;
    g_capture.source = PPU_SOURCE_REPLAY;
    ppu_write(ppu, static_cast<uint8_t>(entry.address & 0xFF), entry.value);
    g_capture.source = previous;
}

}  // namespace

uint16_t ppu_capture_line_key(uint16_t line) {
    return line <= 224 ? static_cast<uint16_t>(line + 37) : static_cast<uint16_t>(line - 225);
}

uint16_t ppu_capture_sort_line(void) {
    const Snes *snes = g_snes;
    if (!snes) return 0;
    uint16_t v = snes->vpos;
    if (snes->hpos < kEarlyWriteClocks && v != 225) return v == 0 ? 261 : static_cast<uint16_t>(v - 1);
    return v;
}

void ppu_capture_take_frame_start(PpuFrameLog *log, const Ppu *ppu) {
    log->regs = ppu->regs;
    log->scroll_latch = ppu->scroll_latch;
    log->hscroll_latch = ppu->hscroll_latch;
    log->m7_latch = ppu->m7_latch;
    log->last_hdmaen = snes_last_hdmaen();
    log->entry_count = 0;
    log->overflow_count = 0;
    copy_oam_out(ppu, log->start_oam);
    log->snapshot_count = 0;
    log->snapshot_pending = 0;
    log->snapshot_overflow = 0;
}

void ppu_capture_begin_frame(Ppu *ppu) {
    g_capture.replaying = false;
    if (g_capture.active) return;
    g_capture.active = true;
    g_capture.current = 0;
    g_capture.frame_complete = false;
    ppu_capture_take_frame_start(&g_capture.logs[0], ppu);
}

void ppu_capture_complete_oam_snapshot(PpuFrameLog *log, const Ppu *ppu) {
    if (!log->snapshot_pending) return;
    if (log->snapshot_count > 0) {
        PpuOamSnapshot &snap = log->snapshots[log->snapshot_count - 1];
        std::memcpy(snap.oam_low, ppu->oam, 512);
        std::memcpy(snap.oam_high, ppu->oam_high, 32);
    }
    log->snapshot_pending = 0;
}

void ppu_capture_swap(void) {
    if (!g_capture.active || !g_ppu) return;
    ppu_capture_complete_oam_snapshot(&g_capture.logs[g_capture.current], g_ppu);
    g_capture.frame_complete = true;
    g_capture.current ^= 1;
    g_capture.replaying = false;
    ppu_capture_take_frame_start(&g_capture.logs[g_capture.current], g_ppu);
}

void ppu_capture_note_write(uint8_t reg, uint8_t value) {
    if (!logging()) return;
    log_append(ppu_capture_line_key(ppu_capture_sort_line()), static_cast<uint16_t>(0x2100 | reg), value);
}

void ppu_capture_note_oam_write(const Ppu *ppu) {
    if (!logging()) return;
    PpuFrameLog &log = g_capture.logs[g_capture.current];
    uint16_t key = ppu_capture_line_key(ppu_capture_sort_line());
    if (log.snapshot_pending && log.snapshot_count > 0 && log.snapshots[log.snapshot_count - 1].key == key) return;
    /* A new line rewrites OAM: close the previous snapshot with OAM as the
     * earlier line left it, then open one for this line. */
    ppu_capture_complete_oam_snapshot(&log, ppu);
    if (log.snapshot_count < PPU_OAM_SNAPSHOTS) log.snapshot_count++;
    else log.snapshot_overflow++;
    log.snapshots[log.snapshot_count - 1].key = key;
    log.snapshot_pending = 1;
}

void ppu_capture_cpu_register(uint16_t address, uint16_t line, uint8_t value) {
    if (!logging()) return;
    bool picture_register = address >= 0x2100 && address <= 0x2133 && address != 0x2104 &&
                            !(address >= 0x2115 && address <= 0x2119) && address != 0x2121 && address != 0x2122;
    if (address != kHdmaenAddress && !picture_register) return;
    log_append(ppu_capture_line_key(line), address, value);
}

void ppu_capture_restore_snapshot(Ppu *ppu) {
    if (!g_capture.active) return;
    PpuFrameLog *log = &g_capture.logs[g_capture.frame_complete ? g_capture.current ^ 1 : g_capture.current];
    g_capture.replay_log = log;
    g_capture.saved_oam_addr = ppu->oam_addr;
    g_capture.saved_oam_high_select = ppu->oam_high_select;
    g_capture.saved_oam_toggle = ppu->oam_toggle;
    g_capture.saved_oam_latch = ppu->oam_latch;
    copy_oam_out(ppu, g_capture.saved_oam);
    ppu->regs = log->regs;
    ppu->scroll_latch = log->scroll_latch;
    ppu->hscroll_latch = log->hscroll_latch;
    ppu->m7_latch = log->m7_latch;
    /* Without a mid-frame rewrite the live OAM serves the whole frame. */
    if (log->snapshot_count > 0) copy_oam_in(ppu, log->start_oam);
    g_capture.replay_cursor = 0;
    g_capture.snapshot_cursor = 0;
    g_capture.pending = false;
    g_capture.replaying = true;
}

void ppu_capture_replay_to_line(Ppu *ppu, int line) {
    PpuFrameLog *log = g_capture.replay_log;
    if (!g_capture.active || !log || line < 0 || line > 261) return;
    uint16_t target = ppu_capture_line_key(static_cast<uint16_t>(line));
    uint32_t count = log->entry_count < kLogEntries ? log->entry_count : kLogEntries;
    while (g_capture.replay_cursor < count && log->entries[g_capture.replay_cursor].key <= target) {
        const PpuLogEntry &entry = log->entries[g_capture.replay_cursor++];
        if (entry.address == kHdmaenAddress) {
            g_capture.pending_hdmaen = entry.value;
            g_capture.pending = true;
        } else {
            replay_write(ppu, entry);
        }
    }
    uint32_t snapshots = log->snapshot_count < kSnapshotSlots ? log->snapshot_count : kSnapshotSlots;
    while (g_capture.snapshot_cursor < snapshots && log->snapshots[g_capture.snapshot_cursor].key <= target) {
        const PpuOamSnapshot &snap = log->snapshots[g_capture.snapshot_cursor++];
        std::memcpy(ppu->oam, snap.oam_low, 512);
        std::memcpy(ppu->oam_high, snap.oam_high, 32);
    }
}

int ppu_capture_take_pending(uint8_t *value) {
    if (!g_capture.pending) return 0;
    g_capture.pending = false;
    if (value) *value = g_capture.pending_hdmaen;
    return 1;
}

void ppu_capture_replay_rest(Ppu *ppu) {
    if (!g_capture.replaying) return;
    g_capture.replaying = false;
    /* Writes late in line 224 (key 261) lie past the last drawn line's
     * target; they still belong before the writes made since the swap, or
     * the live register file would lose them. */
    const PpuFrameLog *replayed = g_capture.replay_log;
    if (replayed) {
        uint32_t count = replayed->entry_count < kLogEntries ? replayed->entry_count : kLogEntries;
        for (uint32_t i = g_capture.replay_cursor; i < count; i++) {
            if (replayed->entries[i].address != kHdmaenAddress) replay_write(ppu, replayed->entries[i]);
        }
        g_capture.replay_cursor = count;
    }
    if (g_capture.frame_complete) {
        /* The writes made since the swap bring the registers up to date. */
        const PpuFrameLog &log = g_capture.logs[g_capture.current];
        uint32_t count = log.entry_count < kLogEntries ? log.entry_count : kLogEntries;
        for (uint32_t i = 0; i < count; i++) {
            if (log.entries[i].address != kHdmaenAddress) replay_write(ppu, log.entries[i]);
        }
    }
    copy_oam_in(ppu, g_capture.saved_oam);
    ppu->oam_addr = g_capture.saved_oam_addr;
    ppu->oam_high_select = g_capture.saved_oam_high_select ? 1 : 0;
    ppu->oam_toggle = g_capture.saved_oam_toggle ? 1 : 0;
    ppu->oam_latch = g_capture.saved_oam_latch;
}

void ppu_capture_reset(void) {
    g_capture.active = false;
    g_capture.frame_complete = false;
    g_capture.replaying = false;
    g_capture.replay_log = nullptr;
    g_capture.pending = false;
}

int ppu_capture_active(void) { return g_capture.active ? 1 : 0; }

const PpuFrameLog *ppu_capture_current_log(void) { return &g_capture.logs[g_capture.current]; }

void ppu_capture_set_source(uint8_t tag) { g_capture.source = tag; }

uint8_t ppu_capture_source(void) { return g_capture.source; }

void reg_trace_append(uint16_t address, uint8_t value) {
    uint32_t frame = runtime_frame_counter();
    RegTraceEntry &e = g_trace_ring[g_trace.count & kTraceMask];
    e.frame = frame;
    e.line = frame == g_trace.frame ? g_trace.line : 0;
    e.address = address;
    e.value = value;
    e.source = g_capture.source;
    g_trace.count++;
}

void reg_trace_cpu_write(uint16_t address, uint8_t value) { reg_trace_append(address, value); }

void reg_trace_set_line(int16_t line, uint32_t frame) {
    g_trace.line = line;
    g_trace.frame = frame;
}

uint32_t reg_trace_collect(uint32_t frame, RegTraceEntry *items, uint32_t capacity, int *truncated) {
    uint32_t available = g_trace.count < kTraceMask + 1 ? g_trace.count : kTraceMask + 1;
    uint32_t first = g_trace.count - available;
    int64_t previous = static_cast<int64_t>(frame) - 1;
    if (truncated) {
        *truncated = 0;
        if (g_trace.count >= REG_TRACE_ENTRIES) {
            const RegTraceEntry &oldest = g_trace_ring[first & kTraceMask];
            /* Entries of the asked frame may have been overwritten when even
             * the oldest survivor is from that frame or its tail. */
            if (oldest.frame > previous || (oldest.frame == previous && oldest.line >= 225)) *truncated = 1;
        }
    }
    uint32_t copied = 0;
    for (uint32_t i = 0; i < available && copied < capacity; i++) {
        const RegTraceEntry &e = g_trace_ring[(first + i) & kTraceMask];
        if (e.frame == previous && e.line >= 225) {
            /* Vertical-blank writes after the previous frame's picture open
             * the asked frame. */
            items[copied] = e;
            items[copied].frame = frame;
            items[copied].line = -1;
            copied++;
        } else if (e.frame == frame && e.line < 225) {
            items[copied++] = e;
        }
    }
    return copied;
}

void reg_trace_reset(void) {
    g_trace.count = 0;
    g_trace.line = 225;
    g_trace.frame = 0xFFFFFFFFu;
}
