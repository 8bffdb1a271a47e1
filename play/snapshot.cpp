// Snapshots: the save-state image followed by the title's extra snapshot
// state, its size, and the trailer of runtime values the image lacks.
#include "play/snapshot.h"

#include <cstring>

#include "base/state_stream.h"
#include "play/savestate.h"
#include "runtime/apu/apu.h"
#include "runtime/apu/emu_lock.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dma.h"
#include "runtime/core/interp_floor.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snapshot_hooks.h"
#include "runtime/core/snes.h"
#include "runtime/ppu/ppu.h"

namespace {
// Trailer offsets.
enum : size_t {
    // Bytes 0 to 7 hold the tag and version, so the CPU block starts at 8 and its 48 bytes end
    // exactly at kFloorMaster, 56. kHostBytes is filled in by snapshot_save, not by the capture.
    // Moving an offset changes the stored format, which snapshot_load tells apart only by the
    // version number.
    kCpu = 8, kFloorMaster = 56, kApuQueue = 64, kClock = 16504, kTouchCount = 16512, kLastTouch = 16520,
    kSyncClock = 16528, kFrameStart = 16536, kIoCount = 16544, kFrameCounter = 16552, kQueueMode = 16556,
    kSrbi = 16560, kFastRom = 17584, kHdmaen = 17585, kFloorRunning = 17586, kHostBytes = 17588, kDramRemainder = 17592,
    kDramBase = 17600, kHdmaPending = 17608, kPpu = 17616, kApuFrameStart = 18536, kBoundaryTarget = 18544,
    kCurrentTarget = 18552, kLastAdded = 18560,
};
// The queue block has to fill 64 up to 16504, which is 16440 bytes, and the PPU part 17616 up to
// 18536, which is 920. A struct that grows stops the build here instead of overwriting the values
// stored after it.
static_assert(kApuQueue + static_cast<size_t>(APU_QUEUE_SNAPSHOT_BYTES) == kClock, "APU queue block size");
static_assert(kPpu + sizeof(PpuTrailerState) == kApuFrameStart, "PPU trailer part size");
static_assert(SRBI_BLOCK_SIZE <= kFastRom - kSrbi, "interpreter-floor block size");
constexpr size_t kCpuBytes = 48;
// The raw copy takes in the wram pointer, which is why the restore has to put the live one back.
static_assert(offsetof(CpuState, wram) + sizeof(uint8_t *) <= kCpuBytes, "CpuState head");

const GameInfo *game() { return runtime_game_info(); }
}  // namespace

// Adds the base size and what the title and host hooks ask for; a missing title hook counts as 0.
// A sum that would overflow comes back as SIZE_MAX, so a caller never sees a small, wrapped size.
size_t snapshot_size(void) {
    const GameInfo *g = game();
    size_t title = g && g->snapshot_extra_size ? g->snapshot_extra_size() : 0;
    size_t host = snapshot_host_extra_size();
    size_t sum = SNAPSHOT_BASE_BYTES;
    if (title > SIZE_MAX - sum) return SIZE_MAX;
    sum += title;
    if (host > SIZE_MAX - sum) return SIZE_MAX;
    return sum + host;
}

// Fills the whole trailer from live globals and the console. It takes no lock itself;
// snapshot_save holds the emu lock around the call. Without a console the clock, the HDMA byte and
// the PPU part are stored as zeros.
void snapshot_capture_trailer(SnapshotTrailer *trailer) {
    uint8_t *t = trailer->bytes;
    // Clearing first gives the gaps between fields a fixed value and leaves the host size at 0
    // until snapshot_save writes it.
    std::memset(t, 0, sizeof trailer->bytes);
    std::memcpy(t, "RBRS", 4);
    le_put32(t + 4, 7);
    std::memcpy(t + kCpu, &g_cpu, kCpuBytes);
    le_put64(t + kFloorMaster, g_cpu.floor_master_cycles);
    Snes *s = g_snes;
    apu_port_queue_save(s ? s->apu : nullptr, reinterpret_cast<ApuPortQueueSnapshot *>(t + kApuQueue));
    RuntimeSnapshotValues v;
    runtime_snapshot_values_get(&v);
    le_put64(t + kClock, s ? s->clock : 0);
    le_put64(t + kTouchCount, apu_touch_count);
    le_put64(t + kLastTouch, v.last_touch_count);
    le_put64(t + kSyncClock, apu_sync_clock());
    le_put64(t + kFrameStart, v.frame_start_master);
    le_put64(t + kIoCount, io_access_count);
    le_put32(t + kFrameCounter, runtime_frame_counter());
    t[kQueueMode] = apu_port_queue_mode() ? 1 : 0;
    interp_state_capture(t + kSrbi);
    t[kFastRom] = bus_fastrom();
    t[kHdmaen] = snes_last_hdmaen();
    t[kFloorRunning] = snes_floor_running() ? 1 : 0;
    uint64_t remainder, base;
    dram_refresh_get(&remainder, &base);
    le_put64(t + kDramRemainder, remainder);
    le_put64(t + kDramBase, base);
    t[kHdmaPending] = s && s->dma ? dma_get_hdma_pending(s->dma) : 0;
    // The trailer sits at any byte offset of the buffer: the PPU part passes through an aligned copy.
    PpuTrailerState ppu_part{};
    if (s) ppu_snapshot_save(s->ppu, &ppu_part);
    std::memcpy(t + kPpu, &ppu_part, sizeof ppu_part);
    le_put64(t + kApuFrameStart, v.frame_start_apu_master);
    le_put64(t + kBoundaryTarget, v.last_boundary_target);
    le_put64(t + kCurrentTarget, v.current_target);
    le_put64(t + kLastAdded, v.last_added);
}

// Expects a trailer whose tag and version were already checked, and the emu lock held, as in
// snapshot_load. Console parts are skipped when there is no console, while the global counters are
// set regardless.
void snapshot_restore_trailer(const SnapshotTrailer *trailer) {
    const uint8_t *t = trailer->bytes;
    uint8_t *wram = g_cpu.wram;  // the stored pointer is a host address of another moment
    std::memcpy(&g_cpu, t + kCpu, kCpuBytes);
    g_cpu.wram = wram;
    g_cpu.floor_master_cycles = le_get64(t + kFloorMaster);
    Snes *s = g_snes;
    if (s) apu_port_queue_restore(s->apu, reinterpret_cast<const ApuPortQueueSnapshot *>(t + kApuQueue));
    if (s) s->clock = le_get64(t + kClock);
    runtime_set_frame_counter(le_get32(t + kFrameCounter));
    apu_touch_count = le_get64(t + kTouchCount);
    io_access_count = le_get64(t + kIoCount);
    apu_set_sync_clock(le_get64(t + kSyncClock));
    apu_set_port_queue_mode(t[kQueueMode]);
    bus_set_fastrom(t[kFastRom] ? 1 : 0);
    snes_set_last_hdmaen(t[kHdmaen]);
    snes_set_floor_running(t[kFloorRunning] ? 1 : 0);
    dram_refresh_set(le_get64(t + kDramRemainder), le_get64(t + kDramBase));
    interp_state_restore(t + kSrbi);
    if (s && s->dma) dma_set_hdma_pending(s->dma, t[kHdmaPending]);
    if (s) {
        PpuTrailerState ppu_part;
        std::memcpy(&ppu_part, t + kPpu, sizeof ppu_part);
        ppu_snapshot_load(s->ppu, &ppu_part);
    }
    RuntimeSnapshotValues v;
    v.last_touch_count = le_get64(t + kLastTouch);
    v.frame_start_master = le_get64(t + kFrameStart);
    v.frame_start_apu_master = le_get64(t + kApuFrameStart);
    v.last_boundary_target = le_get64(t + kBoundaryTarget);
    v.current_target = le_get64(t + kCurrentTarget);
    v.last_added = le_get64(t + kLastAdded);
    runtime_snapshot_values_set(&v);
}

// Writes image, title state, host block, a four-byte title size and the trailer, and returns the
// bytes used or 0 on failure. With an image of 1000 bytes, 100 of title state and 8 from the host,
// the size word lands at 1108 and the trailer at 1112.
size_t snapshot_save(uint8_t *buffer, size_t capacity) {
    if (!buffer || !g_snes) return 0;
    size_t n = savestate_serialize(buffer, capacity);
    // Testing capacity against n first keeps the unsigned subtraction from wrapping; the tail is
    // set aside before the hooks get any room.
    if (!n || capacity < n || capacity - n < SNAPSHOT_TAIL_BYTES) return 0;
    size_t room = capacity - n - SNAPSHOT_TAIL_BYTES;
    const GameInfo *g = game();
    size_t extra = 0;
    if (g && g->snapshot_save_extra) {
        extra = g->snapshot_save_extra(buffer + n, room);
        // A title that has the save hook must write something: 0 counts as failure, not as an
        // empty state.
        if (!extra || extra > room) return 0;
    }
    // The host's block (the MSU-1 data position) follows the title's; its
    // size rides in the trailer's spare bytes, so without a host hook the
    // layout is exactly image, title state, its size, trailer.
    size_t host = 0;
    if (snapshot_host_extra_size() > 0) {
        host = snapshot_host_extra_save(buffer + n + extra, room - extra);
        // The host size must fit the four-byte trailer field it is stored in.
        if (!host || host > room - extra || host > UINT32_MAX) return 0;
    }
    le_put32(buffer + n + extra + host, static_cast<uint32_t>(extra));
    SnapshotTrailer *trailer = reinterpret_cast<SnapshotTrailer *>(buffer + n + extra + host + 4);
    emu_lock();
    snapshot_capture_trailer(trailer);
    emu_unlock();
    // Has to come after the capture, which zeroes the entire trailer.
    le_put32(trailer->bytes + kHostBytes, static_cast<uint32_t>(host));
    return n + extra + host + SNAPSHOT_TAIL_BYTES;
}

// Finds the parts from the end backwards, since only the trailer and the size word have a known
// distance from it. The tag, version and both sizes are checked before anything live is changed.
int snapshot_load(const uint8_t *buffer, size_t size) {
    if (!buffer || !g_snes || size <= SNAPSHOT_TAIL_BYTES) return 0;
    const uint8_t *trailer = buffer + size - SNAPSHOT_TRAILER_BYTES;
    if (std::memcmp(trailer, "RBRS", 4) != 0 || le_get32(trailer + 4) != 7) return 0;
    // p first marks the title size word, then, once host is taken off, the start of the host
    // block, where the title state ends. Comparing before subtracting keeps p from wrapping.
    size_t p = size - SNAPSHOT_TAIL_BYTES;
    size_t host = le_get32(trailer + kHostBytes);
    if (host > p) return 0;
    size_t extra = le_get32(buffer + p);
    p -= host;
    if (extra > p) return 0;
    // The epoch is put back after the image load, whether or not that succeeded, so loading a
    // snapshot does not itself show up as a new epoch.
    uint64_t epoch = runtime_state_epoch();
    savestate_set_snapshot_mode(1);
    int ok = savestate_load_buffer(buffer, p - extra);
    savestate_set_snapshot_mode(0);
    runtime_state_epoch_set(epoch);
    if (ok && extra > 0) {
        const GameInfo *g = game();
        // Title bytes in a snapshot need a hook to take them; without one the load fails rather
        // than dropping them.
        ok = g && g->snapshot_load_extra && g->snapshot_load_extra(buffer + p - extra, extra);
    }
    if (ok && host > 0) ok = snapshot_host_extra_load(buffer + p, host);
    if (!ok) return 0;
    // The trailer goes in last, so its clock, counters and PPU values win over whatever the image
    // and the hooks left behind.
    emu_lock();
    snapshot_restore_trailer(reinterpret_cast<const SnapshotTrailer *>(trailer));
    emu_unlock();
    return 1;
}
